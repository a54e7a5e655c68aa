/*
 * Moves a domain model between memory and a store, one object, attribute or relation at a time.
 * One storage keeps the items in its own collections and can use a text file as their home; the
 * other works on three tables opened through a database adapter. The inherited save and load
 * routines are wrapped here with opening, clean-up and failure handling. Order matters throughout:
 * an attribute belongs to the object written or read just before it, and objects must be loaded
 * before relations, because a relation looks up its source object in the model. The state needed
 * by the relations stays open or filled between LoadObjects and LoadRelations.
 */
#include "zembra/Core/zbModelStorage.h"

#include <algorithm>

#include "platform/classes/Streaming.h"
#include "platform/rtl/Conversions.h"
#include "zembra/Core/zbTypes.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

// The names must stand in the order of the enumerator values, because they are matched by
// position. They are also stored data: the database keeps them as text in its RelationType column,
// so renaming one makes old rows unreadable.
const vcl::TTypeInfo& TypeInfoTRelationType() {
  // A function-local static is built on the first call, so the class tables below can use it
  // whatever the order of static initialization.
  static const vcl::TTypeInfo t =
      vcl::TTypeInfo::Enumeration("TRelationType", {"rtAggregation", "rtComposition", "rtGeneralization"});
  return t;
}

VCL_DEFINE_CLASS_INFO(TModelStorageItem, vcl::TCollectionItem, [](vcl::TPropertyTable<TModelStorageItem>&) {})

VCL_DEFINE_CLASS_INFO(TAttributeStorageItem, TModelStorageItem, [](vcl::TPropertyTable<TAttributeStorageItem>& p) {
  using T = TAttributeStorageItem;
  p.String("Name", &T::Name, &T::Name);
  p.String("FieldName", &T::FieldName, &T::FieldName);
  // As in the VCL, Default sets nothing. It names the value a writer may leave out, so a new item
  // has to start with that value for a reload to restore it.
  p.Integer("Size", &T::Size, &T::Size).Default(0);
  p.String("TypeName", &T::TypeName, &T::TypeName);
  p.Boolean("Calculated", &T::Calculated, &T::Calculated).Default(0);
  p.String("RequiredMsg", &T::RequiredMsg, &T::RequiredMsg);
  p.Boolean("Required", &T::Required, &T::Required).Default(0);
})

VCL_DEFINE_CLASS_INFO(TObjectStorageItem, TModelStorageItem, [](vcl::TPropertyTable<TObjectStorageItem>& p) {
  using T = TObjectStorageItem;
  p.String("Name", &T::Name, &T::Name);
  p.String("TableName", &T::TableName, &T::TableName);
  p.Integer("Id", &T::Id, &T::Id);
  p.Boolean("IsAbstract", &T::IsAbstract, &T::IsAbstract).Default(0);
  // There is no setter: the item owns this collection, and a reader fills it in place. Replacing
  // the contents goes through Assign.
  p.Object("Attributes", vcl::TCollection::StaticClass(), &T::Attributes, nullptr);
})

VCL_DEFINE_CLASS_INFO(TRelationStorageItem, TModelStorageItem, [](vcl::TPropertyTable<TRelationStorageItem>& p) {
  using T = TRelationStorageItem;
  // Counts mean nothing for a generalization, and ReadRelation returns before using them. So
  // rtComposition gives true and its counts are streamed, while rtGeneralization gives false and
  // they are left out.
  const std::function<bool(vcl::TObject&)> counted = [](vcl::TObject& o) {
    return static_cast<T&>(o).RelationType != rtGeneralization;
  };
  p.String("Name", &T::Name, &T::Name);
  p.String("FieldName", &T::FieldName, &T::FieldName);
  p.Integer("Id", &T::Id, &T::Id);
  p.Ordinal("RelationType", TypeInfoTRelationType(), &T::RelationType, &T::RelationType);
  p.String("SourceObject", &T::SourceObject, &T::SourceObject);
  p.String("TargetObject", &T::TargetObject, &T::TargetObject);
  p.String("TargetNameSpace", &T::TargetNameSpace, &T::TargetNameSpace);
  p.String("RelationTableName", &T::RelationTableName, &T::RelationTableName);
  p.Integer("MaxCount", &T::MaxCount, &T::MaxCount).Stored(counted);
  p.Integer("MinCount", &T::MinCount, &T::MinCount).Stored(counted);
  p.Boolean("Required", &T::Required, &T::Required).Default(0);
  p.String("RequiredMsg", &T::RequiredMsg, &T::RequiredMsg);
})

