/*
 * Gives access to stored objects through reference-counted classes, objects, properties,
 * selections, lists and BLOB streams over a TzbDatabase. An object is identified by a class name
 * and an id; its values are read and written through properties, which position the class's table
 * on the row and work on its fields. A dotted property path is first resolved to the class, member
 * and id that hold the value. Links go through TzbPropertyObjects, which keeps the selected ids
 * apart from the total number of links. Between BeginUpdate and the outermost EndUpdate, attribute
 * writes stay pending in the class tables.
 */
#include "zembra/Core/zbObjects.h"

#include <algorithm>
#include <cstdint>

#include "platform/rtl/SysUtils.h"
#include "zembra/Core/zbConsts.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

namespace {

const char* const kNotImplemented = "Не реализовано";

// Answers for one interface. The reference is counted before the pointer is handed out, so the
// caller owes one _Release; any other id sets *obj to null.
template <class I, class T>
int32_t AnswerQuery(T* self, const vcl::TGUID& want, const vcl::TGUID& iid, void** obj) {
  if (!obj) return vcl::E_NOINTERFACE;
  if (iid == want) {
    // The conversion to I* has to come before the store through void**, because the interface base
    // may lie at another address than the T object.
    I* i = self;
    i->_AddRef();
    *obj = i;
    return vcl::S_OK;
  }
  *obj = nullptr;
  return vcl::E_NOINTERFACE;
}

[[noreturn]] void RaiseObjectNotFound(const std::string& className, int32_t objectId) {
  throw EObjectNotFound(vcl::Format("Объект класса \"%s\" не найден (%d)", {className, objectId}));
}

// The id under which the object is stored as a value of a member whose target
// is ATargetClass: its own id for an object of that class, its ancestor row's
// id for an object of a descendant. Any other class is refused.
int32_t TargetIdOf(TzbDatabase& db, IzbObject& AObject, const std::string& ATargetClass,
                   const std::string& APropertyName, const std::string& AHolderClass) {
  const std::string valueClass = AObject.GetClassName();
  if (valueClass == ATargetClass) return AObject.GetObjectId();
  TModelObject* source = db.Model()->GetObject(valueClass, "");
  TModelObject* target = db.Model()->GetObject(ATargetClass, "");
  if (!source->IsInheritedFrom(target))
    throw vcl::Exception(vcl::Format("Объект класса \"%s\" не может быть значением свойства \"%s\" класса \"%s\"",
                                     {valueClass, APropertyName, AHolderClass}));
  // If the member's target is Person and the value is Employee 12 whose Person row is 40, the
  // answer is 40. Storing 12 would point at whatever Person has that id.
  return db.GetAncestorObject(source, target, AObject.GetObjectId());
}

}  // namespace

// ---- TzbObjects

template <class Intf>
TzbObjects<Intf>::TzbObjects(TzbClass* AObjectClass) : FObjectClass(AObjectClass) {}

// The first access selects everything; later ones use the ids already read until Refresh or Select
// runs again. The result is the live list, which Delete and RemoveAt of the derived class edit in
// place.
template <class Intf>
TOIDList& TzbObjects<Intf>::Selection() {
  if (!FObjects) SelectAll();
  return *FObjects;
}

// Results go to the caller's list, so the current selection and its stored filter and order stay
// as they are.
template <class Intf>
bool TzbObjects<Intf>::Find(const std::string& FilterExpr, const std::string& OrderExpr, TOIDList& Objects) {
  Objects.Clear();
  FindObjects(FilterExpr, OrderExpr, Objects);
  return Objects.Count() > 0;
}

// Returns the number of matches and puts the first id into ObjectId: matches 5, 8 and 9 give
// ObjectId 5 and the result 3. No match gives 0 for both.
template <class Intf>
int32_t TzbObjects<Intf>::Find(const std::string& FilterExpr, int32_t& ObjectId) {
  FTempObjects.Clear();
  FindObjects(FilterExpr, "", FTempObjects);
  ObjectId = FTempObjects.Count() > 0 ? FTempObjects.ObjectId(0) : 0;
  return FTempObjects.Count();
}

template <class Intf>
bool TzbObjects<Intf>::Find(const std::string& FilterExpr, TzbRef<IzbObject>& AObject) {
  FTempObjects.Clear();
  FindObjects(FilterExpr, "", FTempObjects);
  if (FTempObjects.Count() == 0) return false;
  // GetObject looks the row up again, so EObjectNotFound is raised if it has gone since the
  // search. AObject is left unchanged when nothing matched.
  AObject = FObjectClass->GetObject(FTempObjects.ObjectId(0));
  return true;
}

template <class Intf>
int32_t TzbObjects<Intf>::GetCount() {
  return Selection().Count();
}

template <class Intf>
TzbRef<IzbObject> TzbObjects<Intf>::GetObjects(int32_t Index) {
  // The instance is built from the id without a look at the table, so it can stand for a row
  // deleted since the selection was read; IsExist tells.
  return FObjectClass->CreateInstance(Selection().ObjectId(Index));
}

template <class Intf>
int32_t TzbObjects<Intf>::GetObjectIds(int32_t Index) {
  return Selection().ObjectId(Index);
}

template <class Intf>
void TzbObjects<Intf>::Refresh() {
  // The list is created once and then refilled, so a reference taken from Selection() still points
  // at the same list after a refresh, though its contents may differ.
  if (!FObjects) FObjects = std::make_unique<TOIDList>(true);
  FObjects->Clear();
  FindObjects(FFilterExpr, FOrderExpr, *FObjects);
}

template <class Intf>
void TzbObjects<Intf>::Select(const std::string& FilterExpr, const std::string& OrderExpr) {
  // The filter and order are stored before the search because Refresh reads them from the fields,
  // now and at each later call.
  FFilterExpr = FilterExpr;
  FOrderExpr = OrderExpr;
  Refresh();
}

template <class Intf>
void TzbObjects<Intf>::SelectAll() {
  Select("", "");
}

template <class Intf>
int32_t TzbObjects<Intf>::IndexOf(int32_t ObjectId) {
  return Selection().IndexOf(ObjectId);
}

// The member templates are defined in this unit, so other units can link only against the
// instantiations made here. A further interface type needs its own line.
template class TzbObjects<IzbClassObjects>;
template class TzbObjects<IzbPropertyObjects>;

// ---- TzbClassObjects

int32_t TzbClassObjects::QueryInterface(const vcl::TGUID&, void** obj) {
  if (obj) *obj = nullptr;
  return vcl::E_NOINTERFACE;
}

