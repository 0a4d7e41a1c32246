// The real binary in a fresh directory with no terminal: outputs on disk,
// console bytes and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "capture_synth.h"
#include "support/tool_run.h"

namespace i2cdec {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::RunOptions;
using testing::TempDir;
using testing::Tool;
using testing::writeFile;

// The messages in Shift_JIS, written out here byte by byte.
const std::string CaptureUnreadable =  // 分析ファイルがRDできません
    "\x95\xaa\x90\xcd\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa"
    "RD\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";
const std::string ControlUncreatable =  // 制御ファイルが作成できません
    "\x90\xa7\x8c\xe4\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa"
    "\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";
const std::string ControlUnwritable =  // 制御ファイルがライトできません
    "\x90\xa7\x8c\xe4\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa"
    "\x83\x89\x83\x43\x83\x67\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";
const std::string DataUncreatable =  // バイナリファイルが作成できません
    "\x83\x6f\x83\x43\x83\x69\x83\x8a\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa"
    "\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";
const std::string MemoryUnavailable =  // メモリが確保できません
    "\x83\x81\x83\x82\x83\x8a\x82\xaa\x8a\x6d\x95\xdb\x82\xc5\x82\xab\x82\xdc"
    "\x82\xb9\x82\xf1";
const std::string DataUnwritable =  // バイナリファイルがライトできません
    "\x83\x6f\x83\x43\x83\x69\x83\x8a\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa"
    "\x83\x89\x83\x43\x83\x67\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1";

const std::string RandomReadLines =
    "\nSTART\nSlaveADR A0 WR\nACK\n10\nACK\n"
    "\nSTART\nSlaveADR A1 RD\nACK\n12\nACK\n34\nNACK\n"
    "\nSTOP\n";

const std::string Banner =
    "===============================================\n"
    "  I2C-ROM\x8d\x87\x90\xac                                  \n"
    "  \x8a\xee\x96\x7b\x95\xfb\x8e\xae\x82\xc9\x91\xce\x89\x9e"
    "                               \n"
    "  \x83\x66\x83\x6f\x83\x43\x83\x58\x82\xc9\x82\xe6\x82\xc1\x82\xc4\x82\xcd"
    "\x81\x41\x91\xce\x89\x9e\x82\xcc\x82\xbd\x82\xdf\x82\xc9\x89\xfc\x91\xa2"
    "\x82\xaa\x95\x4b\x97\x76   \n"
    "===============================================\n"
    "  Enter key ";

constexpr char Capture[] = "tmp_hurv.bin";
constexpr char Control[] = "I2C_ctl.txt";
constexpr char Data[] = "I2C_data.bin";

// For outputs of hundreds of kilobytes, where a full diff would not fit in
// memory: the sizes and the first byte that differs.
void expectSameBytes(const std::string& actual, const std::string& expected) {
  EXPECT_EQ(actual.size(), expected.size());
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(),
                                    expected.begin(), expected.end());
  EXPECT_TRUE(a == actual.end() && e == expected.end())
      << "first difference at byte " << (a - actual.begin());
}

std::string randomReadCapture() {
  return synth::eepromRandomRead().fileBytes();
}

class EndToEnd : public ::testing::Test {
 protected:
  Tool plain = testing::plainTool();
  Tool rom = testing::romTool();
  TempDir dir;

  std::string text(const std::string& s) const {
    return testing::textMode(plain, s);
  }
  std::string banner() const { return testing::textMode(rom, Banner); }
};

TEST_F(EndToEnd, WorkedExampleWritesTheSixteenLines) {
  writeFile(dir / Capture, randomReadCapture());
  const auto result = runTool(plain, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, text(RandomReadLines));
  EXPECT_EQ(readFile(dir / Control), text(RandomReadLines));
  EXPECT_TRUE(fs::exists(dir / Data));
  EXPECT_EQ(fs::file_size(dir / Data), 0u);
}

