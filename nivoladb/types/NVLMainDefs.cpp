// Public column and index definitions of unit NVLMain and their conversions.
#include "nivoladb/types/NVLMainDefs.h"

#include <charconv>

#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/classes/Lists.h"
#include "platform/win/Locale.h"

namespace nvl {

namespace {

// Stands in for a column whose position in MaxIndexedSizes is missing or blank.
constexpr int32_t kDefaultMaxIndexedSize = 20;

// The limit counts bytes. Text of 255 bytes or fewer comes back unchanged.
std::string Cut255(const std::string& s) {
  return s.size() > 255 ? s.substr(0, 255) : s;
}

// A MaxIndexedSizes entry: a positive decimal integer that fits an int32.
int32_t ParseMaxIndexedSize(const std::string& entry, const std::string& indexName,
                            const std::string& fieldName) {
  int32_t value = 0;
  const char* first = entry.data();
  const char* last = first + entry.size();
  const bool digitsOnly = entry.find_first_not_of("0123456789") == std::string::npos;
  const auto [end, error] = std::from_chars(first, last, value);
  // from_chars stops quietly at the first character it cannot use, so "12x" would parse as 12; the
  // digit test and the end test reject it. A value such as 2147483648 fails through `error`, and
  // "0" through the last test.
  if (!digitsOnly || error != std::errc() || end != last || value <= 0)
    throw ENVLException(20300, "Invalid maximum indexed size '%s' of field '%s' in index '%s'",
                        {entry, fieldName, indexName});
  return value;
}

// The separator goes in front of every name but the first: "" plus A gives "A", then plus B gives
// "A;B".
void AppendName(std::string& list, const std::string& name) {
  if (!list.empty()) list += ';';
  list += name;
}

}  // namespace

// --- Compression choice ---

TNVLCompressionAlgorithm ConvertCompressionAlgorithmToNVLCompressionAlgorithm(TCompressionAlgorithm value) {
  // A value without its own case, caNone among them, becomes acaNone instead of raising.
  switch (value) {
    case caZLIB:
      return acaZLIB;
    case caBZIP:
      return acaBZIP;
    case caPPM:
      return acaPPM;
    default:
      return acaNone;
  }
}

TCompressionAlgorithm ConvertNVLCompressionAlgorithmToCompressionAlgorithm(TNVLCompressionAlgorithm value) {
  switch (value) {
    case acaZLIB:
      return caZLIB;
    case acaBZIP:
      return caBZIP;
    case acaPPM:
      return caPPM;
    default:
      return caNone;
  }
}

// --- TNVLAdvFieldDef ---

TNVLAdvFieldDef::TNVLAdvFieldDef()
    : DefaultValue(std::make_unique<TNVLVariant>(bftUnknown)),
      MinValue(std::make_unique<TNVLVariant>(bftUnknown)),
      MaxValue(std::make_unique<TNVLVariant>(bftUnknown)),
      BLOBBlockSize(DefaultBLOBBlockSize) {}

TNVLAdvFieldDef::~TNVLAdvFieldDef() = default;

// A deep copy: the three variants are assigned into this object's own instances, so the two
// definitions share nothing afterwards. The definition lists copy their elements through this
// method, so a new member has to be added here too or it is lost in every list copy.
void TNVLAdvFieldDef::Assign(const TNVLAdvFieldDef& source) {
  if (&source == this) return;
  Name = source.Name;
  FieldID = source.FieldID;
  FieldType = source.FieldType;
  Required = source.Required;
  Size = source.Size;
  DefaultValue->Assign(*source.DefaultValue, true);
  MinValue->Assign(*source.MinValue, true);
  MaxValue->Assign(*source.MaxValue, true);
  AutoincIncrement = source.AutoincIncrement;
  AutoincInitialValue = source.AutoincInitialValue;
  AutoincMinValue = source.AutoincMinValue;
  AutoincMaxValue = source.AutoincMaxValue;
  AutoincCycled = source.AutoincCycled;
  BLOBCompressionAlgorithm = source.BLOBCompressionAlgorithm;
  BLOBCompressionMode = source.BLOBCompressionMode;
  BLOBBlockSize = source.BLOBBlockSize;
}

// --- TNVLAdvIndexDef ---

void TNVLAdvIndexDef::Assign(const TNVLAdvIndexDef& source) {
  // As with the field definition, list copies go through here; a member left out of this method
  // keeps its constructed value in the copy.
  if (&source == this) return;
  Name = source.Name;
  Fields = source.Fields;
  DescFields = source.DescFields;
  CaseInsFields = source.CaseInsFields;
  Options = source.Options;
  MaxIndexedSizes = source.MaxIndexedSizes;
  Temporary = source.Temporary;
}

// --- The definition lists ---

template <class Def>
Def* TNVLAdvDefList<Def>::GetDef(int32_t index) const {
  // The list keeps ownership of what it returns. The elements are held by pointer, so a returned
  // definition stays at its address while others are appended, and is gone once it is deleted,
  // replaced or the list is assigned.
  if (index < 0 || index >= GetCount()) vcl::RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)].get();
}

