// Model storages: one namespace of a domain model kept in two collections of
// the component (stored with the host form, or in a model file in the
// component text form when FileName is set), or in three tables of a database
// reached through an adapter component.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classes/Collections.h"
#include "zembra/Core/zbComponents.h"

namespace zb {

const vcl::TTypeInfo& TypeInfoTRelationType();

class TModelStorageItem : public vcl::TCollectionItem {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TModelStorageItem(vcl::TCollection* collection) : vcl::TCollectionItem(collection) {}
};

// One attribute.
class TAttributeStorageItem : public TModelStorageItem {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TAttributeStorageItem(vcl::TCollection* collection) : TModelStorageItem(collection) {}
  void Assign(const vcl::TPersistent& source) override;

  std::string Name;
  std::string FieldName;
  int32_t Size = 0;
  std::string TypeName;
  bool Calculated = false;
  std::string RequiredMsg;
  bool Required = false;
};

// One class with its own attributes.
class TObjectStorageItem : public TModelStorageItem {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TObjectStorageItem(vcl::TCollection* collection) : TModelStorageItem(collection) {}
  void Assign(const vcl::TPersistent& source) override;

  std::string Name;
  std::string TableName;
  int32_t Id = 0;
  bool IsAbstract = false;
  vcl::TCollection Attributes{TAttributeStorageItem::StaticClass()};
  void SetAttributes(const vcl::TCollection& value) { Attributes.Assign(value); }
};

// One relation or generalization.
class TRelationStorageItem : public TModelStorageItem {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TRelationStorageItem(vcl::TCollection* collection) : TModelStorageItem(collection) {}
  void Assign(const vcl::TPersistent& source) override;

  std::string Name;
  std::string FieldName;
  int32_t Id = 0;
  TRelationType RelationType = rtAggregation;
  std::string SourceObject;
  std::string TargetObject;
  std::string TargetNameSpace;
  std::string RelationTableName;
  int32_t MaxCount = 0;
  int32_t MinCount = 0;
  bool Required = false;
  std::string RequiredMsg;
};

// Keeps the model in its collections, or in a model file when FileName is set.
class TzbModelStorage : public TzbCustomModelStorage {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TzbModelStorage(vcl::TComponent* owner);

  vcl::TCollection& Objects() { return FObjects; }
  vcl::TCollection& Relations() { return FRelations; }
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& Value) { FFileName = Value; }

  void WriteObject(TModelObject* AObject) override;
  void WriteAttribute(TModelAttribute* Attribute) override;
  void WriteRelation(TModelRelation* Relation) override;
  void ReadAttribute(TModelObject* AObject, int32_t ObjectIndex, int32_t AttributeIndex) override;
  TModelObject* ReadObject(TDomainModel* Model, int32_t Index) override;
  int32_t GetObjectCount() override { return FObjects.Count(); }
  int32_t GetAttributeCount(int32_t Index) override;
  int32_t GetRelationCount() override { return FRelations.Count(); }
  void ReadRelation(TDomainModel* Model, int32_t Index) override;

  void Clear();
  // Fills the collections; with FileName writes them to the file (through a
  // temporary file renamed over it) and empties them again.
  void SaveModel(TDomainModel* Model, bool SaveAllObjects) override;
  // With FileName reads the collections from the file first. Reading takes
  // only the collections: the storage's own properties (name, namespace,
  // model, file name) stay as they are.
  void LoadObjects(TDomainModel* Model) override;
  void LoadRelations(TDomainModel* Model) override;

  void DefineProperties(vcl::TFiler& filer) override;

 private:
  void ReadModelFile();
  vcl::TCollection FObjects{TObjectStorageItem::StaticClass()};
  vcl::TCollection FRelations{TRelationStorageItem::StaticClass()};
  std::string FFileName;
};

// Keeps the model in three tables (classes, attributes, relations) reached
// through an adapter component. A save replaces every row of the three tables
// in one adapter transaction.
class TzbDBModelStorage : public TzbCustomModelStorage {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TzbDBModelStorage(vcl::TComponent* owner);
  ~TzbDBModelStorage() override;

  TzbCustomDatabaseAdapter* DatabaseAdapter() const { return FDatabaseAdapter; }
  // Refused when another database storage of the bound model then writes the
  // same tables through the same adapter.
  void SetDatabaseAdapter(TzbCustomDatabaseAdapter* Value);
  IDatabaseAdapter* Adapter() const { return FDatabaseAdapter; }
  const std::string& ObjectTableName() const { return FObjectTableName; }
  void SetObjectTableName(const std::string& Value);
  const std::string& AttributeTableName() const { return FAttributeTableName; }
  void SetAttributeTableName(const std::string& Value);
  const std::string& RelationTableName() const { return FRelationTableName; }
  void SetRelationTableName(const std::string& Value);
  int32_t NameFieldSize() const { return FNameFieldSize; }
  void SetNameFieldSize(int32_t Value) { FNameFieldSize = Value; }

  // Creates the tables that do not exist.
  void CreateTables();

  void WriteObject(TModelObject* AObject) override;
  void WriteAttribute(TModelAttribute* Attribute) override;
  void WriteRelation(TModelRelation* Relation) override;
  void ReadAttribute(TModelObject* AObject, int32_t ObjectIndex, int32_t AttributeIndex) override;
  TModelObject* ReadObject(TDomainModel* Model, int32_t Index) override;
  int32_t GetObjectCount() override;
  int32_t GetAttributeCount(int32_t Index) override;
  int32_t GetRelationCount() override;
  void ReadRelation(TDomainModel* Model, int32_t Index) override;

  void SaveModel(TDomainModel* Model, bool SaveAllObjects) override;
  void LoadObjects(TDomainModel* Model) override;
  void LoadRelations(TDomainModel* Model) override;
  void LoadModel(TDomainModel* Model) override;

  bool SharesRowsWith(const TzbCustomModelStorage& other) const override;
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

 private:
  IDatabaseAdapter& CheckedAdapter() const;
  void FreeDataSets();
  // Checks a change against the other storages of the bound model, then makes it.
  void ChangeTables(const std::function<void()>& change);
  TzbCustomDatabaseAdapter* FDatabaseAdapter = nullptr;
  std::string FObjectTableName = "Objects";
  std::string FAttributeTableName = "Attributes";
  std::string FRelationTableName = "Relations";
  int32_t FNameFieldSize = 50;
  TzbDataSetPtr FObjectTable;
  TzbDataSetPtr FAttributeTable;
  TzbDataSetPtr FRelationTable;
};

// A storage declared for models kept in XML; it implements none of the
// storage operations.
class TzbXMLModelStorage : public TzbCustomModelStorage {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TzbXMLModelStorage(vcl::TComponent* owner) : TzbCustomModelStorage(owner) {}
  void WriteObject(TModelObject*) override { vcl::AbstractError(); }
  void WriteAttribute(TModelAttribute*) override { vcl::AbstractError(); }
  void WriteRelation(TModelRelation*) override { vcl::AbstractError(); }
  void ReadAttribute(TModelObject*, int32_t, int32_t) override { vcl::AbstractError(); }
  TModelObject* ReadObject(TDomainModel*, int32_t) override { vcl::AbstractError(); }
  int32_t GetObjectCount() override { vcl::AbstractError(); }
  int32_t GetAttributeCount(int32_t) override { vcl::AbstractError(); }
  int32_t GetRelationCount() override { vcl::AbstractError(); }
  void ReadRelation(TDomainModel*, int32_t) override { vcl::AbstractError(); }
};

}  // namespace zb