// A lone --help or --version answers and touches nothing; any other
// arguments are ignored and the run decodes as always.
TEST_F(EndToEnd, HelpAndVersionTouchNothingOtherArgumentsAreIgnored) {
  writeFile(dir / Capture, randomReadCapture());
  writeFile(dir / Control, "old lines");
  for (const Tool* tool : {&plain, &rom}) {
    for (const char* flag : {"--help", "--version"}) {
      SCOPED_TRACE(flag);
      const auto result = runTool(*tool, dir.path(), {.args = {flag}});
      EXPECT_EQ(result.status, 0);
      EXPECT_NE(result.out.find("i2cdec"), std::string::npos) << result.out;
      EXPECT_EQ(result.out.find("I2C-ROM"), std::string::npos) << result.out;
      EXPECT_EQ(readFile(dir / Control), "old lines");
      EXPECT_FALSE(fs::exists(dir / Data));
    }
  }
  const auto ignored =
      runTool(plain, dir.path(), {.args = {"--help", "--version"}});
  EXPECT_EQ(ignored.status, 0);
  EXPECT_EQ(readFile(dir / Control), text(RandomReadLines));
}

TEST_F(EndToEnd, RomImageBuildShowsTheBannerAndCollectsTheRead) {
  writeFile(dir / Capture, randomReadCapture());
  const auto result = runTool(rom, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, banner() + text(RandomReadLines));
  EXPECT_EQ(readFile(dir / Control), text(RandomReadLines));
  EXPECT_EQ(readFile(dir / Data), "\x12\x34");
}

// Runs as user 65534 need it; Wine refuses them.
const char* needsAnotherUser() {
  if (geteuid() == 0 && testing::plainTool().windows) {
    return "Wine runs only as the owner of its prefix";
  }
  return nullptr;
}

// A read-only capture is valid input: nothing is ever written to it.
// Root may write a read-only file anyway, so as root the run drops to user
// 65534, for whom the capture is read-only indeed.
TEST_F(EndToEnd, ReadOnlyCaptureIsDecoded) {
  if (const char* why = needsAnotherUser()) GTEST_SKIP() << why;
  writeFile(dir / Capture, randomReadCapture());
  fs::permissions(dir / Capture, fs::perms::owner_read | fs::perms::group_read |
                                     fs::perms::others_read);
  fs::permissions(dir.path(), fs::perms::all);
  const auto result = runTool(plain, dir.path(), {.asNobody = geteuid() == 0});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(dir / Control), text(RandomReadLines));
}

TEST_F(EndToEnd, PartialWordCaptureCreatesEmptyOutputs) {
  for (std::size_t bytes = 1; bytes <= 3; ++bytes) {
    SCOPED_TRACE(bytes);
    writeFile(dir / Capture, std::string(bytes, '\xff'));
    writeFile(dir / Control, "old lines\n");
    writeFile(dir / Data, "old bytes");
    const auto result = runTool(plain, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readFile(dir / Control), "");
    EXPECT_EQ(readFile(dir / Data), "");
  }
}

// The three bytes 00 00 01 would be a word with SCL high and SDA low: after
// the idle bus at the end, a START.  Left over, they are no sample at all.
TEST_F(EndToEnd, TrailingBytesAfterTheLastWordAreIgnored) {
  const auto bus = synth::eepromRandomRead();
  ASSERT_EQ(bus.words().back() & (synth::Scl | synth::Sda),
            synth::Scl | synth::Sda);
  writeFile(dir / Capture, bus.fileBytes() + std::string("\0\0\x01", 3));
  const auto result = runTool(plain, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(dir / Control), text(RandomReadLines));
}

// The capture buffer is whole 2 MiB blocks: a capture of whole blocks plus
// one to three bytes must still be read inside it (the sanitized build
// sees a read past its end), and the bytes left over are ignored.
TEST_F(EndToEnd, WholeBlocksPlusAFewBytesAreReadInsideTheBuffer) {
  const std::string read = synth::eepromRandomRead().fileBytes();
  std::string capture = read;
  const std::string idle("\0\0\x03\0", 4);  // SCL and SDA high
  while (capture.size() < (std::size_t{2} << 20)) capture += idle;
  for (std::size_t extra = 1; extra <= 3; ++extra) {
    SCOPED_TRACE(extra);
    writeFile(dir / Capture, capture + std::string(extra, '\x01'));
    const auto result = runTool(rom, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(dir / Control), text(RandomReadLines));
    EXPECT_EQ(readFile(dir / Data), "\x12\x34");
  }
}

// The console a pipe nobody reads: the run still completes the files.
TEST_F(EndToEnd, ClosedConsolePipeDoesNotStopTheRun) {
  writeFile(dir / Capture, synth::mixedTraffic().fileBytes());
  const auto result = runTool(rom, dir.path(), {.closedStdout = true});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(dir / Data), "\x0a\x0d\x1a\xff");
  EXPECT_NE(readFile(dir / Control)
                .find(text("\nSTART\nSlaveADR A1 RD\nACK\nFF\nNACK\n\nSTOP\n")),
            std::string::npos);
}

