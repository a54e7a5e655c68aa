// Navigation of the table component by its current index: key search and
// ranges against a brute-force model and against the local cursor's own
// search, master/detail against brute force, index selection, the key
// buffers and the provider operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLTypesRoutines.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/win/Locale.h"
#include "tests/support/TableFixture.h"

using nvltest::CodeOf;
using nvltest::DatabaseErrorOf;
using nvltest::TStore;

namespace {

// One row of the keyed table: ID, then the index columns K1 (integer), K2
// (text, case-insensitive), K3 (date, descending); NULL is nullopt.
struct TRow {
  int32_t Id;
  std::optional<int32_t> K1;
  std::optional<std::string> K2;
  std::optional<int32_t> K3;  // engine day number
};

// A key: up to three values, NULL where nullopt.
struct TKey {
  std::optional<int32_t> K1;
  std::optional<std::string> K2;
  std::optional<int32_t> K3;
};

// The engine's value comparison, NULL first; K3 is a descending column.
int CompareColumn(const TRow& r, const TKey& k, int column) {
  switch (column) {
    case 0: {
      // The 0 only fills the place of a NULL. The two flags in the call tell a NULL from a real 0.
      const int32_t a = r.K1.value_or(0), b = k.K1.value_or(0);
      return nvl::CompareValueBuffersForOrder(&a, &b, nvl::bftSignedInt32, nvl::bftSignedInt32, !r.K1, !k.K1,
                                              -1, false, vcl::LOCALE_USER_DEFAULT);
    }
    case 1: {
      const std::string a = r.K2.value_or(""), b = k.K2.value_or("");
      return nvl::CompareValueBuffersForOrder(a.c_str(), b.c_str(), nvl::bftVarchar, nvl::bftVarchar, !r.K2,
                                              !k.K2, -1, true, vcl::LOCALE_USER_DEFAULT);
    }
    default: {
      const int32_t a = r.K3.value_or(0), b = k.K3.value_or(0);
      // Negating the result turns the whole column round, NULLs included: they come first in K1
      // and K2 but last in K3.
      return -nvl::CompareValueBuffersForOrder(&a, &b, nvl::bftDate, nvl::bftDate, !r.K3, !k.K3, -1, false,
                                               vcl::LOCALE_USER_DEFAULT);
    }
  }
}

// Compares only the first columns of the key; the first difference decides. With a count of 1 all
// rows that share K1 are equal to the key, which is what a search on part of the index needs. The
// count must not exceed 3.
int ComparePrefix(const TRow& r, const TKey& k, int count) {
  for (int c = 0; c < count; ++c)
    if (int d = CompareColumn(r, k, c)) return d;
  return 0;
}

TKey KeyOf(const TRow& r) {
  return TKey{r.K1, r.K2, r.K3};
}

// The rows in index order (record order among equal keys).
std::vector<TRow> IndexOrder(std::vector<TRow> rows) {
  // The sort has to be stable. The rows arrive in ID order, and rows with equal keys must keep it,
  // since the tests compare the ID of the first match and not only its key.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TRow& a, const TRow& b) { return ComparePrefix(a, KeyOf(b), 3) < 0; });
  return rows;
}

vcl::Variant Value(const std::optional<int32_t>& v) {
  return v ? vcl::Variant(*v) : vcl::Variant::Null();
}
vcl::Variant Text(const std::optional<std::string>& v) {
  return v ? vcl::Variant(*v) : vcl::Variant::Null();
}
vcl::Variant Day(const std::optional<int32_t>& v) {
  // The model holds the engine's day numbers, while the variant counts from another day, so the
  // difference between the two is subtracted.
  return v ? vcl::Variant::FromDate(static_cast<double>(*v - nvl::kNVLDateDelta)) : vcl::Variant::Null();
}

// Gives the first columns of the key in index order. A NULL column is passed as a NULL value and
// still counts as given.
nvl::TNVLValues Values(const TKey& k, int count) {
  nvl::TNVLValues values;
  if (count > 0) values.push_back(Value(k.K1));
  if (count > 1) values.push_back(Text(k.K2));
  if (count > 2) values.push_back(Day(k.K3));
  return values;
}

// Ten spellings but only five different texts once case is ignored, so a comparison that respected
// case would split groups the index keeps together.
const char* const kTexts[] = {"ab", "Ab", "AB", "b", "B", "ca", "cA", "dd", "Dd", "e"};

// About one value in twenty is NULL. K1 runs from 0 to 39 and K3 over 30 days, so with NULL there
// are at most 41 * 6 * 31 = 7626 different keys. A table of 10000 rows therefore must contain
// duplicates of the full key.
std::vector<TRow> RandomRows(std::mt19937& rng, int count) {
  std::vector<TRow> rows;
  for (int i = 1; i <= count; ++i) {
    TRow r{i, {}, {}, {}};
    if (rng() % 20) r.K1 = static_cast<int32_t>(rng() % 40);
    if (rng() % 20) r.K2 = kTexts[rng() % std::size(kTexts)];
    if (rng() % 20) r.K3 = 738000 + static_cast<int32_t>(rng() % 30);
    rows.push_back(r);
  }
  return rows;
}

// One key in three is copied from a row, so that hits on all three columns occur. The others reach
// a little past the data on both sides: K1 from -2 to 41 where the rows have 0 to 39, and K3 two
// days beyond each end. The rows must not be empty.
TKey RandomKey(std::mt19937& rng, const std::vector<TRow>& rows) {
  if (rng() % 3 == 0) return KeyOf(rows[rng() % rows.size()]);
  TKey k;
  if (rng() % 15) k.K1 = static_cast<int32_t>(rng() % 44) - 2;
  if (rng() % 15) k.K2 = kTexts[rng() % std::size(kTexts)];
  if (rng() % 15) k.K3 = 737998 + static_cast<int32_t>(rng() % 34);
  return k;
}

class KeyedTable : public nvltest::TableTest, public ::testing::WithParamInterface<TStore> {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(GetParam());
  }

