#include "nivoladb/storage/NVLDiskEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>
#include <cstring>
#include <thread>
#include <vector>

#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/types/NVLConst.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Endian.h"

namespace nvl {

// ===========================================================================
// Database file access
// ===========================================================================

namespace {

std::string SysText(int32_t error) { return vcl::SysErrorMessage(error); }

uint32_t OpenModeFor(TNVLAccessMode access, TNVLShareMode share) {
  uint32_t mode;
  switch (access) {
    case amReadOnly: mode = vcl::fmOpenRead; break;
    case amReadWrite: mode = vcl::fmOpenReadWrite; break;
    default: throw ENVLException(30366, "Unknown Access mode: '%d'", {static_cast<int>(access)});
  }
  switch (share) {
    case smExclusive: return mode | vcl::fmShareExclusive;
    case smShareDenyNone: return mode | vcl::fmShareDenyNone;
    case smShareDenyWrite: return mode | vcl::fmShareDenyWrite;
    default: throw ENVLException(30367, "Unknown Share mode: '%d'", {static_cast<int>(share)});
  }
}

}  // namespace

TNVLDatabaseFile::~TNVLDatabaseFile() {
  if (FOpened) CloseHandles();
}

void TNVLDatabaseFile::CheckOpened(const char* operation) const {
  if (!FOpened) throw ENVLException(30376, "Cannot perform this operation (%s) on a closed file", {operation});
}

void TNVLDatabaseFile::CheckClosed(const char* operation) const {
  if (FOpened) throw ENVLException(30377, "Cannot perform this operation (%s) on a opened file", {operation});
}

void TNVLDatabaseFile::OpenHandles(const std::string& fileName, uint32_t mode, int32_t errorCode) {
  vcl::THandle h = mode == vcl::fmCreate ? vcl::FileCreate(fileName) : vcl::FileOpen(fileName, mode);
  if (h == vcl::INVALID_HANDLE_VALUE) {
    int32_t e = vcl::GetLastError();
    if (errorCode == 30361)
      throw ENVLException(30361, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s", {fileName, e, SysText(e)});
    throw ENVLException(30364, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s", {fileName, e, SysText(e)});
  }
  FHandle = h;
  FLockHandle = h;
  if (mode != vcl::fmCreate && (mode & 3) == vcl::fmOpenRead) {
    // A read-only descriptor can hold shared locks only; a second descriptor
    // opened for writing (never used for data) holds exclusive ones.
    vcl::THandle lockHandle = vcl::FileOpen(fileName, vcl::fmOpenReadWrite | vcl::fmShareDenyNone);
    if (lockHandle != vcl::INVALID_HANDLE_VALUE) FLockHandle = lockHandle;
  }
  FOpened = true;
}

void TNVLDatabaseFile::CloseHandles() {
  if (FLockHandle != FHandle) vcl::FileClose(FLockHandle);
  vcl::FileClose(FHandle);
  FHandle = FLockHandle = vcl::INVALID_HANDLE_VALUE;
  FOpened = false;
}

void TNVLDatabaseFile::CreateAndOpenFile(const std::string& fileName) {
  CheckClosed("CreateFile");
  if (fileName.empty()) throw ENVLException(30374, "Cannot create file with blank FileName");
  if (vcl::FileExists(fileName)) {
    // The original clears a read-only attribute first; here the name only has
    // to go, which the directory's rights decide. Failures are ignored.
    ::chmod(fileName.c_str(), 0644);
    vcl::DeleteFile(fileName);
  }
  FFileName = fileName;
  FAccessMode = amReadWrite;
  FShareMode = smExclusive;
  OpenHandles(fileName, vcl::fmCreate, 30361);
}

void TNVLDatabaseFile::OpenFile(const std::string& fileName, TNVLAccessMode accessMode, TNVLShareMode shareMode) {
  CheckClosed("OpenFile");
  uint32_t mode = OpenModeFor(accessMode, shareMode);
  FFileName = fileName;
  FAccessMode = accessMode;
  FShareMode = shareMode;
  OpenHandles(fileName, mode, 30364);
}

void TNVLDatabaseFile::CloseFile() {
  CheckOpened("CloseFile");
  CloseHandles();
}

void TNVLDatabaseFile::OpenFileForDesignTime() {
  if (FDesignTimeOpenCount == 0) OpenFile(FFileName, FAccessMode, FShareMode);
  ++FDesignTimeOpenCount;
}

void TNVLDatabaseFile::CloseFileForDesignTime() {
  if (FDesignTimeOpenCount < 1) return;
  if (--FDesignTimeOpenCount == 0 && FOpened) CloseFile();
}

void TNVLDatabaseFile::DeleteFile(const std::string& fileName) {
  CheckClosed("DeleteFile");
  if (!vcl::DeleteFile(fileName)) {
    int32_t e = vcl::GetLastError();
    throw ENVLException(30362, "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s", {fileName, e, SysText(e)});
  }
}

void TNVLDatabaseFile::RenameFile(const std::string& oldName, const std::string& newName) {
  // MoveFile does not replace an existing file.
  if (vcl::FileExists(newName)) {
    throw ENVLException(30378, "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s",
                        {oldName, newName, EEXIST, SysText(EEXIST)});
  }
  if (::rename(oldName.c_str(), newName.c_str()) != 0) {
    int32_t e = vcl::GetLastError();
    throw ENVLException(30378, "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s",
                        {oldName, newName, e, SysText(e)});
  }
}

void TNVLDatabaseFile::Seek(int64_t position, int32_t errorCode) {
  CheckOpened("Seek");
  if (position >= 0 && vcl::FileSeek(FHandle, position, 0) == position) return;
  int64_t current = vcl::FileSeek(FHandle, 0, 1);
  int64_t size = vcl::FileGetSize(FHandle);
  throw ENVLException(errorCode == 0 ? 30372 : errorCode,
                      "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                      {position, FFileName, current, size});
}

int64_t TNVLDatabaseFile::GetPosition() {
  CheckOpened("GetPosition");
  int64_t pos = vcl::FileSeek(FHandle, 0, 1);
  if (pos < 0) {
    int32_t e = vcl::GetLastError();
    throw ENVLException(30373, "Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s",
                        {FFileName, e, SysText(e)});
  }
  return pos;
}

bool TNVLDatabaseFile::InjectFault(TNVLFileOperation op, bool& shortCall) {
  shortCall = false;
  if (!FFaults) return false;
  size_t i = static_cast<size_t>(op);
  int32_t n = ++FFaults->Calls[i];
  const TNVLFileFault& f = FFaults->Faults[i];
  if (f.FailAt <= 0 || n < f.FailAt || n - f.FailAt >= f.FailCount) return false;
  if (f.Short) {
    shortCall = true;
    return false;
  }
  errno = f.ErrorCode;
  return true;
}

void TNVLDatabaseFile::AfterCall(TNVLFileOperation op) {
  if (FFaults && FFaults->AfterCall) FFaults->AfterCall(op, FFaults->CallsOf(op));
}

void TNVLDatabaseFile::SetSize(int64_t size) {
  CheckOpened("SetSize");
  bool shortCall;
  bool ok = !InjectFault(TNVLFileOperation::Resize, shortCall);
  if (shortCall) {
    errno = EIO;
    ok = false;
  }
  if (ok) ok = vcl::FileSetSize(FHandle, size);
  if (!ok) {
    int32_t e = vcl::GetLastError();
    throw ENVLException(30370, "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                        {FFileName, size, e, SysText(e)});
  }
  AfterCall(TNVLFileOperation::Resize);
}

int64_t TNVLDatabaseFile::GetSize() {
  CheckOpened("GetSize");
  int64_t size = vcl::FileGetSize(FHandle);
  if (size < 0) {
    int32_t e = vcl::GetLastError();
    throw ENVLException(30371, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {FFileName, e, SysText(e)});
  }
  return size;
}

int64_t TNVLDatabaseFile::ReadAvailable(void* buffer, int64_t position, int64_t count) {
  CheckOpened("ReadBuffer");
  bool shortCall;
  if (InjectFault(TNVLFileOperation::Read, shortCall)) return -1;
  int64_t n = vcl::FileReadAt(FHandle, buffer, shortCall ? count / 2 : count, position);
  if (n >= 0) AfterCall(TNVLFileOperation::Read);
  return n;
}

bool TNVLDatabaseFile::ReadBuffer(void* buffer, int64_t position, int64_t count) {
  int64_t n = ReadAvailable(buffer, position, count);
  if (n < 0) return false;
  if (n < count) {
    errno = EIO;  // short: the end of the file came first
    return false;
  }
  return true;
}

void TNVLDatabaseFile::RaiseTransfer(const char* what, int32_t errorCode, int64_t position, int64_t count,
                                     int32_t systemError) {
  int64_t current = vcl::FileSeek(FHandle, 0, 1);
  int64_t size = vcl::FileGetSize(FHandle);
  std::string fmt = std::string("Cannot ") + what +
                    " file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
                    "ErrorCode:%d. ErrorMessage: %s";
  throw ENVLException(errorCode, fmt, {FFileName, position, count, current, size, systemError, SysText(systemError)});
}

void TNVLDatabaseFile::ReadBuffer(void* buffer, int64_t position, int64_t count, int32_t errorCode) {
  if (ReadBuffer(buffer, position, count)) return;
  IsRegionLocked(position, static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)));
  if (ReadBuffer(buffer, position, count)) return;
  RaiseTransfer("Read from", errorCode, position, count, vcl::GetLastError());
}

void TNVLDatabaseFile::WriteBuffer(const void* buffer, int64_t position, int64_t count, int32_t errorCode) {
  Seek(position, errorCode);
  CheckOpened("WriteBuffer");
  bool shortCall;
  if (InjectFault(TNVLFileOperation::Write, shortCall))
    RaiseTransfer("Write to", errorCode, position, count, vcl::GetLastError());
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t first = shortCall ? count / 2 : 0;
  if (first > 0 && vcl::FileWriteAt(FHandle, p, first, position) < 0)
    RaiseTransfer("Write to", errorCode, position, count, vcl::GetLastError());
  if (vcl::FileWriteAt(FHandle, p + first, count - first, position + first) < 0)
    RaiseTransfer("Write to", errorCode, position, count, vcl::GetLastError());
  AfterCall(TNVLFileOperation::Write);
}

void TNVLDatabaseFile::FlushFileBuffers() {
  CheckOpened("FlushFileBuffers");
  bool shortCall;
  bool ok = !InjectFault(TNVLFileOperation::Flush, shortCall) && !shortCall;
  if (shortCall) errno = EIO;
  if (ok) ok = vcl::FlushFileBuffers(FHandle);
  if (!ok) {
    int32_t e = vcl::GetLastError();
    throw ENVLException(30379, "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                        {FFileName, e, SysText(e)});
  }
  AfterCall(TNVLFileOperation::Flush);
}

bool TNVLDatabaseFile::LockByte(int64_t position, int32_t count) {
  CheckOpened("LockByte");
  return vcl::LockFile(FLockHandle, position, count);
}

bool TNVLDatabaseFile::UnlockByte(int64_t position, int32_t count) {
  CheckOpened("UnlockByte");
  bool ok = vcl::UnlockFile(FLockHandle, position, count);
  return ok || IsDesignMode.load();
}

bool TNVLDatabaseFile::IsByteLocked(int64_t position) {
  CheckOpened("IsByteLocked");
  return vcl::IsFileRangeLocked(FLockHandle, position, 1);
}

bool TNVLDatabaseFile::IsRegionLocked(int64_t position, int32_t count) {
  CheckOpened("IsRegionLocked");
  return vcl::IsFileRangeLocked(FLockHandle, position, count);
}

bool TNVLDatabaseFile::FindSignature(int64_t& offset) {
  CheckOpened("ReadBuffer");
  // Reads go through the positioned calls, so the file position stays as it was.
  constexpr int64_t kWindow = 10000;
  constexpr int64_t kSig = NVLDBSignatureSize;
  // A window overlaps the next by the signature and the header-size field, so
  // that every candidate is tested with both in one window.
  constexpr int64_t kOverlap = kSig + 2;
  std::vector<uint8_t> buf(static_cast<size_t>(kWindow));
  auto matches = [&](const uint8_t* p) {
    return std::memcmp(p, NVLDBSignature, kSig) == 0 && vcl::LoadLEI16(p + kSig) == NVLDBHeaderSize;
  };
  int64_t n = ReadAvailable(buf.data(), 0, kSig + NVLDBHeaderSize);
  if (n >= kOverlap && matches(buf.data())) {
    offset = 0;
    return true;
  }
  int64_t size = GetSize();
  for (int64_t start = 0; start < size; start += kWindow - kOverlap) {
    int64_t avail = ReadAvailable(buf.data(), start, std::min(kWindow, size - start));
    if (avail < kOverlap) break;
    for (int64_t i = 0; i + kOverlap <= avail; ++i) {
      if (matches(buf.data() + i)) {
        offset = start + i;
        return true;
      }
    }
    if (start + avail >= size) break;
  }
  return false;
}

// ===========================================================================
// Retry loop, sleep and page-type names
// ===========================================================================

std::function<void(int32_t)> NVLSleepHook;
std::atomic<int32_t> NVLLockRetryCount{4500};
std::atomic<int32_t> NVLLockRetryDelay{20};

void NVLSleep(int32_t milliseconds) {
  if (NVLSleepHook) {
    NVLSleepHook(milliseconds);
    return;
  }
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool TryUsingTimeOut(const std::function<bool()>& func, int32_t count, int32_t delay) {
  for (int32_t i = 0; i < count; ++i) {
    if (func()) return true;
    NVLSleep(delay);
  }
  return false;
}

bool TryLock(const std::function<bool()>& func) {
  return TryUsingTimeOut(func, NVLLockRetryCount.load(), NVLLockRetryDelay.load());
}

std::string PageTypeToStr(uint16_t pageType) {
  if (pageType >= NVLPageTypeNames.size()) throw ENVLException(30382, "Unknown Page Type: (%d)", {pageType});
  return std::string(NVLPageTypeNames[pageType]);
}

void CheckPageType(uint16_t found, uint16_t wanted, int32_t errorCode) {
  if (found == wanted) return;
  std::string foundName = PageTypeToStr(found);
  std::string wantedName = PageTypeToStr(wanted);
  throw ENVLException(errorCode, "Wrong page type. Found '%s', but wanted: '%s'", {foundName, wantedName});
}

bool NVLInternalEncryptBuffer(TNVLCryptoAlgorithm algorithm, void* buffer, int32_t size, const std::string& password) {
  if (algorithm > craSquare) return true;
  try {
    NVLEncryptBuffer(algorithm, buffer, size, password);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool NVLInternalDecryptBuffer(TNVLCryptoAlgorithm algorithm, void* buffer, int32_t size, const std::string& password) {
  if (algorithm > craSquare) return true;
  try {
    NVLDecryptBuffer(algorithm, buffer, size, password);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ===========================================================================
// File layout
// ===========================================================================

void TNVLDBHeader::Load(const uint8_t* p) {
  std::memcpy(Signature.data(), p, 16);
  HeaderSize = vcl::LoadLEI16(p + 16);
  Version = vcl::LoadLEDouble(p + 18);
  PageSize = vcl::LoadLE16(p + 26);
  PagesPerExtent = vcl::LoadLE16(p + 28);
  PageCount = vcl::LoadLEI32(p + 30);
  LastUsedPage = vcl::LoadLEI32(p + 34);
  ChangeCounter = vcl::LoadLEI32(p + 38);
  State = p[42];
  Encrypted = p[43];
}

void TNVLDBHeader::Store(uint8_t* p) const {
  std::memset(p, 0, NVLDBHeaderSize);
  std::memcpy(p, Signature.data(), 16);
  vcl::StoreLEI16(p + 16, HeaderSize);
  vcl::StoreLEDouble(p + 18, Version);
  vcl::StoreLE16(p + 26, PageSize);
  vcl::StoreLE16(p + 28, PagesPerExtent);
  vcl::StoreLEI32(p + 30, PageCount);
  vcl::StoreLEI32(p + 34, LastUsedPage);
  vcl::StoreLEI32(p + 38, ChangeCounter);
  p[42] = State;
  p[43] = Encrypted;
}

void TNVLCryptoHeader::Load(const uint8_t* p) {
  Size = vcl::LoadLE16(p);
  Algorithm = p[2];
  std::memcpy(CheckBlock.data(), p + 4, NVLCheckBlockSize);
  CRC = vcl::LoadLE32(p + 260);
}

void TNVLCryptoHeader::Store(uint8_t* p) const {
  std::memset(p, 0, NVLCryptoHeaderSize);
  vcl::StoreLE16(p, Size);
  p[2] = Algorithm;
  std::memcpy(p + 4, CheckBlock.data(), NVLCheckBlockSize);
  vcl::StoreLE32(p + 260, CRC);
}

class TNVLDatabaseFreeSpaceManager {};

// ===========================================================================
// Disk page manager: the file's records, its locks and object ids
// ===========================================================================

namespace {

// The generator behind the password check block and the read-only object id
// offset; neither needs more than variety.
int32_t NVLRandom(int32_t range) {
  static std::mutex lock;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard<std::mutex> g(lock);
  return std::uniform_int_distribution<int32_t>(0, range - 1)(gen);
}

void Wipe(void* p, size_t n) {
  volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
  while (n--) *q++ = 0;
}

}  // namespace

TNVLDiskPageManager::TDesignTimeScope::TDesignTimeScope(TNVLDiskPageManager& m)
    : FManager(m), FOpened(IsDesignMode.load()) {
  if (FOpened) FManager.FDatabaseFile->OpenFileForDesignTime();
}

TNVLDiskPageManager::TDesignTimeScope::~TDesignTimeScope() {
  if (!FOpened) return;
  try {
    FManager.FDatabaseFile->CloseFileForDesignTime();
  } catch (...) {
    // A close that fails keeps the handle; the next scope reuses it.
  }
}

TNVLDiskPageManager::TNVLDiskPageManager() : FDatabaseFile(std::make_unique<TNVLDatabaseFile>()) { InitHeaders(); }

TNVLDiskPageManager::~TNVLDiskPageManager() {
  try {
    CloseDatabase();
  } catch (...) {
  }
}

void TNVLDiskPageManager::OpenFileForDesignTime() {
  if (IsDesignMode.load()) FDatabaseFile->OpenFileForDesignTime();
}

void TNVLDiskPageManager::CloseFileForDesignTime() {
  if (IsDesignMode.load()) FDatabaseFile->CloseFileForDesignTime();
}

void TNVLDiskPageManager::InitHeaders() {
  FDBHeader = TNVLDBHeader{};
  std::memcpy(FDBHeader.Signature.data(), NVLDBSignature, NVLDBSignatureSize);
  FDBHeader.HeaderSize = NVLDBHeaderSize;
  FDBHeader.Version = NVLDBVersion;
  FDBHeader.PageCount = 0;
  FDBHeader.LastUsedPage = -1;
  FDBHeader.State = NVLStateConsistent;
  FLockedBytes = TNVLLockedBytes{};
  FLockedBytes.Size = NVLLockedBytesSize;
  FCryptoHeader = TNVLCryptoHeader{};
  FCryptoHeader.Size = NVLCryptoHeaderSize;
}

void TNVLDiskPageManager::WipePassword() {
  if (!FPassword.Password.empty()) Wipe(FPassword.Password.data(), FPassword.Password.size());
  FPassword.Password.clear();
  FPassword.Password.shrink_to_fit();
}

void TNVLDiskPageManager::CreateAndOpenDatabase(const std::string& fileName, const TNVLPassword& password,
                                                uint16_t pageSize, uint16_t pagesPerExtent) {
  if (FDatabaseFile->Opened())
    throw ENVLException(10461, "Error - database file %s is in use.", {FDatabaseFile->FileName()});
  if (pageSize < NVLMinPageSize || pagesPerExtent == 0) throw ENVLException(20237, "Invalid database format");
  FPageSize = pageSize;
  FHeaderSize = 40;
  FDataSize = static_cast<uint16_t>(pageSize - 40);
  WipePassword();
  FPassword = password;
  InitHeaders();
  FDBHeaderPos = 0;
  FCryptoHeaderPos = 76;
  FLockedBytesPos = 356;
  FLastObjectIDPos = 376;
  FPage0Pos = 380;
  FHeaderLockDepth = 0;
  FDatabaseFile->CreateAndOpenFile(fileName);
  FDBHeader.Encrypted = password.Password.empty() ? 0 : 0xFF;
  FDBHeader.PageSize = pageSize;
  FDBHeader.PagesPerExtent = pagesPerExtent;
  if (FDBHeader.Encrypted != 0) {
    if (password.CryptoAlgorithm > craSquare) throw ENVLException(20237, "Invalid database format");
    FCryptoHeader.Algorithm = password.CryptoAlgorithm;
    for (uint8_t& b : FCryptoHeader.CheckBlock) b = static_cast<uint8_t>(NVLRandom(255));
    FCryptoHeader.CRC = CRC32(0, FCryptoHeader.CheckBlock.data(), NVLCheckBlockSize);
    if (!NVLInternalEncryptBuffer(password.CryptoAlgorithm, FCryptoHeader.CheckBlock.data(), NVLCheckBlockSize,
                                  FPassword.Password))
      throw ENVLException(30445, "Cannot open database because incorrect password");
  }
  FMultiUser = false;
  FExclusive = true;
  SaveDBHeader();
  SaveCryptoHeader();
  SaveLockedBytes();
  InitObjectID();
  CreateFreeSpaceManager();
}

bool TNVLDiskPageManager::IsFileReadOnly(const std::string& fileName, bool& multiUser) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    multiUser = false;
    return true;
  }
  vcl::THandle h = vcl::FileOpen(fileName, vcl::fmOpenReadWrite | (multiUser ? vcl::fmShareDenyNone : vcl::fmShareDenyRead));
  if (h == vcl::INVALID_HANDLE_VALUE) return true;
  bool result = false;
  uint8_t b = 0;
  if (vcl::FileReadAt(h, &b, 1, 0) == 1) result = vcl::FileWriteAt(h, &b, 1, 0) != 1;
  vcl::FileClose(h);
  return result;
}

void TNVLDiskPageManager::OpenDatabase(const std::string& fileName, const TNVLPassword& password, bool& readOnly,
                                       bool& repairNeeded, bool exclusive, bool& multiUser) {
  if (FDatabaseFile->Opened())
    throw ENVLException(10462, "Error - database file %s is in use.", {FDatabaseFile->FileName()});
  WipePassword();
  FPassword = password;
  if (!readOnly && vcl::FileExists(fileName)) readOnly = IsFileReadOnly(fileName, multiUser);
  FMultiUser = multiUser;
  FExclusive = exclusive;
  FHeaderLockDepth = 0;
  if (readOnly) {
    FDatabaseFile->OpenFile(fileName, amReadOnly, smShareDenyNone);
  } else if (exclusive) {
    FDatabaseFile->OpenFile(fileName, amReadWrite, smExclusive);
    FMultiUser = false;
    multiUser = false;
  } else {
    FDatabaseFile->OpenFile(fileName, amReadWrite, smShareDenyNone);
  }
  if (IsDesignMode.load()) FDatabaseFile->CloseFile();

  FDBHeaderPos = 0;
  FCryptoHeaderPos = 76;
  FLockedBytesPos = 356;
  FLastObjectIDPos = 376;
  FPage0Pos = 380;
  if (!TryLock([this] { return LockDBHeader(); })) throw ENVLException(20230, "Database is locked");
  {
    struct Release {
      TNVLDiskPageManager* m;
      ~Release() { m->UnlockDBHeader(); }
    } release{this};
    TDesignTimeScope scope(*this);
    int64_t offset = 0;
    if (FindEmbeddedDatabase && FDatabaseFile->FindSignature(offset)) FDBHeaderPos = offset;
    LoadDBHeader();
    repairNeeded = FDBHeader.State != NVLStateConsistent || FDBHeader.Version < 2.99;
  }
  FRepairNeeded = repairNeeded;
  if (std::memcmp(FDBHeader.Signature.data(), NVLDBSignature, NVLDBSignatureSize) != 0) {
    std::string found(reinterpret_cast<const char*>(FDBHeader.Signature.data()), NVLDBSignatureSize);
    throw ENVLException(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                        {found, std::string(NVLDBSignature)});
  }
  // Sizes that the page arithmetic divides by or subtracts from.
  if (FDBHeader.PageSize < NVLMinPageSize || FDBHeader.PagesPerExtent == 0 || FDBHeader.HeaderSize < NVLDBHeaderSize)
    throw ENVLException(20237, "Invalid database format");
  FPageSize = FDBHeader.PageSize;
  FHeaderSize = 40;
  FDataSize = static_cast<uint16_t>(FPageSize - 40);
  FCryptoHeaderPos = vcl::CheckedAdd<int64_t>(FDBHeaderPos, FDBHeader.HeaderSize);
  FLockedBytesPos = FCryptoHeaderPos + NVLCryptoHeaderSize;
  LoadCryptoHeader();
  if (FDBHeader.Encrypted != 0) {
    if (FCryptoHeader.Algorithm > craSquare) throw ENVLException(20237, "Invalid database format");
    FPassword.CryptoAlgorithm = static_cast<TNVLCryptoAlgorithm>(FCryptoHeader.Algorithm);
    std::array<uint8_t, NVLCheckBlockSize> block = FCryptoHeader.CheckBlock;
    bool ok = NVLInternalDecryptBuffer(FPassword.CryptoAlgorithm, block.data(), NVLCheckBlockSize, FPassword.Password);
    bool match = ok && CRC32(0, block.data(), NVLCheckBlockSize) == FCryptoHeader.CRC;
    Wipe(block.data(), block.size());
    if (!match) throw ENVLException(30445, "Cannot open database because incorrect password");
  }
  if (FCryptoHeaderPos + FCryptoHeader.Size != FLockedBytesPos) throw ENVLException(20237, "Invalid database format");
  LoadLockedBytes();
  FLastObjectIDPos = FLockedBytesPos + FLockedBytes.Size;
  FPage0Pos = FLastObjectIDPos + 4;
  CreateFreeSpaceManager();
}

void TNVLDiskPageManager::CloseDatabase() {
  FFreeSpaceManager.reset();
  FPageCipher.reset();
  WipePassword();
  FHeaderLockDepth = 0;
  FCommitRefused = false;
  FRepairNeeded = false;
  if (FDatabaseFile->Opened()) FDatabaseFile->CloseFile();
}

void TNVLDiskPageManager::LoadDBHeader() {
  TDesignTimeScope scope(*this);
  if (!FDatabaseFile->Opened()) throw ENVLException(10459, "Error - database file is not opened.");
  FDBHeader = TNVLDBHeader{};
  uint8_t buf[NVLDBHeaderSize];
  FDatabaseFile->ReadBuffer(buf, FDBHeaderPos, NVLDBHeaderSize, 10464);
  FDBHeader.Load(buf);
  FDiskChangeCounter = FDBHeader.ChangeCounter;
}

void TNVLDiskPageManager::SaveDBHeader() {
  TDesignTimeScope scope(*this);
  if (!FDatabaseFile->Opened()) throw ENVLException(10460, "Error - database file is not opened.");
  uint8_t buf[NVLDBHeaderSize];
  if (IsDesignMode.load()) {
    FDatabaseFile->ReadBuffer(buf, FDBHeaderPos, NVLDBHeaderSize, 20195);
    TNVLDBHeader onDisk;
    onDisk.Load(buf);
    if (onDisk.ChangeCounter != FDiskChangeCounter)
      throw ENVLException(20196, "Cannot write changes. Database file was modified by external application");
  }
  FDBHeader.Store(buf);
  FDatabaseFile->WriteBuffer(buf, FDBHeaderPos, NVLDBHeaderSize, 10462);
  FDiskChangeCounter = FDBHeader.ChangeCounter;
}

void TNVLDiskPageManager::LoadCryptoHeader() {
  TDesignTimeScope scope(*this);
  if (!FDatabaseFile->Opened()) throw ENVLException(30436, "Error - database file is not opened.");
  uint8_t buf[NVLCryptoHeaderSize];
  FDatabaseFile->ReadBuffer(buf, FCryptoHeaderPos, NVLCryptoHeaderSize, 30439);
  FCryptoHeader.Load(buf);
}

void TNVLDiskPageManager::SaveCryptoHeader() {
  TDesignTimeScope scope(*this);
  if (!FDatabaseFile->Opened()) throw ENVLException(30437, "Error - database file is not opened.");
  uint8_t buf[NVLCryptoHeaderSize];
  FCryptoHeader.Store(buf);
  FDatabaseFile->WriteBuffer(buf, FCryptoHeaderPos, NVLCryptoHeaderSize, 30438);
}

void TNVLDiskPageManager::LoadLockedBytes() {
  TDesignTimeScope scope(*this);
  if (!FDatabaseFile->Opened()) throw ENVLException(30441, "Error - database file is not opened.");
  uint8_t buf[2];
  FDatabaseFile->ReadBuffer(buf, FLockedBytesPos, 2, 30442);
  FLockedBytes.Size = vcl::LoadLE16(buf);
}

void TNVLDiskPageManager::SaveLockedBytes() {
  TDesignTimeScope scope(*this);
  if (!FDatabaseFile->Opened()) throw ENVLException(30443, "Error - database file is not opened.");
  uint8_t buf[NVLLockedBytesSize] = {};
  vcl::StoreLE16(buf, FLockedBytes.Size);
  FDatabaseFile->WriteBuffer(buf, FLockedBytesPos, NVLLockedBytesSize, 30444);
}

bool TNVLDiskPageManager::LockOneByte(int64_t position) {
  TDesignTimeScope scope(*this);
  return FDatabaseFile->Opened() && FDatabaseFile->LockByte(position, 1);
}

bool TNVLDiskPageManager::UnlockOneByte(int64_t position) {
  TDesignTimeScope scope(*this);
  return FDatabaseFile->Opened() ? FDatabaseFile->UnlockByte(position, 1) : IsDesignMode.load();
}

bool TNVLDiskPageManager::LockDBHeader() {
  if (FHeaderLockDepth == 0) {
    int64_t pos = FLockedBytesPos + 4;
    if (!LockOneByte(pos)) return false;
    FHeaderLockPos = pos;
  }
  ++FHeaderLockDepth;
  return true;
}

bool TNVLDiskPageManager::UnlockDBHeader() {
  if (FHeaderLockDepth <= 0) return false;
  if (--FHeaderLockDepth == 0) return UnlockOneByte(FHeaderLockPos);
  return true;
}

bool TNVLDiskPageManager::LockTables() { return LockOneByte(FLockedBytesPos + 3); }
bool TNVLDiskPageManager::UnlockTables() { return UnlockOneByte(FLockedBytesPos + 3); }
bool TNVLDiskPageManager::LockFreeSpaceManager() { return LockOneByte(FLockedBytesPos + 2); }
bool TNVLDiskPageManager::UnlockFreeSpaceManager() { return UnlockOneByte(FLockedBytesPos + 2); }
bool TNVLDiskPageManager::LockLastObjectID() { return LockOneByte(FLastObjectIDPos); }
bool TNVLDiskPageManager::UnlockLastObjectID() { return UnlockOneByte(FLastObjectIDPos); }

int32_t TNVLDiskPageManager::GetNextObjectID() {
  TDesignTimeScope scope(*this);
  if (!FDatabaseFile->Opened()) throw ENVLException(30399, "Error - database file is not opened.");
  if (!TryLock([this] { return LockLastObjectID(); }))
    throw ENVLException(30401, "Cannot get NextObjectID. File area is Locked.");
  struct Release {
    TNVLDiskPageManager* m;
    ~Release() { m->UnlockLastObjectID(); }
  } release{this};
  uint8_t buf[4];
  FDatabaseFile->ReadBuffer(buf, FLastObjectIDPos, 4, 30400);
  int32_t id = vcl::CheckedAdd<int32_t>(vcl::LoadLEI32(buf), 1);
  if (IsReadOnly()) return vcl::CheckedAdd<int32_t>(id, NVLRandom(10000));
  vcl::StoreLEI32(buf, id);
  FDatabaseFile->WriteBuffer(buf, FLastObjectIDPos, 4, 30404);
  return id;
}

void TNVLDiskPageManager::InitObjectID() {
  TDesignTimeScope scope(*this);
  if (!TryLock([this] { return LockLastObjectID(); })) return;
  struct Release {
    TNVLDiskPageManager* m;
    ~Release() { m->UnlockLastObjectID(); }
  } release{this};
  if (IsReadOnly()) return;
  uint8_t buf[4] = {};
  FDatabaseFile->WriteBuffer(buf, FLastObjectIDPos, 4, 30406);
}

void TNVLDiskPageManager::CreateFreeSpaceManager() {}

}  // namespace nvl
