// Drives nested modal windows the way a user would: each step runs once a new
// modal window is on top, and may itself open further modals, which the
// following steps answer. A deadline closes whatever is still open.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <vector>

class ModalScript {
 public:
  using Step = std::function<void(QWidget* modal)>;

  explicit ModalScript(int timeoutMs = 10000);
  ~ModalScript();

  ModalScript& Then(Step step);
  // Begins watching; call right before the first modal call.
  void Start();
  bool Finished() const { return steps_.empty(); }
  bool TimedOut() const { return timedOut_; }

 private:
  void Poll();
  std::deque<Step> steps_;
  QPointer<QWidget> lastModal_;
  int timeoutMs_;
  qint64 deadline_ = 0;
  bool timedOut_ = false;
  bool stopped_ = false;
  std::shared_ptr<bool> alive_;
};

// What an input prompt showed when it opened.
struct PromptSeen {
  QString caption;
  QString prompt;
  QString value;
  bool allSelected = false;
  int maxLength = 0;
};

// Types text into the widget key by key, as a keyboard would.
void TypeText(QWidget* widget, const QString& text);

// Steps for an input prompt: note what it shows, type text over the selected
// value and press Enter; or press Escape.
ModalScript::Step TypeIntoPrompt(const QString& text, std::vector<PromptSeen>* seen = nullptr);
ModalScript::Step CancelPrompt(std::vector<PromptSeen>* seen = nullptr);
