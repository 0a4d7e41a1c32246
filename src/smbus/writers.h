#pragma once

// The transactions as text (one line each, then a summary per device), as
// one JSON object, and as CSV rows.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "capture/clock.h"
#include "output/sink.h"
#include "smbus/out_text.h"
#include "smbus/session.h"

namespace i2cdec::smbus {

// Where the transactions lie in time: a capture's clock, or none for a
// control file.
using Timeline = std::optional<capture::Clock>;

// Text is gathered and written in blocks; a failed write is remembered.
class BufferedWriter : public TransactionWriter {
 public:
  BufferedWriter(Sink& sink, const Timeline& timeline)
      : sink_(sink), timeline_(timeline) {}
  bool ok() const { return ok_; }

 protected:
  void flushIfFull() {
    if (text_.size() >= 64 * 1024) flush();
  }
  void flush() {
    if (!text_.empty() && !sink_.write(text_.view())) ok_ = false;
    text_.clear();
  }
  // The START's time in seconds (a capture's), "" for none: to the
  // nanosecond for people, or `exact` (to the picosecond, no zeros after).
  std::string seconds(const Named& named, bool exact) const;

  OutText text_;

 private:
  Sink& sink_;
  const Timeline& timeline_;
  bool ok_ = true;
};

class TextWriter final : public BufferedWriter {
 public:
  using BufferedWriter::BufferedWriter;
  void transaction(const Named& named, const Reading& reading) override;
  void finish(const Summary& summary) override;
};

class JsonWriter final : public BufferedWriter {
 public:
  JsonWriter(Sink& sink, const Timeline& timeline)
      : BufferedWriter(sink, timeline) {
    text_ = "{\"transactions\": [";
  }
  void transaction(const Named& named, const Reading& reading) override;
  void finish(const Summary& summary) override;

 private:
  bool first_ = true;
};

class CsvWriter final : public BufferedWriter {
 public:
  CsvWriter(Sink& sink, const Timeline& timeline)
      : BufferedWriter(sink, timeline) {
    text_ =
        "line,at_s,address,protocol,command,name,page,data,pec,pec_by_match,"
        "value,unit,bits,checks,command_ext\n";
  }
  void transaction(const Named& named, const Reading& reading) override;
  void finish(const Summary&) override { flush(); }

 private:
  OutText value_;  // a transaction's value, before it is quoted
};

}  // namespace i2cdec::smbus
