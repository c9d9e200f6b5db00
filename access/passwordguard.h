// The password's verdict on each request: the pieces of access/password.h put
// in their order. The ban list has decided before (a banned address is never
// served); then an address with too many wrong passwords is refused, lately
// verified credentials pass, and others are checked off the event loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "access/password.h"
#include "core/serverconfig.h"

struct TPasswordVerdict {
  enum class Kind {
    Pass,     // no password is asked, or the request's was verified
    Ask,      // none came, or a wrong one
    Blocked,  // the address has given too many wrong ones lately
  };
  Kind kind = Kind::Pass;
  // Blocked: whole seconds until the address may try again.
  int retryAfter = 0;
  // Blocked: this request's wrong password was the one that blocked the
  // address (one request of those that shared its check).
  bool blockedNow = false;
};

class TPasswordGuard {
 public:
  using Done = std::function<void(const TPasswordVerdict&)>;
  // AuthOn and AuthHash are read at each request: a new password applies at
  // once and forgets the credentials verified against the old one.
  explicit TPasswordGuard(const TServerConfig& config) : config_(config) {}
  TPasswordGuard(const TPasswordGuard&) = delete;
  TPasswordGuard& operator=(const TPasswordGuard&) = delete;

  // The verdict on a request from the address (IPv4, network byte order) with
  // this Authorization value (its bytes as sent; empty: none): at once, or
  // nullopt while its password is checked, when `done` gets the verdict later
  // in the loop's thread (never inside this call). AuthOn with no hash asks
  // for a password nobody can give. The same credentials from the same
  // address share one check, and an address has no more checks under way than
  // it has wrong tries left: more are refused as Blocked for a second.
  std::optional<TPasswordVerdict> Admit(uint32_t address, std::string_view authorization, Done done);
  // Checks under way.
  size_t Pending() const { return checks_.size(); }

 private:
  using Key = std::pair<uint32_t, std::string>;  // the address and the Authorization value
  struct Check {
    std::string hash;  // what it is checked against
    std::vector<Done> waiting;
  };
  std::optional<TPasswordVerdict> Decide(uint32_t address, std::string_view authorization,
                                         TWrongTries::Clock::time_point now);
  void Start(Key key, const std::string& password, Done done);
  void Finish(const Key& key, bool matches);

  const TServerConfig& config_;
  TVerifiedCredentials verified_;
  TWrongTries tries_;
  std::map<Key, Check> checks_;
  std::unordered_map<uint32_t, int> underWay_;  // checks per address
  // Last: its answers, which reach the members above, are dropped once it is gone.
  TPasswordChecker checker_;
};
