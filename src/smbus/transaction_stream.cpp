#include "smbus/transaction_stream.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace i2cdec::smbus {

namespace {

// A RawTransaction's fields; then each segment's address, acknowledge and
// size, its bytes and their acknowledges.
struct RawFixed {
  std::uint64_t line, sample;
  std::uint32_t checks, segments, bytes;
};
struct SegmentFixed {
  std::uint8_t address;
  Acknowledge addressAck;
  std::uint32_t size;
};
static_assert(std::is_trivially_copyable_v<RawFixed> &&
              std::is_trivially_copyable_v<SegmentFixed>);

// RawTransaction and Segment as this file knows them, member for member:
// where either gains a field, the sizes differ, and the field must be
// handed on here too.
struct KnownRaw {
  std::uint64_t line, sample;
  std::vector<Segment> segments;
  std::vector<std::uint8_t> bytes;
  std::vector<Acknowledge> acks;
  std::uint32_t checks;
};
struct KnownSegment {
  std::uint8_t address;
  Acknowledge addressAck;
  std::uint32_t begin, end;
};
static_assert(sizeof(RawTransaction) == sizeof(KnownRaw) &&
                  sizeof(Segment) == sizeof(KnownSegment),
              "each field of a RawTransaction must be handed on");

template <typename T>
void appendBytes(std::string& out, const T* p, std::size_t count) {
  out.append(reinterpret_cast<const char*>(p), count * sizeof(T));
}

// The value at `p` into `value`; returns where it ends.
template <typename T>
const char* readValue(const char* p, T& value) {
  std::memcpy(&value, p, sizeof value);
  return p + sizeof value;
}

// A Named's fields but its data, which follows.
struct Fixed {
  std::uint64_t line, sample;
  std::uint32_t checks, dataSize, readFrom;
  std::uint8_t address, command, commandExt, pecExpected;
  Protocol protocol;
  PecState pec;
  bool hasCommand, hasCommandExt, pecByMatch, group;
};
static_assert(std::is_trivially_copyable_v<Fixed>);

// Named as Fixed knows it, member for member: where Named gains a field,
// the sizes differ, and the field must be added to Fixed to be handed on.
struct KnownNamed {
  std::uint64_t line, sample;
  int address;
  Protocol protocol;
  std::optional<std::uint8_t> command, commandExt;
  std::vector<std::uint8_t> data;
  std::size_t readFrom;
  PecState pec;
  std::uint8_t pecExpected;
  bool pecByMatch, group;
  std::uint32_t checks;
};
static_assert(sizeof(Named) == sizeof(KnownNamed),
              "each field of Named must be handed on by Fixed");

}  // namespace

void appendRaw(const RawTransaction& raw, std::string& out) {
  const RawFixed fixed{raw.line, raw.sample, raw.checks,
                       static_cast<std::uint32_t>(raw.segments.size()),
                       static_cast<std::uint32_t>(raw.bytes.size())};
  appendBytes(out, &fixed, 1);
  for (const Segment& s : raw.segments) {
    const SegmentFixed segment{s.address, s.addressAck, s.size()};
    appendBytes(out, &segment, 1);
  }
  appendBytes(out, raw.bytes.data(), raw.bytes.size());
  appendBytes(out, raw.acks.data(), raw.acks.size());
}

const char* readRaw(const char* p, RawTransaction& raw) {
  RawFixed fixed;
  p = readValue(p, fixed);
  raw.line = fixed.line;
  raw.sample = fixed.sample;
  raw.checks = fixed.checks;
  raw.segments.resize(fixed.segments);
  std::uint32_t begin = 0;
  for (Segment& s : raw.segments) {
    SegmentFixed segment;
    p = readValue(p, segment);
    s.address = segment.address;
    s.addressAck = segment.addressAck;
    s.begin = begin;
    s.end = begin += segment.size;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
  raw.bytes.assign(bytes, bytes + fixed.bytes);
  p += fixed.bytes;
  raw.acks.resize(fixed.bytes);
  std::memcpy(raw.acks.data(), p, fixed.bytes * sizeof(Acknowledge));
  return p + fixed.bytes * sizeof(Acknowledge);
}

void appendNamed(const Named& named, std::string& out) {
  const Fixed fixed{named.line,
                    named.sample,
                    named.checks,
                    static_cast<std::uint32_t>(named.data.size()),
                    static_cast<std::uint32_t>(named.readFrom),
                    static_cast<std::uint8_t>(named.address),
                    named.command.value_or(0),
                    named.commandExt.value_or(0),
                    named.pecExpected,
                    named.protocol,
                    named.pec,
                    named.command.has_value(),
                    named.commandExt.has_value(),
                    named.pecByMatch,
                    named.group};
  appendBytes(out, &fixed, 1);
  appendBytes(out, named.data.data(), named.data.size());
}

const char* readNamed(const char* p, Named& named) {
  Fixed fixed;
  p = readValue(p, fixed);
  named.line = fixed.line;
  named.sample = fixed.sample;
  named.checks = fixed.checks;
  named.readFrom = fixed.readFrom;
  named.address = fixed.address;
  named.command.reset();
  if (fixed.hasCommand) named.command = fixed.command;
  named.commandExt.reset();
  if (fixed.hasCommandExt) named.commandExt = fixed.commandExt;
  named.pecExpected = fixed.pecExpected;
  named.protocol = fixed.protocol;
  named.pec = fixed.pec;
  named.pecByMatch = fixed.pecByMatch;
  named.group = fixed.group;
  const auto* data = reinterpret_cast<const std::uint8_t*>(p);
  named.data.assign(data, data + fixed.dataSize);
  return p + fixed.dataSize;
}

}  // namespace i2cdec::smbus
