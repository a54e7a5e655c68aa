// Key paths and key references.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "nivoladb/storage/NVLBTree.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/rtl/Endian.h"
#include "platform/rtl/Ext80.h"
#include "tests/nivoladb/storage/BTreeTestTable.h"
#include "tests/support/EngineErrors.h"

using namespace nvl;
using nvltest::CodeOf;
using nvltest::TIndexColumnSpec;
using nvltest::TTestTable;

namespace {

// ---------------------------------------------------------------------------
// Key paths
// ---------------------------------------------------------------------------

TEST(KeyPath, BitmapNumbersAndTheirInverse) {
  // The record number is written in base N + 1, where N is the entry limit passed in, with one
  // digit of EntryNo + 1 for each level and the root most significant. With a limit of 99, entries
  // 2 and 5 give 3 * 100 + 6 = 306, and a single entry 0 gives 1.
  TNVLKeyPath p;
  p.AddItem(10, 0, 5);
  EXPECT_EQ(p.GetBitmapRecNoByIndexPosition(99), 1);
  p.Clear();
  p.AddItem(10, 2, 5);
  p.AddItem(11, 5, 9);
  EXPECT_EQ(p.GetBitmapRecNoByIndexPosition(99), 306);

  TNVLKeyPath q;
  // 306 splits back into the digits 6 and 3, so the entries are 5 on the leaf and 2 in the root.
  // As a level's digit is at least 1, the depth comes back along with the entries.
  q.FillItemsByBitmapRecNo(306, 99);
  ASSERT_EQ(q.ItemCount, 2);
  EXPECT_EQ(q.Items[0].EntryNo, 2);
  EXPECT_EQ(q.Items[1].EntryNo, 5);
  // The number carries entry positions alone, so a path rebuilt from it has -1 for its pages and 0
  // for its entry counts. It cannot be used to reach a page without a further lookup.
  EXPECT_EQ(q.Items[0].PageNo, -1);
  EXPECT_EQ(q.Items[1].EntryCount, 0);

  // Round trip over every position of a three-level tree of 4 entries a page.
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 4; ++c) {
        TNVLKeyPath r;
        r.AddItem(1, a, 4);
        r.AddItem(2, b, 4);
        r.AddItem(3, c, 4);
        TNVLKeyPath s;
        // With 4 entries a page the base is 5: position 0, 0, 0 is 25 + 5 + 1 = 31 and position 3,
        // 3, 3 is 4 * 25 + 4 * 5 + 4 = 124.
        s.FillItemsByBitmapRecNo(static_cast<int32_t>(r.GetBitmapRecNoByIndexPosition(4)), 4);
        ASSERT_EQ(s.ItemCount, 3);
        EXPECT_EQ(s.Items[0].EntryNo, a);
        EXPECT_EQ(s.Items[1].EntryNo, b);
        EXPECT_EQ(s.Items[2].EntryNo, c);
      }
  // A limit of 0 entries gives no usable base and is refused with an error.
  EXPECT_EQ(CodeOf([&] { q.FillItemsByBitmapRecNo(5, 0); }), 20051);
}

TEST(KeyPath, ApproximatePositionAndComparison) {
  TNVLKeyPath p;
  p.AddItem(1, 0, 4);
  p.AddItem(2, 0, 10);
  EXPECT_DOUBLE_EQ(p.GetApproxRecNoInPercents(), 0.0);
  p.Clear();
  p.AddItem(1, 1, 4);
  p.AddItem(2, 3, 10);
  // Each level narrows the share fixed by the level above: leaf entry 3 of 10 is 0.3, and root
  // entry 1 of 4 gives (1 + 0.3) / 4 = 0.325. The result is a fraction of 1, in spite of the
  // method's name.
  EXPECT_DOUBLE_EQ(p.GetApproxRecNoInPercents(), 0.325);

  TNVLKeyPath q;
  q.Assign(p);
  EXPECT_EQ(p.Compare(q), 0);
  q.Items[1].EntryNo = 4;
  EXPECT_EQ(p.Compare(q), -1);
  EXPECT_EQ(q.Compare(p), 1);
  // Both paths still go through root entry 1, and one entry leads to one child page. Leaf pages 2
  // and 3 below it contradict each other, which raises an error instead of giving an order.
  q.Items[1].PageNo = 3;
  EXPECT_EQ(CodeOf([&] { (void)p.Compare(q); }), 20052);
  // Positions on two leaves: the root entries decide, the leaf pages differ
  // by nature.
  q.Items[0].EntryNo = 2;
  EXPECT_EQ(p.Compare(q), -1);
  EXPECT_EQ(q.Compare(p), 1);
  // Paths that start from different root pages do not belong to the same tree, so they have no
  // order, even though their root entries 1 and 2 differ.
  q.Items[0].PageNo = 9;
  EXPECT_EQ(CodeOf([&] { (void)p.Compare(q); }), 20052);
  // Paths of unequal depth are refused as well, with a different code from the page mismatch.
  q.DeleteLastItem();
  EXPECT_EQ(CodeOf([&] { (void)p.Compare(q); }), 20051);
  EXPECT_TRUE(p.PageExists(2));
  EXPECT_FALSE(q.PageExists(2));
}

