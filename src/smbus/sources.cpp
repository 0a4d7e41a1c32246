#include "smbus/sources.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <vector>
#ifdef I2CDEC_SMBUS_THREADS
#include <thread>

#include "smbus/block_ring.h"
#include "smbus/transaction_stream.h"
#endif

#include "bus/control_file.h"
#include "bus/levels.h"
#include "host/host.h"

namespace i2cdec::smbus {

bool looksLikeControlFile(std::string_view head) {
  if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  while (!head.empty() && (head.front() == '\n' || head.front() == '\r'))
    head.remove_prefix(1);
  if (head.empty()) return true;
  return bus::looksLikeControlLine(head.substr(0, head.find_first_of("\r\n")));
}

void feedControlText(std::string_view text, Session& session) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bus::forEachEvent<true>(
      text, [&](const bus::Event& event) { session.feed(event); });
  session.finish();
}

SpooledControlFile::SpooledControlFile(capture::Input& input) {
  std::FILE* file = host::newTemporaryFile(path_);
  if (file == nullptr)
    throw std::runtime_error(
        std::string("can't make a temporary file to hold the control file: ") +
        std::strerror(errno));
  std::vector<std::uint8_t> block(1 << 20);
  bool written = true;
  try {
    for (std::uint64_t at = 0; written;) {
      const std::size_t n = input.read(at, block);
      written = std::fwrite(block.data(), 1, n, file) == n;
      at += n;
      if (n < block.size()) break;
    }
  } catch (...) {
    std::fclose(file);
    removeCopy();
    throw;
  }
  int savedErrno = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    savedErrno = errno;
  }
  if (!written) {
    removeCopy();
    throw std::runtime_error("can't write the control file's copy " + path_ +
                             ": " + std::strerror(savedErrno));
  }
}

SpooledControlFile::~SpooledControlFile() { removeCopy(); }

void SpooledControlFile::removeCopy() const {
  std::error_code ignored;
  std::filesystem::remove(host::pathOf(path_), ignored);
}

struct ControlCheck::State {
  explicit State(const std::string& path) : source(path) {}
  void run() {
    try {
      source.each<true>([](const bus::Event&) {});
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
  }
  bus::ControlSource source;
  std::exception_ptr error;
  std::atomic<bool> finished{false};
#ifdef I2CDEC_SMBUS_THREADS
  std::thread checker;
#endif
};

ControlCheck::ControlCheck(const std::string& path)
    : state_(std::make_unique<State>(path)) {
#ifdef I2CDEC_SMBUS_THREADS
  state_->checker = std::thread([state = state_.get()] { state->run(); });
#else
  state_->run();
#endif
}

ControlCheck::~ControlCheck() {
#ifdef I2CDEC_SMBUS_THREADS
  if (state_->checker.joinable()) state_->checker.join();
#endif
}

bool ControlCheck::finished() const { return state_->finished; }

void ControlCheck::wait() {
#ifdef I2CDEC_SMBUS_THREADS
  if (state_->checker.joinable()) state_->checker.join();
#endif
  if (state_->error) std::rethrow_exception(state_->error);
}

#ifdef I2CDEC_SMBUS_THREADS
namespace {

// Some two thousand transactions a block: handing one over costs little
// beside them, and the next stage starts soon.
constexpr std::size_t BlockBytes = 64 << 10;
// A block's room: the transaction that fills it fits as well (a longer
// one makes more room).
constexpr std::size_t BlockRoom = BlockBytes + (4 << 10);

struct Stopped {};  // the next stage stopped taking: this one leaves

// A stage's giving side: the block it fills, handed on once full.
class Giving {
 public:
  explicit Giving(BlockRing& ring) : ring_(ring) { block_.room(BlockRoom); }
  OutText& block() { return block_; }
  void handIfFull() {
    if (block_.size() >= BlockBytes) hand();
  }
  // Runs `fill()`, which fills the blocks, and then ends the ring, with
  // fill's error, if any, after the transactions before it.
  template <typename Fill>
  void run(Fill&& fill) {
    try {
      fill();
      if (!block_.empty()) hand();
      ring_.close();
    } catch (const Stopped&) {
    } catch (...) {
      if (!block_.empty() && !ring_.give(block_)) return;
      ring_.close(std::current_exception());
    }
  }

 private:
  void hand() {
    if (!ring_.give(block_)) throw Stopped{};
    block_.room(BlockRoom);  // a ring's block is at first empty
  }
  BlockRing& ring_;
  OutText block_;
};

// Calls `read(p)`, which returns where the next begins, at each
// transaction of each block the ring hands over, to its end.
template <typename Read>
void eachHanded(BlockRing& ring, Read&& read) {
  for (const OutText* block; (block = ring.next()) != nullptr; ring.done())
    for (const char* p = block->data(); p != block->data() + block->size();)
      p = read(p);
}

}  // namespace

void feedControlFile(const std::string& path, Session& session) {
  // Three stages, each on a thread of its own, handing blocks on: the
  // file's events gathered into transactions; the transactions named; and
  // here, the named ones read and written.
  const bus::ControlSource source(path);
  BlockRing gathered, named;
  std::thread parser([&] {
    Giving giving(gathered);
    giving.run([&] {
      Gatherer gatherer([&](const RawTransaction& raw) {
        appendRaw(raw, giving.block());
        giving.handIfFull();
      });
      source.each<true>([&](const bus::Event& event) __attribute__((
          always_inline)) { gatherer.feed(event); });
      gatherer.finish();
    });
  });
  std::thread namer([&] {
    Giving giving(named);
    giving.run([&] {
      RawTransaction raw;
      Named one;
      eachHanded(gathered, [&](const char* p) {
        p = readRaw(p, raw);
        session.name(raw, one,
                     [&](const Named& n) { appendNamed(n, giving.block()); });
        giving.handIfFull();
        return p;
      });
    });
  });
  // However the showing ends, both stages are stopped and waited for.
  struct Join {
    BlockRing &gathered, &named;
    std::thread &parser, &namer;
    ~Join() {
      named.stop();
      gathered.stop();
      namer.join();
      parser.join();
    }
  } join{gathered, named, parser, namer};
  Named one;
  eachHanded(named, [&](const char* p) {
    p = readNamed(p, one);
    session.show(one);
    return p;
  });
  session.finish();
}
#else
void feedControlFile(const std::string& path, Session& session) {
  const bus::ControlSource source(path);
  source.each<true>([&](const bus::Event& event) { session.feed(event); });
  session.finish();
}
#endif

}  // namespace i2cdec::smbus
