/*
 * Holds a fixed table with one row per bus parameter: its name, which way its limit binds, and the
 * limit in each of three modes. Lookups index it directly by enum value, and mode names are turned
 * to and from Mode by a pair of functions.
 */
#include "timing/limits.h"

namespace i2cdec::timing {
namespace {

constexpr std::uint64_t Ns = 1000;

// Rows stand in the order of Parameter and the figures in the order of Mode; a row out of place
// would give another parameter's limit without any error.
struct Row {
  std::string_view name;
  Limit limit;
};

// Standard-mode, Fast-mode, Fast-mode Plus.
constexpr std::array<Row, ParameterCount> Rows = {{
    // fSCL at most 100 kHz, 400 kHz, 1 MHz: periods of at least these.
    {"fSCL", {Bound::Minimum, {10'000 * Ns, 2'500 * Ns, 1'000 * Ns}}},
    {"tHD;STA", {Bound::Minimum, {4'000 * Ns, 600 * Ns, 260 * Ns}}},
    {"tSU;STA", {Bound::Minimum, {4'700 * Ns, 600 * Ns, 260 * Ns}}},
    {"tSU;STO", {Bound::Minimum, {4'000 * Ns, 600 * Ns, 260 * Ns}}},
    {"tBUF", {Bound::Minimum, {4'700 * Ns, 1'300 * Ns, 500 * Ns}}},
    {"tLOW", {Bound::Minimum, {4'700 * Ns, 1'300 * Ns, 500 * Ns}}},
    {"tHIGH", {Bound::Minimum, {4'000 * Ns, 600 * Ns, 260 * Ns}}},
    // The hold time has no lower limit that a capture could check.
    {"tHD;DAT", {Bound::None, {0, 0, 0}}},
    {"tVD;DAT", {Bound::Maximum, {3'450 * Ns, 900 * Ns, 450 * Ns}}},
    {"tSU;DAT", {Bound::Minimum, {250 * Ns, 100 * Ns, 50 * Ns}}},
}};

}  // namespace

std::string_view parameterName(Parameter parameter) {
  return Rows[static_cast<std::size_t>(parameter)].name;
}

// Returns the figures for the three modes together; with Bound::None they are zeros and not limits
// to check against.
Limit limitOf(Parameter parameter) {
  return Rows[static_cast<std::size_t>(parameter)].limit;
}

std::string_view modeName(Mode mode) {
  switch (mode) {
    case Mode::Standard:
      return "sm";
    case Mode::Fast:
      return "fm";
    case Mode::FastPlus:
      return "fm+";
  }
  return "";
}

std::string_view modeTitle(Mode mode) {
  switch (mode) {
    case Mode::Standard:
      return "Standard-mode";
    case Mode::Fast:
      return "Fast-mode";
    case Mode::FastPlus:
      return "Fast-mode Plus";
  }
  return "";
}

// Compares with modeName's own results, so a spelling is changed in one place. The match is exact,
// including case.
std::optional<Mode> modeNamed(std::string_view name) {
  for (const Mode mode : {Mode::Standard, Mode::Fast, Mode::FastPlus})
    if (name == modeName(mode)) return mode;
  return std::nullopt;
}

}  // namespace i2cdec::timing
