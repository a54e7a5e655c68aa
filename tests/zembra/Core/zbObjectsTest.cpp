// Object proxies and collections against the object database on SQLite. What
// the proxies wrote is read back by SQLite on a second connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "support/ZbObjectSpace.h"

using namespace zb;
using zbtest::RaisedText;

namespace {

// Party (abstract; Code) <- Person (Name, Age, Salary, Born, Active, Photo,
// Nick calculated; Boss -> Person) <- Employee (Dept) <- Manager.
// Order (Number; Buyer -> Person, required; Lines composition of Line, 1..3;
// Tags aggregation of Tag). Line (Qty, required; Tag -> Tag). Tag (Label).
struct Space : zbtest::TObjectSpace {
  Space() {
    for (const char* n : {"Party", "Person", "Employee", "Manager", "Order", "Line", "Tag"}) model->AddObject(n, "", 0);
    Class("Party")->SetIsAbstract(true);
    Class("Party")->AddAttribute("Code", "String", 10);
    Class("Person")->AddGeneralization("Party");
    Class("Employee")->AddGeneralization("Person");
    Class("Manager")->AddGeneralization("Employee");
    TModelObject* p = Class("Person");
    p->AddAttribute("Name", "String", 40);
    p->AddAttribute("Age", "Integer", 0);
    p->AddAttribute("Salary", "Float", 0);
    p->AddAttribute("Born", "DateTime", 0);
    p->AddAttribute("Active", "Boolean", 0);
    p->AddAttribute("Photo", "Blob", 0);
    p->AddAttribute("Nick", "String", 20)->SetCalculated(true);
    p->AddRelation("Boss", "Person", rtAggregation, 0);
    Class("Employee")->AddAttribute("Dept", "String", 20);
    Class("Order")->AddAttribute("Number", "Integer", 0);
    TModelRelation* buyer = Class("Order")->AddRelation("Buyer", "Person", rtAggregation, 0);
    buyer->SetRequired(true);
    buyer->SetRequiredMsg("Buyer missing");
    TModelRelation* lines = Class("Order")->AddRelation("Lines", "Line", rtComposition, 0);
    lines->SetTargetMinCount(1);
    lines->SetTargetMaxCount(3);
    TModelRelation* tags = Class("Order")->AddRelation("Tags", "Tag", rtAggregation, 0);
    tags->SetTargetMaxCount(Unlimited);
    tags->SetTableName("OrderTags");
    TModelAttribute* qty = Class("Line")->AddAttribute("Qty", "Integer", 0);
    qty->SetRequired(true);
    qty->SetRequiredMsg("Qty missing");
    Class("Line")->AddRelation("Tag", "Tag", rtAggregation, 0);
    Class("Tag")->AddAttribute("Label", "String", 40);
    events.OnCalcAttribute = [](int32_t id, TModelAttribute*, vcl::Variant& v) { v = "nick" + std::to_string(id); };
    events.OnValidateObject = [this](TModelObject* m, int32_t) {
      if (RefuseValidation) throw vcl::Exception("refused by " + m->Name());
    };
    Open();
  }
  bool RefuseValidation = false;
  TzbRef<IzbObject> New(const std::string& cls) { return db->CreateObject(cls); }
  TzbRef<IzbObject> Get(const std::string& cls, int32_t id) { return db->GetObject(cls, id); }
  std::string Col(const std::string& table, const std::string& column, int32_t id) {
    return Committed("SELECT " + column + " FROM \"" + table + "\" WHERE ObjectId = " + std::to_string(id));
  }
  std::string Count(const std::string& table) { return Committed("SELECT count(*) FROM \"" + table + "\""); }
  std::string Field(const std::string& cls, const std::string& attr) {
    return Class(cls)->GetAttribute(attr)->FieldName();
  }
};

TzbProperty* Prop(const TzbRef<IzbProperty>& p) { return static_cast<TzbProperty*>(p.Get()); }

}  // namespace

