#include "eeprom/plan.h"

#include <algorithm>

#include "eeprom/image_files.h"
#include "eeprom/report.h"

namespace i2cdec::eeprom {
namespace {

template <typename Consumer>
void feedAll(const ControlSource& source, Consumer& consumer) {
  source.each([&](const Event& event) { consumer.feed(event); });
}

// Size and page of a chip of the table like the one modelled: the
// request's chip, the generic one of the given size, or the smallest that
// holds every address the traffic placed a byte at (one pass of its own).
const Chip* chooseChip(const PlanRequest& request, const ControlSource& source,
                       const Geometry& g, std::uint64_t space,
                       std::string& chipSource) {
  if (request.chip) return request.chip;
  if (request.size) {
    const Chip* like = nullptr;
    for (const Chip& chip : chips())
      if (chip.generic() && chip.addressBytes == g.addressBytes &&
          chip.size == *request.size &&
          chip.deviceAddressBits == g.deviceAddressBits)
        like = &chip;
    return like;
  }
  Geometry probe = g;
  probe.size = static_cast<std::uint32_t>(space);
  probe.page = request.page.value_or(8);
  if (probe.size % probe.page != 0) probe.page = 1;
  const std::uint32_t highest =
      modelWith(source, probe).highestAddress().value_or(0);
  chipSource = " by the addresses seen";
  return smallestChipHolding(g.addressBytes, highest);
}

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

// A guessed page: where the capture reads back what it wrote, the page
// size that makes the reads agree is the chip's.  The model of the page
// taken is kept for the run, which then makes no pass of its own.  What the
// report says of it, "" when the guess stands.
std::string inferPage(const ControlSource& source, Plan& plan) {
  Geometry& g = plan.geometry;
  plan.model = modelWith(source, g);
  const std::uint64_t guessed = plan.model->readsAgainstWrites();
  if (guessed == 0) return "";
  std::uint64_t fewest = guessed;
  for (const std::uint32_t page : candidatePages(g.size)) {
    if (page == plan.model->geometry().page) continue;
    Geometry trial = g;
    trial.page = page;
    EepromModel tried = modelWith(source, trial);
    if (tried.readsAgainstWrites() < fewest) {
      fewest = tried.readsAgainstWrites();
      plan.model = std::move(tried);
    }
  }
  if (plan.model->geometry().page == g.page) return "";
  const std::string text = ", inferred from the read-backs (page " +
                           std::to_string(g.page) + " would give " +
                           std::to_string(guessed) + " reads that disagree)";
  g.page = plan.model->geometry().page;
  plan.pageGuessed = false;
  return text;
}

}  // namespace

std::vector<DeviceCount> devicesSeen(const Survey& survey, int deviceBits) {
  const int mask = (1 << deviceBits) - 1;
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
    const int deviceBits = request.chip ? request.chip->deviceAddressBits : 0;
    if ((device & ((1 << deviceBits) - 1)) != 0)
      throw PlanError("--device " + hexText(device, 2) +
                      " is not a base address of " + request.chip->name +
                      ": its low " + std::to_string(deviceBits) +
                      " bits are memory address bits");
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

int chooseAddressBytes(const Survey& survey, int device, int deviceBits,
                       const PlanRequest& request, std::string& warning,
                       std::string& source) {
  std::uint64_t reads[2] = {};
  const int mask = (1 << deviceBits) - 1;
  for (int a = device; a <= (device | mask); ++a)
    for (std::size_t n = 0; n < 2; ++n)
      reads[n] += survey.randomReads[static_cast<std::size_t>(a)][n];
  if (request.addressBytes) return *request.addressBytes;
  if (request.chip) {
    const int bytes = request.chip->addressBytes;
    const int other = bytes == 1 ? 1 : 0;
    if (reads[other] > reads[1 - other])
      warning = std::to_string(reads[other]) + " random read" +
                (reads[other] == 1 ? "" : "s") + " of the traffic use " +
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

std::string blockHint(int device, int deviceBits,
                      const std::vector<DeviceCount>& others) {
  int highestOffset = 0;
  for (const auto& [other, count] : others)
    if (other > device && other <= 0x57 && (other & ~7) == (device & ~7))
      highestOffset = std::max(highestOffset, other - device);
  if (deviceBits != 0 || highestOffset == 0) return "";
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
  feedAll(source, model);
  model.finish(source.lastLine());
  return model;
}

Plan makePlan(const PlanRequest& request, const ControlSource& source,
              std::string& report) {
  TrafficSurvey surveyor;
  feedAll(source, surveyor);
  const Survey& survey = surveyor.survey();
  const int deviceBits = request.chip ? request.chip->deviceAddressBits : 0;
  const std::vector<DeviceCount> seen = devicesSeen(survey, deviceBits);
  const int device = chooseDevice(seen, request);
  std::vector<DeviceCount> others;
  for (const auto& entry : seen)
    if (entry.first != device) others.push_back(entry);

  Plan plan;
  Geometry& g = plan.geometry;
  g.device = static_cast<std::uint8_t>(device);
  g.deviceAddressBits = deviceBits;
  g.startAddress = request.startAddress;
  std::string warning, addressSource;
  g.addressBytes = chooseAddressBytes(survey, device, deviceBits, request,
                                      warning, addressSource);
  if (!warning.empty()) plan.warnings.push_back(warning);
  const std::uint64_t space = std::uint64_t{1}
                              << (8 * g.addressBytes + deviceBits);

  std::string chipSource;
  const Chip* like = chooseChip(request, source, g, space, chipSource);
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
  if (request.chip) g.readOnlyFrom = request.chip->readOnlyFrom;
  checkGeometry(g, space);

  plan.chipText = like != nullptr ? std::string(like->name) : "chip";
  if (!chipSource.empty()) plan.chipText += chipSource;
  if (request.size || request.page) plan.chipText += " (sizes given)";
  const std::string pageSource =
      plan.pageGuessed ? inferPage(source, plan) : std::string();

  report += "i2cdec-eeprom: device " + hexText(device, 2) + ", " +
            plan.chipText + ": " + std::to_string(g.size) + " bytes, page " +
            std::to_string(g.page) + pageSource + ", " +
            std::to_string(g.addressBytes) + " word address byte" +
            (g.addressBytes == 1 ? "" : "s") + addressSource + "\n";
  if (!others.empty()) {
    report +=
        "i2cdec-eeprom: other devices on the bus: " + devicesText(others) +
        "\n";
    plan.blockHint = blockHint(device, deviceBits, others);
  }
  return plan;
}

}  // namespace i2cdec::eeprom
