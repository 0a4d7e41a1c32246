#pragma once

// Runs the real i2cdec binary the way a user's shell would, but with no
// terminal: a new session (no controlling terminal), standard input from
// /dev/null, in a directory of the test's own.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace i2cdec::testing {

// Which binary and how: overridable from the environment so that the same
// tests run against the Windows build under Wine or under valgrind.
struct Tool {
  std::vector<std::string> command;  // runner prefix and executable
  bool windows = false;              // text-mode files end lines in CR LF
};

// I2CDEC_E2E_PLAIN / I2CDEC_E2E_ROM pick the executables, I2CDEC_E2E_RUNNER
// a prefix ("wine", "valgrind ..."), I2CDEC_E2E_WINDOWS=1 the line ends.
Tool plainTool();
Tool romTool();
// I2CDEC_E2E_IMPORT picks the importer, I2CDEC_E2E_EEPROM the EEPROM tool.
Tool importTool();
Tool eepromTool();
// I2CDEC_E2E_TIMING picks the timing tool, I2CDEC_E2E_REPORT the report.
Tool timingTool();
Tool reportTool();
// I2CDEC_E2E_SMBUS picks the SMBus tool.
Tool smbusTool();
// True when the binaries run natively, with no runner in front.
bool nativeRun();

struct RunOptions {
  std::vector<std::string> args = {};  // after the executable
  std::string locale = "C";            // LC_ALL for the run
  bool closedStdout = false;           // standard output is a pipe nobody reads
  bool noStdout = false;               // descriptor 1 is not open at all
  std::uint64_t addressSpace = 0;      // RLIMIT_AS in bytes, 0 for none
  bool asNobody = false;  // run as user and group 65534 (needs root)
  // Standard input from this file; empty for /dev/null.
  std::filesystem::path stdinFrom = {};
  // More environment for the run, NAME=value each.
  std::vector<std::string> environment = {};
};

struct RunResult {
  int status = -1;       // exit status, -1 when ended by a signal or timed out
  std::string out;       // standard output
  std::string err;       // standard error
  long minorFaults = 0;  // page faults the run took without I/O
};

RunResult runTool(const Tool& tool, const std::filesystem::path& dir,
                  const RunOptions& options = {});

// A fresh directory that is removed again at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const char* name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// "\n" as the tool's text-mode files store it on the tool's platform.
std::string textMode(const Tool& tool, const std::string& text);

}  // namespace i2cdec::testing
