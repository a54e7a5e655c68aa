// XML documents over libxml2: elements with qualified names, attributes that
// read absent as Null, element child lists, loading with encoding detection and
// saving as UTF-8.
//
// Loading treats the text as hostile: no external entities, no DTD loading, no
// network access, libxml2's size limits kept, and a document type declaration
// is refused outright (so no entity can be declared, let alone expanded).
//
// A node is a small handle into its document; it stays valid while the document
// lives and the node is not removed. A document is not copyable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/classes/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variants.h"

struct _xmlDoc;
struct _xmlNode;

namespace vcl {

// Raised for malformed or refused documents and for misuse (a node without a
// document element, a bad name). The message names the fault and its line.
VCL_EXCEPTION_CLASS(EXMLDocError, Exception);

class TXMLDocument;

class TXMLNode {
 public:
  TXMLNode() = default;
  explicit TXMLNode(_xmlNode* node) : FNode(node) {}

  bool Assigned() const { return FNode != nullptr; }
  explicit operator bool() const { return Assigned(); }
  bool operator==(const TXMLNode& other) const { return FNode == other.FNode; }

  // The qualified name as written ("prefix:local" or "local").
  std::string NodeName() const;
  std::string LocalName() const;
  // The URI of the node's namespace; empty without one.
  std::string NamespaceURI() const;

  // A new last child element. A prefix in the name is bound to the namespace
  // declared for it on this node or an ancestor; an undeclared prefix stays
  // part of the name.
  TXMLNode AddChild(const std::string& name);

  // The value of the attribute of that qualified name, Null when absent.
  Variant Attributes(const std::string& name) const;
  bool HasAttribute(const std::string& name) const;
  // Sets the attribute; "xmlns" and "xmlns:p" declare a namespace on the node.
  // A value that no document could carry and read back (not UTF-8, a control
  // character other than tab, line feed and carriage return) is refused.
  void SetAttribute(const std::string& name, const std::string& value);
  // The attributes in document order (namespace declarations not included).
  int32_t AttributeCount() const;
  std::string AttributeName(int32_t index) const;
  std::string AttributeValue(int32_t index) const;

  // The element children in order.
  int32_t ChildCount() const;
  TXMLNode ChildNodes(int32_t index) const;
  // The first element child of that qualified name, or an unassigned node.
  TXMLNode FindChild(const std::string& name) const;
  TXMLNode Parent() const;
  // Unlinks and frees the node with its subtree; the handle becomes unassigned.
  void Remove();

  // The text content of the node and its descendants.
  std::string Text() const;
  // Replaces the content by the text (escaped when written); refused as an
  // attribute value is.
  void SetText(const std::string& text);

  _xmlNode* Handle() const { return FNode; }

 private:
  _xmlNode* FNode = nullptr;
};

class TXMLDocument {
 public:
  // An empty document with version "1.0" and encoding "UTF-8".
  TXMLDocument();
  ~TXMLDocument();
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;

  std::string Version() const;
  std::string Encoding() const { return FEncoding; }

  // Null or unassigned when the document is empty.
  TXMLNode DocumentElement() const;
  // Makes a new document element (replacing any); raises EXMLDocError for a
  // name that is no XML name.
  TXMLNode CreateDocumentElement(const std::string& name);

  // Replaces the content by the parsed text; the encoding comes from the byte
  // order mark or the declaration (UTF-8 without either). On error the
  // document is left as it was.
  void LoadFromXML(std::string_view text);
  // Reads the stream from its position to its end.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);

  // The document as UTF-8 text, indented.
  std::string SaveToXML() const;
  void SaveToStream(TStream& stream) const;
  // Written through a temporary file that replaces the target at once.
  void SaveToFile(const std::string& fileName) const;

  _xmlDoc* Handle() const { return FDoc; }

 private:
  _xmlDoc* FDoc = nullptr;
  std::string FEncoding = "UTF-8";
};

// True for a name libxml2 accepts as an element or attribute name without a
// prefix (an NCName).
bool IsValidNCName(const std::string& name);
// True for NCName or NCName ":" NCName.
bool IsValidQName(const std::string& name);

}  // namespace vcl
