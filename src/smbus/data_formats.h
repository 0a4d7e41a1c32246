#pragma once

// The PMBus data formats, as numbers.

#include <cmath>
#include <cstdint>
#include <optional>

namespace i2cdec::smbus {

// The low `bits` bits of `value` as a two's complement number.
constexpr int signExtend(unsigned value, int bits) {
  const unsigned mask = (1u << bits) - 1;
  const unsigned sign = 1u << (bits - 1);
  value &= mask;
  return static_cast<int>(value ^ sign) - static_cast<int>(sign);
}

// LINEAR11: a 5-bit exponent over an 11-bit mantissa, both signed.
inline double linear11(std::uint16_t word) {
  return std::ldexp(signExtend(word & 0x7ffu, 11), signExtend(word >> 11, 5));
}

// LINEAR16: an unsigned mantissa with VOUT_MODE's 5-bit signed exponent.
inline double linear16(std::uint16_t word, std::uint8_t voutMode) {
  return std::ldexp(word, signExtend(voutMode & 0x1fu, 5));
}

// DIRECT: X = (Y * 10^-R - b) / m; nothing where m is 0.
struct Coefficients {
  int m = 0, b = 0, r = 0;
};
inline std::optional<double> direct(std::int16_t y, const Coefficients& c) {
  if (c.m == 0) return std::nullopt;
  return (y * std::pow(10.0, -c.r) - c.b) / c.m;
}

// An IEEE 754 half-precision number (VOUT_MODE's fourth mode).
inline double half(std::uint16_t word) {
  const int exponent = word >> 10 & 0x1f;
  const int fraction = word & 0x3ff;
  const double sign = (word & 0x8000) != 0 ? -1.0 : 1.0;
  if (exponent == 0) return sign * std::ldexp(fraction, -24);
  if (exponent == 31) return fraction == 0 ? sign * INFINITY : NAN;
  return sign * std::ldexp(fraction | 0x400, exponent - 25);
}

}  // namespace i2cdec::smbus
