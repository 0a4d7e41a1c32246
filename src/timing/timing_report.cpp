/*
 * Judges one capture's findings for a mode and writes the result as plain text. reportModel()
 * makes the judgement once: it formats a row per shown parameter, adds up the violations, sorts
 * the listed ones by time and collects the notes. textReport() then walks that model from top to
 * bottom and appends to one string, with analog violations merged in by time. Times stay in ticks
 * until a line is written, when the findings' clock turns them into picoseconds or a frequency.
 * The model holds a reference to the findings and a pointer to the analog findings, so both must
 * outlive it.
 */
#include "timing/timing_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "capture/time_text.h"
#include "timing/analog_report.h"

namespace i2cdec::timing {
namespace {

// Limits on what the text prints from each list. Totals come from counters of their own, so
// changing a limit here never changes a count.
constexpr std::size_t ShownViolations = 100;
constexpr std::size_t ShownGlitches = 20;
constexpr std::size_t ShownStuck = 10;

#if defined(__GNUC__)
// The attribute lets the compiler check the arguments against the format: the format is parameter
// 2 and the values start at 3. It needs this separate declaration because GCC doesn't take it at
// this place on a definition.
void append(std::string& out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
#endif

// Formats through a fixed buffer. vsnprintf() stores at most 511 characters and the terminator, so
// the text of one call, its newline included, has to fit in that; longer text is put together with
// += instead.
void append(std::string& out, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out += line;
}

// The values not judged, after the violations.
std::string notJudgedText(const ReportModel& model) {
  const Findings& findings = model.findings;
  const capture::Clock& clock = findings.clock;
  const auto m = static_cast<std::size_t>(model.mode.mode);
  // Summed from the counters over all parameters, since the list may hold fewer entries than were
  // counted.
  std::uint64_t total = 0;
  for (const Counts& counts : findings.counts[m]) total += counts.stretched;
  // An empty string leaves the whole section out of the report, its heading too.
  if (total == 0) return "";
  std::string out;
  append(out,
         "\nnot judged, in a low stretched past 1.5 times the median tLOW, "
         "where the limit doesn't apply: %llu\n",
         static_cast<unsigned long long>(total));
  for (std::size_t i = 0; i < model.notJudged.size() && i < ShownViolations;
       ++i) {
    const Violation& v = model.notJudged[i];
    // The c_str() pointers, those from both arms of the conditional too, point into temporaries
    // that live until the end of this full statement. Pulling one out into a const char* variable
    // would leave it dangling.
    append(out, "  at %s s  %-8s %s in a low of %s  (%s)\n",
           capture::secondsText(clock.at(v.startTick), 9).c_str(),
           std::string(parameterName(v.parameter)).c_str(),
           v.parameter == Parameter::Fscl
               ? capture::frequencyText(
                     hertz(findings, static_cast<double>(v.ticks)))
                     .c_str()
               : capture::durationText(clock.picos(v.ticks)).c_str(),
           capture::durationText(clock.picos(v.lowTicks)).c_str(),
           capture::lineText(v.line).c_str());
  }
  const std::uint64_t shown =
      std::min<std::uint64_t>(model.notJudged.size(), ShownViolations);
  // With 250 counted and 180 listed, 100 are printed and the line says 150 more: the difference is
  // taken from the total, not from the list.
  if (total > shown)
    append(out, "  ... and %llu more (--json lists the first %u)\n",
           static_cast<unsigned long long>(total - shown),
           static_cast<unsigned>(MaxListed));
  return out;
}

}  // namespace

// Appends the analog entries and sorts the whole by picoseconds. The sort is stable, so where two
// lie at the same moment the entry that was already there stays first. Without analog findings the
// entries keep the order they came in.
void mergeAnalog(std::vector<ViolationEntry>& entries, const ReportModel& model,
                 bool json) {
  if (model.analog == nullptr) return;
  for (ViolationEntry& entry : analogViolations(*model.analog, model.mode.mode,
                                                model.findings.clock, json))
    entries.push_back(std::move(entry));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ViolationEntry& a, const ViolationEntry& b) {
                     return a.atPicos < b.atPicos;
                   });
}

std::string stuckText(const Findings& findings, const Stuck& s) {
  const capture::Clock& clock = findings.clock;
  // Tick 0 gets words instead of a time only for SCL; SDA low from tick 0 still shows its start in
  // seconds.
  const std::string from =
      s.scl && s.startTick == 0
          ? " from the start of the capture"
          : " from " + capture::secondsText(clock.at(s.startTick), 9) + " s";
  // The order of the tests matters: SDA is settled first, whatever its start, then SCL from tick
  // 0, which gets no place at all, and only a later SCL low is told as inside or outside a
  // transfer.
  const char* where = !s.scl             ? " while SCL is high"
                      : s.startTick == 0 ? ""
                      : s.inTransfer     ? " inside a transfer"
                                         : " outside a transfer";
  return std::string(s.scl ? "SCL" : "SDA") + " held low " +
         capture::durationText(clock.picos(s.ticks)) + from +
         (s.toEnd ? " to the end of the capture" : "") + where;
}

