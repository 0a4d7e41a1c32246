#pragma once

// One run of the SMBus reading: the bus's events in, each transaction named,
// read as its protocol says (PMBus, Smart Battery) and handed to a writer,
// and a summary per device at the end.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "smbus/classify.h"
#include "smbus/pmbus.h"
#include "smbus/reading.h"
#include "smbus/sbs.h"
#include "smbus/transaction.h"

namespace i2cdec::smbus {

enum class Layer : std::uint8_t { Smbus, Pmbus, Sbs };
// The layer --protocol names: "smbus", "pmbus" or "sbs"; nothing for
// another word.
std::optional<Layer> layerNamed(std::string_view name);

struct Settings {
  Layer layer = Layer::Smbus;
  PecMode pec = PecMode::Auto;
  std::vector<int> devices;  // --device: only these (7-bit); all if none
  std::optional<std::uint8_t> voutMode;
};

// What one device did, for the summary.
struct DeviceSummary {
  std::uint64_t transactions = 0;
  std::uint64_t pecWrong = 0;
  std::uint64_t checked = 0;  // transactions with a check
  // Each command seen: its name (empty where the protocol names none) and
  // how many times.
  struct Command {
    std::string_view name;
    std::uint64_t count = 0;
  };
  std::map<int, Command> commands;
};
using Summary = std::map<int, DeviceSummary>;  // by 7-bit address

// Takes each transaction as it is read.
class TransactionWriter {
 public:
  virtual ~TransactionWriter() = default;
  virtual void transaction(const Named& named, const Reading& reading) = 0;
  // After the last one.
  virtual void finish(const Summary& summary) = 0;
};

class Session {
 public:
  // `writers`: each takes every transaction shown, in order.
  Session(const Settings& settings, std::vector<TransactionWriter*> writers);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void feed(const bus::Event& event, std::uint64_t sample = 0) {
    gatherer_.feed(event, sample);
  }
  // SCL low past tTIMEOUT inside the open transaction.
  void timedOut() { gatherer_.timedOut(); }

  // The two halves of a gathered transaction, for a caller that gathers
  // and names on one thread and shows on another.  name() calls
  // `onNamed(const Named&)` for each transaction of `raw` (one, or each
  // device's part of a Group Command), made in `named`; it reads nothing
  // that show() changes, so the two may run at once.
  template <typename OnNamed>
  void name(const RawTransaction& raw, Named& named, OnNamed&& onNamed) const;
  // A named transaction read, counted and handed to the writers, in order.
  void show(const Named& named);
  // The end of the input: the last transaction and the summary.
  void finish();

  const Summary& summary() const { return summary_; }

 private:
  void take(const RawTransaction& raw);
  bool shown(int address) const;
  bool readsAsBattery(int address) const;

  Settings settings_;
  std::vector<TransactionWriter*> writers_;
  Gatherer gatherer_;
  Pmbus pmbus_;
  Sbs sbs_;
  CommandRule rule_;
  Named named_;
  Reading reading_;
  Summary summary_;  // made from the counts below at the end
  // Per device: its counts and each command's, looked up by number as the
  // transactions come.
  struct Counts {
    std::uint64_t transactions = 0, pecWrong = 0, checked = 0;
    std::array<std::uint64_t, 256> commands{};
    std::array<std::string_view, 256> names{};
  };
  std::array<std::unique_ptr<Counts>, 128> counts_;
  std::array<bool, 128> shown_{};
};

template <typename OnNamed>
void Session::name(const RawTransaction& raw, Named& named,
                   OnNamed&& onNamed) const {
  // A Group Command: each device's part is a transaction of its own, with
  // a PEC over its own address and bytes.
  if (settings_.layer == Layer::Pmbus && isGroupCommand(raw)) {
    for (std::size_t s = 0; s < raw.segments.size(); ++s) {
      classify(raw, s, 1, settings_.pec, rule_, named);
      named.group = true;
      onNamed(named);
    }
    return;
  }
  classify(raw, 0, raw.segments.size(), settings_.pec, rule_, named);
  named.group = false;
  onNamed(named);
}

}  // namespace i2cdec::smbus
