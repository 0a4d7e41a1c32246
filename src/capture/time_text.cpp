/*
 * Formats times, frequencies and JSON values for the reports. Exact seconds are built with integer
 * arithmetic alone, while the short texts for people go through a double and a unit scaled in
 * steps of 1000.
 */
#include "capture/time_text.h"

#include <cmath>
#include <cstdio>

namespace i2cdec::capture {

std::string secondsText(std::int64_t picos, int decimals, bool trim) {
  std::string text;
  std::uint64_t magnitude = static_cast<std::uint64_t>(picos);
  if (picos < 0) {
    text = "-";
    // Negated as an unsigned number, since the lowest 64-bit value has no positive signed
    // counterpart.
    magnitude = 0 - magnitude;
  }
  const std::uint64_t whole = magnitude / 1'000'000'000'000;
  std::uint64_t fraction = magnitude % 1'000'000'000'000;
  text += std::to_string(whole);
  if (decimals <= 0) return text;
  char digits[13];
  // Zero-padded to twelve places, so that 12'500'000 ps reads 000012500000 and each digit keeps
  // its place value.
  std::snprintf(digits, sizeof digits, "%012llu",
                static_cast<unsigned long long>(fraction));
  // Further decimals are cut, not rounded: 1'900'000'000 ps with 3 decimals is 0.001. More than 12
  // add nothing.
  std::string part(digits,
                   static_cast<std::size_t>(decimals < 12 ? decimals : 12));
  if (trim) {
    while (!part.empty() && part.back() == '0') part.pop_back();
    // Whole seconds, once trimmed, have no point either.
    if (part.empty()) return text;
  }
  return text + "." + part;
}

namespace {

std::string scaled(double value, const char* const units[], int count,
                   double step) {
  int unit = 0;
  // Stops at the last unit however large the value: 4'700'000 ps takes two steps to 4.7 us, while
  // 5000 s stays in seconds.
  while (unit + 1 < count && std::fabs(value) >= step) {
    value /= step;
    ++unit;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%.4g %s", value, units[unit]);
  return text;
}

}  // namespace

std::string durationText(std::int64_t picos) {
  static const char* const Units[] = {"ps", "ns", "us", "ms", "s"};
  return scaled(static_cast<double>(picos), Units, 5, 1000.0);
}

std::string frequencyText(double hz) {
  static const char* const Units[] = {"Hz", "kHz", "MHz", "GHz"};
  return scaled(hz, Units, 4, 1000.0);
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 on, as in UTF-8 text, don't count as control characters
    // where char is signed; they go out unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::int64_t picosOfSeconds(double seconds) {
  return static_cast<std::int64_t>(std::llround(seconds * 1e12));
}

std::string lineText(std::int64_t line) {
  return line == 0 ? "no later event" : "line " + std::to_string(line);
}

std::string jsonLine(std::int64_t line) {
  return line == 0 ? "null" : std::to_string(line);
}

std::string jsonNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace i2cdec::capture
