/*
 * Runs a decoder over a span of samples with in-memory sinks and compares the fast walk's kernels
 * with the plain reference walk. Both walks pass through one template that builds the sinks, log
 * and image afresh each time, so two results share no state. When they disagree, the comparison
 * decodes shorter and shorter stretches of the capture with both walks to find the sample where
 * they part.
 */
#include "support/decode_helpers.h"

#include <algorithm>

#include "decode/i2c_decoder.h"
#include "output/control_log.h"
#include "output/rom_image.h"
#include "output/sink.h"
#include "support/reference_walk.h"

namespace i2cdec::testing {
namespace {

template <typename Walk>
Decoded run(std::span<const std::uint32_t> words, Walk walk) {
  StringSink console, control, data;
  ControlLog log(console, control);
  RomImage image(data, true);
  Decoded decoded;
  decoded.completed = walk(words, log, image);
  // Both flushes come before the sinks' texts are copied, so that nothing still held back by the
  // log or the image is missing from the result.
  log.flush();
  image.flush();
  decoded.lines = control.text;
  decoded.console = console.text;
  decoded.image = data.text;
  return decoded;
}

}  // namespace

Decoded decode(std::span<const std::uint32_t> words, ScanKernel kernel) {
  return run(words, [kernel](const auto& w, ControlLog& log, RomImage& image) {
    return I2cDecoder{kernel}.walk(w, log, image);
  });
}

std::vector<ScanKernel> supportedKernels() {
  std::vector<ScanKernel> kernels;
  for (ScanKernel kernel :
       {ScanKernel::Portable, ScanKernel::Sse2, ScanKernel::Avx2,
        ScanKernel::Bmi2, ScanKernel::Best}) {
    if (I2cDecoder::supports(kernel)) kernels.push_back(kernel);
  }
  return kernels;
}

Decoded decodeWithReference(std::span<const std::uint32_t> words) {
  return run(words, [](const auto& w, ControlLog& log, RomImage& image) {
    return referenceWalk(w, log, image);
  });
}

namespace {

bool sameOutput(const Decoded& a, const Decoded& b) {
  return a.lines == b.lines && a.image == b.image && a.completed == b.completed;
}

// Line `index` of `text` (0-based), or "(none)".
std::string lineAt(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    start = text.find('\n', start);
    if (start == std::string::npos) return "(none)";
    ++start;
  }
  if (start >= text.size()) return "(none)";
  // On a last line without a newline, find gives npos and the length stays huge, which substr cuts
  // to the rest of the text.
  return "'" + text.substr(start, text.find('\n', start) - start) + "'";
}

}  // namespace

std::string differenceFromReference(std::span<const std::uint32_t> words,
                                    ScanKernel kernel) {
  const Decoded fast = decode(words, kernel);
  const Decoded reference = decodeWithReference(words);
  if (sameOutput(fast, reference)) return "";
  // The first line that differs.
  std::size_t line = 0;
  const auto [a, b] =
      std::mismatch(fast.lines.begin(), fast.lines.end(),
                    reference.lines.begin(), reference.lines.end());
  // The newlines before the first differing character give the 0-based line. If only the image
  // differs, this counts the whole text.
  line = static_cast<std::size_t>(std::count(fast.lines.begin(), a, '\n'));
  // The shortest prefix of samples whose outputs differ: outputs only
  // grow, so a binary search finds it.
  std::size_t good = 0, bad = words.size();
  // The prefix of `bad` samples differs and that of `good` is taken to agree; the empty one is
  // never decoded. With 8 samples and outputs that part at length 6, the lengths tried are 4, 6
  // and 5, and sample 5 is reported.
  while (bad - good > 1) {
    const std::size_t mid = good + (bad - good) / 2;
    if (sameOutput(decode(words.first(mid), kernel),
                   decodeWithReference(words.first(mid)))) {
      good = mid;
    } else {
      bad = mid;
    }
  }
  (void)b;
  return "line " + std::to_string(line + 1) + ": kernel " +
         lineAt(fast.lines, line) + ", reference " +
         lineAt(reference.lines, line) + "; ROM bytes " +
         std::to_string(fast.image.size()) + " vs " +
         std::to_string(reference.image.size()) +
         "; first differs once sample " + std::to_string(bad - 1) +
         " is walked";
}

}  // namespace i2cdec::testing
