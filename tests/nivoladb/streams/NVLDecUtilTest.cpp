/*
 * Tests text formats, chained protection objects and small bit, buffer and text helpers. A format
 * is used either through its class, which decodes directly, or by number through a registry, which
 * first checks the text. XorProtection makes the protection hooks visible: it XORs the buffer,
 * counts calls and passes them to the next link. The registry, its default number and the Progress
 * callback are shared by the whole process, so a test that changes them has to put them back.
 */
#include "nivoladb/streams/NVLDecUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/classes/Classes.h"

using namespace nvl;
namespace fs = std::filesystem;

namespace {

std::string Bytes(int n, const std::function<int(int)>& f) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(f(i) & 0xFF);
  return s;
}

// Returns a marker text when f raises nothing, so a missing error fails the comparison with the
// expected message.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const vcl::Exception& e) {
    return e.Message();
  }
  return "<no exception>";
}

// ---------------------------------------------------------------------------
// String formats
// ---------------------------------------------------------------------------

TEST(StringFormatMIME64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  const TStringFormat& f = TStringFormat_MIME64::Class();
  for (auto [plain, coded] : vectors) {
    EXPECT_EQ(f.StrTo(plain, -1), coded);
    EXPECT_EQ(f.ToStr(coded, -1), plain);
  }
  EXPECT_EQ(StrToFormat("", 4196), "");
  // 256 = 85 * 3 + 1, so besides every byte value this covers a padded last group.
  std::string all = Bytes(256, [](int i) { return i; });
  EXPECT_EQ(FormatToStr(StrToFormat(all, 4196), 4196), all);
}

TEST(StringFormatMIME64, LenientDecoding) {
  // Called on the class, decoding is lenient. A single leftover character holds 6 bits, less than
  // a byte, and yields nothing; two hold 12 bits and yield one byte.
  const TStringFormat& f = TStringFormat_MIME64::Class();
  EXPECT_EQ(f.ToStr("Zm9v\r\nYmFy", -1), "foobar");
  EXPECT_EQ(f.ToStr("Zm9vYg", -1), "foob");  // padding left out
  EXPECT_EQ(f.ToStr("Zm9vYmE", -1), "fooba");
  EXPECT_EQ(f.ToStr("Zm 9v*Ym#Fy", -1), "foobar");  // any other character is dropped
  EXPECT_EQ(f.ToStr("Z", -1), "");
  // Through the registry the text must keep to the format's table: '#' is not in it.
  EXPECT_EQ(FormatToStr("Zm9v\r\nYmFy", 4196), "foobar");
  EXPECT_EQ(ErrorOf([] { FormatToStr("Zm9v#YmFy", 4196); }), "Input is not an valid MIME Base 64 Format.");
}

TEST(StringFormatHEX, LenientDecodingAndCase) {
  // An x marks a prefix: "12x34" gives only 34, since what stands before the first x is dropped,
  // while in "x12x34" the second x is just a separator. An odd last digit, as in "ABC", is dropped
  // too.
  const std::pair<const char*, std::string> cases[] = {
      {"0x1F", "\x1F"}, {"$1f", "\x1F"},          {"1F", "\x1F"},
      {"1 F", "\x1F"},  {"ABC", "\xAB"},          {"12x34", "\x34"},
      {"x12x34", "\x12\x34"}, {"(de-ad:BE EF)", "\xDE\xAD\xBE\xEF"}, {"", ""},
  };
  for (const auto& [text, bytes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TStringFormat_HEX::Class().ToStr(text, -1), bytes);
    EXPECT_EQ(TStringFormat_HEXL::Class().ToStr(text, -1), bytes);
  }
  EXPECT_EQ(StrToFormat("\x01\xAB\xff", 16), "01ABFF");
  EXPECT_EQ(StrToFormat("\x01\xAB\xff", 1016), "01abff");
  EXPECT_TRUE(IsValidFormat("0x1f, $AB;", -1, 16));
  EXPECT_FALSE(IsValidFormat("1g", -1, 16));
  EXPECT_EQ(ErrorOf([] { FormatToStr("1g", -1, 16); }), "Input is not an valid Hexadecimal Format.");
  EXPECT_TRUE(IsValidString("\x00\xff", 2, 16));
}

