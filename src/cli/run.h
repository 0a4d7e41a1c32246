#pragma once

// The one main every companion program runs its work in: the status the
// work returns, or, for what it throws, one line on standard error and
// status 1.  Statuses: 0 done, 1 bad input or a failed write, 2 a usage
// error (readCommandLine's).

#include <exception>
#include <functional>
#include <string>

namespace i2cdec::cli {

inline constexpr int Done = 0;
inline constexpr int Failed = 1;
inline constexpr int UsageFailed = 2;

// What the line says of an error after "PROGRAM: ": the input at fault and
// the error's own words, "CAPTURE: what" or "I2C_ctl.txt: line 7: what".
using Describe = std::function<std::string(const std::exception&)>;

// The status of `work`; where it throws, "PROGRAM: " + describe(error)
// (the error's own words without `describe`) on standard error, and
// Failed.
int run(const char* program, const std::function<int()>& work,
        const Describe& describe = {});

// `subject` + ": " + what `error` says, where it is an `E`; else what it
// says.
template <class E>
std::string naming(const std::exception& error, const std::string& subject) {
  if (dynamic_cast<const E*>(&error) != nullptr)
    return subject + ": " + error.what();
  return error.what();
}

}  // namespace i2cdec::cli
