// Maintenance of a database by copying: compaction, repair, a new password or
// encryption, new file settings; truncation and the executable database.
//
// Every copy goes into a new file, table by table, through the table
// component's CopyTable. Safety rules, which hold on every path:
// - nothing is created before the source is open exclusively and its table
//   list has been read, and a target that is the database file itself (any
//   spelling, links followed) or that exists already is refused;
// - a target this code created is removed again when the copy fails or is
//   stopped; a file it did not create is never touched;
// - the in-place forms put the finished ".tmp" file over the database file
//   with one rename that replaces it, and hold the source exclusively until
//   that rename is done, so that no other connection can write to the old
//   file in between; a failed rename leaves the old file as it was.
#include <algorithm>
#include <memory>

#include "nivoladb/components/NVLDlgWait.h"
#include "nivoladb/components/NVLMain.h"
#include "nivoladb/storage/NVLLocalEngine.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/win/WinFiles.h"

namespace nvl {

std::function<void(const char* step, int32_t index)> MaintenanceFaultHook;

namespace {

void Step(const char* step, int32_t index = 0) {
  if (MaintenanceFaultHook) MaintenanceFaultHook(step, index);
}

// The three handlers of one operation: the published event when assigned,
// else the progress form unless the database is silent.
struct THandlers {
  vcl::TNotifyEvent Before;
  TNVLProgressEvent Progress;
  vcl::TNotifyEvent After;
};

THandlers MakeHandlers(TNVLDatabase& db, const vcl::TNotifyEvent& before, const TNVLProgressEvent& progress,
                       const vcl::TNotifyEvent& after, const char* text) {
  THandlers h;
  h.Before = [&db, &before, text](vcl::TObject* sender) {
    if (before)
      before(sender);
    else if (!db.SilentMode)
      WaitFormBefore(text);
  };
  h.Progress = [&db, &progress](vcl::TObject* sender, int32_t percent, bool& go) {
    if (progress)
      progress(sender, percent, go);
    else if (!db.SilentMode)
      WaitFormProgress(percent, go);
  };
  h.After = [&db, &after](vcl::TObject* sender) {
    if (after)
      after(sender);
    else if (!db.SilentMode)
      WaitFormAfter();
  };
  return h;
}

void DeleteQuietly(const std::string& file) {
  if (vcl::FileExists(file)) vcl::DeleteFile(file);
}

void RefuseTarget(const std::string& databaseFile, const std::string& target) {
  if (vcl::SameFile(target, databaseFile))
    throw ENVLException(30685, "Cannot use '%s' as the new database file: it is the database file itself",
                        {target});
  if (vcl::FileExists(target))
    throw ENVLException(30686,
                        "Cannot create the new database file '%s': the file exists (a leftover of an earlier run "
                        "is left as it is; remove it to go on)",
                        {target});
}

struct TCopySettings {
  bool Repair = false;
  std::string Password;
  TNVLCryptoAlgorithm CryptoAlgorithm{};
  int32_t PageSize = 0;
  int32_t PagesPerExtent = 0;
  int32_t MaxConnections = 0;
};

// The copy of `db` into `target`. True on success; then, with `keepSourceOpen`,
// the source is still open exclusively (the caller closes it and restores
// Exclusive with `savedExclusive`). On False or an exception the target is
// removed and the source closed.
bool CopyDatabase(TNVLDatabase& db, const std::string& target, std::string& log, const TCopySettings& settings,
                  const THandlers& handlers, bool keepSourceOpen, bool& savedExclusive) {
  db.CheckDatabaseName();
  db.CheckSessionName(true);
  db.CheckConnected();
  RefuseTarget(db.DatabaseFileName(), target);
  handlers.Before(&db);
  log.clear();
  savedExclusive = db.Exclusive;
  const bool savedSilent = db.SilentMode;
  bool created = false;
  bool result = false;
  bool stopped = false;
  TNVLDatabase* temp = nullptr;
  auto cleanUp = [&](bool success) {
    if (temp) {
      try {
        temp->Close();
      } catch (...) {
      }
      temp->Free();
      temp = nullptr;
    }
    db.SilentMode = savedSilent;
    if (!success || !keepSourceOpen) {
      try {
        db.Close();
      } catch (...) {
      }
      db.Exclusive = savedExclusive;
    }
    if (!success && created) DeleteQuietly(target);
  };
  try {
    // The source first, exclusively: its table list must be readable before
    // anything is made.
    db.Exclusive = true;
    db.SilentMode = true;
    db.Open();
    db.SilentMode = savedSilent;
    db.Handle()->SetSuppressDBHeaderErrors(true);
    vcl::TStringList tables;
    Step("list");
    db.GetTablesList(tables);

    temp = vcl::Create<TNVLDatabase>(nullptr);
    try {
      temp->SetDatabaseName(GetTemporaryName("TempDatabase"));
      temp->SetSessionName(db.SessionName());
      temp->SetDatabaseFileName(target);
      temp->SetPassword(settings.Password);
      temp->SetCryptoAlgorithm(settings.CryptoAlgorithm);
      temp->SetPageSize(settings.PageSize);
      temp->SetPagesPerExtent(settings.PagesPerExtent);
      temp->MaxConnections = settings.MaxConnections;
      temp->SilentMode = true;
      Step("create");
      created = true;
      temp->CreateDatabase();
      temp->Open();
    } catch (const vcl::Exception& e) {
      const std::string text = vcl::Format("Create database error: '%s'", {e.Message()});
      log += text;
      if (!settings.Repair) throw ENVLException(30449, text);
      cleanUp(false);
      handlers.After(&db);
      return false;
    }

    bool go = true;
    const int64_t n = tables.Count();
    for (int64_t i = 0; i < n && go; ++i) {
      const std::string name = tables[static_cast<int32_t>(i)];
      auto* table = vcl::Create<TNVLTable>(nullptr);
      vcl::TComponentPtr<TNVLTable> guard(table);
      try {
        Step("table", static_cast<int32_t>(i));
        table->SetDatabaseName(db.DatabaseName());
        table->SetSessionName(db.SessionName());
        table->SetTableName(name);
        table->Open();
        table->Close();
        table->OnCopyProgress = handlers.Progress;
        table->BeforeCopy = [](vcl::TDataSet&) {};
        table->AfterCopy = [](vcl::TDataSet&) {};
        const int64_t low = i * 100 / n;
        const int64_t high = std::max(low, (i + 1) * 100 / n - 1);
        table->CopyTable(name, log, go, target, settings.Password, settings.Repair, false, true,
                         static_cast<int32_t>(low), static_cast<int32_t>(high));
      } catch (const vcl::Exception& e) {
        const std::string text = vcl::Format("Problem occured while copying table '%s': '%s'", {name, e.Message()});
        log += text;
        if (!settings.Repair) throw ENVLException(20199, text);
      }
    }
    stopped = !go;
    db.Handle()->SetSuppressDBHeaderErrors(false);
    if (!stopped) {
      bool ignored = true;
      handlers.Progress(&db, 100, ignored);
      Step("truncate");
      temp->Close();
      temp->TruncateDatabase();
      result = settings.Repair || log.empty();
    } else if (log.empty()) {
      log = "Terminated by User.";
    }
  } catch (...) {
    cleanUp(false);
    handlers.After(&db);
    throw;
  }
  cleanUp(result);
  handlers.After(&db);
  return result;
}

// The copy into "<file>.tmp", put over the database file.
bool CopyInPlace(TNVLDatabase& db, std::string& log, const TCopySettings& settings, const THandlers& handlers) {
  // Through a link, the file it leads to is replaced and the link stays.
  const std::string file = vcl::ResolvedFileName(db.DatabaseFileName());
  const std::string temp = file + ".tmp";
  bool savedExclusive = db.Exclusive;
  if (!CopyDatabase(db, temp, log, settings, handlers, true, savedExclusive)) return false;
  // The source is still held exclusively.
  auto release = [&] {
    try {
      db.Close();
    } catch (...) {
    }
    db.Exclusive = savedExclusive;
  };
  try {
    Step("replace");
    if (!vcl::ReplaceFileByRename(temp, file))
      throw ENVLException(30688, "Cannot put the new database file '%s' in place of '%s': %s",
                          {temp, file, vcl::SysErrorMessage(vcl::GetLastError())});
  } catch (...) {
    release();
    DeleteQuietly(temp);
    throw;
  }
  release();
  return true;
}

}  // namespace

// ===========================================================================
// The copy
// ===========================================================================

bool TNVLDatabase::InternalCopyDatabase(const std::string& newFileName, std::string& log, bool repair,
                                        const std::string& newPassword, TNVLCryptoAlgorithm newCryptoAlgorithm,
                                        int32_t pageSize, int32_t pagesPerExtent, int32_t maxConnections,
                                        const vcl::TNotifyEvent& before, const TNVLProgressEvent& progress,
                                        const vcl::TNotifyEvent& after) {
  const TCopySettings settings{repair, newPassword, newCryptoAlgorithm, pageSize, pagesPerExtent, maxConnections};
  const THandlers handlers{before ? before : [](vcl::TObject*) {},
                           progress ? progress : [](vcl::TObject*, int32_t, bool&) {},
                           after ? after : [](vcl::TObject*) {}};
  bool savedExclusive = Exclusive;
  return CopyDatabase(*this, newFileName, log, settings, handlers, false, savedExclusive);
}

// ===========================================================================
// Compaction and repair
// ===========================================================================

bool TNVLDatabase::CompactDatabase(const std::string& newFileName) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckInactive();
  std::string log;
  const THandlers h = MakeHandlers(*this, BeforeCompact, OnCompactProgress, AfterCompact, "Compacting Database...");
  if (!InternalCopyDatabase(newFileName, log, false, FPassword, FCryptoAlgorithm, FPageSize, FPagesPerExtent,
                            MaxConnections, h.Before, h.Progress, h.After))
    throw ENVLException(30689, "Operation %s failed: %s", {"CompactDatabase", log});
  return true;
}

