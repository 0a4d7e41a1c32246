// The CSV reader's header: which writer's layout the first lines show,
// where time is and which columns are channels (csv_reader.cpp has the
// layouts).
#include <algorithm>
#include <string>
#include <vector>

#include "capture/capture_error.h"
#include "capture/formats/csv_reader.h"
#include "capture/formats/csv_text.h"

namespace i2cdec::capture {

using namespace csv;

namespace {

// The separator: ',' where the line has one outside quotes, else ';', else
// a tab.
char separatorOf(std::string_view line) {
  const auto count = [&](char c) {
    std::size_t n = 0;
    bool quoted = false;
    for (char x : line) {
      if (x == '"') quoted = !quoted;
      n += x == c && !quoted;
    }
    return n;
  };
  return count(',') > 0 ? ',' : count(';') > 0 ? ';' : '\t';
}

}  // namespace

void CsvReader::readHeader() {
  std::string_view line;
  if (!nextRow(line)) throw CaptureError("no header line");
  if (line.size() >= 3 && line.substr(0, 3) == "\xEF\xBB\xBF")
    line.remove_prefix(3);  // a UTF-8 byte order mark
  // Excel's first line "sep=;" names the separator, quoted or not.
  const std::string first = unquoted(line);
  const bool named = first.size() == 5 && first.rfind("sep=", 0) == 0;
  if (named) {
    separator_ = first[4];
    if (!nextRow(line)) throw CaptureError("no header line after 'sep='");
  } else {
    separator_ = separatorOf(line);
  }
  split(line, separator_, fields_);
  std::vector<std::string> fields;
  for (const auto f : fields_) fields.push_back(unquoted(f));
  // sigrok names the channels in a comment, "; Channels (2/8): SCL, SDA";
  // a header of just those names is a header even when they are digits.
  const auto namesFrom = [&](std::size_t at) {
    return !commentChannels_.empty() &&
           fields.size() - at == commentChannels_.size() &&
           std::equal(fields.begin() + static_cast<std::ptrdiff_t>(at),
                      fields.end(), commentChannels_.begin());
  };
  const bool namedHeader = namesFrom(0) || namesFrom(1);
  if (!namedHeader && isNumberRow(fields)) {
    readHeaderless(line, fields.size());
  } else {
    readNamedColumns(fields);
  }
}

void CsvReader::readHeaderless(std::string_view line, std::size_t columns) {
  // No header (sigrok's header=false or label=off): the line is the first
  // row.  A first column that is no level, beside the comment's channels
  // or rising where the others are 0 and 1, is time, in the unit
  // --time-unit gives.
  firstRows_.push_back({scanner_.line(), std::string(line)});
  // The first rows: a first column of other values than 0 and 1 where the
  // rest are levels rises like time.
  bool otherValues = false, levelsAfter = columns > 1;
  for (std::string_view row = line;;) {
    std::vector<std::string_view> rowFields;
    split(row, separator_, rowFields);
    if (rowFields.size() != columns) break;
    const std::string value = unquoted(rowFields[0]);
    otherValues = otherValues || (value != "0" && value != "1");
    levelsAfter = levelsAfter && isSampleRow(std::vector<std::string_view>(
                                     rowFields.begin() + 1, rowFields.end()));
    if (firstRows_.size() == 16 || !nextRow(row)) break;
    firstRows_.push_back({scanner_.line(), std::string(row)});
  }
  const bool besideNames =
      commentChannels_.size() + 1 == columns && columns > 1;
  // One column more than the comment's channels whose first is levels too,
  // row after row: not time but sigrok's trigger=true column, last.
  const bool levelsFirst =
      !otherValues && levelsAfter && firstRows_.size() >= 3;
  timeColumn_ = besideNames ? !levelsFirst : levelsAfter && otherValues;
  // Time, the comment's channels and one more: time and the trigger.
  extraColumns_ = (besideNames && !timeColumn_) ||
                          (timeColumn_ && !commentChannels_.empty() &&
                           commentChannels_.size() + 2 == columns)
                      ? 1
                      : 0;
  picosPerUnit_ = 0;
  const std::size_t first = timeColumn_ ? 1 : 0;
  const std::size_t last = columns - extraColumns_;
  const bool named = commentChannels_.size() == last - first;
  for (std::size_t i = first; i < last; ++i)
    info_.channels.push_back({named ? commentChannels_[i - first]
                                    : "column " + std::to_string(i + 1)});
  firstRowPending_ = true;
}

void CsvReader::readNamedColumns(const std::vector<std::string>& fields) {
  const auto unit = timeColumnUnit(fields[0]);
  // sigrok labels the time column "samples" when the capture has no rate in
  // whole time units: each time is a sample's number.
  const bool sampleNumbers = lowered(fields[0]) == "samples";
  timeColumn_ = unit.has_value() || sampleNumbers;
  picosPerUnit_ = unit.value_or(0);
  if (sampleNumbers) {
    if (info_.sampleRate != 0 && PicosPerSecond % info_.sampleRate == 0) {
      picosPerUnit_ = PicosPerSecond / info_.sampleRate;
    } else {
      // One sample per distinct number; the named rate (1 Hz) is no time.
      picosPerUnit_ = 1;
      info_.sampleRate = 0;
    }
  }
  const std::size_t first = timeColumn_ ? 1 : 0;
  if (fields.size() <= first)
    scanner_.fail("the header names no channel after the time column");
  std::vector<std::string> names(
      fields.begin() + static_cast<std::ptrdiff_t>(first), fields.end());
  // sigrok's labels: "logic" for each logic channel, a unit ("V DC") for an
  // analog one, and with trigger=true a last "Trigger".  The channels'
  // names are the comment's, in order.
  const bool trigger = names.size() > 1 && names.back() == "Trigger";
  const std::size_t labelled = names.size() - (trigger ? 1 : 0);
  const bool anyLogic =
      std::count(names.begin(),
                 names.begin() + static_cast<std::ptrdiff_t>(labelled),
                 std::string("logic")) > 0;
  const bool fromComment = anyLogic && commentChannels_.size() == labelled;
  extraColumns_ = trigger ? 1 : 0;
  std::size_t analog = 0;
  for (std::size_t i = 0; i < labelled; ++i) {
    Channel channel{names[i]};
    if (fromComment && i < labelled) {
      channel.name = commentChannels_[i];
      channel.analog = names[i] != "logic";
      analog += channel.analog ? 1 : 0;
    }
    info_.channels.push_back(std::move(channel));
  }
  // Its volts are not read from a CSV; the logic columns beside them are.
  if (analog != 0)
    info_.notes.push_back(std::to_string(analog) + " analog column" +
                          (analog == 1 ? "" : "s") +
                          " left out (the logic columns are read)");
}

}  // namespace i2cdec::capture
