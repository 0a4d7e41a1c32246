// The real i2cdec-smbus: the same traffic as a control file and as a VCD
// gives the same transactions; tTIMEOUT in a capture; CSV rows; bad input
// and a bad command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "smbus/traffic.h"
#include "support/tool_run.h"

namespace i2cdec {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::Tool;
using testing::Traffic;
using testing::writeFile;

// Each test gets a fresh fixture, so its own directory. The tools run in that directory, which is
// why tests write to dir / "bus.ctl" but pass plain "bus.ctl" on the command line.
class SmbusCommand : public ::testing::Test {
 protected:
  // Passes arguments only; a test that needs standard input or an environment variable calls
  // runTool itself.
  testing::RunResult run(const std::vector<std::string>& args) {
    return testing::runTool(tool, dir.path(), {.args = args});
  }
  Tool tool = testing::smbusTool();
  TempDir dir;
};

// A PMBus device on two pages (one extended command), a battery and a plain
// I2C write.
Traffic session() {
  // Eight transactions on devices 0x40, 0x0B and 0x50, exactly one with a wrong PEC. The report
  // test expects these counts, so a change here must be made there too. Order matters: the first
  // write selects page 1 for the reads that follow, and the 0x14 read from 0x20 (VOUT_MODE) sets
  // the exponent for 0x8B. Its low five bits are -12 in two's complement, so the bytes 00 30 are
  // 0x3000 = 12288, and 12288 / 4096 gives 3 V.
  Traffic t;
  t.write(0x40, {0x00, 0x01}, true)
      .writeRead(0x40, {0x20}, {0x14}, true)
      .writeRead(0x40, {0x8B}, {0x00, 0x30}, true)
      .writeRead(0x40, {0x79}, {0x00, 0x08}, true, true)
      .writeRead(0x40, {0x9A}, {3, 'P', 'S', 'U'})
      .writeRead(0x40, {0xFE, 0x12}, {0x34, 0x12}, true)
      .writeRead(0x0B, {0x09}, {0xD0, 0x30})
      .write(0x50, {0x00, 0x10, 1, 2});
  return t;
}

// Every "at_s" a capture gives, as a control file gives it: null.
std::string withoutTimes(std::string json) {
  const std::string key = "\"at_s\": ";
  // The key itself stays in the text, so the search must go on from at + 1 or it would find the
  // same one forever.
  for (auto at = json.find(key); at != std::string::npos;
       at = json.find(key, at + 1)) {
    const auto from = at + key.size();
    // The value is taken to end at the next comma, so at_s must not be the last field of its
    // object.
    const auto to = json.find(',', from);
    json.replace(from, to - from, "null");
  }
  return json;
}

TEST_F(SmbusCommand, ControlFileAndVcdGiveTheSameTransactions) {
  const Traffic traffic = session();
  writeFile(dir / "bus.ctl", traffic.controlFile());
  writeFile(dir / "bus.vcd", traffic.vcd());
  const auto fromControl = run({"--protocol", "pmbus", "--json", "bus.ctl"});
  const auto fromVcd = run({"--protocol", "pmbus", "--json", "bus.vcd"});
  ASSERT_EQ(fromControl.status, 0) << fromControl.err;
  ASSERT_EQ(fromVcd.status, 0) << fromVcd.err;
  // Only the VCD's output is rewritten. The control file's must already have null for every time,
  // or the two would differ.
  EXPECT_EQ(withoutTimes(fromVcd.out), fromControl.out);
  // Looks at the output before the times are removed, since withoutTimes would also hide a capture
  // that gave null.
  EXPECT_NE(fromVcd.out.find("\"at_s\": 0.00002"), std::string::npos)
      << fromVcd.out.substr(0, 300);
  // The commands are decimal in the JSON: 254 and 18 are the extended command 0xFE 0x12, 139 is
  // 0x8B. The wrong PEC belongs to the 0x79 read, whose bytes 00 08 are 0x0800, the single bit
  // POWER_GOOD#.
  for (const char* expected :
       {"\"name\": \"READ_VOUT\", \"page\": 1, \"phase\": null, \"data\": [0, "
        "48], \"pec\": \"ok\", \"pec_by_match\": false, \"pec_expected\": "
        "null, \"value\": 3, \"unit\": \"V\"",
        "\"bits\": [\"POWER_GOOD#\"], \"checks\": [\"pec_wrong\"]",
        "\"value\": \"PSU\"", "\"protocol\": \"I2C\"",
        "\"protocol\": \"Read Word\", \"command\": 254, \"command_ext\": 18, "
        "\"name\": \"MFR_SPECIFIC_COMMAND_EXT\"",
        "\"command\": 139, \"command_ext\": null"})
    EXPECT_NE(fromControl.out.find(expected), std::string::npos) << expected;
  // Standard input reads as the file does.
  fs::create_directory(dir / "spool");
  // TMPDIR points to a new, empty directory, so a copy left behind would be the only thing in it.
  const auto piped =
      testing::runTool(tool, dir.path(),
                       {.args = {"--protocol", "pmbus", "--json", "-"},
                        .stdinFrom = dir / "bus.ctl",
                        .environment = {"TMPDIR=" + (dir / "spool").string()}});
  EXPECT_EQ(piped.out, fromControl.out) << piped.err;
  // Its temporary copy is removed at the end.
  if (testing::nativeRun() && !tool.windows) {
    EXPECT_TRUE(fs::is_empty(dir / "spool"));
  }
}

// SCL held low for 30 ms inside a transaction is past tTIMEOUT; 20 ms is not.
TEST_F(SmbusCommand, ClockLowPastTimeoutInACapture) {
  // The two holds lie on either side of the 25 ms limit, and the transactions are otherwise alike,
  // so only the length of the low can tell them apart.
  Traffic t;
  t.start().address(0x40, false).byte(0x03).holdClockLow(30000).stop();
  t.start().address(0x40, false).byte(0x03).holdClockLow(20000).stop();
  writeFile(dir / "bus.vcd", t.vcd());
  const auto result = run({"bus.vcd"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find(testing::textMode(
                tool, "0x40 Send Byte 0x03, no PEC; timeout\n")),
            std::string::npos)
      << result.out;
  // The line end right after "no PEC" is what makes this the second transaction; the first goes on
  // with "; timeout" there.
  EXPECT_NE(
      result.out.find(testing::textMode(tool, "0x40 Send Byte 0x03, no PEC\n")),
      std::string::npos)
      << result.out;
}

TEST_F(SmbusCommand, CsvRows) {
  Traffic t;
  t.writeRead(0x40, {0x79}, {0x43, 0x88}, true)
      .writeRead(0x40, {0x99}, {6, 'A', ',', 'B', '"', 'C', 'D'})
      .write(0x40, {0xFF, 0x21, 0x80});
  writeFile(dir / "bus.ctl", t.controlFile());
  const auto result =
      run({"--protocol", "pmbus", "--csv", "rows.csv", "bus.ctl"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The word's bytes come low first, so 43 88 is 0x8843: bits 15, 11, 6, 1 and 0, hence five
  // names. The block's count of 6 is not repeated in the data column, and its text holds a comma
  // and a quote, so the field is quoted and the quote doubled. at_s is empty because a control
  // file has no times.
  EXPECT_EQ(readFile(dir / "rows.csv"),
            "line,at_s,address,protocol,command,name,page,data,pec,"
            "pec_by_match,value,unit,bits,checks,command_ext\n"
            "2,,0x40,Read Word,0x79,STATUS_WORD,,43 88,ok,false,0x8843,,"
            "VOUT|POWER_GOOD#|OFF|CML|NONE_OF_THE_ABOVE,,\n"
            "20,,0x40,Block Read,0x99,MFR_ID,,41 2C 42 22 43 44,none,false,"
            "\"A,B\"\"CD\",,,,\n"
            "46,,0x40,Write Byte,0xFF,PMBUS_COMMAND_EXT,,80,none,false,128,,,,"
            "0x21\n");
}

// A line i2cdec does not write: one line naming it, status 1, no output,
// and no CSV file; from a file and through a pipe alike, and the pipe's
// temporary copy is gone afterwards.
TEST_F(SmbusCommand, BadControlLineWritesNothing) {
  std::string control = session().controlFile();
  // The low bit of 81 means a read, so WR contradicts it. The line goes in before the first read,
  // after a complete valid write, so the empty output below shows that earlier good transactions
  // are held back too.
  control.insert(control.find("SlaveADR 81 RD"), "SlaveADR 81 WR\n");
  writeFile(dir / "bus.ctl", control);
  fs::create_directory(dir / "spool");
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "piped" : "file");
    const auto result = testing::runTool(
        tool, dir.path(),
        {.args = {"--csv", "rows.csv", piped ? "-" : "bus.ctl"},
         .stdinFrom = piped ? dir / "bus.ctl" : fs::path(),
         .environment = {"TMPDIR=" + (dir / "spool").string()}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(piped ? "-: line " : "bus.ctl: line "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("SlaveADR 81 WR"), std::string::npos)
        << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
        << result.err;
    EXPECT_FALSE(fs::exists(dir / "rows.csv"));
    if (testing::nativeRun() && !tool.windows) {
      EXPECT_TRUE(fs::is_empty(dir / "spool"));
    }
  }
}

TEST_F(SmbusCommand, UsageErrors) {
  // The file exists and is readable, so a status of 2 below comes from the arguments, not from a
  // missing input.
  writeFile(dir / "bus.ctl", "");
  // 0x80 is one past the highest 7-bit address and 256 one past a byte. The empty list names no
  // input, and the one after it names two.
  const std::vector<std::vector<std::string>> bad = {
      {"--protocol", "i2c", "bus.ctl"}, {"--pec", "maybe", "bus.ctl"},
      {"--device", "0x80", "bus.ctl"},  {"--vout-mode", "256", "bus.ctl"},
      {"--csv", "-", "bus.ctl"},        {},
      {"bus.ctl", "bus.ctl"},           {"--frobnicate", "bus.ctl"}};
  for (const auto& args : bad) {
    const auto result = run(args);
    // args[0] does not exist for the empty list, hence the test first.
    EXPECT_EQ(result.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(result.err.find("i2cdec-smbus: "), std::string::npos);
  }
  // An empty control file is valid input: status 0 and a line saying so, not an error.
  const auto empty = run({"bus.ctl"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, testing::textMode(tool, "\nno SMBus transactions\n"));
}

}  // namespace
}  // namespace i2cdec

namespace i2cdec {
namespace {

// i2cdec-report --protocol: the folder holds what i2cdec-smbus says of its
// control file, and the index page a section on it; without it, neither.
TEST_F(SmbusCommand, ReportWithProtocolHoldsTheTransactions) {
  writeFile(dir / "bus.vcd", session().vcd());
  const Tool report = testing::reportTool();
  const auto made = testing::runTool(
      report, dir.path(),
      {.args = {"--protocol", "pmbus", "-o", "rep", "bus.vcd"}});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("SMBus: 8 transactions on 3 devices, 1 PEC wrong"),
            std::string::npos)
      << made.out;
  // Reads the control file the report itself wrote, so both sides start from the same text,
  // without times.
  const auto text = run({"--protocol", "pmbus", "rep/I2C_ctl.txt"});
  const auto json = run({"--protocol", "pmbus", "--json", "rep/I2C_ctl.txt"});
  EXPECT_EQ(testing::textMode(tool, readFile(dir / "rep" / "smbus.txt")),
            text.out);
  EXPECT_EQ(testing::textMode(tool, readFile(dir / "rep" / "smbus.json")),
            json.out);
  EXPECT_NE(readFile(dir / "rep" / "index.html").find("<p id=\"smbus\">8 "),
            std::string::npos);
  // A folder of its own, so files from the first run cannot be mistaken for this one's.
  const auto plain = testing::runTool(report, dir.path(),
                                      {.args = {"-o", "plain", "bus.vcd"}});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_FALSE(fs::exists(dir / "plain" / "smbus.txt"));
  EXPECT_EQ(readFile(dir / "plain" / "index.html").find("id=\"smbus\""),
            std::string::npos);
}

}  // namespace
}  // namespace i2cdec
