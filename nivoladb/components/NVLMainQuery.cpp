// The query component: SQL text and parameters, preparing through the SQL
// processor that the SQL layer installs, opening the processor's result
// cursor, executing, rows affected, the master link, the provider protocol
// and the stored properties "Data" and "ParamData".
#include <cctype>
#include <charconv>
#include <cstring>
#include <utility>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/classes/Collections.h"
#include "platform/rtl/Variants.h"
#include "platform/ui/Forms.h"

namespace nvl {

// Null until another layer assigns it. GetStatementHandle tests it before use and raises error
// 30710 while it is still null, so a query can be built and filled without an SQL engine but not
// prepared.
TNVLSQLProcessorFactory SQLProcessorFactory = nullptr;

namespace {

// A colon standing alone between double quotes is hidden from the parameter
// parsing under this text and put back afterwards.
constexpr const char* kQuotedColon = "\":\"";
constexpr const char* kCutColon = "\"<cut colon>\"";

// Replaces from left to right and continues behind each inserted text, so a replacement that
// contains the searched text is not replaced again. The searched text must not be empty: find
// would match at every step and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// Restores a flag of the database component on every exit.
class TSilentScope {
 public:
  // A null database is allowed and makes the scope do nothing. Scopes may nest: an inner one saves
  // the true set by the outer one and puts true back, so only the outermost restores the original
  // setting.
  explicit TSilentScope(TNVLDatabase* database) : FDatabase(database) {
    if (FDatabase) {
      FSaved = FDatabase->SilentMode;
      FDatabase->SilentMode = true;
    }
  }
  ~TSilentScope() {
    if (FDatabase) FDatabase->SilentMode = FSaved;
  }
  // A copy would carry the same saved flag and restore it a second time, possibly in the middle of
  // another scope.
  TSilentScope(const TSilentScope&) = delete;
  TSilentScope& operator=(const TSilentScope&) = delete;

