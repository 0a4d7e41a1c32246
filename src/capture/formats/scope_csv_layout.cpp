/*
 * Works out from a CSV's first lines where its header and its rows of values are, how a row's time
 * is found, and which columns hold channels and at what scale. layoutOf() first looks for the
 * header, then reads the settings above it and the units under it, and last checks the first rows
 * for signs of volts. It returns nullopt for text that is no analog CSV; for one that cannot be
 * read it returns a layout and fills `wrong`, so callers must look at `wrong` before they use the
 * layout. parseNumber() and overRange() judge single fields, both here and when the rows are read.
 */
#include "capture/formats/scope_csv_layout.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "capture/formats/csv_text.h"

namespace i2cdec::capture::scope {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// None is an empty unit or "Sequence", Unknown a text that is no unit this reads. layoutOf() takes
// a column of the first kind at a scale of 1 and notes the second in unreadUnits, which
// readValues() refuses.
enum class Kind : std::uint8_t { None, Time, Volts, Unknown };
struct Unit {
  Kind kind = Kind::None;
  double scale = 1;         // volts
  std::uint64_t picos = 0;  // time
};

// A unit as scopes write it, bare or in brackets: "s", "(us)", "[ms]",
// "second", "Volt", "(mV)"; Rigol's "Sequence" names its sample numbers.
Unit unitOf(std::string_view text) {
  text = trimmed(text);
  if (text.size() >= 2 && ((text.front() == '(' && text.back() == ')') ||
                           (text.front() == '[' && text.back() == ']')))
    text = trimmed(text.substr(1, text.size() - 2));
  if (text.empty()) return {};
  const std::string u = csv::lowered(std::string(text));
  static constexpr struct {
    const char* name;
    std::uint64_t picos;
  } Times[] = {{"s", 1'000'000'000'000},
               {"sec", 1'000'000'000'000},
               {"second", 1'000'000'000'000},
               {"seconds", 1'000'000'000'000},
               {"ms", 1'000'000'000},
               {"us", 1'000'000},
               {"\xC2\xB5s", 1'000'000},
               {"\xCE\xBCs", 1'000'000},
               {"ns", 1'000},
               {"ps", 1}};
  for (const auto& [name, picos] : Times)
    if (u == name) return {Kind::Time, 1, picos};
  static constexpr struct {
    const char* name;
    double scale;
  } Volts[] = {{"v", 1},     {"volt", 1},         {"volts", 1},
               {"mv", 1e-3}, {"millivolt", 1e-3}, {"millivolts", 1e-3},
               {"uv", 1e-6}, {"\xC2\xB5v", 1e-6}, {"\xCE\xBCv", 1e-6},
               {"kv", 1e3}};
  for (const auto& [name, scale] : Volts)
    if (u == name) return {Kind::Volts, scale, 0};
  // None and not Unknown, so that unitsRow() takes the word as a sign of a row of units.
  if (u == "sequence") return {};
  return {Kind::Unknown, 1, 0};
}

// A column's name without its unit, and the unit: "CH1(V)", "CH1 [mV]".
std::pair<std::string, std::string> nameAndUnit(const std::string& field) {
  // The last bracket counts, so "CH1 (probe) [mV]" gives "CH1 (probe)" and "mV". A field that
  // starts with that bracket, or does not end in its partner, is a name without a unit.
  const std::size_t open = field.find_last_of("([");
  if (open == std::string::npos || open == 0 ||
      field.back() != (field[open] == '(' ? ')' : ']'))
    return {field, ""};
  std::string name = field.substr(0, open);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return {name, field.substr(open + 1, field.size() - open - 2)};
}

// A number written with a point or an exponent: a measured value, where a
// logic export writes 0 and 1.
bool decimal(const std::string& text) {
  return text.find_first_of(".,eE") != std::string::npos;
}

bool timeName(const std::string& name) {
  const std::string n = csv::lowered(name);
  // Only "time" may have more behind it, as in "timestamp"; the others must match whole, or "s"
  // would claim "start".
  return n.rfind("time", 0) == 0 || n == "x" || n == "x-axis" ||
         n == "second" || n == "seconds" || n == "s";
}

char separatorOf(std::string_view header) {
  const auto count = [&](char c) {
    return std::count(header.begin(), header.end(), c);
  };
  const std::ptrdiff_t commas = count(','), semicolons = count(';'),
                       tabs = count('\t');
  // Commas win ties. Semicolons must outnumber them, as in "Time;CH1;CH2", whose rows are then
  // free to use the comma as a decimal point.
  return tabs > commas && tabs > semicolons ? '\t'
         : semicolons > commas              ? ';'
                                            : ',';
}

bool comment(const std::string& line) {
  return line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '%' ||
         line.rfind("//", 0) == 0;
}

// Every field a number or a reading past the range.
bool valueRow(const std::vector<std::string>& row) {
  if (row.empty()) return false;
  for (const std::string& field : row) {
    double v = 0;
    if (!parseNumber(field, v) && overRange(field) == 0) return false;
  }
  return true;
}

// Every field a unit (one this reads, or one in brackets), a number
// (Rigol's Start and Increment) or empty, and one a unit this reads at
// least: a row of units under the names.
bool unitsRow(const std::vector<std::string>& row) {
  bool unit = false;
  for (const std::string& field : row) {
    double v = 0;
    const std::string_view f = trimmed(field);
    if (f.empty() || parseNumber(field, v)) continue;
    if (unitOf(field).kind != Kind::Unknown) {
      unit = true;
      continue;
    }
    // An unknown unit in brackets, such as "(A)", does not spoil the row but is no proof either. A
    // bare unknown word does spoil it, or a row of names could pass as units.
    if (!(f.size() >= 2 && ((f.front() == '(' && f.back() == ')') ||
                            (f.front() == '[' && f.back() == ']'))))
      return false;
  }
  return unit && !valueRow(row);
}

}  // namespace

// The whole field must be a number: "1,5" is 1.5, but "5V" and "1,234,5" fail. std::from_chars
// takes neither a leading '+' nor a decimal comma, so the one is cut off and the other replaced in
// a copy. `value` may be overwritten even when the result is false: "5V" leaves 5 in it.
bool parseNumber(std::string_view text, double& value) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  char pointed[64];
  if (text.find(',') != std::string_view::npos) {
    if (text.size() > sizeof pointed) return false;
    std::replace_copy(text.begin(), text.end(), pointed, ',', '.');
    text = std::string_view(pointed, text.size());
  }
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() &&
         end == text.data() + text.size();
}

int overRange(std::string_view text) {
  text = trimmed(text);
  int sign = 1;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
  }
  const std::string t = csv::lowered(std::string(text));
  return t == "\xE2\x88\x9E" || t == "inf" || t == "infinity" ? sign : 0;
}

