// The answer to one complete request: resolve the target, wait for a turn
// where reading it is costly, decide the answer (http/answer.h), send it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "connections/sessions.h"
#include "core/eventlog.h"
#include "core/serverconfig.h"
#include "core/serverstats.h"
#include "doctree/doctree.h"
#include "fs/filesource.h"
#include "http/answer.h"
#include "http/typetable.h"
#include "http/typedatabase.h"

class TRequestHandler {
 public:
  // Reads the media-types database once, here.
  TRequestHandler(const TServerConfig& config, TServerStats& stats, const TEventLog& log, const TDocTree& tree,
                  const std::string& mediaTypesFile = kSystemMediaTypesFile)
      : config_(config), stats_(stats), log_(log), tree_(tree), mediaTypes_(TMediaTypes::Load(mediaTypesFile)) {}
  TRequestHandler(const TRequestHandler&) = delete;
  TRequestHandler& operator=(const TRequestHandler&) = delete;

  // Answers the session's request on its connection and sets the session's
  // CloseConnection as the answer has it; or, when its target is a directory
  // to read and the connection has to wait for its turn, keeps the resolved
  // target in the session and marks it AnswerPostponed.
  void HandleRequest(mParser* p);
  // Answers a postponed request from the target it kept; its turn has come.
  void ResumeRequest(mParser* p);
  // The content type of a file name by the configuration's table, then by the media-types database.
  std::string GetContentType(const std::string& fileName) const;
  // Where the answers' files come from; the host marks the event passes on it.
  platform::TFileSource& Files() { return files_; }
  // The small files' bytes kept between answers.
  const platform::TSmallFileCache& KeptFiles() const { return files_.Kept(); }

 private:
  // Decides the answer to the request with its target (null when it names
  // none), doing the reading and opening the rules ask for, and sends it.
  void Answer(mParser* p, TTarget* target);
  // Opens the target file into the answer; a failure is counted and logged.
  void OpenFile(mParser* p, TAnswer& a, const TTarget& target);
  // Queues the head and the body on the connection: the one place that touches it.
  void SendAnswer(mParser* p, TAnswer& a);
  // The same as GetContentType, as a view valid until the next lookup.
  std::string_view ContentTypeOf(std::string_view fileName) const;
  // The date text of a last-write time; the last one is kept, since the same
  // file is asked for again and again.
  const std::string& LastModifiedText(platform::FileTime written);

  const TServerConfig& config_;
  TServerStats& stats_;
  const TEventLog& log_;
  const TDocTree& tree_;
  // Made at the first lookup, once the host has filled the table.
  mutable std::optional<TMimeIndex> mimeIndex_;
  const TMediaTypes mediaTypes_;
  platform::TFileSource files_;
  platform::FileTime lastWritten_ = 0;
  std::string lastModified_;
};
