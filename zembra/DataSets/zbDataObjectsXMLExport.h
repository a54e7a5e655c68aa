// Unit zbDataObjectsXMLExport: the object XML export of the current object of
// every record of one data object's data set. Referenced objects are written
// by id only (in full with eoEmbedReferencedObjects); a record without object
// is skipped.
#pragma once

#include <string>

#include "zembra/Core/zbXMLExport.h"
#include "zembra/DataSets/zbDataObjects.h"

namespace zb {

class TzbDataObjectsXMLExport : public TzbCustomXMLExport {
 public:
  explicit TzbDataObjectsXMLExport(vcl::TComponent* owner) : TzbCustomXMLExport(owner) {}
  ~TzbDataObjectsXMLExport() override;

  TzbCustomDataObjects* DataObjects() const { return FDataObjects; }
  // Released when the data objects are destroyed.
  void SetDataObjects(TzbCustomDataObjects* value);
  const std::string& DataObjectName() const { return FDataObjectName; }
  void SetDataObjectName(const std::string& value) { FDataObjectName = value; }

  void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

 protected:
  // "Не задано свойство DataObjects" without data objects.
  void DoExecute() override;

 private:
  TzbCustomDataObjects* FDataObjects = nullptr;
  std::string FDataObjectName;
};

}  // namespace zb
