// A headless data grid: a control with a data source and a collection of
// columns, each showing one field by name. It draws nothing; it is what
// bindings set up and what a host with a user interface would render.
#pragma once

#include <string>

#include "platform/classes/Collections.h"
#include "platform/db/DB.h"
#include "platform/ui/Controls.h"

namespace vcl {

class TDBGrid;

class TColumn : public TCollectionItem {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TColumn(TCollection* collection) : TCollectionItem(collection) {}
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& value) { FFieldName = value; }
  // The grid's data set's field of that name, null when there is none.
  TField* Field() const;
  TDBGrid* Grid() const;

 private:
  std::string FFieldName;
};

class TDBGridColumns : public TCollection {
 public:
  explicit TDBGridColumns(TDBGrid* grid) : TCollection(TColumn::StaticClass()), FGrid(grid) {}
  TColumn* Items(int32_t index) const { return static_cast<TColumn*>(TCollection::Items(index)); }
  TColumn* Add() { return static_cast<TColumn*>(TCollection::Add()); }
  TDBGrid* Grid() const { return FGrid; }

 private:
  TDBGrid* FGrid;
};

class TDBGrid : public TControl {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TDBGrid(TComponent* owner);
  ~TDBGrid() override;
  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* value);
  TDBGridColumns& Columns() { return FColumns; }
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TDataSource* FDataSource = nullptr;
  TDBGridColumns FColumns{this};
};

}  // namespace vcl
