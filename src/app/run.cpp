#include "app/run.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <span>
#include <string_view>

#include "app/messages.h"
#include "app/platform.h"
#include "decode/i2c_decoder.h"
#include "output/banner.h"
#include "output/control_log.h"
#include "output/rom_image.h"
#include "output/sink.h"

namespace i2cdec {
namespace {

struct BufferRelease {
  void operator()(void* p) const { platform::releaseCaptureBuffer(p); }
};
using CaptureBuffer = std::unique_ptr<SampleWord[], BufferRelease>;

// The failure exit: the message, then the key wait.
int fail(std::string_view message) {
  platform::writeMessage(message);
  platform::waitForKey();
  return 1;
}

// Flushes and closes an output; false when any of its bytes did not reach
// the file (a buffered write fails late: at the flush or at the close).
bool closeChecked(std::FILE* file) {
  bool ok = std::fflush(file) == 0 && std::ferror(file) == 0;
  ok = std::fclose(file) == 0 && ok;
  return ok;
}

void showBanner() {
  platform::writeMessage(bannerText);
  platform::waitForKey();
}

void toHostOrder(std::span<SampleWord> words) {
  if constexpr (std::endian::native == std::endian::big) {
    for (SampleWord& word : words) {
      word = (word >> 24) | (word >> 8 & 0xff00u) | (word << 8 & 0xff0000u) |
             (word << 24);
    }
  }
}

// The failure exit once the capture is open: it is closed before the wait.
void failLoading(std::string_view message, std::FILE* capture) {
  platform::writeMessage(message);
  std::fclose(capture);
  platform::waitForKey();
}

// Reads the whole capture with one read into a fresh buffer.  On failure
// the message is out and the key wait done, and the result is false.
bool loadCapture(CaptureBuffer& buffer, std::size_t& bytes) {
  std::FILE* capture = platform::openCapture(CaptureName);
  if (capture == nullptr) {
    fail(messages::CaptureUnreadable);
    return false;
  }
  const auto size = platform::regularFileSize(capture);
  if (!size || *size == 0) {
    failLoading(messages::CaptureUnreadable, capture);
    return false;
  }
  if (*size <= std::numeric_limits<std::size_t>::max() - sizeof(SampleWord)) {
    const std::size_t words =
        (static_cast<std::size_t>(*size) + sizeof(SampleWord) - 1) /
        sizeof(SampleWord);
    buffer.reset(static_cast<SampleWord*>(
        platform::allocateCaptureBuffer(words * sizeof(SampleWord))));
  }
  if (!buffer) {
    failLoading(messages::MemoryUnavailable, capture);
    return false;
  }
  bytes = static_cast<std::size_t>(*size);
  if (std::fread(buffer.get(), bytes, 1, capture) != 1) {
    failLoading(messages::CaptureUnreadable, capture);
    return false;
  }
  std::fclose(capture);
  return true;
}

}  // namespace

int run(bool romImageMode) {
  platform::startRun();
  if (romImageMode) showBanner();

  CaptureBuffer buffer;
  std::size_t bytes = 0;
  if (!loadCapture(buffer, bytes)) return 1;
  const std::span<SampleWord> samples(buffer.get(), bytes / sizeof(SampleWord));
  toHostOrder(samples);

  // Create the outputs, emptying what was there.
  std::FILE* control = std::fopen(ControlName, "w+");
  if (control == nullptr) return fail(messages::ControlUncreatable);
  std::FILE* data = std::fopen(DataName, "wb+");
  if (data == nullptr) {
    const int status = fail(messages::DataUncreatable);
    std::fclose(control);
    return status;
  }

  FileSink console(stdout);
  FileSink controlFile(control);
  FileSink dataFile(data);
  ControlLog log(console, controlFile);
  RomImage image(dataFile, romImageMode);
  const bool walked = I2cDecoder{}.walk(samples, log, image);
  log.flush();
  if (!walked) {
    const int status = fail(messages::DataUnwritable);
    std::fclose(control);
    std::fclose(data);
    return status;
  }

  const bool imageWritten = image.flush();
  const bool controlComplete = closeChecked(control);
  const bool dataComplete = closeChecked(data) && imageWritten;
  buffer.reset();
  if (!controlComplete) return fail(messages::ControlUnwritable);
  if (!dataComplete) return fail(messages::DataUnwritable);
  platform::waitForKey();
  return 0;
}

}  // namespace i2cdec
