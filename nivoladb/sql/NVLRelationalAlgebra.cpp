// The operator base: construction, iteration, column resolution, select
// lists, order and DISTINCT settings, table services and execution.
#include "nivoladb/sql/NVLRelationalAlgebra.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

// The type of a column and its BLOB settings, as a link that reads it keeps them.
void CopyColumnType(TNVLFieldLink& to, const TNVLFieldLink& from) {
  // Only the type and BLOB settings are copied. Names, Hidden and the LinkedAO/FieldNo pair stay
  // as they are, so the caller must set those itself.
  to.DataType = from.DataType;
  to.Size = from.Size;
  to.Precision = from.Precision;
  to.BLOBCompressionAlgorithm = from.BLOBCompressionAlgorithm;
  to.BLOBCompressionMode = from.BLOBCompressionMode;
  to.BLOBBlockSize = from.BLOBBlockSize;
}

// Both sides are folded on every call. An empty name equals another empty one, which is why
// optional display names are tested for emptiness first in FieldExists.
bool SameName(const std::string& a, const std::string& b) { return vcl::AnsiUpperCase(a) == vcl::AnsiUpperCase(b); }

// A null operator is accepted and counts as not grouping.
bool IsGroupingAO(const TNVLAO* ao) { return ao && ao->IsGroupBy; }

// The separator goes in only once there is text before it: {a, b} gives "a;b", and an empty list
// gives "".
std::string JoinNames(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ";") + n;
  return s;
}

}  // namespace

