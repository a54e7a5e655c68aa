// Property tables and the class registry.
#include "platform/classes/TypInfo.h"

#include <algorithm>
#include <mutex>

#include "platform/classes/Components.h"

namespace vcl {

// Builds the type descriptors of properties, searches class infos for properties, keeps the
// registry of classes, and reads or writes an object's property by name. By-name access goes from
// GetPropInfo to FindProp on the object's class info, then through the kind check in PropOfKind to
// the accessor stored in the TPropInfo. Descriptors, property entries and class infos are handed
// around by address, so they must outlive their users. The registry functions share one list
// behind one mutex.
TTypeInfo TTypeInfo::Enumeration(std::string name, std::vector<std::string> names) {
  TTypeInfo t(TTypeKind::tkEnumeration, std::move(name));
  t.FEnumNames = std::move(names);
  return t;
}

// Only the address of `element` is kept, so it must be a long-lived object, not a temporary.
TTypeInfo TTypeInfo::Set(std::string name, const TTypeInfo& element) {
  TTypeInfo t(TTypeKind::tkSet, std::move(name));
  t.FCompType = &element;
  return t;
}

// A function-local static is built on the first call, so class infos set up during static
// initialization can already use it, whatever the order of the source files.
const TTypeInfo& TypeInfoInteger() {
  static const TTypeInfo t(TTypeKind::tkInteger, "Integer");
  return t;
}
const TTypeInfo& TypeInfoInt64() {
  static const TTypeInfo t(TTypeKind::tkInt64, "Int64");
  return t;
}
const TTypeInfo& TypeInfoBoolean() {
  // The order fixes the ordinals: False is 0, True is 1.
  static const TTypeInfo t = TTypeInfo::Enumeration("Boolean", {"False", "True"});
  return t;
}
const TTypeInfo& TypeInfoDouble() {
  static const TTypeInfo t(TTypeKind::tkFloat, "Double");
  return t;
}
const TTypeInfo& TypeInfoString() {
  static const TTypeInfo t(TTypeKind::tkLString, "string");
  return t;
}
const TTypeInfo& TypeInfoStrings() {
  // FClass stays null here, and that is what makes IsStrings() true and tells a string list from
  // other tkClass properties.
  static const TTypeInfo t(TTypeKind::tkClass, "TStrings");
  return t;
}
const TTypeInfo& TypeInfoMethod() {
  static const TTypeInfo t(TTypeKind::tkMethod, "TNotifyEvent");
  return t;
}

std::string GetEnumName(const TTypeInfo& type, int64_t value) {
  const auto& names = type.EnumNames();
  // Checked while still signed: -1 cast to size_t would become a huge index. For Boolean, ordinal
  // 2 gives an empty string.
  if (value < 0 || value >= static_cast<int64_t>(names.size())) return std::string();
  return names[static_cast<size_t>(value)];
}

int32_t GetEnumValue(const TTypeInfo& type, std::string_view name) {
  const auto& names = type.EnumNames();
  for (size_t i = 0; i < names.size(); ++i)
    if (SameText(names[i], name)) return static_cast<int32_t>(i);
  return -1;
}

// Boolean counts too, since its kind is tkEnumeration.
bool TPropInfo::IsOrdinal() const {
  switch (Kind()) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkSet:
      return true;
    default:
      return false;
  }
}

bool TClassInfo::InheritsFrom(const TClassInfo& ancestor) const {
  // Class infos are compared by address, not name, and the walk starts at this class, so a class
  // inherits from itself.
  for (const TClassInfo* c = this; c; c = c->FParent)
    if (c == &ancestor) return true;
  return false;
}

std::vector<const TPropInfo*> TClassInfo::PropList() const {
  std::vector<const TClassInfo*> chain;
  for (const TClassInfo* c = this; c; c = c->FParent) chain.push_back(c);
  std::vector<const TPropInfo*> list;
  // The chain was collected from this class up to the root, so walking it backwards puts ancestors
  // first. A property redeclared in a descendant appears twice here, whereas FindProp returns only
  // the nearest one.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const TPropInfo& p : (*it)->FProps) list.push_back(&p);
  return list;
}

const TPropInfo* TClassInfo::FindProp(std::string_view name) const {
  for (const TClassInfo* c = this; c; c = c->FParent)
    for (const TPropInfo& p : c->FProps)
      if (SameText(p.Name, name)) return &p;
  return nullptr;
}

TComponent* TClassInfo::NewComponent(TComponent* owner) const {
  // The factory is empty when the class is abstract or has no constructor taking a TComponent*.
  if (!FNewComponent) RaiseFmt<EClassNotFound>("Class %s is not a component class", {FName});
  return FNewComponent(owner);
}

TCollectionItem* TClassInfo::NewItem(TCollection* collection) const {
  if (!FNewItem) RaiseFmt<EClassNotFound>("Class %s is not a collection item class", {FName});
  return FNewItem(collection);
}

namespace {
struct TClassRegistry {
  std::mutex Lock;
  std::vector<const TClassInfo*> Classes;
};
TClassRegistry& Registry() {
  static TClassRegistry r;
  return r;
}
// The caller must hold r.Lock. The mutex is not recursive, so calling GetClass from inside a
// locked section instead would lock it twice.
const TClassInfo* FindLocked(TClassRegistry& r, std::string_view name) {
  for (const TClassInfo* c : r.Classes)
    if (SameText(c->ClassName(), name)) return c;
  return nullptr;
}
}  // namespace