// The collection is a part of its TzbClass, which holds it by unique_ptr, so it has no count of
// its own. A reference to the collection keeps the whole class alive, and releasing it must not
// delete the collection separately.
int32_t TzbClassObjects::_AddRef() { return FObjectClass->_AddRef(); }
int32_t TzbClassObjects::_Release() { return FObjectClass->_Release(); }

void TzbClassObjects::FindObjects(const std::string& FilterExpr, const std::string& OrderExpr, TOIDList& Objects) {
  FObjectClass->Database()->GetObjects(FObjectClass->Name(), Objects, FilterExpr, OrderExpr);
}

// Appends one line per row, with the selected attribute values joined by blanks and the object id
// attached. AttributeValues is not cleared first.
void TzbClassObjects::Select(vcl::TStrings& AttributeValues, const std::string& Attributes,
                             const std::string& FilterExpr, const std::string& OrderExpr) {
  std::unique_ptr<TSelectQueryInfo> info;
  TzbDataSetPtr ds =
      FObjectClass->Database()->OpenObjectDataSet("", FObjectClass->Name(), Attributes, FilterExpr, OrderExpr, info);
  vcl::TField* idField = info->Objects(0)->GetField(FieldInfoClass<TObjectIdField>(), true)->Field();
  // The attribute columns the caller selected, in the result's column order.
  std::vector<vcl::TField*> columns;
  // The outer loop runs over the result's columns, so the values follow their order and not that
  // of the field infos.
  for (int32_t i = 0; i < ds->Fields().Count(); ++i) {
    vcl::TField* f = ds->Fields()[i];
    for (int32_t k = 0; k < info->FieldCount(); ++k) {
      TFieldInfo* fi = info->Fields(k);
      // Columns that the query added by itself, such as an id needed for access, and fields that
      // are no attributes are left out. The break keeps a column from being listed twice.
      if (fi->Field() == f && !fi->AutoSelected() && dynamic_cast<TAttributeField*>(fi)) {
        columns.push_back(f);
        break;
      }
    }
  }
  for (ds->First(); !ds->Eof(); ds->Next()) {
    std::string line;
    for (vcl::TField* f : columns) line += " " + f->AsString();
    // Each value brings a blank in front: "Red" and "12" build " Red 12", and dropping one
    // character gives "Red 12". With no columns the line is empty and there is nothing to erase.
    if (!line.empty()) line.erase(0, 1);
    // The id travels as the pointer's numeric value. Readers must cast it back to an integer and
    // must not dereference or free it.
    AttributeValues.AddObject(line, reinterpret_cast<void*>(static_cast<intptr_t>(idField->AsInteger())));
  }
}

// ---- TzbClass

TzbClass::TzbClass(TzbDatabase* ADatabase, const std::string& AName)
    : FDatabase(ADatabase), FName(AName), FObjects(std::make_unique<TzbClassObjects>(this)) {}

TzbClass::~TzbClass() = default;

int32_t TzbClass::QueryInterface(const vcl::TGUID& iid, void** obj) {
  return AnswerQuery<IzbClass>(this, IID_IzbClass, iid, obj);
}

TModelObject* TzbClass::ModelObject() const { return FDatabase->Model()->GetObject(FName, ""); }

vcl::TDataSet* TzbClass::DataSet() { return FDatabase->GetClassTable(FName); }

// Leaves the class table's cursor on the row when it returns true; GetRealObject relies on this to
// read further fields.
bool TzbClass::Locate(int32_t ObjectId) {
  vcl::TDataSet* ds = DataSet();
  vcl::TField* id = ds->FieldByName(ObjectIdField);
  // A row that is already current needs no search, so a pending edit on it is left alone. The
  // empty and null tests come first, as there may be no id to compare.
  if (!ds->IsEmpty() && !id->IsNull() && id->AsInteger() == ObjectId) return true;
  return ds->Locate(ObjectIdField, vcl::Variant(ObjectId), 0);
}

TzbRef<IzbObject> TzbClass::CreateObject() { return CreateInstance(FDatabase->CreateObjectId(FName)); }

void TzbClass::DeleteAllObjects() {
  // The ids are collected before anything is deleted, so the deletion does not run over a result
  // that it is changing.
  TOIDList list(true);
  FDatabase->GetObjects(FName, list, "", "");
  FDatabase->DeleteObjects(FName, list);
}

// The false stands for the WithParents choice, which TzbObject::Delete leaves to its caller.
void TzbClass::DeleteObject(int32_t ObjectId) { FDatabase->DeleteObject(FName, ObjectId, false); }

TzbRef<IzbDatabase> TzbClass::GetDatabase() { return TzbRef<IzbDatabase>(FDatabase.Get()); }

TzbRef<IzbObject> TzbClass::GetObject(int32_t ObjectId) {
  if (!Locate(ObjectId)) RaiseObjectNotFound(FName, ObjectId);
  return CreateInstance(ObjectId);
}

// Does the same lookup as GetObject, but a missing row gives an empty reference instead of
// EObjectNotFound.
TzbRef<IzbObject> TzbClass::FindObject(int32_t ObjectId) {
  if (!Locate(ObjectId)) return TzbRef<IzbObject>();
  return CreateInstance(ObjectId);
}

// Goes from a row of this class to the object of its actual class. For Person row 40 whose class
// id names Employee and whose child id is 12, the result is Employee 12. An object that is of this
// very class is returned under the id it was asked for.
TzbRef<IzbObject> TzbClass::GetRealObject(int32_t ObjectId) {
  if (!Locate(ObjectId)) RaiseObjectNotFound(FName, ObjectId);
  vcl::TDataSet* ds = DataSet();
  TModelObject* actual = FDatabase->Model()->GetObject(ds->FieldByName(ClassIdField)->AsInteger());
  if (actual->FullName() == FName) return CreateInstance(ObjectId);
  const int32_t childId = ds->FieldByName(ChildIdField)->AsInteger();
  return FDatabase->GetClasses(actual->FullName())->GetObject(childId);
}

// All callers of one TzbClass share this collection, so a Select by one of them changes the
// selection that the others see.
TzbRef<IzbClassObjects> TzbClass::GetObjects() { return TzbRef<IzbClassObjects>(FObjects.get()); }

TzbRef<IzbObject> TzbClass::CreateInstance(int32_t ObjectId) {
  TzbObjectClass cls = nullptr;
  // A class without a registered implementor, or with a null one, gets the plain TzbObject. The
  // row is not checked here, so callers that need it to exist must call Locate first.
  if (!FDatabase->GetClassImplementor(FName, cls) || !cls) cls = &ObjectClassOf<TzbObject>;
  return TzbRef<IzbObject>(cls(this, ObjectId));
}

