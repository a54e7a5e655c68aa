/*
 * Gives the framework SQLite-backed data sets through an adapter that owns one connection, FDb.
 * Values cross three forms: an SQLite storage class held in TValue, the native bytes of a field
 * inside a record buffer, and Variants coming from Locate or from cloned data sets. A shared base
 * class lays out the record buffer and converts values; one descendant steps through a table live
 * by rowid, the other holds a query's whole result in memory. The adapter must be open before a
 * data set can prepare a statement, and it keeps a list of its data sets so that closing or
 * destroying it reaches each of them. Tables are created and cloned inside a savepoint, so a
 * failure part way undoes the work.
 */
#include "adapters/sqlite/zbSQLiteAdapter.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Endian.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

using namespace vcl;

namespace {

// ---- values ----------------------------------------------------------------------

// One SQLite value: a storage class with its content (TEXT as UTF-8, BLOB bytes).
struct TValue {
  // Selects which of I, D and S holds the content; S serves both TEXT and BLOB. A
  // default-constructed TValue is therefore SQL NULL, and several functions below return TValue()
  // to mean just that.
  int Type = SQLITE_NULL;
  int64_t I = 0;
  double D = 0;
  std::string S;
};

// Copies one column of the current row. SQLite's text and blob pointers die with the next step or
// reset, so the bytes are taken into S at once, with an explicit length so that embedded zero
// bytes survive.
TValue ReadColumn(sqlite3_stmt* st, int col) {
  TValue v;
  v.Type = sqlite3_column_type(st, col);
  switch (v.Type) {
    case SQLITE_INTEGER:
      v.I = sqlite3_column_int64(st, col);
      break;
    case SQLITE_FLOAT:
      v.D = sqlite3_column_double(st, col);
      break;
    case SQLITE_TEXT:
      v.S.assign(reinterpret_cast<const char*>(sqlite3_column_text(st, col)),
                 static_cast<size_t>(sqlite3_column_bytes(st, col)));
      break;
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(st, col);
      // SQLite returns a null pointer for a zero-length blob. The substitute gives assign a valid
      // pointer, and Type stays SQLITE_BLOB, so an empty blob remains distinct from NULL.
      v.S.assign(static_cast<const char*>(p ? p : ""), static_cast<size_t>(sqlite3_column_bytes(st, col)));
      break;
    }
    default:
      break;
  }
  return v;
}

// With `copy` false the value must outlive the statement's next step.
int BindValue(sqlite3_stmt* st, int index, const TValue& v, bool copy = true) {
  // SQLITE_TRANSIENT makes SQLite take its own copy during the call; SQLITE_STATIC makes it keep
  // our pointer, which saves a copy of large values but relies on the caller's lifetime.
  const auto keep = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
  switch (v.Type) {
    case SQLITE_INTEGER:
      return sqlite3_bind_int64(st, index, v.I);
    case SQLITE_FLOAT:
      return sqlite3_bind_double(st, index, v.D);
    case SQLITE_TEXT:
      // An empty string still yields a non-null data(), so it is bound as empty text. A null
      // pointer here would bind NULL instead.
      return sqlite3_bind_text64(st, index, v.S.data(), v.S.size(), keep, SQLITE_UTF8);
    case SQLITE_BLOB:
      return sqlite3_bind_blob64(st, index, v.S.data(), v.S.size(), keep);
    default:
      return sqlite3_bind_null(st, index);
  }
}

TValue IntValue(int64_t i) {
  TValue v;
  v.Type = SQLITE_INTEGER;
  v.I = i;
  return v;
}
TValue FloatValue(double d) {
  TValue v;
  v.Type = SQLITE_FLOAT;
  v.D = d;
  return v;
}
// Passing SQLITE_BLOB as the type makes a blob value, since both classes share S.
TValue TextValue(std::string s, int type = SQLITE_TEXT) {
  TValue v;
  v.Type = type;
  v.S = std::move(s);
  return v;
}

// ---- text ------------------------------------------------------------------------

size_t Utf8Length(std::string_view s) {
  // Counts characters by skipping continuation bytes, the ones of the form 10xxxxxx. Two Cyrillic
  // letters take four bytes, of which two are continuation bytes, so the result is 2. PostedValues
  // compares this count with a column's declared size.
  size_t n = 0;
  for (char c : s)
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Encodes code point by code point. A lone surrogate cannot be expressed in UTF-8, so it becomes
// U+FFFD and the text after it is kept.
std::string Utf16ToUtf8(std::u16string_view s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
      // the four-byte branch below writes as F0 9F 98 80. The extra ++i skips the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      r += static_cast<char>(cp);
    } else if (cp < 0x800) {
      r += static_cast<char>(0xC0 | (cp >> 6));
      r += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      r += static_cast<char>(0xE0 | (cp >> 12));
      r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      r += static_cast<char>(0xF0 | (cp >> 18));
      r += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      r += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return r;
}

// Decodes by the length the lead byte announces. A stray continuation byte, or a sequence cut off
// by the end of the string, gives U+FFFD for one byte and decoding goes on with the next, so the
// loop moves forward on any input.
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string r;
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    // A sequence that would run past the end is handled as a single bad byte, which keeps the s[i
    // + k] reads below inside the string.
    if (i + len > s.size()) len = 1;
    if (len == 1) {
      cp = b < 0x80 ? b : 0xFFFD;
    } else {
      // The shift drops the length marker: for len 2 the mask is 0x1F, for 3 it is 0x0F, for 4 it
      // is 0x07. The bytes D0 9F give 0x10, then (0x10 << 6) | 0x1F = 0x41F.
      cp = b & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    }
    i += len;
    if (cp >= 0x10000) {
      // Code points above the basic plane need two UTF-16 units, the reverse of the joining done
      // in Utf16ToUtf8.
      cp -= 0x10000;
      r += static_cast<char16_t>(0xD800 + (cp >> 10));
      r += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      r += static_cast<char16_t>(cp);
    }
  }
  return r;
}

// ---- dates -----------------------------------------------------------------------

std::string DateText(TDateTime dt) {
  // The zero-padded, fixed-width form makes text order in SQL equal to date order, and
  // ParseDateText accepts just this width.
  uint16_t y, m, d;
  DecodeDate(dt, y, m, d);
  char b[32];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u", y, m, d);
  return b;
}

// Formats milliseconds since midnight: 45296789 gives 12 h, 34 min, 56 s and 789 ms, so
// "12:34:56.789".
std::string TimeText(int64_t msecs) {
  char b[48];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u.%03u", static_cast<unsigned>(msecs / 3600000),
                static_cast<unsigned>(msecs / 60000 % 60), static_cast<unsigned>(msecs / 1000 % 60),
                static_cast<unsigned>(msecs % 1000));
  return b;
}

// Here days is a day number that runs DateDelta ahead of TDateTime; subtracting it gives the value
// DecodeDate expects. ParseDateText adds the same constant back.
std::string DateTimeText(int64_t days, int64_t msecs) {
  return DateText(static_cast<double>(days - DateDelta)) + " " + TimeText(msecs);
}

// Reads the first ten characters and leaves the rest to the caller, which is why the DATE branch
// of ValueToNative checks the length itself. The output is set on success alone.
bool ParseDateText(std::string_view t, int64_t& days) {
  unsigned y = 0, m = 0, d = 0;
  int used = 0;
  const std::string s(t.substr(0, 10));
  // The %n count must reach 10, so parts without zero padding fail: "2024-1-05" stops at 9.
  // TryEncodeDate then refuses days that do not exist, such as 30 February.
  if (std::sscanf(s.c_str(), "%4u-%2u-%2u%n", &y, &m, &d, &used) != 3 || used != 10) return false;
  TDateTime dt = 0;
  if (!TryEncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d), dt))
    return false;
  days = static_cast<int64_t>(dt) + DateDelta;
  return true;
}

// Takes hours, minutes and seconds with an optional fraction of one to three digits. Anything left
// over makes it fail: for ".1234" the scan stops after three digits and the total length does not
// match.
bool ParseTimeText(std::string_view t, int64_t& msecs) {
  unsigned h = 0, n = 0, s = 0, ms = 0;
  const std::string str(t);
  int used = 0;
  if (std::sscanf(str.c_str(), "%2u:%2u:%2u%n", &h, &n, &s, &used) != 3) return false;
  if (static_cast<size_t>(used) < str.size()) {
    int more = 0;
    if (std::sscanf(str.c_str() + used, ".%3u%n", &ms, &more) != 1 ||
        static_cast<size_t>(used + more) != str.size())
      return false;
    // Scales a short fraction to milliseconds. The count includes the dot, so ".5" has more == 2
    // and gives 500, while ".25" has more == 3 and gives 250.
    if (more == 2) ms *= 100;
    if (more == 3) ms *= 10;
  }
  if (h > 23 || n > 59 || s > 59 || ms > 999) return false;
  // The largest accepted time, 23:59:59.999, gives 86399 * 1000 + 999 = 86399999, one below a full
  // day.
  msecs = ((h * 60 + n) * 60 + s) * 1000LL + ms;
  return true;
}

// A bare date means midnight. Otherwise a blank or 'T' must stand at position 10 with a time after
// it, so both SQL and ISO style separators are read.
bool ParseDateTimeText(std::string_view t, int64_t& days, int64_t& msecs) {
  if (!ParseDateText(t, days)) return false;
  msecs = 0;
  if (t.size() == 10) return true;
  if (t.size() < 12 || (t[10] != ' ' && t[10] != 'T')) return false;
  return ParseTimeText(t.substr(11), msecs);
}

[[noreturn]] void BadValue(const TField* field, const std::string& text) {
  DatabaseError("Неверное значение в поле \"" + field->FieldName + "\": " + text);
}

// ---- declared types ----------------------------------------------------------------

struct TTypeName {
  TFieldType Type;
  const char* Name;
  // True when the name is written with its size in parentheses. ParseDeclaredType insists on the
  // same shape, so the two directions stay exact opposites.
  bool Sized;
};

// The declared type names the adapter writes. Each holds an affinity that keeps
// the storage class of the values written (no NUMERIC affinity for text).
constexpr TTypeName kTypeNames[] = {
    {ftString, "VARCHAR", true},
    {ftFixedChar, "CHAR", true},
    {ftWideString, "NVARCHAR", true},
    {ftGuid, "GUIDTEXT", false},
    {ftSmallint, "SMALLINT", false},
    {ftInteger, "INTEGER", false},
    {ftWord, "UNSIGNED SMALLINT", false},
    {ftLargeint, "BIGINT", false},
    {ftBoolean, "BOOLEAN", false},
    {ftFloat, "DOUBLE", false},
    {ftCurrency, "CURRENCY REAL", false},
    {ftBCD, "BCD REAL", true},
    {ftDate, "DATE", false},
    {ftTime, "TIME", false},
    {ftDateTime, "DATETIME", false},
    {ftTimeStamp, "TIMESTAMP", false},
    {ftBytes, "BINARY", true},
    {ftVarBytes, "VARBINARY", true},
    {ftBlob, "BLOB", false},
    {ftMemo, "TEXT", false},
    {ftGraphic, "GRAPHIC BLOB", false},
    {ftFmtMemo, "FORMATTED TEXT", false},
    {ftTypedBinary, "TYPED BLOB", false},
};

// Bytes a field's buffer needs for a column of `size` characters: room for one
// character more than allowed, so that a value too long reaches the check on
// post instead of being cut to fit.
int32_t FieldBufferSize(TFieldType t, int32_t size) {
  // UTF-8 needs up to four bytes a character: VARCHAR(10) gets 44 bytes, so an 11-letter Cyrillic
  // string of 22 bytes arrives whole and PostedValues can refuse it. Wide fields count UTF-16
  // units, and two more leave room for a surrogate pair.
  if (t == ftString || t == ftFixedChar) return 4 * (size + 1);
  if (t == ftWideString) return size + 2;
  return size;
}

}  // namespace

