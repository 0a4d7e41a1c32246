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
  void readComment(std::string_view line);
  // The next line that is neither blank nor a comment; false at the end.
  bool nextRow(std::string_view& line);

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
  std::string_view line_;         // the row being read
};

}  // namespace i2cdec::capture
