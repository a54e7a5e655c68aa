// Unit zbObjects: the live proxies of the object space and their collections.
//
// TzbClass, TzbObject and TzbProperty stand behind IzbClass, IzbObject and
// IzbProperty. They hold names and ids, never values: every read and write goes
// to the object's row in the cached class table of the object database, and
// relations go through the object database's operations. A proxy is made on
// every request and lives while a counted reference holds it; every proxy holds
// a counted reference to its object database.
//
// TzbClassObjects, TzbPropertyObjects and TzbObjectList are the collections
// (a selection of ids; an element's proxy is made when asked for), and
// TzbBlobStream reads and writes one BLOB attribute.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/Classes.h"
#include "zembra/Core/zbDatabase.h"
#include "zembra/Core/zbIObjects.h"
#include "zembra/Core/zbModel.h"
#include "zembra/Core/zbTypes.h"

namespace zb {

class TzbClass;
class TzbObject;
class TzbProperty;
class TzbClassObjects;
class TzbPropertyObjects;

// ---- validation errors (message only)
VCL_EXCEPTION_CLASS(EValidateObjectError, vcl::Exception);
VCL_EXCEPTION_CLASS(ERequiredElementError, EValidateObjectError);
// A required attribute is null; the message is the attribute's RequiredMsg.
VCL_EXCEPTION_CLASS(ERequiredAttributeError, ERequiredElementError);
// A required relation holds no object; the message is the relation's RequiredMsg.
VCL_EXCEPTION_CLASS(ERequiredRelationError, ERequiredElementError);

// The factory of an application's subclass of TzbObject, for
// TzbDatabase::RegisterClassImplementor.
template <class T>
TzbObject* ObjectClassOf(TzbClass* AParentClass, int32_t AnObjectId) {
  return new T(AParentClass, AnObjectId);
}

// The common id-list collection behind IzbClassObjects (Intf is that interface
// or one derived from it). Reference counting is the concrete class's.
template <class Intf>
class TzbObjects : public Intf {
 public:
  explicit TzbObjects(TzbClass* AObjectClass);
  virtual ~TzbObjects() = default;
  TzbObjects(const TzbObjects&) = delete;
  TzbObjects& operator=(const TzbObjects&) = delete;

  // ---- IzbClassObjects
  bool Find(const std::string& FilterExpr, const std::string& OrderExpr, TOIDList& Objects) override;
  int32_t Find(const std::string& FilterExpr, int32_t& ObjectId) override;
  bool Find(const std::string& FilterExpr, TzbRef<IzbObject>& AObject) override;
  int32_t GetCount() override;
  TzbRef<IzbObject> GetObjects(int32_t Index) override;
  void Refresh() override;
  void Select(const std::string& FilterExpr, const std::string& OrderExpr) override;
  void SelectAll() override;
  int32_t IndexOf(int32_t ObjectId) override;

  // The id at Index of the selection (selecting all first when nothing is).
  int32_t GetObjectIds(int32_t Index);
  TzbClass* ObjectClass() const { return FObjectClass; }
  const std::string& FilterExpr() const { return FFilterExpr; }
  const std::string& OrderExpr() const { return FOrderExpr; }

 protected:
  // Fills Objects with the ids that match.
  virtual void FindObjects(const std::string& FilterExpr, const std::string& OrderExpr, TOIDList& Objects) = 0;
  // The selection, made on first use.
  TOIDList& Selection();

  std::string FFilterExpr;
  TzbClass* FObjectClass;
  std::unique_ptr<TOIDList> FObjects;
  std::string FOrderExpr;
  TOIDList FTempObjects{true};
};

// All objects of a class. It lives inside its class proxy and shares that
// proxy's reference count.
class TzbClassObjects : public TzbObjects<IzbClassObjects> {
 public:
  explicit TzbClassObjects(TzbClass* AObjectClass) : TzbObjects(AObjectClass) {}

