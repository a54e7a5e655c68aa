/*
 * Holds the parts of a table engine that do not depend on the storage format: the record
 * visibility bitmap, record buffer conversion, autoincrement values, index bookkeeping, constraint
 * checks and the engine lock with its table list. A table's managers reach each other through the
 * shared TableData pointer, so a constraint check asks it for duplicates and a temporary index
 * compares its own generation with the table's. Index definitions exist twice, once in the
 * manager's list and once as a copy in each open index, and the index manager carries changes
 * between the two. Constraints are linked by object id, so fields and indexes must be in place
 * before they are linked. The database lock can be taken again by the thread that holds it, and it
 * is given up in full around a sleep.
 */
#include "nivoladb/storage/NVLBaseEngine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "nivoladb/storage/NVLEnvironment.h"
#include "nivoladb/storage/NVLStorageErrors.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/classes/Lists.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Endian.h"
#include "platform/win/Locale.h"

namespace nvl {

std::atomic<bool> IsDesignMode{false};

// Gives -2 when there is no cursor or no session, so callers can pass a null cursor without a
// test.
int32_t CursorSessionID(const TNVLCursor* cursor) {
  return cursor && cursor->Session ? cursor->Session->SessionID : -2;
}

TNVLBLOBStreamFactory NVLBLOBStreamFactory = nullptr;
bool (*SessionDiskSettings)(TNVLBaseSession& session, TNVLSessionDiskSettings& settings) = nullptr;

// A missing cursor or session counts as being outside a transaction.
bool CursorInTransaction(const TNVLCursor* cursor) {
  return cursor && cursor->Session && cursor->Session->InTransaction;
}

// ===========================================================================
// Bitmap numbers of index positions
// ===========================================================================

int64_t BitmapRecNoFromEntryNumbers(const int32_t* entryNos, int32_t levelCount, int32_t maxEntriesPerPage) {
  // Reads the entry numbers from root to leaf as the digits of one number in base
  // maxEntriesPerPage + 1. With 9 entries per page the base is 10, and the path {0, 2} gives 1 and
  // then 1 * 10 + 3 = 13. Each digit is the entry number plus one, so a leading entry 0 still
  // counts: {2} gives 3, not 13. For paths of equal depth the numbers rise in key order, which is
  // what lets a search over the bits follow the index.
  const int64_t base = vcl::CheckedAdd<int64_t>(maxEntriesPerPage, 1);
  int64_t result = 0;
  for (int32_t i = 0; i < levelCount; ++i)
    result = vcl::CheckedAdd<int64_t>(vcl::CheckedMul<int64_t>(result, base),
                                      vcl::CheckedAdd<int64_t>(entryNos[i], 1));
  return result;
}

// The inverse of BitmapRecNoFromEntryNumbers: takes the digits off from the leaf end and puts each
// in front of the others. In base 10, 13 gives 3 and then 1, so the path is {0, 2}. A number of 0
// or less gives an empty path.
std::vector<int32_t> EntryNumbersFromBitmapRecNo(int64_t recNo, int32_t maxEntriesPerPage) {
  std::vector<int32_t> digits;
  const int64_t base = static_cast<int64_t>(maxEntriesPerPage) + 1;
  // With base 1 the division below would leave recNo as it is and the loop would not end.
  if (base < 2) return digits;
  while (recNo > 0) {
    const int64_t digit = recNo % base;
    // Digits are stored plus one, so a 0 cannot come from a real path: 20 in base 10 gives the
    // empty path instead of entry -1.
    if (digit == 0) return {};
    digits.insert(digits.begin(), static_cast<int32_t>(digit - 1));
    recNo /= base;
  }
  return digits;
}

// ===========================================================================
// Record visibility bitmap
// ===========================================================================

namespace {
void BitmapClear(TNVLRecordBitmap* bitmap) { bitmap->Clear(); }
void BitmapFree(TNVLRecordBitmap* bitmap) { delete bitmap; }
const TNVLRecordBitmapRoutines kBitmapRoutines{&BitmapClear, &BitmapFree};
}  // namespace

TNVLRecordBitmap::TNVLRecordBitmap(TNVLTableData* tableData) : TableData(tableData) {
  // The other methods use TableData without a test, so a null table is refused here.
  if (!tableData) throw ENVLException(10425, "Nil pointer occured");
}

// The table of routines has static storage, so the pointer stays good after the bitmap it was
// asked for is gone.
const TNVLRecordBitmapRoutines* TNVLRecordBitmap::Routines() { return &kBitmapRoutines; }

// The bit array counts in 32 bits, so the 64-bit size goes through a checked cast instead of being
// cut.
void TNVLRecordBitmap::SetSize(int64_t size) { Bits.SetSize(vcl::CheckedCast<int32_t>(size)); }

// With no bits left, BitOf finds no place for any record, so every record reads as not visible
// until the bitmap is filled again. Complete is reset so that the empty state is not taken for a
// finished result.
void TNVLRecordBitmap::Clear() {
  Complete = false;
  Bits.SetSize(0);
}

// Tests for equality with the table's generation, so any move of that generation makes the bitmap
// outdated, even when the change did not touch a visible record.
bool TNVLRecordBitmap::GetOutdated() const { return ChangeStamp != TableData->GetGeneration(); }

// Turns a 64-bit bitmap number into a bit number, or -1 when the bits do not reach that far. With
// 100 bits, 99 stays 99 and 100 gives -1. The cast cannot lose anything, because the value is
// below a 32-bit size by then.
int32_t TNVLRecordBitmap::BitOf(int64_t bitmapRecNo) const {
  if (bitmapRecNo < 0 || bitmapRecNo >= Bits.GetSize()) return -1;
  return static_cast<int32_t>(bitmapRecNo);
}

// Maps the record to its bit and the bit to its place among the set bits. That place counts from 0
// and record numbers count from 1, hence the + 1. A record outside the bits gives -1.
int64_t TNVLRecordBitmap::GetRecNoByRecordID(TNVLPageItemID recordID) const {
  const int32_t bit = BitOf(TableData->GetBitmapRecNoByRecordID(recordID));
  return bit < 0 ? -1 : static_cast<int64_t>(Bits.GetBitPositionByBitNo(bit)) + 1;
}

// The same sum from a place in an index. It means something only while the bits were numbered by
// positions of that same index.
int64_t TNVLRecordBitmap::GetRecNoByIndexPos(int32_t indexID, const TNVLKeyPath* position) const {
  const int32_t bit = BitOf(TableData->GetBitmapRecNoByIndexPosition(indexID, position));
  return bit < 0 ? -1 : static_cast<int64_t>(Bits.GetBitPositionByBitNo(bit)) + 1;
}

namespace {
// The select position of the recNo-th set bit; out-of-range numbers go to the
// bit array as -1 so that it raises its own error.
int32_t SelectPosition(int64_t recNo) {
  // Record number 1 gives position 0. Both 0 and a number above INT32_MAX give -1, so the cast
  // below does not wrap into a position that looks valid.
  if (recNo < 1 || recNo > INT32_MAX) return -1;
  return static_cast<int32_t>(recNo - 1);
}
}  // namespace

// Goes the way of GetRecNoByRecordID backwards: from record number to set bit, then from bit to
// record id.
TNVLPageItemID TNVLRecordBitmap::GetRecordIDByRecNo(int64_t recNo) const {
  TNVLPageItemID id;
  TableData->GetRecordIDByBitmapRecNo(Bits.GetBitNoByBitPosition(SelectPosition(recNo)), id);
  return id;
}

void TNVLRecordBitmap::GetIndexPosByRecNo(int32_t indexID, int64_t recNo, TNVLKeyPath* position) const {
  TableData->GetIndexPositionByBitmapRecNo(indexID, Bits.GetBitNoByBitPosition(SelectPosition(recNo)), position);
}

// A record the bits do not reach is reported as not visible; it is no error.
bool TNVLRecordBitmap::IsRecordVisible(TNVLPageItemID recordID) const {
  const int32_t bit = BitOf(TableData->GetBitmapRecNoByRecordID(recordID));
  return bit >= 0 && Bits.GetBit(bit);
}

bool TNVLRecordBitmap::IsRecordVisible(int32_t indexID, const TNVLKeyPath* position) const {
  const int32_t bit = BitOf(TableData->GetBitmapRecNoByIndexPosition(indexID, position));
  return bit >= 0 && Bits.GetBit(bit);
}

// Sets one bit and lengthens the array when needed. With 8 bits, showing number 20 grows the array
// to 21 bits first. A negative number, which stands for no place in the bitmap, is ignored.
void TNVLRecordBitmap::SetBitGrowing(int64_t bitmapRecNo, bool value) {
  if (bitmapRecNo < 0) return;
  if (bitmapRecNo >= Bits.GetSize()) {
    // A number past the end already reads as not visible, so hiding it needs no growth.
    if (!value) return;
    Bits.SetSize(vcl::CheckedCast<int32_t>(vcl::CheckedAdd<int64_t>(bitmapRecNo, 1)));
  }
  Bits.SetBit(static_cast<int32_t>(bitmapRecNo), value);
}

void TNVLRecordBitmap::ShowRecord(TNVLPageItemID recordID) {
  // In an index-ordered bitmap the bits stand for index positions, and a number made from a record
  // id would hit the wrong one. The bitmap is emptied instead, which also resets Complete, so it
  // has to be filled anew.
  if (IndexOrdered) {
    Clear();
    return;
  }
  SetBitGrowing(TableData->GetBitmapRecNoByRecordID(recordID), true);
}

void TNVLRecordBitmap::HideRecord(TNVLPageItemID recordID) {
  // As in ShowRecord by record id: a record id cannot be turned into a bit of an index-ordered
  // bitmap, so the whole bitmap is given up.
  if (IndexOrdered) {
    Clear();
    return;
  }
  SetBitGrowing(TableData->GetBitmapRecNoByRecordID(recordID), false);
}

// Needs no IndexOrdered test, because the number is taken from the index position itself.
void TNVLRecordBitmap::ShowRecord(int32_t indexID, const TNVLKeyPath* position) {
  SetBitGrowing(TableData->GetBitmapRecNoByIndexPosition(indexID, position), true);
}

void TNVLRecordBitmap::HideRecord(int32_t indexID, const TNVLKeyPath* position) {
  SetBitGrowing(TableData->GetBitmapRecNoByIndexPosition(indexID, position), false);
}

namespace {
// Find from a start bit that may lie beyond the bits: forward there is nothing
// after it; backward every bit lies before it.
bool FindFrom(const TNVLBitsArray& bits, bool first, bool forward, int64_t startBit, int32_t& bitNo) {
  // A search from the end passes 0 as its start bit, whatever startBit holds.
  if (first) return bits.Find(true, forward, 0, bitNo);
  if (startBit >= bits.GetSize()) return forward ? false : bits.Find(true, false, 0, bitNo);
  // The mirror of the case above: before the first bit, a forward search covers all bits and a
  // backward search has nothing left.
  if (startBit < 0) return forward ? bits.Find(true, true, 0, bitNo) : false;
  return bits.Find(false, forward, static_cast<int32_t>(startBit), bitNo);
}
}  // namespace

bool TNVLRecordBitmap::FindRecord(bool first, bool forward, TNVLPageItemID startRecordID,
                                  TNVLPageItemID& recordID) const {
  // The start record is looked up only when the search goes on from it, so startRecordID need not
  // be set when first is true. recordID is written only when a bit is found.
  const int64_t start = first ? 0 : TableData->GetBitmapRecNoByRecordID(startRecordID);
  int32_t bit = -1;
  if (!FindFrom(Bits, first, forward, start, bit)) return false;
  TableData->GetRecordIDByBitmapRecNo(bit, recordID);
  return true;
}

bool TNVLRecordBitmap::FindRecord(bool first, bool forward, const TNVLKeyPath* startPosition,
                                  TNVLKeyPath* resultPosition, int32_t indexID) const {
  // As above, startPosition is read only when first is false, and resultPosition is filled only on
  // success.
  const int64_t start = first ? 0 : TableData->GetBitmapRecNoByIndexPosition(indexID, startPosition);
  int32_t bit = -1;
  if (!FindFrom(Bits, first, forward, start, bit)) return false;
  TableData->GetIndexPositionByBitmapRecNo(indexID, bit, resultPosition);
  return true;
}

// ===========================================================================
// Record store
// ===========================================================================

void TNVLBaseRecordManager::IncChangeCounter() {
  // The stored counter wraps like the engine's 32-bit counter; the generation
  // never does.
  FChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(FChangeCounter) + 1u);
  FGeneration = vcl::CheckedAdd<int64_t>(FGeneration, 1);
}

