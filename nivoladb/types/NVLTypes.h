// Core types of the engine shared by every layer.
//
// This header is shared by several groups of declarations; each group keeps to
// its own delimited section.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vcl {
class TStream;
}

namespace nvl {

// ===========================================================================
// Field types and the stored date-time
// ===========================================================================

// Storage type of a value: how its bytes are laid out in a record buffer and in
// a value holder. One byte; the ordinals are stored in table metadata.
enum TNVLBaseFieldType : uint8_t {
  bftUnknown = 0,
  bftChar,           // 8-bit text, zero-terminated
  bftWideChar,       // UTF-16 text, zero-terminated
  bftVarchar,        // 8-bit text, zero-terminated
  bftWideVarchar,    // UTF-16 text, zero-terminated
  bftSignedInt8,
  bftSignedInt16,
  bftSignedInt32,
  bftSignedInt64,
  bftUnsignedInt8,
  bftUnsignedInt16,
  bftUnsignedInt32,
  bftSingle,
  bftDouble,
  bftExtended,       // x87 80-bit extended, 10 bytes
  bftDate,           // int32 engine day number
  bftTime,           // int32 milliseconds since midnight
  bftDateTime,       // TNVLDateTime
  bftBlob,
  bftClob,           // 8-bit text large object
  bftWideClob,       // UTF-16 text large object
  bftLogical,        // 16-bit boolean: 0 false, anything else true (written as 0xFFFF)
  bftCurrency,       // IEEE double
  bftBytes,          // fixed-length bytes
  bftVarBytes,       // variable-length bytes
  bftBFile,          // reserved: no size, no SQL name
};

// Declared type of a column. One byte; the ordinals are stored in table metadata.
enum TNVLAdvancedFieldType : uint8_t {
  aftUnknown = 0,
  aftChar,
  aftString,
  aftWideChar,
  aftWideString,
  aftShortint,
  aftSmallint,
  aftInteger,
  aftLargeint,
  aftByte,
  aftWord,
  aftCardinal,
  aftAutoInc,
  aftAutoIncShortint,
  aftAutoIncSmallint,
  aftAutoIncInteger,
  aftAutoIncLargeint,
  aftAutoIncByte,
  aftAutoIncWord,
  aftAutoIncCardinal,
  aftSingle,
  aftDouble,
  aftExtended,
  aftBoolean,
  aftCurrency,
  aftDate,
  aftTime,
  aftDateTime,
  aftTimeStamp,
  aftBytes,
  aftVarBytes,
  aftBlob,
  aftGraphic,
  aftMemo,
  aftFormattedMemo,
  aftWideMemo,
  aftGuid,
};

static_assert(bftBFile == 25 && aftGuid == 36);

// The stored form of a date-time, 8 bytes: the engine day number (0001-01-01 is
// day 1) at offset 0, then milliseconds since midnight at offset 4. A value
// converted from a negative platform date-time carries the sign in both fields.
struct TNVLDateTime {
  int32_t Date;
  int32_t Time;
};
static_assert(sizeof(TNVLDateTime) == 8);

// ===========================================================================
// End of field types and the stored date-time
// ===========================================================================

// ===========================================================================
// Shared containers and engine enumerations (NVLTypesContainers.cpp,
// NVLTypesScan.cpp)
// ===========================================================================

class TNVLExpression;    // parsed condition tree of the SQL engine
class TNVLExprNode;      // one node of such a tree
class TNVLIndexDefs;     // index definitions of a table
class TNVLIndexDef;
class TNVLKeyPath;       // a position in a B+-tree, defined by the storage engine
class TNVLRecordBitmap;  // record visibility bitmap, defined by the storage engine

// --- Enumerations: values are numbered from 0 in the order given; several are
// stored as bytes in files and buffers, so the order is fixed. ---

enum TNVLLockType : uint8_t { ltIS, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX };
constexpr int kNVLLockTypeCount = 7;

enum TNVLLockObjectType : uint8_t { lotDatabase, lotTable, lotRecord };

// How a key bounds a search or a scan.
enum TNVLSearchCondition : uint8_t { scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual };

// Which of several equal keys a B-tree search finds.
enum TNVLKeySearchType : uint8_t { kstFirst, kstLast, kstAny };

// Result of value and key comparisons.
enum TNVLCompareResult : uint8_t { cmprEqual, cmprLower, cmprGreater, cmprLeftNull, cmprRightNull, cmprBothNull };

enum TNVLGetRecordMode : uint8_t { grmCurrent, grmNext, grmPrior };
enum TNVLGetRecordResult : uint8_t { grrOK, grrBOF, grrEOF, grrError };

// The bookmark flag byte of a data-set record buffer.
enum TNVLBookmarkFlag : uint8_t { abfCurrent, abfBOF, abfEOF, abfInserted };

// The six key buffers of a table data set.
enum TNVLKeyIndex : uint8_t { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };

enum TNVLBLOBOpenMode : uint8_t { bomWrite, bomRead, bomReadWrite };

// Constraint kinds; the ordinal is stored in the constraint list's stream. ctFK
// is never used.
enum TNVLConstraintType : uint8_t { ctPK, ctFK, ctUnique, ctNotNull, ctCheck };

enum TNVLShareMode : uint8_t { smExclusive, smShareDenyNone, smShareDenyWrite };
enum TNVLAccessMode : uint8_t { amReadOnly, amReadWrite };

// Type byte of a system directory entry.
enum TNVLDBFileType : uint8_t { dbftUnknown, dbftTablesList, dbftActiveSessionsList };

enum TNVLTablePageType : uint8_t { tptRowStart, tptRowContinue, tptVarchar, tptBLOB };

enum TNVLBatchMoveType : uint8_t { bmtAppend, bmtAppendUpdate, bmtCopy, bmtDelete, bmtUpdate, bmtSynchronize };

enum TNVLJoinType : uint8_t { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };
enum TNVLTableType : uint8_t { attTable, attJoinedTable, attSubQuery };
enum TNVLUnionType : uint8_t { autUnion, autIntersect, autExcept };
enum TNVLQueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };
enum TNVLDateTimeExtractField : uint8_t { dtefYear, dtefMonth, dtefDay, dtefHour, dtefMinute, dtefSecond };

