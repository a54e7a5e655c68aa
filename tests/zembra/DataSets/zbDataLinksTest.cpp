// Data links, controllers and customization on small test controls with
// published DataSource, DataField, ListSource, KeyField and ListField, and a
// grid with columns, bound to data objects over a model on SQLite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/db/DBGrids.h"
#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/Core/zbDatabase.h"
#include "zembra/DataSets/zbCustomization.h"
#include "zembra/DataSets/zbDataLinks.h"

using namespace zb;
using namespace vcl;
using zbtest::RaisedText;

namespace {

// A control that only stores what it is given, so a test can read back what a link controller
// wrote through the published properties.
class TTestEdit : public TComponent {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TTestEdit(TComponent* owner) : TComponent(owner) {}
  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* v) { FDataSource = v; }
  const std::string& DataField() const { return FDataField; }
  void SetDataField(const std::string& v) { FDataField = v; }

 private:
  TDataSource* FDataSource = nullptr;
  // Starts with a text that no link writes, so an empty DataField later proves that the controller
  // set it and did not just leave it alone.
  std::string FDataField = "unset";
};

// Adds the list side of a lookup control, which TDBControlDataLinkController fills besides the
// DataSource and DataField inherited from TTestEdit.
class TTestLookup : public TTestEdit {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TTestLookup(TComponent* owner) : TTestEdit(owner) {}
  TDataSource* ListSource = nullptr;
  std::string KeyField, ListField;
};

// A data source property of a class derived from TDataSource: not bound.
class TMySource : public TDataSource {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TMySource(TComponent* owner) : TDataSource(owner) {}
};
// Publishes a property with the usual name DataSource but the type TMySource. A controller that
// went by the name alone would put a plain TDataSource where the derived class is declared.
class TOddEdit : public TComponent {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TOddEdit(TComponent* owner) : TComponent(owner) {}
  TObject* Source = nullptr;
};

}  // namespace

// Controllers reach a control through the names published here, so a changed string breaks the
// binding although everything still compiles.
VCL_DEFINE_CLASS_INFO(TTestEdit, TComponent, [](TPropertyTable<TTestEdit>& p) {
  p.Object("DataSource", TDataSource::StaticClass(), &TTestEdit::DataSource, &TTestEdit::SetDataSource);
  p.String("DataField", &TTestEdit::DataField, &TTestEdit::SetDataField);
})
VCL_DEFINE_CLASS_INFO(TTestLookup, TTestEdit, [](TPropertyTable<TTestLookup>& p) {
  p.Object(
      "ListSource", TDataSource::StaticClass(), [](TTestLookup& c) { return c.ListSource; },
      [](TTestLookup& c, TDataSource* v) { c.ListSource = v; });
  p.String(
      "KeyField", [](TTestLookup& c) { return c.KeyField; }, [](TTestLookup& c, const std::string& v) { c.KeyField = v; });
  p.String(
      "ListField", [](TTestLookup& c) { return c.ListField; },
      [](TTestLookup& c, const std::string& v) { c.ListField = v; });
})
VCL_DEFINE_CLASS_INFO(TMySource, TDataSource, [](TPropertyTable<TMySource>&) {})
VCL_DEFINE_CLASS_INFO(TOddEdit, TComponent, [](TPropertyTable<TOddEdit>& p) {
  // The getter casts back from TObject, which is right only as long as the setter is the one place
  // that fills Source.
  p.Object(
      "DataSource", TMySource::StaticClass(), [](TOddEdit& c) { return static_cast<TMySource*>(c.Source); },
      [](TOddEdit& c, TMySource* v) { c.Source = v; });
})

namespace {

// Tag (Label, Rank); the data objects "Tags" (an exposer of every tag).
struct Form {
  // Declared first and so destroyed last: the adapter lets go of the database file before the
  // directory object goes.
  nvltest::TempDir dir;
  zbtest::TAdapterPtr adapter = zbtest::OpenSQLite(dir.File("tags.db"));
  TComponentPtr<TzbModel> model = CreateUnowned<TzbModel>();
  TComponentPtr<TComponent> form = CreateUnowned<TComponent>();
  // objects and links belong to form, which frees them. Both pointers dangle once form has been
  // reset.
  TzbDataObjects* objects = nullptr;
  TzbDataLinks* links = nullptr;

