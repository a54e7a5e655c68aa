// libxml2 as the oracle of XML Schema tests: compiles a schema file and
// validates documents against it, returning the errors it reports.
#pragma once

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <memory>
#include <string>

namespace zbtest {

// Errors only: libxml2's warnings (a namespace name that is no URI, an import
// met twice) do not make a schema or a document invalid.
inline void CollectXMLError(void* ctx, xmlErrorPtr error) {
  auto* out = static_cast<std::string*>(ctx);
  if (error && error->message && error->level >= XML_ERR_ERROR) *out += error->message;
}

inline void IgnoreXMLMessage(void*, const char*, ...) {}

class TSchemaOracle {
 public:
  // Compile errors land in Errors; Valid() is false then.
  explicit TSchemaOracle(const std::string& schemaFile) {
    xmlSetGenericErrorFunc(nullptr, IgnoreXMLMessage);
    xmlSchemaParserCtxtPtr ctxt = xmlSchemaNewParserCtxt(schemaFile.c_str());
    xmlSchemaSetParserStructuredErrors(ctxt, CollectXMLError, &Errors);
    FSchema = xmlSchemaParse(ctxt);
    xmlSchemaFreeParserCtxt(ctxt);
  }
  ~TSchemaOracle() {
    if (FSchema) xmlSchemaFree(FSchema);
  }
  TSchemaOracle(const TSchemaOracle&) = delete;
  TSchemaOracle& operator=(const TSchemaOracle&) = delete;

  bool Compiled() const { return FSchema != nullptr && Errors.empty(); }

  // "" when the document is valid, else libxml2's complaints.
  std::string Validate(const std::string& xml) const {
    if (!FSchema) return "schema not compiled: " + Errors;
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) return "document not well-formed";
    std::string errors;
    xmlSchemaValidCtxtPtr v = xmlSchemaNewValidCtxt(FSchema);
    xmlSchemaSetValidStructuredErrors(v, CollectXMLError, &errors);
    int rc = xmlSchemaValidateDoc(v, doc);
    xmlSchemaFreeValidCtxt(v);
    xmlFreeDoc(doc);
    if (rc != 0 && errors.empty()) errors = "invalid (code " + std::to_string(rc) + ")";
    return errors;
  }

  std::string Errors;

 private:
  xmlSchemaPtr FSchema = nullptr;
};

}  // namespace zbtest
