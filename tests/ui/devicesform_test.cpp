// The addresses for other devices: which interfaces give one and in what order,
// the dialog's rows in both languages with QR codes that read back as their
// addresses, Copy and Open, and the main window's link and tray item. The
// interfaces are the test's own; nothing connects to their addresses.
#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "ui/qrpicture.h"
#include "windowsfixture.h"

namespace {

using F = QNetworkInterface::InterfaceFlag;
// Both flags are needed for an address to count: the table below takes one away at a time and
// expects nothing listed. IsLoopBack is added on top of this pair where an interface has to be
// refused for that reason alone.
const QNetworkInterface::InterfaceFlags kUsable = F::IsUp | F::IsRunning;

// Keeps the addresses in the order given and keeps duplicates, which the ordering test relies on.
// QHostAddress parses IPv4 and IPv6 text alike, so one list can mix both.
LocalInterface Iface(const char* name, QNetworkInterface::InterfaceFlags flags, std::initializer_list<const char*> ips) {
  LocalInterface iface{QString::fromLatin1(name), flags, {}};
  for (const char* ip : ips) iface.addresses.append(QHostAddress(QString::fromLatin1(ip)));
  return iface;
}

// Drops the kind but keeps the order, so comparing the result with a list checks the sequence as
// well as the set.
std::vector<QString> Urls(const std::vector<DeviceAddress>& addresses) {
  std::vector<QString> urls;
  for (const DeviceAddress& a : addresses) urls.push_back(a.url);
  return urls;
}

// Every refused case departs from the first one in a single respect, either the flags or the
// address, so a failure points at the rule that broke. "down" lacks IsUp, "up without carrier"
// lacks IsRunning, and both still carry an address that would otherwise be listed.
TEST(AddressesForDevices, OnlyIPv4OfInterfacesUpRunningAndNotLoopback) {
  struct Case {
    const char* what;
    LocalInterface iface;
    bool listed;
  };
  const Case cases[] = {
      {"up and running", Iface("eth0", kUsable, {"192.168.1.20"}), true},
      {"down", Iface("eth0", F::IsRunning, {"192.168.1.20"}), false},
      {"up without carrier", Iface("eth0", F::IsUp, {"192.168.1.20"}), false},
      {"loopback interface", Iface("lo", kUsable | F::IsLoopBack, {"192.168.1.20"}), false},
      {"loopback address elsewhere", Iface("eth0", kUsable, {"127.0.0.2"}), false},
      {"IPv6 only", Iface("eth0", kUsable, {"fe80::1", "2001:db8::5"}), false},
      {"unspecified", Iface("eth0", kUsable, {"0.0.0.0"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AddressesForDevices({c.iface}, 80).size(), c.listed ? 1u : 0u);
  }
}

TEST(AddressesForDevices, HomeRangesFirstLinkLocalLastAndThePortUnlessEighty) {
  const std::vector<LocalInterface> interfaces = {
      Iface("ll0", kUsable, {"169.254.7.7"}),
      Iface("wan0", kUsable, {"203.0.113.9", "fe80::2"}),
      Iface("docker0", kUsable, {"172.17.0.1"}),
      Iface("vpn0", kUsable, {"10.8.0.2"}),
      Iface("edge", kUsable, {"172.32.0.1", "172.15.255.1"}),  // just outside 172.16/12
      Iface("wlan0", kUsable, {"192.168.1.20", "192.168.1.20"}),
      Iface("eth1", kUsable, {"192.168.7.3"}),
  };
  const std::vector<DeviceAddress> addresses = AddressesForDevices(interfaces, 80);
  EXPECT_EQ(Urls(addresses), (std::vector<QString>{
                                 "http://192.168.1.20/", "http://192.168.7.3/", "http://10.8.0.2/",
                                 "http://172.17.0.1/", "http://203.0.113.9/", "http://172.32.0.1/",
                                 "http://172.15.255.1/", "http://169.254.7.7/"}));
  std::vector<AddressKind> kinds;
  for (const DeviceAddress& a : addresses) kinds.push_back(a.kind);
  using K = AddressKind;
  EXPECT_EQ(kinds, (std::vector<K>{K::HomeNetwork, K::HomeNetwork, K::HomeNetwork, K::HomeNetwork, K::Other,
                                   K::Other, K::Other, K::LinkLocal}));
  // With port 80 the URLs above carry no port, because that is the default for http; another port
  // has to be spelled out, up to the highest possible one, 65535.
  EXPECT_EQ(AddressesForDevices({Iface("wlan0", kUsable, {"192.168.1.20"})}, 8080).front().url,
            QStringLiteral("http://192.168.1.20:8080/"));
  EXPECT_EQ(AddressesForDevices({Iface("wlan0", kUsable, {"192.168.1.20"})}, 65535).front().url,
            QStringLiteral("http://192.168.1.20:65535/"));
}

// The picture's modules: every one a square of whole pixels in one colour, four of them white around.
TEST(QrPicture, WholePixelsPerModuleAQuietZoneAndLargeEnough) {
  // The fractional ratio is the hard one: scaling a finished picture by 1.5 could leave modules of
  // uneven width or blurred edges, which the pixel checks below would catch.
  for (qreal ratio : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(ratio);
    // Four octets that fill fifteen characters plus a five-digit port make the longest URL an IPv4
    // address can give, so this is the densest symbol those rows need.
    const QPixmap picture = QrPicture(QStringLiteral("http://192.168.100.200:65535/"), TDevicesForm::kQrSide, ratio);
    ASSERT_FALSE(picture.isNull());
    // Measured in device-independent pixels, since the bitmap itself has more pixels at a ratio
    // above 1. The checks after this work on the bitmap's own pixels.
    EXPECT_GE(picture.deviceIndependentSize().width(), TDevicesForm::kQrSide);
    const QImage image = picture.toImage();
    ASSERT_EQ(image.width(), image.height());
    // The top-left finder pattern's corner is the first dark pixel of the diagonal.
    int corner = 0;
    while (corner < image.width() && image.pixel(corner, corner) == qRgb(255, 255, 255)) ++corner;
    // The quiet zone is four modules wide, so the first dark pixel on the diagonal lies at four
    // times the module size. With modules of 5 pixels the corner is at 20, and 20 / 4 gives the
    // scale back.
    ASSERT_EQ(corner % 4, 0);
    const int scale = corner / 4;
    // A dark pixel at the very corner would give a scale of 0, and the remainder on the next line
    // would then divide by zero.
    ASSERT_GT(scale, 0);
    ASSERT_EQ(image.width() % scale, 0);
    const int modules = image.width() / scale;
    // The 8 is the quiet zone on both sides. A picture 37 modules wide holds a symbol of 29, and
    // 29 - 21 = 8 is a multiple of 4, so it passes.
    EXPECT_EQ((modules - 8 - 21) % 4, 0) << "a QR symbol is 21 + 4k modules, plus the quiet zone";
    for (int my = 0; my < modules; ++my)
      for (int mx = 0; mx < modules; ++mx) {
        // The module's top-left pixel serves as the reference: it must be pure black or pure
        // white, and the inner loops then require the same colour of every other pixel in the
        // square. Any smoothing between modules fails one of the two checks.
        const QRgb colour = image.pixel(mx * scale, my * scale);
        ASSERT_TRUE(colour == qRgb(0, 0, 0) || colour == qRgb(255, 255, 255));
        const bool quiet = mx < 4 || my < 4 || mx >= modules - 4 || my >= modules - 4;
        if (quiet) {
          ASSERT_EQ(colour, qRgb(255, 255, 255)) << mx << "," << my;
        }
        for (int y = 0; y < scale; ++y)
          for (int x = 0; x < scale; ++x)
            ASSERT_EQ(image.pixel(mx * scale + x, my * scale + y), colour) << "module " << mx << "," << my;
      }
  }
}

// Receives what the Open buttons hand to the desktop.
class BrowserStandIn : public QObject {
  Q_OBJECT
 public:
  // Qt calls the slot by its name through the meta-object, so the string must match the slot below
  // and the class needs Q_OBJECT. The registration is process-wide; the destructor takes it back
  // so that no later http URL is sent to an object that is gone.
  BrowserStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "OpenUrl"); }
  ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
  std::vector<QUrl> opened;
 public slots:
  void OpenUrl(const QUrl& url) { opened.push_back(url); }
};

// Fixture for the dialog and the main window's address line. A test changes interfaces,
// announcement or the form's fields and then opens the dialog or calls the form's handler; the
// windows read these values at that moment, so the change has to come first.
class DevicesFormTest : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    interfaces = {
        Iface("ll0", kUsable, {"169.254.12.34"}),
        Iface("eth0", kUsable, {"10.0.0.7"}),
        Iface("wlan0", kUsable, {"192.168.1.20"}),
        Iface("lo", kUsable | F::IsLoopBack, {"127.0.0.1"}),
    };
    MakeWindows();
    // The port can be read after MakeWindows, when the form and its server socket exist. Expected
    // URLs are built from it, so no test depends on a fixed port number.
    port = QString::number(form->ServerSocket1.LocalPort());
  }

  // Opens the dialog as the user does (from the tray menu); user acts on it while it is open.
  void WhileOpen(const std::function<void(TDevicesForm&)>& user, QAction* opener = nullptr) {
    // The script must be started before the action is triggered: the checks after the trigger
    // count on the dialog having been opened, acted upon and closed by then.
    ModalScript script;
    TDevicesForm* dialog = devices.get();
    // Set inside the script so that a dialog that does not open fails the test; otherwise the
    // expectations in user would simply not run and the test would pass without checking anything.
    bool ran = false;
    script.Then([&](QWidget* modal) {
      EXPECT_EQ(modal, dialog);
      ran = true;
      user(*dialog);
      // Reached even when an ASSERT in user fails, since that returns from user's own lambda and
      // not from this one. The dialog is therefore closed and the test can go on.
      dialog->reject();
    });
    script.Start();
    (opener ? opener : form->Devices)->trigger();
    EXPECT_FALSE(script.TimedOut());
    EXPECT_TRUE(ran) << "the dialog did not open";
  }

  // Spells out the port in every case, so it equals the program's URL as long as the port is not
  // 80, for which the program leaves it out. Tests that announce a name on port 80 write that URL
  // by hand.
  QString Url(const char* ip) const { return QStringLiteral("http://%1:%2/").arg(QLatin1String(ip), port); }

  // What zbarimg reads from the picture; empty when it finds no code.
  static QString Decode(const QImage& picture) {
    // The directory and the picture in it are removed when the function returns, so the program
    // must have finished reading by then.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("code.png"));
    // Failures come back as text in parentheses, which equals no address: the caller's comparison
    // fails and its message shows the reason.
    if (!picture.save(path)) return QStringLiteral("(not saved)");
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    if (!zbar.waitForFinished(20000)) return QStringLiteral("(zbarimg hangs)");
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
  }

  // The server's port as decimal text, filled in by SetUp and used by Url.
  QString port;
};

