// Value change dump (IEEE 1364 section 18), streamed word by word: the
// header's $timescale, $scope, $var and $enddefinitions, then #time stamps
// and value changes.  Both sigrok's one-line-per-time-stamp layout and
// simulators' files read the same way, since only whitespace separates.
#include "capture/formats/vcd_reader.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/capture_error.h"
#include "capture/container/tokenizer.h"
#include "capture/formats/formats.h"
#include "capture/formats/i2c_framing.h"
#include "capture/reader.h"
#include "capture/time_sampler.h"

namespace i2cdec::capture {
namespace vcd {

int VcdReader::declaredSlot(std::string_view id) {
  if (id.empty()) scanner_.fail("a value without an identifier");
  const int slot = ids_.find(id);
  if (slot == IdTable::Undeclared)
    scanner_.fail("a value for the undeclared identifier '" + std::string(id) +
                  "'");
  return slot;
}

void VcdReader::refuseAnalogLine(const std::string& name) {
  scanner_.fail("'" + name +
                " ...' is an analog value (sigrok-cli writes its analog "
                "channels so, and drops logic samples where it does, even "
                "with -C of logic channels only); import the session (.sr) "
                "itself");
}

void VcdReader::applyValue(Changes& c, int slot, std::string_view value) {
  for (int line = 0; line < 2; ++line) {
    const Feed& feed = c.feeds[line];
    if (feed.slot != slot) continue;
    // Values shorter than the width are extended on the left: with x or z
    // when that is their first bit, else with 0.
    const long index =
        static_cast<long>(feed.bitOffset) -
        (static_cast<long>(feed.width) - static_cast<long>(value.size()));
    char bit;
    if (index >= 0 && index < static_cast<long>(value.size())) {
      bit = value[static_cast<std::size_t>(index)];
    } else {
      const char first = value[0];
      const bool unknown =
          first == 'x' || first == 'X' || first == 'z' || first == 'Z';
      bit = unknown ? first : '0';
    }
    const int l = levelOf(bit);
    if (l >= 0) c.level[line] = l == 1;
  }
}

void VcdReader::applyScalar(Changes& c, int slot, char value) {
  if (slot != c.feeds[0].slot && slot != c.feeds[1].slot) return;
  if (c.feeds[0].width != 1 || c.feeds[1].width != 1)
    return applyValue(c, slot, std::string_view(&value, 1));
  const int l = levelOf(value);
  if (l < 0) return;
  if (slot == c.feeds[0].slot) c.level[0] = l == 1;
  if (slot == c.feeds[1].slot) c.level[1] = l == 1;
}

void VcdReader::readTimeStamp(Changes& c, TimeSampler& sampler,
                              std::string_view w) {
  // Decimal digits only; up to 18 of them can't pass INT64_MAX.
  std::uint64_t t = 0;
  bool digits = w.size() > 1 && w.size() <= 19;
  for (std::size_t k = 1; k < w.size() && digits; ++k) {
    const unsigned d = static_cast<unsigned char>(w[k]) - unsigned{'0'};
    digits = d <= 9;
    t = t * 10 + d;
  }
  if (!digits) {
    // Long or odd: the careful parse, which knows overflow.
    const auto [end, error] =
        std::from_chars(w.data() + 1, w.data() + w.size(), t);
    const bool allDigits =
        w.size() > 1 &&
        w.find_first_not_of("0123456789", 1) == std::string_view::npos;
    if (allDigits && (error == std::errc::result_out_of_range ||
                      t > static_cast<std::uint64_t>(INT64_MAX)))
      scanner_.fail("'" + std::string(w) +
                    "' is a time stamp beyond 2^63 units: a longer "
                    "$timescale unit keeps it in range");
    if (error != std::errc() || end != w.data() + w.size() || w.size() == 1)
      scanner_.fail("'" + std::string(w) + "' is not a time stamp");
  }
  const auto next = static_cast<std::int64_t>(t);
  if (c.haveTime && next < c.time)
    scanner_.fail("'" + std::string(w) + "' goes back in time after '#" +
                  std::to_string(c.time) + "'");
  if (c.haveTime && next != c.time) {
    if (c.judge != nullptr) c.judge->see(levels(c.level[0], c.level[1]));
    sampler.at(c.time, levels(c.level[0], c.level[1]), c.changed);
    c.changed = false;
  }
  c.haveTime = true;
  c.time = next;
}

void VcdReader::readWord(Changes& c, TimeSampler& sampler, std::string_view w) {
  switch (w[0]) {
    case '#':
      readTimeStamp(c, sampler, w);
      break;
    case '0':
    case '1':
    case 'x':
    case 'X':
    case 'z':
    case 'Z':
    case 'u':
    case 'U':
    case 'w':
    case 'W':
    case 'l':
    case 'L':
    case 'h':
    case 'H':
    case '-':
      applyScalar(c, declaredSlot(w.substr(1)), w[0]);
      c.changed = true;
      break;
    case 'b':
    case 'B': {
      const std::string value(w.substr(1));
      if (value.empty()) scanner_.fail("an empty vector value");
      applyValue(c, declaredSlot(word("a vector value change")), value);
      c.changed = true;
      break;
    }
    case 'r':
    case 'R':
    case 's':
    case 'S': {
      // "SCL analog: 3.12 V DC": a name of two words.
      const std::string_view id = word("a value change");
      if (id.back() == ':')
        refuseAnalogLine(std::string(w) + " " + std::string(id));
      declaredSlot(id);
      c.changed = true;
      break;
    }
    case '$':
      if (w == "$comment") {
        block(w);
      } else if (w != "$dumpvars" && w != "$dumpall" && w != "$dumpon" &&
                 w != "$dumpoff" && w != "$end") {
        scanner_.fail("unknown token '" + std::string(w) + "'");
      }
      break;
    default:
      if (w.back() == ':') refuseAnalogLine(std::string(w));
      scanner_.fail("unknown token '" + std::string(w) + "'");
  }
}

// The words nearly every file is made of, read in place: time stamps of up
// to 15 digits, and scalar changes of one-character codes, separated by
// spaces and line feeds.  Anything else, and anything that would fail,
// leaves this loop for one trip through readWord, which reads the word
// again and knows every rule and message.
template <bool Judged>
void VcdReader::readCommonWords(Changes& c, TimeSampler& sampler) {
  const bool scalarFeeds = c.feeds[0].width == 1 && c.feeds[1].width == 1;
  const int slots[2] = {c.feeds[0].slot, c.feeds[1].slot};
  // Whatever the loop looks at lies before the last Margin bytes of what
  // the scanner holds, so no word can run past the bytes at hand.
  constexpr std::size_t Margin = 32;
  const std::string_view bytes = scanner_.buffered(4096);
  const char* const begin = bytes.data();
  const char* p = begin;
  const char* const stop =
      bytes.size() > Margin ? begin + bytes.size() - Margin : begin;
  std::uint64_t lineFeeds = 0;
  // Held in locals, so that they stay in registers.
  bool scl = c.level[0], sda = c.level[1], touched = c.changed,
       timed = c.haveTime;
  std::int64_t now = c.time;
  while (p < stop) {
    const char ch = *p;
    if (ch == '#') {
      unsigned digits;
      const auto next = static_cast<std::int64_t>(leadingDigits(p + 1, digits));
      const char* const q = p + 1 + digits;
      if (digits == 0 || digits > 15 ||
          SpaceKinds.kind[static_cast<unsigned char>(*q)] == 0)
        break;
      if (timed && next != now) {
        if (next < now) break;
        if constexpr (Judged) c.judge->see(levels(scl, sda));
        sampler.at(now, levels(scl, sda), touched);
        touched = false;
      }
      timed = true;
      now = next;
      // The whitespace after the word goes with it.
      lineFeeds += *q == '\n';
      p = q + 1;
    } else if ((ch == '0' || ch == '1') && scalarFeeds &&
               SpaceKinds.kind[static_cast<unsigned char>(p[2])] != 0) {
      const auto code = static_cast<unsigned char>(p[1]);
      if (code - 33u >= 94u) break;
      const int slot = ids_.findOne(code);
      if (slot == IdTable::Undeclared) break;
      const bool high = ch == '1';
      scl = slot == slots[0] ? high : scl;
      sda = slot == slots[1] ? high : sda;
      touched = true;
      lineFeeds += p[2] == '\n';
      p += 3;
    } else if (ch == '\n') {
      ++lineFeeds;
      ++p;
    } else if (ch == ' ') {
      ++p;
    } else {
      break;
    }
  }
  c.level[0] = scl;
  c.level[1] = sda;
  c.changed = touched;
  c.haveTime = timed;
  c.time = now;
  scanner_.consume(static_cast<std::size_t>(p - begin), lineFeeds);
}

std::string VcdReader::readSamples(LineChoice scl, LineChoice sda,
                                   const Sampling& sampling,
                                   RunConsumer& consumer, Progress& progress) {
  scanner_.setProgress(&progress);
  const SamplingRule rule = chooseSampling(sampling, info_.sampleRate);
  TimeSampler sampler(consumer, unitNumerator_, unitDenominator_, rule,
                      sampling.minPulsePicos, sampling.removed);
  std::optional<FramingJudge> judge;
  Changes c;
  c.feeds[0] = {variables_[scl.channel].slot, variables_[scl.channel].width,
                scl.bitOffset};
  c.feeds[1] = {variables_[sda.channel].slot, variables_[sda.channel].width,
                sda.bitOffset};
  if (namesInDoubt()) c.judge = &judge.emplace();
  for (std::string_view w;;) {
    if (c.judge != nullptr)
      readCommonWords<true>(c, sampler);
    else
      readCommonWords<false>(c, sampler);
    if (!scanner_.nextWord(w)) break;
    readWord(c, sampler, w);
  }
  if (!c.haveTime) throw CaptureError("no time stamps, so no samples");
  if (c.judge != nullptr) c.judge->see(levels(c.level[0], c.level[1]));
  sampler.at(c.time, levels(c.level[0], c.level[1]), c.changed);
  sampler.finish();
  return judge ? judgeNames(*judge, scl, sda, rule.note) : rule.note;
}

}  // namespace vcd

using vcd::VcdReader;

const Format VcdFormat{
    "VCD", ".vcd",
    [](const Sniff& sniff) {
      // '$' keywords, after a UTF-8 BOM and blanks.
      const auto head = sniff.head;
      std::size_t i = 0;
      if (head.size() >= 3 && head[0] == 0xEF && head[1] == 0xBB &&
          head[2] == 0xBF)
        i = 3;
      while (i < head.size() && (head[i] == ' ' || head[i] == '\t' ||
                                 head[i] == '\r' || head[i] == '\n'))
        ++i;
      return i < head.size() && head[i] == '$' ? Confidence::Certain
                                               : Confidence::None;
    },
    [](Input& input) -> std::unique_ptr<Reader> {
      return std::make_unique<VcdReader>(input);
    }};

}  // namespace i2cdec::capture
