// The real i2cdec-report: its folder holds what the four programs write
// one by one, byte for byte; a capture with no EEPROM gets no EEPROM files;
// the folder is replaced all or nothing, and a failed or ended run leaves it
// as it was; its command line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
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

// Every file under `dir`, hidden ones too, by its path with its bytes.
std::map<std::string, std::string> treeOf(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    tree[fs::relative(entry.path(), dir).string()] =
        entry.is_regular_file() ? readFile(entry.path()) : "(folder)";
  return tree;
}

// The fault shim's variables for a native run, with ASan's check of the
// library order off (the shim comes first).
std::vector<std::string> shim(std::vector<std::string> faults) {
  faults.push_back("LD_PRELOAD=" I2CDEC_FAULT_SHIM);
  faults.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return faults;
}

// A CSV capture with the bus's verbs, one sample per row: each bit is SCL
// low, high, low with SDA steady.
class BusCsv {
 public:
  BusCsv& start() {
    csv_ += "1,1\n1,0\n0,0\n";
    return *this;
  }
  BusCsv& repeatedStart() {
    csv_ += "0,1\n1,1\n1,0\n0,0\n";
    return *this;
  }
  BusCsv& byte(int value, bool ack) {
    for (int i = 7; i >= 0; --i) bit((value >> i) & 1);
    bit(ack ? 0 : 1);
    return *this;
  }
  BusCsv& stop() {
    csv_ += "0,0\n1,0\n1,1\n";
    return *this;
  }
  const std::string& text() const { return csv_; }

 private:
  void bit(int b) {
    const std::string sda = std::to_string(b);
    csv_ += "0," + sda + "\n1," + sda + "\n0," + sda + "\n";
  }
  std::string csv_ = "SCL,SDA\n1,1\n";
};

// A write to a device at 0x3C and nothing else, one sample per row: a
// capture with no rate and no EEPROM.
std::string displayCsv() {
  std::string csv = "SCL,SDA\n1,1\n1,0\n0,0\n";
  const auto bit = [&](int b) {
    csv += "0," + std::to_string(b) + "\n1," + std::to_string(b) + "\n0," +
           std::to_string(b) + "\n";
  };
  for (int i = 7; i >= 0; --i) bit((0x78 >> i) & 1);
  bit(0);  // ACK
  csv += "0,0\n1,0\n1,1\n";
  return csv;
}

// A clock at 0x51 read five times, its seconds register (0x02) counting:
// START, address, register, repeated START, read address, the byte NACKed,
// STOP, as levels of SCL and SDA.
std::string clockCsv() {
  std::string csv = "SCL,SDA\n1,1\n";
  const auto bit = [&](int b) {
    csv += "0," + std::to_string(b) + "\n1," + std::to_string(b) + "\n0," +
           std::to_string(b) + "\n";
  };
  const auto byte = [&](int value, int ack) {
    for (int i = 7; i >= 0; --i) bit((value >> i) & 1);
    bit(ack);
  };
  for (int second = 0; second < 5; ++second) {
    csv += "1,1\n1,0\n0,0\n";  // START
    byte(0xA2, 0);
    byte(0x02, 0);
    csv += "0,1\n1,1\n1,0\n0,0\n";  // repeated START
    byte(0xA3, 0);
    byte(0x10 + second, 1);
    csv += "0,0\n1,0\n1,1\n";  // STOP
  }
  return csv;
}

// A page of the folder as the program it stands for writes it: without the
// link back to the index at the top of its body, which must be there.
std::string withoutLinkBack(std::string page) {
  const std::string link =
      "<body>\n<p><a href=\"index.html\">&larr; the report</a></p>\n";
  const std::size_t at = page.find(link);
  EXPECT_NE(at, std::string::npos) << "no link back to index.html";
  if (at != std::string::npos) page.erase(at + 7, link.size() - 7);
  return page;
}

// Each example capture, in every format: the folder's files are the other
// programs' outputs for the same capture, the pages with a link back.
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
      EXPECT_EQ(withoutLinkBack(readFile(out / "timing.html")),
                readFile(dir / "timing.html"));
      const RunResult eeprom = run(testing::eepromTool(), out,
                                   {"-o", "../e.bin", "--hex", "../e.hex",
                                    "--html", "../e.html", "I2C_ctl.txt"});
      ASSERT_EQ(eeprom.status, 0) << eeprom.err;
      EXPECT_EQ(readFile(out / "eeprom.bin"), readFile(dir / "e.bin"));
      EXPECT_EQ(readFile(out / "eeprom.hex"), readFile(dir / "e.hex"));
      EXPECT_EQ(withoutLinkBack(readFile(out / "eeprom.html")),
                readFile(dir / "e.html"));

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
  writeFile(dir / "display.csv", displayCsv());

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

