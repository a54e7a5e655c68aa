// Materialisation: an operator with inputs writes its rows once into a result
// table of "TEMP" (or the SELECT ... INTO target), applying its filter,
// DISTINCT, TOP and ORDER BY, and is read from that table afterwards.
#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMainDefs.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

// Temporary result-table names drawn in this process and not yet deleted: two
// operators never draw the same name between the check and the create.
std::mutex& ReservedNamesLock() {
  // A function-local static is built on its first call, and the language makes that initialisation
  // thread-safe, so the lock is ready whichever thread or static initialiser asks first.
  static std::mutex lock;
  return lock;
}
std::set<std::string>& ReservedNames() {
  static std::set<std::string> names;
  return names;
}

// Returns true only for the caller that put the name in the set. Names are stored in upper case,
// so two spellings that differ only in case count as one name; Release must fold the name the same
// way to find it again.
bool Reserve(const std::string& name) {
  std::lock_guard<std::mutex> guard(ReservedNamesLock());
  return ReservedNames().insert(vcl::AnsiUpperCase(name)).second;
}

// An empty name means that nothing was reserved, which lets DeleteResultTable call this without
// checking first.
void Release(const std::string& name) {
  if (name.empty()) return;
  std::lock_guard<std::mutex> guard(ReservedNamesLock());
  ReservedNames().erase(vcl::AnsiUpperCase(name));
}

void AddColumnDef(TNVLAdvFieldDefs& defs, const TNVLFieldLink& link, bool anyAutoInc) {
  TNVLAdvFieldDef* def = defs.AddFieldDef();
  def->Name = link.FieldName;
  TNVLAdvancedFieldType type = link.DataType;
  // With anyAutoInc set, each of the auto-increment types listed falls back to the plain type of
  // its base storage. Without it only aftAutoInc changes, to aftInteger, and the sized variants
  // keep their type.
  if (anyAutoInc) {
    if (type == aftAutoInc || type == aftAutoIncShortint || type == aftAutoIncSmallint ||
        type == aftAutoIncInteger || type == aftAutoIncLargeint || type == aftAutoIncByte || type == aftAutoIncWord ||
        type == aftAutoIncCardinal)
      type = BaseFieldTypeToAdvancedFieldType(AdvancedFieldTypeToBaseFieldType(type));
  } else if (type == aftAutoInc) {
    type = aftInteger;
  }
  def->FieldType = type;
  def->Size = link.Size;
  def->BLOBCompressionAlgorithm = static_cast<TCompressionAlgorithm>(link.BLOBCompressionAlgorithm);
  def->BLOBCompressionMode = link.BLOBCompressionMode;
  // A link without a block size leaves the value that the new definition came with.
  if (link.BLOBBlockSize > 0) def->BLOBBlockSize = link.BLOBBlockSize;
}

}  // namespace

// Each step swallows its own failure, because an exception leaving a noexcept function ends the
// process. Close, delete and release are separate steps so that a failure in one does not stop the
// next. Only a temporary table that already has a name is deleted.
void TNVLAO::DeleteResultTable() noexcept {
  if (!ResultTable) return;
  try {
    ResultTable->Close();
  } catch (...) {
  }
  if (ResultTable->Temporary() && !ResultTable->TableName().empty()) {
    try {
      if (ResultTable->Exists()) ResultTable->DeleteTable();
    } catch (...) {
    }
  }
  // The name is given back after the delete attempt, so no other operator can draw it while this
  // table is still being removed. Clearing the field makes a second call harmless to a later owner
  // of the same name.
  Release(FReservedName);
  FReservedName.clear();
}

// Creates the table, fills it, then turns the field links towards it. FinalizeMaterialize sets
// Materialized near its end, so a later call returns at once, while a run that failed earlier
// leaves the flag unset.
void TNVLAO::DoMaterialize() {
  if (Materialized) return;
  vcl::TStringList fieldNames, displayNames;
  try {
    CreateTableForMaterialize(fieldNames, displayNames);
    FillTableForMaterialize();
    FinalizeMaterialize(fieldNames, displayNames);
  } catch (...) {
    // No half-filled result table stays behind.
    DeleteResultTable();
    throw;
  }
}

// With asDefinition the index becomes part of the definition and must be added before CreateTable.
// Otherwise it is added to the existing, already filled table. The caller makes the returned name
// the current index.
void TNVLAO::CreateIndexForMaterialize(bool asDefinition, std::string& indexName) {
  std::string fields, desc, caseIns;
  ConvertListsToIndexFieldNames(fields, desc, caseIns, *OrderFieldNames, *OrderDirections, *OrderCaseModes);
  indexName = GetTemporaryName("TEMPORARY_INDEX_");
  if (asDefinition)
    ResultTable->AdvIndexDefs().Add(indexName, fields, 0, false, desc, caseIns);
  else
    ResultTable->AddIndex(indexName, fields, 0, desc, caseIns);
}

