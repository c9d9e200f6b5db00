// The language switch over the windows: every listed text in both languages,
// the texts that never change, and what a value outside 0 and 1 leaves.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextDocumentFragment>

#include "support/scopedenv.h"
#include "ui/languagetables.h"
#include "windowsfixture.h"

namespace {

// One row names a text by window, control and target and gives its wording in both languages. Find
// turns the first two fields into an object, Read fetches the target's text from it, and Text
// makes the expected string. An empty control stands for the window itself. A wording may hold %1,
// which Text fills in.
struct Expected {
  const char* window;  // "Form1", "OptionsForm", "AboutBox", "DevicesForm"
  const char* control;
  // Picks the branch in Read. One control can have several rows that differ just here:
  // BrowseButton has one each for its caption, tooltip and accessible name.
  TextTarget target;
  const char* russian;
  const char* english;
};

using T = TextTarget;

// Typed out here rather than taken from the program's tables, so a slip in either shows.
const Expected kExpected[] = {
    {"Form1", "OptionsButton", T::Caption, "Настройка...", "Options..."},
    {"Form1", "AboutBtn", T::ToolTip, "О программе Ambrel", "About Ambrel"},
    {"Form1", "HideButton", T::Caption, "Спрятать", "Hide"},
    {"Form1", "Label2", T::Caption, "Статистика:", "Statistics:"},
    {"Form1", "Restore", T::Caption, "Показать", "Show"},
    {"Form1", "Exit", T::Caption, "Выход", "Exit"},
    {"Form1", "Devices", T::Caption, "Открыть на другом устройстве…", "Open on another device…"},
    // %1: the first address for other devices.
    {"Form1", "AddressLink", T::Caption, "Адрес для других устройств: %1", "Address for other devices: %1"},
    // %1: the server root as the user knows it.
    {"Form1", "SharedFolderLink", T::Caption, "Общая папка: %1", "Shared folder: %1"},
    {"OptionsForm", "", T::WindowTitle, "Настройки сервера", "Server options"},
    {"OptionsForm", "TabSheet1", T::TabCaption, "Основные", "Main"},
    {"OptionsForm", "TabSheet2", T::TabCaption, "Логи", "Logs"},
    {"OptionsForm", "TabSheet3", T::TabCaption, "Фильтрация IP", "IP filtering"},
    {"OptionsForm", "OKButton", T::Caption, "ДА", "OK"},
    {"OptionsForm", "CancelButton", T::Caption, "Отмена", "Cancel"},
    {"OptionsForm", "Label1", T::Caption, "Корневой каталог сервера:", "Server root path:"},
    {"OptionsForm", "BrowseButton", T::Caption, "Обзор…", "Browse…"},
    {"OptionsForm", "BrowseButton", T::ToolTip, "Выбрать корневой каталог сервера", "Choose the server root folder"},
    {"OptionsForm", "BrowseButton", T::AccessibleName, "Выбрать корневой каталог сервера",
     "Choose the server root folder"},
    {"OptionsForm", "Label3", T::Caption, "Язык интерфейса:", "Interface language:"},
    {"OptionsForm", "Language", T::Item0, "Русский", "Russian"},
    {"OptionsForm", "Language", T::Item1, "Английский", "English"},
    {"OptionsForm", "ShowStatCheckBox", T::Caption, "Показывать статистику при работе",
     "Monitor statistics at runtime"},
    {"OptionsForm", "ShowCatContCheckBox", T::Caption, "Показывать содержимое каталога когда нет индекс-файла",
     "Show catalog contents when no index file exist"},
    {"OptionsForm", "HideOnStartCheckBox", T::Caption, "Прятать в системный трей при запуске",
     "Hide in system tray when start"},
    {"OptionsForm", "SendServerHeaderCheckBox", T::Caption, "Отправлять HTTP-заголовок \"Server:\"",
     "Send \"Server:\" HTTP header"},
    {"OptionsForm", "StartWithSessionCheckBox", T::Caption, "Запускать вместе с сеансом рабочего стола",
     "Start with the desktop session"},
    {"OptionsForm", "AuthOnCheckBox", T::Caption, "Запрашивать пароль", "Ask for a password"},
    {"OptionsForm", "PasswordEdit", T::AccessibleName, "Пароль", "Password"},
    {"OptionsForm", "PasswordEdit", T::Placeholder, "(не изменён)", "(unchanged)"},
    {"OptionsForm", "PasswordNote", T::Caption, "Пароль не пустит гостей, но по сети он передаётся без шифрования.",
     "The password keeps guests out, but it crosses the network unencrypted."},
    {"OptionsForm", "AnnounceCheckBox", T::Caption, "Объявлять в домашней сети", "Announce on the home network"},
    {"OptionsForm", "ZipFoldersCheckBox", T::Caption, "Предлагать папки для скачивания в .zip",
     "Offer folders as .zip downloads"},
    {"OptionsForm", "DlnaCheckBox", T::Caption, "Показывать телевизорам и плеерам (DLNA)",
     "Share with TVs and media players (DLNA)"},
    {"OptionsForm", "DlnaCheckBox", T::ToolTip,
     "Телевизоры не умеют вводить пароль: выключено, пока общая папка его спрашивает",
     "Televisions cannot give a password: off while the share asks for one"},
    {"OptionsForm", "ListingStyleLabel", T::Caption, "Страница каталога:", "Listing page:"},
    {"OptionsForm", "ListingStyleBox", T::Item0, "Классическая", "Classic"},
    {"OptionsForm", "ListingStyleBox", T::Item1, "Современная", "Modern"},
    {"OptionsForm", "UploadCheckBox", T::Caption, "Принимать файлы в:", "Accept uploads into:"},
    {"OptionsForm", "UploadDirEdit", T::AccessibleName, "Папка для принятых файлов", "Folder for uploads"},
    {"OptionsForm", "UploadBrowseButton", T::Caption, "Обзор…", "Browse…"},
    {"OptionsForm", "UploadBrowseButton", T::ToolTip, "Выбрать папку для принятых файлов",
     "Choose the folder for uploads"},
    {"OptionsForm", "UploadBrowseButton", T::AccessibleName, "Выбрать папку для принятых файлов",
     "Choose the folder for uploads"},
    {"OptionsForm", "Label4", T::Caption, "URL файла стилей (CSS) для индекс-страниц:",
     "Stylesheet (CSS) file URL for index-pages:"},
    {"OptionsForm", "Label5", T::Caption, "Порт:", "Port:"},
    {"OptionsForm", "Label2", T::Caption, "Сохранять в лог-файле сведения о:", "Save in log file information on:"},
    {"OptionsForm", "LogSessionsCheckBox", T::Caption, "сессиях", "sessions"},
    {"OptionsForm", "LogConnectsCheckBox", T::Caption, "соединениях", "connections"},
    {"OptionsForm", "LogFilesCheckBox", T::Caption, "запрашиваемых файлах (путях)", "requested files (paths)"},
    {"OptionsForm", "LogHeadersCheckBox", T::Caption, "заголовках клиентских запросов", "client request headers"},
    {"OptionsForm", "LogDebugCheckBox", T::Caption, "(отладочные сведения)", "(debug info)"},
    {"OptionsForm", "LogRemoteHostsCheckBox", T::Caption, "удалённых хостах", "remote hosts"},
    {"OptionsForm", "UseIPFilteringCheckBox", T::Caption, "Не разрешать соединения со следующих IP:",
     "Do not permit connections from following IPs:"},
    {"OptionsForm", "IPFilterAdd", T::Caption, "Добавить диапазон IP", "Add IP range"},
    {"OptionsForm", "IPFilterEdit", T::Caption, "Изменить диапазон IP", "Edit IP range"},
    {"OptionsForm", "IPFilterRemove", T::Caption, "Удалить диапазон IP", "Remove IP range"},
    {"OptionsForm", "IPFiltersClear", T::Caption, "Очистить список", "Clear the list"},
    {"AboutBox", "", T::WindowTitle, "О программе", "About program"},
    {"AboutBox", "OKButton", T::Caption, "ДА", "OK"},
    {"AboutBox", "Label2", T::Caption, "Маленький веб-сервер, который открывает ваши файлы всей домашней сети",
     "A small web server that opens your files to the whole home network"},
    {"AboutBox", "Version", T::Caption, "Версия 0.3", "Version 0.3"},
    {"AboutBox", "Author", T::Caption, "Автор: команда Ambrel", "By the Ambrel team"},
    {"AboutBox", "Label3", T::Caption, "WWW сайт автора:", "Author's WWW site:"},
    {"AboutBox", "Label4", T::Caption, "Контактный E-MAIL:", "Contact E-MAIL:"},
    {"AboutBox", "Freeware", T::Caption, "", ""},
    {"AboutBox", "Adv", T::Caption, "(Здесь [пока ещё] может быть Ваша реклама)", "(Here could be Your advertisement)"},
    {"DevicesForm", "", T::WindowTitle, "Открыть на другом устройстве", "Open on another device"},
    {"DevicesForm", "Label1", T::Caption,
     "Наберите один из этих адресов в браузере телефона или другого компьютера домашней сети "
     "или наведите камеру на его код:",
     "Type one of these addresses in the browser of a phone or another computer of the home network, "
     "or point its camera at the code:"},
    {"DevicesForm", "NoNetworkLabel", T::Caption,
     "Нет сети: другие устройства сейчас не могут связаться с этим компьютером",
     "No network: other devices cannot reach this computer now"},
    {"DevicesForm", "LinkLocalNote", T::Caption,
     "Работает только на этом канале связи (устройство подключено напрямую, без маршрутизатора)",
     "Works only on this link (a device connected directly, without a router)"},
    {"DevicesForm", "PasswordLabel", T::Caption,
     "Этот компьютер запрашивает пароль: введите его на другом устройстве, когда браузер спросит.",
     "This computer asks for a password: type it on the other device when its browser asks."},
    {"DevicesForm", "AndroidNote", T::Caption,
     "Некоторые телефоны Android не открывают имена .local: используйте адрес ниже.",
     "Some Android phones cannot open .local names: use an address below."},
    {"DevicesForm", "NotAvailableLabel", T::Caption,
     "Объявление в сети недоступно на этом компьютере (Avahi не запущен)",
     "Announcing is not available on this computer (Avahi is not running)"},
    // %1: the first row's address.
    {"DevicesForm", "QrCode", T::AccessibleName, "QR-код адреса %1", "QR code of %1"},
    {"DevicesForm", "CopyButton", T::Caption, "Копировать", "Copy"},
    {"DevicesForm", "OpenButton", T::Caption, "Открыть", "Open"},
    {"DevicesForm", "CloseButton", T::Caption, "Закрыть", "Close"},
};

// Builds the windows in a state where every row of kExpected has something to show, and offers the
// helpers that look a row up, read it and work out its expected text. The tests change language
// through Switch and then compare row by row.
class LanguageSwitch : public WindowsFixture {
 protected:
  // The order matters: the link-local address and the announcement are in place before the windows
  // are made, while the shared folder and the password hash are in place before FormShow loads the
  // dialog from the form.
  void SetUp() override {
    WindowsFixture::SetUp();
    // A link-local address too, so the devices dialog has a row with its note.
    interfaces.front().addresses.append(QHostAddress(QStringLiteral("169.254.1.2")));
    // Announced, so it has the name's row with its note, and the name is the first address.
    announcement = AnnouncedAt("box.local", 8080);
    // form and options are used from here on, so nothing that touches them can move above this
    // call.
    MakeWindows();
    // Shared from the home folder, which the line writes as "~".
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ProgramDir() + "/home/Public")));
    // This lies directly under the folder that home_ gives as HOME, so the main window's line
    // shortens it to "~/Public", the exact text that Text puts in for SharedFolderLink.
    form->RootPath = ProgramDir() + "/home/Public";
    // A password set, so the password field shows its hint from the dialog's loading on.
    form->AuthHash = "$argon2id$set";
    // Calling the handler directly loads the controls while the dialog stays hidden. The first
    // test needs both: loaded controls, and windows that are not visible during the switch.
    options->FormShow(options.get());
  }

  // The expected text, with the first address or the shared folder where the row has its place.
  std::string Text(const Expected& row, int language) const {
    // 0 selects the Russian wording and every other value the English one, so a caller passes 1
    // for the design captions too.
    const QString text = QString::fromUtf8(language == 0 ? row.russian : row.english);
    // Most rows end here. Calling arg on a string without a place marker would leave the text as
    // it is but print a Qt warning for each such row.
    if (!text.contains(QStringLiteral("%1"))) return text.toStdString();
    if (std::string_view(row.control) == "SharedFolderLink") return text.arg(QStringLiteral("~/Public")).toStdString();
    return text.arg(QStringLiteral("http://box.local:8080/")).toStdString();
  }

  // As a member it is constructed together with the fixture object, so it exists before SetUp
  // makes the windows and sets a root below this folder.
  testsupport::ScopedEnv home_{"HOME", ProgramDir() + "/home"};

  // Main window controls are matched by an explicit list, so a new Form1 row in kExpected also
  // needs a branch here; without one the result is null and the test stops at its ASSERT_NE.
  // Controls of the other three windows are found by object name and need no change here.
  QObject* Find(const Expected& row) const {
    const std::string_view window(row.window), control(row.control);
    if (window == "Form1") {
      if (control == "OptionsButton") return form->OptionsButton;
      if (control == "AboutBtn") return form->AboutBtn;
      if (control == "HideButton") return form->HideButton;
      if (control == "Label2") return form->Label2;
      if (control == "Restore") return form->Restore;
      if (control == "Exit") return form->Exit;
      if (control == "Devices") return form->Devices;
      if (control == "AddressLink") return form->AddressLink;
      if (control == "SharedFolderLink") return form->SharedFolderLink;
      return nullptr;
    }
    // A window name other than "OptionsForm" and "AboutBox" lands on the devices dialog, so a
    // misspelt one is searched for there. The casts give the three branches the common type that
    // the conditional operator needs.
    QWidget* top = window == "OptionsForm" ? static_cast<QWidget*>(options.get())
                   : window == "AboutBox"  ? static_cast<QWidget*>(about.get())
                                           : static_cast<QWidget*>(devices.get());
    // The window title rows leave the control empty, because the title belongs to the window.
    if (control.empty()) return top;
    // The search covers all descendants but stays inside one window. That matters because names
    // repeat: OKButton and Label2 each occur in both OptionsForm and AboutBox. An unknown name
    // gives null.
    return top->findChild<QObject*>(QString::fromLatin1(row.control));
  }

  // Fetches the text as the user would meet it. The object has to suit the target: WindowTitle,
  // TabCaption and AccessibleName need a QWidget, Item0 and Item1 a QComboBox, since those cast
  // results are used directly.
  static QString Read(QObject* object, TextTarget target) {
    switch (target) {
      case T::WindowTitle:
        return qobject_cast<QWidget*>(object)->windowTitle();
      case T::Caption:
        // A link's caption is its text without the markup.
        if (auto* label = qobject_cast<QLabel*>(object); label && label->textFormat() == Qt::RichText)
          return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
        // Reading the Qt property by name serves buttons, plain labels and actions alike without a
        // cast for each. An object with no such property gives an empty string, which shows up as
        // a mismatch for rows that expect text.
        return object->property("text").toString();
      case T::ToolTip:
        return object->property("toolTip").toString();
      case T::TabCaption: {
        auto* page = qobject_cast<QWidget*>(object);
        // A page's parent is the stacked widget inside QTabWidget, and the tab widget is one level
        // further up. The caption belongs to the tab, not the page, so it is looked up by the
        // page's index: TabSheet3 is at index 2.
        auto* tabs = page->parentWidget()->parentWidget();
        auto* tabWidget = qobject_cast<QTabWidget*>(tabs);
        return tabWidget ? tabWidget->tabText(tabWidget->indexOf(page)) : QString();
      }
      case T::Item0:
        return qobject_cast<QComboBox*>(object)->itemText(0);
      case T::Item1:
        return qobject_cast<QComboBox*>(object)->itemText(1);
      case T::AccessibleName:
        return qobject_cast<QWidget*>(object)->accessibleName();
      case T::Placeholder:
        return object->property("placeholderText").toString();
    }
    return {};
  }

  // Does what a user's choice in the main window's language box does, but with the saving of the
  // language suppressed. The handler leaves SkipLanguageSave false, as the second test checks, so
  // the flag has to be raised again for each call, just before the handler runs.
  void Switch(int index) {
    form->LangComboBox->setCurrentIndex(index);
    form->SkipLanguageSave = true;
    form->LangComboBoxChange(form.get());
  }

  // These texts have no row in kExpected and must read the same whatever was switched before. The
  // main window's box names each language in that language, unlike the Options dialog's box, whose
  // two items are translated.
  void ExpectNeverSwitched() {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Ambrel"));
    EXPECT_EQ(form->LangComboBox->itemText(0), QStringLiteral("Русский"));
    EXPECT_EQ(form->LangComboBox->itemText(1), QStringLiteral("English"));
    EXPECT_EQ(options->TestipfiltButton->text(), QStringLiteral(":-:"));
    EXPECT_EQ(options->TestipfiltButton->toolTip(), QStringLiteral("Test IP filter function"));
    EXPECT_EQ(about->Label1->text(), QStringLiteral("Ambrel"));
    EXPECT_EQ(about->Site->text(), QStringLiteral("http://www.example.org/ambrel/"));
    EXPECT_EQ(about->EMail->text(), QStringLiteral("ambrel@example.org"));
    EXPECT_FALSE(about->Image1->pixmap().isNull());
  }
};

