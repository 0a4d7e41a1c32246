/*
 * Keeps the paths of temporary outputs in static tables that a signal handler can read, and wraps
 * the POSIX calls for creating, moving and swapping them. Registering writes a path first and
 * raises its flag or count after, then sees that the handler is installed. Forgetting only lowers
 * the flag; the handler stays. HeldSignals blocks the same signals for as long as it lives.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

// The staging folder and the files in it, likewise.
constexpr int FolderFiles = 24;
char folderPath[4096];
volatile std::sig_atomic_t folderArmed = 0;
char folderFile[FolderFiles][4096];
volatile std::sig_atomic_t folderFiles = 0;

extern "C" void removeAndDie(int signal) {
  for (int slot = 0; slot < Slots; ++slot)
    if (armed[slot]) unlink(pendingRemoval[slot]);
  if (folderArmed) {
    // The files go first: rmdir removes only an empty folder.
    for (int file = 0; file < folderFiles; ++file) unlink(folderFile[file]);
    rmdir(folderPath);
  }
  // With the default action back, raising the signal again ends the process by that signal, so its
  // parent sees the true cause. The signal is blocked while its handler runs, so the raised one
  // takes effect on return.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void catchEndingSignals() {
  for (int signal : EndingSignals) {
    struct sigaction action {};
    action.sa_handler = removeAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : EndingSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

std::filesystem::path pathOf(const std::string& name) { return name; }

std::FILE* openToWrite(const std::filesystem::path& path) {
  return std::fopen(path.c_str(), "wb");
}

std::FILE* createExclusive(const std::filesystem::path& path) {
  // O_EXCL makes the check and the creation one step, so no other process can slip a file in
  // between; a symbolic link of that name also counts as existing.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

int removeOnSignal(const std::string& path) {
  // The longest path that fits is 4095 bytes, leaving one for the ending zero.
  if (path.size() >= sizeof pendingRemoval[0]) return -1;
  for (int slot = 0; slot < Slots; ++slot) {
    if (armed[slot]) continue;
    std::memcpy(pendingRemoval[slot], path.c_str(), path.size() + 1);
    armed[slot] = 1;
    catchEndingSignals();
    return slot;
  }
  return -1;
}

std::FILE* binaryStdout() { return stdout; }

void forgetRemoval(int slot) {
  // Takes the -1 of removeOnSignal too, so callers needn't test the slot.
  if (slot >= 0 && slot < Slots) armed[slot] = 0;
}

long processId() { return static_cast<long>(getpid()); }

bool processRunning(long id) {
  // kill() takes zero and negative ids as process groups, and an id too wide for pid_t would be
  // cut to another one.
  if (id <= 0 || id != static_cast<pid_t>(id)) return false;
  // Signal 0 sends nothing and only checks; EPERM means the process exists but belongs to someone
  // else.
  return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

bool exchangeFolders(const std::filesystem::path& a,
                     const std::filesystem::path& b, std::error_code& error) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
    return true;
  error.assign(errno, std::generic_category());
#else
  (void)a;
  (void)b;
  error = std::make_error_code(std::errc::function_not_supported);
#endif
  return false;
}

bool moveFolder(const std::filesystem::path& from,
                const std::filesystem::path& to, std::error_code& error) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error.assign(errno, std::generic_category());
  return false;
}

void removeFolderOnSignal(const std::filesystem::path& folder) {
  const std::string& path = folder.native();
  if (path.size() >= sizeof folderPath) return;
  // Drops the names listed for an earlier folder.
  folderFiles = 0;
  std::memcpy(folderPath, path.c_str(), path.size() + 1);
  folderArmed = 1;
  catchEndingSignals();
}

void removeInFolderOnSignal(const std::string& name) {
  if (!folderArmed || folderFiles >= FolderFiles) return;
  const std::size_t length = std::strlen(folderPath);
  // Counts the slash and the ending zero: a folder path of 4000 bytes leaves 94 for the name.
  if (length + 1 + name.size() >= sizeof folderFile[0]) return;
  char* file = folderFile[folderFiles];
  std::memcpy(file, folderPath, length);
  file[length] = '/';
  std::memcpy(file + length + 1, name.c_str(), name.size() + 1);
  folderFiles = folderFiles + 1;
}

void forgetFolderRemoval() { folderArmed = 0; }

namespace {
// A single saved mask, so only one HeldSignals may live at a time.
sigset_t maskBeforeHeld;  // restored as it was, blocked or not
}

HeldSignals::HeldSignals() {
  const sigset_t set = endingSignals();
  sigprocmask(SIG_BLOCK, &set, &maskBeforeHeld);
}

HeldSignals::~HeldSignals() {
  sigprocmask(SIG_SETMASK, &maskBeforeHeld, nullptr);
}

}  // namespace i2cdec::safe_output::platform
