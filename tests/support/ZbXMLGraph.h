// Object graphs of the XML test model: a fixed graph that uses every kind of
// value and relation, random graphs, and a canonical text of a graph that does
// not depend on object ids (related objects are numbered in the order a walk
// from the roots first meets them), read through the object space only.
#pragma once

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/ZbXMLSpace.h"
#include "platform/rtl/DateUtils.h"

namespace zbtest {

using ObjectRef = zb::TzbRef<zb::IzbObject>;

// The %a format writes mantissa and exponent exactly, so two values that differ in their last bit
// give different texts: 0.1 + 0.2 ends in ...334p-2, 0.3 in ...333p-2.
inline std::string ExactFloat(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

// Works as a breadth-first walk: Label numbers an object and queues it, Of describes the queue
// from the front, and Describe labels what it refers to. Nothing clears the queue, so take a new
// instance for each graph.
class TGraphText {
 public:
  explicit TGraphText(zb::TDomainModel& model) : FModel(model) {}

  // Roots take the first numbers in their given order, and a root listed twice takes one. The loop
  // ends even on cycles, since an object already in the list is not queued again.
  std::string Of(const std::vector<ObjectRef>& roots) {
    for (const ObjectRef& r : roots) Label(r);
    std::string out;
    // A copy: describing an object may grow the list.
    for (size_t i = 0; i < FPending.size(); ++i) {
      ObjectRef o = FPending[i];
      out += "#" + std::to_string(i) + "=" + Describe(o) + "\n";
    }
    return out;
  }

 private:
  // Swaps a reference for the object its parent class returns for the same id, so that Label
  // compares, and Describe prints, that object and not the reference a relation handed out.
  ObjectRef Real(const ObjectRef& o) { return o->GetParentClass()->GetRealObject(o->GetObjectId()); }

  // Returns the index of the object in FPending, appending it when IsSame finds no match. With one
  // root, the root is 0 and the first unseen object it refers to is 1.
  int Label(const ObjectRef& given) {
    ObjectRef o = Real(given);
    for (size_t i = 0; i < FPending.size(); ++i)
      if (FPending[i]->IsSame(o)) return static_cast<int>(i);
    FPending.push_back(o);
    return static_cast<int>(FPending.size() - 1);
  }

  std::string Value(const ObjectRef& o, zb::TModelAttribute& a) {
    zb::TzbRef<zb::IzbProperty> p = o->GetProperties(a.Name());
    // Blobs are read through their stream and leave before the null check, so an absent stream
    // reads "no blob" and an empty one gives empty text.
    if (a.IsBlob()) {
      zb::TzbRef<zb::IzbBlobStream> blob = p->GetBlobStream();
      vcl::TStream* s = blob ? blob->GetStream(vcl::bmRead) : nullptr;
      if (!s) return "no blob";
      std::string bytes(static_cast<size_t>(s->GetSize()), '\0');
      // The read must begin at the first byte, wherever the stream stood when it was handed over.
      s->SetPosition(0);
      if (!bytes.empty()) s->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      std::string hex;
      // Decimal values, each closed by a dot: the bytes 00 FF 10 20 7A give "0.255.16.32.122.".
      // Without the dots, 1 then 12 would read like 11 then 2.
      for (unsigned char c : bytes) hex += std::to_string(c) + ".";
      return hex;
    }
    // Bare here but quoted in the default case below, so a Null differs from the text 'null' and
    // from the empty text ''.
    if (p->GetIsNull()) return "null";
    vcl::TFieldType ft;
    int32_t size;
    a.GetFieldDef(ft, size);
    switch (ft) {
      case vcl::ftFloat:
      case vcl::ftCurrency: return ExactFloat(p->GetAsFloat());
      case vcl::ftDate:
      case vcl::ftTime:
      case vcl::ftDateTime: return "d" + ExactFloat(p->GetAsDateTime());
      case vcl::ftBoolean: return p->GetAsBoolean() ? "T" : "F";
      default: return "'" + p->GetAsString() + "'";
    }
  }

  // Attributes come first, then relations, both in the model's order, so the text depends on the
  // model's order of members but not on stored ids.
  std::string Describe(const ObjectRef& o) {
    zb::TModelObject* cls = FModel.GetObject(o->GetClassName(), "");
    std::string out = o->GetClassName() + "{";
    for (int32_t i = 0; i < cls->AttributeCount(); ++i)
      out += cls->Attributes(i)->Name() + "=" + Value(o, *cls->Attributes(i)) + ";";
    for (int32_t i = 0; i < cls->RelationCount(); ++i) {
      zb::TModelRelation* r = cls->Relations(i);
      zb::TzbRef<zb::IzbPropertyObjects> objects = o->GetProperties(r->Name())->GetAsObjects();
      out += r->Name() + "[";
      for (int32_t k = 0; k < objects->GetCount(); ++k) {
        ObjectRef child = objects->GetObjects(k);
        // A composed part is written out inside its owner; any other target appears as its number
        // and is queued for later. Recursion thus follows compositions only, and a cycle of
        // references such as ann and bob ends.
        out += r->IsComposition() ? Describe(Real(child)) : "#" + std::to_string(Label(child));
        out += ",";
      }
      out += "]";
    }
    return out + "}";
  }

  zb::TDomainModel& FModel;
  // The position in this list is the number printed after "#", so entries must not be removed or
  // reordered during a walk.
  std::vector<ObjectRef> FPending;
};

inline void SetBlob(const ObjectRef& o, const std::string& name, const std::string& bytes) {
  zb::TzbRef<zb::IzbBlobStream> b = o->GetProperties(name)->GetBlobStream();
  vcl::TStream* s = b->GetStream(vcl::bmWrite);
  // Drops the old content first, or a shorter value would keep the tail of a longer one.
  s->SetSize(0);
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  b->Post();
}

// The fixed graph; returns the objects a host would list for export.
inline std::vector<ObjectRef> BuildFixedGraph(TXMLSpace& s) {
  ObjectRef ann = s.Create("Person"), bob = s.Create("Person");
  ann->GetProperties("first_name")->SetAsString("Анна <&> \"q\"");
  ann->GetProperties("last name")->SetAsString("Lee");
  ann->GetProperties("Born")->SetAsDateTime(vcl::EncodeDate(2020, 2, 29));
  ann->GetProperties("Active")->SetAsBoolean(true);
  // The length is given because the literal begins with a zero byte, at which a plain C string
  // would end.
  SetBlob(ann, "Photo", std::string("\x00\xFF\x10 z", 5));
  ann->GetProperties("Notes")->SetValue(vcl::Variant(std::string("две\nстроки & <тег>")));
  // The sum is not the double 0.3, so a writer that rounds to 15 digits would lose it.
  ann->GetProperties("Salary")->SetAsFloat(0.1 + 0.2);
  ann->GetProperties("Счёт")->SetAsInteger(-42);
  bob->GetProperties("Active")->SetAsBoolean(false);
  bob->GetProperties("Salary")->SetAsFloat(1e-300);
  ann->GetProperties("Friends")->Add(bob);
  bob->GetProperties("Friends")->Add(ann);  // a cycle

  ObjectRef store = s.Create("Склад Б::Склад");
  store->GetProperties("Название")->SetAsString("Главный");
  // An object of the subclass, later put into the Item relation that is declared for its base
  // class.
  ObjectRef bolt = s.Create("Склад Б::Особый товар");
  bolt->GetProperties("Имя")->SetAsString("Болт");
  bolt->GetProperties("Вес")->SetAsFloat(2.0 / 3.0);
  ObjectRef nut = s.Create("Склад Б::Товар");
  nut->GetProperties("Имя")->SetAsString("Гайка");

  ObjectRef order = s.Create("A::Order");
  order->GetProperties("Total")->SetAsFloat(12345.678901234567);
  // A date is whole days and a time the fraction of a day, so the sum holds both, down to 10
  // milliseconds.
  order->GetProperties("When")->SetAsDateTime(vcl::EncodeDate(2024, 5, 6) + vcl::EncodeTime(7, 8, 9, 10));
  order->GetProperties("At")->SetAsDateTime(vcl::EncodeTime(23, 59, 59, 0));
  order->GetProperties("Title")->SetAsString("Заказ_1");
  order->GetProperties("Customer")->Add(ann);
  order->GetProperties("Store")->Add(store);
  // Add without an argument creates the part inside the composition and returns it; Add with an
  // object links one that exists.
  ObjectRef line1 = order->GetProperties("Lines")->Add();
  line1->GetProperties("Qty")->SetAsInteger(2);
  line1->GetProperties("Price")->SetAsFloat(3.25);
  line1->GetProperties("Item")->Add(bolt);
  ObjectRef line2 = order->GetProperties("Lines")->Add();
  line2->GetProperties("Qty")->SetAsInteger(1);
  line2->GetProperties("Item")->Add(nut);
  // Closes a second cycle, from the order to its store and back.
  store->GetProperties("Orders")->Add(order);
  // The order alone is enough: the customer, her friend, the store and both items are reached
  // through relations.
  return {order};
}

// A random graph of the model, the same for the same seed.
inline std::vector<ObjectRef> BuildRandomGraph(TXMLSpace& s, uint32_t seed) {
  std::mt19937 rng(seed);
  // Gives 0 to n - 1, so n must be positive. Each call uses up one engine output; adding or
  // removing a draw changes what follows for the same seed.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  auto text = [&] {
    static const char* parts[] = {"a", "б", " ", "_", "<", "&", "\"", "ж", "Z", "'"};
    std::string t;
    for (int i = pick(6); i > 0; --i) t += parts[pick(10)];
    // The format writes Null and empty text alike.
    return t.empty() ? std::string("e") : t;
  };
  std::vector<ObjectRef> persons, items, all;
  for (int i = pick(4) + 1; i > 0; --i) {
    ObjectRef p = s.Create("Person");
    if (pick(2)) p->GetProperties("first_name")->SetAsString(text());
    if (pick(2)) p->GetProperties("Salary")->SetAsFloat(std::ldexp(static_cast<double>(rng()), pick(60) - 30));
    // Days stop at 28, so each month and year drawn has a valid date.
    if (pick(2)) p->GetProperties("Born")->SetAsDateTime(vcl::EncodeDate(1900 + pick(200), 1 + pick(12), 1 + pick(28)));
    // One draw decides whether there is a value and another which, so Null, true and false all
    // occur.
    if (pick(2)) p->GetProperties("Active")->SetAsBoolean(pick(2));
    if (pick(3) == 0) p->GetProperties("Notes")->SetValue(vcl::Variant(text() + "x"));
    if (pick(3) == 0) SetBlob(p, "Photo", text() + "\x01");
    persons.push_back(p);
  }
  for (auto& p : persons)
    for (int k = pick(3); k > 0; --k) {
      ObjectRef f = persons[static_cast<size_t>(pick(static_cast<int>(persons.size())))];
      // Nobody becomes their own friend, though longer cycles between persons can arise.
      if (!f->IsSame(p)) p->GetProperties("Friends")->Add(f);
    }
  for (int i = pick(3) + 1; i > 0; --i) {
    ObjectRef item = s.Create(pick(2) ? "Склад Б::Товар" : "Склад Б::Особый товар");
    if (pick(2)) item->GetProperties("Имя")->SetAsString(text());
    items.push_back(item);
  }
  for (int i = pick(3) + 1; i > 0; --i) {
    ObjectRef o = s.Create("A::Order");
    if (pick(2)) o->GetProperties("Total")->SetAsFloat(static_cast<double>(rng()) / 7.0);
    if (pick(2)) o->GetProperties("Customer")->Add(persons[static_cast<size_t>(pick(static_cast<int>(persons.size())))]);
    for (int k = pick(4); k > 0; --k) {
      ObjectRef line = o->GetProperties("Lines")->Add();
      line->GetProperties("Qty")->SetAsInteger(pick(1000) - 500);
      if (pick(2)) line->GetProperties("Item")->Add(items[static_cast<size_t>(pick(static_cast<int>(items.size())))]);
    }
    all.push_back(o);
  }
  // Every object is listed, so that the document holds all of them.
  all.insert(all.end(), persons.begin(), persons.end());
  all.insert(all.end(), items.begin(), items.end());
  return all;
}

}  // namespace zbtest