// Doubles embedded quotes, so a"b becomes "a""b". Table, column and index names that are built
// into SQL text go through here, because SQLite cannot bind an identifier as a parameter.
std::string TzbSQLiteAdapter::QuoteName(const std::string& name) {
  std::string r = "\"";
  for (char c : name) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

// Turns a field type into the column type used by CREATE TABLE: ftString with size 20 gives
// VARCHAR(20). A name in kTypeNames is also what ParseDeclaredType looks up when the table is
// opened again, so changing one makes columns of existing tables unrecognized.
std::string TzbSQLiteAdapter::DeclaredType(TFieldType type, int32_t size) {
  // Not in the table of names: SQLite reports such a column as INTEGER with a primary key mark,
  // and TzbSQLiteTable::DescribeColumns turns that back into ftAutoInc.
  if (type == ftAutoInc) return "INTEGER PRIMARY KEY AUTOINCREMENT";
  for (const TTypeName& n : kTypeNames)
    if (n.Type == type) return n.Sized ? std::string(n.Name) + "(" + std::to_string(size) + ")" : n.Name;
  DatabaseError("Тип поля " + FieldTypeName(type) + " не поддерживается адаптером SQLite");
}

// Reverse of DeclaredType, ignoring case and outer blanks: "varchar( 20 )" gives ftString with
// size 20. Returns false for a size that is not a number and for names outside the table; callers
// then choose a type of their own.
bool TzbSQLiteAdapter::ParseDeclaredType(const std::string& declared, TFieldType& type, int32_t& size) {
  std::string name = UpperCase(Trim(declared));
  size = 0;
  const size_t open = name.find('(');
  if (open != std::string::npos) {
    const size_t close = name.find(')', open);
    if (close == std::string::npos || !TryStrToInt(Trim(name.substr(open + 1, close - open - 1)), size))
      return false;
    name = Trim(name.substr(0, open));
  }
  for (const TTypeName& n : kTypeNames)
    if (name == n.Name && n.Sized == (open != std::string::npos)) {
      type = n.Type;
      // The declaration carries no size for this type, yet the field needs one: NativeToValue and
      // ValueToNative limit their text to Size().
      if (type == ftGuid) size = 38;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// The data sets
// ---------------------------------------------------------------------------

// Record buffer: for every field definition a null byte (1 = value) and the
// native bytes of its field (BLOB fields: the null byte only, their bytes live
// beside the buffer); then the calculated area; then the bookmark flag and an
// 8-byte key (the rowid of a table row, the index of a query row).
class TzbSQLiteDataSet : public TDataSet {
 public:
  // Registers with the adapter, which uses the list to close its data sets and to tell them when
  // it goes away.
  TzbSQLiteDataSet(TComponent* owner, TzbSQLiteAdapter* adapter) : TDataSet(owner), FAdapter(adapter) {
    adapter->AddDataSet(this);
  }
  // FAdapter is null once the adapter has been destroyed first; there is then no list to leave.
  ~TzbSQLiteDataSet() override {
    if (FAdapter) FAdapter->RemoveDataSet(this);
  }
  // Called from the adapter's destructor. Afterwards Adapter() raises an error instead of
  // following a dead pointer.
  void AdapterGone() { FAdapter = nullptr; }

  bool IsCursorOpen() const override { return FOpen; }

  // Returns false for null, for a field without room in the buffer and when no record is in view.
  // A null buffer pointer asks just whether there is a value. BLOB fields report presence here;
  // their bytes come through BlobValue.
  bool GetFieldData(TField* field, void* buffer) override {
    const uint8_t* rec = ReadBuffer();
    if (!rec) return false;
    const int32_t off = SlotOffset(field);
    if (off < 0 || rec[off] == 0) return false;
    if (buffer && !field->IsBlob())
      std::memcpy(buffer, rec + off + 1, static_cast<size_t>(field->DataSize()));
    return true;
  }
  using TDataSet::GetFieldData;

  // Writes a value, or null when buffer is null, into the record the current state points at. Data
  // fields cannot be changed while calculated fields are being computed, and a read-only field
  // takes values just in the key and filter states.
  void SetFieldData(TField* field, const void* buffer) override {
    const TDataSetState s = State();
    if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter &&
        s != dsNewValue)
      DatabaseError(dbmsg::SNotEditing, this);
    uint8_t* rec = s == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (field->FieldKind == fkData) {
      if (s == dsCalcFields) DatabaseError(dbmsg::SNotEditing, this);
      if (field->ReadOnly && s != dsSetKey && s != dsFilter)
        DatabaseErrorFmt(dbmsg::SFieldReadOnly, {field->DisplayName()}, this);
      // Runs before the buffer is touched, so a validation that raises leaves the old value in
      // place.
      field->Validate(buffer);
    }
    const int32_t off = SlotOffset(field);
    if (off < 0) return;
    // The null byte is set before the content; a null also zeroes the slot or clears the BLOB
    // text, so no old bytes stay behind it.
    rec[off] = buffer ? 1 : 0;
    if (field->IsBlob()) {
      if (!buffer) Blob(rec, field).clear();
    } else if (buffer) {
      std::memcpy(rec + off + 1, buffer, static_cast<size_t>(field->DataSize()));
    } else {
      std::memset(rec + off + 1, 0, static_cast<size_t>(field->DataSize()));
    }
    // Calculated, filter and new-value writes raise no change event, as they are not edits made to
    // the record.
    if (s != dsCalcFields && s != dsFilter && s != dsNewValue)
      DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }
  using TDataSet::SetFieldData;

  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;

  // The BLOB bytes of the record in view.
  std::string BlobValue(TField* field) {
    const uint8_t* rec = ReadBuffer();
    return rec && SlotOffset(field) >= 0 ? Blob(rec, field) : std::string();
  }
  // An empty value is stored as null, so an empty BLOB written through a stream reads back as no
  // value. The Modified mark and the field event follow here because this path bypasses
  // SetFieldData.
  void SetBlobValue(TField* field, std::string v) {
    uint8_t* rec = ActiveBuffer();
    const int32_t off = SlotOffset(field);
    if (off < 0) return;
    rec[off] = v.empty() ? 0 : 1;
    Blob(rec, field) = std::move(v);
    if (auto* b = dynamic_cast<TBlobField*>(field)) b->Modified = true;
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }

 protected:
  // ---- the definitions read by the descendant: one per column
  struct TColumn {
    // Name as the field definitions will show it; TzbSQLiteQuery may have added a suffix to keep
    // names distinct.
    std::string Name;
    TFieldType Type = ftUnknown;
    // The declared size in characters for text. The field itself can be larger (see
    // FieldBufferSize), so length checks use this number and not the field's Size().
    int32_t Size = 0;
    bool Required = false;
  };
  // Column index c is the common key of the class: field number c + 1, FSlots[c], FFieldOf[c], the
  // c-th BLOB string of a buffer and the c-th TValue of a row all mean the same column.
  std::vector<TColumn> FColumns;

  void InternalInitFieldDefs() override {
    DescribeColumns();
    FieldDefs().Clear();
    for (const TColumn& c : FColumns) FieldDefs().Add(c.Name, c.Type, c.Size, c.Required);
  }

  // Fills FColumns.
  virtual void DescribeColumns() = 0;

  // Order matters: the definitions come first, fields are created and widened from them, then
  // bound, and the layout is computed last because it depends on DataSize(). InternalOpen of both
  // descendants calls this.
  void OpenFields() {
    InternalInitFieldDefs();
    FieldDefs().Updated = true;
    // Default fields alone are widened; fields the application defined keep the size they were
    // given.
    if (DefaultFields()) {
      CreateFields();
      for (int32_t i = 0; i < FieldCount(); ++i) {
        TField* f = Fields()[i];
        const TFieldDef* d = FieldDefs().Find(f->FieldName);
        if (d->DataType == ftString || d->DataType == ftFixedChar || d->DataType == ftWideString)
          f->SetSize(FieldBufferSize(d->DataType, d->Size));
      }
    }
    BindFields(true);
    // Layout over the definitions; a definition without a field takes no room.
    FSlots.assign(FColumns.size(), -1);
    FFieldOf.assign(FColumns.size(), nullptr);
    int32_t off = 0;
    for (int32_t i = 0; i < FieldCount(); ++i) {
      TField* f = Fields()[i];
      // Fields without a column behind them have no field number and live in the calculated area,
      // which SlotOffset addresses through their own Offset().
      if (f->FieldNo() <= 0) continue;
      const auto c = static_cast<size_t>(f->FieldNo() - 1);
      FFieldOf[c] = f;
    }
    // Packs the slots in column order. A 4-byte integer, a memo and an 8-byte integer get offsets
    // 0, 5 and 6, with FDataSize 15: one null byte each, plus 4, 0 and 8 bytes of content.
    for (size_t c = 0; c < FColumns.size(); ++c) {
      if (!FFieldOf[c]) continue;
      FSlots[c] = off;
      off += 1 + (FFieldOf[c]->IsBlob() ? 0 : FFieldOf[c]->DataSize());
    }
    FDataSize = off;
    // Size of the 64-bit key that GetBookmarkData copies and CompareBookmarks expects.
    BookmarkSize = 8;
    FOpen = true;
  }

  void CloseFields() {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    FOpen = false;
  }

  // Allocates zeroed memory, so a fresh buffer has null in every slot. The 9 bytes after
  // InfoOffset() are one flag byte and the 8-byte key. The layout must be final by now, and the
  // FBlobs entry made here is what Blob() later indexes.
  uint8_t* AllocRecordBuffer() override {
    auto* b = new uint8_t[static_cast<size_t>(InfoOffset() + 9)]();
    FBlobs[b].assign(FColumns.size(), std::string());
    return b;
  }
  void FreeRecordBuffer(uint8_t*& buffer) override {
    // The side entry goes together with the buffer; otherwise a later allocation at the same
    // address would meet the old strings.
    FBlobs.erase(buffer);
    delete[] buffer;
    buffer = nullptr;
  }
  // Empties the data slots and BLOBs alone. The calculated area has its own reset in
  // ClearCalcFields, and the bookmark is set separately.
  void InternalInitRecord(uint8_t* buffer) override {
    std::memset(buffer, 0, static_cast<size_t>(FDataSize));
    for (std::string& s : FBlobs[buffer]) s.clear();
  }
  TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) override {
    return static_cast<TBookmarkFlag>(buffer[InfoOffset()]);
  }
  void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) override { buffer[InfoOffset()] = flag; }
  void GetBookmarkData(const uint8_t* buffer, uint8_t* data) override {
    std::memcpy(data, buffer + InfoOffset() + 1, 8);
  }
  void SetBookmarkData(uint8_t* buffer, const uint8_t* data) override {
    std::memcpy(buffer + InfoOffset() + 1, data, 8);
  }
  void ClearCalcFields(uint8_t* buffer) override {
    std::memset(buffer + FDataSize, 0, static_cast<size_t>(CalcFieldsSize()));
  }
  int64_t BufferKey(const uint8_t* buffer) const { return LoadLEI64(buffer + InfoOffset() + 1); }
  // Stores the key and marks the buffer as a real row, which InternalSetToRecord requires before
  // it trusts the key.
  void SetBufferKey(uint8_t* buffer, int64_t key) {
    StoreLEI64(buffer + InfoOffset() + 1, key);
    buffer[InfoOffset()] = bfCurrent;
  }

  // Fills the buffer with the row at key `key` and tells whether the filter
  // takes it.
  bool TakeRow(uint8_t* buffer, const std::vector<TValue>& row, int64_t key) {
    // Calculated fields are computed before the filter runs, since a filter handler may read them,
    // and they need the row's data loaded first.
    LoadRow(buffer, row);
    SetBufferKey(buffer, key);
    GetCalcFields(buffer);
    return Accepts(buffer);
  }

  // Both kinds of data set keep their position as a 64-bit key.
  void InternalSetToRecord(uint8_t* buffer) override {
    // A buffer flagged otherwise, such as one for a new record, does not stand on a row, so the
    // position stays where it was.
    if (GetBookmarkFlag(buffer) == bfCurrent) FCur = BufferKey(buffer);
  }
  void InternalGotoBookmark(const uint8_t* bookmark) override { FCur = LoadLEI64(bookmark); }
  // Compares decoded signed numbers: the bytes are little-endian, so comparing them in memory
  // order would sort keys wrongly. Comparing rather than subtracting also avoids overflow with
  // distant keys.
  int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    if (a.size() != 8 || b.size() != 8) return TDataSet::CompareBookmarks(a, b);
    const int64_t x = LoadLEI64(a.data()), y = LoadLEI64(b.data());
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Position of the cursor: a rowid or one of kBOF and kEOF in a table, an index from -1 to the
  // row count in a query.
  int64_t FCur = 0;

  // Fills the buffer with one row of values, one per column.
  void LoadRow(uint8_t* buffer, const std::vector<TValue>& row) {
    for (size_t c = 0; c < FColumns.size(); ++c) {
      TField* f = FFieldOf[c];
      if (!f) continue;
      uint8_t* slot = buffer + FSlots[c];
      const TValue empty;
      // A row shorter than the column list reads as null in the missing places.
      const TValue& v = c < row.size() ? row[c] : empty;
      if (f->IsBlob()) {
        slot[0] = v.Type == SQLITE_NULL ? 0 : 1;
        // A null BLOB must clear the string as well, because buffers are reused from row to row.
        FBlobs[buffer][c] = v.Type == SQLITE_NULL ? std::string() : v.S;
        continue;
      }
      // ValueToNative copies text without a terminator and relies on these zeros; NativeToValue
      // finds the end of a text by the first zero.
      std::memset(slot + 1, 0, static_cast<size_t>(f->DataSize()));
      slot[0] = ValueToNative(f, v, slot + 1) ? 1 : 0;
    }
  }

  // The value of column c in the buffer.
  TValue ColumnValue(uint8_t* buffer, size_t c) {
    // Reads a slot back as a value ready for binding. A column without a field gives NULL, so
    // inserting through a reduced field list writes NULL to the columns left out.
    TField* f = FFieldOf[c];
    if (!f || buffer[FSlots[c]] == 0) return TValue();
    if (f->IsBlob())
      return TextValue(FBlobs[buffer][c],
                       f->DataType() == ftMemo || f->DataType() == ftFmtMemo ? SQLITE_TEXT : SQLITE_BLOB);
    return NativeToValue(f, buffer + FSlots[c] + 1);
  }

  // The values of the buffer, one per column; text columns hold at most their
  // size in characters.
  std::vector<TValue> PostedValues(uint8_t* buffer) {
    // Collects what InternalPost binds. Text that is too long raises an error here rather than
    // being cut, and the length counts characters: ten Cyrillic letters fit VARCHAR(10) although
    // they take 20 bytes.
    std::vector<TValue> values(FColumns.size());
    for (size_t c = 0; c < FColumns.size(); ++c) {
      values[c] = ColumnValue(buffer, c);
      const TColumn& col = FColumns[c];
      if (col.Type != ftString && col.Type != ftFixedChar && col.Type != ftWideString) continue;
      if (values[c].Type == SQLITE_TEXT && Utf8Length(values[c].S) > static_cast<size_t>(col.Size))
        DatabaseError(Format("Значение поля \"%s\" длиннее %d символов", {col.Name, col.Size}), this);
    }
    return values;
  }

  // Lets a descendant find a field's column by comparing pointers, which works whatever the field
  // is called.
  TField* FieldOfColumn(size_t c) const { return c < FFieldOf.size() ? FFieldOf[c] : nullptr; }

  // The values of the named fields in a buffer that is not in view (the
  // buffer is read as under a filter test).
  Variant ValuesIn(uint8_t* buffer, const std::string& fieldNames) {
    // Under dsFilter, ReadBuffer returns FFilterBuffer, so ordinary field access reads this buffer
    // while the active record stays untouched. The state is restored on both exits; otherwise
    // later reads would go on using the borrowed buffer.
    const TDataSetState saved = SetTempState(dsFilter);
    FFilterBuffer = buffer;
    try {
      Variant r = FieldValues(fieldNames);
      RestoreState(saved);
      return r;
    } catch (...) {
      RestoreState(saved);
      throw;
    }
  }

  // Without an active filter or a handler, each row is accepted. Otherwise the handler sees the
  // candidate through the fields, by the same temporary dsFilter state as in ValuesIn.
  bool Accepts(uint8_t* buffer) {
    if (!Filtered() || !OnFilterRecord()) return true;
    const TDataSetState saved = SetTempState(dsFilter);
    FFilterBuffer = buffer;
    bool accept = true;
    try {
      OnFilterRecord()(*this, accept);
    } catch (...) {
      // Restores the state before the handler's exception travels on, so a failing filter does not
      // leave the data set in dsFilter.
      RestoreState(saved);
      throw;
    }
    RestoreState(saved);
    return accept;
  }

  // Converts the bytes of a non-null slot into the storage class the adapter writes: numbers as
  // INTEGER or REAL, dates and times as text, byte types as BLOB. ValueToNative is the reverse and
  // must change together with it.
  static TValue NativeToValue(const TField* f, const uint8_t* p) {
    switch (f->DataType()) {
      case ftString:
      case ftFixedChar:
      case ftGuid:
        return TextValue(
            std::string(reinterpret_cast<const char*>(p),
                        strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(f->Size()))));
      // Size() counts UTF-16 units here, so each step is two bytes; the text ends at the first
      // zero unit or at the full size.
      case ftWideString: {
        std::u16string w;
        for (int32_t i = 0; i < f->Size(); ++i) {
          const char16_t ch = LoadLE16(p + 2 * i);
          if (ch == 0) break;
          w += ch;
        }
        return TextValue(Utf16ToUtf8(w));
      }
      case ftSmallint:
        return IntValue(LoadLEI16(p));
      case ftWord:
        return IntValue(LoadLE16(p));
      case ftInteger:
      case ftAutoInc:
        return IntValue(LoadLEI32(p));
      case ftLargeint:
        return IntValue(LoadLEI64(p));
      case ftBoolean:
        // Any non-zero word is stored as 1, so SQL conditions can compare with 1.
        return IntValue(LoadLE16(p) != 0 ? 1 : 0);
      case ftFloat:
      case ftCurrency:
      case ftBCD:
        return FloatValue(LoadLEDouble(p));
      case ftDate:
        return TextValue(DateText(static_cast<double>(LoadLEI32(p) - DateDelta)));
      case ftTime:
        return TextValue(TimeText(LoadLEI32(p)));
      case ftDateTime: {
        const double ms = LoadLEDouble(p);
        // The native value is milliseconds counted from day zero. One and a half days splits into
        // day 1 and 43200000 ms, which is 12:00. Rounding down, not toward zero, keeps the
        // remainder non-negative for negative values too.
        const auto days = static_cast<int64_t>(std::floor(ms / MSecsPerDay));
        return TextValue(DateTimeText(
            days, static_cast<int64_t>(std::nearbyint(ms - static_cast<double>(days) * MSecsPerDay))));
      }
      case ftTimeStamp: {
        const TSQLTimeStamp ts = TSQLTimeStamp::Load(p);
        char b[64];
        std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u.%03u", ts.Year, ts.Month, ts.Day, ts.Hour,
                      ts.Minute, ts.Second, ts.Fractions % 1000);
        return TextValue(b);
      }
      case ftBytes:
        return TextValue(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(f->Size())),
                         SQLITE_BLOB);
      case ftVarBytes: {
        // The slot starts with a two-byte length that Size() includes. Limiting it to Size() - 2
        // keeps the copy within the field whatever the length word says.
        const size_t len = std::min<size_t>(LoadLE16(p), static_cast<size_t>(std::max(f->Size() - 2, 0)));
        return TextValue(std::string(reinterpret_cast<const char*>(p + 2), len), SQLITE_BLOB);
      }
      // Reached by types without a native form here. BLOB fields do not get this far, since
      // ColumnValue takes them from FBlobs.
      default:
        return TValue();
    }
  }

  // False for a null value.
  static bool ValueToNative(const TField* f, const TValue& v, uint8_t* p) {
    // SQLite may hold any storage class in a column whatever its declaration, so the conversion
    // below starts from the class actually found. Text that does not fit the field type raises
    // BadValue with the field's name. The slot must be zeroed beforehand.
    if (v.Type == SQLITE_NULL) return false;
    // A REAL loses its fraction (3.7 gives 3); text must parse as a whole number.
    auto asInt = [&]() -> int64_t {
      if (v.Type == SQLITE_INTEGER) return v.I;
      if (v.Type == SQLITE_FLOAT) return static_cast<int64_t>(v.D);
      int64_t i = 0;
      if (!TryStrToInt64(v.S, i)) BadValue(f, v.S);
      return i;
    };
    // Lets numbers found in a text or date column take the same path as text; the date parsers
    // then accept or refuse the result.
    auto asText = [&]() -> std::string {
      if (v.Type == SQLITE_INTEGER) return std::to_string(v.I);
      if (v.Type == SQLITE_FLOAT) return FloatToStr(v.D);
      return v.S;
    };
    switch (f->DataType()) {
      case ftString:
      case ftFixedChar:
      case ftGuid: {
        const std::string s = asText();
        // Limited to Size() bytes, which for default text fields already includes the room added
        // by FieldBufferSize.
        std::memcpy(p, s.data(), std::min(s.size(), static_cast<size_t>(f->Size())));
        return true;
      }
      case ftWideString: {
        const std::u16string w = Utf8ToUtf16(asText());
        const size_t n = std::min(w.size(), static_cast<size_t>(f->Size()));
        for (size_t i = 0; i < n; ++i) StoreLE16(p + 2 * i, w[i]);
        return true;
      }
      case ftSmallint:
        StoreLEI16(p, static_cast<int16_t>(asInt()));
        return true;
      case ftWord:
        StoreLE16(p, static_cast<uint16_t>(asInt()));
        return true;
      case ftInteger:
      case ftAutoInc:
        StoreLEI32(p, static_cast<int32_t>(asInt()));
        return true;
      case ftLargeint:
        StoreLEI64(p, asInt());
        return true;
      case ftBoolean:
        // True is written as a word with all bits set; reading back tests for non-zero.
        StoreLE16(p, asInt() != 0 ? 0xFFFF : 0);
        return true;
      case ftFloat:
      case ftCurrency:
      case ftBCD: {
        double d = v.D;
        if (v.Type == SQLITE_INTEGER) d = static_cast<double>(v.I);
        // Text is parsed with a fixed '.' separator, so the result does not depend on regional
        // settings.
        if (v.Type == SQLITE_TEXT || v.Type == SQLITE_BLOB)
          if (!TextToFloat(v.S, d, '.')) BadValue(f, v.S);
        StoreLEDouble(p, d);
        return true;
      }
      case ftDate: {
        int64_t days = 0;
        // The length test refuses a date followed by a time: ParseDateText looks at ten characters
        // and would drop the rest silently.
        if (!ParseDateText(asText(), days) || asText().size() != 10) BadValue(f, asText());
        StoreLEI32(p, static_cast<int32_t>(days));
        return true;
      }
      case ftTime: {
        int64_t ms = 0;
        if (!ParseTimeText(asText(), ms)) BadValue(f, asText());
        StoreLEI32(p, static_cast<int32_t>(ms));
        return true;
      }
      case ftDateTime:
      case ftTimeStamp: {
        int64_t days = 0, ms = 0;
        if (!ParseDateTimeText(asText(), days, ms)) BadValue(f, asText());
        // Both types share the parsed day number and milliseconds. A DATETIME packs them into one
        // double, days * MSecsPerDay + ms; a TIMESTAMP stores separate calendar parts with the
        // milliseconds in Fractions.
        if (f->DataType() == ftDateTime) {
          StoreLEDouble(p, static_cast<double>(days) * MSecsPerDay + static_cast<double>(ms));
        } else {
          uint16_t y, m, d;
          DecodeDate(static_cast<double>(days - DateDelta), y, m, d);
          TSQLTimeStamp ts;
          ts.Year = y;
          ts.Month = m;
          ts.Day = d;
          ts.Hour = static_cast<uint16_t>(ms / 3600000);
          ts.Minute = static_cast<uint16_t>(ms / 60000 % 60);
          ts.Second = static_cast<uint16_t>(ms / 1000 % 60);
          ts.Fractions = static_cast<uint32_t>(ms % 1000);
          ts.Store(p);
        }
        return true;
      }
      case ftBytes:
        std::memcpy(p, v.S.data(), std::min(v.S.size(), static_cast<size_t>(f->Size())));
        return true;
      case ftVarBytes: {
        const size_t len = std::min(v.S.size(), static_cast<size_t>(std::max(f->Size() - 2, 0)));
        // A field smaller than two bytes has no room even for the length word, so nothing is
        // written while the value still counts as present.
        if (f->Size() < 2) return true;
        StoreLE16(p, static_cast<uint16_t>(len));
        std::memcpy(p + 2, v.S.data(), len);
        return true;
      }
      default:
        return false;
    }
  }

  // Every use of the connection goes through this check or tests FAdapter itself, because the
  // adapter can be destroyed before its data sets.
  TzbSQLiteAdapter& Adapter() {
    if (!FAdapter) DatabaseError("База данных не открыта", this);
    return *FAdapter;
  }

  TzbSQLiteAdapter* FAdapter;

 private:
  // Start of the trailer behind data and calculated fields. AllocRecordBuffer and all bookmark
  // accessors must agree on it.
  int32_t InfoOffset() const { return FDataSize + CalcFieldsSize(); }
  // Offset of a field's null byte. Column fields look it up by number and give -1 when they have
  // no slot; others sit behind the data at their own Offset(). Callers must test for a negative
  // result before indexing.
  int32_t SlotOffset(const TField* f) const {
    if (f->FieldNo() > 0) {
      const auto c = static_cast<size_t>(f->FieldNo() - 1);
      return c < FSlots.size() ? FSlots[c] : -1;
    }
    return FDataSize + f->Offset();
  }
  // The const_cast merely forms the map key; the buffer is not written through it. The buffer must
  // come from AllocRecordBuffer and the field must belong to a column, because the vector is
  // indexed without a check.
  std::string& Blob(const uint8_t* rec, const TField* f) {
    return FBlobs[const_cast<uint8_t*>(rec)][static_cast<size_t>(f->FieldNo() - 1)];
  }
  // Picks the record to read by state. An empty data set in browse state has no record, so null is
  // returned and fields read as null.
  uint8_t* ReadBuffer() const {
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

  bool FOpen = false;
  // Offset of each column's null byte, or -1 for a column without a field.
  std::vector<int32_t> FSlots;
  std::vector<TField*> FFieldOf;
  int32_t FDataSize = 0;
  // Borrowed pointer, set by Accepts and ValuesIn and meaningful just while the state is dsFilter.
  uint8_t* FFilterBuffer = nullptr;
  // BLOB contents keyed by the address of their record buffer. They are kept outside because their
  // length varies while a record buffer has a fixed size.
  std::unordered_map<uint8_t*, std::vector<std::string>> FBlobs;
};

