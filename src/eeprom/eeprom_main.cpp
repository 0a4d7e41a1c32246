// i2cdec-eeprom: turns the control file of a capture of serial EEPROM
// traffic into the EEPROM's memory, address by address.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "eeprom/chips.h"
#include "eeprom/control_file.h"
#include "eeprom/eeprom_model.h"
#include "eeprom/image_files.h"
#include "eeprom/map_page.h"
#include "eeprom/survey.h"
#include "safe_output/output_file.h"

namespace i2cdec::eeprom {
namespace {

constexpr char Usage[] =
    "usage: i2cdec-eeprom [--chip NAME] [--size BYTES] [--page BYTES]\n"
    "                     [--addr-bytes 1|2] [--device ADDR] [--fill BYTE]\n"
    "                     [--start-address ADDR] [-o IMAGE] [--hex FILE]\n"
    "                     [--html FILE] [--list-chips] [CONTROL]\n"
    "\n"
    "Turns an i2cdec control file (default CONTROL: I2C_ctl.txt) of serial\n"
    "EEPROM traffic into the EEPROM's memory: each address holds the last\n"
    "value the capture showed there.  The report (device, chip, counts and\n"
    "findings, each with its control-file line) goes to standard error.\n"
    "\n"
    "  --chip NAME        the chip (--list-chips): size, page, address bytes\n"
    "  --size, --page     override the chip's size and page size in bytes\n"
    "                     (decimal, 0x hex, or K for KiB: 2K is 2048)\n"
    "  --addr-bytes 1|2   word address bytes\n"
    "  --device ADDR      7-bit base address, 0x50 to 0x57\n"
    "  --start-address A  where a current-address read at the start of the\n"
    "                     capture begins (a chip read at power-up)\n"
    "  --fill BYTE        what unknown addresses hold in the image (0xFF)\n"
    "  -o IMAGE           the binary image (default: eeprom.bin; - for\n"
    "                     standard output)\n"
    "  --hex FILE         the known bytes only, as Intel HEX (- for standard\n"
    "                     output)\n"
    "  --html FILE        the memory as a page: a grid coloured by what the\n"
    "                     capture showed of each byte, and the findings\n"
    "  --list-chips       print the chips and stop\n"
    "  --help, --version\n"
    "\n"
    "Without them, the device is the one with the most acknowledged traffic,\n"
    "the word address bytes come from its random reads, the size is the\n"
    "smallest generic chip that holds every address seen, and the page size\n"
    "that chip's, or the one the capture's read-backs show; the report\n"
    "says what was guessed.\n"
    "\n"
    "Status: 0 when the image was written (findings are no error), 1 for a\n"
    "bad control file or a failed write, 2 for a usage error.\n";

struct Options {
  const Chip* chip = nullptr;
  std::optional<std::uint32_t> size, page;
  std::optional<int> addressBytes;
  std::optional<std::uint8_t> device;
  std::optional<std::uint32_t> startAddress;
  std::uint8_t fill = 0xff;
  std::string image = "eeprom.bin";
  std::optional<std::string> hex;
  std::optional<std::string> html;
  bool listChips = false;
  std::string control = "I2C_ctl.txt";
};

int usageError(const std::string& what) {
  std::fprintf(stderr, "i2cdec-eeprom: %s\n%s", what.c_str(), Usage);
  return 2;
}

// A number in decimal or with 0x; "2K" and "64k" are kibibytes.
std::optional<std::uint64_t> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  std::uint64_t value = 0;
  bool digits = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) break;
    if (value > (std::uint64_t{1} << 40)) return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    digits = true;
  }
  if (!digits) return std::nullopt;
  if (i + 1 == text.size() && base == 10 && (text[i] == 'K' || text[i] == 'k'))
    return value * 1024;
  if (i != text.size()) return std::nullopt;
  return value;
}

