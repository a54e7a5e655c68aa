// The public column and index definitions of unit NVLMain and their conversions.
//
// Three descriptions of a table's structure meet in the data-access components:
// the data-set framework's definitions (vcl::TFieldDefs, vcl::TIndexDefs), the
// engine's stored definitions (TNVLFieldDefs, TNVLIndexDefs, TNVLConstraintDefs)
// and, between them, the public definitions declared here, which carry everything
// a column or index of this engine can have. The table component and the SQL
// engine describe tables through the public definitions; the routines below
// convert them to engine definitions (deriving the NOT NULL, CHECK, PRIMARY KEY
// and UNIQUE constraints) and back.
//
// This header needs only the core types and the platform, so that the storage
// engine can share AddConstraintForIndex with the components: both derive the
// key constraint of an index by that one routine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLTypes.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/db/DB.h"

namespace vcl {
class TStringList;
}

namespace nvl {

// The engine's BLOB compression choice; its values are declared with the
// compression routines (nivoladb/streams/NVLCompression.h).
enum TNVLCompressionAlgorithm : uint8_t;

// BLOB compression of a public column definition; value by value the engine's
// acaNone, acaZLIB, acaBZIP, acaPPM.
enum TCompressionAlgorithm : uint8_t { caNone, caZLIB, caBZIP, caPPM };

// Map the four values to each other; any other value gives the first (none).
TNVLCompressionAlgorithm ConvertCompressionAlgorithmToNVLCompressionAlgorithm(TCompressionAlgorithm value);
TCompressionAlgorithm ConvertNVLCompressionAlgorithmToCompressionAlgorithm(TNVLCompressionAlgorithm value);

// ===========================================================================
// Public definitions
// ===========================================================================

// One column. The three values are owned and NULL when unset; a minimum or
// maximum becomes a CHECK constraint of the engine, Required a NOT NULL one.
class TNVLAdvFieldDef {
 public:
  TNVLAdvFieldDef();
  ~TNVLAdvFieldDef();
  TNVLAdvFieldDef(const TNVLAdvFieldDef&) = delete;
  TNVLAdvFieldDef& operator=(const TNVLAdvFieldDef&) = delete;

  // Copies every field, the three values as own copies.
  void Assign(const TNVLAdvFieldDef& source);

  std::string Name;
  // Object id of the engine column the definition was read from (-1: none); it
  // follows a column through a restructuring.
  int32_t FieldID = -1;
  TNVLAdvancedFieldType FieldType = aftUnknown;
  bool Required = false;
  int32_t Size = 0;
  std::unique_ptr<TNVLVariant> DefaultValue;
  std::unique_ptr<TNVLVariant> MinValue;
  std::unique_ptr<TNVLVariant> MaxValue;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
  TCompressionAlgorithm BLOBCompressionAlgorithm = caNone;
  uint8_t BLOBCompressionMode = 0;  // the compression level
  int32_t BLOBBlockSize;            // DefaultBLOBBlockSize (102400)
};

// One index. The four texts list field names separated by ";" (a "," is taken
// as ";"): the key fields in order, the descending ones, the case-insensitive
// ones, and per key field the leading characters the key keeps (an empty or
// missing entry means 20). Of the options ixPrimary, ixUnique, ixDescending and
// ixCaseInsensitive are used; the last two apply to every column.
class TNVLAdvIndexDef {
 public:
  void Assign(const TNVLAdvIndexDef& source);

  std::string Name;
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  vcl::TIndexOptions Options = 0;
  std::string MaxIndexedSizes;
  // Kept for one session, never stored.
  bool Temporary = false;
};

// An owned list of definitions in list order. Names are found without regard to
// case; the first match wins. A bad position raises vcl::EListError.
template <class Def>
class TNVLAdvDefList {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  Def* GetDef(int32_t index) const;
  // Frees the definition at `index` and puts `def` there; the definition already
  // at that position is kept as it is.
  void SetDef(int32_t index, std::unique_ptr<Def> def);
  Def* Find(const std::string& name) const;
  void Clear() { FItems.clear(); }

