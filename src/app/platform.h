#pragma once

// Everything that differs between POSIX and Windows; one implementation file
// per platform (platform_posix.cpp, platform_windows.cpp).

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace i2cdec::platform {

// Prepares the process for a run: a closed console pipe must not end it,
// and the console's encoding is found out for writeMessage.
void startRun();

// Writes Shift_JIS text to standard output, converted where the console
// expects another encoding.  Errors are not looked at.
void writeMessage(std::string_view shiftJis);

// Makes all console output visible, then waits for one key press, without
// echo and without Enter.  Returns at once when there is no console input.
void waitForKey();

// Opens the capture for reading in binary mode without blocking on a FIFO or
// a device; nullptr when it can't be opened.
std::FILE* openCapture(const char* name);

// Size in bytes of an open regular file; empty for anything else.
std::optional<std::uint64_t> regularFileSize(std::FILE* file);

// A buffer of at least `size` bytes for the whole capture, nullptr when no
// memory can be had.  On Linux it starts on a 2 MiB boundary, is rounded up
// to whole 2 MiB, and is advised for huge pages before anything touches it:
// the kernel backs only whole aligned 2 MiB stretches with huge pages, and
// they cut the page faults of the one large read.
void* allocateCaptureBuffer(std::size_t size);
void releaseCaptureBuffer(void* buffer);

}  // namespace i2cdec::platform
