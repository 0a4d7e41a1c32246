#include "timing/measure.h"

#include "capture/capture_error.h"

namespace i2cdec::timing {

namespace {

// Hands the runs on only where the capture has a time base: a capture with
// no rate has no times to measure.
class WhenTimed final : public capture::RunConsumer {
 public:
  explicit WhenTimed(capture::RunConsumer& timed) : timed_(timed) {}
  void timeBase(const capture::TimeBase& base) override {
    known_ = base.known();
    if (known_) timed_.timeBase(base);
  }
  void run(capture::Word levels, std::uint64_t count) override {
    if (known_) timed_.run(levels, count);
  }
  void finish() override {
    if (known_) timed_.finish();
  }
  std::uint64_t samples() const override { return timed_.samples(); }
  bool known() const { return known_; }

 private:
  capture::RunConsumer& timed_;
  bool known_ = false;
};

}  // namespace

Measurement measure(capture::Capture& capture, const MeasureOptions& options) {
  Measurement m;
  m.analyser = std::make_unique<TimingAnalyser>(options.events);
  if (options.pictures) m.analyser->keepPictures();
  m.analog = std::make_unique<AnalogJudge>(*m.analyser);
  if (options.pictures) m.analog->keepPictures();
  // Without needed times the runs go through a gate; with them the
  // analyser refuses the first run of a capture that has none.
  WhenTimed gate(*m.analyser);
  capture::RunConsumer& consumer =
      options.needTimes ? static_cast<capture::RunConsumer&>(*m.analyser)
                        : gate;
  const std::string note =
      capture.read(options.capture, consumer, true, &*m.analog);
  if (!options.needTimes && !gate.known()) return m;
  if (m.analyser->samples() == 0)
    throw capture::CaptureError("no samples, so nothing to measure");
  m.eventsWritten = m.analyser->eventsWritten();
  const Findings& findings = m.analyser->findings();
  m.rateNote = rateNote(findings);
  const ModeChoice mode = chooseMode(findings, options.mode);
  const ReportHeader header{options.capture.capture, capture.info().format,
                            note, capture.notes()};
  m.model.emplace(reportModel(findings, mode, header, &m.analog->findings()));
  return m;
}

}  // namespace i2cdec::timing
