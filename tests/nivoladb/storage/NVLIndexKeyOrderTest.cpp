// Index order and key searches through the local cursor for keys whose order
// the stored bytes alone do not give: floating-point NaN, and text shortened to
// a few characters (MaxIndexedSize). Each answer is compared with brute force
// over the full values, on every engine, over several leaves (512-byte pages on
// disk).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "platform/win/Locale.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/TempDir.h"

namespace {

using nvltest::AddField;
using nvltest::AddIndex;
using nvltest::TDataSet;

class KeyOrder : public ::testing::TestWithParam<std::string> {
 protected:
  KeyOrder() {
    nvl::RegisterDiskEngine();
    Session = nvltest::ConnectedEngineSession(GetParam(), Dir.File("keys.nvl"), 512);
  }
  ~KeyOrder() override {
    Session.reset();
    nvl::DiskDatabaseDataFactory = nullptr;
  }

  nvltest::TEngineScope Engine;
  nvltest::TempDir Dir;
  std::unique_ptr<nvl::TNVLLocalSession> Session;
};

// ---- NaN ----------------------------------------------------------------------

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void SetDouble(TDataSet& ds, const std::string& field, double v, uint8_t* buffer) {
  nvl::TNVLVariant value;
  value.SetDataAsDouble(v);
  ds.Cursor.SetFieldValue(value, ds.FieldNo(field), false, buffer);
}

double Double(TDataSet& ds) {
  nvl::TNVLVariant value;
  ds.Cursor.GetFieldValue(value, ds.FieldNo("F"), false);
  return value.GetDataAsDouble();
}

// Values in walk order, NaN shown as the string "nan" so that vectors compare.
std::vector<std::string> Walk(TDataSet& ds, const std::string& index) {
  ds.Cursor.SetIndexName(index);
  std::vector<std::string> out;
  for (bool ok = ds.First(); ok; ok = ds.Next()) {
    const double v = Double(ds);
    out.push_back(std::isnan(v) ? "nan" : std::to_string(v));
  }
  return out;
}

std::vector<std::string> Shown(const std::vector<double>& values) {
  std::vector<std::string> out;
  for (double v : values) out.push_back(std::isnan(v) ? "nan" : std::to_string(v));
  return out;
}

// NaN keys sort after every number, infinity included, and equal each other;
// a descending index mirrors that. The order holds through deletes, and key
// searches and ranges find what the order says.
TEST_P(KeyOrder, NaNKeysSortAfterEveryNumberInBothOrdersAndThroughDeletes) {
  {
    nvl::TNVLFieldDefs fields;
    nvl::TNVLIndexDefs indexes;
    nvl::TNVLConstraintDefs constraints;
    AddField(fields, "ID", nvl::aftInteger);
    AddField(fields, "F", nvl::aftDouble);
    AddIndex(indexes, "UP", "F");
    AddIndex(indexes, "DOWN", "F", true);
    TDataSet ds(*Session, "FLOATS");
    ds.Create(fields, indexes, constraints);
  }
  TDataSet ds(*Session, "FLOATS");
  ds.Open();
  const std::vector<double> inserted = {1, kNaN, 2, kNaN, -1, kNaN, 0.5, 3, kInf, -kInf};
  for (size_t i = 0; i < inserted.size(); ++i) {
    ds.Append();
    ds.SetInt("ID", static_cast<int64_t>(i));
    SetDouble(ds, "F", inserted[i], ds.Buffer);
    ASSERT_EQ(ds.Post(), 0) << ds.Cursor.LastErrorText;
  }
  EXPECT_EQ(Walk(ds, "UP"), Shown({-kInf, -1, 0.5, 1, 2, 3, kInf, kNaN, kNaN, kNaN}));
  EXPECT_EQ(Walk(ds, "DOWN"), Shown({kNaN, kNaN, kNaN, kInf, 3, 2, 1, 0.5, -1, -kInf}));

  uint8_t* key = ds.Cursor.AllocateKeyRecordBuffer();
  ds.Cursor.InternalInitKeyBuffer(key);
  ds.Cursor.KeySearchBuffer = key;
  ds.Cursor.KeySearchFieldCount = 1;
  ds.Cursor.SetIndexName("UP");
  SetDouble(ds, "F", kNaN, key);
  ASSERT_TRUE(ds.Cursor.FindKey(nvl::scEqual));
  ASSERT_TRUE(ds.Current());
  EXPECT_TRUE(std::isnan(Double(ds)));
  SetDouble(ds, "F", kInf, key);
  ASSERT_TRUE(ds.Cursor.FindKey(nvl::scGreater));
  ASSERT_TRUE(ds.Current());
  EXPECT_TRUE(std::isnan(Double(ds)));

  if (GetParam() == "TEMP") {  // TEMP tables take no deletes
    ds.Cursor.KeySearchBuffer = nullptr;
    nvl::MemoryManager->FreeAndNillMem(key);
    return;
  }
  // Every NaN row goes; the rest is still in order and searchable.
  ds.Cursor.SetIndexName("UP");
  for (bool ok = ds.Last(); ok && std::isnan(Double(ds)); ok = ds.Last()) ASSERT_EQ(ds.Delete(), 0) << ds.Cursor.LastErrorText;
  EXPECT_EQ(Walk(ds, "UP"), Shown({-kInf, -1, 0.5, 1, 2, 3, kInf}));
  EXPECT_EQ(Walk(ds, "DOWN"), Shown({kInf, 3, 2, 1, 0.5, -1, -kInf}));
  ds.Cursor.SetIndexName("UP");
  SetDouble(ds, "F", 2, key);
  ASSERT_TRUE(ds.Cursor.FindKey(nvl::scEqual));
  ASSERT_TRUE(ds.Current());
  EXPECT_EQ(Double(ds), 2);
  SetDouble(ds, "F", kNaN, key);
  EXPECT_FALSE(ds.Cursor.FindKey(nvl::scEqual));
  uint8_t* low = ds.Cursor.AllocateKeyRecordBuffer();
  ds.Cursor.InternalInitKeyBuffer(low);
  SetDouble(ds, "F", 0.5, low);
  SetDouble(ds, "F", 2, key);
  ds.Cursor.ApplyRange(low, key, 1, 1, false, false);
  std::vector<double> inRange;
  for (bool ok = ds.First(); ok; ok = ds.Next()) inRange.push_back(Double(ds));
  EXPECT_EQ(inRange, (std::vector<double>{0.5, 1, 2}));
  ds.Cursor.ResetRange();
  ds.Cursor.KeySearchBuffer = nullptr;
  nvl::MemoryManager->FreeAndNillMem(low);
  nvl::MemoryManager->FreeAndNillMem(key);
}

// ---- Shortened text keys -------------------------------------------------------

struct TWidthCase {
  int32_t Width;
  bool Descending;
};

// Names over a small alphabet in mixed case, unique without regard to case, so
// that many share their first characters.
std::vector<std::string> Names(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::set<std::string> seen;
  std::vector<std::string> out;
  while (out.size() < count) {
    const size_t length = 1 + random() % 7;
    std::string s;
    for (size_t i = 0; i < length; ++i) s += "aAbBcC"[random() % 6];
    if (seen.insert(vcl::AnsiUpperCase(s)).second) out.push_back(s);
  }
  return out;
}

// The index order of two names: without regard to case, the descending index
// reversed. (Over these letters the collation orders as the upper-case bytes.)
int Order(const std::string& a, const std::string& b, bool descending) {
  const int c = vcl::AnsiUpperCase(a).compare(vcl::AnsiUpperCase(b));
  const int s = c < 0 ? -1 : (c > 0 ? 1 : 0);
  return descending ? -s : s;
}

bool Holds(nvl::TNVLSearchCondition condition, int c) {
  switch (condition) {
    case nvl::scEqual: return c == 0;
    case nvl::scGreater: return c > 0;
    case nvl::scGreaterEqual: return c >= 0;
    case nvl::scLower: return c < 0;
    case nvl::scLowerEqual: return c <= 0;
    default: return false;
  }
}

class ShortenedKeys : public KeyOrder {
 protected:
  void Fill(const TWidthCase& w, size_t count) {
    {
      nvl::TNVLFieldDefs fields;
      nvl::TNVLIndexDefs indexes;
      nvl::TNVLConstraintDefs constraints;
      AddField(fields, "ID", nvl::aftInteger);
      AddField(fields, "NAME", nvl::aftString, 12);
      AddIndex(indexes, "BY_NAME", "NAME", w.Descending, true)->Columns[0]->MaxIndexedSize = w.Width;
      TDataSet ds(*Session, "NAMES");
      ds.Create(fields, indexes, constraints);
    }
    Rows = Names(count, static_cast<uint32_t>(w.Width * 2 + w.Descending));
    TDataSet ds(*Session, "NAMES");
    ds.Open();
    for (size_t i = 0; i < Rows.size(); ++i)
      ASSERT_EQ(nvltest::InsertRow(ds, static_cast<int64_t>(i), Rows[i], "ID", static_cast<int64_t>(i)), 0);
    std::sort(Rows.begin(), Rows.end(), [&](const std::string& a, const std::string& b) {
      return Order(a, b, w.Descending) < 0;
    });
  }

