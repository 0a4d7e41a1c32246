// sigrok session files (.sr): a zip holding "version", "metadata" (an INI
// text naming the probes, the unit size and the sample rate) and the logic
// samples, in one entry "logic-1" (version 1) or in chunks "logic-1-1" ...
// "logic-1-N" (version 2).  Probe N is bit N-1 of each little-endian sample
// unit.  Analog channel N ("analogN") is in chunks "analog-1-N-1" ...,
// one little-endian float of volts a sample.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "capture/capture_error.h"
#include "capture/container/chunk_cursor.h"
#include "capture/container/zip_reader.h"
#include "capture/formats/formats.h"
#include "capture/formats/ini_text.h"
#include "capture/reader.h"
#include "capture/sample_runs.h"

#if defined(I2CDEC_IMPORT_THREADS)
#include <memory>
#include <mutex>
#include <thread>

#include "capture/container/block_pipe.h"
#endif

namespace i2cdec::capture {
namespace {

// "probe12" -> 12 for prefix "probe"; 0 when it is not of that form.
int numbered(const std::string& key, std::string_view prefix) {
  // A key equal to the bare prefix has no number after it, so it gives 0 like a foreign key.
  if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0)
    return 0;
  int n = 0;
  // The rest of the key must be one positive int and nothing more: "probe1x" stops short of the
  // end, "probe0" and "probe-3" fail n > 0, and a number too large for int sets the error. All of
  // these give 0.
  const auto [end, error] =
      std::from_chars(key.data() + prefix.size(), key.data() + key.size(), n);
  return error == std::errc() && end == key.data() + key.size() && n > 0 ? n
                                                                         : 0;
}

// The session's input, read by the inflating threads one at a time.
class SharedInput final : public Input {
 public:
  explicit SharedInput(Input& input) : input_(input) {}
  std::uint64_t size() const override { return input_.size(); }
  bool seekable() const override { return input_.seekable(); }
  std::size_t read(std::uint64_t offset,
                   std::span<std::uint8_t> buffer) override {
#if defined(I2CDEC_IMPORT_THREADS)
    // Held for the whole read, so one call at a time reaches the wrapped input.
    std::lock_guard lock(mutex_);
#endif
    return input_.read(offset, buffer);
  }

 private:
  Input& input_;
#if defined(I2CDEC_IMPORT_THREADS)
  std::mutex mutex_;
#endif
};

class SigrokSession final : public Reader {
 public:
  explicit SigrokSession(Input& input) : input_(input), zip_(input_) {
    readMetadata();
    findChunks();
  }

  const CaptureInfo& info() const override { return info_; }

  std::string readSamples(LineChoice scl, LineChoice sda,
                          const Sampling& sampling, RunConsumer& consumer,
                          Progress& progress) override;
  std::string readValues(LineChoice scl, LineChoice sda,
                         const Sampling& sampling, ValueConsumer& consumer,
                         Progress& progress) override;

 private:
  // The chunks of analog channel `number`, in order.
  std::vector<const ZipEntry*> analogChunks(int number) const;
  // The samples' rate: the session's, else --samplerate (0 for none); and
  // the note on it.
  std::uint64_t rateOf(const Sampling& sampling) const {
    return countedRate(sampling, info_.sampleRate);
  }
  std::string rateNote(const Sampling& sampling) const;
  CaptureError noLogicData() const {
    return CaptureError("no logic data: neither " + captureFile_ + " nor " +
                        captureFile_ + "-1");
  }
  void readMetadata();
  void findChunks();
  // Every chunk's bytes in order to `take`.
  void streamChunks(
      const std::function<void(std::span<const std::uint8_t>)>& take,
      Progress& progress);

