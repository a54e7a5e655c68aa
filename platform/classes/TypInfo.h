// Run-time type information for published properties, and the registry of
// classes by name.
//
// Every class that is streamed, registered or inspected by property name
// describes itself once in a TClassInfo: its name, its parent's class info, its
// published properties in declaration order, and how to create an instance (a
// component from its owner, a collection item from its collection). A property
// has a name, a type (TTypeInfo: kind and type name, the value names of an
// enumeration, the element type of a set, the class of an object), a getter and
// a setter, an ordinal default (absent: always stored) and a stored predicate.
//
// Declaring a class:
//
//   class TFoo : public TComponent {
//     VCL_DECLARE_CLASS_INFO
//    ...
//   };
//   VCL_DEFINE_CLASS_INFO(TFoo, TComponent, [](vcl::TPropertyTable<TFoo>& p) {
//     p.String("Caption", &TFoo::Caption, &TFoo::SetCaption);
//     p.Integer("Size", &TFoo::Size, &TFoo::SetSize).Default(0);
//   })
//
// A class that does not declare its own info reports its nearest declaring
// ancestor's name and properties.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace vcl {

class TObject;
class TPersistent;
class TComponent;
class TCollection;
class TCollectionItem;
class TStringList;
class TClassInfo;

// The kinds of the platform, with their original ordinals.
enum class TTypeKind : uint8_t {
  tkUnknown = 0,
  tkInteger = 1,
  tkChar = 2,
  tkEnumeration = 3,
  tkFloat = 4,
  tkString = 5,
  tkSet = 6,
  tkClass = 7,
  tkMethod = 8,
  tkWChar = 9,
  tkLString = 10,
  tkWString = 11,
  tkVariant = 12,
  tkArray = 13,
  tkRecord = 14,
  tkInterface = 15,
  tkInt64 = 16,
  tkDynArray = 17
};

// The type of a property. Built-in types are the functions below; an
// enumeration or a set is declared once as a static object by its user.
class TTypeInfo {
 public:
  TTypeInfo(TTypeKind kind, std::string name) : FKind(kind), FName(std::move(name)) {}
  // An enumeration whose values are the ordinals 0 .. names.size() - 1.
  static TTypeInfo Enumeration(std::string name, std::vector<std::string> names);
  // A set of the values of `element` (an enumeration of at most 64 values),
  // held as a bit mask with bit n for ordinal n.
  static TTypeInfo Set(std::string name, const TTypeInfo& element);

  TTypeKind Kind() const { return FKind; }
  const std::string& Name() const { return FName; }
  const std::vector<std::string>& EnumNames() const { return FEnumNames; }
  const TTypeInfo* CompType() const { return FCompType; }
  // tkClass: the class described, or null for the string list type.
  const TClassInfo* ClassType() const { return FClass; }
  bool IsStrings() const { return FKind == TTypeKind::tkClass && FClass == nullptr; }

 private:
  friend class TClassInfo;
  TTypeKind FKind;
  std::string FName;
  std::vector<std::string> FEnumNames;
  const TTypeInfo* FCompType = nullptr;
  const TClassInfo* FClass = nullptr;
};

const TTypeInfo& TypeInfoInteger();  // "Integer", 32 bits
const TTypeInfo& TypeInfoInt64();    // "Int64"
const TTypeInfo& TypeInfoBoolean();  // "Boolean": False, True
const TTypeInfo& TypeInfoDouble();   // "Double"
const TTypeInfo& TypeInfoString();   // "string", a long string
const TTypeInfo& TypeInfoStrings();  // "TStrings", a string list held by the object
const TTypeInfo& TypeInfoMethod();   // "TNotifyEvent", an event

// The name of ordinal `value` of an enumeration, empty when out of range.
std::string GetEnumName(const TTypeInfo& type, int64_t value);
// The ordinal of `name` (compared without regard to ASCII case), -1 when none.
int32_t GetEnumValue(const TTypeInfo& type, std::string_view name);

// One published property. Only the accessors of its kind are set: ordinals
// (integer, Int64, enumeration, Boolean, set) go through GetOrd/SetOrd,
// tkFloat through GetFloat/SetFloat, tkLString through GetStr/SetStr, the string
// list type through GetStrings (read into in place), other tkClass properties
// through GetObj/SetObj (SetObj may be empty for an owned sub-object). Events
// (tkMethod) have no accessors: they are neither written nor read.
struct TPropInfo {
  std::string Name;
  const TTypeInfo* PropType = nullptr;
  std::function<int64_t(TObject&)> GetOrd;
  std::function<void(TObject&, int64_t)> SetOrd;
  std::function<double(TObject&)> GetFloat;
  std::function<void(TObject&, double)> SetFloat;
  std::function<std::string(TObject&)> GetStr;
  std::function<void(TObject&, const std::string&)> SetStr;
  std::function<TObject*(TObject&)> GetObj;
  std::function<void(TObject&, TObject*)> SetObj;
  std::function<TStringList*(TObject&)> GetStrings;
  // The ordinal default: the value is not written when it equals it. Absent,
  // an ordinal is always written.
  std::optional<int64_t> Default;
  // Null: stored.
  std::function<bool(TObject&)> StoredProc;

