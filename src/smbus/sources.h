#pragma once

// Where the bus's events come from: an i2cdec control file (a capture's are
// in capture_events.h).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "capture/capture.h"
#include "smbus/session.h"

namespace i2cdec::smbus {

// True when `head`, an input's first bytes, is an i2cdec control file (or
// nothing at all): its first line is one that i2cdec writes.
bool looksLikeControlFile(std::string_view head);

// Feeds every event of the control file `text` (the whole of it) to
// `session`; throws bus::ControlError at a line i2cdec does not write, so
// the caller holds back what the writers wrote until the end.
void feedControlText(std::string_view text, Session& session);

// A control file from a pipe or standard input, copied block by block into
// a temporary file so that it can be read twice (the check, then the pass
// that writes) with memory that does not grow with it; the copy is removed
// when this ends, well or not.
class SpooledControlFile {
 public:
  // Copies all of `input` from its start; throws std::runtime_error when
  // the copy can't be made or written.
  explicit SpooledControlFile(capture::Input& input);
  ~SpooledControlFile();
  SpooledControlFile(const SpooledControlFile&) = delete;
  SpooledControlFile& operator=(const SpooledControlFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  void removeCopy() const;
  std::string path_;
};

// Every line of the control file at `path` checked, in a pass of its own:
// on a thread of its own where the build has threads, so that the pass
// that feeds the session need not wait for it, else here and now.
class ControlCheck {
 public:
  // Throws what ControlSource throws where the check runs here.
  explicit ControlCheck(const std::string& path);
  ~ControlCheck();
  ControlCheck(const ControlCheck&) = delete;
  ControlCheck& operator=(const ControlCheck&) = delete;

  // True once every line has been read (well or not).
  bool finished() const;
  // Waits for the end of the check; throws its error (a bus::ControlError
  // at the first line i2cdec does not write).
  void wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Feeds every transaction of the control file at `path` to `session`;
// where the build has threads, its lines are gathered into transactions on
// one thread and named on another (Session::name) while this one shows
// them.  Throws bus::ControlError at a line i2cdec does not write, once
// the transactions before it are shown.
void feedControlFile(const std::string& path, Session& session);

}  // namespace i2cdec::smbus