// ---- TzbObject

TzbObject::TzbObject(TzbClass* AParentClass, int32_t AnObjectId)
    : FClassName(AParentClass->Name()), FObjectId(AnObjectId), FParentClass(AParentClass) {}

TzbObject::~TzbObject() = default;

int32_t TzbObject::QueryInterface(const vcl::TGUID& iid, void** obj) {
  return AnswerQuery<IzbObject>(this, IID_IzbObject, iid, obj);
}

TzbDatabase* TzbObject::Database() const { return FParentClass->Database(); }

TModelObject* TzbObject::ModelObject() const { return Database()->Model()->GetObject(FClassName, ""); }

// Attributes and relations are copied in one transaction; a failure rolls back and is passed on.
// Copying a composition calls Add, which starts a transaction inside this one, so the start,
// commit and rollback calls must stay paired at each level.
void TzbObject::Assign(const TzbRef<IzbObject>& Source, bool CopyRelations) {
  if (!Source) throw vcl::Exception("Не задан объект-источник");
  TzbDatabase* db = Database();
  db->StartTransaction();
  try {
    AssignInternal(*Source, *this, CopyRelations);
    db->CommitTransaction();
  } catch (...) {
    db->RollbackTransaction();
    throw;
  }
}

// While the count is above zero, Write leaves its edits pending. Each call needs its own
// EndUpdate, or later writes through this object are not posted.
void TzbObject::BeginUpdate() { ++FUpdateCount; }

TzbRef<IzbObject> TzbObject::Copy() {
  TzbDatabase* db = Database();
  db->StartTransaction();
  try {
    // The new object is created inside the transaction, so that a failed copy is undone together
    // with the row made for it.
    TzbRef<IzbObject> copy = FParentClass->CreateObject();
    AssignInternal(*this, *copy, true);
    db->CommitTransaction();
    return copy;
  } catch (...) {
    db->RollbackTransaction();
    throw;
  }
}

void TzbObject::Delete(bool WithParents) { Database()->DeleteObject(FClassName, FObjectId, WithParents); }

// Keeps one entry per table in the order of first use, which is the order in which EndUpdate posts
// them.
void TzbObject::TableTouched(const std::string& AClassName) {
  if (std::find(FTouchedTables.begin(), FTouchedTables.end(), AClassName) == FTouchedTables.end())
    FTouchedTables.push_back(AClassName);
}

// Closes one bracket; inner calls just lower the count and the outermost posts. A call without a
// matching BeginUpdate does nothing.
void TzbObject::EndUpdate() {
  if (FUpdateCount <= 0) return;
  if (--FUpdateCount > 0) return;
  std::vector<std::string> tables;
  // The swap empties the member before posting begins, so a failure below does not carry these
  // names into the next bracket.
  tables.swap(FTouchedTables);
  // The object's own table is included even if no property write noted it, so an edit begun on it
  // in another way is posted too.
  if (std::find(tables.begin(), tables.end(), FClassName) == tables.end()) tables.push_back(FClassName);
  TzbDatabase* db = Database();
  // The index lives outside the try so that the handler starts at the table that failed. With A, B
  // and C and a failure at B, A stays posted while B and C are cancelled.
  size_t i = 0;
  try {
    for (; i < tables.size(); ++i) db->GetClassTable(tables[i])->CheckBrowseMode();
  } catch (...) {
    // What was not posted is dropped, so no row stays half edited.
    for (; i < tables.size(); ++i) {
      // A failing Cancel is swallowed so that the remaining tables are still cancelled and the
      // caller receives the first error.
      try {
        db->GetClassTable(tables[i])->Cancel();
      } catch (...) {
      }
    }
    throw;
  }
}

TzbRef<IzbClass> TzbObject::GetParentClass() { return TzbRef<IzbClass>(FParentClass.Get()); }

TzbRef<IzbProperty> TzbObject::GetProperties(const std::string& PropertyName) {
  std::string className, propertyName;
  int32_t objectId = 0;
  ParseProperty(PropertyName, className, propertyName, objectId);
  return TzbRef<IzbProperty>(new TzbProperty(this, className, propertyName, objectId));
}

// Resolves a path to the class, member and id where the value is stored. "Boss.Name" on Employee
// 12 follows Boss to, say, Employee 15. If Name is declared in Person and the Person row of 15 is
// 43, the result is Person, "Name", 43.
void TzbObject::ParseProperty(const std::string& PropertyName, std::string& NewClassName,
                              std::string& NewPropertyName, int32_t& NewObjectId) {
  TzbDatabase* db = Database();
  TDomainModel* model = db->Model();
  std::string current = FClassName;
  int32_t id = FObjectId;
  std::string rest = PropertyName;
  std::string part;
  while (rest.find('.') != std::string::npos) {
    ParseAttribute(part, rest);
    TModelRelation* r = model->GetObjectRelation(current, part);
    // Once a link is empty the id stays 0, yet the walk goes on through the model, so the property
    // still learns its class and member. Its reads then give empty values and its writes raise.
    id = id > 0 ? db->GetObjectRelation(current, part, id, 0) : 0;
    current = r->TargetObject()->FullName();
  }
  NewPropertyName = rest;
  // An inherited member is stored on the declaring ancestor's row, so class and id move there
  // together. With id 0 there is no row to map and the class at the path's end is kept.
  if (id > 0) {
    TModelObject* c = model->GetObject(current, "");
    TModelObject* declaring = nullptr;
    if (TModelAttribute* a = c->FindAttribute(rest)) {
      if (a->IsInherited()) declaring = a->ParentObject();
    } else {
      TModelRelation* r = c->GetRelation(rest);
      if (r->IsInherited()) declaring = r->ParentObject();
    }
    // A member of an abstract ancestor is stored on the object's own row.
    if (declaring && !declaring->IsAbstract()) {
      id = db->GetAncestorObject(c, declaring, id);
      current = declaring->FullName();
    }
  }
  NewClassName = current;
  NewObjectId = id;
}