TEST(ZbObjects, PropertiesReadAndWriteTheRow) {
  Space s;
  TzbRef<IzbObject> a = s.New("Person");
  TzbRef<IzbObject> b = s.Get("Person", a->GetObjectId());
  EXPECT_TRUE(a->IsSame(b));
  EXPECT_FALSE(a->IsSame(s.Get("Tag", s.New("Tag")->GetObjectId())));
  EXPECT_FALSE(a->IsSame(nullptr));
  // Two proxies of one object see each other's writes at once.
  a->GetProperties("Name")->SetAsString("Ann");
  EXPECT_EQ(b->GetProperties("Name")->GetAsString(), "Ann");
  b->GetProperties("Age")->SetAsInteger(41);
  b->GetProperties("Salary")->SetAsFloat(12.5);
  b->GetProperties("Active")->SetAsBoolean(true);
  b->GetProperties("Born")->SetAsDateTime(45000.25);
  EXPECT_EQ(a->GetProperties("Age")->GetAsInteger(), 41);
  EXPECT_EQ(a->GetProperties("Salary")->GetAsFloat(), 12.5);
  EXPECT_TRUE(a->GetProperties("Active")->GetAsBoolean());
  EXPECT_EQ(a->GetProperties("Born")->GetAsDateTime(), 45000.25);
  EXPECT_EQ(a->GetProperties("Age")->GetValue().AsInteger(), 41);
  EXPECT_TRUE(a->GetProperties("Code")->GetIsNull());
  a->GetProperties("Code")->SetValue(vcl::Variant("C1"));
  EXPECT_FALSE(a->GetProperties("Code")->GetIsNull());
  a->GetProperties("Code")->SetValue(vcl::Variant::Null());
  EXPECT_TRUE(a->GetProperties("Code")->GetValue().IsNull());
  // Each write outside BeginUpdate is posted at once.
  const int32_t id = a->GetObjectId();
  EXPECT_EQ(s.Col("Person", s.Field("Person", "Name") + " || '/' || " + s.Field("Person", "Age"), id), "Ann/41");
  // A calculated attribute comes from the handler and is not stored.
  EXPECT_EQ(a->GetProperties("Nick")->GetAsString(), "nick" + std::to_string(id));
  EXPECT_FALSE(a->GetProperties("Nick")->GetIsBlob());
  EXPECT_TRUE(a->GetProperties("Photo")->GetIsBlob());
  EXPECT_FALSE(a->GetProperties("Name")->GetIsObject());
  EXPECT_TRUE(a->GetProperties("Boss")->GetIsObject());
  EXPECT_EQ(a->GetProperties("Boss")->GetPropertyType(), "Person");
  EXPECT_EQ(a->GetProperties("Name")->GetPropertyType(), "String");

  // Errors, each with its text.
  EXPECT_EQ(RaisedText([&] { a->GetProperties("Boss")->GetAsString(); }),
            "Свойство Boss должно соответствовать атрибуту");
  EXPECT_EQ(RaisedText([&] { a->GetProperties("Boss")->SetAsInteger(1); }),
            "Свойство Boss должно соответствовать атрибуту");
  EXPECT_EQ(RaisedText([&] { a->GetProperties("Name")->GetAsObjectId(); }), "Свойство Name не является объектным");
  EXPECT_EQ(RaisedText([&] { a->GetProperties("Name")->GetCount(); }), "Свойство Name не является объектным");
  EXPECT_EQ(RaisedText([&] { a->GetProperties("Nothing"); }), "Класс \"Person\" не имеет отношения \"Nothing\"");
  // A write the field refuses leaves no pending edit.
  EXPECT_NE(RaisedText([&] { a->GetProperties("Age")->SetAsString("many"); }), "");
  EXPECT_EQ(s.db->GetClassTable("Person")->State(), vcl::dsBrowse);
  // A proxy of a deleted object fails in positioning.
  a->Delete(false);
  EXPECT_FALSE(b->IsExist());
  EXPECT_EQ(RaisedText([&] { b->GetProperties("Name")->GetAsString(); }), "Объект не найден: " + std::to_string(id));
  EXPECT_EQ(RaisedText([&] { s.Get("Person", id); }),
            "Объект класса \"Person\" не найден (" + std::to_string(id) + ")");
  EXPECT_FALSE(s.db->GetClasses("Person")->FindObject(id));
}

