// i2cdec-report: the whole road in one command.  A capture of another
// analyser becomes, in one folder, the word file, i2cdec's control file,
// the timing report (events, JSON, page), the EEPROM's memory where the
// traffic reaches one, and index.html over them all.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bus/control_file.h"
#include "capture/capture.h"
#include "capture/capture_error.h"
#include "cli/command_line.h"
#include "cli/run.h"
#include "host/host.h"
#include "report/make_report.h"
#include "timing/rules.h"

namespace i2cdec::report {
namespace {

// This text is written by hand, not built from the option list: the names and defaults it states
// are set in parse() and in the capture and timing code, so a change there has to be made here as
// well.
constexpr char Usage[] =
    "usage: i2cdec-report [--scl CHANNEL] [--sda CHANNEL] [--samplerate HZ]\n"
    "                     [--time-unit UNIT] [--min-pulse TIME]\n"
    "                     [--threshold-low V] [--threshold-high V]\n"
    "                     [--analog-delay TIME]\n"
    "                     [--mode sm|fm|fm+|smbus] [--limits FILE]\n"
    "                     [--sda-first] [--protocol smbus|pmbus|sbs]\n"
    "                     [-o DIR] CAPTURE\n"
    "\n"
    "Runs the whole road on a capture (every format i2cdec-import reads)\n"
    "and writes into DIR (default: the capture's name with -report):\n"
    "  tmp_hurv.bin   the word file (i2cdec-import)\n"
    "  I2C_ctl.txt    the control file, as i2cdec writes it\n"
    "  events.csv, timing.json, timing.html   the timing (i2cdec-timing)\n"
    "  eeprom.bin, eeprom.hex, eeprom.html    the EEPROM's memory, where the\n"
    "                 traffic reaches one at 0x50-0x57 (i2cdec-eeprom)\n"
    "  smbus.txt, smbus.json   the SMBus transactions, with --protocol\n"
    "                 (i2cdec-smbus)\n"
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
    "                        instrument's): take its volts TIME earlier;\n"
    "                        auto: its lag behind its logic twin, measured\n"
    "  --mode MODE           the timing's limits: sm, fm, fm+ or smbus\n"
    "                        (default: the slowest the median clock fits)\n"
    "  --limits FILE         a part's own limits over the mode's (CSV rows\n"
    "                        parameter,min,max)\n"
    "  --protocol P          the SMBus transactions too, read as smbus,\n"
    "                        pmbus or sbs (as i2cdec-smbus --protocol)\n"
    "  -o, --output DIR      the folder to write\n"
    "  --help, --version\n"
    "\n"
    "Status: 0 when every file was written, 1 for bad input or a failed\n"
    "write (then no file is), 2 for a usage error.\n";

int usageError(const std::string& what) {
  return cli::usageError("i2cdec-report", what);
}

// Fills `options` and returns nothing when the work can go on, else the status main() has to exit
// with. The order matters: the options come first, then the operand, then the folder name, which
// is derived from the operand when no -o was given.
std::optional<int> parse(int argc, char** argv, ReportOptions& options) {
  std::vector<std::string> captures;
  // Both handlers write straight into `options` and answer with a message, the empty string
  // meaning that the option was taken. The first gets a flag without a value, the second a name
  // with its value.
  const cli::Handlers handlers{
      [&](const std::string& flag) -> std::string {
        // --help and --version have no case here, since the usage text and the version are handed
        // to cli::readCommandLine below.
        if (flag != "--sda-first") return "unknown option '" + flag + "'";
        options.capture.sdaFirst = true;
        return "";
      },
      [&](const std::string& name, const std::string& value) -> std::string {
        if (name == "--limits") {
          if (value.empty()) return "--limits needs a file";
          // Nothing of the limits is stored in `options`, so makeReport() doesn't receive them
          // through its argument; the string returned here is passed on as the message.
          return timing::loadLimitsFile(value);
        }
        if (name == "--mode") {
          // The result is stored before it is tested, so an unknown name such as "fast" leaves the
          // mode empty and gives the message. Without --mode it stays empty too, which stands for
          // the default the usage text describes.
          options.mode = timing::modeNamed(value);
          return options.mode
                     ? ""
                     : "--mode '" + value + "' is not sm, fm, fm+ or smbus";
        }
        if (name == "--protocol") {
          // Stays empty without --protocol, and then no SMBus transactions are asked for.
          options.protocol = smbus::layerNamed(value);
          return options.protocol
                     ? ""
                     : "--protocol '" + value + "' is not smbus, pmbus or sbs";
        }
        if (name == "-o" || name == "--output") {
          // An empty name has to be refused here, because further down an empty `output` means
          // that no -o was given and would quietly become the default folder.
          if (value.empty()) return name + " needs a folder";
          options.output = value;
          return "";
        }
        // The names not told apart above belong to the capture, and their checks and messages come
        // from there.
        return capture::takeCaptureOption(name, value, options.capture);
      }};
  // The braced list names the options that take a value: those the second handler compares and the
  // capture's own. A new one needs its name here as well as its case in the handler. A status that
  // comes back ends the run before the operand is looked at.
  if (const auto status = cli::readCommandLine(
          argc, argv, {"i2cdec-report", Usage, I2CDEC_VERSION},
          {"--scl", "--sda", "--samplerate", "--time-unit", "--min-pulse",
           "--threshold-low", "--threshold-high", "--analog-delay", "--mode",
           "--limits", "--protocol", "-o", "--output"},
          handlers, captures))
    return status;
  if (const std::string wrong = capture::takeCaptureOperand(
          captures, "i2cdec-report", options.capture);
      !wrong.empty())
    return usageError(wrong);
  // Tested once the operand is stored and before a folder name is made from it, so "-" never
  // becomes a folder called "--report".
  if (options.capture.capture == "-")
    return usageError(
        "the capture is read twice (words, then times): give a file, not "
        "standard input");
  if (options.output.empty()) {
    // A capture given with a trailing slash has no file name at its end, and its stem would be
    // empty; going up to the parent turns "runs/bus.csv/" into "runs/bus.csv".
    std::filesystem::path name = host::pathOf(options.capture.capture);
    while (!name.empty() && !name.has_filename()) name = name.parent_path();
    // Only the last extension goes, and the capture's folder is dropped: "logs/bus.run1.csv" gives
    // "bus.run1-report", relative to the current folder and not beside the capture.
    options.output = host::nameOf(name.stem()) + "-report";
  }
  return std::nullopt;
}

}  // namespace
}  // namespace i2cdec::report

// Parsing happens outside cli::run, so the error naming below covers only what makeReport()
// throws.
int main(int argc, char** argv) {
  using namespace i2cdec;
  report::ReportOptions options;
  if (const auto status = report::parse(argc, argv, options)) return *status;
  return cli::run(
      "i2cdec-report", [&] { return report::makeReport(options); },
      [&](const std::exception& error) -> std::string {
        // A control file error is told apart first because its place is a line of the generated
        // I2C_ctl.txt, not of the capture the user named.
        if (const auto* bad = dynamic_cast<const bus::ControlError*>(&error))
          return bus::placed(*bad, "I2C_ctl.txt");
        return cli::naming<capture::CaptureError>(error,
                                                  options.capture.capture);
      });
}
