// The steps of the EEPROM tool's plan: the device, the word address bytes,
// the chip the size comes from, the block hint and the pages tried.
#include "eeprom/plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "eeprom/first_pass.h"
#include "eeprom/report.h"

namespace i2cdec::eeprom {
namespace {

using bus::forEachEvent;

Survey surveyOf(std::vector<std::pair<int, std::uint64_t>> addressings) {
  Survey survey;
  for (const auto& [device, count] : addressings)
    survey.addressings[static_cast<std::size_t>(device)] = count;
  return survey;
}

std::string errorOf(auto&& call) {
  try {
    call();
  } catch (const PlanError& error) {
    return error.what();
  }
  return "";
}

TEST(Plan, DevicesFoldOntoTheBaseOfAChipThatTakesDeviceBits) {
  const Survey survey = surveyOf({{0x50, 3}, {0x51, 2}, {0x53, 1}, {0x68, 4}});
  EXPECT_EQ(
      devicesSeen(survey, 0),
      (std::vector<DeviceCount>{{0x50, 3}, {0x51, 2}, {0x53, 1}, {0x68, 4}}));
  // A 24C08 answers at 0x50-0x53: one memory.
  EXPECT_EQ(devicesSeen(survey, 3),
            (std::vector<DeviceCount>{{0x50, 6}, {0x68, 4}}));
  // A 24LC1025's block select bit is the address's bit 2.
  EXPECT_EQ(devicesSeen(surveyOf({{0x51, 2}, {0x55, 3}}), 4),
            (std::vector<DeviceCount>{{0x51, 5}}));
}

TEST(Plan, TheDeviceIsTheBusiestEepromOrTheOneGiven) {
  const std::vector<DeviceCount> seen{{0x50, 3}, {0x52, 5}, {0x68, 9}};
  EXPECT_EQ(chooseDevice(seen, {}), 0x52);  // 0x68 is no EEPROM address
  PlanRequest given;
  given.device = 0x50;
  EXPECT_EQ(chooseDevice(seen, given), 0x50);
  given.device = 0x51;
  EXPECT_EQ(errorOf([&] { chooseDevice(seen, given); }),
            "--device 0x51 has no acknowledged traffic; the devices seen: "
            "0x50 (3 addressings), 0x52 (5 addressings), 0x68 (9 addressings)");
  given.chip = findChip("24C08");
  EXPECT_NE(errorOf([&] {
              chooseDevice(seen, given);
            }).find("is not a base address of 24C08"),
            std::string::npos);
  EXPECT_NE(errorOf([&] {
              chooseDevice({{0x68, 1}}, {});
            }).find("no acknowledged traffic to a serial EEPROM"),
            std::string::npos);
}

TEST(Plan, WordAddressBytesFromTheRandomReads) {
  Survey survey;
  survey.randomReads[0x50] = {1, 4};  // one 1-byte, four 2-byte reads
  std::string warning, source;
  EXPECT_EQ(chooseAddressBytes(survey, 0x50, 0, {}, warning, source), 2);
  EXPECT_EQ(source, ", from its random reads");
  EXPECT_EQ(warning, "");
  // A chip of 1-byte addresses against reads of 2: kept, with a doubt.
  PlanRequest request;
  request.chip = findChip("24C02");
  source.clear();
  EXPECT_EQ(chooseAddressBytes(survey, 0x50, 0, request, warning, source), 1);
  EXPECT_EQ(warning,
            "4 random reads of the traffic use 2-byte word addresses, but "
            "24C02 takes 1: is it the right chip?");
  EXPECT_EQ(source, "");
  // A few reads of 2 bytes among more of the chip's 1: no doubt.
  Survey most;
  most.randomReads[0x50] = {3, 2};
  warning.clear();
  EXPECT_EQ(chooseAddressBytes(most, 0x50, 0, request, warning, source), 1);
  EXPECT_EQ(warning, "");
  // A chip and no random read either way: nothing to doubt.
  warning.clear();
  EXPECT_EQ(chooseAddressBytes(Survey{}, 0x50, 0, request, warning, source), 1);
  EXPECT_EQ(warning, "");
  // No read shows it and nothing says it.
  EXPECT_NE(errorOf([&] {
              chooseAddressBytes(Survey{}, 0x50, 0, {}, warning, source);
            }).find("give --addr-bytes or --chip"),
            std::string::npos);
}

TEST(Plan, TheSmallestGenericChipThatHoldsTheAddresses) {
  const struct {
    int addressBytes;
    std::uint32_t highest;
    const char* chip;  // nullptr: none
  } cases[] = {{1, 0x00, "24C01"},   {1, 0x7f, "24C01"},   {1, 0x80, "24C02"},
               {1, 0xff, "24C02"},   {1, 0x100, nullptr},  {2, 0x0fff, "24C32"},
               {2, 0x1000, "24C64"}, {2, 0xffff, "24C512"}};
  for (const auto& c : cases) {
    const Chip* chip = smallestChipHolding(c.addressBytes, c.highest);
    EXPECT_EQ(chip ? std::string(chip->name) : "none", c.chip ? c.chip : "none")
        << c.addressBytes << " bytes, highest " << c.highest;
  }
}

TEST(Plan, BlockHintNamesTheChipThatSpansTheDevices) {
  EXPECT_EQ(blockHint(0x50, 0, {{0x68, 1}}), "");
  EXPECT_NE(blockHint(0x50, 0, {{0x51, 1}}).find("--chip 24C04"),
            std::string::npos);
  EXPECT_NE(blockHint(0x50, 0, {{0x53, 1}}).find("--chip 24C08"),
            std::string::npos);
  EXPECT_NE(blockHint(0x50, 0, {{0x57, 1}}).find("--chip 24C16"),
            std::string::npos);
  EXPECT_EQ(blockHint(0x50, 7, {{0x57, 1}}), "");  // modelled as one already
  // Only the device 4 above: the block select bit of a 24xx1025.
  EXPECT_NE(blockHint(0x51, 0, {{0x55, 1}}).find("--chip 24LC1025"),
            std::string::npos);
}

TEST(Plan, PagesTriedAreThoseOfTheChipsOfTheSize) {
  EXPECT_EQ(candidatePages(128), (std::vector<std::uint32_t>{8, 16}));
  EXPECT_EQ(candidatePages(256), (std::vector<std::uint32_t>{4, 8, 16}));
  EXPECT_EQ(candidatePages(65536), std::vector<std::uint32_t>{128});
  EXPECT_EQ(candidatePages(4), std::vector<std::uint32_t>{});
  EXPECT_EQ(pageRange(1, 0), (std::pair<std::uint32_t, std::uint32_t>{4, 16}));
  EXPECT_EQ(pageRange(2, 0),
            (std::pair<std::uint32_t, std::uint32_t>{32, 128}));
}

// A control file of `text` in the test's temporary directory.
std::string controlFile(const std::string& name, const std::string& text) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Traffic for device 0x68 first, so that the EEPROM's first START is the
// last event of the first run (`startAt` = RunEvents - 1) or just before
// it; then writes and reads of a 24C02 at 0x50 over several runs.
std::string trafficAcrossRuns(std::size_t startAt) {
  std::string text;
  std::size_t events = 0;
  while (events + 6 <= startAt) {
    text += "\nSTART\nSlaveADR D0 WR\nACK\n00\nACK\n\nSTOP\n";
    events += 6;
  }
  for (; events < startAt; ++events) text += "ACK\n";  // stray, ignored
  std::mt19937 random(7);
  const auto hex = [](unsigned value) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X\n", value & 0xff);
    return std::string(digits);
  };
  // Over a MiB, so that the file is read in more than one block.
  for (std::size_t transfer = 0; transfer < ControlSource::RunEvents / 2;
       ++transfer) {
    text += "\nSTART\nSlaveADR A0 WR\nACK\n" + hex(random()) + "ACK\n";
    const int n = 1 + static_cast<int>(random() % 12);
    if (random() % 2 == 0) {
      // Now and then a byte the chip refuses (its write control high).
      for (int i = 0; i < n; ++i)
        text += hex(random()) + (random() % 50 ? "ACK\n" : "NACK\n");
    } else {
      text += "\nSTART\nSlaveADR A1 RD\nACK\n";
      for (int i = 0; i < n; ++i)
        text += hex(random()) + (i + 1 < n ? "ACK\n" : "NACK\n");
    }
    text += "\nSTOP\n";
  }
  return text;
}

// --size takes the generic chip of that size whose device address bits are
// the device's own: a device at 0x50 with no chip given has none, so 512
// bytes of 1-byte word addresses are no chip's (24C04's are 256 at each of
// two addresses), and its page must be given.
TEST(Plan, TheSizeGivenTakesAChipWithTheDevicesAddressBits) {
  const ControlSource source(controlFile(
      "read.txt",
      "\nSTART\nSlaveADR A0 WR\nACK\n10\nACK\n\nSTART\nSlaveADR A1 RD\n"
      "ACK\n5A\nNACK\n\nSTOP\n"));
  std::string report;
  PlanRequest request;
  request.size = 512;
  EXPECT_EQ(errorOf([&] { makePlan(request, source, report); }),
            "--size 512 is the size of no chip in the table: give --page too");
  request.size = 256;
  const Plan plan = makePlan(request, source, report);
  EXPECT_EQ(plan.chipText, "24C02 (sizes given)");
  EXPECT_EQ(plan.geometry.page, 8u);
}

// Every EEPROM address, the last (0x57) too, gets its model in the one
// pass, so that the file needs no second reading.
TEST(Plan, EveryEepromAddressIsModelledInTheOnePass) {
  for (const int device : {0x50, 0x53, 0x57}) {
    SCOPED_TRACE(device);
    char address[2][8];
    std::snprintf(address[0], sizeof address[0], "%02X", device << 1);
    std::snprintf(address[1], sizeof address[1], "%02X", device << 1 | 1);
    const ControlSource source(controlFile(
        "device.txt", std::string("\nSTART\nSlaveADR ") + address[0] +
                          " WR\nACK\n10\nACK\n\nSTART\nSlaveADR " + address[1] +
                          " RD\nACK\n5A\nNACK\n\nSTOP\n"));
    const PlanRequest request;  // kept by the pass
    FirstPass first(request);
    source.eachRun([&](const bus::Run& run) { first.feed(run); });
    first.finish(source.lastLine());
    const EepromModel* model = first.model(device, 1);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->bytes()[0x10], 0x5A);
  }
}

