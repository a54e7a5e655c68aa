/*
 * Feeds XML text to an importer bound to a test object space and checks the stored objects, the
 * root object list, the events and the raised messages. Run puts a document into the stream the
 * importer already points to and executes it. Counts then gives the number of stored objects of
 * five classes as one string, so comparing it before and after shows whether a refused document
 * left objects behind. Handlers are lambdas over test locals, so a test sets them before it calls
 * Run.
 */
#include "zembra/Core/zbXMLImport.h"

#include <gtest/gtest.h>

#include "support/ZbXMLGraph.h"

namespace {

using zbtest::ObjectRef;

// im is declared after s, so the importer is destroyed while the model it points to still exists.
struct ImportFixture : ::testing::Test {
  zbtest::TXMLSpace s;
  zb::TzbXMLImport im{nullptr};
  vcl::TStringStream input;

  ImportFixture() {
    im.SetName("Import1");
    im.SetModel(&s.component);
    // The importer gets the address of input once. Run assigns a new stream to the same variable,
    // so the address stays right for the next document.
    im.SetInputStream(&input);
  }
  // Gives true for a finished import and false for a cancelled one. A refused document raises an
  // exception instead, which passes through to the caller.
  bool Run(const std::string& xml) {
    input = vcl::TStringStream(xml);
    return im.Execute();
  }
  // A blank follows each count, the last one too, so expected texts end with a blank.
  std::string Counts() {
    std::string out;
    for (const char* c : {"Person", "A::Order", "A::Order line", "Склад Б::Склад", "Склад Б::Товар"})
      out += std::to_string(s.Count(c)) + " ";
    return out;
  }
};

// Both references stand before the root elements they name: Person 50 inside Customer and item 9
// inside the order line. The importer therefore cannot link them when it first reads the order.
// The three elements directly below Objects become root objects 0, 1 and 2 in this order.
const char* const Document = R"(<Objects xmlns:A="A" xmlns:Склад_Б="Склад Б">
  <A:Order ID="70" Title="x">
    <Lines><A:Order_line Qty="5"><Item><Склад_Б:Товар ID="9"/></Item></A:Order_line></Lines>
    <Customer><Person ID="50"/></Customer>
  </A:Order>
  <Person ID="50" first_name="Ann"/>
  <Склад_Б:Товар ID="9" Имя="Болт"/>
</Objects>)";

TEST_F(ImportFixture, ReferencesLeadToTheObjectsCreatedForTheDocument) {
  // A stored person whose id the document's Ann will not get.
  ObjectRef stored = s.Create("Person");
  // Differs from Ann, so the check of the customer's first_name would notice a reference that led
  // to the stored person.
  stored->GetProperties("first_name")->SetAsString("stored");
  ASSERT_TRUE(Run(Document));
  ASSERT_EQ(im.RootObjectCount(), 3);
  EXPECT_EQ(im.RootObjectRecord(1).DocumentObjectId, 50);
  ObjectRef order = im.RootObjects(0);
  ObjectRef customer = order->GetProperties("Customer")->GetAsObjects()->GetObjects(0);
  EXPECT_TRUE(customer->IsSame(im.RootObjects(1)));
  EXPECT_EQ(customer->GetProperties("first_name")->GetAsString(), "Ann");
  ObjectRef line = order->GetProperties("Lines")->GetAsObjects()->GetObjects(0);
  EXPECT_EQ(line->GetProperties("Qty")->GetAsInteger(), 5);
  EXPECT_TRUE(line->GetProperties("Item")->GetAsObjects()->GetObjects(0)->IsSame(im.RootObjects(2)));
  // The two persons are the stored one and Ann: the Person element inside Customer is a reference
  // and creates nothing. The same holds for the item inside the order line.
  EXPECT_EQ(Counts(), "2 1 1 0 1 ");
}