void RegisterClass(const TClassInfo& cls) {
  TClassRegistry& r = Registry();
  // Held across both lookup and insertion, so two threads cannot each find a name free and add it.
  std::lock_guard<std::mutex> g(r.Lock);
  const TClassInfo* known = FindLocked(r, cls.ClassName());
  if (known == &cls) return;
  if (known) RaiseFmt<EFilerError>("A class named %s already exists", {cls.ClassName()});
  r.Classes.push_back(&cls);
}

// Classes are registered one by one: if the third clashes, the exception leaves the first two
// registered.
void RegisterClasses(std::initializer_list<const TClassInfo*> classes) {
  for (const TClassInfo* c : classes) RegisterClass(*c);
}

void UnRegisterClass(const TClassInfo& cls) {
  TClassRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  // Searched by address, so another class registered under the same name stays.
  auto it = std::find(r.Classes.begin(), r.Classes.end(), &cls);
  if (it != r.Classes.end()) r.Classes.erase(it);
}

const TClassInfo* GetClass(std::string_view name) {
  TClassRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  return FindLocked(r, name);
}

const TClassInfo& FindClass(std::string_view name) {
  const TClassInfo* c = GetClass(name);
  if (!c) RaiseFmt<EClassNotFound>("Class %s not found", {std::string(name)});
  return *c;
}

namespace {
// Calling an accessor that was not set would throw std::bad_function_call, so the kind is checked
// before the entry is returned. An unknown name has already raised in GetPropInfo.
const TPropInfo& PropOfKind(TPersistent& instance, std::string_view name, bool ok(const TPropInfo&)) {
  const TPropInfo* p = GetPropInfo(instance, name);
  if (!ok(*p)) RaiseFmt<EPropertyError>("Invalid property type: %s", {p->PropType->Name()});
  return *p;
}
bool IsOrd(const TPropInfo& p) {
  return p.IsOrdinal();
}
bool IsEnum(const TPropInfo& p) {
  return p.Kind() == TTypeKind::tkEnumeration;
}
bool IsFloat(const TPropInfo& p) {
  return p.Kind() == TTypeKind::tkFloat;
}
bool IsStr(const TPropInfo& p) {
  return p.Kind() == TTypeKind::tkLString;
}
bool IsObj(const TPropInfo& p) {
  // String lists are excluded because they set GetStrings, not GetObj.
  return p.Kind() == TTypeKind::tkClass && !p.PropType->IsStrings();
}
}  // namespace

const TPropInfo* GetPropInfo(TPersistent& instance, std::string_view name) {
  const TPropInfo* p = instance.ClassType().FindProp(name);
  if (!p) RaiseFmt<EPropertyError>("Unknown property: \"%s\"", {std::string(name)});
  return p;
}

// A set comes back as its bit mask: ordinals 0 and 2 give 5.
int64_t GetOrdProp(TPersistent& instance, std::string_view name) {
  return PropOfKind(instance, name, IsOrd).GetOrd(instance);
}

void SetOrdProp(TPersistent& instance, std::string_view name, int64_t value) {
  PropOfKind(instance, name, IsOrd).SetOrd(instance, value);
}

std::string GetEnumProp(TPersistent& instance, std::string_view name) {
  const TPropInfo& p = PropOfKind(instance, name, IsEnum);
  // An ordinal without a name yields an empty string, not an exception.
  return GetEnumName(*p.PropType, p.GetOrd(instance));
}

void SetEnumProp(TPersistent& instance, std::string_view name, std::string_view value) {
  const TPropInfo& p = PropOfKind(instance, name, IsEnum);
  const int32_t v = GetEnumValue(*p.PropType, value);
  // Raised before the setter runs, so the property keeps its value. For Boolean, "true" maps to 1
  // and "maybe" to -1, which ends here.
  if (v < 0) RaiseFmt<EPropertyError>("Invalid enumeration value: %s", {std::string(value)});
  p.SetOrd(instance, v);
}

double GetFloatProp(TPersistent& instance, std::string_view name) {
  return PropOfKind(instance, name, IsFloat).GetFloat(instance);
}

void SetFloatProp(TPersistent& instance, std::string_view name, double value) {
  PropOfKind(instance, name, IsFloat).SetFloat(instance, value);
}

std::string GetStrProp(TPersistent& instance, std::string_view name) {
  return PropOfKind(instance, name, IsStr).GetStr(instance);
}

void SetStrProp(TPersistent& instance, std::string_view name, const std::string& value) {
  PropOfKind(instance, name, IsStr).SetStr(instance, value);
}

TObject* GetObjectProp(TPersistent& instance, std::string_view name) {
  return PropOfKind(instance, name, IsObj).GetObj(instance);
}

bool ObjectIsA(TObject* value, const TClassInfo& cls) {
  // The cast gives null for a null `value` or an object that is not a TPersistent, so both return
  // false.
  auto* p = dynamic_cast<TPersistent*>(value);
  return p && p->InheritsFrom(cls);
}

void SetObjectProp(TPersistent& instance, std::string_view name, TObject* value) {
  const TPropInfo& p = PropOfKind(instance, name, IsObj);
  if (!p.SetObj) RaiseFmt<EPropertyError>("Property %s is read-only", {p.Name});
  // Null skips the class check, so a reference can be cleared. ClassType() is non-null here
  // because IsObj has ruled out the string list type.
  if (value && !ObjectIsA(value, *p.PropType->ClassType())) throw EInvalidCast("Invalid class typecast");
  p.SetObj(instance, value);
}

}  // namespace vcl
