/*
 * Builds and writes one XML Schema file per namespace of the model, plus a main file for the empty
 * namespace. GenerateSchema checks the file names and then, one namespace at a time, sets
 * FCurrentNamespace, lets Reset create the root with its prefixes and imports, lets Execute fill
 * in types and classes through DoExecute, and saves. FCurrentNamespace is the state the writers
 * share: it decides which classes are written and which prefix the schema's own types carry. XML
 * names and value kinds come from the base unit, so the schemas follow the same rules as the
 * format itself.
 */
#include "zembra/Core/zbXMLSchemaGenerator.h"

#include <filesystem>

#include "zembra/Core/zbUtils.h"

namespace zb {

namespace {

constexpr const char* XMLSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
// WriteDomainTypes declares these two types in every schema and WriteClass refers to them through
// OwnTypeName, so both must go on using the same constants.
constexpr const char* MemoTypeName = "XMLAttributeMemoType";
constexpr const char* BlobTypeName = "XMLAttributeBlobType";

// The schema type text of each field type.
const char* const XMLDataTypes[] = {
    "unknown",      "xs:string",   "xs:int",     "xs:int",      "xs:nonNegativeInteger",
    "xs:boolean",   "xs:double",   "xs:double",  "xs:double",   "xs:string",
    "xs:string",    "xs:string",   "Bytes",      "VarBytes",    "xs:integer",
    "xs:hexBinary", "xs:string",   "xs:hexBinary", "Memo",      "Blob",
    "Blob",         "Blob",        "Blob",       "xs:string",   "xs:string",
    "xs:integer",   "Blob",        "Blob",       "Blob",        "Blob",
    "Blob",         "Blob",        "Blob",       "Blob",        "Blob",
    "xs:string",    "xs:string",   "xs:string"};
// The table is indexed by TFieldType, so each entry must stand at the position of its enum value;
// this check catches a wrong count but not a wrong order.
static_assert(sizeof XMLDataTypes / sizeof XMLDataTypes[0] == vcl::ftFMTBcd + 1);

// Texts of the table that name no schema type become one that holds the value.
std::string DeclaredSchemaType(const std::string& text) {
  // Left as they are, these texts would reach the schema as references to types that no schema
  // declares.
  if (text == "Blob" || text == "Bytes" || text == "VarBytes") return "xs:hexBinary";
  if (text == "Memo" || text == "unknown") return "xs:string";
  return text;
}

// Searches the whole enum range without regard to case. The type is set only on success, so a
// caller may read it only after true.
bool FindFieldType(const std::string& typeName, vcl::TFieldType& type) {
  const std::string wanted = "ft" + typeName;
  for (int t = vcl::ftUnknown; t <= vcl::ftFMTBcd; ++t) {
    if (vcl::SameText(wanted, "ft" + vcl::FieldTypeName(static_cast<vcl::TFieldType>(t)))) {
      type = static_cast<vcl::TFieldType>(t);
      return true;
    }
  }
  return false;
}

// The types that take a length bound; for xs:hexBinary the bound counts bytes, not hexadecimal
// digits.
bool IsTextSchemaType(const std::string& type) { return type == "xs:string" || type == "xs:hexBinary"; }

// A file URI of an absolute path, every byte outside the unreserved set escaped.
std::string FileURI(const std::string& path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string r = "file://";
  // The byte is unsigned so that values above 127 also split into two indexes from 0 to 15. A
  // blank, hexadecimal 20, becomes "%20"; slashes stay, as they separate the folders.
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += digits[c >> 4];
      r += digits[c & 15];
    }
  }
  return r;
}

}  // namespace

void TzbXMLSchemaGenerator::GenerateSchema(const std::string& fileName) {
  // Has to come first, because GetNamespaceSchemaFileName derives every other file name from this
  // field.
  FSchemaFileName = fileName;
  ModelNeeded();
  const vcl::TStringList& spaces = DomainModel()->NameSpaces();
  // Every file name is checked before the first file is written.
  for (int32_t i = 0; i < spaces.Count(); ++i) GetNamespaceSchemaFileName(spaces[i]);
  bool hasEmpty = false;
  for (int32_t i = 0; i < spaces.Count(); ++i) {
    std::string ns = spaces[i];
    if (ns.empty()) hasEmpty = true;
    GenerateNamespaceSchema(ns, GetNamespaceSchemaFileName(ns));
  }
  // A model that lists the empty namespace got its main schema in the loop, under this same file
  // name. Otherwise it is written here, since only the main schema declares the root element.
  if (!hasEmpty) GenerateNamespaceSchema("", fileName);
}

