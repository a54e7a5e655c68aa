// The set operators.
#include <map>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

bool SameName(const std::string& a, const std::string& b) { return vcl::AnsiUpperCase(a) == vcl::AnsiUpperCase(b); }

// The name a consumer sees for an input's visible column.
std::string VisibleName(const TNVLAO& input, int32_t column) {
  const TNVLFieldLink& link = input.FieldLinks[static_cast<size_t>(column)];
  return link.DisplayName.empty() ? link.FieldName : link.DisplayName;
}

// Returns the position in FieldLinks, not in VisibleFields. The first visible column with the name
// wins, and -1 means that there is none.
int32_t FindVisible(const TNVLAO& input, const std::string& name) {
  for (int32_t c : input.VisibleFields)
    if (SameName(VisibleName(input, c), name)) return c;
  return -1;
}

using TRowValues = std::vector<std::unique_ptr<TNVLVariant>>;

// Compares rows through pointers, so the map in InternalFirst can use the rows as keys without
// copying them. Two NULLs count as equal and a lone NULL as lowest, which lets rows with NULLs in
// the same columns fall together.
struct TLessRow {
  bool operator()(const TRowValues* a, const TRowValues* b) const {
    for (size_t i = 0; i < a->size(); ++i) {
      const TNVLCompareResult r = (*a)[i]->Compare(*(*b)[i], false, false, false);
      if (r == cmprEqual || r == cmprBothNull) continue;
      return r == cmprLower || r == cmprLeftNull;
    }
    return false;
  }
};

// A row holds its values by unique_ptr and cannot be copied by assignment, so each value is
// cloned.
TRowValues CopyRow(const TRowValues& row) {
  TRowValues copy;
  for (const auto& v : row) {
    copy.push_back(std::make_unique<TNVLVariant>());
    copy.back()->Assign(*v, true);
  }
  return copy;
}

}  // namespace

