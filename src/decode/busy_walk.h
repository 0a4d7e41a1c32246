#pragma once

// The busy walk: the clock rises of a byte taken together (pdep, pext), for
// stretches of busy traffic.  Included by i2c_decoder.cpp alone, after
// acting_scan.h.

#include <algorithm>
#include <array>
#include <cstring>

#include "decode/acting_scan.h"

#if defined(I2CDEC_HAVE_AVX2)
namespace i2cdec {
namespace {

// The acting samples of a window of 64 samples: the low half is the block
// being walked, the high half the block after it, looked into so that a
// byte begun in one block can be taken whole.  Bit k is sample base + k.
struct Window {
  std::uint64_t acting = 0;
  std::uint64_t conditions = 0;
  std::uint64_t sdaHigh = 0;
  std::size_t base = 0;
};

// Steps the machine through every acting sample of the window's low half,
// and through those of the high half that a byte begun in the low half
// takes; clears what it took from `window.acting`.
__attribute__((target("popcnt,bmi,bmi2"), always_inline)) inline bool
walkWindow(const SampleWord* words, Window& window, Machine& machine) {
  std::uint64_t& acting = window.acting;
  while ((acting & 0xffffffffu) != 0) {
    if (machine.gathering()) {
      // The acting samples before the next condition are all rises.
      const std::uint64_t pending = acting & window.conditions;
      std::uint64_t rises = acting & ((pending & (0 - pending)) - 1);
      if (machine.wantsWholeByte()) {
        const std::uint64_t byteAndAck = _pdep_u64(0x1ff, rises);
        if (std::popcount(byteAndAck) == 9) {
          acting &= ~byteAndAck;
          const auto levels =
              static_cast<unsigned>(_pext_u64(window.sdaHigh, byteAndAck));
          if (!machine.takeByteAndAck(levels)) return false;
          continue;
        }
      }
      if (rises != 0) {
        // The first bitsWanted() of them, or all when there are fewer.
        const unsigned wanted = machine.bitsWanted();
        auto taken = static_cast<unsigned>(std::popcount(rises));
        if (taken > wanted) {
          rises = _pdep_u64((std::uint64_t{1} << wanted) - 1, rises);
          taken = wanted;
        }
        acting &= ~rises;
        const auto levels =
            static_cast<unsigned>(_pext_u64(window.sdaHigh, rises));
        if (!machine.takeBits(levels, taken)) return false;
        continue;
      }
    } else if (machine.acknowledging()) {
      const std::uint64_t first = acting & (0 - acting);
      if ((first & window.conditions) == 0) {
        machine.acknowledge((window.sdaHigh & first) != 0);
        acting ^= first;
        continue;
      }
    }
    const std::size_t at =
        window.base + static_cast<std::size_t>(std::countr_zero(acting));
    if (!machine.step(at, words[at], words[at - 1])) return false;
    acting &= acting - 1;
  }
  return true;
}

// The same blocks, with the rises that make up a byte taken together: pdep
// finds the rise that completes the byte, pext gathers SDA at the rises.  A
// data byte and its acknowledge that lie whole in the window are written in
// one go.
__attribute__((target("avx2,popcnt,bmi,bmi2"))) bool walkGathering(
    const SampleWord* words, std::size_t& i, std::size_t end, Machine& shared,
    unsigned& acted) {
  Machine machine = shared;
  BlockScanner scanner(words[i - 1]);
  unsigned count = 0;
  // The low half starts empty; its base is never used then.
  Window window;
  window.base = i - 32;
  bool ok = true;
  for (; i < end; i += 32) {
    const BlockMasks next = scanner.next(words + i);
    count += static_cast<unsigned>(std::popcount(next.acting));
    window.acting |= std::uint64_t{next.acting} << 32;
    window.conditions |= std::uint64_t{next.conditions} << 32;
    window.sdaHigh |= std::uint64_t{next.sdaHigh} << 32;
    if (!walkWindow(words, window, machine)) {
      ok = false;
      break;
    }
    window.acting >>= 32;
    window.conditions >>= 32;
    window.sdaHigh >>= 32;
    window.base += 32;
  }
  // The last block, with nothing after it.
  ok = ok && walkWindow(words, window, machine);
  shared = machine;
  acted = count;
  return ok;
}

}  // namespace
}  // namespace i2cdec
#endif
