/*
 * Converts between a capture's ticks and picoseconds through the time base's fraction. Where the
 * compiler has 128-bit integers the products are formed in them and stay whole; elsewhere the same
 * four methods work in long double. The base's numerator and denominator must both be nonzero,
 * since each serves as a divisor.
 */
#include "capture/clock.h"

namespace i2cdec::capture {
namespace {

constexpr std::uint64_t PicosPerSecond = 1'000'000'000'000;

}  // namespace

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 Wide;

// Cross-multiplying avoids a division and its rounding: at 1/1000000 s a tick, 3 ticks against
// 3000000 ps gives 3e12 on both sides, so 0.
int Clock::compare(std::uint64_t ticks, std::uint64_t picos) const {
  // ticks * num / den s against picos / 1e12 s.
  const Wide left = static_cast<Wide>(ticks) * base_.numerator * PicosPerSecond;
  const Wide right = static_cast<Wide>(picos) * base_.denominator;
  return left < right ? -1 : left > right ? 1 : 0;
}

// The integer division drops the part tick: at 1/1000000 s a tick, 2500000 ps is 2.5 ticks and
// gives 2.
std::uint64_t Clock::floorTicks(std::uint64_t picos) const {
  // picos / 1e12 s over num / den s.
  const Wide quotient = static_cast<Wide>(picos) * base_.denominator /
                        (static_cast<Wide>(base_.numerator) * PicosPerSecond);
  // A quotient beyond 64 bits becomes the largest count instead of wrapping to a small one.
  return quotient > ~std::uint64_t{0} ? ~std::uint64_t{0}
                                      : static_cast<std::uint64_t>(quotient);
}

std::uint64_t Clock::ceilTicks(std::uint64_t picos) const {
  // Adding divisor - 1 before dividing rounds up only when there is a remainder: 2500000 ps at 1
  // MHz gives 3, but 2000000 ps stays 2.
  const Wide divisor = static_cast<Wide>(base_.numerator) * PicosPerSecond;
  const Wide quotient =
      (static_cast<Wide>(picos) * base_.denominator + divisor - 1) / divisor;
  return quotient > ~std::uint64_t{0} ? ~std::uint64_t{0}
                                      : static_cast<std::uint64_t>(quotient);
}

std::int64_t Clock::picos(std::uint64_t ticks) const {
  const Wide product =
      static_cast<Wide>(ticks) * base_.numerator * PicosPerSecond;
  // Half the divisor is added first, so the division rounds to nearest; at 3 Hz one tick becomes
  // 333333333333 ps.
  const Wide rounded = (product + base_.denominator / 2) / base_.denominator;
  // Times past INT64_MAX picoseconds, about 106 days, stay at that value.
  constexpr Wide Largest = static_cast<Wide>(INT64_MAX);
  return static_cast<std::int64_t>(rounded > Largest ? Largest : rounded);
}
#else
// Without 128-bit integers (MSVC): long double, exact for the rates and
// time units captures use.
int Clock::compare(std::uint64_t ticks, std::uint64_t picos) const {
  const long double left = static_cast<long double>(ticks) * base_.numerator *
                           static_cast<long double>(PicosPerSecond);
  const long double right = static_cast<long double>(picos) *
                            static_cast<long double>(base_.denominator);
  return left < right ? -1 : left > right ? 1 : 0;
}

std::uint64_t Clock::floorTicks(std::uint64_t picos) const {
  const long double ticks = static_cast<long double>(picos) *
                            static_cast<long double>(base_.denominator) /
                            (static_cast<long double>(base_.numerator) *
                             static_cast<long double>(PicosPerSecond));
  // Converting a value of 2^64 (about 1.845e19) or more would be undefined, so the cap starts
  // slightly below it.
  return ticks >= 1.8e19L ? ~std::uint64_t{0}
                          : static_cast<std::uint64_t>(ticks);
}

std::uint64_t Clock::ceilTicks(std::uint64_t picos) const {
  const std::uint64_t low = floorTicks(picos);
  // compare() decides whether the floor already reaches `picos`; only a floor that falls short is
  // raised by one.
  return compare(low, picos) < 0 ? low + 1 : low;
}

std::int64_t Clock::picos(std::uint64_t ticks) const {
  const long double value = static_cast<long double>(ticks) * base_.numerator *
                            static_cast<long double>(PicosPerSecond) /
                            static_cast<long double>(base_.denominator);
  if (value >= 9.2e18L) return INT64_MAX;
  return static_cast<std::int64_t>(value + 0.5L);
}
#endif

}  // namespace i2cdec::capture
