#pragma once

// A capture as the importer and the timing tool open it: the options that
// choose its lines and its sampling, the reader for its format, and one
// call that hands its samples to a consumer.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/analog.h"
#include "capture/channels.h"
#include "capture/input.h"
#include "capture/reader.h"
#include "capture/run_consumer.h"

namespace i2cdec::capture {

struct CaptureOptions {
  std::optional<std::string> scl, sda;  // default: the channels SCL and SDA
  std::uint64_t sampleRate = 0;         // --samplerate, Hz
  std::uint64_t timeUnitPicos = 0;      // --time-unit
  std::uint64_t minPulsePicos = 0;      // --min-pulse
  bool sdaFirst = false;                // --sda-first (for the word file)
  GivenThresholds thresholds;           // --threshold-low, --threshold-high
  std::uint64_t analogDelayPicos = 0;   // --analog-delay
  bool analogDelayAuto = false;         // --analog-delay auto
  std::string capture;                  // the operand
  std::string program;  // the program reading it, for its progress line
};

// The capture options that take a value.
inline constexpr std::string_view CaptureValueOptions[] = {
    "--scl",       "--sda",           "--samplerate",     "--time-unit",
    "--min-pulse", "--threshold-low", "--threshold-high", "--analog-delay"};

// Takes the capture option `name` (one of CaptureValueOptions) with `value`;
// what is wrong with the value, "" when it was taken.
std::string takeCaptureOption(std::string_view name, const std::string& value,
                              CaptureOptions& options);

// The one CAPTURE operand of a program that reads a capture, for the
// program `program`; what is wrong with the operands, "" when taken.
std::string takeCaptureOperand(const std::vector<std::string>& operands,
                               std::string_view program,
                               CaptureOptions& options);

// A time with its unit, "50ns", "0.5 us", "2ms", "1s", "800ps", in whole
// picoseconds; nothing when it is not one or not above zero.
std::optional<std::uint64_t> parseDuration(std::string_view text);
// A voltage above 0: "0.99", "2.31V", "990mV"; nothing when it is not one.
std::optional<double> parseVolts(std::string_view text);

class Capture {
 public:
  // Opens `path`: a Saleae binary export (its directory or a file in it),
  // else a file, FIFO or "-" whose format its first bytes tell.  Throws
  // CaptureError when it is none the importer reads.
  explicit Capture(const std::string& path);
  // A capture already open (in memory, for tests).
  explicit Capture(std::unique_ptr<Input> input);

  const CaptureInfo& info() const { return reader_->info(); }
  // What the reader and the reading noticed, for the program to say as
  // notes: the reader's notes and, after read(), the analog channels it
  // left unread.
  const std::vector<std::string>& notes() const { return notes_; }

  // Reads the lines `options` chooses into `consumer`, through the glitch
  // filter where asked for, and finishes it.  With `unitSamples`, time
  // stamps with no rate are one sample per time unit (their times kept).
  // Returns the note on how time became samples.
  // Where a chosen line is analog, the input is read twice, the first time
  // for its levels, and `observer` takes the edges' shapes.
  std::string read(const CaptureOptions& options, RunConsumer& consumer,
                   bool unitSamples = false,
                   AnalogObserver* observer = nullptr);

 private:
  // read() for analog lines: the survey, then the samples through the
  // thresholds.
  std::string readAnalog(const CaptureOptions& options, LineChoice scl,
                         LineChoice sda, const Sampling& sampling,
                         RunConsumer& target, Progress& progress,
                         AnalogObserver* observer);
  // A mixed capture's analog line against its logic twin, where the
  // capture holds one: the lag in samples, said in a note.
  std::optional<std::uint64_t> analogLag(
      const CaptureOptions& options, const std::array<LineChoice, 2>& choices,
      const std::array<bool, 2>& analog,
      const std::array<std::optional<AnalogLevels>, 2>& levels,
      const Sampling& sampling);

  std::unique_ptr<Input> input_;
  std::unique_ptr<Reader> reader_;
  std::vector<std::string> notes_;
};

}  // namespace i2cdec::capture
