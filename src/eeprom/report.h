#pragma once

// The EEPROM tool's words: the report's lines on standard error and the
// texts of its findings, made from the plan and the model's records.

#include <cstdint>
#include <string>
#include <vector>

#include "eeprom/eeprom_model.h"
#include "eeprom/map_page.h"
#include "eeprom/plan.h"

namespace i2cdec::eeprom {

// "0x50 (12 addressings), 0x68 (1 addressing)".
std::string devicesText(const std::vector<DeviceCount>& list);

// What a finding says, its addresses in `digits` hex digits.
std::string findingText(const Finding& f, int digits, const Plan& plan);

// The hex digits of the model's addresses: 4, or 5 above 64 KiB.
int addressDigits(const Plan& plan);

// The devices the plan left out as no EEPROMs, and why: "device 0x51: its
// bytes change without writes (a clock or a sensor?)", "; " between two.
std::string leftOutText(const Plan& plan);

// "256 bytes, page size 8 bytes"; a size guessed from the addresses seen is
// the least the chip holds ("at least 128 bytes").
std::string geometryText(const Plan& plan);

// "N bytes read, M bytes written, K addresses known, U unknown".
std::string countsText(const EepromModel& model);

// The findings the model counted beyond those it listed.
std::uint64_t unlistedFindings(const EepromModel& model);

// The report's lines after the plan's: its warnings, the counts and every
// finding with its control-file line, under the name of `control`.
std::string modelReport(const EepromModel& model, const Plan& plan,
                        const std::string& control);

// What the map page shows beside the memory: the heading, the counts and
// the findings.
MapPage mapPageOf(const EepromModel& model, const Plan& plan,
                  const std::string& control);

}  // namespace i2cdec::eeprom
