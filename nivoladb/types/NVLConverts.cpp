/*
 * Maps field types between the engine's advanced and base types, the data set's TFieldType and SQL
 * names, matches LIKE patterns and copies values between data-set fields. The mappings share one
 * table searched from the top, so row order decides which of several fitting rows is used. The
 * type predicates mostly test enumerators or ranges of them. Both LIKE entry points run one
 * matching loop, which gets its character type and comparison rules from a traits struct.
 * AssignField tries its special cases in turn and leaves the remaining pairs to the field's own
 * Assign.
 */
#include "nivoladb/types/NVLConverts.h"

#include <cstddef>
#include <vector>

#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Endian.h"
#include "platform/rtl/SysUtils.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLStrUtils.h"
#include "platform/win/Locale.h"

namespace nvl {

using namespace vcl;

// Row order is part of the behaviour. bftSignedInt32 meets INTEGER before AUTOINC, so converting
// aftAutoInc to its base type and back gives aftInteger. ftWideString gives aftWideChar, as
// WIDECHAR stands above WIDESTRING. The array length must be changed along with the rows: too
// small a number does not compile, and too large a one adds default-filled rows that the searches
// would visit.
const std::array<TSQLFieldType, 60> SQLFieldTypes = {{
    {"CHAR", aftChar, bftChar, ftFixedChar},
    {"FIXEDCHAR", aftChar, bftChar, ftFixedChar},
    {"STRING", aftString, bftVarchar, ftString},
    {"VARCHAR", aftString, bftVarchar, ftString},
    {"VARCHAR2", aftString, bftVarchar, ftString},
    {"WIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, ftWideString},
    {"WIDESTRING", aftWideString, bftWideVarchar, ftWideString},
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, ftWideString},
    {"SMALLINT", aftSmallint, bftSignedInt16, ftSmallint},
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, ftSmallint},
    {"SHORTINT", aftShortint, bftSignedInt8, ftSmallint},
    {"SIGNEDINT8", aftShortint, bftSignedInt8, ftSmallint},
    {"INTEGER", aftInteger, bftSignedInt32, ftInteger},
    {"SIGNEDINT32", aftInteger, bftSignedInt32, ftInteger},
    {"LARGEINT", aftLargeint, bftSignedInt64, ftLargeint},
    {"INT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, ftLargeint},
    {"WORD", aftWord, bftUnsignedInt16, ftWord},
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, ftWord},
    {"BYTE", aftByte, bftUnsignedInt8, ftWord},
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, ftWord},
    {"CARDINAL", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, ftLargeint},
    {"AUTOINC", aftAutoInc, bftSignedInt32, ftAutoInc},
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, ftAutoInc},
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, ftAutoInc},
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, ftAutoInc},
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, ftLargeint},
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, ftAutoInc},
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, ftAutoInc},
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, ftAutoInc},
    {"FLOAT", aftDouble, bftDouble, ftFloat},
    {"FLOAT", aftDouble, bftDouble, ftBCD},
    {"SINGLE", aftSingle, bftSingle, ftFloat},
    {"DOUBLE", aftDouble, bftDouble, ftFloat},
    {"EXTENDED", aftExtended, bftExtended, ftFloat},
    {"LOGICAL", aftBoolean, bftLogical, ftBoolean},
    {"BOOLEAN", aftBoolean, bftLogical, ftBoolean},
    {"BOOL", aftBoolean, bftLogical, ftBoolean},
    {"BIT", aftBoolean, bftLogical, ftBoolean},
    {"CURRENCY", aftCurrency, bftCurrency, ftCurrency},
    {"MONEY", aftCurrency, bftCurrency, ftCurrency},
    {"DATE", aftDate, bftDate, ftDate},
    {"TIME", aftTime, bftTime, ftTime},
    {"DATETIME", aftDateTime, bftDateTime, ftDateTime},
    {"TIMESTAMP", aftTimeStamp, bftDateTime, ftTimeStamp},
    {"BYTES", aftBytes, bftBytes, ftBytes},
    {"VARBYTES", aftVarBytes, bftVarBytes, ftVarBytes},
    {"BLOB", aftBlob, bftBlob, ftBlob},
    {"BLOB", aftBlob, bftBlob, ftParadoxOle},
    {"BLOB", aftBlob, bftBlob, ftTypedBinary},
    {"BLOB", aftBlob, bftBlob, ftDBaseOle},
    {"GRAPHIC", aftGraphic, bftBlob, ftGraphic},
    {"MEMO", aftMemo, bftClob, ftMemo},
    {"CLOB", aftMemo, bftClob, ftMemo},
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, ftFmtMemo},
    {"WIDEMEMO", aftWideMemo, bftWideClob, ftBlob},
    {"WIDECLOB", aftWideMemo, bftWideClob, ftMemo},
    {"GUID", aftGuid, bftChar, ftGuid},
}};

