/*
 * Parses and runs INSERT, UPDATE and DELETE against one table. Each constructor parses its whole
 * statement, so ExecSQL works from stored column names, value expressions and a SELECT or
 * condition. Both VALUES and SET results go through ValueFor and then SetNVLVariantIntoField,
 * which converts a value to the field's type or raises. UPDATE and DELETE first let
 * TNVLSQLRowSelection collect bookmarks of the matching rows, then change those rows through a
 * second table component. Changes that can touch many rows run under TRowsChange, which must be
 * told Done, or its destructor cancels the batch it began.
 */
#include "nivoladb/sql/NVLSQLDML.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/sql/NVLSQLSelect.h"
#include "nivoladb/sql/NVLSQLUnion.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/classes/Components.h"
#include "platform/classes/Lists.h"
#include "platform/db/DB.h"
#include "platform/rtl/Endian.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

// Reserved words count as names here, so a keyword can name a table or column. It is also why
// MEMORY gets through a table name check and has to be tested for afterwards.
constexpr TTokenTypes kNameOrKeywordTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord};
constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kTableNameExpected = "Table name expected, but '%s' found at line %d, column %d";
constexpr const char* kEndExpected = "End of SQL command expected, but '%s' found at line %d, column %d";
// The first number is the column side (the written list, or the table's fields when there is no
// list), the second the number of values supplied.
constexpr const char* kCountMismatch =
    "Number of field names doesn't equal to the number of field values: %d <> %d. Found at line %d, column %d";

// A table component on `tableName` of the query's database and session,
// opened; in memory when `memory` is given or the query is in memory.
vcl::TComponentPtr<TNVLTable> OpenTable(const TNVLDataSet& query, const std::string& tableName, bool memory) {
  vcl::TComponentPtr<TNVLTable> table = vcl::CreateUnowned<TNVLTable>();
  table->SetDatabaseName(query.DatabaseName());
  table->SetSessionName(query.SessionName());
  // Either flag is enough. Like the names, it has to be set before Open, which uses these
  // properties to find the table.
  if (memory || query.InMemory()) table->SetInMemory(true);
  table->SetTableName(tableName);
  table->Open();
  return table;
}

// Raises instead of returning null, so callers can store the pointers unchecked. They resolve all
// their columns before the first row is touched, so an unknown name leaves the table as it was.
vcl::TField* FieldNamed(TNVLTable& table, const std::string& name) {
  vcl::TField* field = table.FindField(name);
  if (!field) throw ENVLException(30736, "Column '%s' not found in table '%s'", {name, table.TableName()});
  return field;
}

bool SameName(const std::string& a, const std::string& b) { return vcl::AnsiUpperCase(a) == vcl::AnsiUpperCase(b); }

// Whether the FROM item reads `tableName` of the query's database; a query
// expression of another kind than a single SELECT is taken to read it.
bool ReadsTable(const TNVLSQLCursorCommand* query, const std::string& tableName);

// Walks the FROM tree. With target b, a JOIN of a and (SELECT * FROM b) gives false on the left;
// the right goes through its subquery to the table reference b and gives true. A missing side of a
// join counts as not reading.
bool ReadsTable(const TNVLTableReference& ref, const std::string& tableName) {
  switch (ref.FKind) {
    case attTable:
      return ref.FDatabaseName.empty() && SameName(ref.FTableName, tableName);
    case attJoinedTable:
      return (ref.FLeft && ReadsTable(*ref.FLeft, tableName)) || (ref.FRight && ReadsTable(*ref.FRight, tableName));
    default:
      // A reference without a subquery ends up as true: the overload called here casts a null
      // pointer, gets null for both kinds and falls to its cautious answer.
      return ReadsTable(ref.FSubquery.get(), tableName);
  }
}

bool ReadsTable(const TNVLQueryExprNode* node, const std::string& tableName) {
  // A node holding a SELECT is a leaf; any other node is an operator whose two sides are both
  // searched, and an absent side reads nothing.
  if (!node) return false;
  if (node->FSelect) return ReadsTable(node->FSelect.get(), tableName);
  return ReadsTable(node->FLeft.get(), tableName) || ReadsTable(node->FRight.get(), tableName);
}

bool ReadsTable(const TNVLSQLCursorCommand* query, const std::string& tableName) {
  if (const auto* expression = dynamic_cast<const TNVLSQLUnion*>(query))
    return ReadsTable(expression->Root(), tableName);
  const auto* select = dynamic_cast<const TNVLSQLSelect*>(query);
  // True is the answer that does no harm when the kind is unknown: it only costs a materialized
  // copy, while a wrong false would let INSERT read back its own rows.
  if (!select) return true;
  for (int32_t i = 0; i < select->TableRefCount(); ++i)
    if (ReadsTable(select->TableRef(i), tableName)) return true;
  return false;
}

// A table without a database component counts as outside a transaction, so TRowsChange then takes
// its own lock and batch.
bool InTransaction(TNVLTable& table) { return table.Database() && table.Database()->InTransaction(); }

