// The database error, definitions, fields and parameters of the data-set
// framework. The data set itself is in DBDataSet.cpp, sources and links in
// DBLinks.cpp.
#include "platform/db/DB.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/rtl/Endian.h"
#include "platform/ui/Forms.h"
#include "platform/win/CodePage.h"

namespace vcl {

// ---------------------------------------------------------------------------
// Errors and names
// ---------------------------------------------------------------------------

EDatabaseError::EDatabaseError(std::string msg, std::string componentName)
    : Exception(componentName.empty() ? msg : componentName + ": " + msg),
      FBareMessage(std::move(msg)),
      FComponentName(std::move(componentName)) {}

// Throws on each call, and callers count on that: Find and FindIndexForFields have no return after
// raising. With a named component the text becomes "Name: message"; with a null or unnamed one it
// is the message alone.
void DatabaseError(const std::string& message, const TComponent* component) {
  throw EDatabaseError(message, component ? component->Name() : std::string());
}

void DatabaseErrorFmt(std::string_view fmt, TVarRecs args, const TComponent* component) {
  DatabaseError(Format(fmt, args), component);
}

// The table is indexed by the enum value, so its entries must stay in the order of TFieldType up
// to ftFMTBcd. A type added to the enum needs its name at the same position, and the bound below
// must move with it; types past the bound read as "Unknown".
std::string FieldTypeName(TFieldType type) {
  static const char* const kNames[] = {
      "Unknown",   "String",     "SmallInt",   "Integer",   "Word",     "Boolean",     "Float",
      "Currency",  "BCD",        "Date",       "Time",      "DateTime", "Bytes",       "VarBytes",
      "AutoInc",   "Blob",       "Memo",       "Graphic",   "FmtMemo",  "ParadoxOle",  "DBaseOle",
      "TypedBinary", "Cursor",   "FixedChar",  "WideString", "LargeInt", "ADT",        "Array",
      "Reference", "DataSet",    "OraBlob",    "OraClob",   "Variant",  "Interface",   "IDispatch",
      "Guid",      "TimeStamp",  "FMTBcd"};
  return type <= ftFMTBcd ? kNames[type] : "Unknown";
}

// Returns the name at pos, trimmed of spaces, and moves pos past its semicolon, so callers loop
// while pos is below the length. With "A; B", the first call returns "A" and sets pos to 2; the
// second returns "B" and sets pos to 4, the end. A blank item gives an empty string but still
// advances pos, so the loop ends.
std::string ExtractFieldName(const std::string& fields, size_t& pos) {
  size_t end = fields.find(';', pos);
  if (end == std::string::npos) end = fields.size();
  std::string name = fields.substr(pos, end - pos);
  pos = end < fields.size() ? end + 1 : end;
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

namespace {

std::vector<std::string> SplitFieldNames(const std::string& fields) {
  std::vector<std::string> r;
  size_t pos = 0;
  while (pos < fields.size()) {
    std::string n = ExtractFieldName(fields, pos);
    // Blank items are dropped, so "A;;B" and "A;B;" both give two names. A list of blanks gives an
    // empty vector, which IndexCovers treats as no match.
    if (!n.empty()) r.push_back(std::move(n));
  }
  return r;
}

// A native value read into a zeroed buffer of the field's DataSize.
struct TValueBuffer {
  // At least one byte is allocated, so Data() is a real pointer even for a field whose DataSize is
  // 0. GetData treats a null buffer as a separate case.
  explicit TValueBuffer(const TField& f) : Bytes(static_cast<size_t>(std::max(f.DataSize(), 1)), 0) {}
  uint8_t* Data() { return Bytes.data(); }
  std::vector<uint8_t> Bytes;
};

}  // namespace

// ---------------------------------------------------------------------------
// Field definitions
// ---------------------------------------------------------------------------

TFieldDef::TFieldDef(TFieldDefs* owner, std::string name, TFieldType dataType, int32_t size, bool required,
                     int32_t fieldNo)
    : Name(std::move(name)), DataType(dataType), Size(size), Required(required), FieldNo(fieldNo), FOwner(owner) {}

// Builds the field in the order its setters need: name and type first, then size, and the data set
// last, because SetDataSet checks the name for duplicates and SetSize refuses an open data set.
// The caller gets a finished field or an exception, never a half-built one.
TField* TFieldDef::CreateField(TComponent* owner) {
  TFieldFactory factory = DefaultFieldClass(DataType);
  if (!factory) DatabaseErrorFmt("Field '%s' is of an unknown type", {Name});
  TField* f = factory(owner);
  try {
    f->FieldName = Name;
    // One class serves several BLOB types and both string types; the field
    // keeps the definition's own.
    if (f->IsBlob() || DataType == ftFixedChar) f->SetDataType(DataType);
    if (auto* s = dynamic_cast<TStringField*>(f)) s->FixedChar = DataType == ftFixedChar;
    // TGuidField accepts no size but 38, so a definition left at 0 would fail in SetSize. The 38
    // is written back to the definition itself, not just to the new field.
    if (f->DataType() == ftGuid && Size == 0) Size = 38;
    // The size goes through the class's own CheckSize. Classes that keep the base check accept
    // only 0, so an integer definition with a size of 4 raises here, and a bytes definition needs
    // at least 1.
    f->SetSize(Size);
    f->Required = Required;
    if (FOwner && FOwner->DataSet()) f->SetDataSet(FOwner->DataSet());
    f->AfterConstruction();
  } catch (...) {
    // The field may already be listed in the data set; its destruction takes it off that list
    // again before the exception goes on.
    f->Free();
    throw;
  }
  return f;
}

TFieldDef* TFieldDefs::Items(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)].get();
}

// The new definition has no name yet, so no duplicate check is made here; the caller fills it in
// through the returned pointer. That pointer stays good while the list grows, since the vector
// holds unique_ptrs, and dies when the item is deleted, cleared or replaced by Assign.
TFieldDef* TFieldDefs::AddFieldDef() {
  FItems.push_back(std::make_unique<TFieldDef>(this, std::string(), ftUnknown, 0, false, Count() + 1));
  Changed();
  return FItems.back().get();
}

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType dataType, int32_t size, bool required) {
  if (name.empty()) DatabaseError("Field name missing", FDataSet);
  // IndexOf compares with SameText, so names that differ only in case count as duplicates.
  if (IndexOf(name) >= 0) DatabaseErrorFmt(dbmsg::SDuplicateFieldName, {name}, FDataSet);
  FItems.push_back(std::make_unique<TFieldDef>(this, name, dataType, size, required, Count() + 1));
  Changed();
  return FItems.back().get();
}

void TFieldDefs::Delete(int32_t index) {
  // Called for its range check alone: a bad index raises before erase can act on an invalid
  // iterator.
  Items(index);
  FItems.erase(FItems.begin() + index);
  // Keeps FieldNo equal to index + 1. Deleting index 1 of four definitions moves the old third and
  // fourth down, and they are renumbered 2 and 3.
  for (int32_t i = index; i < Count(); ++i) FItems[static_cast<size_t>(i)]->FieldNo = i + 1;
  Changed();
}

void TFieldDefs::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

