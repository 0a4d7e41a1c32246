#pragma once

// The EEPROM tool's first pass over a control file: the survey, and beside
// it the models the plan may choose among.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bus/control_file.h"
#include "bus/survey.h"
#include "eeprom/chips.h"
#include "eeprom/eeprom_model.h"
#include "eeprom/plan.h"

namespace i2cdec::eeprom {

// A generic chip of `size` bytes like the one modelled, for its page;
// nullptr for none.
const Chip* genericOfSize(std::uint32_t size, int addressBytes, int deviceBits);

// Whether `g` is a geometry a model can take, in an address space of
// `space` bytes.
bool valid(const Geometry& g, std::uint64_t space);

// The first pass: the survey, and beside it a model for each (base device,
// word address bytes) the plan may still choose, made when the device is
// first addressed.  Each has the geometry the plan gives that choice where
// the size does not hang on the traffic (a chip or --size); else a memory
// of every address the word address reaches, whose highest byte placed
// tells the size.
class FirstPass {
 public:
  explicit FirstPass(const PlanRequest& request)
      : request_(request),
        deviceBits_(request.chip ? request.chip->deviceAddressBits : 0),
        deviceMask_(request.chip ? request.chip->deviceMask() : 0) {
    if (request.addressBytes) {
      addressBytes_ = {*request.addressBytes};
    } else if (request.chip) {
      addressBytes_ = {request.chip->addressBytes};
    } else {
      addressBytes_ = {1, 2};
    }
  }

  // Fed the events beside feed(), which does not touch it.
  TrafficSurvey& surveyor() { return surveyor_; }
  void feed(const Run& run) {
    const Events events = run.events;
    // Each model takes the run from where its device was first addressed.
    const std::size_t existing = candidates_.size();
    for (const std::uint32_t i : run.addressings) {
      const int device = events[i].value >> 1;
      if (addressed_[device]) continue;
      addressed_[device] = true;
      addDevice(device, i == 0 ? previous_ : events[i - 1], i);
    }
    for (std::size_t c = 0; c < candidates_.size(); ++c)
      candidates_[c].model.feed(
          c < existing ? events : events.subspan(candidates_[c].from));
    if (!events.empty()) previous_ = events.back();
  }
  void finish(std::uint64_t line) {
    for (Candidate& c : candidates_) c.model.finish(line);
  }

  const Survey& survey() const { return surveyor_.survey(); }
  bool sizeKnown() const { return request_.chip || request_.size; }
  // The model of `device` with `addressBytes`; nullptr when the plan's
  // geometry for it is not one (the plan then says why).
  EepromModel* model(int device, int addressBytes) {
    for (Candidate& c : candidates_)
      if (c.device == device && c.addressBytes == addressBytes) return &c.model;
    return nullptr;
  }

  // The geometry the plan gives `device` with `addressBytes` before it
  // knows the traffic: the final one where the size is known, else the
  // memory of every address.
  Geometry geometryFor(int device, int addressBytes) const {
    Geometry g;
    g.device = static_cast<std::uint8_t>(device);
    g.deviceAddressBits = deviceBits_;
    if (request_.chip) {
      g.deviceBitsShift = request_.chip->deviceBitsShift;
      g.blockBytes = request_.chip->blockBytes;
    }
    g.startAddress = request_.startAddress;
    g.addressBytes = addressBytes;
    const std::uint64_t space = std::uint64_t{1}
                                << (8 * addressBytes + deviceBits_);
    if (!sizeKnown()) {
      g.size = static_cast<std::uint32_t>(space);
      g.page = request_.page.value_or(8);
      if (g.size % g.page != 0) g.page = 1;
      return g;
    }
    const Chip* like = request_.chip ? request_.chip
                                     : genericOfSize(*request_.size,
                                                     addressBytes, deviceBits_);
    g.size = request_.size ? *request_.size : like->size;
    g.page = request_.page ? *request_.page : like ? like->page : 0;
    if (request_.chip) g.readOnlyFrom = request_.chip->readOnlyFrom;
    return g;
  }

 private:
  struct Candidate {
    int device;
    int addressBytes;
    EepromModel model;
    std::size_t from;  // in the run it was made in, its first event
  };

  // `previous` is the event before the device's first addressing, at
  // `from` in the run under way.
  void addDevice(int device, const Event& previous, std::size_t from) {
    const int base =
        device >= 0x50 && device <= 0x57 ? device & ~deviceMask_ : device;
    if (request_.device ? base != *request_.device : base < 0x50 || base > 0x57)
      return;
    for (const Candidate& c : candidates_)
      if (c.device == base) return;
    for (const int a : addressBytes_) {
      const Geometry g = geometryFor(base, a);
      if (!valid(g, std::uint64_t{1} << (8 * a + deviceBits_))) continue;
      candidates_.push_back({base, a, EepromModel(g), from});
      // The traffic before the device's first addressing was for others,
      // which leaves a model as it starts; only the START that opens this
      // addressing is its own.
      if (previous.kind == EventKind::Start)
        candidates_.back().model.feed(previous);
    }
  }

  const PlanRequest& request_;
  int deviceBits_;
  int deviceMask_;  // those bits in the device address
  std::vector<int> addressBytes_;
  // Fed on the parsing thread: a cache line of its own each side, that the
  // models' thread does not share.
  alignas(64) TrafficSurvey surveyor_;
  alignas(64) std::vector<Candidate> candidates_;
  std::array<bool, 128> addressed_{};      // devices addressed so far
  Event previous_{EventKind::Stop, 0, 0};  // the last event of the last run
};

}  // namespace i2cdec::eeprom
