// The SMBus reading on traffic built by the tests' own generator: each
// protocol named with its PEC right, wrong and absent, the PMBus and Smart
// Battery values, the checks, and the data formats at their edges.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bus/control_file.h"
#include "output/sink.h"
#include "smbus/data_formats.h"
#include "smbus/pec.h"
#include "smbus/session.h"
#include "smbus/sources.h"
#include "smbus/traffic.h"
#include "smbus/writers.h"

namespace i2cdec::smbus {
namespace {

using testing::Traffic;
using Bytes = std::vector<std::uint8_t>;

// The transaction lines the text output gives for `traffic`, each without
// its "line N: " (the summary left out).
std::vector<std::string> linesOf(const Traffic& traffic,
                                 const Settings& settings = {}) {
  // The sink, the timeline and the writer are declared before the session that is handed the
  // writer's address, so they outlive it. The same text goes through the control-file reader, the
  // session and the text writer, so an expectation here covers that whole path.
  StringSink sink;
  const Timeline none;
  TextWriter writer(sink, none);
  Session session(settings, {&writer});
  feedControlText(traffic.controlFile(), session);
  std::vector<std::string> lines;
  std::istringstream in(sink.text);
  // The first empty line ends the loop, since the summary starts after it; the transactions stand
  // one to a line before it. The cut is made just past the first ": ", so a later colon in the
  // line stays.
  for (std::string line; std::getline(in, line) && !line.empty();)
    lines.push_back(line.substr(line.find(": ") + 2));
  return lines;
}

// The remaining settings keep their defaults, so a test that needs a device list or a VOUT_MODE
// adds it to the returned copy.
Settings with(Layer layer, PecMode pec = PecMode::Auto) {
  Settings s;
  s.layer = layer;
  s.pec = pec;
  return s;
}

TEST(Pec, PublishedCheckValueAndTheBitwiseCrc) {
  const std::string check = "123456789";
  const Bytes bytes(check.begin(), check.end());
  // 0xF4 is the well-known check value of CRC-8 with polynomial 0x07, start value 0 and no final
  // XOR. Both implementations are held to it, so the random comparison below cannot pass on a
  // mistake the two share.
  EXPECT_EQ(pecOf(bytes), 0xF4);
  EXPECT_EQ(testing::crc8(bytes), 0xF4);
  // A fixed seed gives the same 200 inputs on each run, so the n printed by a failure leads back
  // to the same bytes. Lengths run from 0 to 39, which takes in the empty message.
  std::mt19937 random(44);
  for (int n = 0; n < 200; ++n) {
    Bytes some(static_cast<std::size_t>(random() % 40));
    for (auto& b : some) b = static_cast<std::uint8_t>(random());
    ASSERT_EQ(pecOf(some), testing::crc8(some)) << n;
  }
}

TEST(DataFormats, Linear11Linear16DirectAndHalfAtTheirEdges) {
  // LINEAR11: exponent in bits 15-11, mantissa in 10-0, both signed.
  EXPECT_EQ(linear11(0x8001), 1.0 / 65536);     // 1 * 2^-16
  // 0x7BFF splits into exponent bits 01111 = 15 and mantissa 0x3FF = 1023, the largest value the
  // format holds.
  EXPECT_EQ(linear11(0x7BFF), 1023.0 * 32768);  // 1023 * 2^15
  // The mantissa's own sign bit is bit 10: 0x400 is -1024, not 1024, while the exponent bits are
  // zero.
  EXPECT_EQ(linear11(0x0400), -1024.0);         // mantissa -1024, 2^0
  EXPECT_EQ(linear11(0xFFFF), -0.5);            // -1 * 2^-1
  EXPECT_EQ(linear11(0x87FF), -1.0 / 65536);    // -1 * 2^-16
  // The top five bits of 0xD30C are 11010, which is 26 - 32 = -6, and the low eleven are 0x30C =
  // 780, so the value is 780 / 64.
  EXPECT_EQ(linear11(0xD30C), 12.1875);         // 780 * 2^-6
  // LINEAR16: an unsigned mantissa, VOUT_MODE's exponent.
  EXPECT_EQ(linear16(0xFFFF, 0x10), 65535.0 / 65536);  // 2^-16
  // The exponent is the low five bits of the mode byte in two's complement: 0x0F is 15, 0x10 is
  // -16, and 0x17 is 23 - 32 = -9.
  EXPECT_EQ(linear16(0x0001, 0x0F), 32768.0);          // 2^15
  EXPECT_EQ(linear16(0x0C9A, 0x17), 3226.0 / 512);     // 2^-9
  // DIRECT: X = (Y * 10^-R - b) / m.
  EXPECT_DOUBLE_EQ(*direct(1234, {100, 0, 0}), 12.34);
  // The coefficients stand in the order m, b, R. With R = -1 the raw value is multiplied by ten:
  // (-500 * 10 - 100) / 5 = -1020, so the sign of Y and the scaling before b is taken off both
  // count.
  EXPECT_DOUBLE_EQ(*direct(-500, {5, 100, -1}), -1020.0);
  // A slope of zero cannot be divided by, so the result is empty instead of an infinity.
  EXPECT_FALSE(direct(1, {0, 0, 0}));
  EXPECT_EQ(half(0x3C00), 1.0);
  // 0xC500 has its sign bit set, exponent bits 10001 = 17, less the bias of 15, and a fraction of
  // 256/1024: -(1.25 * 2^2) = -5.
  EXPECT_EQ(half(0xC500), -5.0);
  // The smallest subnormal: exponent bits zero, and the one set bit worth 2^-24.
  EXPECT_EQ(half(0x0001), 1.0 / (1 << 24));
}

// One row of a table: a builder that puts a single transaction on the bus, the settings to read it
// with, and the exact line the text output must give. The label becomes part of the test's name,
// so labels must differ within one table.
struct Case {
  const char* what;
  std::function<void(Traffic&)> traffic;
  Settings settings;
  const char* line;
};

// Holds no state of its own; it lets the plain SMBus table and the PMBus extended table run
// through the same test body.
class Protocols : public ::testing::TestWithParam<Case> {};

TEST_P(Protocols, AreNamedFromTheirShape) {
  Traffic traffic;
  GetParam().traffic(traffic);
  const auto lines = linesOf(traffic, GetParam().settings);
  // An ASSERT, since lines[0] below must not be touched when nothing came out. It also catches a
  // transaction that was split in two.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], GetParam().line);
}

// The protocol has to be told from direction, byte count, block count and PEC, because the bus
// carries no name for it. Most rows use automatic PEC mode; those with PecMode::On are shapes
// where a wrong PEC could pass for data.
const Case ProtocolCases[] = {
    {"quick write",
     [](Traffic& t) { t.write(0x10, {}); },
     {},
     "0x10 Quick Command, no PEC"},
    {"quick read",
     [](Traffic& t) { t.read(0x10, {}); },
     {},
     "0x10 Quick Command, no PEC"},
    {"send byte",
     [](Traffic& t) { t.write(0x10, {0x03}); },
     {},
     "0x10 Send Byte 0x03, no PEC"},
    {"send byte pec",
     [](Traffic& t) { t.write(0x10, {0x03}, true); },
     {},
     "0x10 Send Byte 0x03, PEC ok (by match)"},
    {"receive byte",
     [](Traffic& t) { t.read(0x10, {0x5A}); },
     {},
     "0x10 Receive Byte [5A] = 90, no PEC"},
    {"receive byte pec",
     [](Traffic& t) { t.read(0x10, {0x5A}, true); },
     {},
     "0x10 Receive Byte [5A] = 90, PEC ok"},
    {"write byte",
     [](Traffic& t) {
       // Two written bytes are either Write Byte or Send Byte with a PEC. The PEC of 0x20 0x01
       // would be 0xA9, so 0x80 is data; in the "send byte pec" row above the last byte does
       // match, hence its "by match".
       t.write(0x10, {0x01, 0x80});
     },
     {},
     "0x10 Write Byte 0x01 [80] = 128, no PEC"},
    {"write word",
     [](Traffic& t) {
       // Words travel low byte first: 34 12 is 0x1234 = 4660. The bracketed bytes keep their order
       // on the wire.
       t.write(0x10, {0x21, 0x34, 0x12});
     },
     {},
     "0x10 Write Word 0x21 [34 12] = 4660, no PEC"},
    {"write word pec",
     [](Traffic& t) {
       t.write(0x10, {0x21, 0x34, 0x12}, true);
     },
     {},
     "0x10 Write Word 0x21 [34 12] = 4660, PEC ok"},
    {"write word pec wrong",
     [](Traffic& t) {
       // The right PEC over 20 21 34 12 is 0x35 and the generator sends 0x34. PecMode::On says the
       // last byte is a PEC; without that, four written bytes with no match can read as plain I2C,
       // as in the "i2c" row below.
       t.write(0x10, {0x21, 0x34, 0x12}, true, true);
     },
     with(Layer::Smbus, PecMode::On),
     "0x10 Write Word 0x21 [34 12] = 4660, PEC wrong (expected 0x35); "
     "pec_wrong"},
    {"write 32",
     [](Traffic& t) {
       // The first data byte is 1, so this cannot be a block: a count of 1 would leave one byte
       // after it, not three. The four bytes make 0x04030201 = 67305985.
       t.write(0x10, {0x40, 1, 2, 3, 4});
     },
     {},
     "0x10 Write 32 0x40 [01 02 03 04] = 67305985, no PEC"},
    {"write 64",
     [](Traffic& t) {
       t.write(0x10, {0x40, 1, 2, 3, 4, 5, 6, 7, 8}, true);
     },
     {},
     "0x10 Write 64 0x40 [01 02 03 04 05 06 07 08] = 578437695752307201, PEC "
     "ok"},
    {"read byte",
     [](Traffic& t) { t.writeRead(0x10, {0x19}, {0xB0}); },
     {},
     "0x10 Read Byte 0x19 [B0] = 176, no PEC"},
    {"read word",
     [](Traffic& t) {
       t.writeRead(0x10, {0x8B}, {0x9A, 0x0C});
     },
     {},
     "0x10 Read Word 0x8B [9A 0C] = 3226, no PEC"},
    {"read word pec",
     [](Traffic& t) {
       t.writeRead(0x10, {0x8B}, {0x9A, 0x0C}, true);
     },
     {},
     "0x10 Read Word 0x8B [9A 0C] = 3226, PEC ok"},
    {"read word pec wrong",
     [](Traffic& t) {
       // The checksum runs over both address bytes, 20 8B 21 9A 0C, and gives 0xB0; 0xB1 is what
       // goes out.
       t.writeRead(0x10, {0x8B}, {0x9A, 0x0C}, true, true);
     },
     with(Layer::Smbus, PecMode::On),
     "0x10 Read Word 0x8B [9A 0C] = 3226, PEC wrong (expected 0xB0); "
     "pec_wrong"},
    {"read 32",
     [](Traffic& t) {
       t.writeRead(0x10, {0x83}, {1, 2, 3, 4});
     },
     {},
     "0x10 Read 32 0x83 [01 02 03 04] = 67305985, no PEC"},
    {"read 64",
     [](Traffic& t) {
       t.writeRead(0x10, {0x83}, {1, 2, 3, 4, 5, 6, 7, 8}, true);
     },
     {},
     "0x10 Read 64 0x83 [01 02 03 04 05 06 07 08] = 578437695752307201, PEC "
     "ok"},
    {"process call",
     [](Traffic& t) {
       // The bytes of both directions are listed, but the number is taken from the reply alone: 78
       // 56 is 0x5678 = 22136.
       t.writeRead(0x10, {0x1B, 0x34, 0x12}, {0x78, 0x56});
     },
     {},
     "0x10 Process Call 0x1B [34 12 78 56] = 22136, no PEC"},
    {"block write",
     [](Traffic& t) {
       // The count byte 4 is checked against what follows and then left out of the brackets, which
       // show the data alone.
       t.write(0x10, {0x99, 4, 'A', 'C', 'M', 'E'}, true);
     },
     {},
     "0x10 Block Write 0x99 [41 43 4D 45], PEC ok"},
    {"block read",
     [](Traffic& t) {
       t.writeRead(0x10, {0x9A}, {4, 'P', 'S', 'U', '1'});
     },
     {},
     "0x10 Block Read 0x9A [50 53 55 31], no PEC"},
    {"block read pec wrong",
     [](Traffic& t) {
       // Automatic mode is enough here: the count of 4 accounts for the four characters, so the
       // one byte left over must be the PEC, right or wrong. 0x47 is sent where 0x46 belongs.
       t.writeRead(0x10, {0x9A}, {4, 'P', 'S', 'U', '1'}, true, true);
     },
     {},
     "0x10 Block Read 0x9A [50 53 55 31], PEC wrong (expected 0x46); "
     "pec_wrong"},
    {"block process call",
     [](Traffic& t) {
       // Each direction has its own count, 2 written and 3 read. The output drops both and joins
       // the data: 8B 01, then 09 08 07.
       t.writeRead(0x10, {0x30, 2, 0x8B, 1}, {3, 9, 8, 7});
     },
     {},
     "0x10 Block Write-Block Read Process Call 0x30 [8B 01 09 08 07], no PEC"},
    {"host notify",
     [](Traffic& t) {
       // The shape equals a Write Word, so the address decides: 0x08 is the SMBus host. The first
       // byte is then the notifying device's address, not a command, and the word after it is
       // 0x1234.
       t.write(0x08, {0x16, 0x34, 0x12});
     },
     {},
     "0x08 Host Notify [16 34 12] = 4660, no PEC"},
    {"i2c",
     [](Traffic& t) {
       // Neither a block, as 0x10 is no fitting count, nor a word with a matching PEC, so the
       // bytes are given without a command.
       t.write(0x50, {0x00, 0x10, 1, 2});
     },
     {},
     "0x50 I2C [00 10 01 02], no PEC"},
    {"i2c two reads",
     [](Traffic& t) {
       // A read followed by a repeated START and another read opens with no command byte, which
       // fits none of the protocols, but it is still one transaction up to the STOP.
       t.start().address(0x50, true).byte(1, false);
       t.start().address(0x50, true).byte(2, false).stop();
     },
     {},
     "0x50 I2C [01 02], no PEC"},
};
// GoogleTest puts the result into the test's name, where spaces are not allowed, so "read byte
// pec" becomes read_byte_pec. The cast keeps isalnum defined for chars with a negative value.
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.what;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}
INSTANTIATE_TEST_SUITE_P(Smbus, Protocols, ::testing::ValuesIn(ProtocolCases),
                         caseName);

// PMBus's extended commands: a prefix (0xFE or 0xFF), the command's own
// byte, then a Read or Write Byte or Word.  Plain SMBus knows no prefix.
const Case ExtendedCases[] = {
    {"read byte",
     [](Traffic& t) {
       t.writeRead(0x40, {0xFE, 0x12}, {0x5A});
     },
     with(Layer::Pmbus),
     "0x40 Read Byte 0xFE 0x12 MFR_SPECIFIC_COMMAND_EXT [5A] = 90, no PEC"},
    {"read byte pec",
     [](Traffic& t) {
       // Two bytes read are a Read Word or a Read Byte with its PEC. The second byte matches the
       // checksum, which settles it, and the line says so with "by match".
       t.writeRead(0x40, {0xFF, 0x03}, {0x5A}, true);
     },
     with(Layer::Pmbus),
     "0x40 Read Byte 0xFF 0x03 PMBUS_COMMAND_EXT [5A] = 90, PEC ok (by "
     "match)"},
    {"read byte pec wrong",
     [](Traffic& t) {
       // PecMode::On is needed: 0xD8 is sent instead of 0xD9, and with no match the two bytes
       // would otherwise make a word.
       t.writeRead(0x40, {0xFF, 0x03}, {0x5A}, true, true);
     },
     with(Layer::Pmbus, PecMode::On),
     "0x40 Read Byte 0xFF 0x03 PMBUS_COMMAND_EXT [5A] = 90, PEC wrong "
     "(expected 0xD9); pec_wrong"},
    {"read word",
     [](Traffic& t) {
       t.writeRead(0x40, {0xFE, 0x12}, {0x34, 0x12});
     },
     with(Layer::Pmbus),
     "0x40 Read Word 0xFE 0x12 MFR_SPECIFIC_COMMAND_EXT [34 12] = 4660, no "
     "PEC"},
    {"read word pec",
     [](Traffic& t) {
       t.writeRead(0x40, {0xFE, 0x12}, {0x34, 0x12}, true);
     },
     with(Layer::Pmbus),
     "0x40 Read Word 0xFE 0x12 MFR_SPECIFIC_COMMAND_EXT [34 12] = 4660, PEC "
     "ok"},
    {"read word pec wrong",
     [](Traffic& t) {
       // Three bytes after a two-byte command leave room for nothing but a word and its PEC, so
       // even a wrong one is recognised in automatic mode.
       t.writeRead(0x40, {0xFE, 0x12}, {0x34, 0x12}, true, true);
     },
     with(Layer::Pmbus),
     "0x40 Read Word 0xFE 0x12 MFR_SPECIFIC_COMMAND_EXT [34 12] = 4660, PEC "
     "wrong (expected 0x4F); pec_wrong"},
    {"write byte",
     [](Traffic& t) {
       t.write(0x40, {0xFE, 0x12, 0x80});
     },
     with(Layer::Pmbus),
     "0x40 Write Byte 0xFE 0x12 MFR_SPECIFIC_COMMAND_EXT [80] = 128, no PEC"},
    {"write byte pec",
     [](Traffic& t) {
       // Four bytes could be the prefix, the command and a word. The last one equals the checksum
       // of 80 FE 12 80, so it is taken as the PEC of a Write Byte.
       t.write(0x40, {0xFE, 0x12, 0x80}, true);
     },
     with(Layer::Pmbus),
     "0x40 Write Byte 0xFE 0x12 MFR_SPECIFIC_COMMAND_EXT [80] = 128, PEC ok "
     "(by match)"},
    {"write byte pec wrong",
     [](Traffic& t) {
       t.write(0x40, {0xFE, 0x12, 0x80}, true, true);
     },
     with(Layer::Pmbus, PecMode::On),
     "0x40 Write Byte 0xFE 0x12 MFR_SPECIFIC_COMMAND_EXT [80] = 128, PEC "
     "wrong (expected 0x85); pec_wrong"},
    {"write word",
     [](Traffic& t) {
       // The counterpart of the "write byte pec" row: the checksum of 80 FF 21 34 is 0x2D, not
       // 0x12, so the fourth byte belongs to the word.
       t.write(0x40, {0xFF, 0x21, 0x34, 0x12});
     },
     with(Layer::Pmbus),
     "0x40 Write Word 0xFF 0x21 PMBUS_COMMAND_EXT [34 12] = 4660, no PEC"},
    {"write word pec",
     [](Traffic& t) {
       t.write(0x40, {0xFF, 0x21, 0x34, 0x12}, true);
     },
     with(Layer::Pmbus),
     "0x40 Write Word 0xFF 0x21 PMBUS_COMMAND_EXT [34 12] = 4660, PEC ok"},
    {"write word pec wrong",
     [](Traffic& t) {
       t.write(0x40, {0xFF, 0x21, 0x34, 0x12}, true, true);
     },
     with(Layer::Pmbus),
     "0x40 Write Word 0xFF 0x21 PMBUS_COMMAND_EXT [34 12] = 4660, PEC wrong "
     "(expected 0xBD); pec_wrong"},
    // The device refuses the second command byte: the host stops there, or
    // goes on to read.
    {"refused",
     [](Traffic& t) {
       // The refused byte is still part of the command, hence command_nack; the "smbus refused"
       // row sends the same bytes and gets data_nack, as 0x12 is data there.
       t.start().address(0x40, false).byte(0xFE).byte(0x12, false).stop();
     },
     with(Layer::Pmbus),
     "0x40 Send Byte 0xFE 0x12 MFR_SPECIFIC_COMMAND_EXT, no PEC; "
     "command_nack"},
    {"refused then read",
     [](Traffic& t) {
       t.start().address(0x40, false).byte(0xFE).byte(0x12, false);
       t.start().address(0x40, true).byte(0x5A, false).stop();
     },
     with(Layer::Pmbus),
     "0x40 Read Byte 0xFE 0x12 MFR_SPECIFIC_COMMAND_EXT [5A] = 90, no PEC; "
     "command_nack"},
    {"smbus read byte",
     [](Traffic& t) {
       // Without the prefix rule there are two written bytes before the read, which no SMBus read
       // has, so it falls back to I2C.
       t.writeRead(0x40, {0xFE, 0x12}, {0x5A});
     },
     {},
     "0x40 I2C [FE 12 5A], no PEC"},
    {"smbus write byte",
     [](Traffic& t) {
       // The same bytes as the extended Write Byte above, now read as command 0xFE with the word
       // 0x8012 = 32786.
       t.write(0x40, {0xFE, 0x12, 0x80});
     },
     {},
     "0x40 Write Word 0xFE [12 80] = 32786, no PEC"},
    {"smbus refused",
     [](Traffic& t) {
       t.start().address(0x40, false).byte(0xFE).byte(0x12, false).stop();
     },
     {},
     "0x40 Write Byte 0xFE [12] = 18, no PEC; data_nack"},
};
INSTANTIATE_TEST_SUITE_P(PmbusExtended, Protocols,
                         ::testing::ValuesIn(ExtendedCases), caseName);

}  // namespace
}  // namespace i2cdec::smbus

