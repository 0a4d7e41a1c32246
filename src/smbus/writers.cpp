/*
 * Turns each named transaction and its reading into a text line, a JSON object or a CSV row,
 * through one set of append helpers. A transaction call reserves room for a bound worked out
 * beforehand, writes through an Appender in an inner scope, and only then lets the buffer flush.
 * That scope has to close first, because the Appender's destructor is what records how much was
 * written. The text and JSON writers end with a summary by device, which must come after the last
 * transaction.
 */
#include "smbus/writers.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "capture/time_text.h"

namespace i2cdec::smbus {

namespace {

// Text written in place at the end of the output: room for at most `bound`
// more bytes is made once, and what was written is kept at the end.  A
// transaction's line is some twenty pieces; appending each to the string would
// cost more than the rest of the reading.
class Appender {
 public:
  // No append checks the room left, so `bound` must cover everything written until the destructor
  // runs. Nothing else may write to `text` meanwhile, as p_ points into its room.
  Appender(OutText& text, std::size_t bound)
      : text_(text), p_(text.room(bound)) {}
  ~Appender() { text_.keep(p_); }
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;

  Appender& operator+=(char c) {
    *p_++ = c;
    return *this;
  }
  // The pieces are short names and words: up to 16 bytes go as two copies
  // of a fixed size, which overlap, not as a call to memcpy.
  Appender& operator+=(std::string_view s) {
    const char* from = s.data();
    const std::size_t n = s.size();
    // With n = 11 the first copy writes bytes 0 to 7 and the second bytes 3 to 10; bytes 3 to 7
    // are written twice with the same values, and nothing outside the piece is read.
    if (n >= 8 && n <= 16) {
      std::memcpy(p_, from, 8);
      std::memcpy(p_ + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(p_, from, 4);
      std::memcpy(p_ + n - 4, from + n - 4, 4);
    } else if (n < 4) {
      // An empty piece ends here too, and its pointer, which may be null, is never used.
      for (std::size_t i = 0; i < n; ++i) p_[i] = from[i];
    } else {
      std::memcpy(p_, from, n);
    }
    p_ += n;
    return *this;
  }
  void hex(unsigned value, int digits = 2) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    // The highest digit goes first: 0x3A gives 3 at d = 1 and A at d = 0. Bits above the asked
    // digits are dropped.
    for (int d = digits - 1; d >= 0; --d) *p_++ = Digits[value >> (4 * d) & 15];
  }
  void decimal(std::uint64_t value) {
    // The 24 is only the limit given to to_chars, enough for the 20 digits of the largest value;
    // the room itself must come from the constructor's bound.
    p_ = std::to_chars(p_, p_ + 24, value).ptr;
  }
  // Writes the shortest form that reads back as the same double. An infinity or NaN comes out as a
  // word, so a JSON caller must test for it first.
  void number(double value) { p_ = std::to_chars(p_, p_ + 32, value).ptr; }
  // A JSON string, with its quotes (the text has no bytes under 0x20).
  void json(std::string_view s) {
    *p_++ = '"';
    for (const char c : s) {
      // Escaping can double a string's length, which is why boundOf counts the text and the note
      // twice.
      if (c == '"' || c == '\\') *p_++ = '\\';
      *p_++ = c;
    }
    *p_++ = '"';
  }
  void jsonOrNull(std::string_view s) {
    if (s.empty())
      *this += "null";
    else
      json(s);
  }

 private:
  OutText& text_;
  char* p_;
};

// An upper bound of a transaction's bytes in any of the outputs.
std::size_t boundOf(const Named& named, const Reading& reading) {
  // A data byte takes at most five characters, as "255, " in JSON, within the 6 allowed. The name,
  // unit, protocol and checks have no term of their own, so they share the 512 with the fixed
  // words; a longer fixed part or a new field must be counted here.
  return 512 + 6 * named.data.size() +
         2 * (reading.text.size() + reading.note.size()) +
         48 * reading.bits.size();
}

void appendData(Appender& t, const std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i > 0) t += ' ';
    t.hex(data[i]);
  }
}

