#include "eeprom/rebuild.h"

#include <utility>

#include "eeprom/report.h"

namespace i2cdec::eeprom {

Rebuilt rebuild(const ControlSource& source, const PlanRequest& request,
                const std::string& control) {
  std::string report;
  Plan plan = makePlan(request, source, report);
  // No EEPROM: nothing to model, and the caller says so.
  if (plan.noEeprom) return {std::move(plan), EepromModel(Geometry{}), ""};
  // The plan's pass modelled the file where it had to; else one more.
  EepromModel model =
      plan.model ? std::move(*plan.model) : modelWith(source, plan.geometry);
  plan.model.reset();
  report += modelReport(model, plan, control);
  return {std::move(plan), std::move(model), std::move(report)};
}

}  // namespace i2cdec::eeprom
