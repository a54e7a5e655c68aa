// The component text form: parser, writer and reader.
#include "platform/classes/Streaming.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/rtl/Conversions.h"
#include "platform/win/CodePage.h"

namespace vcl {

namespace {

// Nesting of objects, collections and lists beyond this is refused, so that a
// hostile text cannot exhaust the stack.
constexpr int32_t kMaxDepth = 64;
// Characters of a string written on one line before it is cut with "+".
constexpr size_t kLineChars = 64;

// The letter tests compare ASCII ranges directly, so they do not depend on the locale, and a byte
// of a multi-byte UTF-8 character never counts as part of an identifier.
bool IsIdentStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentChar(char c) {
  return IsIdentStart(c) || (c >= '0' && c <= '9');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Recursive descent over S, where P is the byte offset of the next character and Line the 1-based
// line it stands on. SkipBlank is the one place that counts lines, so other methods must not step
// over a line break themselves. Errors are thrown at once, so a caller gets a whole tree or none.
class TTextParser {
 public:
  explicit TTextParser(std::string_view text) : S(text) {
    // A byte-order mark is the UTF-8 file's business, not the text's.
    if (S.substr(0, 3) == "\xEF\xBB\xBF") P = 3;
  }

  TTextObject ParseRoot() {
    SkipBlank();
    TTextObject root = ParseObject(0);
    SkipBlank();
    // Only blanks may follow the closing "end" of the root, so a second top-level object is
    // refused.
    if (P < S.size()) Error("End of text expected");
    return root;
  }

 private:
  [[noreturn]] void Error(const std::string& reason) const {
    throw EParserError(Format("%s on line %d", {reason, Line}));
  }

  bool AtEnd() const { return P >= S.size(); }
  // Returns a zero character at the end of the text, which starts no token, so callers can test
  // the next character without a bounds check. A zero byte inside the text looks the same, so
  // AtEnd has to tell the two apart.
  char Peek() const { return AtEnd() ? '\0' : S[P]; }

  void SkipBlank() {
    while (!AtEnd()) {
      const char c = S[P];
      if (c == '\n') {
        ++Line, ++P;
      } else if (c == '\r') {
        // A CR LF pair counts as one line break, and so does a lone CR, which keeps the line
        // numbers in messages right for either style.
        ++P;
        if (Peek() == '\n') ++P;
        ++Line;
      } else if (c == ' ' || c == '\t') {
        ++P;
      } else {
        break;
      }
    }
  }

  std::string ReadIdent(const char* expected = "Identifier expected") {
    SkipBlank();
    if (!IsIdentStart(Peek())) Error(expected);
    const size_t start = P;
    while (!AtEnd() && IsIdentChar(S[P])) ++P;
    return std::string(S.substr(start, P - start));
  }

  // ident { "." ident }
  std::string ReadQualIdent() {
    // Blanks are allowed before the first part but not around the dots: "Font.Color" is one name,
    // while "Font. Color" fails and "Font .Color" ends after "Font".
    std::string name = ReadIdent();
    while (Peek() == '.') {
      ++P;
      if (!IsIdentStart(Peek())) Error("Identifier expected");
      name += '.';
      const size_t start = P;
      while (!AtEnd() && IsIdentChar(S[P])) ++P;
      name += S.substr(start, P - start);
    }
    return name;
  }

  // The next word without taking it; empty when none follows.
  std::string PeekWord() {
    SkipBlank();
    size_t q = P;
    if (q >= S.size() || !IsIdentStart(S[q])) return std::string();
    while (q < S.size() && IsIdentChar(S[q])) ++q;
    return std::string(S.substr(P, q - P));
  }

  // The next word of a block; true (and the word taken) when it is "end".
  bool TakeEnd(std::string& word) {
    // The word is only peeked at, so when it is not "end" the caller can still parse it as a
    // property name or object keyword. An empty word is an error here, which is what stops the
    // block loops at the end of the text.
    word = PeekWord();
    if (word.empty()) Error(AtEnd() ? "End expected" : "Identifier expected");
    if (!SameText(word, "end")) return false;
    P += word.size();
    return true;
  }

  void Expect(char c) {
    SkipBlank();
    if (Peek() != c) Error(Format("'%s' expected", {std::string(1, c)}));
    ++P;
  }

  // The three keywords are parsed alike. The one used is kept in the object's Keyword field.
  static bool IsObjectKeyword(const std::string& w) {
    return SameText(w, "object") || SameText(w, "inherited") || SameText(w, "inline");
  }

  void CheckDepth(int32_t depth) const {
    if (depth > kMaxDepth) Error("Nesting too deep");
  }

  // Takes an optional position such as "[3]" and drops it; the tree does not record it.
  void SkipIndex() {
    SkipBlank();
    if (Peek() != '[') return;
    ++P;
    SkipBlank();
    if (!IsDigit(Peek())) Error("Number expected");
    while (IsDigit(Peek())) ++P;
    Expect(']');
  }

  // The depth is 0 for the root and grows by one for each nested object and each nested value, so
  // both kinds of nesting use up the same limit.
  TTextObject ParseObject(int32_t depth) {
    CheckDepth(depth);
    TTextObject obj;
    // Read before ReadIdent skips blanks, so it relies on the callers having skipped them already:
    // ParseRoot does so directly and the block loop through TakeEnd.
    obj.Line = Line;
    obj.Keyword = ReadIdent("Object expected");
    if (!IsObjectKeyword(obj.Keyword)) Error("Object expected");
    std::string first = ReadIdent();
    SkipBlank();
    // The first word is a name only when a colon follows. "object Button1: TButton" gives both
    // name and class, while "object TButton" gives a class and leaves the name empty.
    if (Peek() == ':') {
      ++P;
      obj.Name = std::move(first);
      obj.ClassName = ReadIdent();
    } else {
      obj.ClassName = std::move(first);
    }
    SkipIndex();
    for (;;) {
      std::string word;
      if (TakeEnd(word)) return obj;
      if (IsObjectKeyword(word)) {
        obj.Children.push_back(ParseObject(depth + 1));
        continue;
      }
      // Properties must all come before the first child object. Once a child has been taken,
      // another property name is an error.
      if (!obj.Children.empty()) Error("End expected");
      obj.Props.push_back(ParseProperty(depth));
    }
  }

  TTextProperty ParseProperty(int32_t depth) {
    TTextProperty prop;
    SkipBlank();
    // Blanks are skipped first so that the line recorded is that of the name and not of the
    // previous value.
    prop.Line = Line;
    prop.Name = ReadQualIdent();
    Expect('=');
    prop.Value = ParseValue(depth + 1);
    return prop;
  }

  // Chooses the kind of value from its first character alone. It takes nothing after the value, so
  // the calling loop decides what may follow.
  TTextValue ParseValue(int32_t depth) {
    CheckDepth(depth);
    SkipBlank();
    TTextValue v;
    v.Line = Line;
    const char c = Peek();
    if (c == '-' || c == '+' || c == '$' || IsDigit(c)) {
      ParseNumber(v);
    } else if (c == '\'' || c == '#') {
      v.Kind = TTextValueKind::tvString;
      v.Str = ParseString();
    } else if (IsIdentStart(c)) {
      v.Kind = TTextValueKind::tvIdent;
      v.Str = ReadQualIdent();
    } else if (c == '[') {
      ++P;
      v.Kind = TTextValueKind::tvSet;
      SkipBlank();
      if (Peek() != ']') {
        for (;;) {
          // Reading an identifier after each comma means a trailing comma, as in "[a,]", is
          // refused, while "[]" is caught above and gives an empty set.
          v.Set.push_back(ReadIdent());
          SkipBlank();
          if (Peek() == ',') {
            ++P;
            continue;
          }
          break;
        }
      }
      Expect(']');
    } else if (c == '(') {
      ++P;
      v.Kind = TTextValueKind::tvList;
      for (;;) {
        SkipBlank();
        // Without this test the end of the text would reach ParseValue and be reported as an
        // invalid value and not as the missing bracket.
        if (AtEnd()) Error("')' expected");
        if (Peek() == ')') break;
        // List elements have no separator but blanks, and they may be of any kind, including
        // further lists, so the depth grows here.
        v.List.push_back(ParseValue(depth + 1));
      }
      ++P;
    } else if (c == '<') {
      ++P;
      v.Kind = TTextValueKind::tvCollection;
      for (;;) {
        SkipBlank();
        if (Peek() == '>') break;
        TTextItem item;
        item.Line = Line;
        // At the end of the text ReadIdent fails with its own message, so this loop needs no end
        // test of its own.
        if (!SameText(ReadIdent("'>' expected"), "item")) Error("'item' expected");
        SkipIndex();
        // Items have no depth check of their own. ParseProperty passes depth + 1 to ParseValue, so
        // a collection inside an item still counts as one level deeper.
        for (std::string word; !TakeEnd(word);) item.Props.push_back(ParseProperty(depth));
        v.Items.push_back(std::move(item));
      }
      ++P;
    } else {
      Error("Invalid property value");
    }
    return v;
  }

  // Takes a decimal integer, a float or a "$" hexadecimal number, each with an optional sign, and
  // sets the kind to match. P must be on the sign, the "$" or the first digit.
  void ParseNumber(TTextValue& v) {
    const size_t start = P;
    if (Peek() == '-' || Peek() == '+') ++P;
    if (Peek() == '$') {
      ++P;
      uint64_t value = 0;
      int digits = 0;
      while (HexDigitValue(Peek()) >= 0) {
        // Sixteen digits fill the 64 bits exactly, so the shift below never loses any.
        if (++digits > 16) Error("Invalid number");
        value = (value << 4) | static_cast<uint64_t>(HexDigitValue(S[P]));
        ++P;
      }
      if (digits == 0) Error("Number expected");
      v.Kind = TTextValueKind::tvInteger;
      // The digits are taken as a bit pattern: $FFFFFFFFFFFFFFFF becomes -1.
      v.Int = static_cast<int64_t>(value);
      // Negating while still unsigned wraps around and avoids signed overflow. "-$10" gives -16.
      if (S[start] == '-') v.Int = static_cast<int64_t>(0 - value);
    } else {
      if (!IsDigit(Peek())) Error("Number expected");
      while (IsDigit(Peek())) ++P;
      bool isFloat = false;
      // A dot counts only when a digit follows it, so "1." is not taken as a float.
      if (Peek() == '.' && P + 1 < S.size() && IsDigit(S[P + 1])) {
        isFloat = true;
        ++P;
        while (IsDigit(Peek())) ++P;
      }
      if (Peek() == 'e' || Peek() == 'E') {
        // The exponent is looked at through q and taken only if it has a digit. For "1e" P stays
        // on the "e", and the last test of this method then refuses the number.
        size_t q = P + 1;
        if (q < S.size() && (S[q] == '+' || S[q] == '-')) ++q;
        if (q < S.size() && IsDigit(S[q])) {
          isFloat = true;
          P = q;
          while (IsDigit(Peek())) ++P;
        }
      }
      size_t from = start;
      // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over.
      if (S[from] == '+') ++from;
      const char* first = S.data() + from;
      const char* last = S.data() + P;
      if (isFloat) {
        v.Kind = TTextValueKind::tvFloat;
        auto r = std::from_chars(first, last, v.Float);
        // Checking r.ptr makes sure the whole span was converted. Values too large for a double
        // are reported through r.ec.
        if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v.Float)) Error("Invalid number");
        // The platform's single, currency and date suffixes.
        if (Peek() == 's' || Peek() == 'S' || Peek() == 'c' || Peek() == 'C' || Peek() == 'd' ||
            Peek() == 'D')
          ++P;
      } else {
        v.Kind = TTextValueKind::tvInteger;
        auto r = std::from_chars(first, last, v.Int);
        if (r.ec != std::errc() || r.ptr != last) Error("Invalid number");
      }
    }
    // Catches letters or digits glued to the number, such as "12abc", or a second letter after a
    // float suffix.
    if (IsIdentChar(Peek())) Error("Invalid number");
  }

