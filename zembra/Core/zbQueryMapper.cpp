/*
 * Translates a query over model objects into SQL and opens it. The FROM items become root nodes,
 * and dotted references found in the other parts add child nodes as they are met, so the joins are
 * written after those parts have been translated. While it works, the tree and column list sit in
 * FQueryInfo and the SQL parts in FSQLQuery; on success the info passes to the caller with its
 * fields bound. The order of columns in SELECT must match the indexes handed out by FQueryInfo.
 */
#include "zembra/Core/zbQueryMapper.h"

#include "platform/rtl/SysUtils.h"
#include "zembra/Core/zbConsts.h"
#include "zembra/Core/zbQueryManager.h"
#include "zembra/Core/zbRelations.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

namespace {

constexpr const char* kObjectId = "ObjectId";

// Gives internal notation such as {T1}.[Name]; the query manager puts in the adapter's delimiters
// when the statement is opened.
std::string Column(const std::string& alias, const std::string& field) { return "{" + alias + "}.[" + field + "]"; }

// The next "[" outside string literals from Pos, or npos.
size_t FindReference(const std::string& text, size_t pos) {
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '[') return pos;
    if (c == '\'' || c == '"') {
      pos = SkipQuoted(text, pos);
      continue;
    }
    ++pos;
  }
  return std::string::npos;
}

// The next "OID(" (any case, as a word) outside literals, brackets and braces.
size_t FindOID(const std::string& text, size_t pos) {
  while (pos < text.size()) {
    // An unchanged position means that no literal, bracket or brace starts here, so the text may
    // be tested for the function name.
    size_t after = SkipNotation(text, pos);
    if (after != pos) {
      pos = after;
      continue;
    }
    // The look at the preceding character keeps a longer word such as VOID( from matching.
    if ((pos == 0 || !IsWordChar(text[pos - 1])) && vcl::SameText(std::string_view(text).substr(pos, 4), "OID("))
      return pos;
    ++pos;
  }
  return std::string::npos;
}

// False just for a single bracketed reference: "[p.Name]" is a reference, while "Count([p.Name])"
// and "[p.A]+[p.B]" are expressions. The second of these also starts and ends with brackets, which
// is why a further "[" is searched for. The empty test comes first because front and back need a
// character.
bool IsExpression(const std::string& item) {
  return item.empty() || item.front() != '[' || item.back() != ']' || item.find('[', 1) != std::string::npos;
}

// These two names are mapped to fixed columns in ProcessQueryPart and are not looked up in the
// model.
bool IsSystemName(const std::string& name) { return name == "OID#" || name == "OWNER#"; }

}  // namespace

TSelectQueryMapper::TSelectQueryMapper(TzbDatabaseManager* ADatabaseManager, TDomainModel* AModel)
    : TCommonOperations(ADatabaseManager, AModel),
      FObjectQuery(std::make_unique<TObjectSelectQuery>()),
      FSQLQuery(std::make_unique<TSelectQuery>()) {}

TzbDataSetPtr TSelectQueryMapper::OpenObjectDataSet(const std::string& ADefaultNameSpace,
                                                    const std::string& AObjectClassName,
                                                    const std::string& AObjectAttributes,
                                                    const std::string& AObjectFilter, const std::string& AObjectOrder,
                                                    std::unique_ptr<TSelectQueryInfo>& AQueryInfo,
                                                    const TMasterDetailRelation* AMasterDetailRelation,
                                                    vcl::TDataSource* AMasterDataSource) {
  // Filter and order are inserted as given, so they must already be in the object notation that
  // OpenObjectQuery translates.
  std::string query = "SELECT " + AObjectAttributes + " FROM [" + AObjectClassName + "]";
  if (!AObjectFilter.empty()) query += "\rWHERE " + AObjectFilter;
  if (!AObjectOrder.empty()) query += "\rORDER BY " + AObjectOrder;
  return OpenObjectQuery(ADefaultNameSpace, query, AQueryInfo, AMasterDetailRelation, AMasterDataSource);
}