// The generation moves even when the counter gets the value it already had or a lower one, so
// stamps taken from the generation before this call no longer match.
void TNVLBaseRecordManager::SetChangeCounter(int32_t value) {
  FChangeCounter = value;
  FGeneration = vcl::CheckedAdd<int64_t>(FGeneration, 1);
}

// ===========================================================================
// Field manager
// ===========================================================================

TNVLBaseFieldManager::TNVLBaseFieldManager(TNVLTableData* tableData)
    : FieldDefs(std::make_unique<TNVLFieldDefs>()), TableData(tableData) {}

// The order matters: offsets and autoincrement slots are worked out from the definitions just
// read. The last step sets the slots back to the initial values, so LoadMostUpdated has to come
// after this call or its values are lost.
void TNVLBaseFieldManager::LoadMetadata(vcl::TStream& stream) {
  FieldDefs->LoadFromStream(stream);
  RecalcFieldOffsets();
  InitLastAutoIncValues();
}

void TNVLBaseFieldManager::SaveMetadata(vcl::TStream& stream) const { FieldDefs->SaveToStream(stream); }

// The block is a 4-byte count followed by 8 bytes for each value, so three slots take 4 + 8 * 3 =
// 28 bytes.
int32_t TNVLBaseFieldManager::GetMostUpdatedSize() const {
  return vcl::CheckedAdd<int32_t>(4, vcl::CheckedMul<int32_t>(8, static_cast<int32_t>(LastAutoincValues.size())));
}

