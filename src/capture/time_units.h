#pragma once

// The units of time that captures and command lines name, in picoseconds:
// --time-unit, --min-pulse, a CSV time column's header and a time that
// carries its unit.  (A VCD $timescale goes down to fs and is read in its
// own terms.)

#include <cstdint>
#include <string_view>

namespace i2cdec::capture {

inline constexpr std::uint64_t PicosPerSecond = 1'000'000'000'000;

struct TimeUnit {
  std::string_view name;
  std::uint64_t picos;
};

// A unit that ends another's name comes after it ("s" after "ms"), so that
// the first whose name ends a text is the one it names.
inline constexpr TimeUnit TimeUnits[] = {
    {"ms", 1'000'000'000}, {"us", 1'000'000}, {"\xC2\xB5s", 1'000'000},
    {"ns", 1'000},         {"ps", 1},         {"s", PicosPerSecond}};

// The unit named exactly `name`; nullptr when none is.
constexpr const TimeUnit* timeUnitNamed(std::string_view name) {
  for (const TimeUnit& unit : TimeUnits)
    if (unit.name == name) return &unit;
  return nullptr;
}

// A time or rate as text, "50ns", "0.5 us": its leading digits and points,
// and what follows them with the blanks between taken out.
struct NumberAndUnit {
  std::string_view number, unit;
};
constexpr NumberAndUnit splitNumberAndUnit(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() &&
         ((text[digits] >= '0' && text[digits] <= '9') || text[digits] == '.'))
    ++digits;
  std::string_view unit = text.substr(digits);
  while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  return {text.substr(0, digits), unit};
}

}  // namespace i2cdec::capture