// Started with descriptor 1 closed: the control file must not take its
// place and receive the console's copy of every line as well.  Enough
// lines that the log hands blocks to the console during the walk.
TEST_F(EndToEnd, ClosedStdoutDescriptorLeavesTheControlFileIntact) {
  if (plain.windows) GTEST_SKIP() << "POSIX descriptors";
  synth::CaptureSynth bus(1);
  bus.idle().start().byte(0xA0, true).byte(0x00, true).start();
  bus.byte(0xA1, true);
  for (int i = 0; i < 40000; ++i) bus.byte(static_cast<std::uint8_t>(i), true);
  writeFile(dir / Capture, bus.stop().fileBytes());
  const auto normal = runTool(plain, dir.path());
  ASSERT_EQ(normal.status, 0) << normal.err;
  ASSERT_GT(normal.out.size(), 200000u);
  const auto result = runTool(plain, dir.path(), {.noStdout = true});
  EXPECT_EQ(result.status, 0) << result.err;
  expectSameBytes(readFile(dir / Control), normal.out);
}

TEST_F(EndToEnd, Utf8LocaleGetsTheMessageInUtf8) {
  if (plain.windows) GTEST_SKIP() << "the locale rule is the POSIX build's";
  const auto result = runTool(plain, dir.path(), {.locale = "C.UTF-8"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "分析ファイルがRDできません");
}

// A UTF-8 locale that was never generated (a fresh minimal system): the
// terminal is UTF-8 all the same, as the variable's name says.
TEST_F(EndToEnd, Utf8LocaleThatIsNotInstalledStillGetsUtf8) {
  if (plain.windows) GTEST_SKIP() << "the locale rule is the POSIX build's";
  for (const char* locale : {"xx_YY.UTF-8", "xx_YY.utf8@euro"}) {
    SCOPED_TRACE(locale);
    const auto result = runTool(plain, dir.path(), {.locale = locale});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "分析ファイルがRDできません");
  }
  // One that names another codeset keeps the stored bytes.
  const auto sjis = runTool(plain, dir.path(), {.locale = "xx_YY.SJIS"});
  EXPECT_EQ(sjis.out, CaptureUnreadable);
}

TEST_F(EndToEnd, Utf8LocaleGetsTheBannerInUtf8) {
  if (plain.windows) GTEST_SKIP() << "the locale rule is the POSIX build's";
  writeFile(dir / Capture, randomReadCapture());
  const auto result = runTool(rom, dir.path(), {.locale = "C.UTF-8"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "===============================================\n"
            "  I2C-ROM合成                                  \n"
            "  基本方式に対応                               \n"
            "  デバイスによっては、対応のために改造が必要   \n"
            "===============================================\n"
            "  Enter key " +
                RandomReadLines);
}

// Every failure: its message, status 1, and what is on disk afterwards.
struct Fault {
  const char* name;
  bool romImage;
  std::function<void(const fs::path&)> setUp;
  const std::string* message;
  std::function<void(const fs::path&, const Tool&)> check;
  RunOptions options = {};
  // Why the case can't run with this build or runner, or nullptr.
  const char* (*skipReason)() = nullptr;
  // The event lines on the console before the message (after the banner in
  // the ROM-image build).
  std::string linesBefore = "";
};

// A full-disk device node of the test's own (as /dev/full), so that no test
// points an output at a system path.  Needs root.
void makeFullDevice(const fs::path& path) {
  ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0)
      << "mknod " << path;
}

const char* needsDeviceNodes() {
  return geteuid() == 0 ? nullptr : "making a device node needs root";
}

// An output whose close fails although every write went through.
const char* needsPreloadShim() {
  return testing::nativeRun() ? nullptr
                              : "the close shim is preloaded natively only";
}

// A sparse file of `size` bytes: no disk space, all zero samples.
void makeSparse(const fs::path& path, std::uint64_t size) {
  writeFile(path, "");
  fs::resize_file(path, size);
}

const char* needsPlainNativeBinary() {
  if (!testing::nativeRun()) return "address-space limits are the native run's";
#if defined(I2CDEC_SANITIZED)
  return "sanitizers reserve more address space than the limit allows";
#else
  return nullptr;
#endif
}

void putOldOutputs(const fs::path& dir) {
  writeFile(dir / Control, "old lines\n");
  writeFile(dir / Data, "old bytes");
}

