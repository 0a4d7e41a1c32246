#pragma once

// The layout of an analog CSV, as the first lines give it: which column
// holds the time and in what unit, which hold volts and in what scale,
// and where the rows of samples begin.  Oscilloscopes write a header of
// names ("TIME,CH1,CH2"), often under a block of settings ("Model,...",
// "Sample Interval,2e-08") and over a row of units ("second,Volt,Volt",
// "(us),(mV),(V)", "s,V,V").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace i2cdec::capture::scope {

// A number, with a decimal point or, where ';' or tab separates the
// fields (a scope set to a language that writes one), a decimal comma.
bool parseNumber(std::string_view text, double& value);

// "∞", "-∞", "+∞", "inf", "-inf": a reading past the scope's range; +1 or
// -1, or 0 for anything else.
int overRange(std::string_view text);

struct Layout {
  char separator = ',';
  std::size_t timeColumn = 0;
  std::uint64_t picosPerUnit = 1'000'000'000'000;  // of the time column
  bool sequence = false;  // X is a sample number: Start + X * Increment
  double start = 0, increment = 0;
  std::vector<std::size_t> columns;  // each channel's
  std::vector<double> scales;        // volts per unit (mV: 1e-3)
  std::vector<std::string> names;    // each channel's, without its unit
  // A channel's unit where it is none this reads ("" for volts).
  std::vector<std::string> unreadUnits;
  std::uint64_t dataOffset = 0;  // of the first row of samples
  std::size_t dataLine = 0;
  bool volts = false;   // a unit says volts, or a value is neither 0 nor 1
  double interval = 0;  // the settings' "Sample Interval", seconds; 0 none
};

// The layout of `lines` (the first lines, with the offset after each), or
// what is wrong (then `wrong` says it); nothing when they are no analog
// CSV at all.
std::optional<Layout> layoutOf(
    const std::vector<std::pair<std::string, std::uint64_t>>& lines,
    std::string& wrong);

}  // namespace i2cdec::capture::scope
