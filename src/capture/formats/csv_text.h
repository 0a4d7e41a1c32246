#pragma once

// The text of CSV exports: fields, numbers and times, and the rows and
// headers the writers put around the samples (csv_reader.cpp reads them).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace i2cdec::capture::csv {

// A field without the blanks around it and, when quoted, its quotes ("\"\"" is
// one quote).
std::string unquoted(std::string_view field);

// A field's text without surrounding spaces: a view into the field itself
// unless it is quoted, which `scratch` then holds unquoted.
std::string_view fieldText(std::string_view field, std::string& scratch);

// Splits at `separator`, outside quotes.
void split(std::string_view line, char separator,
           std::vector<std::string_view>& fields);

// mantissa * 10^exponent rounded to the nearest whole number, for a
// mantissa below 10^18; false when that is over INT64_MAX.
bool scaled(std::uint64_t mantissa, int exponent, std::int64_t& value);

// A decimal number of `unitDenominator`-ths of a second ("0.000012500",
// "-1.5e-3", with `decimalComma` also "0,0000125"), in picoseconds, rounded
// to the nearest one.  False when it is not a number or out of range.
bool parseTime(std::string_view text, bool decimalComma,
               std::uint64_t picosPerUnit, std::int64_t& picos);

// An ISO 8601 date and time ("2024-03-05T10:20:30.123456789Z", with an
// offset "+01:00" or none): whole seconds since 1970 in UTC, and the
// fraction in picoseconds.  False when it is not one.
bool parseIsoTime(std::string_view text, std::int64_t& seconds,
                  std::int64_t& picos);

// `text` in ASCII lower case.
std::string lowered(std::string text);

// The picoseconds per unit that a time column's header names: "Time [s]",
// "Time(ms)", "nanoseconds"; 0 for a time column without a unit ("Time",
// "Timestamp"); nullopt when the column is not a time column at all.
std::optional<std::uint64_t> timeColumnUnit(const std::string& header);

// True when every field is a number ("1", "-10", "1.5e-05"): a row, not
// a header.
bool isNumberRow(const std::vector<std::string>& fields);

// sigrok-cli's text of an analog channel's value, which it writes into the
// CSV before the header or among the rows: "A0: -10.0000 V DC".
bool isAnalogValueLine(std::string_view line);

// True when every field is a 0 or 1: a row of samples, not a header.
bool isSampleRow(const std::vector<std::string_view>& fields);

// A time that carries its unit, with digit groups ("4.860 530 ms", "0 ns",
// as ScanaStudio writes them): `text` becomes the bare number and `picos`
// the unit's picoseconds.  False when no unit follows the number.
bool splitTimeUnit(std::string& text, std::uint64_t& picos);

// Text has no NUL, few control bytes and is UTF-8 or one of the 8-bit code
// pages; bytes that are neither printable nor UTF-8 in numbers say binary
// data.  `head`: the first bytes of the input.
bool looksLikeText(std::span<const std::uint8_t> head);

}  // namespace i2cdec::capture::csv