TEST_F(LanguageSwitch, EveryListedTextInBothLanguagesAlsoInHiddenWindows) {
  // Ties the typed table to the program's four tables by size: a text added to one of them without
  // a row here fails at once, before the rows are compared.
  ASSERT_EQ(std::size(kExpected),
            MainWindowTexts().size() + OptionsFormTexts().size() + AboutBoxTexts().size() +
                DevicesFormTexts().size());
  // Nothing is shown during this test, so it proves that a switch reaches the texts of closed
  // windows too and does not wait for their next opening.
  ASSERT_FALSE(options->isVisible());
  ASSERT_FALSE(about->isVisible());
  ASSERT_FALSE(devices->isVisible());
  // The third pass goes back to Russian from English. It would catch a text that can be replaced
  // once but not again, for example one whose %1 place is gone after the first filling.
  for (int language : {0, 1, 0}) {
    SCOPED_TRACE(language);
    Switch(language);
    EXPECT_EQ(form->Language, language);
    for (const Expected& row : kExpected) {
      QObject* object = Find(row);
      // The fatal form of the check is needed, because Read uses the object without testing it for
      // null.
      ASSERT_NE(object, nullptr) << row.window << "." << row.control;
      EXPECT_EQ(Read(object, row.target).toStdString(), Text(row, language)) << row.window << "." << row.control;
    }
    ExpectNeverSwitched();
  }
}

