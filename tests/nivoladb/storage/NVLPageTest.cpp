#include "nivoladb/storage/NVLPage.h"

#include <gtest/gtest.h>

#include "tests/nivoladb/storage/TestPageStore.h"
#include "tests/support/EngineErrors.h"

namespace {

using nvltest::CodeOf;
using nvltest::TTestPageStore;

TEST(PageManagerSmoke, AddWriteReadBack) {
  TTestPageStore store;
  nvl::TNVLPage* page = store.AddPage(1, nvl::kPageTypeTableIndex);
  int32_t no = page->PageNo;
  page->GetPageData()[0] = 42;
  store.PutPage(page);
  store.ApplyChanges(1);
  EXPECT_EQ(store.Stored(no)[store.GetHeaderSize()], 42);
  store.Close();
}

}  // namespace
