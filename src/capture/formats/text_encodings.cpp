// Text in the encodings and wrappings that other programs save CSV and VCD
// in and the readers do not take as it is: UTF-16 with or without its byte
// order mark (Excel's "Unicode text"), lines ended by CR alone (old Mac
// programs), and gzip.  Each is read through an input that turns it into
// UTF-8 with LF, which the table of formats then reads as any other text.
#include <cstring>
#include <string>

#include "capture/capture_error.h"
#include "capture/channels.h"
#include "capture/container/inflater.h"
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

// Text made from other bytes as it is read, forward: the first bytes are
// kept, so that the format can be told from them and then read from the
// start.  convertMore() adds what the next source bytes make, false at
// their end.
class ForwardText : public Input {
 public:
  std::uint64_t size() const override { return UnknownSize; }
  bool seekable() const override { return false; }
  std::size_t read(std::uint64_t offset,
                   std::span<std::uint8_t> buffer) override {
    if (offset < outStart_)
      throw CaptureError(std::string(what_) + " is read forward only");
    while (outStart_ + out_.size() < offset + buffer.size() && !ended_)
      ended_ = !convertMore(out_);
    const auto skip = static_cast<std::size_t>(offset - outStart_);
    if (skip >= out_.size()) return 0;
    const std::size_t n = std::min(buffer.size(), out_.size() - skip);
    std::memcpy(buffer.data(), out_.data() + skip, n);
    // Past the first bytes, what was read goes.
    if (offset > KeptBytes) {
      out_.erase(0, skip);
      outStart_ = offset;
    }
    return n;
  }

 protected:
  explicit ForwardText(const char* what) : what_(what) {}
  virtual bool convertMore(std::string& out) = 0;

 private:
  static constexpr std::uint64_t KeptBytes = 1 << 20;
  const char* what_;
  std::uint64_t outStart_ = 0;  // the converted offset of out_[0]
  std::string out_;             // converted bytes from there on
  bool ended_ = false;
};

// UTF-16 (either byte order, after its mark or without one) as UTF-8.
class Utf16Text final : public ForwardText {
 public:
  Utf16Text(Input& source, bool bigEndian)
      : ForwardText("UTF-16 text"), source_(source), bigEndian_(bigEndian) {}

 private:
  bool convertMore(std::string& out) override {
    std::uint8_t block[1 << 16];
    const std::size_t n = source_.read(inPosition_, block);
    inPosition_ += n;
    if (n == 0) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!haveByte_) {
        byte_ = block[i];
        haveByte_ = true;
        continue;
      }
      haveByte_ = false;
      const unsigned unit =
          bigEndian_ ? (byte_ << 8 | block[i]) : (block[i] << 8 | byte_);
      put(unit, out);
    }
    return true;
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

  Input& source_;
  bool bigEndian_;
  std::uint64_t inPosition_ = 0;
  bool haveByte_ = false;
  std::uint8_t byte_ = 0;
  bool firstUnit_ = true;
  unsigned high_ = 0;  // a high surrogate waiting for its low half
};

// gzip data (RFC 1952) as the bytes it holds: one member, its CRC checked.
// zlib's inflater, which leaves the bytes after the deflate data unread, so
// that the trailer is where it says.
class GzipText final : public ForwardText {
 public:
  explicit GzipText(Input& source)
      : ForwardText("gzip data"),
        source_(source),
        inflater_(makeZlibInflater()) {
    skipHeader();
  }

 private:
  std::uint8_t byteAt(std::uint64_t offset) {
    std::uint8_t byte = 0;
    if (source_.read(offset, std::span<std::uint8_t>(&byte, 1)) != 1)
      throw CaptureError("gzip data cut short in its header");
    return byte;
  }

  void skipHeader() {
    if (byteAt(2) != 8)
      throw CaptureError("gzip data of a method other than deflate");
    const std::uint8_t flags = byteAt(3);
    position_ = 10;
    if (flags & 4)  // FEXTRA: its length, then the field
      position_ += 2 + (byteAt(10) | std::uint64_t{byteAt(11)} << 8);
    for (const std::uint8_t text : {8, 16})  // FNAME, FCOMMENT: to a NUL
      if (flags & text)
        while (byteAt(position_++) != 0) {
        }
    if (flags & 2) position_ += 2;  // FHCRC
  }

