/*
 * Turns a std::exception leaving a program's work into an error line and a status.
 */
#include "cli/run.h"

#include <cstdio>

namespace i2cdec::cli {

int run(const char* program, const std::function<int()>& work,
        const Describe& describe) {
  try {
    return work();
  } catch (const std::exception& error) {
    // Calling an empty `describe` would itself throw, hence the test.
    const std::string what = describe ? describe(error) : error.what();
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
  }
  return Failed;
}

}  // namespace i2cdec::cli
