#include "smbus/classify.h"

#include <array>
#include <span>

#include "smbus/pec.h"

namespace i2cdec::smbus {

std::string_view protocolName(Protocol protocol) {
  switch (protocol) {
    case Protocol::QuickCommand:
      return "Quick Command";
    case Protocol::SendByte:
      return "Send Byte";
    case Protocol::ReceiveByte:
      return "Receive Byte";
    case Protocol::WriteByte:
      return "Write Byte";
    case Protocol::WriteWord:
      return "Write Word";
    case Protocol::ReadByte:
      return "Read Byte";
    case Protocol::ReadWord:
      return "Read Word";
    case Protocol::Write32:
      return "Write 32";
    case Protocol::Read32:
      return "Read 32";
    case Protocol::Write64:
      return "Write 64";
    case Protocol::Read64:
      return "Read 64";
    case Protocol::ProcessCall:
      return "Process Call";
    case Protocol::BlockWrite:
      return "Block Write";
    case Protocol::BlockRead:
      return "Block Read";
    case Protocol::BlockProcessCall:
      return "Block Write-Block Read Process Call";
    case Protocol::HostNotify:
      return "Host Notify";
    case Protocol::I2c:
      return "I2C";
  }
  return "I2C";
}

namespace {

constexpr std::uint8_t HostAddress = 0x08;

// One way of reading the bytes: a protocol, with or without a PEC.
// No member has a default: a transaction's list of shapes is set up once
// for each, and only as far as it is filled.
struct Shape {
  Protocol protocol;
  bool pec;
  bool countMismatch;
  bool extended;  // a prefix and a second command byte before the payload
  int score;      // where weighed, else -1000
  bool fits;      // the command takes this protocol, or nothing is known
};

// The shapes that `segments` fit with the last byte taken as a PEC or not,
// at most a few.
class Shapes {
 public:
  void add(Protocol protocol, bool pec, bool countMismatch = false,
           bool extended = false) {
    if (size_ < list_.size())
      list_[size_++] = {protocol, pec, countMismatch, extended, -1000, false};
  }
  void addExtended(Protocol protocol, bool pec) {
    add(protocol, pec, false, true);
  }
  std::span<Shape> all() { return {list_.data(), size_}; }