namespace {

// The result points into the constant table and is null when no row fits, so callers test it
// before use.
template <class Pred>
const TSQLFieldType* FirstRow(Pred pred) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (pred(row)) return &row;
  return nullptr;
}

const TSQLFieldType* RowOf(TNVLAdvancedFieldType t) {
  return FirstRow([t](const TSQLFieldType& r) { return r.AdvancedType == t; });
}
const TSQLFieldType* RowOf(TNVLBaseFieldType t) {
  return FirstRow([t](const TSQLFieldType& r) { return r.BaseType == t; });
}
const TSQLFieldType* RowOf(TFieldType t) {
  return FirstRow([t](const TSQLFieldType& r) { return r.FieldType == t; });
}

std::string NameOrUnknown(const TSQLFieldType* row) { return row ? std::string(row->Name) : "Unknown"; }

}  // namespace

TNVLBaseFieldType AdvancedFieldTypeToBaseFieldType(TNVLAdvancedFieldType type) {
  const TSQLFieldType* row = RowOf(type);
  return row ? row->BaseType : bftUnknown;
}

// Several advanced types share a base type and the topmost row wins: bftClob gives aftMemo rather
// than aftFormattedMemo, and bftChar gives aftChar although the GUID row uses it too.
TNVLAdvancedFieldType BaseFieldTypeToAdvancedFieldType(TNVLBaseFieldType type) {
  const TSQLFieldType* row = RowOf(type);
  return row ? row->AdvancedType : aftUnknown;
}

// Raises an error for a type without a row, where the other conversions return an unknown value.
// ftBCD has a row of its own and becomes aftDouble.
TNVLAdvancedFieldType FieldTypeToNVLAdvFieldType(TFieldType type) {
  const TSQLFieldType* row = RowOf(type);
  if (!row) throw ENVLException(30289, "Unknown DataType: '%s'", {std::to_string(static_cast<int>(type))});
  return row->AdvancedType;
}

TFieldType NVLAdvFieldTypeToFieldType(TNVLAdvancedFieldType type) {
  const TSQLFieldType* row = RowOf(type);
  return row ? row->FieldType : ftUnknown;
}

// The name comes from the topmost row, not necessarily the one a column was declared with:
// aftBoolean gives LOGICAL even if the declaration said BOOL.
std::string AftToStr(TNVLAdvancedFieldType type) { return NameOrUnknown(RowOf(type)); }
std::string BftToStr(TNVLBaseFieldType type) { return NameOrUnknown(RowOf(type)); }
std::string FtToStr(TFieldType type) { return NameOrUnknown(RowOf(type)); }

// Letter case is the one difference forgiven: 'money' becomes MONEY and gives aftCurrency, while
// VARCHAR(20), with its length attached, gives aftUnknown.
TNVLAdvancedFieldType StrToAft(std::string_view name) {
  const std::string upper = vcl::UpperCase(name);
  const TSQLFieldType* row = FirstRow([&upper](const TSQLFieldType& r) { return r.Name == upper; });
  return row ? row->AdvancedType : aftUnknown;
}

