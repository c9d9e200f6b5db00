/*
 * Builds the About box from code: the constructor creates every control at fixed coordinates, then
 * ApplyLanguage looks the controls up by object name and gives them their captions, and FitLabels
 * resizes the one-line labels to the new texts. The object names set in the constructor are
 * therefore lookup keys, and renaming one cuts that control off from its caption. Each showing
 * puts the focus on OK, whose click ends the dialog as accepted.
 */
#include "ui/aboutbox.h"

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include "core/version.h"
#include "widgets/fonts.h"
#include "ui/autosizelabel.h"
#include "ui/languagetables.h"

namespace {

// Works for any widget with a parent constructor and setText. The parent owns the result, and the
// coordinates are relative to it, since no layout is involved.
template <class Control>
Control* Place(QWidget* parent, const char* name, const char* text, int left, int top, int width, int height) {
  auto* control = new Control(parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setText(QString::fromUtf8(text));
  control->setGeometry(left, top, width, height);
  return control;
}

// The colour of the product name and the version line.
const QColor kTitleColour(102, 0, 215);

// Labels draw with WindowText and edits with Text, so setting both roles suits either kind of
// control.
void SetTextColour(QWidget* control, const QColor& colour) {
  QPalette palette = control->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  control->setPalette(palette);
}

// Site and e-mail: selectable text on the button face, drawn like a link.
QLineEdit* PlaceAddress(QWidget* parent, const char* name, const char* text, int top) {
  auto* edit = Place<QLineEdit>(parent, name, text, 248, top, 233, 21);
  QFont font = edit->font();
  font.setUnderline(true);
  edit->setFont(font);
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Text, Qt::blue);
  palette.setColor(QPalette::Base, palette.color(QPalette::Button));
  edit->setPalette(palette);
  // setText leaves the cursor at the end, which would scroll an address wider than the field to
  // its tail.
  edit->setCursorPosition(0);
  return edit;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent), VersionText(kVersionText) {
  // Has to run before the picture is loaded below: resources linked in from a static library are
  // not registered by themselves.
  Q_INIT_RESOURCE(ambrel);
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About program"));
  // CustomizeWindowHint turns the default title bar buttons off, so only the parts named here are
  // asked for.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setFont(DesignFont(QStringLiteral("MS Sans Serif"), 11));
  setGeometry(198, 109, 536, 348);
  setFixedSize(536, 348);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  const QPixmap picture(QStringLiteral(":/aboutpicture.png"));
  Image1->setPixmap(picture);
  // A picture that fails to load has a size of 0 by 0; the fallback of 170 by 124 keeps its place.
  Image1->setGeometry(24, 13, picture.isNull() ? 170 : picture.width(), picture.isNull() ? 124 : picture.height());

  Label1 = Place<QLabel>(this, "Label1", "Ambrel", 279, 13, 125, 24);
  Label1->setFont(DesignFont(QStringLiteral("Arial"), 21, true, true));
  SetTextColour(Label1, kTitleColour);

  // The slogan and the author line take their English wording below.
  Label2 = Place<QLabel>(this, "Label2", "", 224, 49, 249, 62);
  Label2->setFont(DesignFont(QStringLiteral("Times New Roman"), 16, false, true));
  Label2->setWordWrap(true);
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  Version = Place<QLabel>(this, "Version", "version set in code", 392, 119, 119, 16);
  Version->setFont(DesignFont(QStringLiteral("Arial"), 13, true));
  // Right alignment also tells FitToText which edge to keep. The label ends at 392 + 119 = 511, so
  // a text 60 pixels wide moves its left edge to 451.
  Version->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  SetTextColour(Version, kTitleColour);

  Author = Place<QLabel>(this, "Author", "", 227, 150, 173, 13);
  Label3 = Place<QLabel>(this, "Label3", "Author's WWW site:", 227, 173, 96, 13);
  Site = PlaceAddress(this, "Site", "http://www.example.org/ambrel/", 189);
  Label4 = Place<QLabel>(this, "Label4", "Contact E-MAIL:", 227, 214, 78, 13);
  EMail = PlaceAddress(this, "EMail", "ambrel@example.org", 231);

  Freeware = Place<QLabel>(this, "Freeware", "", 228, 259, 282, 83);
  Freeware->setWordWrap(true);
  Freeware->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  Adv = Place<QLabel>(this, "Adv", "(Here could be Your advertisement)", 24, 192, 169, 58);
  Adv->setWordWrap(true);
  // A label does not paint its own background by default; without this the white set below would
  // not show.
  Adv->setAutoFillBackground(true);
  Adv->setFont(DesignFont(QStringLiteral("Arial"), 13, false, true));
  {
    QPalette palette = Adv->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::red);
    Adv->setPalette(palette);
  }

  OKButton = Place<QPushButton>(this, "OKButton", "OK", 90, 306, 51, 25);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(OKButton); });

  // OK first, so it holds the focus when the box opens and Enter closes it.
  setTabOrder(OKButton, Site);
  setTabOrder(Site, EMail);

  // The design captions are the English ones, except the version line, which
  // only the language switch fills in.
  ApplyLanguage(1);
  Version->setText(QStringLiteral("version set in code"));
  // The fit inside ApplyLanguage ran before the version label got this text, so the labels are
  // measured again.
  FitLabels();
}

// An empty control name stands for the dialog itself. VersionText is read at each call, so a
// changed version shows only after another call.
void TAboutBox::ApplyLanguage(int language) {
  ApplyLanguageTexts(
      AboutBoxTexts(), language,
      [this](const char* control) -> QObject* {
        if (!*control) return this;
        return findChild<QObject*>(QString::fromLatin1(control));
      },
      QString::fromStdString(VersionText));
  FitLabels();
}

// Leaves out Label2, Freeware and Adv, which wrap their text inside fixed boxes, and the two
// address edits.
void TAboutBox::FitLabels() {
  for (QLabel* label : {Label1, Version, Author, Label3, Label4}) FitToText(label);
}

// A dialog shown again can return the focus to the child that had it last, so the tab order alone
// is not enough.
void TAboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  OKButton->setFocus(Qt::OtherFocusReason);
}

void TAboutBox::OKButtonClick(QObject*) { accept(); }
