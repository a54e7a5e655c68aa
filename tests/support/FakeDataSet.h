// An array-backed data set for tests of the data-set framework: the records are
// byte rows in a vector, a bookmark is a record's stable id (so that it survives
// inserts and deletes around it), BLOB values are strings kept beside each row.
//
// Record buffer: for every column a null byte (1 = value) and the column's
// native bytes (BLOB columns: the null byte only); then the calculated area;
// then the record info: the bookmark flag byte and the 4-byte id.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "platform/rtl/Endian.h"

namespace nvltest {

// Lower-case hexadecimal of n bytes.
inline std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (size_t i = 0; i < n; ++i) {
    // High half first: 0x2F gives "2", then "f".
    r += d[p[i] >> 4];
    r += d[p[i] & 15];
  }
  return r;
}

// Size counts characters for the string types and bytes for ftBytes and ftVarBytes; NativeSize
// ignores it for the fixed-size types.
struct FakeColumn {
  std::string Name;
  vcl::TFieldType Type = vcl::ftInteger;
  int32_t Size = 0;
  bool Required = false;
};

// Bytes a native value of the type takes; 0 for BLOB types.
inline int32_t NativeSize(vcl::TFieldType t, int32_t size) {
  using namespace vcl;
  // These sizes lay out the record buffer, while field reads and writes copy DataSize() bytes, so
  // the two must agree or a copy runs into the next column. A string of size 10 takes 11 bytes
  // with its terminator, a wide one 22.
  switch (t) {
    case ftString:
    case ftFixedChar:
      return size + 1;
    case ftGuid:
      return 39;
    case ftWideString:
      return 2 * (size + 1);
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime:
      return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime:
      return 8;
    case ftTimeStamp:
      return 16;
    case ftBytes:
    case ftVarBytes:
      return size;
    default:
      return 0;
  }
}

// GetRecord moves FCur through Rows and copies the row it reaches into a buffer; field access then
// works on that buffer, and InternalPost copies it back. Rows are found again by Id, never by
// index, so buffers and bookmarks stay meaningful when rows shift.
class TFakeDataSet : public vcl::TDataSet {
 public:
  // Blobs is keyed by the column index from 0, and a column without an entry has no value.
  struct Row {
    int32_t Id = 0;
    std::vector<uint8_t> Data;  // the data area of a record buffer
    std::map<int32_t, std::string> Blobs;
  };

  explicit TFakeDataSet(vcl::TComponent* owner) : vcl::TDataSet(owner) {}
  ~TFakeDataSet() override = default;

  // Set before rows are added or the data set is opened: a row's Data is sized from the columns at
  // the time it is made.
  std::vector<FakeColumn> Columns;
  std::vector<Row> Rows;
  bool ReadOnly = false;
  // InternalPost raises an EDatabaseError this many more times.
  int32_t FailPosts = 0;
  // InternalRefresh closes and reopens the data set.
  bool ReopenOnRefresh = false;
  // AllocRecordBuffer counts up and FreeRecordBuffer down, so a test can see buffers left over and
  // the highest number held at once.
  int32_t LiveBuffers = 0;
  int32_t MaxLiveBuffers = 0;

  // Rows are added before or after opening; `values` are native bytes per
  // column (empty = null).
  int32_t AddRow(const std::vector<std::vector<uint8_t>>& values) {
    Row r;
    r.Id = ++FLastId;
    r.Data.assign(static_cast<size_t>(DataAreaSize()), 0);
    // Surplus values are ignored and missing ones stay null. A value shorter than its slot leaves
    // zeros behind it, a longer one is cut: "r1" in a string column of size 10 copies 3 bytes and
    // leaves 8 zero.
    for (size_t c = 0; c < values.size() && c < Columns.size(); ++c) {
      if (values[c].empty()) continue;
      const int32_t off = ColumnOffset(static_cast<int32_t>(c));
      r.Data[static_cast<size_t>(off)] = 1;
      std::memcpy(&r.Data[static_cast<size_t>(off) + 1], values[c].data(),
                  std::min<size_t>(values[c].size(), static_cast<size_t>(NativeSize(Columns[c].Type, Columns[c].Size))));
    }
    Rows.push_back(std::move(r));
    return FLastId;
  }

