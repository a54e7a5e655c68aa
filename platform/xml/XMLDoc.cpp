/*
 * Wraps a libxml2 tree: a TXMLDocument owns the xmlDoc, and TXMLNode values are bare pointers into
 * it. Loading parses into a new tree, refuses document type declarations and malformed text, and
 * then swaps the tree in; saving writes the whole tree as UTF-8. Parser callbacks find their
 * TParseState through the context's _private field. Removing a node, setting its text, replacing
 * the root or loading again frees tree nodes, so TXMLNode values that point at them must not be
 * used afterwards. Names and text are checked before they enter the tree, and failures surface as
 * EXMLDocError.
 */
#include "platform/xml/XMLDoc.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>

#include "platform/win/AtomicFile.h"
#include "platform/win/WinFiles.h"

namespace vcl {

namespace {

// The result points into s and lasts only as long as s is alive and unchanged.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
std::string S(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// The text of a libxml2 string that the caller must free.
std::string Take(xmlChar* s) {
  std::string r = S(s);
  xmlFree(s);
  return r;
}

// Rebuilds the name as written in the document. A node whose prefix was never resolved has no ns
// but carries the prefix inside its name, so both cases give the same text.
std::string QualifiedName(const xmlChar* name, const xmlNs* ns) {
  if (ns && ns->prefix) return S(ns->prefix) + ":" + S(name);
  return S(name);
}

void SplitName(const std::string& name, std::string& prefix, std::string& local) {
  // Splits at the first colon: "a:b:c" gives "a" and "b:c", and the colon left in the second part
  // makes IsValidQName refuse it.
  size_t colon = name.find(':');
  if (colon == std::string::npos) {
    prefix.clear();
    local = name;
  } else {
    prefix = name.substr(0, colon);
    local = name.substr(colon + 1);
  }
}

void CheckName(const std::string& name) {
  if (!IsValidQName(name)) throw EXMLDocError("\"" + name + "\" is not a valid XML name");
}

// Text that a document can carry and read back: UTF-8 of XML characters (no
// control character other than tab, line feed and carriage return).
void CheckText(const std::string& text) {
  // xmlCheckUTF8 stops at the first null byte, so text beyond one would go unchecked; the search
  // for '\0' covers that.
  if (xmlCheckUTF8(reinterpret_cast<const unsigned char*>(text.c_str())) == 0 || text.find('\0') != std::string::npos)
    throw EXMLDocError("Text cannot be written to XML: it is not valid UTF-8");
  for (unsigned char c : text)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
      throw EXMLDocError("Text cannot be written to XML: it holds the control character " + std::to_string(c));
}

void CheckNode(const xmlNode* node) {
  if (!node) throw EXMLDocError("XML node is not assigned");
}

// What a parse run learnt: the error that ended it and whether a document type
// declaration was met.
struct TParseState {
  bool HasDoctype = false;
  bool HasFatal = false;
  std::string Message;
  int Line = 0;
};

// userData is the parser context, and _private leads from there to the state that LoadFromXML
// keeps on its stack.
void OnStructuredError(void* userData, xmlErrorPtr error) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
  auto* state = static_cast<TParseState*>(ctxt->_private);
  if (!state || !error) return;
  bool fatal = error->level == XML_ERR_FATAL;
  // Keep the first fatal error: it is the fault that ended the parse. Before
  // one, remember the first error of any kind.
  if (state->HasFatal || (!fatal && !state->Message.empty())) return;
  state->HasFatal = fatal;
  state->Message = error->message ? error->message : "unknown error";
  // libxml2 ends its messages with a line feed; it is cut because LoadFromXML puts the message in
  // the middle of a sentence.
  while (!state->Message.empty() && (state->Message.back() == '\n' || state->Message.back() == ' '))
    state->Message.pop_back();
  state->Line = error->line;
}

// Takes the place of libxml2's own handler and runs when the declaration's name is known, before
// its bracketed part is parsed. Stopping here means that no entity it declares is processed.
void OnInternalSubset(void* userData, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(userData);
  auto* state = static_cast<TParseState*>(ctxt->_private);
  if (state) state->HasDoctype = true;
  xmlStopParser(ctxt);
}

void IgnoreGenericMessage(void*, const char*, ...) {}

// libxml2 reports some faults (encodings) through its generic handler, which
// writes to the standard error; a load keeps them quiet and restores the host's.
class TQuietGenericErrors {
 public:
  // The handler is saved before it is replaced, and the destructor puts it back on every way out
  // of a load, exceptions included.
  TQuietGenericErrors() : FHandler(xmlGenericError), FContext(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericMessage);
  }
  ~TQuietGenericErrors() { xmlSetGenericErrorFunc(FContext, FHandler); }
  TQuietGenericErrors(const TQuietGenericErrors&) = delete;
  TQuietGenericErrors& operator=(const TQuietGenericErrors&) = delete;