  nvl::TNVLTable* MakeKeyed(const std::vector<TRow>& rows) {
    nvl::TNVLTable* t = NewTable("KEYED");
    t->FieldDefs().Add("ID", vcl::ftInteger, 0, true);
    t->FieldDefs().Add("K1", vcl::ftInteger);
    t->FieldDefs().Add("K2", vcl::ftString, 8);
    t->FieldDefs().Add("K3", vcl::ftDate);
    t->IndexDefs().Add("PK", "ID", vcl::ixPrimary);
    // The options of this index have to agree with CompareColumn: K2 ignores case and K3 descends.
    // It is not unique, as the random rows repeat keys.
    vcl::TIndexDef* ix = t->IndexDefs().Add("IX", "K1;K2;K3", 0);
    ix->CaseInsFields = "K2";
    ix->DescFields = "K3";
    t->CreateTable();
    t->Open();
    // On disk all rows go into one transaction. The commit below asks InTransaction first because
    // the other stores do not start one here.
    if (nvl::TNVLDatabase* d = t->Database(); d && GetParam() == TStore::Disk) d->StartTransaction();
    // Rows are appended in ID order, so the record order among equal keys is the order IndexOrder
    // keeps. The table is returned open.
    for (const TRow& r : rows) t->AppendRecord({vcl::Variant(r.Id), Value(r.K1), Text(r.K2), Day(r.K3)});
    if (nvl::TNVLDatabase* d = t->Database(); d && d->InTransaction()) d->Commit();
    return t;
  }
};

// The local cursor on the same table with the same index: its own FindKey
// and ApplyRange, the second oracle.
class TRawKeys {
 public:
  TRawKeys(nvl::TNVLBaseSession& session, bool inMemory, bool temporary) : Set(session, "KEYED") {
    // Both flags are set before Open, which needs them to find the table in the right store.
    Set.Cursor.InMemory = inMemory;
    Set.Cursor.Temporary = temporary;
    Set.Open();
    Set.Cursor.SetIndexName("IX");
    // The first buffer serves Find, the other two hold the start and the end of a range. They are
    // allocated after the index is selected.
    for (uint8_t*& k : Keys) {
      k = Set.Cursor.AllocateKeyRecordBuffer();
      Set.Cursor.InternalInitKeyBuffer(k);
    }
  }
  ~TRawKeys() {
    // The range is reset before the buffers it was built from are freed.
    Set.Cursor.ResetRange();
    for (uint8_t*& k : Keys) nvl::MemoryManager->FreeAndNillMem(k);
  }
  void Fill(uint8_t* buffer, const TKey& k, int count) {
    // Starts from a fresh buffer, so that no column of an earlier key is left in it. A column
    // within the count but without a value is written as NULL, and columns past the count are not
    // written.
    Set.Cursor.InternalInitKeyBuffer(buffer);
    auto put = [&](const char* field, nvl::TNVLVariant& v) {
      Set.Cursor.SetFieldValue(v, Set.FieldNo(field), false, buffer);
    };
    nvl::TNVLVariant v1, v2, v3;
    if (k.K1) v1.SetDataAsSignedInt32(*k.K1);
    if (k.K2) v2.SetDataAsString(*k.K2);
    if (k.K3) v3.SetDataAsNVLDate(*k.K3);
    if (count > 0) put("K1", v1);
    if (count > 1) put("K2", v2);
    if (count > 2) put("K3", v3);
  }
  // The id found, or nullopt.
  std::optional<int64_t> Find(const TKey& k, int count, nvl::TNVLSearchCondition condition) {
    Fill(Keys[0], k, count);
    Set.Cursor.KeySearchBuffer = Keys[0];
    Set.Cursor.KeySearchFieldCount = count;
    // Both a search that finds nothing and a cursor without a current record give nullopt. Unlike
    // FindNearest of the table, there is no fallback to the last row.
    if (!Set.Cursor.FindKey(condition) || !Set.Current()) return std::nullopt;
    return Set.Int("ID");
  }
  std::vector<int64_t> Range(const TKey& s, int sc, bool se, const TKey& e, int ec, bool ee) {
    Fill(Keys[1], s, sc);
    Fill(Keys[2], e, ec);
    Set.Cursor.ApplyRange(Keys[1], Keys[2], sc, ec, se, ee);
    std::vector<int64_t> ids;
    for (bool ok = Set.First(); ok; ok = Set.Next()) ids.push_back(*Set.Int("ID"));
    // Without this reset the next Find would search only within the range.
    Set.Cursor.ResetRange();
    return ids;
  }
  nvltest::TDataSet Set;
  uint8_t* Keys[3] = {};
};

