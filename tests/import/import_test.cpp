// The importer's readers and word writer, in memory: every format against
// the words it was made from, the compact output against every sample, and
// each kind of bad input against its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture.h"
#include "capture/capture_error.h"
#include "capture/channels.h"
#include "capture/container/inflater.h"
#include "capture/container/tokenizer.h"
#include "capture/input.h"
#include "capture/reader.h"
#include "capture/sample_runs.h"
#include "capture/sda_first.h"
#include "capture/threaded_runs.h"
#include "capture/time_sampler.h"
#include "capture/word_writer.h"
#include "capture_synth.h"
#include "import/import_helpers.h"
#include "import/zip_builder.h"
#include "support/decode_helpers.h"

#if defined(I2CDEC_IMPORT_THREADS)
#include <thread>

#include "capture/container/block_pipe.h"
#endif

namespace i2cdec {
namespace {

using testing::busBits;
using testing::importBytes;
using testing::importError;
using testing::ImportRequest;
using testing::makeSession;
using testing::makeZip;
using testing::ZipFileEntry;

constexpr std::uint32_t Scl = 0x00010000u;
constexpr std::uint32_t Sda = 0x00020000u;

std::vector<std::uint32_t> writeRuns(const std::vector<std::uint32_t>& words,
                                     bool everySample) {
  capture::StringWordSink sink;
  capture::WordWriter writer(sink, everySample);
  for (std::uint32_t w : words) writer.run(w & (Scl | Sda), 1);
  writer.finish();
  return testing::wordsOf(sink.text);
}

std::string fixture(const char* name) {
  std::ifstream file(std::string(I2CDEC_IMPORT_FIXTURES) + "/" + name,
                     std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Lines and ROM-image bytes must be the same.
void expectSameDecode(const std::vector<std::uint32_t>& actual,
                      const std::vector<std::uint32_t>& expected) {
  const auto a = testing::decodeWithReference(actual);
  const auto e = testing::decodeWithReference(expected);
  ASSERT_EQ(a.lines, e.lines);
  ASSERT_EQ(a.image, e.image);
}

// ---------------------------------------------------------------- writer

TEST(CompactOutput, DecodesLikeEverySampleOnRandomTraffic) {
  std::size_t everyWords = 0, compactWords = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    const auto words = synth::randomCapture(seed, 100 + seed * 17);
    const auto every = writeRuns(words, true);
    ASSERT_EQ(every, busBits(words));
    const auto compact = writeRuns(words, false);
    expectSameDecode(compact, every);
    everyWords += every.size();
    compactWords += compact.size();
  }
  EXPECT_LT(compactWords, everyWords);  // the runs were there to shorten
}

// The neighbour rules: a START in the sample right after a STOP keeps the
// transfer kind; one idle sample between them resets it, and so do many.
TEST(CompactOutput, KeepsTheIdleSampleBetweenStopAndStart) {
  struct Case {
    const char* name;
    int idleSamples;
    const char* image;
  } cases[] = {{"StartRightAfterStop", 1, "\x12"},
               {"OneIdleSampleBetween", 2, ""},
               {"ManyIdleSamplesBetween", 1000, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    synth::CaptureSynth bus(3);
    bus.idle(5).start().byte(0xA0, true).byte(0x10, true);
    bus.sample(false, false).sample(true, false, 3);
    bus.sample(true, true, c.idleSamples);  // STOP, then idle samples
    bus.sample(true, false, 3);             // START
    bus.byte(0xA1, true).byte(0x12, false).stop().idle(4);
    const auto every = writeRuns(bus.words(), true);
    const auto compact = writeRuns(bus.words(), false);
    EXPECT_EQ(testing::decodeWithReference(every).image, c.image);
    expectSameDecode(compact, every);
  }
}

// ------------------------------------------------------------ sessions

// The words as sigrok logic data: `unit`-byte samples with SCL and SDA at
// the given bits and seeded noise on the probes the decoder does not use.
std::string logicData(const std::vector<std::uint32_t>& words, std::size_t unit,
                      int sclBit, int sdaBit) {
  std::string data;
  std::uint32_t noise = 12345;
  for (std::uint32_t w : words) {
    std::string sample(unit, '\0');
    for (std::size_t b = 0; b < unit; ++b) {
      noise = noise * 1103515245u + 12345u;
      sample[b] = static_cast<char>(noise >> 16);
    }
    const auto set = [&](int bit, bool high) {
      auto& byte = reinterpret_cast<unsigned char&>(sample[bit / 8]);
      byte = static_cast<unsigned char>(high ? byte | 1 << (bit % 8)
                                             : byte & ~(1 << (bit % 8)));
    };
    set(sclBit, w & Scl);
    set(sdaBit, w & Sda);
    data += sample;
  }
  return data;
}

// Splits into `n` chunks of uneven sizes, cutting through samples.
std::vector<std::string> chunked(const std::string& data, std::size_t n) {
  std::vector<std::string> chunks;
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t size =
        i + 1 == n ? data.size() - at : data.size() / n + (i % 3) - 1;
    chunks.push_back(data.substr(at, size));
    at += size;
  }
  return chunks;
}

// The writer knows which lines changed in what it wrote, for the
// importer's note on a line that never changes; also where the finders
// fill its buffer themselves.
TEST(CompactOutput, TheLinesThatChange) {
  const struct {
    std::vector<std::uint32_t> levels;
    std::uint32_t changed;
  } cases[] = {
      {{Scl | Sda, Sda, Scl | Sda, Sda}, Scl},
      {{Scl | Sda, Scl, Scl | Sda}, Sda},
      {{Scl | Sda, 0, Scl}, Scl | Sda},
      {{Sda, Sda}, 0},
  };
  for (const auto& c : cases)
    for (const bool every : {false, true}) {
      capture::StringWordSink words;
      capture::WordWriter writer(words, every);
      for (const std::uint32_t l : c.levels) writer.run(l, 3);
      writer.finish();
      EXPECT_EQ(writer.changedBits(), c.changed);
    }
  // Through the run finders' bulk entry, on a session's samples.
  std::vector<std::uint8_t> units;
  for (int i = 0; i < 5000; ++i) units.push_back(i % 7 < 3 ? 0x01 : 0x00);
  capture::StringWordSink words;
  capture::WordWriter writer(words, false);
  for (const capture::RunFinder finder : capture::runFinders({1, 0, 1}))
    capture::findRuns(finder, {1, 0, 1}, units.data(), units.size(), writer);
  writer.finish();
  EXPECT_EQ(writer.changedBits(), Scl);
}

// SCL rising in the sample where SDA changes is counted, with the first
// word it lies in, in both output forms and across the writer's buffer.
TEST(CompactOutput, CountsSclRisesWhereSdaChanges) {
  const struct {
    std::vector<std::uint32_t> levels;
    std::uint64_t count, firstCompact, firstEvery;
  } cases[] = {
      {{Sda, Scl, 0, Scl | Sda, Scl}, 2, 2, 3},
      {{Sda, Scl | Sda, Scl, 0, Sda}, 0, 0, 0},  // clock, START, no rise
      {{Scl, 0, Sda, Scl | Sda, Sda, Scl}, 1, 10, 15},
  };
  for (const auto& c : cases)
    for (const bool every : {false, true}) {
      capture::StringWordSink words;
      capture::WordWriter writer(words, every);
      for (const std::uint32_t l : c.levels) writer.run(l, 3);
      writer.finish();
      EXPECT_EQ(writer.coincidentRises(), c.count);
      EXPECT_EQ(writer.firstCoincidentRise(),
                every ? c.firstEvery : c.firstCompact);
    }
  // One-sample runs, a pair of them straddling the buffer's end.
  capture::StringWordSink words;
  capture::WordWriter writer(words, false);
  writer.run(Sda, 1);
  const std::uint64_t pairs = capture::WordWriter::BufferWords;
  for (std::uint64_t i = 0; i < pairs; ++i) {
    writer.run(0, 1);
    writer.run(Scl | Sda, 1);
  }
  writer.finish();
  EXPECT_EQ(writer.coincidentRises(), pairs);
  EXPECT_EQ(writer.firstCoincidentRise(), 2u);
}

// A capture sampled too slowly: each change of SDA while SCL is low lands in
// the sample where SCL next rises.  The decoder reads those as STARTs and
// STOPs; moved one sample earlier they decode as the traffic did, through
// compact and every-sample output alike.
TEST(SdaFirst, ReadsDataChangesAtAClockRiseAsData) {
  const auto traffic = busBits(synth::mixedTraffic().words());
  std::vector<std::uint32_t> late;
  std::uint32_t sda = traffic.front() & Sda;
  for (const std::uint32_t w : traffic) {
    if ((w & Scl) != 0) sda = w & Sda;
    late.push_back((w & Scl) | sda);
  }
  ASSERT_NE(testing::decodeWithReference(late).lines,
            testing::decodeWithReference(traffic).lines);
  capture::StringWordSink asTaken;
  capture::WordWriter counter(asTaken, false);
  for (const std::uint32_t w : late) counter.run(w, 1);
  counter.finish();
  ASSERT_GT(counter.coincidentRises(), 50u);
  for (const bool every : {false, true}) {
    capture::StringWordSink sink;
    capture::WordWriter writer(sink, every);
    capture::SdaFirstConsumer first(writer);
    for (const std::uint32_t w : late) first.run(w, 1);
    first.finish();
    EXPECT_EQ(first.moved(), counter.coincidentRises());
    EXPECT_EQ(writer.coincidentRises(), 0u);
    expectSameDecode(testing::wordsOf(sink.text), traffic);
  }
  // A one-sample run before the rise takes SDA's new level whole; runs
  // elsewhere pass as they came.
  capture::StringWordSink sink;
  capture::WordWriter writer(sink, true);
  capture::SdaFirstConsumer first(writer);
  for (const auto& [levels, count] :
       std::vector<std::pair<std::uint32_t, std::uint64_t>>{
           {Scl | Sda, 2}, {Sda, 1}, {Scl, 2}, {0, 3}, {Scl | Sda, 1}})
    first.run(levels, count);
  first.finish();
  EXPECT_EQ(testing::wordsOf(sink.text),
            (std::vector<std::uint32_t>{Scl | Sda, Scl | Sda, 0, Scl, Scl, 0, 0,
                                        Sda, Scl | Sda}));
  EXPECT_EQ(first.moved(), 2u);
}

TEST(SigrokSession, TwelveChunksAreReadInNumberOrder) {
  // Unit size 2, SCL on a high bit, probe numbers with gaps.
  const auto words = synth::mixedTraffic().words();
  const std::string session =
      makeSession({"capturefile=logic-1", "total probes=16", "samplerate=1 MHz",
                   "probe3=SDA", "probe7=INT", "probe14=SCL", "unitsize=2"},
                  chunked(logicData(words, 2, 13, 2), 12));
  const auto imported = importBytes(session, {.everySample = true});
  EXPECT_EQ(imported.words, busBits(words));
  expectSameDecode(importBytes(session).words, words);
}

#if defined(I2CDEC_IMPORT_THREADS)
// The blocks a maker thread publishes arrive in order, its error after
// them; a reader that cancels frees a maker waiting for a block.
TEST(BlockPipe, OrderErrorAndCancel) {
  {
    capture::BlockPipe pipe(16, 3);
    std::thread maker([&] {
      for (std::uint8_t i = 0; i < 200; ++i) {
        const auto block = pipe.free();
        std::fill(block.begin(), block.end(), i);
        pipe.publish(1 + i % 16, i);
      }
      pipe.finish(std::make_exception_ptr(capture::CaptureError("late")));
    });
    capture::BlockPipe::Block block;
    for (std::uint8_t i = 0; i < 200; ++i) {
      ASSERT_TRUE(pipe.next(block));
      EXPECT_EQ(block.items.size(), 1u + i % 16);
      EXPECT_EQ(block.progress, i);
      EXPECT_EQ(std::count(block.items.begin(), block.items.end(), i),
                static_cast<long>(block.items.size()));
    }
    EXPECT_THROW(pipe.next(block), capture::CaptureError);
    maker.join();
  }
  capture::BlockPipe pipe(16, 2);
  bool cancelled = false;
  std::thread maker([&] {
    try {
      for (;;) {
        pipe.free();
        pipe.publish(16, 0);
      }
    } catch (const capture::BlockPipe::Cancelled&) {
      cancelled = true;
    }
  });
  capture::BlockPipe::Block block;
  ASSERT_TRUE(pipe.next(block));
  pipe.cancel();
  maker.join();
  EXPECT_TRUE(cancelled);
}

// The threaded sink hands every byte on in order, and the error of the
// sink behind it comes out of a later write or the finish.
TEST(ThreadedWordSink, BytesInOrderAndTheSinksError) {
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7 + i / 4096);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  capture::StringWordSink inner;
  {
    capture::ThreadedWordSink sink(inner);
    for (std::size_t at = 0, n = 1; at < bytes.size(); at += n, n = n * 3 + 1)
      sink.write(data + at, std::min(n, bytes.size() - at));
    sink.finish();
  }
  EXPECT_EQ(inner.text, bytes);

  struct Failing final : capture::WordSink {
    int writes = 0;
    void write(const std::uint8_t*, std::size_t) override {
      if (++writes == 3) throw capture::CaptureError("can't write out.bin");
    }
  } failing;
  capture::ThreadedWordSink sink(failing);
  try {
    for (int i = 0; i < 64; ++i) sink.write(data, 1 << 18);
    sink.finish();
    ADD_FAILURE() << "no error";
  } catch (const capture::CaptureError& error) {
    EXPECT_STREQ(error.what(), "can't write out.bin");
  }

  // The error of the very last bytes, which only finish() can report.
  struct FailingAtTheEnd final : capture::WordSink {
    std::size_t total, seen = 0;
    explicit FailingAtTheEnd(std::size_t n) : total(n) {}
    void write(const std::uint8_t*, std::size_t size) override {
      if ((seen += size) == total) throw capture::CaptureError("disk full");
    }
  } atTheEnd(bytes.size());
  capture::ThreadedWordSink last(atTheEnd);
  last.write(data, bytes.size());
  try {
    last.finish();
    ADD_FAILURE() << "finish() lost the last error";
  } catch (const capture::CaptureError& error) {
    EXPECT_STREQ(error.what(), "disk full");
  }
}
#endif

// A batched consumer gets every run, in order, whether the finders fill
// its batch or runs come one by one; a run too long for one entry comes as
// several of its levels; through the threaded hand-over the same, and the
// consumer's error comes out of the reading side.
TEST(BatchedRuns, EveryRunInOrderAndTheConsumersError) {
  struct Gathering final : capture::BatchedRunConsumer {
    std::vector<std::pair<capture::Word, std::uint64_t>> got;
    std::size_t failAfter = ~std::size_t{0};
    bool finished = false;
    void runs(std::span<const Run> runs) override {
      for (const Run& run : runs) {
        if (got.size() == failAfter) throw capture::CaptureError("no room");
        // Parts of one run join, as a run may come in parts.
        if (!got.empty() && got.back().first == run.levels())
          got.back().second += run.count();
        else
          got.emplace_back(run.levels(), run.count());
      }
    }
    void finishRuns() override { finished = true; }
  };
  // Runs of every length class, a change every few samples between them.
  std::vector<std::pair<capture::Word, std::uint64_t>> want;
  for (std::uint64_t i = 0; i < 100000; ++i)
    want.emplace_back(static_cast<capture::Word>(i % 4) << 16,
                      i % 1000 == 7 ? (std::uint64_t{5} << 31) + i : 1 + i % 9);
  const auto feed = [&](capture::RunConsumer& consumer) {
    for (const auto& [levels, count] : want) consumer.run(levels, count);
    consumer.finish();
  };
  std::uint64_t samples = 0;
  for (const auto& run : want) samples += run.second;
  {
    Gathering direct;
    feed(direct);
    EXPECT_EQ(direct.got, want);
    EXPECT_EQ(direct.samples(), samples);
    EXPECT_TRUE(direct.finished);
  }
  {
    Gathering behind;
    capture::ThreadedRuns threaded(behind);
    feed(threaded);
    EXPECT_EQ(behind.got, want);
    EXPECT_EQ(behind.samples(), samples);
    EXPECT_EQ(threaded.samples(), samples);
    EXPECT_TRUE(behind.finished);
  }
  // Found in packed samples: the finders fill the batch themselves.
  std::vector<std::uint8_t> units;
  for (std::size_t i = 0; i < 70000; ++i)
    units.push_back(static_cast<std::uint8_t>(i / 3 % 4));
  Gathering found;
  capture::findRuns(capture::runFinders({1, 0, 1}).back(), {1, 0, 1},
                    units.data(), units.size(), found);
  found.finish();
  ASSERT_EQ(found.got.size(), (units.size() + 2) / 3);
  EXPECT_EQ(found.got[5],
            std::make_pair(capture::levels(true, false), std::uint64_t{3}));
  for (const std::size_t failAfter : {std::size_t{10}, std::size_t{99990}}) {
    Gathering failing;
    failing.failAfter = failAfter;
    capture::ThreadedRuns threaded(failing);
    EXPECT_THROW(feed(threaded), capture::CaptureError) << failAfter;
  }
}

// Members whose inflated bytes fill the reader's output blocks exactly as
// their compressed bytes run out: the inflater may still hold the end of
// the stream, and must be asked again rather than fed more (with either
// inflater: the tests run once with each).
TEST(SigrokSession, OutputBlocksFilledAsTheInputEnds) {
  for (std::size_t blocks : {1u, 2u, 3u}) {
    SCOPED_TRACE(blocks);
    const std::string data(blocks << 18, '\x03');  // SCL and SDA high
    const std::string session =
        makeSession({"probe1=SCL", "probe2=SDA", "unitsize=1"}, {data});
    const auto imported = importBytes(session);
    EXPECT_EQ(imported.samples, data.size());
    EXPECT_EQ(imported.words.size(), 2u);
  }
}

// A session far longer than the blocks in flight: a write that fails
// early ends the import with its error (the inflating stops), and a CRC
// mismatch in the last chunk comes after the words of the chunks before.
TEST(SigrokSession, FailuresOnEitherSideOfTheInflating) {
  std::string data(8 << 20, '\0');
  std::uint32_t x = 12345;
  for (char& c : data) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  const std::vector<std::string> metadata = {"probe1=SCL", "probe2=SDA",
                                             "unitsize=1"};
  const std::string session = makeSession(metadata, chunked(data, 4));
  struct FailingSink final : capture::WordSink {
    void write(const std::uint8_t*, std::size_t) override {
      throw capture::CaptureError("the disk is full");
    }
  } sink;
  capture::MemoryInput input(session);
  const auto reader = capture::openReader(input);
  capture::WordWriter writer(sink, true);
  capture::Progress progress(input.size(), false, "test");
  try {
    reader->readSamples({0, 0}, {1, 0}, {}, writer, progress);
    ADD_FAILURE() << "no error";
  } catch (const capture::CaptureError& error) {
    EXPECT_STREQ(error.what(), "the disk is full");
  }

  // Chunks may be inflated two at a time, on two threads; a damaged one
  // is still told after the samples of the chunks before it and its own,
  // and the first of two is the one told.
  const auto parts = chunked(data, 4);
  const struct {
    std::vector<std::size_t> damaged;
    std::size_t told;
  } cases[] = {{{3}, 3}, {{0}, 0}, {{1, 2}, 1}, {{2, 3}, 2}, {{0, 1}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    std::vector<ZipFileEntry> entries = {
        {"version", "2"},
        {"metadata", "[device 1]\nprobe1=SCL\nprobe2=SDA\nunitsize=1\n"}};
    for (std::size_t i = 0; i < parts.size(); ++i)
      entries.push_back({"logic-1-" + std::to_string(i + 1), parts[i], true, 0,
                         std::find(c.damaged.begin(), c.damaged.end(), i) !=
                             c.damaged.end()});
    const std::string zip = makeZip(entries);
    capture::MemoryInput damagedInput(zip);
    const auto damagedReader = capture::openReader(damagedInput);
    capture::StringWordSink words;
    capture::WordWriter wordWriter(words, true);
    capture::Progress quiet(damagedInput.size(), false, "test");
    try {
      damagedReader->readSamples({0, 0}, {1, 0}, {}, wordWriter, quiet);
      ADD_FAILURE() << "no error";
    } catch (const capture::CaptureError& error) {
      EXPECT_NE(
          std::string(error.what())
              .find("logic-1-" + std::to_string(c.told + 1) + ": CRC mismatch"),
          std::string::npos)
          << error.what();
    }
    std::size_t before = 0;
    for (std::size_t i = 0; i <= c.told; ++i) before += parts[i].size();
    EXPECT_EQ(wordWriter.samples(), before);
  }
}

TEST(SigrokSession, VersionOneHasOneLogicEntry) {
  const auto words = synth::eepromRandomRead().words();
  const std::string session = makeSession(
      {"capturefile=logic-1", "probe1=SCL", "probe2=SDA", "unitsize=1"},
      {logicData(words, 1, 0, 1)}, 1);
  EXPECT_EQ(importBytes(session, {.everySample = true}).words, busBits(words));
}

TEST(SigrokSession, Zip64AndStoredEntriesAreRead) {
  const auto words = synth::eepromRandomRead().words();
  std::string metadata =
      "[device 1]\ncapturefile=logic-1\nprobe5=scl\nprobe20=sda\nunitsize=3\n";
  const std::string zip =
      makeZip({{"version", "2", false},
               {"metadata", metadata, false},
               {"logic-1-1", logicData(words, 3, 4, 19), false}},
              {.zip64 = testing::Zip64::Everywhere});
  EXPECT_EQ(importBytes(zip, {.everySample = true}).words, busBits(words));
}

// The zip layouts other writers produce, each around the same session.
TEST(SigrokSession, EveryZipLayoutIsRead) {
  const auto words = synth::eepromRandomRead().words();
  const std::string metadata =
      "[device 1]\ncapturefile=logic-1\nprobe1=SCL\nprobe2=SDA\nunitsize=1\n";
  const std::string logic = logicData(words, 1, 0, 1);
  // An end record inside the archive comment, which a backward search
  // meets first: its entry count (0) and offsets are not the archive's.
  std::string fakeEnd("PK\x05\x06", 4);
  fakeEnd.append(18, '\0');
  using testing::Zip64;
  using testing::ZipFileEntry;
  const struct {
    const char* name;
    std::vector<ZipFileEntry> entries;
    testing::ZipLayout layout;
  } cases[] = {
      {"Zip64DeflatedEntries",
       {{"version", "2"}, {"metadata", metadata}, {"logic-1-1", logic}},
       {.zip64 = Zip64::Everywhere}},
      {"Zip64ForTheDirectorySizeOnly",
       {{"version", "2"}, {"metadata", metadata}, {"logic-1-1", logic}},
       {.zip64 = Zip64::DirectorySize}},
      {"Zip64ForTheDirectoryOffsetOnly",
       {{"version", "2"}, {"metadata", metadata}, {"logic-1-1", logic}},
       {.zip64 = Zip64::DirectoryOffset}},
      {"EndRecordSignatureInTheComment",
       {{"version", "2"}, {"metadata", metadata}, {"logic-1-1", logic}},
       {.comment = "made by hand " + fakeEnd + " and more"}},
      {"EntriesWithComments",
       {{"version", "2", false, 0, false, "the format version"},
        {"metadata", metadata, true, 0, false, "what was captured"},
        {"logic-1-1", logic, true, 0, false, "samples"}},
       {}},
      {"LocalExtraFieldsLongerThanTheCentralOnes",
       {{"version", "2", false, 0, false, "", 9},
        {"metadata", metadata, true, 0, false, "", 4},
        {"logic-1-1", logic, true, 0, false, "", 28}},
       {.zip64 = Zip64::Everywhere}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = makeZip(c.entries, c.layout);
    EXPECT_EQ(importError(zip), "");
    EXPECT_EQ(importBytes(zip, {.everySample = true}).words, busBits(words));
  }
}

// Every unit size the run finder has a way for (1, 2 and 4 bytes), and the
// others, with the lines on high and low bits, chunks cut through samples
// and noise on the other probes.
TEST(SigrokSession, RunsAreFoundInEveryUnitSize) {
  const auto words = synth::randomCapture(11, 5000);
  for (std::size_t unit : {1u, 2u, 3u, 4u, 5u, 8u}) {
    SCOPED_TRACE(unit);
    const int scl = static_cast<int>(unit * 8 - 1), sda = 0;
    const std::string session =
        makeSession({"probe1=SDA", "probe" + std::to_string(scl + 1) + "=SCL",
                     "unitsize=" + std::to_string(unit)},
                    chunked(logicData(words, unit, scl, sda), 7));
    EXPECT_EQ(importBytes(session, {.everySample = true}).words,
              busBits(words));
    expectSameDecode(importBytes(session).words, words);
  }
}

// Every run finder this machine has, against the plain one: the same words
// and counts, compact and every sample.  The levels run 1, 2, 63, 64, 65
// and thousands of samples, with noise on the other probes, and the
// samples come in pieces of odd sizes, some of one sample, one longer than
// the finders' segments, so that runs cross every kind of boundary.
TEST(RunFinders, EveryFinderGivesThePlainOnesWords) {
  std::vector<std::uint32_t> words;
  std::uint32_t noise = 7;
  const auto next = [&] { return noise = noise * 1103515245u + 12345u; };
  const std::size_t lengths[] = {1, 2, 1, 63, 64, 65, 1, 3, 5000, 1, 128, 2};
  for (int round = 0; round < 60; ++round) {
    for (std::size_t length : lengths) {
      const std::uint32_t level = next() >> 8 & (Scl | Sda);
      const std::size_t n = round % 2 ? length : 1 + next() % 9;
      words.insert(words.end(), n, level);
    }
  }
  const std::size_t pieces[] = {1, 1, 63, 64, 65, 7, 20000, 1, 4096, 333};
  const struct {
    std::size_t unit;
    int scl, sda;
  } layouts[] = {{1, 0, 1},  {1, 7, 0},   {1, 3, 5},  {2, 15, 0}, {2, 8, 9},
                 {4, 31, 0}, {4, 16, 17}, {4, 5, 30}, {3, 23, 1}};
  for (const auto& l : layouts) {
    const capture::SampleLayout layout{l.unit, l.scl, l.sda};
    const std::string data = logicData(words, l.unit, l.scl, l.sda);
    for (bool every : {false, true}) {
      const auto finders = capture::runFinders(layout);
      std::string plain;
      for (capture::RunFinder finder : finders) {
        SCOPED_TRACE(::testing::Message()
                     << "unit " << l.unit << ", SCL bit " << l.scl
                     << ", SDA bit " << l.sda << ", every sample " << every
                     << ", finder " << static_cast<int>(finder));
        capture::StringWordSink sink;
        capture::WordWriter writer(sink, every);
        const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
        std::size_t at = 0;
        for (std::size_t i = 0; at < words.size(); ++i) {
          const std::size_t n =
              std::min(pieces[i % std::size(pieces)], words.size() - at);
          capture::findRuns(finder, layout, p + at * l.unit, n, writer);
          at += n;
        }
        writer.finish();
        EXPECT_EQ(writer.samples(), words.size());
        EXPECT_EQ(writer.words() * 4, sink.text.size());
        if (finder == capture::RunFinder::Plain) {
          plain = sink.text;
          EXPECT_EQ(testing::wordsOf(plain), writeRuns(words, every));
        } else {
          EXPECT_EQ(sink.text, plain);
        }
      }
    }
  }
}

// One change at every offset around the 64-sample groups and the tails
// the wide finders leave to a byte loop: each finder, the fastest ones
// included and each forced on its own, puts it where the plain one does.
TEST(RunFinders, OneChangeAtEveryOffset) {
  for (std::size_t unit : {1u, 2u, 4u}) {
    const capture::SampleLayout layout{unit, 0, 1};
    for (std::size_t n : {63u, 64u, 65u, 130u, 200u}) {
      for (std::size_t at = 1; at < n; ++at) {
        std::vector<std::uint32_t> words(n, Scl | Sda);
        for (std::size_t i = at; i < n; ++i) words[i] = Scl;
        const std::string data = logicData(words, unit, 0, 1);
        const auto* p = reinterpret_cast<const std::uint8_t*>(data.data());
        std::string plain;
        for (capture::RunFinder finder : capture::runFinders(layout)) {
          SCOPED_TRACE(::testing::Message()
                       << "unit " << unit << ", n " << n << ", change at " << at
                       << ", finder " << static_cast<int>(finder));
          capture::StringWordSink sink;
          capture::WordWriter writer(sink, false);
          capture::findRuns(finder, layout, p, n, writer);
          writer.finish();
          if (finder == capture::RunFinder::Plain) {
            plain = sink.text;
            ASSERT_EQ(testing::wordsOf(plain), writeRuns(words, false));
          } else {
            ASSERT_EQ(sink.text, plain);
          }
        }
      }
    }
  }
}

// The same samples as DSView's bit planes, in pieces of whole 64-bit
// words and a last one of any length: every plane finder gives the words
// the writer makes of the samples one by one.
TEST(RunFinders, PlaneFindersGiveTheSamplesWords) {
  const auto words = synth::randomCapture(23, 70000);
  std::string scl((words.size() + 63) / 64 * 8, '\0'), sda = scl;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] & Scl)
      scl[i / 8] = static_cast<char>(scl[i / 8] | 1 << (i % 8));
    if (words[i] & Sda)
      sda[i / 8] = static_cast<char>(sda[i / 8] | 1 << (i % 8));
  }
  const std::size_t pieces[] = {64, 20032, 128, 64 * 300, 4096};
  for (bool every : {false, true}) {
    const auto expected = writeRuns(words, every);
    for (capture::RunFinder finder : capture::runFinders({1, 0, 1})) {
      SCOPED_TRACE(::testing::Message()
                   << "every sample " << every << ", finder "
                   << static_cast<int>(finder));
      capture::StringWordSink sink;
      capture::WordWriter writer(sink, every);
      std::size_t at = 0;
      for (std::size_t i = 0; at < words.size(); ++i) {
        const std::size_t n =
            std::min(pieces[i % std::size(pieces)], words.size() - at);
        capture::findPlaneRuns(
            finder, reinterpret_cast<const std::uint8_t*>(scl.data()) + at / 8,
            reinterpret_cast<const std::uint8_t*>(sda.data()) + at / 8, n,
            writer);
        at += n;
      }
      writer.finish();
      EXPECT_EQ(writer.samples(), words.size());
      EXPECT_EQ(testing::wordsOf(sink.text), expected);
    }
  }
}

// The probe on the last bit of a unit: bit 7 of one-byte samples.
TEST(SigrokSession, ProbeOnTheLastBitOfAUnit) {
  const auto words = synth::eepromRandomRead().words();
  const std::string session =
      makeSession({"probe1=SDA", "probe8=SCL", "total probes=8", "unitsize=1"},
                  {logicData(words, 1, 7, 0)});
  EXPECT_EQ(importBytes(session, {.everySample = true}).words, busBits(words));
}

// Each inflater this build has, on the same streams: input in small pieces
// and output in small blocks give the bytes and their CRC; damaged and cut
// streams are told apart from whole ones.
TEST(Inflater, EveryImplementationGivesTheBytesAndTheirCrc) {
  std::string data;
  for (std::uint32_t i = 0; i < 300000; ++i)
    data += static_cast<char>((i * 7919u) >> (i % 5) & 0xff);
  const std::string deflated = testing::rawDeflate(data);
  const auto crcOfData = capture::crc32Of(
      0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  EXPECT_EQ(
      crcOfData,
      capture::crc32Of(
          capture::crc32Of(
              0, reinterpret_cast<const std::uint8_t*>(data.data()), 1000),
          reinterpret_cast<const std::uint8_t*>(data.data()) + 1000,
          data.size() - 1000));
  std::vector<std::unique_ptr<capture::Inflater>> inflaters;
  inflaters.push_back(capture::makeZlibInflater());
  if (auto isal = capture::makeIsalInflater())
    inflaters.push_back(std::move(isal));
  // Inflates `stream` fed in 777-byte pieces into 1000-byte blocks.
  const auto run = [](capture::Inflater& inflater, const std::string& stream,
                      bool& finished) {
    std::string out;
    std::size_t fed = 0;
    finished = false;
    std::uint8_t block[1000];
    bool needInput = true;
    while (!finished) {
      if (needInput) {
        if (fed == stream.size()) break;
        const std::size_t n = std::min<std::size_t>(777, stream.size() - fed);
        inflater.feed(
            reinterpret_cast<const std::uint8_t*>(stream.data()) + fed, n);
        fed += n;
      }
      const auto step = inflater.inflate(block, sizeof block, "entry");
      out.append(reinterpret_cast<const char*>(block), step.produced);
      finished = step.finished;
      // Only a block it could not fill asks for more input.
      needInput = step.produced < sizeof block && inflater.inputLeft() == 0;
    }
    return out;
  };
  for (auto& inflater : inflaters) {
    SCOPED_TRACE(inflater->name());
    bool finished = false;
    EXPECT_EQ(run(*inflater, deflated, finished), data);
    EXPECT_TRUE(finished);
    EXPECT_EQ(inflater->crc(), crcOfData);
  }
  for (bool isal : {false, true}) {
    auto inflater =
        isal ? capture::makeIsalInflater() : capture::makeZlibInflater();
    if (!inflater) continue;
    SCOPED_TRACE(inflater->name());
    bool finished = true;
    run(*inflater, deflated.substr(0, deflated.size() / 2), finished);
    EXPECT_FALSE(finished);  // cut: the stream did not end
    auto damaged =
        isal ? capture::makeIsalInflater() : capture::makeZlibInflater();
    try {
      run(*damaged, "\xff\xff\xff\xff" + deflated, finished);
      ADD_FAILURE() << "damaged data accepted";
    } catch (const capture::CaptureError& e) {
      EXPECT_NE(std::string(e.what()).find("entry: damaged deflate data"),
                std::string::npos);
    }
  }
}

// An input block that ends just as the output block fills leaves zlib
// nothing to do on the next call, which it answers with Z_BUF_ERROR: that
// is a call for more input, not damage, and the stream goes on after it.
TEST(Inflater, InputEndingAsTheOutputBlockFillsIsNoDamage) {
  // Two stored deflate blocks: 1 header byte (bit 0: last), LEN, ~LEN.
  const auto stored = [](const std::string& bytes, bool last) {
    const auto n = static_cast<std::uint16_t>(bytes.size());
    const auto inverse = static_cast<std::uint16_t>(~n);
    std::string block{static_cast<char>(last ? 1 : 0),
                      static_cast<char>(n & 0xff), static_cast<char>(n >> 8),
                      static_cast<char>(inverse & 0xff),
                      static_cast<char>(inverse >> 8)};
    return block + bytes;
  };
  const std::string first(600, 'a'), second(100, 'b');
  const std::string head = stored(first, false), tail = stored(second, true);
  const auto bytes = [](const std::string& s) {
    return reinterpret_cast<const std::uint8_t*>(s.data());
  };
  for (bool isal : {false, true}) {
    auto inflater =
        isal ? capture::makeIsalInflater() : capture::makeZlibInflater();
    if (!inflater) continue;
    SCOPED_TRACE(inflater->name());
    std::uint8_t block[600];
    inflater->feed(bytes(head), head.size());
    auto step = inflater->inflate(block, sizeof block, "entry");
    ASSERT_EQ(step.produced, sizeof block);
    EXPECT_FALSE(step.finished);
    EXPECT_EQ(inflater->inputLeft(), 0u);
    // The block was full, so the reader asks again before feeding more.
    step = inflater->inflate(block, sizeof block, "entry");
    EXPECT_EQ(step.produced, 0u);
    EXPECT_FALSE(step.finished);
    inflater->feed(bytes(tail), tail.size());
    step = inflater->inflate(block, sizeof block, "entry");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), step.produced),
              second);
    EXPECT_TRUE(step.finished);
    const std::string all = first + second;
    EXPECT_EQ(inflater->crc(), capture::crc32Of(0, bytes(all), all.size()));
  }
}

