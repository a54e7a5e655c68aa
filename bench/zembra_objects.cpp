// Creating objects of a three-level class (C derived from B derived from A)
// through the object operations, against the same row writes made directly on
// the adapter's table data sets and with prepared SQLite statements; and
// deleting an owner with 100 composed parts.
//
// The object space over the same adapter: 100,000 objects with an integer, a
// string and a float attribute created through class and property proxies
// (inside BeginUpdate/EndUpdate, all in one transaction) against appending the
// same rows to a table data set; and the three attributes of every object read
// by id through proxies against reading the same rows from one query.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "adapters/sqlite/zbSQLiteAdapter.h"
#include "platform/win/WinFiles.h"
#include "zembra/Core/zbObjects.h"
#include "zembra/Core/zbOperations.h"

namespace {

constexpr int32_t kObjects = 10000;

// The tag separates the databases of different benchmarks, the process id those of different runs.
std::string File(const char* tag) {
  return vcl::GetTempPath() + "zb_objects_bench_" + tag + "_" + std::to_string(::getpid()) + ".db";
}

// A, B (derives A), C (derives B), Owner with a composition of Part.
struct Db {
  std::string file;
  zb::TDomainModel model;
  vcl::TComponentPtr<zb::TzbSQLiteAdapter> adapter = vcl::CreateUnowned<zb::TzbSQLiteAdapter>();
  zb::TzbDatabaseManager manager;
  // Takes the addresses of manager and model, so it must stay declared after them: members are
  // built in this order and destroyed in reverse.
  zb::TObjectOperations ops{&manager, &model};

  explicit Db(const char* tag) : file(File(tag)) {
    std::remove(file.c_str());
    // All classes are added before the generalizations and the relation, which look them up by
    // name.
    for (const char* n : {"A", "B", "C", "Owner", "Part"}) model.AddObject(n, "", 0);
    model.GetObject("B", "")->AddGeneralization("A");
    model.GetObject("C", "")->AddGeneralization("B");
    // Lifts the limit on the target side so that one Owner can hold the 100 parts of the delete
    // benchmark.
    model.GetObject("Owner", "")->AddRelation("Parts", "Part", zb::rtComposition, 0)->SetTargetMaxCount(zb::Unlimited);
    adapter->Database = file;
    adapter->OpenDatabase();
    adapter->ExecQuery("PRAGMA synchronous = OFF");
    manager.SetDatabaseAdapter(adapter.get());
    zb::TDatabaseOperations(&manager, &model).GenerateDatabase(nullptr, false, nullptr);
  }
  // The manager lets go of the adapter before the connection closes, and the file is removed only
  // once nothing has it open.
  ~Db() {
    manager.SetDatabaseAdapter(nullptr);
    adapter->CloseDatabase();
    std::remove(file.c_str());
  }
  zb::TModelObject* Class(const char* n) { return model.GetObject(n, ""); }
};

void BM_CreateThroughObjectOperations(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Db db("ops");
    state.ResumeTiming();
    // A single transaction spans all objects, so the commit is paid once and not per object. The
    // two peer benchmarks do the same, which keeps the three comparable.
    db.manager.StartTransaction();
    zb::TModelObject* c = db.Class("C");
    int64_t sum = 0;
    for (int32_t i = 0; i < kObjects; ++i) sum += db.ops.CreateObject(c);
    db.manager.CommitTransaction();
    benchmark::DoNotOptimize(sum);
  }
}