// Copies the members that both classes have under the same name, so the two need not be of one
// class. It opens no transaction itself; Assign and Copy provide it, and children are handled by
// recursion.
void TzbObject::AssignInternal(IzbObject& Source, IzbObject& Target, bool CopyRelations) {
  TDomainModel* model = nullptr;
  {
    TzbRef<IzbClass> cls = Source.GetParentClass();
    // The cast requires that the source's parent class is a TzbClass; another implementation of
    // IzbClass cannot be used as a source here.
    model = static_cast<TzbClass*>(cls.Get())->Database()->Model();
  }
  TModelObject* source = model->GetObject(Source.GetClassName(), "");
  TModelObject* target = model->GetObject(Target.GetClassName(), "");
  // The bracket collects the attribute writes so that each touched table is posted once and not
  // after each value. A row with several required columns would otherwise be posted while some are
  // still missing.
  Target.BeginUpdate();
  try {
    for (int32_t i = 0; i < source->AttributeCount(); ++i) {
      const std::string& name = source->Attributes(i)->Name();
      TModelAttribute* ta = target->FindAttribute(name);
      // Attributes unknown to the target are passed over, as are calculated ones, which have no
      // column to write to.
      if (!ta || ta->Calculated()) continue;
      Target.GetProperties(name)->SetValue(Source.GetProperties(name)->GetValue());
    }
  } catch (...) {
    // The bracket is closed on the error path too; otherwise the count would stay above zero and
    // later writes would remain pending.
    Target.EndUpdate();
    throw;
  }
  Target.EndUpdate();
  if (!CopyRelations) return;
  for (int32_t i = 0; i < source->RelationCount(); ++i) {
    TModelRelation* r = source->Relations(i);
    // The generalization link ties the object to its own ancestor row, so copying it would attach
    // the target to the source's ancestor.
    if (r->IsGeneralization() || !target->FindRelation(r->Name())) continue;
    const std::string& name = r->Name();
    // Existing links go first, so the target ends up with the source's links and not with a
    // mixture. DeleteAll does not test the minimum count, which lets the relation be empty for a
    // moment.
    Target.GetProperties(name)->GetAsObjects()->DeleteAll(true);
    if (r->IsReference()) {
      Target.GetProperties(name)->SetAsObjectId(Source.GetProperties(name)->GetAsObjectId());
    } else if (r->IsAggregation()) {
      // An aggregation links the same objects to the target as well; no new objects are made. The
      // GetAsObjects call for the target reads its links anew on each pass, so the maximum is
      // checked against those already added.
      TzbRef<IzbPropertyObjects> from = Source.GetProperties(name)->GetAsObjects();
      for (int32_t k = 0; k < from->GetCount(); ++k)
        Target.GetProperties(name)->GetAsObjects()->Add(from->GetObjects(k));
    } else if (r->IsComposition()) {
      // A composition's parts belong to one owner, so a new child is created for each and filled
      // recursively, down through its own relations.
      TzbRef<IzbPropertyObjects> from = Source.GetProperties(name)->GetAsObjects();
      for (int32_t k = 0; k < from->GetCount(); ++k) {
        TzbRef<IzbObject> child = Target.GetProperties(name)->GetAsObjects()->Add();
        AssignInternal(*from->GetObjects(k), *child, true);
      }
    }
  }
}

void TzbObject::Validate() { ValidateObject(); }

// Stops at the first missing member: attributes are tested before relations, and the database's
// own check runs last, when the required members are known to be present.
void TzbObject::ValidateObject() {
  TModelObject* c = ModelObject();
  for (int32_t i = 0; i < c->AttributeCount(); ++i) {
    TModelAttribute* a = c->Attributes(i);
    if (a->Required() && GetProperties(a->Name())->GetIsNull()) throw ERequiredAttributeError(a->RequiredMsg());
  }
  for (int32_t i = 0; i < c->RelationCount(); ++i) {
    TModelRelation* r = c->Relations(i);
    if (r->IsGeneralization() || !r->Required()) continue;
    // A reference holds one target; the other relations hold links, which a
    // single-object read cannot name.
    TzbRef<IzbProperty> p = GetProperties(r->Name());
    const bool empty = r->IsReference() ? !p->GetAsObject() : p->GetCount() == 0;
    if (empty) throw ERequiredRelationError(r->RequiredMsg());
  }
  Database()->CustomValidateObject(c, FObjectId);
}

TzbRef<IzbObjectList> TzbObject::GetReferencingObjects(bool ImmediateObjects) {
  TzbRef<IzbObjectList> list = NewObjectList();
  TzbObjectRefList refs;
  TzbDatabase* db = Database();
  db->GetReferencingObjects(FClassName, FObjectId, refs, ImmediateObjects);
  for (int32_t i = 0; i < refs.Count(); ++i) {
    const TzbObjectRef ref = refs.Objects(i);
    // The try is inside the loop, so a vanished row costs only its own entry. Exceptions other
    // than EObjectNotFound end the search.
    try {
      list->Add(db->GetClasses(ref.ClassName)->GetObject(ref.ObjectId));
    } catch (const EObjectNotFound&) {
      // A stale reference: the referring row is gone.
    }
  }
  return list;
}

// Compares class name and id, since separate lookups give separate instances. Ids count within a
// class, so Person 12 and Employee 12 differ, and so do an object and its ancestor row.
bool TzbObject::IsSame(const TzbRef<IzbObject>& AObject) {
  if (!AObject) return false;
  return AObject->GetClassName() == FClassName && AObject->GetObjectId() == FObjectId;
}

// The owner id alone does not say which table it belongs to; the relation id does, through the
// relation's source class. An object without an owner gives an empty reference.
TzbRef<IzbObject> TzbObject::GetOwner() {
  int32_t ownerId = 0, relationId = 0;
  TzbDatabase* db = Database();
  db->GetObjectOwner(FParentClass->Name(), FObjectId, ownerId, relationId);
  if (ownerId <= 0) return TzbRef<IzbObject>();
  TModelRelation* r = db->Model()->GetRelation(relationId);
  return db->GetClasses(r->SourceObjectName())->GetObject(ownerId);
}

// An empty parent passes 0 for owner and relation and ignores ARelationName. Otherwise the named
// member must be a composition of the parent's class, checked before anything is stored.
void TzbObject::SetOwner(const TzbRef<IzbObject>& AParentObject, const std::string& ARelationName) {
  int32_t ownerId = 0, relationId = 0;
  TzbDatabase* db = Database();
  if (AParentObject) {
    ownerId = AParentObject->GetObjectId();
    TModelRelation* r = db->Model()->GetObject(AParentObject->GetClassName(), "")->GetRelation(ARelationName);
    if (!r->IsComposition()) throw vcl::Exception("Должно быть указано отношение композиции");
    relationId = r->Id();
  }
  db->SetObjectOwner(FParentClass->Name(), FObjectId, ownerId, relationId);
}

bool TzbObject::IsExist() { return FParentClass->Locate(FObjectId); }

