#pragma once

// The timing report as a page for people: one self-contained HTML file
// (inline CSS and SVG, no script, nothing fetched).  The parameter table
// has one row element per parameter with data-parameter, a violated row is
// marked; a histogram per parameter shows its limit; each violation among
// the first of the mode, the first glitches and the longest clock stretch
// are pictures of SCL and SDA around them, with the interval, its value,
// the limit and the decoded events, each a figure element with
// data-parameter and data-at (seconds, as in the JSON).

#include <string>

#include "timing/timing_analyser.h"
#include "timing/timing_report.h"

namespace i2cdec::timing {

std::string timingPage(const ReportModel& model);

}  // namespace i2cdec::timing
