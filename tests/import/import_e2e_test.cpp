// The real i2cdec-import: the bundled examples in each format through the
// importer and then through i2cdec; the command line; the output written
// safely, never renamed over a device or a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "support/tool_run.h"

namespace i2cdec {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::RunOptions;
using testing::TempDir;
using testing::Tool;
using testing::writeFile;

const fs::path Examples = I2CDEC_EXAMPLES_DIR;

class ImportCommand : public ::testing::Test {
 protected:
  Tool importer = testing::importTool();
  Tool plain = testing::plainTool();
  Tool rom = testing::romTool();
  TempDir dir;

  testing::RunResult import(std::vector<std::string> args) {
    return runTool(importer, dir.path(), {.args = std::move(args)});
  }
  // Names in the directory, to see that no temporary file is left.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Every example in every format, compact and every sample, decodes in both
// builds to the example's expected control file and data file.
TEST_F(ImportCommand, ExamplesInEveryFormatDecodeToTheExpectedFiles) {
  for (const char* example : {"eeprom-random-read", "mixed-traffic"}) {
    for (const char* format : {"sr", "vcd", "csv"}) {
      for (bool every : {false, true}) {
        SCOPED_TRACE(std::string(example) + " " + format +
                     (every ? " every sample" : " compact"));
        std::vector<std::string> args = {
            (Examples / example / (std::string("capture.") + format)).string()};
        if (every) args.push_back("--every-sample");
        const auto imported = import(args);
        ASSERT_EQ(imported.status, 0) << imported.err;
        if (every && std::string(format) != "csv") {
          EXPECT_EQ(readFile(dir / "tmp_hurv.bin"),
                    readFile(Examples / example / "tmp_hurv.bin"));
        }
        for (const Tool* tool : {&plain, &rom}) {
          const auto run = runTool(*tool, dir.path());
          ASSERT_EQ(run.status, 0) << run.err;
          EXPECT_EQ(readFile(dir / "I2C_ctl.txt"),
                    testing::textMode(*tool, readFile(Examples / example /
                                                      "expected_ctl.txt")));
          EXPECT_EQ(readFile(dir / "I2C_data.bin"),
                    tool == &rom
                        ? readFile(Examples / example / "expected_data.bin")
                        : "");
        }
      }
    }
  }
}

TEST_F(ImportCommand, CommandLine) {
  const std::string sr = (Examples / "mixed-traffic" / "capture.sr").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;  // a part of standard output
    const char* err;  // a part of standard error
  } cases[] = {
      {"Help", {"--help"}, 0, "usage: i2cdec-import", ""},
      {"Version", {"--version"}, 0, "i2cdec-import 1.", ""},
      {"UnknownOption", {"--fast", sr}, 2, "", "unknown option '--fast'"},
      {"MissingValue", {sr, "--scl"}, 2, "", "--scl needs a value"},
      {"MinPulseCountsWhatItRemoved",
       {"--min-pulse", "50ns", sr},
       0,
       "",
       "--min-pulse removed 0 changes of SCL and 0 of SDA"},
      {"MinPulseFinerThanAPicosecond",
       {"--min-pulse", "1.5ps", sr},
       2,
       "",
       "--min-pulse '1.5ps' is finer than a picosecond"},
      {"MinPulseZero",
       {"--min-pulse", "0ns", sr},
       2,
       "",
       "--min-pulse '0ns' is zero: give a time above 0"},
      {"MinPulseWithoutAUnit",
       {"--min-pulse", "0", sr},
       2,
       "",
       "--min-pulse '0' needs a unit: s, ms, us, ns or ps"},
      {"MinPulseNegative",
       {"--min-pulse", "-1ns", sr},
       2,
       "",
       "--min-pulse '-1ns' is negative: give a time above 0"},
      {"MinPulseThatTakesTheClockAway",
       {"--min-pulse", "5us", sr},
       1,
       "",
       "those are clock pulses, not ringing: give at most 3 us"},
      {"MinPulseWithAnExponent",
       {"--min-pulse", "1e9ns", sr},
       2,
       "",
       "--min-pulse '1e9ns' has an exponent"},
      {"NoCapture",
       {},
       2,
       "",
       "i2cdec-import: no CAPTURE given (see --help)\n"},
      {"BadRate", {"--samplerate", "fast", sr}, 2, "", "is not a rate"},
      {"List",
       {"--list", sr},
       0,
       "  #0  SCL\n  #1  SDA\nsample rate: 1 MHz",
       ""},
      {"ListVcd",
       {"--list", (Examples / "mixed-traffic" / "capture.vcd").string()},
       0,
       "  #0  libsigrok.SCL  width 1",
       ""},
      {"ByIndex", {"--scl=#0", "--sda", "#1", sr}, 0, "", "words written"},
      {"RateOfASession",
       {"--samplerate", "2MHz", sr},
       0,
       "",
       "--samplerate is ignored"},
      {"WrongChannel",
       {"--scl", "CLK", sr},
       1,
       "",
       "SCL channel 'CLK' not found; the channels are:\n  #0  SCL\n  #1  SDA\n"
       "give the SCL line with --scl NAME or --scl '#N'"},
      {"Missing", {"nothing-here.sr"}, 1, "", "nothing-here.sr: can't open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = import(c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    // Text-mode streams: CR LF on Windows.
    EXPECT_NE(result.out.find(testing::textMode(importer, c.out)),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find(testing::textMode(importer, c.err)),
              std::string::npos)
        << result.err;
  }
}

// "-" reads standard input: VCD and CSV as from a file, a zip refused.
TEST_F(ImportCommand, StandardInputForTextFormats) {
  const fs::path example = Examples / "mixed-traffic";
  const struct {
    const char* name;
    fs::path capture;
    int status;
    const char* err;  // a part of standard error
  } cases[] = {
      {"Vcd", example / "capture.vcd", 0, "words written to piped.bin"},
      {"Csv", example / "capture.csv", 0, "words written to piped.bin"},
      {"SessionNeedsAFile", example / "capture.sr", 1,
       "-: a zip (sigrok or DSView session) is read from its end, which a "
       "pipe can't do: save it to a file first"},
      {"Empty", dir / "empty", 1, "-: empty input"},
  };
  writeFile(dir / "empty", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "piped.bin");
    const auto piped =
        runTool(importer, dir.path(),
                {.args = {"-", "-o", "piped.bin"}, .stdinFrom = c.capture});
    EXPECT_EQ(piped.status, c.status) << piped.err;
    EXPECT_NE(piped.err.find(c.err), std::string::npos) << piped.err;
    if (c.status != 0) {
      EXPECT_FALSE(fs::exists(dir / "piped.bin"));
      continue;
    }
    ASSERT_EQ(import({c.capture.string(), "-o", "file.bin"}).status, 0);
    EXPECT_EQ(readFile(dir / "piped.bin"), readFile(dir / "file.bin"));
  }
}

// A real capture sampled too slowly for its bus (a CAT24C256 flashed by a
// Glasgow board at 1 MHz, in sigrok-dumps): SCL rises in the sample SDA
// changes in 529 times.  The note says so; --sda-first reads them as data,
// and the random reads of device 0x51 appear.
TEST_F(ImportCommand, SlowCaptureWithSdaFirst) {
  const std::string capture =
      (fs::path(I2CDEC_IMPORT_FIXTURES) / "sigrok-dumps" /
       "cat24c256_glasgow-firmware-flash_snippet.sr")
          .string();
  const auto as = import({capture});
  ASSERT_EQ(as.status, 0) << as.err;
  EXPECT_NE(as.err.find("SCL rises in the same sample as SDA changes 529 "
                        "times"),
            std::string::npos)
      << as.err;
  ASSERT_EQ(runTool(plain, dir.path()).status, 0);
  EXPECT_EQ(readFile(dir / "I2C_ctl.txt").find("SlaveADR A2 WR"),
            std::string::npos);
  const auto first = import({"--sda-first", capture});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("--sda-first moved 529 changes"), std::string::npos)
      << first.err;
  ASSERT_EQ(runTool(plain, dir.path()).status, 0);
  EXPECT_EQ(readFile(dir / "I2C_ctl.txt")
                .rfind(testing::textMode(
                           plain,
                           "\nSTART\nSlaveADR A2 WR\nACK\n20\nACK\n00\nACK\n\n"
                           "START\nSlaveADR A3 RD\nACK\nFF\n"),
                       0),
            0u);
}

