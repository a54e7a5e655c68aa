// Driving the local engine the way the data-access layer does: a session on a
// built-in database, and a table "data set" that owns its record buffers, sets
// the cursor's current and edit-start buffers before each record operation and
// writes the bookmark after each read. A small expression (comparisons of one
// field with a constant, AND-ed) stands in for the SQL engine's filters and
// Locate conditions.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLExpressions.h"
#include "nivoladb/types/NVLMemory.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/rtl/Variants.h"
#include "platform/win/Locale.h"

namespace nvltest {

// The engine made afresh for each test and freed after it; the expression
// factory that the SQL engine installs is put back afterwards.
struct TEngineScope {
  TEngineScope() : SavedFactory(nvl::ExpressionFactory) {
    nvl::FinalizeEngine();
    nvl::InitializeEngine();
  }
  ~TEngineScope() {
    nvl::ExpressionFactory = SavedFactory;
    nvl::FinalizeEngine();
  }
  nvl::TNVLExpressionFactory SavedFactory;
  TEngineScope(const TEngineScope&) = delete;
  TEngineScope& operator=(const TEngineScope&) = delete;
};

inline std::unique_ptr<nvl::TNVLLocalSession> ConnectedSession(const std::string& database) {
  auto session = std::make_unique<nvl::TNVLLocalSession>();
  session->DatabaseName = database;
  session->DatabaseFileName = database;
  session->SetConnected(true);
  return session;
}

// A connected session of one engine: "DISK" creates the database file `file`
// with `pageSize` (the disk engine registered by the caller), "MEMORY" and
// "TEMP" are the built-in databases.
inline std::unique_ptr<nvl::TNVLLocalSession> ConnectedEngineSession(const std::string& engine, const std::string& file,
                                                                     int32_t pageSize = 4096) {
  if (engine != "DISK") return ConnectedSession(engine);
  auto session = std::make_unique<nvl::TNVLLocalSession>();
  session->DatabaseName = "db";
  session->DatabaseFileName = file;
  session->PageSize = pageSize;
  session->CreateDatabase();
  session->SetConnected(true);
  return session;
}

// Fills and frees many blocks of the memory manager with 0xEE, so that blocks
// taken afterwards start with these bytes rather than with what a fresh mapping
// holds.
inline void LeaveGarbageInTheHeap() {
  std::vector<void*> blocks;
  for (int32_t i = 0; i < 4000; ++i) {
    const int32_t size = 16 + (i * 37) % 9000;
    void* p = nvl::MemoryManager->GetMem(size);
    std::memset(p, 0xEE, static_cast<size_t>(size));
    blocks.push_back(p);
  }
  for (void*& p : blocks) nvl::MemoryManager->FreeAndNillMem(p);
}

// A table data set over one local cursor.
class TDataSet {
 public:
  TDataSet(nvl::TNVLBaseSession& session, const std::string& tableName) {
    Cursor.Session = &session;
    Cursor.TableName = tableName;
  }
  ~TDataSet() { Close(); }
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  void Create(nvl::TNVLFieldDefs& fields, nvl::TNVLIndexDefs& indexes, nvl::TNVLConstraintDefs& constraints) {
    Cursor.CreateTable(fields, indexes, constraints);
  }
  void Open() {
    nvl::TNVLFieldDefs f;
    nvl::TNVLIndexDefs i;
    nvl::TNVLConstraintDefs c;
    Cursor.OpenTableByFieldDefs(f, i, c);
    Buffer = Cursor.AllocateRecordBuffer();
    EditStart = Cursor.AllocateRecordBuffer();
    Cursor.CurrentRecordBuffer = Buffer;
    Cursor.OldRecordBuffer = EditStart;
  }
  void Close() {
    if (Buffer) Cursor.FreeRecordBuffer(Buffer);
    if (EditStart) MemoryManager()->FreeAndNillMem(EditStart);
    Cursor.CurrentRecordBuffer = nullptr;
    Cursor.OldRecordBuffer = nullptr;
    Cursor.CloseTable();
  }

