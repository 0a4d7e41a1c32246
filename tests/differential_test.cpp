// The fast walk skips unchanged samples; the reference walk looks at every
// one.  On arbitrary traffic both must write the same lines and bytes.
#include <gtest/gtest.h>

#include "capture_synth.h"
#include "decode/i2c_decoder.h"
#include "support/decode_helpers.h"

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

}  // namespace
}  // namespace i2cdec
