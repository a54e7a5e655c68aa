// The component text form: writing a component with its published properties
// and reading it back.
//
//   object Storage1: TSomeStorage
//     Caption = 'It''s '#1055#1088#1080
//     Size = 80
//     Options = [opFirst, opThird]
//     Lines.Strings = (
//       'one'
//       'two')
//     Items = <
//       item
//         Name = 'A'
//       end>
//     Link = Other1
//   end
//
// The file is UTF-8. The writer quotes printable ASCII and writes every other
// character as #code point; the reader takes both, and also #$hex, doubled
// quotes, and string pieces joined with "+" across lines. Strings longer than
// 64 characters start on a line of their own and are cut into pieces of 64.
// Values: integers (decimal, or $hex), floats, strings, identifiers
// (enumeration names, True/False, component references, nil), sets "[a, b]",
// lists "( ... )" (string lists are "Name.Strings = ( ... )"), collections
// "< item ... end ... >". A sub-object's properties are written with its
// property name as prefix ("Font.Size = 8").
//
// A property is written when it is stored and differs from its default:
// ordinals with a default are left out when equal to it, strings when empty,
// floats when 0, references when null or unnamed; collections are always
// written. Events are never written, and an event line in a text is skipped.
//
// Reading first parses the whole text, so a malformed text changes nothing and
// raises EParserError "<reason> on line <n>". Applying it then raises EReadError
// "Error reading <object>.<property>: <reason> on line <n>" for a property the
// class lacks or a value of the wrong kind; errors raised by a property's
// setter pass through unchanged. References are resolved once everything is
// read: "Name" is a component owned by the root, "Owner" the root itself,
// "Root.Name" a component of another root found through FindGlobalComponentHook.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/Collections.h"
#include "platform/classes/Lists.h"

namespace vcl {

VCL_EXCEPTION_CLASS(EParserError, Exception);

enum class TTextValueKind : uint8_t { tvInteger, tvFloat, tvString, tvIdent, tvSet, tvList, tvCollection };

struct TTextItem;

// One parsed value. Str holds the UTF-8 text of a string or the (possibly
// dotted) name of an identifier.
struct TTextValue {
  TTextValueKind Kind = TTextValueKind::tvInteger;
  int32_t Line = 0;
  int64_t Int = 0;
  double Float = 0;
  std::string Str;
  std::vector<std::string> Set;
  std::vector<TTextValue> List;
  std::vector<TTextItem> Items;
};

struct TTextProperty {
  std::string Name;  // possibly dotted: "Font.Size"
  int32_t Line = 0;
  TTextValue Value;
};

struct TTextItem {
  int32_t Line = 0;
  std::vector<TTextProperty> Props;
};

struct TTextObject {
  std::string Keyword;  // "object", "inherited" or "inline", as written
  std::string Name;     // empty when the header has none
  std::string ClassName;
  int32_t Line = 0;
  std::vector<TTextProperty> Props;
  std::vector<TTextObject> Children;
};

// Parses one object block (and its children). Raises EParserError.
TTextObject ParseComponentText(std::string_view text);

class TReader;
class TWriter;

// The side of streaming a class sees in DefineProperties.
class TFiler {
 public:
  using TReadProc = std::function<void(TReader&)>;
  using TWriteProc = std::function<void(TWriter&)>;
  virtual ~TFiler() = default;
  // A stored property beyond the published ones. The writer calls `write` (to
  // write exactly one value) when `hasData`; the reader calls `read` (to read
  // exactly one value) when the text holds the property.
  virtual void DefineProperty(const std::string& name, const TReadProc& read, const TWriteProc& write,
                              bool hasData) = 0;
  TComponent* Root() const { return FRoot; }

 protected:
  explicit TFiler(TComponent* root) : FRoot(root) {}
  TComponent* FRoot;
};

class TWriter : public TFiler {
 public:
  explicit TWriter(TComponent& root);
  // Writes the root with its properties and children; the result is the text.
  std::string WriteRoot();

  void DefineProperty(const std::string& name, const TReadProc& read, const TWriteProc& write,
                      bool hasData) override;

  // One value each, for a defined property.
  void WriteInteger(int64_t value);
  void WriteBoolean(bool value);
  void WriteFloat(double value);
  // `value` must be UTF-8; raises EWriteError "Invalid UTF-8 text" otherwise.
  void WriteString(std::string_view value);
  void WriteIdent(std::string_view value);
  void WriteCollection(TCollection& value);
  void WriteStrings(const TStringList& value);