  nvl::TNVLGetRecordResult Move(nvl::TNVLGetRecordMode mode) {
    Point();
    const nvl::TNVLGetRecordResult r = Cursor.GetRecordBuffer(mode);
    if (r == nvl::grrOK) Bookmark();
    return r;
  }
  bool First() {
    Cursor.InternalFirst();
    return Move(nvl::grmNext) == nvl::grrOK;
  }
  bool Next() { return Move(nvl::grmNext) == nvl::grrOK; }
  bool Last() {
    Cursor.InternalLast();
    return Move(nvl::grmPrior) == nvl::grrOK;
  }
  bool Prior() { return Move(nvl::grmPrior) == nvl::grrOK; }
  // After a positioning call (Locate, FindKey, SetRecNo): read the record.
  bool Current() { return Move(nvl::grmCurrent) == nvl::grrOK; }

  void Append() {
    Point();
    Cursor.InternalInitRecord(Buffer, true);
    Cursor.InternalInsert();
    Inserting = true;
  }
  int32_t Edit() {
    Point();
    std::memcpy(EditStart, Buffer, static_cast<size_t>(Cursor.RecordBufferSize));
    Cursor.InternalEdit();
    Inserting = false;
    return Cursor.LastResult;
  }
  int32_t Post() {
    Point();
    Cursor.InternalPost(Inserting);
    return Cursor.LastResult;
  }
  int32_t Cancel() {
    Point();
    Cursor.InternalCancel(Inserting);
    return Cursor.LastResult;
  }
  int32_t Delete() {
    Point();
    Cursor.InternalDelete();
    return Cursor.LastResult;
  }

  void SetInt(const std::string& field, std::optional<int64_t> v) {
    nvl::TNVLVariant value;
    if (v) value.SetDataAsSignedInt64(*v);
    Cursor.SetFieldValue(value, FieldNo(field), false, Buffer);
  }
  void SetText(const std::string& field, const std::string& v) {
    nvl::TNVLVariant value;
    value.SetDataAsString(v);
    Cursor.SetFieldValue(value, FieldNo(field), false, Buffer);
  }
  std::optional<int64_t> Int(const std::string& field) {
    nvl::TNVLVariant value;
    Point();
    Cursor.GetFieldValue(value, FieldNo(field), false);
    if (value.GetIsNull()) return std::nullopt;
    return value.GetDataAsSignedInt64();
  }
  std::string Text(const std::string& field) {
    nvl::TNVLVariant value;
    Point();
    Cursor.GetFieldValue(value, FieldNo(field), false);
    return value.GetIsNull() ? std::string() : value.GetDataAsString();
  }
  int32_t FieldNo(const std::string& field) const {
    const int32_t n = Cursor.FieldDefs->GetDefNumberByName(field);
    if (n < 0) throw nvl::ENVLException(99101, "No field %s", {field});
    return n;
  }

  // BLOB access through the cursor's stream, as the data set's BLOB stream does.
  void WriteBlob(const std::string& field, const std::string& bytes,
                 nvl::TNVLBLOBOpenMode mode = nvl::bomWrite) {
    Point();
    vcl::TStream* s = Cursor.InternalCreateBlobStream(Inserting, !Inserting, FieldNo(field), mode, false);
    s->Seek(int64_t{0}, vcl::TSeekOrigin::soEnd);
    if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    static_cast<nvl::TNVLStream*>(s)->Modified = true;
    Cursor.InternalCloseBLOB(FieldNo(field));
  }
  std::string ReadBlob(const std::string& field) {
    Point();
    vcl::TStream* s = Cursor.InternalCreateBlobStream(false, false, FieldNo(field), nvl::bomRead, true);
    std::string out(static_cast<size_t>(s->Size()), '\0');
    s->SetPosition(0);
    if (!out.empty()) s->ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    Cursor.InternalCloseBLOB(FieldNo(field));
    return out;
  }

  nvl::TNVLLocalCursor Cursor;
  uint8_t* Buffer = nullptr;
  uint8_t* EditStart = nullptr;
  bool Inserting = false;

