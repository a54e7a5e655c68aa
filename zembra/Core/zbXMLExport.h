// Unit zbXMLExport: writing object graphs as object XML documents.
//
// An exporter writes each listed object under the root element, the objects
// it reaches through relations inside relation elements (compositions whole,
// others by id), and then each object met only by id once more in full at the
// root, so that the document holds every object reachable through references.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "zembra/Core/zbXMLImportExport.h"

namespace zb {

// A small set of enumeration values.
template <class E>
class TzbOptionSet {
 public:
  constexpr TzbOptionSet() = default;
  constexpr TzbOptionSet(std::initializer_list<E> values) {
    for (E v : values) Include(v);
  }
  constexpr bool Contains(E v) const { return (FBits >> static_cast<unsigned>(v)) & 1u; }
  constexpr void Include(E v) { FBits |= 1u << static_cast<unsigned>(v); }
  constexpr void Exclude(E v) { FBits &= ~(1u << static_cast<unsigned>(v)); }
  constexpr bool operator==(const TzbOptionSet&) const = default;

 private:
  uint32_t FBits = 0;
};

enum TXMLExportOption : uint8_t { eoKeepEmptyAttributes, eoEmbedReferencedObjects };
using TXMLExportOptions = TzbOptionSet<TXMLExportOption>;
enum TObjectExportOption : uint8_t { eoObjectId, eoAttributes, eoRelations, eoExportReferencedObjects };
using TObjectExportOptions = TzbOptionSet<TObjectExportOption>;

using TObjectExportEvent =
    std::function<void(vcl::TObject* sender, const TzbRef<IzbObject>& object, TObjectExportOptions& options)>;
using TAfterObjectExportEvent =
    std::function<void(vcl::TObject* sender, const TzbRef<IzbObject>& object, vcl::TXMLNode objectNode)>;
using TAttributeExportEvent = std::function<void(vcl::TObject* sender, const TzbRef<IzbObject>& object,
                                                 const std::string& attribute, std::string& value, bool& skip)>;
using TRelationExportEvent =
    std::function<void(vcl::TObject* sender, const TzbRef<IzbObject>& object, const std::string& relation,
                       bool& skip, TObjectExportOptions& options)>;

class TzbCustomXMLExport : public TzbXMLImportExport {
 public:
  explicit TzbCustomXMLExport(vcl::TComponent* owner);
  ~TzbCustomXMLExport() override;

  const std::string& OutputFileName() const { return FOutputFileName; }
  void SetOutputFileName(const std::string& value) { FOutputFileName = value; }
  // Not owned.
  vcl::TStream* OutputStream() const { return FOutputStream; }
  void SetOutputStream(vcl::TStream* value) { FOutputStream = value; }
  TXMLExportOptions Options() const { return FOptions; }
  void SetOptions(TXMLExportOptions value) { FOptions = value; }
  // The objects met through references, waiting to be written in full.
  const TzbRef<IzbObjectList>& ReferencedObjects() const { return FReferencedObjects; }
  TzbCustomXMLSchemaGenerator* SchemaGenerator() const { return FSchemaGenerator; }
  // Released when the generator is destroyed.
  void SetSchemaGenerator(TzbCustomXMLSchemaGenerator* value);
  const std::string& SchemaFileName() const { return FSchemaFileName; }
  void SetSchemaFileName(const std::string& value) { FSchemaFileName = value; }

  vcl::TNotifyEvent OnAfterExport;
  TAfterObjectExportEvent OnAfterObjectExport;
  TObjectExportEvent OnObjectExport;
  TRelationExportEvent OnRelationExport;
  TAttributeExportEvent OnAttributeExport;

 protected:
  void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
  void BeforeExecute() override;
  void AfterExecute(bool success) override;
  void Reset() override;
  // Writes to OutputStream, else to OutputFileName, else nowhere; then the
  // schema when SchemaFileName and SchemaGenerator are set.
  virtual void Save();

  // Writes the object as a child of the parent element.
  void WriteObject(const TzbRef<IzbObject>& object, vcl::TXMLNode parent, TObjectExportOptions options);
  vcl::TXMLNode RootNode() const { return FXMLDocument->DocumentElement(); }
  // The object as an instance of its own class (an object reached through an
  // ancestor is written as its own class, so that its own attributes go with
  // it, and is compared as such).
  TzbRef<IzbObject> RealObject(const TzbRef<IzbObject>& object) const;
  static bool ListHolds(const std::vector<TzbRef<IzbObject>>& list, const TzbRef<IzbObject>& object);

 private:
  void WriteObjectNode(const TzbRef<IzbObject>& object, vcl::TXMLNode parent, TObjectExportOptions options);
  void WriteAttributes(const TzbRef<IzbObject>& object, const TModelObject& cls, vcl::TXMLNode node);
  void WriteRelations(const TzbRef<IzbObject>& object, const TModelObject& cls, vcl::TXMLNode node);

  std::string FOutputFileName;
  vcl::TStream* FOutputStream = nullptr;
  TXMLExportOptions FOptions;
  TzbRef<IzbObjectList> FReferencedObjects;
  TzbCustomXMLSchemaGenerator* FSchemaGenerator = nullptr;
  std::string FSchemaFileName;
  // The root children a run started with: a failed run removes what it added.
  int32_t FRootChildrenBefore = 0;
  // Objects written in full during the run (embedding writes any one of them
  // again by id only, so that a reference cycle ends).
  std::vector<TzbRef<IzbObject>> FWrittenInFull;
};

class TzbXMLExport : public TzbCustomXMLExport {
 public:
  explicit TzbXMLExport(vcl::TComponent* owner);
  // The objects to export, filled by the host; emptied after every run.
  const TzbRef<IzbObjectList>& Objects() const { return FObjects; }

 protected:
  void DoExecute() override;
  void AfterExecute(bool success) override;

 private:
  TzbRef<IzbObjectList> FObjects;
};

}  // namespace zb