namespace {

// A BLOB stream: reads the value in view; a write stream hands its bytes to the
// record when it is destroyed.
class TSQLiteBlobStream : public TMemoryStream {
 public:
  TSQLiteBlobStream(TzbSQLiteDataSet& ds, TField* field, TBlobStreamMode mode)
      : FDataSet(ds), FField(field), FMode(mode) {
    // A pure write stream starts empty and so replaces the value; the other modes begin with the
    // present content, rewound to the start.
    if (mode != bmWrite) {
      const std::string v = ds.BlobValue(field);
      if (!v.empty()) Write(v.data(), static_cast<int32_t>(v.size()));
      SetPosition(0);
    }
  }
  ~TSQLiteBlobStream() override {
    // The new value reaches the record when the stream is destroyed, so a caller must release the
    // stream before posting. It must also not outlive the data set, which it holds by reference.
    if (FMode == bmRead) return;
    // An exception leaving a destructor would end the program, so an error raised while storing
    // stops here.
    try {
      FDataSet.SetBlobValue(FField,
                            std::string(static_cast<const char*>(Memory()), static_cast<size_t>(Size())));
    } catch (...) {
    }
  }

 private:
  TzbSQLiteDataSet& FDataSet;
  TField* FField;
  TBlobStreamMode FMode;
};

// The value a variant gives a column of the type, as it is stored.
TValue VariantToValue(TFieldType type, const Variant& v) {
  // Gives the same text and number forms as NativeToValue, so that a Locate value compares equal
  // to what was posted. Null and empty variants both become NULL.
  if (v.IsNull() || v.IsEmpty()) return TValue();
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo:
      // Wide variants are converted to UTF-8 here, the encoding TValue uses for text; other
      // variants are taken as AsString gives them.
      return TextValue(v.VType() == varOleStr ? Utf16ToUtf8(v.AsWideString()) : v.AsString());
    case ftWideString:
      return TextValue(v.VType() == varOleStr ? Utf16ToUtf8(v.AsWideString()) : v.AsString());
    case ftSmallint:
    case ftWord:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
      return IntValue(v.AsInt64());
    case ftBoolean:
      return IntValue(v.AsBoolean() ? 1 : 0);
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return FloatValue(v.AsDouble());
    case ftDate:
      return TextValue(DateText(v.AsDateTime()));
    case ftTime: {
      int64_t days = 0, ms = 0;
      // Drops the day part: a TIME column stores just the milliseconds within the day.
      DateTimeToDaysMSecs(v.AsDateTime(), days, ms);
      return TextValue(TimeText(ms));
    }
    case ftDateTime:
    case ftTimeStamp: {
      int64_t days = 0, ms = 0;
      DateTimeToDaysMSecs(v.AsDateTime(), days, ms);
      return TextValue(DateTimeText(days, ms));
    }
    default:
      return TextValue(v.AsString(), SQLITE_BLOB);
  }
}

}  // namespace