void TAttributeStorageItem::Assign(const vcl::TPersistent& source) {
  const auto* s = dynamic_cast<const TAttributeStorageItem*>(&source);
  // A source of another class is handed to the base class to accept or refuse.
  if (!s) return vcl::TCollectionItem::Assign(source);
  // Every published property has to be copied here. ReadModelFile loads into a temporary storage
  // and takes the items over through Assign, so a property missing from this list would be read
  // from the file and then lost.
  Name = s->Name, FieldName = s->FieldName, Size = s->Size, TypeName = s->TypeName;
  Calculated = s->Calculated, RequiredMsg = s->RequiredMsg, Required = s->Required;
}

void TObjectStorageItem::Assign(const vcl::TPersistent& source) {
  const auto* s = dynamic_cast<const TObjectStorageItem*>(&source);
  if (!s) return vcl::TCollectionItem::Assign(source);
  Name = s->Name, TableName = s->TableName, Id = s->Id, IsAbstract = s->IsAbstract;
  // Copies the nested attributes into this item's own collection, so the two objects share no
  // attribute items afterwards.
  Attributes.Assign(s->Attributes);
}

void TRelationStorageItem::Assign(const vcl::TPersistent& source) {
  const auto* s = dynamic_cast<const TRelationStorageItem*>(&source);
  if (!s) return vcl::TCollectionItem::Assign(source);
  // Holds to the same rule as the attribute item: a new published property must be added to this
  // copy as well, or loading from a file drops it.
  Name = s->Name, FieldName = s->FieldName, Id = s->Id, RelationType = s->RelationType;
  SourceObject = s->SourceObject, TargetObject = s->TargetObject, TargetNameSpace = s->TargetNameSpace;
  RelationTableName = s->RelationTableName, MaxCount = s->MaxCount, MinCount = s->MinCount;
  Required = s->Required, RequiredMsg = s->RequiredMsg;
}

// ---------------------------------------------------------------------------
// TzbModelStorage

VCL_DEFINE_CLASS_INFO(TzbModelStorage, TzbCustomModelStorage, [](vcl::TPropertyTable<TzbModelStorage>& p) {
  p.String("FileName", &TzbModelStorage::FileName, &TzbModelStorage::SetFileName);
})

TzbModelStorage::TzbModelStorage(vcl::TComponent* owner) : TzbCustomModelStorage(owner) {}

// The collections are not published properties, so they are streamed as two extra named entries.
// The last argument leaves an empty collection out of the output. ReadModelFile filters by the
// same two names, so a rename must be made in both places.
void TzbModelStorage::DefineProperties(vcl::TFiler& filer) {
  TzbCustomModelStorage::DefineProperties(filer);
  filer.DefineProperty(
      "Objects", [this](vcl::TReader& r) { r.ReadCollection(FObjects); },
      [this](vcl::TWriter& w) { w.WriteCollection(FObjects); }, FObjects.Count() > 0);
  filer.DefineProperty(
      "Relations", [this](vcl::TReader& r) { r.ReadCollection(FRelations); },
      [this](vcl::TWriter& w) { w.WriteCollection(FRelations); }, FRelations.Count() > 0);
}

// Attributes live inside the object items, so clearing the objects drops them too.
void TzbModelStorage::Clear() {
  FObjects.Clear();
  FRelations.Clear();
}

// The new item goes to the end of the collection, which is where WriteAttribute looks for the
// owner of the attributes that follow.
void TzbModelStorage::WriteObject(TModelObject* AObject) {
  auto* item = static_cast<TObjectStorageItem*>(FObjects.Add());
  item->Id = AObject->Id();
  item->Name = AObject->Name();
  item->TableName = AObject->TableName();
  item->IsAbstract = AObject->IsAbstract();
}

void TzbModelStorage::WriteAttribute(TModelAttribute* Attribute) {
  if (FObjects.Count() == 0) throw vcl::Exception("Атрибут " + Attribute->Name() + " записывается без класса");
  // The owner is taken to be the object written last. All attributes of one object must therefore
  // be written before the next object is added.
  auto* owner = static_cast<TObjectStorageItem*>(FObjects.Items(FObjects.Count() - 1));
  auto* item = static_cast<TAttributeStorageItem*>(owner->Attributes.Add());
  item->Name = Attribute->Name();
  item->TypeName = Attribute->TypeName();
  item->Size = Attribute->Size();
  item->FieldName = Attribute->FieldName();
  item->Calculated = Attribute->Calculated();
  item->Required = Attribute->Required();
  item->RequiredMsg = Attribute->RequiredMsg();
}

