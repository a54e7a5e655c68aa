// An object query with two joins (two references) over 100,000 objects, opened
// through the query mapper, against the SQL it translates to opened on the same
// adapter directly: the translation must cost little beside the query.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "adapters/sqlite/zbSQLiteAdapter.h"
#include "platform/win/WinFiles.h"
#include "zembra/Core/zbDatabaseManager.h"
#include "zembra/Core/zbOperations.h"
#include "zembra/Core/zbQueryManager.h"
#include "zembra/Core/zbQueryMapper.h"

namespace {

constexpr int32_t kRows = 100000;
// The two dotted paths each follow a reference and so bring in the joins. Ages run from 18 to 77,
// so the condition keeps 48 of every 60 persons, 79996 of the 100000.
const char* const kQuery =
    "SELECT [Name], [Age], [Company.Title], [Country.Name] FROM [Person] P WHERE [Age] >= 30 ORDER BY [Name]";

const std::string& File() {
  static const std::string f = vcl::GetTempPath() + "zb_queries_bench_" + std::to_string(::getpid()) + ".db";
  return f;
}

struct TFixture {
  vcl::TComponentPtr<zb::TzbSQLiteAdapter> adapter = vcl::CreateUnowned<zb::TzbSQLiteAdapter>();
  zb::TDomainModel model;
  zb::TzbDatabaseManager manager;
  // Created last, when schema and rows exist, and reset first in the destructor, because it is
  // given the addresses of manager and model.
  std::unique_ptr<zb::TSelectQueryMapper> mapper;

  TFixture() {
    std::remove(File().c_str());
    adapter->Database = File();
    adapter->OpenDatabase();
    adapter->ExecQuery("PRAGMA synchronous = OFF");
    manager.SetDatabaseAdapter(adapter.get());
    zb::TModelObject* person = model.AddObject("Person", "Shop", 0);
    zb::TModelObject* company = model.AddObject("Company", "Shop", 0);
    zb::TModelObject* country = model.AddObject("Country", "Shop", 0);
    // Fixed table names let the plain INSERT statements below name the tables without asking the
    // model.
    person->SetTableName("PERSON");
    company->SetTableName("COMPANY");
    country->SetTableName("COUNTRY");
    person->AddAttribute("Name", "String", 40);
    person->AddAttribute("Age", "Integer", 0);
    person->AddRelation("Company", "Shop::Company", zb::rtAggregation, 0);
    person->AddRelation("Country", "Shop::Country", zb::rtAggregation, 0);
    company->AddAttribute("Title", "String", 40);
    country->AddAttribute("Name", "String", 40);
    zb::TDatabaseOperations(&manager, &model).GenerateDatabase(nullptr, false, nullptr);
    // The rows go in through the SQLite handle of the adapter, so the transaction is begun and
    // committed on that same handle as well.
    sqlite3* db = adapter->Handle();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    // Gives companies and countries the ids 1 to 100 in the new tables, the range that the
    // references of the persons are computed in.
    for (int i = 1; i <= 100; ++i) {
      sqlite3_exec(db, ("INSERT INTO COMPANY (ClassId, Title) VALUES (2, 'Company " + std::to_string(i) + "')").c_str(),
                   nullptr, nullptr, nullptr);
      sqlite3_exec(db, ("INSERT INTO COUNTRY (ClassId, Name) VALUES (3, 'Country " + std::to_string(i) + "')").c_str(),
                   nullptr, nullptr, nullptr);
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO PERSON (ClassId, Name, Age, Company, Country) VALUES (1, ?1, ?2, ?3, ?4)", -1,
                       &st, nullptr);
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string name = "Person number " + std::to_string(i);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text, as name is destroyed at the
      // end of each pass.
      sqlite3_bind_text(st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      // For i = 150 this gives age 48, company 51 and country 22. Dividing by 7 makes the country
      // change more slowly than the company, so the pairs vary.
      sqlite3_bind_int(st, 2, 18 + i % 60);
      sqlite3_bind_int(st, 3, 1 + i % 100);
      sqlite3_bind_int(st, 4, 1 + (i / 7) % 100);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    mapper = std::make_unique<zb::TSelectQueryMapper>(&manager, &model);
  }
  // Undoes the setup in reverse: mapper, manager, connection, then the file.
  ~TFixture() {
    mapper.reset();
    manager.SetDatabaseAdapter(nullptr);
    adapter->CloseDatabase();
    std::remove(File().c_str());
  }
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

// Converts every field of every record to text and adds up the lengths, so that both benchmarks
// pay for fetching all values and not just for opening the query. It starts from First, so the
// position of the data set on entry does not matter.
size_t ReadAll(vcl::TDataSet& ds) {
  size_t total = 0;
  const int32_t n = ds.Fields().Count();
  for (ds.First(); !ds.Eof(); ds.Next())
    for (int32_t i = 0; i < n; ++i) total += ds.Fields()[i]->AsString().size();
  return total;
}

void BM_ObjectQueryThroughMapper(benchmark::State& state) {
  TFixture& f = Fixture();
  for (auto _ : state) {
    std::unique_ptr<zb::TSelectQueryInfo> info;
    zb::TzbDataSetPtr ds = f.mapper->OpenObjectQuery("Shop", kQuery, info, nullptr, nullptr);
    benchmark::DoNotOptimize(ReadAll(*ds));
  }
  // The rate counts the persons stored, the same figure in both benchmarks, so the two can be
  // compared directly.
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_TranslatedSQLDirectly(benchmark::State& state) {
  TFixture& f = Fixture();
  std::unique_ptr<zb::TSelectQueryInfo> info;
  // Opened once outside the timed loop so that the mapper holds the translated SQL, which is then
  // read from SQLQuery. The returned data set is dropped at once.
  f.mapper->OpenObjectQuery("Shop", kQuery, info, nullptr, nullptr);
  std::string sql = f.mapper->SQLQuery()->Text();
  // Passed through the query manager before the loop, so this step is not part of the direct
  // timing.
  f.manager.QueryManager()->PrepareQuery(sql);
  for (auto _ : state) {
    zb::TzbDataSetPtr ds = f.adapter->OpenQuery(sql, nullptr, false);
    benchmark::DoNotOptimize(ReadAll(*ds));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_ObjectQueryThroughMapper)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TranslatedSQLDirectly)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
