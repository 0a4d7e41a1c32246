// Analog CSV exports, a row per sample in volts: oscilloscopes' ("Time,CH1,
// CH2", with a row of units under the names, "second,Volt,Volt"), a time
// and a value column per channel ("TIME,CH1,TIME,CH2"), the start and
// increment form ("X,CH1,CH2,Start,Increment" over "Sequence,Volt,Volt,
// -6e-03,2e-06": time = Start + X * Increment), and Saleae Logic 2's analog
// export ("Time [s],Channel 0,Channel 1").  The rows are evenly spaced in
// time; their spacing is the sample period.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "capture/capture_error.h"
#include "capture/formats/csv_text.h"
#include "capture/formats/formats.h"
#include "capture/formats/scope_csv_layout.h"
#include "capture/reader.h"

namespace i2cdec::capture {
namespace {

using scope::Layout;
using scope::parseNumber;

constexpr std::size_t MaxLine = 1 << 16;

// The lines of `input` from `offset` on, each without its line end, with
// its number (from `firstLine`) and the offset after it; `take` returns
// false to stop.
template <typename Take>
void forEachLine(Input& input, std::uint64_t offset, std::size_t firstLine,
                 Take&& take) {
  // One buffer serves the whole pass: the views given to `take` point into it and are gone after
  // the next read, so a caller that keeps a line must copy it, as firstLines() does.
  std::vector<std::uint8_t> buffer(1 << 20);
  std::size_t kept = 0, lineNumber = firstLine;
  for (;;) {
    // The new bytes go behind the `kept` bytes of the line the last read cut off. At most MaxLine
    // bytes are kept, so the span is never empty and n == 0 means the end of the input.
    const std::size_t n = input.read(
        offset,
        std::span<std::uint8_t>(buffer.data() + kept, buffer.size() - kept));
    offset += n;
    const std::size_t end = kept + n;
    std::size_t start = 0;
    for (std::size_t i = kept; i < end; ++i) {
      if (buffer[i] != '\n') continue;
      std::size_t stop = i;
      if (stop > start && buffer[stop - 1] == '\r') --stop;
      // `offset` already counts the whole read, so the bytes behind the line end are taken off
      // again: 10 bytes read from offset 0 with the line end at i = 3 give 10 - (10 - 3 - 1) = 4,
      // where the next line starts.
      if (!take(std::string_view(
                    reinterpret_cast<const char*>(buffer.data()) + start,
                    stop - start),
                lineNumber++, offset - (end - i - 1)))
        return;
      start = i + 1;
    }
    if (n == 0) {
      if (end > start)
        take(std::string_view(
                 reinterpret_cast<const char*>(buffer.data()) + start,
                 end - start),
             lineNumber, offset);
      return;
    }
    kept = end - start;
    if (kept > MaxLine)
      throw CaptureError("line " + std::to_string(lineNumber) +
                         " is longer than " + std::to_string(MaxLine) +
                         " bytes: not a CSV of samples");
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(start),
              buffer.begin() + static_cast<std::ptrdiff_t>(end),
              buffer.begin());
  }
}

// "10 ns", "2 ms": a spacing of rows in the unit that suits it.
std::string spacingText(double seconds) {
  static constexpr struct {
    const char* name;
    double scale;
  } Units[] = {{"s", 1}, {"ms", 1e-3}, {"us", 1e-6}, {"ns", 1e-9}};
  const char* name = "ps";
  double scale = 1e-12;
  // The units go from large to small and the first one not above the spacing wins: 2e-6 reaches
  // 1e-6 but not 1e-3, so it prints as "2 us". The sign is left out of the choice, as a step back
  // in time is printed too.
  for (const auto& unit : Units)
    if (std::abs(seconds) >= unit.scale) {
      name = unit.name;
      scale = unit.scale;
      break;
    }
  char text[48];
  std::snprintf(text, sizeof text, "%.6g %s", seconds / scale, name);
  return text;
}

// A row's time in seconds; false where its time column holds no number.
bool timeOf(const Layout& layout, const std::vector<std::string_view>& fields,
            double& t) {
  if (layout.timeColumn >= fields.size()) return false;
  double v = 0;
  if (!parseNumber(fields[layout.timeColumn], v)) return false;
  // In the start and increment form the column holds a sample number: 1000 with -6e-03 and 2e-06
  // is -0.004 s. Otherwise it holds a time in its own unit: 5 in ms is 5 * 1e9 * 1e-12 = 0.005 s.
  t = layout.sequence ? layout.start + v * layout.increment
                      : v * static_cast<double>(layout.picosPerUnit) * 1e-12;
  // parseNumber() takes "inf" and "nan" as numbers, and neither is a time.
  return std::isfinite(t);
}

// The first lines of the input, with the offset after each.
std::vector<std::pair<std::string, std::uint64_t>> firstLines(Input& input) {
  std::vector<std::pair<std::string, std::uint64_t>> lines;
  forEachLine(input, 0, 1,
              [&](std::string_view line, std::size_t, std::uint64_t after) {
                lines.emplace_back(std::string(line), after);
                return lines.size() < 64;
              });
  return lines;
}

// Reads the rows in two passes: scan() finds their period and refuses uneven rows, then
// readValues() hands the volts on. Both passes start at layout_.dataOffset, so the input must be
// seekable, which the format's open function checks. The input is held by reference and must
// outlive the reader.
class ScopeCsv final : public Reader {
 public:
  ScopeCsv(Input& input, Layout layout, std::uint64_t rate)
      : input_(input), layout_(std::move(layout)) {
    info_.format = "analog CSV";
    info_.sampleRate = rate;
    info_.readsAnalog = true;
    // Channel numbers are positions in layout_.names, and readValues() uses them as indexes into
    // the layout's columns, scales and unreadUnits, so the order must stay the same.
    for (const std::string& name : layout_.names) {
      Channel channel{name};
      channel.analog = true;
      info_.channels.push_back(channel);
    }
  }
  const CaptureInfo& info() const override { return info_; }
  std::string readSamples(LineChoice, LineChoice, const Sampling&, RunConsumer&,
                          Progress&) override {
    throw CaptureError("an analog CSV holds volts only");
  }
  std::string readValues(LineChoice scl, LineChoice sda,
                         const Sampling& sampling, ValueConsumer& consumer,
                         Progress& progress) override;