// Takes ownership of `def` and destroys the definition that was at `index`. The GetDef call also
// does the range check, so it must come before the direct access to FItems.
template <class Def>
void TNVLAdvDefList<Def>::SetDef(int32_t index, std::unique_ptr<Def> def) {
  // Handing back the definition already stored here would make two owners of one object: the move
  // below would delete it and leave the slot pointing at freed memory. Releasing the parameter
  // leaves the slot as the single owner.
  if (GetDef(index) == def.get()) {
    (void)def.release();  // the list owns it already
    return;
  }
  FItems[static_cast<size_t>(index)] = std::move(def);
}

// Compares names without regard to case and returns the first match, or null when there is none.
// Append does not check for duplicates, so a later definition of the same name is hidden behind
// the first.
template <class Def>
Def* TNVLAdvDefList<Def>::Find(const std::string& name) const {
  const std::string wanted = vcl::AnsiUpperCase(name);
  for (const auto& def : FItems)
    if (vcl::AnsiUpperCase(def->Name) == wanted) return def.get();
  return nullptr;
}

// The new definition has no name yet; the caller fills it through the returned pointer, which the
// list owns.
template <class Def>
Def* TNVLAdvDefList<Def>::Append() {
  FItems.push_back(std::make_unique<Def>());
  return FItems.back().get();
}

// Removes the first definition of that name; later duplicates stay. The caller supplies the error
// code and a format with one string placeholder, so that fields and indexes report their own
// errors.
template <class Def>
void TNVLAdvDefList<Def>::DeleteByName(const std::string& name, int32_t code, const char* format) {
  const Def* def = Find(name);
  if (!def) throw ENVLException(code, format, {name});
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (it->get() == def) {
      // Erasing destroys the definition and invalidates the iterator, hence the immediate return.
      FItems.erase(it);
      return;
    }
}

// Replaces the contents with deep copies of the definitions that `keep` accepts, in source order.
// The old elements are dropped only after all copies are made, so an exception while copying
// leaves the list as it was.
template <class Def>
template <class Keep>
void TNVLAdvDefList<Def>::AssignFrom(const TNVLAdvDefList& source, Keep keep) {
  std::vector<std::unique_ptr<Def>> items;  // built apart: `source` may be this list
  for (const auto& def : source.FItems) {
    if (!keep(*def)) continue;
    items.push_back(std::make_unique<Def>());
    items.back()->Assign(*def);
  }
  FItems = std::move(items);
}

// The member bodies live in this source file, so each element type used elsewhere needs its
// instantiation here. AssignFrom is a template of its own and is not covered by these lines; the
// Assign methods below instantiate it.
template class TNVLAdvDefList<TNVLAdvFieldDef>;
template class TNVLAdvDefList<TNVLAdvIndexDef>;

// Members without a parameter keep their constructed values, for example the default BLOB block
// size and the bftUnknown variants. Neither an empty nor a repeated name is refused here.
TNVLAdvFieldDef* TNVLAdvFieldDefs::Add(const std::string& name, TNVLAdvancedFieldType fieldType, int32_t size,
                                       bool required, TCompressionAlgorithm compressionAlgorithm,
                                       uint8_t compressionMode) {
  TNVLAdvFieldDef* def = AddFieldDef();
  def->Name = name;
  def->FieldType = fieldType;
  def->Size = size;
  def->Required = required;
  def->BLOBCompressionAlgorithm = compressionAlgorithm;
  def->BLOBCompressionMode = compressionMode;
  return def;
}

