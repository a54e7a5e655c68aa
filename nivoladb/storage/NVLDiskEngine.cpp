#include "nivoladb/storage/NVLDiskEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <random>
#include <cstring>
#include <thread>
#include <vector>

#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLStorageErrors.h"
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
    // opened for writing holds exclusive ones. It is never used for data and
    // takes no share marks: to other opens this one stays a reader.
    int lockHandle = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    if (lockHandle >= 0) FLockHandle = lockHandle;
  }
  FOpened = true;
}

void TNVLDatabaseFile::CloseHandles() {
  if (FLockHandle != FHandle) vcl::FileClose(FLockHandle);
  vcl::FileClose(FHandle);
  FHandle = FLockHandle = vcl::INVALID_HANDLE_VALUE;
  FOpened = false;
  FKnownSize = -1;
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
    NVLRaise(TNVLError::CannotRenameFile, {oldName, newName, EEXIST, SysText(EEXIST)});
  }
  if (::rename(oldName.c_str(), newName.c_str()) != 0) {
    int32_t e = vcl::GetLastError();
    NVLRaise(TNVLError::CannotRenameFile, {oldName, newName, e, SysText(e)});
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

TNVLFileFaults* TNVLDatabaseFile::Faults() const { return FFaults ? FFaults : NVLEnvironment().FileFaults(); }

bool TNVLDatabaseFile::InjectFault(TNVLFileOperation op, bool& shortCall) {
  shortCall = false;
  TNVLFileFaults* faults = Faults();
  if (!faults) return false;
  size_t i = static_cast<size_t>(op);
  int32_t n = ++faults->Calls[i];
  const TNVLFileFault& f = faults->Faults[i];
  if (f.FailAt <= 0 || n < f.FailAt || n - f.FailAt >= f.FailCount) return false;
  if (f.Short) {
    shortCall = true;
    return false;
  }
  errno = f.ErrorCode;
  return true;
}

void TNVLDatabaseFile::AfterCall(TNVLFileOperation op) {
  TNVLFileFaults* faults = Faults();
  if (faults && faults->AfterCall) faults->AfterCall(op, faults->CallsOf(op));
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
  FKnownSize = size;
  ++FChangeCount;
  TNVLFileFaults* faults = Faults();
  if (faults && faults->Changed) faults->Changed(TNVLFileOperation::Resize, size, nullptr, 0);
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
  FKnownSize = size;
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
  // Positioned writes need no file pointer; only a position that cannot be
  // sought to fails as a seek would.
  if (position < 0) Seek(position, errorCode);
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
  if (FKnownSize >= 0) FKnownSize = std::max(FKnownSize, position + count);
  ++FChangeCount;
  TNVLFileFaults* faults = Faults();
  if (faults && faults->Changed) faults->Changed(TNVLFileOperation::Write, position, p, count);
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
  return ok || FDesignTime;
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
    return std::memcmp(p + NVLDBHeaderSignatureOffset, NVLDBSignature, kSig) == 0 &&
           vcl::LoadLEI16(p + NVLDBHeaderHeaderSizeOffset) == NVLDBHeaderSize;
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

void NVLSleep(int32_t milliseconds) { NVLEnvironment().Sleep(milliseconds); }

bool TryUsingTimeOut(const std::function<bool()>& func, int32_t count, int32_t delay) {
  for (int32_t i = 0; i < count; ++i) {
    if (func()) return true;
    NVLSleep(delay);
  }
  return false;
}

bool TryLock(const std::function<bool()>& func) {
  TNVLEnvironment& environment = NVLEnvironment();
  return TryUsingTimeOut(func, environment.LockRetryCount(), environment.LockRetryDelay());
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
  std::memcpy(Signature.data(), p + NVLDBHeaderSignatureOffset, NVLDBSignatureSize);
  HeaderSize = vcl::LoadLEI16(p + NVLDBHeaderHeaderSizeOffset);
  Version = vcl::LoadLEDouble(p + NVLDBHeaderVersionOffset);
  PageSize = vcl::LoadLE16(p + NVLDBHeaderPageSizeOffset);
  PagesPerExtent = vcl::LoadLE16(p + NVLDBHeaderPagesPerExtentOffset);
  PageCount = vcl::LoadLEI32(p + NVLDBHeaderPageCountOffset);
  LastUsedPage = vcl::LoadLEI32(p + NVLDBHeaderLastUsedPageOffset);
  ChangeCounter = vcl::LoadLEI32(p + NVLDBHeaderChangeCounterOffset);
  State = p[NVLDBHeaderStateOffset];
  Encrypted = p[NVLDBHeaderEncryptedOffset];
}

void TNVLDBHeader::Store(uint8_t* p) const {
  std::memset(p, 0, NVLDBHeaderSize);
  std::memcpy(p + NVLDBHeaderSignatureOffset, Signature.data(), NVLDBSignatureSize);
  vcl::StoreLEI16(p + NVLDBHeaderHeaderSizeOffset, HeaderSize);
  vcl::StoreLEDouble(p + NVLDBHeaderVersionOffset, Version);
  vcl::StoreLE16(p + NVLDBHeaderPageSizeOffset, PageSize);
  vcl::StoreLE16(p + NVLDBHeaderPagesPerExtentOffset, PagesPerExtent);
  vcl::StoreLEI32(p + NVLDBHeaderPageCountOffset, PageCount);
  vcl::StoreLEI32(p + NVLDBHeaderLastUsedPageOffset, LastUsedPage);
  vcl::StoreLEI32(p + NVLDBHeaderChangeCounterOffset, ChangeCounter);
  p[NVLDBHeaderStateOffset] = State;
  p[NVLDBHeaderEncryptedOffset] = Encrypted;
}

void TNVLCryptoHeader::Load(const uint8_t* p) {
  Size = vcl::LoadLE16(p + NVLCryptoHeaderSizeOffset);
  Algorithm = p[NVLCryptoHeaderAlgorithmOffset];
  std::memcpy(CheckBlock.data(), p + NVLCryptoHeaderCheckBlockOffset, NVLCheckBlockSize);
  CRC = vcl::LoadLE32(p + NVLCryptoHeaderCRCOffset);
}

void TNVLCryptoHeader::Store(uint8_t* p) const {
  std::memset(p, 0, NVLCryptoHeaderSize);
  vcl::StoreLE16(p + NVLCryptoHeaderSizeOffset, Size);
  p[NVLCryptoHeaderAlgorithmOffset] = Algorithm;
  std::memcpy(p + NVLCryptoHeaderCheckBlockOffset, CheckBlock.data(), NVLCheckBlockSize);
  vcl::StoreLE32(p + NVLCryptoHeaderCRCOffset, CRC);
}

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
    : FManager(m), FOpened(m.FDatabaseFile->DesignTime()) {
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

TNVLDiskPageManager::TNVLDiskPageManager() : FDatabaseFile(std::make_unique<TNVLDatabaseFile>()) {
  SetPageSize(kDefaultPageSize, kDiskPageHeaderSize);
  SizeCacheByBytes();
  InitHeaders();
}

TNVLDiskPageManager::~TNVLDiskPageManager() {
  try {
    CloseDatabase();
  } catch (...) {
  }
}

void TNVLDiskPageManager::OpenFileForDesignTime() {
  if (FDatabaseFile->DesignTime()) FDatabaseFile->OpenFileForDesignTime();
}

void TNVLDiskPageManager::CloseFileForDesignTime() {
  if (FDatabaseFile->DesignTime()) FDatabaseFile->CloseFileForDesignTime();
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
  // Refused before the file of that name is replaced.
  if (pageSize < NVLMinPageSize || pagesPerExtent == 0 ||
      (!password.Password.empty() && password.CryptoAlgorithm > craSquare))
    NVLRaise(TNVLError::InvalidDatabaseFormat);
  SetPageSize(pageSize, kDiskPageHeaderSize);
  SizeCacheByBytes();
  WipePassword();
  FPassword = password;
  InitHeaders();
  FDBHeaderPos = 0;
  FCryptoHeaderPos = NVLDBHeaderSize;
  FLockedBytesPos = FCryptoHeaderPos + NVLCryptoHeaderSize;
  FLastObjectIDPos = FLockedBytesPos + NVLLockedBytesSize;
  FPage0Pos = FLastObjectIDPos + 4;
  FHeaderLockDepth = 0;
  // A new file stays open throughout its making.
  FDatabaseFile->SetDesignTime(false);
  FDatabaseFile->CreateAndOpenFile(fileName);
  FDBHeader.Encrypted = password.Password.empty() ? 0 : 0xFF;
  FDBHeader.PageSize = pageSize;
  FDBHeader.PagesPerExtent = pagesPerExtent;
  if (FDBHeader.Encrypted != 0) {
    FCryptoHeader.Algorithm = password.CryptoAlgorithm;
    for (uint8_t& b : FCryptoHeader.CheckBlock) b = static_cast<uint8_t>(NVLRandom(255));
    FCryptoHeader.CRC = CRC32(0, FCryptoHeader.CheckBlock.data(), NVLCheckBlockSize);
    if (!NVLInternalEncryptBuffer(password.CryptoAlgorithm, FCryptoHeader.CheckBlock.data(), NVLCheckBlockSize,
                                  FPassword.Password))
      NVLRaise(TNVLError::IncorrectPassword);
  }
  SetMultiUser(false);
  FExclusive = true;
  FCommitRefused = FRepairNeeded = false;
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
  SetMultiUser(multiUser);
  FExclusive = exclusive;
  FCommitRefused = false;
  FHeaderLockDepth = 0;
  if (readOnly) {
    FDatabaseFile->OpenFile(fileName, amReadOnly, smShareDenyNone);
  } else if (exclusive) {
    FDatabaseFile->OpenFile(fileName, amReadWrite, smExclusive);
    SetMultiUser(false);
    multiUser = false;
  } else {
    FDatabaseFile->OpenFile(fileName, amReadWrite, smShareDenyNone);
  }
  FDatabaseFile->SetDesignTime(IsDesignMode.load());
  if (FDatabaseFile->DesignTime()) FDatabaseFile->CloseFile();

  FDBHeaderPos = 0;
  FCryptoHeaderPos = NVLDBHeaderSize;
  FLockedBytesPos = FCryptoHeaderPos + NVLCryptoHeaderSize;
  FLastObjectIDPos = FLockedBytesPos + NVLLockedBytesSize;
  FPage0Pos = FLastObjectIDPos + 4;
  {
    auto headerLock = HoldDBHeader(20230);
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
    NVLRaise(TNVLError::InvalidDatabaseFormat);
  SetPageSize(FDBHeader.PageSize, kDiskPageHeaderSize);
  SizeCacheByBytes();
  FCryptoHeaderPos = vcl::CheckedAdd<int64_t>(FDBHeaderPos, FDBHeader.HeaderSize);
  FLockedBytesPos = FCryptoHeaderPos + NVLCryptoHeaderSize;
  LoadCryptoHeader();
  if (FDBHeader.Encrypted != 0) {
    if (FCryptoHeader.Algorithm > craSquare) NVLRaise(TNVLError::InvalidDatabaseFormat);
    FPassword.CryptoAlgorithm = static_cast<TNVLCryptoAlgorithm>(FCryptoHeader.Algorithm);
    std::array<uint8_t, NVLCheckBlockSize> block = FCryptoHeader.CheckBlock;
    bool ok = NVLInternalDecryptBuffer(FPassword.CryptoAlgorithm, block.data(), NVLCheckBlockSize, FPassword.Password);
    bool match = ok && CRC32(0, block.data(), NVLCheckBlockSize) == FCryptoHeader.CRC;
    Wipe(block.data(), block.size());
    if (!match) NVLRaise(TNVLError::IncorrectPassword);
  }
  if (FCryptoHeaderPos + FCryptoHeader.Size != FLockedBytesPos) NVLRaise(TNVLError::InvalidDatabaseFormat);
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
  if (!FDatabaseFile->Opened()) NVLRaise(TNVLError::DatabaseFileNotOpened);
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
  if (FDatabaseFile->DesignTime()) {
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
  return FDatabaseFile->Opened() ? FDatabaseFile->UnlockByte(position, 1) : FDatabaseFile->DesignTime();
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

TNVLDiskPageManager::TByteLockScope TNVLDiskPageManager::HoldDBHeader(int32_t ErrorCode, bool Retry) {
  if (!(Retry ? TryLock([this] { return LockDBHeader(); }) : LockDBHeader()))
    throw ENVLException(ErrorCode, "Database is locked");
  return TByteLockScope(this, &TNVLDiskPageManager::UnlockDBHeader);
}

TNVLDiskPageManager::TByteLockScope TNVLDiskPageManager::TryHoldLastObjectID() {
  if (!TryLock([this] { return LockLastObjectID(); })) return TByteLockScope(nullptr, nullptr);
  return TByteLockScope(this, &TNVLDiskPageManager::UnlockLastObjectID);
}

int32_t TNVLDiskPageManager::GetNextObjectID() {
  TDesignTimeScope scope(*this);
  if (!FDatabaseFile->Opened()) NVLRaise(TNVLError::DatabaseFileNotOpenedForTable);
  auto idLock = TryHoldLastObjectID();
  if (!idLock) throw ENVLException(30401, "Cannot get NextObjectID. File area is Locked.");
  uint8_t buf[4];
  FDatabaseFile->ReadBuffer(buf, FLastObjectIDPos, 4, 30400);
  int32_t id = vcl::CheckedAdd<int32_t>(vcl::LoadLEI32(buf), 1);
  // A read-only file cannot keep the counter: ids continue in memory above
  // the stored one, so that they never repeat within this open.
  if (IsReadOnly()) return FReadOnlyLastObjectID = std::max(id, vcl::CheckedAdd<int32_t>(FReadOnlyLastObjectID, 1));
  vcl::StoreLEI32(buf, id);
  FDatabaseFile->WriteBuffer(buf, FLastObjectIDPos, 4, 30404);
  return id;
}

void TNVLDiskPageManager::InitObjectID() {
  TDesignTimeScope scope(*this);
  auto idLock = TryHoldLastObjectID();
  if (!idLock) return;
  if (IsReadOnly()) return;
  uint8_t buf[4] = {};
  FDatabaseFile->WriteBuffer(buf, FLastObjectIDPos, 4, 30406);
}

void TNVLDiskPageManager::CreateFreeSpaceManager() {
  FFreeSpaceManager = std::make_unique<TNVLDatabaseFreeSpaceManager>(this);
}

// ===========================================================================
// Page I/O and commit
// ===========================================================================

namespace {

// Change stamps 0x7FFFFFFD to 0x7FFFFFFF are never produced by a write; the
// stamp is compared only for equality, so it wraps to 0.
int32_t NextChangeStamp(int32_t stamp) {
  int64_t next = static_cast<int64_t>(stamp) + 1;
  return next >= 0x7FFFFFFD ? 0 : static_cast<int32_t>(next);
}

}  // namespace

bool TNVLDiskPageManager::IsMapPage(int32_t PageNo) const {
  return FFreeSpaceManager && FFreeSpaceManager->IsPagePfsOrEam(PageNo);
}

TNVLPageCipher& TNVLDiskPageManager::PageCipher() {
  if (!FPageCipher || FPageCipher->Algorithm() != FPassword.CryptoAlgorithm)
    FPageCipher = std::make_unique<TNVLPageCipher>(FPassword.CryptoAlgorithm, FPassword.Password);
  return *FPageCipher;
}

int64_t TNVLDiskPageManager::GetPageOffset(int32_t PageNo) const {
  if (PageNo < 0) throw ENVLException(10471, "Invalid PageNo = %d", {PageNo});
  return FPage0Pos + static_cast<int64_t>(PageNo) * GetPageSize();
}

void TNVLDiskPageManager::ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count) {
  if (static_cast<int32_t>(Offset) + Count > GetPageSize())
    throw ENVLException(10476, "Error - invalid page offset = %d, page size = %d",
                        {static_cast<int32_t>(Offset) + Count, GetPageSize()});
  TDesignTimeScope scope(*this);
  FDatabaseFile->ReadBuffer(Buffer, GetPageOffset(PageNo) + Offset, Count, 10474);
}

void TNVLDiskPageManager::WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count) {
  if (static_cast<int32_t>(Offset) + Count > GetPageSize())
    throw ENVLException(10477, "Error - invalid page offset = %d, page size = %d",
                        {static_cast<int32_t>(Offset) + Count, GetPageSize()});
  TDesignTimeScope scope(*this);
  FDatabaseFile->WriteBuffer(Buffer, GetPageOffset(PageNo) + Offset, Count, 10475);
}

bool TNVLDiskPageManager::InternalReadPage(TNVLPage* Page) {
  TDesignTimeScope scope(*this);
  if (!Page->PageBuffer) Page->AllocPageBuffer();
  const uint16_t pageSize = GetPageSize();
  int64_t offset = GetPageOffset(Page->PageNo);
  int64_t n = FDatabaseFile->ReadAvailable(Page->PageBuffer, offset, pageSize);
  if (n < pageSize) {
    bool pastEnd = false;
    if (n >= 0) {
      try {
        pastEnd = offset + pageSize > FDatabaseFile->GetSize();
      } catch (const ENVLException&) {
      }
    }
    if (!pastEnd) {
      Page->SetChangeStamp(kPageStampUnknown);
      return false;
    }
    // Beyond the end of the file lies no page: it reads as a freed one.
    Page->ClearPageBuffer();
    Page->InitHeader();
    Page->SetChangeStamp(kPageStampUnknown);
    return true;
  }
  if (IsEncrypted() && !IsMapPage(Page->PageNo)) {
    uint8_t algorithm = Page->GetCryptoAlgorithm();
    uint8_t* data = Page->GetPageData();
    int32_t size = GetDataSize();
    bool ok = algorithm <= craSquare;
    if (ok) {
      auto a = static_cast<TNVLCryptoAlgorithm>(algorithm);
      if (a == FPassword.CryptoAlgorithm) {
        try {
          PageCipher().DecryptBuffer(data, size);
        } catch (const std::exception&) {
          ok = false;
        }
      } else {
        ok = NVLInternalDecryptBuffer(a, data, size, FPassword.Password);
      }
    }
    if (!ok || CRC32(0, data, static_cast<uint32_t>(size)) != Page->GetDataCRC())
      throw ENVLException(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {Page->PageNo});
  }
  return true;
}

void TNVLDiskPageManager::InternalWritePage(TNVLPage* Page) {
  TDesignTimeScope scope(*this);
  Page->SetChangeStamp(NextChangeStamp(Page->GetChangeStamp()));
  bool encrypt = IsEncrypted() && !IsMapPage(Page->PageNo) && Page->EncryptOnWrite;
  uint8_t* data = Page->GetPageData();
  const int32_t size = GetDataSize();
  if (!encrypt) {
    FDatabaseFile->WriteBuffer(Page->PageBuffer, GetPageOffset(Page->PageNo), GetPageSize(), 10469);
    return;
  }
  TNVLPageCipher& cipher = PageCipher();
  Page->SetCryptoAlgorithm(cipher.Algorithm());
  Page->SetDataCRC(CRC32(0, data, static_cast<uint32_t>(size)));
  try {
    cipher.EncryptBuffer(data, size);
  } catch (const std::exception&) {
    throw ENVLException(10469, "Encrypt page error. PageNo: %d", {Page->PageNo});
  }
  // The page in memory is plain again whatever the write did.
  auto decrypt = NVLFinally([&cipher, data, size] {
    try {
      cipher.DecryptBuffer(data, size);
    } catch (...) {
    }
  });
  FDatabaseFile->WriteBuffer(Page->PageBuffer, GetPageOffset(Page->PageNo), GetPageSize(), 10469);
}

int32_t TNVLDiskPageManager::InternalReadPageState(int32_t PageNo) {
  if (!GetMultiUser()) return kPageStampUnknown;
  try {
    TDesignTimeScope scope(*this);
    uint8_t buf[4];
    FDatabaseFile->ReadBuffer(buf, GetPageOffset(PageNo) + kPageHeaderStampOffset, 4, 20197);
    return vcl::LoadLEI32(buf);
  } catch (const std::exception&) {
    return kPageStampUnknown;
  }
}

void TNVLDiskPageManager::InternalWritePageState(int32_t PageNo, int32_t State) {
  TDesignTimeScope scope(*this);
  uint8_t buf[4];
  vcl::StoreLEI32(buf, State);
  FDatabaseFile->WriteBuffer(buf, GetPageOffset(PageNo) + kPageHeaderStampOffset, 4, 20198);
}

void TNVLDiskPageManager::InternalAddPage(TNVLPage* Page) {
  if (!FFreeSpaceManager) NVLRaise(TNVLError::DatabaseFileNotOpened);
  Page->PageNo = FFreeSpaceManager->GetPage(0);
  Page->AllocPageBuffer();
}

void TNVLDiskPageManager::InternalRemovePage(int32_t PageNo) {
  if (!FFreeSpaceManager) NVLRaise(TNVLError::DatabaseFileNotOpened);
  InternalWritePageState(PageNo, kPageStampUnknown);
  FFreeSpaceManager->FreePage(PageNo);
}

void TNVLDiskPageManager::RemovePage(int32_t SessionID, int32_t PageNo) {
  if (FFreeSpaceManager) FFreeSpaceManager->CheckPageNoForSystemPages(PageNo);
  TNVLPageManager::RemovePage(SessionID, PageNo);
}

TNVLPage* TNVLDiskPageManager::GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType) {
  if (FFreeSpaceManager) FFreeSpaceManager->CheckPageNoForSystemPages(PageNo);
  return TNVLPageManager::GetPage(SessionID, PageNo, PageType);
}

int32_t TNVLDiskPageManager::GetPageCount() {
  auto headerLock = HoldDBHeader(20236, false);
  LoadDBHeader();
  return FDBHeader.PageCount;
}

void TNVLDiskPageManager::WriteEmptyPage(int32_t PageNo) {
  TNVLPage page(this);
  page.PageNo = PageNo;
  page.AllocPageBuffer();
  page.SetPageType(kPageTypeEmpty);
  page.SetChangeStamp(-1);  // written as 0
  page.SetNextPageNo(-1);
  page.SetOwnerTable(-1);
  std::memcpy(page.PageBuffer, "NVL1", 4);
  InternalWritePage(&page);
}

void TNVLDiskPageManager::ApplyChanges(int32_t SessionID) { ApplyChanges(SessionID, FlushOnCommit); }

void TNVLDiskPageManager::ApplyChanges(int32_t SessionID, bool Flush) {
  FLastCommitProgress = TCommitProgress::Nothing;
  int32_t index;
  if (!FindSession(SessionID, index)) return;
  const TNVLPageManagerSession& session = GetSession(index);
  if (session.DirtyPages->Count() == 0 && session.AddedPages.Count() == 0 && session.RemovedPages.Count() == 0)
    return;
  if (FCommitRefused) NVLRaise(TNVLError::DatabaseNeedsRepair);
  // A page the caller still holds is the caller's mistake: refused before
  // state 1 is written, so that the file does not come to need repair.
  CheckSessionCommittable(SessionID);
  TDesignTimeScope scope(*this);
  auto headerLock = HoldDBHeader(20213);
  LoadDBHeader();
  if (FDBHeader.State != NVLStateConsistent) {
    // Another commit stopped half-way: writing over it would hide the damage.
    FCommitRefused = true;
    NVLRaise(TNVLError::DatabaseNeedsRepair);
  }
  // From the first attempt to write state 1 on, what is on disk is unknown.
  bool marked = false;
  int64_t pagesFrom = -1;  // the file's change count when the pages began
  try {
    FDBHeader.State = NVLStateWriting;
    marked = true;
    SaveDBHeader();
    FLastCommitProgress = TCommitProgress::Marked;
    if (Flush) FDatabaseFile->FlushFileBuffers();
    pagesFrom = FDatabaseFile->ChangeCount();
    TNVLPageManager::ApplyChanges(SessionID);
    FLastCommitProgress = TCommitProgress::Pages;
    if (Flush) FDatabaseFile->FlushFileBuffers();
    FDBHeader.ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(FDBHeader.ChangeCounter) + 1u);
    FDBHeader.State = NVLStateConsistent;
    SaveDBHeader();
    FLastCommitProgress = TCommitProgress::Written;
    if (Flush) FDatabaseFile->FlushFileBuffers();
  } catch (...) {
    if (FLastCommitProgress == TCommitProgress::Marked && pagesFrom >= 0 && FDatabaseFile->ChangeCount() > pagesFrom)
      FLastCommitProgress = TCommitProgress::Pages;
    if (marked) {
      FCommitRefused = true;
      FDBHeader.State = NVLStateWriting;
      // What is left of the session's changes must not reach the file with a
      // later commit: drop it. A failure here cannot make things worse.
      try {
        CancelChanges(SessionID);
      } catch (...) {
      }
    }
    throw;
  }
}

bool TNVLDiskPageManager::LockPageByte(int32_t PageNo, uint16_t Offset) {
  TDesignTimeScope scope(*this);
  return FDatabaseFile->LockByte(GetPageOffset(PageNo) + Offset, 1);
}

bool TNVLDiskPageManager::UnlockPageByte(int32_t PageNo, uint16_t Offset) {
  TDesignTimeScope scope(*this);
  return FDatabaseFile->UnlockByte(GetPageOffset(PageNo) + Offset, 1);
}

bool TNVLDiskPageManager::IsPageByteLocked(int32_t PageNo, uint16_t Offset) {
  TDesignTimeScope scope(*this);
  return FDatabaseFile->IsByteLocked(GetPageOffset(PageNo) + Offset);
}

bool TNVLDiskPageManager::IsPageRegionLocked(int32_t PageNo, uint16_t Offset, uint16_t Count) {
  TDesignTimeScope scope(*this);
  return FDatabaseFile->IsRegionLocked(GetPageOffset(PageNo) + Offset, Count);
}

// ===========================================================================
// File length
// ===========================================================================

// The file's length follows the page count: page 0 position + count pages.
void TNVLDiskPageManager::ExtendFile(int32_t Count) {
  if (Count <= 0) return;
  TDesignTimeScope scope(*this);
  int32_t newCount = vcl::CheckedAdd(FDBHeader.PageCount, Count);
  FDatabaseFile->SetSize(FPage0Pos + static_cast<int64_t>(newCount) * GetPageSize());
  FDBHeader.PageCount = newCount;
}

void TNVLDiskPageManager::TruncateFile(int32_t Count) {
  if (Count <= 0 || Count > FDBHeader.PageCount) return;
  TDesignTimeScope scope(*this);
  // The header with the smaller count goes first: a cut that stops after it
  // leaves unused pages at the end of the file, never a header counting pages
  // that are gone.
  int32_t oldCount = FDBHeader.PageCount;
  FDBHeader.PageCount = oldCount - Count;
  try {
    SaveDBHeader();
  } catch (...) {
    FDBHeader.PageCount = oldCount;
    throw;
  }
  FDatabaseFile->SetSize(FPage0Pos + static_cast<int64_t>(FDBHeader.PageCount) * GetPageSize());
}

void TNVLDiskPageManager::TruncateDatabase() {
  auto headerLock = HoldDBHeader(20232);
  LoadDBHeader();
  int32_t count = FDBHeader.PageCount - 1 - FDBHeader.LastUsedPage;
  if (count > 0) TruncateFile(count);
  if (FFreeSpaceManager) FFreeSpaceManager->ReReadPageCountVariables();
}

// ===========================================================================
// Free-space management
// ===========================================================================

TNVLDatabaseFreeSpaceManager::TNVLDatabaseFreeSpaceManager(TNVLDiskPageManager* PageManager)
    : FPageManager(PageManager) {
  const TNVLDBHeader& h = *PageManager->GetDbHeader();
  int32_t d = PageManager->GetDataSize();
  FPagesPerExtent = h.PagesPerExtent;
  FPfsInterval = 8 * d;
  FExtentsPerEamPage = 4 * d;
  FEamInterval = static_cast<int64_t>(FExtentsPerEamPage) * FPagesPerExtent;
  FLastUsedPage = h.LastUsedPage;
  FPageCount = h.PageCount;
  CheckPageCountVariables();
}

void TNVLDatabaseFreeSpaceManager::CheckPageNoForSystemPages(int32_t PageNo) const {
  if (IsPagePfsOrEam(PageNo)) throw ENVLException(30434, "Cannot delete PFS or EAM page. PageNo=%d", {PageNo});
}

bool TNVLDatabaseFreeSpaceManager::IsPagePfsOrEam(int32_t PageNo) const {
  if (PageNo < 0) return false;
  if (PageNo % FPfsInterval == 0 || PageNo % FEamInterval == 0) return true;
  int32_t below = PageNo - 1;
  return below % FPfsInterval == 0 && below % FEamInterval == 0;
}

int32_t TNVLDatabaseFreeSpaceManager::PfsPageNoForPageNo(int32_t PageNo) const {
  return PageNo / FPfsInterval * FPfsInterval;
}

int32_t TNVLDatabaseFreeSpaceManager::PfsPageNoForPfsPagePosition(int32_t Position) const {
  return vcl::CheckedMul(Position, FPfsInterval);
}

int32_t TNVLDatabaseFreeSpaceManager::GetLastPfsPagePosition() const {
  return std::max(FPageCount - 1, 0) / FPfsInterval;
}

int32_t TNVLDatabaseFreeSpaceManager::EamPageNoForPageNo(int32_t PageNo) const {
  return EamPageNoForEamPagePosition(static_cast<int32_t>(PageNo / FEamInterval));
}

int32_t TNVLDatabaseFreeSpaceManager::EamPageNoForEamPagePosition(int32_t Position) const {
  return CorrectEamPageNo(vcl::CheckedCast<int32_t>(vcl::CheckedMul<int64_t>(Position, FEamInterval)));
}

int32_t TNVLDatabaseFreeSpaceManager::EamPageNoToEamPagePosition(int32_t EamPageNo) const {
  return static_cast<int32_t>(UncorrectEamPageNo(EamPageNo) / FEamInterval);
}

int32_t TNVLDatabaseFreeSpaceManager::GetLastEamPagePosition() const {
  return static_cast<int32_t>(std::max(FPageCount - 1, 0) / FEamInterval);
}

int32_t TNVLDatabaseFreeSpaceManager::GetLastEamPageNo() const {
  return EamPageNoForEamPagePosition(GetLastEamPagePosition());
}

int32_t TNVLDatabaseFreeSpaceManager::CorrectEamPageNo(int32_t PageNo) const {
  return PageNo % FPfsInterval == 0 ? vcl::CheckedAdd(PageNo, 1) : PageNo;
}

int32_t TNVLDatabaseFreeSpaceManager::UncorrectEamPageNo(int32_t PageNo) const {
  return static_cast<int32_t>(PageNo / FEamInterval * FEamInterval);
}

void TNVLDatabaseFreeSpaceManager::PfsPositionsForExtentPosition(int32_t Extent, int32_t& First,
                                                                 int32_t& Last) const {
  int64_t firstPage = static_cast<int64_t>(Extent) * FPagesPerExtent;
  First = static_cast<int32_t>(firstPage / FPfsInterval);
  Last = static_cast<int32_t>((firstPage + FPagesPerExtent - 1) / FPfsInterval);
}

int32_t TNVLDatabaseFreeSpaceManager::GetAddPagesStep() const {
  if (FPageCount == 0) return 6;
  return std::max(FPageCount / 10, FPagesPerExtent);
}

void TNVLDatabaseFreeSpaceManager::ReReadPageCountVariables() {
  FPageManager->LoadDBHeader();
  FLastUsedPage = FPageManager->GetDbHeader()->LastUsedPage;
  FPageCount = FPageManager->GetDbHeader()->PageCount;
  CheckPageCountVariables();
}

// A last used page outside the file would make the next allocation grow the
// file up to it.
void TNVLDatabaseFreeSpaceManager::CheckPageCountVariables() const {
  if (FPageCount < 0 || FLastUsedPage < -1 || FLastUsedPage >= FPageCount)
    NVLRaise(TNVLError::InvalidDatabaseFormat);
}

void TNVLDatabaseFreeSpaceManager::ReWritePageCountVariables() {
  TNVLDBHeader& h = *FPageManager->GetDbHeader();
  if (h.LastUsedPage == FLastUsedPage && h.PageCount == FPageCount) return;
  h.LastUsedPage = FLastUsedPage;
  h.PageCount = FPageCount;
  FPageManager->SaveDBHeader();
}

std::unique_ptr<TNVLPage> TNVLDatabaseFreeSpaceManager::NewPage(int32_t PageNo) {
  auto page = std::make_unique<TNVLPage>(FPageManager);
  page->PageNo = PageNo;
  page->SessionID = -2;
  page->AllocPageBuffer();
  return page;
}

// In design mode the file is opened for each piece of work, and other
// programs may change it in between.
bool TNVLDatabaseFreeSpaceManager::KeepsMaps() const {
  return (!FPageManager->GetMultiUser() || FPageManager->IsExclusive()) && !FPageManager->DatabaseFile().DesignTime();
}

std::unique_ptr<TNVLPage> TNVLDatabaseFreeSpaceManager::ReadPage(int32_t PageNo) {
  auto page = NewPage(PageNo);
  const size_t size = FPageManager->GetPageSize();
  if (KeepsMaps()) {
    auto kept = FMaps.find(PageNo);
    if (kept != FMaps.end() && kept->second.size() == size) {
      std::memcpy(page->PageBuffer, kept->second.data(), size);
      return page;
    }
  }
  if (!FPageManager->InternalReadPage(page.get())) {
    // A map page that cannot be read must not pass for an empty one.
    FPageManager->DatabaseFile().ReadBuffer(page->PageBuffer, FPageManager->GetPageOffset(PageNo),
                                            FPageManager->GetPageSize(), 10474);
  }
  if (KeepsMaps()) FMaps[PageNo].assign(page->PageBuffer, page->PageBuffer + size);
  return page;
}

void TNVLDatabaseFreeSpaceManager::WriteAndFreePage(std::unique_ptr<TNVLPage> Page) {
  if (!Page || !Page->IsDirty) return;
  // What the file holds is unknown until the write succeeded.
  FMaps.erase(Page->PageNo);
  FPageManager->InternalWritePage(Page.get());
  if (KeepsMaps()) FMaps[Page->PageNo].assign(Page->PageBuffer, Page->PageBuffer + FPageManager->GetPageSize());
}

int32_t TNVLDatabaseFreeSpaceManager::GetPage(int32_t) {
  auto headerLock = FPageManager->HoldDBHeader(20231);
  ReReadPageCountVariables();
  int32_t page = -1;
  try {
    page = FindAndReusePage();
    // The maps are written at once, the header's last used page with them but
    // in no fixed order: after a power loss a page past the last used one can
    // be marked used by a transaction that never committed. It holds nothing
    // and stays taken; the next page is tried.
    while (page == -1) page = AddNewPageAndExtentFile();
    if (FLastUsedPage < page) FLastUsedPage = page;
  } catch (...) {
    FMaps.clear();
    try {
      ReWritePageCountVariables();
    } catch (...) {
    }
    throw;
  }
  ReWritePageCountVariables();
  return page;
}

void TNVLDatabaseFreeSpaceManager::FreePage(int32_t PageNo) {
  auto headerLock = FPageManager->HoldDBHeader(20232);
  ReReadPageCountVariables();
  try {
    SetPageUsage(PageNo, false);
    FLastUsedPage = FindLastUsedPageNo();
    TruncateFile();
  } catch (...) {
    FMaps.clear();
    try {
      ReWritePageCountVariables();
    } catch (...) {
    }
    throw;
  }
  ReWritePageCountVariables();
}

int32_t TNVLDatabaseFreeSpaceManager::SearchEamPage(int32_t Position) {
  auto eam = ReadPage(EamPageNoForEamPagePosition(Position));
  CheckPageType(eam->GetPageType(), kPageTypeEAM, 30423);
  const uint8_t* data = eam->GetPageData();
  const int32_t d = eam->GetPageDataSize();
  int32_t extent = -1;
  for (int32_t i = 0; i < d && extent < 0; ++i) {
    if (data[i] == 0xFF) continue;
    for (int32_t j = 0; j < 4; ++j)
      if ((data[i] & (1 << (2 * j + 1))) == 0) {
        extent = static_cast<int32_t>(static_cast<int64_t>(Position) * FExtentsPerEamPage + 4 * i + j);
        break;
      }
  }
  if (extent < 0) return -1;
  int32_t first, last;
  PfsPositionsForExtentPosition(extent, first, last);
  if (static_cast<int64_t>(first) * FPfsInterval >= FPageCount) return -1;
  while (static_cast<int64_t>(last) * FPfsInterval >= FPageCount) --last;
  int32_t candidate = -1;
  for (int32_t pos = first; pos <= last; ++pos) {
    int32_t pfsNo = PfsPageNoForPfsPagePosition(pos);
    auto pfs = ReadPage(pfsNo);
    CheckPageType(pfs->GetPageType(), kPageTypePFS, 30423);
    const uint8_t* bits = pfs->GetPageData();
    for (int32_t i = 0; i < d; ++i) {
      if (bits[i] == 0xFF) continue;
      int32_t bit = 0;
      while (bits[i] & (1 << bit)) ++bit;
      candidate = pfsNo + 8 * i + bit;
      break;
    }
  }
  return candidate >= 0 && candidate < FPageCount ? candidate : -1;
}

int32_t TNVLDatabaseFreeSpaceManager::FindAndReusePage() {
  if (FLastUsedPage == -1) return -1;
  int32_t lastPos = GetLastEamPagePosition();
  int32_t page = SearchEamPage(lastPos);
  for (int32_t pos = 0; page == -1 && pos < lastPos; ++pos) page = SearchEamPage(pos);
  if (page != -1) SetPageUsage(page, true);
  return page;
}

int32_t TNVLDatabaseFreeSpaceManager::AddNewPageAndExtentFile() {
  bool noUsed = FLastUsedPage == -1;
  int32_t oldPfsPos = noUsed ? -1 : GetLastPfsPagePosition();
  int32_t oldEamPos = noUsed ? -1 : GetLastEamPagePosition();
  int32_t newPage = vcl::CheckedAdd(FLastUsedPage, 1);
  while (IsPagePfsOrEam(newPage)) newPage = vcl::CheckedAdd(newPage, 1);
  int32_t count = GetAddPagesStep();
  if (vcl::CheckedAdd(FPageCount, count) <= newPage) count = newPage - FPageCount + 1;
  while (IsPagePfsOrEam(vcl::CheckedAdd(FPageCount, count) - 1)) ++count;
  FPageManager->ExtendFile(count);
  FPageCount = FPageManager->GetDbHeader()->PageCount;

  std::vector<int32_t> newPfs, newEam;
  for (int32_t pos = oldPfsPos + 1; pos <= GetLastPfsPagePosition(); ++pos) {
    auto page = NewPage(PfsPageNoForPfsPagePosition(pos));
    page->SetPageType(kPageTypePFS);
    page->GetPageData()[0] = 1;
    page->IsDirty = true;
    newPfs.push_back(page->PageNo);
    WriteAndFreePage(std::move(page));
  }
  for (int32_t pos = oldEamPos + 1; pos <= GetLastEamPagePosition(); ++pos) {
    auto page = NewPage(EamPageNoForEamPagePosition(pos));
    page->SetPageType(kPageTypeEAM);
    page->GetPageData()[0] = 1;
    page->IsDirty = true;
    newEam.push_back(page->PageNo);
    WriteAndFreePage(std::move(page));
  }
  FLastUsedPage = newPage;
  for (int32_t eam : newEam) SetPageUsageToPFS(eam, true);
  for (int32_t pfs : newPfs) SetPageUsageToEAM(pfs, true);
  // Taken already: see GetPage.
  if (GetPageUsageFromPFS(newPage)) return -1;
  SetPageUsage(newPage, true);
  return newPage;
}

void TNVLDatabaseFreeSpaceManager::SetPageUsage(int32_t PageNo, bool Used) {
  SetPageUsageToPFS(PageNo, Used);
  SetPageUsageToEAM(PageNo, Used);
}

void TNVLDatabaseFreeSpaceManager::SetPageUsageToPFS(int32_t PageNo, bool Used) {
  if (PageNo < 0 || PageNo >= FPageCount)
    throw ENVLException(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {PageNo, FPageCount});
  auto pfs = ReadPage(PfsPageNoForPageNo(PageNo));
  CheckPageType(pfs->GetPageType(), kPageTypePFS, 30424);
  int32_t q = PageNo % FPfsInterval;
  uint8_t& b = pfs->GetPageData()[q / 8];
  uint8_t mask = static_cast<uint8_t>(1u << (q % 8));
  if (Used && (b & mask)) throw ENVLException(30425, "Page: %d already used", {PageNo});
  if (!Used && !(b & mask)) throw ENVLException(30427, "Page: %d already free", {PageNo});
  b = static_cast<uint8_t>(Used ? b | mask : b & ~mask);
  pfs->IsDirty = true;
  WriteAndFreePage(std::move(pfs));
}

void TNVLDatabaseFreeSpaceManager::SetPageUsageToEAM(int32_t PageNo, bool) {
  if (PageNo < 0 || PageNo >= FPageCount)
    throw ENVLException(30431, "Page: %d cannot be addressed. TotalPageCount=%d", {PageNo, FPageCount});
  auto eam = ReadPage(EamPageNoForPageNo(PageNo));
  CheckPageType(eam->GetPageType(), kPageTypeEAM, 30428);
  int64_t extent = PageNo / FPagesPerExtent;
  int64_t first = extent * FPagesPerExtent;
  bool sawUsed = false, sawFree = false;
  // The PFS page of the pages looked up, read once for the whole extent.
  std::unique_ptr<TNVLPage> pfs;
  for (int64_t p = first; p < first + FPagesPerExtent && !(sawUsed && sawFree); ++p) {
    bool used = false;
    if (p <= INT32_MAX) {
      int32_t pfsNo = PfsPageNoForPageNo(static_cast<int32_t>(p));
      if (FLastUsedPage >= pfsNo) {
        if (!pfs || pfs->PageNo != pfsNo) {
          pfs = ReadPage(pfsNo);
          CheckPageType(pfs->GetPageType(), kPageTypePFS, 30430);
        }
        int32_t q = static_cast<int32_t>(p % FPfsInterval);
        used = (pfs->GetPageData()[q / 8] >> (q % 8)) & 1;
      }
    }
    (used ? sawUsed : sawFree) = true;
  }
  uint8_t value = sawUsed && !sawFree ? 3 : 1;
  int32_t x = static_cast<int32_t>(extent % FExtentsPerEamPage);
  uint8_t& b = eam->GetPageData()[x / 4];
  int32_t shift = 2 * (x % 4);
  uint8_t updated = static_cast<uint8_t>((b & ~(3u << shift)) | (value << shift));
  if (updated == b) return;
  b = updated;
  eam->IsDirty = true;
  WriteAndFreePage(std::move(eam));
}

bool TNVLDatabaseFreeSpaceManager::GetPageUsageFromPFS(int32_t PageNo) {
  int32_t pfsNo = PfsPageNoForPageNo(PageNo);
  if (FLastUsedPage < pfsNo) return false;
  auto pfs = ReadPage(pfsNo);
  CheckPageType(pfs->GetPageType(), kPageTypePFS, 30430);
  int32_t q = PageNo % FPfsInterval;
  return (pfs->GetPageData()[q / 8] >> (q % 8)) & 1;
}

int32_t TNVLDatabaseFreeSpaceManager::FindLastUsedPageNo() {
  if (FLastUsedPage == -1) return -1;
  for (int32_t pos = GetLastPfsPagePosition(); pos >= 0; --pos) {
    int32_t pfsNo = PfsPageNoForPfsPagePosition(pos);
    auto pfs = ReadPage(pfsNo);
    CheckPageType(pfs->GetPageType(), kPageTypePFS, 30432);
    const uint8_t* bits = pfs->GetPageData();
    for (int32_t i = pfs->GetPageDataSize() - 1; i >= 0; --i) {
      if (bits[i] == 0) continue;
      for (int32_t bit = 7; bit >= 0; --bit) {
        if (!(bits[i] & (1 << bit))) continue;
        int64_t page = static_cast<int64_t>(pfsNo) + 8 * i + bit;
        if (page <= INT32_MAX && !IsPagePfsOrEam(static_cast<int32_t>(page))) return static_cast<int32_t>(page);
      }
    }
  }
  return -1;
}

void TNVLDatabaseFreeSpaceManager::TruncateFile() {
  int32_t step = GetDelPagesStep();
  int32_t tail = FPageCount - FLastUsedPage - 1;
  if (tail < step) return;
  int32_t cut = tail / step * step;
  // The file never ends with a map page: growth would not make the map page
  // of the last position again, and the maps would be read beyond the file.
  while (cut < FPageCount && FPageCount - cut - 1 > FLastUsedPage && IsPagePfsOrEam(FPageCount - cut - 1)) ++cut;
  // The header written with the shorter file carries the new last used page
  // too: never a last used page beyond the page count on disk.
  FPageManager->GetDbHeader()->LastUsedPage = FLastUsedPage;
  FMaps.clear();
  FPageManager->TruncateFile(cut);
  FPageCount = FPageManager->GetDbHeader()->PageCount;
}

// ===========================================================================
// Internal files
// ===========================================================================

namespace {

int32_t ChainPageCount(int32_t size, int32_t dataSize) {
  int64_t s = std::max<int64_t>(size, 0) + NVLInternalFileHeaderSize;
  return static_cast<int32_t>((s + dataSize - 1) / dataSize);
}

// The page of a chain and the offset in its data that hold file position
// `position` (the file's header comes first).
void ChainPosition(int32_t position, int32_t dataSize, int32_t& pageIndex, int32_t& offset) {
  const int64_t p = static_cast<int64_t>(position) + NVLInternalFileHeaderSize;
  pageIndex = static_cast<int32_t>(p / dataSize);
  offset = static_cast<int32_t>(p % dataSize);
}

}  // namespace

TNVLInternalDBTransactedAccessFile::TNVLInternalDBTransactedAccessFile(TNVLDiskPageManager* PageManager,
                                                                       uint16_t PageType)
    : FPageManager(PageManager), FPageType(PageType) {}

void TNVLInternalDBTransactedAccessFile::CheckFileOpened(const char* OperationName) const {
  if (FStartPageNo == -1)
    throw ENVLException(30389, "Cannot perform this operation (%s) on closed internal file", {OperationName});
}

void TNVLInternalDBTransactedAccessFile::SetStartPageNo(int32_t PageNo) {
  if (PageNo != -1) FStartPageNo = PageNo;
}

int32_t TNVLInternalDBTransactedAccessFile::GetPageCountForDataSize(int32_t Size) const {
  return ChainPageCount(Size, FPageManager->GetDataSize());
}

void TNVLInternalDBTransactedAccessFile::GetPageNoAndOffsetForPosition(int32_t Position, int32_t& PageIndex,
                                                                       int32_t& Offset) const {
  ChainPosition(Position, FPageManager->GetDataSize(), PageIndex, Offset);
}

TNVLInternalFileHeader TNVLInternalFileHeader::Load(const uint8_t* p) {
  return {vcl::LoadLEI32(p + NVLInternalFileStoredSizeOffset), vcl::LoadLEI32(p + NVLInternalFileFullSizeOffset),
          p[NVLInternalFileAlgorithmOffset]};
}

void TNVLInternalFileHeader::Store(uint8_t* p) const {
  p[NVLInternalFileHeaderSizeOffset] = NVLInternalFileHeaderSize;
  vcl::StoreLEI32(p + NVLInternalFileStoredSizeOffset, StoredSize);
  vcl::StoreLEI32(p + NVLInternalFileFullSizeOffset, FullSize);
  p[NVLInternalFileAlgorithmOffset] = Algorithm;
}

void TNVLInternalDBTransactedAccessFile::CreateFile(int32_t SessionID) {
  if (FStartPageNo != -1)
    throw ENVLException(30383, "Cannot create Internal file. File already exists. StartPageNo=%d", {FStartPageNo});
  TNVLPinnedPage page = TNVLPinnedPage::Add(*FPageManager, SessionID, FPageType);
  FStartPageNo = page->PageNo;
  TNVLInternalFileHeader{0, 0, acaNone}.Store(page->GetPageData());
  page->IsDirty = true;
}

void TNVLInternalDBTransactedAccessFile::DeleteFile(int32_t SessionID, int32_t StartPageNo) {
  SetStartPageNo(StartPageNo);
  CheckFileOpened("DeleteFile");
  // A chain cannot hold more pages than the file: a longer walk is a loop.
  int64_t limit = static_cast<int64_t>(FPageManager->GetDbHeader()->PageCount) + 1;
  int32_t pageNo = FStartPageNo;
  while (pageNo != -1 && limit-- > 0) {
    const int32_t next = TNVLPinnedPage::Get(*FPageManager, SessionID, pageNo, FPageType)->GetNextPageNo();
    FPageManager->RemovePage(SessionID, pageNo);
    pageNo = next;
  }
  FStartPageNo = -1;
}

int32_t TNVLInternalDBTransactedAccessFile::GoToPage(int32_t SessionID, int32_t Index) {
  int32_t pageNo = FStartPageNo;
  for (int32_t i = 0; i < Index; ++i) {
    pageNo = TNVLPinnedPage::Get(*FPageManager, SessionID, pageNo, FPageType)->GetNextPageNo();
    if (pageNo < 0) throw ENVLException(30388, "Internal file chain ends at page %d of %d", {i + 1, Index + 1});
  }
  return pageNo;
}

void TNVLInternalDBTransactedAccessFile::GetFileSize(int32_t SessionID, int32_t& StoredSize, int32_t& FullSize,
                                                     TNVLCompressionAlgorithm& Algorithm) {
  CheckFileOpened("GetSize");
  TNVLPinnedPage page = TNVLPinnedPage::Get(*FPageManager, SessionID, FStartPageNo, FPageType);
  const TNVLInternalFileHeader h = TNVLInternalFileHeader::Load(page->GetPageData());
  StoredSize = h.StoredSize;
  FullSize = h.FullSize;
  Algorithm = static_cast<TNVLCompressionAlgorithm>(h.Algorithm);
}

int32_t TNVLInternalDBTransactedAccessFile::GetSize(int32_t SessionID) {
  int32_t stored, full;
  TNVLCompressionAlgorithm algorithm;
  GetFileSize(SessionID, stored, full, algorithm);
  return full;
}

void TNVLInternalDBTransactedAccessFile::SetFileSize(int32_t SessionID, int32_t StoredSize, int32_t FullSize,
                                                     TNVLCompressionAlgorithm Algorithm) {
  ResizeFile(SessionID, StoredSize, FullSize, Algorithm);
}

TNVLPinnedPage TNVLInternalDBTransactedAccessFile::ResizeFile(int32_t SessionID, int32_t StoredSize, int32_t FullSize,
                                                              TNVLCompressionAlgorithm Algorithm) {
  CheckFileOpened("SetSize");
  if (StoredSize < 0 || FullSize < 0) NVLRaise(TNVLError::TableFileCompression);
  TNVLPinnedPage first = TNVLPinnedPage::Get(*FPageManager, SessionID, FStartPageNo, FPageType);
  const int32_t oldStored = TNVLInternalFileHeader::Load(first->GetPageData()).StoredSize;
  int32_t oldPages = GetPageCountForDataSize(oldStored);
  int32_t newPages = GetPageCountForDataSize(StoredSize);
  // The chain is walked and changed with no page of it held.
  if (newPages != oldPages) first = TNVLPinnedPage();
  if (newPages > oldPages) {
    int32_t lastNo = GoToPage(SessionID, oldPages - 1);
    TNVLPinnedPage last = TNVLPinnedPage::Get(*FPageManager, SessionID, lastNo, FPageType);
    for (int32_t i = oldPages; i < newPages; ++i) {
      TNVLPinnedPage added = TNVLPinnedPage::Add(*FPageManager, SessionID, FPageType);
      last->SetNextPageNo(added->PageNo);
      last->IsDirty = true;
      last = std::move(added);
    }
    last->SetNextPageNo(-1);
    last->IsDirty = true;
  } else if (newPages < oldPages) {
    const int32_t lastNo = GoToPage(SessionID, newPages - 1);
    int32_t next;
    {
      TNVLPinnedPage last = TNVLPinnedPage::Get(*FPageManager, SessionID, lastNo, FPageType);
      next = last->GetNextPageNo();
      last->SetNextPageNo(-1);
      last->IsDirty = true;
    }
    // The pages that leave the chain go back to the free space at commit.
    for (int32_t i = newPages; i < oldPages && next >= 0; ++i) {
      const int32_t after = TNVLPinnedPage::Get(*FPageManager, SessionID, next, FPageType)->GetNextPageNo();
      FPageManager->RemovePage(SessionID, next);
      next = after;
    }
  }
  if (!first) first = TNVLPinnedPage::Get(*FPageManager, SessionID, FStartPageNo, FPageType);
  TNVLInternalFileHeader{StoredSize, FullSize, static_cast<uint8_t>(Algorithm)}.Store(first->GetPageData());
  first->IsDirty = true;
  return first;
}

void TNVLInternalDBTransactedAccessFile::WriteFile(int32_t SessionID, const void* Buffer, int32_t Count,
                                                   TNVLCompressionAlgorithm Algorithm, uint8_t Level) {
  CheckFileOpened("WriteFile");
  if (Count < 0) NVLRaise(TNVLError::TableFileCompression);
  const uint8_t* stored = static_cast<const uint8_t*>(Buffer);
  int32_t storedSize = Count;
  vcl::THeapBlock compressed;
  // Nothing to compress is kept as it is: no coder makes output from an empty
  // input.
  if (Count == 0) Algorithm = acaNone;
  if (Algorithm != acaNone) {
    void* out = nullptr;
    if (!NVLInternalCompressBuffer(Algorithm, Level, Buffer, Count, out, storedSize))
      NVLRaise(TNVLError::TableFileCompression);
    compressed.reset(out);
    stored = static_cast<const uint8_t*>(out);
  }
  TNVLPinnedPage first = ResizeFile(SessionID, storedSize, Count, Algorithm);
  const int32_t d = FPageManager->GetDataSize();
  int32_t done = 0;
  int32_t pageNo = FStartPageNo;
  int32_t offset = NVLInternalFileHeaderSize;
  while (done < storedSize) {
    TNVLPinnedPage page =
        first ? std::move(first) : TNVLPinnedPage::Get(*FPageManager, SessionID, pageNo, FPageType);
    int32_t n = std::min(d - offset, storedSize - done);
    std::memcpy(page->GetPageData() + offset, stored + done, static_cast<size_t>(n));
    page->IsDirty = true;
    done += n;
    pageNo = page->GetNextPageNo();
    offset = 0;
    if (done < storedSize && pageNo < 0)
      throw ENVLException(30388, "Internal file chain too short. StoredSize=%d. Copied=%d. Wanted=%d",
                          {storedSize, done, storedSize});
  }
}

namespace {

// The last few internal files each thread decompressed, by their stored bytes:
// a table's definitions are read again on every first open of the table, and
// the same bytes always give the same content.
class TDecompressedFiles {
 public:
  // The content of `stored` when it was decompressed here before, or null.
  const std::vector<uint8_t>* Find(TNVLCompressionAlgorithm algorithm, const std::vector<uint8_t>& stored) {
    for (size_t i = 0; i < FEntries.size(); ++i) {
      if (FEntries[i].Algorithm != algorithm || FEntries[i].Stored != stored) continue;
      if (i > 0) std::rotate(FEntries.begin(), FEntries.begin() + static_cast<ptrdiff_t>(i),
                             FEntries.begin() + static_cast<ptrdiff_t>(i) + 1);
      return &FEntries.front().Content;
    }
    return nullptr;
  }
  void Add(TNVLCompressionAlgorithm algorithm, std::vector<uint8_t> stored, const uint8_t* content, int32_t size) {
    if (stored.size() > kMaxBytes || size < 0 || static_cast<size_t>(size) > kMaxBytes) return;
    if (FEntries.size() == kMaxEntries) FEntries.pop_back();
    FEntries.insert(FEntries.begin(), TEntry{algorithm, std::move(stored), std::vector<uint8_t>(content, content + size)});
  }

 private:
  static constexpr size_t kMaxEntries = 8;
  static constexpr size_t kMaxBytes = 64 * 1024;
  struct TEntry {
    TNVLCompressionAlgorithm Algorithm;
    std::vector<uint8_t> Stored;
    std::vector<uint8_t> Content;
  };
  std::vector<TEntry> FEntries;  // most recently used first
};

TDecompressedFiles& DecompressedFiles() {
  thread_local TDecompressedFiles files;
  return files;
}

}  // namespace

void TNVLInternalDBTransactedAccessFile::ReadFile(int32_t SessionID, void* Buffer, int32_t Count) {
  CheckFileOpened("ReadFile");
  TNVLPinnedPage first = TNVLPinnedPage::Get(*FPageManager, SessionID, FStartPageNo, FPageType);
  const TNVLInternalFileHeader header = TNVLInternalFileHeader::Load(first->GetPageData());
  ReadFrom(SessionID, std::move(first), header, Buffer, Count);
}

std::vector<uint8_t> TNVLInternalDBTransactedAccessFile::ReadWholeFile(int32_t SessionID, int64_t RoomBytes) {
  CheckFileOpened("GetSize");
  TNVLPinnedPage first = TNVLPinnedPage::Get(*FPageManager, SessionID, FStartPageNo, FPageType);
  const TNVLInternalFileHeader header = TNVLInternalFileHeader::Load(first->GetPageData());
  const int64_t limit = static_cast<TNVLCompressionAlgorithm>(header.Algorithm) == acaNone
                            ? RoomBytes
                            : std::min<int64_t>(RoomBytes * 64, int64_t{1} << 28);
  if (header.FullSize < 0 || header.FullSize > limit)
    NVLRaise(TNVLError::CannotReadInternalFile, {header.FullSize, header.FullSize});
  std::vector<uint8_t> content(static_cast<size_t>(header.FullSize));
  if (header.FullSize > 0) ReadFrom(SessionID, std::move(first), header, content.data(), header.FullSize);
  return content;
}

// The header's page holds the first bytes of the content too.
void TNVLInternalDBTransactedAccessFile::ReadFrom(int32_t SessionID, TNVLPinnedPage first,
                                                  const TNVLInternalFileHeader& header, void* Buffer, int32_t Count) {
  const int32_t storedSize = header.StoredSize;
  const int32_t fullSize = header.FullSize;
  const auto algorithm = static_cast<TNVLCompressionAlgorithm>(header.Algorithm);
  if (fullSize < Count || Count < 0)
    NVLRaise(TNVLError::CannotReadInternalFile, {fullSize, Count});
  // The chain cannot hold more than the file's pages: those the header counts
  // and, since a damaged header may count any number, those the file holds.
  int64_t pages = FPageManager->GetDbHeader()->PageCount;
  TNVLDatabaseFile& file = FPageManager->DatabaseFile();
  if (file.Opened()) {
    auto pagesIn = [&](int64_t bytes) {
      return std::min<int64_t>(pages,
                               std::max<int64_t>(0, (bytes - FPageManager->Page0Position()) / FPageManager->GetPageSize()));
    };
    // The file is asked for its size only when the size known from this
    // handle's own calls does not already hold the stored bytes.
    int64_t known = file.KnownSize();
    if (known < 0 || storedSize > pagesIn(known) * FPageManager->GetDataSize()) known = file.GetSize();
    pages = pagesIn(known);
  }
  if (storedSize < 0 || storedSize > pages * FPageManager->GetDataSize())
    NVLRaise(TNVLError::TableFileDecompression);
  bool compressed = algorithm != acaNone;
  int32_t wanted = compressed ? storedSize : Count;
  std::vector<uint8_t> work;
  uint8_t* dest = static_cast<uint8_t*>(Buffer);
  if (compressed) {
    work.resize(static_cast<size_t>(storedSize));
    dest = work.data();
  }
  const int32_t d = FPageManager->GetDataSize();
  int32_t done = 0;
  int32_t pageNo = FStartPageNo;
  int32_t offset = NVLInternalFileHeaderSize;
  while (done < wanted && pageNo >= 0) {
    TNVLPinnedPage page =
        first ? std::move(first) : TNVLPinnedPage::Get(*FPageManager, SessionID, pageNo, FPageType);
    int32_t n = std::min(d - offset, wanted - done);
    std::memcpy(dest + done, page->GetPageData() + offset, static_cast<size_t>(n));
    done += n;
    pageNo = page->GetNextPageNo();
    offset = 0;
  }
  if (done < wanted)
    throw ENVLException(30388, "Cannot Read internal file. StoredSize=%d. Copied=%d. Wanted=%d",
                        {storedSize, done, wanted});
  if (!compressed) return;
  TDecompressedFiles& known = DecompressedFiles();
  if (const std::vector<uint8_t>* content = known.Find(algorithm, work)) {
    if (static_cast<int64_t>(content->size()) == fullSize) {
      if (Count > 0) std::memcpy(Buffer, content->data(), static_cast<size_t>(Count));
      return;
    }
  }
  void* out = nullptr;
  int32_t outSize = fullSize;
  if (!NVLInternalDecompressBuffer(algorithm, work.data(), storedSize, out, outSize))
    NVLRaise(TNVLError::TableFileDecompression);
  vcl::THeapBlock result(out);
  if (outSize != fullSize) NVLRaise(TNVLError::TableFileDecompression);
  std::memcpy(Buffer, out, static_cast<size_t>(Count));
  known.Add(algorithm, std::move(work), static_cast<const uint8_t*>(out), outSize);
}

bool TNVLInternalDBTransactedAccessFile::LockFile() {
  CheckFileOpened("LockFile");
  return FPageManager->LockPageByte(FStartPageNo, 0);
}

bool TNVLInternalDBTransactedAccessFile::UnlockFile() {
  CheckFileOpened("UnlockFile");
  return FPageManager->UnlockPageByte(FStartPageNo, 0);
}

TNVLInternalDBDirectAccessFile::TNVLInternalDBDirectAccessFile(TNVLDiskPageManager* PageManager, uint16_t PageType)
    : FPageManager(PageManager), FPageType(PageType) {}

void TNVLInternalDBDirectAccessFile::CheckFileOpened(const char* OperationName) const {
  if (FStartPageNo == -1)
    throw ENVLException(20156, "Cannot perform this operation (%s) on closed internal file", {OperationName});
}

void TNVLInternalDBDirectAccessFile::SetStartPageNo(int32_t PageNo) {
  if (PageNo != -1) FStartPageNo = PageNo;
}

int32_t TNVLInternalDBDirectAccessFile::GetPageCountForDataSize(int32_t Size) const {
  return ChainPageCount(Size, FPageManager->GetDataSize());
}

void TNVLInternalDBDirectAccessFile::GetPageNoAndOffsetForPosition(int32_t Position, int32_t& PageIndex,
                                                                   int32_t& Offset) const {
  ChainPosition(Position, FPageManager->GetDataSize(), PageIndex, Offset);
}

void TNVLInternalDBDirectAccessFile::CreateFile(int32_t Size) {
  if (FStartPageNo != -1)
    throw ENVLException(20157, "Cannot create Internal file. File already exists. StartPageNo=%d", {FStartPageNo});
  if (Size < 0) NVLRaise(TNVLError::WriteAfterEndOfInternalFile, {0, 0, Size});
  TNVLPinnedPage first = TNVLPinnedPage::Add(*FPageManager, -2, FPageType);
  FStartPageNo = first->PageNo;
  TNVLInternalFileHeader{Size, 0, 0}.Store(first->GetPageData());
  first->IsDirty = true;
  first->EncryptOnWrite = false;
  int32_t pages = GetPageCountForDataSize(Size);
  TNVLPinnedPage last = std::move(first);
  for (int32_t i = 1; i < pages; ++i) {
    TNVLPinnedPage added = TNVLPinnedPage::Add(*FPageManager, -2, FPageType);
    added->EncryptOnWrite = false;
    last->SetNextPageNo(added->PageNo);
    last->IsDirty = true;
    last = std::move(added);
  }
  FSize = Size;
}

int32_t TNVLInternalDBDirectAccessFile::GetSize() {
  CheckFileOpened("GetSize");
  uint8_t h[NVLInternalFileHeaderSize];
  FPageManager->ReadPageRegion(h, FStartPageNo, kDiskPageHeaderSize, NVLInternalFileHeaderSize);
  return TNVLInternalFileHeader::Load(h).StoredSize;
}

uint16_t TNVLInternalDBDirectAccessFile::ReadPageHeader(int32_t PageNo, uint8_t* Header, bool SkipFirstByte) {
  if (SkipFirstByte)
    FPageManager->ReadPageRegion(Header + 1, PageNo, 1, kDiskPageHeaderSize - 1);
  else
    FPageManager->ReadPageRegion(Header, PageNo, 0, kDiskPageHeaderSize);
  uint16_t type = vcl::LoadLE16(Header + kPageHeaderTypeOffset);
  if (type != FPageType) throw ENVLException(20155, "Invalid PageType found: %d but wanted: %d", {type, FPageType});
  return type;
}

void TNVLInternalDBDirectAccessFile::ReadPageList() {
  FSize = GetSize();
  if (FSize < 0) NVLRaise(TNVLError::SeekBeyondInternalFileSize, {FSize, 0});
  int32_t index, offset;
  GetPageNoAndOffsetForPosition(FSize - 1, index, offset);
  int32_t count = index + 1;
  if (count > FPageManager->GetDbHeader()->PageCount)
    NVLRaise(TNVLError::SeekBeyondInternalFileSize, {FSize, FPageManager->GetDbHeader()->PageCount});
  FPageList.SetSize(0);
  int32_t pageNo = FStartPageNo;
  uint8_t header[kDiskPageHeaderSize] = {};
  for (int32_t i = 0; i < count && pageNo >= 0; ++i) {
    ReadPageHeader(pageNo, header, true);
    FPageList.Append(pageNo);
    pageNo = vcl::LoadLEI32(header + kPageHeaderNextPageOffset);
    if (i == 0 && pageNo < 0) {
      FSize = FPageManager->GetDataSize() - NVLInternalFileHeaderSize;
      break;
    }
  }
}

void TNVLInternalDBDirectAccessFile::OpenFile(int32_t StartPageNo) {
  SetStartPageNo(StartPageNo);
  CheckFileOpened("OpenFile");
  ReadPageList();
}

int32_t TNVLInternalDBDirectAccessFile::GoToPage(int32_t Index) const {
  if (Index < 0 || Index >= FPageList.Count())
    NVLRaise(TNVLError::SeekBeyondInternalFileSize, {FSize, Index});
  return FPageList[Index];
}

void TNVLInternalDBDirectAccessFile::InternalSeek(int32_t Position, int32_t& PageNo, int32_t& Offset) const {
  if (Position > FSize || Position < 0)
    NVLRaise(TNVLError::SeekBeyondInternalFileSize, {FSize, Position});
  int32_t index;
  GetPageNoAndOffsetForPosition(Position, index, Offset);
  if (index >= FPageList.Count())
    NVLRaise(TNVLError::SeekBeyondInternalFileSize, {FSize, Position});
  PageNo = FPageList[index];
  Offset += kDiskPageHeaderSize;
}

int32_t TNVLInternalDBDirectAccessFile::Transfer(uint8_t* Buffer, int32_t Count, int32_t Position, bool Write) {
  int32_t pageNo, offset;
  InternalSeek(Position, pageNo, offset);
  const int32_t pageSize = FPageManager->GetPageSize();
  int32_t done = 0;
  uint8_t header[kDiskPageHeaderSize];
  // Each page moves at least one byte, so the walk ends.
  while (done < Count && pageNo >= 0) {
    ReadPageHeader(pageNo, header, false);
    int32_t n = std::min(pageSize - offset, Count - done);
    if (n > 0) {
      if (Write)
        FPageManager->WritePageRegion(Buffer + done, pageNo, static_cast<uint16_t>(offset), static_cast<uint16_t>(n));
      else
        FPageManager->ReadPageRegion(Buffer + done, pageNo, static_cast<uint16_t>(offset), static_cast<uint16_t>(n));
      done += n;
    }
    pageNo = vcl::LoadLEI32(header + kPageHeaderNextPageOffset);
    offset = kDiskPageHeaderSize;
  }
  return done;
}

int32_t TNVLInternalDBDirectAccessFile::ReadBuffer(void* Buffer, int32_t Count, int32_t Position) {
  CheckFileOpened("DirectReadBuffer");
  if (Count <= 0) return 0;
  return Transfer(static_cast<uint8_t*>(Buffer), Count, Position, false);
}

int32_t TNVLInternalDBDirectAccessFile::WriteBuffer(const void* Buffer, int32_t Count, int32_t Position) {
  CheckFileOpened("DirectWriteBuffer");
  int32_t size = GetSize();
  if (Count < 0 || Position < 0 || static_cast<int64_t>(Position) + Count > size)
    NVLRaise(TNVLError::WriteAfterEndOfInternalFile, {size, Position, Count});
  if (Count == 0) return 0;
  return Transfer(const_cast<uint8_t*>(static_cast<const uint8_t*>(Buffer)), Count, Position, true);
}

bool TNVLInternalDBDirectAccessFile::LockFile() {
  CheckFileOpened("LockFile");
  return FPageManager->LockPageByte(FStartPageNo, 0);
}

bool TNVLInternalDBDirectAccessFile::UnlockFile() {
  CheckFileOpened("UnlockFile");
  return FPageManager->UnlockPageByte(FStartPageNo, 0);
}

bool TNVLInternalDBDirectAccessFile::LockByte(int32_t Position) {
  CheckFileOpened("LockByte");
  int32_t pageNo, offset;
  InternalSeek(Position, pageNo, offset);
  return FPageManager->LockPageByte(pageNo, static_cast<uint16_t>(offset));
}

bool TNVLInternalDBDirectAccessFile::UnlockByte(int32_t Position) {
  CheckFileOpened("UnlockByte");
  int32_t pageNo, offset;
  InternalSeek(Position, pageNo, offset);
  return FPageManager->UnlockPageByte(pageNo, static_cast<uint16_t>(offset));
}

bool TNVLInternalDBDirectAccessFile::IsByteLocked(int32_t Position) {
  CheckFileOpened("IsByteLocked");
  int32_t pageNo, offset;
  InternalSeek(Position, pageNo, offset);
  return FPageManager->IsPageByteLocked(pageNo, static_cast<uint16_t>(offset));
}

bool TNVLInternalDBDirectAccessFile::IsRegionLocked(int32_t Position, int32_t Count) {
  CheckFileOpened("IsRegionLocked");
  if (Count <= 0) return false;
  int32_t firstPage, firstOffset, lastPage, lastOffset;
  InternalSeek(Position, firstPage, firstOffset);
  int32_t lastPosition = vcl::CheckedAdd(Position, Count - 1);
  InternalSeek(lastPosition, lastPage, lastOffset);
  if (firstPage == lastPage)
    return FPageManager->IsPageRegionLocked(firstPage, static_cast<uint16_t>(firstOffset), static_cast<uint16_t>(Count));
  int32_t firstIndex, lastIndex, unused;
  GetPageNoAndOffsetForPosition(Position, firstIndex, unused);
  GetPageNoAndOffsetForPosition(lastPosition, lastIndex, unused);
  const int32_t pageSize = FPageManager->GetPageSize();
  int32_t offset = firstOffset;
  for (int32_t i = firstIndex; i <= lastIndex; ++i) {
    int32_t pageNo = GoToPage(i);
    int32_t end = i == lastIndex ? lastOffset + 1 : pageSize;
    if (FPageManager->IsPageRegionLocked(pageNo, static_cast<uint16_t>(offset), static_cast<uint16_t>(end - offset)))
      return true;
    offset = kDiskPageHeaderSize;
  }
  return false;
}

void TNVLInternalDBDirectAccessFile::DeleteFile(int32_t StartPageNo) {
  SetStartPageNo(StartPageNo);
  CheckFileOpened("DeleteFile");
  int64_t limit = static_cast<int64_t>(FPageManager->GetDbHeader()->PageCount) + 1;
  int32_t pageNo = FStartPageNo;
  uint8_t header[kDiskPageHeaderSize];
  while (pageNo != -1 && limit-- > 0) {
    ReadPageHeader(pageNo, header, false);
    FPageManager->RemovePage(-2, pageNo);
    pageNo = vcl::LoadLEI32(header + kPageHeaderNextPageOffset);
  }
  FStartPageNo = -1;
  FSize = 0;
  FPageList.SetSize(0);
}

}  // namespace nvl
