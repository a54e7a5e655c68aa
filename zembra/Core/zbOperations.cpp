#include "zembra/Core/zbOperations.h"

#include "zembra/Core/zbConsts.h"
#include "zembra/Core/zbTypes.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

using vcl::Exception;
using vcl::RaiseFmt;

IDatabaseAdapter& TDatabaseOperations::Adapter() {
  IDatabaseAdapter* a = FDatabaseManager->DatabaseAdapter();
  if (!a) throw Exception("Не задан адаптер БД");
  return *a;
}

void TDatabaseOperations::CheckAbstractRelations() {
  for (int32_t i = 0; i < FModel->RelationCount(); ++i) {
    const TModelRelation* r = FModel->Relations(i);
    if (r->IsGeneralization() || r->IsInherited()) continue;
    const TModelObject* target = FModel->FindObject(r->TargetObjectName());
    if (target && target->IsAbstract())
      RaiseFmt<Exception>(
          "Отношение \"%s\" класса \"%s\" ведет к абстрактному классу \"%s\", у объектов которого нет "
          "собственного идентификатора",
          {r->Name(), r->SourceObjectName(), r->TargetObjectName()});
    if (r->ParentObject()->IsAbstract() && !r->IsReference())
      RaiseFmt<Exception>(
          "Отношение \"%s\" объявлено в абстрактном классе \"%s\": агрегацию или композицию абстрактного "
          "класса "
          "нельзя сохранить, у его объектов нет собственного идентификатора",
          {r->Name(), r->SourceObjectName()});
  }
}

void TDatabaseOperations::GenerateDatabase(const vcl::TStrings* IndexedAttributes, bool RebuildAllTables,
                                           IDatabaseAdapter* SourceDatabase) {
  if (OnBeforeGenerateDatabase) OnBeforeGenerateDatabase();
  bool success = false;
  try {
    CheckAbstractRelations();
    const int32_t count = FModel->ObjectCount();
    for (int32_t i = 0; i < count; ++i) {
      TModelObject* c = FModel->Objects(i);
      if (c->IsAbstract()) continue;
      BuildObjectTables(c, IndexedAttributes, SourceDatabase, RebuildAllTables);
      if (OnGenerateDatabaseProgress) OnGenerateDatabaseProgress(i, count);
    }
    success = true;
  } catch (...) {
    if (OnAfterGenerateDatabase) OnAfterGenerateDatabase(success);
    throw;
  }
  if (OnAfterGenerateDatabase) OnAfterGenerateDatabase(success);
}

void TDatabaseOperations::BuildObjectTables(TModelObject* AModelObject,
                                            const vcl::TStrings* IndexedAttributes,
                                            IDatabaseAdapter* SourceDatabase, bool RebuildAllTables) {
  try {
    if (RebuildAllTables || !Adapter().TableExists(AModelObject->TableName())) {
      TIndexedFields indexed;
      if (IndexedAttributes) GetIndexedFields(AModelObject, *IndexedAttributes, indexed);
      BuildObjectTable(AModelObject, indexed, SourceDatabase);
    }
    for (int32_t i = 0; i < AModelObject->RelationCount(); ++i) {
      const TModelRelation* r = AModelObject->Relations(i);
      if (!r->IsAggregation() || r->IsReference()) continue;
      if (RebuildAllTables || !Adapter().TableExists(r->TableName()))
        BuildRelationTable(r->TableName(), SourceDatabase);
    }
  } catch (const std::exception& e) {
    RaiseFmt<Exception>("Ошибка генерации таблиц объекта \"%s\" (ошибка %s)",
                        {AModelObject->Name(), e.what()});
  }
}