  // Declared before zip_, which is built on it: members are initialised in declaration order, and
  // zip_ must read through the locking wrapper rather than the plain input.
  SharedInput input_;
  ZipReader zip_;
  CaptureInfo info_;
  // This, analogNumbers_ and info_.channels share one index, the channel number of a LineChoice,
  // so every channel added must push to all three.
  std::vector<int> probeBits_;      // per channel: bit in the unit, -1 analog
  std::vector<int> analogNumbers_;  // per channel: N of analogN, 0 logic
  std::size_t unitSize_ = 0;
  std::string captureFile_;
  // Not owned: the entries come from zip_. Empty when the session has analog channels only.
  std::vector<const ZipEntry*> chunks_;
};

void SigrokSession::readMetadata() {
  const ZipEntry* version = zip_.find("version");
  const ZipEntry* metadata = zip_.find("metadata");
  if (metadata == nullptr)
    throw CaptureError("a zip, but not a sigrok session: no 'metadata' entry");
  int versionNumber = 2;
  if (version != nullptr) {
    const std::string text = trimmed(zip_.readSmall(*version, 64));
    if (text != "1" && text != "2")
      throw CaptureError("sigrok session version '" + text +
                         "' is not read (1 and 2 are)");
    versionNumber = text[0] - '0';
  }
  info_.format = "sigrok session v" + std::to_string(versionNumber);

  // The first device section; sigrok writes one.
  const std::string text = zip_.readSmall(*metadata);
  std::string deviceSection;
  std::map<int, std::string> probes, analog;
  bool haveUnitSize = false;
  forEachIniRow(text, [&](const IniRow& row) {
    const std::size_t line = row.line;
    const std::string& section = row.section;
    if (row.opensSection) {
      if (deviceSection.empty() && section.rfind("device ", 0) == 0)
        deviceSection = section;
      return;
    }
    if (section != deviceSection || section.empty()) return;
    if (!row.hasEquals)
      throw CaptureError("metadata line " + std::to_string(line) +
                         ": no '=' in '" + row.key + "'");
    const std::string& key = row.key;
    const std::string& value = row.value;
    if (key == "capturefile") {
      captureFile_ = value;
    } else if (key == "unitsize") {
      const auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), unitSize_);
      if (error != std::errc() || end != value.data() + value.size() ||
          unitSize_ == 0 || unitSize_ > 64)
        throw CaptureError("metadata line " + std::to_string(line) +
                           ": unitsize '" + value + "' is not 1 to 64");
      haveUnitSize = true;
    } else if (key == "samplerate") {
      // sigrok-cli saves a session it read without a rate as "0 Hz": no
      // rate, as when the line is missing.
      const auto rate = parseSampleRate(value);
      if (!rate && (value == "0 Hz" || value == "0Hz" || value == "0")) return;
      if (!rate)
        throw CaptureError("metadata line " + std::to_string(line) +
                           ": samplerate '" + value + "' is not a rate");
      info_.sampleRate = *rate;
    } else if (const int probe = numbered(key, "probe")) {
      probes[probe] = value;
    } else if (const int channel = numbered(key, "analog")) {
      analog[channel] = value;
    }
  });
  if (deviceSection.empty())
    throw CaptureError("metadata has no [device 1] section");
  if (!haveUnitSize && !probes.empty())
    throw CaptureError("metadata names no unitsize");
  if (probes.empty() && analog.empty())
    throw CaptureError("metadata names no probes");
  if (captureFile_.empty()) captureFile_ = "logic-1";
  for (const auto& [number, name] : probes) {
    if (static_cast<std::size_t>(number) > unitSize_ * 8)
      throw CaptureError("metadata: probe" + std::to_string(number) +
                         " lies outside a unit of " +
                         std::to_string(unitSize_) + " bytes");
    info_.channels.push_back({name});
    probeBits_.push_back(number - 1);
    analogNumbers_.push_back(0);
  }
  for (const auto& [number, name] : analog) {
    Channel channel{name};
    channel.analog = true;
    info_.channels.push_back(channel);
    probeBits_.push_back(-1);
    analogNumbers_.push_back(number);
  }
  info_.readsAnalog = true;
}

void SigrokSession::findChunks() {
  const std::string prefix = captureFile_ + "-";
  // Numbered chunks win over a single entry, whatever version the session states. With neither,
  // only a session without logic channels is accepted.
  chunks_ = numberedEntries(zip_, prefix);
  if (!chunks_.empty()) return;
  if (const ZipEntry* single = zip_.find(captureFile_)) {
    chunks_.push_back(single);
  } else if (std::find(analogNumbers_.begin(), analogNumbers_.end(), 0) ==
             analogNumbers_.end()) {
    // Analog channels only.
  } else {
    throw noLogicData();
  }
}

