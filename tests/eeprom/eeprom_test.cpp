// The EEPROM model over a table of traffic, the control-file parser, and
// the Intel HEX writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "bus/survey.h"
#include "eeprom/chips.h"
#include "eeprom/eeprom_model.h"
#include "eeprom/image_files.h"
#include "eeprom/map_page.h"

namespace i2cdec::eeprom {

using bus::TrafficSurvey;

// Sits outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, in the namespace of Finding itself. The braces to int make a byte print as a number, not
// as a character. Finding has further fields, which some rows of the table below set and which are
// not printed, so two findings that differ only there look the same in a failure message.
void PrintTo(const Finding& f, std::ostream* os) {
  *os << "{line " << f.line << ", kind " << static_cast<int>(f.kind)
      << ", address " << f.address << ", expected " << int{f.expected}
      << ", actual " << int{f.actual} << ", count " << f.count << "}";
}

namespace {

// Traffic in short words, one event each, on lines 1, 2, ...: S START,
// P STOP, W50 / R50 a write or read addressing of 7-bit device 0x50,
// + ACK, - NACK, two hex digits a data byte.
std::vector<Event> traffic(const std::string& script) {
  std::vector<Event> events;
  std::istringstream words(script);
  std::uint64_t line = 0;
  for (std::string w; words >> w;) {
    ++line;
    if (w == "S") {
      events.push_back({EventKind::Start, 0, line});
    } else if (w == "P") {
      events.push_back({EventKind::Stop, 0, line});
    } else if (w == "+") {
      events.push_back({EventKind::Ack, 0, line});
    } else if (w == "-") {
      events.push_back({EventKind::Nack, 0, line});
    } else if (w[0] == 'W' || w[0] == 'R') {
      // The marks S, P, + and - are tested first and no hex digit is W or R, so the first letter
      // alone tells an addressing from a data byte.
      const auto device = std::stoul(w.substr(1), nullptr, 16);
      // The event carries the byte as it is on the bus, with the direction in bit 0: W50 gives
      // 0xA0 and R50 gives 0xA1.
      events.push_back({EventKind::Address,
                        static_cast<std::uint8_t>(device << 1 | (w[0] == 'R')),
                        line});
    } else {
      // Whatever is left has to be hex: stoul throws on a word that does not start with a number,
      // so most typing errors in a script end the test instead of passing as data.
      events.push_back({EventKind::Data,
                        static_cast<std::uint8_t>(std::stoul(w, nullptr, 16)),
                        line});
    }
  }
  return events;
}

// The chip name must be one the table holds, as the result of findChip is used without a test. The
// values are matched to the fields of Geometry by position, so a field added or moved there has to
// be followed here. The base address is fixed at 0x50: scripts reach the other blocks of a chip
// through addresses above it, such as W53 for 0x310 on the 24C16.
Geometry geometryOf(const char* chipName) {
  const Chip* chip = findChip(chipName);
  return {chip->size,
          chip->page,
          chip->addressBytes,
          chip->deviceAddressBits,
          0x50,
          chip->readOnlyFrom,
          {},
          chip->deviceBitsShift,
          chip->blockBytes};
}

// What one address must hold after the traffic: both the byte and how it came to be known are
// compared. Where a read disagrees with what was known before, the tables expect Mismatch together
// with the byte read last, not the earlier one.
struct Cell {
  std::uint32_t address;
  std::uint8_t value;
  Known how;
};

TEST(EepromModel, TrafficGivesTheMemoryAndTheFindings) {
  using F = FindingKind;
  const struct {
    const char* name;
    const char* chip;
    const char* script;
    std::vector<Cell> memory;  // every other address stays unknown
    // The full list in order, not a selection; trailing fields left out of a row take their
    // defaults. For a page wrap the count is the bytes that went past the page's end: four bytes
    // from 0x06 in a page of 8 land on 6, 7, 0 and 1, which gives 2. A write of ten bytes from
    // 0x00 also wraps by 2, and there the next field is 2 as well, for the bytes of the same write
    // that were overwritten.
    std::vector<Finding> findings;
  } cases[] = {
      {"PageWriteWrapsInItsPageThenCurrentRead",
       "24C02",
       "S W50 + 06 + 01 + 02 + 03 + 04 + P  S R50 + 55 - P",
       {{0x06, 1, Known::Written},
        {0x07, 2, Known::Written},
        {0x00, 3, Known::Written},
        {0x01, 4, Known::Written},
        {0x02, 0x55, Known::Read}},
       {{14, F::PageWrap, 0x06, 0, 0, 2}}},
      {"PageWriteLongerThanItsPageOverwritesItself",
       "24C02",
       "S W50 + 00 + 01 + 02 + 03 + 04 + 05 + 06 + 07 + 08 + 09 + 0A + P",
       {{0x00, 9, Known::Written},
        {0x01, 0x0A, Known::Written},
        {0x02, 3, Known::Written},
        {0x03, 4, Known::Written},
        {0x04, 5, Known::Written},
        {0x05, 6, Known::Written},
        {0x06, 7, Known::Written},
        {0x07, 8, Known::Written}},
       {{26, F::PageWrap, 0x00, 0, 0, 2, 2}}},
      {"RandomReadWrapsAtTheChipsEnd",
       "24C02",
       "S W50 + FE + S R50 + 0A + 0B + 0C - P",
       {{0xFE, 0x0A, Known::Read},
        {0xFF, 0x0B, Known::Read},
        {0x00, 0x0C, Known::Read}},
       {}},
      {"CurrentReadAfterARead",
       "24C01",
       "S W50 + 10 + S R50 + 01 + 02 - P  S R50 + 03 - P",
       {{0x10, 1, Known::Read}, {0x11, 2, Known::Read}, {0x12, 3, Known::Read}},
       {}},
      {"AbandonedWriteIsNotWrittenAndLosesTheAddress",
       "24C02",
       "S W50 + 20 + AA + S R50 + 77 - P",
       {},
       {{8, F::AbandonedWrite, 0x20, 0, 0, 1},
        {11, F::UnplacedRead, 0, 0, 0, 1}}},
      {"WriteAtTheEndOfTheCaptureIsAbandoned",
       "24C02",
       "S W50 + 20 + AA + BB +",
       {},
       {{9, F::AbandonedWrite, 0x20, 0, 0, 2}}},
      {"RefusedWritesInARowAreOneFinding",
       "24C02",
       "S W50 - P S W50 - P S W50 + 30 + 77 + P S W50 - P",
       {{0x30, 0x77, Known::Written}},
       {{3, F::RefusedWrite, 0, 0, 0, 2}, {19, F::RefusedWrite, 0, 0, 0, 1}}},
      {"NackedReadAddressingDoesNothing",
       "24C02",
       "S W50 + 40 + P S R50 - P S R50 + 99 - P",
       {{0x40, 0x99, Known::Read}},
       {}},
      // A chip NACKs data with its write control high, and then writes
      // nothing of the transfer; its address stays at the word address.
      {"NackedDataByteWritesNothingOfTheWrite",
       "24C02",
       "S W50 + 10 + AA - BB + P S R50 + 55 - P",
       {{0x10, 0x55, Known::Read}},
       {{7, F::RefusedData, 0x10, 0, 0, 2}}},
      {"NackedReadBetweenRefusedWritesEndsTheirRun",
       "24C02",
       "S W50 - P S R50 - P S W50 - P",
       {},
       {{3, F::RefusedWrite, 0, 0, 0, 1}, {11, F::RefusedWrite, 0, 0, 0, 1}}},
      {"NackedWordAddressLeavesTheNextReadUnplaced",
       "24C02",
       "S W50 + 10 + 11 + P S W50 + 20 - P S R50 + 44 - P",
       {{0x10, 0x11, Known::Written}},
       {{18, F::UnplacedRead, 0, 0, 0, 1}}},
      {"TwoReadsOfOneAddressThatDisagree",
       "24C02",
       "S W50 + 10 + S R50 + 01 - P S W50 + 10 + S R50 + 02 - P",
       {{0x10, 0x02, Known::Mismatch}},
       {{20, F::ReadMismatch, 0x10, 0x01, 0x02, 0, 0, Known::Read}}},
      {"UnplacedReadIsReportedAtItsFirstByte",
       "24C02",
       "S R50 + 01 + 02 + 03 - P",
       {},
       {{4, F::UnplacedRead, 0, 0, 0, 3}}},
      {"OneOfTwoAddressBytesThenStopLosesTheAddress",
       "24C32",
       "S W50 + 01 + 23 + 5A + P S W50 + 07 + P S R50 + 66 - P",
       {{0x123, 0x5A, Known::Written}},
       {{20, F::UnplacedRead, 0, 0, 0, 1}}},
      {"AddressWrittenThenStopThenARead",
       "24C02",
       "S W50 + 40 + P S R50 + 66 - P",
       {{0x40, 0x66, Known::Read}},
       {}},
      // The 24AA02UID's and 24AA025UID's upper halves acknowledge writes
      // and keep their bytes.
      {"ReadOnlyUpperHalfOf24AA02UID",
       "24AA02UID",
       "S W50 + 80 + 11 + P S W50 + 7F + 22 + P",
       {{0x7F, 0x22, Known::Written}},
       {{8, F::ReadOnlyWrite, 0x80, 0, 0, 1}}},
      {"ReadOnlyAreaKeepsItsBytes",
       "24AA025UID",
       "S W50 + 80 + 11 + P S W50 + 7F + 22 + P S W50 + 80 + S R50 + 33 - P",
       {{0x7F, 0x22, Known::Written}, {0x80, 0x33, Known::Read}},
       {{8, F::ReadOnlyWrite, 0x80, 0, 0, 1}}},
      {"ReadDisagreesWithTheWrite",
       "24C02",
       "S W50 + 40 + 11 + P S W50 + 40 + S R50 + 22 - P",
       {{0x40, 0x22, Known::Mismatch}},
       {{17, F::ReadMismatch, 0x40, 0x11, 0x22, 0, 0, Known::Written}}},
      {"OtherDevicesAreNotThisChip",
       "24C02",
       "S W51 + 00 + FF + P S W68 + 00 + P",
       {},
       {}},
      {"BlockSelectBitsAreHighAddressBits",
       "24C16",
       "S W53 + 10 + 99 + P S W57 + FF + S R57 + 01 + 02 - P",
       {{0x310, 0x99, Known::Written},
        {0x7FF, 0x01, Known::Read},
        {0x000, 0x02, Known::Read}},
       {}},
      {"TwoByteWordAddresses",
       "24C32",
       "S W50 + 01 + 23 + 5A + P S R50 + 5B - P",
       {{0x123, 0x5A, Known::Written}, {0x124, 0x5B, Known::Read}},
       {}},
      // The block select bit above the chip select bits: 0x54 is the
      // upper half of the chip at 0x50, and a read wraps within its half.
      {"BlockSelectAboveTheChipSelectBits",
       "24LC1025",
       "S W54 + 00 + 10 + AA + P S W50 + 00 + 10 + BB + P "
       "S W54 + FF + FF + S R54 + 01 + 02 - P S W51 + 00 + 00 + CC + P",
       {{0x10010, 0xAA, Known::Written},
        {0x00010, 0xBB, Known::Written},
        {0x1FFFF, 0x01, Known::Read},
        {0x10000, 0x02, Known::Read}},
       {}},
      {"BlockOf24LC515IgnoresTheWordAddressTopBit",
       "24LC515",
       "S W50 + 80 + 05 + 66 + P S W54 + 00 + 05 + 77 + P "
       "S W50 + 7F + FF + S R50 + 01 + 02 - P",
       {{0x0005, 0x66, Known::Written},
        {0x8005, 0x77, Known::Written},
        {0x7FFF, 0x01, Known::Read},
        {0x0000, 0x02, Known::Read}},
       {}},
      {"FourBytePagesOfX24C02",
       "X24C02",
       "S W50 + 02 + 01 + 02 + 03 + P",
       {{0x02, 1, Known::Written},
        {0x03, 2, Known::Written},
        {0x00, 3, Known::Written}},
       {{12, F::PageWrap, 0x02, 0, 0, 1}}},
      {"DeviceBitAboveTwoAddressBytes",
       "24M01",
       "S W51 + FF + FF + 01 + 02 + P",
       {{0x1FFFF, 0x01, Known::Written}, {0x1FF00, 0x02, Known::Written}},
       {{12, F::PageWrap, 0x1FFFF, 0, 0, 1}}},
  };
  for (const auto& c : cases) {
    // The checks below do not stop at a failure, so the name is what ties a message to its row.
    SCOPED_TRACE(c.name);
    EepromModel model(geometryOf(c.chip));
    const auto events = traffic(c.script);
    for (const Event& e : events) model.feed(e);
    // A write can still be open when the events run out, with neither STOP nor START to settle it.
    // Only this call tells the model that nothing follows, and the case that ends in the middle of
    // a write expects its finding on the line passed here.
    model.finish(events.back().line);
    std::map<std::uint32_t, Cell> expected;
    // Keyed by address, so a row that listed an address twice would be checked against its last
    // entry only.
    for (const Cell& cell : c.memory) expected[cell.address] = cell;
    // Walks the whole chip and not just the listed cells, so a byte put at a wrong address fails
    // there as well as at the address where it is missing.
    for (std::uint32_t a = 0; a < model.bytes().size(); ++a) {
      const auto it = expected.find(a);
      if (it == expected.end()) {
        // Only the state is checked here; what the byte array holds for an unknown address is left
        // open.
        EXPECT_EQ(model.known()[a], Known::Unknown) << "address " << a;
      } else {
        EXPECT_EQ(model.known()[a], it->second.how) << "address " << a;
        EXPECT_EQ(model.bytes()[a], it->second.value) << "address " << a;
      }
    }
    EXPECT_EQ(model.findings(), c.findings);
  }
}

// Bytes the read-only area kept are not counted as written; a two-byte
// word address, a STOP and a read is a random read to the survey.
TEST(EepromModel, WhatTheCountsAndTheSurveyTake) {
  // The read-only area of this chip starts at 0x80. The first write puts one byte at 0x7F, just
  // below it, and the second sends two bytes into it, so one of the three data bytes counts.
  EepromModel model(geometryOf("24AA02UID"));
  const auto events = traffic("S W50 + 7F + 01 + P S W50 + 80 + 02 + 03 + P");
  for (const Event& e : events) model.feed(e);
  model.finish(events.back().line);
  EXPECT_EQ(model.bytesWritten(), 1u);

  TrafficSurvey survey;
  for (const Event& e : traffic("S W50 + 01 + 23 + P S R50 + 5B - P"))
    survey.feed(e);
  // The second index is the number of word address bytes less one: the two bytes 01 23 count at
  // index 1, and the same read must not count at index 0 too.
  EXPECT_EQ(survey.survey().randomReads[0x50][1], 1u);
  EXPECT_EQ(survey.survey().randomReads[0x50][0], 0u);
}

// --start-address: where a read at power-up begins; findings beyond the
// listed ones are counted, not kept.
TEST(EepromModel, StartAddressAndBoundedFindings) {
  Geometry geometry = geometryOf("24C02");
  // Has to be set before the model is built from the geometry. The same kind of read without it is
  // an unplaced read in the table above, while here it fills 0x20 and 0x21 and leaves no finding.
  geometry.startAddress = 0x20;
  EepromModel placed(geometry);
  for (const Event& e : traffic("S R50 + 01 + 02 - P")) placed.feed(e);
  // The script has eight words, so 8 is the line of its last event.
  placed.finish(8);
  EXPECT_EQ(placed.bytes()[0x20], 1);
  EXPECT_EQ(placed.bytes()[0x21], 2);
  EXPECT_TRUE(placed.findings().empty());

  EepromModel refused(geometryOf("24C02"));
  std::string script;
  // The number of transfers has to stay above MaxListed, or the list would never fill up. Each
  // transfer has one refused data byte and so adds one finding to the count.
  for (int i = 0; i < 1500; ++i) script += "S W50 + 10 + AA - P ";
  const auto events = traffic(script);
  for (const Event& e : events) refused.feed(e);
  refused.finish(events.back().line);
  EXPECT_EQ(refused.findings().size(), EepromModel::MaxListed);
  EXPECT_EQ(refused.findingCount(FindingKind::RefusedData), 1500u);
}

// The tool models a chip of unknown size as a memory of every address its
// word address reaches and narrows that to the size the addresses chose.
// On random traffic (writes that wrap their page, NACKed and abandoned
// writes, reads that run on, current-address reads), wherever the traffic
// placed no byte at or above the size, the narrowed model is the model of
// that size.
TEST(EepromModel, NarrowedIsTheModelOfTheSmallerSize) {
  // A fixed seed gives the same traffic in each run, so a failing round can be repeated.
  std::uint32_t seed = 12345;
  // Gives 0 to n - 1, and n must not be 0. The result is taken from the upper half of the seed
  // because the low bits of a generator that wraps at a power of two repeat after short cycles.
  // The wrap itself is well defined, as the type is unsigned.
  const auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::uint32_t size = 8u << next(6);  // 8 .. 256
    // Draws 4, 8 or 16 but never more than the chip holds: a chip of 8 bytes that draws 16 gets a
    // page of 8.
    const std::uint32_t page = std::min<std::uint32_t>(size, 4u << next(3));
    std::string script;
    for (int transfer = 0, n = 1 + static_cast<int>(next(6)); transfer < n;
         ++transfer) {
      const bool read = next(3) == 0;
      const bool random = next(2) == 0;
      script += " S W50 +";
      // For a size of 8 this draws 0 to 9, so some rounds go past the end. For 256 it can reach
      // 319, which the mask below brings back into one byte: 319 becomes 3F.
      const std::uint32_t address = next(size + size / 4);  // a few beyond
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", address & 0xff);
      if (!read || random) script += std::string(" ") + hex + " +";
      if (read) {
        // A current-address read sends no word address, so the write addressing added above is
        // taken off again. The 8 is the length of that text with its leading space and must change
        // with it.
        if (random)
          script += " S";
        else
          script = script.substr(0, script.size() - 8) + " S";
        script += " R50 +";
        // One to ten bytes, the last one NACKed, which is how a master ends a read.
        for (int b = 0, m = 1 + static_cast<int>(next(10)); b < m; ++b) {
          std::snprintf(hex, sizeof hex, "%02X", next(256));
          script += std::string(" ") + hex + (b + 1 < m ? " +" : " -");
        }
      } else {
        // Zero to eleven bytes. With none, the transfer only sets the address for a later read;
        // with more than the page has left, it wraps. About one byte in twenty is refused, and the
        // script goes on after it.
        for (int b = 0, m = static_cast<int>(next(12)); b < m; ++b) {
          std::snprintf(hex, sizeof hex, "%02X", next(256));
          script += std::string(" ") + hex + (next(20) == 0 ? " -" : " +");
        }
      }
      // One transfer in eight gets no STOP, so the START of the next one comes while it is still
      // open, which abandons a write that had data.
      if (next(8) != 0) script += " P";
    }
    const std::vector<Event> events = traffic(script);
    // Both models get the same events and the same page; only the size differs.
    const auto run = [&](std::uint32_t modelSize) {
      EepromModel model({modelSize, page, 1, 0, 0x50, 0, {}});
      for (const Event& e : events) model.feed(e);
      // Lines run from 1 to the number of events, so this is one past the last.
      model.finish(events.size() + 1);
      return model;
    };
    EepromModel wide = run(256);
    // A byte at or above the size has no cell of the same number in the smaller chip, so the two
    // cannot be compared. Traffic that placed nothing counts as 0 and is compared. With a size of
    // 256 no round is skipped, as one address byte cannot reach further.
    if (wide.highestAddress().value_or(0) >= size) continue;
    const EepromModel exact = run(size);
    wide.narrowTo(size);
    ++compared;
    // These checks end the test at the first round that differs, and the script is printed so that
    // its traffic can be fed again alone.
    ASSERT_EQ(wide.bytes(), exact.bytes()) << script;
    ASSERT_EQ(wide.known(), exact.known()) << script;
    ASSERT_EQ(wide.lines(), exact.lines()) << script;
    ASSERT_EQ(wide.findings(), exact.findings()) << script;
    ASSERT_EQ(wide.readsAgainstWrites(), exact.readsAgainstWrites());
    ASSERT_EQ(wide.bytesRead(), exact.bytesRead());
    ASSERT_EQ(wide.bytesWritten(), exact.bytesWritten());
    // The counts are compared as well as the lists, because a list is bounded and the counts are
    // not.
    for (std::size_t k = 0; k < FindingKinds; ++k)
      ASSERT_EQ(wide.findingCount(static_cast<FindingKind>(k)),
                exact.findingCount(static_cast<FindingKind>(k)));
  }
  // Keeps the test from passing on nothing: if the skip above took nearly all rounds, no
  // comparison would have been made. More than a third of the 3000 must get through.
  EXPECT_GT(compared, 1000);
}

// The map: 16 cells a row up to 64 KiB, a finding inside a folded run
// linked to the fold's cell, names escaped.
TEST(MapPage, RowsFoldsLinksAndEscaping) {
  EepromModel model(geometryOf("24C512"));
  const auto events = traffic("S W50 + 00 + 10 + S R50 + 01 + 02 - P");
  for (const Event& e : events) model.feed(e);
  model.finish(events.back().line);
  MapPage page;
  page.heading = "24C512 <&>";
  page.control = "a&b<c>.txt";
  // Put in by hand, since the traffic gives no finding at 0x8000; the page is drawn from the
  // findings in MapPage, whatever the model holds.
  page.findings.push_back({3, true, 0x8000, "inside a fold"});
  const std::string html = mapPage(page, model);
  // The row of 0x0010: 16 cells, the two read and 14 unknown.
  const auto row = html.find("<div data-addr=\"16\"");
  // Has to stop the test, not just note the failure: substr throws when it starts at npos.
  ASSERT_NE(row, std::string::npos);
  // Cut at the row's own closing tag, so that the count below takes in no cells of later rows.
  const std::string cells = html.substr(row, html.find("</div>", row) - row);
  std::size_t n = 0;
  for (auto at = cells.find("<span"); at != std::string::npos;
       at = cells.find("<span", at + 1))
    ++n;
  EXPECT_EQ(n, 16u);
  // 0x8000 lies in the fold from 0x0020: the link goes to the fold.
  const auto link = html.find("<a href=\"#a");
  ASSERT_NE(link, std::string::npos);
  // The searched text has 11 characters, the last being the first letter of the target, so 10
  // skips to just after the hash sign. The target then runs up to the closing quote and can be
  // compared with an id as it stands.
  const std::string target =
      html.substr(link + 10, html.find('"', link + 10) - link - 10);
  EXPECT_NE(html.find("id=\"" + target + "\""), std::string::npos) << target;
  // Checks that the raw text appears nowhere in the page; the next two check that the escaped
  // forms do, so a name that was simply dropped would fail too.
  EXPECT_EQ(html.find("<&>"), std::string::npos);
  EXPECT_NE(html.find("24C512 &lt;&amp;&gt;"), std::string::npos);
  EXPECT_NE(html.find("a&amp;b&lt;c&gt;.txt"), std::string::npos);
}

TEST(IntelHex, RunsOfKnownBytesAndSegments) {
  // Twice 64 KiB, so that there are addresses a 16-bit record address cannot reach.
  std::vector<std::uint8_t> bytes(0x20000, 0);
  std::vector<Known> known(bytes.size(), Known::Unknown);
  // Sets the state along with the byte, because the writer leaves out whatever is still Unknown.
  const auto put = [&](std::uint32_t a, std::uint8_t v) {
    bytes[a] = v;
    known[a] = Known::Read;
  };
  put(0, 0x0A);
  put(1, 0x0D);
  put(2, 0x1A);
  // One byte more than a record holds here: 16 go into the record at 0x0100 and the last one into
  // its own at 0x0110.
  for (std::uint32_t a = 0x100; a < 0x111; ++a) put(a, 0xEE);  // 17 bytes
  put(0xFFFF, 0x11);  // a run across 64 KiB is cut at the boundary
  put(0x10000, 0x22);
  // Each record is length, address, type, data and checksum, the checksum bringing the sum of all
  // bytes to 0 modulo 256. In the first, 03 + 0A + 0D + 1A is 34, so it ends in CC. The type 04
  // record sets the upper 16 address bits to 0001, which is why the byte at 0x10000 follows with
  // address 0000; the type 01 record ends the file.
  EXPECT_EQ(intelHex(bytes, known),
            ":030000000A0D1ACC\n"
            ":10010000EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE0F\n"
            ":01011000EE00\n"
            ":01FFFF0011F0\n"
            ":020000040001F9\n"
            ":0100000022DD\n"
            ":00000001FF\n");
  // An image has no gaps, so the unknown middle byte comes out as the fill value and its stored 2
  // is not used. The expected text is a C string and would end early at a zero byte, so none is
  // used here.
  EXPECT_EQ(binaryImage({1, 2, 3},
                        {Known::Read, Known::Unknown, Known::Written}, 0xFF),
            "\x01\xFF\x03");
}

}  // namespace
}  // namespace i2cdec::eeprom