TzbDataSetPtr TSelectQueryMapper::OpenObjectQuery(const std::string& ADefaultNameSpace, const std::string& AQuery,
                                                  std::unique_ptr<TSelectQueryInfo>& AQueryInfo,
                                                  const TMasterDetailRelation* AMasterDetailRelation,
                                                  vcl::TDataSource* AMasterDataSource) {
  FQueryInfo = std::make_unique<TSelectQueryInfo>();
  try {
    // The SQL query object is reused from call to call, so the parts of the last translation have
    // to go first.
    FSQLQuery->Clear();
    FObjectQuery->SetText(AQuery);
    // Must be known before ProcessQuery, as the nodes add their system columns while they are
    // created. With an aggregate function in the query, an extra plain column would have to appear
    // in GROUP BY, so none are added.
    FAllowSelectSystemFields = !FObjectQuery->ContainsAggregateFunctions();
    ProcessQuery(ADefaultNameSpace, AMasterDetailRelation);
    TzbDataSetPtr ds = FDatabaseManager->Queries().OpenQuery(FSQLQuery->Text(), AMasterDataSource, false);
    // The fields exist once the data set is open, so binding cannot come earlier.
    FQueryInfo->BindFields(ds.get());
    // The caller's pointer is replaced at this point and not before; after a failure it still
    // holds what it held.
    AQueryInfo = std::move(FQueryInfo);
    return ds;
  } catch (...) {
    FQueryInfo.reset();
    throw;
  }
}

// The order matters. FROM creates the roots that references start from; SELECT and the other parts
// may then add nodes. JOIN items are matched to nodes after that, and the tree is written once no
// more nodes can appear. OID calls are replaced in the translated text, and the master-detail
// condition comes last because it wraps the finished WHERE.
void TSelectQueryMapper::ProcessQuery(const std::string& DefaultNameSpace,
                                      const TMasterDetailRelation* MasterDetailRelation) {
  FFieldId = 0;
  AliasCount = 0;
  ProcessFromPart(DefaultNameSpace);
  ProcessSelectPart();
  FSQLQuery->Select()->SetDistinct(FObjectQuery->Select()->Distinct());
  const std::pair<TQueryExpression*, TQueryExpression*> parts[] = {
      {FObjectQuery->Where(), FSQLQuery->Where()},
      {FObjectQuery->GroupBy(), FSQLQuery->GroupBy()},
      {FObjectQuery->Having(), FSQLQuery->Having()},
      {FObjectQuery->OrderBy(), FSQLQuery->OrderBy()}};
  for (const auto& [from, to] : parts) {
    if (from->ItemCount() == 0) continue;
    // Passing true also selects the columns that these parts mention, marked as automatically
    // selected, unless the query has aggregate functions.
    to->SetItemsText(ProcessQueryPart(from->ItemsText(), true));
  }
  ProcessJoinPart();
  ProcessQueryTree();
  ProcessSystemFunctions();
  if (MasterDetailRelation) ProcessMasterDetail(*MasterDetailRelation);
}

void TSelectQueryMapper::ProcessFromPart(const std::string& DefaultNameSpace) {
  TFromExpression* from = FObjectQuery->From();
  for (int32_t i = 0; i < from->ItemCount(); ++i) {
    TFromExpressionItem* item = from->Items(i);
    const std::string& expression = item->Expression();
    if (expression.empty()) throw vcl::Exception("Указан пустой аргумент в выражении FROM");
    // Drops the first and last character, the brackets: "[Person]" becomes "Person".
    std::string className = expression.size() >= 2 ? expression.substr(1, expression.size() - 2) : "";
    std::string fullName = MakeFullObjectName(className, DefaultNameSpace, NameSpaceSeparator);
    // Without an alias the root takes the class name as written in the query, not the full name,
    // so references must use that spelling.
    SelectObject(fullName, item->Alias().empty() ? className : item->Alias());
  }
}