namespace i2cdec::smbus {
namespace {

// One long capture, because decoding depends on what came before: the current page, the VOUT_MODE
// of each page and device, and coefficients that were read. The order of the transactions is
// therefore part of the test.
TEST(Pmbus, PagesVoutModesFormatsStatusAndStrings) {
  Traffic t;
  // Page 0 has exponent -9, so 0x0C9A is 3226 / 512 = 6.30078125 V; page 1 has -12, so 0x3000 is
  // 12288 / 4096 = 3 V. Back on page 0, 0x1800 is 6144 / 512 = 12 V with no new VOUT_MODE read.
  // Device 0x41 shares none of this, and its READ_IIN uses the coefficients just fetched: 291 * 10
  // / 100 = 29.1 A.
  t.write(0x40, {0x00, 0x00}, true)                            // PAGE 0
      .writeRead(0x40, {0x20}, {0x17}, true)                   // VOUT_MODE -9
      .writeRead(0x40, {0x8B}, {0x9A, 0x0C}, true)             // READ_VOUT
      .write(0x40, {0x00, 0x01}, true)                         // PAGE 1
      .writeRead(0x40, {0x20}, {0x14}, true)                   // VOUT_MODE -12
      .writeRead(0x40, {0x8B}, {0x00, 0x30}, true)             // READ_VOUT
      .write(0x40, {0x00, 0x00}, true)                         // PAGE 0 again
      .writeRead(0x40, {0x8B}, {0x00, 0x18}, true)             // its exponent
      .writeRead(0x40, {0x8C}, {0xA0, 0xD2}, true)             // READ_IOUT
      .writeRead(0x40, {0x8D}, {0xE7, 0x07}, true)             // -25 degrees
      .writeRead(0x40, {0x79}, {0x43, 0x88}, true)             // STATUS_WORD
      .writeRead(0x40, {0x7E}, {0xA0}, true)                   // STATUS_CML
      .writeRead(0x40, {0x99}, {4, 'A', 'C', 'M', 'E'}, true)  // MFR_ID
      .writeRead(0x41, {0x8B}, {0x00, 0x18})                   // no VOUT_MODE
      .writeRead(0x41, {0x30, 2, 0x89, 1}, {5, 100, 0, 0, 0, 0xFF})
      .writeRead(0x41, {0x89}, {0x23, 0x01})              // READ_IIN, DIRECT
      .writeRead(0x41, {0xD5}, {0x01, 0x02})              // a maker's own
      .writeRead(0x40, {0x8B}, {0x00, 0x18}, true, true)  // PEC wrong
      .write(0x40, {0x05, 4, 0x01, 0x21, 0x00, 0x0C})     // PAGE_PLUS_WRITE
      .writeRead(0x40, {0x06, 2, 0x01, 0x8B}, {2, 0x00, 0x0C});
  // The degree sign's literal is closed before the C, since a hex escape takes in as many hex
  // digits as follow it. PAGE_PLUS values use the page named inside the block: 0x0C00 is 3072 /
  // 4096 = 0.75 V with page 1's exponent, although PAGE was last set to 0.
  const std::vector<std::string> expected = {
      "0x40 Write Byte 0x00 PAGE page 0 [00] = 0, PEC ok",
      "0x40 Read Byte 0x20 VOUT_MODE page 0 [17] = 0x17 (linear, exponent "
      "-9), PEC ok",
      "0x40 Read Word 0x8B READ_VOUT page 0 [9A 0C] = 6.30078125 V, PEC ok",
      "0x40 Write Byte 0x00 PAGE page 1 [01] = 1, PEC ok",
      "0x40 Read Byte 0x20 VOUT_MODE page 1 [14] = 0x14 (linear, exponent "
      "-12), PEC ok",
      "0x40 Read Word 0x8B READ_VOUT page 1 [00 30] = 3 V, PEC ok",
      "0x40 Write Byte 0x00 PAGE page 0 [00] = 0, PEC ok",
      "0x40 Read Word 0x8B READ_VOUT page 0 [00 18] = 12 V, PEC ok",
      "0x40 Read Word 0x8C READ_IOUT page 0 [A0 D2] = 10.5 A, PEC ok",
      "0x40 Read Word 0x8D READ_TEMPERATURE_1 page 0 [E7 07] = -25 \xC2\xB0"
      "C, PEC ok",
      "0x40 Read Word 0x79 STATUS_WORD page 0 [43 88] = 0x8843 {VOUT, "
      "POWER_GOOD#, OFF, CML, NONE_OF_THE_ABOVE}, PEC ok",
      "0x40 Read Byte 0x7E STATUS_CML page 0 [A0] = 0xA0 {INVALID_COMMAND, "
      "PEC_FAILED}, PEC ok",
      "0x40 Block Read 0x99 MFR_ID page 0 [41 43 4D 45] = ACME, PEC ok",
      "0x41 Read Word 0x8B READ_VOUT [00 18] = 6144 (VOUT_MODE unknown), no "
      "PEC",
      "0x41 Block Write-Block Read Process Call 0x30 COEFFICIENTS [89 01 64 "
      "00 00 00 FF] (READ_IIN: m 100, b 0, R -1), no PEC",
      "0x41 Read Word 0x89 READ_IIN [23 01] = 29.1 A, no PEC",
      "0x41 Read Word 0xD5 MFR_SPECIFIC_05 [01 02] = 513, no PEC",
      "0x40 Read Word 0x8B READ_VOUT page 0 [00 18] = 12 V, PEC wrong "
      "(expected 0x04); pec_wrong",
      "0x40 Block Write 0x05 PAGE_PLUS_WRITE page 1 [01 21 00 0C] = 0.75 V "
      "(VOUT_COMMAND), no PEC",
      "0x40 Block Write-Block Read Process Call 0x06 PAGE_PLUS_READ page 1 "
      "[01 8B 00 0C] = 0.75 V (READ_VOUT), no PEC",
  };
  EXPECT_EQ(linesOf(t, with(Layer::Pmbus)), expected);
}

// Two devices' OPERATION in one Group Command: each part has its own PEC.
TEST(Pmbus, GroupCommandIsOneTransactionPerDevice) {
  Traffic t;
  t.start().address(0x40, false).byte(0x01).byte(0x80);
  // The checksum starts afresh with each address byte, so it covers 80 01 80 and nothing of the
  // other device's part.
  t.byte(testing::crc8({0x80, 0x01, 0x80}));
  t.start().address(0x41, false).byte(0x01).byte(0x00);
  // Flipping all bits turns the right 0xC8 into 0x37. A single STOP ends both parts, which is what
  // makes them a group.
  t.byte(testing::crc8({0x82, 0x01, 0x00}) ^ 0xFF).stop();
  const std::vector<std::string> expected = {
      "0x40 Write Byte (group) 0x01 OPERATION [80] = 128, PEC ok",
      "0x41 Write Byte (group) 0x01 OPERATION [00] = 0, PEC wrong (expected "
      "0xC8); pec_wrong"};
  EXPECT_EQ(linesOf(t, with(Layer::Pmbus)), expected);
  // Plain SMBus has no such protocol.
  EXPECT_EQ(linesOf(t)[0].substr(0, 9), "0x40 I2C ");
}

// The summary counts an extended command under its prefix; PAGE_PLUS_WRITE
// carries one with its second byte before the data.
TEST(Pmbus, ExtendedCommandsInTheSummaryAndInsidePagePlus) {
  Traffic t;
  t.writeRead(0x40, {0xFE, 0x12}, {0x5A})
      .write(0x40, {0xFE, 0x13, 0x01})
      .writeRead(0x40, {0xFF, 0x03}, {0x34, 0x12})
      .write(0x40, {0x05, 4, 0x01, 0xFE, 0x12, 0x80});
  // The block holds the page, the prefix, the second command byte and one data byte, so the value
  // is 0x80 = 128.
  EXPECT_EQ(linesOf(t, with(Layer::Pmbus)).back(),
            "0x40 Block Write 0x05 PAGE_PLUS_WRITE page 1 [01 FE 12 80] = 128 "
            "(MFR_SPECIFIC_COMMAND_EXT 0x12), no PEC");
  // linesOf keeps its session to itself and drops the summary, so the traffic is fed again to a
  // session whose counts can be read.
  StringSink sink;
  const Timeline none;
  TextWriter writer(sink, none);
  Session session(with(Layer::Pmbus), {&writer});
  feedControlText(t.controlFile(), session);
  const auto& commands = session.summary().at(0x40).commands;
  // Three entries: 0xFE, 0xFF and PAGE_PLUS_WRITE's 0x05. FE 12 and FE 13 share one entry with a
  // count of 2, and the extended command carried inside the block adds nothing to it.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands.at(0xFE).name, "MFR_SPECIFIC_COMMAND_EXT");
  EXPECT_EQ(commands.at(0xFE).count, 2u);
  EXPECT_EQ(commands.at(0xFF).count, 1u);
}

TEST(SmartBattery, ValuesInTheirUnitsBitsAndStrings) {
  Traffic t;
  // RemainingCapacity is read twice with the same 3000, before and after bit 15 of BatteryMode is
  // set: first 3000 mAh = 3 Ah, then 3000 * 10 mWh = 30 Wh. The date 0x586F packs day 15 in its
  // low five bits, month 3 in the next four and 44 years since 1980 above them.
  t.writeRead(0x0B, {0x09}, {0xD0, 0x30})            // Voltage 12.496 V
      .writeRead(0x0B, {0x08}, {0x8E, 0x0B})         // 2958 = 295.8 K
      .writeRead(0x0B, {0x0A}, {0x18, 0xFC}, true)   // Current -1000 mA
      .writeRead(0x0B, {0x0D}, {0x55, 0x00})         // 85 %
      .writeRead(0x0B, {0x0F}, {0xB8, 0x0B})         // 3000 mAh
      .write(0x0B, {0x03, 0x00, 0x80})               // CAPACITY_MODE on
      .writeRead(0x0B, {0x0F}, {0xB8, 0x0B})         // 3000 x 10 mWh
      .writeRead(0x0B, {0x16}, {0xC0, 0x40})         // BatteryStatus
      .writeRead(0x0B, {0x1B}, {0x6F, 0x58})         // ManufactureDate
      .writeRead(0x0B, {0x20}, {3, 'X', 'Y', 'Z'});  // ManufacturerName
  const std::vector<std::string> expected = {
      "0x0B Read Word 0x09 Voltage [D0 30] = 12.496 V, no PEC",
      "0x0B Read Word 0x08 Temperature [8E 0B] = 295.8 K, no PEC",
      "0x0B Read Word 0x0A Current [18 FC] = -1 A, PEC ok",
      "0x0B Read Word 0x0D RelativeStateOfCharge [55 00] = 85 %, no PEC",
      "0x0B Read Word 0x0F RemainingCapacity [B8 0B] = 3 Ah, no PEC",
      "0x0B Write Word 0x03 BatteryMode [00 80] = 0x8000 {CAPACITY_MODE}, no "
      "PEC",
      "0x0B Read Word 0x0F RemainingCapacity [B8 0B] = 30 Wh, no PEC",
      "0x0B Read Word 0x16 BatteryStatus [C0 40] = 0x40C0 "
      "{TERMINATE_CHARGE_ALARM, "
      "INITIALIZED, DISCHARGING} (OK), no PEC",
      "0x0B Read Word 0x1B ManufactureDate [6F 58] = 2024-03-15, no PEC",
      "0x0B Block Read 0x20 ManufacturerName [58 59 5A] = XYZ, no PEC",
  };
  EXPECT_EQ(linesOf(t, with(Layer::Sbs)), expected);
}

TEST(Checks, AcknowledgesCountsAndCutTransactions) {
  Traffic t;
  t.start().address(0x40, false, false).stop();             // nobody there
  t.start().address(0x40, false).byte(0x8B, false).stop();  // command refused
  // PEC refused: Write Word with its PEC NACKed.
  t.start().address(0x40, false).byte(0x21).byte(0x00).byte(0x18);
  // The PEC is right and still refused, so the result must show both: "PEC ok" and pec_nack are
  // separate findings.
  t.byte(testing::crc8({0x80, 0x21, 0x00, 0x18}), false).stop();
  // A block whose count says 5 where 3 bytes came.
  t.writeRead(0x40, {0x9A}, {5, 'A', 'B', 'C'});
  // A read cut by a START while the host still acknowledged.
  t.start().address(0x40, false).byte(0x8B);
  // The host acknowledged 0x00, which asks for another byte, so the START that follows cuts the
  // read short. That START also opens the next transaction, and two lines come out.
  t.start().address(0x40, true).byte(0x00);
  t.start().address(0x40, false).byte(0x03).stop();
  // The device does not answer the read after the command.
  t.start().address(0x40, false).byte(0x8B);
  // With the read refused only the command byte was moved, and the line falls back to I2C with
  // address_nack.
  t.start().address(0x40, true, false).stop();
  // The input ends inside a transaction.
  t.start().address(0x40, false).byte(0x03);
  // Eight lines for eight transactions. A faulty one must neither swallow its neighbour nor spoil
  // how it is read; the last, which has no STOP, is still given and marked cut_by_end.
  const std::vector<std::string> expected = {
      "0x40 Quick Command, no PEC; address_nack",
      "0x40 Send Byte 0x8B READ_VOUT, no PEC; command_nack",
      "0x40 Write Word 0x21 VOUT_COMMAND [00 18] = 6144 (VOUT_MODE unknown), "
      "PEC ok; pec_nack",
      "0x40 Block Read 0x9A MFR_MODEL [41 42 43] = ABC, no PEC; count_mismatch",
      "0x40 Read Byte 0x8B READ_VOUT [00] = 0, no PEC; cut_by_start",
      "0x40 Send Byte 0x03 CLEAR_FAULTS, no PEC",
      "0x40 I2C [8B], no PEC; address_nack",
      "0x40 Send Byte 0x03 CLEAR_FAULTS, no PEC; cut_by_end",
  };
  EXPECT_EQ(linesOf(t, with(Layer::Pmbus)), expected);
}

TEST(PecModes, OnWantsOneEverywhereOffNowhere) {
  Traffic t;
  // The first write carries no PEC and the second transaction carries a right one, so each forced
  // mode misreads one of them.
  t.write(0x10, {0x03, 0x80}).writeRead(0x10, {0x8B}, {0x9A, 0x0C}, true);
  EXPECT_EQ(linesOf(t, with(Layer::Smbus, PecMode::On)),
            (std::vector<std::string>{
                "0x10 Send Byte 0x03, PEC wrong (expected 0xA7); pec_wrong",
                "0x10 Read Word 0x8B [9A 0C] = 3226, PEC ok"}));
  // Off turns the PEC 0xB0 into a third data byte, and three bytes read after a command fit no
  // SMBus read.
  EXPECT_EQ(linesOf(t, with(Layer::Smbus, PecMode::Off)),
            (std::vector<std::string>{"0x10 Write Byte 0x03 [80] = 128, no PEC",
                                      "0x10 I2C [8B 9A 0C B0], no PEC"}));
  // A single byte read leaves no room for both data and PEC. It is kept as data and the PEC
  // reported as missing, not wrong.
  Traffic missing;
  missing.writeRead(0x10, {0x19}, {0xB0});
  EXPECT_EQ(linesOf(missing, with(Layer::Smbus, PecMode::On)),
            (std::vector<std::string>{
                "0x10 Read Byte 0x19 [B0] = 176, no PEC; pec_missing"}));
}

TEST(ControlFile, ABadLineFeedsNothing) {
  StringSink sink;
  const Timeline none;
  TextWriter writer(sink, none);
  Session session({}, {&writer});
  try {
    feedControlText("\nSTART\nSlaveADR 80 WR\nACK\n\nSTOP\nSTRAT\n", session);
    FAIL() << "no error";
  } catch (const bus::ControlError& error) {
    EXPECT_EQ(error.line(), 7u);
  }
  // Nothing of that good transaction has reached the writer, so a caller never gets half a result
  // from a bad file.
  EXPECT_EQ(sink.text, "");
}

}  // namespace
}  // namespace i2cdec::smbus

