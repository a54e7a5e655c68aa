// Power loss during commits that the caller asked to flush. Every write and
// resize of the file is recorded with the flushes between them; a power loss
// after any recorded change keeps what the last flush made durable and a
// random subset of the later changes, applied in a random order. The file
// made so must either ask for repair or hold exactly the rows of every commit
// that had finished, with or without the one under way, whole: never report
// itself consistent over damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLDiskEngine.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "tests/nivoladb/storage/DiskTestSupport.h"
#include "tests/support/LocalEngine.h"
#include "tests/support/TempDir.h"

namespace {

using disktest::Bytes;
using nvltest::TDataSet;
using TModel = std::map<int64_t, std::string>;

// The changes of a file in the order they were made, and how many of them
// each completed flush made durable.
struct TFileHistory {
  struct TChange {
    bool Resize = false;
    int64_t Position = 0;  // the new size of a resize
    Bytes Data;
  };

  Bytes Start;
  std::vector<TChange> Changes;
  std::vector<size_t> Flushed;  // Changes.size() at each completed flush

  void Attach(nvl::TNVLFileFaults& faults) {
    faults.Changed = [this](nvl::TNVLFileOperation op, int64_t position, const uint8_t* data, int64_t count) {
      TChange c;
      c.Resize = op == nvl::TNVLFileOperation::Resize;
      c.Position = position;
      if (data) c.Data.assign(data, data + count);
      Changes.push_back(std::move(c));
    };
    faults.AfterCall = [this](nvl::TNVLFileOperation op, int32_t) {
      if (op == nvl::TNVLFileOperation::Flush) Flushed.push_back(Changes.size());
    };
  }

  static void Apply(Bytes& file, const TChange& c) {
    if (c.Resize) {
      file.resize(static_cast<size_t>(c.Position));
      return;
    }
    const size_t end = static_cast<size_t>(c.Position) + c.Data.size();
    if (file.size() < end) file.resize(end);
    std::copy(c.Data.begin(), c.Data.end(), file.begin() + c.Position);
  }

  // The changes that the last flush at or before `made` had made durable.
  size_t DurableAt(size_t made) const {
    size_t durable = 0;
    for (size_t f : Flushed)
      if (f <= made) durable = f;
    return durable;
  }

