// The About box: the program's name, slogan, version, author, site and e-mail.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TAboutBox : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox(QWidget* parent = nullptr);

  // Sets the captions for Language 0 or 1; any other value changes nothing.
  void ApplyLanguage(int language);

  // The program version, also sent in the Server header.
  std::string VersionText;

  QLabel* Image1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Version;
  QLabel* Author;
  QLabel* Label3;
  QLineEdit* Site;
  QLabel* Label4;
  QLineEdit* EMail;
  QLabel* Freeware;
  QLabel* Adv;
  QPushButton* OKButton;

  void OKButtonClick(QObject* Sender);

 protected:
  // OK takes the focus at each opening, so Enter and Escape both close the box.
  void showEvent(QShowEvent* event) override;

 private:
  void FitLabels();
};
