/*
 * Puts a plan and a filled model into English, for two outputs: modelReport() joins the texts into
 * lines for standard error, and mapPageOf() sorts them into the fields of a page. Both take their
 * wording from countsText(), findingText() and unlistedFindings(), so the two agree on phrases and
 * numbers. Nothing here changes its arguments or keeps state between calls; the model has to be
 * complete before it is passed in.
 */
#include "eeprom/report.h"

#include "eeprom/image_files.h"

namespace i2cdec::eeprom {

// An empty list gives an empty string. The separator goes before an entry, when text is already
// there, so none trails at the end.
std::string devicesText(const std::vector<DeviceCount>& list) {
  std::string text;
  for (const auto& [device, count] : list) {
    if (!text.empty()) text += ", ";
    text += hexText(static_cast<std::uint64_t>(device), 2) + " (" +
            std::to_string(count) + " addressing" + (count == 1 ? "" : "s") +
            ")";
  }
  return text;
}

// What `count` means depends on the kind: bytes for an abandoned write, tries for a refused one.
// `expected`, `actual` and `before` are read only for ReadMismatch, `overwritten` only for
// PageWrap. The text has no line number and no newline; the callers place those.
std::string findingText(const Finding& f, int digits, const Plan& plan) {
  const std::string at = hexText(f.address, digits);
  const std::string s = f.count == 1 ? "" : "s";
  switch (f.kind) {
    case FindingKind::ReadMismatch: {
      std::string text =
          "read " + hexText(f.actual, 2) + " at " + at + ", where ";
      // `before` tells how the expected byte became known, and so which causes are worth naming.
      if (f.before != Known::Written) {
        // No write between: the page size can't be the cause.
        text += "an earlier read gave " + hexText(f.expected, 2);
        if (!plan.blockHint.empty()) return text + " (" + plan.blockHint + ")";
        return text +
               " (another chip answering at this address, or a "
               "failing chip)";
      }
      text += "the memory held " + hexText(f.expected, 2) + " by a write";
      // A wrong page size moves bytes in the model: 4 bytes written at 0x0006 end at 0x0001 with
      // pages of 8, but at 0x0009 with pages of 16. A guessed size is therefore named before the
      // chip is blamed.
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
      // Two counts: the bytes that wrapped, and those among the write's own bytes that were lost
      // to it. The conditional parts need their parentheses, as + binds tighter than ?:.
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
  // Each case above returns, so only a value outside the listed kinds gets here. A new kind
  // without a case would give an empty finding.
  return "";
}

std::string geometryText(const Plan& plan) {
  const Geometry& g = plan.geometry;
  return (plan.sizeGuessed ? "at least " : "") + std::to_string(g.size) +
         " bytes, page size " + std::to_string(g.page) + " bytes";
}

std::string leftOutText(const Plan& plan) {
  std::string text;
  for (const auto& [device, reason] : plan.leftOut)
    text += (text.empty() ? "device " : "; device ") + hexText(device, 2) +
            ": " + reason;
  return text;
}

// The limit itself still takes 4 digits: 0x10000 bytes end at address 0xFFFF. Five digits reach
// 0xFFFFF.
int addressDigits(const Plan& plan) {
  return plan.geometry.size > 0x10000 ? 5 : 4;
}

// Walks the model's whole known() list on each call. The unknown count is the size less the known
// ones, 240 for 256 bytes with 16 known, and is unsigned, so known() must not hold more known
// entries than the size.
std::string countsText(const EepromModel& model) {
  std::uint64_t knownCount = 0;
  // The comparison adds 0 or 1; a byte known by a read counts the same as one known by a write.
  for (Known k : model.known()) knownCount += k != Known::Unknown;
  const auto counted = [](std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  return counted(model.bytesRead(), "byte read, ", "bytes read, ") +
         counted(model.bytesWritten(), "byte written, ", "bytes written, ") +
         counted(knownCount, "address known, ", "addresses known, ") +
         std::to_string(model.geometry().size - knownCount) + " unknown";
}

// The model's counts per kind include findings it did not list: 130 counted and 100 listed give
// 30. The listed ones must be among those counted, or the unsigned difference would wrap.
std::uint64_t unlistedFindings(const EepromModel& model) {
  std::uint64_t total = 0;
  // The index is cast to a kind, so the kinds must run from 0 without gaps, and FindingKinds must
  // cover a newly added one.
  for (std::size_t k = 0; k < FindingKinds; ++k)
    total += model.findingCount(static_cast<FindingKind>(k));
  return total - model.findings().size();
}

// Every line ends with a newline, so rebuild() can append the result straight to the plan's lines.
std::string modelReport(const EepromModel& model, const Plan& plan,
                        const std::string& control) {
  std::string report;
  for (const std::string& warning : plan.warnings)
    report += "i2cdec-eeprom: " + control + ": " + warning + "\n";
  report += "i2cdec-eeprom: " + countsText(model) + "\n";
  const int digits = addressDigits(plan);
  for (const Finding& f : model.findings())
    report += "i2cdec-eeprom: " + control + ": line " + std::to_string(f.line) +
              ": " + findingText(f, digits, plan) + "\n";
  if (const std::uint64_t more = unlistedFindings(model); more != 0)
    report += "i2cdec-eeprom: and " + std::to_string(more) +
              " more findings like these (the first " +
              std::to_string(model.findings().size()) + " are listed)\n";
  return report;
}

MapPage mapPageOf(const EepromModel& model, const Plan& plan,
                  const std::string& control) {
  MapPage page;
  const Geometry& g = plan.geometry;
  page.heading = "Device " + hexText(g.device, 2) + ", " + plan.chipText +
                 ": " + geometryText(plan);
  page.control = control;
  page.counts = countsText(model) + ".";
  for (const Finding& f : model.findings()) {
    // These two kinds have no address to show, and their texts name none; the flag keeps `address`
    // from being taken for a real place.
    const bool placed = f.kind != FindingKind::RefusedWrite &&
                        f.kind != FindingKind::UnplacedRead;
    page.findings.push_back(
        {f.line, placed, f.address, findingText(f, addressDigits(plan), plan)});
  }
  page.moreFindings = unlistedFindings(model);
  return page;
}

}  // namespace i2cdec::eeprom