void TzbModelStorage::WriteRelation(TModelRelation* Relation) {
  auto* item = static_cast<TRelationStorageItem*>(FRelations.Add());
  item->Name = Relation->Name();
  item->FieldName = Relation->FieldName();
  item->Id = Relation->Id();
  item->RelationType = Relation->RelationType();
  item->MinCount = Relation->TargetMinCount();
  item->MaxCount = Relation->TargetMaxCount();
  // Just the bare name is kept; ReadRelation puts the storage's namespace back in front of it.
  item->SourceObject = Relation->SourceObject()->Name();
  item->TargetObject = Relation->TargetObjectName();
  const std::string targetNameSpace = Relation->TargetObjectNameSpace();
  // The namespace is stored just for a target outside this storage's own. In a storage with
  // namespace A, a target in A leaves the field empty and a target in B stores B. An empty field
  // is read back as the namespace of the storage at load time, so such links follow a renamed
  // namespace.
  if (targetNameSpace != NameSpace()) item->TargetNameSpace = targetNameSpace;
  item->RelationTableName = Relation->TableName();
  item->Required = Relation->Required();
  item->RequiredMsg = Relation->RequiredMsg();
}

// The cast is unchecked and relies on FObjects holding TObjectStorageItem items; Index must be a
// valid position in that collection.
int32_t TzbModelStorage::GetAttributeCount(int32_t Index) {
  return static_cast<TObjectStorageItem*>(FObjects.Items(Index))->Attributes.Count();
}

TModelObject* TzbModelStorage::ReadObject(TDomainModel* Model, int32_t Index) {
  auto* item = static_cast<TObjectStorageItem*>(FObjects.Items(Index));
  // The stored Id is passed on, so the object is created under the number it was saved with.
  TModelObject* o = Model->AddObject(item->Name, NameSpace(), item->Id);
  o->SetTableName(item->TableName);
  o->SetIsAbstract(item->IsAbstract);
  return o;
}

// Both indexes are positions in the stored collections, not Ids; AObject must be the model object
// made from the item at ObjectIndex.
void TzbModelStorage::ReadAttribute(TModelObject* AObject, int32_t ObjectIndex, int32_t AttributeIndex) {
  auto* owner = static_cast<TObjectStorageItem*>(FObjects.Items(ObjectIndex));
  auto* item = static_cast<TAttributeStorageItem*>(owner->Attributes.Items(AttributeIndex));
  TModelAttribute* a = AObject->AddAttribute(item->Name, item->TypeName, item->Size);
  a->SetFieldName(item->FieldName);
  a->SetCalculated(item->Calculated);
  a->SetRequired(item->Required);
  a->SetRequiredMsg(item->RequiredMsg);
}

void TzbModelStorage::ReadRelation(TDomainModel* Model, int32_t Index) {
  auto* item = static_cast<TRelationStorageItem*>(FRelations.Items(Index));
  // The source must already be in the model, which is why all objects are loaded before the first
  // relation.
  TModelObject* source = Model->GetObject(MakeFullObjectName(item->SourceObject, NameSpace(), "::"), "");
  const std::string targetNameSpace = item->TargetNameSpace.empty() ? NameSpace() : item->TargetNameSpace;
  const std::string target = MakeFullObjectName(item->TargetObject, targetNameSpace, "::");
  // A generalization carries a target and a field name only. Its stored name, Id, counts and
  // required settings are not used, so the method ends here.
  if (item->RelationType == rtGeneralization) {
    source->AddGeneralization(target)->SetFieldName(item->FieldName);
    return;
  }
  TModelRelation* r = source->AddRelation(item->Name, target, item->RelationType, item->Id);
  r->SetFieldName(item->FieldName);
  r->SetTableName(item->RelationTableName);
  r->SetTargetMinCount(item->MinCount);
  r->SetTargetMaxCount(item->MaxCount);
  r->SetRequired(item->Required);
  r->SetRequiredMsg(item->RequiredMsg);
}

// Without a file name the filled collections are themselves the saved model and stay in the
// component. With one they are just a buffer on the way to the file and are emptied afterwards.
void TzbModelStorage::SaveModel(TDomainModel* Model, bool SaveAllObjects) {
  // The write methods append, so items of an earlier save would otherwise be kept beside the new
  // ones.
  Clear();
  if (FFileName.empty()) {
    TzbCustomModelStorage::SaveModel(Model, SaveAllObjects);
    return;
  }
  // The destructor runs when the method ends, whether normally or by an exception. The buffer is
  // thus emptied after the file has been written, and also when collecting or writing fails.
  struct TEmpty {
    TzbModelStorage& S;
    ~TEmpty() { S.Clear(); }
  } empty{*this};
  TzbCustomModelStorage::SaveModel(Model, SaveAllObjects);
  SaveComponentToFile(*this, FFileName);
}

