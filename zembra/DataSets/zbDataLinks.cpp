/*
 * Binds visual components to the data sets of a TzbDataObjects. Each link names a component, a
 * data object and an attribute, and leaves the binding to its controller, which sets the
 * component's properties by name. TzbDataLinks owns the links, switches them together and listens
 * for destroyed components. Controller classes are kept in a registry, from which links create
 * them by class name. While the component is loading, activation is only noted; Loaded carries it
 * out.
 */
#include "zembra/DataSets/zbDataLinks.h"

#include <algorithm>

#include "platform/classes/TypInfo.h"
#include "platform/rtl/SysUtils.h"

namespace zb {

using namespace vcl;

// ---------------------------------------------------------------------------
// The registry
// ---------------------------------------------------------------------------

namespace {

// Built on first use, so a class can be registered from another unit's static initialization; the
// built-in controllers are in the list before any registered one.
std::vector<TzbDataLinkControllerClass>& RegisteredControllers() {
  static std::vector<TzbDataLinkControllerClass> list{
      ControllerClass<TCustomDBControlDataLinkController>(), ControllerClass<TDBControlDataLinkController>(),
      ControllerClass<TDBGridDataLinkController>(), ControllerClass<TColumnDataLinkController>()};
  return list;
}

// The link's data objects, which a controller needs to bind.
TzbDataObjects& DataObjectsOf(TzbDataLink& link) {
  if (!link.Owner() || !link.Owner()->DataObjects())
    throw Exception("Не задано свойство DataObjects для " + (link.Owner() ? link.Owner()->Name() : std::string()));
  return *link.Owner()->DataObjects();
}

}  // namespace

// Names are not compared here; a lookup returns the first class with the name, so an earlier
// registration wins.
void RegisterDataLinkController(const TzbDataLinkControllerClass& controllerClass) {
  RegisteredControllers().push_back(controllerClass);
}

// Matches by class name and removes the first entry found; an unknown name changes nothing.
void UnregisterDataLinkController(const TzbDataLinkControllerClass& controllerClass) {
  auto& list = RegisteredControllers();
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const TzbDataLinkControllerClass& c) { return c.ClassName == controllerClass.ClassName; });
  if (it != list.end()) list.erase(it);
}

// The index holds only until the registry changes, as removing an entry moves the later ones down.
int32_t FindDataLinkController(const std::string& className) {
  const auto& list = RegisteredControllers();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].ClassName == className) return static_cast<int32_t>(i);
  return -1;
}

std::unique_ptr<TzbDataLinkController> GetDataLinkController(const std::string& className) {
  const int32_t at = FindDataLinkController(className);
  if (at < 0) throw Exception(Format("Controller %s not found", {className}));
  return RegisteredControllers()[static_cast<size_t>(at)].Create();
}

void GetDataLinkControllers(TStrings& list) {
  list.Clear();
  for (const auto& c : RegisteredControllers()) list.Add(c.ClassName);
}

void SetStringProp(TComponent* component, const std::string& propName, const std::string& value) {
  if (!component) return;
  const TPropInfo* p = component->ClassType().FindProp(propName);
  // A component without the property, or with one of another kind, is passed over silently, which
  // lets one controller serve components with different sets of properties.
  if (p && p->Kind() == TTypeKind::tkLString && p->SetStr) p->SetStr(*component, value);
}

void SetDataSourceProp(TComponent* component, const std::string& propName, TDataSource* value) {
  if (!component) return;
  const TPropInfo* p = component->ClassType().FindProp(propName);
  if (p && p->Kind() == TTypeKind::tkClass && p->PropType->Name() == "TDataSource" && p->SetObj)
    p->SetObj(*component, value);
}

// ---------------------------------------------------------------------------
// Controllers
// ---------------------------------------------------------------------------