// Expected texts from Python's binascii.b2a_uu(line, backtick=True) for each line
// of 45 bytes, with the line breaks removed.
struct UUCase {
  std::string plain;
  const char* coded;
};
// Built once on first use and shared by the UU and XX tests. The lengths sit around the 45-byte
// line: 45 fills one line, 46 and 47 start a second, and 100 gives 45 + 45 + 10.
const std::vector<UUCase>& UUCases() {
  static const std::vector<UUCase> cases = {
      {"A", "!00``"},
      {"AB", "\"04(`"},
      {"ABC", "#04)#"},
      {"Hello, World!", "-2&5L;&\\L(%=O<FQD(0``"},
      {Bytes(45, [](int i) { return i; }), "M``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL"},
      {Bytes(46, [](int i) { return i * 7; }),
       "M``<.%1PC*C$X/T9-5%MB:7!W?H6,DYJAJ*^VO<3+TMG@Y^[U_`,*$1@?)BTT!.P``"},
      {Bytes(100, [](int i) { return 255 - i; }),
       "M__[]_/OZ^?CW]O7T\\_+Q\\._N[>SKZNGHY^;EY./BX>#?WMW<V]K9V-?6U=33MTM'0S\\[-S,O*R<C'QL7$P\\+!P+^^O;R[NKFXM["
       ":UM+.RL;\"OKJVLJZJIJ*>F*I:2CHJ&@GYZ=G```"},
      {Bytes(47, [](int) { return 255; }), "M____________________________________________________________\"__\\`"},
  };
  return cases;
}

TEST(StringFormatUU, MatchesReferenceEncoderAndRoundTrips) {
  for (const UUCase& c : UUCases()) {
    SCOPED_TRACE(c.coded);
    EXPECT_EQ(StrToFormat(c.plain, 21845), c.coded);
    // The validity check accepts the encoder's own output (4 characters per
    // started group of 3 bytes), so the registry decodes it.
    EXPECT_TRUE(IsValidFormat(c.coded, -1, 21845));
    EXPECT_EQ(FormatToStr(c.coded, 21845), c.plain);
  }
}

TEST(StringFormatXX, IsUUWithItsOwnAlphabet) {
  const std::string_view uu = TStringFormat_UU::Class().CharTable();
  const std::string_view xx = TStringFormat_XX::Class().CharTable();
  for (const UUCase& c : UUCases()) {
    std::string expected;
    // The two formats differ only in their alphabets, so the expected text keeps each character's
    // index and takes the XX character at that index.
    for (char ch : std::string_view(c.coded)) expected += xx[uu.find(ch)];
    SCOPED_TRACE(expected);
    EXPECT_EQ(StrToFormat(c.plain, 22616), expected);
    EXPECT_TRUE(IsValidFormat(expected.data(), static_cast<int32_t>(expected.size()), 22616));
    EXPECT_EQ(FormatToStr(expected, 22616), c.plain);
  }
}

TEST(StringFormatUU, RefusesBadLinesAndTruncation) {
  const TStringFormat& uu = TStringFormat_UU::Class();
  // A line may not begin with a separator. M opens a full line of 45 bytes, so N would claim 46,
  // and "!00" ends before its group of four is complete.
  const char* bad[] = {" !00``", "N00``", "!00", "\r\n!00``"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ErrorOf([&] { uu.ToStr(text, -1); }), "Input is not an valid UU Coding Format.");
    EXPECT_FALSE(IsValidFormat(text, -1, 21845));
  }
  EXPECT_EQ(ErrorOf([] { TStringFormat_XX::Class().ToStr(" ", -1); }), "Input is not an valid XX Coding Format.");
  // Separators inside a group are skipped; a zero-length line is allowed.
  EXPECT_EQ(uu.ToStr("!0 0\t``", -1), "A");
  EXPECT_EQ(uu.ToStr("`!00``", -1), "A");
  EXPECT_FALSE(IsValidFormat("!00`", -1, 21845));
}

