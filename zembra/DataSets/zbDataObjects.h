// Unit zbDataObjects: a named tree of object data sets for a form. Each data
// object says which data set to make (an exposer or a query) and how; a data
// object under another one shows the objects that a relation of its parent's
// current object holds. The data sets are made on first demand and opened,
// refreshed, posted, cancelled and closed together; every event of every data
// set comes out as one event of the component, with the data object's name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/Collections.h"
#include "platform/classes/Lists.h"
#include "platform/db/DB.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/DataSets/zbDataSetExposer.h"

namespace zb {

class TzbCustomDataObjects;
class TzbDataObject;

enum class TzbDataSetClass : uint8_t { Exposer, Query };

// The children of a data object (or the roots of the component).
class TzbDataObjectCollection : public vcl::TCollection {
 public:
  TzbDataObjectCollection();
  TzbDataObject* Objects(int32_t index) const;
};

class TzbDataObject : public vcl::TCollectionItem {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TzbDataObject(vcl::TCollection* collection);
  ~TzbDataObject() override;

  const std::string& Name() const { return FName; }
  // Raises "Объект данных с именем \"%s\" уже существует" for a name the component holds.
  void SetName(const std::string& value);
  std::string ObjectAttributes, ObjectClassName, ObjectFilter, ObjectOrder;
  std::string MasterRelationName, MasterFieldName;
  bool ReadOnly = false;
  bool AutoRefresh = false;
  bool AutoOpen = true;
  TzbDataSetOptions Options = 0;
  vcl::TStringList& Query() { return FQuery; }
  void SetQuery(const vcl::TStringList& value) { FQuery.Assign(value); }
  TzbDataSetClass DataSetClass = TzbDataSetClass::Exposer;
  std::string DataSetClassName() const;
  // "TzbExposer" or "TzbQuery"; anything else raises "Неизвестный класс
  // объекта данных \"%s\"" with the data object's name.
  virtual void SetDataSetClassName(const std::string& value);

  int32_t Count() const { return FObjects.Count(); }
  TzbDataObject* Objects(int32_t index) const { return FObjects.Objects(index); }
  TzbDataObjectCollection& Children() { return FObjects; }
  TzbDataSetOptions GetOptions() const { return Options; }
  void SetOptions(TzbDataSetOptions value) { Options = value; }
  bool IsChild() const { return FParent != nullptr; }
  TzbCustomDataObjects* Owner() const { return FOwner; }
  TzbDataObject* Parent() const { return FParent; }
  TzbDataSet* DataSet() const { return FDataSet; }
  vcl::TDataSource* DataSource() const { return FDataSource; }

  TzbDataSet* Open();
  void CloseDataSet();
  // Frees the data set and its data source.
  void Close();
  void CreateDataSet();
  void GetSelectedAttributes(vcl::TStrings& attributes) const;

 private:
  friend class TzbCustomDataObjects;
  void Initialize(TzbCustomDataObjects* owner, TzbDataObject* parent);
  TzbDataObjectCollection FObjects;
  std::string FName;
  TzbCustomDataObjects* FOwner = nullptr;
  TzbDataObject* FParent = nullptr;
  TzbDataSet* FDataSet = nullptr;
  vcl::TDataSource* FDataSource = nullptr;
  vcl::TStringList FQuery;
};

using TzbDataObjectsNotifyEvent =
    std::function<void(TzbCustomDataObjects* Sender, const std::string& ADataObjectName, TzbDataSet* DataSet)>;
using TzbDataObjectsDataChangeEvent =
    std::function<void(TzbCustomDataObjects* Sender, const std::string& ADataObjectName, vcl::TField* Field)>;
using TzbDataObjectsCreateObjectEvent = std::function<void(TzbCustomDataObjects* Sender, const std::string& ADataObjectName,
                                                           const TzbRef<IzbObject>& AObject, bool& Cancel)>;
using TzbDataObjectsAddObjectEvent = std::function<void(TzbCustomDataObjects* Sender,
                                                        const std::string& ADataObjectName, int32_t& NewObject,
                                                        bool& Cancel)>;
using TzbDataObjectsDeleteObjectEvent = std::function<void(TzbCustomDataObjects* Sender,
                                                           const std::string& ADataObjectName,
                                                           const TzbRef<IzbObject>& AObject)>;
using TzbDataObjectsRemoveObjectEvent =
    std::function<void(TzbCustomDataObjects* Sender, const std::string& ADataObjectName,
                       const TzbRef<IzbObject>& AObject, bool& ACancel, bool& DeleteObject)>;
using TVisitObjectProc = std::function<void(TzbDataObject* AObject, void* Data)>;

class TzbCustomDataObjects : public TzbModelClient {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TzbCustomDataObjects(vcl::TComponent* owner);
  ~TzbCustomDataObjects() override;
  void BeforeDestruction() override;

