/*
 * Brings the control-file lines and the finished files of one run to disk. TextFileSink gives the
 * lines the platform's line ends, and OutputFolder keeps the files in a staging folder until
 * commit() renames them into the target. A file goes through create(), its writes and close()
 * before that; whatever is still staged at the end goes with the destructor.
 */
#include "report/road.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "host/host.h"

#if defined(_WIN32)
#include <process.h>
#define I2CDEC_GETPID _getpid
#else
#include <unistd.h>
#define I2CDEC_GETPID getpid
#endif

namespace i2cdec::report {

// The ROM image is switched off, so noData_ gets no bytes.
ControlLines::ControlLines(Sink& controlFile)
    : log_(console_, controlFile), rom_(noData_, false), stepper_(log_, rom_) {}

bool TextFileSink::write(std::string_view bytes) {
#if defined(_WIN32)
  // create() opens files in binary mode, so the line ends are made here: "ab\n" goes out as ab, CR
  // and LF, 4 bytes for 3. A last piece without a line feed gets none.
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\n', start);
    const bool line = end != std::string_view::npos;
    if (!line) end = bytes.size();
    if (std::fwrite(bytes.data() + start, 1, end - start, file_) != end - start)
      return false;
    if (line && std::fwrite("\r\n", 1, 2, file_) != 2) return false;
    start = end + 1;
  }
  return true;
#else
  return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
#endif
}

OutputFolder::OutputFolder(std::filesystem::path folder)
    : folder_(std::move(folder)) {
  std::error_code error;
  if (std::filesystem::exists(folder_, error) &&
      !std::filesystem::is_directory(folder_, error))
    throw std::runtime_error(host::nameOf(folder_) +
                             " exists and is not a folder: give -o DIR");
  // Staging sits beside the target so that the renames stay in one folder tree: out/rep in process
  // 42 uses out/.rep.partial-42.
  const std::filesystem::path parent =
      folder_.has_parent_path() ? folder_.parent_path() : ".";
  staging_ =
      parent / host::pathOf("." + host::nameOf(folder_.filename()) +
                            ".partial-" + std::to_string(I2CDEC_GETPID()));
  std::filesystem::remove_all(staging_, error);
  // The result is also false for a folder that already exists, so leftovers had to be removed
  // first.
  if (!std::filesystem::create_directories(staging_, error))
    throw std::runtime_error("can't make " + host::nameOf(staging_) + ": " +
                             error.message());
}

OutputFolder::~OutputFolder() {
  // Files still open are closed first, since Windows would otherwise refuse to delete them.
  for (const Open& file : open_) std::fclose(file.file);
  std::error_code error;
  std::filesystem::remove_all(staging_, error);
}

std::FILE* OutputFolder::create(const std::string& name) {
  const std::filesystem::path path = staged(name);
  std::FILE* file = host::openFile(host::nameOf(path), "wb");
  if (file == nullptr)
    throw std::runtime_error("can't create " + host::nameOf(folder_ / name) +
                             ": " + std::strerror(errno));
  names_.push_back(name);
  open_.push_back({file, name});
  return file;
}

void OutputFolder::close(std::FILE* file) {
  std::string name;
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (it->file != file) continue;
    name = it->name;
    // Off the list before anything below can throw, or the destructor would close the file a
    // second time.
    open_.erase(it);
    break;
  }
  // ferror() also reports an earlier failed write, so write() can leave the result of fwrite() to
  // this check. errno is kept because fclose() may change it.
  const bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
  const int savedErrno = errno;
  if (std::fclose(file) != 0 || failed)
    throw std::runtime_error("can't write " + host::nameOf(folder_ / name) +
                             ": " + std::strerror(failed ? savedErrno : errno));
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
  std::filesystem::remove(staged(name), error);
  std::erase(names_, name);
}

void OutputFolder::commit() {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (!std::filesystem::is_directory(folder_, error))
    throw std::runtime_error("can't make " + host::nameOf(folder_) + ": " +
                             error.message());
  // A file of the same name from an earlier run is replaced; other files in the folder stay.
  for (const std::string& name : names_) {
    std::filesystem::rename(staged(name), folder_ / name, error);
    if (error)
      throw std::runtime_error("can't move " + name + " into " +
                               host::nameOf(folder_) + ": " + error.message());
  }
}

}  // namespace i2cdec::report
