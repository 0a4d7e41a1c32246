#pragma once

// The timing analyser: a consumer of a reader's runs that measures the
// bus's times on the capture's own edges, for every mode of the limits at
// once, and feeds the decoder's state machine with the same samples so that
// each finding and each event has its control-file line.
//
// Edge rules: a change is taken at the sample in which it shows.  Where SCL
// and SDA change in one sample, SCL's edge is taken first, as the decoder
// reads a condition by SCL's new level: SDA changing with a rise is a START
// or STOP (an interval of 0 from the rise), SDA changing with a fall is a
// data change in the low that begins there.  A transfer runs from a START
// seen in idle to the next STOP; the clock's highs and lows count only
// inside one, and a STOP outside one (after a STOP) measures no tSU;STO.
//
// Data bits: the SCL rises after a START are counted, the ninth of each
// byte the acknowledge.  The SDA changes in the low before a rise are data
// only when that bit completes, the SCL high after the rise holding no SDA
// change; then, at the high's end, tHD;DAT is the fall to the first change
// of the low, tSU;DAT the last change to the rise, and the data valid time
// the fall to the last change (tVD;ACK before an acknowledge's rise,
// tVD;DAT before the others).  Where the high holds an SDA change (a START
// or STOP), the low's changes set that condition up and measure nothing.

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/event.h"
#include "capture/clock.h"
#include "capture/run_consumer.h"
#include "decode/i2c_decoder.h"
#include "output/rom_image.h"
#include "output/sink.h"
#include "timing/rules.h"

namespace i2cdec::timing {

struct Stats {
  std::uint64_t count = 0;
  std::uint64_t minTicks = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t maxTicks = 0;
};

struct Counts {
  std::uint64_t violations = 0;
  std::uint64_t unresolved = 0;
  // Values that break the limit, or may, in a stretched low, where the
  // limit doesn't apply: neither violations nor unresolved, not judged.
  std::uint64_t stretched = 0;
};

// A control-file line number; 0 when no event came at or after the place.
using LineNumber = std::int64_t;

struct Violation {
  Parameter parameter;
  std::uint64_t startTick;      // the interval's first edge
  std::uint64_t ticks;          // what was measured
  LineNumber line = 0;          // the first event written at or after the start
  std::uint64_t lowTicks = 0;   // tVD, fSCL: the SCL low it holds
  Broken broken = Broken::Min;  // the limit it broke
  bool unresolved = false;      // held for the low: only may break it
};

// Whether a limit applies only where the SCL low is not stretched: tVD's
// maximum (UM10204 sets none in a stretched low), and SMBus's least clock
// frequency on a period that holds one.
bool judgedByLow(Parameter parameter, Mode mode, Broken broken);
// A low stretched past 1.5 times the median tLOW `medianLow`.
inline bool stretchedLow(std::uint64_t lowTicks, std::uint64_t medianLow) {
  return 2 * lowTicks > 3 * medianLow;
}

// A line held low long enough to hang the bus: SCL anywhere, or SDA while
// SCL is high, for 25 ms or more (SMBus's tTIMEOUT).
struct Stuck {
  bool scl;  // else SDA
  std::uint64_t startTick;
  std::uint64_t ticks;
  bool toEnd;               // still low when the capture ends
  bool inTransfer = false;  // SCL: it fell inside a transfer
};

struct Glitch {
  bool scl;  // else SDA
  std::uint64_t startTick;
  std::uint64_t ticks;
};

struct Place {
  std::uint64_t tick = 0;
  LineNumber line = 0;
};

// The clock periods seen, for their median: exact while they are few
// distinct values, else each kept to 11 significant bits (0.05 %).
class PeriodTally {
 public:
  void add(std::uint64_t ticks);
  std::uint64_t count() const { return count_; }
  // The median, of an even count the mean of the two middle values
  // (rounded down); 0 when there is none.
  std::uint64_t median() const { return static_cast<std::uint64_t>(middle()); }
  // The same, exact: an even count's mean may end in a half.
  double middle() const;

