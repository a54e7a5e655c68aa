// One open, editable table data set per table name, single-row changes by an id
// column, and the report of every posted or deleted row to one listener.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zembra/Core/zbIObjects.h"
#include "zembra/Core/zbQueryManager.h"

namespace zb {

VCL_EXCEPTION_CLASS(EAddRecordError, vcl::Exception);
VCL_EXCEPTION_CLASS(EUpdateRecordError, vcl::Exception);
VCL_EXCEPTION_CLASS(EDeleteRecordError, vcl::Exception);

using TTableChangeEvent = std::function<void(const std::string& tableName, vcl::TDataSet* dataSet)>;

class TzbTableManager {
 public:
  explicit TzbTableManager(IDatabaseAdapter* databaseAdapter) : FDatabaseAdapter(databaseAdapter) {}
  ~TzbTableManager() { CloseAllTables(); }
  TzbTableManager(const TzbTableManager&) = delete;
  TzbTableManager& operator=(const TzbTableManager&) = delete;

  TTableChangeEvent OnTableChange;

  // The cached data set of the table, opened editable on the first request and
  // cached under the name as then spelled; names compare without regard to
  // ASCII case. Its AfterPost and AfterDelete report to OnTableChange.
  vcl::TDataSet* GetTable(const std::string& tableName);
  // Appends a row with the values and returns KeyField of the posted row. A
  // failure cancels the row and raises EAddRecordError.
  int32_t AddRecord(const std::string& tableName, const std::string& keyField,
                    const TFieldValues& newFieldValues);
  // False when no row has KeyField = KeyValue. A failure cancels the edit and
  // raises EUpdateRecordError.
  bool UpdateRecord(const std::string& tableName, const std::string& keyField, int32_t keyValue,
                    const TFieldValues& newFieldValues);
  // False when no row has KeyField = KeyValue; a failure raises EDeleteRecordError.
  bool DeleteRecord(const std::string& tableName, const std::string& keyField, int32_t keyValue);
  // Each named field of the current record receives its value.
  static void SetFieldValues(vcl::TDataSet& dataSet, const TFieldValues& fieldValues);
  // Frees the cached data sets from the last to the first.
  void CloseAllTables();
  // Closes and reopens every cached data set, from the first to the last.
  void RefreshAllTables();
  int32_t TableCount() const { return static_cast<int32_t>(FTables.size()); }
  const std::string& TableName(int32_t index) const { return FTables.at(static_cast<size_t>(index)).first; }

 private:
  void TableChange(vcl::TDataSet& dataSet);
  vcl::TRefPtr<IDatabaseAdapter> FDatabaseAdapter;
  std::vector<std::pair<std::string, TzbDataSetPtr>> FTables;
};

}  // namespace zb