TEST(ZbObjects, AnEmptyReferenceReadsDefaultsAndRefusesWrites) {
  Space s;
  TzbRef<IzbObject> p = s.New("Person");
  TzbRef<IzbProperty> name = p->GetProperties("Boss.Name");
  EXPECT_EQ(Prop(name)->ObjectId(), 0);
  EXPECT_EQ(name->GetAsString(), "");
  EXPECT_TRUE(name->GetIsNull());
  EXPECT_EQ(name->GetAsInteger(), 0);
  EXPECT_FALSE(name->GetAsBoolean());
  EXPECT_TRUE(name->GetValue().IsNull());
  const std::string refused = "Попытка доступа к свойству \"Name\" объекта \"Person\" по нулевой ссылке";
  EXPECT_EQ(RaisedText([&] { name->SetAsString("x"); }), refused);
  EXPECT_THROW(name->SetAsString("x"), EUnAssignedReference);
  EXPECT_EQ(RaisedText([&] { p->GetProperties("Boss.Photo")->GetBlobStream(); }),
            "Попытка доступа к свойству \"Photo\" объекта \"Person\" по нулевой ссылке");
  // Relations through the empty reference: empty, and refused for writes.
  TzbRef<IzbProperty> boss = p->GetProperties("Boss.Boss");
  EXPECT_EQ(boss->GetAsObjectId(), 0);
  EXPECT_FALSE(boss->GetAsObject());
  EXPECT_EQ(boss->GetCount(), 0);
  EXPECT_THROW(boss->SetAsObjectId(p->GetObjectId()), EUnAssignedReference);
  EXPECT_THROW(boss->Add(p), EUnAssignedReference);
  EXPECT_EQ(s.Count("Person"), "1");

  // Set, the path reaches the boss's row.
  TzbRef<IzbObject> chief = s.New("Person");
  chief->GetProperties("Name")->SetAsString("Chief");
  p->GetProperties("Boss")->SetAsObject(chief);
  EXPECT_EQ(p->GetProperties("Boss.Name")->GetAsString(), "Chief");
  p->GetProperties("Boss.Name")->SetAsString("Big");
  EXPECT_EQ(chief->GetProperties("Name")->GetAsString(), "Big");
  EXPECT_TRUE(p->GetProperties("Boss")->GetAsObject()->IsSame(chief));
  p->GetProperties("Boss")->SetAsObject(nullptr);
  EXPECT_EQ(p->GetProperties("Boss")->GetAsObjectId(), 0);
}

TEST(ZbObjects, InheritedMembersAndOnePostPerTouchedTable) {
  Space s;
  zbtest::TRecordingListener* heard = new zbtest::TRecordingListener;
  TzbRef<zbtest::TRecordingListener> hold(heard);
  s.db->RegisterDataSetChangeListener(heard);
  TzbRef<IzbObject> m = s.New("Manager");
  const int32_t personId = s.db->GetAncestorObject(s.Class("Manager"), s.Class("Person"), m->GetObjectId());
  const int32_t employeeId = s.db->GetAncestorObject(s.Class("Manager"), s.Class("Employee"), m->GetObjectId());
  // A member declared by a concrete ancestor lives in its table; one of the
  // abstract root on the object's own row.
  TzbRef<IzbProperty> name = m->GetProperties("Name");
  EXPECT_EQ(Prop(name)->ObjectClassName(), "Person");
  EXPECT_EQ(Prop(name)->ObjectId(), personId);
  EXPECT_EQ(Prop(m->GetProperties("Dept"))->ObjectClassName(), "Employee");
  EXPECT_EQ(Prop(m->GetProperties("Code"))->ObjectClassName(), "Manager");
  EXPECT_EQ(Prop(m->GetProperties("Code"))->ObjectId(), m->GetObjectId());

  // Inside BeginUpdate the rows stay in edit mode; EndUpdate posts every table
  // written, once each, in first-written order, inside the host's transaction.
  heard->Heard.clear();
  s.db->StartTransaction();
  m->BeginUpdate();
  m->BeginUpdate();
  m->GetProperties("Name")->SetAsString("Max");
  m->GetProperties("Dept")->SetAsString("Ops");
  m->GetProperties("Age")->SetAsInteger(50);
  m->GetProperties("Code")->SetAsString("M");
  m->EndUpdate();
  EXPECT_TRUE(heard->Heard.empty());
  EXPECT_EQ(s.db->GetClassTable("Person")->State(), vcl::dsEdit);
  m->EndUpdate();
  ASSERT_EQ(heard->Heard.size(), 3u);
  EXPECT_EQ(heard->Heard[0].first, "Person");
  EXPECT_EQ(heard->Heard[1].first, "Employee");
  EXPECT_EQ(heard->Heard[2].first, "Manager");
  s.db->CommitTransaction();
  m->EndUpdate();  // one too many: ignored
  EXPECT_EQ(s.Col("Person", s.Field("Person", "Name") + " || '/' || " + s.Field("Person", "Age"), personId), "Max/50");
  EXPECT_EQ(s.Col("Employee", s.Field("Employee", "Dept"), employeeId), "Ops");
  EXPECT_EQ(s.Col("Manager", s.Field("Manager", "Code"), m->GetObjectId()), "M");
  EXPECT_EQ(s.Col("Person", s.Field("Person", "Code"), personId), "null");

  // The real object of an ancestor row.
  TzbRef<IzbObject> real = s.db->GetClasses("Person")->GetRealObject(personId);
  EXPECT_EQ(real->GetClassName(), "Manager");
  EXPECT_EQ(real->GetObjectId(), m->GetObjectId());
  TzbRef<IzbObject> plain = s.New("Person");
  EXPECT_TRUE(s.db->GetClasses("Person")->GetRealObject(plain->GetObjectId())->IsSame(plain));
}