  // Pieces 'quoted' and #code written side by side, and joined with "+".
  std::string ParseString() {
    std::string out;
    for (;;) {
      const char c = Peek();
      if (c == '\'') {
        ++P;
        for (;;) {
          if (AtEnd() || S[P] == '\n' || S[P] == '\r') Error("Unterminated string");
          if (S[P] == '\'') {
            // A doubled quote stands for one quote inside the string: 'it''s' gives it's.
            if (P + 1 < S.size() && S[P + 1] == '\'') {
              out += '\'';
              P += 2;
              continue;
            }
            ++P;
            break;
          }
          uint32_t cp;
          // Copies one whole character at a time, so that malformed UTF-8 is refused here and does
          // not reach a property.
          const size_t len = DecodeUtf8(S, P, cp);
          if (len == 0) Error("Invalid UTF-8 text");
          out.append(S.substr(P, len));
          P += len;
        }
      } else if (c == '#') {
        ++P;
        uint32_t cp = 0;
        int digits = 0;
        if (Peek() == '$') {
          ++P;
          while (HexDigitValue(Peek()) >= 0) {
            cp = cp * 16 + static_cast<uint32_t>(HexDigitValue(S[P]));
            // Testing after each digit keeps cp small enough that the next multiplication cannot
            // overflow, however many digits follow.
            if (cp > 0x10FFFF) Error("Invalid character code");
            ++P, ++digits;
          }
        } else {
          while (IsDigit(Peek())) {
            cp = cp * 10 + static_cast<uint32_t>(S[P] - '0');
            if (cp > 0x10FFFF) Error("Invalid character code");
            ++P, ++digits;
          }
        }
        if (digits == 0) Error("Number expected");
        // Surrogate halves are not characters by themselves and have no valid UTF-8 form, so a
        // character outside the basic plane must be written as one code.
        if (cp >= 0xD800 && cp <= 0xDFFF) Error("Invalid character code");
        EncodeUtf8(cp, out);
      } else {
        Error("String expected");
      }
      // Pieces that touch belong to one string: 'a'#10'b' gives three characters.
      if (Peek() == '\'' || Peek() == '#') continue;
      // A "+" may come after blanks or on a later line, so the search goes ahead and is undone
      // when none is found. P and Line must go back together, or the same line breaks would be
      // counted twice. Two strings with only blanks between them stay separate, which is how list
      // elements are told apart.
      const size_t savedP = P;
      const int32_t savedLine = Line;
      SkipBlank();
      if (Peek() == '+') {
        ++P;
        SkipBlank();
        if (Peek() != '\'' && Peek() != '#') Error("String expected");
        continue;
      }
      P = savedP;
      Line = savedLine;
      return out;
    }
  }

