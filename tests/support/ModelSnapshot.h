// A text image of everything a domain model exposes, for tests that check that
// a refused change left the model as it was. Ancestor lists are multisets, so
// they are written sorted.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "zembra/Core/zbModel.h"

namespace zbtest {

// Flattens one relation to a single line with no line break, so ModelImage can prefix it and use
// it both under a class and in the model's own list.
inline std::string RelationImage(const zb::TModelRelation* r) {
  // The flags print as numbers, and RequiredMsg follows req= with no separator: a required
  // relation with message "Missing" ends in "req=1Missing".
  std::string s = r->Name() + " " + r->SourceObjectName() + "->" + r->TargetObjectName() +
                  " type=" + std::to_string(r->RelationType()) + " id=" + std::to_string(r->Id()) +
                  " inh=" + std::to_string(r->IsInherited()) + " fld=" + r->FieldName() +
                  " tbl=" + r->TableName() + " min=" + std::to_string(r->TargetMinCount()) +
                  " max=" + std::to_string(r->TargetMaxCount()) + " req=" + std::to_string(r->Required()) +
                  r->RequiredMsg();
  // Both links may be null; a missing one leaves out its label, so gaining or losing a link still
  // changes the text.
  if (r->ParentObject()) s += " decl=" + r->ParentObject()->FullName();
  if (r->ParentRelation()) s += " parent=" + r->ParentRelation()->SourceObjectName();
  return s;
}

// Apart from ancestors, entries keep the model's index order, so a mere reordering also makes two
// images differ.
inline std::string ModelImage(const zb::TDomainModel& m) {
  std::string s;
  for (int32_t i = 0; i < m.NameSpaces().Count(); ++i) s += "ns " + m.NameSpaces()[i] + "\n";
  for (int32_t i = 0; i < m.ObjectCount(); ++i) {
    const zb::TModelObject* c = m.Objects(i);
    s += "class " + c->FullName() + " [" + c->NameSpace() + "|" + c->Name() + "] tbl=" + c->TableName() +
         " id=" + std::to_string(c->Id()) + " abs=" + std::to_string(c->IsAbstract()) +
         " children=" + std::to_string(c->ChildCount()) + "\n";
    for (int32_t j = 0; j < c->AttributeCount(); ++j) {
      const zb::TModelAttribute* a = c->Attributes(j);
      s += "  attr " + a->Name() + " fld=" + a->FieldName() + " " + a->TypeName() + "(" +
           std::to_string(a->Size()) + ") inh=" + std::to_string(a->IsInherited()) +
           " decl=" + a->ParentObject()->FullName() + " calc=" + std::to_string(a->Calculated()) +
           " req=" + std::to_string(a->Required()) + "\n";
    }
    for (int32_t j = 0; j < c->RelationCount(); ++j) s += "  rel " + RelationImage(c->Relations(j)) + "\n";
    for (int32_t j = 0; j < c->ParentCount(); ++j) s += "  parent " + c->ParentRelations(j)->Name() + "\n";
    // Duplicates survive the sort: an ancestor reached twice gives two equal lines, and losing one
    // of them shows.
    std::vector<std::string> anc;
    for (int32_t j = 0; j < c->AncestorCount(); ++j)
      anc.push_back(c->AncestorRelations(j)->SourceObjectName() + c->AncestorRelations(j)->Name());
    std::sort(anc.begin(), anc.end());
    for (const auto& a : anc) s += "  ancestor " + a + "\n";
  }
  // Repeats relations already written under classes, so one dropped from only one of the two lists
  // is still noticed.
  for (int32_t i = 0; i < m.RelationCount(); ++i) s += "model rel " + RelationImage(m.Relations(i)) + "\n";
  return s;
}

}  // namespace zbtest
