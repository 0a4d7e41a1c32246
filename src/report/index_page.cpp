/*
 * Builds index.html as one string from an IndexFacts, and boils the timing and EEPROM models down
 * to the short ranked lists the page shows. indexPage() joins fragments from the section helpers,
 * which read the facts and change nothing, so the facts have to be complete before it is called.
 * mostViolated() and findingsByKind() run earlier, while those facts are gathered. withLinkBack()
 * serves the other pages of the folder and works on their finished HTML.
 */
#include "report/index_page.h"

#include <algorithm>
#include <cstdio>

#include "page/html.h"
#include "timing/analog_report.h"

namespace i2cdec::report {
namespace {

// The mask keeps two hex digits, so the text is four characters and its terminator, which fits the
// buffer.
std::string hexByte(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xff);
  return text;
}

// Zero takes the plural too: "0 samples", "1 sample", "2 samples".
std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the index calls a kind of EEPROM finding, one and many.
std::pair<const char*, const char*> findingWords(eeprom::FindingKind kind) {
  using Kind = eeprom::FindingKind;
  // The phrases follow a count in plural(), as in "2 writes refused while busy", so they start in
  // lower case and carry no number.
  switch (kind) {
    case Kind::ReadMismatch:
      return {"read that disagreed with the memory",
              "reads that disagreed with the memory"};
    case Kind::AbandonedWrite:
      return {"write ended without STOP", "writes ended without STOP"};
    case Kind::RefusedWrite:
      return {"write refused while busy", "writes refused while busy"};
    case Kind::UnplacedRead:
      return {"read at an unknown address", "reads at an unknown address"};
    case Kind::RefusedData:
      return {"write with a refused data byte",
              "writes with a refused data byte"};
    case Kind::PageWrap:
      return {"write that wrapped within its page",
              "writes that wrapped within their page"};
    case Kind::ReadOnlyWrite:
      return {"write to the read-only area", "writes to the read-only area"};
  }
  // Reached for a value without a case above, so that a new kind still gets a readable line.
  return {"finding", "findings"};
}

// Counts the addressings by addressingCount, the total, since the list in the facts may hold just
// the first of them.
std::string summary(const IndexFacts& facts) {
  return "<p>" + page::escaped(facts.format) + ", " +
         plural(facts.samples, "sample", "samples") + ", " +
         plural(facts.controlLines, "control-file line", "control-file lines") +
         ": " + plural(facts.transfers, "transfer", "transfers") + " with " +
         plural(facts.addressingCount, "addressing", "addressings") + ".</p>\n";
}

std::string devicesSection(const IndexFacts& facts) {
  std::string html = "<h2>Devices</h2>\n";
  if (facts.devices.empty())
    return html + "<p>No device acknowledged its address.</p>\n";
  html +=
      "<table id=\"devices\">\n<tr><th>device (7-bit)</th><th>address "
      "bytes</th><th>acknowledged addressings</th></tr>\n";
  // The 7-bit address moves up one bit to make room for the direction bit: device 0x50 shows as
  // 0xA0 for writes and 0xA1 for reads.
  for (const auto& [device, count] : facts.devices)
    html += "<tr><td>" + hexByte(device) + "</td><td>" + hexByte(device << 1) +
            " / " + hexByte(device << 1 | 1) + "</td><td class=\"n\">" +
            std::to_string(count) + "</td></tr>\n";
  return html + "</table>\n";
}

std::string addressingsSection(const IndexFacts& facts) {
  std::string html = "<h2>Addressings</h2>\n";
  if (facts.addressings.empty())
    return html + "<p>No address byte in the control file.</p>\n";
  html +=
      "<table id=\"addressings\">\n<tr><th>line</th><th>transfer</th>"
      "<th>after</th><th>device</th><th>direction</th><th>answer</th>"
      "<th>data bytes</th><th>first bytes</th></tr>\n";
  // Transfer number 0 stands for no transfer and is shown as a dash.
  for (const Addressing& a : facts.addressings)
    html += "<tr><td class=\"n\">" + std::to_string(a.line) +
            "</td><td class=\"n\">" +
            (a.transfer == 0 ? std::string("-") : std::to_string(a.transfer)) +
            "</td><td>" + (a.repeatedStart ? "repeated START" : "START") +
            "</td><td>" + hexByte(a.device) + "</td><td>" +
            (a.read ? "read" : "write") + "</td><td" +
            (a.acknowledged ? ">ACK" : " class=\"bad\">NACK") +
            "</td><td class=\"n\">" + std::to_string(a.dataBytes) +
            "</td><td><code>" + a.firstBytes + "</code></td></tr>\n";
  html += "</table>\n";
  // The comparison also keeps the unsigned subtraction from wrapping: 250 addressings with 200
  // listed give "... and 50 more addressings".
  if (facts.addressingCount > facts.addressings.size())
    html += "<p>... and " +
            plural(facts.addressingCount - facts.addressings.size(),
                   "more addressing", "more addressings") +
            " (I2C_ctl.txt holds them all).</p>\n";
  return html;
}

std::string timingSection(const IndexFacts& facts) {
  using page::escaped;
  std::string html = "<h2>Timing</h2>\n";
  // Without times, timingMode holds the reason, worded to follow "Timing"; the violation fields
  // are not looked at.
  if (!facts.timed)
    return html + "<p id=\"timing\">Timing " + escaped(facts.timingMode) +
           ".</p>\n";
  // The class picks the green or red rule from the style block in indexPage().
  html += "<p id=\"timing\" class=\"" +
          std::string(facts.violations == 0 ? "good" : "bad") + "\">" +
          escaped(facts.timingMode) + ": " +
          (facts.violations == 0
               ? std::string("no violation")
               : plural(facts.violations, "violation", "violations")) +
          " (<a href=\"timing.html\">timing.html</a>).</p>\n";
  // Stops here so that a clean verdict is not followed by an empty list.
  if (facts.mostViolated.empty()) return html;
  html += "<p>Most violated:</p>\n<ul id=\"most-violated\">\n";
  for (const Tally& t : facts.mostViolated)
    html += "<li>" + escaped(t.what) + ": " +
            plural(t.count, "violation", "violations") + "</li>\n";
  return html + "</ul>\n";
}

std::string eepromSection(const IndexFacts& facts) {
  std::string html =
      "<h2>EEPROM</h2>\n<p id=\"eeprom\">" + page::escaped(facts.eeprom);
  // The verdict is a sentence with its own period, so another can follow it. The link depends on
  // haveEeprom because eeprom.html is written only when a model was made.
  if (facts.haveEeprom)
    html += " The memory map: <a href=\"eeprom.html\">eeprom.html</a>.";
  html += "</p>\n";
  if (facts.eepromFindings.empty()) return html;
  html += "<ul id=\"eeprom-findings\">\n";
  for (const std::string& finding : facts.eepromFindings)
    html += "<li>" + page::escaped(finding) + "</li>\n";
  return html + "</ul>\n";
}

std::string smbusSection(const IndexFacts& facts) {
  // An empty text means the transactions were not asked for, and the whole section with its links
  // is left out.
  if (facts.smbus.empty()) return "";
  return "<h2>SMBus</h2>\n<p id=\"smbus\">" + page::escaped(facts.smbus) +
         " Each one: <a href=\"smbus.txt\">smbus.txt</a>, <a "
         "href=\"smbus.json\">smbus.json</a>.</p>\n";
}

}  // namespace

