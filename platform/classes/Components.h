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

#include "platform/classes/TypInfo.h"
#include "platform/rtl/SysUtils.h"

// Declares a class's own class info; VCL_DEFINE_CLASS_INFO in the source
// describes it (see TypInfo.h).
#define VCL_DECLARE_CLASS_INFO                    \
 public:                                          \
  static const ::vcl::TClassInfo& StaticClass();  \
  const ::vcl::TClassInfo& ClassType() const override;

// `Spec` is empty, or `inline` for a definition in a header.
#define VCL_DEFINE_CLASS_INFO_SPEC(Spec, Class, Parent, ...)                                       \
  Spec const ::vcl::TClassInfo& Class::StaticClass() {                                             \
    static const ::vcl::TClassInfo info(std::type_identity<Class>{}, #Class, &Parent::StaticClass(), \
                                        __VA_ARGS__);                                              \
    return info;                                                                                   \
  }                                                                                                \
  Spec const ::vcl::TClassInfo& Class::ClassType() const { return StaticClass(); }

#define VCL_DEFINE_CLASS_INFO(Class, Parent, ...) VCL_DEFINE_CLASS_INFO_SPEC(, Class, Parent, __VA_ARGS__)

namespace vcl {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

class TFiler;

// Base of every object with published properties: its class info, copying
// between objects, and extra stored properties beyond the published ones.
class TPersistent : public TObject {
 public:
  static const TClassInfo& StaticClass();
  virtual const TClassInfo& ClassType() const;
  const std::string& ClassName() const { return ClassType().ClassName(); }
  bool InheritsFrom(const TClassInfo& cls) const { return ClassType().InheritsFrom(cls); }

  // Copies `source` into this object. The base hands the work to
  // source.AssignTo(*this); a class that knows its sources overrides Assign.
  virtual void Assign(const TPersistent& source);
  // Defines the properties stored beside the published ones (TFiler::DefineProperty);
  // the base defines none.
  virtual void DefineProperties(TFiler& filer);

  // Tells a text-form reader at work on this thread that the object is gone.
  ~TPersistent() override;

 protected:
  // Raises EConvertError "Cannot assign a %s to a %s" unless overridden.
  virtual void AssignTo(TPersistent& dest) const;
};

enum TOperation : uint8_t { opInsert, opRemove };

// The plain event: a method bound to its object, given the sender.
using TNotifyEvent = std::function<void(TObject* sender)>;

// Component state flags, combined in a TComponentState bit set.
enum TComponentStateFlag : uint8_t { csLoading, csReading, csWriting, csDestroying, csDesigning };
using TComponentState = uint32_t;
constexpr bool InState(TComponentState s, TComponentStateFlag f) { return (s & (1u << f)) != 0; }

class TComponent : public TPersistent {
  VCL_DECLARE_CLASS_INFO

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
  // of the same owner has the name (compared without regard to ASCII case), and
  // "'%s' is not a valid component name" for a name that is not empty and not
  // an identifier (ASCII letters, digits and "_", not starting with a digit).
  void SetName(const std::string& name);

  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  TComponent* Components(int32_t index) const;
  TComponent* FindComponent(const std::string& name) const;
  // Takes an unowned component into this one's list and notifies opInsert.
  void InsertComponent(TComponent* component);
  // Notifies opRemove, then takes the component out of the list; it becomes unowned.
  void RemoveComponent(TComponent* component);

  // A number the component's user keeps with it (the library never reads it).
  intptr_t Tag = 0;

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

  // The components written inside this one when it is the root of a stored
  // text form, each passed to `proc`; the base has none (a form offers the
  // components it owns).
  virtual void GetChildren(const std::function<void(TComponent*)>& proc, TComponent* root);

 protected:
  void SetComponentStateFlag(TComponentStateFlag flag, bool on);

 private:
  void DestroyComponents();
  void SendFreeNotifications();
  bool Owns(const TComponent* c) const;
  friend class TReader;
  friend class TWriter;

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

template <class C>
TComponent* TClassInfo::CreateComponentOf(TComponent* owner) {
  return Create<C>(owner);
}

template <class C>
template <class G, class S>
TPropDecl TPropertyTable<C>::Object(std::string name, const TClassInfo& cls, G get, S set) {
  TPropInfo& p = Add(std::move(name), cls.TypeInfo());
  p.GetObj = [get](TObject& o) -> TObject* {
    auto&& r = detail::InvokeGet<C>(get, o);
    if constexpr (std::is_pointer_v<std::remove_cvref_t<decltype(r)>>)
      return r;
    else
      return &r;
  };
  if constexpr (!std::is_null_pointer_v<S>) {
    p.SetObj = [set](TObject& o, TObject* v) {
      using R = std::remove_cvref_t<decltype(detail::InvokeGet<C>(std::declval<const G&>(), o))>;
      using P = std::conditional_t<std::is_pointer_v<R>, R, R*>;
      detail::InvokeSet<C>(set, o, dynamic_cast<P>(v));
    };
  }
  return TPropDecl(p);
}

}  // namespace vcl
