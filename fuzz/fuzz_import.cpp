// Any bytes through each of the importer's readers (sigrok and DSView
// sessions, VCD, CSV, a Saleae binary channel): bad input must end in an
// ImportError, never a crash or a hang, and good input must give at least
// one sample and at most two words per run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "import/import_error.h"
#include "import/input.h"
#include "import/reader.h"
#include "import/saleae_binary.h"

namespace {

using namespace i2cdec::import;

class CountingSink final : public WordSink {
 public:
  void write(const std::uint8_t*, std::size_t size) override { bytes += size; }
  std::uint64_t bytes = 0;
};

void tryReader(std::unique_ptr<Reader> (*open)(Input&), std::string_view data) {
  MemoryInput input(data);
  try {
    const auto reader = open(input);
    const auto& channels = reader->info().channels;
    const std::string second = channels.size() > 1 ? "#1" : "#0";
    const LineChoice scl = findChannel(reader->info(), "#0", "SCL");
    const LineChoice sda = findChannel(reader->info(), second, "SDA");
    CountingSink sink;
    WordWriter writer(sink, false);
    Progress progress(input.size(), false);
    reader->readSamples(scl, sda, {}, writer, progress);
    writer.finish();
    if (writer.samples() == 0 || sink.bytes != writer.words() * 4 ||
        writer.words() > 2 * writer.samples())
      std::abort();
  } catch (const ImportError&) {
  }
}

// A Saleae channel file: its changes, read to the end.
void trySaleaeChannel(std::string_view data) {
  MemoryInput input(data);
  try {
    SaleaeChannel channel(input);
    double time = 0;
    bool level = false;
    while (channel.next(time, level)) {
    }
  } catch (const ImportError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tryReader(openReader, bytes);
  tryReader(openSigrokSession, bytes);
  tryReader(openDsviewSession, bytes);
  tryReader(openVcd, bytes);
  tryReader(openCsv, bytes);
  trySaleaeChannel(bytes);
  return 0;
}