  // The steps build on each other. The class and its attributes are defined before the model
  // opens, the tables are generated before the first tag is created, and the data object Tags
  // exists before a link names it.
  Form() {
    model->SetDatabaseAdapter(adapter.get());
    TModelObject* tag = model->DomainModel()->AddObject("Tag", "", 0);
    tag->AddAttribute("Label", "String", 20);
    tag->AddAttribute("Rank", "Integer", 0);
    model->Open();
    model->GenerateDatabase(false, nullptr);
    for (const char* l : {"red", "blue"}) {
      TzbRef<IzbObject> t = model->Database()->CreateObject("Tag");
      // Rank is left unset in both tags; the tests need the field to exist, not to hold a value.
      t->GetProperties("Label")->SetValue(Variant(l));
      t->Update();
    }
    objects = Create<TzbDataObjects>(form.get());
    objects->SetModel(model.get());
    TzbDataObject* o = objects->AddObject("Tags", "");
    o->ObjectClassName = "Tag";
    o->ObjectAttributes = "[Label], [Rank]";
    links = Create<TzbDataLinks>(form.get());
    links->SetDataObjects(objects);
  }
  // The form goes first, because its exposers work on the model and must not outlive the open
  // database. A test may already have reset the form; the second reset then does nothing.
  ~Form() {
    form.reset();
    model->Close();
  }
};

}  // namespace

TEST(DataLinks, ControllersBindAndUnbindThroughPublishedProperties) {
  Form f;
  auto* edit = Create<TTestEdit>(f.form.get());
  auto* bare = Create<TTestEdit>(f.form.get());
  auto* lookup = Create<TTestLookup>(f.form.get());
  auto* odd = Create<TOddEdit>(f.form.get());
  f.links->AddLink(ControllerClass<TCustomDBControlDataLinkController>(), edit, "Tags", "Label");
  f.links->AddLink(ControllerClass<TCustomDBControlDataLinkController>(), bare, "Tags", "");
  TzbDataLink* l = f.links->AddLink(ControllerClass<TDBControlDataLinkController>(), lookup, "Tags", "Rank");
  // The cast is right because the link was made with this very controller class one statement
  // earlier. The lookup settings belong to the controller, not to the link, and are set before
  // activation so that the list properties are filled with them.
  auto* lc = static_cast<TDBControlDataLinkController*>(l->Controller());
  lc->LookupDataObject = "Tags";
  lc->LookupAttributes = "Label";
  f.links->AddLink(ControllerClass<TCustomDBControlDataLinkController>(), odd, "Tags", "");
  f.links->SetActive(true);
  TDataSource* tags = f.objects->DataSources("Tags");
  EXPECT_TRUE(f.links->Active());
  EXPECT_EQ(edit->DataSource(), tags);
  EXPECT_EQ(edit->DataField(), "Label");
  EXPECT_EQ(bare->DataField(), "") << "an empty attribute leaves DataField empty";
  EXPECT_EQ(lookup->ListSource, tags);
  // No one passed this name in: the controller itself takes the object's Id as the key of the
  // list.
  EXPECT_EQ(lookup->KeyField, "Id");
  EXPECT_EQ(lookup->ListField, "Label");
  EXPECT_EQ(odd->Source, nullptr) << "a property type named other than TDataSource is not set";
  f.links->SetActive(false);
  EXPECT_EQ(edit->DataSource(), nullptr);
  EXPECT_EQ(lookup->ListSource, nullptr);
  // Freeing a bound control deletes its links.
  EXPECT_EQ(f.links->Links().Count(), 4);
  // The pointer edit is invalid from here on. The link goes with the control, so three of the four
  // links remain.
  edit->Free();
  EXPECT_EQ(f.links->Links().Count(), 3);
  // FindLink takes a pointer to the class, hence the named constant. The lookup's link was made
  // with a class derived from this one.
  const TzbDataLinkControllerClass base = ControllerClass<TCustomDBControlDataLinkController>();
  EXPECT_EQ(f.links->FindLink(lookup, &base), l)
      << "a descendant's controller matches";
}

