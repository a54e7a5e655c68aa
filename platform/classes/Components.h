// The component model of the class library stand-in: TObject, the owned
// component tree with its insert/remove notifications and free notifications,
// and the component state.
//
// Lifetime: a component with an owner is freed by that owner; one without an
// owner is freed by whoever created it, through Free() (TComponentPtr does that).
// Free() runs the virtual BeforeDestruction() first, so that a derived class can
// close itself with full virtual dispatch before any destructor runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace vcl {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// A notification handler: the platform's method taking the sender.
using TNotifyEvent = std::function<void(TObject* sender)>;

enum TOperation : uint8_t { opInsert, opRemove };

// The plain event: a method bound to its object, given the sender.
using TNotifyEvent = std::function<void(TObject* sender)>;

// Component state flags, combined in a TComponentState bit set.
enum TComponentStateFlag : uint8_t { csLoading, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = uint32_t;
constexpr bool InState(TComponentState s, TComponentStateFlag f) { return (s & (1u << f)) != 0; }

class TComponent : public TObject {
 public:
  // The component joins the owner's list at once (so that the owner frees it even
  // when a derived constructor fails), but the owner hears of it (opInsert) only
  // from AfterConstruction(), once the derived class is complete. Create<T>()
  // does both.
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  // Called once construction has completed: sends opInsert to the owner.
  virtual void AfterConstruction();
  // Called by Free() before the destructors: marks the component as destroying.
  virtual void BeforeDestruction();
  // BeforeDestruction(), then delete. Null-safe.
  void Free();

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  // Raises EComponentError "A component named %s already exists" when a sibling
  // of the same owner has the name (compared without regard to ASCII case).
  void SetName(const std::string& name);

  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  TComponent* Components(int32_t index) const;
  TComponent* FindComponent(const std::string& name) const;
  // Takes an unowned component into this one's list and notifies opInsert.
  void InsertComponent(TComponent* component);
  // Notifies opRemove, then takes the component out of the list; it becomes unowned.
  void RemoveComponent(TComponent* component);

  TComponentState ComponentState() const { return FComponentState; }
  bool IsLoading() const { return InState(FComponentState, csLoading); }
  bool IsDesigning() const { return InState(FComponentState, csDesigning); }
  bool IsDestroying() const { return InState(FComponentState, csDestroying); }
  // The design state spreads to every owned component.
  void SetDesigning(bool value);
  // Marks the start of reading the component from its stored form; Loaded() ends it.
  void BeginLoading();
  virtual void Loaded();

  // `component` will hear opRemove when this one is freed, and the other way
  // round. RemoveFreeNotification cancels both directions.
  void FreeNotification(TComponent* component);
  void RemoveFreeNotification(TComponent* component);

  // Sent for every component inserted into or removed from this one's list, and
  // for each freed component that asked for a free notification. The base relays
  // it to every owned component; a component freed during the walk is skipped
  // and the walk goes on.
  virtual void Notification(TComponent* component, TOperation operation);

 protected:
  void SetComponentStateFlag(TComponentStateFlag flag, bool on);

 private:
  void DestroyComponents();
  void SendFreeNotifications();
  bool Owns(const TComponent* c) const;

  TComponent* FOwner = nullptr;
  std::string FName;
  TComponentState FComponentState = 0;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

VCL_EXCEPTION_CLASS(EComponentError, Exception);

// Two-phase creation: constructs T with the owner (and further arguments), then
// runs AfterConstruction. A failure in either frees what was built.
template <class T, class... A>
T* Create(TComponent* owner, A&&... args) {
  T* c = new T(owner, std::forward<A>(args)...);
  try {
    c->AfterConstruction();
  } catch (...) {
    c->Free();
    throw;
  }
  return c;
}

struct TComponentFree {
  void operator()(TComponent* c) const { c->Free(); }
};
// Holds an unowned component and frees it through Free().
template <class T>
using TComponentPtr = std::unique_ptr<T, TComponentFree>;

template <class T, class... A>
TComponentPtr<T> CreateUnowned(A&&... args) {
  return TComponentPtr<T>(Create<T>(nullptr, std::forward<A>(args)...));
}

}  // namespace vcl