  // A row that another cursor puts at position `at` (0 = in front of all) while
  // the data set is open: the fake's own position stays on its record.
  int32_t AddRowUnderneath(size_t at, const std::vector<std::vector<uint8_t>>& values) {
    const int32_t id = AddRow(values);
    at = std::min(at, Rows.size() - 1);
    // AddRow put the new row last; the rotation moves it to its place and keeps the order of the
    // others. With ids 1, 2, 3 and at = 1 the result is 1, 4, 2, 3, and FCur 1 becomes 2, still on
    // id 2.
    std::rotate(Rows.begin() + static_cast<std::ptrdiff_t>(at), Rows.end() - 1, Rows.end());
    if (FCur >= static_cast<int32_t>(at)) ++FCur;
    return id;
  }

  // A row that another cursor removes while the data set is open: the fake's
  // position stays on its record; on the removed one it falls between that
  // one's neighbours, as a cursor whose record has gone.
  void RemoveRowUnderneath(size_t at) {
    // The index must name an existing row. With ids 1, 2, 3 and FCur 1, removing index 1 leaves
    // FCur at 1, now id 3, and FBetween tells GetRecord that this row has not been visited yet.
    Rows.erase(Rows.begin() + static_cast<std::ptrdiff_t>(at));
    if (FCur > static_cast<int32_t>(at))
      --FCur;
    else if (FCur == static_cast<int32_t>(at))
      FBetween = true;
  }

  static std::vector<uint8_t> Int(int32_t v) {
    std::vector<uint8_t> b(4);
    vcl::StoreLEI32(b.data(), v);
    return b;
  }
  static std::vector<uint8_t> Str(const std::string& s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    // The terminator also makes an empty text one byte long, so AddRow stores it as a value and
    // not as null.
    b.push_back(0);
    return b;
  }

