#pragma once

// What every format reader offers: the capture's channels, then its samples
// as runs of levels for the chosen SCL and SDA lines.

#include <memory>

#include "import/channels.h"
#include "import/input.h"
#include "import/progress.h"
#include "import/word_writer.h"

namespace i2cdec::import {

// How time-based readers turn time stamps into samples.
struct Sampling {
  std::uint64_t rate = 0;  // Hz from --samplerate, 0 for the file's own rule
  // Picoseconds per unit of a CSV time column whose header names no unit
  // (--time-unit), 0 when not given.
  std::uint64_t timeUnitPicos = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  virtual const CaptureInfo& info() const = 0;
  // Reads every sample, handing runs of (SCL, SDA) levels to `writer`, and
  // returns a note on how time became samples ("" for sampled input).
  // Throws ImportError with the place of the fault.
  virtual std::string readSamples(LineChoice scl, LineChoice sda,
                                  const Sampling& sampling, WordWriter& writer,
                                  Progress& progress) = 0;
};

// The reader for the input's format, found from its first bytes: a zip is a
// DSView session when it has a "header" member and no "metadata", else a
// sigrok session; '$' keywords a VCD, anything else CSV.  The header (the
// channel list) is read here; throws ImportError when it is bad.
std::unique_ptr<Reader> openReader(Input& input);

std::unique_ptr<Reader> openSigrokSession(Input& input);
std::unique_ptr<Reader> openDsviewSession(Input& input);
std::unique_ptr<Reader> openVcd(Input& input);
std::unique_ptr<Reader> openCsv(Input& input);

}  // namespace i2cdec::import
