// Column and index definitions of CREATE TABLE and ALTER TABLE.
#include "nivoladb/sql/NVLSQLDDLDefinitions.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMainDefs.h"
#include "platform/rtl/SysUtils.h"

namespace nvl {

namespace {

const char* const kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
const char* const kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
const char* const kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
const char* const kFieldNameExpected = "Field name expected, but '%s' found at line %d, column %d";
const char* const kIntegerExpected = "Integer expected, but '%s' found at line %d, column %d";
const char* const kNameOrEndExpected = "')' or ',' symbol expected, but '%s' found at line %d, column %d";
const char* const kIndexExpected = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
const char* const kParenExpected = "'(' symbol expected, but '%s' found at line %d, column %d";

const TTokenTypes kNameTypes{tktString, tktQuotedString, tktBracketedString};
const TTokenTypes kNameOrKeywordTypes{tktString, tktQuotedString, tktBracketedString, tktReservedWord};

bool IsSign(const TToken& token) {
  return token.TokenType == tktString && (token.Text == "-" || token.Text == "+");
}

// The counter width a type name gives the plain autoincrement type.
std::optional<TNVLAdvancedFieldType> AutoincWidth(TNVLAdvancedFieldType type) {
  switch (type) {
    case aftShortint:
      return aftAutoIncShortint;
    case aftSmallint:
      return aftAutoIncSmallint;
    case aftInteger:
      return aftAutoInc;
    case aftLargeint:
      return aftAutoIncLargeint;
    case aftByte:
      return aftAutoIncByte;
    case aftWord:
      return aftAutoIncWord;
    case aftCardinal:
      return aftAutoIncCardinal;
    default:
      if (IsAutoincFieldType(type)) return type;
      return std::nullopt;
  }
}

// The text of an integer token with an optional sign as Int64; false when it
// does not fit.
bool ToInt64(const std::string& digits, bool negative, int64_t& value) {
  uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return false;
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

std::string JoinNames(const std::vector<TSQLIndexColumn>& columns, bool (*take)(const TSQLIndexColumn&)) {
  std::string text;
  for (const TSQLIndexColumn& c : columns) {
    if (!take(c)) continue;
    if (!text.empty()) text += ',';
    text += c.Name;
  }
  return text;
}

bool IsIntegerBaseType(TNVLBaseFieldType type) { return type >= bftSignedInt8 && type <= bftUnsignedInt32; }

// Whether `value` converts into `target` without changing what it says: an
// integer keeps its value (a number is truncated, never wrapped), a logical
// takes only TRUE, FALSE, 1 or 0, and every other type takes what converts.
bool ValueFits(const TNVLVariant& value, TNVLBaseFieldType target) {
  try {
    TNVLVariant probe;
    probe.Assign(value, true);
    probe.Cast(target);
    if (IsIntegerBaseType(target)) {
      const int64_t stored = probe.GetDataAsSignedInt64();
      if (value.DataType() == bftDouble) {
        const double given = value.GetDataAsDouble();
        return std::isfinite(given) && std::trunc(given) == static_cast<double>(stored);
      }
      TNVLVariant wide;
      wide.Assign(value, true);
      wide.Cast(bftSignedInt64);
      return wide.GetDataAsSignedInt64() == stored;
    }
    if (target == bftLogical && value.IsStringDataType()) {
      const std::string text = value.GetDataAsString();
      return vcl::SameText(text, "TRUE") || vcl::SameText(text, "FALSE") || text == "1" || text == "0";
    }
    return true;
  } catch (const vcl::Exception&) {
    return false;
  }
}

// The braced text form of a GUID, as a GUID column holds it:
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} with hexadecimal digits of either case.
bool IsGuidText(const std::string& text) {
  static constexpr std::string_view kShape = "{........-....-....-....-............}";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (kShape[i] != '.' ? c != kShape[i] : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Whether a value that converts into the column's storage type also suits the
// declared column: a GUID column takes only GUID text, a string column no text
// longer than its size in characters.
bool SuitsDeclaredColumn(const TNVLVariant& value, const TSQLFieldDef& def) {
  if (*def.DataType == aftGuid) return IsGuidText(value.GetDataAsString());
  if (!IsStringFieldType(*def.DataType) || !def.Size) return true;
  const size_t length = IsWideStringFieldType(*def.DataType) ? value.GetDataAsWideString().size()
                                                             : value.GetDataAsString().size();
  return length <= static_cast<size_t>(*def.Size);
}

}  // namespace

TSQLFieldDef* TSQLFieldDefs::AddCreated() {
  FItems.push_back(std::make_unique<TSQLFieldDef>());
  return FItems.back().get();
}

TNVLDDLTableManipulation::TNVLDDLTableManipulation(TNVLLexer* lexer, TNVLDataSet* dataSet)
    : TNVLSQLCommand(lexer, dataSet), FFieldDefs(std::make_unique<TSQLFieldDefs>()) {}

TNVLDDLTableManipulation::~TNVLDDLTableManipulation() = default;

// ---------------------------------------------------------------------------
// Table name and element list
// ---------------------------------------------------------------------------

void TNVLDDLTableManipulation::ParseTableNameToken() {
  if (!IsNameToken(FToken)) RaiseAtToken(30230, "Table name expected, but '%s' found at line %d, column %d");
  if (IsKeyword(rwMEMORY)) {
    FIntoMemory = true;
    GetNextToken(kNameOrKeywordTypes, 30231, "Table name expected, but '%s' found at line %d, column %d");
  }
  FTableName = FToken.Text;
  GetNextToken();
  if (FToken.TokenType == tktDot) {
    FDatabaseFileName = FTableName;
    GetNextToken(kNameOrKeywordTypes, 30230, "Table name expected, but '%s' found at line %d, column %d");
    FTableName = FToken.Text;
    GetNextToken();
  }
}

void TNVLDDLTableManipulation::ParseTableElementList() {
  if (FToken.TokenType != tktLeftParenthesis)
    RaiseExpected(30226, kTokenExpected, "(");
  do {
    GetNextToken(kNameOrKeywordTypes, 30227, kFieldNameExpected);
    if (IsKeyword(rwPRIMARY))
      ParsePrimaryKey();
    else if (IsKeyword(rwUNIQUE) || IsKeyword(rwINDEX))
      ParseIndex();
    else
      ParseColumnDefinition();
    if (FToken.TokenType != tktNone && FToken.TokenType != tktComma && FToken.TokenType != tktRightParenthesis)
      RaiseAtToken(30229, kNameOrEndExpected);
  } while (FToken.TokenType == tktComma);
}

// ---------------------------------------------------------------------------
// Columns
// ---------------------------------------------------------------------------

void TNVLDDLTableManipulation::ParseColumnDefinition() {
  TSQLFieldDef& def = *FFieldDefs->AddCreated();
  if (IsKeyword(rwIF)) {
    GetNextToken(kAnyToken, 30161, "");
    if (!IsKeyword(rwNOT)) RaiseExpected(30488, kTokenExpected, "NOT");
    GetNextToken(kAnyToken, 30161, "");
    if (!IsKeyword(rwEXISTS))
      RaiseExpected(30489, kTokenExpected, "EXISTS");
    def.IfNotExists = true;
    GetNextToken(kNameOrKeywordTypes, 30227, kFieldNameExpected);
  }
  def.Name = FToken.Text;
  GetNextToken({tktString, tktBracketedString, tktReservedWord}, 30228,
               "Field type expected, but '%s' found at line %d, column %d");
  const TNVLAdvancedFieldType type = TNVLSQLExpression::GetFieldType(FToken.Text);
  if (type == aftUnknown) RaiseAtToken(30232, "Unknown field type '%s' at line %d, column %d");
  def.DataType = type;
  FillColumnType(def);
  GetNextToken();
  if (IsAutoincFieldType(type) && FToken.TokenType == tktLeftParenthesis) {
    ParseAutoincOptions(def);
    GetNextToken();
  }
  ParseColumnOptions(def);
}

void TNVLDDLTableManipulation::FillColumnType(TSQLFieldDef& def) {
  if (*def.DataType == aftGuid) {
    // A GUID has a fixed size; its exported form states it as GUID(38).
    TToken next;
    if (!FLexer->LookNextToken(next) || next.TokenType != tktLeftParenthesis) return;
    GetNextToken();
    GetNextToken({tktInt}, 30235, "Decimal constant expected, but '%s' found at line %d, column %d");
    if (FToken.Text != "38") RaiseAtToken(30726, "Value %s is out of range at line %d, column %d");
    GetNextToken({tktRightParenthesis}, 30236, kNameOrEndExpected);
    return;
  }
  if (!IsSizebleFieldType(*def.DataType)) return;
  GetNextToken({tktLeftParenthesis}, 30233, kParenExpected);
  GetNextToken({tktInt}, 30235, "Decimal constant expected, but '%s' found at line %d, column %d");
  int64_t size = 0;
  if (!ToInt64(FToken.Text, false, size) || size > std::numeric_limits<int32_t>::max())
    RaiseAtToken(30235, "Decimal constant expected, but '%s' found at line %d, column %d");
  def.Size = static_cast<int32_t>(size);
  GetNextToken({tktRightParenthesis}, 30236, kNameOrEndExpected);
}

void TNVLDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& def) {
  for (;;) {
    const TToken last = FToken;
    if (!GetNextToken()) throw ENVLException(30290, kUnexpectedEnd, {last.LineNum, last.ColumnNum});
    if (FToken.TokenType == tktRightParenthesis) return;
    if (FToken.TokenType == tktComma) continue;
    if (IsKeyword(rwINCREMENT)) {
      def.AutoincIncrement = ParseInteger();
    } else if (IsKeyword(rwINITIALVALUE) || IsKeyword(rwSTARTVALUE)) {
      def.AutoincInitialValue = ParseInteger();
    } else if (IsKeyword(rwMINVALUE)) {
      def.AutoincMinValue = ParseInteger();
    } else if (IsKeyword(rwMAXVALUE)) {
      def.AutoincMaxValue = ParseInteger();
    } else if (IsKeyword(rwNOMINVALUE)) {
      def.AutoincMinValue = 0;
    } else if (IsKeyword(rwNOMAXVALUE)) {
      def.AutoincMaxValue = std::numeric_limits<int64_t>::max();
    } else if (IsKeyword(rwCYCLED)) {
      def.AutoincCycled = true;
    } else if (IsKeyword(rwNOCYCLED)) {
      def.AutoincCycled = false;
    } else {
      const TNVLAdvancedFieldType named = TNVLSQLExpression::GetFieldType(FToken.Text);
      if (named == aftUnknown || *def.DataType != aftAutoInc) RaiseAtToken(30294, kUnexpectedToken);
      const std::optional<TNVLAdvancedFieldType> width = AutoincWidth(named);
      if (!width) RaiseAtToken(30295, "Unsupported Autoinc DataType (%s) found at line %d, column %d");
      def.DataType = *width;
    }
  }
}

int64_t TNVLDDLTableManipulation::ParseInteger() {
  GetNextToken();
  bool negative = false;
  if (IsSign(FToken)) {
    negative = FToken.Text == "-";
    GetNextToken();
  }
  if (FToken.TokenType != tktInt) RaiseAtToken(30292, kIntegerExpected);
  int64_t value = 0;
  if (!ToInt64(FToken.Text, negative, value)) RaiseAtToken(30291, kIntegerExpected);
  return value;
}

void TNVLDDLTableManipulation::ParseColumnOptions(TSQLFieldDef& def) {
  TToken minAt, maxAt;
  while (FToken.TokenType != tktNone && FToken.TokenType != tktComma && FToken.TokenType != tktRightParenthesis) {
    bool checkFollower = false;
    if (IsKeyword(rwNOT) || IsKeyword(rwNULL)) {
      ParseColumnRequared(def);
      checkFollower = true;
    } else if (IsKeyword(rwDEFAULT)) {
      ParseDefaultValue(def);
    } else if (IsKeyword(rwMINVALUE) || IsKeyword(rwNOMINVALUE)) {
      minAt = ParseMinValue(def);
    } else if (IsKeyword(rwMAXVALUE) || IsKeyword(rwNOMAXVALUE)) {
      maxAt = ParseMaxValue(def);
    } else if (IsKeyword(rwBLOBBLOCKSIZE) || IsKeyword(rwBLOBCOMPRESSIONMODE) || IsKeyword(rwBLOBCOMPRESSIONALGORITHM)) {
      ParseBlobOption(def);
      checkFollower = true;
    } else if (IsKeyword(rwPRIMARY)) {
      ParseFieldPrimaryKey(def);
    } else if (IsKeyword(rwUNIQUE)) {
      ParseFieldUnique(def);
    } else {
      RaiseAtToken(30723, "Unknown column option '%s' at line %d, column %d");
    }
    if (checkFollower && FToken.TokenType != tktNone && !IsNameToken(FToken) && FToken.TokenType != tktComma &&
        FToken.TokenType != tktRightParenthesis)
      RaiseAtToken(30229, kNameOrEndExpected);
  }
  CheckBoundsInOrder(def, minAt, maxAt);
}

void TNVLDDLTableManipulation::CheckBoundsInOrder(const TSQLFieldDef& def, const TToken& minAt,
                                                  const TToken& maxAt) const {
  if (!def.MinValueGiven || !def.MaxValueGiven || def.MinValue.GetIsNull() || def.MaxValue.GetIsNull()) return;
  // The bounds are compared as the column keeps them, so that INTEGER MINVALUE
  // 2.9 MAXVALUE 2.1 (both 2) stands.
  const TNVLBaseFieldType target = AdvancedFieldTypeToBaseFieldType(*def.DataType);
  if (IsBLOBFieldType(target) || target == bftBytes || target == bftVarBytes) return;  // values without an order
  TNVLVariant low, high;
  low.Assign(def.MinValue, true);
  low.Cast(target);
  high.Assign(def.MaxValue, true);
  high.Cast(target);
  if (low.Compare(high, false, false, false) != cmprGreater) return;
  const bool maxLater = maxAt.LineNum > minAt.LineNum ||
                        (maxAt.LineNum == minAt.LineNum && maxAt.ColumnNum > minAt.ColumnNum);
  const TToken& at = maxLater ? maxAt : minAt;
  throw ENVLException(30745, "MINVALUE %s is above MAXVALUE %s of column '%s' at line %d, column %d",
                      {def.MinValue.GetDataAsString(), def.MaxValue.GetDataAsString(), def.Name, at.LineNum,
                       at.ColumnNum});
}

void TNVLDDLTableManipulation::ParseColumnRequared(TSQLFieldDef& def) {
  if (IsKeyword(rwNOT)) {
    const TToken notToken = FToken;
    if (!GetNextToken()) throw ENVLException(30237, kUnexpectedEnd, {notToken.LineNum, notToken.ColumnNum});
    if (FToken.TokenType != tktReservedWord) throw ENVLException(30237, kUnexpectedEnd, {FToken.LineNum, FToken.ColumnNum});
    if (!IsKeyword(rwNULL)) RaiseAtToken(2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
    def.Required = true;
  } else {
    def.Required = false;
  }
  GetNextToken();
}

TToken TNVLDDLTableManipulation::ParseValue(TNVLVariant& value, bool numberOnly) {
  GetNextToken(kAnyToken, 30161, "");
  const TToken start = FToken;
  bool negative = false;
  const bool signed_ = IsSign(FToken);
  if (signed_) {
    negative = FToken.Text == "-";
    GetNextToken(kAnyToken, 30161, "");
  }
  const bool number = FToken.TokenType == tktInt || FToken.TokenType == tktFloat;
  if ((signed_ || numberOnly) && !number) RaiseAtToken(30721, "Number expected, but '%s' found at line %d, column %d");
  if (FToken.TokenType == tktInt) {
    int64_t v = 0;
    if (!ToInt64(FToken.Text, negative, v)) RaiseAtToken(30291, kIntegerExpected);
    value.Clear(bftSignedInt64);
    value.SetDataAsSignedInt64(v);
  } else if (FToken.TokenType == tktFloat) {
    double v = 0;
    const auto [end, ec] = std::from_chars(FToken.Text.data(), FToken.Text.data() + FToken.Text.size(), v);
    if (ec != std::errc() || end != FToken.Text.data() + FToken.Text.size())
      RaiseAtToken(30721, "Number expected, but '%s' found at line %d, column %d");
    value.Clear(bftDouble);
    value.SetDataAsDouble(negative ? -v : v);
  } else if (IsKeyword(rwNULL)) {
    value.Clear();
  } else {
    value.Clear(bftVarchar);
    value.SetDataAsString(FToken.Text);  // an empty text leaves the value NULL
  }
  return start;
}

void TNVLDDLTableManipulation::CheckValueFits(const TSQLFieldDef& def, const TNVLVariant& value,
                                              const TToken& at) const {
  if (value.GetIsNull()) return;
  const TNVLBaseFieldType target = AdvancedFieldTypeToBaseFieldType(*def.DataType);
  if (!ValueFits(value, target) || !SuitsDeclaredColumn(value, def))
    throw ENVLException(30720, "Value '%s' cannot be stored in column '%s' at line %d, column %d",
                        {value.GetDataAsString(), def.Name, at.LineNum, at.ColumnNum});
}

void TNVLDDLTableManipulation::ParseDefaultValue(TSQLFieldDef& def) {
  if (def.DefaultValueGiven) throw ENVLException(30299, "default value for column '%s' declared twice", {def.Name});
  const TToken start = ParseValue(def.DefaultValue, false);
  CheckValueFits(def, def.DefaultValue, start);
  def.DefaultValueGiven = true;
  GetNextToken();
}

TToken TNVLDDLTableManipulation::ParseMinValue(TSQLFieldDef& def) {
  TToken start = FToken;
  if (IsKeyword(rwNOMINVALUE)) {
    def.MinValue.Clear();
  } else {
    start = ParseValue(def.MinValue, true);
    CheckValueFits(def, def.MinValue, start);
  }
  def.MinValueGiven = true;
  GetNextToken();
  return start;
}

TToken TNVLDDLTableManipulation::ParseMaxValue(TSQLFieldDef& def) {
  TToken start = FToken;
  if (IsKeyword(rwNOMAXVALUE)) {
    def.MaxValue.Clear();
  } else {
    start = ParseValue(def.MaxValue, true);
    CheckValueFits(def, def.MaxValue, start);
  }
  def.MaxValueGiven = true;
  GetNextToken();
  return start;
}

void TNVLDDLTableManipulation::ParseBlobOption(TSQLFieldDef& def) {
  if (IsKeyword(rwBLOBCOMPRESSIONALGORITHM)) {
    GetNextToken(kNameOrKeywordTypes, 30725, "Unknown compression algorithm '%s' at line %d, column %d");
    // GetCompressionAlgorithm answers "none" for any name it does not know.
    const TNVLCompressionAlgorithm algorithm = GetCompressionAlgorithm(FToken.Text);
    if (algorithm == acaNone && !vcl::SameText(FToken.Text, "NONE"))
      RaiseAtToken(30725, "Unknown compression algorithm '%s' at line %d, column %d");
    def.BLOBCompressionAlgorithm = algorithm;
  } else {
    const bool blockSize = IsKeyword(rwBLOBBLOCKSIZE);
    const int64_t value = ParseInteger();
    const int64_t high = blockSize ? std::numeric_limits<int32_t>::max() : 255;
    if (value < 0 || value > high)
      throw ENVLException(30726, "Value %s is out of range at line %d, column %d",
                          {std::to_string(value), FToken.LineNum, FToken.ColumnNum});
    if (blockSize)
      def.BLOBBlockSize = static_cast<int32_t>(value);
    else
      def.BLOBCompressionMode = static_cast<uint8_t>(value);
  }
  GetNextToken();
}

void TNVLDDLTableManipulation::AddColumnIndex(const TSQLFieldDef& def, bool primary) {
  TSQLIndexDesc index;
  index.Primary = primary;
  index.Unique = !primary;
  index.Columns.push_back({def.Name, false, false});
  FIndexDescs.push_back(std::move(index));
}

void TNVLDDLTableManipulation::ParseFieldPrimaryKey(TSQLFieldDef& def) {
  AddColumnIndex(def, true);
  GetNextToken();
  if (IsKeyword(rwKEY)) GetNextToken();
}

void TNVLDDLTableManipulation::ParseFieldUnique(TSQLFieldDef& def) {
  AddColumnIndex(def, false);
  GetNextToken();
}

// ---------------------------------------------------------------------------
// Key and index clauses
// ---------------------------------------------------------------------------

void TNVLDDLTableManipulation::ParsePrimaryKey() {
  TSQLIndexDesc index;
  index.Primary = true;
  GetNextToken(kAnyToken, 30161, "");
  if (IsKeyword(rwKEY)) GetNextToken(kAnyToken, 30161, "");
  if (FToken.TokenType != tktLeftParenthesis) {
    index.Name = FToken.Text;
    GetNextToken(kAnyToken, 30161, "");
  }
  ParseIndexFields(index);
  FIndexDescs.push_back(std::move(index));
}

void TNVLDDLTableManipulation::ParseIndex() {
  TSQLIndexDesc index;
  if (IsKeyword(rwUNIQUE)) {
    index.Unique = true;
    GetNextToken({tktReservedWord}, 30267, kIndexExpected);
    if (!IsKeyword(rwINDEX)) RaiseAtToken(30268, kIndexExpected);
  }
  GetNextToken({tktLeftParenthesis, tktString, tktQuotedString, tktBracketedString, tktReservedWord}, 30269,
               "index name expected, but '%s' found at line %d, column %d");
  if (FToken.TokenType != tktLeftParenthesis) {
    index.Name = FToken.Text;
    GetNextToken(kAnyToken, 30161, "");
  }
  ParseIndexFields(index);
  FIndexDescs.push_back(std::move(index));
}

void TNVLDDLTableManipulation::ParseIndexFields(TSQLIndexDesc& index) {
  if (FToken.TokenType != tktLeftParenthesis) RaiseAtToken(30727, kParenExpected);
  do {
    GetNextToken(kNameOrKeywordTypes, 30274, kFieldNameExpected);
    ParseIndexField(index);
  } while (FToken.TokenType == tktComma);
  GetNextToken();
}

void TNVLDDLTableManipulation::ParseIndexField(TSQLIndexDesc& index) {
  TSQLIndexColumn column;
  column.Name = FToken.Text;
  for (GetNextToken(kAnyToken, 30161, ""); FToken.TokenType != tktComma && FToken.TokenType != tktRightParenthesis;
       GetNextToken(kAnyToken, 30161, ""))
    if (!ApplyIndexColumnWord(FToken, column))
      RaiseAtToken(30724, "Unknown index column option '%s' at line %d, column %d");
  index.Columns.push_back(std::move(column));
}

bool ApplyIndexColumnWord(const TToken& token, TSQLIndexColumn& column) {
  if (IsReservedWord(token, rwASC) || IsReservedWord(token, rwDESC))
    column.Descending = IsReservedWord(token, rwDESC);
  else if (IsReservedWord(token, rwCASE) || IsReservedWord(token, rwNOCASE))
    column.CaseInsensitive = IsReservedWord(token, rwNOCASE);
  else
    return false;
  return true;
}

void TNVLDDLTableManipulation::CheckEnd() {
  if (FToken.TokenType != tktNone) RaiseAtToken(30246, kUnexpectedToken);
}

// ---------------------------------------------------------------------------
// Building the table component
// ---------------------------------------------------------------------------

void TNVLDDLTableManipulation::CreateInternalNVLTable(TNVLDataSet* dataSet, TNVLDDLTarget& target, bool fillFields) {
  target.Table.reset(vcl::Create<TNVLTable>(nullptr));
  TNVLTable& table = *target.Table;
  if (!FDatabaseFileName.empty()) {
    target.Database.reset(vcl::Create<TNVLDatabase>(nullptr));
    TNVLDatabase& database = *target.Database;
    database.SetDatabaseName(GetTemporaryName("ExternalDb"));
    database.SetSessionName(dataSet->SessionName());
    database.SetDatabaseFileName(FDatabaseFileName);
    database.DisableTempFiles = dataSet->Database() && dataSet->Database()->DisableTempFiles;
    table.SetDatabaseName(database.DatabaseName());
  } else {
    table.SetDatabaseName(dataSet->DatabaseName());
  }
  table.SetSessionName(dataSet->SessionName());
  table.SetTableName(FTableName);
  table.SetInMemory(FIntoMemory || dataSet->InMemory());
  if (!fillFields) return;
  table.AdvFieldDefs().Clear();
  for (int32_t i = 0; i < FFieldDefs->GetCount(); ++i)
    FillAdvFieldDef(*table.AdvFieldDefs().AddFieldDef(), *FFieldDefs->GetDef(i));
}

void TNVLDDLTableManipulation::FillAdvFieldDef(TNVLAdvFieldDef& def, const TSQLFieldDef& source) {
  def.Name = source.Name;
  if (source.DataType) def.FieldType = *source.DataType;
  if (source.Size) def.Size = *source.Size;
  if (source.Required) def.Required = *source.Required;
  if (source.AutoincIncrement) def.AutoincIncrement = *source.AutoincIncrement;
  if (source.AutoincInitialValue) def.AutoincInitialValue = *source.AutoincInitialValue;
  if (source.AutoincMinValue) def.AutoincMinValue = *source.AutoincMinValue;
  if (source.AutoincMaxValue) def.AutoincMaxValue = *source.AutoincMaxValue;
  if (source.AutoincCycled) def.AutoincCycled = *source.AutoincCycled;
  if (source.BLOBBlockSize) def.BLOBBlockSize = *source.BLOBBlockSize;
  if (source.BLOBCompressionAlgorithm)
    def.BLOBCompressionAlgorithm = ConvertNVLCompressionAlgorithmToCompressionAlgorithm(*source.BLOBCompressionAlgorithm);
  if (source.BLOBCompressionMode) def.BLOBCompressionMode = *source.BLOBCompressionMode;
  const std::pair<bool, const TNVLVariant*> values[] = {
      {source.DefaultValueGiven, &source.DefaultValue},
      {source.MinValueGiven, &source.MinValue},
      {source.MaxValueGiven, &source.MaxValue}};
  std::unique_ptr<TNVLVariant>* targets[] = {&def.DefaultValue, &def.MinValue, &def.MaxValue};
  for (int i = 0; i < 3; ++i) {
    if (!values[i].first) continue;
    if (!*targets[i]) *targets[i] = std::make_unique<TNVLVariant>();
    (*targets[i])->Assign(*values[i].second, true);
  }
}

void TNVLDDLTableManipulation::AddIndexes(TNVLTable& table) const {
  table.IndexDefs().Clear();
  for (const TSQLIndexDesc& index : FIndexDescs) {
    std::string name = index.Name;
    if (name.empty()) {
      name = index.Primary ? "C_PK" : index.Unique ? "C_Unique" : "i";
      for (const TSQLIndexColumn& c : index.Columns) name += "$" + c.Name;
    }
    const std::string fields = JoinNames(index.Columns, [](const TSQLIndexColumn&) { return true; });
    const std::string desc = JoinNames(index.Columns, [](const TSQLIndexColumn& c) { return c.Descending; });
    const std::string caseIns = JoinNames(index.Columns, [](const TSQLIndexColumn& c) { return c.CaseInsensitive; });
    vcl::TIndexOptions options = 0;
    if (index.Primary) options |= vcl::ixPrimary;
    if (index.Unique) options |= vcl::ixUnique;
    table.AdvIndexDefs().Add(name, fields, options, false, desc, caseIns);
    table.RestructureIndexDefs().Add(name, fields, options, false, desc, caseIns);
  }
}

}  // namespace nvl