  std::string_view S;
  size_t P = 0;
  int32_t Line = 1;
};

// Head of the chain of readers now reading on this thread, innermost first and linked through
// FOuter. It is kept per thread, so ObjectDestroyed reaches only the readers of the thread it is
// called on.
thread_local TReader* tlsActiveReader = nullptr;

}  // namespace

TTextObject ParseComponentText(std::string_view text) {
  return TTextParser(text).ParseRoot();
}

// ---------------------------------------------------------------- writer

TWriter::TWriter(TComponent& root) : TFiler(&root) {}

// Starts from an empty buffer and zero indent. The csWriting flag is set on the root alone and is
// cleared on failure as well.
std::string TWriter::WriteRoot() {
  FOut.clear();
  FIndent = 0;
  FRoot->SetComponentStateFlag(csWriting, true);
  try {
    WriteObject(*FRoot);
  } catch (...) {
    FRoot->SetComponentStateFlag(csWriting, false);
    throw;
  }
  FRoot->SetComponentStateFlag(csWriting, false);
  return FOut;
}

void TWriter::NewLine() {
  FOut += "\r\n";
}

void TWriter::WriteObject(TComponent& c) {
  // FDepth is shared with WriteProperties. The root runs at level 1 and its properties at level 2;
  // a child also runs at level 2 and its properties at level 3.
  if (++FDepth > kMaxDepth) throw EWriteError("Components nested too deep");
  FOut.append(static_cast<size_t>(FIndent), ' ');
  FOut += "object ";
  if (!c.Name().empty()) FOut += c.Name() + ": ";
  FOut += c.ClassName();
  NewLine();
  FIndent += 2;
  WriteProperties(c, std::string());
  // The children are collected first, so the recursion runs after GetChildren has returned and not
  // from inside its callback.
  std::vector<TComponent*> children;
  c.GetChildren([&children](TComponent* child) { children.push_back(child); }, FRoot);
  for (TComponent* child : children) WriteObject(*child);
  FIndent -= 2;
  FOut.append(static_cast<size_t>(FIndent), ' ');
  FOut += "end";
  NewLine();
  --FDepth;
}

// The prefix is put before each name so that the properties of a sub-object appear as dotted names
// of its owner: with "Font." the property Color is written as "Font.Color". Method properties are
// left out, as the reader binds none.
void TWriter::WriteProperties(TPersistent& instance, const std::string& prefix) {
  if (++FDepth > kMaxDepth) throw EWriteError("Objects nested too deep");
  for (const TPropInfo* p : instance.ClassType().PropList())
    if (p->Kind() != TTypeKind::tkMethod && p->IsStored(instance)) WriteProperty(instance, *p, prefix);
  // A defined property may write a collection, which comes back here with an empty prefix. Putting
  // the old value back lets the remaining defined properties of the outer object keep theirs.
  const std::string saved = FPrefix;
  FPrefix = prefix;
  instance.DefineProperties(*this);
  FPrefix = saved;
  --FDepth;
}

