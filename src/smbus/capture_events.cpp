#include "smbus/capture_events.h"

#include <algorithm>
#include <bit>
#include <vector>
#if defined(I2CDEC_SMBUS_THREADS)
#include "capture/container/block_pipe.h"
#endif

#include "decode/i2c_decoder.h"
#include "output/rom_image.h"

namespace i2cdec::smbus {

namespace {

constexpr int LevelsShift = 60;
constexpr std::uint64_t IndexMask = (std::uint64_t{1} << LevelsShift) - 1;
constexpr std::uint64_t TimeoutMark = ~std::uint64_t{0};
constexpr int LowBit = std::countr_zero(capture::SclBit);
static_assert(capture::SdaBit == capture::SclBit << 1);

constexpr std::uint64_t packed(std::uint64_t index, capture::Word levels,
                               capture::Word previous) {
  return index | std::uint64_t{(levels >> LowBit) << 2 | previous >> LowBit}
                     << LevelsShift;
}

constexpr std::size_t BlockActings = 8192;

}  // namespace

// The decoder and the session, fed the acting samples.
struct CaptureEvents::Taker final : bus::EventListener {
  explicit Taker(Session& s)
      : session(s), rom(noImage, false), stepper(*this, rom) {}

  void event(const bus::SampledEvent& event) override {
    session.feed(event, tick);
  }
  void take(std::span<const Acting> actings) {
    for (const Acting& a : actings) {
      if (a.index == TimeoutMark) {
        session.timedOut();
        continue;
      }
      const unsigned levels = static_cast<unsigned>(a.index >> LevelsShift);
      tick = a.tick;
      stepper.stepActing(a.index & IndexMask, (levels >> 2 & 3) << LowBit,
                         (levels & 3) << LowBit);
    }
  }

  Session& session;
  NullSink noImage;
  RomImage rom;
  EventStepper stepper;
  std::uint64_t tick = 0;   // of the sample being stepped
  std::vector<Acting> own;  // where there is no thread
#if defined(I2CDEC_SMBUS_THREADS)
  // Last: its thread uses the members above.
  capture::BlockTaker<Acting> thread{
      BlockActings, 8, [this](std::span<const Acting> actings, std::uint64_t) {
        take(actings);
      }};
  bool threaded() const { return thread.running(); }
#else
  bool threaded() const { return false; }
#endif
};

CaptureEvents::CaptureEvents(Session& session, Timeline& timeline)
    : taker_(std::make_unique<Taker>(session)), timeline_(timeline) {
#if defined(I2CDEC_SMBUS_THREADS)
  if (taker_->threaded()) {
    const std::span<Acting> first = taker_->thread.free();
    block_ = first.data();
    size_ = first.size();
    return;
  }
#endif
  // No thread to be had: the samples are stepped here.
  taker_->own.resize(BlockActings);
  block_ = taker_->own.data();
  size_ = BlockActings;
}

CaptureEvents::~CaptureEvents() = default;

void CaptureEvents::timeBase(const capture::TimeBase& base) {
  if (!base.known()) return;
  timeline_.emplace(base);
  timeoutTicks_ = timeline_->floorTicks(bus::ClockLowTimeoutPicos);
}

void CaptureEvents::handOn() {
  const std::size_t used = used_;
  used_ = 0;
#if defined(I2CDEC_SMBUS_THREADS)
  if (taker_->threaded()) {
    taker_->thread.publish(used, 0);
    const std::span<Acting> next = taker_->thread.free();
    block_ = next.data();
    size_ = next.size();
    return;
  }
#endif
  taker_->take({block_, used});
}

void CaptureEvents::runs(std::span<const Run> runs) {
  // One pass with a single branch that is ever taken (a timeout): the runs
  // of a busy capture come every few samples, and a branch that follows
  // their levels would miss about every other run.
  std::uint64_t tick = tick_, index = index_, lowSince = lowSince_;
  const std::uint64_t limit = timeoutTicks_ != 0 ? timeoutTicks_ : ~0ull;
  unsigned compact = compact_;
  capture::Word previous = levels_;
  bool low = low_, timedOut = timedOut_;
  std::size_t next = 0;
  while (next < runs.size()) {
    // Room for every run of this stretch, and a timeout.
    if (size_ - used_ < 2) handOn();
    const std::size_t end =
        next + std::min(runs.size() - next, size_ - used_ - 1);
    Acting* const out = block_;
    std::size_t used = used_;
    for (; next < end; ++next) {
      const Run run = runs[next];
      const capture::Word levels = run.levels();
      const std::uint64_t count = run.count();
      // The decoder sees a run as the compact words do: its first sample
      // and, once it is two samples long, one more.  A run may come in
      // parts; the capture's first sample only gives the levels.
      const bool started = compact != 0;
      const bool goesOn = started & (levels == previous);
      const bool acting = started & acts(levels, previous);
      out[used] = {packed(index, levels, previous), tick};
      used += acting;
      const unsigned longer = count > 1 ? 2 : 1;
      index += goesOn ? (compact == 1 ? 1 : 0) : longer;
      compact = goesOn ? 2 : longer;
      const bool nowLow = (levels & capture::SclBit) == 0;
      const bool falls = nowLow & !low;
      lowSince = falls ? tick : lowSince;
      timedOut = timedOut & !falls;
      low = nowLow;
      previous = levels;
      tick += count;
      if ((low & !timedOut) && tick - lowSince > limit) [[unlikely]] {
        timedOut = true;
        out[used++] = {TimeoutMark, 0};
        ++next;
        break;
      }
    }
    used_ = used;
  }
  tick_ = tick;
  index_ = index;
  lowSince_ = lowSince;
  compact_ = static_cast<std::uint8_t>(compact);
  levels_ = previous;
  low_ = low;
  timedOut_ = timedOut;
}

void CaptureEvents::finishRuns() {
  Taker& t = *taker_;
#if defined(I2CDEC_SMBUS_THREADS)
  if (t.threaded()) {
    t.thread.publish(used_, 0);
    used_ = 0;
    t.thread.finish();
  }
#endif
  t.take({block_, used_});
  used_ = 0;
  t.session.finish();
}

}  // namespace i2cdec::smbus
