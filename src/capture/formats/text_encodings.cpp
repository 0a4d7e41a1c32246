// Text in the encodings that other programs save CSV in and the readers do
// not take as it is: UTF-16 with its byte order mark (Excel's "Unicode
// text"), and lines ended by CR alone (old Mac programs).  Each is read
// through an input that turns it into UTF-8 with LF, which the table of
// formats then reads as any other text.
#include <cstring>
#include <string>

#include "capture/capture_error.h"
#include "capture/channels.h"
#include "capture/formats/csv_text.h"
#include "capture/formats/formats.h"
#include "capture/reader.h"

namespace i2cdec::capture {
namespace {

// CR alone as the line end: each CR read as LF, byte for byte.
class CrLines final : public Input {
 public:
  explicit CrLines(Input& source) : source_(source) {}
  std::uint64_t size() const override { return source_.size(); }
  bool seekable() const override { return source_.seekable(); }
  std::size_t read(std::uint64_t offset,
                   std::span<std::uint8_t> buffer) override {
    const std::size_t n = source_.read(offset, buffer);
    for (std::size_t i = 0; i < n; ++i)
      if (buffer[i] == '\r') buffer[i] = '\n';
    return n;
  }

 private:
  Input& source_;
};

// UTF-16 (either byte order, after its mark) as UTF-8, read forward: the
// first bytes are kept, so that the format can be told from them and then
// read from the start.
class Utf16Text final : public Input {
 public:
  Utf16Text(Input& source, bool bigEndian)
      : source_(source), bigEndian_(bigEndian) {}
  std::uint64_t size() const override { return UnknownSize; }
  bool seekable() const override { return false; }
  std::size_t read(std::uint64_t offset,
                   std::span<std::uint8_t> buffer) override {
    if (offset < outStart_)
      throw CaptureError("UTF-16 text is read forward only");
    while (outStart_ + out_.size() < offset + buffer.size() && !ended_)
      convertMore();
    const auto skip = static_cast<std::size_t>(offset - outStart_);
    if (skip >= out_.size()) return 0;
    const std::size_t n = std::min(buffer.size(), out_.size() - skip);
    std::memcpy(buffer.data(), out_.data() + skip, n);
    // The first bytes stay, so that the format can be told from them and
    // the text then read from its start; past them, what was read goes.
    if (offset > KeptBytes) {
      out_.erase(0, skip);
      outStart_ = offset;
    }
    return n;
  }

 private:
  void convertMore() {
    std::uint8_t block[1 << 16];
    const std::size_t n = source_.read(inPosition_, block);
    inPosition_ += n;
    if (n == 0) {
      ended_ = true;
      return;
    }
    std::string converted;
    for (std::size_t i = 0; i < n; ++i) {
      if (!haveByte_) {
        byte_ = block[i];
        haveByte_ = true;
        continue;
      }
      haveByte_ = false;
      const unsigned unit =
          bigEndian_ ? (byte_ << 8 | block[i]) : (block[i] << 8 | byte_);
      put(unit, converted);
    }
    out_ += converted;
  }

  // One UTF-16 code unit on, as UTF-8 where it completes a character.
  void put(unsigned unit, std::string& out) {
    if (firstUnit_) {
      firstUnit_ = false;
      if (unit == 0xFEFF) return;  // the byte order mark
    }
    unsigned code = unit;
    if (unit >= 0xD800 && unit < 0xDC00) {
      high_ = unit;
      return;
    }
    if (unit >= 0xDC00 && unit < 0xE000) {
      if (high_ == 0) return;  // a lone half: nothing
      code = 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00);
      high_ = 0;
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  static constexpr std::uint64_t KeptBytes = 1 << 20;
  Input& source_;
  bool bigEndian_;
  std::uint64_t inPosition_ = 0;
  std::uint64_t outStart_ = 0;  // the converted offset of out_[0]
  std::string out_;             // converted bytes from there on
  bool ended_ = false;
  bool haveByte_ = false;
  std::uint8_t byte_ = 0;
  bool firstUnit_ = true;
  unsigned high_ = 0;  // a high surrogate waiting for its low half
};

// A reader of converted text, which owns the conversion.
class ConvertedReader final : public Reader {
 public:
  ConvertedReader(std::unique_ptr<Input> input, const char* encoding)
      : input_(std::move(input)), reader_(openReader(*input_)) {
    info_ = reader_->info();
    info_.format += encoding;
  }
  const CaptureInfo& info() const override { return info_; }
  bool timeStamped() const override { return reader_->timeStamped(); }
  std::string readSamples(LineChoice scl, LineChoice sda,
                          const Sampling& sampling, RunConsumer& consumer,
                          Progress& progress) override {
    return reader_->readSamples(scl, sda, sampling, consumer, progress);
  }

 private:
  std::unique_ptr<Input> input_;
  std::unique_ptr<Reader> reader_;
  CaptureInfo info_;
};

bool utf16Mark(std::span<const std::uint8_t> head, bool& bigEndian) {
  if (head.size() < 2) return false;
  bigEndian = head[0] == 0xFE && head[1] == 0xFF;
  return bigEndian || (head[0] == 0xFF && head[1] == 0xFE);
}

}  // namespace

const Format Utf16TextFormat{
    "UTF-16 text", ".csv .txt",
    [](const Sniff& sniff) {
      bool bigEndian = false;
      return utf16Mark(sniff.head, bigEndian) ? Confidence::Certain
                                              : Confidence::None;
    },
    [](Input& input) -> std::unique_ptr<Reader> {
      std::uint8_t head[2] = {};
      input.read(0, head);
      bool bigEndian = false;
      utf16Mark(head, bigEndian);
      return std::make_unique<ConvertedReader>(
          std::make_unique<Utf16Text>(input, bigEndian),
          bigEndian ? " (UTF-16 BE)" : " (UTF-16 LE)");
    }};

const Format CrLinesFormat{
    "text with CR line ends", ".csv",
    [](const Sniff& sniff) {
      const auto* begin = sniff.head.data();
      const auto* end = begin + sniff.head.size();
      const bool cr = std::find(begin, end, '\r') != end;
      const bool lf = std::find(begin, end, '\n') != end;
      return cr && !lf && csv::looksLikeText(sniff.head) ? Confidence::Likely
                                                         : Confidence::None;
    },
    [](Input& input) -> std::unique_ptr<Reader> {
      return std::make_unique<ConvertedReader>(std::make_unique<CrLines>(input),
                                               " (CR line ends)");
    }};

}  // namespace i2cdec::capture
