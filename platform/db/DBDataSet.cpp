// The data set: open and close, the record ring, navigation, bookmarks,
// editing, calculated fields, filters and the provider defaults.
//
// The ring: FBuffers holds FBufferCount record buffers followed by one scratch
// buffer (TempBuffer). Buffers 0 .. FRecordCount - 1 hold consecutive records
// of the cursor; FActiveRecord is the one in view; FCurrentRecord is the buffer
// whose record the cursor stands on (-1 when unknown). A fetch always reads into
// FBuffers[FRecordCount] and then rotates it into place, so that a failed fetch
// leaves the ring as it was.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "platform/db/DB.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Endian.h"
#include "platform/ui/Forms.h"

namespace vcl {

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner),
      FFieldDefs(std::make_unique<TFieldDefs>(this)),
      FIndexDefs(std::make_unique<TIndexDefs>(this)),
      FFields(std::make_unique<TFields>(this)) {}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (!FStreamedActive) return;
  FStreamedActive = false;
  try {
    SetActive(true);
  } catch (const std::exception& e) {
    // A designer shows the failure and goes on; a program hears of it.
    if (!IsDesigning()) throw;
    Application().HandleException(this, e);
  }
}

TDataSet::~TDataSet() {
  // Close ran in BeforeDestruction when the data set was freed through Free().
  // A data set deleted without Free() cannot reach its descendant's
  // FreeRecordBuffer any more; its buffers are dropped rather than freed.
  FBuffers.clear();
  FState = dsInactive;
  // The sources are let go without calling back into this half-destroyed data set.
  const std::vector<TDataSource*> sources = std::move(FDataSources);
  FDataSources.clear();
  for (TDataSource* s : sources) {
    s->FDataSet = nullptr;
    s->RemoveFreeNotification(this);
    s->UpdateState();
  }
  while (FFields->Count() > 0) {
    TField* f = (*FFields)[FFields->Count() - 1];
    FFields->Remove(f);
    f->FDataSet = nullptr;
    f->Free();
  }
}

void TDataSet::BeforeDestruction() {
  TComponent::BeforeDestruction();
  if (Active() || FState == dsOpening) {
    try {
      Close();
    } catch (const std::exception& e) {
      Application().HandleException(this, e);
      FState = dsInactive;
      try {
        CloseCursor();
      } catch (const std::exception& e2) {
        Application().HandleException(this, e2);
      }
    }
  }
  for (TDataSource* s : std::vector<TDataSource*>(FDataSources)) s->SetDataSet(nullptr);
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove) {
    for (int32_t i = 0; i < FFields->Count(); ++i) {
      TField* f = (*FFields)[i];
      if (f->LookupDataSet == component) f->LookupDataSet = nullptr;
    }
  }
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError(dbmsg::SDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError(dbmsg::SDataSetOpen, this);
}

void TDataSet::SetActive(bool value) {
  // While the component is being read, the wish waits for Loaded().
  if (IsLoading()) {
    FStreamedActive = value;
    return;
  }
  if (value == Active()) return;
  if (value)
    OpenSequence();
  else
    CloseSequence();
}

void TDataSet::OpenSequence() {
  Fire(BeforeOpen);
  // A BeforeOpen handler that opened the data set has left nothing to open.
  if (Active()) return;
  FEnableEvent = deLayoutChange;
  // Links hear nothing of the opening state: they become active once the
  // fields and the ring exist.
  FState = dsOpening;
  try {
    OpenCursor(false);
  } catch (...) {
    // The state before the open: inactive, with the cursor closed again.
    FState = dsInactive;
    try {
      CloseCursor();
    } catch (...) {
    }
    throw;
  }
  const uint32_t closes = FCloseCount;
  try {
    SetState(dsBrowse);
  } catch (...) {
    // A link that cannot follow the open (a detail naming a field the data
    // set lacks) leaves the data set closed, as it was.
    FState = dsInactive;
    try {
      CloseCursor();
    } catch (...) {
    }
    TellLinksQuietly([this] { DataEvent(deUpdateState, 0); });
    throw;
  }
  CheckOpenSince(closes);
  Fire(AfterOpen);
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::CloseSequence() {
  // A BeforeClose handler that closes leaves it to the close under way.
  if (FClosing) return;
  FClosing = true;
  try {
    if (!IsDestroying()) Fire(BeforeClose);
  } catch (...) {
    FClosing = false;
    throw;
  }
  FClosing = false;
  if (!Active()) return;
  ++FCloseCount;
  // A close from inside a calculation or a filter test reaches the links all the
  // same: the fields they hold are about to go.
  FTempStateDepth = 0;
  // Once begun, the close completes even when a link fails to follow it; the
  // failure is reported afterwards.
  try {
    SetState(dsInactive);
  } catch (...) {
    CloseCursor();
    throw;
  }
  CloseCursor();
  if (!IsDestroying()) Fire(AfterClose);
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery)
    InternalInitFieldDefs();
  else
    DoInternalOpen();
}

void TDataSet::DoInternalOpen() {
  FDefaultFields = FFields->Count() == 0;
  InternalOpen();
  FInternalOpenComplete = true;
  UpdateBufferCount();
  FBOF = true;
}

