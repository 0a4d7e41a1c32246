#pragma once

// The formats the capture library reads, one record each, in one table.
// Each format's file defines its record; adding a format is one new file and
// one line in the table (formats.cpp).  openReader() asks every record how
// sure it is that the input is its own and opens it with the surest.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "capture/input.h"

namespace i2cdec::capture {

class Reader;

// How sure a format is that the input is its own, by its first bytes.
enum class Confidence : std::uint8_t {
  None,      // not this format
  Fallback,  // could be: text that no other format claims
  Likely,    // the container is right; the members decide
  Certain,   // its signature and its members
};

// The first bytes of the input, and the input for formats that must look
// further (a zip's member list).
struct Sniff {
  std::span<const std::uint8_t> head;
  Input& input;
};

struct Format {
  std::string_view name;        // "sigrok session"
  std::string_view extensions;  // ".sr" (blank-separated)
  Confidence (*match)(const Sniff& sniff);
  // Reads the header (the channel list); throws CaptureError when it is bad.
  std::unique_ptr<Reader> (*open)(Input& input);
};

extern const Format SigrokSessionFormat;
extern const Format DsviewSessionFormat;
extern const Format SaleaeBinaryFormat;
extern const Format VcdFormat;
extern const Format CsvFormat;
extern const Format ScopeCsvFormat;
extern const Format SigrokTextFormat;
extern const Format Utf16TextFormat;
extern const Format CrLinesFormat;
extern const Format GzipFormat;

// Every format, in the order they are asked.
std::span<const Format* const> formats();

// True when the input starts with a zip's local header or its end record.
bool isZip(std::span<const std::uint8_t> head);

}  // namespace i2cdec::capture
