// The data-set framework of the class library stand-in: the database error,
// field and index definitions, fields of every type with their native buffer
// formats, the data set (states, record ring, navigation, bookmarks, editing,
// calculated fields, filters, links), data sources and links, master/detail
// links, parameters with ParseSQL, and the provider protocol.
//
// Native buffer formats (what GetFieldData/SetFieldData exchange, little-endian,
// unaligned; the engine's field routines produce exactly these):
//   String      8-bit text, zero-terminated, Size + 1 bytes
//   WideString  UTF-16 text, zero-terminated, Size + 1 units (2 (Size + 1) bytes)
//   Smallint    int16          Integer, AutoInc  int32       Word  uint16
//   Largeint    int64          Float, Currency, BCD  IEEE double
//   Boolean     16 bits, 0 false, anything else true; written as 0xFFFF
//   Date        int32, days since 0001-01-01 counted from 1 (date + 693594)
//   Time        int32, milliseconds since midnight
//   DateTime    double, milliseconds since 0001-01-01 00:00 counted from day 1
//   TimeStamp   16 bytes: uint16 year, month, day, hour, minute, second, uint32
//               fractions (milliseconds)
//   Bytes       Size bytes
//   VarBytes    Size bytes, the first 2 a uint16 length of the bytes that follow
//               (at most Size - 2): the engine copies exactly Size bytes, so the
//               prefix lives inside them rather than after them
//   Guid        38-character text "{xxxxxxxx-...}", zero-terminated, 39 bytes
//   BLOB types  no bytes in the record; values go through CreateBlobStream
//
// Non-native forms (SetData/GetData with native = false, converted by the data
// set's DataConvert hook): Date, Time and DateTime as a TDateTime double;
// WideString as a std::u16string object; VarBytes as a TBytes object. Every other
// type's value form is its native format. Date, time, date-time, time-stamp,
// wide-string and variable-bytes fields always read and write through the value
// form, so that a data set can convert its cursor's own formats there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/Classes.h"
#include "platform/classes/Components.h"
#include "platform/classes/Lists.h"
#include "platform/rtl/Conversions.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variants.h"

namespace vcl {


// The data-set framework's field types. The ordinals are part of the contract:
// engine tables and messages refer to a field type by its number.
enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd,
};

static_assert(ftCursor == 22 && ftFMTBcd == 37);

class TDataSet;
class TDataSource;
class TDataLink;
class TField;
class TFieldDefs;
class TIndexDefs;
class TParams;

using TBytes = std::vector<uint8_t>;
using TRecordBuffer = uint8_t*;

// ---------------------------------------------------------------------------
// The database error
// ---------------------------------------------------------------------------

// Raised by the framework and by data sets for misuse. Message() reads
// "<component name>: <message>" when the component has a name; BareMessage()
// keeps the message alone, ComponentName() the name.
class EDatabaseError : public Exception {
 public:
  explicit EDatabaseError(std::string msg) : Exception(msg), FBareMessage(std::move(msg)) {}
  EDatabaseError(std::string msg, std::string componentName);
  const std::string& BareMessage() const { return FBareMessage; }
  const std::string& ComponentName() const { return FComponentName; }

 private:
  std::string FBareMessage;
  std::string FComponentName;
};

[[noreturn]] void DatabaseError(const std::string& message, const TComponent* component = nullptr);
[[noreturn]] void DatabaseErrorFmt(std::string_view fmt, TVarRecs args, const TComponent* component = nullptr);

// The framework's messages.
namespace dbmsg {
inline constexpr const char* SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* SNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* SNotBrowsing = "Dataset not in browse mode";
inline constexpr const char* SRecordNotFound = "Record not found";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr const char* SFieldRequired = "Field '%s' must have a value";
inline constexpr const char* SDataSetMissing = "Field '%s' has no dataset";
inline constexpr const char* SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr const char* SFieldTypeMismatch = "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr const char* SInvalidFieldSize = "Invalid field size";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SFieldIndexError = "Field index out of range";
inline constexpr const char* SIndexNotFound = "Index '%s' not found";
inline constexpr const char* SNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* SParameterNotFound = "Parameter '%s' not found";
inline constexpr const char* SCircularDataLink = "Circular datalinks are not allowed";
inline constexpr const char* SFieldRangeError = "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr const char* SNotIndexField = "Field '%s' is not indexed and cannot be modified";
inline constexpr const char* SProviderSQLNotSupported = "SQL not supported";
inline constexpr const char* SProviderExecuteNotSupported = "Execute not supported";
}  // namespace dbmsg

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange,
};

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

// Resync modes, combinable.
using TResyncMode = uint8_t;
constexpr TResyncMode rmExact = 1;
constexpr TResyncMode rmCenter = 2;

// Locate options, combinable.
using TLocateOptions = uint8_t;
constexpr TLocateOptions loCaseInsensitive = 1;
constexpr TLocateOptions loPartialKey = 2;

// Filter options, combinable.
using TFilterOptions = uint8_t;
constexpr TFilterOptions foCaseInsensitive = 1;
constexpr TFilterOptions foNoPartialCompare = 2;

// Index options, combinable.
using TIndexOptions = uint16_t;
constexpr TIndexOptions ixPrimary = 1;
constexpr TIndexOptions ixUnique = 2;
constexpr TIndexOptions ixDescending = 4;
constexpr TIndexOptions ixCaseInsensitive = 8;
constexpr TIndexOptions ixExpression = 16;
constexpr TIndexOptions ixNonMaintained = 32;

