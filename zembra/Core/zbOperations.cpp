/*
 * Builds the tables of an object model and creates, links and deletes the rows of its objects. An
 * object of a derived class is spread over one row per concrete class of its ancestry: ClassId and
 * ChildId lead from an ancestor's row down to the real one, and ancestor columns lead up.
 * ResolveRelation, MostDerived and ObjectParts move between these rows, and the mapper from
 * CreateRelation then does the storage work on the row they settle on. Generation checks the whole
 * model before touching a table. No transaction is opened in these methods, so undoing a half-done
 * change is up to the caller.
 */
#include "zembra/Core/zbOperations.h"

#include <algorithm>

#include "zembra/Core/zbConsts.h"
#include "zembra/Core/zbDatabase.h"
#include "zembra/Core/zbRelations.h"
#include "zembra/Core/zbTypes.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

using vcl::Exception;
using vcl::RaiseFmt;

// Asked from the manager on each call and not kept, so an adapter set later is picked up by the
// next call.
IDatabaseAdapter& TDatabaseOperations::Adapter() {
  IDatabaseAdapter* a = FDatabaseManager->DatabaseAdapter();
  if (!a) throw Exception("Не задан адаптер БД");
  return *a;
}

// Abstract classes get no table, so a link has no id of theirs to store. A reference declared in
// an abstract class passes, because BuildObjectTable puts its column into the tables of the
// concrete classes below it.
void TDatabaseOperations::CheckAbstractRelations() {
  for (int32_t i = 0; i < FModel->RelationCount(); ++i) {
    const TModelRelation* r = FModel->Relations(i);
    // Inherited copies are skipped, so an error names the class that declares the relation and not
    // one of its descendants.
    if (r->IsGeneralization() || r->IsInherited()) continue;
    const TModelObject* target = FModel->FindObject(r->TargetObjectName());
    // A target that is not in the model gives null here and is let through.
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

// Table and field names are placed between delimiters in queries; one that contained a delimiter
// would end the quoted name early. The adapter's own delimiters are added to the fixed set, so the
// same model can pass with one adapter and fail with another.
void TDatabaseOperations::CheckStoredNames() {
  const TQuerySyntaxParams syntax = Adapter().GetQuerySyntaxParams();
  const std::string delimiters = "[]{}\"'`" + syntax.LeftFieldDelimiter + syntax.RightFieldDelimiter +
                                 syntax.LeftTableDelimiter + syntax.RightTableDelimiter;
  auto check = [&](const std::string& name, const TModelObject* owner) {
    for (const char c : name)
      if (static_cast<unsigned char>(c) < 0x20 || delimiters.find(c) != std::string::npos)
        RaiseFmt<Exception>("Недопустимое имя таблицы или поля \"%s\" у класса \"%s\"",
                            {name, owner->FullName()});
  };
  for (int32_t i = 0; i < FModel->ObjectCount(); ++i) {
    const TModelObject* c = FModel->Objects(i);
    if (!c->IsAbstract()) check(c->TableName(), c);
    for (int32_t j = 0; j < c->AttributeCount(); ++j) {
      const TModelAttribute* a = c->Attributes(j);
      // An inherited attribute is checked once, when the loop reaches its declaring class; a
      // calculated one has no column to name.
      if (a->ParentObject() == c && !a->Calculated()) check(a->FieldName(), c);
    }
  }
  for (int32_t i = 0; i < FModel->RelationCount(); ++i) {
    const TModelRelation* r = FModel->Relations(i);
    if (!r->SourceObject()) continue;
    // The kinds are split by what they store: generalizations and references a column in a class
    // table, aggregations a table of their own. Compositions are not checked, as neither kind of
    // name is built for them here.
    if (r->IsGeneralization() || r->IsReference())
      check(r->FieldName(), r->SourceObject());
    else if (r->IsAggregation())
      check(r->TableName(), r->SourceObject());
  }
}

void TDatabaseOperations::GenerateDatabase(const vcl::TStrings* IndexedAttributes, bool RebuildAllTables,
                                           IDatabaseAdapter* SourceDatabase) {
  if (OnBeforeGenerateDatabase) OnBeforeGenerateDatabase();
  bool success = false;
  try {
    // Both checks run before the first table is built, so a model that fails them leaves the
    // tables as they were.
    CheckAbstractRelations();
    CheckStoredNames();
    const int32_t count = FModel->ObjectCount();
    for (int32_t i = 0; i < count; ++i) {
      TModelObject* c = FModel->Objects(i);
      if (c->IsAbstract()) continue;
      BuildObjectTables(c, IndexedAttributes, SourceDatabase, RebuildAllTables);
      // The index counts all classes, abstract ones included, though those are skipped without a
      // call. With three classes and the second abstract, the handler gets (0, 3) and then (2, 3).
      if (OnGenerateDatabaseProgress) OnGenerateDatabaseProgress(i, count);
    }
    success = true;
  } catch (...) {
    if (OnAfterGenerateDatabase) OnAfterGenerateDatabase(success);
    throw;
  }
  // Placed outside the try so that a handler that raises on success is not called a second time
  // with false.
  if (OnAfterGenerateDatabase) OnAfterGenerateDatabase(success);
}

void TDatabaseOperations::BuildObjectTables(TModelObject* AModelObject,
                                            const vcl::TStrings* IndexedAttributes,
                                            IDatabaseAdapter* SourceDatabase, bool RebuildAllTables) {
  try {
    // An existing table is left as it is: an attribute added to the model later gets its column
    // only with RebuildAllTables. Malformed index lines also go unnoticed unless some class table
    // is built.
    if (RebuildAllTables || !Adapter().TableExists(AModelObject->TableName())) {
      TIndexedFields indexed;
      if (IndexedAttributes) GetIndexedFields(AModelObject, *IndexedAttributes, indexed);
      BuildObjectTable(AModelObject, indexed, SourceDatabase);
    }
    for (int32_t i = 0; i < AModelObject->RelationCount(); ++i) {
      const TModelRelation* r = AModelObject->Relations(i);
      if (!r->IsAggregation() || r->IsReference()) continue;
      // Tested apart from the class table, so a new aggregation gets its table even when the class
      // table already exists.
      if (RebuildAllTables || !Adapter().TableExists(r->TableName()))
        BuildRelationTable(r->TableName(), SourceDatabase);
    }
  } catch (const std::exception& e) {
    // The original exception's type is lost here; only its text survives inside the new message.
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
  // Only a class with descendants can hold an ancestor row, so only its table has ChildId.
  // MostDerived relies on the same ChildCount test before it reads the column.
  if (ModelObject->ChildCount() > 0) fields.Add(ChildIdField, vcl::ftInteger);
  // One column per ancestor, abstract ones too; DeleteInstance and ObjectParts read the ids of the
  // ancestor rows from these.
  for (int32_t i = 0; i < ModelObject->AncestorCount(); ++i)
    fields.Add(ModelObject->AncestorRelations(i)->FieldName(), vcl::ftInteger);

  vcl::TIndexDefs& indexes = defs.IndexDefs();
  indexes.Add("zbPrimaryIdx", ObjectIdField, vcl::ixPrimary | vcl::ixUnique);
  indexes.Add("zbOwnerIdx", std::string(OwnerIdField) + ";" + RelationIdField, 0);
  // Index names are numbered from 1 in the order of the definition lines: two lines for this class
  // give zbIndex1 and zbIndex2.
  for (size_t k = 0; k < IndexedFields.size(); ++k)
    indexes.Add("zbIndex" + std::to_string(k + 1), IndexedFields[k].Fields,
                IndexedFields[k].Unique ? vcl::ixUnique : 0);
  CreateTable(ModelObject->TableName(), fields, indexes, SourceDatabase);
}

// Each link is a row with its own id. The index over owner, object and relation is not unique, so
// the table itself lets one object be linked twice to the same owner, and the link id tells the
// two apart.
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

// Without a source the table starts empty; with one, the table of the same name is opened there
// and handed to the adapter to clone under the new definitions.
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

// Each line reads Class=member;member, with a leading * for a unique index. For the class
// Shop.Order, the line "*Shop.Order=Number;Customer" gives one unique index over the columns of
// Number and Customer, in that order. Lines for other classes are passed over, but a line without
// "=" raises whichever class is being built.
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
    // The star counts only as the very first character. After a leading blank it stays in the
    // name, which then matches no class, and the line is ignored.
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
        // An attribute wins over a relation of the same name. Of the relations only a reference
        // will do, since it is the kind whose value is a column of the class table.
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

// ---- object operations ----

namespace zb {

namespace {
using vcl::Variant;
using TParts = std::vector<std::pair<TModelObject*, int32_t>>;

TModelObject* ClassByName(TDomainModel& model, const std::string& fullName) {
  TModelObject* c = model.FindObject(fullName);
  if (!c) RaiseFmt<EModelObjectNotFound>("Объект модели \"%s\" не найден", {fullName});
  return c;
}

// Creating an object creates the minimum number of parts of each composition;
// a chain of such compositions that leads back to a class would never end.
void CheckRequiredParts(const TModelObject* cls, std::vector<const TModelObject*>& path,
                        std::vector<const TModelObject*>& checked) {
  // Two lists are needed: path holds the chain being walked, checked the classes already finished.
  // If A requires B and C, and both require D, then D has left path by the time C reaches it, so
  // it is not taken for a loop.
  if (std::find(checked.begin(), checked.end(), cls) != checked.end()) return;
  path.push_back(cls);
  for (int32_t i = 0; i < cls->RelationCount(); ++i) {
    const TModelRelation* r = cls->Relations(i);
    // Only compositions with a positive minimum matter, because they alone make
    // CreateObjectRelation create a further object.
    if (!r->IsComposition() || r->TargetMinCount() <= 0 || !r->TargetObject()) continue;
    const TModelObject* part = r->TargetObject();
    if (std::find(path.begin(), path.end(), part) != path.end())
      RaiseFmt<Exception>(
          "Композиция \"%s\" класса \"%s\" требует частей, создание которых снова требует объекта класса "
          "\"%s\"",
          {r->Name(), cls->FullName(), part->FullName()});
    CheckRequiredParts(part, path, checked);
  }
  path.pop_back();
  checked.push_back(cls);
}

// Two rows can belong to one object only if their classes are equal or one descends from the
// other; callers use this to avoid queries.
bool Related(const TModelObject* a, const TModelObject* b) {
  return a == b || a->IsInheritedFrom(b) || b->IsInheritedFrom(a);
}
}  // namespace

// Returns the id of the object's row in the ancestor's table. A class that is not among the
// ancestors raises, so no row id of the wrong table comes back.
int32_t TCommonOperations::GetAncestorObject(TModelObject* AModelObject, TModelObject* AParentObject,
                                             int32_t AObjectId) {
  for (int32_t i = 0; i < AModelObject->AncestorCount(); ++i)
    if (AModelObject->Ancestors(i) == AParentObject) {
      TGeneralizationRelation g(FDatabaseManager, AModelObject->AncestorRelations(i));
      return g.GetAncestor(AModelObject, AObjectId, AModelObject->AncestorRelations(i));
    }
  RaiseFmt<Exception>("Объект \"%s\" не является предком объекта \"%s\"",
                      {AParentObject->FullName(), AModelObject->FullName()});
}

// Finds where a relation is really stored and changes AParentObjectId to match. If C inherits the
// relation from concrete B, and object 7 of C has its B row under id 12, the id becomes 12 and B's
// own relation is returned. A relation from an abstract class stays with the id given, because its
// storage belongs to the source class.
TModelRelation* TCommonOperations::ResolveRelation(TModelRelation* AModelRelation, int32_t& AParentObjectId) {
  if (!AModelRelation->IsInherited()) return AModelRelation;
  TModelObject* declaring = AModelRelation->ParentObject();
  if (declaring->IsAbstract()) return AModelRelation;
  AParentObjectId = GetAncestorObject(AModelRelation->SourceObject(), declaring, AParentObjectId);
  return FModel->GetObjectRelation(declaring->FullName(), AModelRelation->Name());
}

int32_t TCommonOperations::GetObjectRelation(TModelRelation* AModelRelation, int32_t AParentObjectId,
                                             int32_t ARelationId) {
  // Must be a statement of its own before the id is used, since the call may replace
  // AParentObjectId.
  TModelRelation* r = ResolveRelation(AModelRelation, AParentObjectId);
  return CreateRelation(r, FDatabaseManager)->GetRelation(AParentObjectId, ARelationId);
}

void TCommonOperations::GetReferencedObjects(TModelRelation* AModelRelation, int32_t AParentObjectId,
                                             TOIDList& AChildObjects) {
  TModelRelation* r = ResolveRelation(AModelRelation, AParentObjectId);
  TzbDataSetPtr ds = CreateRelation(r, FDatabaseManager)->GetReferencedObjects(AParentObjectId);
  AChildObjects.Clear();
  if (!ds) return;
  // The second column, when the mapper supplies one, is the id of the link; without it the list is
  // loaded with object ids only.
  vcl::TField* link = ds->Fields().Count() > 1 ? ds->Fields()[1] : nullptr;
  AChildObjects.LoadFromDataSet(*ds, ds->Fields()[0], link);
}

// AObjectId is on the target side here, so it needs no ResolveRelation, which translates ids of
// the source side.
void TCommonOperations::GetReferencingObjects(TModelRelation* AModelRelation, int32_t AObjectId,
                                              TOIDList& AObjects) {
  TzbDataSetPtr ds = CreateRelation(AModelRelation, FDatabaseManager)->GetReferencingObjects(AObjectId);
  AObjects.LoadFromDataSet(*ds, ds->Fields()[0], nullptr);
}

// Finds the relations whose target is exactly this class. Relations to its ancestors are not
// included, so a caller that wants all referrers of an object must ask for each of its rows, as
// DeleteReferencingObjects does.
void TCommonOperations::CandidateRelations(const TModelObject* AModelObject,
                                           std::vector<TModelRelation*>& ARelations) const {
  ARelations.clear();
  for (int32_t i = 0; i < FModel->RelationCount(); ++i) {
    TModelRelation* r = FModel->Relations(i);
    if (r->IsGeneralization() || r->TargetObjectName() != AModelObject->FullName()) continue;
    const TModelObject* source = r->SourceObject();
    if (!source || source->IsAbstract()) continue;
    // A copy counts only where it is stored: below an abstract declaring class.
    if (r->IsInherited() && !r->ParentObject()->IsAbstract()) continue;
    ARelations.push_back(r);
  }
}

// Moves from an ancestor row to the real object's row in one query, as every ancestor row carries
// the real class and id. If the row is missing, ChildId is Null or the class is unknown, both
// arguments stay unchanged.
void TCommonOperations::MostDerived(TModelObject*& AModelObject, int32_t& AObjectId) {
  if (AModelObject->ChildCount() == 0) return;
  TzbDataSetPtr ds = FDatabaseManager->Queries().SelectRecords(
      AModelObject->TableName(), {"ClassId", "ChildId"}, {Variant("ObjectId"), Variant(AObjectId)}, "");
  if (ds->IsEmpty() || ds->Fields()[1]->IsNull()) return;
  TModelObject* actual = FModel->FindObject(ds->Fields()[0]->AsInteger());
  // The class must really descend from the one given; otherwise ChildId would be read as an id in
  // an unrelated table.
  if (!actual || actual == AModelObject || !actual->IsInheritedFrom(AModelObject)) return;
  AModelObject = actual;
  AObjectId = ds->Fields()[1]->AsInteger();
}

// Compares the real rows: with B 12 and C 7 being rows of one object of class C, both sides become
// C 7 and the answer is true.
bool TCommonOperations::SameObject(TModelObject* A, int32_t AId, TModelObject* B, int32_t BId) {
  if (A == B && AId == BId) return true;
  if (!Related(A, B)) return false;
  MostDerived(A, AId);
  MostDerived(B, BId);
  return A == B && AId == BId;
}

// The most derived row always comes first, even when it no longer exists; DeleteReferencingObjects
// depends on that position. Rows of concrete ancestors follow, without duplicates.
void TCommonOperations::ObjectParts(TModelObject* AModelObject, int32_t AObjectId, TParts& AParts) {
  MostDerived(AModelObject, AObjectId);
  AParts.assign(1, {AModelObject, AObjectId});
  std::vector<std::string> columns;
  std::vector<TModelObject*> classes;
  for (int32_t i = 0; i < AModelObject->AncestorCount(); ++i)
    if (!AModelObject->Ancestors(i)->IsAbstract()) {
      columns.push_back(AModelObject->AncestorRelations(i)->FieldName());
      classes.push_back(AModelObject->Ancestors(i));
    }
  if (columns.empty()) return;
  TzbDataSetPtr ds = FDatabaseManager->Queries().SelectRecords(
      AModelObject->TableName(), columns, {Variant("ObjectId"), Variant(AObjectId)}, "");
  if (ds->IsEmpty()) return;
  for (size_t i = 0; i < columns.size(); ++i) {
    // Fields come in the order of columns, which runs parallel to classes. A Null column reads as
    // 0 and is dropped below.
    const int32_t id = ds->Fields()[static_cast<int32_t>(i)]->AsInteger();
    bool seen = false;
    for (const auto& p : AParts) seen = seen || (p.first == classes[i] && p.second == id);
    if (id && !seen) AParts.emplace_back(classes[i], id);
  }
}

void TCommonOperations::GetReferencingObjects(const std::string& AClassName, int32_t AObjectId,
                                              TzbObjectRefList& AObjects, bool Immediate) {
  TModelObject* cls = ClassByName(*FModel, AClassName);
  const int32_t first = AObjects.Count();
  std::vector<TModelRelation*> relations;
  CandidateRelations(cls, relations);
  for (TModelRelation* r : relations) {
    TOIDList ids(true);
    GetReferencingObjects(r, AObjectId, ids);
    TModelObject* source = r->SourceObject();
    for (int32_t i = 0; i < ids.Count(); ++i) {
      const int32_t id = ids.ObjectId(i);
      // Besides keeping the list free of duplicates, this ends the recursion when objects refer to
      // each other in a circle.
      if (AObjects.IndexOf(source->FullName(), id) >= 0) continue;
      if (Related(source, cls) && SameObject(source, id, cls, AObjectId)) continue;
      AObjects.Add(source->FullName(), id);
    }
  }
  if (Immediate) return;
  // Only the entries added by this call are expanded. The end is fixed beforehand, because the
  // recursive calls append to the same list and expand their own additions.
  const int32_t last = AObjects.Count();
  for (int32_t i = first; i < last; ++i) {
    // Held as a copy, since AObjects grows during the call below.
    const TzbObjectRef ref = AObjects.Objects(i);
    GetReferencingObjects(ref.ClassName, ref.ObjectId, AObjects, false);
  }
}

bool TCommonOperations::HasReferencingObjects(TModelRelation* AModelRelation, int32_t AChildObjectId) {
  return CreateRelation(AModelRelation, FDatabaseManager)->HasReferencingObjects(AChildObjectId);
}

// Stops at the first referrer. For unrelated classes the mapper's test is enough; related ones
// need the ids, to tell a reference from another object from one the object holds to itself.
bool TCommonOperations::HasReferencingObjects(TModelObject* AModelObject, int32_t AObjectId) {
  std::vector<TModelRelation*> relations;
  CandidateRelations(AModelObject, relations);
  for (TModelRelation* r : relations) {
    TModelObject* source = r->SourceObject();
    if (!Related(source, AModelObject)) {
      if (HasReferencingObjects(r, AObjectId)) return true;
      continue;
    }
    // Within one inheritance line a reference of the object to itself is left out.
    TOIDList ids(true);
    GetReferencingObjects(r, AObjectId, ids);
    for (int32_t i = 0; i < ids.Count(); ++i)
      if (!SameObject(source, ids.ObjectId(i), AModelObject, AObjectId)) return true;
  }
  return false;
}

TzbDataSetPtr TCommonOperations::GetObjectDataSet(TModelObject* AModelObject, int32_t AObjectId) {
  return FDatabaseManager->Queries().SelectRecords(AModelObject->TableName(),
                                                         vcl::Format("%s = %d", {"ObjectId", AObjectId}));
}

// ---- creating ----

int32_t TObjectOperations::CreateObject(TModelObject* AModelObject) {
  if (AModelObject->IsAbstract())
    RaiseFmt<Exception>("Нельзя создать объект абстрактного класса \"%s\"", {AModelObject->FullName()});
  std::vector<const TModelObject*> path, checked;
  // Run before the first row is added, so a model whose required parts never end is refused
  // without leaving rows behind.
  CheckRequiredParts(AModelObject, path, checked);
  const int32_t id = CreateObjectInstance(AModelObject, AModelObject->Id(), 0);
  // Done once, for the real class only: its relation list also holds the inherited ones, and
  // ancestor rows get no parts of their own.
  CreateObjectRelations(AModelObject, id);
  return id;
}

// Zero in ARealObjectId means that this is the real object's row. For C derived from B derived
// from A, all concrete, the C row may get id 7; the B row 12 and the A row 3 then both store class
// C and ChildId 7, so A points at 7 and not at 12.
int32_t TObjectOperations::CreateObjectInstance(TModelObject* AModelObject, TClassId AClassId,
                                                int32_t ARealObjectId) {
  TzbTableManager& tables = FDatabaseManager->Tables();
  int32_t id;
  if (ARealObjectId == 0) {
    id = tables.AddRecord(AModelObject->TableName(), "ObjectId", {Variant("ClassId"), Variant(AClassId)});
    ARealObjectId = id;
  } else {
    id = tables.AddRecord(AModelObject->TableName(), "ObjectId",
                          {Variant("ClassId"), Variant(AClassId), Variant("ChildId"), Variant(ARealObjectId)});
  }
  for (int32_t i = 0; i < AModelObject->ParentCount(); ++i)
    CreateParentInstance(AModelObject->ParentRelations(i), AClassId, ARealObjectId, id);
  return id;
}

void TObjectOperations::CreateParentInstance(TModelRelation* AModelRelation, TClassId AClassId,
                                             int32_t ARealObjectId, int32_t AObjectId) {
  LinkParents(AModelRelation, AModelRelation->SourceObject(), AClassId, ARealObjectId, AObjectId);
}

// ARowObject and RowObjectId stay those of the nearest concrete row while abstract parents are
// passed through, so a concrete class above an abstract one is linked directly to the row below
// it.
void TObjectOperations::LinkParents(TModelRelation* AModelRelation, TModelObject* ARowObject, TClassId AClassId,
                                    int32_t ARealObjectId, int32_t RowObjectId) {
  TModelObject* parent = AModelRelation->TargetObject();
  if (!parent) return;  // a generalization to a class not in the model
  if (parent->IsAbstract()) {
    // No row here: its ancestor column stays Null; go on to its parents.
    for (int32_t i = 0; i < parent->ParentCount(); ++i)
      LinkParents(parent->ParentRelations(i), ARowObject, AClassId, ARealObjectId, RowObjectId);
    return;
  }
  const int32_t ancestorId = CreateObjectInstance(parent, AClassId, ARealObjectId);
  TGeneralizationRelation(FDatabaseManager, AModelRelation).LinkAncestor(ARowObject, RowObjectId, ancestorId);
}

void TObjectOperations::CreateObjectRelations(TModelObject* AModelObject, int32_t AObjectId) {
  for (int32_t i = 0; i < AModelObject->RelationCount(); ++i) {
    TModelRelation* r = AModelObject->Relations(i);
    if (r->IsGeneralization()) continue;
    // A composition with minimum 2 gets two new parts. A reference or aggregation with a minimum
    // gets nothing, as no child id is given and the call returns 0; IsValidObject reports the
    // shortage later.
    for (int32_t n = 0; n < r->TargetMinCount(); ++n) CreateObjectRelation(r, AObjectId, 0);
  }
}

int32_t TObjectOperations::CreateObjectRelation(TModelRelation* AModelRelation, int32_t AParentObjectId,
                                                int32_t AChildObjectId) {
  TModelRelation* r = ResolveRelation(AModelRelation, AParentObjectId);
  std::unique_ptr<TRelation> mapper = CreateRelation(r, FDatabaseManager);
  // The new part is made with CreateObject, so it gets its own required parts before it is linked.
  if ((r->IsComposition() || r->IsGeneralization()) && AChildObjectId <= 0)
    AChildObjectId = CreateObject(r->TargetObject());
  if (AChildObjectId <= 0) return 0;
  return mapper->CreateRelation(AParentObjectId, AChildObjectId);
}

void TObjectOperations::UpdateObjectRelation(TModelRelation* AModelRelation, int32_t AParentObjectId,
                                             int32_t ARelationId, int32_t ANewChildObjectId) {
  TModelRelation* r = ResolveRelation(AModelRelation, AParentObjectId);
  CreateRelation(r, FDatabaseManager)->UpdateRelation(AParentObjectId, ARelationId, ANewChildObjectId);
}

// ---- deleting ----

void TObjectOperations::DeleteObject(TModelObject* AModelObject, int32_t AObjectId, TDeleteMode DeleteMode) {
  // The id may be that of an ancestor row; starting from the most derived one makes the deletion
  // cover the whole object.
  MostDerived(AModelObject, AObjectId);
  DeletePart(AModelObject, AObjectId, DeleteMode);
}

void TObjectOperations::DeletePart(TModelObject* AModelObject, int32_t AObjectId, TDeleteMode DeleteMode) {
  // A row already gone (an indirect ancestor reached a second time, a referrer
  // deleted with another one) leaves nothing to do.
  if (FDatabaseManager->Queries()
          .SelectRecords(AModelObject->TableName(), {"ObjectId"}, {Variant("ObjectId"), Variant(AObjectId)}, "")
          ->IsEmpty())
    return;
  // Tested before anything is removed for this row, so a refusal here leaves the row and its links
  // in place.
  if (DeleteMode == dmCheckParents && HasReferencingObjects(AModelObject, AObjectId))
    throw EDeleteObjectError(
        vcl::Format("Нельзя удалить объект, на который есть ссылки из других объектов (%s, %d)",
                    {AModelObject->FullName(), AObjectId}),
        AModelObject, AObjectId);
  // Referrers of all rows of the object go now, which is why the ancestor rows can be deleted
  // below under dmCheckParents.
  if (DeleteMode == dmDeleteParents) DeleteReferencingObjects(AModelObject->FullName(), AObjectId);
  DeleteObjectRelations(AModelObject, AObjectId);
  // Ancestor rows: under dmIgnoreParents the whole object goes unchecked.
  DeleteInstance(AModelObject, AObjectId, DeleteMode == dmIgnoreParents ? dmIgnoreParents : dmCheckParents);
}

// Neither referrers nor relations of this row are looked at; its ancestor rows still go through
// the full DeletePart.
void TObjectOperations::DeleteObjectInstance(TModelObject* AModelObject, int32_t AObjectId) {
  DeleteInstance(AModelObject, AObjectId, dmCheckParents);
}

void TObjectOperations::DeleteInstance(TModelObject* AModelObject, int32_t AObjectId, TDeleteMode AncestorMode) {
  for (int32_t i = 0; i < AModelObject->AncestorCount(); ++i) {
    TModelObject* a = AModelObject->Ancestors(i);
    if (a->IsAbstract()) continue;
    TzbDataSetPtr ds = FDatabaseManager->Queries().SelectRecords(
        AModelObject->TableName(), {AModelObject->AncestorRelations(i)->FieldName()},
        {Variant("ObjectId"), Variant(AObjectId)}, "");
    if (ds->IsEmpty()) break;
    if (!ds->Fields()[0]->IsNull()) DeletePart(a, ds->Fields()[0]->AsInteger(), AncestorMode);
  }
  // The row goes last, because the loop above reads the ancestor ids from it.
  FDatabaseManager->Tables().DeleteRecord(AModelObject->TableName(), "ObjectId", AObjectId);
}

// The first object that is still referenced raises, and the ids after it are not reached. An id
// already deleted as a part of an earlier object does nothing.
void TObjectOperations::DeleteObjects(TModelObject* AModelObject, const TOIDList& AObjects) {
  for (int32_t i = 0; i < AObjects.Count(); ++i) DeleteObject(AModelObject, AObjects.ObjectId(i), dmCheckParents);
}

void TObjectOperations::DeleteObjectRelation(TModelRelation* AModelRelation, int32_t AParentObjectId,
                                             int32_t AChildObjectId, int32_t ARelationId,
                                             bool DeleteWithChildObjects) {
  TModelRelation* r = ResolveRelation(AModelRelation, AParentObjectId);
  // The link is removed before the part, so the dmCheckParents test on the part no longer meets
  // this link.
  CreateRelation(r, FDatabaseManager)->DeleteRelation(AParentObjectId, AChildObjectId, ARelationId);
  if (DeleteWithChildObjects && r->IsComposition()) DeleteObject(r->TargetObject(), AChildObjectId, dmCheckParents);
}

void TObjectOperations::DeleteObjectRelations(TModelObject* AModelObject, int32_t AObjectId) {
  for (int32_t i = 0; i < AModelObject->RelationCount(); ++i) {
    TModelRelation* r = AModelObject->Relations(i);
    if (r->IsGeneralization()) continue;
    TOIDList children(true);
    GetReferencedObjects(r, AObjectId, children);
    // Passes the original relation and id on each turn, since DeleteObjectRelation resolves them
    // itself. The children were read into a list first, so removing links does not disturb the
    // loop.
    for (int32_t k = 0; k < children.Count(); ++k)
      DeleteObjectRelation(r, AObjectId, children.ObjectId(k), children.RelationId(k), true);
  }
}

// The child may be linked more than once, so every link to it is removed first, with the flag
// false to keep the child until the end. The child is deleted even if no link was found.
void TObjectOperations::DeleteChildObject(TModelRelation* AModelRelation, int32_t AParentObjectId,
                                          int32_t AChildObjectId) {
  TOIDList children(true);
  GetReferencedObjects(AModelRelation, AParentObjectId, children);
  for (int32_t k = 0; k < children.Count(); ++k)
    if (children.ObjectId(k) == AChildObjectId)
      DeleteObjectRelation(AModelRelation, AParentObjectId, AChildObjectId, children.RelationId(k), false);
  DeleteObject(AModelRelation->TargetObject(), AChildObjectId, dmCheckParents);
}

void TObjectOperations::DeleteReferencingObjects(const std::string& AClassName, int32_t AObjectId) {
  TModelObject* cls = ClassByName(*FModel, AClassName);
  // Referrers of every row of the object, and of every row of each referrer.
  TParts self;
  ObjectParts(cls, AObjectId, self);
  TzbObjectRefList found;
  for (const auto& [c, id] : self) GetReferencingObjects(c->FullName(), id, found, true);
  // The count is read again on each turn, so referrers added by the body are visited too and the
  // list grows until it holds the direct and indirect ones.
  for (int32_t i = 0; i < found.Count(); ++i) {
    const TzbObjectRef ref = found.Objects(i);
    TParts parts;
    ObjectParts(FModel->FindObject(ref.ClassName), ref.ObjectId, parts);
    for (const auto& [c, id] : parts) GetReferencingObjects(c->FullName(), id, found, true);
  }
  for (int32_t i = 0; i < found.Count(); ++i) {
    const TzbObjectRef ref = found.Objects(i);
    TModelObject* c = FModel->FindObject(ref.ClassName);
    // A circle of references can lead back to the object itself, which its caller DeletePart is
    // still deleting.
    if (SameObject(c, ref.ObjectId, self[0].first, self[0].second)) continue;
    // Referrers may refer to one another, so a checked delete could refuse each of them; all are
    // in the list, so the check is left out. Two entries that are rows of one object do no harm,
    // as the second finds its row gone.
    DeleteObject(c, ref.ObjectId, dmIgnoreParents);
  }
}

void TObjectOperations::GetObjectOwner(TModelObject* ChildObject, int32_t ChildObjectId, int32_t& ParentObjectId,
                                       int32_t& RelationId) {
  TCompositionRelation(FDatabaseManager, ChildObject).GetOwner(ChildObjectId, ParentObjectId, RelationId);
}

void TObjectOperations::SetObjectOwner(TModelObject* ChildObject, int32_t ChildObjectId, int32_t ParentObjectId,
                                       int32_t RelationId) {
  TCompositionRelation(FDatabaseManager, ChildObject).SetOwner(ChildObjectId, ParentObjectId, RelationId);
}

// Stops at the first relation whose count is out of range and names it in AErrorMsg; on true the
// message is empty. Only numbers are checked, not attributes or the children themselves.
bool TObjectOperations::IsValidObject(TzbDatabase* ADatabase, const std::string& AClassName, int32_t AObjectId,
                                      std::string& AErrorMsg) {
  AErrorMsg.clear();
  TModelObject* c = FModel->GetObject(AClassName, "");
  for (int32_t i = 0; i < c->RelationCount(); ++i) {
    TModelRelation* r = c->Relations(i);
    if (r->IsGeneralization()) continue;
    TOIDList children(true);
    ADatabase->GetChildObjects(AClassName, r->Name(), AObjectId, children, "", "");
    // Both bounds are inclusive: with minimum 1 and maximum 1, one child passes and 0 or 2 fail.
    if (children.Count() < r->TargetMinCount() || children.Count() > r->TargetMaxCount()) {
      AErrorMsg = vcl::Format("Недопустимое количество объектов для отношения \"%s\" класса \"%s\"",
                              {r->Name(), c->Name()});
      return false;
    }
  }
  return true;
}

}  // namespace zb
