// Unit NVLBase: the schema definitions of a table (fields, indexes, constraints)
// with their binary stream forms, the lists that hold them and lay out record
// buffers, and the abstract engine cursor and session through which the
// data-access components reach the storage engine.
//
// Stream forms (all numbers little-endian) are part of the database file format:
// the table's metadata stores them. Every field of a form is transferred with
// SaveDataToStream / LoadDataFromStream under its own native error code, and a
// load checks each count and size against its limits before it allocates, so a
// damaged stream raises the code of the field being read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nivoladb/types/NVLTypes.h"
#include "nivoladb/types/NVLVariant.h"

namespace vcl {
class TStream;
class TStringList;
class Variant;
}  // namespace vcl

namespace nvl {

class TNVLAO;
class TNVLBaseSession;

// ===========================================================================
// Schema definitions
// ===========================================================================

// Base of every definition: a name (a short string: at most 255 characters,
// longer names are cut), an object id unique within the database (-1 until the
// owner assigns one) and a comment that is only held in memory.
//
// Stream form: byte L, L characters of the name, int32 object id.
class TNVLMetaObjectDef {
 public:
  TNVLMetaObjectDef() = default;
  virtual ~TNVLMetaObjectDef() = default;
  TNVLMetaObjectDef(const TNVLMetaObjectDef&) = delete;
  TNVLMetaObjectDef& operator=(const TNVLMetaObjectDef&) = delete;

  virtual void Assign(const TNVLMetaObjectDef& source);
  virtual void LoadFromStream(vcl::TStream& stream);
  virtual void SaveToStream(vcl::TStream& stream) const;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& name);

  int32_t ObjectID = -1;
  std::string Comment;

 private:
  std::string FName;
};

// A column. Stream form after the base part: base type, declared type, int32
// size, for the three BLOB storage types the compression algorithm, level and
// int32 block size, then the autoincrement block (four int64 and a flag byte,
// present for every column) and the default value in its value stream form.
// The data sizes and offsets are derived, not stored.
class TNVLFieldDef : public TNVLMetaObjectDef {
 public:
  TNVLFieldDef();
  ~TNVLFieldDef() override;

  // The source must be a field definition (else vcl::EInvalidCast); everything
  // but PhysicalFieldNo is copied, the default value as an own copy.
  void Assign(const TNVLMetaObjectDef& source) override;
  void LoadFromStream(vcl::TStream& stream) override;
  void SaveToStream(vcl::TStream& stream) const override;

  // Declared type and size; 30007 when the declared type has no storage type.
  void SetFieldDefDataType(TNVLAdvancedFieldType type, int32_t size);
  // Storage type and size; 30008 when the storage type has no declared type.
  void SetFieldDefDataType(TNVLBaseFieldType type, int32_t size);
  // MemoryDataSize from the storage type and size; DiskDataSize 6 for a BLOB
  // storage type (the reference), else the memory size.
  void RecalcInternalSizes();

  TNVLBaseFieldType BaseFieldType = bftUnknown;
  TNVLAdvancedFieldType AdvancedFieldType = aftUnknown;
  int32_t Size = 0;
  int32_t DiskDataSize = 0;
  int32_t MemoryDataSize = 0;
  int32_t DiskOffset = 0;
  int32_t MemoryOffset = 0;
  // In a cursor's visible list: the field's number in the table's list.
  int32_t PhysicalFieldNo = 0;
  std::unique_ptr<TNVLVariant> DefaultValue;  // NULL = no default
  uint8_t BlobCompressionAlgorithm = 0;        // TNVLCompressionAlgorithm
  uint8_t BlobCompressionMode = 0;             // level
  int32_t BlobBlockSize;  // DefaultBLOBBlockSize
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
};

// One key column of an index. Stream form: byte N, N characters of the field
// name (names longer than 255 characters are cut), descending and
// case-insensitive flag bytes, int32 bytes of a string value that the key keeps.
class TNVLIndexColumn {
 public:
  void Assign(const TNVLIndexColumn& source);
  void LoadFromStream(vcl::TStream& stream);
  void SaveToStream(vcl::TStream& stream) const;

  std::string FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
  int32_t MaxIndexedSize = 0;
};

// An index (a B-tree). Stream form after the base part: type byte, unique and
// primary flag bytes, int32 column count, int32 root page, then the columns.
// Temporary indexes (kept for one session) are never written.
class TNVLIndexDef : public TNVLMetaObjectDef {
 public:
  TNVLIndexDef() = default;

