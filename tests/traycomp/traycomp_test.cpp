// The tray component without a desktop: its setters, the mapping of Qt's
// activations to the six mouse actions, the menu, animation and the hiding of
// the taskbar entry (with a stand-in for the notification area's presence).
#include "traycomp/traycomp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "widgets/application.h"

namespace {

// The icon is one colour all over, so a single pixel is enough to tell which image is shown.
QIcon SolidIcon(QRgb colour) {
  QImage img(16, 16, QImage::Format_ARGB32);
  img.fill(colour);
  return QIcon(QPixmap::fromImage(img));
}

// Reads the middle pixel of what the tray icon itself holds, so a test sees the image that reached
// Qt and not merely the index the component reports.
QRgb ShownColour(const TTrayComp& comp) {
  return comp.TrayIcon().icon().pixmap(16, 16).toImage().pixel(8, 8);
}

// A main form, the component as the program sets it up, and a log of what ran.
class TrayCompTest : public ::testing::Test {
 protected:
  // The two hooks go in before any setter, so questions about the tray are answered by the
  // fixture's flags from then on. SetHide must follow SetVisible, which overwrites Hide with its
  // own value. OnRestore and OnMinimize are set after Loaded, so the log starts with what the test
  // itself causes.
  void SetUp() override {
    app = TApplication::Instance();
    ASSERT_NE(app, nullptr);
    form = std::make_unique<QWidget>();
    app->SetMainForm(form.get());
    form->show();
    menu = std::make_unique<QMenu>();
    // Qt emits aboutToShow just before a menu appears, so "menu" marks in the log the moment of
    // opening relative to the mouse handlers.
    QObject::connect(menu.get(), &QMenu::aboutToShow, [this] { log.push_back("menu"); });
    comp = std::make_unique<TTrayComp>();
    comp->TrayAvailable = [this] { return trayPresent; };
    comp->StatusNotifierHost = [this] { return statusNotifier; };
    comp->SetVisible(true);
    comp->SetHint(QStringLiteral("Ambrel"));
    comp->SetPopupMenu(menu.get());
    comp->SetHide(true);
    comp->SetRestoreOn(arLeftDblClick);
    comp->SetPopupMenuOn(arRightClick);
    comp->Loaded();
    comp->OnRestore = [this](QObject*) { log.push_back("restore"); };
    comp->OnMinimize = [this](QObject*) { log.push_back("minimize"); };
  }
  // The application outlives each test, so its handlers and main form are cleared here, before the
  // fixture's members are destroyed and leave it pointing at a dead window. The component goes
  // while the form and the menu still exist.
  void TearDown() override {
    menu->hide();
    comp.reset();
    app->OnMinimize = nullptr;
    app->OnRestore = nullptr;
    app->SetMainForm(nullptr);
  }
  // Emits Qt's own signal in place of a desktop. The right-button tests read the log straight
  // afterwards; the left-button ones call Settle first.
  void Activate(QSystemTrayIcon::ActivationReason reason) {
    emit comp->TrayIcon().activated(reason);
  }
  // Several rounds, so that work queued by a handler in one round still runs before the test looks
  // at the log.
  void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
  // Called only by tests that check button events; in the others the log holds just "menu",
  // "restore" and "minimize".
  void RecordButtons() {
    comp->OnLButtonDown = [this](QObject*) { log.push_back("ldown"); };
    comp->OnLButtonUp = [this](QObject*) { log.push_back("lup"); };
    comp->OnLButtonDblClick = [this](QObject*) { log.push_back("ldbl"); };
    comp->OnRButtonDown = [this](QObject*) { log.push_back("rdown"); };
    comp->OnRButtonUp = [this](QObject*) { log.push_back("rup"); };
  }