TEST(KeyPath, ThirtyTwoLevelsAtMostReportedAsDamage) {
  TNVLKeyPath p;
  for (int i = 0; i < kKeyPathMaxLevels; ++i) p.AddItem(i, 0, 1);
  // The add that goes past the limit must fail before it changes the path; the count checked next
  // shows that nothing was appended.
  EXPECT_EQ(CodeOf([&] { p.AddItem(99, 0, 1); }), 20028);
  EXPECT_EQ(p.ItemCount, kKeyPathMaxLevels);
  // Levels count from 0, so this value is one past the last item even in a full path.
  p.Level = kKeyPathMaxLevels;
  EXPECT_EQ(CodeOf([&] { (void)p.GetCurrentPageNo(); }), 20051);
}

// ---------------------------------------------------------------------------
// Key layout and building
// ---------------------------------------------------------------------------

TEST(RecordKeyRef, LayoutOfFullAndShortenedParts) {
  TTestTable t;
  t.AddField("ID", bftSignedInt32);
  t.AddField("NAME", bftChar, 20);    // 21 bytes in memory
  t.AddField("WNAME", bftWideChar, 5);  // 12 bytes
  // The number in a column spec limits the bytes of text kept in the short key. The lower-case
  // "name" finds the field NAME, since field names match without regard to case.
  auto k = t.MakeKeyRef({{"name", false, false, 4}, {"ID"}, {"WNAME", false, false, 100}});
  ASSERT_EQ(k->GetPartCount(), 3);
  // A part starts with one NULL flag byte. Here it is followed by the 4 text bytes kept and 2
  // reserve bytes, 7 in all, while the full key holds the flag and the whole 21-byte field.
  EXPECT_EQ(k->Parts[0].ShortSize, 4 + 3);
  EXPECT_EQ(k->Parts[0].TruncationReserve, 2);
  EXPECT_EQ(k->Parts[0].FullSize, 22);
  EXPECT_EQ(k->Parts[1].ShortOffset, 7);
  EXPECT_EQ(k->Parts[1].FullOffset, 22);
  EXPECT_EQ(k->Parts[1].ShortSize, 5);
  // The limit of 100 is above the 12 bytes of the field, so this part is not shortened: flag plus
  // 12 bytes, and no reserve.
  EXPECT_EQ(k->Parts[2].ShortSize, 13);
  EXPECT_EQ(k->Parts[2].TruncationReserve, 0);
  EXPECT_EQ(k->ShortKeySize, 7 + 5 + 13);
  EXPECT_EQ(k->FullKeySize, 22 + 5 + 13);
  EXPECT_EQ(k->Parts[0].FieldNo, 1);
  EXPECT_EQ(k->Parts[0].RecordOffset, t.Defs.GetDef(1)->MemoryOffset);

  auto rec = t.NewRecord();
  vcl::StoreLEI32(t.FieldData(rec, 0), 77);
  std::strcpy(reinterpret_cast<char*>(t.FieldData(rec, 1)), "abcdefgh");
  t.SetNull(rec, 2);
  std::vector<uint8_t> key(static_cast<size_t>(k->ShortKeySize), 0);
  k->MakeShortKeyFromRecordBuffer(rec.data(), key.data());
  // Bytes 0 to 6 are the flag, "abcd" and the zero reserve, which also ends the cut text. Bytes 7
  // to 11 are the flag and 77 in little-endian order, and byte 12 is the flag 1 of the NULL WNAME.
  const std::vector<uint8_t> expected = {0, 'a', 'b', 'c', 'd', 0, 0, 0, 77, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(key, expected);
  // The key reference keeps the pointer, not a copy, so the record buffer has to stay alive as
  // long as a comparison may fall back to it.
  EXPECT_EQ(k->LastRecordBuffer, rec.data());

  std::vector<uint8_t> full(static_cast<size_t>(k->FullKeySize), 0);
  k->MakeFullKeyFromRecordBuffer(rec.data(), full.data());
  EXPECT_EQ(std::memcmp(full.data() + 1, "abcdefgh", 9), 0);
  // WNAME's flag stands after the first two full parts, at 22 + 5 = 27.
  EXPECT_EQ(full[27], 1);
}

TEST(RecordKeyRef, AssignErrors) {
  TTestTable t;
  t.AddField("ID", bftSignedInt32);
  std::string message;
  EXPECT_EQ(CodeOf([&] { t.MakeKeyRef({{"MISSING"}}); }, &message), 20043);
  EXPECT_NE(message.find("Cannot find index field 'MISSING'"), std::string::npos);
  t.HasDefs = false;
  EXPECT_EQ(CodeOf([&] { t.MakeKeyRef({{"ID"}}); }), 20045);
  TNVLRecordKeyRef k;
  TNVLIndexDef index;
  // A missing table is reported with its own code, apart from a table without field definitions
  // and a field that is not found.
  EXPECT_EQ(CodeOf([&] { k.Assign(index, nullptr); }), 20044);
}

// ---------------------------------------------------------------------------
// Comparison of every storage type
// ---------------------------------------------------------------------------

struct TypeCase {
  const char* Name;
  TNVLBaseFieldType Type;
  // Length in characters for the text types; 0 for types whose width is fixed.
  int32_t Size;
  std::function<void(uint8_t*)> Low, High;  // Low sorts before High
};

// Writes the low byte of each character first and ends with a two-byte zero, so the bytes are the
// same on any host.
std::vector<uint8_t> Wide(const std::u16string& s) {
  std::vector<uint8_t> b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

std::vector<TypeCase> TypeCases() {
  // Capturing only the pointer is enough because the table passes string literals, which live as
  // long as the program.
  auto text = [](const char* s) { return [s](uint8_t* p) { std::strcpy(reinterpret_cast<char*>(p), s); }; };
  auto wide = [](std::u16string s) {
    return [s](uint8_t* p) {
      auto b = Wide(s);
      std::memcpy(p, b.data(), b.size());
    };
  };
  auto i8 = [](int8_t v) { return [v](uint8_t* p) { p[0] = static_cast<uint8_t>(v); }; };
  // Serves Logical too, where -1 must sort after 0, the reverse of the order as signed numbers.
  auto i16 = [](int16_t v) { return [v](uint8_t* p) { vcl::StoreLEI16(p, v); }; };
  auto i32 = [](int32_t v) { return [v](uint8_t* p) { vcl::StoreLEI32(p, v); }; };
  // The pair 1 and 0x80000000 catches a signed comparison, which would read the second value as
  // negative and turn the order round.
  auto u32 = [](uint32_t v) { return [v](uint8_t* p) { vcl::StoreLE32(p, v); }; };
  auto i64 = [](int64_t v) { return [v](uint8_t* p) { vcl::StoreLEI64(p, v); }; };
  auto f32 = [](float v) { return [v](uint8_t* p) { std::memcpy(p, &v, 4); }; };
  auto f64 = [](double v) { return [v](uint8_t* p) { vcl::StoreLEDouble(p, v); }; };
  auto ext = [](double v) { return [v](uint8_t* p) { vcl::Ext80::FromDouble(v).Store(p); }; };
  // The date takes the first four bytes and the time the next four. The DateTime pair shares its
  // date, so the time has to decide.
  auto dt = [](int32_t d, int32_t t) {
    return [d, t](uint8_t* p) {
      vcl::StoreLEI32(p, d);
      vcl::StoreLEI32(p + 4, t);
    };
  };
  return {
      {"Char", bftChar, 10, text("apple"), text("banana")},
      {"CharPrefix", bftChar, 10, text("app"), text("apple")},
      {"WideChar", bftWideChar, 10, wide(u"apple"), wide(u"apricot")},
      {"Varchar", bftVarchar, 10, text("a1"), text("a2")},
      {"WideVarchar", bftWideVarchar, 10, wide(u""), wide(u"a")},
      {"SignedInt8", bftSignedInt8, 0, i8(-5), i8(3)},
      {"SignedInt16", bftSignedInt16, 0, i16(-300), i16(200)},
      {"SignedInt32", bftSignedInt32, 0, i32(-70000), i32(5)},
      {"SignedInt64", bftSignedInt64, 0, i64(-(int64_t{1} << 40)), i64(int64_t{1} << 40)},
      {"UnsignedInt8", bftUnsignedInt8, 0, i8(5), i8(-56)},                         // 5 < 200
      {"UnsignedInt16", bftUnsignedInt16, 0, i16(7), i16(-2)},                     // 7 < 65534
      {"UnsignedInt32", bftUnsignedInt32, 0, u32(1), u32(0x80000000u)},
      {"Single", bftSingle, 0, f32(-1.5f), f32(0.25f)},
      {"Double", bftDouble, 0, f64(-1e300), f64(2.5)},
      {"Extended", bftExtended, 0, ext(1.25), ext(1e10)},
      {"Date", bftDate, 0, i32(730000), i32(730001)},
      {"Time", bftTime, 0, i32(1000), i32(86399999)},
      {"DateTime", bftDateTime, 0, dt(730000, 5000), dt(730000, 5001)},
      {"Logical", bftLogical, 0, i16(0), i16(-1)},
      {"Currency", bftCurrency, 0, f64(-0.01), f64(0.01)},
  };
}

TEST(RecordKeyRef, EveryStorageTypeAscendingDescendingAndNulls) {
  for (const TypeCase& tc : TypeCases()) {
    SCOPED_TRACE(tc.Name);
    for (bool descending : {false, true}) {
      TTestTable t;
      t.AddField("F", tc.Type, tc.Size);
      auto k = t.MakeKeyRef({{"F", descending}});
      auto lowRec = t.NewRecord(), highRec = t.NewRecord(), nullRec = t.NewRecord();
      tc.Low(t.FieldData(lowRec, 0));
      tc.High(t.FieldData(highRec, 0));
      t.SetNull(nullRec, 0);
      std::vector<uint8_t> lo(static_cast<size_t>(k->ShortKeySize)), hi(lo.size()), nu(lo.size()), nu2(lo.size());
      k->MakeShortKeyFromRecordBuffer(lowRec.data(), lo.data());
      k->MakeShortKeyFromRecordBuffer(highRec.data(), hi.data());
      k->MakeShortKeyFromRecordBuffer(nullRec.data(), nu.data());
      // A NULL key whose value bytes differ is still equal to another NULL.
      tc.High(t.FieldData(nullRec, 0));
      k->MakeShortKeyFromRecordBuffer(nullRec.data(), nu2.data());
      // Descending order flips every unequal result, including those against NULL: NULL sorts
      // before all values in ascending order and after them in descending order.
      const int32_t s = descending ? -1 : 1;
      auto cmp = [&](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        const int32_t c = k->CompareShortKeys(a.data(), b.data(), false, 1, nullptr, nullptr);
        // The single part has no length limit, so short and full keys have the same layout and one
        // buffer serves both comparisons.
        EXPECT_EQ(k->CompareFullKeys(a.data(), b.data()), c);
        // Not every key has a direct comparison, hence the null check. Where there is one, it must
        // return the same number as the general path.
        if (TNVLDirectKeyCompare direct = k->GetDirectCompare()) {
          EXPECT_EQ(direct(*k, a.data(), b.data()), c);
        }
        return c;
      };
      EXPECT_EQ(cmp(lo, hi), -s);
      EXPECT_EQ(cmp(hi, lo), s);
      EXPECT_EQ(cmp(lo, lo), 0);
      EXPECT_EQ(cmp(nu, lo), -s);
      EXPECT_EQ(cmp(hi, nu), s);
      EXPECT_EQ(cmp(nu, nu2), 0);
    }
  }
}

TEST(RecordKeyRef, CaseInsensitivePartsAndPartsCompared) {
  TTestTable t;
  t.AddField("A", bftChar, 10);
  t.AddField("B", bftWideChar, 10);
  t.AddField("N", bftSignedInt32);
  auto ci = t.MakeKeyRef({{"A", false, true}, {"B", false, true}, {"N", true}});
  auto cs = t.MakeKeyRef({{"A"}, {"B"}, {"N", true}});
  auto make = [&](TNVLRecordKeyRef& k, const char* a, const std::u16string& b, int32_t n) {
    auto rec = t.NewRecord();
    std::strcpy(reinterpret_cast<char*>(t.FieldData(rec, 0)), a);
    auto w = Wide(b);
    std::memcpy(t.FieldData(rec, 1), w.data(), w.size());
    vcl::StoreLEI32(t.FieldData(rec, 2), n);
    std::vector<uint8_t> key(static_cast<size_t>(k.ShortKeySize));
    k.MakeShortKeyFromRecordBuffer(rec.data(), key.data());
    return key;
  };
  auto c = [](TNVLRecordKeyRef& k, const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
    return k.CompareShortKeys(x.data(), y.data(), false, 1, nullptr, nullptr);
  };
  // Case is ignored in both text parts; the descending third part decides.
  EXPECT_EQ(c(*ci, make(*ci, "abc", u"xY", 1), make(*ci, "ABC", u"Xy", 2)), 1);
  // With N equal as well, all three parts tie. In the check before, 1 against 2 gave 1 because N
  // is descending.
  EXPECT_EQ(c(*ci, make(*ci, "abc", u"xY", 2), make(*ci, "ABC", u"Xy", 2)), 0);
  // "abc" against "ABD" is settled in the first part, so 9 against 1 in N is never reached.
  EXPECT_EQ(c(*ci, make(*ci, "abc", u"xY", 9), make(*ci, "ABD", u"Xy", 1)), -1);
  EXPECT_NE(c(*cs, make(*cs, "abc", u"xY", 2), make(*cs, "ABC", u"xY", 2)), 0);
  // A prefix search looks at the leading parts only.
  auto x = make(*ci, "abc", u"p", 1), y = make(*ci, "ABC", u"q", 2);
  // The count is a setting of the key reference and stays in force for later comparisons, so it is
  // put back below. Then "p" against "q" in the second part gives -1.
  ci->ComparedPartCount = 1;
  EXPECT_EQ(c(*ci, x, y), 0);
  ci->ComparedPartCount = ci->GetPartCount();
  EXPECT_EQ(c(*ci, x, y), -1);
}

// The key comparison takes shortcuts for integer types and 8-bit text; their
// results must be those of the engine's general value comparison.
TEST(RecordKeyRef, ShortcutsAgreeWithTheValueComparison) {
  // The fixed seed repeats the same values on every run, so a failing round can be reproduced from
  // its number.
  std::mt19937 rng(9);
  const std::vector<std::pair<TNVLBaseFieldType, int32_t>> types = {
      {bftSignedInt8, 0}, {bftUnsignedInt8, 0}, {bftSignedInt16, 0}, {bftUnsignedInt16, 0},
      {bftSignedInt32, 0}, {bftUnsignedInt32, 0}, {bftSignedInt64, 0}, {bftDate, 0},
      {bftTime, 0}, {bftChar, 12}, {bftVarchar, 12}};
  const char alphabet[] = "aAbBzZ09 -'\xe9\xc9\xfc\xdc\xdf";
  for (const auto& [type, size] : types)
    for (bool ci : {false, true}) {
      TTestTable t;
      t.AddField("F", type, size);
      auto k = t.MakeKeyRef({{"F", false, ci}});
      const int32_t width = t.Defs.GetDef(0)->MemoryDataSize;
      for (int32_t round = 0; round < 400; ++round) {
        auto a = t.NewRecord(), b = t.NewRecord();
        for (auto* r : {&a, &b}) {
          uint8_t* f = t.FieldData(*r, 0);
          if (size > 0) {
            const int32_t len = static_cast<int32_t>(rng() % 6);
            // Taking 1 off the array size leaves out the terminator, so no zero byte lands inside
            // the text. Lengths run from 0 to 5, which includes empty strings and stays below the
            // 12 characters of the field.
            for (int32_t i = 0; i < len; ++i) f[i] = static_cast<uint8_t>(alphabet[rng() % (sizeof alphabet - 1)]);
          } else {
            // At least a third of the bytes are forced to zero, so small values and shared bytes
            // turn up often next to values with the sign bit set.
            for (int32_t i = 0; i < width; ++i) f[i] = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
          }
        }
        // Every third round compares equal records, which independent random values would seldom
        // produce.
        if (round % 3 == 0) b = a;
        if (round % 3 == 1 && size > 0) {
          // The same text in the other case: only the case decides.
          b = a;
          // Flipping bit 0x20 swaps the case: 0x61 and 0x41, or 0xE9 and 0xC9. 0xD7 and 0xF7 are
          // signs, not letters, and 0xDF has no partner in Latin-1, so they stay as they are.
          for (uint8_t* c = t.FieldData(b, 0); *c; ++c)
            if ((*c | 0x20) >= 'a' && (*c | 0x20) <= 'z')
              *c ^= 0x20;
            else if (*c >= 0xC0 && *c != 0xD7 && *c != 0xF7 && *c != 0xDF)
              *c ^= 0x20;  // the Latin-1 letters with accents
        }
        std::vector<uint8_t> ka(static_cast<size_t>(k->ShortKeySize)), kb(ka.size());
        k->MakeShortKeyFromRecordBuffer(a.data(), ka.data());
        k->MakeShortKeyFromRecordBuffer(b.data(), kb.data());
        // The reference result comes from the field bytes in the records, without going through a
        // key, so a fault in building keys would show up here too.
        const int32_t expected = CompareValueBuffersForOrder(t.FieldData(a, 0), t.FieldData(b, 0), type, type, false,
                                                             false, -1, ci, 1024);
        ASSERT_EQ(k->CompareShortKeys(ka.data(), kb.data(), false, 1, nullptr, nullptr), expected)
            << BftToStr(type) << " round " << round;
        if (TNVLDirectKeyCompare direct = k->GetDirectCompare()) {
          ASSERT_EQ(direct(*k, ka.data(), kb.data()), expected) << BftToStr(type) << " round " << round;
        }
      }
    }
}

// Shortened string parts: equal stored prefixes are decided by the full values
// when the first key fills its stored width and the records can be read; the
// first key is never written (it may be a cached page), which the read-only
// copy proves.
TEST(RecordKeyRef, ShortenedPartsFallBackToTheRecords) {
  TTestTable t;
  t.AddField("S", bftChar, 20);
  t.AddField("W", bftWideChar, 8);
  auto k = t.MakeKeyRef({{"S", false, false, 4}});
  auto kw = t.MakeKeyRef({{"W", false, false, 6}});  // three wide characters
  auto rec = [&](const char* s, const std::u16string& w) {
    auto r = t.NewRecord();
    std::strcpy(reinterpret_cast<char*>(t.FieldData(r, 0)), s);
    auto b = Wide(w);
    std::memcpy(t.FieldData(r, 1), b.data(), b.size());
    return r;
  };
  // Cut to 4 bytes and to three wide characters, r1 and r2 both store "abcd" and "xyz"; only the
  // full values put r1 after r2. r3 is shorter than the stored width in both fields.
  auto r1 = rec("abcdzzz", u"xyzb"), r2 = rec("abcdaaa", u"xyza"), r3 = rec("abc", u"xy");
  const TNVLPageItemID id1 = t.Put(r1), id2 = t.Put(r2), id3 = t.Put(r3);
  uint8_t ref1[6], ref2[6], ref3[6];
  id1.Store(ref1);
  id2.Store(ref2);
  id3.Store(ref3);
  // Building a key also makes its record the last record buffer of the key reference, which
  // matters for the order of calls below.
  auto shortKey = [&](TNVLRecordKeyRef& key, std::vector<uint8_t>& r) {
    std::vector<uint8_t> b(static_cast<size_t>(key.ShortKeySize));
    key.MakeShortKeyFromRecordBuffer(r.data(), b.data());
    return b;
  };

  for (TNVLRecordKeyRef* key : {k.get(), kw.get()}) {
    auto k1 = shortKey(*key, r1), k2 = shortKey(*key, r2), k3 = shortKey(*key, r3);
    nvltest::TReadOnlyBytes ro1(k1);
    // The third argument allows records to be read. Without it the equal prefixes count as a
    // match.
    EXPECT_EQ(key->CompareShortKeys(ro1.data(), k2.data(), false, 1, ref1, ref2), 0);
    EXPECT_EQ(key->CompareShortKeys(ro1.data(), k2.data(), true, 1, ref1, ref2), 1);
    EXPECT_EQ(key->CompareShortKeys(k2.data(), ro1.data(), true, 1, ref2, ref1), -1);
    // Without a record id of the first key, its last record buffer is used.
    key->MakeShortKeyFromRecordBuffer(r1.data(), k1.data());
    EXPECT_EQ(key->CompareShortKeys(ro1.data(), k2.data(), true, 1, nullptr, ref2), 1);
    // A value shorter than the stored width ends there: no record is read.
    const int32_t reads = t.RecordReads;
    // "abc" ends inside the stored width of 4, so the prefixes alone show that it sorts before
    // "abcd".
    EXPECT_EQ(key->CompareShortKeys(k3.data(), k1.data(), true, 1, ref3, ref1), -1);
    EXPECT_EQ(t.RecordReads, reads);
  }
  // A record that cannot be read.
  auto k1 = shortKey(*k, r1), k2 = shortKey(*k, r2);
  uint8_t missing[6];
  TNVLPageItemID{999, 1}.Store(missing);
  // The prefixes tie, so the second record has to be fetched. Failure to find it is raised as an
  // error and not taken as equality.
  EXPECT_EQ(CodeOf([&] { k->CompareShortKeys(k1.data(), k2.data(), true, 1, ref1, missing); }), 20170);
}

TEST(KeyRef, ReferencesAndPageKeys) {
  struct Case {
    std::vector<uint8_t> A, B;
    int32_t Size, Expected;
  };
  const std::vector<Case> cases = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 9, 0}, {0, 0, 0, 0, 0, 0}, 6, -1},  // page -1 before page 0
      {{1, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0xFF, 0}, 6, 1},            // item 256 after 255
      {{1, 0, 0, 0, 2, 0}, {1, 0, 0, 0, 2, 0}, 6, 0},
      {{0x00, 0x01}, {0xFF, 0x00}, 2, -1},                          // byte by byte, unsigned
      {{0x80}, {0x7F}, 1, 1},
  };
  // Six-byte references compare as a signed 32-bit page and then an unsigned 16-bit item, both
  // little-endian. Other sizes go byte by byte: {0x00, 0x01} sorts before {0xFF, 0x00}, although
  // as little-endian words they would be 256 and 255.
  for (const Case& c : cases) EXPECT_EQ(TNVLBTreeKeyRef::CompareReferences(c.A.data(), c.B.data(), c.Size), c.Expected);

  TNVLPageKeyRef pk;
  EXPECT_EQ(pk.ShortKeySize, 4);
  EXPECT_EQ(pk.ReferenceSize, 2);
  uint8_t a[4], b[4];
  // Page keys are signed 32-bit numbers, so -1 sorts before 3; compared as unsigned it would come
  // last.
  vcl::StoreLEI32(a, -1);
  vcl::StoreLEI32(b, 3);
  EXPECT_EQ(pk.CompareShortKeys(a, b, true, 1, nullptr, nullptr), -1);
  EXPECT_EQ(pk.CompareFullKeys(b, a), 1);
  // The buffer comes zero-filled and belongs to the caller, who gives it back through
  // FreeAndNilKeyBuffer. That call also clears the caller's pointer, so it cannot be used after
  // the release.
  uint8_t* buf = pk.AllocShortKeyBuffer();
  EXPECT_EQ(std::memcmp(buf, "\0\0\0\0", 4), 0);
  TNVLBTreeKeyRef::FreeAndNilKeyBuffer(buf);
  EXPECT_EQ(buf, nullptr);
}

}  // namespace
