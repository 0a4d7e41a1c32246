/*
 * Carries transactions from the gatherer to the writers: take() names each one, show() reads it by
 * the chosen layer, counts it and passes it on. The Named and Reading objects are reused from one
 * transaction to the next, so a writer must copy what it wants to keep. finish() turns the counts
 * into the summary and comes last.
 */
#include "smbus/session.h"

#include <algorithm>

namespace i2cdec::smbus {

std::optional<Layer> layerNamed(std::string_view name) {
  if (name == "smbus") return Layer::Smbus;
  if (name == "pmbus") return Layer::Pmbus;
  if (name == "sbs") return Layer::Sbs;
  return std::nullopt;
}

// The gatherer's callback and the battery rule hold `this`, so the Session must stay where it was
// built.
Session::Session(const Settings& settings,
                 std::vector<TransactionWriter*> writers)
    : settings_(settings),
      writers_(std::move(writers)),
      gatherer_([this](const RawTransaction& raw) { take(raw); }),
      pmbus_(settings.voutMode) {
  // Worked out once, so that show() needs no search of the device list per transaction.
  for (std::size_t a = 0; a < shown_.size(); ++a)
    shown_[a] = settings_.devices.empty() ||
                std::find(settings_.devices.begin(), settings_.devices.end(),
                          static_cast<int>(a)) != settings_.devices.end();
  switch (settings_.layer) {
    case Layer::Smbus:
      break;
    case Layer::Pmbus:
      rule_ = [](int, std::uint8_t command) {
        return Pmbus::protocols(command);
      };
      break;
    case Layer::Sbs:
      rule_ = [this](int address, std::uint8_t command) {
        // An empty set tells the classifier that no protocols are known for this command.
        return readsAsBattery(address) ? Sbs::protocols(command)
                                       : ProtocolSet{0};
      };
      break;
  }
}

bool Session::readsAsBattery(int address) const {
  // A device list replaces the default address: with --device 0x16, 0x0B is no longer read as a
  // battery.
  return settings_.devices.empty() ? address == Sbs::BatteryAddress
                                   : shown(address);
}

bool Session::shown(int address) const {
  return shown_[static_cast<std::size_t>(address)];
}

void Session::take(const RawTransaction& raw) {
  name(raw, named_, [this](const Named& named) { show(named); });
}

void Session::show(const Named& named) {
  reading_.clear();
  switch (settings_.layer) {
    case Layer::Smbus:
      plainReading(named, reading_);
      break;
    case Layer::Pmbus:
      pmbus_.read(named, reading_);
      break;
    case Layer::Sbs:
      if (readsAsBattery(named.address))
        sbs_.read(named, reading_);
      else
        plainReading(named, reading_);
      break;
  }
  // The filter comes after the reading, so the PMBus layer has also seen the transactions of
  // devices that aren't shown.
  if (!shown(named.address)) return;
  auto& counts = counts_[static_cast<std::size_t>(named.address)];
  if (!counts) counts = std::make_unique<Counts>();
  ++counts->transactions;
  counts->pecWrong += named.pec == PecState::Wrong;
  counts->checked += named.checks != 0;
  if (named.command) {
    ++counts->commands[*named.command];
    // Keeps a view, not a copy: the characters must outlive the Session. The latest name wins.
    counts->names[*named.command] = reading_.name;
  }
  for (TransactionWriter* writer : writers_)
    writer->transaction(named, reading_);
}

void Session::finish() {
  // Must come first: the last open transaction may still arrive through take() and has to be
  // counted.
  gatherer_.finish();
  for (std::size_t a = 0; a < counts_.size(); ++a) {
    if (!counts_[a]) continue;
    const Counts& c = *counts_[a];
    DeviceSummary& device = summary_[static_cast<int>(a)];
    device.transactions = c.transactions;
    device.pecWrong = c.pecWrong;
    device.checked = c.checked;
    for (std::size_t code = 0; code < c.commands.size(); ++code)
      if (c.commands[code] != 0)
        device.commands[static_cast<int>(code)] = {c.names[code],
                                                   c.commands[code]};
  }
  for (TransactionWriter* writer : writers_) writer->finish(summary_);
}

}  // namespace i2cdec::smbus
