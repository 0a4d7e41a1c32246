#pragma once

// An output written so that a failed run changes nothing: a temporary file
// beside it, renamed into place once everything is written.  An output that
// exists and is not a regular file (a device, a FIFO) is written directly and
// never replaced; a symlink keeps pointing where it did, at the new file.
// "-" is standard output.
// Shared by the programs that write files from a command line.

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace i2cdec::safe_output {

// An output that can't be created, written or put in place; the message
// names it ("can't write out.bin: No space left on device").
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(const std::string& what) : std::runtime_error(what) {}
};

class OutputFile {
 public:
  // Throws OutputError when the output can't be written, or is `input`.
  // The names are as the command line gave them (on Windows in the ANSI
  // code page, which the wide-character calls then take whole).
  OutputFile(const std::string& output, const std::string& input);
  // Without commit(): closes and removes the temporary file.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::FILE* stream() { return file_; }
  const std::string& name() const { return shown_; }

  // Flushes, closes and checks; throws when not everything was written (a
  // full disk, a device that refused).  Nothing is put in place yet, so a
  // program with several outputs closes them all before it commits any.
  void close();
  // close() where not done, then renames into place; throws on failure.
  void commit();

 private:
  std::filesystem::path target_;     // what gets replaced (links resolved)
  std::filesystem::path temporary_;  // empty when written directly
  std::string shown_;                // the name as the user gave it
  std::FILE* file_ = nullptr;
  int removalSlot_ = -1;         // the signal-time removal of temporary_
  bool standardOutput_ = false;  // "-": file_ is stdout, never closed here
  bool closed_ = false;
};

}  // namespace i2cdec::safe_output
