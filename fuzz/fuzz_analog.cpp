// Analog captures on arbitrary bytes.  As a capture measured whole (the
// scope CSV forms, Saleae's analog export, sigrok's analog channels): bad
// input ends in a CaptureError, never a crash or a hang.  As the volts of
// two lines, through the level survey and the analog front into the timing
// analyser and its reports: each sample becomes one sample of levels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/analog.h"
#include "capture/capture.h"
#include "capture/capture_error.h"
#include "capture/input.h"
#include "timing/analog_findings.h"
#include "timing/measure.h"
#include "timing/timing_page.h"
#include "timing/timing_report.h"

namespace {

using namespace i2cdec;

// The first byte picks the lines: by their usual names, by position, or as
// a scope's channels.
void tryCapture(std::string_view bytes) {
  if (bytes.empty()) return;
  const auto pick = static_cast<unsigned char>(bytes[0]);
  bytes.remove_prefix(1);
  timing::MeasureOptions options;
  if (pick % 3 == 1) {
    options.capture.scl = "#0";
    options.capture.sda = "#1";
  } else if (pick % 3 == 2) {
    options.capture.scl = "CH1";
    options.capture.sda = "CH2";
  }
  if (pick & 4) options.capture.sampleRate = 10'000'000;
  if (pick & 8) options.capture.thresholds.low = 0.9;
  options.pictures = (pick & 16) != 0;
  options.needTimes = false;
  try {
    capture::Capture capture(std::make_unique<capture::MemoryInput>(bytes));
    const timing::Measurement m = timing::measure(capture, options);
    if (m.model && (timing::jsonReport(*m.model).empty() ||
                    timing::timingPage(*m.model).empty()))
      std::abort();
  } catch (const capture::CaptureError&) {
  }
}

// Two bytes a sample, SCL's and SDA's, as volts from 0 to 4 V; the values
// go to the survey and the front in blocks of a length the first byte
// picks.
void tryVolts(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const std::size_t block = 1 + data[0] % 64;
  const std::size_t n = (size - 1) / 2;
  std::array<std::vector<float>, 2> volts;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t l = 0; l < 2; ++l)
      volts[l].push_back(static_cast<float>(data[1 + 2 * i + l]) * 4.0f / 255);
  const auto feed = [&](capture::ValueConsumer& into) {
    for (std::size_t at = 0; at < n; at += block) {
      const std::size_t count = std::min(block, n - at);
      into.values({volts[0].data() + at, count}, {volts[1].data() + at, count});
    }
  };
  capture::LevelSurvey survey({true, true}, {"SCL", "SDA"});
  feed(survey);
  std::array<std::optional<capture::AnalogLevels>, 2> levels;
  try {
    for (int l = 0; l < 2; ++l)
      levels[static_cast<std::size_t>(l)] = survey.levels(l, {});
  } catch (const capture::CaptureError&) {
    return;
  }
  capture::busSupply(levels, {});
  timing::TimingAnalyser analyser(nullptr);
  timing::AnalogJudge judge(analyser);
  judge.keepPictures();
  capture::AnalogFront front(analyser, levels, &judge);
  judge.begin(levels, front);
  front.timeBase({1, 10'000'000, 0});
  feed(front);
  front.finish();
  analyser.finish();
  if (analyser.samples() != n) std::abort();
  const auto& findings = analyser.findings();
  const auto model =
      timing::reportModel(findings, timing::chooseMode(findings, std::nullopt),
                          {}, &judge.findings());
  if (timing::jsonReport(model).empty() || timing::timingPage(model).empty())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  tryCapture({reinterpret_cast<const char*>(data), size});
  tryVolts(data, size);
  return 0;
}