bool TNVLDatabase::CompactDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckInactive();
  std::string log;
  const THandlers h = MakeHandlers(*this, BeforeCompact, OnCompactProgress, AfterCompact, "Compacting Database...");
  const TCopySettings settings{false, FPassword, FCryptoAlgorithm, FPageSize, FPagesPerExtent, MaxConnections};
  if (!CopyInPlace(*this, log, settings, h))
    throw ENVLException(30689, "Operation %s failed: %s", {"CompactDatabase", log});
  return true;
}

bool TNVLDatabase::RepairDatabase(const std::string& newFileName, std::string& log) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  const THandlers h = MakeHandlers(*this, BeforeRepair, OnRepairProgress, AfterRepair, "Repairing Database...");
  return InternalCopyDatabase(newFileName, log, true, FPassword, FCryptoAlgorithm, FPageSize, FPagesPerExtent,
                              MaxConnections, h.Before, h.Progress, h.After);
}

bool TNVLDatabase::RepairDatabase(std::string& log) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  log.clear();
  const THandlers h = MakeHandlers(*this, BeforeRepair, OnRepairProgress, AfterRepair, "Repairing Database...");
  const TCopySettings settings{true, FPassword, FCryptoAlgorithm, FPageSize, FPagesPerExtent, MaxConnections};
  const bool ok = CopyInPlace(*this, log, settings, h);
  if (!ok && log.empty()) log = "Unknown error";
  return ok;
}

