/*
 * Checks that a model saved through a storage component comes back identical, for text model files
 * and for tables in SQLite, and that refused or failed operations leave the earlier data usable.
 * Seeded random models are saved, loaded through a TzbModel and compared as text images; fixed
 * models pin the file layout and the error texts. Loading usually happens on demand, when
 * DomainModel() is first asked for, so a test that wants stored data read again calls UnloadModel
 * first. Faults are injected through a global file hook or through an adapter wrapped around the
 * SQLite one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/classes/Streaming.h"
#include "platform/win/AtomicFile.h"
#include "support/ModelSnapshot.h"
#include "support/TempDir.h"
#include "support/TextFiles.h"
#include "support/ZbAdapters.h"
#include "zembra/Core/zbModelStorage.h"
#include "zembra/Core/zbUtils.h"

namespace {

using nvltest::ReadText;
using nvltest::WriteText;
using zb::TDomainModel;
using zb::TzbDBModelStorage;
using zb::TzbModel;
using zb::TzbModelStorage;

// A random model over the namespaces "A" and "B" (storage order): classes with
// attributes first, then the relations of A, then those of B, so that loading
// (classes of all storages, then the relations storage by storage) replays the
// same steps. `flags`: calculated and required members too.
void RandomModel(TDomainModel& m, uint32_t seed, bool flags) {
  // The standard fixes the output of mt19937, so a seed gives the same numbers on every platform.
  // Each pick consumes one number: adding, removing or reordering a pick changes everything
  // generated after it, including the models behind the fixed seeds used in the tests below.
  std::mt19937 rnd(seed);
  // Yields 0 to n - 1. n must be above zero, since the remainder by zero is undefined; the callers
  // pass constants or sizes that are at least 1.
  auto pick = [&](int32_t n) { return static_cast<int32_t>(rnd() % static_cast<uint32_t>(n)); };
  const char* nss[] = {"A", "B"};
  const char* types[] = {"String", "Integer", "Float", "Boolean", "DateTime", "Money", "Memo"};
  m.NameSpaces().Add("A");
  m.NameSpaces().Add("B");
  vcl::TStringList types2;
  types2.Add("Money=Currency");
  // The round-trip tests hand this same list to the loading model with SetDomainTypes before they
  // compare images.
  m.SetModelTypes(types2);
  std::vector<zb::TModelObject*> classes[2];
  int32_t id = 1;
  for (int32_t n = 0; n < 2; ++n) {
    const int32_t count = 1 + pick(5);
    for (int32_t i = 0; i < count; ++i) {
      // Classes with an odd index get a Cyrillic suffix, such as ClsA1Юникод, so names outside
      // ASCII pass through both storage formats. Table names stay plain.
      const std::string name = std::string("Cls") + nss[n] + std::to_string(i) + (i % 2 ? "Юникод" : "");
      // id is not reset between the namespaces, so class ids are unique in the whole model. With
      // at most five classes in each, they run from 10 to 100, while relation ids start at 101.
      zb::TModelObject* c = m.AddObject(name, nss[n], id * 10);
      c->SetTableName(std::string("T_") + nss[n] + std::to_string(i));
      c->SetIsAbstract(pick(4) == 0);
      const int32_t attrs = pick(4);
      for (int32_t j = 0; j < attrs; ++j) {
        const char* type = types[pick(7)];
        // The argument 7 must match the length of types. Only String gets a size, 1 to 80; the
        // comparison goes through std::string so that it compares text rather than pointers.
        zb::TModelAttribute* a = c->AddAttribute("Attr" + std::to_string(id) + "_" + std::to_string(j), type, type == std::string("String") ? 1 + pick(80) : 0);
        a->SetFieldName("F" + std::to_string(id) + "_" + std::to_string(j));
        // These picks are drawn only with flags set, so one seed gives different models for the
        // two values of flags, not the same model with and without flags.
        if (flags) {
          a->SetCalculated(pick(3) == 0);
          a->SetRequired(pick(3) == 0);
          if (a->Required()) a->SetRequiredMsg("Нужно 'значение' " + std::to_string(j));
        }
      }
      classes[n].push_back(c);
      ++id;
    }
  }
  int32_t rid = 1;
  for (int32_t n = 0; n < 2; ++n) {
    // Inheritance inside the namespace: a later class may derive from an earlier one.
    for (size_t i = 1; i < classes[n].size(); ++i)
      if (pick(3) == 0) {
        // pick(i) stays below i, so the parent always comes earlier in the list and inheritance
        // cannot form a cycle: class 2 may derive from class 0 or 1, never from itself or class 3.
        zb::TModelRelation* g = classes[n][i]->AddGeneralization(classes[n][static_cast<size_t>(pick(static_cast<int32_t>(i)))]->FullName());
        g->SetFieldName("ParentId" + std::to_string(i));
      }
    for (zb::TModelObject* c : classes[n]) {
      const int32_t rels = pick(3);
      for (int32_t j = 0; j < rels; ++j) {
        const int32_t tn = pick(2);
        // The target may lie in either namespace and may be the source class itself, which is how
        // a refused composition can arise.
        zb::TModelObject* target = classes[tn][static_cast<size_t>(pick(static_cast<int32_t>(classes[tn].size())))];
        const zb::TRelationType type = pick(2) ? zb::rtAggregation : zb::rtComposition;
        zb::TModelRelation* r;
        try {
          r = c->AddRelation("Rel" + std::to_string(rid), target->FullName(), type, 100 + rid);
        } catch (const vcl::Exception&) {
          // Leaving here skips ++rid, so the next accepted relation takes the unused number and
          // names and ids stay without gaps.
          continue;  // a composition the model refuses (a cycle)
        }
        r->SetFieldName("RF" + std::to_string(rid));
        r->SetTableName("Link" + std::to_string(rid));
        r->SetTargetMinCount(pick(2));
        // The minimum is 0 or 1 and a limited maximum is 1 to 5, so the minimum never exceeds the
        // maximum.
        r->SetTargetMaxCount(pick(2) ? zb::Unlimited : 1 + pick(5));
        if (flags && pick(2)) {
          r->SetRequired(true);
          r->SetRequiredMsg("Связь " + std::to_string(rid));
        }
        ++rid;
      }
    }
  }
}

// Without calculated and required data, which the table storage does not keep.
std::string ImageWithoutFlags(const TDomainModel& m) {
  std::string s = zbtest::ModelImage(m);
  return s;
}

// A model with two storages attached, for namespaces A and B. The callback must return a storage
// that is already configured, because SetModel checks a database storage's tables against those
// attached before it. A is attached before B to keep the order in which RandomModel adds the
// namespaces. The raw pointers belong to owner and are valid only as long as this object.
struct TwoStorages {
  explicit TwoStorages(const std::function<zb::TzbCustomModelStorage*(vcl::TComponent*, const std::string&)>& make) {
    model = vcl::Create<TzbModel>(owner.get());
    a = make(owner.get(), "A");
    b = make(owner.get(), "B");
    a->SetModel(model);
    b->SetModel(model);
  }
  vcl::TComponentPtr<vcl::TComponent> owner = vcl::CreateUnowned<vcl::TComponent>();
  TzbModel* model;
  zb::TzbCustomModelStorage* a;
  zb::TzbCustomModelStorage* b;
};

// Saves each random model through two storages, one file per namespace, and reads it back. The
// same two files are overwritten for every seed, so leftovers of the previous model would show up
// as a difference.
TEST(ModelFileStorage, RandomModelsRoundTripThroughTheModelFile) {
  nvltest::TempDir dir;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    TDomainModel source;
    RandomModel(source, seed, true);
    TwoStorages s([&](vcl::TComponent* owner, const std::string& ns) -> zb::TzbCustomModelStorage* {
      auto* st = vcl::Create<TzbModelStorage>(owner);
      st->SetName("Storage" + ns);
      st->SetNameSpace(ns);
      st->SetFileName(dir.File("model" + ns + ".dfm"));
      return st;
    });
    s.a->SaveModel(&source, false);
    s.b->SaveModel(&source, false);
    // The files hold the model; the components keep nothing.
    EXPECT_EQ(static_cast<TzbModelStorage*>(s.a)->Objects().Count(), 0);
    EXPECT_EQ(static_cast<TzbModelStorage*>(s.b)->Relations().Count(), 0);
    // The source is a separate TDomainModel, so nothing has reached s.model yet. The DomainModel()
    // call in the comparison below makes it read both files.
    s.model->SetDomainTypes(source.ModelTypes());
    ASSERT_EQ(zbtest::ModelImage(*s.model->DomainModel()), zbtest::ModelImage(source)) << "seed " << seed;
    // Checked again because loading also passes through the storage: the objects it reads must not
    // stay in the component.
    EXPECT_EQ(static_cast<TzbModelStorage*>(s.a)->Objects().Count(), 0);
    EXPECT_EQ(s.a->NameSpace(), "A");
    EXPECT_EQ(s.a->Name(), "StorageA");
  }
}

// With no FileName set, SaveModel leaves the classes and relations in the storage's own
// collections, and they travel with the component's streamed text.
TEST(ModelFileStorage, CollectionsWithoutAFileAreStoredWithTheComponent) {
  TDomainModel source;
  RandomModel(source, 7, true);
  auto owner = vcl::CreateUnowned<vcl::TComponent>();
  auto* st = vcl::Create<TzbModelStorage>(owner.get());
  st->SetName("Storage1");
  st->SetNameSpace("A");
  st->SaveModel(&source, false);
  // RandomModel makes at least one class per namespace, so an empty collection here would mean the
  // text comparison below proves nothing.
  ASSERT_GT(st->Objects().Count(), 0);
  const std::string text = vcl::WriteComponentText(*st);
  // Names must be unique within one owner, so a second owner lets the copy carry the name Storage1
  // too. The name is part of the text that is compared.
  auto owner2 = vcl::CreateUnowned<vcl::TComponent>();
  auto* copy = vcl::Create<TzbModelStorage>(owner2.get());
  copy->SetName("Storage1");
  vcl::ReadComponentText(*copy, text);
  EXPECT_EQ(copy->NameSpace(), "A");
  EXPECT_EQ(vcl::WriteComponentText(*copy), text);
}

// The layout of the text form, pinned on a small model.
TEST(ModelFileStorage, GoldenModelFile) {
  nvltest::TempDir dir;
  TDomainModel m;
  // Only Sales is saved below. Party belongs to Common, so it is missing from the expected Objects
  // and appears only as the target of relations.
  m.NameSpaces().Add("Sales");
  m.NameSpaces().Add("Common");
  zb::TModelObject* party = m.AddObject("Party", "Common", 1);
  party->SetTableName("Parties");
  party->SetIsAbstract(true);
  party->AddAttribute("Name", "String", 80)->SetFieldName("Name");
  zb::TModelObject* client = m.AddObject("Client", "Sales", 2);
  client->SetTableName("Clients");
  zb::TModelAttribute* note = client->AddAttribute("Note", "Memo", 0);
  note->SetFieldName("Note");
  note->SetRequired(true);
  note->SetRequiredMsg("Нет 'примечания'");
  zb::TModelObject* order = m.AddObject("Order", "Sales", 3);
  order->SetTableName("Orders");
  // A generalization is given neither name nor id here; the expected text shows the name
  // '~~Common::Party' and Id 0, and carries no counts or relation table.
  client->AddGeneralization("Common::Party")->SetFieldName("PartyId");
  zb::TModelRelation* orders = client->AddRelation("Orders", "Sales::Order", zb::rtComposition, 7);
  orders->SetFieldName("ClientId");
  // Unlimited appears in the file as MaxCount = 2147483647, the largest 32-bit signed integer. The
  // target Sales::Order lies in the storage's own namespace, so no TargetNameSpace line is
  // expected for this relation.
  orders->SetTargetMaxCount(zb::Unlimited);
  zb::TModelRelation* contact = order->AddRelation("Contact", "Common::Party", zb::rtAggregation, 8);
  contact->SetFieldName("ContactId");
  contact->SetTableName("OrderContacts");
  contact->SetTargetMaxCount(1);

  auto owner = vcl::CreateUnowned<vcl::TComponent>();
  auto* st = vcl::Create<TzbModelStorage>(owner.get());
  st->SetName("SalesStorage");
  st->SetNameSpace("Sales");
  st->SetModelName("Shop");
  st->SetFileName(dir.File("sales.dfm"));
  st->SaveModel(&m, false);
  // In this text form a character outside ASCII is written as # and its decimal code, and a quote
  // inside a string is doubled. The required message of Note therefore starts with #1053#1077#1090
  // for its first word and ends with '''', a string holding one quote.
  const std::string golden =
      "object SalesStorage: TzbModelStorage\n"
      "  ModelName = 'Shop'\n"
      "  NameSpace = 'Sales'\n"
      "  FileName = '" + dir.File("sales.dfm") + "'\n"
      "  Objects = <\n"
      "    item\n"
      "      Name = 'Client'\n"
      "      TableName = 'Clients'\n"
      "      Id = 2\n"
      "      Attributes = <\n"
      "        item\n"
      "          Name = 'Note'\n"
      "          FieldName = 'Note'\n"
      "          TypeName = 'Memo'\n"
      "          RequiredMsg = #1053#1077#1090' '''#1087#1088#1080#1084#1077#1095#1072#1085#1080#1103''''\n"
      "          Required = True\n"
      "        end>\n"
      "    end\n"
      "    item\n"
      "      Name = 'Order'\n"
      "      TableName = 'Orders'\n"
      "      Id = 3\n"
      "      Attributes = <>\n"
      "    end>\n"
      "  Relations = <\n"
      "    item\n"
      "      Name = '~~Common::Party'\n"
      "      FieldName = 'PartyId'\n"
      "      Id = 0\n"
      "      RelationType = rtGeneralization\n"
      "      SourceObject = 'Client'\n"
      "      TargetObject = 'Common::Party'\n"
      "      TargetNameSpace = 'Common'\n"
      "    end\n"
      "    item\n"
      "      Name = 'Orders'\n"
      "      FieldName = 'ClientId'\n"
      "      Id = 7\n"
      "      RelationType = rtComposition\n"
      "      SourceObject = 'Client'\n"
      "      TargetObject = 'Sales::Order'\n"
      "      RelationTableName = 'Orders'\n"
      "      MaxCount = 2147483647\n"
      "      MinCount = 0\n"
      "    end\n"
      "    item\n"
      "      Name = 'Contact'\n"
      "      FieldName = 'ContactId'\n"
      "      Id = 8\n"
      "      RelationType = rtAggregation\n"
      "      SourceObject = 'Order'\n"
      "      TargetObject = 'Common::Party'\n"
      "      TargetNameSpace = 'Common'\n"
      "      RelationTableName = 'OrderContacts'\n"
      "      MaxCount = 1\n"
      "      MinCount = 0\n"
      "    end>\n"
      "end\n";
  // The literal above uses bare line feeds while the file has CR LF line ends, so each \n is
  // widened to a pair before the byte-for-byte comparison.
  std::string crlf;
  for (char c : golden) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(ReadText(dir.File("sales.dfm")), crlf);
}

// A failed save at any step of the file replacement leaves the previous file,
// and the model loads from it unchanged.
TEST(ModelFileStorage, AFailedSaveLeavesThePreviousFile) {
  nvltest::TempDir dir;
  TDomainModel first, second;
  RandomModel(first, 3, true);
  RandomModel(second, 4, true);
  const std::string file = dir.File("m.dfm");
  auto owner = vcl::CreateUnowned<vcl::TComponent>();
  auto* st = vcl::Create<TzbModelStorage>(owner.get());
  st->SetNameSpace("A");
  st->SetFileName(file);
  st->SaveModel(&first, false);
  const std::string before = ReadText(file);
  for (const char* step : {"create", "write", "flush", "rename"}) {
    // The hook is called with the name of each step of the file replacement and throws at the
    // chosen one. The two models come from different seeds, so a partly or fully replaced file
    // would differ from before.
    vcl::AtomicSaveFaultHook() = [step](const char* s) {
      if (std::string(s) == step) throw std::runtime_error("injected");
    };
    EXPECT_ANY_THROW(st->SaveModel(&second, false)) << step;
    // The hook is global: left in place, it would also break saves in later tests.
    // EXPECT_ANY_THROW does not end the test, so this line is reached even when the save does not
    // throw.
    vcl::AtomicSaveFaultHook() = nullptr;
    EXPECT_EQ(ReadText(file), before) << step;
    // The collections are filled for writing and must be emptied on the failure path as well.
    EXPECT_EQ(st->Objects().Count(), 0);
  }
  // One entry in the directory means that no temporary file of a failed save was left beside
  // m.dfm.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// Every truncation of a model file is refused with the parser's error or loads
// a model; the storage's own properties never change, and a refused file leaves
// the model unloaded.
TEST(ModelFileStorage, TruncatedFilesAreRefusedOrLoadWhole) {
  nvltest::TempDir dir;
  TDomainModel source;
  RandomModel(source, 11, true);
  const std::string file = dir.File("m.dfm");
  TwoStorages s([&](vcl::TComponent* owner, const std::string& ns) -> zb::TzbCustomModelStorage* {
    auto* st = vcl::Create<TzbModelStorage>(owner);
    st->SetName("S" + ns);
    st->SetNameSpace(ns);
    // Storage B gets no file and its collections stay empty, so any refusal in the loop comes from
    // the file of A.
    if (ns == "A") st->SetFileName(file);
    return st;
  });
  s.a->SaveModel(&source, false);
  const std::string text = ReadText(file);
  int32_t refused = 0;
  for (size_t len = 0; len < text.size(); ++len) {
    WriteText(file, text.substr(0, len));
    // Without unloading, LoadModel could not be told apart from an earlier success, and
    // ModelLoaded() would say nothing about this length.
    s.model->UnloadModel();
    try {
      // Only vcl::Exception is caught below; an error of another type escapes and fails the test.
      s.model->LoadModel();
    } catch (const vcl::Exception& e) {
      ++refused;
      EXPECT_FALSE(s.model->ModelLoaded());
    }
    EXPECT_EQ(s.a->NameSpace(), "A");
    EXPECT_EQ(static_cast<TzbModelStorage*>(s.a)->FileName(), file);
    EXPECT_EQ(s.a->Name(), "SA");
    EXPECT_EQ(s.a->Model(), s.model);
    EXPECT_EQ(static_cast<TzbModelStorage*>(s.a)->Objects().Count(), 0);
  }
  // At most nine prefixes may load, for example those that lose only the line break after the last
  // end. For a file of 1000 bytes, at least 991 lengths must be refused.
  EXPECT_GT(refused, static_cast<int32_t>(text.size()) - 10);
}

TEST(ModelFileStorage, ADamagedFileNamesItsLineAndTheFileNeverRenamesTheStorage) {
  nvltest::TempDir dir;
  const std::string file = dir.File("m.dfm");
  auto owner = vcl::CreateUnowned<vcl::TComponent>();
  auto* model = vcl::Create<TzbModel>(owner.get());
  auto* st = vcl::Create<TzbModelStorage>(owner.get());
  st->SetName("Mine");
  st->SetNameSpace("A");
  st->SetFileName(file);
  st->SetModel(model);
  WriteText(file,
            "object Other: TzbModelStorage\n  NameSpace = 'B'\n  FileName = 'elsewhere'\n  ModelName = 'X'\n"
            "  OnDeleteObject = StorageDelete\n  Objects = <\n    item\n      Name = 'C'\n      Id = 1\n"
            "      Attributes = <>\n    end>\nend\n");
  // The first use of the model reads the file. Its class becomes A::C although the file says
  // NameSpace = 'B': only the collections are taken, and the storage's own properties win.
  EXPECT_EQ(model->DomainModel()->ObjectCount(), 1);
  EXPECT_EQ(model->DomainModel()->Objects(0)->FullName(), "A::C");
  EXPECT_EQ(st->Name(), "Mine");
  EXPECT_EQ(st->NameSpace(), "A");
  EXPECT_EQ(st->FileName(), file);
  EXPECT_EQ(st->ModelName(), "");
  EXPECT_EQ(st->Model(), model);

  WriteText(file, "object Other: TzbModelStorage\n  Objects = <\n    item\n      Name = 'C'\n      Id = 'x'\n"
                  "      Attributes = <>\n    end>\nend\n");
  // The bad value, a string where Id needs an integer, stands on the fifth line of the new text,
  // which the message must name.
  model->UnloadModel();
  const std::string damaged = zbtest::RaisedText([&] { model->LoadModel(); });
  EXPECT_NE(damaged.find("line 5"), std::string::npos) << damaged;
  EXPECT_FALSE(model->ModelLoaded());
  // A model file holds no components: a nested one is refused, never made.
  WriteText(file, "object Other: TzbModelStorage\n  object Inner: TzbModel\n    ModelName = 'X'\n  end\nend\n");
  EXPECT_EQ(zbtest::RaisedText([&] { model->LoadModel(); }),
            "Файл модели " + file + " содержит лишний объект Inner on line 2");
  // Had the nested component been created and its properties read, a model named X could be found
  // here.
  EXPECT_EQ(zb::FindModel("X"), nullptr);
  WriteText(file, "object Other: TzbModel\nend\n");
  // A root object of another class is refused with that class named in the message. No unload is
  // needed, since the failed loads before left the model unloaded.
  EXPECT_NE(zbtest::RaisedText([&] { model->LoadModel(); }).find("TzbModel"), std::string::npos);
  std::filesystem::remove(file);
  EXPECT_NE(zbtest::RaisedText([&] { model->LoadModel(); }).find(file), std::string::npos);
}

// ---------------------------------------------------------------------------
// Database storage on SQLite

// Hands out the inner adapter's data sets with a hook on every post.
class TPostFaultAdapter : public zb::TzbCustomDatabaseAdapter {
 public:
  // Takes over the inner adapter's syntax parameters so that SQL is built for the real database.
  // Inner is not owned and must outlive this adapter.
  TPostFaultAdapter(vcl::TComponent* owner, zb::TzbCustomDatabaseAdapter* inner)
      : zb::TzbCustomDatabaseAdapter(owner), Inner(inner) {
    FQuerySyntaxParams = inner->QuerySyntaxParams();
  }
  zb::TzbCustomDatabaseAdapter* Inner;
  // Counts posts over all tables opened through OpenTable until a test resets it. FailAt is a
  // zero-based position in that count; -1 never matches.
  int32_t Posts = 0;
  int32_t FailAt = -1;
  void SetupConnection(const vcl::TStrings&) override {}
  void OpenDatabase() override { Inner->OpenDatabase(); }
  void CloseDatabase() override { Inner->CloseDatabase(); }
  void StartTransaction() override { Inner->StartTransaction(); }
  void CommitTransaction() override { Inner->CommitTransaction(); }
  void RollbackTransaction() override { Inner->RollbackTransaction(); }
  bool InTransaction() override { return Inner->InTransaction(); }
  void CreateTable(const std::string& n, vcl::TFieldDefs& f, vcl::TIndexDefs& i) override { Inner->CreateTable(n, f, i); }
  void CloneTable(vcl::TDataSet& s, const std::string& n, vcl::TFieldDefs& f, vcl::TIndexDefs& i) override {
    Inner->CloneTable(s, n, f, i);
  }
  zb::TzbDataSetPtr OpenTable(const std::string& n, bool ro, const std::string& f) override {
    zb::TzbDataSetPtr ds = Inner->OpenTable(n, ro, f);
    // The hook captures this, so the adapter must outlive the data sets it hands out. Data sets
    // from OpenQuery get no hook and are not counted.
    ds->BeforePost = [this](vcl::TDataSet&) {
      // The count moves on even when the post fails: with FailAt 0 the first post throws, Posts
      // becomes 1 and later posts go through.
      if (Posts++ == FailAt) throw vcl::Exception("injected post failure");
    };
    return ds;
  }
  bool TableExists(const std::string& n) override { return Inner->TableExists(n); }
  zb::TzbDataSetPtr OpenQuery(const std::string& sql, vcl::TDataSource* m, bool live) override {
    return Inner->OpenQuery(sql, m, live);
  }
  void ExecQuery(const std::string& sql) override { Inner->ExecQuery(sql); }
};

// One database serves all 40 seeds, so each save has to replace the rows of the previous model.
// Each namespace has its own three tables, because storages of one model may not share any.
TEST(ModelDBStorage, RandomModelsRoundTripThroughTheModelTables) {
  nvltest::TempDir dir;
  zbtest::TAdapterPtr sqlite = zbtest::OpenSQLite(dir.File("model.db"));
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    TDomainModel source;
    RandomModel(source, seed, false);
    TwoStorages s([&](vcl::TComponent* owner, const std::string& ns) -> zb::TzbCustomModelStorage* {
      auto* st = vcl::Create<TzbDBModelStorage>(owner);
      st->SetNameSpace(ns);
      st->SetObjectTableName("Objects" + ns);
      st->SetAttributeTableName("Attributes" + ns);
      st->SetRelationTableName("Relations" + ns);
      st->SetDatabaseAdapter(sqlite.get());
      return st;
    });
    s.a->SaveModel(&source, false);
    s.b->SaveModel(&source, false);
    s.model->SetDomainTypes(source.ModelTypes());
    ASSERT_EQ(zbtest::ModelImage(*s.model->DomainModel()), ImageWithoutFlags(source)) << "seed " << seed;
  }
}

TEST(ModelDBStorage, AFailureAtAnyPostLeavesThePreviousModel) {
  nvltest::TempDir dir;
  zbtest::TAdapterPtr sqlite = zbtest::OpenSQLite(dir.File("model.db"));
  auto owner = vcl::CreateUnowned<vcl::TComponent>();
  auto* faults = vcl::Create<TPostFaultAdapter>(owner.get(), sqlite.get());
  auto* model = vcl::Create<TzbModel>(owner.get());
  auto* st = vcl::Create<TzbDBModelStorage>(owner.get());
  st->SetNameSpace("A");
  st->SetDatabaseAdapter(faults);
  st->SetModel(model);
  TDomainModel first, second;
  RandomModel(first, 21, false);
  RandomModel(second, 22, false);
  st->SaveModel(&first, false);
  const std::string expected = zbtest::ModelImage(*model->DomainModel());
  faults->Posts = 0;
  // A trial run counts how many posts it takes to replace first by second. Saving first again then
  // restores the starting state, so every failing run below repeats the same sequence.
  st->SaveModel(&second, false);
  const int32_t posts = faults->Posts;
  ASSERT_GT(posts, 3);
  st->SaveModel(&first, false);
  // With 12 posts, for instance, at runs from 0 to 11, and each position fails once. As every
  // failed save must leave first in the tables, no new save is needed between the rounds.
  for (int32_t at = 0; at < posts; ++at) {
    faults->Posts = 0;
    faults->FailAt = at;
    EXPECT_EQ(zbtest::RaisedText([&] { st->SaveModel(&second, false); }), "injected post failure");
    faults->FailAt = -1;
    // The failed save must have ended its transaction; an open one would affect the next round.
    EXPECT_FALSE(sqlite->InTransaction());
    // Forces a fresh read from the tables; otherwise the comparison would only see the model
    // already in memory.
    model->UnloadModel();
    ASSERT_EQ(zbtest::ModelImage(*model->DomainModel()), expected) << "post " << at;
  }
}

// Goes through the database storage's setup rules in order: a missing adapter, missing tables, the
// relations key, a bad relation type, tables shared between storages, and unusable table names.
TEST(ModelDBStorage, TablesKeysAndRefusals) {
  nvltest::TempDir dir;
  zbtest::TAdapterPtr sqlite = zbtest::OpenSQLite(dir.File("model.db"));
  auto owner = vcl::CreateUnowned<vcl::TComponent>();
  auto* model = vcl::Create<TzbModel>(owner.get());
  auto* st = vcl::Create<TzbDBModelStorage>(owner.get());
  st->SetNameSpace("A");
  EXPECT_EQ(zbtest::RaisedText([&] { st->LoadModel(model->DomainModel()); }), "Не задано свойство DatabaseAdapter");
  TDomainModel m;
  EXPECT_EQ(zbtest::RaisedText([&] { st->SaveModel(&m, false); }), "Не задано свойство DatabaseAdapter");
  st->SetDatabaseAdapter(sqlite.get());
  st->SetModel(model);

  // Only the classes table exists: the other two are made before writing.
  {
    zb::TTableDefs defs;
    defs.FieldDefs().Add("Id", vcl::ftInteger);
    defs.FieldDefs().Add("Name", vcl::ftString, 50);
    defs.FieldDefs().Add("TableName", vcl::ftString, 50);
    defs.FieldDefs().Add("IsAbstract", vcl::ftBoolean);
    sqlite->CreateTable("Objects", defs.FieldDefs(), defs.IndexDefs());
  }
  // Two subclasses of one parent: both generalizations hold RelationId 0 and
  // one name; the relations key takes the source class too.
  m.NameSpaces().Add("A");
  m.AddObject("Base", "A", 1)->SetTableName("Base");
  m.AddObject("Left", "A", 2)->SetTableName("Left");
  m.AddObject("Right", "A", 3)->SetTableName("Right");
  m.AddObject("Lonely", "A", 4)->SetTableName("Lonely");
  m.GetObject("A::Left", "")->AddGeneralization("A::Base")->SetFieldName("BaseId");
  m.GetObject("A::Right", "")->AddGeneralization("A::Base")->SetFieldName("BaseId");
  m.GetObject("A::Base", "")->AddAttribute("Name", "String", 40)->SetFieldName("Name");
  m.GetObject("A::Base", "")->AddRelation("Peer", "A::Lonely", zb::rtAggregation, 5)->SetTableName("BasePeers");
  st->SaveModel(&m, false);
  EXPECT_TRUE(sqlite->TableExists("Attributes"));
  EXPECT_TRUE(sqlite->TableExists("Relations"));
  model->UnloadModel();
  EXPECT_EQ(zbtest::ModelImage(*model->DomainModel()), zbtest::ModelImage(m));

  // A stored relation type that is none of the three.
  sqlite->ExecQuery("UPDATE \"Relations\" SET \"RelationType\" = 'rtOther' WHERE \"Name\" = 'Peer'");
  // Makes the next LoadModel read the changed row.
  model->UnloadModel();
  EXPECT_EQ(zbtest::RaisedText([&] { model->LoadModel(); }),
            "Неверный тип отношения. Допустимы только агрегация или композиция");

  // A second database storage of the model on the same tables is refused.
  auto* twin = vcl::Create<TzbDBModelStorage>(owner.get());
  twin->SetNameSpace("B");
  twin->SetDatabaseAdapter(sqlite.get());
  EXPECT_NE(zbtest::RaisedText([&] { twin->SetModel(model); }).find("одни и те же таблицы"), std::string::npos);
  // The refused SetModel must leave the twin detached, so it can be attached after its tables are
  // renamed.
  EXPECT_EQ(twin->Model(), nullptr);
  twin->SetObjectTableName("ObjectsB");
  twin->SetAttributeTableName("AttributesB");
  twin->SetRelationTableName("RelationsB");
  twin->SetModel(model);
  EXPECT_EQ(model->StorageCount(), 2);
  // The check ignores case, as "relations" collides with "Relations", and one shared table is
  // enough, since the other two names still differ. The refused setter keeps the old name.
  EXPECT_NE(zbtest::RaisedText([&] { twin->SetRelationTableName("relations"); }).find("одни и те же таблицы"),
            std::string::npos);
  EXPECT_EQ(twin->RelationTableName(), "RelationsB");

  // A table name that could end its delimiters in the attribute query.
  twin->SetAttributeTableName("x\" ; DROP TABLE \"Objects");
  TDomainModel empty;
  // The setter accepted the name; the refusal comes on saving, even for an empty model, and must
  // come before any statement touches the Objects table.
  EXPECT_EQ(zbtest::RaisedText([&] { twin->SaveModel(&empty, false); }),
            "Недопустимое имя таблицы \"x\" ; DROP TABLE \"Objects\"");
  EXPECT_TRUE(sqlite->TableExists("Objects"));
}

// The XML storage can be attached to a model, but loading through it raises EAbstractError and the
// model stays unloaded.
TEST(ModelXMLStorage, EveryOperationIsAbstract) {
  auto owner = vcl::CreateUnowned<vcl::TComponent>();
  auto* model = vcl::Create<TzbModel>(owner.get());
  auto* st = vcl::Create<zb::TzbXMLModelStorage>(owner.get());
  st->SetModel(model);
  EXPECT_THROW(model->LoadModel(), vcl::EAbstractError);
  EXPECT_FALSE(model->ModelLoaded());
}

}  // namespace
