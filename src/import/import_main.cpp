// i2cdec-import: turns a capture saved by another analyser (a sigrok
// session, a VCD, a CSV export) into the word file that i2cdec reads.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "import/import_error.h"
#include "import/input.h"
#include "import/reader.h"
#include "import/saleae_binary.h"
#include "import/sys.h"
#include "safe_output/output_file.h"

namespace i2cdec::import {
namespace {

constexpr char Usage[] =
    "usage: i2cdec-import [--scl CHANNEL] [--sda CHANNEL] [--samplerate HZ]\n"
    "                     [--time-unit UNIT] [--every-sample] [-o OUTPUT]\n"
    "                     [--list] CAPTURE\n"
    "\n"
    "Turns a sigrok session (.sr), a VCD or a CSV export into the capture\n"
    "file of i2cdec (default OUTPUT: tmp_hurv.bin).  A VCD or CSV CAPTURE\n"
    "may be - (standard input), a FIFO or /dev/fd/N.\n"
    "\n"
    "  --scl, --sda CHANNEL  the lines, by name or as #N from --list\n"
    "                        (default: the channels named SCL and SDA)\n"
    "  --samplerate HZ       sample VCD or CSV times at this rate (1000000,\n"
    "                        1MHz, 400 kHz)\n"
    "  --time-unit UNIT      s, ms, us, ns or ps: the unit of a CSV time\n"
    "                        column whose header names none (\"Time\")\n"
    "  --every-sample        one word per sample; by default runs of equal\n"
    "                        samples are shortened, which decodes the same\n"
    "  -o, --output OUTPUT   where to write the words\n"
    "  --list                print the channels and the sample rate, and stop\n"
    "  --help, --version\n";

struct Options {
  std::optional<std::string> scl, sda;
  std::uint64_t sampleRate = 0;
  std::uint64_t timeUnitPicos = 0;
  bool everySample = false;
  bool list = false;
  std::string output = "tmp_hurv.bin";
  std::string capture;
};

int usageError(const std::string& what) {
  std::fprintf(stderr, "i2cdec-import: %s\n%s", what.c_str(), Usage);
  return 2;
}

// Parses the command line; a status to exit with when it is not a run.
std::optional<int> parse(int argc, char** argv, Options& options) {
  std::vector<std::string> captures;
  cli::CommandLine line(
      argc, argv,
      {"--scl", "--sda", "--samplerate", "--time-unit", "-o", "--output"});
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
              name, Usage, "i2cdec-import", I2CDEC_VERSION))
        return status;
      if (name == "--every-sample") {
        options.everySample = true;
      } else if (name == "--list") {
        options.list = true;
      } else {
        return usageError("unknown option '" + name + "'");
      }
      continue;
    }
    if (name == "--scl") {
      options.scl = value;
    } else if (name == "--sda") {
      options.sda = value;
    } else if (name == "--time-unit") {
      static constexpr struct {
        const char* name;
        std::uint64_t picos;
      } Units[] = {{"s", 1'000'000'000'000},
                   {"ms", 1'000'000'000},
                   {"us", 1'000'000},
                   {"ns", 1'000},
                   {"ps", 1}};
      options.timeUnitPicos = 0;
      for (const auto& unit : Units)
        if (value == unit.name) options.timeUnitPicos = unit.picos;
      if (options.timeUnitPicos == 0)
        return usageError("--time-unit '" + value +
                          "' is not s, ms, us, ns or ps");
    } else if (name == "--samplerate") {
      const auto rate = parseSampleRate(value);
      if (!rate)
        return usageError("--samplerate '" + value +
                          "' is not a rate in whole Hz");
      options.sampleRate = *rate;
    } else {
      if (value.empty()) return usageError(name + " needs a value");
      options.output = value;
    }
  }
  if (captures.size() != 1)
    return usageError(captures.empty() ? "no CAPTURE given"
                                       : "more than one CAPTURE given");
  options.capture = captures[0];
  return std::nullopt;
}

int importCapture(const Options& options) {
  // A Saleae binary export is a directory of files, one per channel; all
  // else is one input.
  std::unique_ptr<Input> opened;
  std::unique_ptr<Reader> reader;
  std::error_code notADirectory;
  if (std::filesystem::is_directory(options.capture, notADirectory) ||
      isSaleaeBinary(options.capture)) {
    reader = openSaleaeExport(options.capture);
    opened = std::make_unique<MemoryInput>(std::string_view());
  } else {
    opened = openInput(options.capture);
    reader = openReader(*opened);
  }
  Input& input = *opened;
  const CaptureInfo& info = reader->info();
  if (options.list) {
    std::printf("%s, %zu channel%s:\n%s", info.format.c_str(),
                info.channels.size(), info.channels.size() == 1 ? "" : "s",
                listChannels(info).c_str());
    if (info.sampleRate != 0)
      std::printf("sample rate: %s\n",
                  formatSampleRate(info.sampleRate).c_str());
    return 0;
  }
  const LineChoice scl = findChannel(info, options.scl.value_or("SCL"), "SCL");
  const LineChoice sda = findChannel(info, options.sda.value_or("SDA"), "SDA");

  safe_output::OutputFile output(options.output, options.capture);
  StdioWordSink file(output.stream(), output.name());
#if defined(I2CDEC_IMPORT_THREADS)
  ThreadedWordSink sink(file);
#else
  WordSink& sink = file;
#endif
  WordWriter writer(sink, options.everySample);
  std::string note;
  {
    Progress progress(input.size(), input.seekable() &&
                                        sys::stderrIsTerminal() &&
                                        input.size() >= ProgressThreshold);
    note = reader->readSamples(scl, sda,
                               {options.sampleRate, options.timeUnitPicos},
                               writer, progress);
    writer.finish();
  }
  output.commit();
  if (!note.empty()) std::fprintf(stderr, "i2cdec-import: %s\n", note.c_str());
  std::fprintf(
      stderr, "i2cdec-import: %llu samples, %llu words written to %s\n",
      static_cast<unsigned long long>(writer.samples()),
      static_cast<unsigned long long>(writer.words()), output.name().c_str());
  return 0;
}

}  // namespace
}  // namespace i2cdec::import

int main(int argc, char** argv) {
  using namespace i2cdec::import;
  Options options;
  if (const auto status = parse(argc, argv, options)) return *status;
  try {
    return importCapture(options);
  } catch (const ImportError& error) {
    std::fprintf(stderr, "i2cdec-import: %s: %s\n", options.capture.c_str(),
                 error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "i2cdec-import: %s: %s\n", options.capture.c_str(),
                 error.what());
  }
  return 1;
}
