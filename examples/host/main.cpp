// A host program built against the installed libraries: it checks a CRC32,
// round-trips a buffer through each compressor, then creates an encrypted
// database file through the database component, writes a table through a
// local cursor on the component's engine session, reopens the file with the
// password given through OnPassword and prints the table's rows.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>

#include "nivoladb/components/NVLDlgWait.h"
#include "nivoladb/components/NVLMain.h"
#include "nivoladb/components/NVLPasswordDialog.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLMemory.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/rtl/System.h"

namespace {

// The table's rows, written and read through a local cursor the way the data
// sets do: the cursor works on the record buffer it is given.
class TPeopleCursor {
 public:
  explicit TPeopleCursor(nvl::TNVLBaseSession* session) {
    FCursor.Session = session;
    FCursor.TableName = "PEOPLE";
  }
  ~TPeopleCursor() {
    if (FBuffer) FCursor.FreeRecordBuffer(FBuffer);
    if (FOld) nvl::MemoryManager->FreeAndNillMem(FOld);
    FCursor.CurrentRecordBuffer = nullptr;
    FCursor.OldRecordBuffer = nullptr;
    FCursor.CloseTable();
  }
  void Create() {
    nvl::TNVLFieldDefs fields;
    nvl::TNVLIndexDefs indexes;
    nvl::TNVLConstraintDefs constraints;
    for (auto [name, type, size] :
         {std::tuple{"ID", nvl::aftInteger, 0}, std::tuple{"NAME", nvl::aftString, 30}}) {
      nvl::TNVLFieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
      f->RecalcInternalSizes();
    }
    FCursor.CreateTable(fields, indexes, constraints);
  }
  void Open() {
    nvl::TNVLFieldDefs fields;
    nvl::TNVLIndexDefs indexes;
    nvl::TNVLConstraintDefs constraints;
    FCursor.OpenTableByFieldDefs(fields, indexes, constraints);
    FBuffer = FCursor.AllocateRecordBuffer();
    FOld = FCursor.AllocateRecordBuffer();
    Point();
  }
  bool Insert(int32_t id, const std::string& name) {
    Point();
    FCursor.InternalInitRecord(FBuffer, true);
    FCursor.InternalInsert();
    nvl::TNVLVariant idValue, nameValue;
    idValue.SetDataAsSignedInt32(id);
    FCursor.SetFieldValue(idValue, Field("ID"), false, FBuffer);
    nameValue.SetDataAsString(name);
    FCursor.SetFieldValue(nameValue, Field("NAME"), false, FBuffer);
    FCursor.InternalPost(true);
    return FCursor.LastResult == 0;
  }
  // Prints every row; returns how many there were.
  int Walk() {
    int rows = 0;
    Point();
    FCursor.InternalFirst();
    while (FCursor.GetRecordBuffer(nvl::grmNext) == nvl::grrOK) {
      FCursor.CurrentRecordID.Store(FBuffer + FCursor.BookmarkOffset);
      FBuffer[FCursor.BookmarkOffset + nvl::TNVLPageItemID::kStoredSize] = nvl::abfCurrent;
      nvl::TNVLVariant id, name;
      FCursor.GetFieldValue(id, Field("ID"), false);
      FCursor.GetFieldValue(name, Field("NAME"), false);
      std::printf("row %lld: %s\n", static_cast<long long>(id.GetDataAsSignedInt64()),
                  name.GetDataAsString().c_str());
      ++rows;
    }
    return rows;
  }