// A bookmark is an opaque copy of a data set's bookmark bytes; empty means none.
using TBookmark = std::vector<uint8_t>;

// The name of a field type as messages show it ("String", "Integer" ...).
std::string FieldTypeName(TFieldType type);

// Splits a ";"-separated list of names (spaces around a name are dropped);
// `pos` is the 0-based position, advanced past the next separator. An empty
// name at the end is not returned.
std::string ExtractFieldName(const std::string& fields, size_t& pos);

// ---------------------------------------------------------------------------
// Definitions
// ---------------------------------------------------------------------------

class TFieldDef {
 public:
  TFieldDef(TFieldDefs* owner, std::string name, TFieldType dataType, int32_t size, bool required, int32_t fieldNo);

  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  int32_t FieldNo = 0;  // 1-based position
  int32_t Precision = 0;
  bool InternalCalcField = false;

  // A field of the class that belongs to DataType, named Name, owned by
  // `owner` and attached to the definitions' data set.
  TField* CreateField(TComponent* owner);
  TFieldDefs* Collection() const { return FOwner; }

 private:
  TFieldDefs* FOwner;
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataSet) : FDataSet(dataSet) {}

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TFieldDef* Items(int32_t index) const;
  TFieldDef* operator[](int32_t index) const { return Items(index); }
  TFieldDef* AddFieldDef();
  // Raises EDatabaseError "Duplicate field name '%s'" for a name already present.
  TFieldDef* Add(const std::string& name, TFieldType dataType, int32_t size = 0, bool required = false);
  void Delete(int32_t index);
  void Clear();
  void Assign(const TFieldDefs& source);
  // -1 when absent; names compare without regard to ASCII case.
  int32_t IndexOf(const std::string& name) const;
  // Raises EDatabaseError "Field '%s' not found".
  TFieldDef* Find(const std::string& name) const;

  // Up to date with the data set's cursor. Update() re-reads them through the
  // data set's InitFieldDefs unless they are.
  bool Updated = false;
  void Update();
  TDataSet* DataSet() const { return FDataSet; }

 private:
  friend class TDataSet;
  void Changed();
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
  int32_t FInternalUpdate = 0;
};

class TIndexDef {
 public:
  std::string Name;
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  std::string Expression;
  TIndexOptions Options = 0;
  std::string Source;
  int32_t GroupingLevel = 0;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* dataSet) : FDataSet(dataSet) {}

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TIndexDef* Items(int32_t index) const;
  TIndexDef* operator[](int32_t index) const { return Items(index); }
  TIndexDef* AddIndexDef();
  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  void Delete(int32_t index);
  void Clear();
  void Assign(const TIndexDefs& source);
  int32_t IndexOf(const std::string& name) const;
  // Raises EDatabaseError "Index '%s' not found".
  TIndexDef* Find(const std::string& name) const;
  // The first index that is neither descending nor an expression index whose
  // field list equals `fields` or starts with it (names compared without regard
  // to case); raises EDatabaseError "No index for fields '%s'" when none.
  TIndexDef* FindIndexForFields(const std::string& fields) const;
  // Like FindIndexForFields but nullptr when none; with `caseInsensitive` only
  // case-insensitive indexes qualify, without it only case-sensitive ones.
  TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive) const;

  bool Updated = false;
  // Re-reads them through the data set's UpdateIndexDefs.
  void Update();

 private:
  void Changed();
  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TIndexDef>> FItems;
};

// ---------------------------------------------------------------------------
// Fields
// ---------------------------------------------------------------------------

class TField : public TComponent {
 public:
  explicit TField(TComponent* owner);
  ~TField() override;
  void BeforeDestruction() override;

  TDataSet* DataSet() const { return FDataSet; }
  // Attaches the field to a data set (or detaches with nullptr); the data set
  // must be closed. The field joins the end of the data set's field list.
  void SetDataSet(TDataSet* dataSet);

  std::string FieldName;
  TFieldKind FieldKind = fkData;
  bool Required = false;
  bool ReadOnly = false;
  bool Visible = true;
  std::string DisplayLabel;
  // Lookup fields: the fields of this data set whose values are looked up as
  // LookupKeyFields in LookupDataSet, yielding its LookupResultField.
  std::string KeyFields;
  TDataSet* LookupDataSet = nullptr;
  std::string LookupKeyFields;
  std::string LookupResultField;

  std::function<void(TField& sender)> OnValidate;
  std::function<void(TField& sender)> OnChange;

  TFieldType DataType() const { return FDataType; }
  int32_t Size() const { return FSize; }
  // Raises EDatabaseError "Invalid field size" for a size the type refuses, or
  // when the data set is open.
  void SetSize(int32_t size);
  // Bytes the native value takes in a record buffer.
  virtual int32_t DataSize() const { return 0; }
  int32_t FieldNo() const { return FFieldNo; }
  // Position of a calculated or lookup field's slot in the calculated area.
  int32_t Offset() const { return FOffset; }
  const std::string& DisplayName() const { return DisplayLabel.empty() ? FieldName : DisplayLabel; }
  bool Calculated() const { return FieldKind == fkCalculated || FieldKind == fkLookup; }
  bool Lookup() const { return FieldKind == fkLookup; }
  virtual bool IsBlob() const { return false; }
  bool CanModify() const;

