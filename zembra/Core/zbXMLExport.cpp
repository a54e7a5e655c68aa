#include "zembra/Core/zbXMLExport.h"

#include "zembra/Core/zbObjects.h"

namespace zb {

namespace {
constexpr const char* XMLSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
}

TzbCustomXMLExport::TzbCustomXMLExport(vcl::TComponent* owner)
    : TzbXMLImportExport(owner), FReferencedObjects(new TzbObjectList) {}

TzbCustomXMLExport::~TzbCustomXMLExport() { SetSchemaGenerator(nullptr); }

void TzbCustomXMLExport::SetSchemaGenerator(TzbCustomXMLSchemaGenerator* value) {
  if (FSchemaGenerator == value) return;
  if (FSchemaGenerator) RemoveFreeNotification(FSchemaGenerator);
  FSchemaGenerator = value;
  if (FSchemaGenerator) FreeNotification(FSchemaGenerator);
}

void TzbCustomXMLExport::Notification(vcl::TComponent* component, vcl::TOperation operation) {
  TzbXMLImportExport::Notification(component, operation);
  if (operation == vcl::opRemove && component == FSchemaGenerator) FSchemaGenerator = nullptr;
}

void TzbCustomXMLExport::Reset() {
  TzbXMLImportExport::Reset();
  vcl::TXMLNode root = FXMLDocument->CreateDocumentElement(RootObjectsTagName());
  if (Model()) {
    const vcl::TStringList& spaces = DomainModel()->NameSpaces();
    for (int32_t i = 0; i < spaces.Count(); ++i)
      if (!spaces[i].empty()) root.SetAttribute("xmlns:" + GetValidXMLName(spaces[i]), spaces[i]);
  }
  if (!FSchemaFileName.empty()) {
    root.SetAttribute("xmlns:xsi", XMLSchemaInstanceNamespace);
    root.SetAttribute("xsi:noNamespaceSchemaLocation", FSchemaFileName);
  }
}

void TzbCustomXMLExport::BeforeExecute() {
  TzbXMLImportExport::BeforeExecute();
  CheckModelXMLNames();
  if (!FXMLDocument || !FXMLDocument->DocumentElement()) Reset();
  FRootChildrenBefore = RootNode().ChildCount();
  FWrittenInFull.clear();
}

void TzbCustomXMLExport::AfterExecute(bool success) {
  FWrittenInFull.clear();
  if (success) {
    if (OnAfterExport) OnAfterExport(this);
    Save();
  } else if (FXMLDocument && FXMLDocument->DocumentElement()) {
    // A cancelled or failed run leaves the document as it found it.
    vcl::TXMLNode root = RootNode();
    while (root.ChildCount() > FRootChildrenBefore) root.ChildNodes(root.ChildCount() - 1).Remove();
  }
  TzbXMLImportExport::AfterExecute(success);
}

void TzbCustomXMLExport::Save() {
  if (FOutputStream)
    SaveToStream(*FOutputStream);
  else if (!FOutputFileName.empty())
    SaveToFile(FOutputFileName);
  else
    return;
  if (!FSchemaFileName.empty() && FSchemaGenerator) FSchemaGenerator->GenerateSchema(FSchemaFileName);
}

TzbRef<IzbObject> TzbCustomXMLExport::RealObject(const TzbRef<IzbObject>& object) const {
  TModelObject* declared = DomainModel()->FindObject(object->GetClassName());
  if (!declared || declared->ChildCount() == 0) return object;
  return object->GetParentClass()->GetRealObject(object->GetObjectId());
}

bool TzbCustomXMLExport::ListHolds(const std::vector<TzbRef<IzbObject>>& list, const TzbRef<IzbObject>& object) {
  for (const TzbRef<IzbObject>& o : list)
    if (o->IsSame(object)) return true;
  return false;
}

void TzbCustomXMLExport::WriteObject(const TzbRef<IzbObject>& object, vcl::TXMLNode parent,
                                     TObjectExportOptions options) {
  try {
    WriteObjectNode(object, parent, options);
  } catch (const vcl::Exception& e) {
    throw vcl::Exception("Ошибка записи объекта класса \"" + object->GetClassName() + "\" с идентификатором " +
                         std::to_string(object->GetObjectId()) + ".\rСообщение \"" + e.Message() + "\"");
  }
}

void TzbCustomXMLExport::WriteObjectNode(const TzbRef<IzbObject>& given, vcl::TXMLNode parent,
                                         TObjectExportOptions options) {
  TzbRef<IzbObject> object = RealObject(given);
  const std::string className = object->GetClassName();
  vcl::TXMLNode node = parent.AddChild(GetValidXMLName(className));
  TModelObject* cls = DomainModel()->GetObject(className, "");
  if (OnObjectExport) OnObjectExport(this, object, options);
  if (options.Contains(eoObjectId)) node.SetAttribute(ObjectIdAttributeName(), std::to_string(object->GetObjectId()));
  if (options.Contains(eoAttributes) || options.Contains(eoRelations)) {
    FWrittenInFull.push_back(object);
    if (object.Get() != given.Get()) FWrittenInFull.push_back(given);
  }
  if (options.Contains(eoAttributes)) WriteAttributes(object, *cls, node);
  if (options.Contains(eoRelations)) WriteRelations(object, *cls, node);
  if (OnAfterObjectExport) OnAfterObjectExport(this, object, node);
}

void TzbCustomXMLExport::WriteAttributes(const TzbRef<IzbObject>& object, const TModelObject& cls,
                                         vcl::TXMLNode node) {
  for (int32_t i = 0; i < cls.AttributeCount(); ++i) {
    TModelAttribute* attribute = cls.Attributes(i);
    TzbRef<IzbProperty> property = object->GetProperties(attribute->Name());
    std::string value = AttributeValueText(*property, *attribute);
    bool skip = false;
    if (OnAttributeExport) OnAttributeExport(this, object, attribute->Name(), value, skip);
    if (skip) continue;
    TXMLValueKind kind = XMLValueKind(*attribute);
    // An empty BLOB has nothing to write, whatever the options.
    if (value.empty() && (kind == TXMLValueKind::Blob || !FOptions.Contains(eoKeepEmptyAttributes))) continue;
    std::string name = GetValidXMLName(attribute->Name());
    if (kind == TXMLValueKind::Memo || kind == TXMLValueKind::Blob) {
      vcl::TXMLNode child = node.AddChild(name);
      child.SetAttribute("type", kind == TXMLValueKind::Memo ? XMLMemoType : XMLBlobType);
      child.SetText(value);
    } else {
      node.SetAttribute(name, value);
    }
  }
}

void TzbCustomXMLExport::WriteRelations(const TzbRef<IzbObject>& object, const TModelObject& cls,
                                        vcl::TXMLNode node) {
  for (int32_t i = 0; i < cls.RelationCount(); ++i) {
    TModelRelation* relation = cls.Relations(i);
    TObjectExportOptions childOptions;
    if (relation->IsComposition())
      childOptions = {eoAttributes, eoRelations};
    else if (FOptions.Contains(eoEmbedReferencedObjects))
      childOptions = {eoObjectId, eoAttributes, eoRelations};
    else
      childOptions = {eoObjectId, eoExportReferencedObjects};
    bool skip = false;
    if (OnRelationExport) OnRelationExport(this, object, relation->Name(), skip, childOptions);
    if (skip) continue;
    TzbRef<IzbPropertyObjects> related = object->GetProperties(relation->Name())->GetAsObjects();
    int32_t count = related ? related->GetCount() : 0;
    if (count == 0) continue;
    vcl::TXMLNode relationNode = node.AddChild(GetValidXMLName(relation->Name()));
    for (int32_t k = 0; k < count; ++k) {
      TzbRef<IzbObject> child = RealObject(related->GetObjects(k));
      TObjectExportOptions options = childOptions;
      // Embedding an object already written in full would not end on a
      // reference cycle: it is written by id.
      if (!relation->IsComposition() && options.Contains(eoObjectId) &&
          (options.Contains(eoAttributes) || options.Contains(eoRelations)) && ListHolds(FWrittenInFull, child))
        options = {eoObjectId};
      WriteObject(child, relationNode, options);
      if (options.Contains(eoExportReferencedObjects) && !relation->IsComposition()) {
        bool queued = false;
        for (int32_t q = 0; q < FReferencedObjects->GetCount() && !queued; ++q)
          queued = FReferencedObjects->GetObjects(q)->IsSame(child);
        if (!queued) FReferencedObjects->Add(child);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// TzbXMLExport
// ---------------------------------------------------------------------------

TzbXMLExport::TzbXMLExport(vcl::TComponent* owner) : TzbCustomXMLExport(owner), FObjects(new TzbObjectList) {}

void TzbXMLExport::DoExecute() {
  const TzbRef<IzbObjectList>& queue = ReferencedObjects();
  queue->Clear();
  std::vector<TzbRef<IzbObject>> written;
  const TObjectExportOptions full{eoObjectId, eoAttributes, eoRelations};
  int32_t count = FObjects->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TzbRef<IzbObject> object = RealObject(FObjects->GetObjects(i));
    WriteObject(object, RootNode(), full);
    written.push_back(object);
    DoProgress(psMain, i, count);
  }
  while (queue->GetCount() > 0) {
    TzbRef<IzbObject> object = queue->GetObjects(0);
    if (!ListHolds(written, object)) {
      WriteObject(object, RootNode(), full);
      written.push_back(object);
    }
    queue->Delete(0);
  }
}

void TzbXMLExport::AfterExecute(bool success) {
  FObjects->Clear();
  TzbCustomXMLExport::AfterExecute(success);
}

}  // namespace zb