// The value as the text and CSV outputs show it.
void appendValue(Appender& t, const Reading& reading) {
  switch (reading.kind) {
    case Reading::Kind::None:
      return;
    case Reading::Kind::Integer:
      if (reading.hex) {
        t += "0x";
        // The value sets the width: 0xFF is shown as 0xFF, and 0x100 as 0x0100.
        t.hex(static_cast<unsigned>(reading.integer),
              reading.integer > 0xff ? 4 : 2);
      } else {
        t.decimal(reading.integer);
      }
      return;
    case Reading::Kind::Real:
      t.number(reading.real);
      return;
    case Reading::Kind::Text:
      // Goes out as it stands, with no escaping; the CSV writer adds its quotes afterwards.
      t += reading.text;
      return;
  }
}

void appendChecks(Appender& t, std::uint32_t checks, std::string_view separator,
                  bool quoted) {
  bool first = true;
  for (int b = 0; b < CheckCount; ++b) {
    // Names come out in bit order, lowest first: a mask of 0x108 has bits 3 and 8 set and gives
    // address_nack, then cut_by_start.
    if ((checks >> b & 1) == 0) continue;
    if (!first) t += separator;
    first = false;
    if (quoted)
      t.json(checkName(b));
    else
      t += checkName(b);
  }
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

void appendAddress(Appender& t, int address) {
  t += "0x";
  t.hex(static_cast<unsigned>(address));
}

}  // namespace

std::string BufferedWriter::seconds(const Named& named, bool exact) const {
  // Without a timeline the empty string stands for "no time": the text line leaves the time out,
  // JSON writes null and CSV an empty field.
  if (!timeline_) return "";
  const std::int64_t at = timeline_->at(named.sample);
  return exact ? capture::secondsText(at, 12, true)
               : capture::secondsText(at, 9);
}

void TextWriter::transaction(const Named& named, const Reading& reading) {
  {
    Appender t(text_, boundOf(named, reading));
    t += "line ";
    t.decimal(named.line);
    if (const std::string at = seconds(named, false); !at.empty()) {
      t += " at ";
      t += at;
      t += " s";
    }
    t += ": ";
    appendAddress(t, named.address);
    t += ' ';
    t += protocolName(named.protocol);
    if (named.group) t += " (group)";
    if (named.command) {
      t += " 0x";
      t.hex(*named.command);
      // The second command byte is shown only after a first one; the CSV row tests it by itself.
      if (named.commandExt) {
        t += " 0x";
        t.hex(*named.commandExt);
      }
    }
    if (!reading.name.empty()) {
      t += ' ';
      t += reading.name;
    }
    // This tests presence, not value, so page 0 is printed; the same goes for the phase.
    if (reading.page) {
      t += " page ";
      t.decimal(static_cast<std::uint64_t>(*reading.page));
    }
    if (reading.phase) {
      t += " phase ";
      t.decimal(static_cast<std::uint64_t>(*reading.phase));
    }
    if (!named.data.empty()) {
      t += " [";
      appendData(t, named.data);
      t += ']';
    }
    // A reading without a value loses its unit here as well, while JSON and CSV write the unit in
    // either case.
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
    if (!reading.note.empty()) {
      t += " (";
      t += reading.note;
      t += ')';
    }
    switch (named.pec) {
      case PecState::None:
        t += ", no PEC";
        break;
      case PecState::Ok:
        t += named.pecByMatch ? ", PEC ok (by match)" : ", PEC ok";
        break;
      case PecState::Wrong:
        t += ", PEC wrong (expected 0x";
        t.hex(named.pecExpected);
        t += ')';
        break;
    }
    if (named.checks != 0) {
      t += "; ";
      appendChecks(t, named.checks, ", ", false);
    }
    t += '\n';
  }
  flushIfFull();
}