 private:
  xmlGenericErrorFunc FHandler;
  void* FContext;
};

}  // namespace

bool IsValidNCName(const std::string& name) {
  if (name.empty() || name.find(':') != std::string::npos) return false;
  // The 0 forbids blanks around the name.
  return xmlValidateNCName(X(name), 0) == 0;
}

bool IsValidQName(const std::string& name) {
  std::string prefix, local;
  SplitName(name, prefix, local);
  if (name.find(':') == std::string::npos) return IsValidNCName(name);
  // Both halves must be present: ":a" and "a:" fail on the empty part.
  return IsValidNCName(prefix) && IsValidNCName(local);
}

// ---------------------------------------------------------------------------
// TXMLNode
// ---------------------------------------------------------------------------

std::string TXMLNode::NodeName() const {
  CheckNode(FNode);
  return QualifiedName(FNode->name, FNode->ns);
}

std::string TXMLNode::LocalName() const {
  CheckNode(FNode);
  return S(FNode->name);
}

std::string TXMLNode::NamespaceURI() const {
  CheckNode(FNode);
  return FNode->ns ? S(FNode->ns->href) : std::string();
}

TXMLNode TXMLNode::AddChild(const std::string& name) {
  CheckNode(FNode);
  CheckName(name);
  std::string prefix, local;
  SplitName(name, prefix, local);
  // Looks for the prefix on this node and its ancestors. If it is not declared there, the child
  // gets the full "p:x" as its plain name and belongs to no namespace, so declare a prefix before
  // using it.
  xmlNs* ns = prefix.empty() ? nullptr : xmlSearchNs(FNode->doc, FNode, X(prefix));
  // A new node of its own, so that an unprefixed child does not take over the
  // parent's namespace.
  xmlNode* child = xmlNewDocNode(FNode->doc, ns, X(ns ? local : name), nullptr);
  if (!child) throw EXMLDocError("Out of memory creating XML node \"" + name + "\"");
  xmlAddChild(FNode, child);
  return TXMLNode(child);
}

Variant TXMLNode::Attributes(const std::string& name) const {
  CheckNode(FNode);
  // Namespace declarations are kept in nsDef, not in this list, so asking for "xmlns" gives Null.
  // An attribute that is present but empty gives an empty string, which HasAttribute relies on to
  // tell it from a missing one.
  for (xmlAttr* a = FNode->properties; a; a = a->next)
    if (QualifiedName(a->name, a->ns) == name) return Variant(Take(xmlNodeGetContent(reinterpret_cast<xmlNode*>(a))));
  return Variant::Null();
}

bool TXMLNode::HasAttribute(const std::string& name) const { return !Attributes(name).IsNull(); }

void TXMLNode::SetAttribute(const std::string& name, const std::string& value) {
  CheckNode(FNode);
  std::string prefix, local;
  SplitName(name, prefix, local);
  // "xmlns:p" splits into prefix "xmlns" and local "p" and declares p; a bare "xmlns" has no
  // prefix, leaves p null and declares the default namespace.
  if (name == "xmlns" || prefix == "xmlns") {
    if (prefix == "xmlns" && !IsValidNCName(local)) CheckName(local);
    const xmlChar* p = prefix.empty() ? nullptr : X(local);
    for (xmlNs* ns = FNode->nsDef; ns; ns = ns->next) {
      if ((p == nullptr && ns->prefix == nullptr) || (p && ns->prefix && xmlStrEqual(ns->prefix, p))) {
        // The declaration is changed in place because nodes and attributes point at this xmlNs;
        // they all move to the new URI with it.
        xmlFree(const_cast<xmlChar*>(ns->href));
        ns->href = xmlStrdup(X(value));
        return;
      }
    }
    if (!xmlNewNs(FNode, X(value), p)) throw EXMLDocError("Cannot declare XML namespace \"" + name + "\"");
    return;
  }
  CheckName(name);
  CheckText(value);
  // As in AddChild, an undeclared prefix stays part of the plain name. An attribute that already
  // has the name gets its value replaced.
  xmlNs* ns = prefix.empty() ? nullptr : xmlSearchNs(FNode->doc, FNode, X(prefix));
  if (ns)
    xmlSetNsProp(FNode, ns, X(local), X(value));
  else
    xmlSetNsProp(FNode, nullptr, X(name), X(value));
}

