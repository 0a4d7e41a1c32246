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
#include "smbus/session.h"

namespace i2cdec::smbus {

// Where the transactions lie in time: a capture's clock, or none for a
// control file.
using Timeline = std::optional<capture::Clock>;

// Text gathered to be written: made in place in room set aside ahead, so
// that no byte is cleared before it is written over.
class OutText {
 public:
  OutText& operator=(std::string_view s) {
    used_ = 0;
    return *this += s;
  }
  OutText& operator+=(std::string_view s) {
    char* p = room(s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    used_ += s.size();
    return *this;
  }
  OutText& operator+=(char c) {
    *room(1) = c;
    ++used_;
    return *this;
  }
  // Room for `bound` more bytes at the end; keep(end) takes those written.
  char* room(std::size_t bound) {
    if (used_ + bound > buffer_.size())
      buffer_.resize(std::max(2 * buffer_.size(), used_ + bound));
    return buffer_.data() + used_;
  }
  void keep(const char* end) {
    used_ = static_cast<std::size_t>(end - buffer_.data());
  }
  std::string_view view() const { return {buffer_.data(), used_}; }
  std::size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  void clear() { used_ = 0; }

 private:
  std::string buffer_;
  std::size_t used_ = 0;
};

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
