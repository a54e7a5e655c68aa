// The contracts through which the host, the object data sets and the database
// adapters meet the object library.
//
// Every interface derives from the platform's IInterface and is held through
// one counted reference (vcl::TRefPtr). Only IzbClass and IzbObject carry an
// identifier and answer QueryInterface for it; the others are reached by static
// conversion from the implementing class. A data set returned by an adapter or
// a collection belongs to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/classes/Classes.h"
#include "platform/classes/Components.h"
#include "platform/classes/Lists.h"
#include "platform/db/DB.h"
#include "platform/rtl/System.h"
#include "platform/rtl/Variants.h"
#include "zembra/Core/zbTypes.h"

namespace zb {

class TDomainModel;
class TModelObject;

class IzbClass;
class IzbObject;
class IzbProperty;
class IzbBlobStream;
class IzbClassObjects;
class IzbPropertyObjects;
class IzbObjectList;
class IzbDatabase;
class IDataSetChangeListener;

template <class T>
using TzbRef = vcl::TRefPtr<T>;

// {2F0DCE95-33AE-4E38-AB50-227E9E8A12DF}
inline constexpr vcl::TGUID IID_IzbClass{
    0x2F0DCE95, 0x33AE, 0x4E38, {0xAB, 0x50, 0x22, 0x7E, 0x9E, 0x8A, 0x12, 0xDF}};
// {65489B72-2A93-435A-9700-849EC1CD62B1}
inline constexpr vcl::TGUID IID_IzbObject{
    0x65489B72, 0x2A93, 0x435A, {0x97, 0x00, 0x84, 0x9E, 0xC1, 0xCD, 0x62, 0xB1}};

// The object space: classes, transactions, object creation and lookup.
class IzbObjectSpace : public vcl::IInterface {
 public:
  // A new class proxy; the class must exist in the model.
  virtual TzbRef<IzbClass> GetClasses(const std::string& className) = 0;
  virtual void StartTransaction() = 0;
  virtual void CommitTransaction() = 0;
  virtual void RollbackTransaction() = 0;
  virtual bool InTransaction() = 0;
  virtual TzbRef<IzbObject> CreateObject(const std::string& className) = 0;
  virtual TzbRef<IzbObject> GetObject(const std::string& className, int32_t objectId) = 0;
  virtual TzbRef<IzbObject> GetObject(TModelObject* modelObject, int32_t objectId) = 0;

 protected:
  ~IzbObjectSpace() = default;
};

// One class of the domain model as the object space sees it.
class IzbClass : public vcl::IInterface {
 public:
  virtual TzbRef<IzbObject> CreateObject() = 0;
  virtual void DeleteAllObjects() = 0;
  virtual void DeleteObject(int32_t objectId) = 0;
  virtual TzbRef<IzbDatabase> GetDatabase() = 0;
  // The full class name.
  virtual std::string GetName() = 0;
  // Raises when the id is absent.
  virtual TzbRef<IzbObject> GetObject(int32_t objectId) = 0;
  // Null when the id is absent.
  virtual TzbRef<IzbObject> FindObject(int32_t objectId) = 0;
  // The object as an instance of its most derived class.
  virtual TzbRef<IzbObject> GetRealObject(int32_t objectId) = 0;
  virtual TzbRef<IzbClassObjects> GetObjects() = 0;

 protected:
  ~IzbClass() = default;
};

// One stored object.
class IzbObject : public vcl::IInterface {
 public:
  virtual void Assign(const TzbRef<IzbObject>& source, bool copyRelations) = 0;
  virtual void BeginUpdate() = 0;
  // A new object with the same values.
  virtual TzbRef<IzbObject> Copy() = 0;
  virtual void Delete(bool withParents) = 0;
  virtual void EndUpdate() = 0;
  virtual int32_t GetObjectId() = 0;
  virtual TzbRef<IzbClass> GetParentClass() = 0;
  // The name may be a path joined by ".".
  virtual TzbRef<IzbProperty> GetProperties(const std::string& propertyName) = 0;
  virtual void Update() = 0;
  virtual void Commit() = 0;
  virtual std::string GetClassName() = 0;
  virtual void Validate() = 0;
  virtual TzbRef<IzbObjectList> GetReferencingObjects(bool immediateObjects) = 0;
  virtual bool IsSame(const TzbRef<IzbObject>& object) = 0;
  // The composition owner, or null.
  virtual TzbRef<IzbObject> GetOwner() = 0;
  virtual void SetOwner(const TzbRef<IzbObject>& parentObject, const std::string& relationName) = 0;
  virtual bool IsExist() = 0;