// Parses the file, removes the lines that set this class's own published properties, reads the
// rest into a temporary storage and copies its two collections here.
void TzbModelStorage::ReadModelFile() {
  vcl::TTextObject tree = vcl::ParseComponentText(ReadComponentFile(FFileName));
  if (!tree.Children.empty())
    throw vcl::EReadError(vcl::Format("Файл модели %s содержит лишний объект %s on line %d",
                                      {FFileName, tree.Children.front().Name, tree.Children.front().Line}));
  // Only the collections are taken: the file's other lines describe the storage
  // that wrote it, not this one.
  std::erase_if(tree.Props, [this](const vcl::TTextProperty& p) {
    // Cuts the name at the first dot. Without a dot, find gives npos and substr returns the whole
    // name.
    const std::string name = p.Name.substr(0, p.Name.find('.'));  // "IndexedAttributes.Strings"
    // A line goes only if it names a published property of this class: FileName is dropped, so the
    // path written in the file cannot replace the one in use. A name that is no property stays in
    // the tree and reaches the reader.
    return !vcl::SameText(name, "Objects") && !vcl::SameText(name, "Relations") &&
           ClassType().FindProp(name) != nullptr;
  });
  // A separate, unowned storage takes the input, so an error halfway through reading does not
  // leave half-filled collections here.
  vcl::TComponentPtr<TzbModelStorage> read = vcl::CreateUnowned<TzbModelStorage>();
  vcl::TReader reader(*read);
  reader.ReadRoot(tree);
  FObjects.Assign(read->FObjects);
  FRelations.Assign(read->FRelations);
}

// In file mode the collections are filled from the file first and, on success, left filled,
// because LoadRelations still needs them. Without a file they already hold the model and are never
// cleared here, not even on failure.
void TzbModelStorage::LoadObjects(TDomainModel* Model) {
  if (!FFileName.empty()) {
    Clear();
    try {
      ReadModelFile();
    } catch (...) {
      // LoadRelations, which normally empties the buffer, is not expected to follow a failed load,
      // so it is emptied here.
      Clear();
      throw;
    }
  }
  try {
    TzbCustomModelStorage::LoadObjects(Model);
  } catch (...) {
    if (!FFileName.empty()) Clear();
    throw;
  }
}

void TzbModelStorage::LoadRelations(TDomainModel* Model) {
  // Ends the load begun by LoadObjects: in file mode the buffer is dropped on success and on
  // failure alike. A second LoadRelations would find no relations until LoadObjects has read the
  // file again.
  struct TEmpty {
    TzbModelStorage& S;
    ~TEmpty() {
      if (!S.FFileName.empty()) S.Clear();
    }
  } empty{*this};
  TzbCustomModelStorage::LoadRelations(Model);
}

// ---------------------------------------------------------------------------
// TzbDBModelStorage

VCL_DEFINE_CLASS_INFO(TzbDBModelStorage, TzbCustomModelStorage, [](vcl::TPropertyTable<TzbDBModelStorage>& p) {
  using T = TzbDBModelStorage;
  p.Object("DatabaseAdapter", TzbCustomDatabaseAdapter::StaticClass(), &T::DatabaseAdapter, &T::SetDatabaseAdapter);
  p.String("ObjectTableName", &T::ObjectTableName, &T::SetObjectTableName);
  p.String("AttributeTableName", &T::AttributeTableName, &T::SetAttributeTableName);
  p.String("RelationTableName", &T::RelationTableName, &T::SetRelationTableName);
  p.Integer("NameFieldSize", &T::NameFieldSize, &T::SetNameFieldSize).Default(50);
})

namespace {

// A table name goes into the attribute query between the adapter's
// delimiters; a name that could end them is refused.
void CheckTableName(const std::string& name, const TQuerySyntaxParams& syntax) {
  // An empty name is refused as well, since the query could not name a table with it.
  bool bad = name.empty();
  // The bytes are taken as unsigned so that non-ASCII names pass. The UTF-8 byte 0xD0 is 208 here,
  // but as a signed char it would be -48 and count as a control character below 0x20.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '`' || c == '[' || c == ']' || c == ';') bad = true;
  // An adapter may use no delimiters. An empty one must be skipped, because find matches an empty
  // string at position 0 of any name and would refuse them all.
  for (const std::string* d : {&syntax.LeftTableDelimiter, &syntax.RightTableDelimiter})
    if (!d->empty() && name.find(*d) != std::string::npos) bad = true;
  if (bad) vcl::RaiseFmt<vcl::Exception>("Недопустимое имя таблицы \"%s\"", {name});
}

// A negative RecordCount is taken as unknown, and the rows are counted by walking them: -1 with
// three rows gives 3. The walk moves the cursor and then returns it to the first row, so counting
// must come before row-by-row reading starts, not during it.
int32_t CountRows(vcl::TDataSet& ds) {
  const int64_t n = ds.RecordCount();
  if (n >= 0) return static_cast<int32_t>(n);
  int32_t count = 0;
  for (ds.First(); !ds.Eof(); ds.Next()) ++count;
  ds.First();
  return count;
}

void DeleteAllRows(vcl::TDataSet& ds) {
  // Deleting makes a neighbouring row current, so the loop needs no Next and ends when no row is
  // left.
  ds.First();
  while (!ds.IsEmpty()) ds.Delete();
}

}  // namespace

