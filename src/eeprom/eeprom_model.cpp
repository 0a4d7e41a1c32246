#include "eeprom/eeprom_model.h"

#include <algorithm>
#include <bit>

namespace i2cdec::eeprom {
namespace {

// The mask of the address bits a sequential read counts up in: the chip's,
// or its block's where the blocks are apart.
std::uint32_t wrapOf(const Geometry& g) {
  return (g.blockBytes != 0 && g.blockBytes < g.size ? g.blockBytes : g.size) -
         1;
}

}  // namespace

EepromModel::EepromModel(const Geometry& geometry)
    : geometry_(geometry),
      blockMask_(
          static_cast<std::uint8_t>(((1u << geometry.deviceAddressBits) - 1)
                                    << geometry.deviceBitsShift)),
      readWrap_(wrapOf(geometry)),
      bytes_(geometry.size, 0),
      known_(geometry.size, Known::Unknown),
      lines_(geometry.size, 0),
      pointer_(geometry.startAddress),
      pageMax_(geometry.page) {}

void EepromModel::list(const Finding& finding) { findings_.push_back(finding); }

// Inline, as every byte read comes here; the few findings listed are
// written out of line.
[[gnu::always_inline]] inline void EepromModel::placeRead(std::uint8_t value,
                                                          std::uint64_t line) {
  ++bytesRead_;
  if (!pointer_) {
    if (unplaced_++ == 0) unplacedLine_ = line;
    return;
  }
  const std::uint32_t address = *pointer_;
  Known how = Known::Read;
  if (known_[address] != Known::Unknown && bytes_[address] != value) {
    mismatch(address, value, line);
    how = Known::Mismatch;
  }
  note(address, value, how, line);
  pointer_ = nextRead(address);
}

[[gnu::always_inline]] inline void EepromModel::mismatch(std::uint32_t address,
                                                         std::uint8_t value,
                                                         std::uint64_t line) {
  const bool written = known_[address] == Known::Written;
  readsAgainstWrites_ += written;
  // Changed: an earlier read gave another value, and no write came
  // between.
  if (!readWrapped_)
    readChange_ |= !written && lines_[address] > lastWriteLine_
                       ? MovedBit | ChangedBit
                       : MovedBit;
  if (counted(FindingKind::ReadMismatch))
    list({line, FindingKind::ReadMismatch, address, bytes_[address], value, 0,
          0, known_[address]});
}

[[gnu::always_inline]] inline std::uint32_t EepromModel::nextRead(
    std::uint32_t address) {
  // A mask, not a division: this runs for every byte read.  Sizes and
  // blocks are powers of two.
  const std::uint32_t next = address + 1;
  if ((next & readWrap_) != 0) return next;
  readWrapped_ = true;
  return next - readWrap_ - 1;
}

const Event* EepromModel::readPlaced(const Event* e, const Event* const end) {
  // The memory's places and the address in locals: a store to a byte of
  // the memory could be one to any member, which would be read again after
  // each.
  std::uint8_t* const bytes = bytes_.data();
  Known* const known = known_.data();
  std::uint64_t* const lines = lines_.data();
  std::uint32_t address = *pointer_;
  std::int64_t highest = highest_ ? std::int64_t{*highest_} : -1;
  std::uint64_t read = 0;
  for (; e != end && e->kind >= EventKind::Ack; ++e) {
    if (e->kind < EventKind::Data) continue;
    ++read;
    const std::uint8_t value = e->value;
    Known how = Known::Read;
    if (known[address] != Known::Unknown && bytes[address] != value) {
      mismatch(address, value, e->line);
      how = Known::Mismatch;
    }
    bytes[address] = value;
    known[address] = how;
    lines[address] = e->line;
    highest = std::max(highest, std::int64_t{address});
    address = nextRead(address);
  }
  pointer_ = address;
  bytesRead_ += read;
  if (highest >= 0) highest_ = static_cast<std::uint32_t>(highest);
  return e;
}

inline void EepromModel::note(std::uint32_t address, std::uint8_t value,
                              Known how, std::uint64_t line) {
  bytes_[address] = value;
  known_[address] = how;
  lines_[address] = line;
  if (!highest_ || address > *highest_) highest_ = address;
}

// Inline, so that the loop over a run holds it in its body.
[[gnu::always_inline]] inline void EepromModel::stepOne(const Event& event) {
  switch (event.kind) {
    // Only a read or a write under way has anything to end.
    case EventKind::Start:
    case EventKind::RepeatedStart:
      if (phase_ >= Phase::Writing) endTransfer(event.line, false);
      phase_ = Phase::Addressed;
      return;
    case EventKind::Stop:
      if (phase_ >= Phase::Writing) endTransfer(event.line, true);
      phase_ = Phase::Idle;
      return;
    case EventKind::Address: {
      if (phase_ != Phase::Addressed) {
        phase_ = Phase::Idle;
        return;
      }
      const std::uint8_t device = event.value >> 1;
      if ((device & ~blockMask_) != geometry_.device) {
        phase_ = Phase::Idle;
        return;
      }
      reading_ = event.value & 1;
      block_ = static_cast<std::uint32_t>((device & blockMask_) >>
                                          geometry_.deviceBitsShift);
      phase_ = Phase::Acking;
      return;
    }
    case EventKind::Ack:
      if (phase_ == Phase::Acking) {
        refusing_ = false;
        phase_ = reading_ ? Phase::Reading : Phase::Writing;
        addressBytesSeen_ = 0;
        wordAddress_ = 0;
        pending_.clear();
        refusedData_ = false;
        refusedBytes_ = 0;
        haveByte_ = false;
        unplaced_ = 0;
        readStart_ = bytesRead_;
        if (reading_) randomReads_ += addressOnly_;
        addressOnly_ = false;
        readWrapped_ = false;
        readChange_ = 0;
      } else if (phase_ == Phase::Writing && haveByte_) {
        haveByte_ = false;
        writeByteAcked(byte_);
      }
      return;
    case EventKind::Nack:
      if (phase_ == Phase::Acking) {
        // Polling a busy chip gives a NACK per try: one finding for a run
        // of them.
        if (!reading_ && refusing_ && lastListed_ &&
            findings_.back().kind == FindingKind::RefusedWrite) {
          ++findings_.back().count;
        } else if (!reading_) {
          report({event.line, FindingKind::RefusedWrite, 0, 0, 0, 1});
        }
        // A refused read ends a run of refused writes.
        refusing_ = !reading_;
        phase_ = Phase::Idle;
      } else if (phase_ == Phase::Writing && haveByte_) {
        haveByte_ = false;
        // A refused word address byte leaves the address unknown and the
        // rest of the transfer meaningless; a refused data byte means that
        // the chip writes nothing of this transfer (write control high).
        if (addressBytesSeen_ < geometry_.addressBytes) {
          pointer_.reset();
          ambiguous_ = false;
          phase_ = Phase::Idle;
        } else {
          if (!refusedData_) refusedLine_ = event.line;
          refusedData_ = true;
          ++refusedBytes_;
        }
      }
      return;
    case EventKind::Data:
      if (phase_ == Phase::Writing) {
        haveByte_ = true;
        byte_ = event.value;
      } else if (phase_ == Phase::Reading) {
        placeRead(event.value, event.line);
      }
      return;
    case EventKind::DataAck:
    case EventKind::DataNack:
      return;  // step() takes them apart
  }
}

[[gnu::always_inline]] inline void EepromModel::step(const Event& event) {
  if (event.kind >= EventKind::DataAck) {
    const auto [data, acknowledge] = unpaired(event);
    stepOne(data);
    stepOne(acknowledge);
  } else {
    stepOne(event);
  }
}

std::size_t EepromModel::feed(Events events) {
  const Event* const begin = events.data();
  const Event* e = begin;
  const Event* const end = e + events.size();
  while (e != end) {
    // The bytes of a read and their ACKs, most of a capture, in a loop of
    // their own: nothing but a START, STOP or addressing ends a read.
    if (phase_ == Phase::Reading) {
      if (pointer_) {
        e = readPlaced(e, end);
      } else {
        for (; e != end && e->kind >= EventKind::Ack; ++e)
          if (e->kind >= EventKind::Data) placeRead(e->value, e->line);
      }
      if (e == end) break;
    }
    // The data bytes of a write, ACKed, after its word address: each is
    // the next byte the STOP commits.
    if (phase_ == Phase::Writing && !haveByte_ &&
        addressBytesSeen_ == geometry_.addressBytes) {
      for (; e != end && e->kind == EventKind::DataAck; ++e)
        pending_.push_back(e->value);
      if (e == end) break;
    }
    // Only a STOP that commits a write, or the ACK of a read while the
    // address is ambiguous, parts the pages a model stands for.
    if (pageMax_ != geometry_.page &&
        ((e->kind == EventKind::Stop && phase_ == Phase::Writing) ||
         (e->kind == EventKind::Ack && ambiguous_)) &&
        parts(*e))
      return static_cast<std::size_t>(e - begin);
    step(*e++);
  }
  return events.size();
}

std::uint32_t EepromModel::reach(std::uint32_t start,
                                 std::uint32_t count) const {
  return std::min(std::bit_floor(start ^ (start + count)), pageMax_);
}

bool EepromModel::parts(const Event& event) {
  if (event.kind == EventKind::Stop && phase_ == Phase::Writing) {
    // A write about to be committed that wraps within the smallest page:
    // each page up to the largest whose boundary it reaches or crosses
    // places it otherwise.
    const auto count = static_cast<std::uint32_t>(pending_.size());
    if (addressBytesSeen_ != geometry_.addressBytes || count == 0 ||
        refusedData_ || writeStart_ % geometry_.page + count <= geometry_.page)
      return false;
    partingPage_ = reach(writeStart_, count);
    return true;
  }
  if (event.kind == EventKind::Ack && phase_ == Phase::Acking && reading_ &&
      ambiguous_) {
    // A read takes the address a page-end write left.
    partingPage_ = ambiguousReach_;
    return true;
  }
  return false;
}

void EepromModel::standFor(std::uint32_t page, std::uint32_t pageMax) {
  geometry_.page = page;
  pageMax_ = pageMax;
  if (ambiguous_) {
    // Pages up to the reach of the write ended at their page's end.
    pointer_ = page <= ambiguousReach_ ? ambiguousEnd_ - page : ambiguousEnd_;
    ambiguous_ = false;
  }
}

void EepromModel::feed(const Event& event) { step(event); }

void EepromModel::writeByteAcked(std::uint8_t value) {
  if (addressBytesSeen_ < geometry_.addressBytes) {
    wordAddress_ = wordAddress_ << 8 | value;
    if (++addressBytesSeen_ == geometry_.addressBytes) {
      // Where blocks are apart, the word address's bits above the block
      // are ignored.
      const std::uint32_t blockBytes = geometry_.blockBytes;
      const std::uint32_t address =
          (blockBytes != 0
               ? block_ * blockBytes + wordAddress_ % blockBytes
               : block_ << (8 * geometry_.addressBytes) | wordAddress_) %
          geometry_.size;
      writeStart_ = address;
      pointer_ = address;
      ambiguous_ = false;
    }
    return;
  }
  pending_.push_back(value);
}

void EepromModel::endRead() {
  if (const std::uint64_t bytes = bytesRead_ - readStart_; bytes != 0) {
    ++shape_.reads;
    shape_.shortReads += bytes <= ReadShape::ShortRead;
    shape_.moved += (readChange_ & MovedBit) != 0;
    shape_.changed += (readChange_ & ChangedBit) != 0;
  }
  if (unplaced_ != 0) {
    report({unplacedLine_, FindingKind::UnplacedRead, 0, 0, 0, unplaced_});
    unplaced_ = 0;
  }
}

void EepromModel::endTransfer(std::uint64_t line, bool byStop) {
  if (phase_ == Phase::Reading) endRead();
  if (phase_ != Phase::Writing) return;
  const bool addressComplete = addressBytesSeen_ == geometry_.addressBytes;
  if (!addressComplete) {
    // Part of a word address: where the chip now points is unknown.
    if (addressBytesSeen_ != 0) {
      pointer_.reset();
      ambiguous_ = false;
    }
    return;
  }
  const auto count = static_cast<std::uint32_t>(pending_.size());
  if (refusedData_) {
    // The chip refused a data byte: it writes nothing of this transfer,
    // and its address stays where the word address put it.
    report({refusedLine_, FindingKind::RefusedData, writeStart_, 0, 0,
            count + refusedBytes_});
    pointer_ = writeStart_;
    ambiguous_ = false;
    pending_.clear();
    return;
  }
  if (pending_.empty()) {  // the address alone: pointer_ is set
    addressOnly_ = true;
    return;
  }
  if (!byStop) {
    report({line, FindingKind::AbandonedWrite, writeStart_, 0, 0, count});
    pointer_.reset();
    ambiguous_ = false;
    pending_.clear();
    return;
  }
  const std::uint32_t page = geometry_.page;
  const std::uint32_t pageStart = writeStart_ - writeStart_ % page;
  std::uint32_t offset = writeStart_ % page;
  const std::uint32_t room = page - offset;
  if (count > room)
    report({line, FindingKind::PageWrap, writeStart_, 0, 0, count - room,
            count > page ? count - page : 0});
  std::uint32_t readOnly = 0, readOnlyFirst = 0;
  for (std::uint8_t value : pending_) {
    const std::uint32_t address = pageStart + offset;
    if (geometry_.readOnlyFrom != 0 && address >= geometry_.readOnlyFrom) {
      if (readOnly++ == 0) readOnlyFirst = address;
    } else {
      note(address, value, Known::Written, line);
    }
    offset = offset + 1 == page ? 0 : offset + 1;
  }
  if (readOnly != 0)
    report({line, FindingKind::ReadOnlyWrite, readOnlyFirst, 0, 0, readOnly});
  bytesWritten_ += count - readOnly;
  lastWriteLine_ = line;
  pointer_ = pageStart + offset;
  // A write that ends at its page's end leaves the address at the page's
  // start; on the larger pages this model stands for too, after the write.
  // Which it is matters only if a read takes it before it is set again.
  ambiguous_ = pageMax_ != page && writeStart_ % page + count == page;
  if (ambiguous_) {
    ambiguousEnd_ = writeStart_ + count;
    ambiguousReach_ = reach(writeStart_, count);
  }
  pending_.clear();
}

void EepromModel::narrowTo(std::uint32_t size) {
  geometry_.size = size;
  readWrap_ = wrapOf(geometry_);
  bytes_.resize(size);
  known_.resize(size);
  lines_.resize(size);
  for (Finding& f : findings_) f.address %= size;
}

void EepromModel::finish(std::uint64_t line) {
  endTransfer(line, false);
  phase_ = Phase::Idle;
}

}  // namespace i2cdec::eeprom