  // The raw access. `buffer` receives DataSize() bytes in the native format
  // (zeroed first) or the non-native value form; nullptr only asks for null.
  // False for a null value.
  bool GetData(void* buffer, bool nativeFormat = true) const;
  // nullptr makes the value null.
  void SetData(const void* buffer, bool nativeFormat = true);

  bool IsNull() const { return !GetData(nullptr); }
  void Clear() { SetData(nullptr); }

  std::string AsString() const { return GetAsString(); }
  void SetAsString(const std::string& v) { SetAsStringImpl(v); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t v) { SetAsIntegerImpl(v); }
  int64_t AsLargeInt() const { return GetAsLargeInt(); }
  void SetAsLargeInt(int64_t v) { SetAsLargeIntImpl(v); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double v) { SetAsFloatImpl(v); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool v) { SetAsBooleanImpl(v); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime v) { SetAsDateTimeImpl(v); }
  Currency AsCurrency() const { return GetAsCurrency(); }
  void SetAsCurrency(Currency v) { SetAsCurrencyImpl(v); }
  // Null for a null value.
  Variant Value() const { return IsNull() ? Variant::Null() : GetAsVariant(); }
  Variant AsVariant() const { return Value(); }
  // Null and Empty clear the field.
  void SetValue(const Variant& v);
  void SetAsVariant(const Variant& v) { SetValue(v); }

  // Copies the other field's value (null stays null).
  void Assign(const TField& source);
  using TComponent::Assign;
  void AssignValue(const Variant& value) { SetValue(value); }

  // Runs OnValidate for a value about to be written; the data set's
  // SetFieldData calls it.
  void Validate(const void* buffer);
  // Runs OnChange; the data set calls it on a field change.
  void Change();

  // Value as seen while validating: the buffer being written.
  const void* ValidatingBuffer() const { return FValueBuffer; }

 protected:
  friend class TDataSet;
  friend class TFieldDef;
  virtual std::string GetAsString() const;
  virtual int32_t GetAsInteger() const;
  virtual int64_t GetAsLargeInt() const;
  virtual double GetAsFloat() const;
  virtual bool GetAsBoolean() const;
  virtual TDateTime GetAsDateTime() const;
  virtual Currency GetAsCurrency() const;
  virtual Variant GetAsVariant() const;
  virtual void SetAsStringImpl(const std::string& v);
  virtual void SetAsIntegerImpl(int32_t v);
  virtual void SetAsLargeIntImpl(int64_t v);
  virtual void SetAsFloatImpl(double v);
  virtual void SetAsBooleanImpl(bool v);
  virtual void SetAsDateTimeImpl(TDateTime v);
  virtual void SetAsCurrencyImpl(Currency v);
  virtual void SetVarValue(const Variant& v);
  // Raises EDatabaseError "Cannot access field '%s' as type %s".
  [[noreturn]] void AccessError(const char* typeName) const;
  // Raises when the size is not acceptable for the type.
  virtual void CheckSize(int32_t size) const;

  void SetDataType(TFieldType t) { FDataType = t; }
  void SetFieldSize(int32_t s) { FSize = s; }

  TDataSet* FDataSet = nullptr;
  TFieldType FDataType = ftUnknown;
  int32_t FSize = 0;
  int32_t FFieldNo = 0;
  int32_t FOffset = 0;
  mutable const void* FValueBuffer = nullptr;
  bool FValidating = false;
};

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner);
  int32_t DataSize() const override { return FSize + 1; }
  // The text, or false when null.
  bool GetValue(std::string& value) const;
  bool FixedChar = false;

 protected:
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  bool GetAsBoolean() const override;
  TDateTime GetAsDateTime() const override;
  Variant GetAsVariant() const override;
  // Longer text is cut at Size bytes.
  void SetAsStringImpl(const std::string& v) override;
  void SetAsIntegerImpl(int32_t v) override { SetAsStringImpl(IntToStr(v)); }
  void SetAsLargeIntImpl(int64_t v) override { SetAsStringImpl(IntToStr(v)); }
  void SetAsFloatImpl(double v) override { SetAsStringImpl(FloatToStr(v)); }
  void SetAsBooleanImpl(bool v) override { SetAsStringImpl(v ? "T" : "F"); }
  void SetAsDateTimeImpl(TDateTime v) override { SetAsStringImpl(DateTimeToStr(v)); }
  void SetVarValue(const Variant& v) override { SetAsStringImpl(v.AsString()); }
  void CheckSize(int32_t size) const override;
};

class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* owner);
  int32_t DataSize() const override { return 2 * (FSize + 1); }
  bool GetValue(std::u16string& value) const;
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& v);

 protected:
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& v) override;
  void SetVarValue(const Variant& v) override { SetAsWideString(v.AsWideString()); }
};

class TGuidField : public TStringField {
 public:
  explicit TGuidField(TComponent* owner);

 protected:
  void CheckSize(int32_t size) const override;
};

// Integer fields share their conversions; the value range is the type's own.
class TNumericField : public TField {
 public:
  using TField::TField;
};

