// The text of CSV exports: fields, numbers and times, and the rows and
// headers the writers put around the samples.
#include "capture/formats/csv_text.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "capture/channels.h"
#include "capture/container/tokenizer.h"
#include "capture/time_units.h"

namespace i2cdec::capture::csv {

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

// A field's text without surrounding spaces: a view into the field itself
// unless it is quoted, which `scratch` then holds unquoted.
std::string_view fieldText(std::string_view field, std::string& scratch) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  if (field.empty() || field.front() != '"') return field;
  scratch = unquoted(field);
  return scratch;
}

// Splits at `separator`, outside quotes.
void split(std::string_view line, char separator,
           std::vector<std::string_view>& fields) {
  fields.clear();
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == separator && !quoted) {
      fields.push_back(line.substr(start, i - start));
      start = i + 1;
    }
  }
  fields.push_back(line.substr(start));
}

// mantissa * 10^exponent rounded to the nearest whole number, for a
// mantissa below 10^18; false when that is over INT64_MAX.
bool scaled(std::uint64_t mantissa, int exponent, std::int64_t& value) {
  constexpr std::uint64_t Limit = static_cast<std::uint64_t>(INT64_MAX);
  if (mantissa == 0 || exponent < -18) {
    value = 0;
  } else if (exponent >= 0) {
    if (exponent > 18 || mantissa > Limit / PowersOfTen[exponent]) return false;
    value = static_cast<std::int64_t>(mantissa * PowersOfTen[exponent]);
  } else {
    const std::uint64_t divisor = PowersOfTen[-exponent];
    value = static_cast<std::int64_t>((mantissa + divisor / 2) / divisor);
  }
  return true;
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
      if (e < 10000) e = e * 10 + (text[i] - '0');
      expDigits = true;
    }
    if (!expDigits) return false;
    exponent += negativeExponent ? -e : e;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  if (i != text.size()) return false;

  // picos = mantissa * 10^exponent * picosPerUnit, rounded; picosPerUnit is
  // a power of ten.
  for (std::uint64_t p = picosPerUnit; p > 1; p /= 10) ++exponent;
  std::int64_t rounded = 0;
  if (!scaled(mantissa, exponent, rounded)) return false;
  picos = negative ? -rounded : rounded;
  return true;
}

