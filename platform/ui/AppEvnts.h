// Application-events components: each one receives the application's events
// (the idle moment) through handlers of its own, so that several parts of a
// program can listen without replacing each other's TApplication hooks.
#pragma once

#include <functional>

#include "platform/classes/Components.h"
#include "platform/ui/Forms.h"

namespace vcl {

class TApplicationEvents : public TComponent {
 public:
  explicit TApplicationEvents(TComponent* owner);
  ~TApplicationEvents() override;

  // Called at every idle moment of the application (TApplication::Idle).
  std::function<void(TObject* sender, bool& done)> OnIdle;
};

}  // namespace vcl
