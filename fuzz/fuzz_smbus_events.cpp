// Any bytes are a run of bus events (a kind and a value each) through the
// SMBus reading, with every layer, PEC mode and writer: no input may make
// it read or write out of bounds, and the text has one line per
// transaction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bus/event.h"
#include "output/sink.h"
#include "smbus/session.h"
#include "smbus/writers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace i2cdec;
  if (size < 2) return 0;
  smbus::Settings settings;
  settings.layer = static_cast<smbus::Layer>(data[0] % 3);
  settings.pec = static_cast<smbus::PecMode>(data[0] / 3 % 3);
  if ((data[0] & 0x80) != 0) settings.voutMode = data[1];
  if ((data[0] & 0x40) != 0) settings.devices = {data[1] & 0x7f};
  StringSink text, json, csv;
  const smbus::Timeline none;
  smbus::TextWriter textWriter(text, none);
  smbus::JsonWriter jsonWriter(json, none);
  smbus::CsvWriter csvWriter(csv, none);
  std::uint64_t shown = 0;
  struct Counter final : smbus::TransactionWriter {
    explicit Counter(std::uint64_t& n) : n(n) {}
    void transaction(const smbus::Named&, const smbus::Reading&) override {
      ++n;
    }
    void finish(const smbus::Summary&) override {}
    std::uint64_t& n;
  } counter(shown);
  smbus::Session session(settings,
                         {&textWriter, &jsonWriter, &csvWriter, &counter});
  std::uint64_t line = 0;
  for (std::size_t i = 2; i + 1 < size; i += 2) {
    const auto kind = static_cast<bus::EventKind>(data[i] % 9);
    ++line;
    session.feed({kind, data[i + 1], line}, line * 10);
    if (data[i] >= 0xF0) session.timedOut();
  }
  session.finish();
  std::uint64_t lines = 0;
  for (const char c : text.text) lines += c == '\n';
  // The transactions, an empty line and one line per device (or one that
  // says there is none).
  const std::uint64_t summary =
      session.summary().empty() ? 1 : session.summary().size();
  if (lines != shown + 1 + summary) std::abort();
  return 0;
}