TEST(ZbObjects, AReferenceTakesDescendantsAndRefusesOtherClasses) {
  Space s;
  TzbRef<IzbObject> order = s.New("Order");
  TzbRef<IzbObject> m = s.New("Manager");
  const int32_t personId = s.db->GetAncestorObject(s.Class("Manager"), s.Class("Person"), m->GetObjectId());
  order->GetProperties("Buyer")->SetAsObject(m);
  EXPECT_EQ(order->GetProperties("Buyer")->GetAsObjectId(), personId);
  TzbRef<IzbObject> buyer = order->GetProperties("Buyer")->GetAsObject();
  EXPECT_EQ(buyer->GetClassName(), "Person");
  EXPECT_EQ(buyer->GetObjectId(), personId);
  EXPECT_EQ(order->GetProperties("Buyer.Name")->GetAsString(), "");
  m->GetProperties("Name")->SetAsString("Max");
  EXPECT_EQ(order->GetProperties("Buyer.Name")->GetAsString(), "Max");
  // A collection over a path works on the object at its end: the buyer's boss.
  TzbRef<IzbObject> chief = s.New("Person");
  order->GetProperties("Buyer.Boss")->Add(chief);
  EXPECT_EQ(m->GetProperties("Boss")->GetAsObjectId(), chief->GetObjectId());
  EXPECT_EQ(order->GetProperties("Buyer.Boss")->GetCount(), 1);
  EXPECT_TRUE(order->GetProperties("Buyer.Boss")->GetObjects(0)->IsSame(chief));
  // An object of an unrelated class is refused; the stored id stays.
  EXPECT_EQ(RaisedText([&] { order->GetProperties("Buyer")->SetAsObject(s.New("Tag")); }),
            "Объект класса \"Tag\" не может быть значением свойства \"Buyer\" класса \"Order\"");
  EXPECT_EQ(order->GetProperties("Buyer")->GetAsObjectId(), personId);
  // The same for links of an aggregation.
  TzbRef<IzbObject> e = s.New("Employee");
  EXPECT_EQ(RaisedText([&] { order->GetProperties("Tags")->Add(e); }),
            "Объект класса \"Employee\" не может быть значением свойства \"Tags\" класса \"Order\"");
  EXPECT_EQ(s.Count("OrderTags"), "0");
}

TEST(ZbObjects, CopyAndAssignAreDeepThroughCompositionsAndShallowThroughAggregations) {
  Space s;
  TzbRef<IzbObject> buyer = s.New("Person");
  TzbRef<IzbObject> t1 = s.New("Tag"), t2 = s.New("Tag");
  TzbRef<IzbObject> order = s.New("Order");
  order->GetProperties("Number")->SetAsInteger(7);
  order->GetProperties("Buyer")->SetAsObject(buyer);
  order->GetProperties("Tags")->Add(t1);
  order->GetProperties("Tags")->Add(t2);
  TzbRef<IzbObject> line1 = order->GetProperties("Lines")->GetObjects(0);
  line1->GetProperties("Qty")->SetAsInteger(1);
  line1->GetProperties("Tag")->SetAsObject(t2);
  TzbRef<IzbObject> line2 = order->GetProperties("Lines")->Add();
  line2->GetProperties("Qty")->SetAsInteger(2);

  TzbRef<IzbObject> copy = order->Copy();
  EXPECT_NE(copy->GetObjectId(), order->GetObjectId());
  EXPECT_EQ(copy->GetProperties("Number")->GetAsInteger(), 7);
  EXPECT_TRUE(copy->GetProperties("Buyer")->GetAsObject()->IsSame(buyer));
  // Tags are linked, not copied; lines are new objects with the values.
  TzbRef<IzbPropertyObjects> tags = copy->GetProperties("Tags")->GetAsObjects();
  ASSERT_EQ(tags->GetCount(), 2);
  EXPECT_EQ(tags->IndexOf(t1->GetObjectId()) + tags->IndexOf(t2->GetObjectId()), 1);
  EXPECT_EQ(s.Count("Tag"), "2");
  TzbRef<IzbPropertyObjects> lines = copy->GetProperties("Lines")->GetAsObjects();
  lines->Select("", "[Qty]");
  ASSERT_EQ(lines->GetCount(), 2);
  EXPECT_EQ(lines->IndexOf(line1->GetObjectId()), -1);
  EXPECT_EQ(lines->GetObjects(0)->GetProperties("Qty")->GetAsInteger(), 1);
  EXPECT_TRUE(lines->GetObjects(0)->GetProperties("Tag")->GetAsObject()->IsSame(t2));
  EXPECT_EQ(lines->GetObjects(1)->GetProperties("Qty")->GetAsInteger(), 2);
  EXPECT_TRUE(lines->GetObjects(0)->GetOwner()->IsSame(copy));
  EXPECT_TRUE(line1->GetOwner()->IsSame(order));
  EXPECT_EQ(s.Count("Line"), "4");

  // Assign without relations takes the values only; with relations it empties
  // and refills the target's relations.
  TzbRef<IzbObject> other = s.New("Order");
  other->Assign(order, false);
  EXPECT_EQ(other->GetProperties("Number")->GetAsInteger(), 7);
  EXPECT_EQ(other->GetProperties("Buyer")->GetAsObjectId(), 0);
  EXPECT_EQ(other->GetProperties("Lines")->GetCount(), 1);
  other->Assign(order, true);
  EXPECT_EQ(other->GetProperties("Lines")->GetCount(), 2);
  EXPECT_EQ(other->GetProperties("Tags")->GetCount(), 2);
  EXPECT_EQ(s.Count("Line"), "6");  // the part other had is gone with its link

  // A copy that fails half way leaves no row.
  s.adapter->ExecQuery("DROP TABLE \"OrderTags\"");
  const std::string orders = s.Count("Order"), lineRows = s.Count("Line");
  EXPECT_NE(RaisedText([&] { order->Copy(); }), "");
  EXPECT_FALSE(s.db->InTransaction());
  EXPECT_EQ(s.Count("Order"), orders);
  EXPECT_EQ(s.Count("Line"), lineRows);
}

