// The real i2cdec-eeprom after the real i2cdec: synthesised traffic with a
// simulated EEPROM on the bus, decoded and turned into the image, against
// the memory that EEPROM held; the command line and its failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "capture_synth.h"
#include "support/tool_run.h"

namespace i2cdec {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::Tool;
using testing::writeFile;

// A 24Cxx chip on the bus, and a master that writes pages and reads it at
// random, reads on from where it stopped, and polls while the chip is busy
// after a write.  The chip remembers which addresses the traffic showed.
class SimulatedEeprom {
 public:
  SimulatedEeprom(std::uint32_t size, std::uint32_t page, int addressBytes,
                  int deviceBits, std::uint32_t seed)
      : size_(size),
        page_(page),
        addressBytes_(addressBytes),
        deviceBits_(deviceBits),
        random_(seed),
        memory_(size),
        shown_(size, false) {
    for (auto& byte : memory_) byte = static_cast<std::uint8_t>(random_());
    bus_.idle(4);
  }

  void randomRead(std::uint32_t address, int count) {
    addressing(address);
    bus_.start().byte(deviceByte(address, true), true);
    readBytes(count);
  }
  void currentRead(int count) {
    bus_.start().byte(deviceByte(pointer_, true), true);
    readBytes(count);
  }
  void pageWrite(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    addressing(address);
    const std::uint32_t pageStart = address - address % page_;
    std::uint32_t offset = address % page_;
    for (std::uint8_t value : data) {
      bus_.byte(value, true);
      memory_[pageStart + offset] = value;
      shown_[pageStart + offset] = true;
      offset = (offset + 1) % page_;
    }
    bus_.stop().idle(3);
    pointer_ = pageStart + offset;
    // Busy in its write cycle: the master's first poll is refused.
    bus_.start().byte(deviceByte(0, false), false).stop().idle(3);
  }

  // Random operations, every address reachable.
  void randomTraffic(int operations) {
    randomRead(size_ - 3, 2);  // the size shows in the addresses seen
    for (int i = 0; i < operations; ++i) {
      const std::uint32_t address = random_() % size_;
      switch (random_() % 3) {
        case 0:
          randomRead(address, 1 + static_cast<int>(random_() % 20));
          break;
        case 1:
          currentRead(1 + static_cast<int>(random_() % 5));
          break;
        case 2: {
          std::vector<std::uint8_t> data(1 + random_() % (page_ + 3));
          for (auto& byte : data) byte = static_cast<std::uint8_t>(random_());
          pageWrite(address, data);
          break;
        }
      }
    }
  }

  std::string capture() const { return bus_.fileBytes(); }
  // The image the tool must make: what the traffic showed, `fill` elsewhere.
  std::string image(char fill) const {
    std::string bytes(size_, fill);
    for (std::uint32_t a = 0; a < size_; ++a)
      if (shown_[a]) bytes[a] = static_cast<char>(memory_[a]);
    return bytes;
  }

 private:
  std::uint8_t deviceByte(std::uint32_t address, bool read) const {
    const std::uint32_t block = address >> (8 * addressBytes_);
    const std::uint32_t device = 0x50 | (block & ((1u << deviceBits_) - 1));
    return static_cast<std::uint8_t>(device << 1 | (read ? 1 : 0));
  }
  // START, write addressing, word address: the chip points at `address`.
  void addressing(std::uint32_t address) {
    bus_.start().byte(deviceByte(address, false), true);
    for (int i = addressBytes_ - 1; i >= 0; --i)
      bus_.byte(static_cast<std::uint8_t>(address >> (8 * i)), true);
    pointer_ = address;
  }
  void readBytes(int count) {
    for (int i = 0; i < count; ++i) {
      bus_.byte(memory_[pointer_], i + 1 < count);
      shown_[pointer_] = true;
      pointer_ = (pointer_ + 1) % size_;
    }
    bus_.stop().idle(3);
  }

  std::uint32_t size_, page_;
  int addressBytes_, deviceBits_;
  std::mt19937 random_;
  std::vector<std::uint8_t> memory_;
  std::vector<bool> shown_;
  std::uint32_t pointer_ = 0;
  synth::CaptureSynth bus_{3};
};

class EepromCommand : public ::testing::Test {
 protected:
  Tool eeprom = testing::eepromTool();
  Tool plain = testing::plainTool();
  TempDir dir;