// Tries and pause (ms) of the table lock a change of many rows takes.
constexpr int32_t kLockTries = 1125;
// With 1125 tries and 80 ms between them, a change waits about 1125 * 80 = 90000 ms, or 90
// seconds, before it gives up on a locked table.
constexpr int32_t kLockDelay = 80;

// A change of many rows on one table's cursor. Outside a transaction of the
// table's session the table's read-write lock is taken (`lockedCode` when it
// stays locked) and the change runs as one batch: Done ends the batch and so
// writes it; leaving without Done cancels it, so that a disk table is as it
// was before the change. Inside a transaction neither is taken: the
// transaction's own locking and rollback apply.
class TRowsChange {
 public:
  // The table must already be open, since its cursor is taken here, and must outlive this object.
  // Inside a transaction both flags stay false, which turns Done and the destructor into no-ops.
  // The lock comes before the batch, so that no other session can change the table between the
  // two.
  TRowsChange(TNVLTable& table, int32_t lockedCode) : FCursor(table.Handle()) {
    if (InTransaction(table)) return;
    if (!FCursor->LockTable(ltRW, kLockTries, kLockDelay)) throw ENVLException(lockedCode, "Table is locked");
    FLocked = true;
    FCursor->BeginBatchUpdate();
    FInBatch = true;
  }
  // Cancels while the lock is still held, then unlocks. Errors are swallowed because this usually
  // runs while another exception is unwinding, and a second one leaving a destructor would end the
  // program.
  ~TRowsChange() {
    if (FInBatch) try {
        FCursor->CancelBatchUpdate();
      } catch (...) {
      }
    if (FLocked) try {
        FCursor->UnlockTable(ltRW, true);
      } catch (...) {
      }
  }
  TRowsChange(const TRowsChange&) = delete;
  TRowsChange& operator=(const TRowsChange&) = delete;

  // FInBatch is cleared only after EndBatchUpdate has returned: if writing the batch throws, the
  // destructor still cancels it and releases the lock.
  void Done() {
    if (FInBatch) {
      FCursor->EndBatchUpdate();
      FInBatch = false;
    }
    if (FLocked) {
      // Cleared before the attempt, so that a failed unlock is reported once and not tried again
      // by the destructor.
      FLocked = false;
      if (!FCursor->UnlockTable(ltRW, true)) throw ENVLException(20227, "Cannot unlock table");
    }
  }

 private:
  // Borrowed from the table and not released here.
  TNVLCursor* FCursor;
  bool FLocked = false;
  bool FInBatch = false;
};

// A new expression of the query's database for the statement's values.
std::unique_ptr<TNVLSQLExpression> NewExpression(TNVLDataSet* query) {
  // Without a query the expression gets an empty database name and counts as not in memory.
  auto expression = std::make_unique<TNVLSQLExpression>();
  expression->DatabaseName = query ? query->DatabaseName() : std::string();
  expression->InMemory = query && query->InMemory();
  expression->DataSet = query;
  return expression;
}

// A query in memory gets true whatever its database says; otherwise the database's setting
// decides, and no database means false.
bool DisableTempFilesOf(TNVLDataSet& query) {
  if (query.InMemory()) return true;
  return query.Database() ? query.Database()->DisableTempFiles : false;
}

// The value of `expression` for `field`; 30356 when it has none.
const TNVLVariant* ValueFor(TNVLSQLExpression& expression, const vcl::TField* field) {
  // A null pointer means the expression produced nothing, which is different from an SQL NULL:
  // that arrives as a variant whose GetIsNull is true and passes through. Raising here lets the
  // message name the field and its type.
  const TNVLVariant* value = expression.GetValue(true);
  if (!value)
    throw ENVLException(30356, "Parameter Value undefined (FieldName='%s', Type='%s')",
                        {field->FieldName, vcl::FieldTypeName(field->DataType())});
  return value;
}

// The engine definition of the column behind a data-set field; null when the
// field does not belong to an open engine data set.
const TNVLFieldDef* ColumnOf(const vcl::TField* field) {
  auto* dataSet = dynamic_cast<TNVLDataSet*>(field->DataSet());
  if (!dataSet || !dataSet->Handle() || !dataSet->Handle()->FieldDefs) return nullptr;
  const TNVLFieldDefs& defs = *dataSet->Handle()->FieldDefs;
  // FieldNo counts from 1 and the definitions from 0: field 1 is definition 0. A field numbered 0
  // gives index -1 and so has no engine column, which the caller treats as an unknown storage
  // type.
  const int32_t index = field->FieldNo() - 1;
  if (index < 0 || index >= defs.GetCount()) return nullptr;
  return defs.GetDef(index);
}

// On false both bounds are left untouched, so the caller's own defaults stay in force.
bool IntegerRange(TNVLBaseFieldType type, int64_t& low, int64_t& high) {
  switch (type) {
    case bftSignedInt8: low = INT8_MIN, high = INT8_MAX; return true;
    case bftSignedInt16: low = INT16_MIN, high = INT16_MAX; return true;
    case bftSignedInt32: low = INT32_MIN, high = INT32_MAX; return true;
    case bftSignedInt64: low = INT64_MIN, high = INT64_MAX; return true;
    case bftUnsignedInt8: low = 0, high = UINT8_MAX; return true;
    case bftUnsignedInt16: low = 0, high = UINT16_MAX; return true;
    case bftUnsignedInt32: low = 0, high = UINT32_MAX; return true;
    default: return false;
  }
}