  std::vector<std::string> Rows;  // in index order
};

// FindKey with every condition, and ranges with every kind of end, give the
// rows that the full values give, at stored widths of 1 to 4 characters.
TEST_P(ShortenedKeys, EverySearchConditionFindsWhatTheFullValuesGive) {
  // Enough rows for several leaves at every width: MEMORY and TEMP pages hold 4 KB.
  const size_t count = GetParam() == "DISK" ? 300 : 900;
  for (const TWidthCase w : {TWidthCase{1, false}, TWidthCase{2, false}, TWidthCase{3, false},
                             TWidthCase{4, false}, TWidthCase{3, true}, TWidthCase{4, true}}) {
    SCOPED_TRACE("width " + std::to_string(w.Width) + (w.Descending ? " descending" : ""));
    Fill(w, count);
    TDataSet ds(*Session, "NAMES");
    ds.Open();
    ds.Cursor.SetIndexName("BY_NAME");
    const int32_t nameField = ds.FieldNo("NAME");
    auto makeKey = [&](const std::string& text) {
      uint8_t* key = ds.Cursor.AllocateKeyRecordBuffer();
      ds.Cursor.InternalInitKeyBuffer(key);
      nvl::TNVLVariant v;
      v.SetDataAsString(text);
      ds.Cursor.SetFieldValue(v, nameField, false, key);
      return key;
    };
    // Probes: stored names in other case, and names that are not stored.
    std::vector<std::string> probes = Names(20, 99);
    for (size_t i = 0; i < Rows.size(); i += Rows.size() / 15) {
      std::string other = Rows[i];
      for (char& c : other) c = static_cast<char>(c ^ 0x20);  // letters only: the other case
      probes.push_back(other);
    }
    for (const std::string& probe : probes) {
      uint8_t* key = makeKey(probe);
      ds.Cursor.KeySearchBuffer = key;
      ds.Cursor.KeySearchFieldCount = 1;
      for (const nvl::TNVLSearchCondition condition :
           {nvl::scEqual, nvl::scGreater, nvl::scGreaterEqual, nvl::scLower, nvl::scLowerEqual}) {
        auto want = std::find_if(Rows.begin(), Rows.end(),
                                 [&](const std::string& r) { return Holds(condition, Order(r, probe, w.Descending)); });
        const bool found = ds.Cursor.FindKey(condition);
        ASSERT_EQ(found, want != Rows.end()) << probe << " condition " << condition;
        if (!found) continue;
        ASSERT_TRUE(ds.Current());
        EXPECT_EQ(ds.Text("NAME"), *want) << probe << " condition " << condition;
      }
      ds.Cursor.KeySearchBuffer = nullptr;
      nvl::MemoryManager->FreeAndNillMem(key);
    }
    // Ranges: both ends, either end alone; each end open or closed.
    std::mt19937 random(5);
    for (int r = 0; r < 12; ++r) {
      std::string a = probes[random() % probes.size()], b = probes[random() % probes.size()];
      if (Order(a, b, w.Descending) > 0) std::swap(a, b);
      const bool hasStart = r % 3 != 2, hasEnd = r % 3 != 1;
      for (int kind = 0; kind < 4; ++kind) {
        const bool startExclusive = kind & 1, endExclusive = kind & 2;
        uint8_t* start = hasStart ? makeKey(a) : nullptr;
        uint8_t* end = hasEnd ? makeKey(b) : nullptr;
        ds.Cursor.ApplyRange(start, end, 1, 1, startExclusive, endExclusive);
        std::vector<std::string> got, want;
        for (bool ok = ds.First(); ok; ok = ds.Next()) got.push_back(ds.Text("NAME"));
        for (const std::string& row : Rows) {
          if (start && !Holds(startExclusive ? nvl::scGreater : nvl::scGreaterEqual, Order(row, a, w.Descending)))
            continue;
          if (end && !Holds(endExclusive ? nvl::scLower : nvl::scLowerEqual, Order(row, b, w.Descending))) continue;
          want.push_back(row);
        }
        EXPECT_EQ(got, want) << (start ? a : "-") << (startExclusive ? " (" : " [") << (end ? b : "-")
                             << (endExclusive ? ")" : "]");
        EXPECT_EQ(ds.Cursor.GetRecordCount(), static_cast<int64_t>(want.size()));
        ds.Cursor.ResetRange();
        if (start) nvl::MemoryManager->FreeAndNillMem(start);
        if (end) nvl::MemoryManager->FreeAndNillMem(end);
      }
    }
    ds.Close();
    ds.Cursor.DeleteTable();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, KeyOrder, ::testing::Values("DISK", "MEMORY", "TEMP"));
INSTANTIATE_TEST_SUITE_P(Engines, ShortenedKeys, ::testing::Values("DISK", "MEMORY", "TEMP"));

}  // namespace
