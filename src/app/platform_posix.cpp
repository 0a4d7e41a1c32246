#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "app/platform.h"

namespace i2cdec::platform {
namespace {

bool utf8Console = false;

// The locale the environment asks for, as setlocale reads it: LC_ALL, then
// LC_CTYPE, then LANG.
std::string_view localeName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// A locale name whose codeset is UTF-8 ("en_US.UTF-8", "de_DE.utf8@euro"):
// what the terminal uses even where that locale was never generated, so
// that setlocale fails.
bool namesUtf8(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string codeset;
  for (const char c : name.substr(dot + 1)) {
    if (c == '@') break;
    if (c != '-')
      codeset += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return codeset == "utf8";
}

// The terminal as it was before a key wait, for the signal handlers.
int waitTty = -1;
termios savedTermios;

// Signals that end the process while it waits; the terminal is put back
// first so that it does not stay in single-key, no-echo mode.
constexpr int EndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};
struct sigaction savedActions[std::size(EndingSignals)];

extern "C" void restoreTerminalAndDie(int signal) {
  if (waitTty >= 0) tcsetattr(waitTty, TCSANOW, &savedTermios);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = restoreTerminalAndDie;
  sigemptyset(&action.sa_mask);
  for (int signal : EndingSignals) sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < std::size(EndingSignals); ++i) {
    sigaction(EndingSignals[i], &action, &savedActions[i]);
  }
}

void restoreSignalHandlers() {
  for (std::size_t i = 0; i < std::size(EndingSignals); ++i) {
    sigaction(EndingSignals[i], &savedActions[i], nullptr);
  }
}

// Reads one more byte of a key that sends several, if it comes soon.
bool readFollowing(int fd, unsigned char& byte) {
  pollfd ready{fd, POLLIN, 0};
  int polled;
  do polled = poll(&ready, 1, 50);
  while (polled < 0 && errno == EINTR);
  if (polled <= 0) return false;
  ssize_t got;
  do got = read(fd, &byte, 1);
  while (got < 0 && errno == EINTR);
  return got == 1;
}

// Consumes the rest of an escape sequence (arrow and function keys) or of a
// multibyte UTF-8 character, so that one press is one wait.
void consumeRestOfKey(int fd, unsigned char first) {
  unsigned char byte = 0;
  if (first == 0x1b) {
    if (!readFollowing(fd, byte) || (byte != '[' && byte != 'O')) return;
    const bool csi = byte == '[';
    for (int i = 0; i < 16 && readFollowing(fd, byte); ++i) {
      if (!csi || (byte >= 0x40 && byte <= 0x7e)) return;
    }
    return;
  }
  int following = first >= 0xf0 ? 3 : first >= 0xe0 ? 2 : first >= 0xc0 ? 1 : 0;
  while (following-- > 0 && readFollowing(fd, byte)) {
  }
}

}  // namespace

void startRun() {
  // A standard descriptor started closed would be handed to the next file
  // opened, and console lines would land in the control file.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null >= 0 && null != fd) close(null);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8Console = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 ||
                                         std::strcmp(codeset, "utf8") == 0);
  } else {
    utf8Console = namesUtf8(localeName());
  }
  std::setlocale(LC_CTYPE, "C");
}

void writeMessage(std::string_view shiftJis) {
  if (utf8Console) {
    iconv_t converter = iconv_open("UTF-8", "CP932");
    if (converter != reinterpret_cast<iconv_t>(-1)) {
      std::string text(shiftJis);
      std::string utf8(text.size() * 3, '\0');  // half-width kana: 1 to 3
      char* in = text.data();
      std::size_t inLeft = text.size();
      char* out = utf8.data();
      std::size_t outLeft = utf8.size();
      const bool converted = iconv(converter, &in, &inLeft, &out, &outLeft) !=
                                 static_cast<std::size_t>(-1) &&
                             inLeft == 0;
      iconv_close(converter);
      if (converted) {
        std::fwrite(utf8.data(), 1, utf8.size() - outLeft, stdout);
        return;
      }
    }
  }
  std::fwrite(shiftJis.data(), 1, shiftJis.size(), stdout);
}

void waitForKey() {
  std::fflush(stdout);
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  termios raw;
  if (tcgetattr(fd, &savedTermios) != 0) {
    close(fd);
    return;
  }
  raw = savedTermios;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  waitTty = fd;
  installSignalHandlers();
  if (tcsetattr(fd, TCSANOW, &raw) == 0) {
    unsigned char key = 0;
    ssize_t got;
    do got = read(fd, &key, 1);
    while (got < 0 && errno == EINTR);
    if (got == 1) consumeRestOfKey(fd, key);
    tcsetattr(fd, TCSANOW, &savedTermios);
  }
  restoreSignalHandlers();
  waitTty = -1;
  close(fd);
}

std::FILE* openCapture(const char* name) {
  // O_NONBLOCK keeps a FIFO under the capture's name from blocking the open;
  // anything but a regular file is turned away afterwards.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
  return file;
}

std::optional<std::uint64_t> regularFileSize(std::FILE* file) {
  struct stat status;
  if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

void* allocateCaptureBuffer(std::size_t size) {
  constexpr std::size_t HugePage = 2u << 20;
  if (size > std::numeric_limits<std::size_t>::max() - HugePage) return nullptr;
  const std::size_t rounded = (size + HugePage - 1) / HugePage * HugePage;
  void* buffer =
      std::aligned_alloc(HugePage, rounded == 0 ? HugePage : rounded);
#if defined(MADV_HUGEPAGE)
  if (buffer != nullptr) madvise(buffer, rounded, MADV_HUGEPAGE);
#endif
  return buffer;
}

void releaseCaptureBuffer(void* buffer) { std::free(buffer); }

}  // namespace i2cdec::platform
