// Unit zbSysOperations: the process-wide registry of operations, keyed by
// (operation type, name, argument count). An operation is bound to a form
// class and a method of that form, or, for object operations, to a plain
// function; it creates its forms when needed and disposes of them according to
// a close action.
//
// A form class is a registered factory; a method is a function that takes the
// form it runs on first. An operation looked up for one kind of call but
// registered with another kind of method is not found.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/classes/Components.h"
#include "platform/rtl/Variants.h"
#include "platform/ui/Forms.h"
#include "zembra/Core/zbIObjects.h"

namespace zb {

constexpr int16_t otEditObject = 1;
constexpr int16_t otSelectObject = 2;
constexpr int16_t otUserOperation = 3;
constexpr int16_t otObjectOperation = 4;

// How a form is disposed of after a call: caDefault frees it only for an
// operation with FreeAfterUse, caHide keeps it, caFree frees it.
enum TCloseFormAction : uint8_t { caDefault = 0, caHide = 1, caFree = 2 };

using TOperationArgs = std::vector<vcl::Variant>;

// A form class: its name and its factory.
struct TzbFormClass {
  std::string ClassName;
  std::function<vcl::TForm*(vcl::TComponent* owner)> Create;
};

using TEditObjectOperationMethod =
    std::function<bool(vcl::TForm& form, const TzbRef<IzbObject>& object, bool isNew, const TOperationArgs& args)>;
using TSelectObjectOperationMethod = std::function<bool(vcl::TForm& form, const std::string& className,
                                                        const TOperationArgs& args, TzbRef<IzbObject>& object)>;
using TUserOperationMethod = std::function<bool(vcl::TForm& form, const TOperationArgs& args)>;
using TExecObjectOperationMethod = std::function<vcl::Variant(
    const TzbRef<IzbObject>& object, const std::string& operationName, const TOperationArgs& args)>;
using TSysOperationMethod = std::variant<std::monostate, TEditObjectOperationMethod, TSelectObjectOperationMethod,
                                         TUserOperationMethod, TExecObjectOperationMethod>;

class TSysOperation : public vcl::TComponent {
 public:
  // The form class may be nil (operations without form).
  TSysOperation(const TzbFormClass* formClass, TSysOperationMethod method, bool autoCreate, bool freeAfterUse,
                bool singleInstance);
  ~TSysOperation() override;

  const TzbFormClass* FormClass() const { return FFormClass; }
  bool FreeAfterUse() const { return FFreeAfterUse; }
  bool AutoCreate() const { return FAutoCreate; }
  bool SingleInstance() const { return FSingleInstance; }
  int32_t FormCount() const { return static_cast<int32_t>(FForms.size()); }
  vcl::TForm* Forms(int32_t index) const;
  // The last form created, nil without one.
  vcl::TForm* ActiveForm() const { return FForms.empty() ? nullptr : FForms.back(); }
  const TSysOperationMethod& Method() const { return FMethod; }

  // Nothing without form class; the active form with SingleInstance; else a
  // new form of the class.
  void CreateForm();
  // Frees the active form for caFree, and for caDefault with FreeAfterUse.
  void ReleaseForm(TCloseFormAction closeAction);

  void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

 private:
  const TzbFormClass* FFormClass;
  TSysOperationMethod FMethod;
  bool FFreeAfterUse;
  bool FAutoCreate;
  bool FSingleInstance;
  std::vector<vcl::TForm*> FForms;
};

struct TRegisteredOperation {
  int16_t OperationType = 0;
  std::string OperationName;
  // -1: any number of arguments.
  int16_t ArgCount = -1;
  std::unique_ptr<TSysOperation> Operation;
};

// Takes the operation over (also when it raises): "Операция \"%s\" с такими
// параметрами уже зарегистрирована" for a key that exists exactly.
void RegisterSysOperation(int16_t operationType, const std::string& operationName, int16_t argCount,
                          TSysOperation* operation);
// Removes the registration of exactly this key, if any.
void UnregisterSysOperation(int16_t operationType, const std::string& operationName, int16_t argCount);
// The exact key; else the name with any count (-1); else the type's default
// (empty name); nil when none. Exact mode stops after the first step.
TSysOperation* FindSysOperation(int16_t operationType, const std::string& operationName, int16_t argCount,
                                bool exact);
// FindSysOperation, raising "Операция \"%s\" с требуемыми параметрами не найдена".
TSysOperation* GetSysOperation(int16_t operationType, const std::string& operationName, int16_t argCount);
// CreateForm for every operation with AutoCreate, in registration order.
void AutoCreateForms();
int32_t RegisteredOperationCount();
const TRegisteredOperation& RegisteredOperations(int32_t index);

// Raises the not-found error of the operation's name.
[[noreturn]] void RaiseOperationNotFound(const std::string& operationName);

}  // namespace zb
