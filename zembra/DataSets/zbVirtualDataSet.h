// The virtual data set: a data set of the platform's framework that keeps no
// rows of its own. A key data set drives navigation (every record is one key
// row; moving, counting, bookmarks and Locate happen there), and any number of
// source data sets contribute the fields, each joined to the key row by a key:
// the source's key field equals the value of one link field of the key row.
//
// Record buffer: the data area (for every data field numbered 1 or more that is
// not a BLOB, in field-number order, a null byte and the field's native bytes),
// then the calculated area at the fields' offsets, then the record info (the
// bookmark flag and a 4-byte id of a key-data-set bookmark). BLOB values live in
// per-record buffers that are loaded on demand and written on post.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/classes/Classes.h"
#include "platform/classes/Lists.h"
#include "platform/db/DB.h"

namespace zb {

class TzbCustomVirtualDataSet;

namespace zbVirtualDataSet {

// One mapped field of a source.
class TFieldInfo {
 public:
  std::string VirtualFieldName;   // the unique name in the virtual data set
  std::string OriginalFieldName;  // the alias that was asked for
  std::string SourceFieldName;    // the field in the source
  int32_t SourceFieldIndex = -1;  // its index among the source's fields, set at open
};

// The stream CreateBlobStream hands out: it reads the record's BLOB buffer and,
// when written, replaces that buffer as it is closed.
class TzbBlobStream : public vcl::TMemoryStream, public vcl::IBlobStreamClose {
 public:
  TzbBlobStream(vcl::TBlobField* field, TzbCustomVirtualDataSet* dataSet, vcl::TBlobStreamMode mode);
  ~TzbBlobStream() override;
  int32_t Write(const void* buffer, int32_t count) override;
  void SetSize(int64_t newSize) override;
  using vcl::TMemoryStream::Seek;
  // Stores a written content into the field's buffer and tells the links.
  void Close() override;

 private:
  vcl::TBlobField* FField;
  TzbCustomVirtualDataSet* FDataSet;
  vcl::TBlobStreamMode FMode;
  bool FOpened = false;
  bool FModified = false;
};

}  // namespace zbVirtualDataSet

// One source data set with its key and its mapped fields.
class TDataSetInfo {
 public:
  TDataSetInfo(vcl::TDataSet* sourceDataSet, std::string keyFieldName, std::string keyDataSetFieldName)
      : FSourceDataSet(sourceDataSet),
        FKeyFieldName(std::move(keyFieldName)),
        FKeyDataSetFieldName(std::move(keyDataSetFieldName)) {}

  vcl::TDataSet* SourceDataSet() const { return FSourceDataSet; }
  const std::string& KeyFieldName() const { return FKeyFieldName; }
  const std::string& KeyDataSetFieldName() const { return FKeyDataSetFieldName; }
  int32_t GetFieldCount() const { return static_cast<int32_t>(FFields.size()); }
  zbVirtualDataSet::TFieldInfo* GetFields(int32_t index) const;
  // The source's field of mapping `index` (known once the data set has opened).
  vcl::TField* GetSourceField(int32_t index) const;

 private:
  friend class TzbCustomVirtualDataSet;
  vcl::TDataSet* FSourceDataSet;
  std::string FKeyFieldName;
  std::string FKeyDataSetFieldName;
  std::vector<std::unique_ptr<zbVirtualDataSet::TFieldInfo>> FFields;
};

// A lookup field added on top of the mapped fields.
class TCustomLookupFieldDef {
 public:
  std::string Name;
  vcl::TDataSet* LookupDataSet = nullptr;
  std::string KeyFields;
  std::string LookupKeyFields;
  std::string LookupResultField;
  vcl::TFieldType FieldType = vcl::ftUnknown;
  int32_t Size = 0;
  std::string RealName;  // the unique field name given at open
};

// The BLOB buffers of one record buffer, by upper-cased field name.
class TzbBlobFieldData {
 public:
  explicit TzbBlobFieldData(TzbCustomVirtualDataSet* dataSet) : FDataSet(dataSet) {}
  // The field's content for the record in view (cached, or loaded from the
  // source row); `stream` is emptied first.
  void GetBlobData(vcl::TField* field, vcl::TStream& stream);
  // Replaces the field's buffer of the record in view with the stream's content.
  void SetBlobData(vcl::TField* field, vcl::TStream& stream);
  // Writes the cached buffers of one source's fields into its current row,
  // when they belong to `buffer`.
  void StoreBlobDataFromBuffers(int32_t dataSetIndex, const uint8_t* buffer);
  bool IsBlobFieldNull(vcl::TField* field);
  void Clear() { FBuffers.clear(); }
  // Drops the buffers when they belong to `buffer` (which is being refilled).
  void Release(const uint8_t* buffer);

