// Analog captures: volts through the thresholds into the decoder, and the
// edges' shapes measured, on waveforms whose rise, fall and levels are
// known in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analog_synth.h"
#include "capture/capture.h"
#include "capture/capture_error.h"
#include "capture/formats/saleae_analog.h"
#include "capture/input.h"
#include "capture/tee.h"
#include "capture/word_writer.h"
#include "capture_synth.h"
#include "import/zip_builder.h"
#include "support/analog_files.h"
#include "support/decode_helpers.h"
#include "timing/analog_findings.h"
#include "timing/timing_analyser.h"
#include "timing/timing_report.h"

namespace i2cdec {
namespace {

using synth::AnalogShape;
using synth::Bump;
using timing::AnalogParameter;

constexpr double Rate = 100e6;  // 10 ns a sample

// A random read at 100 kHz: 500 samples a half period, SDA's data
// changes 1 us into SCL's low, past the slowest fall here.
std::vector<std::uint32_t> busWords() {
  synth::CaptureSynth bus(500);
  bus.idle(2000).start().byte(0xA0, true).byte(0x10, true);
  bus.start().byte(0xA1, true).byte(0x12, true).byte(0x34, false);
  bus.stop().idle(2000);
  std::vector<std::uint32_t> words = bus.words();
  // Each SDA change while SCL is low is put off by 100 samples: the level before it is written
  // over samples i to i + 99. The loop runs backwards because a change moved to i + 100 would be
  // met again by a forward loop and pushed on once more. Starts and stops change SDA while SCL is
  // high and stay in place. The long idle at the end keeps j inside the vector.
  for (std::size_t i = words.size() - 1; i > 0; --i)
    if ((words[i] & synth::Scl) == 0 &&
        ((words[i] ^ words[i - 1]) & synth::Sda) != 0)
      for (std::size_t j = i; j < i + 100; ++j)
        words[j] = (words[j] & ~synth::Sda) | (words[i - 1] & synth::Sda);
  return words;
}

std::uint64_t rises(const std::vector<std::uint32_t>& words,
                    std::uint32_t bit) {
  std::uint64_t n = 0;
  // A line already high in the first sample doesn't count as a rise, since there is no sample
  // before it.
  for (std::size_t i = 1; i < words.size(); ++i)
    n += (words[i] & bit) != 0 && (words[i - 1] & bit) == 0;
  return n;
}

// One bus transfer as logic samples, with the shapes its two lines get as voltages. The fields are
// changed first, and bytes() then builds a session holding both the logic probes and the analog
// channels. Only SCL can carry bumps.
struct Session {
  std::vector<std::uint32_t> words = busWords();
  AnalogShape scl, sda;
  std::vector<Bump> sclBumps;
  std::string bytes() const {
    return testing::analogSession(
        words, synth::analogLine(words, synth::Scl, Rate, scl, sclBumps),
        synth::analogLine(words, synth::Sda, Rate, sda),
        static_cast<std::uint64_t>(Rate));
  }
};

// Picks by name the channels to read as SCL and SDA, so one session can be read from its logic
// probes, its analog channels or one of each.
capture::CaptureOptions lines(const char* scl, const char* sda) {
  capture::CaptureOptions options;
  options.scl = scl;
  options.sda = sda;
  return options;
}

std::vector<std::uint32_t> imported(const std::string& bytes,
                                    const capture::CaptureOptions& options) {
  capture::Capture capture(std::make_unique<capture::MemoryInput>(bytes));
  capture::StringWordSink sink;
  capture::WordWriter writer(sink, true);
  capture.read(options, writer);
  // The sink collects raw bytes, four to a sample. They are copied rather than cast, because a
  // string's buffer doesn't hold uint32_t objects.
  std::vector<std::uint32_t> words(sink.text.size() / 4);
  std::memcpy(words.data(), sink.text.data(), sink.text.size());
  return words;
}

TEST(AnalogCapture, DecodesToTheLinesOfItsLogicTwin) {
  Session session;
  // From 0 V a rise needs about 1.2 RC, here some 480 ns, to reach 0.7 VDD. SDA changes 1 us into
  // a low of 5 us, so even this late crossing comes well before SCL rises again.
  session.scl.rc = session.sda.rc = 400e-9;
  session.scl.fall = session.sda.fall = 250e-9;
  session.scl.noise = session.sda.noise = 0.05;
  const std::string bytes = session.bytes();
  const std::string logic = testing::decode(session.words).lines;
  // Without this guard, a decode that found nothing would equal another empty one and the
  // comparisons below would pass.
  ASSERT_NE(logic.find("A1"), std::string::npos);
  // The mixed pairs are the harder ones: one line is delayed by its slope and the other isn't, so
  // the order of edges must survive the shift.
  for (const auto& [scl, sda] :
       {std::pair{"SCL analog", "SDA analog"}, std::pair{"SCL analog", "SDA"},
        std::pair{"SCL", "SDA analog"}}) {
    SCOPED_TRACE(std::string(scl) + " / " + sda);
    EXPECT_EQ(testing::decode(imported(bytes, lines(scl, sda))).lines, logic);
  }
}

TEST(AnalogCapture, MembersLargerThanABlockReadWhole) {
  // Eight reads one after another in members of 1.5 MiB a line (384 Ki
  // samples), read in blocks of 1 MiB: the same lines as the logic
  // probes, mixed or not.
  std::vector<std::uint32_t> words;
  for (int k = 0; k < 8; ++k) {
    const std::vector<std::uint32_t> one = busWords();
    words.insert(words.end(), one.begin(), one.end());
  }
  constexpr std::size_t Chunk = 384 << 10;
  ASSERT_GT(words.size(), Chunk);
  AnalogShape shape;
  shape.rc = 400e-9;
  shape.fall = 250e-9;
  const std::string bytes = testing::analogSession(
      words, synth::analogLine(words, synth::Scl, Rate, shape),
      synth::analogLine(words, synth::Sda, Rate, shape),
      static_cast<std::uint64_t>(Rate), Chunk);
  const std::string logic = testing::decode(words).lines;
  for (const auto& [scl, sda] : {std::pair{"SCL analog", "SDA analog"},
                                 std::pair{"SCL", "SDA analog"}}) {
    SCOPED_TRACE(std::string(scl) + " / " + sda);
    EXPECT_EQ(testing::decode(imported(bytes, lines(scl, sda))).lines, logic);
  }
}

TEST(AnalogCapture, EveryFormReadsTheSameVolts) {
  // The same waveforms as a sigrok session and as each CSV form: the same
  // lines, and the same rise times within the CSVs' rounding.
  Session session;
  session.scl.rc = session.sda.rc = 400e-9;
  session.scl.fall = session.sda.fall = 250e-9;
  const std::vector<float> scl =
      synth::analogLine(session.words, synth::Scl, Rate, session.scl);
  const std::vector<float> sda =
      synth::analogLine(session.words, synth::Sda, Rate, session.sda);
  const std::string logic = testing::decode(session.words).lines;
  struct Form {
    const char* name;
    std::string bytes;
    const char *scl, *sda;
  };
  using testing::AnalogCsv;
  const std::vector<Form> forms = {
      {"sigrok session", session.bytes(), "SCL analog", "SDA analog"},
      {"scope CSV", testing::analogCsv(AnalogCsv::Scope, scl, sda, Rate), "SCL",
       "SDA"},
      {"time/volt pairs", testing::analogCsv(AnalogCsv::Pairs, scl, sda, Rate),
       "SCL", "SDA"},
      {"start and increment",
       testing::analogCsv(AnalogCsv::Sequence, scl, sda, Rate), "SCL", "SDA"},
      {"Saleae analog CSV",
       testing::analogCsv(AnalogCsv::SaleaeCsv, scl, sda, Rate), "SCL", "SDA"},
      {"decimal commas",
       testing::analogCsv(AnalogCsv::Semicolon, scl, sda, Rate), "SCL", "SDA"},
      {"Tektronix", testing::analogCsv(AnalogCsv::Tektronix, scl, sda, Rate),
       "CH1", "CH2"},
      {"Siglent", testing::analogCsv(AnalogCsv::Siglent, scl, sda, Rate), "CH1",
       "CH2"},
      {"PicoScope", testing::analogCsv(AnalogCsv::PicoScope, scl, sda, Rate),
       "Channel A", "Channel B"},
      {"Keysight", testing::analogCsv(AnalogCsv::Keysight, scl, sda, Rate), "1",
       "2"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    capture::Capture capture(
        std::make_unique<capture::MemoryInput>(form.bytes));
    EXPECT_EQ(capture.info().sampleRate, 100'000'000u);
    capture::StringWordSink sink;
    capture::WordWriter writer(sink, true);
    timing::TimingAnalyser analyser;
    timing::AnalogJudge judge(analyser);
    capture::Tee both(writer, analyser);
    capture.read(lines(form.scl, form.sda), both, true, &judge);
    std::vector<std::uint32_t> words(sink.text.size() / 4);
    std::memcpy(words.data(), sink.text.data(), sink.text.size());
    EXPECT_EQ(testing::decode(words).lines, logic);
    const auto& tr = judge.findings().lines[0]->stats[0];
    EXPECT_EQ(tr.count, rises(session.words, synth::Scl));
    EXPECT_NEAR(tr.max, std::log(7.0 / 3.0) * 400e-9, 1e-9);
  }
}

// The results of one read: the digital timing and the shapes of the analog edges.
struct Measured {
  timing::Findings findings;
  timing::AnalogFindings analog;
};

Measured measure(const std::string& bytes,
                 const capture::CaptureOptions& options) {
  capture::Capture capture(std::make_unique<capture::MemoryInput>(bytes));
  timing::TimingAnalyser analyser;
  // The judge is built on the analyser and both take part in the same read, so the analyser has to
  // be declared first and outlive it.
  timing::AnalogJudge judge(analyser);
  capture.read(options, analyser, true, &judge);
  return {analyser.findings(), judge.findings()};
}

TEST(AnalogTiming, MeasuresRisesFallsLevelsSpikesAndRinging) {
  // The expected count comes from the logic samples, independent of the thresholds under test.
  const std::uint64_t sclRises = rises(busWords(), synth::Scl);
  // One waveform for SCL and what should be measured on it. `rc` and `fall` are in seconds, `vol`
  // and `noise` in volts. An expected `tr` or `tf` of 0 means that the fixed value isn't checked,
  // not that the edge takes no time.
  struct Case {
    const char* name;
    double rc, fall, vol, noise;
    std::vector<Bump> bumps;
    double tr, tf, vol_v;  // expected: 0.847 RC, 0.4 fall, the low level
    std::uint64_t trViolations;
    bool everyLowViolates;
    std::uint64_t spikes, ringing;
  };
  // The share of RC that a rise spends between 0.3 and 0.7 VDD. A fall is a straight line, so it
  // spends 0.4 of its length there: 100 ns of 250 ns.
  const double ln73 = std::log(7.0 / 3.0);
  const std::vector<Case> cases = {
      {"clean", 400e-9, 250e-9, 0, 0, {}, ln73 * 400e-9, 100e-9, 0, 0, 0, 0, 0},
      {"noisy",
       400e-9,
       250e-9,
       0,
       0.02,
       {},
       ln73 * 400e-9,
       100e-9,
       0,
       0,
       0,
       0,
       0},
      // Slower than Standard-mode's 1 us: every rise.
      {"slow rise", 2e-6, 250e-9, 0, 0, {}, 0, 0, 0, sclRises, 0, 0, 0},
      // A low that settles at 0.5 V (VOL at most 0.4 V): every low.
      {"high low", 400e-9, 250e-9, 0.5, 0, {}, 0, 0, 0.5, 0, 1, 0, 0},
      // In the idle bus: a dip to 1.8 V for 30 ns (across 0.7 VDD and
      // back), and 3.9 V for 50 ns (above 1.1 VDD).
      {"spike and ringing",
       400e-9,
       250e-9,
       0,
       0,
       {{500, 3, -1.5}, {1000, 5, 0.6}},
       ln73 * 400e-9,
       100e-9,
       0,
       0,
       0,
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.scl = {3.3, c.rc, c.fall, c.vol, c.noise, 7};
    session.sclBumps = c.bumps;
    // SDA is read from its logic probe, which has no volts to measure, so its analog entry must
    // stay empty.
    const Measured m = measure(session.bytes(), lines("SCL analog", "SDA"));
    ASSERT_TRUE(m.analog.lines[0].has_value());
    EXPECT_FALSE(m.analog.lines[1].has_value());
    const timing::AnalogLine& scl = *m.analog.lines[0];
    // With an RC of 2 us, the 5 us high half is 2.5 RC and the rise gets only to about 3.03 V, so
    // these levels hold for the faster cases alone. The thresholds are 0.3 and 0.7 of VDD, not of
    // the swing: a low of 0.5 V leaves them at 0.99 V and 2.31 V.
    if (c.rc < 1e-6) {
      EXPECT_NEAR(scl.levels.vdd, 3.3, 0.01 + c.noise);
      EXPECT_NEAR(scl.levels.low, 0.99, 0.01);
      EXPECT_NEAR(scl.levels.high, 2.31, 0.01);
    }
    const auto& tr = scl.stats[static_cast<std::size_t>(AnalogParameter::Tr)];
    const auto& tf = scl.stats[static_cast<std::size_t>(AnalogParameter::Tf)];
    const auto& vol = scl.stats[static_cast<std::size_t>(AnalogParameter::Vol)];
    const auto sm = static_cast<std::size_t>(timing::Mode::Standard);
    EXPECT_EQ(tr.count, sclRises);
    if (c.tr != 0) {
      // Noise moves a crossing by its size over the slope. At 2.31 V the rise climbs 0.99 V per
      // RC, so 0.02 V shifts it by about 8 ns at 400 ns; the slack is then 25 ns.
      const double slack = 1e-9 + 3 * c.noise * c.rc;
      EXPECT_NEAR(tr.min, c.tr, slack);
      EXPECT_NEAR(tr.max, c.tr, slack);
    } else if (c.tr == 0 && c.rc > 1e-6) {
      // A rise still charging when SCL falls again lowers the high level
      // measured, and the thresholds with it: from 0 V, the rise crosses
      // x volts at -RC ln(1 - x / 3.3).
      const auto at = [&](double x) { return -c.rc * std::log(1 - x / 3.3); };
      // The expected time uses the thresholds actually measured, so the check still holds when the
      // high level comes out below 3.3 V.
      EXPECT_NEAR(tr.max, at(scl.levels.high) - at(scl.levels.low), 2e-9);
    }
    if (c.tf != 0) {
      // The fall is steeper than the rise near its end: 0.02 V is about 1.5 ns of a 250 ns fall,
      // inside the 6 ns allowed.
      EXPECT_NEAR(tf.min, c.tf, 1e-9 + c.noise * c.fall);
      EXPECT_NEAR(tf.max, c.tf, 1e-9 + c.noise * c.fall);
    }
    EXPECT_NEAR(vol.max, c.vol_v, 0.005 + c.noise);
    EXPECT_EQ(tr.counts[sm].violations, c.trViolations);
    // Compared with the line's own count of lows, so the test needs no separate figure for how
    // many there are.
    EXPECT_EQ(vol.counts[sm].violations, c.everyLowViolates ? vol.count : 0);
    EXPECT_EQ(scl.spikes, c.spikes);
    EXPECT_EQ(scl.ringing, c.ringing);
    if (c.spikes != 0) {
      // From the crossing of 2.31 V down to the one back up.
      EXPECT_EQ(scl.spikePlaces[0].tick, 499u);
      // The dip covers samples 500 to 502. From 3.3 V to 1.8 V the line passes 2.31 V at 0.66 of
      // the step after sample 499, and on the way back at 0.34 after sample 502. That is 502.34 -
      // 499.66 = 2.68 samples, or 26.8 ns, and the place is the sample before the first crossing.
      EXPECT_NEAR(scl.spikePlaces[0].value, 26.8e-9, 0.1e-9);
    }
    if (c.ringing != 0) {
      // The bump lifts 3.3 V by 0.6 V to 3.9 V, past 1.1 VDD = 3.63 V. The value kept here is the
      // peak voltage, where a spike's is its length in seconds.
      EXPECT_EQ(scl.ringingPlaces[0].tick, 1000u);
      EXPECT_NEAR(scl.ringingPlaces[0].value, 3.9, 1e-6);
    }
    // The analog violations are listed with their control-file lines.
    for (const timing::AnalogViolation& v : m.analog.violations[sm])
      EXPECT_GT(v.controlLine, 0);
  }
}

// Spikes are all counted, and the first ten placed.
TEST(AnalogTiming, TheFirstTenSpikesArePlaced) {
  Session session;
  session.scl = {3.3, 400e-9, 250e-9, 0, 0, 7};
  for (std::size_t i = 0; i < 12; ++i)
    session.sclBumps.push_back({100 + 150 * i, 3, -1.5});  // the idle bus
  const Measured m = measure(session.bytes(), lines("SCL analog", "SDA"));
  const timing::AnalogLine& scl = *m.analog.lines[0];
  EXPECT_EQ(scl.spikes, 12u);
  ASSERT_EQ(scl.spikePlaces.size(), timing::MaxAnalogPlaces);
  EXPECT_EQ(scl.spikePlaces.back().tick, 99u + 150 * 9);
}

// The reports' total of violations counts the analog ones with the logic
// ones, in every form; a limit with a least value (Fast-mode's tf) gives
// it in the JSON beside the greatest.
TEST(AnalogTiming, TheTotalOfViolationsCountsTheAnalogOnes) {
  Session session;
  session.scl = {3.3, 2e-6, 250e-9, 0, 0, 7};  // every rise over 1 us
  const Measured m = measure(session.bytes(), lines("SCL analog", "SDA"));
  const auto sm = static_cast<std::size_t>(timing::Mode::Standard);
  std::uint64_t logic = 0;
  for (const timing::Counts& counts : m.findings.counts[sm])
    logic += counts.violations;
  const std::uint64_t analog =
      m.analog.lines[0]
          ->stats[static_cast<std::size_t>(AnalogParameter::Tr)]
          .counts[sm]
          .violations;
  ASSERT_EQ(analog, rises(busWords(), synth::Scl));
  const auto model = timing::reportModel(
      m.findings, timing::chooseMode(m.findings, timing::Mode::Standard),
      {"c", "sigrok", ""}, &m.analog);
  EXPECT_EQ(model.violationCount, logic + analog);
  const std::string total = std::to_string(logic + analog);
  EXPECT_NE(timing::textReport(model).find("\nviolations: " + total),
            std::string::npos)
      << timing::textReport(model);
  EXPECT_NE(timing::jsonReport(model).find("\"violation_count\": " + total),
            std::string::npos);
  const auto fast = timing::reportModel(
      m.findings, timing::chooseMode(m.findings, timing::Mode::Fast),
      {"c", "sigrok", ""}, &m.analog);
  const std::string json = timing::jsonReport(fast);
  const std::size_t tf = json.find("\"tf\": {\"count\"");
  ASSERT_NE(tf, std::string::npos) << json;
  EXPECT_NE(json.substr(tf, json.find('}', tf) - tf).find("\"limit_min_s\": "),
            std::string::npos)
      << json.substr(tf, 200);
}

// The analog front judges a block's edges before the analyser steps
// through the block: each violation still names the line of the first
// event at or after its start, by place, not the next event to come.  SDA
// rises slowly (tr over 1 us) everywhere, also before the STOP.
TEST(AnalogTiming, EachViolationNamesTheFirstEventAtOrAfterIt) {
  Session session;
  session.sda = {3.3, 2e-6, 250e-9, 0.5, 0, 7};
  const std::string bytes = session.bytes();
  capture::Capture capture(std::make_unique<capture::MemoryInput>(bytes));
  StringSink rows;
  timing::TimingAnalyser analyser(&rows);
  timing::AnalogJudge judge(analyser);
  capture.read(lines("SCL", "SDA analog"), analyser, true, &judge);
  // Each event's line and sample, from the rows "line,time_s,event".
  std::vector<std::pair<std::uint64_t, timing::LineNumber>> events;
  std::istringstream text(rows.text);
  std::string row;
  std::getline(text, row);
  while (std::getline(text, row)) {
    const auto comma = row.find(',');
    events.push_back({static_cast<std::uint64_t>(std::llround(
                          std::stod(row.substr(comma + 1)) * Rate)),
                      std::stoll(row.substr(0, comma))});
  }
  ASSERT_FALSE(events.empty());
  const auto sm = static_cast<std::size_t>(timing::Mode::Standard);
  const auto& listed = judge.findings().violations[sm];
  std::uint64_t slowRises = 0, highLows = 0;
  timing::LineNumber lastRise = 0;
  for (const timing::AnalogViolation& v : listed) {
    slowRises += v.parameter == AnalogParameter::Tr;
    highLows += v.parameter == AnalogParameter::Vol;
    if (v.parameter == AnalogParameter::Tr) lastRise = v.controlLine;
    timing::LineNumber expected = 0;
    for (const auto& [sample, line] : events)
      if (sample >= v.startTick) {
        expected = line;
        break;
      }
    EXPECT_EQ(v.controlLine, expected) << v.startTick;
  }
  EXPECT_EQ(slowRises, rises(session.words, synth::Sda));
  EXPECT_GT(highLows, 0u);
  // The last rise is the STOP's, the last event.
  EXPECT_EQ(lastRise, events.back().second);
}

TEST(AnalogTiming, SpikesAtACoarseRateAreCountedAsOneSamplePulses) {
  // At 250 ns a sample 50 ns holds no sample: a dip of one sample is no
  // spike of a width, but a one-sample pulse; two samples are neither.
  constexpr double Coarse = 4e6;
  const std::vector<std::uint32_t> words = busWords();
  AnalogShape shape;
  shape.rc = 100e-9;
  shape.fall = 100e-9;
  const std::string bytes = testing::analogSession(
      words,
      synth::analogLine(words, synth::Scl, Coarse, shape,
                        {{1000, 1, -1.8}, {1500, 2, -1.8}}),
      synth::analogLine(words, synth::Sda, Coarse, shape),
      static_cast<std::uint64_t>(Coarse));
  capture::Capture capture(std::make_unique<capture::MemoryInput>(bytes));
  timing::TimingAnalyser analyser;
  timing::AnalogJudge judge(analyser);
  capture.read(lines("SCL analog", "SDA analog"), analyser, true, &judge);
  EXPECT_FALSE(timing::spikesSeen(analyser.findings().clock));
  const timing::AnalogLine& scl = *judge.findings().lines[0];
  EXPECT_EQ(scl.spikes, 0u);
  EXPECT_TRUE(scl.spikePlaces.empty());
  EXPECT_EQ(scl.oneSample, 1u);
}

TEST(AnalogTiming, ALineHeldBelowGroundIsCountedAndPlaced) {
  // SCL at -1.56 V for 6 us in the idle bus before the START, and 50 ns
  // below ground later, which is ringing, not a level.
  Session session;
  session.sclBumps = {{500, 600, -4.86}, {1500, 5, -3.8}};
  const Measured m =
      measure(session.bytes(), lines("SCL analog", "SDA analog"));
  const timing::AnalogLine& scl = *m.analog.lines[0];
  ASSERT_EQ(scl.belowGround, 1u);
  EXPECT_EQ(scl.belowGroundPlaces[0].tick, 500u);
  EXPECT_NEAR(scl.belowGroundPlaces[0].value, -1.56, 1e-6);
  EXPECT_NEAR(scl.belowGroundSeconds[0], 6e-6, 1e-8);
  EXPECT_EQ(scl.ringing, 1u);
  EXPECT_EQ(m.analog.lines[1]->belowGround, 0u);
}

TEST(AnalogTiming, FastModeJudgesTheFallFromVdd) {
  // tf at least 20 ns x VDD / 5.5 V in Fast-mode: 12 ns at 3.3 V; a fall
  // of 20 ns (8 ns between the thresholds) breaks it, resolved at 1 ns a
  // sample.
  const timing::AnalogLimit limit =
      timing::analogLimit(AnalogParameter::Tf, timing::Mode::Fast, 3.3);
  EXPECT_NEAR(limit.min, 12e-9, 1e-15);
  EXPECT_NEAR(limit.max, 300e-9, 1e-15);
  // Preset to the other bound, so that finding Min below proves the judge wrote it.
  timing::Broken broken = timing::Broken::Max;
  // 8 ns misses the minimum of 12 ns by 4 ns, more than the resolution of 1 ns, so the verdict is
  // certain.
  EXPECT_EQ(timing::judgeAnalog(limit, 8e-9, 1e-9, &broken),
            timing::Verdict::Violated);
  EXPECT_EQ(broken, timing::Broken::Min);
  // 11.5 ns is below the minimum by less than the resolution, so the samples can't tell whether
  // the limit is broken.
  EXPECT_EQ(timing::judgeAnalog(limit, 11.5e-9, 1e-9, &broken),
            timing::Verdict::Unresolved);
  EXPECT_EQ(timing::judgeAnalog(limit, 100e-9, 1e-9, &broken),
            timing::Verdict::Within);
  // VOL: 0.4 V above 2 V of VDD, else 0.2 VDD.
  EXPECT_DOUBLE_EQ(
      timing::analogLimit(AnalogParameter::Vol, timing::Mode::Standard, 1.8)
          .max,
      0.36);
}

TEST(AnalogTiming, GivenThresholdsSetVdd) {
  Session session;
  session.scl.vdd = 5.0;
  capture::CaptureOptions options = lines("SCL analog", "SDA");
  // Only the high threshold is given. VDD follows as 2.1 / 0.7 = 3.0 V and the low threshold as
  // 0.3 x 3.0 = 0.9 V, although the waveform itself swings to 5 V.
  options.thresholds.high = 2.1;
  const Measured m = measure(session.bytes(), options);
  EXPECT_DOUBLE_EQ(m.analog.lines[0]->levels.vdd, 3.0);
  EXPECT_DOUBLE_EQ(m.analog.lines[0]->levels.low, 0.9);
  EXPECT_EQ(m.analog.lines[0]->levels.source, "--threshold-high");
}

// A low's level is judged against VOL with the ADC's step as its
// resolution: a level within a step of 0.4 V is unresolved, and only
// unresolved, on either side of it.
TEST(AnalogTiming, ALowWithinAStepOfVolIsUnresolved) {
  constexpr double Step = 0.06;  // an ADC's steps
  const auto sm = static_cast<std::size_t>(timing::Mode::Standard);
  struct Case {
    double vol;
    bool violated, unresolved;
  };
  for (const Case& c : {Case{0.30, false, false}, Case{0.36, false, true},
                        Case{0.42, false, true}, Case{0.48, true, false}}) {
    SCOPED_TRACE(c.vol);
    const std::vector<std::uint32_t> words = busWords();
    std::vector<float> scl = synth::analogLine(
        words, synth::Scl, Rate, {3.3, 400e-9, 250e-9, c.vol, 0, 7});
    for (float& v : scl) v = static_cast<float>(std::round(v / Step) * Step);
    const Measured m =
        measure(testing::analogSession(
                    words, scl, synth::analogLine(words, synth::Sda, Rate, {}),
                    static_cast<std::uint64_t>(Rate)),
                lines("SCL analog", "SDA"));
    const timing::AnalogLine& line = *m.analog.lines[0];
    EXPECT_NEAR(line.levels.resolution, Step, 1e-6);
    const auto& vol =
        line.stats[static_cast<std::size_t>(AnalogParameter::Vol)];
    ASSERT_GT(vol.count, 0u);
    EXPECT_NEAR(vol.max, c.vol, 1e-6);
    EXPECT_EQ(vol.counts[sm].violations, c.violated ? vol.count : 0);
    EXPECT_EQ(vol.counts[sm].unresolved, c.unresolved ? vol.count : 0);
  }
}

// A fall quicker than Fast-mode's least tf (12 ns at 3.3 V), at 1 ns a
// sample: listed with the least it broke.
TEST(AnalogTiming, ABrokenMinimumIsListedAsTheLeast) {
  constexpr double Fine = 1e9;
  const std::vector<std::uint32_t> words = busWords();
  const AnalogShape shape{3.3, 400e-9, 20e-9, 0, 0, 7};  // tf 8 ns
  const std::string bytes = testing::analogSession(
      words, synth::analogLine(words, synth::Scl, Fine, shape),
      synth::analogLine(words, synth::Sda, Fine, shape),
      static_cast<std::uint64_t>(Fine));
  const Measured m = measure(bytes, lines("SCL analog", "SDA"));
  const auto fast = static_cast<std::size_t>(timing::Mode::Fast);
  const auto& tf =
      m.analog.lines[0]->stats[static_cast<std::size_t>(AnalogParameter::Tf)];
  ASSERT_GT(tf.counts[fast].violations, 0u);
  const std::string text = timing::textReport(timing::reportModel(
      m.findings, timing::chooseMode(m.findings, timing::Mode::Fast),
      {"c", "sigrok", ""}, &m.analog));
  EXPECT_NE(text.find("tf SCL   8 ns, limit >= 12 ns"), std::string::npos)
      << text;
}

// The ends of a capture: a fall already under way at the first sample has
// no time, and a low still running at the last sample has its level.
TEST(AnalogTiming, TheCapturesEndsCutAnEdgeAndALow) {
  std::vector<std::uint32_t> words = busWords();
  const AnalogShape shape{3.3, 400e-9, 250e-9, 0.2, 0, 7};
  std::vector<float> scl = synth::analogLine(words, synth::Scl, Rate, shape);
  std::vector<float> sda = synth::analogLine(words, synth::Sda, Rate, shape);
  // From 12 samples into SCL's first fall (1.7 V, between the thresholds)
  // to the middle of a low of SCL.
  std::size_t first = 1;
  while ((words[first] & synth::Scl) != 0) ++first;
  first += 12;
  std::size_t last = words.size() / 2;
  while ((words[last] & synth::Scl) != 0 || (words[last - 300] & synth::Scl))
    ++last;
  const auto cut = [&](auto& v) {
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(last), v.end());
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(first));
  };
  cut(words);
  cut(scl);
  cut(sda);
  ASSERT_GT(scl[0], 0.99f);
  ASSERT_LT(scl[0], 2.31f);
  std::uint64_t falls = 1;  // the one cut
  for (std::size_t i = 1; i < words.size(); ++i)
    falls += (words[i - 1] & synth::Scl) != 0 && (words[i] & synth::Scl) == 0;
  const Measured m = measure(
      testing::analogSession(words, scl, sda, static_cast<std::uint64_t>(Rate)),
      lines("SCL analog", "SDA"));
  const auto& stats = m.analog.lines[0]->stats;
  const auto& tf = stats[static_cast<std::size_t>(AnalogParameter::Tf)];
  const auto& vol = stats[static_cast<std::size_t>(AnalogParameter::Vol)];
  EXPECT_EQ(tf.unmeasured, 1u);
  EXPECT_EQ(tf.count, falls - 1);
  EXPECT_EQ(vol.count, falls);
  EXPECT_NEAR(vol.min, 0.2, 0.005);
}

// Out of the band for exactly a microsecond is still ringing; longer is a
// level of its own (here above VDD, so neither).
TEST(AnalogTiming, RingingReturnsWithinAMicrosecond) {
  for (const auto& [samples, ringing] :
       {std::pair{std::size_t{100}, 1u}, std::pair{std::size_t{101}, 0u}}) {
    SCOPED_TRACE(samples);
    Session session;
    session.sclBumps = {{300, samples, 0.6}};  // the idle bus
    const Measured m = measure(session.bytes(), lines("SCL analog", "SDA"));
    EXPECT_EQ(m.analog.lines[0]->ringing, ringing);
  }
}

// The message of the CaptureError that a read ends in, or "" when it succeeds, so a test expecting
// an error fails if none comes. The constructor is inside the try as well, because a capture may
// be refused before its samples are read. Other exceptions pass through to the test.
std::string readError(const std::string& bytes,
                      const capture::CaptureOptions& options) {
  try {
    capture::Capture capture(std::make_unique<capture::MemoryInput>(bytes));
    capture::StringWordSink sink;
    capture::WordWriter writer(sink, false);
    capture.read(options, writer);
  } catch (const capture::CaptureError& error) {
    return error.what();
  }
  return "";
}

TEST(AnalogCapture, BadVoltsAreOneLine) {
  const std::vector<std::uint32_t> words = busWords();
  std::vector<float> scl =
      synth::analogLine(words, synth::Scl, Rate, AnalogShape{});
  const std::vector<float> sda =
      synth::analogLine(words, synth::Sda, Rate, AnalogShape{});
  std::vector<float> nan = scl;
  // The message must give this index, counted from 0 over the channel's samples.
  nan[1234] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(readError(testing::analogSession(words, nan, sda, 100000000),
                      lines("SCL analog", "SDA")),
            "sample 1234 of 'SCL analog' is not a number (NaN), not a voltage");
  std::vector<float> ground(scl.size(), -0.1f);
  // A single lower sample makes the two ends of the reported range differ, which shows that both
  // the minimum and the maximum are found.
  ground[5] = -0.2f;
  EXPECT_EQ(readError(testing::analogSession(words, ground, sda, 100000000),
                      lines("SCL analog", "SDA")),
            "'SCL analog' never rises above 0 V (its values are -0.2 V to "
            "-0.1 V): give its thresholds with --threshold-low and "
            "--threshold-high");
  // A member cut inside a sample.
  std::string volts(4 * 8, '\0');
  // Eight samples of 4 bytes alternate between 0 V and 3.3 V, so the channel has a normal swing
  // and the stray bytes are what is wrong with it.
  for (std::size_t i = 0; i < 8; ++i) {
    const float v = i % 2 ? 3.3f : 0.0f;
    std::memcpy(volts.data() + 4 * i, &v, 4);
  }
  std::vector<testing::ZipFileEntry> entries = {
      {"version", "2", false},
      {"metadata",
       "[device 1]\nsamplerate=1 MHz\ntotal analog=2\nanalog1=SCL\n"
       "analog2=SDA\n"},
      {"analog-1-1-1", volts},
      {"analog-1-2-1", volts + "\x01\x02"}};
  // SDA's member is 34 bytes long: eight whole samples and 2 bytes left over. The options are
  // empty, as the metadata already names the channels SCL and SDA.
  EXPECT_EQ(readError(testing::makeZip(entries), {}),
            "analog-1-2-1 ends with 2 bytes, less than a sample of 4");
}

// A sigrok session's analog entries are one stream of floats: a sample
// may begin in one entry and end in the next.
TEST(AnalogCapture, ASampleSplitBetweenEntriesIsJoined) {
  const std::vector<std::uint32_t> words = busWords();
  const auto bytesOf = [](const std::vector<float>& volts) {
    std::string out(4 * volts.size(), '\0');
    std::memcpy(out.data(), volts.data(), out.size());
    return out;
  };
  const std::string scl = bytesOf(
      synth::analogLine(words, synth::Scl, Rate, {3.3, 400e-9, 250e-9}));
  const std::string sda = bytesOf(
      synth::analogLine(words, synth::Sda, Rate, {3.3, 400e-9, 250e-9}));
  const std::size_t cut = 4 * (words.size() / 3) + 2;
  const std::string bytes = testing::makeZip({
      {"version", "2", false},
      {"metadata",
       "[device 1]\nsamplerate=100 MHz\ntotal analog=2\n"
       "analog1=SCL\nanalog2=SDA\n"},
      {"analog-1-1-1", scl.substr(0, cut)},
      {"analog-1-1-2", scl.substr(cut)},
      {"analog-1-2-1", sda},
  });
  EXPECT_EQ(testing::decode(imported(bytes, lines("SCL", "SDA"))).lines,
            testing::decode(words).lines);
}

// Logic 2's analog export: its samples, 4 bytes each after the header,
// must all be there, and are read from any place.
TEST(AnalogCapture, SaleaeAnalogSamplesAreFourBytesEach) {
  const auto file = [](std::uint64_t named, std::size_t held) {
    std::string out = "<SALEAE>";
    const auto put = [&](const auto& v) {
      out.append(reinterpret_cast<const char*>(&v), sizeof v);
    };
    put(std::uint32_t{0});
    put(std::uint32_t{1});
    put(0.0);
    put(std::uint64_t{1'000'000});
    put(std::uint64_t{1});
    put(named);
    for (std::size_t k = 0; k < held; ++k) put(static_cast<float>(k) / 8);
    return out;
  };
  const std::string whole = file(4096, 4096);
  capture::MemoryInput input(whole);
  capture::SaleaeAnalogFile analog(input);
  EXPECT_EQ(analog.count(), 4096u);
  std::vector<float> block(16);
  analog.read(3000, block);
  for (std::size_t k = 0; k < block.size(); ++k)
    EXPECT_EQ(block[k], static_cast<float>(3000 + k) / 8) << k;
  const std::string short_ = file(4097, 4096);
  capture::MemoryInput cut(short_);
  try {
    capture::SaleaeAnalogFile refused(cut);
    ADD_FAILURE() << "accepted";
  } catch (const capture::CaptureError& error) {
    EXPECT_STREQ(error.what(),
                 "the header names 4097 samples, and the file holds 4096");
  }
}

TEST(AnalogCapture, ScopeCsvFaultsAreOneLineWithTheirPlace) {
  // 10,000 rows 10 ns apart, SCL toggling every 500.
  const auto rows = [](std::size_t skipAt, const char* units) {
    std::string csv = std::string("Time,SCL,SDA\n") + units;
    char row[64];
    for (std::size_t i = 0; i < 10000; ++i) {
      if (i == skipAt) continue;
      std::snprintf(row, sizeof row, "%.8e,%.3f,3.3\n", i * 1e-8,
                    i / 500 % 2 ? 3.3 : 0.0);
      csv += row;
    }
    return csv;
  };
  struct Case {
    const char* name;
    std::string csv;
    std::string error;
  };
  const std::vector<Case> cases = {
      // The gap at its line (the header and units are lines 1 and 2), with
      // the spacings in their unit.
      {"gap", rows(5000, "second,Volt,Volt\n"),
       "line 5003: 20 ns after the row before, where the rows before are one "
       "every 10 ns: the rows must be evenly spaced"},
      {"header only", "Time,CH1,CH2\nsecond,Volt,Volt\n",
       "no rows of samples under its header (line 1)"},
      {"settings, header only", "Model,MDO4104C\nTIME,CH1,CH2\ns,V,V\n",
       "no rows of samples under its header (line 2)"},
      {"a time unit it can't read", rows(~std::size_t{0}, "(fortnights),V,V\n"),
       "line 2: the time column's unit '(fortnights)' is none this reads (s, "
       "ms, us, ns, ps)"},
      {"a unit of no volts", rows(~std::size_t{0}, "s,(A),V\n"),
       "column 'SCL' is in '(A)', no unit of volts this reads (V, mV, uV)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readError(c.csv, lines("SCL", "SDA")), c.error);
  }
}

// A scope CSV's times: the first row's time, or the Start of a
// Start/Increment form, is the capture's origin (events before the trigger
// have negative times); a row late in the file off the even spacing is
// refused at its line; --samplerate gives way to the rows' times, and is
// said to.
TEST(AnalogCapture, ScopeCsvTimesKeepTheirOrigin) {
  struct Origin final : capture::RunConsumer {
    void timeBase(const capture::TimeBase& base) override { this->base = base; }
    void run(capture::Word, std::uint64_t count) override { n += count; }
    std::uint64_t samples() const override { return n; }
    capture::TimeBase base;
    std::uint64_t n = 0;
  };
  // 4000 rows 10 ns apart from `first` s, SCL toggling every 500; the rows
  // from `offAt` on 4 ns late, from the next 8 ns: each row near enough
  // the one before, the second too far from its place.
  const auto timed = [](double first, std::size_t offAt) {
    std::string csv = "Time,SCL,SDA\nsecond,Volt,Volt\n";
    char row[64];
    for (std::size_t i = 0; i < 4000; ++i) {
      std::snprintf(
          row, sizeof row, "%.9e,%.3f,3.3\n",
          first + i * 1e-8 + (i >= offAt ? 4e-9 : 0) + (i > offAt ? 4e-9 : 0),
          i / 500 % 2 ? 3.3 : 0.0);
      csv += row;
    }
    return csv;
  };
  std::string sequence =
      "X,SCL,SDA,Start,Increment\nSequence,Volt,Volt,-6e-03,1e-08\n";
  for (int i = 0; i < 4000; ++i)
    sequence += std::to_string(i) + (i / 500 % 2 ? ",3.3" : ",0.0") + ",3.3\n";
  for (const auto& [name, csv] :
       {std::pair{"time column", timed(-6e-3, ~std::size_t{0})},
        std::pair{"start and increment", sequence}}) {
    SCOPED_TRACE(name);
    capture::Capture capture(std::make_unique<capture::MemoryInput>(csv));
    Origin origin;
    capture::CaptureOptions options = lines("SCL", "SDA");
    options.sampleRate = 1'000'000;
    const std::string note = capture.read(options, origin);
    EXPECT_EQ(origin.base.originPicos, -6'000'000'000);
    EXPECT_EQ(origin.base.denominator, 100'000'000u);
    EXPECT_EQ(origin.n, 4000u);
    EXPECT_NE(note.find("--samplerate is ignored"), std::string::npos) << note;
  }
  // The spacing is the whole span's, 10.002 ns: rows half-way are off it.
  EXPECT_EQ(readError(timed(0, 3000), lines("SCL", "SDA")),
            "line 2503: its time is off the even spacing of the rows (one "
            "every 10.002 ns)");
}

TEST(AnalogCapture, ScopeUnitsAndOverRangeReadings) {
  // PicoScope's: times in us, SDA in mV, a blank line, readings past the
  // range as infinities, which are clipped and said.
  std::string csv = "Time,Channel A,Channel B\r\n(us),(V),(mV)\r\n\r\n";
  char row[96];
  for (int i = 0; i < 4000; ++i) {
    const bool high = i / 500 % 2 != 0;
    std::snprintf(row, sizeof row, "%.4f,%s,3300.0\r\n", i * 0.01,
                  i == 1700   ? "\xE2\x88\x9E"
                  : i == 2700 ? "-\xE2\x88\x9E"
                  : high      ? "3.3"
                              : "0.0");
    csv += row;
  }
  capture::Capture capture(std::make_unique<capture::MemoryInput>(csv));
  EXPECT_EQ(capture.info().sampleRate, 100'000'000u);
  timing::TimingAnalyser analyser;
  timing::AnalogJudge judge(analyser);
  const std::string note =
      capture.read(lines("Channel A", "Channel B"), analyser, true, &judge);
  EXPECT_NE(note.find("2 readings of 'Channel A' past the scope's range "
                      "(infinite), taken as clipped"),
            std::string::npos)
      << note;
  const auto& found = judge.findings();
  EXPECT_NEAR(found.lines[1]->levels.vdd, 3.3, 1e-3);  // millivolts
  EXPECT_NEAR(found.lines[0]->levels.vdd, 3.3, 1e-3);
  EXPECT_EQ(found.lines[0]->stats[0].count, 4u);  // SCL's four rises
}

}  // namespace
}  // namespace i2cdec
