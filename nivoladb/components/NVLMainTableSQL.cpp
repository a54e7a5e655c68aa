// The SQL script of a table (see NVLMainTableSQL.h).
#include "nivoladb/components/NVLMainTableSQL.h"

#include <charconv>
#include <cmath>

#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/streams/NVLDecUtil.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLVariant.h"
#include "platform/rtl/DateUtils.h"
#include "platform/win/CodePage.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

// Writes a table as an SQL script: an optional DROP TABLE, a CREATE TABLE with its columns and
// indexes, then one INSERT per record. WriteSqlScript drives the work and sends each piece to the
// stream as soon as it is built. SqlStructureScript and SqlInsertStatement compose the statements,
// and the literal helpers turn field values into SQL text by type. A record value that has no
// faithful SQL form raises an exception naming the column, record and table.
constexpr const char* kCRLF = "\r\n";

std::string Base64(const std::string& bytes) {
  return TStringFormat_MIME64::Class().StrTo(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Base64 text contains no apostrophe, so it can stand between quotes without escaping.
std::string MimeToBin(const std::string& bytes) { return "MimeToBin('" + Base64(bytes) + "')"; }

[[noreturn]] void RaiseValue(int32_t code, const std::string& what, const std::string& tableName,
                             int64_t recordNo, const std::string& column) {
  throw ENVLException(code, "Cannot write the value of column '%s' in record %d of table '%s' as SQL: %s",
                      {column, recordNo, tableName, what});
}

std::string FloatOrRaise(double v, const std::string& tableName, int64_t recordNo, const std::string& column) {
  std::string text;
  if (!SqlFloatText(v, text))
    RaiseValue(30682, "a float value must be finite", tableName, recordNo, column);
  return text;
}

// A default, minimum or maximum value of a column definition.
std::string DefinitionValue(const TNVLAdvFieldDef& def, const TNVLVariant& value) {
  if (IsStringFieldType(def.FieldType)) return SqlStringLiteral(value.GetDataAsString());
  const TNVLBaseFieldType t = value.DataType();
  // Floats go through SqlFloatText so that the decimal separator is a point whatever the regional
  // settings are.
  if (t == bftSingle || t == bftDouble || t == bftExtended || t == bftCurrency) {
    std::string text;
    if (SqlFloatText(value.GetDataAsDouble(), text)) return text;
  }
  return value.GetDataAsString();
}

// A value object that exists but is null counts as absent, so no DEFAULT, MINVALUE or MAXVALUE
// clause is written for it.
bool HasValue(const std::unique_ptr<TNVLVariant>& v) { return v && !v->GetIsNull(); }

std::string TrimBlanks(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return std::string();
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// Whether `name` is one of the ';'-separated names of `list`, both upper-cased.
bool InNameList(const std::string& list, const std::string& name) {
  const std::string wanted = vcl::AnsiUpperCase(name);
  size_t start = 0;
  // Commas separate names as well as semicolons. For "ID;Name" the passes cover positions 0 to 2
  // and 3 to 7; start then becomes 8, past the length of 7, and the loop ends.
  while (start <= list.size()) {
    size_t end = list.find_first_of(";,", start);
    if (end == std::string::npos) end = list.size();
    if (vcl::AnsiUpperCase(TrimBlanks(list.substr(start, end - start))) == wanted) return true;
    start = end + 1;
  }
  return false;
}

// Keeps the order and spelling of the names but drops empty ones: "A;;B" gives A and B.
std::vector<std::string> SplitNames(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(";,", start);
    if (end == std::string::npos) end = list.size();
    std::string name = TrimBlanks(list.substr(start, end - start));
    if (!name.empty()) out.push_back(name);
    start = end + 1;
  }
  return out;
}

std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%.2d", v);
  return buf;
}

// Pads the year to the four digits that the YYYY mask expects, so 987 becomes 0987.
std::string FourDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%.4d", v);
  return buf;
}