// Replaces the content with copies owned by this list, numbered from 1 again. The notification is
// held back while copying and sent once at the end. When this runs inside Update, the outer count
// is still above zero, so even that last Changed stays silent.
void TFieldDefs::Assign(const TFieldDefs& source) {
  if (&source == this) return;
  ++FInternalUpdate;
  try {
    FItems.clear();
    for (const auto& d : source.FItems) {
      auto c = std::make_unique<TFieldDef>(this, d->Name, d->DataType, d->Size, d->Required, Count() + 1);
      c->Precision = d->Precision;
      c->InternalCalcField = d->InternalCalcField;
      FItems.push_back(std::move(c));
    }
  } catch (...) {
    --FInternalUpdate;
    throw;
  }
  --FInternalUpdate;
  Changed();
}

int32_t TFieldDefs::IndexOf(const std::string& name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(FItems[static_cast<size_t>(i)]->Name, name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  const int32_t i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(dbmsg::SFieldNotFound, {name}, FDataSet);
  return FItems[static_cast<size_t>(i)].get();
}

// Reads the definitions from the data set once and then answers from the list until Changed resets
// Updated.
void TFieldDefs::Update() {
  if (Updated || !FDataSet) return;
  // Re-reading is no change the owner must hear of (DefChanged).
  ++FInternalUpdate;
  try {
    FDataSet->InitFieldDefs();
  } catch (...) {
    --FInternalUpdate;
    throw;
  }
  --FInternalUpdate;
  // Set only after InitFieldDefs has succeeded, so a failed read is tried again on the next call.
  Updated = true;
}

// Marks the list as out of date and tells the data set, unless a read or bulk copy is under way or
// the data set is still loading. FInternalUpdate is a count, not a flag, so that nested operations
// do not switch notification back on too early.
void TFieldDefs::Changed() {
  if (FInternalUpdate == 0 && FDataSet && !FDataSet->IsLoading()) {
    Updated = false;
    FDataSet->DefChanged(nullptr);
  }
}

// ---------------------------------------------------------------------------
// Index definitions
// ---------------------------------------------------------------------------

TIndexDef* TIndexDefs::Items(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)].get();
}

TIndexDef* TIndexDefs::AddIndexDef() {
  FItems.push_back(std::make_unique<TIndexDef>());
  Changed();
  return FItems.back().get();
}

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields, TIndexOptions options) {
  auto d = std::make_unique<TIndexDef>();
  d->Name = name;
  // The ixExpression option decides where the text goes: with it, fields is kept as an expression
  // and Fields stays unset, so the field-based lookups below would have nothing to compare. They
  // skip such definitions by the same option.
  if (options & ixExpression)
    d->Expression = fields;
  else
    d->Fields = fields;
  d->Options = options;
  FItems.push_back(std::move(d));
  Changed();
  return FItems.back().get();
}

void TIndexDefs::Delete(int32_t index) {
  Items(index);
  FItems.erase(FItems.begin() + index);
  Changed();
}

void TIndexDefs::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Changed();
}

void TIndexDefs::Assign(const TIndexDefs& source) {
  if (&source == this) return;
  FItems.clear();
  for (const auto& d : source.FItems) FItems.push_back(std::make_unique<TIndexDef>(*d));
  Changed();
}

int32_t TIndexDefs::IndexOf(const std::string& name) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (SameText(FItems[static_cast<size_t>(i)]->Name, name)) return i;
  return -1;
}

TIndexDef* TIndexDefs::Find(const std::string& name) const {
  const int32_t i = IndexOf(name);
  if (i < 0) DatabaseErrorFmt(dbmsg::SIndexNotFound, {name}, FDataSet);
  return FItems[static_cast<size_t>(i)].get();
}

namespace {
// The index's fields equal `wanted` or start with it.
bool IndexCovers(const TIndexDef& d, const std::vector<std::string>& wanted) {
  const std::vector<std::string> have = SplitFieldNames(d.Fields);
  // The order of the fields matters. An index on "Name;City;Zip" covers "name;city", but not
  // "City" or "City;Name". An empty request matches nothing, where the loop below would otherwise
  // accept every index.
  if (wanted.empty() || have.size() < wanted.size()) return false;
  for (size_t i = 0; i < wanted.size(); ++i)
    if (!SameText(have[i], wanted[i])) return false;
  return true;
}
}  // namespace

// Returns the first ascending, non-expression index that covers the fields, whatever its case
// sensitivity, and raises when there is none. GetIndexForFields is the variant that returns null
// instead.
TIndexDef* TIndexDefs::FindIndexForFields(const std::string& fields) const {
  const std::vector<std::string> wanted = SplitFieldNames(fields);
  for (const auto& d : FItems)
    if ((d->Options & (ixDescending | ixExpression)) == 0 && IndexCovers(*d, wanted)) return d.get();
  DatabaseErrorFmt(dbmsg::SNoIndexForFields, {fields}, FDataSet);
}

// The case option must match exactly: asking for a case-sensitive index skips a case-insensitive
// one, and the other way round. The first match in list order wins; null means that no index fits.
TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) const {
  const std::vector<std::string> wanted = SplitFieldNames(fields);
  for (const auto& d : FItems)
    if ((d->Options & (ixDescending | ixExpression)) == 0 &&
        ((d->Options & ixCaseInsensitive) != 0) == caseInsensitive && IndexCovers(*d, wanted))
      return d.get();
  return nullptr;
}

// Unlike TFieldDefs::Update, this keeps no flag of its own and asks the data set on each call.
void TIndexDefs::Update() {
  if (FDataSet) FDataSet->UpdateIndexDefs();
}

void TIndexDefs::Changed() {
  if (FDataSet && !FDataSet->IsLoading()) FDataSet->DefChanged(nullptr);
}

// ---------------------------------------------------------------------------
// TField
// ---------------------------------------------------------------------------

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField() {
  // After BeforeDestruction has run, FDataSet is null and nothing happens here. The check covers a
  // field destroyed without that call, which would otherwise leave a dangling pointer in the data
  // set's list.
  if (FDataSet) FDataSet->FFields->Remove(this);
}

void TField::BeforeDestruction() {
  TComponent::BeforeDestruction();
  if (FDataSet) {
    // Links and controls of an open data set hold its fields: it closes before
    // one of them goes. The close completes even when a link fails to follow.
    if (FDataSet->Active()) {
      try {
        FDataSet->Close();
      } catch (const std::exception& e) {
        Application().HandleException(FDataSet, e);
      }
    }
    // Done after Close, so the field is still listed while the data set shuts down. Clearing
    // FDataSet then keeps the destructor from touching the data set again.
    FDataSet->FFields->Remove(this);
    FDataSet = nullptr;
  }
}

void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  if (FDataSet) {
    FDataSet->CheckInactive();
    FDataSet->FFields->Remove(this);
  }
  if (dataSet) {
    dataSet->CheckInactive();
    // A field without a name skips the duplicate check, so the name should be set before the field
    // is attached, as CreateField does. The test runs before Add, since afterwards FindField would
    // find this very field.
    if (!FieldName.empty() && dataSet->FindField(FieldName))
      DatabaseErrorFmt(dbmsg::SDuplicateFieldName, {FieldName}, dataSet);
    dataSet->FFields->Add(this);
  }
  FDataSet = dataSet;
}

