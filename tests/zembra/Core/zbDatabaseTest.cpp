// The object database on SQLite: transaction brackets, the refused delete,
// batched change notification, the implementor registry and the lookups.
#include <gtest/gtest.h>

#include <string>

#include "support/ZbObjectSpace.h"

using namespace zb;
using zbtest::RaisedText;

namespace {

// Base <- Item <- Special (concrete chain); Item.Parts composition of Part (at
// least 1); Holder.Item -> Item (a reference); Holder.Bag aggregation of Item;
// a namespace class shop::Shelf.
struct Space : zbtest::TObjectSpace {
  explicit Space(bool open = true) {
    for (const char* n : {"Base", "Item", "Special", "Part", "Holder"}) model->AddObject(n, "", 0);
    model->NameSpaces().Add("shop");
    model->AddObject("Shelf", "shop", 0);
    Class("Base")->AddAttribute("Title", "String", 40);
    Class("Item")->AddGeneralization("Base");
    Class("Special")->AddGeneralization("Item");
    auto* parts = Class("Item")->AddRelation("Parts", "Part", rtComposition, 0);
    parts->SetTargetMaxCount(Unlimited);
    parts->SetTargetMinCount(1);
    Class("Holder")->AddRelation("Item", "Item", rtAggregation, 0);
    auto* bag = Class("Holder")->AddRelation("Bag", "Item", rtAggregation, 0);
    bag->SetTargetMaxCount(Unlimited);
    bag->SetTableName("HolderBag");
    if (open) Open();
  }
  std::string Rows(const std::string& table) {
    return Column("SELECT ObjectId FROM \"" + table + "\" ORDER BY ObjectId");
  }
};

}  // namespace

TEST(ZbDatabase, AFailureInsideABracketLeavesNoRow) {
  Space s;
  // The part of a new Special cannot be written: the rows of the whole chain
  // written before go with the rollback.
  s.adapter->ExecQuery("DROP TABLE \"Part\"");
  EXPECT_NE(RaisedText([&] { s.db->CreateObjectId("Special"); }), "");
  EXPECT_FALSE(s.db->InTransaction());
  EXPECT_EQ(s.db->DatabaseManager().TransactionLevel(), 0);
  for (const char* t : {"Base", "Item", "Special"}) EXPECT_EQ(s.Committed(std::string("SELECT count(*) FROM ") + t), "0") << t;
}

TEST(ZbDatabase, BracketsNestInsideAHostTransaction) {
  Space s;
  // The host's own transaction on the adapter is joined and never committed by
  // the object database.
  s.adapter->StartTransaction();
  const int32_t a = s.db->CreateObjectId("Item");
  s.db->CreateObjectRelation("Item", "Parts", a);
  EXPECT_TRUE(s.adapter->InTransaction());
  EXPECT_EQ(s.Committed("SELECT count(*) FROM Item"), "0");
  s.adapter->RollbackTransaction();
  EXPECT_EQ(s.Rows("Item"), "");

  // Levels of the object space: the inner brackets only count; a failure in
  // one rolls everything back and the outer level can only roll back.
  s.db->StartTransaction();
  const int32_t b = s.db->CreateObjectId("Item");
  EXPECT_EQ(s.db->DatabaseManager().TransactionLevel(), 1);
  EXPECT_EQ(RaisedText([&] { s.db->DeleteObject("Nothing", b, false); }),
            "Объект модели \"Nothing\" не найден");
  EXPECT_TRUE(s.db->InTransaction());  // a lookup failure comes before the bracket
  s.adapter->ExecQuery("DROP TABLE \"Part\"");
  EXPECT_NE(RaisedText([&] { s.db->CreateObjectId("Item"); }), "");
  EXPECT_FALSE(s.db->InTransaction());
  EXPECT_EQ(RaisedText([&] { s.db->CommitTransaction(); }), "Отмененная транзакция не может быть зафиксировна");
  s.db->RollbackTransaction();
  EXPECT_EQ(s.db->DatabaseManager().TransactionLevel(), 0);
  EXPECT_EQ(s.Committed("SELECT count(*) FROM Item"), "0");
}