// Addresses in findings have as many hex digits as the chip's highest: 4
// up to 64 KiB (0xFFFF), 5 above.
TEST(Plan, AddressDigitsFollowTheSize) {
  Plan plan;
  for (const auto& [size, digits] :
       {std::pair{256u, 4}, {0x10000u, 4}, {0x20000u, 5}}) {
    plan.geometry.size = size;
    EXPECT_EQ(addressDigits(plan), digits) << size;
  }
}

// The one pass hands the file over in runs, parsed on a thread of its own
// where there are threads, and makes a model for each device when it is
// first addressed: the plan's model must be that of every event in turn.
TEST(Plan, TheModelOfTheOnePassIsThatOfEveryEventInTurn) {
  for (const std::size_t startAt :
       {ControlSource::RunEvents - 1, ControlSource::RunEvents - 2}) {
    const std::string text = trafficAcrossRuns(startAt);
    const ControlSource source(controlFile("runs.txt", text));
    std::string report;
    // Its random reads are no EEPROM's: the chip is given.
    PlanRequest request;
    request.chip = findChip("24C02");
    const Plan plan = makePlan(request, source, report);
    ASSERT_TRUE(plan.model) << report;
    EXPECT_EQ(plan.geometry.size, 256u) << report;
    EepromModel expected(plan.geometry);
    const std::uint64_t last =
        forEachEvent(text, [&](const Event& e) { expected.feed(e); });
    expected.finish(last);
    EXPECT_EQ(source.lastLine(), last);
    const EepromModel& model = *plan.model;
    EXPECT_GT(model.bytesWritten(), 1000u);
    EXPECT_GT(model.bytesRead(), 1000u);
    EXPECT_GT(expected.findingCount(FindingKind::RefusedData), 10u);
    EXPECT_EQ(model.bytes(), expected.bytes());
    EXPECT_EQ(model.known(), expected.known());
    EXPECT_EQ(model.lines(), expected.lines());
    EXPECT_EQ(model.findings(), expected.findings());
    EXPECT_EQ(model.bytesRead(), expected.bytesRead());
    EXPECT_EQ(model.bytesWritten(), expected.bytesWritten());
  }
}