TEST(DataLinks, AGridActivatesTheLinksOfItsColumns) {
  Form f;
  auto* grid = Create<TDBGrid>(f.form.get());
  grid->Columns().Add();
  grid->Columns().Add();
  // One column link is added before the grid's link and two after it, so the test does not depend
  // on the order of the links.
  TzbDataLink* first = f.links->AddLink(ControllerClass<TColumnDataLinkController>(), grid, "Tags", "Label");
  TzbDataLink* gridLink = f.links->AddLink(ControllerClass<TDBGridDataLinkController>(), grid, "Tags", "");
  TzbDataLink* second = f.links->AddLink(ControllerClass<TColumnDataLinkController>(), grid, "Tags", "Rank");
  TzbDataLink* beyond = f.links->AddLink(ControllerClass<TColumnDataLinkController>(), grid, "Tags", "Rank");
  static_cast<TColumnDataLinkController*>(first->Controller())->SetColumnIndex(0);
  static_cast<TColumnDataLinkController*>(second->Controller())->SetColumnIndex(1);
  // The grid has columns 0 and 1 only. An index past the end must give no column and must not stop
  // the grid from being activated.
  static_cast<TColumnDataLinkController*>(beyond->Controller())->SetColumnIndex(5);
  // Loaded normally runs after a form has been read from a stream. These links are made in code,
  // so the test calls it to let the controllers find their columns by index.
  for (int32_t i = 0; i < f.links->Links().Count(); ++i) f.links->Links().Links(i)->Loaded();
  EXPECT_EQ(static_cast<TColumnDataLinkController*>(beyond->Controller())->Column(), nullptr);
  // Only the grid's link is activated, not the whole collection, so an active column link can only
  // come from the grid's controller.
  gridLink->SetActive(true);
  EXPECT_TRUE(second->Active()) << "activated with its grid, before the links' own turn";
  EXPECT_EQ(grid->DataSource(), f.objects->DataSources("Tags"));
  EXPECT_EQ(grid->Columns().Items(0)->FieldName(), "Label");
  EXPECT_EQ(grid->Columns().Items(1)->FieldName(), "Rank");
  EXPECT_EQ(grid->Columns().Items(1)->Field(), f.objects->DataSets("Tags")->FieldByName("Rank"));

  auto made = GetDataLinkController("TColumnDataLinkController");
  // A controller fresh from the registry has no column; 0 would already mean the first one.
  EXPECT_EQ(static_cast<TColumnDataLinkController*>(made.get())->ColumnIndex(), -1);
}

TEST(DataLinks, AColumnDeletedFromItsGridIsNoLongerTheLinksColumn) {
  Form f;
  auto* grid = Create<TDBGrid>(f.form.get());
  grid->Columns().Add();
  grid->Columns().Add();
  TzbDataLink* link = f.links->AddLink(ControllerClass<TColumnDataLinkController>(), grid, "Tags", "Label");
  auto* c = static_cast<TColumnDataLinkController*>(link->Controller());
  // Set by the column itself this time, and the index 1 follows from its position in the grid.
  c->SetColumn(grid->Columns().Items(1));
  EXPECT_EQ(c->ColumnIndex(), 1);
  // Deleting the column frees it while the link still refers to it, so the controller has to drop
  // its pointer by itself.
  grid->Columns().Delete(1);
  EXPECT_EQ(c->Column(), nullptr);
  EXPECT_EQ(c->ColumnIndex(), -1);
  link->SetActive(true);
  // Column 0 moves into no one's place: had the link fallen back to the remaining column, its
  // field name would be Label.
  EXPECT_EQ(grid->Columns().Items(0)->FieldName(), "") << "nothing is set through the deleted column";
}

TEST(DataLinks, RegistryAndErrors) {
  Form f;
  TStringList names;
  GetDataLinkControllers(names);
  EXPECT_EQ(names.Text(),
            "TCustomDBControlDataLinkController\r\nTDBControlDataLinkController\r\nTDBGridDataLinkController\r\n"
            "TColumnDataLinkController\r\n");
  RegisterDataLinkController(ControllerClass<TDBGridDataLinkController>());
  // The list is filled anew on each call. It held 4 names before and has 5 now, where adding to it
  // would give 9.
  GetDataLinkControllers(names);
  EXPECT_EQ(names.Count(), 5);
  // The doubled class stood at positions 2 and 4. Removing the first leaves the column controller
  // at 2 and the grid controller at 3.
  UnregisterDataLinkController(ControllerClass<TDBGridDataLinkController>());
  GetDataLinkControllers(names);
  EXPECT_EQ(names.Count(), 4);
  EXPECT_EQ(names[3], "TDBGridDataLinkController") << "one unregistration removes the first entry";
  // The registry is shared by the whole process, so the original order is put back. This call
  // leaves the two control controllers and the column one. Adding and removing the column class
  // changes nothing, then the grid class is added, the column class removed and added again, which
  // puts it after the grid class.
  UnregisterDataLinkController(ControllerClass<TDBGridDataLinkController>());
  RegisterDataLinkController(ControllerClass<TColumnDataLinkController>());
  UnregisterDataLinkController(ControllerClass<TColumnDataLinkController>());
  RegisterDataLinkController(ControllerClass<TDBGridDataLinkController>());
  UnregisterDataLinkController(ControllerClass<TColumnDataLinkController>());
  RegisterDataLinkController(ControllerClass<TColumnDataLinkController>());
  GetDataLinkControllers(names);
  EXPECT_EQ(names.Text(),
            "TCustomDBControlDataLinkController\r\nTDBControlDataLinkController\r\nTDBGridDataLinkController\r\n"
            "TColumnDataLinkController\r\n");

  EXPECT_EQ(RaisedText([] { GetDataLinkController("TNope"); }), "Controller TNope not found");
  // An empty link. Each step below supplies one thing, and the error moves on to the next one
  // missing, which fixes the order of the checks: controller, component, data object.
  auto* link = static_cast<TzbDataLink*>(f.links->Links().Add());
  EXPECT_EQ(RaisedText([&] { link->SetActive(true); }), "Не задан контроллер для объекта связи");
  link->SetControllerClassName("TCustomDBControlDataLinkController");
  EXPECT_EQ(RaisedText([&] { link->SetActive(true); }), "Не задан компонент для установки связи");
  link->SetComponent(Create<TTestEdit>(f.form.get()));
  EXPECT_EQ(RaisedText([&] { link->SetActive(true); }), "Не задано свойство DataObject объекта связи");
  auto* alone = Create<TzbDataLinks>(f.form.get());
  alone->SetName("Alone");
  EXPECT_EQ(RaisedText([&] { alone->SetActive(true); }), "Не задано свойство DataObjects для Alone");
}

