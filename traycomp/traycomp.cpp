#include "traycomp/traycomp.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QGuiApplication>
#include <QMenu>
#include <QWidget>

#include "sys/messagebox.h"
#include "widgets/application.h"

namespace {

QWidget* MainForm() {
  TApplication* app = TApplication::Instance();
  return app ? app->MainForm() : nullptr;
}

// Whether Qt hands the icon to a StatusNotifier host over D-Bus. Qt's desktop
// platforms (X11 and Wayland) decide so once, for the whole run, when the
// session bus has a watcher that reports a host; the offscreen and other
// platforms have no tray at all.
bool DesktopHasStatusNotifierHost() {
  static const bool host = [] {
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("xcb") && !platform.startsWith(QLatin1String("wayland"))) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(watcher)) return false;
    QDBusInterface iface(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher, bus);
    return iface.isValid() && iface.property("IsStatusNotifierHostRegistered").toBool();
  }();
  return host;
}

}  // namespace

TTrayComp::TTrayComp(QObject* owner) : QObject(owner) {
  TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  StatusNotifierHost = DesktopHasStatusNotifierHost;
  iconIndex_ = 0;
  currentIcon_ = QGuiApplication::windowIcon();
  restoreOn_ = arLeftDblClick;
  popupMenuOn_ = arNone;
  visible_ = false;
  hide_ = true;

  animationTimer_.stop();
  connect(&animationTimer_, &QTimer::timeout, this, &TTrayComp::OnAnimation);
  animationTimer_.setInterval(1000);

  trayWatch_.setInterval(1000);
  connect(&trayWatch_, &QTimer::timeout, this, &TTrayComp::CheckTray);
  connect(&trayIcon_, &QSystemTrayIcon::activated, this, &TTrayComp::OnMessage);
  // The session manager asks before the user session ends; the icon goes then.
  connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this] { EndSession(); });
  AttachToApplication();
  Update();
}

TTrayComp::~TTrayComp() { DeleteIcon(); }

void TTrayComp::Loaded() {
  currentIcon_ = icons_ ? icons_->GetIcon(iconIndex_) : QGuiApplication::windowIcon();
  Update();
}

// The notification service. Where the desktop has no notification area (yet),
// adding still succeeds and the icon stays requested: Qt docks it as soon as a
// tray appears, since panels often start after the programs of the session.
bool TTrayComp::AddIcon() {
  trayIcon_.show();
  return true;
}

bool TTrayComp::DeleteIcon() {
  trayIcon_.hide();
  return true;
}

void TTrayComp::AttachToApplication() {
  TApplication* app = TApplication::Instance();
  if (!app) return;
  // The application may outlive the component; a stale hook then does nothing.
  QPointer<TTrayComp> self(this);
  app->OnMinimize = [self](QObject* sender) {
    if (self) self->TrayCompMinimize(sender);
  };
  app->OnRestore = [self](QObject* sender) {
    if (self) self->TrayCompRestore(sender);
  };
}

void TTrayComp::SetVisible(bool v) {
  visible_ = v;
  if (v) {
    if (!AddIcon()) {
      platform::MessageBox("Cannot Create System Shell Notification Icon", "Application Error", platform::MB_OK);
      if (TApplication* app = TApplication::Instance()) app->Terminate();
    }
    SetHide(true);
    AttachToApplication();
  } else {
    if (!DeleteIcon()) {
      platform::MessageBox("Cannot Remove System Shell Notification Icon", "Application Error", platform::MB_OK);
      if (TApplication* app = TApplication::Instance()) app->Terminate();
    }
    SetHide(false);
  }
}

void TTrayComp::SetHint(const QString& s) {
  if (s == hint_ || s.size() >= 64) return;
  hint_ = s;
  tip_ = s.left(63);
  tipShown_ = !s.isEmpty();
  Update();
}

// A StatusNotifier host draws the icon's menu itself and shows only a menu
// attached to the icon; so does any platform but X11, where no embedding tray
// exists. The X11 embedding tray hands the presses to us and leaves the menu to us.
void TTrayComp::SetPopupMenu(QMenu* menu) {
  popupMenu_ = menu;
  if (QGuiApplication::platformName() != QLatin1String("xcb") || (StatusNotifierHost && StatusNotifierHost()))
    trayIcon_.setContextMenu(menu);
}

void TTrayComp::SetHide(bool v) { hide_ = v; }

int TTrayComp::GetInterval() const { return animationTimer_.interval(); }

void TTrayComp::SetInterval(int ms) { animationTimer_.setInterval(ms); }

bool TTrayComp::GetAnimate() const { return animationTimer_.isActive(); }

void TTrayComp::SetAnimate(bool v) {
  if (!icons_) return;
  if (v)
    animationTimer_.start();
  else
    animationTimer_.stop();
}

void TTrayComp::SetIconIndex(int i) {
  iconIndex_ = i;
  if (icons_) currentIcon_ = icons_->GetIcon(i);
  Update();
}

void TTrayComp::OnAnimation() {
  if (!icons_ || icons_->Count() == 0) return;
  const int n = icons_->Count();
  iconIndex_ = iconIndex_ >= n - 1 ? 0 : iconIndex_ + 1;
  SetIconIndex(iconIndex_);
  Update();
}

