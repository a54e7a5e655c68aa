// The virtual data set over the platform's array-backed fakes: a key data set
// with two sources, reads, posts, inserts, deletes, searches, BLOB buffers,
// calculated and lookup fields, and the event order against a plain data set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "tests/support/FakeDataSet.h"
#include "zembra/DataSets/zbVirtualDataSet.h"

using namespace vcl;
using nvltest::TFakeDataSet;
using zb::TzbVirtualDataSet;

namespace {

// Returns the text of the exception that f throws, or an empty string when it throws nothing, so a
// comparison with a real message also proves that something was thrown.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.BareMessage();
  } catch (const std::exception& e) {
    return e.what();
  }
  return std::string();
}

std::vector<uint8_t> Int(int32_t v) { return TFakeDataSet::Int(v); }
std::vector<uint8_t> Str(const std::string& s) { return TFakeDataSet::Str(s); }

// Key rows (ID, A_ID, B_ID, KNAME); source A (ObjectId, NAME, NOTE memo) and
// source B (ObjectId, NAME, QTY). Key row 2 links to a B row that is missing.
// A source gives a new row the next free ObjectId when it is posted.
struct Fixture {
  TComponentPtr<TFakeDataSet> K = CreateUnowned<TFakeDataSet>();
  TComponentPtr<TFakeDataSet> A = CreateUnowned<TFakeDataSet>();
  TComponentPtr<TFakeDataSet> B = CreateUnowned<TFakeDataSet>();
  TComponentPtr<TzbVirtualDataSet> V = CreateUnowned<TzbVirtualDataSet>();

  Fixture() {
    K->Columns = {{"ID", ftInteger, 0}, {"A_ID", ftInteger, 0}, {"B_ID", ftInteger, 0}, {"KNAME", ftString, 10}};
    A->Columns = {{"ObjectId", ftInteger, 0}, {"NAME", ftString, 10}, {"NOTE", ftMemo, 0}};
    B->Columns = {{"ObjectId", ftInteger, 0}, {"NAME", ftString, 10}, {"QTY", ftInteger, 0}};
    K->AddRow({Int(1), Int(11), Int(21), Str("alpha")});
    K->AddRow({Int(2), Int(12), Int(99), Str("beta")});
    K->AddRow({Int(3), Int(13), Int(23), Str("gamma")});
    for (int32_t i = 1; i <= 3; ++i) A->AddRow({Int(10 + i), Str("a" + std::to_string(i))});
    A->Rows[0].Blobs[2] = "note one";
    A->Rows[2].Blobs[2] = "note three";
    B->AddRow({Int(21), Str("b1"), Int(5)});
    B->AddRow({Int(23), Str("b3"), Int(7)});
    // The hook acts only on an insert whose id is still null, so an edit keeps its id. The row
    // being posted is not counted yet: with three rows in A the new id is 100 + 3 = 103, the value
    // the insert test expects.
    for (TFakeDataSet* s : {A.get(), B.get()})
      s->BeforePost = [](TDataSet& ds) {
        auto& f = static_cast<TFakeDataSet&>(ds);
        if (ds.State() == dsInsert && ds.FieldByName("ObjectId")->IsNull())
          ds.FieldByName("ObjectId")->SetAsInteger(100 + static_cast<int32_t>(f.Rows.size()));
      };
    V->SetKeyDataSet(K.get());
    // The key data set is also added as source 0, which is how KNAME becomes a field. Each call
    // gives the source's id column, the key column holding that id, the source's fields and their
    // aliases.
    V->AddDataSet(K.get(), "ID", "ID", TStringList{"KNAME"}, TStringList{"KNAME"});
    V->AddDataSet(A.get(), "ObjectId", "A_ID", TStringList{"NAME", "NOTE"}, TStringList{"NAME", "NOTE"});
    V->AddDataSet(B.get(), "ObjectId", "B_ID", TStringList{"NAME", "QTY"}, TStringList{"Name", "QTY"});
  }
  ~Fixture() {
    // The virtual data set goes first: the others are its sources.
    V.reset();
  }