TEST_F(DevicesFormTest, RowsInOrderWithThePortAndTheLinkLocalNoteInBothLanguages) {
  // Per language: the caption, Copy, Open and the link-local note.
  const char* const texts[2][4] = {
      {"Открыть на другом устройстве", "Копировать", "Открыть",
       "Работает только на этом канале связи (устройство подключено напрямую, без маршрутизатора)"},
      {"Open on another device", "Copy", "Open", "Works only on this link (a device connected directly, without a router)"},
  };
  for (int language : {1, 0}) {
    SCOPED_TRACE(language);
    SwitchLanguage(language);
    // The first index of texts is the language number: 0 is Russian, 1 is English. The bound names
    // are plain pointers, and the comparisons below work by content because the other side is a
    // std::string.
    const auto [title, copy, open, note] = texts[language];
    WhileOpen([&](TDevicesForm& d) {
      EXPECT_EQ(d.windowTitle().toStdString(), title);
      EXPECT_FALSE(d.NoNetworkLabel->isVisible());
      ASSERT_EQ(d.Rows.size(), 3u);
      const QString expected[] = {Url("192.168.1.20"), Url("10.0.0.7"), Url("169.254.12.34")};
      for (size_t i = 0; i < 3; ++i) {
        const TDevicesForm::TAddressRow& row = d.Rows[i];
        EXPECT_EQ(row.address.url, expected[i]);
        EXPECT_TRUE(row.Link->text().contains(QStringLiteral("href=\"%1\"").arg(expected[i])));
        EXPECT_TRUE(row.Link->isVisibleTo(&d));
        EXPECT_EQ(row.CopyButton->text().toStdString(), copy);
        EXPECT_EQ(row.OpenButton->text().toStdString(), open);
        // The note exists just for the link-local address, which sorts last; for the other rows
        // the pointer must be null, so it has to be tested before use.
        EXPECT_EQ(row.LinkLocalNote != nullptr, i == 2);
      }
      ASSERT_NE(d.Rows[2].LinkLocalNote, nullptr);
      EXPECT_EQ(d.Rows[2].LinkLocalNote->text().toStdString(), note);
    });
  }
  // Switched while the dialog is closed, and again while it is open.
  WhileOpen([&](TDevicesForm& d) {
    // The loop above ended in Russian, so this is a real change of language. Caption and buttons
    // must follow at once, without the dialog being reopened.
    SwitchLanguage(1);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Open on another device"));
    EXPECT_EQ(d.Rows[0].CopyButton->text(), QStringLiteral("Copy"));
  });
}

