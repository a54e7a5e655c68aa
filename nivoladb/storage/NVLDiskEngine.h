// Unit NVLDiskEngine: the disk engine's database file.
//
// A disk database is one file:
//
//   offset 0    76 bytes   database header (TNVLDBHeader)
//          76   280 bytes  crypto header with the password check block
//          356  20 bytes   lock-byte area; its bytes 2-4 only carry byte-range locks
//          376  4 bytes    last object id; its first byte also carries a lock
//          380  pages      page N at 380 + N * page size
//
// Offsets are relative to the start of the database, which is 0 unless the
// database was found inside a larger file. All integers are little-endian.
//
// The header's state byte marks an unfinished commit: a commit writes state 1
// before its first page and state 2 after its last. A file whose state is not 2
// opens with RepairNeeded, and this engine refuses to commit to it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nivoladb/streams/NVLSecurity.h"
#include "nivoladb/types/NVLTypes.h"
#include "platform/win/WinFiles.h"

namespace nvl {

// ===========================================================================
// Database file access
// ===========================================================================

// Injected failures of the file layer, for tests. Calls are counted per
// operation from 1; the calls FailAt to FailAt + FailCount - 1 fail with
// ErrorCode (Short: a read returns half of what was asked, a write transfers
// half before the rest follows, so a short write is completed). AfterCall runs after every
// completed call with the operation and its number, so that a test can end the
// process right after the k-th write.
enum class TNVLFileOperation : uint8_t { Read = 0, Write = 1, Flush = 2, Resize = 3 };

struct TNVLFileFault {
  int32_t FailAt = 0;  // 0: never
  int32_t FailCount = 1;
  bool Short = false;
  int32_t ErrorCode = 5;  // EIO
};

struct TNVLFileFaults {
  std::array<TNVLFileFault, 4> Faults{};
  std::array<int32_t, 4> Calls{};
  std::function<void(TNVLFileOperation, int32_t)> AfterCall;

  TNVLFileFault& operator[](TNVLFileOperation op) { return Faults[static_cast<size_t>(op)]; }
  int32_t CallsOf(TNVLFileOperation op) const { return Calls[static_cast<size_t>(op)]; }
};

// The handle on one database file. Positions and counts are 64-bit. Every
// failure raises ENVLException naming the file and the system's error text;
// a failed operation leaves the object as it was.
//
// Byte-range locks are taken through a descriptor open for reading and writing
// (a second one when the file itself is open for reading only and the system
// allows writing, else the read-only descriptor, whose locks are shared: see
// vcl::LockFile). They follow the original platform: exclusive, refused on any
// overlap with a held lock, this handle's included, and released when the file
// is closed.
class TNVLDatabaseFile {
 public:
  TNVLDatabaseFile() = default;
  ~TNVLDatabaseFile();
  TNVLDatabaseFile(const TNVLDatabaseFile&) = delete;
  TNVLDatabaseFile& operator=(const TNVLDatabaseFile&) = delete;

  // Replaces an existing file of that name with a new empty one, open for
  // reading and writing and not shared.
  void CreateAndOpenFile(const std::string& fileName);
  void OpenFile(const std::string& fileName, TNVLAccessMode accessMode, TNVLShareMode shareMode);
  void CloseFile();
  // Counted opening with the stored name and modes: nested calls open once.
  void OpenFileForDesignTime();
  void CloseFileForDesignTime();
  void DeleteFile(const std::string& fileName);
  void RenameFile(const std::string& oldName, const std::string& newName);

  void Seek(int64_t position, int32_t errorCode);
  void SetPosition(int64_t position) { Seek(position, 0); }
  int64_t GetPosition();
  void SetSize(int64_t size);
  int64_t GetSize();

  // The bytes read (fewer than `count` only at the end of the file), or -1 on
  // failure; never raises apart from the closed-file check.
  int64_t ReadAvailable(void* buffer, int64_t position, int64_t count);
  // True when all `count` bytes were read.
  bool ReadBuffer(void* buffer, int64_t position, int64_t count);
  // Reads all `count` bytes or raises errorCode; one retry after a failure.
  void ReadBuffer(void* buffer, int64_t position, int64_t count, int32_t errorCode);
  // Writes all `count` bytes or raises errorCode (a full disk included).
  void WriteBuffer(const void* buffer, int64_t position, int64_t count, int32_t errorCode);
  void FlushFileBuffers();

  bool LockByte(int64_t position, int32_t count);
  bool UnlockByte(int64_t position, int32_t count);
  // Whether a lock would be refused; takes and releases nothing.
  bool IsByteLocked(int64_t position);
  bool IsRegionLocked(int64_t position, int32_t count);

  // The offset of the first database header in the file: at 0, or by a scan of
  // the whole file. The file position is kept.
  bool FindSignature(int64_t& offset);

  const std::string& FileName() const { return FFileName; }
  TNVLAccessMode AccessMode() const { return FAccessMode; }
  TNVLShareMode ShareMode() const { return FShareMode; }
  bool Opened() const { return FOpened; }
  int32_t DesignTimeOpenCount() const { return FDesignTimeOpenCount; }
  vcl::THandle Handle() const { return FHandle; }