TEST(SigrokSession, AnalogChannelsAreListedAndNeedTheirChunks) {
  const std::string session =
      makeSession({"probe1=SCL", "probe2=SDA", "unitsize=1", "total analog=1",
                   "analog3=A0"},
                  {logicData(synth::eepromRandomRead().words(), 1, 0, 1)});
  EXPECT_EQ(importError(session), "");
  capture::MemoryInput input(session);
  const auto reader = capture::openReader(input);
  EXPECT_TRUE(reader->info().readsAnalog);
  EXPECT_NE(capture::listChannels(reader->info()).find("#2  A0  (analog)"),
            std::string::npos);
  // Chosen, an analog channel is read from its own chunks.
  capture::Capture capture(std::make_unique<capture::MemoryInput>(session));
  capture::CaptureOptions options;
  options.scl = "A0";
  capture::StringWordSink sink;
  capture::WordWriter writer(sink, false);
  try {
    capture.read(options, writer);
    ADD_FAILURE() << "read an analog channel with no data";
  } catch (const capture::CaptureError& e) {
    EXPECT_STREQ(e.what(), "no data for analog3: no analog-1-3-1");
  }
  // Left unread, it is noted under the program's name.
  capture::Capture logic(std::make_unique<capture::MemoryInput>(session));
  capture::WordWriter logicWriter(sink, false);
  logic.read({}, logicWriter);
  EXPECT_EQ(logic.notes(),
            std::vector<std::string>{"1 analog channel ignored"});
}

