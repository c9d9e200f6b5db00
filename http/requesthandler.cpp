#include "http/requesthandler.h"

#include <arpa/inet.h>

#include <any>
#include <chrono>

#include "http/archivebody.h"
#include "http/dlnafeatures.h"
#include "http/httpdate.h"
#include "http/target.h"
#include "net/clientsocket.h"
#include "sys/hostname.h"

namespace {

// Bodies up to this size ride in the head's text; larger ones (a listing) are
// queued as they are: copying one behind the head was a twentieth of its cost.
constexpr size_t kSeparateBodyBytes = 16 * 1024;
// Directory entries an archive's walk takes at one turn: a few milliseconds' work.
constexpr size_t kArchiveEntriesPerTurn = 512;

int64_t WallClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string TRequestHandler::GetContentType(const std::string& fileName) const {
  return std::string(ContentTypeOf(fileName));
}

std::string_view TRequestHandler::ContentTypeOf(std::string_view fileName) const {
  if (!mimeIndex_) mimeIndex_.emplace(config_.MimeTypes);
  return mediaTypes_.Resolve(mimeIndex_->Lookup(fileName), fileName);
}

const std::string& TRequestHandler::LastModifiedText(platform::FileTime written) {
  if (written != lastWritten_ || lastModified_.empty()) {
    lastWritten_ = written;
    lastModified_ = FormatHttpDate(written);
  }
  return lastModified_;
}

void TRequestHandler::HandleRequest(mParser* p) {
  // An upload without a length to take it by is refused on its own fault.
  if (p->UploadAsked && p->Status != 0) {
    RefuseUpload(p, 411, "Length Required", "SORRY.\n\nAn upload needs a Content-Length (a chunked body is not taken).");
    return;
  }
  if (p->HttpVersion < 0 || p->HttpVersion > 1)
    log_.WriteLog(p->AddressLabel() + " incorrect protocol " + LogSafe(p->HttpVersionText));
  std::shared_ptr<TPendingVerdict> pending;
  const std::optional<TPasswordVerdict> password = CheckPassword(p, pending);
  // No file is looked at for a request the password refuses.
  std::optional<TTarget> target;
  if (AsksForTarget(*p) && (!password || password->kind == TPasswordVerdict::Kind::Pass))
    target = ResolveTarget(p->Uri, config_, tree_, files_);
  // The hash takes tens of milliseconds: the request waits for its verdict,
  // unanswered, with what was resolved of it, and the loop goes on.
  if (!password) {
    Postpone(p, {std::move(target), std::move(pending), nullptr});
    return;
  }
  Proceed(p, target, *password);
}

std::optional<TPasswordVerdict> TRequestHandler::CheckPassword(mParser* p, std::shared_ptr<TPendingVerdict>& pending) {
  if (!config_.AuthOn || !PasswordGuards(*p)) return TPasswordVerdict{};
  // Nothing could wake a request without a connection.
  if (!p->Socket) return TPasswordVerdict{TPasswordVerdict::Kind::Ask};
  in_addr address{};
  ::inet_pton(AF_INET, p->RemoteAddress.c_str(), &address);
  pending = std::make_shared<TPendingVerdict>(TPendingVerdict{p, std::nullopt});
  // The session owns the verdict's place while it waits, so a session gone
  // (collected) leaves nothing to land in; one removed is not touched.
  std::weak_ptr<TPendingVerdict> place = pending;
  return guard_.Admit(address.s_addr, RawHeader(p, "Authorization"), [place](const TPasswordVerdict& verdict) {
    const std::shared_ptr<TPendingVerdict> waiting = place.lock();
    if (!waiting || waiting->session->Removed || !waiting->session->Socket) return;
    waiting->verdict = verdict;
    waiting->session->Socket->Wake();
  });
}

void TRequestHandler::Postpone(mParser* p, TPostponedRequest request) {
  const bool checking = request.password != nullptr || request.upload || request.thumbnail != nullptr;
  p->AnswerPostponed = true;
  p->PostponedTarget = std::move(request);
  if (checking) p->Socket->Wait();
}

void TRequestHandler::Proceed(mParser* p, std::optional<TTarget>& target, const TPasswordVerdict& password) {
  if (p->UploadAsked) {
    StartUpload(p, password);
    return;
  }
  if (password.kind != TPasswordVerdict::Kind::Pass) {
    if (password.blockedNow) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(TWrongTries::kBlock).count();
      log_.WriteLog(p->AddressLabel() + " refused for " + std::to_string(seconds) + " s after " +
                    std::to_string(TWrongTries::kMaxTries) + " wrong passwords");
    }
    Answer(p, nullptr, password);
    return;
  }
  // Reading and listing a directory is the costly answer (a large one takes
  // tens of milliseconds): connections take turns at it, and until this one's
  // turn the request waits, unanswered, with what was resolved of it.
  if (target && (target->kind == TTarget::Kind::UnreadDirectory || ReadsFolder(*p, *target)) && p->Socket &&
      !p->Socket->TakeTurn()) {
    Postpone(p, {std::move(target), nullptr, nullptr});
    return;
  }
  Answer(p, target ? &*target : nullptr);
}

