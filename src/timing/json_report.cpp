// The timing report as one JSON object, for scripts: its names are kept
// stable.
#include <string>
#include <vector>

#include "capture/time_text.h"
#include "timing/analog_report.h"
#include "timing/timing_report.h"

namespace i2cdec::timing {

// Builds the object by appending members to one string in a fixed order. Each member but the last
// writes its own trailing comma, so a new member must go before longest_scl_low or take over its
// comma-less ending. Durations pass through clock.picos and positions in the capture through
// clock.at before jsonSeconds; mixing the two up would still give valid JSON, but wrong times.
std::string jsonReport(const ReportModel& model) {
  const Findings& findings = model.findings;
  const ModeChoice& choice = model.mode;
  const ReportHeader& header = model.header;
  const capture::Clock& clock = findings.clock;
  const Mode mode = choice.mode;
  std::string out = "{\n";
  out += "  \"capture\": " + capture::jsonString(header.capture) + ",\n";
  out += "  \"format\": " + capture::jsonString(header.format) + ",\n";
  out += "  \"resolution_s\": " + jsonSeconds(clock.resolutionPicos()) + ",\n";
  out +=
      "  \"mode\": " + capture::jsonString(std::string(modeName(mode))) + ",\n";
  out += "  \"mode_chosen\": " + capture::jsonString(choice.how) + ",\n";
  // This member exists only when a limits file set something, so a script has to test for its
  // presence; notes, by contrast, is written even as an empty array.
  if (!model.fromFile.empty()) {
    out += "  \"limits_from_file\": [";
    for (std::size_t i = 0; i < model.fromFile.size(); ++i)
      out += (i == 0 ? "" : ", ") +
             capture::jsonString(std::string(parameterName(model.fromFile[i])));
    out += "],\n";
  }
  out += "  \"notes\": [";
  for (std::size_t i = 0; i < model.notes.size(); ++i)
    out += (i == 0 ? "" : ", ") + capture::jsonString(model.notes[i]);
  out += "],\n";
  out += "  \"span_s\": " + jsonSeconds(clock.picos(findings.samples)) + ",\n";
  out += "  \"transfers\": " + std::to_string(findings.transfers) + ",\n";
  out += "  \"parameters\": {\n";
  for (std::size_t r = 0; r < model.rows.size(); ++r) {
    const ParameterRow& row = model.rows[r];
    const Parameter parameter = row.parameter;
    // The statistics are indexed by the parameter's enum value, not by the row number r, so the
    // rows may come in another order or leave parameters out.
    const Stats& stats = findings.stats[static_cast<std::size_t>(parameter)];
    const Counts& counts = row.counts;
    out += "    " + capture::jsonString(row.name) +
           ": {\"count\": " + std::to_string(stats.count);
    // The clock is measured as periods, so the shortest period, minTicks, yields the highest
    // frequency. With a count of 0 there is no period to convert, and null is written instead.
    if (parameter == Parameter::Fscl) {
      out += ", \"max_hz\": " +
             (stats.count ? capture::jsonNumber(hertz(findings, stats.minTicks))
                          : std::string("null"));
      out +=
          ", \"median_hz\": " +
          (stats.count
               ? capture::jsonNumber(hertz(findings, findings.periods.middle()))
               : std::string("null"));
      // The highest frequency allowed, and where there is one, the lowest.
      const Limits limits = limitsOf(parameter, mode);
      // Limits for fSCL are periods in picoseconds: 2'500'000 gives 1e12 / 2'500'000 = 400000 Hz.
      // A period of 0 stands for no limit, and testing it first also avoids the division by zero.
      const auto hz = [](std::uint64_t period) {
        return period == 0
                   ? std::string("null")
                   : capture::jsonNumber(1e12 / static_cast<double>(period));
      };
      out += ", \"limit_hz\": " + hz(limits.min);
      // The bounds swap here, because the greatest period is the lowest frequency. In the SMBus
      // mode the periods of 10 us and 100 us become a limit_hz of 100000 and a limit_min_hz of
      // 10000.
      if (limits.min != 0 && limits.max != 0)
        out += ", \"limit_min_hz\": " + hz(limits.max);
    } else {
      out += ", \"min_s\": " + (stats.count
                                    ? jsonSeconds(clock.picos(stats.minTicks))
                                    : std::string("null"));
      out += ", \"max_s\": " + (stats.count
                                    ? jsonSeconds(clock.picos(stats.maxTicks))
                                    : std::string("null"));
      // The least value allowed, else the greatest; where there are both,
      // the greatest as limit_max_s.
      const Limits limits = limitsOf(parameter, mode);
      const auto seconds = [](std::uint64_t picos) {
        return picos == 0 ? std::string("null")
                          : jsonSeconds(static_cast<std::int64_t>(picos));
      };
      out += ", \"limit_s\": " + seconds(limitPicos(parameter, mode));
      // Both bounds must exist before limit_max_s is written. SMBus's tLOW gives 4.7 us as limit_s
      // and 25 ms here; tVD;DAT in Fast-mode has only its maximum of 900 ns, which limit_s already
      // carries.
      if (limits.min != 0 && limits.max != 0)
        out += ", \"limit_max_s\": " + seconds(limits.max);
    }
    out += ", \"violations\": " + std::to_string(counts.violations) +
           ", \"unresolved\": " + std::to_string(counts.unresolved) +
           ", \"stretched\": " + std::to_string(counts.stretched) + "}";
    // JSON allows no comma after the last element, so the last row gets only the line end.
    out += r + 1 < model.rows.size() ? ",\n" : "\n";
  }
  out += "  },\n";
  // analogJson brings its own comma and line end, so nothing may be added around it. Without
  // analog findings the member is left out, not written as null.
  if (model.analog != nullptr) out += analogJson(*model.analog, mode, clock);
  // The count comes from the model and not from the length of the list below, so the two must not
  // be assumed equal.
  out +=
      "  \"violation_count\": " + std::to_string(model.violationCount) + ",\n";
  out += "  \"violations\": [";
  // Each entry pairs its finished text with its time in picoseconds, which gives mergeAnalog what
  // it needs to place the analog violations among these. Nothing is written until the merge is
  // done, since the commas and the closing bracket depend on the final list.
  std::vector<ViolationEntry> entries;
  // The limit shown is the one that was broken. A SMBus clock low that lasted too long reports 25
  // ms, where limitPicos without v.broken would give the minimum of 4.7 us. Only the two data
  // valid times carry the stretched member.
  for (const Violation& v : model.violations)
    entries.push_back(
        {clock.at(v.startTick),
         "{\"parameter\": " +
             capture::jsonString(std::string(parameterName(v.parameter))) +
             ", \"at_s\": " + jsonSeconds(clock.at(v.startTick)) +
             ", \"measured_s\": " + jsonSeconds(clock.picos(v.ticks)) +
             ", \"limit_s\": " +
             jsonSeconds(static_cast<std::int64_t>(
                 limitPicos(v.parameter, mode, v.broken))) +
             ", \"line\": " + capture::jsonLine(v.line) +
             (v.parameter == Parameter::VdDat || v.parameter == Parameter::VdAck
                  ? std::string(", \"stretched\": ") +
                        (stretched(findings, v) ? "true" : "false")
                  : std::string()) +
             "}"});
  mergeAnalog(entries, model, true);
  for (std::size_t i = 0; i < entries.size(); ++i)
    out += (i == 0 ? "\n    " : ",\n    ") + entries[i].text;
  // An empty list closes on the same line as its opening bracket and reads []; otherwise the
  // bracket goes on a line of its own. The lists below follow the same pattern.
  out += entries.empty() ? "],\n" : "\n  ],\n";
  out += "  \"not_judged\": [";
  // These entries name no limit, as no verdict was reached on them.
  for (std::size_t i = 0; i < model.notJudged.size(); ++i) {
    const Violation& v = model.notJudged[i];
    out += (i == 0 ? "\n    " : ",\n    ");
    out += "{\"parameter\": " +
           capture::jsonString(std::string(parameterName(v.parameter))) +
           ", \"at_s\": " + jsonSeconds(clock.at(v.startTick)) +
           ", \"measured_s\": " + jsonSeconds(clock.picos(v.ticks)) +
           ", \"line\": " + capture::jsonLine(v.line) +
           ", \"why\": \"stretched\"}";
  }
  out += model.notJudged.empty() ? "],\n" : "\n  ],\n";
  out += "  \"glitch_count\": " + std::to_string(findings.glitchCount) + ",\n";
  out += "  \"glitches\": [";
  for (std::size_t i = 0; i < findings.glitches.size(); ++i) {
    const Glitch& g = findings.glitches[i];
    out += i == 0 ? "\n" : ",\n";
    out += std::string("    {\"line_name\": \"") + (g.scl ? "SCL" : "SDA") +
           "\", \"at_s\": " + jsonSeconds(clock.at(g.startTick)) +
           ", \"width_s\": " + jsonSeconds(clock.picos(g.ticks)) + "}";
  }
  out += findings.glitches.empty() ? "],\n" : "\n  ],\n";
  out += std::string("  \"glitches_resolvable\": ") +
         (glitchesResolvable(findings) ? "true" : "false") + ",\n";
  // Index 0 is SCL and index 1 is SDA, the same order as in lineName.
  out += "  \"one_sample_pulses\": {\"SCL\": " +
         std::to_string(findings.oneSamplePulses[0]) +
         ", \"SDA\": " + std::to_string(findings.oneSamplePulses[1]) + "},\n";
  out += "  \"coincident\": {\"count\": " +
         std::to_string(findings.coincidentCount) +
         ", \"scl_rise\": " + std::to_string(findings.coincidentRise) +
         ", \"scl_fall\": " + std::to_string(findings.coincidentFall) +
         ", \"power_up\": " + std::to_string(findings.coincidentPowerUp) +
         ", \"at_s\": [";
  for (std::size_t i = 0; i < findings.coincident.size(); ++i)
    out += (i == 0 ? "" : ", ") +
           jsonSeconds(clock.at(findings.coincident[i].tick));
  out += "]},\n";
  out += "  \"stuck_count\": " + std::to_string(findings.stuckCount) + ",\n";
  out += "  \"stuck\": [";
  for (std::size_t i = 0; i < findings.stuck.size(); ++i) {
    const Stuck& s = findings.stuck[i];
    out += i == 0 ? "\n" : ",\n";
    // The level is written as a fixed 0, and in_transfer appears for SCL alone, so scripts can't
    // expect it on an SDA entry.
    out += std::string("    {\"line_name\": \"") + (s.scl ? "SCL" : "SDA") +
           "\", \"level\": 0, \"at_s\": " + jsonSeconds(clock.at(s.startTick)) +
           ", \"width_s\": " + jsonSeconds(clock.picos(s.ticks)) +
           ", \"to_end\": " + (s.toEnd ? "true" : "false") +
           (s.scl ? std::string(", \"in_transfer\": ") +
                        (s.inTransfer ? "true" : "false")
                  : std::string()) +
           "}";
  }
  out += findings.stuck.empty() ? "],\n" : "\n  ],\n";
  out += "  \"longest_scl_low\": ";
  // The length is optional, and its position, line and to_end flag are read only when it is there.
  // This is the last member, so neither branch ends in a comma.
  if (findings.longestLowTicks) {
    out +=
        "{\"width_s\": " + jsonSeconds(clock.picos(*findings.longestLowTicks)) +
        ", \"at_s\": " + jsonSeconds(clock.at(findings.longestLow.tick)) +
        ", \"line\": " + capture::jsonLine(findings.longestLow.line) +
        ", \"to_end\": " + (findings.longestLowToEnd ? "true" : "false") +
        "}\n";
  } else {
    out += "null\n";
  }
  out += "}\n";
  return out;
}

}  // namespace i2cdec::timing