  bool convertMore(std::string& out) override {
    if (finished_) return false;
    if (inflater_->inputLeft() == 0) {
      const std::size_t n = source_.read(position_, in_);
      if (n == 0) throw CaptureError("gzip data cut short");
      position_ += n;
      fed_ = n;
      inflater_->feed(in_, n);
    }
    std::uint8_t block[1 << 16];
    const auto step = inflater_->inflate(block, sizeof block, "gzip data");
    out.append(reinterpret_cast<const char*>(block), step.produced);
    if (step.finished) {
      finished_ = true;
      checkTrailer();
    }
    return true;
  }

  // The trailer: the CRC-32 and the size of what the member holds, after
  // the deflate data, in what was fed and what follows, read forward.
  void checkTrailer() {
    std::uint8_t trailer[8];
    std::size_t have = std::min<std::size_t>(inflater_->inputLeft(), 8);
    std::memcpy(trailer, in_ + fed_ - inflater_->inputLeft(), have);
    if (have < 8)
      have += source_.read(position_,
                           std::span<std::uint8_t>(trailer + have, 8 - have));
    if (have < 8) throw CaptureError("gzip data cut short in its trailer");
    std::uint32_t crc = 0;
    for (int i = 3; i >= 0; --i) crc = crc << 8 | trailer[i];
    if (crc != inflater_->crc())
      throw CaptureError("gzip data whose CRC does not match: damaged");
  }

  Input& source_;
  std::unique_ptr<Inflater> inflater_;
  std::uint64_t position_ = 0;  // of the next source byte to feed
  std::uint8_t in_[1 << 16];
  std::size_t fed_ = 0;  // bytes of in_ fed
  bool finished_ = false;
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

// UTF-16 without its mark, as Windows programs also save it: text whose
// every other byte is NUL, and the bytes between printable ASCII.
bool utf16Unmarked(std::span<const std::uint8_t> head, bool& bigEndian) {
  const std::size_t n = head.size() & ~std::size_t{1};
  if (n < 8) return false;
  for (const int zero : {0, 1}) {
    bool all = true;
    for (std::size_t i = 0; i < n && all; i += 2) {
      const std::uint8_t z = head[i + static_cast<std::size_t>(zero)];
      const std::uint8_t c = head[i + 1 - static_cast<std::size_t>(zero)];
      all = z == 0 && (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') &&
            c < 0x7F;
    }
    if (all) {
      bigEndian = zero == 0;
      return true;
    }
  }
  return false;
}

}  // namespace

const Format Utf16TextFormat{
    "UTF-16 text", ".csv .txt",
    [](const Sniff& sniff) {
      bool bigEndian = false;
      return utf16Mark(sniff.head, bigEndian)       ? Confidence::Certain
             : utf16Unmarked(sniff.head, bigEndian) ? Confidence::Likely
                                                    : Confidence::None;
    },
    [](Input& input) -> std::unique_ptr<Reader> {
      std::uint8_t head[512] = {};
      const std::size_t n = input.read(0, head);
      const std::span<const std::uint8_t> first(head, n);
      bool bigEndian = false;
      if (!utf16Mark(first, bigEndian)) utf16Unmarked(first, bigEndian);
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

const Format GzipFormat{
    "gzip data", ".gz",
    [](const Sniff& sniff) {
      return sniff.head.size() >= 3 && sniff.head[0] == 0x1F &&
                     sniff.head[1] == 0x8B
                 ? Confidence::Certain
                 : Confidence::None;
    },
    [](Input& input) -> std::unique_ptr<Reader> {
      auto text = std::make_unique<GzipText>(input);
      // A session's zip inside is read from its end, which this can't do.
      std::uint8_t head[4] = {};
      const std::size_t n = text->read(0, head);
      if (isZip({head, n}))
        throw CaptureError(
            "gzip data holding a zip (a sigrok or DSView session): unpack it "
            "first (gunzip -k FILE) and import the session");
      return std::make_unique<ConvertedReader>(std::move(text), " (gzip)");
    }};

}  // namespace i2cdec::capture
