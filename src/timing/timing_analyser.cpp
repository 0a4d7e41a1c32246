/*
 * Turns a reader's runs of SCL and SDA levels into edge-to-edge times in ticks. timeBase() must
 * come first, as it converts the limits and histogram edges to ticks; run() then steps the decoder
 * and hands a change of levels to change(), which sends it on to sclRise(), sclFall() and
 * sdaChange(). Those three share marks such as lowStart_, lastRise_ and start_: one edge sets a
 * mark, a later one measures from it and clears it. Decoder events come back through
 * controlLine(), which gives findings their control-file lines. finish() closes what is still open
 * and judges the values that had to wait for the median low.
 */
#include "timing/timing_analyser.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>

#include "bus/levels.h"
#include "bus/words.h"
#include "capture/capture_error.h"
#include "capture/time_text.h"

namespace i2cdec::timing {

using capture::SclBit;
using capture::SdaBit;
using capture::Word;

// ------------------------------------------------------------ PeriodTally

std::uint64_t PeriodTally::key(std::uint64_t ticks) const {
  // Rounds down to the top 11 bits: 5001 has 13 bits, so 2 are dropped and the key is 5000. Values
  // below 2048 stay exact.
  if (!rounded_) return ticks;
  const int width = std::bit_width(ticks);
  const int drop = width > 11 ? width - 11 : 0;
  return ticks >> drop << drop;
}

void PeriodTally::add(std::uint64_t ticks) {
  ++count_;
  ++counts_[key(ticks)];
  if (rounded_ || counts_.size() <= ExactValues) return;
  // Too many distinct periods to keep exactly: keep them rounded.
  rounded_ = true;
  // rounded_ is already set, so key() now rounds. Values that share a rounded key have their
  // counts added, which leaves the total equal to count_.
  std::map<std::uint64_t, std::uint64_t> merged;
  for (const auto& [value, n] : counts_) merged[key(value)] += n;
  counts_.swap(merged);
}

double PeriodTally::middle() const {
  // For the values 10, 10, 12, 14 the places are 1 and 2: the running count passes 1 at value 10
  // and 2 at value 12, so the result is 11. With an odd count both places are the same.
  if (count_ == 0) return 0;
  // The 0-based places of the middle values: one for an odd count.
  const std::uint64_t lower = (count_ - 1) / 2, upper = count_ / 2;
  std::uint64_t seen = 0;
  std::optional<std::uint64_t> low;
  for (const auto& [value, n] : counts_) {
    seen += n;
    if (!low && seen > lower) low = value;
    if (seen > upper)
      return (static_cast<double>(*low) + static_cast<double>(value)) / 2;
  }
  return static_cast<double>(counts_.rbegin()->first);
}

// -------------------------------------------------------------- Histogram

namespace {

// The bin of a duration by its logarithm; binOf() gives the same from a
// table of the bins' edges, made once from this.
int logBin(std::int64_t picos) {
  // Also keeps zero and negative durations away from the logarithm.
  if (picos < 1000) return 0;
  // 4.7 us is 4700 ns, whose log10 is about 3.67; times 8 and rounded down that is 29, so bin 30.
  const int bin = 1 + static_cast<int>(std::floor(
                          std::log10(static_cast<double>(picos) / 1000.0) *
                          Histogram::PerDecade));
  return bin >= Histogram::Bins ? Histogram::Bins - 1 : bin;
}

// edges[b]: the shortest duration in picoseconds of bin b (b >= 1).
std::array<std::int64_t, Histogram::Bins> binEdges() {
  std::array<std::int64_t, Histogram::Bins> edges{};
  edges[0] = 0;
  for (int b = 1; b < Histogram::Bins; ++b) {
    // The rounded power is only a first guess; the two loops move it to the exact picosecond where
    // logBin() changes, so that table and logarithm agree at the edges. Bin 2 starts at 1333.52
    // ps, so its edge is 1334.
    auto p = static_cast<std::int64_t>(std::llround(Histogram::lowerPicos(b)));
    while (logBin(p) < b) ++p;
    while (p > 0 && logBin(p - 1) >= b) --p;
    edges[static_cast<std::size_t>(b)] = p;
  }
  return edges;
}

const std::array<std::int64_t, Histogram::Bins>& edges() {
  // Built on the first call and kept, so the logarithms are not taken again for later lookups.
  static const std::array<std::int64_t, Histogram::Bins> table = binEdges();
  return table;
}

}  // namespace

// Finds the first edge above the duration and steps back one bin. The search starts at bin 1, so
// anything below 1000 ps ends in bin 0, and anything past the last edge in the last bin.
int Histogram::binOf(std::int64_t picos) {
  return static_cast<int>(
      std::upper_bound(edges().begin() + 1, edges().end(), picos) -
      edges().begin() - 1);
}

std::int64_t Histogram::edgePicos(int bin) {
  return edges()[static_cast<std::size_t>(bin)];
}

double Histogram::lowerPicos(int bin) {
  return 1000.0 * std::pow(10.0, static_cast<double>(bin - 1) / PerDecade);
}

// ------------------------------------------------------- the control lines

// The decoder's events, each belonging to the sample being stepped.
class TimingAnalyser::Events final : public bus::EventListener {
 public:
  explicit Events(TimingAnalyser& analyser) : analyser_(analyser) {}
  void event(const bus::SampledEvent& event) override {
    analyser_.controlLine(event);
  }

