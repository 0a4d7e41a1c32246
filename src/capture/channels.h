#pragma once

// The channels a capture offers and how the user names one of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace i2cdec::capture {

struct Channel {
  std::string name;      // sigrok/CSV: as given; VCD: scoped path (tb.dut.scl)
  int width = 1;         // bits (VCD vectors); 1 elsewhere
  bool analog = false;   // volts (read where CaptureInfo::readsAnalog)
  int msb = 0, lsb = 0;  // VCD vector range, [msb:lsb]
  // VCD: the identifier code's signal; channels with the same one are one
  // net seen under several scopes (through module ports).  -1 elsewhere.
  int signal = -1;
};

// What a capture says about itself before its samples are read.
struct CaptureInfo {
  std::string format;  // "sigrok session v2", "VCD", "CSV"
  std::vector<Channel> channels;
  std::uint64_t sampleRate = 0;  // Hz, 0 when the file names none
  bool showWidth = false;        // --list prints the width (VCD)
  // The reader gives its analog channels' volts (Reader::readValues), so
  // that they can be chosen as SCL or SDA.
  bool readsAnalog = false;
  // What the reader noticed and the program says ("1 analog channel
  // ignored"), each as "note: ..." under the program's name.
  std::vector<std::string> notes;
};

// One line: a channel and, for a vector, which of its bits.
struct LineChoice {
  int channel = -1;
  int bitOffset = 0;  // 0 for one-bit channels; else 0 = most significant
};

// Finds the channel that `wanted` names: "#N", an exact name, a name that is
// unique ignoring case, a unique suffix of whole path parts ("scl" or
// "dut.scl" for tb.dut.scl, "tb.dut.scl" for TOP.tb.dut.scl), or a bit of a
// vector ("bus[3]").  Names that match only aliases of one signal are not
// ambiguous.  Throws CaptureError, listing the channels,
// when none or several match.
LineChoice findChannel(const CaptureInfo& info, const std::string& wanted,
                       const char* line);

// `text` fit to be shown in a message: control bytes and bytes that are no
// UTF-8 as \xNN, cut after `limit` characters.
std::string printable(std::string_view text, std::size_t limit = 40);

// The bytes of the UTF-8 character at `at` in `text`; 0 when there is none.
std::size_t utf8Length(std::string_view text, std::size_t at);

// The channel list as --list prints it, one line per channel.
std::string listChannels(const CaptureInfo& info);

// The highest rate any analyser samples at; a rate above it is a fault in
// the file or the command line, never a capture.
inline constexpr std::uint64_t MaxSampleRate = 100'000'000'000;

// Parses a sample rate: "1000000", "1 MHz", "12.5kHz", "2M"; whole Hz only.
std::optional<std::uint64_t> parseSampleRate(const std::string& text);

// "1 MHz", "12.5 kHz", "800 Hz".
std::string formatSampleRate(std::uint64_t hz);

}  // namespace i2cdec::capture
