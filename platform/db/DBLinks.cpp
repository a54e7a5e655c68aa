// Data sources, data links and the master/detail link.
#include <algorithm>

#include "platform/db/DB.h"

namespace vcl {

// ---------------------------------------------------------------------------
// TDataSource
// ---------------------------------------------------------------------------

VCL_DEFINE_CLASS_INFO(TDataSource, TComponent, [](TPropertyTable<TDataSource>&) {})

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

// The loop walks a copy because SetDataSource(nullptr) calls back into RemoveDataLink, which
// erases from FDataLinks and would invalidate the iterators.
TDataSource::~TDataSource() {
  for (TDataLink* l : std::vector<TDataLink*>(FDataLinks)) l->SetDataSource(nullptr);
  if (FDataSet) FDataSet->RemoveDataSource(this);
}

// Links and data set are let go while the object is still whole, so OnStateChange can still run
// with a usable source. The destructor then deals with whatever is attached at that point.
void TDataSource::BeforeDestruction() {
  TComponent::BeforeDestruction();
  for (TDataLink* l : std::vector<TDataLink*>(FDataLinks)) l->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

// Climbs the master chain: from a data set to the source it follows, then to that source's data
// set. If detail D takes its master from this source, IsLinkedTo(D) is true, so D cannot also
// become this source's data set.
bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const {
  const TDataSet* ds = dataSet;
  while (ds) {
    TDataSource* s = const_cast<TDataSet*>(ds)->GetDataSource();
    if (!s) break;
    if (s == this) return true;
    ds = s->DataSet();
  }
  return false;
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  // Tested before the old data set is detached, so a refused assignment has changed nothing.
  if (dataSet && IsLinkedTo(dataSet)) DatabaseError(dbmsg::SCircularDataLink, this);
  if (FDataSet) {
    FDataSet->RemoveDataSource(this);
    RemoveFreeNotification(FDataSet);
  }
  FDataSet = dataSet;
  if (FDataSet) {
    FDataSet->AddDataSource(this);
    FreeNotification(FDataSet);
  }
  UpdateState();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FDataSet) SetDataSet(nullptr);
}

void TDataSource::SetEnabled(bool value) {
  FEnabled = value;
  UpdateState();
}

void TDataSource::UpdateState() {
  // A disabled source reports dsInactive whatever its data set is doing, and its links go inactive
  // with it.
  SetState(FEnabled && FDataSet ? FDataSet->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState value) {
  if (FState == value) return;
  // Stored before the links are told, because they read State() back while handling deUpdateState.
  FState = value;
  NotifyDataLinks(deUpdateState, 0);
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
  // A link that leaves during the walk (a detail closed by an event) is skipped.
  for (TDataLink* l : std::vector<TDataLink*>(FDataLinks))
    if (std::find(FDataLinks.begin(), FDataLinks.end(), l) != FDataLinks.end()) l->DataEvent(event, info);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // Handled ahead of the inactive test below, since this event is what brings a source out of
  // dsInactive.
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (FState == dsInactive) return;
  NotifyDataLinks(event, info);
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      // For these two events `info` carries a field pointer, and null stands for the record as a
      // whole.
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  FDataLinks.push_back(link);
  // The data set is asked to recount its buffers when a link joins or leaves, as links differ in
  // how many records they show.
  if (FDataSet) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  auto it = std::find(FDataLinks.begin(), FDataLinks.end(), link);
  if (it != FDataLinks.end()) FDataLinks.erase(it);
  if (FDataSet) FDataSet->UpdateBufferCount();
}

// ---------------------------------------------------------------------------
// TDataLink
// ---------------------------------------------------------------------------

TDataLink::~TDataLink() {
  // Detaches by hand instead of through SetDataSource, which would go on to UpdateState and call
  // ActiveChanged and EditingChanged on a link whose derived part is already destroyed.
  if (FDataSource) {
    FDataSource->RemoveDataLink(this);
    FDataSource = nullptr;
  }
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == FDataSource) return;
  if (FDataSource) FDataSource->RemoveDataLink(this);
  FDataSource = source;
  if (FDataSource) FDataSource->AddDataLink(this);
  UpdateState();
}

void TDataLink::UpdateState() {
  SetActive(FDataSource && FDataSource->State() != dsInactive);
  const TDataSetState s = FDataSource ? FDataSource->State() : dsInactive;
  // Entering search keys counts as editing too; ReadOnly keeps the flag false in all three states.
  SetEditing((s == dsEdit || s == dsInsert || s == dsSetKey) && !ReadOnly);
}

void TDataLink::SetActive(bool value) {
  if (FActive == value) return;
  FActive = value;
  // The window is settled before ActiveChanged runs, so a handler there sees a usable
  // ActiveRecord.
  if (value)
    UpdateRange();
  else
    FFirstRecord = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (FEditing == value) return;
  FEditing = value;
  EditingChanged();
}

void TDataLink::SetBufferCount(int32_t value) {
  value = std::max(value, 1);
  if (value == FBufferCount) return;
  FBufferCount = value;
  if (FActive) {
    // The first call fits the window to the new size. The second repeats it because the recount in
    // between may change the data set's buffers, on which the limits depend.
    UpdateRange();
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

// Moves the window as little as needed to keep the active record inside it and the window inside
// the data set's buffers. With active record 7, 5 link buffers and 10 data set buffers, lo is 3
// and hi is 5: a first record of 0 becomes 3, and 9 becomes 5.
void TDataLink::UpdateRange() {
  const TDataSet* ds = DataSet();
  if (!ds) return;
  int32_t lo = ds->FActiveRecord - FBufferCount + 1;
  if (lo < 0) lo = 0;
  int32_t hi = ds->FBufferCount - FBufferCount;
  if (hi < 0) hi = 0;
  if (hi > ds->FActiveRecord) hi = ds->FActiveRecord;
  if (FFirstRecord < lo) FFirstRecord = lo;
  if (FFirstRecord > hi) FFirstRecord = hi;
}

int32_t TDataLink::ActiveRecord() const {
  const TDataSet* ds = DataSet();
  // In dsSetKey the link shows a single row of key values, so the row is 0 here and RecordCount
  // returns 1.
  if (!ds || FDataSource->State() == dsSetKey) return 0;
  return ds->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int32_t value) {
  TDataSet* ds = DataSet();
  // `value` is a row of the window. With the window starting at 3, row 2 means record 5, clamped
  // to the last loaded record.
  if (ds && FDataSource->State() != dsSetKey) ds->FActiveRecord = std::clamp(value + FFirstRecord, 0, std::max(ds->FRecordCount - 1, 0));
}

int32_t TDataLink::RecordCount() const {
  const TDataSet* ds = DataSet();
  if (!ds) return 0;
  if (FDataSource->State() == dsSetKey) return 1;
  return std::min(ds->FRecordCount, FBufferCount);
}

bool TDataLink::Edit() {
  if (!ReadOnly && FDataSource && FDataSource->State() == dsBrowse) DataSet()->Edit();
  // Reports the flag that UpdateState maintains, so the answer is false if the data set did not
  // reach an editing state.
  return FEditing;
}

// While FUpdating is set, DataEvent drops field and record changes, so the writes UpdateData makes
// do not come back as RecordChanged. The flag is cleared on an exception too, or the link would
// stay deaf.
void TDataLink::UpdateRecord() {
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::DataSetScrolled(int32_t distance) {
  (void)distance;
  DataSetChanged();
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int32_t moved = 0;
      if (FDataSource->State() != dsSetKey) {
        // The ring shifted by `info` buffers; the window follows its records,
        // then is pulled back around the active record.
        const int32_t before = FFirstRecord + (event == deDataSetScroll ? static_cast<int32_t>(info) : 0);
        FFirstRecord = before;
        UpdateRange();
        // How far the clamp pushed the window beyond the ring's own shift. If the first record is
        // 3, `info` is -1 and lo is 3, `before` is 2 and `moved` is 1.
        moved = FFirstRecord - before;
      }
      if (event == deDataSetChange)
        DataSetChanged();
      else if (event == deDataSetScroll)
        DataSetScrolled(moved);
      else
        LayoutChanged();
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// TMasterDataLink
// ---------------------------------------------------------------------------

TMasterDataLink::TMasterDataLink(TDataSet* dataSet) : FDetail(dataSet) {}

void TMasterDataLink::SetFieldNames(const std::string& value) {
  if (value == FFieldNames) return;
  FFieldNames = value;
  // Run even though activity has not changed, because it resolves the new names and informs the
  // detail.
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    try {
      DataSet()->GetFieldList(FFields, FFieldNames);
    } catch (...) {
      // A partly filled list must not survive, since a non-empty FFields means a working link
      // elsewhere.
      FFields.clear();
      throw;
    }
  }
  // A closed or dying detail is left alone. Otherwise a usable master with linking fields triggers
  // OnMasterChange, and a closed master or an empty field list triggers OnMasterDisable.
  if (FDetail->Active() && !FDetail->IsDestroying()) {
    if (Active() && !FFields.empty()) {
      if (OnMasterChange) OnMasterChange(*this);
    } else if (OnMasterDisable) {
      OnMasterDisable(*this);
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (FDetail->Active()) FDetail->CheckBrowseMode();
}

// A null field means the whole record changed and passes the filter; a single field matters to the
// detail when it is one of the linking fields.
void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() != dsSetKey && FDetail->Active() && !FFields.empty() &&
      (!field || std::find(FFields.begin(), FFields.end(), field) != FFields.end()) && OnMasterChange)
    OnMasterChange(*this);
}

}  // namespace vcl
