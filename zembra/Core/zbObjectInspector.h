// Unit zbObjectInspector: a read-only tree of objects with their attribute
// values and, level after level on demand, the objects they are related to.
// Object and relation nodes get one empty placeholder child so that they can
// be expanded; their real children are made on the first expansion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ComCtrls.h"
#include "zembra/Core/zbIObjects.h"

namespace zb {

// What an object or relation node stands for.
class TNodeData : public vcl::TObject {
 public:
  // An object node.
  explicit TNodeData(TzbRef<IzbObject> object) : FObject(std::move(object)), FIsRootObject(true) {}
  // A relation node: the owning object and the relation.
  TNodeData(TzbRef<IzbObject> object, std::string relationName)
      : FObject(std::move(object)), FRelationName(std::move(relationName)) {}

  const TzbRef<IzbObject>& Object() const { return FObject; }
  const std::string& RelationName() const { return FRelationName; }
  bool IsRootObject() const { return FIsRootObject; }

 private:
  TzbRef<IzbObject> FObject;
  std::string FRelationName;
  bool FIsRootObject = false;
};

class TzbCustomObjectInspector : public vcl::TCustomTreeView {
 public:
  explicit TzbCustomObjectInspector(vcl::TComponent* owner);
  ~TzbCustomObjectInspector() override;

  int32_t RelationImageIndex = -1;
  int32_t ObjectImageIndex = -1;
  int32_t AttributeImageIndex = -1;
  int32_t ChildObjectImageIndex = -1;

  int32_t ObjectCount() const { return FObjects->GetCount(); }
  TzbRef<IzbObject> Objects(int32_t index) const { return FObjects->GetObjects(index); }
  // The object of the selected node (the owner for a relation node); nil
  // without selection or on an attribute node.
  TzbRef<IzbObject> SelectedObject() const;
  // The data of a node, nil for attribute and placeholder nodes.
  TNodeData* NodeData(vcl::TTreeNode* node) const;

  // Shows one object (nothing for nil) or every object of the list.
  void ShowObject(const TzbRef<IzbObject>& object);
  void ShowObjects(const TzbRef<IzbObjectList>& objects);
  // Frees the node data, removes every node and empties Objects.
  void Clear();

 protected:
  virtual void ShowObjectInternal(int32_t objectIndex);
  virtual std::string ObjectToText(const TzbRef<IzbObject>& object);
  virtual std::string ObjectAttributeToText(const TzbRef<IzbObject>& object, const std::string& attributeName);
  virtual void ShowObjectNodes(vcl::TTreeNode* node, const TzbRef<IzbObject>& object);
  virtual std::string ObjectRelationToText(const TzbRef<IzbObject>& object, const std::string& relationName);
  virtual std::string ChildObjectToText(const TzbRef<IzbObject>& object, const std::string& relationName,
                                        int32_t childIndex);
  virtual void ShowObjectsInternal();
  bool CanExpand(vcl::TTreeNode* node) override;

  // A node with data that the inspector owns, and its placeholder child.
  vcl::TTreeNode* AddDataNode(vcl::TTreeNode* parent, const std::string& text, std::unique_ptr<TNodeData> data,
                              int32_t imageIndex);
  bool WasExpanded(vcl::TTreeNode* node) const;
  void ShowChildNodes(vcl::TTreeNode* node);
  void SortTree();

 private:
  TzbRef<IzbObjectList> FObjects;
  std::vector<std::unique_ptr<TNodeData>> FNodeData;
};

class TzbObjectInspector : public TzbCustomObjectInspector {
 public:
  using TzbCustomObjectInspector::TzbCustomObjectInspector;
};

}  // namespace zb
