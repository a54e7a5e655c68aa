// The grouping operator and the TOP pass-through.
#include <string>
#include <vector>

#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

// Names match without regard to case: "Total" and "TOTAL" are one name.
bool SameName(const std::string& a, const std::string& b) { return vcl::AnsiUpperCase(a) == vcl::AnsiUpperCase(b); }

const char* const kCannotCompare = "Cannot compare values for fields: %s, %s. Error: %s";

}  // namespace

// ---------------------------------------------------------------------------
// TNVLAOGroupBy
// ---------------------------------------------------------------------------

TNVLAOGroupBy::TNVLAOGroupBy(std::unique_ptr<TNVLAO> input, const TNVLFields* groupFields,
                             const std::vector<TNVLSelectListItem>& selectList) {
  // The input moves into LeftAO here, so the rest of the constructor reaches it through that
  // member; the parameter is empty afterwards.
  InternalCreate(std::move(input), nullptr, "", "");
  Materialized = false;
  IsGroupBy = true;
  NoGroupFields = groupFields == nullptr || groupFields->Count() == 0;
  TNVLAO& in = *LeftAO;
  // One link is added per input column, in input order, before any GROUP BY name is looked up: the
  // lookups below search these links, and GroupFieldNos holds positions in them.
  for (int32_t c = 0; c < in.FieldCount(); ++c) FieldLinks.push_back(LinkToInput(in, c, false));
  // Without group columns the input needs no order, and InternalNext folds all of it into a single
  // row.
  if (NoGroupFields) return;
  std::vector<std::string> names;
  for (int32_t i = 0; i < groupFields->Count(); ++i) {
    const TNVLSelectListItem& item = groupFields->Items[static_cast<size_t>(i)];
    std::vector<int32_t> found;
    int32_t n = FieldExists(item.FieldName, item.TableName, true, &found, false, false);
    if (n == 0) {
      // GROUP BY an alias of the select list: a plain column's alias groups by
      // that column, an aggregate's names nothing.
      for (const TNVLSelectListItem& select : selectList) {
        // The first select item whose alias matches decides the outcome. If it is an expression or
        // has no field name, the search stops with n still 0 and the error below reports it.
        if (select.Pseudonym.empty() || !SameName(select.Pseudonym, item.FieldName)) continue;
        if (select.IsExpression && select.Expression && select.Expression->IsAggregated()) break;
        if (select.IsExpression || select.FieldName.empty()) break;
        n = FieldExists(select.FieldName, select.TableName, true, &found, false, false);
        break;
      }
    }
    if (n > 1)
      throw ENVLException(10313, "Ambiguous field reference to '%s'",
                          {item.TableName.empty() ? item.FieldName : item.TableName + "." + item.FieldName});
    if (n <= 0)
      throw ENVLException(20245, "Invalid field for GROUP BY. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d",
                          {item.TableName, item.FieldName, i, n});
    const TNVLFieldLink& link = FieldLinks[found.back()];
    // The input is ordered on the group columns, which its index cannot do
    // for bytes and BLOBs (memos included): equal values would not follow
    // each other and their group would be split.
    if (IsBytesFieldType(link.DataType) || IsBLOBFieldType(link.DataType))
      throw ENVLException(10340, kCannotCompare,
                          {link.FieldName, link.FieldName, std::string("values of this type cannot be compared")});
    GroupFieldNos.push_back(found.back());
    names.push_back(link.FieldName);
  }
  // The names are joined with semicolons, so grouping by a and b gives "a;b". SetResultFields
  // passes the same string to CanBeUsedInGroupBy.
  for (size_t i = 0; i < names.size(); ++i) GroupFieldNames += (i ? ";" : "") + names[i];
  // SameGroup compares a record with the group in progress and no other, so equal keys have to
  // arrive one after another. This ordering is what ensures that.
  in.SetIndex(GroupFieldNames, "", "");
}

