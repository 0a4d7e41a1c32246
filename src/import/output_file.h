#pragma once

// The output, written so that a failed run changes nothing: a temporary file
// beside it, renamed into place once everything is written.  An output that
// exists and is not a regular file (a device, a FIFO) is written directly and
// never replaced; a symlink keeps pointing where it did, at the new file.

#include <cstdio>
#include <filesystem>
#include <string>

namespace i2cdec::import {

class OutputFile {
 public:
  // Throws ImportError when the output can't be written, or is `input`.
  OutputFile(const std::filesystem::path& output,
             const std::filesystem::path& input);
  // Without commit(): closes and removes the temporary file.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() { return file_; }
  const std::string& name() const { return shown_; }

  // Flushes, closes and checks, then renames into place; throws on failure.
  void commit();

 private:
  std::filesystem::path target_;     // what gets replaced (links resolved)
  std::filesystem::path temporary_;  // empty when written directly
  std::string shown_;                // the name as the user gave it
  std::FILE* file_ = nullptr;
};

}  // namespace i2cdec::import