 private:
  static constexpr std::size_t ExactValues = 4096;
  std::uint64_t key(std::uint64_t ticks) const;
  std::map<std::uint64_t, std::uint64_t> counts_;
  std::uint64_t count_ = 0;
  bool rounded_ = false;
};

// A stretch of the bus around a finding, for a picture of it: the
// changes before and after (the first gives the levels it begins with)
// and the events the decoder wrote in it.
struct Figure {
  enum class Kind : std::uint8_t { Violation, Glitch, Stretch };
  Kind kind;
  Parameter parameter;  // for a violation
  bool scl = true;      // for a glitch: SCL, else SDA
  std::uint64_t startTick;
  std::uint64_t ticks;
  std::uint64_t lowTicks =
      0;  // a violation's SCL low, where it is judged by it
  struct Change {
    std::uint64_t tick;
    capture::Word levels;
  };
  std::vector<Change> changes;
  struct Event {
    std::uint64_t tick;
    bus::Event event;
  };
  std::vector<Event> events;
  std::size_t wantAfter = 0;  // changes still to come into it
  bool shown = true;          // false for a stretch a longer one replaced
  std::array<bool, ModeCount> inMode{};  // a violation of these modes
};

// Durations of one parameter on a log scale: 8 bins a decade from 1 ns
// (bin 1) to 10 s; bin 0 is shorter, the last longer.
struct Histogram {
  static constexpr int PerDecade = 8;
  static constexpr int Bins = 8 * 10 + 2;
  std::array<std::uint64_t, Bins> counts{};
  static int binOf(std::int64_t picos);
  // The shortest duration of bin `bin` (>= 1) in whole picoseconds: binOf()
  // is the last bin whose edge is at or below a duration.
  static std::int64_t edgePicos(int bin);
  // The shortest duration of bin `bin` (> 0), in picoseconds.
  static double lowerPicos(int bin);
};

// Everything measured, for the reports.
struct Findings {
  capture::Clock clock;
  std::uint64_t samples = 0;
  std::uint64_t transfers = 0;  // STARTs seen in idle
  std::array<Stats, ParameterCount> stats{};
  PeriodTally periods;  // fSCL's
  // Per mode, per parameter.
  std::array<std::array<Counts, ParameterCount>, ModeCount> counts{};
  // Per mode, the first MaxListed violations in time order.
  std::array<std::deque<Violation>, ModeCount> violations;
  // Per mode, the first MaxListed values not judged for their stretched
  // low: those that break the limit and those that may.
  std::array<std::deque<Violation>, ModeCount> notJudged;
  std::uint64_t glitchCount = 0;
  std::deque<Glitch> glitches;  // the first MaxListed
  std::uint64_t coincidentCount = 0;
  // Of those, SCL rising (the decoder reads a START or STOP, the order
  // lost) and SCL falling (a zero hold, read right).
  std::uint64_t coincidentRise = 0, coincidentFall = 0;
  // Both lines rising from low together before the first START: the bus
  // powering up, not a condition (counted in neither above).
  std::uint64_t coincidentPowerUp = 0;
  std::vector<Place> coincident;  // the first MaxCoincident
  std::optional<std::uint64_t> longestLowTicks;
  Place longestLow;              // where that low began
  bool longestLowToEnd = false;  // it lasts to the end of the capture
  PeriodTally lows;              // every tLOW, for its median
  // Levels held exactly one sample, first and last not counted: a spike
  // shorter than a sample looks like this.  [0] SCL, [1] SDA.
  std::array<std::uint64_t, 2> oneSamplePulses{};
  std::uint64_t stuckCount = 0;
  std::vector<Stuck> stuck;  // the first MaxListed
  // With pictures asked for: each parameter's histogram, and the bus
  // around the first violations of each mode, the first glitches and the
  // longest clock stretch.
  std::array<Histogram, ParameterCount> histograms{};
  std::deque<Figure> figures;
};
inline constexpr std::size_t MaxFigures = 100;  // per mode
inline constexpr std::size_t MaxGlitchFigures = 10;

inline constexpr std::size_t MaxListed = 1000;
// The violations held until the median tLOW is known, per mode.
inline constexpr std::size_t MaxHeld = 64 * MaxListed;
inline constexpr std::size_t MaxCoincident = 10;

class TimingAnalyser final : public capture::RunConsumer {
 public:
  // `events`, where given, takes the rows "line,time_s,event" of every
  // non-empty control-file line.
  explicit TimingAnalyser(Sink* events = nullptr);

