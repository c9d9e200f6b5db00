// The event log: whole lines appended to one file, and the local time stamp
// the lines carry.
#pragma once

#include <string>
#include <string_view>

#include "sys/uniquefd.h"

class TEventLog {
 public:
  // Relative names resolve against the working directory (the program's own).
  std::string LogFileName = "ambrel.log";
  // A line that finds the log's directory missing makes it (and the ones above
  // it), mode 0700, and is written there.
  bool MakeLogDirectory = false;

  // Appends the text and a LF as one write; a line that cannot be written whole
  // is lost rather than left cut short. Failures are silent: the log must never
  // stop the server.
  void WriteLog(std::string text) const;
  // Between these, the lines share one open file: the host holds it for an
  // event pass, whose connections write a line each as they come and go.
  // Each line is still written at once; only the reopening waits for the
  // pass's end, so a move or a deletion of the log is seen from the next pass.
  void HoldLogOpen() { holding_ = true; }
  void LetLogGo() {
    holding_ = false;
    held_.reset();
  }
  // The local date and time as the log lines show it.
  std::string NowString() const;

 private:
  bool holding_ = false;
  mutable platform::UniqueFd held_;
  mutable std::string heldName_;  // the LogFileName held_ was opened by
};

// The text as a log line may carry it: control bytes (below 0x20 but the tab,
// and 0x7F) written as "\xNN", so nothing a client sends can put a terminal's
// escape sequences or forged lines into the log; so is each byte that is not
// part of a valid UTF-8 sequence, so the log stays UTF-8. The characters that
// act as controls too (C1 controls U+0080-U+009F, the separators U+2028 and
// U+2029, the bidirectional controls U+202A-U+202E and U+2066-U+2069) are
// written as "\u{XXXX}". keepLineBreaks leaves LF as it is, for the header
// block, which is logged as its lines.
std::string LogSafe(std::string_view text, bool keepLineBreaks = false);
