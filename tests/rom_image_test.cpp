#include "output/rom_image.h"

#include <gtest/gtest.h>

#include <string>

#include "output/sink.h"

namespace i2cdec {
namespace {

class FullSink final : public Sink {
 public:
  bool write(std::string_view bytes) override {
    ++writes;
    offered += bytes.size();
    return false;
  }
  int writes = 0;
  std::size_t offered = 0;
};

TEST(RomImage, OffTakesNothingAndNeverFails) {
  FullSink sink;
  RomImage image(sink, false);
  for (int i = 0; i < 200000; ++i) EXPECT_TRUE(image.writeByte(0x42));
  EXPECT_TRUE(image.flush());
  EXPECT_EQ(sink.writes, 0);
}

TEST(RomImage, OnKeepsEveryByteInOrder) {
  StringSink sink;
  RomImage image(sink, true);
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    const auto value = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(image.writeByte(value));
    expected.push_back(static_cast<char>(value));
  }
  ASSERT_TRUE(image.flush());
  EXPECT_EQ(sink.text, expected);
}

// A full disk shows when a block is handed over, and keeps showing.
TEST(RomImage, AFailedWriteIsReportedAndSticks) {
  FullSink sink;
  RomImage image(sink, true);
  EXPECT_TRUE(image.writeByte(1));
  EXPECT_FALSE(image.flush());
  EXPECT_FALSE(image.writeByte(2) && image.flush());
  int accepted = 0;
  while (image.writeByte(3)) ++accepted;
  EXPECT_GT(accepted, 0);
  EXPECT_FALSE(image.flush());
}

// Fails its first write and takes every later one.
class FlakySink final : public Sink {
 public:
  bool write(std::string_view bytes) override {
    if (writes++ == 0) return false;
    text.append(bytes);
    return true;
  }
  int writes = 0;
  std::string text;
};

// One failed block makes the data file incomplete for good: a disk that
// takes bytes again later must not hide it, however many blocks follow.
TEST(RomImage, AFailureSticksWhenTheSinkRecovers) {
  constexpr int Block = 64 * 1024;
  FlakySink sink;
  RomImage image(sink, true);
  int refused = 0;
  for (int i = 0; i < 3 * Block + 10; ++i) refused += !image.writeByte(7);
  EXPECT_EQ(refused, 3);  // once at every block handed over
  EXPECT_FALSE(image.flush());
  EXPECT_EQ(sink.writes, 1);
  EXPECT_EQ(sink.text, "");
}

}  // namespace
}  // namespace i2cdec