  TTypeKind Kind() const { return PropType->Kind(); }
  bool IsStored(TObject& instance) const { return !StoredProc || StoredProc(instance); }
  bool IsOrdinal() const;
};

// Fluent access to a property while it is being described.
class TPropDecl {
 public:
  explicit TPropDecl(TPropInfo& p) : FProp(p) {}
  TPropDecl& Default(int64_t value) {
    FProp.Default = value;
    return *this;
  }
  TPropDecl& Stored(bool value) {
    if (!value) FProp.StoredProc = [](TObject&) { return false; };
    return *this;
  }
  TPropDecl& Stored(std::function<bool(TObject&)> pred) {
    FProp.StoredProc = std::move(pred);
    return *this;
  }

 private:
  TPropInfo& FProp;
};

namespace detail {
template <class C, class G>
auto InvokeGet(const G& g, TObject& o) -> decltype(auto) {
  return std::invoke(g, static_cast<C&>(o));
}
template <class C, class S, class V>
void InvokeSet(const S& s, TObject& o, V&& v) {
  if constexpr (std::is_member_object_pointer_v<S>)
    static_cast<C&>(o).*s = std::forward<V>(v);
  else
    std::invoke(s, static_cast<C&>(o), std::forward<V>(v));
}
}  // namespace detail

// Describes the published properties of class C. A getter is a member function,
// a data member or a callable taking C&; a setter is a member function, a data
// member or a callable taking C& and the value.
template <class C>
class TPropertyTable {
 public:
  explicit TPropertyTable(std::vector<TPropInfo>& props) : FProps(props) {}

  template <class G, class S>
  TPropDecl Integer(std::string name, G get, S set) {
    return Ordinal(std::move(name), TypeInfoInteger(), get, set);
  }
  template <class G, class S>
  TPropDecl Int64(std::string name, G get, S set) {
    return Ordinal(std::move(name), TypeInfoInt64(), get, set);
  }
  template <class G, class S>
  TPropDecl Boolean(std::string name, G get, S set) {
    return Ordinal(std::move(name), TypeInfoBoolean(), get, set);
  }
  // An enumeration or a set; the getter yields the ordinal (or bit mask), the
  // setter receives it converted to its parameter type.
  template <class G, class S>
  TPropDecl Ordinal(std::string name, const TTypeInfo& type, G get, S set) {
    TPropInfo& p = Add(std::move(name), type);
    p.GetOrd = [get](TObject& o) { return static_cast<int64_t>(detail::InvokeGet<C>(get, o)); };
    p.SetOrd = [set](TObject& o, int64_t v) {
      using V = std::remove_cvref_t<decltype(detail::InvokeGet<C>(std::declval<G>(), o))>;
      detail::InvokeSet<C>(set, o, static_cast<V>(v));
    };
    return TPropDecl(p);
  }
  template <class G, class S>
  TPropDecl Float(std::string name, G get, S set) {
    TPropInfo& p = Add(std::move(name), TypeInfoDouble());
    p.GetFloat = [get](TObject& o) { return static_cast<double>(detail::InvokeGet<C>(get, o)); };
    p.SetFloat = [set](TObject& o, double v) { detail::InvokeSet<C>(set, o, v); };
    return TPropDecl(p);
  }
  template <class G, class S>
  TPropDecl String(std::string name, G get, S set) {
    TPropInfo& p = Add(std::move(name), TypeInfoString());
    p.GetStr = [get](TObject& o) { return std::string(detail::InvokeGet<C>(get, o)); };
    p.SetStr = [set](TObject& o, const std::string& v) { detail::InvokeSet<C>(set, o, v); };
    return TPropDecl(p);
  }
  // A string list owned by the object; the getter yields it (reference or
  // pointer). Reading fills it in place.
  template <class G>
  TPropDecl Strings(std::string name, G get) {
    TPropInfo& p = Add(std::move(name), TypeInfoStrings());
    p.GetStrings = [get](TObject& o) -> TStringList* { return AddressOf(detail::InvokeGet<C>(get, o)); };
    return TPropDecl(p);
  }
  // A reference to a component, or an owned persistent sub-object (a
  // collection, an object whose properties are written with the property's
  // name as prefix). `cls` is the declared class; `set` may be nullptr for a
  // sub-object that is read in place.
  template <class G, class S>
  TPropDecl Object(std::string name, const TClassInfo& cls, G get, S set);
  // An event: declared so that a stored handler line is skipped.
  TPropDecl Event(std::string name) { return TPropDecl(Add(std::move(name), TypeInfoMethod())); }

