// SIGINT and SIGTERM turned into a Qt signal on the interface thread, through a
// self-pipe watched by a notifier, so the handler itself does nothing but write.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

#include "sys/uniquefd.h"

namespace platform {

class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  // Installs the handlers; only one instance may exist at a time.
  explicit TerminationSignals(QObject* parent = nullptr);
  // Restores the default dispositions.
  ~TerminationSignals() override;

 signals:
  // Emitted once per burst of signals, from the event loop.
  void terminationRequested(int signalNumber);

 private:
  void drain();
  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform
