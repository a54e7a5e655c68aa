// Headless controls: the data a form's controls hold (place, caption, visible
// and enabled states, the action they follow), with nothing drawn. A host with
// a user interface shows them; tests and scripted hooks act on them directly.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classes/Components.h"

namespace vcl {

class TAction;

// The result a modal form or a message box ends with.
using TModalResult = int32_t;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;
constexpr TModalResult mrNoToAll = 9;
constexpr TModalResult mrYesToAll = 10;

// A control. Linked to an action, its caption, hint, enabled and visible
// states are the action's.
class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner) : TComponent(owner) {}
  ~TControl() override;

  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    Left = left, Top = top, Width = width, Height = height;
  }

  std::string Caption() const;
  void SetCaption(const std::string& value) { FCaption = value; }
  std::string Hint() const;
  void SetHint(const std::string& value) { FHint = value; }
  bool Enabled() const;
  void SetEnabled(bool value) { FEnabled = value; }
  bool Visible() const;
  void SetVisible(bool value) { FVisible = value; }
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }

  TAction* Action() const { return FAction; }
  void SetAction(TAction* action);

  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::string FCaption, FHint;
  bool FEnabled = true;
  bool FVisible = true;
  TAction* FAction = nullptr;
};

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* owner) : TControl(owner) {}
};

class TButton : public TControl {
 public:
  explicit TButton(TComponent* owner) : TControl(owner) {}
  // The button Enter presses.
  bool Default = false;
  // The result a click gives the form that holds the button (mrNone: none).
  TModalResult ModalResult = mrNone;
  // A click: runs the action (or OnClick) when the button is enabled and visible.
  std::function<void(TObject* sender)> OnClick;
  void Click();
};

}  // namespace vcl