void TNVLAdvFieldDefs::DeleteFieldDef(const std::string& name) {
  DeleteByName(name, 30349, "Field '%s' not found");
}

void TNVLAdvFieldDefs::Assign(const TNVLAdvFieldDefs& source) {
  AssignFrom(source, [](const TNVLAdvFieldDef&) { return true; });
}

// Stores the texts as given. Field names and sizes are not checked until FillNVLIndexDef turns the
// definition into an engine one.
TNVLAdvIndexDef* TNVLAdvIndexDefs::Add(const std::string& name, const std::string& fields,
                                       vcl::TIndexOptions options, bool temporary,
                                       const std::string& descFields, const std::string& caseInsFields,
                                       const std::string& maxIndexedSizes) {
  TNVLAdvIndexDef* def = AddIndexDef();
  def->Name = name;
  def->Fields = fields;
  def->Options = options;
  def->Temporary = temporary;
  def->DescFields = descFields;
  def->CaseInsFields = caseInsFields;
  def->MaxIndexedSizes = maxIndexedSizes;
  return def;
}

void TNVLAdvIndexDefs::DeleteIndexDef(const std::string& name) {
  DeleteByName(name, 20190, "Index '%s' not found");
}

// With skipTemporary, an index is left out when its flag is set or when its name contains
// "temporary" in any case, so "idx_Temporary_1" is dropped even with the flag off.
void TNVLAdvIndexDefs::Assign(const TNVLAdvIndexDefs& source, bool skipTemporary) {
  AssignFrom(source, [skipTemporary](const TNVLAdvIndexDef& def) {
    return !skipTemporary ||
           (!def.Temporary && vcl::AnsiUpperCase(def.Name).find("TEMPORARY") == std::string::npos);
  });
}

// --- Helpers ---

void GetNamesList(vcl::TStringList* list, std::string& names) {
  // Changes the caller's string in place, and does so even without a list: "A,B" becomes "A;B". A
  // caller that needs its original text must pass a copy.
  for (char& c : names)
    if (c == ',') c = ';';
  if (!list) return;
  list->Clear();
  // ExtractFieldName moves `pos` past the name it returns, which is what ends the loop. An empty
  // text leaves the list empty.
  size_t pos = 0;
  while (pos < names.size()) list->Add(vcl::ExtractFieldName(names, pos));
}

// Compares names without regard to case.
bool FindFieldInFieldDefs(const vcl::TFieldDefs& fieldDefs, const std::string& name) {
  const std::string wanted = vcl::AnsiUpperCase(name);
  for (int32_t i = 0; i < fieldDefs.Count(); ++i)
    if (vcl::AnsiUpperCase(fieldDefs.Items(i)->Name) == wanted) return true;
  return false;
}

void FillNVLIndexDef(TNVLIndexDef& nvlIndexDef, const std::string& name, const std::string& fields,
                     vcl::TIndexOptions options, bool temporary, const std::string& descFields,
                     const std::string& caseInsFields, const std::string& maxIndexedSizes,
                     const vcl::TFieldDefs& fieldDefs) {
  // Both checks come before the first write, so a missing name or field list leaves nvlIndexDef
  // untouched. Errors raised further down leave it partly filled.
  if (name.empty()) throw ENVLException(20048, "Invalid index name '%s'", {name});
  if (fields.empty()) throw ENVLException(20049, "Cannot find index field '%s'", {std::string()});
  nvlIndexDef.SetName(Cut255(name));
  nvlIndexDef.IndexType = 0;
  nvlIndexDef.Unique = (options & vcl::ixUnique) != 0;
  nvlIndexDef.Primary = (options & vcl::ixPrimary) != 0;
  nvlIndexDef.Temporary = temporary;

  // GetNamesList rewrites its argument, so it works on copies of the const parameters.
  std::string fieldText = fields, descText = descFields, caseText = caseInsFields, sizeText = maxIndexedSizes;
  vcl::TStringList fieldList, descList, caseList, sizeList;
  GetNamesList(&fieldList, fieldText);
  GetNamesList(&descList, descText);
  GetNamesList(&caseList, caseText);
  GetNamesList(&sizeList, sizeText);

  // The columns must exist before the loop asks for them by position.
  nvlIndexDef.SetColumnCount(fieldList.Count());
  for (int32_t i = 0; i < fieldList.Count(); ++i) {
    const std::string& fieldName = fieldList[i];
    if (!FindFieldInFieldDefs(fieldDefs, fieldName))
      throw ENVLException(20050, "Cannot find index field '%s'", {fieldName});
    TNVLIndexColumn& column = *nvlIndexDef.GetIndexColumn(i);
    // Keeps the spelling used in the index definition, which may differ in case from that of the
    // field.
    column.FieldName = fieldName;
    // The index option applies to every column, while the name list picks single ones; either is
    // enough. The same holds for case insensitivity below.
    column.Descending = descList.IndexOf(fieldName) >= 0 || (options & vcl::ixDescending) != 0;
    column.CaseInsensitive = caseList.IndexOf(fieldName) >= 0 || (options & vcl::ixCaseInsensitive) != 0;
    // Sizes are matched to fields by position, not by name. With fields "A;B" and sizes "10", A
    // gets 10 and B gets the default 20. Entries beyond the last field are not looked at.
    column.MaxIndexedSize = i < sizeList.Count() && !sizeList[i].empty()
                                ? ParseMaxIndexedSize(sizeList[i], name, fieldName)
                                : kDefaultMaxIndexedSize;
  }
}