namespace i2cdec::smbus {
namespace {

// --device shows only its addresses (a battery read as one at another
// address under sbs); --vout-mode stands for a VOUT_MODE the capture lacks.
TEST(Settings, DevicesAndAGivenVoutMode) {
  Traffic t;
  t.writeRead(0x40, {0x8B}, {0x00, 0x18})
      .writeRead(0x16, {0x09}, {0xD0, 0x30})
      .writeRead(0x0B, {0x09}, {0xD0, 0x30});
  // Naming 0x16 makes it be read as a battery and leaves out 0x0B, though that is the address the
  // battery test above uses.
  Settings battery = with(Layer::Sbs);
  battery.devices = {0x16};
  EXPECT_EQ(linesOf(t, battery),
            (std::vector<std::string>{
                "0x16 Read Word 0x09 Voltage [D0 30] = 12.496 V, no PEC"}));
  Settings psu = with(Layer::Pmbus);
  // Mode 0x17 means exponent -9, so 0x1800 is 6144 / 512 = 12 V, where the capture alone would
  // give "VOUT_MODE unknown".
  psu.voutMode = 0x17;
  psu.devices = {0x40};
  EXPECT_EQ(linesOf(t, psu),
            (std::vector<std::string>{
                "0x40 Read Word 0x8B READ_VOUT [00 18] = 12 V, no PEC"}));
}

}  // namespace
}  // namespace i2cdec::smbus
