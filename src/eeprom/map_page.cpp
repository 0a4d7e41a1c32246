/*
 * Turns a finished memory model into one HTML string: a hex grid of the chip's bytes, a legend and
 * a list of findings linked into the grid. mapPage() builds the grid first, because that pass
 * decides which unknown rows are folded, and a finding's link must point at an element that was
 * really drawn. The folds go into a map from start to end, which the findings list then consults.
 * Text supplied by the caller goes through escaped(), while numbers and fixed markup are appended
 * as they are.
 */
#include "eeprom/map_page.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "eeprom/image_files.h"
#include "page/html.h"

namespace i2cdec::eeprom {
namespace {

using page::escaped;

// A cell's class: its state in one letter, the map's CSS colours it.
char stateLetter(Known known) {
  switch (known) {
    case Known::Unknown:
      return 'u';
    case Known::Read:
      return 'r';
    case Known::Written:
      return 'w';
    case Known::Mismatch:
      return 'm';
  }
  // Reached only by a value outside the enumerators, which is then drawn as unknown.
  return 'u';
}

const char* stateName(Known known) {
  switch (known) {
    case Known::Unknown:
      return "unknown";
    case Known::Read:
      return "read";
    case Known::Written:
      return "written";
    case Known::Mismatch:
      return "mismatch";
  }
  return "unknown";
}

// The one-letter classes must match stateLetter(); the long names serve the legend and data-state
// the folds. The 1150px is the height assumed for a group not yet laid out: 64 rows of 12px text
// at line height 1.5 make 1152px. Changing the font size, the line height or the group size calls
// for a new value, or the scroll bar jumps.
constexpr char Style[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "h1{font-size:1.3em}"
    ".map{font-family:monospace;font-size:12px;line-height:1.5}"
    ".map div{white-space:nowrap}"
    ".rows{content-visibility:auto;contain-intrinsic-size:auto 1150px}"
    ".map b{display:inline-block;width:5.5em;font-weight:normal;color:#666}"
    ".map span,.map i{display:inline-block;width:2.2em;text-align:center;"
    "font-style:normal}"
    ".map i{color:#666}"
    ".map span.fold{width:auto;padding:0 .5em;font-style:italic}"
    ".read,.r{background:#b7e4b0}"
    ".written,.w{background:#a9c8f0}"
    ".mismatch,.m{background:#f3a0a0;font-weight:bold}"
    ".unknown,.u,[data-state=unknown]{background:#e4e4e4;color:#999}"
    ".legend span{display:inline-block;padding:0 .6em;margin-right:.5em;"
    "border:1px solid #ccc}"
    "li{margin:.2em 0}";

}  // namespace

std::string mapPage(const MapPage& page, const EepromModel& model) {
  const auto& bytes = model.bytes();
  const auto& known = model.known();
  const auto& lines = model.lines();
  const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
  // 65536 bytes end at 0xFFFF, so four digits still do; one byte more needs a fifth digit, and the
  // rows double in width.
  const std::uint32_t perRow = size > 65536 ? 32 : 16;
  const int digits = size > 65536 ? 5 : 4;

  // The rows, with runs of whole unknown rows folded; where each address's
  // anchor is, for the findings' links.
  std::string grid;
  std::map<std::uint32_t, std::uint32_t> foldOf;  // fold start -> its end
  std::set<std::uint32_t> linked;                 // cells findings link to
  for (const auto& item : page.findings)
    if (item.hasAddress) linked.insert(item.address);
  // Rows go in groups of 64 that the browser lays out only when they come
  // into view: a 24M02 read in full is 16384 rows.
  std::size_t shownRows = 0;
  grid += "<div class=\"rows\">\n";
  // A fold counts as one row. After every 64th a new group opens, so one is always open when the
  // loop ends; the closing tag after the loop relies on that, even if the last group is empty.
  const auto rowDone = [&] {
    if (++shownRows % 64 == 0) grid += "</div>\n<div class=\"rows\">\n";
  };
  for (std::uint32_t row = 0; row < size; row += perRow) {
    std::uint32_t end = row;
    while (end < size && known[end] == Known::Unknown) ++end;
    // Only whole rows fold, and only two or more. With 16 per row, row 0x20 and the first known
    // byte at 0x55, 53 unknown addresses give 3 whole rows: the fold covers 0x20 to 0x4F and row
    // 0x50 is drawn as cells.
    const std::uint32_t wholeRows = (end - row) / perRow;
    if (wholeRows >= 2) {
      const std::uint32_t foldEnd = row + wholeRows * perRow;
      foldOf[row] = foldEnd;
      grid += "<div><b>" + hexText(row, digits) +
              "</b><span class=\"fold\" id=\"a" + std::to_string(row) +
              "\" data-addr=\"" + std::to_string(row) + "\" data-count=\"" +
              std::to_string(foldEnd - row) + "\" data-state=\"unknown\">" +
              hexText(row, digits) + " to " + hexText(foldEnd - 1, digits) +
              ": " + std::to_string(foldEnd - row) +
              " addresses unknown</span></div>\n";
      rowDone();
      // The loop still adds perRow, so stepping back one row here makes the next one start at
      // foldEnd.
      row = foldEnd - perRow;
      continue;
    }
    // Kept short: a 24M02 has 262144 cells.  A cell is its value with its
    // state as a one-letter class; the row's title says which control-file
    // lines its bytes came from, and a cell that was written or read
    // against what was known says its own line.
    const std::uint32_t rowEnd = std::min(row + perRow, size);
    std::uint64_t first = 0, last = 0;
    for (std::uint32_t a = row; a < rowEnd; ++a) {
      if (lines[a] == 0) continue;
      if (first == 0 || lines[a] < first) first = lines[a];
      if (lines[a] > last) last = lines[a];
    }
    grid += "<div data-addr=\"" + std::to_string(row) + "\"";
    if (first != 0)
      grid += " title=\"" + hexText(row, digits) + " to " +
              hexText(rowEnd - 1, digits) + ": control-file line" +
              (first == last ? " " + std::to_string(first)
                             : "s " + std::to_string(first) + " to " +
                                   std::to_string(last)) +
              "\"";
    grid += "><b>" + hexText(row, digits) + "</b>";
    for (std::uint32_t a = row; a < rowEnd; ++a) {
      const Known how = known[a];
      char cell[64];
      int n =
          std::snprintf(cell, sizeof cell, "<span class=%c", stateLetter(how));
      grid.append(cell, static_cast<std::size_t>(n));
      // Only cells that a finding links to get an id, which keeps the page small.
      if (linked.count(a) != 0) grid += " id=\"a" + std::to_string(a) + "\"";
      if (how == Known::Written || how == Known::Mismatch)
        grid += " title=\"" + hexText(a, digits) + ": " + stateName(how) +
                ", line " + std::to_string(lines[a]) + "\"";
      // An unknown cell shows dashes, since its stored byte is no evidence of what the chip holds.
      if (how == Known::Unknown) {
        grid += ">--</span>";
      } else {
        n = std::snprintf(cell, sizeof cell, ">%02X</span>", bytes[a]);
        grid.append(cell, static_cast<std::size_t>(n));
      }
    }
    grid += "</div>\n";
    rowDone();
  }
  grid += "</div>\n";
  // The id to link to for an address: the start of the fold that covers it, else the address
  // itself. upper_bound finds the first fold starting after the address, so the one before it is
  // the only candidate. With a fold from 32 to 80, address 70 gives 32, while 80 lies past its end
  // and gives 80.
  const auto anchor = [&](std::uint32_t address) {
    auto it = foldOf.upper_bound(address);
    if (it != foldOf.begin()) {
      --it;
      if (address < it->second) return it->first;
    }
    return address;
  };

  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>" +
      escaped(page.heading) + " (" + escaped(page.control) +
      ")</title>\n<style>" + Style + "</style>\n</head>\n<body>\n<h1>" +
      escaped(page.heading) +
      "</h1>\n<p>Control file: " + escaped(page.control) + ". " +
      escaped(page.counts) +
      "</p>\n<p class=\"legend\">Last evidence: <span "
      "class=\"read\">read</span>"
      "<span class=\"written\">written</span><span class=\"mismatch\">read "
      "another value than known</span><span class=\"unknown\">unknown</span>"
      "</p>\n<div class=\"map\">\n<div><b>&nbsp;</b>";
  for (std::uint32_t c = 0; c < perRow; ++c) {
    char column[8];
    std::snprintf(column, sizeof column, "%X", c);
    out += std::string("<i>") + column + "</i>";
  }
  out += "</div>\n" + grid + "</div>\n";
  out += "<h2>Findings</h2>\n";
  if (page.findings.empty()) {
    out += "<p>None.</p>\n";
  } else {
    out += "<ol>\n";
    for (const auto& item : page.findings) {
      out += "<li>line " + std::to_string(item.line) + ": ";
      if (item.hasAddress) {
        out += "<a href=\"#a" + std::to_string(anchor(item.address)) + "\">" +
               hexText(item.address, digits) + "</a>: ";
      }
      out += escaped(item.text) + "</li>\n";
    }
    out += "</ol>\n";
    if (page.moreFindings != 0)
      out += "<p>And " + std::to_string(page.moreFindings) +
             " more findings like these.</p>\n";
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace i2cdec::eeprom