// While the server asks for a password the dialog says the other device will
// need it; off, or with no address to type it at, it says nothing of it.
TEST_F(DevicesFormTest, SaysThePasswordIsNeededWhileItIsAskedFor) {
  const char* const notes[2] = {
      "Этот компьютер запрашивает пароль: введите его на другом устройстве, когда браузер спросит.",
      "This computer asks for a password: type it on the other device when its browser asks."};
  for (int language : {1, 0}) {
    SCOPED_TRACE(language);
    SwitchLanguage(language);
    for (bool on : {true, false}) {
      // Set before the dialog opens, which is when the label's visibility is decided here. Two
      // languages times on and off give four openings.
      form->AuthOn = on;
      WhileOpen([&](TDevicesForm& d) {
        EXPECT_EQ(d.PasswordLabel->isVisible(), on);
        // The text is compared in the off case too: the hidden label still has to follow the
        // language.
        EXPECT_EQ(d.PasswordLabel->text().toStdString(), notes[language]);
        // Whole, above the addresses.
        EXPECT_LE(d.PasswordLabel->heightForWidth(d.PasswordLabel->width()), d.PasswordLabel->height());
        if (on) EXPECT_LT(d.PasswordLabel->geometry().bottom(), d.AddressList->geometry().top());
      });
    }
  }
  form->AuthOn = true;
  // AuthOn stays true, so the missing address alone must hide the password line.
  interfaces.clear();
  WhileOpen([&](TDevicesForm& d) {
    EXPECT_TRUE(d.NoNetworkLabel->isVisible());
    EXPECT_FALSE(d.PasswordLabel->isVisible());
  });
}