  // Also keeps what the page shows: histograms and the bus around findings.
  void keepPictures() { pictures_ = true; }
  ~TimingAnalyser() override;

  void timeBase(const capture::TimeBase& base) override;
  void run(capture::Word levels, std::uint64_t count) override;
  void finish() override;
  std::uint64_t samples() const override { return findings_.samples; }

  const Findings& findings() const { return findings_; }
  // Sets `*line` to the control-file line of the first event at or after
  // `tick`, now or when it comes (`line` must stay where it is): by the
  // event's place, whatever the order in which findings and events come.
  void placeLine(std::uint64_t tick, LineNumber* line) { lineAt(tick, line); }
  // False when the events sink did not take every row.
  bool eventsWritten() const { return eventsOk_; }

 private:
  // An event of the decoder during the sample being stepped.
  void controlLine(const bus::Event& event);

  using Mark = std::optional<std::uint64_t>;

  void change(std::uint64_t tick, capture::Word from, capture::Word to);
  void sclRise(std::uint64_t t);
  void sclFall(std::uint64_t t);
  void sdaChange(std::uint64_t t, bool sclHigh, bool sdaHigh);
  void measure(Parameter parameter, std::uint64_t start, std::uint64_t end,
               std::uint64_t lowTicks = 0);
  void holdByLow(std::size_t mode, Parameter parameter, std::uint64_t start,
                 std::uint64_t ticks, std::uint64_t lowTicks, Broken broken,
                 bool unresolved);
  void stuckLow(bool scl, std::uint64_t start, std::uint64_t end, bool toEnd,
                bool inTransfer = false);
  // At the end: the values judged by their low, judged or not.
  void judgeByLows();
  // Sets `*line` to the first event at or after `start`, now or when it
  // comes.
  void lineAt(std::uint64_t start, LineNumber* line);
  // The line of this event to the findings waiting for it.
  void placeWaiting();
  void forgetEventsBefore();
  void flushEvents();
  // A figure of the bus from `start` on, with the changes and events just
  // before it; it takes FigureChanges more changes.
  Figure& openFigure(Figure::Kind kind, std::uint64_t start,
                     std::uint64_t ticks);
  static constexpr std::size_t FigureChanges = 24;

  Findings findings_;
  bool timed_ = false;
  // Each limit in whole ticks, per parameter and mode.
  struct LimitTicks {
    bool hasMin = false, hasMax = false;
    Threshold min, max;
  };
  std::array<std::array<LimitTicks, ModeCount>, ParameterCount> limits_{};
  std::array<bool, ParameterCount> limited_{};  // in some mode
  std::uint64_t glitchTicks_ = 0;  // fewer ticks than this: a glitch
  std::uint64_t stuckTicks_ = 0;   // this many ticks low: a stuck line
  Mark sdaLowInHigh_;              // since when SDA is low with SCL high
  Mark sclLow_;                    // since when SCL is low, anywhere
  bool sclLowInTransfer_ = false;  // it fell inside a transfer
  // The values judged by their low, per mode and parameter: how many broke
  // the limit ([0]) or may have ([1]) for each length of low; and the first
  // MaxHeld that broke it, or may, until the median tLOW says which count.
  struct LowTally {
    std::map<std::uint64_t, std::array<std::uint64_t, 2>> byLow;
  };
  std::array<std::array<LowTally, ParameterCount>, ModeCount> lowTallies_;
  std::array<std::deque<Violation>, ModeCount> held_;
  // The histograms' bin edges in ticks: binTicks_[b] is the fewest ticks
  // that fall in bin b or above (b >= 1).
  std::array<std::uint64_t, Histogram::Bins> binTicks_{};
  std::array<std::size_t, ParameterCount> lastBin_{};  // of each parameter
  // The histogram bin of `ticks` ticks of parameter `p`: mostly the bin of
  // the one before.
  std::size_t binOfTicks(std::size_t p, std::uint64_t ticks) {
    const std::size_t bin = lastBin_[p];
    if (ticks >= binTicks_[bin] &&
        (bin + 1 == binTicks_.size() || ticks < binTicks_[bin + 1]))
      return bin;
    return lastBin_[p] = searchBin(ticks);
  }
  std::size_t searchBin(std::uint64_t ticks) const;
  bool started_ = false;
  capture::Word levels_ = 0;