  void Assign(const TNVLMetaObjectDef& source) override;
  void LoadFromStream(vcl::TStream& stream) override;
  void SaveToStream(vcl::TStream& stream) const override;

  int32_t GetColumnCount() const { return static_cast<int32_t>(Columns.size()); }
  TNVLIndexColumn* GetIndexColumn(int32_t index) const;
  // Appends empty columns or frees the surplus ones at the end.
  void SetColumnCount(int32_t count);
  // Three lists of one entry per column: the field names, "DESC" for a
  // descending column and "NO_CASE" for a case-insensitive one (exact,
  // case-sensitive keywords); MaxIndexedSize becomes 20. 10278 / 10279 when the
  // second / third list has another length than the first.
  void AssignByNames(const vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                     const vcl::TStringList& caseFlags);

  uint8_t IndexType = 0;  // 0 = B-tree, the only kind
  std::vector<std::unique_ptr<TNVLIndexColumn>> Columns;
  bool Unique = false;
  bool Primary = false;
  int32_t RootPageNo = -1;
  bool Temporary = false;
  int32_t OwnerSessionID = -1;
  int32_t ChangeStamp = 0;
};

// Base of the constraint definitions. Every concrete kind also carries three
// (object id, name) pairs: a reserved pair never set by the engine, the owning
// table and the constrained object (the index of a primary or unique key, the
// field of a not-null or check constraint).
class TNVLConstraintDef : public TNVLMetaObjectDef {
 public:
  explicit TNVLConstraintDef(TNVLConstraintType type) : ConstraintType(type) {}

  void Assign(const TNVLMetaObjectDef& source) override;

  // The names are cut to MaxNameLength() characters.
  const std::string& ReservedName() const { return FReservedName; }
  const std::string& TableName() const { return FTableName; }
  const std::string& TargetName() const { return FTargetName; }
  void SetReservedName(const std::string& name);
  void SetTableName(const std::string& name);
  void SetTargetName(const std::string& name);
  virtual int32_t MaxNameLength() const { return 255; }

  TNVLConstraintType ConstraintType;
  int32_t ReservedObjectID = 0;
  int32_t TableObjectID = 0;
  int32_t TargetObjectID = 0;

 protected:
  void AssignPairs(const TNVLConstraintDef& source);
  // The three pairs in the form of not-null and check definitions: ids, then each
  // name as a byte n = length + 1 and the short string (length byte and
  // characters). `codes` lists the nine codes in stream order.
  void SavePairsShort(vcl::TStream& stream, const int32_t (&codes)[9]) const;
  void LoadPairsShort(vcl::TStream& stream, const int32_t (&codes)[9]);

  std::string FReservedName;
  std::string FTableName;
  std::string FTargetName;
};

// NOT NULL on a field. Its names are written with a length byte of (length + 1),
// so they hold at most 254 characters (longer names are cut when set).
class TNVLConstraintDefNotNull : public TNVLConstraintDef {
 public:
  TNVLConstraintDefNotNull() : TNVLConstraintDef(ctNotNull) {}
  void Assign(const TNVLMetaObjectDef& source) override;
  void LoadFromStream(vcl::TStream& stream) override;
  void SaveToStream(vcl::TStream& stream) const override;
  int32_t MaxNameLength() const override { return 254; }
  void SetNames(const std::string& targetName, const std::string& tableName, const std::string& comment);
};

// CHECK bounds of a field: the not-null form followed by the minimum and the
// maximum in their value stream form (NULL = no bound).
class TNVLConstraintDefCheck : public TNVLConstraintDef {
 public:
  TNVLConstraintDefCheck();
  ~TNVLConstraintDefCheck() override;
  void Assign(const TNVLMetaObjectDef& source) override;
  void LoadFromStream(vcl::TStream& stream) override;
  void SaveToStream(vcl::TStream& stream) const override;
  int32_t MaxNameLength() const override { return 254; }
  void SetNames(const std::string& targetName, const std::string& tableName, const std::string& comment);

  std::unique_ptr<TNVLVariant> MinValue;
  std::unique_ptr<TNVLVariant> MaxValue;
};

struct TNVLConstraintColumn {
  std::string Name;  // at most 255 characters are stored
  int32_t FieldObjectID = 0;
};