void TRequestHandler::ResumeRequest(mParser* p) {
  TPostponedRequest request = std::any_cast<TPostponedRequest>(std::move(p->PostponedTarget));
  p->PostponedTarget.reset();
  if (request.thumbnail) {
    // Woken before its thumbnail (Wake follows it, so never): it waits on.
    if (!request.thumbnail->made) {
      Postpone(p, std::move(request));
      return;
    }
    std::shared_ptr<const TThumbnail> made = std::move(request.thumbnail->made);
    Answer(p, &*request.target, {}, std::move(made));
    return;
  }
  if (request.upload) {
    ResumeUpload(p);
    return;
  }
  // Its turn has come.
  if (request.walk) {
    PlanArchive(p, *request.target, std::move(request.walk));
    return;
  }
  if (!request.password) {
    Answer(p, request.target ? &*request.target : nullptr);
    return;
  }
  // Woken before its verdict (Wake follows the verdict, so never): it waits on.
  if (!request.password->verdict) {
    Postpone(p, std::move(request));
    return;
  }
  const TPasswordVerdict password = *request.password->verdict;
  request.password.reset();
  Proceed(p, request.target, password);
}

void TRequestHandler::PlanArchive(mParser* p, TTarget& target, std::shared_ptr<TArchiveWalk> walk) {
  if (!walk) walk = std::make_shared<TArchiveWalk>(tree_, target.localPath);
  // A large tree takes many turns; the other connections are served between them.
  while (!walk->Step(kArchiveEntriesPerTurn)) {
    if (p->Socket && !p->Socket->TakeTurn()) {
      Postpone(p, {std::move(target), nullptr, std::move(walk)});
      return;
    }
  }
  target.kind = TTarget::Kind::Archive;
  target.archive = std::make_shared<const TArchivePlan>(walk->TakePlan());
  target.archiveName = ArchiveName(target.localPath, config_.RootPath, platform::SystemHostName());
  if (config_.LogFiles) {
    log_.WriteLog(p->AddressLabel() + " archive " + LogSafe(target.archiveName) + ": " +
                  std::to_string(target.archive->entries.size()) + " entries, " +
                  std::to_string(target.archive->TotalLength()) + " bytes");
  }
  Answer(p, &target);
}

bool TRequestHandler::AwaitThumbnail(mParser* p, TTarget& target) {
  // Nothing could wake a request without a connection.
  if (!p->Socket) return false;
  auto pending = std::make_shared<TPendingThumbnail>(TPendingThumbnail{p, nullptr});
  // As for a password's verdict: the session owns the place, one removed is not touched.
  std::weak_ptr<TPendingThumbnail> place = pending;
  const bool started =
      thumbnails_.Make(target.linuxPath, *target.facts.identity, [place](std::shared_ptr<const TThumbnail> made) {
        const std::shared_ptr<TPendingThumbnail> waiting = place.lock();
        if (!waiting || waiting->session->Removed || !waiting->session->Socket) return;
        waiting->made = std::move(made);
        waiting->session->Socket->Wake();
      });
  if (!started) return false;
  TPostponedRequest request;
  request.target = std::move(target);
  request.thumbnail = std::move(pending);
  Postpone(p, std::move(request));
  return true;
}