  // The file after a power loss once `made` changes were made: the durable
  // ones in order, then a random subset of the rest in a random order.
  Bytes AfterPowerLoss(size_t made, std::mt19937& random) const {
    Bytes file = Start;
    const size_t durable = DurableAt(made);
    for (size_t i = 0; i < durable; ++i) Apply(file, Changes[i]);
    std::vector<size_t> pending;
    for (size_t i = durable; i < made; ++i)
      if (random() % 2) pending.push_back(i);
    std::shuffle(pending.begin(), pending.end(), random);
    for (size_t i : pending) Apply(file, Changes[i]);
    return file;
  }
};

// Rewrites the file in place: a file cut to nothing and written again is
// flushed at close by some file systems, which would make the loop slow.
void Overwrite(const std::string& name, const Bytes& content) {
  FILE* f = fopen(name.c_str(), "r+b");
  if (!f) f = fopen(name.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  std::filesystem::resize_file(name, content.size());
}

class PowerLoss : public ::testing::Test {
 protected:
  PowerLoss() { nvl::RegisterDiskEngine(); }
  ~PowerLoss() override { nvl::DiskDatabaseDataFactory = nullptr; }

  // The table's rows by every path (physical order, each index), or an engine
  // error when they disagree, cannot be read or cannot take new rows; nullopt
  // when the file asks for repair.
  std::optional<TModel> Inspect(const std::string& file) {
    auto session = nvltest::ConnectedSession(file);
    if (session->RepairNeeded) return std::nullopt;
    TDataSet ds(*session, "ROWS");
    ds.Open();
    const TModel rows = Walk(ds);
    // Pages that the maps show free must be free: rows added now land in
    // none that holds data.
    TModel grown = rows;
    session->StartTransaction();
    for (int64_t id = 1000000; id < 1000040; ++id) {
      if (nvltest::InsertRow(ds, id, "w" + std::to_string(id), "ID", id) != 0)
        throw nvl::ENVLException(99203, "insert failed: %s", {ds.Cursor.LastErrorText});
      grown[id] = "w" + std::to_string(id);
    }
    session->Commit(false);
    if (Walk(ds) != grown) throw nvl::ENVLException(99204, "rows added after opening are not all there");
    return rows;
  }

  // The rows in physical order, checked against each index and the count.
  static TModel Walk(TDataSet& ds) {
    ds.Cursor.SetIndexName("");
    TModel rows;
    for (bool ok = ds.First(); ok; ok = ds.Next()) rows[*ds.Int("ID")] = ds.Text("NAME");
    for (const std::string index : {"PK", "BY_NAME"}) {
      ds.Cursor.SetIndexName(index);
      TModel seen;
      std::string previous;
      for (bool ok = ds.First(); ok; ok = ds.Next()) {
        const std::string name = ds.Text("NAME");
        if (index == "BY_NAME" && name < previous) throw nvl::ENVLException(99200, "BY_NAME out of order");
        previous = name;
        seen[*ds.Int("ID")] = name;
      }
      if (seen != rows) throw nvl::ENVLException(99201, "index %s disagrees with the records", {index});
    }
    ds.Cursor.SetIndexName("");
    if (ds.Cursor.GetRecordCount() != static_cast<int64_t>(rows.size()))
      throw nvl::ENVLException(99202, "record count disagrees with the records");
    return rows;
  }

  nvltest::TEngineScope Engine;
  nvltest::TempDir Dir;
  std::string File = Dir.File("work.nvl");
  std::string Image = Dir.File("image.nvl");
};

TEST_F(PowerLoss, AFlushedCommitIsWholeOrAbsentOrTheFileAsksForRepair) {
  {
    nvl::TNVLLocalSession creator;
    creator.DatabaseFileName = File;
    creator.PageSize = 512;
    creator.MaxConnections = 2;  // each connection locks every slot
    creator.CreateDatabase();
  }
  std::mt19937 random(21);
  std::vector<TModel> models{{}};   // after each commit
  std::vector<size_t> committedAt;  // history size when each commit returned
  TFileHistory history;
  {
    auto session = nvltest::ConnectedSession(File);
    {
      nvl::TNVLFieldDefs fields;
      nvl::TNVLIndexDefs indexes;
      nvl::TNVLConstraintDefs constraints;
      nvltest::AddField(fields, "ID", nvl::aftInteger);
      nvltest::AddField(fields, "NAME", nvl::aftString, 30);
      nvltest::AddIndex(indexes, "PK", "ID")->Primary = true;
      nvltest::AddIndex(indexes, "BY_NAME", "NAME");
      nvl::AddConstraintForIndex(*indexes.GetDef(0), constraints);
      TDataSet ds(*session, "ROWS");
      ds.Create(fields, indexes, constraints);
    }
    TDataSet ds(*session, "ROWS");
    ds.Open();
    auto* db = static_cast<nvl::TNVLDiskDatabaseData*>(session->DatabaseData);
    db->FlushBuffers();
    history.Start = disktest::ReadAll(File);
    nvl::TNVLFileFaults faults;
    history.Attach(faults);
    db->DiskPageManager()->DatabaseFile().SetFaults(&faults);
    int64_t nextId = 1;
    for (int commit = 0; commit < 40; ++commit) {
      TModel model = models.back();
      session->StartTransaction();
      const int inserts = 1 + static_cast<int>(random() % 25);
      for (int i = 0; i < inserts; ++i) {
        const int64_t id = nextId++;
        const std::string name = "v" + std::to_string(random() % 100000);
        ASSERT_EQ(nvltest::InsertRow(ds, id, name, "ID", id), 0) << ds.Cursor.LastErrorText;
        model[id] = name;
      }
      // Some rows go again, so that commits free pages too.
      for (int i = 0; i < 8 && !model.empty() && commit % 3 == 2; ++i) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(random() % model.size()));
        ASSERT_TRUE(ds.Cursor.Locate("ID", vcl::Variant(static_cast<int32_t>(it->first)), false, false));
        ASSERT_TRUE(ds.Current());
        ASSERT_EQ(ds.Delete(), 0);
        model.erase(it);
      }
      session->Commit(true);
      models.push_back(model);
      committedAt.push_back(history.Changes.size());
    }
    db->DiskPageManager()->DatabaseFile().SetFaults(nullptr);
  }
  ASSERT_GT(history.Changes.size(), 200u);

  // One loss after each change by default; the long run (ctest -C CrashLoop
  // -L crashloop) plays eight.
  const char* env = std::getenv("NVL_POWER_LOSS_TRIALS");
  const int trials = env ? std::max(1, std::atoi(env)) : 1;
  int repair = 0, consistent = 0, losses = 0;
  for (size_t made = 0; made <= history.Changes.size(); ++made) {
    // The commits that had finished: their last flush is durable.
    const size_t durable = history.DurableAt(made);
    size_t finished = 0;
    while (finished < committedAt.size() && committedAt[finished] <= durable) ++finished;
    for (int trial = 0; trial < trials; ++trial, ++losses) {
      SCOPED_TRACE(::testing::Message() << "after change " << made << ", trial " << trial);
      Overwrite(Image, history.AfterPowerLoss(made, random));
      std::optional<TModel> rows;
      try {
        rows = Inspect(Image);
      } catch (const nvl::ENVLException& e) {
        FAIL() << "consistent file with damage: " << e.Message();
      }
      if (!rows) {
        ++repair;
        continue;
      }
      ++consistent;
      const bool before = *rows == models[finished];
      const bool after = finished + 1 < models.size() && *rows == models[finished + 1];
      ASSERT_TRUE(before || after) << "rows of " << rows->size() << " after " << finished << " commits";
    }
  }
  EXPECT_GT(losses, 1000);
  EXPECT_GT(repair, 0);
  EXPECT_GT(consistent, losses / 10);
  std::printf("%d power losses: %d consistent, %d asked for repair\n", losses, consistent, repair);
}

}  // namespace
