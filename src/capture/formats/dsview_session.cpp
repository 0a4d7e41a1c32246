// DSView sessions (.dsl): a zip holding "header", an INI text ([version]
// 1 to 3; [header] with total samples, total blocks, samplerate and
// probeN = name), and the logic samples.  From version 2 on, each probe
// has its own members L-<probe>/<block>, one bit per sample (sample i at
// bit i % 8 of byte i / 8, which is bit i % 64 of the little-endian 64-bit
// word i / 64), blocks of 2^24 samples.  Version 1 holds one member "data"
// of interleaved sample units, probe N at bit N, as sigrok's version 1.
//
// Both planes of one block are held (2 MiB each at most) while their runs
// are found.
#include <algorithm>
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "capture/capture_error.h"
#include "capture/container/zip_reader.h"
#include "capture/formats/formats.h"
#include "capture/formats/ini_text.h"
#include "capture/reader.h"
#include "capture/sample_runs.h"

namespace i2cdec::capture {
namespace {

// Reads a DSView session in two steps. Construction opens the zip and parses and checks the
// header, leaving the version, sample total, rate and probe list in the reader's fields. A later
// readSamples call maps the two chosen channels to probe numbers, hands the consumer a time base
// if a rate is known, and then takes one of two paths by version. Both paths stream zip members
// and pass level runs to the same consumer in sample order. Header or size mismatches end the read
// with a CaptureError.
constexpr std::uint64_t BlockSamples = std::uint64_t{1} << 24;

// The whole value has to be digits: from_chars skips no blanks and takes no sign for an unsigned
// type, so "", " 16", "-1" and "16 MHz" all throw, as does a value over 64 bits.
std::uint64_t number(const std::string& value, const std::string& key) {
  std::uint64_t n = 0;
  const auto [end, error] =
      std::from_chars(value.data(), value.data() + value.size(), n);
  if (error != std::errc() || end != value.data() + value.size())
    throw CaptureError("header: " + key + " '" + value + "' is not a number");
  return n;
}

class DsviewSession final : public Reader {
 public:
  // The header is read in the constructor's body, after the fields have their defaults, so a
  // session that cannot be used throws here and no reader comes to exist.
  explicit DsviewSession(Input& input) : zip_(input) { readHeader(); }

  const CaptureInfo& info() const override { return info_; }

  std::string readSamples(LineChoice scl, LineChoice sda,
                          const Sampling& sampling, RunConsumer& consumer,
                          Progress& progress) override;

 private:
  void readHeader();
  void readInterleaved(int sclBit, int sdaBit, RunConsumer& consumer,
                       Progress& progress);
  void readBitPlanes(int sclProbe, int sdaProbe, RunConsumer& consumer,
                     Progress& progress);
  // Turns a failed lookup into an error that names the member, so callers use the result without a
  // null check.
  const ZipEntry& member(const std::string& name) const {
    const ZipEntry* entry = zip_.find(name);
    if (entry == nullptr) throw CaptureError("member " + name + " is missing");
    return *entry;
  }

