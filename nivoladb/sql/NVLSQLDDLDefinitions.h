// Column and index definitions of CREATE TABLE and ALTER TABLE: the parsed
// columns (TSQLFieldDef), the parsed indexes, and TNVLDDLTableManipulation, the
// base of the table statements, which parses the table name and the element
// list and builds the table component every table statement works through.
//
// Only what the text states reaches the table's public definitions; every
// other property keeps the public definitions' own default.
//
// Refusals raise ENVLException with the position of the offending token:
//   30226 no "(" before the element list      30227 an element is no name
//   30228 a column without a type             30229 no "," or ")" after an element
//   30230 / 30231 no table name (after MEMORY) 30232 an unknown type name
//   30233 / 30235 / 30236 a size without "(", number or ")"
//   30237 / 2011 NOT without NULL             30290 the end inside autoincrement options
//   30291 / 30292 an integer expected         30294 an unknown autoincrement option
//   30295 an autoincrement width that is no integer type
//   30299 a second DEFAULT                    30267 / 30268 UNIQUE without INDEX
//   30269 no index name                       30274 an index column that is no name
//   30488 / 30489 IF without NOT EXISTS
//   30720 a DEFAULT, MINVALUE or MAXVALUE that the column's type cannot hold:
//         text that does not convert, an integer outside the type's range, a
//         logical other than TRUE, FALSE, 1 or 0, text other than a braced GUID
//         for a GUID column, text longer than a string column's size
//   30721 a bound or signed value that is no number
//   30723 an unknown column option            30724 an unknown word after an index column
//   30725 an unknown compression name
//   30726 a BLOB setting out of its range, or a GUID size other than 38
//   30727 no "(" before the columns of a key or index clause
//   30745 a MINVALUE above the MAXVALUE of the same column (as the column
//         keeps them), at the later of the two
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLSQLProcessor.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLTypes.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/classes/Components.h"

namespace nvl {

class TNVLAdvFieldDef;
class TNVLDatabase;
class TNVLDataSet;
class TNVLTable;

// One parsed column. An empty optional (or a false ...Given flag) means the
// text did not state that property.
class TSQLFieldDef {
 public:
  std::string Name;
  bool IfNotExists = false;  // IF NOT EXISTS before the name (ALTER TABLE ADD)
  std::optional<TNVLAdvancedFieldType> DataType;
  std::optional<int32_t> Size;
  std::optional<bool> Required;  // NOT NULL true, NULL false
  std::optional<int64_t> AutoincIncrement;
  std::optional<int64_t> AutoincInitialValue;
  std::optional<int64_t> AutoincMinValue;
  std::optional<int64_t> AutoincMaxValue;
  std::optional<bool> AutoincCycled;
  std::optional<int32_t> BLOBBlockSize;
  std::optional<TNVLCompressionAlgorithm> BLOBCompressionAlgorithm;
  std::optional<uint8_t> BLOBCompressionMode;
  bool DefaultValueGiven = false;
  TNVLVariant DefaultValue;
  bool MinValueGiven = false;
  TNVLVariant MinValue;  // the CHECK lower bound
  bool MaxValueGiven = false;
  TNVLVariant MaxValue;  // the CHECK upper bound
};

// The parsed columns in written order.
class TSQLFieldDefs {
 public:
  TSQLFieldDef* AddCreated();
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TSQLFieldDef* GetDef(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }

 private:
  std::vector<std::unique_ptr<TSQLFieldDef>> FItems;
};

struct TSQLIndexColumn {
  std::string Name;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// Applies one of the words after an index column (ASC, DESC, CASE, NOCASE; the
// last of each pair wins); false for any other token.
bool ApplyIndexColumnWord(const TToken& token, TSQLIndexColumn& column);

struct TSQLIndexDesc {
  std::string Name;  // empty when none was written
  bool Unique = false;
  bool Primary = false;
  std::vector<TSQLIndexColumn> Columns;
};

// The table component a table statement works through and the database
// component made for a table of another database file. The table goes first.
struct TNVLDDLTarget {
  vcl::TComponentPtr<TNVLDatabase> Database;
  vcl::TComponentPtr<TNVLTable> Table;
};

// Any token: with GetNextToken only the end of the command is an error (30161).
inline constexpr TTokenTypes kAnyToken{};

class TNVLDDLTableManipulation : public TNVLSQLCommand {
 public:
  ~TNVLDDLTableManipulation() override;

