#pragma once

// The CSV reader's class, for its two files: the header and the channels
// it names (csv_header.cpp), the rows of samples (csv_reader.cpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/channels.h"
#include "capture/container/tokenizer.h"
#include "capture/reader.h"
#include "capture/time_units.h"

namespace i2cdec::capture {

class TimeSampler;

class CsvReader final : public Reader {
 public:
  explicit CsvReader(Input& input) : scanner_(input, nullptr) {
    info_.format = "CSV";
    readHeader();
  }

  const CaptureInfo& info() const override { return info_; }
  bool timeStamped() const override { return timeColumn_; }

  std::string readSamples(LineChoice scl, LineChoice sda,
                          const Sampling& sampling, RunConsumer& consumer,
                          Progress& progress) override;

 private:
  void readHeader();
  // A first line of numbers: the first rows, of `columns` fields, tell
  // whether the first column is time.
  void readHeaderless(std::string_view line, std::size_t columns);
  // A header of names: the time column's unit and the channels.
  void readNamedColumns(const std::vector<std::string>& fields);
  void readComment(std::string_view line);
  // sigrok-cli's line of an analog value ("Voltage: 0.78 V DC").
  [[noreturn]] void refuseAnalogValues(std::string_view line) const;
  // The next line that is neither blank nor a comment; false at the end.
  bool nextRow(std::string_view& line);

  // Where a row's fields are, and how its time column reads.
  struct RowLayout {
    std::size_t first = 0;    // the first level's field: 1 after a time
    std::size_t columns = 0;  // fields in a row
    std::size_t sclField = 0, sdaField = 0;
    std::uint64_t columnPicos = 0;  // the column's unit, 0 for none
    int unitExponent = 0;           // that unit as 10^n ps
    bool decimalComma = false;
  };
  // What the rows have said so far.
  struct RowState {
    bool level[2] = {true, true};  // X (no data) before any value: released
    bool haveRow = false;
    bool advanced = false;  // a row's time differed from the one before
    std::uint64_t rows = 0;
    std::int64_t time = 0;
    Word current = 0;
  };
  RowLayout layoutFor(LineChoice scl, LineChoice sda,
                      const Sampling& sampling) const;
  // line_'s levels; X keeps the level before (Saleae: no data there).
  Word readLevels(const RowLayout& layout, RowState& row);
  // The rows nearly every file is made of, read in place: an unsigned
  // decimal time of up to 18 digits (in the column's unit), then fields of
  // one character each, 0 or 1 for the two lines, and LF or CR LF.  Any
  // other row, and any row that would fail, is left to the general path,
  // which knows every rule and message.  A row is only looked at when the
  // RowBytes from its start are at hand.
  static constexpr std::size_t RowBytes = 256;
  bool rowInPlace(const RowLayout& layout, const char*& p, std::int64_t& t,
                  bool& high0, bool& high1) const;
  // Rows `inPlace` until one is not, or until the bytes at hand end; then
  // one row through `general`, until the input ends.
  // `inPlace(p, row)` takes a copy of `row` that no other call reaches.
  template <typename InPlace, typename General>
  void readRows(RowState& row, InPlace&& inPlace, General&& general);
  // One sample per row, without a time column.
  std::string readUntimedRows(const RowLayout& layout, RowState& row,
                              const Sampling& sampling, RunConsumer& consumer);
  // line_ as a row with its time, the general way.
  void readTimedRow(const RowLayout& layout, RowState& row,
                    TimeSampler& sampler);
  // A row's time `t` (ps) and levels `next`, after the row before.
  void takeTime(RowState& row, std::int64_t t, Word next, TimeSampler& sampler);
  std::string readTimedRows(const RowLayout& layout, RowState& row,
                            const Sampling& sampling, RunConsumer& consumer);

  TextScanner scanner_;
  CaptureInfo info_;
  char separator_ = ',';
  bool timeColumn_ = true;
  std::uint64_t picosPerUnit_ = PicosPerSecond;  // 0: the header names none
  std::vector<std::string> commentChannels_;     // sigrok's "; Channels"
  std::vector<std::string_view> fields_;
  // A header-less file's first rows, read already to tell time from levels.
  std::vector<std::pair<std::uint64_t, std::string>> firstRows_;  // line
  bool firstRowPending_ = false;
  std::size_t extraColumns_ = 0;  // sigrok's last "Trigger" column
  // The first row's ISO 8601 time, from which the others are read.
  bool isoOrigin_ = false;
  std::int64_t isoSeconds_ = 0, isoPicos_ = 0;
  std::string_view line_;  // the row being read
  std::string scratch_;    // a quoted field, unquoted
};

}  // namespace i2cdec::capture
