/*
 * Turns the relations of the object model into row operations and SQL fragments. The factory picks
 * a mapper by how a relation is stored: rows of a link table, owner columns in the child's row, a
 * reference column in the source's row, or ancestor columns in a derived object's row. The mappers
 * write through the table operations and read through the query operations, and the join builders
 * pass their column pairs to one shared function. Texts use the internal notation, with table
 * names and aliases in braces and columns in square brackets. What counts as a relation id differs
 * by storage: the link row's Id, the child's ObjectId, or 0 where no such id exists.
 */
#include "zembra/Core/zbRelations.h"

#include "platform/rtl/SysUtils.h"

namespace zb {

using vcl::Exception;
using vcl::Variant;

// Shared by all aliases made in the process. It is incremented before use, so the first alias is
// R_1 and, as long as nothing resets the counter, no alias repeats.
int32_t AliasCount = 0;

std::string NewTableAlias() { return "R_" + std::to_string(++AliasCount); }

namespace {

const char* const kNotFound = "Исходный объект не найден";

// The list alternates column name and value: {"OwnerId", 5, "ObjectId", 7} means OwnerId 5 and
// ObjectId 7. An odd number of entries would break the pairing.
TFieldValues Values(std::initializer_list<Variant> values) { return TFieldValues(values); }

// The first column of the first row, 0 when Null; false without a row.
bool FirstValue(vcl::TDataSet& ds, int32_t& value) {
  // Without a row the output keeps what the caller put in it, so a caller that ignores the result
  // must initialise it first.
  if (ds.IsEmpty()) return false;
  value = ds.Fields()[0]->AsInteger();
  return true;
}

// A member is either a number, written as a literal, or a column name, qualified by the table: 12
// gives "12", and "ObjectId" with table R_3 gives "{R_3}.[ObjectId]". The literal form lets a join
// compare a column with a fixed relation id.
std::string MemberText(const TJoinMember& member, const std::string& table) {
  if (const int32_t* n = std::get_if<int32_t>(&member)) return std::to_string(*n);
  return "{" + table + "}.[" + std::get<std::string>(member) + "]";
}

}  // namespace

// Appends one join to an existing FROM expression. The pairs are tied by AND in the given order:
// ObjectId/OwnerId and 12/RelationId between P and C give "{P}.[ObjectId] = {C}.[OwnerId] AND 12 =
// {C}.[RelationId]" after ON.
std::string JoinTables(const std::string& LeftExpression, const std::string& RightExpression,
                       TJoinType JoinType, const std::string& LeftTable, const std::string& RightTable,
                       const TJoinedFields& JoinedFields, const std::string& AdditionalConditions) {
  // With no pairs the ON clause would be empty, or would begin with AND when additional conditions
  // are given.
  if (JoinedFields.empty()) throw Exception("Не указаны поля объединяемых таблиц");
  std::string conditions;
  for (const auto& [left, right] : JoinedFields) {
    if (!conditions.empty()) conditions += " AND ";
    conditions += MemberText(left, LeftTable) + " = " + MemberText(right, RightTable);
  }
  // The text is added as it stands, so a condition with OR at its top level must arrive already in
  // parentheses; otherwise AND would bind to its first part only.
  if (!AdditionalConditions.empty()) conditions += " AND " + AdditionalConditions;
  return LeftExpression + " " + JoinTypeText(JoinType) + " " + RightExpression + " ON " + conditions;
}

// The caller owns the returned mapper. A relation type outside the three cases leaves the switch
// and raises the exception at the end.
std::unique_ptr<TRelation> CreateRelation(TModelRelation* AModelRelation, TzbDatabaseManager* ADatabaseManager) {
  switch (AModelRelation->RelationType()) {
    case rtAggregation:
      // An aggregation marked as a reference lives in a column of the source's row and needs no
      // link table. It must be told apart here, because the link table mapper refuses a relation
      // without a table name.
      if (AModelRelation->IsReference())
        return std::make_unique<TReferenceRelation>(ADatabaseManager, AModelRelation);
      return std::make_unique<TAggregationRelation>(ADatabaseManager, AModelRelation);
    case rtComposition:
      return std::make_unique<TCompositionRelation>(ADatabaseManager, AModelRelation);
    case rtGeneralization:
      return std::make_unique<TGeneralizationRelation>(ADatabaseManager, AModelRelation);
    default:
      break;
  }
  throw Exception("Неверный тип связи");
}

// The model id of the relation, stored in RelationId columns. It separates rows of different
// relations that share one table, so link and composition lookups by object id filter on it too.
Variant TRelation::IdValue() const { return Variant(FModelRelation->Id()); }

// ---- aggregation ----

TAggregationRelation::TAggregationRelation(TzbDatabaseManager* ADatabaseManager, TModelRelation* AModelRelation)
    : TRelation(ADatabaseManager, AModelRelation) {
  // Checked on construction because the row operations and both SQL texts below depend on the
  // table name.
  if (AModelRelation->TableName().empty())
    vcl::RaiseFmt<Exception>("Не задано имя таблицы отношения \"%s\" объекта \"%s\"",
                             {AModelRelation->Name(), AModelRelation->SourceObject()->Name()});
  // One alias per mapper, so the join text and the master-detail text of the same mapper name the
  // link table alike. Two mappers over the same link table get different aliases and can meet in
  // one query.
  FRelationTableAlias = NewTableAlias();
}

int32_t TAggregationRelation::CreateRelation(int32_t ParenObjectId, int32_t ChildObjectId) {
  return Tables().AddRecord(FModelRelation->TableName(), "Id",
                            Values({"OwnerId", ParenObjectId, "ObjectId", ChildObjectId, "RelationId", IdValue()}));
}

TzbDataSetPtr TAggregationRelation::GetReferencingObjects(int32_t AChildObjectId) {
  return Queries().SelectRecords(FModelRelation->TableName(), {"OwnerId"},
                                 Values({"ObjectId", AChildObjectId, "RelationId", IdValue()}), "");
}

// RelationId here is the Id of the link row, not the model id of the relation. Only the child
// changes; the row keeps its owner and its relation.
void TAggregationRelation::UpdateRelation(int32_t, int32_t RelationId, int32_t NewChildId) {
  Tables().UpdateRecord(FModelRelation->TableName(), "Id", RelationId, Values({"ObjectId", NewChildId}));
}

// The link row's Id alone selects what is deleted; the linked objects' own rows are not touched
// here.
void TAggregationRelation::DeleteRelation(int32_t, int32_t, int32_t RelationId) {
  Tables().DeleteRecord(FModelRelation->TableName(), "Id", RelationId);
}

bool TAggregationRelation::HasReferencingObjects(int32_t AChildObjectId) {
  return Queries().CountRecords(FModelRelation->TableName(), "Id",
                                Values({"ObjectId", AChildObjectId, "RelationId", IdValue()}), "") > 0;
}

// The child id must stay the first column, as in the other mappers' results; the link row's Id
// follows it.
TzbDataSetPtr TAggregationRelation::GetReferencedObjects(int32_t ParentObjectId) {
  return Queries().SelectRecords(FModelRelation->TableName(), {"ObjectId", "Id"},
                                 Values({"OwnerId", ParentObjectId, "RelationId", IdValue()}), "");
}

// The link row is found by its Id, but owner and relation must match as well, so the Id of another
// owner's link raises the exception instead of returning a foreign child.
int32_t TAggregationRelation::GetRelation(int32_t ParentObjectId, int32_t RelationId) {
  TzbDataSetPtr ds =
      Queries().SelectRecords(FModelRelation->TableName(), {"ObjectId"},
                              Values({"Id", RelationId, "OwnerId", ParentObjectId, "RelationId", IdValue()}), "");
  int32_t child = 0;
  if (!FirstValue(*ds, child)) throw Exception(kNotFound);
  return child;
}

// Two joins are needed, parent to link row and link row to child. With alias R_1 and relation 12
// the first condition is "{P}.[ObjectId] = {R_1}.[OwnerId] AND 12 = {R_1}.[RelationId]", the
// second "{R_1}.[ObjectId] = {C}.[ObjectId]". The first join is always left outer; the requested
// type applies to the second, where an inner join still drops parents without a link, since their
// R_1 columns are Null.
std::string TAggregationRelation::GetJoinText(const std::string& LeftExpression,
                                              const std::string& RightExpression, const std::string& ParentTable,
                                              const std::string& ChildTable, TJoinType JoinType,
                                              const std::string& AdditionalConditions) {
  const std::string& alias = FRelationTableAlias;
  const std::string link = JoinTables(LeftExpression, "{" + FModelRelation->TableName() + "} " + alias,
                                      jtLeftOuter, ParentTable, alias,
                                      {{std::string("ObjectId"), std::string("OwnerId")},
                                       {FModelRelation->Id(), std::string("RelationId")}},
                                      "");
  // The additional conditions belong to this join because the child's table is not yet part of the
  // first one.
  return JoinTables(link, RightExpression, JoinType, alias, ChildTable,
                    {{std::string("ObjectId"), std::string("ObjectId")}}, AdditionalConditions);
}

// FromExpr receives the link table, which the query must add to its FROM part for the condition to
// resolve. The other outputs name the column that holds the link row's Id.
std::string TAggregationRelation::GetMasterDetailText(const std::string& ChildTable, std::string& FromExpr,
                                                      std::string& RelationIdTable,
                                                      std::string& RelationIdFieldName) {
  const std::string& alias = FRelationTableAlias;
  FromExpr = "{" + FModelRelation->TableName() + "} " + alias;
  RelationIdTable = alias;
  RelationIdFieldName = "Id";
  // The argument "%s" puts a literal %s into the result, a placeholder for the master id. For
  // relation 12 the text ends with "{R_1}.[OwnerId] = %s AND {R_1}.[RelationId] = 12".
  return vcl::Format("{%s}.[%s] = {%s}.[%s] AND {%s}.[%s] = %s AND {%s}.[%s] = %d",
                     {ChildTable, "ObjectId", alias, "ObjectId", alias, "OwnerId", "%s", alias, "RelationId",
                      FModelRelation->Id()});
}

// ---- composition ----

void TCompositionRelation::GetOwner(int32_t ChildObjectId, int32_t& ParentObjectId, int32_t& RelationId) {
  // Cleared first so that a child without a row reports owner 0 and relation 0.
  ParentObjectId = 0;
  RelationId = 0;
  TzbDataSetPtr ds =
      Queries().SelectRecords(FModelObject->TableName(), {"OwnerId", "RelationId"}, Values({"ObjectId", ChildObjectId}), "");
  if (ds->IsEmpty()) return;
  ParentObjectId = ds->Fields()[0]->AsInteger();
  RelationId = ds->Fields()[1]->AsInteger();
}

// A parent id of 0 means no owner and clears both columns, whatever RelationId says: (7, 0, 12)
// writes Null and Null, (7, 3, 12) writes 3 and 12. The two columns are set together so that no
// relation remains without its owner.
void TCompositionRelation::SetOwner(int32_t ChildObjectId, int32_t ParentObjectId, int32_t RelationId) {
  const Variant owner = ParentObjectId ? Variant(ParentObjectId) : Variant::Null();
  const Variant relation = ParentObjectId ? Variant(RelationId) : Variant::Null();
  Tables().UpdateRecord(FModelObject->TableName(), "ObjectId", ChildObjectId,
                        Values({"OwnerId", owner, "RelationId", relation}));
}

// The link is the owner and relation columns of the child's own row, so a child has one owner at a
// time and a new one replaces the old. The child's id is returned as the relation id, which
// matches the column named by GetMasterDetailText.
int32_t TCompositionRelation::CreateRelation(int32_t ParenObjectId, int32_t ChildObjectId) {
  Tables().UpdateRecord(TargetObject()->TableName(), "ObjectId", ChildObjectId,
                        Values({"OwnerId", ParenObjectId, "RelationId", IdValue()}));
  return ChildObjectId;
}

// In SQL a comparison with Null is not true, so the extra condition drops rows with a Null owner
// as well as those with 0.
TzbDataSetPtr TCompositionRelation::GetReferencingObjects(int32_t AChildObjectId) {
  return Queries().SelectRecords(TargetObject()->TableName(), {"OwnerId"},
                                 Values({"ObjectId", AChildObjectId, "RelationId", IdValue()}),
                                 vcl::Format("[%s] <> 0", {"OwnerId"}));
}

// There is no separate link row whose child could be exchanged, so this operation is not supported
// and raises.
void TCompositionRelation::UpdateRelation(int32_t, int32_t, int32_t) { vcl::AbstractError(); }

// Detaches the child but keeps its row. Only the child id is used; the parent id is not compared
// with the stored owner.
void TCompositionRelation::DeleteRelation(int32_t, int32_t ChildObjectId, int32_t) {
  Tables().UpdateRecord(TargetObject()->TableName(), "ObjectId", ChildObjectId,
                        Values({"OwnerId", Variant::Null(), "RelationId", Variant::Null()}));
}

bool TCompositionRelation::HasReferencingObjects(int32_t AChildObjectId) {
  return Queries().CountRecords(TargetObject()->TableName(), "OwnerId",
                                Values({"ObjectId", AChildObjectId, "RelationId", IdValue()}),
                                vcl::Format("Not [%s] is null", {"OwnerId"})) > 0;
}

TzbDataSetPtr TCompositionRelation::GetReferencedObjects(int32_t ParentObjectId) {
  return Queries().SelectRecords(TargetObject()->TableName(), {"ObjectId"},
                                 Values({"OwnerId", ParentObjectId, "RelationId", IdValue()}), "");
}

// Returns the first child found and ignores the relation id. With no child the result stays 0,
// whereas the link table mapper raises an exception.
int32_t TCompositionRelation::GetRelation(int32_t ParentObjectId, int32_t) {
  TzbDataSetPtr ds = GetReferencedObjects(ParentObjectId);
  int32_t child = 0;
  FirstValue(*ds, child);
  return child;
}

// One join is enough because the child's table holds both columns. The relation id is tested in
// the ON clause, so an outer join still keeps parents that have no child in this relation.
std::string TCompositionRelation::GetJoinText(const std::string& LeftExpression,
                                              const std::string& RightExpression, const std::string& ParentTable,
                                              const std::string& ChildTable, TJoinType JoinType,
                                              const std::string& AdditionalConditions) {
  return JoinTables(LeftExpression, RightExpression, JoinType, ParentTable, ChildTable,
                    {{std::string("ObjectId"), std::string("OwnerId")},
                     {FModelRelation->Id(), std::string("RelationId")}},
                    AdditionalConditions);
}

std::string TCompositionRelation::GetMasterDetailText(const std::string& ChildTable, std::string& FromExpr,
                                                      std::string& RelationIdTable,
                                                      std::string& RelationIdFieldName) {
  // No extra table is needed, since the owner columns are in the child's table.
  FromExpr.clear();
  RelationIdTable = ChildTable;
  RelationIdFieldName = "ObjectId";
  return vcl::Format("{%s}.[%s] = %s AND {%s}.[%s] = %d",
                     {ChildTable, "OwnerId", "%s", ChildTable, "RelationId", FModelRelation->Id()});
}

// ---- reference ----

int32_t TReferenceRelation::CreateRelation(int32_t ParenObjectId, int32_t ChildObjectId) {
  // Overwrites the reference column in the parent's row, so the parent has at most one target for
  // this relation. No relation id is stored; the column itself identifies the relation.
  Tables().UpdateRecord(SourceObject()->TableName(), "ObjectId", ParenObjectId,
                        Values({FModelRelation->FieldName(), ChildObjectId}));
  return 0;
}

TzbDataSetPtr TReferenceRelation::GetReferencingObjects(int32_t AChildObjectId) {
  return Queries().SelectRecords(SourceObject()->TableName(), {"ObjectId"},
                                 Values({FModelRelation->FieldName(), AChildObjectId}), "");
}

// A new child id of 0 is stored as Null, which clears the reference.
void TReferenceRelation::UpdateRelation(int32_t ParentObjectId, int32_t, int32_t NewChildId) {
  Tables().UpdateRecord(SourceObject()->TableName(), "ObjectId", ParentObjectId,
                        Values({FModelRelation->FieldName(), NewChildId ? Variant(NewChildId) : Variant::Null()}));
}

void TReferenceRelation::DeleteRelation(int32_t ParentObjectId, int32_t, int32_t) {
  Tables().UpdateRecord(SourceObject()->TableName(), "ObjectId", ParentObjectId,
                        Values({FModelRelation->FieldName(), Variant::Null()}));
}

bool TReferenceRelation::HasReferencingObjects(int32_t AChildObjectId) {
  return Queries().CountRecords(SourceObject()->TableName(), "ObjectId",
                                Values({FModelRelation->FieldName(), AChildObjectId}), "") > 0;
}

TzbDataSetPtr TReferenceRelation::GetReferencedObjects(int32_t ParentObjectId) {
  TzbDataSetPtr ds = Queries().SelectRecords(SourceObject()->TableName(), {FModelRelation->FieldName()},
                                             Values({"ObjectId", ParentObjectId}), "");
  // An empty pointer, not an empty data set, stands for both a missing source row and a Null
  // reference, so callers must test the pointer before using it.
  if (ds->IsEmpty() || ds->Fields()[0]->IsNull()) return TzbDataSetPtr();
  return ds;
}

// A missing source row raises, while a Null reference gives 0. A result of 0 therefore means that
// the object exists but refers to nothing.
int32_t TReferenceRelation::GetRelation(int32_t ParentObjectId, int32_t) {
  TzbDataSetPtr ds = Queries().SelectRecords(SourceObject()->TableName(), {FModelRelation->FieldName()},
                                             Values({"ObjectId", ParentObjectId}), "");
  int32_t child = 0;
  if (!FirstValue(*ds, child))
    vcl::RaiseFmt<Exception>("Исходный объект класса \"%s\" с идентификатором %d для отношения \"%s\" не найден",
                             {SourceObject()->Name(), ParentObjectId, FModelRelation->Name()});
  return child;
}

std::string TReferenceRelation::GetJoinText(const std::string& LeftExpression, const std::string& RightExpression,
                                            const std::string& ParentTable, const std::string& ChildTable,
                                            TJoinType JoinType, const std::string& AdditionalConditions) {
  // The parent's reference column is matched with the child's ObjectId, the reverse of a
  // composition, where the child points to the parent.
  return JoinTables(LeftExpression, RightExpression, JoinType, ParentTable, ChildTable,
                    {{FModelRelation->FieldName(), std::string("ObjectId")}}, AdditionalConditions);
}

std::string TReferenceRelation::GetMasterDetailText(const std::string& ChildTable, std::string& FromExpr,
                                                    std::string& RelationIdTable, std::string& RelationIdFieldName) {
  FromExpr.clear();
  RelationIdTable = ChildTable;
  RelationIdFieldName = "ObjectId";
  return vcl::Format("{%s}.[%s] = %s", {ChildTable, "ObjectId", "%s"});
}

// ---- generalization ----

int32_t TGeneralizationRelation::GetAncestor(TModelObject* AModelObject, int32_t AObjectId,
                                             TModelRelation* AModelRelation) {
  // Class and relation come from the parameters, not from this mapper's own relation, so one
  // mapper can read the ancestor column of another class. A missing row raises; a Null column
  // gives 0.
  TzbDataSetPtr ds = Queries().SelectRecords(AModelObject->TableName(), {AModelRelation->FieldName()},
                                             Values({"ObjectId", AObjectId}), "");
  int32_t id = 0;
  if (!FirstValue(*ds, id)) throw Exception(kNotFound);
  return id;
}

// Writes the ancestor's id into the row, together with the ids of the ancestor's own ancestors, so
// that they can be reached from this row directly. If C derives from B and B from A, linking C row
// 30 to B row 20, whose A column holds 10, writes 20 and 10 into row 30. The copied columns must
// have the same names in both tables.
void TGeneralizationRelation::LinkAncestor(TModelObject* ARowObject, int32_t RowObjectId,
                                           int32_t AncestorObjectId) {
  TModelObject* ancestor = TargetObject();
  TFieldValues values = Values({FModelRelation->FieldName(), AncestorObjectId});
  // The ancestor row's own ancestor columns, read from the table manager's data
  // set of the ancestor's table (a keyed lookup).
  bool located = false;
  for (int32_t i = 0; i < ancestor->AncestorCount(); ++i) {
    // An abstract ancestor has no row of its own and so no id to copy.
    if (ancestor->Ancestors(i)->IsAbstract()) continue;
    vcl::TDataSet* t = Tables().GetTable(ancestor->TableName());
    // The row is located once, and later turns rely on GetTable returning the same data set still
    // positioned there. If the ancestor has no concrete ancestors, no lookup happens and a missing
    // ancestor row is not noticed here.
    if (!located && !t->Locate("ObjectId", Variant(AncestorObjectId), 0)) throw Exception(kNotFound);
    located = true;
    const std::string& column = ancestor->AncestorRelations(i)->FieldName();
    // Name and value must be appended as a pair, in this order.
    values.emplace_back(column);
    values.emplace_back(t->FieldByName(column)->AsInteger());
  }
  // The direct ancestor and the copied ids go out in a single update, so the row is written once.
  Tables().UpdateRecord(ARowObject->TableName(), "ObjectId", RowObjectId, values);
}

// The parent is the derived object's row and the child is its ancestor's row. The result is 0
// because this link has no id of its own.
int32_t TGeneralizationRelation::CreateRelation(int32_t ParenObjectId, int32_t ChildObjectId) {
  LinkAncestor(SourceObject(), ParenObjectId, ChildObjectId);
  return 0;
}

// Inheritance is not handled as a link that can be listed, changed or removed, so these operations
// raise. AbstractError must not return, since the functions with a result have no return
// statement.
TzbDataSetPtr TGeneralizationRelation::GetReferencingObjects(int32_t) { vcl::AbstractError(); }
void TGeneralizationRelation::UpdateRelation(int32_t, int32_t, int32_t) { vcl::AbstractError(); }
void TGeneralizationRelation::DeleteRelation(int32_t, int32_t, int32_t) { vcl::AbstractError(); }
bool TGeneralizationRelation::HasReferencingObjects(int32_t) { vcl::AbstractError(); }
TzbDataSetPtr TGeneralizationRelation::GetReferencedObjects(int32_t) { vcl::AbstractError(); }

int32_t TGeneralizationRelation::GetRelation(int32_t ParentObjectId, int32_t) {
  return GetAncestor(SourceObject(), ParentObjectId, FModelRelation);
}

// Matches the ancestor column in the derived object's table with the ancestor's ObjectId.
// Additional conditions are ignored for this kind of relation.
std::string TGeneralizationRelation::GetJoinText(const std::string& LeftExpression,
                                                 const std::string& RightExpression, const std::string& ParentTable,
                                                 const std::string& ChildTable, TJoinType JoinType,
                                                 const std::string&) {
  // Without this check the ON clause would contain an empty column name and fail only when the SQL
  // runs.
  if (FModelRelation->FieldName().empty())
    vcl::RaiseFmt<Exception>("Не задано поле связи с базовым классом \"%s\" у класса \"%s\"",
                             {TargetObject()->Name(), SourceObject()->Name()});
  return JoinTables(LeftExpression, RightExpression, JoinType, ParentTable, ChildTable,
                    {{FModelRelation->FieldName(), std::string("ObjectId")}}, "");
}

std::string TGeneralizationRelation::GetMasterDetailText(const std::string&, std::string&, std::string&,
                                                         std::string&) {
  vcl::AbstractError();
}

}  // namespace zb
