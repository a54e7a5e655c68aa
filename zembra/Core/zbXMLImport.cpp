/*
 * Fills an object space from the elements of an XML document. BeforeExecute gets the document
 * ready; DoExecute then sends the children of the root element through ReadRootObject and
 * afterwards each object recorded there through ReadObject, which descends into relations
 * recursively. FRootObjects and FEmbeddedObjects link ids in the document to the objects made for
 * them, and the GetChildObject of TzbXMLImport consults both before it turns to the object space.
 * The relation pass therefore needs the whole attribute pass behind it.
 */
#include "zembra/Core/zbXMLImport.h"

namespace zb {

// ---------------------------------------------------------------------------
// TzbCustomXMLImport
// ---------------------------------------------------------------------------

IzbObjectSpace& TzbCustomXMLImport::Space() {
  // A space set by the host wins, and the model is then not asked for one here.
  if (FObjectSpace) return *FObjectSpace;
  ModelNeeded();
  TzbRef<IzbObjectSpace> space = Model()->ObjectSpace();
  if (!space) throw vcl::Exception("Не задано пространство объектов для " + Name());
  // The model owns its object space for as long as the import may use it.
  return *space;
}

void TzbCustomXMLImport::BeforeExecute() {
  TzbXMLImportExport::BeforeExecute();
  Open();
  // Called after Open, so that a handler already finds the document loaded.
  if (OnBeforeImport) OnBeforeImport(this);
}

// A document without a root element counts as none.
void TzbCustomXMLImport::Open() {
  if (FInputStream)
    LoadFromStream(*FInputStream);
  else if (!FInputFileName.empty())
    LoadFromFile(FInputFileName);
  else if (!FXMLDocument || !FXMLDocument->DocumentElement())
    throw vcl::Exception("Не задан документ XML для импорта в " + Name());
}

TModelObject* TzbCustomXMLImport::GetObjectFromNode(vcl::TXMLNode node, int32_t& documentId) const {
  std::string name = node.NodeName();
  TModelObject* cls = FindClassByXMLName(name);
  // The model's own error names the class.
  if (!cls) cls = DomainModel()->GetObject(GetOriginalName(name), "");
  vcl::Variant id = node.Attributes(ObjectIdAttributeName());
  // An element without an id gives 0, which GetChildObject treats as nothing to match.
  documentId = id.IsNull() ? 0 : vcl::StrToInt(id.AsString());
  return cls;
}

// A nil result leaves an object out: ReadRootObject then records nothing, and ReadObjectRelations
// adds nothing to the relation.
TzbRef<IzbObject> TzbCustomXMLImport::GetObjectInstance(const TModelObject& cls, int32_t objectId) {
  if (objectId < 0) return TzbRef<IzbObject>();
  if (objectId > 0) return Space().GetObject(cls.FullName(), objectId);
  return Space().CreateObject(cls.FullName());
}

// Root objects come with withAttributes false, since ReadRootObject has read their attributes by
// then. The event fires last, when the relations are filled too.
void TzbCustomXMLImport::ReadObject(const TzbRef<IzbObject>& object, vcl::TXMLNode node, bool withAttributes) {
  if (withAttributes) ReadObjectAttributes(object, node);
  ReadObjectRelations(object, node);
  if (OnAfterObjectImport) OnAfterObjectImport(this, object);
}

void TzbCustomXMLImport::ReadObjectAttributes(const TzbRef<IzbObject>& object, vcl::TXMLNode node) {
  bool skip = false;
  if (OnAttributesImport) OnAttributesImport(this, object, node, skip);
  if (skip) return;
  TModelObject* cls = DomainModel()->GetObject(object->GetClassName(), "");
  // The name is tried as written before underscores are taken for spaces: "Unit_Price" first, then
  // "Unit Price".
  auto attributeOf = [&](const std::string& xmlName) {
    TModelAttribute* a = FindAttributeByXMLName(*cls, xmlName);
    return a ? a : cls->GetAttribute(GetOriginalName(xmlName));
  };
  for (int32_t i = 0; i < node.AttributeCount(); ++i) {
    std::string name = node.AttributeName(i);
    // The id belongs to the document and is not a value of the object.
    if (name == ObjectIdAttributeName()) continue;
    TModelAttribute* attribute = attributeOf(name);
    SetAttributeValue(*object->GetProperties(attribute->Name()), *attribute, node.AttributeValue(i));
  }
  // Memo and blob values are child elements marked by their type attribute; children without it
  // are relations and are left to ReadObjectRelations.
  for (int32_t i = 0; i < node.ChildCount(); ++i) {
    vcl::TXMLNode child = node.ChildNodes(i);
    vcl::Variant type = child.Attributes("type");
    if (type.IsNull()) continue;
    std::string kind = type.AsString();
    if (kind != XMLMemoType && kind != XMLBlobType) continue;
    TModelAttribute* attribute = attributeOf(child.LocalName());
    SetAttributeValue(*object->GetProperties(attribute->Name()), *attribute, child.Text());
  }
}

// A relation with no element in the document keeps its contents, while an empty element clears it.
// A child skipped by OnRelationImport is missing afterwards, because the relation is emptied
// before its children are looked at.
void TzbCustomXMLImport::ReadObjectRelations(const TzbRef<IzbObject>& object, vcl::TXMLNode node) {
  TModelObject* cls = DomainModel()->GetObject(object->GetClassName(), "");
  for (int32_t i = 0; i < node.ChildCount(); ++i) {
    vcl::TXMLNode relationNode = node.ChildNodes(i);
    if (relationNode.HasAttribute("type")) continue;
    TModelRelation* relation = FindRelationByXMLName(*cls, relationNode.LocalName());
    if (!relation) relation = cls->GetRelation(GetOriginalName(relationNode.LocalName()));
    TzbRef<IzbProperty> property = object->GetProperties(relation->Name());
    // The document lists the whole relation. Composition parts belong to their
    // owner and go with it; other related objects only leave the relation.
    property->GetAsObjects()->DeleteAll(!relation->IsComposition());
    for (int32_t k = 0; k < relationNode.ChildCount(); ++k) {
      vcl::TXMLNode childNode = relationNode.ChildNodes(k);
      bool skip = false;
      if (OnRelationImport) OnRelationImport(this, object, relation->Name(), childNode, skip);
      if (skip) continue;
      if (relation->IsComposition()) {
        // The part is created as the relation's target class; an element
        // naming another class cannot be read as one.
        int32_t documentId = 0;
        TModelObject* partClass = GetObjectFromNode(childNode, documentId);
        // The classes are compared by pointer, so even a descendant of the target class is
        // refused.
        if (partClass != relation->TargetObject())
          throw vcl::Exception(vcl::Format("Объект класса \"%s\" не может быть значением свойства \"%s\" класса \"%s\"",
                                           {partClass->FullName(), relation->Name(), cls->FullName()}));
        TzbRef<IzbObject> child = property->Add();
        ReadObject(child, childNode, true);
      } else if (TzbRef<IzbObject> child = GetChildObject(object, relation->Name(), childNode)) {
        // This also runs for a plain reference. An element with nothing but an id sets no values,
        // yet OnAfterObjectImport fires for the object once more.
        ReadObject(child, childNode, true);
        property->Add(child);
      }
    }
  }
}

TzbRef<IzbObject> TzbCustomXMLImport::GetChildObject(const TzbRef<IzbObject>& object, const std::string& relation,
                                                     vcl::TXMLNode childNode) {
  int32_t id = 0;
  TModelObject* cls = GetObjectFromNode(childNode, id);
  // The handler receives the document id and may replace it: a negative id drops the child, 0
  // creates a new object, a positive one fetches the stored object.
  if (OnChildObjectImport) OnChildObjectImport(this, object, relation, childNode, id);
  return GetObjectInstance(*cls, id);
}

// ---------------------------------------------------------------------------
// TzbXMLImport
// ---------------------------------------------------------------------------

TzbRef<IzbObject> TzbXMLImport::RootObjects(int32_t index) const { return RootObjectRecord(index).RootObject; }

const TRootObject& TzbXMLImport::RootObjectRecord(int32_t index) const {
  if (index < 0 || index >= RootObjectCount()) vcl::RaiseListIndexError(index);
  return FRootObjects[static_cast<size_t>(index)];
}

void TzbXMLImport::BeforeExecute() {
  // The records of the last run hold nodes of a document that Open may replace, so they go first.
  FRootObjects.clear();
  FEmbeddedObjects.clear();
  TzbCustomXMLImport::BeforeExecute();
}

void TzbXMLImport::DoExecute() {
  IzbObjectSpace& space = Space();
  vcl::TXMLNode root = FXMLDocument->DocumentElement();
  // Started outside the try block, so that a transaction that failed to start is not rolled back.
  space.StartTransaction();
  try {
    int32_t count = root.ChildCount();
    for (int32_t i = 0; i < count; ++i) {
      ReadRootObject(root.ChildNodes(i));
      DoProgress(psMain, i, count);
    }
    int32_t roots = RootObjectCount();
    // ReadObject receives a reference into FRootObjects, so the vector must not grow during this
    // pass. Objects created on the way go to FEmbeddedObjects instead.
    for (int32_t i = 0; i < roots; ++i) {
      ReadObject(FRootObjects[static_cast<size_t>(i)].RootObject, FRootObjects[static_cast<size_t>(i)].RootNode,
                 false);
      DoProgress(psAuxilary, i, roots);
    }
    space.CommitTransaction();
    FEmbeddedObjects.clear();
  } catch (...) {
    // A cancellation from DoProgress passes here as well. After a success FRootObjects stays
    // filled for the host until the next run.
    FRootObjects.clear();
    FEmbeddedObjects.clear();
    space.RollbackTransaction();
    throw;
  }
}

void TzbXMLImport::ReadRootObject(vcl::TXMLNode node) {
  int32_t documentId = 0;
  TModelObject* cls = GetObjectFromNode(node, documentId);
  // The document id is not used for a lookup. With no handler, an element with id 7 gives a new
  // object, and its record leads later references to 7 there.
  int32_t id = 0;
  if (OnBeforeObjectImport) OnBeforeObjectImport(this, cls->FullName(), node, id);
  TzbRef<IzbObject> object = GetObjectInstance(*cls, id);
  if (!object) return;
  FRootObjects.push_back(TRootObject{object, node, documentId});
  ReadObjectAttributes(object, node);
}

TzbRef<IzbObject> TzbXMLImport::GetChildObject(const TzbRef<IzbObject>& object, const std::string& relation,
                                               vcl::TXMLNode childNode) {
  int32_t documentId = 0;
  TModelObject* cls = GetObjectFromNode(childNode, documentId);
  // Class and id must both match, since objects of two classes may carry the same id.
  if (documentId != 0) {
    for (const std::vector<TRootObject>* list : {&FRootObjects, &FEmbeddedObjects})
      for (const TRootObject& r : *list)
        if (r.DocumentObjectId == documentId && r.RootObject->GetClassName() == cls->FullName()) return r.RootObject;
  }
  // An object written in full inside a relation (embedded) stands for itself
  // in the document: it is created, not looked up by an id that means nothing
  // in this database, and later references by its id lead to it.
  bool embedded = childNode.ChildCount() > 0 || childNode.AttributeCount() > (childNode.HasAttribute(ObjectIdAttributeName()) ? 1 : 0);
  // With only an id the count is 1 against a limit of 1, a reference; an id and one more attribute
  // give 2, an embedded object. An assigned OnChildObjectImport takes the decision over.
  if (embedded && !OnChildObjectImport) {
    TzbRef<IzbObject> created = GetObjectInstance(*cls, 0);
    // Recorded before the caller reads the relations of the new object, so a reference back to it
    // from inside its own element finds it.
    if (documentId != 0) FEmbeddedObjects.push_back(TRootObject{created, childNode, documentId});
    return created;
  }
  // What matched nothing is looked up by its document id as an id of the object space, unless a
  // handler changes it.
  return TzbCustomXMLImport::GetChildObject(object, relation, childNode);
}

}  // namespace zb