  int32_t QueryInterface(const vcl::TGUID& iid, void** obj) override;
  int32_t _AddRef() override;
  int32_t _Release() override;
  // Adds one line per object found: the values of the selected attributes,
  // blank-separated, with the object id as the line's object.
  void Select(vcl::TStrings& AttributeValues, const std::string& Attributes, const std::string& FilterExpr,
              const std::string& OrderExpr) override;
  using TzbObjects::Select;

 protected:
  void FindObjects(const std::string& FilterExpr, const std::string& OrderExpr, TOIDList& Objects) override;
};

class TzbClass : public TzbInterfaced<IzbClass> {
 public:
  // The full class name; the class need not be checked here (see
  // TzbDatabase::CreateClassInstance).
  TzbClass(TzbDatabase* ADatabase, const std::string& AName);
  ~TzbClass() override;

  int32_t QueryInterface(const vcl::TGUID& iid, void** obj) override;

  // ---- IzbClass
  TzbRef<IzbObject> CreateObject() override;
  void DeleteAllObjects() override;
  void DeleteObject(int32_t ObjectId) override;
  TzbRef<IzbDatabase> GetDatabase() override;
  std::string GetName() override { return FName; }
  TzbRef<IzbObject> GetObject(int32_t ObjectId) override;
  TzbRef<IzbObject> FindObject(int32_t ObjectId) override;
  TzbRef<IzbObject> GetRealObject(int32_t ObjectId) override;
  TzbRef<IzbClassObjects> GetObjects() override;

  // The proxy of the id, made by the registered implementor or as TzbObject;
  // the row is not checked.
  TzbRef<IzbObject> CreateInstance(int32_t ObjectId);
  void Refresh() {}
  const std::string& Name() const { return FName; }
  TzbDatabase* Database() const { return FDatabase.Get(); }
  TModelObject* ModelObject() const;
  // The class table (asked from the object database on each use, so that it
  // never outlives a close).
  vcl::TDataSet* DataSet();
  // Whether the class table has a row with that ObjectId (it becomes current).
  bool Locate(int32_t ObjectId);

 private:

  TzbRef<TzbDatabase> FDatabase;
  std::string FName;
  std::unique_ptr<TzbClassObjects> FObjects;
};

class TzbObject : public TzbInterfaced<IzbObject> {
 public:
  // The constructor an application's subclass provides (see ObjectClassOf).
  TzbObject(TzbClass* AParentClass, int32_t AnObjectId);
  ~TzbObject() override;

  int32_t QueryInterface(const vcl::TGUID& iid, void** obj) override;

  // ---- IzbObject
  void Assign(const TzbRef<IzbObject>& Source, bool CopyRelations) override;
  void BeginUpdate() override;
  TzbRef<IzbObject> Copy() override;
  void Delete(bool WithParents) override;
  // At depth 0 posts every class table this object's writes touched.
  void EndUpdate() override;
  int32_t GetObjectId() override { return FObjectId; }
  TzbRef<IzbClass> GetParentClass() override;
  TzbRef<IzbProperty> GetProperties(const std::string& PropertyName) override;
  void Update() override {}
  void Commit() override {}
  std::string GetClassName() override { return FClassName; }
  void Validate() override;
  TzbRef<IzbObjectList> GetReferencingObjects(bool ImmediateObjects) override;
  bool IsSame(const TzbRef<IzbObject>& AObject) override;
  TzbRef<IzbObject> GetOwner() override;
  void SetOwner(const TzbRef<IzbObject>& AParentObject, const std::string& ARelationName) override;
  bool IsExist() override;

  // One element per attribute of the model class, in model order.
  void SaveState();
  void RestoreState() {}
  const vcl::Variant& AttributeValues() const { return FAttributeValues; }

  // Resolves a property path to the class whose table holds the member, the
  // member's name and the row's id there (0 through an empty reference).
  void ParseProperty(const std::string& PropertyName, std::string& NewClassName, std::string& NewPropertyName,
                     int32_t& NewObjectId);
  // Copies attribute values (and, with CopyRelations, relations) from Source
  // to Target; runs inside the caller's transaction.
  static void AssignInternal(IzbObject& Source, IzbObject& Target, bool CopyRelations);
  void ValidateObject();

