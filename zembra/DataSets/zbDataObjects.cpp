/*
 * Keeps a tree of named data objects and builds a data set, and where asked a data source, for one
 * the first time it is needed. A request by name goes from DataSets or DataSources through
 * OpenDataSet to CreateDataSet, which first asks for the parent's data set, so a master is ready
 * before its detail. The component's model, name space and parameters are handed to each data set
 * as it is created. A data object can work only once its owner and parent are set, which AddObject
 * does for new objects and InitializeObjects for those read from a stream. TzbDataObjects adds the
 * events, passing each one on with the name of the data object it came from.
 */
#include "zembra/DataSets/zbDataObjects.h"

#include <functional>

#include "platform/classes/Streaming.h"
#include "platform/rtl/SysUtils.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

using namespace vcl;

// ---------------------------------------------------------------------------
// TzbDataObject
// ---------------------------------------------------------------------------

TzbDataObjectCollection::TzbDataObjectCollection() : TCollection(TzbDataObject::StaticClass()) {}

TzbDataObject* TzbDataObjectCollection::Objects(int32_t index) const {
  return static_cast<TzbDataObject*>(Items(index));
}

namespace {
// The type descriptions are function-local statics, built at the first call, so the class tables
// below can use them whatever the order of static initialization.
const TTypeInfo& TypeInfoTzbDataSetOption() {
  static const TTypeInfo t = TTypeInfo::Enumeration(
      "TzbDataSetOption", {"dsoExposeIdField", "dsoExposeObjectIdField", "dsoExposeObjectIdFields", "dsoShowClassNames",
                           "dsoCreateChildObjects", "dsoDeleteChildObjects"});
  return t;
}
const TTypeInfo& TypeInfoTzbDataSetOptions() {
  static const TTypeInfo t = TTypeInfo::Set("TzbDataSetOptions", TypeInfoTzbDataSetOption());
  return t;
}
}  // namespace

// The member's own identifier becomes the published name, so renaming such a field also changes
// the name under which it is streamed.
#define ZB_STRING_MEMBER(Name)                                                         \
  p.String(                                                                            \
      #Name, [](TzbDataObject& o) { return o.Name; },                                  \
      [](TzbDataObject& o, const std::string& v) { o.Name = v; })
