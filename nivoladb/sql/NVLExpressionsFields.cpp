// The leaves of expression trees: constants, column references bound to a
// cursor, and ROWNUM.
#include <cstring>
#include <memory>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/classes/Classes.h"
#include "platform/win/CodePage.h"
#include "platform/win/Locale.h"

namespace nvl {

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------

TNVLAdvancedFieldType TNVLExprNodeConst::GetDataType() { return BaseFieldTypeToAdvancedFieldType(FValue.DataType()); }

// Counts text bytes without the terminator, which takes two bytes in a wide string and one in an
// 8-bit string: 'abc' held as 4 bytes gives 3. NULL and constants that are not text give 0.
int32_t TNVLExprNodeConst::GetDataSize() {
  if (FValue.GetIsNull() || !FValue.IsStringDataType()) return 0;
  return FValue.DataSize() - (FValue.IsWideStringDataType() ? 2 : 1);
}

// ---------------------------------------------------------------------------
// Column references
// ---------------------------------------------------------------------------

TNVLExprNodeField::TNVLExprNodeField(TNVLCursor* cursor, const std::string& fieldName, const std::string& tableName)
    : TNVLExprNode(true, false), FTableName(tableName), FFieldName(fieldName) {
  if (cursor) AssignCursor(cursor, nullptr, nullptr);
}

// Looks for the column's own name first and for FAOFieldName when that fails. The number handed
// back is a position in TableFieldDefs, because AssignCursor uses it to index that list; fieldNo
// is left untouched when nothing matches.
bool TNVLExprNodeField::FindFieldInCursor(TNVLCursor* cursor, int32_t& fieldNo) const {
  if (!cursor || !cursor->TableFieldDefs) return false;
  auto lookup = [&](const std::string& name) {
    if (name.empty()) return false;
    int32_t no = cursor->TableFieldDefs->GetDefNumberByName(name);
    if (no >= 0) {
      fieldNo = no;
      return true;
    }
    // FieldDefs may number the columns differently from the table, so a match here is translated
    // through PhysicalFieldNo. A column found at position 0 whose PhysicalFieldNo is 3 gives 3.
    if (cursor->FieldDefs) {
      no = cursor->FieldDefs->GetDefNumberByName(name);
      if (no >= 0) {
        fieldNo = cursor->FieldDefs->GetDef(no)->PhysicalFieldNo;
        return true;
      }
    }
    return false;
  };
  return lookup(FFieldName) || lookup(FAOFieldName);
}

// Binds the column to the cursor or operator it is read from and caches its offset, type and
// sizes, so that GetDataValue needs no lookup by name. An outer reference is never searched for in
// `cursor`, while an ordinary column tries `cursor` first and outerCursor second.
void TNVLExprNodeField::AssignCursor(TNVLCursor* cursor, TNVLAO* outerAO, TNVLCursor* outerCursor) {
  if (!cursor) throw ENVLException(30202, "Value is Null");
  if (outerAO) FAO = nullptr;
  if (outerCursor) FCursor = nullptr;
  int32_t fieldNo = -1;
  if (FIsOuterReference) {
    if (FindFieldInCursor(outerCursor, fieldNo)) {
      FCursor = outerCursor;
    } else {
      // A column of the enclosing query's operator, as in a correlated
      // subquery's condition on a table: read from that operator's current
      // row. Without one the binding comes with the query operators.
      if (TryAssignAO(outerAO)) {
        FAO = outerAO;
        FCursor = nullptr;
        FRecordBuffer = nullptr;
      }
      return;
    }
  } else {
    // An ordinary column drops its earlier binding before the search, so a failed search ends in
    // the exception below and not in a stale cursor.
    FAO = nullptr;
    FCursor = nullptr;
    if (FindFieldInCursor(cursor, fieldNo))
      FCursor = cursor;
    else if (FindFieldInCursor(outerCursor, fieldNo))
      FCursor = outerCursor;
  }
  // Reached without a binding by ordinary columns alone: an outer reference that finds no cursor
  // has already returned above, bound to the operator or still unbound.
  if (!FAO && !FCursor) throw ENVLException(30115, "Field '%s' not found", {FFieldName});
  if (FCursor) {
    const TNVLFieldDef* def = FCursor->TableFieldDefs->GetDef(fieldNo);
    FFieldNo = fieldNo;
    FFieldOffset = def->MemoryOffset;
    FAdvancedFieldType = def->AdvancedFieldType;
    FBaseFieldType = AdvancedFieldTypeToBaseFieldType(def->AdvancedFieldType);
    FDataSize = def->Size;
    FMemoryDataSize = def->MemoryDataSize;
    // Passing the node's own flag makes the test in AssignCursorBuffer succeed, so the buffer is
    // taken for ordinary and outer columns alike.
    AssignCursorBuffer(FCursor->CurrentRecordBuffer, FIsOuterReference);
  }
}

// A buffer is accepted only by columns of the matching kind. Moving the inner scan to a new record
// therefore leaves the outer references on the outer row's buffer, and the reverse.
void TNVLExprNodeField::AssignCursorBuffer(uint8_t* buffer, bool outerReferences) {
  if (outerReferences == FIsOuterReference) FRecordBuffer = buffer;
}

TNVLAdvancedFieldType TNVLExprNodeField::GetDataType() {
  if ((FCursor || FAO) && FFieldNo >= 0 && FAdvancedFieldType != aftUnknown) return FAdvancedFieldType;
  throw ENVLException(30284, "Cannot determine expression type");
}

// Compares the column name alone, without its table. The name is put in upper case here but the
// list entries are not, so the match relies on FillFieldNames delivering upper-case names.
bool TNVLExprNodeField::CanBeUsedInGroupBy(const std::string& groupByFields) {
  std::vector<std::string> names;
  TNVLSQLExpression::FillFieldNames(names, groupByFields);
  const std::string name = vcl::AnsiUpperCase(FFieldName);
  for (const std::string& n : names)
    if (n == name) return true;
  return false;
}

void TNVLExprNodeField::ReplacePseudonyms(std::span<const TNVLSelectListItem> selectList) {
  // One pass: the first plain column item with the alias names the column.
  const std::string name = vcl::AnsiUpperCase(FFieldName);
  const std::string table = vcl::AnsiUpperCase(FTableName);
  for (const TNVLSelectListItem& item : selectList) {
    if (item.IsExpression || item.AllFields || item.Pseudonym.empty()) continue;
    if (vcl::AnsiUpperCase(item.Pseudonym) != name) continue;
    // A reference without a table name accepts the alias from any table; a qualified one must
    // match the item's table as well.
    if (!table.empty() && vcl::AnsiUpperCase(item.TableName) != table) continue;
    FFieldName = item.FieldName;
    FTableName = item.TableName;
    return;
  }
}

// Returns a reference to the node's own FValue, which the next call overwrites. A record buffer
// takes precedence over the operator, and FValue is set to NULL first so that the early return for
// a NULL column needs nothing more.
TNVLVariant& TNVLExprNodeField::GetDataValue() {
  FValue.SetNull();
  if (!FRecordBuffer) {
    if (!FAO || FFieldNo < 0) throw ENVLException(30196, "Dataset and AO not assigned");
    ReadFromAO();
    return FValue;
  }
  if (CheckNullFlag(FFieldNo, FRecordBuffer)) return FValue;
  if (FBaseFieldType == bftClob || FBaseFieldType == bftWideClob) {
    ReadClob();
    return FValue;
  }
  const uint8_t* data = FRecordBuffer + FFieldOffset;
  int32_t size = FMemoryDataSize;
  // A string column's text ends at its first zero character; the bytes after
  // it are not part of the value (concatenation and LENGTH see only the text).
  if (FBaseFieldType == bftChar || FBaseFieldType == bftVarchar) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, static_cast<size_t>(size)));
    // The size includes the terminator: 'abc' in a 20-byte column gives 4. Without a zero byte the
    // full column size stands.
    if (end) size = static_cast<int32_t>(end - data) + 1;
  } else if (FBaseFieldType == bftWideChar || FBaseFieldType == bftWideVarchar) {
    // Steps by whole two-byte characters, so a zero byte that is half of a character does not end
    // the text. For 'ab' the zero pair is at offset 4 and the size becomes 6.
    for (int32_t i = 0; i + 1 < size; i += 2)
      if (data[i] == 0 && data[i + 1] == 0) {
        size = i + 2;
        break;
      }
  }
  FValue.SetData(data, size, FBaseFieldType, false);
  return FValue;
}

