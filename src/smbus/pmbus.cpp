/*
 * Turns a named PMBus transaction into a reading: the command's table entry picks a format, and
 * the format decides how the bytes become a number, text or flags. read() is the way in and
 * creates the device's state on first use; the helpers dereference that state unchecked, so it has
 * to run first. Pages, VOUT_MODE and COEFFICIENTS seen on the bus are kept and decide how later
 * words are scaled, so transactions must come in bus order. A PAGE_PLUS command is unwrapped and
 * sent through read() once more, with the device's page swapped meanwhile.
 */
#include "smbus/pmbus.h"

#include <cstdio>
#include <string>

#include "smbus/pmbus_commands.h"

namespace i2cdec::smbus {

namespace {

constexpr std::uint8_t PagePlusWrite = 0x05, PagePlusRead = 0x06;
constexpr int AllPages = 0xff;

// The top three bits choose the mode and the low five are its parameter: 0x17 is mode 0 with 23,
// which sign-extends to "linear, exponent -9".
std::string voutModeNote(std::uint8_t mode) {
  char note[48];
  switch (mode >> 5) {
    case 0:
      std::snprintf(note, sizeof note, "linear, exponent %d",
                    signExtend(mode & 0x1fu, 5));
      break;
    case 1:
      std::snprintf(note, sizeof note, "VID, code 0x%02X", mode & 0x1fu);
      break;
    case 2:
      return "direct";
    case 3:
      return "IEEE half";
    default:
      return "mode reserved";
  }
  return note;
}

// Low byte first: 0x34, 0x12 gives 0x1234. The caller must have checked that there are two bytes.
std::uint16_t wordOf(const std::vector<std::uint8_t>& data) {
  return static_cast<std::uint16_t>(data[0] | data[1] << 8);
}

}  // namespace

ProtocolSet Pmbus::protocols(std::uint8_t command) {
  return pmbusCommand(command).protocols;
}

// Falls back in steps: the mode of the current page, the one seen while no page was known, then
// the one given at construction.
std::optional<std::uint8_t> Pmbus::voutModeOf(int address) {
  const Device& d = *devices_[static_cast<std::size_t>(address)];
  for (const int page : {d.page.value_or(NoPage), NoPage}) {
    const std::int16_t mode = d.voutMode[static_cast<std::size_t>(page)];
    // -1 marks an empty slot, so a mode of 0x00 counts as known.
    if (mode >= 0) return static_cast<std::uint8_t>(mode);
  }
  return givenVoutMode_;
}

// DIRECT if the device's coefficients for this command were seen, otherwise LINEAR11: 0xF819 is
// exponent -1 over mantissa 25, so 12.5.
void Pmbus::linearValue(int address, std::uint8_t command, std::uint16_t word,
                        Reading& reading) {
  const PmbusCommand& c = pmbusCommand(command);
  const auto known = coefficients_.find(address << 8 | command);
  if (known != coefficients_.end()) {
    // With m = 0 direct() gives nothing, and the word falls through to LINEAR11.
    if (const auto x = direct(static_cast<std::int16_t>(word), known->second)) {
      reading.setReal(*x * c.scale, unitName(c.unit));
      return;
    }
  }
  reading.setReal(linear11(word) * c.scale, unitName(c.unit));
}

// The word doesn't tell its own format, VOUT_MODE does: under 0x17 the word 0x0600 is 1536 * 2^-9
// = 3 V.
void Pmbus::voutValue(int address, std::uint8_t command, std::uint16_t word,
                      Reading& reading) {
  const auto mode = voutModeOf(address);
  if (!mode) {
    reading.setInteger(word);
    reading.note = "VOUT_MODE unknown";
    return;
  }
  switch (*mode >> 5) {
    case 0:
      reading.setReal(linear16(word, *mode), "V");
      return;
    // No falling back to LINEAR11 here: without coefficients the bare number is shown and the note
    // says why.
    case 2: {
      const auto known = coefficients_.find(address << 8 | command);
      const auto x =
          known == coefficients_.end()
              ? std::nullopt
              : direct(static_cast<std::int16_t>(word), known->second);
      if (x) {
        reading.setReal(*x, "V");
      } else {
        reading.setInteger(word);
        reading.note = "DIRECT, COEFFICIENTS unknown";
      }
      return;
    }
    case 3:
      reading.setReal(half(word), "V");
      return;
    // VID codes and reserved modes have no conversion to volts here, so the number stays as sent.
    default:
      reading.setInteger(word);
      reading.note = voutModeNote(*mode);
      return;
  }
}

void Pmbus::pageOrPhase(const Named& named, Reading& reading) {
  if (named.data.size() != 1) return;
  Device& d = *devices_[static_cast<std::size_t>(named.address)];
  const int value = named.data[0];
  // A PAGE read back, or a PAGE the device refused, says no more than a
  // write would; a NACKed write is not taken.
  if ((named.checks & (AddressNack | CommandNack | DataNack | PecWrong)) == 0)
    (*named.command == 0 ? d.page : d.phase) = value;
  reading.setInteger(static_cast<std::uint64_t>(value));
  // Taken after the update, so an accepted PAGE shows the new page and a refused one the page
  // still in force.
  reading.page = d.page;
  reading.phase = d.phase;
  if (*named.command == 0 && value == AllPages) reading.note = "all pages";
}

// data is the page, the inner command, then that command's payload; read() ensures the first two
// bytes are there.
void Pmbus::pagePlus(const Named& named, Reading& reading) {
  const auto& data = named.data;
  const std::uint8_t command = data[1];
  reading.page = data[0];
  reading.note = pmbusCommand(command).name;
  // These are only named. Unwrapping a nested PAGE_PLUS would bring read() back here.
  if (command == 0x00 || command == PagePlusWrite || command == PagePlusRead)
    return;
  // The command's own transaction, as if it went on that page alone; a
  // prefix's second byte comes before the data.
  Named inner = named;
  // The copy keeps the outer checks, so a wrong PEC also stops the inner command from changing
  // stored state.
  inner.command = command;
  const bool extended =
      (pmbusCommand(command).protocols & ExtendedCommand) != 0 &&
      data.size() >= 3;
  if (extended) {
    inner.commandExt = data[2];
    char second[8];
    std::snprintf(second, sizeof second, " 0x%02X", data[2]);
    reading.note += second;
  }
  inner.data.assign(data.begin() + (extended ? 3 : 2), data.end());
  inner.readFrom = 0;
  const bool write = *named.command == PagePlusWrite;
  // The length stands in for the protocol, which read() tests against the inner command's set: two
  // bytes read for READ_VOUT become a Read Word and pass.
  switch (inner.data.size()) {
    case 1:
      inner.protocol = write ? Protocol::WriteByte : Protocol::ReadByte;
      break;
    case 2:
      inner.protocol = write ? Protocol::WriteWord : Protocol::ReadWord;
      break;
    default:
      inner.protocol = write ? Protocol::BlockWrite : Protocol::BlockRead;
      break;
  }
  Device& d = *devices_[static_cast<std::size_t>(named.address)];
  // The named page holds only for the inner command; the device's own page is put back afterwards.
  const std::optional<int> page = d.page;
  d.page = data[0];
  Reading value;
  read(inner, value);
  d.page = page;
  // Only the value is taken over; name, page and phase remain those of the outer command.
  reading.kind = value.kind;
  reading.integer = value.integer;
  reading.real = value.real;
  reading.text = std::move(value.text);
  reading.unit = value.unit;
  reading.hex = value.hex;
  reading.bits = std::move(value.bits);
  if (!value.note.empty()) reading.note += ", " + value.note;
}

void Pmbus::read(const Named& named, Reading& reading) {
  auto& slot = devices_[static_cast<std::size_t>(named.address)];
  if (!slot) slot.emplace();
  Device& d = *slot;
  reading.page = d.page;
  reading.phase = d.phase;
  if (!named.command) {
    plainReading(named, reading);
    return;
  }
  const std::uint8_t code = *named.command;
  const PmbusCommand& c = pmbusCommand(code);
  reading.name = c.name;
  // An extended command's format is the maker's or a later revision's: its
  // byte or word as the number it is.
  if (named.commandExt || c.protocols == 0 ||
      (c.protocols & bit(named.protocol)) == 0) {
    // A shape outside the command's set ends here too, before it can change any state: READ_VOUT
    // allows only Read Word, so a Write Word to it isn't read as volts.
    plainReading(named, reading);
    return;
  }
  const auto& data = named.data;
  switch (c.format) {
    case Format::None:
      return;
    case Format::Raw:
      plainReading(named, reading);
      return;
    case Format::Block:
      // Only the READ_KWH entries allow Read 32; other blocks get no value here.
      if (named.protocol == Protocol::Read32) plainReading(named, reading);
      if ((code == PagePlusWrite || code == PagePlusRead) && data.size() >= 2)
        pagePlus(named, reading);
      return;
    case Format::Text:
      reading.setText(data);
      return;
    case Format::Page:
    case Format::Phase:
      pageOrPhase(named, reading);
      return;
    case Format::VoutMode:
      if (data.size() != 1) return;
      reading.setInteger(data[0]);
      reading.hex = true;
      reading.note = voutModeNote(data[0]);
      if ((named.checks & (DataNack | PecWrong | AddressNack)) == 0) {
        // With all pages selected the fill also covers the NoPage slot. With no page seen yet, the
        // mode goes to that slot alone, where voutModeOf() finds it for pages without their own.
        if (d.page == AllPages)
          d.voutMode.fill(data[0]);
        else
          d.voutMode[static_cast<std::size_t>(d.page.value_or(NoPage))] =
              data[0];
      }
      return;
    case Format::Coefficients:
      // Two bytes written and five read. 8B 01 E8 03 00 00 FF gives READ_VOUT m 1000, b 0, R -1,
      // so a later word of 330 is 330 * 10 / 1000 = 3.3 V.
      if (data.size() == 7 && (named.checks & PecWrong) == 0) {
        const Coefficients k{static_cast<std::int16_t>(data[2] | data[3] << 8),
                             static_cast<std::int16_t>(data[4] | data[5] << 8),
                             static_cast<std::int8_t>(data[6])};
        // Filed under the command asked about, data[0], which is the key that linearValue() and
        // voutValue() look up.
        coefficients_[named.address << 8 | data[0]] = k;
        char note[96];
        std::snprintf(note, sizeof note, "%s: m %d, b %d, R %d",
                      std::string(pmbusCommand(data[0]).name).c_str(), k.m, k.b,
                      k.r);
        reading.note = note;
      }
      return;
    case Format::Status:
      // Goes first because it settles the reading's kind, which decides below whether there are
      // bits to name.
      plainReading(named, reading);
      reading.hex = true;
      if (reading.kind == Reading::Kind::Integer)
        nameBits(
            static_cast<std::uint16_t>(reading.integer),
            [&](int b) { return statusBit(c.status, b); }, reading);
      return;
    case Format::Linear11:
      // wordOf() reads two bytes unchecked, so other lengths leave the reading without a value.
      if (data.size() == 2)
        linearValue(named.address, code, wordOf(data), reading);
      return;
    case Format::Vout:
      if (data.size() == 2)
        voutValue(named.address, code, wordOf(data), reading);
      return;
  }
}

}  // namespace i2cdec::smbus
