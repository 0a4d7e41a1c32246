// sigrok session files (.sr): a zip holding "version", "metadata" (an INI
// text naming the probes, the unit size and the sample rate) and the logic
// samples, in one entry "logic-1" (version 1) or in chunks "logic-1-1" ...
// "logic-1-N" (version 2).  Probe N is bit N-1 of each little-endian sample
// unit.  Analog channels are listed and never read.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "import/import_error.h"
#include "import/reader.h"
#include "import/zip_reader.h"

#if defined(I2CDEC_IMPORT_THREADS)
#include <thread>

#include "import/block_pipe.h"
#endif

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace i2cdec::import {
namespace {

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

// "probe12" -> 12 for prefix "probe"; 0 when it is not of that form.
int numbered(const std::string& key, std::string_view prefix) {
  if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0)
    return 0;
  int n = 0;
  const auto [end, error] =
      std::from_chars(key.data() + prefix.size(), key.data() + key.size(), n);
  return error == std::errc() && end == key.data() + key.size() && n > 0 ? n
                                                                         : 0;
}

// Hands the runs of one-byte samples `p[0..n)` to `writer`: a run goes on
// while the bits in `mask` stay the same, which is checked eight bytes at a
// time.
void runsOfBytes(const std::uint8_t* p, std::size_t n, std::uint8_t mask,
                 const Word (&table)[256], WordWriter& writer) {
  constexpr std::uint64_t Ones = 0x0101010101010101ull;
  const std::uint64_t wideMask = mask * Ones;
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t current = p[i] & mask;
    const std::uint64_t wideCurrent = current * Ones;
    std::size_t j = i + 1;
    for (;;) {
      if (j + 8 > n) {
        while (j < n && (p[j] & mask) == current) ++j;
        break;
      }
      std::uint64_t eight;
      std::memcpy(&eight, p + j, 8);
      const std::uint64_t differ = (eight & wideMask) ^ wideCurrent;
      if (differ != 0) {
        j += static_cast<std::size_t>(std::endian::native == std::endian::little
                                          ? std::countr_zero(differ)
                                          : std::countl_zero(differ)) /
             8;
        break;
      }
      j += 8;
    }
    writer.run(table[current], j - i);
    i = j;
  }
}

// Hands the runs of the `n` samples of `Unit` bytes (2 or 4) at `p` to
// `writer`.  A run goes on while the bits in `sampleMask` (one sample's
// bytes) stay the same.  Eight bytes, 8 / Unit samples, are compared with
// their predecessors at once, and the lanes that changed are taken from a
// bit mask, so that the branches follow the runs, not the samples.
// Little-endian machines only: lane k of a load is the k-th sample.
template <std::size_t Unit, typename LevelsOf>
void runsOfUnits(const std::uint8_t* p, std::size_t n,
                 const std::uint8_t* sampleMask, const LevelsOf& levelsOf,
                 WordWriter& writer) {
  static_assert(Unit == 2 || Unit == 4);
  constexpr std::size_t PerLoad = 8 / Unit;
  constexpr unsigned LaneBits = 8 * Unit;
  constexpr std::uint64_t Repeat =
      Unit == 2 ? 0x0001000100010001ull : 0x0000000100000001ull;
  constexpr std::uint64_t Low7 = 0x7f7f7f7f7f7f7f7full;
  constexpr std::uint64_t High = 0x8080808080808080ull;
  const auto load = [](const std::uint8_t* at) {
    std::uint64_t v = 0;
    std::memcpy(&v, at, Unit);
    return v;
  };
  const std::uint64_t mask = load(sampleMask);
  const std::uint64_t wideMask = mask * Repeat;
  if (n == 0) return;
  std::size_t runStart = 0;
  std::uint64_t previous = load(p) & mask;  // the sample before lane 0
  std::size_t j = 1;
  for (; j + PerLoad <= n; j += PerLoad) {
    std::uint64_t x;
    std::memcpy(&x, p + j * Unit, 8);
    x &= wideMask;
    const std::uint64_t differ = x ^ (x << LaneBits | previous);
    previous = x >> (64 - LaneBits);
    if (differ == 0) continue;
    // 0x80 in each byte that differs, then one lane at a time.
    std::uint64_t changed = (((differ & Low7) + Low7) | differ) & High;
    while (changed != 0) {
      const unsigned lane =
          static_cast<unsigned>(std::countr_zero(changed)) / LaneBits;
      const std::size_t at = j + lane;
      writer.run(levelsOf(p + runStart * Unit), at - runStart);
      runStart = at;
      const unsigned next = (lane + 1) * LaneBits;
      changed = next >= 64 ? 0 : changed & (~std::uint64_t{0} << next);
    }
  }
  for (; j < n; ++j) {
    const std::uint64_t x = load(p + j * Unit) & mask;
    if (x != previous) {
      writer.run(levelsOf(p + runStart * Unit), j - runStart);
      runStart = j;
      previous = x;
    }
  }
  writer.run(levelsOf(p + runStart * Unit), n - runStart);
}

