#include "capture/progress.h"

#include <cstdio>

namespace i2cdec::capture {

Progress::Progress(std::uint64_t total, bool show)
    : total_(total), show_(show && total > 0) {}

Progress::~Progress() {
  if (drawn_) std::fputs("\r                              \r", stderr);
}

void Progress::draw(std::uint64_t done) {
  const unsigned percent =
      static_cast<unsigned>(done >= total_ ? 100 : done * 100 / total_);
  std::fprintf(stderr, "\ri2cdec-import: %3u%%", percent);
  std::fflush(stderr);
  drawn_ = true;
  next_ = percent >= 100 ? ~std::uint64_t{0} : (percent + 1) * total_ / 100;
}

}  // namespace i2cdec::capture
