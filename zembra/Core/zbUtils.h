// String helpers of the object library (attribute lists and paths, words, query
// texts, domain types), component naming and data copying.
//
// Positions are 1-based, as in the texts the library's callers count in.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/classes/Components.h"
#include "platform/classes/Lists.h"
#include "platform/db/DB.h"

namespace zb {

// A set of characters: the word delimiters of the word functions.
using TCharSet = std::bitset<256>;
TCharSet CharSet(std::string_view chars);

// Without the characters up to ' ' at both ends.
std::string Trim(std::string_view s);

// Separator + Format(ItemFormat, item) for each item, concatenated, without the
// first character of the whole.
std::string ListToString(const vcl::TStrings& list, const std::string& separator,
                         const std::string& itemFormat);
// The shared list, cleared and filled with the pieces of S between separators,
// each trimmed and without its first and last characters ("[Name]" gives Name).
// Every call overwrites it: copy what you keep.
vcl::TStringList& StringToList(const std::string& separator, const std::string& s);
// The list result of StringToList.
vcl::TStringList& StringList();
// Every piece of Attributes cut at Separator, trimmed, without one leading "["
// and one trailing "]"; empty pieces are kept.
void AttributesToList(std::string attributes, const std::string& separator, vcl::TStrings& attributeNames);
void AttributesToList(const std::string& attributes, vcl::TStrings& attributeNames);
// "[a],[b]" for the names a and b.
std::string AttributesFromList(const vcl::TStrings& attributeNames);
// Looks for "[" from CurrPos; false when there is none. Otherwise CurrPos is the
// position of "[", CurrLen the length through "]" and AttributeRef the text
// between. A "[" without "]" raises "Отсутствует правая скобка ] в выражении: ".
bool ExtractAttributeRef(const std::string& expression, std::string& attributeRef, int32_t& currPos,
                         int32_t& currLen);
std::string MakeNodeText(const std::string& name, const std::string& typeName);
// The text before the first ":", or the whole text.
std::string GetNodeName(const std::string& text);
// Splits RestPart at its first ".": true with FirstPart before it and RestPart
// after it; without "." FirstPart takes RestPart, RestPart becomes empty, false.
bool ParseAttribute(std::string& firstPart, std::string& restPart);
// The text after the first ".", or the whole name.
std::string ExtractLastName(const std::string& fullName);
// The text of S before the first Delimiter; S keeps what follows it. Without a
// delimiter the whole of S, and S becomes empty.
std::string ExtractSubStr(std::string& s, const std::string& delimiter);
// SubStr1 + Delimiter + SubStr2 when both are non-empty, else the non-empty one.
std::string CombineSubStr(const std::string& subStr1, const std::string& delimiter,
                          const std::string& subStr2);
// Deletes Length characters at Position and inserts NewText there.
void ReplaceSubStr(std::string& s, const std::string& newText, int32_t position, int32_t length);
// Words are maximal runs of characters outside WordDelims. The start of the N-th
// word (0 when S has fewer words), the word itself (empty), and both.
int32_t WordPosition(int32_t n, const std::string& s, const TCharSet& wordDelims);
std::string ExtractWord(int32_t n, const std::string& s, const TCharSet& wordDelims);
std::string ExtractWordPos(int32_t n, const std::string& s, const TCharSet& wordDelims, int32_t& pos);
// The select list of a query text: what stands between the first SELECT and the
// FROM that follows it, both whole words outside brackets, parentheses and
// quotes; trimmed, without a leading DISTINCT. Empty when either is missing.
std::string ExtractSelectFromQuery(const vcl::TStrings& query);
// "String(80)" gives String and 80, "Currency" gives Currency and 0. A "(" without
// ")" raises "Пропущена правая скобка в определении: "; a bad number raises the
// platform's conversion error.
void ParseDomainType(const std::string& typeDef, std::string& typeName, int32_t& typeSize);
// The class name of a component without its namespace ("TzbModel").
std::string ComponentClassName(const vcl::TComponent& component);
// Names the component Prefix followed by the first of 1..1000 that the platform
// accepts; an empty Prefix is the class name without its first character. Raises
// "Невозможно сформировать имя компонента" after 1000 refusals.
void GenerateComponentName(vcl::TComponent& component, std::string prefix);
// Appends every row of Source to Dest, field by field by name.
void CopyData(vcl::TDataSet& source, vcl::TDataSet& dest);
// Writes the component in the component text form to the file, created or
// replaced as a whole (a failed write leaves the file as it was).
void SaveComponentToFile(vcl::TComponent& AComponent, const std::string& AFileName);
// The text of the component text form held by the file (which must exist).
std::string ReadComponentFile(const std::string& AFileName);
// Reads the file's component text form into the existing component.
void LoadComponentFromFile(vcl::TComponent& AComponent, const std::string& AFileName);

}  // namespace zb
