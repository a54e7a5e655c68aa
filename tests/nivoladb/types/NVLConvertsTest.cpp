#include "nivoladb/types/NVLConverts.h"

#include <gtest/gtest.h>

#include <set>

#include "nivoladb/types/NVLExcept.h"

namespace {

using namespace nvl;
using namespace vcl;

TEST(NVLConverts, LookupsTakeTheFirstMatchingRow) {
  EXPECT_EQ(SQLFieldTypes.size(), 60u);
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftSignedInt32), aftInteger);
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftClob), aftMemo);
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftDateTime), aftDateTime);
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftChar), aftChar);
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftBFile), aftUnknown);
  EXPECT_EQ(BaseFieldTypeToAdvancedFieldType(bftUnknown), aftUnknown);

  EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftGuid), bftChar);
  EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftTimeStamp), bftDateTime);
  EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftAutoIncWord), bftUnsignedInt16);
  EXPECT_EQ(AdvancedFieldTypeToBaseFieldType(aftUnknown), bftUnknown);

  struct FtCase {
    TFieldType ft;
    TNVLAdvancedFieldType aft;
  };
  for (const FtCase& c : {FtCase{ftWideString, aftWideChar}, FtCase{ftFloat, aftDouble}, FtCase{ftBCD, aftDouble},
                          FtCase{ftBlob, aftBlob}, FtCase{ftMemo, aftMemo}, FtCase{ftWord, aftWord},
                          FtCase{ftSmallint, aftSmallint}, FtCase{ftLargeint, aftLargeint},
                          FtCase{ftAutoInc, aftAutoInc}, FtCase{ftFixedChar, aftChar}, FtCase{ftTypedBinary, aftBlob},
                          FtCase{ftTimeStamp, aftTimeStamp}, FtCase{ftGuid, aftGuid}}) {
    EXPECT_EQ(FieldTypeToNVLAdvFieldType(c.ft), c.aft) << int(c.ft);
  }
  for (TFieldType ft : {ftCursor, ftUnknown, ftFMTBcd}) {
    try {
      FieldTypeToNVLAdvFieldType(ft);
      ADD_FAILURE() << int(ft);
    } catch (const ENVLException& e) {
      EXPECT_EQ(e.NativeError(), 30289);
      EXPECT_EQ(e.Message(), "Unknown DataType: '" + std::to_string(int(ft)) + "' - Native error: 30289");
    }
  }

  EXPECT_EQ(NVLAdvFieldTypeToFieldType(aftWideMemo), ftBlob);
  EXPECT_EQ(NVLAdvFieldTypeToFieldType(aftAutoIncLargeint), ftLargeint);
  EXPECT_EQ(NVLAdvFieldTypeToFieldType(aftAutoIncByte), ftAutoInc);
  EXPECT_EQ(NVLAdvFieldTypeToFieldType(aftByte), ftWord);
  EXPECT_EQ(NVLAdvFieldTypeToFieldType(aftCardinal), ftLargeint);
  EXPECT_EQ(NVLAdvFieldTypeToFieldType(aftDouble), ftFloat);
  EXPECT_EQ(NVLAdvFieldTypeToFieldType(aftUnknown), ftUnknown);

  EXPECT_EQ(AftToStr(aftDouble), "FLOAT");
  EXPECT_EQ(AftToStr(aftBoolean), "LOGICAL");
  EXPECT_EQ(AftToStr(aftWideMemo), "WIDEMEMO");
  EXPECT_EQ(AftToStr(aftUnknown), "Unknown");
  EXPECT_EQ(FtToStr(ftWideString), "WIDECHAR");
  EXPECT_EQ(FtToStr(ftBCD), "FLOAT");
  EXPECT_EQ(FtToStr(ftParadoxOle), "BLOB");
  EXPECT_EQ(FtToStr(ftCursor), "Unknown");

  EXPECT_EQ(StrToAft("varchar2"), aftString);
  EXPECT_EQ(StrToAft("float"), aftDouble);
  EXPECT_EQ(StrToAft("WideClob"), aftWideMemo);
  EXPECT_EQ(StrToAft("number"), aftUnknown);
  EXPECT_EQ(StrToAft(""), aftUnknown);
  EXPECT_EQ(StrToAft("char "), aftUnknown);
  // Every name leads back to the declared type of its first row.
  for (const TSQLFieldType& row : SQLFieldTypes) EXPECT_EQ(StrToAft(row.Name), row.AdvancedType) << row.Name;
}

