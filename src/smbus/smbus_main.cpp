// i2cdec-smbus: names the SMBus transactions of a capture or a control file,
// checks their PEC, and reads PMBus and Smart Battery values.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bus/control_file.h"
#include "capture/capture.h"
#include "capture/capture_error.h"
#include "capture/formats/saleae_binary.h"
#include "capture/threaded_runs.h"
#include "cli/command_line.h"
#include "cli/run.h"
#include "host/host.h"
#include "output/sink.h"
#include "safe_output/output_file.h"
#include "smbus/capture_events.h"
#include "smbus/session.h"
#include "smbus/sources.h"
#include "smbus/writers.h"

namespace i2cdec::smbus {
namespace {

constexpr char Program[] = "i2cdec-smbus";

constexpr char Usage[] =
    "usage: i2cdec-smbus [--protocol smbus|pmbus|sbs] [--pec auto|on|off]\n"
    "                    [--device ADDR]... [--vout-mode BYTE] [--json]\n"
    "                    [--csv FILE] [--scl CHANNEL] [--sda CHANNEL]\n"
    "                    [--samplerate HZ] [--time-unit UNIT]\n"
    "                    [--min-pulse TIME] INPUT\n"
    "\n"
    "Names each SMBus transaction of INPUT (a capture in any form\n"
    "i2cdec-import reads, or an i2cdec control file; '-' for standard\n"
    "input), checks its PEC and its acknowledges, and reads PMBus or Smart\n"
    "Battery values: one line per transaction, then a summary per device.\n"
    "\n"
    "  --protocol P     smbus (default): the SMBus protocols alone; pmbus:\n"
    "                   PMBus commands, pages, LINEAR11/LINEAR16/DIRECT\n"
    "                   values and status bits; sbs: Smart Battery Data\n"
    "                   at 0x0B (or the --device addresses)\n"
    "  --pec MODE       auto (default): a last byte that matches the CRC of\n"
    "                   the rest is a PEC, or the command's length says so;\n"
    "                   on: every transaction but Quick Command has one;\n"
    "                   off: none has\n"
    "  --device ADDR    only this 7-bit address (0x40); may be repeated\n"
    "  --vout-mode BYTE the VOUT_MODE of every device until one is read\n"
    "  --json           the transactions and the summary as one JSON object\n"
    "  --csv FILE       one CSV row per transaction into FILE\n"
    "  --scl, --sda, --samplerate, --time-unit, --min-pulse: as for\n"
    "                   i2cdec-timing, where INPUT is a capture\n"
    "  --help, --version\n"
    "\n"
    "Status: 0 whatever the bus did, 1 for bad input, 2 for a usage error.\n";

struct Options {
  capture::CaptureOptions capture;
  Settings settings;
  bool json = false;
  std::optional<std::string> csv;
};

// The limit is tested before the narrowing to int, so a huge number can't wrap into range. With a
// limit of 0x7f, 0x7F passes and 0x80 gives nothing.
std::optional<int> byteValue(const std::string& text, int limit) {
  const auto value = cli::parseNumber(text);
  if (!value || *value > static_cast<std::uint64_t>(limit)) return std::nullopt;
  return static_cast<int>(*value);
}

// Returns an empty string when the option is taken, otherwise the message for the user. Repeated
// --device options add up, while a later --protocol, --pec, --vout-mode or --csv replaces the
// earlier one. Names not known here go on to the capture options.
std::string takeOption(const std::string& name, const std::string& value,
                       Options& options) {
  Settings& s = options.settings;
  if (name == "--protocol") {
    const auto layer = layerNamed(value);
    if (!layer) return "--protocol '" + value + "' is not smbus, pmbus or sbs";
    s.layer = *layer;
    return "";
  }
  if (name == "--pec") {
    if (value == "auto") {
      s.pec = PecMode::Auto;
    } else if (value == "on") {
      s.pec = PecMode::On;
    } else if (value == "off") {
      s.pec = PecMode::Off;
    } else {
      return "--pec '" + value + "' is not auto, on or off";
    }
    return "";
  }
  if (name == "--device") {
    const auto address = byteValue(value, 0x7f);
    if (!address)
      return "--device '" + value + "' is not a 7-bit address (0x00-0x7F)";
    s.devices.push_back(*address);
    return "";
  }
  if (name == "--vout-mode") {
    const auto mode = byteValue(value, 0xff);
    if (!mode) return "--vout-mode '" + value + "' is not a byte (0x00-0xFF)";
    s.voutMode = static_cast<std::uint8_t>(*mode);
    return "";
  }
  if (name == "--csv") {
    if (value.empty()) return "--csv needs a file";
    options.csv = value;
    return "";
  }
  return capture::takeCaptureOption(name, value, options.capture);
}

// Gives the exit status when the program should stop here, or nothing when the run can start.
// Options are stored as they are met, so after a status they may be half filled.
std::optional<int> parse(int argc, char** argv, Options& options) {
  std::vector<std::string> inputs;
  const cli::Handlers handlers{
      [&](const std::string& flag) -> std::string {
        if (flag != "--json") return "unknown option '" + flag + "'";
        options.json = true;
        return "";
      },
      [&](const std::string& name, const std::string& value) {
        return takeOption(name, value, options);
      }};
  if (const auto status = cli::readCommandLine(
          argc, argv, {Program, Usage, I2CDEC_VERSION},
          {"--scl", "--sda", "--samplerate", "--time-unit", "--min-pulse",
           "--threshold-low", "--threshold-high", "--analog-delay",
           "--protocol", "--pec", "--device", "--vout-mode", "--csv"},
          handlers, inputs))
    return status;
  // The shared operand check speaks of a CAPTURE, while this program's usage says INPUT. The two
  // messages are matched by their exact text, so if they are reworded there, they pass through
  // unchanged.
  if (const std::string wrong =
          capture::takeCaptureOperand(inputs, Program, options.capture);
      !wrong.empty())
    return cli::usageError(Program, wrong == "no CAPTURE given"
                                        ? "no INPUT given"
                                    : wrong == "more than one CAPTURE given"
                                        ? "more than one INPUT given"
                                        : wrong);
  if (options.csv && *options.csv == "-")
    return cli::usageError(Program,
                           "--csv needs a file: the transactions go to "
                           "standard output as text or --json");
  return std::nullopt;
}

// Standard output, held back in memory while a control file's lines are
// being checked: a bad line must leave nothing written.  What is held is
// bounded: past HeldBytes the writing waits for the check to end.  It is
// held in blocks that are never moved, so that holding costs one copy.
class HeldOutput final : public Sink {
 public:
  // 16 MiB. The bound applies while a check is set; a plain hold() has no limit.
  static constexpr std::size_t HeldBytes = 16 << 20;
  static constexpr std::size_t BlockBytes = 1 << 20;

