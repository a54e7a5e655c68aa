// The progress form's states.
#include "nivoladb/components/NVLDlgWait.h"

#include <chrono>

#include "platform/ui/Forms.h"

namespace nvl {

TfrmWait* frmWait = nullptr;

TfrmWait::TfrmWait()
    : Clock([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }) {}

TfrmWait::~TfrmWait() {
  // A form freed in the middle of a run gives the application its restore
  // event back.
  if (FRestoreSaved) vcl::Application().OnRestore = FSavedRestore;
}

void TfrmWait::Changed() {
  if (OnChange) OnChange(*this);
}

// An unchanged value returns early, so the form handlers and OnChange run only on a real switch.
// Callers can't rely on FormHide to stop the timer of a form that was never visible.
void TfrmWait::SetVisible(bool value) {
  if (FVisible == value) return;
  FVisible = value;
  if (value)
    FormShow();
  else
    FormHide();
  Changed();
}

void TfrmWait::Show(const std::string& message) {
  FMessage = message;
  FAborted = false;
  // Saved once per run. A second Show during background mode would otherwise save the form's own
  // handler and lose the application's event.
  if (!FRestoreSaved) {
    FSavedRestore = vcl::Application().OnRestore;
    FRestoreSaved = true;
  }
  FShown = false;
  FFinished = false;
  FTimerEnabled = true;
  FTimerStart = Clock();
  Changed();
}

void TfrmWait::Tick() {
  if (FTimerEnabled && Clock() - FTimerStart >= kShowDelayMs) ShowTimerTimer();
}

// The timer fires once. At position 50 the form appears; at 51 it stays hidden for the rest of the
// run, since nothing arms the timer again.
void TfrmWait::ShowTimerTimer() {
  FTimerEnabled = false;
  if (!FFinished && FPosition <= 50) SetVisible(true);
  vcl::Application().ProcessMessages();
}

void TfrmWait::FormShow() {
  FTimerEnabled = false;
  FShown = true;
}

void TfrmWait::FormHide() {
  FTimerEnabled = false;
  if (FShown) FShown = false;
}

bool TfrmWait::Progress(int32_t percentDone) {
  if (FPosition != percentDone) {
    // Out-of-range values are cut to the ends, so 120 is stored as 100 and -5 as 0.
    FPosition = percentDone < 0 ? 0 : (percentDone > 100 ? 100 : percentDone);
    Changed();
  }
  if (OnProgress) OnProgress(FPosition);
  Tick();
  vcl::Application().ProcessMessages();
  return !FAborted;
}

void TfrmWait::btnCancelClick() {
  FAborted = true;
}

void TfrmWait::Button1Click() {
  vcl::Application().OnRestore = [this] { Restore(); };
  FInBackground = true;
  SetVisible(false);
  vcl::Application().Minimize();
  vcl::Application().ProcessMessages();
}

void TfrmWait::Restore() {
  vcl::Application().OnRestore = FSavedRestore;
  FInBackground = false;
  // Show starts a new wait; the saved event stays the one from before the run.
  const std::string message = FMessage;
  // The application's event was put back above, so with the flag cleared Show saves that same
  // event again.
  FRestoreSaved = false;
  Show(message);
  vcl::Application().ProcessMessages();
}

void TfrmWait::Close() {
  if (FRestoreSaved) {
    vcl::Application().OnRestore = FSavedRestore;
    FRestoreSaved = false;
    FSavedRestore = nullptr;
  }
  SetVisible(false);
  // Needed although FormHide does it too: if the form never appeared, SetVisible(false) returned
  // early and the timer would still be armed.
  FTimerEnabled = false;
  FInBackground = false;
  if (vcl::Application().Minimized) vcl::Application().Restore();
  FFinished = true;
}

void WaitFormBefore(const std::string& text) {
  if (!frmWait) return;
  // The bar goes back to 0 before the timer is armed; a 100 left from the last run would keep the
  // form from appearing.
  frmWait->Progress(0);
  frmWait->Show(text);
}

void WaitFormProgress(int32_t percentDone, bool& continueRun) {
  if (frmWait) continueRun = frmWait->Progress(percentDone);
}

void WaitFormAfter() {
  if (frmWait) frmWait->Close();
}

void CreateWaitForm() {
  if (!frmWait) frmWait = new TfrmWait();
}

void FreeWaitForm() {
  delete frmWait;
  frmWait = nullptr;
}

}  // namespace nvl
