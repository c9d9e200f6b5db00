// Message boxes shown with QMessageBox: the icon and buttons the flags name,
// application-modal. Without a display, or once shutdown has begun, a box is
// written to standard error and answered at once with its default button.
#pragma once

#include "sys/messagebox.h"

class TWidgetMessageBoxes : public platform::MessageBoxProvider {
 public:
  int Show(const std::string& text, const std::string& caption, int flags) override;

  // From now on no box waits for an answer (the program is closing).
  void AnswerAllAtOnce() { answerAtOnce_ = true; }

 private:
  bool answerAtOnce_ = false;
};
