#include "zembra/Core/zbStdOperations.h"

#include <exception>

#include "zembra/Core/zbComponents.h"

namespace zb {

namespace {

int16_t ArgCount(const TOperationArgs& args) { return static_cast<int16_t>(args.size()); }

// Looks the operation up, makes its form, runs `call` with the method of the
// expected kind on the active form, and releases the form in every case.
template <class Method, class Call>
bool RunFormOperation(int16_t type, const std::string& name, const TOperationArgs& args,
                      TCloseFormAction closeAction, Call&& call) {
  TSysOperation* operation = GetSysOperation(type, name, ArgCount(args));
  const Method* method = std::get_if<Method>(&operation->Method());
  if (!method || !*method) RaiseOperationNotFound(name);
  operation->CreateForm();
  vcl::TForm* form = operation->ActiveForm();
  bool result = false;
  try {
    if (!form) RaiseOperationNotFound(name);
    result = call(*method, *form);
  } catch (...) {
    operation->ReleaseForm(closeAction);
    throw;
  }
  operation->ReleaseForm(closeAction);
  return result;
}

bool RunEdit(const TzbRef<IzbObject>& object, bool isNew, const TOperationArgs& args, TCloseFormAction closeAction) {
  return RunFormOperation<TEditObjectOperationMethod>(
      otEditObject, object->GetClassName(), args, closeAction,
      [&](const TEditObjectOperationMethod& m, vcl::TForm& form) { return m(form, object, isNew, args); });
}

// Edits a new object; removes it again when the editor declines or fails.
bool EditNew(TzbRef<IzbObject>& object, const TOperationArgs& args, TCloseFormAction closeAction,
             const std::function<void()>& undo) {
  bool accepted = false;
  try {
    accepted = RunEdit(object, true, args, closeAction);
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    try {
      undo();
    } catch (...) {
      // The editor's failure is the one the caller hears of.
    }
    object = TzbRef<IzbObject>();
    std::rethrow_exception(failure);
  }
  if (!accepted) {
    undo();
    object = TzbRef<IzbObject>();
  }
  return accepted;
}

bool NewObjectIn(IzbObjectSpace& space, const std::string& className, const TOperationArgs& args,
                 TzbRef<IzbObject>& object, TCloseFormAction closeAction) {
  TzbRef<IzbObject> created = space.CreateObject(className);
  object = created;
  return EditNew(object, args, closeAction, [created] { created->Delete(false); });
}

}  // namespace

void RegisterObjectEditor(const std::string& className, const TzbFormClass* formClass,
                          TEditObjectOperationMethod method, bool autoCreate, bool freeAfterUse) {
  RegisterEditObjectOperation(className, -1,
                              new TSysOperation(formClass, std::move(method), autoCreate, freeAfterUse, false));
}

void RegisterEditObjectOperation(const std::string& className, int16_t argCount, TSysOperation* operation) {
  RegisterSysOperation(otEditObject, className, argCount, operation);
}

void UnregisterEditObjectOperation(const std::string& className, int16_t argCount) {
  UnregisterSysOperation(otEditObject, className, argCount);
}

void RegisterObjectSelector(const std::string& className, const TzbFormClass* formClass,
                            TSelectObjectOperationMethod method, bool autoCreate, bool freeAfterUse) {
  RegisterSelectObjectOperation(className, -1,
                                new TSysOperation(formClass, std::move(method), autoCreate, freeAfterUse, false));
}

void RegisterSelectObjectOperation(const std::string& className, int16_t argCount, TSysOperation* operation) {
  RegisterSysOperation(otSelectObject, className, argCount, operation);
}

void UnregisterSelectObjectOperation(const std::string& className, int16_t argCount) {
  UnregisterSysOperation(otSelectObject, className, argCount);
}

void RegisterUserOperation(const std::string& operationName, int16_t argCount, TSysOperation* operation) {
  RegisterSysOperation(otUserOperation, operationName, argCount, operation);
}

void UnregisterUserOperation(const std::string& operationName, int16_t argCount) {
  UnregisterSysOperation(otUserOperation, operationName, argCount);
}

void RegisterObjectOperation(const std::string& className, const std::string& operationName,
                             TExecObjectOperationMethod procedure) {
  RegisterSysOperation(otObjectOperation, className + "$$" + operationName, -1,
                       new TSysOperation(nullptr, std::move(procedure), false, true, false));
}

void UnregisterObjectOperation(const std::string& className, const std::string& operationName) {
  UnregisterSysOperation(otObjectOperation, className + "$$" + operationName, -1);
}

bool EditObject(const TzbRef<IzbObject>& object, const TOperationArgs& args, TCloseFormAction closeAction) {
  return RunEdit(object, false, args, closeAction);
}

bool NewObject(const std::string& modelName, const std::string& className, const TOperationArgs& args,
               TzbRef<IzbObject>& object, TCloseFormAction closeAction) {
  TzbRef<IzbObjectSpace> space = ObjectSpace(modelName);
  return NewObjectIn(*space, className, args, object, closeAction);
}

bool NewObject(const std::string& className, const TOperationArgs& args, TzbRef<IzbObject>& object,
               TCloseFormAction closeAction) {
  TzbRef<IzbObjectSpace> space = ObjectSpace();
  return NewObjectIn(*space, className, args, object, closeAction);
}

bool NewObjectCopy(const TzbRef<IzbObject>& source, const TOperationArgs& args, TzbRef<IzbObject>& object,
                   TCloseFormAction closeAction) {
  TzbRef<IzbObject> created = source->Copy();
  object = created;
  return EditNew(object, args, closeAction, [created] { created->Delete(false); });
}

bool NewChildObject(const TzbRef<IzbObject>& parent, const std::string& relationName, const TOperationArgs& args,
                    TzbRef<IzbObject>& object, TCloseFormAction closeAction) {
  TzbRef<IzbPropertyObjects> related = parent->GetProperties(relationName)->GetAsObjects();
  TzbRef<IzbObject> created = related->Add();
  object = created;
  return EditNew(object, args, closeAction, [related, created] { related->Delete(created); });
}

bool SelectObject(const std::string& className, const TOperationArgs& args, TzbRef<IzbObject>& object,
                  TCloseFormAction closeAction) {
  return RunFormOperation<TSelectObjectOperationMethod>(
      otSelectObject, className, args, closeAction,
      [&](const TSelectObjectOperationMethod& m, vcl::TForm& form) { return m(form, className, args, object); });
}

bool ExecUserOperation(const std::string& operationName, const TOperationArgs& args, TCloseFormAction closeAction) {
  return RunFormOperation<TUserOperationMethod>(
      otUserOperation, operationName, args, closeAction,
      [&](const TUserOperationMethod& m, vcl::TForm& form) { return m(form, args); });
}

vcl::Variant ExecObjectOperation(const TzbRef<IzbObject>& object, const std::string& operationName,
                                 const TOperationArgs& args) {
  const std::string key = object->GetClassName() + "$$" + operationName;
  TSysOperation* operation = GetSysOperation(otObjectOperation, key, ArgCount(args));
  const TExecObjectOperationMethod* procedure = std::get_if<TExecObjectOperationMethod>(&operation->Method());
  if (!procedure || !*procedure) RaiseOperationNotFound(key);
  return (*procedure)(object, operationName, args);
}

}  // namespace zb
