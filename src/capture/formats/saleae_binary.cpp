/*
 * Reads an export folder with one file per channel. SaleaeChannel decodes a digital file strictly
 * forwards, as a starting level followed by timed changes. SaleaeExport lists the folder's files
 * as channels and opens the two chosen ones anew for each reading: readSamples() merges two
 * digital streams by time into a sampler, while readValues() takes an analog file's samples as the
 * clock and looks up a digital line's level at each. openSaleaeExport() is the way in; the format
 * record at the end recognises a channel file but refuses to read it alone.
 */
#include "capture/formats/saleae_binary.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "capture/capture_error.h"
#include "capture/channels.h"
#include "capture/formats/formats.h"
#include "capture/formats/saleae_analog.h"
#include "capture/reader.h"
#include "capture/time_sampler.h"
#include "host/host.h"

namespace i2cdec::capture {
namespace {

constexpr char Magic[8] = {'<', 'S', 'A', 'L', 'E', 'A', 'E', '>'};
// Times are held in picoseconds.
constexpr double PicosPerSecond = 1e12;

// Rounds to the nearest picosecond: 1.5e-6 s gives 1,500,000. The limit stays just inside a signed
// 64-bit number, about 106 days, and the negated test also refuses NaN, which fails every
// comparison.
std::int64_t picosOf(double seconds) {
  const double picos = std::nearbyint(seconds * PicosPerSecond);
  if (!(picos > -9.2e18 && picos < 9.2e18))
    throw CaptureError("a time out of range: " + std::to_string(seconds) +
                       " s");
  return static_cast<std::int64_t>(picos);
}

}  // namespace

// Reads the fields in file order, since each read moves the offset on. Afterwards the offset
// stands at the first transition, ready for next().
SaleaeChannel::SaleaeChannel(Input& input) : input_(input) {
  char magic[8];
  read(magic, 8);
  if (std::memcmp(magic, Magic, 8) != 0)
    throw CaptureError("not a Saleae binary export (no <SALEAE> at its start)");
  version_ = static_cast<int>(u32());
  const std::uint32_t type = u32();
  if (type == 1)
    throw CaptureError(
        "an analog channel; export the digital channels (SCL and SDA)");
  if (type != 0)
    throw CaptureError("channel type " + std::to_string(type) +
                       " is not digital");
  if (version_ == 0) {
    initial_ = level_ = u32() != 0;
    begin_ = f64();
    end_ = f64();
    left_ = u64();
    // A first transition earlier than the begin time is thereby refused in next().
    lastTime_ = begin_;
  } else if (version_ == 1) {
    chunks_ = u64();
    if (chunks_ == 0) throw CaptureError("no chunks");
    // The count includes the chunk opened here; from now on it tells how many are still ahead.
    --chunks_;
    startChunk();
    initial_ = level_ = chunkLevel_;
    begin_ = chunkBegin_;
    // The first chunk's level is the line's initial level, not a change to report.
    pendingStart_ = false;
  } else {
    throw CaptureError("Saleae binary version " + std::to_string(version_) +
                       " is not read (0 and 1 are)");
  }
}

// Reads a chunk's header and leaves the offset at its transitions. It may only be called once the
// previous chunk's transitions are used up, as the headers lie between them.
bool SaleaeChannel::startChunk() {
  chunkLevel_ = u32() != 0;
  const double rate = f64();
  // A rate no analyser samples at is a damaged header: trusted, it would
  // ask for samples without end.
  if (!(rate > 0 && rate <= static_cast<double>(MaxSampleRate)))
    throw CaptureError(
        "the sample rate " + std::to_string(rate) +
        " Hz in a chunk header is not one any analyser samples at");
  // The first chunk's rate stands for the whole file; later ones are checked but not kept.
  if (sampleRate_ == 0) sampleRate_ = rate;
  chunkBegin_ = f64();
  // Each chunk overwrites this, so end() gives the recording's end only after next() has returned
  // false.
  end_ = f64();
  left_ = u64();
  if (chunkBegin_ < lastTime_)
    throw CaptureError("a chunk begins before the one before it ends");
  lastTime_ = chunkBegin_;
  // Makes next() compare this chunk's level with the last one before it reads any transition.
  pendingStart_ = true;
  return true;
}

// Gives the next change, or false at the end with both outputs untouched. It looks at a newly
// opened chunk's start first, then at the transitions left, then opens another chunk and starts
// over, so empty chunks are passed by.
bool SaleaeChannel::next(double& time, bool& level) {
  for (;;) {
    if (pendingStart_) {
      pendingStart_ = false;
      // The line may have changed between chunks: if one ends high and the next begins low, that
      // is reported as a change at the new chunk's begin.
      if (chunkLevel_ != level_) {
        level_ = chunkLevel_;
        time = chunkBegin_;
        level = level_;
        return true;
      }
    }
    if (left_ > 0) {
      --left_;
      const double t = f64();
      // Equal times pass; a step back or a NaN does not.
      if (!(t >= lastTime_))
        throw CaptureError("a transition at " + std::to_string(t) +
                           " s goes back in time");
      lastTime_ = t;
      // The file stores times only, so the level follows from counting: every transition must be
      // consumed, or all later levels are inverted.
      level_ = !level_;
      time = t;
      level = level_;
      return true;
    }
    if (version_ == 1 && chunks_ > 0) {
      --chunks_;
      startChunk();
      continue;
    }
    return false;
  }
}

// All fields come through here in sequence; a short read throws, so callers never see a partly
// filled value.
void SaleaeChannel::read(void* out, std::size_t size) {
  const std::size_t got =
      input_.read(offset_, {static_cast<std::uint8_t*>(out), size});
  if (got != size)
    throw CaptureError("the file ends inside its data, at byte " +
                       std::to_string(offset_ + got));
  offset_ += size;
}

std::uint32_t SaleaeChannel::u32() {
  std::uint8_t b[4];
  read(b, 4);
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
         std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

std::uint64_t SaleaeChannel::u64() {
  // A statement of its own, because the operands of | may be evaluated in either order and the low
  // half comes first in the file.
  const std::uint64_t low = u32();
  return low | std::uint64_t{u32()} << 32;
}

double SaleaeChannel::f64() {
  const std::uint64_t bits = u64();
  return std::bit_cast<double>(bits);
}

bool isSaleaeBinary(const std::string& path) {
  // Only a regular file is looked into: a pipe's bytes would be gone.
  std::error_code error;
  // The error code keeps a missing or unreadable path from throwing; it simply counts as no match.
  if (!std::filesystem::is_regular_file(host::pathOf(path), error))
    return false;
  std::ifstream file(host::pathOf(path), std::ios::binary);
  char magic[8] = {};
  return file.read(magic, 8) && std::memcmp(magic, Magic, 8) == 0;
}

namespace {

// The type field of a channel file's header: 0 digital, 1 analog; -1 when
// the file is too short to say.
int channelType(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char header[16] = {};
  if (!file.read(reinterpret_cast<char*>(header), 16)) return -1;
  return header[12] | header[13] << 8 | header[14] << 16 | header[15] << 24;
}

// An error in one channel's file, named by the file.
[[noreturn]] void inFile(const std::filesystem::path& path,
                         const CaptureError& error) {
  throw CaptureError(host::nameOf(path.filename()) + ": " + error.what());
}

class SaleaeExport final : public Reader {
 public:
  // Builds two parallel lists, channels and paths, in ascending channel number.
  explicit SaleaeExport(const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    // Channel N is digital_N.bin, or analog_N.bin when it was exported
    // as analog only: listed, so that choosing it says what it is.
    std::map<int, fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
      const std::string name = host::nameOf(entry.path().filename());
      const bool digital = name.rfind("digital_", 0) == 0;
      if ((!digital && name.rfind("analog_", 0) != 0) ||
          entry.path().extension() != ".bin")
        continue;
      const std::size_t prefix = digital ? 8 : 7;
      // Cuts the prefix and the 4 characters of ".bin": "digital_12.bin" has 14, leaving 2, "12".
      const std::string digits = name.substr(prefix, name.size() - prefix - 4);
      // At most 6 digits, so std::stoi can't overflow.
      if (digits.empty() || digits.size() > 6 ||
          digits.find_first_not_of("0123456789") != std::string::npos)
        continue;
      const int number = std::stoi(digits);
      // A digital file wins over an analog one of the same number, whichever the directory lists
      // first.
      if (digital || files.count(number) == 0) files[number] = entry.path();
    }
    if (error) throw CaptureError("can't list " + host::nameOf(directory));
    if (files.empty())
      throw CaptureError("no digital_N.bin files in " +
                         host::nameOf(directory));
    info_.format = "Saleae binary export";
    for (const auto& [number, path] : files) {
      Channel channel{std::to_string(number)};
      // The header is asked too, so a file named as digital that holds analog data is still marked
      // analog.
      channel.analog = host::nameOf(path.filename()).rfind("analog_", 0) == 0 ||
                       channelType(path) == 1;
      info_.channels.push_back(channel);
      paths_.push_back(path);
    }
    info_.readsAnalog = true;
    // The rate comes from a digital channel's header (version 1).
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      if (info_.channels[i].analog) continue;
      try {
        FileInput file(host::nameOf(paths_[i]));
        // Only the first digital channel is asked, and an error in it refuses the whole export.
        // Adding 0.5 rounds to the nearest whole rate.
        info_.sampleRate =
            static_cast<std::uint64_t>(SaleaeChannel(file).sampleRate() + 0.5);
      } catch (const CaptureError& error) {
        inFile(paths_[i], error);
      }
      break;
    }
    // Else from an analog one's, for the list: a file that can't say is
    // refused only where it is chosen.
    for (std::size_t i = 0; i < paths_.size() && info_.sampleRate == 0; ++i) {
      if (!info_.channels[i].analog) continue;
      try {
        FileInput file(host::nameOf(paths_[i]));
        const SaleaeAnalogFile analog(file);
        // At least 1, as SaleaeAnalogFile refuses a quotient of 0, so the loop stops at the first
        // readable file.
        info_.sampleRate = analog.rate() / analog.downsample();
      } catch (const CaptureError&) {
      }
    }
  }

  const CaptureInfo& info() const override { return info_; }
  bool timeStamped() const override { return true; }

  std::string readSamples(LineChoice scl, LineChoice sda,
                          const Sampling& sampling, RunConsumer& consumer,
                          Progress&) override {
    const std::filesystem::path& sclPath =
        paths_[static_cast<std::size_t>(scl.channel)];
    const std::filesystem::path& sdaPath =
        paths_[static_cast<std::size_t>(sda.channel)];
    // The channels below read through these inputs until the end, so the inputs are declared first
    // and destroyed last.
    FileInput sclFile(host::nameOf(sclPath));
    FileInput sdaFile(host::nameOf(sdaPath));
    const std::filesystem::path* path[2] = {&sclPath, &sdaPath};
    // Each file's faults are named by the file.
    const auto open = [&](int l, Input& input) {
      try {
        return SaleaeChannel(input);
      } catch (const CaptureError& error) {
        inFile(*path[l], error);
      }
    };
    SaleaeChannel lines[2] = {open(0, sclFile), open(1, sdaFile)};
    bool level[2] = {lines[0].initial(), lines[1].initial()};
    double nextTime[2];
    bool nextLevel[2];
    bool more[2];
    // Keeps one change per line read ahead; the merge compares these two to find the earlier.
    const auto next = [&](int l) {
      try {
        more[l] = lines[l].next(nextTime[l], nextLevel[l]);
      } catch (const CaptureError& error) {
        inFile(*path[l], error);
      }
    };
    for (int l = 0; l < 2; ++l) next(l);

    const SamplingRule rule = chooseSampling(sampling, info_.sampleRate);
    TimeSampler sampler(consumer, 1, 1'000'000'000'000, rule,
                        sampling.minPulsePicos, sampling.removed);
    sampler.roundedTimes();
    // Start of the current state: level[] holds from this time until the next change.
    std::int64_t time = picosOf(std::min(lines[0].begin(), lines[1].begin()));
    while (more[0] || more[1]) {
      // The earlier change; changes at the same time are one stamp.
      const double t = !more[1]   ? nextTime[0]
                       : !more[0] ? nextTime[1]
                                  : std::min(nextTime[0], nextTime[1]);
      const std::int64_t picos = picosOf(t);
      // The old state is handed over before the levels are updated. With SCL changing at 2 us and
      // SDA at 2 and 5 us from a start at 0, the stamps are 0, 2 and 5 us. A change at the very
      // start only alters the levels.
      if (picos > time) {
        sampler.at(time, levels(level[0], level[1]), true);
        time = picos;
      }
      for (int l = 0; l < 2; ++l) {
        // Compared in whole picoseconds, so changes that round to the same one merge, and of
        // several on one line the last level counts.
        while (more[l] && picosOf(nextTime[l]) == picos) {
          level[l] = nextLevel[l];
          next(l);
        }
      }
    }
    // The loop hands over a state only when the next one begins, so the last is still due.
    sampler.at(time, levels(level[0], level[1]), true);
    // Asked only now, since a chunked file's end is known once all its chunks are read.
    const std::int64_t end = picosOf(std::max(lines[0].end(), lines[1].end()));
    if (end > time) sampler.at(end, levels(level[0], level[1]), false);
    sampler.finish();
    return rule.note;
  }

  std::string readValues(LineChoice scl, LineChoice sda, const Sampling&,
                         ValueConsumer& consumer, Progress&) override;

 private:
  CaptureInfo info_;
  std::vector<std::filesystem::path> paths_;
};

// At least one of the two lines must be analog, as the clock comes from it. Work goes in blocks,
// and the digital state lives outside the block loop so that it carries over.
std::string SaleaeExport::readValues(LineChoice scl, LineChoice sda,
                                     const Sampling&, ValueConsumer& consumer,
                                     Progress&) {
  // The samples are the analog file's (the first, where both lines are
  // analog); a digital line gives its level at each sample's time.
  const std::array<std::size_t, 2> c{static_cast<std::size_t>(scl.channel),
                                     static_cast<std::size_t>(sda.channel)};
  // Held by pointer and declared before the readers, so each reader's input stays in place and
  // outlives it.
  std::array<std::unique_ptr<FileInput>, 2> files;
  std::array<std::optional<SaleaeAnalogFile>, 2> analog;
  std::array<std::optional<SaleaeChannel>, 2> digital;
  for (std::size_t l = 0; l < 2; ++l) {
    files[l] = std::make_unique<FileInput>(host::nameOf(paths_[c[l]]));
    try {
      if (info_.channels[c[l]].analog)
        analog[l].emplace(*files[l]);
      else
        digital[l].emplace(*files[l]);
    } catch (const CaptureError& error) {
      inFile(paths_[c[l]], error);
    }
  }
  const SaleaeAnalogFile& clock = analog[0] ? *analog[0] : *analog[1];
  // Compared exactly: sample k of both files must lie at the same time, as they are passed on in
  // pairs.
  if (analog[0] && analog[1] &&
      (analog[1]->rate() != clock.rate() ||
       analog[1]->downsample() != clock.downsample() ||
       analog[1]->begin() != clock.begin()))
    throw CaptureError(
        "the two analog channels are sampled apart (another rate or start): "
        "export them together");
  consumer.timeBase({clock.downsample(), clock.rate(), picosOf(clock.begin())});
  // Seconds between samples: rate 50,000,000 with downsample 5 gives 1e-7.
  const double period = static_cast<double>(clock.downsample()) /
                        static_cast<double>(clock.rate());
  std::uint64_t count = clock.count();
  // Pairs end with the shorter file.
  if (analog[0] && analog[1]) count = std::min(count, analog[1]->count());
  // A digital line's level, change by change.
  std::array<bool, 2> level{}, more{};
  std::array<double, 2> nextTime{};
  std::array<bool, 2> nextLevel{};
  for (std::size_t l = 0; l < 2; ++l)
    if (digital[l]) {
      level[l] = digital[l]->initial();
      more[l] = digital[l]->next(nextTime[l], nextLevel[l]);
    }
  constexpr std::size_t Block = 1 << 14;
  std::array<std::vector<float>, 2> values{std::vector<float>(Block),
                                           std::vector<float>(Block)};
  for (std::uint64_t first = 0; first < count; first += Block) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(Block, count - first));
    for (std::size_t l = 0; l < 2; ++l) {
      if (analog[l]) {
        try {
          analog[l]->read(first, {values[l].data(), n});
        } catch (const CaptureError& error) {
          inFile(paths_[c[l]], error);
        }
        continue;
      }
      for (std::size_t k = 0; k < n; ++k) {
        // Computed from the index instead of adding up periods, so rounding errors don't build up
        // over a long recording.
        const double t =
            clock.begin() + static_cast<double>(first + k) * period;
        // Takes in every change up to and including the sample's time. A pulse that begins and
        // ends between two samples therefore leaves no trace.
        while (more[l] && nextTime[l] <= t) {
          level[l] = nextLevel[l];
          more[l] = digital[l]->next(nextTime[l], nextLevel[l]);
        }
        values[l][k] = level[l] ? 1.0f : 0.0f;
      }
    }
    // Both spans have the same length, n, which is under a full block only at the end.
    consumer.values({values[0].data(), n}, {values[1].data(), n});
  }
  return "";
}

}  // namespace

std::unique_ptr<Reader> openSaleaeExport(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path p = host::pathOf(path);
  if (fs::is_directory(p)) return std::make_unique<SaleaeExport>(p);
  // A file of the export stands for its folder.
  return std::make_unique<SaleaeExport>(p.parent_path());
}

// A channel file met as one input (a pipe, or a file given to a reader of
// one input): the export is read from its folder, beside the other
// channels' files.
const Format SaleaeBinaryFormat{
    "Saleae Logic 2 binary export", ".bin",
    [](const Sniff& sniff) {
      // The length is tested first, so a shorter head is never compared past its end.
      return sniff.head.size() >= 8 &&
                     std::memcmp(sniff.head.data(), "<SALEAE>", 8) == 0
                 ? Confidence::Certain
                 : Confidence::None;
    },
    [](Input&) -> std::unique_ptr<Reader> {
      throw CaptureError(
          "a Saleae binary channel file, which is read beside the others of "
          "its export: give its folder or the file itself, not a pipe");
    }};

}  // namespace i2cdec::capture
