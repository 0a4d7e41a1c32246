// The timing analyser's findings: each interval judged against every
// mode's limits, the stuck lines, and the control-file line each finding
// belongs to (timing_analyser.cpp follows the bus's edges).
#include <algorithm>

#include "timing/timing_analyser.h"

namespace i2cdec::timing {

bool judgedByLow(Parameter parameter, Mode mode, Broken broken) {
  return parameter == Parameter::VdDat || parameter == Parameter::VdAck ||
         (parameter == Parameter::Fscl && mode == Mode::Smbus &&
          broken == Broken::Max);
}

void TimingAnalyser::stuckLow(bool scl, std::uint64_t start, std::uint64_t end,
                              bool toEnd, bool inTransfer) {
  if (end - start < stuckTicks_) return;
  ++findings_.stuckCount;
  if (findings_.stuck.size() < MaxListed)
    findings_.stuck.push_back({scl, start, end - start, toEnd, inTransfer});
}

void TimingAnalyser::holdByLow(std::size_t mode, Parameter parameter,
                               std::uint64_t start, std::uint64_t ticks,
                               std::uint64_t lowTicks, Broken broken,
                               bool unresolved) {
  ++lowTallies_[mode][static_cast<std::size_t>(parameter)]
        .byLow[lowTicks][unresolved ? 1 : 0];
  auto& held = held_[mode];
  if (held.size() >= MaxHeld) return;
  held.push_back({parameter, start, ticks, 0, lowTicks, broken, unresolved});
  lineAt(start, &held.back().line);
}

void TimingAnalyser::judgeByLows() {
  const std::uint64_t medianLow = findings_.lows.median();
  for (std::size_t mode = 0; mode < ModeCount; ++mode) {
    for (std::size_t p = 0; p < ParameterCount; ++p) {
      Counts& counts = findings_.counts[mode][p];
      const auto& byLow = lowTallies_[mode][p].byLow;
      // The lows past 1.5 times the median: the longest ones.
      for (auto it = byLow.rbegin();
           it != byLow.rend() && stretchedLow(it->first, medianLow); ++it) {
        counts.violations -= it->second[0];
        counts.unresolved -= it->second[1];
        counts.stretched += it->second[0] + it->second[1];
      }
    }
    auto& listed = findings_.violations[mode];
    for (Violation& v : held_[mode]) {
      if (stretchedLow(v.lowTicks, medianLow)) {
        if (findings_.notJudged[mode].size() < MaxListed)
          findings_.notJudged[mode].push_back(v);
      } else if (!v.unresolved) {
        listed.push_back(v);
      }
    }
    held_[mode].clear();
    // The first MaxListed of both kinds, in the order of their starts.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const Violation& a, const Violation& b) {
                       return a.startTick < b.startTick;
                     });
    if (listed.size() > MaxListed) listed.resize(MaxListed);
  }
}

void TimingAnalyser::measure(Parameter parameter, std::uint64_t start,
                             std::uint64_t end, std::uint64_t lowTicks) {
  const std::uint64_t ticks = end - start;
  const auto p = static_cast<std::size_t>(parameter);
  Stats& stats = findings_.stats[p];
  ++stats.count;
  if (ticks < stats.minTicks) stats.minTicks = ticks;
  if (ticks > stats.maxTicks) stats.maxTicks = ticks;
  if (pictures_) ++findings_.histograms[p].counts[binOfTicks(p, ticks)];
  if (!limited_[p]) return;
  std::size_t figure = ~std::size_t{0};
  for (std::size_t mode = 0; mode < ModeCount; ++mode) {
    const LimitTicks& l = limits_[p][mode];
    Verdict verdict = Verdict::Within;
    Broken broken = Broken::Min;
    if (l.hasMin) verdict = judge(Bound::Minimum, l.min, ticks);
    if (l.hasMax && verdict != Verdict::Violated) {
      const Verdict above = judge(Bound::Maximum, l.max, ticks);
      if (above != Verdict::Within) broken = Broken::Max;
      if (above != Verdict::Within) verdict = above;
    }
    // Two edges in one sample: which came first is lost, so nothing is
    // certain of what lies between them.
    if (ticks == 0 && verdict == Verdict::Violated)
      verdict = Verdict::Unresolved;
    if (verdict == Verdict::Within) continue;
    Counts& counts = findings_.counts[mode][p];
    const bool byLow = lowTicks != 0 &&
                       judgedByLow(parameter, static_cast<Mode>(mode), broken);
    if (byLow)
      holdByLow(mode, parameter, start, ticks, lowTicks, broken,
                verdict == Verdict::Unresolved);
    if (verdict == Verdict::Unresolved) ++counts.unresolved;
    if (verdict != Verdict::Violated) continue;
    ++counts.violations;
    if (pictures_ && figure == ~std::size_t{0} &&
        figuresPerMode_[mode] < MaxFigures) {
      openFigure(Figure::Kind::Violation, start, ticks).parameter = parameter;
      figure = findings_.figures.size() - 1;
    }
    if (figure != ~std::size_t{0}) {
      ++figuresPerMode_[mode];
      findings_.figures[figure].inMode[mode] = true;
      if (byLow) findings_.figures[figure].lowTicks = lowTicks;
    }
    if (byLow) continue;
    auto& listed = findings_.violations[mode];
    if (listed.size() >= MaxListed) continue;
    listed.push_back({parameter, start, ticks, 0, lowTicks, broken});
    lineAt(start, &listed.back().line);
  }
}

std::size_t TimingAnalyser::searchBin(std::uint64_t ticks) const {
  // The search starts at the second edge, so ticks below it give bin 0. With edges 0, 10 and 20, 5
  // gives bin 0, 10 gives bin 1 and 25 the last, bin 2.
  return static_cast<std::size_t>(
      std::upper_bound(binTicks_.begin() + 1, binTicks_.end(), ticks) -
      binTicks_.begin() - 1);
}

void TimingAnalyser::lineAt(std::uint64_t start, LineNumber* line) {
  // The earliest of the recent events at or after `start`.
  LineNumber found = 0;
  for (auto it = recent_.rbegin(); it != recent_.rend() && it->tick >= start;
       ++it)
    found = it->line;
  *line = found;
  if (found != 0) return;
  // Found and events may come in either order (the analog front judges a
  // block's edges before the analyser steps through it): the line is the
  // first event at or after `start`, not the next to come.
  if (waiting_.empty() || start < waitingFrom_) waitingFrom_ = start;
  waiting_.push_back({start, line});
}

void TimingAnalyser::placeWaiting() {
  std::uint64_t from = ~std::uint64_t{0};
  std::size_t kept = 0;
  for (const Waiting& w : waiting_) {
    if (w.tick <= tick_) {
      *w.line = lineNumber_;
    } else {
      waiting_[kept++] = w;
      from = std::min(from, w.tick);
    }
  }
  waiting_.resize(kept);
  waitingFrom_ = from;
}

void TimingAnalyser::forgetEventsBefore() {
  // Every interval still open begins at one of the marks.
  std::uint64_t oldest = tick_;
  // An event exactly at the oldest mark stays, since lineAt accepts a tick equal to the start.
  for (const Mark* mark :
       {&lastRise_, &highStart_, &lowStart_, &start_, &lastStop_})
    if (*mark && **mark < oldest) oldest = **mark;
  if (pendingBit_ && pendingBit_->lowStart < oldest)
    oldest = pendingBit_->lowStart;
  while (!recent_.empty() && recent_.front().tick < oldest) recent_.pop_front();
}

}  // namespace i2cdec::timing
