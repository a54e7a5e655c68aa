// Unit zbStdOperations: the standard operations over the registry: editing,
// creating and selecting objects through registered forms, user operations
// and object operations. A form operation looks its entry up by the key name
// and the number of arguments, makes its form, calls the method and releases
// the form with the caller's close action, whatever the method did.
#pragma once

#include <string>

#include "zembra/Core/zbSysOperations.h"

namespace zb {

void RegisterObjectEditor(const std::string& className, const TzbFormClass* formClass,
                          TEditObjectOperationMethod method, bool autoCreate, bool freeAfterUse);
void RegisterEditObjectOperation(const std::string& className, int16_t argCount, TSysOperation* operation);
void UnregisterEditObjectOperation(const std::string& className, int16_t argCount);
void RegisterObjectSelector(const std::string& className, const TzbFormClass* formClass,
                            TSelectObjectOperationMethod method, bool autoCreate, bool freeAfterUse);
void RegisterSelectObjectOperation(const std::string& className, int16_t argCount, TSysOperation* operation);
void UnregisterSelectObjectOperation(const std::string& className, int16_t argCount);
void RegisterUserOperation(const std::string& operationName, int16_t argCount, TSysOperation* operation);
void UnregisterUserOperation(const std::string& operationName, int16_t argCount);
// Under the key class name + "$$" + operation name, any number of arguments.
void RegisterObjectOperation(const std::string& className, const std::string& operationName,
                             TExecObjectOperationMethod procedure);
void UnregisterObjectOperation(const std::string& className, const std::string& operationName);

bool EditObject(const TzbRef<IzbObject>& object, const TOperationArgs& args, TCloseFormAction closeAction = caDefault);
// The creating operations: the new object is edited with IsNew; when the
// editor returns false or raises, the object is removed again and `object`
// becomes nil (the exception then passes on).
bool NewObject(const std::string& modelName, const std::string& className, const TOperationArgs& args,
               TzbRef<IzbObject>& object, TCloseFormAction closeAction = caDefault);
// In the default model ("Не доступно ни одной модели" without one).
bool NewObject(const std::string& className, const TOperationArgs& args, TzbRef<IzbObject>& object,
               TCloseFormAction closeAction = caDefault);
bool NewObjectCopy(const TzbRef<IzbObject>& source, const TOperationArgs& args, TzbRef<IzbObject>& object,
                   TCloseFormAction closeAction = caDefault);
bool NewChildObject(const TzbRef<IzbObject>& parent, const std::string& relationName, const TOperationArgs& args,
                    TzbRef<IzbObject>& object, TCloseFormAction closeAction = caDefault);
bool SelectObject(const std::string& className, const TOperationArgs& args, TzbRef<IzbObject>& object,
                  TCloseFormAction closeAction = caDefault);
bool ExecUserOperation(const std::string& operationName, const TOperationArgs& args,
                       TCloseFormAction closeAction = caDefault);
vcl::Variant ExecObjectOperation(const TzbRef<IzbObject>& object, const std::string& operationName,
                                 const TOperationArgs& args);

}  // namespace zb