void TCustomDBControlDataLinkController::SetActive(bool value) {
  TComponent* c = Link->Component();
  // Switching off without a component has nothing to undo, so only switching on is refused.
  if (!c) {
    if (value) throw Exception("Не задан компонент для установки связи");
    return;
  }
  if (!value) {
    SetDataSourceProp(c, "DataSource", nullptr);
    return;
  }
  if (Link->DataObject.empty()) throw Exception("Не задано свойство DataObject объекта связи");
  // Fetched before the component is touched, so an exception here leaves its old binding in place.
  TDataSource* source = DataObjectsOf(*Link).DataSources(Link->DataObject);
  // The old field name is cleared before the source changes, so that it is not looked up in the
  // new data set; the new name follows once the source is there.
  SetStringProp(c, "DataField", "");
  SetDataSourceProp(c, "DataSource", source);
  if (!Link->Attribute.empty()) SetStringProp(c, "DataField", Link->Attribute);
}

void TDBControlDataLinkController::SetActive(bool value) {
  TCustomDBControlDataLinkController::SetActive(value);
  TComponent* c = Link->Component();
  if (LookupDataObject.empty() || !c) return;
  // The list source is detached first and attached last, so that the key and list fields never
  // change against a connected list. Switching off ends after the detaching.
  SetDataSourceProp(c, "ListSource", nullptr);
  if (!value) return;
  TzbDataObjects& objects = DataObjectsOf(*Link);
  SetStringProp(c, "KeyField", objects.DataSets(LookupDataObject)->IdFieldName());
  SetStringProp(c, "ListField", LookupAttributes);
  SetDataSourceProp(c, "ListSource", objects.DataSources(LookupDataObject));
}

void TDBGridDataLinkController::SetActive(bool value) {
  TCustomDBControlDataLinkController::SetActive(value);
  if (!value || !Link->Owner()) return;
  // Column links of the same grid follow once the grid has its data source. Those already active
  // return at once from their SetActive.
  TzbDataLinkCollection& links = Link->Owner()->Links();
  for (int32_t i = 0; i < links.Count(); ++i) {
    TzbDataLink* l = links.Links(i);
    if (l != Link && l->Component() == Link->Component() &&
        dynamic_cast<TColumnDataLinkController*>(l->Controller()))
      l->SetActive(true);
  }
}

TColumn* TColumnDataLinkController::Column() const {
  // A column deleted from the link's grid is gone: only a column the grid
  // still holds is used.
  auto* grid = Link ? dynamic_cast<TDBGrid*>(Link->Component()) : nullptr;
  // The search compares pointers and never reads through FColumn, so it also works when the column
  // no longer exists. Without a grid there is nothing to compare with and the pointer is returned
  // as stored.
  if (!FColumn || !grid) return FColumn;
  for (int32_t i = 0; i < grid->Columns().Count(); ++i)
    if (grid->Columns().Items(i) == FColumn) return FColumn;
  return nullptr;
}

// A stored index of 0 or more takes precedence; after SetColumn it is -1, and the column's current
// position is reported, which follows the column when it is moved.
int32_t TColumnDataLinkController::ColumnIndex() const {
  TColumn* column = Column();
  return column && FIndex < 0 ? column->Index() : FIndex;
}

void TColumnDataLinkController::SetColumn(TColumn* value) {
  FColumn = value;
  FIndex = -1;
}

void TColumnDataLinkController::SetActive(bool value) {
  // Switching off leaves the field name in the column.
  if (!value) return;
  if (!Link->Component()) throw Exception("Не задан компонент для установки связи");
  if (TColumn* column = Column()) column->SetFieldName(Link->Attribute);
}

// Turns the stored index into a column, which is possible only when the grid's columns exist. An
// index outside the range leaves FColumn as it was.
void TColumnDataLinkController::Loaded() {
  auto* grid = dynamic_cast<TDBGrid*>(Link->Component());
  if (grid && FIndex >= 0 && FIndex < grid->Columns().Count()) FColumn = grid->Columns().Items(FIndex);
}