std::string TzbXMLSchemaGenerator::GetNamespaceSchemaFileName(const std::string& nameSpace) const {
  if (nameSpace.empty()) return FSchemaFileName;
  if (nameSpace.find('/') != std::string::npos || nameSpace.find('\\') != std::string::npos)
    throw vcl::Exception("Имя пространства имен \"" + nameSpace + "\" не может быть именем файла схемы");
  // With "/out/main.xsd" as the schema file, the namespace "Sales" gives "/out/Sales.xsd"; with
  // plain "main.xsd" the folder stays empty and the result is "Sales.xsd".
  std::string dir;
  size_t slash = FSchemaFileName.find_last_of('/');
  if (slash != std::string::npos) dir = FSchemaFileName.substr(0, slash + 1);
  return dir + nameSpace + ".xsd";
}

void TzbXMLSchemaGenerator::GenerateNamespaceSchema(const std::string& nameSpace, const std::string& fileName) {
  // Set before the other steps: Reset reads it for the target namespace and the imports, DoExecute
  // for the choice of classes.
  FCurrentNamespace = nameSpace;
  Reset();
  Execute();
  SaveToFile(fileName);
}

void TzbXMLSchemaGenerator::BeforeExecute() {
  TzbCustomXMLSchemaGenerator::BeforeExecute();
  // A document already prepared by Reset is kept, because it holds the root element and imports
  // that DoExecute adds to; only a run started without one gets it here.
  if (!FXMLDocument) Reset();
}

// Model types are lines of the form "name=definition". Names are compared without regard to case,
// and lines without "=" are passed over, so callers can rely on finding "=" in the line returned.
int32_t TzbXMLSchemaGenerator::FindDomainType(const std::string& typeName) const {
  const vcl::TStringList& types = DomainModel()->ModelTypes();
  for (int32_t i = 0; i < types.Count(); ++i) {
    const std::string& line = types[i];
    size_t eq = line.find('=');
    if (eq != std::string::npos && vcl::SameText(line.substr(0, eq), typeName)) return i;
  }
  return -1;
}

std::string TzbXMLSchemaGenerator::OwnTypeName(const std::string& name) const {
  // GetValidXMLName turns the "::" separator into the ":" of a qualified name, whose prefix is the
  // one Reset declares for the current namespace.
  return GetValidXMLName(MakeFullObjectName(name, FCurrentNamespace, "::"));
}

std::string TzbXMLSchemaGenerator::GetXMLSchemaType(const std::string& typeName) const {
  vcl::TFieldType type;
  // Field types are tried first, so a domain type with the name of a field type is never reached.
  if (FindFieldType(typeName, type)) return DeclaredSchemaType(XMLDataTypes[type]);
  int32_t index = FindDomainType(typeName);
  if (index < 0) return "xs:string";
  const std::string& line = DomainModel()->ModelTypes()[index];
  // The name is taken from the model's line and not from the argument: the lookup ignores case,
  // but XML names do not, and the reference must match the declared spelling.
  return OwnTypeName(line.substr(0, line.find('=')));
}

// Follows the bases until a field type is found. If A builds on B and B on a field type, the third
// pass returns that field type's schema type. GetXMLSchemaType, in contrast, stops at the name of
// A.
std::string TzbXMLSchemaGenerator::BaseSchemaType(const std::string& typeName) const {
  std::string name = typeName;
  // Domain types may build on each other; a cycle ends on text.
  for (int32_t depth = 0; depth < 64; ++depth) {
    vcl::TFieldType type;
    if (FindFieldType(name, type)) return DeclaredSchemaType(XMLDataTypes[type]);
    int32_t index = FindDomainType(name);
    if (index < 0) return "xs:string";
    const std::string& line = DomainModel()->ModelTypes()[index];
    int32_t size = 0;
    std::string base;
    ParseDomainType(line.substr(line.find('=') + 1), base, size);
    name = base;
  }
  return "xs:string";
}

