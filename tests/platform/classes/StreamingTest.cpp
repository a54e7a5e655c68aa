// The component text form: every property kind written and read back, the
// escapes, nested objects and collections, references, and damaged texts.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "platform/classes/Streaming.h"
#include "tests/support/StreamingSamples.h"

namespace {

using sample::TPart;
using sample::TSample;
using vcl::TComponentPtr;

std::string LF(const std::string& crlf) {
  std::string out;
  for (char c : crlf)
    if (c != '\r') out += c;
  return out;
}

TComponentPtr<TSample> NewSample(const std::string& name = "Sample1") {
  auto s = vcl::CreateUnowned<TSample>();
  s->SetName(name);
  return s;
}

struct TKindCase {
  const char* Name;
  std::function<void(TSample&)> Set;
  const char* Line;  // the line the writer must produce (without indentation)
  std::function<bool(TSample&)> Same;
};

class KindRoundTrip : public ::testing::TestWithParam<TKindCase> {};

TEST_P(KindRoundTrip, WrittenAndReadBack) {
  const TKindCase& c = GetParam();
  auto src = NewSample();
  c.Set(*src);
  const std::string text = vcl::WriteComponentText(*src);
  EXPECT_NE(LF(text).find(std::string("\n  ") + c.Line + "\n"), std::string::npos) << text;
  auto dst = NewSample();
  vcl::ReadComponentText(*dst, text);
  EXPECT_TRUE(c.Same(*dst)) << text;
}

const std::string kLong = std::string(70, 'x') + "\xD0\xAF" + std::string(60, 'y');

INSTANTIATE_TEST_SUITE_P(
    Kinds, KindRoundTrip,
    ::testing::Values(
        TKindCase{"Integer", [](TSample& s) { s.Count = -2147483647 - 1; }, "Count = -2147483648",
                  [](TSample& s) { return s.Count == -2147483647 - 1; }},
        TKindCase{"NoDefault", [](TSample&) {}, "Always = 0", [](TSample& s) { return s.Always == 0; }},
        TKindCase{"Int64", [](TSample& s) { s.Big = std::numeric_limits<int64_t>::min(); },
                  "Big = -9223372036854775808",
                  [](TSample& s) { return s.Big == std::numeric_limits<int64_t>::min(); }},
        TKindCase{"Boolean", [](TSample& s) { s.Flag = true; }, "Flag = True",
                  [](TSample& s) { return s.Flag; }},
        TKindCase{"Enumeration", [](TSample& s) { s.Color = sample::clBlue; }, "Color = clBlue",
                  [](TSample& s) { return s.Color == sample::clBlue; }},
        TKindCase{"Set", [](TSample& s) { s.Colors = 5; }, "Colors = [clRed, clBlue]",
                  [](TSample& s) { return s.Colors == 5u; }},
        TKindCase{"Float", [](TSample& s) { s.Ratio = 0.1; }, "Ratio = 0.1",
                  [](TSample& s) { return s.Ratio == 0.1; }},
        TKindCase{"FloatWhole", [](TSample& s) { s.Ratio = -3; }, "Ratio = -3.0",
                  [](TSample& s) { return s.Ratio == -3; }},
        TKindCase{"FloatHuge", [](TSample& s) { s.Ratio = 1.7976931348623157e308; },
                  "Ratio = 1.7976931348623157e+308",
                  [](TSample& s) { return s.Ratio == 1.7976931348623157e308; }},
        TKindCase{"QuoteDoubled", [](TSample& s) { s.Caption = "It's"; }, "Caption = 'It''s'",
                  [](TSample& s) { return s.Caption == "It's"; }},
        TKindCase{"Controls",
                  [](TSample& s) { s.Caption = std::string("a\r\nb\t", 5) + std::string(1, '\0'); },
                  "Caption = 'a'#13#10'b'#9#0",
                  [](TSample& s) { return s.Caption == std::string("a\r\nb\t\0", 6); }},
        TKindCase{"Cyrillic", [](TSample& s) { s.Caption = "\xD0\x9C\xD0\xB8\xD1\x80 1"; },
                  "Caption = #1052#1080#1088' 1'",
                  [](TSample& s) { return s.Caption == "\xD0\x9C\xD0\xB8\xD1\x80 1"; }},
        TKindCase{"Astral", [](TSample& s) { s.Caption = "\xF0\x9F\x98\x80"; }, "Caption = #128512",
                  [](TSample& s) { return s.Caption == "\xF0\x9F\x98\x80"; }},
        TKindCase{"LongString", [](TSample& s) { s.Caption = kLong; },
                  "Caption = ", [](TSample& s) { return s.Caption == kLong; }},
        TKindCase{"Strings",
                  [](TSample& s) {
                    s.Lines.Add("one");
                    s.Lines.Add("");
                    s.Lines.Add("th'ree");
                  },
                  "Lines.Strings = (", [](TSample& s) { return s.Lines.Text() == "one\r\n\r\nth'ree\r\n"; }},
        TKindCase{"SubObject", [](TSample& s) { s.Font.Name = "Mono"; }, "Font.Name = 'Mono'",
                  [](TSample& s) { return s.Font.Name == "Mono" && s.Font.Size == 8; }},
        TKindCase{"SubObjectOrdinal", [](TSample& s) { s.Font.Size = 12; }, "Font.Size = 12",
                  [](TSample& s) { return s.Font.Size == 12; }},
        TKindCase{"EmptyCollection", [](TSample&) {}, "Parts = <>",
                  [](TSample& s) { return s.Parts.Count() == 0; }},
        TKindCase{"DefinedProperty", [](TSample& s) { sample::AddPart(s.Extra, "e", 3); }, "Extra = <",
                  [](TSample& s) {
                    return s.Extra.Count() == 1 && static_cast<TPart*>(s.Extra.Items(0))->Size == 3;
                  }},
        TKindCase{"SelfReference", [](TSample& s) { s.Link = &s; }, "Link = Owner",
                  [](TSample& s) { return s.Link == &s; }}),
    [](const ::testing::TestParamInfo<TKindCase>& i) { return std::string(i.param.Name); });

TEST(ComponentText, DefaultsAndUnstoredAreLeftOut) {
  auto s = NewSample();
  s->Hidden = 5;
  const std::string text = LF(vcl::WriteComponentText(*s));
  EXPECT_EQ(text,
            "object Sample1: TSample\n"
            "  Always = 0\n"
            "  Parts = <>\n"
            "end\n");
}

// Pins the layout: nesting, collections within items, string lists and long
// strings cut at 64 characters.
TEST(ComponentText, GoldenLayout) {
  auto s = NewSample("Root");
  s->Count = 3;
  s->Caption = std::string(66, 'a');
  s->Lines.Add("x");
  s->Lines.Add("y");
  TPart* p = sample::AddPart(s->Parts, "First", 10);
  sample::AddPart(p->Children, "Inner");
  sample::AddPart(s->Parts, "Second");
  const std::string expected =
      "object Root: TSample\r\n"
      "  Count = 3\r\n"
      "  Always = 0\r\n"
      "  Caption = \r\n"
      "    'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa' +\r\n"
      "    'aa'\r\n"
      "  Lines.Strings = (\r\n"
      "    'x'\r\n"
      "    'y')\r\n"
      "  Parts = <\r\n"
      "    item\r\n"
      "      Name = 'First'\r\n"
      "      Size = 10\r\n"
      "      Children = <\r\n"
      "        item\r\n"
      "          Name = 'Inner'\r\n"
      "          Children = <>\r\n"
      "        end>\r\n"
      "    end\r\n"
      "    item\r\n"
      "      Name = 'Second'\r\n"
      "      Children = <>\r\n"
      "    end>\r\n"
      "end\r\n";
  EXPECT_EQ(vcl::WriteComponentText(*s), expected);
  auto back = NewSample("Other");
  vcl::ReadComponentText(*back, expected);
  EXPECT_EQ(back->Name(), "Other");  // the root keeps its name
  ASSERT_EQ(back->Parts.Count(), 2);
  auto* first = static_cast<TPart*>(back->Parts.Items(0));
  EXPECT_EQ(first->Size, 10);
  ASSERT_EQ(first->Children.Count(), 1);
  EXPECT_EQ(static_cast<TPart*>(first->Children.Items(0))->Name, "Inner");
  EXPECT_EQ(vcl::WriteComponentText(*back), std::string(expected).replace(7, 4, "Other"));
}

TEST(ComponentText, ReaderAcceptsEveryStringForm) {
  struct {
    const char* Value;
    const char* Expected;
  } cases[] = {
      {"'\xD0\x9C\xD0\xB8\xD1\x80'", "\xD0\x9C\xD0\xB8\xD1\x80"},  // raw UTF-8
      {"#1052'\xD0\xB8'#$440", "\xD0\x9C\xD0\xB8\xD1\x80"},        // mixed, hex code
      {"'ab' +\n   'cd' + #33", "abcd!"},                          // continuations
      {"''''", "'"},
      {"''", ""},
      {"#65#66", "AB"},
  };
  for (const auto& c : cases) {
    auto s = NewSample();
    vcl::ReadComponentText(*s, std::string("object X: TSample\n  Caption = ") + c.Value + "\nend\n");
    EXPECT_EQ(s->Caption, c.Expected) << c.Value;
  }
}

TEST(ComponentText, OtherValueFormsAndSkippedEvents) {
  auto s = NewSample();
  vcl::ReadComponentText(*s,
                         "\xEF\xBB\xBFOBJECT X: tsample\n"
                         "  count = $10\n"
                         "  Big = -$1\n"
                         "  Ratio = 2\n"
                         "  Flag = true\n"
                         "  Colors = []\n"
                         "  OnChange = X1Change\n"
                         "  Link = nil\n"
                         "END");
  EXPECT_EQ(s->Count, 16);
  EXPECT_EQ(s->Big, -1);
  EXPECT_EQ(s->Ratio, 2);
  EXPECT_TRUE(s->Flag);
  EXPECT_TRUE(s->LoadedCalled);
  EXPECT_FALSE(s->IsLoading());
}

TEST(ComponentText, NestedComponentsAndReferencesResolvedAfterLoad) {
  vcl::RegisterClass(TSample::StaticClass());
  vcl::RegisterClass(sample::TOther::StaticClass());
  auto root = NewSample("Form1");
  auto* b = vcl::Create<TSample>(root.get());
  b->SetName("B");
  auto* a = vcl::Create<TSample>(root.get());
  a->SetName("A");
  b->Link = a;  // a reference to a component written after it
  a->Link = root.get();
  sample::AddPart(b->Parts, "p")->Link = b;
  root->Link = b;
  root->WriteChildren = true;
  const std::string text = vcl::WriteComponentText(*root);
  EXPECT_NE(LF(text).find("  object B: TSample\n    Always = 0\n    Parts = <\n"), std::string::npos) << text;

  auto copy = NewSample("Form1");
  vcl::ReadComponentText(*copy, text);
  ASSERT_EQ(copy->ComponentCount(), 2);
  auto* cb = dynamic_cast<TSample*>(copy->FindComponent("B"));
  auto* ca = dynamic_cast<TSample*>(copy->FindComponent("A"));
  ASSERT_TRUE(cb && ca);
  EXPECT_EQ(cb->Link, ca);
  EXPECT_EQ(ca->Link, copy.get());
  EXPECT_EQ(copy->Link, cb);
  EXPECT_EQ(static_cast<TPart*>(cb->Parts.Items(0))->Link, cb);
  // Loaded runs once everything is read, references included.
  EXPECT_EQ(cb->LinkAtLoaded, ca);
  EXPECT_TRUE(ca->LoadedCalled && copy->LoadedCalled);

  // Reading again reuses the owned components of the same names.
  vcl::ReadComponentText(*copy, text);
  EXPECT_EQ(copy->ComponentCount(), 2);
  EXPECT_EQ(copy->FindComponent("B"), cb);
}

TEST(ComponentText, ReferencesToOtherRootsAndUnresolvedOnes) {
  auto other = NewSample("Other");
  auto* target = vcl::Create<sample::TOther>(other.get());
  target->SetName("T");
  auto& hook = vcl::FindGlobalComponentHook();
  hook = [&](const std::string& name) -> vcl::TComponent* {
    return vcl::SameText(name, "Other") ? other.get() : nullptr;
  };
  auto s = NewSample();
  std::vector<std::string> unresolved;
  vcl::ReadComponentText(*s,
                         "object S: TSample\n"
                         "  Link = other.t\n"
                         "  Parts = <\n"
                         "    item\n"
                         "      Link = Missing\n"
                         "    end>\n"
                         "end",
                         &unresolved);
  hook = nullptr;
  EXPECT_EQ(s->Link, target);
  ASSERT_EQ(unresolved.size(), 1u);
  EXPECT_EQ(unresolved[0], "Sample1.Parts[0].Link = Missing");
  EXPECT_EQ(static_cast<TPart*>(s->Parts.Items(0))->Link, nullptr);

  // A text written for a root that is not owned writes its owner-less name.
  other->Link = target;
  EXPECT_NE(LF(vcl::WriteComponentText(*other)).find("  Link = T\n"), std::string::npos);
  s->Link = other.get();
  EXPECT_NE(LF(vcl::WriteComponentText(*s)).find("  Link = Other.Owner\n"), std::string::npos);
}

struct TBadCase {
  const char* Text;
  const char* Message;
};

TEST(ComponentText, DamagedTextsGiveTheErrorWithItsLine) {
  const TBadCase parse[] = {
      {"object X: TSample\n  Caption = 'abc\nend", "Unterminated string on line 2"},
      {"object X: TSample\n  Caption = 'a\xC3'\nend", "Invalid UTF-8 text on line 2"},
      {"object X: TSample\n  Caption = 'a\xC0\xAF'\nend", "Invalid UTF-8 text on line 2"},
      {"object X: TSample\n\n  Caption = #55296\nend", "Invalid character code on line 3"},
      {"object X: TSample\n  Caption = #1114112\nend", "Invalid character code on line 2"},
      {"object X: TSample\n  Count = 99999999999999999999\nend", "Invalid number on line 2"},
      {"object X: TSample\n  Count = 12ab\nend", "Invalid number on line 2"},
      {"object X: TSample\n  Count 5\nend", "'=' expected on line 2"},
      {"object X: TSample\n  Count = 5\n", "End expected on line 3"},
      {"object X: TSample\n  Parts = <\n    item\n  end\n", "'>' expected on line 5"},
      {"object X: TSample\n  Parts = <\n    thing\n    end>\nend", "'item' expected on line 3"},
      {"object X: TSample\n  Lines.Strings = (\n    'a'\n", "')' expected on line 4"},
      {"object X: TSample\n  Caption = 'a' +\nend", "String expected on line 3"},
      {"object X: TSample\n  Data = {00}\nend", "Invalid property value on line 2"},
      {"object X: TSample\nend\nend", "End of text expected on line 3"},
      {"thing X: TSample\nend", "Object expected on line 1"},
      {"", "Object expected on line 1"},
  };
  for (const auto& c : parse) {
    auto s = NewSample();
    s->Caption = "kept";
    try {
      vcl::ReadComponentText(*s, c.Text);
      ADD_FAILURE() << c.Text;
    } catch (const vcl::EParserError& e) {
      EXPECT_EQ(std::string(e.Message()), c.Message) << c.Text;
    }
    EXPECT_EQ(s->Caption, "kept");  // nothing applied from a text that does not parse
    EXPECT_FALSE(s->IsLoading());
  }
  const TBadCase read[] = {
      {"object X: TSample\n  Foo = 1\nend",
       "Error reading Sample1.Foo: Property Foo does not exist on line 2"},
      {"object X: TSample\n  Font.Foo = 1\nend",
       "Error reading Sample1.Font.Foo: Property Foo does not exist on line 2"},
      {"object X: TSample\n  Count = 'x'\nend",
       "Error reading Sample1.Count: Invalid property value on line 2"},
      {"object X: TSample\n  Count = 2147483648\nend",
       "Error reading Sample1.Count: Invalid property value on line 2"},
      {"object X: TSample\n  Color = clPink\nend",
       "Error reading Sample1.Color: Invalid property value on line 2"},
      {"object X: TSample\n  Colors = [clRed, clNone]\nend",
       "Error reading Sample1.Colors: Invalid property value on line 2"},
      {"object X: TSample\n  Caption = Ident\nend",
       "Error reading Sample1.Caption: Invalid property value on line 2"},
      {"object X: TSample\n  Lines = ('a')\nend",
       "Error reading Sample1.Lines: Invalid property value on line 2"},
      {"object X: TSample\n  Lines.Strings = (1)\nend",
       "Error reading Sample1.Lines.Strings: Invalid property value on line 2"},
      {"object X: TSample\n  Count.Size = 1\nend",
       "Error reading Sample1.Count.Size: Invalid property path on line 2"},
      {"object X: TSample\n  Parts = <\n    item\n      Size = 'big'\n    end>\nend",
       "Error reading Sample1.Parts[0].Size: Invalid property value on line 4"},
      {"object X: TSample\n  Extra = 5\nend",
       "Error reading Sample1.Extra: Invalid property value on line 2"},
      {"object X: TOther\nend", "Invalid class TOther, TSample expected on line 1"},
      {"object X: TSample\n  object C: TNoSuchClass\n  end\nend", "Class TNoSuchClass not found on line 2"},
  };
  for (const auto& c : read) {
    auto s = NewSample();
    try {
      vcl::ReadComponentText(*s, c.Text);
      ADD_FAILURE() << c.Text;
    } catch (const vcl::EStreamError& e) {
      EXPECT_EQ(std::string(e.Message()), c.Message) << c.Text;
    }
    EXPECT_FALSE(s->IsLoading());
  }
}

TEST(ComponentText, ReferenceOfTheWrongClassIsRefused) {
  auto s = NewSample();
  auto* a = vcl::Create<TSample>(s.get());
  a->SetName("A");
  auto* o = vcl::Create<sample::TOther>(s.get());
  o->SetName("O");
  try {
    vcl::ReadComponentText(*s, "object X: TSample\n  Peer = A\nend");
    ADD_FAILURE();
  } catch (const vcl::EReadError& e) {
    EXPECT_EQ(std::string(e.Message()), "Error reading Sample1.Peer: Invalid property value on line 2");
  }
  vcl::ReadComponentText(*s, "object X: TSample\n  Peer = O\nend");
  EXPECT_EQ(s->Peer, o);
}

TEST(ComponentText, FailedReadFreesTheComponentsItCreated) {
  vcl::RegisterClass(TSample::StaticClass());
  auto s = NewSample();
  auto* kept = vcl::Create<TSample>(s.get());
  kept->SetName("Kept");
  EXPECT_THROW(vcl::ReadComponentText(*s,
                                      "object X: TSample\n"
                                      "  object Kept: TSample\n"
                                      "    Count = 4\n"
                                      "  end\n"
                                      "  object New1: TSample\n"
                                      "  end\n"
                                      "  object New2: TSample\n"
                                      "    Count = 'bad'\n"
                                      "  end\n"
                                      "end"),
               vcl::EReadError);
  ASSERT_EQ(s->ComponentCount(), 1);
  EXPECT_EQ(s->Components(0), kept);
  EXPECT_EQ(kept->Count, 4);
  EXPECT_FALSE(kept->IsLoading());
  EXPECT_FALSE(kept->LoadedCalled);
}

TEST(ComponentText, ObjectsFreedWhileReadingDropTheirReferences) {
  auto s = NewSample();
  vcl::Create<TSample>(s.get())->SetName("A");
  vcl::ReadComponentText(*s,
                         "object X: TSample\n"
                         "  Parts = <\n"
                         "    item\n"
                         "      Link = A\n"
                         "    end>\n"
                         "  ResetParts = True\n"
                         "  Parts = <\n"
                         "    item\n"
                         "      Name = 'again'\n"
                         "    end>\n"
                         "end");
  ASSERT_EQ(s->Parts.Count(), 1);
  EXPECT_EQ(static_cast<TPart*>(s->Parts.Items(0))->Link, nullptr);
}

TEST(ComponentText, WriterRefusesWhatCannotBeReadBack) {
  auto s = NewSample();
  s->Caption = "\xFF";
  EXPECT_THROW(vcl::WriteComponentText(*s), vcl::EWriteError);
  s->Caption.clear();
  s->Color = static_cast<sample::TColor>(7);
  EXPECT_THROW(vcl::WriteComponentText(*s), vcl::EWriteError);
  s->Color = sample::clRed;
  s->Ratio = std::numeric_limits<double>::infinity();
  EXPECT_THROW(vcl::WriteComponentText(*s), vcl::EWriteError);
  EXPECT_FALSE(vcl::InState(s->ComponentState(), vcl::csWriting));
}

TEST(ComponentText, DeepNestingIsRefused) {
  std::string text = "object X: TSample\n  Lines.Strings = ";
  for (int i = 0; i < 200; ++i) text += "(";
  EXPECT_THROW(vcl::ParseComponentText(text), vcl::EParserError);
}

// Every prefix of a full text either reads or fails with the platform's
// error; the whole text reads back equal.
TEST(ComponentText, TruncationAtEveryOffset) {
  vcl::RegisterClass(TSample::StaticClass());
  auto src = NewSample("Form1");
  src->WriteChildren = true;
  src->Caption = "\xD0\x9C\xD0\xB8\xD1\x80 'q'" + std::string(70, 'z');
  src->Colors = 6;
  src->Lines.Add("l1");
  src->Font.Size = 10;
  auto* child = vcl::Create<TSample>(src.get());
  child->SetName("C");
  child->Link = src.get();
  sample::AddPart(sample::AddPart(src->Parts, "a", 1)->Children, "b")->Link = child;
  const std::string text = vcl::WriteComponentText(*src);
  int ok = 0;
  for (size_t n = 0; n <= text.size(); ++n) {
    auto dst = NewSample("Form1");
    try {
      vcl::ReadComponentText(*dst, std::string_view(text).substr(0, n));
      ++ok;
    } catch (const vcl::Exception&) {
    }
    EXPECT_FALSE(dst->IsLoading());
  }
  EXPECT_GE(ok, 1);
  auto dst = NewSample("Form1");
  dst->WriteChildren = true;
  vcl::ReadComponentText(*dst, text);
  EXPECT_EQ(vcl::WriteComponentText(*dst), text);
}

}  // namespace
