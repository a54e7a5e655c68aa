// Imports arbitrary bytes as an object XML document into a small object space
// held in memory, over the model of the XML tests. Malformed, hostile or
// nonsensical documents must end in an exception, never in a crash, a hang or
// a huge allocation.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "platform/classes/Classes.h"
#include "tests/support/ZbXMLModel.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/Core/zbDatabase.h"
#include "zembra/Core/zbXMLImport.h"

namespace {

using zb::IzbObject;
using zb::TzbRef;

// Being noreturn, it lets an override that must return a value consist of this call alone.
[[noreturn]] void Refuse() { throw vcl::Exception("not supported by the fuzzing space"); }

class TSpace;

// An object: its values by property name and its related objects.
class TObject : public zb::TzbInterfaced<IzbObject> {
 public:
  // The space is held by plain pointer because the space itself holds counted references to its
  // objects; a counted one back would form a cycle. An object must therefore not use FSpace after
  // the space is gone.
  TObject(TSpace* space, std::string cls, int32_t id) : FSpace(space), FClass(std::move(cls)), FId(id) {}
  void Assign(const TzbRef<IzbObject>&, bool) override { Refuse(); }
  void BeginUpdate() override {}
  TzbRef<IzbObject> Copy() override { Refuse(); }
  void Delete(bool) override {}
  void EndUpdate() override {}
  int32_t GetObjectId() override { return FId; }
  TzbRef<zb::IzbClass> GetParentClass() override { Refuse(); }
  TzbRef<zb::IzbProperty> GetProperties(const std::string& name) override;
  void Update() override {}
  void Commit() override {}
  std::string GetClassName() override { return FClass; }
  void Validate() override {}
  TzbRef<zb::IzbObjectList> GetReferencingObjects(bool) override { Refuse(); }
  // Identity is class name plus id, not the address, so two references compare equal when both
  // parts match.
  bool IsSame(const TzbRef<IzbObject>& o) override { return o->GetClassName() == FClass && o->GetObjectId() == FId; }
  TzbRef<IzbObject> GetOwner() override { return {}; }
  void SetOwner(const TzbRef<IzbObject>&, const std::string&) override {}
  bool IsExist() override { return true; }

  TSpace* FSpace;
  std::string FClass;
  int32_t FId;
  std::map<std::string, vcl::Variant> FValues;
  // These are counted references, so two objects that list each other keep each other alive until
  // the lists are cleared.
  std::map<std::string, std::vector<TzbRef<IzbObject>>> FRelated;
};

// Keeps the created objects in memory and hands them out by class and id. Transactions are only
// counted: a rollback lowers the level like a commit and takes back neither objects nor values.
class TSpace : public zb::TzbInterfaced<zb::IzbObjectSpace> {
 public:
  explicit TSpace(zb::TDomainModel& model) : FModel(model) {}
  TzbRef<zb::IzbClass> GetClasses(const std::string&) override { Refuse(); }
  void StartTransaction() override { ++FLevel; }
  void CommitTransaction() override { --FLevel; }
  void RollbackTransaction() override { --FLevel; }
  bool InTransaction() override { return FLevel > 0; }
  TzbRef<IzbObject> CreateObject(const std::string& cls) override {
    // The model is asked before anything is stored, so an exception from the lookup leaves
    // FObjects unchanged.
    FModel.GetObject(cls, "");
    // Bounds the work one document can cause. The test runs before the insertion, so with 10000
    // objects stored one more still passes, and the call after that raises.
    if (FObjects.size() > 10000) throw vcl::Exception("too many objects");
    // Ids count from 1 in order of creation across all classes: the first object gets 1, the next
    // 2 whatever its class. FObjects never shrinks, so no id is given twice.
    FObjects.push_back(new TObject(this, cls, static_cast<int32_t>(FObjects.size() + 1)));
    return FObjects.back();
  }
  // A linear search in which both parts must match; an existing id asked for under another class
  // raises like an unknown one.
  TzbRef<IzbObject> GetObject(const std::string& cls, int32_t id) override {
    for (auto& o : FObjects)
      if (o->GetObjectId() == id && o->GetClassName() == cls) return o;
    throw vcl::Exception("no object");
  }
  TzbRef<IzbObject> GetObject(zb::TModelObject* cls, int32_t id) override { return GetObject(cls->FullName(), id); }

