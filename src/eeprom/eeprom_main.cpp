// i2cdec-eeprom: turns the control file of a capture of serial EEPROM
// traffic into the EEPROM's memory, address by address.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus/control_file.h"
#include "bus/survey.h"
#include "cli/command_line.h"
#include "cli/run.h"
#include "eeprom/chips.h"
#include "eeprom/eeprom_model.h"
#include "eeprom/image_files.h"
#include "eeprom/map_page.h"
#include "eeprom/plan.h"
#include "eeprom/rebuild.h"
#include "eeprom/report.h"
#include "safe_output/output_file.h"

namespace i2cdec::eeprom {
namespace {

// The defaults named in this text (I2C_ctl.txt, eeprom.bin, 0xFF) are set separately in Options,
// and the ranges are checked in parse, so a change to one needs the same change here.
constexpr char Usage[] =
    "usage: i2cdec-eeprom [--chip NAME] [--size BYTES] [--page BYTES]\n"
    "                     [--addr-bytes 1|2] [--device ADDR] [--fill BYTE]\n"
    "                     [--start-address ADDR] [-o IMAGE] [--hex FILE]\n"
    "                     [--html FILE] [--list-chips] [CONTROL]\n"
    "\n"
    "Turns an i2cdec control file (default CONTROL: I2C_ctl.txt; - for\n"
    "standard input) of serial EEPROM traffic into the EEPROM's memory:\n"
    "each address holds the last value the capture showed there.  The\n"
    "report (device, chip, counts and findings, each with its control-file\n"
    "line) goes to standard error.\n"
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
    "A device that does not behave as an EEPROM (a clock, a sensor) is left\n"
    "out, and where no other is there, no image is written.\n"
    "\n"
    "Status: 0 when the image was written or no device was an EEPROM\n"
    "(findings are no error), 1 for a bad control file or a failed write, 2\n"
    "for a usage error.\n";

// What the command line asked for. An empty optional or a null chip means the user did not say,
// which is different from any value they could give; run passes that difference on in the
// PlanRequest. The other fields start with the defaults the usage text gives.
struct Options {
  // Points into the static chip table that findChip searches, so it is not owned and stays valid
  // for the whole run.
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
  return cli::usageError("i2cdec-eeprom", what);
}

// Parses the command line; a status to exit with when it is not a run.
std::optional<int> parse(int argc, char** argv, Options& options) {
  // Collects the arguments that are not options; more than one is refused below, and none leaves
  // the default control file in place.
  std::vector<std::string> controls;
  // Checks one option's value and stores it in options, or returns a message and leaves that
  // option as it was. For example, --page 2K is 2048, a single bit, and is stored, while 3000 is
  // refused. A repeated option simply overwrites the earlier value.
  const auto take = [&](const std::string& name,
                        const std::string& value) -> std::string {
    // Parsed before the option's name is looked at, since several branches need it. A value that
    // is no number, such as a chip name or a path, just leaves this empty, so each numeric branch
    // must test it before using it.
    const auto number = cli::parseNumber(value);
    const auto bad = [&](const char* what) {
      return name + " '" + value + "' is not " + what;
    };
    if (name == "--chip") {
      options.chip = findChip(value);
      if (options.chip == nullptr)
        return "--chip '" + value +
               "' is not a chip this tool knows (--list-chips)";
    } else if (name == "--size" || name == "--page") {
      // Every serial EEPROM's size and page are powers of two.
      if (!number || *number == 0 || *number > (std::uint64_t{1} << 24) ||
          !std::has_single_bit(*number))
        return bad(name == "--size"
                       ? "a size in bytes, a power of two up to 16 MiB"
                       : "a page size in bytes, a power of two");
      (name == "--size" ? options.size : options.page) =
          static_cast<std::uint32_t>(*number);
    } else if (name == "--addr-bytes") {
      // Compares the text and not the number, so other spellings of the same value, such as 0x1,
      // are refused.
      if (value != "1" && value != "2") return bad("1 or 2");
      options.addressBytes = value == "1" ? 1 : 2;
    } else if (name == "--device") {
      // The test is on the 7-bit address: 0x50 is accepted, but 0xA0, the same device written as a
      // bus byte with its R/W bit, is not.
      if (!number || *number < 0x50 || *number > 0x57)
        return bad("a 7-bit EEPROM address from 0x50 to 0x57");
      options.device = static_cast<std::uint8_t>(*number);
    } else if (name == "--start-address") {
      // The bound is exclusive, so 0xFFFFFF is the highest address taken: the last byte of the
      // largest size --size allows.
      if (!number || *number >= (std::uint64_t{1} << 24))
        return bad("a memory address");
      options.startAddress = static_cast<std::uint32_t>(*number);
    } else if (name == "--fill") {
      if (!number || *number > 0xff) return bad("a byte (0 to 0xFF)");
      options.fill = static_cast<std::uint8_t>(*number);
    } else if (name == "--hex" || name == "--html") {
      if (value.empty()) return name + " needs a value";
      (name == "--hex" ? options.hex : options.html) = value;
    } else {
      // Reached by -o and --output, the two listed names without a branch of their own. An option
      // added to the list below needs its own branch above, or its value would replace the image's
      // path.
      if (value.empty()) return name + " needs a value";
      options.image = value;
    }
    return "";
  };
  // The first handler gets options without a value and the second those with one, which are the
  // names listed in the call below.
  const cli::Handlers handlers{[&](const std::string& flag) -> std::string {
                                 if (flag != "--list-chips")
                                   return "unknown option '" + flag + "'";
                                 options.listChips = true;
                                 return "";
                               },
                               take};
  if (const auto status = cli::readCommandLine(
          argc, argv, {"i2cdec-eeprom", Usage, I2CDEC_VERSION},
          {"--chip", "--size", "--page", "--addr-bytes", "--device", "--fill",
           "--start-address", "-o", "--output", "--hex", "--html"},
          handlers, controls))
    return status;
  // Done before the checks on CONTROL and the outputs, so --list-chips works whatever else of that
  // kind was given, and no control file is opened.
  if (options.listChips) {
    std::fputs(chipTable().c_str(), stdout);
    return 0;
  }
  if (controls.size() > 1) return usageError("more than one CONTROL given");
  // The image always has a name, so it always takes part in the comparison: --hex eeprom.bin
  // without -o is refused, because it meets the image's default.
  const std::pair<const char*, std::optional<std::string>> outputs[] = {
      {"-o", options.image}, {"--hex", options.hex}, {"--html", options.html}};
  // Compares each pair once: -o with --hex, -o with --html, --hex with --html. Outputs that are
  // not asked for are skipped, and "-" may be given more than once.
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

// Does the whole job once the command line is accepted: reads the control file, rebuilds the
// memory, prepares the outputs, then puts them in place and reports. Failures leave as exceptions,
// which main's cli::run call words for the user.
int run(const Options& options) {
  // A pipe or standard input is parsed as it comes, in one pass.
  const ControlSource source(options.control, ControlSource::Streams::ReadOnce);
  const PlanRequest request{options.chip,   options.size,
                            options.page,   options.addressBytes,
                            options.device, options.startAddress};
  // Comes before any output is opened, so a bad control file throws here while the output files
  // are still untouched.
  const Rebuilt rebuilt = rebuild(source, request, options.control);
  const Plan& plan = rebuilt.plan;
  const EepromModel& model = rebuilt.model;
  if (plan.noEeprom) {
    // No memory to image, and no error either.
    std::fprintf(stderr,
                 "i2cdec-eeprom: %s; no image written (--chip models it all "
                 "the same)\n",
                 leftOutText(plan).c_str());
    // Returns before the image is opened, so an image from an earlier run stays as it was.
    return 0;
  }

  // Every output is complete before any is put in place.
  safe_output::OutputFile image(options.image, options.control);
  // Stay empty unless the option was given; the later steps test them, so an output not asked for
  // is never opened, closed or committed.
  std::optional<safe_output::OutputFile> hexFile, htmlFile;
  if (options.hex) hexFile.emplace(*options.hex, options.control);
  if (options.html) {
    htmlFile.emplace(*options.html, options.control);
    const std::string html =
        mapPage(mapPageOf(model, plan, options.control), model);
    std::fwrite(html.data(), 1, html.size(), htmlFile->stream());
  }
  // The fill byte goes only into the image. The HEX records below are made from the same bytes and
  // known flags without it, so a gap in the capture can still be told from a byte that really held
  // 0xFF.
  const std::string bytes =
      binaryImage(model.bytes(), model.known(), options.fill);
  std::fwrite(bytes.data(), 1, bytes.size(), image.stream());
  if (hexFile) {
    const std::string records = intelHex(model.bytes(), model.known());
    std::fwrite(records.data(), 1, records.size(), hexFile->stream());
  }
  // All or nothing: every output is closed and checked before any is put
  // in place.
  image.close();
  if (hexFile) hexFile->close();
  if (htmlFile) htmlFile->close();
  // The commits come one after another, after the last close. A commit moved above a close could
  // leave a new image in place beside an output that then fails.
  image.commit();
  if (hexFile) hexFile->commit();
  if (htmlFile) htmlFile->commit();
  // Printed only after the commits, so a run that fails to write its outputs does not end with a
  // report that looks like success.
  std::fputs(rebuilt.report.c_str(), stderr);
  // The last four strings are the optional outputs, a phrase and a name for each; they are empty
  // when the option was not given, which leaves the sentence whole.
  std::fprintf(
      stderr, "i2cdec-eeprom: %zu bytes written to %s%s%s%s%s\n", bytes.size(),
      image.name().c_str(), hexFile ? ", the known bytes to " : "",
      hexFile ? hexFile->name().c_str() : "", htmlFile ? ", the map to " : "",
      htmlFile ? htmlFile->name().c_str() : "");
  return cli::Done;
}

}  // namespace
}  // namespace i2cdec::eeprom

// Options are parsed outside cli::run, so usage errors, --help and --list-chips end here with
// their own status. The options outlive both lambdas, which hold them by reference.
int main(int argc, char** argv) {
  using namespace i2cdec;
  eeprom::Options options;
  if (const auto status = eeprom::parse(argc, argv, options)) return *status;
  return cli::run(
      "i2cdec-eeprom", [&] { return eeprom::run(options); },
      [&](const std::exception& error) -> std::string {
        // The specific error types must be tested before the fallback. A ControlError carries the
        // line it was found at, so it is worded by its own function.
        if (const auto* bad = dynamic_cast<const bus::ControlError*>(&error))
          return bus::placed(*bad, options.control);
        // An output's error names the output: the control file is not at
        // fault.
        if (dynamic_cast<const safe_output::OutputError*>(&error) != nullptr)
          return error.what();
        // Whatever else was thrown, such as a control file that can't be opened, gets the control
        // file's name in front: "I2C_ctl.txt: " and then the error's text.
        return options.control + ": " + error.what();
      });
}
