#include "doctree/archiveplan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <string_view>

#include "doctree/doctree.h"
#include "fs/filesystem.h"
#include "sys/charset.h"

namespace {

void AppendSegment(std::string& path, std::string_view name) {
  if (name.empty()) return;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
}

std::string_view WithoutFinalSlash(std::string_view name) {
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return name;
}

// DOS times are local by custom, and readers show them as such.
zipformat::TDosTime LocalDosTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (!::localtime_r(&t, &local)) return {};
  return zipformat::DosTimeOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                              local.tm_sec);
}

}  // namespace

void TArchivePlan::Add(TArchiveEntry entry) {
  entry.offset = centralOffset;
  centralOffset += zipformat::EntrySpan(entry);
  centralSize += zipformat::CentralRecordSize(entry);
  entries.push_back(std::move(entry));
}

uint64_t TArchivePlan::TotalLength() const { return centralOffset + centralSize + zipformat::EndRecordsSize(End()); }

std::string TArchivePlan::LinuxPath(const TArchiveEntry& entry) const {
  std::string path = linuxFolder;
  AppendSegment(path, entry.linuxBelow.empty() ? WithoutFinalSlash(entry.name) : entry.linuxBelow);
  return path;
}

TArchiveWalk::TArchiveWalk(const TDocTree& tree, std::string folderPath)
    : tree_(tree), folderPath_(std::move(folderPath)) {
  plan_.linuxFolder = platform::ToLinuxPath(folderPath_);
  struct stat st {};
  if (plan_.linuxFolder.empty() || ::stat(plan_.linuxFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  marks_.push_back({st.st_dev, st.st_ino, kNoMark});
  pending_.push_back({"", "", 0});
}

TArchiveWalk::~TArchiveWalk() = default;

bool TArchiveWalk::Step(size_t maxEntries) {
  platform::WIN32_FIND_DATA data;
  for (size_t work = 0; work < std::max<size_t>(maxEntries, 1) && !Done(); ++work) {
    if (!search_)
      Enter();
    else if (search_->Next(data))
      Consider(data.cFileName, data.dwFileAttributes);
    else
      Leave();
  }
  return Done();
}

void TArchiveWalk::Enter() {
  current_ = std::move(pending_.back());
  pending_.pop_back();
  currentPath_ = folderPath_;
  currentLinux_ = plan_.linuxFolder;
  AppendSegment(currentLinux_, WithoutFinalSlash(current_.raw));
  if (!current_.raw.empty()) {
    currentPath_ += '\\';
    currentPath_ += WithoutFinalSlash(current_.raw);
    std::replace(currentPath_.begin() + static_cast<ptrdiff_t>(folderPath_.size()), currentPath_.end(), '/', '\\');
  }
  // One reading at a time, as a listing reads it; a folder that cannot be read
  // lists as empty, and so it is here.
  search_ = std::make_unique<platform::FindSearch>();
  platform::WIN32_FIND_DATA data;
  if (search_->First(platform::DirectoryEntries::Read(currentPath_), "*", data))
    Consider(data.cFileName, data.dwFileAttributes);
  else
    Leave();
}

void TArchiveWalk::Leave() {
  search_.reset();
  // The first subfolder is read next, as a listing's reader would open them.
  std::move(children_.rbegin(), children_.rend(), std::back_inserter(pending_));
  children_.clear();
}

void TArchiveWalk::Consider(const std::string& name, uint32_t attributes) {
  using namespace platform;
  if (name == "." || name == "..") return;
  if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) return;
  if (!Reachable(name)) return;
  std::string linuxPath = currentLinux_;
  AppendSegment(linuxPath, name);
  // A stat of its own: a folder's device and inode, and the times, which the search does not give.
  struct stat st {};
  if (::stat(linuxPath.c_str(), &st) != 0) return;
  TArchiveEntry entry;
  entry.name = current_.shown;
  if (ValidUtf8Length(name) == name.size())
    entry.name += name;
  else
    AppendShownUtf8(entry.name, name);
  if (entry.name.size() >= zipformat::kMax16) return;  // no name field holds it
  std::string raw = current_.raw + name;
  if (raw != entry.name) entry.linuxBelow = raw;
  entry.modified = st.st_mtim.tv_sec;
  entry.dos = LocalDosTime(entry.modified);
  if (S_ISDIR(st.st_mode)) {
    entry.folder = true;
    entry.name += '/';
    AddFolder(std::move(entry), raw, st.st_dev, st.st_ino);
  } else if (S_ISREG(st.st_mode) && ::faccessat(AT_FDCWD, linuxPath.c_str(), R_OK, AT_EACCESS) == 0) {
    // One this process cannot read would end the archive when its turn came, so it stays out.
    entry.size = static_cast<uint64_t>(st.st_size);
    plan_.Add(std::move(entry));
  }
}

// What the listing links to must map back onto the very same entry; the mapping
// reads "|", "*" and "\" as separators or drops them, and makes a name of dots one dot.
bool TArchiveWalk::Reachable(const std::string& name) const {
  if (name.find_first_of("|*\\") != std::string::npos) return false;
  std::string full = currentPath_;
  full += '\\';
  full += name;
  return tree_.UrlToPath(tree_.PathToUrl(currentPath_, name)) == full;
}

bool TArchiveWalk::OnPath(dev_t device, ino_t inode) const {
  for (uint32_t at = current_.mark; at != kNoMark; at = marks_[at].parent)
    if (marks_[at].device == device && marks_[at].inode == inode) return true;
  return false;
}

void TArchiveWalk::AddFolder(TArchiveEntry entry, const std::string& raw, dev_t device, ino_t inode) {
  std::string shown = entry.name;
  plan_.Add(std::move(entry));
  if (OnPath(device, inode)) return;
  marks_.push_back({device, inode, current_.mark});
  children_.push_back({std::move(shown), raw + '/', static_cast<uint32_t>(marks_.size() - 1)});
}

TArchivePlan PlanArchive(const TDocTree& tree, const std::string& folderPath) {
  TArchiveWalk walk(tree, folderPath);
  while (!walk.Step(SIZE_MAX)) {
  }
  return walk.TakePlan();
}