TEST_F(DevicesFormTest, WithoutAnAddressItSaysThereIsNoNetwork) {
  // One interface is refused as loopback, the other for having no carrier. The list is not empty,
  // which tells "no interface can be used" apart from "no interface exists".
  interfaces = {Iface("lo", kUsable | F::IsLoopBack, {"127.0.0.1"}), Iface("eth0", F::IsUp, {"192.168.1.20"})};
  for (int language : {1, 0}) {
    SCOPED_TRACE(language);
    SwitchLanguage(language);
    WhileOpen([&](TDevicesForm& d) {
      EXPECT_TRUE(d.Rows.empty());
      EXPECT_TRUE(d.NoNetworkLabel->isVisible());
      EXPECT_FALSE(d.AddressList->isVisible());
      EXPECT_EQ(d.NoNetworkLabel->text().toStdString(),
                language ? "No network: other devices cannot reach this computer now"
                         : "Нет сети: другие устройства сейчас не могут связаться с этим компьютером");
    });
    // The main window's line says so too.
    const QString line = form->AddressLink->text();
    EXPECT_TRUE(line.contains(QString::fromUtf8(language ? "No network" : "Нет сети"))) << line.toStdString();
  }
  // The Russian line is the longest: it wraps inside the window, every line shown, the whole text in the tooltip.
  form->show();
  // Sizes are settled once the window has been laid out and shown, so the geometry checks below
  // have to wait for it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  SwitchLanguage(0);
  const QLabel* link = form->AddressLink;
  // heightForWidth gives the height the wrapped text needs at the label's present width; a larger
  // value than the label's height would mean that a line is cut off.
  EXPECT_LE(link->heightForWidth(link->width()), link->height());
  EXPECT_LE(link->geometry().right(), form->width());
  EXPECT_LE(link->geometry().bottom(), form->height());
  EXPECT_EQ(link->toolTip().toStdString(), "Нет сети: другие устройства сейчас не могут связаться с этим компьютером");
}

