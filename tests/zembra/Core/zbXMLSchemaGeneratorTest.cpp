/*
 * Generates XML schemas from a domain model into a temporary directory and checks them in two
 * ways: an oracle compiles the set and validates documents against it, and the schema texts are
 * searched for expected pieces. The fixture's model has two namespaces, so a run on it writes the
 * main file under the given name and one file per namespace beside it. Tests that need a different
 * model build their own component, because the fixture's is already filled when the test body
 * starts.
 */
#include "zembra/Core/zbXMLSchemaGenerator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/TempDir.h"
#include "support/XMLSchemaOracle.h"
#include "support/ZbXMLModel.h"
#include "zembra/Core/zbComponents.h"

namespace {

using zb::TzbXMLSchemaGenerator;

// Binary mode keeps line ends as written, so a searched piece that spans lines with a bare line
// feed matches on Windows too. A file that cannot be opened gives an empty text, not an error.
std::string ReadFile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The order of the members matters: model is taken from component and mainFile from dir, so each
// source must be declared first.
struct SchemaFixture : ::testing::Test {
  nvltest::TempDir dir;
  zb::TzbModel component{nullptr};
  zb::TDomainModel& model = *component.DomainModel();
  TzbXMLSchemaGenerator generator{nullptr};
  // A blank and a Cyrillic letter in the file name: imports must still load.
  std::string mainFile = dir.File("главная схема.xsd");

  SchemaFixture() {
    zbtest::BuildXMLModel(model);
    generator.SetModel(&component);
  }
};

// Covers the forms the schemas must accept: an empty value for a number, a leap day, an exponent,
// milliseconds, a memo with a line break, an object without ID and a subclass element inside Item.
// The invalid cases are made by replacing pieces of this text, so an edit here must keep those
// pieces as they are.
const char* const ValidDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<Objects xmlns:A="A" xmlns:Склад_Б="Склад Б">
  <Person ID="1" first_name="Ann" last_name="Lee" Born="2020-02-29" Active="true" Salary="" Счёт="7">
    <Notes type="memo">line one
line two</Notes>
    <Photo type="blob">00FF10</Photo>
    <Friends><Person ID="2"/></Friends>
  </Person>
  <Person ID="2" Active="false" Salary="12.5"/>
  <A:Order ID="3" Total="1.0E-7" When="2024-05-06T07:08:09.010" At="23:59:59" Title="Короткое">
    <Lines>
      <A:Order_line Qty="2" Price="3.25"><Item><Склад_Б:Особый_товар ID="5"/></Item></A:Order_line>
      <A:Order_line Qty="1"/>
    </Lines>
    <Customer><Person ID="1"/></Customer>
    <Store><Склад_Б:Склад ID="4"/></Store>
  </A:Order>
  <Склад_Б:Склад ID="4" Название="Главный"><Orders><A:Order ID="3"/></Orders></Склад_Б:Склад>
  <Склад_Б:Особый_товар ID="5" Имя="Болт" Вес="0.5"/>
</Objects>
)";

