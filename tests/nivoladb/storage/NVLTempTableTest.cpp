// TEMP tables through the local cursor, and the TEMP record and page stores:
// spilling into temporary files, reading back in every order, append-only
// changes, BLOB entries and the files' end.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>

#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/storage/NVLTempEngine.h"
#include "tests/support/EngineErrors.h"
#include "tests/support/LocalEngine.h"

namespace {

using nvltest::CodeOf;
using nvltest::TDataSet;

// The memory share of the TEMP stores for one test.
struct TMemoryShare {
  // The destructor sets the share to 0 instead of restoring the previous value, so two of these
  // must not nest. Each test declares it before it creates the table or the stores.
  explicit TMemoryShare(int64_t bytes) { nvl::TemporaryStoreMemoryShare = bytes; }
  ~TMemoryShare() { nvl::TemporaryStoreMemoryShare = 0; }
};

// The count includes ".", ".." and the descriptor that opendir itself holds, so only the
// difference between two calls means anything.
int OpenFileCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// An empty name counts as missing, so a caller expecting a file to be gone must check separately
// that it had a name at all.
bool FileExists(const std::string& name) {
  struct stat st;
  return !name.empty() && stat(name.c_str(), &st) == 0;
}

using nvltest::AddField;
using nvltest::AddIndex;

void CreateResult(nvl::TNVLBaseSession& session, const std::string& table,
                  uint8_t blobAlgorithm = nvl::acaNone) {
  nvl::TNVLFieldDefs fields;
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  AddField(fields, "ID", nvl::aftInteger);
  AddField(fields, "NAME", nvl::aftString, 16);
  AddField(fields, "V", nvl::aftInteger);
  nvltest::AddBlobField(fields, "DATA", blobAlgorithm, 64);
  AddIndex(indexes, "BY_ID", "ID");
  AddIndex(indexes, "BY_NAME", "NAME");
  // This is the only index created with the extra true argument, and the spill test expects a walk
  // over it to run from the highest V to the lowest.
  AddIndex(indexes, "BY_V", "V", true);
  TDataSet ds(session, table);
  ds.Create(fields, indexes, constraints);
}

int32_t Insert(TDataSet& ds, int64_t id, const std::string& name, int64_t v) {
  return nvltest::InsertRow(ds, id, name, "V", v);
}

class TempTable : public ::testing::Test {
 protected:
  // Engine is declared before Session, so it is constructed first and destroyed last, and the
  // session never outlives it.
  nvltest::TEngineScope Engine;
  std::unique_ptr<nvl::TNVLLocalSession> Session = nvltest::ConnectedSession("TEMP");
};

std::string NameOf(int64_t id) {
  char text[16];
  // 7919 shares no factor with 100000, so IDs 0 to 99999 get distinct names in an order unrelated
  // to the ID: 1 gives n0007919, 13 gives n0002947 (102947 % 100000). The zero padding makes text
  // order equal number order.
  std::snprintf(text, sizeof text, "n%07lld", static_cast<long long>((id * 7919) % 100000));
  return text;
}

TEST_F(TempTable, AHundredThousandRowsSpillAndReadBackInEveryOrder) {
  TMemoryShare share(64 * 1024);
  // Taken before the table exists, so the last check of the test covers every descriptor that the
  // table opened.
  const int fdsBefore = OpenFileCount();
  CreateResult(*Session, "RESULT");
  const int64_t n = 100000;
  std::vector<int64_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // The fixed seed gives the same shuffle on each run. `order` then serves as the expected
  // sequence for the walk in insertion order.
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  std::string recordFile, pageFile;
  {
    TDataSet ds(*Session, "RESULT");
    ds.Open();
    for (int64_t id : order) ASSERT_EQ(Insert(ds, id, NameOf(id), id % 1000), 0);
    auto* table = static_cast<nvl::TNVLTemporaryTableData*>(ds.Cursor.TableData);
    ASSERT_TRUE(table->TempRecordManager()->HasRecordFile());
    ASSERT_TRUE(table->TempPageManager()->HasPageFile());
    recordFile = table->TempRecordManager()->RecordFileName();
    pageFile = table->TempPageManager()->PageFileName();
    // Opened delete-on-close: no name is left in the directory.
    EXPECT_FALSE(FileExists(recordFile)) << recordFile;
    EXPECT_FALSE(FileExists(pageFile)) << pageFile;
    EXPECT_GT(OpenFileCount(), fdsBefore);

    EXPECT_EQ(ds.Cursor.GetRecordCount(), n);
    // Insertion order.
    int64_t i = 0;
    for (bool ok = ds.First(); ok; ok = ds.Next(), ++i) {
      ASSERT_EQ(ds.Int("ID"), order[static_cast<size_t>(i)]) << i;
      ASSERT_EQ(ds.Text("NAME"), NameOf(order[static_cast<size_t>(i)]));
    }
    EXPECT_EQ(i, n);
    ds.Cursor.SetIndexName("BY_ID");
    i = 0;
    // The IDs are exactly 0 to n - 1, so the position in the walk must equal the ID. A lost,
    // doubled or misplaced key fails at once.
    for (bool ok = ds.First(); ok; ok = ds.Next(), ++i) ASSERT_EQ(ds.Int("ID"), i);
    EXPECT_EQ(i, n);
    ds.Cursor.SetIndexName("BY_NAME");
    std::string previous;
    i = 0;
    for (bool ok = ds.First(); ok; ok = ds.Next(), ++i) {
      const std::string name = ds.Text("NAME");
      ASSERT_LE(previous, name);
      // Checks that the index entry leads to its own record: the order alone would still look
      // right if the name came with another row's ID.
      ASSERT_EQ(name, NameOf(*ds.Int("ID")));
      previous = name;
    }
    EXPECT_EQ(i, n);
    ds.Cursor.SetIndexName("BY_V");
    // Starts above the highest V, 999, so that the first row passes. Equal neighbours are allowed
    // because each V occurs in 100 rows.
    int64_t last = 1000;
    i = 0;
    for (bool ok = ds.First(); ok; ok = ds.Next(), ++i) {
      const int64_t v = *ds.Int("V");
      ASSERT_LE(v, last);
      last = v;
    }
    EXPECT_EQ(i, n);
  }
  // The block above has closed its cursor by now. DeleteTable raises 20017 while another cursor
  // has the table open.
  TDataSet drop(*Session, "RESULT");
  drop.Cursor.DeleteTable();
  EXPECT_EQ(OpenFileCount(), fdsBefore) << "the files are closed with the table";
}

// The bytes of an open file whose name (now deleted) was `name`, read through
// the process's descriptors.
std::string BytesOfOpenFile(const std::string& name) {
  for (int fd = 0; fd < 1024; ++fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    // Linux adds " (deleted)" to the link target of an unlinked file, so the name is compared as a
    // prefix. An empty `name` would match the first readable link, so callers need a real one.
    // readlink writes no terminator, hence the explicit length.
    if (n <= 0 || std::string(target, static_cast<size_t>(n)).rfind(name, 0) != 0) continue;
    std::string bytes;
    // Opening the /proc link reaches the file although its name is gone, and gives a new file
    // position at the start, so the store's own position is not moved.
    if (FILE* f = fopen(link.c_str(), "rb")) {
      char chunk[65536];
      for (size_t got; (got = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, got);
      fclose(f);
    }
    return bytes;
  }
  return {};
}

// The record and page files of a TEMP table that spilled, after texts handed over
// in buffers of the field's width with 0xEE past the terminator.
std::pair<std::string, std::string> SpillFilesOfAFixedWorkload(nvl::TNVLBaseSession& session, const std::string& table) {
  TMemoryShare share(4096);
  CreateResult(session, table);
  TDataSet ds(session, table);
  ds.Open();
  const nvl::TNVLFieldDefs& f = *ds.Cursor.TableFieldDefs;
  std::vector<uint8_t> text(64, 0xEE);
  for (int32_t id = 0; id < 3000; ++id) {
    ds.Append();
    ds.SetInt("ID", id);
    ds.SetInt("V", id % 7);
    // Lengths run from 1 to 8 characters: ID 0 gives "n", ID 9 gives "n0" from n0071271. The
    // terminator therefore falls at varying places within the field.
    const std::string name = NameOf(id).substr(0, 1 + id % 8);
    // Refilled for each row, otherwise the tail of a longer earlier name would lie past the
    // terminator in place of the 0xEE marker.
    std::fill(text.begin(), text.end(), 0xEE);
    std::memcpy(text.data(), name.c_str(), name.size() + 1);
    nvl::SetFieldData(ds.FieldNo("NAME"), f, text.data(), ds.Buffer);
    EXPECT_EQ(ds.Post(), 0);
  }
  auto* data = static_cast<nvl::TNVLTemporaryTableData*>(ds.Cursor.TableData);
  EXPECT_TRUE(data->TempRecordManager()->HasRecordFile());
  EXPECT_TRUE(data->TempPageManager()->HasPageFile());
  // The bytes are fetched while `ds` is still open, since they can be reached only through
  // descriptors the process holds.
  return {BytesOfOpenFile(data->TempRecordManager()->RecordFileName()),
          BytesOfOpenFile(data->TempPageManager()->PageFileName())};
}

// What a TEMP table spills depends on the data only: the same workload twice, the
// second over a heap full of 0xEE, writes the same bytes, and none of the bytes
// that followed a terminator in the caller's buffer.
TEST_F(TempTable, SpilledBytesDependOnTheDataOnly) {
  const auto first = SpillFilesOfAFixedWorkload(*Session, "A");
  nvltest::LeaveGarbageInTheHeap();
  const auto second = SpillFilesOfAFixedWorkload(*Session, "B");
  // Two empty strings would compare equal, so without these checks a failed lookup of the files
  // would pass as identical output.
  ASSERT_FALSE(first.first.empty());
  ASSERT_FALSE(first.second.empty());
  EXPECT_TRUE(first.first == second.first) << "record files differ";
  EXPECT_TRUE(first.second == second.second) << "page files differ";
  // A run of four is searched for because a lone 0xEE can be genuine data, such as the low byte of
  // ID 238.
  for (const std::string* bytes : {&second.first, &second.second})
    EXPECT_EQ(bytes->find("\xEE\xEE\xEE\xEE"), std::string::npos);
}

TEST_F(TempTable, FilesAreGoneAfterAnAbnormalEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child works on its forked copy of the session and never leaves this block: it ends by
  // SIGKILL, or by _exit if the pipe write fails.
  if (child == 0) {
    TMemoryShare share(4096);
    CreateResult(*Session, "CRASH");
    TDataSet ds(*Session, "CRASH");
    ds.Open();
    for (int i = 0; i < 3000; ++i) Insert(ds, i, NameOf(i), i);
    auto* table = static_cast<nvl::TNVLTemporaryTableData*>(ds.Cursor.TableData);
    // The names must go through the pipe before the kill, as nothing in the child's memory
    // survives for the parent to inspect.
    const std::string names =
        table->TempRecordManager()->RecordFileName() + "\n" + table->TempPageManager()->PageFileName() + "\n";
    if (write(fds[1], names.data(), names.size()) < 0) _exit(2);
    // SIGKILL cannot be caught, so no destructor or exit handler runs and the files can only
    // disappear through the way they were opened.
    raise(SIGKILL);
  }
  // The parent must close its own write end, or the read loop below would never see end of file
  // and would hang.
  close(fds[1]);
  std::string names;
  char chunk[512];
  for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;)
    names.append(chunk, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  const size_t cut = names.find('\n');
  ASSERT_NE(cut, std::string::npos);
  const std::string recordFile = names.substr(0, cut);
  // Drops the newline at `cut` and the one at the end: for "/a\n/b\n" the size is 6 and `cut` is
  // 2, which leaves 2 characters, "/b".
  const std::string pageFile = names.substr(cut + 1, names.size() - cut - 2);
  EXPECT_FALSE(recordFile.empty());
  EXPECT_FALSE(pageFile.empty());
  EXPECT_FALSE(FileExists(recordFile));
  EXPECT_FALSE(FileExists(pageFile));
}

TEST_F(TempTable, AppendOnlyRecordsAndNumbers) {
  CreateResult(*Session, "R");
  TDataSet ds(*Session, "R");
  ds.Open();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Insert(ds, i, NameOf(i), i), 0);
  int64_t number = 0;
  for (bool ok = ds.First(); ok; ok = ds.Next(), ++number) {
    // The number inside a record ID counts from 0, while GetRecNo counts from 1.
    EXPECT_EQ(nvl::TempRecordNumber(ds.Cursor.CurrentRecordID), number);
    EXPECT_EQ(ds.Cursor.GetRecNo(), number + 1);
  }
  for (int64_t recNo : {0, 1}) {
    // Moves the cursor to the last record first, so a call that did nothing would be noticed.
    // Record numbers 0 and 1 both have to land on the first record.
    ds.Cursor.CurrentRecordID = nvl::TempRecordID(2);
    ds.Cursor.TableData->InternalSetRecNo(&ds.Cursor, recNo);
    EXPECT_EQ(nvl::TempRecordNumber(ds.Cursor.CurrentRecordID), 0);
  }
  ds.Cursor.SetRecNo(3);
  ASSERT_TRUE(ds.Current());
  EXPECT_EQ(ds.Int("ID"), 2);
  // Both changes are refused with a returned code, not an exception, and the cursor stays on its
  // row.
  EXPECT_EQ(ds.Edit(), -9);
  EXPECT_EQ(ds.Delete(), -10);
  EXPECT_EQ(ds.Cursor.GetRecordCount(), 3);
  ASSERT_TRUE(ds.Current());
  EXPECT_EQ(ds.Int("ID"), 2) << "nothing changed";

  // Another cursor has the table open.
  TDataSet other(*Session, "R");
  EXPECT_EQ(CodeOf([&] { other.Cursor.DeleteTable(); }), 20017);
  EXPECT_TRUE(Session->TableExists("R"));

  Session->StartTransaction();
  ASSERT_EQ(Insert(ds, 9, "x", 9), 0);
  // Rollback raises an error and the row inserted within the transaction stays, so the count goes
  // from 3 to 4.
  EXPECT_EQ(CodeOf([&] { Session->Rollback(); }), 30610);
  EXPECT_EQ(ds.Cursor.GetRecordCount(), 4);

  nvl::TNVLFieldDefs none;
  nvl::TNVLIndexDefs noIndexes;
  nvl::TNVLConstraintDefs noConstraints;
  TDataSet empty(*Session, "EMPTY");
  EXPECT_EQ(CodeOf([&] { empty.Create(none, noIndexes, noConstraints); }), 10132);
}

class TempBlobs : public TempTable, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(TempBlobs, EntriesAreAppended) {
  // Exact file sizes and offsets are checked only without compression, because the length of a
  // compressed entry depends on the algorithm.
  const bool plain = GetParam() == nvl::acaNone;
  CreateResult(*Session, "B", GetParam());
  TDataSet ds(*Session, "B");
  ds.Open();
  std::string value(100, '\0');
  // The bytes wrap past 255 (index 86 gives 2) and the first is zero, so code treating the value
  // as terminated text would lose it.
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 3);
  ds.Append();
  ds.SetInt("ID", 1);
  ds.WriteBlob("DATA", value);
  const int32_t data = ds.FieldNo("DATA");
  const int32_t offset = ds.Cursor.TableFieldDefs->GetDef(data)->MemoryOffset;
  // The row buffer holds the position of the BLOB entry in the BLOB file as a little-endian 64-bit
  // number, and the first entry starts at 0.
  EXPECT_EQ(vcl::LoadLEI64(ds.Buffer + offset), 0);
  auto* table = static_cast<nvl::TNVLTemporaryTableData*>(ds.Cursor.TableData);
  if (plain) {
    // A plain entry takes 20 bytes on top of its value: 100 + 20.
    EXPECT_EQ(table->BlobFile()->Size(), 120);
  }
  // Writing the field again before Post does not reuse the first entry. The new one starts at 120,
  // right behind it, and the row points there.
  ds.WriteBlob("DATA", value + value);
  if (plain) {
    EXPECT_EQ(vcl::LoadLEI64(ds.Buffer + offset), 120);
  }
  const int64_t fileSize = table->BlobFile()->Size();
  ASSERT_EQ(ds.Post(), 0);
  ASSERT_TRUE(ds.First());
  EXPECT_EQ(ds.ReadBlob("DATA"), value + value);

