// The data set's filters, search, projection, record copy and provider
// protocol.
#include <cmath>
#include <utility>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/SysUtils.h"
#include "platform/ui/Forms.h"

namespace nvl {

namespace {

TNVLCursor& NeedCursor(TNVLCursor* c, int32_t code) {
  if (!c) throw ENVLException(code, "Nil pointer occured");
  return *c;
}

}  // namespace

// ===========================================================================
// Filters
// ===========================================================================

void TNVLDataSet::ActivateFilters() {
  TNVLCursor& c = NeedCursor(FHandle, 10269);
  if (!Filter().empty())
    c.ActivateFilters(Filter(), (FilterOptions() & vcl::foCaseInsensitive) != 0,
                      (FilterOptions() & vcl::foNoPartialCompare) == 0);
  else
    c.DeactivateFilters();
  c.FilterRecordCallback = OnFilterRecord() ? &TNVLDataSet::FilterRecord : nullptr;
  c.FilterRecordData = this;
}

void TNVLDataSet::DeactivateFilters() {
  TNVLCursor& c = NeedCursor(FHandle, 10270);
  c.DeactivateFilters();
  c.FilterRecordCallback = nullptr;
}

void TNVLDataSet::SetFiltered(bool value) {
  if (!Active()) {
    vcl::TDataSet::SetFiltered(value);
    return;
  }
  NeedCursor(FHandle, 10267);
  CheckBrowseMode();
  if (value != Filtered()) {
    if (value)
      ActivateFilters();
    else
      DeactivateFilters();
    SetFilteredFlag(value);
  }
  First();
}

void TNVLDataSet::SetFilterText(const std::string& value) {
  SetFilterData(value, FilterOptions());
}

void TNVLDataSet::SetFilterOptions(vcl::TFilterOptions value) {
  SetFilterData(Filter(), value);
}

void TNVLDataSet::SetFilterData(const std::string& text, vcl::TFilterOptions options) {
  if (Active()) {
    NeedCursor(FHandle, 10266);
    CheckBrowseMode();
  }
  SetFilterFields(text, options);
  if (Active() && Filtered()) {
    ActivateFilters();
    First();
  }
}

void TNVLDataSet::SetOnFilterRecord(vcl::TFilterRecordEvent value) {
  if (!Active()) {
    SetFilterEvent(std::move(value));
    return;
  }
  NeedCursor(FHandle, 10275);
  CheckBrowseMode();
  const bool had = static_cast<bool>(OnFilterRecord());
  SetFilterEvent(std::move(value));
  if (had != static_cast<bool>(OnFilterRecord())) {
    if (Filtered())
      ActivateFilters();
    else
      DeactivateFilters();
  }
  if (Filtered()) First();
}

bool TNVLDataSet::IsOnFilterRecordApplied() const {
  return Filtered() && OnFilterRecord();
}

bool TNVLDataSet::FilterRecord(uint8_t* recordBuffer, void* dataSet) {
  return static_cast<TNVLDataSet*>(dataSet)->InternalFilterRecord(recordBuffer);
}

bool TNVLDataSet::InternalFilterRecord(uint8_t* recordBuffer) {
  // During a search of an unfiltered data set the handler applies too.
  if (!OnFilterRecord() || (!Filtered() && !FSearching)) return true;
  bool accept = true;
  uint8_t* savedBuffer = std::exchange(FFilterBuffer, recordBuffer);
  const vcl::TDataSetState saved = SetTempState(vcl::dsFilter);
  try {
    OnFilterRecord()(*this, accept);
  } catch (const std::exception& e) {
    vcl::Application().HandleException(this, e);
  }
  RestoreState(saved);
  FFilterBuffer = savedBuffer;
  return accept;
}

void TNVLDataSet::SetSQLFilter(TNVLExpression* expression, TNVLAO* outerAO, TNVLCursor* outerCursor) {
  NeedCursor(FHandle, 10300).SetSQLFilter(expression, outerAO, outerCursor);
}

void TNVLDataSet::ApplyProjection(const vcl::TStringList& fieldNames, const vcl::TStringList& displayNames) {
  TNVLCursor* projected = &NeedCursor(FHandle, 10320);
  projected->ApplyProjection(fieldNames, displayNames);
  projected->ProjectionApplied = true;
  projected->Lent = true;
  FExternalCursor = projected;
  projected->AtBOF = true;
  Close();
  FExternalCursor = projected;
  FHandle = projected;
  try {
    Open();
  } catch (...) {
    try {
      Close();
    } catch (...) {
    }
    // The close dropped the references only; the projected cursor is freed
    // here and the data set opens the old way.
    FHandle = nullptr;
    FExternalCursor = nullptr;
    projected->Lent = false;
    delete projected;
    try {
      Open();
    } catch (...) {
    }
    throw;
  }
  if (Database() && FHandle) FHandle->Session = Database()->Handle();
  projected->Lent = false;
  FExternalCursor = nullptr;
}

// ===========================================================================
// Search
// ===========================================================================

bool TNVLDataSet::FindRecord(bool restart, bool goForward) {
  TNVLCursor& c = NeedCursor(FHandle, 10268);
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  const bool filtered = Filtered();
  if (!filtered) {
    ActivateFilters();
    FSearching = true;
  }
  uint8_t* scratch = c.AllocateRecordBuffer();
  bool ok = false;
  try {
    c.CurrentRecordBuffer = scratch;
    if (goForward) {
      if (restart) c.InternalFirst();
      ok = c.GetRecordBuffer(grmNext) == grrOK;
    } else {
      if (restart) c.InternalLast();
      ok = c.GetRecordBuffer(grmPrior) == grrOK;
    }
  } catch (...) {
    c.FreeRecordBuffer(scratch);
    if (!filtered) {
      FSearching = false;
      DeactivateFilters();
    }
    throw;
  }
  c.FreeRecordBuffer(scratch);
  if (!filtered) {
    FSearching = false;
    DeactivateFilters();
  }
  if (ok) {
    Resync(vcl::rmExact | vcl::rmCenter);
    SetFound(true);
    DoAfterScroll();
  }
  return ok;
}

bool TNVLDataSet::LocateRecord(const std::string& keyFields, const vcl::Variant& keyValues,
                               vcl::TLocateOptions options) {
  if (!FHandle) throw ENVLException(10271, "Cannot perform LOCATE on a closed dataset");
  CheckBrowseMode();
  CursorPosChanged();
  uint8_t* savedFilter = std::exchange(FFilterBuffer, TempBuffer());
  uint8_t* savedCurrent = FHandle->CurrentRecordBuffer;
  const vcl::TDataSetState saved = SetTempState(vcl::dsFilter);
  FHandle->CurrentRecordBuffer = TempBuffer();
  bool found = false;
  try {
    found = FHandle->Locate(keyFields, keyValues, (options & vcl::loCaseInsensitive) != 0,
                            (options & vcl::loPartialKey) != 0);
  } catch (...) {
    RestoreState(saved);
    FFilterBuffer = savedFilter;
    FHandle->CurrentRecordBuffer = savedCurrent;
    throw;
  }
  RestoreState(saved);
  FFilterBuffer = savedFilter;
  return found;
}

bool TNVLDataSet::Locate(const std::string& keyFields, const vcl::Variant& keyValues,
                         vcl::TLocateOptions options) {
  if (!FHandle) throw ENVLException(10271, "Cannot perform LOCATE on a closed dataset");
  DoBeforeScroll();
  const bool found = LocateRecord(keyFields, keyValues, options);
  if (found) {
    Resync(vcl::rmExact | vcl::rmCenter);
    DoAfterScroll();
  }
  return found;
}

vcl::Variant TNVLDataSet::Lookup(const std::string& keyFields, const vcl::Variant& keyValues,
                                 const std::string& resultFields) {
  vcl::Variant result = vcl::Variant::Null();
  if (!LocateRecord(keyFields, keyValues, 0)) return result;
  // The record found is in the scratch buffer; the cursor's position moved
  // with it, so the ring is read again at its old place afterwards.
  const vcl::TDataSetState saved = SetTempState(vcl::dsCalcFields);
  try {
    CalculateFields(TempBuffer());
    result = FieldValues(resultFields);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return result;
}

// ===========================================================================
// Record copy
// ===========================================================================

void TNVLDataSet::CopyRecords(TNVLDataSet& destination, std::string& log) {
  bool go = true;
  InternalCopyRecords(*this, destination, log, go, true, false, nullptr, 0, 100);
}

namespace {

bool SameTable(vcl::TDataSet& a, vcl::TDataSet& b) {
  if (&a == &b) return true;
  auto* na = dynamic_cast<TNVLDataSet*>(&a);
  auto* nb = dynamic_cast<TNVLDataSet*>(&b);
  if (!na || !nb) return false;
  auto* ca = dynamic_cast<TNVLLocalCursor*>(na->Handle());
  auto* cb = dynamic_cast<TNVLLocalCursor*>(nb->Handle());
  return ca && cb && ca->TableData && ca->TableData == cb->TableData;
}

// The destination field of source field `field`: by field id between tables
// when asked, else by name; calculated and lookup fields take no part.
vcl::TField* DestinationField(vcl::TDataSet& sourceSet, vcl::TDataSet& dest, vcl::TField* field,
                              bool mapByFieldID) {
  if (field->Calculated()) return nullptr;
  vcl::TField* found = nullptr;
  auto* source = dynamic_cast<TNVLDataSet*>(&sourceSet);
  auto* nvlDest = dynamic_cast<TNVLDataSet*>(&dest);
  if (mapByFieldID && source && nvlDest && source->IsTable() && nvlDest->IsTable() && field->FieldNo() > 0 &&
      field->FieldNo() <= source->AdvFieldDefs().GetCount()) {
    const int32_t id = source->AdvFieldDefs().GetDef(field->FieldNo() - 1)->FieldID;
    for (int32_t j = 0; j < source->RestructureFieldDefs().GetCount() && !found; ++j)
      if (source->RestructureFieldDefs().GetDef(j)->FieldID == id)
        found = dest.FindField(source->RestructureFieldDefs().GetDef(j)->Name);
  }
  if (!found) found = dest.FindField(field->FieldName);
  return found && !found->Calculated() ? found : nullptr;
}

}  // namespace

bool TNVLDataSet::InternalCopyRecords(vcl::TDataSet& source, vcl::TDataSet& destination, std::string& log,
                                      bool& continueCopy, bool ignoreErrors, bool mapByFieldID,
                                      const TNVLProgressEvent& onProgress, int32_t progressMin,
                                      int32_t progressMax) {
  if (SameTable(source, destination))
    throw ENVLException(10072, "Cannot copy records of table %s into itself",
                        {dynamic_cast<TNVLDataSet*>(&source) && dynamic_cast<TNVLDataSet*>(&source)->Handle()
                             ? dynamic_cast<TNVLDataSet*>(&source)->Handle()->TableName
                             : source.Name()});
  bool result = true;
  source.CheckBrowseMode();
  int64_t counter = 1;
  const int64_t count = source.RecordCount();
  const int64_t range = static_cast<int64_t>(progressMax) - progressMin;
  // A reversed range or one wider than the records still steps by at least
  // one record; an empty range reports after every record.
  const int64_t step = range == 0 || count <= 0 ? 1 : std::max<int64_t>(count / std::llabs(range), 0) + 1;
  source.Refresh();
  vcl::TBookmark mark = source.GetBookmark();
  std::vector<std::pair<vcl::TField*, vcl::TField*>> map;
  for (int32_t i = 0; i < source.FieldCount(); ++i)
    if (vcl::TField* d = DestinationField(source, destination, source.Fields()[i], mapByFieldID))
      map.emplace_back(source.Fields()[i], d);
  try {
    source.First();
    while (!source.Eof()) {
      destination.Insert();
      for (const auto& [from, to] : map) {
        try {
          to->Assign(*from);
        } catch (const std::exception& e) {
          log += vcl::Format(
              "Error copying table. Record #%d, field '%s' was copied with Null value due to error: %s\r\n",
              {counter, from->FieldName, std::string(e.what())});
          try {
            to->Clear();
          } catch (...) {
          }
          if (!ignoreErrors) throw;
          result = false;
        }
      }
      try {
        destination.Post();
      } catch (const std::exception& e) {
        log += vcl::Format("Error copying table. Record #%d was not imported due to error: %s\r\n",
                           {counter, std::string(e.what())});
        log += "\r\n";
        if (!ignoreErrors) throw;
        result = false;
        if (destination.State() == vcl::dsInsert || destination.State() == vcl::dsEdit) destination.Cancel();
      }
      ++counter;
      source.Next();
      if ((counter - 2) % step == 0) {
        int64_t progress = progressMin;
        if (count > 0)
          progress = std::llround(static_cast<double>(counter - 1) * static_cast<double>(range) /
                                  static_cast<double>(count)) +
                     progressMin;
        progress = std::clamp<int64_t>(progress, std::min(progressMin, progressMax),
                                       std::max(progressMin, progressMax));
        if (onProgress) {
          bool go = continueCopy;
          onProgress(&source, static_cast<int32_t>(progress), go);
          continueCopy = go;
        }
        if (!continueCopy) {
          log += "Terminated by User.";
          log += "\r\n";
          result = false;
          break;
        }
      }
    }
  } catch (...) {
    try {
      if (!mark.empty() && source.BookmarkValid(mark)) source.GotoBookmark(mark);
    } catch (...) {
    }
    throw;
  }
  if (!mark.empty() && source.BookmarkValid(mark)) source.GotoBookmark(mark);
  return result;
}

// ===========================================================================
// Provider protocol
// ===========================================================================

bool TNVLDataSet::PSInTransaction() {
  return FHandle && FHandle->Session ? FHandle->Session->InTransaction : false;
}

void TNVLDataSet::PSStartTransaction() {
  const bool had = DBFlag(10);
  SetDBFlag(10, true);
  try {
    Database()->StartTransaction();
  } catch (...) {
    if (!had) SetDBFlag(10, false);
    throw;
  }
}

void TNVLDataSet::PSEndTransaction(bool commit) {
  try {
    if (Database()) {
      if (commit)
        Database()->Commit(true);
      else
        Database()->Rollback();
    }
  } catch (...) {
    SetDBFlag(10, false);
    throw;
  }
  SetDBFlag(10, false);
}

bool TNVLDataSet::PSUpdateRecord(vcl::TUpdateKind kind, vcl::TDataSet* delta, vcl::TUpdateAction& action) {
  if (!OnUpdateRecord) return false;
  action = vcl::uaFail;
  OnUpdateRecord(*delta, kind, action);
  return action == vcl::uaApplied;
}

void TNVLDataSet::PSReset() {
  vcl::TDataSet::PSReset();
  if (Active()) {
    Close();
    Open();
  }
}

}  // namespace nvl
