#include "zembra/Core/zbTableManager.h"

namespace zb {

namespace {
// The row error replaces the first exception, whose message follows its own.
template <class E>
[[noreturn]] void RaiseRowError(const char* fmt, const std::string& tableName, const std::exception& first) {
  throw E(vcl::Format(fmt, {tableName}) + ": " + first.what());
}
}  // namespace

vcl::TDataSet* TzbTableManager::GetTable(const std::string& tableName) {
  for (auto& [name, ds] : FTables)
    if (vcl::SameText(name, tableName)) return ds.get();
  TzbDataSetPtr ds = FDatabaseAdapter->OpenTable(tableName, false, std::string());
  ds->AfterPost = [this](vcl::TDataSet& d) { TableChange(d); };
  ds->AfterDelete = [this](vcl::TDataSet& d) { TableChange(d); };
  FTables.emplace_back(tableName, std::move(ds));
  return FTables.back().second.get();
}

void TzbTableManager::SetFieldValues(vcl::TDataSet& dataSet, const TFieldValues& fieldValues) {
  for (size_t i = 0; i + 1 < fieldValues.size(); i += 2)
    dataSet.FieldByName(fieldValues[i].AsString())->SetValue(fieldValues[i + 1]);
}

int32_t TzbTableManager::AddRecord(const std::string& tableName, const std::string& keyField,
                                   const TFieldValues& newFieldValues) {
  vcl::TDataSet* ds = GetTable(tableName);
  ds->Append();
  try {
    SetFieldValues(*ds, newFieldValues);
    ds->Post();
  } catch (const std::exception& e) {
    ds->Cancel();
    RaiseRowError<EAddRecordError>("Ошибка добавления записи в таблицу \"%s\"", tableName, e);
  }
  return ds->FieldByName(keyField)->AsInteger();
}

bool TzbTableManager::UpdateRecord(const std::string& tableName, const std::string& keyField,
                                   int32_t keyValue, const TFieldValues& newFieldValues) {
  vcl::TDataSet* ds = GetTable(tableName);
  if (!ds->Locate(keyField, vcl::Variant(keyValue), 0)) return false;
  try {
    ds->Edit();
    SetFieldValues(*ds, newFieldValues);
    ds->Post();
  } catch (const std::exception& e) {
    ds->Cancel();
    RaiseRowError<EUpdateRecordError>("Ошибка изменения таблицы \"%s\"", tableName, e);
  }
  return true;
}

bool TzbTableManager::DeleteRecord(const std::string& tableName, const std::string& keyField,
                                   int32_t keyValue) {
  vcl::TDataSet* ds = GetTable(tableName);
  if (!ds->Locate(keyField, vcl::Variant(keyValue), 0)) return false;
  try {
    ds->Delete();
  } catch (const std::exception& e) {
    RaiseRowError<EDeleteRecordError>("Ошибка удаления записи из таблицы \"%s\"", tableName, e);
  }
  return true;
}

void TzbTableManager::CloseAllTables() {
  while (!FTables.empty()) FTables.pop_back();
}

void TzbTableManager::RefreshAllTables() {
  for (auto& entry : FTables) {
    entry.second->Close();
    entry.second->Open();
  }
}

void TzbTableManager::TableChange(vcl::TDataSet& dataSet) {
  for (auto& [name, ds] : FTables)
    if (ds.get() == &dataSet) {
      if (OnTableChange) OnTableChange(name, &dataSet);
      return;
    }
}

}  // namespace zb
