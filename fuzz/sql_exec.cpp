// SQL text through the query component against a small database made for each
// input: three MEMORY tables of up to 20 rows with NULLs, indexes and a BLOB
// column. The text runs to its end: a result read to its last row, or an
// engine error (or one of the platform's arithmetic and conversion errors that
// values pass through). Never a crash, a hang or a sanitizer report. The
// process works in an empty temporary folder, so that database files the text
// names stay there; after each input any open transaction is ended and MEMORY,
// TEMP and the folder are emptied.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLQueryProcessor.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::filesystem::path& Folder() {
  static std::filesystem::path folder;
  return folder;
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  nvl::InstallSQLProcessor();
  std::string templ = (std::filesystem::temp_directory_path() / "nvl-sql-exec-XXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) std::abort();
  Folder() = buf.data();
  std::filesystem::current_path(Folder());
}

void MakeTable(const std::string& name, int rows, int salt) {
  auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
  t->SetDatabaseName("MEMORY");
  t->SetTableName(name);
  t->FieldDefs().Add("ID", vcl::ftInteger, 0, true);
  t->FieldDefs().Add("I", vcl::ftInteger);
  t->FieldDefs().Add("D", vcl::ftFloat);
  t->FieldDefs().Add("S", vcl::ftString, 8);
  t->FieldDefs().Add("B", vcl::ftBlob);
  t->IndexDefs().Add("PK", "ID", vcl::ixPrimary);
  t->IndexDefs().Add("BYI", "I", vcl::ixDescending);
  t->IndexDefs().Add("BYS", "S", vcl::ixCaseInsensitive);
  t->CreateTable();
  t->Open();
  static const char* texts[] = {"a", "A", "ab", "b", "Zz"};
  for (int r = 0; r < rows; ++r) {
    t->Append();
    t->Fields()[0]->SetAsInteger(r + 1);
    if ((r + salt) % 4) t->Fields()[1]->SetAsInteger((r * 7 + salt) % 5 - 2);
    if ((r + salt) % 3) t->Fields()[2]->SetAsFloat((r % 6) * 0.5 - 1);
    if ((r + salt) % 5) t->Fields()[3]->SetAsString(texts[(r + salt) % 5]);
    if (r % 2) t->Fields()[4]->SetAsString(std::string(static_cast<size_t>(r * 3), 'x'));
    t->Post();
  }
  t->Close();
  t->Free();
}

void DropEverything() {
  nvl::TNVLDatabase* memory = nvl::Session()->OpenDatabase("MEMORY");
  try {
    if (memory->InTransaction()) memory->Rollback();
  } catch (const vcl::Exception&) {
  }
  vcl::TStringList names;
  try {
    memory->GetTablesList(names);
  } catch (const vcl::Exception&) {
  }
  nvl::Session()->CloseDatabase(memory);
  for (int32_t i = 0; i < names.Count(); ++i) {
    auto* t = vcl::Create<nvl::TNVLTable>(nullptr);
    t->SetDatabaseName("MEMORY");
    t->SetTableName(names[i]);
    try {
      t->DeleteTable();
    } catch (const vcl::Exception&) {
    }
    t->Free();
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Folder(), ec))
    std::filesystem::remove_all(entry.path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Setup();
  MakeTable("T1", 20, 0);
  MakeTable("T2", 7, 1);
  MakeTable("T3", 0, 2);
  auto* q = vcl::Create<nvl::TNVLQuery>(nullptr);
  q->SetDatabaseName("MEMORY");
  try {
    q->SQL().SetText(std::string(reinterpret_cast<const char*>(data), size));
    q->Open();
    for (q->First(); !q->Eof(); q->Next()) {
      for (int32_t i = 0; i < q->FieldCount(); ++i) (void)q->Fields()[i]->AsString();
    }
    q->Close();
  } catch (const nvl::ENVLException&) {
  } catch (const vcl::EIntError&) {
  } catch (const vcl::EMathError&) {
  } catch (const vcl::EConvertError&) {
  } catch (const vcl::EDatabaseError&) {
  }
  q->Free();
  DropEverything();
  return 0;
}
