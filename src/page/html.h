#pragma once

// What the programs that write pages share: text made safe to stand in
// HTML, as element content or a quoted attribute.

#include <string>
#include <string_view>

namespace i2cdec::page {

inline std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace i2cdec::page