TEST(NVLConverts, StorageTypeNames) {
  const char* names[] = {"Unknown",  "CHAR",     "WIDECHAR", "STRING",   "WIDESTRING", "SHORTINT", "SMALLINT",
                         "INTEGER",  "LARGEINT", "BYTE",     "WORD",     "CARDINAL",   "SINGLE",   "FLOAT",
                         "EXTENDED", "DATE",     "TIME",     "DATETIME", "BLOB",       "MEMO",     "WIDEMEMO",
                         "LOGICAL",  "CURRENCY", "BYTES",    "VARBYTES", "Unknown"};
  static_assert(std::size(names) == bftBFile + 1);
  for (int t = 0; t <= bftBFile; ++t) EXPECT_EQ(BftToStr(static_cast<TNVLBaseFieldType>(t)), names[t]) << t;
}

// Checks a predicate over every value of an enumeration against the members that
// should satisfy it.
template <class E, class P>
void ExpectMembers(P pred, int last, std::set<E> members, const char* what) {
  for (int v = 0; v <= last; ++v) {
    const E e = static_cast<E>(v);
    EXPECT_EQ(pred(e), members.count(e) == 1) << what << " " << v;
  }
}

TEST(NVLConverts, TypePredicates) {
  using B = TNVLBaseFieldType;
  using A = TNVLAdvancedFieldType;
  auto b = [](bool (*f)(B)) { return f; };
  auto a = [](bool (*f)(A)) { return f; };
  ExpectMembers<B>(b(IsStringFieldType), bftBFile, {bftChar, bftWideChar, bftVarchar, bftWideVarchar}, "string");
  ExpectMembers<B>(b(IsWideStringFieldType), bftBFile, {bftWideChar, bftWideVarchar}, "wide");
  ExpectMembers<B>(b(IsBLOBFieldType), bftBFile, {bftBlob, bftClob, bftWideClob}, "blob");
  ExpectMembers<B>(b(IsBytesFieldType), bftBFile, {bftBytes, bftVarBytes}, "bytes");
  ExpectMembers<B>(b(IsNumericFieldType), bftBFile,
                   {bftSignedInt8, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16,
                    bftUnsignedInt32, bftSingle, bftDouble, bftExtended, bftCurrency},
                   "numeric");
  ExpectMembers<B>(b(IsDateTimeFieldType), bftBFile, {bftDate, bftTime, bftDateTime}, "datetime");

  ExpectMembers<A>(a(IsStringFieldType), aftGuid, {aftChar, aftString, aftWideChar, aftWideString, aftGuid}, "string");
  ExpectMembers<A>(a(IsWideStringFieldType), aftGuid, {aftWideChar, aftWideString}, "wide");
  ExpectMembers<A>(a(IsBLOBFieldType), aftGuid, {aftBlob, aftGraphic, aftMemo, aftFormattedMemo, aftWideMemo}, "blob");
  ExpectMembers<A>(a(IsBytesFieldType), aftGuid, {aftBytes, aftVarBytes}, "bytes");
  ExpectMembers<A>(IsAutoincFieldType, aftGuid,
                   {aftAutoInc, aftAutoIncShortint, aftAutoIncSmallint, aftAutoIncInteger, aftAutoIncLargeint,
                    aftAutoIncByte, aftAutoIncWord, aftAutoIncCardinal},
                   "autoinc");
  ExpectMembers<A>(a(IsNumericFieldType), aftGuid,
                   {aftShortint, aftSmallint, aftInteger, aftLargeint, aftByte, aftWord, aftCardinal, aftAutoInc,
                    aftAutoIncShortint, aftAutoIncSmallint, aftAutoIncInteger, aftAutoIncLargeint, aftAutoIncByte,
                    aftAutoIncWord, aftAutoIncCardinal, aftSingle, aftDouble, aftExtended, aftCurrency},
                   "numeric");
  ExpectMembers<A>(a(IsDateTimeFieldType), aftGuid, {aftDate, aftTime, aftDateTime, aftTimeStamp}, "datetime");
  ExpectMembers<A>(IsSizebleFieldType, aftGuid,
                   {aftChar, aftString, aftWideChar, aftWideString, aftGuid, aftBytes, aftVarBytes}, "sizeble");
  std::set<A> convertable;
  for (int v = aftChar; v <= aftTimeStamp; ++v) convertable.insert(static_cast<A>(v));
  convertable.insert({aftMemo, aftFormattedMemo, aftWideMemo});
  ExpectMembers<A>(IsConvertableFieldType, aftGuid, convertable, "convertable");
}

}  // namespace