class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* owner);
  int32_t DataSize() const override { return 4; }
  bool GetValue(int32_t& value) const;

 protected:
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& v) override;
  void SetAsIntegerImpl(int32_t v) override { SetAsLargeIntImpl(v); }
  void SetAsLargeIntImpl(int64_t v) override;
  void SetAsFloatImpl(double v) override;
  void SetVarValue(const Variant& v) override { SetAsLargeIntImpl(v.AsInt64()); }
  // Stores a value already range-checked.
  virtual void StoreInt(int64_t v);
  virtual bool LoadInt(int64_t& v) const;
  int64_t FMinRange, FMaxRange;
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner);
  int32_t DataSize() const override { return 2; }

 protected:
  void StoreInt(int64_t v) override;
  bool LoadInt(int64_t& v) const override;
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner);
  int32_t DataSize() const override { return 2; }

 protected:
  void StoreInt(int64_t v) override;
  bool LoadInt(int64_t& v) const override;
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner);
};

class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(TComponent* owner);
  int32_t DataSize() const override { return 8; }
  bool GetValue(int64_t& value) const;

 protected:
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& v) override;
  void SetAsIntegerImpl(int32_t v) override { SetAsLargeIntImpl(v); }
  void SetAsLargeIntImpl(int64_t v) override;
  void SetAsFloatImpl(double v) override;
  void SetVarValue(const Variant& v) override { SetAsLargeIntImpl(v.AsInt64()); }
};

class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* owner);
  int32_t DataSize() const override { return 8; }
  bool GetValue(double& value) const;

 protected:
  std::string GetAsString() const override;
  int32_t GetAsInteger() const override;
  int64_t GetAsLargeInt() const override;
  double GetAsFloat() const override;
  Currency GetAsCurrency() const override;
  Variant GetAsVariant() const override;
  // Text that is no number raises EDatabaseError; a number beyond the range of
  // a double raises EConvertError "'<text>' is not a valid floating point value".
  void SetAsStringImpl(const std::string& v) override;
  void SetAsIntegerImpl(int32_t v) override { SetAsFloatImpl(v); }
  void SetAsLargeIntImpl(int64_t v) override { SetAsFloatImpl(static_cast<double>(v)); }
  void SetAsFloatImpl(double v) override;
  void SetAsCurrencyImpl(Currency v) override;
  void SetVarValue(const Variant& v) override { SetAsFloatImpl(v.AsDouble()); }
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner);
};

// The value form is a double, as the engine holds BCD values.
class TBCDField : public TFloatField {
 public:
  explicit TBCDField(TComponent* owner);

 protected:
  Variant GetAsVariant() const override;
  void CheckSize(int32_t size) const override;
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner);
  int32_t DataSize() const override { return 2; }
  bool GetValue(bool& value) const;

 protected:
  std::string GetAsString() const override;
  bool GetAsBoolean() const override;
  int32_t GetAsInteger() const override;
  Variant GetAsVariant() const override;
  // Empty text clears; otherwise the text must start "False" or "True" (without
  // regard to case, any non-empty prefix); other text raises EDatabaseError
  // "'%s' is not a valid boolean value for field '%s'".
  void SetAsStringImpl(const std::string& v) override;
  void SetAsBooleanImpl(bool v) override;
  void SetAsIntegerImpl(int32_t v) override { SetAsBooleanImpl(v != 0); }
  void SetVarValue(const Variant& v) override { SetAsBooleanImpl(v.AsBoolean()); }
};

// Date, time and date-time fields read and write through the non-native form
// (a TDateTime), so that a data set's DataConvert hook sees every access.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner);
  int32_t DataSize() const override { return 8; }
  bool GetValue(TDateTime& value) const;

 protected:
  std::string GetAsString() const override;
  double GetAsFloat() const override;
  TDateTime GetAsDateTime() const override;
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& v) override;
  void SetAsFloatImpl(double v) override { SetAsDateTimeImpl(v); }
  void SetAsDateTimeImpl(TDateTime v) override;
  void SetVarValue(const Variant& v) override { SetAsDateTimeImpl(v.AsDateTime()); }
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner);
  int32_t DataSize() const override { return 4; }

 protected:
  std::string GetAsString() const override;
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner);
  int32_t DataSize() const override { return 4; }

 protected:
  std::string GetAsString() const override;
};

// The native value is the 16-byte time-stamp record.
struct TSQLTimeStamp {
  uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  uint32_t Fractions = 0;  // milliseconds
  static constexpr int32_t kSize = 16;
  static TSQLTimeStamp Load(const uint8_t* p);
  void Store(uint8_t* p) const;
  // Raises EConvertError for a record that is no valid date and time.
  TDateTime ToDateTime() const;
  static TSQLTimeStamp FromDateTime(TDateTime v);
};

class TSQLTimeStampField : public TField {
 public:
  explicit TSQLTimeStampField(TComponent* owner);
  int32_t DataSize() const override { return TSQLTimeStamp::kSize; }
  bool GetValue(TSQLTimeStamp& value) const;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& v);

 protected:
  std::string GetAsString() const override;
  TDateTime GetAsDateTime() const override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& v) override;
  void SetAsDateTimeImpl(TDateTime v) override;
  void SetVarValue(const Variant& v) override { SetAsDateTimeImpl(v.AsDateTime()); }
};

// Fixed-length bytes. The value as a variant is an array of bytes; as text the
// raw bytes.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner);
  int32_t DataSize() const override { return FSize; }
  virtual bool GetBytes(TBytes& value) const;
  virtual void SetBytes(const TBytes& value);

 protected:
  std::string GetAsString() const override;
  Variant GetAsVariant() const override;
  void SetAsStringImpl(const std::string& v) override;
  void SetVarValue(const Variant& v) override;
  void CheckSize(int32_t size) const override;
};