// The size determines the layout of the record buffers, so it is fixed while the data set is open.
// CheckSize is the hook through which each class states its own limits; the base version allows 0
// alone.
void TField::SetSize(int32_t size) {
  if (FDataSet && FDataSet->Active()) DatabaseError(dbmsg::SDataSetOpen, FDataSet);
  CheckSize(size);
  FSize = size;
}

void TField::CheckSize(int32_t size) const {
  if (size != 0) DatabaseError(dbmsg::SInvalidFieldSize);
}

bool TField::CanModify() const {
  // Only fields of kind fkData depend on the data set being modifiable. Fields of other kinds can
  // be written in a read-only data set, provided that it is open and the field is not ReadOnly.
  return !ReadOnly && FDataSet && FDataSet->Active() && (FieldKind != fkData || FDataSet->CanModify());
}

bool TField::GetData(void* buffer, bool nativeFormat) const {
  if (!FDataSet) DatabaseErrorFmt(dbmsg::SDataSetMissing, {DisplayName()});
  // Only the native form is plain bytes that may be zeroed. In the value form the buffer may be a
  // std::u16string or a TBytes object, as in the wide string and variable bytes fields, and memset
  // would destroy it.
  if (buffer && nativeFormat && DataSize() > 0) std::memset(buffer, 0, static_cast<size_t>(DataSize()));
  return FDataSet->GetFieldData(const_cast<TField*>(this), buffer, nativeFormat);
}

void TField::SetData(const void* buffer, bool nativeFormat) {
  if (!FDataSet) DatabaseErrorFmt(dbmsg::SDataSetMissing, {DisplayName()});
  // Publishes the incoming value while the data set stores it. The buffer is often a local array
  // of the caller, so the pointer is reset on both the normal and the failing path and must not be
  // kept beyond this call.
  FValueBuffer = buffer;
  try {
    FDataSet->SetFieldData(this, buffer, nativeFormat);
  } catch (...) {
    FValueBuffer = nullptr;
    throw;
  }
  FValueBuffer = nullptr;
}

void TField::SetValue(const Variant& v) {
  // Null and Empty both mean "no value" and end in Clear(), so SetVarValue is reached from here
  // only with a real value to convert.
  if (v.IsNull() || v.IsEmpty())
    Clear();
  else
    SetVarValue(v);
}

void TField::Assign(const TField& source) {
  if (&source == this) return;
  SetValue(source.Value());
}