  ZipReader zip_;
  CaptureInfo info_;
  int version_ = 0;
  std::uint64_t totalSamples_ = 0;
  std::uint64_t totalBlocks_ = 0;
  // Bytes per interleaved sample. Only version 1 uses it; 0 means the header gave none and
  // readHeader works it out.
  std::size_t unitSize_ = 0;
  // Parallel to info_.channels: both are filled in the same loop and must keep the same order.
  std::vector<int> probes_;  // per channel: the probe number
};

void DsviewSession::readHeader() {
  const std::string text = zip_.readSmall(member("header"));
  std::map<int, std::string> probes;
  std::uint64_t totalProbes = 0;
  bool haveSamples = false;
  // Rows may come in any order, so checks that need several keys wait until all are read. A
  // repeated key replaces the earlier value.
  forEachIniRow(text, [&](const IniRow& row) {
    if (!row.hasEquals) return;
    const std::string& section = row.section;
    const std::string& key = row.key;
    const std::string& value = row.value;
    if (section == "version" && key == "version") {
      version_ = static_cast<int>(number(value, key));
    } else if (section != "header") {
      // Leaves other sections out, so that a key such as "samplerate" there cannot replace the one
      // in [header].
      return;
    } else if (key == "total samples") {
      totalSamples_ = number(value, key);
      haveSamples = true;
    } else if (key == "total blocks") {
      totalBlocks_ = number(value, key);
    } else if (key == "total probes") {
      totalProbes = number(value, key);
    } else if (key == "unitsize") {
      unitSize_ = static_cast<std::size_t>(number(value, key));
    } else if (key == "samplerate") {
      if (const auto rate = parseSampleRate(value)) info_.sampleRate = *rate;
    } else if (key.size() > 5 && key.compare(0, 5, "probe") == 0) {
      const std::string digits = key.substr(5);
      // Keys that merely begin with "probe" and go on with something other than digits are passed
      // over, not refused.
      if (digits.find_first_not_of("0123456789") == std::string::npos)
        probes[static_cast<int>(number(digits, key))] = value;
    }
  });
  // A header without a version row leaves 0 here and is refused too.
  if (version_ < 1 || version_ > 3)
    throw CaptureError("DSView session version " + std::to_string(version_) +
                       " is not read (1 to 3 are)");
  if (!haveSamples) throw CaptureError("header: no total samples");
  if (probes.empty()) throw CaptureError("header: no probes");
  info_.format = "DSView session v" + std::to_string(version_);
  // The map yields probes by ascending number, not in the header's order. Probes 0, 3 and 5 become
  // channels 0, 1 and 2.
  for (const auto& [probe, name] : probes) {
    probes_.push_back(probe);
    info_.channels.push_back({name});
  }
  if (version_ == 1) {
    // Whole bytes that hold the larger of the stated probe count and the highest probe number plus
    // one. With 16 total probes and probe 7 the highest, (16 + 7) / 8 gives 2 bytes.
    if (unitSize_ == 0)
      unitSize_ = static_cast<std::size_t>(
          (std::max<std::uint64_t>(totalProbes, probes.rbegin()->first + 1) +
           7) /
          8);
    if (unitSize_ > 64) throw CaptureError("header: unitsize over 64");
  } else {
    // Rounds up, as the last block may be partly filled: 20,000,000 samples need 2 blocks, and 0
    // samples need none.
    const std::uint64_t needed =
        (totalSamples_ + BlockSamples - 1) / BlockSamples;
    if (totalBlocks_ != needed)
      throw CaptureError("header: " + std::to_string(totalBlocks_) +
                         " blocks for " + std::to_string(totalSamples_) +
                         " samples, which take " + std::to_string(needed));
  }
}

std::string DsviewSession::readSamples(LineChoice scl, LineChoice sda,
                                       const Sampling& sampling,
                                       RunConsumer& consumer,
                                       Progress& progress) {
  // A LineChoice holds a channel index, which differs from the probe number when the header skips
  // probes.
  const int sclProbe = probes_[static_cast<std::size_t>(scl.channel)];
  const int sdaProbe = probes_[static_cast<std::size_t>(sda.channel)];
  // The samples' time: the session's rate, else --samplerate.
  const std::uint64_t rate = countedRate(sampling, info_.sampleRate);
  if (rate != 0) consumer.timeBase({1, rate, 0});
  if (version_ == 1) {
    readInterleaved(sclProbe, sdaProbe, consumer, progress);
  } else {
    readBitPlanes(sclProbe, sdaProbe, consumer, progress);
  }
  // Catches a header that states 0 total samples, which passes the earlier checks in both layouts.
  if (consumer.samples() == 0)
    throw CaptureError("no samples in the logic data");
  return countedRateNote(
      sampling, info_.sampleRate,
      "the session names no rate: its samples are at ",
      "--samplerate is ignored: a DSView session has its own samples");
}

void DsviewSession::readInterleaved(int sclBit, int sdaBit,
                                    RunConsumer& consumer, Progress& progress) {
  // A stated unitsize is not compared with the probe numbers in readHeader, so it is done here for
  // the chosen lines: 2 bytes cover bits 0 to 15.
  if (static_cast<std::size_t>(std::max(sclBit, sdaBit)) >= unitSize_ * 8)
    throw CaptureError("a probe past the unit size of " +
                       std::to_string(unitSize_));
  // Lives outside the callback because the member arrives in pieces and the sample count runs over
  // all of them.
  UnitStream units({unitSize_, sclBit, sdaBit});
  zip_.stream(
      member("data"),
      [&](std::span<const std::uint8_t> bytes) {
        units.take(bytes, consumer, totalSamples_);
      },
      [&](std::uint64_t done) { progress.update(done); });
  const std::uint64_t samples = units.samples();
  // Known only once the member has been streamed, so the consumer may already have received runs
  // when this throws.
  if (samples < totalSamples_)
    throw CaptureError("data holds " + std::to_string(samples) +
                       " samples, fewer than the header's " +
                       std::to_string(totalSamples_));
}

void DsviewSession::readBitPlanes(int sclProbe, int sdaProbe,
                                  RunConsumer& consumer, Progress& progress) {
  // The two planes of one block, padded to whole 64-bit words.
  std::vector<std::uint8_t> planes[2];
  const RunFinder finder = runFinders({1, 0, 1}).back();
  std::uint64_t before = 0;  // compressed bytes of the blocks before
  for (std::uint64_t block = 0; block < totalBlocks_; ++block) {
    const std::uint64_t first = block * BlockSamples;
    // Full blocks except perhaps the last: of 20,000,000 samples, block 1 holds 3,222,784.
    const std::uint64_t count = std::min(BlockSamples, totalSamples_ - first);
    const std::size_t bytesNeeded = static_cast<std::size_t>((count + 7) / 8);
    const std::string suffix = "/" + std::to_string(block);
    // Both members are looked up before either is unpacked, so a missing one stops the block
    // early.
    const ZipEntry* members[2] = {
        &member("L-" + std::to_string(sclProbe) + suffix),
        &member("L-" + std::to_string(sdaProbe) + suffix)};
    for (int line = 0; line < 2; ++line) {
      const ZipEntry& m = *members[line];
      // Up to 8 bytes beyond a full block are let through. The upper limit also bounds what is
      // unpacked into memory.
      if (m.size < bytesNeeded || m.size > BlockSamples / 8 + 8)
        throw CaptureError(m.name + ": " + std::to_string(m.size) +
                           " bytes where its " + std::to_string(count) +
                           " samples take " + std::to_string(bytesNeeded));
      // Without this the block would be appended to the one before; the vector's capacity is kept
      // for reuse.
      planes[line].clear();
      zip_.stream(
          m,
          [&](std::span<const std::uint8_t> bytes) {
            planes[line].insert(planes[line].end(), bytes.begin(), bytes.end());
          },
          [&](std::uint64_t done) { progress.update(before + done); });
      before += m.compressedSize;
      // Cuts off surplus bytes or fills with zeros up to a whole word: 100 samples need 13 bytes
      // and get 16. The padding is not read as samples, since count is passed along.
      planes[line].resize((bytesNeeded + 7) / 8 * 8, 0);
    }
    // A run that goes on from the block before joins it in the consumer.
    findPlaneRuns(finder, planes[0].data(), planes[1].data(),
                  static_cast<std::size_t>(count), consumer);
  }
}

}  // namespace

const Format DsviewSessionFormat{
    "DSView session", ".dsl",
    [](const Sniff& sniff) {
      // Tested first, because the lookup below opens the input as a zip.
      if (!isZip(sniff.head) || !sniff.input.seekable())
        return Confidence::None;
      const ZipReader zip(sniff.input);
      // A zip that has a "metadata" member as well is declined, even with a "header" in it.
      return zip.find("header") != nullptr && zip.find("metadata") == nullptr
                 ? Confidence::Certain
                 : Confidence::None;
    },
    [](Input& input) -> std::unique_ptr<Reader> {
      return std::make_unique<DsviewSession>(input);
    }};

}  // namespace i2cdec::capture
