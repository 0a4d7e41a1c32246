// The header of a VCD: $timescale, $scope, $var, $comment and
// $enddefinitions.
#include <charconv>
#include <string>
#include <vector>

#include "capture/formats/i2c_framing.h"
#include "capture/formats/vcd_reader.h"

namespace i2cdec::capture::vcd {

// Turns the header's blocks into the state the samples half relies on: the time unit, the channel
// list, the identifier table and the hints about who wrote the file. The constructor runs
// readHeader, which takes one keyword at a time and hands the words that block collects to the
// parser for that keyword. It stops after $enddefinitions, leaving the scanner at the first value
// change. Once the samples are read, readSamples comes back to namesInDoubt and judgeNames to
// settle whether the channel names can be believed.
std::vector<std::string> VcdReader::block(std::string_view keyword) {
  // Taken before any word is read, so that a file ending early is reported with the line of the
  // keyword, not the last line.
  const std::uint64_t opened = scanner_.line();
  const std::string inside = "the " + std::string(keyword) +
                             " block opened on line " + std::to_string(opened);
  std::vector<std::string> words;
  for (;;) {
    std::string_view w = word(inside.c_str());
    if (w == "$end") return words;
    // An $end stuck to the word before it still closes the block: "1ns$end" yields "1ns".
    if (w.size() > 4 && w.substr(w.size() - 4) == "$end") {
      words.emplace_back(w.substr(0, w.size() - 4));
      return words;
    }
    words.emplace_back(w);
  }
}

void VcdReader::readHeader() {
  std::string_view w;
  for (bool first = true; scanner_.nextWord(w); first = false) {
    // A UTF-8 byte order mark before the first keyword (a Windows editor's).
    if (first && startsWith(w, "\xEF\xBB\xBF")) {
      w.remove_prefix(3);
      // The mark stood alone as a word; the keyword is the next one.
      if (w.empty()) continue;
    }
    if (w == "$enddefinitions") {
      // Reads through the closing $end, so the samples start on the word after it.
      block(w);
      return;
    }
    if (w == "$version") {
      // DSView's writer ("libsigrok4DSL") packs the channels it keeps, so
      // its files read as written.
      for (const std::string& v : block(w))
        libsigrok_ = libsigrok_ || (startsWith(v, "libsigrok") &&
                                    !startsWith(v, "libsigrok4DSL"));
      continue;
    }
    if (w == "$timescale") {
      readTimescale(block(w));
    } else if (w == "$scope") {
      const auto words = block(w);
      // "module top" pushes "top". A scope without a name pushes an empty string, so that its
      // $upscope still has an entry to pop.
      scope_.push_back(words.size() >= 2 ? words[1] : "");
    } else if (w == "$upscope") {
      block(w);
      if (scope_.empty()) scanner_.fail("$upscope without a $scope");
      scope_.pop_back();
    } else if (w == "$var") {
      readVar(block(w));
    } else if (w == "$comment") {
      readComment(block(w));
    } else if (startsWith(w, "$")) {
      block(w);  // $date, $version and the like
    } else {
      scanner_.fail("unknown token '" + std::string(w) + "' in the header");
    }
  }
  throw CaptureError("the file ends inside the header (no $enddefinitions)");
}

void VcdReader::readTimescale(const std::vector<std::string>& words) {
  std::string text, shown;
  for (const auto& w : words) {
    // Joined without blanks, "1 ns" and "1ns" both become "1ns"; the spaced form is kept for the
    // error message.
    text += w;
    shown += (shown.empty() ? "" : " ") + w;
  }
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
    ++digits;
  const std::string number = text.substr(0, digits);
  const std::string unit = text.substr(digits);
  static constexpr struct {
    const char* name;
    std::uint64_t denominator;
  } Units[] = {{"s", 1},
               {"ms", 1'000},
               {"us", 1'000'000},
               {"ns", 1'000'000'000},
               {"ps", 1'000'000'000'000},
               {"fs", 1'000'000'000'000'000}};
  for (const auto& [name, denominator] : Units) {
    // Compared as text, so "01" and "1000" are refused and stoull only ever sees one of three
    // short numbers.
    if (unit == name && (number == "1" || number == "10" || number == "100")) {
      // The unit is a fraction of a second: "10 us" becomes 10 / 1'000'000.
      unitNumerator_ = std::stoull(number);
      unitDenominator_ = denominator;
      return;
    }
  }
  scanner_.fail("$timescale '" + shown +
                "' is not 1, 10 or 100 of s, ms, us, ns, ps, fs");
}

void VcdReader::readVar(const std::vector<std::string>& words) {
  // $var type size identifier reference [range] $end
  if (words.size() < 4)
    scanner_.fail("$var needs a type, size, identifier and name");
  const std::string& type = words[0];
  int width = 0;
  const auto [end, error] = std::from_chars(
      words[1].data(), words[1].data() + words[1].size(), width);
  // The whole word has to be the number: "8x", an overflowing size and 0 all fail here.
  if (error != std::errc() || end != words[1].data() + words[1].size() ||
      width < 1)
    scanner_.fail("$var size '" + words[1] + "' is not a positive number");
  const std::string& id = words[2];
  std::string reference = words[3];
  // A Verilog escaped name ("\\SCL ", its blank the word's end): the name
  // is what follows the backslash.
  if (reference.size() > 1 && reference[0] == '\\') reference.erase(0, 1);
  std::string range;
  // A range may be split by blanks; "[7", ":0]" joins to "[7:0]".
  for (std::size_t i = 4; i < words.size(); ++i) range += words[i];
  // A range written onto the name is cut off it: "data[7:0]" gives "data" and "[7:0]".
  if (const auto open = reference.find('['); open != std::string::npos) {
    range = reference.substr(open) + range;
    reference.resize(open);
  }

  Channel channel;
  channel.width = width;
  channel.analog = type == "real" || type == "realtime";
  channel.msb = width - 1;
  channel.lsb = 0;
  // Scopes go outermost first, as in "top.bus.SCL".
  for (const auto& part : scope_) channel.name += part + ".";
  channel.name += reference;
  if (!range.empty()) {
    int msb = 0, lsb = 0;
    // Two numbers must be read: "[7:0]" gives 2, while "[0]" gives 1 and so ends up in the name.
    const bool pair = std::sscanf(range.c_str(), "[%d:%d]", &msb, &lsb) == 2;
    if (pair && width > 1) {
      channel.msb = msb;
      channel.lsb = lsb;
    } else {
      channel.name += range;  // a bit select on a one-bit signal: data[0]
    }
  }
  // A code declared again, such as one net seen from two scopes, keeps its first slot, so one
  // value change feeds each variable that shares it.
  int slot = ids_.find(id);
  if (slot == IdTable::Undeclared) {
    slot = slots_++;
    ids_.add(id, slot);
  }
  // Pushed together with info_.channels below: a LineChoice's channel indexes both vectors, so
  // they must stay the same length and order.
  variables_.push_back({slot, width});
  channel.signal = slot;
  info_.channels.push_back(std::move(channel));
}

// Asked only after the whole header is read, so $version and $comment may come in either order.
// With libsigrok as writer, 2 of 32 channels is in doubt, 8 of 8 is not, and a missing count
// leaves acquired_ at 0 and raises no doubt.
bool VcdReader::namesInDoubt() const {
  return libsigrok_ && acquired_ != 0 && acquired_ < channelsOf_;
}

// Runs after the last levels have gone to both the judge and the sampler, so a refusal comes when
// the consumer's samples have already been processed. Otherwise the sampling note is kept and the
// verdict appended after "; ".
std::string VcdReader::judgeNames(const FramingJudge& judge, LineChoice scl,
                                  LineChoice sda,
                                  const std::string& note) const {
  const std::string lines =
      "the lines named " +
      info_.channels[static_cast<std::size_t>(scl.channel)].name + " and " +
      info_.channels[static_cast<std::size_t>(sda.channel)].name;
  const std::string subset = "a libsigrok VCD of " + std::to_string(acquired_) +
                             " of the session's " +
                             std::to_string(channelsOf_) + " channels";
  if (!judge.framed())
    throw CaptureError(
        subset + ", and " + lines + " do not carry I2C (" + judge.counts() +
        "): libsigrok's VCD writer puts other channels' levels under the "
        "names it keeps unless those are the session's first; import the "
        "session (.sr) itself, or export it with -O csv");
  return (note.empty() ? "" : note + "; ") + subset +
         ", read as named: " + lines + " frame as I2C (" + judge.counts() + ")";
}

void VcdReader::readComment(const std::vector<std::string>& words) {
  // "Acquisition with 2/32 channels": libsigrok's count of those it wrote.
  for (std::size_t i = 0; i + 2 < words.size(); ++i) {
    // Tests three neighbouring words, so "with 2/32 channels" is found anywhere in the comment.
    if (words[i] != "with" || words[i + 2] != "channels") continue;
    const std::string& ratio = words[i + 1];
    const auto slash = ratio.find('/');
    if (slash == std::string::npos) continue;
    int k = 0, n = 0;
    const auto [kEnd, kError] =
        std::from_chars(ratio.data(), ratio.data() + slash, k);
    const auto [nEnd, nError] = std::from_chars(ratio.data() + slash + 1,
                                                ratio.data() + ratio.size(), n);
    // Both sides of the slash must be numbers to their last character; otherwise neither field
    // changes. A later match replaces an earlier one.
    if (kError == std::errc() && nError == std::errc() &&
        kEnd == ratio.data() + slash && nEnd == ratio.data() + ratio.size()) {
      acquired_ = k;
      channelsOf_ = n;
    }
  }
  // sigrok names its rate: "Acquisition with 2/8 channels at 1 MHz".
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] != "at") continue;
    std::string rate = words[i + 1];
    // Tries "1 MHz" as two words first, then the first word alone, for a rate like "1MHz" followed
    // by unrelated text. The result is what readSamples passes to chooseSampling.
    if (i + 2 < words.size()) rate += " " + words[i + 2];
    if (const auto hz = parseSampleRate(rate))
      info_.sampleRate = *hz;
    else if (const auto alone = parseSampleRate(words[i + 1]))
      info_.sampleRate = *alone;
  }
}

}  // namespace i2cdec::capture::vcd
