#pragma once

// The few calls of the importer that differ between POSIX and Windows; one
// implementation file per platform (sys_posix.cpp, sys_windows.cpp).

#include <cstdint>
#include <cstdio>

namespace i2cdec::capture::sys {

// Moves an open stream to a 64-bit byte offset; false on failure.
bool seek(std::FILE* file, std::uint64_t offset);

// True when standard error is a terminal (for the progress line).
bool stderrIsTerminal();

}  // namespace i2cdec::capture::sys