  // Reads a stored value from the row's own bytes, past any cursor or edit buffer, so it shows
  // what a post really wrote. A column starts with a byte that is zero for null; an integer
  // follows as four little-endian bytes, a string as zero-terminated text. Both at and col must
  // exist.
  std::string Row(int32_t at, size_t col, TFakeDataSet& ds) {
    const auto& r = ds.Rows[static_cast<size_t>(at)].Data;
    const int32_t off = ds.ColumnOffset(static_cast<int32_t>(col));
    if (!r[static_cast<size_t>(off)]) return "null";
    if (ds.Columns[col].Type == ftInteger) return std::to_string(LoadLEI32(&r[static_cast<size_t>(off) + 1]));
    return reinterpret_cast<const char*>(&r[static_cast<size_t>(off) + 1]);
  }
  std::string Value(const char* field) { return V->FieldByName(field)->IsNull() ? "null" : V->FieldByName(field)->AsString(); }
  // KNAME, NAME, Name_1, QTY of the record in view.
  std::string Shown() {
    return Value("KNAME") + "|" + Value("NAME") + "|" + Value("Name_1") + "|" + Value("QTY");
  }
};

}  // namespace

TEST(VirtualDataSet, ReadsEachKeyRowFromItsSourcesWithMissingRowsAsNull) {
  Fixture f;
  f.V->Open();
  std::vector<std::string> names;
  for (int32_t i = 0; i < f.V->FieldCount(); ++i) names.push_back(f.V->Fields()[i]->FieldName);
  // The second source's NAME clashes with the first (without regard to case).
  EXPECT_EQ(names, (std::vector<std::string>{"KNAME", "NAME", "NOTE", "Name_1", "QTY"}));
  std::vector<std::string> shown;
  for (f.V->First(); !f.V->Eof(); f.V->Next()) shown.push_back(f.Shown());
  // B_ID 99 of the second key row matches no B row, so both B fields are null there while A's
  // value still appears; the key row itself is not dropped.
  EXPECT_EQ(shown, (std::vector<std::string>{"alpha|a1|b1|5", "beta|a2|null|null", "gamma|a3|b3|7"}));
  EXPECT_EQ(f.V->RecordCount(), 3);
  // Last and then back: the key data set's last row first, without skipping it.
  f.V->Last();
  EXPECT_EQ(f.Value("KNAME"), "gamma");
  EXPECT_EQ(f.V->RecNo(), 3);
  f.V->Prior();
  EXPECT_EQ(f.Value("KNAME"), "beta");
  // Bookmarks are the key data set's.
  const TBookmark b = f.V->GetBookmark();
  f.V->First();
  f.V->GotoBookmark(b);
  EXPECT_EQ(f.Value("KNAME"), "beta");
  EXPECT_TRUE(f.V->BookmarkValid(b));
  f.V->Close();
  EXPECT_FALSE(f.K->Active()) << "closing closes the key data set";
  EXPECT_TRUE(f.A->Active()) << "and leaves the sources open";
}

TEST(VirtualDataSet, ConfigurationAndOpenErrors) {
  Fixture f;
  EXPECT_EQ(ErrorOf([&] { f.V->AddDataSet(f.A.get(), "ObjectId", "A_ID", TStringList{"NAME"}, TStringList{}); }),
            "Параметры ADataSetFields и AFieldAliases должны иметь одинаковое количество элементов");
  EXPECT_EQ(f.V->DataSetCount(), 3) << "a refused source is not added";
  auto bare = CreateUnowned<TzbVirtualDataSet>();
  EXPECT_EQ(ErrorOf([&] { bare->Open(); }), "Не задано значение KeyDataSet");
  EXPECT_FALSE(bare->Active());
  int32_t dsi = 0, fi = 0;
  EXPECT_EQ(ErrorOf([&] { f.V->GetDataSetFromField("NOPE", dsi, fi); }), "Поле \"NOPE\" не найдено");
  // dsi is the place among the added sources (K 0, A 1, B 2). fi is the place in that source's
  // list of mapped fields, where QTY is 1, and not its column number in B, which is 2.
  f.V->GetDataSetFromField("QTY", dsi, fi);
  EXPECT_EQ(dsi, 2);
  EXPECT_EQ(fi, 1);
}

