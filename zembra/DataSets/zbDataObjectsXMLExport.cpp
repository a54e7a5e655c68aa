/*
 * Walks the records of one named data set and writes the current object of each as XML under the
 * root node, reporting progress after every record.
 */
#include "zembra/DataSets/zbDataObjectsXMLExport.h"

#include "zembra/DataSets/zbDataSet.h"

namespace zb {

// Withdraws the free notification, so that the data objects do not notify a destroyed exporter.
TzbDataObjectsXMLExport::~TzbDataObjectsXMLExport() { SetDataObjects(nullptr); }

void TzbDataObjectsXMLExport::SetDataObjects(TzbCustomDataObjects* value) {
  if (FDataObjects == value) return;
  if (FDataObjects) RemoveFreeNotification(FDataObjects);
  FDataObjects = value;
  if (FDataObjects) FreeNotification(FDataObjects);
}

void TzbDataObjectsXMLExport::Notification(vcl::TComponent* component, vcl::TOperation operation) {
  TzbCustomXMLExport::Notification(component, operation);
  if (operation == vcl::opRemove && component == FDataObjects) FDataObjects = nullptr;
}

void TzbDataObjectsXMLExport::DoExecute() {
  if (!FDataObjects) throw vcl::Exception("Не задано свойство DataObjects");
  TzbDataSet* dataSet = FDataObjects->DataSets(FDataObjectName);
  const TObjectExportOptions full{eoObjectId, eoAttributes, eoRelations};
  int32_t count = dataSet->RecordCount();
  int32_t index = 0;
  for (dataSet->First(); !dataSet->Eof(); dataSet->Next(), ++index) {
    // A record without object has nothing to write.
    if (TzbRef<IzbObject> object = dataSet->CurrentObject()) WriteObject(object, RootNode(), full);
    // Skipped records count too, and the index starts at zero: three records report 0, 1 and 2 of
    // 3.
    DoProgress(psMain, index, count);
  }
}

}  // namespace zb
