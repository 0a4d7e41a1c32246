/*
 * Holds what is known of each PMBus command code and of the bits in the status registers. At
 * program start the listed entries and two numbered ranges are spread over an array of 256 slots,
 * so a lookup is a plain index by code. An entry's protocol set serves twice: the classifier uses
 * it to choose between shapes, and the reader applies the entry's format, unit and scale only to a
 * shape in the set. Status entries also carry a table, from which statusBit() takes a bit's name.
 * The numbered names must exist before the array, whose entries hold views into them.
 */
#include "smbus/pmbus_commands.h"

#include <array>
#include <cstdio>
#include <string>

namespace i2cdec::smbus {

// The views are of string literals, so callers may keep them for as long as they like.
std::string_view unitName(Unit unit) {
  switch (unit) {
    case Unit::None:
      return "";
    case Unit::Volt:
      return "V";
    case Unit::Amp:
      return "A";
    case Unit::Watt:
      return "W";
    case Unit::Celsius:
      // The degree sign in UTF-8. The literal is split because a hex escape takes every hex digit
      // after it: "\xB0C" would read C as a third digit.
      return "\xC2\xB0"
             "C";
    case Unit::Hz:
      return "Hz";
    case Unit::Percent:
      return "%";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new unit is left out.
  return "";
}

namespace {

// Building blocks for the table's sets. Direction matters: a command listed with a read set only
// is not decoded by its format when it is seen as a write, and the other way round.
constexpr ProtocolSet Send = bit(Protocol::SendByte);
constexpr ProtocolSet RByte = bit(Protocol::ReadByte);
constexpr ProtocolSet WByte = bit(Protocol::WriteByte);
constexpr ProtocolSet RwByte = RByte | WByte;
constexpr ProtocolSet RWord = bit(Protocol::ReadWord);
constexpr ProtocolSet RwWord = RWord | bit(Protocol::WriteWord);
constexpr ProtocolSet RBlock = bit(Protocol::BlockRead);
constexpr ProtocolSet RwBlock = RBlock | bit(Protocol::BlockWrite);
// For commands that send parameters and get their answer in the same transaction, such as
// COEFFICIENTS. The payload then holds the written bytes followed by the read ones.
constexpr ProtocolSet Call = bit(Protocol::BlockProcessCall);
// A prefix: its second byte is the command, read and written as a byte or
// word.
constexpr ProtocolSet Extended = ExtendedCommand | RwByte | RwWord;

// The code travels with the command, so the list may have gaps and its order has no effect on the
// lookup.
struct Entry {
  std::uint8_t code;
  PmbusCommand command;
};

// `scale` multiplies the decoded value, LINEAR11 or DIRECT, to bring it to `unit`: the frequency
// commands pass 1000, so a decoded 500 is shown as 500000 Hz.
constexpr PmbusCommand linear(std::string_view name, ProtocolSet protocols,
                              Unit unit, double scale = 1) {
  return {name, protocols, Format::Linear11, unit, StatusTable::None, scale};
}
// No scale to give: the exponent or coefficients come from the device's VOUT_MODE and COEFFICIENTS
// when the word is read.
constexpr PmbusCommand vout(std::string_view name, ProtocolSet protocols) {
  return {name, protocols, Format::Vout, Unit::Volt};
}
// For bit fields and codes that are shown as the number they are, with no unit.
constexpr PmbusCommand raw(std::string_view name, ProtocolSet protocols) {
  return {name, protocols, Format::Raw};
}
// The reader shows the value in hex and names its bits from `table`.
constexpr PmbusCommand status(std::string_view name, ProtocolSet protocols,
                              StatusTable table) {
  return {name, protocols, Format::Status, Unit::None, table};
}
constexpr PmbusCommand text(std::string_view name, ProtocolSet protocols) {
  return {name, protocols, Format::Text};
}
// The payload is not decoded by this format, except for Read 32 and the PAGE_PLUS commands, which
// the reader handles on their own.
constexpr PmbusCommand block(std::string_view name, ProtocolSet protocols) {
  return {name, protocols, Format::Block};
}
// Send Byte carries nothing after the command, so the reading ends with the name.
constexpr PmbusCommand send(std::string_view name) {
  return {name, Send, Format::None};
}

// N is for values shown as a bare number, such as TON_DELAY or the fan speeds.
constexpr Unit V = Unit::Volt, A = Unit::Amp, W = Unit::Watt, C = Unit::Celsius,
               N = Unit::None, P = Unit::Percent;

// Each code may stand here once, as a later entry would replace an earlier one. Codes 0xB0 to 0xBF
// and 0xD0 to 0xFD don't belong here: the numbered names are written over them afterwards. The
// helper follows the data's format and not the command's name: IOUT_OC_LV_FAULT_LIMIT is a voltage
// and goes through vout(), while VOUT_DROOP and VOUT_SCALE_LOOP are LINEAR11 whatever VOUT_MODE
// says. A set may mix shapes, as SMBALERT_MASK does with Read Word, Write Word and Process Call.
constexpr Entry Entries[] = {
    {0x00, {"PAGE", RwByte, Format::Page}},
    {0x01, raw("OPERATION", RwByte)},
    {0x02, raw("ON_OFF_CONFIG", RwByte)},
    {0x03, send("CLEAR_FAULTS")},
    {0x04, {"PHASE", RwByte, Format::Phase}},
    {0x05, block("PAGE_PLUS_WRITE", bit(Protocol::BlockWrite))},
    {0x06, block("PAGE_PLUS_READ", Call)},
    {0x07, raw("ZONE_CONFIG", RwWord)},
    {0x08, raw("ZONE_ACTIVE", RwWord)},
    {0x10, raw("WRITE_PROTECT", RwByte)},
    {0x11, send("STORE_DEFAULT_ALL")},
    {0x12, send("RESTORE_DEFAULT_ALL")},
    {0x13, raw("STORE_DEFAULT_CODE", WByte)},
    {0x14, raw("RESTORE_DEFAULT_CODE", WByte)},
    {0x15, send("STORE_USER_ALL")},
    {0x16, send("RESTORE_USER_ALL")},
    {0x17, raw("STORE_USER_CODE", WByte)},
    {0x18, raw("RESTORE_USER_CODE", WByte)},
    {0x19, raw("CAPABILITY", RByte)},
    {0x1A, block("QUERY", Call)},
    {0x1B, raw("SMBALERT_MASK", RwWord | bit(Protocol::ProcessCall))},
    {0x20, {"VOUT_MODE", RwByte, Format::VoutMode}},
    {0x21, vout("VOUT_COMMAND", RwWord)},
    {0x22, vout("VOUT_TRIM", RwWord)},
    {0x23, vout("VOUT_CAL_OFFSET", RwWord)},
    {0x24, vout("VOUT_MAX", RwWord)},
    {0x25, vout("VOUT_MARGIN_HIGH", RwWord)},
    {0x26, vout("VOUT_MARGIN_LOW", RwWord)},
    {0x27, linear("VOUT_TRANSITION_RATE", RwWord, N)},
    {0x28, linear("VOUT_DROOP", RwWord, N)},
    {0x29, linear("VOUT_SCALE_LOOP", RwWord, N)},
    {0x2A, linear("VOUT_SCALE_MONITOR", RwWord, N)},
    {0x2B, vout("VOUT_MIN", RwWord)},
    {0x30, {"COEFFICIENTS", Call, Format::Coefficients}},
    {0x31, linear("POUT_MAX", RwWord, W)},
    {0x32, linear("MAX_DUTY", RwWord, P)},
    {0x33, linear("FREQUENCY_SWITCH", RwWord, Unit::Hz, 1000)},
    {0x34, raw("POWER_MODE", RwByte)},
    {0x35, linear("VIN_ON", RwWord, V)},
    {0x36, linear("VIN_OFF", RwWord, V)},
    {0x37, raw("INTERLEAVE", RwWord)},
    {0x38, linear("IOUT_CAL_GAIN", RwWord, N)},
    {0x39, linear("IOUT_CAL_OFFSET", RwWord, A)},
    {0x3A, raw("FAN_CONFIG_1_2", RwByte)},
    {0x3B, linear("FAN_COMMAND_1", RwWord, N)},
    {0x3C, linear("FAN_COMMAND_2", RwWord, N)},
    {0x3D, raw("FAN_CONFIG_3_4", RwByte)},
    {0x3E, linear("FAN_COMMAND_3", RwWord, N)},
    {0x3F, linear("FAN_COMMAND_4", RwWord, N)},
    {0x40, vout("VOUT_OV_FAULT_LIMIT", RwWord)},
    {0x41, raw("VOUT_OV_FAULT_RESPONSE", RwByte)},
    {0x42, vout("VOUT_OV_WARN_LIMIT", RwWord)},
    {0x43, vout("VOUT_UV_WARN_LIMIT", RwWord)},
    {0x44, vout("VOUT_UV_FAULT_LIMIT", RwWord)},
    {0x45, raw("VOUT_UV_FAULT_RESPONSE", RwByte)},
    {0x46, linear("IOUT_OC_FAULT_LIMIT", RwWord, A)},
    {0x47, raw("IOUT_OC_FAULT_RESPONSE", RwByte)},
    {0x48, vout("IOUT_OC_LV_FAULT_LIMIT", RwWord)},
    {0x49, raw("IOUT_OC_LV_FAULT_RESPONSE", RwByte)},
    {0x4A, linear("IOUT_OC_WARN_LIMIT", RwWord, A)},
    {0x4B, linear("IOUT_UC_FAULT_LIMIT", RwWord, A)},
    {0x4C, raw("IOUT_UC_FAULT_RESPONSE", RwByte)},
    {0x4F, linear("OT_FAULT_LIMIT", RwWord, C)},
    {0x50, raw("OT_FAULT_RESPONSE", RwByte)},
    {0x51, linear("OT_WARN_LIMIT", RwWord, C)},
    {0x52, linear("UT_WARN_LIMIT", RwWord, C)},
    {0x53, linear("UT_FAULT_LIMIT", RwWord, C)},
    {0x54, raw("UT_FAULT_RESPONSE", RwByte)},
    {0x55, linear("VIN_OV_FAULT_LIMIT", RwWord, V)},
    {0x56, raw("VIN_OV_FAULT_RESPONSE", RwByte)},
    {0x57, linear("VIN_OV_WARN_LIMIT", RwWord, V)},
    {0x58, linear("VIN_UV_WARN_LIMIT", RwWord, V)},
    {0x59, linear("VIN_UV_FAULT_LIMIT", RwWord, V)},
    {0x5A, raw("VIN_UV_FAULT_RESPONSE", RwByte)},
    {0x5B, linear("IIN_OC_FAULT_LIMIT", RwWord, A)},
    {0x5C, raw("IIN_OC_FAULT_RESPONSE", RwByte)},
    {0x5D, linear("IIN_OC_WARN_LIMIT", RwWord, A)},
    {0x5E, vout("POWER_GOOD_ON", RwWord)},
    {0x5F, vout("POWER_GOOD_OFF", RwWord)},
    {0x60, linear("TON_DELAY", RwWord, N)},
    {0x61, linear("TON_RISE", RwWord, N)},
    {0x62, linear("TON_MAX_FAULT_LIMIT", RwWord, N)},
    {0x63, raw("TON_MAX_FAULT_RESPONSE", RwByte)},
    {0x64, linear("TOFF_DELAY", RwWord, N)},
    {0x65, linear("TOFF_FALL", RwWord, N)},
    {0x66, linear("TOFF_MAX_WARN_LIMIT", RwWord, N)},
    {0x68, linear("POUT_OP_FAULT_LIMIT", RwWord, W)},
    {0x69, raw("POUT_OP_FAULT_RESPONSE", RwByte)},
    {0x6A, linear("POUT_OP_WARN_LIMIT", RwWord, W)},
    {0x6B, linear("PIN_OP_WARN_LIMIT", RwWord, W)},
    {0x78, status("STATUS_BYTE", RwByte, StatusTable::Byte)},
    {0x79, status("STATUS_WORD", RwWord, StatusTable::Word)},
    {0x7A, status("STATUS_VOUT", RwByte, StatusTable::Vout)},
    {0x7B, status("STATUS_IOUT", RwByte, StatusTable::Iout)},
    {0x7C, status("STATUS_INPUT", RwByte, StatusTable::Input)},
    {0x7D, status("STATUS_TEMPERATURE", RwByte, StatusTable::Temperature)},
    {0x7E, status("STATUS_CML", RwByte, StatusTable::Cml)},
    {0x7F, status("STATUS_OTHER", RwByte, StatusTable::Other)},
    {0x80, raw("STATUS_MFR_SPECIFIC", RwByte)},
    {0x81, status("STATUS_FANS_1_2", RwByte, StatusTable::Fans12)},
    {0x82, status("STATUS_FANS_3_4", RwByte, StatusTable::Fans34)},
    {0x83, block("READ_KWH_IN", bit(Protocol::Read32))},
    {0x84, block("READ_KWH_OUT", bit(Protocol::Read32))},
    {0x85, raw("READ_KWH_CONFIG", RwWord)},
    {0x86, block("READ_EIN", RBlock)},
    {0x87, block("READ_EOUT", RBlock)},
    {0x88, linear("READ_VIN", RWord, V)},
    {0x89, linear("READ_IIN", RWord, A)},
    {0x8A, linear("READ_VCAP", RWord, V)},
    {0x8B, vout("READ_VOUT", RWord)},
    {0x8C, linear("READ_IOUT", RWord, A)},
    {0x8D, linear("READ_TEMPERATURE_1", RWord, C)},
    {0x8E, linear("READ_TEMPERATURE_2", RWord, C)},
    {0x8F, linear("READ_TEMPERATURE_3", RWord, C)},
    {0x90, linear("READ_FAN_SPEED_1", RWord, N)},
    {0x91, linear("READ_FAN_SPEED_2", RWord, N)},
    {0x92, linear("READ_FAN_SPEED_3", RWord, N)},
    {0x93, linear("READ_FAN_SPEED_4", RWord, N)},
    {0x94, linear("READ_DUTY_CYCLE", RWord, P)},
    {0x95, linear("READ_FREQUENCY", RWord, Unit::Hz, 1000)},
    {0x96, linear("READ_POUT", RWord, W)},
    {0x97, linear("READ_PIN", RWord, W)},
    {0x98, raw("PMBUS_REVISION", RByte)},
    {0x99, text("MFR_ID", RwBlock)},
    {0x9A, text("MFR_MODEL", RwBlock)},
    {0x9B, text("MFR_REVISION", RwBlock)},
    {0x9C, text("MFR_LOCATION", RwBlock)},
    {0x9D, text("MFR_DATE", RwBlock)},
    {0x9E, text("MFR_SERIAL", RwBlock)},
    {0x9F, block("APP_PROFILE_SUPPORT", RBlock)},
    {0xA0, linear("MFR_VIN_MIN", RWord, V)},
    {0xA1, linear("MFR_VIN_MAX", RWord, V)},
    {0xA2, linear("MFR_IIN_MAX", RWord, A)},
    {0xA3, linear("MFR_PIN_MAX", RWord, W)},
    {0xA4, vout("MFR_VOUT_MIN", RWord)},
    {0xA5, vout("MFR_VOUT_MAX", RWord)},
    {0xA6, linear("MFR_IOUT_MAX", RWord, A)},
    {0xA7, linear("MFR_POUT_MAX", RWord, W)},
    {0xA8, linear("MFR_TAMBIENT_MAX", RWord, C)},
    {0xA9, linear("MFR_TAMBIENT_MIN", RWord, C)},
    {0xAA, block("MFR_EFFICIENCY_LL", RBlock)},
    {0xAB, block("MFR_EFFICIENCY_HL", RBlock)},
    {0xAC, raw("MFR_PIN_ACCURACY", RByte)},
    {0xAD, block("IC_DEVICE_ID", RBlock)},
    {0xAE, block("IC_DEVICE_REV", RBlock)},
    {0xC0, linear("MFR_MAX_TEMP_1", RwWord, C)},
    {0xC1, linear("MFR_MAX_TEMP_2", RwWord, C)},
    {0xC2, linear("MFR_MAX_TEMP_3", RwWord, C)},
    {0xFE, raw("MFR_SPECIFIC_COMMAND_EXT", Extended)},
    {0xFF, raw("PMBUS_COMMAND_EXT", Extended)},
};

// The user data blocks and the maker's codes, named by number.
std::array<std::string, 16 + 0x2E> numberedNames = [] {
  // Slots 0 to 15 are the user data names, 16 to 61 the maker's. The strings must not change once
  // Commands is built, since it keeps views of their characters.
  std::array<std::string, 16 + 0x2E> names;
  char name[24];
  // Numbered in decimal: USER_DATA_15 belongs to code 0xBF.
  for (int i = 0; i < 16; ++i) {
    std::snprintf(name, sizeof name, "USER_DATA_%02d", i);
    names[static_cast<std::size_t>(i)] = name;
  }
  // Numbered in hex from the start of the range: code 0xD0 is MFR_SPECIFIC_00 and 0xFD is
  // MFR_SPECIFIC_2D.
  for (int i = 0; i < 0x2E; ++i) {
    std::snprintf(name, sizeof name, "MFR_SPECIFIC_%02X", i);
    names[static_cast<std::size_t>(16 + i)] = name;
  }
  return names;
}();

// Must stay below numberedNames: objects in one source file are initialised in the order they are
// defined, and the views are taken from that finished array. For the same reason pmbusCommand() is
// not for the static initialisers of other source files, which may run before this one.
const std::array<PmbusCommand, 256> Commands = [] {
  // The braces give each slot its default values, which is what a code without an entry keeps.
  std::array<PmbusCommand, 256> commands{};
  for (const Entry& e : Entries) commands[e.code] = e.command;
  // Codes 0xB0 to 0xBF, read as text in either direction.
  for (std::size_t i = 0; i < 16; ++i)
    commands[0xB0 + i] = text(numberedNames[i], RwBlock);
  // An empty protocol set means that nothing is known of the command: the classifier goes by the
  // bytes alone and the reader falls back to plainReading(). The loop ends at 0xFD, so the two
  // extended commands at 0xFE and 0xFF keep their entries.
  for (std::size_t i = 0; i < 0x2E; ++i)
    commands[0xD0 + i] = raw(numberedNames[16 + i], 0);
  return commands;
}();

using Names = std::array<std::string_view, 16>;
// The position is the bit number, lowest first: 0x44 has bits 2 and 6 set, so TEMPERATURE and OFF.
// Positions 8 to 15 are left as empty names.
constexpr Names ByteBits = {
    "NONE_OF_THE_ABOVE", "CML",           "TEMPERATURE", "VIN_UV_FAULT",
    "IOUT_OC_FAULT",     "VOUT_OV_FAULT", "OFF",         "BUSY"};
// The low eight repeat STATUS_BYTE, since the low byte of STATUS_WORD has the same bits. The #
// marks a negated flag: 0x0800 sets bit 11, which means that power is not good.
constexpr Names WordBits = {
    "NONE_OF_THE_ABOVE", "CML",           "TEMPERATURE", "VIN_UV_FAULT",
    "IOUT_OC_FAULT",     "VOUT_OV_FAULT", "OFF",         "BUSY",
    "UNKNOWN",           "OTHER",         "FANS",        "POWER_GOOD#",
    "MFR_SPECIFIC",      "INPUT",         "IOUT/POUT",   "VOUT"};
// Faults and warnings are separate bits: 0x10 is VOUT_UV_FAULT, while 0x20 is only its warning.
constexpr Names VoutBits = {"VOUT_TRACKING_ERROR", "TOFF_MAX_WARNING",
                            "TON_MAX_FAULT",       "VOUT_MAX_MIN_WARNING",
                            "VOUT_UV_FAULT",       "VOUT_UV_WARNING",
                            "VOUT_OV_WARNING",     "VOUT_OV_FAULT"};
// Several bits may be set together: 0xA0 is bits 5 and 7, the overcurrent warning and the fault.
constexpr Names IoutBits = {"POUT_OP_WARNING",        "POUT_OP_FAULT",
                            "IN_POWER_LIMITING_MODE", "CURRENT_SHARE_FAULT",
                            "IOUT_UC_FAULT",          "IOUT_OC_WARNING",
                            "IOUT_OC_LV_FAULT",       "IOUT_OC_FAULT"};
// 0x18 gives two names, UNIT_OFF_FOR_INSUFFICIENT_INPUT from bit 3 and VIN_UV_FAULT from bit 4.
constexpr Names InputBits = {
    "PIN_OP_WARNING", "IIN_OC_WARNING",
    "IIN_OC_FAULT",   "UNIT_OFF_FOR_INSUFFICIENT_INPUT",
    "VIN_UV_FAULT",   "VIN_UV_WARNING",
    "VIN_OV_WARNING", "VIN_OV_FAULT"};
// The four empty names hold the places of bits 0 to 3. Without them UT_FAULT would move from bit 4
// to bit 0 and each name after it would be wrong too.
constexpr Names TemperatureBits = {
    "", "", "", "", "UT_FAULT", "UT_WARNING", "OT_WARNING", "OT_FAULT"};
// Bit 2 has no name, and its empty string keeps the later ones in place: 0x22 is
// OTHER_COMMUNICATION_FAULT and PEC_FAILED, bits 1 and 5.
constexpr Names CmlBits = {"OTHER_MEMORY_OR_LOGIC_FAULT",
                           "OTHER_COMMUNICATION_FAULT",
                           "",
                           "PROCESSOR_FAULT",
                           "MEMORY_FAULT",
                           "PEC_FAILED",
                           "INVALID_DATA",
                           "INVALID_COMMAND"};
// Six names for bits 0 to 5; the positions after them are empty without being written out.
constexpr Names OtherBits = {"FIRST_TO_ASSERT_SMBALERT", "OUTPUT_OR_ING_FAULT",
                             "INPUT_B_OR_ING_FAULT",     "INPUT_A_OR_ING_FAULT",
                             "INPUT_B_FUSE_FAULT",       "INPUT_A_FUSE_FAULT"};
// In each pair the higher bit is fan 1: 0x80 is FAN_1_FAULT and 0x40 is FAN_2_FAULT.
constexpr Names Fans12Bits = {"AIRFLOW_WARNING",      "AIRFLOW_FAULT",
                              "FAN_2_SPEED_OVERRIDE", "FAN_1_SPEED_OVERRIDE",
                              "FAN_2_WARNING",        "FAN_1_WARNING",
                              "FAN_2_FAULT",          "FAN_1_FAULT"};
// The same layout for fans 3 and 4. The two airflow flags are named only in the table for fans 1
// and 2, so bits 0 and 1 stay empty here.
constexpr Names Fans34Bits = {"",
                              "",
                              "FAN_4_SPEED_OVERRIDE",
                              "FAN_3_SPEED_OVERRIDE",
                              "FAN_4_WARNING",
                              "FAN_3_WARNING",
                              "FAN_4_FAULT",
                              "FAN_3_FAULT"};

}  // namespace

// An 8-bit code can't run past the 256 slots, so there is no failure to handle: an unlisted code
// gets the default entry. The reference stays good until the program ends.
const PmbusCommand& pmbusCommand(std::uint8_t code) { return Commands[code]; }

// `bit` must be 0 to 15, as the arrays are indexed without a check; the reader keeps to this by
// passing the status as a 16-bit value. An empty result means that the bit has no name in that
// table.
std::string_view statusBit(StatusTable table, int bit) {
  const auto at = static_cast<std::size_t>(bit);
  switch (table) {
    case StatusTable::None:
      return "";
    case StatusTable::Byte:
      return ByteBits[at];
    case StatusTable::Word:
      return WordBits[at];
    case StatusTable::Vout:
      return VoutBits[at];
    case StatusTable::Iout:
      return IoutBits[at];
    case StatusTable::Input:
      return InputBits[at];
    case StatusTable::Temperature:
      return TemperatureBits[at];
    case StatusTable::Cml:
      return CmlBits[at];
    case StatusTable::Other:
      return OtherBits[at];
    case StatusTable::Fans12:
      return Fans12Bits[at];
    case StatusTable::Fans34:
      return Fans34Bits[at];
  }
  return "";
}

}  // namespace i2cdec::smbus
