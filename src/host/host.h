#pragma once

// What the companion programs take from the system by name: their command
// line and the names of files.  On Windows the command line is read wide
// and handed on as UTF-8, and a name is made wide again to open its file,
// so that every letter survives (the ANSI code page holds few of them); on
// POSIX both are the bytes as they are.  One file per platform.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace i2cdec::host {

// The arguments after the program's name, as text: UTF-8 on Windows.
std::vector<std::string> arguments(int argc, char** argv);

// A name as the arguments give it, as a path.
std::filesystem::path pathOf(const std::string& name);

// A path as text for messages and for pathOf(): UTF-8 on Windows.
std::string nameOf(const std::filesystem::path& path);

// std::fopen by such a name.
std::FILE* openFile(const std::string& name, const char* mode);

// Standard input, read as bytes (not as text on Windows).
std::FILE* binaryStdin();

// A new file of a name no other has, in the system's folder for temporary
// files, opened for writing bytes; its name in `name`.  Null when it can't
// be made (errno says why).
std::FILE* newTemporaryFile(std::string& name);

}  // namespace i2cdec::host