  // Fills with n records: column 0 the integer i + 1, column 1 (if any) "r<i+1>".
  void Fill(int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      std::vector<std::vector<uint8_t>> v{Int(i + 1)};
      if (Columns.size() > 1) v.push_back(Str("r" + std::to_string(i + 1)));
      AddRow(v);
    }
  }

  bool IsCursorOpen() const override { return FOpen; }
  int64_t RecordCount() override { return static_cast<int64_t>(Rows.size()); }
  int64_t RecNo() override {
    // Fetches for other buffers move FCur, so the cursor is first brought back to the active
    // record. The result counts from 1, with 0 when the cursor is on no row.
    UpdateCursorPos();
    return FCur >= 0 && FCur < static_cast<int32_t>(Rows.size()) ? FCur + 1 : 0;
  }
  bool GetCanModify() override { return !ReadOnly; }

  bool BookmarkValid(const vcl::TBookmark& b) override {
    // The length is tested first because the load reads 4 bytes; the bookmark of a deleted row
    // finds no id and is invalid.
    return b.size() == 4 && IndexOfId(vcl::LoadLEI32(b.data())) >= 0;
  }
  int32_t CompareBookmarks(const vcl::TBookmark& a, const vcl::TBookmark& b) override {
    if (a.empty() || b.empty()) return vcl::TDataSet::CompareBookmarks(a, b);
    // Order follows the rows' present positions, not their ids: a row inserted in front has a
    // higher id yet compares as lower. An id that is gone has index -1 and sorts before the rows
    // present.
    const int32_t x = IndexOfId(vcl::LoadLEI32(a.data())), y = IndexOfId(vcl::LoadLEI32(b.data()));
    return x < y ? -1 : (x > y ? 1 : 0);
  }

  bool GetFieldData(vcl::TField* field, void* buffer) override {
    const uint8_t* rec = ReadBuffer();
    if (!rec) return false;
    const int32_t off = SlotOffset(field);
    // The null byte of a BLOB column is not consulted: an empty BLOB counts as null.
    if (field->IsBlob()) return !BlobValue(field).empty();
    if (rec[off] == 0) return false;
    // Without a buffer the call just reports whether there is a value.
    if (buffer) std::memcpy(buffer, rec + off + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }
  using vcl::TDataSet::GetFieldData;

  void SetFieldData(vcl::TField* field, const void* buffer) override {
    using namespace vcl;
    const TDataSetState s = State();
    if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter && s != dsNewValue)
      DatabaseError(dbmsg::SNotEditing, this);
    // While calculated fields are being worked out the target is their own buffer, and writing a
    // data field there is refused below.
    uint8_t* rec = s == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (field->FieldKind == fkData) {
      if (s == dsCalcFields) DatabaseError(dbmsg::SNotEditing, this);
      if (field->ReadOnly && s != dsSetKey && s != dsFilter)
        DatabaseErrorFmt(dbmsg::SFieldReadOnly, {field->DisplayName()}, this);
      // Validation comes before the buffer is touched, so a value whose check raises leaves the
      // old one in place.
      field->Validate(buffer);
    }
    const int32_t off = SlotOffset(field);
    // A null pointer means null: the flag byte is cleared and the old bytes are wiped.
    rec[off] = buffer ? 1 : 0;
    if (buffer)
      std::memcpy(rec + off + 1, buffer, static_cast<size_t>(field->DataSize()));
    else
      std::memset(rec + off + 1, 0, static_cast<size_t>(field->DataSize()));
    if (s != dsCalcFields && s != dsFilter && s != dsNewValue)
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }
  using vcl::TDataSet::SetFieldData;

  std::unique_ptr<vcl::TStream> CreateBlobStream(vcl::TField* field, vcl::TBlobStreamMode mode) override;

  bool Locate(const std::string& keyFields, const vcl::Variant& keyValues, vcl::TLocateOptions options) override {
    CheckBrowseMode();
    const int32_t at = Find(keyFields, keyValues, options);
    // Returning before the scroll event means that a failed search moves nothing and fires no
    // scroll events.
    if (at < 0) return false;
    DoBeforeScroll();
    // A link may close the data set as the ring is read again.
    const uint32_t closes = CloseCount();
    FCur = at;
    FBetween = false;
    Resync(vcl::rmExact | vcl::rmCenter);
    CheckOpenSince(closes);
    DoAfterScroll();
    return true;
  }

  vcl::Variant Lookup(const std::string& keyFields, const vcl::Variant& keyValues,
                      const std::string& resultFields) override {
    const int32_t at = Find(keyFields, keyValues, 0);
    if (at < 0) return vcl::Variant::Null();
    // The row is read through a temporary buffer, so the cursor and the active record stay where
    // they are.
    return WithRow(at, [&] { return FieldValues(resultFields); });
  }

  // The BLOB content the record in view has for a field (pending edits first).
  std::string BlobValue(vcl::TField* field) {
    const int32_t col = field->FieldNo() - 1;
    auto p = FPendingBlobs.find(col);
    // Pending values count just while editing or inserting. During a search or filter the state is
    // dsFilter, so the stored value is used.
    if (p != FPendingBlobs.end() && (State() == vcl::dsEdit || State() == vcl::dsInsert)) return p->second;
    // A record being inserted has no row yet, and thus no stored BLOB to fall back on.
    if (State() == vcl::dsInsert) return std::string();
    const uint8_t* rec = ReadBuffer();
    if (!rec) return std::string();
    const int32_t at = IndexOfId(vcl::LoadLEI32(rec + InfoOffset() + 1));
    if (at < 0) return std::string();
    auto b = Rows[static_cast<size_t>(at)].Blobs.find(col);
    return b == Rows[static_cast<size_t>(at)].Blobs.end() ? std::string() : b->second;
  }
  void SetPendingBlob(int32_t col, std::string v) { FPendingBlobs[col] = std::move(v); }

  // Column positions in a record buffer.
  int32_t ColumnOffset(int32_t col) const {
    // Sums the slots in front of the column, a null byte plus the native size for each. For an
    // integer and a string of size 10 the offsets are 0 and 5; the index one past the last column
    // gives the size of the whole area, 17.
    int32_t off = 0;
    for (int32_t c = 0; c < col; ++c) off += 1 + NativeSize(Columns[static_cast<size_t>(c)].Type, Columns[static_cast<size_t>(c)].Size);
    return off;
  }
  int32_t DataAreaSize() const { return ColumnOffset(static_cast<int32_t>(Columns.size())); }

 protected:
  uint8_t* AllocRecordBuffer() override {
    ++LiveBuffers;
    MaxLiveBuffers = std::max(MaxLiveBuffers, LiveBuffers);
    // The parentheses zero the new buffer, which makes all its columns null.
    return new uint8_t[static_cast<size_t>(RecordBufferSize())]();
  }
  void FreeRecordBuffer(uint8_t*& buffer) override {
    --LiveBuffers;
    delete[] buffer;
    buffer = nullptr;
  }

  vcl::TGetResult GetRecord(uint8_t* buffer, vcl::TGetMode mode, bool doCheck) override {
    using namespace vcl;
    const auto n = static_cast<int32_t>(Rows.size());
    // A pending gap is taken over into a local and used for the first step alone; rows skipped by
    // the filter after that are stepped over normally.
    bool between = FBetween;
    FBetween = false;
    for (;;) {
      switch (mode) {
        case gmNext:
          // In a gap FCur already names the row after the removed one, so moving on would skip it.
          // Going back needs no such case, as the row before is FCur - 1 either way.
          if (FCur < n && !between) ++FCur;
          if (FCur >= n) {
            // The cursor rests exactly one past the end, so that a later gmPrior lands on the last
            // row.
            FCur = n;
            return grEOF;
          }
          break;
        case gmPrior:
          if (FCur >= 0) --FCur;
          if (FCur < 0) {
            FCur = -1;
            return grBOF;
          }
          break;
        case gmCurrent:
          if (FCur < 0 || FCur >= n || between) {
            if (doCheck) DatabaseError("No Records", this);
            return grError;
          }
          break;
      }
      between = false;
      Load(FCur, buffer);
      // Calculated fields come before the filter, whose handler may read them.
      GetCalcFields(buffer);
      if (Accepts(buffer)) return grOK;
      // A refused row in gmCurrent is an error because there is no direction to go on in; the
      // other modes loop to the next candidate.
      if (mode == gmCurrent) return grError;
    }
  }

  void InternalOpen() override {
    // The order matters: default fields are created from the definitions, and binding needs the
    // fields to exist. BookmarkSize is the 4 bytes of a row id, and FCur -1 makes the first gmNext
    // deliver row 0.
    InternalInitFieldDefs();
    FieldDefs().Updated = true;
    if (DefaultFields()) CreateFields();
    BindFields(true);
    BookmarkSize = 4;
    FCur = -1;
    FBetween = false;
    FOpen = true;
  }
  void InternalClose() override {
    // Undone in reverse, so the fields are unbound before the default ones are destroyed.
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FOpen = false;
  }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    for (const FakeColumn& c : Columns) FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
  }
  void InternalFirst() override {
    FCur = -1;
    FBetween = false;
  }
  void InternalLast() override {
    FCur = static_cast<int32_t>(Rows.size());
    FBetween = false;
  }
  void InternalInitRecord(uint8_t* buffer) override {
    // Clearing the data area makes all columns null; the calculated area and record info are left
    // alone. Dropping pending BLOBs keeps values of an earlier edit out of the new record.
    std::memset(buffer, 0, static_cast<size_t>(DataAreaSize()));
    FPendingBlobs.clear();
  }
  void InternalSetToRecord(uint8_t* buffer) override {
    const int32_t at = IndexOfId(vcl::LoadLEI32(buffer + InfoOffset() + 1));
    // If the buffer's row has gone the cursor stays where it was, whereas InternalGotoBookmark
    // raises.
    if (at >= 0) {
      FCur = at;
      FBetween = false;
    }
  }
  void InternalGotoBookmark(const uint8_t* bookmark) override {
    const int32_t at = IndexOfId(vcl::LoadLEI32(bookmark));
    if (at < 0) vcl::DatabaseError(vcl::dbmsg::SRecordNotFound, this);
    FCur = at;
    FBetween = false;
  }
  void InternalPost() override {
    // Raised before anything is stored, so the buffer and the pending BLOBs are still there for
    // another attempt.
    if (FailPosts > 0) {
      --FailPosts;
      vcl::DatabaseError("Post failed", this);
    }
    CheckRequiredFields();
    uint8_t* b = ActiveBuffer();
    if (State() == vcl::dsEdit) {
      // FCur must stand on the edited row. Copying the size of its data leaves out the calculated
      // area and record info, and BLOBs that were not written keep their stored value.
      Row& r = Rows[static_cast<size_t>(FCur)];
      std::memcpy(r.Data.data(), b, r.Data.size());
      for (auto& [c, v] : FPendingBlobs) r.Blobs[c] = v;
    } else {
      Row r;
      r.Id = ++FLastId;
      r.Data.assign(b, b + DataAreaSize());
      r.Blobs = FPendingBlobs;
      int32_t at = static_cast<int32_t>(Rows.size());
      // An insert goes in front of the cursor's row, an append (flag bfEOF) or a cursor on no row
      // puts it last. With ids 1, 2, 3 and FCur 1 the order becomes 1, 4, 2, 3; appended it is 1,
      // 2, 3, 4.
      if (GetBookmarkFlag(b) != vcl::bfEOF && FCur >= 0 && FCur < static_cast<int32_t>(Rows.size())) at = FCur;
      Rows.insert(Rows.begin() + at, std::move(r));
      FCur = at;
    }
    FPendingBlobs.clear();
  }
  void InternalCancel() override { FPendingBlobs.clear(); }
  void InternalDelete() override {
    // FCur keeps its number and so names the row that followed, or the position past the end when
    // the last row went.
    if (FCur >= 0 && FCur < static_cast<int32_t>(Rows.size())) Rows.erase(Rows.begin() + FCur);
  }
  void InternalAddRecord(const uint8_t* buffer, bool append) override {
    Row r;
    r.Id = ++FLastId;
    r.Data.assign(buffer, buffer + DataAreaSize());
    int32_t at = static_cast<int32_t>(Rows.size());
    if (!append && FCur >= 0 && FCur < at) at = FCur;
    Rows.insert(Rows.begin() + at, std::move(r));
    FCur = at;
  }
  void InternalRefresh() override {
    if (ReopenOnRefresh) {
      Close();
      Open();
    }
  }
  vcl::TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) override {
    // The info area starts with the flag byte; the id follows in the 4 bytes after it, in the byte
    // order that LoadLEI32 reads.
    return static_cast<vcl::TBookmarkFlag>(buffer[InfoOffset()]);
  }
  void SetBookmarkFlag(uint8_t* buffer, vcl::TBookmarkFlag flag) override { buffer[InfoOffset()] = flag; }
  void GetBookmarkData(const uint8_t* buffer, uint8_t* data) override { std::memcpy(data, buffer + InfoOffset() + 1, 4); }
  void SetBookmarkData(uint8_t* buffer, const uint8_t* data) override { std::memcpy(buffer + InfoOffset() + 1, data, 4); }
  void ClearCalcFields(uint8_t* buffer) override {
    // Zeroed null bytes make the calculated fields null until a handler sets them.
    std::memset(buffer + DataAreaSize(), 0, static_cast<size_t>(CalcFieldsSize()));
  }

 private:
  int32_t InfoOffset() const { return DataAreaSize() + CalcFieldsSize(); }
  // Flag byte plus 4-byte id: a data area of 17 bytes without calculated fields gives a buffer of
  // 22.
  int32_t RecordBufferSize() const { return InfoOffset() + 5; }
  int32_t SlotOffset(vcl::TField* f) const {
    // Data fields have numbers from 1; a field without one lives in the calculated area at its own
    // offset.
    return f->FieldNo() > 0 ? ColumnOffset(f->FieldNo() - 1) : DataAreaSize() + f->Offset();
  }
  int32_t IndexOfId(int32_t id) const {
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].Id == id) return static_cast<int32_t>(i);
    return -1;
  }
  void Load(int32_t at, uint8_t* buffer) {
    const Row& r = Rows[static_cast<size_t>(at)];
    // The calculated area is not written here; GetRecord has it filled right after.
    std::memcpy(buffer, r.Data.data(), r.Data.size());
    buffer[InfoOffset()] = vcl::bfCurrent;
    vcl::StoreLEI32(buffer + InfoOffset() + 1, r.Id);
  }
  // The buffer that field reads address in the current state.
  uint8_t* ReadBuffer() const {
    using namespace vcl;
    // Null means there is no record to read, and GetFieldData then reports the field as null. In
    // dsFilter the buffer is the one that Accepts or WithRow has set.
    switch (State()) {
      case dsCalcFields:
        return CalcBuffer();
      case dsFilter:
        return FFilterBuffer;
      case dsBrowse:
        return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit:
      case dsInsert:
      case dsSetKey:
        return ActiveBuffer();
      default:
        return nullptr;
    }
  }
  bool Accepts(uint8_t* buffer) {
    if (!Filtered() || !OnFilterRecord()) return true;
    // The temporary state sends the handler's field reads to the candidate's buffer instead of the
    // active record. It is restored when the handler raises too, as the data set would otherwise
    // stay in dsFilter.
    const vcl::TDataSetState saved = SetTempState(vcl::dsFilter);
    FFilterBuffer = buffer;
    bool accept = true;
    try {
      OnFilterRecord()(*this, accept);
    } catch (...) {
      RestoreState(saved);
      throw;
    }
    RestoreState(saved);
    return accept;
  }
  // Runs f with field reads directed at row `at`, without moving the cursor. The result is taken
  // before the state is restored, because f reads the fields while it runs.
  template <class F>
  auto WithRow(int32_t at, F f) -> decltype(f()) {
    uint8_t* b = TempBuffer();
    Load(at, b);
    const vcl::TDataSetState saved = SetTempState(vcl::dsFilter);
    FFilterBuffer = b;
    try {
      auto r = f();
      RestoreState(saved);
      return r;
    } catch (...) {
      RestoreState(saved);
      throw;
    }
  }
  int32_t Find(const std::string& keyFields, const vcl::Variant& keyValues, vcl::TLocateOptions options) {
    std::vector<vcl::TField*> fields;
    GetFieldList(fields, keyFields);
    for (int32_t i = 0; i < static_cast<int32_t>(Rows.size()); ++i) {
      const bool match = WithRow(i, [&] {
        for (size_t k = 0; k < fields.size(); ++k) {
          // A single field may come with a plain value; otherwise the values are an array in field
          // order. For "A;B" with low bound 0, A is compared with element 0 and B with element 1,
          // both as text.
          const vcl::Variant want = fields.size() == 1 && !keyValues.IsArray()
                                        ? keyValues
                                        : keyValues.GetElement(keyValues.ArrayLowBound() + static_cast<int32_t>(k));
          const std::string have = fields[k]->AsString(), w = vcl::VarToStr(want);
          if (options & vcl::loCaseInsensitive ? !vcl::SameText(have, w) : have != w) return false;
        }
        return true;
      });
      if (match) return i;
    }
    return -1;
  }

  bool FOpen = false;
  // Runs from -1, before the first row, to Rows.size(), past the last one.
  int32_t FCur = -1;
  bool FBetween = false;  // FCur's record was removed: the cursor stands before FCur
  // It only grows, so a new row never takes the id of a deleted one and old bookmarks cannot match
  // it.
  int32_t FLastId = 0;
  uint8_t* FFilterBuffer = nullptr;
  // Keyed by column index like Row::Blobs; a post moves the values into the row, a cancel or a new
  // record drops them.
  std::map<int32_t, std::string> FPendingBlobs;
};