// ------------------------------------------------------ DSView sessions

// A DSView session of `words` with SCL on probe 0, SDA on probe 3 and
// seeded noise on probe 1: version 2 and 3 keep one member per probe and
// block of 2^24 samples, version 1 one member "data" of one-byte units.
std::string dsviewSession(const std::vector<std::uint32_t>& words, int version,
                          std::vector<std::string> headerExtra = {}) {
  constexpr std::size_t Block = std::size_t{1} << 24;
  const std::size_t blocks = (words.size() + Block - 1) / Block;
  std::string header =
      "[version]\nversion = " + std::to_string(version) +
      "\n[header]\ndriver = DSLogic\ncapturefile = data\n"
      "total samples = " +
      std::to_string(words.size()) +
      "\ntotal probes = 3\ntotal blocks = " + std::to_string(blocks) +
      "\nsamplerate = 1 MHz\nprobe0 = SCL\nprobe1 = 1\n"
      "probe3 = SDA\n";
  for (const auto& line : headerExtra) header += line + "\n";
  std::vector<testing::ZipFileEntry> entries = {{"header", header}};
  if (version == 1) {
    std::string data = logicData(words, 1, 0, 3);
    entries.push_back({"data", data});
    return makeZip(entries);
  }
  std::uint32_t noise = 99;
  for (int probe : {0, 1, 3}) {
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::size_t first = b * Block;
      const std::size_t count = std::min(Block, words.size() - first);
      std::string bits((count + 63) / 64 * 8, '\0');
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t w = words[first + i];
        noise = noise * 1103515245u + 12345u;
        const bool high = probe == 0   ? (w & Scl) != 0
                          : probe == 3 ? (w & Sda) != 0
                                       : (noise >> 16 & 1) != 0;
        if (high) bits[i / 8] = static_cast<char>(bits[i / 8] | 1 << (i % 8));
      }
      entries.push_back(
          {"L-" + std::to_string(probe) + "/" + std::to_string(b), bits});
    }
  }
  return makeZip(entries);
}

