#include "smbus/writers.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "timing/time_text.h"

namespace i2cdec::smbus {

namespace {

void appendHex(std::string& text, unsigned value, int digits = 2) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  for (int d = digits - 1; d >= 0; --d) text += Digits[value >> (4 * d) & 15];
}

void appendNumber(std::string& text, double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  text.append(buffer, end);
}

void appendData(std::string& text, const std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) text += ' ';
    appendHex(text, data[i]);
  }
}

// The value as the text and CSV outputs show it.
void appendValue(std::string& text, const Reading& reading) {
  switch (reading.kind) {
    case Reading::Kind::None:
      return;
    case Reading::Kind::Integer:
      if (reading.hex) {
        text += "0x";
        appendHex(text, static_cast<unsigned>(reading.integer),
                  reading.integer > 0xff ? 4 : 2);
      } else {
        text += std::to_string(reading.integer);
      }
      return;
    case Reading::Kind::Real:
      appendNumber(text, reading.real);
      return;
    case Reading::Kind::Text:
      text += reading.text;
      return;
  }
}

template <typename Each>
void appendJoined(std::string& text, std::string_view separator, Each&& each,
                  std::uint32_t checks) {
  bool first = true;
  for (int b = 0; b < CheckCount; ++b) {
    if ((checks >> b & 1) == 0) continue;
    if (!first) text += separator;
    first = false;
    each(checkName(b));
  }
}

void appendChecks(std::string& text, std::uint32_t checks,
                  std::string_view separator) {
  appendJoined(
      text, separator, [&](std::string_view name) { text += name; }, checks);
}

std::string_view pecName(PecState pec) {
  switch (pec) {
    case PecState::None:
      return "none";
    case PecState::Ok:
      return "ok";
    case PecState::Wrong:
      return "wrong";
  }
  return "none";
}

std::string csvField(std::string_view field) {
  if (field.find_first_of(",\"\n\r") == std::string_view::npos)
    return std::string(field);
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::string addressText(int address) {
  std::string text = "0x";
  appendHex(text, static_cast<unsigned>(address));
  return text;
}

}  // namespace

std::string BufferedWriter::seconds(const Named& named, bool exact) const {
  if (!timeline_) return "";
  const std::int64_t at = timeline_->at(named.sample);
  return exact ? timing::secondsText(at, 12, true) : timing::secondsText(at, 9);
}

void TextWriter::transaction(const Named& named, const Reading& reading) {
  std::string& t = text_;
  t += "line ";
  t += std::to_string(named.line);
  if (const std::string at = seconds(named, false); !at.empty()) {
    t += " at ";
    t += at;
    t += " s";
  }
  t += ": ";
  t += addressText(named.address);
  t += ' ';
  t += protocolName(named.protocol);
  if (named.group) t += " (group)";
  if (named.command) {
    t += " 0x";
    appendHex(t, *named.command);
  }
  if (!reading.name.empty()) {
    t += ' ';
    t += reading.name;
  }
  if (reading.page) t += " page " + std::to_string(*reading.page);
  if (reading.phase) t += " phase " + std::to_string(*reading.phase);
  if (!named.data.empty()) {
    t += " [";
    appendData(t, named.data);
    t += ']';
  }
  if (reading.kind != Reading::Kind::None) {
    t += " = ";
    appendValue(t, reading);
    if (!reading.unit.empty()) {
      t += ' ';
      t += reading.unit;
    }
  }
  if (!reading.bits.empty()) {
    t += " {";
    for (std::size_t i = 0; i < reading.bits.size(); ++i) {
      if (i > 0) t += ", ";
      t += reading.bits[i];
    }
    t += '}';
  }
  if (!reading.note.empty()) t += " (" + reading.note + ")";
  switch (named.pec) {
    case PecState::None:
      t += ", no PEC";
      break;
    case PecState::Ok:
      t += named.pecByMatch ? ", PEC ok (by match)" : ", PEC ok";
      break;
    case PecState::Wrong:
      t += ", PEC wrong (expected 0x";
      appendHex(t, named.pecExpected);
      t += ')';
      break;
  }
  if (named.checks != 0) {
    t += "; ";
    appendChecks(t, named.checks, ", ");
  }
  t += '\n';
  flushIfFull();
}

void TextWriter::finish(const Summary& summary) {
  std::string& t = text_;
  t += '\n';
  if (summary.empty()) t += "no SMBus transactions\n";
  for (const auto& [address, device] : summary) {
    t += "device " + addressText(address) + ": " +
         std::to_string(device.transactions) + " transactions, " +
         std::to_string(device.pecWrong) + " PEC wrong, " +
         std::to_string(device.checked) + " with checks";
    const char* separator = "; commands ";
    for (const auto& [code, command] : device.commands) {
      t += separator;
      separator = ", ";
      t += "0x";
      appendHex(t, static_cast<unsigned>(code));
      if (!command.name.empty()) {
        t += ' ';
        t += command.name;
      }
      t += " x" + std::to_string(command.count);
    }
    t += '\n';
  }
  flush();
}

