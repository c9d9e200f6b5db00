// The request a browser sends for a page of the home server, as the
// benchmarks replay it.
#pragma once

#include <string>
#include <string_view>

// revalidate adds what a reload of a page seen before carries.
inline std::string BrowserRequest(std::string_view path, bool revalidate = false) {
  std::string request = "GET ";
  request += path;
  request +=
      " HTTP/1.1\r\n"
      "Host: homebox.local\r\n"
      "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
      "Accept-Language: ru-RU,ru;q=0.8,en-US;q=0.5,en;q=0.3\r\n"
      "Accept-Encoding: gzip, deflate\r\n"
      "Connection: keep-alive\r\n"
      "Referer: http://homebox.local/photos/\r\n";
  if (revalidate) {
    request +=
        "Upgrade-Insecure-Requests: 1\r\n"
        "If-Modified-Since: Sat, 19 Dec 2026 18:04:11 GMT\r\n";
  }
  return request + "\r\n";
}
