// The two concrete object data sets: TzbExposer shows the objects of a class
// (or those a relation of a master object holds) and creates, links, deletes
// and removes objects as records are inserted and deleted; TzbQuery shows the
// result of an object query text.
#pragma once

#include <string>

#include "platform/classes/Lists.h"
#include "zembra/DataSets/zbDataSet.h"

namespace zb {

class TzbExposer : public TzbDataSet {
 public:
  explicit TzbExposer(vcl::TComponent* owner) : TzbDataSet(owner) {}

  const std::string& ObjectFilter() const { return FObjectFilter; }
  void SetObjectFilter(const std::string& value);
  const std::string& ObjectAttributes() const { return FObjectAttributes; }
  void SetObjectAttributes(const std::string& value);
  const std::string& ObjectOrder() const { return FObjectOrder; }
  void SetObjectOrder(const std::string& value);
  std::string ObjectClassName() const { return GetObjectClassName(); }
  // Ignored while a master data set is set.
  void SetObjectClassName(const std::string& value);
  std::string GetObjectClassName() const;
  TModelObject* ModelObject() const;
  TzbRef<IzbObject> MasterObject();

  TzbRef<IzbObject> NewObject();
  int32_t CreateObject();
  // Links an existing object on the next insert of a detail exposer.
  void AddObject(int32_t id);
  void AddObject(const TzbRef<IzbObject>& object) { AddObject(object->GetObjectId()); }
  void DeleteCurrentObject();
  void RemoveCurrentObject();
  // Current record after current record, until the data set is empty.
  void DeleteAllObjects();
  void RemoveAllObjects();
  // Shows the one object: its class, the attributes given (or the ones set),
  // and a filter on its id.
  void ExposeObject(const TzbRef<IzbObject>& object, const std::string& attributes);

 protected:
  std::string CurrentObjectClassName() override { return GetObjectClassName(); }
  TzbDataSetPtr OpenDataSet() override;
  void InternalPost() override;
  void InternalDelete() override;

 private:
  bool DoRefresh(int32_t recordId);
  void DoInsert();
  // Writes the entered values of the new object's own attributes through its properties.
  void WriteThroughProperties(const TzbRef<IzbObject>& object);
  void WithDeleteOption(bool deleteObjects, const std::function<void()>& f);

  std::string FObjectFilter;
  std::string FObjectAttributes;
  std::string FObjectClassName;
  std::string FObjectOrder;
  int32_t FNewObject = 0;
};

class TzbQuery : public TzbDataSet {
 public:
  explicit TzbQuery(vcl::TComponent* owner);
  const vcl::TStringList& Query() const { return FQuery; }
  void SetQuery(const vcl::TStringList& value) { FQuery.Assign(value); }
  void SetQueryText(const std::string& text) { FQuery.SetText(text); }

 protected:
  std::string CurrentObjectClassName() override;
  TzbDataSetPtr OpenDataSet() override;
  // A query shows rows, not objects it could make: inserting is refused.
  void InternalPost() override;
  // Deletes the object of the record through the object database.
  void InternalDelete() override;

 private:
  vcl::TStringList FQuery;
};

}  // namespace zb
