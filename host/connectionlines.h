// The connection lines that carry the peer's host name (LogRemoteHosts). A
// connection whose name is not known yet is served at once; its lines wait,
// in their order, until the name comes or kWait has passed, and are then
// written with the name or without it. Each line keeps the time it was made at.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/eventlog.h"
#include "host/peernames.h"

class QTimer;

class TConnectionLines {
 public:
  using Clock = std::chrono::steady_clock;
  // The longest a line waits for its name.
  static constexpr auto kWait = std::chrono::milliseconds(300);

  explicit TConnectionLines(const TEventLog& log);
  // Writes whatever still waits.
  ~TConnectionLines();
  TConnectionLines(const TConnectionLines&) = delete;
  TConnectionLines& operator=(const TConnectionLines&) = delete;

  // Writes "label text", with " name" after the label when named, now or, when
  // the connection's earlier lines still wait (its ticket), behind them. A
  // named line whose name is not known yet starts a wait of its own. Returns
  // the ticket of the lines waiting then, 0 when none waits. address is in
  // network byte order, INADDR_ANY when it is gone (no name is looked for).
  uint64_t Write(uint64_t ticket, in_addr_t address, const std::string& label, const std::string& text, bool named);
  // Writes the ticket's lines now, with the name if it has come (another line
  // of the connection is about to be written that cannot wait).
  void Release(uint64_t ticket);
  // Writes every waiting line now.
  void ReleaseAll();
  // Lines waiting, of how many connections.
  size_t Waiting() const { return waiting_.size(); }

 private:
  struct Line {
    std::string label;
    std::string text;
    bool named;
  };
  struct Wait {
    uint64_t ticket;
    in_addr_t address;
    Clock::time_point due;
    std::vector<Line> lines;
  };

  TPeerNames& Names();
  void Answered(in_addr_t address, const std::string& name);
  void Expire();
  void ArmTimer();
  // Writes the lines of waiting_[i] with the name and takes it off the list.
  void WriteOut(size_t i, const std::string& name);
  std::string NameNow(in_addr_t address) const;
  void WriteLine(const Line& line, const std::string& name) const;

  const TEventLog& log_;
  // In the order the waits began, which is the order they end in unless a name comes.
  std::deque<Wait> waiting_;
  uint64_t nextTicket_ = 1;
  std::unique_ptr<QTimer> timer_;
  // Made at the first name asked for.
  std::unique_ptr<TPeerNames> names_;
};