void TDatabaseOperations::BuildObjectTable(TModelObject* ModelObject, const TIndexedFields& IndexedFields,
                                           IDatabaseAdapter* SourceDatabase) {
  TTableDefs defs;
  vcl::TFieldDefs& fields = defs.FieldDefs();
  fields.Add(ObjectIdField, vcl::ftAutoInc);
  fields.Add(OwnerIdField, vcl::ftInteger);
  fields.Add(RelationIdField, vcl::ftInteger);
  fields.Add(ClassIdField, vcl::ftInteger);
  // A member has a column here when this class declares it or inherits it from
  // an abstract class; one from a concrete ancestor lives in that ancestor's table.
  auto ownColumn = [&](const TModelObject* declaring) {
    return declaring == ModelObject || declaring->IsAbstract();
  };
  for (int32_t i = 0; i < ModelObject->AttributeCount(); ++i) {
    const TModelAttribute* a = ModelObject->Attributes(i);
    if (a->Calculated() || !ownColumn(a->ParentObject())) continue;
    vcl::TFieldType type;
    int32_t size;
    a->GetFieldDef(type, size);
    fields.Add(a->FieldName(), type, size);
  }
  for (int32_t i = 0; i < ModelObject->RelationCount(); ++i) {
    const TModelRelation* r = ModelObject->Relations(i);
    if (r->IsReference() && ownColumn(r->ParentObject())) fields.Add(r->FieldName(), vcl::ftInteger);
  }
  if (ModelObject->ChildCount() > 0) fields.Add(ChildIdField, vcl::ftInteger);
  for (int32_t i = 0; i < ModelObject->AncestorCount(); ++i)
    fields.Add(ModelObject->AncestorRelations(i)->FieldName(), vcl::ftInteger);

  vcl::TIndexDefs& indexes = defs.IndexDefs();
  indexes.Add("zbPrimaryIdx", ObjectIdField, vcl::ixPrimary | vcl::ixUnique);
  indexes.Add("zbOwnerIdx", std::string(OwnerIdField) + ";" + RelationIdField, 0);
  for (size_t k = 0; k < IndexedFields.size(); ++k)
    indexes.Add("zbIndex" + std::to_string(k + 1), IndexedFields[k].Fields,
                IndexedFields[k].Unique ? vcl::ixUnique : 0);
  CreateTable(ModelObject->TableName(), fields, indexes, SourceDatabase);
}

void TDatabaseOperations::BuildRelationTable(const std::string& TableName, IDatabaseAdapter* SourceDatabase) {
  TTableDefs defs;
  vcl::TFieldDefs& fields = defs.FieldDefs();
  fields.Add(RelationInstanceIdField, vcl::ftAutoInc);
  fields.Add(OwnerIdField, vcl::ftInteger);
  fields.Add(ObjectIdField, vcl::ftInteger);
  fields.Add(RelationIdField, vcl::ftInteger);
  vcl::TIndexDefs& indexes = defs.IndexDefs();
  indexes.Add("Primary", RelationInstanceIdField, vcl::ixPrimary);
  indexes.Add("IDS_INDEX", std::string(OwnerIdField) + ";" + ObjectIdField + ";" + RelationIdField, 0);
  CreateTable(TableName, fields, indexes, SourceDatabase);
}

void TDatabaseOperations::CreateTable(const std::string& TableName, vcl::TFieldDefs& FieldDefs,
                                      vcl::TIndexDefs& IndexDefs, IDatabaseAdapter* SourceDatabase) {
  if (!SourceDatabase) {
    Adapter().CreateTable(TableName, FieldDefs, IndexDefs);
    return;
  }
  // The source rows are freed whatever happens.
  TzbDataSetPtr source = SourceDatabase->OpenTable(TableName, true, std::string());
  Adapter().CloneTable(*source, TableName, FieldDefs, IndexDefs);
}

void TDatabaseOperations::GetIndexedFields(const TModelObject* ModelObject,
                                           const vcl::TStrings& IndexedAttributes,
                                           TIndexedFields& IndexedFields) {
  IndexedFields.clear();
  for (int32_t i = 0; i < IndexedAttributes.Count(); ++i) {
    const std::string& line = IndexedAttributes[i];
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      throw Exception("Не указан символ \"=\" в определении индексируемых полей:\r" + line);
    std::string className = line.substr(0, eq);
    if (!className.empty() && className[0] == '*') className.erase(0, 1);
    if (Trim(className) != ModelObject->FullName()) continue;
    std::string members = Trim(std::string_view(line).substr(eq + 1));
    std::string columns;
    while (!members.empty()) {
      const std::string member = ExtractSubStr(members, ";");
      std::string column;
      if (const TModelAttribute* a = ModelObject->FindAttribute(member)) {
        column = a->FieldName();
      } else {
        const TModelRelation* r = ModelObject->FindRelation(member);
        if (!r || !r->IsReference())
          throw Exception("Неверное имя атрибута или отношения в определении индексируемых полей:\r" + line);
        column = r->FieldName();
      }
      columns = CombineSubStr(columns, ";", column);
    }
    IndexedFields.push_back({columns, line[0] == '*'});
  }
}

}  // namespace zb