// Operator of an expression node.
enum TNVLDataOperator : uint8_t {
  doUNDEFINED,
  doEQ,
  doNE,
  doGT,
  doLT,
  doGE,
  doLE,
  doNOT,
  doAND,
  doOR,
  doIN,
  doNOTIN,
  doEXISTS,
  doBETWEEN,
  doNOTBETWEEN,
  doLIKE,
  doNOTLIKE,
  doISNULL,
  doISNOTNULL,
  doTRUE,
  doFALSE,
  doADD,
  doSUB,
  doMUL,
  doDIV,
  doCONCAT,
  doUPPER,
  doLOWER,
  doTRIM,
  doLTRIM,
  doRTRIM,
  doLENGTH,
  doPOS,
  doSUBSTRING,
  doSUM,
  doAVG,
  doMIN,
  doMAX,
  doCOUNT,
  doCOUNTALL,
  doSYSDATE,
  doCURRENT_DATE,
  doCURRENT_TIME,
  doTODATE,
  doTOSTRING,
  doEXTRACT,
  doCAST,
  doLASTAUTOINC,
  doMIMETOBIN,
  doROWNUM,
  doABS,
  doACOS,
  doASIN,
  doATAN,
  doCEIL,
  doCOS,
  doEXP,
  doFLOOR,
  doLOG,
  doPOWER,
  doRAND,
  doROUND,
  doSIGN,
  doSIN,
  doSQR,
  doSQRT,
};
static_assert(doSQRT == 65, "66 operators");

// A record or BLOB address: page number and item (slot) number. Stored as 6
// bytes, little-endian: the page number at offset 0, the item number at offset 4.
struct TNVLPageItemID {
  int32_t PageNo = 0;
  uint16_t ItemNo = 0;

  static constexpr int32_t kStoredSize = 6;
  void Store(uint8_t* dest) const;
  static TNVLPageItemID Load(const uint8_t* src);
  friend bool operator==(const TNVLPageItemID&, const TNVLPageItemID&) = default;
};

// The in/out record of every "get record" call of the record and index managers.
// In: the mode, the index to move in (-1 = physical order), the record to start
// from and where (BOF / EOF flags); out: the record found, where the move ended
// and the result. Held in memory only.
struct TNVLNavigationInfo {
  TNVLGetRecordMode GetRecordMode = grmCurrent;
  int32_t IndexID = -1;
  TNVLPageItemID RecordID;
  uint8_t* RecordBuffer = nullptr;  // not owned
  bool Bof = false;
  bool Eof = false;
  TNVLGetRecordResult GetRecordResult = grrOK;
};

// `LocksCompatible[held][wanted]`: a lock of type `held` taken by one session
// allows another session to take `wanted`. The matrix is symmetric; ltU goes with
// everything but ltX, ltX with nothing.
extern const bool LocksCompatible[kNVLLockTypeCount][kNVLLockTypeCount];

