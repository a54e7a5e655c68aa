// A host program built against the installed libraries: it checks a CRC32,
// round-trips a buffer through each compressor, then creates an encrypted
// database file through the database component, creates and fills a table
// through the table component, reopens the file with the password given
// through OnPassword, walks the table's rows, finds one by its key and shows
// a range.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "nivoladb/components/NVLDlgWait.h"
#include "nivoladb/components/NVLMain.h"
#include "nivoladb/components/NVLPasswordDialog.h"
#include "nivoladb/streams/NVLCompression.h"
#include "platform/rtl/System.h"

namespace {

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
    // The table is made from its framework definitions and filled through
    // the table component.
    vcl::TComponentPtr<nvl::TNVLTable> people = vcl::CreateUnowned<nvl::TNVLTable>();
    people->SetDatabaseName("HostDB");
    people->SetTableName("PEOPLE");
    people->FieldDefs().Add("ID", vcl::ftInteger, 0, true);
    people->FieldDefs().Add("NAME", vcl::ftString, 30);
    people->IndexDefs().Add("PK", "ID", vcl::ixPrimary);
    people->IndexDefs().Add("BYNAME", "NAME", vcl::ixCaseInsensitive);
    people->CreateTable();
    people->Open();
    for (auto [id, name] :
         {std::pair{3, "Chiara"}, std::pair{1, "Ada"}, std::pair{2, "Brendan"}, std::pair{4, "Dmitri"}})
      people->AppendRecord({vcl::Variant(id), vcl::Variant(name)});
    people->Close();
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
  vcl::TComponentPtr<nvl::TNVLTable> people = vcl::CreateUnowned<nvl::TNVLTable>();
  people->SetDatabaseName("HostDB");
  people->SetTableName("PEOPLE");
  people->SetIndexName("PK");
  people->Open();
  // Every row in key order.
  int rows = 0;
  for (people->First(); !people->Eof(); people->Next(), ++rows)
    std::printf("row %d: %s\n", people->FieldByName("ID")->AsInteger(),
                people->FieldByName("NAME")->AsString().c_str());
  if (rows != 4) return std::printf("walked %d rows\n", rows), 1;
  // One row by its key.
  if (!people->FindKey({vcl::Variant(2)}) || people->FieldByName("NAME")->AsString() != "Brendan")
    return std::printf("FindKey did not find row 2\n"), 1;
  std::printf("found 2: %s\n", people->FieldByName("NAME")->AsString().c_str());
  // A range over the names, case-insensitive.
  people->SetIndexName("BYNAME");
  people->SetRange({vcl::Variant("b")}, {vcl::Variant("CZ")});
  std::string range;
  for (people->First(); !people->Eof(); people->Next())
    range += " " + people->FieldByName("NAME")->AsString();
  std::printf("names from b to CZ:%s\n", range.c_str());
  if (range != " Brendan Chiara") return std::printf("wrong range\n"), 1;
  people->CancelRange();
  people->Close();
  people.reset();
  db->Close();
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