void TextWriter::finish(const Summary& summary) {
  // Appending to text_ directly is possible only while no Appender is alive on it.
  text_ += '\n';
  if (summary.empty()) text_ += "no SMBus transactions\n";
  for (const auto& [address, device] : summary) {
    // A command takes 29 bytes besides its name when its count has 20 digits, which leaves 35 of
    // its 64 for the name.
    Appender t(text_, 128 + 64 * device.commands.size());
    t += "device ";
    appendAddress(t, address);
    t += ": ";
    t.decimal(device.transactions);
    t += device.transactions == 1 ? " transaction, " : " transactions, ";
    t.decimal(device.pecWrong);
    t += " PEC wrong, ";
    t.decimal(device.checked);
    t += " with checks";
    // The heading is the first separator, so a device without commands gets no heading.
    std::string_view separator = "; commands ";
    for (const auto& [code, command] : device.commands) {
      t += separator;
      separator = ", ";
      t += "0x";
      t.hex(static_cast<unsigned>(code));
      if (!command.name.empty()) {
        t += ' ';
        t += command.name;
      }
      t += " x";
      t.decimal(command.count);
    }
    t += '\n';
  }
  flush();
}

void JsonWriter::transaction(const Named& named, const Reading& reading) {
  {
    Appender t(text_, boundOf(named, reading));
    // JSON allows no comma after the last element, so each object but the first writes the comma
    // before itself. finish() reads first_ too, to tell whether the array is empty.
    t += first_ ? "\n  " : ",\n  ";
    first_ = false;
    t += "{\"line\": ";
    t.decimal(named.line);
    t += ", \"at_s\": ";
    // Kept in a variable because the view made from it below needs the string alive.
    const std::string at = seconds(named, true);
    t += at.empty() ? std::string_view("null") : std::string_view(at);
    t += ", \"address\": ";
    t.decimal(static_cast<std::uint64_t>(named.address));
    t += ", \"protocol\": ";
    t.json(protocolName(named.protocol));
    // An absent value is written as null, not left out, so every object has the same keys.
    for (const auto& [key, value] :
         {std::pair{", \"command\": ", named.command},
          std::pair{", \"command_ext\": ", named.commandExt}}) {
      t += key;
      if (value)
        t.decimal(*value);
      else
        t += "null";
    }
    t += ", \"name\": ";
    t.jsonOrNull(reading.name);
    for (const auto& [key, value] :
         {std::pair{", \"page\": ", reading.page},
          std::pair{", \"phase\": ", reading.phase}}) {
      t += key;
      if (value)
        t.decimal(static_cast<std::uint64_t>(*value));
      else
        t += "null";
    }
    t += ", \"data\": [";
    for (std::size_t i = 0; i < named.data.size(); ++i) {
      if (i > 0) t += ", ";
      t.decimal(named.data[i]);
    }
    t += "], \"pec\": ";
    t.json(pecName(named.pec));
    t += ", \"pec_by_match\": ";
    t += named.pecByMatch ? "true" : "false";
    t += ", \"pec_expected\": ";
    if (named.pec == PecState::Wrong)
      t.decimal(named.pecExpected);
    else
      t += "null";
    t += ", \"value\": ";
    switch (reading.kind) {
      case Reading::Kind::None:
        t += "null";
        break;
      case Reading::Kind::Integer:
        // Decimal even where the reading asks for hex, as JSON has no hex numbers.
        t.decimal(reading.integer);
        break;
      case Reading::Kind::Real:
        // JSON has no infinity or NaN; the words to_chars writes for them would make the output
        // invalid.
        if (std::isfinite(reading.real))
          t.number(reading.real);
        else
          t += "null";
        break;
      case Reading::Kind::Text:
        t.json(reading.text);
        break;
    }
    t += ", \"unit\": ";
    t.jsonOrNull(reading.unit);
    t += ", \"bits\": [";
    for (std::size_t i = 0; i < reading.bits.size(); ++i) {
      if (i > 0) t += ", ";
      t.json(reading.bits[i]);
    }
    t += "], \"checks\": [";
    appendChecks(t, named.checks, ", ", true);
    t += "], \"group\": ";
    t += named.group ? "true" : "false";
    t += ", \"note\": ";
    t.jsonOrNull(reading.note);
    t += '}';
  }
  flushIfFull();
}