void TzbObject::SaveState() {
  TModelObject* c = ModelObject();
  // Values are gathered in a local array and moved into the field at the end, so a failed read
  // leaves the earlier state in place. Element i belongs to the model's attribute i.
  vcl::Variant values = vcl::VarArrayCreate(0, c->AttributeCount() - 1, vcl::varVariant);
  for (int32_t i = 0; i < c->AttributeCount(); ++i)
    values.PutElement(i, GetProperties(c->Attributes(i)->Name())->GetValue());
  FAttributeValues = std::move(values);
}

// ---- TzbProperty

TzbProperty::TzbProperty(TzbObject* AParentObject, const std::string& AClassName, const std::string& APropertyName,
                         int32_t AnObjectId)
    : FDatabase(AParentObject->Database()),
      FObjectClassName(AClassName),
      FObjectId(AnObjectId),
      FParentObject(AParentObject),
      FPropertyName(APropertyName) {
  GetPropInfo();
}

// Looks for an attribute first, then a relation. FModelAttribute is set for an attribute alone,
// and the other methods use it to tell the two kinds apart.
void TzbProperty::GetPropInfo() {
  TModelObject* c = FDatabase->Model()->GetObject(FObjectClassName, "");
  if (TModelAttribute* a = c->FindAttribute(FPropertyName)) {
    FModelAttribute = a;
    FPropertyType = a->TypeName();
    FFieldName = a->FieldName();
    return;
  }
  TModelRelation* r = c->GetRelation(FPropertyName);
  FPropertyType = r->TargetObjectName();
  FFieldName = r->FieldName();
}

// Positions the class table on the property's row. Id 0, left by an empty link in the path, raises
// EUnAssignedReference; an id without a row raises a different exception.
vcl::TDataSet& TzbProperty::FindObject() {
  if (FObjectId == 0)
    throw EUnAssignedReference(vcl::Format("Попытка доступа к свойству \"%s\" объекта \"%s\" по нулевой ссылке",
                                           {FPropertyName, FObjectClassName}));
  vcl::TDataSet* ds = FDatabase->GetClassTable(FObjectClassName);
  vcl::TField* id = ds->FieldByName(ObjectIdField);
  // Staying on the current row without a search matters inside an update bracket, where the row
  // may hold values not yet posted.
  if (!ds->IsEmpty() && !id->IsNull() && id->AsInteger() == FObjectId) return *ds;
  if (!ds->Locate(ObjectIdField, vcl::Variant(FObjectId), 0))
    throw vcl::Exception("Объект не найден: " + std::to_string(FObjectId));
  return *ds;
}

// Returns null for a calculated attribute, so callers must deal with that case before using the
// field. A relation is refused.
vcl::TField* TzbProperty::BeforeGet() {
  if (!FModelAttribute)
    throw vcl::Exception(vcl::Format("Свойство %s должно соответствовать атрибуту", {FPropertyName}));
  vcl::TDataSet& ds = FindObject();
  // A calculated attribute has no column.
  return FModelAttribute->Calculated() ? nullptr : ds.FieldByName(FFieldName);
}

vcl::Variant TzbProperty::ReadValue() {
  // BeforeGet runs even for a calculated attribute, so the table is on the object's row when the
  // calculation starts.
  vcl::TField* f = BeforeGet();
  if (!f) {
    vcl::Variant v = vcl::Variant::Null();
    FDatabase->CalculateAttribute(FObjectId, FModelAttribute, v);
    return v;
  }
  return f->Value();
}

vcl::TField& TzbProperty::BeforeSet() {
  if (!FModelAttribute)
    throw vcl::Exception(vcl::Format("Свойство %s должно соответствовать атрибуту", {FPropertyName}));
  vcl::TDataSet& ds = FindObject();
  // A column that is not there (a calculated attribute) fails before the edit.
  vcl::TField* f = ds.FieldByName(FFieldName);
  ds.Edit();
  return *f;
}

// Shared path of the setters: find the row, start the edit and assign. Outside a bracket the row
// is posted at once; inside one the table is noted for EndUpdate. The noted table is the one
// holding the value, which may be an ancestor's or that of another object on the path.
template <class F>
void TzbProperty::Write(F&& assign) {
  vcl::TField& f = BeforeSet();
  vcl::TDataSet* ds = f.DataSet();
  const bool updating = FParentObject->UpdateCount() > 0;
  try {
    assign(f);
    if (!updating) ds->CheckBrowseMode();
  } catch (...) {
    // Outside an update bracket a failed write leaves no pending edit behind.
    if (!updating) ds->Cancel();
    throw;
  }
  if (updating) FParentObject->TableTouched(FObjectClassName);
}

// Reading through an empty reference gives false here, and 0 or an empty string in the getters
// below, while the setters raise.
bool TzbProperty::GetAsBoolean() {
  if (FObjectId == 0) return false;
  // Calculated attributes have to branch off to ReadValue, because BeforeGet returns no field for
  // them to read.
  if (FModelAttribute && FModelAttribute->Calculated()) return ReadValue().AsBoolean();
  return BeforeGet()->AsBoolean();
}

vcl::TDateTime TzbProperty::GetAsDateTime() {
  if (FObjectId == 0) return 0;
  if (FModelAttribute && FModelAttribute->Calculated()) return ReadValue().AsDateTime();
  return BeforeGet()->AsDateTime();
}

double TzbProperty::GetAsFloat() {
  if (FObjectId == 0) return 0;
  if (FModelAttribute && FModelAttribute->Calculated()) return ReadValue().AsDouble();
  return BeforeGet()->AsFloat();
}

int32_t TzbProperty::GetAsInteger() {
  if (FObjectId == 0) return 0;
  if (FModelAttribute && FModelAttribute->Calculated()) return ReadValue().AsInteger();
  return BeforeGet()->AsInteger();
}

std::string TzbProperty::GetAsString() {
  if (FObjectId == 0) return std::string();
  if (FModelAttribute && FModelAttribute->Calculated()) return ReadValue().AsString();
  return BeforeGet()->AsString();
}

vcl::Variant TzbProperty::GetValue() {
  if (FObjectId == 0) return vcl::Variant::Null();
  return ReadValue();
}

// An empty reference counts as null, so validation treats a required value behind it as missing.
bool TzbProperty::GetIsNull() {
  if (FObjectId == 0) return true;
  if (FModelAttribute && FModelAttribute->Calculated()) return ReadValue().IsNull();
  return BeforeGet()->IsNull();
}