// A word address length that trails in random reads at the end of the
// first run is modelled no further; where it wins after all, the plan
// models it again in a second pass, its page inferred there as it would be
// in one.  Three 2-byte random reads, a run of current-address reads, then
// page writes of a chip of 16-byte pages read back with 1-byte addresses.
TEST(Plan, ALengthDroppedEarlyIsModelledAgainWhereItWins) {
  const auto hex = [](unsigned value) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X\n", value & 0xff);
    return std::string(digits);
  };
  std::string text;
  for (int i = 0; i < 3; ++i)
    text +=
        "\nSTART\nSlaveADR A0 WR\nACK\n00\nACK\n10\nACK\n\nSTART\nSlaveADR "
        "A1 RD\nACK\n55\nNACK\n\nSTOP\n";
  for (std::size_t i = 0; i < ControlSource::RunEvents / 4; ++i)
    text += "\nSTART\nSlaveADR A1 RD\nACK\n55\nNACK\n\nSTOP\n";
  std::mt19937 random(5);
  std::uint8_t memory[256] = {};
  for (int transfer = 0; transfer < 200; ++transfer) {
    const unsigned at = (random() % 32) * 8;
    text += "\nSTART\nSlaveADR A0 WR\nACK\n" + hex(at) + "ACK\n";
    for (unsigned i = 0; i < 16; ++i) {
      const auto value = static_cast<std::uint8_t>(random());
      memory[(at & ~15u) | ((at + i) & 15u)] = value;
      text += hex(value) + "ACK\n";
    }
    text += "\nSTOP\n\nSTART\nSlaveADR A0 WR\nACK\n" + hex(at & ~15u) +
            "ACK\n\nSTART\nSlaveADR A1 RD\nACK\n";
    for (unsigned i = 0; i < 16; ++i)
      text += hex(memory[(at & ~15u) + i]) + (i < 15 ? "ACK\n" : "NACK\n");
    text += "\nSTOP\n";
  }
  const ControlSource source(controlFile("dropped.txt", text));
  std::string report;
  const Plan plan = makePlan({}, source, report);
  ASSERT_TRUE(plan.model) << report;
  EXPECT_NE(report.find("page size 16 bytes, inferred from the read-backs"),
            std::string::npos)
      << report;
  EXPECT_EQ(plan.geometry.addressBytes, 1);
  EepromModel expected(plan.geometry);
  const std::uint64_t last =
      forEachEvent(text, [&](const Event& e) { expected.feed(e); });
  expected.finish(last);
  EXPECT_EQ(plan.model->bytes(), expected.bytes());
  EXPECT_EQ(plan.model->known(), expected.known());
  EXPECT_EQ(plan.model->findings(), expected.findings());
  EXPECT_EQ(plan.model->readsAgainstWrites(), 0u);
}