// Saleae Logic 2's binary export of one channel: its levels `bits` (one
// per sample at 1 MHz) as version 0 or as version 1 in two chunks.
std::string saleaeChannel(const std::vector<bool>& bits, int version,
                          std::uint32_t type = 0, double rate = 1e6) {
  std::string out = "<SALEAE>";
  const auto put = [&](const void* v, std::size_t n) {
    out.append(static_cast<const char*>(v), n);
  };
  const auto u32 = [&](std::uint32_t v) { put(&v, 4); };
  const auto u64 = [&](std::uint64_t v) { put(&v, 8); };
  const auto f64 = [&](double v) { put(&v, 8); };
  u32(static_cast<std::uint32_t>(version));
  u32(type);
  const auto changes = [&](std::size_t from, std::size_t to) {
    std::vector<double> times;
    for (std::size_t i = from + 1; i < to; ++i)
      if (bits[i] != bits[i - 1])
        times.push_back(static_cast<double>(i) * 1e-6);
    return times;
  };
  const auto chunk = [&](std::size_t from, std::size_t to, bool withRate) {
    u32(bits[from] ? 1 : 0);
    if (withRate) f64(rate);
    f64(static_cast<double>(from) * 1e-6);
    f64(static_cast<double>(to) * 1e-6);
    const auto times = changes(from, to);
    u64(times.size());
    for (double t : times) f64(t);
  };
  if (version == 0) {
    chunk(0, bits.size(), false);
  } else {
    u64(2);
    chunk(0, bits.size() / 2, true);
    chunk(bits.size() / 2, bits.size(), true);
  }
  return out;
}