// The mode's violations in the order of their intervals' starts.
std::vector<Violation> inTimeOrder(const Findings& findings, Mode mode) {
  const auto& listed = findings.violations[static_cast<std::size_t>(mode)];
  // Sorted as a copy, because the findings are const and shared by the reports.
  std::vector<Violation> sorted(listed.begin(), listed.end());
  // Stable, so violations that start at the same tick keep the order they were found in.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Violation& a, const Violation& b) {
                     return a.startTick < b.startTick;
                   });
  return sorted;
}

// Ticks per second over ticks per period: at 100 MHz a period of 400 ticks is 250 kHz. A zero
// period has no frequency, so a caller that may have one checks first, as rateNote() does.
double hertz(const Findings& findings, double periodTicks) {
  return findings.clock.ticksPerSecond() / static_cast<double>(periodTicks);
}

// The statistics for fSCL hold periods, so the ends swap: the longest period is the lowest
// frequency. At 100 MHz, periods from 250 to 400 ticks give 250 kHz as the low and 400 kHz as the
// high.
std::pair<std::string, std::string> extremesText(const Findings& findings,
                                                 Parameter parameter) {
  const Stats& stats = findings.stats[static_cast<std::size_t>(parameter)];
  if (stats.count == 0) return {"-", "-"};
  if (parameter == Parameter::Fscl)
    return {capture::frequencyText(hertz(findings, stats.maxTicks)),
            capture::frequencyText(hertz(findings, stats.minTicks))};
  return {capture::durationText(findings.clock.picos(stats.minTicks)),
          capture::durationText(findings.clock.picos(stats.maxTicks))};
}

// Twelve decimals of a second reach one picosecond, the unit of the argument.
std::string jsonSeconds(std::int64_t picos) {
  return capture::secondsText(picos, 12, true);
}

// Zero lowTicks means the value has no low to judge it by, so it is never stretched, whatever the
// median.
bool stretched(const Findings& findings, const Violation& violation) {
  return violation.lowTicks != 0 &&
         stretchedLow(violation.lowTicks, findings.lows.median());
}

// Both ways round: LowSext has a row in SMBus alone, VdDat and VdAck in every mode but SMBus, and
// the rest in all modes. reportModel() skips a hidden parameter before adding its violations to
// the total, so this choice affects the count as well as the table.
bool shownIn(Parameter parameter, Mode mode) {
  if (parameter == Parameter::LowSext) return mode == Mode::Smbus;
  return mode != Mode::Smbus ||
         (parameter != Parameter::VdDat && parameter != Parameter::VdAck);
}

// Strictly less: if one tick is exactly the glitch limit, a level held for a single tick is not
// shorter than it.
bool glitchesResolvable(const Findings& findings) {
  return findings.clock.compare(1, GlitchPicos) < 0;
}

// Gives one note at most, the sampling rate first. At 500 Hz the median isn't looked at; at 100
// kHz a median period of 200 ticks is a 500 Hz clock and gives the second note. A zero median is
// passed over before the division.
std::string rateNote(const Findings& findings) {
  const double rate = findings.clock.ticksPerSecond();
  if (rate < 1000)
    return "the capture is sampled at " + capture::frequencyText(rate) +
           ": is its rate right? (--samplerate)";
  const std::uint64_t median = findings.periods.median();
  if (median != 0 && hertz(findings, median) < 1000)
    return "the median clock is " +
           capture::frequencyText(hertz(findings, median)) +
           ", slower than any I2C bus: is the capture's rate right? "
           "(--samplerate)";
  return "";
}

ModeChoice chooseMode(const Findings& findings, std::optional<Mode> asked) {
  // Calls the overload that takes a clock and a median, not itself.
  return chooseMode(findings.clock, findings.periods.median(), asked);
}

