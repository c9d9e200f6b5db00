// Listings take turns between connections: a request for one that must wait is
// kept whole, answered in its place among the connection's pipelined requests,
// and not lost to the peer's close that came behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/httpdates.h"
#include "support/serverfixture.h"
#include "support/tempdir.h"

using testsupport::MaskDates;
using testsupport::RawClient;
using testsupport::TestServer;

namespace {

// The answers to the bytes sent on a fresh connection that then ends its side.
std::string Exchange(int port, const std::string& bytes) {
  RawClient c;
  if (!c.Connect(port) || !c.Send(bytes)) return std::string();
  c.ShutdownWrite();
  return MaskDates(c.ReadUntilClose(std::chrono::seconds(20)));
}

}  // namespace

TEST(CostlyTurns, PipelinedListingsOfTwoClientsAreAnsweredInOrder) {
  testsupport::TempDir root;
  // Large enough that one listing outlasts the share of a pass that starts them.
  std::filesystem::create_directory(root.file("many"));
  for (int i = 0; i < 5000; ++i) std::ofstream(root.file("many/entry-" + std::to_string(i)));
  std::ofstream(root.file("a.txt")) << "small";
  TestServer<> server([&](TServerHost& h) { h.RootPath = root.path(); });
  const std::string list = "GET /many/ HTTP/1.1\r\nHost: box\r\n\r\n";
  const std::string small = "GET /a.txt HTTP/1.1\r\nHost: box\r\n\r\n";
  const std::string listing = Exchange(server.port(), list);
  const std::string file = Exchange(server.port(), small);
  ASSERT_EQ(listing.substr(0, 15), "HTTP/1.1 200 OK");
  ASSERT_NE(file.find("\r\n\r\nsmall"), std::string::npos);

  // Both deliveries in the same pass: the first listing is built, the others
  // wait in line while the small request between them is answered.
  RawClient a, b;
  ASSERT_TRUE(a.Connect(server.port()));
  ASSERT_TRUE(b.Connect(server.port()));
  ASSERT_TRUE(testsupport::PumpUntil([&] { return server.host().Parsers->Count() == 2; }));
  for (RawClient* c : {&a, &b}) {
    ASSERT_TRUE(c->Send(list + small + list));
    c->ShutdownWrite();
  }
  EXPECT_EQ(MaskDates(a.ReadUntilClose(std::chrono::seconds(20))), listing + file + listing);
  EXPECT_EQ(MaskDates(b.ReadUntilClose(std::chrono::seconds(20))), listing + file + listing);
  EXPECT_TRUE(testsupport::PumpUntil([&] { return server.host().Parsers->Count() == 0; }));
  EXPECT_EQ(server.host().RequestCount, 8);
}
