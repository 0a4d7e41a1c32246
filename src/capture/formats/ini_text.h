#pragma once

// The INI-like texts inside session files: sigrok's "metadata" and
// DSView's "header".

#include <string>
#include <string_view>

namespace i2cdec::capture {

// `s` without the blanks around it (and a CR left by CR LF line ends).
inline std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return std::string(s);
}

}  // namespace i2cdec::capture
