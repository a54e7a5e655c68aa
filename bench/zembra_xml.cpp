// Object XML exchange on a graph of items (three attributes, a reference to
// another item, two composed parts each): the export against reading the same
// values through the object proxies, the import into an empty database against
// creating the same objects through the object space; and schema generation
// for a model of 500 classes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "adapters/sqlite/zbSQLiteAdapter.h"
#include "platform/rtl/DateUtils.h"
#include "platform/win/WinFiles.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/Core/zbDatabase.h"
#include "zembra/Core/zbXMLExport.h"
#include "zembra/Core/zbXMLImport.h"
#include "zembra/Core/zbXMLSchemaGenerator.h"

namespace {

constexpr int32_t kItems = 10000;
using ObjectRef = zb::TzbRef<zb::IzbObject>;

// Returns the path without an extension; Space adds .db and the schema benchmark .xsd.
std::string File(const std::string& tag) {
  return vcl::GetTempPath() + "zb_xml_bench_" + tag + "_" + std::to_string(::getpid());
}

struct Space {
  std::string file;
  vcl::TComponentPtr<zb::TzbSQLiteAdapter> adapter = vcl::CreateUnowned<zb::TzbSQLiteAdapter>();
  zb::TzbModel model{nullptr};

  explicit Space(const std::string& tag) : file(File(tag) + ".db") {
    std::remove(file.c_str());
    model.SetName("Bench" + tag);
    zb::TDomainModel& m = *model.DomainModel();
    zb::TModelObject* item = m.AddObject("Item", "", 0);
    item->AddAttribute("Name", "String", 40);
    item->AddAttribute("Price", "Float", 0);
    item->AddAttribute("Born", "Date", 0);
    m.AddObject("Part", "", 0)->AddAttribute("N", "Integer", 0);
    item->AddRelation("Ref", "Item", zb::rtAggregation, 0);
    // The limit on the target side is lifted because Build adds two parts to each item.
    item->AddRelation("Parts", "Part", zb::rtComposition, 0)->SetTargetMaxCount(zb::Unlimited);
    adapter->Database = file;
    adapter->OpenDatabase();
    adapter->ExecQuery("PRAGMA synchronous = OFF");
    model.SetDatabaseAdapter(adapter.get());
    model.GenerateDatabase(false, nullptr);
    model.Open();
  }
  // Takes the constructor apart in reverse: the model closes and releases the adapter before the
  // connection closes, and the file is removed last.
  ~Space() {
    model.Close();
    model.SetDatabaseAdapter(nullptr);
    adapter->CloseDatabase();
    std::remove(file.c_str());
  }
  zb::TzbDatabase& Db() { return *model.Database(); }