class TestFormat : public TStringFormat {
 public:
  std::string Name() const override { return "test"; }
  // Reuses the number of the hexadecimal format, so registering this class replaces that entry.
  int32_t Format() const override { return 16; }
};

TEST(StringFormatRegistry, LookupDefaultAndReplacement) {
  std::vector<std::pair<std::string, TStringFormatClass>> list;
  GetStringFormats(list);
  // The names come in ascending order of format number; the last five are 16, 1016, 4196, 21845
  // and 22616.
  ASSERT_EQ(list.size(), 6u);
  const char* names[] = {"copy Input to Output", "Hexadecimal", "Hexadecimal lowercase",
                         "MIME Base 64", "UU Coding", "XX Coding"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(list[i].first, names[i]);
  EXPECT_EQ(list[3].second, &TStringFormat_MIME64::Class());

  EXPECT_EQ(StringFormat(-1), &TStringFormat_MIME64::Class());
  EXPECT_EQ(StringFormat(1016), &TStringFormat_HEXL::Class());
  EXPECT_EQ(StringFormat(99), nullptr);
  // An unknown number raises on conversion but is merely invalid in a check, where an empty text
  // passes even so. Number 0 yields an empty result without an error.
  EXPECT_EQ(ErrorOf([] { StrToFormat("x", 99); }), "String Format \"99\" not exists.");
  EXPECT_FALSE(IsValidFormat("x", -1, 99));
  EXPECT_TRUE(IsValidFormat("", -1, 99));
  EXPECT_EQ(StrToFormat("abc", 0), "");

  SetDefaultStringFormat(16);
  EXPECT_EQ(DefaultStringFormat(), 16);
  EXPECT_EQ(StrToFormat("\x12", -1), "12");
  // An unknown number is not stored: the default goes back to 4196, which also undoes the change
  // above for later tests.
  SetDefaultStringFormat(99);
  EXPECT_EQ(DefaultStringFormat(), 4196);

  // The registry hands out this object's address, so the object must outlive the test; hence
  // static.
  static const TestFormat replacement;
  // The null entry is skipped. The new format takes over the slot of number 16, so the list keeps
  // six entries.
  RegisterStringFormats({nullptr, &replacement});
  EXPECT_EQ(StringFormat(16), &replacement);
  list.clear();
  GetStringFormats(list);
  EXPECT_EQ(list.size(), 6u);
  EXPECT_EQ(list[1].first, "test");
  // Restores the hexadecimal format for tests that follow in the same process.
  RegisterStringFormats({&TStringFormat_HEX::Class()});
  EXPECT_EQ(StringFormat(16), &TStringFormat_HEX::Class());

  EXPECT_EQ(ConvertFormat("Zm9v", -1, 4196, 16), "666F6F");
  EXPECT_EQ(ConvertFormat("Zm9v", -1, 4196, 4196), "Zm9v");
  EXPECT_EQ(StrToFormat("\x01\x02", 2, 1), std::string("\x01\x02", 2));
}

// ---------------------------------------------------------------------------
// Protection object
// ---------------------------------------------------------------------------

// Xors every byte with a key and counts its hooks; the base passes them on.
class XorProtection : public TProtection {
 public:
  // The base holds a reference to chain, so an object passed here needs no other owner. The
  // destroyed counter is only borrowed and must outlive this object.
  XorProtection(uint8_t key, TProtection* chain, int* destroyed = nullptr)
      : TProtection(chain), FKey(key), FDestroyed(destroyed) {}
  ~XorProtection() override {
    if (FDestroyed) ++*FDestroyed;
  }
  std::string_view ClassName() const override { return "TXorProtection"; }
  void CodeInit(TPAction a) override {
    ++inits;
    TProtection::CodeInit(a);
  }
  void CodeDone(TPAction a) override {
    ++dones;
    TProtection::CodeDone(a);
  }
  void CodeBuf(void* buffer, int32_t size, TPAction a) override {
    if (fail) throw vcl::EAbort("fail");
    auto* p = static_cast<uint8_t*>(buffer);
    // With paCalc the bytes are only added up, and the buffer stays as it was.
    if (a == paCalc) {
      for (int32_t i = 0; i < size; ++i) sum += p[i];
    } else {
      for (int32_t i = 0; i < size; ++i) p[i] ^= FKey;
    }
    TProtection::CodeBuf(buffer, size, a);
  }
  int inits = 0, dones = 0;
  int64_t sum = 0;
  bool fail = false;

 private:
  uint8_t FKey;
  int* FDestroyed;
};

TEST(Protection, ChainAppliesEveryLinkAndOwnsItsReference) {
  int destroyed = 0;
  auto* inner = new XorProtection(0xF0, nullptr, &destroyed);
  vcl::TRefPtr<XorProtection> outer(new XorProtection(0x0F, inner, &destroyed));
  EXPECT_EQ(inner->RefCount(), 1);
  EXPECT_EQ(outer->GetProtection(), inner);

  char buf[3] = {0x00, 0x11, 0x7F};
  // The outer key works first, then the inner: together 0x0F ^ 0xF0 = 0xFF, so 0x00, 0x11 and 0x7F
  // become 0xFF, 0xEE and 0x80.
  outer->CodeBuffer(buf, 3, paEncode);
  EXPECT_EQ(std::string(buf, 3), std::string("\xFF\xEE\x80", 3));
  EXPECT_EQ(inner->inits, 1);
  EXPECT_EQ(inner->dones, 1);

  // CodeDone runs also when the coding fails.
  inner->fail = true;
  EXPECT_THROW(outer->CodeBuffer(buf, 3, paEncode), vcl::EAbort);
  EXPECT_EQ(inner->dones, 2);

  // Dropping the last reference to outer also releases inner. From here on inner is a dangling
  // address that may only be passed to calls that check it first.
  outer.Reset();
  EXPECT_EQ(destroyed, 2);
  EXPECT_FALSE(IsObject(inner));
  EXPECT_EQ(TProtection::AddRef(inner), 0);  // stale: ignored, not used
  EXPECT_EQ(TProtection::Release(nullptr), 0);
}

TEST(Protection, CircularChainIsRefusedAndLeavesBothChains) {
  vcl::TRefPtr<XorProtection> a(new XorProtection(1, nullptr));
  vcl::TRefPtr<XorProtection> b(new XorProtection(2, a.Get()));
  // b already leads to a, so chaining a to b would make the pass through the links endless. The
  // refusal leaves both chains as they were.
  EXPECT_EQ(ErrorOf([&] { a->SetProtection(b.Get()); }),
            "Circular Protection detected, Protection Object is invalid.");
  EXPECT_EQ(a->GetProtection(), nullptr);
  EXPECT_EQ(b->GetProtection(), a.Get());
  EXPECT_THROW(a->SetProtection(a.Get()), EProtection);
  b->SetProtection(nullptr);
  EXPECT_EQ(a->RefCount(), 1);
}

TEST(Protection, ChainingAnObjectHeldOnlyByTheOldChainKeepsIt) {
  int destroyed = 0;
  auto* c = new XorProtection(3, nullptr, &destroyed);
  auto* b = new XorProtection(2, c, &destroyed);
  vcl::TRefPtr<XorProtection> a(new XorProtection(1, b, &destroyed));
  // c needs its new reference before b is released; in the other order b's destruction would take
  // c with it.
  a->SetProtection(c);  // drops b, whose reference was c's only one
  EXPECT_EQ(destroyed, 1);
  EXPECT_FALSE(IsObject(b));
  ASSERT_TRUE(IsObject(c));
  EXPECT_EQ(a->GetProtection(), c);
  EXPECT_EQ(c->RefCount(), 1);
  a.Reset();
  EXPECT_EQ(destroyed, 3);
}

TEST(Protection, ChainedObjectDeletedBehindTheChainIsDropped) {
  auto* inner = new XorProtection(1, nullptr);
  XorProtection outer(2, inner);
  // Deletes past the reference count. outer must notice instead of following the old pointer, so
  // only its own key 2 is applied below.
  delete inner;
  EXPECT_EQ(outer.GetProtection(), nullptr);
  char c = 0;
  outer.CodeBuffer(&c, 1, paEncode);
  EXPECT_EQ(c, 2);
}

TEST(Protection, CodeStreamInPlaceToAnotherAndCalc) {
  std::string data = Bytes(10000, [](int i) { return i * 13; });
  XorProtection p(0x5A, nullptr);
  std::vector<std::pair<int64_t, int64_t>> progress;
  // The callback is global but captures locals by reference, so it has to be cleared before they
  // go out of scope.
  Progress = [&](const void* sender, int64_t cur, int64_t max) {
    EXPECT_EQ(sender, &p);
    progress.emplace_back(cur, max);
  };

  vcl::TStringStream s(data);
  p.CodeStream(&s, nullptr, -1, paEncode);  // whole source, in place
  std::string expected = data;
  for (char& c : expected) c = static_cast<char>(c ^ 0x5A);
  EXPECT_EQ(s.DataString(), expected);
  EXPECT_EQ(progress.front(), std::make_pair(int64_t{0}, int64_t{10000}));
  EXPECT_EQ(progress[progress.size() - 2], std::make_pair(int64_t{10000}, int64_t{10000}));
  EXPECT_EQ(progress.back(), std::make_pair(int64_t{0}, int64_t{0}));
  Progress = nullptr;

  vcl::TStringStream src(data), dst("##");
  src.SetPosition(100);
  dst.SetPosition(2);
  // Starts at the current positions of both streams, 100 and 2. XOR undoes itself, so decoding
  // gives the same bytes as encoding.
  p.CodeStream(&src, &dst, 50, paDecode);
  EXPECT_EQ(dst.DataString(), "##" + expected.substr(100, 50));
  EXPECT_EQ(src.Position(), 150);

  src.SetPosition(0);
  // A target is passed, but paCalc writes nothing to it: it keeps 2 + 50 = 52 bytes.
  p.CodeStream(&src, &dst, 3, paCalc);
  EXPECT_EQ(p.sum, 0 + 13 + 26);
  EXPECT_EQ(dst.Size(), 52);
  EXPECT_EQ(p.inits, p.dones);
}

TEST(Protection, CodeStringAndCodeFile) {
  XorProtection p(0x01, nullptr);
  std::string coded = p.CodeString("foobar", paEncode, 4196);
  EXPECT_EQ(coded, StrToFormat("gnnc`s", 4196));
  EXPECT_EQ(p.CodeString(coded, paDecode, 4196), "foobar");
  EXPECT_EQ(p.CodeString("", paEncode, 4196), "");

  std::string dir = vcl::GetTempPath() + "nvldec_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string a = dir + "/a.bin", b = dir + "/b.bin";
  {
    vcl::TFileStream f(a, vcl::fmCreate);
    f.WriteBuffer("ABCDEF", 6);
  }
  {
    vcl::TFileStream f(b, vcl::fmCreate);  // longer than the result: cut at its end
    f.WriteBuffer("0123456789", 10);
  }
  p.CodeFile(a, b, paEncode);
  EXPECT_EQ(fs::file_size(b), 6u);
  // The empty second name makes the file its own target, and the second XOR with 1 brings back the
  // original text.
  p.CodeFile(b, "", paEncode);  // in place
  vcl::TFileStream f(b, vcl::fmOpenRead | vcl::fmShareDenyNone);
  char buf[6];
  f.ReadBuffer(buf, 6);
  EXPECT_EQ(std::string(buf, 6), "ABCDEF");
  fs::remove_all(dir);
}

TEST(Protection, IdentityIsTheComplementOfTheNameCrc) {
  EXPECT_EQ(CRC16(0, "123456789", 9), 0xBB3D);  // the CRC-16/ARC check value
  EXPECT_EQ(CRC16(7, nullptr, 5), 7);
  EXPECT_EQ(TProtection::Identity("TProtection"), 0x2006);
  XorProtection p(0, nullptr);
  // The object's identity comes from what ClassName returns, so an override changes it.
  EXPECT_EQ(p.Identity(), TProtection::Identity("TXorProtection"));
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

TEST(DecHelpers, BitsAndWords) {
  EXPECT_EQ(ROL(0x80000001u, 1), 0x00000003u);
  // Counts wrap at 32, so 36 rotates by 4.
  EXPECT_EQ(ROL(0x12345678u, 36), ROL(0x12345678u, 4));
  EXPECT_EQ(ROR(0x00000003u, 1), 0x80000001u);
  EXPECT_EQ(ROL(0x12345678u, 0), 0x12345678u);
  // Rotates first, then adds: 1 rotated left by 1 is 2, and 2 + 5 = 7. RORSUB likewise gives 1 -
  // 2, which wraps to 0xFFFFFFFF.
  EXPECT_EQ(ROLADD(1, 5, 1), 7u);
  EXPECT_EQ(RORSUB(2, 2, 1), 0xFFFFFFFFu);
  EXPECT_EQ(SwapBits(0x00000001u), 0x80000000u);
  EXPECT_EQ(SwapBits(0x12345678u), 0x1E6A2C48u);
  EXPECT_EQ(LSBit(0), 0);
  // 0x50 has bits 4 and 6 set. OneBit gives an index only for a single set bit, so here it returns
  // 0.
  EXPECT_EQ(LSBit(0x50), 4);
  EXPECT_EQ(MSBit(0x50), 6);
  EXPECT_EQ(OneBit(0x40), 6);
  EXPECT_EQ(OneBit(0x50), 0);
  EXPECT_EQ(SwapInteger(0x11223344u), 0x44332211u);
  uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SwapIntegerBuffer(words, words, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(words), 8), std::string("\4\3\2\1\10\7\6\5", 8));
  // Bytes are compared as unsigned, and the result is the difference of the first pair that
  // differs.
  EXPECT_EQ(MemCompare("ab\x01", "ab\xFF", 3), 1 - 255);
  EXPECT_EQ(MemCompare("abc", "abc", 3), 0);
  uint8_t a[3] = {1, 2, 3}, b[3] = {3, 2, 1};
  XORBuffers(a, b, 3, a);
  EXPECT_EQ(a[0], 2);
  EXPECT_EQ(a[1], 0);
  uint8_t r[3] = {'a', 'b', 'c'};
  EXPECT_EQ(RndXORBuffer(0x12345678u, r, 3), 0x24132EA7u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r), 3), "\xD0\x95\x24");
  EXPECT_GT(PerfFreq(), 0);
}

