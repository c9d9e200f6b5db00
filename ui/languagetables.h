// The texts that the language switch rewrites in the windows, in Russian
// and English, as data: each row names a control by its object name. Texts are UTF-8.
#pragma once

#include <functional>
#include <QString>
#include <span>

class QObject;


enum class TextTarget {
  WindowTitle,  // the window itself (control is empty)
  Caption,      // the "text" of a label, button or menu action
  ToolTip,
  TabCaption,   // the control is a tab page; its tab gets the text
  Item0,        // the first item of a drop-down list
  Item1,
  AccessibleName,  // what screen readers (and UI tests) call the control
  Placeholder,     // the grey hint of an empty edit
};

struct LanguageText {
  const char* control;
  TextTarget target;
  const char* russian;
  const char* english;
  // The About box's version line: the text is followed by the version.
  bool withVersion = false;
};

std::span<const LanguageText> MainWindowTexts();
std::span<const LanguageText> OptionsFormTexts();
std::span<const LanguageText> AboutBoxTexts();
std::span<const LanguageText> DevicesFormTexts();

// The text of the table's first row for control in language 0 or 1; empty when there is none.
QString TableText(std::span<const LanguageText> rows, const char* control, int language);

// The row's text for Language 0 (Russian) or 1 (English); nullptr for any other value.
const char* TextFor(const LanguageText& row, int language);

// Puts text where the target says on object (no-op for a null object or a
// target the object does not have).
void SetTargetText(QObject* object, TextTarget target, const QString& text);

// Sets every row of the table for language 0 or 1; other values change nothing.
// resolve maps a row's control name to its object; version follows the version row.
void ApplyLanguageTexts(std::span<const LanguageText> rows, int language,
                        const std::function<QObject*(const char* control)>& resolve, const QString& version = {});