bool IsStringFieldType(TNVLBaseFieldType type) {
  return type == bftChar || type == bftWideChar || type == bftVarchar || type == bftWideVarchar;
}
bool IsStringFieldType(TNVLAdvancedFieldType type) {
  // The range relies on the string types from aftChar to aftWideString staying adjacent in the
  // enum. aftGuid counts as a string here, in line with its base type bftChar.
  return (type >= aftChar && type <= aftWideString) || type == aftGuid;
}
bool IsWideStringFieldType(TNVLBaseFieldType type) { return type == bftWideChar || type == bftWideVarchar; }
bool IsWideStringFieldType(TNVLAdvancedFieldType type) { return type == aftWideChar || type == aftWideString; }
bool IsBLOBFieldType(TNVLBaseFieldType type) { return type == bftBlob || type == bftClob || type == bftWideClob; }
bool IsBLOBFieldType(TNVLAdvancedFieldType type) {
  return type == aftBlob || type == aftGraphic || type == aftMemo || type == aftFormattedMemo ||
         type == aftWideMemo;
}
bool IsBytesFieldType(TNVLBaseFieldType type) { return type == bftBytes || type == bftVarBytes; }
bool IsBytesFieldType(TNVLAdvancedFieldType type) { return type == aftBytes || type == aftVarBytes; }
bool IsAutoincFieldType(TNVLAdvancedFieldType type) { return type >= aftAutoInc && type <= aftAutoIncCardinal; }
bool IsNumericFieldType(TNVLBaseFieldType type) {
  return (type >= bftSignedInt8 && type <= bftExtended) || type == bftCurrency;
}
bool IsNumericFieldType(TNVLAdvancedFieldType type) {
  return IsNumericFieldType(AdvancedFieldTypeToBaseFieldType(type));
}
bool IsDateTimeFieldType(TNVLBaseFieldType type) { return type >= bftDate && type <= bftDateTime; }
bool IsDateTimeFieldType(TNVLAdvancedFieldType type) {
  return IsDateTimeFieldType(AdvancedFieldTypeToBaseFieldType(type));
}
bool IsSizebleFieldType(TNVLAdvancedFieldType type) {
  return IsStringFieldType(type) || IsBytesFieldType(type);
}
bool IsConvertableFieldType(TNVLAdvancedFieldType type) {
  return (type >= aftChar && type <= aftTimeStamp) || type == aftMemo || type == aftFormattedMemo ||
         type == aftWideMemo;
}

// ---- LIKE

