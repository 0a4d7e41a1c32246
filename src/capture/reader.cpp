/*
 * Chooses a reader by having each known format rate the input's first bytes, then lets the surest
 * one open it.
 */
#include "capture/reader.h"

#include "capture/capture_error.h"
#include "capture/formats/formats.h"

namespace i2cdec::capture {

std::unique_ptr<Reader> openReader(Input& input) {
  if (input.size() == 0) throw CaptureError("empty file");
  std::uint8_t head[512];
  const std::size_t n = input.read(0, head);
  if (n == 0) throw CaptureError("empty input");
  // Spans only the n bytes read: a 20-byte file leaves the rest of head uninitialised.
  const Sniff sniff{std::span<const std::uint8_t>(head, n), input};
  const Format* surest = nullptr;
  Confidence best = Confidence::None;
  for (const Format* format : formats()) {
    const Confidence confidence = format->match(sniff);
    // Strictly greater, so on a tie the earlier format wins, and None never selects one.
    if (confidence > best) {
      best = confidence;
      surest = format;
    }
  }
  if (surest == nullptr)
    throw CaptureError(
        "binary data, not a capture the importer reads (a sigrok or DSView "
        "session, a Saleae binary export, a VCD or a CSV)");
  return surest->open(input);
}

// Runs for readers that do not override it; info() is virtual, so the message names their format.
std::string Reader::readValues(LineChoice, LineChoice, const Sampling&,
                               ValueConsumer&, Progress&) {
  throw CaptureError("the " + info().format +
                     " reader takes logic channels only");
}

}  // namespace i2cdec::capture