// Reads the block SaveMostUpdated writes and moves offset past it. On bad data it raises before it
// changes the values or the offset.
void TNVLBaseFieldManager::LoadMostUpdated(const uint8_t* buffer, int32_t bufferSize, int32_t& offset) {
  if (offset < 0 || bufferSize - offset < 4) NVLRaise(TNVLError::InvalidMostUpdatedData);
  const int32_t n = static_cast<int32_t>(vcl::LoadLE32(buffer + offset));
  // Dividing the room left, instead of multiplying the count that was read, keeps a huge count
  // from overflowing. With 28 bytes left, (28 - 4) / 8 = 3 values fit, so a count of 4 is refused.
  if (n < 0 || (bufferSize - offset - 4) / 8 < n) NVLRaise(TNVLError::InvalidMostUpdatedData);
  // The stored count decides the number of slots, and it may differ from the number of fields.
  // This is why GetNextAutoincVal tests the field number against both.
  LastAutoincValues.resize(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    LastAutoincValues[static_cast<size_t>(i)] = static_cast<int64_t>(vcl::LoadLE64(buffer + offset + 4 + 8 * i));
  offset += 4 + 8 * n;
}

void TNVLBaseFieldManager::SaveMostUpdated(uint8_t* buffer, int32_t bufferSize, int32_t& offset) const {
  const int32_t size = GetMostUpdatedSize();
  // Tested before the first byte is stored, so a buffer that is too small is left as it was.
  if (offset < 0 || bufferSize - offset < size) throw ENVLException(10441, "Buffer size exceeded");
  vcl::StoreLE32(buffer + offset, static_cast<uint32_t>(LastAutoincValues.size()));
  for (size_t i = 0; i < LastAutoincValues.size(); ++i)
    vcl::StoreLE64(buffer + offset + 4 + 8 * i, static_cast<uint64_t>(LastAutoincValues[i]));
  offset += size;
}

// Every field gets a slot, autoincrement or not, so that the slots can be addressed by field
// number. A slot holds the last value given out, not the next: with initial value 0 and increment
// 1, the first record gets 1.
void TNVLBaseFieldManager::InitLastAutoIncValues() {
  LastAutoincValues.assign(static_cast<size_t>(FieldDefs->GetCount()), 0);
  for (int32_t i = 0; i < FieldDefs->GetCount(); ++i) {
    const TNVLFieldDef* f = FieldDefs->GetDef(i);
    if (IsAutoincFieldType(f->AdvancedFieldType)) LastAutoincValues[static_cast<size_t>(i)] = f->AutoincInitialValue;
  }
}

namespace {
// Both conversions take one pass over the fields while the fields lie one after
// another from the null bitmap on (as RecalcFieldOffsets lays them out): every
// byte of the target is then written by the field that covers it, and no size
// has to be summed first. Any other layout takes the general form, which
// clears the whole target first. Every field moves its disk size; a memory
// field holds the rest of its bytes as 0. Fields whose bytes lie one after
// another on both sides, with the same size on both, move as one run (a
// record of fixed-size fields is then a single copy).
template <bool ToMemory>
void ConvertRecordBuffer(const TNVLFieldDefs& defs, const uint8_t* source, uint8_t* dest) {
  // An example to memory: a 1-byte bitmap, a 4-byte field, a field of 10 bytes on disk and 12 in
  // memory, and another 4-byte field. Bitmap and first field join into a run of 5 bytes. The
  // second field ends that run: 5 bytes are copied, then its 10 bytes to offset 5, and 2 zero
  // bytes follow at 15. The next run starts at source 15 and target 17, and its 4 bytes are copied
  // after the loop.
  const int32_t count = defs.GetCount();
  const int32_t bitmap = defs.GetNullBitmapSize();
  auto to = [](const TNVLFieldDef* f) { return ToMemory ? f->MemoryOffset : f->DiskOffset; };
  auto from = [](const TNVLFieldDef* f) { return ToMemory ? f->DiskOffset : f->MemoryOffset; };
  // The run not yet copied: runLength bytes from source + runFrom to dest + runTo.
  int32_t runFrom = 0, runTo = 0, runLength = bitmap;
  int32_t at = bitmap;
  for (int32_t i = 0; i < count; ++i) {
    const TNVLFieldDef* f = defs.GetDef(i);
    const int32_t width = ToMemory ? f->MemoryDataSize : f->DiskDataSize;
    // This can turn up after some fields have already moved. That does no harm, because the
    // general form clears the target and copies the bitmap and every field from the start.
    if (to(f) != at || f->DiskDataSize < 0 || f->DiskDataSize > width) {
      const int32_t size = ToMemory ? defs.GetMemoryRecordBufferSize() : defs.GetDiskRecordBufferSize();
      std::memset(dest, 0, static_cast<size_t>(size));
      std::memcpy(dest, source, static_cast<size_t>(bitmap));
      for (int32_t j = 0; j < count; ++j) {
        const TNVLFieldDef* g = defs.GetDef(j);
        std::memcpy(dest + to(g), source + from(g), static_cast<size_t>(g->DiskDataSize));
      }
      return;
    }
    // A field joins the run only when its source follows the run directly and it needs no padding.
    // Its target place is already known to follow, since it equals at.
    if (from(f) == runFrom + runLength && f->DiskDataSize == width) {
      runLength += width;
    } else {
      // The waiting run goes first, then the field by itself. The new run starts behind the field
      // on both sides with length 0, so the next field can join it.
      std::memcpy(dest + runTo, source + runFrom, static_cast<size_t>(runLength));
      std::memcpy(dest + at, source + from(f), static_cast<size_t>(f->DiskDataSize));
      // Padding exists only in memory; on the way to disk the width is the disk size itself.
      if (ToMemory) std::memset(dest + at + f->DiskDataSize, 0, static_cast<size_t>(width - f->DiskDataSize));
      runFrom = from(f) + f->DiskDataSize;
      runTo = at + width;
      runLength = 0;
    }
    at += width;
  }
  // Copies what the loop left waiting. When every field joined the first run, this is the only
  // copy made.
  std::memcpy(dest + runTo, source + runFrom, static_cast<size_t>(runLength));
}
}  // namespace

void TNVLBaseFieldManager::DiskRecordBufferToMemRecordBuffer(const uint8_t* source, uint8_t* dest) const {
  ConvertRecordBuffer<true>(*FieldDefs, source, dest);
}

void TNVLBaseFieldManager::MemRecordBufferToDiskRecordBuffer(const uint8_t* source, uint8_t* dest) const {
  ConvertRecordBuffer<false>(*FieldDefs, source, dest);
}

// Compares two memory buffers byte by byte, not by the meaning of the values. Each field is
// compared over its disk size, so its padding in memory does not count. The bytes of a null field
// do count: two nulls over different bytes are unequal.
bool TNVLBaseFieldManager::CompareRecordBuffers(const uint8_t* a, const uint8_t* b) const {
  if (std::memcmp(a, b, static_cast<size_t>(FieldDefs->GetNullBitmapSize())) != 0) return false;
  for (int32_t i = 0; i < FieldDefs->GetCount(); ++i) {
    const TNVLFieldDef* f = FieldDefs->GetDef(i);
    if (std::memcmp(a + f->MemoryOffset, b + f->MemoryOffset, static_cast<size_t>(f->DiskDataSize)) != 0)
      return false;
  }
  return true;
}

// Stops at the first BLOB field, so only that field's block size is tested here.
bool TNVLBaseFieldManager::BlobFieldsPresent() const {
  for (int32_t i = 0; i < FieldDefs->GetCount(); ++i) {
    const TNVLFieldDef* f = FieldDefs->GetDef(i);
    if (IsBLOBFieldType(f->BaseFieldType)) {
      if (f->BlobBlockSize == 0)
        throw ENVLException(10421, "BLOB block size should be > 0 for field %s", {f->Name()});
      return true;
    }
  }
  return false;
}

// Writes the default over whatever the field holds, without a look at its null flag. It therefore
// belongs before the caller's own values are put into the buffer. Fields without a default, or
// with a null one, keep their bytes and their flag.
void TNVLBaseFieldManager::ApplyDefaultValuesToRecordBuffer(TNVLBaseSession*, uint8_t* buffer) {
  for (int32_t i = 0; i < FieldDefs->GetCount(); ++i) {
    const TNVLFieldDef* f = FieldDefs->GetDef(i);
    if (!f->DefaultValue || f->DefaultValue->GetIsNull()) continue;
    // A default longer than the field is cut. A shorter one leaves the rest of the field 0, from
    // the memset below.
    const int32_t n = std::min(f->DefaultValue->DataSize(), f->MemoryDataSize);
    std::memset(buffer + f->MemoryOffset, 0, static_cast<size_t>(f->MemoryDataSize));
    std::memcpy(buffer + f->MemoryOffset, f->DefaultValue->Data(), static_cast<size_t>(n));
    SetNullFlag(false, i, buffer);
  }
}

// A null autoincrement field gets the next value of its sequence, and a field that already has a
// value pushes the sequence up to it. The null flags must therefore be right before this runs.
void TNVLBaseFieldManager::ApplyAutoincsToRecordBuffer(TNVLBaseSession* session, uint8_t* buffer) {
  for (int32_t i = 0; i < FieldDefs->GetCount(); ++i) {
    const TNVLFieldDef* f = FieldDefs->GetDef(i);
    if (!IsAutoincFieldType(f->AdvancedFieldType)) continue;
    // Values pass through an 8-byte scratch buffer, so no more than 8 bytes of a field are moved.
    // The low byte comes first, so a 4-byte field takes the low half of the value.
    const size_t width = static_cast<size_t>(std::clamp(f->MemoryDataSize, 0, 8));
    uint8_t bytes[8] = {};
    if (CheckNullFlag(i, buffer)) {
      vcl::StoreLE64(bytes, static_cast<uint64_t>(GetNextAutoinc(session, i)));
      std::memcpy(buffer + f->MemoryOffset, bytes, width);
      SetNullFlag(false, i, buffer);
    } else {
      std::memcpy(bytes, buffer + f->MemoryOffset, width);
      // Keeps later generated values clear of one given by hand: with the last value at 5 and an
      // increment of 1, a record that brings 100 makes the next generated value 101.
      UpdateLastAutoinc(session, i, static_cast<int64_t>(vcl::LoadLE64(bytes)));
    }
  }
}

// Moves the sequence on and returns the new value. Nothing here gives a number back, so one drawn
// for a record that is not stored in the end leaves a gap.
int64_t TNVLBaseFieldManager::GetNextAutoincVal(int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FieldDefs->GetCount()) NVLRaise(TNVLError::FieldNoOutOfRange, {fieldNo});
  if (fieldNo >= static_cast<int32_t>(LastAutoincValues.size()))
    NVLRaise(TNVLError::FieldNotFound, {fieldNo});
  const TNVLFieldDef* f = FieldDefs->GetDef(fieldNo);
  int64_t& last = LastAutoincValues[static_cast<size_t>(fieldNo)];
  // An increment of 0 counts as 1, since otherwise the same value would be given out again and
  // again.
  last = vcl::CheckedAdd<int64_t>(last, f->AutoincIncrement == 0 ? 1 : f->AutoincIncrement);
  // A maximum of 0 means no limit. With maximum 10, increment 3 and last value 9, the sum is 12: a
  // cycled field starts again at its minimum value, any other raises.
  if (f->AutoincMaxValue != 0 && last > f->AutoincMaxValue) {
    if (!f->AutoincCycled) throw ENVLException(20160, "Autoinc max value exceeded for field '%s'", {f->Name()});
    last = f->AutoincMinValue;
  }
  return last;
}

