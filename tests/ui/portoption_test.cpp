// The Options dialog's Port field: loaded with the port in use, checked on OK
// (a refusal names the field in the configured language and copies nothing),
// and a new port applied at once: the listener moves, the connections stay,
// and a port that cannot be opened keeps the old one, in use and in the store.
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <cstdio>
#include <string>

#include "support/serverfixture.h"
#include "windowsfixture.h"

namespace {

using testsupport::RawClient;

class PortOption : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    MakeWindows();
    form->RootPath = ServedDir();
  }
  int PortInUse() const { return form->ServerSocket1.LocalPort(); }
  // Opens the dialog, types the port over the field and presses OK; returns the dialog's result.
  int TypePortAndOk(const QString& text, QString* shown = nullptr) {
    return RunOptions([&](TOptionsForm& d) {
      if (shown) *shown = d.PortEdit->text();
      ShowTab(d.PageControl1, 1);
      TypeOver(d.PortEdit, text);
      Click(d.OKButton);
      if (d.isVisible()) {
        EXPECT_EQ(d.PageControl1->currentWidget(), d.TabSheet1) << "a refusal shows the Main tab";
        Click(d.CancelButton);
      }
    });
  }
  std::string StoredPortLine() const {
    const std::string store = ReadProgramFile("ambrel.reg");
    const size_t at = store.find("\"Port\"=");
    return at == std::string::npos ? std::string() : store.substr(at, store.find('\n', at) - at);
  }
  static std::string PortLine(int port) {
    char line[32];
    std::snprintf(line, sizeof line, "\"Port\"=dword:%08x", port);
    return line;
  }
};

// An answer to a plain request on the connection, or "" when none comes.
std::string Answer(RawClient& c) {
  if (!c.Send("HEAD / HTTP/1.1\r\nHost: x\r\n\r\n")) return {};
  return c.ReadFor(std::chrono::milliseconds(300));
}

TEST_F(PortOption, NotAPortIsRefusedWithABoxNamingTheField) {
  const int before = PortInUse();
  const char* typed[] = {"", "http", "0", "65536", "99999", "-1", "+80", "80a", "8 0", "123456"};
  struct Language {
    int32_t language;
    const char* caption;
    const char* text;
  } languages[] = {
      {0, "НЕВЕРНЫЙ ПОРТ", "Порт должен быть числом от 1 до 65535!"},
      {1, "WRONG PORT", "Port must be a number from 1 to 65535!"},
  };
  for (const Language& l : languages) {
    form->Language = l.language;
    for (const char* text : typed) {
      SCOPED_TRACE(std::to_string(l.language) + " '" + text + "'");
      boxes->shown.clear();
      QString shown;
      EXPECT_EQ(TypePortAndOk(QString::fromLatin1(text), &shown), QDialog::Rejected);
      EXPECT_EQ(shown, QString::number(before)) << "the field shows the port in use";
      ASSERT_EQ(boxes->shown.size(), 1u);
      EXPECT_EQ(boxes->shown[0].caption, l.caption);
      EXPECT_EQ(boxes->shown[0].text, l.text);
      EXPECT_EQ(boxes->shown[0].flags, platform::MB_ICONWARNING);
      EXPECT_EQ(form->Port, before);
      EXPECT_EQ(PortInUse(), before);
    }
  }
  EXPECT_EQ(ReadProgramFile("ambrel.reg"), "") << "a refusal stores nothing";
}

TEST_F(PortOption, NewPortIsListenedOnAtOnceAndStored) {
  const int oldPort = PortInUse();
  RawClient before;
  ASSERT_TRUE(before.Connect(oldPort));
  ASSERT_EQ(Answer(before).substr(0, 9), "HTTP/1.1 ");
  const int newPort = testsupport::FreePort();
  ASSERT_GT(newPort, 0);

  EXPECT_EQ(TypePortAndOk(QStringLiteral(" %1 ").arg(newPort)), QDialog::Accepted);
  EXPECT_TRUE(boxes->shown.empty());
  EXPECT_EQ(form->Port, newPort);
  EXPECT_EQ(PortInUse(), newPort);
  EXPECT_EQ(StoredPortLine(), PortLine(newPort));
  RawClient after;
  ASSERT_TRUE(after.Connect(newPort));
  EXPECT_EQ(Answer(after).substr(0, 9), "HTTP/1.1 ");
  RawClient refused;
  EXPECT_FALSE(refused.Connect(oldPort)) << "the old port still takes connections";
  EXPECT_EQ(Answer(before).substr(0, 9), "HTTP/1.1 ") << "the connection made before the move";

  // OK without a change leaves the listener alone.
  boxes->shown.clear();
  EXPECT_EQ(TypePortAndOk(QString::number(newPort)), QDialog::Accepted);
  EXPECT_TRUE(boxes->shown.empty());
  EXPECT_EQ(PortInUse(), newPort);
  EXPECT_EQ(Answer(after).substr(0, 9), "HTTP/1.1 ");
}

TEST_F(PortOption, PortThatCannotBeOpenedKeepsTheOldOneInUseAndStored) {
  struct Row {
    int32_t language;
    const char* lead;
    const char* tail;
  } rows[] = {
      {1, "Cannot listen on port ", "\nThe server keeps listening on port "},
      {0, "Не удалось открыть порт ", "\nСервер по-прежнему слушает порт "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    form->Language = row.language;
    boxes->shown.clear();
    const int oldPort = PortInUse();
    testsupport::TakenPort taken;
    ASSERT_GT(taken.port(), 0);
    EXPECT_EQ(TypePortAndOk(QString::number(taken.port())), QDialog::Accepted);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].text, row.lead + std::to_string(taken.port()) +
                                         ":\nAddress already in use (10048), on API 'bind'" + row.tail +
                                         std::to_string(oldPort) + ".");
    EXPECT_EQ(boxes->shown[0].caption, "Ambrel");
    EXPECT_EQ(boxes->shown[0].flags, platform::MB_ICONERROR);
    EXPECT_EQ(form->Port, oldPort);
    EXPECT_EQ(PortInUse(), oldPort);
    // The port this run was given stays out of the store, which keeps its value.
    EXPECT_EQ(StoredPortLine(), PortLine(80));
    RawClient c;
    ASSERT_TRUE(c.Connect(oldPort));
    EXPECT_EQ(Answer(c).substr(0, 9), "HTTP/1.1 ");
  }
}

}  // namespace