std::string FieldLiteral(const TNVLAdvFieldDef& def, const vcl::TField& field, const std::string& tableName,
                         int64_t recordNo) {
  // Tested before the type, since reading a null field as a number or text would yield an ordinary
  // value such as 0 or an empty string.
  if (field.IsNull()) return "NULL";
  const TNVLAdvancedFieldType t = def.FieldType;
  switch (t) {
    case aftWideChar:
    case aftWideString: {
      std::u16string wide;
      if (auto* w = dynamic_cast<const vcl::TWideStringField*>(&field))
        wide = w->AsWideString();
      else
        wide = vcl::AnsiToWide(field.AsString());
      // The script is written in the ANSI code page, and a conversion to it can silently replace
      // characters. Converting back and comparing reveals that, and the export stops instead of
      // writing altered text.
      const std::string narrow = vcl::WideToAnsi(wide);
      if (vcl::AnsiToWide(narrow) != wide)
        RaiseValue(30683, "the text holds characters outside the code page", tableName, recordNo, def.Name);
      return SqlStringLiteral(narrow);
    }
    case aftChar:
    case aftString:
    case aftGuid:
    case aftMemo:
      return SqlStringLiteral(field.AsString());
    case aftSingle:
    case aftDouble:
    case aftExtended:
    case aftCurrency:
      return FloatOrRaise(field.AsFloat(), tableName, recordNo, def.Name);
    case aftBoolean:
      return field.AsBoolean() ? "True" : "False";
    case aftDate:
    case aftTime:
    case aftDateTime:
    case aftTimeStamp: {
      const vcl::TDateTime v = field.AsDateTime();
      uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
      // The text is put together by hand to match the mask passed to ToDate, independent of
      // regional formats. 5 March 2024, 14:07:09 becomes ToDate('2024-03-05 14:07:09','YYYY-MM-DD
      // HH24:NN:SS').
      vcl::DecodeDate(v, y, mo, d);
      vcl::DecodeTime(v, h, mi, s, ms);
      const std::string date = FourDigits(y) + "-" + TwoDigits(mo) + "-" + TwoDigits(d);
      const std::string time = TwoDigits(h) + ":" + TwoDigits(mi) + ":" + TwoDigits(s);
      if (t == aftDate) return "ToDate('" + date + "','YYYY-MM-DD')";
      if (t == aftTime) return "ToDate('" + time + "','HH24:NN:SS')";
      return "ToDate('" + date + " " + time + "','YYYY-MM-DD HH24:NN:SS')";
    }
    case aftBlob:
    case aftGraphic:
    case aftFormattedMemo:
    case aftWideMemo:
      // Binary content is taken as raw bytes and encoded, so zero bytes, quotes and line breaks in
      // it cannot break the statement.
      if (auto* b = dynamic_cast<const vcl::TBlobField*>(&field)) return MimeToBin(b->AsBytes());
      return MimeToBin(field.AsString());
    case aftBytes:
    case aftVarBytes: {
      vcl::TBytes bytes;
      if (auto* b = dynamic_cast<const vcl::TBytesField*>(&field)) b->GetBytes(bytes);
      return MimeToBin(std::string(bytes.begin(), bytes.end()));
    }
    default:
      // The remaining numeric types are written as whole numbers without quotes; types that are
      // not numeric fall back to quoted text.
      if (IsNumericFieldType(t)) return std::to_string(field.AsLargeInt());
      return SqlStringLiteral(field.AsString());
  }
}

}  // namespace

// Copies option by option, so a newly added option must be added here as well. A source of another
// class goes to the base method, which raises an error.
void TNVLExportToSqlOptions::Assign(const vcl::TPersistent& source) {
  if (auto* s = dynamic_cast<const TNVLExportToSqlOptions*>(&source)) {
    Structure = s->Structure;
    AddDropTable = s->AddDropTable;
    BlobSettings = s->BlobSettings;
    Data = s->Data;
    FieldNamesInInserts = s->FieldNamesInInserts;
    QuotedNames = s->QuotedNames;
    return;
  }
  vcl::TPersistent::Assign(source);
}