void TDataSet::CloseCursor() {
  FInternalOpenComplete = false;
  FreeBuffers();
  InternalClose();
  if (FDefaultFields) DestroyFields();
  FDefaultFields = false;
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  // An information-only open reads the definitions and closes again without
  // touching the fields or the default-fields flag, so that it is harmless even
  // in the middle of an open.
  try {
    OpenCursor(true);
  } catch (...) {
    try {
      InternalClose();
    } catch (...) {
    }
    throw;
  }
  InternalClose();
}

void TDataSet::CreateFields() {
  for (int32_t i = 0; i < FFieldDefs->Count(); ++i) {
    TFieldDef* d = FFieldDefs->Items(i);
    if (DefaultFieldClass(d->DataType)) d->CreateField(this);
  }
}

void TDataSet::DestroyFields() {
  while (FFields->Count() > 0) {
    TField* f = (*FFields)[FFields->Count() - 1];
    FFields->Remove(f);
    f->FDataSet = nullptr;
    f->Free();
  }
}

void TDataSet::BindFields(bool binding) {
  FCalcFieldsSize = 0;
  FHasBlobFields = false;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    TField* f = (*FFields)[i];
    if (binding && f->IsBlob()) FHasBlobFields = true;
    if (!binding) {
      f->FFieldNo = 0;
      continue;
    }
    if (f->Calculated()) {
      // A freed lookup data set must not be reached through the field.
      if (f->LookupDataSet) f->LookupDataSet->FreeNotification(this);
      f->FFieldNo = -1;
      f->FOffset = FCalcFieldsSize;
      FCalcFieldsSize = CheckedAdd<int32_t>(FCalcFieldsSize, CheckedAdd<int32_t>(f->DataSize(), 1));
    } else {
      const int32_t at = FFieldDefs->IndexOf(f->FieldName);
      if (at < 0) DatabaseErrorFmt(dbmsg::SFieldNotFound, {f->FieldName}, this);
      const TFieldDef* d = FFieldDefs->Items(at);
      if (d->DataType != f->DataType() &&
          !(d->DataType == ftFixedChar && f->DataType() == ftString) &&
          !(d->DataType == ftString && f->DataType() == ftFixedChar))
        DatabaseErrorFmt(dbmsg::SFieldTypeMismatch,
                         {f->DisplayName(), FieldTypeName(f->DataType()), FieldTypeName(d->DataType)}, this);
      f->FFieldNo = d->FieldNo;
      if (f->IsBlob()) f->FSize = d->Size;
    }
  }
}

// ---------------------------------------------------------------------------
// States and events
// ---------------------------------------------------------------------------

void TDataSet::SetState(TDataSetState value) {
  if (FState == value) return;
  FState = value;
  FModified = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState r = FState;
  FTempStateCloses.push_back(FCloseCount);
  FState = value;
  ++FTempStateDepth;
  return r;
}

void TDataSet::RestoreState(TDataSetState value) {
  const bool closed = !FTempStateCloses.empty() && FTempStateCloses.back() != FCloseCount;
  if (!FTempStateCloses.empty()) FTempStateCloses.pop_back();
  // A data set closed while in the temporary state stays as the close left it.
  if (closed) return;
  FState = value;
  if (FTempStateDepth > 0) --FTempStateDepth;
}

void TDataSet::ClearBlobsModified() {
  // Fields change only while the data set is closed, when every field counts.
  if (Active() && !FHasBlobFields) return;
  for (int32_t i = 0; i < FFields->Count(); ++i)
    if (TField* f = (*FFields)[i]; f->IsBlob())
      if (auto* b = dynamic_cast<TBlobField*>(f)) b->Modified = false;
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  // Another record in view, or the edited one posted or cancelled (both resync
  // in browse state), or the data set closed.
  if (((event == deDataSetChange || event == deDataSetScroll) && FState == dsBrowse) ||
      (event == deUpdateState && FState == dsInactive))
    ClearBlobsModified();
  bool notify = !(ControlsDisabled() || FState == dsBlockRead) && FTempStateDepth == 0;
  switch (event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(info);
      if (field->FieldKind == fkData || field->FieldKind == fkInternalCalc) SetModified(true);
      if (FState != dsSetKey) {
        if (FCalcFieldsSize != 0 && AutoCalcFields && field->FieldKind == fkData && FTempStateDepth == 0)
          CalculateFields(ActiveBuffer());
        field->Change();
      }
      break;
    }
    case dePropertyChange:
      FFieldDefs->Updated = false;
      break;
    case deLayoutChange:
      FEnableEvent = deLayoutChange;
      break;
    case deUpdateState:
      if (ControlsDisabled() && FTempStateDepth == 0 && FState == dsInactive) {
        // A close reaches the links even while the controls are disabled: the
        // fields they hold are about to be freed. EnableControls then tells
        // them of whatever state the data set is in by then.
        notify = true;
        FDisableState = dsInactive;
      } else if (ControlsDisabled() && FTempStateDepth == 0) {
        event = deDisabledStateChange;
        info = FState != dsInactive;
        notify = true;
        FEnableEvent = deLayoutChange;
      }
      break;
    default:
      break;
  }
  if (!notify) return;
  for (TDataSource* s : std::vector<TDataSource*>(FDataSources))
    if (std::find(FDataSources.begin(), FDataSources.end(), s) != FDataSources.end()) s->DataEvent(event, info);
}

void TDataSet::DisableControls() {
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0) {
    if (FDisableState != FState) DataEvent(deUpdateState, 0);
    if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
  }
}

