// The fast walk skips unchanged samples; the reference walk looks at every
// one.  On arbitrary traffic both must write the same lines and bytes.
#include <gtest/gtest.h>

#include "bus/words.h"
#include "capture_synth.h"
#include "decode/i2c_decoder.h"
#include "output/control_log.h"
#include "output/rom_image.h"
#include "output/sink.h"
#include "support/decode_helpers.h"
#include "support/reference_walk.h"

namespace i2cdec {
namespace {

// Every kernel the machine runs, against the reference walk.  A failure
// names the first differing line and sample, not megabytes of output.
void expectSameAsReference(std::span<const std::uint32_t> words) {
  for (ScanKernel kernel : testing::supportedKernels()) {
    SCOPED_TRACE(static_cast<int>(kernel));
    const std::string difference =
        testing::differenceFromReference(words, kernel);
    ASSERT_EQ(difference, "");
  }
}

TEST(Differential, PortableAndSse2KernelsAreAlwaysThere) {
  EXPECT_TRUE(I2cDecoder::supports(ScanKernel::Portable));
#if defined(__x86_64__) || defined(_M_X64)
  EXPECT_TRUE(I2cDecoder::supports(ScanKernel::Sse2));
#endif
}

TEST(Differential, RandomTrafficMatchesTheReferenceWalk) {
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    expectSameAsReference(synth::randomCapture(seed, 50 + seed * 13));
  }
}

// Every prefix of a short capture: each possible end of the walk, including
// those inside the vector blocks and their tails.
TEST(Differential, EveryPrefixMatchesTheReferenceWalk) {
  const auto words = synth::randomCapture(99, 300);
  for (std::size_t n = 0; n <= words.size(); ++n) {
    SCOPED_TRACE(n);
    expectSameAsReference({words.begin(), words.begin() + n});
  }
}

// Raw random levels: a condition or clock edge on almost every sample.
TEST(Differential, RandomLevelsMatchTheReferenceWalk) {
  std::uint32_t state = 12345;
  for (int round = 0; round < 50; ++round) {
    std::vector<std::uint32_t> words(5000);
    for (std::size_t i = 0; i < words.size(); ++i) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // Mostly unchanged runs, with changes at random places.
      words[i] = state % 7 == 0 ? state : i == 0 ? 0 : words[i - 1];
    }
    expectSameAsReference(words);
  }
}

// The loader hands the walk a buffer on a 2 MiB boundary; the walk must not
// depend on that.  The same capture at every start within a vector block.
TEST(Differential, CapturesAtAnyAlignmentMatchTheReferenceWalk) {
  const auto words = synth::randomCapture(17, 3000);
  std::vector<std::uint32_t> storage(words.size() + 32);
  for (std::size_t offset = 0; offset < 32; ++offset) {
    SCOPED_TRACE(offset);
    std::copy(words.begin(), words.end(), storage.begin() + offset);
    expectSameAsReference(
        std::span<const std::uint32_t>(storage.data() + offset, words.size()));
  }
}

TEST(Differential, BenchmarkShapedCapturesMatchTheReferenceWalk) {
  expectSameAsReference(synth::realisticCapture(300000, 5));
  expectSameAsReference(synth::denseCapture(300000, 6));
  expectSameAsReference(synth::idleCapture(2000000, 7));
}

// Best changes walks between busy and sparse stretches of traffic; the
// changes fall inside bytes and transfers.  Pieces of both kinds, of uneven
// lengths, one after the other.
TEST(Differential, BusyAndSparseStretchesMatchTheReferenceWalk) {
  std::vector<std::uint32_t> words;
  for (std::uint32_t piece = 0; piece < 40; ++piece) {
    const std::size_t length = 300 + piece * 997 % 4000;
    const auto part = piece % 2 == 0 ? synth::denseCapture(length, piece)
                                     : synth::realisticCapture(length, piece);
    words.insert(words.end(), part.begin(), part.end());
  }
  expectSameAsReference(words);
}

// A data file that takes nothing: every kernel stops at the byte whose
// block could not be written, with the same lines as the reference walk.
// The image hands bytes over in 64 KiB blocks, so the read is longer.
TEST(Differential, EveryKernelStopsWhereTheImageFails) {
  class RefusingSink final : public Sink {
   public:
    bool write(std::string_view) override { return false; }
  };
  synth::CaptureSynth bus(1);
  bus.idle().start().byte(0xA0, true).byte(0x00, true);
  bus.start().byte(0xA1, true);
  for (int i = 0; i < 70000; ++i) bus.byte(static_cast<std::uint8_t>(i), true);
  bus.stop();
  const auto walkWith = [&](auto walk) {
    StringSink console, control;
    RefusingSink data;
    ControlLog log(console, control);
    RomImage image(data, true);
    const bool completed = walk(log, image);
    log.flush();
    return std::pair(completed, control.text);
  };
  const auto reference = walkWith([&](ControlLog& log, RomImage& image) {
    return testing::referenceWalk(bus.words(), log, image);
  });
  EXPECT_FALSE(reference.first);
  for (ScanKernel kernel : testing::supportedKernels()) {
    SCOPED_TRACE(static_cast<int>(kernel));
    const auto fast = walkWith([&](ControlLog& log, RomImage& image) {
      return I2cDecoder{kernel}.walk(bus.words(), log, image);
    });
    EXPECT_FALSE(fast.first);
    EXPECT_TRUE(fast.second == reference.second);
  }
}

// The event stepper's events, written out as lines with the control
// file's words, are the control file the walk writes for the same samples;
// each names its own line, spans samples after the event before it, and is
// a repeated START exactly where a START comes inside a transfer.
TEST(Differential, TypedEventsAreTheControlFileLineForLine) {
  class Lines final : public bus::EventListener {
   public:
    void event(const bus::SampledEvent& e) override {
      EXPECT_GT(e.first, lastSample);
      EXPECT_LE(e.first, e.last);
      const bool byte =
          e.kind == bus::EventKind::Address || e.kind == bus::EventKind::Data;
      if (!byte) {
        EXPECT_EQ(e.first, e.last);
      }
      lastSample = e.last;
      const bool start = e.kind == bus::EventKind::Start ||
                         e.kind == bus::EventKind::RepeatedStart;
      if (start) {
        EXPECT_EQ(e.kind == bus::EventKind::RepeatedStart, inTransfer);
      }
      if (start || e.kind == bus::EventKind::Stop) {
        inTransfer = start;
        text += '\n';
        ++lines;
      }
      text += bus::words::LineText(e).view();
      text += '\n';
      EXPECT_EQ(e.line, ++lines);
    }
    std::string text;
    std::uint64_t lastSample = 0, lines = 0;
    bool inTransfer = false;
  };
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    const auto words = synth::randomCapture(seed, 50 + seed * 13);
    Lines lines;
    NullSink noData;
    RomImage image(noData, false);
    EventStepper stepper(lines, image);
    for (const std::uint32_t word : words) stepper.step(word);
    StringSink console, control;
    {
      ControlLog log(console, control);
      I2cDecoder().walk(words, log, image);
      log.flush();
    }
    ASSERT_EQ(lines.text, control.text);
  }
}

}  // namespace
}  // namespace i2cdec