TObjectInfo* TSelectQueryMapper::SelectObject(const std::string& AObjectName, const std::string& AObjectAlias) {
  TModelObject* modelObject = FModel->GetObject(AObjectName, "");
  TObjectInfo* object = FQueryInfo->AddObject(AObjectAlias, modelObject);
  // System columns of the object come before those of its ancestors, which fixes their order in
  // the result.
  SelectSystemFields(object);
  SelectAncestors(object);
  return object;
}

// The path grows by the relation's name. An ancestor node carries its owner's path, so a relation
// Dept declared in an ancestor of root p still gives "p.Dept", the form a JOIN item has to use.
TChildObjectInfo* TSelectQueryMapper::SelectRelation(TObjectInfo* AParentObject, TModelRelation* ARelation) {
  TChildObjectInfo* child =
      FQueryInfo->AddChildObject(AParentObject, ARelation, AParentObject->Path() + "." + ARelation->Name());
  SelectSystemFields(child);
  SelectAncestors(child);
  return child;
}

// Ancestor nodes are hung directly under the object and do not call this method themselves.
// GetAncestor depends on that, as it looks at direct children and no deeper.
void TSelectQueryMapper::SelectAncestors(TObjectInfo* AObject) {
  TModelObject* modelObject = AObject->ModelObject();
  for (int32_t i = 0; i < modelObject->AncestorCount(); ++i) {
    TModelRelation* generalization = modelObject->AncestorRelations(i);
    // An abstract ancestor has no row: its members live in the object's own row.
    if (generalization->TargetObject()->IsAbstract()) continue;
    // A class reached over two inheritance paths is joined once.
    if (AObject->GetObject(generalization->Name(), false)) continue;
    SelectSystemFields(FQueryInfo->AddChildObject(AObject, generalization, AObject->Path()));
  }
}

void TSelectQueryMapper::SelectSystemFields(TObjectInfo* AObject) {
  // Leaves a node without columns of its own in an aggregate query; the node still takes part in
  // the joins.
  if (!FAllowSelectSystemFields) return;
  SelectObjectIdField(AObject);
  if (AObject->IsRoot()) SelectClassIdField(AObject);
  TModelObject* modelObject = AObject->ModelObject();
  // The root test comes first because the cast is valid for child nodes alone.
  bool isAncestorNode = !AObject->IsRoot() && static_cast<TChildObjectInfo*>(AObject)->ModelRelation()->IsGeneralization();
  for (int32_t i = 0; i < modelObject->RelationCount(); ++i) {
    TModelRelation* relation = modelObject->Relations(i);
    if (!relation->IsReference()) continue;
    TModelObject* declaring = relation->ParentObject();
    // References stored in this node's row: its class's own, and, for the object
    // itself (not an ancestor part of it), those of abstract ancestors.
    bool own = declaring == modelObject || (!isAncestorNode && declaring->IsAbstract());
    // A reference declared by a concrete ancestor is passed over here and added when that
    // ancestor's node goes through this method, under the ancestor's alias.
    if (own) SelectReferenceField(AObject, relation, AObject->Path() + "." + relation->Name(), true);
  }
}

// The pattern shared by these Select methods: AddField returns true when it hands out a new column
// index, and then exactly one SELECT item must be added. A missing or extra item would shift the
// fields bound after it. The running number keeps the column names apart, as in ObjectId1 and
// ObjectId2.
void TSelectQueryMapper::SelectObjectIdField(TObjectInfo* AObject) {
  if (FQueryInfo->AddField(AObject, std::make_unique<TObjectIdField>(kObjectId, kObjectId, false, "", ""), true))
    FSQLQuery->Select()->Add(Column(AObject->TableAlias(), kObjectId) + " as ObjectId" + std::to_string(++FFieldId));
}

void TSelectQueryMapper::SelectClassIdField(TObjectInfo* AObject) {
  if (FQueryInfo->AddField(AObject, std::make_unique<TClassIdField>("ClassId", "ClassId", false, "", ""), true))
    FSQLQuery->Select()->Add(Column(AObject->TableAlias(), "ClassId"));
}

