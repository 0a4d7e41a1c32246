/*
 * Starts a command-line tool as a child process and hands back its exit status, output and
 * page-fault count. The factories at the top build the command from environment variables, with
 * compiled-in paths as defaults. runTool prepares files and strings in the parent, sets up
 * descriptors, locale, limits and user in the child before exec, then polls until the child ends
 * or time runs out. Output travels through files in a temporary directory, so no pipe has to be
 * drained while the tool runs.
 */
#include "support/tool_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace i2cdec::testing {
namespace {

// A variable that is set but empty counts as unset, so `NAME=` also selects the fallback.
std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

Tool makeTool(const char* variable, const char* builtIn) {
  Tool tool;
  // The runner is split at whitespace with no quoting: "valgrind -q" gives two words. The
  // executable is added whole, so its path may hold blanks, and it must stay last because runTool
  // takes command.back() for it.
  std::istringstream runner(envOr("I2CDEC_E2E_RUNNER", ""));
  for (std::string word; runner >> word;) tool.command.push_back(word);
  tool.command.push_back(envOr(variable, builtIn));
  tool.windows = envOr("I2CDEC_E2E_WINDOWS", "0") == "1";
  return tool;
}

}  // namespace

Tool plainTool() { return makeTool("I2CDEC_E2E_PLAIN", I2CDEC_PLAIN_EXE); }
Tool romTool() { return makeTool("I2CDEC_E2E_ROM", I2CDEC_ROM_EXE); }
#ifdef I2CDEC_IMPORT_EXE
Tool importTool() { return makeTool("I2CDEC_E2E_IMPORT", I2CDEC_IMPORT_EXE); }
#endif
#ifdef I2CDEC_TIMING_EXE
Tool timingTool() { return makeTool("I2CDEC_E2E_TIMING", I2CDEC_TIMING_EXE); }
#endif
#ifdef I2CDEC_EEPROM_EXE
Tool eepromTool() { return makeTool("I2CDEC_E2E_EEPROM", I2CDEC_EEPROM_EXE); }
#endif
#ifdef I2CDEC_REPORT_EXE
Tool reportTool() { return makeTool("I2CDEC_E2E_REPORT", I2CDEC_REPORT_EXE); }
#endif
#ifdef I2CDEC_SMBUS_EXE
Tool smbusTool() { return makeTool("I2CDEC_E2E_SMBUS", I2CDEC_SMBUS_EXE); }
#endif
bool nativeRun() { return envOr("I2CDEC_E2E_RUNNER", "").empty(); }