namespace {
class TTestCustomization : public TzbCustomization {
 public:
  using TzbCustomization::TzbCustomization;
  bool On = false;

 protected:
  bool GetCustomization() override { return On; }
};
}  // namespace

TEST(Customization, ChosenAttributesBecomeTheExposersList) {
  Form f;
  auto* edit = Create<TTestEdit>(f.form.get());
  f.links->AddLink(ControllerClass<TCustomDBControlDataLinkController>(), edit, "Tags", "Label");
  auto* c = Create<TTestCustomization>(f.form.get());
  c->SetDataLinks(f.links);
  // The example's list, on an exposer the handler supplies: Tag has no such
  // attributes, so the open that follows fails, with the list set.
  auto* probe = Create<TzbExposer>(f.form.get());
  // The handler's data set takes the place of the one that edit is linked to, so Tags stays
  // untouched until the handler is removed.
  c->OnGetDataSet = [&](TObject*, TComponent*, TzbDataSet*& ds) { ds = probe; };
  c->SetRequiredFields(TStringList{"Id", "Name"});
  c->SetIgnoreFields(TStringList{"notes"});
  probe->SetModel(f.model.get());
  probe->SetObjectClassName("Tag");
  EXPECT_NE(RaisedText([&] { c->SelectAttributes(edit, TStringList{"Name", "Price", "Notes"}); }), "");
  // The required fields come first, then the choice without the ignored ones. Id and Name are
  // followed by Name and Price; Notes is dropped because notes matches it regardless of case. Name
  // appears twice, since a required field is not taken out of the choice.
  EXPECT_EQ(probe->ObjectAttributes(), "[Id], [Name], [Name], [Price]");

  // Without a handler the data set is found through the link of edit, which leads to Tags.
  c->OnGetDataSet = nullptr;
  // Cleared so that the list holds the choice alone. With required fields left, the empty choice
  // further down would not give an empty list.
  c->SetRequiredFields(TStringList{});
  c->SelectAttributes(edit, TStringList{"Rank"});
  TzbExposer* tags = static_cast<TzbExposer*>(f.objects->DataSets("Tags"));
  EXPECT_EQ(tags->ObjectAttributes(), "[Rank]");
  EXPECT_TRUE(tags->Active());
  c->SelectAttributes(edit, TStringList{});
  EXPECT_FALSE(tags->Active()) << "an empty choice closes the exposer";
  c->SelectAttributes(Create<TTestEdit>(f.form.get()), TStringList{"Rank"});  // no link: nothing changes
  EXPECT_FALSE(tags->Active());

  EXPECT_EQ(c->FullRegistryKey(), "");
  c->RegistryKey = "Tags";
  // Root and key are joined as they are, so the root has to end with a backslash. It is a global
  // setting and is cleared again below for the other tests.
  CustomizationRegistryRootPath() = "Software\\Shop\\";
  EXPECT_EQ(c->FullRegistryKey(), "Software\\Shop\\Tags");
  CustomizationRegistryRootPath().clear();
  int32_t saves = 0;
  c->OnSave = [&](TObject*) {
    ++saves;
    throw Exception("ignored");
  };
  // The reset must happen here and not be left to the destructor of f: saves is destroyed before
  // f, and the handler would then count in a variable that is gone. The customization, the probe
  // and the links are freed with the form, so their pointers must not be used after this.
  f.form.reset();
  EXPECT_EQ(saves, 1) << "saved once while the form goes, its failure swallowed";
}