// A BLOB stream of the fake: reads the value in view; a write stream hands its
// content back to the record when it is destroyed, like a data set's BLOB stream.
class TFakeBlobStream : public vcl::TMemoryStream {
 public:
  TFakeBlobStream(TFakeDataSet& ds, vcl::TField* field, vcl::TBlobStreamMode mode)
      : FDataSet(ds), FField(field), FMode(mode) {
    // bmWrite starts empty and so replaces the whole value, while the other modes begin with the
    // present one, read from its start.
    if (mode != vcl::bmWrite) {
      const std::string v = ds.BlobValue(field);
      if (!v.empty()) Write(v.data(), static_cast<int32_t>(v.size()));
      SetPosition(0);
    }
  }
  ~TFakeBlobStream() override {
    if (FMode == vcl::bmRead) return;
    // Written content reaches the record here and not earlier, so the stream must be destroyed
    // before the post, and the data set must outlive it.
    std::string v(static_cast<const char*>(Memory()), static_cast<size_t>(Size()));
    FDataSet.SetPendingBlob(FField->FieldNo() - 1, std::move(v));
    if (auto* b = dynamic_cast<vcl::TBlobField*>(FField)) b->Modified = true;
  }

 private:
  TFakeDataSet& FDataSet;
  vcl::TField* FField;
  vcl::TBlobStreamMode FMode;
};