 private:
  TimingAnalyser& analyser_;
};

// Members are built in the header's order, not this list's: decoderEvents_ and rom_ must stay
// declared before stepper_, which is given both. The sink is held by plain pointer and must
// outlive the analyser's writes.
TimingAnalyser::TimingAnalyser(Sink* events)
    : decoderEvents_(std::make_unique<Events>(*this)),
      rom_(romFile_, false),
      stepper_(*decoderEvents_, rom_),
      events_(events) {
  if (events_ != nullptr) eventRows_ = "line,time_s,event\n";
  // Stays put: lines are filled in through pointers into it.
  findings_.coincident.reserve(MaxCoincident);
}

// Defined here because unique_ptr needs the complete Events type to delete it, and the header only
// declares that class.
TimingAnalyser::~TimingAnalyser() = default;

void TimingAnalyser::controlLine(const bus::Event& event) {
  lineNumber_ = static_cast<LineNumber>(event.line);
  forgetEventsBefore();
  recent_.push_back({tick_, lineNumber_});
  // Bounds the memory to 4096 events, however old the oldest open mark is.
  if (recent_.size() > 4096) recent_.pop_front();
  if (!waiting_.empty() && waitingFrom_ <= tick_) placeWaiting();
  if (pictures_) {
    recentEvents_.push() = {tick_, event};
    // Figures still filling get the event now; one opened later copies it from the ring in
    // openFigure().
    for (const std::size_t i : openFigures_)
      findings_.figures[i].events.push_back(recentEvents_.back());
  }
  if (events_ == nullptr) return;
  eventRows_ += std::to_string(lineNumber_);
  eventRows_ += ',';
  eventRows_ += capture::secondsText(findings_.clock.at(tick_), 12);
  eventRows_ += ',';
  eventRows_ += bus::words::LineText(event).view();
  eventRows_ += '\n';
  if (eventRows_.size() >= 64 * 1024) flushEvents();
}

// A failed write is remembered in eventsOk_ for good, and the rows are dropped either way, so a
// failing sink cannot make the buffer grow.
void TimingAnalyser::flushEvents() {
  if (events_ != nullptr && !eventRows_.empty() && !events_->write(eventRows_))
    eventsOk_ = false;
  eventRows_.clear();
}

// -------------------------------------------------------------- the runs

void TimingAnalyser::timeBase(const capture::TimeBase& base) {
  // Leaves timed_ false, so the first run() throws rather than measuring without a clock.
  if (!base.known()) return;
  findings_.clock = capture::Clock(base);
  timed_ = true;
  const capture::Clock& clock = findings_.clock;
  glitchTicks_ = glitchTicks(clock);
  stuckTicks_ = clock.ceilTicks(bus::ClockLowTimeoutPicos);
  for (int b = 1; b < Histogram::Bins; ++b) {
    const std::int64_t edge = Histogram::edgePicos(b);
    // Corrects the guess to the fewest ticks that last at least the edge. Several bins can share a
    // value: with 10 ns ticks, bins 1 to 9 all start at 1 tick and bin 10 at 2.
    std::uint64_t t = clock.floorTicks(static_cast<std::uint64_t>(edge));
    while (t > 0 && clock.picos(t) >= edge) --t;
    while (clock.picos(t) < edge) ++t;
    binTicks_[static_cast<std::size_t>(b)] = t;
  }
  for (std::size_t p = 0; p < ParameterCount; ++p) {
    limited_[p] = false;
    for (std::size_t mode = 0; mode < ModeCount; ++mode) {
      const Limits limits =
          limitsOf(static_cast<Parameter>(p), static_cast<Mode>(mode));
      LimitTicks& l = limits_[p][mode];
      // A limit of 0 means none, so its threshold is left unset and the flag must be checked
      // before use.
      l.hasMin = limits.min != 0;
      l.hasMax = limits.max != 0;
      if (l.hasMin) l.min = thresholdOf(clock, limits.min);
      if (l.hasMax) l.max = thresholdOf(clock, limits.max);
      limited_[p] = limited_[p] || l.hasMin || l.hasMax;
    }
  }
}

void TimingAnalyser::run(Word levels, std::uint64_t count) {
  if (!timed_)
    throw capture::CaptureError(
        "the capture has no time: it names no sample rate, so give "
        "--samplerate HZ");
  // The tick of the run's first sample, so it must be read before the count is added.
  const std::uint64_t tick = findings_.samples;
  findings_.samples += count;
  // A level may arrive split over several runs; only the sample count moves on, and no edge is
  // seen.
  if (started_ && levels == levels_) return;
  // The decoder sees the run as the compact words do.
  tick_ = tick;
  // Steps before change() is called, so the events of this sample are already recorded when
  // findings look for their line. They all carry the run's first tick.
  for (auto n = bus::compactSamples(count); n > 0; --n) stepper_.step(levels);
  if (pictures_) {
    // Pushed before change(), so a figure opened there copies this change from the ring, while
    // figures already open take it below. Neither gets it twice.
    recentChanges_.push() = {tick, levels};
    for (std::size_t k = 0; k < openFigures_.size();) {
      Figure& figure = findings_.figures[openFigures_[k]];
      figure.changes.push_back({tick, levels});
      if (--figure.wantAfter == 0) {
        // The last index takes the freed place, so k stays put to visit it next.
        openFigures_[k] = openFigures_.back();
        openFigures_.pop_back();
      } else {
        ++k;
      }
    }
  }
  if (started_) {
    change(tick, levels_, levels);
  } else if ((levels & SclBit) == 0) {
    sclLow_ = tick;  // the capture begins with SCL held low
  } else if ((levels & SdaBit) == 0) {
    sdaLowInHigh_ = tick;  // the capture begins with SDA held low
  }
  started_ = true;
  levels_ = levels;
}

Figure& TimingAnalyser::openFigure(Figure::Kind kind, std::uint64_t start,
                                   std::uint64_t ticks) {
  // The parameter is a filler for kinds other than a violation. The returned reference survives
  // later figures, since push_back on a deque does not move its elements.
  Figure figure{kind, Parameter::Fscl, true, start, ticks, 0, {}, {}, 0, true,
                {}};
  recentChanges_.appendTo(figure.changes);
  recentEvents_.appendTo(figure.events);
  figure.wantAfter = FigureChanges;
  findings_.figures.push_back(std::move(figure));
  openFigures_.push_back(findings_.figures.size() - 1);
  return findings_.figures.back();
}

void TimingAnalyser::finish() {
  // Lows still running when the capture ends.
  const std::uint64_t end = findings_.samples;
  if (lowStart_) {
    // A low cut off by the capture's end has no known length, so it counts towards the longest low
    // but not as a tLOW or in the median.
    const std::uint64_t low = end - *lowStart_;
    if (!findings_.longestLowTicks || low > *findings_.longestLowTicks) {
      findings_.longestLowTicks = low;
      findings_.longestLow = {*lowStart_, 0};
      findings_.longestLowToEnd = true;
      lineAt(*lowStart_, &findings_.longestLow.line);
    }
  }
  if (sclLow_) stuckLow(true, *sclLow_, end, true, sclLowInTransfer_);
  if (inTransfer_) endTransfer();
  if (sdaLowInHigh_) stuckLow(false, *sdaLowInHigh_, end, true);
  // Events after the last one never come.
  waiting_.clear();
  // Must follow the last low, as the median tLOW is final only then.
  judgeByLows();
  flushEvents();
}

void TimingAnalyser::endTransfer() {
  // Passes a sum as if it were an interval: stretched lows of 300 and 500 ticks in a transfer
  // begun at 1000 are measured as 1000 to 1800.
  measure(Parameter::LowSext, transferStart_,
          transferStart_ + stretchedInTransfer_);
}

void TimingAnalyser::change(std::uint64_t t, Word from, Word to) {
  const Word changed = from ^ to;
  const bool sclHigh = (to & SclBit) != 0;
  const bool sdaHigh = (to & SdaBit) != 0;
  for (int line = 0; line < 2; ++line) {
    if ((changed & (line == 0 ? SclBit : SdaBit)) == 0) continue;
    Mark& last = lastChange_[static_cast<std::size_t>(line)];
    // The mark is empty at a line's first change, so the level the capture opens with is not taken
    // for a pulse.
    if (last && t - *last == 1)
      ++findings_.oneSamplePulses[static_cast<std::size_t>(line)];
    if (last && t - *last < glitchTicks_) {
      ++findings_.glitchCount;
      if (findings_.glitches.size() < MaxListed)
        findings_.glitches.push_back({line == 0, *last, t - *last});
      if (pictures_ && findings_.glitchCount <= MaxGlitchFigures)
        openFigure(Figure::Kind::Glitch, *last, t - *last).scl = line == 0;
    }
    last = t;
  }
  if ((changed & SclBit) && (changed & SdaBit)) {
    ++findings_.coincidentCount;
    // Coming up from both low before a START has been seen is counted apart, not as a condition
    // whose order was lost.
    if (from == 0 && sclHigh && sdaHigh && findings_.transfers == 0)
      ++findings_.coincidentPowerUp;
    else
      ++(sclHigh ? findings_.coincidentRise : findings_.coincidentFall);
    // The cap equals the reserved capacity, so the vector never reallocates under the line pointer
    // given to lineAt().
    if (findings_.coincident.size() < MaxCoincident) {
      findings_.coincident.push_back({t, 0});
      lineAt(t, &findings_.coincident.back().line);
    }
  }
  // SCL goes first so that sdaChange() sees marks of this very sample: a shared rise gives a START
  // or STOP an interval of 0, and a shared fall opens the low in which SDA changes.
  if (changed & SclBit) sclHigh ? sclRise(t) : sclFall(t);
  if (changed & SdaBit) sdaChange(t, sclHigh, sdaHigh);
  // SDA held low while SCL is high: a bus no master can START on.
  const bool sdaLowInHigh = sclHigh && !sdaHigh;
  if (sdaLowInHigh && !sdaLowInHigh_) sdaLowInHigh_ = t;
  // Ended by SDA rising or by SCL falling, whichever comes first.
  if (!sdaLowInHigh && sdaLowInHigh_) {
    stuckLow(false, *sdaLowInHigh_, t, false);
    sdaLowInHigh_.reset();
  }
}

void TimingAnalyser::sclRise(std::uint64_t t) {
  if (sclLow_) stuckLow(true, *sclLow_, t, false, sclLowInTransfer_);
  sclLow_.reset();
  std::uint64_t low = 0;  // the low in a transfer that ends here
  if (lowStart_) {
    measure(Parameter::Low, *lowStart_, t);
    low = t - *lowStart_;
    findings_.lows.add(low);
    // Finding the median walks the whole tally, so it is renewed only now and then: at the first
    // low, at the 17th, and from 1600 lows next at 1700.
    if (findings_.lows.count() >= medianLowAt_) {
      medianLow_ = findings_.lows.median();
      medianLowAt_ = findings_.lows.count() +
                     std::max<std::uint64_t>(16, findings_.lows.count() / 16);
    }
    // With a median of 100 ticks a low of 151 is stretched, one of 150 is not.
    if (stretchedLow(low, medianLow_)) stretchedInTransfer_ += low;
    if (!findings_.longestLowTicks || low > *findings_.longestLowTicks) {
      findings_.longestLowTicks = low;
      findings_.longestLow = {*lowStart_, 0};
      lineAt(*lowStart_, &findings_.longestLow.line);
      if (pictures_) {
        // One figure, of the longest so far: the one before is no longer
        // filled or shown.
        if (stretchFigure_ != ~std::size_t{0}) {
          for (std::size_t k = 0; k < openFigures_.size(); ++k)
            if (openFigures_[k] == stretchFigure_) {
              openFigures_[k] = openFigures_.back();
              openFigures_.pop_back();
              break;
            }
          // Hidden rather than erased, since figures are referred to by index.
          findings_.figures[stretchFigure_].shown = false;
        }
        openFigure(Figure::Kind::Stretch, *lowStart_, low);
        stretchFigure_ = findings_.figures.size() - 1;
      }
    }
    // Held back until the high ends, because an SDA change in it would make this no data bit. The
    // rise is counted only below, hence the + 1: rises 9 and 18 are acknowledges.
    if (sdaChangedInLow_)
      pendingBit_ = PendingBit{*lowStart_, firstSdaInLow_, lastSdaInLow_, t,
                               (risesInTransfer_ + 1) % 9 == 0};
  }
  if (inTransfer_) {
    ++risesInTransfer_;
    // The mark survives a repeated START, but a START from idle clears it, so idle time is no
    // clock period.
    if (lastClockRise_) {
      measure(Parameter::Fscl, *lastClockRise_, t, low);
      findings_.periods.add(t - *lastClockRise_);
    }
    lastClockRise_ = t;
  }
  lowStart_.reset();
  sdaChangedInLow_ = false;
  lastRise_ = t;
  highStart_ = t;
  conditionInHigh_ = false;
}

void TimingAnalyser::sclFall(std::uint64_t t) {
  if (pendingBit_) {
    // The bit completed: its high held no condition.
    const PendingBit& bit = *pendingBit_;
    // With a fall at 1000, SDA changes at 1030 and 1050 and a rise at 1500, the hold is 30 ticks,
    // the valid time 50 and the setup 450.
    measure(Parameter::HdDat, bit.lowStart, bit.firstChange);
    measure(bit.acknowledge ? Parameter::VdAck : Parameter::VdDat, bit.lowStart,
            bit.lastChange, bit.rise - bit.lowStart);
    measure(Parameter::SuDat, bit.lastChange, bit.rise);
    pendingBit_.reset();
  }
  if (start_) {
    measure(Parameter::HdSta, *start_, t);
    start_.reset();
  }
  // A high that held a START or STOP is not a clock high, so it gives no tHIGH.
  if (inTransfer_ && highStart_ && !conditionInHigh_)
    measure(Parameter::High, *highStart_, t);
  highStart_.reset();
  sclLow_ = t;
  sclLowInTransfer_ = inTransfer_;
  // Unlike sclLow_, set only inside a transfer, which keeps idle lows out of tLOW.
  if (inTransfer_) lowStart_ = t;
  sdaChangedInLow_ = false;
}

void TimingAnalyser::sdaChange(std::uint64_t t, bool sclHigh, bool sdaHigh) {
  if (!sclHigh) {
    // Data: SDA changes while the clock is low.
    if (!lowStart_) return;
    // The first change is kept for the hold time, while the last is overwritten for the setup and
    // valid times.
    if (!sdaChangedInLow_) firstSdaInLow_ = t;
    sdaChangedInLow_ = true;
    lastSdaInLow_ = t;
    return;
  }
  conditionInHigh_ = true;
  // The low's changes set this condition up: no data bit.
  pendingBit_.reset();
  if (!sdaHigh) {
    // START: a repeated one inside a transfer, else a transfer begins.
    if (inTransfer_) {
      if (lastRise_) measure(Parameter::SuSta, *lastRise_, t);
    } else {
      ++findings_.transfers;
      inTransfer_ = true;
      transferStart_ = t;
      stretchedInTransfer_ = 0;
      if (lastStop_) measure(Parameter::Buf, *lastStop_, t);
      lastClockRise_.reset();
    }
    // Restarted by a repeated START too, so the ninth rise is counted from the latest START.
    risesInTransfer_ = 0;
    start_ = t;
    return;
  }
  // STOP; one after a STOP is none the decoder writes.
  if (inTransfer_ && lastRise_) measure(Parameter::SuSto, *lastRise_, t);
  // Comes before the flag is cleared, so a STOP outside a transfer does not measure the stretch
  // sum a second time.
  if (inTransfer_) endTransfer();
  inTransfer_ = false;
  lastStop_ = t;
  // A STOP in the same high as its START leaves no fall to measure tHD;STA to.
  start_.reset();
  lowStart_.reset();
  lastClockRise_.reset();
  sdaChangedInLow_ = false;
}

}  // namespace i2cdec::timing