 private:
  TNVLDatabase* FDatabase;
  bool FSaved = false;
};

// The value a parameter hands the processor: NULL of the engine storage type
// of its data type, then its value.
void ParamToEngineValue(const vcl::TParam& param, TNVLVariant& value) {
  value.Clear();
  // A parameter without a data type has no storage type to derive, so it is handed over as the
  // plain cleared value.
  if (param.DataType == vcl::ftUnknown) return;
  const TNVLBaseFieldType storage =
      AdvancedFieldTypeToBaseFieldType(FieldTypeToNVLAdvFieldType(param.DataType));
  // The typed clear comes before the null test, so that a NULL parameter still tells the processor
  // its type. A null integer parameter arrives as NULL of the integer storage type, not as an
  // untyped value.
  value.Clear(storage);
  if (param.IsNull()) return;
  if (param.DataType == vcl::ftTime) {
    value.SetDataAsTTime(param.AsDateTime());
  } else if (storage == bftBlob) {
    // The bytes travel with an explicit length, so zero bytes inside the blob do not end it.
    const std::string bytes = param.Value().AsString();
    value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
  } else {
    value.SetDataAsVariant(param.Value());
  }
}

// ---- reading the names out of SQL text (provider support)

struct TWord {
  std::string Text;
  bool Quoted = false;
  char Symbol = 0;  // a punctuation character; Text is empty then
};

// The words of an SQL text: names, quoted names ('...', "..." and [...])
// and punctuation; comments are skipped.
std::vector<TWord> SplitWords(const std::string& sql) {
  std::vector<TWord> words;
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    // The character functions need a value in the unsigned range: a UTF-8 byte such as 0xC3 would
    // be negative as a plain char, which std::isspace and std::isalnum do not accept.
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      while (i < n && sql[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      // A block comment that is never closed swallows the rest of the text. When it is closed,
      // scanning resumes behind the two closing characters.
      i = end == std::string::npos ? n : end + 2;
    } else if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      TWord w;
      w.Quoted = true;
      ++i;
      while (i < n) {
        if (sql[i] == close) {
          // A doubled closing quote stands for one quote inside the name: 'it''s' gives it's.
          // Bracketed names have no such rule and end at the first closing bracket. A quote that
          // is never closed takes the rest of the text as its word.
          if (close != ']' && i + 1 < n && sql[i + 1] == close) {
            w.Text += close;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        w.Text += sql[i++];
      }
      words.push_back(std::move(w));
    } else if (std::isalnum(c) || c == '_' || c >= 0x80) {
      TWord w;
      while (i < n) {
        const unsigned char d = static_cast<unsigned char>(sql[i]);
        // Bytes from 0x80 up count as letters, so a name written in UTF-8 stays one word. Digits
        // count too, which makes a number a word like a name.
        if (!(std::isalnum(d) || d == '_' || d >= 0x80)) break;
        w.Text += sql[i++];
      }
      words.push_back(std::move(w));
    } else {
      TWord w;
      w.Symbol = static_cast<char>(c);
      words.push_back(std::move(w));
      ++i;
    }
  }
  return words;
}

// The keyword must be passed in upper case, since only the word is converted. Quoted words never
// match, so a column written as "from" is not taken for the clause, and a punctuation entry fails
// on the length of its empty text.
bool IsKeyword(const TWord& w, const char* keyword) {
  if (w.Quoted || w.Text.size() != std::strlen(keyword)) return false;
  for (size_t i = 0; i < w.Text.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(w.Text[i])) != keyword[i]) return false;
  return true;
}

// The one table a SELECT reads: the name after FROM, when no other table
// follows (no comma, no JOIN); empty otherwise.
std::string TableNameFromSQL(const std::string& sql) {
  const std::vector<TWord> words = SplitWords(sql);
  for (size_t i = 0; i < words.size(); ++i) {
    if (!IsKeyword(words[i], "FROM")) continue;
    size_t k = i + 1;
    // An opening parenthesis has an empty text, so a subselect after FROM ends here with no name,
    // as does a text that stops at FROM.
    if (k >= words.size() || words[k].Text.empty()) return std::string();
    std::string name = words[k].Text;
    // A table qualified by its database: 'file'.table
    if (k + 2 < words.size() && words[k + 1].Symbol == '.' && !words[k + 2].Text.empty()) {
      k += 2;
      name = words[k].Text;
    }
    for (size_t j = k + 1; j < words.size(); ++j) {
      const TWord& w = words[j];
      // For "FROM a, b" the comma makes the result empty, because rows then come from two tables.
      // In "FROM a WHERE x IN (1, 2)" the scan stops at WHERE, so the parenthesis and the comma
      // behind it do not count.
      if (w.Symbol == ',' || IsKeyword(w, "JOIN") || w.Symbol == '(') return std::string();
      if (IsKeyword(w, "WHERE") || IsKeyword(w, "GROUP") || IsKeyword(w, "ORDER") || IsKeyword(w, "HAVING") ||
          IsKeyword(w, "UNION") || w.Symbol == ';')
        break;
    }
    return name;
  }
  return std::string();
}

// The ORDER BY of the text's end as an index definition of its columns;
// null when there is none or it names no plain column.
vcl::TIndexDef* IndexForOrderBy(const std::string& sql) {
  const std::vector<TWord> words = SplitWords(sql);
  // The size of the list marks "no ORDER BY found". It also covers a text that ends right after
  // BY, where i + 2 gives the same value.
  size_t start = words.size();
  // There is no break, so the last ORDER BY wins, which is the one belonging to the text's end.
  for (size_t i = 0; i + 1 < words.size(); ++i)
    if (IsKeyword(words[i], "ORDER") && IsKeyword(words[i + 1], "BY")) start = i + 2;
  if (start >= words.size()) return nullptr;
  std::string fields, desc;
  size_t i = start;
  while (i < words.size()) {
    if (words[i].Text.empty()) return nullptr;
    std::string name = words[i++].Text;
    // A qualifier is dropped: for "ORDER BY t.Name DESC, Id" the loop keeps Name and then Id,
    // giving Fields "Name;Id" and DescFields "Name".
    if (i + 1 < words.size() && words[i].Symbol == '.' && !words[i + 1].Text.empty()) {
      name = words[i + 1].Text;
      i += 2;
    }
    bool descending = false;
    if (i < words.size() && (IsKeyword(words[i], "ASC") || IsKeyword(words[i], "DESC"))) {
      descending = IsKeyword(words[i], "DESC");
      ++i;
    }
    fields += (fields.empty() ? "" : ";") + name;
    if (descending) desc += (desc.empty() ? "" : ";") + name;
    if (i < words.size() && words[i].Symbol == ',') {
      ++i;
      continue;
    }
    // Anything but a comma, a semicolon or the end after a column means the order is not a plain
    // column list. "ORDER BY a + b" reads a, meets the plus sign and gives null rather than an
    // index on a alone.
    if (i < words.size() && words[i].Symbol != ';') return nullptr;
    break;
  }
  if (fields.empty()) return nullptr;
  // The definition is a new object on each call and nothing here keeps a reference to it, so it
  // passes to the caller.
  auto* def = new vcl::TIndexDef();
  def->Fields = fields;
  def->DescFields = desc;
  return def;
}

// ---- the stored parameter collection

std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The loop variable must be unsigned: with a signed char a byte above 0x7F would shift to a
  // negative value and index outside the digit table.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string FromHex(const std::string& text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  // Each byte takes two digits, so an odd length can only be damaged text. Both letter cases are
  // accepted, although ToHex writes upper case.
  if (text.size() % 2 != 0) throw vcl::EReadError("Invalid binary value");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) throw vcl::EReadError("Invalid binary value");
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// The text form of a variant's value, read back by TextToVariant with its
// type: integers in decimal, reals in their shortest exact form, 8-bit
// strings in hexadecimal (they need not be UTF-8), wide strings as the
// hexadecimal of their UTF-16 units.
std::string VariantToText(const vcl::Variant& v) {
  char buffer[64];
  switch (v.VType()) {
    case vcl::varEmpty:
    case vcl::varNull:
      return std::string();
    case vcl::varSingle:
    case vcl::varDouble:
    case vcl::varDate: {
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.AsDouble());
      return std::string(buffer, r.ptr);
    }
    case vcl::varCurrency:
      // Currency is written as its scaled integer and not as a decimal fraction, so the value
      // returns without rounding. TextToVariant puts the integer straight back into Scaled.
      return std::to_string(vcl::VarAsType(v, vcl::varCurrency).AsCurrency().Scaled);
    case vcl::varString:
      return ToHex(v.AsString());
    case vcl::varOleStr: {
      std::string units;
      // The high byte goes first and TextToVariant joins the pairs in the same order. The letter
      // A, unit 0x0041, becomes the bytes 00 and 41 and so the text "0041". Changing the order on
      // one side only would make stored values unreadable.
      for (char16_t u : v.AsWideString()) {
        units += static_cast<char>(u >> 8);
        units += static_cast<char>(u & 0xFF);
      }
      return ToHex(units);
    }
    case vcl::varBoolean:
      return v.AsBoolean() ? "1" : "0";
    default:
      return std::to_string(v.AsInt64());
  }
}

