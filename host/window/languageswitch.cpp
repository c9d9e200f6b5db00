/*
 * Answers a language change by clearing SkipLanguageSave, whoever the sender is.
 */
#include "host/window/form1.h"

void TForm1::LangComboBoxChange(QObject*) { SkipLanguageSave = false; }
