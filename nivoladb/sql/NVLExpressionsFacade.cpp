// The expression object: the tree, the storage layer's entry points (filters,
// Locate, the any-record test), evaluation and binding.
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/Variants.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {
// Wraps an expression tree in one object that the storage layer can build, bind to a cursor and
// evaluate. The tree comes from a constructor, from AddNode or from the two ParseFor methods,
// which build comparisons directly from field names and values. After binding, AssignCursorBuffer
// points the fields at a record, and GetValue or GetResult evaluates the root. FBufferFields
// caches plain pointers to the field nodes inside the tree, so code that changes the tree has to
// drop that list first and collect it again once the tree is complete.
bool IsAndNode(const TNVLExprNode* node) {
  return node && node->Operator() == doAND && dynamic_cast<const TNVLExprNodeBoolean*>(node);
}

// The SQL engine's expressions serve the storage layer from the moment the
// library is loaded.
struct TInstallFactory {
  // Runs during static initialization. The language fixes no order between source files there, so
  // static initializers elsewhere cannot count on the factory being set.
  TInstallFactory() { ExpressionFactory = &TNVLSQLExpression::Make; }
} InstallFactory;
}  // namespace

TNVLSQLExpression::TNVLSQLExpression() = default;

TNVLSQLExpression::TNVLSQLExpression(std::unique_ptr<TNVLExprNode> node) : FRootNode(std::move(node)) {}

TNVLSQLExpression::~TNVLSQLExpression() = default;

void TNVLSQLExpression::Clear() {
  // The list points into the tree, so it is dropped before the nodes are destroyed.
  ForgetBufferFields();
  FRootNode.reset();
}

// Walks the tree with an explicit stack and lists its field nodes, so that AssignCursorBuffer can
// reach them directly. The list is all or nothing: one node of an unlisted kind makes the walk
// give up.
void TNVLSQLExpression::CollectBufferFields() {
  FBufferFields.clear();
  // Stays false until the whole tree has been visited. After an early return the list may be
  // partly filled, and this flag keeps it from being used.
  FBufferFieldsKnown = false;
  if (!FRootNode) return;
  std::vector<TNVLExprNode*> pending{FRootNode.get()};
  while (!pending.empty()) {
    TNVLExprNode* node = pending.back();
    pending.pop_back();
    if (auto* field = dynamic_cast<TNVLExprNodeField*>(node)) {
      FBufferFields.push_back(field);
      continue;
    }
    if (!dynamic_cast<TNVLExprNodeConst*>(node) && !dynamic_cast<TNVLExprNodeBoolean*>(node) &&
        !dynamic_cast<TNVLExprNodeComparison*>(node))
      return;  // another kind of node may want the buffer itself
    // Children come off the stack in reverse order, which does no harm because each field receives
    // the same buffer.
    for (int32_t i = 0; i < node->ChildCount(); ++i) pending.push_back(node->Child(i));
  }
  FBufferFieldsKnown = true;
}

// A boolean node without operands sets no condition and counts as empty, just like a missing tree.
bool TNVLSQLExpression::IsEmpty() {
  if (!FRootNode) return true;
  return dynamic_cast<TNVLExprNodeBoolean*>(FRootNode.get()) && FRootNode->ChildCount() == 0;
}

bool TNVLSQLExpression::IsField() const { return dynamic_cast<TNVLExprNodeField*>(FRootNode.get()) != nullptr; }

void TNVLSQLExpression::GetFieldInfo(std::string& tableName, std::string& fieldName) const {
  // The cast also gives null for a missing tree, so an empty expression raises the same error as a
  // root of another kind.
  auto* field = dynamic_cast<TNVLExprNodeField*>(FRootNode.get());
  if (!field) throw ENVLException(30198, "Node is not field");
  tableName = field->TableName();
  fieldName = field->FieldName();
}

// Takes ownership of the raw pointer at once, so the node is freed if a later step throws. The
// first node becomes the root and later ones become its children, whatever kind the root is.
void TNVLSQLExpression::AddNode(TNVLExprNode* node) {
  ForgetBufferFields();
  std::unique_ptr<TNVLExprNode> owned(node);
  if (!FRootNode)
    FRootNode = std::move(owned);
  else
    FRootNode->AddChild(std::move(owned));
}

// Joins the other expression to this one with AND and leaves the other without a tree. If the
// other is empty, nothing changes on either side.
void TNVLSQLExpression::AddAndMoveNodesFromExpression(TNVLSQLExpression& other) {
  if (!other.FRootNode) return;
  ForgetBufferFields();
  other.ForgetBufferFields();
  if (!FRootNode) {
    FRootNode = std::move(other.FRootNode);
    return;
  }
  // A root of another kind becomes the first operand of a new AND: "a OR b" joined with "c" has to
  // mean "(a OR b) AND c", not a third operand of the OR.
  if (!IsAndNode(FRootNode.get()))
    FRootNode = std::make_unique<TNVLExprNodeBoolean>(doAND, std::move(FRootNode), true, false);
  // The moved root may itself be an AND, which leaves one AND nested in another; the next call
  // flattens that.
  FRootNode->AddChild(std::move(other.FRootNode));
  MoveAndNodesToRoot();
}

