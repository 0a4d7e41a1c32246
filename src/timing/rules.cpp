/*
 * Keeps the least and greatest values of each bus parameter per mode, and turns them into report
 * text, tick thresholds, a choice of mode and verdicts on analog values. A limits file is parsed
 * into one overlay shared by the whole program, and limitsOf lays it over the built-in table at
 * each call, so a file has to be loaded before limits are asked for. limitPicos and limitText go
 * through limitsOf, but chooseMode reads the built-in table, so a file can't change which mode is
 * picked. For fSCL the table holds periods, which swaps least and greatest wherever frequencies
 * are read or shown.
 */
#include "timing/rules.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/analog.h"
#include "capture/time_text.h"
#include "capture/time_units.h"
#include "host/host.h"

namespace i2cdec::timing {
namespace {

constexpr std::uint64_t Ns = 1000, Us = 1000 * Ns, Ms = 1000 * Us;

struct Row {
  std::string_view name;
  // Standard-mode, Fast-mode, Fast-mode Plus (UM10204, table 10), SMBus's
  // 100 kHz class (SMBus 3.x, table 1).
  std::array<Limits, ModeCount> limits;
};

// Rows are found by casting a Parameter, and columns by casting a Mode, so both must stay in the
// order of their enums. In each pair the first value is the least and the second the greatest,
// with 0 for no limit.
constexpr std::array<Row, ParameterCount> Rows = {{
    // fSCL at most 100 kHz, 400 kHz, 1 MHz (SMBus: 10 to 100 kHz): periods
    // of at least, and at most, these.
    {"fSCL",
     {{{10 * Us, 0}, {2'500 * Ns, 0}, {1 * Us, 0}, {10 * Us, 100 * Us}}}},
    {"tHD;STA", {{{4 * Us, 0}, {600 * Ns, 0}, {260 * Ns, 0}, {4 * Us, 0}}}},
    {"tSU;STA",
     {{{4'700 * Ns, 0}, {600 * Ns, 0}, {260 * Ns, 0}, {4'700 * Ns, 0}}}},
    {"tSU;STO", {{{4 * Us, 0}, {600 * Ns, 0}, {260 * Ns, 0}, {4 * Us, 0}}}},
    {"tBUF",
     {{{4'700 * Ns, 0}, {1'300 * Ns, 0}, {500 * Ns, 0}, {4'700 * Ns, 0}}}},
    // SMBus's tTIMEOUT bounds a low; its clock high has a greatest value.
    {"tLOW",
     {{{4'700 * Ns, 0},
       {1'300 * Ns, 0},
       {500 * Ns, 0},
       {4'700 * Ns, 25 * Ms}}}},
    {"tHIGH", {{{4 * Us, 0}, {600 * Ns, 0}, {260 * Ns, 0}, {4 * Us, 50 * Us}}}},
    // UM10204's hold time has no lower limit a capture could check;
    // SMBus's has.
    {"tHD;DAT", {{{0, 0}, {0, 0}, {0, 0}, {300 * Ns, 0}}}},
    // The data valid time of a data bit and of an acknowledge: the same
    // limits (UM10204 lists both); SMBus sets none.
    {"tVD;DAT", {{{0, 3'450 * Ns}, {0, 900 * Ns}, {0, 450 * Ns}, {0, 0}}}},
    {"tVD;ACK", {{{0, 3'450 * Ns}, {0, 900 * Ns}, {0, 450 * Ns}, {0, 0}}}},
    {"tSU;DAT", {{{250 * Ns, 0}, {100 * Ns, 0}, {50 * Ns, 0}, {250 * Ns, 0}}}},
    // SMBus's tLOW:SEXT, from a START to its STOP; UM10204 sets none.
    {"tLOW:SEXT", {{{0, 0}, {0, 0}, {0, 0}, {0, 25 * Ms}}}},
}};

// A limits file's values, laid over every mode's where given (a least
// value of 0 takes the mode's away).
struct Overlay {
  std::array<Limits, ParameterCount> limits{};
  // Marks each parameter that had a row in the file; limitsFromFile reports from it.
  std::array<bool, ParameterCount> given{};
  // Tells a bound given as 0, which removes the mode's own, from a blank one, which keeps it. The
  // index is the file's column, so for fSCL index 0 is the lowest frequency and belongs to
  // limits.max.
  std::array<std::array<bool, 2>, ParameterCount> field{};  // min, max given
};
// Written by loadLimits, emptied by clearLimits, and read by limitsOf and limitsFromFile.
Overlay overlay;

constexpr std::array<Mode, ModeCount> Modes = {Mode::Standard, Mode::Fast,
                                               Mode::FastPlus, Mode::Smbus};

// A time or, for fSCL, a frequency with its unit, as a limits file gives it:
// picoseconds (a period for a frequency); nothing when it is not one.
std::optional<std::uint64_t> limitValue(std::string_view text, bool frequency,
                                        bool least, std::string& wrong) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r'))
    text.remove_suffix(1);
  const auto [numberText, unit] = capture::splitNumberAndUnit(text);
  const std::string number(numberText);
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  // The number must be used up to its last character, so trailing junk is refused. The negated
  // comparison also turns away a NaN, for which each comparison is false. Zero passes only as a
  // least value.
  if (number.empty() || end != number.c_str() + number.size() ||
      !(value > 0 || (least && value == 0))) {
    wrong = "'" + std::string(text) + "' is not a value above zero";
    return std::nullopt;
  }
  // Each unit sets either picos or hertz and leaves the other at 0, and that 0 is what tells times
  // from frequencies below.
  static constexpr struct {
    std::string_view name;
    double picos;  // per unit; a frequency's is 0 (Hz per unit below)
    double hertz;
  } Units[] = {{"s", 1e12, 0},        {"ms", 1e9, 0},  {"us", 1e6, 0},
               {"\xC2\xB5s", 1e6, 0}, {"ns", 1e3, 0},  {"ps", 1, 0},
               {"Hz", 0, 1},          {"kHz", 0, 1e3}, {"MHz", 0, 1e6}};
  for (const auto& u : Units) {
    if (unit != u.name) continue;
    if ((u.hertz != 0) != frequency) {
      wrong = "'" + std::string(text) + "': " +
              (frequency ? "fSCL takes Hz, kHz or MHz"
                         : "a time takes s, ms, us, \xC2\xB5s, ns or ps");
      return std::nullopt;
    }
    // Returning here keeps a lowest frequency of 0 Hz from reaching the division.
    if (value == 0) return 0;  // a least value of none
    // 400 kHz becomes 1e12 / (400 * 1e3) = 2'500'000 ps, the same period as in the table.
    const double picos = frequency ? 1e12 / (value * u.hertz) : value * u.picos;
    // The lower end keeps a non-zero value from rounding to 0, which would read as no limit. The
    // upper end lies within a signed 64-bit integer, to which the reports cast these values.
    if (picos < 1 || picos > 1e18) {
      wrong = "'" + std::string(text) + "' is out of range";
      return std::nullopt;
    }
    return static_cast<std::uint64_t>(picos + 0.5);
  }
  wrong = "'" + std::string(text) + "' has no unit this tool knows";
  return std::nullopt;
}

}  // namespace

std::string_view parameterName(Parameter parameter) {
  return Rows[static_cast<std::size_t>(parameter)].name;
}

std::optional<Parameter> parameterNamed(std::string_view name) {
  for (std::size_t p = 0; p < ParameterCount; ++p)
    if (Rows[p].name == name) return static_cast<Parameter>(p);
  return std::nullopt;
}

Limits limitsOf(Parameter parameter, Mode mode) {
  const auto p = static_cast<std::size_t>(parameter);
  Limits limits = Rows[p].limits[static_cast<std::size_t>(mode)];
  // fSCL's least frequency is its greatest period.
  const bool frequency = parameter == Parameter::Fscl;
  // Each bound is replaced on its own. A file row of "fSCL,,100 kHz" fills only the second column,
  // so it sets limits.min to 10 us and leaves the mode's greatest period alone.
  if (overlay.field[p][0])
    (frequency ? limits.max : limits.min) =
        frequency ? overlay.limits[p].max : overlay.limits[p].min;
  if (overlay.field[p][1])
    (frequency ? limits.min : limits.max) =
        frequency ? overlay.limits[p].min : overlay.limits[p].max;
  return limits;
}

// Returns "" on success, else a message for the first bad line. Rows before that line are already
// in the overlay and stay there until clearLimits.
std::string loadLimits(std::string_view text) {
  std::size_t line = 0;
  bool data = false;  // a data row seen: no header row after it
  for (std::size_t start = 0; start < text.size();) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    std::string_view row = text.substr(start, stop - start);
    // Steps past the newline; after a last line without one, start lands beyond the end and the
    // loop stops.
    start = stop + 1;
    ++line;
    // A UTF-8 byte order mark would otherwise become part of the first name and make it unknown.
    if (line == 1 && row.substr(0, 3) == "\xEF\xBB\xBF") row.remove_prefix(3);
    while (!row.empty() && (row.back() == '\r' || row.back() == ' '))
      row.remove_suffix(1);
    while (!row.empty() && (row.front() == ' ' || row.front() == '\t'))
      row.remove_prefix(1);
    if (row.empty() || row.front() == '#') continue;
    const std::string where = "line " + std::to_string(line) + ": ";
    const auto first = row.find(',');
    // With no first comma, npos is passed on as it is, since npos + 1 would wrap to 0 and search
    // the row from its start.
    const auto second =
        first == std::string_view::npos ? first : row.find(',', first + 1);
    // Exactly two commas are accepted, so a blank bound still needs its comma.
    if (second == std::string_view::npos ||
        row.find(',', second + 1) != std::string_view::npos)
      return where + "'" + std::string(row) + "' is not parameter,min,max";
    std::string_view name = row.substr(0, first);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    // A header is skipped only ahead of the first data row; later on, "parameter" is refused as an
    // unknown name.
    if (!data && name == "parameter") continue;  // the header
    data = true;
    const auto parameter = parameterNamed(name);
    if (!parameter)
      return where + "'" + std::string(name) +
             "' is not a parameter this tool measures (fSCL, tHD;STA, ...)";
    const bool frequency = *parameter == Parameter::Fscl;
    Limits limits;
    std::array<bool, 2> given{};
    for (int k = 0; k < 2; ++k) {
      const std::string_view field =
          k == 0 ? row.substr(first + 1, second - first - 1)
                 : row.substr(second + 1);
      // A blank field leaves given false, so the mode's own bound stays in force.
      if (field.find_first_not_of(' ') == std::string_view::npos) continue;
      std::string wrong;
      const auto picos = limitValue(field, frequency, k == 0, wrong);
      if (!picos) return where + wrong;
      given[static_cast<std::size_t>(k)] = true;
      // A frequency's least value is the greatest period.
      ((k == 0) != frequency ? limits.min : limits.max) = *picos;
    }
    // The bounds are compared after the swap for fSCL: 10 kHz to 100 kHz is held as 10 us to 100
    // us and passes. A bound of 0 means none and is not compared.
    if (limits.min != 0 && limits.max != 0 && limits.min > limits.max)
      return where + "its min is above its max";
    const auto p = static_cast<std::size_t>(*parameter);
    // The whole row is stored, so when a parameter occurs twice the later row wins, its blank
    // fields included.
    overlay.limits[p] = limits;
    overlay.given[p] = true;
    overlay.field[p] = given;
  }
  return "";
}

std::string loadLimitsFile(const std::string& name) {
  std::FILE* file = host::openFile(name, "rb");
  if (file == nullptr)
    return "--limits '" + name + "': can't open: " + std::strerror(errno);
  std::string text;
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) {
    text.append(block, n);
    // Stops reading once the text passes 1 MiB, so a wrong file name can't fill the memory.
    if (text.size() > (1u << 20)) break;  // no table of limits is this long
  }
  // The error flag belongs to the open stream and has to be read before fclose.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return "--limits '" + name + "': can't read it";
  const std::string wrong = loadLimits(text);
  return wrong.empty() ? "" : "--limits '" + name + "': " + wrong;
}

void clearLimits() { overlay = {}; }

// The order is that of the table, whatever the order in the file.
std::vector<Parameter> limitsFromFile() {
  std::vector<Parameter> given;
  for (std::size_t p = 0; p < ParameterCount; ++p)
    if (overlay.given[p]) given.push_back(static_cast<Parameter>(p));
  return given;
}

std::string_view modeName(Mode mode) {
  switch (mode) {
    case Mode::Standard:
      return "sm";
    case Mode::Fast:
      return "fm";
    case Mode::FastPlus:
      return "fm+";
    case Mode::Smbus:
      return "smbus";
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
    case Mode::Smbus:
      return "SMBus 100 kHz class";
  }
  return "";
}

// Matches against modeName's own results, so a new mode is recognised only once it is in both
// Modes and that switch.
std::optional<Mode> modeNamed(std::string_view name) {
  for (const Mode mode : Modes)
    if (name == modeName(mode)) return mode;
  return std::nullopt;
}

// Unless the maximum is asked for, this gives the least value, or the greatest where there is no
// least. A result of 0 means that the mode sets no such limit.
std::uint64_t limitPicos(Parameter parameter, Mode mode, Broken which) {
  const Limits limits = limitsOf(parameter, mode);
  if (which == Broken::Max) return limits.max;
  return limits.min != 0 ? limits.min : limits.max;
}

std::string limitText(Parameter parameter, Mode mode) {
  const Limits limits = limitsOf(parameter, mode);
  if (parameter == Parameter::Fscl) {
    const auto hz = [](std::uint64_t period) {
      return capture::frequencyText(1e12 / static_cast<double>(period));
    };
    // The greatest period goes first because it is the lowest frequency: 100 us and 10 us read as
    // 10 kHz to 100 kHz.
    if (limits.min != 0 && limits.max != 0)
      return hz(limits.max) + " to " + hz(limits.min);
    if (limits.min != 0) return "<= " + hz(limits.min);
    if (limits.max != 0) return ">= " + hz(limits.max);
    return "-";
  }
  const auto time = [](std::uint64_t picos) {
    return capture::durationText(static_cast<std::int64_t>(picos));
  };
  if (limits.min != 0 && limits.max != 0)
    return time(limits.min) + " to " + time(limits.max);
  if (limits.min != 0) return ">= " + time(limits.min);
  if (limits.max != 0) return "<= " + time(limits.max);
  return "-";
}

Threshold thresholdOf(const capture::Clock& clock, std::uint64_t picos) {
  return {clock.floorTicks(picos), clock.ceilTicks(picos)};
}

ModeChoice chooseMode(const capture::Clock& clock, std::uint64_t medianPeriod,
                      std::optional<Mode> asked) {
  if (asked) return {*asked, "as given", "given"};
  // A median of 0 means that no clock was seen, and it must be dealt with before the division
  // below.
  if (medianPeriod == 0)
    return {Mode::Standard, "Standard-mode, as no clock was seen in a transfer",
            "no clock"};
  const std::string medianText = capture::frequencyText(
      clock.ticksPerSecond() / static_cast<double>(medianPeriod));
  // Goes from slow to fast and takes the first mode that fits. A median period of 3 us is shorter
  // than Standard-mode's 10 us but not than Fast-mode's 2.5 us, so Fast-mode is chosen. SMBus is
  // not tried, as its shortest period equals Standard-mode's; it has to be asked for.
  for (const Mode mode : {Mode::Standard, Mode::Fast, Mode::FastPlus}) {
    // The mode's fSCL limit is at or above the median: its shortest period
    // is at or below the median period.
    if (clock.compare(medianPeriod,
                      Rows[0].limits[static_cast<std::size_t>(mode)].min) >= 0)
      return {mode, "the slowest mode for the median clock of " + medianText,
              "median"};
  }
  return {Mode::FastPlus,
          "the median clock of " + medianText +
              " is faster than any mode allows; checked as Fast-mode Plus",
          "median"};
}

std::string glitchText() {
  return capture::durationText(static_cast<std::int64_t>(GlitchPicos));
}

// ---------------------------------------------------------- analog limits

namespace {

// Where an analog limit follows the line's VDD: tf's least value is given
// for 5.5 V and scales with VDD; VOL's greatest is 0.2 VDD up to 2 V.
enum class ByVdd : std::uint8_t { No, MinPer5V5, MaxFifthUpTo2V };

struct AnalogRow {
  std::string_view name;
  // Seconds or volts, per mode as Rows (SMBus's 100 kHz class as
  // Standard-mode).
  std::array<AnalogLimit, ModeCount> limits;
  ByVdd byVdd;
};

// Indexed by AnalogParameter, so the order must match that enum. As in Rows, a 0 means no limit.
constexpr std::array<AnalogRow, AnalogParameterCount> AnalogRows = {{
    {"tr", {{{0, 1000e-9}, {0, 300e-9}, {0, 120e-9}, {0, 1000e-9}}}, ByVdd::No},
    {"tf",
     {{{0, 300e-9}, {20e-9, 300e-9}, {20e-9, 120e-9}, {0, 300e-9}}},
     ByVdd::MinPer5V5},
    {"VOL", {{{0, 0.4}, {0, 0.4}, {0, 0.4}, {0, 0.4}}}, ByVdd::MaxFifthUpTo2V},
}};

}  // namespace

std::string_view analogName(AnalogParameter parameter) {
  return AnalogRows[static_cast<std::size_t>(parameter)].name;
}

AnalogLimit analogLimit(AnalogParameter parameter, Mode mode, double vdd) {
  const AnalogRow& row = AnalogRows[static_cast<std::size_t>(parameter)];
  AnalogLimit limit = row.limits[static_cast<std::size_t>(mode)];
  // For a VDD of 3.3 V, 20 ns becomes 20 * 3.3 / 5.5 = 12 ns. Modes with a least value of 0 keep
  // it, so they still have no lower limit.
  if (row.byVdd == ByVdd::MinPer5V5) limit.min = limit.min * vdd / 5.5;
  // At 1.8 V the limit is 0.36 V. At exactly 2 V the product is 0.4 V, the table's own value, so
  // the limit doesn't jump there.
  if (row.byVdd == ByVdd::MaxFifthUpTo2V && !(vdd > 2)) limit.max = 0.2 * vdd;
  return limit;
}

std::string analogLimitText(AnalogParameter parameter, Mode mode, double vdd) {
  const AnalogLimit limit = analogLimit(parameter, mode, vdd);
  if (parameter == AnalogParameter::Vol)
    return "<= " + capture::voltsText(limit.max);
  const auto time = [](double s) {
    return capture::durationText(capture::picosOfSeconds(s));
  };
  if (limit.min != 0) return time(limit.min) + " to " + time(limit.max);
  return "<= " + time(limit.max);
}

// Treats the reading as the range from value - r to value + r and calls it violated only when that
// whole range lies beyond a limit. With a maximum of 300 and an r of 10, 315 is violated, 305 is
// unresolved and 290 is within. *broken is written only for a violation, so callers must not read
// it after another verdict.
Verdict judgeAnalog(const AnalogLimit& limit, double value, double r,
                    Broken* broken) {
  if (limit.max != 0 && value - r > limit.max) {
    *broken = Broken::Max;
    return Verdict::Violated;
  }
  if (limit.min != 0 && value + r < limit.min) {
    *broken = Broken::Min;
    return Verdict::Violated;
  }
  if ((limit.max != 0 && value + r > limit.max) ||
      (limit.min != 0 && value - r < limit.min))
    return Verdict::Unresolved;
  return Verdict::Within;
}

}  // namespace i2cdec::timing