void listChips() {
  std::printf("%-11s %-18s %7s %5s %10s %11s  %s\n", "chip", "maker", "bytes",
              "page", "addr bytes", "device bits", "read-only");
  for (const Chip& chip : chips())
    std::printf("%-11s %-18s %7u %5u %10d %11d  %s\n", chip.name, chip.maker,
                chip.size, chip.page, chip.addressBytes, chip.deviceAddressBits,
                chip.readOnlyFrom != 0 ? (hexText(chip.readOnlyFrom, 2) + "-" +
                                          hexText(chip.size - 1, 2))
                                             .c_str()
                                       : "-");
}

// Parses the command line; a status to exit with when it is not a run.
std::optional<int> parse(int argc, char** argv, Options& options) {
  std::vector<std::string> controls;
  cli::CommandLine line(
      argc, argv,
      {"--chip", "--size", "--page", "--addr-bytes", "--device", "--fill",
       "--start-address", "-o", "--output", "--hex", "--html"});
  for (cli::Argument argument; line.next(argument);) {
    using Kind = cli::Argument::Kind;
    const std::string& name = argument.name;
    const std::string& value = argument.value;
    if (argument.kind == Kind::Operand) {
      controls.push_back(value);
      continue;
    }
    if (argument.kind == Kind::Error) return usageError(value);
    if (argument.kind == Kind::Flag) {
      if (const auto status = cli::answerHelpOrVersion(
              name, Usage, "i2cdec-eeprom", I2CDEC_VERSION))
        return status;
      if (name != "--list-chips")
        return usageError("unknown option '" + name + "'");
      options.listChips = true;
      continue;
    }
    const auto number = parseNumber(value);
    const auto bad = [&](const char* what) {
      return usageError(name + " '" + value + "' is not " + what);
    };
    if (name == "--chip") {
      options.chip = findChip(value);
      if (options.chip == nullptr)
        return usageError("--chip '" + value +
                          "' is not a chip this tool knows (--list-chips)");
    } else if (name == "--size") {
      if (!number || *number == 0 || *number > (std::uint64_t{1} << 24))
        return bad("a size from 1 byte to 16 MiB");
      options.size = static_cast<std::uint32_t>(*number);
    } else if (name == "--page") {
      if (!number || *number == 0 || *number > (std::uint64_t{1} << 24))
        return bad("a page size in bytes");
      options.page = static_cast<std::uint32_t>(*number);
    } else if (name == "--addr-bytes") {
      if (value != "1" && value != "2") return bad("1 or 2");
      options.addressBytes = value == "1" ? 1 : 2;
    } else if (name == "--device") {
      if (!number || *number < 0x50 || *number > 0x57)
        return bad("a 7-bit EEPROM address from 0x50 to 0x57");
      options.device = static_cast<std::uint8_t>(*number);
    } else if (name == "--start-address") {
      if (!number || *number >= (std::uint64_t{1} << 24))
        return bad("a memory address");
      options.startAddress = static_cast<std::uint32_t>(*number);
    } else if (name == "--fill") {
      if (!number || *number > 0xff) return bad("a byte (0 to 0xFF)");
      options.fill = static_cast<std::uint8_t>(*number);
    } else if (name == "--hex" || name == "--html") {
      if (value.empty()) return usageError(name + " needs a value");
      (name == "--hex" ? options.hex : options.html) = value;
    } else {
      if (value.empty()) return usageError(name + " needs a value");
      options.image = value;
    }
  }
  if (options.listChips) {
    listChips();
    return 0;
  }
  if (controls.size() > 1) return usageError("more than one CONTROL given");
  const std::pair<const char*, std::optional<std::string>> outputs[] = {
      {"-o", options.image}, {"--hex", options.hex}, {"--html", options.html}};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = i + 1; j < 3; ++j)
      if (outputs[i].second && outputs[j].second &&
          *outputs[i].second == *outputs[j].second && *outputs[i].second != "-")
        return usageError(std::string(outputs[i].first) + " and " +
                          outputs[j].first + " name the same file, '" +
                          *outputs[i].second + "': give each its own");
  if (!controls.empty()) options.control = controls[0];
  return std::nullopt;
}

