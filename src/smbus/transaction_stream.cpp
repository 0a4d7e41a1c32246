#include "smbus/transaction_stream.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace i2cdec::smbus {

namespace {

// Each field is put and got at its own width, straight from and to its
// place: a struct made field by field and then copied whole would be read
// back wider than it was written, which stalls the load until the stores
// are done.

template <typename T>
char* put(char* p, T value) {
  std::memcpy(p, &value, sizeof value);
  return p + sizeof value;
}

template <typename T>
const char* get(const char* p, T& value) {
  std::memcpy(&value, p, sizeof value);
  return p + sizeof value;
}

// The bytes of `count` values of T, which are one byte each, copied one by
// one: they were stored one at a time just before, and a wider load of
// them would wait for those stores.
template <typename T>
char* putBytes(char* p, const T* from, std::size_t count) {
  static_assert(sizeof(T) == 1);
  for (std::size_t i = 0; i < count; ++i) {
    p[i] = static_cast<char>(from[i]);
    asm("" ::: "memory");  // kept a loop, not made a call to memcpy
  }
  return p + count;
}

// A RawTransaction: line (8 bytes), checks with HasSample (4), segments
// (4), bytes (4), its sample (8) only where there is one (not from a
// control file); each segment's size (4), address (1) and acknowledge
// (1); its bytes, then their acknowledges.
constexpr std::uint32_t HasSample = 1u << 31;
static_assert(CheckCount < 31, "a check's bit is taken by HasSample");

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

// `count` values at `from` written at `p`; returns where they end.
// A Named: line (8), checks (4), data size (4), readFrom (4), address,
// command, second command, PEC expected, protocol, PEC and the flags
// below (1 each), its sample (8) where there is one; then its data.
enum Flag : std::uint8_t {
  SampleFollows = 1 << 0,
  CommandSet = 1 << 1,
  CommandExtSet = 1 << 2,
  PecByMatch = 1 << 3,
  Group = 1 << 4,
};

// Named as this file knows it, member for member: where Named gains a field,
// the sizes differ, and the field must be handed on here too.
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
              "each field of Named must be handed on here");

}  // namespace

void appendRaw(const RawTransaction& raw, OutText& out) {
  char* p = out.room(28 + raw.segments.size() * 6 + raw.bytes.size() * 2);
  p = put(p, raw.line);
  p = put(p, raw.checks | (raw.sample != 0 ? HasSample : 0));
  p = put(p, static_cast<std::uint32_t>(raw.segments.size()));
  p = put(p, static_cast<std::uint32_t>(raw.bytes.size()));
  if (raw.sample != 0) p = put(p, raw.sample);
  for (const Segment& s : raw.segments) {
    p = put(p, s.size());
    p = put(p, s.address);
    p = put(p, s.addressAck);
  }
  p = putBytes(p, raw.bytes.data(), raw.bytes.size());
  out.keep(putBytes(p, raw.acks.data(), raw.acks.size()));
}

const char* readRaw(const char* p, RawTransaction& raw) {
  std::uint32_t checks, segments, bytes;
  p = get(p, raw.line);
  p = get(p, checks);
  p = get(p, segments);
  p = get(p, bytes);
  raw.checks = checks & ~HasSample;
  raw.sample = 0;
  if ((checks & HasSample) != 0) p = get(p, raw.sample);
  raw.segments.resize(segments);
  std::uint32_t begin = 0;
  for (Segment& s : raw.segments) {
    std::uint32_t size;
    p = get(p, size);
    p = get(p, s.address);
    p = get(p, s.addressAck);
    s.begin = begin;
    s.end = begin += size;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(p);
  raw.bytes.assign(data, data + bytes);
  raw.acks.resize(bytes);
  if (bytes != 0) std::memcpy(raw.acks.data(), p + bytes, bytes);
  return p + 2 * bytes;
}

void appendNamed(const Named& named, OutText& out) {
  const auto flag = [](bool set, Flag f) { return set ? f : 0; };
  char* p = out.room(35 + named.data.size());
  p = put(p, named.line);
  p = put(p, named.checks);
  p = put(p, static_cast<std::uint32_t>(named.data.size()));
  p = put(p, static_cast<std::uint32_t>(named.readFrom));
  p = put(p, static_cast<std::uint8_t>(named.address));
  p = put(p, named.command.value_or(0));
  p = put(p, named.commandExt.value_or(0));
  p = put(p, named.pecExpected);
  p = put(p, named.protocol);
  p = put(p, named.pec);
  p = put(p,
          static_cast<std::uint8_t>(
              flag(named.sample != 0, SampleFollows) |
              flag(named.command.has_value(), CommandSet) |
              flag(named.commandExt.has_value(), CommandExtSet) |
              flag(named.pecByMatch, PecByMatch) | flag(named.group, Group)));
  if (named.sample != 0) p = put(p, named.sample);
  out.keep(putBytes(p, named.data.data(), named.data.size()));
}

const char* readNamed(const char* p, Named& named) {
  std::uint32_t size, readFrom;
  std::uint8_t address, command, commandExt, flags;
  p = get(p, named.line);
  p = get(p, named.checks);
  p = get(p, size);
  p = get(p, readFrom);
  p = get(p, address);
  p = get(p, command);
  p = get(p, commandExt);
  p = get(p, named.pecExpected);
  p = get(p, named.protocol);
  p = get(p, named.pec);
  p = get(p, flags);
  named.readFrom = readFrom;
  named.address = address;
  named.command.reset();
  if ((flags & CommandSet) != 0) named.command = command;
  named.commandExt.reset();
  if ((flags & CommandExtSet) != 0) named.commandExt = commandExt;
  named.pecByMatch = (flags & PecByMatch) != 0;
  named.group = (flags & Group) != 0;
  named.sample = 0;
  if ((flags & SampleFollows) != 0) p = get(p, named.sample);
  const auto* data = reinterpret_cast<const std::uint8_t*>(p);
  named.data.assign(data, data + size);
  return p + size;
}

}  // namespace i2cdec::smbus
