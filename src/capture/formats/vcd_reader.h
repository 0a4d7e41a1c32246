#pragma once

// Value change dump (IEEE 1364 section 18), streamed word by word: the
// header's $timescale, $scope, $var and $enddefinitions, then #time stamps
// and value changes.  Both sigrok's one-line-per-time-stamp layout and
// simulators' files read the same way, since only whitespace separates.
//
// The reader's class, shared by its header half (vcd_header.cpp: $timescale,
// $scope, $var) and its samples half (vcd_reader.cpp).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture/capture_error.h"
#include "capture/container/tokenizer.h"
#include "capture/reader.h"

namespace i2cdec::capture {
class FramingJudge;
class TimeSampler;
}  // namespace i2cdec::capture

namespace i2cdec::capture::vcd {

// Identifier codes are printable ASCII (33 to 126); the short ones, which
// nearly every file uses, are looked up in flat tables.
class IdTable {
 public:
  static constexpr int Undeclared = -1;

  void add(std::string_view id, int slot) {
    if (int* entry = flat(id)) {
      *entry = slot;
    } else {
      long_.emplace(std::string(id), slot);
    }
  }
  // The slot of a one-character code (33 to 126), as find has it.
  int findOne(unsigned char c) const { return one_[c - 33u]; }
  int find(std::string_view id) const {
    if (const int* entry = const_cast<IdTable*>(this)->flat(id)) return *entry;
    const auto it = long_.find(std::string(id));
    return it == long_.end() ? Undeclared : it->second;
  }

 private:
  static constexpr unsigned Printable = 94;
  int* flat(std::string_view id) {
    // Characters below '!' wrap to large codes and miss the tables.
    const auto code = [](char c) {
      return static_cast<unsigned>(static_cast<unsigned char>(c)) - 33u;
    };
    if (id.size() == 1 && code(id[0]) < Printable) return &one_[code(id[0])];
    if (id.size() == 2 && code(id[0]) < Printable && code(id[1]) < Printable)
      return &two_[code(id[0]) * Printable + code(id[1])];
    return nullptr;
  }
  std::array<int, Printable> one_ = filled<Printable>();
  std::vector<int> two_ = std::vector<int>(Printable * Printable, Undeclared);
  std::unordered_map<std::string, int> long_;

  template <std::size_t N>
  static std::array<int, N> filled() {
    std::array<int, N> a;
    a.fill(Undeclared);
    return a;
  }
};

inline bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The level a value character gives a line: 0 or 1, or -1 to keep the level
// it had (x and the unknown states).  z is a released line, pulled high.
inline int levelOf(char c) {
  switch (c) {
    case '0':
    case 'l':
    case 'L':
      return 0;
    case '1':
    case 'h':
    case 'H':
    case 'z':
    case 'Z':
      return 1;
    default:
      return -1;
  }
}

struct Variable {
  int slot;  // shared by variables with the same identifier code
  int width;
};

// A line fed by one identifier code.
struct Feed {
  int slot = -1;
  int width = 1;
  int bitOffset = 0;  // 0 = the most significant bit of the value
};

class VcdReader final : public Reader {
 public:
  explicit VcdReader(Input& input) : scanner_(input, nullptr) {
    info_.format = "VCD";
    info_.showWidth = true;
    readHeader();
  }

  const CaptureInfo& info() const override { return info_; }
  bool timeStamped() const override { return true; }

  std::string readSamples(LineChoice scl, LineChoice sda,
                          const Sampling& sampling, RunConsumer& consumer,
                          Progress& progress) override;

 private:
  std::string_view word(const char* inside) {
    std::string_view w;
    if (!scanner_.nextWord(w))
      throw CaptureError(std::string("the file ends inside ") + inside);
    return w;
  }
  // The words up to $end of a block opened by `keyword`.
  std::vector<std::string> block(std::string_view keyword);
  void readHeader();
  void readTimescale(const std::vector<std::string>& words);
  void readVar(const std::vector<std::string>& words);
  void readComment(const std::vector<std::string>& words);
  // libsigrok's VCD of some of a session's channels puts other channels'
  // levels under the names it keeps unless the kept ones come first in the
  // session's data, which the file does not say: the levels tell.
  bool namesInDoubt() const;
  // The note on names the levels bear out; refused where they do not.
  std::string judgeNames(const FramingJudge& judge, LineChoice scl,
                         LineChoice sda, const std::string& note) const;

  // What the value changes have said so far, between their words.
  struct Changes {
    Feed feeds[2];                 // SCL's and SDA's
    bool level[2] = {true, true};  // a released bus until told otherwise
    bool changed = false;          // since the last time stamp
    bool haveTime = false;
    std::int64_t time = 0;
    FramingJudge* judge = nullptr;  // where the names are in doubt
  };
  // sigrok-cli's line of an analog channel's value, "Voltage: 0.78 V DC".
  [[noreturn]] void refuseAnalogLine(const std::string& name);
  // The slot of a value's identifier code; fails for an undeclared one.
  int declaredSlot(std::string_view id);
  // A value (scalar: one character; vector: its bits) of `slot`.
  static void applyValue(Changes& c, int slot, std::string_view value);
  // A scalar change, the most common word by far: straight to the lines
  // that one-bit signal feeds; anything wider goes through applyValue.
  static void applyScalar(Changes& c, int slot, char value);
  void readTimeStamp(Changes& c, TimeSampler& sampler, std::string_view w);
  // One word, any word the value changes may hold.
  void readWord(Changes& c, TimeSampler& sampler, std::string_view w);
  // As many of the buffered words as the fast loop takes; `Judged`: the
  // levels also go to c.judge.
  template <bool Judged>
  void readCommonWords(Changes& c, TimeSampler& sampler);

  TextScanner scanner_;
  CaptureInfo info_;
  std::vector<Variable> variables_;
  IdTable ids_;
  int slots_ = 0;
  std::vector<std::string> scope_;
  bool libsigrok_ = false;             // $version names libsigrok
  int acquired_ = 0, channelsOf_ = 0;  // "Acquisition with 2/32 channels"
  std::uint64_t unitNumerator_ = 1;
  std::uint64_t unitDenominator_ = 1'000'000'000;  // 1 ns unless told
};

}  // namespace i2cdec::capture::vcd