// A string read from a record buffer spans its whole column; the text ends at
// the first zero character, as the column stores it.
void TrimStringValue(TNVLVariant& value) {
  if (value.GetIsNull() || !value.IsStringDataType() || IsBLOBFieldType(value.DataType())) return;
  const TNVLBaseFieldType type = value.DataType();
  // A negative length is taken as 0, so the size conversions below cannot wrap to a huge count.
  const int32_t length = std::max(value.StrLen(), 0);
  if (value.IsWideStringDataType()) {
    // The units may lie at an odd offset of the record buffer: copied, not read in place.
    std::u16string text(static_cast<size_t>(length), u'\0');
    if (length > 0) std::memcpy(text.data(), value.Data(), 2 * text.size());
    // For a column of 10 units holding "abc" and then zeros, end is 3 and the text shrinks to 3
    // units.
    if (const size_t end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
    // With no zero character in it the value already is the text and is left untouched.
    if (static_cast<int32_t>(text.size()) == length) return;
    // The text is already in a buffer of its own, so clearing the value cannot destroy it. The
    // type was saved at the top so that the value keeps it.
    value.Clear(type);
    value.SetDataAsWideString(text);
  } else {
    const auto* data = static_cast<const char*>(value.Data());
    const std::string text(data, std::find(data, data + length, '\0'));
    if (static_cast<int32_t>(text.size()) == length) return;
    value.Clear(type);
    value.SetDataAsString(text);
  }
}

void TNVLAO::InternalCreate(std::unique_ptr<TNVLAO> leftAO, std::unique_ptr<TNVLAO> rightAO,
                            const std::string& tableName, const std::string& alias) {
  // Set only while still empty, so a function installed earlier is kept.
  if (!IsGroupingOperator) IsGroupingOperator = IsGroupingAO;
  ResultTable = vcl::Create<TNVLTable>(nullptr);
  if (leftAO && !leftAO->ResultTable->SessionName().empty())
    ResultTable->SetSessionName(leftAO->ResultTable->SessionName());
  // When both inputs name a session, the right one is set last and wins.
  if (rightAO && !rightAO->ResultTable->SessionName().empty())
    ResultTable->SetSessionName(rightAO->ResultTable->SessionName());
  AOTableName = tableName;
  AOAlias = alias;
  // Must be read before the two moves below, which leave leftAO and rightAO null.
  DisableTempFiles = (leftAO && leftAO->DisableTempFiles) || (rightAO && rightAO->DisableTempFiles);
  LeftAO = std::move(leftAO);
  RightAO = std::move(rightAO);
  // The starting state: First, Next and GetEof go to ResultTable until Materialized is turned off.
  Materialized = true;
}

// The order matters: the lock is released while the table handle still exists, the expressions go
// while the operators they were bound to are alive, and the inputs go last because the links point
// to them.
TNVLAO::~TNVLAO() {
  if (ResultTable) {
    if (IsTable && TablesLocked && ResultTable->Active() && ResultTable->Handle()) {
      // An exception leaving a destructor would end the program, so a failed unlock is swallowed.
      try {
        ResultTable->Handle()->UnlockTable(ltS, true);
      } catch (...) {
      }
    }
    for (TNVLFieldLink& link : FieldLinks) link.Expression.reset();
    DeleteResultTable();
    ResultTable->Free();
    ResultTable = nullptr;
  }
  LeftAO.reset();
  RightAO.reset();
}

// ---------------------------------------------------------------------------
// Iteration
// ---------------------------------------------------------------------------

int64_t TNVLAO::InternalGetRecordCount() { return Materialized ? ResultTable->RecordCount() : 0; }

// Materialized picks the source of the rows: the finished ResultTable, or the operator's own
// Internal methods that produce rows on demand. Next, GetEof and GetRecordCount make the same
// choice, so the flag must not change in the middle of a pass.
void TNVLAO::First() {
  if (Materialized)
    ResultTable->First();
  else
    InternalFirst();
}

void TNVLAO::Next() {
  if (Materialized)
    ResultTable->Next();
  else
    InternalNext();
}

bool TNVLAO::GetEof() { return Materialized ? ResultTable->Eof() : InternalGetEof(); }

// The base InternalGetRecordCount gives 0 for an operator that is not materialized, so a 0 here
// does not prove that there are no rows.
int64_t TNVLAO::GetRecordCount() { return Materialized ? ResultTable->RecordCount() : InternalGetRecordCount(); }

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void TNVLAO::SetFilter(std::unique_ptr<TNVLSQLExpression> expression) {
  if (!expression) return;
  if (!Filter) {
    Filter = std::move(expression);
    return;
  }
  // Later conditions are merged into the first filter's tree. The expression that brought them is
  // destroyed on return, so callers must not keep pointers to it.
  Filter->AddAndMoveNodesFromExpression(*expression);
}

void TNVLAO::SetResultTable(bool inMemory, bool createDirectly, const std::string& tableName,
                            const std::string& databaseName) {
  ResultInMemory = inMemory;
  CreateResultTableDirectly = createDirectly;
  ResultTableName = tableName;
  ResultDatabaseName = databaseName;
}

// A negative rowCount means no limit, since Execute looks at the limit only when it is 0 or more.
void TNVLAO::SetTopRowCount(int64_t firstRowNo, int32_t rowCount) {
  TopRowCount = rowCount;
  // Only a negative start becomes row 1; a 0 is stored as given.
  FirstRowNo = firstRowNo < 0 ? 1 : firstRowNo;
}

void TNVLAO::SetIndex(const std::string& fieldNames, const std::string& descFields, const std::string& caseInsFields) {
  // The conversion below appends to the lists, so they are thrown away and made anew; otherwise a
  // second call would add to the earlier order.
  FreeResultIndexLists();
  CreateResultIndexLists(false);
  ConvertIndexFieldNamesToLists(fieldNames, descFields, caseInsFields, *OrderFieldNames, *OrderDirections,
                                *OrderCaseModes);
  // Applied again from the stored names, so DISTINCT survives a change of order.
  if (Distinct) ApplyDistinct(DistinctFieldNames);
}

void TNVLAO::ApplyDistinct(const std::string& fieldList) {
  std::vector<std::string> names;
  TNVLSQLExpression::FillFieldNames(names, fieldList);
  // An empty list switches DISTINCT off and leaves the other DISTINCT fields as they were.
  Distinct = !names.empty();
  if (!Distinct) return;
  DistinctFieldNames = fieldList;
  DistinctFieldCount = static_cast<int32_t>(names.size());
  DistinctFieldNos.assign(names.size(), 0);
  for (size_t i = 0; i < names.size(); ++i)
    for (int32_t c = 0; c < FieldCount(); ++c)
      if (SameName(FieldLinks[c].FieldName, names[i])) {
        // Positions index FieldLinks, and the first column with the name wins. With columns a, b,
        // c the list "c;a" gives {2, 0}.
        DistinctFieldNos[i] = c;
        break;
      }
}

// ---------------------------------------------------------------------------
// Column resolution
// ---------------------------------------------------------------------------

bool TNVLAO::AnswersToTableName(const std::string& tableName) const {
  if (tableName.empty()) return true;
  // An alias replaces the table name: for "Orders o" the qualifier "o" is accepted and "Orders" is
  // not.
  return SameName(tableName, AOAlias.empty() ? AOTableName : AOAlias);
}

std::string TNVLAO::AnswerKey(const std::string& fieldName, const std::string& tableName, bool visibleOnly) {
  // Upper-casing makes the key agree with SameName, and "/v" keeps visible-only answers apart from
  // the rest: id of o, visible only, is "O.ID/v".
  return vcl::AnsiUpperCase(tableName) + '.' + vcl::AnsiUpperCase(fieldName) + (visibleOnly ? "/v" : "");
}

// Returns the number of matching columns and appends their positions in FieldLinks to `found`. The
// inputs are asked first, recursively, and each match is translated into the column here that
// links to it. 0 means unknown, and more than 1 means ambiguous unless the name is "*".
int32_t TNVLAO::FieldExists(const std::string& fieldName, const std::string& tableName, bool markVisible,
                            std::vector<int32_t>* found, bool keepHidden, bool visibleOnly) {
  if (IsTable && !AnswersToTableName(tableName)) return 0;
  int32_t count = 0;
  auto take = [&](int32_t c) {
    ++count;
    if (found) found->push_back(c);
    if (markVisible && !keepHidden) FieldLinks[c].Hidden = false;
  };
  if (fieldName != "*") {
    // Once both inputs are released the question can no longer be passed down, so the answers
    // recorded while they existed are used. A name without a recorded answer goes on to the own
    // columns below.
    if (!LeftAO && !RightAO && !FInputAnswers.empty()) {
      const auto answer = FInputAnswers.find(AnswerKey(fieldName, tableName, visibleOnly));
      if (answer != FInputAnswers.end()) {
        // A column dropped at materialisation cannot be shown again: it stays
        // as it is and reading it fails.
        for (int32_t c : answer->second) {
          ++count;
          if (found) found->push_back(c);
        }
        return count;
      }
    }
    std::vector<int32_t> fromInputs;
    for (TNVLAO* child : {LeftAO.get(), RightAO.get()}) {
      if (!child) continue;
      std::vector<int32_t> matches;
      // Showing a column here must also show it in the inputs it is read from, so markVisible is
      // passed on. visibleOnly is not: an input column still hidden can be found.
      child->FieldExists(fieldName, tableName, markVisible, &matches, false, false);
      for (int32_t m : matches) {
        // One input column shown twice (`a, a AS b`) is one match: the copy
        // that bears the name, else the first.
        int32_t chosen = -1;
        for (int32_t c = 0; c < FieldCount(); ++c) {
          const TNVLFieldLink& link = FieldLinks[c];
          // m is a position in the child's FieldLinks, which is what FieldNo holds for a column
          // linked to that child.
          if (link.LinkedAO != child || link.IsExpression || link.FieldNo != m) continue;
          if (visibleOnly && link.Hidden) continue;
          if (chosen < 0) chosen = c;
          if (SameName(link.FieldName, fieldName) || (!link.DisplayName.empty() && SameName(link.DisplayName, fieldName))) {
            chosen = c;
            break;
          }
        }
        // An input column that no link here carries is not a match of this operator.
        if (chosen >= 0) {
          take(chosen);
          fromInputs.push_back(chosen);
        }
      }
    }
    // Recorded on each successful search so that the name can still be resolved after the inputs
    // are gone.
    if (!fromInputs.empty()) FInputAnswers[AnswerKey(fieldName, tableName, visibleOnly)] = fromInputs;
    // An own column (a computed one, or a leaf's field) answers only when no
    // input column has the name, so `a + 1 AS a` never hides the input's a.
    // A column's own name wins over another column's display name, so that
    // `a AS b, b AS a` selects both columns.
    for (int32_t pass = 0; pass < 2 && count == 0; ++pass) {
      for (int32_t c = 0; c < FieldCount(); ++c) {
        const TNVLFieldLink& link = FieldLinks[c];
        if (visibleOnly && link.Hidden) continue;
        if (pass == 0 ? !SameName(link.FieldName, fieldName)
                      : !(link.DisplayName.size() && SameName(link.DisplayName, fieldName)))
          continue;
        if (!tableName.empty() && !IsTable && !SameName(tableName, AOAlias.empty() ? AOTableName : AOAlias))
          continue;
        // A column's own name is answered through the input; a display name
        // (an alias of the select list) is this operator's alone, and so are a
        // set operator's columns.
        if (pass == 0 && !IsTable && !link.IsExpression && link.LinkedAO && link.LinkedAO != this && LeftAO)
          continue;
        // A column the caller already holds is not reported twice. Setting pass to 2 ends the
        // outer loop as well, so the count stays 0.
        if (found && std::find(found->begin(), found->end(), c) != found->end()) {
          pass = 2;
          break;
        }
        take(c);
        break;
      }
    }
    return count;
  }
  // "*": every column of a leaf; of another operator the computed columns of
  // its own table name and the columns linked to the inputs' matches.
  auto takeStar = [&](int32_t c) {
    ++count;
    if (found) found->push_back(c);
    // Unlike a named column, "*" does not unhide the columns of a grouping operator.
    if (markVisible && !keepHidden && !IsGroupBy) FieldLinks[c].Hidden = false;
  };
  if (IsTable) {
    for (int32_t c = 0; c < FieldCount(); ++c) takeStar(c);
    return count;
  }
  bool first = true;
  for (TNVLAO* child : {LeftAO.get(), RightAO.get()}) {
    std::vector<int32_t> matches;
    if (child) child->FieldExists("*", tableName, markVisible, &matches, false, false);
    for (int32_t c = 0; c < FieldCount(); ++c) {
      const TNVLFieldLink& link = FieldLinks[c];
      // Computed columns belong to neither input, so they are taken in the first round only; the
      // second would count them again.
      if (first && link.IsExpression && SameName(tableName, AOTableName)) {
        takeStar(c);
        continue;
      }
      if (child && link.LinkedAO == child && !link.IsExpression &&
          std::find(matches.begin(), matches.end(), link.FieldNo) != matches.end())
        takeStar(c);
    }
    first = false;
  }
  return count;
}

// Turns the select list into VisibleFields, the result columns in select order as positions in
// FieldLinks. Expressions become new computed columns, and plain names are resolved through
// FieldExists. The items are changed on the way, so the list is not the same afterwards.
void TNVLAO::SetResultFields(std::vector<TNVLSelectListItem>& selectList, bool distinct) {
  if (selectList.empty()) {
    FieldExists("*", "", true, &VisibleFields, false, false);
  } else {
    for (TNVLSelectListItem& item : selectList) {
      // An aggregate becomes a computed column only in a grouping operator. Elsewhere the item
      // falls through and is looked up by its FieldName like a plain column.
      if (item.IsExpression && item.Expression && (!item.Expression->IsAggregated() || IsGroupBy)) {
        TNVLFieldLink link;
        link.Expression.reset(item.Expression);
        // The link now owns the expression; the item must let go of it or there would be two
        // owners.
        item.Expression = nullptr;
        link.Expression->AssignAO(this, nullptr, nullptr);
        link.FieldName = item.Pseudonym.empty() ? GetTemporaryName("Expr") : item.Pseudonym;
        // Taken before the stored name may be replaced below, so the result still shows the alias
        // the query gave.
        link.DisplayName = link.FieldName;
        // An alias that an input column already has names the result column
        // only: the stored name stays unique (`a + 1 AS a` beside `a`).
        if (!GetFieldNameByColumnName(link.FieldName).empty()) link.FieldName = GetTemporaryName("Expr");
        link.DataType = link.Expression->GetDataType();
        link.Size = link.Expression->GetDataSize();
        link.Precision = link.Expression->GetPrecision();
        // A text of no known length (UPPER or TRIM of a memo) is kept whole in
        // a memo column: a text column needs a length.
        if (link.Size <= 0 && (link.DataType == aftString || link.DataType == aftChar)) {
          link.DataType = aftMemo;
          link.Size = 0;
        } else if (link.Size <= 0 && IsWideStringFieldType(link.DataType)) {
          link.DataType = aftWideMemo;
          link.Size = 0;
        }
        link.Hidden = false;
        link.IsExpression = true;
        link.IsAggregated = link.Expression->IsAggregated();
        link.LinkedAO = this;
        HasExpressionColumns = true;
        // FieldCount() is the position the link is about to get, so this must come before the
        // push_back: with 3 columns, 3 is recorded and slot 3 is then filled.
        VisibleFields.push_back(FieldCount());
        // Copied because the link is moved away on the next line.
        const std::string name = link.FieldName;
        FieldLinks.push_back(std::move(link));
        if (!IsGroupBy) {
          // The item now refers to the finished column by its stored name, so a further use of the
          // list reads that column instead of computing it again.
          item.IsExpression = false;
          item.FieldName = name;
          item.TableName.clear();
        } else {
          item.IsExpression = false;
        }
        continue;
      }
      const std::string name = item.AllFields ? std::string("*") : item.FieldName;
      if (name.empty()) continue;
      // A fresh array: a column already selected may be selected again
      // (`a, a AS x`).
      std::vector<int32_t> found;
      const int32_t n = FieldExists(name, item.TableName, true, &found, false, false);
      if (n == 0) throw ENVLException(10305, "Cannot find field %s", {name});
      // "*" may match any number of columns; a single name must match exactly one.
      if (n > 1 && name != "*")
        throw ENVLException(10313, "Ambiguous field reference to '%s'",
                            {item.TableName.empty() ? name : item.TableName + "." + name});
      if (name != "*") {
        int32_t c = found.front();
        // A column selected again is a result column of its own, reading the
        // same input column: each keeps the name its item gives it.
        if (std::find(VisibleFields.begin(), VisibleFields.end(), c) != VisibleFields.end() &&
            !FieldLinks[c].IsExpression) {
          TNVLFieldLink copy;
          // A reference into FieldLinks: it must not be used after the push_back below, which may
          // move the vector's elements.
          const TNVLFieldLink& source = FieldLinks[c];
          copy.FieldName = source.FieldName;
          CopyColumnType(copy, source);
          copy.LinkedAO = source.LinkedAO;
          copy.LinkedTable = source.LinkedTable;
          copy.FieldNo = source.FieldNo;
          copy.Hidden = false;
          // A leaf's columns are named after the fields they read.
          if (!IsTable) copy.FieldName = FreeFieldName(copy.FieldName, FieldCount());
          FieldLinks.push_back(std::move(copy));
          // Called once the new column is in place, with the old and the new position. For `a, a
          // AS x` over one column, c is 0 and the copy is 1, stored as a_1 (a leaf keeps a) and
          // displayed as x.
          ColumnCopied(c, FieldCount() - 1);
          c = FieldCount() - 1;
        }
        VisibleFields.push_back(c);
        FieldLinks[c].DisplayName = item.Pseudonym.empty() ? name : item.Pseudonym;
      } else {
        VisibleFields.insert(VisibleFields.end(), found.begin(), found.end());
      }
    }
  }
  // Columns that came in through "*" may have no display name yet and show their stored one.
  for (int32_t c : VisibleFields)
    if (FieldLinks[c].DisplayName.empty()) FieldLinks[c].DisplayName = FieldLinks[c].FieldName;
  if (distinct) {
    std::vector<std::string> names;
    // Stored names are used because ApplyDistinct looks columns up by FieldName and not by display
    // name.
    for (int32_t c : VisibleFields) names.push_back(FieldLinks[c].FieldName);
    ApplyDistinct(JoinNames(names));
  }
  HasSelectList = true;
}

// Runs in two passes: first each column takes the name found down its chain of inputs, then
// repeats are renamed. Joining two tables that both have id gives id and id_1.
void TNVLAO::SetFieldNames() {
  for (int32_t i = 0; i < FieldCount(); ++i) {
    std::string name = GetFieldName(i, false);
    FieldLinks[i].FieldName = name.empty() ? GetTemporaryName("Expr") : name;
  }
  // Each name is compared with the columns before it only, so the first bearer keeps its name.
  for (int32_t i = 1; i < FieldCount(); ++i) FieldLinks[i].FieldName = FreeFieldName(FieldLinks[i].FieldName, i);
}

std::string TNVLAO::FreeFieldName(const std::string& name, int32_t columnCount) const {
  // Only the first columnCount columns are looked at, and never more than exist.
  const int32_t n = std::min(columnCount, FieldCount());
  auto taken = [&](const std::string& candidate) {
    for (int32_t k = 0; k < n; ++k)
      if (SameName(FieldLinks[k].FieldName, candidate)) return true;
    return false;
  };
  // Each further try appends to the last one: a, a_1, a_12, a_123.
  std::string candidate = name;
  int32_t counter = 0;
  while (taken(candidate)) candidate += counter++ == 0 ? std::string("_1") : std::to_string(counter);
  return candidate;
}

// ---------------------------------------------------------------------------
// Column access
// ---------------------------------------------------------------------------

TNVLFieldLink TNVLAO::LinkToInput(TNVLAO& input, int32_t c, bool displayName) {
  // at() raises std::out_of_range for a position the input does not have.
  const TNVLFieldLink& source = input.FieldLinks.at(static_cast<size_t>(c));
  TNVLFieldLink link;
  link.LinkedAO = &input;
  link.FieldNo = c;
  // The display name is used only if the caller asks for it and the input has had its select list
  // applied.
  link.FieldName = displayName && input.HasSelectList && !source.DisplayName.empty() ? source.DisplayName
                                                                                      : source.FieldName;
  CopyColumnType(link, source);
  // A linked column starts hidden and is shown when FieldExists finds it with markVisible.
  link.Hidden = true;
  return link;
}

// Follows the links down through the inputs until an expression or a table is reached. A column
// with neither a table nor an operator behind it cannot be read.
bool TNVLAO::ColumnReadable(int32_t columnNo) const {
  if (columnNo < 0 || columnNo >= FieldCount()) return false;
  const TNVLFieldLink& link = FieldLinks[columnNo];
  if (link.IsExpression || link.LinkedTable) return true;
  if (!link.LinkedAO) return false;
  return link.LinkedAO == this || link.LinkedAO->ColumnReadable(link.FieldNo);
}

// The caller passes its own error code, so the same range failure tells which accessor was called.
const TNVLFieldLink& TNVLAO::Link(int32_t columnNo, int32_t code) const {
  if (columnNo < 0 || columnNo >= FieldCount())
    throw ENVLException(code, "Invalid field number - FieldNo = %d, FieldCount = %d", {columnNo, FieldCount()});
  return FieldLinks[columnNo];
}

void TNVLAO::GetFieldValue(TNVLVariant& value, int32_t columnNo, bool allowHidden) {
  const TNVLFieldLink& link = Link(columnNo, 10307);
  // Set first so that every early return below leaves NULL: a padded side, an empty table, an
  // expression without a value.
  value.SetNull();
  if (!link.LinkedTable && !link.LinkedAO)
    throw ENVLException(10309, "Invalid field link: table name = %s, FieldNo = %d", {AOTableName, columnNo});
  if (link.Hidden && !allowHidden)
    throw ENVLException(10310,
                        "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
                        "FieldNo = %d",
                        {AOTableName, link.FieldName, link.DisplayName, columnNo});
  // Must come before the LinkedAO branch: a computed column has this operator as its LinkedAO and
  // would otherwise ask itself for the value.
  if (link.IsExpression) {
    if (TNVLVariant* v = link.Expression->GetValue(true)) value.Assign(*v, true);
    return;
  }
  if (link.LinkedAO) {
    // A held value takes precedence over padding and over the input's current row.
    if (HeldValue(value, columnNo)) return;
    // The padded side of a row has no matching input row, so its columns are NULL whatever the
    // input stands on.
    if ((PadLeft && link.LinkedAO == LeftAO.get()) || (PadRight && link.LinkedAO == RightAO.get())) return;
    link.LinkedAO->GetFieldValue(value, link.FieldNo, allowHidden);
    return;
  }
  // Bof and Eof together mean that the table has no rows, so there is no current record to read.
  if (link.LinkedTable->Bof() && link.LinkedTable->Eof()) return;
  link.LinkedTable->GetFieldValue(value, link.FieldNo, true);
  TrimStringValue(value);
}

// A column of a foreign table is named by that table's field definition, which needs an open
// handle. With ownName the link's own name is returned without asking the inputs.
std::string TNVLAO::GetFieldName(int32_t columnNo, bool ownName) {
  const TNVLFieldLink& link = Link(columnNo, 10306);
  if (link.LinkedTable) {
    if (link.LinkedTable == ResultTable) return link.FieldName;
    return link.LinkedTable->Handle()->TableFieldDefs->GetDef(link.FieldNo)->Name();
  }
  if (ownName || !link.LinkedAO || link.LinkedAO == this) return link.FieldName;
  return link.LinkedAO->GetFieldName(link.FieldNo, false);
}

// Matches a stored or a display name but returns the stored one; an empty result means no such
// column.
std::string TNVLAO::GetFieldNameByColumnName(const std::string& name) const {
  for (const TNVLFieldLink& link : FieldLinks)
    if (SameName(link.FieldName, name) || SameName(link.DisplayName, name)) return link.FieldName;
  return std::string();
}

std::string TNVLAO::GetFieldNameByVisibleNumber(int32_t no) const {
  // `no` is 0-based while the message counts from 1: with two visible columns, ORDER BY 3 arrives
  // as 2 and is reported as 3.
  if (no < 0 || no >= static_cast<int32_t>(VisibleFields.size()))
    throw ENVLException(20243, "Invalid field number in ORDER BY clause: %d", {no + 1});
  return FieldLinks[VisibleFields[no]].DisplayName;
}

TNVLAdvancedFieldType TNVLAO::GetFieldType(int32_t columnNo) const { return Link(columnNo, 10376).DataType; }
int32_t TNVLAO::GetFieldSize(int32_t columnNo) const { return Link(columnNo, 10377).Size; }
int32_t TNVLAO::GetFieldPrecision(int32_t columnNo) const { return Link(columnNo, 10378).Precision; }

// ---------------------------------------------------------------------------
// Table services
// ---------------------------------------------------------------------------

bool TNVLAO::OpenTables() {
  if (IsTable) {
    try {
      ResultTable->Open();
      return true;
    } catch (...) {
      // A failed open may leave the table half set up. Closing it is a best effort, and the result
      // is false either way.
      try {
        ResultTable->Close();
      } catch (...) {
      }
      return false;
    }
  }
  // The right side is tried only after the left has opened. If it fails, tables opened on the left
  // stay open.
  bool ok = !LeftAO || LeftAO->OpenTables();
  if (ok && RightAO) ok = RightAO->OpenTables();
  return ok;
}

bool TNVLAO::CloseTables() {
  if (IsTable) {
    try {
      ResultTable->Close();
      return true;
    } catch (...) {
      return false;
    }
  }
  bool ok = !LeftAO || LeftAO->CloseTables();
  if (ok && RightAO) ok = RightAO->CloseTables();
  return ok;
}

bool TNVLAO::LockTables() {
  if (IsTable) {
    // The result is remembered because UnlockTables and the destructor release only a lock taken
    // here. The table must already be open.
    TablesLocked = ResultTable->Active() && ResultTable->Handle() && ResultTable->Handle()->LockTable(ltS, 2, 20);
    return TablesLocked;
  }
  bool ok = !LeftAO || LeftAO->LockTables();
  if (ok && RightAO) ok = RightAO->LockTables();
  return ok;
}

bool TNVLAO::UnlockTables() {
  if (IsTable) {
    if (!TablesLocked) return true;
    if (!ResultTable->Active() || !ResultTable->Handle()) return false;
    const bool ok = ResultTable->Handle()->UnlockTable(ltS, true);
    // A failed unlock keeps the flag set, so a later call or the destructor tries again.
    TablesLocked = !ok;
    return ok;
  }
  bool ok = !LeftAO || LeftAO->UnlockTables();
  if (ok && RightAO) ok = RightAO->UnlockTables();
  return ok;
}

// ---------------------------------------------------------------------------
// Order and DISTINCT
// ---------------------------------------------------------------------------

void TNVLAO::CreateResultIndexLists(bool clear) {
  // The three lists are parallel: entry i of each describes the same order field. They must be
  // created, filled and freed together.
  for (auto* list : {&OrderFieldNames, &OrderDirections, &OrderCaseModes}) {
    if (!*list)
      *list = std::make_unique<vcl::TStringList>();
    else if (clear)
      (*list)->Clear();
  }
}

void TNVLAO::FreeResultIndexLists() {
  OrderFieldNames.reset();
  OrderDirections.reset();
  OrderCaseModes.reset();
}

void TNVLAO::InternalSetIndex(bool freeLists) {
  if (!ResultTable) throw ENVLException(10308, "Nil pointer occured");
  // An index already chosen is kept, and the order lists then stay as they are.
  if (!HasOrder() || !ResultTable->IndexName().empty()) return;
  bool created = false;
  const std::string name = ResultTable->FindOrCreateIndex(*OrderFieldNames, *OrderDirections, *OrderCaseModes, created);
  ResultTable->SetIndexName(name);
  if (freeLists) FreeResultIndexLists();
}

void TNVLAO::InternalSetDistinct() {
  // Works on copies, so the order lists stay unchanged. The order fields come first, then the
  // DISTINCT names not among them: order b DESC with DISTINCT "a;b" gives b DESC, a ASC.
  vcl::TStringList names, directions, cases;
  if (OrderFieldNames) {
    names.Assign(*OrderFieldNames);
    directions.Assign(*OrderDirections);
    cases.Assign(*OrderCaseModes);
  }
  std::vector<std::string> distinctNames;
  TNVLSQLExpression::FillFieldNames(distinctNames, DistinctFieldNames);
  for (const std::string& n : distinctNames) {
    if (names.IndexOf(n) >= 0) continue;
    names.Add(n);
    directions.Add("ASC");
    cases.Add("CASE");
  }
  ResultTable->ApplyDistinct(names, directions, cases);
}

// Appends to the lists without clearing them. Names "a;b" with descending "b" and case-insensitive
// "a" give ASC, DESC and NO_CASE, CASE. Names are compared here in their exact spelling.
void TNVLAO::ConvertIndexFieldNamesToLists(const std::string& fieldNames, const std::string& descFields,
                                           const std::string& caseInsFields, vcl::TStringList& nameList,
                                           vcl::TStringList& directionList, vcl::TStringList& caseList) {
  std::vector<std::string> names, desc, caseIns;
  TNVLSQLExpression::FillFieldNames(names, fieldNames);
  TNVLSQLExpression::FillFieldNames(desc, descFields);
  TNVLSQLExpression::FillFieldNames(caseIns, caseInsFields);
  for (const std::string& n : names) {
    nameList.Add(n);
    directionList.Add(std::find(desc.begin(), desc.end(), n) != desc.end() ? "DESC" : "ASC");
    caseList.Add(std::find(caseIns.begin(), caseIns.end(), n) != caseIns.end() ? "NO_CASE" : "CASE");
  }
}

void TNVLAO::ConvertListsToIndexFieldNames(std::string& fieldNames, std::string& descFields,
                                           std::string& caseInsFields, const vcl::TStringList& nameList,
                                           const vcl::TStringList& directionList, const vcl::TStringList& caseList) {
  std::vector<std::string> names, desc, caseIns;
  for (int32_t i = 0; i < nameList.Count(); ++i) {
    names.push_back(nameList[i]);
    // A missing entry in a shorter list counts as ascending, and below as case-sensitive.
    if (i < directionList.Count() && directionList[i] == "DESC") desc.push_back(nameList[i]);
    if (i < caseList.Count() && caseList[i] == "NO_CASE") caseIns.push_back(nameList[i]);
  }
  fieldNames = JoinNames(names);
  descFields = JoinNames(desc);
  caseInsFields = JoinNames(caseIns);
}

// ---------------------------------------------------------------------------
// Execution
// ---------------------------------------------------------------------------

bool TNVLAO::OrderInput() {
  // Tries to have the left input deliver its rows in the wanted order through an index on its
  // table. Every false return comes before the index is set, so a refusal leaves the input
  // unchanged.
  if (!LeftAO || !HasOrder()) return false;
  vcl::TStringList names;
  for (int32_t i = 0; i < OrderFieldNames->Count(); ++i) {
    const std::string& name = (*OrderFieldNames)[i];
    int32_t column = -1;
    for (int32_t c = 0; c < FieldCount(); ++c)
      if (SameName(FieldLinks[c].FieldName, name) || SameName(FieldLinks[c].DisplayName, name)) {
        column = c;
        break;
      }
    if (column < 0) return false;
    const TNVLFieldLink& link = FieldLinks[column];
    // A computed value or a column of the right input cannot be ordered by an index on the left
    // table.
    if (link.IsExpression || link.LinkedAO != LeftAO.get()) return false;
    // The input column must read a field of the input's own table.
    const TNVLFieldLink& input = LeftAO->FieldLinks.at(link.FieldNo);
    if (input.IsExpression || input.LinkedTable != LeftAO->ResultTable) return false;
    // The index needs the field's name in the input's table, which may differ from the name used
    // here. Names are added in list order so that directions and case modes still match by
    // position.
    names.Add(LeftAO->GetFieldName(link.FieldNo, false));
  }
  bool created = false;
  const std::string index =
      LeftAO->ResultTable->FindOrCreateIndex(names, *OrderDirections, *OrderCaseModes, created);
  LeftAO->ResultTable->SetIndexName(index);
  return true;
}

void TNVLAO::Execute(bool isRoot, TNVLAO* outerAO, TNVLCursor* outerCursor) {
  IsRoot = isRoot;
  // The filter is bound while the inputs are still as they were built, before they are executed.
  if (!IsTable && Filter) Filter->AssignAO(this, outerAO, outerCursor);
  // Inputs are executed first because this operator's rows are made from theirs.
  if (LeftAO) LeftAO->Execute(false, outerAO, outerCursor);
  if (RightAO) RightAO->Execute(false, outerAO, outerCursor);
  InputsExecuted();
  FTopDeferred = false;
  // A row limit must take the first rows of the order, not of the input. If the order is by a
  // plain field of the input's table, the input is read in that order and the flag stays false; if
  // it is by a computed column, the flag is set.
  if (TopRowCount >= 0 && HasOrder() && LeftAO) {
    // A filter on the input still allows it: the input is read in the order.
    FTopDeferred = !OrderInput();
  }
  if (LeftAO || RightAO) DoMaterialize();
  // Comes last: the index belongs on the filled result table, and passing true frees the order
  // lists that OrderInput needed above.
  if (HasOrder()) InternalSetIndex(true);
}

}  // namespace nvl
