// Any bytes as the SMBus tool's control-file input, under each protocol
// layer and PEC rule the first byte picks: the transactions are named and
// written in every form, or a ControlError names the line, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "bus/control_file.h"
#include "output/sink.h"
#include "smbus/session.h"
#include "smbus/sources.h"
#include "smbus/writers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace i2cdec;
  if (size == 0) return 0;
  smbus::Settings settings;
  settings.layer = static_cast<smbus::Layer>(data[0] % 3);
  settings.pec = static_cast<smbus::PecMode>(data[0] / 3 % 3);
  if (data[0] & 0x80) settings.voutMode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1),
                              size - 1);
  StringSink textOut, jsonOut, csvOut;
  const smbus::Timeline none;
  smbus::TextWriter textWriter(textOut, none);
  smbus::JsonWriter jsonWriter(jsonOut, none);
  smbus::CsvWriter csvWriter(csvOut, none);
  smbus::Session session(settings, {&textWriter, &jsonWriter, &csvWriter});
  try {
    smbus::feedControlText(text, session);
    session.finish();
    if (jsonOut.text.empty()) std::abort();
  } catch (const bus::ControlError& error) {
    if (error.line() == 0) std::abort();
  }
  return 0;
}
