/*
 * Runs queued steps from inside the event loops of modal windows by polling with single-shot
 * timers. Start sets the deadline and books the first Poll; a Poll that is not stopped books its
 * successor, then closes the modal if the deadline has passed, or hands a newly seen one to the
 * front step. The step factories at the end find the prompt's edit, record its state through Note
 * and answer with key events.
 */
#include "modalscript.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <memory>

ModalScript::ModalScript(int timeoutMs) : timeoutMs_(timeoutMs), alive_(std::make_shared<bool>(true)) {}

// Pending timers hold a weak_ptr to this flag, so once it is false or freed they skip Poll and
// leave the destroyed object alone.
ModalScript::~ModalScript() { *alive_ = false; }

ModalScript& ModalScript::Then(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

void ModalScript::Start() {
  deadline_ = QDateTime::currentMSecsSinceEpoch() + timeoutMs_;
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, [this, alive] {
    if (alive.lock() && *alive.lock()) Poll();
  });
}

void ModalScript::Poll() {
  if (stopped_) return;
  // The next look is booked before a step runs, since the step may sit in a nested modal loop.
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(5, [this, alive] {
    if (auto a = alive.lock(); a && *a) Poll();
  });
  QWidget* modal = QApplication::activeModalWidget();
  if (QDateTime::currentMSecsSinceEpoch() > deadline_) {
    timedOut_ = true;
    if (modal) {
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      else modal->close();
    } else if (steps_.empty()) {
      stopped_ = true;
    }
    return;
  }
  if (steps_.empty()) {
    stopped_ = true;
    return;
  }
  if (!modal || !modal->isVisible() || modal == lastModal_) return;
  lastModal_ = modal;
  // Taken off the queue before it runs: a step that opens another modal lets Poll re-enter here,
  // and that window must get the following step.
  Step step = std::move(steps_.front());
  steps_.pop_front();
  step(modal);
}

void TypeText(QWidget* widget, const QString& text) {
  // Key events carrying the text itself, so letters outside Latin-1 arrive too.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

namespace {
void Note(QWidget* modal, std::vector<PromptSeen>* seen) {
  auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("InputQueryEdit"));
  ASSERT_NE(edit, nullptr) << "expected an input prompt, got " << modal->objectName().toStdString();
  if (!seen) return;
  PromptSeen s;
  s.caption = modal->windowTitle();
  if (auto* label = modal->findChild<QLabel*>(); label && label->isVisibleTo(modal)) s.prompt = label->text();
  s.value = edit->text();
  // An empty value also counts as all selected, since both strings are then empty.
  s.allSelected = edit->selectedText() == edit->text();
  s.maxLength = edit->maxLength();
  seen->push_back(s);
}
}  // namespace

ModalScript::Step TypeIntoPrompt(const QString& text, std::vector<PromptSeen>* seen) {
  return [text, seen](QWidget* modal) {
    Note(modal, seen);
    auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("InputQueryEdit"));
    // The ASSERT in Note returns from Note alone, so the edit is checked again here.
    if (!edit) return;
    // Enter alone would accept the shown value, so an empty answer first deletes the selection.
    if (text.isEmpty() && !edit->text().isEmpty()) QTest::keyClick(edit, Qt::Key_Delete);
    if (!text.isEmpty()) TypeText(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  };
}

ModalScript::Step CancelPrompt(std::vector<PromptSeen>* seen) {
  return [seen](QWidget* modal) {
    Note(modal, seen);
    if (auto* edit = modal->findChild<QLineEdit*>(QStringLiteral("InputQueryEdit")))
      QTest::keyClick(edit, Qt::Key_Escape);
  };
}