  // The decoder, with no console and no ROM image.
  class Events;
  std::unique_ptr<Events> decoderEvents_;
  NullSink romFile_;
  RomImage rom_;
  EventStepper stepper_;
  std::uint64_t tick_ = 0;  // of the sample being stepped
  LineNumber lineNumber_ = 0;
  std::deque<Place> recent_;  // events since the oldest mark below
  // Findings whose line is the first event at or after `tick`, yet to come;
  // none of them before `waitingFrom_`.
  struct Waiting {
    std::uint64_t tick;
    LineNumber* line;
  };
  std::vector<Waiting> waiting_;
  std::uint64_t waitingFrom_ = 0;

  Sink* events_;
  std::string eventRows_;
  bool eventsOk_ = true;

  bool pictures_ = false;
  // The last N items, oldest first, in a fixed ring: no allocation per
  // change.
  template <typename T, std::size_t N>
  class Recent {
   public:
    T& push() {
      T& slot = items_[next_];
      next_ = next_ + 1 == N ? 0 : next_ + 1;
      if (size_ < N) ++size_;
      return slot;
    }
    const T& back() const { return items_[(next_ + N - 1) % N]; }
    void appendTo(std::vector<T>& out) const {
      for (std::size_t i = 0; i < size_; ++i)
        out.push_back(items_[(next_ + N - size_ + i) % N]);
    }

   private:
    std::array<T, N> items_{};
    std::size_t next_ = 0, size_ = 0;
  };
  Recent<Figure::Change, FigureChanges> recentChanges_;
  Recent<Figure::Event, 2 * FigureChanges> recentEvents_;
  std::vector<std::size_t> openFigures_;  // indexes of figures still filling
  std::array<std::size_t, ModeCount> figuresPerMode_{};
  std::size_t stretchFigure_ = ~std::size_t{0};

  // The bus.
  bool inTransfer_ = false;
  Mark lastRise_, highStart_, lowStart_, start_, lastStop_, lastClockRise_;
  bool conditionInHigh_ = false;
  // SMBus's tLOW:SEXT: where the transfer began, and its lows so far that
  // are stretched past 1.5 times the median tLOW so far (recomputed as the
  // lows grow by a sixteenth).
  std::uint64_t transferStart_ = 0, stretchedInTransfer_ = 0;
  std::uint64_t medianLow_ = 0, medianLowAt_ = 0;
  void endTransfer();
  bool sdaChangedInLow_ = false;
  std::uint64_t firstSdaInLow_ = 0, lastSdaInLow_ = 0;
  std::uint64_t risesInTransfer_ = 0;  // since the START
  // A bit whose low held SDA changes, measured when its high ends with no
  // condition in it.
  struct PendingBit {
    std::uint64_t lowStart, firstChange, lastChange, rise;
    bool acknowledge;
  };
  std::optional<PendingBit> pendingBit_;
  std::array<Mark, 2> lastChange_;  // SCL, SDA
};

}  // namespace i2cdec::timing
