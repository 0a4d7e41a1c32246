#pragma once

// The rules the timing tool judges by, in one place: the bus's timing
// limits from the I2C-bus specification's table of the SDA and SCL
// characteristics (Standard-mode, Fast-mode, Fast-mode Plus), each limit in
// whole ticks of a capture, the verdict on a measurement with the
// resolution's uncertainty, the glitch rule, the choice of mode and the
// texts of the limits.  Times are picoseconds; the clock frequency's limit
// is kept as the shortest clock period.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus/levels.h"
#include "capture/clock.h"

namespace i2cdec::timing {

// The I2C-bus modes, and the SMBus specification's 100 kHz class, which is
// checked only when asked for.
enum class Mode : std::uint8_t { Standard, Fast, FastPlus, Smbus };
inline constexpr std::size_t ModeCount = 4;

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
  VdAck,
  SuDat,
  // SMBus's cumulative clock stretch of one transfer: its stretched lows
  // (longer than 1.5 times the median tLOW so far) summed.
  LowSext,
};
inline constexpr std::size_t ParameterCount = 12;

enum class Bound : std::uint8_t { None, Minimum, Maximum };

// A parameter's limits in a mode, in picoseconds (periods for fSCL: its
// highest frequency is the least period): a least value, a greatest, both
// or none (0: none).
struct Limits {
  std::uint64_t min = 0, max = 0;
};

// "fSCL", "tHD;STA", ...; the parameter of a name, if any.
std::string_view parameterName(Parameter parameter);
std::optional<Parameter> parameterNamed(std::string_view name);
// The limits in force: the mode's, with a limits file's laid over them.
Limits limitsOf(Parameter parameter, Mode mode);

// "sm", "fm", "fm+", "smbus"; and "Standard-mode", ...
std::string_view modeName(Mode mode);
std::string_view modeTitle(Mode mode);
std::optional<Mode> modeNamed(std::string_view name);

// A part's own limits (--limits FILE), laid over every mode's parameter by
// parameter: CSV rows "parameter,min,max" (a header row and '#' comments
// allowed; either value may be empty; times in s, ms, us, µs, ns or ps,
// fSCL also in Hz, kHz or MHz).  What is wrong with `text`, naming the
// line, or "" when it was taken.
std::string loadLimits(std::string_view text);
// loadLimits() of the file `name` (host::openFile's names); the message
// names the file.
std::string loadLimitsFile(const std::string& name);
// Forgets the limits files loaded: the modes' own limits again.
void clearLimits();
// The parameters whose limits came from a limits file, in table order.
std::vector<Parameter> limitsFromFile();

// The limit a violation broke: the least or the greatest value.
enum class Broken : std::uint8_t { Min, Max };
// A parameter's limit as the report shows it, one of the two, in
// picoseconds (a period for fSCL).
std::uint64_t limitPicos(Parameter parameter, Mode mode,
                         Broken which = Broken::Min);
// The limits as the report shows them: ">= 4.7 us", "<= 100 kHz",
// "4.7 us to 25 ms", "10 kHz to 100 kHz", "-".
std::string limitText(Parameter parameter, Mode mode);

// A limit in whole ticks of a capture: the most ticks that last at most the
// limit, and the fewest that last at least it.
struct Threshold {
  std::uint64_t floor = 0, ceil = 0;
};
Threshold thresholdOf(const capture::Clock& clock, std::uint64_t picos);

// The verdict on `ticks` ticks measured against a limit.  The true value
// lies within ticks +- 1: a minimum L is violated when (ticks + 1) ticks
// last at most L, unresolved when (ticks - 1) ticks last less; a maximum is
// violated when (ticks - 1) ticks last at least L, unresolved when
// (ticks + 1) ticks last more.
enum class Verdict : std::uint8_t { Within, Unresolved, Violated };
constexpr Verdict judge(Bound bound, const Threshold& limit,
                        std::uint64_t ticks) {
  if (bound == Bound::Minimum)
    return ticks + 1 <= limit.floor ? Verdict::Violated
           : ticks < limit.ceil + 1 ? Verdict::Unresolved
                                    : Verdict::Within;
  if (bound == Bound::Maximum)
    return ticks >= limit.ceil + 1   ? Verdict::Violated
           : ticks + 1 > limit.floor ? Verdict::Unresolved
                                     : Verdict::Within;
  return Verdict::Within;
}

// The analog lines' parameters, measured on their volts: the rise and
// fall times between 0.3 and 0.7 VDD, and a low's level.
enum class AnalogParameter : std::uint8_t { Tr, Tf, Vol };
inline constexpr std::size_t AnalogParameterCount = 3;

// "tr", "tf", "VOL".
std::string_view analogName(AnalogParameter parameter);

// A limit in seconds (tr, tf) or volts (VOL); 0 for none.  tf's least value
// and VOL's greatest depend on the line's VDD.
struct AnalogLimit {
  double min = 0, max = 0;
};
AnalogLimit analogLimit(AnalogParameter parameter, Mode mode, double vdd);
// ">= 12 ns, <= 300 ns", "<= 0.4 V".
std::string analogLimitText(AnalogParameter parameter, Mode mode, double vdd);

// The verdict on `value` with its resolution `r` against `limit`: violated
// where value and resolution together lie beyond it, unresolved where the
// resolution reaches across it.
Verdict judgeAnalog(const AnalogLimit& limit, double value, double r,
                    Broken* broken);

// A level held shorter than bus::GlitchPicos is a glitch; the limit as the
// reports write it ("50 ns").
using bus::GlitchPicos;
std::string glitchText();
// Fewer ticks than this: a glitch.
inline std::uint64_t glitchTicks(const capture::Clock& clock) {
  return clock.ceilTicks(GlitchPicos);
}

struct ModeChoice {
  Mode mode;
  std::string reason;  // how it was chosen, for the reports and pages
  std::string how;     // "given", "median" or "no clock", for JSON
  // The option that sets the mode, for a console to say after the reason:
  // pages name no option.
  const char* option() const {
    return how == "given" ? "(--mode)" : "(--mode to choose)";
  }
};
// `asked` (--mode), else the slowest mode whose fSCL limit is at or above
// the median clock frequency (`medianPeriod` ticks; 0 for no clock seen).
ModeChoice chooseMode(const capture::Clock& clock, std::uint64_t medianPeriod,
                      std::optional<Mode> asked);

}  // namespace i2cdec::timing
