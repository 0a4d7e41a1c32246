#pragma once

// The file calls behind OutputFile that differ between POSIX and Windows;
// one implementation file per platform.

#include <cstdio>
#include <filesystem>
#include <string>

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

}  // namespace i2cdec::safe_output::platform
