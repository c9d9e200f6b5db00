// What a request path names below the root, decided with one stat (and, for a
// directory with a final slash, one reading of it).
#pragma once

#include <memory>
#include <string>

#include "core/serverconfig.h"
#include "doctree/archiveplan.h"
#include "doctree/doctree.h"
#include "fs/filesource.h"
#include "fs/filesystem.h"

struct TTarget {
  enum class Kind {
    Missing,   // nothing there, or hidden: not found
    Refused,   // a temporary or offline file (no Linux file is one): forbidden
    Redirect,  // a directory named without its final slash
    File,      // a file, or a directory's index file
    Listing,   // a directory without an index, listings on
    NoIndex,   // a directory without an index, listings off: forbidden
    UnreadDirectory,  // a directory with its final slash, not read yet (ReadDirectoryTarget)
    Archive,   // a directory and everything below it as one .zip, planned in `archive`
  };
  Kind kind = Kind::Missing;
  // The program's form of the file, or of the directory for a listing.
  std::string localPath;
  // The Linux form of localPath for a file, converted once and handed to its open.
  std::string linuxPath;
  // What the one stat found of a file named directly (not of an index file):
  // enough for an answer that sends no bytes.
  platform::FileFacts facts;
  // The directory as read for the index search, handed on to the listing.
  std::shared_ptr<const platform::DirectoryEntries> entries;
  // An Archive's plan, and the file name it is offered under ("Holiday.zip").
  std::shared_ptr<const TArchivePlan> archive;
  std::string archiveName;
};

// Resolves the request path (as the parser left it) below the root, up to a
// directory to read: that is the costly part, so the caller decides when.
// The stat goes through the file source (its walk to the root shared within a pass).
TTarget ResolveTarget(const std::string& uri, const TServerConfig& config, const TDocTree& tree,
                      platform::TFileSource& files);
// Reads an UnreadDirectory target: its index file, or its listing (or NoIndex,
// Missing); the reading comes from the file source (kept while unchanged).
void ReadDirectoryTarget(TTarget& target, const TServerConfig& config, const TDocTree& tree,
                         platform::TFileSource& files);
