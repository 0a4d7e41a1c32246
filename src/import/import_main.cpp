// i2cdec-import: turns a capture saved by another analyser (a sigrok
// session, a VCD, a CSV export) into the word file that i2cdec reads.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_error.h"
#include "capture/word_writer.h"
#include "cli/command_line.h"
#include "cli/run.h"
#include "safe_output/output_file.h"

namespace i2cdec::import {
using namespace capture;
namespace {

// The help text that parse() hands to the command-line reader. Option names and defaults are
// repeated here by hand, so a change to the parser or to Options needs one here too.
constexpr char Usage[] =
    "usage: i2cdec-import [--scl CHANNEL] [--sda CHANNEL] [--samplerate HZ]\n"
    "                     [--time-unit UNIT] [--min-pulse TIME] "
    "[--every-sample]\n"
    "                     [--sda-first] [--threshold-low V]\n"
    "                     [--threshold-high V] [--analog-delay TIME]\n"
    "                     [-o OUTPUT] [--list] CAPTURE\n"
    "\n"
    "Turns a sigrok session (.sr), a DSView session (.dsl), a Saleae Logic 2\n"
    "binary export (its folder), a VCD or a CSV export (levels, or a scope's\n"
    "volts) into the capture file of i2cdec (default OUTPUT: tmp_hurv.bin).\n"
    "A VCD or a logic CSV may be - (standard input), a FIFO or /dev/fd/N.\n"
    "\n"
    "  --scl, --sda CHANNEL  the lines, by name or as '#N' from --list\n"
    "                        (default: the channels named SCL and SDA)\n"
    "  --samplerate HZ       sample VCD or CSV times at this rate (1000000,\n"
    "                        1MHz, 400 kHz)\n"
    "  --time-unit UNIT      s, ms, us, ns or ps: the unit of a CSV time\n"
    "                        column whose header names none (\"Time\")\n"
    "  --min-pulse TIME      drop pulses of SCL or SDA shorter than TIME\n"
    "                        (50ns, 0.5us): ringing, spikes\n"
    "  --threshold-low V     for an analog line (a scope's or an analyser's\n"
    "  --threshold-high V    volts): it goes low under V, high at V (default\n"
    "                        0.3 and 0.7 of the VDD it shows; 0.99, 2.31V)\n"
    "  --analog-delay TIME   an analog input that lags the logic ones (one\n"
    "                        instrument's): take its volts TIME earlier;\n"
    "                        auto: its lag behind its logic twin, measured\n"
    "  --every-sample        one word per sample; by default runs of equal\n"
    "                        samples are shortened, which decodes the same\n"
    "  --sda-first           where SCL rises in the sample SDA changes in,\n"
    "                        put SDA's change one sample earlier (read as\n"
    "                        data, not as a START or STOP)\n"
    "  -o, --output OUTPUT   where to write the words\n"
    "  --list                print the channels and the sample rate, and stop\n"
    "  --help, --version\n";

// What parse() fills and importCapture() reads. The initial values are what applies when an option
// is not given.
struct Options {
  CaptureOptions capture;
  bool everySample = false;
  bool list = false;
  // Also named as the default in Usage.
  std::string output = "tmp_hurv.bin";
};

int usageError(const std::string& what) {
  return cli::usageError("i2cdec-import", what);
}

// Parses the command line; a status to exit with when it is not a run.
std::optional<int> parse(int argc, char** argv, Options& options) {
  // Operands are collected while the options are read and checked only afterwards, so options may
  // set `capture` before its operand is looked at.
  std::vector<std::string> captures;
  // The first handler takes flags, the second options with a value. Each answers with an error
  // text, or an empty string when it accepted the option.
  const cli::Handlers handlers{
      [&](const std::string& flag) -> std::string {
        if (flag == "--every-sample") {
          options.everySample = true;
        } else if (flag == "--sda-first") {
          options.capture.sdaFirst = true;
        } else if (flag == "--list") {
          options.list = true;
        } else {
          return "unknown option '" + flag + "'";
        }
        return "";
      },
      [&](const std::string& name, const std::string& value) -> std::string {
        // Everything but the output name concerns the capture, and takeCaptureOption() stores it
        // or returns the complaint.
        if (name != "-o" && name != "--output")
          return takeCaptureOption(name, value, options.capture);
        if (value.empty()) return name + " needs a value";
        options.output = value;
        return "";
      }};
  // The braced list names the options that are followed by a value. One added to
  // takeCaptureOption() has to be listed here as well. A status that comes back here ends the
  // program before any capture is opened.
  if (const auto status = cli::readCommandLine(
          argc, argv, {"i2cdec-import", Usage, I2CDEC_VERSION},
          {"--scl", "--sda", "--samplerate", "--time-unit", "--min-pulse",
           "--threshold-low", "--threshold-high", "--analog-delay", "-o",
           "--output"},
          handlers, captures))
    return status;
  if (const std::string wrong =
          takeCaptureOperand(captures, "i2cdec-import", options.capture);
      !wrong.empty())
    return usageError(wrong);
  // No status means that the options are complete and the import can go ahead.
  return std::nullopt;
}

// Opens the capture, then the output, and pushes the samples through the writer to the sink and
// the file. The messages come last, from what the writer counted on the way. Failures leave as
// exceptions, which main() has cli::run() report.
int importCapture(const Options& options) {
  Capture capture(options.capture.capture);
  const CaptureInfo& info = capture.info();
  // Listing returns before the output is opened, so --list leaves an existing output file alone.
  if (options.list) {
    std::printf("%s, %zu channel%s:\n%s", info.format.c_str(),
                info.channels.size(), info.channels.size() == 1 ? "" : "s",
                listChannels(info).c_str());
    // A rate of 0 stands for a capture that names none, and is explained rather than printed as a
    // number.
    if (info.sampleRate != 0)
      std::printf("sample rate: %s\n",
                  formatSampleRate(info.sampleRate).c_str());
    else
      std::printf(
          "sample rate: none named (give --samplerate to sample "
          "at one)\n");
    return 0;
  }
  safe_output::OutputFile output(options.output, options.capture.capture);
  StdioWordSink file(output.stream(), output.name());
#if defined(I2CDEC_IMPORT_THREADS)
  // The threaded sink wraps `file`, so it is declared after it and destroyed before it. Both
  // branches call their result `sink`, which lets the writer below be built the same way in either
  // build.
  ThreadedWordSink sink(file);
#else
  WordSink& sink = file;
#endif
  WordWriter writer(sink, options.everySample);
  // The whole capture passes through here. The returned note is kept for later, so that it is not
  // printed for an output that then fails to commit.
  const std::string note = capture.read(options.capture, writer);
  // An exception from read() skips this line, and the output is not committed. The notes and the
  // summary below are thus printed only after a commit that succeeded.
  output.commit();
  // What the reader noticed, once the capture was taken.
  for (const std::string& readerNote : capture.notes())
    std::fprintf(stderr, "i2cdec-import: note: %s\n", readerNote.c_str());
  if (!note.empty()) std::fprintf(stderr, "i2cdec-import: %s\n", note.c_str());
  // One run from the first sample to the last: nothing the decoder could
  // see.  Said, since a channel mix-up or an export that lost the levels
  // looks just like it.
  const Word changed = writer.changedBits();
  // `changed` holds a bit for each line that ever changed, which gives three cases: none, one or
  // both. With only SclBit set, the second message says that SDA never changes while SCL does, and
  // suggests --sda. With both set there is nothing to say.
  if (changed == 0)
    std::fprintf(stderr,
                 "i2cdec-import: note: SCL and SDA never change in this "
                 "capture, so there is nothing to decode (check --scl and "
                 "--sda, and the export)\n");
  else if (changed != (SclBit | SdaBit))
    // A quiet line can be true, but a wrong channel looks just like it.
    std::fprintf(stderr,
                 "i2cdec-import: note: %s never changes in this capture while "
                 "%s does (if that is not the bus, --list shows the channels "
                 "and --%s names another)\n",
                 changed == SclBit ? "SDA" : "SCL",
                 changed == SclBit ? "SCL" : "SDA",
                 changed == SclBit ? "sda" : "scl");
  // One summary instead of a message per case: the writer keeps the number of such samples and the
  // place of the first. The casts match %llu, since a 64-bit count may be unsigned long on some
  // platforms.
  if (writer.coincidentRises() > 0)
    std::fprintf(stderr,
                 "i2cdec-import: note: SCL rises in the same sample as SDA "
                 "changes %llu times, first at word %llu of %s (the decoder "
                 "reads each as a START or STOP; sample faster, or give "
                 "--sda-first to read them as data)\n",
                 static_cast<unsigned long long>(writer.coincidentRises()),
                 static_cast<unsigned long long>(writer.firstCoincidentRise()),
                 output.name().c_str());
  // Samples and words are counted apart because equal samples may share a word unless
  // --every-sample is given. This goes to standard error like the notes; standard output is used
  // above only for the --list text.
  std::fprintf(
      stderr, "i2cdec-import: %llu samples, %llu words written to %s\n",
      static_cast<unsigned long long>(writer.samples()),
      static_cast<unsigned long long>(writer.words()), output.name().c_str());
  return 0;
}

}  // namespace
}  // namespace i2cdec::import

// `options` lives outside both lambdas, since the import reads it and the error text needs its
// capture name. The value of cli::run() becomes the exit status.
int main(int argc, char** argv) {
  using namespace i2cdec;
  import::Options options;
  // A status here means that there is nothing to import, as after a usage error.
  if (const auto status = import::parse(argc, argv, options)) return *status;
  // Whatever goes wrong, the capture is named.
  return cli::run(
      "i2cdec-import", [&] { return import::importCapture(options); },
      [&](const std::exception& error) {
        // Puts the name before the message, as in "trace.vcd: " and then the error's own text.
        return options.capture.capture + ": " + error.what();
      });
}