// A bad line several runs in is said with its number once the runs before
// it are taken; a taker that throws stops the parsing, which ends.
TEST(Plan, RunsEndAtABadLineOrWhenTheTakerStops) {
  // Six events a read, enough reads for three runs and a part.
  const std::size_t reads = 7 * ControlSource::RunEvents / 12;
  std::string text;
  for (std::size_t i = 0; i < reads; ++i)
    text += "\nSTART\nSlaveADR A1 RD\nACK\n7F\nNACK\n\nSTOP\n";
  const std::uint64_t bad = reads * 8 + 1;
  const ControlSource source(controlFile("bad.txt", text + "7f\n" + text));
  std::uint64_t taken = 0, addressings = 0;
  try {
    source.eachRun([&](const eeprom::Run& run) {
      taken += run.events.size();
      for (const Event& e : run.events)  // a pair stands for two
        taken += e.kind >= EventKind::DataAck;
      for (const std::uint32_t i : run.addressings)
        addressings += run.events[i].kind == EventKind::Address;
    });
    ADD_FAILURE() << "no error";
  } catch (const ControlError& error) {
    EXPECT_EQ(error.line(), bad);
  }
  EXPECT_EQ(taken, reads * 6);
  EXPECT_EQ(addressings, reads);
  int runs = 0;
  EXPECT_THROW(source.eachRun([&](const eeprom::Run&) {
    if (++runs == 2) throw std::runtime_error("enough");
  }),
               std::runtime_error);
  EXPECT_EQ(runs, 2);
}