// Leaves the line open: the caller must add the value and then call NewLine.
void TWriter::BeginProperty(const std::string& name) {
  FOut.append(static_cast<size_t>(FIndent), ' ');
  FOut += name;
  FOut += " = ";
}

// Returning early means nothing has been written for the property, so each such return must come
// before BeginProperty. The cases that break out share the line end at the bottom.
void TWriter::WriteProperty(TPersistent& instance, const TPropInfo& p, const std::string& prefix) {
  const std::string name = prefix + p.Name;
  switch (p.Kind()) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkInt64:
    case TTypeKind::tkEnumeration:
    case TTypeKind::tkSet: {
      const int64_t v = p.GetOrd(instance);
      // A property without a default is written even when it is zero.
      if (p.Default && *p.Default == v) return;
      BeginProperty(name);
      if (p.Kind() == TTypeKind::tkEnumeration) {
        const std::string ident = GetEnumName(*p.PropType, v);
        if (ident.empty()) RaiseFmt<EWriteError>("Invalid value %d of property %s", {v, name});
        FOut += ident;
      } else if (p.Kind() == TTypeKind::tkSet) {
        const auto bits = static_cast<uint64_t>(v);
        const TTypeInfo& element = *p.PropType->CompType();
        FOut += '[';
        bool first = true;
        // Elements come out in ascending order of their ordinal. The value 5 has bits 0 and 2 set,
        // so the names of elements 0 and 2 are written.
        for (uint32_t i = 0; i < 64; ++i) {
          if (!(bits & (uint64_t{1} << i))) continue;
          const std::string ident = GetEnumName(element, i);
          if (ident.empty()) RaiseFmt<EWriteError>("Invalid value %d of property %s", {v, name});
          if (!first) FOut += ", ";
          FOut += ident;
          first = false;
        }
        FOut += ']';
      } else {
        WriteInteger(v);
      }
      break;
    }
    case TTypeKind::tkFloat: {
      const double v = p.GetFloat(instance);
      // Zero is treated as the default of floats, as the empty string is for strings. NaN does not
      // compare equal to zero, so it goes on to WriteFloat and is refused there.
      if (v == 0) return;
      BeginProperty(name);
      WriteFloat(v);
      break;
    }
    case TTypeKind::tkLString: {
      const std::string v = p.GetStr(instance);
      if (v.empty()) return;
      BeginProperty(name);
      WriteString(v);
      break;
    }
    case TTypeKind::tkClass: {
      if (p.PropType->IsStrings()) {
        TStringList* lines = p.GetStrings(instance);
        if (!lines || lines->Count() == 0) return;
        // The ".Strings" suffix is required by ReadProperty, which accepts a string list under no
        // other name.
        BeginProperty(name + ".Strings");
        WriteStrings(*lines);
        break;
      }
      TObject* obj = p.GetObj(instance);
      if (!obj) return;
      // The component test must come before the TPersistent one, since a component is also a
      // TPersistent and would otherwise have its properties written out in place and not be named
      // as a reference.
      if (auto* c = dynamic_cast<TComponent*>(obj)) {
        const std::string ref = ReferenceName(c);
        // A component that cannot be named is left out silently, the same as a null reference.
        if (ref.empty()) return;
        BeginProperty(name);
        FOut += ref;
      } else if (auto* coll = dynamic_cast<TCollection*>(obj)) {
        BeginProperty(name);
        WriteCollection(*coll);
      } else if (auto* sub = dynamic_cast<TPersistent*>(obj)) {
        // Each property of the sub-object writes its own complete line, so this returns without
        // adding another line end.
        WriteProperties(*sub, name + ".");
        return;
      } else {
        return;
      }
      break;
    }
    default:
      return;
  }
  NewLine();
}

// Called back from DefineProperties. Only the write procedure matters here; it must write exactly
// one value, as the name and line end are added around it.
void TWriter::DefineProperty(const std::string& name, const TReadProc&, const TWriteProc& write,
                             bool hasData) {
  if (!hasData || !write) return;
  BeginProperty(FPrefix + name);
  write(*this);
  NewLine();
}

void TWriter::WriteInteger(int64_t value) {
  FOut += std::to_string(value);
}

void TWriter::WriteBoolean(bool value) {
  FOut += value ? "True" : "False";
}

void TWriter::WriteFloat(double value) {
  if (!std::isfinite(value)) throw EWriteError("Invalid floating point value");
  char buf[64];
  // Without a precision, std::to_chars gives the shortest text that reads back as the same double,
  // whatever the locale. A value of 2 gives "2" and is completed to "2.0" below.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string s(buf, r.ptr);
  // The text must read back as a float, not an integer.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  FOut += s;
}

