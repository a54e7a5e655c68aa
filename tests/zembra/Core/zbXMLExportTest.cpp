/*
 * Writes object graphs to XML, validates the text against a schema generated in the same run,
 * imports it into a second database and compares the two graphs as text. The remaining tests fix
 * the details of the export: where related objects are written, what the options and events
 * change, and what is left after a cancelled or failed run. Execute works through the exporter's
 * object list and empties it, while options and handlers stay set, so a repeated run must add its
 * objects again.
 */
#include "zembra/Core/zbXMLExport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/XMLSchemaOracle.h"
#include "support/ZbXMLGraph.h"
#include "zembra/Core/zbXMLImport.h"
#include "zembra/Core/zbXMLSchemaGenerator.h"

namespace {

using zb::TXMLExportOptions;
using zbtest::ObjectRef;

struct ExportCase {
  const char* name;
  TXMLExportOptions options;
};

// Two switches, so four sets: each one off and on, alone and with the other.
const ExportCase OptionSets[] = {
    {"plain", {}},
    {"keep empty", {zb::eoKeepEmptyAttributes}},
    {"embed", {zb::eoEmbedReferencedObjects}},
    {"keep empty and embed", {zb::eoKeepEmptyAttributes, zb::eoEmbedReferencedObjects}},
};

// Exports the objects with the options and a schema beside the document;
// returns the document text.
std::string ExportWithSchema(zbtest::TXMLSpace& s, const std::vector<ObjectRef>& objects, TXMLExportOptions options,
                             const std::string& documentFile, const std::string& schemaFile) {
  zb::TzbXMLSchemaGenerator generator(nullptr);
  generator.SetModel(&s.component);
  zb::TzbXMLExport ex(nullptr);
  ex.SetModel(&s.component);
  ex.SetOptions(options);
  ex.SetOutputFileName(documentFile);
  ex.SetSchemaGenerator(&generator);
  // With a generator and a schema file name set, Execute also writes the schema, which RoundTrip
  // then compiles.
  ex.SetSchemaFileName(schemaFile);
  for (const ObjectRef& o : objects) ex.Objects()->Add(o);
  EXPECT_TRUE(ex.Execute());
  EXPECT_EQ(ex.Objects()->GetCount(), 0);
  vcl::TXMLDocument doc;
  // The text comes from the file read back from disk, so the check covers what was saved and not
  // just the document in memory.
  doc.LoadFromFile(documentFile);
  return doc.SaveToXML();
}

// Imports the document into the space; returns the root objects.
std::vector<ObjectRef> Import(zbtest::TXMLSpace& s, const std::string& documentFile) {
  zb::TzbXMLImport im(nullptr);
  im.SetModel(&s.component);
  im.SetInputFileName(documentFile);
  EXPECT_TRUE(im.Execute());
  std::vector<ObjectRef> roots;
  for (int32_t i = 0; i < im.RootObjectCount(); ++i) roots.push_back(im.RootObjects(i));
  return roots;
}

// Totals per class reveal objects that were lost or created twice even where the graph seen from
// the roots looks right.
std::string Counts(zbtest::TXMLSpace& s) {
  std::string out;
  for (const char* c : {"Person", "A::Order", "A::Order line", "Склад Б::Склад", "Склад Б::Товар"})
    out += std::string(c) + "=" + std::to_string(s.Count(c)) + " ";
  return out;
}

void RoundTrip(const std::function<std::vector<ObjectRef>(zbtest::TXMLSpace&)>& build, const std::string& what) {
  zbtest::TXMLSpace source;
  std::vector<ObjectRef> roots = build(source);
  std::string expected = zbtest::TGraphText(*source.model).Of(roots);
  for (const ExportCase& c : OptionSets) {
    SCOPED_TRACE(what + ", " + c.name);
    std::string docFile = source.dir.File(std::string("doc ") + c.name + ".xml");
    std::string schemaFile = source.dir.File("schema.xsd");
    std::string text = ExportWithSchema(source, roots, c.options, docFile, schemaFile);
    zbtest::TSchemaOracle oracle(schemaFile);
    // ASSERT leaves RoundTrip, so without a usable schema the remaining option sets are not tried.
    ASSERT_TRUE(oracle.Compiled()) << oracle.Errors;
    EXPECT_EQ(oracle.Validate(text), "") << text;

    // Each option set gets its own target, so the counts hold only what this import created.
    zbtest::TXMLSpace target(std::string("target ") + c.name + ".db");
    std::vector<ObjectRef> imported = Import(target, docFile);
    // The listed objects come first in the document, in their order.
    std::vector<ObjectRef> listed(imported.begin(), imported.begin() + static_cast<long>(roots.size()));
    // Without embedding, referenced objects follow at the root, so the import can return more
    // roots than were listed. Only the leading ones are compared with the source.
    EXPECT_EQ(zbtest::TGraphText(*target.model).Of(listed), expected) << text;
    EXPECT_EQ(Counts(target), Counts(source)) << text;
  }
}

TEST(XMLRoundTrip, FixedGraphValidatesAndComesBackWithEveryOptionSet) {
  RoundTrip(zbtest::BuildFixedGraph, "fixed graph");
}

TEST(XMLRoundTrip, RandomGraphs) {
  // Fixed seeds make a failure repeatable, and the trace names the seed.
  for (uint32_t seed = 1; seed <= 8; ++seed)
    RoundTrip([seed](zbtest::TXMLSpace& s) { return zbtest::BuildRandomGraph(s, seed); },
              "seed " + std::to_string(seed));
}

TEST(XMLRoundTrip, ValuesIgnoreTheProcessSettings) {
  vcl::TFormatSettings saved = vcl::FormatSettings;
  // If values followed these global settings, 1.5 would be written as "1,5" and would not be a
  // valid schema decimal.
  vcl::FormatSettings.DecimalSeparator = ',';
  vcl::FormatSettings.ShortDateFormat = "dd.MM.yyyy";
  vcl::FormatSettings.DateSeparator = '.';
  RoundTrip(zbtest::BuildFixedGraph, "comma and another date format");
  // The run must not get its format by changing the global settings and leaving them so.
  EXPECT_EQ(vcl::FormatSettings.DecimalSeparator, ',');
  // The settings belong to the whole process, so later tests need the old ones back.
  vcl::FormatSettings = saved;
}

// ---- export details

struct ExportFixture : ::testing::Test {
  // Declared before the exporter, so it is destroyed after it; the exporter is bound to this
  // space's component.
  zbtest::TXMLSpace s;
  zb::TzbXMLExport ex{nullptr};
  ExportFixture() { ex.SetModel(&s.component); }
  // Runs the export of the objects and returns the document text (unsaved).
  std::string Run(const std::vector<ObjectRef>& objects) {
    for (const ObjectRef& o : objects) ex.Objects()->Add(o);
    EXPECT_TRUE(ex.Execute());
    std::string text = ex.XMLDocument()->SaveToXML();
    ex.SaveToStream(sink);
    return text;
  }
  vcl::TStringStream sink;
};

size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // Stepping by one character also counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST_F(ExportFixture, ReferencedObjectsAreQueuedAndWrittenOnceAtTheRoot) {
  std::vector<ObjectRef> roots = zbtest::BuildFixedGraph(s);
  std::string text = Run(roots);
  vcl::TXMLDocument doc;
  doc.LoadFromXML(text);
  vcl::TXMLNode root = doc.DocumentElement();
  std::vector<std::string> names;
  for (int32_t i = 0; i < root.ChildCount(); ++i) names.push_back(root.ChildNodes(i).NodeName());
  // The order, then in queue order: the items of its lines (each as its own
  // class), its customer, its store, then Bob, met through Ann.
  EXPECT_EQ(names, (std::vector<std::string>{"A:Order", "Склад_Б:Особый_товар", "Склад_Б:Товар", "Person",
                                             "Склад_Б:Склад", "Person"}))
      << text;
  // The blank after the id matters: it means that attributes follow, so this counts full records.
  // A mere reference would end in "/>".
  EXPECT_EQ(Occurrences(text, "<A:Order ID=\"1\" "), 1u) << "the order is not written again for the store";
  EXPECT_EQ(Occurrences(text, "<Lines>"), 1u);
  EXPECT_EQ(Occurrences(text, "<A:Order_line Qty"), 2u) << "compositions embedded, without id";
  // Inside the order the customer is just an id; the full record stands at the root.
  EXPECT_NE(text.find("<Customer>\n      <Person ID=\"1\"/>"), std::string::npos) << text;
}