// UNIQUE over the columns of an index. Stream form after the base part: the three
// ids, each name as an int32 n = length + 1 and the short string, int32 column
// count, then per column int32 field id, int32 m = name length + 1 and the short
// string.
class TNVLConstraintDefUnique : public TNVLConstraintDef {
 public:
  TNVLConstraintDefUnique() : TNVLConstraintDef(ctUnique) {}
  void Assign(const TNVLMetaObjectDef& source) override;
  void LoadFromStream(vcl::TStream& stream) override;
  void SaveToStream(vcl::TStream& stream) const override;

  std::vector<TNVLConstraintColumn> Columns;

 protected:
  explicit TNVLConstraintDefUnique(TNVLConstraintType type) : TNVLConstraintDef(type) {}
};

class TNVLConstraintDefPrimary : public TNVLConstraintDefUnique {
 public:
  TNVLConstraintDefPrimary() : TNVLConstraintDefUnique(ctPK) {}
};

// ===========================================================================
// Definition lists and record layout
// ===========================================================================

// An owned list of definitions in list order. Names are looked up without regard
// to case (both sides upper-cased by the locale); the first match wins.
class TNVLMetaObjectDefs {
 public:
  TNVLMetaObjectDefs() = default;
  virtual ~TNVLMetaObjectDefs();
  TNVLMetaObjectDefs(const TNVLMetaObjectDefs&) = delete;
  TNVLMetaObjectDefs& operator=(const TNVLMetaObjectDefs&) = delete;

  virtual int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  // Appends and takes ownership.
  virtual void Add(std::unique_ptr<TNVLMetaObjectDef> def);
  // Creates a definition of the list's kind, appends and returns it; 30339 for a
  // list kind without its own.
  virtual TNVLMetaObjectDef* InternalAddCreated();
  // Clears the list and reads the int32 count into LoadedCount (10159).
  virtual void LoadFromStream(vcl::TStream& stream);
  // Writes GetCount() as int32 (10158).
  virtual void SaveToStream(vcl::TStream& stream) const;
  // Copies the source's definitions in order; 10424 at a name already copied.
  virtual void Assign(const TNVLMetaObjectDefs& source);
  virtual void Delete(int32_t index);
  virtual void Insert(int32_t index, std::unique_ptr<TNVLMetaObjectDef> def);
  virtual void Move(int32_t curIndex, int32_t newIndex);
  virtual void Clear();

  // A bad index raises vcl::EListError. Inline: record conversions ask for
  // every field of every record.
  TNVLMetaObjectDef* GetDef(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(FItems.size())) CheckIndex(index);
    return FItems[static_cast<size_t>(index)].get();
  }
  // Frees the definition at `index` and puts `def` there.
  void SetDef(int32_t index, std::unique_ptr<TNVLMetaObjectDef> def);
  int32_t GetDefNumberByName(const std::string& name) const;
  TNVLMetaObjectDef* GetDefByName(const std::string& name) const;
  int32_t GetDefNumberByObjectId(int32_t objectID) const;
  TNVLMetaObjectDef* GetDefByObjectId(int32_t objectID) const;

  int32_t LoadedCount = 0;

 protected:
  virtual const char* ClassName() const { return "TNVLMetaObjectDefs"; }
  // Refuses (vcl::EInvalidCast) a definition of another kind than the list holds.
  virtual void CheckKind(const TNVLMetaObjectDef& def) const;
  void CheckIndex(int32_t index) const;

  std::vector<std::unique_ptr<TNVLMetaObjectDef>> FItems;
};

// The columns of a table in column order. Record buffers follow this order:
//   a null bitmap of (n + 7) div 8 bytes (field k NULL when bit k mod 8 of byte
//   k div 8 is set), then the fields without gaps, each taking MemoryDataSize
//   bytes in a memory record and DiskDataSize bytes in a disk record (they differ
//   only for BLOB fields: a 10-byte reference in memory, 6 bytes on disk).
// Stream form: int32 count, then every definition.
class TNVLFieldDefs : public TNVLMetaObjectDefs {
 public:
  TNVLMetaObjectDef* InternalAddCreated() override;
  void LoadFromStream(vcl::TStream& stream) override;
  void SaveToStream(vcl::TStream& stream) const override;
  // Both offsets of every field, from the bitmap size onward.
  virtual void RecalcFieldOffsets();