// A device at an EEPROM's address that behaves as none gets no EEPROM
// files, and the index says why.
TEST(Report, ADeviceThatIsNoEepromGetsNoEepromFiles) {
  TempDir dir;
  writeFile(dir / "clock.csv", clockCsv());
  const RunResult report =
      run(testing::reportTool(), dir.path(), {"clock.csv"});
  ASSERT_EQ(report.status, 0) << report.err;
  const fs::path out = dir / "clock-report";
  EXPECT_EQ(filesIn(out), (std::vector<std::string>{"I2C_ctl.txt", "index.html",
                                                    "tmp_hurv.bin"}));
  const std::string why =
      "No EEPROM files: device 0x51: its bytes change without writes (a "
      "clock or a sensor?)";
  EXPECT_NE(report.out.find("EEPROM: " + why), std::string::npos) << report.out;
  EXPECT_NE(readFile(out / "index.html").find(why), std::string::npos);
}

// The index tells addressings from transfers: a repeated START goes on the
// transfer it is in, an addressing's answer is its address byte's (not its
// last data byte's), and those past the listed ones are counted.  It names
// no command-line option.
TEST(Report, TheIndexSaysWhatTheBusDid) {
  TempDir dir;
  BusCsv bus;
  bus.start().byte(0xA0, true).byte(0x00, true);
  bus.repeatedStart().byte(0xA1, true).byte(0x12, true).byte(0x34, false);
  bus.stop();
  bus.start().byte(0x78, false).stop();
  for (int i = 0; i < 498; ++i) bus.start().byte(0x40, true).stop();
  writeFile(dir / "bus.csv", bus.text());
  const RunResult report =
      run(testing::reportTool(), dir.path(), {"bus.csv", "-o", "out"});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find(
                testing::textMode(testing::reportTool(), ", 500 transfers\n")),
            std::string::npos)
      << report.out;
  const std::string index = readFile(dir / "out" / "index.html");
  for (const char* says : {
           ": 500 transfers with 501 addressings.</p>",
           // transfer, after, device, direction, answer, data bytes
           "<td class=\"n\">1</td><td>START</td><td>0x50</td><td>write</td>"
           "<td>ACK</td><td class=\"n\">1</td><td><code>00</code>",
           "<td class=\"n\">1</td><td>repeated START</td><td>0x50</td>"
           "<td>read</td><td>ACK</td><td class=\"n\">2</td>"
           "<td><code>12 34</code>",
           "<td class=\"n\">2</td><td>START</td><td>0x3C</td><td>write</td>"
           "<td class=\"bad\">NACK</td><td class=\"n\">0</td>",
           "<td class=\"n\">499</td><td>START</td><td>0x20</td>",
           "<p>... and 1 more addressing (I2C_ctl.txt holds them all).</p>",
           "<tr><td>0x50</td><td>0xA0 / 0xA1</td><td class=\"n\">2</td></tr>",
           "<tr><td>0x20</td><td>0x40 / 0x41</td><td class=\"n\">498</td>",
           "Timing not measured: the capture names no sample rate, so it has "
           "no times.</p>",
       })
    EXPECT_NE(index.find(says), std::string::npos) << says;
  EXPECT_EQ(index.find("0x3C</td><td>0x78"), std::string::npos)
      << "a device that never acknowledged is listed";
  EXPECT_EQ(index.find("--"), std::string::npos) << "an option on the page";
}

// The timing's verdict names the parameters violated most often, with
// their counts, the most first; no page of the folder names an option.
TEST(Report, TheIndexNamesTheWorstParameters) {
  TempDir dir;
  // Every low and high of the clock is 4 us: under a part's 10 us and 5 us.
  writeFile(dir / "limits.csv", "tLOW,10us,\ntHIGH,5us,\n");
  const std::string capture =
      (Examples / "mixed-traffic" / "capture.sr").string();
  const RunResult report =
      run(testing::reportTool(), dir.path(),
          {"--limits", "limits.csv", capture, "-o", "out"});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find(testing::textMode(
                testing::reportTool(), "(--mode to choose): 310 violations\n")),
            std::string::npos)
      << report.out;
  const std::string index = readFile(dir / "out" / "index.html");
  EXPECT_NE(index.find("Fast-mode, the slowest mode for the median clock of "
                       "125 kHz: 310 violations"),
            std::string::npos);
  EXPECT_NE(index.find("<ul id=\"most-violated\">\n<li>tLOW: 158 "
                       "violations</li>\n<li>tHIGH: 152 violations</li>\n"
                       "</ul>"),
            std::string::npos)
      << index;
  for (const char* page : {"index.html", "timing.html", "eeprom.html"}) {
    const std::string html = readFile(dir / "out" / page);
    EXPECT_EQ(html.find("to choose"), std::string::npos) << page;
    if (std::string(page) != "index.html")
      EXPECT_NE(html.find("<a href=\"index.html\">"), std::string::npos)
          << page;
  }
}

