#include "zembra/Core/zbSysOperations.h"

#include <algorithm>

#include "platform/classes/Lists.h"

namespace zb {

namespace {

std::vector<TRegisteredOperation>& Registry() {
  static std::vector<TRegisteredOperation> registry;
  return registry;
}

}  // namespace

void RaiseOperationNotFound(const std::string& operationName) {
  throw vcl::Exception("Операция \"" + operationName + "\" с требуемыми параметрами не найдена");
}

TSysOperation::TSysOperation(const TzbFormClass* formClass, TSysOperationMethod method, bool autoCreate,
                             bool freeAfterUse, bool singleInstance)
    : vcl::TComponent(nullptr),
      FFormClass(formClass),
      FMethod(std::move(method)),
      FFreeAfterUse(freeAfterUse),
      FAutoCreate(autoCreate),
      FSingleInstance(singleInstance) {}

TSysOperation::~TSysOperation() {
  while (!FForms.empty()) delete FForms.back();  // each leaves the list through Notification
}

vcl::TForm* TSysOperation::Forms(int32_t index) const {
  if (index < 0 || index >= FormCount()) vcl::RaiseListIndexError(index);
  return FForms[static_cast<size_t>(index)];
}

void TSysOperation::CreateForm() {
  if (!FFormClass) return;
  if (FSingleInstance && ActiveForm()) return;
  std::unique_ptr<vcl::TForm> form(FFormClass->Create(nullptr));
  if (!form) return;
  FForms.push_back(form.get());
  FreeNotification(form.release());
}

void TSysOperation::ReleaseForm(TCloseFormAction closeAction) {
  vcl::TForm* form = ActiveForm();
  if (!form) return;
  if (closeAction == caFree || (closeAction == caDefault && FFreeAfterUse)) delete form;
}

void TSysOperation::Notification(vcl::TComponent* component, vcl::TOperation operation) {
  vcl::TComponent::Notification(component, operation);
  if (operation != vcl::opRemove) return;
  auto it = std::find(FForms.begin(), FForms.end(), component);
  if (it != FForms.end()) FForms.erase(it);
}

TSysOperation* FindSysOperation(int16_t operationType, const std::string& operationName, int16_t argCount,
                                bool exact) {
  std::vector<TRegisteredOperation>& registry = Registry();
  for (TRegisteredOperation& r : registry)
    if (r.OperationType == operationType && r.OperationName == operationName && r.ArgCount == argCount)
      return r.Operation.get();
  if (exact) return nullptr;
  for (TRegisteredOperation& r : registry)
    if (r.OperationType == operationType && r.OperationName == operationName && r.ArgCount == -1)
      return r.Operation.get();
  for (TRegisteredOperation& r : registry)
    if (r.OperationType == operationType && r.OperationName.empty()) return r.Operation.get();
  return nullptr;
}

TSysOperation* GetSysOperation(int16_t operationType, const std::string& operationName, int16_t argCount) {
  TSysOperation* operation = FindSysOperation(operationType, operationName, argCount, false);
  if (!operation) RaiseOperationNotFound(operationName);
  return operation;
}

void RegisterSysOperation(int16_t operationType, const std::string& operationName, int16_t argCount,
                          TSysOperation* operation) {
  std::unique_ptr<TSysOperation> owned(operation);
  if (FindSysOperation(operationType, operationName, argCount, true))
    throw vcl::Exception("Операция \"" + operationName + "\" с такими параметрами уже зарегистрирована");
  Registry().push_back(TRegisteredOperation{operationType, operationName, argCount, std::move(owned)});
}

void UnregisterSysOperation(int16_t operationType, const std::string& operationName, int16_t argCount) {
  std::vector<TRegisteredOperation>& registry = Registry();
  for (auto it = registry.begin(); it != registry.end(); ++it) {
    if (it->OperationType == operationType && it->OperationName == operationName && it->ArgCount == argCount) {
      registry.erase(it);
      return;
    }
  }
}

void AutoCreateForms() {
  for (TRegisteredOperation& r : Registry())
    if (r.Operation->AutoCreate()) r.Operation->CreateForm();
}

int32_t RegisteredOperationCount() { return static_cast<int32_t>(Registry().size()); }

const TRegisteredOperation& RegisteredOperations(int32_t index) {
  if (index < 0 || index >= RegisteredOperationCount()) vcl::RaiseListIndexError(index);
  return Registry()[static_cast<size_t>(index)];
}

}  // namespace zb
