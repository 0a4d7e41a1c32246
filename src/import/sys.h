#pragma once

// The few calls that differ between POSIX and Windows; one implementation
// file per platform (sys_posix.cpp, sys_windows.cpp).

#include <cstdint>
#include <cstdio>
#include <string>

namespace i2cdec::import::sys {

// Moves an open stream to a 64-bit byte offset; false on failure.
bool seek(std::FILE* file, std::uint64_t offset);

// Creates `path` for writing only when nothing of that name exists yet.
std::FILE* createExclusive(const std::string& path);

// True when standard error is a terminal (for the progress line).
bool stderrIsTerminal();

// Removes `path` when an interrupt or termination signal ends the process,
// so that no temporary file is left behind; nullptr forgets it again.
void removeOnSignal(const char* path);

}  // namespace i2cdec::import::sys