std::unique_ptr<TStream> TzbSQLiteDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  // Writing needs an edit or insert under way, checked when the stream is created, since its
  // destructor has no way to report an error.
  if (mode != bmRead && State() != dsEdit && State() != dsInsert) DatabaseError(dbmsg::SNotEditing, this);
  return std::make_unique<TSQLiteBlobStream>(*this, field, mode);
}

namespace {

// A prepared statement, finalized with its holder.
struct TStmt {
  // Owned statement. Callers assign the result of Prepare directly, so the holder must be empty at
  // that point or the old statement would leak.
  sqlite3_stmt* St = nullptr;
  TStmt() = default;
  TStmt(const TStmt&) = delete;
  TStmt& operator=(const TStmt&) = delete;
  ~TStmt() { Reset(); }
  void Reset() {
    // Finalizing a null statement does nothing, so Reset may be called repeatedly and on unused
    // holders.
    sqlite3_finalize(St);
    St = nullptr;
  }
};

// Resets a statement when the scope ends. Every use binds every parameter
// again, so bindings are not cleared.
struct TStmtUse {
  sqlite3_stmt* St;
  explicit TStmtUse(sqlite3_stmt* st) : St(st) {}
  // SQLite refuses new bindings on a statement that has been stepped and not reset, and an
  // unfinished SELECT keeps its read lock. Resetting at scope end covers early returns and
  // exceptions too.
  ~TStmtUse() { sqlite3_reset(St); }
};

// Positions before the first and behind the last row. As the extreme 64-bit values they work
// directly as bounds: "rowid > kBOF" finds the first row and "rowid < kEOF" the last.
constexpr int64_t kBOF = std::numeric_limits<int64_t>::min();
constexpr int64_t kEOF = std::numeric_limits<int64_t>::max();

// ---------------------------------------------------------------------------
// Table data set: live rows by rowid
// ---------------------------------------------------------------------------

class TzbSQLiteTable : public TzbSQLiteDataSet {
 public:
  TzbSQLiteTable(TComponent* owner, TzbSQLiteAdapter* adapter, std::string tableName, bool readOnly,
                 std::string filter)
      : TzbSQLiteDataSet(owner, adapter),
        FTableName(std::move(tableName)),
        FReadOnly(readOnly),
        FFilter(std::move(filter)) {}
  ~TzbSQLiteTable() override = default;

  // Writable when neither the data set nor the adapter is read-only and the adapter still exists.
  bool GetCanModify() override { return !FReadOnly && FAdapter && !FAdapter->ReadOnly; }

  int64_t RecordCount() override {
    CheckActive();
    TStmt st;
    // Counts in the database with the SQL filter applied. Rows refused by an OnFilterRecord
    // handler are still counted.
    st.St = Adapter().Prepare("SELECT count(*) FROM " + TzbSQLiteAdapter::QuoteName(FTableName) + Where(""),
                              false);
    Adapter().Check(sqlite3_step(st.St));
    return sqlite3_column_int64(st.St, 0);
  }

  bool BookmarkValid(const TBookmark& b) override {
    // Looks the row up, so a bookmark stops being valid when its row is deleted or no longer meets
    // the filter.
    if (b.size() != 8 || !Active()) return false;
    std::vector<TValue> row;
    return ReadRow(FCurrent, LoadLEI64(b.data()), row);
  }

