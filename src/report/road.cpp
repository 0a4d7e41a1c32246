/*
 * Connects the decoder to the control file, writes that file with the platform's line ends, and
 * ties the output folder to the marker of the report's index page.
 */
#include "report/road.h"

#include <utility>

#include "report/index_page.h"

namespace i2cdec::report {

// Members are built in the order the header declares them, so the sinks must stay ahead of log_
// and rom_, and those ahead of stepper_, which is given both.
ControlLines::ControlLines(Sink& controlFile)
    : log_(console_, controlFile), rom_(noData_, false), stepper_(log_, rom_) {}

bool TextFileSink::write(std::string_view bytes) {
#if defined(_WIN32)
  // Each LF is left out and CR LF written instead: "AB\nC" goes out as "AB", CR LF, "C". The
  // stream must be binary, or the CR would be doubled.
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\n', start);
    const bool line = end != std::string_view::npos;
    if (!line) end = bytes.size();
    if (std::fwrite(bytes.data() + start, 1, end - start, file_) != end - start)
      return false;
    if (line && std::fwrite("\r\n", 1, 2, file_) != 2) return false;
    start = end + 1;
  }
  return true;
#else
  return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
#endif
}

OutputFolder::OutputFolder(std::filesystem::path folder)
    : safe_output::OutputFolder(std::move(folder),
                                {"index.html", IndexMarker}) {}

}  // namespace i2cdec::report
