/*
 * Hashes and checks passwords with libsodium, reads them out of Basic credentials, and keeps two
 * tables in memory: verified credentials with their expiry, and wrong tries per address. The
 * checker and the hasher run the slow work on Qt's global thread pool and queue the answer to the
 * application object, in whose thread the callbacks run. A worker holds only a weak pointer to
 * their State and never locks it, so Check and Hash belong in that thread too.
 */
#include "access/password.h"

#include <sodium.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>
#include <algorithm>

namespace {

// The static is set once, even when two threads arrive together; sodium_init gives 1 when already
// done, so only a negative result is a failure.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

}  // namespace

std::string HashPassword(std::string_view password) {
  if (!SodiumReady()) return std::string();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return std::string();
  return hash;
}

bool PasswordMatches(const std::string& hash, std::string_view password) {
  // crypto_pwhash_STRBYTES counts the closing NUL, so a hash that long or longer cannot be a
  // stored one.
  if (!SodiumReady() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::optional<std::string> BasicPassword(std::string_view authorization) {
  constexpr std::string_view kScheme = "Basic";
  if (authorization.size() <= kScheme.size() || !EqualsIgnoringAsciiCase(authorization.substr(0, 5), kScheme) ||
      authorization[5] != ' ')
    return std::nullopt;
  std::string_view encoded = authorization.substr(6);
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && (encoded.back() == ' ' || encoded.back() == '\t')) encoded.remove_suffix(1);
  if (encoded.empty() || !SodiumReady()) return std::nullopt;
  std::string decoded(encoded.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  // With `end` given, decoding may stop at a foreign character and still return 0, so `end` must
  // also have reached the last byte.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), encoded.data(),
                        encoded.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != encoded.data() + encoded.size())
    return std::nullopt;
  decoded.resize(length);
  const size_t colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  // Only the first colon separates: "user:pa:ss" gives "pa:ss", and "user:" gives an empty
  // password, not nullopt.
  return decoded.substr(colon + 1);
}

TVerifiedCredentials::TVerifiedCredentials() : key_(crypto_generichash_KEYBYTES, '\0') {
  if (SodiumReady()) randombytes_buf(key_.data(), key_.size());
}

std::string TVerifiedCredentials::Digest(std::string_view authorization) const {
  std::string digest(crypto_generichash_BYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                     reinterpret_cast<const unsigned char*>(authorization.data()), authorization.size(),
                     reinterpret_cast<const unsigned char*>(key_.data()), key_.size());
  return digest;
}

// Holds and Remember call this first, so that the entries in until_ were all verified against
// hash_.
void TVerifiedCredentials::ForgetOtherHash(const std::string& hash) {
  if (hash == hash_) return;
  hash_ = hash;
  until_.clear();
}

bool TVerifiedCredentials::Holds(const std::string& hash, std::string_view authorization, Clock::time_point now) {
  ForgetOtherHash(hash);
  auto it = until_.find(Digest(authorization));
  if (it == until_.end()) return false;
  // A hit does not extend the entry: remembered at 12:00, it passes until just before 12:10, and
  // the first lookup from then on erases it.
  if (it->second > now) return true;
  until_.erase(it);
  return false;
}

void TVerifiedCredentials::Remember(const std::string& hash, std::string_view authorization, Clock::time_point now) {
  ForgetOtherHash(hash);
  // Expired entries go first; if 256 are still live, the one that expires soonest makes room.
  if (until_.size() >= kCapacity) {
    std::erase_if(until_, [now](const auto& entry) { return entry.second <= now; });
    if (until_.size() >= kCapacity)
      until_.erase(std::min_element(until_.begin(), until_.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  until_[Digest(authorization)] = now + kKeep;
}

int TWrongTries::BlockedFor(uint32_t address, Clock::time_point now) {
  auto it = tries_.find(address);
  if (it == tries_.end() || it->second.blockedUntil <= now) return 0;
  // Rounded up, since 0 means not blocked: 0.4 s left gives 1, and 59.2 s gives 60.
  const auto left = std::chrono::ceil<std::chrono::seconds>(it->second.blockedUntil - now);
  return static_cast<int>(std::max<int64_t>(left.count(), 1));
}

int TWrongTries::Left(uint32_t address, Clock::time_point now) const {
  auto it = tries_.find(address);
  if (it == tries_.end()) return kMaxTries;
  if (it->second.blockedUntil > now) return 0;
  const auto& recent = it->second.recent;
  // Failed drops old tries only when it runs, so they are filtered here as well: three inside the
  // window and two older ones leave 7.
  const auto counted = std::count_if(recent.begin(), recent.end(), [now](Clock::time_point at) { return at > now - kWindow; });
  return kMaxTries - static_cast<int>(counted);
}

bool TWrongTries::Failed(uint32_t address, Clock::time_point now) {
  if (tries_.size() >= kCapacity && !tries_.contains(address)) {
    // Addresses whose tries have all aged out carry nothing worth keeping.
    std::erase_if(tries_, [now](const auto& entry) {
      // Tries are appended in time order, so the last is the newest; once it has aged out, so have
      // those before it.
      return entry.second.blockedUntil <= now && (entry.second.recent.empty() || entry.second.recent.back() <= now - kWindow);
    });
    if (tries_.size() >= kCapacity) tries_.erase(tries_.begin());
  }
  Tries& t = tries_[address];
  // Old tries go before the count: nine at 12:00:05 and a tenth at 12:01:05 leave one, since a try
  // exactly a minute old no longer counts.
  std::erase_if(t.recent, [now](Clock::time_point at) { return at <= now - kWindow; });
  t.recent.push_back(now);
  if (static_cast<int>(t.recent.size()) < kMaxTries) return false;
  t.recent.clear();
  t.blockedUntil = now + kBlock;
  return true;
}

struct TPasswordChecker::State {
  // What is being checked (the hash, a NUL, the password) and who waits for it.
  std::unordered_map<std::string, std::vector<std::function<void(bool)>>> waiting;
};

TPasswordChecker::TPasswordChecker() : state_(std::make_shared<State>()) {}

TPasswordChecker::~TPasswordChecker() = default;

size_t TPasswordChecker::Pending() const { return state_->waiting.size(); }

void TPasswordChecker::Check(const std::string& hash, const std::string& password,
                             std::function<void(bool matches)> done) {
  std::string key = hash;
  // The NUL keeps the two parts apart; without it "ab" with "c" and "a" with "bc" would share one
  // answer.
  key.push_back('\0');
  key += password;
  auto [it, fresh] = state_->waiting.try_emplace(key);
  it->second.push_back(std::move(done));
  if (!fresh) return;
  std::weak_ptr<State> weak = state_;
  QThreadPool::globalInstance()->start([weak, key = std::move(key), hash, password = std::string(password)]() mutable {
    const bool matches = PasswordMatches(hash, password);
    sodium_memzero(password.data(), password.size());
    // Back in the loop's thread: the state is only ever touched there.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, key = std::move(key), matches]() mutable {
          std::shared_ptr<State> state = weak.lock();
          // Taken out of the map before the callbacks run, so that one calling Check with the same
          // key starts a new check instead of growing this vector.
          auto node = state ? state->waiting.extract(key) : decltype(state->waiting)::node_type();
          sodium_memzero(key.data(), key.size());
          if (node.empty()) return;
          for (auto& callback : node.mapped()) callback(matches);
        },
        Qt::QueuedConnection);
  });
}

struct TPasswordHasher::State {
  uint64_t last = 0;
  // Who waits for each hash under way.
  std::unordered_map<uint64_t, std::function<void(std::string)>> waiting;
};

TPasswordHasher::TPasswordHasher() : state_(std::make_shared<State>()) {}

TPasswordHasher::~TPasswordHasher() = default;

size_t TPasswordHasher::Pending() const { return state_->waiting.size(); }

void TPasswordHasher::Hash(std::string password, std::function<void(std::string hash)> done) {
  // Numbered, not shared: equal passwords get different salts. Two hashes may come back in either
  // order; TForm1::PasswordChosen tells the latest by its own counter.
  const uint64_t id = ++state_->last;
  state_->waiting.emplace(id, std::move(done));
  std::weak_ptr<State> weak = state_;
  QThreadPool::globalInstance()->start([weak, id, password = std::move(password)]() mutable {
    std::string hash = HashPassword(password);
    sodium_memzero(password.data(), password.size());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, id, hash = std::move(hash)]() mutable {
          std::shared_ptr<State> state = weak.lock();
          auto node = state ? state->waiting.extract(id) : decltype(state->waiting)::node_type();
          if (!node.empty()) node.mapped()(std::move(hash));
        },
        Qt::QueuedConnection);
  });
}