void TField::Validate(const void* buffer) {
  // FValidating stops recursion: when the handler itself writes to this field, the nested Validate
  // returns at once and does not call the handler again.
  if (!OnValidate || FValidating) return;
  // OnValidate sees the value being written through ValidatingBuffer().
  FValidating = true;
  const void* saved = FValueBuffer;
  FValueBuffer = buffer;
  try {
    OnValidate(*this);
  } catch (...) {
    FValueBuffer = saved;
    FValidating = false;
    throw;
  }
  // The previous pointer is put back, not null, because Validate can run within SetData, which has
  // its own buffer published at that time.
  FValueBuffer = saved;
  FValidating = false;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::AccessError(const char* typeName) const {
  DatabaseErrorFmt(dbmsg::SFieldAccessError, {DisplayName(), typeName});
}

// The base accessors refuse each conversion by raising, and a class overrides those that make
// sense for its type. Three pairs chain instead of raising: large integers go through the 32-bit
// accessors, and currency goes through the floating point ones, so a class gets them by overriding
// the simpler form.
std::string TField::GetAsString() const { AccessError("String"); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
int64_t TField::GetAsLargeInt() const { return GetAsInteger(); }
double TField::GetAsFloat() const { AccessError("Float"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
Currency TField::GetAsCurrency() const { return Currency::FromDouble(GetAsFloat()); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }
void TField::SetAsStringImpl(const std::string&) { AccessError("String"); }
void TField::SetAsIntegerImpl(int32_t) { AccessError("Integer"); }
void TField::SetAsLargeIntImpl(int64_t v) {
  // Checked before the cast, which would otherwise drop the high bits: 2147483647 passes, while
  // 2147483648 raises.
  if (v < INT32_MIN || v > INT32_MAX) AccessError("LargeInt");
  SetAsIntegerImpl(static_cast<int32_t>(v));
}
void TField::SetAsFloatImpl(double) { AccessError("Float"); }
void TField::SetAsBooleanImpl(bool) { AccessError("Boolean"); }
void TField::SetAsDateTimeImpl(TDateTime) { AccessError("DateTime"); }
void TField::SetAsCurrencyImpl(Currency v) { SetAsFloatImpl(v.ToDouble()); }
void TField::SetVarValue(const Variant&) { AccessError("Variant"); }

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------

TStringField::TStringField(TComponent* owner) : TField(owner) {
  SetDataType(ftString);
  SetFieldSize(20);
}

void TStringField::CheckSize(int32_t size) const {
  if (size < 0 || size > (1 << 28)) DatabaseError(dbmsg::SInvalidFieldSize);
}

bool TStringField::GetValue(std::string& value) const {
  TValueBuffer b(*this);
  if (!GetData(b.Data())) return false;
  const size_t cap = static_cast<size_t>(FSize);
  const auto* p = reinterpret_cast<const char*>(b.Data());
  // Text that fills the whole column has no terminator within FSize, so the scan is capped there.
  // Shorter text ends at its first zero byte.
  value.assign(p, strnlen(p, cap));
  return true;
}

std::string TStringField::GetAsString() const {
  std::string s;
  return GetValue(s) ? s : std::string();
}

int32_t TStringField::GetAsInteger() const {
  const std::string s = GetAsString();
  // Null and empty text both read as 0. Other text has to parse, and StrToInt raises when it does
  // not; the large integer, float and date readers follow the same pattern.
  return s.empty() ? 0 : StrToInt(s);
}

int64_t TStringField::GetAsLargeInt() const {
  const std::string s = GetAsString();
  return s.empty() ? 0 : StrToInt64(s);
}

double TStringField::GetAsFloat() const {
  const std::string s = GetAsString();
  return s.empty() ? 0.0 : static_cast<double>(StrToFloat(s));
}

bool TStringField::GetAsBoolean() const {
  const std::string s = GetAsString();
  // Looks at the first character only: "Yes" and "true" are true, while "1", "No" and an empty or
  // null value are false.
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

TDateTime TStringField::GetAsDateTime() const {
  const std::string s = GetAsString();
  return s.empty() ? 0.0 : StrToDateTime(s);
}

Variant TStringField::GetAsVariant() const { return Variant(GetAsString()); }

// Text longer than the column is cut to FSize bytes. With a size of 20, a 25-byte text is copied
// into a 21-byte zeroed buffer, where 20 bytes are kept and the last stays as the terminator. An
// empty text is stored as a zeroed buffer, unlike the numeric fields, which call Clear() for it.
void TStringField::SetAsStringImpl(const std::string& v) {
  std::vector<uint8_t> b(static_cast<size_t>(FSize) + 1, 0);
  std::memcpy(b.data(), v.data(), std::min(v.size(), static_cast<size_t>(FSize)));
  SetData(b.data());
}

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner) { SetDataType(ftWideString); }

// Passes the address of the string object itself in the value form, so the receiving side has to
// treat the buffer as a std::u16string and not as characters. The string is cleared first, so
// AsWideString yields empty text for a null value.
bool TWideStringField::GetValue(std::u16string& value) const {
  value.clear();
  return GetData(&value, false);
}

std::u16string TWideStringField::AsWideString() const {
  std::u16string s;
  GetValue(s);
  return s;
}

void TWideStringField::SetAsWideString(const std::u16string& v) { SetData(&v, false); }

std::string TWideStringField::GetAsString() const { return WideToAnsi(AsWideString()); }

Variant TWideStringField::GetAsVariant() const { return Variant(AsWideString()); }

// The narrow accessors convert to and from the wide form, so a character that the ANSI code page
// lacks does not survive GetAsString. AsWideString avoids that conversion.
void TWideStringField::SetAsStringImpl(const std::string& v) { SetAsWideString(AnsiToWide(v)); }

TGuidField::TGuidField(TComponent* owner) : TStringField(owner) {
  SetDataType(ftGuid);
  SetFieldSize(38);
}

void TGuidField::CheckSize(int32_t size) const {
  if (size != 38) DatabaseError(dbmsg::SInvalidFieldSize);
}

// ---------------------------------------------------------------------------
// Integers
// ---------------------------------------------------------------------------

namespace {
[[noreturn]] void RangeError(const TField& f, const std::string& value, int64_t lo, int64_t hi) {
  DatabaseErrorFmt(dbmsg::SFieldRangeError, {value, f.DisplayName(), IntToStr(lo), IntToStr(hi)});
}

// Empty text clears the field; other text must be an integer.
void SetIntegerText(TField& f, const std::string& v) {
  if (v.empty()) {
    f.Clear();
    return;
  }
  int64_t n = 0;
  if (!TryStrToInt64(v, n))
    DatabaseErrorFmt("'%s' is not a valid integer value for field '%s'", {v, f.DisplayName()});
  // The number is parsed as 64 bits and handed on whole, so that the field's range check sees the
  // real value and not one already narrowed.
  f.SetAsLargeInt(n);
}

// Rounds half to even, refusing what no 64-bit integer holds.
int64_t RoundToInt64(const TField& f, double v, int64_t lo, int64_t hi) {
  // The limits are -2^63, which fits an int64_t, and 2^63, which does not; hence "<" below and
  // ">=" above. The test comes before the cast because casting a double that is out of range is
  // undefined. lo and hi only feed the error text, so callers with a narrower range must check it
  // themselves. In the default rounding mode, 2.5 gives 2 and 3.5 gives 4.
  if (!std::isfinite(v) || v < -9.2233720368547758e18 || v >= 9.2233720368547758e18)
    RangeError(f, FloatToStr(v), lo, hi);
  return static_cast<int64_t>(std::nearbyint(v));
}
}  // namespace

TIntegerField::TIntegerField(TComponent* owner) : TNumericField(owner), FMinRange(INT32_MIN), FMaxRange(INT32_MAX) {
  SetDataType(ftInteger);
}

// LoadInt and StoreInt are the only steps that know the stored width. The smallint and word
// classes replace them with two-byte versions and set their own range, and the other conversions
// are shared.
bool TIntegerField::LoadInt(int64_t& v) const {
  uint8_t b[4] = {};
  if (!GetData(b)) return false;
  v = LoadLEI32(b);
  return true;
}

void TIntegerField::StoreInt(int64_t v) {
  uint8_t b[4];
  // The cast narrows without a check, so callers must have tested the range first, as
  // SetAsLargeIntImpl does.
  StoreLEI32(b, static_cast<int32_t>(v));
  SetData(b);
}

bool TIntegerField::GetValue(int32_t& value) const {
  int64_t v = 0;
  if (!LoadInt(v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::string TIntegerField::GetAsString() const {
  int64_t v = 0;
  return LoadInt(v) ? IntToStr(v) : std::string();
}

int32_t TIntegerField::GetAsInteger() const {
  int64_t v = 0;
  // The result is ignored on purpose: LoadInt leaves v alone for a null value, so null reads as 0.
  // GetAsString does tell them apart and returns empty text for null.
  LoadInt(v);
  return static_cast<int32_t>(v);
}

int64_t TIntegerField::GetAsLargeInt() const {
  int64_t v = 0;
  LoadInt(v);
  return v;
}

double TIntegerField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

Variant TIntegerField::GetAsVariant() const { return Variant(GetAsInteger()); }

void TIntegerField::SetAsStringImpl(const std::string& v) { SetIntegerText(*this, v); }

void TIntegerField::SetAsLargeIntImpl(int64_t v) {
  // The one range check for integer, smallint, word and auto-increment fields; text and floating
  // point input also arrive here. Without it, 40000 stored in a smallint field would wrap to
  // -25536.
  if (v < FMinRange || v > FMaxRange) RangeError(*this, IntToStr(v), FMinRange, FMaxRange);
  StoreInt(v);
}

// Rounding comes first and the field's range second. Writing 65535.4 to a word field stores 65535,
// while 65535.6 rounds to 65536 and is refused.
void TIntegerField::SetAsFloatImpl(double v) { SetAsLargeIntImpl(RoundToInt64(*this, v, FMinRange, FMaxRange)); }

TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner) {
  SetDataType(ftSmallint);
  FMinRange = INT16_MIN;
  FMaxRange = INT16_MAX;
}

bool TSmallintField::LoadInt(int64_t& v) const {
  uint8_t b[2] = {};
  if (!GetData(b)) return false;
  v = LoadLEI16(b);
  return true;
}

void TSmallintField::StoreInt(int64_t v) {
  uint8_t b[2];
  StoreLEI16(b, static_cast<int16_t>(v));
  SetData(b);
}

TWordField::TWordField(TComponent* owner) : TIntegerField(owner) {
  SetDataType(ftWord);
  FMinRange = 0;
  FMaxRange = UINT16_MAX;
}

bool TWordField::LoadInt(int64_t& v) const {
  uint8_t b[2] = {};
  if (!GetData(b)) return false;
  // The unsigned load separates this from TSmallintField: the bytes FF FF are 65535 here and -1
  // there.
  v = LoadLE16(b);
  return true;
}

void TWordField::StoreInt(int64_t v) {
  uint8_t b[2];
  StoreLE16(b, static_cast<uint16_t>(v));
  SetData(b);
}

TAutoIncField::TAutoIncField(TComponent* owner) : TIntegerField(owner) { SetDataType(ftAutoInc); }

TLargeintField::TLargeintField(TComponent* owner) : TNumericField(owner) { SetDataType(ftLargeint); }

bool TLargeintField::GetValue(int64_t& value) const {
  uint8_t b[8] = {};
  if (!GetData(b)) return false;
  value = LoadLEI64(b);
  return true;
}

std::string TLargeintField::GetAsString() const {
  int64_t v = 0;
  return GetValue(v) ? IntToStr(v) : std::string();
}

int32_t TLargeintField::GetAsInteger() const {
  const int64_t v = GetAsLargeInt();
  // A value too wide for 32 bits raises here, since a plain cast would turn 4294967296 into 0.
  if (v < INT32_MIN || v > INT32_MAX) RangeError(*this, IntToStr(v), INT32_MIN, INT32_MAX);
  return static_cast<int32_t>(v);
}

int64_t TLargeintField::GetAsLargeInt() const {
  int64_t v = 0;
  GetValue(v);
  return v;
}

double TLargeintField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }

Variant TLargeintField::GetAsVariant() const { return Variant(GetAsLargeInt()); }

void TLargeintField::SetAsStringImpl(const std::string& v) { SetIntegerText(*this, v); }

void TLargeintField::SetAsLargeIntImpl(int64_t v) {
  uint8_t b[8];
  StoreLEI64(b, v);
  SetData(b);
}

void TLargeintField::SetAsFloatImpl(double v) { SetAsLargeIntImpl(RoundToInt64(*this, v, INT64_MIN, INT64_MAX)); }

// ---------------------------------------------------------------------------
// Reals
// ---------------------------------------------------------------------------

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner) { SetDataType(ftFloat); }

bool TFloatField::GetValue(double& value) const {
  uint8_t b[8] = {};
  if (!GetData(b)) return false;
  value = LoadLEDouble(b);
  return true;
}

std::string TFloatField::GetAsString() const {
  double v = 0;
  return GetValue(v) ? FloatToStr(v) : std::string();
}

int32_t TFloatField::GetAsInteger() const {
  const int64_t v = RoundToInt64(*this, GetAsFloat(), INT32_MIN, INT32_MAX);
  // RoundToInt64 refuses only what exceeds 64 bits, so this second test is needed: 3000000000.0
  // passes the first and is stopped here.
  if (v < INT32_MIN || v > INT32_MAX) RangeError(*this, IntToStr(v), INT32_MIN, INT32_MAX);
  return static_cast<int32_t>(v);
}

int64_t TFloatField::GetAsLargeInt() const { return RoundToInt64(*this, GetAsFloat(), INT64_MIN, INT64_MAX); }

double TFloatField::GetAsFloat() const {
  double v = 0;
  GetValue(v);
  return v;
}

Currency TFloatField::GetAsCurrency() const { return Currency::FromDouble(GetAsFloat()); }

Variant TFloatField::GetAsVariant() const { return Variant(GetAsFloat()); }

void TFloatField::SetAsStringImpl(const std::string& v) {
  if (v.empty()) {
    Clear();
    return;
  }
  long double wide = 0;
  // Text that is no number at all ends in a database error naming the field. Text that is a number
  // but does not fit a double ends in EConvertError below, so the two cases reach callers as
  // different exceptions.
  if (!TryStrToFloat(v, wide, FormatSettings))
    DatabaseErrorFmt("'%s' is not a valid floating point value for field '%s'", {v, DisplayName()});
  // A number beyond a double's range is a conversion error, not an infinity.
  double d = 0;
  if (!TextToFloat(v, d, FormatSettings.DecimalSeparator))
    throw EConvertError("'" + v + "' is not a valid floating point value");
  SetAsFloatImpl(d);
}

void TFloatField::SetAsFloatImpl(double v) {
  uint8_t b[8];
  StoreLEDouble(b, v);
  SetData(b);
}

void TFloatField::SetAsCurrencyImpl(Currency v) { SetAsFloatImpl(v.ToDouble()); }

TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) { SetDataType(ftCurrency); }

TBCDField::TBCDField(TComponent* owner) : TFloatField(owner) {
  SetDataType(ftBCD);
  SetFieldSize(4);
}

// The value is read as a double like any float field, but handed out as Currency.
// VarTypeToDataType maps varCurrency to ftBCD, so such a value given to an untyped parameter gets
// the BCD type back.
Variant TBCDField::GetAsVariant() const { return Variant(Currency::FromDouble(GetAsFloat())); }

void TBCDField::CheckSize(int32_t size) const {
  if (size < 0 || size > 32) DatabaseError(dbmsg::SInvalidFieldSize);
}

// ---------------------------------------------------------------------------
// Booleans
// ---------------------------------------------------------------------------

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) { SetDataType(ftBoolean); }

bool TBooleanField::GetValue(bool& value) const {
  uint8_t b[2] = {};
  if (!GetData(b)) return false;
  // Any nonzero 16-bit value counts as true, so 1 and 0xFFFF both read as true, though
  // SetAsBooleanImpl writes only 0xFFFF or 0.
  value = LoadLE16(b) != 0;
  return true;
}

std::string TBooleanField::GetAsString() const {
  bool v = false;
  return GetValue(v) ? (v ? "True" : "False") : std::string();
}

bool TBooleanField::GetAsBoolean() const {
  bool v = false;
  GetValue(v);
  return v;
}

int32_t TBooleanField::GetAsInteger() const { return GetAsBoolean() ? 1 : 0; }

Variant TBooleanField::GetAsVariant() const { return Variant(GetAsBoolean()); }

void TBooleanField::SetAsStringImpl(const std::string& v) {
  // Handled before the prefix test, because an empty text is a prefix of "False" and would be
  // stored as false instead of clearing the field.
  if (v.empty()) {
    Clear();
    return;
  }
  // Accepts any leading part of the two words in any case: "t", "TR" and "true" are true, "f" is
  // false. "Truex" is longer than the word and fails, as do "1" and "yes", even though
  // TStringField reads the latter as true.
  auto isPrefixOf = [&v](std::string_view word) {
    return v.size() <= word.size() && SameText(v, word.substr(0, v.size()));
  };
  if (isPrefixOf("False"))
    SetAsBooleanImpl(false);
  else if (isPrefixOf("True"))
    SetAsBooleanImpl(true);
  else
    DatabaseErrorFmt("'%s' is not a valid boolean value for field '%s'", {v, DisplayName()});
}

void TBooleanField::SetAsBooleanImpl(bool v) {
  uint8_t b[2];
  StoreLE16(b, v ? 0xFFFF : 0);
  SetData(b);
}

// ---------------------------------------------------------------------------
// Dates and times
// ---------------------------------------------------------------------------

TDateTimeField::TDateTimeField(TComponent* owner) : TField(owner) { SetDataType(ftDateTime); }

bool TDateTimeField::GetValue(TDateTime& value) const {
  double d = 0;
  // Dates travel in the value form as a double, and the data set translates between that and
  // whatever its records hold. Reading the native form here would return the untranslated bytes.
  if (!GetData(&d, false)) return false;
  value = d;
  return true;
}

std::string TDateTimeField::GetAsString() const {
  TDateTime v = 0;
  return GetValue(v) ? DateTimeToStr(v) : std::string();
}

double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }

TDateTime TDateTimeField::GetAsDateTime() const {
  TDateTime v = 0;
  GetValue(v);
  return v;
}

Variant TDateTimeField::GetAsVariant() const { return Variant::FromDate(GetAsDateTime()); }

void TDateTimeField::SetAsStringImpl(const std::string& v) {
  if (v.empty()) {
    Clear();
    return;
  }
  TDateTime d = 0;
  bool ok = false;
  // TDateField and TTimeField inherit this method, so the field's type, not its class, picks the
  // parser.
  switch (DataType()) {
    case ftDate:
      ok = TryStrToDate(v, d, FormatSettings);
      break;
    case ftTime:
      ok = TryStrToTime(v, d, FormatSettings);
      break;
    default:
      ok = TryStrToDateTime(v, d, FormatSettings);
  }
  if (!ok) DatabaseErrorFmt("'%s' is not a valid date and time for field '%s'", {v, DisplayName()});
  SetAsDateTimeImpl(d);
}

void TDateTimeField::SetAsDateTimeImpl(TDateTime v) { SetData(&v, false); }

TDateField::TDateField(TComponent* owner) : TDateTimeField(owner) { SetDataType(ftDate); }

std::string TDateField::GetAsString() const {
  TDateTime v = 0;
  return GetValue(v) ? DateToStr(v) : std::string();
}

TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner) { SetDataType(ftTime); }

