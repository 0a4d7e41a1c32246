/*
 * Resolves the text a user gives for a line into a channel index and bit offset, and converts
 * names and sample rates to and from text. findChannel() tries "#N", then a name through
 * uniqueMatch(), then one bit of a vector. Lookup failures go through notFound(), which throws
 * with the channel list so that the user can choose again. The functions keep no state; they work
 * on the CaptureInfo or text passed in.
 */
#include "capture/channels.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "capture/capture_error.h"

namespace i2cdec::capture {
namespace {

// The size test comes first because std::equal here reads as many characters of `b` as `a` has.
// tolower() needs the casts, as a negative char is outside its domain.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The suffix of `path` as long as `name` when it is whole path parts (it
// follows a dot); "" otherwise.
std::string suffix(const std::string& path, const std::string& name) {
  // For "tb.dut.scl" and "dut.scl" the character at 10 - 7 - 1 = 2 is the dot, so the suffix
  // counts; "ut.scl" finds a "d" there and does not. A name equal to the path is left to the
  // whole-name tier.
  if (path.size() <= name.size() || path[path.size() - name.size() - 1] != '.')
    return std::string();
  return path.substr(path.size() - name.size());
}

// The channel list, and the option that names the line.
[[noreturn]] void notFound(const CaptureInfo& info, const std::string& why,
                           const char* line) {
  // `line` is "SCL" or "SDA", told apart by the second letter.
  const std::string option = line[1] == 'C' ? "--scl" : "--sda";
  throw CaptureError(why + "; the channels are:\n" + listChannels(info) +
                     "give the " + line + " line with " + option + " NAME or " +
                     option + " '#N'");
}

// The channels that `name` names, in the first of these tiers that has any:
// the whole name exactly, a suffix of whole path parts exactly, then both
// ignoring case.
std::optional<int> uniqueMatch(const CaptureInfo& info, const std::string& name,
                               const char* line) {
  // Case is the outer loop, so an exact suffix is preferred to a whole name that differs in case.
  for (bool folded : {false, true}) {
    for (bool byLeaf : {false, true}) {
      std::vector<int> found;
      for (int i = 0; i < static_cast<int>(info.channels.size()); ++i) {
        const std::string& full = info.channels[i].name;
        const std::string candidate = byLeaf ? suffix(full, name) : full;
        if (folded ? sameIgnoringCase(candidate, name) : candidate == name)
          found.push_back(i);
      }
      const int signal = found.empty() ? -1 : info.channels[found[0]].signal;
      // A signal of -1 means the format has no such identity, so those channels are never taken as
      // aliases.
      const bool aliases =
          signal >= 0 && std::all_of(found.begin(), found.end(), [&](int i) {
            return info.channels[i].signal == signal;
          });
      if (found.size() == 1 || (found.size() > 1 && aliases)) return found[0];
      // Several distinct matches end the search here; a later, looser tier could not settle them.
      if (found.size() > 1) {
        std::string names;
        for (int i : found) names += " " + info.channels[i].name;
        notFound(
            info,
            std::string(line) + " channel '" + name + "' is ambiguous:" + names,
            line);
      }
    }
  }
  return std::nullopt;
}

// Accepts a channel that is a line by itself. A vector is refused with a hint naming its
// lowest-index end, such as "bus[0]" for [7:0].
LineChoice checked(const CaptureInfo& info, int index, const char* line) {
  const Channel& channel = info.channels[index];
  if (channel.analog && !info.readsAnalog)
    throw CaptureError(std::string(line) + " channel '" + channel.name +
                       "' is analog; only logic channels can be decoded");
  if (channel.width != 1)
    notFound(info,
             std::string(line) + " channel '" + channel.name + "' has " +
                 std::to_string(channel.width) +
                 " bits; name one of them, such as '" + channel.name + "[" +
                 std::to_string(channel.lsb) + "]'",
             line);
  return {index, 0};
}

}  // namespace

LineChoice findChannel(const CaptureInfo& info, const std::string& wanted,
                       const char* line) {
  const int count = static_cast<int>(info.channels.size());
  // A lone "#" is looked up as a name.
  if (wanted.size() > 1 && wanted[0] == '#') {
    int index = -1;
    const auto [end, error] = std::from_chars(
        wanted.data() + 1, wanted.data() + wanted.size(), index);
    // The number must use up the text, so "#3x" is refused like an index out of range.
    if (error != std::errc() || end != wanted.data() + wanted.size() ||
        index < 0 || index >= count)
      notFound(info,
               std::string(line) + " channel '" + wanted + "' does not exist",
               line);
    return checked(info, index, line);
  }
  // Before the bracket parsing, so a channel whose own name is "bus[3]" is found as it stands.
  if (const auto index = uniqueMatch(info, wanted, line))
    return checked(info, *index, line);

  // A bit of a vector: name[N].
  const auto open = wanted.rfind('[');
  // Requiring something before the bracket keeps an empty name out of uniqueMatch(), where
  // suffix() uses "" to mean no match.
  if (open != std::string::npos && open > 0 && wanted.back() == ']') {
    int bit = 0;
    const char* first = wanted.data() + open + 1;
    const char* last = wanted.data() + wanted.size() - 1;
    const auto [end, error] = std::from_chars(first, last, bit);
    if (error == std::errc() && end == last) {
      if (const auto index = uniqueMatch(info, wanted.substr(0, open), line)) {
        const Channel& channel = info.channels[*index];
        // A range may run either way, [7:0] or [0:7], so the bounds are sorted before the test.
        const int low = std::min(channel.msb, channel.lsb);
        const int high = std::max(channel.msb, channel.lsb);
        // The offset counts from the most significant bit: bit 3 is at 7 - 3 = 4 in [7:0] and at 3
        // - 0 = 3 in [0:7].
        if (channel.width > 1 && bit >= low && bit <= high)
          return {*index, channel.msb >= channel.lsb ? channel.msb - bit
                                                     : bit - channel.msb};
        notFound(info,
                 std::string(line) + " channel '" + wanted +
                     "': no such bit in '" + channel.name + "'",
                 line);
      }
    }
  }
  notFound(info, std::string(line) + " channel '" + wanted + "' not found",
           line);
}

// ASCII bytes give 0 as well, which is why printable() handles them before calling this. Lead
// bytes 0xc0, 0xc1 and those from 0xf5 up never occur in UTF-8.
std::size_t utf8Length(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  const std::size_t n = c >= 0xf0 && c < 0xf5   ? 4
                        : c >= 0xe0 && c < 0xf0 ? 3
                        : c >= 0xc2 && c < 0xe0 ? 2
                                                : 0;
  // A character cut off by the end of the text counts as none, and the loop below stays within
  // bounds.
  if (n == 0 || at + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(text[at + k]) & 0xc0) != 0x80) return 0;
  return n;
}

