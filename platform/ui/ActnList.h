// Action lists: named commands with a caption, a shortcut and enabled and
// visible states, brought up to date by the list's update handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/classes/Components.h"

namespace vcl {

class TActionList;

// A key with its shift state: the key code or-ed with scShift, scCtrl, scAlt.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;
constexpr uint16_t VK_F2 = 0x71;
constexpr uint16_t VK_ESCAPE = 0x1B;
constexpr TShortCut ShortCut(uint16_t key, TShortCut shift) {
  return static_cast<TShortCut>(key | shift);
}

class TAction : public TComponent {
 public:
  explicit TAction(TComponent* owner) : TComponent(owner) {}
  ~TAction() override;

  std::string Caption;
  std::string Hint;
  TShortCut ShortCutKey = 0;
  bool Enabled = true;
  bool Visible = true;
  bool Checked = false;
  std::function<void(TObject* sender)> OnExecute;
  // Sets the states when the list's handler did not.
  std::function<void(TObject* sender)> OnUpdate;

  TActionList* ActionList() const { return FActionList; }
  void SetActionList(TActionList* list);

  // The list's update handler, or, when it leaves the action unhandled, the
  // action's own OnUpdate. True when one of them handled it.
  bool Update();
  // Brings the states up to date, then runs OnExecute when the action is
  // enabled; true when it ran.
  bool Execute();

 private:
  friend class TActionList;
  TActionList* FActionList = nullptr;
};

class TActionList : public TComponent {
 public:
  explicit TActionList(TComponent* owner) : TComponent(owner) {}
  ~TActionList() override;

  int32_t ActionCount() const { return static_cast<int32_t>(FActions.size()); }
  TAction* Actions(int32_t index) const;

  // Called for each action being brought up to date; setting `handled` keeps
  // the action's own OnUpdate from running.
  std::function<void(TAction* action, bool& handled)> OnUpdate;
  // Brings every action up to date, as the idle time of an application does.
  void UpdateActions();
  // The action whose shortcut is `key`, executed; false when none is or it is
  // disabled.
  bool IsShortCut(TShortCut key);

 private:
  friend class TAction;
  std::vector<TAction*> FActions;
};

}  // namespace vcl