// Logic 2's analog export (version 0) of levels `bits` at 1 MHz, as volts
// that rise through an RC of a third of a sample.
std::string saleaeAnalog(const std::vector<bool>& bits) {
  std::string out = "<SALEAE>";
  const auto put = [&](const void* v, std::size_t n) {
    out.append(static_cast<const char*>(v), n);
  };
  const std::uint32_t version = 0, type = 1;
  const double begin = 0;
  const std::uint64_t rate = 1'000'000, downsample = 1, count = bits.size();
  put(&version, 4);
  put(&type, 4);
  put(&begin, 8);
  put(&rate, 8);
  put(&downsample, 8);
  put(&count, 8);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    const bool rose = i > 0 && bits[i] && !bits[i - 1];
    const float v = bits[i] ? (rose ? 3.3f * 0.95f : 3.3f) : 0.05f;
    put(&v, 4);
  }
  return out;
}

// The export's directory, or one of its files, with --scl and --sda by
// channel number; an analog channel read as volts.
TEST_F(ImportCommand, SaleaeBinaryExport) {
  const fs::path example = Examples / "eeprom-random-read";
  const std::string words = readFile(example / "tmp_hurv.bin");
  std::vector<bool> scl, sda;
  for (std::size_t i = 0; i + 4 <= words.size(); i += 4) {
    scl.push_back(words[i + 2] & 1);
    sda.push_back(words[i + 2] & 2);
  }
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    const fs::path exportDir =
        dir.path() / ("export-v" + std::to_string(version));
    fs::create_directory(exportDir);
    writeFile(exportDir / "digital_0.bin", saleaeChannel(sda, version));
    writeFile(exportDir / "digital_3.bin", saleaeChannel(scl, version));
    writeFile(exportDir / "digital_1.bin", saleaeChannel(sda, version, 1));
    for (const fs::path& capture : {exportDir, exportDir / "digital_3.bin"}) {
      const auto result =
          import({capture.string(), "--scl", "3", "--sda", "0"});
      ASSERT_EQ(result.status, 0) << result.err;
      const auto decoded = runTool(rom, dir.path());
      ASSERT_EQ(decoded.status, 0) << decoded.err;
      EXPECT_EQ(readFile(dir / "I2C_ctl.txt"),
                testing::textMode(rom, readFile(example / "expected_ctl.txt")));
      EXPECT_EQ(readFile(dir / "I2C_data.bin"), "\x12\x34");
    }
    if (version == 1) {
      // The file's own rate: every sample as it was.
      ASSERT_EQ(import({exportDir.string(), "--scl", "3", "--sda", "0",
                        "--every-sample"})
                    .status,
                0);
      EXPECT_EQ(readFile(dir / "tmp_hurv.bin"), words);
    }
    // A digital file that says it is analog: its fault names it.
    const auto analog =
        import({exportDir.string(), "--scl", "1", "--sda", "0"});
    EXPECT_EQ(analog.status, 1);
    EXPECT_NE(analog.err.find("digital_1.bin: "), std::string::npos)
        << analog.err;
  }
  // SCL as volts beside a digital SDA, and both as volts.
  const fs::path exportDir = dir.path() / "export-analog";
  fs::create_directory(exportDir);
  writeFile(exportDir / "analog_4.bin", saleaeAnalog(scl));
  writeFile(exportDir / "analog_5.bin", saleaeAnalog(sda));
  writeFile(exportDir / "digital_0.bin", saleaeChannel(sda, 0));
  for (const char* sdaChannel : {"0", "5"}) {
    SCOPED_TRACE(sdaChannel);
    const auto result =
        import({exportDir.string(), "--scl", "4", "--sda", sdaChannel});
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(runTool(rom, dir.path()).status, 0);
    EXPECT_EQ(readFile(dir / "I2C_ctl.txt"),
              testing::textMode(rom, readFile(example / "expected_ctl.txt")));
  }
  // A dip of one sample in the idle SCL: the glitch filter takes it from
  // the volts' levels too.
  std::vector<bool> dipped = scl;
  dipped[3] = false;
  writeFile(exportDir / "analog_4.bin", saleaeAnalog(dipped));
  const auto filtered = import({exportDir.string(), "--scl", "4", "--sda", "5",
                                "--min-pulse", "1500ns"});
  ASSERT_EQ(filtered.status, 0) << filtered.err;
  EXPECT_NE(filtered.err.find("--min-pulse removed 2 changes of SCL"),
            std::string::npos)
      << filtered.err;
}

