// A document tree whose root is a fresh temporary directory, with helpers that
// create fixture entries from names (their bytes) given below the root.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/eventlog.h"
#include "core/serverconfig.h"
#include "doctree/doctree.h"
#include "fs/filesystem.h"
#include "sys/uniquefd.h"
#include "support/tempdir.h"

class DocTreeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.LogFileName = programDir_.file("ambrel.log");
    basePath_ = base_.path();
    ASSERT_EQ(::mkdir((basePath_ + "/root").c_str(), 0755), 0);
    config_.RootPath = basePath_ + "/root";
  }

  // Program-form path of an entry below the root ("" is the root itself).
  std::string Path(const std::string& below) const {
    return below.empty() ? config_.RootPath : config_.RootPath + "\\" + below;
  }
  void MakeFile(const std::string& below, off_t size = 0) const {
    platform::UniqueFd fd(
        ::open(platform::ToLinuxPath(Path(below)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd) << below;
    ASSERT_EQ(::ftruncate(fd.get(), size), 0);
  }
  void MakeDir(const std::string& below) const {
    ASSERT_EQ(::mkdir(platform::ToLinuxPath(Path(below)).c_str(), 0755), 0) << below;
  }

  testsupport::TempDir programDir_;
  testsupport::TempDir base_;  // holds "root" and whatever a test puts beside it
  std::string basePath_;
  TServerConfig config_;
  TEventLog log_;
  TDocTree tree_{config_, log_};
};