TEST(ZbDatabase, ARefusedDeleteIsRolledBackWithAndWithoutHandler) {
  struct Case {
    bool handler;
    bool withParents;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.handler) + "/" + std::to_string(c.withParents));
    Space s(false);
    std::vector<std::string> calls;
    s.events.OnDeleteObject = [&](TModelObject* m, int32_t id) {
      calls.push_back("delete " + m->FullName() + " " + std::to_string(id) +
                      (s.db->InTransaction() ? " in" : " out"));
    };
    if (c.handler)
      s.events.OnDeleteObjectError = [&](TModelObject* m, int32_t id) {
        calls.push_back("error " + m->FullName() + " " + std::to_string(id) +
                        (s.db->InTransaction() ? " in" : " out"));
      };
    s.Open();
    const int32_t item = s.db->CreateObjectId("Item");
    const int32_t holder = s.db->CreateObjectId("Holder");
    s.db->UpdateObjectRelation("Holder", "Item", holder, 0, item);
    const std::string itemId = std::to_string(item);
    if (c.withParents) {
      // The referring holder goes first; nothing is refused.
      s.db->DeleteObject("Item", item, true);
      EXPECT_EQ(s.Committed("SELECT count(*) FROM Holder"), "0");
      EXPECT_EQ(s.Committed("SELECT count(*) FROM Item"), "0");
      EXPECT_EQ(calls, std::vector<std::string>{"delete Item " + itemId + " in"});
      continue;
    }
    if (c.handler) {
      EXPECT_THROW(s.db->DeleteObject("Item", item, false), vcl::EAbort);
      EXPECT_EQ(calls, (std::vector<std::string>{"delete Item " + itemId + " in", "error Item " + itemId + " out"}));
    } else {
      try {
        s.db->DeleteObject("Item", item, false);
        ADD_FAILURE() << "not refused";
      } catch (const EDeleteObjectError& e) {
        EXPECT_EQ(e.Message(), "Нельзя удалить объект, на который есть ссылки из других объектов (Item, " + itemId + ")");
        EXPECT_EQ(e.ModelObject, s.Class("Item"));
      }
    }
    EXPECT_FALSE(s.db->InTransaction());
    EXPECT_EQ(s.db->DatabaseManager().TransactionLevel(), 0);
    // The composed part and the rows of the chain are all still there.
    EXPECT_EQ(s.Committed("SELECT count(*) FROM Item") + s.Committed("SELECT count(*) FROM Base") +
                  s.Committed("SELECT count(*) FROM Part"),
              "111");
  }
}

TEST(ZbDatabase, ChangesAreBatchedBetweenBeginUpdateAndEndUpdate) {
  Space s;
  zbtest::TRecordingListener* a = new zbtest::TRecordingListener;
  zbtest::TRecordingListener* b = new zbtest::TRecordingListener;
  TzbRef<zbtest::TRecordingListener> holdA(a), holdB(b);
  s.db->RegisterDataSetChangeListener(a);
  s.db->RegisterDataSetChangeListener(b);
  const int32_t id = s.db->CreateObjectId("Holder");
  a->Heard.clear();
  b->Heard.clear();
  vcl::TDataSet* table = s.db->GetClassTable("Holder");
  ASSERT_TRUE(table->Locate("ObjectId", vcl::Variant(id), 0));

  s.db->BeginUpdate();
  s.db->BeginUpdate();
  for (int i = 0; i < 10; ++i) {
    table->Edit();
    table->FieldByName("Item")->SetAsInteger(i);
    table->Post();
  }
  s.db->EndUpdate();
  EXPECT_TRUE(a->Heard.empty());  // the inner pair sends nothing
  EXPECT_TRUE(s.db->IsUpdating());
  // A second data set of the same table, reported by the host.
  TzbDataSetPtr other = s.adapter->OpenTable("Holder", false, "");
  s.db->DataSetChanged("Holder", other.get());
  s.db->DataSetChanged("HOLDER", table);
  s.db->EndUpdate();
  const std::vector<std::pair<std::string, vcl::TDataSet*>> want{{"Holder", table}, {"Holder", other.get()}};
  EXPECT_EQ(a->Heard, want);
  EXPECT_EQ(b->Heard, want);

  // Outside an update each change is sent at once; an EndUpdate too many is
  // ignored, so the next bracket still batches.
  s.db->EndUpdate();
  EXPECT_FALSE(s.db->IsUpdating());
  s.db->DataSetChanged("X", other.get());
  EXPECT_EQ(a->Heard.size(), 3u);
  s.db->BeginUpdate();
  s.db->DataSetChanged("X", other.get());
  EXPECT_EQ(a->Heard.size(), 3u);
  // Close drops what was collected.
  s.db->Close();
  s.db->EndUpdate();
  EXPECT_EQ(a->Heard.size(), 3u);

  // A listener registered twice hears twice; unregistering removes one entry.
  s.db->RegisterDataSetChangeListener(a);
  s.db->UnRegisterDataSetChangeListener(b);
  s.db->DataSetChanged("Y", nullptr);
  EXPECT_EQ(a->Heard.size(), 5u);
  EXPECT_EQ(b->Heard.size(), 3u);
  s.db->UnRegisterDataSetChangeListener(a);
  s.db->DataSetChanged("Y", nullptr);
  EXPECT_EQ(a->Heard.size(), 6u);
}

