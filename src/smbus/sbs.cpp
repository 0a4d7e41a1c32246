/*
 * Decodes Smart Battery words and blocks from one table, indexed by command code, that gives each
 * command a name and a way to read its value. Sbs::protocols answers the classifier from it, and
 * Sbs::read picks the conversion for the classified transaction. The state kept between calls is
 * the capacity mode of each address: a BatteryMode word sets it and later capacities and rates are
 * scaled by it, so transactions must be read in bus order.
 */
#include "smbus/sbs.h"

#include <cstdio>
#include <string_view>

namespace i2cdec::smbus {

namespace {

// How a command's data becomes a value. It also decides the protocols: Text and Block are block
// transfers, the rest are words.
enum class Value : std::uint8_t {
  Raw,         // the word as its number
  Minutes,     // minutes (no unit of the list)
  DeciKelvin,  // 0.1 K
  MilliVolt,   // mV
  MilliAmp,    // mA, signed
  ChargeAmps,  // mA, unsigned
  Percent,     // %
  Capacity,    // mAh or 10 mWh
  Rate,        // mA or 10 mW, signed
  Mode,        // BatteryMode's bits
  Status,      // BatteryStatus's bits
  Date,        // ManufactureDate
  Text,        // a block string
  Block,       // a block of bytes
};

struct SbsCommand {
  std::string_view name;
  Value value = Value::Raw;
};

// Codes not assigned here keep an empty name, which protocols() takes as reserved. The array's
// size is the bound both methods test before they index it.
constexpr std::array<SbsCommand, 0x40> Commands = [] {
  std::array<SbsCommand, 0x40> c{};
  c[0x00] = {"ManufacturerAccess", Value::Raw};
  c[0x01] = {"RemainingCapacityAlarm", Value::Capacity};
  c[0x02] = {"RemainingTimeAlarm", Value::Minutes};
  c[0x03] = {"BatteryMode", Value::Mode};
  c[0x04] = {"AtRate", Value::Rate};
  c[0x05] = {"AtRateTimeToFull", Value::Minutes};
  c[0x06] = {"AtRateTimeToEmpty", Value::Minutes};
  c[0x07] = {"AtRateOK", Value::Raw};
  c[0x08] = {"Temperature", Value::DeciKelvin};
  c[0x09] = {"Voltage", Value::MilliVolt};
  c[0x0a] = {"Current", Value::MilliAmp};
  c[0x0b] = {"AverageCurrent", Value::MilliAmp};
  c[0x0c] = {"MaxError", Value::Percent};
  c[0x0d] = {"RelativeStateOfCharge", Value::Percent};
  c[0x0e] = {"AbsoluteStateOfCharge", Value::Percent};
  c[0x0f] = {"RemainingCapacity", Value::Capacity};
  c[0x10] = {"FullChargeCapacity", Value::Capacity};
  c[0x11] = {"RunTimeToEmpty", Value::Minutes};
  c[0x12] = {"AverageTimeToEmpty", Value::Minutes};
  c[0x13] = {"AverageTimeToFull", Value::Minutes};
  c[0x14] = {"ChargingCurrent", Value::ChargeAmps};
  c[0x15] = {"ChargingVoltage", Value::MilliVolt};
  c[0x16] = {"BatteryStatus", Value::Status};
  c[0x17] = {"CycleCount", Value::Raw};
  c[0x18] = {"DesignCapacity", Value::Capacity};
  c[0x19] = {"DesignVoltage", Value::MilliVolt};
  c[0x1a] = {"SpecificationInfo", Value::Raw};
  c[0x1b] = {"ManufactureDate", Value::Date};
  c[0x1c] = {"SerialNumber", Value::Raw};
  c[0x20] = {"ManufacturerName", Value::Text};
  c[0x21] = {"DeviceName", Value::Text};
  c[0x22] = {"DeviceChemistry", Value::Text};
  c[0x23] = {"ManufacturerData", Value::Block};
  c[0x2f] = {"OptionalMfgFunction5", Value::Block};
  c[0x3c] = {"OptionalMfgFunction4", Value::Raw};
  c[0x3d] = {"OptionalMfgFunction3", Value::Raw};
  c[0x3e] = {"OptionalMfgFunction2", Value::Raw};
  c[0x3f] = {"OptionalMfgFunction1", Value::Raw};
  return c;
}();

// Indexed by bit number, bit 0 first; an empty entry keeps its place so that the later names stay
// aligned, and nameBits skips it.
constexpr std::array<std::string_view, 16> ModeBits = {
    "INTERNAL_CHARGE_CONTROLLER",
    "PRIMARY_BATTERY_SUPPORT",
    "",
    "",
    "",
    "",
    "",
    "CONDITION_FLAG",
    "CHARGE_CONTROLLER_ENABLED",
    "PRIMARY_BATTERY",
    "",
    "",
    "",
    "ALARM_MODE",
    "CHARGER_MODE",
    "CAPACITY_MODE"};
constexpr std::array<std::string_view, 16> StatusBits = {
    "",
    "",
    "",
    "",
    "FULLY_DISCHARGED",
    "FULLY_CHARGED",
    "DISCHARGING",
    "INITIALIZED",
    "REMAINING_TIME_ALARM",
    "REMAINING_CAPACITY_ALARM",
    "",
    "TERMINATE_DISCHARGE_ALARM",
    "OVER_TEMP_ALARM",
    "",
    "TERMINATE_CHARGE_ALARM",
    "OVER_CHARGED_ALARM"};
// Indexed by the low three bits of BatteryStatus, so it needs all eight entries.
constexpr std::array<std::string_view, 8> ErrorCodes = {"OK",
                                                        "Busy",
                                                        "ReservedCommand",
                                                        "UnsupportedCommand",
                                                        "AccessDenied",
                                                        "Overflow/Underflow",
                                                        "BadSize",
                                                        "UnknownError"};

bool isBlock(Value value) {
  return value == Value::Text || value == Value::Block;
}

void bitsOf(std::uint16_t word, const std::array<std::string_view, 16>& names,
            Reading& reading) {
  nameBits(
      word, [&](int b) { return names[static_cast<std::size_t>(b)]; }, reading);
}

}  // namespace

ProtocolSet Sbs::protocols(std::uint8_t command) {
  // The size test must come first, as a command byte can be up to 0xFF and the table ends at 0x3F.
  if (command >= Commands.size() || Commands[command].name.empty()) return 0;
  if (isBlock(Commands[command].value))
    return bit(Protocol::BlockRead) | bit(Protocol::BlockWrite);
  return bit(Protocol::ReadWord) | bit(Protocol::WriteWord);
}

void Sbs::read(const Named& named, Reading& reading) {
  // Without a command in the table there is no name to give, and the payload is read as plain
  // SMBus.
  if (!named.command || *named.command >= Commands.size()) {
    plainReading(named, reading);
    return;
  }
  const SbsCommand& c = Commands[*named.command];
  reading.name = c.name;
  const auto& data = named.data;
  // A Block value gets its name alone, as does a Text one that came with another protocol.
  if (isBlock(c.value)) {
    if (c.value == Value::Text && (named.protocol == Protocol::BlockRead ||
                                   named.protocol == Protocol::BlockWrite))
      reading.setText(data);
    return;
  }
  // Guards data[0] and data[1] below. A known command of another shape keeps its name and gets the
  // plain number.
  if (data.size() != 2 || (named.protocol != Protocol::ReadWord &&
                           named.protocol != Protocol::WriteWord)) {
    plainReading(named, reading);
    return;
  }
  const auto word = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  const auto signedWord = static_cast<std::int16_t>(word);
  // A reference, so that the Mode case can change what later transactions of this address see. The
  // address must be a 7-bit one to stay inside the array.
  bool& inPower = inPower_[static_cast<std::size_t>(named.address)];
  switch (c.value) {
    case Value::Raw:
    case Value::Minutes:
      reading.setInteger(word);
      return;
    case Value::DeciKelvin:
      // 2982 reads as 298.2 K.
      reading.setReal(word / 10.0, "K");
      return;
    case Value::MilliVolt:
      reading.setReal(word / 1000.0, "V");
      return;
    case Value::MilliAmp:
      // Two's complement: 0xFF38 is -200, so -0.2 A, where the unsigned word would give 65.336 A.
      reading.setReal(signedWord / 1000.0, "A");
      return;
    case Value::ChargeAmps:
      reading.setReal(word / 1000.0, "A");
      return;
    case Value::Percent:
      reading.setReal(word, "%");
      return;
    case Value::Capacity:
      // The same word, 5000, is 50 Wh in power mode (steps of 10 mWh) and 5 Ah otherwise (steps of
      // 1 mAh).
      if (inPower)
        reading.setReal(word / 100.0, "Wh");
      else
        reading.setReal(word / 1000.0, "Ah");
      return;
    case Value::Rate:
      if (inPower)
        reading.setReal(signedWord / 100.0, "W");
      else
        reading.setReal(signedWord / 1000.0, "A");
      return;
    case Value::Mode:
      reading.setInteger(word);
      reading.hex = true;
      bitsOf(word, ModeBits, reading);
      // Reads and writes both set the mode. One with a wrong PEC or a missing acknowledge is still
      // shown but leaves the mode alone, since its word may be damaged or not taken, and it would
      // rescale every later capacity of the device.
      if ((named.checks & (PecWrong | DataNack | AddressNack)) == 0)
        inPower = (word & 0x8000) != 0;
      return;
    case Value::Status:
      reading.setInteger(word);
      reading.hex = true;
      bitsOf(word, StatusBits, reading);
      // The mask keeps the index in 0-7. These bits have no names in StatusBits, so they show in
      // the note instead.
      reading.note = ErrorCodes[word & 7];
      return;
    case Value::Date: {
      char date[16];
      // Seven bits of years since 1980, four of month, five of day: 0x5A8F is 45, 4 and 15, so
      // 2025-04-15. The fields aren't checked, so a zero word gives 1980-00-00. The year ends at
      // 2107, so the text fits the buffer.
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", 1980 + (word >> 9),
                    word >> 5 & 0xf, word & 0x1f);
      reading.kind = Reading::Kind::Text;
      reading.text = date;
      return;
    }
    // Block values returned above; the labels keep the switch complete.
    case Value::Text:
    case Value::Block:
      return;
  }
}

}  // namespace i2cdec::smbus