  const std::string& DatabaseFileName() const { return FDatabaseFileName; }
  const std::string& TableName() const { return FTableName; }
  // MEMORY before the table name.
  bool InMemory() const { return FIntoMemory; }
  const TSQLFieldDefs& FieldDefs() const { return *FFieldDefs; }
  const std::vector<TSQLIndexDesc>& IndexDescs() const { return FIndexDescs; }

  // Builds the table component over the statement's table (in the query's
  // database, or in a database component of its own for a named file). With
  // fillFields its AdvFieldDefs become the parsed columns.
  void CreateInternalNVLTable(TNVLDataSet* dataSet, TNVLDDLTarget& target, bool fillFields);
  // Copies the properties the text stated into `def` (the name always).
  static void FillAdvFieldDef(TNVLAdvFieldDef& def, const TSQLFieldDef& source);
  // The parsed indexes, appended to the table's AdvIndexDefs and
  // RestructureIndexDefs; an unnamed index is named after its kind and columns
  // (C_PK$a$b, C_Unique$a, i$a$b).
  void AddIndexes(TNVLTable& table) const;

 protected:
  TNVLDDLTableManipulation(TNVLLexer* lexer, TNVLDataSet* dataSet);

  // The grammar pieces. Each starts at the current token.
  // [MEMORY] [file "."] name; ends on the token after the name.
  void ParseTableNameToken();
  // "(" element {"," element} ")"; ends on the ")" (or at the end).
  void ParseTableElementList();
  void ParseColumnDefinition();
  void FillColumnType(TSQLFieldDef& def);
  void ParseAutoincOptions(TSQLFieldDef& def);
  void ParseColumnOptions(TSQLFieldDef& def);
  void ParseColumnRequared(TSQLFieldDef& def);
  void ParseDefaultValue(TSQLFieldDef& def);
  // The bound's first token (the NOMINVALUE / NOMAXVALUE word for none).
  TToken ParseMinValue(TSQLFieldDef& def);
  TToken ParseMaxValue(TSQLFieldDef& def);
  void ParseFieldPrimaryKey(TSQLFieldDef& def);
  void ParseFieldUnique(TSQLFieldDef& def);
  void ParsePrimaryKey();
  void ParseIndex();
  void ParseIndexFields(TSQLIndexDesc& index);
  void ParseIndexField(TSQLIndexDesc& index);
  // The next token as a (signed) Int64.
  int64_t ParseInteger();
  // The end check shared by CREATE, DROP and TRUNCATE TABLE (30246).
  void CheckEnd();

  std::string FDatabaseFileName;
  std::string FTableName;
  std::unique_ptr<TSQLFieldDefs> FFieldDefs;
  std::vector<TSQLIndexDesc> FIndexDescs;

 private:
  // A value token, with a leading sign folded into the number after it; the
  // value's first token (the sign when there is one).
  TToken ParseValue(TNVLVariant& value, bool numberOnly);
  // Raises 30720 when `value` does not convert to the column's storage type.
  void CheckValueFits(const TSQLFieldDef& def, const TNVLVariant& value, const TToken& at) const;
  // Raises 30745 at the later of the two bounds when the column's MINVALUE is
  // above its MAXVALUE.
  void CheckBoundsInOrder(const TSQLFieldDef& def, const TToken& minAt, const TToken& maxAt) const;
  void ParseBlobOption(TSQLFieldDef& def);
  void AddColumnIndex(const TSQLFieldDef& def, bool primary);
};

}  // namespace nvl
