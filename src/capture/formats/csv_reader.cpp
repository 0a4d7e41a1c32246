// CSV with one column per digital channel, and the writers' variants:
// - Saleae Logic 2: "Time [s],SCL,SDA", one row per change; X for no data.
// - sigrok-cli and PulseView: ';' comment lines ("; Samplerate: 4 MHz",
//   "; Channels (2/8): SCL, SDA"), by default no time column (one row per
//   sample at the comment's rate) and the labels "logic,logic"; with
//   time=true a first column headed by its unit ("nanoseconds") or "Time".
// - DSView: ';' comments ("; Sample rate: 1 MHz"), "Time(s), ch0, ch1" with
//   spaces after the commas and times like 1.5e-05.
// ';' or tab between fields (with ';', a decimal comma), quoted names,
// CR LF line ends.
#include "capture/formats/csv_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_error.h"
#include "capture/channels.h"
#include "capture/container/tokenizer.h"
#include "capture/formats/csv_text.h"
#include "capture/formats/formats.h"
#include "capture/reader.h"
#include "capture/time_sampler.h"
#include "capture/time_units.h"

namespace i2cdec::capture {
using namespace csv;

void CsvReader::readComment(std::string_view line) {
  // "; Samplerate: 4 MHz" (sigrok), "; Sample rate: 1 MHz" (DSView),
  // "; Channels (2/8): SCL, SDA" (sigrok).
  std::string text(line);
  const auto colon = text.find(':');
  if (colon == std::string::npos) return;
  const std::string key = lowered(text.substr(0, colon));
  std::string value = text.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\r'))
    value.pop_back();
  if (key.find("samplerate") != std::string::npos ||
      key.find("sample rate") != std::string::npos) {
    if (const auto hz = parseSampleRate(value)) info_.sampleRate = *hz;
  } else if (key.rfind(" channels", 0) == 0 || key.rfind("channels", 0) == 0) {
    commentChannels_.clear();
    std::size_t start = 0;
    for (;;) {
      const auto comma = value.find(',', start);
      std::string name = value.substr(start, comma - start);
      while (!name.empty() && name.front() == ' ') name.erase(0, 1);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      commentChannels_.push_back(name);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
}

bool CsvReader::nextRow(std::string_view& line) {
  for (;;) {
    if (!scanner_.nextLine(line)) return false;
    // A UTF-8 byte order mark before the first line, comment or not.
    if (scanner_.line() == 1 && line.substr(0, 3) == "\xEF\xBB\xBF")
      line.remove_prefix(3);
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) continue;
    if (line[first] == ';' || line[first] == '#') {
      readComment(line.substr(first + 1));
      continue;
    }
    if (line.substr(first, 2) == "//") {  // sigrok's comment=//
      readComment(line.substr(first + 2));
      continue;
    }
    // sigrok-cli writes an analog channel's values as lines of their own
    // ("Voltage: 0.78 V DC"), before the header or among the rows, and
    // drops logic samples where it does, even when -C leaves the analog
    // channel out: such a file can't be read right.
    if (isAnalogValueLine(line.substr(first)))
      refuseAnalogValues(line.substr(first));
    return true;
  }
}

void CsvReader::refuseAnalogValues(std::string_view line) const {
  const auto colon = line.find(':');
  throw CaptureError(
      "sigrok-cli's CSV with analog values ('" +
      std::string(line.substr(0, colon)) +
      ": ...' lines), and it drops logic samples where it writes them, even "
      "when -C leaves the analog channels out: import the session (.sr) "
      "itself");
}

CsvReader::RowLayout CsvReader::layoutFor(LineChoice scl, LineChoice sda,
                                          const Sampling& sampling) const {
  RowLayout layout;
  layout.first = timeColumn_ ? 1 : 0;
  layout.columns = info_.channels.size() + layout.first + extraColumns_;
  layout.sclField = static_cast<std::size_t>(scl.channel) + layout.first;
  layout.sdaField = static_cast<std::size_t>(sda.channel) + layout.first;
  layout.columnPicos = picosPerUnit_;
  if (layout.columnPicos == 0) layout.columnPicos = sampling.timeUnitPicos;
  // The column's unit as a power of ten of picoseconds, as parseTime
  // takes it.
  for (std::uint64_t p = layout.columnPicos; p > 1; p /= 10)
    ++layout.unitExponent;
  layout.decimalComma = separator_ != ',';
  return layout;
}

Word CsvReader::readLevels(const RowLayout& layout, RowState& row) {
  split(line_, separator_, fields_);
  if (fields_.size() != layout.columns)
    scanner_.fail(std::to_string(fields_.size()) +
                  " fields where the header has " +
                  std::to_string(layout.columns));
  const std::size_t fields[2] = {layout.sclField, layout.sdaField};
  for (int l = 0; l < 2; ++l) {
    const std::string_view value = fieldText(fields_[fields[l]], scratch_);
    if (value == "X" || value == "x") continue;
    if (value != "0" && value != "1")
      scanner_.fail("the value '" + std::string(value) + "' of " +
                    info_.channels[fields[l] - layout.first].name +
                    " is not 0 or 1");
    row.level[l] = value == "1";
  }
  return levels(row.level[0], row.level[1]);
}

// Inline, so that the loops that take rows in place hold it in their body
// (a call per row costs a fifth of the import).
inline bool CsvReader::rowInPlace(const RowLayout& layout, const char*& p,
                                  std::int64_t& t, bool& high0,
                                  bool& high1) const {
  const char* q = p;
  if (timeColumn_) {
    if (layout.columnPicos == 0) return false;
    unsigned whole;
    std::uint64_t mantissa = leadingDigits(q, whole);
    if (whole == 0 || whole > 15) return false;
    q += whole;
    int exponent = layout.unitExponent;
    if (*q == '.' || (*q == ',' && layout.decimalComma)) {
      unsigned fraction;
      const std::uint64_t digits = leadingDigits(q + 1, fraction);
      if (fraction > 15 || whole + fraction > 18) return false;
      mantissa = mantissa * PowersOfTen[fraction] + digits;
      exponent -= static_cast<int>(fraction);
      q += 1 + fraction;
    }
    if (*q != separator_) return false;
    ++q;
    if (!scaled(mantissa, exponent, t)) return false;
  }
  // Wider rows than the bytes looked at go the general way.
  const char* const last = p + RowBytes - 3;
  for (std::size_t field = layout.first; field < layout.columns;
       ++field, q += 2) {
    if (q > last) return false;
    const char c = q[0];
    if (c == separator_ || c == '"' || c == ' ' || c == '\r' || c == '\n')
      return false;
    if (field + 1 < layout.columns
            ? q[1] != separator_
            : q[1] != '\n' && (q[1] != '\r' || q[2] != '\n'))
      return false;
    if (field == layout.sclField || field == layout.sdaField) {
      if (c != '0' && c != '1') return false;
      if (field == layout.sclField) high0 = c == '1';
      if (field == layout.sdaField) high1 = c == '1';
    }
  }
  p = q[-1] == '\n' ? q : q + 1;
  return true;
}

template <typename InPlace, typename General>
void CsvReader::readRows(RowState& row, InPlace&& inPlace, General&& general) {
  for (;;) {
    const std::string_view bytes = scanner_.buffered(RowBytes * 16);
    const char* const begin = bytes.data();
    const char* p = begin;
    const char* const stop =
        bytes.size() > RowBytes ? begin + bytes.size() - RowBytes : begin;
    std::uint64_t lines = 0;
    // A copy no call can reach, so that it stays in registers.
    RowState held = row;
    while (p < stop && inPlace(p, held)) ++lines;
    held.rows += lines;
    row = held;
    scanner_.consume(static_cast<std::size_t>(p - begin), lines);
    if (!nextRow(line_)) return;
    general();
  }
}

std::string CsvReader::readUntimedRows(const RowLayout& layout, RowState& row,
                                       const Sampling& sampling,
                                       RunConsumer& consumer) {
  // One row per sample, at whatever rate: the words need none.
  std::uint64_t rowCount = 0;
  // The rows' times, where a rate says what they are.
  const std::uint64_t rate = countedRate(sampling, info_.sampleRate);
  if (rate != 0) consumer.timeBase({1, rate, 0});
  for (const auto& [number, text] : firstRows_) {
    scanner_.takeUpLine(number);
    line_ = text;
    consumer.run(readLevels(layout, row), 1);
    ++rowCount;
  }
  readRows(
      row,
      [&](const char*& p, RowState& r) {
        std::int64_t unused = 0;
        bool high0 = r.level[0], high1 = r.level[1];
        if (!rowInPlace(layout, p, unused, high0, high1)) return false;
        r.level[0] = high0;
        r.level[1] = high1;
        consumer.run(levels(high0, high1), 1);
        ++rowCount;
        return true;
      },
      [&] {
        consumer.run(readLevels(layout, row), 1);
        ++rowCount;
      });
  if (rowCount == 0)
    throw CaptureError("no rows after the header, so no samples");
  return countedRateNote(sampling, info_.sampleRate,
                         "one sample per row (no time column), rows at ",
                         "one sample per row; --samplerate is ignored for a "
                         "CSV that names its rate",
                         "one sample per row (no time column)");
}

void CsvReader::readTimedRow(const RowLayout& layout, RowState& row,
                             TimeSampler& sampler) {
  const Word next = readLevels(layout, row);
  // The unit: the value's own ("12.5 us"), else the column's.
  std::string_view timeView = fieldText(fields_[0], scratch_);
  std::uint64_t picosPerUnit = layout.columnPicos;
  // A unit after the number: only then is the text taken apart.
  std::string timeText;
  bool ownUnit = false;
  if (!timeView.empty() && (timeView.back() < '0' || timeView.back() > '9')) {
    timeText = timeView;
    ownUnit = splitTimeUnit(timeText, picosPerUnit);
    if (ownUnit) timeView = timeText;
  }
  // Logic 2's ISO 8601 times: read as offsets from the first row's.
  std::int64_t t = 0;
  std::int64_t isoSeconds = 0, isoPicos = 0;
  if (!ownUnit && parseIsoTime(timeView, isoSeconds, isoPicos)) {
    if (!isoOrigin_) {
      isoOrigin_ = true;
      isoSeconds_ = isoSeconds;
      isoPicos_ = isoPicos;
    }
    const std::int64_t seconds = isoSeconds - isoSeconds_;
    constexpr auto Limit =
        static_cast<std::int64_t>(INT64_MAX / PicosPerSecond) - 1;
    if (seconds > Limit || seconds < -Limit)
      scanner_.fail("the time '" + unquoted(fields_[0]) +
                    "' is too far from the first row's");
    t = seconds * static_cast<std::int64_t>(PicosPerSecond) + isoPicos -
        isoPicos_;
    return takeTime(row, t, next, sampler);
  }
  if (!ownUnit && picosPerUnit == 0)
    throw CaptureError(
        firstRowPending_
            ? "the first column is time, and the file names no unit for "
              "it: add --time-unit s|ms|us|ns|ps"
            : "the time column's header names no unit: add --time-unit "
              "s|ms|us|ns|ps");
  if (!parseTime(timeView, layout.decimalComma, picosPerUnit, t))
    scanner_.fail("the time '" + unquoted(fields_[0]) + "' is not a number");
  takeTime(row, t, next, sampler);
}

void CsvReader::takeTime(RowState& row, std::int64_t t, Word next,
                         TimeSampler& sampler) {
  if (row.haveRow && t < row.time)
    scanner_.fail("the time '" + unquoted(fields_[0]) + "' goes back in time");
  if (row.haveRow && t != row.time) {
    sampler.at(row.time, row.current, true);
    row.advanced = true;
  }
  ++row.rows;
  row.haveRow = true;
  row.time = t;
  row.current = next;
}

std::string CsvReader::readTimedRows(const RowLayout& layout, RowState& row,
                                     const Sampling& sampling,
                                     RunConsumer& consumer) {
  const SamplingRule rule = chooseSampling(sampling, info_.sampleRate);
  TimeSampler sampler(consumer, 1, PicosPerSecond, rule, sampling.minPulsePicos,
                      sampling.removed);
  sampler.roundedTimes();
  // A file without a header: its first lines are its first rows.
  for (const auto& [number, text] : firstRows_) {
    scanner_.takeUpLine(number);
    line_ = text;
    readTimedRow(layout, row, sampler);
  }
  readRows(
      row,
      [&](const char*& p, RowState& r) {
        std::int64_t t = 0;
        bool high0 = r.level[0], high1 = r.level[1];
        const char* const start = p;
        if (!rowInPlace(layout, p, t, high0, high1)) return false;
        if (r.haveRow && t != r.time) {
          if (t < r.time) {
            p = start;  // the general path says so
            return false;
          }
          sampler.at(r.time, r.current, true);
          r.advanced = true;
        }
        r.level[0] = high0;
        r.level[1] = high1;
        r.haveRow = true;
        r.time = t;
        r.current = levels(high0, high1);
        return true;
      },
      [&] { readTimedRow(layout, row, sampler); });
  if (!row.haveRow)
    throw CaptureError("no rows after the header, so no samples");
  // Rows whose times never advance: sigrok-cli's time=true of a session
  // without a rate, whose every time is 0.  Read, they would be one sample.
  if (!row.advanced && row.rows > 1)
    throw CaptureError(
        "the time column never advances (every row has the same time), as "
        "sigrok-cli writes it for a session without a rate: export it with "
        "time=false (one row a sample) and give --samplerate HZ for its rate");
  // The last row is the last sample, change or not.
  sampler.at(row.time, row.current, true);
  sampler.finishWithSampleAt(row.time);
  return rule.note;
}

std::string CsvReader::readSamples(LineChoice scl, LineChoice sda,
                                   const Sampling& sampling,
                                   RunConsumer& consumer, Progress& progress) {
  scanner_.setProgress(&progress);
  const RowLayout layout = layoutFor(scl, sda, sampling);
  RowState row;
  return timeColumn_ ? readTimedRows(layout, row, sampling, consumer)
                     : readUntimedRows(layout, row, sampling, consumer);
}

const Format CsvFormat{
    "CSV", ".csv",
    [](const Sniff& sniff) {
      if (!looksLikeText(sniff.head)) return Confidence::None;
      // sigrok's own (its first line, ended by LF), whose analog column
      // would make it look like a scope's volts.
      const std::string_view text(
          reinterpret_cast<const char*>(sniff.head.data()), sniff.head.size());
      const auto end = text.find('\n');
      return end != std::string_view::npos &&
                     text.substr(0, end).find("CSV generated by libsigrok") !=
                         std::string_view::npos
                 ? Confidence::Likely
                 : Confidence::Fallback;
    },
    [](Input& input) -> std::unique_ptr<Reader> {
      return std::make_unique<CsvReader>(input);
    }};

}  // namespace i2cdec::capture