ReportModel reportModel(const Findings& findings, const ModeChoice& mode,
                        const ReportHeader& header,
                        const AnalogFindings* analog) {
  // Filled by position, so the values must follow the order of ReportModel's fields; a field added
  // or moved there has to be matched here.
  ReportModel model{findings, mode, header, {}, 0, {}, {}, nullptr, {}, {}};
  model.notes = header.notes;
  if (const std::string note = rateNote(findings); !note.empty())
    model.notes.push_back(note);
  // The pointer is set only when there is something analog to show, so the code that writes the
  // report has just null to test for.
  if (analog != nullptr && analog->any()) {
    model.analog = analog;
    model.violationCount += analogViolationCount(*analog, mode.mode);
  }
  const auto m = static_cast<std::size_t>(mode.mode);
  // One index serves the enum, the statistics and the mode's counts, so all three must keep the
  // same parameter order.
  for (std::size_t p = 0; p < ParameterCount; ++p) {
    const auto parameter = static_cast<Parameter>(p);
    if (!shownIn(parameter, mode.mode)) continue;
    const auto [low, high] = extremesText(findings, parameter);
    const Counts& counts = findings.counts[m][p];
    model.rows.push_back({parameter, std::string(parameterName(parameter)),
                          limitText(parameter, mode.mode), low, high,
                          findings.stats[p].count, counts});
    // Adds to the analog count already put in above; the total covers violations that were counted
    // but not listed.
    model.violationCount += counts.violations;
  }
  model.violations = inTimeOrder(findings, mode.mode);
  const auto& notJudged = findings.notJudged[m];
  model.notJudged.assign(notJudged.begin(), notJudged.end());
  model.fromFile = limitsFromFile();
  return model;
}

