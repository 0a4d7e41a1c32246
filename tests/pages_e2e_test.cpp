// The pages of i2cdec-eeprom and i2cdec-timing in a real browser: the DOM
// that headless Chromium builds from each has the cells, states and
// figures that the reports' counts say, no reference to anything outside
// the page, and a screenshot that is not blank; tidy finds no error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/tool_run.h"

namespace i2cdec {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::Tool;
using testing::writeFile;

const fs::path Examples = I2CDEC_EXAMPLES_DIR;

bool onPath(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1")
                         .c_str()) == 0;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos;
       at = text.find(what, at + what.size()))
    ++n;
  return n;
}

class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::nativeRun())
      GTEST_SKIP() << "the pages are checked with the native programs";
    if (!onPath("chromium"))
      GTEST_SKIP() << "needs Debian's chromium (apt-get install chromium)";
    // Chromium that can't start here (no sandbox for this user in this
    // container, say) is a reason to skip, said once.
    static const std::string cannot = [this] {
      writeFile(dir / "probe.html", "<!DOCTYPE html><title>probe</title>");
      const auto probe = chromium(dir / "probe.html", "--dump-dom");
      return probe.status == 0 && probe.out.find("probe") != std::string::npos
                 ? std::string()
                 : "headless chromium does not start here: " +
                       probe.err.substr(0, 300);
    }();
    if (!cannot.empty()) GTEST_SKIP() << cannot;
  }

  // Chromium headless on `page`: the DOM it builds, or a screenshot.
  testing::RunResult chromium(const fs::path& page, const std::string& action) {
    std::vector<std::string> command = {
        "chromium",
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=" + (dir / "profile").string(),
        "--window-size=1280,800",
        action,
        "file://" + page.string()};
    // Chromium runs as root only without its sandbox.
    if (geteuid() == 0) command.insert(command.begin() + 1, "--no-sandbox");
    return runTool(Tool{command}, dir.path());
  }

  // The checks every page must pass; the DOM for more.
  std::string checked(const fs::path& page) {
    const std::string html = readFile(page);
    for (const char* outside :
         {"http:", "https:", "src=", "url(", "@import", "<script", "<link"})
      EXPECT_EQ(html.find(outside), std::string::npos)
          << page << " refers to " << outside;
    if (onPath("tidy")) {
      const auto tidy =
          runTool(Tool{{"tidy", "-errors", "-q", page.string()}}, dir.path());
      EXPECT_EQ(tidy.status, 0) << tidy.err;
    }
    const auto shot =
        chromium(page, "--screenshot=" + (dir / "shot.png").string());
    EXPECT_EQ(shot.status, 0) << shot.err;
    writeFile(dir / "blank.html", "<!DOCTYPE html><title>x</title>");
    const auto blank = chromium(dir / "blank.html",
                                "--screenshot=" + (dir / "blank.png").string());
    EXPECT_EQ(blank.status, 0) << blank.err;
    EXPECT_GT(fs::file_size(dir / "shot.png"),
              2 * fs::file_size(dir / "blank.png"))
        << page << ": the screenshot looks blank";
    const auto dom = chromium(page, "--dump-dom");
    EXPECT_EQ(dom.status, 0) << dom.err;
    return dom.out;
  }

  Tool eeprom = testing::eepromTool();
  Tool timing = testing::timingTool();
  TempDir dir;
};

TEST_F(Pages, EepromMapHasACellPerAddressInItsState) {
  writeFile(dir / "I2C_ctl.txt",
            readFile(Examples / "mixed-traffic" / "expected_ctl.txt"));
  const auto made = runTool(eeprom, dir.path(),
                            {.args = {"--html", "map.html", "-o", "m.bin"}});
  ASSERT_EQ(made.status, 0) << made.err;
  // 6 bytes read, 2 written, 8 known, 120 unknown (the report's counts).
  ASSERT_NE(made.err.find("6 bytes read, 2 bytes written, 8 addresses "
                          "known, 120 unknown"),
            std::string::npos)
      << made.err;
  const std::string dom = checked(dir / "map.html");
  EXPECT_EQ(count(dom, "class=\"r\""), 6u);
  EXPECT_EQ(count(dom, "class=\"w\""), 2u);
  EXPECT_EQ(count(dom, "class=\"m\""), 0u);
  // The unknown addresses: single cells and folded runs, 120 in all.
  std::size_t unknown = count(dom, "class=\"u\"");
  for (auto at = dom.find("data-count=\""); at != std::string::npos;
       at = dom.find("data-count=\"", at + 1))
    unknown += std::stoul(dom.substr(at + 12));
  EXPECT_EQ(unknown, 120u);
  // A written cell says its line; a row, the lines of its bytes.
  EXPECT_NE(dom.find("written, line "), std::string::npos);
  EXPECT_NE(dom.find(": control-file line"), std::string::npos);
}

