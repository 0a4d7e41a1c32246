#pragma once

// The bus's timing limits, from the I2C-bus specification's table of the
// SDA and SCL characteristics, for Standard-mode, Fast-mode and Fast-mode
// Plus.  Times are picoseconds; the clock frequency's limit is kept as the
// shortest clock period.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace i2cdec::timing {

enum class Mode : std::uint8_t { Standard, Fast, FastPlus };
inline constexpr std::size_t ModeCount = 3;

// In the order of the report's table.
enum class Parameter : std::uint8_t {
  Fscl,
  HdSta,
  SuSta,
  SuSto,
  Buf,
  Low,
  High,
  HdDat,
  VdDat,
  SuDat,
};
inline constexpr std::size_t ParameterCount = 10;

enum class Bound : std::uint8_t { None, Minimum, Maximum };

struct Limit {
  Bound bound;
  std::array<std::uint64_t, ModeCount> picos;  // per Mode
};

// "fSCL", "tHD;STA", ...
std::string_view parameterName(Parameter parameter);
Limit limitOf(Parameter parameter);

// "sm", "fm", "fm+"; and "Standard-mode", ...
std::string_view modeName(Mode mode);
std::string_view modeTitle(Mode mode);
std::optional<Mode> modeNamed(std::string_view name);

}  // namespace i2cdec::timing