// A plane member shorter than its samples need is an error, not samples
// read as low.
TEST(DsviewSession, PlaneMemberTooShortIsAnError) {
  const std::string header =
      "[version]\nversion = 3\n[header]\ndriver = DSLogic\n"
      "capturefile = data\ntotal samples = 100\ntotal probes = 2\n"
      "total blocks = 1\nsamplerate = 1 MHz\nprobe0 = SCL\nprobe1 = SDA\n";
  const std::string full(16, '\xff'), cut(12, '\xff');
  EXPECT_EQ(importError(makeZip(
                {{"header", header}, {"L-0/0", full}, {"L-1/0", full}})),
            "");
  const std::string error = importError(
      makeZip({{"header", header}, {"L-0/0", full}, {"L-1/0", cut}}));
  EXPECT_NE(error.find("L-1/0: 12 bytes where its 100 samples take 13"),
            std::string::npos)
      << error;
}

TEST(DsviewSession, BlocksOfEachProbeAndTheOldSingleMember) {
  // Traffic across the boundary of the first two blocks.
  constexpr std::size_t Block = std::size_t{1} << 24;
  std::vector<std::uint32_t> words(Block - 300, Scl | Sda);
  const auto traffic = synth::mixedTraffic().words();
  words.insert(words.end(), traffic.begin(), traffic.end());
  words.resize(words.size() + 1000, Scl | Sda);
  const std::string session = dsviewSession(words, 3);
  const auto imported = importBytes(session);
  EXPECT_EQ(imported.samples, words.size());
  expectSameDecode(imported.words, words);

  const auto small = synth::eepromRandomRead().words();
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(
        importBytes(dsviewSession(small, version), {.everySample = true}).words,
        busBits(small));
  }
  // Version 1: samples past the header's count are passed over, and too
  // few are an error.
  const std::string fewer =
      "total samples = " + std::to_string(small.size() - 5);
  EXPECT_EQ(
      importBytes(dsviewSession(small, 1, {fewer}), {.everySample = true})
          .words,
      busBits(std::vector<std::uint32_t>(small.begin(), small.end() - 5)));
  EXPECT_NE(importError(dsviewSession(small, 1,
                                      {"total samples = " +
                                       std::to_string(small.size() + 5)}))
                .find("data holds " + std::to_string(small.size()) +
                      " samples, fewer than the header's"),
            std::string::npos);
  EXPECT_NE(importError(dsviewSession(small, 2, {"total blocks = 2"}))
                .find("2 blocks for"),
            std::string::npos);
  EXPECT_NE(importError(dsviewSession(small, 4)).find("version 4 is not read"),
            std::string::npos);
}

// ----------------------------------------------------------------- VCD

// A simulator's dump of the words, one time unit (10 ns) per word: nested
// scopes, a split $timescale, multi-character codes, a clock and a real on
// other signals, z for a released SDA and x now and then on SCL.  With
// `sdaInVector`, SDA is bit 3 of an 8-bit vector instead.
std::string simulatorVcd(const std::vector<std::uint32_t>& words,
                         bool sdaInVector) {
  std::string v =
      "$date\n  today\n$end\n$version sim 2.1 $end\n$timescale\n  10\n  ns\n"
      "$end\n$scope module tb $end\n$var wire 1 !c clk $end\n"
      "$scope module dut $end\n$var wire 1 %% scl $end\n";
  v += sdaInVector ? "$var wire 8 bus data [7:0] $end\n"
                   : "$var wire 1 ^& sda $end\n";
  v += "$var real 64 rr temperature $end\n$upscope $end\n$upscope $end\n"
       "$enddefinitions $end\n$comment\n  body comment #99 1%% $end\n";
  const auto sda = [&](bool high) {
    return sdaInVector ? std::string(high ? "b1000 bus\n" : "b0 bus\n")
                       : std::string(high ? "z^&\n" : "0^&\n");
  };
  std::uint32_t previous = ~0u;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint32_t w = words[i] & (Scl | Sda);
    std::string changes =
        i % 7 == 0 ? std::string(i % 2 ? "1!c\n" : "0!c\n") : std::string();
    if (i == 0) changes += "$dumpvars\nr21.5 rr\n";
    if (previous == ~0u || (w ^ previous) & Scl)
      changes += w & Scl ? "1%%\n" : "0%%\n";
    else if (i % 11 == 0)
      changes += "x%%\n";  // unknown: keeps the level
    if (previous == ~0u || (w ^ previous) & Sda) changes += sda(w & Sda);
    if (i == 0) changes += "$end\n";
    if (!changes.empty()) v += "#" + std::to_string(i) + "\n" + changes;
    previous = w;
  }
  v += "#" + std::to_string(words.size()) + "\n";
  return v;
}

TEST(Vcd, SimulatorDumpSampledAtItsRate) {
  const auto words = synth::mixedTraffic().words();
  for (bool sdaInVector : {false, true}) {
    SCOPED_TRACE(sdaInVector);
    const ImportRequest request{.scl = "scl",
                                .sda = sdaInVector ? "data[3]" : "tb.dut.sda",
                                .rate = 100'000'000,
                                .everySample = true};
    const auto imported =
        importBytes(simulatorVcd(words, sdaInVector), request);
    EXPECT_EQ(imported.words, busBits(words));
  }
}

TEST(Vcd, WithoutARateEachTimeStampIsOneSample) {
  const auto words = synth::mixedTraffic().words();
  const auto imported =
      importBytes(simulatorVcd(words, false), {.scl = "scl", .sda = "sda"});
  EXPECT_NE(imported.note.find("one sample per time stamp"), std::string::npos);
  expectSameDecode(imported.words, words);
}

TEST(Vcd, SigrokRateFromTheCommentAndTheEndStamp) {
  const std::string vcd =
      "$comment\n  Acquisition with 2/2 channels at 2 MHz\n$end\n"
      "$timescale 500 ns $end\n";
  // 500 ns is not a VCD time scale: the error names it.
  EXPECT_NE(importError(vcd + "$enddefinitions $end\n").find("500 ns"),
            std::string::npos);
  std::string ok =
      "$comment\n  Acquisition with 2/2 channels at 2 MHz\n$end\n"
      "$timescale 1 us $end\n$scope module libsigrok $end\n"
      "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n"
      "$enddefinitions $end\n#0 1! 1\"\n#2 0\"\n#3 0!\n#5\n";
  const auto imported = importBytes(ok, {.everySample = true});
  EXPECT_NE(imported.note.find("2 MHz"), std::string::npos);
  // 2 MHz, 1 us units: changes at samples 4 and 6, the end at sample 10.
  const std::vector<std::uint32_t> expected = {
      Scl | Sda, Scl | Sda, Scl | Sda, Scl | Sda, Scl, Scl, 0, 0, 0, 0};
  EXPECT_EQ(imported.words, expected);
  // The last word of a file without a final line feed is read all the same.
  ok.pop_back();
  EXPECT_EQ(importBytes(ok, {.everySample = true}).words, expected);
}

