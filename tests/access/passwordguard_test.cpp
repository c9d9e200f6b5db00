// The password's verdict on requests: what is decided at once, what is
// checked off the loop and shared, the limit on wrong tries and on checks
// under way, and a password changed while one is checked.
#include "access/passwordguard.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <string>
#include <vector>

#include "support/rawclient.h"

namespace {

using Kind = TPasswordVerdict::Kind;
constexpr uint32_t kAddressA = 0x0100007F;  // 127.0.0.1
constexpr uint32_t kAddressB = 0x0200007F;  // 127.0.0.2

std::string Basic(const std::string& userColonPassword) {
  return "Basic " + QByteArray::fromStdString(userColonPassword).toBase64().toStdString();
}

// A guard over a configuration of its own, and the verdicts that came later.
struct Guarded : ::testing::Test {
  void SetUp() override {
    config.AuthOn = true;
    config.AuthHash = HashPassword("secret");
  }
  // The verdict at once, or the one that comes once the check is done.
  TPasswordVerdict Ask(uint32_t address, const std::string& authorization, bool* checked = nullptr) {
    std::optional<TPasswordVerdict> later;
    std::optional<TPasswordVerdict> now = guard.Admit(address, authorization, [&](const TPasswordVerdict& v) { later = v; });
    if (checked) *checked = !now;
    if (now) return *now;
    EXPECT_TRUE(testsupport::PumpUntil([&] { return later.has_value(); }));
    return later.value_or(TPasswordVerdict{Kind::Pass, -1});
  }
  // Starts a check whose verdict goes to the end of `verdicts`.
  void Start(uint32_t address, const std::string& authorization) {
    ASSERT_FALSE(guard.Admit(address, authorization, [this](const TPasswordVerdict& v) { verdicts.push_back(v); }));
  }

  TServerConfig config;
  TPasswordGuard guard{config};
  std::vector<TPasswordVerdict> verdicts;
};

TEST_F(Guarded, WhatIsDecidedAtOnceAndWhatIsChecked) {
  const struct Row {
    const char* name;
    bool on;
    bool hashed;
    std::string authorization;
    Kind kind;
    bool checked;
  } rows[] = {
      {"off", false, true, "", Kind::Pass, false},
      {"off, a wrong password", false, true, Basic("u:wrong"), Kind::Pass, false},
      {"on without a hash", true, false, Basic("u:secret"), Kind::Ask, false},
      {"no credentials", true, true, "", Kind::Ask, false},
      {"another scheme", true, true, "Bearer c2VjcmV0", Kind::Ask, false},
      {"not base64", true, true, "Basic !!!", Kind::Ask, false},
      {"no colon", true, true, Basic("secret"), Kind::Ask, false},
      {"a wrong password", true, true, Basic("u:Secret"), Kind::Ask, true},
      {"the right one, any user", true, true, Basic("anyone:secret"), Kind::Pass, true},
      {"the same again: remembered", true, true, Basic("anyone:secret"), Kind::Pass, false},
      {"the same password, another user: checked", true, true, Basic("other:secret"), Kind::Pass, true},
  };
  const std::string hash = config.AuthHash;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    config.AuthOn = row.on;
    config.AuthHash = row.hashed ? hash : "";
    bool checked = false;
    const TPasswordVerdict v = Ask(kAddressA, row.authorization, &checked);
    EXPECT_EQ(v.kind, row.kind);
    EXPECT_EQ(checked, row.checked);
    EXPECT_EQ(guard.Pending(), 0u);
  }
}

TEST_F(Guarded, TheTenthWrongPasswordBlocksTheAddressAndTheOthersGoOn) {
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Ask(kAddressA, Basic("u:guess" + std::to_string(i))).kind, Kind::Ask) << i;
  const TPasswordVerdict tenth = Ask(kAddressA, Basic("u:guess9"));
  EXPECT_EQ(tenth.kind, Kind::Blocked);
  EXPECT_EQ(tenth.retryAfter, 60);
  EXPECT_TRUE(tenth.blockedNow);
  // Refused before any check, the right password too; the line is the tenth's alone.
  bool checked = true;
  const TPasswordVerdict after = Ask(kAddressA, Basic("u:secret"), &checked);
  EXPECT_FALSE(checked);
  EXPECT_EQ(after.kind, Kind::Blocked);
  EXPECT_GE(after.retryAfter, 59);
  EXPECT_FALSE(after.blockedNow);
  EXPECT_EQ(Ask(kAddressB, Basic("u:secret")).kind, Kind::Pass) << "another address is not blocked";
}

