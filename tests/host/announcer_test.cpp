// The announcement's state where no system bus answers: not available, and the
// server serves as before; the value Announce withdraws and starts it, read
// from the store too. What the daemon announces, and a bus without the daemon,
// are seen on the wire by tests/e2e/announce.py.
#include "host/announcer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "host/serverhost.h"
#include "support/rawclient.h"
#include "support/nosystembus.h"
#include "support/serverfixture.h"
#include "support/tempdir.h"

using Status = AnnounceState::Status;

namespace {

// A request for a file of the root answered in full.
void ExpectServed(testsupport::TestServer<>& server) {
  testsupport::RawClient c;
  ASSERT_TRUE(c.Connect(server.port()));
  c.Send("GET /hello.txt HTTP/1.0\r\n\r\n");
  const std::string answer = c.ReadUntilClose();
  EXPECT_EQ(answer.substr(0, 17), answer.substr(0, 8) + " 200 OK\r\n") << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nhello")) << answer;
}

}  // namespace

TEST(Announce, InstanceNameIsTheHostNameInOneLabel) {
  const std::string cyrillic = "\xD0\xB4\xD0\xBE\xD0\xBC";  // "дом", two bytes a letter
  struct Case {
    std::string host;
    std::string name;
  } cases[] = {
      {"box", "Ambrel on box"},
      {"", "Ambrel"},
      {std::string(53, 'a'), "Ambrel on " + std::string(53, 'a')},  // 63 bytes: kept whole
      {std::string(60, 'a'), "Ambrel on " + std::string(53, 'a')},
      // A letter that would be cut in two goes whole.
      {std::string(52, 'a') + cyrillic, "Ambrel on " + std::string(52, 'a')},
      {std::string(51, 'a') + cyrillic, "Ambrel on " + std::string(51, 'a') + "\xD0\xB4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string name = TAnnouncer::InstanceNameFor(c.host);
    EXPECT_EQ(name, c.name);
    EXPECT_LE(name.size(), 63u);
  }
}

TEST(Announce, WithoutASystemBusNotAvailableAndServingGoesOn) {
  // The test entry points this process at a bus that is not there (libdbus
  // reads the address once a process).
  ASSERT_STREQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), testsupport::kNoSystemBus);
  int changes = 0;
  testsupport::TestServer<> server([&](TServerHost& h) { h.OnAnnounceChange = [&] { ++changes; }; });
  server.host().RootPath = "C:" + server.dir().path();
  server.dir().write("hello.txt", "hello");
  EXPECT_EQ(server.host().Announcement().status, Status::NotAvailable);
  EXPECT_TRUE(server.host().Announcement().instanceName.empty());
  ExpectServed(server);

  server.host().Announce = false;
  server.host().ApplyAnnounce();
  EXPECT_EQ(server.host().Announcement(), AnnounceState{});
  EXPECT_EQ(changes, 1);
  server.host().ApplyAnnounce();
  EXPECT_EQ(changes, 1) << "no change, no call";

  server.host().Announce = true;
  server.host().ApplyAnnounce();
  EXPECT_EQ(server.host().Announcement().status, Status::NotAvailable);
  EXPECT_EQ(changes, 2);
  ExpectServed(server);
  // A port change while there is no daemon changes nothing seen.
  server.host().Port = testsupport::FreePort();
  server.host().ApplyPort();
  EXPECT_EQ(server.host().Announcement().status, Status::NotAvailable);
  EXPECT_EQ(changes, 2);
  ExpectServed(server);
}

TEST(Announce, StoredOffAnnouncesNothing) {
  testsupport::TempDir dir;
  dir.write("ambrel.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Ambrel]\n\"Announce\"=dword:00000000\n");
  auto host = std::make_unique<TServerHost>(HostOptions{.port = 0, .programDir = dir.path()});
  EXPECT_FALSE(host->Announce);
  EXPECT_EQ(host->Announcement().status, Status::Off);
}