TNVLAOUnion::TNVLAOUnion(std::unique_ptr<TNVLAO> leftAO, std::unique_ptr<TNVLAO> rightAO, TNVLUnionType unionType,
                         TNVLAO* outerAO, TNVLCursor* outerCursor, bool corresponding, bool distinct,
                         const TNVLFields* fieldList) {
  InternalCreate(std::move(leftAO), std::move(rightAO), "", "");
  Materialized = false;
  UnionType = unionType;
  // Holds ALL for each of the three operators, not only for UNION.
  UnionAll = !distinct;
  if (unionType != autUnion && unionType != autIntersect && unionType != autExcept)
    throw ENVLException(10336, "Invalid union type = %d", {static_cast<int32_t>(unionType)});
  // Both inputs run here, before their visible columns are paired below. Execute must therefore
  // not run them again.
  LeftAO->Execute(false, outerAO, outerCursor);
  RightAO->Execute(false, outerAO, outerCursor);
  TNVLAO& left = *LeftAO;
  TNVLAO& right = *RightAO;
  if (fieldList) {
    if (fieldList->Count() == 0) throw ENVLException(10337, "Empty field list, item count = %d", {0});
    for (const TNVLSelectListItem& item : fieldList->Items) {
      const int32_t l = FindVisible(left, item.FieldName), r = FindVisible(right, item.FieldName);
      // A listed name that either side lacks is left out. If no pair remains at all, the check for
      // empty keys below refuses the statement.
      if (l < 0 || r < 0) continue;
      LeftKeys.push_back(l);
      RightKeys.push_back(r);
    }
  } else if (corresponding) {
    // Pairs columns by name in the order of the left side. With left columns a, b, c and right
    // columns c, a at positions 0 onwards, LeftKeys becomes 0, 2 and RightKeys 1, 0.
    for (int32_t l : left.VisibleFields) {
      const int32_t r = FindVisible(right, VisibleName(left, l));
      if (r < 0) continue;
      LeftKeys.push_back(l);
      RightKeys.push_back(r);
    }
  } else {
    // Without CORRESPONDING both sides must have as many columns: none is
    // dropped silently.
    if (left.VisibleFields.size() != right.VisibleFields.size())
      throw ENVLException(10338, "Error - different lists length. L1 = %d, L2 = %d",
                          {static_cast<int32_t>(left.VisibleFields.size()),
                           static_cast<int32_t>(right.VisibleFields.size())});
    // Here columns pair by position alone, and the names of the result come from the left side.
    LeftKeys = left.VisibleFields;
    RightKeys = right.VisibleFields;
  }
  if (LeftKeys.empty()) throw ENVLException(10339, "Empty field list, item count = %d", {0});
  // UNION ALL just puts the rows one after another, so it accepts columns whose values cannot be
  // compared. The other forms have to find equal rows and refuse such columns.
  const bool compares = !(unionType == autUnion && UnionAll);
  for (size_t i = 0; i < LeftKeys.size(); ++i) {
    const TNVLFieldLink& l = left.FieldLinks[static_cast<size_t>(LeftKeys[i])];
    const TNVLFieldLink& r = right.FieldLinks[static_cast<size_t>(RightKeys[i])];
    const std::string lname = VisibleName(left, LeftKeys[i]), rname = VisibleName(right, RightKeys[i]);
    TNVLAdvancedFieldType type = l.DataType;
    if (l.DataType != r.DataType) type = GetCommonDataType(l.DataType, r.DataType, false);
    const bool comparable = IsConvertableFieldType(l.DataType) && IsConvertableFieldType(r.DataType);
    if (type == aftUnknown || (compares && !comparable))
      throw ENVLException(10335, "Cannot compare values for fields: %s, %s. Error: %s",
                          {lname, rname,
                           std::string(type == aftUnknown ? "the two types have no common type"
                                                          : "values of this type cannot be compared")});
    // A memo beside a text column keeps its whole value: the column is a memo
    // (wide when either side is wide) instead of a text as long as the other.
    const TNVLBaseFieldType lStorage = AdvancedFieldTypeToBaseFieldType(l.DataType),
                            rStorage = AdvancedFieldTypeToBaseFieldType(r.DataType);
    const bool lClob = lStorage == bftClob || lStorage == bftWideClob, rClob = rStorage == bftClob || rStorage == bftWideClob;
    if ((lClob || rClob) && IsStringFieldType(type))
      type = IsWideStringFieldType(type) || lStorage == bftWideClob || rStorage == bftWideClob ? aftWideMemo : aftMemo;
    TNVLFieldLink link;
    // Both columns of `SELECT a, a ...` are shown as a.
    link.FieldName = FreeFieldName(lname, FieldCount());
    link.DisplayName = lname;
    link.DataType = type;
    // The wider side decides, so texts of 10 and 25 characters give a column of 25. A memo column
    // carries no length and gets 0.
    link.Size = lClob || rClob ? 0 : std::max(l.Size, r.Size);
    link.Precision = std::max(l.Precision, r.Precision);
    link.BLOBCompressionAlgorithm = l.BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = l.BLOBCompressionMode;
    link.BLOBBlockSize = l.BLOBBlockSize;
    link.Hidden = false;
    // The column reads from this operator itself, and FieldNo is its place in a held row (see
    // HeldValue). FinalizeMaterialize redirects the link to the result table afterwards.
    link.LinkedAO = this;
    link.FieldNo = static_cast<int32_t>(i);
    VisibleFields.push_back(static_cast<int32_t>(i));
    FieldLinks.push_back(std::move(link));
  }
  HasSelectList = true;
}

void TNVLAOUnion::Execute(bool isRoot, TNVLAO* outerAO, TNVLCursor* outerCursor) {
  // The inputs ran when the operator was built.
  IsRoot = isRoot;
  // The filter must be bound before DoMaterialize, which evaluates it for each combined row.
  if (Filter) Filter->AssignAO(this, outerAO, outerCursor);
  DoMaterialize();
  if (HasOrder()) InternalSetIndex(true);
}

