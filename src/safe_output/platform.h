#pragma once

// The file calls behind OutputFile that differ between POSIX and Windows;
// one implementation file per platform.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace i2cdec::safe_output::platform {

// A name from the command line as a path (host::pathOf: on Windows UTF-8
// made wide, so that every letter of the name survives).
std::filesystem::path pathOf(const std::string& name);

// Creates `path` for writing only when nothing of that name exists yet;
// nullptr with errno set otherwise.
std::FILE* createExclusive(const std::filesystem::path& path);

// Opens `path` (a device, a FIFO) for writing as it is; nullptr on failure.
std::FILE* openToWrite(const std::filesystem::path& path);

// Removes `path` when an interrupt or termination signal ends the process,
// so that no temporary file is left behind.  Returns a slot for
// forgetRemoval, or -1 when none is free (the file is then not removed).
int removeOnSignal(const std::string& path);

// Standard output, switched to binary mode where text mode would change
// the bytes (Windows).
std::FILE* binaryStdout();
void forgetRemoval(int slot);

// This process's id, and whether the process `id` is still running: a
// staging folder named for one that is not is stale.
long processId();
bool processRunning(long id);

// Puts folder `a` where folder `b` is and `b` where `a` was, as one step;
// false with `error` set where it can't (nothing moved), also where the
// system has no such step.
bool exchangeFolders(const std::filesystem::path& a,
                     const std::filesystem::path& b, std::error_code& error);
// Moves folder `from` to `to`, which does not exist; false with `error` set
// where it can't (nothing moved).
bool moveFolder(const std::filesystem::path& from,
                const std::filesystem::path& to, std::error_code& error);

// Removes the folder `folder`, and the files in it named by
// removeInFolderOnSignal, when an interrupt or termination signal ends the
// process.  One folder at a time; forgetFolderRemoval() ends it.
void removeFolderOnSignal(const std::filesystem::path& folder);
void removeInFolderOnSignal(const std::string& name);
void forgetFolderRemoval();

// Holds back the ending signals while alive: one that comes meanwhile ends
// the process when it goes, after the folder is swapped in.
class HeldSignals {
 public:
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
};

}  // namespace i2cdec::safe_output::platform