// Returns the IDs in the order of the current index and within the current range. The table is
// left at its end, so a test that needs a position has to move again.
std::vector<int64_t> Walk(nvl::TNVLTable& t) {
  std::vector<int64_t> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID")->AsInteger());
  return ids;
}

}  // namespace

TEST_P(KeyedTable, KeySearchAndRangesMatchTheModelAndTheCursor) {
  // The seed is fixed for each store, so a failing round can be repeated, while disk and memory
  // get different data.
  std::mt19937 rng(4121 + static_cast<int>(GetParam()));
  const std::vector<TRow> rows = RandomRows(rng, 10000);
  const std::vector<TRow> ordered = IndexOrder(rows);
  nvl::TNVLTable* t = MakeKeyed(rows);
  t->SetIndexName("IX");
  TRawKeys raw(*t->Database()->Handle(), GetParam() == TStore::Memory, GetParam() == TStore::Temp);

  auto firstWhere = [&](auto accept) -> std::optional<int64_t> {
    for (const TRow& r : ordered)
      if (accept(r)) return r.Id;
    return std::nullopt;
  };
  for (int round = 0; round < 300; ++round) {
    const TKey k = RandomKey(rng, rows);
    // The search uses the first one, two or three columns, so partial keys are tried as often as
    // full ones.
    const int count = 1 + static_cast<int>(rng() % 3);
    SCOPED_TRACE("round " + std::to_string(round) + " count " + std::to_string(count));
    const std::optional<int64_t> equal =
        firstWhere([&](const TRow& r) { return ComparePrefix(r, k, count) == 0; });
    const std::optional<int64_t> atLeast =
        firstWhere([&](const TRow& r) { return ComparePrefix(r, k, count) >= 0; });
    const std::optional<int64_t> above =
        firstWhere([&](const TRow& r) { return ComparePrefix(r, k, count) > 0; });

    // FindKey: found exactly when the model has the key, on its first row.
    const bool found = t->FindKey(Values(k, count));
    EXPECT_EQ(found, equal.has_value());
    EXPECT_EQ(raw.Find(k, count, nvl::scEqual), equal);
    if (found) {
      EXPECT_EQ(t->FieldByName("ID")->AsInteger(), *equal);
    }
    // FindNearest and GotoNearest with KeyExclusive: the first row at or
    // above the key, the last row when there is none.
    t->FindNearest(Values(k, count));
    // When no row is at or above the key, the table goes to the last row while the raw cursor
    // reports nothing. A key with K1 = 41 and one column is such a case, because the largest K1 is
    // 39.
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), atLeast.value_or(ordered.back().Id));
    EXPECT_EQ(raw.Find(k, count, nvl::scGreaterEqual), atLeast);
    t->SetKey();
    const nvl::TNVLValues values = Values(k, count);
    for (int i = 0; i < count; ++i) t->IndexFields(i)->AssignValue(values[static_cast<size_t>(i)]);
    // The count belongs to the buffer being edited, so it is set between SetKey and the search,
    // like the exclusive flag.
    t->SetKeyFieldCount(count);
    t->SetKeyExclusive(true);
    t->GotoNearest();
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), above.value_or(ordered.back().Id));
    EXPECT_EQ(raw.Find(k, count, nvl::scGreater), above);
    // GotoKey through the edited lookup buffer.
    t->EditKey();
    t->SetKeyExclusive(false);
    EXPECT_EQ(t->GotoKey(), equal.has_value());
  }

  for (int round = 0; round < 120; ++round) {
    TKey s = RandomKey(rng, rows), e = RandomKey(rng, rows);
    const int sc = static_cast<int>(rng() % 4), ec = static_cast<int>(rng() % 4);
    const bool se = rng() % 3 == 0, ee = rng() % 3 == 0;
    SCOPED_TRACE("range " + std::to_string(round));
    // Start and end in order on the leading column, mostly.
    if (rng() % 4 && s.K1 && e.K1 && *s.K1 > *e.K1) std::swap(s.K1, e.K1);
    std::vector<int64_t> expected;
    for (const TRow& r : ordered) {
      // The bounds compare only their own number of columns. With a start of K1 = 5 and one
      // column, an exclusive start leaves out all rows with 5, and an inclusive one takes them
      // all.
      const int lo = ComparePrefix(r, s, sc == 0 ? 3 : sc), hi = ComparePrefix(r, e, ec == 0 ? 3 : ec);
      if ((se ? lo > 0 : lo >= 0) && (ee ? hi < 0 : hi <= 0)) expected.push_back(r.Id);
    }
    t->SetRangeStart();
    const nvl::TNVLValues sv = Values(s, sc == 0 ? 3 : sc), ev = Values(e, ec == 0 ? 3 : ec);
    for (size_t i = 0; i < sv.size(); ++i) t->IndexFields(static_cast<int32_t>(i))->AssignValue(sv[i]);
    t->SetKeyExclusive(se);
    t->SetRangeEnd();
    for (size_t i = 0; i < ev.size(); ++i) t->IndexFields(static_cast<int32_t>(i))->AssignValue(ev[i]);
    t->SetKeyExclusive(ee);
    // A field count of 0 means every index column.
    t->SetKeyFieldCount(ec);
    // SetKeyFieldCount acts on the buffer being edited, which was the end until here.
    // EditRangeStart returns to the start buffer without clearing it, so its values and exclusive
    // flag are kept while its own count is set.
    t->EditRangeStart();
    t->SetKeyFieldCount(sc);
    t->ApplyRange();
    EXPECT_EQ(Walk(*t), expected);
    EXPECT_EQ(raw.Range(s, sc == 0 ? 3 : sc, se, e, ec == 0 ? 3 : ec, ee), expected);
    // The range is cancelled only now and then, so most rounds replace a range that is still in
    // force.
    if (rng() % 4 == 0) t->CancelRange();
  }
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 10000);

  // An unchanged range leaves the cursor alone: the position stays.
  t->SetRange({vcl::Variant(5)}, {vcl::Variant(6)});
  const std::vector<int64_t> five = Walk(*t);
  // More than three rows are needed, so that the third one, where the cursor is put next, is
  // neither the first nor the last of the range.
  ASSERT_GT(five.size(), 3u);
  t->First();
  t->Next();
  t->Next();
  t->SetRange({vcl::Variant(5)}, {vcl::Variant(6)});
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), five[2]);
  t->ApplyRange();
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), five[2]);
  // A changed one starts from its first row.
  t->SetRange({vcl::Variant(5)}, {vcl::Variant(7)});
  // Both ranges start at 5, so they share their first row. Standing on it again shows that the
  // cursor was moved.
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), five[0]);
  t->CancelRange();
  // Past the largest key: the last record.
  t->FindNearest({vcl::Variant(1000)});
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), ordered.back().Id);
  // A missing key: False, no after-scroll event.
  int scrolls = 0;
  t->AfterScroll = [&](vcl::TDataSet&) { ++scrolls; };
  EXPECT_FALSE(t->FindKey({vcl::Variant(1000)}));
  EXPECT_EQ(scrolls, 0);
  // NULL sorts first, so the front row may have no K1. The search then uses 0, which need not
  // exist, and the second condition accepts that case.
  EXPECT_TRUE(t->FindKey({vcl::Variant(ordered.front().K1.value_or(0))}) || !ordered.front().K1);
  // The handler refers to a local counter, so it is removed before the test ends.
  t->AfterScroll = nullptr;
  t->Close();
}