void TzbProperty::SetAsBoolean(bool Value) {
  // Capturing by reference is sound because Write calls the lambda before it returns and does not
  // keep it.
  Write([&](vcl::TField& f) { f.SetAsBoolean(Value); });
}
void TzbProperty::SetAsDateTime(vcl::TDateTime Value) {
  Write([&](vcl::TField& f) { f.SetAsDateTime(Value); });
}
void TzbProperty::SetAsFloat(double Value) {
  Write([&](vcl::TField& f) { f.SetAsFloat(Value); });
}
void TzbProperty::SetAsInteger(int32_t Value) {
  Write([&](vcl::TField& f) { f.SetAsInteger(Value); });
}
void TzbProperty::SetAsString(const std::string& Value) {
  Write([&](vcl::TField& f) { f.SetAsString(Value); });
}
void TzbProperty::SetValue(const vcl::Variant& Value) {
  Write([&](vcl::TField& f) { f.SetAsVariant(Value); });
}

void TzbProperty::CheckObjectProperty() {
  if (FModelAttribute) throw vcl::Exception(vcl::Format("Свойство %s не является объектным", {FPropertyName}));
}

// Returns 0 both for an unset link and for a property reached through an empty reference.
int32_t TzbProperty::GetAsObjectId() {
  CheckObjectProperty();
  if (FObjectId == 0) return 0;
  return FDatabase->GetObjectRelation(FObjectClassName, FPropertyName, FObjectId, 0);
}

// The object is built for the relation's declared target class, without checking that its row
// exists. For a descendant, GetRealObject of that class leads to the actual object.
TzbRef<IzbObject> TzbProperty::GetAsObject() {
  const int32_t id = GetAsObjectId();
  if (id == 0) return TzbRef<IzbObject>();
  TModelRelation* r = FDatabase->Model()->GetObjectRelation(FObjectClassName, FPropertyName);
  TzbRef<TzbClass> cls(new TzbClass(FDatabase.Get(), r->TargetObject()->FullName()));
  return cls->CreateInstance(id);
}

TzbRef<IzbPropertyObjects> TzbProperty::GetAsObjects() {
  CheckObjectProperty();
  return TzbRef<IzbPropertyObjects>(new TzbPropertyObjects(this));
}

// An empty value clears the link by storing 0. Otherwise the value's id is translated to the
// target class, so an object of a descendant class is stored by its ancestor row's id.
void TzbProperty::SetAsObject(const TzbRef<IzbObject>& Value) {
  if (!Value) {
    SetAsObjectId(0);
    return;
  }
  CheckObjectProperty();
  TModelRelation* r = FDatabase->Model()->GetObjectRelation(FObjectClassName, FPropertyName);
  SetAsObjectId(TargetIdOf(*FDatabase, *Value, r->TargetObject()->FullName(), FPropertyName, FObjectClassName));
}

void TzbProperty::SetAsObjectId(int32_t Value) {
  CheckObjectProperty();
  if (FObjectId == 0) FindObject();  // raises: no object to hold the value
  FDatabase->UpdateObjectRelation(FObjectClassName, FPropertyName, FObjectId, 0, Value);
}

// Each of these shortcuts builds a new TzbPropertyObjects, which reads the links again. Code that
// works on many items should hold one GetAsObjects result, whose indexes also stay consistent
// between calls.
TzbRef<IzbObject> TzbProperty::Add() { return GetAsObjects()->Add(); }
int32_t TzbProperty::Add(const TzbRef<IzbObject>& AnObject) { return GetAsObjects()->Add(AnObject); }
int32_t TzbProperty::Add(int32_t ObjectId) { return GetAsObjects()->Add(ObjectId); }
void TzbProperty::Delete(int32_t Index) { GetAsObjects()->Delete(Index); }
void TzbProperty::Delete(const TzbRef<IzbObject>& AnObject) { GetAsObjects()->Delete(AnObject); }
void TzbProperty::DeleteAll(bool DeleteRelationOnly) { GetAsObjects()->DeleteAll(DeleteRelationOnly); }
int32_t TzbProperty::GetCount() { return GetAsObjects()->GetCount(); }
TzbRef<IzbObject> TzbProperty::GetObjects(int32_t Index) { return GetAsObjects()->GetObjects(Index); }
void TzbProperty::RemoveAt(int32_t Index) { GetAsObjects()->RemoveAt(Index); }
void TzbProperty::Remove(const TzbRef<IzbObject>& AnObject) { GetAsObjects()->Remove(AnObject); }
void TzbProperty::Remove(int32_t AObjectId) { GetAsObjects()->Remove(AObjectId); }

bool TzbProperty::GetIsBlob() {
  if (FModelAttribute && FModelAttribute->Calculated()) return false;
  // FindField gives null for a member without a column, which then counts as no BLOB.
  vcl::TField* f = FDatabase->GetClassTable(FObjectClassName)->FindField(FFieldName);
  return f && f->IsBlob();
}

TzbRef<IzbBlobStream> TzbProperty::GetBlobStream() {
  if (FObjectId == 0) FindObject();  // raises through an empty reference
  std::string fieldName;
  TzbDataSetPtr ds = FDatabase->GetObjectAttributeField(FObjectClassName, FPropertyName, FObjectId, fieldName);
  TzbRef<TzbBlobStream> blob(new TzbBlobStream(std::move(ds), fieldName));
  // The hooks hold the database by a counted reference and the class name by value, so they still
  // work when the stream outlives this property.
  TzbRef<TzbDatabase> db = FDatabase;
  const std::string className = FObjectClassName;
  blob->BeforePost = [db, className] { db->GetClassTable(className)->CheckBrowseMode(); };
  blob->AfterPost = [db, className] {
    // The class table read the row before the BLOB changed behind it.
    vcl::TDataSet* table = db->GetClassTable(className);
    // Only a table at rest is refreshed; one that is closed or in the middle of an edit is left as
    // it is.
    if (table->State() == vcl::dsBrowse) table->Refresh();
  };
  return TzbRef<IzbBlobStream>(blob.Get());
}

// ---- TzbPropertyObjects

TzbPropertyObjects::TzbPropertyObjects(TzbProperty* AParentProperty)
    : TzbObjects(nullptr), FParentProperty(AParentProperty), FDatabase(AParentProperty->Database()) {
  // The base was given a null class, since the target class is known only after the relation is
  // looked up. FClass holds the reference, and FObjectClass gives the same object to the inherited
  // methods.
  FRelation = FDatabase->Model()->GetObjectRelation(ParentClassName(), RelationName());
  FClass = FDatabase->CreateClassInstance(FRelation->TargetObject()->FullName());
  FObjectClass = static_cast<TzbClass*>(FClass.Get());
  // This comes last because the call reaches FindObjects, which needs the parent property and the
  // database. It also sets FTotalCount, on which the limit checks depend.
  SelectAll();
}