// Files the value in the session under the field's object id, where GetLastAutoinc finds it.
// Without a session there is nothing to remember.
void TNVLBaseFieldManager::GiveSessionSequenceValue(TNVLBaseSession* session, int32_t fieldNo, int64_t value) {
  if (!session) return;
  session->SetObject(
      std::make_unique<TNVLSessionNamedObjectSequenceValue>(FieldDefs->GetDef(fieldNo)->ObjectID, value));
}

int64_t TNVLBaseFieldManager::GetNextAutoinc(TNVLBaseSession* session, int32_t fieldNo) {
  const int64_t v = GetNextAutoincVal(fieldNo);
  GiveSessionSequenceValue(session, fieldNo, v);
  return v;
}

// Answers from the session's own memory, not from the table's slot, so values drawn by other
// sessions do not show. It raises when there is no session or the session has not drawn or stored
// a value for this field yet.
int64_t TNVLBaseFieldManager::GetLastAutoinc(TNVLBaseSession* session, int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= FieldDefs->GetCount()) NVLRaise(TNVLError::FieldNoOutOfRange, {fieldNo});
  const TNVLFieldDef* f = FieldDefs->GetDef(fieldNo);
  auto* held = session ? dynamic_cast<TNVLSessionNamedObjectSequenceValue*>(session->GetObjectByID(f->ObjectID))
                       : nullptr;
  if (!held)
    throw ENVLException(30012, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
                        {f->Name()});
  return held->Value;
}

void TNVLBaseFieldManager::UpdateLastAutoinc(TNVLBaseSession* session, int32_t fieldNo, int64_t value) {
  if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(LastAutoincValues.size()))
    NVLRaise(TNVLError::FieldNotFound, {fieldNo});
  // The sequence only moves up here. A value that is equal or lower changes neither the slot nor
  // what the session remembers.
  if (value > LastAutoincValues[static_cast<size_t>(fieldNo)]) {
    LastAutoincValues[static_cast<size_t>(fieldNo)] = value;
    GiveSessionSequenceValue(session, fieldNo, value);
  }
}

// ===========================================================================
// Abstract index
// ===========================================================================

void TNVLIndex::CreateIndex(TNVLCursor*, TNVLIndexDef& indexDef) {
  // When the caller passes the index's own definition, replacing it would destroy the object that
  // indexDef refers to while the caller still uses it.
  if (IndexDef.get() == &indexDef) return;
  auto copy = std::make_unique<TNVLIndexDef>();
  copy->Assign(indexDef);
  IndexDef = std::move(copy);
}

// The index works on its own copy of the definition. Later changes to either one do not reach the
// other unless the index manager carries them over.
void TNVLIndex::OpenIndex(const TNVLIndexDef& indexDef) {
  auto copy = std::make_unique<TNVLIndexDef>();
  copy->Assign(indexDef);
  IndexDef = std::move(copy);
}

// ===========================================================================
// Index manager
// ===========================================================================

TNVLBaseIndexManager::TNVLBaseIndexManager(TNVLTableData* tableData, TNVLPageManager* temporaryPageManager)
    : TableData(tableData),
      IndexDefs(std::make_unique<TNVLIndexDefs>()),
      PageManager(tableData ? tableData->PageManager : nullptr),
      TemporaryPageManager(temporaryPageManager) {}

// Open indexes are destroyed first, while the manager's other members still exist for them to use.
TNVLBaseIndexManager::~TNVLBaseIndexManager() { OpenIndexes.clear(); }

