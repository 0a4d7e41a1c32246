#include "output/control_log.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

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

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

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

// Records the size of each block it is handed.
class BlockSink final : public Sink {
 public:
  bool write(std::string_view bytes) override {
    blocks.push_back(bytes.size());
    text.append(bytes);
    return true;
  }
  std::vector<std::size_t> blocks;
  std::string text;
};

// Lines at the edges of the 64 KiB block: many that fill it exactly, one
// that fills it with its line feed, and lines as long as the block or
// longer, which go straight through.
TEST(ControlLog, LinesAtTheBlockSizeArriveWhole) {
  constexpr std::size_t Block = 64 * 1024;
  const struct {
    const char* name;
    std::size_t length, count;
    std::vector<std::size_t> blocks;  // sizes handed over, in order
  } cases[] = {
      {"ManyFillTheBlockExactly", 1, Block / 2 + 1, {Block, 2}},
      {"OneFillsItWithItsLineFeed", Block - 1, 1, {Block}},
      {"AsLongAsTheBlock", Block, 1, {Block, 1}},
      {"LongerThanTheBlock",
       Block + 5000,
       2,
       {Block + 5000, 1, Block + 5000, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BlockSink console, file;
    ControlLog log(console, file);
    std::string expected;
    for (std::size_t i = 0; i < c.count; ++i) {
      const std::string text(c.length, static_cast<char>('a' + i % 26));
      log.emit(i % 2 == 0 ? 3 : 5, text);
      expected += text + "\n";
    }
    log.flush();
    EXPECT_EQ(file.text, expected);
    EXPECT_EQ(console.text, expected);
    EXPECT_EQ(file.blocks, c.blocks);
  }
}

// Pre-formatted lines go in eight bytes at a time, of which only `length`
// count.  They mix with emitted lines across blocks, every block ends on a
// line feed, and their last code drops a following repeat.
TEST(ControlLog, AppendedLinesMixWithEmittedOnes) {
  BlockSink console, file;
  ControlLog log(console, file);
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    log.emit(4, "SlaveADR A0 WR");
    const bool nack = i % 3 == 0;
    const char text[8] = {'5', 'A', '\n', 'N', 'A', 'C', 'K', '\n'};
    const char shorter[8] = {'5', 'A', '\n', 'A', 'C', 'K', '\n', '?'};
    log.appendLines(nack ? text : shorter, nack ? 8 : 7, 3);
    log.emit(3, "ACK");
    expected +=
        nack ? "SlaveADR A0 WR\n5A\nNACK\n" : "SlaveADR A0 WR\n5A\nACK\n";
  }
  log.flush();
  EXPECT_EQ(file.text, expected);
  EXPECT_EQ(console.text, expected);
  ASSERT_GT(file.blocks.size(), 2u);
  std::size_t at = 0;
  for (std::size_t block : file.blocks) {
    EXPECT_LE(block, 64u * 1024);
    at += block;
    EXPECT_EQ(file.text[at - 1], '\n');
  }
}

}  // namespace
}  // namespace i2cdec