// Reads an input to its end and appends its rows. Position i of columns belongs to result column
// i, and each value is cast to that column's storage type, so that equal values from both sides
// compare as equal.
void TNVLAOUnion::ReadInput(TNVLAO& input, const std::vector<int32_t>& columns, std::vector<TRowValues>& rows) {
  TNVLVariant value;
  for (input.First(); !input.GetEof(); input.Next()) {
    TRowValues row;
    for (size_t i = 0; i < columns.size(); ++i) {
      input.GetFieldValue(value, columns[i], false);
      auto copy = std::make_unique<TNVLVariant>();
      copy->Assign(value, true);
      TNVLBaseFieldType type = AdvancedFieldTypeToBaseFieldType(FieldLinks[i].DataType);
      // A text bound for a memo column goes in as a text of the memo's width.
      if (type == bftClob && copy->DataType() != bftClob) type = bftVarchar;
      if (type == bftWideClob && copy->DataType() != bftWideClob) type = bftWideVarchar;
      // NULLs are not cast, and a value that already has the right type is left alone.
      if (!copy->GetIsNull() && type != bftUnknown && copy->DataType() != type) copy->Cast(type);
      row.push_back(std::move(copy));
    }
    rows.push_back(std::move(row));
  }
}

// Builds the complete result in memory. Both inputs are read again from their first row each time,
// and the old rows are dropped first, so a restart does not double them.
void TNVLAOUnion::InternalFirst() {
  FRows.clear();
  FRow = 0;
  std::vector<TRowValues> left, right;
  ReadInput(*LeftAO, LeftKeys, left);
  ReadInput(*RightAO, RightKeys, right);
  if (UnionType == autUnion && UnionAll) {
    for (auto& row : left) FRows.push_back(std::move(row));
    for (auto& row : right) FRows.push_back(std::move(row));
    return;
  }
  // Each distinct row with its count on either side.
  std::map<const TRowValues*, std::pair<int64_t, int64_t>, TLessRow> counts;
  // The first row of a group of equals becomes its key, and later equals only raise the count. The
  // keys point into left and right, which must not change while the map is in use.
  for (const auto& row : left) ++counts[&row].first;
  for (const auto& row : right) ++counts[&row].second;
  // The map is ordered by TLessRow, so without an ORDER BY these rows come out sorted by value and
  // not in input order.
  for (const auto& [row, count] : counts) {
    const auto [m, n] = count;
    int64_t copies = 0;
    switch (UnionType) {
      case autUnion:
        copies = 1;
        break;
      case autIntersect:
        // For a row found 3 times on the left and 2 times on the right, INTERSECT ALL gives 2
        // copies and plain INTERSECT gives 1.
        copies = UnionAll ? std::min(m, n) : (m > 0 && n > 0 ? 1 : 0);
        break;
      case autExcept:
        // With the same counts, EXCEPT ALL gives 3 - 2 = 1 copy and plain EXCEPT gives none,
        // because the row occurs on the right. A negative difference counts as 0.
        copies = UnionAll ? std::max<int64_t>(m - n, 0) : (m > 0 && n == 0 ? 1 : 0);
        break;
    }
    // The values are copied because a row may be needed more than once and the source rows end
    // with this method.
    for (int64_t k = 0; k < copies; ++k) FRows.push_back(CopyRow(*row));
  }
}

// Returns false once the result table exists, which tells the caller that the value is not held
// here. Before that it returns true, and a position past the last row gives NULL.
bool TNVLAOUnion::HeldValue(TNVLVariant& value, int32_t columnNo) {
  if (Materialized) return false;
  value.SetNull();
  if (FRow >= FRows.size()) return true;
  value.Assign(*FRows[FRow][static_cast<size_t>(columnNo)], true);
  return true;
}

}  // namespace nvl