[[noreturn]] void RaiseOutOfRange(const std::string& shown, const vcl::TField* field) {
  throw ENVLException(30730, "Value %s is out of range for field '%s'", {shown, field->FieldName});
}

// The value as a 64-bit integer inside [low, high]; text converts through the
// engine's own conversion, a fraction goes the engine's way.
int64_t CheckedInteger(const TNVLVariant& value, const vcl::TField* field, int64_t low, int64_t high) {
  const TNVLBaseFieldType type = value.DataType();
  int64_t result = 0;
  // Floating values are tested before they are converted, because converting a double beyond the
  // 64-bit range is undefined in C++ and the range test at the end would then judge a meaningless
  // number. NaN and the infinities are refused here too.
  if (type == bftSingle || type == bftDouble || type == bftExtended || type == bftCurrency) {
    const double d = value.GetDataAsDouble();
    // The largest doubles a 64-bit integer holds lie strictly inside +-2^63.
    if (!std::isfinite(d) || d <= -9223372036854775808.0 || d >= 9223372036854775808.0)
      RaiseOutOfRange(ValueText(value), field);
    result = value.GetDataAsSignedInt64();
  } else if (type == bftUnsignedInt32 || type == bftUnsignedInt16 || type == bftUnsignedInt8 ||
             type == bftSignedInt8 || type == bftSignedInt16 || type == bftSignedInt32 || type == bftSignedInt64) {
    result = value.GetDataAsSignedInt64();
  } else {
    // Cast changes a variant in place, so it works on a copy: the value belongs to the caller, and
    // for VALUES and SET it comes from the expression itself.
    TNVLVariant copy;
    copy.Assign(value, true);
    copy.Cast(bftSignedInt64);
    result = copy.GetDataAsSignedInt64();
  }
  // The column's own limits come last. For a bftUnsignedInt8 column, 300 survives the conversion
  // as 300, is above 255 and raises 30730; -1 fails against the lower bound 0 in the same way.
  if (result < low || result > high) RaiseOutOfRange(std::to_string(result), field);
  return result;
}

// A copy of the value in storage type `type`; the engine's conversion errors
// pass through.
void Converted(const TNVLVariant& value, TNVLBaseFieldType type, TNVLVariant& copy) {
  // The getters that follow read the variant as one particular type, so the copy has to carry that
  // type first. A value that already has it is not cast.
  copy.Assign(value, true);
  if (copy.DataType() != type) copy.Cast(type);
}

// The bytes of a bytes value: all of a fixed one; of a variable one those its
// leading uint16 length counts (within what the value holds).
std::string BytesOf(const TNVLVariant& value) {
  const auto* data = static_cast<const char*>(value.Data());
  const size_t size = static_cast<size_t>(std::max(value.DataSize(), 0));
  if (value.DataType() == bftBytes) return std::string(data, size);
  // A value too short for its length prefix holds no bytes. Leaving here also keeps the unsigned
  // size - 2 below from wrapping round to a huge number.
  if (size < 2) return std::string();
  // The bytes 03 00 41 42 43 00 00 have size 7 and a length of 3, so the result is "ABC" without
  // the padding. A stored length of 9 would be cut to the 5 bytes really present.
  const size_t length = std::min<size_t>(vcl::LoadLE16(data), size - 2);
  return std::string(data + 2, length);
}

}  // namespace

