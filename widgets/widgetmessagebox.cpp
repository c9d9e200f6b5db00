/*
 * Answers a message box request on standard error or through a modal QMessageBox, and returns a
 * platform button id either way, so callers need not know which path ran.
 */
#include "widgets/widgetmessagebox.h"

#include <QMessageBox>
#include <cstdio>

#include "widgets/application.h"

namespace {
QMessageBox::Icon IconFor(int flags) {
  // The icon is one value held in bits 4 to 7, so the whole field is compared instead of testing
  // single bits.
  switch (flags & 0xF0) {
    case platform::MB_ICONERROR:
      return QMessageBox::Critical;
    case platform::MB_ICONQUESTION:
      return QMessageBox::Question;
    case platform::MB_ICONWARNING:
      return QMessageBox::Warning;
    case platform::MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}
}  // namespace

int TWidgetMessageBoxes::Show(const std::string& text, const std::string& caption, int flags) {
  if (answerAtOnce_ || TApplication::Headless()) {
    std::fprintf(stderr, "[%s]\n%s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return platform::DefaultButton(flags);
  }
  const bool yesNo = (flags & 0xF) == platform::MB_YESNO;
  QMessageBox box(IconFor(flags), QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())),
                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                  yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok);
  box.setDefaultButton(platform::DefaultButton(flags) == platform::IDYES ? QMessageBox::Yes : QMessageBox::Ok);
  if (yesNo) box.setEscapeButton(QMessageBox::No);
  int pressed = box.exec();
  // Any result but Yes becomes IDNO, including a box that CloseForShutdown rejects while exec() is
  // still running.
  if (yesNo) return pressed == QMessageBox::Yes ? platform::IDYES : platform::IDNO;
  return platform::IDOK;
}
