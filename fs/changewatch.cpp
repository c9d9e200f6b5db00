/*
 * Turns a directory path into inotify watches and turns the kernel's events back into calls on a
 * sink. Acquire walks the path one name at a time, puts a watch on each directory the walk looks a
 * name up in and one on the directory it ends at, and files the new id under those watches.
 * TakeChanges reads the queue and uses that filing to find which ids an event concerns. Watches
 * are shared between ids and counted by users, so Forget must undo exactly what Acquire recorded.
 */
#include "fs/changewatch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace platform {

namespace {

// A directory a lookup passes through is asked only about its names; one
// whose entries are kept also about their contents, modes and times.
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
constexpr uint32_t kNameMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                               IN_MOVE_SELF;
constexpr uint32_t kEntryMask = kNameMask | IN_MODIFY;
// Linux gives up on a path with more links than this (ELOOP).
constexpr int kMaxLinks = 40;
#ifndef NTFS3_SUPER_MAGIC
constexpr int64_t kNtfs3Magic = 0x7366746e;
#else
constexpr int64_t kNtfs3Magic = NTFS3_SUPER_MAGIC;
#endif

// The root already ends in a slash, so "/" and "srv" give "/srv", while "/srv" and "a" give
// "/srv/a".
std::string Join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// Pushes the parts last first, so that the stack's back is the next one to walk: "/a//b/" pushes
// "b", then "a". Empty parts are skipped.
void PushParts(std::vector<std::string>& stack, std::string_view path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) stack.push_back(std::move(*it));
}

// Every (directory, name) a lookup of path makes, links followed, each
// directory by its real path; and the real path of the directory it ends at.
bool WalkLookups(const std::string& path, std::vector<std::pair<std::string, std::string>>& lookups,
                 std::string& real) {
  if (path.empty() || path[0] != '/') return false;
  std::vector<std::string> rest;
  PushParts(rest, path);
  std::string dir = "/";
  int links = 0;
  while (!rest.empty()) {
    std::string part = std::move(rest.back());
    rest.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      const size_t cut = dir.rfind('/');
      // dir holds no links by now, so cutting its text gives the true parent: "/a/b" becomes "/a",
      // "/a" becomes "/", and "/" stays as it is.
      dir = cut == 0 ? "/" : dir.substr(0, cut);
      continue;
    }
    std::string next = Join(dir, part);
    // A link can lead the walk through the same lookup twice. It is listed once, and before the
    // lstat, so a failed walk still leaves it in the list.
    if (std::find(lookups.begin(), lookups.end(), std::make_pair(dir, part)) == lookups.end())
      lookups.emplace_back(dir, part);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return false;
      // One byte more than the length lstat gave: if readlink fills the whole buffer, the target
      // may have been cut short, and the walk fails. A link that reports size 0 gets room for 4096
      // bytes.
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
      const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) return false;
      target.resize(static_cast<size_t>(n));
      // A relative target goes on from the directory that holds the link, so dir stays. The
      // target's parts land on top of those still waiting: "/a/l/c" with l pointing to "../x" ends
      // at "/x/c".
      if (target[0] == '/') dir = "/";
      PushParts(rest, target);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return false;
    dir = std::move(next);
  }
  real = std::move(dir);
  return true;
}

// The type a mount table line gives the mount of this device, for FUSE, whose
// statfs magic is one for local drives (fuseblk) and network ones alike.
std::string MountTypeOfDevice(dev_t device) {
  std::ifstream table("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    // The third field of a mountinfo line is the device as major:minor; the first line that
    // matches decides.
    if (numbers != wanted) continue;
    // Optional fields end at a lone "-"; the type follows.
    for (std::string field; fields >> field;) {
      if (field == "-") {
        std::string type;
        fields >> type;
        return type;
      }
    }
  }
  return std::string();
}

}  // namespace

bool TrustedFileSystem(std::string_view type) {
  static constexpr std::array<std::string_view, 11> kTrusted = {
      "ext2", "ext3", "ext4", "xfs", "btrfs", "tmpfs", "f2fs", "vfat", "exfat", "ntfs3", "fuseblk"};
  // The whole name must match, so "fuse.sshfs" does not pass as "fuseblk", and the empty string of
  // an unknown type is refused.
  return std::find(kTrusted.begin(), kTrusted.end(), type) != kTrusted.end();
}

