// A message-box provider for tests: records every box and answers from a queue
// (the default button once the queue is empty). Installed for its lifetime.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/messagebox.h"

struct RecordedBox {
  std::string text;
  std::string caption;
  int flags = 0;
};

class RecordingMessageBoxes : public platform::MessageBoxProvider {
 public:
  RecordingMessageBoxes() { platform::SetMessageBoxProvider(this); }
  ~RecordingMessageBoxes() override { platform::SetMessageBoxProvider(nullptr); }
  RecordingMessageBoxes(const RecordingMessageBoxes&) = delete;
  RecordingMessageBoxes& operator=(const RecordingMessageBoxes&) = delete;

  int Show(const std::string& text, const std::string& caption, int flags) override {
    shown.push_back({text, caption, flags});
    // Runs while the box counts as open, e.g. to serve events in a nested loop.
    if (whileOpen) whileOpen();
    if (answers.empty()) return platform::DefaultButton(flags);
    int answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::vector<RecordedBox> shown;
  std::deque<int> answers;
  std::function<void()> whileOpen;
};