 private:
  template <class T>
  static TStringList* AddressOf(T& v) {
    return &v;
  }
  template <class T>
  static TStringList* AddressOf(T* v) {
    return v;
  }
  TPropInfo& Add(std::string name, const TTypeInfo& type) {
    FProps.push_back(TPropInfo{});
    FProps.back().Name = std::move(name);
    FProps.back().PropType = &type;
    return FProps.back();
  }
  std::vector<TPropInfo>& FProps;
};

// The description of one class: name, parent, properties, and its factory.
class TClassInfo {
 public:
  template <class C, class F>
  TClassInfo(std::type_identity<C>, std::string name, const TClassInfo* parent, F&& describe)
      : FName(std::move(name)), FParent(parent), FTypeInfo(TTypeKind::tkClass, FName) {
    FTypeInfo.FClass = this;
    TPropertyTable<C> table(FProps);
    describe(table);
    if constexpr (!std::is_abstract_v<C> && std::is_constructible_v<C, TComponent*>)
      FNewComponent = [](TComponent* owner) -> TComponent* { return CreateComponentOf<C>(owner); };
    if constexpr (!std::is_abstract_v<C> && std::is_constructible_v<C, TCollection*>)
      FNewItem = [](TCollection* collection) -> TCollectionItem* { return new C(collection); };
  }
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;

  const std::string& ClassName() const { return FName; }
  const TClassInfo* Parent() const { return FParent; }
  // The class info as a property type (kind tkClass, the class name).
  const TTypeInfo& TypeInfo() const { return FTypeInfo; }
  // This class or a descendant of `ancestor`.
  bool InheritsFrom(const TClassInfo& ancestor) const;
  // The class's own properties, in declaration order.
  const std::vector<TPropInfo>& OwnProps() const { return FProps; }
  // Every published property, the ancestors' first.
  std::vector<const TPropInfo*> PropList() const;
  // The property of that name (compared without regard to ASCII case), the
  // class's own before its ancestors', or null.
  const TPropInfo* FindProp(std::string_view name) const;

  bool IsComponentClass() const { return static_cast<bool>(FNewComponent); }
  // A new component of this class with `owner` (fully constructed, inserted into
  // the owner); raises EClassNotFound when the class cannot make components.
  TComponent* NewComponent(TComponent* owner) const;
  // A new item of this class in `collection`; raises EClassNotFound when the
  // class cannot make collection items.
  TCollectionItem* NewItem(TCollection* collection) const;

 private:
  template <class C>
  static TComponent* CreateComponentOf(TComponent* owner);
  std::string FName;
  const TClassInfo* FParent;
  TTypeInfo FTypeInfo;
  std::vector<TPropInfo> FProps;
  std::function<TComponent*(TComponent*)> FNewComponent;
  std::function<TCollectionItem*(TCollection*)> FNewItem;
};

VCL_EXCEPTION_CLASS(EFilerError, EStreamError);
VCL_EXCEPTION_CLASS(EClassNotFound, EFilerError);
VCL_EXCEPTION_CLASS(EPropertyError, Exception);

// The process-wide registry of classes by name (compared without regard to
// ASCII case). Registering a class twice is harmless; another class under a
// registered name raises EFilerError "A class named %s already exists".
void RegisterClass(const TClassInfo& cls);
void RegisterClasses(std::initializer_list<const TClassInfo*> classes);
// Removes the class when it is the one registered under its name.
void UnRegisterClass(const TClassInfo& cls);
// The registered class of that name, or null.
const TClassInfo* GetClass(std::string_view name);
// The same, raising EClassNotFound "Class %s not found".
const TClassInfo& FindClass(std::string_view name);

// Access by property name on a persistent object. A missing property raises
// EPropertyError "Unknown property: \"%s\""; a property of another kind raises
// EPropertyError "Invalid property type: %s".
const TPropInfo* GetPropInfo(TPersistent& instance, std::string_view name);
int64_t GetOrdProp(TPersistent& instance, std::string_view name);
void SetOrdProp(TPersistent& instance, std::string_view name, int64_t value);
std::string GetEnumProp(TPersistent& instance, std::string_view name);
// Raises EPropertyError "Invalid enumeration value: %s" for a name the type lacks.
void SetEnumProp(TPersistent& instance, std::string_view name, std::string_view value);
double GetFloatProp(TPersistent& instance, std::string_view name);
void SetFloatProp(TPersistent& instance, std::string_view name, double value);
std::string GetStrProp(TPersistent& instance, std::string_view name);
void SetStrProp(TPersistent& instance, std::string_view name, const std::string& value);
TObject* GetObjectProp(TPersistent& instance, std::string_view name);
// Raises EInvalidCast "Invalid class typecast" when `value` (not null) is not of
// the property's class.
void SetObjectProp(TPersistent& instance, std::string_view name, TObject* value);

// Whether `value` belongs to the class `cls` (its class info inherits from it).
bool ObjectIsA(TObject* value, const TClassInfo& cls);

}  // namespace vcl