TEST(VirtualDataSet, EditWritesEverySourceThatHasTheRowButNotTheKeyDataSet) {
  Fixture f;
  f.V->Open();
  f.V->Edit();
  f.V->FieldByName("KNAME")->SetAsString("changed");
  f.V->FieldByName("NAME")->SetAsString("A1");
  f.V->FieldByName("Name_1")->Clear();
  f.V->FieldByName("QTY")->SetAsInteger(50);
  f.V->Post();
  EXPECT_EQ(f.Row(0, 1, *f.A), "A1");
  EXPECT_EQ(f.Row(0, 1, *f.B), "null");
  EXPECT_EQ(f.Row(0, 2, *f.B), "50");
  EXPECT_EQ(f.Row(0, 3, *f.K), "alpha") << "the key data set is read-only by default";
  EXPECT_EQ(f.Shown(), "alpha|A1|null|50") << "the record is read again after the post";

  // The second key row has no B row: the B values are dropped, B is untouched.
  f.V->Next();
  f.V->Edit();
  f.V->FieldByName("NAME")->SetAsString("A2");
  // Setting a field whose source row is missing raises nothing. The post neither stores the 9 nor
  // adds a B row, and the field reads null again.
  f.V->FieldByName("QTY")->SetAsInteger(9);
  f.V->Post();
  EXPECT_EQ(f.Row(1, 1, *f.A), "A2");
  EXPECT_EQ(f.B->Rows.size(), 2u);
  EXPECT_EQ(f.Shown(), "beta|A2|null|null");

  f.V->KeyDataSetReadOnly = false;
  f.V->First();
  f.V->Edit();
  f.V->FieldByName("KNAME")->SetAsString("now");
  f.V->Post();
  EXPECT_EQ(f.Row(0, 3, *f.K), "now");
}

// Sources are written in the order they were added, A before B, with no rollback across them: when
// B refuses, A's new NAME is already stored.
TEST(VirtualDataSet, AFailingSourceWriteCancelsThatRowAndKeepsTheRecordInEdit) {
  Fixture f;
  f.V->Open();
  f.V->Edit();
  f.V->FieldByName("NAME")->SetAsString("A1");
  f.V->FieldByName("QTY")->SetAsInteger(50);
  f.B->FailPosts = 1;
  EXPECT_EQ(ErrorOf([&] { f.V->Post(); }), "Post failed");
  EXPECT_EQ(f.V->State(), dsEdit);
  EXPECT_EQ(f.B->State(), dsBrowse) << "the failed row is cancelled";
  EXPECT_EQ(f.Row(0, 2, *f.B), "5");
  EXPECT_EQ(f.Row(0, 1, *f.A), "A1") << "a source written before stays written";
  f.V->Post();
  EXPECT_EQ(f.Row(0, 2, *f.B), "50");
}

