// An LD_PRELOAD shim for the end-to-end tests: fclose of the stream whose
// file has the name in I2CDEC_FAIL_CLOSE closes it, then reports EIO, the
// way a file system that loses a write at close does (NFS, a quota).
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int fclose(std::FILE* stream) {
  using Close = int (*)(std::FILE*);
  static const Close realClose =
      reinterpret_cast<Close>(dlsym(RTLD_NEXT, "fclose"));
  bool fail = false;
  const char* name = std::getenv("I2CDEC_FAIL_CLOSE");
  if (name != nullptr && stream != nullptr) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(stream));
    char target[4096];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      const char* slash = std::strrchr(target, '/');
      fail = slash != nullptr && std::strcmp(slash + 1, name) == 0;
    }
  }
  const int result = realClose(stream);
  if (!fail) return result;
  errno = EIO;
  return EOF;
}