TzbDBModelStorage::TzbDBModelStorage(vcl::TComponent* owner) : TzbCustomModelStorage(owner) {}

TzbDBModelStorage::~TzbDBModelStorage() { FreeDataSets(); }

// Resetting an empty pointer does nothing, so this can be called repeatedly and after a partial
// opening.
void TzbDBModelStorage::FreeDataSets() {
  FAttributeTable.reset();
  FRelationTable.reset();
  FObjectTable.reset();
}

// Two storages clash if they use the same adapter and the same table for the same role. Case is
// ignored, so "Items" and "ITEMS" count as one table. A storage never clashes with itself, nor
// while it has no adapter.
bool TzbDBModelStorage::SharesRowsWith(const TzbCustomModelStorage& other) const {
  const auto* o = dynamic_cast<const TzbDBModelStorage*>(&other);
  if (!o || o == this || !FDatabaseAdapter || o->FDatabaseAdapter != FDatabaseAdapter) return false;
  auto same = [](const std::string& a, const std::string& b) { return vcl::SameText(a, b); };
  return same(FObjectTableName, o->FObjectTableName) || same(FAttributeTableName, o->FAttributeTableName) ||
         same(FRelationTableName, o->FRelationTableName);
}

void TzbDBModelStorage::ChangeTables(const std::function<void()>& change) {
  TzbModel* m = Model();
  // Outside a model there is nothing to leave or join, so the change is simply made.
  if (!m) return change();
  // Leave, change and join again; a refused join restores the old state.
  m->RemoveStorage(this);
  const TzbCustomDatabaseAdapter* adapter = FDatabaseAdapter;
  // Just the adapter and the three table names are remembered. A change passed in must not touch
  // anything else, because nothing else is put back when joining fails.
  const std::string o = FObjectTableName, a = FAttributeTableName, r = FRelationTableName;
  change();
  try {
    m->AddStorage(this);
  } catch (...) {
    // The pointer was saved as pointer to const, and the cast merely gives it its member type
    // back.
    FDatabaseAdapter = const_cast<TzbCustomDatabaseAdapter*>(adapter);
    FObjectTableName = o, FAttributeTableName = a, FRelationTableName = r;
    // The storage rejoins under its old settings before the error is passed on, so a refused
    // change does not leave it outside the model.
    m->AddStorage(this);
    throw;
  }
}

void TzbDBModelStorage::SetDatabaseAdapter(TzbCustomDatabaseAdapter* Value) {
  // Setting the same adapter again skips leaving and rejoining the model.
  if (Value == FDatabaseAdapter) return;
  TzbCustomDatabaseAdapter* previous = FDatabaseAdapter;
  ChangeTables([&] { FDatabaseAdapter = Value; });
  // The notifications are switched after ChangeTables, which may throw. In that case the previous
  // adapter is still in use and its notification must stay in place.
  if (previous) RemoveFreeNotification(previous);
  if (Value) Value->FreeNotification(this);
}

void TzbDBModelStorage::SetObjectTableName(const std::string& Value) {
  ChangeTables([&] { FObjectTableName = Value; });
}

void TzbDBModelStorage::SetAttributeTableName(const std::string& Value) {
  ChangeTables([&] { FAttributeTableName = Value; });
}

void TzbDBModelStorage::SetRelationTableName(const std::string& Value) {
  ChangeTables([&] { FRelationTableName = Value; });
}

void TzbDBModelStorage::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  TzbCustomModelStorage::Notification(AComponent, Operation);
  if (Operation == vcl::opRemove && AComponent == FDatabaseAdapter) {
    // The data sets came from the adapter that is going away, so they are released before the
    // pointer is cleared.
    FreeDataSets();
    FDatabaseAdapter = nullptr;
  }
}

// Turns a missing adapter into a readable error; the save and load methods call it before they
// touch a table.
IDatabaseAdapter& TzbDBModelStorage::CheckedAdapter() const {
  if (!FDatabaseAdapter) throw vcl::Exception("Не задано свойство DatabaseAdapter");
  return *FDatabaseAdapter;
}