void TRequestHandler::Answer(mParser* p, TTarget* target, const TPasswordVerdict& password,
                             std::shared_ptr<const TThumbnail> made) {
  if (target && AsksForArchive(*p, *target, config_.ZipFolders, config_.ShowCatCont)) {
    PlanArchive(p, *target, nullptr);
    return;
  }
  if (target && target->kind == TTarget::Kind::UnreadDirectory) ReadDirectoryTarget(*target, config_, tree_, files_);
  // One reading of the clock for the whole answer, given to the rules.
  const int64_t now = WallClockNs();
  TAnswer a = DecideAnswer(*p, target, now, password);
  std::string_view lastModified;
  if (a.body == TAnswer::Body::Listing && config_.ListingStyle != 1) {
    a.text = tree_.MakeCatalogPage(target->localPath, target->entries);
  } else if (IsMadePage(a.body)) {
    MakePage(p, a, *target);
  } else if (a.body == TAnswer::Body::Thumbnail) {
    // A decode takes tens of milliseconds: the request waits for it off the loop.
    if (!made) made = thumbnails_.Kept(*target->facts.identity);
    if (!made && AwaitThumbnail(p, *target)) return;
    DecideThumbnailBody(a, made.get());
    if (a.body == TAnswer::Body::Thumbnail) lastModified = LastModifiedText(*target->facts.lastWrite);
  } else if (a.body == TAnswer::Body::File) {
    OpenFile(p, a, *target, now);
    if (a.body == TAnswer::Body::File && a.file.lastWrite) lastModified = LastModifiedText(*a.file.lastWrite);
  } else if (a.conditionsDecided && target) {
    // A 304 or 412 that the stat alone decided.
    lastModified = LastModifiedText(*target->facts.lastWrite);
  }
  DecideFilePart(a, *p, now);
  if (a.body == TAnswer::Body::File) AddDlnaFields(a, *p, target->localPath);
  // Only an answer that sends the file reads its first bytes for the charset.
  if (a.body == TAnswer::Body::File) {
    a.utf8 = a.file.kept ? TakesUtf8Charset(a.contentType, *a.file.kept)
                         : TakesUtf8Charset(a.contentType, a.file.stream->Handle(), a.file.stream->Size());
  }
  FinishAnswer(a, *p, lastModified, config_.SendServerHeader);
  if (a.close) p->CloseConnection = true;
  SendAnswer(p, a);
}

void TRequestHandler::OpenFile(mParser* p, TAnswer& a, const TTarget& target, int64_t nowNs) {
  std::optional<platform::TFileBody> body = files_.Take(config_.RootPath, target.linuxPath, target.facts, nowNs);
  if (!body) {
    ++stats_.ErrorCount;
    log_.WriteLog(p->AddressLabel() + " ERROR: cant open requested file: " + LogSafe(target.localPath));
    DecideOpenFailed(a);
    return;
  }
  a.file = std::move(*body);
  a.contentType = ContentTypeOf(target.localPath);
}

void TRequestHandler::SendAnswer(mParser* p, TAnswer& a) {
  TCustomWinSocket* socket = p->Socket;
  if (!socket) return;
  const std::string& date = CurrentHttpDate();
  if (a.body == TAnswer::Body::File) {
    // A HEAD announces the file and closes it unsent.
    if (socket->SendText(WriteHead(a, date, false)) < 0 || p->Method != "GET") return;
    const int64_t length = a.BodyLength();
    if (a.file.kept)
      socket->SendShared(std::move(a.file.kept), static_cast<size_t>(a.partOffset), static_cast<size_t>(length));
    else
      socket->SendStream(std::move(*a.file.stream), a.partOffset, length);
    return;
  }
  if (a.body == TAnswer::Body::Archive) {
    if (socket->SendText(WriteHead(a, date, false)) < 0 || p->Method != "GET") return;
    socket->SendSource(std::make_unique<TArchiveBody>(std::move(a.archive), std::move(a.archiveName), p->AddressLabel(), log_, stats_));
    return;
  }
  const bool withBody = p->Method != "HEAD";
  if (withBody && a.text.size() > kSeparateBodyBytes) {
    if (socket->SendText(WriteHead(a, date, false)) < 0) return;
    socket->SendText(std::move(a.text));
    return;
  }
  socket->SendText(WriteHead(a, date, withBody));
}