INSTANTIATE_TEST_SUITE_P(Stores, KeyedTable, ::testing::Values(TStore::Disk, TStore::Memory),
                         [](const auto& info) { return std::string(nvltest::StoreName(info.param)); });

namespace {

class TableKeys : public nvltest::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    UseStore(TStore::Disk);
  }
  // MASTERS (ID, NAME) and DETAILS (ID, MID, A, B) indexed on MID and on
  // (MID, A).
  void MakeMasterDetail(std::mt19937& rng, std::vector<std::pair<int, int>>& details) {
    nvl::TNVLTable* m = NewTable("MASTERS");
    m->FieldDefs().Add("ID", vcl::ftInteger, 0, true);
    m->FieldDefs().Add("NAME", vcl::ftString, 10);
    m->IndexDefs().Add("PK", "ID", vcl::ixPrimary);
    m->CreateTable();
    m->Open();
    for (int i = 1; i <= 30; ++i) m->AppendRecord({vcl::Variant(i), vcl::Variant("m" + std::to_string(i))});
    m->Close();
    nvl::TNVLTable* d = NewTable("DETAILS");
    d->FieldDefs().Add("ID", vcl::ftInteger, 0, true);
    d->FieldDefs().Add("MID", vcl::ftInteger);
    d->FieldDefs().Add("A", vcl::ftInteger);
    d->FieldDefs().Add("B", vcl::ftString, 10);
    d->IndexDefs().Add("PK", "ID", vcl::ixPrimary);
    d->IndexDefs().Add("BYMASTER", "MID", 0);
    // The index can be unique because A is filled with the record's own number and so differs from
    // row to row.
    d->IndexDefs().Add("BYMASTERA", "MID;A", vcl::ixUnique);
    d->CreateTable();
    d->Open();
    for (int i = 1; i <= 400; ++i) {
      // Some details belong to no master, some masters have none.
      const int mid = static_cast<int>(rng() % 34);
      // The list mirrors the table as pairs of detail ID and master ID, in the order of appending.
      // The tests compute their expected rows from it.
      details.emplace_back(i, mid);
      d->AppendRecord({vcl::Variant(i), vcl::Variant(mid), vcl::Variant(i), vcl::Variant("b")});
    }
    d->Close();
  }
};

}  // namespace

