// Records the message boxes shown while it lives and answers each with its
// default button, instead of writing them to standard error.
#pragma once

#include <string>
#include <vector>

#include "platform/messagebox.h"

namespace testsupport {

struct ShownBox {
  std::string text;
  std::string caption;
  int flags = 0;
};

class MessageRecorder : public platform::MessageBoxProvider {
 public:
  MessageRecorder() { platform::SetMessageBoxProvider(this); }
  ~MessageRecorder() override { platform::SetMessageBoxProvider(nullptr); }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  int Show(const std::string& text, const std::string& caption, int flags) override {
    shown.push_back({text, caption, flags});
    return platform::DefaultButton(flags);
  }

  std::vector<ShownBox> shown;
};

}  // namespace testsupport