// At the file's own rate a time goes to the nearest sample, and one
// exactly half-way between two to the later: where the samples are whole
// time units (1 MHz in ns) and where they are not (3 MHz, 333.3 ns).
TEST(Vcd, AtItsOwnRateATimeHalfWayGoesToTheLaterSample) {
  const struct {
    const char* rate;
    const char* changes;
  } cases[] = {
      {"1 MHz", "#1500 0\"\n#2500 0!\n#4000\n"},
      {"3 MHz", "#500 0\"\n#850 0!\n#1333\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string vcd =
        std::string("$comment\n  Acquisition with 2/2 channels at ") + c.rate +
        "\n$end\n$timescale 1 ns $end\n$scope module libsigrok $end\n"
        "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n"
        "$enddefinitions $end\n#0 1! 1\"\n" +
        c.changes;
    // 1.5 samples to sample 2; 2.5 (2.55) to 3; the end at 4 (3.999).
    EXPECT_EQ(importBytes(vcd, {.everySample = true}).words,
              (std::vector<std::uint32_t>{Scl | Sda, Scl | Sda, Scl, 0}));
  }
}

// sigrok's layout, one line per time stamp with one-character codes: the
// common words are read in place, anything else word by word.  Every way
// of writing the same changes gives the same words, and a fault deep in
// the file names its line.
std::string sigrokVcd(const std::vector<std::uint32_t>& words,
                      const std::string& space, const std::string& lineEnd,
                      bool vectors, int timeDigits) {
  std::string v =
      "$comment\n  Acquisition with 2/8 channels at 1 MHz\n$end\n"
      "$timescale 1 us $end\n$scope module libsigrok $end\n"
      "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n"
      "$enddefinitions $end\n";
  const auto change = [&](bool high, const char* code) {
    return space + (vectors ? std::string(high ? "b1 " : "b0 ") + code
                            : (high ? "1" : "0") + std::string(code));
  };
  std::uint32_t previous = ~0u;
  for (std::size_t i = 0; i <= words.size(); ++i) {
    const std::uint32_t w = i < words.size() ? words[i] & (Scl | Sda) : ~0u;
    if (w == previous) continue;
    std::string time = std::to_string(i);
    if (time.size() < static_cast<std::size_t>(timeDigits))
      time.insert(0, timeDigits - time.size(), '0');
    v += "#" + time;
    if (i < words.size()) {
      if (previous == ~0u || (w ^ previous) & Scl) v += change(w & Scl, "!");
      if (previous == ~0u || (w ^ previous) & Sda) v += change(w & Sda, "\"");
    }
    v += lineEnd;
    previous = w;
  }
  return v;
}

TEST(Vcd, SigrokLayoutInPlaceAndWordByWord) {
  const auto words = synth::mixedTraffic().words();
  const ImportRequest request{.everySample = true};
  const std::string plain = sigrokVcd(words, " ", "\n", false, 0);
  const auto expected = busBits(words);
  EXPECT_EQ(importBytes(plain, request).words, expected);
  const struct {
    const char* name;
    std::string vcd;
  } variants[] = {
      {"CrLfAndTabs", sigrokVcd(words, "\t", "\r\n", false, 0)},
      {"RunsOfSpaces", sigrokVcd(words, "   ", " \n\n", false, 0)},
      {"Vectors", sigrokVcd(words, " ", "\n", true, 0)},
      {"SixteenDigitTimes", sigrokVcd(words, " ", "\n", false, 16)},
      {"NineteenDigitTimes", sigrokVcd(words, " ", "\n", false, 19)},
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(importBytes(v.vcd, request).words, expected);
  }

  // Faults after the lines read in place, in this layout and in a
  // simulator's, a line for each stamp and each change.
  const auto simulatorLayout = sigrokVcd(words, "\n", "\n", false, 0);
  EXPECT_EQ(importBytes(simulatorLayout, request).words, expected);
  for (const std::string& body : {plain, simulatorLayout}) {
    const auto lines = std::count(body.begin(), body.end(), '\n');
    const auto at = [&](const std::string& line) {
      return "line " + std::to_string(lines + 1) + ": " + line;
    };
    const std::string end = "#" + std::to_string(words.size());
    const struct {
      const char* name;
      std::string tail;
      std::string message;
    } faults[] = {
        {"Backwards", "#12 1!\n", at("'#12' goes back in time after '" + end)},
        {"Undeclared", end + "9 0?\n", at("a value for the undeclared")},
        {"SpaceInAChange", end + "9 0 !\n",
         at("a value without an identifier")},
        {"NotATime", "#12a\n", at("'#12a' is not a time stamp")},
        {"TooLong", "#99999999999999999999\n",
         at("'#99999999999999999999' is a time stamp beyond 2^63 units")},
    };
    for (const auto& f : faults) {
      SCOPED_TRACE(f.name);
      const std::string error = importError(body + f.tail, request);
      EXPECT_NE(error.find(f.message), std::string::npos) << error;
    }
  }
}

// Scopes: a second $scope after an $upscope is a sibling of the first, and
// a signal without a value yet is a released line, high.
TEST(Vcd, SiblingScopesAndSignalsWithoutAValueYet) {
  constexpr std::uint32_t H = Scl | Sda, L = Scl;
  const std::string vcd =
      "$timescale 1 us $end\n$scope module tb $end\n"
      "$scope module master $end\n$var wire 1 ! scl $end\n$upscope $end\n"
      "$scope module slave $end\n$var wire 1 \" sda $end\n$upscope $end\n"
      "$upscope $end\n$enddefinitions $end\n"
      "#0 1!\n#3 0\"\n#5 1\"\n#6\n";
  const auto imported = importBytes(vcd, {.scl = "tb.master.scl",
                                          .sda = "tb.slave.sda",
                                          .rate = 1'000'000,
                                          .everySample = true});
  EXPECT_EQ(imported.words, (std::vector<std::uint32_t>{H, H, H, L, L, H}));
}

// A word cut by the reader's block boundary reads as the whole word, at
// each place of the cut: the same words as the file without the padding
// that moves it there.
TEST(Vcd, WordsAcrossTheBlockBoundary) {
  const std::string head =
      "$timescale 1 us $end\n$var wire 1 ! SCL $end\n"
      "$var wire 1 \"\" SDA $end\n$enddefinitions $end\n#0 1! 1\"\"\n";
  const std::string body = "#123456 0\"\"\n#123459 0!\n#123461\n";
  const auto padded = [&](std::size_t before) {
    // A body comment of short words puts `body` at offset `before`.
    std::string v = head + "$comment\n";
    while (v.size() + 16 + 7 <= before) v += "padding padding\n";
    v.append(before - 6 - v.size(), 'p');
    return v + " $end\n" + body;
  };
  const auto expected =
      importBytes(padded(head.size() + 64), {.everySample = true}).words;
  ASSERT_EQ(expected.size(), 7u);
  for (std::size_t cut = 1; cut < 12; ++cut) {
    SCOPED_TRACE(cut);
    const std::string vcd = padded(capture::ScannerBlock - cut);
    EXPECT_EQ(importBytes(vcd, {.everySample = true}).words, expected);
  }
}

// The header's words across the scanner's block boundary: a keyword, the
// $var lines of SCL and SDA and $enddefinitions, each cut at every place.
TEST(Vcd, HeaderWordsAcrossTheBlockBoundary) {
  const std::string vars =
      "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$enddefinitions "
      "$end\n";
  const std::string body = "#0 1! 1\"\n#3 0\"\n#5 0!\n#8\n";
  const auto padded = [&](std::size_t before) {
    std::string v = "$timescale 1 us $end\n$comment\n";
    while (v.size() + 16 + 7 <= before) v += "padding padding\n";
    v.append(before - 6 - v.size(), 'p');
    return v + " $end\n" + vars + body;
  };
  const auto expected = importBytes(padded(200), {.everySample = true}).words;
  ASSERT_EQ(expected.size(), 7u);
  for (std::size_t cut = 1; cut < vars.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(
        importBytes(padded(capture::ScannerBlock - cut), {.everySample = true})
            .words,
        expected);
  }
}

// At the file's own rate each time goes to its nearest sample, through
// the reader: 12 MHz in 100 ps units puts sample 2 at #1667, not 3.  A
// name matches whole path parts (scl is tb.scl, not tb.i2c_scl), and
// "$end" glued to the time scale is read.
TEST(Vcd, OwnRateNearestSampleNamesAndGluedEnd) {
  const std::string vcd =
      "$comment\n  Acquisition with 2/2 channels at 12 MHz\n$end\n"
      "$timescale 100 ps$end\n$scope module tb $end\n"
      "$var wire 1 ! scl $end\n$var wire 1 \" sda $end\n"
      "$var wire 1 # i2c_scl $end\n$upscope $end\n$enddefinitions $end\n"
      "#0 1! 1\" 0#\n#1667 0\"\n#4167 0!\n#5833\n";
  const auto imported =
      importBytes(vcd, {.scl = "scl", .sda = "sda", .everySample = true});
  const std::vector<std::uint32_t> expected = {Scl | Sda, Scl | Sda, Scl, Scl,
                                               Scl,       0,         0};
  EXPECT_EQ(imported.words, expected);
}

// What HDL simulators dump, made by the simulators themselves (see
// fixtures/README.md): 10 ns a sample, the lines seen through module
// ports.  Icarus and Verilator give a port's net one identifier code
// under both scopes, so a short name is not ambiguous; Verilator puts TOP
// above the testbench; GHDL keeps a signal per port, so the testbench's
// are named.
TEST(Vcd, SimulatorsDumps) {
  const auto words = busBits(synth::eepromRandomRead().words());
  const struct {
    const char* fixture;
    const char* scl;
    const char* sda;
  } cases[] = {
      {"iverilog.vcd", "scl", "sda"},
      {"verilator.vcd", "scl", "sda"},
      {"verilator.vcd", "tb.d.bus[0]", "d.bus[1]"},
      {"ghdl.vcd", "tb.scl", "tb.sda"},
      {"fst2vcd.vcd", "d.scl", "sda"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " " + c.scl);
    const auto imported = importBytes(
        fixture(c.fixture),
        {.scl = c.scl, .sda = c.sda, .rate = 100'000'000, .everySample = true});
    EXPECT_EQ(imported.words, words);
  }
  EXPECT_NE(importError(fixture("ghdl.vcd"), {.scl = "scl", .sda = "tb.sda"})
                .find("ambiguous"),
            std::string::npos);
}

// Verilog's escaped names ("\\SCL ") are the names after the backslash.
TEST(Vcd, EscapedNamesMatchByTheirName) {
  const std::string plain =
      "$timescale 1ns $end\n$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n"
      "$enddefinitions $end\n#0 1! 1\"\n#10 0\"\n#20 0!\n#30 1!\n#40 1\"\n"
      "#50\n";
  std::string escaped = plain;
  escaped.replace(escaped.find(" SCL "), 5, " \\SCL ");
  escaped.replace(escaped.find(" SDA "), 5, " \\SDA ");
  EXPECT_EQ(importError(escaped), "");
  EXPECT_EQ(importBytes(escaped).words, importBytes(plain).words);
}

// sigrok-cli puts its analog channels into a VCD as lines of their own
// ("A0: -10.0000 V DC", "SCL analog: 3.12 V DC"), and drops logic samples
// where it does: an error that says what they are and that the session
// holds them all, whatever the header says of the channels.
TEST(Vcd, SigrokAnalogLinesAreNamed) {
  const std::string subset = fixture("sigrok-analog.vcd");
  std::string whole = subset;
  whole.replace(whole.find("2/13"), 4, "2/2");
  std::string twoWords = whole;
  for (std::size_t at; (at = twoWords.find("A0:")) != std::string::npos;)
    twoWords.replace(at, 3, "SCL analog:");
  const struct {
    const char* name;
    const std::string& text;
    const char* value;
  } cases[] = {{"Subset", subset, "A0"},
               {"Whole", whole, "A0"},
               {"NameOfTwoWords", twoWords, "SCL analog"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(importError(c.text, {.scl = "D0", .sda = "D1"})
                  .find("'" + std::string(c.value) +
                        ": ...' is an analog value (sigrok-cli writes its "
                        "analog channels so, and drops logic samples where it "
                        "does, even with -C of logic channels only); import "
                        "the session (.sr) itself"),
              std::string::npos);
  }
}

// libsigrok's VCD of some of a session's channels is right only where the
// kept channels come first in the session's data, which the file does not
// say: read where SCL and SDA frame as I2C, with a note; refused where they
// do not (SCL and SDA swapped by the writer).  DSView's writer keeps the
// channels it names, and its files are read as written.
TEST(Vcd, SigrokSubsetJudgedByItsLevels) {
  const auto expected = importBytes(fixture("sigrok-forms/default.vcd")).words;
  for (const char* name : {"first-2-of-4.vcd", "first-3-of-4.vcd"}) {
    SCOPED_TRACE(name);
    const auto read =
        importBytes(fixture(("sigrok-forms/" + std::string(name)).c_str()));
    EXPECT_EQ(read.words, expected);
    EXPECT_NE(read.note.find("channels, read as named: the lines named "
                             "libsigrok.SCL and libsigrok.SDA frame as I2C (2 "
                             "of 2 transfers between a START and the next "
                             "START or STOP clock whole bytes)"),
              std::string::npos)
        << read.note;
  }
  const std::string swapped = fixture("sigrok-forms/swapped-2-of-3.vcd");
  EXPECT_EQ(importError(swapped),
            "a libsigrok VCD of 2 of the session's 3 channels, and the lines "
            "named libsigrok.SCL and libsigrok.SDA do not carry I2C (0 of 11 "
            "transfers between a START and the next START or STOP clock whole "
            "bytes): libsigrok's VCD writer puts other channels' levels under "
            "the names it keeps unless those are the session's first; import "
            "the session (.sr) itself, or export it with -O csv");
  std::string dsview = swapped;
  dsview.replace(dsview.find("libsigrok 0.5.2"), 15, "libsigrok4DSL 0.99");
  const auto asWritten = importBytes(dsview);
  EXPECT_EQ(asWritten.note.find("read as named"), std::string::npos);
  EXPECT_NE(asWritten.words, expected);  // the swapped lines, as they are
}

// The scanner's words and their lines against a plain split, on seeded
// text of every kind of space, control and high bytes, words of every
// length up to past a window: the vector paths must give what a byte loop
// gives.
TEST(TextScanner, WordsAndLinesAsAPlainSplit) {
  std::uint32_t seed = 7;
  const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  const char spaces[] = {' ', '\t', '\r', '\n', '\f', '\v'};
  std::string text;
  while (text.size() < 300'000) {
    const unsigned r = next() >> 16;
    if (r % 4 == 0) {
      text.append(1 + (r >> 4) % 3, spaces[(r >> 8) % 6]);
    } else {
      const std::size_t length =
          (r >> 4) % 8 == 0 ? 1 + (r >> 7) % 150 : 1 + (r >> 7) % 6;
      for (std::size_t i = 0; i < length; ++i) {
        char c = static_cast<char>(33 + (next() >> 16) % 94);
        if ((next() >> 16) % 50 == 0) c = static_cast<char>(0x80 + i % 100);
        if ((next() >> 16) % 80 == 0) c = '\x01';
        text += c;
      }
      text += spaces[(r >> 12) % 6];
    }
  }
  std::vector<std::pair<std::string, std::uint64_t>> expected;
  std::uint64_t line = 1;
  std::string word;
  for (char c : text) {
    const bool space = capture::SpaceKinds.kind[static_cast<unsigned char>(c)];
    if (!space) {
      word += c;
      continue;
    }
    if (!word.empty()) expected.push_back({word, line});
    word.clear();
    line += c == '\n';
  }
  if (!word.empty()) expected.push_back({word, line});

  capture::MemoryInput input(text);
  capture::TextScanner scanner(input, nullptr);
  std::vector<std::pair<std::string, std::uint64_t>> actual;
  for (std::string_view w; scanner.nextWord(w);)
    actual.push_back({std::string(w), scanner.line()});
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i], expected[i]) << "word " << i;
  }
}

// --samplerate wins over the rate the file names, and the note says both.
TEST(Vcd, RequestedRateWinsOverTheFilesOwn) {
  const std::string vcd =
      "$comment\n  Acquisition with 2/2 channels at 2 MHz\n$end\n"
      "$timescale 1 us $end\n$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n"
      "$enddefinitions $end\n#0 1! 1\"\n#2 0\"\n#3\n";
  const auto imported =
      importBytes(vcd, {.rate = 1'000'000, .everySample = true});
  EXPECT_EQ(imported.words,
            (std::vector<std::uint32_t>{Scl | Sda, Scl | Sda, Scl}));
  EXPECT_NE(imported.note.find("1 MHz (--samplerate"), std::string::npos)
      << imported.note;
  EXPECT_NE(imported.note.find("2 MHz"), std::string::npos) << imported.note;
}

