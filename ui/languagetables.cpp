/*
 * Holds the Russian and English window texts as constant tables and writes them into live widgets.
 * A caller passes one table to ApplyLanguageTexts, which picks the column through TextFor, asks
 * the caller's resolve function for the object behind each row, and leaves the write itself to
 * SetTargetText. TableText reads a single text without touching a widget. The code keeps no state
 * of its own, so a table can be applied again after each language switch. Nothing here fills a %1
 * in a text: it reaches the widget or the caller as it stands.
 */
#include "ui/languagetables.h"

#include <QComboBox>
#include <QTabWidget>
#include <QVariant>
#include <QWidget>
#include <string_view>

namespace {

using T = TextTarget;

// These names belong to this window alone. Label2 also occurs in the tables of the options form
// and the About box with other texts, so a table must be paired with a resolve function for its
// own window. Both languages of a row need the same %1, since whoever fills it does not know which
// column was taken.
const LanguageText kMainWindow[] = {
    {"OptionsButton", T::Caption, "Настройка...", "Options..."},
    {"AboutBtn", T::ToolTip, "О программе Ambrel", "About Ambrel"},
    {"HideButton", T::Caption, "Спрятать", "Hide"},
    {"Label2", T::Caption, "Статистика:", "Statistics:"},
    {"Restore", T::Caption, "Показать", "Show"},
    {"Exit", T::Caption, "Выход", "Exit"},
    {"Devices", T::Caption, "Открыть на другом устройстве…", "Open on another device…"},
    // %1 is the first address for other devices.
    {"AddressLink", T::Caption, "Адрес для других устройств: %1", "Address for other devices: %1"},
    // %1 is the server root as the user knows it ("~/Public").
    {"SharedFolderLink", T::Caption, "Общая папка: %1", "Shared folder: %1"},
};

// A control may have several rows, one for each target: BrowseButton has a caption, a tooltip and
// an accessible name. Its Caption row has to stay first, because TableText returns the first row
// with a matching name. The control names must equal the object names that TOptionsForm gives its
// widgets, as the form looks them up by name.
const LanguageText kOptionsForm[] = {
    {"", T::WindowTitle, "Настройки сервера", "Server options"},
    {"TabSheet1", T::TabCaption, "Основные", "Main"},
    {"TabSheet2", T::TabCaption, "Логи", "Logs"},
    {"TabSheet3", T::TabCaption, "Фильтрация IP", "IP filtering"},
    {"OKButton", T::Caption, "ДА", "OK"},
    {"CancelButton", T::Caption, "Отмена", "Cancel"},
    {"Label1", T::Caption, "Корневой каталог сервера:", "Server root path:"},
    {"BrowseButton", T::Caption, "Обзор…", "Browse…"},
    {"BrowseButton", T::ToolTip, "Выбрать корневой каталог сервера", "Choose the server root folder"},
    {"BrowseButton", T::AccessibleName, "Выбрать корневой каталог сервера", "Choose the server root folder"},
    {"Label3", T::Caption, "Язык интерфейса:", "Interface language:"},
    {"Language", T::Item0, "Русский", "Russian"},
    {"Language", T::Item1, "Английский", "English"},
    {"ShowStatCheckBox", T::Caption, "Показывать статистику при работе", "Monitor statistics at runtime"},
    {"ShowCatContCheckBox", T::Caption, "Показывать содержимое каталога когда нет индекс-файла",
     "Show catalog contents when no index file exist"},
    {"HideOnStartCheckBox", T::Caption, "Прятать в системный трей при запуске", "Hide in system tray when start"},
    {"SendServerHeaderCheckBox", T::Caption, "Отправлять HTTP-заголовок \"Server:\"", "Send \"Server:\" HTTP header"},
    {"StartWithSessionCheckBox", T::Caption, "Запускать вместе с сеансом рабочего стола",
     "Start with the desktop session"},
    {"AuthOnCheckBox", T::Caption, "Запрашивать пароль", "Ask for a password"},
    {"PasswordEdit", T::AccessibleName, "Пароль", "Password"},
    // Shown in the empty field while a password is set.
    {"PasswordEdit", T::Placeholder, "(не изменён)", "(unchanged)"},
    {"PasswordNote", T::Caption, "Пароль не пустит гостей, но по сети он передаётся без шифрования.",
     "The password keeps guests out, but it crosses the network unencrypted."},
    {"AnnounceCheckBox", T::Caption, "Объявлять в домашней сети", "Announce on the home network"},
    {"ZipFoldersCheckBox", T::Caption, "Предлагать папки для скачивания в .zip", "Offer folders as .zip downloads"},
    {"DlnaCheckBox", T::Caption, "Показывать телевизорам и плеерам (DLNA)", "Share with TVs and media players (DLNA)"},
    {"DlnaCheckBox", T::ToolTip, "Телевизоры не умеют вводить пароль: выключено, пока общая папка его спрашивает",
     "Televisions cannot give a password: off while the share asks for one"},
    {"ListingStyleLabel", T::Caption, "Страница каталога:", "Listing page:"},
    {"ListingStyleBox", T::Item0, "Классическая", "Classic"},
    {"ListingStyleBox", T::Item1, "Современная", "Modern"},
    {"UploadCheckBox", T::Caption, "Принимать файлы в:", "Accept uploads into:"},
    {"UploadDirEdit", T::AccessibleName, "Папка для принятых файлов", "Folder for uploads"},
    {"UploadBrowseButton", T::Caption, "Обзор…", "Browse…"},
    {"UploadBrowseButton", T::ToolTip, "Выбрать папку для принятых файлов", "Choose the folder for uploads"},
    {"UploadBrowseButton", T::AccessibleName, "Выбрать папку для принятых файлов", "Choose the folder for uploads"},
    {"Label4", T::Caption, "URL файла стилей (CSS) для индекс-страниц:", "Stylesheet (CSS) file URL for index-pages:"},
    {"Label5", T::Caption, "Порт:", "Port:"},
    {"Label2", T::Caption, "Сохранять в лог-файле сведения о:", "Save in log file information on:"},
    {"LogSessionsCheckBox", T::Caption, "сессиях", "sessions"},
    {"LogConnectsCheckBox", T::Caption, "соединениях", "connections"},
    {"LogFilesCheckBox", T::Caption, "запрашиваемых файлах (путях)", "requested files (paths)"},
    {"LogHeadersCheckBox", T::Caption, "заголовках клиентских запросов", "client request headers"},
    {"LogDebugCheckBox", T::Caption, "(отладочные сведения)", "(debug info)"},
    {"LogRemoteHostsCheckBox", T::Caption, "удалённых хостах", "remote hosts"},
    {"UseIPFilteringCheckBox", T::Caption, "Не разрешать соединения со следующих IP:",
     "Do not permit connections from following IPs:"},
    {"IPFilterAdd", T::Caption, "Добавить диапазон IP", "Add IP range"},
    {"IPFilterEdit", T::Caption, "Изменить диапазон IP", "Edit IP range"},
    {"IPFilterRemove", T::Caption, "Удалить диапазон IP", "Remove IP range"},
    {"IPFiltersClear", T::Caption, "Очистить список", "Clear the list"},
};

// The Version texts end in a space because ApplyLanguageTexts appends the version directly:
// "Version " and "1.0" give "Version 1.0".
const LanguageText kAboutBox[] = {
    {"", T::WindowTitle, "О программе", "About program"},
    {"OKButton", T::Caption, "ДА", "OK"},
    {"Label2", T::Caption, "Маленький веб-сервер, который открывает ваши файлы всей домашней сети",
     "A small web server that opens your files to the whole home network"},
    {"Version", T::Caption, "Версия ", "Version ", true},
    {"Author", T::Caption, "Автор: команда Ambrel", "By the Ambrel team"},
    {"Label3", T::Caption, "WWW сайт автора:", "Author's WWW site:"},
    {"Label4", T::Caption, "Контактный E-MAIL:", "Contact E-MAIL:"},
    {"Freeware", T::Caption, "", ""},
    {"Adv", T::Caption, "(Здесь [пока ещё] может быть Ваша реклама)", "(Here could be Your advertisement)"},
};

// Long texts are split into adjacent literals that the compiler joins, so the space before a
// closing quote is part of the text. A comma between two such pieces would shift the columns of
// the row.
const LanguageText kDevicesForm[] = {
    {"", T::WindowTitle, "Открыть на другом устройстве", "Open on another device"},
    {"Label1", T::Caption,
     "Наберите один из этих адресов в браузере телефона или другого компьютера домашней сети "
     "или наведите камеру на его код:",
     "Type one of these addresses in the browser of a phone or another computer of the home network, "
     "or point its camera at the code:"},
    {"NoNetworkLabel", T::Caption, "Нет сети: другие устройства сейчас не могут связаться с этим компьютером",
     "No network: other devices cannot reach this computer now"},
    {"LinkLocalNote", T::Caption, "Работает только на этом канале связи (устройство подключено напрямую, без маршрутизатора)",
     "Works only on this link (a device connected directly, without a router)"},
    {"PasswordLabel", T::Caption,
     "Этот компьютер запрашивает пароль: введите его на другом устройстве, когда браузер спросит.",
     "This computer asks for a password: type it on the other device when its browser asks."},
    {"AndroidNote", T::Caption, "Некоторые телефоны Android не открывают имена .local: используйте адрес ниже.",
     "Some Android phones cannot open .local names: use an address below."},
    {"NotAvailableLabel", T::Caption, "Объявление в сети недоступно на этом компьютере (Avahi не запущен)",
     "Announcing is not available on this computer (Avahi is not running)"},
    // %1 is the row's address.
    {"QrCode", T::AccessibleName, "QR-код адреса %1", "QR code of %1"},
    {"CopyButton", T::Caption, "Копировать", "Copy"},
    {"OpenButton", T::Caption, "Открыть", "Open"},
    {"CloseButton", T::Caption, "Закрыть", "Close"},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run and needs no copy. Its length
// follows the array, so a new row needs no change here. The same holds for the three accessors
// below.
std::span<const LanguageText> DevicesFormTexts() { return kDevicesForm; }

// Compares the characters of the names, not the pointers, so control may come from any buffer, but
// it must not be null. For "BrowseButton" and language 1 in the options table the result is
// "Browse…", the caption, and the tooltip row after it is not reached. In a language other than 0
// or 1 each match yields nullptr, the search runs on to the end, and the result is a null QString.
QString TableText(std::span<const LanguageText> rows, const char* control, int language) {
  const std::string_view name(control);
  for (const LanguageText& row : rows)
    if (name == row.control)
      if (const char* text = TextFor(row, language)) return QString::fromUtf8(text);
  return {};
}

std::span<const LanguageText> MainWindowTexts() { return kMainWindow; }
std::span<const LanguageText> OptionsFormTexts() { return kOptionsForm; }
std::span<const LanguageText> AboutBoxTexts() { return kAboutBox; }

// The numbers equal the positions of "Russian" and "English" in the options form's Language list,
// whose index is stored as the language. Reordering that list would swap the two columns. Callers
// have to deal with nullptr: TableText tests for it, and ApplyLanguageTexts rules it out
// beforehand.
const char* TextFor(const LanguageText& row, int language) {
  if (language == 0) return row.russian;
  if (language == 1) return row.english;
  return nullptr;
}

// Targets that belong to one widget class go through qobject_cast, which gives nullptr for another
// class, so the write is skipped. The targets that several unrelated classes share go through a Qt
// property name instead.
void SetTargetText(QObject* object, TextTarget target, const QString& text) {
  if (!object) return;
  switch (target) {
    case T::WindowTitle:
      if (auto* w = qobject_cast<QWidget*>(object)) w->setWindowTitle(text);
      break;
    case T::Caption:
      // QLabel, QAbstractButton and QAction have no common base with setText, but each has a
      // "text" property, so one call by name serves labels, buttons and menu actions.
      object->setProperty("text", text);
      break;
    case T::ToolTip:
      object->setProperty("toolTip", text);
      break;
    case T::AccessibleName:
      if (auto* w = qobject_cast<QWidget*>(object)) w->setAccessibleName(text);
      break;
    case T::Placeholder:
      object->setProperty("placeholderText", text);
      break;
    case T::TabCaption: {
      // The tab text belongs to the QTabWidget and not to the page, so the code climbs from the
      // page to the nearest tab widget. For a null page the loop does not start.
      auto* page = qobject_cast<QWidget*>(object);
      // A page sits in the tab widget's stack, so its tab widget is further up.
      for (QObject* up = page ? page->parent() : nullptr; up; up = up->parent()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(up)) {
          // indexOf gives -1 when the object is not itself a page of this tab widget, for example
          // a control lying deeper inside a page. No tab is renamed then.
          int index = tabs->indexOf(page);
          if (index >= 0) tabs->setTabText(index, text);
          // Leaves only the for loop. The climb ends at the nearest tab widget even if it does not
          // hold the page.
          break;
        }
      }
      break;
    }
    case T::Item0:
    case T::Item1:
      if (auto* list = qobject_cast<QComboBox*>(object)) {
        int index = target == T::Item0 ? 0 : 1;
        // A list with fewer items is left alone. Renaming the item in place, rather than refilling
        // the list, keeps the user's selection.
        if (index < list->count()) list->setItemText(index, text);
      }
      break;
  }
}

// Rows are handled in table order and resolve is called once for each row, so a control with three
// rows is looked up three times. resolve must hold a function, but it may return nullptr for a
// control that does not exist, and that row is then skipped.
void ApplyLanguageTexts(std::span<const LanguageText> rows, int language,
                        const std::function<QObject*(const char* control)>& resolve, const QString& version) {
  // This test has to come before the loop: TextFor returns nullptr for other values, fromUtf8
  // turns that into an empty string, and every control found would be blanked.
  if (language != 0 && language != 1) return;
  for (const LanguageText& row : rows) {
    QString text = QString::fromUtf8(TextFor(row, language));
    if (row.withVersion) text += version;
    SetTargetText(resolve(row.control), row.target, text);
  }
}