std::string TTimeField::GetAsString() const {
  TDateTime v = 0;
  return GetValue(v) ? TimeToStr(v) : std::string();
}

// The record has a fixed little-endian layout: six 16-bit parts at offsets 0 to 10 and a 32-bit
// fraction at 12, 16 bytes in all. Reading part by part keeps it independent of the struct's own
// padding and the machine's byte order. Store must mirror each offset.
TSQLTimeStamp TSQLTimeStamp::Load(const uint8_t* p) {
  TSQLTimeStamp t;
  t.Year = LoadLE16(p);
  t.Month = LoadLE16(p + 2);
  t.Day = LoadLE16(p + 4);
  t.Hour = LoadLE16(p + 6);
  t.Minute = LoadLE16(p + 8);
  t.Second = LoadLE16(p + 10);
  t.Fractions = LoadLE32(p + 12);
  return t;
}

void TSQLTimeStamp::Store(uint8_t* p) const {
  StoreLE16(p, Year);
  StoreLE16(p + 2, Month);
  StoreLE16(p + 4, Day);
  StoreLE16(p + 6, Hour);
  StoreLE16(p + 8, Minute);
  StoreLE16(p + 10, Second);
  StoreLE32(p + 12, Fractions);
}

TDateTime TSQLTimeStamp::ToDateTime() const {
  // Fractions is taken as milliseconds here. It is tested while still 32 bits wide, since the
  // narrowing below would turn 65536 into 0 and hide the bad value.
  if (Fractions >= 1000) throw EConvertError("Invalid argument to time encode");
  return ComposeDateTime(EncodeDate(Year, Month, Day),
                         EncodeTime(Hour, Minute, Second, static_cast<uint16_t>(Fractions)));
}