 protected:
  ~IzbObject() = default;
};

// An attribute or relation of one object, with typed access.
class IzbProperty : public vcl::IInterface {
 public:
  // A new related object.
  virtual TzbRef<IzbObject> Add() = 0;
  // The relation row id.
  virtual int32_t Add(const TzbRef<IzbObject>& object) = 0;
  virtual void Delete(int32_t index) = 0;
  virtual void Delete(const TzbRef<IzbObject>& object) = 0;
  virtual void DeleteAll(bool deleteRelationOnly) = 0;
  virtual bool GetAsBoolean() = 0;
  virtual vcl::TDateTime GetAsDateTime() = 0;
  virtual double GetAsFloat() = 0;
  virtual int32_t GetAsInteger() = 0;
  virtual TzbRef<IzbObject> GetAsObject() = 0;
  virtual int32_t GetAsObjectId() = 0;
  virtual TzbRef<IzbPropertyObjects> GetAsObjects() = 0;
  virtual std::string GetAsString() = 0;
  virtual int32_t GetCount() = 0;
  // The property is a relation.
  virtual bool GetIsObject() = 0;
  virtual TzbRef<IzbObject> GetObjects(int32_t index) = 0;
  virtual std::string GetPropertyName() = 0;
  virtual std::string GetPropertyType() = 0;
  virtual vcl::Variant GetValue() = 0;
  virtual void RemoveAt(int32_t index) = 0;
  virtual void Remove(const TzbRef<IzbObject>& object) = 0;
  virtual void Remove(int32_t objectId) = 0;
  virtual void SetAsBoolean(bool value) = 0;
  virtual void SetAsDateTime(vcl::TDateTime value) = 0;
  virtual void SetAsFloat(double value) = 0;
  virtual void SetAsInteger(int32_t value) = 0;
  virtual void SetAsObject(const TzbRef<IzbObject>& value) = 0;
  virtual void SetAsObjectId(int32_t value) = 0;
  virtual void SetAsString(const std::string& value) = 0;
  virtual void SetValue(const vcl::Variant& value) = 0;
  // The relation row id.
  virtual int32_t Add(int32_t objectId) = 0;
  virtual bool GetIsBlob() = 0;
  virtual TzbRef<IzbBlobStream> GetBlobStream() = 0;
  virtual bool GetIsNull() = 0;

 protected:
  ~IzbProperty() = default;
};

// BLOB access of a property.
class IzbBlobStream : public vcl::IInterface {
 public:
  // The stream stays the blob stream's.
  virtual vcl::TStream* GetStream(vcl::TBlobStreamMode mode) = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;

 protected:
  ~IzbBlobStream() = default;
};

// The objects of a class.
class IzbClassObjects : public vcl::IInterface {
 public:
  // True when Objects is not empty.
  virtual bool Find(const std::string& filterExpr, const std::string& orderExpr, TOIDList& objects) = 0;
  // The number of matches.
  virtual int32_t Find(const std::string& filterExpr, int32_t& objectId) = 0;
  virtual bool Find(const std::string& filterExpr, TzbRef<IzbObject>& object) = 0;
  virtual int32_t GetCount() = 0;
  virtual TzbRef<IzbObject> GetObjects(int32_t index) = 0;
  virtual void Refresh() = 0;
  virtual void Select(const std::string& filterExpr, const std::string& orderExpr) = 0;
  virtual void SelectAll() = 0;
  // -1 when absent.
  virtual int32_t IndexOf(int32_t objectId) = 0;
  // Adds one line per object to attributeValues.
  virtual void Select(vcl::TStrings& attributeValues, const std::string& attributes,
                      const std::string& filterExpr, const std::string& orderExpr) = 0;