// When the column is already in the result, no SELECT item is added, but a further descriptor is
// recorded under the new name and points to the same column. The number after Ref comes from the
// counter that ObjectId uses too.
void TSelectQueryMapper::SelectReferenceField(TObjectInfo* AObject, TModelRelation* ARelation,
                                              const std::string& AName, bool AutoSelected) {
  if (FQueryInfo->AddField(
          AObject, std::make_unique<TReferenceField>(AName, ARelation->FieldName(), AutoSelected, ARelation), true))
    FSQLQuery->Select()->Add(Column(AObject->TableAlias(), ARelation->FieldName()) + " as Ref" +
                             std::to_string(++FFieldId));
}

void TSelectQueryMapper::SelectAttributeField(TObjectInfo* AObject, TModelAttribute* AAttribute,
                                              const std::string& AName, bool AutoSelected) {
  bool calculated = AAttribute->Calculated();
  auto field = std::make_unique<TAttributeField>(AName, AAttribute->FieldName(), AutoSelected, AAttribute);
  // A calculated attribute has no column to read: its descriptor is recorded with index -1 and
  // nothing goes into SELECT.
  if (FQueryInfo->AddField(AObject, std::move(field), !calculated))
    FSQLQuery->Select()->Add(Column(AObject->TableAlias(), AAttribute->FieldName()));
}

void TSelectQueryMapper::SelectExpressionField(const std::string& AName, const std::string& AExpression) {
  // The caller's name stays in the descriptor and is not written to the SQL. Expressions have an
  // empty alias, so two items with the same translated text share one column.
  if (FQueryInfo->AddField(std::make_unique<TExpressionField>(AName, AExpression, false, "", ""), true))
    FSQLQuery->Select()->Add(AExpression);
}

void TSelectQueryMapper::SelectRelationIdField(const std::string& ATableAlias, const std::string& AFieldName) {
  // The alias is passed in directly because the link id belongs to no node; its descriptor has no
  // object.
  if (FQueryInfo->AddField(std::make_unique<TRelationIdField>(AFieldName, AFieldName, false, ATableAlias, ""), true))
    FSQLQuery->Select()->Add(Column(ATableAlias, AFieldName));
}

// Finds the node whose table row stores a member. If Employee inherits from a concrete Person,
// Person's attribute Name is read from the Person node below the Employee node; if Person is
// abstract, it is read from Employee's own row.
TObjectInfo* TSelectQueryMapper::HolderOf(TObjectInfo* AObject, TModelObject* ADeclaring) const {
  if (ADeclaring == AObject->ModelObject() || ADeclaring->IsAbstract()) return AObject;
  return AObject->GetAncestor(ADeclaring->FullName());
}

// Walks a dotted path to the node that owns its last part and returns that part unchecked. For
// "p.Dept.Name" the root p is found, the step Dept leads to its child node, and Name is left as
// the member name. Nodes that are missing on the way are created.
void TSelectQueryMapper::MapAttribute(const std::string& AttributePath, TObjectInfo*& AObjectInfo,
                                      std::string& AttributeName) {
  std::string path = AttributePath;
  TObjectInfo* object = nullptr;
  size_t dot = AttributePath.find('.');
  if (dot != std::string::npos) {
    // A first part that names a root wins over a relation of the same name. Otherwise the whole
    // path counts from the first root, so with p as the first FROM item "Dept.Name" means the same
    // as "p.Dept.Name".
    object = FQueryInfo->GetObject(AttributePath.substr(0, dot), false);
    if (object) path = AttributePath.substr(dot + 1);
  }
  if (!object) {
    if (FQueryInfo->ObjectCount() == 0)
      throw vcl::Exception("Неверная ссылка на объект: " + AttributePath.substr(0, dot));
    object = FQueryInfo->Objects(0);
  }
  for (;;) {
    dot = path.find('.');
    if (dot == std::string::npos) break;
    std::string step = path.substr(0, dot);
    path.erase(0, dot + 1);
    TModelRelation* relation = FModel->GetObjectRelation(object->ModelObject()->FullName(), step);
    // The child must hang under the node whose row holds the relation, because the join is written
    // with that node's alias.
    object = HolderOf(object, relation->ParentObject());
    TObjectInfo* child = object->GetObject(step, false);
    // An existing node is used again, so several references over the same relation share one join.
    object = child ? child : SelectRelation(object, relation);
  }
  AObjectInfo = object;
  AttributeName = path;
}