namespace {
struct MyObject : TzbObject {
  using TzbObject::TzbObject;
};
struct OtherObject : TzbObject {
  using TzbObject::TzbObject;
};
}  // namespace

TEST(ZbDatabase, ClassImplementorRegistry) {
  Space s;
  s.db->RegisterClassImplementor(&ObjectClassOf<MyObject>, "Base");
  TzbObjectClass cls = nullptr;
  for (const char* n : {"Base", "item", "SPECIAL"}) {
    EXPECT_TRUE(s.db->GetClassImplementor(n, cls)) << n;
    EXPECT_EQ(cls, &ObjectClassOf<MyObject>);
  }
  EXPECT_FALSE(s.db->GetClassImplementor("Holder", cls));
  EXPECT_EQ(cls, nullptr);
  EXPECT_EQ(RaisedText([&] { s.db->RegisterClassImplementor(&ObjectClassOf<OtherObject>, "ITEM"); }),
            "Класс \"ITEM\" уже зарегистрирован");
  // Proxies of the class and its descendants are made from the subclass.
  const int32_t id = s.db->CreateObjectId("Special");
  TzbRef<IzbObject> o = s.db->GetObject("Special", id);
  EXPECT_NE(dynamic_cast<MyObject*>(o.Get()), nullptr);
  EXPECT_EQ(dynamic_cast<MyObject*>(s.db->GetObject("Holder", s.db->CreateObjectId("Holder")).Get()), nullptr);

  // Unregistering by the class's name (exactly) leaves the subclasses' entries.
  s.db->UnregisterClassImplementor(nullptr, "base");
  EXPECT_TRUE(s.db->GetClassImplementor("Base", cls));
  s.db->UnregisterClassImplementor(nullptr, "Base");
  EXPECT_FALSE(s.db->GetClassImplementor("Base", cls));
  EXPECT_TRUE(s.db->GetClassImplementor("Special", cls));
  s.db->UnregisterClassImplementor(nullptr, "");
  EXPECT_FALSE(s.db->GetClassImplementor("Special", cls));
  // A missing class raises after its own entry went in.
  EXPECT_NE(RaisedText([&] { s.db->RegisterClassImplementor(&ObjectClassOf<MyObject>, "Nothing"); }), "");
  EXPECT_TRUE(s.db->GetClassImplementor("Nothing", cls));
}