std::string TNVLDatabase::RepairDatabase() {
  std::string log;
  if (!RepairDatabase(log)) throw ENVLException(30689, "Operation %s failed: %s", {"RepairDatabase", log});
  return log;
}

// ===========================================================================
// Password and settings
// ===========================================================================

std::string TNVLDatabase::ChangePassword(const std::string& newPassword) {
  return ChangePassword(newPassword, FCryptoAlgorithm);
}

std::string TNVLDatabase::ChangePassword(const std::string& newPassword, TNVLCryptoAlgorithm newCryptoAlgorithm) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  std::string log;
  const THandlers h = MakeHandlers(*this, BeforeChangePassword, OnChangePasswordProgress, AfterChangePassword,
                                   "Changing Database Password...");
  const TCopySettings settings{false, newPassword, newCryptoAlgorithm, FPageSize, FPagesPerExtent, MaxConnections};
  if (CopyInPlace(*this, log, settings, h)) {
    SetPassword(newPassword);
    FCryptoAlgorithm = newCryptoAlgorithm;
  }
  return log;
}

bool TNVLDatabase::ChangeDatabaseSettings(std::string& log, bool repair, const std::string& newPassword,
                                          TNVLCryptoAlgorithm newCryptoAlgorithm, int32_t pageSize,
                                          int32_t pagesPerExtent, int32_t maxConnections) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  if (maxConnections <= 0) throw ENVLException(20274, "MaxConnections value must be positive ( >= 0)");
  const THandlers h = MakeHandlers(*this, BeforeChangeDatabaseSettings, OnChangeDatabaseSettingsProgress,
                                   AfterChangeDatabaseSettings, "Changing Database Settings...");
  const TCopySettings settings{repair, newPassword, newCryptoAlgorithm, pageSize, pagesPerExtent, maxConnections};
  const bool ok = CopyInPlace(*this, log, settings, h);
  if (ok) {
    SetPassword(newPassword);
    FCryptoAlgorithm = newCryptoAlgorithm;
  }
  return ok;
}

