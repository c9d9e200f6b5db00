#include "sys/localclock.h"

#include <clocale>
#include <ctime>
#include <mutex>

#include "sys/charset.h"

namespace platform {

namespace {
void UseUserLocaleForTime() {
  static std::once_flag once;
  std::call_once(once, [] { std::setlocale(LC_TIME, ""); });
}
}  // namespace

std::string LocalDateTimeText() {
  UseUserLocaleForTime();
  std::time_t now = std::time(nullptr);
  // Log lines come by the thousand per second under load; the text changes once a second.
  static std::time_t lastSecond = -1;
  static std::string lastText;
  if (now == lastSecond) return lastText;
  std::tm local{};
  localtime_r(&now, &local);
  char buf[128];
  size_t n = std::strftime(buf, sizeof buf, "%x %X", &local);
  lastText = LocaleToUtf8(std::string(buf, n));
  lastSecond = now;
  return lastText;
}

int LocalUtcBiasMinutes() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<int>(-local.tm_gmtoff / 60);
}

}  // namespace platform
