// Uploads into the upload folder: a PUT of one file or a POST of a form
// (multipart/form-data), checked before any byte is taken, their bodies
// handed to the disk writer as they come, answered once every file has its name.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "doctree/catalogpage.h"
#include "fs/uploadfile.h"
#include "fs/uploadwriter.h"
#include "http/multipart.h"
#include "http/requesthandler.h"
#include "http/uploadpage.h"
#include "http/uploadrules.h"
#include "net/clientsocket.h"

namespace {

// Bytes handed to the disk writer and not yet written, beyond which the
// connection is not read until the disk catches up.
constexpr size_t kMaxQueuedBytes = 8 << 20;

// What an upload keeps while its body comes in.
class TUpload final : public TBodyTaker, public TMultipartEvents {
 public:
  TUpload(mParser* session, TUploadPlace place, std::shared_ptr<const platform::UniqueFd> dir, bool inMemory)
      : session_(session),
        place_(std::move(place)),
        writer_(std::move(dir), inMemory, [this] { CaughtUp(); }),
        started_(std::chrono::steady_clock::now()) {}

  mParser* session_;
  const TUploadPlace place_;
  platform::TUploadWriter writer_;
  std::optional<TMultipartReader> form_;
  std::vector<TUploadResult> results_;
  // The results whose files wait for their names, in the order committed.
  std::vector<size_t> committed_;
  // The connection waits: for the writer to catch up, or for the last names.
  bool waiting_ = false;
  bool ending_ = false;
  // A fault that ends the whole upload: its status and why.
  int failStatus_ = 0;
  std::string failReason_;
  const std::chrono::steady_clock::time_point started_;

  // A PUT's one file, or a form's part with a file name.
  void BeginFile(std::string sent) {
    TUploadName checked = SafeUploadName(sent);
    TUploadResult result;
    result.sent = std::move(sent);
    result.refusal = std::move(checked.refusal);
    result.stored = std::move(checked.name);
    results_.push_back(std::move(result));
    inFile_ = results_.back().refusal.empty();
    if (inFile_) writer_.Begin();
  }
  void Data(std::string_view bytes) {
    if (inFile_) writer_.Write(bytes);
  }
  void EndFile() {
    if (!inFile_) return;
    inFile_ = false;
    committed_.push_back(results_.size() - 1);
    writer_.Commit(results_.back().stored);
  }
  void DropFile() {
    if (!inFile_) return;
    inFile_ = false;
    writer_.Discard();
    results_.back().refusal = "the upload ended before this file did";
  }

  // The names the writer gave, each to its result.
  void TakeOutcomes() {
    for (const platform::TUploadWriter::TOutcome& outcome : writer_.TakeOutcomes()) {
      if (taken_ >= committed_.size()) break;
      TUploadResult& result = results_[committed_[taken_++]];
      if (outcome.name) {
        result.stored = *outcome.name;
        result.bytes = outcome.size;
      } else {
        result.stored.clear();
        result.error = outcome.error;
        result.refusal = std::strerror(outcome.error);
      }
    }
  }

  void PartBegin(const TPartHead& head) override {
    // Plain fields, and a file input left empty, carry no file.
    if (!head.fileName || head.fileName->empty()) return;
    BeginFile(*head.fileName);
  }
  void PartData(std::string_view bytes) override { Data(bytes); }
  void PartEnd() override { EndFile(); }

 private:
  void CaughtUp() {
    if (!(waiting_ || ending_) || session_->Removed || !session_->Socket) return;
    session_->Socket->Wake();
  }
  bool inFile_ = false;
  size_t taken_ = 0;
};

TUpload& UploadOf(mParser* p) { return static_cast<TUpload&>(*p->BodyTaker); }

int StatusOfDiskError(int error) { return error == ENOSPC || error == EDQUOT ? 507 : 500; }

std::string_view ReasonOf(int status) {
  switch (status) {
    case 201: return "Created";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 507: return "Insufficient Storage";
    default: return status < 400 ? "OK" : "Internal Server Error";
  }
}

}  // namespace