  TNVLFieldDef* AddCreated() { return static_cast<TNVLFieldDef*>(InternalAddCreated()); }
  TNVLFieldDef* GetDef(int32_t index) const { return static_cast<TNVLFieldDef*>(TNVLMetaObjectDefs::GetDef(index)); }
  void SetDef(int32_t index, std::unique_ptr<TNVLFieldDef> def) { TNVLMetaObjectDefs::SetDef(index, std::move(def)); }
  TNVLFieldDef* GetFieldDefByName(const std::string& name) const {
    return static_cast<TNVLFieldDef*>(GetDefByName(name));
  }
  int32_t GetNullBitmapSize() const { return (GetCount() + 7) / 8; }
  int32_t GetMemoryRecordBufferSize() const;
  int32_t GetDiskRecordBufferSize() const;

 protected:
  const char* ClassName() const override { return "TNVLFieldDefs"; }
  void CheckKind(const TNVLMetaObjectDef& def) const override;
};

// The indexes of a table. Stream form: int32 count of the non-temporary
// definitions, then each of them in list order.
class TNVLIndexDefs : public TNVLMetaObjectDefs {
 public:
  TNVLMetaObjectDef* InternalAddCreated() override;
  void LoadFromStream(vcl::TStream& stream) override;
  void SaveToStream(vcl::TStream& stream) const override;
  virtual TNVLIndexDef* GetIndexDef(int32_t index) const;
  virtual void SetIndexDef(int32_t index, std::unique_ptr<TNVLIndexDef> def);

  TNVLIndexDef* AddCreated() { return static_cast<TNVLIndexDef*>(InternalAddCreated()); }
  TNVLIndexDef* GetDef(int32_t index) const { return GetIndexDef(index); }
  TNVLIndexDef* GetIndexDefByName(const std::string& name) const {
    return static_cast<TNVLIndexDef*>(GetDefByName(name));
  }

  // The object id of the first index whose leading columns match the fields in
  // order: same names (without regard to case); "ASC" / "DESC" require that
  // direction; for a string field of `fieldDefs` "CASE" requires a case-sensitive
  // column; for any field "NO_CASE" requires a case-insensitive one; other texts
  // accept both. Another session's temporary indexes are skipped. -1 when none
  // matches. A missing list raises 10389 / 10390 / 10391, lengths that differ
  // from the field names' 10276 / 10277.
  int32_t FindIndex(const vcl::TStringList* fieldNames, const vcl::TStringList* ascDesc,
                    const vcl::TStringList* caseFlags, int32_t sessionID, const TNVLFieldDefs* fieldDefs) const;
  bool IsIndexExists(const vcl::TStringList* fieldNames, const vcl::TStringList* ascDesc,
                     const vcl::TStringList* caseFlags, int32_t sessionID, const TNVLFieldDefs* fieldDefs) const {
    return FindIndex(fieldNames, ascDesc, caseFlags, sessionID, fieldDefs) != -1;
  }

 protected:
  const char* ClassName() const override { return "TNVLIndexDefs"; }
  void CheckKind(const TNVLMetaObjectDef& def) const override;
};

// The constraints of a table. Stream form: int32 count, then per definition its
// type byte (0 primary, 2 unique, 3 not null, 4 check) and the definition.
class TNVLConstraintDefs : public TNVLMetaObjectDefs {
 public:
  void LoadFromStream(vcl::TStream& stream) override;
  void SaveToStream(vcl::TStream& stream) const override;
  // Copies by kind, without a name check; 30035 for another kind.
  void Assign(const TNVLMetaObjectDefs& source) override;

  TNVLConstraintDefPrimary* AddPK();
  TNVLConstraintDefUnique* AddUnique();
  TNVLConstraintDefNotNull* AddNotNull();
  TNVLConstraintDefCheck* AddCheck();
  TNVLConstraintDef* GetDef(int32_t index) const {
    return static_cast<TNVLConstraintDef*>(TNVLMetaObjectDefs::GetDef(index));
  }
  void SetDef(int32_t index, std::unique_ptr<TNVLConstraintDef> def) {
    TNVLMetaObjectDefs::SetDef(index, std::move(def));
  }

 protected:
  const char* ClassName() const override { return "TNVLConstraintDefs"; }
  void CheckKind(const TNVLMetaObjectDef& def) const override;
};

// ===========================================================================
// Abstract engine cursor and session
// ===========================================================================