// Variable-length bytes: Size bytes in the record, a uint16 length prefix
// followed by at most Size - 2 bytes (see the format table at the top).
class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* owner);
  bool GetBytes(TBytes& value) const override;
  // Raises EDatabaseError "Invalid field size" for more than Size - 2 bytes.
  void SetBytes(const TBytes& value) override;

 protected:
  void CheckSize(int32_t size) const override;
};

// A data set's BLOB stream that stores its value when it is closed. The field
// routines below close it explicitly, so that a failing store reaches them;
// destroying it unclosed only releases it.
class IBlobStreamClose {
 public:
  virtual ~IBlobStreamClose() = default;
  virtual void Close() = 0;
};

// BLOB fields keep no bytes in the record buffer; their value travels through
// the data set's CreateBlobStream.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner);
  bool IsBlob() const override { return true; }
  int32_t DataSize() const override { return 0; }
  // Set by a write stream of the data set; cleared when the record changes.
  bool Modified = false;
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  // The stored bytes.
  std::string AsBytes() const;

 protected:
  std::string GetAsString() const override { return AsBytes(); }
  Variant GetAsVariant() const override { return Variant(AsBytes()); }
  void SetAsStringImpl(const std::string& v) override;
  void SetVarValue(const Variant& v) override { SetAsStringImpl(v.AsString()); }
  void CheckSize(int32_t size) const override;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner);
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner);
};

// The field list of a data set, in field order. It owns nothing.
class TFields {
 public:
  explicit TFields(TDataSet* dataSet) : FDataSet(dataSet) {}
  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  // Raises EDatabaseError "Field index out of range".
  TField* operator[](int32_t index) const;
  TField* FindField(const std::string& name) const;
  // Raises EDatabaseError "Field '%s' not found".
  TField* FieldByName(const std::string& name) const;
  TField* FieldByNumber(int32_t fieldNo) const;
  int32_t IndexOf(const TField* field) const;

 private:
  friend class TDataSet;
  friend class TField;
  void Add(TField* f) { FList.push_back(f); }
  void Remove(TField* f);
  TDataSet* FDataSet;
  std::vector<TField*> FList;
};

// The class of field that belongs to a field type; nullptr for a type without one.
using TFieldFactory = TField* (*)(TComponent* owner);
TFieldFactory DefaultFieldClass(TFieldType type);

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

class TParam {
 public:
  TParam() = default;
  TParam(std::string name, TFieldType dataType, TParamType paramType)
      : Name(std::move(name)), DataType(dataType), ParamType(paramType) {}

  std::string Name;
  TFieldType DataType = ftUnknown;
  TParamType ParamType = ptUnknown;
  // Set once a value is given; an unbound parameter may be filled from a master.
  bool Bound = false;

  const Variant& Value() const { return FValue; }
  // A parameter without a type takes it from the variant.
  void SetValue(const Variant& v);
  bool IsNull() const { return FValue.IsNull() || FValue.IsEmpty(); }
  void Clear() { FValue = Variant::Null(); }
  std::string AsString() const { return IsNull() ? std::string() : FValue.AsString(); }
  void SetAsString(const std::string& v);
  int32_t AsInteger() const { return IsNull() ? 0 : FValue.AsInteger(); }
  void SetAsInteger(int32_t v);
  double AsFloat() const { return IsNull() ? 0.0 : FValue.AsDouble(); }
  void SetAsFloat(double v);
  bool AsBoolean() const { return IsNull() ? false : FValue.AsBoolean(); }
  void SetAsBoolean(bool v);
  TDateTime AsDateTime() const { return IsNull() ? 0.0 : FValue.AsDateTime(); }
  void SetAsDateTime(TDateTime v);
  // Type, kind, value and bound flag of another parameter (the name stays).
  void Assign(const TParam& source);
  // The value and the field's type.
  void AssignField(const TField& field);

 private:
  Variant FValue;
};

// The field type that a variant of type `t` gives an untyped parameter.
TFieldType VarTypeToDataType(TVarType t);

class TParams {
 public:
  TParams() = default;
  TParams(const TParams& other) { Assign(other); }
  TParams& operator=(const TParams& other) {
    Assign(other);
    return *this;
  }

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TParam& Items(int32_t index) const;
  TParam& operator[](int32_t index) const { return Items(index); }
  TParam& AddParam();
  TParam& CreateParam(TFieldType dataType, const std::string& name, TParamType paramType);
  void Clear() { FItems.clear(); }
  // Names compare without regard to ASCII case; nullptr when absent.
  TParam* FindParam(const std::string& name) const;
  // Raises EDatabaseError "Parameter '%s' not found".
  TParam& ParamByName(const std::string& name) const;
  // Becomes a copy of `source`.
  void Assign(const TParams& source);
  // For each parameter of `source`, the one of the same name here (if any)
  // takes its value and type.
  void AssignValues(const TParams& source);

  // Finds the ":name" parameters of an SQL text and returns the text with each
  // replaced by "?". Quoted text ('...' or "...") is skipped; "::" stands for a
  // literal colon and becomes ":"; ':"a name"' names a parameter with spaces;
  // a ":" that no name follows is kept as it is. A name runs over letters,
  // digits, '_' and bytes from 0x80. With `create`, a parameter (ptInput, no
  // type) is added for every occurrence, so that the n-th parameter binds the
  // n-th "?" (a name used twice gives two parameters of that name).
  std::string ParseSQL(const std::string& sql, bool create);

