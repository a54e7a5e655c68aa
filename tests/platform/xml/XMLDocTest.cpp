/*
 * Checks an XML document class by building trees, saving them to text or a file and loading that
 * into a second document, whose nodes must give back the same names, values and namespaces. Input
 * that must be refused is checked by the error raised, and for a load also by the old tree still
 * being in place. The rest covers encodings, the split between an empty and a missing attribute,
 * and the rules for names.
 */
#include "platform/xml/XMLDoc.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempDir.h"

using vcl::EXMLDocError;
using vcl::TXMLDocument;
using vcl::TXMLNode;

namespace {

TEST(XMLDoc, WritesQualifiedNamesAndReadsThemBack) {
  TXMLDocument doc;
  EXPECT_EQ(doc.Version(), "1.0");
  TXMLNode root = doc.CreateDocumentElement("Objects");
  // This declaration binds the prefix for the elements below, so order reports the namespace
  // "Sales" while the unprefixed Lines reports none.
  root.SetAttribute("xmlns:Sales", "Sales");
  TXMLNode order = root.AddChild("Sales:Order");
  order.SetAttribute("ID", "7");
  // The value holds markup characters and quotes, so the comparison after loading fails unless
  // saving escapes them.
  order.SetAttribute("Имя", "a<b&\"c\"");
  TXMLNode lines = order.AddChild("Lines");  // unprefixed: no namespace of its parent
  lines.AddChild("Sales:Line").SetText("x < y & z");
  EXPECT_EQ(order.NamespaceURI(), "Sales");
  EXPECT_EQ(lines.NamespaceURI(), "");

  std::string text = doc.SaveToXML();
  EXPECT_NE(text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos) << text;

  TXMLDocument back;
  back.LoadFromXML(text);
  TXMLNode r = back.DocumentElement();
  ASSERT_TRUE(r);
  ASSERT_EQ(r.ChildCount(), 1);
  TXMLNode o = r.ChildNodes(0);
  EXPECT_EQ(o.NodeName(), "Sales:Order");
  EXPECT_EQ(o.LocalName(), "Order");
  EXPECT_EQ(o.NamespaceURI(), "Sales");
  EXPECT_EQ(o.Attributes("ID").AsString(), "7");
  EXPECT_EQ(o.Attributes("Имя").AsString(), "a<b&\"c\"");
  EXPECT_TRUE(o.Attributes("missing").IsNull());
  EXPECT_FALSE(o.HasAttribute("missing"));
  // The namespace declaration sits on the root, so the order counts just its own two attributes;
  // indexes start at 0 and follow the order of setting.
  ASSERT_EQ(o.AttributeCount(), 2);
  EXPECT_EQ(o.AttributeName(1), "Имя");
  TXMLNode l = o.FindChild("Lines");
  ASSERT_TRUE(l);
  EXPECT_EQ(l.ChildNodes(0).Text(), "x < y & z");
  EXPECT_FALSE(o.FindChild("Other"));
  // An index past the end raises, while a name that FindChild does not find gives a node that
  // tests false.
  EXPECT_THROW(o.ChildNodes(5), EXMLDocError);
  EXPECT_EQ(l.Parent(), o);
  l.Remove();
  EXPECT_FALSE(l);
  EXPECT_EQ(o.ChildCount(), 0);
}

TEST(XMLDoc, EmptyAttributeIsNotNull) {
  TXMLDocument doc;
  doc.LoadFromXML("<a x=\"\"/>");
  EXPECT_FALSE(doc.DocumentElement().Attributes("x").IsNull());
  EXPECT_EQ(doc.DocumentElement().Attributes("x").AsString(), "");
}

TEST(XMLDoc, DetectsEncodingFromDeclarationAndByteOrderMark) {
  // "Ж" in windows-1251 is 0xC6.
  TXMLDocument doc;
  doc.LoadFromXML(std::string("<?xml version=\"1.0\" encoding=\"windows-1251\"?><a v=\"\xC6\"/>"));
  EXPECT_EQ(doc.DocumentElement().Attributes("v").AsString(), "Ж");
  // UTF-16LE with a byte order mark.
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("<a v=\"1\"/>")) {
    // ASCII in UTF-16LE is the character's byte followed by a zero byte: '<' becomes 3C 00.
    utf16 += c;
    utf16 += '\0';
  }
  doc.LoadFromXML(utf16);
  EXPECT_EQ(doc.DocumentElement().Attributes("v").AsString(), "1");
}