TEST_F(ExportFixture, EmbeddingWritesRelatedObjectsInPlaceAndEndsCycles) {
  std::vector<ObjectRef> roots = zbtest::BuildFixedGraph(s);
  ex.SetOptions({zb::eoEmbedReferencedObjects});
  std::string text = Run(roots);
  vcl::TXMLDocument doc;
  doc.LoadFromXML(text);
  // With embedding nothing is queued for the root, so the order is its one child.
  EXPECT_EQ(doc.DocumentElement().ChildCount(), 1) << text;
  EXPECT_NE(text.find("<Customer>\n      <Person ID=\"1\" first_name="), std::string::npos) << text;
  // Ann -> Bob -> Ann: the second Ann is written by id.
  EXPECT_NE(text.find("<Friends>\n              <Person ID=\"1\"/>"), std::string::npos) << text;
  // The store lists the order, already written in full.
  EXPECT_NE(text.find("<Orders>\n          <A:Order ID=\"1\"/>"), std::string::npos) << text;
}

TEST_F(ExportFixture, EmptyAttributesAreWrittenOnlyWhenKept) {
  ObjectRef p = s.Create("Person");
  EXPECT_NE(Run({p}).find("<Person ID=\"1\"/>"), std::string::npos);
  ex.SetOptions({zb::eoKeepEmptyAttributes});
  std::string text = Run({p});
  // Simple attributes become empty XML attributes, while the memo is an element of its own and so
  // is checked separately.
  EXPECT_NE(text.find("<Person ID=\"1\" first_name=\"\" last_name=\"\" Born=\"\" Active=\"\" Salary=\"\" Счёт=\"\">"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<Notes type=\"memo\"/>"), std::string::npos) << text;
  EXPECT_EQ(text.find("Photo"), std::string::npos) << "an empty BLOB writes nothing";
}