TEST(DecHelpers, TextLayout) {
  // Each full block gets a break, including a full one at the end, but a shorter remainder gets
  // none, and a text no longer than one block stays as it is.
  EXPECT_EQ(InsertCR("0123456789", 5), "01234\r\n56789\r\n");
  EXPECT_EQ(InsertCR("0123456789", 10), "0123456789");
  EXPECT_EQ(InsertCR("0123456789", 4), "0123\r\n4567\r\n89");
  EXPECT_EQ(InsertCR("abc", 0), "abc");
  EXPECT_EQ(DeleteCR("a\r\nb\nc\r"), "abc");
  EXPECT_EQ(InsertBlocks("abcde", "<", ">", 2), "<ab><cd><e>");
  EXPECT_EQ(InsertBlocks("abcde", "<", ">", 5), "abcde");
  // Text between blocks, here x and y, is dropped, while a last block without its end mark is
  // kept. With no start mark, the end mark alone separates blocks.
  EXPECT_EQ(RemoveBlocks("<ab>x<cd>y<e", "<", ">"), "abcde");
  EXPECT_EQ(RemoveBlocks("ab>cd>e", "", ">"), "abcde");
  // Keeps what follows the first underscore, so "Rijndael_X" stays complete; a name without one
  // comes back unchanged.
  EXPECT_EQ(GetShortClassName("TStringFormat_MIME64"), "MIME64");
  EXPECT_EQ(GetShortClassName("TCipher_Rijndael_X"), "Rijndael_X");
  EXPECT_EQ(GetShortClassName("TProtection"), "TProtection");
}

}  // namespace
