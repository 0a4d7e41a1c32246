#pragma once

// The analog lines in the timing report: a second table (tr, tf, VOL per
// line), the spikes and the ringing, in text and in JSON; and the analog
// violations among the others.

#include <cstdint>
#include <string>
#include <vector>

#include "capture/clock.h"
#include "timing/analog_findings.h"
#include "timing/rules.h"

namespace i2cdec::timing {

// A violation as one report line or one JSON object, by where it lies.
struct ViolationEntry {
  std::int64_t atPicos;
  std::string text;
};

// The mode's analog violations, listed, as text ("at ... s  tr SCL ...")
// or as JSON objects.
std::vector<ViolationEntry> analogViolations(const AnalogFindings& findings,
                                             Mode mode,
                                             const capture::Clock& clock,
                                             bool json);
// The analog violations counted in the mode, listed or not.
std::uint64_t analogViolationCount(const AnalogFindings& findings, Mode mode);

// The table and the lists for people, from its blank line on.
std::string analogText(const AnalogFindings& findings, Mode mode,
                       const capture::Clock& clock);
// The "analog" member of the JSON report, with its comma and line end.
std::string analogJson(const AnalogFindings& findings, Mode mode,
                       const capture::Clock& clock);

// A parameter's value as the reports show it: a duration, or volts.
std::string analogValueText(AnalogParameter parameter, double value);

// "SCL", "SDA".
inline const char* lineName(int line) { return line == 0 ? "SCL" : "SDA"; }

}  // namespace i2cdec::timing
