// The order of 8-bit text keys, which the key comparison computes on its own
// path, must be the engine's general value order for every character of the
// code page, with and without case: an index ordered one way and searched or
// filtered the other would miss records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLBTree.h"
#include "nivoladb/types/NVLVariant.h"
#include "tests/nivoladb/storage/BTreeTestTable.h"

using namespace nvl;
using nvltest::TTestTable;

namespace {

TEST(TextKeyOrder, EveryPairOfCodePageTextsAgreesWithTheValueOrder) {
  // Single characters and each character before and after a letter, so that
  // case and the characters without case meet at every strength.
  std::vector<std::string> texts;
  for (int c = 1; c < 256; ++c) {
    texts.push_back(std::string(1, static_cast<char>(c)));
    texts.push_back(std::string(1, static_cast<char>(c)) + "a");
    texts.push_back(std::string("A") + static_cast<char>(c));
  }
  for (bool ci : {false, true}) {
    TTestTable t;
    t.AddField("F", bftChar, 4);
    auto k = t.MakeKeyRef({{"F", false, ci}});
    std::vector<std::vector<uint8_t>> records, keys;
    for (const std::string& s : texts) {
      auto r = t.NewRecord();
      std::memcpy(t.FieldData(r, 0), s.data(), s.size());
      std::vector<uint8_t> key(static_cast<size_t>(k->ShortKeySize));
      k->MakeShortKeyFromRecordBuffer(r.data(), key.data());
      records.push_back(std::move(r));
      keys.push_back(std::move(key));
    }
    int failures = 0;
    for (size_t i = 0; i < texts.size() && failures < 10; ++i)
      for (size_t j = 0; j < texts.size() && failures < 10; ++j) {
        const int32_t expected = CompareValueBuffersForOrder(t.FieldData(records[i], 0), t.FieldData(records[j], 0),
                                                             bftChar, bftChar, false, false, -1, ci, 1024);
        const int32_t got = k->CompareShortKeys(keys[i].data(), keys[j].data(), false, 1, nullptr, nullptr);
        if (got != expected) {
          ++failures;
          ADD_FAILURE() << "ignore case " << ci << ": bytes of " << i << " and " << j << " give " << got
                        << ", the value order " << expected;
        }
      }
  }
}

}  // namespace