void JsonWriter::finish(const Summary& summary) {
  // With no transactions the bracket closes right where the array opened, else on a line of its
  // own.
  text_ += first_ ? "],\n \"devices\": {" : "\n ],\n \"devices\": {";
  std::string_view separator = "\n  ";
  for (const auto& [address, device] : summary) {
    // A command's fixed text and comma take 36 bytes, leaving 60 of its 96 for the code, name and
    // count.
    Appender t(text_, 256 + 96 * device.commands.size());
    t += separator;
    separator = ",\n  ";
    t += '"';
    // A JSON key must be a string, so the address is the key in hex, "0x58", and is given again
    // inside as a number, 88.
    appendAddress(t, address);
    t += "\": {\"address\": ";
    t.decimal(static_cast<std::uint64_t>(address));
    t += ", \"transactions\": ";
    t.decimal(device.transactions);
    t += ", \"pec_wrong\": ";
    t.decimal(device.pecWrong);
    t += ", \"with_checks\": ";
    t.decimal(device.checked);
    t += ", \"commands\": [";
    std::string_view comma;
    for (const auto& [code, command] : device.commands) {
      t += comma;
      comma = ", ";
      t += "{\"command\": ";
      t.decimal(static_cast<std::uint64_t>(code));
      t += ", \"name\": ";
      t.jsonOrNull(command.name);
      t += ", \"count\": ";
      t.decimal(command.count);
      t += '}';
    }
    t += "]}";
  }
  // The first brace closes the devices, the second the whole document.
  text_ += summary.empty() ? "}}\n" : "\n }}\n";
  flush();
}

void CsvWriter::transaction(const Named& named, const Reading& reading) {
  // The value alone may hold a comma or a quote (a block string).
  value_.clear();
  {
    // The value is written to a buffer of its own because the opening quote depends on all of its
    // characters. This scope must end before value_ is viewed.
    Appender v(value_, boundOf(named, reading));
    appendValue(v, reading);
  }
  const std::string_view value = value_.view();
  const bool quoted = value.find_first_of(",\"\n\r") != std::string::npos;
  {
    // The extra value.size() leaves room for a value whose quotes are all doubled.
    Appender t(text_, boundOf(named, reading) + value.size());
    t.decimal(named.line);
    t += ',';
    t += seconds(named, true);
    t += ',';
    appendAddress(t, named.address);
    t += ',';
    t += protocolName(named.protocol);
    t += ',';
    // An absent field still gets its comma, so each row has 15 columns. The phase, group and note
    // have none.
    if (named.command) {
      t += "0x";
      t.hex(*named.command);
    }
    t += ',';
    t += reading.name;
    t += ',';
    if (reading.page) t.decimal(static_cast<std::uint64_t>(*reading.page));
    t += ',';
    appendData(t, named.data);
    t += ',';
    t += pecName(named.pec);
    t += ',';
    t += named.pecByMatch ? "true" : "false";
    t += ',';
    if (quoted) t += '"';
    for (const char c : value) {
      // A quote inside a quoted field is doubled: a"b,c becomes "a""b,c".
      if (quoted && c == '"') t += '"';
      t += c;
    }
    if (quoted) t += '"';
    t += ',';
    t += reading.unit;
    t += ',';
    for (std::size_t i = 0; i < reading.bits.size(); ++i) {
      // Joined by a bar, since a comma would begin a new column.
      if (i > 0) t += '|';
      t += reading.bits[i];
    }
    t += ',';
    appendChecks(t, named.checks, "|", false);
    t += ',';
    if (named.commandExt) {
      t += "0x";
      t.hex(*named.commandExt);
    }
    t += '\n';
  }
  flushIfFull();
}

}  // namespace i2cdec::smbus