// Time stamps to samples, for each way the sampler divides: whole samples
// per unit, whole units per sample, and neither (wide arithmetic).  A change
// shows at the first sample at or after it; of two changes between the same
// two samples only the later is seen.
TEST(TimeSampling, ChangesLandOnTheNextSample) {
  constexpr std::uint32_t H = Scl | Sda, L = Scl;  // SDA high or low
  const struct {
    const char* name;
    std::uint64_t numerator, denominator, rate;
    std::vector<std::pair<std::int64_t, std::uint32_t>> stamps;
    bool endStamp;  // the last stamp carries no change
    std::vector<std::uint32_t> words;
    bool nearest = false;  // the file's own rate
  } cases[] = {
      {"TwoSamplesPerMicrosecond",
       1,
       1'000'000,
       2'000'000,
       {{0, H}, {1, L}, {3, L}},
       true,
       {H, H, L, L, L, L}},
      {"NanosecondsAtOneMegahertz",
       1,
       1'000'000'000,
       1'000'000,
       {{0, H}, {1500, L}, {4000, H}},
       false,
       {H, H, L, L, H}},
      {"TenNanosecondsAtThreeMegahertz",
       10,
       1'000'000'000,
       3'000'000,
       {{0, H}, {10, L}, {34, H}, {100, H}},
       true,
       {H, L, H}},
      {"TwoChangesBetweenSamples",
       1,
       1'000'000,
       1'000'000,
       {{0, H}, {5, L}, {5, H}, {7, L}},
       false,
       {H, H, H, H, H, H, H, L}},
      {"OnePerStampWithoutARate",
       1,
       1'000'000'000,
       0,
       {{0, H}, {1500, L}, {1501, H}},
       false,
       {H, H, L, L, H}},
      // 12 MHz in 100 ps units: the writer put sample 2 at #1667 and
      // sample 5 at #4167; they belong there, not to samples 3 and 6.
      {"NearestSampleAtTheFilesOwnRate",
       100,
       1'000'000'000'000,
       12'000'000,
       {{0, H}, {1667, L}, {4167, H}, {5833, H}},
       true,
       {H, H, L, L, L, H, H},
       true},
      {"NextSampleAtARequestedRate",
       100,
       1'000'000'000'000,
       12'000'000,
       {{0, H}, {1667, L}, {4167, H}, {5833, H}},
       true,
       {H, H, H, L, L, L, H}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture::StringWordSink sink;
    capture::WordWriter writer(sink, true);
    capture::TimeSampler sampler(writer, c.numerator, c.denominator,
                                 {c.rate, "", c.nearest});
    // Stamps with the same time are one stamp: pass the last levels of each.
    for (std::size_t i = 0; i < c.stamps.size(); ++i) {
      if (i + 1 < c.stamps.size() && c.stamps[i + 1].first == c.stamps[i].first)
        continue;
      const bool last = i + 1 == c.stamps.size();
      sampler.at(c.stamps[i].first, c.stamps[i].second, !(last && c.endStamp));
    }
    sampler.finish();
    writer.finish();
    EXPECT_EQ(testing::wordsOf(sink.text), c.words);
  }
}

// The every-sample bound holds for the whole capture: a short gap and a
// gap of exactly the bound are refused together, before the long run is
// written (the sink gives up long before 2^34 words).
TEST(TimeSampling, EverySampleBoundCountsTheWholeCapture) {
  constexpr std::uint32_t H = Scl | Sda, L = Scl;
  struct Bounded final : capture::WordSink {
    std::uint64_t bytes = 0;
    void write(const std::uint8_t*, std::size_t size) override {
      if ((bytes += size) > (std::uint64_t{1} << 24))
        throw std::length_error("the run was written");
    }
  } sink;
  capture::WordWriter writer(sink, true);
  // 1 ns units sampled at 1 GHz: one sample per unit.
  capture::TimeSampler sampler(writer, 1, 1'000'000'000,
                               {1'000'000'000, "", false});
  constexpr std::int64_t Bound = std::int64_t{1} << 34;
  try {
    sampler.at(0, H, true);
    sampler.at(1, L, true);          // one sample of H
    sampler.at(1 + Bound, H, true);  // the bound's samples of L
    sampler.finish();
    writer.finish();
    ADD_FAILURE() << "more samples than the bound were accepted";
  } catch (const capture::CaptureError& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "the times span more than 17179869184 samples"),
              std::string::npos)
        << e.what();
  }
  EXPECT_LE(sink.bytes, std::uint64_t{1} << 24);
}

// ----------------------------------------------------------------- CSV

std::string csvOf(const std::vector<std::uint32_t>& words, char separator,
                  bool decimalComma, bool quoted) {
  const auto name = [&](const char* n) {
    return quoted ? "\"" + std::string(n) + "\"" : std::string(n);
  };
  std::string csv = name("Time [s]") + separator + name("SDA") + separator +
                    name("SCL") + "\r\n";
  std::uint32_t previous = ~0u;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint32_t w = words[i] & (Scl | Sda);
    if (w == previous) continue;
    char time[32];
    std::snprintf(time, sizeof time, "%.9f", static_cast<double>(i) * 1e-6);
    std::string t = time;
    if (decimalComma) t[t.find('.')] = ',';
    csv += t + separator + (w & Sda ? "1" : "0") + separator +
           (w & Scl ? "1" : "0") + "\r\n";
    previous = w;
  }
  return csv;
}

TEST(Csv, ExportVariantsDecodeLikeTheWords) {
  const auto words = synth::mixedTraffic().words();
  struct Variant {
    const char* name;
    char separator;
    bool decimalComma, quoted;
  } variants[] = {{"Logic2", ',', false, false},
                  {"SemicolonDecimalComma", ';', true, true},
                  {"QuotedNames", ',', false, true},
                  {"Tabs", '\t', false, false}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string csv = csvOf(words, v.separator, v.decimalComma, v.quoted);
    expectSameDecode(importBytes(csv).words, words);
    const auto sampled =
        importBytes(csv, {.rate = 1'000'000, .everySample = true});
    // The last row is the last change; the idle tail after it is not there.
    const auto expected = busBits(words);
    ASSERT_LE(sampled.words.size(), expected.size());
    EXPECT_TRUE(std::equal(sampled.words.begin(), sampled.words.end(),
                           expected.begin()));
  }
}

// ScanaStudio: ';' fields, '.' decimals, times with their unit and digit
// groups.
// Times written for the instants of a 12 MHz analyser, to 15 decimals,
// are rounded to the picosecond on the way in, some of them up: at
// --samplerate 12MHz each is still on its instant, not a sample late.
// A header whose names are digits is a header where the comment names the
// same channels (sigrok's, for probes named 0 and 1), not a first row.
TEST(Csv, DigitNamesOfTheCommentsChannelsAreAHeader) {
  const std::string csv =
      "; CSV generated by libsigrok\n; Channels (2/2): 0, 1\n0,1\n1,1\n0,1\n"
      "0,0\n";
  EXPECT_EQ(
      importBytes(csv, {.scl = "0", .sda = "1", .everySample = true}).words,
      (std::vector<std::uint32_t>{Scl | Sda, Sda, 0}));
}

TEST(Csv, TimesOnTheInstantsOfTheRequestedRate) {
  const std::vector<std::uint32_t> words = synth::eepromRandomRead().words();
  std::string csv = "Time [s],SCL,SDA\n";
  std::uint32_t previous = ~0u;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint32_t bits = words[i] & 0x30000u;
    if (bits == previous && i + 1 < words.size()) continue;
    previous = bits;
    char row[64];
    std::snprintf(row, sizeof row, "%.15f,%d,%d\n",
                  static_cast<double>(i) / 12e6, bits >> 16 & 1, bits >> 17);
    csv += row;
  }
  EXPECT_EQ(
      busBits(
          importBytes(csv, {.rate = 12'000'000, .everySample = true}).words),
      busBits(words));
}

// What is not text is not read as a CSV, and what a message shows of a
// file is printable and short.
TEST(Csv, BinaryDataIsNoCsvAndMessagesShowPrintableText) {
  std::string junk(300, '\0');
  std::uint32_t x = 7;
  for (char& c : junk) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24 | 1);  // no NUL: the bytes alone say it
  }
  EXPECT_NE(importError(junk).find("binary data, not a capture"),
            std::string::npos);
  EXPECT_NE(importError(std::string("<SALEAE>\1\0\0\0\0\0\0\0", 16))
                .find("a Saleae binary channel file"),
            std::string::npos);
  const std::string shown = importError(
      "a\x01"
      "b,c\xff" +
      std::string(60, 'd') + ",\xc3\xa9t\xc3\xa9\n");
  EXPECT_NE(shown.find("#0  a\\x01b\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("#1  c\\xff" + std::string(38, 'd') + "...\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("#2  \xc3\xa9t\xc3\xa9\n"), std::string::npos) << shown;
}

// Rows as writers make them that once went wrong: times with their own
// unit, a comment before the header, a file without a header, and faults
// in the middle of a long file, where the rows are read in place.
TEST(Csv, UnitsCommentsHeaderlessAndFaultsDeepInTheFile) {
  constexpr std::uint32_t H = Scl | Sda, C = Scl;
  EXPECT_EQ(importBytes("Time,SCL,SDA\n0 us,1,1\n2.5 us,1,0\n5 us,0,0\n",
                        {.rate = 1'000'000, .everySample = true})
                .words,
            (std::vector<std::uint32_t>{H, H, H, C, C, 0}));
  EXPECT_EQ(importBytes("# exported by hand\nTime [s],SCL,SDA\n0,1,1\n"
                        "0.000002,1,0\n",
                        {.rate = 1'000'000, .everySample = true})
                .words,
            (std::vector<std::uint32_t>{H, H, C}));
  EXPECT_EQ(importBytes("1,1\n1,0\n0,0\n",
                        {.scl = "#0", .sda = "#1", .everySample = true})
                .words,
            (std::vector<std::uint32_t>{H, C, 0}));
  // The first rows are read ahead to tell time from levels; their faults
  // still name their own lines.
  EXPECT_NE(importError("1,1\n1,0\n0,2\n1,1\n", {.scl = "#0", .sda = "#1"})
                .find("line 3: the value '2'"),
            std::string::npos);
  std::string rows = "Time [s],SCL,SDA\n";
  for (int i = 0; i < 4000; ++i)
    rows += std::to_string(i) + "e-6," + (i % 2 ? "1,1\n" : "0,1\n");
  for (const auto& [bad, message] :
       std::vector<std::pair<std::string, std::string>>{
           {"1000e-6,1,1\n", "goes back in time"},
           {"2001.5e-6,1,1,0\n", "4 fields where the header has 3"}}) {
    SCOPED_TRACE(message);
    std::string file = rows;
    file.insert(file.find("2001e-6"), bad);
    const std::string error = importError(file);
    EXPECT_NE(error.find(message), std::string::npos) << error;
    EXPECT_NE(error.find("line 2003"), std::string::npos) << error;
  }
}

TEST(Csv, TimesWithUnitsAndDigitGroups) {
  constexpr std::uint32_t H = Scl | Sda, L = Scl;
  const std::string csv =
      "Time;SCL;SDA\n0 ns;1;1\n0.002 000 ms;1;0\n4 000 ns;1;1\n"
      "0.000 005 s;1;1\n";
  EXPECT_EQ(importBytes(csv, {.rate = 1'000'000, .everySample = true}).words,
            (std::vector<std::uint32_t>{H, H, L, L, H, H}));
}

// A CSV's last row is its last sample, whether it changes SCL or SDA or
// not: the samples up to it are there, at the requested rate too.
TEST(Csv, TheLastRowEndsTheRecording) {
  constexpr std::uint32_t H = Scl | Sda, L = Scl;
  const std::string csv =
      "Time [s],SCL,SDA,INT\n0,1,1,0\n2e-6,1,0,0\n6e-6,1,0,1\n";
  EXPECT_EQ(importBytes(csv, {.rate = 1'000'000, .everySample = true}).words,
            (std::vector<std::uint32_t>{H, H, L, L, L, L, L}));
}

// The common rows (a plain decimal time, one character a field) are read
// in place, anything else field by field: both give the same words, and a
// fault after many rows names its line.
TEST(Csv, RowsInPlaceAndFieldByField) {
  const auto words = synth::mixedTraffic().words();
  const auto csv = [&](const char* timeFormat, const char* rowFormat,
                       bool timeColumn) {
    std::string text = timeColumn ? "Time [s],SCL,SDA,INT\n" : "SCL,SDA,INT\n";
    std::uint32_t previous = ~0u;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::uint32_t w = words[i] & (Scl | Sda);
      if (timeColumn && w == previous) continue;
      previous = w;
      char time[64] = "", row[96];
      if (timeColumn)
        std::snprintf(time, sizeof time, timeFormat,
                      static_cast<double>(i) * 1e-6);
      std::snprintf(row, sizeof row, rowFormat, time, w & Scl ? 1 : 0,
                    w & Sda ? 1 : 0);
      text += row;
    }
    return text;
  };
  for (const bool timeColumn : {true, false}) {
    SCOPED_TRACE(timeColumn);
    const ImportRequest request{.rate = 1'000'000, .everySample = true};
    const std::string plain = csv("%.9f,", "%s%d,%d,1\n", timeColumn);
    const auto expected = importBytes(plain, request).words;
    if (!timeColumn) {
      EXPECT_EQ(expected, busBits(words));
    }
    for (const auto& [timeFormat, rowFormat] :
         {std::pair{"%.9f,", "%s%d,%d,1\r\n"},
          {"%.9f, ", "%s%d, %d, 1\n"},
          {"%.17f,", "%s%d,%d,1\n"},
          {"%.3e,", "%s%d,%d,1\n"},
          {"%.9f,", "%s%d,\"%d\",\"1\"\n"}}) {
      SCOPED_TRACE(rowFormat);
      if (!timeColumn && std::string(timeFormat) != "%.9f,") continue;
      EXPECT_EQ(
          importBytes(csv(timeFormat, rowFormat, timeColumn), request).words,
          expected);
    }

    // Rows wider than the in-place reader looks at: 296 more columns
    // between SCL and SDA.
    {
      std::string wide;
      for (std::size_t i = 0; i < plain.size(); ++i) {
        const auto end = plain.find('\n', i);
        std::string row = plain.substr(i, end - i);
        const auto comma = row.rfind(',', row.rfind(',') - 1);
        std::string filler;
        for (int k = 0; k < 296; ++k) filler += wide.empty() ? ",X" : ",0";
        wide += row.substr(0, comma) + filler + row.substr(comma) + "\n";
        i = end;
      }
      const auto words = importBytes(wide, request).words;
      EXPECT_EQ(words, expected);
    }
    if (timeColumn) {
      // Tenths of a picosecond, rounded to the nearest picosecond.
      std::string fine = "Time [s],SCL,SDA\n", spaced = fine;
      for (int i = 0; i < 64; ++i) {
        char time[32];
        std::snprintf(time, sizeof time, "0.%013d", 10 * i + (i % 3) * 3 + 2);
        const std::string levels = std::to_string(i % 2) + ",1\n";
        fine += time + std::string(",") + levels;
        spaced += time + std::string(", ") + levels;
      }
      const ImportRequest picos{.rate = 1'000'000'000'000, .everySample = true};
      EXPECT_EQ(importBytes(fine, picos).words,
                importBytes(spaced, picos).words);
    }

    const auto lines = std::count(plain.begin(), plain.end(), '\n');
    const auto at = [&](const std::string& what) {
      return "line " + std::to_string(lines + 1) + ": " + what;
    };
    const std::string late = timeColumn ? "1.5," : "";
    const int columns = timeColumn ? 4 : 3;
    const auto fields = [&](int n) {
      return std::to_string(n) + " fields where the header has " +
             std::to_string(columns);
    };
    const struct {
      const char* name;
      std::string row;
      std::string message;
    } faults[] = {
        {"TooFew", late + "1,1\n", at(fields(columns - 1))},
        {"TooMany", late + "1,1,1,1\n", at(fields(columns + 1))},
        {"NotBinary", late + "1,2,0\n", at("the value '2' of SDA is not 0")},
        {"Empty", late + "1,,0\n", at("the value '' of SDA is not 0")},
    };
    for (const auto& f : faults) {
      SCOPED_TRACE(f.name);
      const std::string error = importError(plain + f.row, request);
      EXPECT_NE(error.find(f.message), std::string::npos) << error;
    }
    if (!timeColumn) continue;
    const struct {
      const char* name;
      std::string row;
      std::string message;
    } timeFaults[] = {
        {"Backwards", "0.000001,1,1,0\n", at("the time '0.000001' goes back")},
        {"NotANumber", "1.5a,1,1,0\n", at("the time '1.5a' is not a number")},
        {"TooLarge", "99999999999999999999,1,1,0\n",
         at("the time '99999999999999999999' is not")},
        {"TwoPoints", "1.5.5,1,1,0\n", at("the time '1.5.5' is not")},
    };
    for (const auto& f : timeFaults) {
      SCOPED_TRACE(f.name);
      const std::string error = importError(plain + f.row, request);
      EXPECT_NE(error.find(f.message), std::string::npos) << error;
    }
  }
}

