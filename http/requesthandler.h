// The answer to one complete request: the password's verdict (waited for
// while it is checked off the loop), resolve the target, wait for a turn where
// reading it is costly, decide the answer (http/answer.h), send it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "access/passwordguard.h"
#include "connections/sessions.h"
#include "core/eventlog.h"
#include "core/serverconfig.h"
#include "core/serverstats.h"
#include "doctree/archiveplan.h"
#include "doctree/doctree.h"
#include "doctree/uploadplace.h"
#include "fs/filesource.h"
#include "http/answer.h"
#include "http/typetable.h"
#include "http/typedatabase.h"
#include "thumbs/thumbnailmaker.h"

class TRequestHandler {
 public:
  // Reads the media-types database once, here.
  TRequestHandler(const TServerConfig& config, TServerStats& stats, const TEventLog& log, const TDocTree& tree,
                  const std::string& mediaTypesFile = kSystemMediaTypesFile)
      : config_(config), stats_(stats), log_(log), tree_(tree), mediaTypes_(TMediaTypes::Load(mediaTypesFile)) {}
  TRequestHandler(const TRequestHandler&) = delete;
  TRequestHandler& operator=(const TRequestHandler&) = delete;

  // Answers the session's request on its connection and sets the session's
  // CloseConnection as the answer has it; or, while its password is checked
  // (the connection waits for its wake), or when its target is a directory to
  // read and the connection has to wait for its turn, keeps what was resolved
  // in the session and marks it AnswerPostponed.
  void HandleRequest(mParser* p);
  // Takes a postponed request up from what it kept: its turn, or its
  // password's verdict, has come.
  void ResumeRequest(mParser* p);
  // Uploads (http/uploadhandler.cpp): whether a request with a complete head
  // is one the upload rules take, and its body's bytes as they come.
  bool TakesBody(const mParser* p) const;
  void UploadBytes(mParser* p, const char* data, size_t count);
  // The content type of a file name by the configuration's table, then by the media-types database.
  std::string GetContentType(const std::string& fileName) const;
  // Where the answers' files come from; the host marks the event passes on it.
  platform::TFileSource& Files() { return files_; }
  // The small files' bytes kept between answers.
  const platform::TSmallFileCache& KeptFiles() const { return files_.Kept(); }
  // The pictures' thumbnails, made off the loop and kept.
  const TThumbnailMaker& Thumbnails() const { return thumbnails_; }

 private:
  // Where a password's verdict lands while the request waits for it.
  struct TPendingVerdict {
    mParser* session;
    std::optional<TPasswordVerdict> verdict;
  };
  // Where a thumbnail lands while the request waits for it.
  struct TPendingThumbnail {
    mParser* session;
    std::shared_ptr<const TThumbnail> made;
  };
  // What a postponed request keeps: its target as resolved, and while its
  // password is checked, where the verdict lands (none: it waits for its turn).
  struct TPostponedRequest {
    std::optional<TTarget> target;
    std::shared_ptr<TPendingVerdict> password;
    // A folder's archive being planned, to go on with at the next turn.
    std::shared_ptr<TArchiveWalk> walk;
    // An upload waiting for its disk writes to catch up, or for its files' names.
    bool upload = false;
    // A thumbnail being made: where it lands.
    std::shared_ptr<TPendingThumbnail> thumbnail = nullptr;
  };
  // The verdict on the request's credentials, or nullopt while they are checked
  // (the verdict then lands in `pending` and wakes the connection).
  std::optional<TPasswordVerdict> CheckPassword(mParser* p, std::shared_ptr<TPendingVerdict>& pending);
  // The road after the verdict: the turn a directory read waits for, then the answer.
  void Proceed(mParser* p, std::optional<TTarget>& target, const TPasswordVerdict& password);
  void Postpone(mParser* p, TPostponedRequest request);
  // Decides the answer to the request with its target (null when it names
  // none, or the password refuses it), doing the reading and opening the rules
  // ask for, and sends it.
  void Answer(mParser* p, TTarget* target, const TPasswordVerdict& password = {},
              std::shared_ptr<const TThumbnail> made = nullptr);
  // Has the target picture's thumbnail made on a worker, the request
  // postponed, its connection woken when it is; false when it cannot be.
  bool AwaitThumbnail(mParser* p, TTarget& target);
  // Walks the target folder for its archive a turn at a time (walk: the one
  // begun at an earlier turn, or null), then answers with it.
  void PlanArchive(mParser* p, TTarget& target, std::shared_ptr<TArchiveWalk> walk);
  // An upload's road after the password's verdict: the checks, then its body
  // taken on (100 Continue where asked) or the refusal; and its end.
  void StartUpload(mParser* p, const TPasswordVerdict& password);
  void ResumeUpload(mParser* p);
  void EndUpload(mParser* p);
  void FinishUpload(mParser* p);
  void RefuseUpload(mParser* p, int status, std::string_view reason, std::string text);
  // The pages made for the target (http/pageanswers.cpp): the modern listing,
  // the player, a subtitle as WebVTT, the playlist; IsMadePage says which bodies.
  static bool IsMadePage(TAnswer::Body body);
  void MakePage(mParser* p, TAnswer& a, const TTarget& target);
  // Whether the answer reads the target's folder besides it (a player page).
  static bool ReadsFolder(const mParser& p, const TTarget& target);
  // Opens the target file into the answer; a failure is counted and logged.
  void OpenFile(mParser* p, TAnswer& a, const TTarget& target, int64_t nowNs);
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
  TPasswordGuard guard_{config_};
  TThumbnailMaker thumbnails_;
  mutable TUploadPlaceFinder uploadPlaces_;
};
