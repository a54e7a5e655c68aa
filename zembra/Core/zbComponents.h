// The components through which a host uses the object library: the abstract
// database adapter that adapter packages derive from, and the registry of
// adapter classes with the module that defines each.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classes/Components.h"
#include "platform/classes/Lists.h"
#include "platform/win/Packages.h"
#include "zembra/Core/zbIObjects.h"

namespace zb {

class TzbCustomDatabaseAdapter;

// A class reference of an adapter: its name and its factory. One static
// instance per adapter class; the module of the class is the module whose image
// holds the factory.
struct TzbCustomDatabaseAdapterClass {
  std::string ClassName;
  TzbCustomDatabaseAdapter* (*Create)(vcl::TComponent* owner);
};

// An entry of the adapter registry.
struct TRegisteredAdapter {
  const TzbCustomDatabaseAdapterClass* AdapterClass;
  vcl::HMODULE Module;
};

// Base of the adapters that packages supply. Its lifetime is the component's:
// the interface's reference counts do nothing, and it answers no query.
class TzbCustomDatabaseAdapter : public vcl::TComponent, public IDatabaseAdapter {
 public:
  explicit TzbCustomDatabaseAdapter(vcl::TComponent* owner) : vcl::TComponent(owner) {}

  const TQuerySyntaxParams& QuerySyntaxParams() const { return FQuerySyntaxParams; }
  const vcl::TNotifyEvent& OnCloseDatabase() const { return FOnCloseDatabase; }

  // ---- IDatabaseAdapter (the data operations stay abstract)
  int32_t QueryInterface(const vcl::TGUID& iid, void** obj) override;
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  vcl::TNotifyEvent GetOnCloseDatabase() override { return FOnCloseDatabase; }
  void SetOnCloseDatabase(vcl::TNotifyEvent handler) override { FOnCloseDatabase = std::move(handler); }
  TQuerySyntaxParams GetQuerySyntaxParams() override { return FQuerySyntaxParams; }

  // Takes the connection parameter lines (name=value) of a connection definition.
  virtual void SetupConnection(const vcl::TStrings& connectionParams) = 0;
  // Lets the user edit the parameter lines; true when they changed. Here it
  // raises "Не реализовано редактирование параметров для адаптера БД: " followed
  // by the adapter's class name.
  virtual bool EditConnection(vcl::TStrings& connectionParams);

  // Adapters call this when their database was closed from outside.
  void CloseDatabaseNotification();

  // ---- the registry of adapter classes
  // Raises "Адаптер %s уже зарегистрирован" for a class name already registered.
  static void RegisterAdapter(const TzbCustomDatabaseAdapterClass* adapterClass);
  // Removes the first entry of that class name; none raises "Адаптер %s не был
  // зарегистрирован".
  static void UnRegisterAdapter(const TzbCustomDatabaseAdapterClass* adapterClass);
  // The class registered under the name (exact comparison); none raises
  // "Адаптер %s не был зарегистрирован".
  static const TzbCustomDatabaseAdapterClass* GetAdapter(const std::string& adapterClassName);
  // The class names registered by one module, in registration order.
  static void GetAdaptersFromModule(vcl::HMODULE module, vcl::TStrings& adapterClassNames);

 protected:
  TQuerySyntaxParams FQuerySyntaxParams;

 private:
  vcl::TNotifyEvent FOnCloseDatabase;
};

}  // namespace zb
