// Object data sets against the adapter alone: an exposer over the objects of a
// class with three attributes and a reference path, opened and scrolled from
// first to last, against the same key query opened on the adapter and
// scrolled; and one attribute of every record edited through the exposer
// against the same updates through the class table. ZB_BENCH_OBJECTS sets the
// number of objects (default 100,000; the edits take the first 10,000).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "adapters/sqlite/zbSQLiteAdapter.h"
#include "platform/win/WinFiles.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/Core/zbDatabase.h"
#include "zembra/Core/zbQueryManager.h"
#include "zembra/DataSets/zbDataSetExposer.h"

namespace {

// Reads the environment on every call; text that does not start with a number makes std::atoi
// return 0. The fill still writes one record for 0, because its recursive query emits the seed row
// before it tests the limit.
int32_t Objects() {
  const char* v = std::getenv("ZB_BENCH_OBJECTS");
  return v ? std::atoi(v) : 100000;
}

// Item (Name, Qty, Price; Maker -> Item), filled with plain SQL in one transaction.
struct Shop {
  // The process id in the name keeps two runs at the same time from sharing a database.
  std::string file = vcl::GetTempPath() + "zb_datasets_bench_" + std::to_string(::getpid()) + ".db";
  vcl::TComponentPtr<zb::TzbSQLiteAdapter> adapter = vcl::CreateUnowned<zb::TzbSQLiteAdapter>();
  vcl::TComponentPtr<zb::TzbModel> model = vcl::CreateUnowned<zb::TzbModel>();
  vcl::TComponentPtr<zb::TzbExposer> exposer = vcl::CreateUnowned<zb::TzbExposer>();
  std::string keySql;

  Shop() {
    std::remove(file.c_str());
    adapter->Database = file;
    model->SetDatabaseAdapter(adapter.get());
    zb::TModelObject* item = model->DomainModel()->AddObject("Item", "", 0);
    item->AddAttribute("Name", "String", 40);
    item->AddAttribute("Qty", "Integer", 0);
    item->AddAttribute("Price", "Float", 0);
    item->AddRelation("Maker", "Item", zb::rtAggregation, 0);
    model->Open();
    model->GenerateDatabase(false, nullptr);
    // SQLite does not change this setting inside a transaction, so it has to come before
    // StartTransaction. With it off, commits do not wait for the disk and the timings show less of
    // the drive.
    adapter->ExecQuery("PRAGMA synchronous = OFF");
    // Table and column names come from the model, so the plain SQL below keeps matching the
    // generated schema if the mapping changes.
    const std::string table = "\"" + item->TableName() + "\"";
    const std::string name = "\"" + item->GetAttribute("Name")->FieldName() + "\"";
    const std::string qty = "\"" + item->GetAttribute("Qty")->FieldName() + "\"";
    const std::string price = "\"" + item->GetAttribute("Price")->FieldName() + "\"";
    const std::string maker = "\"" + item->GetRelation("Maker")->FieldName() + "\"";
    adapter->StartTransaction();
    // ObjectId is written explicitly as 1, 2, 3 and so on, which BM_ClassTableEdits relies on to
    // find records. Row 1 is ('item1', 1, 0.5, NULL), as the CASE has no ELSE; row 2 is ('item2',
    // 2, 1.0, 1), so each later item refers to the one before it.
    adapter->ExecQuery("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                       std::to_string(Objects()) + ") INSERT INTO " + table + " (ObjectId, ClassId, " + name + ", " +
                       qty + ", " + price + ", " + maker + ") SELECT i, " + std::to_string(item->Id()) +
                       ", 'item' || i, i, i * 0.5, CASE WHEN i > 1 THEN i - 1 END FROM n");
    adapter->CommitTransaction();
    exposer->SetModel(model.get());
    exposer->SetObjectClassName("Item");
    exposer->SetObjectAttributes("[Name], [Qty], [Price], [Maker.Name]");
    std::unique_ptr<zb::TSelectQueryInfo> info;
    // The data set is opened only for its side effect: zb::LastSQL is copied straight afterwards,
    // before another statement can replace it, and BM_KeyQueryOpenAndScroll replays that text.
    zb::TzbDataSetPtr key = model->Database()->OpenObjectDataSet("", "Item", "[Name], [Qty], [Price], [Maker.Name]", "",
                                                                 "", info);
    keySql = zb::LastSQL;
  }
  ~Shop() {
    exposer.reset();
    model->Close();
    std::remove(file.c_str());
  }
};

// Built on the first call, which the benchmarks make before their timed loops, so the fill is not
// measured. All four share the same records, and edits made by one stay visible to those that run
// after it.
Shop& TheShop() {
  static Shop shop;
  return shop;
}

void BM_ExposerOpenAndScroll(benchmark::State& state) {
  Shop& s = TheShop();
  for (auto _ : state) {
    s.exposer->Open();
    int64_t sum = 0;
    for (s.exposer->First(); !s.exposer->Eof(); s.exposer->Next()) sum += s.exposer->FieldByName("Qty")->AsInteger();
    // Without a use of the sum the compiler could drop work from the scroll.
    benchmark::DoNotOptimize(sum);
    s.exposer->Close();
  }
}

void BM_KeyQueryOpenAndScroll(benchmark::State& state) {
  Shop& s = TheShop();
  for (auto _ : state) {
    // The query is opened inside the loop and released at the end of the body, so opening and
    // closing count, as they do for the exposer.
    zb::TzbDataSetPtr q = s.adapter->OpenQuery(s.keySql, nullptr, false);
    int64_t sum = 0;
    vcl::TField* qty = q->FindField("Qty");
    // If the key query has no Qty column the loop counts records instead, so the scroll still has
    // a result to consume.
    for (q->First(); !q->Eof(); q->Next()) sum += qty ? qty->AsInteger() : 1;
    benchmark::DoNotOptimize(sum);
  }
}

void BM_ExposerEdits(benchmark::State& state) {
  Shop& s = TheShop();
  int32_t round = 0;
  for (auto _ : state) {
    s.exposer->Open();
    ++round;
    int32_t n = 0;
    // Stops after 10000 records or at the end of a smaller set. The round number shifts the
    // values, so one pass does not repeat what the pass before it wrote.
    for (s.exposer->First(); !s.exposer->Eof() && n < 10000; s.exposer->Next(), ++n) {
      s.exposer->Edit();
      s.exposer->FieldByName("Qty")->SetAsInteger(round + n);
      s.exposer->Post();
    }
    s.exposer->Close();
  }
}

void BM_ClassTableEdits(benchmark::State& state) {
  Shop& s = TheShop();
  vcl::TDataSet* t = s.model->Database()->GetClassTable("Item");
  // The class table is addressed by column name, while the exposer takes the attribute name, hence
  // the lookup through the model. It is done once, outside the timed loop.
  const std::string qty = s.model->DomainModel()->GetObject("Item", "")->GetAttribute("Qty")->FieldName();
  int32_t round = 0;
  for (auto _ : state) {
    ++round;
    for (int32_t n = 0; n < 10000; ++n) {
      // Ids start at 1, so n = 0 finds object 1 and n = 9999 finds object 10000.
      t->Locate("ObjectId", vcl::Variant(n + 1), 0);
      t->Edit();
      t->FieldByName(qty)->SetAsInteger(round + n);
      t->Post();
    }
  }
}

BENCHMARK(BM_ExposerOpenAndScroll)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KeyQueryOpenAndScroll)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExposerEdits)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ClassTableEdits)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