// Replaces the bracketed references in a text by columns, adding nodes through MapAttribute where
// a path needs them: "[p.Name] = 'x'" becomes "{T1}.[Name] = 'x'" when p has the alias T1 and its
// own row holds Name. With AutoSelectField the columns are also put into the result.
std::string TSelectQueryMapper::ProcessQueryPart(const std::string& Expression, bool AutoSelectField) {
  std::string text = Expression;
  size_t pos = 0;
  while ((pos = FindReference(text, pos)) != std::string::npos) {
    size_t close = text.find(']', pos + 1);
    if (close == std::string::npos) throw vcl::Exception("Отсутствует правая скобка ] в выражении: " + Expression);
    TObjectInfo* object = nullptr;
    std::string name;
    MapAttribute(text.substr(pos + 1, close - pos - 1), object, name);
    std::string column;
    // These columns are taken from the node the path ends at, so "p.Dept.OID#" gives the ObjectId
    // of the department's node and not that of p.
    if (name == "OID#") {
      column = kObjectId;
    } else if (name == "OWNER#") {
      column = "OwnerId";
    } else if (TModelAttribute* attribute = object->ModelObject()->FindAttribute(name)) {
      // The node is changed to the one that stores the attribute before the alias is read below;
      // otherwise an inherited attribute would be looked for in the wrong table.
      object = HolderOf(object, attribute->ParentObject());
      column = attribute->FieldName();
      if (AutoSelectField && FAllowSelectSystemFields) SelectAttributeField(object, attribute, name, true);
    } else {
      TModelRelation* relation = object->ModelObject()->GetRelation(name);
      if (!relation->IsReference())
        throw vcl::Exception(vcl::Format(
            "В выражении \"%s\" последний элемент должен быть атрибутом или отношением ссылки", {Expression}));
      object = HolderOf(object, relation->ParentObject());
      column = relation->FieldName();
      if (AutoSelectField && FAllowSelectSystemFields) SelectReferenceField(object, relation, name, true);
    }
    std::string replacement = Column(object->TableAlias(), column);
    text.replace(pos, close + 1 - pos, replacement);
    // Continues after the inserted text. It contains a "[" itself, and scanning it again would
    // treat the column as an object reference.
    pos += replacement.size();
  }
  return text;
}

void TSelectQueryMapper::ProcessSelectPart() {
  TSelectExpression* select = FObjectQuery->Select();
  for (int32_t i = 0; i < select->ItemCount(); ++i) {
    TSelectExpressionItem* item = select->Items(i);
    const std::string& expression = item->Expression();
    const std::string& alias = item->Alias();
    if (expression.empty()) throw vcl::Exception("Пустой аргумент в выражении SELECT");
    if (IsExpression(expression)) {
      // Passes false because the expression as a whole is the result column; the columns inside it
      // are not selected separately.
      SelectExpressionField(alias.empty() ? "Expression" : alias, ProcessQueryPart(expression, false));
      continue;
    }
    std::string content = expression.substr(1, expression.size() - 2);
    TObjectInfo* object = nullptr;
    std::string name;
    MapAttribute(content, object, name);
    TModelObject* modelObject = object->ModelObject();
    if (name == "*") {
      if (!alias.empty()) throw vcl::Exception("Фраза AS недопустима после символа *");
      // The star covers the attributes and no references. An inherited attribute is read from the
      // node that stores it but named after the object's path, so the caller sees "p.Name"
      // whichever table it comes from.
      for (int32_t a = 0; a < modelObject->AttributeCount(); ++a) {
        TModelAttribute* attribute = modelObject->Attributes(a);
        SelectAttributeField(HolderOf(object, attribute->ParentObject()), attribute,
                             object->Path() + "." + attribute->Name(), false);
      }
    } else if (IsSystemName(name)) {
      // A system name alone is selected as an expression. Its descriptor has no table alias, so it
      // opens a column of its own even if the node's ObjectId is already selected.
      SelectExpressionField(alias.empty() ? "Expression" : alias, ProcessQueryPart(expression, false));
    } else if (TModelAttribute* attribute = modelObject->FindAttribute(name)) {
      // Without AS the name is the full path, such as "p.Dept.Name", which keeps equal attribute
      // names of different nodes apart.
      SelectAttributeField(HolderOf(object, attribute->ParentObject()), attribute,
                           alias.empty() ? object->Path() + "." + name : alias, false);
    } else {
      TModelRelation* relation = modelObject->GetRelation(name);
      if (!relation->IsReference())
        throw vcl::Exception(vcl::Format(
            "В выражении \"%s\" последний элемент должен быть атрибутом или отношением ссылки", {expression}));
      // The node's system fields may already have selected this reference; the call then just adds
      // a descriptor with the requested name, marked as asked for.
      SelectReferenceField(HolderOf(object, relation->ParentObject()), relation,
                           alias.empty() ? object->Path() + "." + name : alias, false);
    }
  }
}