#if defined(__SSE2__) || defined(_M_X64)
// The same for units of 1, 2 or 4 bytes, 64 samples at a time: a 64-bit
// mask of the samples that differ from the one before them, made with
// SSE2 compares, gives the run ends, so that the only branches are one per
// run and one per 64 samples.
template <std::size_t Unit>
std::uint64_t changedSamples(const std::uint8_t* p, __m128i mask) {
  // Bit k: sample k of the 64 at p differs from sample k - 1.
  const auto differs = [&](const std::uint8_t* at) {
    const __m128i now = _mm_and_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), mask);
    const __m128i before = _mm_and_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - Unit)), mask);
    if constexpr (Unit == 1) return _mm_cmpeq_epi8(now, before);
    if constexpr (Unit == 2) return _mm_cmpeq_epi16(now, before);
    if constexpr (Unit == 4) return _mm_cmpeq_epi32(now, before);
  };
  std::uint64_t equal = 0;
  for (unsigned k = 0; k < 4; ++k) {
    // Sixteen samples to one 16-bit mask.
    const std::uint8_t* at = p + 16 * k * Unit;
    __m128i same;
    if constexpr (Unit == 1) {
      same = differs(at);
    } else if constexpr (Unit == 2) {
      same = _mm_packs_epi16(differs(at), differs(at + 16));
    } else {
      same =
          _mm_packs_epi16(_mm_packs_epi32(differs(at), differs(at + 16)),
                          _mm_packs_epi32(differs(at + 32), differs(at + 48)));
    }
    equal |= static_cast<std::uint64_t>(
                 static_cast<unsigned>(_mm_movemask_epi8(same)))
             << (16 * k);
  }
  return ~equal;
}

template <std::size_t Unit, typename LevelsOf>
void runsOfUnitsSse2(const std::uint8_t* p, std::size_t n,
                     const std::uint8_t* sampleMask, const LevelsOf& levelsOf,
                     WordWriter& writer) {
  if (n == 0) return;
  std::uint8_t wide[16];
  for (std::size_t i = 0; i < 16; ++i) wide[i] = sampleMask[i % Unit];
  const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide));
  std::size_t runStart = 0;
  std::size_t j = 1;  // the first sample of the next 64
  for (; j + 64 <= n; j += 64) {
    std::uint64_t changed = changedSamples<Unit>(p + j * Unit, mask);
    while (changed != 0) {
      const std::size_t at =
          j + static_cast<std::size_t>(std::countr_zero(changed));
      writer.run(levelsOf(p + runStart * Unit), at - runStart);
      runStart = at;
      changed &= changed - 1;
    }
  }
  // The last samples, one at a time.
  std::uint64_t bits = 0;
  std::memcpy(&bits, sampleMask, Unit);
  const auto load = [&](std::size_t i) {
    std::uint64_t v = 0;
    std::memcpy(&v, p + i * Unit, Unit);
    return v & bits;
  };
  std::uint64_t previous = load(j - 1);
  for (; j < n; ++j) {
    const std::uint64_t x = load(j);
    if (x != previous) {
      writer.run(levelsOf(p + runStart * Unit), j - runStart);
      runStart = j;
      previous = x;
    }
  }
  writer.run(levelsOf(p + runStart * Unit), n - runStart);
}
#endif