void TTrayComp::Update() {
  trayIcon_.setIcon(currentIcon_);
  trayIcon_.setToolTip(tipShown_ ? tip_ : QString());
}

void TTrayComp::SetDefaultIcon() {
  currentIcon_ = QGuiApplication::windowIcon();
  Update();
}

void TTrayComp::EndSession() { DeleteIcon(); }

// Qt reports activations, not button events. They become our six mouse actions
// in the order a Windows shell sends its messages; the release itself is not
// reported, so each "up" follows its press at once.
//
//   Qt reports            XEmbed tray (X11)            StatusNotifier host
//   Trigger               LButtonDown, LButtonUp       LButtonDown, LButtonUp,
//                                                      LButtonDblClick, LButtonUp
//   DoubleClick           LButtonDblClick, LButtonUp   (never reported)
//   Context               RButtonDown, RButtonUp       RButtonDown, RButtonUp
//   MiddleClick, Unknown  nothing                      nothing
//
// On an XEmbed tray a left double click thus runs down, up, double click, up.
// Depending on the Qt version and desktop, its second press comes as
// DoubleClick alone or as a Trigger followed at once by DoubleClick: so a
// Trigger waits one pass of the event loop and is dropped when a DoubleClick
// follows it.
// A StatusNotifier host delivers a left click as the icon's activation (its
// Activate call, Qt's Trigger) and never a double click, so there the
// activation runs the whole double-click sequence at once: whatever the double
// click does on an XEmbed tray (restoring the window) is reachable there too.
// Its ContextMenu call is Qt's Context; such hosts mostly open the attached
// menu themselves instead. No desktop reports a right double click, so
// RButtonDblClick runs only when called.
void TTrayComp::OnMessage(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger: {
      const unsigned press = ++pendingPress_;
      if (StatusNotifierHost && StatusNotifierHost()) {
        LButtonDown();
        LButtonUp();
        LButtonDblClick();
        LButtonUp();
        break;
      }
      QTimer::singleShot(0, this, [this, press] {
        if (press != pendingPress_) return;
        LButtonDown();
        LButtonUp();
      });
      break;
    }
    case QSystemTrayIcon::DoubleClick:
      ++pendingPress_;
      LButtonDblClick();
      LButtonUp();
      break;
    case QSystemTrayIcon::Context:
      RButtonDown();
      RButtonUp();
      break;
    default:
      break;
  }
}

namespace {
void MouseAction(TTrayComp* comp, TTrayCompButtonClick action, const TTrayComp::TNotifyEvent& event) {
  if (comp->RestoreOn() == action) comp->Restore();
  if (comp->PopupMenuOn() == action) comp->ShowMenu();
  // A copy: the handler may replace itself.
  if (TTrayComp::TNotifyEvent e = event) e(comp);
}
}  // namespace

void TTrayComp::LButtonDown() { MouseAction(this, arLeftClick, OnLButtonDown); }
void TTrayComp::LButtonUp() { MouseAction(this, arLeftClickUp, OnLButtonUp); }
void TTrayComp::LButtonDblClick() { MouseAction(this, arLeftDblClick, OnLButtonDblClick); }
void TTrayComp::RButtonDown() { MouseAction(this, arRightClick, OnRButtonDown); }
void TTrayComp::RButtonUp() { MouseAction(this, arRightClickUp, OnRButtonUp); }
void TTrayComp::RButtonDblClick() { MouseAction(this, arRightDblClick, OnRButtonDblClick); }

void TTrayComp::ShowMenu() {
  if (popupMenu_) popupMenu_->popup(QCursor::pos());
}

void TTrayComp::TrayCompMinimize(QObject*) { Minimize(); }

void TTrayComp::TrayCompRestore(QObject*) { Restore(); }

void TTrayComp::Minimize() {
  if (TApplication* app = TApplication::Instance()) app->Minimize();
  // Without a notification area the taskbar entry is the only way back.
  if (hide_ && visible_ && TrayAvailable && TrayAvailable()) HideTaskbarEntry();
  if (TNotifyEvent e = OnMinimize) e(this);
}

void TTrayComp::Restore() {
  if (TApplication* app = TApplication::Instance()) app->Restore();
  if (hide_ && visible_) {
    ShowTaskbarEntry();
    if (QWidget* form = MainForm()) {
      form->raise();
      form->activateWindow();
    }
  }
  if (TNotifyEvent e = OnRestore) e(this);
}

void TTrayComp::HideTaskbarEntry() {
  QWidget* form = MainForm();
  if (!form) return;
  form->hide();
  taskbarHidden_ = true;
  trayWatch_.start();
}

void TTrayComp::ShowTaskbarEntry() {
  taskbarHidden_ = false;
  trayWatch_.stop();
  QWidget* form = MainForm();
  if (!form) return;
  TApplication* app = TApplication::Instance();
  if (app && app->Minimized())
    form->showMinimized();
  else
    form->show();
}

void TTrayComp::CheckTray() {
  if (!taskbarHidden_) {
    trayWatch_.stop();
    return;
  }
  if (TrayAvailable && TrayAvailable()) return;
  // The tray went away with the icon: the window comes back to the taskbar, still minimized.
  ShowTaskbarEntry();
}