void TSelectQueryMapper::ProcessJoinPart() {
  TJoinExpression* join = FObjectQuery->Join();
  // Filters are translated in a loop of their own, because a reference in one of them may create a
  // node that another JOIN item names. The lookups below therefore run on the complete tree.
  for (int32_t i = 0; i < join->ItemCount(); ++i) {
    TJoinExpressionItem* item = join->Items(i);
    if (!item->AdditionalFilter().empty()) item->SetAdditionalFilter(ProcessQueryPart(item->AdditionalFilter(), false));
  }
  for (int32_t i = 0; i < join->ItemCount(); ++i) {
    TJoinExpressionItem* item = join->Items(i);
    const std::string& path = item->RelationPath();
    // The path may stand with or without brackets; nodes store it without.
    std::string bare = path.size() >= 2 && path.front() == '[' && path.back() == ']' ? path.substr(1, path.size() - 2)
                                                                                     : path;
    TChildObjectInfo* object = FQueryInfo->FindObjectByPath(bare);
    if (!object) throw vcl::Exception("Неверное выражение для отношения во фразе JOIN запроса:" + path);
    // A path that is just a root's name finds an ancestor node, as that node carries the same
    // path. Such joins keep the default kind and no extra condition.
    if (!object->ModelRelation()->IsGeneralization()) object->SetJoinExpressionItem(item);
  }
}

void TSelectQueryMapper::ProcessQueryTree() {
  // A root and the nodes below it form one FROM item.
  for (int32_t i = 0; i < FQueryInfo->ObjectCount(); ++i) FSQLQuery->From()->Add(VisitNode(FQueryInfo->Objects(i), ""));
}

// Builds the join text from the root outwards. CurrExpression is what has been joined so far; a
// child node adds its own table to it and hands the result to its children in turn. For a root T1
// with an ancestor T2 that holds a relation to T3, T1 is written first, then T2 is joined to it,
// then T3 to the result.
std::string TSelectQueryMapper::VisitNode(TObjectInfo* Node, const std::string& CurrExpression) {
  std::string text = "{" + Node->ModelObject()->TableName() + "} " + Node->TableAlias();
  if (!Node->IsRoot()) {
    auto* child = static_cast<TChildObjectInfo*>(Node);
    TJoinExpressionItem* join = child->JoinExpressionItem();
    std::unique_ptr<TRelation> mapper = CreateRelation(child->ModelRelation(), FDatabaseManager);
    // The default is a left outer join, so an object whose reference is empty keeps its row in the
    // result.
    text = mapper->GetJoinText(CurrExpression, text, child->ParentObject()->TableAlias(), child->TableAlias(),
                               join ? join->JoinType() : jtLeftOuter, join ? join->AdditionalFilter() : "");
  }
  // Children follow their parent because their join condition uses the parent's alias, and each
  // sibling receives the text that already includes the one before.
  for (int32_t i = 0; i < Node->ChildCount(); ++i) text = VisitNode(Node->Children(i), text);
  return text;
}

