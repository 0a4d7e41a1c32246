/*
 * Does the platform calls with POSIX descriptors and signals. removeOnSignal() leaves a path in a
 * static buffer and installs a handler, which deletes that file when a signal arrives and then
 * lets the signal end the process.
 */
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "import/sys.h"

namespace i2cdec::import::sys {
namespace {

// The temporary output, for the signal handler: a fixed buffer, since the
// handler may only use async-signal-safe calls.
char pendingRemoval[4096];
volatile std::sig_atomic_t removalArmed = 0;
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void removeAndDie(int signal) {
  if (removalArmed) unlink(pendingRemoval);
  std::signal(signal, SIG_DFL);
  // With the default action back in place, the process ends by the signal itself, so its parent
  // sees the real cause.
  std::raise(signal);
}

}  // namespace

bool seek(std::FILE* file, std::uint64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::FILE* createExclusive(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

bool stderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void removeOnSignal(const char* path) {
  // Disarmed while the buffer changes, so a signal in between doesn't unlink a half-copied path.
  removalArmed = 0;
  if (path == nullptr || std::strlen(path) >= sizeof pendingRemoval) return;
  std::strcpy(pendingRemoval, path);
  removalArmed = 1;
  for (int signal : EndingSignals) {
    struct sigaction action {};
    action.sa_handler = removeAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace i2cdec::import::sys
