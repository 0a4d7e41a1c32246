// Writes large inputs for the importer's benchmark from synthesised
// 100 kHz-style traffic:
//   import_inputs sr SAMPLES FILE    a sigrok session, 8 probes (SCL = D0,
//                                    SDA = D1), 4 MiB deflated chunks
//   import_inputs sr32 SAMPLES FILE  the same with 32 probes, unit size 4,
//                                    SCL = probe 17, SDA = probe 18
//   import_inputs vcd SAMPLES FILE   sigrok's VCD layout at 1 MHz
//   import_inputs csv SAMPLES FILE   Saleae Logic 2's CSV: a row per change
//   import_inputs dsl SAMPLES FILE   a DSView session, 8 probes (SCL = 0,
//                                    SDA = 1), bit planes per 2^24 samples
//   import_inputs analog SAMPLES FILE  a sigrok session of the logic probes
//                                    SCL and SDA and the same lines as volts
//                                    ("SCL analog", "SDA analog": RC rises,
//                                    noise, an 8-bit scope's steps), in
//                                    chunks of 1 Mi samples, or of CHUNK
//                                    given after FILE
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analog_synth.h"
#include "capture_synth.h"
#include "import/zip_builder.h"

// Turns one synthesised capture into the format named on the command line. Each element of `words`
// is one sample, with SCL in bit 16 and SDA in bit 17, and every format states a rate of 1 MHz, so
// a sample's index is also its time in microseconds. The branch for the kind fills `bytes` with
// the whole file in memory, the session formats by collecting zip entries first, and the shared
// tail writes it out in one go. The exit status is 2 for a wrong call or an unknown kind and 1
// when the file can't be written.
int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[1]) == "analog")) {
    std::fprintf(stderr, "usage: import_inputs sr|vcd SAMPLES FILE\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::size_t samples = std::strtoull(argv[2], nullptr, 10);
  const auto words = i2cdec::synth::realisticCapture(samples, 7);
  std::string bytes;
  if (kind == "sr" || kind == "sr32") {
    const bool wide = kind == "sr32";
    std::string levels;
    if (wide) {
      for (std::uint32_t w : words) {
        // `w` is a copy, so masking it leaves `words` as it was; the lines stay at bits 16 and 17
        // and the other 30 probes read low.
        w &= 0x30000u;
        levels.append(reinterpret_cast<const char*>(&w), 4);  // little-endian
      }
    } else {
      // One byte a sample: SCL moves from bit 16 to bit 0 and SDA from bit 17 to bit 1, so both
      // lines high gives 3.
      levels.resize(words.size());
      for (std::size_t i = 0; i < words.size(); ++i)
        levels[i] = static_cast<char>(words[i] >> 16 & 3);
    }
    std::string metadata =
        "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
        "samplerate=1 MHz\ntotal analog=0\n";
    // The unit size has to match the bytes laid down per sample above, 4 or 1.
    metadata +=
        wide ? "total probes=32\nunitsize=4\n" : "total probes=8\nunitsize=1\n";
    for (int probe = 1; probe <= (wide ? 32 : 8); ++probe) {
      // Probes count from 1 but bits from 0, so bit 16 is probe 17. The other names follow the
      // bit: probe 3 is D2.
      const int scl = wide ? 17 : 1;
      const std::string name = probe == scl ? "SCL"
                               : probe == scl + 1
                                   ? "SDA"
                                   : "D" + std::to_string(probe - 1);
      metadata += "probe" + std::to_string(probe) + "=" + name + "\n";
    }
    std::vector<i2cdec::testing::ZipFileEntry> entries = {
        {"version", "2", false}, {"metadata", metadata}};
    // In bytes, and a multiple of both unit sizes, so no sample is split between two chunks.
    constexpr std::size_t Chunk = 4 << 20;
    for (std::size_t at = 0, n = 1; at < levels.size(); at += Chunk, ++n)
      entries.push_back(
          {"logic-1-" + std::to_string(n), levels.substr(at, Chunk)});
    bytes = i2cdec::testing::makeZip(entries);
  } else if (kind == "analog") {
    std::string metadata =
        "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
        "samplerate=1 MHz\ntotal probes=2\ntotal analog=2\nprobe1=SCL\n"
        "probe2=SDA\nanalog3=SCL analog\nanalog4=SDA analog\nunitsize=1\n";
    std::vector<i2cdec::testing::ZipFileEntry> entries = {
        {"version", "2", false}, {"metadata", metadata}};
    const std::size_t Chunk =  // samples a chunk
        argc == 5 ? std::strtoull(argv[4], nullptr, 10) : std::size_t{1} << 20;
    std::string levels(words.size(), '\0');
    for (std::size_t i = 0; i < words.size(); ++i)
      levels[i] = static_cast<char>(words[i] >> 16 & 3);
    // `Chunk` counts samples, which here are also bytes, as a sample's two levels share one byte.
    for (std::size_t at = 0, n = 1; at < levels.size(); at += Chunk, ++n)
      entries.push_back(
          {"logic-1-" + std::to_string(n), levels.substr(at, Chunk)});
    i2cdec::synth::AnalogShape shape;
    shape.rc = 150e-9;
    shape.fall = 100e-9;
    shape.noise = 0.05;
    // The numbers carry on after the two logic probes and must agree with analog3 and analog4 in
    // the metadata, since they also go into the member names.
    for (const auto& [number, bit] :
         {std::pair{3, i2cdec::synth::Scl}, std::pair{4, i2cdec::synth::Sda}}) {
      shape.seed = static_cast<std::uint32_t>(number);
      std::vector<float> volts =
          i2cdec::synth::analogLine(words, bit, 1e6, shape);
      // A step is 5/256 V, about 0.0195 V: 3.3 V is 168.96 steps, rounds to 169 and becomes about
      // 3.3008 V.
      for (float& v : volts)  // an 8-bit converter over 0 to 5 V
        v = std::round(v / (5.0f / 256)) * (5.0f / 256);
      const char* raw = reinterpret_cast<const char*>(volts.data());
      // `at` counts samples and a float takes 4 bytes, hence the factor on offset and length.
      // Analog chunk n covers the same samples as logic chunk n.
      for (std::size_t at = 0, n = 1; at < volts.size(); at += Chunk, ++n)
        entries.push_back(
            {"analog-1-" + std::to_string(number) + "-" + std::to_string(n),
             std::string(raw + 4 * at,
                         4 * std::min(Chunk, volts.size() - at))});
    }
    bytes = i2cdec::testing::makeZip(entries);
  } else if (kind == "dsl") {
    constexpr std::size_t Block = std::size_t{1} << 24;
    // Rounded up, so a part block at the end counts: 20,000,000 samples make 2 blocks, the second
    // holding 3,222,784.
    const std::size_t blocks = (words.size() + Block - 1) / Block;
    std::string header =
        "[version]\nversion = 3\n[header]\ndriver = DSLogic\n"
        "capturefile = data\ntotal samples = " +
        std::to_string(words.size()) +
        "\ntotal probes = 8\ntotal blocks = " + std::to_string(blocks) +
        "\nsamplerate = 1 MHz\n";
    for (int probe = 0; probe < 8; ++probe)
      header += "probe" + std::to_string(probe) + " = " +
                (probe == 0   ? std::string("SCL")
                 : probe == 1 ? std::string("SDA")
                              : std::to_string(probe)) +
                "\n";
    std::vector<i2cdec::testing::ZipFileEntry> entries = {{"header", header}};
    for (int probe = 0; probe < 8; ++probe) {
      const std::uint32_t bit = probe == 0 ? 0x10000u : 0x20000u;
      for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = b * Block;
        const std::size_t count = std::min(Block, words.size() - first);
        // Planes are padded with zeros to whole 64-bit words: 100 samples take 2 words, 16 bytes.
        std::string plane((count + 63) / 64 * 8, '\0');
        // Sample i goes to bit i % 8 of byte i / 8, lowest bit first, so sample 10 is bit 2 of
        // byte 1. Probes 2 to 7 keep all-zero planes, but still get their members because the
        // header declares 8 probes.
        if (probe < 2)
          for (std::size_t i = 0; i < count; ++i)
            if (words[first + i] & bit)
              plane[i / 8] = static_cast<char>(plane[i / 8] | 1 << (i % 8));
        entries.push_back(
            {"L-" + std::to_string(probe) + "/" + std::to_string(b), plane});
      }
    }
    bytes = i2cdec::testing::makeZip(entries);
  } else if (kind == "csv") {
    bytes = "Time [s],SCL,SDA\n";
    // No masked word can equal this, so sample 0 always gets a row with the starting levels.
    std::uint32_t previous = ~0u;
    char row[64];
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::uint32_t w = words[i] & 0x30000u;
      if (w == previous) continue;
      const int n = std::snprintf(row, sizeof row, "%.9f,%d,%d\n",
                                  static_cast<double>(i) * 1e-6,
                                  w & 0x10000u ? 1 : 0, w & 0x20000u ? 1 : 0);
      bytes.append(row, static_cast<std::size_t>(n));
      previous = w;
    }
  } else if (kind == "vcd") {
    bytes =
        "$comment\n  Acquisition with 2/8 channels at 1 MHz\n$end\n"
        "$timescale 1 us $end\n$scope module libsigrok $end\n"
        "$var wire 1 ! SCL $end\n$var wire 1 \" SDA $end\n$upscope $end\n"
        "$enddefinitions $end\n";
    std::uint32_t previous = ~0u;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::uint32_t w = words[i] & 0x30000u;
      if (w == previous) continue;
      bytes += "#" + std::to_string(i);
      // The first sample must state both lines. The XOR alone would not do: against all ones it
      // shows a difference only for a line that is low, and a high one would go unstated.
      if (previous == ~0u || ((w ^ previous) & 0x10000u))
        bytes += w & 0x10000u ? " 1!" : " 0!";
      if (previous == ~0u || ((w ^ previous) & 0x20000u))
        bytes += w & 0x20000u ? " 1\"" : " 0\"";
      bytes += "\n";
      previous = w;
    }
    // A last time stamp without a change carries the final levels on to the capture's full length.
    bytes += "#" + std::to_string(words.size()) + "\n";
  } else {
    std::fprintf(stderr, "import_inputs: unknown kind '%s'\n", kind.c_str());
    return 2;
  }
  std::FILE* file = std::fopen(argv[3], "wb");
  // Closing is checked too, as buffered data may reach the disk only then and a full disk would
  // show up there.
  if (file == nullptr ||
      std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
