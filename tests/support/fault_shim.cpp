// An LD_PRELOAD shim for the end-to-end tests, each fault switched on by
// its variable:
// - I2CDEC_FAIL_CLOSE=NAME: fclose of the stream whose file is named NAME
//   closes it, then reports EIO, the way a file system that loses a write
//   at close does (NFS, a quota).
// - I2CDEC_FAIL_RENAME=1: every rename (renameat2 too) fails with EACCES;
//   I2CDEC_FAIL_RENAME_NTH=N: the Nth alone, counted from 1.
// - I2CDEC_NO_EXCHANGE=1: renameat2's exchange of two names fails with
//   EINVAL, as on a file system that has none.
// - I2CDEC_SIGNAL_ON_WRITE=N: the first fwrite to a file whose name ends
//   in ".tmp" (or in I2CDEC_SIGNAL_FILE) raises signal N before it writes
//   (stdio's own calls of write can't be intercepted, so the stream call
//   is).
// - I2CDEC_FAIL_READ_AFTER=N: fread from standard input delivers N bytes,
//   then fails with EIO, and ferror says so, as a disk or a pipe's writer
//   that breaks would.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The name of the file open on `fd`, without its directory; "" if unknown.
const char* fileName(int fd, char (&target)[4096]) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return "";
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  return slash != nullptr ? slash + 1 : target;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fclose(std::FILE* stream) {
  using Close = int (*)(std::FILE*);
  static const Close realClose = next<Close>("fclose");
  bool fail = false;
  const char* name = std::getenv("I2CDEC_FAIL_CLOSE");
  if (name != nullptr && stream != nullptr) {
    char target[4096];
    fail = std::strcmp(fileName(fileno(stream), target), name) == 0;
  }
  const int result = realClose(stream);
  if (!fail) return result;
  errno = EIO;
  return EOF;
}

namespace {

// Whether this rename is to fail, by I2CDEC_FAIL_RENAME.
bool renameFails() {
  static long renames = 0;
  if (std::getenv("I2CDEC_FAIL_RENAME") != nullptr) return true;
  const char* nth = std::getenv("I2CDEC_FAIL_RENAME_NTH");
  return nth != nullptr && ++renames == std::atol(nth);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  using Rename = int (*)(const char*, const char*);
  static const Rename realRename = next<Rename>("rename");
  if (renameFails()) {
    errno = EACCES;
    return -1;
  }
  return realRename(from, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir,
                         const char* to, unsigned flags) {
  using Rename = int (*)(int, const char*, int, const char*, unsigned);
  static const Rename realRename = next<Rename>("renameat2");
  if ((flags & RENAME_EXCHANGE) != 0 &&
      std::getenv("I2CDEC_NO_EXCHANGE") != nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (renameFails()) {
    errno = EACCES;
    return -1;
  }
  return realRename(fromDir, from, toDir, to, flags);
}

extern "C" size_t fwrite(const void* bytes, size_t size, size_t count,
                         std::FILE* stream) {
  using Write = size_t (*)(const void*, size_t, size_t, std::FILE*);
  static const Write realWrite = next<Write>("fwrite");
  static bool signalled = false;
  const char* signal = std::getenv("I2CDEC_SIGNAL_ON_WRITE");
  if (signal != nullptr && !signalled && stream != nullptr) {
    char target[4096];
    const char* name = fileName(fileno(stream), target);
    const char* file = std::getenv("I2CDEC_SIGNAL_FILE");
    if (file == nullptr) file = ".tmp";
    const std::size_t length = std::strlen(name);
    const std::size_t end = std::strlen(file);
    if (length >= end && std::strcmp(name + length - end, file) == 0) {
      signalled = true;
      std::raise(std::atoi(signal));
    }
  }
  return realWrite(bytes, size, count, stream);
}

namespace {
bool stdinFailed = false;
}

extern "C" size_t fread(void* bytes, size_t size, size_t count,
                        std::FILE* stream) {
  using Read = size_t (*)(void*, size_t, size_t, std::FILE*);
  static const Read realRead = next<Read>("fread");
  static size_t delivered = 0;
  const char* after = std::getenv("I2CDEC_FAIL_READ_AFTER");
  if (after == nullptr || stream != stdin || size == 0)
    return realRead(bytes, size, count, stream);
  const size_t limit = std::strtoull(after, nullptr, 10);
  const size_t left = delivered < limit ? (limit - delivered) / size : 0;
  if (left == 0) {
    stdinFailed = true;
    errno = EIO;
    return 0;
  }
  const size_t got = realRead(bytes, size, count < left ? count : left, stream);
  delivered += got * size;
  return got;
}

extern "C" int ferror(std::FILE* stream) {
  using Error = int (*)(std::FILE*);
  static const Error realError = next<Error>("ferror");
  if (stream == stdin && stdinFailed) return 1;
  return realError(stream);
}