void TNVLSQLExpression::MoveAndNodesToRoot() {
  if (!IsAndNode(FRootNode.get())) return;
  bool nested = false;
  // Looking at the direct children is enough: a deeper AND that can be merged is reached only
  // through an AND at this level.
  for (int32_t i = 0; i < FRootNode->ChildCount() && !nested; ++i) nested = IsAndNode(FRootNode->Child(i));
  if (!nested) return;
  ForgetBufferFields();
  // The operands in order; an AND operand gives way to its own operands, which
  // join the end of the list and are examined in their turn. One pass, however
  // many AND nodes there are.
  std::deque<std::unique_ptr<TNVLExprNode>> pending;
  // Moves each operand out and leaves an empty slot, so the child count stays the same while the
  // loop runs.
  for (int32_t i = 0; i < FRootNode->ChildCount(); ++i) pending.push_back(FRootNode->ReplaceChild(i, nullptr));
  auto root = std::make_unique<TNVLExprNodeBoolean>(doAND, true, false);
  while (!pending.empty()) {
    std::unique_ptr<TNVLExprNode> node = std::move(pending.front());
    pending.pop_front();
    if (IsAndNode(node.get())) {
      // The order can change: operands A, AND(B, C) and D end up as A, D, B, C. The emptied AND
      // node is destroyed at the end of this pass.
      for (int32_t i = 0; i < node->ChildCount(); ++i) pending.push_back(node->ReplaceChild(i, nullptr));
      continue;
    }
    root->AddChild(std::move(node));
  }
  FRootNode = std::move(root);
}

// ---------------------------------------------------------------------------
// Storage-layer entry points
// ---------------------------------------------------------------------------

void TNVLSQLExpression::ParseForLocate(TNVLCursor* cursor, const std::string& keyFields,
                                       const vcl::Variant& keyValues, bool caseInsensitive, bool partialKey) {
  // The old tree is gone before the arguments are checked, so a call that fails on the counts
  // leaves the expression empty.
  Clear();
  FCursor = cursor;
  FRawNullResult = false;
  std::vector<std::string> names;
  FillFieldNames(names, keyFields);
  // The array need not start at 0: bounds 1 to 3 give 3 - 1 + 1 = 3 values. A value that is no
  // array counts as one.
  const int32_t valueCount = keyValues.IsArray() ? keyValues.ArrayHighBound() - keyValues.ArrayLowBound() + 1 : 1;
  const int32_t nameCount = static_cast<int32_t>(names.size());
  if (nameCount != valueCount)
    throw ENVLException(30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                        {nameCount, valueCount});
  std::unique_ptr<TNVLExprNode> root;
  // A single field needs no AND node; its comparison becomes the root itself.
  if (nameCount > 1) root = std::make_unique<TNVLExprNodeBoolean>(doAND, true, false);
  for (int32_t i = 0; i < nameCount; ++i) {
    const vcl::Variant& value = keyValues.IsArray() ? keyValues.GetElement(keyValues.ArrayLowBound() + i) : keyValues;
    auto field = std::make_unique<TNVLExprNodeField>(cursor, names[static_cast<size_t>(i)], "");
    auto constant = std::make_unique<TNVLExprNodeConst>();
    const TNVLBaseFieldType type = field->BaseFieldType();
    // A plain number given for a date or time field is taken as a date serial, days with the time
    // as a fraction, and is turned into a date value so that the constant is of the same kind as
    // the field.
    const bool dateField = type == bftDate || type == bftTime || type == bftDateTime;
    const vcl::TVarType vt = value.VType();
    if (dateField && (vt == vcl::varInteger || vt == vcl::varDouble))
      constant->Holder().SetDataAsVariant(vcl::Variant::FromDate(value.AsDouble()));
    else
      constant->Holder().SetDataAsVariant(value);
    // Each pair becomes an equality comparison; the case and partial key options go to all of them
    // alike.
    auto comparison = std::make_unique<TNVLExprNodeComparison>(doEQ, std::move(field), std::move(constant), false,
                                                               caseInsensitive, partialKey);
    if (root)
      root->AddChild(std::move(comparison));
    else
      root = std::move(comparison);
  }
  if (root) root->PatchWideStrings();
  FRootNode = std::move(root);
  // Has to come after the tree is stored and patched, since it walks FRootNode and keeps pointers
  // to its nodes.
  CollectBufferFields();
}

// Builds a tree of one comparison between a field and a constant, with the operator given by the
// caller and the case-insensitive and partial key options off.
void TNVLSQLExpression::ParseForIsAnyRecordMatchCondition(TNVLCursor* cursor, const std::string& fieldName,
                                                          TNVLDataOperator op, const TNVLVariant& value) {
  Clear();
  FCursor = cursor;
  FRawNullResult = false;
  auto field = std::make_unique<TNVLExprNodeField>(cursor, fieldName, "");
  auto constant = std::make_unique<TNVLExprNodeConst>();
  constant->Holder().Assign(value, true);
  auto root = std::make_unique<TNVLExprNodeComparison>(op, std::move(field), std::move(constant), false, false, false);
  root->PatchWideStrings();
  FRootNode = std::move(root);
  CollectBufferFields();
}