TSQLTimeStamp TSQLTimeStamp::FromDateTime(TDateTime v) {
  TSQLTimeStamp t;
  uint16_t ms = 0;
  DecodeDate(v, t.Year, t.Month, t.Day);
  DecodeTime(v, t.Hour, t.Minute, t.Second, ms);
  t.Fractions = ms;
  return t;
}

TSQLTimeStampField::TSQLTimeStampField(TComponent* owner) : TField(owner) { SetDataType(ftTimeStamp); }

// Through the value form, so that a data set whose cursor holds time stamps
// differently converts them in DataConvert; the base conversion copies.
bool TSQLTimeStampField::GetValue(TSQLTimeStamp& value) const {
  uint8_t b[TSQLTimeStamp::kSize] = {};
  if (!GetData(b, false)) return false;
  value = TSQLTimeStamp::Load(b);
  return true;
}

void TSQLTimeStampField::SetAsSQLTimeStamp(const TSQLTimeStamp& v) {
  uint8_t b[TSQLTimeStamp::kSize];
  v.Store(b);
  SetData(b, false);
}

std::string TSQLTimeStampField::GetAsString() const {
  TSQLTimeStamp t;
  return GetValue(t) ? DateTimeToStr(t.ToDateTime()) : std::string();
}

TDateTime TSQLTimeStampField::GetAsDateTime() const {
  TSQLTimeStamp t;
  // A null value gives 0.0, which by itself cannot be told from a real date of 0; GetValue reports
  // the difference.
  return GetValue(t) ? t.ToDateTime() : 0.0;
}

Variant TSQLTimeStampField::GetAsVariant() const { return Variant::FromDate(GetAsDateTime()); }

void TSQLTimeStampField::SetAsStringImpl(const std::string& v) {
  if (v.empty()) {
    Clear();
    return;
  }
  // Text takes the route string, TDateTime, time stamp, so it keeps millisecond precision at most.
  // Text that does not parse raises from StrToDateTime.
  SetAsDateTimeImpl(StrToDateTime(v));
}

void TSQLTimeStampField::SetAsDateTimeImpl(TDateTime v) { SetAsSQLTimeStamp(TSQLTimeStamp::FromDateTime(v)); }

// ---------------------------------------------------------------------------
// Bytes
// ---------------------------------------------------------------------------

namespace {
TBytes VariantBytes(const Variant& v) {
  TBytes r;
  // An array is read element by element between its own bounds, which need not start at 0, and
  // each element is cut to its low byte. Anything else is taken as the bytes of its text.
  if (v.IsArray()) {
    for (int32_t i = v.ArrayLowBound(); i <= v.ArrayHighBound(); ++i)
      r.push_back(static_cast<uint8_t>(v.GetElement(i).AsInteger()));
  } else {
    const std::string s = v.AsString();
    r.assign(s.begin(), s.end());
  }
  return r;
}

Variant BytesVariant(const TBytes& b) {
  // The upper bound is inclusive, hence size - 1. An empty value gives an upper bound of -1, an
  // array without elements.
  Variant v = VarArrayCreate(0, static_cast<int32_t>(b.size()) - 1, varByte);
  for (size_t i = 0; i < b.size(); ++i) v.PutElement(static_cast<int32_t>(i), Variant(b[i]));
  return v;
}
}  // namespace

TBytesField::TBytesField(TComponent* owner) : TField(owner) {
  SetDataType(ftBytes);
  SetFieldSize(16);
}

void TBytesField::CheckSize(int32_t size) const {
  if (size < 1 || size > (1 << 28)) DatabaseError(dbmsg::SInvalidFieldSize);
}

// The result has FSize bytes whenever the method returns, even for a null value, when it is all
// zeros and the method returns false. Callers must look at the return value to recognise null.
bool TBytesField::GetBytes(TBytes& value) const {
  value.assign(static_cast<size_t>(FSize), 0);
  return GetData(value.data());
}

// The column has a fixed width: shorter input is padded with zeros, and longer input is refused,
// not cut. Three bytes in a field of size 16 are therefore read back as 16 bytes, the last 13 of
// them zero.
void TBytesField::SetBytes(const TBytes& value) {
  TBytes b(static_cast<size_t>(FSize), 0);
  if (value.size() > b.size()) DatabaseError(dbmsg::SInvalidFieldSize);
  std::copy(value.begin(), value.end(), b.begin());
  SetData(b.data());
}

std::string TBytesField::GetAsString() const {
  TBytes b;
  return GetBytes(b) ? std::string(b.begin(), b.end()) : std::string();
}

Variant TBytesField::GetAsVariant() const {
  TBytes b;
  if (!GetBytes(b)) return Variant::Null();
  return BytesVariant(b);
}

