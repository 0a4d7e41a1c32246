#include "eeprom/plan.h"

#include <algorithm>
#include <array>

#include "eeprom/image_files.h"
#include "eeprom/report.h"

namespace i2cdec::eeprom {
namespace {

// The size and page bounds a geometry must keep.
void checkGeometry(const Geometry& g, std::uint64_t space) {
  if (g.size > space)
    throw PlanError(std::to_string(g.size) + " bytes can't be addressed with " +
                    std::to_string(g.addressBytes) + " word address byte" +
                    (g.addressBytes == 1 ? "" : "s") +
                    (g.deviceAddressBits
                         ? " and " + std::to_string(g.deviceAddressBits) +
                               " device address bits"
                         : ""));
  if (g.page > g.size || g.size % g.page != 0)
    throw PlanError("a page of " + std::to_string(g.page) +
                    " bytes does not divide " + std::to_string(g.size) +
                    " bytes");
  if (g.startAddress && *g.startAddress >= g.size)
    throw PlanError("--start-address " + hexText(*g.startAddress, 4) +
                    " is beyond the " + std::to_string(g.size) + " bytes");
}

// A generic chip of `size` bytes like the one modelled, for its page.
const Chip* genericOfSize(std::uint32_t size, int addressBytes,
                          int deviceBits) {
  const Chip* like = nullptr;
  for (const Chip& chip : chips())
    if (chip.generic() && chip.addressBytes == addressBytes &&
        chip.size == size && chip.deviceAddressBits == deviceBits)
      like = &chip;
  return like;
}

bool valid(const Geometry& g, std::uint64_t space) {
  return g.page != 0 && g.size != 0 && g.size <= space && g.page <= g.size &&
         g.size % g.page == 0 && (!g.startAddress || *g.startAddress < g.size);
}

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

// The second pass, where the first could not give the model: `g`'s, and
// where the page was guessed, one per other page the chip could have, side
// by side.  The page whose model has the fewest reads that disagree with
// writes is the chip's (the guessed one unless another has fewer).
EepromModel modelPages(const ControlSource& source, const Geometry& g,
                       bool trials, std::uint64_t& guessed) {
  std::vector<EepromModel> models{EepromModel(g)};
  if (trials)
    for (const std::uint32_t page : candidatePages(g.size))
      if (page != g.page) {
        Geometry trial = g;
        trial.page = page;
        models.emplace_back(trial);
      }
  source.eachRun([&](const Run& run) {
    for (EepromModel& model : models) model.feed(run.events);
  });
  for (EepromModel& model : models) model.finish(source.lastLine());
  guessed = models[0].readsAgainstWrites();
  std::size_t best = 0;
  for (std::size_t i = 1; i < models.size(); ++i)
    if (models[i].readsAgainstWrites() < models[best].readsAgainstWrites())
      best = i;
  return std::move(models[best]);
}

}  // namespace

std::vector<DeviceCount> devicesSeen(const Survey& survey, int deviceMask) {
  const int mask = deviceMask;
  std::uint64_t perBase[128] = {};
  for (int a = 0; a < 128; ++a) {
    const int base = a >= 0x50 && a <= 0x57 ? a & ~mask : a;
    perBase[base] += survey.addressings[static_cast<std::size_t>(a)];
  }
  std::vector<DeviceCount> seen;
  for (int base = 0; base < 128; ++base)
    if (perBase[base] != 0) seen.push_back({base, perBase[base]});
  return seen;
}

int chooseDevice(const std::vector<DeviceCount>& seen,
                 const PlanRequest& request) {
  const auto countOf = [&](int device) {
    for (const auto& [base, count] : seen)
      if (base == device) return count;
    return std::uint64_t{0};
  };
  if (request.device) {
    const int device = *request.device;
    const int mask = request.chip ? request.chip->deviceMask() : 0;
    if ((device & mask) != 0)
      throw PlanError(
          "--device " + hexText(device, 2) + " is not a base address of " +
          request.chip->name +
          (request.chip->deviceBitsShift == 0
               ? ": its low " +
                     std::to_string(request.chip->deviceAddressBits) +
                     " bits are memory address bits"
               : ": its bit " + std::to_string(request.chip->deviceBitsShift) +
                     " is the block select bit"));
    if (countOf(device) == 0)
      throw PlanError("--device " + hexText(device, 2) +
                      " has no acknowledged traffic; the devices seen: " +
                      (seen.empty() ? std::string("none") : devicesText(seen)));
    return device;
  }
  int device = -1;
  for (int base = 0x50; base <= 0x57; ++base)
    if (countOf(base) != 0 && (device < 0 || countOf(base) > countOf(device)))
      device = base;
  if (device < 0)
    throw PlanError(
        "no acknowledged traffic to a serial EEPROM (device addresses 0x50 "
        "to 0x57)" +
        (seen.empty() ? std::string()
                      : "; the devices seen: " + devicesText(seen)));
  return device;
}

int chooseAddressBytes(const Survey& survey, int device, int deviceMask,
                       const PlanRequest& request, std::string& warning,
                       std::string& source) {
  std::uint64_t reads[2] = {};
  for (int a = device; a <= (device | deviceMask); ++a)
    if ((a & ~deviceMask) == device)
      for (std::size_t n = 0; n < 2; ++n)
        reads[n] += survey.randomReads[static_cast<std::size_t>(a)][n];
  if (request.addressBytes) return *request.addressBytes;
  if (request.chip) {
    const int bytes = request.chip->addressBytes;
    const int other = bytes == 1 ? 1 : 0;
    if (reads[other] > reads[1 - other])
      warning = std::to_string(reads[other]) + " random read" +
                (reads[other] == 1 ? " of the traffic uses "
                                   : "s of the traffic use ") +
                std::to_string(other + 1) + "-byte word addresses, but " +
                request.chip->name + " takes " + std::to_string(bytes) +
                ": is it the right chip?";
    return bytes;
  }
  if (reads[0] == 0 && reads[1] == 0)
    throw PlanError("no random read of device " + hexText(device, 2) +
                    " shows how long its word addresses are: give "
                    "--addr-bytes or --chip");
  source = ", from its random reads";
  return reads[1] > reads[0] ? 2 : 1;
}

const Chip* smallestChipHolding(int addressBytes, std::uint32_t highest) {
  for (const Chip& chip : chips())
    if (chip.generic() && chip.addressBytes == addressBytes &&
        chip.deviceAddressBits == 0 && chip.size > highest)
      return &chip;
  return nullptr;
}

std::string blockHint(int device, int deviceMask,
                      const std::vector<DeviceCount>& others) {
  int highestOffset = 0;
  bool onlyBlockSelect = true;  // only the device 4 above: 24xx1025, 24xx515
  for (const auto& [other, count] : others)
    if (other > device && other <= 0x57 && (other & ~7) == (device & ~7)) {
      highestOffset = std::max(highestOffset, other - device);
      onlyBlockSelect = onlyBlockSelect && other - device == 4;
    }
  if (deviceMask != 0 || highestOffset == 0) return "";
  if (onlyBlockSelect)
    return "device " + hexText(device + 4, 2) +
           " carries traffic too: a chip with a block select bit above its "
           "chip select bits answers at both, and --chip 24LC1025 or "
           "24LC515 models them as one memory";
  const char* chip = highestOffset <= 1   ? "24C04"
                     : highestOffset <= 3 ? "24C08"
                                          : "24C16";
  return std::string("devices up to ") + hexText(device + highestOffset, 2) +
         " carry traffic too: a chip with block select bits answers at "
         "several addresses, and --chip " +
         chip + " or larger models them as one memory";
}

std::vector<std::uint32_t> candidatePages(std::uint32_t size) {
  std::vector<std::uint32_t> pages;
  for (std::uint32_t page = 8; page <= 256 && page <= size; page *= 2)
    if (size % page == 0) pages.push_back(page);
  return pages;
}

EepromModel modelWith(const ControlSource& source, const Geometry& geometry) {
  EepromModel model(geometry);
  source.eachRun([&](const Run& run) { model.feed(run.events); });
  model.finish(source.lastLine());
  return model;
}

Plan makePlan(const PlanRequest& request, const ControlSource& source,
              std::string& report) {
  FirstPass first(request);
  source.eachRun([&](const Run& run) { first.feed(run); }, &first.surveyor());
  first.finish(source.lastLine());
  const Survey& survey = first.survey();
  const int deviceBits = request.chip ? request.chip->deviceAddressBits : 0;
  const int deviceMask = request.chip ? request.chip->deviceMask() : 0;
  const std::vector<DeviceCount> seen = devicesSeen(survey, deviceMask);
  const int device = chooseDevice(seen, request);
  std::vector<DeviceCount> others;
  for (const auto& entry : seen)
    if (entry.first != device) others.push_back(entry);

  Plan plan;
  std::string warning, addressSource;
  const int addressBytes = chooseAddressBytes(survey, device, deviceMask,
                                              request, warning, addressSource);
  if (!warning.empty()) plan.warnings.push_back(warning);
  Geometry& g = plan.geometry;
  g = first.geometryFor(device, addressBytes);
  const std::uint64_t space = std::uint64_t{1}
                              << (8 * g.addressBytes + deviceBits);
  EepromModel* firstModel = first.model(device, addressBytes);

  // Size and page: given, the chip's, or the smallest generic chip with
  // this kind of addressing that holds every address the traffic placed a
  // byte at.
  const Chip* like = request.chip;
  std::string chipSource;
  if (!first.sizeKnown()) {
    // No model where --start-address lies beyond every address: the
    // geometry is refused below.
    like = smallestChipHolding(
        g.addressBytes,
        firstModel ? firstModel->highestAddress().value_or(0) : 0);
    chipSource = " by the addresses seen";
  } else if (!request.chip) {
    like = genericOfSize(*request.size, g.addressBytes, deviceBits);
  }
  if (like == nullptr && !request.size)
    throw PlanError("the addresses seen are beyond every chip of " +
                    std::to_string(g.addressBytes) +
                    "-byte word addresses: give --chip or --size");
  g.size = request.size ? *request.size : like->size;
  if (request.page) {
    g.page = *request.page;
  } else if (like != nullptr) {
    g.page = like->page;
    plan.pageGuessed = request.chip == nullptr;
  } else {
    throw PlanError("--size " + std::to_string(g.size) +
                    " is the size of no chip in the table: give --page too");
  }
  checkGeometry(g, space);

  plan.chipText = like != nullptr ? std::string(like->name) : "chip";
  if (!chipSource.empty()) plan.chipText += chipSource;
  if (request.size || request.page) plan.chipText += " (sizes given)";

  // The first pass's model is the plan's where its page is the plan's: its
  // memory of every address narrowed to the size the addresses chose.  A
  // guessed page is then tried against the others where the capture reads
  // back what it wrote.
  std::string pageSource;
  if (firstModel && firstModel->geometry().page == g.page) {
    plan.model = std::move(*firstModel);
    if (plan.model->geometry().size != g.size) plan.model->narrowTo(g.size);
  }
  const bool trials = plan.pageGuessed &&
                      (!plan.model || plan.model->readsAgainstWrites() != 0);
  if (!plan.model || trials) {
    std::uint64_t guessed = 0;
    plan.model = modelPages(source, g, trials, guessed);
    if (plan.model->geometry().page != g.page) {
      pageSource = ", inferred from the read-backs (page " +
                   std::to_string(g.page) + " would give " +
                   std::to_string(guessed) + " reads that disagree)";
      g.page = plan.model->geometry().page;
      plan.pageGuessed = false;
    }
  }

  report += "i2cdec-eeprom: device " + hexText(device, 2) + ", " +
            plan.chipText + ": " + std::to_string(g.size) + " bytes, page " +
            std::to_string(g.page) + pageSource + ", " +
            std::to_string(g.addressBytes) + " word address byte" +
            (g.addressBytes == 1 ? "" : "s") + addressSource + "\n";
  if (!others.empty()) {
    report +=
        "i2cdec-eeprom: other devices on the bus: " + devicesText(others) +
        "\n";
    plan.blockHint = blockHint(device, deviceMask, others);
  }
  return plan;
}

}  // namespace i2cdec::eeprom