vcl::Variant TextToVariant(vcl::TVarType type, const std::string& text) {
  // The whole text has to be a number: "12x" stops before its end and is refused, and an empty
  // text is refused because it holds no digits.
  auto toInt = [&text]() {
    int64_t value = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
      throw vcl::EReadError("Invalid property value");
    return value;
  };
  switch (type) {
    case vcl::varEmpty:
      return vcl::Variant();
    case vcl::varNull:
      return vcl::Variant::Null();
    case vcl::varSingle:
    case vcl::varDouble:
    case vcl::varDate: {
      double value = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
      if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        throw vcl::EReadError("Invalid property value");
      // The text was parsed as a double, whichever of the three types was stored. The conversion
      // restores the recorded type, so a date returns as a date.
      return vcl::VarAsType(vcl::Variant(value), type);
    }
    case vcl::varCurrency: {
      vcl::Currency c;
      c.Scaled = toInt();
      return vcl::Variant(c);
    }
    case vcl::varString:
      return vcl::Variant(FromHex(text));
    case vcl::varOleStr: {
      const std::string units = FromHex(text);
      if (units.size() % 2 != 0) throw vcl::EReadError("Invalid property value");
      std::u16string wide;
      for (size_t i = 0; i < units.size(); i += 2)
        wide += static_cast<char16_t>(static_cast<unsigned char>(units[i]) << 8 |
                                      static_cast<unsigned char>(units[i + 1]));
      return vcl::Variant(wide);
    }
    case vcl::varBoolean:
      return vcl::Variant(text == "1");
    case vcl::varShortInt:
    case vcl::varByte:
    case vcl::varSmallint:
    case vcl::varWord:
    case vcl::varInteger:
    case vcl::varLongWord:
    case vcl::varInt64:
      return vcl::VarAsType(vcl::Variant(toInt()), type);
    default:
      // The type number comes from the stored form and may be anything. A type without a case here
      // raises a read error instead of yielding a value of the wrong kind.
      throw vcl::EReadError("Invalid property value");
  }
}

}  // namespace