bool TDataSet::IsLinkedTo(TDataSource* source) {
  while (source) {
    TDataSet* ds = source->DataSet();
    if (!ds) break;
    if (ds == this) return true;
    source = ds->GetDataSource();
  }
  return false;
}

void TDataSet::AddDataSource(TDataSource* source) {
  FDataSources.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  auto it = std::find(FDataSources.begin(), FDataSources.end(), source);
  if (it != FDataSources.end()) FDataSources.erase(it);
  UpdateBufferCount();
}

int32_t TDataSet::MaxLinkBufferCount() const {
  int32_t m = 1;
  for (const TDataSource* s : FDataSources)
    for (const TDataLink* l : s->FDataLinks) m = std::max(m, l->BufferCount());
  return m;
}

// ---------------------------------------------------------------------------
// The record ring
// ---------------------------------------------------------------------------

uint8_t* TDataSet::ActiveBuffer() const {
  return FBuffers.empty() ? nullptr : FBuffers[static_cast<size_t>(FActiveRecord)];
}

void TDataSet::UpdateBufferCount() {
  if (IsCursorOpen() && FInternalOpenComplete) SetBufferCount(MaxLinkBufferCount());
}

void TDataSet::SetBufferCount(int32_t value) {
  value = std::max(value, 1);
  if (!FBuffers.empty() && value == FBufferCount) return;
  // Records brought in or dropped at the front move the active record within
  // the ring; every link's window moves with it so that it still shows the
  // same records.
  const int32_t oldActive = FActiveRecord;
  auto moveWindows = [this, oldActive] {
    const int32_t delta = FActiveRecord - oldActive;
    for (TDataSource* s : FDataSources)
      for (TDataLink* l : s->FDataLinks)
        if (l->FActive) {
          l->FFirstRecord += delta;
          l->UpdateRange();
        }
  };
  if (FBuffers.empty()) {
    // The scratch buffer first, so that every ring buffer has one behind it.
    FBuffers.push_back(AllocRecordBuffer());
    FBufferCount = 0;
    ClearBuffers();
  }
  if (value > FBufferCount) {
    uint8_t* scratch = FBuffers.back();
    FBuffers.pop_back();
    try {
      while (static_cast<int32_t>(FBuffers.size()) < value) FBuffers.push_back(AllocRecordBuffer());
    } catch (...) {
      FBuffers.push_back(scratch);
      FBufferCount = static_cast<int32_t>(FBuffers.size()) - 1;
      throw;
    }
    FBuffers.push_back(scratch);
    FBufferCount = value;
    if (FState != dsSetKey) {
      GetNextRecords();
      // Filling backwards keeps the records in view and brings earlier ones in.
      if (FRecordCount < FBufferCount && FState != dsInsert) GetPriorRecords();
    }
    moveWindows();
  } else {
    // Keep the active record: drop records from the front when it would fall
    // outside, then cut the tail.
    const int32_t dropFront = std::max(0, FActiveRecord - (value - 1));
    for (int32_t i = 0; i < dropFront; ++i) MoveBuffer(0, FBufferCount - 1);
    FActiveRecord -= dropFront;
    FRecordCount = std::min(FRecordCount - dropFront, value);
    CursorPosChanged();
    for (int32_t i = FBufferCount - 1; i >= value; --i) {
      uint8_t* b = FBuffers[static_cast<size_t>(i)];
      FBuffers.erase(FBuffers.begin() + i);
      FreeRecordBuffer(b);
    }
    FBufferCount = value;
    moveWindows();
  }
}

void TDataSet::FreeBuffers() {
  for (uint8_t*& b : FBuffers)
    if (b) FreeRecordBuffer(b);
  FBuffers.clear();
  FBufferCount = 0;
  FCalcBuffer = nullptr;
  ClearBuffers();
}

void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FBOF = false;
  FEOF = false;
}

void TDataSet::MoveBuffer(int32_t curIndex, int32_t newIndex) {
  if (curIndex == newIndex) return;
  uint8_t* b = FBuffers[static_cast<size_t>(curIndex)];
  FBuffers.erase(FBuffers.begin() + curIndex);
  FBuffers.insert(FBuffers.begin() + newIndex, b);
}

