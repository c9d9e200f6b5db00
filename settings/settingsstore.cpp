#include "settings/settingsstore.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>
#include <variant>
#include <vector>

#include "sys/fileplaces.h"
#include "sys/messagebox.h"
#include "store/registry.h"

namespace {

using settings::kSettingsKey;
using settings::kWrongIPsKey;

// A stored value's field of the record; monostate is the length of the banned
// list, stored among the values though it is no field of its own.
using Field = std::variant<std::monostate, std::string TServerConfig::*, bool TServerConfig::*,
                           int32_t TServerConfig::*>;
struct StoredValue {
  const char* name;
  Field field;
};
// In the order the store file lists them.
const std::array<StoredValue, 24> kValues = {{
    {"RC", &TServerConfig::RootPath},
    {"LS", &TServerConfig::LogSessions},
    {"LC", &TServerConfig::LogConnects},
    {"LF", &TServerConfig::LogFiles},
    {"LH", &TServerConfig::LogHeaders},
    {"L", &TServerConfig::Language},
    {"SRS", &TServerConfig::ShowStat},
    {"SCC", &TServerConfig::ShowCatCont},
    {"HOS", &TServerConfig::HideOnStart},
    {"LD", &TServerConfig::LogDebug},
    {"LRH", &TServerConfig::LogRemoteHosts},
    {"UIPF", &TServerConfig::UseIPFiltering},
    {"WrongIPListLen", std::monostate{}},
    {"SSH", &TServerConfig::SendServerHeader},
    {"ICURL", &TServerConfig::IndexCssURL},
    {"Port", &TServerConfig::Port},
    {"Announce", &TServerConfig::Announce},
    {"AuthOn", &TServerConfig::AuthOn},
    {"AuthHash", &TServerConfig::AuthHash},
    {"ZipFolders", &TServerConfig::ZipFolders},
    {"ListingStyle", &TServerConfig::ListingStyle},
    {"UploadDir", &TServerConfig::UploadDir},
    {"DeviceUUID", &TServerConfig::DeviceUUID},
    {"Dlna", &TServerConfig::Dlna},
}};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// UTF-8, as message boxes take them; shown in Russian whatever the interface language.
const char kReadCaption[] = "Ошибка при чтении реестра";
const char kWriteCaption[] = "Ошибка при записи в реестр";
// Followed by the names of the values that kept their defaults.
const char kUnreadValues[] = "Не прочитаны значения: ";
const char kAdviceText[] = "Возможно, требуются права администратора\nСоветую сообщить об ошибке автору программы";

// A mask with white space around it would read as another range ("127.0.0.2 "
// as 127.0.0.0): what a hand edit leaves is trimmed.
std::string TrimmedMask(const std::string& mask) {
  const size_t first = mask.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return mask.substr(first, mask.find_last_not_of(" \t") - first + 1);
}

std::string IpValueName(int i) { return "IP" + std::to_string(i); }

// One past the highest i for which the open key holds "IP" + i, so that a huge
// stored count does not mean billions of look-ups.
int IpNameBound(TRegistry& reg) {
  int bound = 0;
  for (const std::string& name : reg.GetValueNames()) {
    if (name.size() < 3 || (name[0] | 0x20) != 'i' || (name[1] | 0x20) != 'p') continue;
    std::string_view digits = std::string_view(name).substr(2);
    if (digits.size() > 10 || (digits[0] == '0' && digits.size() > 1)) continue;
    int64_t index = 0;
    bool digitsOnly = true;
    for (char c : digits) {
      digitsOnly = digitsOnly && c >= '0' && c <= '9';
      index = index * 10 + (c - '0');
    }
    if (digitsOnly && index < INT32_MAX) bound = std::max(bound, static_cast<int>(index) + 1);
  }
  return bound;
}

}  // namespace

