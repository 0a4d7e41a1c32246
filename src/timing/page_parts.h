#pragma once

// Pieces of the timing page that its sections share.

#include <cstdint>
#include <string>
#include <vector>

#include "timing/timing_analyser.h"

namespace i2cdec::timing {

// A number for an SVG attribute, to a tenth.
std::string svgNumber(double value);

// A histogram's bars on a log scale of time, with a red line at each of
// `limits` (picoseconds; 0 for none), the first labelled `limit`;
// `label` names it for readers.  "" when it holds nothing.
std::string histogramSvg(const Histogram& histogram,
                         const std::vector<std::int64_t>& limits,
                         const std::string& limit, const std::string& label);

}  // namespace i2cdec::timing