  ds.Append();
  ds.SetInt("ID", 2);
  ds.WriteBlob("DATA", "");
  // An empty value is kept as a null field, which reads back as an empty string.
  EXPECT_TRUE(nvl::CheckNullFlag(data, ds.Buffer));
  EXPECT_EQ(table->BlobFile()->Size(), fileSize) << "an empty value adds nothing";
  ASSERT_EQ(ds.Post(), 0);
  ASSERT_TRUE(ds.Last());
  EXPECT_EQ(ds.ReadBlob("DATA"), "");
}

INSTANTIATE_TEST_SUITE_P(Compression, TempBlobs,
                         ::testing::Values(uint8_t{nvl::acaNone}, uint8_t{nvl::acaZLIB},
                                           uint8_t{nvl::acaBZIP}, uint8_t{nvl::acaPPM}));

// ---------------------------------------------------------------------------
// The stores on their own
// ---------------------------------------------------------------------------

TEST(TempRecordStore, TheFourthOfThreeRecordsInMemoryGoesToTheFile) {
  // Room for exactly three records of 8 bytes, which GetMemoryLimit reports as 3.
  TMemoryShare share(3 * 8);
  nvl::TNVLTemporaryRecordManager records(8, 10, 1000, false);
  EXPECT_EQ(records.GetMemoryLimit(), 3);
  nvl::TNVLPageItemID id;
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint8_t> r(8, static_cast<uint8_t>(i));
    ASSERT_TRUE(records.TryAddRecord(r.data(), id));
  }
  EXPECT_EQ(records.GetCapacity(), 3);
  EXPECT_FALSE(records.HasRecordFile());
  const std::vector<uint8_t> fourth(8, 0x44);
  ASSERT_TRUE(records.TryAddRecord(fourth.data(), id));
  EXPECT_EQ(nvl::TempRecordNumber(id), 3);
  EXPECT_TRUE(records.HasRecordFile());
  uint8_t buffer[8];
  ASSERT_TRUE(records.ReadRecord(buffer, 3));
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), fourth);
  // The result counts from 1, so record number 3 gives 4. An ID just past the last record gives
  // -1.
  EXPECT_EQ(records.GetApproximateRecNo(0, nvl::TempRecordID(3)), 4);
  EXPECT_EQ(records.GetApproximateRecNo(0, nvl::TempRecordID(4)), -1);

  nvl::TNVLNavigationInfo info;
  info.RecordBuffer = buffer;
  info.GetRecordMode = nvl::grmPrior;
  info.RecordID = nvl::TempRecordID(0);
  records.GetRecordBuffer(0, info);
  EXPECT_EQ(info.GetRecordResult, nvl::grrBOF);
  info.GetRecordMode = nvl::grmNext;
  info.RecordID = nvl::TempRecordID(3);
  records.GetRecordBuffer(0, info);
  EXPECT_EQ(info.GetRecordResult, nvl::grrEOF);

  // Emptying also drops the record file. Afterwards even a request for the current record reports
  // the end, although `info` still holds the ID of the old fourth record.
  records.Empty(-2);
  EXPECT_EQ(records.RecordCount, 0);
  EXPECT_FALSE(records.HasRecordFile());
  info.GetRecordMode = nvl::grmCurrent;
  records.GetRecordBuffer(0, info);
  EXPECT_EQ(info.GetRecordResult, nvl::grrEOF);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(records.TryAddRecord(fourth.data(), id));
  EXPECT_TRUE(records.HasRecordFile()) << "the next spill makes a new file";
  // A record size of 0 is rejected by the constructor.
  EXPECT_EQ(CodeOf([] { nvl::TNVLTemporaryRecordManager zero(0, 10, 1000, false); }), 10124);
}