 private:
  void WriteObject(TComponent& c);
  void WriteProperties(TPersistent& instance, const std::string& prefix);
  void WriteProperty(TPersistent& instance, const TPropInfo& p, const std::string& prefix);
  void BeginProperty(const std::string& name);
  void NewLine();
  std::string ReferenceName(TComponent* c) const;
  std::string FOut;
  int32_t FIndent = 0;
  std::string FPrefix;  // of defined properties of a sub-object
  int32_t FDepth = 0;
};

class TReader : public TFiler {
 public:
  explicit TReader(TComponent& root);
  ~TReader() override;
  TReader(const TReader&) = delete;
  TReader& operator=(const TReader&) = delete;

  // Applies a parsed text to the root: its class name must be the root's
  // (compared without regard to ASCII case); the root keeps its own name (the
  // header's name is not applied, only a Name property line would be).
  // Nested objects are owned by the root: an owned component of that name is
  // read into, otherwise one is created from the registered class. The root and
  // every object read are loading meanwhile and get Loaded() at the end, after
  // the references were resolved. On a failure the components this read created
  // are freed, the others leave the loading state without Loaded().
  void ReadRoot(const TTextObject& tree);
  // "Instance.Property = Name" for every reference that found no component; the
  // property was left unchanged.
  const std::vector<std::string>& Unresolved() const { return FUnresolved; }

  void DefineProperty(const std::string& name, const TReadProc& read, const TWriteProc& write,
                      bool hasData) override;

  // The value of the defined property being read, converted; a value of
  // another kind raises EReadError "Invalid property value".
  int32_t ReadInteger();
  int64_t ReadInt64();
  bool ReadBoolean();
  double ReadFloat();
  std::string ReadString();
  std::string ReadIdent();
  void ReadCollection(TCollection& value);
  void ReadStrings(TStringList& value);
  int32_t Line() const;

  // Called by TPersistent's destructor: a destroyed object is dropped from the
  // pending references and the objects being read.
  static void ObjectDestroyed(TPersistent* object);

 private:
  struct TFixup {
    TPersistent* Instance;
    const TPropInfo* Prop;
    std::string Name;
    std::string Context;
    int32_t Line;
  };
  void ReadComponent(TComponent& c, const TTextObject& node, const std::string& context);
  void ReadProperties(TPersistent& instance, const std::vector<TTextProperty>& props,
                      const std::string& context);
  void ReadProperty(TPersistent& instance, const TTextProperty& prop, const std::string& context);
  void ReadValue(TPersistent& instance, const TPropInfo& p, const TTextValue& v, const std::string& context,
                 const std::string& propName);
  void ReadCollectionValue(TCollection& c, const TTextValue& v, const std::string& context);
  void ReadStringsValue(TStringList& s, const TTextValue& v, const std::string& context,
                        const std::string& propName);
  void ResolveFixups();
  TComponent* FindReference(const std::string& name) const;
  [[noreturn]] void PropError(const std::string& context, const std::string& prop, const std::string& reason,
                              int32_t line) const;
  void CheckAlive(size_t depth) const;
  std::vector<TFixup> FFixups;
  std::vector<TComponent*> FLoaded;   // the root and every component read, in reading order
  std::vector<TComponent*> FCreated;  // the components this read created
  std::vector<TPersistent*> FStack;   // objects being filled; null once destroyed
  std::vector<std::string> FUnresolved;
  const TTextValue* FValue = nullptr;  // of the defined property being read
  std::string FPropName;               // of the defined property looked for
  std::string FContext;
  bool FPropFound = false;
  int32_t FDepth = 0;
  TReader* FOuter = nullptr;
};

// The component in the text form.
std::string WriteComponentText(TComponent& root);
// Parses `text` and reads it into `root` (see TReader::ReadRoot). When
// `unresolved` is given it receives the references that found no component.
void ReadComponentText(TComponent& root, std::string_view text,
                       std::vector<std::string>* unresolved = nullptr);

// Finds the root component of another text form by name for "Root.Name"
// references; unset, such references stay unresolved.
std::function<TComponent*(const std::string& name)>& FindGlobalComponentHook();

}  // namespace vcl