TEST(XMLDoc, RefusesMalformedAndHostileDocumentsAndKeepsTheOldOne) {
  struct Case {
    const char* name;
    std::string text;
    const char* expect;
  };
  // Expanded, c would be 8 times b, b 8 times a and a 10 letters, 640 characters in all. The
  // message expected is about the document type, not about a size.
  std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><l>&c;</l>";
  const Case cases[] = {
      {"unclosed", "<a><b></a>", "not well-formed"},
      {"empty", "", "not well-formed"},
      {"text only", "hello", "not well-formed"},
      {"external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>", "document type"},
      {"entity bomb", bomb, "document type"},
      {"external dtd", "<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\"><a/>", "document type"},
      {"undeclared entity", "<a>&x;</a>", "not well-formed"},
      {"two roots", "<a/><b/>", "not well-formed"},
  };
  TXMLDocument doc;
  // Loaded first, so that after a refused load the root's name shows whether the earlier tree
  // survived.
  doc.LoadFromXML("<keep/>");
  for (const Case& c : cases) {
    try {
      doc.LoadFromXML(c.text);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const EXMLDocError& e) {
      EXPECT_NE(std::string(e.Message()).find(c.expect), std::string::npos) << c.name << ": " << e.Message();
    }
    EXPECT_EQ(doc.DocumentElement().NodeName(), "keep") << c.name;
  }
}

TEST(XMLDoc, ParseErrorNamesTheFaultThatEndedTheParse) {
  // An undeclared prefix is reported first, but the fault that stops the parse
  // is the missing end tag.
  TXMLDocument doc;
  try {
    doc.LoadFromXML("<a>\n<p:b/>\n<c>\n</a>");
    FAIL();
  } catch (const EXMLDocError& e) {
    EXPECT_EQ(std::string(e.Message()).find("prefix"), std::string::npos) << e.Message();
    EXPECT_NE(std::string(e.Message()).find("line 4"), std::string::npos) << e.Message();
  }
}

TEST(XMLDoc, RefusesTextThatCouldNotBeReadBack) {
  TXMLDocument doc;
  TXMLNode root = doc.CreateDocumentElement("r");
  // In order: a control character, a byte that UTF-8 never uses, an embedded zero byte (the length
  // 3 keeps it in the string) and a lead byte without its continuation.
  for (std::string bad : {std::string("a\x01b"), std::string("\xFF"), std::string("a\0b", 3), std::string("\xD0")}) {
    EXPECT_THROW(root.SetAttribute("v", bad), EXMLDocError);
    EXPECT_THROW(root.SetText(bad), EXMLDocError);
  }
  // A parser turns a literal tab or line break in an attribute into a space, and a literal return
  // in text into a line feed. These values survive only if saving writes such characters as
  // references.
  root.SetAttribute("v", "tab\tline\nreturn\r end");
  root.AddChild("m").SetText("tab\tline\nreturn\r end");
  TXMLDocument back;
  back.LoadFromXML(doc.SaveToXML());
  EXPECT_EQ(back.DocumentElement().Attributes("v").AsString(), "tab\tline\nreturn\r end");
  EXPECT_EQ(back.DocumentElement().ChildNodes(0).Text(), "tab\tline\nreturn\r end");
}

TEST(XMLDoc, RefusesInvalidNames) {
  TXMLDocument doc;
  EXPECT_THROW(doc.CreateDocumentElement("1a"), EXMLDocError);
  TXMLNode root = doc.CreateDocumentElement("r");
  // A qualified name has at most one colon with a valid part on both sides, so "a:b:c", ":a" and
  // "a:" fail along with the empty name and those with a space or markup.
  for (const char* bad : {"", "a b", "a:b:c", ":a", "a:", "<x"}) {
    EXPECT_THROW(root.AddChild(bad), EXMLDocError) << bad;
    EXPECT_THROW(root.SetAttribute(bad, "v"), EXMLDocError) << bad;
  }
  EXPECT_TRUE(vcl::IsValidNCName("Заказ_1"));
  EXPECT_FALSE(vcl::IsValidNCName("a:b"));
  EXPECT_TRUE(vcl::IsValidQName("a:b"));
}

TEST(XMLDoc, SavesToFileAndLoadsIt) {
  nvltest::TempDir dir;
  TXMLDocument doc;
  doc.CreateDocumentElement("r").AddChild("c").SetAttribute("v", "ü");
  doc.SaveToFile(dir.File("d.xml"));
  TXMLDocument back;
  back.LoadFromFile(dir.File("d.xml"));
  EXPECT_EQ(back.DocumentElement().ChildNodes(0).Attributes("v").AsString(), "ü");
  // The type expected for a missing file is the general exception, not the document error.
  EXPECT_THROW(back.LoadFromFile(dir.File("none.xml")), vcl::Exception);
}

}  // namespace
