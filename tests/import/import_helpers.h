#pragma once

// Runs the importer's readers in memory, as the command would.

#include <cstdint>
#include <string>
#include <vector>

namespace i2cdec::testing {

struct ImportRequest {
  std::string scl = "SCL";
  std::string sda = "SDA";
  std::uint64_t rate = 0;
  bool everySample = false;
  std::uint64_t timeUnitPicos = 0;  // --time-unit
};

struct Imported {
  std::vector<std::uint32_t> words;
  std::string note;
  std::uint64_t samples = 0;
};

// The words the capture `bytes` becomes; throws CaptureError on bad input.
Imported importBytes(const std::string& bytes,
                     const ImportRequest& request = {});

// The error message that importing `bytes` gives; "" when it succeeds.
std::string importError(const std::string& bytes,
                        const ImportRequest& request = {});

// The words in little-endian file bytes; leftover bytes are dropped.
std::vector<std::uint32_t> wordsOf(const std::string& bytes);

// Each word reduced to its SCL and SDA bits.
std::vector<std::uint32_t> busBits(const std::vector<std::uint32_t>& words);

}  // namespace i2cdec::testing