 protected:
  ~IzbClassObjects() = default;
};

// The objects of a relation of one object.
class IzbPropertyObjects : public IzbClassObjects {
 public:
  // A new child object.
  virtual TzbRef<IzbObject> Add() = 0;
  // The relation row id.
  virtual int32_t Add(const TzbRef<IzbObject>& object) = 0;
  virtual bool CanAdd() = 0;
  virtual bool CanDelete() = 0;
  virtual bool CanDeleteAll() = 0;
  virtual void Delete(int32_t index) = 0;
  virtual void Delete(const TzbRef<IzbObject>& object) = 0;
  virtual void DeleteAll(bool deleteRelationOnly) = 0;
  virtual void RemoveAt(int32_t index) = 0;
  virtual void Remove(const TzbRef<IzbObject>& object) = 0;
  virtual void Remove(int32_t objectId) = 0;
  // The relation row id.
  virtual int32_t Add(int32_t objectId) = 0;
  virtual void Assign(const TzbRef<IzbPropertyObjects>& source) = 0;

 protected:
  ~IzbPropertyObjects() = default;
};

class IzbObjectList : public vcl::IInterface {
 public:
  virtual void Assign(const TzbRef<IzbObjectList>& objects) = 0;
  virtual void Clear() = 0;
  virtual int32_t Add(const TzbRef<IzbObject>& object) = 0;
  virtual void Delete(int32_t index) = 0;
  virtual TzbRef<IzbObject> GetObjects(int32_t index) = 0;
  virtual int32_t IndexOfObject(const TzbRef<IzbObject>& object) = 0;
  virtual int32_t GetCount() = 0;

 protected:
  ~IzbObjectList() = default;
};

// Change notification between the object database and the object data sets.
class IzbDatabase : public vcl::IInterface {
 public:
  virtual TDomainModel* GetModel() = 0;
  // Rows of the table changed through the data set.
  virtual void DataSetChanged(const std::string& tableName, vcl::TDataSet* dataSet) = 0;
  virtual void RegisterDataSetChangeListener(IDataSetChangeListener* listener) = 0;
  virtual void UnRegisterDataSetChangeListener(IDataSetChangeListener* listener) = 0;

 protected:
  ~IzbDatabase() = default;
};

class IDataSetChangeListener : public vcl::IInterface {
 public:
  virtual void DataSetChanged(const std::string& tableName, vcl::TDataSet* dataSet) = 0;

 protected:
  ~IDataSetChangeListener() = default;
};

// The delimiters an adapter writes around table and column names; an empty one
// removes the bracket.
struct TQuerySyntaxParams {
  std::string LeftTableDelimiter;
  std::string RightTableDelimiter;
  std::string LeftFieldDelimiter;
  std::string RightFieldDelimiter;
};

using TzbDataSetPtr = vcl::TComponentPtr<vcl::TDataSet>;

// The one road from the library to a database. SQL and filters reach it with its
// own delimiters already in place.
class IDatabaseAdapter : public vcl::IInterface {
 public:
  virtual vcl::TNotifyEvent GetOnCloseDatabase() = 0;
  // Called by the adapter when its database closes by other means.
  virtual void SetOnCloseDatabase(vcl::TNotifyEvent handler) = 0;
  virtual void CommitTransaction() = 0;
  virtual void RollbackTransaction() = 0;
  virtual void StartTransaction() = 0;
  virtual bool InTransaction() = 0;
  // An empty table with these columns and named indexes; an existing table of
  // that name is replaced.
  virtual void CreateTable(const std::string& tableName, vcl::TFieldDefs& fieldDefs,
                           vcl::TIndexDefs& indexDefs) = 0;
  // As CreateTable, filled with the rows of Source.
  virtual void CloneTable(vcl::TDataSet& source, const std::string& tableName, vcl::TFieldDefs& fieldDefs,
                          vcl::TIndexDefs& indexDefs) = 0;
  // The open rows matching the filter (empty: all rows); editable unless readOnly.
  virtual TzbDataSetPtr OpenTable(const std::string& tableName, bool readOnly, const std::string& filter) = 0;
  virtual bool TableExists(const std::string& tableName) = 0;
  // The open result of a SELECT; with a master its ":name" parameters are bound
  // to the master's fields of those names.
  virtual TzbDataSetPtr OpenQuery(const std::string& sql, vcl::TDataSource* masterDataSource,
                                  bool liveDataSet) = 0;
  // Statements without a result.
  virtual void ExecQuery(const std::string& sql) = 0;
  virtual TQuerySyntaxParams GetQuerySyntaxParams() = 0;
  virtual void OpenDatabase() = 0;
  virtual void CloseDatabase() = 0;

 protected:
  ~IDatabaseAdapter() = default;
};

}  // namespace zb