// One parameter in the stored form of the collection.
class TNVLStoredParam : public vcl::TCollectionItem {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TNVLStoredParam(vcl::TCollection* collection) : vcl::TCollectionItem(collection) {}
  std::string Name;
  // The types are kept as plain integers because WriteParamData stores the enumeration values
  // themselves and ReadParamData casts them back. Renumbering those enumerations would change the
  // meaning of forms already stored.
  int32_t DataType = 0;
  int32_t ParamType = 0;
  bool Bound = false;
  int32_t ValueType = 0;
  std::string Value;
};

// Each default given here equals the member's initial value. A property omitted because it has its
// default therefore reads back correctly, since the new item already holds that value. Change both
// together.
VCL_DEFINE_CLASS_INFO(TNVLStoredParam, vcl::TCollectionItem, [](vcl::TPropertyTable<TNVLStoredParam>& p) {
  p.String("Name", &TNVLStoredParam::Name, &TNVLStoredParam::Name);
  p.Integer("DataType", &TNVLStoredParam::DataType, &TNVLStoredParam::DataType).Default(0);
  p.Integer("ParamType", &TNVLStoredParam::ParamType, &TNVLStoredParam::ParamType).Default(0);
  p.Boolean("Bound", &TNVLStoredParam::Bound, &TNVLStoredParam::Bound).Default(0);
  p.Integer("ValueType", &TNVLStoredParam::ValueType, &TNVLStoredParam::ValueType).Default(0);
  p.String("Value", &TNVLStoredParam::Value, &TNVLStoredParam::Value);
})

VCL_DEFINE_CLASS_INFO(TNVLQuery, TNVLDataSet, [](vcl::TPropertyTable<TNVLQuery>& p) {
  p.String("DatabaseName", &TNVLQuery::DatabaseName, &TNVLQuery::SetDatabaseName);
  p.String("SessionName", &TNVLQuery::SessionName, &TNVLQuery::SetSessionName);
  p.Object("DataSource", vcl::TDataSource::StaticClass(), &TNVLQuery::DataSource, &TNVLQuery::SetDataSource);
  p.Boolean("ParamCheck", &TNVLQuery::ParamCheck, &TNVLQuery::ParamCheck).Default(1);
  p.Boolean("RequestLive", &TNVLQuery::RequestLive, &TNVLQuery::SetRequestLive).Default(0);
  p.Strings("SQL", [](TNVLQuery& q) -> vcl::TStringList& { return q.SQL(); });
})

// ===========================================================================
// The master link
// ===========================================================================