  // Held by reference, so the model must outlive the space. The entry point meets this with a
  // model that stays for the whole process.
  zb::TDomainModel& FModel;
  int FLevel = 0;
  std::vector<TzbRef<IzbObject>> FObjects;
};

class TProperty;

// A view of one relation without data of its own: it reads and changes the vector kept in the
// owning object, so several views of the same property agree.
class TRelated : public zb::TzbInterfaced<zb::IzbPropertyObjects> {
 public:
  explicit TRelated(TProperty* p) : FProperty(p) {}
  bool Find(const std::string&, const std::string&, zb::TOIDList&) override { Refuse(); }
  int32_t Find(const std::string&, int32_t&) override { Refuse(); }
  bool Find(const std::string&, TzbRef<IzbObject>&) override { Refuse(); }
  int32_t GetCount() override;
  TzbRef<IzbObject> GetObjects(int32_t index) override;
  void Refresh() override {}
  void Select(const std::string&, const std::string&) override {}
  void SelectAll() override {}
  int32_t IndexOf(int32_t) override { Refuse(); }
  void Select(vcl::TStrings&, const std::string&, const std::string&, const std::string&) override { Refuse(); }
  TzbRef<IzbObject> Add() override;
  int32_t Add(const TzbRef<IzbObject>& o) override;
  bool CanAdd() override { return true; }
  bool CanDelete() override { return true; }
  bool CanDeleteAll() override { return true; }
  void Delete(int32_t) override { Refuse(); }
  void Delete(const TzbRef<IzbObject>&) override { Refuse(); }
  void DeleteAll(bool) override;
  void RemoveAt(int32_t) override { Refuse(); }
  void Remove(const TzbRef<IzbObject>&) override { Refuse(); }
  void Remove(int32_t) override { Refuse(); }
  int32_t Add(int32_t) override { Refuse(); }
  void Assign(const TzbRef<zb::IzbPropertyObjects>&) override { Refuse(); }

  // The counted reference keeps the property, and through it the object, alive for as long as the
  // view is used, even when the caller dropped both.
  TzbRef<TProperty> FProperty;
};

class TProperty : public zb::TzbInterfaced<zb::IzbProperty> {
 public:
  TProperty(TzbRef<TObject> o, std::string name) : FObject(std::move(o)), FName(std::move(name)) {}
  // Indexing the map makes an empty list on first use, so a relation never written counts 0
  // objects. The reference stays good while other names are added, since a std::map does not move
  // its elements.
  std::vector<TzbRef<IzbObject>>& Related() { return FObject->FRelated[FName]; }
  vcl::Variant& Value() { return FObject->FValues[FName]; }
  zb::TModelRelation* Relation() {
    return FObject->FSpace->FModel.GetObject(FObject->FClass, "")->GetRelation(FName);
  }

