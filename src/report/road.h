#pragma once

// The pieces of i2cdec-report's road that belong to no other program: the
// control file made while the capture is read, and the folder whose files
// appear together or not at all.

#include <cstdint>
#include <filesystem>
#include <string>

#include "capture/run_consumer.h"
#include "decode/i2c_decoder.h"
#include "output/control_log.h"
#include "output/rom_image.h"
#include "output/sink.h"
#include "safe_output/output_folder.h"

namespace i2cdec::report {

// Runs into the decoder's lines as i2cdec writes them for the compact word
// file of the same runs.
class ControlLines final : public capture::RunConsumer {
 public:
  explicit ControlLines(Sink& controlFile);
  void run(capture::Word levels, std::uint64_t count) override {
    samples_ += count;
    for (auto n = bus::compactSamples(count); n > 0; --n) stepper_.step(levels);
  }
  void finish() override { log_.flush(); }
  std::uint64_t samples() const override { return samples_; }

 private:
  NullSink console_, noData_;
  ControlLog log_;
  RomImage rom_;
  SampleStepper stepper_;
  std::uint64_t samples_ = 0;
};

// The control file's stream as i2cdec writes it: in text mode, so that on
// Windows each line ends in CR LF.
class TextFileSink final : public Sink {
 public:
  explicit TextFileSink(std::FILE* file) : file_(file) {}
  bool write(std::string_view bytes) override;

 private:
  std::FILE* file_;
};

// The report's folder, all or nothing (safe_output::OutputFolder): it is
// replaced only where it is empty or a report's own, known by its index.
class OutputFolder final : public safe_output::OutputFolder {
 public:
  // Throws safe_output::OutputError when it can't be written.
  explicit OutputFolder(std::filesystem::path folder);
};

}  // namespace i2cdec::report