// Turns a column alias in ORDER BY into the field name that the index needs. For `SELECT Price AS
// p ... ORDER BY p`, displayNames holds p and fieldNames holds Price at the same position, so p
// becomes Price. The two lists must therefore stay parallel; a name that matches no alias is left
// as it is.
void TNVLAO::ReplaceInIndexAliasesToFields(const vcl::TStringList& fieldNames, const vcl::TStringList& displayNames,
                                           vcl::TStringList& orderFieldNames) {
  for (int32_t i = 0; i < orderFieldNames.Count(); ++i) {
    const std::string name = vcl::AnsiUpperCase(orderFieldNames[i]);
    // The first column shown under the name: `a, a` shows two.
    for (int32_t k = 0; k < displayNames.Count() && k < fieldNames.Count(); ++k)
      if (vcl::AnsiUpperCase(displayNames[k]) == name) {
        orderFieldNames.Put(i, fieldNames[k]);
        break;
      }
  }
}

void TNVLAO::CreateTableForMaterialize(vcl::TStringList& fieldNames, vcl::TStringList& displayNames) {
  TNVLTable& table = *ResultTable;
  table.FieldDefs().Clear();
  table.IndexDefs().Clear();
  table.AdvFieldDefs().Clear();
  table.AdvIndexDefs().Clear();
  if (!VisibleFields.empty()) {
    // Only the root operator may write straight into a named target. Any other operator drops the
    // target name here, which sends it to the temporary-table branch below.
    if (!(IsRoot && CreateResultTableDirectly)) {
      ResultTableName.clear();
      ResultDatabaseName.clear();
    }
    for (int32_t c : VisibleFields) {
      const TNVLFieldLink& link = FieldLinks[c];
      if (link.Hidden)
        throw ENVLException(10312,
                            "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
                            "FieldNo = %d",
                            {AOTableName, link.FieldName, link.DisplayName, c});
      if (!link.DisplayName.empty()) {
        fieldNames.Add(link.FieldName);
        displayNames.Add(link.DisplayName);
      }
    }
    // Every field that is not hidden becomes a column, including one that is not in VisibleFields.
    // The projection in FinalizeMaterialize later narrows what is shown.
    for (const TNVLFieldLink& link : FieldLinks)
      if (!link.Hidden) AddColumnDef(table.AdvFieldDefs(), link, false);
  } else {
    // A result whose reader needs none of its columns (COUNT(*) over a join)
    // still has its rows: one column is kept to hold them, the first that an
    // input materialised before still gives.
    if (!FieldLinks.empty() &&
        std::none_of(FieldLinks.begin(), FieldLinks.end(), [](const TNVLFieldLink& l) { return !l.Hidden; })) {
      // The search stops at the last column even if that one is not readable either, so keep is
      // always a valid index. With three columns of which only the third is readable, it ends at
      // 2.
      int32_t keep = 0;
      while (keep + 1 < FieldCount() && !ColumnReadable(keep)) ++keep;
      FieldLinks[keep].Hidden = false;
    }
    for (const TNVLFieldLink& link : FieldLinks) {
      if (link.Hidden) continue;
      fieldNames.Add(link.FieldName);
      // The empty entry keeps displayNames in step with fieldNames, as there are no aliases to
      // show in this branch.
      displayNames.Add("");
      AddColumnDef(table.AdvFieldDefs(), link, true);
    }
  }
  // Must come before an index is made, here or in FinalizeMaterialize, because an index is built
  // from field names and not from aliases.
  if (HasOrder()) ReplaceInIndexAliasesToFields(fieldNames, displayNames, *OrderFieldNames);
  // With TOP and an order, the index goes in with the definition and is current from the start.
  // FinalizeMaterialize then finds an index name already set and does not build a second one.
  if (TopRowCount >= 0 && HasOrder()) {
    std::string indexName;
    CreateIndexForMaterialize(true, indexName);
    table.SetIndexName(indexName);
  }
  if (!ResultTableName.empty()) {
    table.SetDatabaseName(ResultDatabaseName);
    table.SetTableName(ResultTableName);
    table.SetInMemory(ResultInMemory);
  } else {
    table.SetInMemory(false);
    table.SetTemporary(true);
    table.DisableTempFiles = DisableTempFiles;
    // Draws names until one is both unreserved and unused by a table. Reserving comes before the
    // existence check: the other way round, two threads could both see a name as free and both try
    // to create it.
    for (;;) {
      const std::string name = GetTemporaryName("TEMPORARY_TABLE_");
      if (!Reserve(name)) continue;
      table.SetTableName(name);
      bool exists = true;
      try {
        exists = table.CheckedTableExists();
      } catch (...) {
        // FReservedName is not set yet, so DeleteResultTable would not give this name back; it has
        // to happen here.
        Release(name);
        throw;
      }
      if (!exists) {
        // From here on DeleteResultTable owns the reservation.
        FReservedName = name;
        break;
      }
      Release(name);
    }
  }
  // DISTINCT keeps the values of the rows written (FillTableForMaterialize);
  // a column that cannot be compared as a key is refused.
  if (Distinct) {
    // Checked before CreateTable, so a refused statement has not created anything yet.
    for (int32_t i = 0; i < DistinctFieldCount; ++i) {
      const TNVLFieldLink& link = FieldLinks[DistinctFieldNos[i]];
      if (IsBLOBFieldType(link.DataType))
        throw ENVLException(30455, "Cannot index BLOB field '%s' in index '%s'. Cannot create table '%s'",
                            {link.FieldName, std::string("DISTINCT"), table.TableName()});
    }
  }
  table.CreateTable();
  table.Open();
}