int32_t TXMLNode::AttributeCount() const {
  CheckNode(FNode);
  int32_t n = 0;
  for (xmlAttr* a = FNode->properties; a; a = a->next) ++n;
  return n;
}

namespace {
xmlAttr* AttrAt(xmlNode* node, int32_t index) {
  CheckNode(node);
  xmlAttr* a = node->properties;
  for (int32_t i = 0; a && i < index; ++i) a = a->next;
  // A negative index skips the loop and leaves a at the first attribute, so it needs its own test.
  // The walk starts from the head on each call, which makes a loop over all indexes quadratic.
  if (!a || index < 0) throw EXMLDocError("XML attribute index out of bounds (" + std::to_string(index) + ")");
  return a;
}
}  // namespace

std::string TXMLNode::AttributeName(int32_t index) const {
  xmlAttr* a = AttrAt(FNode, index);
  return QualifiedName(a->name, a->ns);
}

std::string TXMLNode::AttributeValue(int32_t index) const {
  return Take(xmlNodeGetContent(reinterpret_cast<xmlNode*>(AttrAt(FNode, index))));
}

int32_t TXMLNode::ChildCount() const {
  CheckNode(FNode);
  // Counts elements and skips text and comments, so the result is the upper bound for ChildNodes.
  int32_t n = 0;
  for (xmlNode* c = FNode->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) ++n;
  return n;
}

TXMLNode TXMLNode::ChildNodes(int32_t index) const {
  CheckNode(FNode);
  int32_t i = 0;
  // i advances for elements only, because && skips the increment for other nodes. With children
  // text, <a>, <b>, index 1 passes <a> at i = 0 and returns <b> at i = 1. A negative index matches
  // nothing and ends in the exception.
  for (xmlNode* c = FNode->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && i++ == index) return TXMLNode(c);
  throw EXMLDocError("XML child index out of bounds (" + std::to_string(index) + ")");
}

TXMLNode TXMLNode::FindChild(const std::string& name) const {
  CheckNode(FNode);
  for (xmlNode* c = FNode->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && QualifiedName(c->name, c->ns) == name) return TXMLNode(c);
  // A missing child is an unassigned node, not an exception; using it without a test raises one
  // through CheckNode.
  return TXMLNode();
}

TXMLNode TXMLNode::Parent() const {
  CheckNode(FNode);
  // The parent of the document element is the document itself, which is not an element, so the
  // walk upwards ends with an unassigned node.
  return FNode->parent && FNode->parent->type == XML_ELEMENT_NODE ? TXMLNode(FNode->parent) : TXMLNode();
}

void TXMLNode::Remove() {
  CheckNode(FNode);
  // xmlFreeNode does not detach the node, so without the unlink its parent and siblings would keep
  // pointers to freed memory.
  xmlUnlinkNode(FNode);
  xmlFreeNode(FNode);
  FNode = nullptr;
}

std::string TXMLNode::Text() const {
  CheckNode(FNode);
  // Joins the text of all descendants: <a>x<b>y</b></a> gives "xy".
  return Take(xmlNodeGetContent(FNode));
}

void TXMLNode::SetText(const std::string& text) {
  CheckNode(FNode);
  // Checked before anything is removed, so refused text leaves the old content in place. The loop
  // below then drops child elements as well as text.
  CheckText(text);
  while (FNode->children) {
    xmlNode* c = FNode->children;
    xmlUnlinkNode(c);
    xmlFreeNode(c);
  }
  // A plain text node: escaped when written, never read as markup.
  xmlNodeAddContentLen(FNode, X(text), static_cast<int>(text.size()));
}

