/*
 * Walks every class of the bound domain model, every stored object of that class and every
 * relation of the object, comparing the number of related objects with the relation's limits.
 * Validate drives ValidateObjects, which drives ValidateObject. Findings go out through the events
 * while the boolean results only sum them up, so one bad object does not stop the run.
 */
#include "zembra/Core/zbModelValidator.h"

#include "platform/rtl/SysUtils.h"

namespace zb {

bool TzbModelValidator::Validate() {
  ModelNeeded();
  TDomainModel* model = DomainModel();
  bool result = true;
  int32_t count = model->ObjectCount();
  for (int32_t i = 0; i < count; ++i) {
    if (!ValidateObjects(model->Objects(i))) result = false;
    // Progress is reported after the class is done, so a cancel here returns false even when
    // nothing invalid was found.
    if (!DoProgress(i, count)) return false;
  }
  return result;
}

bool TzbModelValidator::ValidateObjects(TModelObject* modelObject) {
  ModelNeeded();
  TzbRef<IzbClass> cls = Model()->ObjectSpace()->GetClasses(modelObject->FullName());
  TzbRef<IzbClassObjects> objects = cls->GetObjects();
  bool result = true;
  int32_t count = objects->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TzbRef<IzbObject> object = objects->GetObjects(i);
    // A class's objects include those of its subclasses; each of them is
    // checked once, with its own class, which has the inherited relations too.
    if (modelObject->ChildCount() > 0 &&
        cls->GetRealObject(object->GetObjectId())->GetClassName() != modelObject->FullName())
      continue;
    if (!ValidateObject(modelObject, object)) result = false;
  }
  return result;
}

bool TzbModelValidator::ValidateObject(TModelObject* modelObject, const TzbRef<IzbObject>& object) {
  bool result = true;
  try {
    for (int32_t i = 0; i < modelObject->RelationCount(); ++i) {
      TModelRelation* relation = modelObject->Relations(i);
      int32_t count = object->GetProperties(relation->Name())->GetCount();
      // With limits 1 and 3, counts of 0 and 4 are reported. An Unlimited maximum leaves only the
      // lower check.
      if (count < relation->TargetMinCount() ||
          (relation->TargetMaxCount() != Unlimited && count > relation->TargetMaxCount())) {
        InvalidRelation(object, relation);
        result = false;
      }
      bool cancel = false;
      if (OnValidateRelation) OnValidateRelation(this, cancel);
      if (cancel) throw vcl::EAbort("Operation aborted");
    }
  } catch (const vcl::EAbort&) {
    // Caught ahead of the general handler so that a cancel leaves Validate instead of being
    // reported as an object error.
    throw;
  } catch (const std::exception& e) {
    // An error ends the checks of this object's remaining relations; the caller goes on with the
    // next object.
    ValidateError(object, e.what());
    result = false;
  }
  return result;
}

bool TzbModelValidator::DoProgress(int32_t done, int32_t max) {
  bool cancel = false;
  if (OnProgress) OnProgress(this, done + 1, max, cancel);
  return !cancel;
}

void TzbModelValidator::InvalidRelation(const TzbRef<IzbObject>& object, TModelRelation* modelRelation) {
  if (OnInvalidRelation) OnInvalidRelation(this, object, modelRelation);
}

void TzbModelValidator::ValidateError(const TzbRef<IzbObject>& object, const std::string& message) {
  if (OnValidateError) OnValidateError(this, object, message);
}

}  // namespace zb
