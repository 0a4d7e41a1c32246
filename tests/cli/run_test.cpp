// The one main wrapper: the work's status through, what it throws as one
// line under the program's name and status 1.
#include "cli/run.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace i2cdec::cli {
namespace {

struct BadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(Run, TheWorksStatusOrOneLineForWhatItThrows) {
  EXPECT_EQ(run("prog", [] { return 2; }), 2);

  const auto describe = [](const std::exception& error) {
    return naming<BadInput>(error, "in.txt");
  };
  struct Case {
    std::function<int()> work;
    std::string line;
  };
  const Case cases[] = {
      {[]() -> int { throw BadInput("no samples"); },
       "prog: in.txt: no samples\n"},
      // Not the input's fault: its own words alone.
      {[]() -> int { throw std::runtime_error("can't write out.bin"); },
       "prog: can't write out.bin\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("prog", c.work, describe), Failed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(run("prog", []() -> int { throw BadInput("x"); }), Failed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: x\n");
}

}  // namespace
}  // namespace i2cdec::cli
