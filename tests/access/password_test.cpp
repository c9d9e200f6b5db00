// The optional password: its stored hash, the Basic credentials of a request,
// checks off the event loop, remembered credentials and the limit on wrong tries.
#include "access/password.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <string>
#include <vector>

#include "support/rawclient.h"

namespace {

std::string Basic(const std::string& userColonPassword) {
  return "Basic " + QByteArray::fromStdString(userColonPassword).toBase64().toStdString();
}

// The stored text carries its salt, so two hashes of one password differ and have to be compared
// through PasswordMatches, not as strings.
TEST(Password, TheHashIsSaltedArgon2idAndOnlyItsPasswordMatches) {
  const std::string hash = HashPassword("летний сад");
  ASSERT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("летний"), std::string::npos);
  EXPECT_NE(HashPassword("летний сад"), hash) << "each hash has its own salt";
  EXPECT_TRUE(PasswordMatches(hash, "летний сад"));
  EXPECT_FALSE(PasswordMatches(hash, "летний сад "));
  EXPECT_FALSE(PasswordMatches(hash, ""));
  EXPECT_FALSE(PasswordMatches("", "x"));
  // A stored text that is no hash matches nothing, not even the same text given as the password.
  EXPECT_FALSE(PasswordMatches("plain text stored by hand", "plain text stored by hand"));
  EXPECT_FALSE(PasswordMatches(std::string(4096, '$'), "x"));
}

TEST(Password, BasicCredentialsOfAnAuthorizationValue) {
  const std::string longPassword(6000, 'p');
  // Long enough to show that the value is not cut to a small fixed buffer.
  const struct {
    const char* name;
    std::string value;
    std::optional<std::string> password;
  } rows[] = {
      {"user and password", Basic("ann:secret"), "secret"},
      {"any letter case of the scheme, blanks around", "bAsIc   " + Basic("a:b").substr(6) + " \t", "b"},
      {"no user name", Basic(":secret"), "secret"},
      {"a colon in the password", Basic("ann:se:cret"), "se:cret"},
      {"an empty password", Basic("ann:"), ""},
      {"a UTF-8 password", Basic("мама:пароль"), "пароль"},
      {"a long one", Basic("u:" + longPassword), longPassword},
      {"no colon", Basic("ann"), std::nullopt},
      {"another scheme", "Bearer " + Basic("a:b").substr(6), std::nullopt},
      {"the scheme alone", "Basic", std::nullopt},
      {"nothing after the scheme", "Basic ", std::nullopt},
      {"not base64", "Basic !!!!", std::nullopt},
      {"base64 with a word after it", Basic("a:b") + " x", std::nullopt},
      {"base64 cut short", "Basic YTpi=", std::nullopt},
      {"empty", "", std::nullopt},
      {"the scheme glued to the value", "Basic" + Basic("a:b").substr(6), std::nullopt},
  };
  // The password is what follows the first colon, so "ann:se:cret" gives "se:cret". An empty
  // password is a value of its own, distinct from the nullopt of a malformed one.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(BasicPassword(row.value), row.password);
  }
}

// The times are passed in, so the test moves through minutes without waiting.
TEST(VerifiedCredentials, RememberedForAWhileAndForTheirHashOnly) {
  using Clock = TVerifiedCredentials::Clock;
  TVerifiedCredentials verified;
  const Clock::time_point t0 = Clock::now();
  const std::string a = Basic("ann:secret");
  EXPECT_FALSE(verified.Holds("hash1", a, t0));
  verified.Remember("hash1", a, t0);
  EXPECT_TRUE(verified.Holds("hash1", a, t0 + std::chrono::minutes(9)));
  EXPECT_FALSE(verified.Holds("hash1", Basic("ann:secreT"), t0));
  // The end is exclusive: at exactly kKeep the credentials are already forgotten.
  EXPECT_FALSE(verified.Holds("hash1", a, t0 + TVerifiedCredentials::kKeep));
  // Remembered afresh, so that the refusals below come from the change of hash and not from age.
  verified.Remember("hash1", a, t0);
  // A new password forgets every credential verified against the old one.
  EXPECT_FALSE(verified.Holds("hash2", a, t0));
  // Asking with "hash2" dropped the entry itself; going back to "hash1" does not revive it.
  EXPECT_FALSE(verified.Holds("hash1", a, t0));
  // Bounded: the oldest make room.
  for (size_t i = 0; i <= TVerifiedCredentials::kCapacity; ++i)
    verified.Remember("hash1", Basic("u" + std::to_string(i) + ":p"), t0 + std::chrono::seconds(i));
  // The loop stored kCapacity + 1 entries, one too many, so u0 had to go. One second after t0 it
  // is far too young to have expired.
  EXPECT_FALSE(verified.Holds("hash1", Basic("u0:p"), t0 + std::chrono::seconds(1)));
  EXPECT_TRUE(verified.Holds("hash1", Basic("u1:p"), t0 + std::chrono::seconds(1)));
  EXPECT_TRUE(verified.Holds("hash1", Basic("u256:p"), t0 + std::chrono::seconds(1)));
}

