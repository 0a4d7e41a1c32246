#pragma once

// The INI-like texts inside session files: sigrok's "metadata" and
// DSView's "header".  One reader of their rows for both.

#include <cstddef>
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

// One row of an INI text that is not blank and not a comment ('#', ';').
struct IniRow {
  std::size_t line = 0;       // counted from 1
  std::string section;        // the section it is in, or the one it opens
  bool opensSection = false;  // a "[section]" row
  bool hasEquals = false;     // "key = value"; else `key` is the whole row
  std::string key, value;     // without the blanks around them
};

// Calls `visit(const IniRow&)` for each row of `text`, in order.
template <class Visit>
void forEachIniRow(std::string_view text, Visit&& visit) {
  IniRow row;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    const std::string whole = trimmed(text.substr(start, stop - start));
    start = stop + 1;
    ++row.line;
    if (whole.empty() || whole[0] == '#' || whole[0] == ';') continue;
    row.opensSection = whole.front() == '[' && whole.back() == ']';
    if (row.opensSection) {
      row.section = whole.substr(1, whole.size() - 2);
      row.hasEquals = false;
      row.key.clear();
      row.value.clear();
    } else {
      const auto equals = whole.find('=');
      row.hasEquals = equals != std::string::npos;
      row.key = row.hasEquals
                    ? trimmed(std::string_view(whole).substr(0, equals))
                    : whole;
      row.value = row.hasEquals
                      ? trimmed(std::string_view(whole).substr(equals + 1))
                      : std::string();
    }
    visit(static_cast<const IniRow&>(row));
  }
}

}  // namespace i2cdec::capture
