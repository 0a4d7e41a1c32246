#pragma once

// The EEPROM tool's work as one call: a control file into the EEPROM's
// memory, for i2cdec-eeprom and i2cdec-report alike.

#include <string>

#include "bus/control_file.h"
#include "eeprom/eeprom_model.h"
#include "eeprom/plan.h"

namespace i2cdec::eeprom {

struct Rebuilt {
  Plan plan;
  EepromModel model;   // of the whole control file, with the plan's geometry
  std::string report;  // the plan's lines and the model's, as the tool
                       // writes them on standard error
};

// The EEPROM of `source` as `request` asks, its report under the name of
// `control`; where no device behaves as an EEPROM, `plan.noEeprom` and an
// empty model and report.  Throws PlanError where the traffic and the request
// leave the chip open, bus::ControlError at a line i2cdec does not write.
Rebuilt rebuild(const ControlSource& source, const PlanRequest& request,
                const std::string& control);

}  // namespace i2cdec::eeprom
