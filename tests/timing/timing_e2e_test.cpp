// The real i2cdec-timing: its events are i2cdec's control file of the
// importer's output, line for line; its JSON on a small capture; its
// command line and bad input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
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

// The control file's non-empty lines as "number,text", as --events names
// them.
std::string numberedEvents(const std::string& control) {
  std::istringstream in(control);
  std::string line, out;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out += std::to_string(number) + "," + line + "\n";
  }
  return out;
}

// --events rows without their times.
std::string eventsWithoutTimes(const std::string& rows) {
  std::istringstream in(rows);
  std::string line, out;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find(',');
    const auto second = line.find(',', first + 1);
    out += line.substr(0, first) + line.substr(second) + "\n";
  }
  return out;
}

// A capture of 32-bit words as a VCD with one time unit per sample.
std::string vcdOfWords(const std::string& words) {
  std::string out =
      "$timescale 1ns $end\n$scope module tb $end\n"
      "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n"
      "$enddefinitions $end\n";
  int scl = -1, sda = -1;
  const std::size_t n = words.size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const auto byte2 = static_cast<unsigned char>(words[4 * i + 2]);
    const int c = byte2 & 1, d = byte2 >> 1 & 1;
    if (c == scl && d == sda) continue;
    out += "#" + std::to_string(i) + "\n";
    if (c != scl) out += std::to_string(scl = c) + "!\n";
    if (d != sda) out += std::to_string(sda = d) + "\"\n";
  }
  out += "#" + std::to_string(n) + "\n";
  return out;
}

class TimingCommand : public ::testing::Test {
 protected:
  Tool timing = testing::timingTool();
  Tool importer = testing::importTool();
  Tool plain = testing::plainTool();
  TempDir dir;

  testing::RunResult run(const Tool& tool, std::vector<std::string> args) {
    return runTool(tool, dir.path(), {.args = std::move(args)});
  }

  // i2cdec's control file of the importer's output of `capture`.
  std::string controlFileOf(const std::vector<std::string>& importArgs) {
    const auto imported = run(importer, importArgs);
    EXPECT_EQ(imported.status, 0) << imported.err;
    const auto decoded = run(plain, {});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    return readFile(dir / "I2C_ctl.txt");
  }

  void expectEventsMatch(const std::vector<std::string>& captureArgs) {
    const std::string control = controlFileOf(captureArgs);
    std::vector<std::string> args = captureArgs;
    args.insert(args.begin(), {"--events", (dir / "events.csv").string()});
    const auto measured = run(timing, args);
    ASSERT_EQ(measured.status, 0) << measured.err;
    const std::string rows = readFile(dir / "events.csv");
    EXPECT_EQ(rows.rfind("line,time_s,event", 0), 0u);
    EXPECT_EQ(eventsWithoutTimes(rows), numberedEvents(control));
    EXPECT_FALSE(numberedEvents(control).empty());
  }
};

TEST_F(TimingCommand, EventsAreTheControlFileOfEveryExampleAndFormat) {
  for (const char* example : {"eeprom-random-read", "mixed-traffic"}) {
    for (const char* format : {"sr", "vcd", "csv"}) {
      SCOPED_TRACE(std::string(example) + " " + format);
      expectEventsMatch(
          {(Examples / example / (std::string("capture.") + format)).string()});
    }
  }
  // The file's stamps sampled at a rate of one's choice.
  SCOPED_TRACE("--samplerate");
  expectEventsMatch({"--samplerate", "3MHz",
                     (Examples / "mixed-traffic" / "capture.vcd").string()});
}

// Random levels: coincident edges, conditions in every state, bytes cut
// short; the events still equal the control file, and each row's time is
// the sample that wrote it.
TEST_F(TimingCommand, EventsOfRandomLevelsAreTheControlFile) {
  const Tool synth{{I2CDEC_SYNTH_EXE}};
  for (const char* seed : {"1", "7"}) {
    SCOPED_TRACE(seed);
    ASSERT_EQ(run(synth, {"random", seed, (dir / "words.bin").string()}).status,
              0);
    writeFile(dir / "random.vcd", vcdOfWords(readFile(dir / "words.bin")));
    expectEventsMatch({(dir / "random.vcd").string()});
  }
  const std::string rows = readFile(dir / "events.csv");
  EXPECT_NE(rows.find("\n2,0.000000"), std::string::npos)
      << rows.substr(0, 200);
}

