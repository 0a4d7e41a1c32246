// The capture's side of the SMBus reading: runs of levels through the
// decoder into the session, however the runs are cut and handed over.
#include "smbus/capture_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bus/levels.h"
#include "capture/threaded_runs.h"
#include "decode/i2c_decoder.h"
#include "output/rom_image.h"
#include "output/sink.h"
#include "smbus/session.h"
#include "smbus/sources.h"
#include "smbus/traffic.h"
#include "smbus/writers.h"

namespace i2cdec::smbus {
namespace {

using testing::Traffic;

// How the reader cuts the capture into runs.
enum class Cut {
  Whole,       // one run per change
  FirstAlone,  // each run as its first sample, then the rest
  Samples,     // every sample a run of its own
};

struct LevelRun {
  capture::Word levels;
  std::uint64_t count;
};

std::vector<LevelRun> runsOf(const Traffic& traffic, Cut cut) {
  std::vector<LevelRun> runs;
  for (const std::uint32_t sample : traffic.samples()) {
    const capture::Word levels =
        capture::levels((sample & synth::Scl) != 0, (sample & synth::Sda) != 0);
    if (!runs.empty() && runs.back().levels == levels && cut != Cut::Samples &&
        !(cut == Cut::FirstAlone && runs.size() >= 2 &&
          runs[runs.size() - 2].levels != levels && runs.back().count == 1))
      ++runs.back().count;
    else
      runs.push_back({levels, 1});
  }
  return runs;
}

// The text output for these runs through the capture side, one sample a
// microsecond, handed over on a thread of its own or not.
std::string fromRuns(const std::vector<LevelRun>& runs, bool threaded) {
  StringSink sink;
  Timeline timeline;
  TextWriter writer(sink, timeline);
  Session session({}, {&writer});
  CaptureEvents events(session, timeline);
  capture::ThreadedRuns behind(events);
  capture::RunConsumer& consumer =
      threaded ? static_cast<capture::RunConsumer&>(behind) : events;
  consumer.timeBase({1, 1000000, 0});
  for (const LevelRun& run : runs) consumer.run(run.levels, run.count);
  consumer.finish();
  return sink.text;
}

std::string fromCapture(const Traffic& traffic, Cut cut, bool threaded) {
  return fromRuns(runsOf(traffic, cut), threaded);
}

// The same transactions whatever the cut: a STOP's run cut after its
// first sample still gives the decoder the idle sample that ends the
// transfer (the next START is a START), and a clock held low past tTIMEOUT
// is said on its own transaction, cut or not.
TEST(CaptureEvents, TheSameTransactionsHoweverTheRunsAreCut) {
  Traffic t;
  t.write(0x10, {0x01, 0x55}, true).write(0x10, {0x02}, true, true);
  t.writeRead(0x10, {0x8B}, {0x34, 0x12}, true);
  t.start().address(0x40, false).byte(0x03).holdClockLow(30000).stop();
  t.write(0x40, {0x04});
  for (int i = 0; i < 3000; ++i) t.write(0x11, {static_cast<std::uint8_t>(i)});

  const std::string whole = fromCapture(t, Cut::Whole, false);
  EXPECT_NE(whole.find(": 0x10 Write Byte 0x01 [55] = 85, PEC ok (by match)\n"),
            std::string::npos)
      << whole.substr(0, 400);
  EXPECT_NE(whole.find(" s: 0x40 Send Byte 0x03, no PEC; timeout\n"),
            std::string::npos);
  EXPECT_NE(whole.find(" s: 0x40 Send Byte 0x04, no PEC\n"), std::string::npos);
  // Line for line the control file's transactions, with their times (the
  // summaries differ by the timeout's check).
  StringSink control;
  const Timeline none;
  TextWriter controlWriter(control, none);
  Session controlSession({}, {&controlWriter});
  feedControlText(t.controlFile(), controlSession);
  std::string withoutTimes;
  for (std::size_t at = 0, end; at < whole.size(); at = end + 1) {
    end = whole.find('\n', at);
    std::string line = whole.substr(at, end - at);
    if (const auto t0 = line.find(" at "); t0 != std::string::npos)
      line.erase(t0, line.find(": ") - t0);
    withoutTimes += line + "\n";
  }
  const auto timeout = withoutTimes.find("; timeout");
  ASSERT_NE(timeout, std::string::npos);
  withoutTimes.erase(timeout, 9);
  EXPECT_EQ(withoutTimes.substr(0, withoutTimes.find("\n\n")),
            control.text.substr(0, control.text.find("\n\n")));

  for (const Cut cut : {Cut::Whole, Cut::FirstAlone, Cut::Samples})
    for (const bool threaded : {false, true})
      EXPECT_EQ(fromCapture(t, cut, threaded), whole)
          << static_cast<int>(cut) << " " << threaded;
}

// The plain way to the same transactions: every run's compact samples
// stepped one by one, and SCL's low checked after every run.
std::string steppedOneByOne(const std::vector<LevelRun>& runs) {
  StringSink sink;
  Timeline timeline(capture::TimeBase{1, 1000000, 0});
  TextWriter writer(sink, timeline);
  Session session({}, {&writer});
  struct Listener final : bus::EventListener {
    explicit Listener(Session& s) : session(s) {}
    void event(const bus::SampledEvent& event) override {
      session.feed(event, tick);
    }
    Session& session;
    std::uint64_t tick = 0;
  } listener(session);
  NullSink noImage;
  RomImage rom(noImage, false);
  EventStepper stepper(listener, rom);
  const std::uint64_t limit = timeline->floorTicks(bus::ClockLowTimeoutPicos);
  std::uint64_t tick = 0, lowSince = 0, had = 0;
  capture::Word last = 0;
  bool low = false, timedOut = false;
  for (const LevelRun& run : runs) {
    if (had != 0 && run.levels == last) {
      if (had == 1) stepper.hold(1);
      had = 2;
    } else {
      listener.tick = tick;
      stepper.step(run.levels);
      if (run.count > 1) stepper.hold(1);
      had = run.count > 1 ? 2 : 1;
      const bool nowLow = (run.levels & capture::SclBit) == 0;
      if (nowLow && !low) {
        lowSince = tick;
        timedOut = false;
      }
      low = nowLow;
      last = run.levels;
    }
    tick += run.count;
    if (low && !timedOut && tick - lowSince > limit) {
      timedOut = true;
      session.timedOut();
    }
  }
  session.finish();
  return sink.text;
}

// Runs of any levels and lengths (now and then a run in two parts, or a
// low at the edge of tTIMEOUT) give what stepping every compact sample gives.
TEST(CaptureEvents, AsEveryCompactSampleSteppedOneByOne) {
  std::mt19937 random(11);
  for (int round = 0; round < 4; ++round) {
    std::vector<LevelRun> runs;
    capture::Word levels = capture::levels(true, true);
    for (int i = 0; i < 200000; ++i) {
      const unsigned r = random();
      // Mostly a change of one line, SCL more often than SDA.
      if (r % 16 != 0) levels ^= r % 3 != 0 ? capture::SclBit : capture::SdaBit;
      // Now and then a low of just under, at or past tTIMEOUT (25000 samples).
      const std::uint64_t count =
          r % 997 == 0 ? 24999 + r / 997 % 3 : 1 + r / 16 % 3;
      runs.push_back({levels, count});
    }
    const std::string want = steppedOneByOne(runs);
    ASSERT_GT(std::count(want.begin(), want.end(), '\n'), 300) << round;
    EXPECT_NE(want.find("timeout"), std::string::npos);
    for (const bool threaded : {false, true})
      EXPECT_EQ(fromRuns(runs, threaded), want) << round << " " << threaded;
  }
}

}  // namespace
}  // namespace i2cdec::smbus