TEST(ZbObjects, RelationCountsOnAddRemoveAndDelete) {
  Space s;
  TzbRef<IzbObject> order = s.New("Order");
  TzbRef<IzbPropertyObjects> lines = order->GetProperties("Lines")->GetAsObjects();
  // The composition got its one part at creation; the minimum is 1.
  ASSERT_EQ(lines->GetCount(), 1);
  EXPECT_FALSE(lines->CanDelete());
  EXPECT_FALSE(lines->CanDeleteAll());
  EXPECT_EQ(RaisedText([&] { lines->RemoveAt(0); }), "Больше удалять объектов нельзя");
  lines->Add();
  lines->Add();
  EXPECT_EQ(lines->GetCount(), 3);
  EXPECT_FALSE(lines->CanAdd());
  try {
    lines->Add();
    ADD_FAILURE() << "added beyond the maximum";
  } catch (const EAddObjectError& e) {
    EXPECT_EQ(e.Message(), "Нельзя добавить дочерний объект по связи \"Lines\" в объект класса \"Order\" (id=" +
                               std::to_string(order->GetObjectId()) + ").\rТекущее количество дочерних объектов 3.");
  }
  EXPECT_EQ(s.Count("Line"), "3");
  // RemoveAt unlinks only: the part stays, without owner.
  const int32_t removed = lines->GetObjects(2)->GetObjectId();
  lines->RemoveAt(2);
  EXPECT_EQ(s.Count("Line"), "3");
  EXPECT_FALSE(s.Get("Line", removed)->GetOwner());
  // Delete removes link and part without a minimum check.
  lines->Delete(1);
  lines->Delete(0);
  EXPECT_EQ(lines->GetCount(), 0);
  EXPECT_EQ(s.Count("Line"), "1");
  EXPECT_EQ(order->GetProperties("Lines")->GetCount(), 0);
  std::string why;
  EXPECT_FALSE(s.db->ObjectOperations().IsValidObject(s.db.Get(), "Order", order->GetObjectId(), why));
  EXPECT_EQ(why, "Недопустимое количество объектов для отношения \"Lines\" класса \"Order\"");

  // An object linked twice is removed twice; an id without row links nothing.
  TzbRef<IzbObject> t = s.New("Tag");
  TzbRef<IzbProperty> tags = order->GetProperties("Tags");
  const int32_t l1 = tags->Add(t);
  const int32_t l2 = tags->Add(t->GetObjectId());
  EXPECT_NE(l1, l2);
  EXPECT_EQ(tags->GetCount(), 2);
  EXPECT_THROW(tags->Add(999), EObjectNotFound);
  EXPECT_EQ(RaisedText([&] { tags->Add(999); }), "Объект класса \"Tag\" не найден (999)");
  EXPECT_EQ(s.Count("OrderTags"), "2");
  tags->Remove(t);
  EXPECT_EQ(tags->GetCount(), 0);
  EXPECT_EQ(s.Count("Tag"), "1");
  // DeleteAll of an aggregation unlinks; of a composition it deletes the parts.
  tags->Add(t);
  tags->DeleteAll(false);
  EXPECT_EQ(s.Count("OrderTags") + "/" + s.Count("Tag"), "0/1");
  order->GetProperties("Lines")->Add();
  order->GetProperties("Lines")->DeleteAll(true);
  EXPECT_EQ(s.Count("Line"), "1");
  // A collection that was never selected selects all first.
  tags->Add(t);
  TzbRef<IzbPropertyObjects> fresh = tags->GetAsObjects();
  EXPECT_EQ(fresh->IndexOf(t->GetObjectId()), 0);
  EXPECT_EQ(fresh->IndexOf(12345), -1);
  EXPECT_TRUE(static_cast<TzbPropertyObjects*>(fresh.Get())->GetParentObject()->IsSame(order));
  EXPECT_EQ(RaisedText([&] {
              vcl::TStringList l;
              fresh->Select(l, "", "", "");
            }),
            "Не реализовано");
}

