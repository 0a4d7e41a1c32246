#include "output/control_log.h"

#include <gtest/gtest.h>

#include <string>

#include "output/sink.h"

namespace i2cdec {
namespace {

struct Emitted {
  int code;
  const char* text;
};

struct LogCase {
  const char* name;
  std::vector<Emitted> events;
  std::string lines;
};

const LogCase LogCases[] = {
    {"NothingLeavesBothEmpty", {}, ""},
    {"StartStartIsOneBlock",
     {{1, "\nSTART"}, {1, "\nSTART"}, {4, "SlaveADR A0 WR"}},
     "\nSTART\nSlaveADR A0 WR\n"},
    {"StopStopIsOneBlock", {{2, "\nSTOP"}, {2, "\nSTOP"}}, "\nSTOP\n"},
    {"StopThenStartAreBoth",
     {{2, "\nSTOP"}, {1, "\nSTART"}},
     "\nSTOP\n\nSTART\n"},
    {"DroppedEventStillCountsAsPrevious",
     {{1, "\nSTART"}, {1, "\nSTART"}, {1, "\nSTART"}, {2, "\nSTOP"}},
     "\nSTART\n\nSTOP\n"},
    {"SameCodeWithOtherTextIsDropped", {{3, "ACK"}, {3, "NACK"}}, "ACK\n"},
};

class ControlLogCase : public ::testing::TestWithParam<LogCase> {};

TEST_P(ControlLogCase, ConsoleAndFileGetTheSameLines) {
  StringSink console, file;
  ControlLog log(console, file);
  for (const Emitted& e : GetParam().events) log.emit(e.code, e.text);
  log.flush();
  EXPECT_EQ(file.text, GetParam().lines);
  EXPECT_EQ(console.text, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Events, ControlLogCase, ::testing::ValuesIn(LogCases),
                         [](const auto& info) { return info.param.name; });

TEST(ControlLog, NothingReachesTheSinksBeforeFlush) {
  StringSink console, file;
  ControlLog log(console, file);
  log.emit(1, "\nSTART");
  EXPECT_EQ(file.text, "");
  log.flush();
  log.flush();
  EXPECT_EQ(file.text, "\nSTART\n");
}

// Lines that straddle the internal block boundary arrive whole and in order.
TEST(ControlLog, ManyLinesCrossBlockBoundariesIntact) {
  StringSink console, file;
  ControlLog log(console, file);
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    const bool address = i % 2 == 0;
    const char* text = address ? "SlaveADR A0 WR" : "NACK";
    log.emit(address ? 4 : 3, text);
    expected += text;
    expected += '\n';
  }
  log.flush();
  EXPECT_EQ(file.text, expected);
  EXPECT_EQ(console.text, expected);
}

}  // namespace
}  // namespace i2cdec
