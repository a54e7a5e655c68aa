// A page store for tests: the page manager over pages held in memory, with
// copy-on-read and copy-on-write pages (the cache never shares a buffer with the
// store), a configurable page and header size (down to 256-byte pages so that
// trees get deep with few keys), call counters and fault injection at the Nth
// read, write, add or remove.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "nivoladb/storage/NVLPage.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/Endian.h"

namespace nvltest {

// Native code of the errors that the store injects.
constexpr int32_t kInjectedFaultCode = 99001;

class TTestPageStore : public nvl::TNVLPageManager {
 public:
  enum class TReadFault {
    Raise,         // the read raises kInjectedFaultCode after filling half the page
    ReportFailure  // the read returns false with the stamp unknown, as the disk does
  };

  // pageSize 256 to 65535; headerSize 0 (MEMORY and TEMP stores) or 40 (disk).
  explicit TTestPageStore(uint16_t pageSize = 256, uint16_t headerSize = nvl::kDiskPageHeaderSize,
                          int32_t cacheLimit = 0) {
    SetPageSize(pageSize, headerSize);
    if (cacheLimit > 0) SetCacheLimit(cacheLimit);
  }
  ~TTestPageStore() override = default;

  using nvl::TNVLPageManager::IndexPagesByNumber;
  using nvl::TNVLPageManager::SetCacheLimit;
  using nvl::TNVLPageManager::SetMultiUser;

  // --- the page-store operations -------------------------------------------
  void InternalAddPage(nvl::TNVLPage* Page) override {
    Fault(AddCalls, FFailAddAt);
    int32_t pageNo;
    if (!FFree.empty()) {
      pageNo = *FFree.begin();
      FFree.erase(FFree.begin());
    } else {
      pageNo = FNextPageNo++;
    }
    Page->PageNo = pageNo;
    Page->AllocPageBuffer();
    FStored[pageNo].assign(Page->PageBuffer, Page->PageBuffer + GetPageSize());
    FPageCount++;
  }

  void InternalRemovePage(int32_t PageNo) override {
    Fault(RemoveCalls, FFailRemoveAt);
    auto it = FStored.find(PageNo);
    if (it == FStored.end()) throw nvl::ENVLException(kInjectedFaultCode, "Removing a page the store does not hold");
    FStored.erase(it);
    FFree.insert(PageNo);
    FPageCount--;
  }

  bool InternalReadPage(nvl::TNVLPage* Page) override {
    ++ReadCalls;
    auto it = FStored.find(Page->PageNo);
    if (!Page->PageBuffer) Page->AllocPageBuffer();
    if (ReadCalls == FFailReadAt) {
      if (FReadFault == TReadFault::ReportFailure) {
        if (GetHeaderSize() > 0) Page->SetChangeStamp(nvl::kPageStampUnknown);
        return false;
      }
      if (it != FStored.end()) std::memcpy(Page->PageBuffer, it->second.data(), GetPageSize() / 2);
      throw nvl::ENVLException(kInjectedFaultCode, "Injected read fault");
    }
    if (it == FStored.end()) throw nvl::ENVLException(kInjectedFaultCode, "Reading a page the store does not hold");
    std::memcpy(Page->PageBuffer, it->second.data(), GetPageSize());
    return true;
  }

  void InternalWritePage(nvl::TNVLPage* Page) override {
    Fault(WriteCalls, FFailWriteAt);
    auto it = FStored.find(Page->PageNo);
    if (it == FStored.end()) throw nvl::ENVLException(kInjectedFaultCode, "Writing a page the store does not hold");
    it->second.assign(Page->PageBuffer, Page->PageBuffer + GetPageSize());
  }

  int32_t InternalReadPageState(int32_t PageNo) override {
    ++StateReadCalls;
    auto it = FStored.find(PageNo);
    if (it == FStored.end() || GetHeaderSize() == 0) return nvl::kPageStampUnknown;
    return vcl::LoadLEI32(it->second.data() + nvl::kPageHeaderStampOffset);
  }

  // --- fault injection: the Nth call from now on fails (0 = never) ---------
  void FailReadAt(int32_t n, TReadFault kind = TReadFault::Raise) {
    FFailReadAt = n ? ReadCalls + n : 0;
    FReadFault = kind;
  }
  void FailWriteAt(int32_t n) { FFailWriteAt = n ? WriteCalls + n : 0; }
  void FailAddAt(int32_t n) { FFailAddAt = n ? AddCalls + n : 0; }
  void FailRemoveAt(int32_t n) { FFailRemoveAt = n ? RemoveCalls + n : 0; }

  // --- the store's side ----------------------------------------------------
  bool Holds(int32_t pageNo) const { return FStored.count(pageNo) != 0; }
  // The stored bytes of a page. REQUIRES: Holds(pageNo).
  std::vector<uint8_t>& Stored(int32_t pageNo) { return FStored.at(pageNo); }
  // Puts a page straight into the store, as another process would write it.
  void Store(int32_t pageNo, const std::vector<uint8_t>& bytes) {
    if (!Holds(pageNo)) FPageCount++;
    FStored[pageNo] = bytes;
    FStored[pageNo].resize(GetPageSize());
    FFree.erase(pageNo);
    if (pageNo >= FNextPageNo) FNextPageNo = pageNo + 1;
  }
  const std::set<int32_t>& FreePages() const { return FFree; }

  int32_t AddCalls = 0;
  int32_t RemoveCalls = 0;
  int32_t ReadCalls = 0;
  int32_t WriteCalls = 0;
  int32_t StateReadCalls = 0;

 private:
  static void Fault(int32_t& calls, int32_t failAt) {
    if (++calls == failAt) throw nvl::ENVLException(kInjectedFaultCode, "Injected page store fault");
  }

  std::map<int32_t, std::vector<uint8_t>> FStored;
  std::set<int32_t> FFree;
  int32_t FNextPageNo = 0;
  int32_t FFailReadAt = 0;
  int32_t FFailWriteAt = 0;
  int32_t FFailAddAt = 0;
  int32_t FFailRemoveAt = 0;
  TReadFault FReadFault = TReadFault::Raise;
};

}  // namespace nvltest