// Writes printable ASCII in quotes and all other characters as decimal codes, so the output is
// plain ASCII. A line feed between a and b gives 'a'#10'b'.
void TWriter::WriteString(std::string_view value) {
  if (value.empty()) {
    FOut += "''";
    return;
  }
  // Decoding first lets lines be measured and cut by character, so a cut never falls inside a
  // multi-byte sequence.
  std::vector<uint32_t> chars;
  for (size_t i = 0; i < value.size();) {
    uint32_t cp;
    const size_t len = DecodeUtf8(value, i, cp);
    if (len == 0) throw EWriteError("Invalid UTF-8 text");
    chars.push_back(cp);
    i += len;
  }
  const std::string breakIndent(static_cast<size_t>(FIndent + 2), ' ');
  // A string that needs more than one line starts on a line of its own, so that its pieces stand
  // in one column.
  if (chars.size() > kLineChars) {
    NewLine();
    FOut += breakIndent;
  }
  size_t lineStart = 0;
  bool inQuote = false;
  for (size_t i = 0; i < chars.size(); ++i) {
    const uint32_t cp = chars[i];
    const bool printable = cp >= 0x20 && cp < 0x7F;
    // One quote mark serves for both directions: it opens a run when printable text begins and
    // closes it when a code follows.
    if (printable != inQuote) {
      FOut += '\'';
      inQuote = printable;
    }
    if (printable) {
      if (cp == '\'') FOut += '\'';
      FOut += static_cast<char>(cp);
    } else {
      FOut += '#';
      FOut += std::to_string(cp);
    }
    // Cuts after 64 characters but never after the last one, so no "+" is left without a piece
    // behind it. A string of 130 characters gives lines of 64, 64 and 2.
    if (i + 1 - lineStart >= kLineChars && i + 1 < chars.size()) {
      if (inQuote) FOut += '\'';
      // The next line starts outside quotes, so the test at the top of the loop opens a new quote
      // if the next character needs one.
      inQuote = false;
      FOut += " +";
      NewLine();
      FOut += breakIndent;
      lineStart = i + 1;
    }
  }
  if (inQuote) FOut += '\'';
}

void TWriter::WriteIdent(std::string_view value) {
  FOut += value;
}

// An empty collection is still written, as "<>", and reading that clears the collection.
void TWriter::WriteCollection(TCollection& value) {
  FOut += '<';
  if (value.Count() == 0) {
    FOut += '>';
    return;
  }
  NewLine();
  FIndent += 2;
  for (int32_t i = 0; i < value.Count(); ++i) {
    FOut.append(static_cast<size_t>(FIndent), ' ');
    FOut += "item";
    NewLine();
    FIndent += 2;
    // The prefix is empty because the names inside an item are relative to the item.
    WriteProperties(*value.Items(i), std::string());
    FIndent -= 2;
    FOut.append(static_cast<size_t>(FIndent), ' ');
    FOut += "end";
    if (i + 1 < value.Count()) NewLine();
  }
  FIndent -= 2;
  FOut += '>';
}

void TWriter::WriteStrings(const TStringList& value) {
  FOut += '(';
  FIndent += 2;
  for (int32_t i = 0; i < value.Count(); ++i) {
    NewLine();
    FOut.append(static_cast<size_t>(FIndent), ' ');
    WriteString(value[i]);
  }
  FIndent -= 2;
  FOut += ')';
}

// Gives the names that FindReference can look up again. A component owned by the root goes by its
// bare name and the root itself is "Owner". One owned elsewhere is written as "Form2.Button1", and
// a named component with no named owner as "Form2.Owner".
std::string TWriter::ReferenceName(TComponent* c) const {
  if (c->Owner() == FRoot && !c->Name().empty()) return c->Name();
  if (c == FRoot) return "Owner";
  if (c->Owner() && !c->Owner()->Name().empty() && !c->Name().empty())
    return c->Owner()->Name() + "." + c->Name();
  if (!c->Name().empty()) return c->Name() + ".Owner";
  return std::string();
}

// ---------------------------------------------------------------- reader

TReader::TReader(TComponent& root) : TFiler(&root) {}

TReader::~TReader() = default;

// Clears the object from the lists of each reader on this thread's chain, since an outer reader
// may hold it too. Entries are set to null and not erased, so loops that run over these lists by
// index stay valid.
void TReader::ObjectDestroyed(TPersistent* object) {
  for (TReader* r = tlsActiveReader; r; r = r->FOuter) {
    for (TFixup& f : r->FFixups)
      if (f.Instance == object) f.Instance = nullptr;
    for (TComponent*& c : r->FLoaded)
      if (c == object) c = nullptr;
    for (TComponent*& c : r->FCreated)
      if (c == object) c = nullptr;
    for (TPersistent*& p : r->FStack)
      if (p == object) p = nullptr;
  }
}

namespace {
// Puts the reader on this thread's chain of active readers while it reads.
class TActiveReader {
 public:
  TActiveReader(TReader* r, TReader*& outer) : FOuter(outer) {
    outer = tlsActiveReader;
    tlsActiveReader = r;
  }
  ~TActiveReader() { tlsActiveReader = FOuter; }

 private:
  TReader*& FOuter;
};

// Restores the reader's stack of objects being filled to its size at entry.
class TStackMark {
 public:
  explicit TStackMark(std::vector<TPersistent*>& stack) : FStack(stack), FSize(stack.size()) {}
  ~TStackMark() { FStack.resize(FSize); }

 private:
  std::vector<TPersistent*>& FStack;
  size_t FSize;
};
}  // namespace

// Fills the root from the tree in three steps: values are read, references resolved, then Loaded
// is called. The class of the top object must match the root's; its name in the text is not used.
void TReader::ReadRoot(const TTextObject& tree) {
  if (!SameText(tree.ClassName, FRoot->ClassName()))
    throw EReadError(
        Format("Invalid class %s, %s expected on line %d", {tree.ClassName, FRoot->ClassName(), tree.Line}));
  // Must stand outside the try block, so that the reader is still on the chain while the handler
  // frees components and ObjectDestroyed can clear their entries.
  TActiveReader active(this, FOuter);
  FFixups.clear();
  FLoaded.clear();
  FCreated.clear();
  FUnresolved.clear();
  try {
    FLoaded.push_back(FRoot);
    FRoot->SetComponentStateFlag(csLoading, true);
    FRoot->SetComponentStateFlag(csReading, true);
    ReadComponent(*FRoot, tree, FRoot->Name().empty() ? FRoot->ClassName() : FRoot->Name());
    ResolveFixups();
  } catch (...) {
    // A copy is walked because freeing a component changes FCreated through ObjectDestroyed. Going
    // backwards frees the latest first. Components that existed before the read are not freed.
    const std::vector<TComponent*> created = FCreated;
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
      TComponent* c = *it;
      // A component freed with an earlier one has left the list meanwhile.
      if (std::find(FCreated.begin(), FCreated.end(), c) != FCreated.end() && c) c->Free();
    }
    for (TComponent* c : FLoaded)
      if (c) {
        c->SetComponentStateFlag(csReading, false);
        c->SetComponentStateFlag(csLoading, false);
      }
    throw;
  }
  // The csReading flag is cleared on all of them before the first Loaded runs, so none sees a
  // fellow component still marked as being read. From here on a failure no longer frees the
  // created components.
  for (TComponent* c : FLoaded)
    if (c) c->SetComponentStateFlag(csReading, false);
  // Loaded may free other components; those still alive get theirs.
  for (size_t i = 0; i < FLoaded.size(); ++i) {
    TComponent* c = FLoaded[i];
    if (!c) continue;
    try {
      c->Loaded();
    } catch (...) {
      // The components whose turn has not come will get no Loaded call, so their csLoading flag is
      // taken off here.
      for (size_t k = i + 1; k < FLoaded.size(); ++k)
        if (FLoaded[k]) FLoaded[k]->SetComponentStateFlag(csLoading, false);
      throw;
    }
  }
}