TEST_F(DevicesFormTest, EachCodeInTheRenderedDialogReadsBackAsItsAddress) {
  if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
    GTEST_SKIP() << "zbarimg is not installed (Debian zbar-tools, listed in scripts/packages.sh)";
  // Addresses of different lengths, so the codes differ in size too.
  interfaces.push_back(Iface("eth9", kUsable, {"172.31.255.254"}));
  WhileOpen([&](TDevicesForm& d) {
    ASSERT_EQ(d.Rows.size(), 4u);
    for (const TDevicesForm::TAddressRow& row : d.Rows) {
      // The list scrolls, and a row outside its viewport would not appear in the grabbed picture.
      // The events are then processed so that the scrolling takes effect before the grab.
      d.AddressList->ensureWidgetVisible(row.Frame, 0, 0);
      QCoreApplication::processEvents();
      const QImage dialog = d.grab().toImage();
      // The label sits inside nested widgets, so its origin is mapped to the dialog's coordinates.
      // Cutting the code out of the picture of the whole dialog tests what the user sees,
      // including any clipping or scaling by the label.
      const QRect code(row.QrCode->mapTo(&d, QPoint(0, 0)), row.QrCode->size());
      ASSERT_TRUE(dialog.rect().contains(code)) << row.address.url.toStdString() << " is scrolled away";
      EXPECT_EQ(Decode(dialog.copy(code)).toStdString(), row.address.url.toStdString());
    }
  });
}

TEST_F(DevicesFormTest, CopyPutsTheAddressOnTheClipboardAndOpenHandsItToTheBrowser) {
  // Must exist before the Open button is clicked, or the URL would go to the real desktop.
  BrowserStandIn browser;
  WhileOpen([&](TDevicesForm& d) {
    ASSERT_EQ(d.Rows.size(), 3u);
    Click(d.Rows[1].CopyButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), Url("10.0.0.7"));
    Click(d.Rows[2].CopyButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), Url("169.254.12.34"));
    Click(d.Rows[0].OpenButton);
    EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
  });
  // Exactly one: the two Copy clicks must not open anything, and the single Open click must not
  // open twice. The URL is that of row 0, the row clicked.
  ASSERT_EQ(browser.opened.size(), 1u);
  EXPECT_EQ(browser.opened[0], QUrl(Url("192.168.1.20")));
}

TEST_F(DevicesFormTest, OpeningAgainShowsTheNetworkAsItIsNow) {
  WhileOpen([&](TDevicesForm& d) { EXPECT_EQ(d.Rows.size(), 3u); });
  // Another interface name and another address, so a row left over from the first opening would
  // show up as a wrong count or a wrong URL.
  interfaces = {Iface("wlan1", kUsable, {"192.168.50.4"})};
  WhileOpen([&](TDevicesForm& d) {
    ASSERT_EQ(d.Rows.size(), 1u);
    EXPECT_EQ(d.Rows[0].address.url, Url("192.168.50.4"));
  });
}