int32_t TzbPropertyObjects::QueryInterface(const vcl::TGUID&, void** obj) {
  if (obj) *obj = nullptr;
  return vcl::E_NOINTERFACE;
}

int32_t TzbPropertyObjects::_Release() {
  // Unlike the class collection, this one has its own count and deletes itself. The local copy is
  // needed because the member no longer exists after the delete.
  int32_t r = --FRefCount;
  if (r == 0) delete this;
  return r;
}

// Class and id come from the resolved property, so for an inherited relation they name the
// ancestor's row and not the object the property was asked from.
const std::string& TzbPropertyObjects::ParentClassName() const { return FParentProperty->ObjectClassName(); }
int32_t TzbPropertyObjects::ParentId() const { return FParentProperty->ObjectId(); }
std::string TzbPropertyObjects::RelationName() const { return FParentProperty->GetPropertyName(); }

int32_t TzbPropertyObjects::GetMaxCount() const { return FRelation->TargetMaxCount(); }
int32_t TzbPropertyObjects::GetMinCount() const { return FRelation->TargetMinCount(); }

TzbRef<IzbObject> TzbPropertyObjects::GetParentObject() {
  return TzbRef<IzbObject>(FParentProperty->ParentObject());
}
TzbRef<IzbProperty> TzbPropertyObjects::GetParentProperty() {
  return TzbRef<IzbProperty>(FParentProperty.Get());
}

// FTotalCount counts all links whatever the filter is, as the limits apply to the relation as a
// whole. With ten links and a filter that matches three, Objects holds three ids and FTotalCount
// is 10, for which a second query is needed.
void TzbPropertyObjects::FindObjects(const std::string& FilterExpr, const std::string& OrderExpr,
                                     TOIDList& Objects) {
  if (ParentId() == 0) {
    // Through an empty reference there is no parent to hold links.
    Objects.Clear();
    FTotalCount = 0;
    return;
  }
  FDatabase->GetChildObjects(ParentClassName(), RelationName(), ParentId(), Objects, FilterExpr, OrderExpr);
  if (FilterExpr.empty()) {
    FTotalCount = Objects.Count();
  } else {
    TOIDList all(true);
    FDatabase->GetChildObjects(ParentClassName(), RelationName(), ParentId(), all, "", "");
    FTotalCount = all.Count();
  }
}

bool TzbPropertyObjects::CanAdd() { return FTotalCount < GetMaxCount(); }

// The comparison is strict because one link is about to go: with a minimum of 2, a total of 3
// allows it and a total of 2 does not.
bool TzbPropertyObjects::CanDelete() { return GetCount() > 0 && GetMinCount() < FTotalCount; }

// Asks whether the links outside the selection still meet the minimum. With 5 links, 3 of them
// selected, a minimum of 2 allows it, since 5 - 3 = 2, and a minimum of 3 does not.
bool TzbPropertyObjects::CanDeleteAll() {
  if (GetCount() == 0) return false;
  if (GetMinCount() == 0) return true;
  return FTotalCount - GetCount() >= GetMinCount();
}

void TzbPropertyObjects::CheckCanAdd() {
  // The empty reference is tested before the limit, because its total of 0 would otherwise look
  // like room for another link.
  if (ParentId() == 0)
    throw EUnAssignedReference(vcl::Format("Попытка доступа к свойству \"%s\" объекта \"%s\" по нулевой ссылке",
                                           {RelationName(), ParentClassName()}));
  if (!CanAdd()) throw EAddObjectError(ParentClassName(), RelationName(), ParentId(), GetCount());
}

TzbRef<IzbObject> TzbPropertyObjects::Add() {
  CheckCanAdd();
  const std::string target = FRelation->TargetObject()->FullName();
  int32_t childId = 0;
  // Creating the child and linking it form one transaction, so a failed link leaves no child
  // without an owner.
  FDatabase->StartTransaction();
  try {
    childId = FDatabase->CreateObjectId(target);
    FDatabase->AddChildObject(ParentClassName(), RelationName(), ParentId(), childId);
    FDatabase->CommitTransaction();
  } catch (...) {
    FDatabase->RollbackTransaction();
    throw;
  }
  ++FTotalCount;
  // The stored filter is applied again, so a new child that does not match it is returned to the
  // caller but is not part of the selection.
  Refresh();
  return FDatabase->GetClasses(target)->GetObject(childId);
}

int32_t TzbPropertyObjects::Add(const TzbRef<IzbObject>& AnObject) {
  if (!AnObject) throw vcl::Exception("Не задан объект-источник");
  return Add(TargetIdOf(*FDatabase, *AnObject, FObjectClass->Name(), RelationName(), ParentClassName()));
}

// Links an existing object and returns the link's id, not an index. The row is checked before the
// link is written. The selection is not read again, so the object appears in it after Refresh,
// while FTotalCount is kept up to date for the limits.
int32_t TzbPropertyObjects::Add(int32_t AnObjectId) {
  CheckCanAdd();
  if (!FObjectClass->Locate(AnObjectId)) RaiseObjectNotFound(FObjectClass->Name(), AnObjectId);
  const int32_t link = FDatabase->AddChildObject(ParentClassName(), RelationName(), ParentId(), AnObjectId);
  ++FTotalCount;
  return link;
}

// Cuts one link without testing the minimum, in contrast to RemoveAt. The relation id tells apart
// several links to the same object.
void TzbPropertyObjects::Delete(int32_t Index) {
  TOIDList& sel = Selection();
  FDatabase->DeleteObjectRelation(ParentClassName(), RelationName(), ParentId(), sel.ObjectId(Index),
                                  sel.RelationId(Index));
  // The list and the total change after the database call, so if that call throws they still agree
  // with what is stored.
  sel.DeleteObject(Index);
  --FTotalCount;
}

void TzbPropertyObjects::Delete(const TzbRef<IzbObject>& AnObject) {
  if (!AnObject) return;
  const int32_t id = AnObject->GetObjectId();
  // Deleting shifts the later items down, so the loop runs from the end and skips none. It does
  // not stop at the first hit, which removes repeated links as well.
  for (int32_t i = GetCount() - 1; i >= 0; --i)
    if (Selection().ObjectId(i) == id) Delete(i);
}