 private:
  std::vector<std::unique_ptr<TParam>> FItems;
};

// ---------------------------------------------------------------------------
// Data sources and links
// ---------------------------------------------------------------------------

class TDataSource : public TComponent {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;
  void BeforeDestruction() override;

  TDataSet* DataSet() const { return FDataSet; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  // The data set's state while enabled and attached; dsInactive otherwise.
  TDataSetState State() const { return FState; }
  bool IsLinkedTo(const TDataSet* dataSet) const;

  std::function<void(TDataSource& sender)> OnStateChange;
  std::function<void(TDataSource& sender, TField* field)> OnDataChange;
  std::function<void(TDataSource& sender)> OnUpdateData;

  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, intptr_t info);
  void NotifyDataLinks(TDataEvent event, intptr_t info);
  void SetState(TDataSetState value);
  void UpdateState();
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FDataLinks;
};

// A link between a data source and a consumer (a control, a detail data set).
// The link's window over the data set's record ring is BufferCount records
// from FirstRecord; ActiveRecord is relative to it.
class TDataLink : public TObject {
 public:
  TDataLink() = default;
  ~TDataLink() override;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  bool ReadOnly = false;
  int32_t BufferCount() const { return FBufferCount; }
  // At least 1; the data set's ring grows to the largest count of its links.
  void SetBufferCount(int32_t value);
  int32_t ActiveRecord() const;
  void SetActiveRecord(int32_t value);
  int32_t RecordCount() const;
  // Puts the data set into edit mode (true when it then is).
  bool Edit();
  // Sends deUpdateRecord so that the consumer writes its pending value.
  void UpdateRecord();
  // The data set this link drives (a detail), for circular-link checks.
  virtual TDataSet* GetDetailDataSet() { return nullptr; }

 protected:
  friend class TDataSource;
  friend class TDataSet;
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t distance);
  virtual void EditingChanged() {}
  virtual void FocusControl(TField*) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}

 private:
  void DataEvent(TDataEvent event, intptr_t info);
  void SetActive(bool value);
  void UpdateRange();
  void SetEditing(bool value);
  void UpdateState();

  TDataSource* FDataSource = nullptr;
  int32_t FFirstRecord = 0;
  int32_t FBufferCount = 1;
  bool FActive = false;
  bool FEditing = false;
  bool FUpdating = false;
};

class TDetailDataLink : public TDataLink {
 public:
  TDataSet* GetDetailDataSet() override { return nullptr; }
};

// The link of a detail data set to its master: FieldNames (";"-separated) are
// resolved to the master's fields when the link becomes active; a change of
// the master's record (not while it edits a key) calls OnMasterChange, a
// master that closes or loses its fields calls OnMasterDisable.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* dataSet);
  const std::string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const std::string& value);
  const std::vector<TField*>& Fields() const { return FFields; }
  std::function<void(TMasterDataLink& sender)> OnMasterChange;
  std::function<void(TMasterDataLink& sender)> OnMasterDisable;
  TDataSet* GetDetailDataSet() override { return FDetail; }

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* FDetail;
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

// ---------------------------------------------------------------------------
// The data set
// ---------------------------------------------------------------------------