TEST(ZbObjects, FindFormsAgainstABruteForceAnswer) {
  Space s;
  const std::vector<std::string> labels{"alpha", "beta", "[x] ORDER BY y", "it's", "beta", "FROM"};
  std::map<int32_t, std::string> byId;
  for (const std::string& l : labels) {
    TzbRef<IzbObject> t = s.New("Tag");
    t->GetProperties("Label")->SetAsString(l);
    byId[t->GetObjectId()] = l;
  }
  TzbRef<IzbClassObjects> all = s.db->GetClasses("Tag")->GetObjects();
  struct Case {
    std::string filter;
    std::function<bool(const std::string&)> match;
  };
  const std::vector<Case> cases{
      {"[Label] = 'beta'", [](const std::string& l) { return l == "beta"; }},
      {"[Label] = '[x] ORDER BY y'", [](const std::string& l) { return l == "[x] ORDER BY y"; }},
      {"[Label] = 'it''s' OR [Label] = 'FROM'", [](const std::string& l) { return l == "it's" || l == "FROM"; }},
      {"[Label] > 'b'", [](const std::string& l) { return l > "b"; }},
      {"[Label] = 'none'", [](const std::string&) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<int32_t> want;
    for (const auto& [id, l] : byId)
      if (c.match(l)) want.push_back(id);
    TOIDList found(true);
    EXPECT_EQ(all->Find(c.filter, "[Label]", found), !want.empty());
    std::vector<int32_t> got;
    for (int32_t i = 0; i < found.Count(); ++i) got.push_back(found.ObjectId(i));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    int32_t first = -1;
    EXPECT_EQ(all->Find(c.filter, first), static_cast<int32_t>(want.size()));
    if (want.empty()) {
      EXPECT_EQ(first, 0);
    } else {
      EXPECT_TRUE(std::count(want.begin(), want.end(), first));
    }
    TzbRef<IzbObject> keep = s.Get("Tag", byId.begin()->first);
    TzbRef<IzbObject> obj = keep;
    EXPECT_EQ(all->Find(c.filter, obj), !want.empty());
    if (want.empty()) {
      EXPECT_EQ(obj.Get(), keep.Get());
    } else {
      EXPECT_EQ(byId[obj->GetObjectId()], byId[first]);
    }
  }
  // The selection: ordered, refreshed on demand; Find leaves it alone.
  all->Select("[Label] <> 'FROM'", "[Label] DESC");
  ASSERT_EQ(all->GetCount(), 5);
  EXPECT_EQ(all->GetObjects(0)->GetProperties("Label")->GetAsString(), "it's");
  s.New("Tag")->GetProperties("Label")->SetAsString("zeta");
  EXPECT_EQ(all->GetCount(), 5);
  all->Refresh();
  EXPECT_EQ(all->GetObjects(0)->GetProperties("Label")->GetAsString(), "zeta");
  // Attribute values of the class, one line per object with its id.
  vcl::TStringList values;
  all->Select(values, "[Label]", "[Label] LIKE 'b%'", "");
  ASSERT_EQ(values.Count(), 2);
  EXPECT_EQ(values[0], "beta");
  EXPECT_EQ(reinterpret_cast<intptr_t>(values.Objects(0)), 2);
  // The class's collection keeps its class proxy alive.
  TzbRef<IzbClassObjects> alone = s.db->GetClasses("Tag")->GetObjects();
  EXPECT_EQ(alone->GetCount(), 7);
  s.db->GetClasses("Tag")->DeleteAllObjects();
  EXPECT_EQ(s.Count("Tag"), "0");
}

TEST(ZbObjects, BlobsAreWrittenAndReadBack) {
  Space s;
  TzbRef<IzbObject> p = s.New("Employee");
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919 + i / 251) & 0xFF);
  {
    TzbRef<IzbBlobStream> blob = p->GetProperties("Photo")->GetBlobStream();
    vcl::TStream* st = blob->GetStream(vcl::bmWrite);
    st->Write(data.data(), static_cast<int32_t>(data.size()));
    blob->Post();
  }
  const int32_t personId = Prop(p->GetProperties("Photo"))->ObjectId();
  EXPECT_EQ(s.Col("Person", "length(" + s.Field("Person", "Photo") + ")", personId), "1048576");
  auto readBack = [&] {
    TzbRef<IzbBlobStream> blob = s.Get("Employee", p->GetObjectId())->GetProperties("Photo")->GetBlobStream();
    vcl::TStream* st = blob->GetStream(vcl::bmRead);
    std::string got(static_cast<size_t>(st->GetSize()), '\0');
    st->Read(got.data(), static_cast<int32_t>(got.size()));
    return got;
  };
  EXPECT_TRUE(readBack() == data);
  // The class table sees the new value too.
  EXPECT_EQ(p->GetProperties("Photo")->GetAsString().size(), data.size());
  // Released with its stream held, the accessor writes nothing.
  {
    TzbRef<IzbBlobStream> blob = p->GetProperties("Photo")->GetBlobStream();
    blob->GetStream(vcl::bmWrite)->Write("short", 5);
  }
  EXPECT_TRUE(readBack() == data);
  // Cancel drops a write; Post without GetStream only posts.
  {
    TzbRef<IzbBlobStream> blob = p->GetProperties("Photo")->GetBlobStream();
    blob->GetStream(vcl::bmWrite)->Write("short", 5);
    blob->Cancel();
    blob->Post();
  }
  EXPECT_TRUE(readBack() == data);
}

