// The tray icon component: one icon in the desktop's notification area with a
// tooltip, mouse actions that restore the application or open a popup menu,
// icon animation from an image list, and hiding of the application's taskbar
// entry while it is minimized. Built on QSystemTrayIcon.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>

#include "traycomp/imagelist.h"

// The mouse action that restores the application (RestoreOn) or opens the menu (PopupMenuOn).
enum TTrayCompButtonClick {
  arLeftClick = 0,      // left button pressed
  arLeftDblClick = 1,   // left button double-clicked
  arLeftClickUp = 2,    // left button released
  arRightClick = 3,     // right button pressed
  arRightDblClick = 4,  // right button double-clicked
  arRightClickUp = 5,   // right button released
  arNone = 6,           // never
};

class TTrayComp : public QObject {
  Q_OBJECT
 public:
  using TNotifyEvent = std::function<void(QObject* Sender)>;

  explicit TTrayComp(QObject* owner = nullptr);
  ~TTrayComp() override;

  // Called once the owner has set the stored properties: shows the first image.
  virtual void Loaded();

  // Properties.
  bool Visible() const { return visible_; }
  virtual void SetVisible(bool v);
  QString Hint() const { return hint_; }
  // Texts of 64 characters or more are ignored, as is the current hint.
  virtual void SetHint(const QString& s);
  QMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(QMenu* menu);
  bool Hide() const { return hide_; }
  virtual void SetHide(bool v);
  TTrayCompButtonClick RestoreOn() const { return restoreOn_; }
  void SetRestoreOn(TTrayCompButtonClick v) { restoreOn_ = v; }
  TTrayCompButtonClick PopupMenuOn() const { return popupMenuOn_; }
  void SetPopupMenuOn(TTrayCompButtonClick v) { popupMenuOn_ = v; }
  TImageList* Icons() const { return icons_; }
  void SetIcons(TImageList* icons) { icons_ = icons; }
  int IconIndex() const { return iconIndex_; }
  virtual void SetIconIndex(int i);
  virtual int GetInterval() const;
  virtual void SetInterval(int ms);
  virtual bool GetAnimate() const;
  // Ignored while no image list is assigned.
  virtual void SetAnimate(bool v);

  TNotifyEvent OnMinimize;
  TNotifyEvent OnRestore;
  TNotifyEvent OnLButtonDblClick;
  TNotifyEvent OnLButtonDown;
  TNotifyEvent OnLButtonUp;
  TNotifyEvent OnRButtonDblClick;
  TNotifyEvent OnRButtonDown;
  TNotifyEvent OnRButtonUp;

  // Operations.
  virtual void TrayCompMinimize(QObject* Sender);
  virtual void TrayCompRestore(QObject* Sender);
  // What the desktop reports about the icon, turned into the six mouse actions.
  virtual void OnMessage(QSystemTrayIcon::ActivationReason reason);
  virtual void LButtonDown();
  virtual void LButtonUp();
  virtual void LButtonDblClick();
  virtual void RButtonDown();
  virtual void RButtonUp();
  virtual void RButtonDblClick();
  // The user session ends: the icon leaves the notification area.
  virtual void EndSession();
  virtual void Minimize();
  virtual void Restore();
  // Hands the current image and tooltip to the notification area.
  virtual void Update();
  // Opens PopupMenu at the mouse pointer, when one is assigned.
  virtual void ShowMenu();
  virtual void OnAnimation();
  virtual void SetDefaultIcon();

  // The icon as the notification area was last given it.
  const QSystemTrayIcon& TrayIcon() const { return trayIcon_; }
  QSystemTrayIcon& TrayIcon() { return trayIcon_; }
  // Whether the desktop has a notification area now; replaceable for tests.
  std::function<bool()> TrayAvailable;
  // Whether the icon lives on a StatusNotifier host (D-Bus), where a left click
  // arrives as an activation and never as a double click; replaceable for tests.
  std::function<bool()> StatusNotifierHost;
  // True while Minimize has hidden the taskbar entry.
  bool TaskbarHidden() const { return taskbarHidden_; }
  // Shows the taskbar entry again when the notification area has gone away
  // while it was hidden; runs every second while it is hidden.
  void CheckTray();

 private:
  bool AddIcon();
  bool DeleteIcon();
  void AttachToApplication();
  void HideTaskbarEntry();
  void ShowTaskbarEntry();
  void AttachMenuWhereNeeded();

  QSystemTrayIcon trayIcon_;
  QIcon currentIcon_;
  QTimer animationTimer_;
  QTimer trayWatch_;
  QString tip_;
  bool tipShown_ = false;
  bool visible_ = false;
  QString hint_;
  QPointer<QMenu> popupMenu_;
  bool hide_ = true;
  TTrayCompButtonClick restoreOn_ = arLeftDblClick;
  TTrayCompButtonClick popupMenuOn_ = arNone;
  QPointer<TImageList> icons_;
  int iconIndex_ = 0;
  bool taskbarHidden_ = false;
  // A left press waiting to learn whether it begins a double click.
  unsigned pendingPress_ = 0;
};