void TBytesField::SetAsStringImpl(const std::string& v) { SetBytes(TBytes(v.begin(), v.end())); }

void TBytesField::SetVarValue(const Variant& v) { SetBytes(VariantBytes(v)); }

TVarBytesField::TVarBytesField(TComponent* owner) : TBytesField(owner) { SetDataType(ftVarBytes); }

void TVarBytesField::CheckSize(int32_t size) const {
  // A column of fewer than 2 bytes has no room for the prefix and holds only
  // the empty value.
  if (size < 1 || size > 65537) DatabaseError(dbmsg::SInvalidFieldSize);
}

bool TVarBytesField::GetBytes(TBytes& value) const {
  // Passes the TBytes object itself in the value form, so the length travels with the data and no
  // padding is added, unlike in the fixed-width base class. It starts out empty in case the value
  // is null.
  value.clear();
  return GetData(&value, false);
}

void TVarBytesField::SetBytes(const TBytes& value) { SetData(&value, false); }

// ---------------------------------------------------------------------------
// BLOBs
// ---------------------------------------------------------------------------

TBlobField::TBlobField(TComponent* owner) : TField(owner) { SetDataType(ftBlob); }

void TBlobField::CheckSize(int32_t size) const {
  if (size < 0) DatabaseError(dbmsg::SInvalidFieldSize);
}

namespace {
std::unique_ptr<TStream> OpenBlob(const TField& f, TBlobStreamMode mode) {
  if (!f.DataSet()) DatabaseErrorFmt(dbmsg::SDataSetMissing, {f.DisplayName()});
  std::unique_ptr<TStream> s = f.DataSet()->CreateBlobStream(const_cast<TField*>(&f), mode);
  // Turning a null stream into an error here lets the callers use the result without testing it.
  if (!s) DatabaseErrorFmt(dbmsg::SFieldAccessError, {f.DisplayName(), "Blob"});
  return s;
}

// Streams that offer an explicit Close get it before their destructor runs, so that an exception
// from it can reach the caller; a destructor is noexcept by default. If an earlier step throws,
// this call is skipped and only the destructor runs.
void CloseBlob(TStream& s) {
  if (auto* c = dynamic_cast<IBlobStreamClose*>(&s)) c->Close();
}
}  // namespace

void TBlobField::LoadFromStream(TStream& stream) {
  std::unique_ptr<TStream> s = OpenBlob(*this, bmWrite);
  // The source is rewound, so the whole stream is loaded wherever its position was.
  stream.SetPosition(0);
  s->CopyFrom(stream, 0);
  CloseBlob(*s);
}

void TBlobField::SaveToStream(TStream& stream) const {
  std::unique_ptr<TStream> s = OpenBlob(*this, bmRead);
  // The copy is appended at the target's current position; the target is neither rewound nor
  // cleared. An empty BLOB writes nothing to it.
  if (s->Size() > 0) stream.CopyFrom(*s, 0);
  CloseBlob(*s);
}

std::string TBlobField::AsBytes() const {
  std::unique_ptr<TStream> s = OpenBlob(*this, bmRead);
  const int64_t size = s->Size();
  // ReadBuffer takes a 32-bit count, so a larger BLOB could not be read in one call. The test
  // precedes the allocation, so no memory is requested for a size that would be refused.
  if (size > INT32_MAX) throw EOutOfMemory("Out of memory");
  std::string r(static_cast<size_t>(size), '\0');
  s->SetPosition(0);
  if (size > 0) s->ReadBuffer(r.data(), static_cast<int32_t>(size));
  CloseBlob(*s);
  return r;
}

void TBlobField::SetAsStringImpl(const std::string& v) {
  std::unique_ptr<TStream> s = OpenBlob(*this, bmWrite);
  // An empty text writes nothing, but the stream has still been opened in write mode and is closed
  // below, so the data set takes part in that assignment too.
  if (!v.empty()) s->WriteBuffer(v.data(), static_cast<int32_t>(v.size()));
  CloseBlob(*s);
}

TMemoField::TMemoField(TComponent* owner) : TBlobField(owner) { SetDataType(ftMemo); }

TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner) { SetDataType(ftGraphic); }

// ---------------------------------------------------------------------------
// Field list and classes
// ---------------------------------------------------------------------------

TField* TFields::operator[](int32_t index) const {
  if (index < 0 || index >= Count()) DatabaseError(dbmsg::SFieldIndexError, FDataSet);
  return FList[static_cast<size_t>(index)];
}

TField* TFields::FindField(const std::string& name) const {
  // A linear search that ignores case and returns the first match. It returns null for an unknown
  // name, whereas FieldByName raises.
  for (TField* f : FList)
    if (SameText(f->FieldName, name)) return f;
  return nullptr;
}

TField* TFields::FieldByName(const std::string& name) const {
  TField* f = FindField(name);
  if (!f) DatabaseErrorFmt(dbmsg::SFieldNotFound, {name}, FDataSet);
  return f;
}

TField* TFields::FieldByNumber(int32_t fieldNo) const {
  for (TField* f : FList)
    if (f->FieldNo() == fieldNo) return f;
  return nullptr;
}

int32_t TFields::IndexOf(const TField* field) const {
  auto it = std::find(FList.begin(), FList.end(), field);
  return it == FList.end() ? -1 : static_cast<int32_t>(it - FList.begin());
}

void TFields::Remove(TField* f) {
  auto it = std::find(FList.begin(), FList.end(), f);
  // Only unlists the field and does not delete it. A field that is not in the list is ignored, so
  // the detach paths in SetDataSet, BeforeDestruction and the destructor need no test of their
  // own.
  if (it != FList.end()) FList.erase(it);
}

namespace {
template <class T>
TField* Make(TComponent* owner) {
  // Each instance of this template is a plain function with the same signature, which lets
  // DefaultFieldClass return any class's constructor as a TFieldFactory.
  return new T(owner);
}
}  // namespace