 private:
  // The rows, their first time and their period.
  void scan();

  Input& input_;
  Layout layout_;
  CaptureInfo info_;
  bool scanned_ = false;
  std::uint64_t rows_ = 0;
  double first_ = 0, period_ = 0;
};

// The period comes from the whole span and not from one step, which spreads the rounding of the
// printed times over all rows: rows at 0, 2 and 4 us give 4 / 2 = 2 us.
void ScopeCsv::scan() {
  std::vector<std::string_view> fields;
  double last = 0;
  forEachLine(
      input_, layout_.dataOffset, layout_.dataLine,
      [&](std::string_view line, std::size_t number, std::uint64_t) {
        if (line.empty()) return true;
        csv::split(line, layout_.separator, fields);
        double t = 0;
        if (!timeOf(layout_, fields, t))
          throw CaptureError("line " + std::to_string(number) +
                             ": no time in column " +
                             std::to_string(layout_.timeColumn + 1));
        if (rows_ == 0) first_ = t;
        // A gap (or rows out of order): a row more than half a spacing
        // off the one before, by the spacing of the rows before.
        if (rows_ >= 2) {
          // The mean of the steps so far. After rows at 0, 2 and 4 us a row at 9 us is 9 - 4 - 2 =
          // 3 us off, more than the 1 us allowed. Where the second row lies before the first, the
          // mean is negative and the third row fails whatever its time.
          const double spacing =
              (last - first_) / static_cast<double>(rows_ - 1);
          if (std::abs(t - last - spacing) > spacing / 2)
            throw CaptureError(
                "line " + std::to_string(number) + ": " +
                spacingText(t - last) +
                " after the row before, where the rows before are one every " +
                spacingText(spacing) + ": the rows must be evenly spaced");
        }
        last = t;
        ++rows_;
        return true;
      });
  if (rows_ == 0)
    throw CaptureError("no rows of samples under its header (line " +
                       std::to_string(layout_.dataLine - 1) + ")");
  if (rows_ < 2)
    throw CaptureError("one row of samples: two at least give a rate");
  period_ = (last - first_) / static_cast<double>(rows_ - 1);
  // Catches what the test in the loop lets pass: rows that all have the same time, and two rows in
  // falling order.
  if (!(period_ > 0)) throw CaptureError("the rows' times do not increase");
  scanned_ = true;
}

std::string ScopeCsv::readValues(LineChoice scl, LineChoice sda,
                                 const Sampling& sampling,
                                 ValueConsumer& consumer, Progress& progress) {
  if (!scanned_) scan();
  const double rate = 1 / period_;
  if (rate > static_cast<double>(MaxSampleRate) || rate < 1e-3)
    throw CaptureError("the rows are " + spacingText(period_) +
                       " apart, no sample rate an instrument takes");
  consumer.timeBase({1, static_cast<std::uint64_t>(std::llround(rate)),
                     static_cast<std::int64_t>(std::llround(first_ * 1e12))});
  const std::array<std::size_t, 2> columns{
      layout_.columns[static_cast<std::size_t>(scl.channel)],
      layout_.columns[static_cast<std::size_t>(sda.channel)]};
  const std::array<double, 2> scales{
      layout_.scales[static_cast<std::size_t>(scl.channel)],
      layout_.scales[static_cast<std::size_t>(sda.channel)]};
  // Only the two chosen columns must be in volts; a column in another unit, such as amperes, does
  // not stop the others from being read.
  for (const LineChoice choice : {scl, sda}) {
    const auto c = static_cast<std::size_t>(choice.channel);
    if (!layout_.unreadUnits[c].empty())
      throw CaptureError("column '" + layout_.names[c] + "' is in '" +
                         layout_.unreadUnits[c] +
                         "', no unit of volts this reads (V, mV, uV)");
  }
  // Readings past the scope's range ("∞"): clipped, held at the reading
  // before.
  std::array<std::uint64_t, 2> clipped{};
  // Starts at 0, so readings clipped before a line's first number are given as 0 V.
  std::array<float, 2> held{};
  constexpr std::size_t Block = 1 << 14;
  std::array<std::vector<float>, 2> values;
  std::vector<std::string_view> fields;
  std::uint64_t row = 0;
  const auto flush = [&] {
    consumer.values(values[0], values[1]);
    values[0].clear();
    values[1].clear();
  };
  forEachLine(
      input_, layout_.dataOffset, layout_.dataLine,
      [&](std::string_view line, std::size_t number, std::uint64_t after) {
        if (line.empty()) return true;
        csv::split(line, layout_.separator, fields);
        const std::string where = "line " + std::to_string(number) + ": ";
        double t = 0;
        // The result needs no check: scan() has thrown by now if a row has no time.
        timeOf(layout_, fields, t);
        // Evenly spaced: each row within half a period of its place.
        if (std::abs(t - (first_ + static_cast<double>(row) * period_)) >
            period_ / 2)
          throw CaptureError(where + "its time is off the even spacing of " +
                             "the rows (one every " + spacingText(period_) +
                             ")");
        for (std::size_t l = 0; l < 2; ++l) {
          double v = 0;
          // Asked before parseNumber(), which would take "inf" as a number and hand on an infinite
          // voltage. The sign is not used: a reading past either end of the range repeats the last
          // one.
          if (columns[l] < fields.size() &&
              scope::overRange(fields[columns[l]]) != 0) {
            ++clipped[l];
            values[l].push_back(held[l]);
            continue;
          }
          if (columns[l] >= fields.size() ||
              !parseNumber(fields[columns[l]], v))
            throw CaptureError(where + "no value in column " +
                               std::to_string(columns[l] + 1));
          held[l] = static_cast<float>(v * scales[l]);
          values[l].push_back(held[l]);
        }
        ++row;
        // Each row adds one value to both lines or throws, so the first line's size stands for
        // both.
        if (values[0].size() == Block) {
          flush();
          progress.update(after);
        }
        return true;
      });
  if (!values[0].empty()) flush();
  std::string note = sampling.rate != 0
                         ? "--samplerate is ignored: the rows' times give the "
                           "samples'"
                         : "";
  const auto add = [&](const std::string& what) {
    note = note.empty() ? what : note + "; " + what;
  };
  for (std::size_t l = 0; l < 2; ++l)
    if (clipped[l] != 0)
      add(std::to_string(clipped[l]) + " reading" +
          (clipped[l] == 1 ? "" : "s") + " of '" +
          layout_
              .names[static_cast<std::size_t>((l == 0 ? scl : sda).channel)] +
          "' past the scope's range (infinite), taken as clipped at the "
          "reading before");
  // One percent is allowed: a setting of 2 us over rows 2.01 us apart adds no note, over rows 2.1
  // us apart it does. The values are the same either way.
  if (layout_.interval > 0 &&
      std::abs(layout_.interval - period_) > 0.01 * layout_.interval)
    add("the settings' sample interval, " + spacingText(layout_.interval) +
        ", is not the rows' spacing, " + spacingText(period_) +
        ": the rows' is taken");
  return note;
}

}  // namespace

