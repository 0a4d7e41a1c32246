// Any bytes as a limits file: taken, or refused with a message that names
// its line; what is taken lays limits over every mode that a report can
// show, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "timing/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace i2cdec::timing;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string wrong = loadLimits(text);
  if (!wrong.empty() && wrong.rfind("line ", 0) != 0) std::abort();
  for (std::size_t p = 0; p < ParameterCount; ++p) {
    const auto parameter = static_cast<Parameter>(p);
    for (const Mode mode :
         {Mode::Standard, Mode::Fast, Mode::FastPlus, Mode::Smbus}) {
      if (limitText(parameter, mode).empty()) std::abort();
      limitPicos(parameter, mode, Broken::Min);
      limitPicos(parameter, mode, Broken::Max);
    }
  }
  clearLimits();
  return 0;
}