TEST_F(ExportFixture, EventsSkipAndRewrite) {
  std::vector<ObjectRef> roots = zbtest::BuildFixedGraph(s);
  ex.OnAttributeExport = [](vcl::TObject*, const ObjectRef&, const std::string& name, std::string& value, bool& skip) {
    if (name == "first_name") skip = true;
    if (name == "Title") value = "changed";
  };
  ex.OnRelationExport = [](vcl::TObject*, const ObjectRef&, const std::string& name, bool& skip,
                           zb::TObjectExportOptions& options) {
    if (name == "Store") skip = true;
    // The relation's options are replaced for this one relation: Ann is written as a bare id, so
    // Bob, who is met through her, never appears.
    if (name == "Customer") options = {zb::eoObjectId};  // by id, not queued
  };
  int after = 0;
  ex.OnObjectExport = [](vcl::TObject*, const ObjectRef& o, zb::TObjectExportOptions& options) {
    // Without their relations the order lines never reach their items, hence no Item element
    // below.
    if (o->GetClassName() == "A::Order line") options.Exclude(zb::eoRelations);
  };
  ex.OnAfterObjectExport = [&](vcl::TObject*, const ObjectRef&, vcl::TXMLNode node) {
    ++after;
    EXPECT_TRUE(node);
  };
  std::string text = Run(roots);
  EXPECT_EQ(text.find("first_name"), std::string::npos);
  EXPECT_NE(text.find("Title=\"changed\""), std::string::npos);
  EXPECT_EQ(text.find("<Store>"), std::string::npos);
  EXPECT_EQ(text.find("<Item>"), std::string::npos);
  EXPECT_EQ(Occurrences(text, "<Person"), 1u) << text;
  EXPECT_EQ(after, 4);  // the order, its two lines and Ann by id
}