// Defined down here because it needs the complete stream class; inline lets several sources
// include the header.
inline std::unique_ptr<vcl::TStream> TFakeDataSet::CreateBlobStream(vcl::TField* field, vcl::TBlobStreamMode mode) {
  if (mode != vcl::bmRead) {
    if (State() != vcl::dsEdit && State() != vcl::dsInsert) vcl::DatabaseError(vcl::dbmsg::SNotEditing, this);
  }
  return std::make_unique<TFakeBlobStream>(*this, field, mode);
}

// Records the names of the data set's before/after events as they fire.
inline void RecordEvents(vcl::TDataSet& ds, std::vector<std::string>& log) {
  // The handlers keep a reference to the log, which must live as long as they are set. They
  // replace those already assigned to the data set.
  auto on = [&log](const char* name) { return [&log, name](vcl::TDataSet&) { log.push_back(name); }; };
  ds.BeforeOpen = on("BeforeOpen");
  ds.AfterOpen = on("AfterOpen");
  ds.BeforeClose = on("BeforeClose");
  ds.AfterClose = on("AfterClose");
  ds.BeforeInsert = on("BeforeInsert");
  ds.AfterInsert = on("AfterInsert");
  ds.BeforeEdit = on("BeforeEdit");
  ds.AfterEdit = on("AfterEdit");
  ds.BeforePost = on("BeforePost");
  ds.AfterPost = on("AfterPost");
  ds.BeforeCancel = on("BeforeCancel");
  ds.AfterCancel = on("AfterCancel");
  ds.BeforeDelete = on("BeforeDelete");
  ds.AfterDelete = on("AfterDelete");
  ds.BeforeScroll = on("BeforeScroll");
  ds.AfterScroll = on("AfterScroll");
  ds.OnNewRecord = on("OnNewRecord");
}

}  // namespace nvltest