  // Searches with SQL instead of walking the records. Key fields "A;B" with the values 5 and null
  // give "A" = ?1 AND "B" IS NULL; the first match by rowid wins. On failure the position does not
  // move.
  bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) override {
    CheckBrowseMode();
    std::vector<TField*> fields;
    GetFieldList(fields, keyFields);
    std::vector<TValue> values;
    std::string key = std::to_string(options) + ":";
    std::string cond;
    for (size_t k = 0; k < fields.size(); ++k) {
      const Variant v = fields.size() == 1 && !keyValues.IsArray()
                            ? keyValues
                            : keyValues.GetElement(keyValues.ArrayLowBound() + static_cast<int32_t>(k));
      const std::string col = TzbSQLiteAdapter::QuoteName(fields[k]->FieldName);
      if (!cond.empty()) cond += " AND ";
      // "= NULL" is not true for any row in SQL, so a null needs its own condition and takes no
      // parameter number.
      if (v.IsNull() || v.IsEmpty()) {
        cond += col + " IS NULL";
        key += "N";
        continue;
      }
      values.push_back(VariantToValue(fields[k]->DataType(), v));
      // Numbered parameters let the partial condition name the value twice while it is bound once.
      const std::string p = "?" + std::to_string(values.size());
      const std::string collate = (options & loCaseInsensitive) ? " COLLATE NOCASE" : "";
      // Compares the beginning of the column, cut to the length of the value sought, so the value
      // needs no escaping as a LIKE pattern would.
      if (options & loPartialKey)
        cond += "substr(" + col + ", 1, length(" + p + "))" + collate + " = " + p;
      else
        cond += col + collate + " = " + p;
      key += "V";
    }
    // The key describes the shape of the SQL: options, one letter per value, then the field names.
    // The example above with no options gives "0:VNA;B". Values are not part of it, so a repeated
    // search with new values reuses the statement.
    key += keyFields;
    auto it = FLocates.find(key);
    if (it == FLocates.end()) {
      auto st = std::make_unique<TStmt>();
      st->St =
          Adapter().Prepare("SELECT " + FSelectList + " FROM " + TzbSQLiteAdapter::QuoteName(FTableName) +
                                Where(cond) + " ORDER BY rowid LIMIT 1",
                            true);
      it = FLocates.emplace(key, std::move(st)).first;
    }
    sqlite3_stmt* st = it->second->St;
    int64_t rowid = 0;
    {
      // The inner scope resets the statement before Resync and the scroll events, which may run
      // another Locate with the same statement.
      TStmtUse use(st);
      for (size_t i = 0; i < values.size(); ++i)
        Adapter().Check(BindValue(st, static_cast<int>(i + 1), values[i]));
      const int rc = sqlite3_step(st);
      Adapter().Check(rc);
      if (rc != SQLITE_ROW) return false;
      rowid = sqlite3_column_int64(st, 0);
      // Keeps the row just read so that fetching it as the current record needs no second query.
      Prefetch(st, rowid);
    }
    // Fired after a match is known and before FCur changes, so a failed search raises no scroll
    // events.
    DoBeforeScroll();
    FCur = rowid;
    Resync(rmExact | rmCenter);
    DoAfterScroll();
    return true;
  }

 protected:
  // Reads the column list from the schema. Rebuilt on each call, as the table may have been
  // recreated since.
  void DescribeColumns() override {
    FColumns.clear();
    FKnownTypes = true;
    TStmt st;
    st.St = Adapter().Prepare("SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1)", false);
    sqlite3_bind_text(st.St, 1, FTableName.c_str(), -1, SQLITE_TRANSIENT);
    int pkCount = 0;
    while (sqlite3_step(st.St) == SQLITE_ROW) {
      TColumn c;
      c.Name = reinterpret_cast<const char*>(sqlite3_column_text(st.St, 0));
      const std::string declared = reinterpret_cast<const char*>(sqlite3_column_text(st.St, 1));
      c.Required = sqlite3_column_int(st.St, 2) != 0;
      const bool pk = sqlite3_column_int(st.St, 3) != 0;
      pkCount += pk ? 1 : 0;
      if (!TzbSQLiteAdapter::ParseDeclaredType(declared, c.Type, c.Size)) {
        FKnownTypes = false;
        // Memo accepts any value: LoadRow takes its text as it comes. FKnownTypes false also turns
        // off the shortcut after an insert, since an unknown declaration may make SQLite convert
        // the value.
        c.Type = ftMemo;  // a column another program declared
        c.Size = 0;
      }
      // A sole primary key declared INTEGER is SQLite's alias for the rowid, so SQLite fills it
      // in. It is shown as ftAutoInc, and updates leave it out.
      if (pk && c.Type == ftInteger) FAutoIncColumn = static_cast<int32_t>(FColumns.size());
      FColumns.push_back(std::move(c));
    }
    // A key over several columns is an ordinary index and not the rowid alias, so none of its
    // columns counts as automatic.
    if (pkCount != 1) FAutoIncColumn = -1;
    if (FAutoIncColumn >= 0) FColumns[static_cast<size_t>(FAutoIncColumn)].Type = ftAutoInc;
    if (FColumns.empty()) DatabaseError("Таблица \"" + FTableName + "\" не найдена", this);
  }

  void InternalOpen() override {
    OpenFields();
    // The rowid comes first, so column c is found at result index c + 1 in Step and Prefetch.
    FSelectList = "rowid";
    for (const TColumn& c : FColumns) FSelectList += ", " + TzbSQLiteAdapter::QuoteName(c.Name);
    const std::string& list = FSelectList;
    const std::string from = " FROM " + TzbSQLiteAdapter::QuoteName(FTableName);
    // Each move is a fresh search from the current rowid with LIMIT 1. No cursor stays open
    // between records, and rows added or deleted meanwhile are simply met or skipped.
    FNext.St =
        Adapter().Prepare("SELECT " + list + from + Where("rowid > ?1") + " ORDER BY rowid LIMIT 1", true);
    FPrior.St = Adapter().Prepare(
        "SELECT " + list + from + Where("rowid < ?1") + " ORDER BY rowid DESC LIMIT 1", true);
    FCurrent.St = Adapter().Prepare("SELECT " + list + from + Where("rowid = ?1"), true);
    FCur = kBOF;
    UpdateIndexDefs();
  }

  void InternalClose() override {
    // Statements must be finalized before the connection closes, and their SQL is tied to the
    // present column list, so reopening prepares them anew.
    FNext.Reset();
    FPrior.Reset();
    FCurrent.Reset();
    FInsert.Reset();
    FUpdate.Reset();
    FDelete.Reset();
    FLocates.clear();
    CloseFields();
  }

  // Rebuilds index definitions from index names. CreateTableIn names them table + "." + name, or
  // table + "#" + name for a primary one: "Orders#Main" shows as Main with ixPrimary. Indexes
  // named otherwise are passed over.
  void UpdateIndexDefs() override {
    IndexDefs().Clear();
    if (!FAdapter || !FAdapter->Connected()) return;
    TStmt list;
    // In the order of their creation, which is the order of the definitions.
    list.St = Adapter().Prepare(
        "SELECT s.name, l.\"unique\" FROM sqlite_schema s JOIN pragma_index_list(?1) l ON l.name = s.name "
        "WHERE s.type = 'index' ORDER BY s.rowid",
        false);
    sqlite3_bind_text(list.St, 1, FTableName.c_str(), -1, SQLITE_TRANSIENT);
    const std::string plain = FTableName + ".", primary = FTableName + "#";
    while (sqlite3_step(list.St) == SQLITE_ROW) {
      const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(list.St, 0));
      TIndexOptions options = sqlite3_column_int(list.St, 1) ? ixUnique : 0;
      std::string shown;
      if (name.compare(0, plain.size(), plain) == 0) {
        shown = name.substr(plain.size());
      } else if (name.compare(0, primary.size(), primary) == 0) {
        shown = name.substr(primary.size());
        options |= ixPrimary;
      } else {
        continue;
      }
      TStmt info;
      info.St = Adapter().Prepare(
          "SELECT name, \"desc\", coll FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno", false);
      sqlite3_bind_text(info.St, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      std::string fields, desc, caseIns;
      int n = 0, nDesc = 0, nCase = 0;
      while (sqlite3_step(info.St) == SQLITE_ROW) {
        // The name is null when an index part is an expression and not a column.
        const char* f = reinterpret_cast<const char*>(sqlite3_column_text(info.St, 0));
        const std::string field = f ? f : "";
        ++n;
        fields = CombineSubStr(fields, ";", field);
        if (sqlite3_column_int(info.St, 1)) {
          ++nDesc;
          desc = CombineSubStr(desc, ";", field);
        }
        const char* coll = reinterpret_cast<const char*>(sqlite3_column_text(info.St, 2));
        if (coll && SameText(coll, "NOCASE")) {
          ++nCase;
          caseIns = CombineSubStr(caseIns, ";", field);
        }
      }
      TIndexDef* d = IndexDefs().AddIndexDef();
      d->Name = shown;
      d->Fields = fields;
      // Descending throughout becomes the option; otherwise the affected fields are listed. With
      // fields A;B and just B descending, DescFields is "B" and ixDescending stays off.
      // Case-insensitive fields follow the same pattern, matching what CreateTableIn reads.
      if (n > 0 && nDesc == n)
        options |= ixDescending;
      else
        d->DescFields = desc;
      if (n > 0 && nCase == n)
        options |= ixCaseInsensitive;
      else
        d->CaseInsFields = caseIns;
      d->Options = options;
    }
    IndexDefs().Updated = true;
  }

  void InternalFirst() override { FCur = kBOF; }
  void InternalLast() override { FCur = kEOF; }