// A failure with the control file's name in front of it.
class RunError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <typename Consumer>
void feedAll(const ControlSource& source, Consumer& consumer) {
  source.each([&](const Event& event) { consumer.feed(event); });
}

// The chip the tool models and where its numbers came from.
struct Plan {
  Geometry geometry;
  std::string chipText;  // "24C02", "24C02 by the addresses seen", ...
  bool pageGuessed = false;
  std::vector<std::string> warnings;  // findings about the plan itself
  std::string blockHint;  // other EEPROM addresses that may be this chip
  // The whole file modelled with `geometry`, where the plan needed it.
  std::optional<EepromModel> model;
};

std::string devicesText(
    const std::vector<std::pair<int, std::uint64_t>>& list) {
  std::string text;
  for (const auto& [device, count] : list) {
    if (!text.empty()) text += ", ";
    text += hexText(static_cast<std::uint64_t>(device), 2) + " (" +
            std::to_string(count) + " addressing" + (count == 1 ? "" : "s") +
            ")";
  }
  return text;
}

// A model of the whole control file with `geometry`: one pass over it.
EepromModel modelWith(const ControlSource& source, const Geometry& geometry) {
  EepromModel model(geometry);
  feedAll(source, model);
  model.finish(source.lastLine());
  return model;
}