namespace {

// SORT_STRINGSORT makes the collation treat hyphen and apostrophe like other symbols; the default
// word sort gives them a special weight.
uint32_t LikeFlags(bool ignoreCase) { return vcl::SORT_STRINGSORT | (ignoreCase ? vcl::NORM_IGNORECASE : 0); }

struct TAnsiLike {
  using Char = char;
  static bool RestIsOnePercent(const char* p) { return p[0] == '%' && p[1] == 0; }
  static bool Equal(const char* s, const char* p, bool ignoreCase) {
    // Identical characters are accepted without asking the collation, which decides for differing
    // ones, such as a and A when case is ignored.
    return *s == *p ||
           vcl::CompareStringA(vcl::LOCALE_USER_DEFAULT, LikeFlags(ignoreCase), s, 1, p, 1) == vcl::CSTR_EQUAL;
  }
};

struct TWideLike {
  using Char = char16_t;
  // The rest of the pattern is compared with "%" by the collation, ignoring case,
  // so a '%' followed only by characters the collation ignores also ends the match.
  // Both texts are NUL-terminated so that the collation reads the pattern only as
  // far as it needs to; a counted "%" would make it measure the whole rest.
  static bool RestIsOnePercent(const char16_t* p) {
    return (p[0] == u'%' && p[1] == 0) ||
           CompareStringW(vcl::LOCALE_USER_DEFAULT, vcl::NORM_IGNORECASE | vcl::SORT_STRINGSORT, p, -1, u"%", -1) ==
               vcl::CSTR_EQUAL;
  }
  static bool Equal(const char16_t* s, const char16_t* p, bool ignoreCase) {
    return *s == *p || CompareStringW(vcl::LOCALE_USER_DEFAULT, LikeFlags(ignoreCase), s, 1, p, 1) == vcl::CSTR_EQUAL;
  }
};

template <class Like>
bool MatchPattern(const typename Like::Char* str, const typename Like::Char* pattern, bool ignoreCase) {
  using Char = typename Like::Char;
  // A null text or pattern is taken as empty, so a null pattern matches nothing but an empty text.
  static constexpr Char kEmpty[1] = {0};
  const Char* s = str != nullptr ? str : kEmpty;
  const Char* p = pattern != nullptr ? pattern : kEmpty;

  // The '%' being tried: the text where it started, that text's length, the
  // suffix now tried (0 .. length - 1) and the pattern after the '%'. A success
  // anywhere is the answer; a failure moves the '%' on to its next suffix. Only
  // the last '%' reached is kept: every pattern character takes exactly one text
  // character, so when the last '%' fails from the earliest place the earlier
  // ones could give it, a later place (which only leaves it less text) fails too.
  // Retrying the earlier ones would cost time exponential in their number.
  struct TPercent {
    const Char* Text;
    size_t Length;
    size_t Tried;
    const Char* Rest;
  };
  std::vector<TPercent> percents;

  for (;;) {
    bool matched;
    for (;;) {
      // A closing '%' accepts whatever text is left, including none, so it needs no retry
      // position.
      if (Like::RestIsOnePercent(p)) return true;
      if (*s == 0) {
        while (*p == '%') ++p;
        // With the text used up, the pattern matches if nothing but '%' is left in it: 'ab' fits
        // 'ab%%' but not 'ab_'.
        matched = *p == 0;
        break;
      }
      if (*p == '%') {
        size_t length = 0;
        while (s[length] != 0) ++length;
        percents.clear();
        // Tried starts at 0, so '%' first stands for no characters. For text 'ab' and pattern
        // '%b', the suffix 'ab' fails at a; Tried becomes 1, s moves to 'b' and the match
        // succeeds.
        percents.push_back({s, length, 0, p + 1});
        ++p;
        continue;
      }
      // The end of the pattern is tested here, not left to a comparison with the
      // terminator: a character the collation ignores would compare equal to it.
      if (*p == 0 || (*p != '_' && !Like::Equal(s, p, ignoreCase))) {
        matched = false;
        break;
      }
      ++s;
      ++p;
    }
    if (matched) return true;
    for (;;) {
      if (percents.empty()) return false;
      TPercent& top = percents.back();
      // The empty suffix is not tried: it could satisfy just a pattern rest made of '%' signs, and
      // such a rest has already matched before this point. Once the last suffix fails, the entry
      // is removed and the next pass returns false.
      if (++top.Tried < top.Length) {
        s = top.Text + top.Tried;
        p = top.Rest;
        break;
      }
      percents.pop_back();
    }
  }
}

}  // namespace

bool IsStrMatchPattern(const char* Str, const char* Pattern, bool IgnoreCase) {
  return MatchPattern<TAnsiLike>(Str, Pattern, IgnoreCase);
}

bool IsWideStrMatchPattern(const char16_t* Str, const char16_t* Pattern, bool IgnoreCase) {
  return MatchPattern<TWideLike>(Str, Pattern, IgnoreCase);
}