TEST_F(ExportFixture, CancelledRunSavesNothingAndLeavesTheDocument) {
  std::vector<ObjectRef> roots = zbtest::BuildFixedGraph(s);
  std::string file = s.dir.File("out.xml");
  ex.SetOutputFileName(file);
  // Cancels at the first progress report, before an object has been added to the document.
  ex.OnProgress = [](vcl::TObject*, zb::TProgressStage, int32_t, int32_t, bool& cancel) { cancel = true; };
  ex.Objects()->Add(roots[0]);
  EXPECT_FALSE(ex.Execute());
  EXPECT_FALSE(std::filesystem::exists(file));
  // A cancelled run empties the list too, so the object has to be added again before the second
  // attempt.
  EXPECT_EQ(ex.Objects()->GetCount(), 0);
  EXPECT_EQ(ex.XMLDocument()->DocumentElement().ChildCount(), 0);
  ex.OnProgress = nullptr;
  ex.Objects()->Add(roots[0]);
  EXPECT_TRUE(ex.Execute());
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(ExportFixture, FailuresNameTheObjectOncePerLevel) {
  std::vector<ObjectRef> roots = zbtest::BuildFixedGraph(s);
  ex.OnAttributeExport = [](vcl::TObject*, const ObjectRef&, const std::string& name, std::string&, bool&) {
    // Qty belongs to the order line, so the error passes through two objects. Each wraps it once
    // with its class and id: "boom" sits inside the line's message, and that inside the order's.
    if (name == "Qty") throw vcl::Exception("boom");
  };
  ex.Objects()->Add(roots[0]);
  std::string message = zbtest::RaisedText([&] { ex.Execute(); });
  EXPECT_EQ(message,
            "Ошибка записи объекта класса \"A::Order\" с идентификатором 1.\rСообщение \"Ошибка записи объекта класса "
            "\"A::Order line\" с идентификатором 1.\rСообщение \"boom\"\"");
  EXPECT_EQ(ex.XMLDocument()->DocumentElement().ChildCount(), 0) << "a failed run leaves the document as it was";

  zb::TzbXMLExport unbound(nullptr);
  unbound.SetName("Export1");
  EXPECT_EQ(zbtest::RaisedText([&] { unbound.Execute(); }), "Не задана модель для Export1");
  // No run has built a document for this exporter, so there is nothing to write to the stream.
  EXPECT_EQ(zbtest::RaisedText([&] { unbound.SaveToStream(sink); }), "Нечего сохранять");
}

TEST_F(ExportFixture, AValueNoDocumentCouldCarryFailsTheExport) {
  ObjectRef p = s.Create("Person");
  // XML 1.0 allows no control characters below the blank except tab, line feed and carriage
  // return, so character 7 has to be refused on export, or the file could not be read back.
  p->GetProperties("first_name")->SetAsString("bell\x07");
  ex.Objects()->Add(p);
  std::string message = zbtest::RaisedText([&] { ex.Execute(); });
  EXPECT_NE(message.find("Ошибка записи объекта класса \"Person\" с идентификатором 1."), std::string::npos) << message;
  EXPECT_NE(message.find("control character 7"), std::string::npos) << message;
  EXPECT_EQ(ex.XMLDocument()->DocumentElement().ChildCount(), 0);
}

TEST_F(ExportFixture, RootNamesTheSchemaAndTheNamespaces) {
  ex.SetSchemaFileName("s.xsd");
  std::string text = Run({s.Create("Person")});
  // A namespace prefix cannot contain a blank, so "Склад Б" gets the prefix Склад_Б while the
  // namespace itself keeps the blank. Both namespaces are declared although the one exported
  // object is in neither, and the schema is named without a generator being set.
  EXPECT_NE(text.find("<Objects xmlns:A=\"A\" xmlns:Склад_Б=\"Склад Б\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\"s.xsd\">"),
            std::string::npos)
      << text;
}

}  // namespace