// Analog files: listed as such, passed over where not chosen; a fault in a
// channel's file names that file.
TEST_F(ImportCommand, SaleaeAnalogFilesAndDamagedChannels) {
  const std::vector<bool> bits = {true, false, true, true, false, true};
  const fs::path exportDir = dir.path() / "export";
  fs::create_directory(exportDir);
  // Channel 0 exported as analog under the digital name, channel 5 as
  // analog only, 2 and 3 digital.
  writeFile(exportDir / "digital_0.bin", saleaeChannel(bits, 1, 1));
  writeFile(exportDir / "analog_5.bin", saleaeChannel(bits, 1, 1));
  writeFile(exportDir / "digital_2.bin", saleaeChannel(bits, 1));
  writeFile(exportDir / "digital_3.bin", saleaeChannel(bits, 1));
  const auto good = import({exportDir.string(), "--scl", "2", "--sda", "3"});
  EXPECT_EQ(good.status, 0) << good.err;
  const auto list = import({"--list", exportDir.string()});
  EXPECT_NE(list.out.find("#3  5  (analog)"), std::string::npos) << list.out;
  // This analog file is of a version not read: said, under its name.
  const auto chosen = import({exportDir.string(), "--scl", "5", "--sda", "3"});
  EXPECT_EQ(chosen.status, 1);
  EXPECT_NE(chosen.err.find("analog_5.bin: analog export version 1 is not "
                            "read (version 0 is)"),
            std::string::npos)
      << chosen.err;
  // An analog file stands for its folder, as a digital one does.
  const auto asked = import(
      {(exportDir / "analog_5.bin").string(), "--scl", "2", "--sda", "3"});
  EXPECT_EQ(asked.status, 0) << asked.err;
  // Cut short inside its changes: the error names the file.
  const std::string whole = saleaeChannel(bits, 1);
  writeFile(exportDir / "digital_3.bin", whole.substr(0, whole.size() - 4));
  const auto cut = import({exportDir.string(), "--scl", "2", "--sda", "3"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("digital_3.bin: "), std::string::npos) << cut.err;
}

// A version 1 chunk that begins with a change of level: the change is at
// the chunk's start, not lost.
TEST_F(ImportCommand, SaleaeChunkThatBeginsOnAChange) {
  const std::vector<bool> bits = {true,  true,  true,  true,
                                  false, false, false, false};
  const fs::path exportDir = dir.path() / "export";
  fs::create_directory(exportDir);
  writeFile(exportDir / "digital_0.bin", saleaeChannel(bits, 1));
  writeFile(exportDir / "digital_1.bin", saleaeChannel(bits, 1));
  ASSERT_EQ(
      import({exportDir.string(), "--scl", "0", "--sda", "1", "--every-sample"})
          .status,
      0);
  std::string expected;
  for (bool high : bits) {
    const std::uint32_t word = high ? 0x00030000u : 0;
    expected.append(reinterpret_cast<const char*>(&word), 4);
  }
  EXPECT_EQ(readFile(dir / "tmp_hurv.bin"), expected);
}

// A rate in a version 1 header that no analyser samples at is refused, not
// trusted: as a sample count it would be undefined, or fill the disk.
TEST_F(ImportCommand, SaleaeRateThatIsNoRateIsRefused) {
  const std::vector<bool> bits = {true, false, true, true};
  for (const double rate : {std::nan(""), -1e6, 0.0, 1e300, 2e11}) {
    SCOPED_TRACE(rate);
    const fs::path exportDir = dir.path() / "export";
    fs::create_directories(exportDir);
    writeFile(exportDir / "digital_0.bin", saleaeChannel(bits, 1, 0, rate));
    writeFile(exportDir / "digital_1.bin", saleaeChannel(bits, 1, 0, rate));
    for (const char* extra : {"--list", "--every-sample"}) {
      const auto result = import({exportDir.string(), "--scl", "0", "--sda",
                                  "1", extra, "-o", "out.bin"});
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find("not one any analyser samples at"),
                std::string::npos)
          << result.err;
      EXPECT_FALSE(fs::exists(dir / "out.bin"));
    }
  }
}

