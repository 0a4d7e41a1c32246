// sigrok-cli's outputs for people (-O bits, ascii, hex, ols, wavedrom):
// pictures or dumps of the levels that other readers would misread as a
// one-column CSV.  Each is told by its first lines and refused by name,
// with the export to give instead.
#include <string>
#include <string_view>

#include "capture/capture_error.h"
#include "capture/formats/formats.h"
#include "capture/reader.h"

namespace i2cdec::capture {
namespace {

std::string_view textOf(const Sniff& sniff) {
  return {reinterpret_cast<const char*>(sniff.head.data()), sniff.head.size()};
}

// The line after the first `skip` lines of `text`, without its end.
std::string_view lineAt(std::string_view text, int skip) {
  for (int i = 0; i < skip; ++i) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  const auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Which output the first bytes are, "" for none of them.
std::string_view outputOf(std::string_view text) {
  if (text.rfind("libsigrok ", 0) == 0 &&
      lineAt(text, 1).rfind("Acquisition with ", 0) == 0) {
    // "SCL:11110000 ...", "SCL:ff f0 ...", "SCL:\"\"\\..../\"".
    const std::string_view row = lineAt(text, 2);
    const auto colon = row.find(':');
    if (colon == std::string_view::npos) return "";
    // Groups of 8 bits or of 2 hex digits: a hex row of 00 and 11 has only
    // the digits of bits.
    const std::string_view levels = row.substr(colon + 1);
    const std::size_t group = levels.find(' ');
    if (levels.find_first_not_of("01 ") == std::string_view::npos && group != 2)
      return "bits";
    if (levels.find_first_not_of("0123456789abcdef ") == std::string_view::npos)
      return "hex";
    return "ascii";
  }
  if (text.rfind(";Rate: ", 0) == 0 &&
      text.find("\n;Channels: ") != std::string_view::npos)
    return "ols";
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
  text.remove_prefix(i);
  if (text.rfind("{ \"signal\"", 0) == 0 || text.rfind("{\"signal\"", 0) == 0)
    return "wavedrom";
  return "";
}

}  // namespace

const Format SigrokTextFormat{
    "sigrok-cli text output", "",
    [](const Sniff& sniff) {
      return outputOf(textOf(sniff)).empty() ? Confidence::None
                                             : Confidence::Certain;
    },
    [](Input& input) -> std::unique_ptr<Reader> {
      std::uint8_t head[512];
      const std::size_t n = input.read(0, head);
      const std::string_view text(reinterpret_cast<const char*>(head), n);
      throw CaptureError(
          "sigrok-cli's -O " + std::string(outputOf(text)) +
          " output, a view of the levels for people, which the importer does "
          "not read: "
          "import the session (.sr) itself, or export it with -O csv");
    }};

}  // namespace i2cdec::capture
