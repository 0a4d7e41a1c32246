/*
 * Gives the program its Windows side: Shift-JIS messages, the key wait, and the file and memory
 * calls for loading the capture. Text goes out either as wide characters to the console or as
 * bytes through stdout; the wide path and waitForKey flush stdout first, so that buffered text
 * keeps its place. Failures come back as a null pointer or an empty optional, or just end the
 * wait.
 */
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>

#include "app/platform.h"

namespace i2cdec::platform {
namespace {

constexpr UINT ShiftJisCodePage = 932;

bool isModifierOnly(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

}  // namespace

void startRun() {}

void writeMessage(std::string_view shiftJis) {
  // A console whose code page is not 932 gets the text through the wide API;
  // files and pipes get the bytes as stored.
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode) &&
      GetConsoleOutputCP() != ShiftJisCodePage) {
    // The first call only measures the UTF-16 units needed. A result of 0, as for an empty
    // message, falls through to the byte path.
    const int length =
        MultiByteToWideChar(ShiftJisCodePage, 0, shiftJis.data(),
                            static_cast<int>(shiftJis.size()), nullptr, 0);
    if (length > 0) {
      std::wstring wide(static_cast<std::size_t>(length), L'\0');
      MultiByteToWideChar(ShiftJisCodePage, 0, shiftJis.data(),
                          static_cast<int>(shiftJis.size()), wide.data(),
                          length);
      std::fflush(stdout);
      DWORD written = 0;
      WriteConsoleW(out, wide.data(), static_cast<DWORD>(length), &written,
                    nullptr);
      return;
    }
  }
  std::fwrite(shiftJis.data(), 1, shiftJis.size(), stdout);
}

void waitForKey() {
  std::fflush(stdout);
  // CONIN$ reaches the console even when stdin is redirected; if it can't be opened, the wait is
  // skipped.
  const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  DWORD saved = 0;
  if (!GetConsoleMode(in, &saved)) {
    CloseHandle(in);
    return;
  }
  // Raw key input: no line editing, no echo, Ctrl+C arrives as a key.
  SetConsoleMode(
      in, saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                      ENABLE_PROCESSED_INPUT |
                                      ENABLE_VIRTUAL_TERMINAL_INPUT));
  for (;;) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputW(in, &record, 1, &read) || read == 0) break;
    // Key releases, mouse events and window events arrive in the same queue and must not end the
    // wait.
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !isModifierOnly(record.Event.KeyEvent.wVirtualKeyCode)) {
      break;
    }
  }
  SetConsoleMode(in, saved);
  CloseHandle(in);
}

// Binary mode keeps the bytes read equal to the size regularFileSize reports; text mode would
// translate line ends.
std::FILE* openCapture(const char* name) { return std::fopen(name, "rb"); }

std::optional<std::uint64_t> regularFileSize(std::FILE* file) {
  struct _stat64 status;
  // Pipes and devices are turned away, and a negative size would become huge in the unsigned cast.
  if (_fstat64(_fileno(file), &status) != 0 ||
      (status.st_mode & _S_IFMT) != _S_IFREG || status.st_size < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(status.st_size);
}

// Whole pages straight from the system, aligned to its 64 KiB allocation
// granularity.  Large pages would need a privilege, so none are asked for.
void* allocateCaptureBuffer(std::size_t size) {
  // VirtualAlloc fails for 0 bytes, so an empty request asks for 1.
  return VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT,
                      PAGE_READWRITE);
}

void releaseCaptureBuffer(void* buffer) {
  if (buffer != nullptr) VirtualFree(buffer, 0, MEM_RELEASE);
}

}  // namespace i2cdec::platform