 protected:
  // Appends a definition with the construction values and returns it.
  Def* Append();
  // Frees and removes the first definition of that name; none raises `code`
  // with `format` and the name.
  void DeleteByName(const std::string& name, int32_t code, const char* format);
  // Clear, then a copy of each definition of `source` that `keep` accepts.
  template <class Keep>
  void AssignFrom(const TNVLAdvDefList& source, Keep keep);

  std::vector<std::unique_ptr<Def>> FItems;
};

extern template class TNVLAdvDefList<TNVLAdvFieldDef>;
extern template class TNVLAdvDefList<TNVLAdvIndexDef>;

// The columns of a table in column order.
class TNVLAdvFieldDefs : public TNVLAdvDefList<TNVLAdvFieldDef> {
 public:
  TNVLAdvFieldDef* AddFieldDef() { return Append(); }
  TNVLAdvFieldDef* Add(const std::string& name, TNVLAdvancedFieldType fieldType, int32_t size, bool required,
                       TCompressionAlgorithm compressionAlgorithm = caNone, uint8_t compressionMode = 0);
  // 30349 "Field '%s' not found" when there is none of that name.
  void DeleteFieldDef(const std::string& name);
  void Assign(const TNVLAdvFieldDefs& source);
};

// The indexes of a table.
class TNVLAdvIndexDefs : public TNVLAdvDefList<TNVLAdvIndexDef> {
 public:
  TNVLAdvIndexDef* AddIndexDef() { return Append(); }
  TNVLAdvIndexDef* Add(const std::string& name, const std::string& fields, vcl::TIndexOptions options,
                       bool temporary = false, const std::string& descFields = std::string(),
                       const std::string& caseInsFields = std::string(),
                       const std::string& maxIndexedSizes = std::string());
  // 20190 "Index '%s' not found" when there is none of that name.
  void DeleteIndexDef(const std::string& name);
  // With `skipTemporary` temporary definitions and those whose upper-cased name
  // contains "TEMPORARY" are left out.
  void Assign(const TNVLAdvIndexDefs& source, bool skipTemporary);
};

// ===========================================================================
// Conversions. Every routine first clears the list it fills.
// ===========================================================================

// Framework -> engine: name and declared type (30289 for a framework type
// without one) with the size.
void ConvertFieldDefsToNVLFieldDefs(const vcl::TFieldDefs& fieldDefs, TNVLFieldDefs& nvlFieldDefs);
// Public <-> framework: name, type, size and the required flag.
void ConvertAdvFieldDefsToFieldDefs(const TNVLAdvFieldDefs& advFieldDefs, vcl::TFieldDefs& fieldDefs);
void ConvertFieldDefsToAdvFieldDefs(const vcl::TFieldDefs& fieldDefs, TNVLAdvFieldDefs& advFieldDefs);

// Public -> engine. Each column carries its name, declared type and size, BLOB
// compression (a block size of 0 or below becomes 102400), the autoincrement
// values and a copy of the default. Unless `withoutConstraints`, a required
// column adds a NOT NULL constraint and a column with a minimum or maximum a
// CHECK constraint with copies of both bounds, each naming the column. Then
// every primary or unique index of `nvlIndexDefs` adds its key constraint
// (AddConstraintForIndex), whatever the flag. The field and constraint lists are
// cleared first.
void ConvertAdvFieldDefsToNVLFieldDefs(const TNVLAdvFieldDefs& advFieldDefs, TNVLFieldDefs& nvlFieldDefs,
                                       const TNVLIndexDefs& nvlIndexDefs, TNVLConstraintDefs& constraintDefs,
                                       bool withoutConstraints);

// Engine -> public, for the visible columns of a table (`visibleFieldDefs`, a
// projection of `allFieldDefs` or a copy of it; a visible column stands for the
// table column of the same object id). FieldID is the engine column's object
// id; a GUID column reads back with size 0. A NOT NULL constraint makes its
// column Required, a CHECK constraint gives it copies of the bounds; a column
// that is not visible changes nothing. A NOT NULL / CHECK constraint whose
// object id is no column of `allFieldDefs` raises 30032 / 30031 "Field #%d not
// found"; a constraint kind other than those and the key constraints 30039.
void ConvertNVLFieldDefsToAdvFieldDefs(const TNVLFieldDefs& visibleFieldDefs,
                                       const TNVLFieldDefs& allFieldDefs,
                                       const TNVLConstraintDefs& constraintDefs,
                                       TNVLAdvFieldDefs& advFieldDefs);

// Engine -> framework: name, framework type, the size for a declared type that
// takes one (0 for GUID and every other type), not required; then a NOT NULL
// constraint whose column is found by object id makes the framework definition
// of that name required, unless it is an autoincrement field.
void ConvertNVLFieldDefsToFieldDefs(const TNVLFieldDefs& nvlFieldDefs,
                                    const TNVLConstraintDefs& constraintDefs, vcl::TFieldDefs& fieldDefs);

// Public <-> framework indexes: name, the three field texts and the options (no
// sizes; framework indexes are never temporary).
void ConvertAdvIndexDefsToIndexDefs(const TNVLAdvIndexDefs& advIndexDefs, vcl::TIndexDefs& indexDefs);
void ConvertIndexDefsToAdvIndexDefs(const vcl::TIndexDefs& indexDefs, TNVLAdvIndexDefs& advIndexDefs);

// Public -> engine indexes through FillNVLIndexDef; the key fields must be among
// `fieldDefs`.
void ConvertAdvIndexDefToNVLIndexDef(const TNVLAdvIndexDef& advIndexDef, TNVLIndexDef& nvlIndexDef,
                                     const vcl::TFieldDefs& fieldDefs);
void ConvertAdvIndexDefsToNVLIndexDefs(const TNVLAdvIndexDefs& advIndexDefs, TNVLIndexDefs& nvlIndexDefs,
                                       const vcl::TFieldDefs& fieldDefs);

// Engine -> public: the column names, the descending and the case-insensitive
// ones joined by ";", every column's indexed size in decimal joined by ";",
// ixUnique / ixPrimary from the flags and the temporary flag.
void ConvertNVLIndexDefsToAdvIndexDefs(const TNVLIndexDefs& nvlIndexDefs, TNVLAdvIndexDefs& advIndexDefs);

// ===========================================================================
// Helpers
// ===========================================================================

// Replaces every "," of `names` by ";"; when `list` is given it is cleared and
// gets the names in order, split at ";" with surrounding blanks removed. An
// empty entry between two separators is kept (an empty name at the end is not),
// so positions in a list of sizes hold.
void GetNamesList(vcl::TStringList* list, std::string& names);

// Whether a definition of `fieldDefs` has that name (upper-cased names compared).
bool FindFieldInFieldDefs(const vcl::TFieldDefs& fieldDefs, const std::string& name);

// Fills an engine index definition: the name (at most 255 characters), a B-tree,
// Unique and Primary from the options, the temporary flag, and one column per
// key field: Descending when the field is among `descFields` (without regard to
// case) or ixDescending is set, CaseInsensitive likewise with `caseInsFields` and
// ixCaseInsensitive, MaxIndexedSize from the field's entry of `maxIndexedSizes`
// (20 when the entry is empty or missing).
// Raises 20048 "Invalid index name '%s'" for an empty name, 20049 "Cannot find
// index field '%s'" for an empty field list, 20050 for a key field that is not
// among `fieldDefs`, and 20300 for a size entry that is not a positive decimal
// integer (naming the index and the field).
void FillNVLIndexDef(TNVLIndexDef& nvlIndexDef, const std::string& name, const std::string& fields,
                     vcl::TIndexOptions options, bool temporary, const std::string& descFields,
                     const std::string& caseInsFields, const std::string& maxIndexedSizes,
                     const vcl::TFieldDefs& fieldDefs);

// For a primary (else unique) index, appends the key constraint that belongs to
// it to `constraintDefs` and returns it: named "C_PK" / "C_Unique" followed by
// "$" and each column name (cut to 255 characters), targeting the index by name
// and object id, one column per index column. Null for any other index. The
// storage gives the constraint its own object id and links its columns.
TNVLConstraintDefUnique* AddConstraintForIndex(const TNVLIndexDef& indexDef,
                                               TNVLConstraintDefs& constraintDefs);

}  // namespace nvl