// Names with quotes and separators in them, and times finer than the
// picosecond the reader holds, rounded to the nearest one.
TEST(Csv, QuotedNamesAndSubPicosecondTimes) {
  constexpr std::uint32_t H = Scl | Sda, L = Scl;
  const std::string csv =
      "Time [s],\"SCL, the \"\"clock\"\"\",\"SDA; data\"\n"
      "0,1,1\n1.4e-12,1,0\n0.0000000000026,1,1\n4.5e-12,1,0\n";
  const auto imported = importBytes(csv, {.scl = "SCL, the \"clock\"",
                                          .sda = "SDA; data",
                                          .rate = 1'000'000'000'000,
                                          .everySample = true});
  // Changes at 1, 3 and 5 ps (1.4, 2.6 and 4.5 rounded).
  EXPECT_EQ(imported.words, (std::vector<std::uint32_t>{H, L, L, H, H, L}));
}

// What other tools write, each decoding like the words it was made from:
// sigrok-cli's own files (see fixtures/README.md), and DSView's and Saleae
// Logic 2's layouts by hand.
TEST(Csv, WritersLayoutsDecodeLikeTheWords) {
  const auto words = synth::eepromRandomRead().words();
  std::string dsview =
      "; CSV, generated by DSView 1.3.1 at 2026-12-24 01:00:00\n"
      "; Sample rate: 1 MHz\n; Channels: 2\n"
      "Time(s), SCL, SDA\n";
  std::string saleae = "Time [s],SCL,SDA\n-0.000004,X,X\n";
  std::uint32_t previous = ~0u;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::uint32_t w = words[i] & (Scl | Sda);
    if (w == previous) continue;
    previous = w;
    char row[64];
    std::snprintf(row, sizeof row, "%.15g, %d, %d\n",
                  static_cast<double>(i) * 1e-6, w & Scl ? 1 : 0,
                  w & Sda ? 1 : 0);
    dsview += row;
    std::snprintf(row, sizeof row, "%.9f,%d,%d\n",
                  static_cast<double>(i) * 1e-6 - 0.000002, w & Scl ? 1 : 0,
                  w & Sda ? 1 : 0);
    saleae += row;
  }
  const struct {
    const char* name;
    std::string csv;
    ImportRequest request;
    const char* note;
  } cases[] = {
      {"SigrokDefaultOneRowPerSample",
       fixture("sigrok-default.csv"),
       {},
       "one sample per row"},
      {"SigrokHeaderFalse",
       fixture("sigrok-no-header.csv"),
       {.scl = "#0", .sda = "#1"},
       "one sample per row"},
      {"SigrokTimeInMicroseconds",
       fixture("sigrok-time.csv"),
       {},
       "1 MHz (the rate the file names)"},
      {"SigrokTimeWithTheUnitGiven",
       fixture("sigrok-label-channel.csv"),
       {.timeUnitPicos = 1'000'000},
       "1 MHz (the rate the file names)"},
      {"DSView", dsview, {}, "1 MHz (the rate the file names)"},
      {"Logic2NoDataAndNegativeTimes", saleae, {}, "one sample per time stamp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.csv.empty());
    const auto imported = importBytes(c.csv, c.request);
    expectSameDecode(imported.words, words);
    EXPECT_NE(imported.note.find(c.note), std::string::npos) << imported.note;
  }
  // sigrok's channel names come from its comment.
  EXPECT_EQ(importError(fixture("sigrok-default.csv"), {.scl = "#0"}), "");
  // A time column without a unit is never read by a guess.
  EXPECT_NE(importError(fixture("sigrok-label-channel.csv"))
                .find("names no unit: add --time-unit s|ms|us|ns|ps"),
            std::string::npos);
}

// ---------------------------------------------------------- bad input

TEST(BadInput, EachFaultHasItsMessage) {
  const std::string good = makeSession(
      {"probe1=SCL", "probe2=SDA", "unitsize=1"}, {"\x03\x01\x00\x02\x03"});
  std::string truncated = good.substr(0, good.size() - 10);
  std::string gap = makeZip({{"version", "2"},
                             {"metadata",
                              "[device 1]\nprobe1=SCL\nprobe2=SDA\n"
                              "unitsize=1\n"},
                             {"logic-1-1", "\x03"},
                             {"logic-1-3", "\x01"}});
  std::string badCrc =
      makeZip({{"metadata", "[device 1]\nprobe1=SCL\nprobe2=SDA\nunitsize=1\n"},
               {"logic-1-1", "\x03\x00", true, 0, true}});
  std::string method =
      makeZip({{"metadata", "[device 1]\nprobe1=SCL\nprobe2=SDA\nunitsize=1\n"},
               {"logic-1-1", "\x03\x00", false, 12}});
  const std::string vcdHead =
      "$timescale 1 ns $end\n$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n"
      "$enddefinitions $end\n";
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"Empty", "", "empty file"},
      {"NotAZip", "PK\x03\x04 nothing else", "no end-of-central-directory"},
      {"TruncatedZip", truncated, "no end-of-central-directory"},
      {"ChunkMissing", gap, "chunk logic-1-2 is missing"},
      {"CrcMismatch", badCrc, "logic-1-1: CRC mismatch"},
      {"UnsupportedMethod", method, "unsupported compression method 12"},
      {"NoUnitsize", makeSession({"probe1=SCL", "probe2=SDA"}, {"\x03"}),
       "no unitsize"},
      {"NoProbes", makeSession({"unitsize=1"}, {"\x03"}), "no probes"},
      {"PartialSample",
       makeSession({"probe1=SCL", "probe2=SDA", "unitsize=2"},
                   {"\x03\x00\x01"}),
       "less than a sample of 2"},
      {"ChannelNotFound",
       makeSession({"probe1=CLK", "probe2=DATA", "unitsize=1"}, {"\x03"}),
       "SCL channel 'SCL' not found; the channels are:\n  #0  CLK\n"},
      {"VcdUnknownToken", vcdHead + "#0 1! 1\"\n#5 oops\n",
       "line 6: unknown token 'oops'"},
      {"VcdTimeBackwards", vcdHead + "#0 1! 1\"\n#40 0!\n#12 1!\n",
       "line 7: '#12' goes back in time after '#40'"},
      {"VcdTimeBeyondTheRange", vcdHead + "#0 1! 1\"\n#99999999999999999999\n",
       "line 6: '#99999999999999999999' is a time stamp beyond 2^63 units"},
      {"VcdEndsInHeader", "$timescale 1 ns $end\n$var wire 1 ! SCL $end\n",
       "ends inside the header"},
      {"VcdEndsInBlock", "$comment\n no end\n",
       "ends inside the $comment block "
       "opened on line 1"},
      {"VcdUndeclaredId", vcdHead + "#0 1! 1\"\n#3 0?\n",
       "line 6: a value for the undeclared identifier '?'"},
      {"VcdNoTime", vcdHead, "no time stamps"},
      {"CsvFieldCount", "Time [s],SCL,SDA\n0.0,1,1\n0.1,1\n",
       "line 3: 2 fields where the header has 3"},
      {"VcdAnalogValue", vcdHead + "#0 1! 1\"\nVoltage: 0.00 V DC\n",
       "line 6: 'Voltage: ...' is an analog value"},
      {"CsvTooManyFields", "Time [s],SCL,SDA\n0.0,1,1\n0.1,1,0,1\n",
       "line 3: 4 fields where the header has 3"},
      {"CsvTimeNotANumber", "Time [s],SCL,SDA\n0.0,1,1\nsoon,0,1\n",
       "line 3: the time 'soon' is not a number"},
      {"CsvTimeBackwards", "Time [s],SCL,SDA\n0.5,1,1\n0.25,0,1\n",
       "line 3: the time '0.25' goes back in time"},
      {"CsvNotBinary", "Time [s],SCL,SDA\n0.0,1,2\n",
       "'2' of SDA is not 0 or 1"},
      {"CsvNoRows", "Time [s],SCL,SDA\n", "no rows"},
      {"CsvTimeWithoutAUnit", "Timestamp,SCL,SDA\n0.5,1,1\n",
       "names no unit: add --time-unit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = importError(c.bytes);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// CSV in the encodings other programs save it in: UTF-16 either way round
// after its mark (Excel's "Unicode text", tab-separated), lines ended by CR
// alone, a UTF-8 mark before sigrok's comments.  Each decodes as the plain
// file does.
TEST(Csv, EncodingsOfOtherPrograms) {
  const std::string plain = fixture("sigrok-forms/default.csv");
  const auto utf16 = [](const std::string& text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char c : text) {
      if (bigEndian) out += '\0';
      out += c;
      if (!bigEndian) out += '\0';
    }
    return out;
  };
  // Tabs between the fields of the rows; the comments keep their commas.
  std::string tabs, cr = plain;
  std::istringstream lines(plain);
  for (std::string line; std::getline(lines, line);) {
    if (line[0] != ';') std::replace(line.begin(), line.end(), ',', '\t');
    tabs += line + "\n";
  }
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  std::string semicolons;
  std::istringstream rows(plain);
  for (std::string line; std::getline(rows, line);) {
    if (line[0] != ';') std::replace(line.begin(), line.end(), ',', ';');
    semicolons += line + "\n";
  }
  const auto words = importBytes(plain).words;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"Utf16LittleEndianTabs", utf16(tabs, false)},
      {"Utf16BigEndian", utf16(plain, true)},
      {"Utf16LittleEndianWithoutMark", utf16(plain, false).substr(2)},
      {"Utf16BigEndianWithoutMark", utf16(tabs, true).substr(2)},
      {"CrLineEnds", cr},
      {"Utf8MarkBeforeComments", "\xEF\xBB\xBF" + plain},
      // Excel's line that names the separator.
      {"ExcelSepLine", "sep=,\r\n" + plain},
      {"ExcelQuotedSepLine", "\"sep=;\"\n" + semicolons},
      {"Gzip", fixture("sigrok-forms/default.csv.gz")},
  };
  ASSERT_EQ(plain.substr(0, 1), ";");  // the file begins with its comments
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(importError(c.bytes), "");
    EXPECT_EQ(importBytes(c.bytes).words, words);
  }
}