// The same three inserts and two updates per object on the adapter's tables.
void BM_CreateSameRowsOnTheAdapter(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Db db("rows");
    state.ResumeTiming();
    zb::TzbSQLiteAdapter& a = *db.adapter;
    a.StartTransaction();
    // The tables are opened after the clock has started, so opening them is part of the measured
    // time.
    zb::TzbDataSetPtr ta = a.OpenTable("A", false, ""), tb = a.OpenTable("B", false, ""),
                      tc = a.OpenTable("C", false, "");
    const int32_t classId = db.Class("C")->Id();
    int64_t sum = 0;
    // The rows refer to each other, so it takes two passes per object. C, B and A are inserted
    // first, and ObjectId is read back after each Post; only then are the ids known that go into
    // B.A, C.B and C.A. ChildId of both the B and the A row holds the id of the C row.
    for (int32_t i = 0; i < kObjects; ++i) {
      tc->Append();
      tc->FieldByName("ClassId")->SetValue(classId);
      tc->Post();
      const int32_t c = tc->FieldByName("ObjectId")->AsInteger();
      tb->Append();
      tb->FieldByName("ClassId")->SetValue(classId);
      tb->FieldByName("ChildId")->SetValue(c);
      tb->Post();
      const int32_t b = tb->FieldByName("ObjectId")->AsInteger();
      ta->Append();
      ta->FieldByName("ClassId")->SetValue(classId);
      ta->FieldByName("ChildId")->SetValue(c);
      ta->Post();
      const int32_t aId = ta->FieldByName("ObjectId")->AsInteger();
      // Edit works on the current record, so the row is located by its id first.
      tb->Locate("ObjectId", vcl::Variant(b), 0);
      tb->Edit();
      tb->FieldByName("A")->SetValue(aId);
      tb->Post();
      tc->Locate("ObjectId", vcl::Variant(c), 0);
      tc->Edit();
      tc->FieldByName("B")->SetValue(b);
      tc->FieldByName("A")->SetValue(aId);
      tc->Post();
      sum += c;
    }
    a.CommitTransaction();
    benchmark::DoNotOptimize(sum);
  }
}

