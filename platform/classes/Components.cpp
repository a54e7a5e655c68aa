// The component tree and its notifications.
#include "platform/classes/Components.h"

#include <algorithm>

#include "platform/classes/Lists.h"
#include "platform/classes/Streaming.h"

namespace vcl {

namespace {
// A pointer that is not in the list is ignored, which lets callers erase without checking first.
void Erase(std::vector<TComponent*>& v, const TComponent* c) {
  auto it = std::find(v.begin(), v.end(), c);
  if (it != v.end()) v.erase(it);
}
}  // namespace

const TClassInfo& TPersistent::StaticClass() {
  // Built on the first call, so it does not depend on the order in which globals of different
  // source files are initialised.
  static const TClassInfo info(std::type_identity<TPersistent>{}, "TPersistent", nullptr,
                               [](TPropertyTable<TPersistent>&) {});
  return info;
}

const TClassInfo& TPersistent::ClassType() const { return StaticClass(); }

TPersistent::~TPersistent() { TReader::ObjectDestroyed(this); }

// A class that cannot copy from source hands the job to source's AssignTo. If that is not
// overridden either, the base AssignTo raises, so a pair of classes needs support on one side
// only.
void TPersistent::Assign(const TPersistent& source) { source.AssignTo(*this); }

void TPersistent::AssignTo(TPersistent& dest) const {
  RaiseFmt<EConvertError>("Cannot assign a %s to a %s", {ClassName(), dest.ClassName()});
}

void TPersistent::DefineProperties(TFiler&) {}

// The name is stored in the object's header line, not as a property.
VCL_DEFINE_CLASS_INFO(TComponent, TPersistent, [](TPropertyTable<TComponent>& p) {
  p.String("Name", &TComponent::Name, &TComponent::SetName).Stored(false);
})

void TComponent::GetChildren(const std::function<void(TComponent*)>&, TComponent*) {}

// Joins the owner's list directly rather than through InsertComponent, because the object is not
// complete yet; the opInsert notice waits for AfterConstruction.
TComponent::TComponent(TComponent* owner) {
  if (owner) {
    owner->FComponents.push_back(this);
    FOwner = owner;
    if (owner->IsDesigning()) SetComponentStateFlag(csDesigning, true);
  }
}

TComponent::~TComponent() {
  // A component deleted without Free() still leaves no dangling pointer behind;
  // the receivers then see only the base class.
  SetComponentStateFlag(csDestroying, true);
  // After Free() these steps normally find empty lists and no owner, and do nothing.
  DestroyComponents();
  SendFreeNotifications();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::AfterConstruction() {
  if (FOwner) FOwner->Notification(this, opInsert);
}

void TComponent::BeforeDestruction() { SetComponentStateFlag(csDestroying, true); }

void TComponent::Free() {
  BeforeDestruction();
  // Owned components go first, while this one is still complete; then everyone
  // who watches it hears of its removal with its full class still in place.
  DestroyComponents();
  SendFreeNotifications();
  if (FOwner) FOwner->RemoveComponent(this);
  delete this;
}

void TComponent::SendFreeNotifications() {
  while (!FFreeNotifies.empty()) {
    // The link is removed on both sides before the call, so the receiver is told once. The list is
    // tested anew each round because a receiver may change it.
    TComponent* c = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    Erase(c->FFreeNotifies, this);
    c->Notification(this, opRemove);
  }
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* c = FComponents.back();
    // Detaching first shortens the list and clears the child's owner, so the child's Free() does
    // not call back into this list. The newest component goes first.
    RemoveComponent(c);
    c->Free();
  }
}

namespace {
// A component name is an identifier: it is written unquoted in the text form.
bool IsValidIdent(const std::string& s) {
  // Plain ASCII ranges, independent of the locale: "Edit1" passes, "1Edit" fails on its first
  // character and "Edit 1" on the space.
  auto start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (s.empty() || !start(s[0])) return false;
  for (char c : s)
    if (!start(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}
}  // namespace

void TComponent::SetName(const std::string& name) {
  if (name == FName) return;
  if (!name.empty() && !IsValidIdent(name)) RaiseFmt<EComponentError>("'%s' is not a valid component name", {name});
  if (FOwner && !name.empty()) {
    TComponent* other = FOwner->FindComponent(name);
    // FindComponent ignores case, so changing "edit1" to "Edit1" finds this very component, which
    // must not count as a clash.
    if (other && other != this) RaiseFmt<EComponentError>("A component named %s already exists", {name});
  }
  FName = name;
}

TComponent* TComponent::Components(int32_t index) const {
  if (index < 0 || index >= ComponentCount()) RaiseListIndexError(index);
  return FComponents[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // Unnamed components are allowed in any number, so an empty name must not match one of them.
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, name)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  // A component that has an owner is left where it is; it has to be removed there before it can be
  // inserted here.
  if (!component || component->FOwner) return;
  if (!component->FName.empty() && FindComponent(component->FName))
    RaiseFmt<EComponentError>("A component named %s already exists", {component->FName});
  FComponents.push_back(component);
  component->FOwner = this;
  Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
  if (!component || component->FOwner != this) return;
  // Sent while the component is still listed and owned, so the walk in Notification reaches it and
  // its siblings alike.
  Notification(component, opRemove);
  Erase(FComponents, component);
  component->FOwner = nullptr;
}

void TComponent::SetDesigning(bool value) {
  SetComponentStateFlag(csDesigning, value);
  for (TComponent* c : FComponents) c->SetDesigning(value);
}

void TComponent::BeginLoading() { SetComponentStateFlag(csLoading, true); }

void TComponent::Loaded() { SetComponentStateFlag(csLoading, false); }

// Records the link in both lists, so whichever of the two is destroyed first can tell the other.
// The searches keep a repeated call from causing a second notice.
void TComponent::FreeNotification(TComponent* component) {
  if (!component || component == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
    FFreeNotifies.push_back(component);
  if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
      component->FFreeNotifies.end())
    component->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
  if (!component) return;
  Erase(FFreeNotifies, component);
  Erase(component->FFreeNotifies, this);
}

// Passes the notice down the whole tree of owned components, so an override has to call the
// inherited version or its own components hear nothing.
void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == opRemove && component) Erase(FFreeNotifies, component);
  // The walk runs over a copy; a component that left the list meanwhile (freed by
  // an earlier receiver) is skipped.
  const std::vector<TComponent*> snapshot = FComponents;
  for (TComponent* c : snapshot)
    if (Owns(c)) c->Notification(component, operation);
}

// Compares pointers without following them, so c may already be freed. Only direct children count.
bool TComponent::Owns(const TComponent* c) const {
  return std::find(FComponents.begin(), FComponents.end(), c) != FComponents.end();
}

// The flag is a bit number, not a mask: a flag of value 3 switches the bit worth 8.
void TComponent::SetComponentStateFlag(TComponentStateFlag flag, bool on) {
  if (on)
    FComponentState |= 1u << flag;
  else
    FComponentState &= ~(1u << flag);
}

}  // namespace vcl