void TzbDBModelStorage::CreateTables() {
  IDatabaseAdapter& adapter = CheckedAdapter();
  // The size counts only for tables created now. Existing tables are left as they are, so a later
  // change of NameFieldSize does not widen their columns.
  const int32_t n = FNameFieldSize;
  if (!adapter.TableExists(FObjectTableName)) {
    TTableDefs defs;
    defs.FieldDefs().Add("Id", vcl::ftInteger);
    defs.FieldDefs().Add("Name", vcl::ftString, n);
    defs.FieldDefs().Add("TableName", vcl::ftString, n);
    defs.FieldDefs().Add("IsAbstract", vcl::ftBoolean);
    defs.IndexDefs().Add("Primary", "Id;Name", vcl::ixPrimary);
    adapter.CreateTable(FObjectTableName, defs.FieldDefs(), defs.IndexDefs());
  }
  if (!adapter.TableExists(FAttributeTableName)) {
    TTableDefs defs;
    defs.FieldDefs().Add("Name", vcl::ftString, n);
    defs.FieldDefs().Add("ObjectId", vcl::ftInteger);
    defs.FieldDefs().Add("ObjectName", vcl::ftString, n);
    defs.FieldDefs().Add("TypeName", vcl::ftString, n);
    defs.FieldDefs().Add("Size", vcl::ftInteger);
    defs.FieldDefs().Add("FieldName", vcl::ftString, n);
    // Attribute names must be unique within an object, while different objects may reuse a name.
    defs.IndexDefs().Add("Primary", "ObjectId;Name", vcl::ixPrimary);
    // Not unique, since the attributes of one object share its ObjectId. It matches the condition
    // of the query in ReadObject.
    defs.IndexDefs().Add("Secondary", "ObjectId", 0);
    adapter.CreateTable(FAttributeTableName, defs.FieldDefs(), defs.IndexDefs());
  }
  if (!adapter.TableExists(FRelationTableName)) {
    TTableDefs defs;
    defs.FieldDefs().Add("RelationId", vcl::ftInteger);
    defs.FieldDefs().Add("Name", vcl::ftString, n);
    // Holds the enumerator's name. The longest, rtGeneralization, has 16 characters and fits in
    // 20.
    defs.FieldDefs().Add("RelationType", vcl::ftString, 20);
    defs.FieldDefs().Add("MinCount", vcl::ftInteger);
    defs.FieldDefs().Add("MaxCount", vcl::ftInteger);
    defs.FieldDefs().Add("SourceObject", vcl::ftString, n);
    defs.FieldDefs().Add("TargetObject", vcl::ftString, n);
    defs.FieldDefs().Add("TargetObjectModelName", vcl::ftString, n);
    defs.FieldDefs().Add("FieldName", vcl::ftString, n);
    defs.FieldDefs().Add("TableName", vcl::ftString, n);
    // Two subclasses of one parent both hold RelationId 0 and "~~Parent": the
    // source class belongs to the key.
    defs.IndexDefs().Add("Primary", "RelationId;Name;SourceObject", vcl::ixPrimary);
    adapter.CreateTable(FRelationTableName, defs.FieldDefs(), defs.IndexDefs());
  }
}

void TzbDBModelStorage::SaveModel(TDomainModel* Model, bool SaveAllObjects) {
  IDatabaseAdapter& adapter = CheckedAdapter();
  // Checked before a table is created or a row deleted, because ReadObject will later put this
  // name into query text.
  CheckTableName(FAttributeTableName, adapter.GetQuerySyntaxParams());
  CreateTables();
  // One adapter transaction: a failure midway leaves the previous model. A
  // transaction of the caller is joined.
  const bool own = !adapter.InTransaction();
  if (own) adapter.StartTransaction();
  try {
    FObjectTable = adapter.OpenTable(FObjectTableName, false, "");
    FAttributeTable = adapter.OpenTable(FAttributeTableName, false, "");
    FRelationTable = adapter.OpenTable(FRelationTableName, false, "");
    // A save replaces the whole content: old rows are removed rather than matched with the new
    // ones, which also keeps them from colliding with the primary keys.
    DeleteAllRows(*FObjectTable);
    DeleteAllRows(*FAttributeTable);
    DeleteAllRows(*FRelationTable);
    TzbCustomModelStorage::SaveModel(Model, SaveAllObjects);
    // The data sets are closed before the commit, so none stays open past the end of the
    // transaction.
    FreeDataSets();
    if (own) adapter.CommitTransaction();
  } catch (...) {
    FreeDataSets();
    // Asked again because the failure may have come from the commit itself, with the transaction
    // already ended. A transaction started by the caller is left for the caller to end.
    if (own && adapter.InTransaction()) {
      try {
        adapter.RollbackTransaction();
      } catch (...) {
        // The save's own failure is the one reported.
      }
    }
    throw;
  }
}