bool parseIsoTime(std::string_view text, std::int64_t& seconds,
                  std::int64_t& picos) {
  const auto number = [&](std::size_t at, std::size_t digits, int& value) {
    value = 0;
    if (at + digits > text.size()) return false;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  int year, month, day, hour, minute, second;
  if (!number(0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !number(5, 2, month) || text[7] != '-' || !number(8, 2, day) ||
      (text[10] != 'T' && text[10] != ' ') || !number(11, 2, hour) ||
      text[13] != ':' || !number(14, 2, minute) || text[16] != ':' ||
      !number(17, 2, second) || month < 1 || month > 12 || day < 1 ||
      day > 31 || hour > 23 || minute > 59 || second > 60)
    return false;
  std::size_t i = 19;
  picos = 0;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    std::int64_t scale = 100'000'000'000;  // of the first digit, in ps
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      picos += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  int offset = 0;  // of the zone, in minutes east of UTC
  if (i < text.size() && (text[i] == 'Z' || text[i] == 'z')) {
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    int hours, minutes;
    const bool colon = i + 3 < text.size() && text[i + 3] == ':';
    if (!number(i + 1, 2, hours) || !number(i + (colon ? 4 : 3), 2, minutes))
      return false;
    offset = (text[i] == '-' ? -1 : 1) * (hours * 60 + minutes);
    i += colon ? 6 : 5;
  }
  if (i != text.size()) return false;
  // Days since 1970-01-01 of the proleptic Gregorian calendar.
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = y / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear =
      (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra =
      yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days =
      static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
  seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset * 60;
  return true;
}

std::string lowered(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The picoseconds per unit that a time column's header names: "Time [s]",
// "Time(ms)", "nanoseconds"; 0 for a time column without a unit ("Time",
// "Timestamp"); nullopt when the column is not a time column at all.
std::optional<std::uint64_t> timeColumnUnit(const std::string& header) {
  const std::string h = lowered(header);
  static constexpr struct {
    const char* name;
    std::uint64_t picos;
  } Words[] = {{"seconds", PicosPerSecond},
               {"milliseconds", 1'000'000'000},
               {"microseconds", 1'000'000},
               {"nanoseconds", 1'000},
               {"picoseconds", 1}};
  for (const auto& [name, picos] : Words)
    if (h == name) return picos;
  if (h.rfind("time", 0) != 0) return std::nullopt;
  for (const TimeUnit& unit : TimeUnits) {
    const std::string name(unit.name);
    if (h.find("[" + name + "]") != std::string::npos ||
        h.find("(" + name + ")") != std::string::npos)
      return unit.picos;
  }
  return 0;
}

// True when every field is a number ("1", "-10", "1.5e-05"): a row, not
// a header.
bool isNumberRow(const std::vector<std::string>& fields) {
  for (const std::string& f : fields) {
    if (f.empty()) return false;
    char* end = nullptr;
    std::strtod(f.c_str(), &end);
    if (end != f.c_str() + f.size()) return false;
  }
  return true;
}

// sigrok-cli's text of an analog channel's value, which it writes into the
// CSV before the header or among the rows: "A0: -10.0000 V DC".
bool isAnalogValueLine(std::string_view line) {
  const auto colon = line.find(": ");
  if (colon == std::string_view::npos || colon == 0 || colon > 64) return false;
  // The channel's name may hold spaces ("SCL analog: 3.12 V DC").
  for (const char c : line.substr(0, colon))
    if (c == ',' || c == ';' || c == '\t' || c == '"') return false;
  char* end = nullptr;
  const std::string rest(line.substr(colon + 2));
  std::strtod(rest.c_str(), &end);
  return end != rest.c_str() && (*end == ' ' || *end == '\0' || *end == '\r');
}

// True when every field is a 0 or 1: a row of samples, not a header.
bool isSampleRow(const std::vector<std::string_view>& fields) {
  for (const auto f : fields) {
    const std::string v = unquoted(f);
    if (v != "0" && v != "1") return false;
  }
  return true;
}

// A time that carries its unit, with digit groups ("4.860 530 ms", "0 ns",
// as ScanaStudio writes them): `text` becomes the bare number and `picos`
// the unit's picoseconds.  False when no unit follows the number.
bool splitTimeUnit(std::string& text, std::uint64_t& picos) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  for (const auto& [unit, unitPicos] : TimeUnits) {
    const std::size_t n = unit.size();
    if (text.size() <= n || text.compare(text.size() - n, n, unit) != 0)
      continue;
    const char before = text[text.size() - n - 1];
    if (before != ' ' && (before < '0' || before > '9')) continue;
    text.resize(text.size() - n);
    // Digit groups: spaces between digits go.
    std::string number;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool groupSpace = text[i] == ' ' && i > 0 && i + 1 < text.size() &&
                              text[i - 1] >= '0' && text[i - 1] <= '9' &&
                              text[i + 1] >= '0' && text[i + 1] <= '9';
      if (!groupSpace) number += text[i];
    }
    text = number;
    picos = unitPicos;
    return true;
  }
  return false;
}

bool looksLikeText(std::span<const std::uint8_t> head) {
  const std::size_t n = head.size();
  const std::string_view text(reinterpret_cast<const char*>(head.data()), n);
  std::size_t odd = 0;
  for (std::size_t k = 0; k < n;) {
    const std::uint8_t c = head[k];
    if (c == 0) return false;
    if (c >= 0x80) {
      const std::size_t length = utf8Length(text, k);
      if (length == 0 && k + 4 < n) ++odd;  // not one cut off at the end
      k += length == 0 ? 1 : length;
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ++odd;
    ++k;
  }
  return odd * 8 <= n;
}

}  // namespace i2cdec::capture::csv
