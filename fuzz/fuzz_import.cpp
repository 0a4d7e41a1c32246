// Any bytes through each of the importer's readers (sigrok and DSView
// sessions, VCD, CSV, a Saleae binary channel): bad input must end in an
// CaptureError, never a crash or a hang, and good input must give at least
// one sample and at most two words per run.  The same bytes as packed
// samples, and as two bit planes, go through every run finder, which must
// give the plain one's words.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/capture_error.h"
#include "capture/formats/formats.h"
#include "capture/formats/saleae_binary.h"
#include "capture/input.h"
#include "capture/reader.h"
#include "capture/sample_runs.h"
#include "timing/timing_analyser.h"
#include "timing/timing_page.h"
#include "timing/timing_report.h"

namespace {

using namespace i2cdec::capture;

class CountingSink final : public WordSink {
 public:
  void write(const std::uint8_t*, std::size_t size) override { bytes += size; }
  std::uint64_t bytes = 0;
};

// The first two channels of a capture (one twice where it has one).
std::pair<LineChoice, LineChoice> firstChannels(const Reader& reader) {
  const auto& channels = reader.info().channels;
  const std::string second = channels.size() > 1 ? "#1" : "#0";
  return {findChannel(reader.info(), "#0", "SCL"),
          findChannel(reader.info(), second, "SDA")};
}

void tryReader(std::unique_ptr<Reader> (*open)(Input&), std::string_view data) {
  MemoryInput input(data);
  try {
    const auto reader = open(input);
    const auto [scl, sda] = firstChannels(*reader);
    CountingSink sink;
    WordWriter writer(sink, false);
    Progress progress(input.size(), false, "test");
    reader->readSamples(scl, sda, {}, writer, progress);
    writer.finish();
    if (writer.samples() == 0 || sink.bytes != writer.words() * 4 ||
        writer.words() > 2 * writer.samples())
      std::abort();
  } catch (const CaptureError&) {
  }
  // The same bytes measured, through the glitch filter, and reported.
  MemoryInput again(data);
  try {
    const auto reader = open(again);
    const auto [scl, sda] = firstChannels(*reader);
    i2cdec::StringSink events;
    i2cdec::timing::TimingAnalyser analyser(&events);
    analyser.keepPictures();
    Progress progress(again.size(), false, "test");
    Sampling sampling;
    sampling.unitSamples = true;
    sampling.minPulsePicos = data.size() % 2 ? 0 : 50'000;
    reader->readSamples(scl, sda, sampling, analyser, progress);
    analyser.finish();
    const auto& findings = analyser.findings();
    const auto mode = i2cdec::timing::chooseMode(findings, std::nullopt);
    const auto model = i2cdec::timing::reportModel(findings, mode, {});
    if (i2cdec::timing::jsonReport(model).empty() ||
        i2cdec::timing::timingPage(model).empty())
      std::abort();
  } catch (const CaptureError&) {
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
  } catch (const CaptureError&) {
  }
}

// Every finder through `feed`, compact and every sample: each must give
// the plain one's words, for `samples` samples.
template <typename Feed>
void sameAsPlain(const std::vector<RunFinder>& finders, std::uint64_t samples,
                 const Feed& feed) {
  for (bool every : {false, true}) {
    std::string plain;
    for (RunFinder finder : finders) {
      StringWordSink sink;
      WordWriter writer(sink, every);
      feed(finder, writer);
      writer.finish();
      if (writer.samples() != samples) std::abort();
      if (finder == RunFinder::Plain) {
        plain = std::move(sink.text);
      } else if (sink.text != plain) {
        std::abort();
      }
    }
  }
}

// The first byte picks the unit (1, 2 or 4 bytes) and the two lines' bits,
// the second how the rest is cut into pieces; the rest are the samples,
// packed, and then its two halves as bit planes.
void tryRunFinders(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  static constexpr std::size_t Units[] = {1, 2, 4, 4};
  const std::size_t unit = Units[data[0] & 3];
  const int bits = static_cast<int>(8 * unit);
  const SampleLayout layout{unit, (data[0] >> 2) % bits,
                            (data[0] >> 2) * 7 % bits};
  const std::size_t piece = 1 + data[1] * 97u;
  const std::uint8_t* samples = data + 2;
  const std::size_t n = (size - 2) / unit;
  sameAsPlain(runFinders(layout), n, [&](RunFinder finder, WordWriter& writer) {
    for (std::size_t at = 0; at < n; at += piece)
      findRuns(finder, layout, samples + at * unit, std::min(piece, n - at),
               writer);
  });

  // Bit planes, padded to whole words, in pieces of whole words.
  const std::size_t half = (size - 2) / 2;
  std::string planes[2];
  for (int k = 0; k < 2; ++k) {
    planes[k].assign(reinterpret_cast<const char*>(samples) + k * half, half);
    planes[k].resize((half + 7) / 8 * 8, '\0');
  }
  const std::size_t planeSamples = half * 8;
  const std::size_t wholePiece = 64 * (1 + data[1] % 8);
  const auto* scl = reinterpret_cast<const std::uint8_t*>(planes[0].data());
  const auto* sda = reinterpret_cast<const std::uint8_t*>(planes[1].data());
  sameAsPlain(runFinders({1, 0, 1}), planeSamples,
              [&](RunFinder finder, WordWriter& writer) {
                for (std::size_t at = 0; at < planeSamples; at += wholePiece)
                  findPlaneRuns(finder, scl + at / 8, sda + at / 8,
                                std::min(wholePiece, planeSamples - at),
                                writer);
              });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tryReader(openReader, bytes);
  for (const Format* format : formats()) tryReader(format->open, bytes);
  trySaleaeChannel(bytes);
  tryRunFinders(data, size);
  return 0;
}