void TDataSet::SetCurrentRecord(int32_t index) {
  if (FCurrentRecord == index) return;
  uint8_t* b = FBuffers[static_cast<size_t>(index)];
  switch (GetBookmarkFlag(b)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(b);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    if (FState == dsInsert && FCurrentRecord == FActiveRecord && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], mode, true) == grOK;
  if (ok) {
    if (FRecordCount == 0)
      ActivateBuffers();
    else if (FRecordCount < FBufferCount)
      ++FRecordCount;
    else
      MoveBuffer(0, FRecordCount);
    FCurrentRecord = FRecordCount - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) == grOK;
  if (ok) {
    if (FRecordCount == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(FRecordCount, 0);
      if (FRecordCount < FBufferCount) {
        ++FRecordCount;
        ++FActiveRecord;
      }
    }
    FCurrentRecord = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

int32_t TDataSet::GetNextRecords() {
  int32_t r = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++r;
  return r;
}

int32_t TDataSet::GetPriorRecords() {
  int32_t r = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++r;
  return r;
}

// ---------------------------------------------------------------------------
// Navigation
// ---------------------------------------------------------------------------

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  const uint32_t closes = FCloseCount;
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  CheckOpenSince(closes);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBiDirectional();
  CheckBrowseMode();
  DoBeforeScroll();
  const uint32_t closes = FCloseCount;
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  CheckOpenSince(closes);
  DoAfterScroll();
}

int32_t TDataSet::MoveBy(int32_t distance) {
  CheckBrowseMode();
  int32_t result = 0;
  // The scroll events come in pairs, and only when a move is tried: a Next at
  // the end of the data set fires neither.
  if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
    DoBeforeScroll();
    const uint32_t closes = FCloseCount;
    FBOF = false;
    FEOF = false;
    const int32_t oldRecordCount = FRecordCount;
    int32_t scrollDistance = 0;
    auto finish = [&] {
      if (FRecordCount != oldRecordCount)
        DataEvent(deDataSetChange, 0);
      else
        DataEvent(deDataSetScroll, scrollDistance);
    };
    try {
      while (distance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          // A full ring rotates the new record in under the active index; a
          // ring with room grows by it, and the active record steps onto it.
          const int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
          if (GetNextRecord()) {
            scrollDistance -= shift;
            if (shift == 0) ++FActiveRecord;
          } else {
            FEOF = true;
            break;
          }
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          const int32_t shift = FRecordCount < FBufferCount ? 0 : 1;
          if (GetPriorRecord()) {
            scrollDistance += shift;
            // Growing at the front moved the active record up by one.
            if (shift == 0) --FActiveRecord;
          } else {
            FBOF = true;
            break;
          }
        }
        ++distance;
        --result;
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
    CheckOpenSince(closes);
    DoAfterScroll();
  }
  return result;
}

void TDataSet::Resync(TResyncMode mode) {
  if (FBuffers.empty()) return;
  uint8_t* scratch = FBuffers[static_cast<size_t>(FRecordCount)];
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(scratch, gmCurrent, true) != grOK) DatabaseError(dbmsg::SRecordNotFound, this);
  } else if (GetRecord(scratch, gmCurrent, false) != grOK && GetRecord(scratch, gmNext, false) != grOK &&
             GetRecord(scratch, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  int32_t count = (mode & rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  FCurrentRecord = 0;
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

TBookmark TDataSet::BufferBookmark(const uint8_t* buffer) {
  TBookmark r;
  if (BookmarkSize > 0 && GetBookmarkFlag(buffer) == bfCurrent) {
    r.assign(static_cast<size_t>(BookmarkSize), 0);
    GetBookmarkData(buffer, r.data());
  }
  return r;
}

std::vector<TBookmark> TDataSet::RecordsNearActive() {
  std::vector<TBookmark> r;
  if (IsEmpty()) return r;
  auto add = [&r](TBookmark b) {
    if (!b.empty()) r.push_back(std::move(b));
  };
  // A ring that ends at the record in view knows no neighbour on that side: the
  // cursor is asked for one.
  auto probe = [&](int32_t edge, TGetMode mode) {
    SetCurrentRecord(edge);
    uint8_t* scratch = FBuffers[static_cast<size_t>(FRecordCount)];
    if (GetRecord(scratch, mode, false) == grOK) add(BufferBookmark(scratch));
    CursorPosChanged();
  };
  add(BufferBookmark(ActiveBuffer()));
  for (int32_t i = FActiveRecord + 1; i < FRecordCount; ++i) add(BufferBookmark(Buffers(i)));
  if (FActiveRecord == FRecordCount - 1) probe(FActiveRecord, gmNext);
  for (int32_t i = FActiveRecord - 1; i >= 0; --i) add(BufferBookmark(Buffers(i)));
  if (FActiveRecord == 0) probe(0, gmPrior);
  return r;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  const uint32_t closes = FCloseCount;
  Fire(BeforeRefresh);
  CheckStateSince(closes, dsBrowse);
  // The cursor may be closed and reopened by InternalRefresh: what was in view
  // is found again by bookmark, the record itself or else its nearest neighbour.
  const std::vector<TBookmark> near = RecordsNearActive();
  const int32_t oldActive = FActiveRecord;
  UpdateCursorPos();
  InternalRefresh();
  if (Active() && FCloseCount == closes) {
    Resync(0);
    CheckOpenSince(closes);
  } else if (Active()) {
    const uint32_t reopened = FCloseCount;
    const TBookmark shown = GetBookmark();
    const TBookmark* target = nullptr;
    for (const TBookmark& b : near)
      if (BookmarkValid(b)) {
        target = &b;
        break;
      }
    if (target) {
      const bool moves = CompareBookmarks(*target, shown) != 0;
      if (moves) {
        DoBeforeScroll();
        CheckOpenSince(reopened);
      }
      InternalGotoBookmark(target->data());
      // The window over the ring as it was: as many records before the one in
      // view as there were.
      FActiveRecord = std::min(oldActive, FBufferCount - 1);
      Resync(0);
      CheckOpenSince(reopened);
      if (moves) DoAfterScroll();
    }
  }
  Fire(AfterRefresh);
}

// ---------------------------------------------------------------------------
// Bookmarks
// ---------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  TBookmark r;
  if ((FState == dsBrowse || FState == dsEdit || FState == dsInsert) && !IsEmpty() &&
      GetBookmarkFlag(ActiveBuffer()) == bfCurrent && BookmarkSize > 0) {
    r.assign(static_cast<size_t>(BookmarkSize), 0);
    GetBookmarkData(ActiveBuffer(), r.data());
  }
  return r;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  if (static_cast<int32_t>(bookmark.size()) != BookmarkSize) DatabaseError(dbmsg::SRecordNotFound, this);
  CheckBrowseMode();
  DoBeforeScroll();
  const uint32_t closes = FCloseCount;
  InternalGotoBookmark(bookmark.data());
  Resync(rmExact | rmCenter);
  CheckOpenSince(closes);
  DoAfterScroll();
}

int32_t TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  return std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
}

// ---------------------------------------------------------------------------
// Editing
// ---------------------------------------------------------------------------

void TDataSet::CheckRequiredFields() {
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    TField* f = (*FFields)[i];
    if (f->Required && !f->ReadOnly && f->FieldKind == fkData && f->IsNull())
      DatabaseErrorFmt(dbmsg::SFieldRequired, {f->DisplayName()}, this);
  }
}

void TDataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(dbmsg::SDataSetReadOnly, this);
}

namespace {
// Runs an operation under its error event: daFail raises the error, daAbort
// raises a silent EAbort, daRetry runs the operation again. A handler that
// closed the data set ends the retries with the error it was told of.
template <class Op>
void CheckOperation(TDataSet& ds, Op op, const TDataSetErrorEvent& onError, uint32_t closes) {
  for (;;) {
    try {
      op();
      return;
    } catch (const EDatabaseError& e) {
      TDataAction action = daFail;
      if (onError) onError(ds, e, action);
      if (action == daFail || !ds.Active() || ds.CloseCount() != closes) throw;
      if (action == daAbort) throw EAbort("Operation aborted");
    }
  }
}
}  // namespace

// Every operation below fires events and tells its links as it goes. A handler
// or a link may close the data set (or close and reopen it); the operation then
// stops with "Cannot perform this operation on a closed dataset" before it
// touches the cursor or the ring again, and puts back nothing: the close has
// already dropped the ring and the cursor's work.

void TDataSet::CheckEditing() const {
  if (FState != dsEdit && FState != dsInsert) DatabaseError(dbmsg::SNotEditing, this);
}

void TDataSet::Edit() {
  if (FState == dsEdit || FState == dsInsert) return;
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  const uint32_t closes = FCloseCount;
  Fire(BeforeEdit);
  CheckStateSince(closes, dsBrowse);
  CheckOperation(
      *this,
      [this] {
        UpdateCursorPos();
        InternalEdit();
      },
      OnEditError, closes);
  try {
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    CheckOpenSince(closes);
    DataEvent(deRecordChange, 0);
    CheckOpenSince(closes);
  } catch (...) {
    // A calculation or a link that fails leaves the record unedited.
    if (FCloseCount == closes) {
      InternalCancel();
      FState = dsBrowse;
      FModified = false;
      TellLinksQuietly([this] { DataEvent(deUpdateState, 0); });
    }
    throw;
  }
  Fire(AfterEdit);
}

void TDataSet::TellLinksQuietly(const std::function<void()>& notify) {
  try {
    notify();
  } catch (...) {
  }
}