TEST_F(LanguageSwitch, ValueOutsideTheListKeepsTheDesignCaptions) {
  form->SkipLanguageSave = true;
  // The box has no item 7, so Qt leaves it with no current item and currentIndex() becomes -1. The
  // handler then finds -1, and that is the value Language is expected to hold.
  form->LangComboBox->setCurrentIndex(7);
  form->LangComboBoxChange(form.get());
  EXPECT_EQ(form->LangComboBox->currentIndex(), -1);
  EXPECT_EQ(form->Language, -1);
  // The flag is used up even when the index matches no language, so a later genuine choice is not
  // left unsaved by it.
  EXPECT_FALSE(form->SkipLanguageSave);
  // Design captions: the English ones, but for these two.
  EXPECT_EQ(about->Version->text(), QStringLiteral("version set in code"));
  // Differs from the switched English caption "IP filtering" in its capital F, which is why the
  // loop below passes over TabSheet3.
  EXPECT_EQ(options->PageControl1->tabText(2), QStringLiteral("IP Filtering"));
  // No language has been applied yet, but the rows with %1 are still expected with the address and
  // folder filled in, so those places must be filled without a switch.
  for (const Expected& row : kExpected) {
    const std::string_view control(row.control);
    if (control == "Version" || control == "TabSheet3") continue;
    EXPECT_EQ(Read(Find(row), row.target).toStdString(), Text(row, 1)) << row.window << "." << row.control;
  }
  ExpectNeverSwitched();

  // Once switched, a later value outside the list leaves the last language's texts.
  Switch(0);
  // Version tells the possible results apart: the design caption is "version set in code" and the
  // English one "Version 0.3", so the Russian text can only be left from the switch before.
  Switch(-1);
  EXPECT_EQ(about->Version->text(), QStringLiteral("Версия 0.3"));
}