TEST_F(TableKeys, DetailShowsExactlyTheRowsOfEachMaster) {
  std::mt19937 rng(77);
  std::vector<std::pair<int, int>> details;
  MakeMasterDetail(rng, details);
  nvl::TNVLTable* m = NewTable("MASTERS");
  nvl::TNVLTable* d = NewTable("DETAILS");
  auto source = vcl::CreateUnowned<vcl::TDataSource>();
  source->SetDataSet(m);
  d->SetIndexFieldNames("MID");
  d->SetMasterSource(source.get());
  d->SetMasterFields("ID");
  EXPECT_EQ(d->MasterSource(), source.get());
  m->Open();
  d->Open();
  // The new records start at 1000, well above the 400 IDs already in use.
  int next = 1000;
  for (m->First(); !m->Eof(); m->Next()) {
    const int id = m->FieldByName("ID")->AsInteger();
    std::vector<int64_t> expected;
    // The model is in ID order. The detail index has equal MID values within one master, where the
    // record order decides, so the two lists can be compared without sorting.
    for (const auto& [detail, mid] : details)
      if (mid == id) expected.push_back(detail);
    EXPECT_EQ(Walk(*d), expected) << "master " << id;
    // A new detail record takes the master's key.
    if (id % 7 == 0) {
      // Only the masters 7, 14, 21 and 28 get a new record. MID is not set here, so the value read
      // after Post must come from the link. The model is extended after the comparison for this
      // master.
      d->Append();
      d->FieldByName("ID")->SetAsInteger(next);
      d->Post();
      EXPECT_EQ(d->FieldByName("MID")->AsInteger(), id);
      details.emplace_back(next++, id);
    }
  }
  // Moving to the end and back makes the detail follow a jump as well as single steps. The count
  // is then the one of master 1.
  m->Last();
  m->First();
  EXPECT_EQ(d->RecordCount(),
            static_cast<int64_t>(
                std::count_if(details.begin(), details.end(), [](const auto& p) { return p.second == 1; })));
  // A disabled master cancels the range.
  source->SetEnabled(false);
  // Without the range the detail shows the whole table, including the records added in the loop
  // and those without a master.
  EXPECT_EQ(d->RecordCount(), static_cast<int64_t>(details.size()));
  source->SetEnabled(true);
  EXPECT_LT(d->RecordCount(), static_cast<int64_t>(details.size()));

  // The reverse link would be circular.
  auto back = vcl::CreateUnowned<vcl::TDataSource>();
  back->SetDataSet(d);
  EXPECT_EQ(DatabaseErrorOf([&] { m->SetMasterSource(back.get()); }), "Circular datalinks are not allowed");
  EXPECT_EQ(m->MasterSource(), nullptr);

  // Two master fields over a one-column index.
  d->Close();
  // The field list is accepted while the table is closed. Its second field has no index column to
  // go with, which is noticed at Open, and the table must then be left closed.
  d->SetMasterFields("ID;NAME");
  EXPECT_EQ(DatabaseErrorOf([&] { d->Open(); }), "Field index out of range");
  EXPECT_FALSE(d->Active());
  // Over the two-column index both fields bind.
  d->SetIndexName("BYMASTERA");
  d->SetMasterFields("ID");
  d->Open();
  // This counts the columns of the index, not the linked master fields: one field, ID, is linked
  // to MID, and the count is still 2.
  EXPECT_EQ(d->IndexFieldCount(), 2);
  d->Close();
  // The data source is destroyed at the end of the test, before the table is freed, so the link is
  // removed here.
  d->SetMasterSource(nullptr);
}

TEST_F(TableKeys, AnIndexTheTableLacksKeepsTheRange) {
  std::mt19937 rng(11);
  std::vector<std::pair<int, int>> details;
  MakeMasterDetail(rng, details);
  auto rowsOf = [&](int mid) {
    std::vector<int64_t> ids;
    for (const auto& [detail, m] : details)
      if (m == mid) ids.push_back(detail);
    return ids;
  };
  nvl::TNVLTable* m = NewTable("MASTERS");
  nvl::TNVLTable* d = NewTable("DETAILS");
  auto source = vcl::CreateUnowned<vcl::TDataSource>();
  source->SetDataSet(m);
  d->SetIndexName("BYMASTER");
  d->SetMasterSource(source.get());
  d->SetMasterFields("ID");
  m->Open();
  d->Open();
  // Moves the master from record 1 to record 2, so the detail has a range that followed a scroll.
  m->Next();
  ASSERT_EQ(Walk(*d), rowsOf(2));
  EXPECT_EQ(CodeOf([&] { d->SetIndexName("NOSUCH"); }), 10325);
  // If the range had been dropped before the index name was checked, the walk would now return all
  // 400 details.
  EXPECT_EQ(Walk(*d), rowsOf(2)) << "the detail still follows its master";
  // The host's own range stays as well.
  d->SetMasterSource(nullptr);
  // With the master gone this range is set by the caller, so the same refusal is tested for a
  // range no master would restore.
  d->SetRange({vcl::Variant(5)}, {vcl::Variant(5)});
  ASSERT_EQ(Walk(*d), rowsOf(5));
  EXPECT_EQ(CodeOf([&] { d->SetIndexName("NOSUCH"); }), 10325);
  EXPECT_EQ(Walk(*d), rowsOf(5));
  EXPECT_EQ(d->IndexName(), "BYMASTER");
  d->Close();
}