TEST_F(SchemaFixture, SchemaSetCompilesAndAcceptsTheFormat) {
  generator.GenerateSchema(mainFile);
  EXPECT_TRUE(std::filesystem::exists(dir.File("A.xsd")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("Склад Б.xsd")));
  zbtest::TSchemaOracle oracle(mainFile);
  ASSERT_TRUE(oracle.Compiled()) << oracle.Errors;
  EXPECT_EQ(oracle.Validate(ValidDocument), "");
  EXPECT_EQ(oracle.Validate("<Objects/>"), "");

  // One case is one replacement in an otherwise valid document, so a rejection can only come from
  // that change.
  struct Case {
    const char* what;
    std::string from, to;
  };
  // Only the first match is replaced. The piece of the non-integer id case first occurs inside
  // Friends, so that case breaks a reference; the unknown element case adds Active to its piece to
  // reach the root Person instead. For the domain size, a title of 8 letters is valid and one of
  // 24 characters is too long.
  const Case invalid[] = {
      {"unknown attribute", "Total=\"1.0E-7\"", "Total=\"1.0E-7\" Other=\"1\""},
      {"float text", "Total=\"1.0E-7\"", "Total=\"abc\""},
      {"integer text", "Qty=\"2\"", "Qty=\"2.5\""},
      {"boolean text", "Active=\"true\"", "Active=\"yes\""},
      {"domain size", "Title=\"Короткое\"", "Title=\"Слишком длинное название\""},
      {"memo without type", "<Notes type=\"memo\">", "<Notes>"},
      {"blob text", "00FF10", "0G"},
      {"unknown element", "<Person ID=\"2\" Active", "<Nobody/><Person ID=\"2\" Active"},
      {"two in a to-one relation", "<Customer><Person ID=\"1\"/>", "<Customer><Person ID=\"1\"/><Person ID=\"2\"/>"},
      {"wrong class in relation", "<Store><Склад_Б:Склад ID=\"4\"/>", "<Store><Person ID=\"4\"/>"},
      {"non-integer id", "<Person ID=\"2\"", "<Person ID=\"x\""},
  };
  for (const Case& c : invalid) {
    std::string doc = ValidDocument;
    size_t at = doc.find(c.from);
    // Stops when the document no longer holds the piece; otherwise replace would throw
    // std::out_of_range for npos.
    ASSERT_NE(at, std::string::npos) << c.what;
    doc.replace(at, c.from.size(), c.to);
    EXPECT_NE(oracle.Validate(doc), "") << c.what;
  }
}

