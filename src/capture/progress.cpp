/*
 * Redraws a percentage in place on standard error, and blanks it on destruction if it was drawn.
 */
#include "capture/progress.h"

#include <cstdio>
#include <utility>

namespace i2cdec::capture {

// A zero total is never shown, so draw can't divide by it.
Progress::Progress(std::uint64_t total, bool show, std::string program)
    : total_(total), show_(show && total > 0), program_(std::move(program)) {}

Progress::~Progress() {
  if (drawn_) std::fputs("\r                              \r", stderr);
}

void Progress::draw(std::uint64_t done) {
  const unsigned percent =
      static_cast<unsigned>(done >= total_ ? 100 : done * 100 / total_);
  std::fprintf(stderr, "\r%s: %3u%%", program_.c_str(), percent);
  std::fflush(stderr);
  drawn_ = true;
  // At 25% of 1000 bytes, the next redraw waits for byte 260.
  next_ = percent >= 100 ? ~std::uint64_t{0} : (percent + 1) * total_ / 100;
}

}  // namespace i2cdec::capture
