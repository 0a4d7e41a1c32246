// i2cdec-timing: measures a capture's bus times against the I2C-bus
// specification's limits, on every capture that i2cdec-import reads.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_error.h"
#include "cli/command_line.h"
#include "cli/run.h"
#include "output/sink.h"
#include "safe_output/output_file.h"
#include "timing/measure.h"
#include "timing/timing_page.h"
#include "timing/timing_report.h"

namespace i2cdec::timing {
namespace {

// The options that take a value are named again in parse(), which hands this text to the
// command-line reader. A new option needs its line here, its name in that list and a branch in one
// of the two handlers.
constexpr char Usage[] =
    "usage: i2cdec-timing [--scl CHANNEL] [--sda CHANNEL] [--samplerate HZ]\n"
    "                     [--time-unit UNIT] [--mode sm|fm|fm+|smbus]\n"
    "                     [--limits FILE] [--min-pulse TIME] [--json]\n"
    "                     [--threshold-low V] [--threshold-high V]\n"
    "                     [--analog-delay TIME]\n"
    "                     [--events FILE] [--html FILE] CAPTURE\n"
    "\n"
    "Measures the bus's times in a capture (every format i2cdec-import\n"
    "reads) against the I2C-bus specification's limits: a table of the\n"
    "parameters, the violations with their control-file lines, glitches,\n"
    "edges in one sample and the longest clock stretch, on stdout.  Where\n"
    "a line is analog (volts), also its rise and fall times, its low level,\n"
    "spikes and ringing.\n"
    "\n"
    "  --scl, --sda CHANNEL  the lines, by name or as '#N' from\n"
    "                        i2cdec-import --list (default: SCL and SDA)\n"
    "  --samplerate HZ       sample VCD or CSV times at this rate\n"
    "  --time-unit UNIT      s, ms, us, ns or ps: the unit of a CSV time\n"
    "                        column whose header names none\n"
    "  --threshold-low V     for an analog line (a scope's or an analyser's\n"
    "  --threshold-high V    volts): it goes low under V, high at V (default\n"
    "                        0.3 and 0.7 of the VDD it shows; 0.99, 2.31V)\n"
    "  --analog-delay TIME   an analog input that lags the logic ones (one\n"
    "                        instrument's): take its volts TIME earlier;\n"
    "                        auto: its lag behind its logic twin, measured\n"
    "  --mode MODE           sm (100 kHz), fm (400 kHz) or fm+ (1 MHz);\n"
    "                        default: the slowest one the median clock fits;\n"
    "                        smbus: SMBus's 100 kHz class, never chosen alone\n"
    "  --limits FILE         a part's own limits over the mode's: CSV rows\n"
    "                        parameter,min,max (tLOW,1.3us,; fSCL,,400kHz)\n"
    "  --min-pulse TIME      drop pulses shorter than TIME (50ns, 0.5us)\n"
    "  --json                the report as one JSON object\n"
    "  --events FILE         the control file's lines with their times, as\n"
    "                        CSV: line,time_s,event\n"
    "  --html FILE           the report as a page: the table, histograms and\n"
    "                        pictures of SCL and SDA at each violation\n"
    "  --help, --version\n"
    "\n"
    "Status: 0 whatever the bus did, 1 for bad input, 2 for a usage error.\n";

// Filled by parse() and only read afterwards: measureCapture() works from it, and main() takes the
// capture's name from it to word an error.
struct Options {
  capture::CaptureOptions capture;
  // Empty unless --mode was given. It goes to measure() as it stands, so the choice of a mode from
  // the median clock is left to the measuring side.
  std::optional<Mode> mode;
  bool json = false;
  // Here and in html, an empty optional means that the output was not asked for. A set one holds a
  // name of at least one character, since parse() refuses an empty value.
  std::optional<std::string> events;
  std::optional<std::string> html;
};

int usageError(const std::string& what) {
  return cli::usageError("i2cdec-timing", what);
}

// Gives the status to exit with, or nullopt when the program should go on. The handlers answer
// with a text: an empty one means the option was taken, any other is the complaint about it.
std::optional<int> parse(int argc, char** argv, Options& options) {
  std::vector<std::string> captures;
  const cli::Handlers handlers{
      [&](const std::string& flag) -> std::string {
        // Options without a value arrive here, and --json is the one this program adds; an option
        // with a value belongs in the second handler.
        if (flag != "--json") return "unknown option '" + flag + "'";
        options.json = true;
        return "";
      },
      [&](const std::string& name, const std::string& value) -> std::string {
        // The limits don't travel in Options: the file is loaded at once, while the command line
        // is read, so they are in place before measureCapture() starts. A complaint from the
        // loader becomes this option's error.
        if (name == "--limits") {
          if (value.empty()) return "--limits needs a file";
          return loadLimitsFile(value);
        }
        if (name == "--mode") {
          // An unknown name leaves the optional empty, which would look like no --mode at all, so
          // it is turned into an error right here.
          options.mode = modeNamed(value);
          return options.mode
                     ? ""
                     : "--mode '" + value + "' is not sm, fm, fm+ or smbus";
        }
        if (name == "--events" || name == "--html") {
          if (value.empty()) return name + " needs a file";
          (name == "--events" ? options.events : options.html) = value;
          return "";
        }
        // What is left of the listed options describes how to read the capture (lines, rates,
        // thresholds), and the capture module parses those and words their errors.
        return capture::takeCaptureOption(name, value, options.capture);
      }};
  if (const auto status = cli::readCommandLine(
          argc, argv, {"i2cdec-timing", Usage, I2CDEC_VERSION},
          {"--scl", "--sda", "--samplerate", "--time-unit", "--min-pulse",
           "--threshold-low", "--threshold-high", "--analog-delay", "--mode",
           "--limits", "--events", "--html"},
          handlers, captures))
    return status;
  // The operands are looked at only after the options were read without a status to return. A text
  // that isn't empty is a usage error.
  if (const std::string wrong = capture::takeCaptureOperand(
          captures, "i2cdec-timing", options.capture);
      !wrong.empty())
    return usageError(wrong);
  // Two outputs under one name would overwrite each other, so this is refused before anything is
  // opened. The name "-" is exempt from the check.
  if (options.events && options.html && *options.events == *options.html &&
      *options.html != "-")
    return usageError("--events and --html name the same file, '" +
                      *options.html + "': give each its own");
  return std::nullopt;
}

// Both output files are set up before the measuring starts, so a name that can't be used is
// reported without first going through a long capture. Each file is committed only after its
// content was written.
int measureCapture(const Options& options) {
  capture::Capture capture(options.capture.capture);
  std::optional<safe_output::OutputFile> eventsFile;
  std::optional<FileSink> eventsSink;
  // The sink writes to the file's stream, so the file is declared first: locals are destroyed in
  // reverse order, and the sink goes before the stream it uses.
  if (options.events) {
    eventsFile.emplace(*options.events, options.capture.capture);
    eventsSink.emplace(eventsFile->stream());
  }
  std::optional<safe_output::OutputFile> htmlFile;
  if (options.html) htmlFile.emplace(*options.html, options.capture.capture);
  // A null sink means no events are wanted, and the last value tells measure() whether a page will
  // be made from the result.
  const Measurement m = measure(
      capture, {options.capture, options.mode,
                eventsSink ? &*eventsSink : nullptr, options.html.has_value()});
  // Notes go to stderr, so that stdout holds the report alone and --json output can be piped
  // straight into a parser.
  for (const std::string& readerNote : capture.notes())
    std::fprintf(stderr, "i2cdec-timing: note: %s\n", readerNote.c_str());
  if (eventsFile) {
    // Thrown before the commit, so an event list that was cut short is not committed as if it were
    // whole.
    if (!m.eventsWritten)
      throw safe_output::OutputError("can't write " + eventsFile->name());
    eventsFile->commit();
  }
  if (!m.rateNote.empty())
    std::fprintf(stderr, "i2cdec-timing: note: %s\n", m.rateNote.c_str());
  const ReportModel& model = *m.model;
  if (htmlFile) {
    const std::string page = timingPage(model);
    std::fwrite(page.data(), 1, page.size(), htmlFile->stream());
    htmlFile->commit();
  }
  const std::string report =
      options.json ? jsonReport(model) : textReport(model);
  // A short report can sit in stdio's buffer and seem written, with a full disk showing only at
  // the flush, so both results count. The events file and the page are already committed by then
  // and stay.
  if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() ||
      std::fflush(stdout) != 0) {
    std::fprintf(stderr, "i2cdec-timing: can't write the report\n");
    return cli::Failed;
  }
  return cli::Done;
}

}  // namespace
}  // namespace i2cdec::timing

int main(int argc, char** argv) {
  using namespace i2cdec;
  timing::Options options;
  // A status ends the program before any capture is opened.
  if (const auto status = timing::parse(argc, argv, options)) return *status;
  return cli::run(
      "i2cdec-timing", [&] { return timing::measureCapture(options); },
      [&](const std::exception& error) {
        // The second callback gets the capture's name, so that an error in the capture can be
        // reported with the file it came from. Both callbacks hold options by reference, which
        // works because options lives until main() returns.
        return cli::naming<capture::CaptureError>(error,
                                                  options.capture.capture);
      });
}