TEST_F(SchemaFixture, SchemaTextsFollowTheModel) {
  generator.GenerateSchema(mainFile);
  std::string main = ReadFile(mainFile), a = ReadFile(dir.File("A.xsd")), b = ReadFile(dir.File("Склад Б.xsd"));
  struct Case {
    const char* what;
    // A reference to one of the texts read above, so those strings must outlive the cases.
    const std::string& text;
    std::string piece;
    bool present;
  };
  // The double restriction is searched in two forms: closed at once, which must be there, and
  // open, which would mean that it has a length inside. The main schema has no target namespace,
  // so its types are named without a prefix and an import of it has no namespace attribute. With
  // elementFormDefault absent, local elements are unqualified by the XML Schema default.
  const Case cases[] = {
      {"float domain without length", main, "<xs:restriction base=\"xs:double\"/>", true},
      {"no length on numbers", main, "<xs:restriction base=\"xs:double\">", false},
      {"text domain with length", main, "<xs:restriction base=\"xs:string\">\n      <xs:maxLength value=\"12\"/>", true},
      {"namespace schema target", a, "targetNamespace=\"A\"", true},
      {"local elements unqualified", a, "elementFormDefault", false},
      {"domain type in its namespace", a, "type=\"A:Имя\"", true},
      {"domain type in the main schema", main, "memberTypes=\"Money\"", true},
      {"main imports A", main, "<xs:import namespace=\"A\" schemaLocation=\"file://", true},
      {"A imports Б with its prefix", a, "xmlns:Склад_Б=\"Склад Б\"", true},
      {"A imports the main schema for Person", a, "<xs:import schemaLocation=\"file://", true},
      {"Б does not import the main schema", b, "<xs:import schemaLocation=", false},
      {"unbounded relation", a, "maxOccurs=\"unbounded\"", true},
      {"subclass accepted in a relation", a, "<xs:element ref=\"Склад_Б:Особый_товар\"/>", true},
      {"memo element", main, "name=\"Notes\" type=\"XMLAttributeMemoType\"", true},
      {"blob element", main, "name=\"Photo\" type=\"XMLAttributeBlobType\"", true},
      {"blank in a class name", a, "name=\"Order_line\"", true},
      {"root refers to every class", main, "ref=\"Склад_Б:Особый_товар\" minOccurs=\"0\"", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text.find(c.piece) != std::string::npos, c.present) << c.what << "\n" << c.text;
}

TEST_F(SchemaFixture, ModelWithoutNamespacesGivesOnlyTheMainSchema) {
  zb::TzbModel plainComponent(nullptr);
  zb::TDomainModel& plain = *plainComponent.DomainModel();
  zb::TModelObject* c = plain.AddObject("Only", "", 0);
  c->AddAttribute("N", "Integer", 0);
  generator.SetModel(&plainComponent);
  generator.GenerateSchema(dir.File("m.xsd"));
  int files = 0;
  // Adds 1 for a regular file and 0 for anything else. The fixture's mainFile is only a path here,
  // as nothing has been generated under it.
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  std::string text = ReadFile(dir.File("m.xsd"));
  EXPECT_EQ(text.find("xs:all"), std::string::npos) << "a class of attributes only";
  zbtest::TSchemaOracle oracle(dir.File("m.xsd"));
  ASSERT_TRUE(oracle.Compiled()) << oracle.Errors;
  // Both forms the format allows pass: an Integer attribute may be empty, and ID may be left out.
  EXPECT_EQ(oracle.Validate("<Objects><Only ID=\"1\" N=\"\"/><Only N=\"-5\"/></Objects>"), "");
  EXPECT_EQ(TzbXMLSchemaGenerator::GetXMLSchemaCardinality(zb::Unlimited), "unbounded");
  EXPECT_EQ(TzbXMLSchemaGenerator::GetXMLSchemaCardinality(3), "3");
}

TEST_F(SchemaFixture, RefusesModelsTheFormatCannotWrite) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below must not capture anything.
    void (*change)(zb::TDomainModel&);
    const char* message;
  };
  // Blanks become underscores in XML names. The namespaces p q and p_q would therefore share the
  // prefix p_q, and the members a b and a_b the name a_b. A member called ID would clash with the
  // object's own ID attribute, and 1st is no XML name because it begins with a digit.
  const Case cases[] = {
      {"path separator in a namespace", [](zb::TDomainModel& m) { m.NameSpaces().Add("x/y"); }, "файла схемы"},
      {"reserved prefix", [](zb::TDomainModel& m) { m.NameSpaces().Add("xs"); }, "префикс"},
      {"two namespaces, one prefix",
       [](zb::TDomainModel& m) {
         m.NameSpaces().Add("p q");
         m.NameSpaces().Add("p_q");
       },
       "один префикс"},
      {"two members, one XML name",
       [](zb::TDomainModel& m) {
         m.AddObject("Twin", "", 0)->AddAttribute("a b", "Integer", 0);
         m.GetObject("Twin", "")->AddAttribute("a_b", "Integer", 0);
       },
       "совпадает"},
      {"member named like the id",
       [](zb::TDomainModel& m) { m.AddObject("Ided", "", 0)->AddAttribute("ID", "Integer", 0); }, "совпадает"},
      {"no XML name", [](zb::TDomainModel& m) { m.AddObject("Bad", "", 0)->AddAttribute("1st", "Integer", 0); },
       "имя XML"},
  };
  for (const Case& c : cases) {
    // A new model for each case, since a leftover change would make the next case fail for the
    // wrong reason.
    zb::TzbModel mc(nullptr);
    zb::TDomainModel& m = *mc.DomainModel();
    zbtest::BuildXMLModel(m);
    c.change(m);
    TzbXMLSchemaGenerator g(nullptr);
    g.SetModel(&mc);
    try {
      g.GenerateSchema(dir.File(std::string("r.xsd")));
      // Records the failure and goes on, so the remaining cases still run; FAIL would leave the
      // test here.
      ADD_FAILURE() << c.what;
    } catch (const vcl::Exception& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << c.what << ": " << e.Message();
    }
  }
}

TEST_F(SchemaFixture, CancelledSchemaIsSavedAndTheNextOnesFollow) {
  int calls = 0;
  // Cancelling ends only the schema being written. It is requested on every call, yet the other
  // two schemas still start and each reports its first class.
  generator.OnProgress = [&](vcl::TObject*, zb::TProgressStage, int32_t, int32_t, bool& cancel) {
    ++calls;
    cancel = true;
  };
  generator.GenerateSchema(mainFile);
  EXPECT_EQ(calls, 3);  // one class into each of the three schemas
  EXPECT_TRUE(std::filesystem::exists(mainFile));
  EXPECT_TRUE(std::filesystem::exists(dir.File("Склад Б.xsd")));
}

TEST_F(SchemaFixture, WithoutModelRaises) {
  // A generator of its own, because the fixture's already has a model.
  TzbXMLSchemaGenerator g(nullptr);
  g.SetName("Gen1");
  try {
    g.GenerateSchema(mainFile);
    FAIL();
  } catch (const vcl::Exception& e) {
    EXPECT_EQ(e.Message(), "Не задана модель для Gen1");
  }
}

}  // namespace