// The same statements prepared on SQLite itself.
void BM_CreateSameRowsSQLitePrepared(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string file;
    {
      // Db is used here only to generate the schema. The inner scope ends before the plain SQLite
      // connection opens, so that connection works on the copy with the adapter already gone.
      Db db("sqlite");
      file = db.file + ".copy";
      // VACUUM INTO fails if the target exists and is not empty, so a leftover copy has to go
      // first.
      std::remove(file.c_str());
      db.adapter->ExecQuery("VACUUM INTO '" + file + "'");
    }
    sqlite3* s = nullptr;
    sqlite3_open(file.c_str(), &s);
    // The setting belongs to the connection and is not stored in the file, so the copy needs it
    // again to match the adapter runs.
    sqlite3_exec(s, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_exec(s, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt *ic, *ib, *ia, *ub, *uc;
    // Preparation happens once per iteration with the clock running; the loop below only binds and
    // steps.
    sqlite3_prepare_v2(s, "INSERT INTO \"C\" (\"ClassId\") VALUES (?)", -1, &ic, nullptr);
    sqlite3_prepare_v2(s, "INSERT INTO \"B\" (\"ClassId\", \"ChildId\") VALUES (?, ?)", -1, &ib, nullptr);
    sqlite3_prepare_v2(s, "INSERT INTO \"A\" (\"ClassId\", \"ChildId\") VALUES (?, ?)", -1, &ia, nullptr);
    sqlite3_prepare_v2(s, "UPDATE \"B\" SET \"A\" = ? WHERE \"ObjectId\" = ?", -1, &ub, nullptr);
    sqlite3_prepare_v2(s, "UPDATE \"C\" SET \"B\" = ?, \"A\" = ? WHERE \"ObjectId\" = ?", -1, &uc, nullptr);
    // These statements return no rows, so one step completes them. The reset is needed before the
    // same statement can be bound and run again.
    auto run = [](sqlite3_stmt* st) {
      sqlite3_step(st);
      sqlite3_reset(st);
    };
    int64_t sum = 0;
    for (int32_t i = 0; i < kObjects; ++i) {
      // The 3 goes into ClassId, where the adapter benchmark writes the id of class C. C is the
      // third class that Db adds, so a change to the order there has to be checked against this
      // value.
      sqlite3_bind_int(ic, 1, 3);
      run(ic);
      // Must be read before the next insert, which replaces the value. It is used as ObjectId in
      // the updates, so ObjectId has to be the rowid of the table.
      const int32_t c = static_cast<int32_t>(sqlite3_last_insert_rowid(s));
      sqlite3_bind_int(ib, 1, 3);
      sqlite3_bind_int(ib, 2, c);
      run(ib);
      const int32_t b = static_cast<int32_t>(sqlite3_last_insert_rowid(s));
      sqlite3_bind_int(ia, 1, 3);
      sqlite3_bind_int(ia, 2, c);
      run(ia);
      const int32_t a = static_cast<int32_t>(sqlite3_last_insert_rowid(s));
      // Parameters count from 1 in the order of the question marks: the new value of A comes
      // first, the ObjectId to match second.
      sqlite3_bind_int(ub, 1, a);
      sqlite3_bind_int(ub, 2, b);
      run(ub);
      sqlite3_bind_int(uc, 1, b);
      sqlite3_bind_int(uc, 2, a);
      sqlite3_bind_int(uc, 3, c);
      run(uc);
      sum += c;
    }
    // Statements are finalized before the connection closes, because sqlite3_close refuses to
    // close while any are left.
    for (sqlite3_stmt* st : {ic, ib, ia, ub, uc}) sqlite3_finalize(st);
    sqlite3_exec(s, "COMMIT", nullptr, nullptr, nullptr);
    state.PauseTiming();
    sqlite3_close(s);
    std::remove(file.c_str());
    // The clock has to be running again when the body ends, since the next iteration begins by
    // pausing it.
    state.ResumeTiming();
    benchmark::DoNotOptimize(sum);
  }
}

// Deleting an owner with 100 composed parts (the parts are deleted with it).
void BM_DeleteOwnerWith100Parts(benchmark::State& state) {
  // One database serves all iterations. Each creates its own owner and deletes it again, so the
  // tables do not fill up from one iteration to the next.
  Db db("delete");
  zb::TModelObject* owner = db.Class("Owner");
  zb::TModelRelation* parts = owner->GetRelation("Parts");
  for (auto _ : state) {
    state.PauseTiming();
    // The owner and its parts are committed with the clock stopped, so the timed transaction holds
    // the delete and its commit alone.
    db.manager.StartTransaction();
    const int32_t o = db.ops.CreateObject(owner);
    for (int i = 0; i < 100; ++i) db.ops.CreateObjectRelation(parts, o, 0);
    db.manager.CommitTransaction();
    state.ResumeTiming();
    db.manager.StartTransaction();
    db.ops.DeleteObject(owner, o, zb::dmCheckParents);
    db.manager.CommitTransaction();
  }
}

constexpr int32_t kProxyObjects = 100000;

// One class Item (N Integer, S String(40), F Float) in an object space.
struct Space {
  std::string file;
  std::shared_ptr<zb::TDomainModel> model = std::make_shared<zb::TDomainModel>();
  vcl::TComponentPtr<zb::TzbSQLiteAdapter> adapter = vcl::CreateUnowned<zb::TzbSQLiteAdapter>();
  zb::TzbRef<zb::TzbDatabase> db;
  // Column names the model gave to the three attributes. The table and SQL benchmarks use them,
  // while the proxies go by the attribute names.
  std::string n, s, f;

  explicit Space(const char* tag) : file(File(tag)) {
    std::remove(file.c_str());
    zb::TModelObject* item = model->AddObject("Item", "", 0);
    n = item->AddAttribute("N", "Integer", 0)->FieldName();
    s = item->AddAttribute("S", "String", 40)->FieldName();
    f = item->AddAttribute("F", "Float", 0)->FieldName();
    adapter->Database = file;
    adapter->OpenDatabase();
    adapter->ExecQuery("PRAGMA synchronous = OFF");
    db = new zb::TzbDatabase(model, zb::TzbDatabaseEvents{});
    db->SetAdapter(adapter.get());
    db->GenerateDatabase(nullptr, false, nullptr);
  }
  // The object space is detached and its reference dropped while the adapter is still open; the
  // connection closes after that and the file goes last.
  ~Space() {
    db->Detach();
    db.Reset();
    adapter->CloseDatabase();
    std::remove(file.c_str());
  }
  // Fills the class through proxies.
  void Fill(int32_t count) {
    zb::TzbRef<zb::IzbClass> cls = db->GetClasses("Item");
    db->StartTransaction();
    for (int32_t i = 0; i < count; ++i) {
      zb::TzbRef<zb::IzbObject> o = cls->CreateObject();
      o->BeginUpdate();
      o->GetProperties("N")->SetAsInteger(i);
      o->GetProperties("S")->SetAsString("item " + std::to_string(i));
      o->GetProperties("F")->SetAsFloat(i * 0.5);
      o->EndUpdate();
    }
    db->CommitTransaction();
  }
};

void BM_CreateThroughProxies(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Space sp("proxies");
    state.ResumeTiming();
    sp.Fill(kProxyObjects);
  }
}