// --sda-first is for the word and control files: the timing measures the
// capture as it was taken, as i2cdec-timing does without the option.
TEST(Report, SdaFirstLeavesTheTimingAsCaptured) {
  TempDir dir;
  // A write to 0x50 whose data bits change SDA in the sample SCL rises in.
  std::string csv = "SCL,SDA\n1,1\n1,0\n0,0\n";
  int sda = 0;
  for (const int value : {0xA0, 0x00, 0x5A}) {
    for (int i = 7; i >= -1; --i) {
      const int b = i < 0 ? 0 : (value >> i) & 1;  // the ACK after the byte
      csv += "0," + std::to_string(sda) + "\n1," + std::to_string(b) + "\n1," +
             std::to_string(b) + "\n0," + std::to_string(b) + "\n";
      sda = b;
    }
  }
  csv += "0,0\n1,0\n1,1\n";
  writeFile(dir / "rises.csv", csv);
  const RunResult report =
      run(testing::reportTool(), dir.path(),
          {"--sda-first", "--samplerate", "1MHz", "rises.csv", "-o", "first"});
  ASSERT_EQ(report.status, 0) << report.err;
  ASSERT_EQ(run(testing::reportTool(), dir.path(),
                {"--samplerate", "1MHz", "rises.csv", "-o", "plain"})
                .status,
            0);
  EXPECT_NE(readFile(dir / "first" / "I2C_ctl.txt"),
            readFile(dir / "plain" / "I2C_ctl.txt"));
  const RunResult timing = run(testing::timingTool(), dir.path(),
                               {"--samplerate", "1MHz", "--json", "--events",
                                "events.csv", "rises.csv"});
  ASSERT_EQ(timing.status, 0) << timing.err;
  EXPECT_EQ(readFile(dir / "first" / "events.csv"),
            readFile(dir / "events.csv"));
  EXPECT_EQ(testing::textMode(testing::timingTool(),
                              readFile(dir / "first" / "timing.json")),
            timing.out);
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
  writeFile(dir / "out" / "index.html", "<title>I2C report: old</title>");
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
    EXPECT_EQ(filesIn(dir / "out"),
              (std::vector<std::string>{"I2C_ctl.txt", "index.html"}));
    EXPECT_EQ(readFile(dir / "out" / "I2C_ctl.txt"), "old");
  }
}

// A re-run replaces the folder whole: it then holds this run's files and
// none of the run before (no old EEPROM or timing files beside an index
// that says there are none), whether the system swaps the two folders in
// one step or the old one moves aside first.
TEST(Report, ARerunLeavesExactlyItsOwnFiles) {
  const std::string capture =
      (Examples / "eeprom-random-read" / "capture.sr").string();
  for (const bool exchange : {true, false}) {
    if (!exchange && !testing::nativeRun())
      continue;  // the fault shim is preloaded natively only
    SCOPED_TRACE(exchange ? "swapped in one step" : "moved aside first");
    TempDir dir;
    writeFile(dir / "display.csv", displayCsv());
    ASSERT_EQ(
        run(testing::reportTool(), dir.path(), {capture, "-o", "out"}).status,
        0);
    ASSERT_EQ(filesIn(dir / "out").size(), 9u);
    const RunResult rerun = testing::runTool(
        testing::reportTool(), dir.path(),
        {.args = {"display.csv", "-o", "out"},
         .environment = exchange ? std::vector<std::string>{}
                                 : shim({"I2CDEC_NO_EXCHANGE=1"})});
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(filesIn(dir / "out"),
              (std::vector<std::string>{"I2C_ctl.txt", "index.html",
                                        "tmp_hurv.bin"}));
    EXPECT_EQ(filesIn(dir.path()),
              (std::vector<std::string>{"display.csv", "out"}));
  }
}

