#include "zembra/Core/zbUtils.h"

#include <climits>

#include "platform/classes/Streaming.h"
#include "platform/win/AtomicFile.h"
#include "platform/win/WinFiles.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/rtl/Conversions.h"
#include "platform/rtl/SysUtils.h"

namespace zb {

TCharSet CharSet(std::string_view chars) {
  TCharSet r;
  for (char c : chars) r.set(static_cast<uint8_t>(c));
  return r;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<uint8_t>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<uint8_t>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::string ListToString(const vcl::TStrings& list, const std::string& separator,
                         const std::string& itemFormat) {
  std::string r;
  for (int32_t i = 0; i < list.Count(); ++i) r += separator + vcl::Format(itemFormat, {list[i]});
  if (!r.empty()) r.erase(0, 1);
  return r;
}

vcl::TStringList& StringList() {
  static vcl::TStringList list;
  return list;
}

vcl::TStringList& StringToList(const std::string& separator, const std::string& s) {
  vcl::TStringList& list = StringList();
  list.Clear();
  if (s.empty()) return list;
  size_t pos = 0;
  for (;;) {
    const size_t at = separator.empty() ? std::string::npos : s.find(separator, pos);
    std::string piece =
        Trim(std::string_view(s).substr(pos, at == std::string::npos ? std::string::npos : at - pos));
    list.Add(piece.size() >= 2 ? piece.substr(1, piece.size() - 2) : std::string());
    if (at == std::string::npos) break;
    pos = at + separator.size();
  }
  return list;
}

void AttributesToList(std::string attributes, const std::string& separator, vcl::TStrings& attributeNames) {
  attributeNames.Clear();
  while (!attributes.empty()) {
    std::string piece = Trim(ExtractSubStr(attributes, separator));
    if (!piece.empty() && piece.front() == '[') piece.erase(0, 1);
    if (!piece.empty() && piece.back() == ']') piece.pop_back();
    attributeNames.Add(piece);
  }
}

void AttributesToList(const std::string& attributes, vcl::TStrings& attributeNames) {
  AttributesToList(attributes, ",", attributeNames);
}

std::string AttributesFromList(const vcl::TStrings& attributeNames) {
  return ListToString(attributeNames, ",", "[%s]");
}

bool ExtractAttributeRef(const std::string& expression, std::string& attributeRef, int32_t& currPos,
                         int32_t& currLen) {
  const size_t from = currPos > 0 ? static_cast<size_t>(currPos - 1) : 0;
  const size_t open = expression.find('[', from);
  if (open == std::string::npos) return false;
  const size_t close = expression.find(']', open + 1);
  if (close == std::string::npos)
    throw vcl::Exception("Отсутствует правая скобка ] в выражении: " + expression);
  currPos = static_cast<int32_t>(open + 1);
  currLen = static_cast<int32_t>(close - open + 1);
  attributeRef = expression.substr(open + 1, close - open - 1);
  return true;
}

std::string MakeNodeText(const std::string& name, const std::string& typeName) {
  return name + ":" + typeName;
}

std::string GetNodeName(const std::string& text) {
  const size_t at = text.find(':');
  return at == std::string::npos ? text : text.substr(0, at);
}

bool ParseAttribute(std::string& firstPart, std::string& restPart) {
  const size_t at = restPart.find('.');
  if (at == std::string::npos) {
    firstPart = restPart;
    restPart.clear();
    return false;
  }
  firstPart = restPart.substr(0, at);
  restPart.erase(0, at + 1);
  return true;
}

std::string ExtractLastName(const std::string& fullName) {
  const size_t at = fullName.find('.');
  return at == std::string::npos ? fullName : fullName.substr(at + 1);
}

std::string ExtractSubStr(std::string& s, const std::string& delimiter) {
  const size_t at = delimiter.empty() ? std::string::npos : s.find(delimiter);
  if (at == std::string::npos) {
    std::string r = std::move(s);
    s.clear();
    return r;
  }
  std::string r = s.substr(0, at);
  s.erase(0, at + delimiter.size());
  return r;
}

std::string CombineSubStr(const std::string& subStr1, const std::string& delimiter,
                          const std::string& subStr2) {
  if (!subStr1.empty() && !subStr2.empty()) return subStr1 + delimiter + subStr2;
  return subStr1.empty() ? subStr2 : subStr1;
}

void ReplaceSubStr(std::string& s, const std::string& newText, int32_t position, int32_t length) {
  if (position < 1) position = 1;
  const size_t at = std::min(static_cast<size_t>(position - 1), s.size());
  s.erase(at, length > 0 ? static_cast<size_t>(length) : 0);
  s.insert(at, newText);
}

int32_t WordPosition(int32_t n, const std::string& s, const TCharSet& wordDelims) {
  int32_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && wordDelims.test(static_cast<uint8_t>(s[i]))) ++i;
    if (i >= s.size()) break;
    if (++count == n) return static_cast<int32_t>(i + 1);
    while (i < s.size() && !wordDelims.test(static_cast<uint8_t>(s[i]))) ++i;
  }
  return 0;
}

