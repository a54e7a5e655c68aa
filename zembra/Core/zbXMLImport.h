// Unit zbXMLImport: reading object XML documents back into an object space, in
// one transaction and two passes: the first creates (or maps) an object for
// every root element and reads its attributes, the second reads the relations,
// so that references inside the document reach the objects created for it
// whatever ids the database gave them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zembra/Core/zbXMLImportExport.h"

namespace zb {

using TBeforeObjectImportEvent = std::function<void(vcl::TObject* sender, const std::string& objectClassName,
                                                    vcl::TXMLNode objectNode, int32_t& objectId)>;
using TAttributesImportEvent = std::function<void(vcl::TObject* sender, const TzbRef<IzbObject>& object,
                                                  vcl::TXMLNode objectNode, bool& skip)>;
using TRelationImportEvent =
    std::function<void(vcl::TObject* sender, const TzbRef<IzbObject>& object, const std::string& relation,
                       vcl::TXMLNode childObjectNode, bool& skip)>;
using TChildObjectImportEvent =
    std::function<void(vcl::TObject* sender, const TzbRef<IzbObject>& object, const std::string& relation,
                       vcl::TXMLNode childObjectNode, int32_t& objectId)>;
using TAfterObjectImportEvent = std::function<void(vcl::TObject* sender, const TzbRef<IzbObject>& object)>;

class TzbCustomXMLImport : public TzbXMLImportExport {
 public:
  using TzbXMLImportExport::TzbXMLImportExport;

  const std::string& InputFileName() const { return FInputFileName; }
  void SetInputFileName(const std::string& value) { FInputFileName = value; }
  // Not owned.
  vcl::TStream* InputStream() const { return FInputStream; }
  void SetInputStream(vcl::TStream* value) { FInputStream = value; }
  // An object space to import into in place of the model's (not owned).
  IzbObjectSpace* ObjectSpace() const { return FObjectSpace; }
  void SetObjectSpace(IzbObjectSpace* value) { FObjectSpace = value; }

  vcl::TNotifyEvent OnBeforeImport;
  TBeforeObjectImportEvent OnBeforeObjectImport;
  TRelationImportEvent OnRelationImport;
  TChildObjectImportEvent OnChildObjectImport;
  TAfterObjectImportEvent OnAfterObjectImport;
  TAttributesImportEvent OnAttributesImport;

 protected:
  void BeforeExecute() override;
  // Loads from InputStream, else from InputFileName, else keeps the document
  // loaded before; without any raises an error.
  virtual void Open();
  // The object a non-composition relation element leads to, or nil.
  virtual TzbRef<IzbObject> GetChildObject(const TzbRef<IzbObject>& object, const std::string& relation,
                                           vcl::TXMLNode childNode);

  // The class and the document id of an object element; raises for an element
  // of no class of the model and for an id that is no integer.
  TModelObject* GetObjectFromNode(vcl::TXMLNode node, int32_t& documentId) const;
  // Nil for a negative id, the stored object for a positive one, a new object
  // for 0.
  TzbRef<IzbObject> GetObjectInstance(const TModelObject& cls, int32_t objectId);
  void ReadObject(const TzbRef<IzbObject>& object, vcl::TXMLNode node, bool withAttributes);
  void ReadObjectAttributes(const TzbRef<IzbObject>& object, vcl::TXMLNode node);
  void ReadObjectRelations(const TzbRef<IzbObject>& object, vcl::TXMLNode node);
  IzbObjectSpace& Space();

 private:
  std::string FInputFileName;
  vcl::TStream* FInputStream = nullptr;
  IzbObjectSpace* FObjectSpace = nullptr;
};

struct TRootObject {
  TzbRef<IzbObject> RootObject;
  vcl::TXMLNode RootNode;
  // The id the element carried in the document, 0 without one.
  int32_t DocumentObjectId = 0;
};

class TzbXMLImport : public TzbCustomXMLImport {
 public:
  using TzbCustomXMLImport::TzbCustomXMLImport;

  int32_t RootObjectCount() const { return static_cast<int32_t>(FRootObjects.size()); }
  TzbRef<IzbObject> RootObjects(int32_t index) const;
  const TRootObject& RootObjectRecord(int32_t index) const;

 protected:
  void BeforeExecute() override;
  void DoExecute() override;
  // First the root objects of the same class and document id.
  TzbRef<IzbObject> GetChildObject(const TzbRef<IzbObject>& object, const std::string& relation,
                                   vcl::TXMLNode childNode) override;

 private:
  void ReadRootObject(vcl::TXMLNode node);

  std::vector<TRootObject> FRootObjects;
  // Objects created for embedded elements during the run, by document id.
  std::vector<TRootObject> FEmbeddedObjects;
};

}  // namespace zb