std::optional<Layout> layoutOf(
    const std::vector<std::pair<std::string, std::uint64_t>>& lines,
    std::string& wrong) {
  Layout layout;
  std::vector<std::string_view> views;
  // Splits by layout.separator, which must be set for the line first. Empty fields at the end are
  // dropped, so "0,1.2," has two.
  const auto fields = [&](const std::string& line) {
    csv::split(line, layout.separator, views);
    std::vector<std::string> out;
    for (const std::string_view v : views) out.push_back(csv::unquoted(v));
    while (!out.empty() && trimmed(out.back()).empty()) out.pop_back();
    return out;
  };
  const auto blank = [&](std::size_t i) {
    return comment(lines[i].first) || fields(lines[i].first).empty();
  };
  // The header: the first line over rows of values, with a row of units
  // and blank lines between; the lines above it are the scope's settings.
  std::size_t at = 0, unitsAt = 0, next = 0;
  bool found = false, headerOnly = false;
  for (; at < lines.size(); ++at) {
    if (comment(lines[at].first)) continue;
    layout.separator = separatorOf(lines[at].first);
    const std::vector<std::string> header = fields(lines[at].first);
    if (header.empty()) continue;
    // Settings name their values: a row that begins with a number is no
    // setting, and no header.
    double number = 0;
    if (parseNumber(header[0], number) || overRange(header[0]) != 0)
      return std::nullopt;
    // 0 can stand for no row of units, as such a row lies below a header and so never at index 0.
    unitsAt = 0;
    std::size_t j = at + 1;
    for (; j < lines.size(); ++j) {
      if (blank(j)) continue;
      const std::vector<std::string> row = fields(lines[j].first);
      if (unitsAt == 0 && unitsRow(row)) {
        unitsAt = j;
        continue;
      }
      // If the next filled row holds no values, this line was a setting and the search moves down:
      // in "Sample Interval,2e-06", "Time,CH1", "0,1.2" the first line fails and the second is the
      // header.
      found = valueRow(row);
      break;
    }
    if (found) {
      next = j;
      break;
    }
    if (j == lines.size()) {
      // A header with nothing under it: an analog CSV's where a unit
      // says volts.
      headerOnly = true;
      break;
    }
  }
  if (!found && !headerOnly) return std::nullopt;
  for (std::size_t i = 0; i < at && i < lines.size(); ++i) {
    const std::vector<std::string> row = fields(lines[i].first);
    if (row.size() >= 2 && csv::lowered(row[0]) == "sample interval")
      parseNumber(row[1], layout.interval);
  }
  const std::vector<std::string> header = fields(lines[at].first);
  std::vector<std::string> units;
  if (unitsAt != 0) units = fields(lines[unitsAt].first);
  std::size_t startColumn = header.size(), incrementColumn = header.size();
  bool haveTime = false;
  for (std::size_t c = 0; c < header.size(); ++c) {
    const std::string lower = csv::lowered(header[c]);
    if (lower == "start") startColumn = c;
    if (lower == "increment") incrementColumn = c;
    // The first time column wins; in "TIME,CH1,TIME,CH2" the second one is skipped below, which
    // leaves columns 1 and 3.
    if (!haveTime && timeName(nameAndUnit(header[c]).first)) {
      layout.timeColumn = c;
      haveTime = true;
    }
  }
  if (startColumn < header.size() && incrementColumn < header.size()) {
    layout.sequence = true;
    // The two numbers stand in the row of units, under their names. An increment of 0 or less
    // would give times that do not rise.
    if (units.size() <= std::max(startColumn, incrementColumn) ||
        !parseNumber(units[startColumn], layout.start) ||
        !parseNumber(units[incrementColumn], layout.increment) ||
        !(layout.increment > 0)) {
      wrong = "line " + std::to_string(at + 2) +
              " holds no Start and Increment values under their names";
      return layout;
    }
    // Volts are taken as given in this form, so values of only 0 and 1 do not rule the file out.
    layout.volts = true;
  } else if (const auto unit = csv::timeColumnUnit(header[layout.timeColumn]);
             unit && *unit != 0) {
    layout.picosPerUnit = *unit;
  } else if (layout.timeColumn < units.size() &&
             !trimmed(units[layout.timeColumn]).empty()) {
    const Unit time = unitOf(units[layout.timeColumn]);
    // "Sequence" fails here too: without Start and Increment, sample numbers give no time.
    if (time.kind != Kind::Time) {
      wrong = "line " + std::to_string(unitsAt + 1) + ": the time column's " +
              "unit '" + units[layout.timeColumn] +
              "' is none this reads (s, ms, us, ns, ps)";
      return layout;
    }
    layout.picosPerUnit = time.picos;
  }
  for (std::size_t c = 0; c < header.size(); ++c) {
    if (c == layout.timeColumn || c == startColumn || c == incrementColumn ||
        header[c].empty() || timeName(nameAndUnit(header[c]).first))
      continue;
    auto [name, unit] = nameAndUnit(header[c]);
    // A unit in the column's name goes before the one in the row of units.
    if (unit.empty() && c < units.size()) unit = units[c];
    const Unit volts = unitOf(unit);
    layout.volts = layout.volts || volts.kind == Kind::Volts;
    layout.columns.push_back(c);
    layout.names.push_back(name);
    layout.scales.push_back(volts.kind == Kind::Volts ? volts.scale : 1.0);
    layout.unreadUnits.push_back(
        volts.kind == Kind::Volts || volts.kind == Kind::None ? "" : unit);
  }
  if (headerOnly) {
    // The search for a header also ends this way in plain text whose last line has nothing under
    // it, so without a sign of volts the input is not claimed.
    if (!layout.volts) return std::nullopt;
    wrong = "no rows of samples under its header (line " +
            std::to_string(at + 1) + ")";
    return layout;
  }
  // The row of values starts where the line before it ends. With names at index 0, units at 1 and
  // values at 2, the offset is the one after the units and dataLine is 3.
  layout.dataOffset = lines[next - 1].second;
  layout.dataLine = next + 1;
  // The first rows say whether the values are volts.
  for (std::size_t r = next; r < lines.size() && r < next + 64; ++r) {
    const std::vector<std::string> row = fields(lines[r].first);
    if (row.empty()) continue;
    for (const std::size_t c : layout.columns) {
      double v = 0;
      if (c >= row.size()) return std::nullopt;
      if (!parseNumber(row[c], v)) {
        if (overRange(row[c]) == 0) return std::nullopt;
        layout.volts = true;
      }
      // "3.3" shows volts; "0", "1", "1.0" and "5" do not, so a logic export of 0 and 1 is not
      // claimed.
      if (v != 0 && v != 1 && decimal(row[c])) layout.volts = true;
    }
    // A lone column of volts.
    double v = 0;
    // Such a column was set aside as the time column although its name is none. The flag gets the
    // file the message below instead of nullopt.
    if (layout.columns.empty() && row.size() == 1 && parseNumber(row[0], v) &&
        v != 0 && v != 1 && decimal(row[0]) &&
        !timeName(nameAndUnit(header[0]).first))
      layout.volts = true;
  }
  if (!layout.volts) return std::nullopt;
  if (layout.columns.empty()) {
    wrong =
        "one column: an analog CSV needs a time column (or Start and "
        "Increment) and a column of volts per channel";
    return layout;
  }
  return layout;
}

}  // namespace i2cdec::capture::scope