// One ORDER BY item.
struct TNVLSortSpecification {
  std::string TableName;
  std::string ColumnName;
  uint8_t Descending = 0;  // 0 ascending, 1 descending
};

// --- Null flags of a record buffer: field k is NULL when bit (k mod 8) of byte
// (k div 8) is set, bit 0 being the least significant. ---
bool CheckNullFlag(int32_t fieldNo, const void* buffer);
void SetNullFlag(bool isNull, int32_t fieldNo, void* buffer);

// `prefix` followed by the decimal text of a random number from 0 to 999999. The
// generator is seeded once per process and safe to call from several threads;
// callers draw again while the name is taken.
std::string GetTemporaryName(const std::string& prefix);

// Checks of the stream forms: every load verifies that the stream still holds
// the bytes a count or size claims before anything is allocated or read. A
// shortage (or a negative claim) raises `errorCode` with the short-read message
// of the stream transfers.
[[noreturn]] void RaiseStreamShortage(vcl::TStream& stream, int64_t needed, int32_t errorCode);
void CheckStreamHolds(vcl::TStream& stream, int64_t needed, int32_t errorCode);

// A growable int32 array. The steps double on every reallocation until they reach
// the maximum step, so an array created with initial step s first reserves 2s
// places. Indices are not checked: callers keep them within 0 to Count() - 1.
class TNVLIntegerArray {
 public:
  TNVLIntegerArray(int32_t size, int32_t initialStep, int32_t maxStep);
  TNVLIntegerArray(const TNVLIntegerArray&) = delete;
  TNVLIntegerArray& operator=(const TNVLIntegerArray&) = delete;

  void SetSize(int32_t newSize);
  void Append(int32_t value);
  void Insert(int32_t index, int32_t value);
  // Keeps the storage, except that removing the last item releases it.
  void Delete(int32_t index);
  // Neighbouring indices swap; otherwise the item is taken out and put back so
  // that moving backward it ends at `toIndex` and moving forward just before the
  // item that stood at `toIndex`.
  void MoveTo(int32_t fromIndex, int32_t toIndex);
  void CopyTo(int32_t* dest, int32_t startIndex, int32_t count) const;
  void Assign(const TNVLIntegerArray& source);
  bool IsValueExists(int32_t value) const;

  int32_t Count() const { return FCount; }
  int32_t Allocated() const { return FAllocated; }
  int32_t GrowStep() const { return FGrowStep; }
  int32_t ShrinkStep() const { return FShrinkStep; }
  int32_t MaxStep() const { return FMaxStep; }
  int32_t operator[](int32_t index) const { return FItems[static_cast<size_t>(index)]; }
  int32_t& operator[](int32_t index) { return FItems[static_cast<size_t>(index)]; }
  const int32_t* Items() const { return FItems.data(); }

 private:
  void Reallocate(int32_t places);

  std::vector<int32_t> FItems;  // FAllocated places
  int32_t FCount = 0;
  int32_t FGrowStep;
  int32_t FShrinkStep;
  int32_t FMaxStep;
  int32_t FAllocated = 0;
};

// A growable bit array with a count of its 1 bits. Bit k is bit (k mod 8), least
// significant first, of byte k div 8; the data block comes from MemoryManager and
// is absent when the size is 0. Bits of the last byte beyond the size may still
// hold what a shrink left there; growing clears them, and loading drops them.
//
// Stream form, little-endian: int32 size in bits, int32 count of 1 bits, then
// (size + 7) div 8 bytes of bits when the size is at least 1.
class TNVLBitsArray {
 public:
  TNVLBitsArray() = default;
  ~TNVLBitsArray();
  TNVLBitsArray(const TNVLBitsArray&) = delete;
  TNVLBitsArray& operator=(const TNVLBitsArray&) = delete;

  // Growing leaves every new bit 0; shrinking recounts the remaining 1 bits.
  // The bytes held grow geometrically, so that growing one bit at a time costs
  // amortised constant time; size 0 frees them.
  void SetSize(int32_t newSize);
  int32_t GetSize() const { return FSize; }
  int32_t GetSetCount() const { return FSetCount; }
  const uint8_t* Data() const { return FData; }

  // Raise 10394 / 10395 for a bit outside 0 to size - 1.
  bool GetBit(int32_t bitNo) const;
  void SetBit(int32_t bitNo, bool value);
  // The 1 bits counted afresh.
  int32_t GetNonZeroBitCount() const;
  void SetAllBits();