// A 24M02 read at a few places: mostly folded (how fast a map opens is
// measured by bench/run.sh pages, not here).
TEST_F(Pages, LargestChipFolds) {
  std::string control;
  for (int block = 0; block < 4; ++block) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "\nSTART\nSlaveADR %02X WR\nACK\n12\nACK\n34\nACK\n\nSTART\n"
                  "SlaveADR %02X RD\nACK\n",
                  0xA0 | block << 1, 0xA1 | block << 1);
    control += line;
    for (int i = 0; i < 64; ++i)
      control += i == 63 ? "5A\nNACK\n" : "5A\nACK\n";
    control += "\nSTOP\n";
  }
  writeFile(dir / "I2C_ctl.txt", control);
  const auto made = runTool(
      eeprom, dir.path(),
      {.args = {"--chip", "24M02", "--html", "map.html", "-o", "m.bin"}});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string dom = checked(dir / "map.html");
  EXPECT_EQ(count(dom, "class=\"r\""), 256u);
  EXPECT_LT(count(dom, "data-count="), 10u);
}

// The timing page of a capture with violations: one row per parameter, a
// figure for each violation that the JSON lists.
TEST_F(Pages, TimingPageHasARowPerParameterAndAFigurePerViolation) {
  // A START, a clock of 4 us low and 3 us high, a STOP 1 us after the
  // rise, at 1 ns: in Standard-mode tHD;STA, tLOW, tHIGH and tSU;STO fail.
  writeFile(dir / "bus.vcd",
            "$timescale 1ns $end\n$scope module tb $end\n"
            "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n"
            "$enddefinitions $end\n#0\n$dumpvars\n1!\n1\"\n$end\n"
            "#2000\n0\"\n#5000\n0!\n#9000\n1!\n#12000\n0!\n#16000\n1!\n"
            "#17000\n1\"\n#20000\n");
  const auto json = runTool(timing, dir.path(),
                            {.args = {"--json", "--mode", "sm", "bus.vcd"}});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::size_t listed = count(json.out, "{\"parameter\": ");
  ASSERT_GT(listed, 0u);
  const auto made =
      runTool(timing, dir.path(),
              {.args = {"--mode", "sm", "--html", "timing.html", "bus.vcd"}});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string dom = checked(dir / "timing.html");
  EXPECT_EQ(count(dom, "<tr data-parameter="), 11u);
  EXPECT_EQ(count(dom, "<figure data-parameter=\"t") +
                count(dom, "<figure data-parameter=\"f"),
            listed);
  // Each violation's figure at the time the JSON gives.
  for (auto at = json.out.find("\"parameter\": \""); at != std::string::npos;
       at = json.out.find("\"parameter\": \"", at + 1)) {
    const std::string name =
        json.out.substr(at + 14, json.out.find('"', at + 14) - at - 14);
    const auto atS = json.out.find("\"at_s\": ", at) + 8;
    const std::string when =
        json.out.substr(atS, json.out.find(',', atS) - atS);
    EXPECT_NE(dom.find("<figure data-parameter=\"" + name + "\" data-at=\"" +
                       when + "\""),
              std::string::npos)
        << name << " at " << when;
  }
  EXPECT_NE(dom.find("class=\"violated\""), std::string::npos);
  EXPECT_NE(dom.find("data-parameter=\"stretch\""), std::string::npos);
  // Each figure names its control-file line; each histogram has a count
  // axis.
  EXPECT_NE(dom.find(" s, control-file line "), std::string::npos);
  EXPECT_NE(dom.find("data-axis=\"count\""), std::string::npos);
}

