/*
 * Checks that the XML export goes through the records of one data object and writes the current
 * object of each, in record order. Filter and order pick two of three persons; the exporter then
 * runs twice over them, first writing referenced objects by id, then embedding them. The data
 * objects have to be set before Execute, which otherwise raises an error.
 */
#include "zembra/DataSets/zbDataObjectsXMLExport.h"

#include <gtest/gtest.h>

#include "support/ZbXMLGraph.h"

namespace {

using zbtest::ObjectRef;

TEST(DataObjectsXMLExport, WritesTheCurrentObjectOfEveryRecord) {
  zbtest::TXMLSpace s;
  ObjectRef ann = s.Create("Person"), bob = s.Create("Person");
  ann->GetProperties("first_name")->SetAsString("Ann");
  bob->GetProperties("first_name")->SetAsString("Bob");
  // Without a first name this person fails the filter, so it can get into the document only as
  // Bob's friend.
  ObjectRef outsider = s.Create("Person");
  outsider->GetProperties("last name")->SetAsString("Out");
  bob->GetProperties("Friends")->Add(outsider);

  zb::TzbDataObjects objects(nullptr);
  objects.SetModel(&s.component);
  zb::TzbDataObject* persons = objects.AddObject("Persons", "");
  persons->ObjectClassName = "Person";
  persons->ObjectAttributes = "[first_name]";
  persons->ObjectOrder = "[first_name]";
  persons->ObjectFilter = "[first_name] IS NOT NULL";

  zb::TzbDataObjectsXMLExport ex(nullptr);
  ex.SetName("Export1");
  ex.SetModel(&s.component);
  EXPECT_EQ(zbtest::RaisedText([&] { ex.Execute(); }), "Не задано свойство DataObjects");
  ex.SetDataObjects(&objects);
  ex.SetDataObjectName("Persons");
  std::vector<int32_t> progress;
  ex.OnProgress = [&](vcl::TObject*, zb::TProgressStage, int32_t done, int32_t max, bool&) {
    // Packs both values into one number: 12 is record 1 of 2, 22 is record 2 of 2.
    progress.push_back(done * 10 + max);
  };
  ASSERT_TRUE(ex.Execute());
  vcl::TXMLDocument doc;
  doc.LoadFromXML(ex.XMLDocument()->SaveToXML());
  vcl::TXMLNode root = doc.DocumentElement();
  ASSERT_EQ(root.ChildCount(), 2) << "referenced objects are not written at the root";
  EXPECT_EQ(root.ChildNodes(0).Attributes("first_name").AsString(), "Ann");
  vcl::TXMLNode friends = root.ChildNodes(1).FindChild("Friends");
  ASSERT_TRUE(friends);
  EXPECT_EQ(friends.ChildNodes(0).AttributeCount(), 1) << "by id only";
  EXPECT_EQ(progress, (std::vector<int32_t>{12, 22}));

  // Nothing was saved: a run without output adds to the same document.
  vcl::TStringStream sink;
  // Saving finishes the first document, so the next run leaves 2 children at the root, not 4.
  ex.SaveToStream(sink);
  ex.SetOptions({zb::eoEmbedReferencedObjects});
  ASSERT_TRUE(ex.Execute());
  doc.LoadFromXML(ex.XMLDocument()->SaveToXML());
  std::string text = doc.SaveToXML();
  EXPECT_EQ(doc.DocumentElement().ChildCount(), 2) << text;
  EXPECT_NE(text.find("<Friends>\n      <Person ID=\"3\" last_name=\"Out\""), std::string::npos) << "embedded in full\n" << text;
  objects.Close();
}

}  // namespace
