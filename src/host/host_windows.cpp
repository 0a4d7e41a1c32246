/*
 * Converts between the UTF-8 text used inside the program and the UTF-16 that Windows calls take.
 * arguments() and nameOf() go through utf8(), pathOf() and openFile() through wide(), so a name
 * survives the way in and out again.
 */
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
// _setmode
#include <fcntl.h>
#include <io.h>

#include "host/host.h"

namespace i2cdec::host {
namespace {

// Asks for the length first, then fills a string of that size. Empty text returns early because
// the call treats a length of 0 as an error. The length is given, so no terminator is counted in
// `n`.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      out.data(), n);
  return out;
}

// The same two steps the other way. The last two arguments must be null for CP_UTF8.
std::string utf8(const wchar_t* text, std::size_t size) {
  if (size == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  // The wide command line is split afresh, as argv has already been through the ANSI code page;
  // argv serves only when the split fails.
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr)
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i)
    out.push_back(utf8(words[i], wcslen(words[i])));
  // The words are one block owned by us, freed once they have been copied.
  LocalFree(words);
  return out;
}

std::filesystem::path pathOf(const std::string& name) { return wide(name); }

std::string nameOf(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  return utf8(text.data(), text.size());
}

std::FILE* openFile(const std::string& name, const char* mode) {
  return _wfopen(wide(name).c_str(), wide(mode).c_str());
}

std::FILE* binaryStdin() {
  // Text mode would turn CR LF into LF and take byte 0x1A for the end of the input.
  _setmode(_fileno(stdin), _O_BINARY);
  return stdin;
}

std::FILE* newTemporaryFile(std::string& name) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  // A result above MAX_PATH is the size the call would need, with no usable path in `folder`.
  if (n == 0 || n > MAX_PATH) return nullptr;
  // Makes the file, empty, under a name no other file has.
  if (GetTempFileNameW(folder, L"i2c", 0, path) == 0) return nullptr;
  std::FILE* file = _wfopen(path, L"wb");
  if (file == nullptr) {
    // GetTempFileNameW() has already made the file, so a failed open must remove it.
    DeleteFileW(path);
    return nullptr;
  }
  name = utf8(path, wcslen(path));
  return file;
}

}  // namespace i2cdec::host
