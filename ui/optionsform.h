// The Options dialog: the Main, Logs and IP filtering tabs over a working copy
// of the configuration, which OK checks, copies back and stores.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

#include "core/serverconfig.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QWidget;

// What the dialog asks of its owner besides the configuration.
class TOptionsOwner {
 public:
  // The banned-range test behind the filter tab's test button.
  virtual bool TestWrongIP(const std::string& address, const std::string& mask) = 0;
  // OK has checked the values and copied them into the configuration; the
  // owner stores them and applies what shows elsewhere (the language among it).
  virtual void OptionsApplied(bool languageChanged) = 0;
  // A new password typed in the dialog (UTF-8), handed over before
  // OptionsApplied: the owner makes its hash (off the event loop; the old one
  // holds until then) and keeps that in AuthHash, never the password.
  virtual void PasswordChosen(const std::string& password) = 0;

 protected:
  ~TOptionsOwner() = default;
};

class TOptionsForm : public QDialog {
  Q_OBJECT
 public:
  TOptionsForm(TServerConfig& config, TOptionsOwner& owner, QWidget* parent = nullptr);

  // Each modal showing loads the configuration into the controls first
  // (FormShow); restoring the dialog from minimized does not.
  int exec() override;

  // Sets the captions for Language 0 or 1; any other value changes nothing.
  void ApplyLanguage(int language);

  // Controls, parent-owned, under their form names.
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QWidget* TabSheet3;
  QPushButton* OKButton;
  QPushButton* CancelButton;
  // Main tab.
  QLabel* Label1;
  QLineEdit* RootPath;
  // Fills RootPath with a folder picked in the file dialog.
  QPushButton* BrowseButton;
  QLabel* Label3;
  QComboBox* Language;
  QCheckBox* ShowStatCheckBox;
  QCheckBox* ShowCatContCheckBox;
  QLabel* Label4;
  QLineEdit* IndexCssURL;
  QCheckBox* HideOnStartCheckBox;
  QCheckBox* SendServerHeaderCheckBox;
  // Ticked while the program's autostart entry exists; OK writes or removes it.
  QCheckBox* StartWithSessionCheckBox;
  QLabel* Label5;
  QLineEdit* PortEdit;
  // Stored as Announce; the owner starts or withdraws the announcement.
  QCheckBox* AnnounceCheckBox;
  // Stored as ZipFolders: listings link "?zip", the folder as one archive.
  QCheckBox* ZipFoldersCheckBox;
  // Stored as Dlna: the media server for televisions and players. Unticked and
  // unusable while "Ask for a password" is ticked (they cannot give one), its
  // tooltip saying so; the choice made before comes back when it is unticked.
  QCheckBox* DlnaCheckBox;
  // Stored as ListingStyle: item 0 the classic listing, 1 the modern page.
  QLabel* ListingStyleLabel;
  QComboBox* ListingStyleBox;
  // Stored as UploadDir while ticked (unticked: empty, uploads off); the field
  // takes the folder in either path form, or one picked with its Browse….
  QCheckBox* UploadCheckBox;
  QLineEdit* UploadDirEdit;
  QPushButton* UploadBrowseButton;
  // Stored as AuthOn; the field takes a new password, empty (with its hint)
  // while one is set: left empty, the set one stays.
  QCheckBox* AuthOnCheckBox;
  QLineEdit* PasswordEdit;
  // What the password does and does not do.
  QLabel* PasswordNote;
  // Logs tab.
  QLabel* Label2;
  QCheckBox* LogSessionsCheckBox;
  QCheckBox* LogConnectsCheckBox;
  QCheckBox* LogFilesCheckBox;
  QCheckBox* LogHeadersCheckBox;
  QCheckBox* LogDebugCheckBox;
  QCheckBox* LogRemoteHostsCheckBox;
  // IP filtering tab.
  QPushButton* TestipfiltButton;
  QCheckBox* UseIPFilteringCheckBox;
  QListWidget* IPFiltersListBox;
  QPushButton* IPFilterAdd;
  QPushButton* IPFilterEdit;
  QPushButton* IPFilterRemove;
  QPushButton* IPFiltersClear;

  // The folder dialog behind Browse…: the chosen folder (a Linux path), or
  // empty when the user cancels; tests give their own.
  using FolderChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;
  FolderChooser ChooseFolder;

  void FormShow(QObject* Sender);
  void BrowseButtonClick(QObject* Sender);
  void OKButtonClick(QObject* Sender);
  void CancelButtonClick(QObject* Sender);
  void ShowCatContCheckBoxClick(QObject* Sender);
  void AuthOnCheckBoxClick(QObject* Sender);
  void ShowDlnaUsable();
  void UploadCheckBoxClick(QObject* Sender);
  void UploadBrowseButtonClick(QObject* Sender);

  // IP filtering tab.
  void UpdateIPFilterControls();
  void UseIPFilteringCheckBoxClick(QObject* Sender);
  void IPFilterAddClick(QObject* Sender);
  void IPFilterEditClick(QObject* Sender);
  void IPFiltersListBoxDblClick(QObject* Sender);
  void IPFilterRemoveClick(QObject* Sender);
  void IPFiltersClearClick(QObject* Sender);
  void TestipfiltButtonClick(QObject* Sender);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildMainTab();
  void BuildLogsTab();
  void BuildIPFilterTab();
  void FitLabels();
  // Prompts until the user cancels (false) or confirms a mask without wrong
  // characters (true, mask holds it); a refused mask is offered again.
  bool PromptForMask(const QString& caption, const QString& prompt, QString& mask);
  bool Russian() const;
  // The root the field names, "~" expanded, in the program's path form when expanded.
  QString TypedRoot() const;
  // Asks before the whole file system or the whole home folder is shared; false: the user said no.
  bool ConfirmWideShare(const QString& root);
  // Writes or removes the autostart entry as the box says; false (after a
  // warning) when that fails.
  bool ApplyStartWithSession();
  // False (after a warning) when the password is to be asked for and none is set or typed.
  bool CheckPassword();
  // The password field's hint, shown while a password is set.
  void ShowPasswordHint();

  TServerConfig& config_;
  TOptionsOwner& owner_;
  // The hint in the language last applied.
  // What the media server's box says while the password's box leaves it usable.
  bool dlnaWanted_ = true;
  QString passwordHint_;
};