using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet& dataSet, const std::exception& e, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;
  // Closes with full virtual dispatch; a failing close is handed to the
  // application's exception handler and the cursor is closed regardless.
  void BeforeDestruction() override;

  // ---- opening and closing
  bool Active() const { return FState != dsInactive && FState != dsOpening; }
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  // How many times the data set has been closed.
  uint32_t CloseCount() const { return FCloseCount; }
  void CheckActive() const;
  void CheckInactive() const;
  virtual bool IsCursorOpen() const = 0;

  // ---- definitions and fields
  TFieldDefs& FieldDefs() { return *FFieldDefs; }
  TIndexDefs& IndexDefs() { return *FIndexDefs; }
  TFields& Fields() { return *FFields; }
  const TFields& Fields() const { return *FFields; }
  int32_t FieldCount() const { return FFields->Count(); }
  TField* FindField(const std::string& name) const { return FFields->FindField(name); }
  TField* FieldByName(const std::string& name) const { return FFields->FieldByName(name); }
  // The fields named in a ";"-separated list; raises for an unknown name.
  void GetFieldList(std::vector<TField*>& list, const std::string& fieldNames) const;
  // The value of one field, or a variant array of the values of several.
  Variant FieldValues(const std::string& fieldNames) const;
  void SetFieldValues(const std::string& fieldNames, const Variant& value);
  bool DefaultFields() const { return FDefaultFields; }
  // Re-reads the field definitions: InternalInitFieldDefs when the cursor is
  // open, otherwise through an information-only open of the cursor.
  virtual void InitFieldDefs();
  // Re-reads the index definitions; the base does nothing.
  virtual void UpdateIndexDefs() {}
  // Called when the definitions change other than by re-reading.
  virtual void DefChanged(TObject* sender) { (void)sender; }

  // ---- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to `distance` records with one pair of scroll events; the number
  // actually moved (negative backwards).
  int32_t MoveBy(int32_t distance);
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  // Rereads the buffers around the cursor. rmExact raises "Record not found"
  // when the current record has gone; without it the nearest record is taken.
  virtual void Resync(TResyncMode mode);
  void Refresh();
  virtual int64_t RecordCount() { return -1; }
  virtual int64_t RecNo() { return -1; }
  virtual void SetRecNo(int64_t value) { (void)value; }
  virtual int32_t RecordSize() const { return 0; }
  void UpdateCursorPos();
  void CursorPosChanged() { FCurrentRecord = -1; }

  // ---- bookmarks
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
  virtual bool BookmarkValid(const TBookmark& bookmark) {
    (void)bookmark;
    return false;
  }
  // < 0, 0 or > 0; an empty bookmark sorts first.
  virtual int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // ---- editing
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  void CheckBrowseMode();
  void UpdateRecord();
  bool Modified() const { return FModified; }
  void InsertRecord(std::initializer_list<Variant> values) { InsertOrAppend(values, false); }
  void AppendRecord(std::initializer_list<Variant> values) { InsertOrAppend(values, true); }
  bool CanModify() { return GetCanModify(); }

  // ---- searching and filtering
  virtual bool Locate(const std::string& keyFields, const Variant& keyValues, TLocateOptions options);
  virtual Variant Lookup(const std::string& keyFields, const Variant& keyValues, const std::string& resultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return FFound; }
  const std::string& Filter() const { return FFilterText; }
  virtual void SetFilterText(const std::string& value);
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions value);
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent value);

  // ---- links
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }
  // True when `source` leads back to this data set through masters.
  bool IsLinkedTo(TDataSource* source);
  virtual TDataSource* GetDataSource() { return nullptr; }
  virtual bool GetCanModify() { return true; }
  virtual void DataEvent(TDataEvent event, intptr_t info);

  // ---- record buffers
  uint8_t* ActiveBuffer() const;
  uint8_t* CalcBuffer() const { return FCalcBuffer; }
  uint8_t* TempBuffer() const { return FBuffers.empty() ? nullptr : FBuffers[static_cast<size_t>(FBufferCount)]; }
  int32_t BufferCount() const { return FBufferCount; }
  int32_t ActiveRecordIndex() const { return FActiveRecord; }
  int32_t BufferedRecordCount() const { return FRecordCount; }
  int32_t CurrentRecordIndex() const { return FCurrentRecord; }
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
  int32_t BookmarkSize = 0;

  // ---- field data, the interface of the fields to the data set
  // Reads the field's native value of the record in view (ActiveBuffer, or the
  // calculation buffer in dsCalcFields); false when null.
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  bool GetFieldData(TField* field, void* buffer, bool nativeFormat);
  // Writes a native value; implementations validate through field->Validate()
  // and send deFieldChange outside the temporary states.
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  void SetFieldData(TField* field, const void* buffer, bool nativeFormat);
  // Converts between a field's value form and its native format (see the top).
  virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);

  // ---- events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;
  bool AutoCalcFields = true;

  // ---- provider protocol (defaults for data sets that take no part)
  virtual void PSExecute();
  virtual TIndexDef* PSGetDefaultOrder() { return nullptr; }
  virtual std::string PSGetKeyFields();
  virtual TParams* PSGetParams() { return nullptr; }
  virtual std::string PSGetTableName() { return std::string(); }
  virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions options);
  virtual void PSSetParams(const TParams& params);
  virtual void PSSetCommandText(const std::string& text);
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool commit) { (void)commit; }
  virtual bool PSInTransaction() { return false; }
  virtual bool PSIsSQLBased() { return false; }
  virtual int32_t PSExecuteStatement(const std::string& sql, const TParams& params);
  // True when the data set applied the update itself, with `action` saying how.
  virtual bool PSUpdateRecord(TUpdateKind kind, TDataSet* delta, TUpdateAction& action);
  virtual void PSReset() {}

  void Notification(TComponent* component, TOperation operation) override;
  // Opens the data set when Active was set while it was being read.
  void Loaded() override;

 protected:
  friend class TField;
  friend class TFieldDefs;
  friend class TIndexDefs;
  friend class TDataSource;
  friend class TDataLink;

  // ---- the record-buffer protocol of descendants
  virtual uint8_t* AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(uint8_t*& buffer) = 0;
  virtual TGetResult GetRecord(uint8_t* buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Hands the exception being handled to the application's exception handler;
  // call it from inside a catch block.
  virtual void InternalHandleException();
  virtual void InternalInitRecord(uint8_t* buffer) = 0;
  virtual void InternalSetToRecord(uint8_t* buffer) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual void InternalPost() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalAddRecord(const uint8_t* buffer, bool append) = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) = 0;
  virtual void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) = 0;
  virtual void GetBookmarkData(const uint8_t* buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(uint8_t* buffer, const uint8_t* data) = 0;
  virtual void ClearCalcFields(uint8_t* buffer) { (void)buffer; }
  virtual void GetCalcFields(uint8_t* buffer);
  virtual void DoOnCalcFields();
  virtual bool FindRecord(bool restart, bool goForward);
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void CreateFields();
  virtual void DestroyFields();
  virtual void BindFields(bool binding);
  virtual void DoOnNewRecord();
  virtual void InitRecord(uint8_t* buffer);
  virtual void SetBufferCount(int32_t value);

  // ---- helpers for descendants
  void SetState(TDataSetState value);
  // Enters a state for a calculation or a filter test without telling the links;
  // returns the state to give back to RestoreState.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  void CheckBiDirectional() const {}
  void CheckCanModify();
  // Raises EDatabaseError "Field '%s' must have a value" for the first required,
  // writable data field that is null; a descendant's InternalPost calls it.
  void CheckRequiredFields();
  void CalculateFields(uint8_t* buffer);
  void SetModified(bool value) { FModified = value; }
  void SetFound(bool value) { FFound = value; }
  void ClearBuffers();
  void UpdateBufferCount();
  uint8_t* Buffers(int32_t index) const { return FBuffers[static_cast<size_t>(index)]; }
  void SetCurrentRecord(int32_t index);
  // Raises "Cannot perform this operation on a closed dataset" when the handler
  // closed the data set, so that the operation it fired for stops. On a data set
  // that was not open the operation itself says what it needs.
  void DoBeforeScroll() {
    const bool wasActive = Active();
    const uint32_t closes = FCloseCount;
    const TDataSetState state = FState;
    Fire(BeforeScroll);
    if (wasActive) CheckStateSince(closes, state);
  }
  // Only while the data set is open: a handler of an earlier after-event may
  // have closed it.
  void DoAfterScroll() {
    if (Active()) Fire(AfterScroll);
  }
  // Raises "Cannot perform this operation on a closed dataset" unless the data
  // set is open and has not been closed since the close count was `closes`
  // (a handler that closed and reopened it leaves nothing the operation held).
  void CheckOpenSince(uint32_t closes) const {
    if (!Active() || FCloseCount != closes) DatabaseError(dbmsg::SDataSetClosed, this);
  }
  // As CheckOpenSince, and then, unless the state is still `state`, raises
  // "Dataset not in browse mode" when a handler began an edit or insert of its
  // own, "Dataset not in edit or insert mode" when it ended the one under way:
  // either leaves the operation that fired it nothing it could finish.
  void CheckStateSince(uint32_t closes, TDataSetState state) const {
    CheckOpenSince(closes);
    if (FState != state)
      DatabaseError(FState == dsEdit || FState == dsInsert ? dbmsg::SNotBrowsing : dbmsg::SNotEditing, this);
  }

  void SetCalcBuffer(uint8_t* buffer) { FCalcBuffer = buffer; }
  // The plain stores behind the filter setters, for descendants that apply
  // filters themselves.
  void SetFilteredFlag(bool value) { FFiltered = value; }
  void SetFilterFields(const std::string& text, TFilterOptions options) {
    FFilterText = text;
    FFilterOptions = options;
  }
  void SetFilterEvent(TFilterRecordEvent value) { FOnFilterRecord = std::move(value); }

 private:
  void Fire(const TDataSetNotifyEvent& e) {
    if (e) e(*this);
  }
  void DoInternalOpen();
  void OpenSequence();
  void CloseSequence();
  bool GetNextRecord();
  bool GetPriorRecord();
  int32_t GetNextRecords();
  int32_t GetPriorRecords();
  void ActivateBuffers();
  void MoveBuffer(int32_t curIndex, int32_t newIndex);
  // The bookmark of a ring buffer's record; empty for an inserted or crack buffer.
  TBookmark BufferBookmark(const uint8_t* buffer);
  // The bookmarks of the record in view and then of its neighbours, nearest
  // first (after it, then before it).
  std::vector<TBookmark> RecordsNearActive();
  void FreeBuffers();
  void BeginInsertAppend();
  void EndInsertAppend(const TBookmark& before);
  // Browse state after a post or cancel, and the ring read again.
  void LeaveEditing(uint32_t closes);
  // Raises "Dataset not in edit or insert mode".
  void CheckEditing() const;
  // Runs a link notification while an earlier failure is being reported; a
  // second failure is dropped so that the first one reaches the caller.
  static void TellLinksQuietly(const std::function<void()>& notify);
  void InsertOrAppend(std::initializer_list<Variant> values, bool append);
  // A BLOB field's Modified holds for the record it was set on only.
  void ClearBlobsModified();
  void CalcLookupValue(TField* field);
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  int32_t MaxLinkBufferCount() const;

  TDataSetState FState = dsInactive;
  std::unique_ptr<TFieldDefs> FFieldDefs;
  std::unique_ptr<TIndexDefs> FIndexDefs;
  std::unique_ptr<TFields> FFields;
  std::vector<TDataSource*> FDataSources;
  std::vector<uint8_t*> FBuffers;  // FBufferCount ring buffers, then the scratch one
  int32_t FBufferCount = 0;
  int32_t FRecordCount = 0;
  int32_t FActiveRecord = 0;
  int32_t FCurrentRecord = -1;
  uint8_t* FCalcBuffer = nullptr;
  int32_t FCalcFieldsSize = 0;
  bool FHasBlobFields = true;  // among the bound fields
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFound = false;
  bool FDefaultFields = false;
  bool FInternalOpenComplete = false;
  bool FFiltered = false;
  TFilterOptions FFilterOptions = 0;
  std::string FFilterText;
  TFilterRecordEvent FOnFilterRecord;
  int32_t FDisableCount = 0;
  TDataSetState FDisableState = dsInactive;
  TDataEvent FEnableEvent = deDataSetChange;
  int32_t FTempStateDepth = 0;
  // Counts the closes, so that an operation sees a handler's close (or close
  // and reopen) that happened while it waited on the handler.
  uint32_t FCloseCount = 0;
  // The close count when each temporary state began, innermost last.
  std::vector<uint32_t> FTempStateCloses;
  bool FStreamedActive = false;
  bool FClosing = false;  // BeforeClose is running
};


}  // namespace vcl
