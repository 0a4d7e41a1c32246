#include "report/index_page.h"

#include <cstdio>

#include "page/html.h"

namespace i2cdec::report {
namespace {

std::string hexByte(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xff);
  return text;
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string indexPage(const IndexFacts& facts) {
  using page::escaped;
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
      "charset=\"utf-8\">\n" +
      std::string(IndexMarker) + escaped(facts.capture) +
      "</title>\n<style>\n"
      "body{font-family:sans-serif;margin:2em;max-width:60em}\n"
      "table{border-collapse:collapse}td,th{border:1px solid #bbb;"
      "padding:.2em .6em;text-align:left}\n"
      "td.n{text-align:right}.bad{color:#b00020}.good{color:#0a7d32}\n"
      "</style>\n</head>\n<body>\n<h1>I2C report: " +
      escaped(facts.capture) + "</h1>\n<p>" + escaped(facts.format) + ", " +
      plural(facts.samples, "sample", "samples") + ", " +
      plural(facts.transfers, "transfer", "transfers") + ", " +
      plural(facts.controlLines, "control-file line", "control-file lines") +
      ".</p>\n";

  html += "<h2>Devices</h2>\n";
  if (facts.devices.empty()) {
    html += "<p>No device acknowledged its address.</p>\n";
  } else {
    html +=
        "<table id=\"devices\">\n<tr><th>device (7-bit)</th><th>address "
        "bytes</th><th>acknowledged addressings</th></tr>\n";
    for (const auto& [device, count] : facts.devices)
      html += "<tr><td>" + hexByte(device) + "</td><td>" +
              hexByte(device << 1) + " / " + hexByte(device << 1 | 1) +
              "</td><td class=\"n\">" + std::to_string(count) + "</td></tr>\n";
    html += "</table>\n";
  }

  html += "<h2>Transfers</h2>\n";
  if (facts.addressings.empty()) {
    html += "<p>No address byte in the control file.</p>\n";
  } else {
    html +=
        "<table id=\"transfers\">\n<tr><th>line</th><th>start</th>"
        "<th>device</th><th>direction</th><th>answer</th><th>data "
        "bytes</th><th>first bytes</th></tr>\n";
    for (const Addressing& a : facts.addressings)
      html += "<tr><td class=\"n\">" + std::to_string(a.line) + "</td><td>" +
              (a.repeatedStart ? "repeated" : "START") + "</td><td>" +
              hexByte(a.device) + "</td><td>" + (a.read ? "read" : "write") +
              "</td><td" + (a.acknowledged ? ">ACK" : " class=\"bad\">NACK") +
              "</td><td class=\"n\">" + std::to_string(a.dataBytes) +
              "</td><td><code>" + a.firstBytes + "</code></td></tr>\n";
    html += "</table>\n";
    if (facts.addressingCount > facts.addressings.size())
      html += "<p>... and " +
              std::to_string(facts.addressingCount - facts.addressings.size()) +
              " more addressings (I2C_ctl.txt holds them all).</p>\n";
  }

  html += "<h2>Timing</h2>\n";
  if (!facts.timed)
    html += "<p id=\"timing\">Timing " + escaped(facts.timingMode) + ".</p>\n";
  else
    html += "<p id=\"timing\" class=\"" +
            std::string(facts.violations == 0 ? "good" : "bad") + "\">" +
            escaped(facts.timingMode) + ": " +
            (facts.violations == 0
                 ? std::string("no violation")
                 : plural(facts.violations, "violation", "violations")) +
            " (<a href=\"timing.html\">timing.html</a>).</p>\n";

  html += "<h2>EEPROM</h2>\n<p id=\"eeprom\">" + escaped(facts.eeprom);
  if (facts.haveEeprom) html += " (<a href=\"eeprom.html\">eeprom.html</a>)";
  html += "</p>\n";

  html += "<h2>Files</h2>\n<ul id=\"files\">\n";
  for (const auto& [name, what] : facts.files)
    html += "<li><a href=\"" + escaped(name) + "\">" + escaped(name) +
            "</a>: " + escaped(what) + "</li>\n";
  html += "</ul>\n</body>\n</html>\n";
  return html;
}

}  // namespace i2cdec::report
