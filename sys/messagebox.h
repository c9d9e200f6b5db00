// Modal message boxes as the core asks for them. The program shows them with
// widgets; tests install a recorder; without a display every box is written to
// standard error and answered at once with its default button.
#pragma once

#include <string>

namespace platform {

enum MessageBoxFlags : int {
  MB_OK = 0x0,
  MB_YESNO = 0x4,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
};
enum MessageBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

class MessageBoxProvider {
 public:
  virtual ~MessageBoxProvider() = default;
  // Texts are UTF-8; "\n" breaks a line. Returns the button pressed.
  virtual int Show(const std::string& text, const std::string& caption, int flags) = 0;
};

// The provider stays owned by the caller; nullptr restores the standard-error one.
void SetMessageBoxProvider(MessageBoxProvider* provider);

// The application's MessageBox.
int MessageBox(const std::string& text, const std::string& caption, int flags);

// What the standard-error provider answers for these flags.
int DefaultButton(int flags);

}  // namespace platform
