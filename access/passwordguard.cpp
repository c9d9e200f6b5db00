/*
 * Decides each request in a fixed order: the switch, the block, remembered credentials, then a
 * password check whose answer comes back through Finish. Start enters a check in checks_ and
 * counts it in underWay_, and Finish undoes both before it gives any verdict. A finished check
 * counts as at most one wrong try, however many requests waited for it.
 */
#include "access/passwordguard.h"

namespace {

using Kind = TPasswordVerdict::Kind;
using Clock = TWrongTries::Clock;

TPasswordVerdict Verdict(Kind kind, int retryAfter = 0) { return {kind, retryAfter, false}; }

}  // namespace

std::optional<TPasswordVerdict> TPasswordGuard::Admit(uint32_t address, std::string_view authorization, Done done) {
  if (!config_.AuthOn) return Verdict(Kind::Pass);
  const Clock::time_point now = Clock::now();
  // Comes before the remembered credentials, so a blocked address is refused even with verified
  // ones.
  if (const int left = tries_.BlockedFor(address, now)) return Verdict(Kind::Blocked, left);
  const std::string& hash = config_.AuthHash;
  if (hash.empty() || authorization.empty()) return Verdict(Kind::Ask);
  if (verified_.Holds(hash, authorization, now)) return Verdict(Kind::Pass);
  Key key{address, std::string(authorization)};
  if (auto it = checks_.find(key); it != checks_.end()) {
    it->second.waiting.push_back(std::move(done));
    return std::nullopt;
  }
  const std::optional<std::string> password = BasicPassword(authorization);
  if (!password) return Verdict(Kind::Ask);
  // Each check may be a wrong try: all of an address's tries at once would
  // otherwise be checked before the first wrong one counted.
  const auto underWay = underWay_.find(address);
  // With 7 wrong tries counted, 3 are left: three checks may run, and a fourth with other
  // credentials is refused.
  if (underWay != underWay_.end() && underWay->second >= tries_.Left(address, now)) return Verdict(Kind::Blocked, 1);
  Start(std::move(key), *password, std::move(done));
  return std::nullopt;
}

void TPasswordGuard::Start(Key key, const std::string& password, Done done) {
  ++underWay_[key.first];
  const std::string& hash = config_.AuthHash;
  checks_.emplace(key, Check{hash, {std::move(done)}});
  checker_.Check(hash, password, [this, key = std::move(key)](bool matches) { Finish(key, matches); });
}

void TPasswordGuard::Finish(const Key& key, bool matches) {
  auto node = checks_.extract(key);
  if (node.empty()) return;
  if (auto count = underWay_.find(key.first); count != underWay_.end() && --count->second <= 0) underWay_.erase(count);
  const Check& check = node.mapped();
  // The password was changed or turned off meanwhile: each request is decided anew.
  if (!config_.AuthOn || check.hash != config_.AuthHash) {
    // The outdated answer is dropped without counting as a try; Admit either returns a verdict to
    // pass on now or keeps `done` for a new check.
    for (const Done& done : check.waiting)
      if (std::optional<TPasswordVerdict> verdict = Admit(key.first, key.second, done)) done(*verdict);
    return;
  }
  const Clock::time_point now = Clock::now();
  bool blockedNow = false;
  if (matches)
    verified_.Remember(check.hash, key.second, now);
  else
    blockedNow = tries_.Failed(key.first, now);
  // An address blocked meanwhile by its other tries is refused all the same.
  TPasswordVerdict verdict = Verdict(matches ? Kind::Pass : Kind::Ask);
  // Read after Failed, so the tenth wrong password itself gets Blocked with 60 seconds instead of
  // Ask.
  if (const int left = tries_.BlockedFor(key.first, now)) verdict = Verdict(Kind::Blocked, left);
  for (size_t i = 0; i < check.waiting.size(); ++i) {
    verdict.blockedNow = blockedNow && i == 0;
    check.waiting[i](verdict);
  }
}