std::string FileSystemTypeOf(const std::string& dirPath) {
  struct statfs fs {};
  if (::statfs(dirPath.c_str(), &fs) != 0) return std::string();
  switch (static_cast<int64_t>(fs.f_type)) {
    case EXT4_SUPER_MAGIC: return "ext4";  // ext2 and ext3 share the magic
    case XFS_SUPER_MAGIC: return "xfs";
    case BTRFS_SUPER_MAGIC: return "btrfs";
    case TMPFS_MAGIC: return "tmpfs";
    case F2FS_SUPER_MAGIC: return "f2fs";
    case MSDOS_SUPER_MAGIC: return "vfat";
    case EXFAT_SUPER_MAGIC: return "exfat";
    case kNtfs3Magic: return "ntfs3";
    case FUSE_SUPER_MAGIC: {
      struct stat st {};
      return ::stat(dirPath.c_str(), &st) == 0 ? MountTypeOfDevice(st.st_dev) : std::string();
    }
    default: return std::string();
  }
}

TChangeWatch::TChangeWatch(TTypeOf typeOf)
    : typeOf_(std::move(typeOf)),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      mounts_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}

// Each successful call counts one user and needs one DropWatchUse later. A known path costs a
// system call only when mask has bits the watch lacks, such as IN_MODIFY when a directory so far
// only passed through becomes one whose entries are kept.
int TChangeWatch::AddWatch(const std::string& realPath, uint32_t mask) {
  if (auto known = byRealPath_.find(realPath); known != byRealPath_.end()) {
    Watch& w = watches_[known->second];
    if ((mask & ~w.mask) != 0) {
      if (::inotify_add_watch(inotify_.get(), realPath.c_str(), w.mask | mask | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD) < 0)
        return -1;
      w.mask |= mask;
    }
    ++w.users;
    return known->second;
  }
  if (!TrustedFileSystem(typeOf_(realPath))) return -1;
  // The kernel has one watch per inode and returns its existing number for a second path. Without
  // IN_MASK_ADD this call would replace that watch's mask, perhaps with a narrower one. The other
  // two flags make it fail if the path has since become a link or a file.
  const int wd = ::inotify_add_watch(inotify_.get(), realPath.c_str(), mask | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD);
  if (wd < 0) return -1;
  // The same directory by another real path (a bind mount) is the same watch.
  Watch& w = watches_[wd];
  w.mask |= mask;
  w.realPaths.push_back(realPath);
  byRealPath_.emplace(realPath, wd);
  ++w.users;
  return wd;
}

void TChangeWatch::DropWatchUse(int wd) {
  auto it = watches_.find(wd);
  if (it == watches_.end() || --it->second.users > 0) return;
  ::inotify_rm_watch(inotify_.get(), wd);
  for (const std::string& path : it->second.realPaths) {
    // After the kernel let a watch go, the same path may have been given a new one; only a mapping
    // that still points to wd is removed.
    if (auto known = byRealPath_.find(path); known != byRealPath_.end() && known->second == wd)
      byRealPath_.erase(known);
  }
  watches_.erase(it);
}

TChangeWatch::Id TChangeWatch::Acquire(const std::string& dirPath) {
  if (auto known = byPath_.find(dirPath); known != byPath_.end()) {
    ++dirs_[known->second].refs;
    return known->second;
  }
  if (!inotify_) return kNotWatched;
  std::vector<std::pair<std::string, std::string>> walked;
  std::string real;
  if (!WalkLookups(dirPath, walked, real)) return kNotWatched;
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return kNotWatched;
  const Id id = nextId_++;
  Dir dir;
  dir.path = dirPath;
  dir.refs = 1;
  dir.device = st.st_dev;
  bool ok = true;
  for (auto& [where, name] : walked) {
    const int wd = AddWatch(where, kNameMask);
    if (wd < 0) {
      ok = false;
      break;
    }
    watches_[wd].lookups.emplace(name, id);
    dir.lookups.emplace_back(wd, std::move(name));
  }
  if (ok) dir.ownWd = AddWatch(real, kEntryMask);
  if (dir.ownWd >= 0) watches_[dir.ownWd].owners.push_back(id);
  // The directory is entered even when a watch failed, so that Forget can take back the watches
  // already counted.
  auto& placed = dirs_.emplace(id, std::move(dir)).first->second;
  byPath_.emplace(dirPath, id);
  if (placed.ownWd < 0) {
    Forget(id);
    return kNotWatched;
  }
  return id;
}

