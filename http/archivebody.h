// A folder's archive as a connection's body: pulled from the archive stream
// piece by piece as the peer takes it, the failure (a file gone or cut short
// since the plan) logged with the file's name as the connection ends.
#pragma once

#include <memory>
#include <string>

#include "core/eventlog.h"
#include "core/serverstats.h"
#include "doctree/archivestream.h"
#include "net/bodysource.h"

class TArchiveBody final : public platform::TBodySource {
 public:
  // log and stats outlive every connection; label names the peer in the log line.
  TArchiveBody(std::shared_ptr<const TArchivePlan> plan, std::string name, std::string label, const TEventLog& log,
               TServerStats& stats)
      : stream_(std::move(plan)), name_(std::move(name)), label_(std::move(label)), log_(log), stats_(stats) {}

  TPull Pull(std::span<const char>& piece) override;
  int64_t Left() const override { return static_cast<int64_t>(stream_.Left()); }

 private:
  TArchiveStream stream_;
  std::string name_, label_;
  const TEventLog& log_;
  TServerStats& stats_;
};