 private:
  std::optional<std::string> LoadBlobDataToBuffer(vcl::TField* field);
  void Own(const uint8_t* buffer);
  TzbCustomVirtualDataSet* FDataSet;
  std::map<std::string, std::string> FBuffers;
  const uint8_t* FFieldBuffer = nullptr;
};

enum TDataSetPosition : uint8_t { posBOF, posEOF, posNormal };

using TOnCreateRecordEvent = std::function<void(vcl::TObject* sender, vcl::TDataSet* dataSet, int32_t& newRecordId)>;
using TOnDeleteRecordEvent =
    std::function<void(vcl::TObject* sender, vcl::TDataSet* dataSet, int32_t recordId, bool& deleteRecord)>;

class TzbCustomVirtualDataSet : public vcl::TDataSet {
 public:
  explicit TzbCustomVirtualDataSet(vcl::TComponent* owner);
  ~TzbCustomVirtualDataSet() override;
  void BeforeDestruction() override;

  // ---- configuration
  // Adds a source: its key field `keyField` equals the key row's `keyDataSetField`;
  // fields[i] is shown under a unique name made from aliases[i].
  TDataSetInfo* AddDataSet(vcl::TDataSet* dataSet, const std::string& keyField, const std::string& keyDataSetField,
                           const vcl::TStrings& dataSetFields, const vcl::TStrings& fieldAliases);
  void RemoveDataSet(vcl::TDataSet* dataSet);
  void RemoveAllDataSets();
  int32_t FindDataSet(const vcl::TDataSet* dataSet) const;
  int32_t GetDataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
  int32_t DataSetCount() const { return GetDataSetCount(); }
  vcl::TDataSet* GetDataSets(int32_t index) const { return GetDataSetInfo(index)->SourceDataSet(); }
  vcl::TDataSet* DataSets(int32_t index) const { return GetDataSets(index); }
  TDataSetInfo* GetDataSetInfo(int32_t index) const;
  TDataSetInfo* DataSetInfo(int32_t index) const { return GetDataSetInfo(index); }

  vcl::TDataSet* KeyDataSet() const { return FKeyDataSet; }
  void SetKeyDataSet(vcl::TDataSet* value);
  bool KeyDataSetReadOnly = true;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);

  void AddCustomCalcField(const std::string& name, vcl::TFieldType dataType, int32_t size);
  void RemoveCustomCalcField(const std::string& name);
  vcl::TFieldDef* FindCustomCalcField(const std::string& name) const;
  vcl::TFieldDefs& CustomCalcFields() const { return *FCustomCalcFields; }
  void AddCustomLookupField(const std::string& name, vcl::TFieldType dataType, int32_t size,
                            const std::string& keyFields, const std::string& lookupKeyFields,
                            const std::string& lookupResultField, vcl::TDataSet* lookupDataSet);
  const std::vector<std::unique_ptr<TCustomLookupFieldDef>>& CustomLookupFields() const {
    return FCustomLookupFields;
  }

  vcl::TField* GetFieldFromDataSet(int32_t dataSetIndex, int32_t fieldIndex) const;
  // Raises the database error "Поле \"%s\" не найдено" when no mapping has the name.
  void GetDataSetFromField(const std::string& fieldName, int32_t& dataSetIndex, int32_t& fieldIndex) const;
  std::string GetUniqueFieldName(const std::string& originalFieldName) const;

  TOnCreateRecordEvent OnCreateRecord;
  TOnDeleteRecordEvent OnDeleteRecord;
  vcl::TDataSetNotifyEvent OnCustomCalcFields;

  // ---- overridden framework operations
  bool IsCursorOpen() const override;
  int64_t RecordCount() override;
  int64_t RecNo() override;
  void SetRecNo(int64_t value) override;
  int32_t RecordSize() const override { return FRecordSize; }
  bool BookmarkValid(const vcl::TBookmark& bookmark) override;
  int32_t CompareBookmarks(const vcl::TBookmark& a, const vcl::TBookmark& b) override;
  bool GetFieldData(vcl::TField* field, void* buffer) override;
  using vcl::TDataSet::GetFieldData;
  void SetFieldData(vcl::TField* field, const void* buffer) override;
  using vcl::TDataSet::SetFieldData;
  std::unique_ptr<vcl::TStream> CreateBlobStream(vcl::TField* field, vcl::TBlobStreamMode mode) override;
  bool GetCanModify() override { return FCanModify; }
  bool Locate(const std::string& keyFields, const vcl::Variant& keyValues, vcl::TLocateOptions options) override;
  vcl::Variant Lookup(const std::string& keyFields, const vcl::Variant& keyValues,
                      const std::string& resultFields) override;
  void SetFiltered(bool value) override;
  void SetOnFilterRecord(vcl::TFilterRecordEvent value) override;
  void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

 protected:
  friend class TzbBlobFieldData;
  friend class zbVirtualDataSet::TzbBlobStream;