TEST(WrongTries, TheTenthWithinAMinuteBlocksTheAddressForAMinute) {
  using Clock = TWrongTries::Clock;
  using std::chrono::seconds;
  TWrongTries tries;
  const Clock::time_point t0 = Clock::now();
  const uint32_t a = 0x0100007F, b = 0x0200007F;
  EXPECT_EQ(tries.Left(a, t0), 10);
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(tries.Failed(a, t0 + seconds(i))) << i;
  EXPECT_EQ(tries.BlockedFor(a, t0 + seconds(9)), 0);
  EXPECT_EQ(tries.Left(a, t0 + seconds(9)), 1);
  // At second 60 the try of second 0 has dropped out; those of seconds 1 to 8 remain, and 10 - 8 =
  // 2.
  EXPECT_EQ(tries.Left(a, t0 + seconds(60)), 2) << "the first is a minute old";
  // The tenth try starts the block, which runs from second 9 up to, but not including, second 69.
  EXPECT_TRUE(tries.Failed(a, t0 + seconds(9)));
  EXPECT_EQ(tries.BlockedFor(a, t0 + seconds(9)), 60);
  EXPECT_EQ(tries.Left(a, t0 + seconds(68)), 0);
  EXPECT_EQ(tries.Left(a, t0 + seconds(69)), 10);
  EXPECT_EQ(tries.BlockedFor(a, t0 + seconds(68)), 1);
  EXPECT_EQ(tries.BlockedFor(a, t0 + seconds(69)), 0);
  EXPECT_EQ(tries.BlockedFor(b, t0 + seconds(9)), 0) << "another address is another count";
  // Tries a minute old no longer count.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(tries.Failed(b, t0 + seconds(7 * i))) << i;
  // The last try falls at second 133. Tries 7 s apart have ages 0, 7, ... 56 within the minute,
  // which makes nine, so the limit of ten is never reached.
  EXPECT_EQ(tries.Left(b, t0 + seconds(7 * 19)), 1) << "nine within the last minute";
}

TEST(PasswordChecker, AnswersInTheLoopAndSharesACheckUnderWay) {
  const std::string hash = HashPassword("secret");
  TPasswordChecker checker;
  std::vector<std::string> answers;
  checker.Check(hash, "secret", [&](bool ok) { answers.push_back(ok ? "right 1" : "wrong 1"); });
  checker.Check(hash, "secret", [&](bool ok) { answers.push_back(ok ? "right 2" : "wrong 2"); });
  checker.Check(hash, "guess", [&](bool ok) { answers.push_back(ok ? "right 3" : "wrong 3"); });
  // The first two ask about the same hash and password and share one check; the guess needs its
  // own.
  EXPECT_EQ(checker.Pending(), 2u);
  EXPECT_TRUE(answers.empty()) << "never inside the call";
  ASSERT_TRUE(testsupport::PumpUntil([&] { return answers.size() == 3; }));
  // The two checks may finish in either order, so the answers are sorted before they are compared.
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"right 1", "right 2", "wrong 3"}));
  EXPECT_EQ(checker.Pending(), 0u);
  // A checker gone before its answer: the answer is dropped.
  bool called = false;
  {
    // Destroyed at the end of this block, before the loop runs again to deliver the answer.
    TPasswordChecker gone;
    gone.Check(hash, "secret", [&](bool) { called = true; });
  }
  // Time for a late answer to turn up, if one were still delivered.
  testsupport::PumpFor(std::chrono::milliseconds(500));
  EXPECT_FALSE(called);
}

}  // namespace
