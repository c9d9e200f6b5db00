/*
 * Carries SIGINT and SIGTERM into the event loop: the handler writes the signal's number to a
 * non-blocking pipe, and the notifier calls drain(), which empties it and emits one Qt signal. The
 * handler finds the pipe through gWriteFd, so that is set before the handlers are installed.
 */
#include "sys/terminationsignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace platform {

namespace {
volatile sig_atomic_t gWriteFd = -1;

void OnSignal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  // Nothing to do if the pipe is full: a wake-up is already pending.
  if (gWriteFd >= 0 && ::write(gWriteFd, &byte, 1) < 0) errno = saved;
  errno = saved;
}

void SetHandler(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}
}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readEnd_.reset(fds[0]);
  writeEnd_.reset(fds[1]);
  gWriteFd = fds[1];
  notifier_ = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::drain);
  SetHandler(SIGINT, OnSignal);
  SetHandler(SIGTERM, OnSignal);
}

TerminationSignals::~TerminationSignals() {
  // The handlers go first, then gWriteFd; the members close the pipe only after this body.
  SetHandler(SIGINT, SIG_DFL);
  SetHandler(SIGTERM, SIG_DFL);
  gWriteFd = -1;
}

void TerminationSignals::drain() {
  unsigned char buf[64];
  int last = 0;
  for (;;) {
    ssize_t n = ::read(readEnd_.get(), buf, sizeof buf);
    if (n > 0) {
      // The newest byte wins: SIGINT followed by SIGTERM in one burst reports SIGTERM.
      last = buf[n - 1];
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (last != 0) emit terminationRequested(last);
}

}  // namespace platform
