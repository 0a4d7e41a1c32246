#include "bus/control_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#ifdef I2CDEC_BUS_THREADS
#include <exception>
#include <thread>

#include "bus/ring_turns.h"
#endif

#include "host/host.h"

namespace i2cdec::bus {

namespace {

constexpr std::size_t BlockBytes = 1 << 20;

std::runtime_error readFailure(const char* what) {
  return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

ControlSource::ControlSource(std::string path, Streams streams)
    : path_(std::move(path)) {
  std::error_code error;
  const bool standardInput = path_ == "-";
  stream_ = standardInput ||
            !std::filesystem::is_regular_file(host::pathOf(path_), error);
  std::FILE* file =
      standardInput ? host::binaryStdin() : host::openFile(path_, "rb");
  if (file == nullptr) throw readFailure("can't open");
  // A regular file is read block by block by each pass, the first of which
  // counts its lines; a stream read once by its one pass, from here; any
  // other stream is read here, once.
  if (!stream_) {
    std::fclose(file);
    return;
  }
  if (streams == Streams::ReadOnce) {
    file_ = file;
    return;
  }
  inMemory_ = true;
  std::uint64_t lines = 0;
  bool endsInLineFeed = true;
  char block[1 << 16];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) {
    for (std::size_t i = 0; i < n; ++i) lines += block[i] == '\n';
    endsInLineFeed = block[n - 1] == '\n';
    if (inMemory_) text_.append(block, n);
  }
  const bool failed = std::ferror(file) != 0;
  const int savedErrno = errno;
  if (file != stdin) std::fclose(file);
  errno = savedErrno;
  if (failed) throw readFailure("can't read");
  lastLine_ = lines + (endsInLineFeed ? 0 : 1);
}

namespace {

// A run being filled, and then handed over.
struct RunBuffer {
  RunBuffer() {
    events.resize(ControlSource::RunEvents);
    addressings.reserve(ControlSource::RunEvents);
  }
  void clear() {
    count = 0;
    addressings.clear();
  }
  // True once the run is full.
  [[gnu::always_inline]] bool add(const Event& event) {
    if (event.kind == EventKind::Address)
      addressings.push_back(static_cast<std::uint32_t>(count));
    events[count++] = event;
    return count == ControlSource::RunEvents;
  }
  Run run() const { return {Events(events.data(), count), addressings}; }

  std::vector<Event> events;
  std::vector<std::uint32_t> addressings;
  std::size_t count = 0;
};

}  // namespace

#ifdef I2CDEC_BUS_THREADS
namespace {

// Runs of events handed from the thread that parses them to the one that
// takes them, through a ring of a few buffers.
class RunRing {
 public:
  static constexpr std::size_t Depth = 4;

  // The parser's side: the buffer to fill next, nullptr once the taker
  // has stopped; filled() once it is, and the end (with the error that
  // ended it, if any).
  RunBuffer* toFill() {
    const std::size_t slot = turns_.toGive();
    if (slot == Turns::None) return nullptr;
    slots_[slot].clear();
    return &slots_[slot];
  }
  void filled() { turns_.given(); }
  void end(std::exception_ptr error) { turns_.end(std::move(error)); }

  // The taker's side: the next run, nullptr at the end (after which the
  // parser's error, if any, is thrown); done() once it is taken.
  const RunBuffer* next() {
    const std::size_t slot = turns_.toTake();
    return slot == Turns::None ? nullptr : &slots_[slot];
  }
  void done() { turns_.taken(); }
  void stop() { turns_.stop(); }

 private:
  using Turns = RingTurns<Depth>;
  Turns turns_;
  RunBuffer slots_[Depth];
};

struct Stopped {};  // the taker stopped: the parser leaves

// The parsing thread: every event into the ring's runs.
void parseRuns(const ControlSource& source, RunRing& ring) {
  RunBuffer* run = ring.toFill();
  // The run's events and their count in locals: a store of an event (its
  // bytes may alias anything) would otherwise make the count be read again
  // from the buffer after every event.
  Event* events = run != nullptr ? run->events.data() : nullptr;
  std::size_t count = 0;
  try {
    if (run == nullptr) return;
    // Inlined at each kind of line the parser knows.
    source.each<true>([&](const Event& event) __attribute__((always_inline)) {
      if (event.kind == EventKind::Address)
        run->addressings.push_back(static_cast<std::uint32_t>(count));
      events[count++] = event;
      if (count == ControlSource::RunEvents) {
        run->count = count;
        run = nullptr;  // handed over, whatever happens next
        ring.filled();
        run = ring.toFill();
        if (run == nullptr) throw Stopped{};
        events = run->events.data();
        count = 0;
      }
    });
    run->count = count;
    if (count != 0) ring.filled();
    ring.end(nullptr);
  } catch (const Stopped&) {
  } catch (...) {
    // The events before a bad line are handed over before its error.
    if (run != nullptr) run->count = count;
    if (run != nullptr && count != 0) ring.filled();
    ring.end(std::current_exception());
  }
}

}  // namespace

void ControlSource::eachRun(const OnRun& onRun) const {
  RunRing ring;
  std::thread parser([&] { parseRuns(*this, ring); });
  // However the taking ends, the parser is stopped and waited for.
  struct Join {
    RunRing& ring;
    std::thread& parser;
    ~Join() {
      ring.stop();
      parser.join();
    }
  } join{ring, parser};
  for (const RunBuffer* run; (run = ring.next()) != nullptr; ring.done())
    onRun(run->run());
}
#else
void ControlSource::eachRun(const OnRun& onRun) const {
  RunBuffer run;
  try {
    each<true>([&](const Event& event) {
      if (run.add(event)) {
        onRun(run.run());
        run.clear();
      }
    });
  } catch (const ControlError&) {
    // The events before a bad line are handed over before its error.
    if (run.count != 0) onRun(run.run());
    throw;
  }
  if (run.count != 0) onRun(run.run());
}
#endif

std::string placed(const ControlError& error, const std::string& file) {
  return file + ": line " + std::to_string(error.line()) + ": " + error.what();
}

void ControlSource::openBlocks() const {
  if (stream_) {
    // Its one pass reads from where the constructor opened it.
    if (streamTaken_)
      throw std::runtime_error(
          "a pipe or standard input is read once, and this needs a second "
          "pass: give the control file as a file");
    streamTaken_ = true;
    return;
  }
  if (file_ != nullptr) std::fclose(file_);
  file_ = host::openFile(path_, "rb");
  if (file_ == nullptr) throw readFailure("can't open");
}

bool ControlSource::nextBlock(std::string& block) const {
  block.resize(BlockBytes);
  const std::size_t n = std::fread(block.data(), 1, BlockBytes, file_);
  block.resize(n);
  if (n > 0) return true;
  const bool failed = std::ferror(file_) != 0;
  if (file_ != stdin) std::fclose(file_);
  file_ = nullptr;
  if (failed) throw readFailure("can't read");
  return false;
}

}  // namespace i2cdec::bus

namespace i2cdec::bus::detail {

void badLine(std::uint64_t line, std::string_view text) {
  std::string shown;
  for (char c : text.substr(0, 40)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      shown += escaped;
    }
  }
  if (text.size() > 40) shown += "...";
  throw ControlError(line, "'" + shown + "' is not a line i2cdec writes");
}

}  // namespace i2cdec::bus::detail
