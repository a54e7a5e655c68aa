/*
 * Builds a tree over a list of objects and fills each level only when its node is first expanded.
 * ShowObject and ShowObjects fill the list, and ShowObjectsInternal makes the root nodes from it.
 * CanExpand then calls ShowChildNodes, which swaps the placeholder for real children. Tree nodes
 * hold plain pointers to node data owned by FNodeData, so both must be emptied together, nodes
 * first.
 */
#include "zembra/Core/zbObjectInspector.h"

#include <cstring>

#include "zembra/Core/zbModel.h"
#include "zembra/Core/zbObjects.h"

namespace zb {

TzbCustomObjectInspector::TzbCustomObjectInspector(vcl::TComponent* owner)
    : vcl::TCustomTreeView(owner), FObjects(new TzbObjectList) {
  ReadOnly = true;
}

TzbCustomObjectInspector::~TzbCustomObjectInspector() { Clear(); }

TNodeData* TzbCustomObjectInspector::NodeData(vcl::TTreeNode* node) const {
  return node ? static_cast<TNodeData*>(node->Data) : nullptr;
}

TzbRef<IzbObject> TzbCustomObjectInspector::SelectedObject() const {
  TNodeData* data = NodeData(Selected());
  return data ? data->Object() : TzbRef<IzbObject>();
}

// The nodes go before FNodeData because their Data pointers refer into it.
void TzbCustomObjectInspector::Clear() {
  vcl::TCustomTreeView::Clear();
  FNodeData.clear();
  FObjects->Clear();
}

void TzbCustomObjectInspector::ShowObject(const TzbRef<IzbObject>& object) {
  Clear();
  if (!object) return;
  FObjects->Add(object);
  ShowObjectsInternal();
}

// A nil list still runs the display step and leaves an empty tree.
void TzbCustomObjectInspector::ShowObjects(const TzbRef<IzbObjectList>& objects) {
  Clear();
  if (objects)
    for (int32_t i = 0; i < objects->GetCount(); ++i) FObjects->Add(objects->GetObjects(i));
  ShowObjectsInternal();
}

void TzbCustomObjectInspector::ShowObjectsInternal() {
  BeginUpdate();
  try {
    // Only nodes and their data are dropped here. FObjects stays, since the roots are rebuilt from
    // it.
    vcl::TCustomTreeView::Clear();
    FNodeData.clear();
    for (int32_t i = 0; i < FObjects->GetCount(); ++i) ShowObjectInternal(i);
    SortTree();
    // Selecting after the sort picks the node that ends up first, not the first one added.
    if (Count() > 0) SetSelected(Items(0));
  } catch (...) {
    // EndUpdate has to match BeginUpdate on the error path too.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

vcl::TTreeNode* TzbCustomObjectInspector::AddDataNode(vcl::TTreeNode* parent, const std::string& text,
                                                      std::unique_ptr<TNodeData> data, int32_t imageIndex) {
  // The node keeps the raw pointer. Moving the unique_ptr into the vector, or the vector growing
  // later, does not change the address of the data itself.
  vcl::TTreeNode* node = AddChild(parent, text, data.get());
  FNodeData.push_back(std::move(data));
  node->ImageIndex = node->SelectedIndex = imageIndex;
  AddChild(node, "");  // the placeholder
  return node;
}

void TzbCustomObjectInspector::ShowObjectInternal(int32_t objectIndex) {
  TzbRef<IzbObject> object = FObjects->GetObjects(objectIndex);
  AddDataNode(nullptr, ObjectToText(object), std::make_unique<TNodeData>(object), ObjectImageIndex);
}

// Gives text such as "Person:12" for object 12 of class Person.
std::string TzbCustomObjectInspector::ObjectToText(const TzbRef<IzbObject>& object) {
  return object->GetClassName() + ":" + std::to_string(object->GetObjectId());
}

std::string TzbCustomObjectInspector::ObjectAttributeToText(const TzbRef<IzbObject>& object,
                                                            const std::string& attributeName) {
  TzbRef<IzbProperty> property = object->GetProperties(attributeName);
  // Tested before GetAsString so that a blob's content is not turned into node text.
  if (property->GetIsBlob()) return attributeName + ":(blob)";
  return attributeName + ":" + property->GetAsString();
}

std::string TzbCustomObjectInspector::ObjectRelationToText(const TzbRef<IzbObject>& object,
                                                           const std::string& relationName) {
  return relationName + " (" + std::to_string(object->GetProperties(relationName)->GetCount()) + ")";
}

std::string TzbCustomObjectInspector::ChildObjectToText(const TzbRef<IzbObject>& object,
                                                        const std::string& relationName, int32_t childIndex) {
  return ObjectToText(object->GetProperties(relationName)->GetAsObjects()->GetObjects(childIndex));
}

void TzbCustomObjectInspector::ShowObjectNodes(vcl::TTreeNode* node, const TzbRef<IzbObject>& object) {
  TDomainModel* model = object->GetParentClass()->GetDatabase()->GetModel();
  TModelObject* cls = model->GetObject(object->GetClassName(), "");
  for (int32_t i = 0; i < cls->AttributeCount(); ++i) {
    vcl::TTreeNode* child = AddChild(node, ObjectAttributeToText(object, cls->Attributes(i)->Name()));
    child->ImageIndex = child->SelectedIndex = AttributeImageIndex;
  }
  for (int32_t i = 0; i < cls->RelationCount(); ++i) {
    const std::string& name = cls->Relations(i)->Name();
    // Relations without related objects get no node, so a relation node has something to show when
    // it is made.
    if (object->GetProperties(name)->GetCount() == 0) continue;
    AddDataNode(node, ObjectRelationToText(object, name), std::make_unique<TNodeData>(object, name),
                RelationImageIndex);
  }
}

// The placeholder is recognised by having neither text nor data. Attribute nodes have text with at
// least a colon, and object and relation nodes have data, so real children are not mistaken for
// it. A node without children counts as not expanded.
bool TzbCustomObjectInspector::WasExpanded(vcl::TTreeNode* node) const {
  vcl::TTreeNode* first = node->GetFirstChild();
  return first && (!first->Text().empty() || first->Data != nullptr);
}

bool TzbCustomObjectInspector::CanExpand(vcl::TTreeNode* node) {
  bool allow = vcl::TCustomTreeView::CanExpand(node);
  if (allow && !WasExpanded(node)) ShowChildNodes(node);
  return allow;
}

void TzbCustomObjectInspector::ShowChildNodes(vcl::TTreeNode* node) {
  BeginUpdate();
  try {
    // Removed before the real children are added, otherwise it would remain among them and could
    // sort to the front as an empty entry.
    if (vcl::TTreeNode* placeholder = node->GetFirstChild()) placeholder->Delete();
    TNodeData* data = NodeData(node);
    if (data && data->IsRootObject()) {
      ShowObjectNodes(node, data->Object());
    } else if (data) {
      // Related objects become object nodes with their own placeholders. Objects that refer to
      // each other therefore cause no endless recursion, as each further level waits for its own
      // expansion.
      TzbRef<IzbPropertyObjects> related = data->Object()->GetProperties(data->RelationName())->GetAsObjects();
      for (int32_t i = 0; i < related->GetCount(); ++i)
        AddDataNode(node, ChildObjectToText(data->Object(), data->RelationName(), i),
                    std::make_unique<TNodeData>(related->GetObjects(i)), ChildObjectImageIndex);
    }
    SortTree();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TzbCustomObjectInspector::SortTree() {
  // Attributes (no data) first, then by text as bytes.
  CustomSort([](vcl::TTreeNode* a, vcl::TTreeNode* b) {
    bool da = a->Data != nullptr, db = b->Data != nullptr;
    if (da != db) return da ? 1 : -1;
    const std::string &ta = a->Text(), &tb = b->Text();
    // Compares the common length first; on a tie the shorter text goes first. Numbers are ordered
    // as text: "Item:1" comes before "Item:10", and "Item:10" before "Item:9".
    int c = std::memcmp(ta.data(), tb.data(), std::min(ta.size(), tb.size()));
    if (c != 0) return c;
    return ta.size() < tb.size() ? -1 : ta.size() > tb.size() ? 1 : 0;
  });
}

}  // namespace zb