std::string TzbXMLSchemaGenerator::GetXMLSchemaCardinality(int32_t count) {
  return count == Unlimited ? std::string("unbounded") : std::to_string(count);
}

std::string TzbXMLSchemaGenerator::SchemaLocation(const std::string& nameSpace) const {
  std::error_code ec;
  // The error code overload keeps a failure from throwing; the name is then used as given.
  // Normalizing works on the text alone, so the schema named here need not have been written yet.
  std::filesystem::path path = std::filesystem::absolute(GetNamespaceSchemaFileName(nameSpace), ec);
  return FileURI(ec ? GetNamespaceSchemaFileName(nameSpace) : path.lexically_normal().string());
}

// Looks for the same classes that WriteClass will refer to: the relation's target and everything
// below it. Testing the target alone would not do, since a target in a namespace may have a
// descendant in the empty one, and that reference needs the import too.
bool TzbXMLSchemaGenerator::RefersToEmptyNameSpace() const {
  TDomainModel* model = DomainModel();
  for (int32_t i = 0; i < model->ObjectCount(); ++i) {
    TModelObject* cls = model->Objects(i);
    if (cls->NameSpace() != FCurrentNamespace) continue;
    for (int32_t r = 0; r < cls->RelationCount(); ++r) {
      TModelObject* target = cls->Relations(r)->TargetObject();
      if (!target) continue;
      for (int32_t j = 0; j < model->ObjectCount(); ++j) {
        TModelObject* c = model->Objects(j);
        if (c->NameSpace().empty() && (c == target || c->IsInheritedFrom(target))) return true;
      }
    }
  }
  return false;
}

void TzbXMLSchemaGenerator::Reset() {
  TzbCustomXMLSchemaGenerator::Reset();
  if (!Model()) return;
  // Names are checked before any of them is used as a prefix or element name below.
  CheckModelXMLNames();
  vcl::TXMLNode schema = FXMLDocument->CreateDocumentElement("xs:schema");
  schema.SetAttribute("xmlns:xs", XMLSchemaNamespace);
  if (!FCurrentNamespace.empty()) {
    schema.SetAttribute("targetNamespace", FCurrentNamespace);
    schema.SetAttribute("xmlns:" + GetValidXMLName(FCurrentNamespace), FCurrentNamespace);
  }
  // Every other namespace gets a prefix and an import, so that references such as "Sales:Order"
  // resolve. The imports are added here, before DoExecute writes any declaration, because XML
  // Schema wants them at the start of the document.
  const vcl::TStringList& spaces = DomainModel()->NameSpaces();
  for (int32_t i = 0; i < spaces.Count(); ++i) {
    const std::string& ns = spaces[i];
    if (ns.empty() || ns == FCurrentNamespace) continue;
    schema.SetAttribute("xmlns:" + GetValidXMLName(ns), ns);
    vcl::TXMLNode import = schema.AddChild("xs:import");
    import.SetAttribute("namespace", ns);
    import.SetAttribute("schemaLocation", SchemaLocation(ns));
  }
  // The classes of the empty namespace are declared by the main schema.
  if (!FCurrentNamespace.empty() && RefersToEmptyNameSpace())
    schema.AddChild("xs:import").SetAttribute("schemaLocation", SchemaLocation(""));
}

void TzbXMLSchemaGenerator::DoExecute() {
  vcl::TXMLNode schema = FXMLDocument->DocumentElement();
  WriteDomainTypes(schema);
  if (FCurrentNamespace.empty()) WriteRootElement(schema);
  TDomainModel* model = DomainModel();
  for (int32_t i = 0; i < model->ObjectCount(); ++i) {
    TModelObject* cls = model->Objects(i);
    // Classes of other namespaces are skipped without a progress call, so Done can jump: it is the
    // position in the whole model, not a count of classes written.
    if (cls->NameSpace() != FCurrentNamespace) continue;
    WriteClass(schema, *cls);
    DoProgress(psMain, i, model->ObjectCount());
  }
}

