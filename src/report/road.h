#pragma once

// The pieces of i2cdec-report's road that belong to no other program: the
// control file made while the capture is read, a consumer that feeds two,
// and the folder whose files appear together or not at all.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/run_consumer.h"
#include "decode/i2c_decoder.h"
#include "output/control_log.h"
#include "output/rom_image.h"
#include "output/sink.h"

namespace i2cdec::report {

// Runs into the decoder's lines as i2cdec writes them for the compact word
// file of the same runs: a run is one sample, or two where it is longer
// (what the word file holds of it).
class ControlLines final : public capture::RunConsumer {
 public:
  explicit ControlLines(Sink& controlFile);
  void run(capture::Word levels, std::uint64_t count) override {
    samples_ += count;
    stepper_.step(levels);
    if (count > 1) stepper_.step(levels);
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

// Hands the runs on only where the capture has a time base: a capture with
// no rate has no times to measure, and the report then leaves them out.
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

// The output folder, written all or nothing: the files go to a staging
// folder beside it and move in by commit(); without commit(), the staging
// folder goes and the folder is as it was.
class OutputFolder {
 public:
  // Throws std::runtime_error when the staging folder can't be made.
  explicit OutputFolder(std::filesystem::path folder);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Where the file `name` is written before commit().
  std::filesystem::path staged(const std::string& name) const {
    return staging_ / name;
  }
  // Opens `name` in the staging folder for writing (binary); throws when it
  // can't.  The folder closes it, by close() or at the end.
  std::FILE* create(const std::string& name);
  // Closes `file` (from create()), checking that everything written reached
  // it; throws naming it when not (a full disk shows here).
  void close(std::FILE* file);
  // create(), all of `bytes`, close().
  void write(const std::string& name, const std::string& bytes);
  // Forgets `name`, written and closed: it is not moved in.
  void discard(const std::string& name);
  // Moves every file written into the folder, replacing those of the same
  // names; throws when one can't be moved.
  void commit();

 private:
  std::filesystem::path folder_;
  std::filesystem::path staging_;
  std::vector<std::string> names_;
  struct Open {
    std::FILE* file;
    std::string name;
  };
  std::vector<Open> open_;
};

}  // namespace i2cdec::report