// Results of the cursor's record operations (LastResult); the data set turns a
// non-zero one into its engine error.
enum TNVLLastResult : int32_t {
  lrOK = 0,
  lrInsertRefused = -1,
  lrUpdateRefused = -2,
  lrDeleteRefused = -3,
  lrUpdateModifiedByOther = -4,  // edit or post: changed by another session since read
  lrDeleteModifiedByOther = -5,
  lrUpdateDeletedByOther = -6,   // edit or post: the record no longer exists
  lrDeleteDeletedByOther = -7,
  lrPostException = -8,          // the message is in LastErrorText
  lrTempUpdate = -9,             // edit of a record of a TEMP table
  lrTempDelete = -10,
  lrTempCancel = -11,            // known to the data set; the local cursor never sets it
  lrRecordLocked = -12,
  lrTableLocked = -13,
};

// A data set's record filter: whether the record in `recordBuffer` is accepted;
// `dataSet` is the FilterRecordData the data set registered.
using TNVLFilterRecordCallback = bool (*)(uint8_t* recordBuffer, void* dataSet);

// The record bitmap's class belongs to the storage engine; whoever installs a
// bitmap in a cursor hands over the routines that clear and free it.
struct TNVLRecordBitmapRoutines {
  void (*Clear)(TNVLRecordBitmap*);
  void (*Free)(TNVLRecordBitmap*);
};

// What the table object keeps for one cursor from a move to the next (the plan
// of its last search); the class belongs to the storage engine, which checks
// on every move that what the state was made from is unchanged.
class TNVLCursorSearchState {
 public:
  virtual ~TNVLCursorSearchState() = default;
};

// The contract between the data-access components and the storage engine for one
// open table. The local cursor implements the abstract operations; the state
// below is shared directly by the components and the table layer.
//
// Record sizes, with R the end of the engine record (memory offset + size of the
// last field, 0 without fields): a data-set record buffer is the record, the
// 6-byte record id and the bookmark flag byte (RecordBufferSize = R + 7, then the
// calculated fields that the data set adds); a key buffer is the record and 6
// key-flag bytes (R + 6).
class TNVLCursor {
 public:
  TNVLCursor();
  virtual ~TNVLCursor();
  TNVLCursor(const TNVLCursor&) = delete;
  TNVLCursor& operator=(const TNVLCursor&) = delete;