void TNVLAOGroupBy::SetResultFields(std::vector<TNVLSelectListItem>& selectList, bool) {
  // The flags are taken before the base call, which receives the list by non-const reference, and
  // are matched to the items by position further down.
  std::vector<bool> wasExpression;
  for (const TNVLSelectListItem& item : selectList) wasExpression.push_back(item.IsExpression);
  TNVLAO::SetResultFields(selectList, false);
  if (selectList.empty()) return;
  // Visible expressions have to be computable for a whole group. With GROUP BY a, SUM(b) is the
  // kind of expression that fits, while b + 1 depends on a column that differs within the group.
  for (int32_t c : VisibleFields) {
    TNVLFieldLink& link = FieldLinks[c];
    if (!link.IsExpression || link.Hidden) continue;
    if (!link.Expression->CanBeUsedInGroupBy(GroupFieldNames))
      throw ENVLException(20269,
                          "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with GROUP BY. Possibly "
                          "expression is not aggregate, but it uses fields not included into group fields",
                          {link.FieldName, link.DisplayName});
  }
  // Items that were plain columns from the start must name group columns. An asterisk is checked
  // column by column: grouping by a while selecting all of a and b fails at b with error 10342.
  // With no GROUP BY list, GroupFieldNos is empty and any plain column found fails.
  for (size_t i = 0; i < selectList.size(); ++i) {
    const TNVLSelectListItem& item = selectList[i];
    if (wasExpression[i]) continue;
    const std::string name = item.AllFields ? std::string("*") : item.FieldName;
    std::vector<int32_t> found;
    if (FieldExists(name, item.TableName, false, &found, false, false) == 0)
      throw ENVLException(10341, "Cannot find field %s in table %s", {name, item.TableName});
    for (int32_t c : found) {
      bool grouped = false;
      for (int32_t g : GroupFieldNos) grouped = grouped || g == c;
      if (!grouped)
        throw ENVLException(10342,
                            "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = "
                            "%d, Found field name = '%s'",
                            {item.TableName, name, c, FieldLinks[c].FieldName});
    }
  }
}

// The filter is reset and fed along with the select list's aggregates, so a condition on a group
// sees the same records as the group's own results.
void TNVLAOGroupBy::InitAggregates() {
  if (Filter) Filter->Init();
  for (TNVLFieldLink& link : FieldLinks)
    if (link.IsExpression && link.IsAggregated) link.Expression->Init();
}

void TNVLAOGroupBy::Accumulate() {
  if (Filter) Filter->Accumulate();
  for (TNVLFieldLink& link : FieldLinks)
    if (link.IsExpression && link.IsAggregated) link.Expression->Accumulate();
}

// Saves the values of the group's first record before the input moves on. FHeld runs parallel to
// FieldLinks; an entry stays null for a column that is not read from the input. The variants are
// reused from one group to the next.
void TNVLAOGroupBy::HoldRow() {
  FHeld.resize(FieldLinks.size());
  for (size_t c = 0; c < FieldLinks.size(); ++c) {
    const TNVLFieldLink& link = FieldLinks[c];
    if (link.IsExpression || link.LinkedAO != LeftAO.get()) continue;
    // An input column that nothing selected is gone after the input's
    // materialisation.
    const TNVLFieldLink& source = LeftAO->FieldLinks.at(static_cast<size_t>(link.FieldNo));
    if (!source.LinkedAO && !source.LinkedTable) continue;
    if (!FHeld[c]) FHeld[c] = std::make_unique<TNVLVariant>();
    LeftAO->GetFieldValue(*FHeld[c], link.FieldNo, true);
  }
}

// False means that no held value exists for the column: either no group row is being shown, or
// HoldRow had nothing to save for it.
bool TNVLAOGroupBy::HeldValue(TNVLVariant& value, int32_t columnNo) {
  if (!FHolding || columnNo < 0 || static_cast<size_t>(columnNo) >= FHeld.size() || !FHeld[columnNo]) return false;
  value.Assign(*FHeld[columnNo], true);
  return true;
}

