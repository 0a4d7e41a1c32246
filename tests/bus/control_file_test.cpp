// The control file's lines read back as the bus's events.

#include "bus/control_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bus/words.h"

namespace i2cdec::bus {
namespace {

TEST(ControlFile, EveryLineI2cdecWritesAndNothingElse) {
  std::vector<Event> events;
  forEachEvent("\r\nSTART\r\nSlaveADR A1 RD\nACK\n7F\nNACK\n\nSTOP",
               [&](const Event& e) { events.push_back(e); });
  const std::vector<std::pair<EventKind, int>> expected = {
      {EventKind::Start, 0}, {EventKind::Address, 0xA1},
      {EventKind::Ack, 0},   {EventKind::Data, 0x7F},
      {EventKind::Nack, 0},  {EventKind::Stop, 0}};
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, expected[i].first);
    EXPECT_EQ(events[i].value, expected[i].second);
  }
  EXPECT_EQ(events[0].line, 2u);
  EXPECT_EQ(events[5].line, 8u);

  for (const char* bad :
       {"start", "7f", "SlaveADR A1 WR", "SlaveADR A0 RD", "SlaveADR  A0 W",
        "ACK ", " ACK", "0", "123", "SlaveADR G0 WR", "STOP\r\r"}) {
    SCOPED_TRACE(bad);
    try {
      forEachEvent(std::string("START\n") + bad + "\nSTOP\n",
                   [](const Event&) {});
      ADD_FAILURE() << "accepted";
    } catch (const ControlError& error) {
      EXPECT_EQ(error.line(), 2u);
    }
  }
}

// Read with pairs, any text gives the same events, each pair taken apart,
// and those the lines give one by one.
TEST(ControlFile, PairsAreTheirTwoEvents) {
  const char* lines[] = {
      "START\n", "STOP\n", "SlaveADR A0 WR\n", "ACK\n",  "NACK\n",
      "\n",      "3C\n",   "ACK\r\n",          "9F\r\n", "NACKX\n"};
  std::uint32_t seed = 99;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int n = 0; n < 40; ++n) {
      seed = seed * 1103515245u + 12345u;
      const std::uint32_t pick = (seed >> 16) % 100;
      // Mostly data bytes and acknowledges, now and then a bad line.
      text += pick < 40   ? lines[6]
              : pick < 70 ? lines[3]
              : pick < 80 ? lines[4]
              : pick < 99 ? lines[pick % 9]
                          : lines[9];
    }
    const auto read = [&](auto pairs) {
      std::vector<Event> events;
      std::uint64_t errorLine = 0;
      try {
        forEachEvent<decltype(pairs)::value>(text, [&](const Event& e) {
          if (e.kind < EventKind::DataAck) return events.push_back(e);
          const auto [data, acknowledge] = unpaired(e);
          events.push_back(data);
          events.push_back(acknowledge);
        });
      } catch (const ControlError& error) {
        errorLine = error.line();
      }
      return std::pair(events, errorLine);
    };
    const auto plain = read(std::false_type{});
    const auto paired = read(std::true_type{});
    // And both as the lines read one at a time say, up to the first bad
    // one: the parser reads some of them two at a time in place.
    std::vector<std::pair<EventKind, std::uint64_t>> byLine;
    std::uint64_t number = 0, firstBad = 0;
    std::istringstream stream(text);
    for (std::string l; !firstBad && std::getline(stream, l);) {
      ++number;
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l.empty()) continue;
      const EventKind kind = l == "START"    ? EventKind::Start
                             : l == "STOP"   ? EventKind::Stop
                             : l == "ACK"    ? EventKind::Ack
                             : l == "NACK"   ? EventKind::Nack
                             : l.size() == 2 ? EventKind::Data
                                             : EventKind::Address;
      if (l == "NACKX")
        firstBad = number;
      else
        byLine.push_back({kind, number});
    }
    ASSERT_EQ(plain.second, firstBad) << text;
    ASSERT_EQ(plain.first.size(), byLine.size()) << text;
    for (std::size_t i = 0; i < byLine.size(); ++i) {
      ASSERT_EQ(plain.first[i].kind, byLine[i].first) << text;
      ASSERT_EQ(plain.first[i].line, byLine[i].second) << text;
    }
    ASSERT_EQ(plain.second, paired.second) << text;
    ASSERT_EQ(plain.first.size(), paired.first.size()) << text;
    for (std::size_t i = 0; i < plain.first.size(); ++i) {
      ASSERT_EQ(plain.first[i].kind, paired.first[i].kind) << text;
      ASSERT_EQ(plain.first[i].value, paired.first[i].value) << text;
      ASSERT_EQ(plain.first[i].line, paired.first[i].line) << text;
    }
  }
}

// Every event's line as the words give it reads back as that event, for
// every address and data byte.
TEST(ControlFile, WhatTheWordsWriteReadsBack) {
  std::string text;
  std::vector<Event> written;
  std::uint64_t line = 0;
  const auto add = [&](EventKind kind, int value) {
    const Event event{kind, static_cast<std::uint8_t>(value), 0};
    if (words::linesOf(kind) == 2) {
      text += '\n';
      ++line;
    }
    written.push_back(
        {kind == EventKind::RepeatedStart ? EventKind::Start : kind,
         event.value, ++line});
    text += words::LineText(event).view();
    text += '\n';
  };
  for (int v = 0; v < 256; ++v) {
    add(v % 2 ? EventKind::RepeatedStart : EventKind::Start, 0);
    add(EventKind::Address, v);
    add(EventKind::Ack, 0);
    add(EventKind::Data, v);
    add(EventKind::Nack, 0);
    add(EventKind::Stop, 0);
  }
  std::vector<Event> read;
  forEachEvent(text, [&](const Event& e) { read.push_back(e); });
  ASSERT_EQ(read.size(), written.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].kind, written[i].kind) << i;
    EXPECT_EQ(read[i].value, written[i].value) << i;
    EXPECT_EQ(read[i].line, written[i].line) << i;
  }
}

// Runs come from buffers filled again and again: each run's addressings
// are its own, every one an address event of that run, and none of a run
// handed over before.
TEST(ControlFile, EachRunListsOnlyItsOwnAddressings) {
  const std::string path = ::testing::TempDir() + "runs-" +
                           std::to_string(std::random_device{}()) + ".txt";
  std::string text;
  std::uint64_t addresses = 0;
  // Seven events a transfer, in more runs than buffers go round.
  for (std::size_t n = 0; n < 8 * ControlSource::RunEvents / 7; ++n) {
    text += "\nSTART\nSlaveADR A0 WR\nACK\n10\nACK\n20\nACK\n";
    text +=
        n % 3 ? "\nSTOP\n" : "\nSTART\nSlaveADR A1 RD\nACK\n5A\nNACK\n\nSTOP\n";
    addresses += n % 3 ? 1 : 2;
  }
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  std::uint64_t runs = 0, listed = 0;
  ControlSource(path).eachRun([&](const bus::Run& run) {
    ++runs;
    std::uint64_t inRun = 0;
    for (const Event& e : run.events) inRun += e.kind == EventKind::Address;
    EXPECT_EQ(run.addressings.size(), inRun) << "run " << runs;
    for (const std::uint32_t at : run.addressings) {
      ASSERT_LT(at, run.events.size());
      EXPECT_EQ(run.events[at].kind, EventKind::Address);
    }
    listed += run.addressings.size();
  });
  std::remove(path.c_str());
  EXPECT_GT(runs, 6u);
  EXPECT_EQ(listed, addresses);
}

}  // namespace
}  // namespace i2cdec::bus
