#pragma once

// A capture as the importer and the timing tool open it: the options that
// choose its lines and its sampling, the reader for its format, and one
// call that hands its samples to a consumer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/channels.h"
#include "capture/input.h"
#include "capture/reader.h"
#include "capture/run_consumer.h"

namespace i2cdec::capture {

struct CaptureOptions {
  std::optional<std::string> scl, sda;  // default: the channels SCL and SDA
  std::uint64_t sampleRate = 0;         // --samplerate, Hz
  std::uint64_t timeUnitPicos = 0;      // --time-unit
  std::uint64_t minPulsePicos = 0;      // --min-pulse
  bool sdaFirst = false;                // --sda-first (for the word file)
  std::string capture;                  // the operand
  std::string program;  // the program reading it, for its progress line
};

// The capture options that take a value.
inline constexpr std::string_view CaptureValueOptions[] = {
    "--scl", "--sda", "--samplerate", "--time-unit", "--min-pulse"};

// Takes the capture option `name` (one of CaptureValueOptions) with `value`;
// what is wrong with the value, "" when it was taken.
std::string takeCaptureOption(std::string_view name, const std::string& value,
                              CaptureOptions& options);

// The one CAPTURE operand of a program that reads a capture, for the
// program `program`; what is wrong with the operands, "" when taken.
std::string takeCaptureOperand(const std::vector<std::string>& operands,
                               std::string_view program,
                               CaptureOptions& options);

// A time with its unit, "50ns", "0.5 us", "2ms", "1s", "800ps", in whole
// picoseconds; nothing when it is not one or not above zero.
std::optional<std::uint64_t> parseDuration(std::string_view text);

class Capture {
 public:
  // Opens `path`: a Saleae binary export (its directory or a file in it),
  // else a file, FIFO or "-" whose format its first bytes tell.  Throws
  // CaptureError when it is none the importer reads.
  explicit Capture(const std::string& path);
  // A capture already open (in memory, for tests).
  explicit Capture(std::unique_ptr<Input> input);

  const CaptureInfo& info() const { return reader_->info(); }

  // Reads the lines `options` chooses into `consumer`, through the glitch
  // filter where asked for, and finishes it.  With `unitSamples`, time
  // stamps with no rate are one sample per time unit (their times kept).
  // Returns the note on how time became samples.
  std::string read(const CaptureOptions& options, RunConsumer& consumer,
                   bool unitSamples = false);

 private:
  std::unique_ptr<Input> input_;
  std::unique_ptr<Reader> reader_;
};

}  // namespace i2cdec::capture