// The table object opens a read stream on the field of this record buffer; the
// cursor's own buffer is put back, and the buffer's BLOB cache cleared, also on
// error.
void TNVLExprNodeField::ReadClob() {
  auto* local = dynamic_cast<TNVLLocalCursor*>(FCursor);
  if (!local || !local->TableData) throw ENVLException(30196, "Dataset and AO not assigned");
  TNVLTableData* table = local->TableData;
  std::string bytes;
  {
    uint8_t* saved = FCursor->CurrentRecordBuffer;
    struct TRestore {
      TNVLCursor* Cursor;
      uint8_t* Buffer;
      TNVLTableData* Table;
      uint8_t* Record;
      ~TRestore() {
        Cursor->CurrentRecordBuffer = Buffer;
        // A destructor must not let an exception out: during unwinding from another error that
        // would end the program.
        try {
          Table->ClearBlobsCacheInRecordBuffer(Record);
        } catch (...) {
        }
      }
    } restore{FCursor, saved, table, FRecordBuffer};
    FCursor->CurrentRecordBuffer = FRecordBuffer;
    // The stream is declared after the guard and so is destroyed before it; the BLOB cache is
    // cleared only once nothing reads through the stream.
    std::unique_ptr<vcl::TStream> stream(table->InternalCreateBlobStream(FCursor, false, FFieldNo, bomRead));
    FCursor->CurrentRecordBuffer = saved;
    if (stream) {
      stream->SetPosition(0);
      const int64_t size = stream->Size();
      bytes.resize(static_cast<size_t>(size));
      if (size > 0) stream->ReadBuffer(bytes.data(), static_cast<int32_t>(size));
    }
  }
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  if (FBaseFieldType == bftWideClob) {
    // A wide memo holds 8-bit text of the engine's code page, the text its
    // field shows and the statements store (SetNVLVariantIntoField).
    FValue.Clear(bftWideVarchar);
    FValue.SetDataAsWideString(vcl::AnsiToWide(bytes));
  } else {
    FValue.Clear(bftVarchar);
    FValue.SetDataAsString(bytes);
  }
}