TEST_F(Pages, TimingPageShowsTheVoltsAroundEachAnalogViolation) {
  // A scope's CSV at 50 MHz: SCL clocks at 100 kHz with rises through a
  // 1.4 us RC (tr 1.19 us, over Standard-mode's 1 us) and lows that settle
  // at 0.55 V (over 0.4 V); SDA stays high.
  std::string csv = "Time,SCL,SDA\nsecond,Volt,Volt\n";
  double v = 3.3, start = 3.3;
  int edge = 0;
  bool high = true;
  for (int i = 0; i < 4500; ++i) {
    const bool now = i < 250 || (i / 250) % 2 == 0;
    const double t = (i - edge) / 50e6;
    v = high ? 3.3 - (3.3 - start) * std::exp(-t / 1.4e-6)
             : std::max(0.55, start - 2.75 / 100e-9 * t);
    if (now != high) {
      high = now;
      start = v;
      edge = i;
    }
    char row[64];
    std::snprintf(row, sizeof row, "%.8e,%.4f,3.3000\n", i / 50e6, v);
    csv += row;
  }
  writeFile(dir / "scope.csv", csv);
  const auto json = runTool(timing, dir.path(),
                            {.args = {"--json", "--mode", "sm", "scope.csv"}});
  ASSERT_EQ(json.status, 0) << json.err;
  const std::size_t analog = count(json.out, "\"line_name\": \"SCL\", \"at_s");
  ASSERT_GT(analog, 5u);
  const auto made =
      runTool(timing, dir.path(),
              {.args = {"--mode", "sm", "--html", "timing.html", "scope.csv"}});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string dom = checked(dir / "timing.html");
  EXPECT_EQ(count(dom, "<figure class=\"analog\""), analog);
  // Every violation is an analog one, each drawn: none said to be left out.
  EXPECT_EQ(dom.find("more violations"), std::string::npos);
  for (auto at = json.out.find("{\"parameter\": \""); at != std::string::npos;
       at = json.out.find("{\"parameter\": \"", at + 1)) {
    const std::string name =
        json.out.substr(at + 15, json.out.find('"', at + 15) - at - 15);
    if (name != "tr" && name != "VOL") continue;
    const auto atS = json.out.find("\"at_s\": ", at) + 8;
    const std::string when =
        json.out.substr(atS, json.out.find(',', atS) - atS);
    EXPECT_NE(dom.find("<figure class=\"analog\" data-parameter=\"" + name +
                       "\" data-line=\"SCL\" data-at=\"" + when + "\""),
              std::string::npos)
        << name << " at " << when;
  }
  // The levels drawn, the stretch shaded, a histogram of tr and tf a line.
  for (const char* part :
       {"data-level=\"VDD\"", "data-level=\"0.7 VDD\"",
        "data-level=\"0.3 VDD\"", "data-shade=\"measured\"",
        "data-histogram=\"tr SCL\"", "data-histogram=\"tf SCL\"",
        "<tr data-parameter=\"VOL\" data-line=\"SCL\" class=\"violated\">"})
    EXPECT_NE(dom.find(part), std::string::npos) << part;
}

// Every example capture's timing page, and its control file's map: the
// same checks, with the figures and rows the JSON and the report count.
TEST_F(Pages, EveryExampleInEveryFormat) {
  for (const char* example : {"eeprom-random-read", "mixed-traffic"}) {
    for (const char* format : {"sr", "vcd", "csv"}) {
      SCOPED_TRACE(std::string(example) + " " + format);
      const std::string capture =
          (Examples / example / (std::string("capture.") + format)).string();
      const auto json =
          runTool(timing, dir.path(), {.args = {"--json", capture}});
      ASSERT_EQ(json.status, 0) << json.err;
      ASSERT_EQ(runTool(timing, dir.path(),
                        {.args = {"--html", "timing.html", capture}})
                    .status,
                0);
      const std::string dom = checked(dir / "timing.html");
      EXPECT_EQ(count(dom, "<tr data-parameter="), 11u);
      EXPECT_EQ(count(dom, "<figure data-parameter=\"t") +
                    count(dom, "<figure data-parameter=\"f"),
                count(json.out, "{\"parameter\": "));
    }
    writeFile(dir / "I2C_ctl.txt",
              readFile(Examples / example / "expected_ctl.txt"));
    const auto made = runTool(eeprom, dir.path(),
                              {.args = {"--html", "map.html", "-o", "m.bin"}});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string dom = checked(dir / "map.html");
    EXPECT_GT(count(dom, "class=\"r\""), 0u);
  }
}

TEST_F(Pages, BadPathsWriteNothing) {
  writeFile(dir / "I2C_ctl.txt",
            readFile(Examples / "mixed-traffic" / "expected_ctl.txt"));
  const auto eepromBad =
      runTool(eeprom, dir.path(),
              {.args = {"--html", "no/such/map.html", "-o", "m.bin"}});
  EXPECT_EQ(eepromBad.status, 1);
  EXPECT_FALSE(fs::exists(dir / "m.bin"));
  const auto timingBad =
      runTool(timing, dir.path(),
              {.args = {"--html", "no/such/t.html",
                        (Examples / "mixed-traffic" / "capture.sr").string()}});
  EXPECT_EQ(timingBad.status, 1);
  EXPECT_TRUE(timingBad.out.empty());
  // Into a FIFO, read at its other end, the page is written directly.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = readFile(dir / "fifo"); });
  const auto piped =
      runTool(eeprom, dir.path(), {.args = {"--html", "fifo", "-o", "m.bin"}});
  reader.join();
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_NE(received.find("<!DOCTYPE html>"), std::string::npos);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
}

}  // namespace
}  // namespace i2cdec
