#pragma once

// Times and frequencies as the reports show them.

#include <cstdint>
#include <string>

namespace i2cdec::capture {

// Seconds with `decimals` digits after the point ("0.000012500000"), exact
// from picoseconds; with `trim`, trailing zeros go ("0.0000125").
std::string secondsText(std::int64_t picos, int decimals = 12,
                        bool trim = false);

// For people: "4.7 us", "250 ns", "1.234 ms", "12 ps", four significant
// digits at most.
std::string durationText(std::int64_t picos);

// "398.4 kHz", "1 MHz".
std::string frequencyText(double hz);

// Seconds as whole picoseconds, rounded to the nearest.
std::int64_t picosOfSeconds(double seconds);

// A finding's control-file line as the text report says it: "line 12", or
// "no later event".
std::string lineText(std::int64_t line);

// JSON: a string with its quotes and escapes; a control-file line (null
// for none); a number to 9 significant digits.
std::string jsonString(const std::string& text);
std::string jsonLine(std::int64_t line);
std::string jsonNumber(double value);

}  // namespace i2cdec::capture