// Expects the field's data set to be inserting or editing already. A null pointer raises, a NULL
// value clears the field, and anything else is converted according to the field's type. The engine
// column behind the field is consulted only for integer ranges and to tell text blobs from binary
// ones.
void SetNVLVariantIntoField(const TNVLVariant* value, vcl::TField* field) {
  if (!value) throw ENVLException(30359, "Value is Null");
  if (value->GetIsNull()) {
    field->Clear();
    return;
  }
  const TNVLFieldDef* column = ColumnOf(field);
  const TNVLBaseFieldType storage = column ? column->BaseFieldType : bftUnknown;
  TNVLVariant copy;
  switch (field->DataType()) {
    case vcl::ftSmallint:
    case vcl::ftInteger:
    case vcl::ftWord:
    case vcl::ftAutoInc:
    case vcl::ftLargeint: {
      int64_t low = INT64_MIN, high = INT64_MAX;
      // IntegerRange stands first so that it fills the bounds for every field type. A known
      // storage type wins: a bftSignedInt8 column takes -128 to 127 whatever the field calls
      // itself. Without one, ftWord gets 0 to 65535, ftSmallint -32768 to 32767 and the others the
      // 32-bit range, while ftLargeint keeps the full 64-bit range.
      if (!IntegerRange(storage, low, high) && field->DataType() != vcl::ftLargeint) {
        low = field->DataType() == vcl::ftWord ? 0 : field->DataType() == vcl::ftSmallint ? INT16_MIN : INT32_MIN;
        high = field->DataType() == vcl::ftWord ? UINT16_MAX
               : field->DataType() == vcl::ftSmallint ? INT16_MAX
                                                      : INT32_MAX;
      }
      field->SetAsLargeInt(CheckedInteger(*value, field, low, high));
      return;
    }
    case vcl::ftFloat:
    case vcl::ftCurrency:
    case vcl::ftBCD:
      Converted(*value, bftDouble, copy);
      field->SetAsFloat(copy.GetDataAsDouble());
      return;
    case vcl::ftBoolean:
      if (value->IsStringDataType()) {
        // Only the words of a logical value convert, not any text.
        const std::string text = vcl::AnsiUpperCase(ValueText(*value));
        // The comparison is on upper-cased text, so 'true' passes while 'yes' raises 30051. Only
        // string values are held to this list; a number goes straight to the engine's conversion.
        if (text != "TRUE" && text != "FALSE" && text != "1" && text != "0")
          throw ENVLException(30051, "Cannot cast from '%s' to '%s'",
                              {BftToStr(value->DataType()), BftToStr(bftLogical)});
      }
      Converted(*value, bftLogical, copy);
      field->SetAsBoolean(copy.GetDataAsBoolean());
      return;
    case vcl::ftDate:
      Converted(*value, bftDate, copy);
      field->SetAsDateTime(copy.GetDataAsTDate());
      return;
    case vcl::ftTime:
      Converted(*value, bftTime, copy);
      field->SetAsDateTime(copy.GetDataAsTTime());
      return;
    case vcl::ftDateTime:
    case vcl::ftTimeStamp:
      Converted(*value, bftDateTime, copy);
      field->SetAsDateTime(copy.GetDataAsTDateTime());
      return;
    case vcl::ftBytes:
    case vcl::ftVarBytes:
      // Every byte of a string value (a decoded MIMETOBIN holds zero bytes
      // anywhere), and the bytes of a bytes value, as they are.
      if (value->IsStringDataType()) {
        field->SetAsString(ValueText(*value));
      } else if (value->DataType() == bftBytes || value->DataType() == bftVarBytes) {
        field->SetAsString(BytesOf(*value));
      } else {
        field->SetAsVariant(value->GetDataAsVariant());
      }
      return;
    case vcl::ftMemo:
    case vcl::ftFmtMemo:
    case vcl::ftBlob:
    case vcl::ftGraphic:
      // A wide memo keeps its text as 8-bit text of the engine's code page, as
      // its field shows it (the column reference reads it back so).
      if (storage == bftClob || storage == bftWideClob || field->DataType() == vcl::ftMemo ||
          field->DataType() == vcl::ftFmtMemo || value->IsStringDataType()) {
        field->SetAsString(ValueText(*value));
      } else {
        // The explicit length keeps zero bytes inside the data; a string built from the pointer
        // alone would end at the first one.
        field->SetAsString(std::string(static_cast<const char*>(value->Data()),
                                       static_cast<size_t>(value->DataSize())));
      }
      return;
    default:
      // Field types not listed above, such as plain strings, rely on the field's own conversion
      // from a variant.
      field->SetAsVariant(value->GetDataAsVariant());
      return;
  }
}

// ===========================================================================
// INSERT
// ===========================================================================

TNVLSQLInsert::TNVLSQLInsert(TNVLLexer* lexer, TNVLDataSet* dataSet) : TNVLSQLCommand(lexer, dataSet) { Parse(); }

TNVLSQLInsert::~TNVLSQLInsert() = default;

