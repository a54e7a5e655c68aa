// The order of 8-bit text keys, which the key comparison computes on its own
// path, must be the engine's general value order for every character of the
// code page, with and without case: an index ordered one way and searched or
// filtered the other would miss records.
#include <gtest/gtest.h>

#include <algorithm>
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

// Longer keys that share prefixes of every length around the 8 bytes the
// comparison takes at a time, with other bytes after the terminator in the
// record (the key copies the whole field), whole and shortened, with and
// without case.
TEST(TextKeyOrder, SharedPrefixesAgreeWithTheValueOrder) {
  const std::vector<std::string> stems = {"",          "name",    "Name",     "abcdefg",     "abcdefgh",
                                          "abcdefghi", "co-op a", "caf\xE9 ", "0123456789ab"};
  const std::vector<std::string> tails = {"",     "1",    "10", "9",    "a",    "A", "B", "-", " ",
                                          "\xE9", "\xC9", "e",  "\xAD", "\xB7", "l", "L", "z"};
  std::vector<std::string> texts;
  for (const std::string& s : stems)
    for (const std::string& t : tails) texts.push_back(s + t);
  constexpr int32_t kSize = 20, kShort = 10;
  for (bool ci : {false, true})
    for (int32_t indexed : {1 << 20, kShort}) {
      TTestTable t;
      t.AddField("F", bftChar, kSize);
      auto k = t.MakeKeyRef({{"F", false, ci, indexed}});
      std::vector<std::vector<uint8_t>> values, keys;
      for (const std::string& s : texts) {
        auto r = t.NewRecord();
        uint8_t* f = t.FieldData(r, 0);
        std::memset(f, 'x', kSize);
        std::memcpy(f, s.c_str(), s.size() + 1);
        std::vector<uint8_t> key(static_cast<size_t>(k->ShortKeySize));
        k->MakeShortKeyFromRecordBuffer(r.data(), key.data());
        keys.push_back(std::move(key));
        // What the stored key holds of the value.
        std::vector<uint8_t> v(kSize + 1, 0);
        std::memcpy(v.data(), s.data(), std::min<size_t>(s.size(), static_cast<size_t>(indexed)));
        values.push_back(std::move(v));
      }
      int failures = 0;
      for (size_t i = 0; i < texts.size() && failures < 10; ++i)
        for (size_t j = 0; j < texts.size() && failures < 10; ++j) {
          const int32_t expected = CompareValueBuffersForOrder(values[i].data(), values[j].data(), bftChar,
                                                               bftChar, false, false, -1, ci, 1024);
          const int32_t got = k->CompareShortKeys(keys[i].data(), keys[j].data(), false, 1, nullptr, nullptr);
          if (got != expected) {
            ++failures;
            ADD_FAILURE() << "ignore case " << ci << ", indexed " << indexed << ": " << texts[i] << " / "
                          << texts[j] << " give " << got << ", the value order " << expected;
          }
        }
    }
}

}  // namespace