TEST_F(ImportFixture, ARelationElementReplacesTheRelation) {
  ObjectRef order = s.Create("A::Order");
  // Two lines exist before the import and the document has one, so a count of 1 afterwards means
  // replacement; adding would give 3.
  order->GetProperties("Lines")->Add()->GetProperties("Qty")->SetAsInteger(1);
  order->GetProperties("Lines")->Add();
  ObjectRef p = s.Create("Person");
  order->GetProperties("Customer")->Add(p);
  im.OnBeforeObjectImport = [&](vcl::TObject*, const std::string& cls, vcl::TXMLNode, int32_t& id) {
    // The element carries no ID. Putting a stored object's id here makes the importer update that
    // order instead of creating another.
    if (cls == "A::Order") id = order->GetObjectId();
  };
  ASSERT_TRUE(Run("<Objects xmlns:A=\"A\"><A:Order><Lines><A:Order_line Qty=\"9\"/></Lines></A:Order></Objects>"));
  zb::TzbRef<zb::IzbPropertyObjects> lines = order->GetProperties("Lines")->GetAsObjects();
  ASSERT_EQ(lines->GetCount(), 1);
  EXPECT_EQ(lines->GetObjects(0)->GetProperties("Qty")->GetAsInteger(), 9);
  EXPECT_EQ(s.Count("A::Order line"), 1) << "replaced parts go with their owner";
  EXPECT_EQ(order->GetProperties("Customer")->GetAsObjects()->GetCount(), 1) << "no element, no change";
}

