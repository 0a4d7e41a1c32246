/*
 * The gatherer's steps at a transaction's edges: opening it, handing it on and telling whether it
 * was cut.
 */
#include "smbus/transaction.h"

namespace i2cdec::smbus {

std::string_view checkName(int bit) {
  static constexpr std::string_view Names[CheckCount] = {
      "pec_wrong",    "pec_missing", "count_mismatch", "address_nack",
      "command_nack", "data_nack",   "pec_nack",       "last_read_acked",
      "cut_by_start", "cut_by_end",  "timeout"};
  return Names[bit];
}

void Gatherer::begin(std::uint64_t line, std::uint64_t sample) {
  current_.clear();
  current_.line = line;
  current_.sample = sample;
  open_ = true;
  awaitingAck_ = false;
}

void Gatherer::end() {
  // A START with no address after it leaves no segment, and is dropped without a call.
  if (!current_.segments.empty()) onTransaction_(current_);
  open_ = false;
  awaitingAck_ = false;
}

bool Gatherer::cutShort() const {
  if (awaitingAck_) return true;
  if (current_.segments.empty()) return false;
  const Segment& last = current_.segments.back();
  // The size test must come first: without it, acks could be empty or end with an earlier
  // segment's acknowledge.
  return last.read() && last.size() > 0 &&
         current_.acks.back() == Acknowledge::Ack;
}

void Gatherer::finish() {
  if (!open_) return;
  current_.checks |= CutByEnd;
  end();
}

}  // namespace i2cdec::smbus
