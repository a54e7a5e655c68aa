// Adapters for the object library's tests: the SQLite adapter package loaded at
// run time (the test programs never link it), and a recording adapter that
// keeps its transaction state and the calls it received.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win/Packages.h"
#include "zembra/Core/zbComponents.h"

namespace zbtest {

// The message of the platform exception the call raises, empty when none.
inline std::string RaisedText(const std::function<void()>& f) {
  try {
    f();
  } catch (const vcl::Exception& e) {
    return e.Message();
  }
  return std::string();
}

// Loads the package by path (once per process; loading again is harmless).
inline vcl::HMODULE LoadSQLitePackage() {
  return vcl::LoadPackage(ZB_SQLITE_PACKAGE);
}

using TAdapterPtr = vcl::TComponentPtr<zb::TzbCustomDatabaseAdapter>;

// A new SQLite adapter for the file, with further parameter lines, opened.
inline TAdapterPtr OpenSQLite(const std::string& file, std::initializer_list<std::string> params = {},
                              bool open = true) {
  LoadSQLitePackage();
  TAdapterPtr a(zb::TzbCustomDatabaseAdapter::GetAdapter("TzbSQLiteAdapter")->Create(nullptr));
  vcl::TStringList lines;
  lines.Add("ModelName=Test");
  lines.Add("Database=" + file);
  for (const std::string& p : params) lines.Add(p);
  a->SetupConnection(lines);
  if (open) a->OpenDatabase();
  return a;
}

// Keeps a transaction flag and lists the calls; the data operations are not
// used by the tests that take it.
class TRecordingAdapter : public zb::TzbCustomDatabaseAdapter {
 public:
  explicit TRecordingAdapter(vcl::TComponent* owner) : zb::TzbCustomDatabaseAdapter(owner) {
    FQuerySyntaxParams = {"<", ">", "`", "`"};
  }
  bool Transaction = false;
  std::vector<std::string> Calls;
  std::vector<std::string> Statements;
  // The next OpenQuery raises this text when not empty.
  std::string FailWith;
  // Runs inside OpenQuery (to let time pass).
  std::function<void()> OnOpenQuery;

  void SetQuerySyntax(const zb::TQuerySyntaxParams& p) { FQuerySyntaxParams = p; }

  void SetupConnection(const vcl::TStrings&) override {}
  void OpenDatabase() override { Calls.push_back("Open"); }
  void CloseDatabase() override { Calls.push_back("Close"); }
  void StartTransaction() override {
    Calls.push_back("Start");
    Transaction = true;
  }
  void CommitTransaction() override {
    Calls.push_back("Commit");
    Transaction = false;
  }
  void RollbackTransaction() override {
    Calls.push_back("Rollback");
    Transaction = false;
  }
  bool InTransaction() override { return Transaction; }
  void CreateTable(const std::string&, vcl::TFieldDefs&, vcl::TIndexDefs&) override {}
  void CloneTable(vcl::TDataSet&, const std::string&, vcl::TFieldDefs&, vcl::TIndexDefs&) override {}
  zb::TzbDataSetPtr OpenTable(const std::string&, bool, const std::string&) override { return nullptr; }
  bool TableExists(const std::string&) override { return false; }
  zb::TzbDataSetPtr OpenQuery(const std::string& sql, vcl::TDataSource*, bool) override {
    Statements.push_back(sql);
    if (OnOpenQuery) OnOpenQuery();
    if (!FailWith.empty()) throw vcl::Exception(FailWith);
    return nullptr;
  }
  void ExecQuery(const std::string& sql) override { Statements.push_back(sql); }
};

}  // namespace zbtest
