#pragma once

// i2cdec-report's work as one call: the whole road on a capture, into one
// folder, with the same library calls as the programs it stands for.

#include <optional>
#include <string>

#include "capture/capture.h"
#include "smbus/session.h"
#include "timing/rules.h"

namespace i2cdec::report {

struct ReportOptions {
  capture::CaptureOptions capture;
  std::optional<timing::Mode> mode;
  std::string output;  // the folder
  // --protocol: the SMBus transactions too (smbus.txt, smbus.json).
  std::optional<smbus::Layer> protocol;
};

// Writes the folder, all or nothing, and its summary on standard output;
// the status to exit with.  Throws what the capture, the control file or
// the folder throw.
int makeReport(const ReportOptions& options);

}  // namespace i2cdec::report