  TzbRef<IzbObject> Add() override { return GetAsObjects()->Add(); }
  int32_t Add(const TzbRef<IzbObject>& o) override { return GetAsObjects()->Add(o); }
  void Delete(int32_t) override { Refuse(); }
  void Delete(const TzbRef<IzbObject>&) override { Refuse(); }
  void DeleteAll(bool d) override { GetAsObjects()->DeleteAll(d); }
  bool GetAsBoolean() override { return Value().AsBoolean(); }
  vcl::TDateTime GetAsDateTime() override { return Value().AsDateTime(); }
  double GetAsFloat() override { return Value().AsDouble(); }
  int32_t GetAsInteger() override { return Value().AsInteger(); }
  TzbRef<IzbObject> GetAsObject() override { Refuse(); }
  int32_t GetAsObjectId() override { Refuse(); }
  TzbRef<zb::IzbPropertyObjects> GetAsObjects() override {
    // The result is dropped on purpose of the order: the relation is looked up first, so an
    // exception from the lookup comes before a view is handed out.
    Relation();
    return TzbRef<zb::IzbPropertyObjects>(new TRelated(this));
  }
  std::string GetAsString() override { return Value().AsString(); }
  int32_t GetCount() override { return static_cast<int32_t>(Related().size()); }
  bool GetIsObject() override { return false; }
  TzbRef<IzbObject> GetObjects(int32_t i) override { return GetAsObjects()->GetObjects(i); }
  std::string GetPropertyName() override { return FName; }
  std::string GetPropertyType() override { return ""; }
  vcl::Variant GetValue() override { return Value(); }
  void RemoveAt(int32_t) override { Refuse(); }
  void Remove(const TzbRef<IzbObject>&) override { Refuse(); }
  void Remove(int32_t) override { Refuse(); }
  void SetAsBoolean(bool v) override { Value() = vcl::Variant(v); }
  void SetAsDateTime(vcl::TDateTime v) override { Value() = vcl::Variant::FromDate(v); }
  void SetAsFloat(double v) override { Value() = vcl::Variant(v); }
  void SetAsInteger(int32_t v) override { Value() = vcl::Variant(v); }
  void SetAsObject(const TzbRef<IzbObject>&) override { Refuse(); }
  void SetAsObjectId(int32_t) override { Refuse(); }
  void SetAsString(const std::string& v) override {
    // Integer attributes refuse text that is no integer, as a stored field does.
    zb::TModelAttribute* a = FObject->FSpace->FModel.GetObject(FObject->FClass, "")->GetAttribute(FName);
    vcl::TFieldType ft;
    int32_t size;
    a->GetFieldDef(ft, size);
    // The number is thrown away and only the conversion error matters: "12x" raises and leaves the
    // earlier value in place, while "12" passes and is then stored as text.
    if (ft == vcl::ftInteger) vcl::StrToInt(v);
    Value() = vcl::Variant(v);
  }
  void SetValue(const vcl::Variant& v) override { Value() = v; }
  int32_t Add(int32_t) override { Refuse(); }
  bool GetIsBlob() override { return false; }
  TzbRef<zb::IzbBlobStream> GetBlobStream() override { return {}; }
  // Asking about a value that was never set creates an empty entry through Value() and reports it
  // as null.
  bool GetIsNull() override { return Value().IsNull() || Value().IsEmpty(); }

  TzbRef<TObject> FObject;
  std::string FName;
};

// Each call makes a new property object. Values and relations live in the TObject, so a value set
// through one is seen through the next. The body stands here because TProperty must be complete.
TzbRef<zb::IzbProperty> TObject::GetProperties(const std::string& name) {
  return TzbRef<zb::IzbProperty>(new TProperty(this, name));
}

int32_t TRelated::GetCount() { return static_cast<int32_t>(FProperty->Related().size()); }
// A bad index raises std::out_of_range through at(); a negative one turns into a very large size_t
// and is refused the same way.
TzbRef<IzbObject> TRelated::GetObjects(int32_t index) { return FProperty->Related().at(static_cast<size_t>(index)); }
TzbRef<IzbObject> TRelated::Add() {
  // The child's class comes from the model's relation, not from the caller. It is created before
  // the list is touched, so if CreateObject raises, the relation keeps its old content.
  TzbRef<IzbObject> child = FProperty->FObject->FSpace->CreateObject(FProperty->Relation()->TargetObjectName());
  FProperty->Related().push_back(child);
  return child;
}
// Returns the new count, not the index: adding to an empty relation gives 1. An object already in
// the list is added a second time.
int32_t TRelated::Add(const TzbRef<IzbObject>& o) {
  FProperty->Related().push_back(o);
  return static_cast<int32_t>(FProperty->Related().size());
}
// Only the links go. The objects stay in the space and can still be found by id, whatever the flag
// says.
void TRelated::DeleteAll(bool) { FProperty->Related().clear(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The model is built once and reused, so the cost of building it is not paid for each input.
  static zb::TzbModel* component = [] {
    auto* m = new zb::TzbModel(nullptr);
    zbtest::BuildXMLModel(*m->DomainModel());
    return m;
  }();
  // A new space for each input, so ids start at 1 again and no object is carried over from an
  // earlier document.
  TzbRef<TSpace> space(new TSpace(*component->DomainModel()));
  // Declared before the importer, which is given its address, so the stream is destroyed after it.
  vcl::TStringStream input(std::string(reinterpret_cast<const char*>(data), size));
  zb::TzbXMLImport import(nullptr);
  import.SetModel(component);
  import.SetObjectSpace(space.Get());
  import.SetInputStream(&input);
  try {
    import.Execute();
  } catch (const std::exception&) {
  }
  // Objects refer to each other in cycles; break them.
  for (auto& o : space->FObjects) static_cast<TObject*>(o.Get())->FRelated.clear();
  return 0;
}
