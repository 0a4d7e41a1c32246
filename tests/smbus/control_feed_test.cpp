// A control file read from disk, its transactions gathered, named and shown
// on threads of their own where the build has them, gives what the same
// text gives read in one pass; and the bytes that carry transactions from
// one thread to the next give back every field.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bus/control_file.h"
#include "output/sink.h"
#include "smbus/session.h"
#include "smbus/sources.h"
#include "smbus/traffic.h"
#include "smbus/transaction_stream.h"
#include "smbus/writers.h"

namespace i2cdec::smbus {
namespace {

using testing::Traffic;
using Bytes = std::vector<std::uint8_t>;

// Varied PMBus traffic, long enough to fill many of the blocks handed
// between threads: pages, words with a PEC right and wrong, status, block
// strings, Group Commands, a write no device answers, bytes that fit no
// protocol; it ends inside a transaction.
Traffic longTraffic(int rounds) {
  Traffic t;
  std::mt19937 random(7);
  const auto byte = [&] { return static_cast<std::uint8_t>(random()); };
  for (int i = 0; i < rounds; ++i) {
    const int device = 0x40 + i % 3;
    t.write(device, {0x00, static_cast<std::uint8_t>(i % 2)}, true);
    t.writeRead(device, {0x8B}, {byte(), byte()}, true, i % 5 == 0);
    t.writeRead(device, {0x79}, {byte(), byte()}, true);
    t.writeRead(device, {0x99}, {3, 'A', 'B', byte()}, i % 2 == 0);
    t.start().address(0x40, false).byte(0x01).byte(0x80);
    t.start().address(0x41, false).byte(0x01).byte(byte()).stop();
    t.write(0x50, {byte(), byte(), byte(), byte(), byte(), byte(), byte()});
    t.start().address(0x33, false, false).stop();
  }
  t.start().address(0x40, false).byte(0x8B);
  return t;
}

// A control file on disk, removed at the end.
class ControlFile {
 public:
  explicit ControlFile(const std::string& text) {
    path_ = std::filesystem::temp_directory_path() /
            ("smbus-feed-" + std::to_string(std::random_device{}()) + ".ctl");
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~ControlFile() { std::filesystem::remove(path_); }
  ControlFile(const ControlFile&) = delete;
  ControlFile& operator=(const ControlFile&) = delete;
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::string textOf(const std::string& control, bool fromFile,
                   const Settings& settings) {
  StringSink sink;
  const Timeline none;
  TextWriter writer(sink, none);
  Session session(settings, {&writer});
  if (fromFile) {
    feedControlFile(ControlFile(control).path(), session);
  } else {
    feedControlText(control, session);
  }
  return sink.text;
}

TEST(ControlFeed, AFileGivesWhatItsTextGives) {
  const std::string control = longTraffic(3000).controlFile();
  for (const Layer layer : {Layer::Smbus, Layer::Pmbus, Layer::Sbs}) {
    Settings settings;
    settings.layer = layer;
    SCOPED_TRACE(static_cast<int>(layer));
    const std::string text = textOf(control, false, settings);
    ASSERT_GT(text.size(), 1u << 20);
    EXPECT_EQ(textOf(control, true, settings), text);
  }
}

// A bad line after many blocks: its error, with its number, once every
// transaction before it has been shown.
TEST(ControlFeed, ABadLineFarInIsSaidAfterTheTransactionsBeforeIt) {
  Settings pmbus;
  pmbus.layer = Layer::Pmbus;
  const std::string good = longTraffic(2000).controlFile();
  const std::string control =
      good.substr(0, good.rfind("\nSTART\n") + 1) + "STRAT\n";
  const auto badLine = static_cast<std::uint64_t>(
      std::count(control.begin(), control.end(), '\n'));
  const std::string before =
      textOf(good.substr(0, control.size() - 6), false, pmbus);
  StringSink sink;
  const Timeline none;
  TextWriter writer(sink, none);
  Session session(pmbus, {&writer});
  const ControlFile file(control);
  try {
    feedControlFile(file.path(), session);
    FAIL() << "no error";
  } catch (const bus::ControlError& error) {
    EXPECT_EQ(error.line(), badLine);
  }
  session.finish();  // the writer's last block out
  EXPECT_EQ(sink.text.substr(0, sink.text.find("\n\n")),
            before.substr(0, before.find("\n\n")));
}

// A writer's error (the check's, from the held output) ends the feeding
// wherever each stage is: every thread is stopped, the error comes out.
TEST(ControlFeed, AWriterErrorStopsEveryStage) {
  class Refusing final : public TransactionWriter {
   public:
    void transaction(const Named&, const Reading&) override {
      if (++count == 1000) throw std::runtime_error("refused");
    }
    void finish(const Summary&) override {}
    int count = 0;
  };
  const ControlFile file(longTraffic(3000).controlFile());
  for (int run = 0; run < 20; ++run) {
    Refusing writer;
    Session session({}, {&writer});
    EXPECT_THROW(feedControlFile(file.path(), session), std::runtime_error);
    EXPECT_EQ(writer.count, 1000);
  }
}

TEST(TransactionStream, EveryFieldComesBack) {
  RawTransaction raw;
  raw.line = 123456789012;
  raw.sample = 987654321098;
  raw.checks = CutByStart | Timeout;
  raw.segments = {{0x80, Acknowledge::Ack, 0, 2},
                  {0x81, Acknowledge::Nack, 2, 5},
                  {0x82, Acknowledge::None, 5, 5}};
  raw.bytes = {1, 2, 3, 4, 5};
  raw.acks = {Acknowledge::Ack, Acknowledge::Nack, Acknowledge::None,
              Acknowledge::Ack, Acknowledge::Nack};
  Named named;
  named.line = 42;
  named.sample = 1ull << 40;
  named.address = 0x7F;
  named.protocol = Protocol::BlockProcessCall;
  named.command = 0xFE;
  named.commandExt = 0x2A;
  named.data = {9, 8, 7, 6};
  named.readFrom = 2;
  named.pec = PecState::Wrong;
  named.pecExpected = 0xA5;
  named.pecByMatch = true;
  named.group = true;
  named.checks = PecWrong | CountMismatch;
  Named plain;  // no command, no data

  OutText bytes;
  appendRaw(raw, bytes);
  appendNamed(named, bytes);
  appendNamed(plain, bytes);
  appendRaw(RawTransaction{}, bytes);

  RawTransaction rawBack;
  rawBack.bytes = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  Named namedBack, plainBack;
  plainBack.command = 0x01;
  plainBack.commandExt = 0x02;
  plainBack.data = {0xEE};
  const char* p = readRaw(bytes.data(), rawBack);
  p = readNamed(p, namedBack);
  p = readNamed(p, plainBack);
  RawTransaction emptyBack = raw;
  p = readRaw(p, emptyBack);
  EXPECT_EQ(p, bytes.data() + bytes.size());

  EXPECT_EQ(rawBack.line, raw.line);
  EXPECT_EQ(rawBack.sample, raw.sample);
  EXPECT_EQ(rawBack.checks, raw.checks);
  EXPECT_EQ(rawBack.bytes, raw.bytes);
  EXPECT_EQ(rawBack.acks, raw.acks);
  ASSERT_EQ(rawBack.segments.size(), raw.segments.size());
  for (std::size_t s = 0; s < raw.segments.size(); ++s) {
    EXPECT_EQ(rawBack.segments[s].address, raw.segments[s].address);
    EXPECT_EQ(rawBack.segments[s].addressAck, raw.segments[s].addressAck);
    EXPECT_EQ(rawBack.segments[s].begin, raw.segments[s].begin);
    EXPECT_EQ(rawBack.segments[s].end, raw.segments[s].end);
  }
  EXPECT_TRUE(emptyBack.segments.empty() && emptyBack.bytes.empty() &&
              emptyBack.acks.empty() && emptyBack.checks == 0);

  for (const auto& [back, sent] :
       {std::pair{&namedBack, &named}, std::pair{&plainBack, &plain}}) {
    EXPECT_EQ(back->line, sent->line);
    EXPECT_EQ(back->sample, sent->sample);
    EXPECT_EQ(back->address, sent->address);
    EXPECT_EQ(back->protocol, sent->protocol);
    EXPECT_EQ(back->command, sent->command);
    EXPECT_EQ(back->commandExt, sent->commandExt);
    EXPECT_EQ(back->data, sent->data);
    EXPECT_EQ(back->readFrom, sent->readFrom);
    EXPECT_EQ(back->pec, sent->pec);
    EXPECT_EQ(back->pecExpected, sent->pecExpected);
    EXPECT_EQ(back->pecByMatch, sent->pecByMatch);
    EXPECT_EQ(back->group, sent->group);
    EXPECT_EQ(back->checks, sent->checks);
  }
}

}  // namespace
}  // namespace i2cdec::smbus