 private:
  static nvl::TNVLMemoryManager* MemoryManager() { return nvl::MemoryManager; }
  void Point() {
    Cursor.CurrentRecordBuffer = Buffer;
    Cursor.OldRecordBuffer = EditStart;
  }
  void Bookmark() {
    Cursor.CurrentRecordID.Store(Buffer + Cursor.BookmarkOffset);
    Buffer[Cursor.BookmarkOffset + nvl::TNVLPageItemID::kStoredSize] = nvl::abfCurrent;
  }
};

inline nvl::TNVLFieldDef* AddField(nvl::TNVLFieldDefs& defs, const std::string& name,
                                   nvl::TNVLAdvancedFieldType type, int32_t size = 0) {
  nvl::TNVLFieldDef* f = defs.AddCreated();
  f->SetName(name);
  f->SetFieldDefDataType(type, size);
  f->RecalcInternalSizes();
  return f;
}

// A BLOB field stored in blocks of `blockSize` bytes, compressed at mode 6 by
// `algorithm` (acaNone: not compressed).
inline nvl::TNVLFieldDef* AddBlobField(nvl::TNVLFieldDefs& defs, const std::string& name, uint8_t algorithm,
                                       int32_t blockSize) {
  nvl::TNVLFieldDef* f = AddField(defs, name, nvl::aftBlob);
  f->BlobCompressionAlgorithm = algorithm;
  f->BlobCompressionMode = algorithm == nvl::acaNone ? 0 : 6;
  f->BlobBlockSize = blockSize;
  return f;
}

// A one-column index.
inline nvl::TNVLIndexDef* AddIndex(nvl::TNVLIndexDefs& defs, const std::string& name,
                                   const std::string& field, bool descending = false,
                                   bool caseInsensitive = false) {
  nvl::TNVLIndexDef* def = defs.AddCreated();
  def->SetName(name);
  def->SetColumnCount(1);
  def->Columns[0]->FieldName = field;
  def->Columns[0]->Descending = descending;
  def->Columns[0]->CaseInsensitive = caseInsensitive;
  def->Columns[0]->MaxIndexedSize = 40;
  return def;
}

// A record of (ID, NAME, and an integer field) appended and posted.
template <class TDataSetT>
int32_t InsertRow(TDataSetT& ds, int64_t id, const std::string& name, const std::string& intField,
                  std::optional<int64_t> value) {
  ds.Append();
  ds.SetInt("ID", id);
  ds.SetText("NAME", name);
  ds.SetInt(intField, value);
  return ds.Post();
}

// The PEOPLE table of the table tests: ID integer primary key, NAME text
// unique without regard to case, SCORE integer with a descending index, NOTE
// BLOB; and one row of the model the tests compare it with.
struct TPeopleRow {
  std::string Name;
  std::optional<int64_t> Score;
};

inline void CreatePeople(nvl::TNVLBaseSession& session, const std::string& table = "PEOPLE",
                         uint8_t blobAlgorithm = nvl::acaNone) {
  nvl::TNVLFieldDefs fields;
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  AddField(fields, "ID", nvl::aftInteger);
  AddField(fields, "NAME", nvl::aftString, 30);
  AddField(fields, "SCORE", nvl::aftInteger);
  AddBlobField(fields, "NOTE", blobAlgorithm, 1000);
  AddIndex(indexes, "PK", "ID")->Primary = true;
  AddIndex(indexes, "BY_NAME", "NAME", false, true)->Unique = true;
  AddIndex(indexes, "BY_SCORE", "SCORE", true);
  for (int i = 0; i < indexes.GetCount(); ++i) {
    auto* def = static_cast<nvl::TNVLIndexDef*>(indexes.GetDef(i));
    if (def->Primary || def->Unique) nvl::AddConstraintForIndex(*def, constraints);
  }
  TDataSet ds(session, table);
  ds.Create(fields, indexes, constraints);
}

inline int32_t InsertPerson(TDataSet& ds, int64_t id, const std::string& name, std::optional<int64_t> score) {
  return InsertRow(ds, id, name, "SCORE", score);
}

}  // namespace nvltest