// On insert a source adds a row itself or, when the handler supplies an id, is left alone. The key
// row is posted last, because it stores the ids of the others in A_ID and B_ID.
TEST(VirtualDataSet, InsertAddsARowPerSourceOrTakesTheIdAHandlerGives) {
  Fixture f;
  std::vector<std::string> asked;
  f.V->OnCreateRecord = [&](TObject*, TDataSet* ds, int32_t& id) {
    asked.push_back(ds == f.K.get() ? "K" : ds == f.A.get() ? "A" : "B");
    // Only B's id is set. For A it stays unchanged, which makes the virtual data set add the row.
    if (ds == f.B.get()) id = 12;
  };
  f.V->Open();
  f.V->Append();
  f.V->FieldByName("NAME")->SetAsString("new");
  f.V->FieldByName("QTY")->SetAsInteger(3);
  f.V->Post();
  EXPECT_EQ(asked, (std::vector<std::string>{"K", "A", "B"}));
  ASSERT_EQ(f.A->Rows.size(), 4u);
  EXPECT_EQ(f.Row(3, 0, *f.A), "103");
  EXPECT_EQ(f.Row(3, 1, *f.A), "new");
  EXPECT_EQ(f.B->Rows.size(), 2u) << "the handler made B's row itself";
  ASSERT_EQ(f.K->Rows.size(), 4u);
  // A's hook assigns 103 during the post, so the virtual data set has to read the id back from A
  // before it writes the key row.
  EXPECT_EQ(f.Row(3, 1, *f.K), "103");
  EXPECT_EQ(f.Row(3, 2, *f.K), "12");
  EXPECT_EQ(f.V->FieldByName("NAME")->AsString(), "new") << "the new record is in view";
  EXPECT_EQ(f.V->RecordCount(), 4);

  // A source that refuses the new row leaves no key row.
  f.V->OnCreateRecord = nullptr;
  f.V->Append();
  f.V->FieldByName("NAME")->SetAsString("x");
  // Without a handler B has to add a row, and its refusal comes before the key row is posted. K
  // therefore stays at 4 rows while the virtual data set remains in insert for another try.
  f.B->FailPosts = 1;
  EXPECT_EQ(ErrorOf([&] { f.V->Post(); }), "Post failed");
  EXPECT_EQ(f.V->State(), dsInsert);
  EXPECT_EQ(f.K->Rows.size(), 4u);
  EXPECT_EQ(f.K->State(), dsBrowse);
  f.V->Post();
  EXPECT_EQ(f.K->Rows.size(), 5u);
  EXPECT_EQ(f.B->Rows.size(), 3u);
}

TEST(VirtualDataSet, DeleteRemovesTheSourceRowsUnlessVetoedAndThenTheKeyRow) {
  Fixture f;
  // The handler gets the id from the key row's link column, 21 for B in the first record, and sets
  // del to false to keep that row. The veto covers the source row alone: the key row still goes,
  // and beta comes into view.
  f.V->OnDeleteRecord = [&](TObject*, TDataSet* ds, int32_t id, bool& del) {
    if (ds == f.B.get()) {
      EXPECT_EQ(id, 21);
      del = false;
    }
  };
  f.V->Open();
  f.V->Delete();
  EXPECT_EQ(f.K->Rows.size(), 2u);
  EXPECT_EQ(f.A->Rows.size(), 2u);
  EXPECT_EQ(f.B->Rows.size(), 2u) << "vetoed";
  EXPECT_EQ(f.Value("KNAME"), "beta");
  f.V->OnDeleteRecord = nullptr;
  f.V->Delete();  // its B row is missing
  EXPECT_EQ(f.K->Rows.size(), 1u);
  EXPECT_EQ(f.A->Rows.size(), 1u);
  EXPECT_EQ(f.B->Rows.size(), 2u);
}

TEST(VirtualDataSet, LocateAndLookupSearchTheKeyDataSetWithTheCallersOptions) {
  Fixture f;
  f.V->Open();
  struct Case {
    const char* Value;
    TLocateOptions Options;
    bool Found;
  };
  const Case cases[] = {{"gamma", 0, true}, {"GAMMA", 0, false}, {"GAMMA", loCaseInsensitive, true}};
  for (const Case& c : cases) {
    f.V->First();
    EXPECT_EQ(f.V->Locate("KNAME", Variant(c.Value), c.Options), c.Found) << c.Value;
    EXPECT_EQ(f.Value("KNAME"), c.Found ? "gamma" : "alpha") << c.Value;
  }
  f.V->First();
  EXPECT_EQ(f.Shown(), "alpha|a1|b1|5");
  // NAME is a field of A. The search runs on the key data set, so a field of another source is
  // refused, with a different message from that for a name that does not exist at all.
  EXPECT_EQ(ErrorOf([&] { f.V->Locate("NAME", Variant("a1"), 0); }),
            "Поиск допустим только по полям, принадлежащим набору данных KeyDataSet");
  EXPECT_EQ(ErrorOf([&] { f.V->Locate("Nope", Variant("a1"), 0); }), "Поле \"Nope\" не найдено");

  // Lookup reads the row found, also the key data set's own fields, and does not move.
  const Variant v = f.V->Lookup("KNAME", Variant("gamma"), "KNAME;NAME;QTY");
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.GetElement(0).AsString(), "gamma");
  EXPECT_EQ(v.GetElement(1).AsString(), "a3");
  EXPECT_EQ(v.GetElement(2).AsInteger(), 7);
  EXPECT_TRUE(f.V->Lookup("KNAME", Variant("none"), "NAME").IsNull());
  EXPECT_EQ(f.Value("KNAME"), "alpha");
}