  // --- Virtual operations, abstract unless noted ---
  // Creates TableName from the three lists (an existing table of that name is
  // deleted first); the cursor ends closed.
  virtual void CreateTable(TNVLFieldDefs& fieldDefs, TNVLIndexDefs& indexDefs, TNVLConstraintDefs& constraintDefs) = 0;
  virtual void DeleteTable() = 0;  // 20132 when absent
  virtual void EmptyTable() = 0;   // 20133 when absent
  // 20134 when absent, 30451 when another table has the new name, 30452 for the
  // same name exactly.
  virtual void RenameTable(const std::string& newName) = 0;
  // Rebuilds TableFieldDefs, the record sizes (InitRecordSizes), FieldDefs unless
  // ProjectionApplied, and ConstraintDefs from the open table.
  virtual void InternalInitFieldDefs() = 0;
  // Opens TableName (nothing when Active); 10028 for a missing table.
  virtual void OpenTableByFieldDefs(TNVLFieldDefs& fieldDefs, TNVLIndexDefs& indexDefs,
                                    TNVLConstraintDefs& constraintDefs) = 0;
  virtual void CloseTable() = 0;
  virtual void LockTableData() = 0;
  virtual void UnlockTableData() = 0;
  virtual bool LockTable(TNVLLockType lockType, int32_t tries, int32_t delay) = 0;
  virtual bool UnlockTable(TNVLLockType lockType, bool ignoreIfNotLocked) = 0;
  // Base: renames the field in TableFieldDefs; 30345 when it is missing, 30346
  // when another field bears the new name.
  virtual void RenameField(const std::string& oldName, const std::string& newName);
  // Base: IndexDefs.
  virtual TNVLIndexDefs* GetIndexDefs();
  virtual void AddIndex(TNVLIndexDef& indexDef) = 0;            // 20022 for a taken name
  virtual void DeleteIndex(const std::string& indexName) = 0;  // 20021 when absent
  virtual void DeleteAllIndexes() = 0;
  // Visible names in `fieldNames` become table field names first; returns the
  // name of a matching index or of a new temporary one.
  virtual std::string FindOrCreateIndex(vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                                        const vcl::TStringList& caseFlags, bool& created) = 0;
  // Every field NULL and its bytes zero; with applyDefaults (not for a temporary
  // table) the field defaults.
  virtual void InternalInitRecord(uint8_t* buffer, bool applyDefaults) = 0;
  // Base: releases through MemoryManager and clears `buffer`.
  virtual void FreeRecordBuffer(uint8_t*& buffer);
  virtual int64_t GetRecordCount() = 0;
  virtual TNVLGetRecordResult GetRecordBuffer(TNVLGetRecordMode mode) = 0;
  virtual void SetRecNo(int64_t recNo) = 0;
  virtual int64_t GetRecNo() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInsert() = 0;
  // The four record operations leave LastResult (0 or -1 to -13).
  virtual void InternalEdit() = 0;
  virtual void InternalCancel(bool isInsert) = 0;
  virtual void InternalPost(bool isInsert) = 0;
  virtual void InternalDelete() = 0;
  virtual void ApplyDistinct(vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                             const vcl::TStringList& caseFlags) = 0;
  virtual void ActivateFilters(const std::string& filterText, bool caseInsensitive, bool partialCompare) = 0;
  virtual void DeactivateFilters() = 0;
  virtual bool Locate(const std::string& keyFields, const vcl::Variant& keyValues, bool caseInsensitive,
                      bool partialKey) = 0;
  // Positions by KeySearchBuffer over KeySearchFieldCount columns of the current
  // index.
  virtual bool FindKey(TNVLSearchCondition condition) = 0;
  virtual bool IsAnyRecordMatchCondition(const std::string& fieldName, TNVLDataOperator op,
                                         const TNVLVariant& value) = 0;
  // A BLOB stream on visible field `fieldNo` of CurrentRecordBuffer, kept in
  // BlobStreams; null when there is none.
  virtual vcl::TStream* InternalCreateBlobStream(bool isInsert, bool isEdit, int32_t fieldNo, TNVLBLOBOpenMode mode,
                                                 bool isBrowse) = 0;
  virtual void InternalCloseBLOB(int32_t fieldNo) = 0;  // 10118 for a bad number
  virtual void ClearBLOBStreams(bool onlyModified) = 0;
  virtual int64_t LastAutoincValue(int32_t fieldNo) = 0;
  virtual void BeginBatchUpdate() = 0;
  virtual void EndBatchUpdate() = 0;
  virtual void CancelBatchUpdate() = 0;
  // True when CurrentRecordBuffer satisfies the table's constraints.
  virtual bool CheckConstraints(bool isInsert) = 0;

