#pragma once

// The timing report: a table and lists for a person, or one JSON object
// for scripts (its names are kept stable).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "timing/analog_findings.h"
#include "timing/analog_report.h"
#include "timing/rules.h"
#include "timing/timing_analyser.h"

namespace i2cdec::timing {

struct ViolationEntry;  // analog_report.h

// The mode for these findings: `asked`, else by their median clock period
// (rules.h).
ModeChoice chooseMode(const Findings& findings, std::optional<Mode> asked);

struct ReportHeader {
  std::string capture;  // as given on the command line
  std::string format;   // the reader's ("VCD", "sigrok session v2")
  std::string note;     // how time became samples
  // What the reader noted about the capture (the rate note is added).
  std::vector<std::string> notes = {};
};

// What the reports share: the mode's violations in the order of their
// intervals' starts, a limit, a frequency, a limit as text, seconds as JSON.
std::vector<Violation> inTimeOrder(const Findings& findings, Mode mode);
double hertz(const Findings& findings, double periodTicks);
// A parameter's least and greatest value as shown ("-" for none); for fSCL
// the lowest and the highest frequency.
std::pair<std::string, std::string> extremesText(const Findings& findings,
                                                 Parameter parameter);
std::string jsonSeconds(std::int64_t picos);

// What every form of the report shows, judged once for the mode: the text,
// the JSON and the page all read it.
struct ParameterRow {
  Parameter parameter;
  std::string name;       // "tLOW"
  std::string limit;      // ">= 4.7 us"
  std::string low, high;  // the least and greatest value shown, or "-"
  std::uint64_t count = 0;
  Counts counts;  // in the mode
};
struct ReportModel {
  const Findings& findings;
  ModeChoice mode;
  ReportHeader header;
  std::vector<ParameterRow>
      rows;  // the mode's parameters (shownIn()), in order
  std::uint64_t violationCount = 0;        // in the mode, listed or not
  std::vector<Violation> violations;       // the listed ones, in time order
  std::vector<Parameter> fromFile;         // whose limits a limits file gave
  const AnalogFindings* analog = nullptr;  // where a line is analog
  std::vector<Violation> notJudged;        // the listed ones, in time order
  // The reader's notes and the rate note, for every form of the report.
  std::vector<std::string> notes;
};
// The analog violations put among `entries`, all in the order of where
// they lie (`json`: as the JSON lists them).
void mergeAnalog(std::vector<ViolationEntry>& entries, const ReportModel& model,
                 bool json);
ReportModel reportModel(const Findings& findings, const ModeChoice& mode,
                        const ReportHeader& header,
                        const AnalogFindings* analog = nullptr);

// A value judged by its low (judgedByLow()) in a low stretched past 1.5
// times the capture's median tLOW, where its limit doesn't apply.
bool stretched(const Findings& findings, const Violation& violation);
// Whether the mode sets a limit on the parameter at all (SMBus sets no data
// valid time): the rows the report shows.
bool shownIn(Parameter parameter, Mode mode);
// Whether a glitch (rules.h) can be measured at all: a resolution below.
bool glitchesResolvable(const Findings& findings);

// A note where the capture's time is hard to believe: a rate or a median
// clock under 1 kHz ("" otherwise).
std::string rateNote(const Findings& findings);

// "SCL held low 40 ms from 0.000000000 s from the start of the capture".
std::string stuckText(const Findings& findings, const Stuck& stuck);

std::string textReport(const ReportModel& model);
std::string jsonReport(const ReportModel& model);

}  // namespace i2cdec::timing
