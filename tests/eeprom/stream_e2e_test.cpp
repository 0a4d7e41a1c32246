// i2cdec-eeprom on a control file that comes as a stream: standard input
// as "-" and a FIFO give what the file gives, parsed as they come; a stream
// that is no control file is refused at its first block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/tool_run.h"

namespace i2cdec {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Over two blocks of a chip of 16-byte pages at 0x50: writes of 1 to 16
// bytes anywhere (wrapping within their page), each read back by a random
// read or a current-address read, so that the page is inferred.
std::string pagedTraffic() {
  std::mt19937 random(3);
  std::uint8_t memory[256] = {};
  const auto hex = [](unsigned value) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X\n", value & 0xff);
    return std::string(digits);
  };
  std::string text;
  while (text.size() < (5u << 19)) {
    const unsigned at = random() % 256, n = 1 + random() % 16;
    text += "\nSTART\nSlaveADR A0 WR\nACK\n" + hex(at) + "ACK\n";
    for (unsigned i = 0; i < n; ++i) {
      const auto value = static_cast<std::uint8_t>(random());
      memory[(at & ~15u) | ((at + i) & 15u)] = value;
      text += hex(value) + "ACK\n";
    }
    text += "\nSTOP\n\nSTART\nSlaveADR A0 WR\nACK\n" + hex(at) +
            "ACK\n\nSTART\nSlaveADR A1 RD\nACK\n";
    for (unsigned i = 0; i < n; ++i)
      text += hex(memory[(at + i) & 255]) + (i + 1 < n ? "ACK\n" : "NACK\n");
    text += "\nSTOP\n";
  }
  return text;
}

// Writes `bytes` into the FIFO `path` once a reader has opened it (giving
// up after 20 s, so that nothing blocks); the bytes written before the
// reader closed it.
std::size_t feedFifo(const fs::path& path, const std::string& bytes) {
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 2000; ++tries) {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (fd < 0) return 0;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return done;
}

// The report or the map with the control file's name as CONTROL.
std::string named(std::string text, const std::string& name) {
  for (const auto& [before, after] :
       {std::pair<std::string, std::string>{"i2cdec-eeprom: ", ": "},
        {" (", ")</title>"},
        {"Control file: ", ". "}}) {
    const std::string from = before + name + after;
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
      text.replace(at, from.size(), before + "CONTROL" + after);
  }
  return text;
}

class EepromStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // The writer of a FIFO whose reader left gets EPIPE, not the signal.
    previous_ = std::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override { std::signal(SIGPIPE, previous_); }
  testing::Tool eeprom = testing::eepromTool();

 private:
  void (*previous_)(int) = SIG_DFL;
};

TEST_F(EepromStream, StandardInputAndAFifoGiveTheFilesOutputs) {
  const std::string text = pagedTraffic();
  const std::vector<std::string> outputs = {"-o",    "e.bin",  "--hex",
                                            "e.hex", "--html", "e.html"};
  TempDir file, standard, fifo;
  writeFile(file / "ctl.txt", text);
  auto args = outputs;
  args.push_back("ctl.txt");
  const auto fromFile = runTool(eeprom, file.path(), {.args = args});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  EXPECT_NE(fromFile.err.find("page size 16 bytes, inferred from the "
                              "read-backs"),
            std::string::npos)
      << fromFile.err;

  args.back() = "-";
  const auto fromStdin = runTool(eeprom, standard.path(),
                                 {.args = args, .stdinFrom = file / "ctl.txt"});
  ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;

  // A FIFO is POSIX's: the Windows build gets standard input alone.
  std::vector<std::tuple<TempDir*, testing::RunResult, const char*>> streams;
  streams.emplace_back(&standard, fromStdin, "-");
  if (!eeprom.windows) {
    ASSERT_EQ(::mkfifo((fifo / "ctl").c_str(), 0600), 0);
    std::size_t fed = 0;
    std::thread writer([&] { fed = feedFifo(fifo / "ctl", text); });
    args.back() = "ctl";
    const auto fromFifo = runTool(eeprom, fifo.path(), {.args = args});
    writer.join();
    ASSERT_EQ(fromFifo.status, 0) << fromFifo.err;
    EXPECT_EQ(fed, text.size());
    streams.emplace_back(&fifo, fromFifo, "ctl");
  }

  for (const auto& [dir, result, name] : streams) {
    SCOPED_TRACE(name);
    for (const char* output : {"e.bin", "e.hex", "e.html"}) {
      // The map names its control file.
      EXPECT_EQ(named(readFile(*dir / output), name),
                named(readFile(file / output), "ctl.txt"))
          << output;
    }
    EXPECT_EQ(named(result.err, name), named(fromFile.err, "ctl.txt"));
  }
}

// 64 MiB of NUL bytes: the first block holds no line, and the tool stops
// there, long before the writer is through.
TEST_F(EepromStream, ANulStreamIsRefusedAtItsFirstBlock) {
  if (eeprom.windows) GTEST_SKIP() << "FIFOs are POSIX";
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "ctl").c_str(), 0600), 0);
  const std::string zeros(64u << 20, '\0');
  std::size_t fed = 0;
  std::thread writer([&] { fed = feedFifo(dir / "ctl", zeros); });
  const auto result = runTool(eeprom, dir.path(), {.args = {"ctl"}});
  writer.join();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.find("i2cdec-eeprom: ctl: line 1: '\\x00\\x00"), 0u)
      << result.err;
  EXPECT_LT(fed, 8u << 20);
  EXPECT_FALSE(fs::exists(dir / "eeprom.bin"));
}

}  // namespace
}  // namespace i2cdec