std::string ExtractWordPos(int32_t n, const std::string& s, const TCharSet& wordDelims, int32_t& pos) {
  pos = WordPosition(n, s, wordDelims);
  if (pos == 0) return std::string();
  size_t e = static_cast<size_t>(pos - 1);
  while (e < s.size() && !wordDelims.test(static_cast<uint8_t>(s[e]))) ++e;
  return s.substr(static_cast<size_t>(pos - 1), e - static_cast<size_t>(pos - 1));
}

std::string ExtractWord(int32_t n, const std::string& s, const TCharSet& wordDelims) {
  int32_t pos = 0;
  return ExtractWordPos(n, s, wordDelims, pos);
}

namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<uint8_t>(c) >= 0x80;
}

// The position of the first whole word `word` (ASCII case ignored) at or after
// `from` that stands outside quotes and at bracket depth 0; npos when none.
size_t FindKeyword(const std::string& text, std::string_view word, size_t from) {
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) --depth;
      continue;
    }
    if (i < from || depth != 0 || (i > 0 && IsWordChar(text[i - 1]))) continue;
    if (i + word.size() > text.size() || !vcl::SameText(std::string_view(text).substr(i, word.size()), word))
      continue;
    if (i + word.size() < text.size() && IsWordChar(text[i + word.size()])) continue;
    return i;
  }
  return std::string::npos;
}

}  // namespace

std::string ExtractSelectFromQuery(const vcl::TStrings& query) {
  const std::string text = query.Text();
  const size_t select = FindKeyword(text, "SELECT", 0);
  if (select == std::string::npos) return std::string();
  const size_t from = FindKeyword(text, "FROM", select + 6);
  if (from == std::string::npos) return std::string();
  std::string list = Trim(std::string_view(text).substr(select + 6, from - select - 6));
  if (FindKeyword(list, "DISTINCT", 0) == 0) list = Trim(std::string_view(list).substr(8));
  return list;
}

void ParseDomainType(const std::string& typeDef, std::string& typeName, int32_t& typeSize) {
  const size_t open = typeDef.find('(');
  if (open == std::string::npos) {
    typeName = typeDef;
    typeSize = 0;
    return;
  }
  const size_t close = typeDef.find(')', open + 1);
  if (close == std::string::npos) throw vcl::Exception("Пропущена правая скобка в определении: " + typeDef);
  typeName = Trim(std::string_view(typeDef).substr(0, open));
  typeSize = vcl::StrToInt(Trim(std::string_view(typeDef).substr(open + 1, close - open - 1)));
}

std::string ComponentClassName(const vcl::TComponent& component) {
  const char* mangled = typeid(component).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  const size_t at = name.rfind("::");
  return at == std::string::npos ? name : name.substr(at + 2);
}

void GenerateComponentName(vcl::TComponent& component, std::string prefix) {
  if (prefix.empty()) {
    prefix = ComponentClassName(component);
    if (!prefix.empty()) prefix.erase(0, 1);
  }
  for (int32_t i = 1; i <= 1000; ++i) {
    try {
      component.SetName(prefix + std::to_string(i));
      return;
    } catch (const vcl::EComponentError&) {
    }
  }
  throw vcl::Exception("Невозможно сформировать имя компонента");
}

void CopyData(vcl::TDataSet& source, vcl::TDataSet& dest) {
  source.First();
  while (!source.Eof()) {
    dest.Append();
    for (int32_t i = 0; i < source.FieldCount(); ++i) {
      vcl::TField* from = source.Fields()[i];
      dest.FieldByName(from->FieldName)->Assign(*from);
    }
    dest.Post();
    source.Next();
  }
}

void SaveComponentToFile(vcl::TComponent& AComponent, const std::string& AFileName) {
  vcl::SaveFileAtomically(AFileName, vcl::WriteComponentText(AComponent), 0644);
}

std::string ReadComponentFile(const std::string& AFileName) {
  vcl::TFileStream f(AFileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
  const int64_t size = f.Size();
  if (size > INT32_MAX) throw vcl::EReadError("Файл слишком велик: " + AFileName);
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0) f.ReadBuffer(text.data(), static_cast<int32_t>(size));
  return text;
}

void LoadComponentFromFile(vcl::TComponent& AComponent, const std::string& AFileName) {
  vcl::ReadComponentText(AComponent, ReadComponentFile(AFileName));
}

}  // namespace zb