void TNVLBaseIndexManager::LoadMetadata(vcl::TStream& stream) { IndexDefs->LoadFromStream(stream); }
void TNVLBaseIndexManager::SaveMetadata(vcl::TStream& stream) const { IndexDefs->SaveToStream(stream); }
void TNVLBaseIndexManager::CreateIndexDefs(const TNVLIndexDefs& indexDefs) { IndexDefs->Assign(indexDefs); }

// An index without a definition counts as permanent.
TNVLPageManager* TNVLBaseIndexManager::GetPageManager(const TNVLIndex& index) const {
  return index.IndexDef && index.IndexDef->Temporary ? TemporaryPageManager : PageManager;
}

void TNVLBaseIndexManager::CreateIndexesByIndexDefs(TNVLCursor* cursor) {
  for (int32_t i = 0; i < IndexDefs->GetCount(); ++i) {
    // InternalCreateIndex replaces the stored definition on success and deletes it on failure. It
    // must be given a copy, since a reference into the list would be left dangling.
    TNVLIndexDef work;
    work.Assign(*IndexDefs->GetDef(i));
    InternalCreateIndex(cursor, work);
  }
}

int32_t TNVLBaseIndexManager::FindIndex(const vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                                        const vcl::TStringList& caseFlags, int32_t sessionID,
                                        const TNVLFieldDefs& fieldDefs) const {
  return IndexDefs->FindIndex(&fieldNames, &ascDesc, &caseFlags, sessionID, &fieldDefs);
}

bool TNVLBaseIndexManager::IsIndexExists(const vcl::TStringList& fieldNames, const vcl::TStringList& ascDesc,
                                         const vcl::TStringList& caseFlags, int32_t sessionID,
                                         const TNVLFieldDefs& fieldDefs) const {
  return FindIndex(fieldNames, ascDesc, caseFlags, sessionID, fieldDefs) != -1;
}

// Looks for a fitting index first and makes a temporary one only when there is none; created tells
// the caller which of the two happened. The cursor's own table fields take precedence over the
// table's.
int32_t TNVLBaseIndexManager::FindOrCreateIndex(TNVLCursor* cursor, const vcl::TStringList& fieldNames,
                                                const vcl::TStringList& ascDesc, const vcl::TStringList& caseFlags,
                                                bool& created) {
  const TNVLFieldDefs& fields = cursor && cursor->TableFieldDefs ? *cursor->TableFieldDefs
                                                                 : *TableData->FieldManager->FieldDefs;
  const int32_t id = FindIndex(fieldNames, ascDesc, caseFlags, CursorSessionID(cursor), fields);
  if (id != -1) {
    created = false;
    return id;
  }
  created = true;
  return CreateTemporaryIndex(cursor, fieldNames, ascDesc, caseFlags);
}

int32_t TNVLBaseIndexManager::CreateTemporaryIndex(TNVLCursor* cursor, const vcl::TStringList& fieldNames,
                                                   const vcl::TStringList& ascDesc,
                                                   const vcl::TStringList& caseFlags) {
  TNVLIndexDef def;
  std::string name;
  // Definitions are also looked up by name, so a new name is drawn until none of them has it.
  do {
    name = GetTemporaryName("TEMPORARY_INDEX_");
  } while (IndexDefs->GetDefByName(name));
  def.SetName(name);
  def.Temporary = true;
  def.IndexType = 0;
  def.Unique = false;
  def.Primary = false;
  def.AssignByNames(fieldNames, ascDesc, caseFlags);
  def.OwnerSessionID = CursorSessionID(cursor);
  def.ChangeStamp = TableData->RecordManager ? TableData->RecordManager->GetChangeCounter() : 0;
  return CreateIndex(cursor, def);
}

// The definition gets its new object id and goes into the list before the index is built, because
// InternalCreateIndex finds it there by that id, both to store the result and to remove it on
// failure.
int32_t TNVLBaseIndexManager::CreateIndex(TNVLCursor* cursor, const TNVLIndexDef& indexDef) {
  TNVLIndexDef work;
  work.Assign(indexDef);
  work.ObjectID = TableData->DatabaseData->GetNewObjectId();
  auto stored = std::make_unique<TNVLIndexDef>();
  stored->Assign(work);
  IndexDefs->Add(std::move(stored));
  // The index is built from the table as it is now. Noting that generation keeps
  // SynchronizeTemporaryIndexes from rebuilding it at once.
  if (work.Temporary) FTemporaryGenerations[work.ObjectID] = TableData->GetGeneration();
  InternalCreateIndex(cursor, work);
  return work.ObjectID;
}

// Builds the index with an object that lives only for this call; a later OpenIndex makes the
// lasting one from the stored definition. When the build fails, the definition and the noted
// generation go too, so no entry stays for an index that does not exist.
void TNVLBaseIndexManager::InternalCreateIndex(TNVLCursor* cursor, TNVLIndexDef& indexDef) {
  std::unique_ptr<TNVLIndex> index = NewIndexObject();
  try {
    index->CreateIndex(cursor, indexDef);
  } catch (...) {
    const int32_t n = IndexDefs->GetDefNumberByObjectId(indexDef.ObjectID);
    if (n >= 0) IndexDefs->Delete(n);
    FTemporaryGenerations.erase(indexDef.ObjectID);
    throw;
  }
  // Building can fill in the definition, for instance its root page number, so the worked copy
  // replaces the stored one. Its place is looked up by id again after the build.
  const int32_t n = IndexDefs->GetDefNumberByObjectId(indexDef.ObjectID);
  if (n >= 0) {
    auto stored = std::make_unique<TNVLIndexDef>();
    stored->Assign(indexDef);
    IndexDefs->SetIndexDef(n, std::move(stored));
  }
}

TNVLIndex* TNVLBaseIndexManager::FindOpenIndex(int32_t objectID) const {
  for (const auto& index : OpenIndexes)
    if (index->IndexDef && index->IndexDef->ObjectID == objectID) return index.get();
  return nullptr;
}

// The index joins the open list only after its OpenIndex has succeeded, so a failed open leaves
// nothing behind.
TNVLIndex* TNVLBaseIndexManager::InternalOpenIndex(int32_t objectID) {
  auto* def = static_cast<TNVLIndexDef*>(IndexDefs->GetDefByObjectId(objectID));
  if (!def) throw ENVLException(20018, "Index not found");
  std::unique_ptr<TNVLIndex> index = NewIndexObject();
  index->OpenIndex(*def);
  OpenIndexes.push_back(std::move(index));
  return OpenIndexes.back().get();
}

// The list keeps the index, and the caller must not delete it. The pointer stays good while other
// indexes are opened, since the list stores pointers, but ends with CloseIndex for this id.
TNVLIndex* TNVLBaseIndexManager::OpenIndex(int32_t objectID) {
  TNVLIndex* index = FindOpenIndex(objectID);
  return index ? index : InternalOpenIndex(objectID);
}

void TNVLBaseIndexManager::CloseIndex(int32_t objectID) {
  for (auto it = OpenIndexes.begin(); it != OpenIndexes.end(); ++it)
    if ((*it)->IndexDef && (*it)->IndexDef->ObjectID == objectID) {
      OpenIndexes.erase(it);
      return;
    }
}

// The order matters: the index needs its object and definition to give up its storage, so it is
// dropped before it is closed and its definition is deleted last. The id is passed by value,
// because callers read it from the definition that goes away here.
void TNVLBaseIndexManager::DropIndex(int32_t sessionID, int32_t objectID) {
  OpenIndex(objectID)->DropIndex(sessionID);
  CloseIndex(objectID);
  const int32_t n = IndexDefs->GetDefNumberByObjectId(objectID);
  if (n >= 0) IndexDefs->Delete(n);
  FTemporaryGenerations.erase(objectID);
}

