#pragma once

// Text, or any bytes, gathered at the end of a buffer that is reused.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace i2cdec::smbus {

// Text gathered to be written: made in place in room set aside ahead, so
// that no byte is cleared before it is written over.
class OutText {
 public:
  OutText& operator=(std::string_view s) {
    used_ = 0;
    return *this += s;
  }
  OutText& operator+=(std::string_view s) {
    char* p = room(s.size());
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    used_ += s.size();
    return *this;
  }
  OutText& operator+=(char c) {
    *room(1) = c;
    ++used_;
    return *this;
  }
  // Room for `bound` more bytes at the end; keep(end) takes those written.
  char* room(std::size_t bound) {
    if (used_ + bound > buffer_.size())
      buffer_.resize(std::max(2 * buffer_.size(), used_ + bound));
    return buffer_.data() + used_;
  }
  void keep(const char* end) {
    used_ = static_cast<std::size_t>(end - buffer_.data());
  }
  std::string_view view() const { return {buffer_.data(), used_}; }
  const char* data() const { return buffer_.data(); }
  std::size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  void clear() { used_ = 0; }
  // The two texts and their room trade places.
  void swap(OutText& other) noexcept {
    buffer_.swap(other.buffer_);
    std::swap(used_, other.used_);
  }

 private:
  std::string buffer_;
  std::size_t used_ = 0;
};

}  // namespace i2cdec::smbus
