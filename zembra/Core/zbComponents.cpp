/*
 * Keeps one list of adapter classes, each paired with the module that holds its factory, and
 * supplies the default behaviour of the adapter base class. An adapter class must be registered
 * before it can be found by name, and the class name is the key for adding, finding and removing.
 * The list stores bare pointers, so a class record must outlive its registration.
 */
#include "zembra/Core/zbComponents.h"

#include <vector>

#include "zembra/Core/zbUtils.h"

namespace zb {

namespace {
std::vector<TRegisteredAdapter>& RegisteredAdapters() {
  // Created on first use, so a class can register from a static initialiser whatever the order in
  // which source files are initialised.
  static std::vector<TRegisteredAdapter> adapters;
  return adapters;
}
}  // namespace

int32_t TzbCustomDatabaseAdapter::QueryInterface(const vcl::TGUID&, void** obj) {
  if (obj) *obj = nullptr;
  return vcl::E_NOINTERFACE;
}

bool TzbCustomDatabaseAdapter::EditConnection(vcl::TStrings&) {
  throw vcl::Exception("Не реализовано редактирование параметров для адаптера БД: " +
                       ComponentClassName(*this));
}

void TzbCustomDatabaseAdapter::CloseDatabaseNotification() {
  if (FOnCloseDatabase) FOnCloseDatabase(this);
}

void TzbCustomDatabaseAdapter::RegisterAdapter(const TzbCustomDatabaseAdapterClass* adapterClass) {
  auto& list = RegisteredAdapters();
  for (const TRegisteredAdapter& a : list)
    if (a.AdapterClass->ClassName == adapterClass->ClassName)
      vcl::RaiseFmt<vcl::Exception>("Адаптер %s уже зарегистрирован", {adapterClass->ClassName});
  // The factory's address is a code address, which is enough to find the image that contains it,
  // so the caller need not pass its module.
  list.push_back({adapterClass, vcl::FindHInstance(reinterpret_cast<const void*>(adapterClass->Create))});
}

void TzbCustomDatabaseAdapter::UnRegisterAdapter(const TzbCustomDatabaseAdapterClass* adapterClass) {
  auto& list = RegisteredAdapters();
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->AdapterClass->ClassName == adapterClass->ClassName) {
      list.erase(it);
      return;
    }
  vcl::RaiseFmt<vcl::Exception>("Адаптер %s не был зарегистрирован", {adapterClass->ClassName});
}

const TzbCustomDatabaseAdapterClass* TzbCustomDatabaseAdapter::GetAdapter(
    const std::string& adapterClassName) {
  for (const TRegisteredAdapter& a : RegisteredAdapters())
    if (a.AdapterClass->ClassName == adapterClassName) return a.AdapterClass;
  vcl::RaiseFmt<vcl::Exception>("Адаптер %s не был зарегистрирован", {adapterClassName});
}

void TzbCustomDatabaseAdapter::GetAdaptersFromModule(vcl::HMODULE module, vcl::TStrings& adapterClassNames) {
  adapterClassNames.Clear();
  for (const TRegisteredAdapter& a : RegisteredAdapters())
    if (a.Module == module) adapterClassNames.Add(a.AdapterClass->ClassName);
}

}  // namespace zb