  // The graph, in one transaction; returns the items.
  std::vector<ObjectRef> Build() {
    std::vector<ObjectRef> items;
    Db().StartTransaction();
    for (int32_t i = 0; i < kItems; ++i) {
      ObjectRef o = Db().CreateObject("Item");
      o->GetProperties("Name")->SetAsString("item " + std::to_string(i));
      o->GetProperties("Price")->SetAsFloat(i / 7.0);
      // Dates count in days, so adding an integer moves by whole days: i = 3001 gives 2 January
      // 2000. The remainder keeps the dates within 3000 days.
      o->GetProperties("Born")->SetAsDateTime(vcl::EncodeDate(2000, 1, 1) + i % 3000);
      // Item i refers to item i / 2, which was created earlier, for example 5 to 2 and 1 to 0. The
      // first item has nothing to refer to and keeps an empty Ref.
      if (!items.empty()) o->GetProperties("Ref")->Add(items[static_cast<size_t>(i / 2)]);
      for (int k = 0; k < 2; ++k) o->GetProperties("Parts")->Add()->GetProperties("N")->SetAsInteger(k);
      items.push_back(o);
    }
    Db().CommitTransaction();
    return items;
  }
};

void BM_ExportXML(benchmark::State& state) {
  Space s("export");
  std::vector<ObjectRef> items = s.Build();
  for (auto _ : state) {
    // The exporter is set up anew in each iteration, so handing it the objects is timed together
    // with Execute. The output stays in memory, which keeps file writing out of the figure.
    zb::TzbXMLExport ex(nullptr);
    ex.SetModel(&s.model);
    for (const ObjectRef& o : items) ex.Objects()->Add(o);
    vcl::TStringStream out;
    ex.SetOutputStream(&out);
    ex.Execute();
    benchmark::DoNotOptimize(out.DataString().size());
  }
}
BENCHMARK(BM_ExportXML)->Unit(benchmark::kMillisecond)->Iterations(1);

// The peer of the export: every value it writes, read through the proxies.
void BM_ReadThroughProxies(benchmark::State& state) {
  Space s("read");
  std::vector<ObjectRef> items = s.Build();
  for (auto _ : state) {
    size_t total = 0;
    for (const ObjectRef& o : items) {
      // Values are read as strings because the export has to turn them into text too. For Ref only
      // the id of the target is taken, while the parts are read with their contents.
      for (const char* a : {"Name", "Price", "Born"}) total += o->GetProperties(a)->GetAsString().size();
      zb::TzbRef<zb::IzbPropertyObjects> ref = o->GetProperties("Ref")->GetAsObjects();
      for (int32_t k = 0; k < ref->GetCount(); ++k) total += static_cast<size_t>(ref->GetObjects(k)->GetObjectId());
      zb::TzbRef<zb::IzbPropertyObjects> parts = o->GetProperties("Parts")->GetAsObjects();
      for (int32_t k = 0; k < parts->GetCount(); ++k)
        total += parts->GetObjects(k)->GetProperties("N")->GetAsString().size();
    }
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_ReadThroughProxies)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ImportXML(benchmark::State& state) {
  std::string document;
  {
    Space source("source");
    std::vector<ObjectRef> items = source.Build();
    zb::TzbXMLExport ex(nullptr);
    ex.SetModel(&source.model);
    for (const ObjectRef& o : items) ex.Objects()->Add(o);
    vcl::TStringStream out;
    ex.SetOutputStream(&out);
    ex.Execute();
    document = out.DataString();
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Held by pointer so that it can be destroyed at a chosen point, with the clock stopped. A new
    // space per iteration means that the import always starts with an empty database.
    auto target = std::make_unique<Space>("import");
    vcl::TStringStream in(document);
    zb::TzbXMLImport im(nullptr);
    im.SetModel(&target->model);
    im.SetInputStream(&in);
    state.ResumeTiming();
    im.Execute();
    state.PauseTiming();
    target.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportXML)->Unit(benchmark::kMillisecond)->Iterations(1);

// The peer of the import: the same objects created through the object space.
void BM_CreateThroughObjectSpace(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<Space>("create");
    state.ResumeTiming();
    // The returned vector is a temporary that ends with this statement, so no object reference is
    // left when target is reset below.
    benchmark::DoNotOptimize(target->Build().size());
    state.PauseTiming();
    target.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateThroughObjectSpace)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SchemaOf500Classes(benchmark::State& state) {
  zb::TzbModel model(nullptr);
  zb::TDomainModel& m = *model.DomainModel();
  for (int ns = 0; ns < 5; ++ns) m.NameSpaces().Add("N" + std::to_string(ns));
  for (int i = 0; i < 500; ++i) {
    // Classes are dealt out over the five namespaces in turn, 100 to each: C0 goes to N0 and C7 to
    // N2.
    zb::TModelObject* c = m.AddObject("C" + std::to_string(i), "N" + std::to_string(i % 5), 0);
    for (const char* t : {"String", "Integer", "Float", "Date", "Memo"}) c->AddAttribute(std::string("A") + t, t, 20);
  }
  // A second loop, because a relation may point to a class that comes later. Each class refers to
  // the next, across a namespace border, and C499 closes the ring with N0::C0. The namespace
  // computed for the target is right at the wrap only because 500 is a multiple of 5.
  for (int i = 0; i < 500; ++i)
    m.GetObject("C" + std::to_string(i), "N" + std::to_string(i % 5))
        ->AddRelation("R", "N" + std::to_string((i + 1) % 5) + "::C" + std::to_string((i + 1) % 500),
                      zb::rtAggregation, 0);
  std::string file = File("schema") + ".xsd";
  for (auto _ : state) {
    zb::TzbXMLSchemaGenerator g(nullptr);
    g.SetModel(&model);
    g.GenerateSchema(file);
  }
  std::remove(file.c_str());
  // Clears N0.xsd to N4.xsd from the temporary directory, named after the namespaces added above,
  // so the two loops must use the same count. Removing a file that does not exist does no harm
  // here.
  for (int ns = 0; ns < 5; ++ns) std::remove((vcl::GetTempPath() + "N" + std::to_string(ns) + ".xsd").c_str());
}
// No iteration count is fixed here, so the library repeats the run until the timing is stable
// enough for it.
BENCHMARK(BM_SchemaOf500Classes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
