/*
 * Sums up a form upload, as an HTTP status and as an HTML page with one item per file. Both
 * functions read the same results and treat an empty refusal as the mark of a stored file. They
 * keep no state, and a failure of the whole upload comes in separately, beside the per-file
 * outcomes.
 */
#include "http/uploadpage.h"

#include <cerrno>

#include "doctree/catalogpage.h"
#include "sys/charset.h"

int UploadPageStatus(const std::vector<TUploadResult>& results, int failStatus) {
  bool stored = false;
  bool full = false;
  for (const TUploadResult& r : results) {
    stored = stored || r.refusal.empty();
    full = full || r.error == ENOSPC || r.error == EDQUOT;
  }
  // A fault of the whole upload wins even when some files were stored. Otherwise one stored file
  // is enough for 200, and no results at all give 400.
  if (failStatus != 0) return failStatus;
  if (stored) return 200;
  return full ? 507 : 400;
}

std::string UploadResultPage(const std::vector<TUploadResult>& results, const std::string& failure,
                             const std::string& folderUrl, int language) {
  const bool ru = language == 0;
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  page += ru ? "Файлы получены" : "Files received";
  page += "</title></head><body>\n<h1>";
  page += ru ? "Файлы получены" : "Files received";
  page += "</h1>\n<ul>\n";
  if (results.empty()) {
    page += "<li>";
    page += ru ? "Ни одного файла не пришло." : "No file was sent.";
    page += "</li>\n";
  }
  for (const TUploadResult& r : results) {
    page += "<li>";
    if (r.refusal.empty()) {
      if (!folderUrl.empty()) {
        page += "<a href=\"";
        page += folderUrl;
        page += EncodeUrlPath(r.stored);
        page += "\">";
      }
      AppendHtmlEscaped(page, r.stored);
      if (!folderUrl.empty()) page += "</a>";
      page += ": " + std::to_string(r.bytes) + (ru ? " байт" : " bytes");
    } else {
      // This name is the client's own text, so it is made displayable first and escaped last, as
      // it enters the page.
      AppendHtmlEscaped(page, platform::ShownUtf8(r.sent));
      page += ru ? ": не сохранён (" : ": not stored (";
      AppendHtmlEscaped(page, r.refusal);
      page += ")";
    }
    page += "</li>\n";
  }
  page += "</ul>\n";
  if (!failure.empty()) {
    page += "<p>";
    page += ru ? "Отправка прервана: " : "The upload failed: ";
    AppendHtmlEscaped(page, failure);
    page += "</p>\n";
  }
  page += "<p><a href=\"";
  // Without a URL for the folder, the way back is the root.
  page += folderUrl.empty() ? "/" : folderUrl;
  page += "\">";
  page += ru ? "Назад" : "Back";
  page += "</a></p>\n</body></html>\n";
  return page;
}
