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
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "capture/capture_error.h"
#include "capture/formats/csv_text.h"
#include "capture/formats/formats.h"
#include "capture/reader.h"

namespace i2cdec::capture {
namespace {

constexpr std::size_t MaxLine = 1 << 16;

// The lines of `input` from `offset` on, each without its line end, with
// its number (from `firstLine`) and the offset after it; `take` returns
// false to stop.
template <typename Take>
void forEachLine(Input& input, std::uint64_t offset, std::size_t firstLine,
                 Take&& take) {
  std::vector<std::uint8_t> buffer(1 << 20);
  std::size_t kept = 0, lineNumber = firstLine;
  for (;;) {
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

char separatorOf(std::string_view header) {
  const auto count = [&](char c) {
    return std::count(header.begin(), header.end(), c);
  };
  const std::ptrdiff_t commas = count(','), semicolons = count(';'),
                       tabs = count('\t');
  return tabs > commas && tabs > semicolons ? '\t'
         : semicolons > commas              ? ';'
                                            : ',';
}

// A number, with a decimal point or, where ';' or tab separates the
// fields (a scope set to a language that writes one), a decimal comma.
bool parseNumber(std::string_view text, double& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  char pointed[64];
  if (text.find(',') != std::string_view::npos) {
    if (text.size() > sizeof pointed) return false;
    std::replace_copy(text.begin(), text.end(), pointed, ',', '.');
    text = std::string_view(pointed, text.size());
  }
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() &&
         end == text.data() + text.size();
}

// A column's name without its unit, and the unit: "CH1(V)", "CH1 [mV]".
std::pair<std::string, std::string> nameAndUnit(const std::string& field) {
  const std::size_t open = field.find_last_of("([");
  if (open == std::string::npos || open == 0 ||
      field.back() != (field[open] == '(' ? ')' : ']'))
    return {field, ""};
  std::string name = field.substr(0, open);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return {name, field.substr(open + 1, field.size() - open - 2)};
}

// A number written with a point or an exponent: a measured value, where a
// logic export writes 0 and 1.
bool decimal(const std::string& text) {
  return text.find_first_of(".,eE") != std::string::npos;
}

bool timeName(const std::string& name) {
  const std::string n = csv::lowered(name);
  return n.rfind("time", 0) == 0 || n == "x" || n == "x-axis" ||
         n == "second" || n == "seconds" || n == "s";
}

bool voltUnit(const std::string& unit) {
  const std::string u = csv::lowered(unit);
  return u == "v" || u == "volt" || u == "volts" || u == "mv";
}

// The layout a header gives, from the first lines.
struct Layout {
  char separator = ',';
  std::size_t timeColumn = 0;
  std::uint64_t picosPerUnit = 1'000'000'000'000;  // of the time column
  bool sequence = false;  // X is a sample number: Start + X * Increment
  double start = 0, increment = 0;
  std::vector<std::size_t> columns;  // each channel's
  std::vector<double> scales;        // volts per unit (mV: 1e-3)
  std::vector<std::string> names;    // each channel's, without its unit
  std::uint64_t dataOffset = 0;      // of the first row of samples
  std::size_t dataLine = 0;
  bool volts = false;  // a unit says volts, or a value is neither 0 nor 1
};

// The layout of `lines` (the first lines, with the offset after each), or
// what is wrong; nothing when they are no analog CSV at all.
std::optional<Layout> layoutOf(
    const std::vector<std::pair<std::string, std::uint64_t>>& lines,
    std::string& wrong) {
  // Blank lines and comments before the header.
  std::size_t at = 0;
  const auto comment = [](const std::string& line) {
    return line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '%' ||
           line.rfind("//", 0) == 0;
  };
  while (at < lines.size() && comment(lines[at].first)) ++at;
  if (at + 1 >= lines.size()) return std::nullopt;
  Layout layout;
  const std::string& headerLine = lines[at].first;
  layout.separator = separatorOf(headerLine);
  std::vector<std::string_view> views;
  const auto fields = [&](const std::string& line) {
    csv::split(line, layout.separator, views);
    std::vector<std::string> out;
    for (const std::string_view v : views) out.push_back(csv::unquoted(v));
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  };
  const std::vector<std::string> header = fields(headerLine);
  if (header.empty() || csv::isNumberRow(header)) return std::nullopt;
  std::size_t next = at + 1;
  std::vector<std::string> units;
  if (next < lines.size()) {
    std::vector<std::string> row = fields(lines[next].first);
    if (!row.empty() && !csv::isNumberRow(row)) {
      units = row;
      ++next;
    }
  }
  std::size_t startColumn = header.size(), incrementColumn = header.size();
  bool haveTime = false;
  for (std::size_t c = 0; c < header.size(); ++c) {
    const std::string lower = csv::lowered(header[c]);
    if (lower == "start") startColumn = c;
    if (lower == "increment") incrementColumn = c;
    if (!haveTime && timeName(nameAndUnit(header[c]).first)) {
      layout.timeColumn = c;
      haveTime = true;
    }
  }
  if (startColumn < header.size() && incrementColumn < header.size()) {
    layout.sequence = true;
    if (units.size() <= std::max(startColumn, incrementColumn) ||
        !parseNumber(units[startColumn], layout.start) ||
        !parseNumber(units[incrementColumn], layout.increment) ||
        !(layout.increment > 0)) {
      wrong = "line " + std::to_string(at + 2) +
              " holds no Start and Increment values under their names";
      return layout;
    }
    layout.volts = true;
  } else if (const auto unit = csv::timeColumnUnit(header[layout.timeColumn]);
             unit && *unit != 0) {
    layout.picosPerUnit = *unit;
  }
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (c == layout.timeColumn || c == startColumn || c == incrementColumn ||
        header[c].empty() || timeName(nameAndUnit(header[c]).first))
      continue;
    auto [name, unit] = nameAndUnit(header[c]);
    if (unit.empty() && c < units.size()) unit = units[c];
    layout.volts = layout.volts || voltUnit(unit);
    layout.columns.push_back(c);
    layout.names.push_back(name);
    layout.scales.push_back(csv::lowered(unit) == "mv" ? 1e-3 : 1.0);
  }
  if (next >= lines.size()) return std::nullopt;
  layout.dataOffset = lines[next - 1].second;
  layout.dataLine = next + 1;
  // The first rows say whether the values are volts.
  for (std::size_t r = next; r < lines.size() && r < next + 64; ++r) {
    const std::vector<std::string> row = fields(lines[r].first);
    if (row.empty()) continue;
    for (const std::size_t c : layout.columns) {
      double v = 0;
      if (c >= row.size() || !parseNumber(row[c], v)) return std::nullopt;
      if (v != 0 && v != 1 && decimal(row[c])) layout.volts = true;
    }
    // A lone column of volts.
    double v = 0;
    if (layout.columns.empty() && row.size() == 1 && parseNumber(row[0], v) &&
        v != 0 && v != 1 && decimal(row[0]) &&
        !timeName(nameAndUnit(header[0]).first))
      layout.volts = true;
  }
  if (!layout.volts) return std::nullopt;
  if (layout.columns.empty()) {
    wrong =
        "one column: an analog CSV needs a time column (or Start and "
        "Increment) and a column of volts per channel";
    return layout;
  }
  return layout;
}

// A row's time in seconds; false where its time column holds no number.
bool timeOf(const Layout& layout, const std::vector<std::string_view>& fields,
            double& t) {
  if (layout.timeColumn >= fields.size()) return false;
  double v = 0;
  if (!parseNumber(fields[layout.timeColumn], v)) return false;
  t = layout.sequence ? layout.start + v * layout.increment
                      : v * static_cast<double>(layout.picosPerUnit) * 1e-12;
  return std::isfinite(t);
}

// The first lines of the input, with the offset after each.
std::vector<std::pair<std::string, std::uint64_t>> firstLines(Input& input) {
  std::vector<std::pair<std::string, std::uint64_t>> lines;
  forEachLine(input, 0, 1,
              [&](std::string_view line, std::size_t, std::uint64_t after) {
                lines.emplace_back(std::string(line), after);
                return lines.size() < 40;
              });
  return lines;
}

class ScopeCsv final : public Reader {
 public:
  ScopeCsv(Input& input, Layout layout, std::uint64_t rate)
      : input_(input), layout_(std::move(layout)) {
    info_.format = "analog CSV";
    info_.sampleRate = rate;
    info_.readsAnalog = true;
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

void ScopeCsv::scan() {
  std::vector<std::string_view> fields;
  double last = 0;
  forEachLine(input_, layout_.dataOffset, layout_.dataLine,
              [&](std::string_view line, std::size_t number, std::uint64_t) {
                if (line.empty()) return true;
                csv::split(line, layout_.separator, fields);
                double t = 0;
                if (!timeOf(layout_, fields, t))
                  throw CaptureError("line " + std::to_string(number) +
                                     ": no time in column " +
                                     std::to_string(layout_.timeColumn + 1));
                if (rows_ == 0) first_ = t;
                last = t;
                ++rows_;
                return true;
              });
  if (rows_ < 2) throw CaptureError("fewer than two rows of samples");
  period_ = (last - first_) / static_cast<double>(rows_ - 1);
  if (!(period_ > 0)) throw CaptureError("the rows' times do not increase");
  scanned_ = true;
}

std::string ScopeCsv::readValues(LineChoice scl, LineChoice sda,
                                 const Sampling& sampling,
                                 ValueConsumer& consumer, Progress& progress) {
  if (!scanned_) scan();
  const double rate = 1 / period_;
  if (rate > static_cast<double>(MaxSampleRate) || rate < 1e-3)
    throw CaptureError("the rows are " + std::to_string(period_) +
                       " s apart, no sample rate an instrument takes");
  consumer.timeBase({1, static_cast<std::uint64_t>(std::llround(rate)),
                     static_cast<std::int64_t>(std::llround(first_ * 1e12))});
  const std::array<std::size_t, 2> columns{
      layout_.columns[static_cast<std::size_t>(scl.channel)],
      layout_.columns[static_cast<std::size_t>(sda.channel)]};
  const std::array<double, 2> scales{
      layout_.scales[static_cast<std::size_t>(scl.channel)],
      layout_.scales[static_cast<std::size_t>(sda.channel)]};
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
        timeOf(layout_, fields, t);
        // Evenly spaced: each row within half a period of its place.
        if (std::abs(t - (first_ + static_cast<double>(row) * period_)) >
            period_ / 2)
          throw CaptureError(where + "its time is off the even spacing of " +
                             "the rows (one every " + std::to_string(period_) +
                             " s)");
        for (std::size_t l = 0; l < 2; ++l) {
          double v = 0;
          if (columns[l] >= fields.size() ||
              !parseNumber(fields[columns[l]], v))
            throw CaptureError(where + "no value in column " +
                               std::to_string(columns[l] + 1));
          values[l].push_back(static_cast<float>(v * scales[l]));
        }
        ++row;
        if (values[0].size() == Block) {
          flush();
          progress.update(after);
        }
        return true;
      });
  if (!values[0].empty()) flush();
  return sampling.rate != 0
             ? "--samplerate is ignored: the rows' times give the samples'"
             : "";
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
      for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos;
           start = nl + 1) {
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.emplace_back(line, nl + 1);
      }
      std::string wrong;
      const auto layout = layoutOf(lines, wrong);
      return layout ? Confidence::Likely : Confidence::None;
    },
    [](Input& input) -> std::unique_ptr<Reader> {
      if (!input.seekable()) throw CaptureError(std::string(AnalogFromPipe));
      const auto lines = firstLines(input);
      std::string wrong;
      auto layout = layoutOf(lines, wrong);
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
      if (rows >= 2 && last > first)
        rate = static_cast<std::uint64_t>(
            std::llround(static_cast<double>(rows - 1) / (last - first)));
      return std::make_unique<ScopeCsv>(input, std::move(*layout), rate);
    }};

}  // namespace i2cdec::capture