  int32_t UpdateCount() const { return FUpdateCount; }
  TzbClass* ParentClass() const { return FParentClass.Get(); }
  TzbDatabase* Database() const;
  TModelObject* ModelObject() const;
  // A write inside BeginUpdate/EndUpdate left this class's table in edit mode.
  void TableTouched(const std::string& AClassName);

 protected:
  std::string FClassName;
  int32_t FObjectId;
  TzbRef<TzbClass> FParentClass;
  int32_t FUpdateCount = 0;
  vcl::Variant FAttributeValues;
  // Class names whose tables were written while updating, in first-written order.
  std::vector<std::string> FTouchedTables;
};

class TzbProperty : public TzbInterfaced<IzbProperty> {
 public:
  TzbProperty(TzbObject* AParentObject, const std::string& AClassName, const std::string& APropertyName,
              int32_t AnObjectId);

  // ---- IzbProperty
  TzbRef<IzbObject> Add() override;
  int32_t Add(const TzbRef<IzbObject>& AnObject) override;
  void Delete(int32_t Index) override;
  void Delete(const TzbRef<IzbObject>& AnObject) override;
  void DeleteAll(bool DeleteRelationOnly) override;
  bool GetAsBoolean() override;
  vcl::TDateTime GetAsDateTime() override;
  double GetAsFloat() override;
  int32_t GetAsInteger() override;
  TzbRef<IzbObject> GetAsObject() override;
  int32_t GetAsObjectId() override;
  TzbRef<IzbPropertyObjects> GetAsObjects() override;
  std::string GetAsString() override;
  int32_t GetCount() override;
  bool GetIsObject() override { return FModelAttribute == nullptr; }
  TzbRef<IzbObject> GetObjects(int32_t Index) override;
  std::string GetPropertyName() override { return FPropertyName; }
  std::string GetPropertyType() override { return FPropertyType; }
  vcl::Variant GetValue() override;
  void RemoveAt(int32_t Index) override;
  void Remove(const TzbRef<IzbObject>& AnObject) override;
  void Remove(int32_t AObjectId) override;
  void SetAsBoolean(bool Value) override;
  void SetAsDateTime(vcl::TDateTime Value) override;
  void SetAsFloat(double Value) override;
  void SetAsInteger(int32_t Value) override;
  void SetAsObject(const TzbRef<IzbObject>& Value) override;
  void SetAsObjectId(int32_t Value) override;
  void SetAsString(const std::string& Value) override;
  void SetValue(const vcl::Variant& Value) override;
  int32_t Add(int32_t ObjectId) override;
  bool GetIsBlob() override;
  TzbRef<IzbBlobStream> GetBlobStream() override;
  bool GetIsNull() override;

  TzbObject* ParentObject() const { return FParentObject.Get(); }
  TzbDatabase* Database() const { return FDatabase.Get(); }
  const std::string& ObjectClassName() const { return FObjectClassName; }
  int32_t ObjectId() const { return FObjectId; }
  const std::string& FieldName() const { return FFieldName; }
  TModelAttribute* ModelAttribute() const { return FModelAttribute; }

 private:
  void GetPropInfo();
  // Positions the class table on the row.
  vcl::TDataSet& FindObject();
  // The attribute's column, positioned; null for a calculated attribute.
  vcl::TField* BeforeGet();
  vcl::TField& BeforeSet();
  // The attribute's value (calculated or stored), positioned and checked.
  vcl::Variant ReadValue();
  // Assigns through the setter inside Edit / post, cancelling a failed edit.
  template <class F>
  void Write(F&& assign);
  void CheckObjectProperty();

  TzbRef<TzbDatabase> FDatabase;
  std::string FFieldName;
  std::string FObjectClassName;
  int32_t FObjectId;
  TzbRef<TzbObject> FParentObject;
  std::string FPropertyName;
  std::string FPropertyType;
  TModelAttribute* FModelAttribute = nullptr;
};

// The objects one relation of one object holds.
class TzbPropertyObjects : public TzbObjects<IzbPropertyObjects> {
 public:
  explicit TzbPropertyObjects(TzbProperty* AParentProperty);