TEST_F(LanguageSwitch, EveryCaptionFitsItsControlInBothLanguages) {
  for (int language : {0, 1}) {
    SCOPED_TRACE(language);
    Switch(language);
    // Layouts size the devices dialog, and they act on a shown window: it is open as the language switches.
    devices->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(devices.get()));
    // With the dialog now laid out, the language goes away and back. For language 0 the whole
    // order is 0, show, 1, 0, so the sizes measured below come from a change made while the window
    // was open.
    Switch(1 - language);
    Switch(language);
    for (QWidget* window : {static_cast<QWidget*>(options.get()), static_cast<QWidget*>(about.get()),
                            static_cast<QWidget*>(devices.get())}) {
      for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->text().isEmpty() || button->inherits("QTabBar")) continue;
        // A push button's size hint has a style minimum; its caption must fit all the same.
        const int need = button->inherits("QPushButton")
                             ? button->fontMetrics().horizontalAdvance(button->text()) + 4
                             : button->sizeHint().width();
        EXPECT_LE(need, button->width()) << button->objectName().toStdString();
      }
      for (QLabel* label : window->findChildren<QLabel*>()) {
        // Labels with no text, such as Freeware, and labels that show a picture have no caption to
        // measure.
        if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
        // The devices dialog's layout leaves out what it hides (the no-network line while there are addresses).
        if (window == devices.get() && !label->isVisibleTo(window)) continue;
        // A wrapping label takes its width as given and is asked how tall the text becomes, so of
        // the two size checks below just the height can fail for it. A label on one line can fail
        // on either.
        const QSize need = label->wordWrap() ? QSize(label->width(), label->heightForWidth(label->width()))
                                             : label->sizeHint();
        EXPECT_LE(need.width(), label->width()) << label->objectName().toStdString();
        EXPECT_LE(need.height(), label->height()) << label->objectName().toStdString();
        // Nothing may run past the window's right edge.
        EXPECT_LE(label->mapTo(window, QPoint(label->width(), 0)).x(), window->width())
            << label->objectName().toStdString();
      }
    }
    // Hidden again so that the next language also starts with a closed dialog and goes through
    // showing and layout anew.
    devices->hide();
  }
}

}  // namespace