// Compares the input's current record with the values HoldRow saved, so HoldRow must have run for
// this group first.
bool TNVLAOGroupBy::SameGroup() {
  if (!FCurrent) FCurrent = std::make_unique<TNVLVariant>();
  for (int32_t g : GroupFieldNos) {
    const TNVLFieldLink& link = FieldLinks[g];
    LeftAO->GetFieldValue(*FCurrent, link.FieldNo, true);
    TNVLCompareResult r;
    try {
      r = FCurrent->Compare(*FHeld[g], false, false, false);
    } catch (const std::exception& e) {
      throw ENVLException(10340, kCannotCompare,
                          {link.FieldName, link.FieldName, std::string(e.what())});
    }
    // Two NULLs count as equal here, so records with a NULL key form one group. A join treats them
    // the other way.
    if (r != cmprEqual && r != cmprBothNull) return false;
  }
  return true;
}

void TNVLAOGroupBy::InternalFirst() {
  GroupEof = false;
  FHolding = false;
  LeftAO->First();
  // FirstStep must be set before InternalNext, which uses it to tell the single row of an
  // ungrouped query from the end that follows it.
  FirstStep = true;
  InternalNext();
}

void TNVLAOGroupBy::InternalNext() {
  // Cleared before any record is accumulated, so that HeldValue does not offer the previous
  // group's values while the new group is being read.
  FHolding = false;
  if (NoGroupFields) {
    // An ungrouped query gives exactly one row, even for an empty input: the first call
    // accumulates nothing and still returns a row, and the second sets GroupEof.
    if (!FirstStep) {
      GroupEof = true;
      return;
    }
    FirstStep = false;
    InitAggregates();
    for (; !LeftAO->GetEof(); LeftAO->Next()) Accumulate();
    // The accumulation loop has left the input at its end; it is put back on its first record for
    // reading the result row.
    LeftAO->First();
    return;
  }
  FirstStep = false;
  // With group columns an empty input gives no rows at all, unlike the ungrouped case.
  if (LeftAO->GetEof()) {
    GroupEof = true;
    return;
  }
  InitAggregates();
  HoldRow();
  // On entry the input stands on the first record of a new group, and on exit on the first record
  // of the next one, where the following call resumes. For keys 1, 1, 2 the first call accumulates
  // two records and stops on the 2, the second accumulates one, and the third sets GroupEof.
  do {
    Accumulate();
    LeftAO->Next();
  } while (!LeftAO->GetEof() && SameGroup());
  // The group's row reads its first record's values from here on.
  FHolding = true;
}

// ---------------------------------------------------------------------------
// TNVLAOSQLTopRowCount
// ---------------------------------------------------------------------------

TNVLAOSQLTopRowCount::TNVLAOSQLTopRowCount(std::unique_ptr<TNVLAO> input) {
  InternalCreate(std::move(input), nullptr, "", "");
  Materialized = false;
  TNVLAO& in = *LeftAO;
  for (int32_t c = 0; c < in.FieldCount(); ++c) {
    TNVLFieldLink link = LinkToInput(in, c, true);
    link.Hidden = in.FieldLinks[c].Hidden;
    FieldLinks.push_back(std::move(link));
  }
  // Column numbers carry over unchanged, because the loop above links every input column in the
  // same position.
  VisibleFields = in.VisibleFields;
  // The display names have to be taken before the loop below renames repeated field names;
  // otherwise the user would see the altered names.
  for (int32_t c : VisibleFields) FieldLinks[c].DisplayName = FieldLinks[c].FieldName;
  // The input's display names may repeat (`a, a`); the stored names may not.
  for (int32_t c = 1; c < FieldCount(); ++c) FieldLinks[c].FieldName = FreeFieldName(FieldLinks[c].FieldName, c);
  HasSelectList = in.HasSelectList;
}

}  // namespace nvl
