// The model of the object XML tests: namespaces "A", "Склад Б" and the empty
// one, every kind of attribute value, domain types with and without sizes,
// Cyrillic names, names with blanks and underscores, cross-namespace
// references, compositions, aggregations, a subclass and a reference cycle.
#pragma once

#include "zembra/Core/zbModel.h"

namespace zbtest {

inline void BuildXMLModel(zb::TDomainModel& model) {
  vcl::TStringList types;
  types.Add("Money=Float(10)");
  types.Add("Имя=String(12)");
  types.Add("Код=Integer");
  model.SetModelTypes(types);
  model.NameSpaces().Add("A");
  model.NameSpaces().Add("Склад Б");

  zb::TModelObject* person = model.AddObject("Person", "", 0);
  person->AddAttribute("first_name", "String", 40);
  person->AddAttribute("last name", "String", 40);
  person->AddAttribute("Born", "Date", 0);
  person->AddAttribute("Active", "Boolean", 0);
  person->AddAttribute("Photo", "Blob", 0);
  person->AddAttribute("Notes", "Memo", 0);
  person->AddAttribute("Salary", "Money", 0);
  person->AddAttribute("Счёт", "Код", 0);

  zb::TModelObject* order = model.AddObject("Order", "A", 0);
  order->AddAttribute("Total", "Float", 0);
  order->AddAttribute("When", "DateTime", 0);
  order->AddAttribute("At", "Time", 0);
  order->AddAttribute("Title", "Имя", 0);

  zb::TModelObject* line = model.AddObject("Order line", "A", 0);
  line->AddAttribute("Qty", "Integer", 0);
  line->AddAttribute("Price", "Money", 0);

  zb::TModelObject* store = model.AddObject("Склад", "Склад Б", 0);
  store->AddAttribute("Название", "Имя", 0);
  zb::TModelObject* item = model.AddObject("Товар", "Склад Б", 0);
  item->AddAttribute("Имя", "String", 30);
  zb::TModelObject* special = model.AddObject("Особый товар", "Склад Б", 0);
  special->AddGeneralization("Склад Б::Товар");
  special->AddAttribute("Вес", "Float", 0);

  order->AddRelation("Lines", "A::Order line", zb::rtComposition, 0)->SetTargetMaxCount(zb::Unlimited);
  order->AddRelation("Customer", "Person", zb::rtAggregation, 0);
  order->AddRelation("Store", "Склад Б::Склад", zb::rtAggregation, 0);
  line->AddRelation("Item", "Склад Б::Товар", zb::rtAggregation, 0);
  store->AddRelation("Orders", "A::Order", zb::rtAggregation, 0)->SetTargetMaxCount(zb::Unlimited);
  person->AddRelation("Friends", "Person", zb::rtAggregation, 0)->SetTargetMaxCount(zb::Unlimited);
}

}  // namespace zbtest