  // Moves from FCur and fills the buffer with the next acceptable row. With rowids 1, 2 and 5, a
  // step forward from 2 reaches 5 and another sets kEOF. Rows the filter refuses are passed by
  // looping in the same direction.
  TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) override {
    for (;;) {
      std::vector<TValue> row;
      int64_t rowid = 0;
      bool found = false;
      switch (mode) {
        case gmNext:
          if (FCur == kEOF) return grEOF;
          found = Step(FNext, FCur, row, rowid);
          if (!found) {
            // Remembering the end makes further forward steps return at once and lets a backward
            // step start from the last row.
            FCur = kEOF;
            return grEOF;
          }
          break;
        case gmPrior:
          if (FCur == kBOF) return grBOF;
          found = Step(FPrior, FCur, row, rowid);
          if (!found) {
            FCur = kBOF;
            return grBOF;
          }
          break;
        case gmCurrent:
          // The two end positions hold no row, and a real rowid may have been deleted. With
          // doCheck this raises an error, otherwise it is reported by the result.
          if (FCur == kBOF || FCur == kEOF || !Step(FCurrent, FCur, row, rowid)) {
            if (doCheck) DatabaseError(dbmsg::SRecordNotFound, this);
            return grError;
          }
          break;
      }
      // Set even when the filter then refuses the row, so that the next turn of the loop continues
      // from it instead of finding it again.
      FCur = rowid;
      if (TakeRow(buffer, row, rowid)) return grOK;
      // The current row has no neighbour to try, so a refusal ends the call; looping would repeat
      // forever.
      if (mode == gmCurrent) return grError;
    }
  }

  // An edit starts from the row as it is now.
  void InternalEdit() override {
    std::vector<TValue> row;
    int64_t rowid = 0;
    // The row may have gone since it was shown; the edit then fails here and not first at posting.
    if (!Step(FCurrent, FCur, row, rowid)) DatabaseError(dbmsg::SRecordNotFound, this);
    LoadRow(ActiveBuffer(), row);
  }

  // Writes the active buffer as an UPDATE or INSERT. Statements are prepared on first use and kept
  // until close. Checks of required fields and text lengths come first, so invalid records do not
  // reach the database.
  void InternalPost() override {
    CheckRequiredFields();
    std::vector<TValue> values = PostedValues(ActiveBuffer());
    if (State() == dsEdit) {
      if (!FUpdate.St) {
        std::string sets;
        for (size_t c = 0; c < FColumns.size(); ++c) {
          // The automatic key is not updated, but parameter numbers still follow the column index:
          // with three columns, the first automatic, the text is SET B = ?2, C = ?3 WHERE rowid =
          // ?4.
          if (static_cast<int32_t>(c) == FAutoIncColumn) continue;
          sets += (sets.empty() ? "" : ", ") + TzbSQLiteAdapter::QuoteName(FColumns[c].Name) + " = ?" +
                  std::to_string(c + 1);
        }
        // The table consists of nothing but its automatic key, so there is nothing to change.
        if (sets.empty()) return;
        FUpdate.St = Adapter().Prepare("UPDATE " + TzbSQLiteAdapter::QuoteName(FTableName) + " SET " + sets +
                                           " WHERE rowid = ?" + std::to_string(FColumns.size() + 1),
                                       true);
      }
      // Declared after values, so the statement is reset before the strings bound without a copy
      // are destroyed.
      TStmtUse use(FUpdate.St);
      for (size_t c = 0; c < FColumns.size(); ++c)
        if (static_cast<int32_t>(c) != FAutoIncColumn)
          Adapter().Check(BindValue(FUpdate.St, static_cast<int>(c + 1), values[c], false));
      sqlite3_bind_int64(FUpdate.St, static_cast<int>(FColumns.size() + 1), FCur);
      Adapter().Check(sqlite3_step(FUpdate.St));
      // SQLite counts a matched row as changed even when its values stay the same, so zero means
      // that the row no longer exists.
      if (sqlite3_changes(Adapter().Handle()) == 0) DatabaseError(dbmsg::SRecordNotFound, this);
      return;
    }
    if (!FInsert.St) {
      std::string cols, params;
      // Every column is named, the automatic one too. A null bound to it makes SQLite assign the
      // next number, while a given number is used as it stands.
      for (size_t c = 0; c < FColumns.size(); ++c) {
        cols += (c ? ", " : "") + TzbSQLiteAdapter::QuoteName(FColumns[c].Name);
        params += (c ? ", ?" : "?") + std::to_string(c + 1);
      }
      FInsert.St = Adapter().Prepare("INSERT INTO " + TzbSQLiteAdapter::QuoteName(FTableName) + " (" + cols +
                                         ") VALUES (" + params + ")",
                                     true);
    }
    TStmtUse use(FInsert.St);
    for (size_t c = 0; c < FColumns.size(); ++c)
      Adapter().Check(BindValue(FInsert.St, static_cast<int>(c + 1), values[c], false));
    Adapter().Check(sqlite3_step(FInsert.St));
    // Moves the cursor to the new row, whose key is known just after the insert.
    FCur = sqlite3_last_insert_rowid(Adapter().Handle());
    // The values bound are stored as they are (every declared type this adapter
    // writes has an affinity that keeps them, and a NULL given explicitly takes
    // no default), so the row need not be read back.
    if (FKnownTypes) {
      FPrefetched = std::move(values);
      // The buffer may still hold null for the key SQLite assigned, so the kept row gets the real
      // number, which equals the rowid.
      if (FAutoIncColumn >= 0) FPrefetched[static_cast<size_t>(FAutoIncColumn)] = IntValue(FCur);
      FPrefetchedRowid = FCur;
      // Change counter taken after the insert itself; Step compares it to tell whether the kept
      // row is still current.
      FPrefetchedChanges = sqlite3_total_changes64(Adapter().Handle());
      FHasPrefetched = true;
    }
  }

  // The framework's Delete asks nothing of a read-only data set: the cursor does.
  void InternalDelete() override {
    CheckCanModify();
    if (!FDelete.St)
      FDelete.St = Adapter().Prepare(
          "DELETE FROM " + TzbSQLiteAdapter::QuoteName(FTableName) + " WHERE rowid = ?1", true);
    // Reset at the end, so the statement is ready for the next deletion.
    TStmtUse use(FDelete.St);
    sqlite3_bind_int64(FDelete.St, 1, FCur);
    Adapter().Check(sqlite3_step(FDelete.St));
  }

  void InternalAddRecord(const uint8_t* buffer, bool) override {
    // InsertRecord and AppendRecord post the buffer in view.
    (void)buffer;
    InternalPost();
  }

 private:
  // Joins a position or search condition with the table's filter: "rowid > ?1" and the filter A =
  // 1 give WHERE rowid > ?1 AND (A = 1). The parentheses keep an OR inside the filter from
  // escaping the AND.
  std::string Where(const std::string& cond) const {
    const std::string all =
        CombineSubStr(cond, " AND ", FFilter.empty() ? std::string() : "(" + FFilter + ")");
    return all.empty() ? std::string() : " WHERE " + all;
  }

  // Keeps the row a statement just read (Locate, the insert) for the one read of
  // the same row that follows at once; any change made on the connection since
  // makes it stale.
  void Prefetch(sqlite3_stmt* st, int64_t rowid) {
    // Needs a statement built on FSelectList, because the + 1 skips the leading rowid.
    FPrefetched.resize(FColumns.size());
    for (size_t c = 0; c < FColumns.size(); ++c) FPrefetched[c] = ReadColumn(st, static_cast<int>(c + 1));
    FPrefetchedRowid = rowid;
    FPrefetchedChanges = sqlite3_total_changes64(Adapter().Handle());
    FHasPrefetched = true;
  }

  // Runs a row statement with the rowid; true with the row when there is one.
  bool Step(TStmt& st, int64_t rowid, std::vector<TValue>& row, int64_t& found) {
    if (FHasPrefetched) {
      // Cleared on the first Step of any kind: the kept row serves one immediate read or none.
      FHasPrefetched = false;
      // Used just for a read of the current record with the same rowid and an unchanged change
      // counter; in other cases the query runs as usual.
      if (&st == &FCurrent && rowid == FPrefetchedRowid &&
          FPrefetchedChanges == sqlite3_total_changes64(Adapter().Handle())) {
        row.swap(FPrefetched);
        found = rowid;
        return true;
      }
    }
    TStmtUse use(st.St);
    sqlite3_bind_int64(st.St, 1, rowid);
    const int rc = sqlite3_step(st.St);
    Adapter().Check(rc);
    // No match leaves found and row as they were, so callers must go by the result.
    if (rc != SQLITE_ROW) return false;
    found = sqlite3_column_int64(st.St, 0);
    row.resize(FColumns.size());
    for (size_t c = 0; c < FColumns.size(); ++c) row[c] = ReadColumn(st.St, static_cast<int>(c + 1));
    return true;
  }
  bool ReadRow(TStmt& st, int64_t rowid, std::vector<TValue>& row) {
    int64_t found = 0;
    // A statement not yet prepared counts as no row.
    return st.St && Step(st, rowid, row, found);
  }

  std::string FTableName;
  std::string FSelectList;
  // Values of one row by column index, without the rowid. Meaningful while FHasPrefetched is set.
  std::vector<TValue> FPrefetched;
  int64_t FPrefetchedRowid = 0;
  int64_t FPrefetchedChanges = 0;
  bool FHasPrefetched = false;
  bool FKnownTypes = true;
  bool FReadOnly;
  // SQL condition placed in the WHERE clause as text, separate from the OnFilterRecord handler
  // that Accepts runs on rows already read.
  std::string FFilter;
  // Index of the column that aliases the rowid, or -1.
  int32_t FAutoIncColumn = -1;
  TStmt FNext, FPrior, FCurrent, FInsert, FUpdate, FDelete;
  // Prepared Locate statements by the shape of their search. Each sits behind a pointer because
  // TStmt cannot be copied or moved.
  std::unordered_map<std::string, std::unique_ptr<TStmt>> FLocates;
};

// ---------------------------------------------------------------------------
// Query data set: the result held in memory
// ---------------------------------------------------------------------------

class TzbSQLiteQuery;

class TQueryMasterLink : public TMasterDataLink {
 public:
  explicit TQueryMasterLink(TDataSet* detail) : TMasterDataLink(detail) {}
};

// Read-only snapshot of a result: Execute reads all rows at once, and moving, searching and
// bookmarks work on indexes into FRows. Changes in the database appear after the query runs again.
class TzbSQLiteQuery : public TzbSQLiteDataSet {
 public:
  TzbSQLiteQuery(TComponent* owner, TzbSQLiteAdapter* adapter, std::string sql, TDataSource* master)
      : TzbSQLiteDataSet(owner, adapter), FSQL(std::move(sql)), FMasterLink(this) {
    // Parameters are parsed just when there is a master to supply their values; otherwise the SQL
    // text goes to SQLite unchanged.
    if (master) {
      FSQL = FParams.ParseSQL(FSQL, true);
      std::string names;
      for (int32_t i = 0; i < FParams.Count(); ++i)
        if (!FindName(names, FParams[i].Name)) names = CombineSubStr(names, ";", FParams[i].Name);
      FMasterLink.SetFieldNames(names);
      FMasterLink.OnMasterChange = [this](TMasterDataLink&) { MasterChanged(); };
      // Attached last, after the field names and the handler, so the link is fully set up when the
      // master can first notify it.
      FMasterLink.SetDataSource(master);
      FHasMaster = true;
    }
  }
  // Detaches from the master while the rest of the object still exists, since the handler captures
  // this.
  ~TzbSQLiteQuery() override { FMasterLink.SetDataSource(nullptr); }

  bool GetCanModify() override { return false; }
  // All rows read, including those that a filter handler would refuse.
  int64_t RecordCount() override { return static_cast<int64_t>(FRows.size()); }
  int64_t RecNo() override {
    if (!Active()) return 0;
    // Aligns FCur with the record in view first, because filling neighbouring buffers may have
    // left it on another row. The result counts from 1, and 0 means no row.
    UpdateCursorPos();
    return FCur >= 0 && FCur < static_cast<int64_t>(FRows.size()) ? FCur + 1 : 0;
  }

