// A database adapter that keeps table definitions instead of tables, for tests of
// what the object library asks an adapter to create. Every call is logged, a
// creation once it succeeded; CreateTable or CloneTable of the table named FailOn
// raises. OpenTable hands out a fake data set with SourceRows rows (for use as a
// source database).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "support/FakeDataSet.h"
#include "zembra/Core/zbIObjects.h"

namespace zbtest {

class TDefinitionsAdapter : public zb::IDatabaseAdapter {
 public:
  struct Column {
    std::string Name;
    vcl::TFieldType Type;
    int32_t Size;
    bool Required;
    bool operator==(const Column&) const = default;
  };
  struct Index {
    std::string Name, Fields;
    vcl::TIndexOptions Options;
    bool operator==(const Index&) const = default;
  };
  struct Table {
    std::vector<Column> Columns;
    std::vector<Index> Indexes;
    int64_t Rows = 0;
  };

  std::map<std::string, Table> Tables;
  std::vector<std::string> Log;
  std::string FailOn;
  int32_t SourceRows = 0;

  int32_t QueryInterface(const vcl::TGUID&, void** obj) override {
    *obj = nullptr;
    return vcl::E_NOINTERFACE;
  }
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  vcl::TNotifyEvent GetOnCloseDatabase() override { return {}; }
  void SetOnCloseDatabase(vcl::TNotifyEvent) override {}
  void CommitTransaction() override { FInTransaction = false; }
  void RollbackTransaction() override { FInTransaction = false; }
  void StartTransaction() override { FInTransaction = true; }
  bool InTransaction() override { return FInTransaction; }
  void CreateTable(const std::string& tableName, vcl::TFieldDefs& fieldDefs,
                   vcl::TIndexDefs& indexDefs) override {
    Keep(tableName, fieldDefs, indexDefs).Rows = 0;
    Log.push_back("create " + tableName);
  }
  void CloneTable(vcl::TDataSet& source, const std::string& tableName, vcl::TFieldDefs& fieldDefs,
                  vcl::TIndexDefs& indexDefs) override {
    Keep(tableName, fieldDefs, indexDefs).Rows = source.RecordCount();
    Log.push_back("clone " + tableName);
  }
  zb::TzbDataSetPtr OpenTable(const std::string& tableName, bool readOnly,
                              const std::string& filter) override {
    Log.push_back("open " + tableName + (readOnly ? " ro" : " rw") + (filter.empty() ? "" : " " + filter));
    auto ds = vcl::CreateUnowned<nvltest::TFakeDataSet>();
    ds->Columns = {{"ObjectId", vcl::ftInteger}};
    ds->Fill(SourceRows);
    ds->Open();
    return zb::TzbDataSetPtr(ds.release());
  }
  bool TableExists(const std::string& tableName) override {
    Log.push_back("exists " + tableName);
    return Tables.count(tableName) != 0;
  }
  zb::TzbDataSetPtr OpenQuery(const std::string&, vcl::TDataSource*, bool) override {
    throw vcl::Exception("no queries here");
  }
  void ExecQuery(const std::string&) override { throw vcl::Exception("no queries here"); }
  zb::TQuerySyntaxParams GetQuerySyntaxParams() override { return {"\"", "\"", "\"", "\""}; }
  void OpenDatabase() override {}
  void CloseDatabase() override {}

  // The columns and indexes of the definitions.
  static Table Describe(const vcl::TFieldDefs& fieldDefs, const vcl::TIndexDefs& indexDefs) {
    Table t;
    for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
      const vcl::TFieldDef* f = fieldDefs[i];
      t.Columns.push_back({f->Name, f->DataType, f->Size, f->Required});
    }
    for (int32_t i = 0; i < indexDefs.Count(); ++i) {
      const vcl::TIndexDef* x = indexDefs[i];
      t.Indexes.push_back({x->Name, x->Fields, x->Options});
    }
    return t;
  }

  // The calls of the log that created or cloned a table.
  std::vector<std::string> Creations() const {
    std::vector<std::string> out;
    for (const std::string& s : Log)
      if (s.rfind("create ", 0) == 0 || s.rfind("clone ", 0) == 0) out.push_back(s);
    return out;
  }

 private:
  Table& Keep(const std::string& tableName, vcl::TFieldDefs& fieldDefs, vcl::TIndexDefs& indexDefs) {
    if (tableName == FailOn) throw vcl::Exception("cannot create " + tableName);
    return Tables[tableName] = Describe(fieldDefs, indexDefs);
  }
  bool FInTransaction = false;
};

}  // namespace zbtest