// sigrok-cli's CSV of a session with an analog channel: its values as
// lines of their own, before the header or deep among the rows, drop logic
// samples, so the file is refused however its lines are named; an analog
// column beside the logic ones is left out, and the logic columns read by
// the comment's names.  A session without a rate gives a time column that
// never advances: refused, with the export that works.
TEST(Csv, SigrokAnalogValuesColumnsAndTimesThatNeverAdvance) {
  const std::string plain = fixture("sigrok-forms/default.csv");
  const auto words = importBytes(plain).words;
  const std::size_t header = plain.find("logic,logic\n");
  ASSERT_NE(header, std::string::npos);
  const std::size_t deep = plain.find('\n', plain.size() / 2) + 1;
  std::string before = plain, among = plain, spaced = plain;
  before.insert(header, "Voltage: 0.78 V DC\n");
  among.insert(deep, "Voltage: 0.78 V DC\nVoltage: 0.86 V DC\n");
  spaced.insert(deep, "SCL analog: 3.12 V DC\n");
  const struct {
    const std::string& text;
    const char* name;
  } cases[] = {{before, "Voltage"}, {among, "Voltage"}, {spaced, "SCL analog"}};
  for (const auto& c : cases)
    for (const char* scl : {"SCL", "#0"})
      EXPECT_EQ(importError(c.text, {.scl = scl}),
                "sigrok-cli's CSV with analog values ('" + std::string(c.name) +
                    ": ...' lines), and it drops logic samples where it writes "
                    "them, even when -C leaves the analog channels out: import "
                    "the session (.sr) itself");
  // The layout sigrok-cli writes for SCL, SDA and an analog "Voltage".
  std::string column;
  std::istringstream lines(plain);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("; Channels", 0) == 0)
      line = "; Channels (3/3): SCL, SDA, Voltage";
    else if (line == "logic,logic")
      line += ",V DC";
    else if (line[0] != ';')
      line += ",1.74868e+25";
    column += line + "\n";
  }
  EXPECT_EQ(importBytes(column).words, words);
  capture::MemoryInput input(column);
  const auto reader = capture::openReader(input);
  EXPECT_EQ(reader->info().format, "CSV");
  EXPECT_EQ(reader->info().notes,
            std::vector<std::string>{
                "1 analog column left out (the logic columns are read)"});
  EXPECT_NE(importError(column, {.scl = "Voltage"}).find("is analog"),
            std::string::npos);
  EXPECT_EQ(importError(fixture("sigrok-forms/no-rate-time.csv")),
            "the time column never advances (every row has the same time), "
            "as sigrok-cli writes it for a session without a rate: export it "
            "with time=false (one row a sample) and give --samplerate HZ for "
            "its rate");
  // The session itself ("samplerate=0 Hz") reads as one without a rate.
  const auto session = importBytes(fixture("sigrok-forms/no-rate.sr"));
  EXPECT_EQ(session.words, words);
}

// Forms of other writers and wrappings that read as the plain file: gzip of
// a VCD (its header with a file name too), a UTF-8 mark before a VCD, and
// Logic 2's ISO 8601 times, read as offsets from the first (across a day
// and a time zone's offset).  Damaged or cut gzip is said as such.
TEST(Formats, WrappingsAndTimesOfOtherWriters) {
  const std::string vcd = fixture("sigrok-forms/default.vcd");
  const auto vcdWords = importBytes(vcd).words;
  const std::string gz = fixture("sigrok-forms/default.vcd.gz");
  std::string named = gz;
  named[3] = static_cast<char>(named[3] | 8);  // FNAME: "default.vcd\0"
  named.insert(10, std::string("default.vcd") + '\0');
  for (const std::string* text : {&gz, static_cast<const std::string*>(&named)})
    EXPECT_EQ(importBytes(*text).words, vcdWords);
  EXPECT_EQ(importBytes("\xEF\xBB\xBF" + vcd).words, vcdWords);
  EXPECT_EQ(importBytes("\xEF\xBB\xBF\n" + vcd).words, vcdWords);
  std::string damaged = gz;
  damaged[damaged.size() - 6] =
      static_cast<char>(damaged[damaged.size() - 6] ^ 1);
  EXPECT_EQ(importError(damaged),
            "gzip data whose CRC does not match: damaged");
  EXPECT_EQ(importError(gz.substr(0, gz.size() - 12)), "gzip data cut short");
  EXPECT_NE(importError(fixture("sigrok-forms/no-rate.sr.gz"))
                .find("gzip data holding a zip (a sigrok or DSView session): "
                      "unpack it first"),
            std::string::npos);

  const std::string seconds =
      "Time [s],SCL,SDA\n0,1,1\n0.000001,1,0\n0.000002,0,0\n"
      "0.0000035,0,1\n";
  const auto secondsWords =
      importBytes(seconds, {.rate = 2'000'000, .everySample = true}).words;
  const struct {
    const char* name;
    const char* times[4];
  } cases[] = {
      {"Utc",
       {"2024-03-05T10:20:30.000000000+00:00",
        "2024-03-05T10:20:30.000001000+00:00",
        "2024-03-05T10:20:30.000002000+00:00",
        "2024-03-05T10:20:30.000003500+00:00"}},
      {"AcrossADayAndAYear",
       {"2023-12-31T23:59:59.999999Z", "2024-01-01T00:00:00.000000Z",
        "2024-01-01T00:00:00.000001Z", "2024-01-01T00:00:00.0000025Z"}},
      {"ZoneOffsets",
       {"2024-03-05T11:20:30.000000+01:00", "2024-03-05T10:20:30.000001Z",
        "2024-03-05T05:20:30.000002-0500", "2024-03-05T10:20:30.0000035Z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "Time [s],SCL,SDA\n";
    const char* levels[] = {",1,1\n", ",1,0\n", ",0,0\n", ",0,1\n"};
    for (int i = 0; i < 4; ++i) text += std::string(c.times[i]) + levels[i];
    EXPECT_EQ(importBytes(text, {.rate = 2'000'000, .everySample = true}).words,
              secondsWords);
  }
  // sigrok-cli's -O hex whose first row has only the digits 0 and 1.
  EXPECT_NE(importError("libsigrok 0.5.2\nAcquisition with 2/2 channels at 1 "
                        "MHz\nSCL:00 00 11 10\nSDA:00 01 11 11\n")
                .find("sigrok-cli's -O hex output"),
            std::string::npos);
}

// Deep in a long file, where the plain rows are read in place, a row that
// goes back in time or has a field too many is refused with its line as
// it is on the row-by-row path (",": "12,5,1,1" is no time 12.5).
TEST(Csv, FaultsAmongRowsReadInPlace) {
  const auto rows = [](const std::string& fault) {
    std::string csv = "Time [s],SCL,SDA\n";
    for (int i = 0; i < 400; ++i)
      csv += std::to_string(i) + "," + std::to_string(i % 2) + ",1\n";
    csv += fault;
    for (int i = 500; i < 900; ++i)
      csv += std::to_string(i) + "," + std::to_string(i % 2) + ",1\n";
    return csv;
  };
  EXPECT_NE(importError(rows("12,1,1\n"))
                .find("line 402: the time '12' goes back in time"),
            std::string::npos);
  EXPECT_NE(importError(rows("450,5,1,1\n"))
                .find("line 402: 4 fields where the header has 3"),
            std::string::npos);
  // Saleae's X for no data, in either case.
  const std::string upper = "Time [s],SCL,SDA\n0,X,X\n1,1,1\n2,0,1\n3,1,1\n";
  std::string lower = upper;
  lower[19] = 'x';
  lower[21] = 'x';
  EXPECT_EQ(importBytes(lower).words, importBytes(upper).words);
}

// ------------------------------------------------------------ channels

TEST(Channels, NamesPathsIndexesAndBits) {
  capture::CaptureInfo info;
  info.channels = {{"tb.dut.SCL"},
                   {"tb.dut.sda"},
                   {"tb.mon.sda"},
                   {"tb.bus", 8, false, 7, 0},
                   {"Sda"}};
  const struct {
    const char* wanted;
    int channel, bitOffset;
    const char* error;
  } cases[] = {
      {"tb.dut.SCL", 0, 0, nullptr},    {"scl", 0, 0, nullptr},
      {"tb.dut.scl", 0, 0, nullptr},    {"#2", 2, 0, nullptr},
      {"tb.bus[3]", 3, 4, nullptr},     {"bus[0]", 3, 7, nullptr},
      {"Sda", 4, 0, nullptr},           {"sda", -1, 0, "ambiguous"},
      {"#5", -1, 0, "does not exist"},  {"bus", -1, 0, "has 8 bits"},
      {"bus[8]", -1, 0, "no such bit"}, {"clk", -1, 0, "not found"},
      {"dut.SCL", 0, 0, nullptr},       {"t.dut.SCL", -1, 0, "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    if (c.error == nullptr) {
      const auto choice = capture::findChannel(info, c.wanted, "SCL");
      EXPECT_EQ(choice.channel, c.channel);
      EXPECT_EQ(choice.bitOffset, c.bitOffset);
    } else {
      try {
        capture::findChannel(info, c.wanted, "SCL");
        ADD_FAILURE() << "no error";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos)
            << e.what();
      }
    }
  }
}

// A net seen through module ports is one signal under several scopes, and
// Verilator puts TOP above the testbench.
TEST(Channels, AliasesOfOneSignalAndScopesAbove) {
  const std::string vcd =
      "$timescale 1 ns $end\n$scope module TOP $end\n$scope module tb $end\n"
      "$scope module dut $end\n$var wire 1 ! scl $end\n"
      "$var wire 1 \" sda $end\n$var wire 2 # bus [1:0] $end\n"
      "$scope module s $end\n$var wire 1 \" sda $end\n$upscope $end\n"
      "$upscope $end\n$scope module mon $end\n$var wire 1 $ sda $end\n"
      "$upscope $end\n$upscope $end\n$upscope $end\n$enddefinitions $end\n"
      "#0 1! 1\" b11 # 1$\n#5 0\"\n#9\n";
  // "dut.sda" names tb.dut.sda and its alias tb.dut.s.sda: one signal.
  const auto imported = importBytes(
      vcd, {.scl = "tb.dut.scl", .sda = "dut.sda", .everySample = false});
  EXPECT_FALSE(imported.words.empty());
  EXPECT_EQ(importError(vcd, {.scl = "tb.dut.bus[0]", .sda = "dut.s.sda"}), "");
  // "sda" also names tb.mon.sda, another signal.
  EXPECT_NE(importError(vcd, {.scl = "scl", .sda = "sda"}).find("ambiguous"),
            std::string::npos);
}

TEST(Channels, SampleRatesAreWholeHertz) {
  const struct {
    const char* text;
    std::uint64_t hz;
  } cases[] = {{"1000000", 1'000'000},
               {"1 MHz", 1'000'000},
               {"12.5kHz", 12'500},
               {"2M", 2'000'000},
               {"1 GHz", 1'000'000'000},
               {"0.5", 0},
               {"fast", 0},
               {"0", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(capture::parseSampleRate(c.text).value_or(0), c.hz);
  }
  EXPECT_EQ(capture::formatSampleRate(12'500), "12.5 kHz");
  EXPECT_EQ(capture::formatSampleRate(1'000'000), "1 MHz");
}

}  // namespace
}  // namespace i2cdec