 private:
  std::array<Shape, 12> list_;
  std::size_t size_ = 0;
};

bool isBlock(Protocol protocol) {
  return protocol == Protocol::BlockWrite || protocol == Protocol::BlockRead ||
         protocol == Protocol::BlockProcessCall;
}

bool hasCommand(Protocol protocol) {
  return protocol != Protocol::QuickCommand &&
         protocol != Protocol::ReceiveByte &&
         protocol != Protocol::HostNotify && protocol != Protocol::I2c;
}

bool isPrefix(ProtocolSet allowed) { return (allowed & ExtendedCommand) != 0; }

void writeShapes(std::span<const std::uint8_t> w, bool pec,
                 std::uint8_t address, ProtocolSet allowed, Shapes& shapes) {
  const std::size_t m = w.size() - (pec ? 1 : 0);
  if (w.size() == 3 && !pec && address >> 1 == HostAddress)
    shapes.add(Protocol::HostNotify, false);
  switch (m) {
    case 1:
      shapes.add(Protocol::SendByte, pec);
      break;
    case 2:
      shapes.add(Protocol::WriteByte, pec);
      break;
    case 3:
      shapes.add(Protocol::WriteWord, pec);
      break;
    case 5:
      shapes.add(Protocol::Write32, pec);
      break;
    case 9:
      shapes.add(Protocol::Write64, pec);
      break;
    default:
      break;
  }
  if (m >= 3 && w[1] == m - 2) {
    shapes.add(Protocol::BlockWrite, pec);
  } else if (m >= 2 && (allowed & bit(Protocol::BlockWrite)) != 0) {
    shapes.add(Protocol::BlockWrite, pec, true);
  }
}

void readShapes(std::size_t written, std::span<const std::uint8_t> w,
                std::span<const std::uint8_t> r, bool pec, ProtocolSet allowed,
                Shapes& shapes) {
  const std::size_t m = r.size() - (pec ? 1 : 0);
  if (m == 0) return;
  if (written == 1) {
    switch (m) {
      case 1:
        shapes.add(Protocol::ReadByte, pec);
        break;
      case 2:
        shapes.add(Protocol::ReadWord, pec);
        break;
      case 4:
        shapes.add(Protocol::Read32, pec);
        break;
      case 8:
        shapes.add(Protocol::Read64, pec);
        break;
      default:
        break;
    }
    if (m >= 2 && r[0] == m - 1)
      shapes.add(Protocol::BlockRead, pec);
    else if ((allowed & bit(Protocol::BlockRead)) != 0)
      shapes.add(Protocol::BlockRead, pec, true);
  }
  if (written == 3 && m == 2) shapes.add(Protocol::ProcessCall, pec);
  if (written >= 2) {
    const bool fits = w[1] == written - 2 && m >= 2 && r[0] == m - 1;
    if (fits)
      shapes.add(Protocol::BlockProcessCall, pec);
    else if ((allowed & bit(Protocol::BlockProcessCall)) != 0)
      shapes.add(Protocol::BlockProcessCall, pec, true);
  }
}

// The extended forms of a prefix's command: its second byte, then a byte or
// word written or read.  `refused`: the device NACKed the second byte.
void extendedShapes(std::span<const std::uint8_t> w,
                    std::span<const std::uint8_t> r, bool twoPart, bool refused,
                    Shapes& shapes) {
  for (const bool pec : {false, true}) {
    const std::size_t p = pec ? 1 : 0;
    if (twoPart) {
      if (w.size() != 2 || r.size() <= p) continue;
      if (r.size() - p == 1) shapes.addExtended(Protocol::ReadByte, pec);
      if (r.size() - p == 2) shapes.addExtended(Protocol::ReadWord, pec);
    } else if (w.size() > p) {
      const std::size_t m = w.size() - p;
      // Both command bytes and no more: an extended command the device
      // refused, named as a Send Byte is where the command alone is refused.
      if (m == 2 && refused) shapes.addExtended(Protocol::SendByte, pec);
      if (m == 3) shapes.addExtended(Protocol::WriteByte, pec);
      if (m == 4) shapes.addExtended(Protocol::WriteWord, pec);
    }
  }
}

void append(std::vector<std::uint8_t>& data, std::span<const std::uint8_t> b) {
  data.insert(data.end(), b.begin(), b.end());
}

// The payload of `protocol`: the bytes after the command and count, with no
// PEC.
void payload(Protocol protocol, std::span<const std::uint8_t> w,
             std::span<const std::uint8_t> r, Named& out) {
  out.data.clear();
  switch (protocol) {
    case Protocol::QuickCommand:
    case Protocol::SendByte:
      break;
    case Protocol::ReceiveByte:
    case Protocol::ReadByte:
    case Protocol::ReadWord:
    case Protocol::Read32:
    case Protocol::Read64:
      append(out.data, r);
      break;
    case Protocol::WriteByte:
    case Protocol::WriteWord:
    case Protocol::Write32:
    case Protocol::Write64:
      append(out.data, w.subspan(1));
      break;
    case Protocol::HostNotify:
      append(out.data, w);
      break;
    case Protocol::ProcessCall:
      append(out.data, w.subspan(1));
      out.readFrom = out.data.size();
      append(out.data, r);
      return;
    case Protocol::BlockWrite:
      append(out.data, w.subspan(2));
      break;
    case Protocol::BlockRead:
      append(out.data, r.subspan(1));
      break;
    case Protocol::BlockProcessCall:
      append(out.data, w.subspan(2));
      out.readFrom = out.data.size();
      append(out.data, r.subspan(1));
      return;
    case Protocol::I2c:
      break;
  }
  out.readFrom = r.empty() ? out.data.size() : 0;
}

// The acknowledges that the protocol wants and did not get.
std::uint32_t acknowledgeChecks(const RawTransaction& raw,
                                std::span<const Segment> segments,
                                const Named& named) {
  std::uint32_t checks = 0;
  for (const Segment& s : segments)
    if (s.addressAck == Acknowledge::Nack) checks |= AddressNack;
  if (named.protocol == Protocol::I2c) return checks;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const Segment& s = segments[k];
    const bool lastSegment = k + 1 == segments.size();
    for (std::uint32_t i = s.begin; i < s.end; ++i) {
      const Acknowledge ack = raw.acks[i];
      const bool lastByte = i + 1 == s.end;
      if (s.read()) {
        if (!lastByte && ack == Acknowledge::Nack) checks |= DataNack;
        if (lastByte && ack == Acknowledge::Ack &&
            (raw.checks & CutByStart) == 0)
          checks |= LastReadAcked;
      } else if (ack == Acknowledge::Nack) {
        if (lastByte && lastSegment && named.pec != PecState::None)
          checks |= PecNack;
        else if (i == s.begin && hasCommand(named.protocol))
          checks |= CommandNack;
        else if (i == s.begin + 1 && named.commandExt)
          checks |= CommandNack;  // an extended command's own byte
        else
          checks |= DataNack;
      }
    }
  }
  return checks;
}

}  // namespace

bool isGroupCommand(const RawTransaction& raw) {
  if (raw.segments.size() < 2) return false;
  for (const Segment& s : raw.segments)
    if (s.read() || s.size() == 0) return false;
  return true;
}

