// sigrok session files (.sr): a zip holding "version", "metadata" (an INI
// text naming the probes, the unit size and the sample rate) and the logic
// samples, in one entry "logic-1" (version 1) or in chunks "logic-1-1" ...
// "logic-1-N" (version 2).  Probe N is bit N-1 of each little-endian sample
// unit.  Analog channels are listed and never read.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "import/import_error.h"
#include "import/reader.h"
#include "import/sample_runs.h"
#include "import/zip_reader.h"

#if defined(I2CDEC_IMPORT_THREADS)
#include <thread>

#include "import/block_pipe.h"
#endif

namespace i2cdec::import {
namespace {

// A CR is dropped at the end only, so rows of a metadata text with CR LF line ends read like plain
// ones. A text of blanks alone gives "".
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
  // The digits must run to the end of the key: "probe1x" gives 0, and so do "probe0", "probe-3"
  // and a number too large for an int. Since 0 is no valid number, callers can test the result
  // directly.
  const auto [end, error] =
      std::from_chars(key.data() + prefix.size(), key.data() + key.size(), n);
  return error == std::errc() && end == key.data() + key.size() && n > 0 ? n
                                                                         : 0;
}

// The constructor reads the metadata and settles the list of chunks, so info() is complete as soon
// as the object exists. Sample data is inflated only in readSamples().
class SigrokSession final : public Reader {
 public:
  explicit SigrokSession(Input& input) : zip_(input) {
    // Must come first: findChunks() looks for entries by the captureFile_ set here.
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
  // Runs parallel to info_.channels, so a LineChoice's channel indexes both.
  std::vector<int> probeBits_;  // per channel: bit in the unit, -1 analog
  std::size_t unitSize_ = 0;
  std::string captureFile_;
  // In sample order, pointing at entries of zip_. Never empty once constructed, as findChunks()
  // throws when it finds none.
  std::vector<const ZipEntry*> chunks_;
};

void SigrokSession::readMetadata() {
  const ZipEntry* version = zip_.find("version");
  const ZipEntry* metadata = zip_.find("metadata");
  if (metadata == nullptr)
    throw ImportError("a zip, but not a sigrok session: no 'metadata' entry");
  // A session without a "version" entry counts as version 2. The number only goes into the format
  // name; findChunks() looks for both layouts whatever it says.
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
  // A last row without a line feed is still read: stop becomes the text's size and start goes one
  // past it, which ends the loop. After a final line feed one more, empty row comes up and is
  // skipped.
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
    // Before the first section header both names are empty and so equal; the second test is what
    // drops rows there. Rows of other sections, a second device included, are skipped before their
    // syntax is looked at.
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
      // The whole value has to be digits: "2x" stops short of the end and is refused, and so is a
      // negative number, as unitSize_ is unsigned.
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
      // The map puts probes in order of number, whatever their order in the text, and a repeated
      // key keeps the later name.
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
    // readSamples() indexes the unit by these bits without a further check. A unit of 1 byte has
    // bits 0 to 7, so probe8 is the last that fits and probe9 is refused.
    if (static_cast<std::size_t>(number) > unitSize_ * 8)
      throw ImportError("metadata: probe" + std::to_string(number) +
                        " lies outside a unit of " + std::to_string(unitSize_) +
                        " bytes");
    info_.channels.push_back({name});
    probeBits_.push_back(number - 1);
  }
  // Analog channels come after all logic channels, so they don't shift the logic channels'
  // indexes. Their -1 is not a usable bit: readSamples() expects that neither chosen line is one
  // of them.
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
  // With the dash, "logic-1-" matches neither the single entry "logic-1" nor the chunks of a
  // capture named "logic-10".
  const std::string prefix = captureFile_ + "-";
  for (const ZipEntry& entry : zip_.entries()) {
    if (entry.name.size() <= prefix.size() ||
        entry.name.compare(0, prefix.size(), prefix) != 0)
      continue;
    std::uint64_t n = 0;
    const char* first = entry.name.data() + prefix.size();
    const char* last = entry.name.data() + entry.name.size();
    const auto [end, error] = std::from_chars(first, last, n);
    // Refusing a leading zero gives each number one spelling, so "logic-1-01" can't stand in for
    // "logic-1-1". Entries with some other tail are passed over without an error.
    if (error == std::errc() && end == last && n > 0 && *first != '0')
      numberedChunks.emplace(n, &entry);
  }
  if (!numberedChunks.empty()) {
    std::uint64_t expected = 1;
    for (const auto& [n, entry] : numberedChunks) {
      // With chunks 1, 2 and 4, expected is 3 when 4 comes up, and the error names chunk 3. Going
      // on would join samples that were not neighbours in time.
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

// With threads, a maker thread inflates while the calling thread runs `take`; otherwise both
// happen in turn on the calling thread. In either case `take` and `progress` are used by the
// calling thread alone, so neither needs a lock.
void SigrokSession::streamChunks(
    const std::function<void(std::span<const std::uint8_t>)>& take,
    Progress& progress) {
  // Every chunk through `consume`, with the compressed bytes read so far
  // of all of them to `read`.
  const auto inflateAll =
      [&](const std::function<void(std::span<const std::uint8_t>)>& consume,
          const std::function<void(std::uint64_t)>& read,
          const ZipReader::Blocks& blocks) {
        // Makes progress run on across chunks: after a first chunk of 100 compressed bytes, 20
        // bytes into the second are reported as 120.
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
        // Belongs to the maker thread alone; its value reaches the other side with each published
        // block.
        std::uint64_t read = 0;
        inflateAll(
            [&](std::span<const std::uint8_t> bytes) {
              // The inflater is given its blocks by pipe.free() below, so only the byte count has
              // to be passed on here.
              pipe.publish(bytes.size(), read);
            },
            [&](std::uint64_t done) { read = done; },
            [&] { return pipe.free(); });
        pipe.finish(nullptr);
      } catch (...) {
        // An exception that left the thread's function would end the process, so it is handed to
        // the pipe instead.
        pipe.finish(std::current_exception());
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: inflate here, below.
  }
  if (maker.joinable()) {
    // Covers the way out by an exception from `take` too: destroying a std::thread that is still
    // joinable ends the process. The maker is told to stop before it is waited for, and `join`,
    // declared last, is destroyed while the pipe and the thread still exist.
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
  const SampleLayout layout{unitSize_, probeBits_[scl.channel],
                            probeBits_[sda.channel]};
  const RunFinder finder = runFinders(layout, !writer.everySample()).back();
  const std::size_t unit = unitSize_;
  // Bit 10, which is probe11, is bit 2 of byte 1. Used just for units put together in `partial`;
  // whole units in a block go to findRuns().
  const auto levelsOf = [&](const std::uint8_t* u) {
    return levels((u[layout.sclBit / 8] >> layout.sclBit % 8) & 1,
                  (u[layout.sdaBit / 8] >> layout.sdaBit % 8) & 1);
  };
  // Units split across blocks are put together here.
  std::vector<std::uint8_t> partial(unit);
  std::size_t partialSize = 0;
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
          // The block was too short to complete the unit, and all its bytes are now in `partial`.
          if (partialSize < unit) return;
          writer.run(levelsOf(partial.data()), 1);
          partialSize = 0;
        }
        const std::size_t units = n / unit;
        findRuns(finder, layout, p, units, writer);
        // Whatever was held before has been used up by now, and the rest is shorter than a unit,
        // so it fits in `partial`.
        partialSize = n - units * unit;
        std::copy(p + units * unit, p + n, partial.begin());
      },
      progress);
  // Tested only after the last chunk, because a unit may also be split between two chunks.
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

// Bad metadata or a missing chunk throws here, before any sample is read.
std::unique_ptr<Reader> openSigrokSession(Input& input) {
  return std::make_unique<SigrokSession>(input);
}

}  // namespace i2cdec::import