  bool write(std::string_view bytes) override {
    // Held output goes out at the first write after the check has ended, or when this write would
    // pass the bound: with 100 bytes of room left, a write of 200 waits.
    if (held_ && check_ != nullptr &&
        (check_->finished() || size_ + bytes.size() > HeldBytes)) {
      check_->wait();  // throws the check's error, and nothing goes out
      // Sends the held blocks first and clears held_, so these bytes then go straight to stdout
      // behind them, in order.
      if (!release()) return false;
    }
    if (held_) {
      // A new block starts when the bytes don't fit the room reserved in the last one, so append
      // never reallocates. A write larger than BlockBytes gets a block of its own size.
      if (blocks_.empty() ||
          blocks_.back().size() + bytes.size() > blocks_.back().capacity())
        blocks_.emplace_back().reserve(std::max(BlockBytes, bytes.size()));
      blocks_.back().append(bytes);
      size_ += bytes.size();
      return true;
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  }
  // Holds everything until release(), or, with `check`, until it finishes.
  void hold(ControlCheck* check = nullptr) {
    held_ = true;
    check_ = check;
  }
  bool release() {
    // Cleared before the loop below, as write() would otherwise hold the blocks again. A second
    // call finds no blocks and returns true, so run() may call this even if write() has already
    // released.
    held_ = false;
    check_ = nullptr;
    // Taken out of the member first, since the loop calls write(), which works on blocks_.
    const std::vector<std::string> blocks = std::move(blocks_);
    blocks_.clear();
    size_ = 0;
    for (const std::string& block : blocks)
      if (!write(block)) return false;
    return true;
  }

 private:
  bool held_ = false;
  ControlCheck* check_ = nullptr;
  std::vector<std::string> blocks_;
  std::size_t size_ = 0;
};

// Returns 0, or 1 when standard output fails; other failures are thrown to main(). The declaration
// order matters: the writers are built on the output and timeline, and the session on the writers,
// so each is destroyed before what it uses.
int run(const Options& options) {
  const std::string& path = options.capture.capture;
  std::optional<safe_output::OutputFile> csvFile;
  std::optional<FileSink> csvSink;
  if (options.csv) {
    csvFile.emplace(*options.csv, path);
    csvSink.emplace(csvFile->stream());
  }
  HeldOutput out;
  Timeline timeline;
  std::optional<TextWriter> text;
  std::optional<JsonWriter> json;
  std::optional<CsvWriter> csv;
  std::vector<TransactionWriter*> writers;
  std::vector<BufferedWriter*> buffered;
  // Text or JSON goes in first, and the final check relies on it being the front entry.
  if (options.json)
    buffered.push_back(&json.emplace(out, timeline));
  else
    buffered.push_back(&text.emplace(out, timeline));
  if (csvSink) buffered.push_back(&csv.emplace(*csvSink, timeline));
  for (BufferedWriter* writer : buffered) writers.push_back(writer);
  Session session(options.settings, writers);

  std::error_code error;
  // A folder or a Saleae binary is left to Capture, which opens it by path. With the error code
  // is_directory doesn't throw: a path that can't be examined counts as no folder and goes on to
  // the next test.
  const bool folder =
      std::filesystem::is_directory(host::pathOf(path), error) ||
      capture::isSaleaeBinary(path);
  std::unique_ptr<capture::Input> input;
  if (!folder) input = capture::openInput(path);
  std::string head(256, '\0');
  // Cut to the bytes really read, so a short file isn't judged by the zero padding.
  if (input)
    head.resize(input->read(
        0, {reinterpret_cast<std::uint8_t*>(head.data()), head.size()}));
  bool released = true;
  if (input && looksLikeControlFile(head)) {
    // The file is checked in a pass of its own while the one that writes
    // goes on, its output held until the check ends (memory stays flat).  A
    // pipe is first copied to a temporary file, so that it can be read
    // twice.
    std::optional<SpooledControlFile> spooled;
    // Must come before the reset below, since the copy is made from this input.
    if (!input->seekable()) spooled.emplace(*input);
    input.reset();
    const std::string& control = spooled ? spooled->path() : path;
    ControlCheck check(control);
    // Set before the first line is fed, so that no output can slip out ahead of the check.
    out.hold(&check);
    feedControlFile(control, session);
    // Throws the check's error while the output is still held, so the release must stay after it.
    // The release also drops the pointer to `check` before that object goes out of scope.
    check.wait();
    released = out.release();
  } else {
    // The input already opened is handed on instead of being opened again by path, as the bytes
    // taken from a pipe for the head can't be read from it twice.
    capture::Capture capture =
        input ? capture::Capture(std::move(input)) : capture::Capture(path);
    CaptureEvents events(session, timeline);
    capture::ThreadedRuns threaded(events);
    capture.read(options.capture, threaded, true);
    for (const std::string& note : capture.notes())
      std::fprintf(stderr, "%s: note: %s\n", Program, note.c_str());
    // An empty capture is an error, not an empty listing. Thrown here, it also comes before the
    // CSV file is committed.
    if (events.samples() == 0)
      throw capture::CaptureError("no samples, so no transactions");
  }
  if (csvFile) {
    // `csv` is set whenever `csvFile` is, as both follow from --csv. The commit comes after all
    // the reading and this test, so neither a thrown error nor a failed write reaches it.
    if (!csv->ok())
      throw safe_output::OutputError("can't write " + csvFile->name());
    csvFile->commit();
  }
  const BufferedWriter& shown = *buffered.front();
  // Three places a failure can hide: the writer's own writes, the release of held output, and the
  // C library's buffer, where a full disk may not show until the flush.
  if (!shown.ok() || !released || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "%s: can't write the transactions\n", Program);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace i2cdec::smbus

int main(int argc, char** argv) {
  using namespace i2cdec;
  smbus::Options options;
  if (const auto status = smbus::parse(argc, argv, options)) return *status;
  const std::string& input = options.capture.capture;
  return cli::run(
      smbus::Program, [&] { return smbus::run(options); },
      [&](const std::exception& error) -> std::string {
        // A control file's error gets its place in the input. An output's message stands alone, as
        // it isn't about the input. The others are prefixed with the path, as in "trace.bin: no
        // samples, so no transactions".
        if (const auto* bad = dynamic_cast<const bus::ControlError*>(&error))
          return bus::placed(*bad, input);
        // An output's error names the output.
        if (dynamic_cast<const safe_output::OutputError*>(&error) != nullptr)
          return error.what();
        return input + ": " + error.what();
      });
}