TEST(ZbObjects, ReferencingObjectsOwnerAndValidation) {
  Space s;
  TzbRef<IzbObject> t = s.New("Tag");
  TzbRef<IzbObject> o1 = s.New("Order"), o2 = s.New("Order");
  o1->GetProperties("Tags")->Add(t);
  o2->GetProperties("Tags")->Add(t);
  TzbRef<IzbObject> line = o1->GetProperties("Lines")->GetObjects(0);
  line->GetProperties("Tag")->SetAsObject(t);
  TzbRef<IzbObjectList> refs = t->GetReferencingObjects(true);
  EXPECT_EQ(refs->GetCount(), 3);
  EXPECT_GE(refs->IndexOfObject(s.Get("Order", o2->GetObjectId())), 0);
  EXPECT_EQ(refs->IndexOfObject(t), -1);
  // A referring row deleted behind the library's back is skipped.
  s.adapter->ExecQuery("DELETE FROM \"Order\" WHERE ObjectId = " + std::to_string(o2->GetObjectId()));
  s.db->DatabaseManager().TableManager()->RefreshAllTables();
  refs = t->GetReferencingObjects(true);
  EXPECT_EQ(refs->GetCount(), 2);
  EXPECT_EQ(refs->IndexOfObject(o2), -1);
  // Not immediate: the order that owns the referring line as well.
  EXPECT_GE(t->GetReferencingObjects(false)->IndexOfObject(o1), 0);

  // Owner of a part.
  EXPECT_TRUE(line->GetOwner()->IsSame(o1));
  EXPECT_FALSE(o1->GetOwner());
  EXPECT_EQ(RaisedText([&] { line->SetOwner(o1, "Tags"); }), "Должно быть указано отношение композиции");
  line->SetOwner(nullptr, "");
  EXPECT_FALSE(line->GetOwner());
  line->SetOwner(o1, "Lines");
  EXPECT_TRUE(line->GetOwner()->IsSame(o1));

  // Validation: required attribute, then required relation, then the handler.
  EXPECT_EQ(RaisedText([&] { line->Validate(); }), "Qty missing");
  EXPECT_THROW(line->Validate(), ERequiredAttributeError);
  line->GetProperties("Qty")->SetAsInteger(1);
  line->Validate();
  EXPECT_THROW(o1->Validate(), ERequiredRelationError);
  o1->GetProperties("Buyer")->SetAsObject(s.New("Person"));
  o1->Validate();
  s.RefuseValidation = true;
  EXPECT_EQ(RaisedText([&] { o1->Validate(); }), "refused by Order");
  std::string why = "x";
  EXPECT_TRUE(s.db->ObjectOperations().IsValidObject(s.db.Get(), "Order", o1->GetObjectId(), why));
  EXPECT_EQ(why, "");
  // SaveState takes one value per attribute.
  static_cast<TzbObject*>(o1.Get())->SaveState();
  EXPECT_EQ(static_cast<TzbObject*>(o1.Get())->AttributeValues().ArrayHighBound(), 0);
}

