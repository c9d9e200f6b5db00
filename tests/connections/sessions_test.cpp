// The session table: creation order, one session per connection, deferred freeing.
#include <gtest/gtest.h>

#include "connections/sessions.h"

namespace {
// The table only compares connection pointers; it never follows them.
TCustomWinSocket* Conn(int i) {
  static char slots[16];
  return reinterpret_cast<TCustomWinSocket*>(&slots[i]);
}

std::vector<TCustomWinSocket*> Order(const mParserList& list) {
  std::vector<TCustomWinSocket*> order;
  for (mParser* p : list.Items()) order.push_back(p->Socket);
  return order;
}
}  // namespace

TEST(Sessions, AddFindRemoveKeepCreationOrder) {
  mParserList list;
  mParser* a = list.Add(Conn(0));
  mParser* b = list.Add(Conn(1));
  mParser* c = list.Add(Conn(2));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(Order(list), (std::vector<TCustomWinSocket*>{Conn(0), Conn(1), Conn(2)}));

  list.Remove(Conn(1));
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(Order(list), (std::vector<TCustomWinSocket*>{Conn(0), Conn(2)}));
  EXPECT_EQ(list.Find(Conn(2)), c);
  EXPECT_EQ(list.Find(Conn(1)), nullptr);

  // A new session goes last, after the survivors.
  mParser* d = list.Add(Conn(3));
  EXPECT_EQ(Order(list), (std::vector<TCustomWinSocket*>{Conn(0), Conn(2), Conn(3)}));
  EXPECT_EQ(list.Find(Conn(3)), d);
}

TEST(Sessions, OneSessionPerConnection) {
  mParserList list;
  mParser* first = list.Add(Conn(0));
  first->CloseConnection = true;
  EXPECT_EQ(list.Add(Conn(0)), first);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_TRUE(list.Find(Conn(0))->CloseConnection);
}

TEST(Sessions, RemovingUnknownOrTwiceChangesNothing) {
  mParserList list;
  list.Add(Conn(0));
  list.Remove(Conn(5));
  list.Remove(Conn(0));
  list.Remove(Conn(0));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Find(Conn(0)), nullptr);
  // Emptied and used again: a fresh session with initial values.
  mParser* again = list.Add(Conn(0));
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(again->CloseConnection);
  EXPECT_FALSE(again->Removed);
  EXPECT_EQ(list.Count(), 1);
}

// A removed session stays readable, marked, until Collect: a handler further up
// the stack may still hold it.
TEST(Sessions, RemovedSessionLivesUntilCollect) {
  mParserList list;
  mParser* p = list.Add(Conn(0));
  p->HeaderText = "GET / HTTP/1.1\n";
  list.Remove(Conn(0));
  EXPECT_TRUE(p->Removed);
  EXPECT_EQ(p->HeaderText, "GET / HTTP/1.1\n");
  list.Collect();
  EXPECT_EQ(list.Count(), 0);
}

// Enough sessions for the index to grow several times, removed in an order that
// leaves holes in the middle of its probe runs: every survivor is still found,
// no removed one is, and the creation order holds.
TEST(Sessions, ManySessionsAddedAndRemovedOutOfOrder) {
  static char slots[3000];
  auto conn = [](int i) { return reinterpret_cast<TCustomWinSocket*>(&slots[i]); };
  mParserList list;
  std::vector<mParser*> made;
  for (int i = 0; i < 3000; ++i) made.push_back(list.Add(conn(i)));
  for (int i = 0; i < 3000; i += 3) list.Remove(conn(i));
  for (int i = 2999; i > 0; i -= 7) list.Remove(conn(i));
  std::vector<TCustomWinSocket*> expected;
  for (int i = 0; i < 3000; ++i) {
    bool removed = i % 3 == 0 || (2999 - i) % 7 == 0;
    EXPECT_EQ(list.Find(conn(i)), removed ? nullptr : made[static_cast<size_t>(i)]) << i;
    if (!removed) expected.push_back(conn(i));
  }
  EXPECT_EQ(list.Count(), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(Order(list), expected);

  // Removed ones come back as fresh sessions, at the end of the order.
  mParser* again = list.Add(conn(0));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(list.Find(conn(0)), again);
  EXPECT_EQ(list.Items().back(), again);
  for (TCustomWinSocket* c : expected) list.Remove(c);
  list.Remove(conn(0));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Find(conn(5)), nullptr);
  list.Collect();
}