// ===========================================================================
// Truncation and the executable database
// ===========================================================================

void TNVLDatabase::TruncateDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckConnected();
  const bool saved = Exclusive;
  Exclusive = true;
  try {
    Open();
    if (auto* local = dynamic_cast<TNVLLocalSession*>(FHandle)) local->TruncateDatabase();
  } catch (...) {
    try {
      Close();
    } catch (...) {
    }
    Exclusive = saved;
    throw;
  }
  Close();
  Exclusive = saved;
}

void TNVLDatabase::MakeExecutableDatabase(const std::string& exeFileName, const std::string& outputFileName) {
  if (vcl::SameFile(outputFileName, exeFileName) || vcl::SameFile(outputFileName, FDatabaseFileName))
    throw ENVLException(30687, "Cannot write the executable database into '%s': it is one of its input files",
                        {outputFileName});
  struct THandleGuard {
    vcl::THandle H = vcl::INVALID_HANDLE_VALUE;
    ~THandleGuard() {
      if (H != vcl::INVALID_HANDLE_VALUE) vcl::FileClose(H);
    }
  } database, exe, output;
  auto openOrRaise = [](const std::string& name, uint16_t mode) {
    const vcl::THandle h = vcl::FileOpen(name, mode);
    if (h == vcl::INVALID_HANDLE_VALUE)
      throw vcl::EFOpenError(vcl::Format("Cannot open file \"%s\". %s",
                                         {name, vcl::SysErrorMessage(vcl::GetLastError())}));
    return h;
  };
  database.H = openOrRaise(FDatabaseFileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
  exe.H = openOrRaise(exeFileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
  output.H = vcl::FileCreate(outputFileName);
  if (output.H == vcl::INVALID_HANDLE_VALUE)
    throw vcl::EFCreateError(vcl::Format("Cannot create file \"%s\". %s",
                                         {outputFileName, vcl::SysErrorMessage(vcl::GetLastError())}));
  try {
    std::vector<char> buffer(1 << 16);
    for (vcl::THandle source : {exe.H, database.H}) {
      for (;;) {
        const int32_t got = vcl::FileRead(source, buffer.data(), static_cast<int32_t>(buffer.size()));
        if (got < 0) throw vcl::EReadError("Stream read error");
        if (got == 0) break;
        if (vcl::FileWrite(output.H, buffer.data(), got) != got) throw vcl::EWriteError("Stream write error");
      }
    }
  } catch (...) {
    vcl::FileClose(output.H);
    output.H = vcl::INVALID_HANDLE_VALUE;
    DeleteQuietly(outputFileName);
    throw;
  }
}

}  // namespace nvl