TEST(ZbDatabase, LookupsAndChildObjects) {
  Space s;
  EXPECT_EQ(s.db->GetClass(s.model->GetObject("Shelf", "shop")->Id())->GetName(), "shop::Shelf");
  EXPECT_EQ(RaisedText([&] { s.db->GetClasses("Shelf"); }), "Класс Shelf не найден");
  const int32_t shelf = s.db->CreateObject("shop::Shelf")->GetObjectId();
  TzbRef<IzbClassObjects> shelves = s.db->GetClasses("shop::Shelf")->GetObjects();
  ASSERT_EQ(shelves->GetCount(), 1);
  EXPECT_EQ(shelves->GetObjects(0)->GetObjectId(), shelf);
  EXPECT_EQ(RaisedText([&] { s.db->GetObject("Item", 99); }), "Объект класса \"Item\" не найден (99)");

  const int32_t holder = s.db->CreateObjectId("Holder");
  const int32_t i1 = s.db->CreateObjectId("Item");
  const int32_t i2 = s.db->CreateObjectId("Special");
  const int32_t i2Item = s.db->GetAncestor(s.Class("Special"), i2, "Item");
  EXPECT_EQ(i2Item, s.db->GetAncestorObject(s.Class("Special"), s.Class("Item"), i2));
  EXPECT_EQ(RaisedText([&] { s.db->GetAncestor(s.Class("Special"), i2, "Base"); }).empty(), false);

  // A reference gives at most one id and ignores filter and order.
  TOIDList ids(true);
  ids.Add(42);
  s.db->GetChildObjects("Holder", "Item", holder, ids, "[Title] = 'none'", "[Title]");
  EXPECT_EQ(ids.Count(), 0);
  s.db->UpdateObjectRelation("Holder", "Item", holder, 0, i1);
  s.db->GetChildObjects("Holder", "Item", holder, ids, "[Title] = 'none'", "[Title]");
  ASSERT_EQ(ids.Count(), 1);
  EXPECT_EQ(ids.ObjectId(0), i1);

  // An aggregation: child ids with their link ids, filtered and ordered.
  const int32_t l1 = s.db->AddChildObject("Holder", "Bag", holder, i1);
  const int32_t l2 = s.db->AddChildObject("Holder", "Bag", holder, i2Item);
  s.db->GetObject("Item", i1)->GetProperties("Title")->SetAsString("b");
  s.db->GetObject("Item", i2Item)->GetProperties("Title")->SetAsString("a");
  s.db->GetChildObjects("Holder", "Bag", holder, ids, "", "[Title]");
  ASSERT_EQ(ids.Count(), 2);
  EXPECT_EQ(ids.ObjectId(0), i2Item);
  EXPECT_EQ(ids.RelationId(0), l2);
  EXPECT_EQ(ids.RelationId(1), l1);
  s.db->GetChildObjects("Holder", "Bag", holder, ids, "[Title] = 'b'", "");
  ASSERT_EQ(ids.Count(), 1);
  EXPECT_EQ(ids.ObjectId(0), i1);

  s.db->GetObjects("Item", ids, "[Title] = 'a'", "");
  ASSERT_EQ(ids.Count(), 1);
  EXPECT_EQ(ids.ObjectId(0), i2Item);
  // An inherited composition read through the descendant.
  s.db->GetChildObjects("Special", "Parts", i2, ids, "", "");
  EXPECT_EQ(ids.Count(), 1);

  // The same part as a child data set of the descendant's id.
  std::unique_ptr<TSelectQueryInfo> info;
  TzbDataSetPtr parts = s.db->OpenChildObjectDataSet("", "Special", "Parts", "", "", "", i2, info);
  ASSERT_FALSE(parts->Eof());
  EXPECT_EQ(info->Objects(0)->GetField(FieldInfoClass<TObjectIdField>(), true)->Field()->AsInteger(), ids.ObjectId(0));
  parts->Next();
  EXPECT_TRUE(parts->Eof());

  std::string field;
  TzbDataSetPtr row = s.db->GetObjectAttributeField("Special", "Title", i2, field);
  EXPECT_EQ(field, s.Class("Base")->GetAttribute("Title")->FieldName());
  EXPECT_EQ(row->RecordCount(), 1);
  // Title is declared by Base: the row is the object's Base row.
  EXPECT_EQ(row->FieldByName(field)->AsString(), "a");
}

TEST(ZbDatabase, AnInterfaceKeptAfterTheComponentIsGone) {
  TzbRef<IzbObjectSpace> space;
  TzbRef<IzbObject> object;
  {
    Space s;
    const int32_t id = s.db->CreateObjectId("Holder");
    object = s.db->GetObject("Holder", id);
    space = TzbRef<IzbObjectSpace>(s.db.Get());
    // The model component goes: it detaches and drops its share of the model.
  }
  EXPECT_EQ(object->GetClassName(), "Holder");
  EXPECT_EQ(RaisedText([&] { object->GetProperties("Item")->GetAsObjectId(); }), "Не задан адаптер БД");
  EXPECT_EQ(RaisedText([&] { space->StartTransaction(); }), "Не задан адаптер БД");
  EXPECT_EQ(RaisedText([&] { space->CreateObject("Holder"); }), "Не задан адаптер БД");
  EXPECT_FALSE(space->InTransaction());
}