// ---------------------------------------------------------------------------
// ROWNUM
// ---------------------------------------------------------------------------

TNVLExprNodeSystem::TNVLExprNodeSystem(TNVLDataOperator op) : TNVLExprNode(op, true, false) {}

TNVLExprNodeSystem::TNVLExprNodeSystem(TNVLDataOperator op, const std::string& databaseName,
                                       const std::string& tableName, const std::string& fieldName, bool inMemory)
    : TNVLExprNode(op, true, false), FTableName(tableName), FFieldName(fieldName), FInMemory(inMemory) {
  // For other operators, ROWNUM among them, the names are just stored and no table is opened.
  if (op != doLASTAUTOINC) return;
  FTable = vcl::Create<TNVLTable>(nullptr);
  try {
    FTable->SetDatabaseName(databaseName);
    FTable->SetTableName(tableName);
    FTable->SetInMemory(inMemory);
    FTable->SetReadOnly(true);
    FTable->Open();
    const TNVLAdvFieldDef* def = FTable->AdvFieldDefs().Find(fieldName);
    if (!def) throw ENVLException(30337, "Field '%s' not found", {fieldName});
    FFieldType = def->FieldType;
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the table has to be
    // freed here.
    FTable->Free();
    FTable = nullptr;
    throw;
  }
}

TNVLExprNodeSystem::~TNVLExprNodeSystem() {
  if (!FTable) return;
  try {
    FTable->Close();
  } catch (...) {
  }
  // Runs even when Close fails, since the error is swallowed above.
  FTable->Free();
}

TNVLVariant& TNVLExprNodeSystem::GetDataValue() {
  if (FOperator == doLASTAUTOINC && FTable) {
    FValue.SetNull();
    const int64_t last = FTable->LastAutoincValue(FFieldName);
    if (FValue.DataType() == bftUnknown) FValue.Clear(bftSignedInt64);
    FValue.SetDataAsSignedInt64(last);
    return FValue;
  }
  if (FOperator != doROWNUM) RaiseUnknownOperator(30338);
  // The number counts evaluations, not rows: reading the node twice for one row advances it by
  // two. A caller that needs the value again has to keep it.
  ++FRowCount;
  PrepareValue(bftSignedInt32);
  FValue.SetDataAsSignedInt32(FRowCount);
  return FValue;
}

TNVLAdvancedFieldType TNVLExprNodeSystem::GetDataType() {
  if (FOperator == doLASTAUTOINC) return FFieldType;
  return FOperator == doROWNUM ? aftInteger : aftUnknown;
}

}  // namespace nvl
