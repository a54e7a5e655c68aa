// Unit zbDataLinks: bindings of a form's controls to data objects without code.
// A link names a control, a data object and an attribute, and holds a
// controller that knows how to bind that kind of control by setting its
// published properties by name (DataSource, DataField, ListSource, KeyField,
// ListField, a grid column's field name). Controller classes are kept in a
// process-wide registry by class name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/Collections.h"
#include "platform/classes/Lists.h"
#include "platform/db/DBGrids.h"
#include "zembra/DataSets/zbDataObjects.h"

namespace zb {

class TzbDataLink;
class TzbDataLinks;
class TzbDataLinkController;

// A controller class: its name and how to make a new instance.
struct TzbDataLinkControllerClass {
  std::string ClassName;
  std::function<std::unique_ptr<TzbDataLinkController>()> Create;
  // Whether a controller is of this class or of a descendant.
  std::function<bool(const TzbDataLinkController&)> IsInstance;
};

template <class T>
TzbDataLinkControllerClass ControllerClass() {
  return {T::ClassName, [] { return std::unique_ptr<TzbDataLinkController>(new T()); },
          [](const TzbDataLinkController& c) { return dynamic_cast<const T*>(&c) != nullptr; }};
}

void RegisterDataLinkController(const TzbDataLinkControllerClass& controllerClass);
// Removes the first registered class of the same name.
void UnregisterDataLinkController(const TzbDataLinkControllerClass& controllerClass);
int32_t FindDataLinkController(const std::string& className);
// Raises "Controller %s not found".
std::unique_ptr<TzbDataLinkController> GetDataLinkController(const std::string& className);
void GetDataLinkControllers(vcl::TStrings& list);

// Sets a published long-string property when the component has one of that name.
void SetStringProp(vcl::TComponent* component, const std::string& propName, const std::string& value);
// Sets a published property whose type is named exactly "TDataSource".
void SetDataSourceProp(vcl::TComponent* component, const std::string& propName, vcl::TDataSource* value);

class TzbDataLinkController {
 public:
  virtual ~TzbDataLinkController() = default;
  virtual const char* GetClassName() const = 0;
  TzbDataLink* Link = nullptr;
  virtual void SetActive(bool value) = 0;
  virtual void Loaded() {}
};

class TCustomDBControlDataLinkController : public TzbDataLinkController {
 public:
  static constexpr const char* ClassName = "TCustomDBControlDataLinkController";
  const char* GetClassName() const override { return ClassName; }
  void SetActive(bool value) override;
};

class TDBControlDataLinkController : public TCustomDBControlDataLinkController {
 public:
  static constexpr const char* ClassName = "TDBControlDataLinkController";
  const char* GetClassName() const override { return ClassName; }
  std::string LookupAttributes;
  std::string LookupDataObject;
  void SetActive(bool value) override;
};

class TDBGridDataLinkController : public TCustomDBControlDataLinkController {
 public:
  static constexpr const char* ClassName = "TDBGridDataLinkController";
  const char* GetClassName() const override { return ClassName; }
  void SetActive(bool value) override;
};

class TColumnDataLinkController : public TzbDataLinkController {
 public:
  static constexpr const char* ClassName = "TColumnDataLinkController";
  const char* GetClassName() const override { return ClassName; }
  // The column set, null once its grid no longer holds it.
  vcl::TColumn* Column() const;
  void SetColumn(vcl::TColumn* value);
  // The stored column index, -1 for none.
  int32_t ColumnIndex() const;
  void SetColumnIndex(int32_t value) { FIndex = value; }
  void SetActive(bool value) override;
  void Loaded() override;

 private:
  vcl::TColumn* FColumn = nullptr;
  int32_t FIndex = -1;
};

class TzbDataLink : public vcl::TCollectionItem {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TzbDataLink(vcl::TCollection* collection);
  ~TzbDataLink() override;

  std::string ControllerClassName() const;
  void SetControllerClassName(const std::string& value);
  TzbDataLinkController* Controller() const { return FController.get(); }
  void SetController(std::unique_ptr<TzbDataLinkController> value);
  std::string DataObject;
  std::string Attribute;
  TzbDataLinks* Owner() const { return FOwner; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  bool Active() const { return FActive; }
  // Raises "Не задан контроллер для объекта связи" without a controller.
  virtual void SetActive(bool value);
  vcl::TComponent* Component() const { return FComponent; }
  void SetComponent(vcl::TComponent* value);
  void Loaded();
  // Copies the controller's class, the data object, the attribute and the component.
  void Assign(const vcl::TPersistent& source) override;
  TzbDataSet* GetDataSet() const;

 private:
  friend class TzbDataLinkCollection;
  std::unique_ptr<TzbDataLinkController> FController;
  TzbDataLinks* FOwner = nullptr;
  bool FEnabled = true;
  bool FActive = false;
  vcl::TComponent* FComponent = nullptr;
};

class TzbDataLinkCollection : public vcl::TCollection {
 public:
  explicit TzbDataLinkCollection(TzbDataLinks* owner);
  TzbDataLinks* Owner() const { return FOwner; }
  TzbDataLink* Links(int32_t index) const { return static_cast<TzbDataLink*>(Items(index)); }
  // Deletes every link of that component, from the last to the first.
  void RemoveNotification(vcl::TComponent* component);

 protected:
  void Notify(vcl::TCollectionItem* item, vcl::TCollectionNotification action) override;

 private:
  TzbDataLinks* FOwner;
};

class TzbDataLinks : public vcl::TComponent {
 public:
  explicit TzbDataLinks(vcl::TComponent* owner);
  ~TzbDataLinks() override;

  TzbDataObjects* DataObjects() const { return FDataObjects; }
  void SetDataObjects(TzbDataObjects* value);
  TzbDataLinkCollection& Links() { return FLinks; }
  void SetLinks(const TzbDataLinkCollection& value) { FLinks.Assign(value); }
  bool AutoOpen = false;
  bool Active() const;
  // Raises "Не задано свойство DataObjects для " + the name when activating without data objects.
  void SetActive(bool value);
  TzbDataLink* AddLink(const TzbDataLinkControllerClass& controllerClass, vcl::TComponent* target,
                       const std::string& dataObject, const std::string& attribute);
  TzbDataLink* FindLink(vcl::TComponent* component, const TzbDataLinkControllerClass* controllerClass) const;
  void ActivateLink(vcl::TComponent* component);
  void Loaded() override;
  void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

 private:
  TzbDataObjects* FDataObjects = nullptr;
  TzbDataLinkCollection FLinks{this};
  bool FStreamedActive = false;
};

}  // namespace zb