vcl::TDataSet* TNVLQueryDataLink::GetDetailDataSet() {
  return FQuery;
}

void TNVLQueryDataLink::ActiveChanged() {
  // A closed query needs nothing, because CreateCursor reads the master's values when it is
  // opened.
  if (FQuery->Active()) FQuery->RefreshParams();
}

void TNVLQueryDataLink::RecordChanged(vcl::TField* field) {
  // A null field means the master moved to another record or changed as a whole. A change to a
  // single field does not rerun the query.
  if (!field && FQuery->Active()) FQuery->RefreshParams();
}

void TNVLQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

// ===========================================================================
// Construction and properties
// ===========================================================================

TNVLQuery::TNVLQuery(vcl::TComponent* owner)
    : TNVLDataSet(owner),
      FSQL(std::make_unique<vcl::TStringList>()),
      FParams(std::make_unique<vcl::TParams>()),
      FDataLink(std::make_unique<TNVLQueryDataLink>(this)) {
  // Each edit of the SQL list, whether made through SetQuery or directly on the list, reaches
  // QueryChanged this way.
  FSQL->OnChange = [this] { QueryChanged(); };
}

TNVLQuery::~TNVLQuery() {
  // The handler captures this object, so it is removed before the members are destroyed. The link
  // is detached for the same reason: it calls back into the query.
  FSQL->OnChange = nullptr;
  FDataLink->SetDataSource(nullptr);
}

void TNVLQuery::BeforeDestruction() {
  vcl::TComponent::BeforeDestruction();
  try {
    Disconnect();
  } catch (const std::exception& e) {
    // A failure while disconnecting is shown through the application and goes no further, so the
    // destruction still runs to its end.
    vcl::Application().HandleException(this, e);
  }
  TNVLDataSet::BeforeDestruction();
}