// The order of the tests matters: a VarBytes or large-integer source is settled before the data
// sets are looked at, and pairs that fit no case, including blob fields without a data set, reach
// Dest.Assign.
void AssignField(vcl::TField& Source, vcl::TField& Dest) {
  if (Source.DataType() == ftVarBytes) {
    const Variant v = Source.AsVariant();
    if (Dest.DataType() != ftVarBytes || v.IsNull()) {
      // The non-native form is a VarBytes form only; any other field takes the
      // bytes as its value.
      Dest.SetValue(v);
      return;
    }
    // The bytes are gathered one by one from the variant array, between its own bounds rather than
    // from 0, and false hands them to SetData in non-native form.
    TBytes bytes;
    for (int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
      bytes.push_back(static_cast<uint8_t>(v.GetElement(i).AsInteger()));
    Dest.SetData(&bytes, false);
    return;
  }
  // Null has to be passed on through Clear, because a plain 64-bit number cannot express it.
  if (Source.DataType() == ftLargeint) {
    if (Source.IsNull())
      Dest.Clear();
    else
      Dest.SetAsLargeInt(Source.AsLargeInt());
    return;
  }
  TDataSet* const sourceSet = Source.DataSet();
  TDataSet* const destSet = Dest.DataSet();
  if (Source.IsBlob() && Dest.IsBlob() && sourceSet && destSet) {
    std::unique_ptr<TStream> in = sourceSet->CreateBlobStream(&Source, bmRead);
    std::unique_ptr<TStream> out = destSet->CreateBlobStream(&Dest, bmWrite);
    if (!in || !out) DatabaseErrorFmt(dbmsg::SFieldAccessError, {Source.DisplayName(), "Blob"});
    const int64_t size = in->Size();
    int64_t start = 0;
    if (size >= 8) {
      uint8_t header[8];
      in->SetPosition(0);
      in->ReadBuffer(header, 8);
      // Eight leading bytes are dropped when both words match and the stored length equals the
      // rest of the stream. A 108-byte stream whose length field holds 100 is copied from position
      // 8; with any other length all 108 bytes are copied, as is a stream shorter than 8 bytes.
      if (LoadLE16(header) == 1 && LoadLE16(header + 2) == 0x0100 &&
          static_cast<int64_t>(LoadLE32(header + 4)) == size - 8)
        start = 8;
    }
    // Reading the header moves the stream, so the position is set even when start is still 0.
    in->SetPosition(start);
    if (size > start) out->CopyFrom(*in, size - start);
    return;
  }
  if (Source.DataType() == ftWideString && Dest.IsBlob() && destSet) {
    const std::u16string text = Source.AsVariant().AsWideString();
    std::unique_ptr<TStream> out = destSet->CreateBlobStream(&Dest, bmWrite);
    if (!out) DatabaseErrorFmt(dbmsg::SFieldAccessError, {Dest.DisplayName(), "Blob"});
    // The text goes out as little-endian UTF-16 units without a terminator or length prefix, so
    // 'ab' takes 4 bytes. For an empty text the stream is created but nothing is written.
    std::vector<uint8_t> bytes(text.size() * 2);
    for (size_t i = 0; i < text.size(); ++i) StoreLE16(bytes.data() + 2 * i, text[i]);
    if (!bytes.empty()) out->WriteBuffer(bytes.data(), CheckedCast<int32_t>(bytes.size()));
    return;
  }
  if (Dest.DataType() == ftWideString && Source.IsBlob() && sourceSet) {
    std::unique_ptr<TStream> in = sourceSet->CreateBlobStream(&Source, bmRead);
    if (!in) DatabaseErrorFmt(dbmsg::SFieldAccessError, {Source.DisplayName(), "Blob"});
    // Two bytes make one character unit and an odd last byte is dropped: 5 bytes give 2 units.
    const int64_t units = in->Size() / 2;
    std::vector<uint8_t> bytes(static_cast<size_t>(CheckedMul<int64_t>(units, 2)));
    in->SetPosition(0);
    if (!bytes.empty()) in->ReadBuffer(bytes.data(), CheckedCast<int32_t>(bytes.size()));
    std::u16string text(static_cast<size_t>(units), u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(LoadLE16(bytes.data() + 2 * i));
    Dest.SetAsVariant(Variant(std::move(text)));
    return;
  }
  Dest.Assign(Source);
}

}  // namespace nvl