// The first pass models every page a chip of 1-byte addresses may have
// with as few models as the traffic allows, parting them where a write
// wraps or a read takes the address a page-end write left: each page's
// model must be that page's model of every event in turn.  Writes of 1 to
// 20 bytes anywhere, current-address reads after them, random reads.
TEST(Plan, ThePagesOfTheOnePassAreEachThePagesOwnModel) {
  std::mt19937 random(11);
  const auto hex = [](unsigned value) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X\n", value & 0xff);
    return std::string(digits);
  };
  std::string text;
  for (int transfer = 0; transfer < 3000; ++transfer) {
    // Mostly short writes that end at a 4-byte page's end, which part the
    // pages only where a current-address read follows; now and then a
    // long one anywhere, which wraps.
    const bool wraps = random() % 200 == 0;
    const unsigned n = wraps ? 1 + random() % 20 : 1 + random() % 4;
    const unsigned at = wraps ? random() : (random() % 64) * 4 + 4 - n;
    text += "\nSTART\nSlaveADR A0 WR\nACK\n" + hex(at) + "ACK\n";
    // A write then a current-address read, a write then a random read,
    // or a random read alone.
    const unsigned kind = random() % 3;
    if (kind != 2) {
      for (unsigned i = 0; i < n; ++i) text += hex(random()) + "ACK\n";
      text += "\nSTOP\n";
    }
    if (kind == 1)
      text += "\nSTART\nSlaveADR A0 WR\nACK\n" + hex(random()) + "ACK\n";
    text += "\nSTART\n";
    text += "SlaveADR A1 RD\nACK\n";
    for (int i = 0; i < 3; ++i)
      text += hex(random() % 4) + (i < 2 ? "ACK\n" : "NACK\n");
    text += "\nSTOP\n";
  }
  const ControlSource source(controlFile("pages.txt", text));
  PlanRequest request;
  request.addressBytes = 1;
  FirstPass first(request);
  source.eachRun([&](const bus::Run& run) { first.feed(run); });
  first.finish(source.lastLine());
  for (const std::uint32_t page : {4u, 8u, 16u}) {
    SCOPED_TRACE(page);
    const EepromModel* model = first.model(0x50, 1, page);
    ASSERT_NE(model, nullptr);
    Geometry g = first.geometryFor(0x50, 1);
    g.page = page;
    EepromModel alone(g);
    const std::uint64_t last =
        forEachEvent(text, [&](const Event& e) { alone.feed(e); });
    alone.finish(last);
    EXPECT_EQ(model->bytes(), alone.bytes());
    EXPECT_EQ(model->known(), alone.known());
    EXPECT_EQ(model->lines(), alone.lines());
    EXPECT_EQ(model->findings(), alone.findings());
    EXPECT_EQ(model->readsAgainstWrites(), alone.readsAgainstWrites());
    EXPECT_GT(alone.findingCount(FindingKind::PageWrap), 0u);
  }
  // Pages that part get models of their own.
  EXPECT_NE(first.model(0x50, 1, 4), first.model(0x50, 1, 16));
}

}  // namespace
}  // namespace i2cdec::eeprom