// Reads the component's own properties, then its children. FStack holds each object being filled
// from the root down, so CheckAlive can notice when any of them is destroyed by a setter.
void TReader::ReadComponent(TComponent& c, const TTextObject& node, const std::string& context) {
  TStackMark mark(FStack);
  FStack.push_back(&c);
  ReadProperties(c, node.Props, context);
  for (const TTextObject& child : node.Children) {
    // At every nesting depth the name is looked up in the root. A component that is already there
    // is filled in place, so only unknown or unnamed ones are created.
    TComponent* target = child.Name.empty() ? nullptr : FRoot->FindComponent(child.Name);
    if (target) {
      if (!SameText(target->ClassName(), child.ClassName))
        throw EReadError(Format("Invalid class %s for %s, %s expected on line %d",
                                {child.ClassName, child.Name, target->ClassName(), child.Line}));
    } else {
      const TClassInfo* cls = GetClass(child.ClassName);
      if (!cls) throw EClassNotFound(Format("Class %s not found on line %d", {child.ClassName, child.Line}));
      if (!cls->IsComponentClass())
        throw EReadError(
            Format("Class %s is not a component class on line %d", {child.ClassName, child.Line}));
      target = cls->NewComponent(FRoot);
      // Recorded before SetName, so that a name that is refused still leaves the component to be
      // freed by ReadRoot.
      FCreated.push_back(target);
      target->SetName(child.Name);
    }
    target->SetComponentStateFlag(csLoading, true);
    target->SetComponentStateFlag(csReading, true);
    // Added before its own children are read, so Loaded later runs for a parent before its
    // children.
    FLoaded.push_back(target);
    ReadComponent(*target, child, child.Name.empty() ? child.ClassName : child.Name);
    CheckAlive(0);
  }
}

void TReader::CheckAlive(size_t) const {
  // A null entry means that ObjectDestroyed has cleared an object still being filled; going on
  // would use a dangling reference.
  for (TPersistent* p : FStack)
    if (!p) throw EReadError("An object was destroyed while it was being read");
}

void TReader::ReadProperties(TPersistent& instance, const std::vector<TTextProperty>& props,
                             const std::string& context) {
  for (const TTextProperty& prop : props) {
    ReadProperty(instance, prop, context);
    // Tested after each property, because any setter may have freed the instance that the next one
    // would be applied to.
    CheckAlive(0);
  }
}

// Always throws, so the code after a call to it may take the failed condition as ruled out.
void TReader::PropError(const std::string& context, const std::string& prop, const std::string& reason,
                        int32_t line) const {
  throw EReadError(Format("Error reading %s.%s: %s on line %d", {context, prop, reason, line}));
}

