/*
 * Settles which chip the traffic belongs to and models its memory. makePlan() drives it: one pass
 * feeds the survey and the trial models together, the survey's counts then give the device and its
 * word address length, and the request or the highest address placed gives the size and page. A
 * first-pass model is reused where such models cover every page to be tried; otherwise
 * modelPages() reads the source again. Choices that can't be made leave as PlanError, and the
 * report is written to only once geometry and model are settled.
 */
#include "eeprom/plan.h"

#include <algorithm>
#include <array>

#include "eeprom/behaviour.h"
#include "eeprom/first_pass.h"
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
  // The first test matters for a size of 0, where 0 % page is 0 and would pass; a page above a
  // nonzero size leaves a remainder anyway.
  if (g.page > g.size || g.size % g.page != 0)
    throw PlanError("a page of " + std::to_string(g.page) +
                    " bytes does not divide " + std::to_string(g.size) +
                    " bytes");
  if (g.startAddress && *g.startAddress >= g.size)
    throw PlanError("--start-address " + hexText(*g.startAddress, 4) +
                    " is beyond the " + std::to_string(g.size) + " bytes");
}

// The second pass, where the first could not give the model: `g`'s, and
// where the page was guessed, one per other page the chip could have, side
// by side.  The page whose model has the fewest reads that disagree with
// writes is the chip's (the guessed one unless another has fewer).
EepromModel modelPages(const ControlSource& source, const Geometry& g,
                       bool trials, std::uint64_t& guessed) {
  // The guessed page has to come first: `guessed` and the tie-break below rely on index 0.
  std::vector<EepromModel> models{EepromModel(g)};
  if (trials)
    for (const std::uint32_t page : candidatePages(g.size))
      if (page != g.page) {
        Geometry trial = g;
        trial.page = page;
        models.emplace_back(trial);
      }
  // All models take each run in turn, so trying several pages still costs one reading of the
  // source.
  source.eachRun([&](const Run& run) {
    for (EepromModel& model : models) model.feed(run.events);
  });
  for (EepromModel& model : models) model.finish(source.lastLine());
  guessed = models[0].readsAgainstWrites();
  std::size_t best = 0;
  // Strictly fewer, so a tie keeps the earlier model: the guessed page, then the smaller one.
  // Counts of 3, 3 and 1 choose the third; 3, 3 and 3 the guessed page.
  for (std::size_t i = 1; i < models.size(); ++i)
    if (models[i].readsAgainstWrites() < models[best].readsAgainstWrites())
      best = i;
  // A vector's element is not moved implicitly on return; without std::move the whole model would
  // be copied.
  return std::move(models[best]);
}

}  // namespace

