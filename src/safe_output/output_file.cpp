#include "safe_output/output_file.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "safe_output/platform.h"

namespace i2cdec::safe_output {
namespace {

namespace fs = std::filesystem;

// Follows symlinks to the file they name, which need not exist yet.
fs::path resolveLinks(fs::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    const fs::path target = fs::read_symlink(path, error);
    if (error) return path;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  throw OutputError("too many levels of symbolic links");
}

std::string why() { return std::strerror(errno); }

}  // namespace

OutputFile::OutputFile(const std::string& name, const std::string& inputName)
    : shown_(name) {
  if (name == "-") {
    // Standard output, written as it is.
    shown_ = "standard output";
    file_ = platform::binaryStdout();
    standardOutput_ = true;
    return;
  }
  // What the name is, as opening it would find it: the kernel follows
  // every link, also those that name no path (/dev/stdout to a pipe's
  // /proc/self/fd/1 -> pipe:[N]).
  const fs::path output = platform::pathOf(name);
  const fs::path input = platform::pathOf(inputName);
  std::error_code error;
  const auto status = fs::status(output, error);
  const bool exists = fs::exists(status);
  if (exists && fs::equivalent(output, input, error))
    throw OutputError(shown_ + " is the input itself");
  if (fs::is_directory(status)) throw OutputError(shown_ + " is a directory");

  if (exists && !fs::is_regular_file(status)) {
    // A device, a FIFO or a pipe: written in place, never renamed over.
    file_ = platform::openToWrite(output);
    if (file_ == nullptr)
      throw OutputError("can't open " + shown_ + ": " + why());
    return;
  }
  // A regular file, or none yet: replaced where the links lead.
  target_ = resolveLinks(output);

  std::random_device entropy;
  const fs::path directory = target_.parent_path();
  for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp",
                  static_cast<unsigned>(entropy()));
    // ".NAME.XXXXXXXX.tmp", built as a path so that NAME keeps its letters.
    fs::path leaf = ".";
    leaf += target_.filename();
    leaf += suffix;
    const fs::path candidate = directory / leaf;
    file_ = platform::createExclusive(candidate);
    if (file_ != nullptr) {
      temporary_ = candidate;  // ours from here on, to rename or remove
    } else if (errno != EEXIST) {
      throw OutputError("can't create a file beside " + shown_ + ": " + why());
    }
  }
  if (file_ == nullptr)
    throw OutputError("can't create a file beside " + shown_);
  removalSlot_ = platform::removeOnSignal(temporary_.string());
  if (exists) {
    // The new file keeps the permissions of the one it replaces.
    fs::permissions(temporary_, status.permissions(), error);
  }
}

OutputFile::~OutputFile() {
  if (file_ != nullptr && !standardOutput_) std::fclose(file_);
  if (!temporary_.empty()) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
    platform::forgetRemoval(removalSlot_);
  }
}

void OutputFile::close() {
  if (closed_) return;
  closed_ = true;
  const bool written = std::fflush(file_) == 0 && std::ferror(file_) == 0;
  const int savedErrno = errno;
  // Standard output stays open for what the program writes after.
  const bool closed = standardOutput_ || std::fclose(file_) == 0;
  file_ = nullptr;
  if (!written || !closed) {
    errno = written ? errno : savedErrno;
    throw OutputError("can't write " + shown_ + ": " + why());
  }
}

void OutputFile::commit() {
  close();
  if (temporary_.empty()) return;
  std::error_code error;
  fs::rename(temporary_, target_, error);
  if (error)
    throw OutputError("can't put " + shown_ + " in place: " + error.message());
  temporary_.clear();
  platform::forgetRemoval(removalSlot_);
}

}  // namespace i2cdec::safe_output