void SigrokSession::streamChunks(
    const std::function<void(std::span<const std::uint8_t>)>& take,
    Progress& progress) {
  // The compressed bytes of the chunks before each.
  std::vector<std::uint64_t> before(chunks_.size(), 0);
  for (std::size_t i = 1; i < chunks_.size(); ++i)
    before[i] = before[i - 1] + chunks_[i - 1]->compressedSize;
#if defined(I2CDEC_IMPORT_THREADS)
  // Chunks are deflated one by one, so where there is more than one
  // processor two threads inflate them, the even ones and the odd ones,
  // each into its own pipe; the blocks are read back in chunk order, and an
  // error comes out where its chunk would have.  An empty block ends a
  // chunk.  (On two processors, two threads were faster than one too.)
  const std::size_t makers =
      chunks_.size() > 1 && std::thread::hardware_concurrency() >= 2 ? 2 : 1;
  // The thread a chunk ahead needs room for it all to be of use: up to
  // 6 MiB a pipe (sigrok writes chunks of 4 MiB).
  // One maker (a session of one entry, as version 1 writes it) hands over
  // larger blocks: fewer hand-overs, in each of which the reader may have
  // to be woken, a system call in the maker's way.
  const std::size_t Block = makers > 1 ? 1 << 17 : 1 << 20;
  std::size_t blocks = 6;
  if (makers > 1) {
    std::uint64_t largest = 0;
    for (const ZipEntry* chunk : chunks_)
      largest = std::max(largest, chunk->size);
    blocks = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(largest / Block + 2, 6, 48));
  }
  std::vector<std::unique_ptr<BlockPipe>> pipes;
  std::vector<std::thread> threads;
  struct Join {
    std::vector<std::unique_ptr<BlockPipe>>& pipes;
    std::vector<std::thread>& threads;
    ~Join() {
      for (auto& pipe : pipes) pipe->cancel();
      for (std::thread& thread : threads) thread.join();
    }
  } join{pipes, threads};
  try {
    for (std::size_t k = 0; k < makers; ++k) {
      pipes.push_back(std::make_unique<BlockPipe>(Block, blocks));
      BlockPipe& pipe = *pipes.back();
      threads.emplace_back([this, &before, &pipe, k, makers] {
        try {
          for (std::size_t i = k; i < chunks_.size(); i += makers) {
            std::uint64_t read = 0;
            zip_.stream(
                *chunks_[i],
                [&](std::span<const std::uint8_t> bytes) {
                  pipe.publish(bytes.size(), before[i] + read);
                },
                [&](std::uint64_t done) { read = done; },
                [&] { return pipe.free(); });
            pipe.free();
            pipe.publish(0, before[i] + chunks_[i]->compressedSize);
          }
          pipe.finish(nullptr);
        } catch (...) {
          pipe.finish(std::current_exception());
        }
      });
    }
  } catch (const std::system_error&) {
    // Not as many threads as asked for: inflate here, below.
    for (auto& pipe : pipes) pipe->cancel();
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  }
  if (!threads.empty()) {
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
      BlockPipe& pipe = *pipes[i % makers];
      for (BlockPipe::Block block; pipe.next(block) && !block.items.empty();) {
        take(block.items);
        progress.update(block.progress);
      }
    }
    return;
  }
#endif
  for (std::size_t i = 0; i < chunks_.size(); ++i)
    zip_.stream(*chunks_[i], take,
                [&](std::uint64_t done) { progress.update(before[i] + done); });
}

std::string SigrokSession::readSamples(LineChoice scl, LineChoice sda,
                                       const Sampling& sampling,
                                       RunConsumer& consumer,
                                       Progress& progress) {
  const SampleLayout layout{unitSize_, probeBits_[scl.channel],
                            probeBits_[sda.channel]};
  // One stream for all chunks, so a unit cut by the edge of a block or chunk is carried over to
  // the next bytes; only what remains after the last chunk is an error.
  UnitStream units(layout);
  if (const std::uint64_t rate = rateOf(sampling))
    consumer.timeBase({1, rate, 0});
  streamChunks(
      [&](std::span<const std::uint8_t> bytes) { units.take(bytes, consumer); },
      progress);
  if (units.partial() != 0)
    throw CaptureError(
        chunks_.back()->name + " ends with " + std::to_string(units.partial()) +
        " bytes, less than a sample of " + std::to_string(unitSize_));
  if (consumer.samples() == 0)
    throw CaptureError("no samples in the logic data");
  return rateNote(sampling);
}

std::vector<const ZipEntry*> SigrokSession::analogChunks(int number) const {
  // The closing dash keeps analog1 from also matching the chunks of analog12.
  const std::string prefix = "analog-1-" + std::to_string(number) + "-";
  std::vector<const ZipEntry*> chunks = numberedEntries(zip_, prefix);
  if (chunks.empty())
    throw CaptureError("no data for analog" + std::to_string(number) + ": no " +
                       prefix + "1");
  return chunks;
}

