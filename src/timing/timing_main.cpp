// i2cdec-timing: measures a capture's bus times against the I2C-bus
// specification's limits, on every capture that i2cdec-import reads.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_error.h"
#include "cli/command_line.h"
#include "output/sink.h"
#include "safe_output/output_file.h"
#include "timing/timing_analyser.h"
#include "timing/timing_page.h"
#include "timing/timing_report.h"

namespace i2cdec::timing {
namespace {

constexpr char Usage[] =
    "usage: i2cdec-timing [--scl CHANNEL] [--sda CHANNEL] [--samplerate HZ]\n"
    "                     [--time-unit UNIT] [--mode sm|fm|fm+]\n"
    "                     [--min-pulse TIME] [--json] [--events FILE]\n"
    "                     [--html FILE] CAPTURE\n"
    "\n"
    "Measures the bus's times in a capture (every format i2cdec-import\n"
    "reads) against the I2C-bus specification's limits: a table of the\n"
    "parameters, the violations with their control-file lines, glitches,\n"
    "edges in one sample and the longest clock stretch, on stdout.\n"
    "\n"
    "  --scl, --sda CHANNEL  the lines, by name or as '#N' from\n"
    "                        i2cdec-import --list (default: SCL and SDA)\n"
    "  --samplerate HZ       sample VCD or CSV times at this rate\n"
    "  --time-unit UNIT      s, ms, us, ns or ps: the unit of a CSV time\n"
    "                        column whose header names none\n"
    "  --mode MODE           sm (100 kHz), fm (400 kHz) or fm+ (1 MHz);\n"
    "                        default: the slowest one the median clock fits\n"
    "  --min-pulse TIME      drop pulses shorter than TIME (50ns, 0.5us)\n"
    "  --json                the report as one JSON object\n"
    "  --events FILE         the control file's lines with their times, as\n"
    "                        CSV: line,time_s,event\n"
    "  --html FILE           the report as a page: the table, histograms and\n"
    "                        pictures of SCL and SDA at each violation\n"
    "  --help, --version\n"
    "\n"
    "Status: 0 whatever the bus did, 1 for bad input, 2 for a usage error.\n";

struct Options {
  capture::CaptureOptions capture;
  std::optional<Mode> mode;
  bool json = false;
  std::optional<std::string> events;
  std::optional<std::string> html;
};

int usageError(const std::string& what) {
  return cli::usageError("i2cdec-timing", what);
}

std::optional<int> parse(int argc, char** argv, Options& options) {
  std::vector<std::string> captures;
  cli::CommandLine line(argc, argv,
                        {"--scl", "--sda", "--samplerate", "--time-unit",
                         "--min-pulse", "--mode", "--events", "--html"});
  for (cli::Argument argument; line.next(argument);) {
    using Kind = cli::Argument::Kind;
    const std::string& name = argument.name;
    const std::string& value = argument.value;
    if (argument.kind == Kind::Operand) {
      captures.push_back(value);
      continue;
    }
    if (argument.kind == Kind::Error) return usageError(value);
    if (argument.kind == Kind::Flag) {
      if (const auto status = cli::answerHelpOrVersion(
              name, Usage, "i2cdec-timing", I2CDEC_VERSION))
        return status;
      if (name != "--json") return usageError("unknown option '" + name + "'");
      options.json = true;
      continue;
    }
    if (name == "--mode") {
      options.mode = modeNamed(value);
      if (!options.mode)
        return usageError("--mode '" + value + "' is not sm, fm or fm+");
    } else if (name == "--events" || name == "--html") {
      if (value.empty()) return usageError(name + " needs a file");
      (name == "--events" ? options.events : options.html) = value;
    } else if (const std::string wrong =
                   capture::takeCaptureOption(name, value, options.capture);
               !wrong.empty()) {
      return usageError(wrong);
    }
  }
  if (captures.size() != 1)
    return usageError(captures.empty() ? "no CAPTURE given"
                                       : "more than one CAPTURE given");
  options.capture.capture = captures[0];
  options.capture.program = "i2cdec-timing";
  if (options.events && options.html && *options.events == *options.html &&
      *options.html != "-")
    return usageError("--events and --html name the same file, '" +
                      *options.html + "': give each its own");
  return std::nullopt;
}

int measureCapture(const Options& options) {
  capture::Capture capture(options.capture.capture);
  for (const std::string& note : capture.info().notes)
    std::fprintf(stderr, "i2cdec-timing: note: %s\n", note.c_str());
  std::optional<safe_output::OutputFile> eventsFile;
  std::optional<FileSink> eventsSink;
  if (options.events) {
    eventsFile.emplace(*options.events, options.capture.capture);
    eventsSink.emplace(eventsFile->stream());
  }
  std::optional<safe_output::OutputFile> htmlFile;
  if (options.html) htmlFile.emplace(*options.html, options.capture.capture);
  TimingAnalyser analyser(eventsSink ? &*eventsSink : nullptr);
  if (options.html) analyser.keepPictures();
  const std::string note = capture.read(options.capture, analyser, true);
  if (analyser.samples() == 0)
    throw capture::CaptureError("no samples, so nothing to measure");
  if (eventsFile) {
    if (!analyser.eventsWritten())
      throw safe_output::OutputError("can't write " + eventsFile->name());
    eventsFile->commit();
  }
  const Findings& findings = analyser.findings();
  const ModeChoice mode = chooseMode(findings, options.mode);
  const ReportHeader header{options.capture.capture, capture.info().format,
                            note};
  const ReportModel model = reportModel(findings, mode, header);
  if (htmlFile) {
    const std::string page = timingPage(model);
    std::fwrite(page.data(), 1, page.size(), htmlFile->stream());
    htmlFile->commit();
  }
  const std::string report =
      options.json ? jsonReport(model) : textReport(model);
  if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() ||
      std::fflush(stdout) != 0) {
    std::fprintf(stderr, "i2cdec-timing: can't write the report\n");
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace i2cdec::timing

int main(int argc, char** argv) {
  using namespace i2cdec::timing;
  Options options;
  if (const auto status = parse(argc, argv, options)) return *status;
  try {
    return measureCapture(options);
  } catch (const i2cdec::capture::CaptureError& error) {
    std::fprintf(stderr, "i2cdec-timing: %s: %s\n",
                 options.capture.capture.c_str(), error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "i2cdec-timing: %s\n", error.what());
  }
  return 1;
}