std::string indexPage(const IndexFacts& facts) {
  using page::escaped;
  // IndexMarker already contains the opening title tag, so the capture's name follows it directly
  // and the next literal closes the title.
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
      "charset=\"utf-8\">\n" +
      std::string(IndexMarker) + escaped(facts.capture) +
      "</title>\n<style>\n"
      "body{font-family:sans-serif;margin:2em;max-width:60em}\n"
      "h1{overflow-wrap:anywhere}\n"
      "table{border-collapse:collapse}td,th{border:1px solid #bbb;"
      "padding:.2em .6em;text-align:left}\n"
      "td.n{text-align:right}.bad{color:#b00020}.good{color:#0a7d32}\n"
      "</style>\n</head>\n<body>\n<h1>I2C report: " +
      escaped(facts.capture) + "</h1>\n" + summary(facts) +
      devicesSection(facts) + addressingsSection(facts) + timingSection(facts) +
      eepromSection(facts) + smbusSection(facts);
  // The links keep the order of facts.files, and the name is escaped both as attribute and as
  // text.
  html += "<h2>Files</h2>\n<ul id=\"files\">\n";
  for (const auto& [name, what] : facts.files)
    html += "<li><a href=\"" + escaped(name) + "\">" + escaped(name) +
            "</a>: " + escaped(what) + "</li>\n";
  html += "</ul>\n</body>\n</html>\n";
  return html;
}