#define ZB_BOOLEAN_MEMBER(Name, Def)                                                   \
  p.Boolean(                                                                           \
       #Name, [](TzbDataObject& o) { return o.Name; }, [](TzbDataObject& o, bool v) { o.Name = v; }) \
      .Default(Def)

VCL_DEFINE_CLASS_INFO(TzbDataObject, vcl::TCollectionItem, [](vcl::TPropertyTable<TzbDataObject>& p) {
  p.String("Name", &TzbDataObject::Name, &TzbDataObject::SetName);
  p.Ordinal("Options", TypeInfoTzbDataSetOptions(), &TzbDataObject::GetOptions, &TzbDataObject::SetOptions).Default(0);
  ZB_STRING_MEMBER(ObjectClassName);
  ZB_STRING_MEMBER(ObjectAttributes);
  ZB_STRING_MEMBER(ObjectFilter);
  ZB_STRING_MEMBER(ObjectOrder);
  p.Strings("Query", [](TzbDataObject& o) -> TStringList& { return o.Query(); });
  ZB_STRING_MEMBER(MasterRelationName);
  ZB_STRING_MEMBER(MasterFieldName);
  ZB_BOOLEAN_MEMBER(AutoRefresh, 0);
  ZB_BOOLEAN_MEMBER(ReadOnly, 0);
  p.String("DataSetClassName", &TzbDataObject::DataSetClassName, &TzbDataObject::SetDataSetClassName);
  ZB_BOOLEAN_MEMBER(AutoOpen, 1);
  // The children are a published collection inside each item, which is what lets a whole tree be
  // streamed. There is no setter: the collection is reached only through the getter.
  p.Object(
      "Objects", vcl::TCollection::StaticClass(), [](TzbDataObject& o) { return &o.Children(); }, nullptr);
})

VCL_DEFINE_CLASS_INFO(TzbCustomDataObjects, TzbModelClient, [](vcl::TPropertyTable<TzbCustomDataObjects>& p) {
  p.Object(
      "Objects", vcl::TCollection::StaticClass(), [](TzbCustomDataObjects& o) { return &o.RootCollection(); },
      nullptr);
  // Reading this property from a stream goes through SetActive, which only remembers the value
  // while the component is loading.
  p.Boolean("Active", &TzbCustomDataObjects::Active, &TzbCustomDataObjects::SetActive).Default(0);
  p.Boolean(
       "AutoOpen", [](TzbCustomDataObjects& o) { return o.AutoOpen; },
       [](TzbCustomDataObjects& o, bool v) { o.AutoOpen = v; })
      .Default(0);
  p.String(
      "NameSpace", [](TzbCustomDataObjects& o) { return o.NameSpace; },
      [](TzbCustomDataObjects& o, const std::string& v) { o.NameSpace = v; });
})

VCL_DEFINE_CLASS_INFO(TzbDataObjects, TzbCustomDataObjects, [](vcl::TPropertyTable<TzbDataObjects>&) {})

TzbDataObject::TzbDataObject(TCollection* collection) : TCollectionItem(collection) {}

TzbDataObject::~TzbDataObject() { Close(); }

// The name must be unique in the whole tree, not just among siblings. The check needs FOwner, so a
// name set before AddObject or Initialize has supplied the owner is taken unchecked.
void TzbDataObject::SetName(const std::string& value) {
  if (FOwner && FOwner->FindObjectByName(value))
    throw Exception(Format("Объект данных с именем \"%s\" уже существует", {value}));
  FName = value;
}

std::string TzbDataObject::DataSetClassName() const {
  return DataSetClass == TzbDataSetClass::Query ? "TzbQuery" : "TzbExposer";
}

// Only decides what the next CreateDataSet builds; a data set that already exists is left as it
// is. The comparison is case-sensitive.
void TzbDataObject::SetDataSetClassName(const std::string& value) {
  if (value == "TzbExposer")
    DataSetClass = TzbDataSetClass::Exposer;
  else if (value == "TzbQuery")
    DataSetClass = TzbDataSetClass::Query;
  else
    throw Exception(Format("Неизвестный класс объекта данных \"%s\"", {FName}));
}

// Goes through the owner by name, so the model is requested and the parent's data set is prepared
// first. FOwner must be set.
TzbDataSet* TzbDataObject::Open() { return FOwner->DataSets(FName); }

// Closes the data set but keeps it and its settings for reopening, whereas Close frees it together
// with the data source.
void TzbDataObject::CloseDataSet() {
  if (FDataSet) FDataSet->Close();
}

void TzbDataObject::Close() {
  // The data source goes first because it refers to the data set. Both pointers end up null, so a
  // second Close does nothing and a later request creates new ones.
  if (FDataSource) FDataSource->Free();
  FDataSource = nullptr;
  if (FDataSet) FDataSet->Free();
  FDataSet = nullptr;
}

// Sets the links that streaming does not restore: the same owner for the whole subtree, and for
// each child the object that holds it.
void TzbDataObject::Initialize(TzbCustomDataObjects* owner, TzbDataObject* parent) {
  FOwner = owner;
  FParent = parent;
  for (int32_t i = 0; i < Count(); ++i) Objects(i)->Initialize(owner, this);
}

// For a query the attribute list is taken from the query text itself; otherwise it is
// ObjectAttributes. Either is split at commas.
void TzbDataObject::GetSelectedAttributes(TStrings& attributes) const {
  const std::string list = DataSetClass == TzbDataSetClass::Query ? ExtractSelectFromQuery(FQuery) : ObjectAttributes;
  AttributesToList(list, ",", attributes);
}

void TzbDataObject::CreateDataSet() {
  if (FDataSet) {
    FDataSet->Free();
    FDataSet = nullptr;
  }
  TzbDataSet* ds = nullptr;
  if (DataSetClass == TzbDataSetClass::Query) {
    auto* q = Create<TzbQuery>(FOwner);
    q->SetQuery(FQuery);
    ds = q;
  } else {
    auto* e = Create<TzbExposer>(FOwner);
    // Only a root names its class; a child is tied to its master by the relation and field names
    // set below.
    if (!IsChild()) e->SetObjectClassName(ObjectClassName);
    e->SetObjectAttributes(ObjectAttributes);
    e->SetObjectFilter(ObjectFilter);
    e->SetObjectOrder(ObjectOrder);
    ds = e;
  }
  // Stored before the hooks below run, because AfterCreateDataSet reads the new data set back from
  // the data object.
  FDataSet = ds;
  ds->FreeNotification(FOwner);
  ds->SetOptions(Options);
  if (IsChild()) {
    // This recursion prepares the ancestors. With A holding B and B holding C, creating C asks for
    // B, which asks for A, so A is configured first, then B, then C. Each ancestor is also opened
    // if its AutoOpen is set.
    ds->SetMasterDataSet(FOwner->DataSets(FParent->Name()));
    ds->SetMasterRelationName(MasterRelationName);
    ds->SetMasterFieldName(MasterFieldName);
  }
  ds->AutoRefresh = AutoRefresh;
  ds->SetReadOnly(ReadOnly);
  ds->SetModel(FOwner->Model());
  ds->SetNameSpace(FOwner->NameSpace);
  ds->AutoOpen = AutoOpen;
  ds->SetParams(FOwner->Params());
  // The hook and then the event come last, so a handler gets a fully configured data set that has
  // not been opened yet and can still change its settings.
  FOwner->AfterCreateDataSet(this);
  if (FOwner->OnCreateDataSet) FOwner->OnCreateDataSet(FOwner, FName, ds);
}

// ---------------------------------------------------------------------------
// TzbCustomDataObjects
// ---------------------------------------------------------------------------

TzbCustomDataObjects::TzbCustomDataObjects(TComponent* owner) : TzbModelClient(owner) {
  FParams.OnChange = [this] { ParamsChange(); };
}

// Destroying the items frees any data sources and data sets they still hold, so it is done here
// while the component's other members still exist.
TzbCustomDataObjects::~TzbCustomDataObjects() { FRootObjects.Clear(); }

// Closing here, ahead of the destructors, lets events raised by the data sets reach handlers kept
// in a derived class while that part still exists.
void TzbCustomDataObjects::BeforeDestruction() {
  TzbModelClient::BeforeDestruction();
  Close();
}

// Lists the tree with each parent before its children. Roots A and E, where A holds B and C, and C
// holds D, give A, B, C, D, E. The result is a new vector each time, and callers rely on this
// order to handle masters before details.
std::vector<TzbDataObject*> TzbCustomDataObjects::Flat() const {
  std::vector<TzbDataObject*> r;
  std::function<void(TzbDataObject*)> walk = [&](TzbDataObject* o) {
    r.push_back(o);
    for (int32_t i = 0; i < o->Count(); ++i) walk(o->Objects(i));
  };
  for (int32_t i = 0; i < FRootObjects.Count(); ++i) walk(FRootObjects.Objects(i));
  return r;
}

// The index is a position in the Flat order, not in one collection, so adding a child to an early
// object shifts the indexes of those after it.
TzbDataObject* TzbCustomDataObjects::Objects(int32_t index) const {
  const std::vector<TzbDataObject*> all = Flat();
  if (index < 0 || index >= static_cast<int32_t>(all.size()))
    throw EListError(Format("List index out of bounds (%d)", {index}));
  return all[static_cast<size_t>(index)];
}

// An empty parentName makes a root. Both the duplicate name and an unknown parent are detected
// before anything is added, so a failure leaves the tree unchanged.
TzbDataObject* TzbCustomDataObjects::AddObject(const std::string& name, const std::string& parentName) {
  if (FindObjectByName(name)) throw Exception(Format("Объект данных \"%s\" уже существует", {name}));
  TzbDataObject* parent = parentName.empty() ? nullptr : GetObjectByName(parentName);
  TzbDataObjectCollection& list = parent ? parent->Children() : FRootObjects;
  auto* o = static_cast<TzbDataObject*>(list.Add());
  o->FOwner = this;
  o->FParent = parent;
  // Written directly because the name was already checked above.
  o->FName = name;
  return o;
}

void TzbCustomDataObjects::DeleteObject(const std::string& name) {
  TzbDataObject* o = GetObjectByName(name);
  // The object may sit in a nested collection, so it is deleted from the one that holds it, by its
  // index there rather than its Flat index.
  o->Collection()->Delete(o->Index());
}

void TzbCustomDataObjects::DeleteObjects() { FRootObjects.Clear(); }

TzbDataObject* TzbCustomDataObjects::FindObjectByName(const std::string& name) const {
  for (TzbDataObject* o : Flat())
    if (o->Name() == name) return o;
  return nullptr;
}

TzbDataObject* TzbCustomDataObjects::GetObjectByName(const std::string& name) const {
  TzbDataObject* o = FindObjectByName(name);
  if (!o) throw Exception(Format("Объект данных \"%s\" не найден", {name}));
  return o;
}

TzbDataSet* TzbCustomDataObjects::DataSets(const std::string& name) {
  // The model is requested first because CreateDataSet passes it to the new data set.
  ModelNeeded();
  return OpenDataSet(GetObjectByName(name));
}

TDataSource* TzbCustomDataObjects::DataSources(const std::string& name) {
  ModelNeeded();
  TzbDataObject* o = GetObjectByName(name);
  // An existing data source is returned as it is, without opening its data set again; only a new
  // one goes through OpenDataSet.
  return o->DataSource() ? o->DataSource() : OpenDataSource(o);
}

// With AutoOpen off the data set is created but not opened here, so the caller may get a closed
// one.
TzbDataSet* TzbCustomDataObjects::OpenDataSet(TzbDataObject* object) {
  if (!object->DataSet()) object->CreateDataSet();
  if (object->AutoOpen) object->DataSet()->Open();
  return object->DataSet();
}

TDataSource* TzbCustomDataObjects::OpenDataSource(TzbDataObject* object) {
  OpenDataSet(object);
  auto* src = Create<TDataSource>(this);
  object->FDataSource = src;
  src->SetDataSet(object->DataSet());
  return src;
}

// Shows one given object instead of the result of the configured filter. AutoOpen plays no part,
// and a data object whose class is TzbQuery raises the typecast error.
void TzbCustomDataObjects::OpenDataSetForObject(const std::string& name, const TzbRef<IzbObject>& object) {
  TzbDataObject* o = GetObjectByName(name);
  if (!o->DataSet()) o->CreateDataSet();
  auto* e = dynamic_cast<TzbExposer*>(o->DataSet());
  if (!e) throw EInvalidCast("Invalid class typecast");
  e->ExposeObject(object, o->ObjectAttributes);
}

void TzbCustomDataObjects::VisitObjects(const TVisitObjectProc& proc, void* data) const {
  for (TzbDataObject* o : Flat()) proc(o, data);
}

void TzbCustomDataObjects::Open() {
  ModelNeeded();
  // Parents come first in the visit. Objects with AutoOpen off only get their data sets created.
  VisitObjects([this](TzbDataObject* o, void*) { OpenDataSet(o); }, nullptr);
}

void TzbCustomDataObjects::Close() {
  // Details first: a master freed before its detail would close it anyway.
  const std::vector<TzbDataObject*> all = Flat();
  for (auto it = all.rbegin(); it != all.rend(); ++it) (*it)->Close();
}

void TzbCustomDataObjects::DoRefresh(TzbDataObject* object, void*) {
  if (object->DataSet() && object->DataSet()->Active()) object->DataSet()->Refresh();
}

void TzbCustomDataObjects::Refresh() {
  VisitObjects([this](TzbDataObject* o, void* d) { DoRefresh(o, d); }, nullptr);
}

void TzbCustomDataObjects::Post() {
  VisitObjects(
      [](TzbDataObject* o, void*) {
        // CheckBrowseMode posts a modified record and cancels an unmodified edit. It raises on a
        // closed data set, hence the Active test.
        if (o->DataSet() && o->DataSet()->Active()) o->DataSet()->CheckBrowseMode();
      },
      nullptr);
}

void TzbCustomDataObjects::Cancel() {
  VisitObjects(
      [](TzbDataObject* o, void*) {
        if (o->DataSet()) o->DataSet()->Cancel();
      },
      nullptr);
}

// One open data set is enough. If every object has AutoOpen off, Open creates the data sets but
// this still returns false.
bool TzbCustomDataObjects::Active() const {
  for (TzbDataObject* o : Flat())
    if (o->DataSet() && o->DataSet()->Active()) return true;
  return false;
}

void TzbCustomDataObjects::SetActive(bool value) {
  if (IsLoading()) {
    // While loading, the objects have no owner or parent yet, so the value is kept for Loaded to
    // act on.
    FStreamedActive = value;
    return;
  }
  if (value)
    Open();
  else
    Close();
}

void TzbCustomDataObjects::InitializeObjects() {
  for (int32_t i = 0; i < FRootObjects.Count(); ++i) FRootObjects.Objects(i)->Initialize(this, nullptr);
}

void TzbCustomDataObjects::Loaded() {
  TzbModelClient::Loaded();
  // Must come before activation, since opening a data set uses the owner and parent links set
  // here.
  InitializeObjects();
  if (!FLockOpen && (AutoOpen || FStreamedActive) && !IsDesigning()) SetActive(true);
}

// Copies by writing the source to text and reading it back into this component, which carries the
// nested objects along. The copy is left closed. If reading fails, the name and the lock are
// restored, but the former objects are already gone.
void TzbCustomDataObjects::Assign(const TPersistent& source) {
  auto* other = dynamic_cast<const TzbCustomDataObjects*>(&source);
  if (!other) {
    TzbModelClient::Assign(source);
    return;
  }
  Close();
  DeleteObjects();
  // Reading the text can replace the name with the source's, so the own name is kept and put back
  // on both paths.
  const std::string name = Name();
  const std::string text = WriteComponentText(const_cast<TzbCustomDataObjects&>(*other));
  // Stops Loaded from opening data sets during the read.
  FLockOpen = true;
  try {
    ReadComponentText(*this, text);
  } catch (...) {
    FLockOpen = false;
    SetName(name);
    throw;
  }
  FLockOpen = false;
  SetName(name);
  // The objects just read need their owner and parent links before anyone opens them.
  InitializeObjects();
  AssignEvents(*other);
}

void TzbCustomDataObjects::Notification(TComponent* component, TOperation operation) {
  TzbModelClient::Notification(component, operation);
  if (operation != opRemove) return;
  // A data set or data source freed by someone else is no longer the data object's.
  for (TzbDataObject* o : Flat()) {
    if (o->FDataSet == component) o->FDataSet = nullptr;
    if (o->FDataSource == component) o->FDataSource = nullptr;
  }
}

std::string TzbCustomDataObjects::ParamByName(const std::string& name) const { return ParamValue(FParams, name); }

void TzbCustomDataObjects::SetParamByName(const std::string& name, const std::string& value) {
  SetParamValue(FParams, name, value);
}

// Once at least one data set is open, every created one gets the new parameters and is opened,
// masters first, whatever its AutoOpen. Data sets created later receive the parameters in
// CreateDataSet.
void TzbCustomDataObjects::ParamsChange() {
  if (!Active()) return;
  for (TzbDataObject* o : Flat())
    if (o->DataSet()) {
      o->DataSet()->SetParams(FParams);
      o->DataSet()->Open();
    }
}

// ---------------------------------------------------------------------------
// TzbDataObjects: the events of every data set, with the data object's name
// ---------------------------------------------------------------------------

namespace {
// Works only for data sets whose Tag was set by AfterCreateDataSet. The pointer stays valid
// because a data object frees its data set when destroyed, and the name is read at event time, so
// a rename is followed.
const std::string& NameOf(const TComponent& ds) { return reinterpret_cast<const TzbDataObject*>(ds.Tag)->Name(); }
}  // namespace

void TzbDataObjects::AfterCreateDataSet(TzbDataObject* object) {
  TzbDataSet* ds = object->DataSet();
  ds->Tag = reinterpret_cast<intptr_t>(object);
  // Makes a handler that looks up the component's event when it fires, so replacing the event
  // takes effect at once and clearing it makes the call do nothing.
  auto forward = [this](TzbDataObjectsNotifyEvent TzbDataObjects::*event) {
    return [this, event](TDataSet& d) {
      if (this->*event) (this->*event)(this, NameOf(d), static_cast<TzbDataSet*>(&d));
    };
  };
  struct TPair {
    TDataSetNotifyEvent TDataSet::*DataSetEvent;
    TzbDataObjectsNotifyEvent TzbDataObjects::*Event;
  };
  const TPair pairs[] = {{&TDataSet::BeforeOpen, &TzbDataObjects::BeforeOpen},
                         {&TDataSet::AfterOpen, &TzbDataObjects::AfterOpen},
                         {&TDataSet::BeforeInsert, &TzbDataObjects::BeforeInsert},
                         {&TDataSet::AfterInsert, &TzbDataObjects::AfterInsert},
                         {&TDataSet::BeforeEdit, &TzbDataObjects::BeforeEdit},
                         {&TDataSet::AfterEdit, &TzbDataObjects::AfterEdit},
                         {&TDataSet::BeforePost, &TzbDataObjects::BeforePost},
                         {&TDataSet::AfterPost, &TzbDataObjects::AfterPost},
                         {&TDataSet::BeforeCancel, &TzbDataObjects::BeforeCancel},
                         {&TDataSet::AfterCancel, &TzbDataObjects::AfterCancel},
                         {&TDataSet::BeforeDelete, &TzbDataObjects::BeforeDelete},
                         {&TDataSet::AfterDelete, &TzbDataObjects::AfterDelete},
                         {&TDataSet::BeforeRefresh, &TzbDataObjects::BeforeRefresh},
                         {&TDataSet::AfterRefresh, &TzbDataObjects::AfterRefresh},
                         {&TDataSet::BeforeScroll, &TzbDataObjects::BeforeScroll},
                         {&TDataSet::AfterScroll, &TzbDataObjects::AfterScroll},
                         {&TDataSet::OnNewRecord, &TzbDataObjects::OnNewRecord}};
  // Only events that have a handler now are connected. A handler assigned for the first time after
  // this point is not called until the data set is created anew, so set handlers before opening.
  for (const TPair& p : pairs)
    if (this->*p.Event) static_cast<TDataSet&>(*ds).*p.DataSetEvent = forward(p.Event);
  if (OnCustomCalcFields) ds->OnCustomCalcFields = forward(&TzbDataObjects::OnCustomCalcFields);
  // These events have signatures of their own, so they are connected one by one. The cancel, id
  // and del arguments are passed by reference, which carries the handler's answer back to the data
  // set.
  if (OnCreateObject)
    ds->OnCreateObject = [this](TzbDataSet* d, const TzbRef<IzbObject>& o, bool& cancel) {
      if (OnCreateObject) OnCreateObject(this, NameOf(*d), o, cancel);
    };
  if (OnAddObject)
    ds->OnAddObject = [this](TzbDataSet* d, int32_t& id, bool& cancel) {
      if (OnAddObject) OnAddObject(this, NameOf(*d), id, cancel);
    };
  if (OnDeleteObject)
    ds->OnDeleteObject = [this](TzbDataSet* d, const TzbRef<IzbObject>& o) {
      if (OnDeleteObject) OnDeleteObject(this, NameOf(*d), o);
    };
  if (OnRemoveObject)
    ds->OnRemoveObject = [this](TzbDataSet* d, const TzbRef<IzbObject>& o, bool& cancel, bool& del) {
      if (OnRemoveObject) OnRemoveObject(this, NameOf(*d), o, cancel, del);
    };
}

// Assign calls this after reading the objects and before data sets are created for them, so those
// created later see the copied handlers. A source that is not a TzbDataObjects has no such events
// and changes nothing.
void TzbDataObjects::AssignEvents(const TzbCustomDataObjects& source) {
  auto* o = dynamic_cast<const TzbDataObjects*>(&source);
  if (!o) return;
  AfterCancel = o->AfterCancel, AfterDelete = o->AfterDelete, AfterEdit = o->AfterEdit;
  AfterInsert = o->AfterInsert, AfterPost = o->AfterPost, AfterScroll = o->AfterScroll;
  BeforeCancel = o->BeforeCancel, BeforeDelete = o->BeforeDelete, BeforeEdit = o->BeforeEdit;
  BeforeInsert = o->BeforeInsert, BeforePost = o->BeforePost, BeforeScroll = o->BeforeScroll;
  OnNewRecord = o->OnNewRecord, OnCreateObject = o->OnCreateObject, OnAddObject = o->OnAddObject;
  OnDeleteObject = o->OnDeleteObject, OnRemoveObject = o->OnRemoveObject;
  AfterRefresh = o->AfterRefresh, BeforeRefresh = o->BeforeRefresh, OnDataChange = o->OnDataChange;
  OnStateChange = o->OnStateChange, OnUpdateData = o->OnUpdateData, OnCustomCalcFields = o->OnCustomCalcFields;
  BeforeOpen = o->BeforeOpen, AfterOpen = o->AfterOpen, OnCreateDataSet = o->OnCreateDataSet;
}

TDataSource* TzbDataObjects::OpenDataSource(TzbDataObject* object) {
  // The base call already attaches the data set, so notifications raised during that step do not
  // reach the handlers connected below.
  TDataSource* src = TzbCustomDataObjects::OpenDataSource(object);
  if (OnDataChange)
    src->OnDataChange = [this](TDataSource& s, TField* field) {
      // A change reported without a field, which concerns the record as a whole, is not passed on.
      // The data set is tested because the name comes from its Tag.
      if (OnDataChange && field && s.DataSet()) OnDataChange(this, NameOf(*s.DataSet()), field);
    };
  if (OnStateChange)
    src->OnStateChange = [this](TDataSource& s) {
      if (OnStateChange && s.DataSet()) OnStateChange(this, NameOf(*s.DataSet()), static_cast<TzbDataSet*>(s.DataSet()));
    };
  if (OnUpdateData)
    src->OnUpdateData = [this](TDataSource& s) {
      if (OnUpdateData && s.DataSet()) OnUpdateData(this, NameOf(*s.DataSet()), static_cast<TzbDataSet*>(s.DataSet()));
    };
  return src;
}

}  // namespace zb