namespace {

using TValues = std::vector<std::unique_ptr<TNVLVariant>>;

// Values compared as the engine's indexes order them: NULLs lowest and equal to
// each other.
int CompareValues(const TNVLVariant& a, const TNVLVariant& b, bool ignoreCase) {
  // The default covers a NULL on the right only as well as a greater left value, and both sort the
  // left value later.
  switch (a.Compare(b, false, ignoreCase, false)) {
    case cmprEqual:
    case cmprBothNull:
      return 0;
    case cmprLower:
    case cmprLeftNull:
      return -1;
    default:
      return 1;
  }
}

struct TLessRow {
  // Compares column by column, and the first difference decides: (1, NULL) comes before (1, 2),
  // and two rows of (1, NULL) are equal. Both rows must have the same number of values, as the
  // loop runs over the first one's length.
  bool operator()(const TValues& a, const TValues& b) const {
    for (size_t i = 0; i < a.size(); ++i) {
      const int r = CompareValues(*a[i], *b[i], false);
      if (r) return r < 0;
    }
    return false;
  }
};

}  // namespace

// Each input row passes the filter, then DISTINCT, then the FirstRowNo skip, and only then counts
// towards TOP. With FirstRowNo 3 and TopRowCount 2, accepted rows 1 and 2 are skipped, rows 3 and
// 4 are written, and reading stops.
void TNVLAO::FillTableForMaterialize() {
  TNVLTable& table = *ResultTable;
  std::vector<int32_t> columns;
  for (int32_t c = 0; c < FieldCount(); ++c)
    if (!FieldLinks[c].Hidden) columns.push_back(c);
  // DISTINCT: the rows written so far, by their DISTINCT values, so that a
  // repeat is dropped wherever it stands in the input.
  std::set<TValues, TLessRow> seen;
  // Under a deferred TOP both limits are off while reading, since which rows come first is not
  // known until all of them have been sorted.
  const bool limit = TopRowCount >= 0 && !FTopDeferred;
  const bool skipFirst = FirstRowNo > 1 && !FTopDeferred;
  std::vector<TValues> held;  // deferred TOP: every row, cut after sorting
  int64_t accepted = 0;       // rows that passed the filter
  int64_t written = 0;
  TNVLVariant value;
  // The variable value is one buffer reused for each column read, so a row that must outlive the
  // read needs its own copies.
  auto copyOf = [&](int32_t column) {
    GetFieldValue(value, column, true);
    auto copy = std::make_unique<TNVLVariant>();
    copy->Assign(value, true);
    return copy;
  };
  auto write = [&](const TValues& row) {
    table.Append();
    for (size_t k = 0; k < row.size(); ++k) table.SetFieldValue(*row[k], static_cast<int32_t>(k), true);
    table.Post();
    ++written;
  };
  First();
  while (!GetEof()) {
    // Tested before the filter runs, so TOP 0 writes nothing and evaluates nothing.
    if (limit && written >= TopRowCount) break;
    if (Filter && !Filter->GetResult()) {
      Next();
      continue;
    }
    if (Distinct) {
      TValues key;
      for (int32_t i = 0; i < DistinctFieldCount; ++i) key.push_back(copyOf(DistinctFieldNos[i]));
      // A failed insert means that an equal key is already there, so the row is a repeat.
      if (!seen.insert(std::move(key)).second) {
        Next();
        continue;
      }
    }
    // Counted after DISTINCT as well as after the filter, so a dropped repeat does not use up one
    // of the rows to be skipped.
    ++accepted;
    if (skipFirst && accepted < FirstRowNo) {
      Next();
      continue;
    }
    if (FTopDeferred) {
      TValues row;
      for (int32_t c : columns) row.push_back(copyOf(c));
      held.push_back(std::move(row));
    } else {
      // Straight into the result table: the inputs are other tables.
      table.Append();
      // Column k of the table is the k-th field that is not hidden, the same order in which
      // CreateTableForMaterialize added the definitions.
      for (size_t k = 0; k < columns.size(); ++k) {
        GetFieldValue(value, columns[k], true);
        table.SetFieldValue(value, static_cast<int32_t>(k), true);
      }
      table.Post();
      ++written;
    }
    // Leaves before Next, so the input is not moved on to look for a row that nobody will take.
    if (limit && written >= TopRowCount) break;
    Next();
  }
  if (FTopDeferred) {
    // The order's columns among the written ones, with direction and case.
    struct TKey {
      size_t Column;
      bool Desc;
      bool NoCase;
    };
    std::vector<TKey> keys;
    for (int32_t i = 0; i < OrderFieldNames->Count(); ++i)
      for (size_t k = 0; k < columns.size(); ++k)
        if (vcl::AnsiUpperCase(FieldLinks[columns[k]].FieldName) == vcl::AnsiUpperCase((*OrderFieldNames)[i])) {
          keys.push_back({k, (*OrderDirections)[i] == "DESC", (*OrderCaseModes)[i] == "NO_CASE"});
          break;
        }
    // The sort is stable, so rows with equal keys keep the order in which the input gave them.
    std::stable_sort(held.begin(), held.end(), [&](const TValues& a, const TValues& b) {
      for (const TKey& key : keys) {
        int r = CompareValues(*a[key.Column], *b[key.Column], key.NoCase);
        // Reversing the result also reverses the place of NULLs: they come first in ascending
        // order and last in descending order.
        if (key.Desc) r = -r;
        if (r) return r < 0;
      }
      return false;
    });
    // FirstRowNo counts from 1. With FirstRowNo 3, TopRowCount 2 and ten held rows, first is 2 and
    // the rows at indexes 2 and 3 are written; with only three held rows, just the one at index 2.
    const int64_t first = FirstRowNo > 1 ? FirstRowNo - 1 : 0;
    for (int64_t i = first; i < static_cast<int64_t>(held.size()) && i < first + TopRowCount; ++i)
      write(held[static_cast<size_t>(i)]);
    FTopDeferred = false;
  }
  // The cut has been made, so the count is cleared. FinalizeMaterialize also reads it: only a
  // negative count lets it build the order index.
  TopRowCount = -1;
}

