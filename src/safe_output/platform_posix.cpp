/*
 * Opens output files by POSIX calls and unlinks the temporary ones when a signal ends the process.
 * removeOnSignal() copies a path to a free slot, arms it and installs the handler, which unlinks
 * what is armed; forgetRemoval() frees the slot. The slots are shared by the whole process, so at
 * most four files are covered at once.
 */
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "safe_output/platform.h"

namespace i2cdec::safe_output::platform {
namespace {

// The temporary outputs, for the signal handler: fixed buffers, since the
// handler may only use async-signal-safe calls.
constexpr int Slots = 4;
char pendingRemoval[Slots][4096];
volatile std::sig_atomic_t armed[Slots] = {};
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void removeAndDie(int signal) {
  for (int slot = 0; slot < Slots; ++slot)
    if (armed[slot]) unlink(pendingRemoval[slot]);
  // With the default action back, the raised signal ends the process when the handler returns, and
  // the parent sees that signal as the cause.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

std::filesystem::path pathOf(const std::string& name) { return name; }

std::FILE* openToWrite(const std::filesystem::path& path) {
  return std::fopen(path.c_str(), "wb");
}

std::FILE* createExclusive(const std::filesystem::path& path) {
  // O_EXCL makes the test and the creation one step.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

int removeOnSignal(const std::string& path) {
  if (path.size() >= sizeof pendingRemoval[0]) return -1;
  for (int slot = 0; slot < Slots; ++slot) {
    if (armed[slot]) continue;
    std::memcpy(pendingRemoval[slot], path.c_str(), path.size() + 1);
    // Armed after the copy, so that the handler finds a whole path.
    armed[slot] = 1;
    for (int signal : EndingSignals) {
      struct sigaction action {};
      action.sa_handler = removeAndDie;
      sigemptyset(&action.sa_mask);
      sigaction(signal, &action, nullptr);
    }
    return slot;
  }
  return -1;
}

std::FILE* binaryStdout() { return stdout; }

void forgetRemoval(int slot) {
  if (slot >= 0 && slot < Slots) armed[slot] = 0;
}

}  // namespace i2cdec::safe_output::platform