void TChangeWatch::Release(Id id) {
  auto it = dirs_.find(id);
  if (it != dirs_.end() && --it->second.refs <= 0) Forget(id);
}

uint64_t TChangeWatch::Device(Id id) const {
  auto it = dirs_.find(id);
  return it == dirs_.end() ? 0 : it->second.device;
}

// The record leaves dirs_ and byPath_ first, then each recorded lookup gives up one filing under
// its watch and one use of it.
void TChangeWatch::Forget(Id id) {
  auto it = dirs_.find(id);
  if (it == dirs_.end()) return;
  Dir dir = std::move(it->second);
  dirs_.erase(it);
  byPath_.erase(dir.path);
  for (const auto& [wd, name] : dir.lookups) {
    if (auto w = watches_.find(wd); w != watches_.end()) {
      auto range = w->second.lookups.equal_range(name);
      for (auto at = range.first; at != range.second; ++at) {
        if (at->second == id) {
          w->second.lookups.erase(at);
          break;
        }
      }
    }
    DropWatchUse(wd);
  }
  if (dir.ownWd >= 0) {
    if (auto w = watches_.find(dir.ownWd); w != watches_.end()) std::erase(w->second.owners, id);
    DropWatchUse(dir.ownWd);
  }
}

void TChangeWatch::TakeChanges(const TSink& sink) {
  if (!inotify_) return;
  alignas(inotify_event) char buffer[16 * 1024];
  std::vector<Id> stale;
  for (;;) {
    const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (const char* at = buffer; at < buffer + got;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + ev->len;
      // An overflow event belongs to no watch (its wd is -1), so it has to be handled before the
      // search by wd.
      if (ev->mask & IN_Q_OVERFLOW) {
        sink.everything();
        continue;
      }
      auto w = watches_.find(ev->wd);
      // Events queued before a watch was removed can still arrive afterwards.
      if (w == watches_.end()) continue;
      const std::string_view name = ev->len ? std::string_view(ev->name) : std::string_view();
      stale.clear();
      // An event without a name is about the watched directory itself, so it concerns both the ids
      // that own the watch and those whose path passes through it.
      if (name.empty() || (ev->mask & kSelfEvents)) {
        stale = w->second.owners;
        for (const auto& [_, id] : w->second.lookups) stale.push_back(id);
        // The kernel has let this watch go: nothing may find it again.
        if (ev->mask & (IN_IGNORED | IN_UNMOUNT)) {
          for (const std::string& path : w->second.realPaths) byRealPath_.erase(path);
          w->second.realPaths.clear();
        }
      } else {
        // A named event is an entry change for the owners, but for an id whose path looks up this
        // very name it may mean the path now leads elsewhere.
        const std::string key(name);
        auto range = w->second.lookups.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) stale.push_back(it->second);
        // The callbacks below may forget directories, and with them this watch.
        const std::vector<Id> owners = w->second.owners;
        for (const Id id : owners) sink.entry(id, name);
      }
      for (const Id id : stale) {
        // An earlier callback may already have released this id.
        if (dirs_.count(id)) sink.directory(id);
      }
    }
  }
}

void TChangeWatch::TakeMountChange(const TSink& sink, bool reported) {
  if (!mounts_) return;
  if (!reported) {
    // A zero timeout only looks. When epoll has already consumed the notice, this poll would find
    // nothing, hence the reported flag.
    pollfd p{mounts_.get(), POLLPRI, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLPRI | POLLERR))) return;
  }
  sink.everything();
}

}  // namespace platform