// After Post the new row remains the current one in FObjectTable, and WriteAttribute reads the
// owner's Id and Name from it.
void TzbDBModelStorage::WriteObject(TModelObject* AObject) {
  vcl::TDataSet& t = *FObjectTable;
  t.Append();
  t.FieldByName("Id")->SetAsInteger(AObject->Id());
  t.FieldByName("Name")->SetAsString(AObject->Name());
  t.FieldByName("TableName")->SetAsString(AObject->TableName());
  t.FieldByName("IsAbstract")->SetAsBoolean(AObject->IsAbstract());
  t.Post();
}

void TzbDBModelStorage::WriteAttribute(TModelAttribute* Attribute) {
  vcl::TDataSet& t = *FAttributeTable;
  t.Append();
  t.FieldByName("Name")->SetAsString(Attribute->Name());
  // The owner comes from the current row of the object table, not from the attribute. Nothing may
  // move that cursor between writing an object and writing its attributes.
  t.FieldByName("ObjectId")->SetAsInteger(FObjectTable->FieldByName("Id")->AsInteger());
  t.FieldByName("ObjectName")->SetAsString(FObjectTable->FieldByName("Name")->AsString());
  t.FieldByName("TypeName")->SetAsString(Attribute->TypeName());
  t.FieldByName("Size")->SetAsInteger(Attribute->Size());
  t.FieldByName("FieldName")->SetAsString(Attribute->FieldName());
  t.Post();
}

void TzbDBModelStorage::WriteRelation(TModelRelation* Relation) {
  vcl::TDataSet& t = *FRelationTable;
  t.Append();
  t.FieldByName("Name")->SetAsString(Relation->Name());
  t.FieldByName("FieldName")->SetAsString(Relation->FieldName());
  t.FieldByName("RelationId")->SetAsInteger(Relation->Id());
  // Stored as text, so a row does not depend on the enumerator's number; ReadRelation turns the
  // name back into a value.
  t.FieldByName("RelationType")->SetAsString(vcl::GetEnumName(TypeInfoTRelationType(), Relation->RelationType()));
  t.FieldByName("MinCount")->SetAsInteger(Relation->TargetMinCount());
  t.FieldByName("MaxCount")->SetAsInteger(Relation->TargetMaxCount());
  t.FieldByName("SourceObject")->SetAsString(Relation->SourceObject()->Name());
  t.FieldByName("TargetObject")->SetAsString(Relation->TargetObjectName());
  const std::string targetNameSpace = Relation->TargetObjectNameSpace();
  if (targetNameSpace != NameSpace()) t.FieldByName("TargetObjectModelName")->SetAsString(targetNameSpace);
  t.FieldByName("TableName")->SetAsString(Relation->TableName());
  t.Post();
}

// Opens the object and relation tables and leaves them open on success, for LoadRelations to use
// and close. The attribute table is not opened as a whole, since ReadObject queries it object by
// object.
void TzbDBModelStorage::LoadObjects(TDomainModel* Model) {
  IDatabaseAdapter& adapter = CheckedAdapter();
  try {
    CheckTableName(FAttributeTableName, adapter.GetQuerySyntaxParams());
    FObjectTable = adapter.OpenTable(FObjectTableName, true, "");
    // Opened before any object is read, so a failure to open it shows up while the model is still
    // unchanged.
    FRelationTable = adapter.OpenTable(FRelationTableName, true, "");
    FObjectTable->First();
    TzbCustomModelStorage::LoadObjects(Model);
  } catch (...) {
    FreeDataSets();
    throw;
  }
}

int32_t TzbDBModelStorage::GetObjectCount() { return CountRows(*FObjectTable); }

// The index is ignored: the open query holds the attributes of the object read last. Ask after
// ReadObject for that object; before the first one there is no query and the answer is 0.
int32_t TzbDBModelStorage::GetAttributeCount(int32_t) { return FAttributeTable ? CountRows(*FAttributeTable) : 0; }

int32_t TzbDBModelStorage::GetRelationCount() { return CountRows(*FRelationTable); }

