// Any bytes as a control file: the parser reads the same events, or stops
// at the same line, whether it is asked for pairs (a data byte with its
// acknowledge as one event) or not, and whether the text is handed over at
// once or read from a file in blocks, event by event or in runs (on the
// parsing thread where the build has one).  A line it refuses is a
// ControlError with the line's number, never a crash or a hang.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bus/control_file.h"
#include "bus/event.h"
#include "bus/survey.h"

namespace {

using namespace i2cdec::bus;

struct Parsed {
  std::vector<Event> events;
  std::uint64_t errorLine = 0;  // 0: read to the end
};

// `event` as the parser without pairs hands it over.
void addUnpaired(std::vector<Event>& events, const Event& event) {
  if (event.kind == EventKind::DataAck || event.kind == EventKind::DataNack) {
    const auto [data, acknowledge] = unpaired(event);
    events.push_back(data);
    events.push_back(acknowledge);
  } else {
    events.push_back(event);
  }
}

template <typename Read>
Parsed parsed(Read&& read) {
  Parsed out;
  try {
    read([&](const Event& event) { addUnpaired(out.events, event); });
  } catch (const ControlError& error) {
    if (error.line() == 0) std::abort();
    out.errorLine = error.line();
  }
  return out;
}

bool same(const Parsed& a, const Parsed& b) {
  return a.errorLine == b.errorLine &&
         std::equal(a.events.begin(), a.events.end(), b.events.begin(),
                    b.events.end(), [](const Event& x, const Event& y) {
                      return x.kind == y.kind && x.value == y.value &&
                             x.line == y.line;
                    });
}

// The file the bytes are written to, one per process.
const std::string& scratchFile() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/fuzz_control." +
           std::to_string(getpid()) + ".txt";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Parsed plain =
      parsed([&](auto&& on) { forEachEvent<false>(text, on); });
  const Parsed paired =
      parsed([&](auto&& on) { forEachEvent<true>(text, on); });
  if (!same(plain, paired)) std::abort();

  // From a file: a byte order mark at its start is read past.
  std::FILE* file = std::fopen(scratchFile().c_str(), "wb");
  if (file == nullptr) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  const ControlSource source(scratchFile());
  const std::string_view bom = "\xEF\xBB\xBF";
  const std::string_view unmarked =
      text.substr(0, 3) == bom ? text.substr(3) : text;
  const Parsed expected =
      parsed([&](auto&& on) { forEachEvent<false>(unmarked, on); });
  const Parsed each = parsed([&](auto&& on) { source.each(on); });
  const Parsed pairs = parsed([&](auto&& on) { source.each<true>(on); });
  // The runs, each event also surveyed as the EEPROM tool does.
  TrafficSurvey survey;
  const Parsed runs = parsed([&](auto&& on) {
    source.eachRun([&](const Run& run) {
      for (const Event& event : run.events) {
        survey.feed(event);
        on(event);
      }
    });
  });
  if (!same(expected, each) || !same(expected, pairs) || !same(expected, runs))
    std::abort();
  std::remove(scratchFile().c_str());
  return 0;
}
