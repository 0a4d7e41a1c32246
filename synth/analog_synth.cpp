/*
 * Turns one line's bit of each word into volts. The loop keeps the sample and voltage where the
 * last edge began, works out an exponential rise or a straight fall from there and adds seeded
 * noise; the bumps go on top at the end.
 */
#include "analog_synth.h"

#include <algorithm>
#include <cmath>

namespace i2cdec::synth {

std::vector<float> analogLine(const std::vector<std::uint32_t>& words,
                              std::uint32_t bit, double rate,
                              const AnalogShape& shape,
                              const std::vector<Bump>& bumps) {
  std::vector<float> volts(words.size());
  std::uint32_t noise = shape.seed * 2654435761u + 1;
  bool high = words.empty() || (words[0] & bit) != 0;
  double start = high ? shape.vdd : shape.vol;  // where the edge began
  std::size_t edge = 0;
  const double slope = (shape.vdd - shape.vol) / shape.fall;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool now = (words[i] & bit) != 0;
    const double t = static_cast<double>(i - edge) / rate;
    double v = 0;
    if (high) {
      v = shape.rc == 0
              ? shape.vdd
              : shape.vdd - (shape.vdd - start) * std::exp(-t / shape.rc);
    } else {
      v = std::max(shape.vol, start - slope * t);
    }
    if (now != high) {
      high = now;
      // The new edge starts from the volts reached so far, before noise, so a level that flips
      // before it has settled does not jump.
      start = v;
      edge = i;
    }
    if (shape.noise != 0) {
      noise = noise * 1664525u + 1013904223u;
      // The top 24 bits over 2^23 lie in [0, 2), so less 1 the factor lies in [-1, 1).
      v += shape.noise * (static_cast<double>(noise >> 8) / (1 << 23) - 1);
    }
    volts[i] = static_cast<float>(v);
  }
  for (const Bump& bump : bumps)
    for (std::size_t i = bump.sample;
         i < bump.sample + bump.count && i < volts.size(); ++i)
      volts[i] += static_cast<float>(bump.volts);
  return volts;
}

}  // namespace i2cdec::synth