// ---------------------------------------------------------------------------
// Links
// ---------------------------------------------------------------------------

VCL_DEFINE_CLASS_INFO(TzbDataLink, vcl::TCollectionItem, [](vcl::TPropertyTable<TzbDataLink>&) {})

TzbDataLink::TzbDataLink(TCollection* collection) : TCollectionItem(collection) {
  // The collection heard of the item before this part of it was made.
  if (auto* links = dynamic_cast<TzbDataLinkCollection*>(collection)) FOwner = links->Owner();
}

TzbDataLink::~TzbDataLink() = default;

std::string TzbDataLink::ControllerClassName() const { return FController ? FController->GetClassName() : ""; }

void TzbDataLink::SetControllerClassName(const std::string& value) {
  // Setting the same name keeps the present controller along with its settings. An unknown name
  // throws before the old controller is replaced.
  if (value == ControllerClassName()) return;
  SetController(GetDataLinkController(value));
}

// Takes ownership and destroys the previous controller. The back pointer has to be set here, since
// the controllers reach component and attributes through Link.
void TzbDataLink::SetController(std::unique_ptr<TzbDataLinkController> value) {
  if (value.get() == FController.get()) return;
  FController = std::move(value);
  if (FController) FController->Link = this;
}

// An active link is switched off while still enabled, so its component does not stay bound.
// Enabling does not activate.
void TzbDataLink::SetEnabled(bool value) {
  if (!value && FEnabled) SetActive(false);
  FEnabled = value;
}

void TzbDataLink::SetActive(bool value) {
  if (value == FActive) return;
  if (!FController) throw Exception("Не задан контроллер для объекта связи");
  FController->SetActive(value);
  // Changed only after the controller succeeded; if it throws, the link keeps its former state and
  // the call can be repeated.
  FActive = value;
}

void TzbDataLink::SetComponent(TComponent* value) {
  FComponent = value;
  // The notification goes to the owning TzbDataLinks, which deletes the link when the component is
  // destroyed.
  if (value && FOwner) value->FreeNotification(FOwner);
}

void TzbDataLink::Loaded() {
  if (FController) FController->Loaded();
}

void TzbDataLink::Assign(const TPersistent& source) {
  if (auto* other = dynamic_cast<const TzbDataLink*>(&source)) {
    const std::string cls = other->ControllerClassName();
    // A controller belongs to one link, so a new one of the same class is created by name instead
    // of sharing the other's.
    SetController(cls.empty() ? nullptr : GetDataLinkController(cls));
    DataObject = other->DataObject;
    Attribute = other->Attribute;
    SetComponent(other->FComponent);
    return;
  }
  TCollectionItem::Assign(source);
}

// Null means that no data objects are reachable; callers have to expect it.
TzbDataSet* TzbDataLink::GetDataSet() const {
  if (!FOwner || !FOwner->DataObjects()) return nullptr;
  return FOwner->DataObjects()->DataSets(DataObject);
}

TzbDataLinkCollection::TzbDataLinkCollection(TzbDataLinks* owner)
    : TCollection(TzbDataLink::StaticClass()), FOwner(owner) {}

void TzbDataLinkCollection::Notify(TCollectionItem* item, TCollectionNotification action) {
  TCollection::Notify(item, action);
  // An item being made is not a link yet: its constructor takes the owner.
  if (auto* link = dynamic_cast<TzbDataLink*>(item))
    link->FOwner = action == TCollectionNotification::cnAdded ? FOwner : nullptr;
}

void TzbDataLinkCollection::RemoveNotification(TComponent* component) {
  // Runs backwards because Delete shifts the items behind it.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Links(i)->Component() == component) Delete(i);
}

TzbDataLinks::TzbDataLinks(TComponent* owner) : TComponent(owner) {}

// The links go while this object's other members still exist, since removing them calls back into
// the collection.
TzbDataLinks::~TzbDataLinks() { FLinks.Clear(); }