TEST_F(ImportFixture, NegativeIdSkipsAnElementAndReferencesFallBackToTheDatabase) {
  ObjectRef stored = s.Create("Person");  // id 1
  im.OnBeforeObjectImport = [](vcl::TObject*, const std::string& cls, vcl::TXMLNode, int32_t& id) {
    // With -1 the root Person creates nothing and gets no record, so the reference to ID 1 finds
    // no object of the document and is looked up among the stored ones.
    if (cls == "Person") id = -1;
  };
  ASSERT_TRUE(Run(R"(<Objects xmlns:A="A"><A:Order><Customer><Person ID="1"/></Customer></A:Order>
                     <Person ID="1" first_name="skipped"/></Objects>)"));
  EXPECT_EQ(im.RootObjectCount(), 1);
  EXPECT_EQ(s.Count("Person"), 1);
  ObjectRef customer = im.RootObjects(0)->GetProperties("Customer")->GetAsObjects()->GetObjects(0);
  EXPECT_TRUE(customer->IsSame(stored));
  // A null name shows that the skipped element did not write its attributes into the stored person
  // with the same id.
  EXPECT_TRUE(customer->GetProperties("first_name")->GetIsNull());
}

// One member has a real underscore and the other a blank, yet both are written with an underscore,
// so turning each underscore back into a blank would lose first_name.
TEST_F(ImportFixture, NamesWithUnderscoresAndBlanksComeBack) {
  // "first_name" is written as is; "last name" with "_" in place of the blank.
  ASSERT_TRUE(Run("<Objects><Person first_name=\"F\" last_name=\"L\"/></Objects>"));
  ObjectRef p = im.RootObjects(0);
  EXPECT_EQ(p->GetProperties("first_name")->GetAsString(), "F");
  EXPECT_EQ(p->GetProperties("last name")->GetAsString(), "L");
}

TEST_F(ImportFixture, CancellingTheSecondPassRollsBackTheFirst) {
  std::vector<std::pair<zb::TProgressStage, int32_t>> calls;
  im.OnProgress = [&](vcl::TObject*, zb::TProgressStage stage, int32_t done, int32_t max, bool& cancel) {
    calls.emplace_back(stage, done);
    EXPECT_EQ(max, 3);
    // Assigned on each call, so the first pass runs to its end. Its three root elements give three
    // calls, and the second pass stops at its second: 3 + 2 = 5.
    cancel = stage == zb::psAuxilary && done == 2;
  };
  EXPECT_FALSE(Run(Document));
  EXPECT_EQ(calls.size(), 5u);
  EXPECT_EQ(Counts(), "0 0 0 0 0 ");
  EXPECT_FALSE(s.db->InTransaction());
}

TEST_F(ImportFixture, BadAndHostileDocumentsChangeNothing) {
  // Puts an earlier object into the counts: undoing a failed import must keep it.
  s.Create("Person");
  const std::string before = Counts();
  struct Case {
    const char* what;
    std::string xml;
    const char* message;
  };
  // Several cases put a valid Person before the bad one, which would show in the counts if it were
  // kept. Both document type cases expect the declaration itself to be refused. Expanded, the last
  // attribute would hold 40,000 characters: a has 10, b 100, c 1,000, d 10,000, and d is used four
  // times.
  const Case cases[] = {
      {"malformed", "<Objects><Person></Objects>", "not well-formed"},
      {"unknown class", "<Objects><Person/><Nobody/></Objects>", "Nobody"},
      {"unknown attribute", "<Objects><Person/><Person nothing=\"1\"/></Objects>", "nothing"},
      {"unknown relation", "<Objects><Person><Enemies/></Person></Objects>", "Enemies"},
      {"non-integer id", "<Objects><Person/><Person ID=\"1x\"/></Objects>", "1x"},
      {"bad float", "<Objects xmlns:A=\"A\"><A:Order Total=\"1,5\"/></Objects>", "1,5"},
      {"bad date", "<Objects><Person Born=\"yesterday\"/></Objects>", "yesterday"},
      {"bad blob", "<Objects><Person><Photo type=\"blob\">0G</Photo></Person></Objects>", "0G"},
      {"missing stored object", "<Objects xmlns:A=\"A\"><A:Order><Customer><Person ID=\"77\"/></Customer></A:Order></Objects>",
       "77"},
      {"external entity", "<!DOCTYPE Objects [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Objects><Person first_name=\"&x;\"/></Objects>",
       "document type"},
      {"entity bomb",
       "<!DOCTYPE Objects [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
       "<Objects><Person first_name=\"&d;&d;&d;&d;\"/></Objects>",
       "document type"},
  };
  // One importer and one database serve all cases, so an error must leave no open transaction to
  // the next.
  for (const Case& c : cases) {
    std::string message = zbtest::RaisedText([&] { Run(c.xml); });
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    EXPECT_EQ(Counts(), before) << c.what;
    EXPECT_FALSE(s.db->InTransaction()) << c.what;
  }
}

// A part is created through its owner's relation, as the relation's target
// class: an element of an unknown or another class is refused, not read as one.
TEST_F(ImportFixture, ACompositionPartOfAnotherClassIsRefused) {
  const std::string before = Counts();
  const std::pair<const char*, const char*> cases[] = {
      {"<Objects xmlns:A=\"A\"><A:Order><Lines><Nobody/></Lines></A:Order></Objects>", "Nobody"},
      {"<Objects xmlns:A=\"A\"><A:Order><Lines><Person/></Lines></A:Order></Objects>",
       "Объект класса \"Person\" не может быть значением свойства \"Lines\" класса \"A::Order\""},
  };
  for (const auto& [xml, expected] : cases) {
    std::string message = zbtest::RaisedText([&] { Run(xml); });
    EXPECT_NE(message.find(expected), std::string::npos) << xml << ": " << message;
    // The order around the refused part must go as well, or the second count would become 1.
    EXPECT_EQ(Counts(), before) << xml;
  }
}

TEST_F(ImportFixture, WithoutDocumentOrModelRaises) {
  im.SetInputStream(nullptr);
  EXPECT_EQ(zbtest::RaisedText([&] { im.Execute(); }), "Не задан документ XML для импорта в Import1");
  // Now both the document and the model are missing, and the message about the model shows that it
  // is checked first.
  im.SetModel(nullptr);
  im.SetModelName("");
  EXPECT_EQ(zbtest::RaisedText([&] { im.Execute(); }), "Не задана модель для Import1");
}

TEST_F(ImportFixture, EventsSkipAttributesAndRelationsAndChooseChildren) {
  ObjectRef chosen = s.Create("Person");
  im.OnAttributesImport = [](vcl::TObject*, const ObjectRef& o, vcl::TXMLNode, bool& skip) {
    skip = o->GetClassName() == "A::Order";
  };
  im.OnRelationImport = [](vcl::TObject*, const ObjectRef&, const std::string& relation, vcl::TXMLNode, bool& skip) {
    skip = relation == "Lines";
  };
  im.OnChildObjectImport = [&](vcl::TObject*, const ObjectRef&, const std::string&, vcl::TXMLNode, int32_t& id) {
    // No root element has ID 50, so without this id the reference would be looked up among the
    // stored objects.
    id = chosen->GetObjectId();
  };
  int after = 0;
  im.OnAfterObjectImport = [&](vcl::TObject*, const ObjectRef&) { ++after; };
  int before = 0;
  im.OnBeforeImport = [&](vcl::TObject*) { ++before; };
  // The customer is not a root element: the handler picks it.
  ASSERT_TRUE(Run(R"(<Objects xmlns:A="A"><A:Order Title="t"><Lines><A:Order_line/></Lines>
                     <Customer><Person ID="50"/></Customer></A:Order></Objects>)"));
  ObjectRef order = im.RootObjects(0);
  EXPECT_TRUE(order->GetProperties("Title")->GetIsNull());
  EXPECT_EQ(order->GetProperties("Lines")->GetAsObjects()->GetCount(), 0);
  EXPECT_TRUE(order->GetProperties("Customer")->GetAsObjects()->GetObjects(0)->IsSame(chosen));
  EXPECT_EQ(after, 2);
  EXPECT_EQ(before, 1);
}

}  // namespace
