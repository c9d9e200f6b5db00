// The server goes on serving while the Options dialog, its prompts and its
// message boxes, or the devices dialog hold the user: a real client on a real
// socket gets its answer from inside each of their modal loops.
#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <fstream>

#include "support/serverfixture.h"
#include "windowsfixture.h"

namespace {

class ServingWhileOpen : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    MakeWindows();
    form->RootPath = ServedDir();
    form->LogConnects = true;
    std::ofstream(ServedDir() + "/index.html") << "<p>served</p>";
  }

  // One request from a fresh client; the answer as the client received it.
  std::string Fetch() {
    testsupport::RawClient client;
    if (!client.Connect(form->ServerSocket1.LocalPort())) return "no connection";
    const std::string port = std::to_string(client.LocalPort());
    client.Send("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    std::string answer = client.ReadUntilClose();
    // The connect line names the client's own port.
    const bool logged = testsupport::PumpUntil(
        [&] { return ReadProgramFile("ambrel.log").find("127.0.0.1:" + port + " CONNECTED at ") != std::string::npos; });
    return logged ? answer : "not logged: " + answer;
  }

  static bool Served(const std::string& answer) {
    return answer.rfind("HTTP/1.1 200", 0) == 0 && answer.find("<p>served</p>") != std::string::npos;
  }
};

TEST_F(ServingWhileOpen, DialogPromptAndMessageBoxEachKeepTheServerGoing) {
  std::vector<std::string> answers;
  boxes->whileOpen = [&] { answers.push_back(Fetch()); };
  RunOptions(
      [&](TOptionsForm& d) {
        answers.push_back(Fetch());  // the dialog's own loop
        ShowTab(d.PageControl1, 2);
        Click(d.TestipfiltButton);  // a prompt, then a warning box
        Click(d.CancelButton);
      },
      {[&](QWidget* prompt) {
        answers.push_back(Fetch());  // the prompt's loop
        TypeIntoPrompt(QStringLiteral("10.0.0.x"))(prompt);
      }});
  ASSERT_EQ(answers.size(), 3u);
  for (const std::string& answer : answers) EXPECT_TRUE(Served(answer)) << answer;
  EXPECT_EQ(form->ConnectCount, 3);
  EXPECT_EQ(form->RequestCount, 3);
  ASSERT_EQ(boxes->shown.size(), 1u);
  EXPECT_EQ(boxes->shown[0].text, "This is not a valid [fake] IP");
}

TEST_F(ServingWhileOpen, DevicesDialogKeepsTheServerGoing) {
  std::string answer = "the dialog did not open";
  ModalScript script;
  script.Then([&](QWidget* modal) {
    EXPECT_EQ(modal, devices.get());
    answer = Fetch();
    devices->reject();
  });
  script.Start();
  form->Devices->trigger();
  EXPECT_FALSE(script.TimedOut());
  EXPECT_TRUE(Served(answer)) << answer;
  EXPECT_EQ(form->RequestCount, 1);
}

}  // namespace