// Gathers the violated parameters from both tables, sorts them by count and cuts the list. It may
// return fewer than `most`, and an empty list when nothing was violated.
std::vector<Tally> mostViolated(const timing::ReportModel& model,
                                std::size_t most) {
  std::vector<Tally> all;
  for (const timing::ParameterRow& row : model.rows)
    if (row.counts.violations > 0)
      all.push_back({row.name, row.counts.violations});
  if (model.analog != nullptr) {
    // Analog statistics keep separate counts per mode; this index selects those of the mode the
    // report was made for.
    const auto m = static_cast<std::size_t>(model.mode.mode);
    for (int l = 0; l < 2; ++l) {
      const auto& line = model.analog->lines[static_cast<std::size_t>(l)];
      // A line without analog data has no statistics to read.
      if (!line) continue;
      // The line's name is appended because the same parameter can be violated on both lines and
      // needs two distinct entries.
      for (std::size_t p = 0; p < timing::AnalogParameterCount; ++p)
        if (const std::uint64_t n = line->stats[p].counts[m].violations)
          all.push_back({std::string(timing::analogName(
                             static_cast<timing::AnalogParameter>(p))) +
                             " " + timing::lineName(l),
                         n});
    }
  }
  // Stability keeps ties in the order they were gathered, logic rows before analog ones: counts 2,
  // 5, 2 cut to two entries give the 5 and the first 2.
  std::stable_sort(all.begin(), all.end(), [](const Tally& a, const Tally& b) {
    return a.count > b.count;
  });
  // Without the test, resize() would pad a short list with empty entries.
  if (all.size() > most) all.resize(most);
  return all;
}

std::vector<std::string> findingsByKind(const eeprom::EepromModel& model) {
  std::vector<std::pair<std::uint64_t, std::string>> kinds;
  // Relies on the kinds being numbered from 0 without gaps up to FindingKinds.
  for (std::size_t k = 0; k < eeprom::FindingKinds; ++k) {
    const auto kind = static_cast<eeprom::FindingKind>(k);
    if (const std::uint64_t n = model.findingCount(kind)) {
      const auto [one, many] = findingWords(kind);
      kinds.push_back({n, plural(n, one, many)});
    }
  }
  // Compares the counts alone, so kinds with equal counts stay in enum order instead of being
  // sorted by their text.
  std::stable_sort(
      kinds.begin(), kinds.end(),
      [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& [count, text] : kinds) out.push_back(std::move(text));
  return out;
}

std::string withLinkBack(std::string page) {
  // The match is exact, line feed included. A page whose body tag has attributes, or no line feed
  // after it, comes back unchanged.
  const std::string body = "<body>\n";
  const std::size_t at = page.find(body);
  if (at != std::string::npos)
    page.insert(at + body.size(),
                "<p><a href=\"index.html\">&larr; the report</a></p>\n");
  return page;
}

}  // namespace i2cdec::report