std::vector<DeviceCount> devicesSeen(const Survey& survey, int deviceMask) {
  const int mask = deviceMask;
  std::uint64_t perBase[128] = {};
  for (int a = 0; a < 128; ++a) {
    // With a mask of 1, 0x50 and 0x51 both count for 0x50; with a mask of 4, 0x50 and 0x54 do,
    // while 0x51 stays a base of its own.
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
    // Has the type of `count`, since the lambda's return type is deduced and both returns must
    // agree.
    return std::uint64_t{0};
  };
  if (request.device) {
    const int device = *request.device;
    const int mask = request.chip ? request.chip->deviceMask() : 0;
    // Traffic is counted under base addresses, so with mask 1 a request for 0x51 would miss its
    // traffic, held under 0x50. The mask is 0 without a chip, so the message can rely on
    // request.chip.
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
  // A later address needs strictly more traffic, so ties go to the lower one: 40 addressings each
  // at 0x50 and 0x52 give 0x50.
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
  // Sums the addresses that fold onto `device`, which must be a base. The range alone is too wide:
  // with mask 4 it runs from 0x50 to 0x54, and the test keeps just those two ends.
  for (int a = device; a <= (device | deviceMask); ++a)
    if ((a & ~deviceMask) == device)
      for (std::size_t n = 0; n < 2; ++n)
        reads[n] += survey.randomReads[static_cast<std::size_t>(a)][n];
  // A length given outranks the chip's, and returns before any doubt about the chip is raised.
  if (request.addressBytes) return *request.addressBytes;
  if (request.chip) {
    const int bytes = request.chip->addressBytes;
    // An index into `reads`, where entry n counts addresses of n + 1 bytes: a 1-byte chip is
    // compared with entry 1, a 2-byte chip with entry 0.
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
  // Equal counts give 1 byte.
  return reads[1] > reads[0] ? 2 : 1;
}

// Returns the first match, so the result is the smallest only while the table lists these chips by
// rising size. Addresses start at 0, so the size must exceed `highest`: 255 fits in 256 bytes, 256
// does not.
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
  // With a mask, the chip already folds its other addresses in. An offset of 0 means no device
  // above, and must leave here because onlyBlockSelect is still true then.
  if (deviceMask != 0 || highestOffset == 0) return "";
  if (onlyBlockSelect)
    return "device " + hexText(device + 4, 2) +
           " carries traffic too: a chip with a block select bit above its "
           "chip select bits answers at both, and --chip 24LC1025 or "
           "24LC515 models them as one memory";
  // The smallest chip that reaches the offset: traffic at 0x50 and 0x52 gives offset 2 and names
  // the 24C08.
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
  for (const Chip& chip : chips())
    if (chip.size == size && chip.deviceAddressBits == 0 &&
        std::find(pages.begin(), pages.end(), chip.page) == pages.end())
      pages.push_back(chip.page);
  // makePlan() stops at the first page its chosen model stands for, so this order makes that the
  // smallest.
  std::sort(pages.begin(), pages.end());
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
  // A source that can't be read again allows no second pass, so the first one then drops nothing.
  // The pass owns the survey and the models that the references and pointers below lead to, so it
  // must live as long as they are used.
  FirstPass first(request, !source.rereadable());
  source.eachRun([&](const Run& run) { first.feed(run); });
  first.finish(source.lastLine());
  const Survey& survey = first.survey();
  const int deviceBits = request.chip ? request.chip->deviceAddressBits : 0;
  const int deviceMask = request.chip ? request.chip->deviceMask() : 0;
  const std::vector<DeviceCount> seen = devicesSeen(survey, deviceMask);
  Plan plan;
  // The word address bytes of `base`, with what the report says of them;
  // a device without random reads is named with what its reads show.
  std::string warning, addressSource;
  const auto addressBytesOf = [&](int base) {
    try {
      return chooseAddressBytes(survey, base, deviceMask, request, warning,
                                addressSource);
    } catch (const PlanError& error) {
      // The error means neither length has a random read, so the 1-byte model serves to describe
      // the reads; without one the message stands alone.
      const EepromModel* model = first.model(base, 1);
      throw PlanError(error.what() +
                      (model ? unaddressedNote(model->readShape()) : ""));
    }
  };
  // Devices that don't behave as EEPROMs are left out of the choice (a
  // chip given models the device all the same); where every one is such,
  // the plan says so and there is no image.
  std::vector<DeviceCount> eeproms;
  auto& leftOut = plan.leftOut;
  for (const auto& entry : seen) {
    std::string reason;
    const bool atEepromAddress = entry.first >= 0x50 && entry.first <= 0x57;
    // A named chip switches this judgement off, and with --device just that device is judged.
    if (!request.chip && atEepromAddress &&
        (!request.device || *request.device == entry.first)) {
      try {
        std::string ignored, alsoIgnored;
        const int bytes = chooseAddressBytes(survey, entry.first, deviceMask,
                                             request, ignored, alsoIgnored);
        // Judged on the page with the fewest disagreeing reads; without a model there is no
        // verdict and the device stays in the choice.
        if (const EepromModel* model = first.bestModel(entry.first, bytes))
          reason = notAnEeprom(model->readShape(), bytes);
      } catch (const PlanError&) {
        // Its word address length is open: judged where it is chosen.
      }
    }
    // Devices outside 0x50 to 0x57 are kept too, unjudged: chooseDevice() needs them for --device
    // and to name the devices seen in its errors.
    if (reason.empty()) {
      eeproms.push_back(entry);
    } else {
      leftOut.push_back({entry.first, reason});
    }
  }
  const bool anyEeprom = std::any_of(
      eeproms.begin(), eeproms.end(), [&](const DeviceCount& entry) {
        return request.device ? entry.first == *request.device
                              : entry.first >= 0x50 && entry.first <= 0x57;
      });
  // Where nothing was left out, chooseDevice() below throws the fitting message instead. This
  // return leaves the geometry unset and the report untouched.
  if (!anyEeprom && !leftOut.empty()) {
    plan.noEeprom = true;
    return plan;
  }
  const int device = chooseDevice(eeproms, request);
  std::vector<DeviceCount> others;
  // Drawn from `seen`, so devices left out of the choice are still listed as on the bus.
  for (const auto& entry : seen)
    if (entry.first != device) others.push_back(entry);

  const int addressBytes = addressBytesOf(device);
  if (!warning.empty()) plan.warnings.push_back(warning);
  Geometry& g = plan.geometry;
  // The first pass built its models from this same function, so device bits, block layout and
  // start address match theirs; size and page are settled below.
  g = first.geometryFor(device, addressBytes);
  // One word address byte and no device bits reach 1 << 8 = 256 bytes; two bytes and one device
  // bit reach 1 << 17 = 131072.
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
    // Null for a size no generic chip has, which is accepted as long as --page is given.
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
    // Only a page borrowed from a generic chip is open to the trials below; a named chip's page
    // stands.
    plan.pageGuessed = request.chip == nullptr;
  } else {
    throw PlanError("--size " + std::to_string(g.size) +
                    " is the size of no chip in the table: give --page too");
  }
  // The first pass makes no model for an invalid geometry and says nothing, so the reason is given
  // here.
  checkGeometry(g, space);

  plan.chipText = like != nullptr ? std::string(like->name) : "chip";
  if (!chipSource.empty()) plan.chipText += chipSource;
  if (request.size || request.page) plan.chipText += " (sizes given)";

  // The first pass's model of the plan's page is the plan's: its memory of
  // every address narrowed to the size the addresses chose.  A guessed page
  // is tried against the other pages of chips of that size where the
  // capture reads back what it wrote, on their models of the same pass
  // where it kept them; a page it dropped is modelled in a second.
  std::string pageSource;
  EepromModel* chosen = first.model(device, addressBytes, g.page);
  // With no disagreeing reads no other page could do better, so the trials are skipped.
  const bool trials =
      plan.pageGuessed && (!chosen || chosen->readsAgainstWrites() != 0);
  const std::vector<std::uint32_t> tried =
      trials ? candidatePages(g.size) : std::vector<std::uint32_t>{};
  bool allModelled = chosen != nullptr;
  // Taken before `chosen` can move to another page's model, since the report quotes the guessed
  // page's own count.
  std::uint64_t guessed = chosen ? chosen->readsAgainstWrites() : 0;
  for (const std::uint32_t page : tried) {
    EepromModel* model = first.model(device, addressBytes, page);
    if (model == nullptr) {
      allModelled = false;
    } else if (model->readsAgainstWrites() < chosen->readsAgainstWrites()) {
      chosen = model;
    }
  }
  std::uint32_t page = g.page;
  // One model may stand for several pages. If page 8 was guessed with 5 disagreeing reads and one
  // model for 16 to 32 has none, the first match is 16, and 0 < 5 makes it the page. Without
  // trials the loop is empty and the page stays.
  if (allModelled) {
    // The smallest page of the fewest disagreeing reads, if fewer than the
    // guessed page gives.
    for (const std::uint32_t p : tried)
      if (first.model(device, addressBytes, p) == chosen) {
        page = chosen->readsAgainstWrites() < guessed ? p : g.page;
        break;
      }
    // Moved out of the first pass, which must not be asked for this model again. It is then pinned
    // to the one page, and cut down where the pass had modelled every address, such as 65536 bytes
    // for two address bytes.
    plan.model = std::move(*chosen);
    plan.model->standFor(page, page);
    if (plan.model->geometry().size != g.size) plan.model->narrowTo(g.size);
  } else {
    plan.model = modelPages(source, g, trials, guessed);
    page = plan.model->geometry().page;
  }
  if (page != g.page) {
    // Built before g.page changes, as it names the page that was turned down.
    pageSource = ", inferred from the read-backs (page " +
                 std::to_string(g.page) + " would give " +
                 std::to_string(guessed) + " reads that disagree)";
    g.page = page;
    // The read-backs now support the page, so it no longer counts as a guess.
    plan.pageGuessed = false;
  } else if (tried.size() == 1) {
    pageSource = ", the only page of chips of this size";
  } else if (tried.size() > 1) {
    // "pages 4, 8 and 16 tried against the read-backs"
    pageSource = ", pages";
    for (std::size_t i = 0; i < tried.size(); ++i)
      pageSource += (i == 0                  ? " "
                     : i + 1 == tried.size() ? " and "
                                             : ", ") +
                    std::to_string(tried[i]);
    pageSource += " tried against the read-backs";
  }

  plan.sizeGuessed = !first.sizeKnown();
  // The first write to `report`, so a plan that throws leaves it as it was. geometryText() reads
  // the plan, so the page, the size and both guess flags have to be final by now.
  report += "i2cdec-eeprom: device " + hexText(device, 2) + ", " +
            plan.chipText + ": " + geometryText(plan) + pageSource + ", " +
            std::to_string(g.addressBytes) + " word address byte" +
            (g.addressBytes == 1 ? "" : "s") + addressSource + "\n";
  if (!others.empty()) {
    report +=
        "i2cdec-eeprom: other devices on the bus: " + devicesText(others) +
        "\n";
    plan.blockHint = blockHint(device, deviceMask, others);
  }
  // These devices are among the others listed above; this adds why each was passed over.
  for (const auto& [other, reason] : leftOut)
    report += "i2cdec-eeprom: device " + hexText(other, 2) +
              " is not taken for the EEPROM: " + reason + "\n";
  return plan;
}

}  // namespace i2cdec::eeprom