  int32_t RootObjectCount() const { return FRootObjects.Count(); }
  TzbDataObject* RootObjects(int32_t index) const { return FRootObjects.Objects(index); }
  // The flat list: every data object of the tree, depth first, each parent
  // before its children; it is read from the tree, so it always matches it.
  int32_t ObjectCount() const { return static_cast<int32_t>(Flat().size()); }
  TzbDataObject* Objects(int32_t index) const;

  TzbDataObject* AddObject(const std::string& name, const std::string& parentName);
  virtual void DeleteObject(const std::string& name);
  void DeleteObjects();
  TzbDataObject* FindObjectByName(const std::string& name) const;
  // Raises "Объект данных \"%s\" не найден".
  TzbDataObject* GetObjectByName(const std::string& name) const;
  TzbDataObject* ObjectByName(const std::string& name) const { return GetObjectByName(name); }

  TzbDataSet* DataSets(const std::string& name);
  vcl::TDataSource* DataSources(const std::string& name);
  TzbDataSet* OpenDataSet(TzbDataObject* object);
  virtual vcl::TDataSource* OpenDataSource(TzbDataObject* object);
  void OpenDataSetForObject(const std::string& name, const TzbRef<IzbObject>& object);

  void Open();
  virtual void Close();
  void Refresh();
  void Post();
  void Cancel();
  bool Active() const;
  void SetActive(bool value);
  void VisitObjects(const TVisitObjectProc& proc, void* data) const;

  bool AutoOpen = false;
  std::string NameSpace;
  vcl::TStringList& Params() { return FParams; }
  void SetParams(const vcl::TStringList& value) { FParams.Assign(value); }
  std::string ParamByName(const std::string& name) const;
  void SetParamByName(const std::string& name, const std::string& value);
  TzbDataObjectsNotifyEvent OnCreateDataSet;

  void Loaded() override;
  void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
  // From another data-objects component: closes, and reads the other's text
  // form into this one (the tree and every published property); the name stays.
  void Assign(const vcl::TPersistent& source) override;
  TzbDataObjectCollection& RootCollection() { return FRootObjects; }

 protected:
  friend class TzbDataObject;
  // Gives every data object of the tree its owner and parent.
  void InitializeObjects();
  // Copies the event handlers (which the text form does not hold).
  virtual void AssignEvents(const TzbCustomDataObjects&) {}
  virtual void AfterCreateDataSet(TzbDataObject*) {}
  virtual void DoRefresh(TzbDataObject* object, void* data);

 private:
  std::vector<TzbDataObject*> Flat() const;
  void ParamsChange();
  TzbDataObjectCollection FRootObjects;
  vcl::TStringList FParams;
  bool FStreamedActive = false;
  bool FLockOpen = false;
};

class TzbDataObjects : public TzbCustomDataObjects {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TzbDataObjects(vcl::TComponent* owner) : TzbCustomDataObjects(owner) {}

  TzbDataObjectsNotifyEvent AfterCancel, AfterDelete, AfterEdit, AfterInsert, AfterPost, AfterScroll;
  TzbDataObjectsNotifyEvent BeforeCancel, BeforeDelete, BeforeEdit, BeforeInsert, BeforePost, BeforeScroll;
  TzbDataObjectsNotifyEvent OnNewRecord;
  TzbDataObjectsCreateObjectEvent OnCreateObject;
  TzbDataObjectsAddObjectEvent OnAddObject;
  TzbDataObjectsDeleteObjectEvent OnDeleteObject;
  TzbDataObjectsRemoveObjectEvent OnRemoveObject;
  TzbDataObjectsNotifyEvent AfterRefresh, BeforeRefresh;
  TzbDataObjectsDataChangeEvent OnDataChange;
  TzbDataObjectsNotifyEvent OnStateChange, OnUpdateData, OnCustomCalcFields, BeforeOpen, AfterOpen;

  vcl::TDataSource* OpenDataSource(TzbDataObject* object) override;

 protected:
  void AfterCreateDataSet(TzbDataObject* object) override;
  void AssignEvents(const TzbCustomDataObjects& source) override;
};

}  // namespace zb