// The same rows (with ClassId) appended to the adapter's table data set.
void BM_AppendSameRowsToATable(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Space sp("append");
    state.ResumeTiming();
    zb::TzbSQLiteAdapter& a = *sp.adapter;
    const int32_t classId = sp.model->GetObject("Item", "")->Id();
    a.StartTransaction();
    zb::TzbDataSetPtr t = a.OpenTable("Item", false, "");
    for (int32_t i = 0; i < kProxyObjects; ++i) {
      t->Append();
      // Plain table rows carry no class by themselves, so ClassId is set here by hand; in Fill the
      // class proxy stands for it.
      t->FieldByName("ClassId")->SetAsInteger(classId);
      t->FieldByName(sp.n)->SetAsInteger(i);
      t->FieldByName(sp.s)->SetAsString("item " + std::to_string(i));
      t->FieldByName(sp.f)->SetAsFloat(i * 0.5);
      t->Post();
    }
    a.CommitTransaction();
  }
}

// Both read benchmarks share this space. The flag makes the fill happen on the first call only,
// and both call it before their timed loop, so neither measures it.
Space& Filled() {
  static Space sp("read");
  static bool done = false;
  if (!done) {
    sp.Fill(kProxyObjects);
    done = true;
  }
  return sp;
}

// Reading by id through proxies; with range(0) = 1 inside one transaction.
void BM_ReadThroughProxies(benchmark::State& state) {
  Space& sp = Filled();
  zb::TzbRef<zb::IzbClass> cls = sp.db->GetClasses("Item");
  for (auto _ : state) {
    if (state.range(0)) sp.db->StartTransaction();
    double sum = 0;
    // Walks ids 1 to kProxyObjects without a search, which holds as long as Fill is the only one
    // to create objects in this database.
    for (int32_t id = 1; id <= kProxyObjects; ++id) {
      zb::TzbRef<zb::IzbObject> o = cls->GetObject(id);
      sum += o->GetProperties("N")->GetAsInteger();
      // The length brings the string into the sum, so it has to be fetched like the two numbers;
      // "item 0" adds 6.
      sum += static_cast<double>(o->GetProperties("S")->GetAsString().size());
      sum += o->GetProperties("F")->GetAsFloat();
    }
    if (state.range(0)) sp.db->CommitTransaction();
    benchmark::DoNotOptimize(sum);
  }
}

void BM_ReadSameRowsFromOneQuery(benchmark::State& state) {
  Space& sp = Filled();
  for (auto _ : state) {
    // Ordering by ObjectId visits the rows in the same order as the loop over ids in
    // BM_ReadThroughProxies.
    zb::TzbDataSetPtr q = sp.adapter->OpenQuery(
        "SELECT \"" + sp.n + "\", \"" + sp.s + "\", \"" + sp.f + "\" FROM \"Item\" ORDER BY \"ObjectId\"", nullptr, false);
    // Positions follow the SELECT list above. The fields are looked up once and give the values of
    // the current record as the query advances.
    vcl::TField* n = q->Fields()[0];
    vcl::TField* s = q->Fields()[1];
    vcl::TField* f = q->Fields()[2];
    double sum = 0;
    for (q->First(); !q->Eof(); q->Next())
      sum += n->AsInteger() + static_cast<double>(s->AsString().size()) + f->AsFloat();
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

BENCHMARK(BM_CreateThroughProxies)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AppendSameRowsToATable)->Unit(benchmark::kMillisecond)->Iterations(3);
// Runs twice, first without and then with a transaction around the reads; the argument arrives as
// state.range(0).
BENCHMARK(BM_ReadThroughProxies)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadSameRowsFromOneQuery)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CreateThroughObjectOperations)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CreateSameRowsOnTheAdapter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CreateSameRowsSQLitePrepared)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeleteOwnerWith100Parts)->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