void TNVLBaseIndexManager::DropAllIndexes(int32_t sessionID) {
  while (IndexDefs->GetCount() > 0) DropIndex(sessionID, IndexDefs->GetDef(0)->ObjectID);
}

void TNVLBaseIndexManager::DropTemporaryIndexes(int32_t sessionID) {
  // Runs backwards because each drop deletes definition i and moves the later ones down. Temporary
  // indexes go whichever session owns them.
  for (int32_t i = IndexDefs->GetCount() - 1; i >= 0; --i)
    if (IndexDefs->GetDef(i)->Temporary) DropIndex(sessionID, IndexDefs->GetDef(i)->ObjectID);
}

void TNVLBaseIndexManager::EmptyIndex(int32_t sessionID, int32_t objectID) {
  OpenIndex(objectID)->EmptyIndex(sessionID);
  // Closing throws away the open object, so the next use starts again from the stored definition.
  CloseIndex(objectID);
}

void TNVLBaseIndexManager::EmptyAllIndexes(int32_t sessionID) {
  for (int32_t i = 0; i < IndexDefs->GetCount(); ++i) EmptyIndex(sessionID, IndexDefs->GetDef(i)->ObjectID);
}

void TNVLBaseIndexManager::GetRecordBuffer(int32_t sessionID, TNVLNavigationInfo& info,
                                           TNVLIndexPositionCache* cache, int64_t changeCounter) {
  // Away from both ends, the current record is read first, and a record that cannot be read ends
  // the call before the index is asked. The read uses a copy of info, so the caller's mode and
  // flags stay as they were for the index.
  if (!info.Bof && !info.Eof) {
    TNVLNavigationInfo current = info;
    current.GetRecordMode = grmCurrent;
    current.Bof = current.Eof = false;
    TableData->RecordManager->GetRecordBuffer(sessionID, current);
    if (current.GetRecordResult == grrError) {
      info.GetRecordResult = grrError;
      return;
    }
  }
  OpenIndex(info.IndexID)->GetRecordBuffer(sessionID, info, cache, changeCounter);
}

namespace {
// Stamps of one index after a change it received: the definition's counter and,
// for a temporary index, its generation.
void NoteIndexChange(TNVLIndexDef& def, std::map<int32_t, int64_t>& generations) {
  // Added as unsigned, so the counter wraps at its end instead of overflowing a signed number.
  def.ChangeStamp = static_cast<int32_t>(static_cast<uint32_t>(def.ChangeStamp) + 1u);
  auto it = generations.find(def.ObjectID);
  // The index's generation moves in step with the table's. If both stood at 41 and one insert
  // takes the table to 42, the index also reaches 42 and needs no rebuild; an index that missed a
  // change stays behind. Permanent indexes have no entry in the map.
  if (it != generations.end()) ++it->second;
}
}  // namespace

void TNVLBaseIndexManager::InsertRecord(TNVLCursor* cursor) {
  for (int32_t i = 0; i < IndexDefs->GetCount(); ++i) {
    TNVLIndexDef* def = IndexDefs->GetDef(i);
    TNVLIndex* index = OpenIndex(def->ObjectID);
    index->InsertRecord(cursor);
    NoteIndexChange(*def, FTemporaryGenerations);
    // The open index works on its own copy of the definition, so a root page number set there
    // during the insert has to be carried to the stored one, from which the index is opened next
    // time.
    if (index->IndexDef && index->IndexDef->RootPageNo != def->RootPageNo) def->RootPageNo = index->IndexDef->RootPageNo;
  }
}

void TNVLBaseIndexManager::UpdateRecord(TNVLCursor* cursor) {
  for (int32_t i = 0; i < IndexDefs->GetCount(); ++i) {
    TNVLIndexDef* def = IndexDefs->GetDef(i);
    OpenIndex(def->ObjectID)->UpdateRecord(cursor);
    NoteIndexChange(*def, FTemporaryGenerations);
  }
}

// Index keys are made from the record's values, so the record is read into the cursor's buffer
// first. This has to run while the record can still be read; when it cannot, no index is touched.
void TNVLBaseIndexManager::DeleteRecord(TNVLCursor* cursor) {
  TNVLNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = cursor->CurrentRecordID;
  info.RecordBuffer = cursor->CurrentRecordBuffer;
  TableData->RecordManager->GetRecordBuffer(CursorSessionID(cursor), info);
  if (info.GetRecordResult == grrError) return;
  for (int32_t i = 0; i < IndexDefs->GetCount(); ++i) {
    TNVLIndexDef* def = IndexDefs->GetDef(i);
    OpenIndex(def->ObjectID)->DeleteRecord(cursor);
    NoteIndexChange(*def, FTemporaryGenerations);
  }
}

// Rebuilds each temporary index whose noted generation differs from the table's. Indexes that took
// part in every change since they were built are passed over.
void TNVLBaseIndexManager::SynchronizeTemporaryIndexes(TNVLCursor* cursor) {
  // A rebuild may read the table through the cursor and so come back here; the flag ends such an
  // inner call at once.
  if (Synchronizing) return;
  const int64_t generation = TableData->GetGeneration();
  for (int32_t i = 0; i < IndexDefs->GetCount(); ++i) {
    TNVLIndexDef* def = IndexDefs->GetDef(i);
    if (!def->Temporary) continue;
    auto it = FTemporaryGenerations.find(def->ObjectID);
    if (it != FTemporaryGenerations.end() && it->second == generation) continue;
    Synchronizing = true;
    try {
      OpenIndex(def->ObjectID)->RebuildTemporaryIndex(cursor);
    } catch (...) {
      // Without this reset, every later call would return at the top and no temporary index would
      // be rebuilt again. The noted generation is not moved, so the next call tries this index
      // once more.
      Synchronizing = false;
      throw;
    }
    Synchronizing = false;
    def = IndexDefs->GetDef(i);
    // A rebuilt tree has a new root.
    if (const TNVLIndex* open = FindOpenIndex(def->ObjectID); open && open->IndexDef)
      def->RootPageNo = open->IndexDef->RootPageNo;
    def->ChangeStamp = TableData->RecordManager->GetChangeCounter();
    // Stores the generation read before the rebuild, not the present one. A change made in between
    // then leaves the index behind, and the next call rebuilds it.
    FTemporaryGenerations[def->ObjectID] = generation;
  }
}

// Names are compared without regard to case. The copies held by open indexes are renamed as well,
// since they do not follow the stored definitions.
void TNVLBaseIndexManager::RenameField(const std::string& oldName, const std::string& newName) {
  const std::string wanted = vcl::AnsiUpperCase(oldName);
  for (int32_t i = 0; i < IndexDefs->GetCount(); ++i) {
    TNVLIndexDef* def = IndexDefs->GetDef(i);
    for (auto& column : def->Columns)
      if (vcl::AnsiUpperCase(column->FieldName) == wanted) column->FieldName = newName;
  }
  for (auto& index : OpenIndexes)
    if (index->IndexDef)
      for (auto& column : index->IndexDef->Columns)
        if (vcl::AnsiUpperCase(column->FieldName) == wanted) column->FieldName = newName;
}