Plan makePlan(const Options& options, const ControlSource& source,
              std::string& report) {
  TrafficSurvey surveyor;
  feedAll(source, surveyor);
  const Survey& survey = surveyor.survey();
  const int deviceBits = options.chip ? options.chip->deviceAddressBits : 0;
  const int mask = (1 << deviceBits) - 1;

  // Acknowledged addressings per base device; the EEPROM is the busiest of
  // 0x50-0x57.
  std::uint64_t perBase[128] = {};
  for (int a = 0; a < 128; ++a) {
    const int base = a >= 0x50 && a <= 0x57 ? a & ~mask : a;
    perBase[base] += survey.addressings[a];
  }
  std::vector<std::pair<int, std::uint64_t>> seen;
  for (int base = 0; base < 128; ++base)
    if (perBase[base] != 0) seen.push_back({base, perBase[base]});
  int device = -1;
  if (options.device) {
    device = *options.device;
    if ((device & mask) != 0)
      throw RunError("--device " + hexText(device, 2) +
                     " is not a base address of " + options.chip->name +
                     ": its low " + std::to_string(deviceBits) +
                     " bits are memory address bits");
    if (perBase[device] == 0)
      throw RunError("--device " + hexText(device, 2) +
                     " has no acknowledged traffic; the devices seen: " +
                     (seen.empty() ? std::string("none") : devicesText(seen)));
  } else {
    for (int base = 0x50; base <= 0x57; ++base)
      if (perBase[base] != 0 && (device < 0 || perBase[base] > perBase[device]))
        device = base;
    if (device < 0)
      throw RunError(
          "no acknowledged traffic to a serial EEPROM (device addresses 0x50 "
          "to 0x57)" +
          (seen.empty() ? std::string()
                        : "; the devices seen: " + devicesText(seen)));
  }
  std::vector<std::pair<int, std::uint64_t>> others;
  for (const auto& entry : seen)
    if (entry.first != device) others.push_back(entry);

  Plan plan;
  Geometry& g = plan.geometry;
  g.device = static_cast<std::uint8_t>(device);
  g.deviceAddressBits = deviceBits;
  g.startAddress = options.startAddress;

  // Word address bytes: given, the chip's, or the random reads'.
  std::uint64_t reads[2] = {};
  for (int a = device; a <= (device | mask); ++a)
    for (int n = 0; n < 2; ++n) reads[n] += survey.randomReads[a][n];
  std::string addressSource;
  if (options.addressBytes) {
    g.addressBytes = *options.addressBytes;
  } else if (options.chip) {
    g.addressBytes = options.chip->addressBytes;
    const int other = g.addressBytes == 1 ? 1 : 0;
    if (reads[other] > reads[1 - other])
      plan.warnings.push_back(
          std::to_string(reads[other]) + " random read" +
          (reads[other] == 1 ? "" : "s") + " of the traffic use " +
          std::to_string(other + 1) + "-byte word addresses, but " +
          options.chip->name + " takes " + std::to_string(g.addressBytes) +
          ": is it the right chip?");
  } else {
    if (reads[0] == 0 && reads[1] == 0)
      throw RunError(
          "no random read of device " + hexText(device, 2) +
          " shows how long its word addresses are: give --addr-bytes or "
          "--chip");
    g.addressBytes = reads[1] > reads[0] ? 2 : 1;
    addressSource = ", from its random reads";
  }
  const std::uint64_t space = std::uint64_t{1}
                              << (8 * g.addressBytes + deviceBits);

  // Size and page: given, the chip's, or the smallest generic chip with
  // this kind of addressing that holds every address the traffic placed a
  // byte at.
  const Chip* like = options.chip;
  std::string chipSource;
  if (!options.chip && !options.size) {
    Geometry probe = g;
    probe.size = static_cast<std::uint32_t>(space);
    probe.page = options.page.value_or(8);
    if (probe.size % probe.page != 0) probe.page = 1;
    const std::uint32_t highest =
        modelWith(source, probe).highestAddress().value_or(0);
    for (const Chip& chip : chips()) {
      if (chip.generic() && chip.addressBytes == g.addressBytes &&
          chip.deviceAddressBits == 0 && chip.size > highest) {
        like = &chip;
        break;
      }
    }
    chipSource = " by the addresses seen";
  } else if (!options.chip) {
    for (const Chip& chip : chips())
      if (chip.generic() && chip.addressBytes == g.addressBytes &&
          chip.size == *options.size && chip.deviceAddressBits == deviceBits)
        like = &chip;
  }
  if (like == nullptr && !options.size)
    throw RunError("the addresses seen are beyond every chip of " +
                   std::to_string(g.addressBytes) +
                   "-byte word addresses: give --chip or --size");
  g.size = options.size ? *options.size : like->size;
  if (options.page) {
    g.page = *options.page;
  } else if (like != nullptr) {
    g.page = like->page;
    plan.pageGuessed = options.chip == nullptr;
  } else {
    throw RunError("--size " + std::to_string(g.size) +
                   " is the size of no chip in the table: give --page too");
  }
  if (options.chip) g.readOnlyFrom = options.chip->readOnlyFrom;
  if (g.size > space)
    throw RunError(std::to_string(g.size) + " bytes can't be addressed with " +
                   std::to_string(g.addressBytes) + " word address byte" +
                   (g.addressBytes == 1 ? "" : "s") +
                   (deviceBits ? " and " + std::to_string(deviceBits) +
                                     " device address bits"
                               : ""));
  if (g.page > g.size || g.size % g.page != 0)
    throw RunError("a page of " + std::to_string(g.page) +
                   " bytes does not divide " + std::to_string(g.size) +
                   " bytes");
  if (g.startAddress && *g.startAddress >= g.size)
    throw RunError("--start-address " + hexText(*g.startAddress, 4) +
                   " is beyond the " + std::to_string(g.size) + " bytes");

  plan.chipText = like != nullptr ? std::string(like->name) : "chip";
  if (!chipSource.empty()) plan.chipText += chipSource;
  if (options.size || options.page) plan.chipText += " (sizes given)";

  // A guessed page: where the capture reads back what it wrote, the page
  // size that makes the reads agree is the chip's.  The model of the page
  // taken is kept for the run, which then makes no pass of its own.
  std::string pageSource;
  if (plan.pageGuessed) {
    plan.model = modelWith(source, g);
    const std::uint64_t guessed = plan.model->readsAgainstWrites();
    if (guessed != 0) {
      std::uint64_t fewest = guessed;
      for (std::uint32_t page = 8; page <= 256 && page <= g.size; page *= 2) {
        if (page == plan.model->geometry().page || g.size % page != 0) continue;
        Geometry trial = g;
        trial.page = page;
        EepromModel tried = modelWith(source, trial);
        if (tried.readsAgainstWrites() < fewest) {
          fewest = tried.readsAgainstWrites();
          plan.model = std::move(tried);
        }
      }
      if (plan.model->geometry().page != g.page) {
        pageSource = ", inferred from the read-backs (page " +
                     std::to_string(g.page) + " would give " +
                     std::to_string(guessed) + " reads that disagree)";
        g.page = plan.model->geometry().page;
        plan.pageGuessed = false;
      }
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
    // Other EEPROM addresses with traffic may be one chip's blocks.
    int highestOffset = 0;
    for (const auto& [other, count] : others)
      if (other > device && other <= 0x57 && (other & ~7) == (device & ~7))
        highestOffset = std::max(highestOffset, other - device);
    if (deviceBits == 0 && highestOffset != 0) {
      const char* chip = highestOffset <= 1   ? "24C04"
                         : highestOffset <= 3 ? "24C08"
                                              : "24C16";
      plan.blockHint = std::string("devices up to ") +
                       hexText(device + highestOffset, 2) +
                       " carry traffic too: a chip with block select bits "
                       "answers at several addresses, and --chip " +
                       chip + " or larger models them as one memory";
    }
  }
  return plan;
}

std::string findingText(const Finding& f, int digits, const Plan& plan) {
  const std::string at = hexText(f.address, digits);
  const std::string s = f.count == 1 ? "" : "s";
  switch (f.kind) {
    case FindingKind::ReadMismatch: {
      std::string text =
          "read " + hexText(f.actual, 2) + " at " + at + ", where ";
      if (f.before != Known::Written) {
        // No write between: the page size can't be the cause.
        text += "an earlier read gave " + hexText(f.expected, 2);
        if (!plan.blockHint.empty()) return text + " (" + plan.blockHint + ")";
        return text +
               " (another chip answering at this address, or a "
               "failing chip)";
      }
      text += "the memory held " + hexText(f.expected, 2) + " by a write";
      if (plan.pageGuessed)
        return text + " (page size " + std::to_string(plan.geometry.page) +
               " was guessed: give the chip's with --page or --chip)";
      return text + " (a write that did not land, or a failing chip)";
    }
    case FindingKind::AbandonedWrite:
      return "a write of " + std::to_string(f.count) + " byte" + s + " at " +
             at + " ended without STOP, so the chip did not write it";
    case FindingKind::RefusedWrite:
      return "the device refused a write: NACK on its address (busy)" +
             (f.count > 1 ? ", " + std::to_string(f.count) + " tries in a row"
                          : std::string());
    case FindingKind::UnplacedRead:
      return std::to_string(f.count) + " byte" + s +
             " of a current-address read at an unknown address, not placed "
             "(--start-address places a read at the start)";
    case FindingKind::RefusedData:
      return "the device NACKed a data byte of the write at " + at +
             ", so it wrote none of its " + std::to_string(f.count) + " byte" +
             s + " (write-protected?)";
    case FindingKind::PageWrap:
      return std::to_string(f.count) + " byte" + s + " of the write at " + at +
             " wrapped within the page of " +
             std::to_string(plan.geometry.page) + " bytes" +
             (f.overwritten != 0
                  ? ", overwriting " + std::to_string(f.overwritten) +
                        " of the same write"
                  : std::string()) +
             (plan.pageGuessed ? " (the page size was guessed)" : "");
    case FindingKind::ReadOnlyWrite:
      return std::to_string(f.count) + " byte" + s + " written to " + at +
             " and on, in the chip's read-only area, which kept its own";
  }
  return "";
}

int run(const Options& options) {
  const ControlSource source(options.control);
  std::string report;
  Plan plan = makePlan(options, source, report);
  const EepromModel model =
      plan.model ? std::move(*plan.model) : modelWith(source, plan.geometry);
  for (const std::string& warning : plan.warnings)
    report += "i2cdec-eeprom: " + options.control + ": " + warning + "\n";

  std::uint64_t knownCount = 0;
  for (Known k : model.known()) knownCount += k != Known::Unknown;
  report += "i2cdec-eeprom: " + std::to_string(model.bytesRead()) +
            " bytes read, " + std::to_string(model.bytesWritten()) +
            " bytes written, " + std::to_string(knownCount) +
            " addresses known, " +
            std::to_string(plan.geometry.size - knownCount) + " unknown\n";
  const int digits = plan.geometry.size > 0x10000 ? 5 : 4;
  for (const Finding& f : model.findings())
    report += "i2cdec-eeprom: " + options.control + ": line " +
              std::to_string(f.line) + ": " + findingText(f, digits, plan) +
              "\n";
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < FindingKinds; ++k)
    total += model.findingCount(static_cast<FindingKind>(k));
  if (total > model.findings().size())
    report += "i2cdec-eeprom: and " +
              std::to_string(total - model.findings().size()) +
              " more findings like these (the first " +
              std::to_string(model.findings().size()) + " are listed)\n";

  // Every output is complete before any is put in place.
  safe_output::OutputFile image(options.image, options.control);
  std::optional<safe_output::OutputFile> hexFile, htmlFile;
  if (options.hex) hexFile.emplace(*options.hex, options.control);
  if (options.html) {
    htmlFile.emplace(*options.html, options.control);
    MapPage page;
    const Geometry& g = plan.geometry;
    page.heading = "Device " + hexText(g.device, 2) + ", " + plan.chipText +
                   ": " + std::to_string(g.size) + " bytes, page " +
                   std::to_string(g.page);
    page.control = options.control;
    page.counts = std::to_string(model.bytesRead()) + " bytes read, " +
                  std::to_string(model.bytesWritten()) + " bytes written, " +
                  std::to_string(knownCount) + " addresses known, " +
                  std::to_string(g.size - knownCount) + " unknown.";
    for (const Finding& f : model.findings()) {
      const bool placed = f.kind != FindingKind::RefusedWrite &&
                          f.kind != FindingKind::UnplacedRead;
      page.findings.push_back(
          {f.line, placed, f.address, findingText(f, digits, plan)});
    }
    page.moreFindings = total - model.findings().size();
    const std::string html = mapPage(page, model);
    std::fwrite(html.data(), 1, html.size(), htmlFile->stream());
  }
  const std::string bytes =
      binaryImage(model.bytes(), model.known(), options.fill);
  std::fwrite(bytes.data(), 1, bytes.size(), image.stream());
  if (hexFile) {
    const std::string records = intelHex(model.bytes(), model.known());
    std::fwrite(records.data(), 1, records.size(), hexFile->stream());
  }
  image.commit();
  if (hexFile) hexFile->commit();
  if (htmlFile) htmlFile->commit();
  std::fputs(report.c_str(), stderr);
  std::fprintf(
      stderr, "i2cdec-eeprom: %zu bytes written to %s%s%s%s%s\n", bytes.size(),
      image.name().c_str(), hexFile ? ", the known bytes to " : "",
      hexFile ? hexFile->name().c_str() : "", htmlFile ? ", the map to " : "",
      htmlFile ? htmlFile->name().c_str() : "");
  return 0;
}

}  // namespace
}  // namespace i2cdec::eeprom

int main(int argc, char** argv) {
  using namespace i2cdec::eeprom;
  Options options;
  if (const auto status = parse(argc, argv, options)) return *status;
  try {
    return run(options);
  } catch (const ControlError& error) {
    std::fprintf(stderr, "i2cdec-eeprom: %s: line %llu: %s\n",
                 options.control.c_str(),
                 static_cast<unsigned long long>(error.line()), error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "i2cdec-eeprom: %s: %s\n", options.control.c_str(),
                 error.what());
  }
  return 1;
}
