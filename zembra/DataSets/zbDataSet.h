// Unit zbDataSet: the object data set. Domain objects shown as records: the key
// data set is an object query that the object database opens and translates,
// with the query information that describes its columns. In editable mode (an
// object id selected, not ReadOnly) every object node of the query contributes
// its class table as a source, and edits go straight into the class tables; in
// read-only mode the key data set alone is the source.
//
// Refresh: a change posted to a class table reaches every open object data set
// through the object database's listeners; a data set only marks itself, and
// the application's idle moment refreshes every marked data set.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DB.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/Core/zbDatabase.h"
#include "zembra/Core/zbQueryInfo.h"
#include "zembra/DataSets/zbVirtualDataSet.h"

namespace zb {

enum TzbDataSetOption : uint8_t {
  dsoExposeIdField = 0,
  dsoExposeObjectIdField = 1,
  dsoExposeObjectIdFields = 2,
  dsoShowClassNames = 3,
  dsoCreateChildObjects = 4,
  dsoDeleteChildObjects = 5,
};
// A set of TzbDataSetOption: bit n for ordinal n.
using TzbDataSetOptions = uint32_t;
constexpr TzbDataSetOptions DataSetOptions(std::initializer_list<TzbDataSetOption> options) {
  TzbDataSetOptions r = 0;
  for (TzbDataSetOption o : options) r |= 1u << o;
  return r;
}
constexpr bool HasOption(TzbDataSetOptions options, TzbDataSetOption o) { return (options >> o) & 1u; }

class TzbDataSet;

// The value of the "Name=Value" line of that name (without regard to case), empty when none.
std::string ParamValue(const vcl::TStringList& params, const std::string& name);
// Replaces that line's value, or adds the line.
void SetParamValue(vcl::TStringList& params, const std::string& name, const std::string& value);

using TAddObjectEvent = std::function<void(TzbDataSet* Sender, int32_t& NewObject, bool& Cancel)>;
using TCreateObjectEvent = std::function<void(TzbDataSet* Sender, const TzbRef<IzbObject>& AObject, bool& Cancel)>;
namespace zbDataSet {
using TDeleteObjectEvent = std::function<void(TzbDataSet* Sender, const TzbRef<IzbObject>& AObject)>;
}
using TRemoveObjectEvent = std::function<void(TzbDataSet* Sender, const TzbRef<IzbObject>& AObject, bool& ACancel,
                                              bool& ADeleteObject)>;

// One calculated attribute shown as a field.
class TCalcAttributeInfo {
 public:
  TModelAttribute* ModelAttribute = nullptr;
  std::string ObjectName;  // the query node it belongs to
  vcl::TField* Field = nullptr;
  std::string FieldName;
};

class TzbDataSet : public TzbCustomVirtualDataSet, public IDataSetChangeListener, public IzbModelDataSet {
 public:
  explicit TzbDataSet(vcl::TComponent* owner);
  ~TzbDataSet() override;
  void BeforeDestruction() override;

  // ---- the registry of object data sets (in creation order)
  static int32_t ObjectDataSetCount();
  static TzbDataSet* GetObjectDataSet(int32_t index);

  // ---- properties
  TzbModel* Model() const { return FModel; }
  void SetModel(TzbModel* value);
  const std::string& ModelName() const { return FModelName; }
  void SetModelName(const std::string& value);
  TzbDatabase* Database() const;
  bool AutoOpen = false;
  bool AutoRefresh = true;
  TzbDataSet* MasterDataSet() const { return FMasterDataSet; }
  void SetMasterDataSet(TzbDataSet* value);
  const std::string& MasterObjectNameProp() const { return FMasterObjectName; }
  void SetMasterObjectName(const std::string& value);
  const std::string& MasterRelationName() const { return FMasterRelationName; }
  void SetMasterRelationName(const std::string& value);
  TzbDataSetOptions Options() const { return FOptions; }
  void SetOptions(TzbDataSetOptions value);
  // Changes options that do not shape the query without closing.
  void SetOptionsQuietly(TzbDataSetOptions value) { FOptions = value; }
  const std::string& IdFieldName() const { return FIdFieldName; }
  void SetIdFieldName(const std::string& value);
  const std::string& NameSpace() const { return FNameSpace; }
  void SetNameSpace(const std::string& value);
  int32_t MasterObjectId() const { return FMasterObjectId; }
  void SetMasterObjectId(int32_t value);
  const std::string& MasterFieldName() const { return FMasterFieldName; }
  void SetMasterFieldName(const std::string& value);
  bool IsMasterDetail() const { return FMasterDataSet != nullptr; }
  const std::string& RecordIdFieldName() const { return FRecordIdFieldName; }
  const std::string& ObjectIdFieldName() const { return FObjectIdFieldName; }
  const std::string& ClassIdFieldName() const { return FClassIdFieldName; }
  bool ReadOnlyMode() const { return FReadOnlyMode; }
  TSelectQueryInfo* QueryInfo() const { return FQueryInfo.get(); }

  TAddObjectEvent OnAddObject;
  TCreateObjectEvent OnCreateObject;
  zbDataSet::TDeleteObjectEvent OnDeleteObject;
  TRemoveObjectEvent OnRemoveObject;

  // Name=Value lines; a change closes the data set.
  const vcl::TStringList& Params() const { return FParams; }
  void SetParams(const vcl::TStringList& value);
  std::string ParamByName(const std::string& name) const;
  void SetParamByName(const std::string& name, const std::string& value);

