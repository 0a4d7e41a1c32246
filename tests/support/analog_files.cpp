/*
 * Writes the same two-line recording as files the importers read: a zipped session with logic and
 * analog channels, or CSV text in the layouts of several instruments. The session builder cuts its
 * data into numbered chunks, while the CSV builder writes a heading and then one row per sample.
 * Both work in memory and return the bytes. The two voltage lists must be of equal length, as the
 * rows are counted by the first.
 */
#include "support/analog_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "import/zip_builder.h"

namespace i2cdec::testing {

std::string analogSession(const std::vector<std::uint32_t>& words,
                          const std::vector<float>& scl,
                          const std::vector<float>& sda, std::uint64_t rate,
                          std::size_t chunk) {
  std::string metadata =
      "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
      "total probes=2\nsamplerate=" +
      std::to_string(rate) +
      "\ntotal analog=2\nprobe1=SCL\nprobe2=SDA\nanalog3=SCL analog\n"
      "analog4=SDA analog\nunitsize=1\n";
  std::vector<ZipFileEntry> entries = {{"version", "2", false},
                                       {"metadata", metadata}};
  std::string logic(words.size(), '\0');
  // The two line states sit in bits 16 and 17 of a sample word and move to bits 0 and 1, one byte
  // per sample as unitsize says.
  for (std::size_t i = 0; i < words.size(); ++i)
    logic[i] = static_cast<char>(words[i] >> 16 & 3);
  // Logic and analog chunks get different lengths, so their borders do not fall together and a
  // reader cannot pair them by number. The lower bound of 1 keeps the loop moving when chunk is 7.
  const std::size_t logicChunk = std::max<std::size_t>(chunk - 7, 1);
  for (std::size_t at = 0, n = 1; at < logic.size(); at += logicChunk, ++n)
    entries.push_back(
        {"logic-1-" + std::to_string(n), logic.substr(at, logicChunk)});
  for (const auto& [number, volts] : {std::pair{3, &scl}, std::pair{4, &sda}}) {
    std::string bytes(volts->size() * 4, '\0');
    std::memcpy(bytes.data(), volts->data(), bytes.size());  // little-endian
    // Steps are four bytes per sample, so no float is split between two chunks. Numbering starts
    // again at 1 for each channel.
    for (std::size_t at = 0, n = 1; at < bytes.size(); at += 4 * chunk, ++n)
      entries.push_back(
          {"analog-1-" + std::to_string(number) + "-" + std::to_string(n),
           bytes.substr(at, 4 * chunk)});
  }
  return makeZip(entries);
}

std::string analogCsv(AnalogCsv form, const std::vector<float>& scl,
                      const std::vector<float>& sda, double rate) {
  std::string out;
  char row[512];
  switch (form) {
    case AnalogCsv::Scope:
      out = "Time,SCL,SDA\nsecond,Volt,Volt\n";
      break;
    case AnalogCsv::Pairs:
      out = "TIME,SCL,TIME,SDA\n";
      break;
    case AnalogCsv::Sequence:
      // This layout has no time column: the heading gives a start of -1 microsecond and the step,
      // and the rows carry just an index.
      std::snprintf(row, sizeof row,
                    "X,SCL,SDA,Start,Increment,\nSequence,Volt,Volt,%.6e,%.6e,"
                    "\n",
                    -1e-6, 1 / rate);
      out = row;
      break;
    case AnalogCsv::SaleaeCsv:
      out = "Time [s],SCL,SDA\n";
      break;
    case AnalogCsv::Semicolon:
      out = "Time;SCL;SDA\n";
      break;
    case AnalogCsv::Tektronix:
      std::snprintf(row, sizeof row,
                    "Model,MDO4104C\nFirmware Version,1.10\n\nWaveform "
                    "Type,ANALOG,\nPoint Format,Y,\nHorizontal Units,s,\n"
                    "Sample Interval,%.6g,\nRecord Length,%zu,\n"
                    "Vertical Units,V,V\n,,\n,,\nLabel,,\nTIME,CH1,CH2\n",
                    1 / rate, scl.size());
      out = row;
      break;
    case AnalogCsv::Siglent:
      std::snprintf(row, sizeof row,
                    "Record Length,Analog:%zu,\nSample Interval,%.6E,\n"
                    "Vertical Units,V,V,\nModel Number,SDS2104X Plus,\n\n"
                    "Source,CH1,CH2,\nSecond,Volt,Volt,\n",
                    scl.size(), 1 / rate);
      out = row;
      break;
    case AnalogCsv::PicoScope:
      out = "Time,Channel A,Channel B\r\n(us),(V),(mV)\r\n\r\n";
      break;
    case AnalogCsv::Keysight:
      out = "x-axis,1,2\nsecond,Volt,Volt\n";
      break;
  }
  for (std::size_t i = 0; i < scl.size(); ++i) {
    // Time comes from the index, not from adding up steps, so rounding errors do not grow along
    // the file.
    const double t = static_cast<double>(i) / rate;
    switch (form) {
      case AnalogCsv::Scope:
        std::snprintf(row, sizeof row, "%.6e,%.5f,%.5f\n", t, scl[i], sda[i]);
        break;
      case AnalogCsv::Pairs:
        std::snprintf(row, sizeof row, "%.6e,%.5f,%.6e,%.5f\n", t, scl[i], t,
                      sda[i]);
        break;
      case AnalogCsv::Sequence:
        std::snprintf(row, sizeof row, "%zu,%.4e,%.4e,\n", i, scl[i], sda[i]);
        break;
      case AnalogCsv::SaleaeCsv:
        std::snprintf(row, sizeof row, "%.9f,%.6f,%.6f\n", t, scl[i], sda[i]);
        break;
      case AnalogCsv::Semicolon:
        std::snprintf(row, sizeof row, "%.6e;%.5f;%.5f\n", t, scl[i], sda[i]);
        // Turns decimal points into commas, which is why this layout separates its columns with
        // semicolons.
        std::replace(row, row + std::strlen(row), '.', ',');
        break;
      case AnalogCsv::Tektronix:
        // Time starts one microsecond before zero, as it does when a trigger lies inside the
        // record.
        std::snprintf(row, sizeof row, "%.5e,%.4g,%.4g\n", t - 1e-6, scl[i],
                      sda[i]);
        break;
      case AnalogCsv::Siglent:
        std::snprintf(row, sizeof row, "%.6E,%.5E,%.5E,\n", t, scl[i], sda[i]);
        break;
      case AnalogCsv::PicoScope:
        // The values must agree with the units row: time in microseconds, the first channel in
        // volts, the second in millivolts. 3.3 V on SDA is written as 3300.
        std::snprintf(row, sizeof row, "%.8f,%.8f,%.5f\r\n", t * 1e6, scl[i],
                      sda[i] * 1e3);
        break;
      case AnalogCsv::Keysight:
        std::snprintf(row, sizeof row, "%.9e,%.5e,%.5e\n", t, scl[i], sda[i]);
        break;
    }
    out += row;
  }
  return out;
}

}  // namespace i2cdec::testing
