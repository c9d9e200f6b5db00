// The optional password: the hash that is stored instead of it, the Basic
// credentials of a request, verification off the event loop (the hash is slow
// on purpose), credentials remembered once verified, and the limit on wrong
// tries from one address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// What is stored instead of the password: Argon2id with a random salt, as
// libsodium's crypto_pwhash_str writes it ("$argon2id$v=19$m=..."); empty when
// it cannot be made (no memory for it).
std::string HashPassword(std::string_view password);
// Whether the password is the one the stored hash was made of; false for a
// hash that is not one. Slow (tens of milliseconds): not for the event loop.
bool PasswordMatches(const std::string& hash, std::string_view password);

// The password of an Authorization value "Basic <base64 of user:password>"
// (RFC 7617: the scheme in any letter case, any user name, the password after
// the first colon); nullopt for any other value.
std::optional<std::string> BasicPassword(std::string_view authorization);

// Credentials checked once, remembered so that a client's further requests do
// not pay for the hash again: a keyed digest (the key made anew for each run)
// of the Authorization value, for a while, up to a bound. Forgotten whenever
// the stored hash changes.
class TVerifiedCredentials {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kKeep = std::chrono::minutes(10);
  static constexpr size_t kCapacity = 256;

  TVerifiedCredentials();
  // Whether this Authorization value was verified against this hash lately.
  bool Holds(const std::string& hash, std::string_view authorization, Clock::time_point now);
  void Remember(const std::string& hash, std::string_view authorization, Clock::time_point now);

 private:
  std::string Digest(std::string_view authorization) const;
  void ForgetOtherHash(const std::string& hash);
  std::string key_;
  std::string hash_;  // what the remembered ones were verified against
  std::unordered_map<std::string, Clock::time_point> until_;
};

// Wrong passwords per address: the tenth within a minute blocks the address
// for a minute. Addresses are IPv4 in network byte order.
class TWrongTries {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kMaxTries = 10;
  static constexpr auto kWindow = std::chrono::minutes(1);
  static constexpr auto kBlock = std::chrono::minutes(1);
  // Addresses followed at once; beyond this the oldest are forgotten.
  static constexpr size_t kCapacity = 4096;

  // Whole seconds until the address may try again; 0 when it may now.
  int BlockedFor(uint32_t address, Clock::time_point now);
  // The wrong tries the address may still make before it is blocked; 0 while it is.
  int Left(uint32_t address, Clock::time_point now) const;
  // Counts a wrong try; true when it is the one that blocks the address.
  bool Failed(uint32_t address, Clock::time_point now);

 private:
  struct Tries {
    std::vector<Clock::time_point> recent;  // within the window, oldest first
    Clock::time_point blockedUntil{};
  };
  std::unordered_map<uint32_t, Tries> tries_;
};

// Verifies passwords on a worker thread and hands each answer back in the
// thread of the application's event loop. Checks of the same password against
// the same hash while one is under way share it. An answer that comes back
// after the checker is gone is dropped.
class TPasswordChecker {
 public:
  TPasswordChecker();
  ~TPasswordChecker();
  TPasswordChecker(const TPasswordChecker&) = delete;
  TPasswordChecker& operator=(const TPasswordChecker&) = delete;

  void Check(const std::string& hash, const std::string& password, std::function<void(bool matches)> done);
  // Checks under way.
  size_t Pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Makes the hash of a new password on a worker thread and hands it back in the
// thread of the application's event loop (empty when it cannot be made); a
// hash that comes back after the hasher is gone is dropped.
class TPasswordHasher {
 public:
  TPasswordHasher();
  ~TPasswordHasher();
  TPasswordHasher(const TPasswordHasher&) = delete;
  TPasswordHasher& operator=(const TPasswordHasher&) = delete;

  void Hash(std::string password, std::function<void(std::string hash)> done);
  // Hashes under way.
  size_t Pending() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