TEST_F(TableKeys, IndexSelectionAndKeyBuffers) {
  std::mt19937 rng(5);
  std::vector<std::pair<int, int>> details;
  MakeMasterDetail(rng, details);
  nvl::TNVLTable* d = NewTable("DETAILS");
  // On a closed table a field list is only stored; on an open one it must fit.
  d->SetIndexFieldNames("B");
  EXPECT_EQ(d->IndexFieldNames(), "B");
  // The index is chosen either by name or by field list; setting one empties the other.
  EXPECT_EQ(d->IndexName(), "");
  EXPECT_EQ(DatabaseErrorOf([&] { d->Open(); }), "No index for fields 'B'");
  d->SetIndexFieldNames("MID;A");
  d->Open();
  // The field list is turned into an index of the table at Open, and the cursor works under that
  // index's name.
  EXPECT_EQ(d->Handle()->IndexName, "BYMASTERA");
  EXPECT_EQ(d->IndexFieldCount(), 2);
  EXPECT_EQ(d->IndexFields(0)->FieldName, "MID");
  EXPECT_EQ(d->IndexFields(1)->FieldName, "A");
  EXPECT_EQ(DatabaseErrorOf([&] { d->IndexFields(2); }), "Field index out of range");
  EXPECT_EQ(DatabaseErrorOf([&] { d->IndexFields(-1); }), "Field index out of range");
  // On the open table the list is checked at once, and a refused one leaves the earlier selection
  // in force.
  EXPECT_EQ(DatabaseErrorOf([&] { d->SetIndexFieldNames("B"); }), "No index for fields 'B'");
  EXPECT_EQ(d->IndexFieldNames(), "MID;A");
  // By name; a name the table lacks keeps the index in use.
  d->SetIndexName("BYMASTER");
  EXPECT_EQ(d->IndexFieldNames(), "");
  EXPECT_EQ(d->IndexName(), "BYMASTER");
  EXPECT_EQ(d->IndexFieldCount(), 1);
  EXPECT_EQ(CodeOf([&] { d->SetIndexName("NOSUCH"); }), 10325);
  EXPECT_EQ(d->IndexName(), "BYMASTER");
  EXPECT_EQ(d->Handle()->IndexName, "BYMASTER");
  EXPECT_EQ(d->IndexFieldCount(), 1);
  // The walk follows the index.
  std::vector<std::pair<int, int>> byMaster = details;
  // Sorting by MID alone is enough if the sort is stable, because details with the same MID then
  // stay in ID order as they do in the index.
  std::stable_sort(byMaster.begin(), byMaster.end(), [](auto a, auto b) { return a.second < b.second; });
  std::vector<int64_t> expected;
  for (const auto& p : byMaster) expected.push_back(p.first);
  EXPECT_EQ(Walk(*d), expected);

  // Key properties exist only in dsSetKey.
  EXPECT_EQ(DatabaseErrorOf([&] { d->SetKeyExclusive(true); }), "Dataset not in edit or insert mode");
  EXPECT_EQ(DatabaseErrorOf([&] { d->KeyFieldCount(); }), "Dataset not in edit or insert mode");
  // Edited keys: Post keeps, Cancel restores the saved buffer.
  d->SetKey();
  EXPECT_EQ(d->State(), vcl::dsSetKey);
  d->FieldByName("MID")->SetAsInteger(3);
  EXPECT_EQ(d->FieldByName("MID")->AsInteger(), 3);
  EXPECT_NE(CodeOf([&] { d->FieldByName("B")->SetAsString("x"); }), 0) << "B is not a key field";
  // Post ends the key editing and keeps the 3. The later change to 9 is cancelled, so the next
  // EditKey has to show 3 again.
  d->Post();
  EXPECT_EQ(d->State(), vcl::dsBrowse);
  d->EditKey();
  EXPECT_EQ(d->FieldByName("MID")->AsInteger(), 3);
  d->FieldByName("MID")->SetAsInteger(9);
  d->Cancel();
  d->EditKey();
  EXPECT_EQ(d->FieldByName("MID")->AsInteger(), 3);
  d->Cancel();
  // Too many values: refused, the state and the buffer as they were.
  const size_t size = static_cast<size_t>(d->Handle()->KeyRecordBufferSize);
  // The whole lookup buffer is copied and compared as bytes, so a change outside the field values
  // would show as well.
  const std::vector<uint8_t> lookup(d->GetKeyBuffer(nvl::kiLookup), d->GetKeyBuffer(nvl::kiLookup) + size);
  EXPECT_EQ(DatabaseErrorOf([&] {
              // BYMASTER has one column, so the second value has nowhere to go.
              d->FindKey({vcl::Variant(1), vcl::Variant(2)});
            }),
            "Field index out of range");
  EXPECT_EQ(d->State(), vcl::dsBrowse);
  EXPECT_EQ(std::memcmp(lookup.data(), d->GetKeyBuffer(nvl::kiLookup), size), 0);
  // A value that does not fit restores them as well.
  EXPECT_ANY_THROW(d->FindKey({vcl::Variant("not a number")}));
  EXPECT_EQ(d->State(), vcl::dsBrowse);
  EXPECT_EQ(std::memcmp(lookup.data(), d->GetKeyBuffer(nvl::kiLookup), size), 0);
  // FindKey with no values searches on every column.
  EXPECT_FALSE(d->FindKey({}));
  // Without an index.
  d->SetIndexName("");
  EXPECT_EQ(DatabaseErrorOf([&] { d->FindKey({vcl::Variant(1)}); }), "No index currently active");
  d->Close();
  // Without a cursor the key operations name their codes.
  EXPECT_EQ(CodeOf([&] { d->SetKeyFields(nvl::kiLookup, {}); }), 10289);
}

