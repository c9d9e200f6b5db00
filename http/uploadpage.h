// What an upload's answer says of its files: the page a form's POST gets
// back (every file that arrived, every one refused and why).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TUploadResult {
  // The name as sent, and the name stored under (empty: not stored).
  std::string sent;
  std::string stored;
  int64_t bytes = -1;
  // The errno that ended it, and why it was not stored (empty: it was).
  int error = 0;
  std::string refusal;
};

// 200 when a file arrived and nothing failed the whole form; else failStatus,
// else 400 (no file at all, or every one refused), or the disk's 507.
int UploadPageStatus(const std::vector<TUploadResult>& results, int failStatus);
// The page: each file linked below folderUrl (empty: a folder outside the
// root, whose files are not served) with its size, each refusal with its
// reason, then why the form failed as a whole (failure, may be empty), and
// the way back. language: 0 Russian, 1 English.
std::string UploadResultPage(const std::vector<TUploadResult>& results, const std::string& failure,
                             const std::string& folderUrl, int language);