// Takes over the permanent definitions from stored and keeps the present temporary ones, which go
// behind them. The temporary ones keep their object ids, so their noted generations and open
// indexes still belong to them.
void TNVLBaseIndexManager::ReplaceStoredIndexDefs(const TNVLIndexDefs& stored) {
  std::vector<std::unique_ptr<TNVLIndexDef>> kept;
  for (int32_t i = 0; i < stored.GetCount(); ++i) {
    kept.push_back(std::make_unique<TNVLIndexDef>());
    kept.back()->Assign(*stored.GetDef(i));
  }
  while (IndexDefs->GetCount() > 0) {
    TNVLIndexDef* def = IndexDefs->GetDef(0);
    if (def->Temporary) {
      kept.push_back(std::make_unique<TNVLIndexDef>());
      kept.back()->Assign(*def);
    } else {
      // An open permanent index still holds the old definition; once closed, it is opened from the
      // new one when next used.
      CloseIndex(def->ObjectID);
    }
    IndexDefs->Delete(0);
  }
  for (auto& def : kept) IndexDefs->Add(std::move(def));
}

// ===========================================================================
// Constraint manager
// ===========================================================================

namespace {
// Gives a number from 0 to limit - 1, so limit must be at least 1. Each thread has its own
// generator, which needs no lock.
int32_t RandomBelow(int32_t limit) {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(0, limit - 1)(generator);
}

std::string Cut255(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }
}  // namespace

TNVLBaseConstraintManager::TNVLBaseConstraintManager(TNVLTableData* tableData)
    : ConstraintDefs(std::make_unique<TNVLConstraintDefs>()), TableData(tableData) {}

void TNVLBaseConstraintManager::LoadMetadata(vcl::TStream& stream) { ConstraintDefs->LoadFromStream(stream); }
void TNVLBaseConstraintManager::SaveMetadata(vcl::TStream& stream) const { ConstraintDefs->SaveToStream(stream); }

// Finds the constraint's target by name and stores its object id, by which CheckConstraints then
// works. The index or field must already exist under that name. A key constraint points to an
// index and also links its columns to fields; a not-null or check constraint points to a field.
void TNVLBaseConstraintManager::LinkObjectId(TNVLConstraintDef& def) {
  const TNVLFieldDefs& fields = *TableData->FieldManager->FieldDefs;
  switch (def.ConstraintType) {
    case ctPK:
    case ctUnique: {
      const bool pk = def.ConstraintType == ctPK;
      const TNVLMetaObjectDef* index =
          TableData->IndexManager ? TableData->IndexManager->IndexDefs->GetDefByName(def.TargetName()) : nullptr;
      if (!index) throw ENVLException(pk ? 30325 : 30326, "Index '%s' not found", {def.TargetName()});
      // The index's own id: definitions given with a new table carry the id
      // their index had before the table numbered it.
      def.TargetObjectID = index->ObjectID;
      for (auto& column : static_cast<TNVLConstraintDefUnique&>(def).Columns) {
        const TNVLFieldDef* f = fields.GetFieldDefByName(column.Name);
        if (!f) throw ENVLException(pk ? 30331 : 30332, "Field '%s' not found", {column.Name});
        column.FieldObjectID = f->ObjectID;
      }
      break;
    }
    case ctNotNull:
    case ctCheck: {
      const TNVLFieldDef* f = fields.GetFieldDefByName(def.TargetName());
      if (!f) throw ENVLException(30027, "Field '%s' not found", {def.TargetName()});
      def.TargetObjectID = f->ObjectID;
      break;
    }
    default:
      throw ENVLException(30037, "Not implemented yet");
  }
}

void TNVLBaseConstraintManager::LinkObjectIds() {
  for (int32_t i = 0; i < ConstraintDefs->GetCount(); ++i) LinkObjectId(*ConstraintDefs->GetDef(i));
}

// Names only the constraints that have no name yet. A not-null constraint on field City of table
// Orders becomes $C_NotNull$Orders$City. A key constraint without a name raises, since no pattern
// exists for it.
void TNVLBaseConstraintManager::FillConstraintAutoNames() {
  for (int32_t i = 0; i < ConstraintDefs->GetCount(); ++i) {
    TNVLConstraintDef* def = ConstraintDefs->GetDef(i);
    if (!def->Name().empty()) continue;
    std::string base = "$";
    if (def->ConstraintType == ctNotNull)
      base += "C_NotNull";
    else if (def->ConstraintType == ctCheck)
      base += "C_Check";
    else
      throw ENVLException(30038, "Not implemented yet");
    base += "$" + def->TableName() + "$" + def->TargetName();
    // On a clash, a random number from 0 to 65534 is put behind base, not behind the last try, so
    // tries do not pile up digits. The lookup uses the cut name, because that is the form that is
    // stored.
    std::string candidate = base;
    while (ConstraintDefs->GetDefByName(Cut255(candidate))) candidate = base + std::to_string(RandomBelow(65535));
    def->SetName(Cut255(candidate));
  }
}

// A null result means that no constraint was added for this index, and nothing more is done.
// Otherwise the index must already be in the index manager's list, because LinkObjectId looks it
// up by name.
void TNVLBaseConstraintManager::AddConstraintFromIndex(const TNVLIndexDef& indexDef) {
  TNVLConstraintDefUnique* added = AddConstraintForIndex(indexDef, *ConstraintDefs);
  if (!added) return;
  added->ObjectID = TableData->DatabaseData->GetNewObjectId();
  LinkObjectId(*added);
}

void TNVLBaseConstraintManager::DeleteConstraintForIndexID(int32_t indexID) {
  for (int32_t i = 0; i < ConstraintDefs->GetCount(); ++i) {
    const TNVLConstraintDef* def = ConstraintDefs->GetDef(i);
    // The type has to be tested as well as the id: for not-null and check constraints the target
    // id is a field's, not an index's.
    if ((def->ConstraintType == ctPK || def->ConstraintType == ctUnique) && def->TargetObjectID == indexID) {
      ConstraintDefs->Delete(i);
      return;
    }
  }
}