// Derives the constraint that goes with an index and adds it to constraintDefs. A primary index
// yields just the primary key constraint even when it is unique as well; an index that is neither
// yields null and adds nothing.
TNVLConstraintDefUnique* AddConstraintForIndex(const TNVLIndexDef& indexDef,
                                               TNVLConstraintDefs& constraintDefs) {
  TNVLConstraintDefUnique* def = nullptr;
  std::string name;
  if (indexDef.Primary) {
    def = constraintDefs.AddPK();
    name = "C_PK";
  } else if (indexDef.Unique) {
    def = constraintDefs.AddUnique();
    name = "C_Unique";
  } else {
    return nullptr;
  }
  // The constraint refers to the index, not to a table field, so the index must already have its
  // name and ObjectID when this runs.
  def->SetTargetName(indexDef.Name());
  def->TargetObjectID = indexDef.ObjectID;
  for (const auto& column : indexDef.Columns) {
    def->Columns.push_back(TNVLConstraintColumn{Cut255(column->FieldName), 0});
    // A primary index on A and B ends up as "C_PK$A$B". The cut to 255 bytes comes after all
    // columns are joined, so long column lists lose their tail.
    name += "$" + column->FieldName;
  }
  def->SetName(Cut255(name));
  return def;
}

// --- Framework definitions <-> public and engine definitions ---

void ConvertFieldDefsToNVLFieldDefs(const vcl::TFieldDefs& fieldDefs, TNVLFieldDefs& nvlFieldDefs) {
  // Carries over name, type and size only; the Required flag is not turned into a constraint here.
  // A field type without a row in the type table raises 30289, with the earlier fields already in
  // the cleared destination.
  nvlFieldDefs.Clear();
  for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
    const vcl::TFieldDef& source = *fieldDefs.Items(i);
    TNVLFieldDef* def = nvlFieldDefs.AddCreated();
    def->SetName(Cut255(source.Name));
    def->SetFieldDefDataType(FieldTypeToNVLAdvFieldType(source.DataType), source.Size);
  }
}

// Defaults, limits, autoincrement and BLOB settings have no counterpart in the call below and are
// dropped. In this direction a type without a row becomes ftUnknown and does not raise.
void ConvertAdvFieldDefsToFieldDefs(const TNVLAdvFieldDefs& advFieldDefs, vcl::TFieldDefs& fieldDefs) {
  fieldDefs.Clear();
  for (int32_t i = 0; i < advFieldDefs.GetCount(); ++i) {
    const TNVLAdvFieldDef& source = *advFieldDefs.GetDef(i);
    fieldDefs.Add(source.Name, NVLAdvFieldTypeToFieldType(source.FieldType), source.Size, source.Required);
  }
}