// Follows a dotted name from the instance to the object that holds the last part. "Font.Color"
// splits into "Font" and "Color": the first pass moves cur to the Font object, and the second sets
// its Color.
void TReader::ReadProperty(TPersistent& instance, const TTextProperty& prop, const std::string& context) {
  std::vector<std::string> path;
  for (size_t start = 0;;) {
    const size_t dot = prop.Name.find('.', start);
    path.push_back(prop.Name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  TPersistent* cur = &instance;
  std::string ctx = context;
  for (size_t i = 0; i < path.size(); ++i) {
    const std::string& seg = path[i];
    const bool last = i + 1 == path.size();
    const TPropInfo* p = cur->ClassType().FindProp(seg);
    // Only the last part may be a defined property. It is offered to DefineProperties of the
    // object reached so far, which calls back into DefineProperty.
    if (!p) {
      if (!last) PropError(context, prop.Name, Format("Property %s does not exist", {seg}), prop.Line);
      // A defined property; the state is kept for nested reads from its reader.
      const TTextValue* savedValue = FValue;
      const std::string savedName = FPropName, savedContext = FContext;
      const bool savedFound = FPropFound;
      FValue = &prop.Value;
      FPropName = seg;
      FContext = ctx;
      FPropFound = false;
      try {
        cur->DefineProperties(*this);
      } catch (...) {
        FValue = savedValue, FPropName = savedName, FContext = savedContext, FPropFound = savedFound;
        throw;
      }
      const bool found = FPropFound;
      FValue = savedValue, FPropName = savedName, FContext = savedContext, FPropFound = savedFound;
      if (!found) PropError(context, prop.Name, Format("Property %s does not exist", {seg}), prop.Line);
      return;
    }
    if (last) {
      ReadValue(*cur, *p, prop.Value, ctx, seg);
      return;
    }
    if (p->Kind() != TTypeKind::tkClass) PropError(context, prop.Name, "Invalid property path", prop.Line);
    if (p->PropType->IsStrings()) {
      TStringList* lines = p->GetStrings(*cur);
      // The path must end in exactly one more part, "Strings", matching what the writer produces.
      if (!lines || i + 2 != path.size() || !SameText(path[i + 1], "Strings"))
        PropError(context, prop.Name, "Invalid property path", prop.Line);
      ReadStringsValue(*lines, prop.Value, ctx, prop.Name);
      return;
    }
    auto* sub = dynamic_cast<TPersistent*>(p->GetObj(*cur));
    // A path may not lead into another component; those are written as references, and their
    // properties belong to their own object block.
    if (!sub || dynamic_cast<TComponent*>(sub))
      PropError(context, prop.Name, "Invalid property path", prop.Line);
    cur = sub;
    ctx += "." + seg;
  }
}

// Applies one published value after checking that its kind fits the property. The lambda always
// throws, so each test that fails ends the read before anything is set.
void TReader::ReadValue(TPersistent& instance, const TPropInfo& p, const TTextValue& v,
                        const std::string& context, const std::string& propName) {
  auto bad = [&]() { PropError(context, propName, "Invalid property value", v.Line); };
  switch (p.Kind()) {
    case TTypeKind::tkInteger:
      // The parser reads 64 bits, so the 32-bit range is tested here: 2147483648 is refused and
      // not cut down.
      if (v.Kind != TTextValueKind::tvInteger || v.Int < std::numeric_limits<int32_t>::min() ||
          v.Int > std::numeric_limits<int32_t>::max())
        bad();
      p.SetOrd(instance, v.Int);
      return;
    case TTypeKind::tkInt64:
      if (v.Kind != TTextValueKind::tvInteger) bad();
      p.SetOrd(instance, v.Int);
      return;
    case TTypeKind::tkEnumeration: {
      if (v.Kind != TTextValueKind::tvIdent) bad();
      const int32_t n = GetEnumValue(*p.PropType, v.Str);
      if (n < 0) bad();
      p.SetOrd(instance, n);
      return;
    }
    case TTypeKind::tkSet: {
      if (v.Kind != TTextValueKind::tvSet) bad();
      uint64_t bits = 0;
      for (const std::string& name : v.Set) {
        const int32_t n = GetEnumValue(*p.PropType->CompType(), name);
        if (n < 0 || n >= 64) bad();
        // The bit number is the element's ordinal, so elements 0 and 2 give 5. Naming an element
        // twice changes nothing.
        bits |= uint64_t{1} << n;
      }
      p.SetOrd(instance, static_cast<int64_t>(bits));
      return;
    }
    case TTypeKind::tkFloat:
      // A whole number may be given without a decimal point, so an integer is accepted for a
      // float.
      if (v.Kind == TTextValueKind::tvInteger)
        p.SetFloat(instance, static_cast<double>(v.Int));
      else if (v.Kind == TTextValueKind::tvFloat)
        p.SetFloat(instance, v.Float);
      else
        bad();
      return;
    case TTypeKind::tkLString:
      if (v.Kind != TTextValueKind::tvString) bad();
      p.SetStr(instance, v.Str);
      return;
    case TTypeKind::tkMethod:
      return;  // handlers are bound by code, never by name
    case TTypeKind::tkClass: {
      // A string list is reached only through its ".Strings" path, never by direct assignment.
      if (p.PropType->IsStrings()) bad();
      if (v.Kind == TTextValueKind::tvCollection) {
        auto* coll = dynamic_cast<TCollection*>(p.GetObj(instance));
        if (!coll) bad();
        ReadCollectionValue(*coll, v, context + "." + propName);
        return;
      }
      if (v.Kind != TTextValueKind::tvIdent || !p.SetObj ||
          !p.PropType->ClassType()->InheritsFrom(TComponent::StaticClass()))
        bad();
      if (SameText(v.Str, "nil")) {
        p.SetObj(instance, nullptr);
        return;
      }
      // The component named may come later in the text, so the assignment waits until the whole
      // tree has been read. Only "nil" can be set at once.
      FFixups.push_back(TFixup{&instance, &p, v.Str, context + "." + propName, v.Line});
      return;
    }
    default:
      bad();
  }
}

// Replaces the contents: old items are cleared and a new one is added for each in the text. The
// index goes into the context, so an error names a place such as "Form1.Columns[2].Width".
void TReader::ReadCollectionValue(TCollection& c, const TTextValue& v, const std::string& context) {
  if (v.Kind != TTextValueKind::tvCollection)
    throw EReadError(Format("Error reading %s: Invalid property value on line %d", {context, v.Line}));
  TStackMark mark(FStack);
  // Remembers where the collection sits on the stack, so that the handler can ask whether it still
  // exists.
  const size_t self = FStack.size();
  FStack.push_back(&c);
  c.BeginUpdate();
  try {
    c.Clear();
    CheckAlive(0);
    for (size_t i = 0; i < v.Items.size(); ++i) {
      TCollectionItem* item = c.Add();
      // Takes the item off the stack at the end of each pass, before the next one is added.
      TStackMark itemMark(FStack);
      FStack.push_back(item);
      ReadProperties(*item, v.Items[i].Props, context + "[" + std::to_string(i) + "]");
    }
  } catch (...) {
    // The collection may itself have been destroyed, in which case its entry is null and EndUpdate
    // must not be called on it.
    if (FStack.size() > self && FStack[self]) c.EndUpdate();
    throw;
  }
  c.EndUpdate();
}

void TReader::ReadStringsValue(TStringList& s, const TTextValue& v, const std::string& context,
                               const std::string& propName) {
  if (v.Kind != TTextValueKind::tvList) PropError(context, propName, "Invalid property value", v.Line);
  // All lines are checked before the list is cleared, so a wrong value leaves the old contents as
  // they were.
  for (const TTextValue& line : v.List)
    if (line.Kind != TTextValueKind::tvString)
      PropError(context, propName, "Invalid property value", line.Line);
  s.BeginUpdate();
  try {
    s.Clear();
    for (const TTextValue& line : v.List) s.Add(line.Str);
  } catch (...) {
    s.EndUpdate();
    throw;
  }
  s.EndUpdate();
}

TComponent* TReader::FindReference(const std::string& name) const {
  // Tested first, so a component that is itself named "Owner" cannot be reached by its bare name.
  if (SameText(name, "Owner")) return FRoot;
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return FRoot->FindComponent(name);
  const std::string rootName = name.substr(0, dot), rest = name.substr(dot + 1);
  // At most one dot is allowed: a name such as "A.B.C" is never found.
  if (rest.find('.') != std::string::npos) return nullptr;
  TComponent* root = nullptr;
  // The root's own name is compared before the hook is asked, so a reference into the tree being
  // read needs no global lookup.
  if (!FRoot->Name().empty() && SameText(rootName, FRoot->Name()))
    root = FRoot;
  else if (FindGlobalComponentHook())
    root = FindGlobalComponentHook()(rootName);
  if (!root) return nullptr;
  if (SameText(rest, "Owner")) return root;
  return root->FindComponent(rest);
}

void TReader::ResolveFixups() {
  // A setter may free objects, which clears their entries; the list itself
  // only grows while values are read, never here.
  for (size_t i = 0; i < FFixups.size(); ++i) {
    // A copy, so that the name and context stay usable whatever the setter does to the entry.
    TFixup f = FFixups[i];
    if (!f.Instance) continue;
    TComponent* target = FindReference(f.Name);
    if (!target) {
      // A missing target is not an error: it is noted, as in "Form1.Source = Data1.Table1", and
      // the property is left alone. A target of the wrong class does end the read.
      FUnresolved.push_back(f.Context + " = " + f.Name);
      continue;
    }
    if (!target->InheritsFrom(*f.Prop->PropType->ClassType()))
      throw EReadError(Format("Error reading %s: Invalid property value on line %d", {f.Context, f.Line}));
    f.Prop->SetObj(*f.Instance, target);
  }
}

// Called back from DefineProperties once for each name the object defines, and acts only on the
// one now being read. FPropFound lets the first match win and tells ReadProperty that the name
// exists.
void TReader::DefineProperty(const std::string& name, const TReadProc& read, const TWriteProc&, bool) {
  if (FPropFound || !read || !FValue || !SameText(name, FPropName)) return;
  FPropFound = true;
  read(*this);
}

namespace {
[[noreturn]] void BadDefinedValue(const std::string& context, const std::string& prop, int32_t line) {
  throw EReadError(Format("Error reading %s.%s: Invalid property value on line %d", {context, prop, line}));
}
}  // namespace

// Goes through ReadInt64 for the kind check and adds only the 32-bit range test.
int32_t TReader::ReadInteger() {
  const int64_t v = ReadInt64();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    BadDefinedValue(FContext, FPropName, Line());
  return static_cast<int32_t>(v);
}

// This and the other value readers work on FValue, which is set only while a defined property is
// being read. Called at any other time they throw.
int64_t TReader::ReadInt64() {
  if (!FValue || FValue->Kind != TTextValueKind::tvInteger) BadDefinedValue(FContext, FPropName, Line());
  return FValue->Int;
}

// Takes the names of the Boolean enumeration and no numbers, so 0 or 1 in the text is refused.
bool TReader::ReadBoolean() {
  const std::string ident = ReadIdent();
  const int32_t v = GetEnumValue(TypeInfoBoolean(), ident);
  if (v < 0) BadDefinedValue(FContext, FPropName, Line());
  return v != 0;
}

double TReader::ReadFloat() {
  if (FValue && FValue->Kind == TTextValueKind::tvInteger) return static_cast<double>(FValue->Int);
  if (!FValue || FValue->Kind != TTextValueKind::tvFloat) BadDefinedValue(FContext, FPropName, Line());
  return FValue->Float;
}

std::string TReader::ReadString() {
  if (!FValue || FValue->Kind != TTextValueKind::tvString) BadDefinedValue(FContext, FPropName, Line());
  return FValue->Str;
}

std::string TReader::ReadIdent() {
  if (!FValue || FValue->Kind != TTextValueKind::tvIdent) BadDefinedValue(FContext, FPropName, Line());
  return FValue->Str;
}

// Items may have defined properties of their own. These replace FValue and its companions for a
// time, and ReadProperty puts them back afterwards.
void TReader::ReadCollection(TCollection& value) {
  if (!FValue || FValue->Kind != TTextValueKind::tvCollection) BadDefinedValue(FContext, FPropName, Line());
  const TTextValue* v = FValue;
  ReadCollectionValue(value, *v, FContext + "." + FPropName);
}

void TReader::ReadStrings(TStringList& value) {
  if (!FValue) BadDefinedValue(FContext, FPropName, Line());
  ReadStringsValue(value, *FValue, FContext, FPropName);
}

// Gives 0 when no value is being read, so the error paths can call it without a test.
int32_t TReader::Line() const {
  return FValue ? FValue->Line : 0;
}

std::string WriteComponentText(TComponent& root) {
  return TWriter(root).WriteRoot();
}

void ReadComponentText(TComponent& root, std::string_view text, std::vector<std::string>* unresolved) {
  // The whole text is parsed before the root is touched, so a syntax error leaves the component
  // unchanged. The tree must outlive the reader's work, as FValue points into it.
  const TTextObject tree = ParseComponentText(text);
  TReader reader(root);
  reader.ReadRoot(tree);
  // Reached only after a successful read. It replaces what the caller's list held; with a null
  // pointer the unresolved names are dropped.
  if (unresolved) *unresolved = reader.Unresolved();
}

// Returns a reference, so assigning to the result installs the hook. It is empty until then, one
// for the whole process, and created on first use, so it can be set during static initialisation.
std::function<TComponent*(const std::string& name)>& FindGlobalComponentHook() {
  static std::function<TComponent*(const std::string& name)> hook;
  return hook;
}

}  // namespace vcl
