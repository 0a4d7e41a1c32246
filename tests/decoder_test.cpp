/*
 * Feeds synthesised bus traffic to the decoder and compares its lines, their console copy and the
 * collected bytes with expected values. A table holds one builder function per case; a single
 * parameterised test builds each capture, decodes it and checks the results. The last test instead
 * grows the capture and its expected output side by side in loops. In the expected results a data
 * byte is collected only when its read follows a write addressing with no idle bus between them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "capture_synth.h"
#include "support/decode_helpers.h"

namespace i2cdec {
namespace {

using synth::CaptureSynth;
using testing::decode;

// A0 is the 7-bit address 0x50 shifted left by one, with a 0 for write; a read sets bit 0 and
// gives A1. Two rows share this text, as noise must not change it.
constexpr char RandomReadLines[] =
    "\nSTART\nSlaveADR A0 WR\nACK\n10\nACK\n"
    "\nSTART\nSlaveADR A1 RD\nACK\n12\nACK\n34\nNACK\n"
    "\nSTOP\n";

struct Case {
  const char* name;
  // A function, so the capture is built when its test runs, not while the table is initialised.
  std::function<CaptureSynth()> bus;
  std::string lines;
  // A plain literal ends at its first zero byte, so a row that collects 0x00 needs a string built
  // with an explicit length.
  std::string image;
};

// A STOP and, with `idleBetween`, one idle sample, then a START: only the
// START in the very next sample keeps the write's transfer kind.
CaptureSynth writeStopRead(bool idleBetween) {
  CaptureSynth bus(1);
  bus.idle(2).start().byte(0xA0, true).byte(0x10, true);
  // Spelled out by sample to fix the distance between the conditions: SDA rises in the third one
  // and, without the idle sample, falls again in the very next. The SCL rise before the STOP also
  // clocks a bit, which must leave no line.
  bus.sample(false, false).sample(true, false).sample(true, true);  // STOP
  if (idleBetween) bus.idle();
  bus.sample(true, false).sample(false, false);  // START
  bus.byte(0xA1, true).byte(0x42, false).stop();
  return bus;
}

const Case Cases[] = {
    {"NoSamples", [] { return CaptureSynth(); }, "", ""},
    {"SingleSample", [] { return CaptureSynth().sample(true, false); }, "", ""},
    {"EepromRandomRead", synth::eepromRandomRead, RandomReadLines, "\x12\x34"},
    {"NoiseInIgnoredBitsChangesNothing",
     [] {
       CaptureSynth bus(3);
       bus.noise(77).idle(5).start().byte(0xA0, true).byte(0x10, true);
       bus.start().byte(0xA1, true).byte(0x12, true).byte(0x34, false);
       return bus.stop().idle(3);
     },
     RandomReadLines, "\x12\x34"},
    {"WriteStopIdleReadIsNotCollected",
     [] {
       CaptureSynth bus(2);
       // The read's 66 still gets its line; only the empty image shows that the idle bus ended the
       // write's hold on it.
       bus.idle(4).start().byte(0xA0, true).byte(0x55, true).stop().idle(4);
       return bus.start().byte(0xA1, true).byte(0x66, false).stop();
     },
     "\nSTART\nSlaveADR A0 WR\nACK\n55\nACK\n\nSTOP\n"
     "\nSTART\nSlaveADR A1 RD\nACK\n66\nNACK\n\nSTOP\n",
     ""},
    {"PlainReadIsNotCollected",
     [] {
       CaptureSynth bus(2);
       return bus.idle(2).start().byte(0xA1, true).byte(0x77, false).stop();
     },
     "\nSTART\nSlaveADR A1 RD\nACK\n77\nNACK\n\nSTOP\n", ""},
    {"StartRightAfterStopKeepsTheKind", [] { return writeStopRead(false); },
     "\nSTART\nSlaveADR A0 WR\nACK\n10\nACK\n\nSTOP\n"
     "\nSTART\nSlaveADR A1 RD\nACK\n42\nNACK\n\nSTOP\n",
     "\x42"},
    // Read, then write, then read again, joined by repeated STARTs: the
    // write addressing turns the kind back to WriteAddressed, so only the
    // last read is collected.
    {"WriteAfterReadInOneTransfer",
     [] {
       CaptureSynth bus(2);
       bus.idle(2).start().byte(0xA1, true).byte(0x11, false);
       bus.start().byte(0xA0, true).byte(0x20, true);
       bus.start().byte(0xA1, true).byte(0x22, false);
       return bus.stop();
     },
     "\nSTART\nSlaveADR A1 RD\nACK\n11\nNACK\n"
     "\nSTART\nSlaveADR A0 WR\nACK\n20\nACK\n"
     "\nSTART\nSlaveADR A1 RD\nACK\n22\nNACK\n\nSTOP\n",
     "\x22"},
    {"OneIdleSampleEndsTheTransfer", [] { return writeStopRead(true); },
     "\nSTART\nSlaveADR A0 WR\nACK\n10\nACK\n\nSTOP\n"
     "\nSTART\nSlaveADR A1 RD\nACK\n42\nNACK\n\nSTOP\n",
     ""},
    {"TwoRandomReadsConcatenateAndWritesAreNotCollected", synth::mixedTraffic,
     "\nSTART\nSlaveADR A0 WR\nACK\n20\nACK\nAB\nACK\nCD\nACK\n\nSTOP\n"
     "\nSTART\nSlaveADR A1 RD\nACK\n99\nACK\n98\nNACK\n\nSTOP\n"
     "\nSTART\nSlaveADR A0 WR\nACK\n00\nACK\n"
     "\nSTART\nSlaveADR A1 RD\nACK\n0A\nACK\n0D\nACK\n1A\nNACK\n\nSTOP\n"
     "\nSTART\nSlaveADR A0 WR\nACK\n7F\nACK\n"
     "\nSTART\nSlaveADR A1 RD\nACK\nFF\nNACK\n\nSTOP\n",
     "\x0a\x0d\x1a\xff"},
    {"SdaFallingAsSclRisesIsAStart",
     [] { return CaptureSynth().sample(false, true).sample(true, false); },
     "\nSTART\n", ""},
    {"SdaChangingAsSclFallsIsNoConditionAndCountsAtTheNextRise",
     [] {
       CaptureSynth bus(2);
       bus.idle().start();
       // The loop sends 1010000 and the last rise reads a 1, giving 10100001, which is A1 with RD.
       // Taking SDA's rise for a STOP would add a block to the lines.
       for (bool bit : {true, false, true, false, false, false, false}) {
         bus.bit(bit);
       }
       // SCL falls and SDA rises in one sample; the bit is read at the rise.
       return bus.sample(false, true).sample(true, true).sample(false, true);
     },
     "\nSTART\nSlaveADR A1 RD\n", ""},
    {"StartInsideAddressByteRestartsIt",
     [] {
       CaptureSynth bus(2);
       bus.idle().start().bit(true).bit(true).bit(true);
       return bus.start().byte(0xA0, true);
     },
     "\nSTART\nSlaveADR A0 WR\nACK\n", ""},
    {"NackAfterAddressStillGathersData",
     [] {
       CaptureSynth bus(2);
       return bus.idle().start().byte(0xA0, false).byte(0x3C, true);
     },
     "\nSTART\nSlaveADR A0 WR\nNACK\n3C\nACK\n", ""},
    {"CaptureBeginningInsideATransferStartsAtItsStop",
     [] {
       CaptureSynth bus(2);
       // No condition has been seen yet, so these clocks give no lines, though the last nine form
       // a whole byte with its acknowledge.
       bus.sample(false, false).bit(true).byte(0x5A, true).stop().idle();
       return bus.start().byte(0xA0, true);
     },
     "\nSTOP\n\nSTART\nSlaveADR A0 WR\nACK\n", ""},
    {"CaptureBeginningInsideATransferStartsAtItsRepeatedStart",
     [] {
       CaptureSynth bus(2);
       bus.sample(false, false).byte(0x5A, true).start().byte(0xA1, true);
       return bus;
     },
     "\nSTART\nSlaveADR A1 RD\nACK\n", ""},
    {"ByteCutShortByTheEndWritesNothing",
     [] {
       CaptureSynth bus(2);
       bus.idle().start().byte(0xA0, true);
       for (int i = 0; i < 7; ++i) bus.bit(true);
       return bus;
     },
     "\nSTART\nSlaveADR A0 WR\nACK\n", ""},
    {"ByteCutShortByAStopWritesNothing",
     [] {
       CaptureSynth bus(2);
       bus.idle().start().byte(0xA0, true).bit(true).bit(false);
       return bus.stop();
     },
     "\nSTART\nSlaveADR A0 WR\nACK\n\nSTOP\n", ""},
    {"StopStopIsOneBlockAndStopStartIsTwo",
     [] {
       CaptureSynth bus(2);
       // SDA low, rises with SCL high (STOP), falls and rises with SCL low,
       // rises again with SCL high (STOP), then a START.
       bus.sample(true, false).sample(true, true);
       // No line is written between the two STOPs, so the second is dropped as a repeat; the START
       // has another code and gets through.
       bus.sample(false, true).sample(false, false).sample(true, false);
       bus.sample(true, true);
       return bus.start();
     },
     "\nSTOP\n\nSTART\n", ""},
};

// GoogleTest finds this through the argument's type and shows the name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DecoderCase : public ::testing::TestWithParam<Case> {};

TEST_P(DecoderCase, WritesTheLinesAndCollectsTheBytes) {
  const Case& c = GetParam();
  // The capture is a temporary that dies at the end of this statement, and words() refers into it,
  // so that reference must not be kept for later checks.
  const auto decoded = decode(c.bus().words());
  EXPECT_EQ(decoded.lines, c.lines);
  EXPECT_EQ(decoded.console, c.lines);
  EXPECT_EQ(decoded.image, c.image);
  EXPECT_TRUE(decoded.completed);
}

INSTANTIATE_TEST_SUITE_P(Bus, DecoderCase, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return info.param.name; });

// Every byte value goes through the hex text and the ROM image unchanged,
// and so does every address byte.
TEST(Decoder, EveryByteValueRoundTrips) {
  CaptureSynth bus(1);
  std::string lines = "\nSTART\nSlaveADR A0 WR\nACK\n00\nACK\n\nSTART\n";
  std::string image;
  bus.idle().start().byte(0xA0, true).byte(0x00, true).start();
  bus.byte(0xA1, true);
  lines += "SlaveADR A1 RD\nACK\n";
  const char* hex = "0123456789ABCDEF";
  for (int value = 0; value < 256; ++value) {
    bus.byte(static_cast<std::uint8_t>(value), value != 255);
    // For 0x3C the high half picks '3' and the low half, 12, picks 'C'.
    lines += {hex[value >> 4], hex[value & 15], '\n'};
    lines += value != 255 ? "ACK\n" : "NACK\n";
    image.push_back(static_cast<char>(value));
  }
  // Each address is followed by another START or the end of the capture, so no data byte comes and
  // the image stays at 256 bytes.
  for (int address = 0; address < 256; ++address) {
    bus.start().byte(static_cast<std::uint8_t>(address), true);
    lines += "\nSTART\nSlaveADR ";
    lines += {hex[address >> 4], hex[address & 15]};
    lines += address & 1 ? " RD\nACK\n" : " WR\nACK\n";
  }
  const auto decoded = decode(bus.words());
  EXPECT_EQ(decoded.lines, lines);
  EXPECT_EQ(decoded.image, image);
}

}  // namespace
}  // namespace i2cdec
