#include "timing/rules.h"

#include "timing/time_text.h"

namespace i2cdec::timing {
namespace {

constexpr std::uint64_t Ns = 1000;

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
    // The data valid time of a data bit and of an acknowledge: the same
    // limits (UM10204 lists both).
    {"tVD;DAT", {Bound::Maximum, {3'450 * Ns, 900 * Ns, 450 * Ns}}},
    {"tVD;ACK", {Bound::Maximum, {3'450 * Ns, 900 * Ns, 450 * Ns}}},
    {"tSU;DAT", {Bound::Minimum, {250 * Ns, 100 * Ns, 50 * Ns}}},
}};

}  // namespace

std::string_view parameterName(Parameter parameter) {
  return Rows[static_cast<std::size_t>(parameter)].name;
}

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

std::optional<Mode> modeNamed(std::string_view name) {
  for (const Mode mode : {Mode::Standard, Mode::Fast, Mode::FastPlus})
    if (name == modeName(mode)) return mode;
  return std::nullopt;
}

std::uint64_t limitPicos(Parameter parameter, Mode mode) {
  return limitOf(parameter).picos[static_cast<std::size_t>(mode)];
}

std::string limitText(Parameter parameter, Mode mode) {
  const Limit limit = limitOf(parameter);
  const auto picos = static_cast<std::int64_t>(limitPicos(parameter, mode));
  if (parameter == Parameter::Fscl)
    return "<= " + frequencyText(1e12 / static_cast<double>(picos));
  switch (limit.bound) {
    case Bound::None:
      return "-";
    case Bound::Minimum:
      return ">= " + durationText(picos);
    case Bound::Maximum:
      return "<= " + durationText(picos);
  }
  return "";
}

Threshold thresholdOf(const Clock& clock, Parameter parameter, Mode mode) {
  const std::uint64_t picos = limitPicos(parameter, mode);
  return {clock.floorTicks(picos), clock.ceilTicks(picos)};
}

ModeChoice chooseMode(const Clock& clock, std::uint64_t medianPeriod,
                      std::optional<Mode> asked) {
  if (asked) return {*asked, "as given (--mode)", "given"};
  if (medianPeriod == 0)
    return {Mode::Standard,
            "Standard-mode, as no clock was seen in a transfer (--mode to "
            "choose)",
            "no clock"};
  const std::string medianText =
      frequencyText(clock.ticksPerSecond() / static_cast<double>(medianPeriod));
  for (const Mode mode : {Mode::Standard, Mode::Fast, Mode::FastPlus}) {
    // The mode's fSCL limit is at or above the median: its shortest period
    // is at or below the median period.
    if (clock.compare(medianPeriod, limitPicos(Parameter::Fscl, mode)) >= 0)
      return {mode,
              "the slowest mode for the median clock of " + medianText +
                  " (--mode to choose)",
              "median"};
  }
  return {Mode::FastPlus,
          "the median clock of " + medianText +
              " is faster than any mode allows; checked as Fast-mode Plus "
              "(--mode to choose)",
          "median"};
}

}  // namespace i2cdec::timing