void TDataSet::InitRecord(uint8_t* buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  const uint32_t closes = FCloseCount;
  Fire(BeforeInsert);
  CheckStateSince(closes, dsBrowse);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend(const TBookmark& before) {
  const uint32_t closes = FCloseCount;
  try {
    SetState(dsInsert);
    CheckOpenSince(closes);
    DoOnNewRecord();
    CheckStateSince(closes, dsInsert);
    FModified = false;
    DataEvent(deDataSetChange, 0);
    CheckOpenSince(closes);
  } catch (...) {
    // A close, or a handler's own post or cancel, has left nothing to undo.
    if (FCloseCount != closes || FState != dsInsert) throw;
    // Back to browsing the record that was in view before the insert. An
    // inserted buffer leads back to it by itself; an appended one stands at the
    // end, so the saved bookmark does. The links hear of it on a best-effort
    // basis: the first failure is the one reported.
    InternalCancel();
    FState = dsBrowse;
    FModified = false;
    if (!before.empty() && BookmarkValid(before)) {
      InternalGotoBookmark(before.data());
      CursorPosChanged();
    } else {
      UpdateCursorPos();
    }
    TellLinksQuietly([this] { DataEvent(deUpdateState, 0); });
    TellLinksQuietly([this] { Resync(0); });
    throw;
  }
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  const TBookmark oldCurrent = GetBookmark();
  const int32_t oldRecordCount = FRecordCount;
  MoveBuffer(FRecordCount, FActiveRecord);
  try {
    uint8_t* b = ActiveBuffer();
    InitRecord(b);
    if (FRecordCount == 0)
      SetBookmarkFlag(b, bfBOF);
    else if (!oldCurrent.empty())
      SetBookmarkData(b, oldCurrent.data());
    if (FRecordCount < FBufferCount) ++FRecordCount;
    InternalInsert();
  } catch (...) {
    // The new buffer goes back behind the records, which brings back the one
    // that a full ring pushed out.
    MoveBuffer(FActiveRecord, oldRecordCount);
    FRecordCount = oldRecordCount;
    CursorPosChanged();
    throw;
  }
  EndInsertAppend(TBookmark());
}

void TDataSet::Append() {
  BeginInsertAppend();
  const uint32_t closes = FCloseCount;
  const TBookmark before = GetBookmark();
  ClearBuffers();
  try {
    uint8_t* b = FBuffers[0];
    InitRecord(b);
    SetBookmarkFlag(b, bfEOF);
    FRecordCount = 1;
    FBOF = false;
    GetPriorRecords();
    InternalInsert();
  } catch (...) {
    if (FCloseCount != closes) throw;
    // The ring was given up for the new record: it is read again around the
    // record that was in view.
    ClearBuffers();
    TellLinksQuietly([this, &before] {
      if (!before.empty() && BookmarkValid(before)) InternalGotoBookmark(before.data());
      Resync(0);
    });
    throw;
  }
  EndInsertAppend(before);
}

void TDataSet::UpdateRecord() {
  if (FState != dsEdit && FState != dsInsert && FState != dsSetKey && FState != dsCalcFields &&
      FState != dsFilter && FState != dsNewValue)
    DatabaseError(dbmsg::SNotEditing, this);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::Post() {
  const uint32_t closes = FCloseCount;
  UpdateRecord();
  CheckOpenSince(closes);
  if (FState != dsEdit && FState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  CheckOpenSince(closes);
  Fire(BeforePost);
  CheckOpenSince(closes);
  // A handler that posted or cancelled the record itself leaves nothing to post.
  CheckEditing();
  CheckOperation(
      *this,
      [this] {
        UpdateCursorPos();
        InternalPost();
      },
      OnPostError, closes);
  LeaveEditing(closes);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (FState != dsEdit && FState != dsInsert) return;
  const uint32_t closes = FCloseCount;
  DataEvent(deCheckBrowseMode, 0);
  CheckOpenSince(closes);
  Fire(BeforeCancel);
  CheckOpenSince(closes);
  CheckEditing();
  // An inserted buffer carries the bookmark of the record it was inserted
  // before (or a BOF/EOF flag), so the cursor goes back there and the resync
  // rebuilds the ring without it.
  UpdateCursorPos();
  InternalCancel();
  LeaveEditing(closes);
  Fire(AfterCancel);
}

void TDataSet::LeaveEditing(uint32_t closes) {
  try {
    SetState(dsBrowse);
  } catch (...) {
    // The post or cancel has happened: the ring is read again without the
    // edited or inserted buffer before a link's failure is reported.
    if (FCloseCount == closes) TellLinksQuietly([this] { Resync(0); });
    throw;
  }
  CheckOpenSince(closes);
  Resync(0);
  CheckOpenSince(closes);
}

void TDataSet::Delete() {
  CheckActive();
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(dbmsg::SDataSetEmpty, this);
  const uint32_t closes = FCloseCount;
  DataEvent(deCheckBrowseMode, 0);
  CheckOpenSince(closes);
  const TDataSetState state = FState;
  Fire(BeforeDelete);
  // A handler may end the edit of the record to be deleted, not begin one.
  CheckStateSince(closes, FState == dsBrowse ? dsBrowse : state);
  DoBeforeScroll();
  CheckOperation(
      *this,
      [this] {
        UpdateCursorPos();
        InternalDelete();
      },
      OnDeleteError, closes);
  SetState(dsBrowse);
  CheckOpenSince(closes);
  Resync(0);
  CheckOpenSince(closes);
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  const uint32_t closes = FCloseCount;
  DataEvent(deCheckBrowseMode, 0);
  CheckOpenSince(closes);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      CheckOpenSince(closes);
      if (FModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

void TDataSet::InsertOrAppend(std::initializer_list<Variant> values, bool append) {
  BeginInsertAppend();
  const uint32_t closes = FCloseCount;
  if (!append) UpdateCursorPos();
  DisableControls();
  // A handler that posted or cancelled the new record itself has read the ring
  // again: there is then no buffer of the insert left to put back.
  bool ended = false;
  try {
    MoveBuffer(FRecordCount, FActiveRecord);
    try {
      uint8_t* b = ActiveBuffer();
      InitRecord(b);
      FState = dsInsert;
      try {
        DoOnNewRecord();
        CheckStateSince(closes, dsInsert);
        Fire(AfterInsert);
        CheckStateSince(closes, dsInsert);
        SetCurrentRecord(FActiveRecord);
        int32_t i = 0;
        for (const Variant& v : values) {
          if (i >= FFields->Count()) break;
          TField* f = (*FFields)[i++];
          if (!v.IsEmpty()) f->SetValue(v);
          CheckStateSince(closes, dsInsert);
        }
        Fire(BeforePost);
        CheckStateSince(closes, dsInsert);
        InternalAddRecord(b, append);
      } catch (...) {
        if (FCloseCount == closes) {
          ended = FState != dsInsert;
          FState = dsBrowse;
          FModified = false;
        }
        throw;
      }
      FState = dsBrowse;
      FModified = false;
    } catch (...) {
      if (FCloseCount == closes && !ended) MoveBuffer(FActiveRecord, FRecordCount);
      throw;
    }
    Resync(0);
    CheckOpenSince(closes);
    Fire(AfterPost);
  } catch (...) {
    EnableControls();
    throw;
  }
  // The record in view is the new one: the links hear of it now, then the
  // scroll completes as for Insert and Append.
  EnableControls();
  CheckOpenSince(closes);
  DoAfterScroll();
}

// ---------------------------------------------------------------------------
// Field data
// ---------------------------------------------------------------------------

bool TDataSet::GetFieldData(TField* field, void* buffer, bool nativeFormat) {
  if (nativeFormat || !buffer) return GetFieldData(field, buffer);
  std::vector<uint8_t> temp(static_cast<size_t>(std::max(field->DataSize(), 1)), 0);
  const bool r = GetFieldData(field, temp.data());
  if (r) DataConvert(field, temp.data(), buffer, false);
  return r;
}

void TDataSet::SetFieldData(TField* field, const void* buffer, bool nativeFormat) {
  if (nativeFormat || !buffer) {
    SetFieldData(field, buffer);
    return;
  }
  std::vector<uint8_t> temp(static_cast<size_t>(std::max(field->DataSize(), 1)), 0);
  DataConvert(field, buffer, temp.data(), true);
  SetFieldData(field, temp.data());
}


void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
  auto* out = static_cast<uint8_t*>(dest);
  const auto* in = static_cast<const uint8_t*>(source);
  switch (field->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime:
      if (toNative) {
        TDateTime v;
        std::memcpy(&v, source, sizeof v);
        int64_t days = 0, msecs = 0;
        DateTimeToDaysMSecs(v, days, msecs);
        if (field->DataType() == ftDate) {
          if (days < INT32_MIN || days > INT32_MAX) throw EInvalidOp("Invalid floating point operation");
          StoreLEI32(out, static_cast<int32_t>(days));
        } else if (field->DataType() == ftTime) {
          StoreLEI32(out, static_cast<int32_t>(msecs));
        } else {
          StoreLEDouble(out, static_cast<double>(days) * MSecsPerDay + static_cast<double>(msecs));
        }
      } else {
        TDateTime v = 0;
        if (field->DataType() == ftDate) {
          v = DaysMSecsToDateTime(LoadLEI32(in), 0);
        } else if (field->DataType() == ftTime) {
          v = static_cast<double>(LoadLEI32(in)) / MSecsPerDay;
        } else {
          const double ms = LoadLEDouble(in);
          if (!std::isfinite(ms) || std::fabs(ms) > 1.0e15) throw EInvalidOp("Invalid floating point operation");
          const double days = std::floor(ms / MSecsPerDay);
          v = DaysMSecsToDateTime(static_cast<int64_t>(days),
                                  static_cast<int64_t>(std::nearbyint(ms - days * MSecsPerDay)));
        }
        std::memcpy(dest, &v, sizeof v);
      }
      return;
    case ftWideString: {
      const auto units = static_cast<size_t>(field->Size());
      if (toNative) {
        const auto& s = *static_cast<const std::u16string*>(source);
        size_t n = std::min(s.size(), units);
        // A cut between the two halves of a surrogate pair drops the pair.
        if (n < s.size() && n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF && s[n] >= 0xDC00 && s[n] <= 0xDFFF)
          --n;
        for (size_t i = 0; i < n; ++i) StoreLE16(out + 2 * i, s[i]);
        StoreLE16(out + 2 * n, 0);
      } else {
        auto& s = *static_cast<std::u16string*>(dest);
        s.clear();
        for (size_t i = 0; i < units; ++i) {
          const char16_t c = LoadLE16(in + 2 * i);
          if (c == 0) break;
          s.push_back(c);
        }
      }
      return;
    }
    case ftVarBytes: {
      const auto cap = static_cast<size_t>(std::max(field->Size() - 2, 0));
      if (toNative) {
        const auto& b = *static_cast<const TBytes*>(source);
        if (b.size() > cap) DatabaseError(dbmsg::SInvalidFieldSize);
        if (field->Size() < 2) {
          std::memset(out, 0, static_cast<size_t>(std::max(field->Size(), 0)));
          return;
        }
        StoreLE16(out, static_cast<uint16_t>(b.size()));
        if (!b.empty()) std::memcpy(out + 2, b.data(), b.size());
      } else {
        auto& b = *static_cast<TBytes*>(dest);
        b.clear();
        if (field->Size() < 2) return;
        // A prefix larger than the room behind it is damaged data: read no
        // further than the buffer.
        const size_t len = std::min<size_t>(LoadLE16(in), cap);
        b.assign(in + 2, in + 2 + len);
      }
      return;
    }
    default:
      if (field->DataSize() > 0) std::memcpy(dest, source, static_cast<size_t>(field->DataSize()));
  }
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  (void)field;
  (void)mode;
  return nullptr;
}

void TDataSet::GetFieldList(std::vector<TField*>& list, const std::string& fieldNames) const {
  list.clear();
  size_t pos = 0;
  while (pos < fieldNames.size()) {
    const std::string name = ExtractFieldName(fieldNames, pos);
    if (!name.empty()) list.push_back(FieldByName(name));
  }
}

Variant TDataSet::FieldValues(const std::string& fieldNames) const {
  std::vector<TField*> list;
  GetFieldList(list, fieldNames);
  if (list.size() == 1) return list[0]->Value();
  Variant r = VarArrayCreate(0, static_cast<int32_t>(list.size()) - 1, varVariant);
  for (size_t i = 0; i < list.size(); ++i) r.PutElement(static_cast<int32_t>(i), list[i]->Value());
  return r;
}

void TDataSet::SetFieldValues(const std::string& fieldNames, const Variant& value) {
  std::vector<TField*> list;
  GetFieldList(list, fieldNames);
  if (list.size() == 1 && !value.IsArray()) {
    list[0]->SetValue(value);
    return;
  }
  for (size_t i = 0; i < list.size(); ++i)
    list[i]->SetValue(value.GetElement(value.ArrayLowBound() + static_cast<int32_t>(i)));
}

// ---------------------------------------------------------------------------
// Calculated fields
// ---------------------------------------------------------------------------

void TDataSet::GetCalcFields(uint8_t* buffer) {
  if (FCalcFieldsSize > 0) CalculateFields(buffer);
}

void TDataSet::CalculateFields(uint8_t* buffer) {
  FCalcBuffer = buffer;
  if (FState == dsInternalCalc) return;
  const uint32_t closes = FCloseCount;
  const TDataSetState saved = SetTempState(dsCalcFields);
  try {
    ClearCalcFields(buffer);
    for (int32_t i = 0; i < FFields->Count(); ++i) {
      TField* f = (*FFields)[i];
      if (f->FieldKind == fkLookup) CalcLookupValue(f);
    }
    DoOnCalcFields();
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  // A handler that closed the data set leaves no record to read on. (While
  // the data set opens it cannot be closed, so only the count is asked.)
  if (FCloseCount != closes) DatabaseError(dbmsg::SDataSetClosed, this);
}

void TDataSet::CalcLookupValue(TField* field) {
  TDataSet* lds = field->LookupDataSet;
  if (!lds || !lds->Active() || field->KeyFields.empty() || field->LookupKeyFields.empty()) return;
  const Variant keys = FieldValues(field->KeyFields);
  const Variant v = lds->Lookup(field->LookupKeyFields, keys, field->LookupResultField);
  if (!v.IsNull() && !v.IsEmpty()) field->SetValue(v);
}

void TDataSet::DoOnCalcFields() { Fire(OnCalcFields); }

// ---------------------------------------------------------------------------
// Searching and filtering
// ---------------------------------------------------------------------------

bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) { return false; }

Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) { return Variant::Null(); }

void TDataSet::SetFilterText(const std::string& value) {
  if (value == FFilterText) return;
  if (Active()) CheckBrowseMode();
  FFilterText = value;
  if (Active() && FFiltered) First();
}

void TDataSet::SetFiltered(bool value) {
  if (value == FFiltered) return;
  if (Active()) {
    CheckBrowseMode();
    FFiltered = value;
    First();
  } else {
    FFiltered = value;
  }
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
  if (value == FFilterOptions) return;
  if (Active()) CheckBrowseMode();
  FFilterOptions = value;
  if (Active() && FFiltered) First();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent value) {
  if (Active()) CheckBrowseMode();
  FOnFilterRecord = std::move(value);
  if (Active() && FFiltered) First();
}

bool TDataSet::FindRecord(bool restart, bool goForward) {
  // The generic search walks the records in view order and asks OnFilterRecord
  // about each; a data set with a cursor of its own may do better. The scroll
  // events of the walk reach no control.
  CheckBrowseMode();
  SetFound(false);
  const TBookmark start = GetBookmark();
  DisableControls();
  bool found = false;
  try {
    if (restart) {
      if (goForward)
        First();
      else
        Last();
    } else {
      MoveBy(goForward ? 1 : -1);
      if (goForward ? FEOF : FBOF) {
        if (!start.empty()) GotoBookmark(start);
        EnableControls();
        return false;
      }
    }
    const uint32_t closes = FCloseCount;
    while (!IsEmpty()) {
      bool accept = true;
      if (FOnFilterRecord) FOnFilterRecord(*this, accept);
      CheckOpenSince(closes);
      if (accept) {
        found = true;
        break;
      }
      if (MoveBy(goForward ? 1 : -1) == 0) break;
    }
    if (!found && !start.empty()) GotoBookmark(start);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
  SetFound(found);
  return found;
}

void TDataSet::InternalHandleException() {
  // Called from a handler; outside one there is nothing to report.
  if (!std::current_exception()) return;
  try {
    throw;
  } catch (const std::exception& e) {
    Application().HandleException(this, e);
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Provider protocol defaults
// ---------------------------------------------------------------------------

void TDataSet::PSExecute() { DatabaseError(dbmsg::SProviderExecuteNotSupported, this); }

std::string TDataSet::PSGetKeyFields() { return std::string(); }

std::unique_ptr<TIndexDefs> TDataSet::PSGetIndexDefs(TIndexOptions options) {
  (void)options;
  return nullptr;
}

void TDataSet::PSSetParams(const TParams& params) {
  if (params.Count() != 0) DatabaseError(dbmsg::SProviderSQLNotSupported, this);
}

void TDataSet::PSSetCommandText(const std::string& text) {
  if (!text.empty()) DatabaseError(dbmsg::SProviderSQLNotSupported, this);
}

int32_t TDataSet::PSExecuteStatement(const std::string& sql, const TParams& params) {
  (void)sql;
  (void)params;
  DatabaseError(dbmsg::SProviderSQLNotSupported, this);
}

bool TDataSet::PSUpdateRecord(TUpdateKind kind, TDataSet* delta, TUpdateAction& action) {
  (void)kind;
  (void)delta;
  action = uaFail;
  return false;
}

}  // namespace vcl
