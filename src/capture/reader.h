#pragma once

// What every format reader offers: the capture's channels, then its samples
// as runs of levels for the chosen SCL and SDA lines.

#include <memory>

#include "capture/analog.h"
#include "capture/channels.h"
#include "capture/input.h"
#include "capture/progress.h"
#include "capture/run_consumer.h"
#include "capture/time_sampler.h"

namespace i2cdec::capture {

class Reader {
 public:
  virtual ~Reader() = default;
  virtual const CaptureInfo& info() const = 0;
  // True when the samples come from time stamps through a TimeSampler,
  // which then applies Sampling's glitch filter itself.
  virtual bool timeStamped() const { return false; }
  // Reads every sample, handing runs of (SCL, SDA) levels to `consumer`, and
  // returns a note on how time became samples ("" for sampled input).
  // Throws CaptureError with the place of the fault.
  virtual std::string readSamples(LineChoice scl, LineChoice sda,
                                  const Sampling& sampling,
                                  RunConsumer& consumer,
                                  Progress& progress) = 0;
  // Where a chosen line is analog (CaptureInfo::readsAnalog): every
  // sample's values to `consumer`, volts for an analog line and 0 or 1 for
  // a logic one; the note as readSamples().  Read twice: the levels, then
  // the edges.
  virtual std::string readValues(LineChoice scl, LineChoice sda,
                                 const Sampling& sampling,
                                 ValueConsumer& consumer, Progress& progress);
};

// The reader for the input's format, the surest of the table of formats
// (formats/formats.h) by its first bytes: a zip is a DSView session when it
// has a "header" member and no "metadata", else a sigrok session; '$'
// keywords a VCD, other text CSV.  The header (the channel list) is read
// here; throws CaptureError when it is bad or no format claims the input.
std::unique_ptr<Reader> openReader(Input& input);

}  // namespace i2cdec::capture