// The reverse direction does raise 30289 for an unmapped type, after the fields before it have
// been added.
void ConvertFieldDefsToAdvFieldDefs(const vcl::TFieldDefs& fieldDefs, TNVLAdvFieldDefs& advFieldDefs) {
  advFieldDefs.Clear();
  for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
    const vcl::TFieldDef& source = *fieldDefs.Items(i);
    advFieldDefs.Add(source.Name, FieldTypeToNVLAdvFieldType(source.DataType), source.Size, source.Required);
  }
}

// Temporary and MaxIndexedSizes are not carried over, so converting there and back does not
// restore them.
void ConvertAdvIndexDefsToIndexDefs(const TNVLAdvIndexDefs& advIndexDefs, vcl::TIndexDefs& indexDefs) {
  indexDefs.Clear();
  for (int32_t i = 0; i < advIndexDefs.GetCount(); ++i) {
    const TNVLAdvIndexDef& source = *advIndexDefs.GetDef(i);
    vcl::TIndexDef* def = indexDefs.AddIndexDef();
    def->Name = source.Name;
    def->Fields = source.Fields;
    def->DescFields = source.DescFields;
    def->CaseInsFields = source.CaseInsFields;
    def->Options = source.Options;
  }
}

// Every index arrives as not temporary, and its sizes are left to the default of Add.
void ConvertIndexDefsToAdvIndexDefs(const vcl::TIndexDefs& indexDefs, TNVLAdvIndexDefs& advIndexDefs) {
  advIndexDefs.Clear();
  for (int32_t i = 0; i < indexDefs.Count(); ++i) {
    const vcl::TIndexDef& source = *indexDefs.Items(i);
    advIndexDefs.Add(source.Name, source.Fields, source.Options, false, source.DescFields,
                     source.CaseInsFields);
  }
}

// --- Public <-> engine definitions ---

void ConvertAdvFieldDefsToNVLFieldDefs(const TNVLAdvFieldDefs& advFieldDefs, TNVLFieldDefs& nvlFieldDefs,
                                       const TNVLIndexDefs& nvlIndexDefs, TNVLConstraintDefs& constraintDefs,
                                       bool withoutConstraints) {
  // Both destinations are emptied first, so constraints gathered earlier in constraintDefs do not
  // survive the call.
  nvlFieldDefs.Clear();
  constraintDefs.Clear();
  for (int32_t i = 0; i < advFieldDefs.GetCount(); ++i) {
    const TNVLAdvFieldDef& source = *advFieldDefs.GetDef(i);
    TNVLFieldDef* def = nvlFieldDefs.AddCreated();
    def->SetName(Cut255(source.Name));
    def->SetFieldDefDataType(source.FieldType, source.Size);
    def->BlobCompressionAlgorithm =
        ConvertCompressionAlgorithmToNVLCompressionAlgorithm(source.BLOBCompressionAlgorithm);
    def->BlobCompressionMode = source.BLOBCompressionMode;
    // A zero or negative block size is replaced by the default instead of being passed on.
    def->BlobBlockSize = source.BLOBBlockSize > 0 ? source.BLOBBlockSize : DefaultBLOBBlockSize;
    def->AutoincIncrement = source.AutoincIncrement;
    def->AutoincInitialValue = source.AutoincInitialValue;
    def->AutoincMinValue = source.AutoincMinValue;
    def->AutoincMaxValue = source.AutoincMaxValue;
    def->AutoincCycled = source.AutoincCycled;
    def->DefaultValue->Assign(*source.DefaultValue, true);
    // Skips just the constraints that come from the field itself; those derived from indexes are
    // still added after the loop.
    if (withoutConstraints) continue;
    if (source.Required) constraintDefs.AddNotNull()->SetNames(source.Name, std::string(), std::string());
    // One check holds both limits. It is created when at least one is set, and the other is then
    // copied as null: a minimum of 1 without a maximum gives the pair 1 and null.
    if (!source.MinValue->GetIsNull() || !source.MaxValue->GetIsNull()) {
      TNVLConstraintDefCheck* check = constraintDefs.AddCheck();
      check->SetNames(source.Name, std::string(), std::string());
      check->MinValue->Assign(*source.MinValue, true);
      check->MaxValue->Assign(*source.MaxValue, true);
    }
  }
  // nvlIndexDefs has to be complete by now, because the constraints copy index names and object
  // IDs. They follow all field constraints in the list.
  for (int32_t i = 0; i < nvlIndexDefs.GetCount(); ++i)
    AddConstraintForIndex(*nvlIndexDefs.GetDef(i), constraintDefs);
}