TEST_F(TableKeys, ProviderOperations) {
  std::mt19937 rng(9);
  std::vector<std::pair<int, int>> details;
  MakeMasterDetail(rng, details);
  nvl::TNVLTable* d = NewTable("DETAILS");
  EXPECT_EQ(d->PSGetTableName(), "DETAILS");
  // The provider asks an open data set: the index fields must be among its
  // fields.
  d->Open();
  d->SetIndexName("BYMASTER");
  // The returned definition belongs to the caller, hence the owning pointer.
  std::unique_ptr<vcl::TIndexDef> order(d->PSGetDefaultOrder());
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Name, "BYMASTER");
  d->SetIndexFieldNames("MID;A");
  order.reset(d->PSGetDefaultOrder());
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Name, "BYMASTERA");
  // A selection whose fields the data set lacks falls back to the primary
  // index, then to a unique one.
  nvl::TNVLTable* fewer = NewTable("DETAILS");
  // The field definitions have to be read from the table before Find can return them. Creating
  // only ID, A and B as fields leaves out MID, so neither BYMASTER nor BYMASTERA can be used and
  // PK on ID is chosen.
  fewer->FieldDefs().Update();
  for (const char* name : {"ID", "A", "B"}) fewer->FieldDefs().Find(name)->CreateField(fewer);
  fewer->SetIndexName("BYMASTER");
  fewer->Open();
  order.reset(fewer->PSGetDefaultOrder());
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Name, "PK");
  fewer->Close();
  d->Close();
  d->SetIndexFieldNames("");
  d->Open();
  // No key fields marked: the first unique index.
  EXPECT_EQ(d->PSGetKeyFields(), "MID;A");
  d->Close();
  nvl::TNVLTable* plain = NewTable("PLAIN");
  plain->FieldDefs().Add("X", vcl::ftInteger);
  plain->FieldDefs().Add("Y", vcl::ftString, 4);
  plain->CreateTable();
  plain->Open();
  // A table without an index is identified by all its fields together, and it has no default
  // order.
  EXPECT_EQ(plain->PSGetKeyFields(), "X;Y");
  order.reset(plain->PSGetDefaultOrder());
  EXPECT_EQ(order, nullptr);
  plain->Close();

  // Parameters become a range on the current index, by name or by position.
  d->SetIndexName("BYMASTERA");
  auto count = [&](int mid, std::optional<int> a) {
    return static_cast<int64_t>(std::count_if(details.begin(), details.end(), [&](const auto& p) {
      // A detail's A equals its ID, so the first number of the pair serves for comparing A.
      return p.second == mid && (!a || p.first == *a);
    }));
  };
  vcl::TParams params;
  params.CreateParam(vcl::ftInteger, "MID", vcl::ptInput).SetValue(vcl::Variant(details[0].second));
  // The table was closed above, so this call also has to open it.
  d->PSSetParams(params);
  EXPECT_TRUE(d->Active());
  EXPECT_EQ(d->RecordCount(), count(details[0].second, std::nullopt));
  vcl::TParams unnamed;
  unnamed.CreateParam(vcl::ftInteger, "", vcl::ptInput).SetValue(vcl::Variant(details[1].second));
  unnamed.CreateParam(vcl::ftInteger, "", vcl::ptInput).SetValue(vcl::Variant(details[1].first));
  // Without names the parameters follow the index columns: the first is MID and the second A.
  // Together they are unique, so one record is left.
  d->PSSetParams(unnamed);
  EXPECT_EQ(d->RecordCount(), 1);
  EXPECT_EQ(d->FieldByName("ID")->AsInteger(), details[1].first);
  // An empty collection removes the range instead of leaving the previous one.
  d->PSSetParams(vcl::TParams());
  EXPECT_EQ(d->RecordCount(), static_cast<int64_t>(details.size()));
  d->PSSetCommandText("");
  EXPECT_EQ(d->TableName(), "DETAILS");
  d->Close();
  d->PSSetCommandText("MASTERS");
  EXPECT_EQ(d->TableName(), "MASTERS");
}

