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

void feedControlFile(const std::string& path, Session& session) {
  const bus::ControlSource source(path);
  source.eachRun([&](const bus::Run& run) {
    for (const bus::Event& event : run.events) session.feed(event);
  });
  session.finish();
}

}  // namespace i2cdec::smbus