// Works in two passes: the first creates one public definition per visible field, the second folds
// the constraints into them. Position i must mean the same field in visibleFieldDefs and
// advFieldDefs, since the second pass uses one index for both.
void ConvertNVLFieldDefsToAdvFieldDefs(const TNVLFieldDefs& visibleFieldDefs,
                                       const TNVLFieldDefs& allFieldDefs,
                                       const TNVLConstraintDefs& constraintDefs,
                                       TNVLAdvFieldDefs& advFieldDefs) {
  advFieldDefs.Clear();
  for (int32_t i = 0; i < visibleFieldDefs.GetCount(); ++i) {
    const TNVLFieldDef& source = *visibleFieldDefs.GetDef(i);
    TNVLAdvFieldDef* def = advFieldDefs.AddFieldDef();
    def->Name = source.Name();
    def->FieldID = source.ObjectID;
    def->FieldType = source.AdvancedFieldType;
    // A GUID column reports size 0, whatever size the engine definition holds.
    def->Size = source.AdvancedFieldType == aftGuid ? 0 : source.Size;
    def->AutoincIncrement = source.AutoincIncrement;
    def->AutoincInitialValue = source.AutoincInitialValue;
    def->AutoincMinValue = source.AutoincMinValue;
    def->AutoincMaxValue = source.AutoincMaxValue;
    def->AutoincCycled = source.AutoincCycled;
    def->BLOBCompressionAlgorithm = ConvertNVLCompressionAlgorithmToCompressionAlgorithm(
        static_cast<TNVLCompressionAlgorithm>(source.BlobCompressionAlgorithm));
    def->BLOBCompressionMode = source.BlobCompressionMode;
    def->BLOBBlockSize = source.BlobBlockSize;
    def->DefaultValue->Assign(*source.DefaultValue, true);
  }
  for (int32_t c = 0; c < constraintDefs.GetCount(); ++c) {
    const TNVLConstraintDef& constraint = *constraintDefs.GetDef(c);
    const bool notNull = constraint.ConstraintType == ctNotNull;
    // Primary key and unique constraints belong to indexes and have no place in a field
    // definition; `continue` moves on to the next constraint. A kind that is not listed raises,
    // which leaves the destination without the remaining constraints.
    switch (constraint.ConstraintType) {
      case ctPK:
      case ctUnique:
        continue;
      case ctNotNull:
      case ctCheck:
        break;
      default:
        throw ENVLException(30039, "Not implemented yet");
    }
    // The target is looked up among all fields, not just the visible ones, so a constraint on a
    // hidden field is passed over quietly below. An error is raised only when the field exists
    // nowhere.
    const int32_t n = allFieldDefs.GetDefNumberByObjectId(constraint.TargetObjectID);
    if (n < 0)
      throw ENVLException(notNull ? 30032 : 30031, "Field #%d not found", {constraint.TargetObjectID});
    const int32_t objectID = allFieldDefs.GetDef(n)->ObjectID;
    for (int32_t i = 0; i < visibleFieldDefs.GetCount(); ++i) {
      // The loop goes on after a match, so every visible entry with this object ID receives the
      // constraint.
      if (visibleFieldDefs.GetDef(i)->ObjectID != objectID) continue;
      TNVLAdvFieldDef& def = *advFieldDefs.GetDef(i);
      if (notNull) {
        def.Required = true;
      } else {
        // The cast holds because the switch above lets through nothing but ctNotNull and ctCheck.
        // If a field has several checks, the limits of the last one remain.
        const auto& check = static_cast<const TNVLConstraintDefCheck&>(constraint);
        def.MinValue->Assign(*check.MinValue, true);
        def.MaxValue->Assign(*check.MaxValue, true);
      }
    }
  }
}