// Every form of sigrok-cli's CSV and VCD writers (fixtures/sigrok-forms,
// made by make-sigrok-forms.sh) of the random read: with the options a user
// would give, each decodes to the example's lines or is refused with one
// line that says what to give.  Never status 0 with other lines.
TEST_F(ImportCommand, EverySigrokCliFormDecodesRightOrIsRefused) {
  const fs::path forms = fs::path(I2CDEC_IMPORT_FIXTURES) / "sigrok-forms";
  const std::string expected = testing::textMode(
      plain, readFile(Examples / "eeprom-random-read" / "expected_ctl.txt"));
  const struct {
    const char* file;
    std::vector<std::string> options;
    const char* refusal;  // nullptr: decodes to the example's lines
  } cases[] = {
      {"default.csv", {}, nullptr},
      {"channels.csv", {}, nullptr},
      {"time.csv", {}, nullptr},
      {"label-channel.csv", {}, nullptr},
      {"label-off.csv", {}, nullptr},
      {"header-false.csv", {}, "SCL channel 'SCL' not found"},
      {"header-false.csv", {"--scl", "#0", "--sda", "#1"}, nullptr},
      {"time-label-channel.csv", {}, "add --time-unit"},
      {"time-label-channel.csv", {"--time-unit", "us"}, nullptr},
      {"time-label-channel.csv",
       {"--time-unit", "ns"},
       "two changes fall in one sample of the rate the file names (1 MHz)"},
      // 12 MHz, times in whole ns a row apart: they drift, whatever the
      // unit, so the unit is not blamed.
      {"../sigrok-time-12mhz.csv",
       {"--scl", "D0", "--sda", "D1"},
       "drift off the samples (sigrok-cli's CSV time=true); export without "
       "the time column"},
      {"time-label-off.csv", {}, "the first column is time"},
      {"time-label-off.csv", {"--time-unit", "us"}, nullptr},
      {"time-header-false.csv", {"--scl", "#0", "--sda", "#1"}, nullptr},
      // No comment, no header: the first column rises, so it is time.
      {"bare.csv", {"--scl", "#1", "--sda", "#2"}, "'#2' does not exist"},
      {"bare.csv", {"--scl", "#0", "--sda", "#1"}, "the first column is time"},
      {"bare.csv",
       {"--scl", "#0", "--sda", "#1", "--time-unit", "us"},
       nullptr},
      {"dedup-time.csv", {}, nullptr},
      {"dedup-bare.csv",
       {"--scl", "#0", "--sda", "#1", "--time-unit", "us"},
       nullptr},
      {"comment-slashes.csv", {}, nullptr},
      {"trigger.csv", {}, nullptr},
      {"trigger.csv", {"--scl", "#1", "--sda", "#2"}, "'#2' does not exist"},
      // No labels: one column more than the channels is the trigger, last,
      // where it holds levels; beside a time column it is the trigger too.
      {"trigger-label-off.csv", {}, nullptr},
      {"trigger-time-label-off.csv", {}, "the first column is time"},
      {"trigger-time-label-off.csv", {"--time-unit", "us"}, nullptr},
      {"semicolons.csv", {}, nullptr},
      {"samples.csv", {}, nullptr},
      // A header of the channels' names, digits: a header, not a row.
      {"digit-names.csv", {"--scl", "0", "--sda", "1"}, nullptr},
      {"default.vcd", {}, nullptr},
      {"channels.vcd", {}, nullptr},
      // libsigrok's VCDs of some of a session's channels: right where the
      // kept ones come first in the session, and then read; the writer's
      // fault refused (32 probes: levels of others; SCL and SDA swapped; a
      // real session whose probe numbers have gaps, probe1=SDA, probe3=SCL
      // of 8).
      {"first-2-of-4.vcd", {}, nullptr},
      {"first-3-of-4.vcd", {}, nullptr},
      {"32-probes.vcd",
       {},
       "a libsigrok VCD of 2 of the session's 32 channels, and the lines "
       "named libsigrok.SCL and libsigrok.SDA do not carry I2C"},
      {"swapped-2-of-3.vcd", {}, "do not carry I2C (0 of 11 transfers"},
      {"probe-gaps.vcd",
       {},
       "a libsigrok VCD of 2 of the session's 8 channels, and the lines "
       "named libsigrok.SCL and libsigrok.SDA do not carry I2C"},
      {"no-rate-time.csv", {}, "export it with time=false"},
      {"no-rate.sr", {}, nullptr},
  };
  for (const auto& c : cases) {
    std::string trace = c.file;
    for (const auto& o : c.options) trace += " " + o;
    SCOPED_TRACE(trace);
    std::vector<std::string> args = c.options;
    args.push_back((forms / c.file).string());
    const auto result = import(args);
    if (c.refusal != nullptr) {
      EXPECT_EQ(result.status, 1);
      EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
      continue;
    }
    ASSERT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(runTool(plain, dir.path()).status, 0);
    EXPECT_EQ(readFile(dir / "I2C_ctl.txt"), expected);
  }
  // The session of probe-gaps.vcd reads right.
  const fs::path dumps = fs::path(I2CDEC_IMPORT_FIXTURES) / "sigrok-dumps";
  ASSERT_EQ(
      import({(dumps / "atsha204a_atecc508a_snippet.sr").string()}).status, 0);
  ASSERT_EQ(runTool(plain, dir.path()).status, 0);
  EXPECT_NE(readFile(dir / "I2C_ctl.txt")
                .find(testing::textMode(plain,
                                        "SlaveADR C1 RD\nACK\nFC\nACK\n"
                                        "11\nACK\n33\nACK\n43\nNACK\n")),
            std::string::npos);
  // Its outputs for people are refused by name.
  for (const char* output : {"bits", "ascii", "hex", "ols", "wavedrom"}) {
    const auto text =
        import({(fs::path(I2CDEC_IMPORT_FIXTURES) / "sigrok-text" /
                 ("random-read." + std::string(output)))
                    .string()});
    EXPECT_EQ(text.status, 1) << output;
    EXPECT_NE(text.err.find("sigrok-cli's -O " + std::string(output) +
                            " output, a view of the levels for people"),
              std::string::npos)
        << text.err;
  }
  // An analog column beside the logic ones, its values also written as
  // lines before the header: refused in one line, however the lines are
  // named, since sigrok-cli drops logic samples where it writes them.
  const fs::path analog = forms / "analog.csv";
  for (const std::vector<std::string>& named :
       {std::vector<std::string>{},
        std::vector<std::string>{"--scl", "D0", "--sda", "D1"}}) {
    std::vector<std::string> args = named;
    args.push_back(analog.string());
    const auto refused = import(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1)
        << refused.err;
    EXPECT_NE(refused.err.find("sigrok-cli's CSV with analog values ('A0: "
                               "...' lines), and it drops logic samples"),
              std::string::npos)
        << refused.err;
  }
  // A judged VCD says how it was judged.
  const auto judged = import({(forms / "first-2-of-4.vcd").string()});
  EXPECT_NE(judged.err.find("read as named: the lines named libsigrok.SCL and "
                            "libsigrok.SDA frame as I2C"),
            std::string::npos)
      << judged.err;
}