bool TRequestHandler::TakesBody(const mParser* p) const {
  if (config_.UploadDir.empty() || (p->Method != "PUT" && p->Method != "POST") || !MayUpload(*p)) return false;
  // The kept place will do for a yes: StartUpload looks again before a byte is taken.
  const auto asks = [&](const std::optional<TUploadPlace>& place) {
    return place && AskedUpload(*p, *place, tree_).kind != TUploadAsk::Kind::None;
  };
  return asks(uploadPlaces_.Kept(config_)) || asks(uploadPlaces_.Find(config_));
}

void TRequestHandler::RefuseUpload(mParser* p, int status, std::string_view reason, std::string text) {
  TAnswer a;
  a.status = status;
  a.reason = reason;
  a.text = std::move(text);
  // The body, if any, is left unread.
  a.close = p->CloseConnection = p->InputLeft = true;
  FinishAnswer(a, *p, {}, config_.SendServerHeader);
  if (a.close) p->CloseConnection = true;
  SendAnswer(p, a);
}

void TRequestHandler::StartUpload(mParser* p, const TPasswordVerdict& password) {
  if (password.kind != TPasswordVerdict::Kind::Pass) {
    p->CloseConnection = p->InputLeft = true;
    Answer(p, nullptr, password);
    return;
  }
  const std::optional<TUploadPlace> place = uploadPlaces_.Find(config_);
  const TUploadAsk ask = place ? AskedUpload(*p, *place, tree_) : TUploadAsk{};
  // The folder may have gone, or uploads been turned off, while the password was checked.
  if (ask.kind == TUploadAsk::Kind::None) {
    RefuseUpload(p, 404, "Not Found", NotFoundText(p->Uri));
    return;
  }
  std::shared_ptr<const platform::UniqueFd> dir = uploadPlaces_.OpenFolder(*place);
  if (!dir) {
    RefuseUpload(p, 404, "Not Found", "SORRY.\n\nThe folder that takes uploads does not exist.");
    return;
  }
  if (::faccessat(dir->get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    RefuseUpload(p, 403, "Forbidden", "SORRY.\n\nThe folder that takes uploads cannot be written.");
    return;
  }
  std::optional<std::string> boundary;
  if (ask.kind == TUploadAsk::Kind::File) {
    const TUploadName name = SafeUploadName(ask.name);
    if (!name.refusal.empty()) {
      RefuseUpload(p, 400, "Bad Request", "SORRY.\n\nThe file name is refused: " + name.refusal + ".");
      return;
    }
  } else {
    boundary = MultipartBoundary(RawHeader(p, "Content-Type"));
    if (!boundary) {
      RefuseUpload(p, 400, "Bad Request", "SORRY.\n\nA form is taken as multipart/form-data with a boundary.");
      return;
    }
  }
  const std::optional<platform::TDiskRoom> room = platform::DiskRoomOf(dir->get());
  if (room && room->inMemory) uploadPlaces_.KeepFolder(dir);
  if (room && !RoomFor(p->DeclaredLength, room->free, room->total)) {
    RefuseUpload(p, 507, "Insufficient Storage", "SORRY.\n\nThere is not enough room on this computer's disk.");
    return;
  }
  auto upload = std::make_unique<TUpload>(p, *place, std::move(dir), room && room->inMemory);
  TUpload& u = *upload;
  p->BodyTaker = std::move(upload);
  if (boundary)
    u.form_.emplace(*boundary, u);
  else
    u.BeginFile(ask.name);
  if (p->Socket && p->HttpVersion == 1 && HeaderListHas(p, "Expect", "100-continue"))
    p->Socket->SendText("HTTP/1.1 100 Continue\r\n\r\n");
  if (p->DeclaredLength == 0) EndUpload(p);
}

void TRequestHandler::UploadBytes(mParser* p, const char* data, size_t count) {
  TUpload& u = UploadOf(p);
  if (const int error = u.writer_.Failure()) {
    u.failStatus_ = StatusOfDiskError(error);
    u.failReason_ = std::strerror(error);
    EndUpload(p);
    return;
  }
  if (u.form_) {
    if (!u.form_->Feed(std::string_view(data, count))) {
      u.failStatus_ = 400;
      u.failReason_ = u.form_->Error();
      EndUpload(p);
      return;
    }
  } else {
    u.Data(std::string_view(data, count));
  }
  if (p->UploadReceived == p->DeclaredLength) {
    EndUpload(p);
    return;
  }
  // The disk is slower than the peer: nothing more is read until it catches up.
  if (p->Socket && u.writer_.CallWhenBelow(kMaxQueuedBytes)) {
    u.waiting_ = true;
    Postpone(p, {std::nullopt, nullptr, nullptr, true});
  }
}

void TRequestHandler::EndUpload(mParser* p) {
  TUpload& u = UploadOf(p);
  if (u.failStatus_ == 0 && u.form_ && !u.form_->Finish()) {
    u.failStatus_ = 400;
    u.failReason_ = u.form_->Error();
  }
  if (u.failStatus_ == 0) {
    u.EndFile();
  } else {
    u.DropFile();
    // What follows of the body is not read.
    if (p->UploadReceived < p->DeclaredLength) p->CloseConnection = p->InputLeft = true;
  }
  u.ending_ = true;
  if (!p->Socket || !u.writer_.CallWhenIdle()) {
    FinishUpload(p);
    return;
  }
  Postpone(p, {std::nullopt, nullptr, nullptr, true});
}

void TRequestHandler::ResumeUpload(mParser* p) {
  TUpload& u = UploadOf(p);
  u.waiting_ = false;
  if (!u.ending_) return;
  if (u.writer_.CallWhenIdle()) {
    Postpone(p, {std::nullopt, nullptr, nullptr, true});
    return;
  }
  FinishUpload(p);
}

void TRequestHandler::FinishUpload(mParser* p) {
  const std::shared_ptr<TBodyTaker> taker = std::move(p->BodyTaker);
  TUpload& u = static_cast<TUpload&>(*taker);
  u.TakeOutcomes();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - u.started_).count();
  for (const TUploadResult& result : u.results_) {
    if (result.bytes < 0 || !result.refusal.empty()) continue;
    ++stats_.UploadCount;
    char took[32];
    std::snprintf(took, sizeof took, "%.3f", seconds);
    log_.WriteLog(p->AddressLabel() + " on " + log_.NowString() + " uploaded " + LogSafe(result.stored) + " (" +
                  std::to_string(result.bytes) + " bytes in " + took + " s)");
  }
  TAnswer a;
  a.close = p->CloseConnection || HeaderListHas(p, "Connection", "close");
  if (!u.form_) {
    const TUploadResult& file = u.results_.front();
    const bool stored = file.refusal.empty() && u.failStatus_ == 0;
    a.status = stored ? 201 : u.failStatus_ ? u.failStatus_ : StatusOfDiskError(file.error);
    if (stored) {
      if (u.place_.insideRoot()) a.fields = "Location: " + u.place_.url + EncodeUrlPath(file.stored) + "\r\n";
      a.text = "Stored as " + file.stored + ", " + std::to_string(file.bytes) + " bytes.\n";
    } else {
      a.text = "SORRY.\n\nThe file was not stored: " + (u.failReason_.empty() ? file.refusal : u.failReason_) + ".";
    }
    a.contentType = "text/plain; charset=utf-8";
  } else {
    a.status = UploadPageStatus(u.results_, u.failStatus_);
    a.text = UploadResultPage(u.results_, u.failReason_, u.place_.insideRoot() ? u.place_.url : std::string(),
                              config_.Language);
    a.contentType = "text/html; charset=utf-8";
  }
  a.reason = ReasonOf(a.status);
  if (a.status >= 500) ++stats_.ErrorCount;
  FinishAnswer(a, *p, {}, config_.SendServerHeader);
  if (a.close) p->CloseConnection = true;
  SendAnswer(p, a);
}