  // --- Shared operations ---
  // CurrentIndexID := the id of the index of that name (without regard to case),
  // -1 when none bears it; the name is kept either way.
  void SetIndexName(const std::string& name);
  // Field `fieldNo` of FieldDefs (10005 / 10006 when not below their count) in
  // the data-set field format, through the field's place in TableFieldDefs.
  // GetFieldData answers false for NULL; a null `buffer` only asks.
  bool GetFieldData(int32_t fieldNo, void* buffer, const uint8_t* recordBuffer) const;
  void SetFieldData(int32_t fieldNo, const void* buffer, uint8_t* recordBuffer) const;
  // Field `fieldNo` of CurrentRecordBuffer: with `physical` counted in
  // TableFieldDefs (20191), else in FieldDefs (10317). A set null bit makes
  // `value` NULL; otherwise it receives its own copy of the field's bytes.
  void GetFieldValue(TNVLVariant& value, int32_t fieldNo, bool physical) const;
  // Writes `value` (converted in place to the field's storage type) into
  // `recordBuffer`, or CurrentRecordBuffer when null; 20192 (physical) / 20193 on
  // a bad number. NULL sets the null bit and leaves the bytes. At most the
  // field's size is copied, the rest zero-filled, and a string field stays
  // terminated (an over-long string is cut).
  void SetFieldValue(TNVLVariant& value, int32_t fieldNo, bool physical, uint8_t* recordBuffer) const;
  uint8_t* AllocateRecordBuffer() const;     // RecordBufferSize zero bytes
  uint8_t* AllocateKeyRecordBuffer() const;  // KeyRecordBufferSize bytes, not zeroed
  void InternalInitKeyBuffer(uint8_t* buffer);
  // An 8-byte block: AtBOF, AtEOF (a byte each), CurrentRecordID (6 bytes).
  uint8_t* SavePosition() const;
  void RestorePosition(const uint8_t* block);
  void FreePosition(uint8_t*& block) const;
  void DisableRecordBitmap();
  // Visible fields := the named table fields in that order, each under its alias
  // when one is given (made unique with "_1", "_2", ...). 10321 for lists of
  // different length, 10322 for no names, 10323 for an unknown name.
  void ApplyProjection(const vcl::TStringList& fieldNames, const vcl::TStringList& aliases);
  bool IsIndexApplied() const { return CurrentIndexID != -1; }
  bool IsDistinctApplied() const { return DistinctFieldCount > 0; }
  bool IsFilterApplied() const { return FilterExpression || FilterRecordCallback || SQLFilter; }
  bool IsRangeApplied() const { return RangeStart || RangeEnd; }
  bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied() || IsDistinctApplied(); }
  void ApplyRange(uint8_t* rangeStart, uint8_t* rangeEnd, int32_t startFieldCount, int32_t endFieldCount,
                  bool startExclusive, bool endExclusive);
  void ResetRange();
  // SQLFilter := expression (not owned), bound to this cursor and the outer query.
  void SetSQLFilter(TNVLExpression* expression, TNVLAO* outerAO, TNVLCursor* outerCursor);

  // Takes ownership of a bitmap; the previous one is freed.
  void SetRecordBitmap(TNVLRecordBitmap* bitmap, const TNVLRecordBitmapRoutines* routines);
  TNVLRecordBitmap* RecordBitmap() const { return FRecordBitmap; }

  // --- State, in the order the components and the table layer know it ---
  bool ProjectionApplied = false;
  std::string TableName;
  std::string IndexName;
  int32_t CurrentIndexID = -1;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemory = false;
  bool Temporary = false;
  TNVLBaseSession* Session = nullptr;  // not owned
  bool Active = false;
  uint8_t* CurrentRecordBuffer = nullptr;  // the data set's
  uint8_t* PriorRecordBuffer = nullptr;
  uint8_t* OldRecordBuffer = nullptr;
  std::unique_ptr<TNVLConstraintDefs> ConstraintDefs;
  std::unique_ptr<TNVLFieldDefs> TableFieldDefs;  // every column, with offsets
  std::unique_ptr<TNVLFieldDefs> FieldDefs;       // the visible fields
  std::unique_ptr<TNVLIndexDefs> IndexDefs;
  std::vector<std::unique_ptr<vcl::TStream>> BlobStreams;
  std::unique_ptr<TNVLIndexPositionCache> PositionCache;
  std::unique_ptr<TNVLCursorSearchState> SearchState;
  bool TempTableMark = false;  // set by the TEMP table object on its cursors
  bool Lent = false;           // a data set shows this cursor without owning it
  bool InBatchUpdate = false;
  bool DisableTempFiles = false;
  int32_t LastResult = 0;
  std::string LastErrorText;
  bool DesignMode = false;
  int32_t RecordBufferSize = 0;
  int32_t RecordSize = 0;
  int32_t KeyRecordBufferSize = 0;
  int32_t KeyFlagsOffset = 0;
  int32_t FirstFieldOffset = 0;
  int32_t CalcFieldsOffset = 0;
  int32_t BookmarkOffset = 0;
  std::unique_ptr<TNVLExpression> FilterExpression;
  TNVLExpression* SQLFilter = nullptr;  // not owned
  uint8_t* RangeStart = nullptr;        // the data set's key buffers
  uint8_t* RangeEnd = nullptr;
  bool RangeStartExclusive = false;
  bool RangeEndExclusive = false;
  int32_t RangeStartFieldCount = 0;
  int32_t RangeEndFieldCount = 0;
  int32_t DistinctFieldCount = 0;
  uint8_t* KeySearchBuffer = nullptr;  // the data set's key buffer for FindKey
  int32_t KeySearchFieldCount = 0;
  TNVLPageItemID CurrentRecordID;
  bool AtBOF = false;
  bool AtEOF = false;
  TNVLFilterRecordCallback FilterRecordCallback = nullptr;
  void* FilterRecordData = nullptr;
  bool TableLockTaken = false;  // kept by the disk table object only

 protected:
  // The record sizes from TableFieldDefs (offsets recomputed); FieldDefs becomes
  // a copy of TableFieldDefs with PhysicalFieldNo = i unless ProjectionApplied.
  void InitRecordSizes();

 private:
  TNVLRecordBitmap* FRecordBitmap = nullptr;
  const TNVLRecordBitmapRoutines* FRecordBitmapRoutines = nullptr;
};