void TNVLAO::FinalizeMaterialize(const vcl::TStringList& fieldNames, const vcl::TStringList& displayNames) {
  TNVLTable& table = *ResultTable;
  // Here the index is built over rows that are already written, in contrast to the TOP case, where
  // it was part of the definition.
  if (HasOrder() && TopRowCount < 0 && table.IndexName().empty()) {
    std::string indexName;
    CreateIndexForMaterialize(false, indexName);
    table.SetIndexName(indexName);
  }
  if (fieldNames.Count() > 0) table.ApplyProjection(fieldNames, displayNames);
  // Renumbers the kept fields without gaps. With fields A, B (hidden) and C, A gets 0 and C gets
  // 1, which are the positions the rows were written to.
  int32_t position = 0;
  for (TNVLFieldLink& link : FieldLinks) {
    if (link.Hidden) {
      // Its input is gone with the materialisation.
      link.LinkedAO = nullptr;
      link.LinkedTable = nullptr;
      continue;
    }
    // The computed value is now stored in the table, so the field becomes a plain column.
    // Evaluating the expression again would need the inputs that are released below.
    link.Expression.reset();
    link.IsExpression = false;
    link.IsAggregated = false;
    link.LinkedAO = nullptr;
    link.LinkedTable = ResultTable;
    link.FieldNo = position++;
  }
  Materialized = true;
  // The inputs go last, once no field link refers to them any more.
  LeftAO.reset();
  RightAO.reset();
}

}  // namespace nvl