TFieldFactory DefaultFieldClass(TFieldType type) {
  // Several types share a class whose constructor sets only its main type: ftOraBlob yields a
  // TBlobField that starts as ftBlob. CreateField then sets the exact type, and other users of a
  // factory have to do the same if they need it.
  switch (type) {
    case ftString:
    case ftFixedChar:
      return Make<TStringField>;
    case ftSmallint:
      return Make<TSmallintField>;
    case ftInteger:
      return Make<TIntegerField>;
    case ftWord:
      return Make<TWordField>;
    case ftBoolean:
      return Make<TBooleanField>;
    case ftFloat:
      return Make<TFloatField>;
    case ftCurrency:
      return Make<TCurrencyField>;
    case ftBCD:
      return Make<TBCDField>;
    case ftDate:
      return Make<TDateField>;
    case ftTime:
      return Make<TTimeField>;
    case ftDateTime:
      return Make<TDateTimeField>;
    case ftBytes:
      return Make<TBytesField>;
    case ftVarBytes:
      return Make<TVarBytesField>;
    case ftAutoInc:
      return Make<TAutoIncField>;
    case ftBlob:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob:
      return Make<TBlobField>;
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
      return Make<TMemoField>;
    case ftGraphic:
      return Make<TGraphicField>;
    case ftWideString:
      return Make<TWideStringField>;
    case ftLargeint:
      return Make<TLargeintField>;
    case ftGuid:
      return Make<TGuidField>;
    case ftTimeStamp:
      return Make<TSQLTimeStampField>;
    default:
      // Types without a field class, such as ftUnknown, give null. CreateField reports that as an
      // error naming the field.
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

TFieldType VarTypeToDataType(TVarType t) {
  // Small types are mapped to one that holds their whole range: varByte, up to 255, becomes
  // ftSmallint. Null, Empty and anything unlisted give ftUnknown.
  switch (t & varTypeMask) {
    case varSmallint:
    case varByte:
    case varShortInt:
      return ftSmallint;
    case varWord:
      return ftWord;
    case varInteger:
    case varLongWord:
      return ftInteger;
    case varInt64:
      return ftLargeint;
    case varSingle:
    case varDouble:
      return ftFloat;
    case varCurrency:
      return ftBCD;
    case varDate:
      return ftDateTime;
    case varBoolean:
      return ftBoolean;
    case varString:
    case varOleStr:
      return ftString;
    default:
      return ftUnknown;
  }
}

void TParam::SetValue(const Variant& v) {
  // The type is inferred only while it is unknown. A parameter made by ParseSQL that receives the
  // integer 5 becomes ftInteger and keeps that type even if text is set later. Null maps to
  // ftUnknown, so it leaves the choice to the next value.
  if (DataType == ftUnknown) DataType = VarTypeToDataType(v.VType());
  FValue = v;
  // Null counts as a bound value, while Empty means that nothing has been supplied and unbinds the
  // parameter.
  Bound = !v.IsEmpty();
}

void TParam::SetAsString(const std::string& v) {
  // Setting the type first overrides an earlier one and keeps SetValue from inferring its own. The
  // other typed setters do likewise.
  DataType = ftString;
  SetValue(Variant(v));
}

void TParam::SetAsInteger(int32_t v) {
  DataType = ftInteger;
  SetValue(Variant(v));
}

void TParam::SetAsFloat(double v) {
  DataType = ftFloat;
  SetValue(Variant(v));
}

void TParam::SetAsBoolean(bool v) {
  DataType = ftBoolean;
  SetValue(Variant(v));
}

void TParam::SetAsDateTime(TDateTime v) {
  DataType = ftDateTime;
  SetValue(Variant::FromDate(v));
}

// Name is left alone, which is what AssignValues needs: a parameter found by name takes over type,
// direction and value but keeps its own spelling.
void TParam::Assign(const TParam& source) {
  if (&source == this) return;
  DataType = source.DataType;
  ParamType = source.ParamType;
  FValue = source.FValue;
  Bound = source.Bound;
}

void TParam::AssignField(const TField& field) {
  DataType = field.DataType();
  FValue = field.Value();
  // Binds even when the field is null, so the parameter then passes a null and does not count as
  // unset.
  Bound = true;
}

TParam& TParams::Items(int32_t index) const {
  if (index < 0 || index >= Count()) RaiseListIndexError(index);
  return *FItems[static_cast<size_t>(index)];
}

TParam& TParams::AddParam() {
  // Parameters live behind unique_ptr, so references handed out earlier stay good when the list
  // grows. Assign replaces the objects, and references to the old ones end there.
  FItems.push_back(std::make_unique<TParam>());
  return *FItems.back();
}

TParam& TParams::CreateParam(TFieldType dataType, const std::string& name, TParamType paramType) {
  FItems.push_back(std::make_unique<TParam>(name, dataType, paramType));
  return *FItems.back();
}

TParam* TParams::FindParam(const std::string& name) const {
  for (const auto& p : FItems)
    if (SameText(p->Name, name)) return p.get();
  return nullptr;
}

TParam& TParams::ParamByName(const std::string& name) const {
  TParam* p = FindParam(name);
  if (!p) DatabaseErrorFmt(dbmsg::SParameterNotFound, {name});
  return *p;
}

void TParams::Assign(const TParams& source) {
  if (&source == this) return;
  // The copies are made in a separate vector and moved in at the end, so the existing parameters
  // stay untouched if copying throws.
  std::vector<std::unique_ptr<TParam>> items;
  for (const auto& p : source.FItems) items.push_back(std::make_unique<TParam>(*p));
  FItems = std::move(items);
}

void TParams::AssignValues(const TParams& source) {
  for (const auto& s : source.FItems)
    if (TParam* p = FindParam(s->Name)) p->Assign(*s);
}

namespace {
bool IsNameChar(char c) {
  // The cast is needed where char is signed, since bytes from 0x80 up would then be negative and
  // fail the last test. Accepting them lets names contain letters outside ASCII.
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}
}  // namespace

// Returns the text with each named parameter replaced by "?". With create set, it also appends one
// parameter per occurrence in text order, so the n-th new parameter belongs to the n-th "?", and a
// name used twice gives two entries. Existing parameters are not cleared. "A = :Id AND B = ':x'"
// becomes "A = ? AND B = ':x'" and adds only Id, as quoted text is copied unchanged.
std::string TParams::ParseSQL(const std::string& sql, bool create) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  const size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // Quoted text runs to the matching quote; a doubled quote stays inside it.
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          // In 'it''s' the two inner quotes are skipped as a pair, so the literal ends at the last
          // quote. Stopping at the first of them would split the text into two literals.
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // Without a closing quote j has reached n, and the rest of the statement is copied as text.
      const size_t end = j < n ? j + 1 : n;
      out.append(sql, i, end - i);
      i = end;
      continue;
    }
    if (c != ':') {
      out += c;
      ++i;
      continue;
    }
    // A doubled colon is the escape for a literal one: "a::b" comes out as "a:b" and creates no
    // parameter. Both colons are consumed, so the second cannot start a name.
    if (i + 1 < n && sql[i + 1] == ':') {
      out += ':';
      i += 2;
      continue;
    }
    std::string name;
    size_t j = i + 1;
    // A name in double quotes may hold characters that IsNameChar refuses, such as the space in
    // :"My Param". The quotes are not part of the name.
    if (j < n && sql[j] == '"') {
      const size_t close = sql.find('"', j + 1);
      if (close == std::string::npos) {
        // An unterminated quoted name is no parameter; the rest is text.
        out.append(sql, i, std::string::npos);
        break;
      }
      name = sql.substr(j + 1, close - j - 1);
      j = close + 1;
      // An empty pair of quotes names nothing, so the colon and both quotes are copied as they
      // stand.
      if (name.empty()) {
        out.append(sql, i, j - i);
        i = j;
        continue;
      }
    } else {
      while (j < n && IsNameChar(sql[j])) ++j;
      name = sql.substr(i + 1, j - i - 1);
      // A colon with no name after it, as in "a : b", is plain text. Only the colon is consumed,
      // so the next character goes through the quote and colon tests as usual.
      if (name.empty()) {
        out += ':';
        ++i;
        continue;
      }
    }
    // The type stays ftUnknown until SetValue infers it or a typed setter names it.
    if (create) CreateParam(ftUnknown, name, ptInput);
    out += '?';
    i = j;
  }
  return out;
}

}  // namespace vcl
