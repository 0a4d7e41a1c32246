#pragma once

// The timing page's section on analog lines: their levels and table, a
// histogram of tr and tf per line, and the volts around each of the first
// analog violations, with VDD, 0.7 VDD and 0.3 VDD drawn and the measured
// stretch shaded (figure elements with data-parameter, data-line and
// data-at).

#include <string>

#include "timing/timing_report.h"

namespace i2cdec::timing {

// "" where no line is analog.
std::string analogSection(const ReportModel& model);

}  // namespace i2cdec::timing
