/*
 * Turns the analog findings into report text and JSON for one mode. analogText() and analogJson()
 * each walk the two lines, skip those without levels, and write the levels, the statistics per
 * parameter and the first places of spikes, ringing and time below ground. analogViolations()
 * gives the listed violations as entries in either form, and analogViolationCount() the full
 * number, which the list's cap doesn't limit. Limits aren't stored with the findings but worked
 * out again from the mode and the line's VDD.
 */
#include "timing/analog_report.h"

#include <cstdio>

#include "capture/time_text.h"
#include "timing/timing_report.h"

namespace i2cdec::timing {

using capture::voltsText;

// VOL is in volts, the other parameters in seconds, which go through picoseconds to a duration:
// 3e-7 s becomes 300,000 ps before it is worded.
std::string analogValueText(AnalogParameter parameter, double value) {
  return parameter == AnalogParameter::Vol
             ? voltsText(value)
             : capture::durationText(capture::picosOfSeconds(value));
}

std::uint64_t analogViolationCount(const AnalogFindings& findings, Mode mode) {
  std::uint64_t total = 0;
  for (const auto& line : findings.lines)
    if (line)
      for (const AnalogStats& stats : line->stats)
        total += stats.counts[static_cast<std::size_t>(mode)].violations;
  return total;
}

// Returns the listed violations of one mode in the order found, each as its time and its finished
// text, so a caller can order them among other entries by time without parsing the text.
std::vector<ViolationEntry> analogViolations(const AnalogFindings& findings,
                                             Mode mode,
                                             const capture::Clock& clock,
                                             bool json) {
  std::vector<ViolationEntry> out;
  for (const AnalogViolation& v :
       findings.violations[static_cast<std::size_t>(mode)]) {
    const double vdd =
        findings.lines[static_cast<std::size_t>(v.line)]->levels.vdd;
    const AnalogLimit limit = analogLimit(v.parameter, mode, vdd);
    const double broken = v.broken == Broken::Min ? limit.min : limit.max;
    const std::int64_t at = clock.at(v.startTick);
    const std::string name(analogName(v.parameter));
    const bool volts = v.parameter == AnalogParameter::Vol;
    std::string text;
    if (json) {
      text = "{\"parameter\": " + capture::jsonString(name) +
             ", \"line_name\": \"" + lineName(v.line) +
             "\", \"at_s\": " + jsonSeconds(at) +
             (volts ? ", \"measured_v\": " : ", \"measured_s\": ") +
             capture::jsonNumber(v.value) +
             (volts ? ", \"limit_v\": " : ", \"limit_s\": ") +
             capture::jsonNumber(broken) +
             ", \"line\": " + capture::jsonLine(v.controlLine) + "}";
    } else {
      text = "  at " + capture::secondsText(at, 9) + " s  " + name + " " +
             lineName(v.line) + std::string(volts ? "  " : "   ") +
             analogValueText(v.parameter, v.value) + ", limit " +
             (v.broken == Broken::Min ? ">= " : "<= ") +
             analogValueText(v.parameter, broken) + "  (" +
             capture::lineText(v.controlLine) + ")\n";
    }
    out.push_back({at, text});
  }
  return out;
}

// Writes the levels of each analog line, the table, then per line the events that have no limit by
// mode. The heading comes even where no line is analog, so the caller decides whether to call
// this.
std::string analogText(const AnalogFindings& findings, Mode mode,
                       const capture::Clock& clock) {
  std::string out = "\nanalog lines\n";
  char row[256];
  for (int l = 0; l < 2; ++l) {
    const auto& line = findings.lines[static_cast<std::size_t>(l)];
    if (!line) continue;
    const capture::AnalogLevels& levels = line->levels;
    std::snprintf(
        row, sizeof row, "  %s: VDD %s (%s), low below %s, high from %s\n",
        lineName(l), voltsText(levels.vdd).c_str(), levels.source.c_str(),
        voltsText(levels.low).c_str(), voltsText(levels.high).c_str());
    out += row;
  }
  // The column widths must match those of the rows below, or the table goes out of line.
  std::snprintf(row, sizeof row, "%-9s %-4s %-17s %9s %-11s %-11s %10s %10s\n",
                "parameter", "line", "limit", "count", "min", "max",
                "violations", "unresolved");
  out += row;
  for (std::size_t p = 0; p < AnalogParameterCount; ++p) {
    const auto parameter = static_cast<AnalogParameter>(p);
    for (int l = 0; l < 2; ++l) {
      const auto& line = findings.lines[static_cast<std::size_t>(l)];
      if (!line) continue;
      const AnalogStats& stats = line->stats[p];
      const Counts& counts = stats.counts[static_cast<std::size_t>(mode)];
      // The strings behind c_str() are temporaries that live until the end of this statement, so
      // snprintf() can read them; a pointer kept for later would dangle.
      std::snprintf(
          row, sizeof row,
          "%-9s %-4s %-17s %9llu %-11s %-11s %10llu %10llu%s\n",
          std::string(analogName(parameter)).c_str(), lineName(l),
          analogLimitText(parameter, mode, line->levels.vdd).c_str(),
          static_cast<unsigned long long>(stats.count),
          stats.count ? analogValueText(parameter, stats.min).c_str() : "-",
          stats.count ? analogValueText(parameter, stats.max).c_str() : "-",
          static_cast<unsigned long long>(counts.violations),
          static_cast<unsigned long long>(counts.unresolved),
          counts.violations != 0 ? "  <-" : "");
      out += row;
    }
  }
  for (int l = 0; l < 2; ++l) {
    const auto& line = findings.lines[static_cast<std::size_t>(l)];
    if (!line) continue;
    // Where 50 ns holds too few samples, no count of spikes but of the
    // pulses that held one sample.
    const std::string spikes =
        spikesSeen(clock)
            ? std::to_string(line->spikes)
            : "can't be seen at this rate (" + std::to_string(line->oneSample) +
                  " one-sample pulse" + (line->oneSample == 1 ? ")" : "s)");
    std::snprintf(row, sizeof row,
                  "%s: spikes (across a threshold and back within %s): "
                  "%s; ringing (beyond VDD or 0 V by a tenth of VDD): %llu\n",
                  lineName(l), glitchText().c_str(), spikes.c_str(),
                  static_cast<unsigned long long>(line->ringing));
    out += row;
    // At most MaxAnalogPlaces are held, so with 25 spikes the line above says 25 and ten places
    // follow.
    for (const AnalogPlace& place : line->spikePlaces)
      out += "  spike at " + capture::secondsText(clock.at(place.tick), 9) +
             " s, " +
             capture::durationText(capture::picosOfSeconds(place.value)) + "\n";
    for (const AnalogPlace& place : line->ringingPlaces)
      out += "  ringing at " + capture::secondsText(clock.at(place.tick), 9) +
             " s, " + voltsText(place.value) + "\n";
    // Spikes and ringing get their line even at zero, time below ground only where it happened.
    if (line->belowGround != 0) {
      out += std::string(lineName(l)) +
             ": held below ground (under -0.1 VDD longer than 1 us): " +
             std::to_string(line->belowGround) + "\n";
      for (std::size_t k = 0; k < line->belowGroundPlaces.size(); ++k)
        out +=
            "  below ground at " +
            capture::secondsText(clock.at(line->belowGroundPlaces[k].tick), 9) +
            " s for " +
            capture::durationText(
                capture::picosOfSeconds(line->belowGroundSeconds[k])) +
            ", down to " + voltsText(line->belowGroundPlaces[k].value) + "\n";
    }
  }
  return out;
}

// Gives a member of a larger object, not a whole document: it begins with its key and ends with a
// comma, so the caller has to write another member after it.
std::string analogJson(const AnalogFindings& findings, Mode mode,
                       const capture::Clock& clock) {
  std::string out = "  \"analog\": {";
  bool first = true;
  for (int l = 0; l < 2; ++l) {
    const auto& line = findings.lines[static_cast<std::size_t>(l)];
    if (!line) continue;
    const capture::AnalogLevels& levels = line->levels;
    // The comma goes before each line but the first written, so a capture with SDA alone gets
    // none.
    out += first ? "\n" : ",\n";
    first = false;
    out += std::string("    \"") + lineName(l) +
           "\": {\"vdd_v\": " + capture::jsonNumber(levels.vdd) +
           ", \"levels_from\": " + capture::jsonString(levels.source) +
           ", \"thresholds_v\": [" + capture::jsonNumber(levels.low) + ", " +
           capture::jsonNumber(levels.high) +
           "], \"resolution_v\": " + capture::jsonNumber(levels.resolution);
    for (std::size_t p = 0; p < AnalogParameterCount; ++p) {
      const auto parameter = static_cast<AnalogParameter>(p);
      const AnalogStats& stats = line->stats[p];
      const Counts& counts = stats.counts[static_cast<std::size_t>(mode)];
      const AnalogLimit limit = analogLimit(parameter, mode, levels.vdd);
      // VOL is reported by its maximum and upper limit alone. Both branches leave the parameter's
      // object open, for the violations and unresolved counts that are added and closed after
      // them.
      if (parameter == AnalogParameter::Vol) {
        out +=
            ",\n      \"vol_v\": {\"count\": " + std::to_string(stats.count) +
            ", \"max\": " +
            (stats.count ? capture::jsonNumber(stats.max)
                         : std::string("null")) +
            ", \"limit_v\": " + capture::jsonNumber(limit.max);
      } else {
        // null takes the place of the infinities that a parameter without measurements holds,
        // which JSON can't write.
        out += ",\n      \"" + std::string(analogName(parameter)) +
               "\": {\"count\": " + std::to_string(stats.count) +
               ", \"min_s\": " +
               (stats.count ? capture::jsonNumber(stats.min)
                            : std::string("null")) +
               ", \"max_s\": " +
               (stats.count ? capture::jsonNumber(stats.max)
                            : std::string("null")) +
               ", \"limit_s\": " + capture::jsonNumber(limit.max);
        // A lower limit of 0 is taken as none, and its key is left out.
        if (limit.min != 0)
          out += ", \"limit_min_s\": " + capture::jsonNumber(limit.min);
        out += ", \"unmeasured\": " + std::to_string(stats.unmeasured);
      }
      out += ", \"violations\": " + std::to_string(counts.violations) +
             ", \"unresolved\": " + std::to_string(counts.unresolved) + "}";
    }
    // The commas depend on the index in the list, and an empty list gives an empty string, thus an
    // empty array. The key is passed in because the same pair holds a width for spikes and volts
    // for ringing.
    const auto places = [&](const std::vector<AnalogPlace>& list,
                            const char* what) {
      std::string text;
      for (std::size_t i = 0; i < list.size(); ++i)
        text += (i == 0 ? "" : ", ") + std::string("{\"at_s\": ") +
                jsonSeconds(clock.at(list[i].tick)) + ", \"" + what +
                "\": " + capture::jsonNumber(list[i].value) + "}";
      return text;
    };
    // The counts, and the first places of each.
    const bool seen = spikesSeen(clock);
    // Where spikes can't be resolved the count is null rather than 0, so a reader can't take it
    // for a line without spikes; the pulses of one sample are given in both cases.
    out += ",\n      \"spikes_resolvable\": " +
           std::string(seen ? "true" : "false") + ", \"spikes\": " +
           (seen ? std::to_string(line->spikes) : std::string("null")) +
           ", \"one_sample_pulses\": " + std::to_string(line->oneSample) +
           ", \"spikes_first\": [" + places(line->spikePlaces, "width_s") + "]";
    out += ",\n      \"ringing\": " + std::to_string(line->ringing) +
           ", \"ringing_first\": [" + places(line->ringingPlaces, "volts") +
           "]";
    // Not made by places(), as each entry also has a duration, from the second list.
    std::string below;
    for (std::size_t k = 0; k < line->belowGroundPlaces.size(); ++k)
      below += (k == 0 ? "" : ", ") + std::string("{\"at_s\": ") +
               jsonSeconds(clock.at(line->belowGroundPlaces[k].tick)) +
               ", \"duration_s\": " +
               capture::jsonNumber(line->belowGroundSeconds[k]) +
               ", \"volts\": " +
               capture::jsonNumber(line->belowGroundPlaces[k].value) + "}";
    out += ",\n      \"below_ground\": " + std::to_string(line->belowGround) +
           ", \"below_ground_first\": [" + below + "]}";
  }
  out += "\n  },\n";
  return out;
}

}  // namespace i2cdec::timing