// ---------------------------------------------------------------------------
// TXMLDocument
// ---------------------------------------------------------------------------

TXMLDocument::TXMLDocument() {
  FDoc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (!FDoc) throw EXMLDocError("Out of memory creating an XML document");
  // Duplicated because xmlFreeDoc frees this string along with the document.
  FDoc->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
}

TXMLDocument::~TXMLDocument() {
  if (FDoc) xmlFreeDoc(FDoc);
}

std::string TXMLDocument::Version() const { return S(FDoc->version); }

TXMLNode TXMLDocument::DocumentElement() const { return TXMLNode(xmlDocGetRootElement(FDoc)); }

TXMLNode TXMLDocument::CreateDocumentElement(const std::string& name) {
  CheckName(name);
  std::string prefix, local;
  SplitName(name, prefix, local);
  xmlNode* root = xmlNewDocNode(FDoc, nullptr, X(name), nullptr);
  if (!root) throw EXMLDocError("Out of memory creating XML node \"" + name + "\"");
  // The old root comes back unlinked and belongs to the caller, so it is freed here.
  xmlNode* old = xmlDocSetRootElement(FDoc, root);
  if (old) xmlFreeNode(old);
  return TXMLNode(root);
}

void TXMLDocument::LoadFromXML(std::string_view text) {
  // The parser takes the length as an int, so a larger size could not be passed on.
  if (text.size() > static_cast<size_t>(INT32_MAX)) throw EXMLDocError("XML document is too large");
  TQuietGenericErrors quiet;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw EXMLDocError("Out of memory creating an XML parser");
  TParseState state;
  ctxt->_private = &state;
  ctxt->sax->serror = OnStructuredError;
  ctxt->sax->internalSubset = OnInternalSubset;
  // No network, no DTD loading, no entity substitution, libxml2's size limits.
  const int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | XML_PARSE_NOWARNING;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr, options);
  // Read before the context is freed; the tree and the state are separate from the context and
  // outlive it.
  bool wellFormed = ctxt->wellFormed != 0;
  xmlFreeParserCtxt(ctxt);
  // The document type is reported first: stopping the parser there would otherwise show up as a
  // vague fault of form. A tree can come back even for malformed text, hence the free.
  if (state.HasDoctype || !doc || !wellFormed || !xmlDocGetRootElement(doc)) {
    if (doc) xmlFreeDoc(doc);
    if (state.HasDoctype) throw EXMLDocError("XML document refused: document type declarations are not accepted");
    std::string msg = state.Message.empty() ? std::string("no document element") : state.Message;
    throw EXMLDocError("XML document is not well-formed: " + msg + " (line " + std::to_string(state.Line) + ")");
  }
  // The old tree goes only after the new one was accepted, so a failed load leaves the document as
  // it was.
  if (FDoc) xmlFreeDoc(FDoc);
  FDoc = doc;
  // Remembers the encoding the text declared; SaveToXML writes UTF-8 whatever it was.
  FEncoding = doc->encoding ? S(doc->encoding) : std::string("UTF-8");
}

void TXMLDocument::LoadFromStream(TStream& stream) {
  std::string data;
  char buffer[65536];
  for (;;) {
    int32_t n = stream.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  LoadFromXML(data);
}

void TXMLDocument::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

std::string TXMLDocument::SaveToXML() const {
  xmlChar* mem = nullptr;
  int size = 0;
  // The final 1 asks for indentation. Because loading drops blank text nodes, a loaded document
  // can be laid out afresh instead of keeping its old line breaks.
  xmlDocDumpFormatMemoryEnc(FDoc, &mem, &size, "UTF-8", 1);
  if (!mem) throw EXMLDocError("Cannot write the XML document");
  std::string r(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  return r;
}

void TXMLDocument::SaveToStream(TStream& stream) const {
  std::string text = SaveToXML();
  stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

// The text is complete before SaveFileAtomically is entered, so a failure to build it does not
// touch the file.
void TXMLDocument::SaveToFile(const std::string& fileName) const { SaveFileAtomically(fileName, SaveToXML(), 0644); }

}  // namespace vcl
