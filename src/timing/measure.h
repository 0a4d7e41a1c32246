#pragma once

// The timing tool's work as one call: a capture's times measured into the
// report's model, for i2cdec-timing and i2cdec-report alike.

#include <memory>
#include <optional>
#include <string>

#include "capture/capture.h"
#include "output/sink.h"
#include "timing/analog_findings.h"
#include "timing/rules.h"
#include "timing/timing_analyser.h"
#include "timing/timing_report.h"

namespace i2cdec::timing {

struct MeasureOptions {
  capture::CaptureOptions capture;  // the times as taken: no --sda-first
  std::optional<Mode> mode;         // --mode; else by the median clock
  Sink* events = nullptr;           // where given, the rows "line,time_s,event"
  bool pictures = false;            // keep the page's histograms and figures
  // A capture with no times (no rate) is an error; else it is measured
  // as none.
  bool needTimes = true;
};

struct Measurement {
  // The findings the model reads, kept where they are.
  std::unique_ptr<TimingAnalyser> analyser;
  std::unique_ptr<AnalogJudge> analog;
  // None where the capture has no times and none were needed.
  std::optional<ReportModel> model;
  std::string rateNote;  // where the capture's time is hard to believe
  bool eventsWritten = true;
};

// Reads `capture` once and measures it.  Throws capture::CaptureError for
// a capture that can't be read, has no samples, or no times where they
// are needed.
Measurement measure(capture::Capture& capture, const MeasureOptions& options);

}  // namespace i2cdec::timing