  // Select: the number of the (position + 1)-th 1 bit; 10428 unless
  // 0 <= position < set count.
  int32_t GetBitNoByBitPosition(int32_t position) const;
  // Rank: the 1 bits among bits 0 to `bitNo`, minus 1; 10429 unless
  // 0 <= bitNo < size.
  int32_t GetBitPositionByBitNo(int32_t bitNo) const;

  // The first bit from 0 upward equal to `value`.
  bool FindBit(bool value, int32_t& bitNo) const;
  // The next 1 bit in the given direction: with `first` from bit 0 (forward) or
  // the last bit (backward), otherwise from the bit after (before) `startBitNo`.
  bool Find(bool first, bool forward, int32_t startBitNo, int32_t& bitNo) const;

  void SaveToStream(vcl::TStream& stream) const;
  // Checks the size against what the stream still holds before allocating; the
  // count of 1 bits is recomputed from the bits read, not taken on trust.
  void LoadFromStream(vcl::TStream& stream);

 private:
  int32_t CountBits(int32_t bitCount) const;

  uint8_t* FData = nullptr;
  int32_t FSize = 0;
  int32_t FSetCount = 0;
  // Bytes allocated at FData; at least ByteCountForBits(FSize).
  int32_t FCapacity = 0;
};

// The 20-byte header of one block of a compressed BLOB value, little-endian:
// compressed size (int32, header not counted), uncompressed size (int32), CRC32 of
// the uncompressed bytes, and the distance from this header to the next (int64,
// compressed size + 20).
struct TNVLCompressedStreamBlockHeader {
  int32_t CompressedSize = 0;
  int32_t UncompressedSize = 0;
  uint32_t CRC32 = 0;
  int64_t Distance = 0;

  static constexpr int32_t kStoredSize = 20;
  void Store(uint8_t* dest) const;
  static TNVLCompressedStreamBlockHeader Load(const uint8_t* src);
  friend bool operator==(const TNVLCompressedStreamBlockHeader&, const TNVLCompressedStreamBlockHeader&) = default;
};

// The block table of a compressed BLOB stream: each block's header and, in a
// parallel array, the position at which the block starts (ascending). Grows like
// TNVLIntegerArray with 64-bit sizes, steps starting at 10 with a maximum of 10000.
class TNVLCompressedStreamBlockHeadersArray {
 public:
  TNVLCompressedStreamBlockHeadersArray() = default;
  TNVLCompressedStreamBlockHeadersArray(const TNVLCompressedStreamBlockHeadersArray&) = delete;
  TNVLCompressedStreamBlockHeadersArray& operator=(const TNVLCompressedStreamBlockHeadersArray&) = delete;

  void SetSize(int64_t newSize);
  void AppendItem(const TNVLCompressedStreamBlockHeader& header, int64_t position);
  // The index of the last block whose start is not above `position`; 0 when the
  // array is empty or `position` lies before the second block.
  int64_t FindPosition(int64_t position) const;

  int64_t Count() const { return FCount; }
  int64_t Allocated() const { return FAllocated; }
  TNVLCompressedStreamBlockHeader& Header(int64_t index) { return FHeaders[static_cast<size_t>(index)]; }
  const TNVLCompressedStreamBlockHeader& Header(int64_t index) const { return FHeaders[static_cast<size_t>(index)]; }
  int64_t& Position(int64_t index) { return FPositions[static_cast<size_t>(index)]; }
  int64_t Position(int64_t index) const { return FPositions[static_cast<size_t>(index)]; }

 private:
  void Reallocate(int64_t places);

  int64_t FGrowStep = 10;
  int64_t FShrinkStep = 10;
  int64_t FMaxStep = 10000;
  int64_t FAllocated = 0;
  std::vector<TNVLCompressedStreamBlockHeader> FHeaders;
  std::vector<int64_t> FPositions;
  int64_t FCount = 0;
};

// One entry of the search planner's working set: a filter expression, or a bound
// on the leading columns of an index key. The expression engine fills the public
// fields of index conditions directly.
class TNVLScanSearchCondition {
 public:
  explicit TNVLScanSearchCondition(bool keyBufferBorrowed = false) : KeyBufferBorrowed(keyBufferBorrowed) {}
  ~TNVLScanSearchCondition();
  TNVLScanSearchCondition(const TNVLScanSearchCondition&) = delete;
  TNVLScanSearchCondition& operator=(const TNVLScanSearchCondition&) = delete;