  // Not owned; nullptr for none.
  void SetFaults(TNVLFileFaults* faults) { FFaults = faults; }

 private:
  void CheckOpened(const char* operation) const;
  void CheckClosed(const char* operation) const;
  void OpenHandles(const std::string& fileName, uint32_t mode, int32_t errorCode);
  void CloseHandles();
  // Counts the call; true when this call is to fail (errno set).
  bool InjectFault(TNVLFileOperation op, bool& shortCall);
  void AfterCall(TNVLFileOperation op);
  [[noreturn]] void RaiseTransfer(const char* what, int32_t errorCode, int64_t position, int64_t count,
                                  int32_t systemError);

  std::string FFileName;
  TNVLAccessMode FAccessMode = amReadWrite;
  TNVLShareMode FShareMode = smExclusive;
  uint32_t FFlagsAndAttributes = 0x08000080;  // sequential scan | normal
  vcl::THandle FHandle = vcl::INVALID_HANDLE_VALUE;
  vcl::THandle FLockHandle = vcl::INVALID_HANDLE_VALUE;  // FHandle or a read-write companion
  bool FOpened = false;
  int32_t FDesignTimeOpenCount = 0;
  TNVLFileFaults* FFaults = nullptr;
};

// ===========================================================================
// Retry loop, sleep and page-type names
// ===========================================================================

// The sleep of the lock loops and the number of tries the engine's callers
// use (4500 tries 20 ms apart). Tests replace them so that lock waits take
// milliseconds; nullptr restores the real sleep.
extern std::function<void(int32_t)> NVLSleepHook;
extern std::atomic<int32_t> NVLLockRetryCount;
extern std::atomic<int32_t> NVLLockRetryDelay;
void NVLSleep(int32_t milliseconds);

// Calls func up to count times; true at the first true; sleeps delay ms after
// every false, the last one included.
bool TryUsingTimeOut(const std::function<bool()>& func, int32_t count, int32_t delay);
// TryUsingTimeOut with the engine's tries and delay.
bool TryLock(const std::function<bool()>& func);

std::string PageTypeToStr(uint16_t pageType);
void CheckPageType(uint16_t found, uint16_t wanted, int32_t errorCode);

// Encrypt or decrypt size bytes in place with a choice from 0 to 7; false when
// the cipher failed. A value above 7 changes nothing and gives true, which is
// why the engine's callers refuse such a value before they get here.
bool NVLInternalEncryptBuffer(TNVLCryptoAlgorithm algorithm, void* buffer, int32_t size, const std::string& password);
bool NVLInternalDecryptBuffer(TNVLCryptoAlgorithm algorithm, void* buffer, int32_t size, const std::string& password);

// ===========================================================================
// File layout
// ===========================================================================

inline constexpr char NVLDBSignature[] = "NIV0LANEDATABASE";
inline constexpr int32_t NVLDBSignatureSize = 16;
inline constexpr int32_t NVLDBHeaderSize = 76;
inline constexpr int32_t NVLCryptoHeaderSize = 280;
inline constexpr int32_t NVLLockedBytesSize = 20;
inline constexpr int32_t NVLCheckBlockSize = 256;
inline constexpr double NVLDBVersion = 4.87;
inline constexpr uint8_t NVLStateWriting = 1;
inline constexpr uint8_t NVLStateConsistent = 2;
// The smallest page size the engine creates or opens: room for the page
// header, an internal file's header and the free-space maps' first bytes.
inline constexpr uint16_t NVLMinPageSize = 128;

// The 76-byte database header as stored.
struct TNVLDBHeader {
  std::array<uint8_t, 16> Signature{};
  int16_t HeaderSize = 0;
  double Version = 0;
  uint16_t PageSize = 0;
  uint16_t PagesPerExtent = 0;
  int32_t PageCount = 0;
  int32_t LastUsedPage = 0;
  int32_t ChangeCounter = 0;
  uint8_t State = 0;
  uint8_t Encrypted = 0;

  void Load(const uint8_t* p);
  void Store(uint8_t* p) const;
};

// The 280-byte crypto header as stored.
struct TNVLCryptoHeader {
  uint16_t Size = 0;
  uint8_t Algorithm = 0;
  std::array<uint8_t, NVLCheckBlockSize> CheckBlock{};
  uint32_t CRC = 0;

  void Load(const uint8_t* p);
  void Store(uint8_t* p) const;
};

// The lock-byte area: only its size is stored data.
struct TNVLLockedBytes {
  uint16_t Size = 0;
};

// ===========================================================================
// Disk page manager: the file's records, its locks and object ids
// ===========================================================================

class TNVLDatabaseFreeSpaceManager;

class TNVLDiskPageManager {
 public:
  TNVLDiskPageManager();
  ~TNVLDiskPageManager();
  TNVLDiskPageManager(const TNVLDiskPageManager&) = delete;
  TNVLDiskPageManager& operator=(const TNVLDiskPageManager&) = delete;