// A re-run that fails part way, or while the new folder is put in place,
// leaves the old folder byte for byte and nothing beside it.
TEST(Report, AFailedRerunLeavesTheFolderByteForByte) {
  const struct {
    const char* name;
    std::vector<std::string> faults;  // for the fault shim; none: runs anywhere
    const char* says;
  } cases[] = {
      {"a bad row after the word file is begun", {}, "line 4"},
      {"timing.json not written",
       {"I2CDEC_FAIL_CLOSE=timing.json"},
       "can't write out/timing.json: Input/output error"},
      {"no rename at all",
       {"I2CDEC_FAIL_RENAME=1"},
       "can't replace out: Permission denied"},
      {"the old folder moved aside, the new one refused",
       {"I2CDEC_NO_EXCHANGE=1", "I2CDEC_FAIL_RENAME_NTH=2"},
       "can't put out in place: Permission denied"},
  };
  for (const auto& c : cases) {
    if (!c.faults.empty() && !testing::nativeRun()) continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(run(testing::reportTool(), dir.path(),
                  {(Examples / "eeprom-random-read" / "capture.sr").string(),
                   "-o", "out"})
                  .status,
              0);
    std::string capture = (Examples / "mixed-traffic" / "capture.sr").string();
    if (c.faults.empty()) {
      writeFile(dir / "bad.csv", "SCL,SDA\n1,1\n1,0\n0,2\n");
      capture = "bad.csv";
    }
    const auto before = treeOf(dir.path());
    const RunResult rerun = testing::runTool(
        testing::reportTool(), dir.path(),
        {.args = {capture, "-o", "out"},
         .environment = c.faults.empty() ? c.faults : shim(c.faults)});
    EXPECT_EQ(rerun.status, 1);
    EXPECT_NE(rerun.err.find(c.says), std::string::npos) << rerun.err;
    EXPECT_EQ(std::count(rerun.err.begin(), rerun.err.end(), '\n'), 1)
        << rerun.err;
    EXPECT_TRUE(treeOf(dir.path()) == before);
  }
}

// A run ended by SIGTERM or SIGINT while it writes removes its staging
// folder and leaves the old folder as it was.  A staging folder that a run
// could not remove (it was killed) goes with the next run of the folder,
// unless its run is still running.
TEST(Report, SignalsAndDeadRunsLeaveNoStagingFolder) {
  const std::string capture =
      (Examples / "eeprom-random-read" / "capture.sr").string();
  if (testing::nativeRun()) {
    for (const int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(signal);
      TempDir dir;
      ASSERT_EQ(
          run(testing::reportTool(), dir.path(), {capture, "-o", "out"}).status,
          0);
      const auto before = treeOf(dir.path());
      const RunResult ended = testing::runTool(
          testing::reportTool(), dir.path(),
          {.args = {capture, "-o", "out"},
           .environment =
               shim({"I2CDEC_SIGNAL_ON_WRITE=" + std::to_string(signal),
                     "I2CDEC_SIGNAL_FILE=events.csv"})});
      EXPECT_EQ(ended.status, -1) << ended.err;
      EXPECT_TRUE(treeOf(dir.path()) == before);
    }
  }
  TempDir dir;
  const std::string dead = ".out.partial-99999999";  // no such process
  fs::create_directories(dir / dead.c_str() / "sub");
  writeFile(dir / dead.c_str() / "tmp_hurv.bin", "left by a killed run");
  std::vector<std::string> left;
  if (testing::nativeRun()) {
    // This test's own process is running: its folder is not stale.
    left.push_back(".out.partial-" + std::to_string(getpid()));
    fs::create_directory(dir / left.back().c_str());
  }
  ASSERT_EQ(
      run(testing::reportTool(), dir.path(), {capture, "-o", "out"}).status, 0);
  left.push_back("out");
  EXPECT_EQ(filesIn(dir.path()), left);
}

// Only a report's folder is replaced: a file, a folder of other files and
// the current folder are refused with one line before any work (the
// --sda-first note of the reading would come first), and stay as they were.
TEST(Report, OnlyAReportsFolderIsReplaced) {
  TempDir dir;
  writeFile(dir / "afile", "mine");
  fs::create_directories(dir / "notes" / "here");
  writeFile(dir / "notes" / "todo.txt", "mine");
  writeFile(dir / "notes" / "index.html", "<title>my notes</title>");
  const std::string capture =
      (Examples / "mixed-traffic" / "capture.sr").string();
  const struct {
    const char* in;
    const char* output;
    const char* says;
  } cases[] = {
      {".", "afile", "i2cdec-report: afile exists and is not a folder"},
      {".", "notes",
       "i2cdec-report: notes holds other files than a report's (no "
       "index.html of one)"},
      {"notes/here", "..",
       "i2cdec-report: .. holds the current folder, so it can't be replaced"},
  };
  const auto before = treeOf(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const RunResult r = run(testing::reportTool(), dir / c.in,
                            {"--sda-first", capture, "-o", c.output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(treeOf(dir.path()) == before);
  }
}

}  // namespace
}  // namespace i2cdec