TEST(VirtualDataSet, CustomCalculatedAndLookupFieldsComeAfterTheMappedOnes) {
  Fixture f;
  auto prices = CreateUnowned<TFakeDataSet>();
  prices->Columns = {{"QTY", ftInteger, 0}, {"LABEL", ftString, 10}};
  prices->AddRow({Int(5), Str("five")});
  prices->AddRow({Int(7), Str("seven")});
  prices->Open();
  // NAME and Name_1 are already taken, compared without regard to case, so this field ends up as
  // NAME_2.
  f.V->AddCustomCalcField("NAME", ftString, 20);
  f.V->AddCustomLookupField("LABEL", ftString, 10, "QTY", "QTY", "LABEL", prices.get());
  int32_t runs = 0;
  f.V->OnCustomCalcFields = [&](TDataSet& ds) {
    ++runs;
    ds.FieldByName("NAME_2")->SetAsString(ds.FieldByName("NAME")->AsString() + "+" + ds.FieldByName("KNAME")->AsString());
  };
  f.V->Open();
  EXPECT_EQ(f.V->FieldByName("NAME_2")->FieldKind, fkCalculated);
  EXPECT_EQ(f.V->FieldByName("NAME")->FieldKind, fkData);
  EXPECT_EQ(f.V->FieldByName("LABEL")->FieldKind, fkLookup);
  std::vector<std::string> shown;
  for (f.V->First(); !f.V->Eof(); f.V->Next())
    shown.push_back(f.Value("NAME_2") + "|" + f.Value("LABEL"));
  EXPECT_EQ(shown, (std::vector<std::string>{"a1+alpha|five", "a2+beta|null", "a3+gamma|seven"}));
  EXPECT_GT(runs, 0);
  f.V->Close();
  // prices is declared after f and so is destroyed before it. It is the lookup source of the
  // virtual data set, which therefore has to go first.
  f.V.reset();
}

TEST(VirtualDataSet, BlobsLoadOnDemandAndAreWrittenToTheirOwnRowOnly) {
  Fixture f;
  f.V->Open();
  EXPECT_EQ(f.V->FieldByName("NOTE")->AsString(), "note one");
  f.V->Next();
  // Record 1's text was loaded just before, so a null here shows that a loaded BLOB does not carry
  // over to the next record.
  EXPECT_TRUE(f.V->FieldByName("NOTE")->IsNull());
  // An edit of record 2's BLOB after record 1's was read goes to record 2 only.
  f.V->Edit();
  f.V->FieldByName("NOTE")->SetAsString("two");
  EXPECT_EQ(f.V->FieldByName("NOTE")->AsString(), "two");
  f.V->Post();
  EXPECT_EQ(f.A->Rows[1].Blobs[2], "two");
  EXPECT_EQ(f.A->Rows[0].Blobs[2], "note one");
  EXPECT_EQ(f.A->Rows[2].Blobs[2], "note three");
  f.V->Next();
  EXPECT_EQ(f.V->FieldByName("NOTE")->AsString(), "note three");

  // Set while inserting: reads back, and lands in the new row.
  f.V->Append();
  f.V->FieldByName("NOTE")->SetAsString("fresh");
  EXPECT_EQ(f.V->FieldByName("NOTE")->AsString(), "fresh");
  f.V->Post();
  ASSERT_EQ(f.A->Rows.size(), 4u);
  EXPECT_EQ(f.A->Rows[3].Blobs[2], "fresh");
  EXPECT_EQ(f.A->Rows[2].Blobs[2], "note three");
  EXPECT_EQ(f.V->FieldByName("NOTE")->AsString(), "fresh");

  // Writing outside an edit is refused; writing nothing clears the value.
  EXPECT_EQ(ErrorOf([&] { f.V->FieldByName("NOTE")->SetAsString("no"); }), dbmsg::SNotEditing);
  f.V->Edit();
  f.V->FieldByName("NOTE")->SetAsString("");
  f.V->Post();
  EXPECT_EQ(f.A->Rows[3].Blobs[2], "");
}

