#include "safe_output/output_folder.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "host/host.h"
#include "safe_output/output_file.h"
#include "safe_output/platform.h"

namespace i2cdec::safe_output {
namespace {

namespace fs = std::filesystem;

// ".NAME.partial-PID" and ".NAME.old-PID": the staging folder of a run, and
// the old folder while a run that can't swap the two in one step moves it
// aside.
std::string besideName(const fs::path& folder, const char* what, long id) {
  return "." + host::nameOf(folder.filename()) + "." + what + "-" +
         std::to_string(id);
}

// The process id in `name` when it is such a name, else 0.
long besideId(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix))
    return 0;
  long id = 0;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || id > 1'000'000'000) return 0;
    id = id * 10 + (name[i] - '0');
  }
  return id;
}

// Whether `file` begins with `text` within its first few kilobytes.
bool holds(const fs::path& file, const std::string& text) {
  std::ifstream in(file, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head.find(text) != std::string::npos;
}

}  // namespace

OutputFolder::OutputFolder(fs::path folder, Marker marker)
    : shown_(host::nameOf(folder)) {
  std::error_code error;
  folder = fs::absolute(folder, error).lexically_normal();
  while (!folder.has_filename() && folder.has_relative_path())
    folder = folder.parent_path();
  const auto status = fs::status(folder, error);
  if (fs::exists(status)) {
    if (!fs::is_directory(status))
      throw OutputError(shown_ + " exists and is not a folder: give -o DIR");
    folder = fs::canonical(folder, error);
    const fs::path here = fs::canonical(fs::current_path(error), error);
    for (fs::path up = here; !up.empty(); up = up.parent_path()) {
      if (up == folder)
        throw OutputError(shown_ +
                          (up == here ? " is the current folder"
                                      : " holds the current folder") +
                          ", so it can't be replaced: run from outside it");
      if (up == up.parent_path()) break;
    }
    if (!fs::is_empty(folder, error) &&
        !holds(folder / marker.name, marker.text))
      throw OutputError(shown_ + " holds other files than a report's (no " +
                        marker.name + " of one): give a new folder");
  }
  if (!folder.has_filename())
    throw OutputError("can't replace " + shown_ + ": give a folder in it");
  folder_ = folder;
  removeStale();
  staging_ =
      folder_.parent_path() /
      host::pathOf(besideName(folder_, "partial", platform::processId()));
  fs::remove_all(staging_, error);
  if (!fs::create_directory(staging_, error))
    throw OutputError("can't make a folder beside " + shown_ + ": " +
                      error.message());
  platform::removeFolderOnSignal(staging_);
}

OutputFolder::~OutputFolder() {
  for (const Open& file : open_) std::fclose(file.file);
  if (committed_) return;
  platform::forgetFolderRemoval();
  std::error_code error;
  fs::remove_all(staging_, error);
}

// The staging folders of runs no longer running are removed; an old folder
// that such a run had moved aside is put back where it is missing.
void OutputFolder::removeStale() const {
  const std::string partial = besideName(folder_, "partial", 0);
  const std::string old = besideName(folder_, "old", 0);
  const auto prefix = [](const std::string& name) {
    return name.substr(0, name.size() - 1);
  };
  std::error_code error;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(folder_.parent_path(), error)) {
    const std::string name = host::nameOf(entry.path().filename());
    const long stale = besideId(name, prefix(partial));
    const long moved = besideId(name, prefix(old));
    const long id = stale != 0 ? stale : moved;
    if (id == 0 || id == platform::processId() || platform::processRunning(id))
      continue;
    std::error_code ignored;
    if (moved != 0 && !fs::exists(folder_, ignored)) {
      // Left where it is when it can't go back: it is the only copy.
      platform::moveFolder(entry.path(), folder_, ignored);
      continue;
    }
    fs::remove_all(entry.path(), ignored);
  }
}

std::FILE* OutputFolder::create(const std::string& name) {
  platform::removeInFolderOnSignal(name);
  std::FILE* file = host::openFile(host::nameOf(staged(name)), "wb");
  if (file == nullptr)
    throw OutputError("can't create " +
                      host::nameOf(host::pathOf(shown_) / name) + ": " +
                      std::strerror(errno));
  open_.push_back({file, name});
  return file;
}

void OutputFolder::close(std::FILE* file) {
  std::string name;
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->file != file) continue;
    name = it->name;
    open_.erase(it);
    break;
  }
  const bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
  const int savedErrno = errno;
  if (std::fclose(file) != 0 || failed)
    throw OutputError("can't write " +
                      host::nameOf(host::pathOf(shown_) / name) + ": " +
                      std::strerror(failed ? savedErrno : errno));
}

void OutputFolder::write(const std::string& name, const std::string& bytes) {
  std::FILE* file = create(name);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  close(file);
}

void OutputFolder::discard(const std::string& name) {
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->name != name) continue;
    std::fclose(it->file);
    open_.erase(it);
    break;
  }
  std::error_code error;
  fs::remove(staged(name), error);
}

void OutputFolder::commit() {
  while (!open_.empty()) close(open_.front().file);
  // A signal now waits until the folder is in place and the old one gone.
  const platform::HeldSignals held;
  std::error_code error;
  if (!fs::exists(folder_, error)) {
    if (!platform::moveFolder(staging_, folder_, error))
      throw OutputError("can't put " + shown_ +
                        " in place: " + error.message());
  } else {
    replaceOld();
  }
  committed_ = true;
  platform::forgetFolderRemoval();
}

// The staging folder takes the old folder's place, in one step where the
// system has one; else the old folder moves aside, the new one in, and the
// old one back if that fails.
void OutputFolder::replaceOld() {
  std::error_code error;
  fs::permissions(staging_, fs::status(folder_, error).permissions(), error);
  if (platform::exchangeFolders(staging_, folder_, error)) {
    fs::remove_all(staging_, error);  // the old folder, now there
    return;
  }
  const fs::path aside =
      folder_.parent_path() /
      host::pathOf(besideName(folder_, "old", platform::processId()));
  fs::remove_all(aside, error);
  if (!platform::moveFolder(folder_, aside, error))
    throw OutputError("can't replace " + shown_ + ": " + error.message());
  if (!platform::moveFolder(staging_, folder_, error)) {
    std::error_code back;
    if (!platform::moveFolder(aside, folder_, back))
      throw OutputError("can't put " + shown_ +
                        " in place: " + error.message() + "; the old one is " +
                        host::nameOf(aside));
    throw OutputError("can't put " + shown_ + " in place: " + error.message());
  }
  fs::remove_all(aside, error);
}

}  // namespace i2cdec::safe_output
