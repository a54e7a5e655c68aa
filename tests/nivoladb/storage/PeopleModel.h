// The model comparison of the people table (tests/support/LocalEngine.h) that
// the disk, MEMORY and TEMP table tests share: every index order of the table
// against a map of the rows it should hold.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "nivoladb/types/NVLMemory.h"
#include "platform/win/Locale.h"
#include "tests/support/LocalEngine.h"

namespace nvltest {

// Every index on NAME (full width or shortened to a few characters), walked and
// searched: the names in order without regard to case, and FindKey on every
// fifth name finds it (scEqual, scGreaterEqual) and its successor (scGreater).
inline void ExpectNameIndexesMatchModel(nvltest::TDataSet& ds, const std::map<int64_t, TPeopleRow>& model) {
  std::vector<std::string> sorted;
  for (const auto& [id, row] : model) sorted.push_back(vcl::AnsiUpperCase(row.Name));
  std::sort(sorted.begin(), sorted.end());
  nvl::TNVLIndexDefs* defs = ds.Cursor.GetIndexDefs();
  uint8_t* key = ds.Cursor.AllocateKeyRecordBuffer();
  for (int32_t i = 0; i < defs->GetCount(); ++i) {
    const nvl::TNVLIndexDef* def = defs->GetDef(i);
    if (def->Columns[0]->FieldName != "NAME") continue;
    SCOPED_TRACE(def->Name());
    ds.Cursor.SetIndexName(def->Name());
    std::vector<std::string> names;
    for (bool ok = ds.First(); ok; ok = ds.Next()) names.push_back(vcl::AnsiUpperCase(ds.Text("NAME")));
    EXPECT_EQ(names, sorted);
    ds.Cursor.KeySearchBuffer = key;
    ds.Cursor.KeySearchFieldCount = 1;
    for (size_t k = 0; k < sorted.size(); k += 5) {
      ds.Cursor.InternalInitKeyBuffer(key);
      nvl::TNVLVariant v;
      v.SetDataAsString(sorted[k]);
      ds.Cursor.SetFieldValue(v, ds.FieldNo("NAME"), false, key);
      for (const nvl::TNVLSearchCondition c : {nvl::scEqual, nvl::scGreaterEqual, nvl::scGreater}) {
        const size_t want = c == nvl::scGreater ? k + 1 : k;
        ASSERT_EQ(ds.Cursor.FindKey(c), want < sorted.size()) << sorted[k] << " " << c;
        if (want == sorted.size()) continue;
        ASSERT_TRUE(ds.Current());
        EXPECT_EQ(vcl::AnsiUpperCase(ds.Text("NAME")), sorted[want]) << sorted[k] << " " << c;
      }
    }
    ds.Cursor.KeySearchBuffer = nullptr;
  }
  nvl::MemoryManager->FreeAndNillMem(key);
}

inline void ExpectMatchesModel(nvl::TNVLBaseSession& session, const std::map<int64_t, TPeopleRow>& model) {
  nvltest::TDataSet ds(session, "PEOPLE");
  ds.Open();
  EXPECT_EQ(ds.Cursor.GetRecordCount(), static_cast<int64_t>(model.size()));
  ds.Cursor.SetIndexName("PK");
  std::vector<int64_t> ids;
  for (bool ok = ds.First(); ok; ok = ds.Next()) {
    ids.push_back(*ds.Int("ID"));
    auto it = model.find(ids.back());
    ASSERT_NE(it, model.end());
    EXPECT_EQ(ds.Text("NAME"), it->second.Name);
    EXPECT_EQ(ds.Int("SCORE"), it->second.Score);
  }
  std::vector<int64_t> expected;
  for (const auto& [id, row] : model) expected.push_back(id);
  EXPECT_EQ(ids, expected);
  // Physical order sees the same records.
  ds.Cursor.SetIndexName("");
  std::vector<int64_t> physical;
  for (bool ok = ds.First(); ok; ok = ds.Next()) physical.push_back(*ds.Int("ID"));
  std::sort(physical.begin(), physical.end());
  EXPECT_EQ(physical, expected);
  ds.Cursor.SetIndexName("BY_SCORE");
  std::vector<std::optional<int64_t>> scores, expectedScores;
  for (bool ok = ds.Last(); ok; ok = ds.Prior()) scores.push_back(ds.Int("SCORE"));
  for (const auto& [id, row] : model) expectedScores.push_back(row.Score);
  std::sort(expectedScores.begin(), expectedScores.end());
  EXPECT_EQ(scores, expectedScores);
  ExpectNameIndexesMatchModel(ds, model);
}

}  // namespace nvltest