void JsonWriter::transaction(const Named& named, const Reading& reading) {
  std::string& t = text_;
  t += first_ ? "\n  " : ",\n  ";
  first_ = false;
  const std::string at = seconds(named, true);
  t +=
      "{\"line\": " + std::to_string(named.line) +
      ", \"at_s\": " + (at.empty() ? "null" : at) +
      ", \"address\": " + std::to_string(named.address) + ", \"protocol\": \"" +
      std::string(protocolName(named.protocol)) + "\", \"command\": " +
      (named.command ? std::to_string(*named.command) : "null") +
      ", \"name\": " +
      (reading.name.empty() ? "null"
                            : timing::jsonString(std::string(reading.name))) +
      ", \"page\": " + (reading.page ? std::to_string(*reading.page) : "null") +
      ", \"phase\": " +
      (reading.phase ? std::to_string(*reading.phase) : "null") +
      ", \"data\": [";
  for (std::size_t i = 0; i < named.data.size(); ++i) {
    if (i > 0) t += ", ";
    t += std::to_string(named.data[i]);
  }
  t += "], \"pec\": \"";
  t += pecName(named.pec);
  t += "\", \"pec_by_match\": ";
  t += named.pecByMatch ? "true" : "false";
  t += ", \"pec_expected\": ";
  t +=
      named.pec == PecState::Wrong ? std::to_string(named.pecExpected) : "null";
  t += ", \"value\": ";
  switch (reading.kind) {
    case Reading::Kind::None:
      t += "null";
      break;
    case Reading::Kind::Integer:
      t += std::to_string(reading.integer);
      break;
    case Reading::Kind::Real:
      if (std::isfinite(reading.real))
        appendNumber(t, reading.real);
      else
        t += "null";
      break;
    case Reading::Kind::Text:
      t += timing::jsonString(reading.text);
      break;
  }
  t += ", \"unit\": ";
  t += reading.unit.empty() ? "null"
                            : timing::jsonString(std::string(reading.unit));
  t += ", \"bits\": [";
  for (std::size_t i = 0; i < reading.bits.size(); ++i) {
    if (i > 0) t += ", ";
    t += timing::jsonString(std::string(reading.bits[i]));
  }
  t += "], \"checks\": [";
  appendJoined(
      t, ", ",
      [&](std::string_view name) {
        t += '"';
        t += name;
        t += '"';
      },
      named.checks);
  t += "], \"group\": ";
  t += named.group ? "true" : "false";
  t += ", \"note\": ";
  t += reading.note.empty() ? "null" : timing::jsonString(reading.note);
  t += '}';
  flushIfFull();
}

void JsonWriter::finish(const Summary& summary) {
  std::string& t = text_;
  t += first_ ? "],\n \"devices\": {" : "\n ],\n \"devices\": {";
  const char* separator = "\n  ";
  for (const auto& [address, device] : summary) {
    t += separator;
    separator = ",\n  ";
    t += "\"" + addressText(address) +
         "\": {\"address\": " + std::to_string(address) +
         ", \"transactions\": " + std::to_string(device.transactions) +
         ", \"pec_wrong\": " + std::to_string(device.pecWrong) +
         ", \"with_checks\": " + std::to_string(device.checked) +
         ", \"commands\": [";
    const char* comma = "";
    for (const auto& [code, command] : device.commands) {
      t += comma;
      comma = ", ";
      t += "{\"command\": " + std::to_string(code) + ", \"name\": " +
           (command.name.empty()
                ? std::string("null")
                : timing::jsonString(std::string(command.name))) +
           ", \"count\": " + std::to_string(command.count) + "}";
    }
    t += "]}";
  }
  t += summary.empty() ? "}}\n" : "\n }}\n";
  flush();
}

void CsvWriter::transaction(const Named& named, const Reading& reading) {
  std::string& t = text_;
  t += std::to_string(named.line);
  t += ',';
  t += seconds(named, true);
  t += ',';
  t += addressText(named.address);
  t += ',';
  t += protocolName(named.protocol);
  t += ',';
  if (named.command) {
    t += "0x";
    appendHex(t, *named.command);
  }
  t += ',';
  t += reading.name;
  t += ',';
  if (reading.page) t += std::to_string(*reading.page);
  t += ',';
  appendData(t, named.data);
  t += ',';
  t += pecName(named.pec);
  t += ',';
  t += named.pecByMatch ? "true" : "false";
  t += ',';
  std::string value;
  appendValue(value, reading);
  t += csvField(value);
  t += ',';
  t += reading.unit;
  t += ',';
  for (std::size_t i = 0; i < reading.bits.size(); ++i) {
    if (i > 0) t += '|';
    t += reading.bits[i];
  }
  t += ',';
  appendChecks(t, named.checks, "|");
  t += '\n';
  flushIfFull();
}

}  // namespace i2cdec::smbus
