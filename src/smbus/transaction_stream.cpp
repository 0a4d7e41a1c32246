#include "smbus/transaction_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace i2cdec::smbus {

namespace {

// A RawTransaction's fields, its sample only where there is one (not from
// a control file); then each segment's size, address and acknowledge, its
// bytes and their acknowledges.  Each fixed part is written without the
// padding at its end.
struct RawFixed {
  std::uint64_t line;
  std::uint32_t checks;  // with HasSample
  std::uint32_t segments, bytes;
};
struct SegmentFixed {
  std::uint32_t size;
  std::uint8_t address;
  Acknowledge addressAck;
};
constexpr std::uint32_t HasSample = 1u << 31;
static_assert(CheckCount < 31, "a check's bit is taken by HasSample");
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

template <typename T>
const char* readValue(const char* p, T& value, std::size_t bytes = sizeof(T)) {
  std::memcpy(&value, p, bytes);
  return p + bytes;
}

// A Named's fields, its sample only where there is one; then its data.
struct NamedFixed {
  std::uint64_t line;
  std::uint32_t checks, dataSize, readFrom;
  std::uint8_t address, command, commandExt, pecExpected;
  Protocol protocol;
  PecState pec;
  std::uint8_t flags;  // the Flag bits below
};
enum Flag : std::uint8_t {
  SampleFollows = 1 << 0,
  CommandSet = 1 << 1,
  CommandExtSet = 1 << 2,
  PecByMatch = 1 << 3,
  Group = 1 << 4,
};
static_assert(std::is_trivially_copyable_v<NamedFixed>);

// Each fixed part as it is written: up to its last field, no padding.
constexpr std::size_t RawBytes = offsetof(RawFixed, bytes) + 4;
constexpr std::size_t SegmentBytes = offsetof(SegmentFixed, addressAck) + 1;
constexpr std::size_t NamedBytes = offsetof(NamedFixed, flags) + 1;

// Named as Fixed knows it, member for member: where Named gains a field,
// the sizes differ, and the field must be added to NamedFixed to be handed on.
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
              "each field of Named must be handed on by NamedFixed");

}  // namespace

void appendRaw(const RawTransaction& raw, std::string& out) {
  const RawFixed fixed{raw.line, raw.checks | (raw.sample != 0 ? HasSample : 0),
                       static_cast<std::uint32_t>(raw.segments.size()),
                       static_cast<std::uint32_t>(raw.bytes.size())};
  out.append(reinterpret_cast<const char*>(&fixed), RawBytes);
  if (raw.sample != 0) appendBytes(out, &raw.sample, 1);
  for (const Segment& s : raw.segments) {
    const SegmentFixed segment{s.size(), s.address, s.addressAck};
    out.append(reinterpret_cast<const char*>(&segment), SegmentBytes);
  }
  appendBytes(out, raw.bytes.data(), raw.bytes.size());
  appendBytes(out, raw.acks.data(), raw.acks.size());
}

const char* readRaw(const char* p, RawTransaction& raw) {
  RawFixed fixed;
  p = readValue(p, fixed, RawBytes);
  raw.line = fixed.line;
  raw.checks = fixed.checks & ~HasSample;
  raw.sample = 0;
  if ((fixed.checks & HasSample) != 0) p = readValue(p, raw.sample);
  raw.segments.resize(fixed.segments);
  std::uint32_t begin = 0;
  for (Segment& s : raw.segments) {
    SegmentFixed segment;
    p = readValue(p, segment, SegmentBytes);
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
  const auto flag = [](bool set, Flag f) { return set ? f : 0; };
  const NamedFixed fixed{
      named.line,
      named.checks,
      static_cast<std::uint32_t>(named.data.size()),
      static_cast<std::uint32_t>(named.readFrom),
      static_cast<std::uint8_t>(named.address),
      named.command.value_or(0),
      named.commandExt.value_or(0),
      named.pecExpected,
      named.protocol,
      named.pec,
      static_cast<std::uint8_t>(
          flag(named.sample != 0, SampleFollows) |
          flag(named.command.has_value(), CommandSet) |
          flag(named.commandExt.has_value(), CommandExtSet) |
          flag(named.pecByMatch, PecByMatch) | flag(named.group, Group))};
  out.append(reinterpret_cast<const char*>(&fixed), NamedBytes);
  if (named.sample != 0) appendBytes(out, &named.sample, 1);
  appendBytes(out, named.data.data(), named.data.size());
}

const char* readNamed(const char* p, Named& named) {
  NamedFixed fixed;
  p = readValue(p, fixed, NamedBytes);
  named.line = fixed.line;
  named.sample = 0;
  if ((fixed.flags & SampleFollows) != 0) p = readValue(p, named.sample);
  named.checks = fixed.checks;
  named.readFrom = fixed.readFrom;
  named.address = fixed.address;
  named.command.reset();
  if ((fixed.flags & CommandSet) != 0) named.command = fixed.command;
  named.commandExt.reset();
  if ((fixed.flags & CommandExtSet) != 0) named.commandExt = fixed.commandExt;
  named.pecExpected = fixed.pecExpected;
  named.protocol = fixed.protocol;
  named.pec = fixed.pec;
  named.pecByMatch = (fixed.flags & PecByMatch) != 0;
  named.group = (fixed.flags & Group) != 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(p);
  named.data.assign(data, data + fixed.dataSize);
  return p + fixed.dataSize;
}

}  // namespace i2cdec::smbus
