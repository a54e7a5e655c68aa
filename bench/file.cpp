// The database file layer against the system calls it is built on, in the same
// run: whole-page writes and reads through the disk page manager against
// pwrite/pread of the same pages of the same file, a commit that flushes
// against the rate of write + fdatasync on this disk, and the cost of
// encrypting and decrypting one 4,096-byte page for each choice.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLDiskEngine.h"

namespace {

constexpr int32_t kPages = 2000;
constexpr uint16_t kPageSize = 4096;

std::string BenchFile(const char* name) { return vcl::GetTempPath() + "nvl_bench_" + name; }

// A database of kPages pages and a page object of it.
struct Db {
  std::string name;
  nvl::TNVLDiskPageManager m;
  std::unique_ptr<nvl::TNVLPage> page;

  explicit Db(const char* file, const std::string& password = "") : name(BenchFile(file)) {
    nvl::TNVLPassword pw;
    pw.Password = password;
    m.CreateAndOpenDatabase(name, pw, kPageSize, 8);
    m.ExtendFile(kPages);
    m.SaveDBHeader();
    page = std::make_unique<nvl::TNVLPage>(&m);
    page->AllocPageBuffer();
    std::memset(page->GetPageData(), 0x5A, page->GetPageDataSize());
  }
  // Writes the page's content to every page past the header pages, so that
  // the reads that follow find stored pages.
  void WriteEveryPage() {
    for (int32_t p = 2; p < kPages; ++p) {
      page->PageNo = p;
      m.InternalWritePage(page.get());
    }
  }
  ~Db() {
    page.reset();
    m.CloseDatabase();
    ::unlink(name.c_str());
  }
};

std::vector<int32_t> PageOrder() {
  std::vector<int32_t> order(kPages);
  std::mt19937 rng(1);
  for (auto& p : order) p = 2 + static_cast<int32_t>(rng() % (kPages - 2));
  return order;
}

void BM_EngineWritePage(benchmark::State& state) {
  Db db("write");
  auto order = PageOrder();
  size_t i = 0;
  for (auto _ : state) {
    db.page->PageNo = order[i++ % order.size()];
    db.m.InternalWritePage(db.page.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}

void BM_PwritePage(benchmark::State& state) {
  Db db("pwrite");
  int fd = db.m.DatabaseFile().Handle();
  auto order = PageOrder();
  size_t i = 0;
  for (auto _ : state) {
    off_t at = 380 + static_cast<off_t>(order[i++ % order.size()]) * kPageSize;
    if (pwrite(fd, db.page->PageBuffer, kPageSize, at) != kPageSize) state.SkipWithError("pwrite");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}

void BM_EngineReadPage(benchmark::State& state) {
  Db db("read");
  auto order = PageOrder();
  db.WriteEveryPage();
  size_t i = 0;
  for (auto _ : state) {
    db.page->PageNo = order[i++ % order.size()];
    benchmark::DoNotOptimize(db.m.InternalReadPage(db.page.get()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}

void BM_PreadPage(benchmark::State& state) {
  Db db("pread");
  int fd = db.m.DatabaseFile().Handle();
  auto order = PageOrder();
  db.WriteEveryPage();
  size_t i = 0;
  for (auto _ : state) {
    off_t at = 380 + static_cast<off_t>(order[i++ % order.size()]) * kPageSize;
    if (pread(fd, db.page->PageBuffer, kPageSize, at) != kPageSize) state.SkipWithError("pread");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}

// One changed page per commit, flushed: state 1 and flush, the page, flush,
// state 2 and flush.
void BM_EngineCommitWithFlush(benchmark::State& state) {
  std::string name = BenchFile("commit");
  {
    nvl::TNVLDiskPageManager m;
    nvl::TNVLPassword pw;
    m.CreateAndOpenDatabase(name, pw, kPageSize, 8);
    m.FlushOnCommit = true;
    int32_t no;
    {
      nvl::TNVLPinnedPage p = nvl::TNVLPinnedPage::Add(m, 1, nvl::kPageTypeTableRecord);
      no = p->PageNo;
    }
    m.ApplyChanges(1);
    uint8_t v = 0;
    for (auto _ : state) {
      {
        nvl::TNVLPinnedPage p = nvl::TNVLPinnedPage::Get(m, 1, no, nvl::kPageTypeTableRecord);
        p->GetPageData()[0] = ++v;
        p->IsDirty = true;
      }
      m.ApplyChanges(1);
    }
    m.CloseDatabase();
  }
  ::unlink(name.c_str());
}

// The disk's own rate: one page written and made durable.
void BM_PwriteFdatasync(benchmark::State& state) {
  std::string name = BenchFile("sync");
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<uint8_t> page(kPageSize, 1);
  for (auto _ : state) {
    ++page[0];
    if (pwrite(fd, page.data(), kPageSize, 380) != kPageSize || fdatasync(fd) != 0) state.SkipWithError("sync");
  }
  ::close(fd);
  ::unlink(name.c_str());
}

void BM_PageCipher(benchmark::State& state) {
  auto a = static_cast<nvl::TNVLCryptoAlgorithm>(state.range(0));
  nvl::TNVLPageCipher cipher(a, "bench password");
  std::vector<uint8_t> data(kPageSize - 40, 0x33);
  for (auto _ : state) {
    cipher.EncryptBuffer(data.data(), static_cast<int32_t>(data.size()));
    cipher.DecryptBuffer(data.data(), static_cast<int32_t>(data.size()));
  }
  state.SetLabel(nvl::CryptoAlgorithmNames[static_cast<size_t>(a)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}

// A whole encrypted page write: encrypt, write, decrypt back.
void BM_EngineWriteEncryptedPage(benchmark::State& state) {
  Db db("enc", "bench password");
  auto order = PageOrder();
  size_t i = 0;
  for (auto _ : state) {
    db.page->PageNo = order[i++ % order.size()];
    db.m.InternalWritePage(db.page.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPageSize);
}

}  // namespace

BENCHMARK(BM_EngineWritePage);
BENCHMARK(BM_PwritePage);
BENCHMARK(BM_EngineReadPage);
BENCHMARK(BM_PreadPage);
BENCHMARK(BM_EngineCommitWithFlush)->UseRealTime();
BENCHMARK(BM_PwriteFdatasync)->UseRealTime();
BENCHMARK(BM_PageCipher)->DenseRange(0, 7);
BENCHMARK(BM_EngineWriteEncryptedPage);

BENCHMARK_MAIN();