// The index is ignored here too. The current row is read and the cursor moves on by one, so the
// method must be called once per row, in order.
TModelObject* TzbDBModelStorage::ReadObject(TDomainModel* Model, int32_t) {
  vcl::TDataSet& t = *FObjectTable;
  const int32_t id = t.FieldByName("Id")->AsInteger();
  // Closes the previous object's query before the next one is opened.
  FAttributeTable.reset();
  const TQuerySyntaxParams syntax = FDatabaseAdapter->GetQuerySyntaxParams();
  // With delimiters [ and ], table T and id 7 this becomes SELECT * FROM [T] WHERE [ObjectId] = 7.
  // The id is an integer and the table name has passed CheckTableName in LoadObjects, which has to
  // run first.
  FAttributeTable = FDatabaseAdapter->OpenQuery(
      vcl::Format("SELECT * FROM %s WHERE %s = %d",
                  {syntax.LeftTableDelimiter + FAttributeTableName + syntax.RightTableDelimiter,
                   syntax.LeftFieldDelimiter + "ObjectId" + syntax.RightFieldDelimiter, id}),
      nullptr, false);
  FAttributeTable->First();
  TModelObject* o = Model->AddObject(t.FieldByName("Name")->AsString(), NameSpace(), id);
  o->SetTableName(t.FieldByName("TableName")->AsString());
  o->SetIsAbstract(t.FieldByName("IsAbstract")->AsBoolean());
  // Moves on last, because the lines above still read from the current row.
  t.Next();
  return o;
}

// Reads the current row of the query opened by ReadObject and steps forward, so AObject must be
// the object that call returned.
void TzbDBModelStorage::ReadAttribute(TModelObject* AObject, int32_t, int32_t) {
  vcl::TDataSet& t = *FAttributeTable;
  TModelAttribute* a = AObject->AddAttribute(t.FieldByName("Name")->AsString(), t.FieldByName("TypeName")->AsString(),
                                             t.FieldByName("Size")->AsInteger());
  a->SetFieldName(t.FieldByName("FieldName")->AsString());
  t.Next();
}

void TzbDBModelStorage::LoadRelations(TDomainModel* Model) {
  // Closes all three data sets on every way out, including those LoadObjects left open.
  struct TFree {
    TzbDBModelStorage& S;
    ~TFree() { S.FreeDataSets(); }
  } freeAtEnd{*this};
  // Called for its exception alone; the next line uses the adapter pointer directly.
  CheckedAdapter();
  // Normally still open from LoadObjects, and opened here if it is not.
  if (!FRelationTable) FRelationTable = FDatabaseAdapter->OpenTable(FRelationTableName, true, "");
  FRelationTable->First();
  TzbCustomModelStorage::LoadRelations(Model);
}

void TzbDBModelStorage::ReadRelation(TDomainModel* Model, int32_t) {
  vcl::TDataSet& t = *FRelationTable;
  TModelObject* source = Model->GetObject(MakeFullObjectName(t.FieldByName("SourceObject")->AsString(), NameSpace(), "::"), "");
  const int32_t type = vcl::GetEnumValue(TypeInfoTRelationType(), t.FieldByName("RelationType")->AsString());
  // GetEnumValue gives a negative number for a name it does not know, which must be caught before
  // the cast to TRelationType below.
  if (type < 0) throw vcl::Exception("Неверный тип отношения. Допустимы только агрегация или композиция");
  // A target of another namespace is stored under its full name.
  const std::string target = t.FieldByName("TargetObject")->AsString();
  if (type == rtGeneralization) {
    source->AddGeneralization(target)->SetFieldName(t.FieldByName("FieldName")->AsString());
  } else {
    TModelRelation* r = source->AddRelation(t.FieldByName("Name")->AsString(), target,
                                            static_cast<TRelationType>(type), t.FieldByName("RelationId")->AsInteger());
    r->SetFieldName(t.FieldByName("FieldName")->AsString());
    r->SetTableName(t.FieldByName("TableName")->AsString());
    r->SetTargetMinCount(t.FieldByName("MinCount")->AsInteger());
    r->SetTargetMaxCount(t.FieldByName("MaxCount")->AsInteger());
  }
  // Both branches come through here, so a generalization also moves the cursor on to the next
  // relation.
  t.Next();
}

// The order is fixed: relations look up their source among the loaded objects. If LoadObjects
// throws, it has already closed the data sets and no relation is read.
void TzbDBModelStorage::LoadModel(TDomainModel* Model) {
  LoadObjects(Model);
  LoadRelations(Model);
}

// ---------------------------------------------------------------------------

VCL_DEFINE_CLASS_INFO(TzbXMLModelStorage, TzbCustomModelStorage, [](vcl::TPropertyTable<TzbXMLModelStorage>&) {})

}  // namespace zb

namespace {
// Host forms that hold storages find their classes by name.
const bool kStorageClassesRegistered = [] {
  // Runs during static initialization; the constant exists only to carry this call. If this code
  // is linked from a static library, something else must refer to its object file, or the linker
  // may leave it out and the classes stay unregistered.
  vcl::RegisterClasses({&zb::TzbModelStorage::StaticClass(), &zb::TzbDBModelStorage::StaticClass(),
                        &zb::TzbXMLModelStorage::StaticClass()});
  return true;
}();
}  // namespace
