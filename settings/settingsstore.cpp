// Loading and saving the configuration record in the settings store, with the
// banned ranges in the subkey "WrongIPs" as "IP0", "IP1", ...
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "host/serverhost.h"
#include "platform/messagebox.h"
#include "platform/registry.h"

namespace {

const char kKey[] = "Software\\Norvale\\Ambrel";
const char kIpKey[] = "Software\\Norvale\\Ambrel\\WrongIPs";

// UTF-8, as message boxes take them; shown in Russian whatever the interface language.
const char kReadCaption[] = "Ошибка при чтении реестра";
const char kWriteCaption[] = "Ошибка при записи в реестр";
const char kAdviceText[] = "Возможно, требуются права администратора\nСоветую сообщить об ошибке автору программы";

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

void TServerHost::LoadSettings() {
  TRegistry& reg = *Settings;
  if (!reg.KeyExists(kKey)) return;
  try {
    // A key that cannot be opened holds no values for the look-ups below.
    reg.OpenKeyReadOnly(kKey);
    int32_t n = 0;
    if (reg.ValueExists("RC")) RootPath = reg.ReadString("RC");
    if (reg.ValueExists("LS")) LogSessions = reg.ReadBool("LS");
    if (reg.ValueExists("LC")) LogConnects = reg.ReadBool("LC");
    if (reg.ValueExists("LF")) LogFiles = reg.ReadBool("LF");
    if (reg.ValueExists("LH")) LogHeaders = reg.ReadBool("LH");
    if (reg.ValueExists("L")) Language = reg.ReadInteger("L");
    if (reg.ValueExists("SRS")) ShowStat = reg.ReadBool("SRS");
    if (reg.ValueExists("SCC")) ShowCatCont = reg.ReadBool("SCC");
    if (reg.ValueExists("HOS")) HideOnStart = reg.ReadBool("HOS");
    if (reg.ValueExists("LD")) LogDebug = reg.ReadBool("LD");
    if (reg.ValueExists("LRH")) LogRemoteHosts = reg.ReadBool("LRH");
    if (reg.ValueExists("UIPF")) UseIPFiltering = reg.ReadBool("UIPF");
    if (reg.ValueExists("WrongIPListLen")) n = reg.ReadInteger("WrongIPListLen");
    if (reg.ValueExists("SSH")) SendServerHeader = reg.ReadBool("SSH");
    if (reg.ValueExists("ICURL")) IndexCssURL = reg.ReadString("ICURL");
    reg.CloseKey();

    if (n > 0 && reg.KeyExists(kIpKey)) {
      reg.OpenKeyReadOnly(kIpKey);
      int end = std::min<int>(n, IpNameBound(reg));
      for (int i = 0; i < end; ++i) {
        std::string name = IpValueName(i);
        if (reg.ValueExists(name)) WrongIPs.push_back(reg.ReadString(name));
      }
      reg.CloseKey();
    }
  } catch (const std::exception&) {
    reg.CloseKey();
    platform::MessageBox(kAdviceText, kReadCaption, platform::MB_ICONERROR | platform::MB_OK);
  }
}

void TServerHost::SaveSettings() {
  TRegistry& reg = *Settings;
  // Both keys reach the disk as one replacement of the store file.
  reg.BeginUpdate();
  try {
    reg.OpenKey(kKey, true);
    reg.WriteString("RC", RootPath);
    reg.WriteBool("LS", LogSessions);
    reg.WriteBool("LC", LogConnects);
    reg.WriteBool("LF", LogFiles);
    reg.WriteBool("LH", LogHeaders);
    reg.WriteInteger("L", Language);
    reg.WriteBool("SRS", ShowStat);
    reg.WriteBool("SCC", ShowCatCont);
    reg.WriteBool("HOS", HideOnStart);
    reg.WriteBool("LD", LogDebug);
    reg.WriteBool("LRH", LogRemoteHosts);
    reg.WriteBool("UIPF", UseIPFiltering);
    reg.WriteInteger("WrongIPListLen", static_cast<int32_t>(WrongIPs.size()));
    reg.WriteBool("SSH", SendServerHeader);
    reg.WriteString("ICURL", IndexCssURL);
    reg.CloseKey();

    // An empty list leaves the subkey alone; the stored count of 0 hides its entries.
    if (!WrongIPs.empty()) {
      reg.OpenKey(kIpKey, true);
      int c = static_cast<int>(WrongIPs.size());
      for (int i = 0; i < c; ++i) reg.WriteString(IpValueName(i), WrongIPs[i]);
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

void TServerHost::SaveLanguage() {
  TRegistry& reg = *Settings;
  try {
    reg.OpenKey(kKey, true);
    reg.WriteInteger("L", Language);
    reg.CloseKey();
  } catch (const std::exception&) {
    reg.CloseKey();
    platform::MessageBox(kAdviceText, kWriteCaption, platform::MB_ICONERROR | platform::MB_OK);
  }
}