  TApplication* app = nullptr;
  std::unique_ptr<QWidget> form;
  std::unique_ptr<QMenu> menu;
  std::unique_ptr<TTrayComp> comp;
  // The hooks read both flags at each call, so a test can take the tray away or change its kind
  // while the component lives.
  bool trayPresent = true;
  bool statusNotifier = false;
  // Tests mostly compare the whole list, so a handler that runs twice or out of order fails as
  // surely as one that doesn't run.
  std::vector<std::string> log;
};

using Log = std::vector<std::string>;

// Pumps events until the condition holds or the time is up. The condition is asked once more at
// the end, so one met in the last round still counts.
template <class F>
bool WaitFor(F done, int ms = 2000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

// Uses a component of its own, untouched by SetUp. Hide starts true while Visible is false: the
// two agree only once SetVisible has been called.
TEST_F(TrayCompTest, ConstructionDefaults) {
  TTrayComp fresh;
  EXPECT_FALSE(fresh.Visible());
  EXPECT_TRUE(fresh.Hint().isEmpty());
  EXPECT_EQ(fresh.PopupMenu(), nullptr);
  EXPECT_TRUE(fresh.Hide());
  EXPECT_EQ(fresh.RestoreOn(), arLeftDblClick);
  EXPECT_EQ(fresh.PopupMenuOn(), arNone);
  EXPECT_EQ(fresh.Icons(), nullptr);
  EXPECT_EQ(fresh.IconIndex(), 0);
  EXPECT_EQ(fresh.GetInterval(), 1000);
  EXPECT_FALSE(fresh.GetAnimate());
  // The application icon is in the service from the start.
  EXPECT_FALSE(fresh.TrayIcon().icon().isNull());
}

TEST_F(TrayCompTest, VisibleSetsHideToTheSameValue) {
  EXPECT_TRUE(comp->TrayIcon().isVisible());
  // Hide is made false first, so the true read below can only have come from SetVisible.
  comp->SetHide(false);
  comp->SetVisible(true);
  EXPECT_TRUE(comp->Hide());
  comp->SetVisible(false);
  EXPECT_FALSE(comp->Hide());
  EXPECT_FALSE(comp->TrayIcon().isVisible());
}

// The limit is 63 characters. A longer hint is dropped whole, not cut: after 70 or 64 characters
// the old hint stays.
TEST_F(TrayCompTest, HintOfSixtyFourCharactersOrMoreIsIgnored) {
  comp->SetHint(QString(70, QLatin1Char('x')));
  EXPECT_EQ(comp->Hint(), QStringLiteral("Ambrel"));
  EXPECT_EQ(comp->TrayIcon().toolTip(), QStringLiteral("Ambrel"));
  comp->SetHint(QString(64, QLatin1Char('y')));
  EXPECT_EQ(comp->Hint(), QStringLiteral("Ambrel"));
  const QString longest(63, QLatin1Char('z'));
  comp->SetHint(longest);
  EXPECT_EQ(comp->TrayIcon().toolTip(), longest);
}

TEST_F(TrayCompTest, EmptyHintKeepsImageAndMouseActions) {
  TImageList icons;
  icons.Add(SolidIcon(qRgb(255, 0, 0)));
  icons.Add(SolidIcon(qRgb(0, 0, 255)));
  comp->SetIcons(&icons);
  comp->SetHint(QString());
  EXPECT_TRUE(comp->TrayIcon().toolTip().isEmpty());
  EXPECT_FALSE(comp->TrayIcon().icon().isNull());
  comp->SetIconIndex(1);
  EXPECT_EQ(ShownColour(*comp), qRgb(0, 0, 255));
  // With arLeftClick a single Trigger is enough. The application isn't minimized here, so
  // "restore" is logged once, not twice as in the tests that start from a minimized one.
  comp->SetRestoreOn(arLeftClick);
  Activate(QSystemTrayIcon::Trigger);
  Settle();
  EXPECT_EQ(log, Log({"restore"}));
}

// Without an image list the request leaves GetAnimate false. A list of a single image is enough
// for it to be accepted.
TEST_F(TrayCompTest, AnimateWithoutIconsStaysOff) {
  comp->SetAnimate(true);
  EXPECT_FALSE(comp->GetAnimate());
  TImageList icons;
  icons.Add(SolidIcon(qRgb(1, 2, 3)));
  comp->SetIcons(&icons);
  comp->SetAnimate(true);
  EXPECT_TRUE(comp->GetAnimate());
  comp->SetAnimate(false);
  EXPECT_FALSE(comp->GetAnimate());
}

TEST_F(TrayCompTest, ThreeIconsCycleInListOrder) {
  const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
  TImageList icons;
  for (QRgb c : colours) icons.Add(SolidIcon(c));
  comp->SetIcons(&icons);
  comp->Loaded();
  EXPECT_EQ(ShownColour(*comp), colours[0]);
  const int expected[] = {1, 2, 0, 1, 2, 0};
  // Each direct call moves on one image and wraps after the last: from 0 the six calls give 1, 2,
  // 0, 1, 2, 0.
  for (int index : expected) {
    comp->OnAnimation();
    EXPECT_EQ(comp->IconIndex(), index);
    EXPECT_EQ(ShownColour(*comp), colours[index]);
  }
  // The timer drives the same cycle, one image per Interval.
  comp->SetInterval(5);
  // The six steps above ended on image 0, so the timer's first step must show image 1.
  comp->SetAnimate(true);
  EXPECT_EQ(comp->GetInterval(), 5);
  const int start = comp->IconIndex();
  EXPECT_TRUE(WaitFor([&] { return comp->IconIndex() != start; }));
  EXPECT_EQ(comp->IconIndex(), (start + 1) % 3);
}

TEST_F(TrayCompTest, LeftDoubleClickRunsDownUpDoubleClickUpAndRestores) {
  RecordButtons();
  // The second press comes as DoubleClick alone, or as a Trigger followed at once by DoubleClick.
  for (bool secondTrigger : {false, true}) {
    app->Minimize();
    ASSERT_FALSE(form->isVisible());
    // Drops the "minimize" that app->Minimize() has just logged.
    log.clear();
    Activate(QSystemTrayIcon::Trigger);
    Settle();
    // No Settle between the two, so the component meets the DoubleClick right behind the Trigger.
    // The extra Trigger must not add another "ldown" and "lup".
    if (secondTrigger) Activate(QSystemTrayIcon::Trigger);
    Activate(QSystemTrayIcon::DoubleClick);
    Settle();
    // Restoring the application notifies the component, which restores once more inside.
    EXPECT_EQ(log, Log({"ldown", "lup", "restore", "restore", "ldbl", "lup"})) << secondTrigger;
    EXPECT_FALSE(app->Minimized());
    EXPECT_TRUE(form->isVisible());
  }
}

// RestoreOn wants a double click and PopupMenuOn the right button, so a single left click reports
// its press and release and leaves the window hidden.
TEST_F(TrayCompTest, SingleLeftClickDoesNothing) {
  RecordButtons();
  app->Minimize();
  log.clear();
  Activate(QSystemTrayIcon::Trigger);
  Settle();
  EXPECT_EQ(log, Log({"ldown", "lup"}));
  EXPECT_TRUE(app->Minimized());
  EXPECT_FALSE(menu->isVisible());
}

// The same reports from either kind of tray, each starting from the hidden
// window: a StatusNotifier host's activation (its only left-button report)
// does what a double click does on an XEmbed tray; the rest maps alike.
TEST_F(TrayCompTest, ActivationsOnAnXEmbedTrayAndOnAStatusNotifierHost) {
  using Q = QSystemTrayIcon;
  const Log doubleClick = {"ldown", "lup", "restore", "restore", "ldbl", "lup"};
  struct Row {
    const char* name;
    bool statusNotifier;
    std::vector<Q::ActivationReason> reasons;
    Log expected;
    bool restored;
  } rows[] = {
      {"XEmbed single click", false, {Q::Trigger}, {"ldown", "lup"}, false},
      {"XEmbed double click", false, {Q::Trigger, Q::DoubleClick}, doubleClick, true},
      {"XEmbed right press", false, {Q::Context}, {"menu", "rdown", "rup"}, false},
      {"XEmbed middle button", false, {Q::MiddleClick}, {}, false},
      {"StatusNotifier activation", true, {Q::Trigger}, doubleClick, true},
      {"StatusNotifier context menu", true, {Q::Context}, {"menu", "rdown", "rup"}, false},
      {"StatusNotifier secondary activation", true, {Q::MiddleClick}, {}, false},
  };
  RecordButtons();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Takes effect through the StatusNotifierHost hook, so one component serves the rows of both
    // kinds.
    statusNotifier = row.statusNotifier;
    // A right-press row leaves the menu open; it is closed so that the next one has to open it
    // again and log "menu".
    menu->hide();
    app->Minimize();
    ASSERT_FALSE(form->isVisible());
    log.clear();
    for (Q::ActivationReason reason : row.reasons) {
      Activate(reason);
      Settle();
    }
    EXPECT_EQ(log, row.expected);
    EXPECT_EQ(!app->Minimized(), row.restored);
    EXPECT_EQ(form->isVisible(), row.restored);
    if (row.restored) {
      EXPECT_FALSE(comp->TaskbarHidden());
    }
  }
}

// The menu opens before OnRButtonDown runs, and all three entries are there as soon as the signal
// returns, without Settle.
TEST_F(TrayCompTest, RightPressOpensTheMenuAtThePointer) {
  RecordButtons();
  QCursor::setPos(120, 90);
  Activate(QSystemTrayIcon::Context);
  EXPECT_EQ(log, Log({"menu", "rdown", "rup"}));
  EXPECT_TRUE(menu->isVisible());
  // The distance is the sum of the x and y offsets, with some room for where the menu is placed
  // beside the pointer.
  EXPECT_LT((menu->pos() - QCursor::pos()).manhattanLength(), 40);
}

TEST_F(TrayCompTest, RestoreOnEqualToPopupMenuOnRestoresThenOpensTheMenu) {
  comp->SetRestoreOn(arRightClick);
  comp->SetPopupMenuOn(arRightClick);
  app->Minimize();
  log.clear();
  Activate(QSystemTrayIcon::Context);
  // Restoring from the minimized state logs "restore" twice in the double-click tests; with the
  // menu that makes three. "menu" must be the last, so the window is back before the menu opens.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log.back(), "menu");
  EXPECT_FALSE(app->Minimized());
  EXPECT_TRUE(menu->isVisible());
}

TEST_F(TrayCompTest, MinimizeHidesTheTaskbarEntryOnlyWhereATrayIsThere) {
  app->Minimize();
  EXPECT_EQ(log, Log({"minimize"}));
  EXPECT_TRUE(app->Minimized());
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(comp->TaskbarHidden());
  app->Restore();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());