TEST(ZbObjects, ABlobAndTheOtherAttributesOfItsRowKeepEachOther) {
  // The class table and the BLOB accessor each write the whole row: neither a
  // pending edit of the class table nor a write made while the stream is held
  // may overwrite the other.
  struct Case {
    const char* name;
    bool inUpdate;  // Name written inside BeginUpdate before the BLOB
  };
  for (const Case c : {Case{"pending edit of the class table", true}, Case{"write while the stream is held", false}}) {
    SCOPED_TRACE(c.name);
    Space s;
    TzbRef<IzbObject> p = s.New("Person");
    if (c.inUpdate) {
      p->BeginUpdate();
      p->GetProperties("Name")->SetAsString("Ann");
    }
    {
      TzbRef<IzbBlobStream> blob = p->GetProperties("Photo")->GetBlobStream();
      blob->GetStream(vcl::bmWrite)->Write("photo", 5);
      if (!c.inUpdate) p->GetProperties("Name")->SetAsString("Ann");
      blob->Post();
    }
    if (c.inUpdate) {
      p->GetProperties("Age")->SetAsInteger(30);
      p->EndUpdate();
    }
    EXPECT_EQ(s.Col("Person",
                    "coalesce(" + s.Field("Person", "Name") + ", 'null') || '/' || coalesce(CAST(" +
                        s.Field("Person", "Photo") + " AS TEXT), 'null')",
                    p->GetObjectId()),
              "Ann/photo");
    EXPECT_EQ(p->GetProperties("Photo")->GetAsString(), "photo");
    if (c.inUpdate) {
      EXPECT_EQ(s.Col("Person", s.Field("Person", "Age"), p->GetObjectId()), "30");
    }
  }
}

TEST(ZbObjects, AWriteToACalculatedAttributeLeavesNoPendingEdit) {
  Space s;
  TzbRef<IzbObject> p = s.New("Person");
  EXPECT_NE(RaisedText([&] { p->GetProperties("Nick")->SetAsString("x"); }), "");
  EXPECT_EQ(s.db->GetClassTable("Person")->State(), vcl::dsBrowse);
  EXPECT_EQ(p->GetProperties("Nick")->GetAsString(), "nick" + std::to_string(p->GetObjectId()));
}

TEST(ZbObjects, ABlobAccessorHoldingItsStreamOutlivesTheDatabaseClose) {
  // Released after the database closed (and after the object space itself is
  // gone), the accessor frees its stream without reaching the closed fields,
  // and nothing of the unposted write reaches the file.
  TzbRef<IzbBlobStream> kept;
  {
    Space s;
    TzbRef<IzbObject> p = s.New("Person");
    TzbRef<IzbBlobStream> blob = p->GetProperties("Photo")->GetBlobStream();
    blob->GetStream(vcl::bmWrite)->Write("abc", 3);
    kept = p->GetProperties("Photo")->GetBlobStream();
    kept->GetStream(vcl::bmWrite)->Write("def", 3);
    s.db->Close();
    EXPECT_NE(RaisedText([&] { blob->Post(); }), "");
    blob = nullptr;
    EXPECT_EQ(s.Col("Person", "coalesce(CAST(" + s.Field("Person", "Photo") + " AS TEXT), 'null')", p->GetObjectId()),
              "null");
  }
  kept = nullptr;
}

TEST(ZbObjects, ARequiredRelationOfLinksIsValidatedByItsCount) {
  // Tags (an aggregation of many) and Lines (a composition) required: an
  // object passes once each holds an object, and fails with the model's
  // message while one is empty.
  Space s;
  for (const char* name : {"Tags", "Lines"}) {
    s.Relation("Order", name)->SetRequired(true);
    s.Relation("Order", name)->SetRequiredMsg(std::string(name) + " missing");
  }
  TzbRef<IzbObject> o = s.New("Order");
  o->GetProperties("Buyer")->SetAsObject(s.New("Person"));
  EXPECT_EQ(RaisedText([&] { o->Validate(); }), "Tags missing");
  EXPECT_THROW(o->Validate(), ERequiredRelationError);
  o->GetProperties("Tags")->Add(s.New("Tag"));
  EXPECT_EQ(RaisedText([&] { o->Validate(); }), "");
  o->GetProperties("Lines")->Delete(0);
  EXPECT_EQ(RaisedText([&] { o->Validate(); }), "Lines missing");
}