void TzbDataLinks::SetDataObjects(TzbDataObjects* value) {
  if (value == FDataObjects) return;
  if (FDataObjects) {
    // Switches off through the old data objects, before the pointer changes.
    SetActive(false);
    FDataObjects->RemoveFreeNotification(this);
  }
  FDataObjects = value;
  if (FDataObjects) FDataObjects->FreeNotification(this);
}

// One active link is enough, provided the data objects are active themselves.
bool TzbDataLinks::Active() const {
  if (!FDataObjects || !FDataObjects->Active()) return false;
  for (int32_t i = 0; i < FLinks.Count(); ++i)
    if (FLinks.Links(i)->Active()) return true;
  return false;
}

void TzbDataLinks::SetActive(bool value) {
  if (IsLoading()) {
    // Links and data objects may not be complete during loading, so the value waits for Loaded.
    FStreamedActive = value;
    return;
  }
  if (value && !FDataObjects) throw Exception("Не задано свойство DataObjects для " + Name());
  for (int32_t i = 0; i < FLinks.Count(); ++i)
    if (FLinks.Links(i)->Enabled()) FLinks.Links(i)->SetActive(value);
  if (!value) return;
  // A second pass, made after every enabled link is bound, requests the data set of each named
  // data object; the result itself is not used.
  for (int32_t i = 0; i < FLinks.Count(); ++i)
    if (FLinks.Links(i)->Enabled() && !FLinks.Links(i)->DataObject.empty())
      FDataObjects->DataSets(FLinks.Links(i)->DataObject);
}

// Adding through the collection gives the link its owner first, which SetComponent needs to
// register the notification. The collection owns the link, and the caller still has to activate
// it.
TzbDataLink* TzbDataLinks::AddLink(const TzbDataLinkControllerClass& controllerClass, TComponent* target,
                                   const std::string& dataObject, const std::string& attribute) {
  auto* link = static_cast<TzbDataLink*>(FLinks.Add());
  link->SetController(controllerClass.Create());
  link->DataObject = dataObject;
  link->SetComponent(target);
  link->Attribute = attribute;
  return link;
}

// Returns the first match in collection order; a null class accepts any controller, even a missing
// one.
TzbDataLink* TzbDataLinks::FindLink(TComponent* component, const TzbDataLinkControllerClass* controllerClass) const {
  for (int32_t i = 0; i < FLinks.Count(); ++i) {
    TzbDataLink* l = FLinks.Links(i);
    if (l->Component() != component) continue;
    if (!controllerClass || (l->Controller() && controllerClass->IsInstance(*l->Controller()))) return l;
  }
  return nullptr;
}

void TzbDataLinks::ActivateLink(TComponent* component) {
  if (TzbDataLink* l = FindLink(component, nullptr)) l->SetActive(true);
}

void TzbDataLinks::Loaded() {
  TComponent::Loaded();
  // The links resolve their columns before activation, because a column controller does nothing
  // without a column.
  for (int32_t i = 0; i < FLinks.Count(); ++i) FLinks.Links(i)->Loaded();
  if (FStreamedActive || (AutoOpen && !IsDesigning())) SetActive(true);
}

void TzbDataLinks::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == FDataObjects) {
    // The data objects are going: the links only forget their data sources.
    for (int32_t i = 0; i < FLinks.Count(); ++i)
      if (FLinks.Links(i)->Active()) {
        // Each link is handled on its own, so a failure in one does not keep the others from
        // letting go of their data sources. The pointer is cleared only after the loop.
        try {
          FLinks.Links(i)->SetActive(false);
        } catch (...) {
        }
      }
    FDataObjects = nullptr;
  } else {
    // Any other component that goes takes its links with it, so no link keeps a pointer to a
    // destroyed component.
    FLinks.RemoveNotification(component);
  }
}

}  // namespace zb
