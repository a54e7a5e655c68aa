/*
 * Resolves grid columns to data set fields by name and keeps the grid's data source pointer from
 * dangling. A column reaches its grid through its owning collection and looks the field up afresh
 * on each call, so it holds no field pointer of its own.
 */
#include "platform/db/DBGrids.h"

namespace vcl {

VCL_DEFINE_CLASS_INFO(TColumn, TCollectionItem, [](TPropertyTable<TColumn>& p) {
  p.String("FieldName", &TColumn::FieldName, &TColumn::SetFieldName);
})

TDBGrid* TColumn::Grid() const {
  auto* c = dynamic_cast<TDBGridColumns*>(Collection());
  return c ? c->Grid() : nullptr;
}

TField* TColumn::Field() const {
  TDBGrid* g = Grid();
  if (!g || !g->DataSource() || !g->DataSource()->DataSet() || FFieldName.empty()) return nullptr;
  return g->DataSource()->DataSet()->FindField(FFieldName);
}

VCL_DEFINE_CLASS_INFO(TDBGrid, TControl, [](TPropertyTable<TDBGrid>& p) {
  p.Object("DataSource", TDataSource::StaticClass(), &TDBGrid::DataSource, &TDBGrid::SetDataSource);
})

TDBGrid::TDBGrid(TComponent* owner) : TControl(owner) {}

TDBGrid::~TDBGrid() { FColumns.Clear(); }

void TDBGrid::SetDataSource(TDataSource* value) {
  if (value == FDataSource) return;
  if (FDataSource) FDataSource->RemoveFreeNotification(this);
  FDataSource = value;
  if (FDataSource) FDataSource->FreeNotification(this);
}

// SetDataSource's FreeNotification is what lets this hear of the source's removal and drop its
// pointer.
void TDBGrid::Notification(TComponent* component, TOperation operation) {
  TControl::Notification(component, operation);
  if (operation == opRemove && component == FDataSource) FDataSource = nullptr;
}

}  // namespace vcl
