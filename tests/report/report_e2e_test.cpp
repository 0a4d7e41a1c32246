// The real i2cdec-report: its folder holds what the four programs write
// one by one, byte for byte; a capture with no EEPROM gets no EEPROM files;
// a failed run leaves the folder as it was; its command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/tool_run.h"

namespace i2cdec {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::RunResult;
using testing::TempDir;
using testing::writeFile;

const fs::path Examples = I2CDEC_EXAMPLES_DIR;

RunResult run(const testing::Tool& tool, const fs::path& dir,
              std::vector<std::string> args) {
  return testing::runTool(tool, dir, {.args = std::move(args)});
}

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Each example capture, in every format: the folder's files are the other
// programs' outputs for the same capture.
TEST(Report, TheFolderHoldsWhatEachProgramWrites) {
  for (const char* example : {"eeprom-random-read", "mixed-traffic"}) {
    for (const char* format : {"capture.sr", "capture.vcd", "capture.csv"}) {
      SCOPED_TRACE(std::string(example) + "/" + format);
      TempDir dir;
      const std::string capture = (Examples / example / format).string();
      const RunResult report =
          run(testing::reportTool(), dir.path(), {capture, "-o", "out"});
      ASSERT_EQ(report.status, 0) << report.err;
      const fs::path out = dir / "out";
      EXPECT_EQ(filesIn(out),
                (std::vector<std::string>{
                    "I2C_ctl.txt", "eeprom.bin", "eeprom.hex", "eeprom.html",
                    "events.csv", "index.html", "timing.html", "timing.json",
                    "tmp_hurv.bin"}));
      EXPECT_EQ(
          readFile(out / "I2C_ctl.txt"),
          testing::textMode(testing::reportTool(),
                            readFile(Examples / example / "expected_ctl.txt")));

      ASSERT_EQ(
          run(testing::importTool(), dir.path(), {capture, "-o", "words.bin"})
              .status,
          0);
      EXPECT_EQ(readFile(out / "tmp_hurv.bin"), readFile(dir / "words.bin"));
      const RunResult timing = run(testing::timingTool(), dir.path(),
                                   {"--json", "--events", "events.csv",
                                    "--html", "timing.html", capture});
      ASSERT_EQ(timing.status, 0) << timing.err;
      // The report's JSON is a file, i2cdec-timing's a text-mode stream.
      EXPECT_EQ(testing::textMode(testing::timingTool(),
                                  readFile(out / "timing.json")),
                timing.out);
      EXPECT_EQ(readFile(out / "events.csv"), readFile(dir / "events.csv"));
      EXPECT_EQ(readFile(out / "timing.html"), readFile(dir / "timing.html"));
      const RunResult eeprom = run(testing::eepromTool(), out,
                                   {"-o", "../e.bin", "--hex", "../e.hex",
                                    "--html", "../e.html", "I2C_ctl.txt"});
      ASSERT_EQ(eeprom.status, 0) << eeprom.err;
      EXPECT_EQ(readFile(out / "eeprom.bin"), readFile(dir / "e.bin"));
      EXPECT_EQ(readFile(out / "eeprom.hex"), readFile(dir / "e.hex"));
      EXPECT_EQ(readFile(out / "eeprom.html"), readFile(dir / "e.html"));

      const std::string index = readFile(out / "index.html");
      for (const char* name :
           {"tmp_hurv.bin", "I2C_ctl.txt", "events.csv", "timing.json",
            "timing.html", "eeprom.bin", "eeprom.hex", "eeprom.html"})
        EXPECT_NE(index.find("href=\"" + std::string(name) + "\""),
                  std::string::npos)
            << name;
      EXPECT_NE(report.out.find("devices: 0x50 ("), std::string::npos)
          << report.out;
    }
  }
}

// A bus with no EEPROM: the report says so and writes no EEPROM files.  A
// capture with no rate has no times: no timing files, and the summary says
// what to give.  The default folder is named after the capture.
TEST(Report, WhatTheCaptureCantShowIsLeftOutAndSaid) {
  TempDir dir;
  // A write to a device at 0x3C and nothing else, one sample per row.
  std::string csv = "SCL,SDA\n1,1\n1,0\n0,0\n";
  const auto bit = [&](int b) {
    csv += "0," + std::to_string(b) + "\n1," + std::to_string(b) + "\n0," +
           std::to_string(b) + "\n";
  };
  for (int i = 7; i >= 0; --i) bit((0x78 >> i) & 1);
  bit(0);  // ACK
  csv += "0,0\n1,0\n1,1\n";
  writeFile(dir / "display.csv", csv);

  RunResult report = run(testing::reportTool(), dir.path(), {"display.csv"});
  ASSERT_EQ(report.status, 0) << report.err;
  fs::path out = dir / "display-report";
  EXPECT_EQ(filesIn(out), (std::vector<std::string>{"I2C_ctl.txt", "index.html",
                                                    "tmp_hurv.bin"}));
  EXPECT_EQ(readFile(out / "I2C_ctl.txt"),
            testing::textMode(testing::reportTool(),
                              "\nSTART\nSlaveADR 78 WR\nACK\n\nSTOP\n"));
  EXPECT_NE(report.out.find("timing: not measured: the capture names no "
                            "sample rate, so it has no times (give "
                            "--samplerate HZ)"),
            std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("EEPROM: No serial EEPROM"), std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("devices: 0x3C (1 addressing)"), std::string::npos)
      << report.out;

  report = run(testing::reportTool(), dir.path(),
               {"--samplerate", "400kHz", "display.csv", "-o", "timed"});
  ASSERT_EQ(report.status, 0) << report.err;
  out = dir / "timed";
  EXPECT_EQ(filesIn(out), (std::vector<std::string>{
                              "I2C_ctl.txt", "events.csv", "index.html",
                              "timing.html", "timing.json", "tmp_hurv.bin"}));
  EXPECT_NE(report.out.find("timing: Fast-mode, the slowest mode for the "
                            "median clock of 133.3 kHz"),
            std::string::npos)
      << report.out;
}

// Names outside any ANSI code page, in a folder of them, through every
// program: the files are found and made by their names, and the pages hold
// the names in UTF-8.  A UTF-8 locale, as a user's is, so that the names
// reach Windows programs (under Wine) as the letters they are.
TEST(Report, NamesBeyondTheCodePage) {
  TempDir dir;
  const std::string folderName = "\xc3\x96lmessung \xe6\xb8\xac\xe5\xae\x9a";
  const std::string name = "\xe6\xb8\xac\xe5\xae\x9a";  // 測定
  const fs::path folder = dir / folderName.c_str();
  fs::create_directory(folder);
  writeFile(folder / (name + ".sr"),
            readFile(Examples / "eeprom-random-read" / "capture.sr"));
  const auto inFolder = [&](const testing::Tool& tool,
                            std::vector<std::string> args) {
    return testing::runTool(tool, folder,
                            {.args = std::move(args), .locale = "C.UTF-8"});
  };
  const RunResult import =
      inFolder(testing::importTool(), {name + ".sr", "-o", name + ".bin"});
  ASSERT_EQ(import.status, 0) << import.err;
  EXPECT_TRUE(fs::is_regular_file(folder / (name + ".bin")));
  const RunResult timing =
      inFolder(testing::timingTool(), {"--html", name + ".html", name + ".sr"});
  ASSERT_EQ(timing.status, 0) << timing.err;
  EXPECT_NE(readFile(folder / (name + ".html")).find(name + ".sr"),
            std::string::npos);
  const RunResult report = inFolder(testing::reportTool(), {name + ".sr"});
  ASSERT_EQ(report.status, 0) << report.err;
  const fs::path out = folder / (name + "-report");
  EXPECT_NE(readFile(out / "index.html").find(name + ".sr"), std::string::npos);
  const RunResult eeprom =
      inFolder(testing::eepromTool(),
               {"-o", name + ".eeprom", name + "-report/I2C_ctl.txt"});
  ASSERT_EQ(eeprom.status, 0) << eeprom.err;
  EXPECT_EQ(readFile(folder / (name + ".eeprom")),
            readFile(out / "eeprom.bin"));
}

// Bad input and usage: one line each; a failed run leaves an existing
// folder as it was and no staging folder behind.
TEST(Report, FailuresChangeNothing) {
  TempDir dir;
  fs::create_directory(dir / "out");
  writeFile(dir / "out" / "I2C_ctl.txt", "old");
  writeFile(dir / "empty.csv", "SCL,SDA\n");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"missing.sr", "-o", "out"}, 1, "missing.sr"},
      {{"empty.csv", "-o", "out"}, 1, "no rows after the header"},
      {{}, 2, "no CAPTURE given (see --help)"},
      {{"a.csv", "b.csv"}, 2, "more than one CAPTURE given (see --help)"},
      {{"--mode", "hs", "a.csv"}, 2, "--mode 'hs' is not sm, fm, fm+ or smbus"},
      {{"-"}, 2, "give a file, not standard input"},
      {{"--every-sample", "a.csv"}, 2, "unknown option '--every-sample'"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(testing::reportTool(), dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"empty.csv", "out"}));
    EXPECT_EQ(filesIn(dir / "out"), std::vector<std::string>{"I2C_ctl.txt"});
    EXPECT_EQ(readFile(dir / "out" / "I2C_ctl.txt"), "old");
  }
}

}  // namespace
}  // namespace i2cdec