void TSelectQueryMapper::ProcessSystemFunctions() {
  // These parts have been through ProcessQueryPart by now, so columns stand in brackets and
  // braces, which FindOID skips.
  for (TQueryExpression* part : {FSQLQuery->Where(), FSQLQuery->GroupBy(), FSQLQuery->Having(), FSQLQuery->OrderBy()})
    if (part->ItemCount() > 0) part->SetItemsText(ProcessOIDs(part->ItemsText()));
}

std::string TSelectQueryMapper::ProcessOIDs(const std::string& Expression) {
  std::string text = Expression;
  size_t pos = 0;
  while ((pos = FindOID(text, pos)) != std::string::npos) {
    size_t close = text.find(')', pos + 4);
    if (close == std::string::npos) throw vcl::Exception("Отсутствует правая скобка ) в выражении: " + Expression);
    // The argument names a root, by its FROM alias or by its class name when it has none, and may
    // have spaces around it; an unknown name raises. With p at alias T1, "OID( p )" becomes
    // "{T1}.[ObjectId]".
    TObjectInfo* root = FQueryInfo->GetObject(Trim(std::string_view(text).substr(pos + 4, close - pos - 4)), true);
    std::string replacement = Column(root->TableAlias(), kObjectId);
    text.replace(pos, close + 1 - pos, replacement);
    pos += replacement.size();
  }
  return text;
}

// Limits the query to the objects linked to one master. The first root is taken as the detail
// object, so FROM must have been processed. The relation's mapper supplies the condition with "%s"
// in the master's place, along with the table and field of the link id.
void TSelectQueryMapper::ProcessMasterDetail(const TMasterDetailRelation& MasterDetailRelation) {
  TModelRelation* relation =
      FModel->GetObjectRelation(MasterDetailRelation.ObjectClassName(), MasterDetailRelation.ObjectRelationName());
  std::unique_ptr<TRelation> mapper = CreateRelation(relation, FDatabaseManager);
  std::string fromExpr, relationIdTable, relationIdFieldName;
  std::string condition =
      mapper->GetMasterDetailText(FQueryInfo->Objects(0)->TableAlias(), fromExpr, relationIdTable, relationIdFieldName);
  std::string master;
  if (auto* fixed = dynamic_cast<const TStaticMasterDetailRelation*>(&MasterDetailRelation)) {
    // A fixed master is known now, so its id goes into the text as a number.
    master = std::to_string(fixed->ParentObjectId());
  } else {
    const std::string& field = static_cast<const TDynamicMasterDetailRelation&>(MasterDetailRelation).MasterFieldName();
    // The name becomes a parameter of the statement: a word, nothing else.
    bool word = !field.empty();
    for (char c : field) word = word && IsWordChar(c);
    if (!word) throw vcl::Exception(vcl::Format("Неверное имя поля главного набора данных: \"%s\"", {field}));
    // The name goes in as a parameter, so the value can follow the current row of the master data
    // source without a new translation.
    master = ":" + field;
  }
  // Replaces the first "%s" by hand and leaves the rest of the condition as it is.
  size_t place = condition.find("%s");
  if (place != std::string::npos) condition.replace(place, 2, master);
  TQueryExpression* where = FSQLQuery->Where();
  // The parentheses keep an OR in the query's own filter together; AND binds tighter, so "a OR b"
  // next to the link condition would otherwise let in rows of other masters.
  if (where->ItemCount() > 0) where->SetItemsText("(" + where->ItemsText() + ")");
  where->Add(condition);
  // Some relations need a further table in FROM for the condition; an empty text means that none
  // is needed.
  if (!fromExpr.empty()) FSQLQuery->From()->Add(fromExpr);
  // The link id is one more plain column, so it is left out of aggregate queries like the system
  // fields.
  if (FAllowSelectSystemFields) SelectRelationIdField(relationIdTable, relationIdFieldName);
}

}  // namespace zb