  // ---- the current record
  int32_t CurrentRecordId();
  int32_t CurrentObjectId();
  int32_t CurrentClassId();
  TzbRef<IzbObject> CurrentObject();
  // The framework's record search (restart, direction) stays visible beside the
  // search by record id.
  using TzbCustomVirtualDataSet::FindRecord;
  bool FindRecord(int32_t recordId);
  bool FindObject(int32_t objectId);
  void LocateObject(const TzbRef<IzbObject>& object);

  // ---- the query nodes
  int32_t ObjectCount() const;
  std::string ObjectNames(int32_t index) const;
  std::string ObjectClasses(int32_t index) const;
  TzbRef<IzbObject> Objects(int32_t index);
  TzbRef<IzbObject> ObjectByName(const std::string& objectName);
  int32_t ObjectIdByName(const std::string& objectName);
  virtual std::string GetObjectClass(const std::string& objectName) const;

  // ---- master-detail
  std::string GetMasterObjectName() const;
  TModelRelation* MasterRelation() const;
  std::string GetMasterFieldName() const;
  // The key data set's column of an exposed field (empty when none).
  std::string GetKeyDataSetField(const std::string& fieldName) const;

  void DeleteAll();
  void BeginUpdate() { ++FUpdateLockCount; }
  void EndUpdate() { --FUpdateLockCount; }
  bool IsUpdating() const { return FUpdateLockCount > 0; }
  bool RefreshPending() const { return FRefreshPending; }

  // ---- the refresh protocol
  void DataSetChanged(const std::string& tableName, vcl::TDataSet* dataSet) override;
  virtual void Idle();

  bool GetCanModify() override;
  void Loaded() override;
  void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

  // IInterface: the component's lifetime is its owner's business.
  int32_t QueryInterface(const vcl::TGUID&, void** obj) override {
    if (obj) *obj = nullptr;
    return vcl::E_NOINTERFACE;
  }
  int32_t _AddRef() override { return -1; }
  int32_t _Release() override { return -1; }
  // IzbModelDataSet
  vcl::TComponent* GetDataSetComponent() override { return this; }
  TzbModel* GetDataSetModel() override { return FModel; }
  bool GetDataSetActive() override { return Active(); }
  void SetDataSetActive(bool value) override { SetActive(value); }

 protected:
  // Opens the key data set and fills FQueryInfo.
  virtual TzbDataSetPtr OpenDataSet() = 0;
  // The class of the current object; empty here.
  virtual std::string CurrentObjectClassName() { return std::string(); }

  void InternalOpen() override;
  void InternalClose() override;
  void InternalRefresh() override;
  void DoOnCalcFields() override;
  bool LocateRecord(const std::string& keyFields, const vcl::Variant& keyValues, vcl::TLocateOptions options,
                    bool syncCursor) override;
  std::string GetKeyDataSetFieldLocateFor(const std::string& fieldName) override;
  // Writes the record in one object-space transaction: all of it or nothing.
  void InternalPost() override;

  // Close and open of the key data set (the query runs again).
  void RefreshKeyDataSet();
  // After the current record's object is gone: the key data set runs again and
  // stands on the neighbour (the next one at the beginning, else the prior one).
  void RepositionAfterDelete();
  // The text with every ":name" of Params replaced by the value as a literal.
  std::string SetParamValues(const std::string& text) const;
  // The text with ":" + MasterFieldName renamed to the master's key column.
  std::string SetMasterField(const std::string& text) const;
  void CheckModel();
  // Runs `f` inside a transaction of the object space, rolled back on failure.
  void InTransaction(const std::function<void()>& f);
  // Runs a post: marked as posting, inside an update bracket of the object
  // database, so that this data set's own changes do not mark it.
  void Posting(const std::function<void()>& f);
  vcl::TDataSource* MasterDataSource() const { return FMasterDataSource; }
  bool FInPost = false;
  std::unique_ptr<TSelectQueryInfo> FQueryInfo;
  // The exposed fields that hold attributes of the first root node's own object
  // (its class and its ancestors), with those attributes.
  std::vector<std::pair<std::string, TModelAttribute*>> FRootAttributeFields;

 private:
  void KeyDataSetAfterOpen(vcl::TDataSet& dataSet);
  void TakeColumnNames();
  void CreateVirtualFields();
  void AddCalcAttribute(const std::string& objectName, const std::string& name, TModelAttribute* attribute);
  std::string CutAlias(const std::string& alias) const;
  void MasterChanged();
  TObjectInfo* RootNode(const std::string& name) const;
  TzbRef<IzbObject> NodeObject(TObjectInfo* node);
  bool FindInColumn(const std::string& column, int32_t id, const char* missing);
  void CheckQueryInfo() const;
  [[noreturn]] void NotOpen() const;

  TzbModel* FModel = nullptr;
  std::string FModelName;
  vcl::TDataSource* FMasterDataSource = nullptr;
  TzbDataSet* FMasterDataSet = nullptr;
  std::string FMasterObjectName;
  std::string FMasterRelationName;
  int32_t FUpdateLockCount = 0;
  TzbDataSetOptions FOptions = 0;
  std::string FIdFieldName = "Id";
  int32_t FMasterObjectId = 0;
  std::string FNameSpace;
  std::string FRecordIdFieldName, FObjectIdFieldName, FClassIdFieldName;
  vcl::TMasterDataLink FMasterLink;
  // exposed field name -> key-data-set column
  std::vector<std::pair<std::string, std::string>> FKeyDataSetFieldsMap;
  bool FReadOnlyMode = false;
  bool FRefreshPending = false;
  bool FListening = false;
  TzbRef<IzbDatabase> FListeningTo;
  vcl::TStringList FParams;
  std::string FMasterFieldName;
  std::vector<std::unique_ptr<TCalcAttributeInfo>> FCalcAttributes;
  TzbDataSetPtr FOwnedKeyDataSet;
};

}  // namespace zb