std::string SigrokSession::readValues(LineChoice scl, LineChoice sda,
                                      const Sampling& sampling,
                                      ValueConsumer& consumer,
                                      Progress& progress) {
  // Each line from its own chunks, side by side.
  struct Line {
    std::optional<ChunkCursor> cursor;
    int bit = -1;  // a logic line's bit in the unit
    std::string name;
  };
  std::array<Line, 2> lines;
  const std::array<LineChoice, 2> choices{scl, sda};
  for (std::size_t l = 0; l < 2; ++l) {
    const auto c = static_cast<std::size_t>(choices[l].channel);
    lines[l].name = info_.channels[c].name;
    if (analogNumbers_[c] != 0) {
      lines[l].cursor.emplace(zip_, analogChunks(analogNumbers_[c]), 4);
    } else {
      if (chunks_.empty()) throw noLogicData();
      lines[l].cursor.emplace(zip_, chunks_, unitSize_);
      lines[l].bit = probeBits_[c];
    }
  }
  if (const std::uint64_t rate = rateOf(sampling))
    consumer.timeBase({1, rate, 0});
  constexpr std::size_t Block = 1 << 14;
  std::array<std::vector<float>, 2> values{std::vector<float>(Block),
                                           std::vector<float>(Block)};
  for (;;) {
    // Counted in samples, not bytes, and the same for both lines, which keeps them in step even
    // when their chunks differ in size: with 5000 and 20000 available, 5000 are taken from each.
    // The loop ends once either line has none left.
    const std::size_t n = std::min(
        {lines[0].cursor->available(), lines[1].cursor->available(), Block});
    if (n == 0) break;
    for (std::size_t l = 0; l < 2; ++l) {
      const std::span<const std::uint8_t> bytes = lines[l].cursor->take(n);
      float* out = values[l].data();
      if (lines[l].bit < 0) {
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(out, bytes.data(), 4 * n);
        } else {
          for (std::size_t k = 0; k < n; ++k) {
            const std::uint8_t* b = bytes.data() + 4 * k;
            // The first byte is the lowest: 00 00 80 3F becomes 0x3F800000, which is 1.0.
            out[k] = std::bit_cast<float>(
                static_cast<std::uint32_t>(b[0]) | std::uint32_t{b[1]} << 8 |
                std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
          }
        }
      } else {
        // Bit 10 is bit 2 of byte 1; with 2-byte units, sample 3 has it in bytes[7]. A logic line
        // thus yields 0.0 or 1.0 beside the other line's volts.
        const std::size_t byte = static_cast<std::size_t>(lines[l].bit) / 8;
        const int shift = lines[l].bit % 8;
        for (std::size_t k = 0; k < n; ++k)
          out[k] =
              static_cast<float>((bytes[k * unitSize_ + byte] >> shift) & 1);
      }
    }
    // Only the first n values are from this round; the buffers keep their full size, with older
    // values behind.
    consumer.values({values[0].data(), n}, {values[1].data(), n});
    progress.update(lines[0].cursor->compressedRead() +
                    lines[1].cursor->compressedRead());
  }
  if (consumer.samples() == 0) throw CaptureError("no samples in the session");
  std::string note = rateNote(sampling);
  const std::uint64_t a = lines[0].cursor->total(),
                      b = lines[1].cursor->total();
  if (a != b) {
    const std::string shorter =
        "'" + lines[0].name + "' holds " + std::to_string(a) + " samples, '" +
        lines[1].name + "' " + std::to_string(b) + ": both are read to the " +
        "end of the shorter";
    note = note.empty() ? shorter : note + "; " + shorter;
  }
  return note;
}

std::string SigrokSession::rateNote(const Sampling& sampling) const {
  return countedRateNote(
      sampling, info_.sampleRate,
      "the session names no rate: its samples are at ",
      "--samplerate is ignored: a sigrok session has its own samples");
}

}  // namespace

const Format SigrokSessionFormat{
    "sigrok session", ".sr",
    [](const Sniff& sniff) {
      // Any zip passes here, hence no more than Likely; whether it is a sigrok session shows when
      // the constructor looks for its metadata.
      return isZip(sniff.head) ? Confidence::Likely : Confidence::None;
    },
    [](Input& input) -> std::unique_ptr<Reader> {
      if (!input.seekable())
        throw CaptureError(
            "a zip (sigrok or DSView session) is read from its end, which a "
            "pipe can't do: save it to a file first");
      return std::make_unique<SigrokSession>(input);
    }};

}  // namespace i2cdec::capture