// An object a session keeps under a name (id -1) or an id.
class TNVLSessionNamedObject {
 public:
  explicit TNVLSessionNamedObject(const std::string& name);
  explicit TNVLSessionNamedObject(int32_t objectID) : ObjectID(objectID) {}
  virtual ~TNVLSessionNamedObject() = default;

  const std::string& Name() const { return FName; }

  int32_t ObjectID = -1;

 private:
  std::string FName;  // at most 255 characters
};

// The last autoincrement value this session produced for a field (the field's
// object id).
class TNVLSessionNamedObjectSequenceValue : public TNVLSessionNamedObject {
 public:
  TNVLSessionNamedObjectSequenceValue(int32_t objectID, int64_t value)
      : TNVLSessionNamedObject(objectID), Value(value) {}
  int64_t Value;
};

// The identity of a component session; nothing more.
class TNVLSessionComponentManager {};

// The contract between the database component and the storage engine for one
// connection to a database. The local session implements the abstract operations.
class TNVLBaseSession {
 public:
  TNVLBaseSession() = default;
  virtual ~TNVLBaseSession();
  TNVLBaseSession(const TNVLBaseSession&) = delete;
  TNVLBaseSession& operator=(const TNVLBaseSession&) = delete;

  virtual bool GetConnected() = 0;
  virtual void SetConnected(bool value) = 0;
  virtual bool GetSuppressDBHeaderErrors() = 0;
  virtual void SetSuppressDBHeaderErrors(bool value) = 0;
  virtual void CreateDatabase() = 0;  // 20092 when the database is open
  virtual void DeleteDatabase() = 0;
  virtual void RenameDatabase(const std::string& newName) = 0;
  virtual void GetTablesList(vcl::TStringList& list) = 0;
  virtual bool TableExists(const std::string& tableName) = 0;
  // Stores `obj`, replacing (and freeing) the object with the same id, or, when
  // obj's id is -1, the one with the same name (without regard to case).
  virtual void SetObject(std::unique_ptr<TNVLSessionNamedObject> obj);
  // The first object of that name, without regard to case; null when none.
  virtual TNVLSessionNamedObject* GetObjectByName(const std::string& name);
  virtual TNVLSessionNamedObject* GetObjectByID(int32_t objectID);
  virtual void StartTransaction() = 0;
  // Commit and Rollback raise 20229 outside a transaction.
  virtual void Commit(bool flush) = 0;
  virtual void Rollback() = 0;
  virtual void FlushBuffers() = 0;

  std::string DatabaseName;
  std::string DatabaseFileName;
  int32_t SessionID = -1;
  bool InTransaction = false;
  bool ReadOnly = false;
  bool Exclusive = false;
  TNVLSessionComponentManager* Owner = nullptr;
  std::vector<std::unique_ptr<TNVLSessionNamedObject>> NamedObjects;
  int32_t MaxConnections = 0;
  bool RepairNeeded = false;
  bool MultiUser = false;
};

// ===========================================================================
// Field access in the data-set field format
// ===========================================================================

// Field `fieldNo` of the memory record buffer `recordBuffer` (laid out by
// `fieldDefs`). False when the field is NULL. Otherwise true, and when `buffer` is
// given the value is copied in the data-set format: aftShortint as a signed
// 16-bit value, aftCardinal as 8 bytes (the 4 bytes and 4 zero bytes), aftSingle
// and aftExtended as an 8-byte double; BLOB fields copy nothing; every other type
// its MemoryDataSize bytes. `fieldNo` not below the field count raises 10000, a
// missing record buffer 10003, a failure while copying 10002.
bool GetFieldData(int32_t fieldNo, const TNVLFieldDefs& fieldDefs, void* buffer, const uint8_t* recordBuffer);

// The inverse: no `buffer`, or a string (wide string) whose first character
// (unit) is zero, makes the field NULL (an empty string is NULL). Otherwise the
// null flag is cleared and the value stored: aftShortint takes the low byte of a
// 16-bit value, aftCardinal the first 4 bytes, aftSingle and aftExtended convert
// from a double, other types copy MemoryDataSize bytes. 10004 for a bad number.
void SetFieldData(int32_t fieldNo, const TNVLFieldDefs& fieldDefs, const void* buffer, uint8_t* recordBuffer);

}  // namespace nvl