// Accepts INTO [MEMORY] name [PASSWORD "..."] [(columns)], followed by VALUES (...) or a SELECT
// that may stand in parentheses. Each step leaves FToken on the first token it did not use, and
// the next step starts by testing that token.
void TNVLSQLInsert::Parse() {
  if (!GetCurrentToken()) throw ENVLException(30204, "Blank SQL command");
  if (!GetNextToken()) RaiseUnexpectedEnd(30205);
  if (!IsKeyword(rwINTO)) RaiseExpected(30206, kTokenExpected, "INTO");
  GetNextToken(kNameOrKeywordTypes, 30207, kTableNameExpected);
  if (IsKeyword(rwMEMORY)) {
    FIntoMemory = true;
    GetNextToken(kNameOrKeywordTypes, 30208, kTableNameExpected);
  }
  FTableName = FToken.Text;
  if (!GetNextToken()) RaiseUnexpectedEnd(30209);
  if (IsKeyword(rwPASSWORD)) {
    GetNextToken({tktQuotedString}, 30210,
                 "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    FPassword = FToken.Text;
    if (!GetNextToken()) RaiseUnexpectedEnd(30211);
  }
  bool parenthesizedSelect = false;
  if (FToken.TokenType == tktLeftParenthesis) {
    TToken next;
    // After the table name a "(" can open a column list or a SELECT. Looking ahead without
    // consuming tells INSERT INTO t (a, b) VALUES ... from INSERT INTO t (SELECT ...), and leaves
    // the "(" current for ParseSelect.
    FLexer->LookNextToken(next);
    if (IsReservedWord(next, rwSELECT)) {
      parenthesizedSelect = true;
    } else {
      // Made only when a list is written. A null FColumns is what later makes values go to the
      // table's fields by position.
      FColumns = std::make_unique<vcl::TStringList>();
      for (;;) {
        GetNextToken(kNameOrKeywordTypes, 2156, "Field name expected, but '%s' found at line %d, column %d");
        FColumns->Add(FToken.Text);
        GetNextToken({tktComma, tktRightParenthesis}, 30212,
                     "')' or ',' symbol expected, but '%s' found at line %d, column %d");
        if (FToken.TokenType == tktRightParenthesis) break;
      }
      if (!GetNextToken()) RaiseUnexpectedEnd(30213);
    }
  }
  // Remembers where VALUES or the SELECT begins, because some count mismatches show only at
  // execution, when the table's fields are known and the tokens are gone.
  FLine = FToken.LineNum;
  FColumn = FToken.ColumnNum;
  if (!parenthesizedSelect && IsKeyword(rwVALUES)) {
    GetNextToken({tktLeftParenthesis}, 30214, "'(' symbol expected, but '%s' found at line %d, column %d");
    ParseValuesList();
  } else {
    ParseSelect(parenthesizedSelect);
  }
  if (FToken.TokenType != tktNone) RaiseAtToken(30733, kEndExpected);
}

// Starts on the "(" and ends on the token after the ")". Each round of the loop begins on the
// first token of a value.
void TNVLSQLInsert::ParseValuesList() {
  if (!GetNextToken()) RaiseUnexpectedEnd(30203);
  for (;;) {
    const TToken start = FToken;
    std::unique_ptr<TNVLSQLExpression> value = NewExpression(FDataSet);
    value->ParseForValueExpression(*FLexer);
    // The expression parser moves the lexer itself, so FToken is stale until it is read again; the
    // checks for ")" and "," below depend on this.
    GetCurrentToken();
    if (value->IsEmpty())
      throw ENVLException(30357, "Error parsing parameter '%s' at line %d, column %d",
                          {start.Text, start.LineNum, start.ColumnNum});
    FValues.push_back(std::move(value));
    if (FToken.TokenType == tktNone) RaiseUnexpectedEnd(30203);
    if (FToken.TokenType == tktRightParenthesis) break;
    if (FToken.TokenType != tktComma)
      RaiseAtToken(30732, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    if (!GetNextToken()) RaiseUnexpectedEnd(30203);
  }
  // With a column list the counts are compared at once: (a, b) VALUES (1) raises 20259 with 2 <>
  // 1. Without a list the check waits for InsertValues, which knows the table.
  if (FColumns && FColumns->Count() != ValueCount())
    throw ENVLException(20259, kCountMismatch, {FColumns->Count(), ValueCount(), FLine, FColumn});
  // No error code is given because the command may end here; Parse then checks that nothing
  // follows.
  GetNextToken();
}

void TNVLSQLInsert::ParseSelect(bool parenthesized) {
  // Also covers a parenthesized SELECT after a column list, as in INSERT INTO t (a) (SELECT ...),
  // for which Parse passes false. Setting the flag here makes the closing ")" required in that
  // case as well.
  if (FToken.TokenType == tktLeftParenthesis) {
    parenthesized = true;
    GetNextToken();
  }
  if (!IsKeyword(rwSELECT)) RaiseExpected(30738, kTokenExpected, "VALUES or SELECT");
  FSelect = NewQueryExpression(FLexer, FDataSet);
  GetCurrentToken();
  if (parenthesized) {
    if (FToken.TokenType != tktRightParenthesis)
      throw ENVLException(20256, "Missing symbol ')' at line %d, column %d", {FToken.LineNum, FToken.ColumnNum});
    GetNextToken();
  }
}

void TNVLSQLInsert::ExecSQL(TNVLDataSet* dataSet, bool, bool, bool&, TNVLAO*, TNVLCursor*) {
  FRowsAffected = 0;
  vcl::TComponentPtr<TNVLTable> target = OpenTable(*dataSet, FTableName, FIntoMemory);
  if (FSelect)
    InsertSelected(*dataSet, *target);
  else
    InsertValues(*target);
  target->Close();
}

// The rows come straight from the SELECT's result: the table's own live cursor
// when the SELECT reads one table, else its materialized copy. A SELECT that
// reads the target runs materialized, so that the rows it inserts are not read
// again.
void TNVLSQLInsert::InsertSelected(TNVLDataSet& query, TNVLTable& target) {
  const bool readsTarget = ReadsTable(FSelect.get(), FTableName);
  bool readOnly = true;
  // For INSERT INTO t SELECT * FROM t with 3 rows, the materialized result ends after those 3. On
  // a live cursor the loop below could meet the rows it has just added and keep going.
  FSelect->ExecSQL(&query, true, !readsTarget, readOnly, nullptr, nullptr);
  TNVLTable* source = FSelect->GetResultDataset();
  if (!source) throw ENVLException(30737, "The SELECT of INSERT gave no result");
  const int32_t count = source->Fields().Count();
  const bool byName = FColumns && FColumns->Count() > 0;
  // A column list must match the SELECT exactly. Without one, fewer columns are allowed: on a
  // table of 5 fields a SELECT of 3 fills the first three and the other two are not assigned,
  // while a SELECT of 6 raises 20259 with 5 <> 6.
  if (byName ? count != FColumns->Count() : count > target.Fields().Count())
    throw ENVLException(20259, kCountMismatch,
                        {byName ? FColumns->Count() : target.Fields().Count(), count, FLine, FColumn});
  std::vector<vcl::TField*> fields;
  for (int32_t i = 0; i < count; ++i)
    fields.push_back(byName ? FieldNamed(target, (*FColumns)[i]) : target.Fields()[i]);
  // One object spans all rows. Outside a transaction, a failure at row 500 leaves through its
  // destructor, which cancels the 499 rows before it; inside one, those rows are left to the
  // transaction's rollback.
  TRowsChange change(target, 20224);
  TNVLVariant value;
  for (source->First(); !source->Eof(); source->Next()) {
    target.Insert();
    try {
      for (int32_t i = 0; i < count; ++i) {
        source->GetFieldValue(value, i, false);
        TrimStringValue(value);
        SetNVLVariantIntoField(&value, fields[static_cast<size_t>(i)]);
      }
      target.Post();
    } catch (...) {
      // Drops the half-filled row first, so that the table is out of insert state when the
      // unwinding reaches the batch and the lock.
      target.Cancel();
      throw;
    }
    ++FRowsAffected;
  }
  change.Done();
}

void TNVLSQLInsert::InsertValues(TNVLTable& target) {
  // Parse has already refused a list of another length, so this is false only when no columns were
  // written, and values then go to the fields from the left.
  const bool byName = FColumns && FColumns->Count() == ValueCount();
  if (!byName && ValueCount() > target.Fields().Count())
    throw ENVLException(20259, kCountMismatch, {target.Fields().Count(), ValueCount(), FLine, FColumn});
  std::vector<vcl::TField*> fields;
  for (int32_t i = 0; i < ValueCount(); ++i)
    fields.push_back(byName ? FieldNamed(target, (*FColumns)[i]) : target.Fields()[i]);
  // A single row needs no TRowsChange: Post writes it, or Cancel drops it before the error goes
  // on.
  target.Insert();
  try {
    for (size_t i = 0; i < fields.size(); ++i) SetNVLVariantIntoField(ValueFor(*FValues[i], fields[i]), fields[i]);
    target.Post();
  } catch (...) {
    target.Cancel();
    throw;
  }
  FRowsAffected = 1;
}

// ===========================================================================
// The rows of UPDATE and DELETE
// ===========================================================================

TNVLSQLRowSelection::TNVLSQLRowSelection() = default;

TNVLSQLRowSelection::~TNVLSQLRowSelection() = default;

// Runs the condition through a cursor over the table and notes every row it yields. The condition
// is taken by value and used up, so the caller's pointer is empty afterwards. Without a condition
// all rows are selected.
void TNVLSQLRowSelection::Open(TNVLDataSet& query, const std::string& tableName, const std::string& alias,
                               bool inMemory, const std::string& password,
                               std::unique_ptr<TNVLSQLExpression> where) {
  FBookmarks.clear();
  FAO = std::make_unique<TNVLAOTable>(tableName, alias, query.DatabaseName(), "", query.SessionName(),
                                      DisableTempFilesOf(query), inMemory || query.InMemory(), password);
  if (where) {
    where->ApplyFilterParts(FAO.get(), nullptr, nullptr, true, false);
    // ApplyFilterParts takes out of the expression what the cursor can evaluate. Anything left
    // over would be a condition that is not applied, and UPDATE or DELETE would then hit too many
    // rows, so it is an error.
    if (!where->IsEmpty()) throw ENVLException(30144, "Search condition is not applicable");
  }
  FAO->Execute(true, nullptr, nullptr);
  TNVLTable& result = Result();
  // The whole list is fixed before the first change. UPDATE t SET a = a + 1 WHERE a < 10 therefore
  // handles a row with a = 8 once, although the row still matches as 9.
  for (result.First(); !result.Eof(); result.Next()) FBookmarks.push_back(result.GetBookmark());
}

// Valid only after Open and only as long as this selection lives, which owns the cursor behind it.
TNVLTable& TNVLSQLRowSelection::Result() const { return *FAO->ResultTable; }

namespace {

// A second table component on the table of the selection, for the changes.
vcl::TComponentPtr<TNVLTable> OpenEditTable(const TNVLTable& result) {
  vcl::TComponentPtr<TNVLTable> table = vcl::CreateUnowned<TNVLTable>();
  table->SetDatabaseName(result.DatabaseName());
  table->SetSessionName(result.SessionName());
  // The bookmarks come from the selection's result, so this component has to stand on the very
  // same table: database, session, memory flag and name are all copied from there.
  table->SetInMemory(result.InMemory());
  table->SetTableName(result.TableName());
  table->Open();
  return table;
}

// After WHERE: the condition, which must not be empty; the token after it
// becomes current.
std::unique_ptr<TNVLSQLExpression> ParseWhere(TNVLSQLCommand& command, TNVLLexer& lexer, TNVLDataSet* query) {
  // Kept before parsing moves on, so that an empty condition is reported at the token where it had
  // to begin.
  TToken start;
  lexer.GetCurrentToken(start);
  std::unique_ptr<TNVLSQLExpression> where = NewExpression(query);
  where->ParseForBooleanExpression(lexer);
  command.GetCurrentToken();
  if (where->IsEmpty())
    throw ENVLException(30735, "Search condition expected, but '%s' found at line %d, column %d",
                        {start.Text, start.LineNum, start.ColumnNum});
  return where;
}

}  // namespace

// ===========================================================================
// UPDATE
// ===========================================================================

TNVLSQLUpdate::TNVLSQLUpdate(TNVLLexer* lexer, TNVLDataSet* dataSet)
    : TNVLSQLCommand(lexer, dataSet), FColumns(std::make_unique<vcl::TStringList>()) {
  Parse();
}

TNVLSQLUpdate::~TNVLSQLUpdate() = default;

// Accepts [MEMORY] name [alias] [PASSWORD "..."] SET column = value {, column = value} [WHERE
// condition].
void TNVLSQLUpdate::Parse() {
  if (!GetCurrentToken()) throw ENVLException(30216, "Blank SQL command");
  GetNextToken(kNameOrKeywordTypes, 30217, kTableNameExpected);
  if (IsKeyword(rwMEMORY)) {
    FIntoMemory = true;
    GetNextToken(kNameOrKeywordTypes, 30218, kTableNameExpected);
  }
  FTableName = FToken.Text;
  GetNextToken();
  CheckPseudonym(FAlias);
  if (IsKeyword(rwPASSWORD)) {
    GetNextToken({tktQuotedString}, 30219,
                 "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    FPassword = FToken.Text;
    GetNextToken();
  }
  if (!IsKeyword(rwSET)) RaiseExpected(30220, kTokenExpected, "SET");
  GetNextToken(kNameOrKeywordTypes, 2156, "Field name expected, but '%s' found at line %d, column %d");
  for (;;) {
    std::string column = FToken.Text;
    GetNextToken();
    // A column may be qualified by the table's name: for table t, SET t.a = 1 stores just "a". Any
    // other prefix leaves the dot as the current token, and the test for "=" below refuses it.
    if (FToken.TokenType == tktDot && vcl::AnsiUpperCase(column) == vcl::AnsiUpperCase(FTableName)) {
      GetNextToken(kNameOrKeywordTypes, 2156, "Field name expected, but '%s' found at line %d, column %d");
      column = FToken.Text;
      GetNextToken();
    }
    // The equals sign arrives as a tktString token, so its text has to be compared as well as its
    // type.
    if (FToken.TokenType != tktString || FToken.Text != "=") RaiseExpected(30221, kTokenExpected, "=");
    const TToken start = FToken;
    if (!GetNextToken()) RaiseUnexpectedEnd(30223);
    const TToken valueStart = FToken;
    std::unique_ptr<TNVLSQLExpression> value = NewExpression(FDataSet);
    value->ParseForValueExpression(*FLexer);
    GetCurrentToken();
    if (value->IsEmpty())
      throw ENVLException(30357, "Error parsing parameter '%s' at line %d, column %d",
                          {valueStart.Text, valueStart.LineNum, valueStart.ColumnNum});
    // Name and value are appended together, so equal positions belong together; ExecSQL pairs them
    // by index.
    FColumns->Add(column);
    FValues.push_back(std::move(value));
    // Ending here leaves FWhere null, and the statement then changes every row.
    if (FToken.TokenType == tktNone) return;
    if (IsKeyword(rwWHERE)) break;
    if (FToken.TokenType != tktComma) RaiseExpected(30222, kTokenExpected, ",");
    if (!GetNextToken()) RaiseUnexpectedEnd(30223);
    // The loop body begins on a column name without testing it, so the token after a comma is
    // checked here, just as the first name was before the loop.
    if (!IsNameToken(FToken)) RaiseAtToken(2156, "Field name expected, but '%s' found at line %d, column %d");
  }
  if (!GetNextToken()) RaiseUnexpectedEnd(30735);
  FWhere = ParseWhere(*this, *FLexer, FDataSet);
  if (FToken.TokenType != tktNone) RaiseAtToken(30733, kEndExpected);
}

void TNVLSQLUpdate::ExecSQL(TNVLDataSet* dataSet, bool, bool, bool&, TNVLAO*, TNVLCursor*) {
  FRowsAffected = 0;
  // The condition goes into the cursor of the run: a second run of the same
  // object would have none and change every row.
  if (FRan) throw ENVLException(30739, "Statement %s has run already and must be parsed again", {std::string("UPDATE")});
  // Set before anything below can fail, because the condition is moved away in the next steps: a
  // run that raised cannot be repeated either.
  FRan = true;
  TNVLSQLRowSelection rows;
  rows.Open(*dataSet, FTableName, FAlias, FIntoMemory, FPassword, std::move(FWhere));
  vcl::TComponentPtr<TNVLTable> edit = OpenEditTable(rows.Result());
  std::vector<vcl::TField*> fields;
  for (int32_t i = 0; i < FColumns->Count(); ++i) fields.push_back(FieldNamed(*edit, (*FColumns)[i]));
  TRowsChange change(*edit, 20223);
  for (const vcl::TBookmark& bookmark : rows.Bookmarks()) {
    edit->GotoBookmark(bookmark);
    edit->Edit();
    try {
      // Each assignment reads the row as the ones before it left it.
      for (size_t i = 0; i < fields.size(); ++i) {
        // The expressions were parsed without a cursor and read the row being edited through this
        // one. With a = 1 in the row, SET a = 5, b = a gives b the value 5.
        FValues[i]->AssignCursor(edit->Handle(), nullptr, nullptr);
        SetNVLVariantIntoField(ValueFor(*FValues[i], fields[i]), fields[i]);
      }
      edit->Post();
    } catch (...) {
      edit->Cancel();
      throw;
    }
    ++FRowsAffected;
  }
  change.Done();
}

// ===========================================================================
// DELETE
// ===========================================================================

TNVLSQLDelete::TNVLSQLDelete(TNVLLexer* lexer, TNVLDataSet* dataSet) : TNVLSQLCommand(lexer, dataSet) { Parse(); }

TNVLSQLDelete::~TNVLSQLDelete() = default;

// Accepts FROM [MEMORY] name [alias] [PASSWORD "..."] [WHERE condition], and refuses anything that
// would bring in a second table or grouping.
void TNVLSQLDelete::Parse() {
  if (!GetCurrentToken()) throw ENVLException(30155, "Blank SQL command");
  if (!GetNextToken()) RaiseUnexpectedEnd(30184);
  if (!IsKeyword(rwFROM)) RaiseExpected(30184, kTokenExpected, "FROM");
  const auto refuse = [this] {
    RaiseAtToken(30734, "DELETE needs a single table, but '%s' found at line %d, column %d");
  };
  // What would make the FROM clause more than the one table, or group it.
  const auto refused = [this] {
    static constexpr TReservedWord words[] = {rwJOIN,  rwINNER,   rwLEFT,  rwRIGHT, rwFULL,
                                              rwCROSS, rwNATURAL, rwOUTER, rwGROUP, rwHAVING};
    if (FToken.TokenType == tktComma || FToken.TokenType == tktDot || FToken.TokenType == tktLeftParenthesis)
      return true;
    for (TReservedWord word : words)
      if (IsKeyword(word)) return true;
    return false;
  };
  if (!GetNextToken()) RaiseUnexpectedEnd(30180);
  // Tested before the name check, so that a subquery after FROM is reported as 30734 and not as a
  // missing table name.
  if (FToken.TokenType == tktLeftParenthesis || IsKeyword(rwSELECT)) refuse();
  if (!IsNameToken(FToken)) RaiseAtToken(30180, kTableNameExpected);
  if (IsKeyword(rwMEMORY)) {
    FIntoMemory = true;
    GetNextToken(kNameOrKeywordTypes, 30180, kTableNameExpected);
  }
  FTableName = FToken.Text;
  GetNextToken();
  // Comes before the alias is read, so that the JOIN of DELETE FROM a JOIN b is not tried as an
  // alias.
  if (refused()) refuse();
  CheckPseudonym(FAlias);
  if (IsKeyword(rwPASSWORD)) {
    GetNextToken({tktQuotedString}, 30178,
                 "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    FPassword = FToken.Text;
    GetNextToken();
  }
  if (IsKeyword(rwWHERE)) {
    if (!GetNextToken()) RaiseUnexpectedEnd(30735);
    FWhere = ParseWhere(*this, *FLexer, FDataSet);
  }
  // Repeated for what follows the alias, the password or the condition, as in DELETE FROM a x JOIN
  // b. It precedes the end check, so such a clause gets 30734 instead of the general 30733.
  if (refused()) refuse();
  if (FToken.TokenType != tktNone) RaiseAtToken(30733, kEndExpected);
}

void TNVLSQLDelete::ExecSQL(TNVLDataSet* dataSet, bool, bool, bool&, TNVLAO*, TNVLCursor*) {
  FRowsAffected = 0;
  // The condition goes into the cursor of the run: a second run of the same
  // object would have none and change every row.
  if (FRan) throw ENVLException(30739, "Statement %s has run already and must be parsed again", {std::string("DELETE")});
  FRan = true;
  TNVLSQLRowSelection rows;
  rows.Open(*dataSet, FTableName, FAlias, FIntoMemory, FPassword, std::move(FWhere));
  vcl::TComponentPtr<TNVLTable> edit = OpenEditTable(rows.Result());
  TRowsChange change(*edit, 20223);
  // Going by bookmark keeps the loop independent of where the cursor lands after a deletion. No
  // Cancel is needed as in UPDATE, since no row is being edited when Delete raises.
  for (const vcl::TBookmark& bookmark : rows.Bookmarks()) {
    edit->GotoBookmark(bookmark);
    edit->Delete();
    ++FRowsAffected;
  }
  change.Done();
}

}  // namespace nvl