const Format ScopeCsvFormat{
    "analog CSV", ".csv",
    [](const Sniff& sniff) {
      if (!csv::looksLikeText(sniff.head)) return Confidence::None;
      std::vector<std::pair<std::string, std::uint64_t>> lines;
      std::string text(reinterpret_cast<const char*>(sniff.head.data()),
                       sniff.head.size());
      std::size_t start = 0;
      // Only lines with their line end count: the head may stop in the middle of a row, and half a
      // row could be taken for a bad one.
      for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos;
           start = nl + 1) {
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.emplace_back(line, nl + 1);
      }
      std::string wrong;
      // `wrong` is not looked at here: an analog CSV that cannot be read is still claimed, so that
      // the open function below can say why.
      const auto layout = scope::layoutOf(lines, wrong);
      return layout ? Confidence::Likely : Confidence::None;
    },
    [](Input& input) -> std::unique_ptr<Reader> {
      if (!input.seekable()) throw CaptureError(std::string(AnalogFromPipe));
      const auto lines = firstLines(input);
      std::string wrong;
      auto layout = scope::layoutOf(lines, wrong);
      // A layout that comes with a reason in `wrong` may be half filled and must not reach
      // ScopeCsv.
      if (!wrong.empty()) throw CaptureError(wrong);
      if (!layout) throw CaptureError("no header over rows of volts");
      // The rate the first rows' times show, for the channel list; the
      // samples take theirs from every row.
      std::uint64_t rate = 0;
      std::vector<std::string_view> fields;
      double first = 0, last = 0;
      std::size_t rows = 0;
      for (std::size_t r = layout->dataLine - 1; r < lines.size(); ++r) {
        csv::split(lines[r].first, layout->separator, fields);
        if (!timeOf(*layout, fields, last)) break;
        if (rows++ == 0) first = last;
      }
      // Three rows at 0, 2 and 4 us give 2 / 4e-6 = 500000. With fewer than two usable times, or
      // times that do not rise, the rate stays 0.
      if (rows >= 2 && last > first)
        rate = static_cast<std::uint64_t>(
            std::llround(static_cast<double>(rows - 1) / (last - first)));
      return std::make_unique<ScopeCsv>(input, std::move(*layout), rate);
    }};

}  // namespace i2cdec::capture