TEST_F(DevicesFormTest, MainWindowLinkShowsTheFirstAddressFollowsTheTimerAndOpensTheDialog) {
  form->show();  // the first showing applies the language
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // Reads the label anew at every call, so the same lambda serves before and after each change.
  const auto shown = [&] { return form->AddressLink->text().toStdString(); };
  EXPECT_NE(shown().find("Address for other devices: " + Url("192.168.1.20").toStdString()), std::string::npos)
      << shown();
  EXPECT_TRUE(form->AddressLink->isVisible());
  // Below the statistics, inside the window.
  EXPECT_GT(form->AddressLink->y(), form->StatLabel2->geometry().bottom());
  EXPECT_LE(form->AddressLink->geometry().right(), form->width());

  // The laptop moves to another network: the next tick of the statistics timer shows it.
  interfaces = {Iface("wlan0", kUsable, {"192.168.0.101"})};
  // The timer's handler is called directly, which makes the tick immediate and independent of the
  // timer's interval.
  form->Timer1Timer(form->Timer1);
  EXPECT_NE(shown().find(Url("192.168.0.101").toStdString()), std::string::npos) << shown();
  form->ShowStat = false;  // the address is no statistic: it follows all the same
  interfaces = {Iface("wlan0", kUsable, {"10.1.2.3"})};
  form->Timer1Timer(form->Timer1);
  EXPECT_NE(shown().find(Url("10.1.2.3").toStdString()), std::string::npos) << shown();

  SwitchLanguage(0);
  EXPECT_NE(shown().find("Адрес для других устройств: " + Url("10.1.2.3").toStdString()), std::string::npos)
      << shown();
  // With nothing selected there is no table for the index -1; the handler has to keep the Russian
  // text set just before.
  form->LangComboBox->setCurrentIndex(-1);
  form->LangComboBoxChange(form.get());
  EXPECT_NE(shown().find("Адрес для других устройств: "), std::string::npos) << "keeps the last language";

  ModalScript script;
  bool opened = false;
  script.Then([&](QWidget* modal) {
    // Compares the modal window with the dialog before closing it. Whatever window opened is
    // rejected, so a wrong one fails the test instead of blocking it.
    opened = modal == devices.get();
    static_cast<QDialog*>(modal)->reject();
  });
  script.Start();
  // A click on the link's text.
  QTest::mouseClick(form->AddressLink, Qt::LeftButton, {}, QPoint(8, form->AddressLink->height() / 2));
  EXPECT_FALSE(script.TimedOut());
  EXPECT_TRUE(opened) << "a click on the link does not open the dialog";
}

