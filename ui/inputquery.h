// The modal text prompt: a caption, a prompt above a one-line edit and the
// buttons OK (default) and Cancel.
#pragma once

#include <QString>

class QWidget;

// The edit holds value (at most 255 characters), all of it selected. OK returns
// true and puts the edited text into value; Cancel or closing the box returns
// false and leaves value as it was.
bool InputQuery(const QString& caption, const QString& prompt, QString& value, QWidget* parent = nullptr);
