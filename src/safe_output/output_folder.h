#pragma once

// A folder of outputs written all or nothing.  The files go to a staging
// folder beside it (".NAME.partial-PID"), and commit() puts that folder in
// the place of the old one in one step: the folder then holds exactly the
// files of this run, and until then exactly those of the run before.  A
// run that fails, or ends by a signal, leaves no staging folder; one left
// by a run that died harder (a crash, a power cut) is removed by the next
// run of the same folder.
//
// Only an empty folder, or one that a run made (its marker file holds the
// marker text), is replaced: a folder of other files is refused before any
// work, and so is one that holds the current folder.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace i2cdec::safe_output {

// A file that every run writes into the folder, and text it begins with
// that no other program's file of that name holds.
struct Marker {
  std::string name;
  std::string text;
};

class OutputFolder {
 public:
  // Throws OutputError when `folder` is a file, can't be replaced, or the
  // staging folder can't be made.
  OutputFolder(std::filesystem::path folder, Marker marker);
  // Without commit(): the staging folder goes and the folder is as it was.
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Where the file `name` is written before commit().
  std::filesystem::path staged(const std::string& name) const {
    return staging_ / name;
  }
  // Opens `name` in the staging folder for writing (binary); throws when it
  // can't.  The folder closes it, by close() or at the end.
  std::FILE* create(const std::string& name);
  // Closes `file` (from create()), checking that everything written reached
  // it; throws naming it when not (a full disk shows here).
  void close(std::FILE* file);
  // create(), all of `bytes`, close().
  void write(const std::string& name, const std::string& bytes);
  // Forgets `name`, written or not: it is not in the folder.
  void discard(const std::string& name);
  // Puts the staging folder in the place of the folder; throws, with the
  // folder as it was, when it can't.
  void commit();

 private:
  void removeStale() const;
  void replaceOld();

  std::filesystem::path folder_;   // what gets replaced (links resolved)
  std::filesystem::path staging_;  // ".NAME.partial-PID" beside it
  std::string shown_;              // the folder's name for messages
  bool committed_ = false;
  struct Open {
    std::FILE* file;
    std::string name;
  };
  std::vector<Open> open_;
};

}  // namespace i2cdec::safe_output