// More lenient than the conversion to public definitions: constraint kinds other than not-null are
// ignored, and one whose field cannot be found is skipped without an error.
void ConvertNVLFieldDefsToFieldDefs(const TNVLFieldDefs& nvlFieldDefs,
                                    const TNVLConstraintDefs& constraintDefs, vcl::TFieldDefs& fieldDefs) {
  fieldDefs.Clear();
  for (int32_t i = 0; i < nvlFieldDefs.GetCount(); ++i) {
    const TNVLFieldDef& source = *nvlFieldDefs.GetDef(i);
    const vcl::TFieldType type = NVLAdvFieldTypeToFieldType(source.AdvancedFieldType);
    // Size is passed on only for declared types that take one, and not for a type that maps to
    // ftGuid; an integer column therefore gets 0.
    const int32_t size =
        IsSizebleFieldType(source.AdvancedFieldType) && type != vcl::ftGuid ? source.Size : 0;
    fieldDefs.Add(source.Name(), type, size, false);
  }
  for (int32_t c = 0; c < constraintDefs.GetCount(); ++c) {
    const TNVLConstraintDef& constraint = *constraintDefs.GetDef(c);
    if (constraint.ConstraintType != ctNotNull) continue;
    const int32_t n = nvlFieldDefs.GetDefNumberByObjectId(constraint.TargetObjectID);
    if (n < 0) continue;
    // The framework list has no object IDs, so the step from constraint to framework field goes
    // through the field name.
    const int32_t at = fieldDefs.IndexOf(nvlFieldDefs.GetDef(n)->Name());
    if (at < 0) continue;
    vcl::TFieldDef& def = *fieldDefs.Items(at);
    // An auto-increment field stays optional in spite of its not-null constraint, so that the
    // framework does not demand a value for a column that is numbered automatically.
    if (def.DataType != vcl::ftAutoInc) def.Required = true;
  }
}

// The fields named by the index must already be in fieldDefs, otherwise FillNVLIndexDef raises
// 20050.
void ConvertAdvIndexDefToNVLIndexDef(const TNVLAdvIndexDef& advIndexDef, TNVLIndexDef& nvlIndexDef,
                                     const vcl::TFieldDefs& fieldDefs) {
  FillNVLIndexDef(nvlIndexDef, advIndexDef.Name, advIndexDef.Fields, advIndexDef.Options,
                  advIndexDef.Temporary, advIndexDef.DescFields, advIndexDef.CaseInsFields,
                  advIndexDef.MaxIndexedSizes, fieldDefs);
}

void ConvertAdvIndexDefsToNVLIndexDefs(const TNVLAdvIndexDefs& advIndexDefs, TNVLIndexDefs& nvlIndexDefs,
                                       const vcl::TFieldDefs& fieldDefs) {
  // Each definition is added to the list before it is filled, so an error on one index leaves that
  // one, partly filled, as the last element.
  nvlIndexDefs.Clear();
  for (int32_t i = 0; i < advIndexDefs.GetCount(); ++i)
    ConvertAdvIndexDefToNVLIndexDef(*advIndexDefs.GetDef(i), *nvlIndexDefs.AddCreated(), fieldDefs);
}

// Rebuilds the text lists from the columns. Column A with size 20 and descending column B with
// size 10 give Fields "A;B", DescFields "B" and MaxIndexedSizes "20;10".
void ConvertNVLIndexDefsToAdvIndexDefs(const TNVLIndexDefs& nvlIndexDefs, TNVLAdvIndexDefs& advIndexDefs) {
  advIndexDefs.Clear();
  for (int32_t i = 0; i < nvlIndexDefs.GetCount(); ++i) {
    const TNVLIndexDef& source = *nvlIndexDefs.GetDef(i);
    TNVLAdvIndexDef* def = advIndexDefs.AddIndexDef();
    def->Name = source.Name();
    for (const auto& column : source.Columns) {
      AppendName(def->Fields, column->FieldName);
      if (column->Descending) AppendName(def->DescFields, column->FieldName);
      if (column->CaseInsensitive) AppendName(def->CaseInsFields, column->FieldName);
      // Written for every column, the default size included, because FillNVLIndexDef reads the
      // sizes by position; a skipped entry would shift the later ones to the wrong fields.
      AppendName(def->MaxIndexedSizes, std::to_string(column->MaxIndexedSize));
    }
    // Only these two options are set. Descending and case-insensitive columns are expressed by the
    // name lists, even if the index was first defined through the options for all columns.
    if (source.Unique) def->Options |= vcl::ixUnique;
    if (source.Primary) def->Options |= vcl::ixPrimary;
    def->Temporary = source.Temporary;
  }
}

}  // namespace nvl