TEST_F(Guarded, TheSameCredentialsShareACheckAndCountOnce) {
  for (int i = 0; i < 3; ++i) Start(kAddressA, Basic("u:wrong"));
  Start(kAddressB, Basic("u:wrong"));
  EXPECT_EQ(guard.Pending(), 2u) << "one check per address and credentials";
  ASSERT_TRUE(testsupport::PumpUntil([&] { return verdicts.size() == 4; }));
  for (const TPasswordVerdict& v : verdicts) EXPECT_EQ(v.kind, Kind::Ask);
  // Nine more wrong ones block the address: the three above were one try.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Ask(kAddressA, Basic("u:more" + std::to_string(i))).kind, Kind::Ask) << i;
  EXPECT_EQ(Ask(kAddressA, Basic("u:more8")).kind, Kind::Blocked);
}

// Guesses sent all at once are no more than the tries an address has: the
// ones beyond them are refused unchecked, and the tenth wrong one blocks.
TEST_F(Guarded, NoMoreChecksUnderWayThanTriesLeft) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask(kAddressA, Basic("u:early" + std::to_string(i))).kind, Kind::Ask);
  for (int i = 0; i < 7; ++i) Start(kAddressA, Basic("u:guess" + std::to_string(i)));
  EXPECT_EQ(guard.Pending(), 7u);
  bool checked = true;
  const TPasswordVerdict refused = Ask(kAddressA, Basic("u:secret"), &checked);
  EXPECT_FALSE(checked) << "the right password too: no try is left to check it with";
  EXPECT_EQ(refused.kind, Kind::Blocked);
  EXPECT_EQ(refused.retryAfter, 1);
  EXPECT_FALSE(refused.blockedNow);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return verdicts.size() == 7; }));
  int asked = 0, blockedNow = 0;
  for (const TPasswordVerdict& v : verdicts) {
    asked += v.kind == Kind::Ask;
    blockedNow += v.kind == Kind::Blocked && v.blockedNow && v.retryAfter == 60;
  }
  EXPECT_EQ(asked, 6);
  EXPECT_EQ(blockedNow, 1);
}

TEST_F(Guarded, APasswordChangedOrTurnedOffDuringItsCheckDecidesAnew) {
  const std::string oldHash = config.AuthHash;
  const std::string newHash = HashPassword("new one");
  Start(kAddressA, Basic("u:secret"));
  config.AuthHash = newHash;
  ASSERT_TRUE(testsupport::PumpUntil([&] { return verdicts.size() == 1; }));
  EXPECT_EQ(verdicts[0].kind, Kind::Ask) << "the old password was checked against the new hash";
  EXPECT_EQ(Ask(kAddressA, Basic("u:new one")).kind, Kind::Pass);
  // The new password was remembered; the old hash back forgets it.
  config.AuthHash = oldHash;
  bool checked = false;
  EXPECT_EQ(Ask(kAddressA, Basic("u:new one"), &checked).kind, Kind::Ask);
  EXPECT_TRUE(checked);
  verdicts.clear();
  Start(kAddressA, Basic("u:wrong"));
  config.AuthOn = false;
  ASSERT_TRUE(testsupport::PumpUntil([&] { return verdicts.size() == 1; }));
  EXPECT_EQ(verdicts[0].kind, Kind::Pass);
}

TEST(PasswordHasher, HashesOffTheLoopAndDropsWhatComesAfterItIsGone) {
  TPasswordHasher hasher;
  std::vector<std::string> hashes;
  hasher.Hash("летний сад", [&](std::string hash) { hashes.push_back(std::move(hash)); });
  EXPECT_EQ(hasher.Pending(), 1u);
  EXPECT_TRUE(hashes.empty()) << "never inside the call";
  ASSERT_TRUE(testsupport::PumpUntil([&] { return hashes.size() == 1; }));
  EXPECT_TRUE(PasswordMatches(hashes[0], "летний сад"));
  EXPECT_EQ(hasher.Pending(), 0u);
  bool called = false;
  {
    TPasswordHasher gone;
    gone.Hash("x", [&](std::string) { called = true; });
  }
  testsupport::PumpFor(std::chrono::milliseconds(500));
  EXPECT_FALSE(called);
}

}  // namespace