  // The tray's presence is asked again at the next Minimize, so the same component now has to
  // leave the taskbar entry.
  trayPresent = false;
  app->Minimize();
  EXPECT_TRUE(form->isMinimized());
  // Qt counts a minimized window as visible, so this tells one left in the taskbar from one hidden
  // to the tray.
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(comp->TaskbarHidden());
}

TEST_F(TrayCompTest, TrayGoingAwayWhileHiddenShowsTheWindowAgain) {
  app->Minimize();
  ASSERT_FALSE(form->isVisible());
  // With the tray still there the check must change nothing. Only the second call, after the flag
  // is cleared, brings the window back, minimized, so the user can reach it from the taskbar.
  comp->CheckTray();
  EXPECT_FALSE(form->isVisible());
  trayPresent = false;
  comp->CheckTray();
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->isMinimized());
  EXPECT_TRUE(app->Minimized());
  // Restoring from the taskbar now is a restore of the application.
  form->setWindowState(Qt::WindowNoState);
  // No call to app->Restore() was made: the form's change of state alone has to end the
  // application's minimized state.
  EXPECT_FALSE(app->Minimized());
  EXPECT_EQ(log.back(), "restore");
}

TEST_F(TrayCompTest, WithHideFalseTheTaskbarEntryStays) {
  comp->SetHide(false);
  app->Minimize();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(comp->TaskbarHidden());
  app->Restore();
  EXPECT_TRUE(form->isVisible());
  // A restore asked of the application logs once; one begun by a mouse action on the icon of a
  // minimized application logs twice.
  EXPECT_EQ(log, Log({"minimize", "restore"}));
}

// Here the form's state changes first and the application follows. The single "minimize" shows
// that hiding the form doesn't set off a second round.
TEST_F(TrayCompTest, TitleBarMinimizeHidesToTheTray) {
  form->setWindowState(Qt::WindowMinimized);
  EXPECT_TRUE(app->Minimized());
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(log, Log({"minimize"}));
}

TEST_F(TrayCompTest, MenuIsAttachedWhereNoEmbeddingTrayExists) {
  // Only X11 has a tray that hands the presses to the program; elsewhere the
  // desktop shows the menu attached to the icon.
  ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
  EXPECT_EQ(comp->TrayIcon().contextMenu(), menu.get());
}

// The menu belongs to the caller and may die before the component, which must then report none.
TEST_F(TrayCompTest, ForgetsAMenuDestroyedFirst) {
  auto other = std::make_unique<QMenu>();
  comp->SetPopupMenu(other.get());
  other.reset();
  EXPECT_EQ(comp->PopupMenu(), nullptr);
  // PopupMenuOn is still arRightClick, so this press would open the menu; it has to pass without
  // touching the destroyed one.
  Activate(QSystemTrayIcon::Context);
}

}  // namespace
