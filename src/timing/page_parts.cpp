/*
 * Draws a time histogram as a self-contained SVG string, with bars, limit lines and a labelled
 * axis. The bins are already logarithmic in time, so equal bar widths give a log scale without
 * further arithmetic. The range of bins to show is settled first, from the filled bins and the
 * limits, and each x position after that is an offset from its first bin. Coordinates go through
 * svgNumber, while label and limit are escaped because they end up inside markup.
 */
#include "timing/page_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "capture/time_text.h"
#include "page/html.h"

namespace i2cdec::timing {

using page::escaped;

std::string svgNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

namespace {
std::string number(double value) { return svgNumber(value); }
}  // namespace

std::string histogramSvg(const Histogram& histogram,
                         const std::vector<std::int64_t>& limits,
                         const std::string& limit, const std::string& label) {
  const auto& counts = histogram.counts;
  // The range starts out inverted, so the first filled bin sets both ends, and a last still at -1
  // means that no bin was filled.
  int first = Histogram::Bins, last = -1;
  for (int b = 0; b < Histogram::Bins; ++b)
    if (counts[static_cast<std::size_t>(b)] != 0) {
      first = std::min(first, b);
      last = std::max(last, b);
    }
  // This comes before the limits widen the range, so a histogram without values draws nothing even
  // when limits are given. It also ensures that highest, the divisor of the bar heights, is above
  // 0.
  if (last < 0) return "";
  // A line at each limit.
  std::vector<int> limitBins;
  for (const std::int64_t picos : limits)
    if (picos != 0) limitBins.push_back(Histogram::binOf(picos));
  // Widening the range keeps a limit visible when the measured values all lie far from it.
  for (const int bin : limitBins) {
    first = std::min(first, bin);
    last = std::max(last, bin);
  }
  // One spare bin on each side keeps bars and lines off the edges, clamped to the bins that exist.
  first = std::max(0, first - 1);
  last = std::min(Histogram::Bins - 1, last + 1);
  const std::uint64_t highest = *std::max_element(counts.begin(), counts.end());
  constexpr double Width = 300, Height = 110, Left = 8, Bottom = 92;
  // The bars share 300 - 2 * 8 = 284 units: ten bins get 28.4 each, of which a bar fills nine
  // tenths.
  const double bar = (Width - 2 * Left) / (last - first + 1);
  std::string svg =
      "<svg width=\"300\" "
      "height=\"130\" role=\"img\" aria-label=\"" +
      escaped(label) + " histogram\">";
  for (int b = first; b <= last; ++b) {
    const std::uint64_t n = counts[static_cast<std::size_t>(b)];
    // With a highest count of 10000, a single value gets 80 * 1 / 100 = 0.8 units; on a linear
    // scale it would be 0.008, which svgNumber prints as 0.0.
    if (n == 0) continue;
    // Heights on a square-root scale, so that rare values still show.
    const double h = 80.0 * std::sqrt(static_cast<double>(n)) /
                     std::sqrt(static_cast<double>(highest));
    // Bin 0 holds everything under 1 ns, from 0.
    svg += "<rect x=\"" + number(Left + (b - first) * bar) + "\" y=\"" +
           number(Bottom - h) + "\" width=\"" + number(bar * 0.9) +
           "\" height=\"" + number(h) + "\" fill=\"#6a8fc8\"><title>" +
           std::to_string(n) +
           (b == 0 ? std::string(" from 0 to 1 ns")
                   : " from " + capture::durationText(static_cast<std::int64_t>(
                                    Histogram::lowerPicos(b)))) +
           "</title></rect>";
  }
  for (std::size_t k = 0; k < limitBins.size(); ++k) {
    // The added 0.5 puts the line in the middle of its bin, so it marks the bin and not the exact
    // time within it.
    const double x = Left + (limitBins[k] - first + 0.5) * bar;
    svg += "<line x1=\"" + number(x) + "\" y1=\"6\" x2=\"" + number(x) +
           "\" y2=\"" + number(Bottom) +
           "\" stroke=\"#c00\" stroke-width=\"2\"/>";
    if (k == 0)
      svg += "<text x=\"" + number(x + 3) +
             "\" y=\"14\" font-size=\"10\" fill=\"#c00\">" + escaped(limit) +
             "</text>";
  }
  svg += "<line x1=\"" + number(Left) + "\" y1=\"" + number(Bottom) +
         "\" x2=\"" + number(Width - Left) + "\" y2=\"" + number(Bottom) +
         "\" stroke=\"#888\"/>";
  // The count axis: 0 at the bottom, the highest bar's count at its top
  // (heights go with the square root of the count).
  svg += "<line x1=\"" + number(Left) + "\" y1=\"" + number(Bottom - 80) +
         "\" x2=\"" + number(Left) + "\" y2=\"" + number(Bottom) +
         "\" stroke=\"#888\"/><text x=\"" + number(Left) +
         "\" y=\"126\" font-size=\"9\" fill=\"#555\" data-axis=\"count\">"
         "count: the highest bar " +
         std::to_string(highest) + " (heights by the square root)</text>";
  // The axis at its decades.
  for (int b = first; b <= last; ++b) {
    // Bin 1 starts at 1 ns, so decades begin at bins 1, 1 + PerDecade and so on. Bin 0 reaches
    // down to 0 and belongs to no decade.
    if (b == 0 || (b - 1) % Histogram::PerDecade != 0) continue;
    svg += "<text x=\"" + number(Left + (b - first) * bar) + "\" y=\"" +
           number(Height) + "\" font-size=\"10\">" +
           capture::durationText(
               static_cast<std::int64_t>(Histogram::lowerPicos(b))) +
           "</text>";
  }
  return svg + "</svg>";
}

}  // namespace i2cdec::timing