  // ---- new overridable operations
  virtual bool LocateRecord(const std::string& keyFields, const vcl::Variant& keyValues,
                            vcl::TLocateOptions options, bool syncCursor);
  virtual std::string GetKeyDataSetFieldLocateFor(const std::string& fieldName);
  virtual void DoCreateRecord(vcl::TDataSet* dataSet, int32_t& recordId);
  virtual void DoDeleteRecord(vcl::TDataSet* dataSet, int32_t recordId, bool& deleteRecord);

  uint8_t* AllocRecordBuffer() override;
  void FreeRecordBuffer(uint8_t*& buffer) override;
  vcl::TGetResult GetRecord(uint8_t* buffer, vcl::TGetMode mode, bool doCheck) override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  void CreateFields() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(uint8_t* buffer) override;
  void InternalSetToRecord(uint8_t* buffer) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalAddRecord(const uint8_t* buffer, bool append) override;
  vcl::TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) override;
  void SetBookmarkFlag(uint8_t* buffer, vcl::TBookmarkFlag flag) override;
  void GetBookmarkData(const uint8_t* buffer, uint8_t* data) override;
  void SetBookmarkData(uint8_t* buffer, const uint8_t* data) override;
  void ClearCalcFields(uint8_t* buffer) override;
  void GetCalcFields(uint8_t* buffer) override;
  void DoOnCalcFields() override;

  // The key data set's filter handler: the virtual data set's OnFilterRecord
  // sees the key row being tested.
  void DoFilterRecord(vcl::TDataSet& dataSet, bool& accept);
  // Writes a record buffer into the sources (-1: every source that has the row).
  void UpdateRecordData(uint8_t* buffer, int32_t dataSetIndex);
  // Fills a buffer from the sources' rows for the key row in view.
  void GetRecordData(uint8_t* buffer);
  // Fills a buffer from the rows of the given link values, one per source.
  void GetRecordData(const std::vector<vcl::Variant>& keyValues, uint8_t* buffer);
  uint8_t* GetActiveRecBuf() const;
  TzbBlobFieldData& BlobData() { return *FBlobData; }
  // Where the virtual cursor stands: a descendant that moves the key data set
  // itself puts the cursor on the key row (posNormal) or before it (posBOF).
  void SetVirtualPosition(TDataSetPosition value) { FPosition = value; }

 private:
  struct TSlot {
    vcl::TField* Field = nullptr;  // the virtual field; nullptr when it does not exist
    int32_t Offset = -1;           // position of its null byte, -1 for a BLOB
  };
  void KeyDataSetBeforeClose(vcl::TDataSet& dataSet);
  void FreeAllocatedBookmarks();
  void InternalGetBookmark(uint8_t* buffer);
  vcl::TField* KeyLinkField(const TDataSetInfo& info) const;
  vcl::Variant KeyLinkValue(const TDataSetInfo& info) const;
  bool LocateSource(vcl::TDataSet* source, const std::string& keyField, const vcl::Variant& key) const;
  void InstallKeyFilter();
  const std::vector<TSlot>& Slots(int32_t dataSetIndex) const { return FSlots[static_cast<size_t>(dataSetIndex)]; }

  std::vector<std::unique_ptr<TDataSetInfo>> FDataSets;
  int32_t FRecBufSize = 0;
  int32_t FRecInfoOfs = 0;
  int32_t FRecordSize = 0;
  bool FReadOnly = false;
  vcl::TDataSet* FKeyDataSet = nullptr;
  bool FCanModify = false;
  std::unique_ptr<vcl::TFieldDefs> FCustomCalcFields;
  std::vector<std::string> FCustomCalcNames;  // the unique names the definitions got at open
  bool FCustomCalcFieldsState = false;
  uint8_t* FCustomCalcFieldsBuffer = nullptr;
  vcl::TStringList FUniqueFieldNames;
  std::vector<std::unique_ptr<TCustomLookupFieldDef>> FCustomLookupFields;
  // Key-data-set bookmarks handed to record buffers, by id; ids are never reused.
  std::map<uint32_t, vcl::TBookmark> FAllocatedBookmarks;
  uint32_t FLastBookmarkId = 0;
  std::unique_ptr<TzbBlobFieldData> FBlobData;
  TDataSetPosition FPosition = posBOF;
  // Per source, per mapping: where its value lives in the data area.
  std::vector<std::vector<TSlot>> FSlots;
  std::vector<int32_t> FFieldOffsets;  // by field number
  uint8_t* FFilterBuffer = nullptr;    // the key row under a filter test
};

// The virtual data set for direct use.
class TzbVirtualDataSet : public TzbCustomVirtualDataSet {
 public:
  explicit TzbVirtualDataSet(vcl::TComponent* owner) : TzbCustomVirtualDataSet(owner) {}
};

}  // namespace zb