// Tests the constraints in list order and stops at the first one violated. raiseOnFailure decides
// between an exception and false for violations alone; a constraint whose field cannot be found
// raises in either case.
bool TNVLBaseConstraintManager::CheckConstraints(int32_t sessionID, const uint8_t* recordBuffer,
                                                 const uint8_t* oldRecordBuffer, bool isInsert,
                                                 TNVLPageItemID recordID, bool raiseOnFailure) {
  const TNVLFieldDefs& fields = *TableData->FieldManager->FieldDefs;
  auto fail = [&](ENVLException e) {
    if (raiseOnFailure) throw e;
    return false;
  };
  for (int32_t i = 0; i < ConstraintDefs->GetCount(); ++i) {
    TNVLConstraintDef* def = ConstraintDefs->GetDef(i);
    switch (def->ConstraintType) {
      case ctPK:
      case ctUnique: {
        const bool pk = def->ConstraintType == ctPK;
        if (pk) {
          // A primary key is refused here only when all of its columns are null. A key such as
          // (null, 5) goes on to the duplicate check.
          bool allNull = true;
          for (const auto& column : static_cast<TNVLConstraintDefUnique*>(def)->Columns) {
            const int32_t n = fields.GetDefNumberByObjectId(column.FieldObjectID);
            if (n < 0) throw ENVLException(30329, "Field #%d not found", {column.FieldObjectID});
            if (!CheckNullFlag(n, recordBuffer)) allNull = false;
          }
          if (allNull) {
            // The names only for the message: every column was found above.
            std::string names;
            for (const auto& column : static_cast<TNVLConstraintDefUnique*>(def)->Columns) {
              if (!names.empty()) names += ",";
              names += fields.GetDef(fields.GetDefNumberByObjectId(column.FieldObjectID))->Name();
            }
            return fail(ENVLException(30330, "Constraint '%s' violated. Value in field '%s' cannot be null",
                                      {def->Name(), names}));
          }
        }
        if (TableData->IsUniqueConstraintFailed(sessionID, def->TargetObjectID, recordBuffer, oldRecordBuffer,
                                                isInsert, recordID)) {
          if (pk)
            return fail(ENVLException(30319, "Primary Key constraint '%s' violated. Duplicate found.", {def->Name()}));
          return fail(ENVLException(30320, "Constraint unique '%s' violated. Duplicate found.", {def->Name()}));
        }
        break;
      }
      case ctNotNull: {
        const int32_t n = fields.GetDefNumberByObjectId(def->TargetObjectID);
        if (n < 0) throw ENVLException(30024, "Field #%d not found", {def->TargetObjectID});
        if (CheckNullFlag(n, recordBuffer))
          return fail(ENVLException(30026, "Constraint '%s' violated. Value in field '%s' cannot be null",
                                    {def->Name(), fields.GetDef(n)->Name()}));
        break;
      }
      case ctCheck: {
        const int32_t n = fields.GetDefNumberByObjectId(def->TargetObjectID);
        if (n < 0) throw ENVLException(30028, "Field #%d not found", {def->TargetObjectID});
        // A null value passes a check constraint; refusing nulls is left to a not-null constraint.
        if (CheckNullFlag(n, recordBuffer)) break;
        const TNVLFieldDef* f = fields.GetDef(n);
        auto* check = static_cast<TNVLConstraintDefCheck*>(def);
        const uint8_t* value = recordBuffer + f->MemoryOffset;
        // The limit is the left operand, so a result above 0 means the minimum is greater than the
        // value. With minimum 5, a value of 3 fails and 5 itself passes. A missing or null limit
        // is not tested.
        if (check->MinValue && !check->MinValue->GetIsNull() &&
            CompareValueBuffersForOrder(check->MinValue->Data(), value, check->MinValue->DataType(), f->BaseFieldType,
                                        false, false, -1, false, 1024) > 0)
          return fail(ENVLException(30029, "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
                                    {def->Name(), f->Name(), check->MinValue->GetDataAsString()}));
        // The same order of operands with the opposite sign: below 0 means the maximum is smaller
        // than the value, so a value equal to it passes.
        if (check->MaxValue && !check->MaxValue->GetIsNull() &&
            CompareValueBuffersForOrder(check->MaxValue->Data(), value, check->MaxValue->DataType(), f->BaseFieldType,
                                        false, false, -1, false, 1024) < 0)
          return fail(
              ENVLException(30030, "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
                            {def->Name(), f->Name(), check->MaxValue->GetDataAsString()}));
        break;
      }
      default:
        throw ENVLException(30036, "Not implemented yet");
    }
  }
  return true;
}

// ===========================================================================
// Database data
// ===========================================================================

void (*TNVLDatabaseData::SleepRoutine)(int32_t) = [](int32_t milliseconds) { NVLEnvironment().Sleep(milliseconds); };

// Folds only the ASCII letters a to z, so the result does not depend on the locale and bytes of
// other characters stay as they are.
std::string NVLFoldTableName(std::string_view Name) {
  std::string folded(Name);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

// The loop takes nothing off the list itself. It counts on each table data leaving the list when
// it is deleted, which is what RemoveTableData is for.
TNVLDatabaseData::~TNVLDatabaseData() {
  while (!FTableDataList.empty()) delete FTableDataList.back();
}

// The owner is written only under the lock, by the thread that holds it, so
// relaxed accesses suffice: a thread reads its own id back only while it holds
// the lock (its own later write of "none" comes first in its order otherwise),
// and the mutex orders everything else.
void TNVLDatabaseData::Lock() {
  FEngineLock.lock();
  // Only the outermost Lock of a thread writes the owner; nested ones just count up.
  if (FDepth++ == 0) FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void TNVLDatabaseData::Unlock() {
  // The owner is cleared while the mutex is still held. Done after the unlock, it could wipe out
  // the id of the thread that took the lock next.
  if (--FDepth == 0) FOwner.store(std::thread::id{}, std::memory_order_relaxed);
  FEngineLock.unlock();
}

// A thread that does not hold the lock gets 0 without reading FDepth, which only the holder may
// touch.
int32_t TNVLDatabaseData::LockDepthOfThisThread() const {
  return FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id() ? FDepth : 0;
}

// Gives up every level this thread holds, so that other threads can really enter, and returns
// their number for RetakeLock. The number is read once before the loop, because it falls with each
// Unlock. It is 0 when the thread does not hold the lock.
int32_t TNVLDatabaseData::ReleaseLockFully() {
  const int32_t levels = LockDepthOfThisThread();
  for (int32_t i = 0; i < levels; ++i) Unlock();
  return levels;
}

void TNVLDatabaseData::RetakeLock(int32_t levels) {
  for (int32_t i = 0; i < levels; ++i) Lock();
}

// Other threads may change anything the lock guards during the sleep, so a caller must read such
// state again afterwards. A negative time counts as 0.
void TNVLDatabaseData::SleepWithoutLock(int32_t milliseconds) {
  const int32_t levels = ReleaseLockFully();
  try {
    SleepRoutine(std::max(milliseconds, 0));
  } catch (...) {
    // The levels are taken back on failure too, because guards further up the call chain will each
    // unlock once.
    RetakeLock(levels);
    throw;
  }
  RetakeLock(levels);
}

// Table names match without regard to ASCII case. Null means the list has no such table.
TNVLTableData* TNVLDatabaseData::FindTableData(TNVLCursor* cursor) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  const std::string wanted = NVLFoldTableName(cursor->TableName);
  for (TNVLTableData* t : FTableDataList)
    if (NVLFoldTableName(t->TableName) == wanted) return t;
  return nullptr;
}

TNVLTableData* TNVLDatabaseData::FindOrCreateTableData(TNVLCursor* cursor) {
  // One guard spans the search and the creation, so two threads cannot both miss the table and
  // create it twice. FindTableData takes the lock again inside it, which the nested count allows.
  std::lock_guard<TNVLDatabaseData> guard(*this);
  TNVLTableData* t = FindTableData(cursor);
  return t ? t : CreateTableData(cursor);
}

void TNVLDatabaseData::RollbackTables(int32_t sessionID) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  // Goes by index and reads the size each time, so the loop holds no iterator that a change of the
  // list during a rollback would break.
  for (size_t i = 0; i < FTableDataList.size(); ++i) FTableDataList[i]->Rollback(sessionID);
}

// The list takes the table data over: whatever is still in it when the database data goes is
// deleted by the destructor.
void TNVLDatabaseData::AddTableData(TNVLTableData* tableData) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  FTableDataList.push_back(tableData);
}

// Takes the pointer off the list without deleting the object. A pointer that is not in the list is
// no error.
void TNVLDatabaseData::RemoveTableData(TNVLTableData* tableData) {
  std::lock_guard<TNVLDatabaseData> guard(*this);
  std::erase(FTableDataList, tableData);
}

}  // namespace nvl