TEST(TempRecordStore, KeepInMemoryNeverMakesAFile) {
  // The share covers a single 8-byte record, so the 2000 records and 20 pages below far exceed it,
  // and only the `true` arguments keep them out of files.
  TMemoryShare share(8);
  nvl::TNVLTemporaryRecordManager records(8, 10, 1000, true);
  nvl::TNVLTemporaryPageManager pages(true);
  nvl::TNVLPageItemID id;
  const std::vector<uint8_t> r(8, 1);
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(records.TryAddRecord(r.data(), id));
  for (int i = 0; i < 20; ++i) pages.PutPage(pages.AddPage(-2, nvl::kPageTypeTableIndex));
  pages.ApplyChanges(-2);
  EXPECT_FALSE(records.HasRecordFile());
  EXPECT_FALSE(pages.HasPageFile());
}

TEST(TempPageStore, WithNoMemoryPagesGoToTheFile) {
  // One byte is too little for any page, so the limit is 0 and AddPage creates the page file
  // straight away.
  TMemoryShare share(1);
  nvl::TNVLTemporaryPageManager pages(false);
  EXPECT_EQ(pages.GetMemoryPageLimit(), 0);
  nvl::TNVLPage* p = pages.AddPage(-2, nvl::kPageTypeTableIndex);
  EXPECT_EQ(p->PageNo, 0);
  EXPECT_TRUE(pages.HasPageFile());
  EXPECT_EQ(pages.PageFileSize(), 6144);
  std::memset(p->GetPageData(), 0x5A, 4096);
  pages.PutPage(p);
  // The changes have to be applied before the page is read back through a separate page object,
  // which does not share the buffer filled above.
  pages.ApplyChanges(-2);
  nvl::TNVLPage reread(&pages);
  reread.PageNo = 0;
  ASSERT_TRUE(pages.InternalReadPage(&reread));
  EXPECT_EQ(reread.GetPageData()[4095], 0x5A);
  nvl::TNVLPage stray(&pages);
  // Only page 0 was ever added, so page 5 does not exist. Reading and writing it raise different
  // codes.
  stray.PageNo = 5;
  EXPECT_EQ(CodeOf([&] { pages.InternalReadPage(&stray); }), 10396);
  EXPECT_EQ(CodeOf([&] { pages.InternalWritePage(&stray); }), 10397);
}

}  // namespace