TEST(VirtualDataSet, FilterSeesTheKeyRowTestedAndRefusesBlobs) {
  Fixture f;
  // The filter reads NAME, which belongs to A, so A's row must be found for each key row tested.
  // Record 2 has a2 and drops out.
  f.V->SetOnFilterRecord([](TDataSet& ds, bool& accept) { accept = ds.FieldByName("NAME")->AsString() != "a2"; });
  f.V->SetFiltered(true);  // while closed: applies at open
  f.V->Open();
  std::vector<std::string> shown;
  for (f.V->First(); !f.V->Eof(); f.V->Next()) shown.push_back(f.Value("KNAME"));
  EXPECT_EQ(shown, (std::vector<std::string>{"alpha", "gamma"}));
  // Replacing the handler on an open, filtered data set applies it at once, so the error comes out
  // of the setter itself.
  EXPECT_EQ(ErrorOf([&] {
              f.V->SetOnFilterRecord([](TDataSet& ds, bool&) { ds.FieldByName("NOTE")->AsString(); });
            }),
            "Cannot access field 'NOTE' in a filter");
}

TEST(VirtualDataSet, FreeingASourceOrTheKeyDataSetClosesAndForgetsIt) {
  {
    Fixture f;
    f.V->Open();
    // Destroying a source has to reach the virtual data set, which closes and drops its entry;
    // otherwise it would keep a pointer to a freed object.
    f.B.reset();
    EXPECT_FALSE(f.V->Active());
    EXPECT_EQ(f.V->DataSetCount(), 2);
    f.V->Open();
    EXPECT_EQ(f.V->FindField("QTY"), nullptr);
    EXPECT_EQ(f.Value("NAME"), "a1");
  }
  {
    Fixture f;
    f.V->Open();
    // K fills two roles, so both the key reference and its entry among the sources must go.
    // Opening then fails just as if no key data set had been set.
    f.K.reset();
    EXPECT_FALSE(f.V->Active());
    EXPECT_EQ(f.V->KeyDataSet(), nullptr);
    EXPECT_EQ(f.V->DataSetCount(), 2) << "the key data set was also a source";
    EXPECT_EQ(ErrorOf([&] { f.V->Open(); }), "Не задано значение KeyDataSet");
  }
}

// The plain data set serves as the specification: one script runs on both and the two event logs
// must be equal, so no order is written out here.
TEST(VirtualDataSet, FiresTheFrameworkEventsInTheOrderOfAPlainDataSet) {
  using TLog = std::vector<std::string>;
  auto record = [](TDataSet& ds, TLog& log) { nvltest::RecordEvents(ds, log); };
  auto script = [](TDataSet& ds) {
    ds.Open();
    ds.Next();
    ds.Last();
    ds.Prior();
    ds.Edit();
    ds.FieldByName("NAME")->SetAsString("x");
    ds.Post();
    ds.Edit();
    ds.Cancel();
    ds.Insert();
    ds.Cancel();
    ds.First();
    ds.Delete();
    ds.Close();
  };
  Fixture f;
  auto plain = CreateUnowned<TFakeDataSet>();
  plain->Columns = {{"ObjectId", ftInteger, 0}, {"NAME", ftString, 10}};
  // Three rows, as many as K has, so that each move in the script meets the ends of the data at
  // the same point.
  plain->Fill(3);
  TLog expected, got;
  record(*plain, expected);
  script(*plain);
  record(*f.V, got);
  script(*f.V);
  EXPECT_EQ(got, expected);
  // Two empty logs would also be equal; this makes sure that events were recorded.
  EXPECT_GT(expected.size(), 20u);
}