  // Releases the key buffer unless it is borrowed or absent.
  void ClearKeyRecordBuffer();
  // Takes an owned copy of the source's key buffer (so the result never borrows)
  // and copies every other field and both lists; the expression is shared.
  void Assign(const TNVLScanSearchCondition& source);

  TNVLExpression* Expression = nullptr;  // not owned; null for an index condition
  TNVLSearchCondition SearchCondition = scNone;
  uint8_t* KeyRecordBuffer = nullptr;  // from MemoryManager
  int32_t KeyRecordBufferSize = 0;
  int32_t KeyFieldCount = 0;
  int32_t IndexID = -1;
  bool CreatedFromExpression = false;
  // Parallel lists: the expression each recorded node was taken from, and the node.
  std::vector<TNVLExpression*> ExtractedFromExpressions;
  std::vector<TNVLExprNode*> ExtractedNodes;
  bool KeyBufferBorrowed;
};

// The planner's working set of owned conditions. The planner adds the filter and
// key conditions, lets the expressions propose index conditions, chooses at most
// two (ChosenA, ChosenB; -1 = none), removes the rest, takes the chosen nodes out
// of the expressions for the scan and gives them back afterwards.
class TNVLScanSearchConditionArray {
 public:
  TNVLScanSearchConditionArray() = default;
  TNVLScanSearchConditionArray(const TNVLScanSearchConditionArray&) = delete;
  TNVLScanSearchConditionArray& operator=(const TNVLScanSearchConditionArray&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TNVLScanSearchCondition* Items(int32_t index) const { return FItems[static_cast<size_t>(index)].get(); }

  void AddExpression(TNVLExpression* expression);
  // Appends an owned copy; 10388 for a condition with neither expression nor index.
  void AddCondition(const TNVLScanSearchCondition& condition);
  // 10413 for an index outside 0 to Count() - 1.
  void Delete(int32_t index);

  void CreateIndexScanConditionsFromExpressions(TNVLIndexDefs& indexDefs, int32_t sessionID);
  void TryToExtendMultiFieldIndexCondition(int32_t index, TNVLIndexDef& indexDef,
                                           const std::vector<TNVLExpression*>& expressions);
  void RemoveUnusedConditionsCreatedFromExpressions(int32_t& chosenA, int32_t& chosenB);
  void ExtractChosenConditionsFromExpressions(int32_t chosenA, int32_t chosenB);
  void ReturnExtractedConditionsToExpressions(int32_t chosenA, int32_t chosenB);

 private:
  std::vector<std::unique_ptr<TNVLScanSearchCondition>> FItems;
};

// The index position of the record a cursor last fetched through an index; the
// B-tree index reuses the key path when index, record id and change counter match.
// The key path's class belongs to the storage engine, which installs a path
// together with the routine that frees it.
class TNVLIndexPositionCache {
 public:
  using TKeyPathFree = void (*)(TNVLKeyPath*);

  TNVLIndexPositionCache() = default;
  ~TNVLIndexPositionCache();
  TNVLIndexPositionCache(const TNVLIndexPositionCache&) = delete;
  TNVLIndexPositionCache& operator=(const TNVLIndexPositionCache&) = delete;

  TNVLKeyPath* KeyPath() const { return FKeyPath; }
  // Frees the current path and takes ownership of `path`.
  void SetKeyPath(TNVLKeyPath* path, TKeyPathFree freePath);

  int32_t IndexID = -1;
  TNVLPageItemID RecordID;
  // The table's change generation when the path was taken (it only grows, so a
  // reloaded or reset change counter never makes a stale path look current).
  int64_t ChangeCounter = -1;

 private:
  TNVLKeyPath* FKeyPath = nullptr;
  TKeyPathFree FFreeKeyPath = nullptr;
};

// ===========================================================================
// End of shared containers and engine enumerations
// ===========================================================================

// ===========================================================================
// BLOB descriptor
// ===========================================================================

// Where and how one BLOB value is stored in its host stream. The compression
// algorithm holds a TNVLCompressionAlgorithm (unit NVLCompression).
struct TNVLBLOBDescriptor {
  int32_t BlockSize = 0;    // uncompressed bytes per block
  int64_t BlockCount = 0;   // blocks in the host
  int64_t Size = 0;         // uncompressed size of the value
  int64_t StartOffset = 0;  // host position of the first byte or block header
  uint8_t CompressionAlgorithm = 0;
  uint8_t CompressionLevel = 0;  // 0 to 9
};

// ===========================================================================
// End of the BLOB descriptor
// ===========================================================================

}  // namespace nvl
