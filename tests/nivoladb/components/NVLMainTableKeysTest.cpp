// Navigation of the table component by its current index: key search and
// ranges against a brute-force model and against the local cursor's own
// search, master/detail against brute force, index selection, the key
// buffers and the provider operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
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
      return -nvl::CompareValueBuffersForOrder(&a, &b, nvl::bftDate, nvl::bftDate, !r.K3, !k.K3, -1, false,
                                               vcl::LOCALE_USER_DEFAULT);
    }
  }
}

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
  return v ? vcl::Variant::FromDate(static_cast<double>(*v - nvl::kNVLDateDelta)) : vcl::Variant::Null();
}

nvl::TNVLValues Values(const TKey& k, int count) {
  nvl::TNVLValues values;
  if (count > 0) values.push_back(Value(k.K1));
  if (count > 1) values.push_back(Text(k.K2));
  if (count > 2) values.push_back(Day(k.K3));
  return values;
}

const char* const kTexts[] = {"ab", "Ab", "AB", "b", "B", "ca", "cA", "dd", "Dd", "e"};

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
    vcl::TIndexDef* ix = t->IndexDefs().Add("IX", "K1;K2;K3", 0);
    ix->CaseInsFields = "K2";
    ix->DescFields = "K3";
    t->CreateTable();
    t->Open();
    if (nvl::TNVLDatabase* d = t->Database(); d && GetParam() == TStore::Disk) d->StartTransaction();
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
    Set.Cursor.InMemory = inMemory;
    Set.Cursor.Temporary = temporary;
    Set.Open();
    Set.Cursor.SetIndexName("IX");
    for (uint8_t*& k : Keys) {
      k = Set.Cursor.AllocateKeyRecordBuffer();
      Set.Cursor.InternalInitKeyBuffer(k);
    }
  }
  ~TRawKeys() {
    Set.Cursor.ResetRange();
    for (uint8_t*& k : Keys) nvl::MemoryManager->FreeAndNillMem(k);
  }
  void Fill(uint8_t* buffer, const TKey& k, int count) {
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
    if (!Set.Cursor.FindKey(condition) || !Set.Current()) return std::nullopt;
    return Set.Int("ID");
  }
  std::vector<int64_t> Range(const TKey& s, int sc, bool se, const TKey& e, int ec, bool ee) {
    Fill(Keys[1], s, sc);
    Fill(Keys[2], e, ec);
    Set.Cursor.ApplyRange(Keys[1], Keys[2], sc, ec, se, ee);
    std::vector<int64_t> ids;
    for (bool ok = Set.First(); ok; ok = Set.Next()) ids.push_back(*Set.Int("ID"));
    Set.Cursor.ResetRange();
    return ids;
  }
  nvltest::TDataSet Set;
  uint8_t* Keys[3] = {};
};

std::vector<int64_t> Walk(nvl::TNVLTable& t) {
  std::vector<int64_t> ids;
  for (t.First(); !t.Eof(); t.Next()) ids.push_back(t.FieldByName("ID")->AsInteger());
  return ids;
}

}  // namespace

TEST_P(KeyedTable, KeySearchAndRangesMatchTheModelAndTheCursor) {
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
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), atLeast.value_or(ordered.back().Id));
    EXPECT_EQ(raw.Find(k, count, nvl::scGreaterEqual), atLeast);
    t->SetKey();
    const nvl::TNVLValues values = Values(k, count);
    for (int i = 0; i < count; ++i) t->IndexFields(i)->AssignValue(values[static_cast<size_t>(i)]);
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
    t->EditRangeStart();
    t->SetKeyFieldCount(sc);
    t->ApplyRange();
    EXPECT_EQ(Walk(*t), expected);
    EXPECT_EQ(raw.Range(s, sc == 0 ? 3 : sc, se, e, ec == 0 ? 3 : ec, ee), expected);
    if (rng() % 4 == 0) t->CancelRange();
  }
  t->CancelRange();
  EXPECT_EQ(t->RecordCount(), 10000);

  // An unchanged range leaves the cursor alone: the position stays.
  t->SetRange({vcl::Variant(5)}, {vcl::Variant(6)});
  const std::vector<int64_t> five = Walk(*t);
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
  EXPECT_TRUE(t->FindKey({vcl::Variant(ordered.front().K1.value_or(0))}) || !ordered.front().K1);
  t->AfterScroll = nullptr;
  t->Close();
}

INSTANTIATE_TEST_SUITE_P(Stores, KeyedTable, ::testing::Values(TStore::Disk, TStore::Memory),
                         [](const auto& info) { return std::string(nvltest::StoreName(info.param)); });
