// CSV with a time column first and one column per digital channel, as Saleae
// Logic 2 exports it ("Time [s],SCL,SDA", one row per change), and the
// common variants: ';' or tab between fields (with ';', a decimal comma),
// quoted names, CR LF line ends.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "import/import_error.h"
#include "import/reader.h"
#include "import/time_sampler.h"
#include "import/tokenizer.h"

namespace i2cdec::import {
namespace {

// Times are held in picoseconds.
constexpr std::uint64_t PicosPerSecond = 1'000'000'000'000;

// Trims spaces, then takes off one pair of enclosing quotes and turns each doubled quote inside
// into a single one: "a""b" gives a"b. A field without both enclosing quotes is only trimmed.
std::string unquoted(std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
    std::string text;
    for (std::size_t i = 1; i + 1 < field.size(); ++i) {
      text += field[i];
      if (field[i] == '"' && field[i + 1] == '"') ++i;
    }
    return text;
  }
  return std::string(field);
}

// Splits at `separator`, outside quotes.
void split(std::string_view line, char separator,
           std::vector<std::string_view>& fields) {
  // The fields are views into `line`, so they hold only as long as its bytes do. An empty line
  // gives one empty field.
  fields.clear();
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A doubled quote toggles twice and leaves the state as it was, so quoted text may hold both
    // separators and escaped quotes.
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == separator && !quoted) {
      fields.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  fields.push_back(line.substr(start));
}

// A decimal number of `unitDenominator`-ths of a second ("0.000012500",
// "-1.5e-3", with `decimalComma` also "0,0000125"), in picoseconds, rounded
// to the nearest one.  False when it is not a number or out of range.
bool parseTime(std::string_view text, bool decimalComma,
               std::uint64_t picosPerUnit, std::int64_t& picos) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    negative = text[i++] == '-';
  // Up to 19 significant digits; the value is mantissa * 10^exponent.
  std::uint64_t mantissa = 0;
  int exponent = 0, significant = 0;
  bool digits = false, point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      // Leading zeros don't use up the 18 digits kept. Later digits are dropped, but each one
      // before the point still raises the exponent, so the size of the number stays right.
      if (significant < 18) {
        mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
        if (mantissa != 0) ++significant;
        if (point) --exponent;
      } else if (!point) {
        ++exponent;
      }
    } else if ((c == '.' || (decimalComma && c == ',')) && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
      negativeExponent = text[i++] == '-';
    int e = 0;
    bool expDigits = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      // The cap keeps e from overflowing on a long run of digits, while the loop still consumes
      // the rest of them.
      if (e < 10000) e = e * 10 + (text[i] - '0');
      expDigits = true;
    }
    if (!expDigits) return false;
    exponent += negativeExponent ? -e : e;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  // Anything left after the number, such as a unit, makes the whole field invalid.
  if (i != text.size()) return false;

  // picos = mantissa * 10^exponent * picosPerUnit, rounded; picosPerUnit is
  // a power of ten.
  for (std::uint64_t p = picosPerUnit; p > 1; p /= 10) ++exponent;
  // "0.000012500" in seconds has mantissa 12500 and exponent -9; the unit's 10^12 makes the
  // exponent 3, so the result is 12500000 picoseconds.
  std::uint64_t magnitude = mantissa;
  constexpr std::uint64_t Limit = static_cast<std::uint64_t>(INT64_MAX);
  // A zero mantissa skips the loop, so "0e9999" is a valid 0 and not out of range.
  for (; exponent > 0 && magnitude != 0; --exponent) {
    if (magnitude > Limit / 10) return false;
    magnitude *= 10;
  }
  if (exponent < 0) {
    std::uint64_t divisor = 1;
    // The divisor stops at 10^18. If the exponent is still negative then, the value is below a
    // tenth of a picosecond and becomes 0. Otherwise adding half the divisor rounds halves away
    // from zero: 1.5 ps gives 2, and -1.5 gives -2.
    for (; exponent < 0 && divisor <= Limit / 10; ++exponent) divisor *= 10;
    magnitude = exponent < 0 ? 0 : (magnitude + divisor / 2) / divisor;
  }
  const auto rounded = static_cast<std::int64_t>(magnitude);
  picos = negative ? -rounded : rounded;
  return true;
}

// The constructor consumes the header, so info() has the channels before any sample is read.
// readSamples() goes on with the same scanner at the line after it, and so works through the rows
// once.
class CsvReader final : public Reader {
 public:
  explicit CsvReader(Input& input) : scanner_(input, nullptr) {
    info_.format = "CSV";
    readHeader();
  }

  const CaptureInfo& info() const override { return info_; }

