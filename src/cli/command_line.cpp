/*
 * Turns a program's arguments into operands, flags and options with values, and settles what ends
 * a run early. readCommandLine pulls arguments one at a time from a CommandLine, answers help and
 * version itself, and passes the rest to the caller's handlers. The first complaint, from the
 * parser or a handler, goes through usageError and becomes the exit status.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cstdio>

#include "host/host.h"

namespace i2cdec::cli {

// The names are kept as views, so their characters must outlive this object, as string literals
// do.
CommandLine::CommandLine(int argc, char** argv,
                         std::initializer_list<std::string_view> withValue)
    : arguments_(host::arguments(argc, argv)), withValue_(withValue) {}

bool CommandLine::takesValue(std::string_view name) const {
  return std::find(withValue_.begin(), withValue_.end(), name) !=
         withValue_.end();
}

bool CommandLine::next(Argument& argument) {
  if (at_ == arguments_.size()) return false;
  const std::string& arg = arguments_[at_++];
  // The caller reuses one Argument, so the previous name and value must not linger.
  argument = {};
  if (operandsOnly_ || arg.empty() || arg[0] != '-' || arg == "-") {
    argument.value = arg;
    return true;
  }
  if (arg == "--") {
    operandsOnly_ = true;
    // Recurses once at most: with operandsOnly_ set, a second "--" is an operand. A trailing "--"
    // yields false.
    return next(argument);
  }
  argument.kind = Argument::Kind::Option;
  // Only the first '=' splits, so "--a=b=c" has the value "b=c". A single-dash "-o=x" falls
  // through to the attached form, with value "=x".
  if (const auto equals = arg.find('=');
      arg.rfind("--", 0) == 0 && equals != std::string::npos) {
    argument.name = arg.substr(0, equals);
    argument.value = arg.substr(equals + 1);
    if (!takesValue(argument.name)) {
      argument.kind = Argument::Kind::Error;
      argument.value = "unknown option '" + arg + "'";
    }
    return true;
  }
  if (arg.size() > 2 && arg[1] != '-' && takesValue(arg.substr(0, 2))) {
    argument.name = arg.substr(0, 2);
    argument.value = arg.substr(2);
    return true;
  }
  argument.name = arg;
  if (!takesValue(arg)) {
    argument.kind = Argument::Kind::Flag;
  } else if (at_ == arguments_.size()) {
    argument.kind = Argument::Kind::Error;
    argument.value = arg + " needs a value";
  } else {
    // Taken whatever it looks like: in "-o --help" the value is "--help".
    argument.value = arguments_[at_++];
  }
  return true;
}

// Arguments act in order: a bad one ahead of --help gives status 2, and operands read before an
// early return stay in the vector.
std::optional<int> readCommandLine(
    int argc, char** argv, const Program& program,
    std::initializer_list<std::string_view> withValue, const Handlers& handlers,
    std::vector<std::string>& operands) {
  CommandLine line(argc, argv, withValue);
  for (Argument argument; line.next(argument);) {
    std::string wrong;
    switch (argument.kind) {
      case Argument::Kind::Operand:
        operands.push_back(argument.value);
        continue;
      case Argument::Kind::Error:
        wrong = argument.value;
        break;
      case Argument::Kind::Flag:
        if (const auto status = answerHelpOrVersion(
                argument.name, program.usage, program.name, program.version))
          return status;
        wrong = handlers.flag ? handlers.flag(argument.name)
                              : "unknown option '" + argument.name + "'";
        break;
      case Argument::Kind::Option:
        // Called without a check, so handlers.option must be set whenever withValue names
        // anything.
        wrong = handlers.option(argument.name, argument.value);
        break;
    }
    if (!wrong.empty()) return usageError(program.name, wrong);
  }
  return std::nullopt;
}

int usageError(std::string_view program, const std::string& what) {
  // A string_view need not end in a null, hence the explicit length.
  std::fprintf(stderr, "%.*s: %s (see --help)\n",
               static_cast<int>(program.size()), program.data(), what.c_str());
  return 2;
}

std::optional<int> answerHelpOrVersion(std::string_view flag, const char* usage,
                                       const char* program,
                                       const char* version) {
  if (flag == "--help" || flag == "-h") {
    std::fputs(usage, stdout);
    return 0;
  }
  if (flag == "--version") {
    std::printf("%s %s\n", program, version);
    return 0;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  std::uint64_t value = 0;
  bool digits = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    // Stops rather than fails, leaving i on a possible suffix: "64k" stops at i = 2 and gives
    // 65536, while "0x2K" is refused.
    if (d < 0) break;
    if (value > (std::uint64_t{1} << 40)) return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    digits = true;
  }
  if (!digits) return std::nullopt;
  if (i + 1 == text.size() && base == 10 && (text[i] == 'K' || text[i] == 'k'))
    return value * 1024;
  if (i != text.size()) return std::nullopt;
  return value;
}

}  // namespace i2cdec::cli