void classify(const RawTransaction& raw, std::size_t first, std::size_t count,
              PecMode mode, const CommandRule& rule, Named& out) {
  const std::span<const Segment> segments(raw.segments.data() + first, count);
  out.line = raw.line;
  out.sample = raw.sample;
  out.address = segments[0].address >> 1;
  out.command.reset();
  out.commandExt.reset();
  out.pec = PecState::None;
  out.pecByMatch = false;
  out.checks = raw.checks;
  out.readFrom = 0;

  std::span<const std::uint8_t> w, r;
  bool twoPart = false;
  if (count == 1) {
    (segments[0].read() ? r : w) = raw.bytesOf(segments[0]);
  } else if (count == 2 && !segments[0].read() && segments[1].read() &&
             segments[0].size() >= 1 &&
             segments[0].address >> 1 == segments[1].address >> 1) {
    w = raw.bytesOf(segments[0]);
    r = raw.bytesOf(segments[1]);
    twoPart = true;
  }
  const bool shaped = count == 1 || twoPart;
  const ProtocolSet allowed =
      shaped && !w.empty() && rule ? rule(out.address, w[0]) : ProtocolSet{0};

  // The CRC of everything before the last byte, and that byte.
  std::uint8_t crc = 0;
  std::uint8_t lastByte = 0;
  bool any = false;
  for (const Segment& s : segments) {
    if (any) crc = pecStep(crc, lastByte);
    lastByte = s.address;
    any = true;
    for (const std::uint8_t b : raw.bytesOf(s)) {
      crc = pecStep(crc, lastByte);
      lastByte = b;
    }
  }

  Shapes shapes;
  const std::size_t finalBytes = twoPart ? r.size() : w.size() + r.size();
  if (count == 1 && finalBytes == 0) shapes.add(Protocol::QuickCommand, false);
  for (const bool pec : {false, true}) {
    if (!shaped || finalBytes == 0 || (pec && finalBytes < 2)) continue;
    if (twoPart)
      readShapes(w.size(), w, r, pec, allowed, shapes);
    else if (!w.empty())
      writeShapes(w, pec, segments[0].address, allowed, shapes);
    else if (r.size() - (pec ? 1 : 0) == 1)
      shapes.add(Protocol::ReceiveByte, pec);
  }
  if (isPrefix(allowed) && w.size() >= 2)
    extendedShapes(w, r, twoPart,
                   raw.acks[segments[0].begin + 1] == Acknowledge::Nack,
                   shapes);

  const bool matches = crc == lastByte;
  // The protocols the command takes as itself; a prefix takes none, its
  // extended forms (the only shapes made with it) being its own.
  const ProtocolSet plain = isPrefix(allowed) ? ProtocolSet{0} : allowed;
  // Auto weighs every shape; on wants a PEC (or a Quick Command) and falls
  // back to the shapes without one, which then lack it; off wants none.
  const Shape* chosen = nullptr;
  bool missing = false;
  for (int pass = 0; pass < 2 && chosen == nullptr; ++pass) {
    missing = pass == 1;
    for (Shape& s : shapes.all()) {
      const bool quick = s.protocol == Protocol::QuickCommand;
      const bool wanted = pass == 1              ? !s.pec
                          : mode == PecMode::On  ? s.pec || quick
                          : mode == PecMode::Off ? !s.pec
                                                 : true;
      // A PEC that does not match is taken only where something else says
      // it is there: --pec on, the command's length, a block's count.
      const bool consistent = s.extended || (plain & bit(s.protocol)) != 0;
      const bool counted = isBlock(s.protocol) && !s.countMismatch;
      if (!wanted || (s.pec && !matches && mode == PecMode::Auto &&
                      !consistent && !counted))
        continue;
      // Each shape's weight: fitting the command, then the PEC's match; of
      // equals, the first (a fixed size before a block).
      s.fits = allowed == 0 || consistent;
      s.score = (s.fits ? 8 : 0) + (s.pec ? (matches ? 4 : 0) : 2) -
                (s.countMismatch ? 1 : 0);
      if (chosen == nullptr || s.score > chosen->score) chosen = &s;
    }
    if (mode != PecMode::On) break;
  }
  if (chosen == nullptr) {
    out.protocol = Protocol::I2c;
    out.data.clear();
    for (const Segment& s : segments) append(out.data, raw.bytesOf(s));
    out.checks |= acknowledgeChecks(raw, segments, out);
    return;
  }
  const Shape best = *chosen;
  if (missing && best.protocol != Protocol::QuickCommand)
    out.checks |= PecMissing;
  out.protocol = best.protocol;
  if (best.pec) {
    out.pec = matches ? PecState::Ok : PecState::Wrong;
    out.pecExpected = crc;
    if (!matches) out.checks |= PecWrong;
    // By match: a shape without a PEC fitted as well as this one did.
    if (mode == PecMode::Auto && matches)
      for (const Shape& s : shapes.all())
        if (!s.pec && !s.countMismatch && s.score > -1000 &&
            s.fits == best.fits)
          out.pecByMatch = true;
    if (r.empty())
      w = w.first(w.size() - 1);
    else
      r = r.first(r.size() - 1);
  }
  if (best.countMismatch) out.checks |= CountMismatch;
  if (hasCommand(best.protocol)) out.command = w[0];
  if (best.extended) out.commandExt = w[1];
  payload(best.protocol, best.extended ? w.subspan(1) : w, r, out);
  out.checks |= acknowledgeChecks(raw, segments, out);
}

}  // namespace i2cdec::smbus
