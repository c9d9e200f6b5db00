// The answer to one complete request: resolve the target, pick the status from
// one table, write the head, hand the text or the file to the connection.
#pragma once

#include <string>
#include <string_view>

#include "connections/sessions.h"
#include "core/eventlog.h"
#include "core/serverconfig.h"
#include "core/serverstats.h"
#include "doctree/doctree.h"
#include "http/contenttypes.h"
#include "http/mediatypes.h"
#include "platform/filecache.h"

class TRequestHandler {
 public:
  // Reads the media-types database once, here.
  TRequestHandler(const TServerConfig& config, TServerStats& stats, const TEventLog& log, const TDocTree& tree,
                  const std::string& mediaTypesFile = kSystemMediaTypesFile)
      : config_(config), stats_(stats), log_(log), tree_(tree), mediaTypes_(TMediaTypes::Load(mediaTypesFile)) {}
  TRequestHandler(const TRequestHandler&) = delete;
  TRequestHandler& operator=(const TRequestHandler&) = delete;

  // Answers the session's request on its connection; sets the session's Status,
  // LastModified and CloseConnection as the answer has them.
  void HandleRequest(mParser* p);
  // The content type of a file name by the configuration's table, then by the media-types database.
  std::string GetContentType(const std::string& fileName) const;
  // The small files' bytes kept between answers.
  const platform::TSmallFileCache& KeptFiles() const { return cache_; }

 private:
  // The same as a view, valid until the next lookup.
  std::string_view ContentTypeOf(std::string_view fileName) const;
  // The date text of a last-write time; the last one is kept, since the same
  // file is asked for again and again.
  const std::string& LastModifiedText(platform::FileTime written);

  const TServerConfig& config_;
  TServerStats& stats_;
  const TEventLog& log_;
  const TDocTree& tree_;
  mutable TMimeIndex mimeIndex_;
  const TMediaTypes mediaTypes_;
  platform::TSmallFileCache cache_;
  platform::FileTime lastWritten_ = 0;
  std::string lastModified_;
};