// The command the README gives, with the real sigrok-cli.
TEST_F(ImportCommand, TheReadmesSigrokCliPipeDecodesRight) {
  if (importer.windows || !testing::nativeRun() ||
      std::system("command -v sigrok-cli >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "needs sigrok-cli (apt-get install sigrok-cli) and a "
                    "native importer";
  for (const char* example : {"eeprom-random-read", "mixed-traffic"}) {
    SCOPED_TRACE(example);
    const std::string command =
        "sigrok-cli -i '" + (Examples / example / "capture.sr").string() +
        "' -C SCL,SDA -O csv | '" + importer.command.back() + "' -";
    const auto piped = runTool(Tool{{"sh", "-c", command}}, dir.path());
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_EQ(runTool(plain, dir.path()).status, 0);
    EXPECT_EQ(readFile(dir / "I2C_ctl.txt"),
              readFile(Examples / example / "expected_ctl.txt"));
  }
}

// A time stamp far away can't make every-sample output write without end:
// it stops with an error at 2^34 samples and leaves no output; compact
// output of the same file is two words a change.
TEST_F(ImportCommand, FarTimeStampsCanNotWriteWithoutEnd) {
  writeFile(dir / "far.vcd",
            "$timescale 1 s $end\n$var wire 1 ! SCL $end\n"
            "$var wire 1 \" SDA $end\n$enddefinitions $end\n#0 1! 1\"\n"
            "#1 0\"\n#1000000 1\"\n");
  const auto every = import(
      {"--samplerate", "100GHz", "--every-sample", "far.vcd", "-o", "out.bin"});
  EXPECT_EQ(every.status, 1);
  EXPECT_NE(every.err.find("the times span more than 17179869184 samples"),
            std::string::npos)
      << every.err;
  EXPECT_FALSE(fs::exists(dir / "out.bin"));
  const auto compact =
      import({"--samplerate", "100GHz", "far.vcd", "-o", "out.bin"});
  EXPECT_EQ(compact.status, 0) << compact.err;
  EXPECT_LE(fs::file_size(dir / "out.bin"), 6u * 4);
}

// Command lines that work and that no other test holds, and the ways a
// VCD comes through a pipe.
TEST_F(ImportCommand, CommandLinesAndPipes) {
  const std::string vcd = (Examples / "mixed-traffic" / "capture.vcd").string();
  const std::string sr = (Examples / "mixed-traffic" / "capture.sr").string();
  const auto unknown = import({"--fast=1", sr});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown option '--fast=1'"), std::string::npos)
      << unknown.err;
  EXPECT_FALSE(fs::exists(dir / "1"));
  ASSERT_EQ(import({"-oattached.bin", sr}).status, 0);
  EXPECT_TRUE(fs::exists(dir / "attached.bin"));
  // --time-unit through the command line: 1 ms between rows at 1 kHz is a
  // sample each.
  writeFile(dir / "ms.csv", "Time,SCL,SDA\n0,1,1\n1,1,0\n2,0,0\n");
  ASSERT_EQ(import({"--time-unit", "ms", "--samplerate", "1kHz",
                    "--every-sample", "ms.csv", "-o", "ms.bin"})
                .status,
            0);
  EXPECT_EQ(fs::file_size(dir / "ms.bin"), 3u * 4);
  const auto help = import({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: i2cdec-import"), std::string::npos);
  // "--" ends the options: a capture whose name starts with "-".
  fs::copy_file(vcd, dir / "-dash.vcd");
  EXPECT_EQ(import({"-o", "dash.bin", "--", "-dash.vcd"}).status, 0);
  EXPECT_EQ(readFile(dir / "dash.bin"), readFile(dir / "attached.bin"));
  if (importer.windows || !testing::nativeRun()) return;
  // A relative link target is relative to the link's folder.
  fs::create_directory(dir / "sub");
  fs::create_symlink("real.bin", dir / "sub" / "link.bin");
  ASSERT_EQ(import({"-o", "sub/link.bin", sr}).status, 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "sub" / "real.bin"));
  EXPECT_FALSE(fs::exists(dir / "real.bin"));
  // /dev/stdin and a process substitution (/dev/fd/N) from a shell.
  const std::string exe = importer.command.back();
  for (const std::string& command :
       {"cat '" + vcd + "' | '" + exe + "' /dev/stdin -o piped.bin",
        "bash -c \"'" + exe + "' <(cat '" + vcd + "') -o piped.bin\""}) {
    SCOPED_TRACE(command);
    fs::remove(dir / "piped.bin");
    const auto piped = runTool(Tool{{"sh", "-c", command}}, dir.path());
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(readFile(dir / "piped.bin"), readFile(dir / "dash.bin"));
  }
}

// Output names with letters beyond ASCII, in a folder named so too: the
// words land under that name (on Windows through the wide-character calls)
// and no temporary file is left.
TEST_F(ImportCommand, OutputNamesBeyondAscii) {
  fs::create_directory(dir / "J\xc3\xbcrgen");
  // A UTF-8 locale, as a user's is: the names reach Windows programs (under
  // Wine) as the letters they are.
  const auto result =
      runTool(importer, dir.path(),
              {.args = {(Examples / "mixed-traffic" / "capture.sr").string(),
                        "-o", "J\xc3\xbcrgen/\xc3\x84.bin"},
               .locale = "C.UTF-8"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_regular_file(dir / "J\xc3\xbcrgen" / "\xc3\x84.bin"));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator(dir / "J\xc3\xbcrgen"))
    ++files;
  EXPECT_EQ(files, 1u);
}

// A failed run leaves the old output as it was and no temporary file.
TEST_F(ImportCommand, FailureLeavesTheOldOutputAndNoTemporaryFile) {
  writeFile(dir / "tmp_hurv.bin", "old words");
  writeFile(dir / "bad.vcd",
            "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n"
            "$enddefinitions $end\n#0 1! 1\"\n#10 0\"\n#5 1\"\n");
  const auto result = import({"bad.vcd"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            testing::textMode(importer,
                              "i2cdec-import: bad.vcd: line 6: '#5' goes back "
                              "in time after '#10'\n"));
  EXPECT_EQ(readFile(dir / "tmp_hurv.bin"), "old words");
  EXPECT_EQ(listing(), (std::vector<std::string>{"bad.vcd", "tmp_hurv.bin"}));
}

// A capture the user may not read (run as nobody, since root reads all).
TEST_F(ImportCommand, UnreadableCaptureIsAnError) {
  if (importer.windows || getuid() != 0)
    GTEST_SKIP() << "needs root to run as another user";
  writeFile(dir / "capture.sr",
            readFile(Examples / "mixed-traffic" / "capture.sr"));
  fs::permissions(dir / "capture.sr", fs::perms::owner_write);
  fs::permissions(dir.path(), fs::perms::all);
  const auto result =
      runTool(importer, dir.path(),
              {.args = {"capture.sr", "-o", "out.bin"}, .asNobody = true});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "i2cdec-import: capture.sr: can't open: Permission denied\n");
  EXPECT_EQ(listing(), (std::vector<std::string>{"capture.sr"}));
}

TEST_F(ImportCommand, TheInputItselfIsRefused) {
  const std::string original =
      readFile(Examples / "mixed-traffic" / "capture.sr");
  writeFile(dir / "capture.sr", original);
  const auto result = import({"capture.sr", "-o", "capture.sr"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("is the input itself"), std::string::npos);
  EXPECT_EQ(readFile(dir / "capture.sr"), original);
}

TEST_F(ImportCommand, SymlinkKeepsPointingAtTheNewFile) {
  if (importer.windows) GTEST_SKIP() << "POSIX links";
  fs::create_directory(dir / "real");
  writeFile(dir / "real" / "words.bin", "old");
  fs::create_symlink("real/words.bin", dir / "tmp_hurv.bin");
  const auto result =
      import({(Examples / "eeprom-random-read" / "capture.sr").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_symlink(dir / "tmp_hurv.bin"));
  EXPECT_EQ(readFile(dir / "real" / "words.bin").size(), 884u);
}

// A FIFO made here, read by the test while the importer writes into it.
// The test holds both ends open itself, so that neither its reader nor the
// importer can block, whether or not the importer ever opens the FIFO.
TEST_F(ImportCommand, FifoIsWrittenAndNotReplaced) {
  if (importer.windows) GTEST_SKIP() << "POSIX FIFOs";
  const fs::path fifo = dir / "words.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int readEnd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(readEnd, 0);
  const int writeEnd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writeEnd, 0);
  ASSERT_EQ(fcntl(readEnd, F_SETFL, 0), 0);  // blocking reads from here on
  auto reader = std::async(std::launch::async, [readEnd] {
    std::string bytes;
    char block[4096];
    for (ssize_t n; (n = read(readEnd, block, sizeof block)) > 0;)
      bytes.append(block, static_cast<std::size_t>(n));
    return bytes;
  });
  const auto result =
      import({(Examples / "eeprom-random-read" / "capture.sr").string(), "-o",
              fifo.string(), "--every-sample"});
  close(writeEnd);  // the reader sees the end once the importer is gone too
  const std::string received = reader.get();
  close(readEnd);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(received,
            readFile(Examples / "eeprom-random-read" / "tmp_hurv.bin"));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// The summary counts the samples read and the words written.
TEST_F(ImportCommand, SummaryCountsSamplesAndWords) {
  const std::string sr =
      (Examples / "eeprom-random-read" / "capture.sr").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* summary;
  } cases[] = {
      {"EverySample",
       {sr, "--every-sample"},
       "i2cdec-import: 414 samples, 414 words written to tmp_hurv.bin\n"},
      {"Compact",
       {sr},
       "i2cdec-import: 414 samples, 221 words written to tmp_hurv.bin\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = import(c.args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, testing::textMode(importer, c.summary));
    EXPECT_EQ(fs::file_size(dir / "tmp_hurv.bin"),
              4 * std::stoul(result.err.substr(result.err.find(", ") + 2)));
  }
}

// A replaced output keeps the permissions the user gave it.
TEST_F(ImportCommand, ReplacedOutputKeepsItsMode) {
  if (importer.windows) GTEST_SKIP() << "POSIX permissions";
  writeFile(dir / "tmp_hurv.bin", "old words");
  const auto mode =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(dir / "tmp_hurv.bin", mode);
  const auto result =
      import({(Examples / "eeprom-random-read" / "capture.sr").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(fs::status(dir / "tmp_hurv.bin").permissions(), mode);
  EXPECT_NE(readFile(dir / "tmp_hurv.bin"), "old words");
}

// A rename that fails, and a signal in the middle of writing: the old
// output stays as it was and no temporary file is left.
TEST_F(ImportCommand, FailedRenameOrSignalLeavesNoTemporaryFile) {
  if (!testing::nativeRun() || importer.windows)
    GTEST_SKIP() << "the fault shim is preloaded natively only";
  const struct {
    const char* name;
    const char* fault;
    int status;  // -1: ended by the signal
    const char* err;
  } cases[] = {
      {"RenameFails", "I2CDEC_FAIL_RENAME=1", 1,
       "i2cdec-import: capture.vcd: can't put tmp_hurv.bin in place: "
       "Permission denied\n"},
      {"TerminatedWhileWriting", "I2CDEC_SIGNAL_ON_WRITE=15", -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "capture.vcd",
              readFile(Examples / "mixed-traffic" / "capture.vcd"));
    writeFile(dir / "tmp_hurv.bin", "old words");
    const auto result =
        runTool(importer, dir.path(),
                {.args = {"capture.vcd"},
                 .environment = {"LD_PRELOAD=" I2CDEC_FAULT_SHIM, c.fault,
                                 "ASAN_OPTIONS=verify_asan_link_order=0"}});
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status == 1) EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(readFile(dir / "tmp_hurv.bin"), "old words");
    EXPECT_EQ(listing(),
              (std::vector<std::string>{"capture.vcd", "tmp_hurv.bin"}));
  }
}

// A read error on standard input after its first MiB is an error, not a
// shorter capture.
TEST_F(ImportCommand, ReadErrorOnStandardInputIsAnError) {
  if (!testing::nativeRun() || importer.windows)
    GTEST_SKIP() << "the fault shim is preloaded natively only";
  std::string vcd =
      "$timescale 1 us $end\n$var wire 1 ! SCL $end\n"
      "$var wire 1 \" SDA $end\n$enddefinitions $end\n#0 1! 1\"\n";
  for (int t = 1; vcd.size() < (3u << 20); ++t)
    vcd += "#" + std::to_string(t) + (t % 2 ? " 0!\n" : " 1!\n");
  writeFile(dir / "long.vcd", vcd);
  const auto result =
      runTool(importer, dir.path(),
              {.args = {"-"},
               .stdinFrom = dir / "long.vcd",
               .environment = {"LD_PRELOAD=" I2CDEC_FAULT_SHIM,
                               "I2CDEC_FAIL_READ_AFTER=1500000",
                               "ASAN_OPTIONS=verify_asan_link_order=0"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("read error at byte"), std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(dir / "tmp_hurv.bin"));
}

// A null device node of the test's own (root only), never /dev/null.
TEST_F(ImportCommand, DeviceIsWrittenAndNotReplaced) {
  if (importer.windows) GTEST_SKIP() << "POSIX devices";
  const fs::path device = dir / "null";
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "mknod needs root";
  const auto result =
      import({(Examples / "mixed-traffic" / "capture.vcd").string(), "-o",
              device.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_character_file(device));
  EXPECT_EQ(listing(), (std::vector<std::string>{"null"}));
}

// A full disk under the output: status 1, and nothing renamed into place.
TEST_F(ImportCommand, FullDeviceIsAnError) {
  if (importer.windows) GTEST_SKIP() << "POSIX devices";
  const fs::path device = dir / "full";
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "mknod needs root";
  const auto result =
      import({(Examples / "mixed-traffic" / "capture.sr").string(), "-o",
              device.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("can't write"), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_character_file(device));
}

}  // namespace
}  // namespace i2cdec