// The same for any unit size, a sample at a time.
template <typename LevelsOf>
void runsOfAnyUnits(const std::uint8_t* p, std::size_t n, std::size_t unit,
                    const LevelsOf& levelsOf, WordWriter& writer) {
  std::size_t i = 0;
  while (i < n) {
    const Word current = levelsOf(p + i * unit);
    std::size_t j = i + 1;
    while (j < n && levelsOf(p + j * unit) == current) ++j;
    writer.run(current, j - i);
    i = j;
  }
}

class SigrokSession final : public Reader {
 public:
  explicit SigrokSession(Input& input) : zip_(input) {
    readMetadata();
    findChunks();
  }

  const CaptureInfo& info() const override { return info_; }

  std::string readSamples(LineChoice scl, LineChoice sda,
                          const Sampling& sampling, WordWriter& writer,
                          Progress& progress) override;

 private:
  void readMetadata();
  void findChunks();
  // Every chunk's bytes in order to `take`.
  void streamChunks(
      const std::function<void(std::span<const std::uint8_t>)>& take,
      Progress& progress);

  ZipReader zip_;
  CaptureInfo info_;
  std::vector<int> probeBits_;  // per channel: bit in the unit, -1 analog
  std::size_t unitSize_ = 0;
  std::string captureFile_;
  std::vector<const ZipEntry*> chunks_;
};

void SigrokSession::readMetadata() {
  const ZipEntry* version = zip_.find("version");
  const ZipEntry* metadata = zip_.find("metadata");
  if (metadata == nullptr)
    throw ImportError("a zip, but not a sigrok session: no 'metadata' entry");
  int versionNumber = 2;
  if (version != nullptr) {
    const std::string text = trimmed(zip_.readSmall(*version, 64));
    if (text != "1" && text != "2")
      throw ImportError("sigrok session version '" + text +
                        "' is not read (1 and 2 are)");
    versionNumber = text[0] - '0';
  }
  info_.format = "sigrok session v" + std::to_string(versionNumber);

  // The first device section; sigrok writes one.
  const std::string text = zip_.readSmall(*metadata);
  std::string section;
  std::string deviceSection;
  std::map<int, std::string> probes, analog;
  bool haveUnitSize = false;
  std::size_t line = 0, start = 0;
  while (start <= text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string::npos) stop = text.size();
    const std::string row =
        trimmed(std::string_view(text).substr(start, stop - start));
    start = stop + 1;
    ++line;
    if (row.empty() || row[0] == '#' || row[0] == ';') continue;
    if (row.front() == '[' && row.back() == ']') {
      section = row.substr(1, row.size() - 2);
      if (deviceSection.empty() && section.rfind("device ", 0) == 0)
        deviceSection = section;
      continue;
    }
    if (section != deviceSection || section.empty()) continue;
    const auto equals = row.find('=');
    if (equals == std::string::npos)
      throw ImportError("metadata line " + std::to_string(line) +
                        ": no '=' in '" + row + "'");
    const std::string key = trimmed(std::string_view(row).substr(0, equals));
    const std::string value = trimmed(std::string_view(row).substr(equals + 1));
    if (key == "capturefile") {
      captureFile_ = value;
    } else if (key == "unitsize") {
      const auto [end, error] =
          std::from_chars(value.data(), value.data() + value.size(), unitSize_);
      if (error != std::errc() || end != value.data() + value.size() ||
          unitSize_ == 0 || unitSize_ > 64)
        throw ImportError("metadata line " + std::to_string(line) +
                          ": unitsize '" + value + "' is not 1 to 64");
      haveUnitSize = true;
    } else if (key == "samplerate") {
      const auto rate = parseSampleRate(value);
      if (!rate)
        throw ImportError("metadata line " + std::to_string(line) +
                          ": samplerate '" + value + "' is not a rate");
      info_.sampleRate = *rate;
    } else if (const int probe = numbered(key, "probe")) {
      probes[probe] = value;
    } else if (const int channel = numbered(key, "analog")) {
      analog[channel] = value;
    }
  }
  if (deviceSection.empty())
    throw ImportError("metadata has no [device 1] section");
  if (!haveUnitSize) throw ImportError("metadata names no unitsize");
  if (probes.empty()) throw ImportError("metadata names no probes");
  if (captureFile_.empty()) captureFile_ = "logic-1";
  for (const auto& [number, name] : probes) {
    if (static_cast<std::size_t>(number) > unitSize_ * 8)
      throw ImportError("metadata: probe" + std::to_string(number) +
                        " lies outside a unit of " + std::to_string(unitSize_) +
                        " bytes");
    info_.channels.push_back({name});
    probeBits_.push_back(number - 1);
  }
  for (const auto& [number, name] : analog) {
    Channel channel{name};
    channel.analog = true;
    info_.channels.push_back(channel);
    probeBits_.push_back(-1);
  }
  if (!analog.empty())
    std::fprintf(stderr, "i2cdec-import: note: %zu analog channel%s ignored\n",
                 analog.size(), analog.size() == 1 ? "" : "s");
}