std::string textReport(const ReportModel& model) {
  const Findings& findings = model.findings;
  const ModeChoice& choice = model.mode;
  const ReportHeader& header = model.header;
  const capture::Clock& clock = findings.clock;
  const Mode mode = choice.mode;
  std::string out;
  append(out, "capture: %s (%s)\n", header.capture.c_str(),
         header.format.c_str());
  if (!header.note.empty()) append(out, "time: %s\n", header.note.c_str());
  // How long the capture is: its samples, or its time stamps' span.
  append(out, "resolution: %s; %s long; %llu transfer%s\n",
         capture::durationText(clock.resolutionPicos()).c_str(),
         capture::durationText(clock.picos(findings.samples)).c_str(),
         static_cast<unsigned long long>(findings.transfers),
         findings.transfers == 1 ? "" : "s");
  append(out, "mode: %s (%s), %s\n", std::string(modeTitle(mode)).c_str(),
         std::string(modeName(mode)).c_str(),
         (choice.reason + " " + choice.option()).c_str());
  if (!model.fromFile.empty()) {
    out += "limits from --limits:";
    for (const Parameter p : model.fromFile)
      out += " " + std::string(parameterName(p));
    out += "\n";
  }
  for (const std::string& note : model.notes)
    append(out, "note: %s\n", note.c_str());
  out += "\n";
  if (findings.stuckCount != 0) {
    append(out, "stuck bus: %llu time%s a line was held low 25 ms or more\n",
           static_cast<unsigned long long>(findings.stuckCount),
           findings.stuckCount == 1 ? "" : "s");
    for (std::size_t i = 0; i < findings.stuck.size() && i < ShownStuck; ++i)
      out += "  " + stuckText(findings, findings.stuck[i]) + "\n";
    // Subtracts the limit itself, not the number printed, so it counts on the findings listing at
    // least ShownStuck entries whenever there are more than that.
    if (findings.stuckCount > ShownStuck)
      append(out, "  ... and %llu more (--json lists the first %u)\n",
             static_cast<unsigned long long>(findings.stuckCount - ShownStuck),
             static_cast<unsigned>(MaxListed));
    out += "\n";
  }

  // The limit column as wide as its longest text ("4.7 us to 25 ms").
  int width = 12;
  for (const ParameterRow& row : model.rows)
    width = std::max(width, static_cast<int>(row.limit.size()));
  // The heading and the rows below use the same column widths; change them together. The * takes
  // its width as an int, hence the cast above.
  append(out, "%-9s %-*s %9s %-11s %-11s %10s %10s\n", "parameter", width,
         "limit", "count", "min", "max", "violations", "unresolved");
  for (const ParameterRow& row : model.rows)
    append(out, "%-9s %-*s %9llu %-11s %-11s %10llu %10llu%s\n",
           row.name.c_str(), width, row.limit.c_str(),
           static_cast<unsigned long long>(row.count), row.low.c_str(),
           row.high.c_str(),
           static_cast<unsigned long long>(row.counts.violations),
           static_cast<unsigned long long>(row.counts.unresolved),
           row.counts.violations != 0 ? "  <-" : "");
  // Without a single period there is no median to divide by, so the line is left out.
  if (findings.periods.count() != 0)
    append(out, "median clock: %s\n",
           capture::frequencyText(hertz(findings, findings.periods.middle()))
               .c_str());
  if (model.analog != nullptr) out += analogText(*model.analog, mode, clock);

  const std::uint64_t total = model.violationCount;
  const std::vector<Violation>& violations = model.violations;
  append(out, "\nviolations: %llu\n", static_cast<unsigned long long>(total));
  // Each violation becomes finished text with its time beside it, so that digital and analog ones
  // can be sorted together without a common type.
  std::vector<ViolationEntry> entries;
  for (const Violation& v : violations) {
    std::string row;
    append(row, "  at %s s  %-8s %s, limit %s  (%s)\n",
           capture::secondsText(clock.at(v.startTick), 9).c_str(),
           std::string(parameterName(v.parameter)).c_str(),
           v.parameter == Parameter::Fscl
               ? capture::frequencyText(hertz(findings, v.ticks)).c_str()
               : capture::durationText(clock.picos(v.ticks)).c_str(),
           limitText(v.parameter, mode).c_str(),
           capture::lineText(v.line).c_str());
    entries.push_back({clock.at(v.startTick), row});
  }
  // Merged before the cut below, so the entries printed are the earliest of both kinds.
  mergeAnalog(entries, model, false);
  for (std::size_t i = 0; i < entries.size() && i < ShownViolations; ++i)
    out += entries[i].text;
  // The smaller of list and limit is what was printed: with 60 counted and 40 listed, 40 are
  // printed and 20 are told as more, though the limit of 100 was never reached.
  if (total > std::min<std::uint64_t>(entries.size(), ShownViolations))
    append(
        out, "  ... and %llu more (--json lists the first %u)\n",
        static_cast<unsigned long long>(
            total - std::min<std::uint64_t>(entries.size(), ShownViolations)),
        static_cast<unsigned>(MaxListed));
  out += notJudgedText(model);

  if (glitchesResolvable(findings)) {
    append(out, "\nglitches (a level held shorter than %s): %llu\n",
           glitchText().c_str(),
           static_cast<unsigned long long>(findings.glitchCount));
  } else {
    append(out,
           "\nglitches (a level held shorter than %s): can't be seen at a "
           "resolution of %s\n  levels held one sample: SCL %llu, SDA %llu "
           "(a spike shorter than a sample looks like this)\n",
           glitchText().c_str(),
           capture::durationText(clock.resolutionPicos()).c_str(),
           static_cast<unsigned long long>(findings.oneSamplePulses[0]),
           static_cast<unsigned long long>(findings.oneSamplePulses[1]));
  }
  for (std::size_t i = 0; i < findings.glitches.size() && i < ShownGlitches;
       ++i) {
    const Glitch& g = findings.glitches[i];
    append(out, "  at %s s  %s  %s\n",
           capture::secondsText(clock.at(g.startTick), 9).c_str(),
           g.scl ? "SCL" : "SDA",
           capture::durationText(clock.picos(g.ticks)).c_str());
  }

  append(out, "\nedges of SCL and SDA in one sample: %llu\n",
         static_cast<unsigned long long>(findings.coincidentCount));
  // No limit of the report's own here: every place the findings kept is printed.
  for (const Place& place : findings.coincident)
    append(out, "  at %s s  (%s)\n",
           capture::secondsText(clock.at(place.tick), 9).c_str(),
           capture::lineText(place.line).c_str());
  if (findings.coincidentRise != 0)
    append(out,
           "  %llu with SCL rising: the capture can't tell which of the two "
           "came first, and the decoder then reads a START or STOP.\n  The "
           "sample rate is too low for this bus: sample faster.\n",
           static_cast<unsigned long long>(findings.coincidentRise));
  if (findings.coincidentFall != 0)
    append(out,
           "  %llu with SCL falling: SDA changing as the clock falls, a hold "
           "time of zero, which the decoder reads right.\n",
           static_cast<unsigned long long>(findings.coincidentFall));
  if (findings.coincidentPowerUp != 0)
    append(out,
           "  %llu with both lines rising from low before the first START: "
           "the bus powering up, no condition.\n",
           static_cast<unsigned long long>(findings.coincidentPowerUp));

  // The length is present only if such a low was seen; the place and the to-the-end flag are read
  // only then.
  if (findings.longestLowTicks) {
    append(
        out, "\nlongest SCL low in a transfer: %s at %s s%s (%s)\n",
        capture::durationText(clock.picos(*findings.longestLowTicks)).c_str(),
        capture::secondsText(clock.at(findings.longestLow.tick), 9).c_str(),
        findings.longestLowToEnd ? ", to the end of the capture" : "",
        capture::lineText(findings.longestLow.line).c_str());
  } else {
    out += "\nlongest SCL low in a transfer: none seen\n";
  }
  return out;
}

}  // namespace i2cdec::timing