// ---------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------

TNVLVariant* TNVLSQLExpression::GetValue(bool keepNull) {
  // Without a tree there is no value, and the caller gets a null pointer. Otherwise the pointer
  // leads to the root node's own value, which the next evaluation replaces.
  if (!FRootNode) return nullptr;
  TNVLVariant& value = FRootNode->GetDataValue();
  if (value.GetIsNull() && !keepNull) {
    // A borrowed value, or one of another type, is reset to a logical first, so that false is not
    // written into storage the value does not own.
    if (value.Borrowed() || value.DataType() != bftLogical) value.Clear(bftLogical);
    value.SetDataAsBoolean(false);
  }
  return &value;
}

// Evaluates the tree as a condition. Unlike GetValue, a missing tree is an error here, while a
// NULL result counts as false.
bool TNVLSQLExpression::GetResult() {
  if (!FRootNode) throw ENVLException(30110, "Value is Null");
  TNVLVariant& value = FRootNode->GetDataValue();
  if (value.GetIsNull()) return false;
  // A logical held in two bytes is read directly, and any nonzero word is true. The copy through
  // memcpy avoids assumptions about the alignment of the data.
  if (value.DataType() == bftLogical && value.DataSize() == 2) {
    uint16_t raw;
    std::memcpy(&raw, value.Data(), 2);
    return raw != 0;
  }
  return value.GetDataAsBoolean();
}

bool TNVLSQLExpression::IsAggregated() { return FRootNode && FRootNode->IsAggregated(); }

void TNVLSQLExpression::Init() {
  if (FRootNode) FRootNode->Init();
}

void TNVLSQLExpression::Accumulate() {
  if (FRootNode) FRootNode->Accumulate();
}

TNVLAdvancedFieldType TNVLSQLExpression::GetDataType() { return FRootNode ? FRootNode->GetDataType() : aftUnknown; }

int32_t TNVLSQLExpression::GetDataSize() { return FRootNode ? FRootNode->GetDataSize() : 0; }

int32_t TNVLSQLExpression::GetPrecision() { return FRootNode ? FRootNode->GetPrecision() : 0; }

// An expression without a tree refers to no field that the grouping could lack, so it is accepted.
bool TNVLSQLExpression::CanBeUsedInGroupBy(const std::string& groupByFields) {
  return !FRootNode || FRootNode->CanBeUsedInGroupBy(groupByFields);
}

void TNVLSQLExpression::AssignCursor(TNVLCursor* cursor, TNVLAO* outerAO, TNVLCursor* outerCursor) {
  if (!FRootNode) return;
  // The order matters: binding settles the columns, patching works on the bound types, and the
  // field list is taken from the finished tree.
  FRootNode->AssignCursor(cursor, outerAO, outerCursor);
  FRootNode->PatchWideStrings();
  CollectBufferFields();
}

void TNVLSQLExpression::AssignCursorBuffer(uint8_t* buffer, bool outer) {
  if (!FRootNode) return;
  // Only the buffer changes, never a column's type: nothing to patch.
  if (FBufferFieldsKnown) {
    // The shortcut for trees made only of fields, constants, boolean and comparison nodes: the
    // fields are set directly. Other trees take the walk from the root below.
    for (TNVLExprNodeField* field : FBufferFields) field->AssignCursorBuffer(buffer, outer);
    return;
  }
  FRootNode->AssignCursorBuffer(buffer, outer);
}

// ---------------------------------------------------------------------------
// Unit routines
// ---------------------------------------------------------------------------

TNVLAdvancedFieldType TNVLSQLExpression::GetFieldType(const std::string& typeName) {
  // The name is upper-cased and compared exactly with the table, so a row's name has to be in
  // upper case to be found. An unknown name gives aftUnknown, not an error.
  const std::string name = vcl::AnsiUpperCase(typeName);
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (row.Name == name) return row.AdvancedType;
  return aftUnknown;
}

// Splits at semicolons, trims and upper-cases: "id; Name" gives ID and NAME.
void TNVLSQLExpression::FillFieldNames(std::vector<std::string>& list, const std::string& names) {
  list.clear();
  size_t start = 0;
  // A semicolon at the end adds no empty name, so "A;" gives one entry, but "A;;B" gives three
  // with an empty one in the middle. ParseForLocate compares this count with the number of values.
  while (start < names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string piece = names.substr(start, end - start);
    const size_t first = piece.find_first_not_of(" \t\r\n");
    const size_t last = piece.find_last_not_of(" \t\r\n");
    // A blank piece has no first character to start from, and substr with npos as its start would
    // throw, so it becomes an empty name.
    piece = first == std::string::npos ? std::string() : piece.substr(first, last - first + 1);
    list.push_back(vcl::AnsiUpperCase(piece));
    start = end + 1;
  }
}

}  // namespace nvl