  // A search through the rows read: the first row (that the filter takes)
  // whose key columns equal the values, as text for the options.
  bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) override {
    CheckBrowseMode();
    const int64_t at = Find(keyFields, keyValues, options);
    if (at < 0) return false;
    DoBeforeScroll();
    const uint32_t closes = CloseCount();
    FCur = at;
    Resync(rmExact | rmCenter);
    CheckOpenSince(closes);
    DoAfterScroll();
    return true;
  }
  // Reads the found row in a temporary buffer, so the position, the active record and scroll
  // events are not involved. TakeRow is called for its filling of data and calculated fields; Find
  // has already applied the filter.
  Variant Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields) override {
    if (!Active()) return Variant::Null();
    const int64_t at = Find(keyFields, keyValues, 0);
    if (at < 0) return Variant::Null();
    uint8_t* b = TempBuffer();
    TakeRow(b, FRows[static_cast<size_t>(at)], at);
    return ValuesIn(b, resultFields);
  }
  TDataSource* GetDataSource() override { return FMasterLink.DataSource(); }
  bool BookmarkValid(const TBookmark& b) override {
    // Rows cannot vanish singly from the snapshot, so a range test is enough.
    return b.size() == 8 && LoadLEI64(b.data()) >= 0 &&
           LoadLEI64(b.data()) < static_cast<int64_t>(FRows.size());
  }

 protected:
  void DescribeColumns() override {
    // Definitions can be requested before opening. The query then has to run, as undeclared
    // columns take their type from the rows.
    if (!FExecuted) Execute();
  }

  void InternalOpen() override {
    // Runs first, so that OpenFields finds FExecuted set and DescribeColumns does not execute the
    // query a second time.
    Execute();
    OpenFields();
    FCur = -1;
  }
  void InternalClose() override {
    CloseFields();
    FRows.clear();
    // The next opening describes the columns afresh.
    FExecuted = false;
  }
  void InternalFirst() override { FCur = -1; }
  void InternalLast() override { FCur = static_cast<int64_t>(FRows.size()); }
  // Same contract as the table's GetRecord, on indexes. With three rows, a step forward from 2
  // sets FCur to 3 and reports the end; a step back from there returns row 2. The tests before ++
  // and -- keep FCur within -1 to n.
  TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) override {
    const auto n = static_cast<int64_t>(FRows.size());
    for (;;) {
      switch (mode) {
        case gmNext:
          if (FCur < n) ++FCur;
          if (FCur >= n) return grEOF;
          break;
        case gmPrior:
          if (FCur >= 0) --FCur;
          if (FCur < 0) return grBOF;
          break;
        case gmCurrent:
          if (FCur < 0 || FCur >= n) {
            if (doCheck) DatabaseError(dbmsg::SRecordNotFound, this);
            return grError;
          }
          break;
      }
      if (TakeRow(buffer, FRows[static_cast<size_t>(FCur)], FCur)) return grOK;
      if (mode == gmCurrent) return grError;
    }
  }
  void InternalPost() override { DatabaseError(dbmsg::SDataSetReadOnly, this); }
  void InternalDelete() override { DatabaseError(dbmsg::SDataSetReadOnly, this); }
  void InternalAddRecord(const uint8_t*, bool) override { DatabaseError(dbmsg::SDataSetReadOnly, this); }

 private:
  static bool SameValue(const TValue& have, const TValue& want, TLocateOptions options) {
    // Null matches null and nothing else, as the IS NULL condition does in the table's Locate.
    if (want.Type == SQLITE_NULL || have.Type == SQLITE_NULL) return want.Type == have.Type;
    const bool numbers = (have.Type == SQLITE_INTEGER || have.Type == SQLITE_FLOAT) &&
                         (want.Type == SQLITE_INTEGER || want.Type == SQLITE_FLOAT);
    if (numbers && !(options & loPartialKey)) {
      // Two integers are compared as such, because large 64-bit values would lose digits as
      // doubles. A mixed pair goes through double, so 2 equals 2.0.
      if (have.Type == SQLITE_INTEGER && want.Type == SQLITE_INTEGER) return have.I == want.I;
      const double x = have.Type == SQLITE_INTEGER ? static_cast<double>(have.I) : have.D;
      const double y = want.Type == SQLITE_INTEGER ? static_cast<double>(want.I) : want.D;
      return x == y;
    }
    auto text = [](const TValue& v) {
      return v.Type == SQLITE_INTEGER ? std::to_string(v.I) : v.Type == SQLITE_FLOAT ? FloatToStr(v.D) : v.S;
    };
    std::string h = text(have);
    const std::string w = text(want);
    // Cut to the length sought, in bytes. With the partial option numbers are compared as text as
    // well, so 12 finds 120.
    if (options & loPartialKey) h = h.substr(0, w.size());
    return options & loCaseInsensitive ? SameText(h, w) : h == w;
  }

  // Returns the index of the first matching row or -1. Each key field is traced to its column by
  // pointer; a field without a column, such as a calculated one, raises an error.
  int64_t Find(const std::string& keyFields, const Variant& keyValues, TLocateOptions options) {
    std::vector<TField*> fields;
    GetFieldList(fields, keyFields);
    std::vector<size_t> cols;
    std::vector<TValue> want;
    for (size_t k = 0; k < fields.size(); ++k) {
      size_t c = 0;
      while (c < FColumns.size() && FieldOfColumn(c) != fields[k]) ++c;
      if (c == FColumns.size()) DatabaseErrorFmt(dbmsg::SFieldNotFound, {fields[k]->FieldName}, this);
      cols.push_back(c);
      const Variant v = fields.size() == 1 && !keyValues.IsArray()
                            ? keyValues
                            : keyValues.GetElement(keyValues.ArrayLowBound() + static_cast<int32_t>(k));
      want.push_back(VariantToValue(fields[k]->DataType(), v));
    }
    for (size_t i = 0; i < FRows.size(); ++i) {
      bool match = true;
      for (size_t k = 0; k < cols.size() && match; ++k)
        match = SameValue(FRows[i][cols[k]], want[k], options);
      // The filter is tested last and just on rows whose keys match, because filling a buffer and
      // calling a handler costs far more than comparing values.
      if (match && (!Filtered() || TakeRow(TempBuffer(), FRows[i], static_cast<int64_t>(i))))
        return static_cast<int64_t>(i);
    }
    return -1;
  }

  static bool FindName(const std::string& names, const std::string& name) {
    size_t pos = 0;
    // ExtractFieldName moves pos past each name, which ends the loop.
    while (pos < names.size())
      if (SameText(ExtractFieldName(names, pos), name)) return true;
    return false;
  }

  // Runs the statement and keeps its rows and its column descriptions.
  void Execute() {
    TStmt st;
    // Prepared for one run and finalized on return, so the result set holds no statement open.
    st.St = Adapter().Prepare(FSQL, false);
    if (FHasMaster) {
      TDataSet* master = FMasterLink.DataSet();
      for (int32_t i = 0; i < FParams.Count(); ++i) {
        TValue v;
        // Without an active master all parameters stay NULL. The query still runs, and its columns
        // can be described.
        if (master && master->Active()) {
          TField* f = master->FieldByName(FParams[i].Name);
          v = VariantToValue(f->DataType(), f->Value());
        }
        // SQLite numbers parameters from 1, FParams from 0.
        Adapter().Check(BindValue(st.St, i + 1, v));
      }
    }
    const int n = sqlite3_column_count(st.St);
    std::vector<TValue> row(static_cast<size_t>(n));
    // Old rows are dropped after preparing and binding have succeeded, so an error up to here
    // leaves the previous result intact.
    FRows.clear();
    int rc;
    while ((rc = sqlite3_step(st.St)) == SQLITE_ROW) {
      for (int c = 0; c < n; ++c) row[static_cast<size_t>(c)] = ReadColumn(st.St, c);
      FRows.push_back(row);
    }
    // The loop ends on completion and on error alike; this tells them apart.
    Adapter().Check(rc);
    // A rerun for another master record keeps the descriptions, so fields already bound to the
    // columns stay valid even if the new rows would suggest another type.
    if (!FExecuted || FColumns.size() != static_cast<size_t>(n)) {
      FColumns.clear();
      for (int c = 0; c < n; ++c) {
        TColumn col;
        const char* name = sqlite3_column_name(st.St, c);
        std::string base = name ? name : "";
        col.Name = base;
        // Field names must be distinct, but a join may repeat them: three columns named ID become
        // ID, ID_1 and ID_2.
        for (int k = 1; UsedName(col.Name); ++k) col.Name = base + "_" + std::to_string(k);
        const char* declared = sqlite3_column_decltype(st.St, c);
        // Expressions have no declared type, so the first non-null value decides: count(*) gives
        // an integer and so ftLargeint. With no rows, or nulls alone, the column stays a memo.
        if (!declared || !TzbSQLiteAdapter::ParseDeclaredType(declared, col.Type, col.Size)) {
          col.Type = ftMemo;
          col.Size = 0;
          for (const auto& r : FRows) {
            const int t = r[static_cast<size_t>(c)].Type;
            if (t == SQLITE_NULL) continue;
            col.Type = t == SQLITE_INTEGER ? ftLargeint
                       : t == SQLITE_FLOAT ? ftFloat
                       : t == SQLITE_BLOB  ? ftBlob
                                           : ftMemo;
            break;
          }
        }
        FColumns.push_back(std::move(col));
      }
    }
    FExecuted = true;
  }

  bool UsedName(const std::string& name) const {
    for (const TColumn& c : FColumns)
      if (SameText(c.Name, name)) return true;
    return false;
  }

  // Reruns the query with the master's new values. First() must follow, because FCur and the
  // buffers still refer to the replaced rows.
  void MasterChanged() {
    if (!Active()) return;
    CheckBrowseMode();
    Execute();
    First();
  }

  std::string FSQL;
  TParams FParams;
  TQueryMasterLink FMasterLink;
  bool FHasMaster = false;
  // True while FRows and FColumns belong to a finished run; cleared on close.
  bool FExecuted = false;
  std::vector<std::vector<TValue>> FRows;
};

bool ParseBoolean(const std::string& name, const std::string& value) {
  if (SameText(value, "True") || value == "1" || SameText(value, "Yes")) return true;
  // An empty value counts as false; any other unknown word raises an error that names the
  // parameter.
  if (SameText(value, "False") || value == "0" || SameText(value, "No") || value.empty()) return false;
  throw Exception("Неверное значение параметра " + name + ": " + value);
}

TzbCustomDatabaseAdapter* CreateSQLiteAdapter(TComponent* owner) {
  return Create<TzbSQLiteAdapter>(owner);
}

}  // namespace

// ---------------------------------------------------------------------------
// The adapter
// ---------------------------------------------------------------------------

const TzbCustomDatabaseAdapterClass TzbSQLiteAdapter::AdapterClass{"TzbSQLiteAdapter", &CreateSQLiteAdapter};

std::function<bool(TzbSQLiteAdapter&, TStrings&)> TzbSQLiteAdapter::EditConnectionProc;

TzbSQLiteAdapter::TzbSQLiteAdapter(TComponent* owner) : TzbCustomDatabaseAdapter(owner) {
  FQuerySyntaxParams = {"\"", "\"", "\"", "\""};
}

TzbSQLiteAdapter::~TzbSQLiteAdapter() {
  // Data sets may outlive the adapter. Clearing their pointers stops their destructors from
  // calling RemoveDataSet on a destroyed object.
  for (TzbSQLiteDataSet* ds : FDataSets) ds->AdapterGone();
  // The v2 form tolerates statements not yet finalized: SQLite frees the connection when the last
  // of them goes, so surviving data sets can still finalize theirs.
  if (FDb) sqlite3_close_v2(FDb);
}

// Closes the data sets while the object is still whole, before any destructor has run. An error
// while closing does not stop the destruction.
void TzbSQLiteAdapter::BeforeDestruction() {
  try {
    CloseDatabase();
  } catch (...) {
  }
  TzbCustomDatabaseAdapter::BeforeDestruction();
}

void TzbSQLiteAdapter::SetupConnection(const TStrings& connectionParams) {
  for (int32_t i = 0; i < connectionParams.Count(); ++i) {
    const std::string& line = connectionParams[i];
    // Splits at the first '=', so a file name may contain more of them. Lines without one and
    // unknown names are ignored, and settings not mentioned keep their values.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = Trim(line.substr(0, eq)), value = line.substr(eq + 1);
    if (SameText(name, "Database")) {
      // Taken untrimmed, as blanks can belong to a file name.
      Database = value;
    } else if (SameText(name, "BusyTimeout")) {
      int32_t ms = 0;
      if (!TryStrToInt(Trim(value), ms) || ms < 0)
        throw Exception("Неверное значение параметра " + name + ": " + value);
      BusyTimeout = ms;
    } else if (SameText(name, "ReadOnly")) {
      ReadOnly = ParseBoolean(name, Trim(value));
    }
  }
}

bool TzbSQLiteAdapter::EditConnection(TStrings& connectionParams) {
  return EditConnectionProc ? EditConnectionProc(*this, connectionParams) : false;
}

// Turns a failing result into an exception; OK, ROW and DONE pass. The message is read from the
// connection, which remembers its latest call, so Check must directly follow the call it judges.
void TzbSQLiteAdapter::Check(int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  const std::string text = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
  const int code = FDb ? sqlite3_extended_errcode(FDb) : rc;
  // Extended codes keep the primary code in the low byte: 517 & 0xFF is 5, SQLITE_BUSY, so the
  // variants of a busy error get this message too.
  if ((rc & 0xFF) == SQLITE_BUSY)
    throw ESQLiteError(Format("База данных занята, время ожидания %d мс истекло: %s", {BusyTimeout, text}),
                       code);
  throw ESQLiteError(text, code);
}

sqlite3* TzbSQLiteAdapter::CheckedHandle() {
  if (!FDb) DatabaseError("База данных не открыта", this);
  return FDb;
}

