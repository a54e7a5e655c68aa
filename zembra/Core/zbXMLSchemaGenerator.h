// Unit zbXMLSchemaGenerator: XML Schema documents describing the object XML
// format for the classes of a model: one schema per namespace of the model,
// beside a main schema without target namespace that declares the root
// element and the classes of the empty namespace.
#pragma once

#include <string>

#include "zembra/Core/zbXMLImportExport.h"

namespace zb {

class TzbXMLSchemaGenerator : public TzbCustomXMLSchemaGenerator {
 public:
  using TzbCustomXMLSchemaGenerator::TzbCustomXMLSchemaGenerator;

  // Writes the main schema into FileName and one schema per non-empty
  // namespace beside it.
  void GenerateSchema(const std::string& fileName) override;
  // For a namespace N the folder of SchemaFileName followed by N and ".xsd";
  // SchemaFileName itself for the empty namespace. A namespace with a path
  // separator is refused.
  std::string GetNamespaceSchemaFileName(const std::string& nameSpace) const;
  void GenerateNamespaceSchema(const std::string& nameSpace, const std::string& fileName);
  // The schema type of a model type name: a field type's XML Schema type, or
  // the domain type qualified for the current schema.
  std::string GetXMLSchemaType(const std::string& typeName) const;
  static std::string GetXMLSchemaCardinality(int32_t count);

  const std::string& SchemaFileName() const { return FSchemaFileName; }
  void SetSchemaFileName(const std::string& value) { FSchemaFileName = value; }

 protected:
  void BeforeExecute() override;
  void DoExecute() override;
  void Reset() override;

 private:
  // The XML Schema type that a model type ends on, through domain types.
  std::string BaseSchemaType(const std::string& typeName) const;
  // The line index of the domain type, -1 when it is none.
  int32_t FindDomainType(const std::string& typeName) const;
  // The qualified name of a type declared in every schema.
  std::string OwnTypeName(const std::string& name) const;
  // A file URI of the schema of a namespace, as imports name it.
  std::string SchemaLocation(const std::string& nameSpace) const;
  bool RefersToEmptyNameSpace() const;
  void WriteDomainTypes(vcl::TXMLNode& schema);
  void WriteRootElement(vcl::TXMLNode& schema);
  void WriteClass(vcl::TXMLNode& schema, const TModelObject& cls);
  void WriteAttributeType(vcl::TXMLNode& attribute, const std::string& typeName);

  std::string FCurrentNamespace;
  std::string FSchemaFileName;
};

}  // namespace zb
