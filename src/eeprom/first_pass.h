#pragma once

// The EEPROM tool's first pass over a control file: the survey, and beside
// it the models the plan may choose among.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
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

// The smallest and largest page of the chips of `addressBytes` word address
// bytes (and no device address bits) of `size` bytes, or of any size for 0;
// {0, 0} for none.
std::pair<std::uint32_t, std::uint32_t> pageRange(int addressBytes,
                                                  std::uint32_t size);

// The first pass: the survey, and beside it a model for each (base device,
// word address bytes) the plan may still choose, made when the device is
// first addressed.  Each has the geometry the plan gives that choice where
// the size does not hang on the traffic (a chip or --size); else a memory
// of every address the word address reaches, whose highest byte placed
// tells the size.
class FirstPass {
 public:
  // `keepEveryPage` where the file can't be read again: no page a chip may
  // have is dropped.  The request is held by reference, so it must outlive
  // the pass: a temporary is refused.
  explicit FirstPass(PlanRequest&& request,
                     bool keepEveryPage = false) = delete;
  explicit FirstPass(const PlanRequest& request, bool keepEveryPage = false)
      : request_(request),
        keepEveryPage_(keepEveryPage),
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

  void feed(const Run& run) {
    const Events events = run.events;
    // The survey here, not on the parser's thread, which is the slower of
    // the two: the models leave this one time to spare.
    for (const Event& e : events) surveyor_.feed(e);
    // Each model takes the run from where its device was first addressed.
    const std::size_t existing = candidates_.size();
    for (const std::uint32_t i : run.addressings) {
      const int device = events[i].value >> 1;
      if (addressed_[device]) continue;
      addressed_[device] = true;
      addDevice(device, i == 0 ? previous_ : events[i - 1], i);
    }
    // Models made as pages part in this run go on from where they part.
    for (std::size_t c = 0; c < candidates_.size(); ++c) {
      std::size_t at = c < existing ? 0 : candidates_[c].from;
      while ((at += candidates_[c].model.feed(events.subspan(at))) <
             events.size())
        part(c, at);
    }
    dropTrailing();
    if (!events.empty()) previous_ = events.back();
  }
  void finish(std::uint64_t line) {
    for (Candidate& c : candidates_) c.model.finish(line);
  }

  const Survey& survey() const { return surveyor_.survey(); }
  bool sizeKnown() const { return request_.chip || request_.size; }
  // The model of `device` with `addressBytes`, of the smallest page; nullptr
  // when the plan's geometry for it is not one (the plan then says why).
  EepromModel* model(int device, int addressBytes) {
    for (Candidate& c : candidates_)
      if (c.device == device && c.addressBytes == addressBytes) return &c.model;
    return nullptr;
  }
  // The one of the fewest reads that disagree with writes: the page that
  // fits the traffic best.
  EepromModel* bestModel(int device, int addressBytes) {
    EepromModel* best = nullptr;
    for (Candidate& c : candidates_)
      if (c.device == device && c.addressBytes == addressBytes &&
          (!best || c.model.readsAgainstWrites() < best->readsAgainstWrites()))
        best = &c.model;
    return best;
  }
  // The one that stands for `page`; nullptr for none.
  EepromModel* model(int device, int addressBytes, std::uint32_t page) {
    for (Candidate& c : candidates_)
      if (c.device == device && c.addressBytes == addressBytes &&
          c.model.geometry().page <= page && page <= c.model.pageMax())
        return &c.model;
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
      // The smallest page a chip of these addresses has; the model stands
      // for the others too (pagesFor()).
      g.size = static_cast<std::uint32_t>(space);
      g.page =
          request_.page ? *request_.page : pageRange(addressBytes, 0).first;
      if (g.page == 0 || g.size % g.page != 0) g.page = 1;
      return g;
    }
    const Chip* like = request_.chip ? request_.chip
                                     : genericOfSize(*request_.size,
                                                     addressBytes, deviceBits_);
    g.size = request_.size ? *request_.size : like->size;
    g.page = request_.page ? *request_.page : like ? like->page : 0;
    if (!request_.chip && !request_.page && like)
      g.page = pageRange(addressBytes, g.size).first;
    if (request_.chip) g.readOnlyFrom = request_.chip->readOnlyFrom;
    return g;
  }

  // The largest page the first model of `g` stands for: where the page is
  // guessed, that of every chip the plan may guess.
  std::uint32_t pagesFor(const Geometry& g) const {
    if (request_.chip || request_.page) return g.page;
    return std::max(
        g.page, pageRange(g.addressBytes, request_.size.value_or(0)).second);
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
      candidates_.back().model.standFor(g.page, pagesFor(g));
      // The traffic before the device's first addressing was for others,
      // which leaves a model as it starts; only the START that opens this
      // addressing is its own.
      if (previous.kind == EventKind::Start)
        candidates_.back().model.feed(previous);
    }
  }

  // The model of candidate `c` parts at event `at` of the run: it and a
  // copy for each page up to the parting one, and one for those above,
  // where it leads the other word address length in random reads (or has
  // none beside it); else it stands for its own page alone, and a page it
  // dropped is modelled again after the pass where the plan needs it.
  void part(std::size_t c, std::size_t at) {
    EepromModel& model = candidates_[c].model;
    const Candidate& self = candidates_[c];
    const std::uint32_t page = model.geometry().page;
    bool leads = true;
    for (const Candidate& other : candidates_)
      if (!keepEveryPage_ && other.device == self.device &&
          other.addressBytes != self.addressBytes)
        leads = model.randomReads() >= other.model.randomReads();
    if (!leads) {
      model.standFor(page, page);
      return;
    }
    const std::uint32_t parting = model.partingPage(), top = model.pageMax();
    std::vector<EepromModel> parts;
    for (std::uint32_t p = page * 2; p <= parting; p *= 2) {
      parts.push_back(model);
      parts.back().standFor(p, p);
    }
    if (parting * 2 <= top) {
      parts.push_back(model);
      parts.back().standFor(parting * 2, top);
    }
    model.standFor(page, page);
    const int device = self.device, addressBytes = self.addressBytes;
    for (EepromModel& part : parts)
      candidates_.push_back({device, addressBytes, std::move(part), at});
  }

  // A word address length that trails the other in random reads at the
  // end of a run is modelled no further: it costs as much as its rival,
  // and where it wins after all, the plan models it in a second pass.
  void dropTrailing() {
    if (keepEveryPage_) return;
    std::uint64_t reads[128][2] = {};
    for (const Candidate& c : candidates_)
      reads[c.device][c.addressBytes - 1] = c.model.randomReads();
    std::erase_if(candidates_, [&](const Candidate& c) {
      const auto& both = reads[c.device];
      return both[c.addressBytes - 1] < both[2 - c.addressBytes];
    });
  }

  const PlanRequest& request_;
  bool keepEveryPage_;
  int deviceBits_;
  int deviceMask_;  // those bits in the device address
  std::vector<int> addressBytes_;
  TrafficSurvey surveyor_;
  std::vector<Candidate> candidates_;
  std::array<bool, 128> addressed_{};      // devices addressed so far
  Event previous_{EventKind::Stop, 0, 0};  // the last event of the last run
};

}  // namespace i2cdec::eeprom
