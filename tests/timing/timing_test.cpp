// The timing analyser on captures made from edges with chosen timings: one
// bus script rendered as a 1 ps VCD, a CSV and sigrok sessions at two rates,
// each measured against hand-checked values; and the glitch filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_error.h"
#include "capture/input.h"
#include "capture/pulse_filter.h"
#include "capture/reader.h"
#include "capture/time_sampler.h"
#include "import/zip_builder.h"
#include "timing/timing_analyser.h"
#include "timing/timing_page.h"
#include "timing/timing_report.h"

namespace i2cdec {
namespace {

using timing::Findings;
using timing::Mode;
using timing::Parameter;

// A level change of the bus at a time in nanoseconds.
struct Edge {
  std::int64_t ns;
  int scl, sda;  // the levels from then on; -1 leaves a line as it is
};

// The script: idle high, then each parameter of Standard-mode violated
// once (V), two exactly at their limit (U), a 30 ns SCL glitch and SCL and
// SDA changing together, both outside a transfer.
const std::vector<Edge> Script = {
    {10000, -1, 0},  // START
    {13000, 0, -1},  // tHD;STA 3000 (V)
    {14000, -1, 1},  // tHD;DAT 1000
    {18000, 1, -1},  // tLOW 5000, tSU;DAT 4000
    {21500, 0, -1},  // tHIGH 3500 (V)
    {25500, -1, 0},  // tVD;DAT 4000 (V)
    {25700, 1, -1},  // tLOW 4200 (V), tSU;DAT 200 (V), period 7700 (V)
    {30700, 0, -1},  // tHIGH 5000
    {31700, -1, 1},  // tHD;DAT 1000
    {36700, 1, -1},  // tLOW 6000 (the longest), period 11000
    {40700, -1, 0},  // repeated START: tSU;STA 4000 (V); the SDA change at
                     // 31700 set it up, so it is no data bit
    {45700, 0, -1},  // tHD;STA 5000
    {51000, 1, -1},  // tLOW 5300, period 14300
    {54000, -1, 1},  // STOP: tSU;STO 3000 (V)
    {58000, -1, 0},  // START: tBUF 4000 (V)
    {62000, 0, -1},  // tHD;STA 4000 (U)
    {67000, 1, -1},  // tLOW 5000
    {71000, -1, 1},  // STOP: tSU;STO 4000 (U)
    {80000, 0, -1},  // a glitch of 30 ns
    {80030, 1, -1},
    {90000, 0, 0},  // SCL and SDA together
    {95000, -1, 1},
    {100000, 1, -1},
    {110000, -1, -1},  // the end
};

// The levels after each edge, from idle high.
std::vector<std::pair<std::int64_t, std::pair<int, int>>> levelsOf(
    const std::vector<Edge>& edges) {
  std::vector<std::pair<std::int64_t, std::pair<int, int>>> out;
  int scl = 1, sda = 1;
  for (const Edge& e : edges) {
    if (e.scl >= 0) scl = e.scl;
    if (e.sda >= 0) sda = e.sda;
    out.push_back({e.ns, {scl, sda}});
  }
  return out;
}

std::string vcdOf(const std::vector<Edge>& edges) {
  std::string out =
      "$timescale 1ps $end\n$scope module tb $end\n"
      "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n"
      "$enddefinitions $end\n#0\n$dumpvars\n1!\n1\"\n$end\n";
  int scl = 1, sda = 1;
  for (const Edge& e : edges) {
    out += "#" + std::to_string(e.ns * 1000) + "\n";
    if (e.scl >= 0 && e.scl != scl) out += std::to_string(scl = e.scl) + "!\n";
    if (e.sda >= 0 && e.sda != sda) out += std::to_string(sda = e.sda) + "\"\n";
  }
  return out;
}

// Logic 2's digital export: a row per change, times in seconds.
std::string csvOf(const std::vector<Edge>& edges) {
  std::string out = "Time [s],SCL,SDA\n0.000000000,1,1\n";
  for (const auto& [ns, lv] : levelsOf(edges)) {
    char row[64];
    std::snprintf(row, sizeof row, "%lld.%09lld,%d,%d\n",
                  static_cast<long long>(ns / 1'000'000'000),
                  static_cast<long long>(ns % 1'000'000'000), lv.first,
                  lv.second);
    out += row;
  }
  return out;
}

// A sigrok session sampled at `rate` Hz: sample k shows the levels at
// k / rate seconds, so an edge shows at the first sample at or after it.
std::string sessionOf(const std::vector<Edge>& edges, std::uint64_t rate) {
  const auto levels = levelsOf(edges);
  const std::int64_t endNs = levels.back().first;
  const std::uint64_t samples =
      static_cast<std::uint64_t>(endNs) * rate / 1'000'000'000 + 1;
  std::string data;
  std::size_t next = 0;
  int scl = 1, sda = 1;
  for (std::uint64_t k = 0; k < samples; ++k) {
    // Sample k at k * 1e9 / rate ns, compared without rounding.
    while (next < levels.size() &&
           static_cast<std::uint64_t>(levels[next].first) * rate <=
               k * 1'000'000'000) {
      scl = levels[next].second.first;
      sda = levels[next].second.second;
      ++next;
    }
    data += static_cast<char>(scl | sda << 1);
  }
  return testing::makeSession({"samplerate=" + std::to_string(rate),
                               "probe1=SCL", "probe2=SDA", "unitsize=1"},
                              {data});
}

struct Measured {
  Findings findings;
  std::string events;
};

// As i2cdec-timing measures: through the capture's reader and, where
// asked for, the glitch filter.
Measured measure(const std::string& bytes, std::uint64_t minPulsePicos = 0) {
  capture::Capture capture(std::make_unique<capture::MemoryInput>(bytes));
  StringSink events;
  timing::TimingAnalyser analyser(&events);
  capture::CaptureOptions options;
  options.minPulsePicos = minPulsePicos;
  capture.read(options, analyser, true);
  return {analyser.findings(), events.text};
}

struct Expected {
  Parameter parameter;
  std::uint64_t count;
  std::int64_t minPicos, maxPicos;
  std::uint64_t violations, unresolved;  // in Standard-mode
};

struct Form {
  const char* name;
  std::string bytes;
  std::int64_t resolutionPicos;
  std::uint64_t glitches;
  // What changes with the resolution: tSU;DAT's 200 ns against 250 ns is
  // a violation to 10 ns, unresolved at 100 ns.
  std::uint64_t suDatViolations, suDatUnresolved;
};

TEST(TimingAnalyser, EveryParameterOfTheScriptInEveryForm) {
  const Form forms[] = {
      {"VCD at 1 ps", vcdOf(Script), 1, 1, 1, 0},
      {"CSV", csvOf(Script), 1, 1, 1, 0},
      {"session at 100 MHz", sessionOf(Script, 100'000'000), 10'000, 1, 1, 0},
      // 80.03 us shows at 80.1 us: the glitch is a level of one sample.
      {"session at 10 MHz", sessionOf(Script, 10'000'000), 100'000, 0, 0, 1},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const Findings f = measure(form.bytes).findings;
    const std::size_t sm = static_cast<std::size_t>(Mode::Standard);
    EXPECT_EQ(f.clock.resolutionPicos(), form.resolutionPicos);
    EXPECT_EQ(f.transfers, 2u);
    const Expected expected[] = {
        {Parameter::HdSta, 3, 3'000'000, 5'000'000, 1, 1},
        {Parameter::SuSta, 1, 4'000'000, 4'000'000, 1, 0},
        {Parameter::SuSto, 2, 3'000'000, 4'000'000, 1, 1},
        {Parameter::Buf, 1, 4'000'000, 4'000'000, 1, 0},
        {Parameter::Low, 5, 4'200'000, 6'000'000, 1, 0},
        {Parameter::High, 2, 3'500'000, 5'000'000, 1, 0},
        {Parameter::HdDat, 2, 1'000'000, 4'000'000, 0, 0},
        {Parameter::VdDat, 2, 1'000'000, 4'000'000, 1, 0},
        {Parameter::SuDat, 2, 200'000, 4'000'000, form.suDatViolations,
         form.suDatUnresolved},
        {Parameter::Fscl, 3, 7'700'000, 14'300'000, 1, 0},
    };
    for (const Expected& e : expected) {
      const auto p = static_cast<std::size_t>(e.parameter);
      SCOPED_TRACE(std::string(timing::parameterName(e.parameter)));
      EXPECT_EQ(f.stats[p].count, e.count);
      EXPECT_EQ(f.clock.picos(f.stats[p].minTicks), e.minPicos);
      EXPECT_EQ(f.clock.picos(f.stats[p].maxTicks), e.maxPicos);
      EXPECT_EQ(f.counts[sm][p].violations, e.violations);
      EXPECT_EQ(f.counts[sm][p].unresolved, e.unresolved);
    }
    // The median of 7.7, 11 and 14.3 us: 11 us, Standard-mode's range.
    EXPECT_EQ(f.clock.picos(f.periods.median()), 11'000'000);
    const timing::ModeChoice choice = timing::chooseMode(f, std::nullopt);
    EXPECT_EQ(choice.mode, Mode::Standard);
    EXPECT_EQ(choice.how, "median");
    ASSERT_TRUE(f.longestLowTicks.has_value());
    EXPECT_EQ(f.clock.picos(*f.longestLowTicks), 6'000'000);
    EXPECT_EQ(f.clock.at(f.longestLow.tick), 30'700'000);
    EXPECT_EQ(f.glitchCount, form.glitches);
    if (form.glitches != 0) {
      EXPECT_TRUE(f.glitches[0].scl);
      EXPECT_EQ(f.clock.at(f.glitches[0].startTick), 80'000'000);
      EXPECT_EQ(f.clock.picos(f.glitches[0].ticks), 30'000);
    }
    EXPECT_EQ(f.coincidentCount, 1u);
    EXPECT_EQ(f.clock.at(f.coincident[0].tick), 90'000'000);
  }
}

// The violations in time order, each with the control-file line of the
// first event at or after its start.
TEST(TimingAnalyser, ViolationsCarryTheirPlaceAndLine) {
  const Measured m = measure(vcdOf(Script));
  const auto& listed =
      m.findings.violations[static_cast<std::size_t>(Mode::Standard)];
  ASSERT_EQ(listed.size(), 9u);
  // The events: each START and STOP with its empty line before it; no
  // byte completes, so the repeated START repeats the START before it and
  // is dropped, as i2cdec drops it.
  EXPECT_EQ(m.events,
            "line,time_s,event\n"
            "2,0.000010000000,START\n"
            "4,0.000054000000,STOP\n"
            "6,0.000058000000,START\n"
            "8,0.000071000000,STOP\n");
  struct Want {
    Parameter parameter;
    std::int64_t atPicos;
    timing::LineNumber line;
  };
  // Each at its interval's first edge; the first event at or after it is
  // the START of line 2 for the first, else the STOP of line 4.
  const Want wants[] = {
      {Parameter::HdSta, 10'000'000, 2}, {Parameter::High, 18'000'000, 4},
      {Parameter::Fscl, 18'000'000, 4},  {Parameter::VdDat, 21'500'000, 4},
      {Parameter::Low, 21'500'000, 4},   {Parameter::SuDat, 25'500'000, 4},
      {Parameter::SuSta, 36'700'000, 4}, {Parameter::SuSto, 51'000'000, 4},
      {Parameter::Buf, 54'000'000, 4},
  };
  std::vector<std::pair<std::int64_t, std::string>> got, want;
  for (const auto& v : listed)
    got.push_back({m.findings.clock.at(v.startTick),
                   std::string(timing::parameterName(v.parameter)) + " line " +
                       std::to_string(v.line)});
  for (const Want& w : wants)
    want.push_back({w.atPicos, std::string(timing::parameterName(w.parameter)) +
                                   " line " + std::to_string(w.line)});
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// A clock inside one transfer, from a START at 10 us with SDA held low:
// a rise every `periods` ns (each SCL high 2 us), and a STOP after it.
std::vector<Edge> clockOf(const std::vector<std::int64_t>& periods) {
  std::vector<Edge> edges = {{10'000, -1, 0}, {15'000, 0, -1}};
  std::int64_t rise = 20'000;
  for (const std::int64_t period : periods) {
    edges.push_back({rise, 1, -1});
    edges.push_back({rise + 2'000, 0, -1});
    rise += period;
  }
  edges.push_back({rise, 1, -1});
  edges.push_back({rise + 5'000, -1, 1});
  edges.push_back({rise + 20'000, -1, -1});
  return edges;
}

// Behaviours at the edges of the rules, each on a small capture: what is
// measured, judged and reported.
TEST(TimingAnalyser, BehavioursAtTheEdges) {
  const std::size_t sm = static_cast<std::size_t>(Mode::Standard);
  const auto report = [](const Findings& f,
                         std::optional<Mode> mode = std::nullopt) {
    return timing::reportModel(f, timing::chooseMode(f, mode),
                               {"a\\b\"c.vcd", "VCD", ""});
  };
  {
    SCOPED_TRACE("the first level is no glitch");
    const Findings f =
        measure(vcdOf({{20, 0, -1}, {5'000, 1, -1}, {10'000, -1, -1}}))
            .findings;
    EXPECT_EQ(f.glitchCount, 0u);
  }
  {
    SCOPED_TRACE(
        "SDA rising in the sample SCL rises: a 0 ps tSU;STO, whose "
        "order is lost: unresolved, never a violation");
    const Findings f = measure(sessionOf({{10'000, -1, 0},
                                          {15'000, 0, -1},
                                          {20'000, 1, 1},
                                          {30'000, -1, -1}},
                                         1'000'000))
                           .findings;
    const auto suSto = static_cast<std::size_t>(Parameter::SuSto);
    EXPECT_EQ(f.stats[suSto].count, 1u);
    EXPECT_EQ(f.clock.picos(f.stats[suSto].minTicks), 0);
    EXPECT_EQ(f.counts[sm][suSto].violations, 0u);
    EXPECT_EQ(f.counts[sm][suSto].unresolved, 1u);
    EXPECT_EQ(f.stats[static_cast<std::size_t>(Parameter::Fscl)].count, 0u);
    EXPECT_EQ(timing::chooseMode(f, std::nullopt).how, "no clock");
  }
  {
    SCOPED_TRACE("two SDA changes in one low: one tVD measurement");
    const Findings f = measure(vcdOf({{10'000, -1, 0},
                                      {15'000, 0, -1},
                                      {16'000, -1, 1},
                                      {17'000, -1, 0},
                                      {20'000, 1, -1},
                                      {25'000, 0, -1},
                                      {30'000, 1, -1},
                                      {35'000, -1, 1},
                                      {40'000, -1, -1}}))
                           .findings;
    EXPECT_EQ(f.stats[static_cast<std::size_t>(Parameter::VdDat)].count, 1u);
  }
  {
    SCOPED_TRACE(
        "periods of 9 and 11 us: the median of an even count is "
        "the mean of the middle two, 100 kHz");
    const Findings f =
        measure(vcdOf(clockOf({9'000, 11'000, 9'000, 11'000}))).findings;
    const auto model = report(f);
    EXPECT_EQ(model.mode.mode, Mode::Standard);
    EXPECT_NE(model.mode.reason.find("of 100 kHz"), std::string::npos)
        << model.mode.reason;
    const std::string json = timing::jsonReport(model);
    EXPECT_NE(json.find("\"median_hz\": 100000,"), std::string::npos) << json;
    // The fastest clock is max_hz.
    EXPECT_NE(json.find("\"max_hz\": 111111.1"), std::string::npos) << json;
    // A name with a backslash and a quote stays valid JSON.
    EXPECT_NE(json.find("\"capture\": \"a\\\\b\\\"c.vcd\""), std::string::npos)
        << json;
    // The text's fSCL row: the lowest frequency, then the highest.
    const std::string text = timing::textReport(model);
    EXPECT_NE(text.find("90.91 kHz   111.1 kHz"), std::string::npos) << text;
  }
  {
    SCOPED_TRACE("more than 100 violations: the first 100, and how many more");
    const Findings f =
        measure(vcdOf(clockOf(std::vector<std::int64_t>(120, 10'000))))
            .findings;
    const auto model = report(f, Mode::Standard);
    const std::string text = timing::textReport(model);
    EXPECT_NE(text.find("  ... and 20 more (--json lists the first 1000)"),
              std::string::npos)
        << text;
    for (std::size_t i = 1; i < model.violations.size(); ++i)
      EXPECT_LE(model.violations[i - 1].startTick,
                model.violations[i].startTick);
  }
  {
    SCOPED_TRACE("a glitch names its line; the span is in seconds");
    const Findings f =
        measure(vcdOf({{10'000, -1, 0}, {10'010, -1, 1}, {110'000, -1, -1}}))
            .findings;
    const std::string json = timing::jsonReport(report(f));
    EXPECT_NE(json.find("{\"line_name\": \"SDA\", \"at_s\": 0.00001, "
                        "\"width_s\": 0.00000001}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"span_s\": 0.00011,"), std::string::npos) << json;
  }
  {
    SCOPED_TRACE("times count from the capture's first stamp, also negative");
    const std::string csv =
        "Time [s],SCL,SDA\n-0.000005,1,1\n0,1,0\n0.000005,0,0\n"
        "0.00001,1,0\n0.000015,1,1\n0.00002,1,1\n";
    const Measured m = measure(csv);
    EXPECT_EQ(m.events.substr(0, m.events.find('\n', 19) + 1),
              "line,time_s,event\n2,0.000000000000,START\n");
    EXPECT_EQ(timing::jsonSeconds(0), "0");
    EXPECT_EQ(timing::jsonSeconds(-5'000'000), "-0.000005");
  }
}

// A transfer of bits from a START at 10 us: for each bit, SDA takes its
// level `delay` ns after SCL falls, SCL rises 5 us after the fall and falls
// 5 us later; `end` closes it: 'P' a STOP, 'S' a repeated START, each set
// up by SDA changing `endDelay` ns into the last low.
std::vector<Edge> bitsOf(const std::vector<std::pair<int, std::int64_t>>& bits,
                         char end, int endLevel, std::int64_t endDelay) {
  std::vector<Edge> edges = {{10'000, -1, 0}, {15'000, 0, -1}};
  std::int64_t fall = 15'000;
  for (const auto& [level, delay] : bits) {
    edges.push_back({fall + delay, -1, level});
    edges.push_back({fall + 5'000, 1, -1});
    edges.push_back({fall + 10'000, 0, -1});
    fall += 10'000;
  }
  edges.push_back({fall + endDelay, -1, endLevel});
  edges.push_back({fall + 5'000, 1, -1});
  edges.push_back({fall + 8'000, -1, end == 'P' ? 1 : 0});
  edges.push_back({fall + 20'000, -1, -1});
  return edges;
}

// The data valid time is measured on data bits alone: tVD;ACK on the ninth
// rise of a byte, tVD;DAT on the others, and none on the SDA change that
// sets up a STOP or a repeated START.  A STOP after a STOP measures no
// tSU;STO.  Edges in one sample are told apart by SCL's direction.
TEST(TimingAnalyser, DataBitsConditionsAndEdgesInOneSample) {
  const std::size_t sm = static_cast<std::size_t>(Mode::Standard);
  const auto vdDat = static_cast<std::size_t>(Parameter::VdDat);
  const auto vdAck = static_cast<std::size_t>(Parameter::VdAck);
  const auto suSto = static_cast<std::size_t>(Parameter::SuSto);
  std::vector<std::pair<int, std::int64_t>> byte;
  for (int i = 0; i < 8; ++i) byte.push_back({i % 2, 1'000});
  {
    SCOPED_TRACE("a late acknowledge");
    auto bits = byte;
    bits.push_back({0, 4'000});  // the ACK, 4 us after the fall
    const Findings f = measure(vcdOf(bitsOf(bits, 'P', 0, 1'000))).findings;
    EXPECT_EQ(f.stats[vdAck].count, 1u);
    EXPECT_EQ(f.counts[sm][vdAck].violations, 1u);
    EXPECT_EQ(f.counts[sm][vdDat].violations, 0u);
    // Seven changes of the byte's bits; the first bit keeps SDA low.
    EXPECT_EQ(f.stats[vdDat].count, 7u);
  }
  for (const char end : {'P', 'S'}) {
    SCOPED_TRACE(end == 'P' ? "a STOP set up late" : "an Sr set up late");
    const Findings f =
        measure(vcdOf(bitsOf(byte, end, end == 'P' ? 0 : 1, 4'000))).findings;
    EXPECT_EQ(f.counts[sm][vdDat].violations, 0u);
    EXPECT_EQ(f.counts[sm][vdAck].violations, 0u);
    EXPECT_EQ(f.stats[vdDat].count, 7u);
  }
  {
    SCOPED_TRACE("SDA changing three times in one low");
    // tHD;DAT from the fall to the first change (1 us), tVD;DAT to the
    // last (3 us), tSU;DAT from the last to the rise (2 us).
    const Findings f = measure(vcdOf({{10'000, -1, 0},
                                      {15'000, 0, -1},
                                      {16'000, -1, 1},
                                      {17'000, -1, 0},
                                      {18'000, -1, 1},
                                      {20'000, 1, -1},
                                      {25'000, 0, -1},
                                      {30'000, -1, -1}}))
                           .findings;
    const std::string json = timing::jsonReport(timing::reportModel(
        f, timing::chooseMode(f, Mode::Standard), {"c", "VCD", ""}));
    for (const char* says :
         {"\"tHD;DAT\": {\"count\": 1, \"min_s\": 0.000001, "
          "\"max_s\": 0.000001,",
          "\"tVD;DAT\": {\"count\": 1, \"min_s\": 0.000003, ",
          "\"tSU;DAT\": {\"count\": 1, \"min_s\": 0.000002, "})
      EXPECT_NE(json.find(says), std::string::npos) << says << "\n" << json;
  }
  {
    SCOPED_TRACE("a STOP after a STOP");
    const Findings f = measure(vcdOf({{10'000, -1, 0},
                                      {15'000, 0, -1},
                                      {20'000, 1, -1},
                                      {25'000, -1, 1},  // STOP
                                      {30'000, 0, -1},
                                      {31'000, -1, 0},
                                      {35'000, 1, 1},  // no START before
                                      {40'000, -1, -1}}))
                           .findings;
    EXPECT_EQ(f.stats[suSto].count, 1u);
  }
  {
    SCOPED_TRACE("edges in one sample, by SCL's direction");
    // At 1 MHz: SDA changes in the sample SCL falls (a zero hold), then in
    // the sample it rises.
    const Findings f = measure(sessionOf({{10'000, -1, 0},
                                          {15'000, 0, 1},
                                          {20'000, 1, 0},
                                          {30'000, -1, -1}},
                                         1'000'000))
                           .findings;
    EXPECT_EQ(f.coincidentCount, 2u);
    EXPECT_EQ(f.coincidentFall, 1u);
    EXPECT_EQ(f.coincidentRise, 1u);
    const std::string text = timing::textReport(timing::reportModel(
        f, timing::chooseMode(f, std::nullopt), {"c", "sigrok", ""}));
    EXPECT_NE(text.find("1 with SCL rising"), std::string::npos) << text;
    EXPECT_NE(text.find("1 with SCL falling: SDA changing as the clock "
                        "falls, a hold time of zero"),
              std::string::npos)
        << text;
    const std::string json = timing::jsonReport(timing::reportModel(
        f, timing::chooseMode(f, std::nullopt), {"c", "sigrok", ""}));
    EXPECT_NE(json.find("\"coincident\": {\"count\": 2, \"scl_rise\": 1, "
                        "\"scl_fall\": 1"),
              std::string::npos)
        << json;
  }
}

// What the capture can't show, and a hung bus: glitches at a resolution
// too coarse to see them, with the one-sample levels counted; SCL held low
// to the end of a transfer; SDA held low while SCL is high; a tVD
// violation in a stretched low.
TEST(TimingAnalyser, ResolutionStuckLinesAndStretchedLows) {
  const auto model = [](const Findings& f) {
    return timing::reportModel(f, timing::chooseMode(f, Mode::Standard),
                               {"c", "f", ""});
  };
  {
    SCOPED_TRACE("a spike over a sample instant at 4 MHz");
    // A 20 ns pulse of SDA that a sample at 250 ns falls into.
    const Findings f = measure(sessionOf({{10'000, -1, 0},
                                          {15'000, 0, -1},
                                          {19'000, -1, 1},
                                          {20'240, -1, 0},
                                          {20'260, -1, 1},
                                          {30'000, 1, -1},
                                          {40'000, -1, -1}},
                                         4'000'000))
                           .findings;
    EXPECT_FALSE(timing::glitchesResolvable(f));
    EXPECT_EQ(f.oneSamplePulses[1], 1u);
    const std::string json = timing::jsonReport(model(f));
    EXPECT_NE(json.find("\"glitches_resolvable\": false,\n  "
                        "\"one_sample_pulses\": {\"SCL\": 0, \"SDA\": 1}"),
              std::string::npos)
        << json;
    EXPECT_NE(timing::textReport(model(f)).find(
                  "can't be seen at a resolution of 250 ns\n  levels "
                  "held one sample: SCL 0, SDA 1"),
              std::string::npos);
    EXPECT_TRUE(timing::glitchesResolvable(measure(vcdOf(Script)).findings));
  }
  {
    SCOPED_TRACE("SCL held low 35 ms to the end, SDA low 30 ms under SCL high");
    const Findings f = measure(vcdOf({{1'000, -1, 0},
                                      {30'001'000, -1, 1},  // SDA low 30 ms
                                      {40'000'000, -1, 0},  // START
                                      {40'005'000, 0, -1},
                                      {75'005'000, -1, -1}}))
                           .findings;
    ASSERT_EQ(f.stuck.size(), 2u);
    EXPECT_FALSE(f.stuck[0].scl);
    EXPECT_FALSE(f.stuck[0].toEnd);
    EXPECT_EQ(f.clock.picos(f.stuck[0].ticks), 30'000'000'000);
    EXPECT_TRUE(f.stuck[1].scl);
    EXPECT_TRUE(f.stuck[1].toEnd);
    EXPECT_EQ(f.clock.picos(f.stuck[1].ticks), 35'000'000'000);
    const std::string text = timing::textReport(model(f));
    EXPECT_NE(text.find("stuck bus: 2 times a line was held low 25 ms or more\n"
                        "  SDA held low 30 ms from 0.000001000 s while SCL is "
                        "high\n  SCL held low 35 ms from 0.040005000 s to the "
                        "end of the capture inside a transfer\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("longest SCL low in a transfer: 35 ms at 0.040005000 "
                        "s, to the end of the capture"),
              std::string::npos)
        << text;
    EXPECT_NE(timing::jsonReport(model(f)).find(
                  "{\"line_name\": \"SCL\", \"level\": 0, \"at_s\": "
                  "0.040005, \"width_s\": 0.035, \"to_end\": true, "
                  "\"in_transfer\": true}"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("SDA held low exactly 25 ms under SCL high, then 1 ns less");
    for (const std::int64_t ns : {25'000'000, 24'999'999}) {
      const Findings f = measure(vcdOf({{1'000, -1, 0},
                                        {1'000 + ns, -1, 1},
                                        {40'000'000, -1, -1}}))
                             .findings;
      EXPECT_EQ(f.stuck.size(), ns == 25'000'000 ? 1u : 0u) << ns << " ns";
    }
  }
  {
    SCOPED_TRACE(
        "a late bit in a stretched low is not judged; one in an "
        "ordinary low is a violation");
    // Lows of 5 us, the second bit's change 4 us late; and one of 20 us
    // whose SDA change comes 16 us late.
    auto bits = std::vector<std::pair<int, std::int64_t>>{
        {1, 1'000}, {0, 4'000}, {1, 1'000}, {0, 1'000}};
    std::vector<Edge> edges = bitsOf(bits, 'P', 0, 1'000);
    std::vector<Edge> stretchedBit;
    for (const Edge& e : edges) {
      Edge moved = e;
      if (e.ns > 45'000) moved.ns += 15'000;
      stretchedBit.push_back(moved);
    }
    // The fourth bit's low (from 45 us) now lasts 20 us, its change at 16 us.
    stretchedBit.push_back({55'000, -1, 1});
    std::sort(stretchedBit.begin(), stretchedBit.end(),
              [](const Edge& a, const Edge& b) { return a.ns < b.ns; });
    const Findings f = measure(vcdOf(stretchedBit)).findings;
    const auto m = model(f);
    const auto vd = static_cast<std::size_t>(Parameter::VdDat);
    EXPECT_EQ(f.counts[0][vd].violations, 1u);
    EXPECT_EQ(f.counts[0][vd].stretched, 1u);
    std::vector<std::int64_t> judged;
    for (const auto& v : m.violations)
      if (v.parameter == Parameter::VdDat)
        judged.push_back(f.clock.picos(v.ticks));
    EXPECT_EQ(judged, std::vector<std::int64_t>{4'000'000});
    ASSERT_EQ(m.notJudged.size(), 1u);
    EXPECT_EQ(f.clock.picos(m.notJudged[0].ticks), 16'000'000);
    EXPECT_EQ(f.clock.picos(m.notJudged[0].lowTicks), 20'000'000);
    EXPECT_TRUE(timing::stretched(f, m.notJudged[0]));
    const std::string json = timing::jsonReport(m);
    EXPECT_NE(json.find("\"violations\": 1, \"unresolved\": 0, "
                        "\"stretched\": 1}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"not_judged\": [\n    {\"parameter\": "
                        "\"tVD;DAT\", \"at_s\": 0.000045, \"measured_s\": "
                        "0.000016, \"line\": "),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"why\": \"stretched\"}\n  ],"), std::string::npos);
    const std::string text = timing::textReport(m);
    EXPECT_NE(text.find("\nnot judged, in a low stretched past 1.5 times the "
                        "median tLOW, where the limit doesn't apply: 1\n"
                        "  at 0.000045000 s  tVD;DAT  16 us in a low of 20 us"),
              std::string::npos)
        << text;
    // After the violations.
    EXPECT_LT(text.find("\nviolations: "), text.find("\nnot judged"));
    // The page draws it grey, apart from the violations.
    capture::Capture capture(
        std::make_unique<capture::MemoryInput>(vcdOf(stretchedBit)));
    timing::TimingAnalyser pictured;
    pictured.keepPictures();
    capture.read(capture::CaptureOptions{}, pictured, true);
    const std::string page = timing::timingPage(model(pictured.findings()));
    EXPECT_NE(page.find("<h2 id=\"not-judged\">Not judged: 1</h2>"),
              std::string::npos);
    EXPECT_NE(
        page.find("<figure data-parameter=\"tVD;DAT\" data-at=\"0.000045\" "
                  "class=\"not-judged\">"),
        std::string::npos)
        << page;
    EXPECT_NE(
        page.find("<figure data-parameter=\"tVD;DAT\" data-at=\"0.000025\">"),
        std::string::npos);
  }
}

// What the capture says beside the table: SCL held low from its start with
// no START; more stuck lines than the text lists; both lines rising from
// low at power-up; the reader's and the rate's notes in every form.
TEST(TimingReport, StuckFromTheStartPowerUpAndNotes) {
  const auto model = [](const Findings& f,
                        timing::ReportHeader header = {"c", "f", ""}) {
    return timing::reportModel(f, timing::chooseMode(f, Mode::Standard),
                               header);
  };
  {
    SCOPED_TRACE("SCL low for 40 ms from the start, no START");
    const std::string vcd =
        "$timescale 1ns $end\n$scope module tb $end\n"
        "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n"
        "$enddefinitions $end\n#0\n$dumpvars\n0!\n1\"\n$end\n"
        "#40000000\n1!\n#50000000\n";
    const Findings f = measure(vcd).findings;
    EXPECT_EQ(f.transfers, 0u);
    ASSERT_EQ(f.stuckCount, 1u);
    EXPECT_TRUE(f.stuck[0].scl);
    EXPECT_FALSE(f.stuck[0].inTransfer);
    const std::string text = timing::textReport(model(f));
    EXPECT_NE(text.find("stuck bus: 1 time a line was held low 25 ms or more\n"
                        "  SCL held low 40 ms from the start of the capture\n"),
              std::string::npos)
        << text;
    EXPECT_NE(timing::jsonReport(model(f)).find(
                  "\"stuck_count\": 1,\n  \"stuck\": [\n    {\"line_name\": "
                  "\"SCL\", \"level\": 0, \"at_s\": 0, \"width_s\": 0.04, "
                  "\"to_end\": false, \"in_transfer\": false}"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("12 lows of 26 ms outside a transfer: the first 10 listed");
    std::vector<Edge> edges;
    for (int i = 0; i < 12; ++i) {
      edges.push_back({1'000'000 + 30'000'000LL * i, 0, -1});
      edges.push_back({27'000'000 + 30'000'000LL * i, 1, -1});
    }
    edges.push_back({400'000'000, -1, -1});
    const Findings f = measure(vcdOf(edges)).findings;
    EXPECT_EQ(f.stuckCount, 12u);
    const std::string text = timing::textReport(model(f));
    EXPECT_NE(text.find("stuck bus: 12 times"), std::string::npos) << text;
    EXPECT_NE(text.find("outside a transfer\n  ... and 2 more (--json lists "
                        "the first 1000)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(timing::jsonReport(model(f)).find("\"stuck_count\": 12,"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("both lines rising from low together, then a transfer");
    // At 1 MHz: both low from 2 us, up in one sample at 5 us; then a START
    // and SCL and SDA rising together again: that one is no power-up.
    const Findings f = measure(sessionOf({{2'000, 0, 0},
                                          {5'000, 1, 1},
                                          {10'000, -1, 0},
                                          {15'000, 0, -1},
                                          {20'000, 1, 1},
                                          {30'000, -1, -1}},
                                         1'000'000))
                           .findings;
    EXPECT_EQ(f.coincidentPowerUp, 1u);
    EXPECT_EQ(f.coincidentRise, 1u);
    const std::string text = timing::textReport(model(f));
    EXPECT_NE(text.find("  1 with SCL rising:"), std::string::npos) << text;
    EXPECT_NE(text.find("  1 with both lines rising from low before the first "
                        "START: the bus powering up, no condition.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(timing::jsonReport(model(f)).find(
                  "\"scl_rise\": 1, \"scl_fall\": 1, \"power_up\": 1"),
              std::string::npos);
    // Power-up alone: no advice to sample faster.
    const Findings alone =
        measure(sessionOf({{2'000, 0, 0}, {5'000, 1, 1}, {9'000, -1, -1}},
                          1'000'000))
            .findings;
    EXPECT_EQ(timing::textReport(model(alone)).find("sample faster"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("notes in the text, the JSON and the page");
    Findings f;
    f.clock = capture::Clock(capture::TimeBase{1, 10, 0});
    f.samples = 100;
    const auto m = model(f, {"c", "f", "", {"1 analog channel ignored"}});
    const std::string rate =
        "the capture is sampled at 10 Hz: is its rate right? (--samplerate)";
    EXPECT_EQ(m.notes,
              (std::vector<std::string>{"1 analog channel ignored", rate}));
    const std::string text = timing::textReport(m);
    EXPECT_NE(text.find("\nnote: 1 analog channel ignored\nnote: " + rate +
                        "\n\nparameter"),
              std::string::npos)
        << text;
    EXPECT_NE(
        timing::jsonReport(m).find(
            "\"notes\": [\"1 analog channel ignored\", \"" + rate + "\"],"),
        std::string::npos);
    const std::string page = timing::timingPage(m);
    EXPECT_NE(
        page.find("<p class=\"note\">Note: 1 analog channel ignored.</p>"),
        std::string::npos);
    // At 10 Hz a glitch can't be seen: the page says so in its heading.
    EXPECT_NE(page.find("<h2>Glitches: can't be seen</h2>"), std::string::npos);
  }
}

// A rate or a clock under 1 kHz is hard to believe, and said.
TEST(TimingReport, ImplausibleRatesAreNoted) {
  Findings f;
  f.clock = capture::Clock(capture::TimeBase{1, 10, 0});
  EXPECT_EQ(timing::rateNote(f),
            "the capture is sampled at 10 Hz: is its rate right? "
            "(--samplerate)");
  f.clock = capture::Clock(capture::TimeBase{1, 1'000'000, 0});
  EXPECT_EQ(timing::rateNote(f), "");
  f.periods.add(2'000);  // 500 Hz
  EXPECT_EQ(timing::rateNote(f),
            "the median clock is 500 Hz, slower than any I2C bus: is the "
            "capture's rate right? (--samplerate)");
  f.periods = {};
  f.periods.add(10);  // 100 kHz
  EXPECT_EQ(timing::rateNote(f), "");
}

// SMBus's 100 kHz class: a clock high over 50 us and a 150 ns hold break
// its greatest tHIGH and least tHD;DAT, each violation naming the limit it
// broke; I2C-bus modes set neither.  A limits file lays a part's own limits
// over the mode's and says where it is wrong.
TEST(TimingAnalyser, SmbusAndALimitsFile) {
  const std::vector<Edge> edges = {
      {10'000, -1, 0},  {15'000, 0, -1},  {15'150, -1, 1},  // a 150 ns hold
      {25'000, 1, -1},  {85'000, 0, -1},                    // a 60 us high
      {90'000, -1, 0},  {100'000, 1, -1}, {110'000, 0, -1},
      {120'000, 1, -1}, {130'000, -1, 1}, {150'000, -1, -1}};
  const Findings f = measure(vcdOf(edges)).findings;
  const std::size_t smbus = static_cast<std::size_t>(Mode::Smbus);
  const auto high = static_cast<std::size_t>(Parameter::High);
  const auto hold = static_cast<std::size_t>(Parameter::HdDat);
  EXPECT_EQ(f.counts[smbus][high].violations, 1u);
  EXPECT_EQ(f.counts[smbus][hold].violations, 1u);
  EXPECT_EQ(f.counts[static_cast<std::size_t>(Mode::Standard)][hold].violations,
            0u);
  const auto model = timing::reportModel(f, timing::chooseMode(f, Mode::Smbus),
                                         {"c", "VCD", ""});
  const std::string json = timing::jsonReport(model);
  EXPECT_NE(json.find("\"tHIGH\": {\"count\": 2, \"min_s\": 0.00001, "
                      "\"max_s\": 0.00006, \"limit_s\": 0.000004, "
                      "\"limit_max_s\": 0.00005,"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"limit_hz\": 100000, \"limit_min_hz\": 10000"),
            std::string::npos);
  EXPECT_NE(json.find("{\"parameter\": \"tHIGH\", \"at_s\": 0.000025, "
                      "\"measured_s\": 0.00006, \"limit_s\": 0.00005"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"parameter\": \"tHD;DAT\", \"at_s\": 0.000015, "
                      "\"measured_s\": 0.00000015, \"limit_s\": 0.0000003"),
            std::string::npos)
      << json;
  // SMBus is never chosen alone.
  EXPECT_NE(timing::chooseMode(f, std::nullopt).mode, Mode::Smbus);

  EXPECT_EQ(timing::loadLimits("parameter,min,max\n# a part's own\n"
                               "tHIGH,,70 \xC2\xB5s\nfSCL,,40kHz\n"),
            "");
  const Findings own = measure(vcdOf(edges)).findings;
  const auto ownModel = timing::reportModel(
      own, timing::chooseMode(own, Mode::Smbus), {"c", "VCD", ""});
  EXPECT_EQ(own.counts[smbus][high].violations, 0u);  // 60 us under 70 us
  EXPECT_EQ(ownModel.fromFile,
            (std::vector<Parameter>{Parameter::Fscl, Parameter::High}));
  EXPECT_NE(
      timing::textReport(ownModel).find("limits from --limits: fSCL tHIGH\n"),
      std::string::npos);
  EXPECT_NE(timing::jsonReport(ownModel).find(
                "\"limits_from_file\": [\"fSCL\", \"tHIGH\"]"),
            std::string::npos);
  timing::clearLimits();

  // The usual datasheet row, a hold time of at least 0, after comments and a
  // header that is not the first line: SMBus's 300 ns no longer applies.
  EXPECT_EQ(timing::loadLimits("# a part's own\n\nparameter,min,max\n"
                               "# from its datasheet\ntHD;DAT,0ns,\n"),
            "");
  const auto hdDat = static_cast<std::size_t>(Parameter::HdDat);
  EXPECT_EQ(measure(vcdOf(edges)).findings.counts[smbus][hdDat].violations, 0u);
  EXPECT_EQ(timing::limitText(Parameter::HdDat, Mode::Smbus), "-");
  timing::clearLimits();

  const struct {
    const char* text;
    const char* wrong;
  } bad[] = {
      {"tLOW,1.3us", "line 1: 'tLOW,1.3us' is not parameter,min,max"},
      {"tFOO,1us,", "line 1: 'tFOO' is not a parameter this tool measures"},
      {"# ok\ntLOW,1.3 furlongs,", "line 2: '1.3 furlongs' has no unit"},
      {"fSCL,1us,", "line 1: '1us': fSCL takes Hz, kHz or MHz"},
      {"tLOW,5us,1us", "line 1: its min is above its max"},
      {"tLOW,,0us", "line 1: '0us' is not a value above zero"},
      {"tLOW,-1us,", "line 1: '-1us' is not a value above zero"},
      {"tLOW,1us,\nparameter,min,max",
       "line 2: 'parameter' is not a parameter this tool measures"},
  };
  for (const auto& c : bad) {
    const std::string wrong = timing::loadLimits(c.text);
    EXPECT_EQ(wrong.rfind(c.wrong, 0), 0u) << wrong;
    timing::clearLimits();
  }
}

// SMBus sets no data valid time, and stretching is its own limit: a
// transfer's stretched lows summed (tLOW:SEXT) at most 25 ms; the least
// clock frequency is not judged on a period that holds a stretched low.
TEST(TimingAnalyser, SmbusStretching) {
  const std::size_t smbus = static_cast<std::size_t>(Mode::Smbus);
  const auto fscl = static_cast<std::size_t>(Parameter::Fscl);
  const auto sext = static_cast<std::size_t>(Parameter::LowSext);
  // 30 clock pulses of 5 us lows and highs, two of whose lows last 15 ms,
  // SDA changing 4 us into each low.
  std::vector<Edge> edges = {{10'000, -1, 0}, {15'000, 0, -1}};
  std::int64_t fall = 15'000;
  for (int i = 0; i < 30; ++i) {
    const std::int64_t low = i == 10 || i == 20 ? 15'000'000 : 5'000;
    edges.push_back({fall + 4'000, -1, i % 2});
    edges.push_back({fall + low, 1, -1});
    edges.push_back({fall + low + 5'000, 0, -1});
    fall += low + 5'000;
  }
  edges.push_back({fall + 1'000, -1, 0});
  edges.push_back({fall + 5'000, 1, -1});
  edges.push_back({fall + 10'000, -1, 1});  // STOP
  edges.push_back({fall + 20'000, -1, -1});
  const Findings f = measure(vcdOf(edges)).findings;
  EXPECT_EQ(f.counts[smbus][sext].violations, 1u);
  EXPECT_EQ(f.stats[sext].count, 1u);
  EXPECT_EQ(f.clock.picos(f.stats[sext].maxTicks), 30'000'000'000);
  // The two periods of 15.005 ms: over SMBus's 100 us, in stretched lows.
  EXPECT_EQ(f.counts[smbus][fscl].violations, 0u);
  EXPECT_EQ(f.counts[smbus][fscl].stretched, 2u);
  const auto model = timing::reportModel(f, timing::chooseMode(f, Mode::Smbus),
                                         {"c", "VCD", ""});
  const std::string text = timing::textReport(model);
  EXPECT_EQ(text.find("tVD;"), std::string::npos) << text;
  EXPECT_NE(text.find("\ntLOW:SEXT <= 25 ms"), std::string::npos) << text;
  EXPECT_NE(text.find("  tLOW:SEXT 30 ms, limit <= 25 ms"), std::string::npos)
      << text;
  const std::string json = timing::jsonReport(model);
  EXPECT_EQ(json.find("tVD;"), std::string::npos);
  EXPECT_NE(
      json.find("{\"parameter\": \"fSCL\", \"at_s\": 0.00011, \"measured_s\": "
                "0.015005, \"line\": 5, \"why\": \"stretched\"}"),
      std::string::npos)
      << json;
  // Checked as Standard-mode: tVD's rows, no tLOW:SEXT.
  const auto sm = timing::reportModel(f, timing::chooseMode(f, Mode::Standard),
                                      {"c", "VCD", ""});
  EXPECT_EQ(sm.rows.size(), 11u);
  EXPECT_EQ(timing::textReport(sm).find("tLOW:SEXT"), std::string::npos);
}

// The median of more periods than the tally keeps exactly.
TEST(PeriodTally, TheMedianOfManyDistinctPeriods) {
  timing::PeriodTally tally;
  for (std::uint64_t ticks = 1; ticks <= 9001; ++ticks) tally.add(ticks);
  EXPECT_EQ(tally.count(), 9001u);
  const std::uint64_t median = tally.median();
  EXPECT_GE(median, 4490u);
  EXPECT_LE(median, 4510u);
}

TEST(TimingAnalyser, ModeFollowsTheMedianClock) {
  // Clocks of a given period inside one transfer.
  const auto clocked = [](std::int64_t periodNs) {
    std::vector<Edge> edges = {{1000, -1, 0}};
    std::int64_t t = 1000 + periodNs;
    for (int i = 0; i < 5; ++i, t += periodNs) {
      edges.push_back({t, 0, -1});
      edges.push_back({t + periodNs / 2, 1, -1});
    }
    edges.push_back({t + periodNs, -1, 1});
    return vcdOf(edges);
  };
  const struct {
    std::int64_t periodNs;
    Mode mode;
  } cases[] = {{10'000, Mode::Standard},
               {9'000, Mode::Fast},
               {2'500, Mode::Fast},
               {1'000, Mode::FastPlus},
               {500, Mode::FastPlus}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.periodNs);
    const Findings f = measure(clocked(c.periodNs)).findings;
    EXPECT_EQ(timing::chooseMode(f, std::nullopt).mode, c.mode);
    EXPECT_EQ(timing::chooseMode(f, Mode::Standard).mode, Mode::Standard);
  }
  const Findings none = measure(vcdOf({{1000, 0, -1}})).findings;
  EXPECT_EQ(timing::chooseMode(none, std::nullopt).how, "no clock");
}

TEST(TimingAnalyser, CaptureWithoutTimeIsRefused) {
  // A sigrok session that names no rate.
  const std::string session = testing::makeSession(
      {"probe1=SCL", "probe2=SDA", "unitsize=1"}, {std::string("\3\2\0\3", 4)});
  try {
    measure(session);
    FAIL() << "measured a capture with no time";
  } catch (const capture::CaptureError& error) {
    EXPECT_NE(std::string(error.what()).find("--samplerate"),
              std::string::npos);
  }
}

// ------------------------------------------------------------ the filter

struct Change {
  std::uint64_t tick;
  capture::Word levels;
  bool operator==(const Change&) const = default;
};
struct Recorder {
  std::vector<Change> changes;
  void change(std::uint64_t tick, capture::Word levels) {
    changes.push_back({tick, levels});
  }
};

TEST(PulseFilter, KeepsOnlyLevelsHeldLongEnough) {
  constexpr capture::Word C = capture::SclBit, D = capture::SdaBit, B = C | D;
  const struct {
    const char* name;
    std::vector<Change> in;
    std::vector<Change> out;
  } cases[] = {
      {"a short pulse vanishes with both edges", {{10, 0}, {13, B}}, {}},
      {"held exactly the minimum", {{10, 0}, {15, B}}, {{10, 0}, {15, B}}},
      {"ringing on SCL is one change, at its first",
       {{10, D}, {11, B}, {12, D}, {20, B}},
       {{10, D}, {20, B}}},
      {"an SDA change inside SCL's ringing stays after SCL's edge",
       {{10, D}, {11, 0}, {12, C}, {14, 0}, {30, C}},
       {{10, D}, {11, 0}, {30, C}}},
      {"held to the end counts", {{10, D}}, {{10, D}}},
      {"both lines at one tick stay one change",
       {{10, 0}, {30, B}},
       {{10, 0}, {30, B}}},
      {"a short SCL pulse leaves SDA's changes in place",
       {{10, C}, {12, 0}, {14, C}, {30, B}},
       {{10, C}, {30, B}}},
      {"the order of the kept changes is kept",
       {{10, D}, {12, 0}, {40, B}},
       {{10, D}, {12, 0}, {40, B}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    capture::PulseFilter<Recorder> filter(5, recorder);
    filter.start(B);
    for (const Change& in : c.in) filter.change(in.tick, in.levels);
    filter.finish();
    EXPECT_EQ(recorder.changes, c.out);
  }
}

// Through a reader: ringing of 20 ns on each SCL edge of the script is
// gone with --min-pulse 50ns, and the glitch with it.
// --min-pulse 15ns on a VCD of 10 ns units drops a pulse of one unit;
// a change the filter still holds when the capture ends is kept.
TEST(PulseFilter, AtTheUnitsOfAVcdAndAtItsEnd) {
  const std::string vcd =
      "$timescale 10ns $end\n$scope module tb $end\n"
      "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n"
      "$enddefinitions $end\n#0\n$dumpvars\n1!\n1\"\n$end\n"
      "#100\n0\"\n#200\n0!\n#300\n1!\n#301\n0!\n#400\n1!\n#500\n1\"\n"
      "#600\n0\"\n#601\n";
  const Measured rough = measure(vcd);
  EXPECT_EQ(rough.findings.glitchCount, 1u);  // SCL high for 10 ns at 3 us
  const Measured clean = measure(vcd, 15'000);
  EXPECT_EQ(clean.findings.glitchCount, 0u);
  // The START at 6 us, 10 ns before the end, is still there.
  EXPECT_NE(clean.events.find(",0.000006000000,START\n"), std::string::npos)
      << clean.events;
}

// A filter long enough to take clock pulses away is refused, on time
// stamps and on samples alike, with the longest time it would take, which
// it then takes; one that takes only ringing is not, however long a burst
// of it lasts.
// In a sampled capture, a change fewer than --min-pulse before the end is
// kept: the end is no change that would make its level a pulse.
TEST(PulseFilter, AChangeJustBeforeTheEndOfASampledCaptureIsKept) {
  // A STOP 20 ns before the end at 100 MHz, under a 50 ns minimum.
  const std::string session = sessionOf({{10'000, -1, 0},
                                         {15'000, 0, -1},
                                         {20'000, 1, -1},
                                         {29'980, -1, 1},
                                         {30'000, -1, -1}},
                                        100'000'000);
  const Measured m = measure(session, 50'000);
  EXPECT_NE(m.events.find(",STOP"), std::string::npos) << m.events;
  EXPECT_EQ(measure(session).events, m.events);
}

TEST(PulseFilter, RefusedWhereItWouldRemoveClockPulses) {
  // Clock highs of 2 and 4 us; in the fourth low, SCL rings: 40 changes
  // 40 ns apart, 1.56 us from first to last, over half the clock's high
  // (2 us: the ringing's 20 highs of 40 ns are two in three).
  std::vector<Edge> edges = {{10'000, -1, 0}, {15'000, 0, -1}};
  std::int64_t t = 20'000;
  for (int i = 0; i < 10; ++i) {
    const std::int64_t high = i % 2 ? 4'000 : 2'000;
    edges.push_back({t, 1, -1});
    edges.push_back({t + high, 0, -1});
    if (i == 3)
      for (int k = 0; k < 40; ++k)
        edges.push_back({t + high + 1'000 + 40 * k, k % 2 ? 0 : 1, -1});
    t += 10'000;
  }
  edges.push_back({t + 2'000, -1, -1});
  const struct {
    std::uint64_t minPulse;
    const char* refusal;  // "" where it is taken
  } cases[] = {
      {50'000, ""},
      {1'000'000, ""},
      {3'000'000,
       "--min-pulse would remove SCL levels of up to 2 us, at least half the "
       "clock's high of 2 us: those are clock pulses, not ringing: give at "
       "most 1 us"},
      {5'000'000,
       "--min-pulse would remove SCL levels of up to 4 us, at least half the "
       "clock's high of 2 us: those are clock pulses, not ringing: give at "
       "most 1 us"},
      // On a clock of 1 us highs and lows only, every edge goes.
      {1'500'000,
       "--min-pulse would remove every edge of SCL: give at most 1 us"},
  };
  std::vector<Edge> fast;
  for (int i = 0; i < 10; ++i) {
    fast.push_back({10'000 + 2'000 * i, 0, -1});
    fast.push_back({11'000 + 2'000 * i, 1, -1});
  }
  fast.push_back({40'000, -1, -1});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.minPulse) + " ps");
    const auto& bus = c.minPulse == 1'500'000 ? fast : edges;
    for (const std::string& capture :
         {vcdOf(bus), sessionOf(bus, 100'000'000)}) {
      if (*c.refusal == 0) {
        EXPECT_NO_THROW(measure(capture, c.minPulse));
        continue;
      }
      try {
        measure(capture, c.minPulse);
        ADD_FAILURE() << "taken";
      } catch (const capture::CaptureError& error) {
        const std::string what = error.what();
        EXPECT_EQ(what, c.refusal);
        // The time it gives is taken.
        const auto bound =
            capture::parseDuration(what.substr(what.rfind("at most ") + 8));
        ASSERT_TRUE(bound.has_value()) << what;
        EXPECT_NO_THROW(measure(capture, *bound));
      }
    }
  }
}

TEST(PulseFilter, RingingInAVcdIsFilteredBeforeMeasuring) {
  std::vector<Edge> ringing;
  for (const Edge& e : Script) {
    if (e.scl >= 0 && e.ns < 75000) {
      ringing.push_back({e.ns, e.scl, e.sda});
      ringing.push_back({e.ns + 10, 1 - e.scl, -1});
      ringing.push_back({e.ns + 20, e.scl, -1});
    } else {
      ringing.push_back(e);
    }
  }
  const Measured rough = measure(vcdOf(ringing));
  EXPECT_GT(rough.findings.glitchCount, 20u);
  {
    // The filter says what it took away: two changes of each ringing edge.
    capture::Capture capture(
        std::make_unique<capture::MemoryInput>(vcdOf(ringing)));
    timing::TimingAnalyser analyser;
    capture::CaptureOptions options;
    options.minPulsePicos = 50'000;
    std::size_t edges = 0;
    for (const Edge& e : Script) edges += e.scl >= 0 && e.ns < 75000;
    const std::string note = capture.read(options, analyser, true);
    const auto at = note.find("--min-pulse removed ");
    ASSERT_NE(at, std::string::npos) << note;
    EXPECT_GE(std::stoul(note.substr(at + 20)), 2 * edges) << note;
    EXPECT_NE(note.find(" changes of SCL and 0 of SDA"), std::string::npos)
        << note;
  }
  const Measured clean = measure(vcdOf(ringing), 50'000);
  const Measured reference = measure(vcdOf(Script));
  EXPECT_EQ(clean.findings.glitchCount, 0u);
  EXPECT_EQ(clean.events, reference.events);
  const auto low = static_cast<std::size_t>(Parameter::Low);
  EXPECT_EQ(clean.findings.stats[low].count, 5u);
  // Sampled input goes through the run filter: at 100 MHz the same.
  const Measured sampled = measure(sessionOf(ringing, 100'000'000), 50'000);
  EXPECT_EQ(sampled.findings.glitchCount, 0u);
  EXPECT_EQ(sampled.events, reference.events);
}

}  // namespace
}  // namespace i2cdec