std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Tested while text remains, so a name of exactly `limit` characters gets no dots. An escaped
    // byte counts as one character.
    if (shown >= limit) return out + "...";
    ++shown;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++i;
    } else if (const std::size_t n = c >= 0x80 ? utf8Length(text, i) : 0) {
      out.append(text.substr(i, n));  // a letter of a UTF-8 name
      i += n;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      out += escape;
      ++i;
    }
  }
  return out;
}

std::string listChannels(const CaptureInfo& info) {
  std::string text;
  for (std::size_t i = 0; i < info.channels.size(); ++i) {
    const Channel& channel = info.channels[i];
    // The index printed is the one findChannel() takes after "#".
    text += "  #" + std::to_string(i) + "  " + printable(channel.name);
    if (channel.analog)
      text += info.readsAnalog ? "  (analog)" : "  (analog, ignored)";
    if (info.showWidth) {
      text += "  width " + std::to_string(channel.width);
      if (channel.width > 1)
        text += " [" + std::to_string(channel.msb) + ":" +
                std::to_string(channel.lsb) + "]";
    }
    text += "\n";
  }
  if (info.channels.empty()) text += "  (none)\n";
  return text;
}

// "12.5kHz" has whole 12, fraction 5 with one digit and scale 1000: 12 * 1000 + 5 * 1000 / 10 =
// 12,500.
std::optional<std::uint64_t> parseSampleRate(const std::string& text) {
  // Digits with an optional fraction, then an optional SI prefix and "Hz".
  std::size_t i = 0;
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  int fractionDigits = 0;
  bool digits = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
       ++i) {
    // Holds `whole` to about 10^13, far from overflow when the next digit is added.
    if (whole > 1'000'000'000'000ull) return std::nullopt;
    whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
    digits = true;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i;
         i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
         ++i) {
      // Nine digits keep `fraction` under 10^9, on which the bound of fractionHz depends.
      if (fractionDigits == 9) return std::nullopt;
      fraction = fraction * 10 + static_cast<unsigned>(text[i] - '0');
      ++fractionDigits;
      digits = true;
    }
  }
  if (!digits) return std::nullopt;
  while (i < text.size() && text[i] == ' ') ++i;
  std::string unit = text.substr(i);
  if (unit.size() >= 2 && sameIgnoringCase(unit.substr(unit.size() - 2), "hz"))
    unit.resize(unit.size() - 2);
  int exponent = 0;
  // Kilo is taken in either case, but "m" is not read as mega.
  if (unit == "k" || unit == "K") {
    exponent = 3;
  } else if (unit == "M") {
    exponent = 6;
  } else if (unit == "G") {
    exponent = 9;
  } else if (!unit.empty()) {
    return std::nullopt;
  }
  // value = (whole + fraction / 10^fd) * 10^exponent, whole Hz only.
  std::uint64_t scale = 1;
  for (int e = 0; e < exponent; ++e) scale *= 10;
  std::uint64_t fractionScale = 1;
  for (int e = 0; e < fractionDigits; ++e) fractionScale *= 10;
  // Half the range is kept free, so adding the fraction, which is less than `scale`, cannot wrap.
  if (whole > (~std::uint64_t{0} / 2) / scale) return std::nullopt;
  const std::uint64_t fractionHz = fraction * scale;  // < 10^18
  // A remainder means a part of a hertz: "1.5" leaves 5 % 10 and is refused, while "1.5k" is 1500.
  if (fractionHz % fractionScale != 0) return std::nullopt;
  const std::uint64_t hz = whole * scale + fractionHz / fractionScale;
  if (hz == 0) return std::nullopt;
  return hz;
}

std::string formatSampleRate(std::uint64_t hz) {
  static constexpr struct {
    std::uint64_t scale;
    const char* unit;
  } Units[] = {{1'000'000'000, "GHz"}, {1'000'000, "MHz"}, {1'000, "kHz"}};
  // Largest unit first, so the first one that fits is used: 12,500 is below a megahertz and
  // becomes "12.5 kHz".
  for (const auto& [scale, unit] : Units) {
    if (hz >= scale) {
      char text[48];
      if (hz % scale == 0) {
        std::snprintf(text, sizeof text, "%llu %s",
                      static_cast<unsigned long long>(hz / scale), unit);
      } else {
        // Six significant digits, so an uneven rate may be shown rounded: 1,234,567 gives "1.23457
        // MHz".
        std::snprintf(text, sizeof text, "%.6g %s",
                      static_cast<double>(hz) / static_cast<double>(scale),
                      unit);
      }
      return text;
    }
  }
  return std::to_string(hz) + " Hz";
}

}  // namespace i2cdec::capture