void SigrokSession::findChunks() {
  // Version 2 chunks are numbered from 1 without gaps; they are ordered by
  // number, since "logic-1-10" sorts before "logic-1-2" as text.
  std::map<std::uint64_t, const ZipEntry*> numberedChunks;
  const std::string prefix = captureFile_ + "-";
  for (const ZipEntry& entry : zip_.entries()) {
    if (entry.name.size() <= prefix.size() ||
        entry.name.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::uint64_t n = 0;
    const char* first = entry.name.data() + prefix.size();
    const char* last = entry.name.data() + entry.name.size();
    const auto [end, error] = std::from_chars(first, last, n);
    if (error == std::errc() && end == last && n > 0 && *first != '0')
      numberedChunks.emplace(n, &entry);
  }
  if (!numberedChunks.empty()) {
    std::uint64_t expected = 1;
    for (const auto& [n, entry] : numberedChunks) {
      if (n != expected)
        throw ImportError("chunk " + prefix + std::to_string(expected) +
                          " is missing (the next is " + entry->name + ")");
      chunks_.push_back(entry);
      ++expected;
    }
  } else if (const ZipEntry* single = zip_.find(captureFile_)) {
    chunks_.push_back(single);
  } else {
    throw ImportError("no logic data: neither " + captureFile_ + " nor " +
                      prefix + "1");
  }
}

void SigrokSession::streamChunks(
    const std::function<void(std::span<const std::uint8_t>)>& take,
    Progress& progress) {
  // Every chunk through `consume`, with the compressed bytes read so far
  // of all of them to `read`.
  const auto inflateAll =
      [&](const std::function<void(std::span<const std::uint8_t>)>& consume,
          const std::function<void(std::uint64_t)>& read,
          const ZipReader::Blocks& blocks) {
        std::uint64_t before = 0;  // compressed bytes of earlier chunks
        for (const ZipEntry* chunk : chunks_) {
          zip_.stream(
              *chunk, consume, [&](std::uint64_t done) { read(before + done); },
              blocks);
          before += chunk->compressedSize;
        }
      };
#if defined(I2CDEC_IMPORT_THREADS)
  BlockPipe pipe(1 << 17, 6);
  std::thread maker;
  try {
    maker = std::thread([&] {
      try {
        std::uint64_t read = 0;
        inflateAll(
            [&](std::span<const std::uint8_t> bytes) {
              pipe.publish(bytes.size(), read);
            },
            [&](std::uint64_t done) { read = done; },
            [&] { return pipe.free(); });
        pipe.finish(nullptr);
      } catch (...) {
        pipe.finish(std::current_exception());
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: inflate here, below.
  }
  if (maker.joinable()) {
    struct Join {
      BlockPipe& pipe;
      std::thread& maker;
      ~Join() {
        pipe.cancel();
        maker.join();
      }
    } join{pipe, maker};
    for (BlockPipe::Block block; pipe.next(block);) {
      take(block.bytes);
      progress.update(block.progress);
    }
    return;
  }
#endif
  inflateAll(take, [&](std::uint64_t done) { progress.update(done); }, {});
}

std::string SigrokSession::readSamples(LineChoice scl, LineChoice sda,
                                       const Sampling& sampling,
                                       WordWriter& writer, Progress& progress) {
  const int sclBit = probeBits_[scl.channel];
  const int sdaBit = probeBits_[sda.channel];
  const std::size_t sclByte = static_cast<std::size_t>(sclBit / 8);
  const std::size_t sdaByte = static_cast<std::size_t>(sdaBit / 8);
  const int sclShift = sclBit % 8, sdaShift = sdaBit % 8;
  const std::size_t unit = unitSize_;

  // One unit's levels; units split across blocks are put together here.
  std::vector<std::uint8_t> partial(unit);
  std::size_t partialSize = 0;
  const auto levelsOf = [&](const std::uint8_t* u) {
    return levels((u[sclByte] >> sclShift) & 1, (u[sdaByte] >> sdaShift) & 1);
  };
  // One-byte units: a table, and runs found eight samples at a time.
  const std::uint8_t mask =
      unit == 1 ? static_cast<std::uint8_t>(1 << sclShift | 1 << sdaShift) : 0;
  Word table[256] = {};
  if (unit == 1) {
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      table[b] = levelsOf(&byte);
    }
  }
  // The bits of a sample that matter, as its bytes lie in memory.
  std::vector<std::uint8_t> sampleMask(unit, 0);
  sampleMask[sclByte] |= static_cast<std::uint8_t>(1 << sclShift);
  sampleMask[sdaByte] |= static_cast<std::uint8_t>(1 << sdaShift);
  const auto runsOf = [&](const std::uint8_t* p, std::size_t units) {
#if defined(__SSE2__) || defined(_M_X64)
    switch (unit) {
      case 1:
        return runsOfUnitsSse2<1>(p, units, sampleMask.data(), levelsOf,
                                  writer);
      case 2:
        return runsOfUnitsSse2<2>(p, units, sampleMask.data(), levelsOf,
                                  writer);
      case 4:
        return runsOfUnitsSse2<4>(p, units, sampleMask.data(), levelsOf,
                                  writer);
    }
#endif
    if (unit == 1) return runsOfBytes(p, units, mask, table, writer);
    if constexpr (std::endian::native == std::endian::little) {
      switch (unit) {
        case 2:
          return runsOfUnits<2>(p, units, sampleMask.data(), levelsOf, writer);
        case 4:
          return runsOfUnits<4>(p, units, sampleMask.data(), levelsOf, writer);
      }
    }
    return runsOfAnyUnits(p, units, unit, levelsOf, writer);
  };

  streamChunks(
      [&](std::span<const std::uint8_t> bytes) {
        const std::uint8_t* p = bytes.data();
        std::size_t n = bytes.size();
        if (partialSize > 0) {
          const std::size_t take = std::min(n, unit - partialSize);
          std::copy(p, p + take, partial.begin() + partialSize);
          partialSize += take;
          p += take;
          n -= take;
          if (partialSize < unit) return;
          writer.run(levelsOf(partial.data()), 1);
          partialSize = 0;
        }
        const std::size_t units = n / unit;
        runsOf(p, units);
        partialSize = n - units * unit;
        std::copy(p + units * unit, p + n, partial.begin());
      },
      progress);
  if (partialSize != 0)
    throw ImportError(chunks_.back()->name + " ends with " +
                      std::to_string(partialSize) +
                      " bytes, less than a sample of " + std::to_string(unit));
  if (writer.samples() == 0) throw ImportError("no samples in the logic data");
  return sampling.rate != 0
             ? "--samplerate is ignored: a sigrok session has its own samples"
             : "";
}

}  // namespace

std::unique_ptr<Reader> openSigrokSession(Input& input) {
  return std::make_unique<SigrokSession>(input);
}

}  // namespace i2cdec::import