  testing::RunResult decodeAndModel(const std::string& capture,
                                    std::vector<std::string> args) {
    writeFile(dir / "tmp_hurv.bin", capture);
    const auto decoded = runTool(plain, dir.path());
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    return runTool(eeprom, dir.path(), {.args = std::move(args)});
  }
};

TEST_F(EepromCommand, ImageIsTheMemoryTheChipHeld) {
  const struct {
    const char* name;
    std::uint32_t size, page;
    int addressBytes, deviceBits;
    std::vector<std::string> args;
    const char* chipLine;
  } cases[] = {
      {"OneByteAddressesInferred",
       256,
       8,
       1,
       0,
       {"--fill", "0x5A"},
       "device 0x50, 24C02 by the addresses seen: at least 256 bytes, page "
       "size 8 bytes, 1 word "
       "address byte, from its random reads"},
      {"TwoByteAddresses",
       4096,
       32,
       2,
       0,
       {"--chip", "24c32", "--fill", "0x5A"},
       "device 0x50, 24C32: 4096 bytes, page size 32 bytes, 2 word address "
       "bytes"},
      {"BlockSelectBits",
       2048,
       16,
       1,
       3,
       {"--chip", "24C16", "--fill", "0x5A"},
       "device 0x50, 24C16: 2048 bytes, page size 16 bytes, 1 word address "
       "byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedEeprom chip(c.size, c.page, c.addressBytes, c.deviceBits, 7);
    chip.randomTraffic(80);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--hex", "eeprom.hex"});
    const auto result = decodeAndModel(chip.capture(), args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(dir / "eeprom.bin"), chip.image('\x5A'));
    EXPECT_NE(result.err.find(c.chipLine), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("the device refused a write"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("held"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(dir / "eeprom.hex").substr(0, 1), ":");
  }
}

// Bad control files and impossible requests: status 1, one line, and no
// output written.
TEST_F(EepromCommand, FailuresWriteNothing) {
  const struct {
    const char* name;
    const char* control;
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {"NotALineOfI2cdec",
       "\nSTART\nSlaveADR A0 WR\nACK\n1g\n",
       {},
       "i2cdec-eeprom: I2C_ctl.txt: line 5: '1g' is not a line i2cdec "
       "writes\n"},
      {"NoEepromTraffic",
       "\nSTART\nSlaveADR D0 WR\nACK\n\nSTOP\n",
       {},
       "i2cdec-eeprom: I2C_ctl.txt: no acknowledged traffic to a serial "
       "EEPROM (device addresses 0x50 to 0x57); the devices seen: 0x68 (1 "
       "addressing)\n"},
      {"DeviceWithoutTraffic",
       "\nSTART\nSlaveADR A0 WR\nACK\n10\nACK\n\nSTART\nSlaveADR A1 RD\n"
       "ACK\n12\nNACK\n\nSTOP\n\nSTART\nSlaveADR A4 WR\nNACK\n\nSTOP\n",
       {"--device", "0x52"},
       "i2cdec-eeprom: I2C_ctl.txt: --device 0x52 has no acknowledged "
       "traffic; the devices seen: 0x50 (2 addressings)\n"},
      {"AddressLengthUnknown",
       "\nSTART\nSlaveADR A1 RD\nACK\n12\nNACK\n\nSTOP\n",
       {},
       "i2cdec-eeprom: I2C_ctl.txt: no random read of device 0x50 shows how "
       "long its word addresses are: give --addr-bytes or --chip (its reads "
       "are all of 8 bytes or fewer at no address set: it may not be an "
       "EEPROM, but a sensor or a controller)\n"},
      {"AddressLengthUnknownAfterALongRead",
       "\nSTART\nSlaveADR A1 RD\nACK\n12\nACK\n12\nACK\n12\nACK\n12\nACK\n"
       "12\nACK\n12\nACK\n12\nACK\n12\nACK\n12\nNACK\n\nSTOP\n",
       {},
       "i2cdec-eeprom: I2C_ctl.txt: no random read of device 0x50 shows how "
       "long its word addresses are: give --addr-bytes or --chip\n"},
      {"DeviceNotABase",
       "\nSTART\nSlaveADR A1 RD\nACK\n12\nNACK\n\nSTOP\n",
       {"--chip", "24C04", "--device", "0x51"},
       "i2cdec-eeprom: I2C_ctl.txt: --device 0x51 is not a base address of "
       "24C04: its low 1 bits are memory address bits\n"},
      {"SizeBeyondTheAddresses",
       "\nSTART\nSlaveADR A1 RD\nACK\n12\nNACK\n\nSTOP\n",
       {"--addr-bytes", "1", "--size", "512", "--page", "16"},
       "i2cdec-eeprom: I2C_ctl.txt: 512 bytes can't be addressed with 1 word "
       "address byte\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run;
    writeFile(run / "I2C_ctl.txt", c.control);
    const auto result = runTool(eeprom, run.path(), {.args = c.args});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, testing::textMode(eeprom, c.err));
    EXPECT_FALSE(fs::exists(run / "eeprom.bin"));
  }
  // A usage error is one line, status 2, for every bad value alike.
  for (const char* size : {"big", "3", "0"}) {
    const auto usage = runTool(eeprom, dir.path(), {.args = {"--size", size}});
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err,
              testing::textMode(eeprom, std::string("i2cdec-eeprom: --size '") +
                                            size +
                                            "' is not a size in bytes, a "
                                            "power of two up to 16 MiB (see "
                                            "--help)\n"));
  }
  const auto page = runTool(eeprom, dir.path(), {.args = {"--page", "3"}});
  EXPECT_EQ(page.status, 2);
  EXPECT_EQ(std::count(page.err.begin(), page.err.end(), '\n'), 1) << page.err;
  const auto list = runTool(eeprom, dir.path(), {.args = {"--list-chips"}});
  EXPECT_EQ(list.status, 0);
  for (const char* row :
       {"24M02       generic             262144   256          2           "
        "2  -\n",
        "24AA025UID  Microchip              256    16          1           "
        "0  0x80-0xFF\n",
        "M24C02      ST                     256    16          1           "
        "0  -\n"})
    EXPECT_NE(list.out.find(testing::textMode(eeprom, row)), std::string::npos)
        << list.out;
  const auto same =
      runTool(eeprom, dir.path(), {.args = {"-o", "x.bin", "--hex", "x.bin"}});
  EXPECT_EQ(same.status, 2);
  EXPECT_NE(same.err.find("-o and --hex name the same file"), std::string::npos)
      << same.err;
}

// Devices at an EEPROM's address that are none, in snippets of real
// captures: a clock whose seconds change without writes, and a nunchuk
// read as registers.  Neither gets an image, and neither is an error; a
// chip given models the device all the same, and an EEPROM beside such a
// device is the one taken.
TEST_F(EepromCommand, DevicesThatDoNotBehaveAsEepromsGetNoImage) {
  const fs::path fixtures = I2CDEC_EEPROM_FIXTURES;
  const std::string clock = readFile(fixtures / "8564je_timer_1sec.txt");
  const std::string eepromRead =
      "\nSTART\nSlaveADR A0 WR\nACK\n10\nACK\n\nSTART\nSlaveADR A1 RD\n"
      "ACK\n12\nNACK\n\nSTOP\n";
  const struct {
    const char* name;
    std::string control;
    std::vector<std::string> args;
    const char* says;  // a line of the report
    bool image;
  } cases[] = {
      {"ClockSecondsChange",
       clock,
       {},
       "i2cdec-eeprom: device 0x51: its bytes change without writes (a clock "
       "or a sensor?); no image written (--chip models it all the same)\n",
       false},
      {"NunchukRegisters",
       readFile(fixtures / "wii_nunchuk_init_reg_3xdata.txt"),
       {},
       "i2cdec-eeprom: device 0x52: its reads are register-like, a few bytes "
       "after a 1-byte address with values that move (a sensor or a "
       "controller?); no image written (--chip models it all the same)\n",
       false},
      {"ChipGivenForcesIt",
       clock,
       {"--chip", "24C02"},
       "i2cdec-eeprom: device 0x51, 24C02: 256 bytes, page size 8 bytes, 1 "
       "word address "
       "byte\n",
       true},
      {"TheEepromBesideAClock",
       eepromRead + clock,
       {},
       "i2cdec-eeprom: device 0x51 is not taken for the EEPROM: its bytes "
       "change without writes (a clock or a sensor?)\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir run;
    writeFile(run / "I2C_ctl.txt", c.control);
    const auto result = runTool(eeprom, run.path(), {.args = c.args});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(testing::textMode(eeprom, c.says)),
              std::string::npos)
        << result.err;
    EXPECT_EQ(fs::exists(run / "eeprom.bin"), c.image);
  }
  // A nunchuk read once, at no address: the word address length is open,
  // and the report says what the reads suggest.
  TempDir run;
  writeFile(run / "I2C_ctl.txt",
            readFile(fixtures / "wii_nunchuk_data_idle.txt"));
  const auto open = runTool(eeprom, run.path());
  EXPECT_EQ(open.status, 1);
  EXPECT_NE(open.err.find("give --addr-bytes or --chip (its reads are all of "
                          "8 bytes or fewer at no address set: it may not be "
                          "an EEPROM, but a sensor or a controller)"),
            std::string::npos)
      << open.err;
}

// What the tool guesses without --chip, and the findings that tell where
// a guess or the chip may be wrong, on control files written out.
TEST_F(EepromCommand, GuessesAndTheFindingsAboutThem) {
  // A random read as i2c-dev tools do it: the word address, STOP, a read.
  const std::string stopThenRead =
      "\nSTART\nSlaveADR A0 WR\nACK\n10\nACK\n\nSTOP\n"
      "\nSTART\nSlaveADR A1 RD\nACK\n77\nNACK\n\nSTOP\n";
  // A page write of 16 bytes at 0x00 read back: a page of 8 would wrap it.
  std::string pageWrite = "\nSTART\nSlaveADR A0 WR\nACK\n00\nACK\n";
  for (int i = 0; i < 16; ++i) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "%02X\nACK\n", 0x30 + i);
    pageWrite += byte;
  }
  pageWrite +=
      "\nSTOP\n\nSTART\nSlaveADR A0 WR\nACK\n00\nACK\n\nSTART\n"
      "SlaveADR A1 RD\nACK\n";
  for (int i = 0; i < 16; ++i) {
    char byte[12];
    std::snprintf(byte, sizeof byte, "%02X\n%s\n", 0x30 + i,
                  i == 15 ? "NACK" : "ACK");
    pageWrite += byte;
  }
  pageWrite += "\nSTOP\n";
  // Probes of an absent 0x52 outnumber the traffic of 0x50 and 0x51.
  std::string probes = stopThenRead;
  for (int i = 0; i < 5; ++i)
    probes += "\nSTART\nSlaveADR A4 WR\nNACK\n\nSTOP\n";
  probes += "\nSTART\nSlaveADR A3 RD\nACK\n01\nNACK\n\nSTOP\n";
  const struct {
    const char* name;
    std::string control;
    std::vector<std::string> args;
    std::vector<const char*> said;
  } cases[] = {
      {"WordAddressStopThenRead",
       stopThenRead,
       {},
       {"device 0x50, 24C01 by the addresses seen: at least 128 bytes, page "
        "size 8 bytes, 1 word "
        "address byte, from its random reads",
        "1 byte read, 0 bytes written, 1 address known"}},
      {"PageInferredFromTheReadBacks",
       pageWrite,
       {},
       {"page size 16 bytes, inferred from the read-backs (page 8 would give 8 "
        "reads "
        "that disagree)",
        "16 bytes read, 16 bytes written"}},
      {"GivenPageThatTheReadsContradict",
       pageWrite,
       {"--page", "8"},
       {"8 bytes of the write at 0x0000 wrapped within the page of 8 bytes, "
        "overwriting 8 of the same write",
        "read 0x30 at 0x0000, where the memory held 0x38 by a write (a write "
        "that did not land, or a failing chip)"}},
      {"OnlyAcknowledgedDevicesCount",
       probes,
       {},
       {"device 0x50", "other devices on the bus: 0x51 (1 addressing)"}},
      {"ChipThatTheReadsContradict",
       stopThenRead,
       {"--chip", "24C32"},
       {"1 random read of the traffic uses 1-byte word addresses, but 24C32 "
        "takes 2: is it the right chip?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "I2C_ctl.txt", c.control);
    const auto result = runTool(eeprom, dir.path(), {.args = c.args});
    EXPECT_EQ(result.status, 0) << result.err;
    for (const char* text : c.said)
      EXPECT_NE(result.err.find(text), std::string::npos) << result.err;
  }
}

// A random read in control-file lines: device `device`, word address
// `address` in `addressBytes` bytes, the bytes read.
std::string randomRead(int device, std::uint32_t address, int addressBytes,
                       const std::vector<int>& bytes) {
  char line[64];
  std::string text = "\nSTART\n";
  std::snprintf(line, sizeof line, "SlaveADR %02X WR\nACK\n", device << 1);
  text += line;
  for (int b = addressBytes - 1; b >= 0; --b) {
    std::snprintf(line, sizeof line, "%02X\nACK\n", address >> (8 * b) & 0xff);
    text += line;
  }
  std::snprintf(line, sizeof line, "\nSTART\nSlaveADR %02X RD\nACK\n",
                device << 1 | 1);
  text += line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(line, sizeof line, "%02X\n%s\n", bytes[i],
                  i + 1 == bytes.size() ? "NACK" : "ACK");
    text += line;
  }
  return text + "\nSTOP\n";
}

// The inference and the options, each on a control file of its own.
TEST_F(EepromCommand, InferenceAndOptions) {
  const struct {
    const char* name;
    std::string control;
    std::vector<std::string> args;
    int status;
    const char* said;
  } cases[] = {
      {"TwoByteAddressesInferred",
       randomRead(0x50, 0x0ABC, 2, {1, 2}),
       {},
       0,
       "device 0x50, 24C32 by the addresses seen: at least 4096 bytes, page "
       "size 32 bytes, 2 "
       "word address bytes, from its random reads"},
      {"ChipStrappedTo0x57",
       randomRead(0x57, 0x10, 1, {1}),
       {},
       0,
       "device 0x57, 24C01"},
      {"HighestAddressAtAChipsSize",
       randomRead(0x50, 0x80, 1, {1}),
       {},
       0,
       "24C02 by the addresses seen: at least 256 bytes"},
      {"PageLargerThanTheSize",
       randomRead(0x50, 0x10, 1, {1}),
       {"--size", "128", "--page", "256"},
       1,
       "a page of 256 bytes does not divide 128 bytes"},
      {"StartAddressBeyondTheChip",
       randomRead(0x50, 0x10, 1, {1}),
       {"--chip", "24C02", "--start-address", "256"},
       1,
       "--start-address 0x0100 is beyond the 256 bytes"},
      {"SizeInKibibytes",
       randomRead(0x50, 0x10, 2, {1}),
       {"--size", "2K", "--page", "32"},
       0,
       "2048 bytes, page size 32 bytes"},
      {"AbandonedWriteAtTheEndWithoutALineFeed",
       "\nSTART\nSlaveADR A0 WR\nACK\n10\nACK\n55\nACK",
       {"--addr-bytes", "1"},
       0,
       "line 8: a write of 1 byte at 0x0010 ended without STOP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "I2C_ctl.txt", c.control);
    const auto result = runTool(eeprom, dir.path(), {.args = c.args});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
  }
  // A full disk is one line, and no image.  The outputs are all or
  // nothing: a HEX that can't be written leaves the old image as it was.
  writeFile(dir / "I2C_ctl.txt", randomRead(0x50, 0x10, 1, {1}));
  if (!eeprom.windows) {
    fs::create_symlink("/dev/full", dir / "full.bin");
    const auto full = runTool(eeprom, dir.path(), {.args = {"-o", "full.bin"}});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err,
              "i2cdec-eeprom: can't write full.bin: No space left "
              "on device\n");
    writeFile(dir / "old.bin", "old");
    const auto hexFull = runTool(
        eeprom, dir.path(), {.args = {"-o", "old.bin", "--hex", "full.bin"}});
    EXPECT_EQ(hexFull.status, 1);
    EXPECT_EQ(readFile(dir / "old.bin"), "old");
  }
  // A byte order mark before the first line is read past.
  writeFile(dir / "I2C_ctl.txt",
            "\xEF\xBB\xBF" + randomRead(0x50, 0x10, 1, {0x42}));
  const auto bom = runTool(eeprom, dir.path(), {.args = {"-o", "b.bin"}});
  EXPECT_EQ(bom.status, 0) << bom.err;
  EXPECT_EQ(readFile(dir / "b.bin")[0x10], '\x42');
  // From standard input, read as a stream, the same: the mark read past,
  // and a last line with no line feed counted, its unfinished write said
  // at its number.
  const auto piped =
      runTool(eeprom, dir.path(),
              {.args = {"-o", "p.bin", "-"}, .stdinFrom = dir / "I2C_ctl.txt"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(readFile(dir / "p.bin"), readFile(dir / "b.bin"));
  writeFile(dir / "open.txt", "\nSTART\nSlaveADR A0 WR\nACK\n10\nACK\n55\nACK");
  const auto open = runTool(eeprom, dir.path(),
                            {.args = {"--addr-bytes", "1", "-o", "o.bin", "-"},
                             .stdinFrom = dir / "open.txt"});
  EXPECT_EQ(open.status, 0) << open.err;
  EXPECT_NE(open.err.find("line 8: a write of 1 byte at 0x0010 ended without "
                          "STOP"),
            std::string::npos)
      << open.err;
  // The HEX of a 24M01 read past 64 KiB: one extended address record for
  // the segment, not one per record.
  std::vector<int> many(48, 0x11);
  writeFile(dir / "I2C_ctl.txt", randomRead(0x50, 0xFFF0, 2, many));
  const auto hex =
      runTool(eeprom, dir.path(),
              {.args = {"--chip", "24M01", "-o", "m.bin", "--hex", "m.hex"}});
  EXPECT_EQ(hex.status, 0) << hex.err;
  const std::string records = readFile(dir / "m.hex");
  std::size_t extended = 0;
  for (std::size_t at = records.find(":02000004"); at != std::string::npos;
       at = records.find(":02000004", at + 1))
    ++extended;
  EXPECT_EQ(extended, 1u) << records;
}

// Command lines that work and that no other test holds.
TEST_F(EepromCommand, CommandLines) {
  writeFile(dir / "I2C_ctl.txt", randomRead(0x50, 0x10, 1, {0x42}));
  const auto unknown = runTool(eeprom, dir.path(), {.args = {"--fast=1"}});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_FALSE(fs::exists(dir / "1"));
  ASSERT_EQ(runTool(eeprom, dir.path(), {.args = {"-oattached.bin"}}).status,
            0);
  EXPECT_TRUE(fs::exists(dir / "attached.bin"));
  EXPECT_EQ(runTool(eeprom, dir.path(), {.args = {"-h"}}).status, 0);
  fs::copy_file(dir / "I2C_ctl.txt", dir / "-control.txt");
  EXPECT_EQ(runTool(eeprom, dir.path(),
                    {.args = {"-o", "dash.bin", "--", "-control.txt"}})
                .status,
            0);
  EXPECT_EQ(readFile(dir / "dash.bin"), readFile(dir / "attached.bin"));
}

// A 24LC1025 answers at 0x50 for its lower half and at 0x54 for its upper:
// one image of both, and a read that wraps within its half.
TEST_F(EepromCommand, BlockSelectAboveTheChipSelectBitsIsOneImage) {
  writeFile(dir / "I2C_ctl.txt",
            "\nSTART\nSlaveADR A0 WR\nACK\n00\nACK\n10\nACK\n11\nACK\n"
            "\nSTOP\n\nSTART\nSlaveADR A8 WR\nACK\n00\nACK\n10\nACK\n22\n"
            "ACK\n\nSTOP\n\nSTART\nSlaveADR A8 WR\nACK\nFF\nACK\nFF\nACK\n"
            "\nSTART\nSlaveADR A9 RD\nACK\n33\nACK\n44\nNACK\n\nSTOP\n");
  const auto result =
      runTool(eeprom, dir.path(), {.args = {"--chip", "24LC1025"}});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string image = readFile(dir / "eeprom.bin");
  ASSERT_EQ(image.size(), 131072u);
  EXPECT_EQ(image[0x00010], '\x11');
  EXPECT_EQ(image[0x10010], '\x22');
  EXPECT_EQ(image[0x1FFFF], '\x33');
  EXPECT_EQ(image[0x10000], '\x44');  // not 0x00000: the half wraps
  EXPECT_EQ(image[0x00000], '\xFF');
  // Without the chip, the two halves are two devices.
  const auto guessed =
      runTool(eeprom, dir.path(), {.args = {"--addr-bytes", "2"}});
  EXPECT_NE(guessed.err.find("device 0x54, 24C512 by the addresses seen"),
            std::string::npos)
      << guessed.err;
  EXPECT_NE(guessed.err.find("other devices on the bus: 0x50"),
            std::string::npos)
      << guessed.err;
}

// A SIGTERM while the outputs are written leaves none of their temporary
// files, and the old outputs as they were.
TEST_F(EepromCommand, TerminatedWhileWritingLeavesNoTemporaryFile) {
  if (!testing::nativeRun() || eeprom.windows)
    GTEST_SKIP() << "the fault shim is preloaded natively only";
  writeFile(dir / "I2C_ctl.txt", randomRead(0x50, 0x10, 1, {0x42}));
  writeFile(dir / "old.bin", "old image");
  writeFile(dir / "old.hex", "old hex");
  const auto result = runTool(
      eeprom, dir.path(),
      {.args = {"-o", "old.bin", "--hex", "old.hex", "--html", "map.html"},
       .environment = {"LD_PRELOAD=" I2CDEC_FAULT_SHIM,
                       "I2CDEC_SIGNAL_ON_WRITE=15",
                       "ASAN_OPTIONS=verify_asan_link_order=0"}});
  EXPECT_EQ(result.status, -1) << result.err;
  EXPECT_EQ(readFile(dir / "old.bin"), "old image");
  EXPECT_EQ(readFile(dir / "old.hex"), "old hex");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"I2C_ctl.txt", "old.bin", "old.hex"}));
}

// An image that can't be put in place is said in its one line, with no
// report before it, and the old image stays.
TEST_F(EepromCommand, AFailedRenameIsItsOneLine) {
  if (!testing::nativeRun() || eeprom.windows)
    GTEST_SKIP() << "the fault shim is preloaded natively only";
  writeFile(dir / "I2C_ctl.txt", randomRead(0x50, 0x10, 1, {0x42}));
  writeFile(dir / "old.bin", "old image");
  const auto result = runTool(
      eeprom, dir.path(),
      {.args = {"-o", "old.bin"},
       .environment = {"LD_PRELOAD=" I2CDEC_FAULT_SHIM, "I2CDEC_FAIL_RENAME=1",
                       "ASAN_OPTIONS=verify_asan_link_order=0"}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, testing::textMode(eeprom,
                                          "i2cdec-eeprom: can't put old.bin in "
                                          "place: Permission denied\n"));
  EXPECT_EQ(readFile(dir / "old.bin"), "old image");
}

// The image and the HEX into a pipe: -o - and /dev/stdout write there.
TEST_F(EepromCommand, OutputsToStandardOutput) {
  writeFile(dir / "I2C_ctl.txt",
            "\nSTART\nSlaveADR A0 WR\nACK\n10\nACK\n\nSTART\n"
            "SlaveADR A1 RD\nACK\n12\nNACK\n\nSTOP\n");
  for (const char* output : {"-", "/dev/stdout"}) {
    SCOPED_TRACE(output);
    if (eeprom.windows && output[0] == '/') continue;  // a POSIX name
    const auto image = runTool(eeprom, dir.path(), {.args = {"-o", output}});
    EXPECT_EQ(image.status, 0) << image.err;
    ASSERT_EQ(image.out.size(), 128u);
    EXPECT_EQ(image.out[0x10], '\x12');
  }
  const auto hex =
      runTool(eeprom, dir.path(), {.args = {"-o", "e.bin", "--hex", "-"}});
  EXPECT_EQ(hex.status, 0) << hex.err;
  // The HEX is written as bytes, LF, as it is into a file.
  EXPECT_EQ(hex.out, ":0100100012DD\n:00000001FF\n");
}

// The bundled mixed-traffic example: its write, its reads, CR LF or LF, and
// the model of the whole example.
TEST_F(EepromCommand, ExampleControlFileAndItsOutputs) {
  std::string control = readFile(fs::path(I2CDEC_EXAMPLES_DIR) /
                                 "mixed-traffic" / "expected_ctl.txt");
  std::string crlf;
  for (char c : control)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& text : {control, crlf}) {
    writeFile(dir / "traffic.txt", text);
    const auto result =
        runTool(eeprom, dir.path(), {.args = {"traffic.txt", "-o", "m.bin"}});
    ASSERT_EQ(result.status, 0) << result.err;
    std::string expected(128, '\xff');
    expected.replace(0, 3, "\x0a\x0d\x1a");
    expected.replace(0x20, 4, "\xab\xcd\x99\x98");
    expected[0x7f] = '\xff';
    EXPECT_EQ(readFile(dir / "m.bin"), expected);
    EXPECT_NE(result.err.find("6 bytes read, 2 bytes written, 8 addresses "
                              "known, 120 unknown"),
              std::string::npos)
        << result.err;
  }
}

}  // namespace
}  // namespace i2cdec