// The announced name: listed first only while the announcement stands and an
// address can carry it, at the announced port.
TEST_F(DevicesFormTest, TheNameLeadsTheAddressesOnlyWhileAnnounced) {
  using S = AnnounceState::Status;
  // Name and port are already filled in here, yet no name may be listed: the status decides, not
  // the presence of these fields.
  AnnounceState registering = AnnounceStatus(S::Registering);
  registering.instanceName = "Ambrel on box";
  registering.port = 80;
  AnnounceState refused = AnnounceStatus(S::Failed);
  refused.error = "Not permitted";
  const std::vector<LocalInterface> home = {Iface("wlan0", kUsable, {"192.168.1.20"})};
  const struct Case {
    const char* what;
    AnnounceState state;
    std::vector<LocalInterface> interfaces;
    std::vector<QString> urls;
  } cases[] = {
      {"announced on 80", AnnouncedAt("box.local", 80), home, {"http://box.local/", Url("192.168.1.20")}},
      {"another name, another port", AnnouncedAt("box-2.local", 8080), home,
       {"http://box-2.local:8080/", Url("192.168.1.20")}},
      // The listener takes IPv4 only: the name would reach no one.
      {"no IPv4 address", AnnouncedAt("box.local", 80), {Iface("eth0", kUsable, {"fe80::1"})}, {}},
      {"off", AnnounceStatus(S::Off), home, {Url("192.168.1.20")}},
      {"no daemon", AnnounceStatus(S::NotAvailable), home, {Url("192.168.1.20")}},
      {"registering", registering, home, {Url("192.168.1.20")}},
      {"refused", refused, home, {Url("192.168.1.20")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    announcement = c.state;
    interfaces = c.interfaces;
    // Asks the form directly, without opening the dialog. In the second case the name carries the
    // announced port 8080 while the address keeps the server's own port.
    const std::vector<DeviceAddress> addresses = form->DeviceAddresses();
    EXPECT_EQ(Urls(addresses), c.urls);
    // Two expected URLs mean a name followed by the address, so LocalName is expected at index 0
    // alone. With one URL no entry may have that kind, and with none the loop does not run.
    for (size_t i = 0; i < addresses.size(); ++i)
      EXPECT_EQ(addresses[i].kind == AddressKind::LocalName, i == 0 && c.urls.size() == 2);
  }
}

TEST_F(DevicesFormTest, TheNameComesFirstWithTheAndroidNoteInBothLanguages) {
  // Announced at the server's own port, so that Url gives the expected text for the name as well.
  announcement = AnnouncedAt("box.local", form->ServerSocket1.LocalPort());
  // Per language: the note and the code's name for screen readers.
  const char* const texts[2][2] = {
      {"Некоторые телефоны Android не открывают имена .local: используйте адрес ниже.", "QR-код адреса "},
      {"Some Android phones cannot open .local names: use an address below.", "QR code of "},
  };
  BrowserStandIn browser;
  for (int language : {1, 0}) {
    SCOPED_TRACE(language);
    SwitchLanguage(language);
    const auto [note, code] = texts[language];
    WhileOpen([&](TDevicesForm& d) {
      ASSERT_EQ(d.Rows.size(), 4u);
      const TDevicesForm::TAddressRow& name = d.Rows[0];
      EXPECT_EQ(name.address.url, Url("box.local"));
      EXPECT_TRUE(name.Link->text().contains(QStringLiteral("href=\"%1\"").arg(Url("box.local"))));
      ASSERT_NE(name.AndroidNote, nullptr);
      EXPECT_TRUE(name.AndroidNote->isVisibleTo(&d));
      EXPECT_EQ(name.AndroidNote->text().toStdString(), note);
      EXPECT_EQ(name.LinkLocalNote, nullptr);
      for (const TDevicesForm::TAddressRow& row : d.Rows) {
        // Queries what a screen reader would be given. The code is a picture without text, so its
        // accessible name has to contain the address. Qt owns the returned interface; it must not
        // be deleted here.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row.QrCode);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), code + row.address.url.toStdString());
      }
      QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(name.AndroidNote);
      ASSERT_NE(accessible, nullptr);
      EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), note);
      // The addresses below it as without a name, none with its note.
      const QString below[] = {Url("192.168.1.20"), Url("10.0.0.7"), Url("169.254.12.34")};
      // The name shifts the other rows down by one: Rows[1] to Rows[3] hold what Rows[0] to
      // Rows[2] hold without it.
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.Rows[i + 1].address.url, below[i]);
        EXPECT_EQ(d.Rows[i + 1].AndroidNote, nullptr);
      }
      EXPECT_NE(d.Rows[3].LinkLocalNote, nullptr);
      EXPECT_FALSE(d.NotAvailableLabel->isVisible());
      Click(name.CopyButton);
      EXPECT_EQ(QGuiApplication::clipboard()->text(), Url("box.local"));
      Click(name.OpenButton);
    });
  }
  ASSERT_EQ(browser.opened.size(), 2u);
  EXPECT_EQ(browser.opened[1], QUrl(Url("box.local")));
}

TEST_F(DevicesFormTest, TheNamesCodeReadsBackAsTheNameInBothLanguages) {
  if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
    GTEST_SKIP() << "zbarimg is not installed (Debian zbar-tools, listed in scripts/packages.sh)";
  for (int port : {80, 8080}) {
    announcement = AnnouncedAt("box.local", port);
    const std::string expected = port == 80 ? "http://box.local/" : "http://box.local:8080/";
    for (int language : {1, 0}) {
      SCOPED_TRACE(expected + " " + std::to_string(language));
      SwitchLanguage(language);
      WhileOpen([&](TDevicesForm& d) {
        ASSERT_FALSE(d.Rows.empty());
        const TDevicesForm::TAddressRow& name = d.Rows[0];
        const QImage dialog = d.grab().toImage();
        const QRect code(name.QrCode->mapTo(&d, QPoint(0, 0)), name.QrCode->size());
        // The name's row is the first, so it must be in view without scrolling the list.
        ASSERT_TRUE(dialog.rect().contains(code));
        EXPECT_EQ(Decode(dialog.copy(code)).toStdString(), expected);
      });
    }
  }
}