void oldOutputsUntouched(const fs::path& dir, const Tool&) {
  EXPECT_EQ(readFile(dir / Control), "old lines\n");
  EXPECT_EQ(readFile(dir / Data), "old bytes");
}

void putCapture(const fs::path& dir) {
  writeFile(dir / Capture, randomReadCapture());
}

// A write of 2000 data bytes: about 9 KB of lines.
synth::CaptureSynth longWrite() {
  synth::CaptureSynth bus(1);
  bus.idle().start().byte(0xA0, true);
  for (int i = 0; i < 2000; ++i) bus.byte(static_cast<std::uint8_t>(i), true);
  return bus.stop();
}
std::string longWriteCapture() { return longWrite().fileBytes(); }
std::string longWriteLines() {
  std::string lines = "\nSTART\nSlaveADR A0 WR\n";
  const char* hex = "0123456789ABCDEF";
  for (int i = 0; i < 2000; ++i)
    lines += {'A', 'C', 'K', '\n', hex[(i >> 4) & 15], hex[i & 15], '\n'};
  return lines + "ACK\n\nSTOP\n";
}

const Fault Faults[] = {
    {"CaptureMissing", false, putOldOutputs, &CaptureUnreadable,
     oldOutputsUntouched},
    // The ROM-image build shows its banner before the failure's message.
    {"CaptureMissingInTheRomImageBuild", true, putOldOutputs,
     &CaptureUnreadable, oldOutputsUntouched},
    {"CaptureEmpty", false,
     [](const fs::path& dir) {
       putOldOutputs(dir);
       writeFile(dir / Capture, "");
     },
     &CaptureUnreadable, oldOutputsUntouched},
    {"CaptureIsADirectory", false,
     [](const fs::path& dir) {
       putOldOutputs(dir);
       fs::create_directory(dir / Capture);
     },
     &CaptureUnreadable, oldOutputsUntouched},
    {"CaptureIsAFifo", false,
     [](const fs::path& dir) {
       putOldOutputs(dir);
       ASSERT_EQ(mkfifo((dir / Capture).c_str(), 0600), 0);
     },
     &CaptureUnreadable, oldOutputsUntouched},
    {"CaptureIsADevice", false,
     [](const fs::path& dir) {
       putOldOutputs(dir);
       fs::create_symlink("/dev/zero", dir / Capture);
     },
     &CaptureUnreadable, oldOutputsUntouched},
    {"ControlFileCannotBeCreated", false,
     [](const fs::path& dir) {
       putCapture(dir);
       fs::create_directory(dir / Control);
       writeFile(dir / Data, "old bytes");
     },
     &ControlUncreatable,
     [](const fs::path& dir, const Tool&) {
       EXPECT_EQ(readFile(dir / Data), "old bytes");
     }},
    {"DataFileCannotBeCreated", true,
     [](const fs::path& dir) {
       putCapture(dir);
       fs::create_directory(dir / Data);
     },
     &DataUncreatable,
     [](const fs::path& dir, const Tool&) {
       EXPECT_TRUE(fs::is_regular_file(dir / Control));
       EXPECT_EQ(fs::file_size(dir / Control), 0u);
     }},
    {"ControlFileOnAFullDisk",
     false,
     [](const fs::path& dir) {
       putCapture(dir);
       makeFullDevice(dir / Control);
     },
     &ControlUnwritable,
     nullptr,
     {},
     needsDeviceNodes,
     RandomReadLines},
    // Kilobytes of lines: the stream's error flag is set by a write during
    // the run, before the final flush and close.
    {"ControlFileFullWithKilobytesOfLines",
     false,
     [](const fs::path& dir) {
       writeFile(dir / Capture, longWriteCapture());
       makeFullDevice(dir / Control);
     },
     &ControlUnwritable,
     nullptr,
     {},
     needsDeviceNodes,
     longWriteLines()},
    // Every write succeeds; only closing the control file fails.
    {"ControlFileFailsAtClose",
     false,
     putCapture,
     &ControlUnwritable,
     nullptr,
     {.environment = {"LD_PRELOAD=" I2CDEC_FAULT_SHIM,
                      "I2CDEC_FAIL_CLOSE=I2C_ctl.txt",
                      "ASAN_OPTIONS=verify_asan_link_order=0"}},
     needsPreloadShim,
     RandomReadLines},
    {"DataFileOnAFullDisk",
     true,
     [](const fs::path& dir) {
       putCapture(dir);
       makeFullDevice(dir / Data);
     },
     &DataUnwritable,
     [](const fs::path& dir, const Tool& tool) {
       EXPECT_EQ(readFile(dir / Control),
                 testing::textMode(tool, RandomReadLines));
     },
     {},
     needsDeviceNodes,
     RandomReadLines},
    // Root reads anything, so as root the run drops to user 65534.
    {"CaptureUnreadable",
     false,
     [](const fs::path& dir) {
       putOldOutputs(dir);
       putCapture(dir);
       fs::permissions(dir / Capture, fs::perms::none);
       fs::permissions(dir, fs::perms::all);
     },
     &CaptureUnreadable,
     oldOutputsUntouched,
     {.asNobody = geteuid() == 0},
     needsAnotherUser},
    {"CaptureLargerThanTheAddressSpace",
     false,
     [](const fs::path& dir) {
       putOldOutputs(dir);
       makeSparse(dir / Capture, std::uint64_t{2} << 30);
     },
     &MemoryUnavailable,
     oldOutputsUntouched,
     {.addressSpace = std::uint64_t{512} << 20},
     needsPlainNativeBinary},
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

class FaultCase : public EndToEnd,
                  public ::testing::WithParamInterface<Fault> {};

TEST_P(FaultCase, PrintsItsMessageAndExitsWithOne) {
  const Fault& fault = GetParam();
  if (fault.skipReason != nullptr && fault.skipReason() != nullptr) {
    GTEST_SKIP() << fault.skipReason();
  }
  fault.setUp(dir.path());
  const Tool& tool = fault.romImage ? rom : plain;
  const auto result = runTool(tool, dir.path(), fault.options);
  EXPECT_EQ(result.status, 1) << result.err;
  // The whole console: banner (ROM-image build), lines, then the message.
  expectSameBytes(result.out, (fault.romImage ? banner() : "") +
                                  testing::textMode(tool, fault.linesBefore) +
                                  *fault.message);
  if (fault.check) fault.check(dir.path(), tool);
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultCase, ::testing::ValuesIn(Faults),
                         [](const auto& info) { return info.param.name; });

// Plain build: the data file is never written, so a full disk under it
// does not matter.
TEST_F(EndToEnd, PlainBuildNeverWritesTheDataFile) {
  if (const char* why = needsDeviceNodes()) GTEST_SKIP() << why;
  putCapture(dir.path());
  makeFullDevice(dir / Data);
  const auto result = runTool(plain, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, text(RandomReadLines));
}

// A random read of `count` data bytes (the low byte of 0, 1, 2, ...), one
// sample a half clock: the busiest traffic there is.
std::string busyRandomRead(int count) {
  synth::CaptureSynth bus(1);
  bus.idle().start().byte(0xA0, true).byte(0x00, true).start().byte(0xA1, true);
  for (int i = 0; i < count; ++i) bus.byte(static_cast<std::uint8_t>(i), true);
  return bus.stop().fileBytes();
}
// Its lines up to the line of data byte `through`, without that byte's ACK.
std::string busyRandomReadLines(int through) {
  std::string lines =
      "\nSTART\nSlaveADR A0 WR\nACK\n00\nACK\n\nSTART\nSlaveADR A1 RD\nACK\n";
  const char* hex = "0123456789ABCDEF";
  for (int i = 0; i <= through; ++i) {
    if (i != 0) lines += "ACK\n";
    lines += {hex[(i >> 4) & 15], hex[i & 15], '\n'};
  }
  return lines;
}

// Busy traffic goes the byte-at-a-time way in the real binary (and under
// Wine, on the processor below it): every line and byte as expected.
TEST_F(EndToEnd, BusyRandomReadGivesEveryLineAndByte) {
  constexpr int Count = 40000;
  writeFile(dir / Capture, busyRandomRead(Count));
  const auto result = runTool(rom, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string lines = busyRandomReadLines(Count - 1) + "ACK\n\nSTOP\n";
  expectSameBytes(readFile(dir / Control), text(lines));
  std::string bytes;
  for (int i = 0; i < Count; ++i) bytes += static_cast<char>(i);
  expectSameBytes(readFile(dir / Data), bytes);
}

// A long random read on a full disk: the failure shows when the first block
// of bytes is handed over, mid-walk.  The walk stops there and the control
// file ends with the line of that byte.
TEST_F(EndToEnd, DataWriteFailureStopsTheWalkAtThatByte) {
  writeFile(dir / Capture, busyRandomRead(70000));
  if (const char* why = needsDeviceNodes()) GTEST_SKIP() << why;
  makeFullDevice(dir / Data);
  const auto result = runTool(rom, dir.path());
  EXPECT_EQ(result.status, 1) << result.err;
  const std::string lines = busyRandomReadLines(65535);
  expectSameBytes(readFile(dir / Control), text(lines));
  expectSameBytes(result.out, banner() + text(lines) + DataUnwritable);
}

// 64-bit sizes: the traffic lies past the 4 GiB mark of a sparse capture.
// The slowest test: it runs once, on the native unsanitized build.
TEST_F(EndToEnd, CaptureOver4GiBIsDecodedWhole) {
  if (const char* why = needsPlainNativeBinary()) GTEST_SKIP() << why;
  const std::uint64_t offset = std::uint64_t{4} << 30;
  makeSparse(dir / Capture, offset);
  {
    std::ofstream file(dir / Capture, std::ios::binary | std::ios::in);
    file.seekp(static_cast<std::streamoff>(offset));
    const std::string traffic = randomReadCapture();
    file.write(traffic.data(), static_cast<std::streamsize>(traffic.size()));
  }
  const auto result = runTool(plain, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  // SCL and SDA both rise from the zero samples into the idle bus: a STOP.
  EXPECT_EQ(readFile(dir / Control), text("\nSTOP\n" + RandomReadLines));
}

// The capture buffer is advised for huge pages: 64 MiB read into it takes
// some hundred page faults instead of the 16384 of 4 KiB pages.
TEST_F(EndToEnd, CaptureBufferGetsHugePages) {
  if (const char* why = needsPlainNativeBinary()) GTEST_SKIP() << why;
  const fs::path setting = "/sys/kernel/mm/transparent_hugepage/enabled";
  if (!fs::exists("/sys/kernel"))
    GTEST_SKIP() << "/sys is not mounted, so the huge-page setting is unknown";
  const std::string mode = readFile(setting);
  if (mode.empty())
    GTEST_SKIP() << "this kernel has no transparent huge pages (" << setting
                 << ")";
  if (mode.find("[never]") != std::string::npos)
    GTEST_SKIP() << "transparent huge pages are off on this machine";
  makeSparse(dir / Capture, std::uint64_t{64} << 20);
  // How often the kernel, asked for a huge page, had none to give (memory
  // fragmented by a busy machine): then 4 KiB pages say nothing of the
  // advice.
  const auto fallbacks = [] {
    const std::string vmstat = readFile("/proc/vmstat");
    const auto at = vmstat.find("thp_fault_fallback ");
    return at == std::string::npos
               ? std::string()
               : vmstat.substr(at, vmstat.find('\n', at) - at);
  };
  const std::string before = fallbacks();
  const auto result = runTool(plain, dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  if (result.minorFaults >= 4096 && fallbacks() != before)
    GTEST_SKIP() << "the kernel had no free huge pages during the run";
  EXPECT_LT(result.minorFaults, 4096) << "the buffer got 4 KiB pages";
}

// Each bundled example gives exactly its expected files, in both builds.
TEST_F(EndToEnd, BundledExamplesMatchTheirExpectedOutputs) {
  int examples = 0;
  for (const auto& example : fs::directory_iterator(I2CDEC_EXAMPLES_DIR)) {
    if (!example.is_directory()) continue;  // the script that converts them
    SCOPED_TRACE(example.path().string());
    ++examples;
    for (const Tool* tool : {&plain, &rom}) {
      TempDir run;
      fs::copy_file(example.path() / Capture, run / Capture);
      const auto result = runTool(*tool, run.path());
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(readFile(run / Control),
                testing::textMode(
                    *tool, readFile(example.path() / "expected_ctl.txt")));
      EXPECT_EQ(
          readFile(run / Data),
          tool == &rom ? readFile(example.path() / "expected_data.bin") : "");
    }
  }
  EXPECT_GE(examples, 2);
}

// The bundled captures are what the synthesiser makes today.
TEST(Examples, CapturesMatchTheSynthesiser) {
  const fs::path examples = I2CDEC_EXAMPLES_DIR;
  EXPECT_EQ(readFile(examples / "eeprom-random-read" / Capture),
            synth::eepromRandomRead().fileBytes());
  EXPECT_EQ(readFile(examples / "mixed-traffic" / Capture),
            synth::mixedTraffic().fileBytes());
}

}  // namespace
}  // namespace i2cdec