void TNVLQuery::SetQuery(const vcl::TStringList& value) {
  // Assigning the same text does nothing, so an open query stays open and prepared. The update
  // bracket below turns the whole assignment into one change, and it is closed on failure too,
  // since the list would otherwise stay in its updating state.
  if (value.Text() == FSQL->Text()) return;
  Disconnect();
  FSQL->BeginUpdate();
  try {
    FSQL->Assign(value);
  } catch (...) {
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

void TNVLQuery::QueryChanged() {
  if (InState(ComponentState(), vcl::csReading) || IsLoading()) {
    // While the component is being loaded the parameters are not rebuilt: they come from the
    // stored ParamData, and the binary data is kept as well. Only the text for the processor is
    // derived here.
    FText = FParams->ParseSQL(FSQL->Text(), false);
    return;
  }
  Disconnect();
  // The binary data belonged to the previous text, so it does not survive an edit.
  FBinaryData.reset();
  if (ParamCheck || IsDesigning()) {
    auto fresh = std::make_unique<vcl::TParams>();
    // In a text such as a = ":" AND b = :x, the quoted colon is masked first, so the parser sees
    // only the one in front of x. The second replacement puts the quoted colon back into the
    // parsed text.
    const std::string hidden = ReplaceAll(FSQL->Text(), kQuotedColon, kCutColon);
    FText = ReplaceAll(fresh->ParseSQL(hidden, true), kCutColon, kQuotedColon);
    // Values are carried over from the old list before it is replaced, so editing the SQL does not
    // lose what was set for parameters that remain.
    fresh->AssignValues(*FParams);
    FParams = std::move(fresh);
  } else {
    FText = FSQL->Text();
  }
  DataEvent(vcl::dePropertyChange, 0);
}

void TNVLQuery::SetParamsList(const vcl::TParams& value) {
  FParams->AssignValues(value);
}

vcl::TDataSource* TNVLQuery::GetDataSource() {
  return FDataLink->DataSource();
}

void TNVLQuery::SetDataSource(vcl::TDataSource* value) {
  if (value && IsLinkedTo(value)) vcl::DatabaseError(vcl::dbmsg::SCircularDataLink, this);
  FDataLink->SetDataSource(value);
}

const std::string& TNVLQuery::BinaryData() const {
  // The function returns a reference, so the empty result needs an object that outlives the call.
  static const std::string empty;
  return FBinaryData ? *FBinaryData : empty;
}

void TNVLQuery::SetBinaryData(const std::string& value) {
  // Setting an empty string still creates the object, and DefineProperties looks at its presence,
  // not its length, when it decides whether to write "Data".
  FBinaryData = std::make_unique<std::string>(value);
}

// ===========================================================================
// Preparing
// ===========================================================================

void TNVLQuery::Prepare() {
  // The flag is set first, so that the database is held for the query by the time the statement is
  // prepared.
  SetDBFlag(1, true);
  try {
    SetPrepared(true);
  } catch (...) {
    // A failed prepare leaves the query as it was before: unprepared, its
    // database no longer held for it.
    SetDBFlag(1, false);
    throw;
  }
}

void TNVLQuery::UnPrepare() {
  SetPrepared(false);
  SetDBFlag(1, false);
}

void TNVLQuery::SetPrepare(bool value) {
  if (value)
    Prepare();
  else
    UnPrepare();
}

void TNVLQuery::SetPrepared(bool value) {
  if (FHandle) {
    // Preparing on top of an open cursor is refused. Unpreparing is allowed and drops both
    // references, because the cursor disappears with the statement that owns it.
    if (value) throw ENVLException(30141, "Cannot perform this operation on an open dataset");
    // The processor owns the cursor: only the references go.
    FHandle = nullptr;
    FExternalCursor = nullptr;
  }
  if (value == FPrepared) return;
  if (value) {
    FRowsAffected = -1;
    FCheckRowsAffected = true;
    const std::string text = FSQL->Text();
    if (text.size() < 2) throw ENVLException(30142, "No SQL statement available");
    PrepareSQL(text);
  } else {
    // The count must be fetched before the statement is freed, while FPrepared is still true,
    // since GetRowsAffected asks the processor only in that state. Afterwards the saved number
    // answers. It stays -1 when the last run opened a cursor, because CreateCursor then turns the
    // check off.
    if (FCheckRowsAffected) FRowsAffected = GetRowsAffected();
    FreeStatement();
  }
  FPrepared = value;
}

void TNVLQuery::GetStatementHandle(const std::string& sql) {
  if (!SQLProcessorFactory) throw ENVLException(30710, "The SQL engine is not available");
  FStatement = SQLProcessorFactory(*this);
  try {
    // Both settings are passed before the statement is prepared, so they are known when the text
    // is processed. If any of the three calls raises, the half-made processor is released.
    FStatement->SetRequestLive(FRequestLive);
    FStatement->SetInMemory(InMemory());
    FStatement->PrepareStatement(sql);
  } catch (...) {
    FStatement.reset();
    throw;
  }
}

void TNVLQuery::FreeStatement() {
  FStatement.reset();
}

int64_t TNVLQuery::GetRowsAffected() const {
  if (FPrepared && FStatement) return FStatement->RowsAffected();
  return FRowsAffected;
}

void TNVLQuery::Disconnect() {
  Close();
  UnPrepare();
}

void TNVLQuery::SetDBFlag(int32_t flag, bool value) {
  const auto bit = static_cast<uint16_t>(1u << flag);
  // When the last flag goes, the query is unprepared before the database is let go. ExecSQL on an
  // unprepared query holds only flag 2: 4 without bit 4 leaves 0, so the statement is freed and
  // its row count saved. After Prepare the flags are 6, clearing flag 2 leaves 2, and the
  // statement is kept for the next run.
  if (!value && (DBFlags() & static_cast<uint16_t>(~bit)) == 0) SetPrepared(false);
  if (value && DBFlags() == 0) {
    // The query never asks questions: a database component that opens for it
    // opens silently (no repair question for a file not closed correctly).
    TNVLSession* session = Sessions()->FindSession(SessionName());
    TSilentScope silent(session ? session->DoFindDatabase(DatabaseName(), Owner()) : nullptr);
    TNVLDataSet::SetDBFlag(flag, value);
    return;
  }
  TNVLDataSet::SetDBFlag(flag, value);
}

// ===========================================================================
// Opening and executing
// ===========================================================================

TNVLCursor* TNVLQuery::CreateHandle() {
  TSilentScope silent(Database());
  // A cursor already obtained from the processor is handed out again, so the query is not run a
  // second time.
  if (FExternalCursor) return FExternalCursor;
  return CreateCursor(true);
}

TNVLCursor* TNVLQuery::CreateCursor(bool genHandle) {
  if (FSQL->Count() == 0) throw ENVLException(20034, "No SQL statement available");
  SetPrepared(true);
  // Master values are read after preparing and before GetQueryCursor copies the parameters to the
  // statement. Done later, they would miss this run.
  if (GetDataSource()) SetParamsFromCursor();
  TNVLCursor* cursor = GetQueryCursor(genHandle);
  FCheckRowsAffected = cursor == nullptr;
  return cursor;
}

TNVLCursor* TNVLQuery::GetQueryCursor(bool genHandle) {
  // The statement may have been run before, so its old parameters are cleared first. They are then
  // added in list order under their names.
  FStatement->ClearParams();
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    const vcl::TParam& param = FParams->Items(i);
    TNVLVariant value;
    ParamToEngineValue(param, value);
    FStatement->AddParam(param.Name, value);
  }
  if (!genHandle) {
    FStatement->ExecuteQuery();
    return nullptr;
  }
  TNVLCursor* cursor = FStatement->OpenQuery();
  if (cursor) {
    // The processor keeps ownership of the cursor, and the mark records that it is only lent to
    // the data set. SetPrepared relies on the same rule when it just forgets the references.
    cursor->Lent = true;
    FExternalCursor = cursor;
    SetReadOnly(FStatement->ReadOnly() || (Database() && Database()->ReadOnly()));
  }
  return cursor;
}

void TNVLQuery::ExecSQL() {
  CheckInactive();
  SetDBFlag(2, true);
  try {
    CreateCursor(false);
  } catch (...) {
    SetDBFlag(2, false);
    throw;
  }
  SetDBFlag(2, false);
}

void TNVLQuery::InternalRefresh() {
  // A read-only result is brought up to date by running the query again. An editable one takes the
  // inherited refresh.
  if (Active() && ReadOnly()) {
    Close();
    Open();
    return;
  }
  TNVLDataSet::InternalRefresh();
}

// ===========================================================================
// Parameters from the master
// ===========================================================================

void TNVLQuery::RefreshParams() {
  // Display controls stay disabled across the close and reopen, so they do not show the closed
  // state in between. Each exit enables them again, since the calls are counted and must balance.
  DisableControls();
  try {
    vcl::TDataSource* source = GetDataSource();
    if (source && source->DataSet()) {
      vcl::TDataSet* master = source->DataSet();
      if (master->Active() && master->State() != vcl::dsSetKey) {
        Close();
        Open();
      }
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TNVLQuery::SetParamsFromCursor() {
  vcl::TDataSource* source = GetDataSource();
  if (!source || !source->DataSet()) return;
  vcl::TDataSet* master = source->DataSet();
  master->FieldDefs().Update();
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    vcl::TParam& param = FParams->Items(i);
    // A parameter the host bound itself keeps its value. The others are looked up by name in the
    // master, and their Bound mark is cleared after the assignment, so that the next master record
    // replaces the value again.
    if (param.Bound) continue;
    param.AssignField(*master->FieldByName(param.Name));
    param.Bound = false;
    // A null master value may leave no usable type, and ParamToEngineValue needs one to build a
    // typed NULL.
    if (param.IsNull()) param.DataType = vcl::ftInteger;
  }
}

void TNVLQuery::GetDetailLinkFields(std::vector<vcl::TField*>& masterFields,
                                    std::vector<vcl::TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  vcl::TDataSource* source = GetDataSource();
  if (!source || !source->DataSet()) return;
  vcl::TDataSet* master = source->DataSet();
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    const std::string& name = FParams->Items(i).Name;
    vcl::TField* masterField = master->FindField(name);
    if (!masterField) continue;
    masterFields.push_back(masterField);
    if (vcl::TField* own = FindField(name)) detailFields.push_back(own);
  }
}

// ===========================================================================
// Provider protocol
// ===========================================================================

vcl::TIndexDef* TNVLQuery::PSGetDefaultOrder() {
  // An order known to the base class takes precedence. The SQL text is examined only when there is
  // none.
  if (vcl::TIndexDef* def = TNVLDataSet::PSGetDefaultOrder()) return def;
  return IndexForOrderBy(FSQL->Text());
}

std::string TNVLQuery::PSGetTableName() {
  return TableNameFromSQL(FSQL->Text());
}

void TNVLQuery::PSSetCommandText(const std::string& text) {
  if (!text.empty()) FSQL->SetText(text);
}

void TNVLQuery::PSSetParams(const vcl::TParams& params) {
  // An empty list leaves the current parameters in place, but the query is closed in both cases,
  // so the next open runs it anew.
  if (params.Count() > 0) FParams->Assign(params);
  Close();
}

// ===========================================================================
// Stored properties
// ===========================================================================

void TNVLQuery::DefineProperties(vcl::TFiler& filer) {
  TNVLDataSet::DefineProperties(filer);
  filer.DefineProperty(
      "Data", [this](vcl::TReader& reader) { SetBinaryData(FromHex(reader.ReadString())); },
      [this](vcl::TWriter& writer) { writer.WriteString(ToHex(BinaryData())); }, FBinaryData != nullptr);
  filer.DefineProperty(
      "ParamData", [this](vcl::TReader& reader) { ReadParamData(reader); },
      [this](vcl::TWriter& writer) { WriteParamData(writer); }, ParamDataStored(filer));
}

bool TNVLQuery::ParamDataStored(const vcl::TFiler&) const {
  // The text form has no ancestors: the collection is written when it has a
  // parameter.
  return FParams->Count() > 0;
}

void TNVLQuery::WriteParamData(vcl::TWriter& writer) {
  vcl::TCollection stored(TNVLStoredParam::StaticClass());
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    const vcl::TParam& param = FParams->Items(i);
    auto* item = static_cast<TNVLStoredParam*>(stored.Add());
    item->Name = param.Name;
    item->DataType = param.DataType;
    item->ParamType = param.ParamType;
    item->Bound = param.Bound;
    item->ValueType = param.Value().VType();
    item->Value = VariantToText(param.Value());
  }
  writer.WriteCollection(stored);
}

void TNVLQuery::ReadParamData(vcl::TReader& reader) {
  vcl::TCollection stored(TNVLStoredParam::StaticClass());
  reader.ReadCollection(stored);
  auto params = std::make_unique<vcl::TParams>();
  for (int32_t i = 0; i < stored.Count(); ++i) {
    const auto* item = static_cast<const TNVLStoredParam*>(stored.Items(i));
    vcl::TParam& param = params->AddParam();
    param.Name = item->Name;
    param.DataType = static_cast<vcl::TFieldType>(item->DataType);
    param.ParamType = static_cast<vcl::TParamType>(item->ParamType);
    const vcl::Variant value = TextToVariant(static_cast<vcl::TVarType>(item->ValueType), item->Value);
    // An empty variant is skipped, so a parameter that never had a value stays that way, while a
    // stored null is set explicitly. Bound is restored last, so the stored mark holds whatever
    // setting the value did to it.
    if (!value.IsEmpty()) param.SetValue(value);
    param.Bound = item->Bound;
  }
  // The new list replaces the old one only after the last item was read, so damaged data raises
  // with the previous parameters intact.
  FParams = std::move(params);
}

}  // namespace nvl