void LoadSettings(TRegistry& reg, TServerConfig& config) {
  if (!reg.KeyExists(kSettingsKey)) {
    // A new install shares the user's public folder, not the described "C:"
    // (the whole file system); a store without a root keeps "C:".
    if (!reg.StoreFileExists()) {
      config.RootPath = platform::PublicShareRoot();
      config.ListingStyle = 1;
    }
    return;
  }
  // Each value is read on its own: one that cannot be read keeps what the record
  // holds and is named in the message, and the rest still load, so a damaged
  // value cannot leave the ban list off and the whole file system served.
  std::vector<std::string> unread;
  auto read = [&](const std::string& name, auto&& take) {
    try {
      take();
    } catch (const std::exception&) {
      unread.push_back(name);
    }
  };
  try {
    // A key that cannot be opened holds no values for the look-ups below.
    reg.OpenKeyReadOnly(kSettingsKey);
    int32_t n = 0;
    for (const StoredValue& value : kValues) {
      if (!reg.ValueExists(value.name)) continue;
      read(value.name, [&] {
        std::visit(Overloaded{
                       [&](std::monostate) { n = reg.ReadInteger(value.name); },
                       [&](std::string TServerConfig::*f) { config.*f = reg.ReadString(value.name); },
                       [&](bool TServerConfig::*f) { config.*f = reg.ReadBool(value.name); },
                       [&](int32_t TServerConfig::*f) { config.*f = reg.ReadInteger(value.name); },
                   },
                   value.field);
      });
    }
    reg.CloseKey();

    if (n > 0 && reg.KeyExists(kWrongIPsKey)) {
      reg.OpenKeyReadOnly(kWrongIPsKey);
      int end = std::min<int>(n, IpNameBound(reg));
      for (int i = 0; i < end; ++i) {
        std::string name = IpValueName(i);
        if (reg.ValueExists(name)) read(name, [&] { config.WrongIPs.push_back(TrimmedMask(reg.ReadString(name))); });
      }
      reg.CloseKey();
    }
  } catch (const std::exception&) {
    // The store as a whole cannot be read: it is left as it is until a save,
    // and the share is the one a new install has, never the whole file system.
    reg.CloseKey();
    config.RootPath = platform::PublicShareRoot();
    platform::MessageBox(kAdviceText, kReadCaption, platform::MB_ICONERROR | platform::MB_OK);
    return;
  }
  // A root that cannot be read falls back the same way, not to the described "C:".
  if (std::find(unread.begin(), unread.end(), "RC") != unread.end()) config.RootPath = platform::PublicShareRoot();
  // Nor does a damaged password flag let guests in: it asks, and a damaged hash matches nothing.
  if (std::find(unread.begin(), unread.end(), "AuthOn") != unread.end()) config.AuthOn = true;
  if (!unread.empty()) {
    std::string text = std::string(kAdviceText) + "\n\n" + kUnreadValues;
    for (size_t i = 0; i < unread.size(); ++i) text += (i == 0 ? "" : ", ") + unread[i];
    platform::MessageBox(text, kReadCaption, platform::MB_ICONERROR | platform::MB_OK);
  }
}

void SaveSettings(TRegistry& reg, const TServerConfig& config) {
  // Both keys reach the disk as one replacement of the store file.
  reg.BeginUpdate();
  try {
    reg.OpenKey(kSettingsKey, true);
    for (const StoredValue& value : kValues) {
      std::visit(Overloaded{
                     [&](std::monostate) {
                       reg.WriteInteger(value.name, static_cast<int32_t>(config.WrongIPs.size()));
                     },
                     [&](std::string TServerConfig::*f) { reg.WriteString(value.name, config.*f); },
                     [&](bool TServerConfig::*f) { reg.WriteBool(value.name, config.*f); },
                     [&](int32_t TServerConfig::*f) { reg.WriteInteger(value.name, config.*f); },
                 },
                 value.field);
    }
    reg.CloseKey();

    // An empty list leaves the subkey alone; the stored count of 0 hides its entries.
    if (!config.WrongIPs.empty()) {
      reg.OpenKey(kWrongIPsKey, true);
      int c = static_cast<int>(config.WrongIPs.size());
      for (int i = 0; i < c; ++i) reg.WriteString(IpValueName(i), config.WrongIPs[i]);
      for (int i = c; reg.ValueExists(IpValueName(i)); ++i) reg.DeleteValue(IpValueName(i));
      reg.CloseKey();
    }
    reg.EndUpdate();
  } catch (const std::exception&) {
    // What was written before the failure still reaches the disk, before the box
    // blocks; if that fails too, the store stays as it was.
    reg.CloseKey();
    try {
      reg.EndUpdate();
    } catch (const std::exception&) {
    }
    platform::MessageBox(kAdviceText, kWriteCaption, platform::MB_ICONERROR | platform::MB_OK);
  }
}

void SaveLanguage(TRegistry& reg, const TServerConfig& config) {
  // Without the key (a new install, or a store that lost it) the language alone
  // would make a store without a root, read at the next start as "C:", the
  // whole file system: the whole configuration in force goes instead.
  if (!reg.KeyExists(kSettingsKey)) {
    SaveSettings(reg, config);
    return;
  }
  const int32_t language = config.Language;
  try {
    reg.OpenKey(kSettingsKey, true);
    reg.WriteInteger("L", language);
    reg.CloseKey();
  } catch (const std::exception&) {
    reg.CloseKey();
    platform::MessageBox(kAdviceText, kWriteCaption, platform::MB_ICONERROR | platform::MB_OK);
  }
}
