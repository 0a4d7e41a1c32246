/*
 * Turns a capture held in a string into 32-bit words, so tests can compare them without touching
 * files. Data runs from a memory input through the reader that openReader picks, into a WordWriter
 * and its string sink, whose bytes are then regrouped into words. The error variant runs the same
 * path and keeps only the message.
 */
#include "import/import_helpers.h"

#include "capture/capture_error.h"
#include "capture/input.h"
#include "capture/reader.h"
#include "capture/word_writer.h"

namespace i2cdec::testing {

Imported importBytes(const std::string& bytes, const ImportRequest& request) {
  using namespace i2cdec::capture;
  MemoryInput input(bytes);
  const auto reader = openReader(input);
  const LineChoice scl = findChannel(reader->info(), request.scl, "SCL");
  const LineChoice sda = findChannel(reader->info(), request.sda, "SDA");
  StringWordSink sink;
  WordWriter writer(sink, request.everySample);
  Progress progress(input.size(), false, "test");
  Imported result;
  result.note = reader->readSamples(
      scl, sda, {request.rate, request.timeUnitPicos}, writer, progress);
  // Must precede reading the sink: the writer buffers words, and the last ones could be absent
  // from its text.
  writer.finish();
  result.samples = writer.samples();
  result.words = wordsOf(sink.text);
  return result;
}

std::string importError(const std::string& bytes,
                        const ImportRequest& request) {
  // Other exception types pass through to the test.
  try {
    importBytes(bytes, request);
  } catch (const capture::CaptureError& error) {
    return error.what();
  }
  return "";
}

std::vector<std::uint32_t> wordsOf(const std::string& bytes) {
  std::vector<std::uint32_t> words(bytes.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto byte = [&](std::size_t k) {
      // Going through unsigned char keeps bytes from 0x80 up from sign-extending over the higher
      // bits.
      return std::uint32_t{static_cast<unsigned char>(bytes[4 * i + k])};
    };
    // Bytes 00 00 03 00 give 0x00030000.
    words[i] = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  }
  return words;
}

std::vector<std::uint32_t> busBits(const std::vector<std::uint32_t>& words) {
  std::vector<std::uint32_t> bits;
  bits.reserve(words.size());
  // Bit 16 is SCL and bit 17 SDA, so 0x12370005 becomes 0x00030000.
  for (std::uint32_t w : words) bits.push_back(w & 0x00030000u);
  return bits;
}

}  // namespace i2cdec::testing