// A START, one clock of 4 us low and 3 us high, a STOP, at 1 ns: each
// value as measured, hand-checked.
TEST_F(TimingCommand, JsonOfASmallCapture) {
  writeFile(dir / "bus.vcd",
            "$timescale 1ns $end\n$scope module tb $end\n"
            "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n"
            "$enddefinitions $end\n#0\n$dumpvars\n1!\n1\"\n$end\n"
            "#2000\n0\"\n#5000\n0!\n#9000\n1!\n#12000\n0!\n#16000\n1!\n"
            "#17000\n1\"\n#20000\n");
  const auto result = run(timing, {"--json", "--mode", "fm", "bus.vcd"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string& json = result.out;
  for (const char* expected : {
           "\"capture\": \"bus.vcd\"",
           "\"resolution_s\": 0.000000001",
           "\"mode\": \"fm\"",
           "\"mode_chosen\": \"given\"",
           "\"transfers\": 1",
           "\"fSCL\": {\"count\": 1, \"max_hz\": 142857.143, \"median_hz\": "
           "142857.143, \"limit_hz\": 400000, \"violations\": 0",
           "\"tHD;STA\": {\"count\": 1, \"min_s\": 0.000003, \"max_s\": "
           "0.000003, \"limit_s\": 0.0000006, \"violations\": 0",
           "\"tLOW\": {\"count\": 2, \"min_s\": 0.000004, \"max_s\": 0.000004",
           "\"tHIGH\": {\"count\": 1, \"min_s\": 0.000003",
           "\"tSU;STO\": {\"count\": 1, \"min_s\": 0.000001, \"max_s\": "
           "0.000001, \"limit_s\": 0.0000006, \"violations\": 0",
           "\"tBUF\": {\"count\": 0, \"min_s\": null",
           "\"violation_count\": 0",
           "\"violations\": []",
           "\"longest_scl_low\": {\"width_s\": 0.000004, \"at_s\": 0.000005",
       })
    EXPECT_NE(json.find(expected), std::string::npos) << expected << "\n"
                                                      << json;
  // The same in Standard-mode: tSU;STO of 1 us is below 4 us.
  const auto sm = run(timing, {"--json", "--mode", "sm", "bus.vcd"});
  EXPECT_NE(sm.out.find("{\"parameter\": \"tSU;STO\", \"at_s\": 0.000016, "
                        "\"measured_s\": 0.000001, \"limit_s\": 0.000004, "
                        "\"line\": 4}"),
            std::string::npos)
      << sm.out;
  // The page on standard output leaves it open for the report after it.
  const auto both = run(timing, {"--html", "-", "--json", "bus.vcd"});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_NE(both.out.find("</html>"), std::string::npos);
  EXPECT_NE(both.out.find("\"violation_count\""), std::string::npos);
  EXPECT_LT(both.out.find("</html>"), both.out.find("\"violation_count\""));
  // Times count from the capture's first stamp: a VCD that begins at 5 us.
  const std::string late =
      "$timescale 1ns $end\n$scope module tb $end\n"
      "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n"
      "$enddefinitions $end\n#5000\n$dumpvars\n1!\n1\"\n$end\n"
      "#7000\n0\"\n#10000\n0!\n#14000\n1!\n#17000\n0!\n#21000\n1!\n"
      "#22000\n1\"\n#25000\n";
  writeFile(dir / "late.vcd", late);
  const auto shifted =
      run(timing, {"--json", "--events", "late.csv", "late.vcd"});
  ASSERT_EQ(shifted.status, 0) << shifted.err << late;
  EXPECT_NE(shifted.out.find("\"longest_scl_low\": {\"width_s\": 0.000004, "
                             "\"at_s\": 0.00001,"),
            std::string::npos)
      << shifted.out;
  EXPECT_NE(readFile(dir / "late.csv").find("2,0.000007000000,START"),
            std::string::npos)
      << readFile(dir / "late.csv");
  // And as text, with the row marked.
  const auto text = run(timing, {"--mode", "sm", "bus.vcd"});
  EXPECT_NE(text.out.find("tSU;STO   >= 4 us"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("at 0.000016000 s  tSU;STO  1 us, limit >= 4 us  "
                          "(line 4)"),
            std::string::npos)
      << text.out;
}

TEST_F(TimingCommand, BadCommandLinesAndInputs) {
  writeFile(dir / "bus.vcd", readFile(Examples / "mixed-traffic/capture.vcd"));
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{}, 2, "no CAPTURE given"},
      {{"--mode", "hs", "bus.vcd"},
       2,
       "--mode 'hs' is not sm, fm, fm+ or smbus"},
      {{"--limits", "none.csv", "bus.vcd"},
       2,
       "--limits 'none.csv': can't open"},
      {{"--min-pulse", "50", "bus.vcd"}, 2, "--min-pulse '50' needs a unit"},
      {{"--min-pulse", "0ns", "bus.vcd"}, 2, "--min-pulse '0ns'"},
      {{"--samplerate", "0", "bus.vcd"}, 2, "--samplerate '0'"},
      {{"--samplerate", "200GHz", "bus.vcd"}, 2, "faster than any analyser"},
      {{"--fast", "bus.vcd"}, 2, "unknown option '--fast'"},
      {{"--events"}, 2, "--events needs a value"},
      {{"missing.vcd"}, 1, "missing.vcd"},
      {{"--scl", "SDA", "bus.vcd"}, 1, "--scl and --sda name the same line"},
      {{"--scl", "nope", "bus.vcd"}, 1, "nope"},
      {{"--events", "no/such/dir/e.csv", "bus.vcd"}, 1, "no/such/dir/e.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result = run(timing, c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // One line, but for the channel list that says what to give.
    if (c.status == 1 && c.args[0] != "--scl")
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
          << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
  }
  // A sampled capture with no rate can't be timed.
  writeFile(dir / "rows.csv", "SCL,SDA\n1,1\n1,0\n0,0\n");
  const auto rateless = run(timing, {"rows.csv"});
  EXPECT_EQ(rateless.status, 1);
  EXPECT_NE(rateless.err.find("give --samplerate HZ"), std::string::npos)
      << rateless.err;
  // With one it can.
  EXPECT_EQ(run(timing, {"--samplerate", "1MHz", "rows.csv"}).status, 0);
}

// The events file is written as every output: a disk that fills is an
// error, and the output is never left half-written.
// The real captures of an instrument that records one line twice, through
// a logic probe and through its analog input.
TEST_F(TimingCommand, RealAnalogLinesDecodeLikeTheirLogicTwins) {
  const fs::path dumps = fs::path(I2CDEC_IMPORT_FIXTURES) / "sigrok-dumps";
  const std::string scl =
      (dumps / "sainsmart_dds120_powerup_scl_analog.sr").string();
  const std::string sda =
      (dumps / "sainsmart_dds120_powerup_sda_analog.sr").string();
  const std::string logic = controlFileOf({sda});
  ASSERT_EQ(std::count(logic.begin(), logic.end(), '\n'), 8244);
  EXPECT_EQ(controlFileOf({"--sda", "SDA analog", sda}), logic);
  EXPECT_EQ(controlFileOf({scl}), logic);
  // The analog input lags the logic probes by four samples, and SDA's data
  // changes two samples after the logic SCL falls: given the lag, the lines
  // meet again.
  EXPECT_NE(controlFileOf({"--scl", "SCL analog", scl}), logic);
  EXPECT_EQ(
      controlFileOf({"--scl", "SCL analog", "--analog-delay", "500ns", scl}),
      logic);
  // The lag is measured against the logic SCL, said, and taken by auto.
  const auto said = run(timing, {"--scl", "SCL analog", scl});
  EXPECT_NE(said.err.find("'SCL analog' changes "), std::string::npos)
      << said.err;
  EXPECT_NE(said.err.find("give --analog-delay auto"), std::string::npos)
      << said.err;
  // The logic SDA's changes land next to the lagging SCL's edges.
  EXPECT_NE(said.err.find("come within 2 samples of an SCL edge"),
            std::string::npos)
      << said.err;
  const auto lined =
      run(timing, {"--scl", "SCL analog", "--analog-delay", "auto", scl});
  EXPECT_EQ(lined.err.find("within 2 samples"), std::string::npos) << lined.err;
  EXPECT_EQ(
      controlFileOf({"--scl", "SCL analog", "--analog-delay", "auto", scl}),
      logic);
  const auto json = run(timing, {"--sda", "SDA analog", "--json", sda});
  ASSERT_EQ(json.status, 0) << json.err;
  for (const char* part :
       {"\"SDA\": {\"vdd_v\": 3.125, \"levels_from\": \"measured\", "
        "\"thresholds_v\": [0.9375, 2.1875], \"resolution_v\": 0.078125",
        "\"tr\": {\"count\": 9202, ", "\"tf\": {\"count\": 9201, ",
        "\"vol_v\": {\"count\": 9202, \"max\": 0, \"limit_v\": 0.4, "
        "\"violations\": 0",
        "\"spikes_resolvable\": false, \"spikes\": null, "
        "\"one_sample_pulses\": 1, \"spikes_first\": [],",
        "\"ringing\": 0, \"ringing_first\": [],\n      \"below_ground\": 0, "
        "\"below_ground_first\": []}"})
    EXPECT_NE(json.out.find(testing::textMode(timing, part)), std::string::npos)
        << part << json.out;
  const auto text = run(timing, {"--sda", "SDA analog", sda});
  EXPECT_NE(text.out.find(testing::textMode(
                timing,
                "\nanalog lines\n  SDA: VDD 3.12 V (measured), low below "
                "0.938 V, high from 2.19 V\n")),
            std::string::npos)
      << text.out;
}

// Real captures: a Wii nunchuk's master pausing up to 252 us in the low
// before a data bit, a stretched low where tVD has no maximum (11 values,
// none a violation); and SCL and SDA rising in one sample before a STOP, a
// 0 ps tSU;STO whose order is lost (unresolved, no violation).
TEST_F(TimingCommand, RealCapturesStretchedLowsAndEdgesInOneSample) {
  const fs::path dumps = fs::path(I2CDEC_IMPORT_FIXTURES) / "sigrok-dumps";
  const auto wii =
      run(timing, {"--json", (dumps / "wii_nunchuk_data_idle.sr").string()});
  ASSERT_EQ(wii.status, 0) << wii.err;
  for (const char* part :
       {"\"violation_count\": 0,", "\"violations\": [],",
        "\"tVD;DAT\": {\"count\": 28, \"min_s\": 0, \"max_s\": 0.000252, "
        "\"limit_s\": 0.00000345, \"violations\": 0, \"unresolved\": 0, "
        "\"stretched\": 6}",
        "\"stretched\": 5}",
        "{\"parameter\": \"tVD;DAT\", \"at_s\": 0.772619, \"measured_s\": "
        "0.000252, \"line\": 3, \"why\": \"stretched\"}"})
    EXPECT_NE(wii.out.find(part), std::string::npos) << part << wii.out;
  const auto text =
      run(timing, {(dumps / "wii_nunchuk_data_idle.sr").string()});
  EXPECT_NE(text.out.find(testing::textMode(timing, "violations: 0\n")),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(testing::textMode(
                timing, "where the limit doesn't apply: 11\n")),
            std::string::npos)
      << text.out;
  const auto pca =
      run(timing, {"--json", (dumps / "pca9571_simple.sr").string()});
  ASSERT_EQ(pca.status, 0) << pca.err;
  EXPECT_NE(pca.out.find("\"tSU;STO\": {\"count\": 1, \"min_s\": 0, "
                         "\"max_s\": 0, \"limit_s\": 0.0000006, "
                         "\"violations\": 0, \"unresolved\": 1,"),
            std::string::npos)
      << pca.out;
  EXPECT_NE(pca.out.find("\"violation_count\": 0,"), std::string::npos);
}

TEST_F(TimingCommand, ScopeCsvMeasuresAsItsSession) {
  // A Tektronix scope's CSV, its settings block first, and the sigrok
  // session of the same samples: the same analog lines, to the digit.
  const fs::path dumps = fs::path(I2CDEC_IMPORT_FIXTURES) / "sigrok-dumps";
  const auto analog = [&](const std::vector<std::string>& args) {
    const auto result = run(timing, args);
    EXPECT_EQ(result.status, 0) << result.err;
    const std::size_t from = result.out.find("\"analog\": {");
    const std::size_t to = result.out.find("\n  },", from);
    return from == std::string::npos ? std::string()
                                     : result.out.substr(from, to - from);
  };
  const std::string session =
      analog({"--json", "--scl", "SCL", "--sda", "SDA",
              (dumps / "rtc_ds1307_snippet.sr").string()});
  EXPECT_NE(session.find("\"tr\": {\"count\": 19, "), std::string::npos)
      << session;
  EXPECT_EQ(analog({"--json", "--scl", "CH2", "--sda", "CH1",
                    (dumps / "rtc_ds1307_snippet.csv").string()}),
            session);
}

TEST_F(TimingCommand, AnalogOptionsAndPipes) {
  std::string csv = "Time,SCL,SDA\n";
  for (int i = 0; i < 400; ++i)
    csv += std::to_string(i) + "e-7," + (i / 20 % 2 ? "3.3" : "0.0") + ",3.3\n";
  writeFile(dir / "scope.csv", csv);
  writeFile(dir / "one.csv", "CH1\n0.12\n3.28\n3.31\n");
  const std::string file = (dir / "scope.csv").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--threshold-low", "1 volt", file},
       2,
       "--threshold-low '1 volt' is not a voltage above 0 (0.99, 2.31V, "
       "990mV)"},
      {{"--threshold-low", "2V", "--threshold-high", "900mV", file},
       2,
       "--threshold-low must be under --threshold-high"},
      {{"--analog-delay", "1us", file},
       1,
       "--analog-delay moves an analog line against a logic one, and both "
       "lines are analog"},
      {{(dir / "one.csv").string()},
       1,
       "one column: an analog CSV needs a time column (or Start and "
       "Increment) and a column of volts per channel"},
      {{"-"},
       1,
       "an analog capture is read twice (its levels, then its edges), which "
       "a pipe can't do: save it to a file first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto result =
        runTool(timing, dir.path(), {.args = c.args, .stdinFrom = file});
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1)
        << result.err;
  }
  // Lows that settle at 0.6 V, with a converter's 10 mV steps: a VOL
  // violation a low, each on a line of its own among the others.
  std::string high = "Time,SCL,SDA\n";
  for (int i = 0; i < 4000; ++i)
    high +=
        std::to_string(i) + "e-7," +
        (i / 50 % 2 ? (i % 2 ? "3.31" : "3.30") : (i % 2 ? "0.61" : "0.60")) +
        ",3.3\n";
  writeFile(dir / "high-low.csv", high);
  const auto text = run(timing, {(dir / "high-low.csv").string()});
  ASSERT_EQ(text.status, 0) << text.err;
  std::istringstream lines(text.out);
  std::size_t listed = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("  VOL SCL  0.6 V, limit <= 0.4 V  (") == std::string::npos)
      continue;
    ++listed;
    EXPECT_EQ(line.find(" at ", line.find(" at ") + 1), std::string::npos)
        << line;
  }
  EXPECT_GT(listed, 10u) << text.out;
  const auto given = run(timing, {"--threshold-high", "2.1V", "--json", file});
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_NE(given.out.find("\"vdd_v\": 3, \"levels_from\": "
                           "\"--threshold-high\", \"thresholds_v\": [0.9, "
                           "2.1]"),
            std::string::npos)
      << given.out;
}

TEST_F(TimingCommand, EventsThatCanNotBeWrittenAreAnError) {
  fs::create_symlink("/dev/full", dir / "full.csv");
  const auto result =
      run(timing, {"--events", "full.csv",
                   (Examples / "mixed-traffic/capture.sr").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("full.csv"), std::string::npos) << result.err;
  EXPECT_TRUE(result.out.empty());
}

TEST_F(TimingCommand, HelpAndVersion) {
  const auto help = run(timing, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: i2cdec-timing"), std::string::npos);
  const auto version = run(timing, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("i2cdec-timing ", 0), 0u);
}

}  // namespace
}  // namespace i2cdec