void TzbXMLSchemaGenerator::WriteDomainTypes(vcl::TXMLNode& schema) {
  const vcl::TStringList& types = DomainModel()->ModelTypes();
  for (int32_t i = 0; i < types.Count(); ++i) {
    const std::string& line = types[i];
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq), base;
    int32_t size = 0;
    ParseDomainType(line.substr(eq + 1), base, size);
    // The name attribute of a declared type takes no prefix, so the name must be valid without a
    // colon; references get their prefix from OwnTypeName.
    if (!vcl::IsValidNCName(name))
      throw vcl::Exception("Имя типа \"" + name + "\" не может быть записано как имя XML");
    vcl::TXMLNode simple = schema.AddChild("xs:simpleType");
    simple.SetAttribute("name", name);
    vcl::TXMLNode restriction = simple.AddChild("xs:restriction");
    // The direct base is named, which may itself be a domain type, while the test for a length
    // bound needs the type at the end of the chain. A size of 0 sets no bound.
    restriction.SetAttribute("base", GetXMLSchemaType(base));
    // A length bound only means something for text.
    if (size > 0 && IsTextSchemaType(BaseSchemaType(base)))
      restriction.AddChild("xs:maxLength").SetAttribute("value", std::to_string(size));
  }
  // Both types hold plain content plus a required "type" attribute with a fixed value, "memo" or
  // "blob", which marks the element as an attribute value.
  for (auto [typeName, base, fixed] : {std::tuple{MemoTypeName, "xs:string", XMLMemoType},
                                       std::tuple{BlobTypeName, "xs:hexBinary", XMLBlobType}}) {
    vcl::TXMLNode complex = schema.AddChild("xs:complexType");
    complex.SetAttribute("name", typeName);
    vcl::TXMLNode extension = complex.AddChild("xs:simpleContent").AddChild("xs:extension");
    extension.SetAttribute("base", base);
    vcl::TXMLNode type = extension.AddChild("xs:attribute");
    type.SetAttribute("name", "type");
    type.SetAttribute("fixed", fixed);
    type.SetAttribute("use", "required");
  }
}

void TzbXMLSchemaGenerator::WriteRootElement(vcl::TXMLNode& schema) {
  vcl::TXMLNode element = schema.AddChild("xs:element");
  element.SetAttribute("name", RootObjectsTagName());
  // A choice repeated without limit lets objects of all classes stand under the root in any order
  // and number, including none.
  vcl::TXMLNode choice = element.AddChild("xs:complexType").AddChild("xs:choice");
  choice.SetAttribute("minOccurs", "0");
  choice.SetAttribute("maxOccurs", "unbounded");
  TDomainModel* model = DomainModel();
  for (int32_t i = 0; i < model->ObjectCount(); ++i) {
    vcl::TXMLNode ref = choice.AddChild("xs:element");
    // The full name is needed because the classes may live in any namespace: "Sales::Order"
    // becomes "Sales:Order", with the prefix declared by Reset.
    ref.SetAttribute("ref", GetValidXMLName(model->Objects(i)->FullName()));
    ref.SetAttribute("minOccurs", "0");
  }
}

void TzbXMLSchemaGenerator::WriteAttributeType(vcl::TXMLNode& attribute, const std::string& typeName) {
  std::string type = GetXMLSchemaType(typeName);
  // The decision rests on the final base, but the name written is the type's own, so a domain type
  // built on text keeps its length bound.
  if (BaseSchemaType(typeName) == "xs:string") {
    attribute.SetAttribute("type", type);
    return;
  }
  // Non-text values may also be written empty.
  vcl::TXMLNode unionNode = attribute.AddChild("xs:simpleType").AddChild("xs:union");
  // The union accepts a value of the type or a text of length 0, which is how Null is written: for
  // xs:int both "42" and "" are valid. The type is named here and not on the attribute, since an
  // attribute declaration may not have both a type and an inline simpleType.
  unionNode.SetAttribute("memberTypes", type);
  vcl::TXMLNode empty = unionNode.AddChild("xs:simpleType").AddChild("xs:restriction");
  empty.SetAttribute("base", "xs:string");
  empty.AddChild("xs:length").SetAttribute("value", "0");
}