// Inside a quoted name each double quote is doubled: a"b becomes "a""b". Without quoting the name
// is passed on unchanged.
std::string SqlName(const std::string& name, bool quoted) {
  if (!quoted) return name;
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Doubling the apostrophe keeps it from ending the literal: O'Brien becomes 'O''Brien'.
std::string SqlStringLiteral(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Returns false for infinity and NaN and leaves text untouched, so callers must check the result
// before using it.
bool SqlFloatText(double value, std::string& text) {
  if (!std::isfinite(value)) return false;
  char buf[64];
  // Without a precision argument to_chars gives the shortest text that reads back as the same
  // double, and it ignores the locale: 0.1 is written as 0.1.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  text.assign(buf, r.ptr);
  return true;
}

std::string SqlStructureScript(const std::string& tableName, const TNVLAdvFieldDefs& fieldDefs,
                               const TNVLAdvIndexDefs& indexDefs, const TNVLExportToSqlOptions& options) {
  if (!options.Structure) return std::string();
  const bool q = options.QuotedNames;
  std::string out;
  if (options.AddDropTable) out += "DROP TABLE " + SqlName(tableName, q) + ";" + kCRLF;
  out += "CREATE TABLE " + SqlName(tableName, q) + " (" + kCRLF;
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TNVLAdvFieldDef& def = *fieldDefs.GetDef(i);
    if (i > 0) out += std::string(",") + kCRLF;
    out += "  " + SqlName(def.Name, q);
    out += def.FieldType == aftString ? std::string(" VARCHAR") : " " + AftToStr(def.FieldType);
    if (IsSizebleFieldType(def.FieldType) || def.FieldType == aftGuid)
      out += "(" + std::to_string(def.Size) + ")";
    if (options.BlobSettings && IsBLOBFieldType(def.FieldType)) {
      out += " BLOBBlockSize " + std::to_string(def.BLOBBlockSize);
      // The remainder keeps the position inside the name table even if the stored algorithm value
      // is beyond its end.
      out += " BLOBCompressionAlgorithm " +
             std::string(NVLCompressionAlgorithmNames[static_cast<size_t>(def.BLOBCompressionAlgorithm) %
                                                     NVLCompressionAlgorithmNames.size()]);
      out += " BLOBCompressionMode " + std::to_string(def.BLOBCompressionMode);
    }
    if (HasValue(def.DefaultValue)) out += " DEFAULT " + DefinitionValue(def, *def.DefaultValue);
    if (def.Required) out += " NOT NULL";
    if (HasValue(def.MinValue)) out += " MINVALUE " + DefinitionValue(def, *def.MinValue);
    if (HasValue(def.MaxValue)) out += " MAXVALUE " + DefinitionValue(def, *def.MaxValue);
  }
  for (int32_t i = 0; i < indexDefs.GetCount(); ++i) {
    const TNVLAdvIndexDef& idx = *indexDefs.GetDef(i);
    out += std::string(", ") + kCRLF;
    // Primary is tested first, so an index marked both primary and unique is written as PRIMARY
    // KEY.
    if (idx.Options & vcl::ixPrimary)
      out += "  PRIMARY KEY";
    else if (idx.Options & vcl::ixUnique)
      out += "  UNIQUE INDEX";
    else
      out += "  INDEX";
    if (!idx.Name.empty()) out += " " + SqlName(idx.Name, q);
    out += " (";
    bool first = true;
    // Each column is looked up in the descending and case-insensitive lists by name. Fields
    // "Name;City" with "City" in DescFields give (Name, City DESC).
    for (const std::string& f : SplitNames(idx.Fields)) {
      if (!first) out += ", ";
      first = false;
      out += f;
      if (InNameList(idx.DescFields, f)) out += " DESC";
      if (InNameList(idx.CaseInsFields, f)) out += " NOCASE";
    }
    out += ")";
  }
  out += std::string(kCRLF) + ");" + kCRLF;
  return out;
}

// Column names and values both follow the order of fieldDefs, which is also the column order of
// the CREATE TABLE. That is why the values still line up when the names are left out.
std::string SqlInsertStatement(const std::string& tableName, const TNVLAdvFieldDefs& fieldDefs,
                               const vcl::TFields& fields, const TNVLExportToSqlOptions& options,
                               int64_t recordNo) {
  const bool q = options.QuotedNames;
  std::string out = "INSERT INTO " + SqlName(tableName, q) + " ";
  if (options.FieldNamesInInserts) {
    out += "(";
    for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
      if (i > 0) out += ", ";
      out += SqlName(fieldDefs.GetDef(i)->Name, q);
    }
    out += ") values (";
  } else {
    out += "values (";
  }
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TNVLAdvFieldDef& def = *fieldDefs.GetDef(i);
    if (i > 0) out += ", ";
    // The field is fetched by name and not by position, because the data set may hold its fields
    // in another order than the definitions.
    out += FieldLiteral(def, *fields.FieldByName(def.Name), tableName, recordNo);
  }
  return out + ");" + kCRLF;
}

// Because output is written piece by piece, an exception at a later record leaves the earlier
// statements in the stream. The loop walks the caller's data set from First to the end and leaves
// it there.
void WriteSqlScript(vcl::TStream& stream, const std::string& tableName, const TNVLAdvFieldDefs& fieldDefs,
                    const TNVLAdvIndexDefs& indexDefs, vcl::TDataSet& data,
                    const TNVLExportToSqlOptions& options) {
  auto write = [&stream](const std::string& s) {
    if (!s.empty()) stream.WriteBuffer(s.data(), static_cast<int32_t>(s.size()));
  };
  write(SqlStructureScript(tableName, fieldDefs, indexDefs, options));
  if (options.Data) {
    // Counts from 1 and serves only to identify the record in error messages.
    int64_t recordNo = 1;
    for (data.First(); !data.Eof(); data.Next(), ++recordNo)
      write(SqlInsertStatement(tableName, fieldDefs, data.Fields(), options, recordNo));
  }
  write(kCRLF);
}

}  // namespace nvl