TEST_F(DevicesFormTest, OnlyWithoutAvahiItSaysAnnouncingIsNotAvailable) {
  using S = AnnounceState::Status;
  const char* const lines[2] = {"Объявление в сети недоступно на этом компьютере (Avahi не запущен)",
                                "Announcing is not available on this computer (Avahi is not running)"};
  // A refused announcement and a missing daemon are different states: the line belongs to
  // NotAvailable alone. Five states in two languages make ten openings.
  const struct Case {
    const char* what;
    AnnounceState state;
    bool said;
  } cases[] = {
      {"no daemon", AnnounceStatus(S::NotAvailable), true},
      {"off", AnnounceStatus(S::Off), false},
      {"registering", AnnounceStatus(S::Registering), false},
      {"refused", AnnounceStatus(S::Failed), false},
      {"announced", AnnouncedAt("box.local", 80), false},
  };
  for (int language : {1, 0}) {
    SwitchLanguage(language);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(language));
      announcement = c.state;
      WhileOpen([&](TDevicesForm& d) {
        EXPECT_EQ(d.NotAvailableLabel->isVisible(), c.said);
        EXPECT_EQ(d.NotAvailableLabel->text().toStdString(), lines[language]);
        // Whole, below the list, nothing over it.
        const QLabel* line = d.NotAvailableLabel;
        EXPECT_LE(line->heightForWidth(line->width()), line->height());
        if (c.said) {
          EXPECT_GT(line->geometry().top(), d.AddressList->geometry().bottom());
          EXPECT_LT(line->geometry().bottom(), d.CloseButton->geometry().top());
        }
      });
    }
  }
}

TEST_F(DevicesFormTest, TheOpenDialogFollowsTheAnnouncement) {
  announcement = AnnounceStatus(AnnounceState::Status::NotAvailable);
  WhileOpen([&](TDevicesForm& d) {
    ASSERT_EQ(d.Rows.size(), 3u);
    EXPECT_TRUE(d.NotAvailableLabel->isVisible());
    // The daemon has come and the name is established: the host says so from the event loop.
    announcement = AnnouncedAt("box.local", form->ServerSocket1.LocalPort());
    // Called while the dialog is open, in place of the host's own notice. Rows is indexed afresh
    // after each call, since its size changes and a reference taken earlier may no longer be
    // valid.
    form->OnAnnounceChange();
    EXPECT_TRUE(d.isVisible());
    ASSERT_EQ(d.Rows.size(), 4u);
    EXPECT_EQ(d.Rows[0].address.url, Url("box.local"));
    EXPECT_FALSE(d.NotAvailableLabel->isVisible());
    // The grown dialog shows the whole list or scrolls it; the button stays below it.
    EXPECT_GT(d.CloseButton->geometry().top(), d.AddressList->geometry().bottom());
    // Off takes the name away but is not the same as a missing daemon, so the list falls back to
    // three rows and the line stays hidden.
    announcement = AnnounceStatus(AnnounceState::Status::Off);
    form->OnAnnounceChange();
    ASSERT_EQ(d.Rows.size(), 3u);
    EXPECT_EQ(d.Rows[0].address.url, Url("192.168.1.20"));
    EXPECT_FALSE(d.NotAvailableLabel->isVisible());
  });
}

TEST_F(DevicesFormTest, MainWindowLineShowsTheNameAndFollowsTheAnnouncement) {
  announcement = AnnouncedAt("box.local", form->ServerSocket1.LocalPort());
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const auto shown = [&] { return form->AddressLink->text().toStdString(); };
  EXPECT_NE(shown().find("Address for other devices: " + Url("box.local").toStdString()), std::string::npos)
      << shown();
  // Withdrawn, then announced under another name after a conflict: each change shows at once.
  announcement = AnnounceStatus(AnnounceState::Status::Off);
  // No timer tick is simulated in this test, so the line has to be renewed by this call itself.
  form->OnAnnounceChange();
  EXPECT_NE(shown().find("Address for other devices: " + Url("192.168.1.20").toStdString()), std::string::npos)
      << shown();
  announcement = AnnouncedAt("box-2.local", form->ServerSocket1.LocalPort());
  form->OnAnnounceChange();
  EXPECT_NE(shown().find(Url("box-2.local").toStdString()), std::string::npos) << shown();
  SwitchLanguage(0);
  EXPECT_NE(shown().find("Адрес для других устройств: " + Url("box-2.local").toStdString()), std::string::npos)
      << shown();
  const QLabel* link = form->AddressLink;
  EXPECT_LE(link->heightForWidth(link->width()), link->height());
  EXPECT_LE(link->geometry().right(), form->width());
}

}  // namespace

#include "devicesform_test.moc"
