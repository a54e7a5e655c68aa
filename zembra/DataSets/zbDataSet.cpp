/*
 * Shows the rows of a key data set, made from an object query, as virtual fields that can be
 * edited through the class tables of the queried objects. Opening resolves the model, opens the
 * master and then the key data set, binds the query's fields to its columns and builds the virtual
 * fields; closing takes this down again. Changes made elsewhere only mark an open data set, and
 * one shared idle handler refreshes the marked ones. Refresh, delete and search find a record
 * again by its id, because reopening the key data set loses the position.
 */
#include "zembra/DataSets/zbDataSet.h"

#include <algorithm>
#include <cctype>

#include "platform/rtl/SysUtils.h"
#include "platform/ui/AppEvnts.h"
#include "zembra/Core/zbConsts.h"

namespace zb {

using namespace vcl;

namespace {

// Every live object data set, in creation order.
std::vector<TzbDataSet*>& LiveDataSets() {
  static std::vector<TzbDataSet*> list;
  return list;
}

// The application's idle moment refreshes the marked data sets, in list order.
void AppEventsIdle(TObject*, bool&) {
  // Works on a copy, because a refresh may run handlers that create or free data sets. The check
  // before the call leaves out those freed meanwhile.
  const std::vector<TzbDataSet*> list = LiveDataSets();
  for (TzbDataSet* ds : list)
    if (std::find(LiveDataSets().begin(), LiveDataSets().end(), ds) != LiveDataSets().end()) ds->Idle();
}

TApplicationEvents& AppEvents() {
  static TComponentPtr<TApplicationEvents> events = [] {
    auto e = CreateUnowned<TApplicationEvents>();
    e->OnIdle = &AppEventsIdle;
    return e;
  }();
  return *events;
}

// The key data set's column of a query column: its bound field once bound.
std::string KeyColumn(const TFieldInfo* f) { return f->Field() ? f->Field()->FieldName : f->FieldName(); }

// Bytes with the high bit set count as identifier characters, so a name with multibyte UTF-8
// letters is taken whole.
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || (c & 0x80); }

// A value as a literal of the object query language: inside a literal opened
// by Quote ('\'' or '"'), its text with that quote doubled; outside, a number
// as it is or else a quoted string.
std::string Literal(const std::string& value, char quote) {
  // Outside a literal the single quote is used: O'Neil becomes 'O''Neil'. Inside a double-quoted
  // literal only double quotes are doubled, and O'Neil stays as it is.
  const char q = quote ? quote : '\'';
  std::string doubled;
  for (char c : value) {
    doubled += c;
    if (c == q) doubled += q;
  }
  if (quote) return doubled;
  // A number is an optional minus, digits and at most one point that is not last. So 7 and -1.5 go
  // out bare, while 5. and 1e3 and an empty value come out quoted.
  bool number = !value.empty();
  size_t i = value[0] == '-' ? 1 : 0;
  bool digits = false, point = false;
  for (; i < value.size() && number; ++i) {
    if (std::isdigit(static_cast<unsigned char>(value[i])))
      digits = true;
    else if (value[i] == '.' && !point)
      point = true;
    else
      number = false;
  }
  if (number && digits && value.back() != '.') return value;
  return "'" + doubled + "'";
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and registry
// ---------------------------------------------------------------------------

TzbDataSet::TzbDataSet(TComponent* owner) : TzbCustomVirtualDataSet(owner), FMasterLink(this) {
  AppEvents();
  LiveDataSets().push_back(this);
  RegisterModelDataSet(this);
  FMasterLink.OnMasterChange = [this](TMasterDataLink&) { MasterChanged(); };
  FParams.OnChange = [this] { Close(); };
}

TzbDataSet::~TzbDataSet() {
  FMasterLink.SetDataSource(nullptr);
  auto& list = LiveDataSets();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Leaves the database's listeners and both registries while the object is still whole, so that no
// change notice or idle call reaches it half destroyed. The destructor's second removal then finds
// nothing.
void TzbDataSet::BeforeDestruction() {
  TzbCustomVirtualDataSet::BeforeDestruction();
  if (FListening && FListeningTo) FListeningTo->UnRegisterDataSetChangeListener(this);
  FListening = false;
  FListeningTo = nullptr;
  UnregisterModelDataSet(this);
  auto& list = LiveDataSets();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

int32_t TzbDataSet::ObjectDataSetCount() { return static_cast<int32_t>(LiveDataSets().size()); }

TzbDataSet* TzbDataSet::GetObjectDataSet(int32_t index) {
  if (index < 0 || index >= ObjectDataSetCount()) throw EListError(Format("List index out of bounds (%d)", {index}));
  return LiveDataSets()[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------

void TzbDataSet::SetModel(TzbModel* value) {
  // Closes while the old model is still attached, then moves the free notification, which lets
  // Notification clear this unowned pointer. The name follows the model, so null clears both.
  if (value == FModel) return;
  Close();
  if (FModel) FModel->RemoveFreeNotification(this);
  FModel = value;
  FModelName = value ? value->ModelName() : std::string();
  if (FModel) FModel->FreeNotification(this);
}

void TzbDataSet::SetModelName(const std::string& value) {
  // The same name is looked up again while no model is attached. A name that finds nothing is kept
  // for CheckModel to try at opening.
  if (value == FModelName && FModel) return;
  Close();
  if (FModel) FModel->RemoveFreeNotification(this);
  FModelName = value;
  FModel = FindModel(value);
  if (FModel) FModel->FreeNotification(this);
}

TzbDatabase* TzbDataSet::Database() const { return FModel ? FModel->Database() : nullptr; }

void TzbDataSet::SetMasterDataSet(TzbDataSet* value) {
  if (value == FMasterDataSet) return;
  Close();
  if (FMasterDataSet) FMasterDataSet->RemoveFreeNotification(this);
  FMasterDataSet = value;
  if (FMasterDataSet) FMasterDataSet->FreeNotification(this);
}

// An equal value returns early, so repeating an assignment does not close the data set. Closing
// comes before storing, so the closing code still sees the old value.
#define ZB_CLOSING_SETTER(Setter, Type, Field) \
  void TzbDataSet::Setter(Type value) {        \
    if (value == Field) return;                \
    Close();                                   \
    Field = value;                             \
  }
ZB_CLOSING_SETTER(SetMasterObjectName, const std::string&, FMasterObjectName)
ZB_CLOSING_SETTER(SetMasterRelationName, const std::string&, FMasterRelationName)
ZB_CLOSING_SETTER(SetOptions, TzbDataSetOptions, FOptions)
ZB_CLOSING_SETTER(SetIdFieldName, const std::string&, FIdFieldName)
ZB_CLOSING_SETTER(SetNameSpace, const std::string&, FNameSpace)
ZB_CLOSING_SETTER(SetMasterObjectId, int32_t, FMasterObjectId)
ZB_CLOSING_SETTER(SetMasterFieldName, const std::string&, FMasterFieldName)
#undef ZB_CLOSING_SETTER

void TzbDataSet::SetParams(const TStringList& value) { FParams.Assign(value); }

std::string ParamValue(const TStringList& params, const std::string& name) {
  for (int32_t i = 0; i < params.Count(); ++i) {
    const size_t eq = params[i].find('=');
    if (eq != std::string::npos && SameText(params[i].substr(0, eq), name)) return params[i].substr(eq + 1);
  }
  return std::string();
}

// Replaces the matching line in place or appends a new one. With a=1 in the list, setting A to 2
// leaves the single line A=2.
void SetParamValue(TStringList& params, const std::string& name, const std::string& value) {
  for (int32_t i = 0; i < params.Count(); ++i) {
    const size_t eq = params[i].find('=');
    if (eq != std::string::npos && SameText(params[i].substr(0, eq), name)) {
      params.Put(i, name + "=" + value);
      return;
    }
  }
  params.Add(name + "=" + value);
}

std::string TzbDataSet::ParamByName(const std::string& name) const { return ParamValue(FParams, name); }

void TzbDataSet::SetParamByName(const std::string& name, const std::string& value) {
  SetParamValue(FParams, name, value);
}

void TzbDataSet::Notification(TComponent* component, TOperation operation) {
  TzbCustomVirtualDataSet::Notification(component, operation);
  if (operation != opRemove) return;
  // Closes before the pointer is cleared, while Database() still has its model. FModelName is
  // kept, so CheckModel can look the model up again at the next opening.
  if (component == FModel) {
    Close();
    FModel = nullptr;
  }
  if (component == FMasterDataSet) {
    Close();
    FMasterDataSet = nullptr;
  }
}

void TzbDataSet::Loaded() {
  TzbCustomVirtualDataSet::Loaded();
  if (AutoOpen && !IsDesigning()) Open();
}

bool TzbDataSet::GetCanModify() { return !FReadOnlyMode && TzbCustomVirtualDataSet::GetCanModify(); }

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

void TzbDataSet::CheckModel() {
  // Resolves the name as late as opening, for a model that did not exist when the name was set.
  if (!FModel && !FModelName.empty()) {
    FModel = FindModel(FModelName);
    if (FModel) FModel->FreeNotification(this);
  }
  if (!FModel) throw Exception("Не задана модель для " + Name());
}

void TzbDataSet::InternalOpen() {
  CheckModel();
  FModel->Open();
  if (!Database()) throw Exception("Не задана модель для " + Name());
  if (FMasterDataSet) {
    // The master is opened first, so that its key data set has columns and a current record to
    // follow. The source points at that key data set, since GetMasterFieldName returns its column
    // names.
    FMasterDataSet->Open();
    FMasterDataSource = Create<TDataSource>(this);
    FMasterDataSource->SetDataSet(FMasterDataSet->KeyDataSet());
    FMasterLink.SetFieldNames("");
    FMasterLink.SetDataSource(FMasterDataSource);
  }
  FOwnedKeyDataSet = OpenDataSet();
  TDataSet* key = FOwnedKeyDataSet.get();
  SetKeyDataSet(key);
  // The handler rebinds the query's fields at each later reopening. The direct call does the same
  // for the data set just received, and must come before CreateVirtualFields, which uses the
  // column names.
  key->AfterOpen = [this](TDataSet& ds) { KeyDataSetAfterOpen(ds); };
  KeyDataSetAfterOpen(*key);
  // Without an object id there is no key to the class tables, so the data set then shows the key
  // data set's columns alone.
  FReadOnlyMode = ReadOnly() || !FQueryInfo->GetField(FieldInfoClass<TObjectIdField>(), false);
  CreateVirtualFields();
  TzbCustomVirtualDataSet::InternalOpen();
  TakeColumnNames();
  // The field objects exist once the base class has opened. A name not found leaves null, which
  // DoOnCalcFields skips.
  for (auto& c : FCalcAttributes) c->Field = FindField(c->FieldName);
  if (FMasterDataSet) {
    // After the key data set's own link to the master, so that the key data
    // set has followed the master when this data set reads it again.
    FMasterLink.SetDataSource(nullptr);
    FMasterLink.SetFieldNames(GetMasterFieldName());
    FMasterLink.SetDataSource(FMasterDataSource);
  }
  FRefreshPending = false;
  // Listening starts last, when the fields and sources that DataSetChanged consults are in place.
  // The reference kept in FListeningTo lets InternalClose unregister even after FModel has been
  // cleared.
  FListeningTo = TzbRef<IzbDatabase>(Database());
  FListeningTo->RegisterDataSetChangeListener(this);
  FListening = true;
}

void TzbDataSet::InternalClose() {
  // Unregisters first, so that no change notice meets a data set half taken down.
  if (FListening && FListeningTo) FListeningTo->UnRegisterDataSetChangeListener(this);
  FListening = false;
  FListeningTo = nullptr;
  TzbCustomVirtualDataSet::InternalClose();
  for (auto& c : FCalcAttributes) RemoveCustomCalcField(c->FieldName);
  FCalcAttributes.clear();
  // The sources go before the key data set, which is one of them.
  RemoveAllDataSets();
  FKeyDataSetFieldsMap.clear();
  FRootAttributeFields.clear();
  // The link lets go before its source is freed, and the base class lets go of the key data set
  // before the owned pointer destroys it.
  FMasterLink.SetDataSource(nullptr);
  if (FMasterDataSource) FMasterDataSource->Free();
  FMasterDataSource = nullptr;
  SetKeyDataSet(nullptr);
  FOwnedKeyDataSet.reset();
  FQueryInfo.reset();
  FRefreshPending = false;
}

void TzbDataSet::KeyDataSetAfterOpen(TDataSet& dataSet) {
  if (FQueryInfo) FQueryInfo->BindFields(&dataSet);
  TakeColumnNames();
}

void TzbDataSet::TakeColumnNames() {
  FObjectIdFieldName.clear();
  FClassIdFieldName.clear();
  FRecordIdFieldName.clear();
  if (!FQueryInfo || FQueryInfo->ObjectCount() == 0) return;
  TObjectInfo* root = FQueryInfo->Objects(0);
  if (TFieldInfo* f = root->GetField(FieldInfoClass<TObjectIdField>(), false)) FObjectIdFieldName = KeyColumn(f);
  if (TFieldInfo* f = root->GetField(FieldInfoClass<TClassIdField>(), false)) FClassIdFieldName = KeyColumn(f);
  // The object id identifies a record by default. Under a master relation the relation's id takes
  // over, as the record then stands for a link. If the query has no such column the name stays
  // empty, and a refresh returns to the start.
  FRecordIdFieldName = FObjectIdFieldName;
  if (FMasterDataSet && FMasterFieldName.empty()) {
    TFieldInfo* r = FQueryInfo->GetField(FieldInfoClass<TRelationIdField>(), false);
    FRecordIdFieldName = r ? KeyColumn(r) : std::string();
  }
}

std::string TzbDataSet::CutAlias(const std::string& alias) const {
  if (HasOption(FOptions, dsoShowClassNames)) return alias;
  // Cuts up to the first dot: Person.Name becomes Name, and A.B.C becomes B.C.
  const size_t dot = alias.find('.');
  return dot == std::string::npos ? alias : alias.substr(dot + 1);
}

void TzbDataSet::AddCalcAttribute(const std::string& objectName, const std::string& name,
                                  TModelAttribute* attribute) {
  auto c = std::make_unique<TCalcAttributeInfo>();
  c->ObjectName = objectName;
  c->ModelAttribute = attribute;
  const size_t dot = name.find('.');
  c->FieldName = dot == std::string::npos ? name : name.substr(dot + 1);
  TFieldType type = ftUnknown;
  int32_t size = 0;
  attribute->GetFieldDef(type, size);
  AddCustomCalcField(c->FieldName, type, size);
  FCalcAttributes.push_back(std::move(c));
}

void TzbDataSet::CreateVirtualFields() {
  // The two lists run in parallel: the column read from a source and the name it gets here. They
  // are filled for one source, handed over by addSource, and cleared before the next.
  TStringList fields, aliases;
  auto add = [&](const std::string& field, const std::string& alias) {
    fields.Add(field);
    aliases.Add(alias);
  };
  // Every node: the roots and, depth first, their children.
  std::vector<TObjectInfo*> nodes;
  std::function<void(TObjectInfo*)> walk = [&](TObjectInfo* n) {
    nodes.push_back(n);
    for (int32_t i = 0; i < n->ChildCount(); ++i) walk(n->Children(i));
  };
  for (int32_t i = 0; i < FQueryInfo->ObjectCount(); ++i) walk(FQueryInfo->Objects(i));

  if (HasOption(FOptions, dsoExposeIdField) && !FRecordIdFieldName.empty()) add(FRecordIdFieldName, FIdFieldName);
  if (HasOption(FOptions, dsoExposeObjectIdField) && !FObjectIdFieldName.empty()) add(FObjectIdFieldName, "OID");
  if (HasOption(FOptions, dsoExposeObjectIdFields))
    for (TObjectInfo* n : nodes)
      if (TFieldInfo* f = n->GetField(FieldInfoClass<TObjectIdField>(), false)) {
        // Drops the namespace and its two-character separator: Sales::Order gives Order_OID.
        std::string name = n->Name();
        const size_t sep = name.find(NameSpaceSeparator);
        if (sep != std::string::npos) name = name.substr(sep + 2);
        add(KeyColumn(f), name + "_OID");
      }
  for (int32_t i = 0; i < FQueryInfo->FieldCount(); ++i) {
    TFieldInfo* f = FQueryInfo->Fields(i);
    // An expression belongs to no class table, so it comes from the key data set in both modes.
    // Attributes and references do so only in read-only mode; otherwise the loop over the nodes
    // below takes them from the class tables.
    if (dynamic_cast<TExpressionField*>(f)) {
      add(KeyColumn(f), f->Name());
    } else if (FReadOnlyMode && !f->AutoSelected()) {
      if (auto* a = dynamic_cast<TAttributeField*>(f)) {
        if (a->ModelAttribute() && a->ModelAttribute()->Calculated())
          AddCalcAttribute(f->ObjectInfo() ? f->ObjectInfo()->Name() : std::string(), f->Name(), a->ModelAttribute());
        else
          add(KeyColumn(f), f->Name());
      } else if (dynamic_cast<TReferenceField*>(f)) {
        add(KeyColumn(f), f->Name());
      }
    }
  }
  // Registers a source and records, for each virtual field it made, the key data set column that
  // holds the same value. keyColumns must follow the order of fields. With no fields nothing is
  // registered.
  auto addSource = [&](TDataSet* source, const std::string& keyField, const std::string& link,
                       const std::vector<std::string>& keyColumns) {
    if (fields.Count() == 0) return;
    for (int32_t i = 0; i < aliases.Count(); ++i) aliases.Put(i, CutAlias(aliases[i]));
    TDataSetInfo* info = AddDataSet(source, keyField, link, fields, aliases);
    for (int32_t i = 0; i < info->GetFieldCount(); ++i)
      FKeyDataSetFieldsMap.emplace_back(info->GetFields(i)->VirtualFieldName, keyColumns[static_cast<size_t>(i)]);
  };
  {
    std::vector<std::string> keyColumns;
    for (int32_t i = 0; i < fields.Count(); ++i) keyColumns.push_back(fields[i]);
    const std::string first = KeyDataSet()->FieldCount() > 0 ? KeyDataSet()->Fields()[0]->FieldName : std::string();
    addSource(KeyDataSet(), first, first, keyColumns);
  }
  if (FReadOnlyMode) return;
  // The first root and the ancestor nodes that generalization leads to.
  std::vector<TObjectInfo*> own;
  if (!nodes.empty()) own.push_back(nodes.front());
  // The list grows while it is walked, so that ancestors of ancestors are reached too. The loop
  // goes by index because push_back can invalidate iterators.
  for (size_t k = 0; k < own.size(); ++k)
    for (int32_t i = 0; i < own[k]->ChildCount(); ++i) {
      TChildObjectInfo* c = own[k]->Children(i);
      if (c->ModelRelation() && c->ModelRelation()->IsGeneralization()) own.push_back(c);
    }
  for (TObjectInfo* n : nodes) {
    TFieldInfo* oid = n->GetField(FieldInfoClass<TObjectIdField>(), false);
    fields.Clear();
    aliases.Clear();
    // For a class table the two columns differ: fields gets the table's own column, keyColumns the
    // key data set's column for the same value.
    std::vector<std::string> keyColumns;
    std::vector<TModelAttribute*> fieldAttrs;
    for (int32_t i = 0; i < n->FieldCount(); ++i) {
      TFieldInfo* f = n->Fields(i);
      if (f->AutoSelected()) continue;
      if (auto* a = dynamic_cast<TAttributeField*>(f)) {
        if (!a->ModelAttribute()) continue;
        if (a->ModelAttribute()->Calculated()) {
          AddCalcAttribute(n->Name(), f->Name(), a->ModelAttribute());
          continue;
        }
        add(a->ModelAttribute()->FieldName(), f->Name());
        keyColumns.push_back(KeyColumn(f));
        fieldAttrs.push_back(a->ModelAttribute());
      } else if (auto* r = dynamic_cast<TReferenceField*>(f)) {
        if (!r->ModelRelation()) continue;
        add(r->ModelRelation()->FieldName(), f->Name());
        keyColumns.push_back(KeyColumn(f));
        fieldAttrs.push_back(nullptr);
      }
    }
    // Without an object id the node's table cannot be linked to the row, so its stored fields are
    // left out; its calculated attributes were added above.
    if (!oid || fields.Count() == 0) continue;
    // Marks where this node's map entries begin. With 4 entries before it and a node of attribute,
    // reference, attribute, entries 4 and 6 go to FRootAttributeFields, while the null that stands
    // for the reference skips entry 5.
    const size_t first = FKeyDataSetFieldsMap.size();
    addSource(Database()->GetClassTable(n->ModelObject()->FullName()), "ObjectId", KeyColumn(oid), keyColumns);
    if (std::find(own.begin(), own.end(), n) != own.end())
      for (size_t i = 0; i < fieldAttrs.size() && first + i < FKeyDataSetFieldsMap.size(); ++i)
        if (fieldAttrs[i]) FRootAttributeFields.emplace_back(FKeyDataSetFieldsMap[first + i].first, fieldAttrs[i]);
  }
}

// ---------------------------------------------------------------------------
// Refresh
// ---------------------------------------------------------------------------

void TzbDataSet::DataSetChanged(const std::string& tableName, TDataSet* dataSet) {
  // FInPost keeps the data set's own post from marking it for a refresh.
  if (!Active() || !AutoRefresh || FInPost) return;
  // A data set that shows the key data set alone is marked by the tables its
  // query reads; an editable one by its sources.
  if (FReadOnlyMode ? (FQueryInfo && FQueryInfo->TableIsUsed(tableName)) : FindDataSet(dataSet) >= 0)
    FRefreshPending = true;
}

void TzbDataSet::Idle() {
  if (!Active() || !FRefreshPending) return;
  // A record being edited waits for its post; the next idle moment refreshes.
  if (State() == dsEdit || State() == dsInsert) return;
  // The mark is cleared after the refresh, so if that raises, the next idle moment tries again.
  Refresh();
  FRefreshPending = false;
}

void TzbDataSet::RefreshKeyDataSet() {
  // Reopening runs the query again and fires AfterOpen, which rebinds the fields. The position is
  // then before the first record, so a caller that wants its record back must locate it
  // afterwards.
  KeyDataSet()->Close();
  KeyDataSet()->Open();
  SetVirtualPosition(posBOF);
}

void TzbDataSet::RepositionAfterDelete() {
  // Picks the neighbour to land on before the rows are read again: from row 3 it takes the id of
  // row 2, and from row 1 also that of row 2. With a single row the position does not change, the
  // id stays 0 and the view begins at the start.
  TDataSet* key = KeyDataSet();
  int32_t id = 0;
  if (!FRecordIdFieldName.empty() && !key->IsEmpty()) {
    const int64_t before = key->RecNo();
    if (before <= 1)
      key->Next();
    else
      key->Prior();
    if (key->RecNo() != before) {
      const Variant v = key->FieldByName(FRecordIdFieldName)->Value();
      if (!v.IsNull()) id = v.AsInteger();
    }
  }
  RefreshKeyDataSet();
  if (id != 0 && key->Locate(FRecordIdFieldName, Variant(id), 0)) SetVirtualPosition(posNormal);
}

void TzbDataSet::InternalRefresh() {
  int32_t id = 0;
  if (!FRecordIdFieldName.empty() && !IsEmpty()) {
    // Brings the key data set to the record in view, so that the id saved is that of the current
    // record.
    UpdateCursorPos();
    const Variant v = KeyDataSet()->FieldByName(FRecordIdFieldName)->Value();
    if (!v.IsNull()) id = v.AsInteger();
  }
  RefreshKeyDataSet();
  if (id > 0 && KeyDataSet()->Locate(FRecordIdFieldName, Variant(id), 0)) SetVirtualPosition(posNormal);
}

// ---------------------------------------------------------------------------
// The current record and the query nodes
// ---------------------------------------------------------------------------

void TzbDataSet::NotOpen() const { throw Exception("Набор данных не был открыт:" + Name()); }

int32_t TzbDataSet::CurrentRecordId() {
  if (FRecordIdFieldName.empty() || !KeyDataSet() || !Active()) NotOpen();
  UpdateCursorPos();
  return KeyDataSet()->FieldByName(FRecordIdFieldName)->AsInteger();
}

int32_t TzbDataSet::CurrentObjectId() {
  if (FObjectIdFieldName.empty() || !KeyDataSet() || !Active()) NotOpen();
  UpdateCursorPos();
  return KeyDataSet()->FieldByName(FObjectIdFieldName)->AsInteger();
}

int32_t TzbDataSet::CurrentClassId() {
  if (FClassIdFieldName.empty() || !KeyDataSet() || !Active()) NotOpen();
  UpdateCursorPos();
  return KeyDataSet()->FieldByName(FClassIdFieldName)->AsInteger();
}

TzbRef<IzbObject> TzbDataSet::CurrentObject() {
  const std::string cls = CurrentObjectClassName();
  // A data set that is not open raises, but an empty one, or a row whose object id is null, gives
  // a null reference, which callers must test for.
  if (cls.empty() || FObjectIdFieldName.empty() || !KeyDataSet() || !Active()) NotOpen();
  if (IsEmpty()) return nullptr;
  UpdateCursorPos();
  const Variant id = KeyDataSet()->FieldByName(FObjectIdFieldName)->Value();
  if (id.IsNull()) return nullptr;
  return Database()->GetClasses(cls)->GetRealObject(id.AsInteger());
}

bool TzbDataSet::FindInColumn(const std::string& column, int32_t id, const char* missing) {
  if (column.empty()) throw Exception(missing);
  CheckBrowseMode();
  if (!KeyDataSet()->Locate(column, Variant(id), 0)) return false;
  // The search moved the key data set, not the view: marking the position as on a record makes
  // Resync read the view around it. AfterScroll is raised by hand because no ordinary move took
  // place.
  SetVirtualPosition(posNormal);
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

bool TzbDataSet::FindRecord(int32_t recordId) {
  return FindInColumn(FRecordIdFieldName, recordId, "Не задано значение RecordIdFieldName");
}

bool TzbDataSet::FindObject(int32_t objectId) {
  return FindInColumn(FObjectIdFieldName, objectId, "Не задано значение ObjectIdFieldName");
}

void TzbDataSet::LocateObject(const TzbRef<IzbObject>& object) {
  if (!FindObject(object->GetObjectId())) throw Exception("Объект не найден");
}

void TzbDataSet::CheckQueryInfo() const {
  if (!FQueryInfo) throw Exception("Объект не доступен");
}

int32_t TzbDataSet::ObjectCount() const { return FQueryInfo ? FQueryInfo->ObjectCount() : 0; }

std::string TzbDataSet::ObjectNames(int32_t index) const {
  CheckQueryInfo();
  return FQueryInfo->Objects(index)->Name();
}

std::string TzbDataSet::ObjectClasses(int32_t index) const {
  CheckQueryInfo();
  return FQueryInfo->Objects(index)->ModelObject()->Name();
}

TObjectInfo* TzbDataSet::RootNode(const std::string& name) const {
  CheckQueryInfo();
  return FQueryInfo->GetObject(name, true);
}

TzbRef<IzbObject> TzbDataSet::NodeObject(TObjectInfo* node) {
  TFieldInfo* oid = node->GetField(FieldInfoClass<TObjectIdField>(), true);
  UpdateCursorPos();
  return Database()->GetClasses(node->ModelObject()->FullName())->GetObject(oid->Field()->AsInteger());
}

TzbRef<IzbObject> TzbDataSet::Objects(int32_t index) {
  CheckQueryInfo();
  return NodeObject(FQueryInfo->Objects(index));
}

TzbRef<IzbObject> TzbDataSet::ObjectByName(const std::string& objectName) { return NodeObject(RootNode(objectName)); }

int32_t TzbDataSet::ObjectIdByName(const std::string& objectName) {
  CheckQueryInfo();
  // An unknown name, a node without an id field and an unbound field all give 0 instead of
  // raising. The id is read where the key data set stands, without UpdateCursorPos, as
  // DoOnCalcFields calls this while records are being read.
  TObjectInfo* node = FQueryInfo->GetObject2(objectName);
  if (!node) return 0;
  TFieldInfo* oid = node->GetField(FieldInfoClass<TObjectIdField>(), false);
  if (!oid || !oid->Field()) return 0;
  return oid->Field()->AsInteger();
}

std::string TzbDataSet::GetObjectClass(const std::string& objectName) const {
  return RootNode(objectName)->ModelObject()->FullName();
}

// ---------------------------------------------------------------------------
// Master-detail
// ---------------------------------------------------------------------------

std::string TzbDataSet::GetMasterObjectName() const {
  if (!FMasterDataSet) throw Exception("Не задано свойство MasterDataSet");
  // Without a set name the first root of the master's query is used, so the master must be open by
  // then.
  return FMasterObjectName.empty() ? FMasterDataSet->ObjectNames(0) : FMasterObjectName;
}

TModelRelation* TzbDataSet::MasterRelation() const {
  if (!FModel || !FMasterDataSet || !FMasterDataSet->Active() || FMasterRelationName.empty()) return nullptr;
  return FModel->Database()->Model()->GetObjectRelation(FMasterDataSet->GetObjectClass(GetMasterObjectName()),
                                                        FMasterRelationName);
}

std::string TzbDataSet::GetKeyDataSetField(const std::string& fieldName) const {
  for (const auto& [name, column] : FKeyDataSetFieldsMap)
    if (SameText(name, fieldName)) return column;
  return std::string();
}

std::string TzbDataSet::GetMasterFieldName() const {
  if (!FMasterDataSet) throw Exception("Не задано свойство MasterDataSet");
  // A set field name wins. Otherwise the relation decides: for a reference it is the master's
  // column that holds the reference, for other relations the column of the master object's id.
  if (!FMasterFieldName.empty()) return FMasterDataSet->GetKeyDataSetField(FMasterFieldName);
  if (!FMasterDataSet->Model() || !FMasterDataSet->FQueryInfo)
    throw Exception("Невозможно определить MasterFieldName");
  TSelectQueryInfo* info = FMasterDataSet->FQueryInfo.get();
  TObjectInfo* node = info->GetObject(GetMasterObjectName(), false);
  if (!node) node = info->Objects(0);
  TModelRelation* r = node->ModelObject()->GetRelation(FMasterRelationName);
  // An inherited relation belongs to the node of its declaring class.
  if (r->IsInherited() && r->ParentObject() && r->ParentObject() != node->ModelObject())
    if (TObjectInfo* a = node->GetAncestor(r->ParentObject()->FullName())) node = a;
  TFieldInfo* f = r->IsReference() ? node->GetField(r->FieldName(), true)
                                                   : node->GetField(FieldInfoClass<TObjectIdField>(), true);
  return KeyColumn(f);
}

void TzbDataSet::MasterChanged() {
  // A fixed master object id cuts the tie to the master's current record, so its moves are
  // ignored, as they are during this data set's own post.
  if (!Active() || FMasterObjectId != 0 || FInPost) return;
  SetVirtualPosition(posBOF);
  Resync(0);
  DoAfterScroll();
}

std::string TzbDataSet::SetMasterField(const std::string& text) const {
  if (FMasterFieldName.empty() || !FMasterDataSet) return text;
  const std::string from = ":" + FMasterFieldName, to = ":" + FMasterDataSet->GetKeyDataSetField(FMasterFieldName);
  std::string r = text;
  for (size_t at = r.find(from); at != std::string::npos; at = r.find(from, at + to.size())) {
    const size_t end = at + from.size();
    // A longer name that begins alike is left alone: with the field Dept, :Dept is replaced but
    // :DeptName is not.
    if (end < r.size() && IsIdentChar(r[end])) continue;
    r.replace(at, from.size(), to);
  }
  return r;
}

std::string TzbDataSet::SetParamValues(const std::string& text) const {
  // With n=O'Neil and a=30, Name = :n AND Age > :a becomes Name = 'O''Neil' AND Age > 30, and
  // ':n%' becomes 'O''Neil%'. Values go straight to the result, so a colon inside a value is not
  // taken for a parameter.
  if (FParams.Count() == 0) return text;
  std::string r;
  char quote = 0;  // the quote of the literal the text is in, 0 outside
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // A doubled quote closes and reopens the literal, so the state is right after it, and a
      // quote of the other kind inside a literal is plain text.
      if (!quote)
        quote = c;
      else if (c == quote)
        quote = 0;
      r += c;
      ++i;
      continue;
    }
    if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {  // a namespace separator
      r += "::";
      i += 2;
      continue;
    }
    if (c == ':' && i + 1 < text.size() && IsIdentChar(text[i + 1])) {
      size_t end = i + 1;
      while (end < text.size() && IsIdentChar(text[end])) ++end;
      const std::string name = text.substr(i + 1, end - i - 1);
      bool found = false;
      for (int32_t k = 0; k < FParams.Count() && !found; ++k) {
        const std::string& line = FParams[k];
        const size_t eq = line.find('=');
        if (eq != std::string::npos && line.substr(0, eq) == name) {
          r += Literal(line.substr(eq + 1), quote);
          found = true;
        }
      }
      // A name without a line in the list stays as written, colon included; the comparison heeds
      // case.
      if (!found) r += text.substr(i, end - i);
      i = end;
      continue;
    }
    r += c;
    ++i;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Editing, searching, calculated attributes
// ---------------------------------------------------------------------------

void TzbDataSet::InTransaction(const std::function<void()>& f) {
  TzbDatabase* db = Database();
  db->StartTransaction();
  try {
    f();
  } catch (...) {
    // A failure of the rollback is dropped, so that the caller gets the first exception, which
    // tells what went wrong.
    try {
      db->RollbackTransaction();
    } catch (...) {
    }
    throw;
  }
  db->CommitTransaction();
}

void TzbDataSet::Posting(const std::function<void()>& f) {
  // FInPost stays set until EndUpdate has returned, so change notices sent from there still count
  // as this data set's own. It is reset on failure too, or later changes would go unnoticed.
  FInPost = true;
  TzbDatabase* db = Database();
  db->BeginUpdate();
  try {
    f();
  } catch (...) {
    db->EndUpdate();
    FInPost = false;
    throw;
  }
  db->EndUpdate();
  FInPost = false;
}

void TzbDataSet::InternalPost() {
  // The transaction lies inside the update block, so a successful post is committed before
  // EndUpdate runs.
  Posting([this] { InTransaction([this] { TzbCustomVirtualDataSet::InternalPost(); }); });
}

void TzbDataSet::DeleteAll() {
  DisableControls();
  try {
    // Suppose a handler keeps A out of A, B and C. The count stays at 3, so Next goes on to B, and
    // the others are deleted. Reaching the end for the first time starts over from the top; the
    // second time ends the loop, as what remains is kept.
    bool fromFirst = false;
    while (!IsEmpty()) {
      const int32_t before = RecordCount();
      Delete();
      if (RecordCount() < before) continue;
      // A handler kept the record: go on with the next one, and once past the
      // end with those before it, so that the kept records alone remain.
      Next();
      if (!Eof()) continue;
      if (fromFirst) break;
      fromFirst = true;
      First();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

bool TzbDataSet::LocateRecord(const std::string& keyFields, const Variant& keyValues, TLocateOptions options,
                              bool syncCursor) {
  // An editable data set shows values from the class tables, while its key data set holds those of
  // its last opening; reopening it lets the search see changes posted since.
  if (CanModify()) {
    CheckBrowseMode();
    // The reopened key data set frees the bookmarks the records in view hold:
    // they are read again on the same record, so that a search that finds
    // nothing, or a Lookup, leaves the data set where it was.
    InternalRefresh();
    Resync(0);
  }
  return TzbCustomVirtualDataSet::LocateRecord(keyFields, keyValues, options, syncCursor);
}

std::string TzbDataSet::GetKeyDataSetFieldLocateFor(const std::string& fieldName) {
  for (const auto& [name, column] : FKeyDataSetFieldsMap)
    if (name == fieldName) return column;
  DatabaseErrorFmt("Поле \"%s\" не найдено", {fieldName}, this);
}

void TzbDataSet::DoOnCalcFields() {
  for (auto& c : FCalcAttributes) {
    if (!c->Field) continue;
    const int32_t id = ObjectIdByName(c->ObjectName);
    // Without an object in the row there is nothing to calculate, and this step gives the field no
    // value.
    if (id == 0) continue;
    Variant v;
    Database()->CalculateAttribute(id, c->ModelAttribute, v);
    c->Field->SetValue(v);
  }
  // Runs last, so that calculation handlers can read the attributes set above.
  TzbCustomVirtualDataSet::DoOnCalcFields();
}

}  // namespace zb