// Compiles exactly one statement and hands its ownership to the caller, which puts it in a TStmt.
// The persistent flag tells SQLite that the statement will be kept for long and reused.
sqlite3_stmt* TzbSQLiteAdapter::Prepare(const std::string& sql, bool persistent) {
  sqlite3* db = CheckedHandle();
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  Check(sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                           persistent ? SQLITE_PREPARE_PERSISTENT : 0, &st, &tail));
  const char* end = sql.data() + sql.size();
  while (tail && tail < end && (static_cast<uint8_t>(*tail) <= ' ' || *tail == ';')) ++tail;
  // Blanks and semicolons after the statement are harmless and have been skipped; other text means
  // a second command, which SQLite would leave unexecuted without notice. A null statement without
  // an error means the text held no command.
  if (!st || (tail && tail < end)) {
    sqlite3_finalize(st);
    throw ESQLiteError(st ? "Текст команды содержит больше одной команды" : "Текст команды пуст",
                       SQLITE_MISUSE);
  }
  return st;
}

void TzbSQLiteAdapter::Exec(const std::string& sql) {
  TStmt st;
  st.St = Prepare(sql, false);
  int rc;
  // Steps to the end, because a command may return rows and finishes with the last step. The rows
  // are discarded.
  while ((rc = sqlite3_step(st.St)) == SQLITE_ROW) {
  }
  Check(rc);
}

void TzbSQLiteAdapter::AddDataSet(TzbSQLiteDataSet* dataSet) {
  FDataSets.push_back(dataSet);
}

void TzbSQLiteAdapter::RemoveDataSet(TzbSQLiteDataSet* dataSet) {
  FDataSets.erase(std::remove(FDataSets.begin(), FDataSets.end(), dataSet), FDataSets.end());
}

void TzbSQLiteAdapter::OpenDatabase() {
  if (FDb) return;
  // SQLite encodes its version as major * 1000000 + minor * 1000 + patch, so 3039000 is 3.39.0.
  if (sqlite3_libversion_number() < 3039000)
    throw Exception(
        Format("Адаптеру SQLite нужна версия SQLite 3.39 или новее, загружена %s", {sqlite3_libversion()}));
  if (Database.empty()) throw Exception("Не задан параметр Database адаптера SQLite");
  // NOMUTEX means SQLite does not serialize calls on this connection, so the adapter and its data
  // sets must not be used by two threads at the same time.
  const int flags =
      (ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
  // The parameter is a file name, never a URI: a name that SQLite could read as
  // one ("file:...") is opened as a relative path.
  const std::string path = Database.size() >= 5 && SameText(std::string_view(Database).substr(0, 5), "file:")
                               ? "./" + Database
                               : Database;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can return a handle even when opening fails. The message is copied from it before it
    // is closed, and FDb stays null.
    const std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw ESQLiteError(text + ": " + Database, rc);
  }
  FDb = db;
  // Check relies on this for detailed codes, and masks them where it needs the primary one.
  sqlite3_extended_result_codes(FDb, 1);
  sqlite3_busy_timeout(FDb, BusyTimeout);
}

void TzbSQLiteAdapter::CloseDatabase() {
  if (!FDb) return;
  // Goes through a copy of the list, so a data set that leaves it during Close does not disturb
  // the loop. Closing them first finalizes their statements while the connection is still there.
  for (TzbSQLiteDataSet* ds : std::vector<TzbSQLiteDataSet*>(FDataSets)) ds->Close();
  sqlite3_close_v2(FDb);
  FDb = nullptr;
}

void TzbSQLiteAdapter::StartTransaction() {
  // Takes the write lock at once, so a busy database shows up here and not at the first change in
  // the middle of a transaction.
  Exec("BEGIN IMMEDIATE");
}
void TzbSQLiteAdapter::CommitTransaction() {
  Exec("COMMIT");
}
void TzbSQLiteAdapter::RollbackTransaction() {
  Exec("ROLLBACK");
}
bool TzbSQLiteAdapter::InTransaction() {
  // SQLite leaves autocommit mode inside BEGIN and inside an outermost savepoint, so this is true
  // during CreateTable and CloneTable as well.
  return FDb && sqlite3_get_autocommit(FDb) == 0;
}

void TzbSQLiteAdapter::CreateTableIn(const std::string& tableName, TFieldDefs& fieldDefs,
                                     TIndexDefs& indexDefs) {
  // Replaces an existing table of that name with its data. The callers hold a savepoint, which
  // brings the old table back if a later step fails.
  Exec("DROP TABLE IF EXISTS " + QuoteName(tableName));
  std::string cols;
  bool autoInc = false;
  for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
    const TFieldDef* d = fieldDefs[i];
    if (d->DataType == ftAutoInc) {
      // The type text for such a field contains PRIMARY KEY, and a table can have one of those.
      if (autoInc) throw Exception("В таблице \"" + tableName + "\" больше одного поля автоинкремента");
      autoInc = true;
    }
    cols += (i ? ", " : "") + QuoteName(d->Name) + " " + DeclaredType(d->DataType, d->Size) +
            (d->Required && d->DataType != ftAutoInc ? " NOT NULL" : "");
  }
  Exec("CREATE TABLE " + QuoteName(tableName) + " (" + cols + ")");
  for (int32_t i = 0; i < indexDefs.Count(); ++i) {
    const TIndexDef* x = indexDefs[i];
    std::string list;
    size_t pos = 0;
    // Tells whether a name is in a semicolon-separated list, ignoring case.
    auto listed = [](const std::string& names, const std::string& name) {
      size_t p = 0;
      while (p < names.size())
        if (SameText(ExtractFieldName(names, p), name)) return true;
      return false;
    };
    while (pos < x->Fields.size()) {
      const std::string f = ExtractFieldName(x->Fields, pos);
      if (f.empty()) continue;
      list += (list.empty() ? "" : ", ") + QuoteName(f);
      // The option covers all fields of the index, the list single ones; either is enough. The
      // same holds for descending order.
      if ((x->Options & ixCaseInsensitive) || listed(x->CaseInsFields, f)) list += " COLLATE NOCASE";
      if ((x->Options & ixDescending) || listed(x->DescFields, f)) list += " DESC";
    }
    // Index names are shared by a whole SQLite database, so the table name in front lets two
    // tables have indexes of the same name. UpdateIndexDefs recognizes the separators, '#' for
    // primary and '.' for others.
    const std::string name = tableName + ((x->Options & ixPrimary) ? "#" : ".") + x->Name;
    Exec(std::string("CREATE ") + ((x->Options & ixUnique) ? "UNIQUE " : "") + "INDEX " + QuoteName(name) +
         " ON " + QuoteName(tableName) + " (" + list + ")");
  }
}

namespace {
// A savepoint that rolls back unless released.
class TSavepoint {
 public:
  // Unlike BEGIN, a savepoint also works inside a running transaction; outside one it starts its
  // own.
  explicit TSavepoint(TzbSQLiteAdapter& a) : FAdapter(a) { a.Exec("SAVEPOINT zb_table"); }
  ~TSavepoint() {
    if (FDone) return;
    try {
      // ROLLBACK TO undoes the changes but leaves the savepoint in place, so it still has to be
      // released to be removed.
      FAdapter.Exec("ROLLBACK TO zb_table");
      FAdapter.Exec("RELEASE zb_table");
    } catch (...) {
    }
  }
  void Release() {
    FAdapter.Exec("RELEASE zb_table");
    // Set after the release succeeded; if that raises, the destructor still rolls back.
    FDone = true;
  }

 private:
  TzbSQLiteAdapter& FAdapter;
  bool FDone = false;
};
}  // namespace

void TzbSQLiteAdapter::CreateTable(const std::string& tableName, TFieldDefs& fieldDefs,
                                   TIndexDefs& indexDefs) {
  // Leaving by an exception before Release() undoes the dropped table, the new one and its indexes
  // together.
  TSavepoint sp(*this);
  CreateTableIn(tableName, fieldDefs, indexDefs);
  sp.Release();
}

// Creates the table and copies the rows of any data set, matching fields by name. Reading starts
// at First() and goes through the source's own cursor, so its filter applies and it is left at its
// end.
void TzbSQLiteAdapter::CloneTable(TDataSet& source, const std::string& tableName, TFieldDefs& fieldDefs,
                                  TIndexDefs& indexDefs) {
  TSavepoint sp(*this);
  CreateTableIn(tableName, fieldDefs, indexDefs);
  std::string cols, params;
  for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
    cols += (i ? ", " : "") + QuoteName(fieldDefs[i]->Name);
    params += (i ? ", ?" : "?") + std::to_string(i + 1);
  }
  TStmt ins;
  ins.St = Prepare("INSERT INTO " + QuoteName(tableName) + " (" + cols + ") VALUES (" + params + ")", false);
  std::vector<TField*> from(static_cast<size_t>(fieldDefs.Count()));
  for (int32_t i = 0; i < fieldDefs.Count(); ++i)
    from[static_cast<size_t>(i)] = source.FindField(fieldDefs[i]->Name);
  source.First();
  while (!source.Eof()) {
    // Renewed for each row: the statement must be reset before the next round can bind its values.
    TStmtUse use(ins.St);
    for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
      TField* f = from[static_cast<size_t>(i)];
      Check(BindValue(ins.St, i + 1, f ? VariantToValue(fieldDefs[i]->DataType, f->Value()) : TValue()));
    }
    Check(sqlite3_step(ins.St));
    source.Next();
  }
  // Finalized before the savepoint is released, so no statement of the copy is left when the work
  // is committed.
  ins.Reset();
  sp.Release();
}

TzbDataSetPtr TzbSQLiteAdapter::OpenTable(const std::string& tableName, bool readOnly,
                                          const std::string& filter) {
  CheckedHandle();
  // The smart pointer takes the data set before Open, so an error while opening frees it. There is
  // no owner component; the caller's pointer decides its lifetime.
  TzbDataSetPtr ds(Create<TzbSQLiteTable>(nullptr, this, tableName, readOnly, filter));
  ds->Open();
  return ds;
}

bool TzbSQLiteAdapter::TableExists(const std::string& tableName) {
  TStmt st;
  // Looks for tables alone, not views. NOCASE matches how SQLite itself treats table names.
  st.St = Prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE", false);
  sqlite3_bind_text(st.St, 1, tableName.c_str(), -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(st.St);
  Check(rc);
  return rc == SQLITE_ROW;
}

TzbDataSetPtr TzbSQLiteAdapter::OpenQuery(const std::string& sql, TDataSource* masterDataSource, bool) {
  // Fails early with a clear message when the database is closed, before a data set is created.
  CheckedHandle();
  TzbDataSetPtr ds(Create<TzbSQLiteQuery>(nullptr, this, sql, masterDataSource));
  ds->Open();
  return ds;
}

void TzbSQLiteAdapter::ExecQuery(const std::string& sql) {
  Exec(sql);
}

namespace {
// Loading the package registers the adapter; unloading unregisters it. A
// second copy of the package (another file) finds the class taken and
// registers nothing: an exception must not leave a library initializer.
struct TRegistration {
  // Remembers whether this copy did the registration, so that unloading does not remove an entry
  // made by another.
  bool Registered = false;
  TRegistration() {
    try {
      TzbCustomDatabaseAdapter::RegisterAdapter(&TzbSQLiteAdapter::AdapterClass);
      Registered = true;
    } catch (...) {
    }
  }
  ~TRegistration() {
    if (!Registered) return;
    try {
      TzbCustomDatabaseAdapter::UnRegisterAdapter(&TzbSQLiteAdapter::AdapterClass);
    } catch (...) {
    }
  }
} const kRegistration;
}  // namespace

}  // namespace zb
