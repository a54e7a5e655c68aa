#include "platform/ui/AppEvnts.h"

#include <algorithm>

namespace vcl {

TApplicationEvents::TApplicationEvents(TComponent* owner) : TComponent(owner) {
  Application().FEvents.push_back(this);
}

TApplicationEvents::~TApplicationEvents() {
  auto& list = Application().FEvents;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool TApplication::Idle() {
  bool done = true;
  if (OnIdle) OnIdle(nullptr, done);
  // A handler may free components that listen: walk a copy and skip the gone.
  const std::vector<TApplicationEvents*> listeners = FEvents;
  for (TApplicationEvents* e : listeners) {
    if (std::find(FEvents.begin(), FEvents.end(), e) == FEvents.end()) continue;
    if (e->OnIdle) e->OnIdle(e, done);
  }
  return done;
}

}  // namespace vcl
