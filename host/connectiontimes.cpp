// How long a connection may hold the server: progress noted as requests come
// in and answers go out, the timer that closes what has stopped, and the
// choice of whom to close when descriptors run short.
#include <algorithm>
#include <vector>

#include "host/handlerscope.h"
#include "host/serverhost.h"

uint32_t TServerHost::ClockMs() const {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clockStart_).count());
}

TServerHost::IntakeMark TServerHost::MarkIntake(const mParser* p) const {
  return {p->HeaderText.size(), p->BodyReceived,  p->UploadReceived,
          RequestCount,         p->HeadersDone,   p->HeadersDone && !p->RequestReady};
}

void TServerHost::NoteIntake(mParser* p, const IntakeMark& before) {
  // Only what the parser kept or counted is progress: a peer sending bytes it
  // drops (bare CRs) is as silent as one sending nothing.
  const bool answered = RequestCount != before.requests;
  const bool progress = answered || p->HeaderText.size() != before.headerChars ||
                        p->BodyReceived != before.bodyBytes || p->UploadReceived != before.uploadBytes ||
                        p->HeadersDone != before.headersDone;
  if (!progress) return;
  const uint32_t now = ClockMs();
  p->LastProgress = now;
  // A body's time starts with its head complete, also for the next request of the same delivery.
  const bool bodyUnder = p->HeadersDone && !p->RequestReady;
  if (bodyUnder && (answered || !before.bodyUnder)) p->BodyStarted = now;
}

void TServerHost::SweepConnections() {
  HandlerScope scope(*this);
  const uint32_t now = ClockMs();
  for (mParser* p : Parsers->Items()) {
    if (p->Removed || p->Socket == nullptr) continue;
    // While answers go out, the peer taking them is what counts.
    if (WatchOutput(p, now)) continue;
    if (OverTime(p, now)) p->Socket->Close();
  }
}

bool TServerHost::NoteOutput(mParser* p, uint32_t now) {
  if (!p->Socket->OutputPending()) {
    // Taken to the end since the last look: the silence starts now.
    if (std::exchange(p->OutputWatched, false)) p->LastProgress = now;
    return false;
  }
  const auto unsent = static_cast<uint32_t>(p->Socket->OutputUnsent());
  if (!p->OutputWatched || unsent != p->OutputMark) {
    p->OutputWatched = true;
    p->OutputMark = unsent;
    p->OutputSince = p->LastProgress = now;
  }
  return true;
}

bool TServerHost::WatchOutput(mParser* p, uint32_t now) {
  if (!NoteOutput(p, now)) return false;
  // A peer that takes none of its answers for so long has stopped for good.
  if (now - p->OutputSince >= stallTimeoutMs_) p->Socket->Abort();
  return true;
}

bool TServerHost::OverTime(const mParser* p, uint32_t now) const {
  // A header block or a body trickling in is held to its own time, however
  // often bytes come.
  if (!p->HeaderText.empty() && !p->HeadersDone) return now - p->RequestStarted >= headerTimeoutMs_;
  // An upload's body is cut only when it stalls; waiting for our own disk is no stall.
  if (p->BodyTaker) return !p->AnswerPostponed && now - p->LastProgress >= uploadStallMs_;
  if (p->HeadersDone && !p->RequestReady) return BodyOverTime(p, now);
  return now - p->LastProgress >= idleTimeoutMs_;
}

bool TServerHost::BodyOverTime(const mParser* p, uint32_t now) const {
  // A body counted off and dropped has bodyTimeout in all (an upload's is held to its stall limit instead).
  return now - p->BodyStarted >= bodyTimeoutMs_;
}

bool TServerHost::MayGoForRoom(mParser* p, uint32_t now) {
  if (p->Removed || p->Socket == nullptr) return false;
  // An answer waiting its turn waits for us, not for the peer.
  if (p->AnswerPostponed) return false;
  // A peer still taking its answers is being served; one that has stopped is
  // not. Looked at now: the sweep's last look may be a second old.
  if (NoteOutput(p, now)) return now - p->OutputSince >= shortageStallMs_;
  // Idle, or a request trickling in: a descriptor it holds is wanted more by a newcomer.
  return true;
}

int TServerHost::CloseIdlest(int count) {
  HandlerScope scope(*this);
  const uint32_t now = ClockMs();
  std::vector<mParser*> idle;
  for (mParser* p : Parsers->Items())
    if (MayGoForRoom(p, now)) idle.push_back(p);
  std::sort(idle.begin(), idle.end(),
            [now](const mParser* a, const mParser* b) { return now - a->LastProgress > now - b->LastProgress; });
  // Ended at once: the descriptor is what is wanted. One already closing
  // frees nothing now, so it does not count.
  int closed = 0;
  for (mParser* p : idle) {
    if (closed >= count) break;
    if (!p->Removed) closed += p->Socket->Abort();
  }
  return closed;
}