 private:
  int32_t Field(const char* name) const { return FCursor.FieldDefs->GetDefNumberByName(name); }
  void Point() {
    FCursor.CurrentRecordBuffer = FBuffer;
    FCursor.OldRecordBuffer = FOld;
  }
  nvl::TNVLLocalCursor FCursor;
  uint8_t* FBuffer = nullptr;
  uint8_t* FOld = nullptr;
};

// A private folder removed at the end.
struct TWorkDir {
  TWorkDir() {
    std::string templ = std::filesystem::temp_directory_path().string() + "/nvlhost-XXXXXX";
    if (mkdtemp(templ.data())) Path = templ;
  }
  ~TWorkDir() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
  std::string Path;
};

int DatabaseThroughTheComponents() {
  TWorkDir dir;
  if (dir.Path.empty()) return std::printf("no work folder\n"), 1;
  const std::string file = dir.Path + "/host.nvl";
  const char* const password = "host secret";

  auto* db = vcl::Create<nvl::TNVLDatabase>(nullptr);
  struct Free {
    nvl::TNVLDatabase* d;
    ~Free() { d->Free(); }
  } freeDb{db};
  db->SetDatabaseName("HostDB");
  db->SetDatabaseFileName(file);
  db->SetPassword(password);
  db->SetCryptoAlgorithm(nvl::craRijndael_256);
  db->CreateDatabase();
  db->Open();
  {
    TPeopleCursor people(db->Handle());
    people.Create();
    people.Open();
    for (auto [id, name] : {std::pair{1, "Ada"}, std::pair{2, "Brendan"}, std::pair{3, "Chiara"}})
      if (!people.Insert(id, name)) return std::printf("insert %d failed\n", id), 1;
  }
  db->Close();

  // Reopen: the component starts without the password and gets it when the
  // file asks for one.
  db->SetPassword("");
  int asked = 0;
  db->OnPassword = [&](vcl::TObject*, bool& continueOpen) {
    ++asked;
    db->SetPassword(password);
    continueOpen = true;
  };
  vcl::TStringList tables;
  db->GetTablesList(tables);
  if (asked != 1 || tables.Count() != 1 || tables[0] != "PEOPLE")
    return std::printf("tables list: %d asks, %d tables\n", asked, tables.Count()), 1;
  std::printf("tables: %s\n", tables[0].c_str());
  db->Open();
  if (db->CryptoAlgorithm() != nvl::craRijndael_256) return std::printf("cipher choice lost\n"), 1;
  int rows = 0;
  {
    TPeopleCursor people(db->Handle());
    people.Open();
    rows = people.Walk();
  }
  db->Close();
  if (rows != 3) return std::printf("walked %d rows\n", rows), 1;
  return 0;
}

}  // namespace

int main() {
  const char check[] = "123456789";
  const uint32_t crc = ~nvl::CRC32(0xFFFFFFFFu, check, 9);
  if (crc != 0xCBF43926u) {
    std::printf("CRC32 gave %08X\n", crc);
    return 1;
  }

  std::string text;
  for (int i = 0; i < 2000; ++i) text += "host program line " + std::to_string(i % 37) + "\n";
  for (auto algorithm : {nvl::acaZLIB, nvl::acaBZIP, nvl::acaPPM}) {
    void* packed = nullptr;
    int32_t packedSize = 0;
    if (!nvl::NVLInternalCompressBuffer(algorithm, 6, text.data(), static_cast<int32_t>(text.size()), packed,
                                        packedSize)) {
      std::printf("compression %d failed\n", static_cast<int>(algorithm));
      return 1;
    }
    void* unpacked = nullptr;
    int32_t unpackedSize = static_cast<int32_t>(text.size());
    const bool ok = nvl::NVLInternalDecompressBuffer(algorithm, packed, packedSize, unpacked, unpackedSize);
    const bool same = ok && unpackedSize == static_cast<int32_t>(text.size()) &&
                      std::memcmp(unpacked, text.data(), text.size()) == 0;
    vcl::FreeMem(packed);
    if (unpacked) vcl::FreeMem(unpacked);
    if (!same) {
      std::printf("round trip through %d failed\n", static_cast<int>(algorithm));
      return 1;
    }
    std::printf("%s: %zu -> %d bytes\n", std::string(nvl::NVLCompressionAlgorithmNames[algorithm]).c_str(),
                text.size(), packedSize);
  }
  // The components start on first use and shut down at exit.
  nvl::TNVLSession* session = nvl::Sessions()->OpenSession("Host");
  if (!session->Active() || !nvl::Session()->Active() || !nvl::frmWait) {
    std::printf("session did not start\n");
    return 1;
  }
  std::printf("engine %s, session %s\n", nvl::CurrentVersion().c_str(), session->SessionName().c_str());
  try {
    if (DatabaseThroughTheComponents() != 0) return 1;
  } catch (const std::exception& e) {
    std::printf("database: %s\n", e.what());
    return 1;
  }
  std::printf("host ok\n");
  return 0;
}
