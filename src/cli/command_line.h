#pragma once

// Splits a command line into operands, flags and options with values, the
// way every program of the tool reads it: "--name value", "--name=value",
// "-o value" and "-ovalue" for the short options with a value, "--" before
// operands only, and "-" as an operand.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace i2cdec::cli {

struct Argument {
  enum class Kind {
    Operand,  // `value` is the operand
    Flag,     // `name` is the whole argument; the caller knows it or not
    Option,   // `name` took `value`
    Error,    // `value` says what is wrong, for the usage message
  };
  Kind kind = Kind::Operand;
  std::string name;
  std::string value;
};

class CommandLine {
 public:
  // `withValue`: the names of the options that take a value ("--scl",
  // "-o"); a two-character name also takes its value attached ("-oX").
  CommandLine(int argc, char** argv,
              std::initializer_list<std::string_view> withValue);

  // The next argument; false after the last.
  bool next(Argument& argument);

 private:
  bool takesValue(std::string_view name) const;

  std::vector<std::string> arguments_;
  std::vector<std::string_view> withValue_;
  std::size_t at_ = 0;
  bool operandsOnly_ = false;
};

// The flags every program answers alike: --help and -h print `usage`,
// --version "PROGRAM VERSION", both to standard output.  The status to exit
// with, or nothing for any other flag.
std::optional<int> answerHelpOrVersion(std::string_view flag, const char* usage,
                                       const char* program,
                                       const char* version);

// A program as its command line answers for it.
struct Program {
  const char* name;     // "i2cdec-import"
  const char* usage;    // what --help prints
  const char* version;  // what --version prints after the name
};

// What a program makes of its flags and its options with a value: what is
// wrong with the argument, "" when it was taken.
struct Handlers {
  std::function<std::string(const std::string& flag)> flag;
  std::function<std::string(const std::string& name, const std::string& value)>
      option;
};

// The loop every program reads its command line with: the operands go to
// `operands`, --help and --version are answered, every other flag and
// option goes to `handlers`, an unknown flag or a wrong value is a usage
// error.  The status to exit with when the run should not go on.
std::optional<int> readCommandLine(
    int argc, char** argv, const Program& program,
    std::initializer_list<std::string_view> withValue, const Handlers& handlers,
    std::vector<std::string>& operands);

// A usage error: one line on standard error, "PROGRAM: WHAT (see --help)".
// Returns 2, the status of a usage error.
int usageError(std::string_view program, const std::string& what);

// A number in decimal or with 0x; "2K" and "64k" are kibibytes.  Nothing
// when it is not one or is beyond 2^40.
std::optional<std::uint64_t> parseNumber(const std::string& text);

}  // namespace i2cdec::cli