TEST_F(TableKeys, ParametersThatFitNoFieldLeaveTheTableBrowsing) {
  std::mt19937 rng(13);
  std::vector<std::pair<int, int>> details;
  MakeMasterDetail(rng, details);
  nvl::TNVLTable* d = NewTable("DETAILS");
  d->SetIndexName("BYMASTER");
  vcl::TParams unknown;
  unknown.CreateParam(vcl::ftInteger, "NOSUCH", vcl::ptInput).SetValue(vcl::Variant(2));
  vcl::TParams tooMany;
  tooMany.CreateParam(vcl::ftInteger, "", vcl::ptInput).SetValue(vcl::Variant(2));
  // BYMASTER has a single column, so two values by position are one too many.
  tooMany.CreateParam(vcl::ftInteger, "", vcl::ptInput).SetValue(vcl::Variant(3));
  for (const vcl::TParams* params : {&unknown, &tooMany}) {
    EXPECT_NE(DatabaseErrorOf([&] { d->PSSetParams(*params); }), "");
    EXPECT_EQ(d->State(), vcl::dsBrowse);
    // The full count shows that no partly built range was applied by the refused call.
    EXPECT_EQ(d->RecordCount(), static_cast<int64_t>(details.size()));
  }
  d->Close();
}

TEST_F(TableKeys, KeySearchRangesAndTheMasterLeaveTheRecordUnmodified) {
  std::mt19937 rng(17);
  std::vector<std::pair<int, int>> details;
  MakeMasterDetail(rng, details);
  nvl::TNVLTable* m = NewTable("MASTERS");
  nvl::TNVLTable* d = NewTable("DETAILS");
  d->SetIndexName("BYMASTER");
  m->Open();
  d->Open();
  struct TCase {
    const char* What;
    std::function<void()> Run;
  };
  auto source = vcl::CreateUnowned<vcl::TDataSource>();
  source->SetDataSet(m);
  // The cases run in this order on the same table: the range 2 to 4 is still active during the
  // refused search, the master link first cancels it, and the scroll needs the link made just
  // before.
  const std::vector<TCase> cases = {
      {"FindKey", [&] { d->FindKey({vcl::Variant(details[0].second)}); }},
      {"FindNearest", [&] { d->FindNearest({vcl::Variant(3)}); }},
      {"SetRange", [&] { d->SetRange({vcl::Variant(2)}, {vcl::Variant(4)}); }},
      {"a refused FindKey", [&] { EXPECT_ANY_THROW(d->FindKey({vcl::Variant("not a number")})); }},
      {"the master link",
       [&] {
         d->CancelRange();
         d->SetMasterSource(source.get());
         d->SetMasterFields("ID");
       }},
      {"a master scroll", [&] { m->Next(); }},
  };
  for (const TCase& c : cases) {
    c.Run();
    EXPECT_EQ(d->State(), vcl::dsBrowse) << c.What;
    // The operations above assign to fields in order to fill key buffers, and those assignments
    // must not mark the record itself as changed.
    EXPECT_FALSE(d->Modified()) << c.What;
  }
  d->Close();
  d->SetMasterSource(nullptr);
}

TEST_F(TableKeys, IndexServicesForTheSqlEngine) {
  std::mt19937 rng(3);
  std::vector<std::pair<int, int>> details;
  MakeMasterDetail(rng, details);
  nvl::TNVLTable* d = NewTable("DETAILS");
  d->Open();
  // The three lists run in parallel, one entry for each index field.
  vcl::TStringList fields, directions, cases;
  fields.Add("B");
  directions.Add("DESC");
  cases.Add("CASE");
  bool created = false;
  const std::string name = d->FindOrCreateIndex(fields, directions, cases, created);
  // No index of the table starts with B, so one is made and its name is returned.
  EXPECT_TRUE(created);
  EXPECT_FALSE(name.empty());
  fields.Clear();
  fields.Add("MID");
  directions.Clear();
  directions.Add("ASC");
  // BYMASTER already orders by MID alone, so it is reused and the flag set by the first call goes
  // back to false.
  EXPECT_EQ(d->FindOrCreateIndex(fields, directions, cases, created), "BYMASTER");
  EXPECT_FALSE(created);
  // Distinct rows of MID: one per master value, the index the cursor chose
  // selected.
  d->ApplyDistinct(fields, directions, cases);
  EXPECT_FALSE(d->IndexName().empty());
  std::set<int> mids;
  for (const auto& p : details) mids.insert(p.second);
  // The master values lie between 0 and 33, so the 400 details shrink to 34 rows at most.
  EXPECT_EQ(static_cast<size_t>(d->RecordCount()), mids.size());
  d->Close();
}
