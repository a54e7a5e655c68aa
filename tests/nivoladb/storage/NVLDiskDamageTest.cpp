// Byte flips in a small database file: in the header, the catalogue, record,
// BLOB and B-tree pages. Opening, walking and checking the file gives the
// engine's error or the data, never a crash.
#include <gtest/gtest.h>

#include <random>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "tests/nivoladb/storage/DiskTestSupport.h"
#include "tests/support/DiskDamage.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/TempDir.h"

namespace {

using nvltest::AddField;
using nvltest::AddIndex;
using nvltest::TDataSet;

// Builds the sound file with an integer key, a text index and a compressed BLOB field, so that
// flips can land in pages of different kinds. The fixed seed makes the random values the same on
// each run.
void CreateSmallDatabase(const std::string& file) {
  auto s = std::make_unique<nvl::TNVLLocalSession>();
  s->DatabaseName = "db";
  s->DatabaseFileName = file;
  s->PageSize = 1024;
  s->CreateDatabase();
  s->SetConnected(true);
  nvl::TNVLFieldDefs fields;
  nvl::TNVLIndexDefs indexes;
  nvl::TNVLConstraintDefs constraints;
  AddField(fields, "ID", nvl::aftInteger);
  AddField(fields, "NAME", nvl::aftString, 20);
  nvl::TNVLFieldDef* note = AddField(fields, "NOTE", nvl::aftBlob);
  note->BlobBlockSize = 500;
  note->BlobCompressionAlgorithm = nvl::acaZLIB;
  note->BlobCompressionMode = 1;
  AddIndex(indexes, "PK", "ID")->Primary = true;
  AddIndex(indexes, "BY_NAME", "NAME");
  // Declared after the session and therefore destroyed before it; both are gone when the function
  // returns and the test reads the raw file.
  TDataSet ds(*s, "T");
  ds.Create(fields, indexes, constraints);
  ds.Open();
  std::mt19937 random(3);
  for (int i = 0; i < 60; ++i) {
    ds.Append();
    ds.SetInt("ID", i);
    ds.SetText("NAME", "name" + std::to_string(random() % 100));
    // Nine of the 60 records get a BLOB: 0, 14, 28, 42 and 56 one of 3000 bytes, longer than a
    // page, and 7, 21, 35 and 49 one of 200.
    if (i % 7 == 0) {
      std::string value(i % 14 == 0 ? 3000 : 200, '\0');
      for (char& c : value) c = static_cast<char>(random());
      ds.WriteBlob("NOTE", value);
    }
    ASSERT_EQ(ds.Post(), 0) << ds.Cursor.LastErrorText;
  }
}

class DiskDamage : public ::testing::Test {
 protected:
  DiskDamage() { nvl::RegisterDiskEngine(); }
  // The factory is global, so it is reset to keep later tests in the same program from finding it.
  ~DiskDamage() override { nvl::DiskDatabaseDataFactory = nullptr; }
  nvltest::TEngineScope Engine;
  nvltest::TempDir Dir;
};

TEST_F(DiskDamage, FlippedBytesGiveErrorsOrData) {
  const std::string original = Dir.File("original.nvl"), damaged = Dir.File("damaged.nvl");
  CreateSmallDatabase(original);
  if (const char* seed = std::getenv("NVL_WRITE_DISK_SEED")) disktest::WriteAll(seed, disktest::ReadAll(original));
  // Without this baseline, the errors counted below could not be put down to the flips.
  ASSERT_EQ(nvltest::ExerciseDatabaseFile(original), 0) << "the sound file reads through";
  const disktest::Bytes bytes = disktest::ReadAll(original);
  const size_t pageSize = 1024, page0 = 380;
  std::mt19937 random(17);
  int errors = 0;
  // Each round starts from the sound bytes, so damage does not add up between rounds.
  for (int round = 0; round < 300; ++round) {
    disktest::Bytes copy = bytes;
    // The first rounds aim at each page in turn, the others anywhere.
    const size_t pages = (bytes.size() - page0) / pageSize;
    for (int flip = 0; flip < 1 + round % 4; ++flip) {
      // Round 2, for example, flips bits within 2428 to 3451, the third page. Once the pages are
      // used up, offsets cover the whole file, including the 380 bytes before the first page.
      size_t offset = round < static_cast<int>(pages) ? page0 + round * pageSize + random() % pageSize
                                                        : random() % bytes.size();
      copy[offset] ^= static_cast<uint8_t>(1u << (random() % 8));
    }
    disktest::WriteAll(damaged, copy);
    errors += nvltest::ExerciseDatabaseFile(damaged) != 0;
  }
  // No exact number is expected, since a flip may change only data and leave the file readable.
  EXPECT_GT(errors, 0);
}

}  // namespace