// Covers the selected links; with a filter in force the others stay.
void TzbPropertyObjects::DeleteAll(bool) {
  for (int32_t i = GetCount() - 1; i >= 0; --i) Delete(i);
}

void TzbPropertyObjects::RemoveAt(int32_t Index) {
  // The minimum is tested against the total as it is now, so a series of calls is stopped as soon
  // as the limit is reached.
  if (!CanDelete()) throw vcl::Exception("Больше удалять объектов нельзя");
  TOIDList& sel = Selection();
  FDatabase->RemoveChildObject(ParentClassName(), RelationName(), ParentId(), sel.ObjectId(Index),
                               sel.RelationId(Index));
  sel.DeleteObject(Index);
  --FTotalCount;
}

void TzbPropertyObjects::Remove(const TzbRef<IzbObject>& AnObject) {
  if (AnObject) Remove(AnObject->GetObjectId());
}

// Each match passes through the check in RemoveAt, so an exception can come after earlier matches
// have been removed.
void TzbPropertyObjects::Remove(int32_t AObjectId) {
  for (int32_t i = GetCount() - 1; i >= 0; --i)
    if (Selection().ObjectId(i) == AObjectId) RemoveAt(i);
}

void TzbPropertyObjects::Assign(const TzbRef<IzbPropertyObjects>& Source) {
  DeleteAll(true);
  if (!Source) return;
  for (int32_t i = 0; i < Source->GetCount(); ++i) {
    // A composition gets new children filled from the source's, while other relations link the
    // source's objects themselves.
    if (FRelation->IsComposition()) {
      TzbRef<IzbObject> child = Add();
      child->Assign(Source->GetObjects(i), true);
    } else {
      Add(Source->GetObjects(i));
    }
  }
}

void TzbPropertyObjects::Select(vcl::TStrings&, const std::string&, const std::string&, const std::string&) {
  throw vcl::Exception(kNotImplemented);
}

// ---- TzbObjectList

void TzbObjectList::Check(int32_t Index) const {
  if (Index < 0 || Index >= static_cast<int32_t>(FItems.size())) vcl::RaiseListIndexError(Index);
}

// The new items are gathered first and then swapped in, so assigning a list to itself works and a
// failure midway leaves the old contents. An empty reference clears the list.
void TzbObjectList::Assign(const TzbRef<IzbObjectList>& AObjects) {
  std::vector<TzbRef<IzbObject>> items;
  if (AObjects)
    for (int32_t i = 0; i < AObjects->GetCount(); ++i) items.push_back(AObjects->GetObjects(i));
  FItems.swap(items);
}

int32_t TzbObjectList::Add(const TzbRef<IzbObject>& AObject) {
  FItems.push_back(AObject);
  return static_cast<int32_t>(FItems.size()) - 1;
}

void TzbObjectList::Delete(int32_t Index) {
  Check(Index);
  FItems.erase(FItems.begin() + Index);
}

TzbRef<IzbObject> TzbObjectList::GetObjects(int32_t Index) {
  Check(Index);
  return FItems[static_cast<size_t>(Index)];
}

// Matches by class name and id and not by pointer, as two instances can stand for one stored
// object. Empty entries are passed over, and looking for an empty reference gives -1.
int32_t TzbObjectList::IndexOfObject(const TzbRef<IzbObject>& AObject) {
  if (!AObject) return -1;
  for (size_t i = 0; i < FItems.size(); ++i) {
    IzbObject* o = FItems[i].Get();
    if (o && o->GetClassName() == AObject->GetClassName() && o->GetObjectId() == AObject->GetObjectId())
      return static_cast<int32_t>(i);
  }
  return -1;
}

TzbRef<IzbObjectList> NewObjectList() { return TzbRef<IzbObjectList>(new TzbObjectList()); }

// ---- TzbBlobStream

TzbBlobStream::TzbBlobStream(TzbDataSetPtr ADataSet, std::string ABlobFieldName)
    : FDataSet(std::move(ADataSet)), FBlobFieldName(std::move(ABlobFieldName)) {
  // The adapter closes its data sets when the database closes; a stream still
  // out refers to the fields that go with the close, so it goes first (its
  // bytes reach only the edit buffer that the close drops).
  if (FDataSet) FDataSet->BeforeClose = [this](vcl::TDataSet&) { FStream.reset(); };
}

TzbBlobStream::~TzbBlobStream() {
  try {
    // The handler captures this stream object, so it is detached before the object goes. The
    // stream is then released ahead of Cancel because it works on the edit buffer, and no
    // exception may leave a destructor.
    if (FDataSet) FDataSet->BeforeClose = nullptr;
    FStream.reset();
    if (FDataSet && FDataSet->State() != vcl::dsBrowse && FDataSet->State() != vcl::dsInactive) FDataSet->Cancel();
  } catch (...) {
  }
}

// The returned stream belongs to this object and is valid until the next GetStream, Post or
// Cancel, or until the data set closes. Bytes written earlier but not posted are dropped.
vcl::TStream* TzbBlobStream::GetStream(vcl::TBlobStreamMode Mode) {
  FStream.reset();
  FDataSet->Cancel();
  // Writing needs the row in edit state before the stream is made; reading leaves it in browse
  // state, so a later Post has nothing to write.
  if (Mode != vcl::bmRead) FDataSet->Edit();
  FStream = FDataSet->CreateBlobStream(FDataSet->FieldByName(FBlobFieldName), Mode);
  return FStream.get();
}

void TzbBlobStream::Post() {
  // Releasing the stream first completes its writes to the edit buffer, from which the bytes are
  // read below.
  FStream.reset();
  if (FDataSet->State() == vcl::dsEdit) {
    // Rows are written whole. What the class table holds for the row is
    // written first, then the BLOB goes onto the row as it is now, so that
    // neither a change made since GetStream nor the BLOB is overwritten.
    if (BeforePost) BeforePost();
    vcl::TField* f = FDataSet->FieldByName(FBlobFieldName);
    // The content is copied out before Cancel discards the buffer. Null is remembered separately,
    // because an empty string would turn a null BLOB into an empty one.
    const bool isNull = f->IsNull();
    const std::string bytes = isNull ? std::string() : f->AsString();
    FDataSet->Cancel();
    FDataSet->Edit();
    if (isNull)
      f->Clear();
    else
      f->SetAsString(bytes);
  }
  FDataSet->CheckBrowseMode();
  if (AfterPost) AfterPost();
}

void TzbBlobStream::Cancel() {
  // The stream goes before its buffer is discarded, so it cannot write into an edit that no longer
  // exists.
  FStream.reset();
  FDataSet->Cancel();
}

}  // namespace zb
