// Records the message boxes shown while it lives and answers each from the
// queue of answers, or with its default button once the queue is empty,
// instead of writing them to standard error.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "sys/messagebox.h"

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
    if (whileOpen) whileOpen();
    if (answers.empty()) return platform::DefaultButton(flags);
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::vector<ShownBox> shown;
  // The buttons the next boxes are answered with, in order.
  std::deque<int> answers;
  // Runs while each box is open, as the events a real box's loop would serve.
  std::function<void()> whileOpen;
};

}  // namespace testsupport
