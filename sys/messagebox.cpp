/*
 * Passes each box to the installed provider, or to a standard-error one built on first use when
 * none is set.
 */
#include "sys/messagebox.h"

#include <cstdio>

namespace platform {

namespace {
class StderrMessageBoxes : public MessageBoxProvider {
 public:
  int Show(const std::string& text, const std::string& caption, int flags) override {
    std::fprintf(stderr, "[%s]\n%s\n", caption.c_str(), text.c_str());
    return DefaultButton(flags);
  }
};

StderrMessageBoxes& StderrProvider() {
  static StderrMessageBoxes provider;
  return provider;
}

MessageBoxProvider*& Current() {
  static MessageBoxProvider* current = nullptr;
  return current;
}
}  // namespace

void SetMessageBoxProvider(MessageBoxProvider* provider) { Current() = provider; }

int MessageBox(const std::string& text, const std::string& caption, int flags) {
  MessageBoxProvider* p = Current() ? Current() : &StderrProvider();
  return p->Show(text, caption, flags);
}

// The low four bits pick the buttons and the icon sits above them: MB_YESNO | MB_ICONQUESTION is
// 0x24, which masks to 0x4 and gives IDYES.
int DefaultButton(int flags) { return (flags & 0xF) == MB_YESNO ? IDYES : IDOK; }

}  // namespace platform