  // Header copies of a new file: signature, sizes, version 4.87, no page,
  // last used page -1, state 2; everything else zero.
  void InitHeaders();
  void CreateAndOpenDatabase(const std::string& fileName, const TNVLPassword& password, uint16_t pageSize,
                             uint16_t pagesPerExtent);
  // readOnly and multiUser go in as the caller's wish and come out as granted;
  // repairNeeded comes out True when the header's state is not 2 or its version
  // is below 2.99.
  void OpenDatabase(const std::string& fileName, const TNVLPassword& password, bool& readOnly, bool& repairNeeded,
                    bool exclusive, bool& multiUser);
  // Closes the file and wipes the password and the key material.
  void CloseDatabase();

  void LoadDBHeader();
  void SaveDBHeader();
  TNVLDBHeader* GetDbHeader() { return &FDBHeader; }
  void LoadCryptoHeader();
  void SaveCryptoHeader();
  void LoadLockedBytes();
  void SaveLockedBytes();
  TNVLPassword* GetPassword() { return &FPassword; }
  const TNVLCryptoHeader& CryptoHeader() const { return FCryptoHeader; }
  bool GetIsOpened() const { return FDatabaseFile->Opened(); }
  bool IsFileReadOnly(const std::string& fileName, bool& multiUser);
  bool RepairNeeded() const { return FRepairNeeded || FCommitRefused; }

  bool LockDBHeader();
  bool UnlockDBHeader();
  bool LockTables();
  bool UnlockTables();
  bool LockLastObjectID();
  bool UnlockLastObjectID();
  bool LockFreeSpaceManager();
  bool UnlockFreeSpaceManager();
  int32_t HeaderLockDepth() const { return FHeaderLockDepth; }

  int32_t GetNextObjectID();
  void InitObjectID();

  // A database stored inside a larger file is searched for only when this is
  // set: a damaged header must not open some embedded copy instead.
  bool FindEmbeddedDatabase = false;

  TNVLDatabaseFile& DatabaseFile() { return *FDatabaseFile; }
  int64_t DBHeaderPosition() const { return FDBHeaderPos; }
  int64_t CryptoHeaderPosition() const { return FCryptoHeaderPos; }
  int64_t LockedBytesPosition() const { return FLockedBytesPos; }
  int64_t LastObjectIDPosition() const { return FLastObjectIDPos; }
  int64_t Page0Position() const { return FPage0Pos; }
  bool IsEncrypted() const { return FDBHeader.Encrypted != 0; }
  bool IsReadOnly() const { return FDatabaseFile->AccessMode() == amReadOnly; }
  bool MultiUser() const { return FMultiUser; }
  uint16_t PageSize() const { return FPageSize; }
  uint16_t HeaderSize() const { return FHeaderSize; }
  uint16_t DataSize() const { return FDataSize; }

  // At design time only: the counted opening of the file.
  void OpenFileForDesignTime();
  void CloseFileForDesignTime();

 private:
  // Opens the file around a scope at design time.
  class TDesignTimeScope {
   public:
    explicit TDesignTimeScope(TNVLDiskPageManager& m);
    ~TDesignTimeScope();
    TDesignTimeScope(const TDesignTimeScope&) = delete;
    TDesignTimeScope& operator=(const TDesignTimeScope&) = delete;

   private:
    TNVLDiskPageManager& FManager;
    bool FOpened;
  };

  void CreateFreeSpaceManager();
  bool LockOneByte(int64_t position);
  bool UnlockOneByte(int64_t position);
  void WipePassword();

  std::unique_ptr<TNVLDatabaseFreeSpaceManager> FFreeSpaceManager;
  std::unique_ptr<TNVLDatabaseFile> FDatabaseFile;
  TNVLDBHeader FDBHeader;
  TNVLCryptoHeader FCryptoHeader;
  TNVLPassword FPassword;
  TNVLLockedBytes FLockedBytes;
  int32_t FHeaderLockDepth = 0;
  int64_t FHeaderLockPos = 0;  // the byte locked by the outermost LockDBHeader
  bool FExclusive = false;
  int64_t FDBHeaderPos = 0;
  int64_t FCryptoHeaderPos = 76;
  int64_t FLockedBytesPos = 356;
  int64_t FLastObjectIDPos = 376;
  int64_t FPage0Pos = 380;
  // The change counter on disk as this manager last read or wrote it; at
  // design time a header write is refused when the disk shows another.
  int32_t FDiskChangeCounter = 0;

  uint16_t FPageSize = 4096;
  uint16_t FHeaderSize = 40;
  uint16_t FDataSize = 4096 - 40;
  bool FMultiUser = false;
  // Set by an opening that found the file in need of repair and by a failed
  // commit: every further commit is refused.
  bool FRepairNeeded = false;
  bool FCommitRefused = false;
  // Prepared for the password and the file's algorithm at the first page
  // encryption; gone (key wiped) at close.
  std::unique_ptr<TNVLPageCipher> FPageCipher;
};

}  // namespace nvl