  std::string readSamples(LineChoice scl, LineChoice sda,
                          const Sampling& sampling, WordWriter& writer,
                          Progress& progress) override;

 private:
  void readHeader();

  TextScanner scanner_;
  CaptureInfo info_;
  char separator_ = ',';
  std::uint64_t picosPerUnit_ = PicosPerSecond;
  // Reused for every line to keep its storage; the views belong to the line split last.
  std::vector<std::string_view> fields_;
};

void CsvReader::readHeader() {
  std::string_view line;
  do {
    if (!scanner_.nextLine(line)) throw ImportError("no header line");
  } while (line.find_first_not_of(" \t") == std::string_view::npos);
  if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF")
    line.remove_prefix(3);  // a UTF-8 byte order mark
  const auto count = [&](char c) {
    std::size_t n = 0;
    bool quoted = false;
    for (char x : line) {
      if (x == '"') quoted = !quoted;
      n += x == c && !quoted;
    }
    return n;
  };
  // A comma outside quotes wins over a semicolon, and tab is the fallback. "Time [s];SCL;SDA"
  // gives ';', which also lets the times have a decimal comma.
  separator_ = count(',') > 0 ? ',' : count(';') > 0 ? ';' : '\t';
  split(line, separator_, fields_);
  if (fields_.size() < 2)
    scanner_.fail("the header names no channel after the time column");
  // The unit of the time column, from its name: "Time [s]", "Time [us]".
  const std::string time = unquoted(fields_[0]);
  // Seconds need no entry: picosPerUnit_ starts at them and stays so when no suffix matches.
  static constexpr struct {
    const char* suffix;
    std::uint64_t picos;
  } Units[] = {{"[ms]", 1'000'000'000},
               {"[us]", 1'000'000},
               {"[\xC2\xB5s]", 1'000'000},
               {"[ns]", 1'000},
               {"[ps]", 1}};
  for (const auto& [suffix, picos] : Units) {
    if (time.find(suffix) != std::string::npos) picosPerUnit_ = picos;
  }
  // Field 0 is the time, so channel n is field n + 1; readSamples() counts on this.
  for (std::size_t i = 1; i < fields_.size(); ++i)
    info_.channels.push_back({unquoted(fields_[i])});
}

std::string CsvReader::readSamples(LineChoice scl, LineChoice sda,
                                   const Sampling& sampling, WordWriter& writer,
                                   Progress& progress) {
  scanner_.setProgress(&progress);
  // A CSV export names no rate of its own.
  const SamplingRule rule = chooseSampling(sampling.rate, info_.sampleRate);
  TimeSampler sampler(writer, 1, PicosPerSecond, rule.rate);
  const std::size_t columns = info_.channels.size() + 1;
  const std::size_t sclField = static_cast<std::size_t>(scl.channel) + 1;
  const std::size_t sdaField = static_cast<std::size_t>(sda.channel) + 1;
  // A row is held back until one with a later time arrives, so of rows sharing a time only the
  // last one's levels reach the sampler. Rows at 5, 5 and 8 lead to two calls, one for 5 and one
  // for 8.
  bool haveRow = false;
  std::int64_t time = 0;
  Word current = 0;
  std::string_view line;
  while (scanner_.nextLine(line)) {
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    split(line, separator_, fields_);
    // The lines below index fields_ by column, so a short row must not get past this check.
    if (fields_.size() != columns)
      scanner_.fail(std::to_string(fields_.size()) +
                    " fields where the header has " + std::to_string(columns));
    std::int64_t t = 0;
    if (!parseTime(fields_[0], separator_ != ',', picosPerUnit_, t))
      scanner_.fail("the time '" + unquoted(fields_[0]) + "' is not a number");
    if (haveRow && t < time)
      scanner_.fail("the time '" + unquoted(fields_[0]) +
                    "' goes back in time");
    const auto bit = [&](std::size_t field) {
      const std::string value = unquoted(fields_[field]);
      if (value != "0" && value != "1")
        scanner_.fail("the value '" + value + "' of " +
                      info_.channels[field - 1].name + " is not 0 or 1");
      return value == "1";
    };
    const Word next = levels(bit(sclField), bit(sdaField));
    if (haveRow && t != time) sampler.at(time, current, true);
    haveRow = true;
    time = t;
    current = next;
  }
  // Without this check an empty table would yield a made-up sample at time 0 with both lines low.
  if (!haveRow) throw ImportError("no rows after the header, so no samples");
  // The last row has no later one to release it, so it is passed on here, before finish().
  sampler.at(time, current, true);
  sampler.finish();
  return rule.note;
}

}  // namespace

std::unique_ptr<Reader> openCsv(Input& input) {
  return std::make_unique<CsvReader>(input);
}

}  // namespace i2cdec::import