void TzbXMLSchemaGenerator::WriteClass(vcl::TXMLNode& schema, const TModelObject& cls) {
  CheckClassXMLNames(cls);
  vcl::TXMLNode element = schema.AddChild("xs:element");
  // The short name is enough, as the target namespace of the schema qualifies it; references from
  // elsewhere use the full name.
  element.SetAttribute("name", GetValidXMLName(cls.Name()));
  vcl::TXMLNode complex = element.AddChild("xs:complexType");

  // Only relations, memos and BLOBs are written as child elements; a class without them gets no
  // content model, just XML attributes.
  bool hasElements = cls.RelationCount() > 0;
  for (int32_t i = 0; i < cls.AttributeCount() && !hasElements; ++i) {
    TXMLValueKind kind = XMLValueKind(*cls.Attributes(i));
    hasElements = kind == TXMLValueKind::Memo || kind == TXMLValueKind::Blob;
  }
  if (hasElements) {
    // The members may come in any order, each at most once; the number of objects is bounded
    // inside the relation's element.
    vcl::TXMLNode all = complex.AddChild("xs:all");
    TDomainModel* model = DomainModel();
    for (int32_t i = 0; i < cls.RelationCount(); ++i) {
      TModelRelation* relation = cls.Relations(i);
      vcl::TXMLNode rel = all.AddChild("xs:element");
      rel.SetAttribute("name", GetValidXMLName(relation->Name()));
      rel.SetAttribute("minOccurs", "0");
      rel.SetAttribute("maxOccurs", "1");
      vcl::TXMLNode sequence = rel.AddChild("xs:complexType").AddChild("xs:sequence");
      int32_t maxCount = relation->TargetMaxCount();
      // XML Schema refuses a minimum above the maximum, so a minimum of 3 with a maximum of 1 is
      // written as 1 and 1.
      sequence.SetAttribute("minOccurs", GetXMLSchemaCardinality(std::min(relation->TargetMinCount(), maxCount)));
      sequence.SetAttribute("maxOccurs", GetXMLSchemaCardinality(maxCount));
      // An object is written as its own class: every class below the target
      // may stand in the relation.
      TModelObject* target = relation->TargetObject();
      std::vector<TModelObject*> candidates;
      for (int32_t j = 0; j < model->ObjectCount(); ++j) {
        TModelObject* c = model->Objects(j);
        if (target && (c == target || c->IsInheritedFrom(target))) candidates.push_back(c);
      }
      // Without a known class the relation's target name is used as it stands in the model.
      if (candidates.empty()) {
        sequence.AddChild("xs:element").SetAttribute("ref", GetValidXMLName(relation->TargetObjectName()));
      } else {
        // Each round of the sequence holds one object, so the bounds set on it count objects
        // whatever their classes; the choice picks the class anew in every round.
        vcl::TXMLNode holder = candidates.size() > 1 ? sequence.AddChild("xs:choice") : sequence;
        for (TModelObject* c : candidates) holder.AddChild("xs:element").SetAttribute("ref", GetValidXMLName(c->FullName()));
      }
    }
    for (int32_t i = 0; i < cls.AttributeCount(); ++i) {
      TModelAttribute* attribute = cls.Attributes(i);
      TXMLValueKind kind = XMLValueKind(*attribute);
      if (kind != TXMLValueKind::Memo && kind != TXMLValueKind::Blob) continue;
      vcl::TXMLNode child = all.AddChild("xs:element");
      child.SetAttribute("name", GetValidXMLName(attribute->Name()));
      child.SetAttribute("type", OwnTypeName(kind == TXMLValueKind::Memo ? MemoTypeName : BlobTypeName));
      child.SetAttribute("minOccurs", "0");
    }
  }

  // XML attributes must follow the content model in a complex type, so this part has to stay after
  // the block above. CheckClassXMLNames has already refused members named like the id attribute.
  vcl::TXMLNode id = complex.AddChild("xs:attribute");
  id.SetAttribute("name", ObjectIdAttributeName());
  id.SetAttribute("type", "xs:integer");
  id.SetAttribute("use", "optional");
  for (int32_t i = 0; i < cls.AttributeCount(); ++i) {
    TModelAttribute* attribute = cls.Attributes(i);
    TXMLValueKind kind = XMLValueKind(*attribute);
    // These were declared as child elements above; the same test in both loops keeps each
    // attribute in exactly one place.
    if (kind == TXMLValueKind::Memo || kind == TXMLValueKind::Blob) continue;
    vcl::TXMLNode node = complex.AddChild("xs:attribute");
    node.SetAttribute("name", GetValidXMLName(attribute->Name()));
    WriteAttributeType(node, attribute->TypeName());
    node.SetAttribute("use", "optional");
  }
}

}  // namespace zb
