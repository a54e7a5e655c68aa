// Unit NVLDlgWait: the progress form of long operations, headless.
//
// The form is a state machine; it never blocks and draws nothing itself. A host
// with a user interface watches it through OnChange (and OnProgress) and draws
// what Visible says. A run: Show(text) arms a 500 ms timer; when the timer
// fires (Tick() on the form's clock finds it due) the form becomes visible only
// if the operation has not finished and the bar stands at 50 or below;
// Progress() moves the bar and lets the application process its messages;
// Close() ends the run. "Background Mode" hides the form and minimizes the
// application; restoring the application shows the form again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace nvl {

class TfrmWait {
 public:
  static constexpr int64_t kShowDelayMs = 500;

  TfrmWait();
  ~TfrmWait();
  TfrmWait(const TfrmWait&) = delete;
  TfrmWait& operator=(const TfrmWait&) = delete;

  // Starts a run with `message`; the form itself is not shown yet.
  void Show(const std::string& message);
  // Ends the run: the restore event goes back, the form hides, the application
  // is restored.
  void Close();
  // Sets the bar, tells the observer, runs the timer when due and lets the
  // application process its messages. Answers whether to go on (false once
  // Abort was pressed).
  bool Progress(int32_t percentDone);
  // Fires the timer when it is enabled and due on the clock.
  void Tick();

  // The form's own handlers.
  void ShowTimerTimer();
  void FormShow();
  void FormHide();
  bool MessageHook() { return false; }
  // "Abort".
  void btnCancelClick();
  // "Background Mode".
  void Button1Click();
  // The application's restore event while in background mode.
  void Restore();

  const std::string& Caption() const { return FCaption; }
  const std::string& MessageText() const { return FMessage; }
  int32_t Position() const { return FPosition; }
  bool Visible() const { return FVisible; }
  bool TimerEnabled() const { return FTimerEnabled; }
  bool Shown() const { return FShown; }
  bool Finished() const { return FFinished; }
  bool Aborted() const { return FAborted; }
  bool InBackground() const { return FInBackground; }

  // Milliseconds of a monotonic clock; replaceable for tests.
  std::function<int64_t()> Clock;
  // Sees every bar position set by Progress.
  std::function<void(int32_t position)> OnProgress;
  // Sees every change of the visible state, message or bar.
  std::function<void(const TfrmWait& form)> OnChange;

 private:
  void SetVisible(bool value);
  void Changed();

  std::string FCaption = "Please Wait...";
  std::string FMessage = "Wait...";
  int32_t FPosition = 0;
  bool FVisible = false;
  bool FTimerEnabled = false;
  int64_t FTimerStart = 0;
  std::function<void()> FSavedRestore;
  bool FRestoreSaved = false;
  bool FShown = false;
  bool FFinished = false;
  bool FAborted = false;
  bool FInBackground = false;
};

// The process's progress form, made by the component layer's start-up; null
// while the layer is not running.
extern TfrmWait* frmWait;

// The defaults of a long operation's Before, progress and After events when
// none is assigned (the caller leaves them out in SilentMode): the bar to 0
// and the form shown with `text`; the bar to `percentDone` and `continueRun`
// cleared once Abort was pressed; the form closed. Nothing without a form.
void WaitFormBefore(const std::string& text);
void WaitFormProgress(int32_t percentDone, bool& continueRun);
void WaitFormAfter();

// Make and free frmWait (the layer's start-up and shut-down call them).
void CreateWaitForm();
void FreeWaitForm();

}  // namespace nvl