  int32_t QueryInterface(const vcl::TGUID& iid, void** obj) override;
  int32_t _AddRef() override { return ++FRefCount; }
  int32_t _Release() override;

  // ---- IzbPropertyObjects
  TzbRef<IzbObject> Add() override;
  int32_t Add(const TzbRef<IzbObject>& AnObject) override;
  bool CanAdd() override;
  bool CanDelete() override;
  bool CanDeleteAll() override;
  void Delete(int32_t Index) override;
  void Delete(const TzbRef<IzbObject>& AnObject) override;
  // Deletes every selected link as Delete(Index) does, whatever the flag.
  void DeleteAll(bool DeleteRelationOnly) override;
  void RemoveAt(int32_t Index) override;
  void Remove(const TzbRef<IzbObject>& AnObject) override;
  void Remove(int32_t AObjectId) override;
  int32_t Add(int32_t AnObjectId) override;
  void Assign(const TzbRef<IzbPropertyObjects>& Source) override;
  // Raises "Не реализовано".
  void Select(vcl::TStrings& AttributeValues, const std::string& Attributes, const std::string& FilterExpr,
              const std::string& OrderExpr) override;
  using TzbObjects::Select;

  int32_t GetMaxCount() const;
  int32_t GetMinCount() const;
  int32_t TotalCount() const { return FTotalCount; }
  TzbRef<IzbObject> GetParentObject();
  TzbRef<IzbProperty> GetParentProperty();
  TModelRelation* Relation() const { return FRelation; }

 protected:
  void FindObjects(const std::string& FilterExpr, const std::string& OrderExpr, TOIDList& Objects) override;

 private:
  const std::string& ParentClassName() const;
  int32_t ParentId() const;
  std::string RelationName() const;
  void CheckCanAdd();

  std::atomic<int32_t> FRefCount{0};
  TzbRef<IzbClass> FClass;
  TzbRef<TzbProperty> FParentProperty;
  int32_t FTotalCount = 0;
  TModelRelation* FRelation = nullptr;
  TzbRef<TzbDatabase> FDatabase;
};

// A plain list of object proxies.
class TzbObjectList : public TzbInterfaced<IzbObjectList> {
 public:
  void Assign(const TzbRef<IzbObjectList>& AObjects) override;
  void Clear() override { FItems.clear(); }
  int32_t Add(const TzbRef<IzbObject>& AObject) override;
  void Delete(int32_t Index) override;
  TzbRef<IzbObject> GetObjects(int32_t Index) override;
  // The first index of a proxy of the same object (IsSame), else -1.
  int32_t IndexOfObject(const TzbRef<IzbObject>& AObject) override;
  int32_t GetCount() override { return static_cast<int32_t>(FItems.size()); }

 private:
  void Check(int32_t Index) const;
  std::vector<TzbRef<IzbObject>> FItems;
};

TzbRef<IzbObjectList> NewObjectList();

// Read and write access to one BLOB attribute over a data set holding only the
// object's row (owned). Released with its stream still out, it frees the
// stream and cancels the row's edit, so nothing is half written.
class TzbBlobStream : public TzbInterfaced<IzbBlobStream> {
 public:
  TzbBlobStream(TzbDataSetPtr ADataSet, std::string ABlobFieldName);
  ~TzbBlobStream() override;

  vcl::TStream* GetStream(vcl::TBlobStreamMode Mode) override;
  // Frees the stream (which writes the data into the field), then posts the row.
  void Post() override;
  void Cancel() override;

  vcl::TDataSet* DataSet() const { return FDataSet.get(); }
  // Runs in Post before the row is written (the property posts a pending edit
  // of the class table, which would otherwise overwrite the BLOB later).
  std::function<void()> BeforePost;
  // Runs after a successful Post (the property re-reads the class table's row).
  std::function<void()> AfterPost;

 private:
  TzbDataSetPtr FDataSet;
  std::string FBlobFieldName;
  std::unique_ptr<vcl::TStream> FStream;
};

}  // namespace zb