RunResult runTool(const Tool& tool, const std::filesystem::path& dir,
                  const RunOptions& options) {
  // Kept apart from `dir`, so the captured streams don't appear among the files the tool leaves
  // there.
  TempDir io;
  std::vector<std::string> command = tool.command;
  // The build tree may sit where the other user can't reach it (a checkout
  // in root's 0700 home), so that user runs a copy from a directory of its
  // own.
  TempDir reachable;
  if (options.asNobody) {
    namespace fs = std::filesystem;
    // mkdtemp makes the directory with mode 0700, which user 65534 couldn't enter.
    fs::permissions(reachable.path(),
                    fs::perms::owner_all | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec);
    const fs::path original = command.back();
    const fs::path copy = reachable.path() / original.filename();
    fs::copy_file(original, copy);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    command.back() = copy.string();
  }
  const auto outPath = io / "stdout";
  const auto errPath = io / "stderr";
  // LD_PRELOAD splits its list at blanks and colons, so a library in a
  // checkout whose path has them is preloaded through a link in a folder
  // of the run's own.
  std::vector<std::string> environment = options.environment;
  for (std::string& assignment : environment) {
    constexpr std::string_view Preload = "LD_PRELOAD=";
    if (assignment.rfind(Preload, 0) != 0) continue;
    const std::string library = assignment.substr(Preload.size());
    if (library.find_first_of(" :") == std::string::npos) continue;
    const auto link = io / "preload.so";
    std::filesystem::create_symlink(library, link);
    assignment = std::string(Preload) + link.string();
  }
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    setsid();
    // From here relative paths, stdinFrom included, resolve against `dir`. The child leaves with
    // _exit so that it neither runs the parent's exit handlers nor flushes its copied stdio
    // buffers.
    if (chdir(dir.c_str()) != 0) _exit(126);
    // Each descriptor in its place and nothing else left open.
    const auto place = [](int fd, int target) {
      // open may already return the target, for instance 0 when the parent had no standard input;
      // closing it then would lose the descriptor just placed.
      if (fd != target) {
        dup2(fd, target);
        close(fd);
      }
    };
    place(open(options.stdinFrom.empty() ? "/dev/null"
                                         : options.stdinFrom.c_str(),
               O_RDONLY),
          0);
    place(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    if (options.noStdout) {
      close(1);
    } else if (options.closedStdout) {
      int ends[2];
      if (pipe(ends) != 0) _exit(126);
      // With the read end gone, a write to descriptor 1 raises SIGPIPE, or fails with EPIPE if
      // that signal is ignored.
      close(ends[0]);
      place(ends[1], 1);
    } else {
      place(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    }
    // Wine takes the names it is given (the program, the files) in the
    // locale's encoding: a checkout's path beyond ASCII needs UTF-8 there.
    const bool wine = !tool.command.empty() &&
                      tool.command.front().find("wine") != std::string::npos;
    setenv("LC_ALL",
           wine && options.locale == "C" ? "C.UTF-8" : options.locale.c_str(),
           1);
    // Applied after LC_ALL, so an LC_ALL entry here wins. putenv keeps the pointer instead of
    // copying, so `environment` has to live until exec.
    for (const auto& assignment : environment)
      putenv(const_cast<char*>(assignment.c_str()));
    if (options.addressSpace != 0) {
      const rlimit limit{static_cast<rlim_t>(options.addressSpace),
                         static_cast<rlim_t>(options.addressSpace)};
      setrlimit(RLIMIT_AS, &limit);
    }
    // Failures of the child say what failed, on the run's standard error.
    const auto fail = [](const char* what, const std::string& name) {
      const std::string message = "cannot " + std::string(what) + " " + name +
                                  ": " + std::strerror(errno) + "\n";
      if (write(2, message.data(), message.size()) < 0) _exit(126);
    };
    // Groups go first and the user last, since after setuid the process may no longer change its
    // groups. The output files are already open by now, so their 0600 mode doesn't matter to the
    // new user.
    if (options.asNobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                             setuid(65534) != 0)) {
      fail("become user", "65534");
      _exit(126);
    }
    std::vector<char*> argv;
    for (const auto& word : command)
      argv.push_back(const_cast<char*>(word.c_str()));
    for (const auto& word : options.args)
      argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // Returns only on failure. A runner without a slash, such as "wine", is looked up in PATH.
    execvp(argv[0], argv.data());
    fail("run", argv[0]);
    _exit(127);
  }

  RunResult result;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(180);
  int status = 0;
  rusage usage{};
  for (;;) {
    // wait4 gives the resource usage of this child alone, and WNOHANG returns 0 while it still
    // runs, which lets the loop check the deadline.
    const pid_t done = wait4(child, &status, WNOHANG, &usage);
    if (done == child) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      // Reaps the killed child so that no zombie stays. The status remains -1, and the output
      // captured so far is not read.
      waitpid(child, &status, 0);
      result.err = "timed out\n";
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  result.minorFaults = usage.ru_minflt;
  if (!options.closedStdout && !options.noStdout)
    result.out = readFile(outPath);
  result.err += readFile(errPath);
  return result;
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "i2cdec-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Undo permission changes a test made so that everything can go.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // The iterator visits a directory before it descends, so restoring the owner's rights here
    // opens it in time. nofollow keeps a link such as preload.so from changing the library it
    // points to.
    std::filesystem::permissions(entry.path(),
                                 std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add |
                                     std::filesystem::perm_options::nofollow,
                                 ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Also reached when the file couldn't be opened, because writing to such a stream sets its fail
  // state.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// A file that is missing or can't be opened gives "", the same as an empty one.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::string textMode(const Tool& tool, const std::string& text) {
  if (!tool.windows) return text;
  std::string crlf;
  for (char c : text) {
    // Each "\n" gains a "\r", so "a\nb\n" becomes "a\r\nb\r\n". Pass text with bare "\n" ends: an
    // existing "\r\n" would become "\r\r\n".
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

}  // namespace i2cdec::testing
