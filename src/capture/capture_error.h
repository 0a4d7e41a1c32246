#pragma once

#include <stdexcept>
#include <string>

namespace i2cdec::capture {

// Bad input or a failed write, with its place ("line 28: ...",
// "logic-1-3: ..."); the command prints it after the file name.
class CaptureError : public std::runtime_error {
 public:
  explicit CaptureError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace i2cdec::capture
