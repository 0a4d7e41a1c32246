// The rules the timing tool judges by: each limit in whole ticks, the
// verdict with the resolution's uncertainty, the glitch rule and the mode
// choice, at sample rates where a tick is coarse beside the limits.
#include "timing/rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "timing/timing_analyser.h"

namespace i2cdec::timing {
namespace {

// A clock of `hz` samples a second.
capture::Clock clockAt(std::uint64_t hz) {
  return capture::Clock(capture::TimeBase{1, hz, 0});
}

TEST(Rules, TheVerdictWithinOneTick) {
  const struct {
    std::uint64_t hz;
    Parameter parameter;
    Mode mode;
    std::uint64_t ticks;
    bool violated, unresolved;
  } cases[] = {
      // tLOW >= 4.7 us at 1 us ticks: 3 ticks are at most 4 us, short for
      // sure; 4 could be 5 us, 5 could be 4 us.
      {1'000'000, Parameter::Low, Mode::Standard, 3, true, false},
      {1'000'000, Parameter::Low, Mode::Standard, 4, false, true},
      {1'000'000, Parameter::Low, Mode::Standard, 5, false, true},
      {1'000'000, Parameter::Low, Mode::Standard, 6, false, false},
      // tVD;DAT <= 3.45 us at 1 us ticks: 3 and 4 ticks can't be told,
      // 5 ticks are at least 4 us.
      {1'000'000, Parameter::VdDat, Mode::Standard, 2, false, false},
      {1'000'000, Parameter::VdDat, Mode::Standard, 3, false, true},
      {1'000'000, Parameter::VdDat, Mode::Standard, 4, false, true},
      {1'000'000, Parameter::VdDat, Mode::Standard, 5, true, false},
      // Fast-mode: tLOW >= 1.3 us and tHIGH >= 0.6 us, not swapped.
      {10'000'000, Parameter::Low, Mode::Fast, 11, true, false},
      {10'000'000, Parameter::High, Mode::Fast, 11, false, false},
      // Fast-mode Plus: tSU;DAT >= 50 ns, at 100 MHz.
      {100'000'000, Parameter::SuDat, Mode::FastPlus, 3, true, false},
      {100'000'000, Parameter::SuDat, Mode::FastPlus, 7, false, false},
      // tHD;DAT has no limit a capture could check.
      {1'000'000, Parameter::HdDat, Mode::Standard, 0, false, false},
  };
  for (const auto& c : cases) {
    const capture::Clock clock = clockAt(c.hz);
    // The parameter's limit in the mode: its least value, else its
    // greatest.
    const Limits limits = limitsOf(c.parameter, c.mode);
    const Verdict v =
        limits.min != 0
            ? judge(Bound::Minimum, thresholdOf(clock, limits.min), c.ticks)
        : limits.max != 0
            ? judge(Bound::Maximum, thresholdOf(clock, limits.max), c.ticks)
            : Verdict::Within;
    EXPECT_EQ(v, c.violated     ? Verdict::Violated
                 : c.unresolved ? Verdict::Unresolved
                                : Verdict::Within)
        << parameterName(c.parameter) << " " << c.ticks << " ticks at " << c.hz
        << " Hz";
  }
}

TEST(Rules, AGlitchIsALevelShorterThan50ns) {
  EXPECT_EQ(glitchTicks(clockAt(1'000'000'000)), 50u);  // 50 ticks are none
  EXPECT_EQ(glitchTicks(clockAt(30'000'000)), 2u);      // one 33 ns tick is one
  EXPECT_EQ(glitchTicks(clockAt(1'000'000)), 1u);       // none can be seen
}

TEST(Rules, TheSlowestModeTheMedianClockFits) {
  const capture::Clock clock = clockAt(1'000'000);
  EXPECT_EQ(chooseMode(clock, 10, std::nullopt).mode, Mode::Standard);
  EXPECT_EQ(chooseMode(clock, 9, std::nullopt).mode, Mode::Fast);
  EXPECT_EQ(chooseMode(clock, 2, std::nullopt).mode, Mode::FastPlus);
  EXPECT_EQ(chooseMode(clock, 1, std::nullopt).mode, Mode::FastPlus);  // 1 MHz
  const ModeChoice fastest = chooseMode(clockAt(10'000'000), 9, std::nullopt);
  EXPECT_EQ(fastest.mode, Mode::FastPlus);
  EXPECT_NE(fastest.reason.find("faster than any mode allows"),
            std::string::npos);
  EXPECT_EQ(chooseMode(clock, 0, std::nullopt).how, "no clock");
  EXPECT_EQ(chooseMode(clock, 1, Mode::Standard).how, "given");
}

// The resolution as the JSON shows it, rounded to the picosecond.
TEST(Rules, ResolutionAtSixMegahertz) {
  EXPECT_EQ(clockAt(6'000'000).resolutionPicos(), 166'667);
}

TEST(Rules, LimitTexts) {
  EXPECT_EQ(limitText(Parameter::Fscl, Mode::Fast), "<= 400 kHz");
  EXPECT_EQ(limitText(Parameter::Low, Mode::Standard), ">= 4.7 us");
  EXPECT_EQ(limitText(Parameter::VdDat, Mode::FastPlus), "<= 450 ns");
  EXPECT_EQ(limitText(Parameter::HdDat, Mode::Standard), "-");
}

// The limits in force, from the modes' table and from a limits file: a
// file's fSCL values are frequencies (its least frequency the longest
// period), its times are rounded to the picosecond, not cut, and a low is
// stretched only past 1.5 times the median.
TEST(Rules, LimitsFromTheTableAndAFile) {
  EXPECT_EQ(limitsOf(Parameter::Low, Mode::Smbus).min, 4'700'000u);
  EXPECT_EQ(limitsOf(Parameter::Low, Mode::Smbus).max, 25'000'000'000u);
  EXPECT_EQ(limitsOf(Parameter::Low, Mode::Standard).max, 0u);
  const struct {
    const char* row;
    Parameter parameter;
    Limits limits;  // in ps, periods for fSCL; an empty field Standard-mode's
  } cases[] = {
      {"fSCL,10kHz,400kHz", Parameter::Fscl, {2'500'000, 100'000'000}},
      {"fSCL,,1MHz", Parameter::Fscl, {1'000'000, 0}},
      {"fSCL,,600kHz", Parameter::Fscl, {1'666'667, 0}},  // 1666666.67 ps
      {"tLOW,0.3us,", Parameter::Low, {300'000, 0}},
      {"tSU;DAT,0.1us,1.1us", Parameter::SuDat, {100'000, 1'100'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    ASSERT_EQ(loadLimits(c.row), "");
    EXPECT_EQ(limitsOf(c.parameter, Mode::Standard).min, c.limits.min);
    EXPECT_EQ(limitsOf(c.parameter, Mode::Standard).max, c.limits.max);
    clearLimits();
  }
  EXPECT_FALSE(stretchedLow(15, 10));  // 1.5 times: an ordinary low
  EXPECT_TRUE(stretchedLow(16, 10));
}

// The histograms' bins: 8 a decade from 1 ns, found from a table of their
// edges, as the logarithm places them.
TEST(Histogram, BinsAsTheLogarithmPlacesThem) {
  EXPECT_EQ(Histogram::binOf(0), 0);
  EXPECT_EQ(Histogram::binOf(999), 0);
  EXPECT_EQ(Histogram::binOf(1000), 1);
  EXPECT_EQ(Histogram::binOf(10'000), 9);
  EXPECT_EQ(Histogram::binOf(std::int64_t{1} << 62), Histogram::Bins - 1);
  for (double picos = 1000; picos < 2e13; picos *= 1.0007) {
    const auto p = static_cast<std::int64_t>(picos);
    const int expected = std::min(
        Histogram::Bins - 1,
        1 + static_cast<int>(
                std::floor(std::log10(static_cast<double>(p) / 1000.0) * 8)));
    ASSERT_EQ(Histogram::binOf(p), expected) << p << " ps";
  }
}

}  // namespace
}  // namespace i2cdec::timing
