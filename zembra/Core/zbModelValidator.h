// Unit zbModelValidator: checks the stored objects of a model against the
// relation cardinalities of its domain model, reporting every violation and
// every error through events. It changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/classes/Components.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/Core/zbIObjects.h"
#include "zembra/Core/zbModel.h"

namespace zb {

using TInvalidRelationEvent =
    std::function<void(vcl::TObject* sender, const TzbRef<IzbObject>& object, TModelRelation* modelRelation)>;
using TValidateErrorEvent =
    std::function<void(vcl::TObject* sender, const TzbRef<IzbObject>& object, const std::string& errorMsg)>;
using TValidateProgressEvent = std::function<void(vcl::TObject* sender, int32_t done, int32_t max, bool& cancel)>;
using TValidateRelationEvent = std::function<void(vcl::TObject* sender, bool& cancel)>;

class TzbModelValidator : public TzbModelClient {
 public:
  using TzbModelClient::TzbModelClient;

  TInvalidRelationEvent OnInvalidRelation;
  TValidateErrorEvent OnValidateError;
  TValidateProgressEvent OnProgress;
  TValidateRelationEvent OnValidateRelation;

  // True when no violation and no error was found and nothing was cancelled.
  // Cancelling through OnValidateRelation raises the silent abort.
  bool Validate();
  bool ValidateObjects(TModelObject* modelObject);
  virtual bool ValidateObject(TModelObject* modelObject, const TzbRef<IzbObject>& object);
  // False when the handler cancelled.
  virtual bool DoProgress(int32_t done, int32_t max);

 protected:
  virtual void InvalidRelation(const TzbRef<IzbObject>& object, TModelRelation* modelRelation);
  virtual void ValidateError(const TzbRef<IzbObject>& object, const std::string& message);
};

}  // namespace zb
