// i2cdec-report: the whole road in one command.  A capture of another
// analyser becomes, in one folder, the word file, i2cdec's control file,
// the timing report (events, JSON, page), the EEPROM's memory where the
// traffic reaches one, and index.html over them all.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bus/control_file.h"
#include "bus/survey.h"
#include "capture/capture.h"
#include "capture/capture_error.h"
#include "capture/tee.h"
#include "capture/word_writer.h"
#include "cli/command_line.h"
#include "eeprom/image_files.h"
#include "eeprom/map_page.h"
#include "eeprom/plan.h"
#include "eeprom/report.h"
#include "host/host.h"
#include "report/index_page.h"
#include "report/road.h"
#include "report/traffic.h"
#include "timing/timing_analyser.h"
#include "timing/timing_page.h"
#include "timing/timing_report.h"

namespace i2cdec::report {
namespace {

constexpr char Usage[] =
    "usage: i2cdec-report [--scl CHANNEL] [--sda CHANNEL] [--samplerate HZ]\n"
    "                     [--time-unit UNIT] [--min-pulse TIME]\n"
    "                     [--threshold-low V] [--threshold-high V]\n"
    "                     [--analog-delay TIME]\n"
    "                     [--mode sm|fm|fm+|smbus] [--limits FILE]\n"
    "                     [--sda-first] [-o DIR] CAPTURE\n"
    "\n"
    "Runs the whole road on a capture (every format i2cdec-import reads)\n"
    "and writes into DIR (default: the capture's name with -report):\n"
    "  tmp_hurv.bin   the word file (i2cdec-import)\n"
    "  I2C_ctl.txt    the control file, as i2cdec writes it\n"
    "  events.csv, timing.json, timing.html   the timing (i2cdec-timing)\n"
    "  eeprom.bin, eeprom.hex, eeprom.html    the EEPROM's memory, where the\n"
    "                 traffic reaches one at 0x50-0x57 (i2cdec-eeprom)\n"
    "  index.html     the devices, the transfers and both verdicts, with a\n"
    "                 link to every file\n"
    "The files appear together or not at all.  A short summary goes to\n"
    "standard output.\n"
    "\n"
    "  --scl, --sda CHANNEL  the lines, by name or as '#N' from\n"
    "                        i2cdec-import --list (default: SCL and SDA)\n"
    "  --samplerate HZ       sample VCD or CSV times at this rate\n"
    "  --time-unit UNIT      s, ms, us, ns or ps: the unit of a CSV time\n"
    "                        column whose header names none\n"
    "  --min-pulse TIME      drop pulses shorter than TIME (50ns, 0.5us)\n"
    "  --sda-first           decode an SDA change in the sample SCL rises in\n"
    "                        as data (the timing takes the capture as is)\n"
    "  --threshold-low V     for an analog line (a scope's or an analyser's\n"
    "  --threshold-high V    volts): it goes low under V, high at V (default\n"
    "                        0.3 and 0.7 of the VDD it shows; 0.99, 2.31V)\n"
    "  --analog-delay TIME   an analog input that lags the logic ones (one\n"
    "                        instrument's): take its volts TIME earlier\n"
    "  --mode MODE           the timing's limits: sm, fm, fm+ or smbus\n"
    "                        (default: the slowest the median clock fits)\n"
    "  --limits FILE         a part's own limits over the mode's (CSV rows\n"
    "                        parameter,min,max)\n"
    "  -o, --output DIR      the folder to write\n"
    "  --help, --version\n"
    "\n"
    "Status: 0 when every file was written, 1 for bad input or a failed\n"
    "write (then no file is), 2 for a usage error.\n";

struct Options {
  capture::CaptureOptions capture;
  std::optional<timing::Mode> mode;
  std::string output;
};

int usageError(const std::string& what) {
  return cli::usageError("i2cdec-report", what);
}

std::optional<int> parse(int argc, char** argv, Options& options) {
  std::vector<std::string> captures;
  const cli::Handlers handlers{
      [&](const std::string& flag) -> std::string {
        if (flag != "--sda-first") return "unknown option '" + flag + "'";
        options.capture.sdaFirst = true;
        return "";
      },
      [&](const std::string& name, const std::string& value) -> std::string {
        if (name == "--limits") {
          if (value.empty()) return "--limits needs a file";
          return timing::loadLimitsFile(value);
        }
        if (name == "--mode") {
          options.mode = timing::modeNamed(value);
          return options.mode
                     ? ""
                     : "--mode '" + value + "' is not sm, fm, fm+ or smbus";
        }
        if (name == "-o" || name == "--output") {
          if (value.empty()) return name + " needs a folder";
          options.output = value;
          return "";
        }
        return capture::takeCaptureOption(name, value, options.capture);
      }};
  if (const auto status = cli::readCommandLine(
          argc, argv, {"i2cdec-report", Usage, I2CDEC_VERSION},
          {"--scl", "--sda", "--samplerate", "--time-unit", "--min-pulse",
           "--threshold-low", "--threshold-high", "--analog-delay", "--mode",
           "--limits", "-o", "--output"},
          handlers, captures))
    return status;
  if (const std::string wrong = capture::takeCaptureOperand(
          captures, "i2cdec-report", options.capture);
      !wrong.empty())
    return usageError(wrong);
  if (options.capture.capture == "-")
    return usageError(
        "the capture is read twice (words, then times): give a file, not "
        "standard input");
  if (options.output.empty()) {
    std::filesystem::path name = host::pathOf(options.capture.capture);
    while (!name.empty() && !name.has_filename()) name = name.parent_path();
    options.output = host::nameOf(name.stem()) + "-report";
  }
  return std::nullopt;
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The EEPROM's files, where the traffic reaches one; its verdict for the
// page and the summary either way.
bool writeEeprom(OutputFolder& folder, const bus::ControlSource& source,
                 const bus::Survey& survey, IndexFacts& facts) {
  bool reached = false;
  for (int a = 0x50; a <= 0x57; ++a)
    reached = reached || survey.addressings[static_cast<std::size_t>(a)] != 0;
  if (!reached) {
    facts.eeprom =
        "No serial EEPROM: no device at 0x50-0x57 acknowledged its address.";
    return false;
  }
  std::string planText;
  std::optional<eeprom::Plan> plan;
  try {
    plan = eeprom::makePlan({}, source, planText);
  } catch (const eeprom::PlanError& error) {
    facts.eeprom = std::string("Not modelled: ") + error.what() +
                   " (i2cdec-eeprom on I2C_ctl.txt takes the options).";
    return false;
  }
  const eeprom::EepromModel model =
      plan->model ? std::move(*plan->model)
                  : eeprom::modelWith(source, plan->geometry);
  const std::string control = "I2C_ctl.txt";
  folder.write("eeprom.bin",
               eeprom::binaryImage(model.bytes(), model.known(), 0xff));
  folder.write("eeprom.hex", eeprom::intelHex(model.bytes(), model.known()));
  folder.write(
      "eeprom.html",
      eeprom::mapPage(eeprom::mapPageOf(model, *plan, control), model));
  const eeprom::Geometry& g = plan->geometry;
  facts.eeprom =
      "Device " + eeprom::hexText(g.device, 2) + ", " + plan->chipText + ", " +
      std::to_string(g.size) + " bytes: " + eeprom::countsText(model) + "; " +
      plural(model.findings().size() + eeprom::unlistedFindings(model),
             "finding", "findings") +
      ".";
  facts.haveEeprom = true;
  return true;
}

// The timing's files, where the capture has times; its verdict for the page
// and the summary either way.
bool writeTiming(OutputFolder& folder, const Options& options,
                 IndexFacts& facts) {
  const std::string& path = options.capture.capture;
  capture::Capture times(path);
  std::FILE* eventsFile = folder.create("events.csv");
  FileSink eventsSink(eventsFile);
  timing::TimingAnalyser analyser(&eventsSink);
  analyser.keepPictures();
  WhenTimed gate(analyser);
  // The times as they were taken: --sda-first is for the word file only.
  capture::CaptureOptions timed = options.capture;
  timed.sdaFirst = false;
  timing::AnalogJudge analog(analyser);
  analog.keepPictures();
  const std::string note = times.read(timed, gate, true, &analog);
  if (!gate.known()) {
    folder.discard("events.csv");
    facts.timingMode =
        "not measured: the capture names no sample rate, so it has no "
        "times (give --samplerate HZ)";
    facts.timed = false;
    return false;
  }
  if (analyser.samples() == 0)
    throw capture::CaptureError("no samples, so nothing to report");
  if (!analyser.eventsWritten())
    throw std::runtime_error("can't write events.csv");
  folder.close(eventsFile);
  const timing::Findings& findings = analyser.findings();
  if (const std::string rate = timing::rateNote(findings); !rate.empty())
    std::fprintf(stderr, "i2cdec-report: note: %s\n", rate.c_str());
  const timing::ModeChoice mode = timing::chooseMode(findings, options.mode);
  const timing::ReportHeader header{path, times.info().format, note};
  const timing::ReportModel model =
      timing::reportModel(findings, mode, header, &analog.findings());
  folder.write("timing.json", timing::jsonReport(model));
  folder.write("timing.html", timing::timingPage(model));
  facts.timingMode =
      std::string(timing::modeTitle(mode.mode)) + ", " + mode.reason;
  facts.violations = model.violationCount;
  return true;
}

int runReport(const Options& options) {
  const std::string& path = options.capture.capture;
  capture::Capture words(path);
  OutputFolder folder{host::pathOf(options.output)};
  IndexFacts facts;
  facts.capture = path;
  facts.format = words.info().format;

  // The word file and the control file, from one reading.
  std::FILE* wordFile = folder.create("tmp_hurv.bin");
  std::FILE* controlFile = folder.create("I2C_ctl.txt");
  {
    capture::StdioWordSink wordSink(wordFile, "tmp_hurv.bin");
    capture::WordWriter writer(wordSink, false);
    TextFileSink controlSink(controlFile);
    ControlLines lines(controlSink);
    capture::Tee both(writer, lines);
    const std::string note = words.read(options.capture, both);
    for (const std::string& readerNote : words.notes())
      std::fprintf(stderr, "i2cdec-report: note: %s\n", readerNote.c_str());
    if (options.capture.sdaFirst)
      std::fprintf(stderr, "i2cdec-report: %s\n", note.c_str());
    else if (writer.coincidentRises() > 0)
      std::fprintf(stderr,
                   "i2cdec-report: note: SCL rises in the same sample as SDA "
                   "changes %llu times (the decoder reads each as a START or "
                   "STOP; sample faster, or give --sda-first to read them as "
                   "data)\n",
                   static_cast<unsigned long long>(writer.coincidentRises()));
    facts.samples = writer.samples();
  }
  folder.close(wordFile);
  folder.close(controlFile);

  // The times, from a second reading, with the events on their lines.
  const bool timed = writeTiming(folder, options, facts);

  // The traffic and the EEPROM, from the control file.
  const bus::ControlSource source(host::nameOf(folder.staged("I2C_ctl.txt")));
  bus::TrafficSurvey surveyor;
  TrafficLog traffic;
  source.each([&](const bus::Event& event) {
    surveyor.feed(event);
    traffic.feed(event);
  });
  facts.addressings = traffic.listed();
  facts.addressingCount = traffic.addressings();
  facts.transfers = traffic.transfers();
  const bus::Survey& survey = surveyor.survey();
  facts.controlLines = source.lastLine();
  for (int a = 0; a < 128; ++a)
    if (const std::uint64_t n = survey.addressings[static_cast<std::size_t>(a)])
      facts.devices.push_back({a, n});
  const bool eepromFiles = writeEeprom(folder, source, survey, facts);

  facts.files = {{"tmp_hurv.bin", "the word file that i2cdec reads"},
                 {"I2C_ctl.txt", "the control file, as i2cdec writes it"}};
  if (timed) {
    facts.files.push_back(
        {"events.csv", "each control-file line with its time"});
    facts.files.push_back({"timing.json", "the timing report for scripts"});
    facts.files.push_back({"timing.html", "the timing report as a page"});
  }
  if (eepromFiles) {
    facts.files.push_back({"eeprom.bin", "the EEPROM's image (0xFF unknown)"});
    facts.files.push_back({"eeprom.hex", "the known bytes as Intel HEX"});
    facts.files.push_back({"eeprom.html", "the EEPROM's memory map"});
  }
  folder.write("index.html", indexPage(facts));
  folder.commit();

  std::printf("%s: %s, %s, %s\n", path.c_str(), facts.format.c_str(),
              plural(facts.samples, "sample", "samples").c_str(),
              plural(facts.transfers, "transfer", "transfers").c_str());
  std::printf("devices:");
  if (facts.devices.empty()) std::printf(" none acknowledged");
  for (const auto& [device, count] : facts.devices)
    std::printf(" %s (%s)", eeprom::hexText(device, 2).c_str(),
                plural(count, "addressing", "addressings").c_str());
  if (timed)
    std::printf(
        "\ntiming: %s: %s\n", facts.timingMode.c_str(),
        facts.violations == 0
            ? "no violation"
            : plural(facts.violations, "violation", "violations").c_str());
  else
    std::printf("\ntiming: %s\n", facts.timingMode.c_str());
  std::printf("EEPROM: %s\n", facts.eeprom.c_str());
  std::printf("written to %s (open index.html)\n", options.output.c_str());
  return 0;
}

}  // namespace
}  // namespace i2cdec::report

int main(int argc, char** argv) {
  using namespace i2cdec::report;
  Options options;
  if (const auto status = parse(argc, argv, options)) return *status;
  try {
    return runReport(options);
  } catch (const i2cdec::capture::CaptureError& error) {
    std::fprintf(stderr, "i2cdec-report: %s: %s\n",
                 options.capture.capture.c_str(), error.what());
  } catch (const i2cdec::bus::ControlError& error) {
    std::fprintf(stderr, "i2cdec-report: I2C_ctl.txt: line %llu: %s\n",
                 static_cast<unsigned long long>(error.line()), error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "i2cdec-report: %s\n", error.what());
  }
  return 1;
}
