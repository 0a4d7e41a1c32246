// Any bytes are a capture.  The fast walk must match the reference walk line
// for line and byte for byte, and every line must be one the tool can write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "support/decode_helpers.h"

namespace {

// Turns the input into sample words, decodes them with the reference and with each supported
// kernel, and aborts on the first difference, which the fuzzer reports as a crash. The helpers
// then check the reference's lines only, because the kernels' text is known to be equal by then.
bool isHexPair(std::string_view s) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  };
  return s.size() == 2 && hex(s[0]) && hex(s[1]);
}

bool isEventLine(std::string_view line) {
  if (line.empty() || line == "START" || line == "STOP" || line == "ACK" ||
      line == "NACK" || isHexPair(line)) {
    return true;
  }
  // 9 + 2 + 3 characters, as in SlaveADR A0 WR. The size is tested first, so the substr calls stay
  // in range.
  return line.size() == 14 && line.substr(0, 9) == "SlaveADR " &&
         isHexPair(line.substr(9, 2)) &&
         (line.substr(11) == " RD" || line.substr(11) == " WR");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // One to three bytes left over are dropped: 10 bytes make 2 words.
  std::vector<std::uint32_t> words(size / 4);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Each byte is widened before its shift, as 0x80 or more shifted by 24 would overflow an int.
    words[i] = std::uint32_t{data[4 * i]} |
               std::uint32_t{data[4 * i + 1]} << 8 |
               std::uint32_t{data[4 * i + 2]} << 16 |
               std::uint32_t{data[4 * i + 3]} << 24;
  }
  const auto reference = i2cdec::testing::decodeWithReference(words);
  for (auto kernel : i2cdec::testing::supportedKernels()) {
    const auto fast = i2cdec::testing::decode(words, kernel);
    if (fast.lines != reference.lines || fast.image != reference.image ||
        fast.console != fast.lines || fast.completed != reference.completed) {
      std::abort();
    }
  }
  std::string_view rest = reference.lines;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // A last line without its line feed fails as well.
    if (end == std::string_view::npos || !isEventLine(rest.substr(0, end)))
      std::abort();
    rest.remove_prefix(end + 1);
  }
  return 0;
}
