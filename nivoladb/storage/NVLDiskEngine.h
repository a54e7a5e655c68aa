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
//
// Contents, in the order of the sections below:
//   Database file access     TNVLDatabaseFile, TNVLFileFaults: the file handle,
//                            its byte-range locks and injected faults
//   Retry loop, sleep ...    NVLSleep, TryUsingTimeOut, TryLock, page-type names
//   File layout              the database header (76 bytes) and crypto header
//                            (280 bytes) to the byte: TNVLDBHeader, TNVLCryptoHeader
//   Disk page manager        TNVLDiskPageManager: page I/O, the commit, the
//                            header and object-id byte locks (TByteLockScope)
//   Free-space management    TNVLDatabaseFreeSpaceManager: EAM and PFS maps
//   Internal files           the 10-byte internal-file header; transacted and
//                            direct-access internal files
//   System directory ...     TNVLSystemDirectory, TNVLTableListFile
//   Connection slots         TNVLActiveSessionsFile
//   Table locks file         TNVLTableLocksFile
//   Table lock manager       TNVLTableLockList, TNVLDatabaseTableLockManager
//   Record pages ...         TNVLSmallRecordPage, TNVLDiskRecordManager
//   BLOB pages ...           the 22-byte BLOB header and page-list link;
//                            TNVLSmallBlobPage, TNVLDiskBlobManager
//   Disk table data          TNVLDiskTableData
//   Disk database object     TNVLDiskDatabaseData, RegisterDiskEngine
// The lock order of the whole storage engine is at the top of NVLPage.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "nivoladb/storage/NVLBTree.h"
#include "nivoladb/storage/NVLBaseEngine.h"
#include "nivoladb/storage/NVLEnvironment.h"
#include "nivoladb/storage/NVLPage.h"
#include "nivoladb/streams/NVLCompression.h"
#include "nivoladb/streams/NVLSecurity.h"
#include "nivoladb/types/NVLTypes.h"
#include "platform/classes/Lists.h"
#include "platform/classes/SyncObjs.h"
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
  // Runs before AfterCall for every completed write, with what was written,
  // and for every completed resize, with the new size as Position (Data null):
  // a test can keep apart what no flush has made durable yet.
  std::function<void(TNVLFileOperation, int64_t Position, const uint8_t* Data, int64_t Count)> Changed;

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
  // The size last asked for or set through this object, grown by the writes
  // made through it since; -1 while not known. Other handles may have grown the
  // file since, so it is a lower bound as long as nothing shrinks the file
  // behind this object's back.
  int64_t KnownSize() const { return FKnownSize; }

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
  // Whether the file is handled as at design time (open only during each piece
  // of work, a failed unlock forgiven). Fixed by the page manager when it opens
  // the file, so that a change of the process-wide flag leaves open files alone.
  bool DesignTime() const { return FDesignTime; }
  void SetDesignTime(bool value) { FDesignTime = value; }
  vcl::THandle Handle() const { return FHandle; }

  // Not owned; nullptr for none: the environment's then (NVLEnvironment.h).
  void SetFaults(TNVLFileFaults* faults) { FFaults = faults; }
  // Completed writes and resizes since the file object was made.
  int64_t ChangeCount() const { return FChangeCount; }

 private:
  void CheckOpened(const char* operation) const;
  void CheckClosed(const char* operation) const;
  void OpenHandles(const std::string& fileName, uint32_t mode, int32_t errorCode);
  void CloseHandles();
  // Counts the call; true when this call is to fail (errno set).
  // The file's own faults, else the environment's; null for none.
  TNVLFileFaults* Faults() const;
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
  bool FDesignTime = false;
  TNVLFileFaults* FFaults = nullptr;
  int64_t FKnownSize = -1;
  int64_t FChangeCount = 0;
};

// ===========================================================================
// Retry loop, sleep and page-type names
// ===========================================================================

// The sleep of the lock loops and their tries and delay come from the
// environment (NVLEnvironment.h).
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

// ---------------------------------------------------------------------------
// Database header, 76 bytes at the start of the database (TNVLDBHeader).
// Little-endian, unaligned.
//
//   offset  size  field
//   0       16    signature "NIV0LANEDATABASE"; another value refuses the file
//                 (20237); FindSignature looks for it with the header size below
//   16      2     int16 header size: 76 when written; below 76 refuses the file;
//                 the crypto header starts this many bytes after offset 0
//   18      8     double format version (4.87 when written); below 2.99 the file
//                 opens with RepairNeeded
//   26      2     uint16 page size, NVLMinPageSize or more (else 20237)
//   28      2     uint16 pages per extent, 1 or more (else 20237)
//   30      4     int32 page count
//   34      4     int32 last used page; -1 in a new file
//   38      4     int32 change counter: raised (wrapping) by every commit; a
//                 design-time write refuses a header whose counter moved since it
//                 was read (20196)
//   42      1     uint8 state: 1 a commit is writing pages, 2 consistent; any
//                 other value than 2 opens with RepairNeeded
//   43      1     uint8 encrypted: 0 plain, 0xFF encrypted (any other non-zero
//                 value is read as encrypted)
//   44      32    reserved, written as zero
// ---------------------------------------------------------------------------
inline constexpr int32_t NVLDBHeaderSignatureOffset = 0;
inline constexpr int32_t NVLDBHeaderHeaderSizeOffset = 16;
inline constexpr int32_t NVLDBHeaderVersionOffset = 18;
inline constexpr int32_t NVLDBHeaderPageSizeOffset = 26;
inline constexpr int32_t NVLDBHeaderPagesPerExtentOffset = 28;
inline constexpr int32_t NVLDBHeaderPageCountOffset = 30;
inline constexpr int32_t NVLDBHeaderLastUsedPageOffset = 34;
inline constexpr int32_t NVLDBHeaderChangeCounterOffset = 38;
inline constexpr int32_t NVLDBHeaderStateOffset = 42;
inline constexpr int32_t NVLDBHeaderEncryptedOffset = 43;
inline constexpr int32_t NVLDBHeaderReservedOffset = 44;
static_assert(NVLDBHeaderHeaderSizeOffset == NVLDBHeaderSignatureOffset + NVLDBSignatureSize);
static_assert(NVLDBHeaderPageSizeOffset == NVLDBHeaderVersionOffset + 8, "the version is a double");
static_assert(NVLDBHeaderStateOffset == NVLDBHeaderChangeCounterOffset + 4);
static_assert(NVLDBHeaderReservedOffset + 32 == NVLDBHeaderSize, "the database header is 76 bytes");

struct TNVLDBHeader {
  std::array<uint8_t, NVLDBSignatureSize> Signature{};
  int16_t HeaderSize = 0;
  double Version = 0;
  uint16_t PageSize = 0;
  uint16_t PagesPerExtent = 0;
  int32_t PageCount = 0;
  int32_t LastUsedPage = 0;
  int32_t ChangeCounter = 0;
  uint8_t State = 0;
  uint8_t Encrypted = 0;

  // From / into NVLDBHeaderSize bytes; Store zeroes the reserved bytes.
  void Load(const uint8_t* p);
  void Store(uint8_t* p) const;
};

// ---------------------------------------------------------------------------
// Crypto header, 280 bytes right after the database header (TNVLCryptoHeader).
// Little-endian, unaligned. Present in every file; its contents count only
// when the database header says encrypted.
//
//   offset  size  field
//   0       2     uint16 size: 280 when written; the lock-byte area must start
//                 right after it (else 20237)
//   2       1     uint8 algorithm (TNVLCryptoAlgorithm, 0 to 7; above refuses
//                 an encrypted file with 20237)
//   3       1     reserved, written as zero
//   4       256   check block: random bytes, encrypted with the password
//   260     4     uint32 CRC32 of the plain check block: a password whose
//                 decryption does not give it raises 30445
//   264     16    reserved, written as zero
// ---------------------------------------------------------------------------
inline constexpr int32_t NVLCryptoHeaderSizeOffset = 0;
inline constexpr int32_t NVLCryptoHeaderAlgorithmOffset = 2;
inline constexpr int32_t NVLCryptoHeaderCheckBlockOffset = 4;
inline constexpr int32_t NVLCryptoHeaderCRCOffset = 260;
inline constexpr int32_t NVLCryptoHeaderReservedOffset = 264;
static_assert(NVLCryptoHeaderCRCOffset == NVLCryptoHeaderCheckBlockOffset + NVLCheckBlockSize);
static_assert(NVLCryptoHeaderReservedOffset + 16 == NVLCryptoHeaderSize, "the crypto header is 280 bytes");
static_assert(NVLDBHeaderSize + NVLCryptoHeaderSize + NVLLockedBytesSize + 4 == 380, "page 0 starts at 380");

struct TNVLCryptoHeader {
  uint16_t Size = 0;
  uint8_t Algorithm = 0;
  std::array<uint8_t, NVLCheckBlockSize> CheckBlock{};
  uint32_t CRC = 0;

  // From / into NVLCryptoHeaderSize bytes; Store zeroes the reserved bytes.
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

// The page cache over a database file. Pages are cached plain; in an
// encrypted database the data area of a page is encrypted on its way to the
// file (not the 40-byte page header, not the free-space maps, not the pages of
// direct-access internal files) and decrypted on its way back.
class TNVLDiskPageManager : public TNVLPageManager {
 public:
  TNVLDiskPageManager();
  ~TNVLDiskPageManager() override;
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

  // Holds one of the file's byte locks (level 6 of the lock order, NVLPage.h)
  // and gives it back when it goes; a failed unlock is dropped there (the lock
  // goes with the file at the latest). Empty when the lock was not had.
  class TByteLockScope {
   public:
    TByteLockScope(TNVLDiskPageManager* manager, bool (TNVLDiskPageManager::*unlock)())
        : FManager(manager), FUnlock(unlock) {}
    ~TByteLockScope() {
      if (FManager) (FManager->*FUnlock)();
    }
    TByteLockScope(const TByteLockScope&) = delete;
    TByteLockScope& operator=(const TByteLockScope&) = delete;
    explicit operator bool() const { return FManager != nullptr; }

   private:
    TNVLDiskPageManager* FManager;
    bool (TNVLDiskPageManager::*FUnlock)();
  };
  // The header lock, taken with the engine's retries (TryLock) or, without
  // Retry, tried once; raises ErrorCode "Database is locked" when not had.
  [[nodiscard]] TByteLockScope HoldDBHeader(int32_t ErrorCode, bool Retry = true);
  // The last-object-id lock with the engine's retries; empty when not had.
  [[nodiscard]] TByteLockScope TryHoldLastObjectID();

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
  // An exclusive open works as single-user whatever the multi-user flag says.
  bool IsExclusive() const { return FExclusive; }
  TNVLDatabaseFreeSpaceManager* FreeSpaceManager() const { return FFreeSpaceManager.get(); }

  // --- Page I/O and commit ---
  int32_t GetPageCount() override;
  void InternalAddPage(TNVLPage* Page) override;
  void InternalRemovePage(int32_t PageNo) override;
  // False when the read failed (the stamp is then 0x7FFFFFFF). A page beyond
  // the end of the file reads as a freed page: zero data, stamp 0x7FFFFFFF.
  // Raises 30446 when an encrypted data area does not decrypt to its CRC.
  bool InternalReadPage(TNVLPage* Page) override;
  void InternalWritePage(TNVLPage* Page) override;
  void RemovePage(int32_t SessionID, int32_t PageNo) override;
  TNVLPage* GetPage(int32_t SessionID, int32_t PageNo, uint16_t PageType) override;
  // The commit under the header lock: state 1, the pages, then state 2 with the
  // change counter one higher. A commit that fails after writing state 1 drops
  // the session's uncommitted pages, leaves state 1 on disk and makes every
  // later commit fail with 30630 until the file is repaired; so does a commit
  // that finds state 1 on disk. The error reaches the caller.
  // With Flush, the file is flushed after state 1, before state 2 and after
  // it: the disk cannot hold state 2 over pages that it lost, nor a page of
  // the commit without state 1. Without it, the order is left to the system.
  void ApplyChanges(int32_t SessionID, bool Flush);
  // ApplyChanges with FlushOnCommit.
  void ApplyChanges(int32_t SessionID) override;
  // How far the last ApplyChanges got: state 1 written, some of the pages
  // written, state 2 written. The caller of a failed commit tells from it what
  // the file holds (after Written only the final flush failed).
  enum class TCommitProgress : uint8_t { Nothing, Marked, Pages, Written };
  TCommitProgress LastCommitProgress() const { return FLastCommitProgress; }
  int32_t InternalReadPageState(int32_t PageNo) override;
  void InternalWritePageState(int32_t PageNo, int32_t State);

  int64_t GetPageOffset(int32_t PageNo) const;
  void ReadPageRegion(void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count);
  void WritePageRegion(const void* Buffer, int32_t PageNo, uint16_t Offset, uint16_t Count);
  void WriteEmptyPage(int32_t PageNo);
  bool LockPageByte(int32_t PageNo, uint16_t Offset);
  bool UnlockPageByte(int32_t PageNo, uint16_t Offset);
  bool IsPageByteLocked(int32_t PageNo, uint16_t Offset);
  bool IsPageRegionLocked(int32_t PageNo, uint16_t Offset, uint16_t Count);

  // When set, every commit is flushed as ApplyChanges(SessionID, true) is.
  bool FlushOnCommit = false;

  // --- File length ---
  void ExtendFile(int32_t Count);
  void TruncateFile(int32_t Count);
  void TruncateDatabase();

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
  bool IsMapPage(int32_t PageNo) const;
  TNVLPageCipher& PageCipher();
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
  int32_t FReadOnlyLastObjectID = 0;  // the last id handed out while read-only
  int64_t FDBHeaderPos = 0;
  int64_t FCryptoHeaderPos = 76;
  int64_t FLockedBytesPos = 356;
  int64_t FLastObjectIDPos = 376;
  int64_t FPage0Pos = 380;
  // The change counter on disk as this manager last read or wrote it; at
  // design time a header write is refused when the disk shows another.
  int32_t FDiskChangeCounter = 0;

  // Set by an opening that found the file in need of repair and by a failed
  // commit: every further commit is refused.
  bool FRepairNeeded = false;
  bool FCommitRefused = false;
  TCommitProgress FLastCommitProgress = TCommitProgress::Nothing;
  // Prepared for the password and the file's algorithm at the first page
  // encryption; gone (key wiped) at close.
  std::unique_ptr<TNVLPageCipher> FPageCipher;
};

// ===========================================================================
// Free-space management
// ===========================================================================

// Which pages of the file are used, kept in two kinds of map pages inside the
// page area and written to the file at once (not at a session's commit):
//   PFS page k, page number k * (8 * D), one bit per page (set = used);
//   EAM page k, page number k * (4 * D * E), plus one when that is a PFS page,
//   two bits per extent of E pages (3 = every page used, 1 = some page free,
//   0 = never written), read only by their higher bit.
// D is the page data size, E the pages per extent. Map pages are marked used,
// never handed out, never encrypted. The file never ends with a map page.
// Every operation re-reads the page count and the last used page from the
// header under the header lock and writes them back when they changed.
class TNVLDatabaseFreeSpaceManager {
 public:
  explicit TNVLDatabaseFreeSpaceManager(TNVLDiskPageManager* PageManager);
  TNVLDatabaseFreeSpaceManager(const TNVLDatabaseFreeSpaceManager&) = delete;
  TNVLDatabaseFreeSpaceManager& operator=(const TNVLDatabaseFreeSpaceManager&) = delete;

  // A page now marked used: a free one when the maps show one, else a new one
  // at the end of a grown file. Raises 20231 when the header lock is not had.
  int32_t GetPage(int32_t Unused = 0);
  // Marks the page free and cuts the file's free tail in whole steps. Raises
  // 20232 when the header lock is not had, 30427 for a page already free.
  void FreePage(int32_t PageNo);
  void CheckPageNoForSystemPages(int32_t PageNo) const;
  bool IsPagePfsOrEam(int32_t PageNo) const;

  int32_t PfsPageNoForPageNo(int32_t PageNo) const;
  int32_t PfsPageNoForPfsPagePosition(int32_t Position) const;
  int32_t GetLastPfsPagePosition() const;
  int32_t EamPageNoForPageNo(int32_t PageNo) const;
  int32_t EamPageNoForEamPagePosition(int32_t Position) const;
  int32_t EamPageNoToEamPagePosition(int32_t EamPageNo) const;
  int32_t GetLastEamPagePosition() const;
  int32_t GetLastEamPageNo() const;
  int32_t CorrectEamPageNo(int32_t PageNo) const;
  int32_t UncorrectEamPageNo(int32_t PageNo) const;
  // The first and last PFS positions covering the pages of an extent.
  void PfsPositionsForExtentPosition(int32_t Extent, int32_t& First, int32_t& Last) const;

  void SetPageUsage(int32_t PageNo, bool Used);
  void SetPageUsageToPFS(int32_t PageNo, bool Used);
  void SetPageUsageToEAM(int32_t PageNo, bool Used);
  bool GetPageUsageFromPFS(int32_t PageNo);

  int32_t FindAndReusePage();
  int32_t FindLastUsedPageNo();
  int32_t AddNewPageAndExtentFile();
  void TruncateFile();
  int32_t GetAddPagesStep() const;
  int32_t GetDelPagesStep() const { return GetAddPagesStep(); }
  // Raises 20237 for a header whose counts do not fit together.
  void ReReadPageCountVariables();
  void ReWritePageCountVariables();

  std::unique_ptr<TNVLPage> NewPage(int32_t PageNo);
  std::unique_ptr<TNVLPage> ReadPage(int32_t PageNo);
  void WriteAndFreePage(std::unique_ptr<TNVLPage> Page);

  int32_t PagesPerExtent() const { return FPagesPerExtent; }
  int32_t PfsInterval() const { return FPfsInterval; }
  int32_t ExtentsPerEamPage() const { return FExtentsPerEamPage; }
  int64_t EamInterval() const { return FEamInterval; }
  int32_t LastUsedPage() const { return FLastUsedPage; }
  int32_t PageCount() const { return FPageCount; }

  bool SuppressHeaderErrors = false;

 private:
  void CheckPageCountVariables() const;
  // The page found through EAM page `Position`, or -1.
  int32_t SearchEamPage(int32_t Position);
  // Releases the header lock when it goes.

  TNVLDiskPageManager* FPageManager;
  int32_t FPagesPerExtent;
  int32_t FPfsInterval;
  int32_t FExtentsPerEamPage;
  // May exceed the page numbers of an int32 for large pages and extents.
  int64_t FEamInterval;
  int32_t FLastUsedPage;
  int32_t FPageCount;
  // The map pages as last read from or written to the file, by page number.
  // Kept only while no other process may change the file (single-user): the
  // maps are then changed by this manager alone. Dropped on any failure and
  // when the file is cut.
  std::unordered_map<int32_t, std::vector<uint8_t>> FMaps;
  bool KeepsMaps() const;
};

// ===========================================================================
// Internal files
// ===========================================================================

// A byte sequence in a chain of pages of one page type, linked by the page
// header's next page, named by its first page. The first page's data area
// begins with the internal-file header (TNVLInternalFileHeader). Content byte p
// lies in chain page (p + 10) div D at data offset (p + 10) mod D.
//
// Internal-file header, 10 bytes at data offset 0 of the first page.
// Little-endian, unaligned.
//
//   offset  size  field
//   0       1     uint8 header size, 10 when written; never checked on read
//   1       4     int32 stored size: the content bytes in the chain (the
//                 compressed size when compressed); 0 or more
//   5       4     int32 full size before compression (transacted files; 0 in a
//                 direct-access file)
//   9       1     uint8 compression algorithm (TNVLCompressionAlgorithm;
//                 acaNone uncompressed; 0 in a direct-access file)
inline constexpr int32_t NVLInternalFileHeaderSize = 10;
inline constexpr int32_t NVLInternalFileHeaderSizeOffset = 0;
inline constexpr int32_t NVLInternalFileStoredSizeOffset = 1;
inline constexpr int32_t NVLInternalFileFullSizeOffset = 5;
inline constexpr int32_t NVLInternalFileAlgorithmOffset = 9;
static_assert(NVLInternalFileAlgorithmOffset + 1 == NVLInternalFileHeaderSize, "the internal-file header is 10 bytes");

struct TNVLInternalFileHeader {
  int32_t StoredSize = 0;
  int32_t FullSize = 0;
  uint8_t Algorithm = 0;

  // From / into NVLInternalFileHeaderSize bytes; Store writes the header size 10.
  static TNVLInternalFileHeader Load(const uint8_t* p);
  void Store(uint8_t* p) const;
};

// Read and written whole through the page cache, inside a session; the content
// may be compressed as one block.
class TNVLInternalDBTransactedAccessFile {
 public:
  TNVLInternalDBTransactedAccessFile(TNVLDiskPageManager* PageManager, uint16_t PageType);

  void CreateFile(int32_t SessionID);
  void OpenFile(int32_t StartPageNo) { SetStartPageNo(StartPageNo); }
  // Frees every page of the chain at the session's commit; -1 keeps the bound
  // start page.
  void DeleteFile(int32_t SessionID, int32_t StartPageNo = -1);
  void SetStartPageNo(int32_t PageNo);
  void GetFileSize(int32_t SessionID, int32_t& StoredSize, int32_t& FullSize, TNVLCompressionAlgorithm& Algorithm);
  int32_t GetSize(int32_t SessionID);
  // Makes the chain as long as StoredSize needs; pages that leave the chain
  // are freed at the session's commit.
  void SetFileSize(int32_t SessionID, int32_t StoredSize, int32_t FullSize, TNVLCompressionAlgorithm Algorithm);
  void ReadFile(int32_t SessionID, void* Buffer, int32_t Count);
  // The whole content, as GetFileSize and ReadFile give it, with one read of
  // the header. A full size past RoomBytes (64 times RoomBytes, at most 2^28,
  // for a compressed content) raises CannotReadInternalFile before anything is
  // allocated.
  std::vector<uint8_t> ReadWholeFile(int32_t SessionID, int64_t RoomBytes);
  void WriteFile(int32_t SessionID, const void* Buffer, int32_t Count, TNVLCompressionAlgorithm Algorithm,
                 uint8_t Level);
  int32_t GoToPage(int32_t SessionID, int32_t Index);
  void GetPageNoAndOffsetForPosition(int32_t Position, int32_t& PageIndex, int32_t& Offset) const;
  int32_t GetPageCountForDataSize(int32_t Size) const;
  bool LockFile();
  bool UnlockFile();
  void CheckFileOpened(const char* OperationName) const;

  int32_t StartPageNo() const { return FStartPageNo; }

 private:
  // SetFileSize, handing back the first page (the header, holding the first
  // bytes of the content) still pinned.
  TNVLPinnedPage ResizeFile(int32_t SessionID, int32_t StoredSize, int32_t FullSize,
                            TNVLCompressionAlgorithm Algorithm);
  // ReadFile from the pinned first page and the header read from it.
  void ReadFrom(int32_t SessionID, TNVLPinnedPage First, const TNVLInternalFileHeader& Header, void* Buffer,
                int32_t Count);

  TNVLDiskPageManager* FPageManager;
  int32_t FStartPageNo = -1;
  uint16_t FPageType;
};

// A fixed-size file read and written at byte positions directly in the
// database file, past the page cache and never encrypted; its bytes carry
// byte-range locks for other processes. Reads, writes and locks use the page
// list that OpenFile builds.
class TNVLInternalDBDirectAccessFile {
 public:
  TNVLInternalDBDirectAccessFile(TNVLDiskPageManager* PageManager, uint16_t PageType);

  // The pages reach the file when session -2 is committed.
  void CreateFile(int32_t Size);
  void OpenFile(int32_t StartPageNo);
  void DeleteFile(int32_t StartPageNo = -1);
  int32_t GetSize();
  int32_t ReadBuffer(void* Buffer, int32_t Count, int32_t Position);
  int32_t WriteBuffer(const void* Buffer, int32_t Count, int32_t Position);
  bool LockFile();
  bool UnlockFile();
  bool LockByte(int32_t Position);
  bool UnlockByte(int32_t Position);
  bool IsByteLocked(int32_t Position);
  bool IsRegionLocked(int32_t Position, int32_t Count);
  // The 40-byte header of a page, straight from the file; the first byte is
  // left out when SkipFirstByte is set. Raises 20155 for another page type.
  uint16_t ReadPageHeader(int32_t PageNo, uint8_t* Header, bool SkipFirstByte);
  void ReadPageList();
  int32_t GoToPage(int32_t Index) const;
  void InternalSeek(int32_t Position, int32_t& PageNo, int32_t& Offset) const;
  void GetPageNoAndOffsetForPosition(int32_t Position, int32_t& PageIndex, int32_t& Offset) const;
  int32_t GetPageCountForDataSize(int32_t Size) const;
  void SetStartPageNo(int32_t PageNo);
  void CheckFileOpened(const char* OperationName) const;

  int32_t StartPageNo() const { return FStartPageNo; }
  int32_t Size() const { return FSize; }
  const TNVLIntegerArray& PageList() const { return FPageList; }

 private:
  int32_t Transfer(uint8_t* Buffer, int32_t Count, int32_t Position, bool Write);

  TNVLDiskPageManager* FPageManager;
  int32_t FStartPageNo = -1;
  uint16_t FPageType;
  int32_t FSize = 0;
  TNVLIntegerArray FPageList{0, 16, 10000};
};

// ===========================================================================
// System directory and table catalogue
// ===========================================================================

// The system directory: the transacted internal file of page type 4 at page 2,
// uncompressed, read and written whole for session -2. Content: 5-byte entries
//   offset 0  uint8  TNVLDBFileType
//          1  int32  first page of that file
// A new database lists the connection slots file, then the catalogue.
// The whole content of a transacted internal file as the session sees it.
std::vector<uint8_t> NVLReadInternalFile(TNVLDiskPageManager& PageManager, TNVLInternalDBTransactedAccessFile& File,
                                         int32_t SessionID);

inline constexpr int32_t NVLSystemDirectoryPageNo = 2;
inline constexpr int32_t NVLSystemDirectoryEntrySize = 5;

struct TNVLSystemDirectoryEntry {
  TNVLDBFileType FileType = dbftUnknown;
  int32_t FirstPageNo = -1;
};

// REQUIRES: the engine lock of the database data (the only user).
class TNVLSystemDirectory {
 public:
  explicit TNVLSystemDirectory(TNVLDiskPageManager* PageManager);

  // Raises 30392 when the new file did not obtain page 2.
  void CreateDirectory();
  void LoadDirectory();
  void SaveDirectory();
  void CreateFile(TNVLDBFileType FileType, int32_t FirstPageNo);
  // -1 when no entry has that type.
  int32_t GetFileFirstPageNo(TNVLDBFileType FileType) const;

  const std::vector<TNVLSystemDirectoryEntry>& Entries() const { return FEntries; }

 private:
  TNVLDiskPageManager* FPageManager;
  std::unique_ptr<TNVLInternalDBTransactedAccessFile> FFile;
  std::vector<TNVLSystemDirectoryEntry> FEntries;
};

// The table catalogue: the transacted internal file of page type 6, uncompressed,
// read and written whole for session -2. Content: 272-byte entries in the order
// the tables were added (a removed entry closes its gap):
//   offset 0    256  table name as a short string (length byte, characters);
//                    readers go by the length byte, a rename leaves the tail
//                    of a longer old name in place
//          256  int32  table object id
//          260  int32  first page of the metadata file (transacted, type 8)
//          264  int32  first page of the most-updated file (transacted, type 9)
//          268  int32  first page of the table locks file (direct, type 7)
// Names are compared after NVLFoldTableName, as every table lookup does.
inline constexpr int32_t NVLTableListEntrySize = 272;

struct TNVLTableListEntry {
  std::array<uint8_t, 256> Name{};
  int32_t ObjectID = 0;
  int32_t MetadataFirstPage = -1;
  int32_t MostUpdatedFirstPage = -1;
  int32_t LocksFirstPage = -1;

  std::string TableName() const { return std::string(reinterpret_cast<const char*>(Name.data()) + 1, Name[0]); }
  void SetTableName(std::string_view Value);
};

// Changes work on the entries in memory; the caller writes them with Save and
// commits session -2. Between processes the caller holds the tables lock byte.
// REQUIRES: the engine lock of the database data.
class TNVLTableListFile {
 public:
  explicit TNVLTableListFile(TNVLDiskPageManager* PageManager);

  int32_t CreateFile();
  void OpenFile(int32_t StartPageNo);
  void CloseFile();
  int32_t GetStartPageNo() const;
  bool IsOpened() const { return FFile != nullptr; }

  void Load();
  void Save();

  void AddTable(int32_t ObjectID, const std::string& TableName, int32_t MetadataFirstPage,
                int32_t MostUpdatedFirstPage, int32_t LocksFirstPage);
  void OpenTable(const std::string& TableName, int32_t& ObjectID, int32_t& MetadataFirstPage,
                 int32_t& MostUpdatedFirstPage, int32_t& LocksFirstPage) const;
  void RemoveTable(const std::string& TableName);
  void RenameTable(const std::string& OldName, const std::string& NewName);
  bool TableExists(const std::string& TableName) const { return GetTableIndex(TableName) >= 0; }
  int32_t GetTableIndex(const std::string& TableName) const;
  void GetTablesList(vcl::TStringList& Strings);

  const std::vector<TNVLTableListEntry>& Entries() const { return FEntries; }

 private:
  TNVLDiskPageManager* FPageManager;
  std::unique_ptr<TNVLInternalDBTransactedAccessFile> FFile;
  std::vector<TNVLTableListEntry> FEntries;
};

// ===========================================================================
// Connection slots
// ===========================================================================

// The direct-access internal file of page type 5 whose declared size is the
// number of slots. Its content bytes are never read or written: slot i is
// occupied while some connection holds a byte lock on content byte i. The
// file's own lock serializes the slot operations of all processes; an
// operation that cannot take it within the engine's tries fails with its own
// code and changes nothing.
// REQUIRES: the engine lock of the database data.
class TNVLActiveSessionsFile {
 public:
  explicit TNVLActiveSessionsFile(TNVLDiskPageManager* PageManager);
  ~TNVLActiveSessionsFile() { CloseFile(); }

  int32_t GetStartPageNo() const;
  // Creates the file as session -2 and closes it again; the first page.
  int32_t CreateFile(int32_t SlotCount);
  void OpenFile(int32_t FirstPageNo);
  void CloseFile();

  // Raises 20094 when every slot is taken. 0 without a slot when the file is
  // not shared (exclusive or single-user open).
  int32_t MultiUserConnect();
  void MultiUserDisconnect(int32_t SessionID);
  // False, taking nothing, when any slot is occupied.
  bool SingleUserConnect();
  void SingleUserDisconnect();
  int32_t GetDBFileConnectionsCount();

  int32_t SlotCount() const { return FSlotCount; }

 private:
  bool SharedMode() const;
  template <class F>
  auto UnderFileLock(int32_t ErrorCode, F&& Operation);

  TNVLDiskPageManager* FPageManager;
  std::unique_ptr<TNVLInternalDBDirectAccessFile> FFile;
  int32_t FSlotCount = 0;
};

// ===========================================================================
// Table locks file
// ===========================================================================

// The direct-access internal file of page type 7 of one table; its first page
// identifies the table in the lock manager. With N sessions its 12 * N content
// bytes are:
//   t * N + s     lock byte of lock type t (ltIS .. ltU) of session s
//   5 * N + s     the ltU byte: held while s has a record of the table locked
//   6 * N + 6 * s the TNVLPageItemID (6 bytes) of the record s locked last,
//                 meaningful only while its record-lock byte is held
// ltX has no byte: it is the file's own lock, kept while the exclusive lock
// lasts; every other operation takes that lock for a moment.
// REQUIRES: the caller holds the file's own lock around every lock and test
// operation (the lock manager does).
class TNVLTableLocksFile {
 public:
  explicit TNVLTableLocksFile(TNVLDiskPageManager* PageManager);
  ~TNVLTableLocksFile() { CloseFile(); }

  int32_t GetStartPageNo() const;
  int32_t GetTableLockByteNo(int32_t SessionID, TNVLLockType LockType) const;
  int32_t GetRecordLockByteNo(int32_t SessionID) const;
  int32_t GetRecordLockRecordIDByteNo(int32_t SessionID) const;

  // Creates the file as session -2; it stays open.
  int32_t CreateFile(int32_t SessionCount);
  void DeleteFile();
  void OpenFile(int32_t FirstPageNo);
  void CloseFile();
  bool IsOpened() const { return FFile != nullptr; }

  bool LockFile();
  bool UnlockFile();
  bool LockTable(int32_t SessionID, TNVLLockType LockType);
  bool UnlockTable(int32_t SessionID, TNVLLockType LockType);
  bool IsTableLockedByAnyOtherSession(int32_t SessionID, TNVLLockType LockType);
  bool IsTableLockAllowed(int32_t SessionID, TNVLLockType LockType);
  bool LockRecord(int32_t SessionID, const TNVLPageItemID& RecordID);
  bool UnlockRecord(int32_t SessionID, const TNVLPageItemID& RecordID);
  bool IsRecordLockedByAnyOtherSession(int32_t SessionID, const TNVLPageItemID& RecordID);

  int32_t SessionCount() const { return FSessionCount; }

 private:
  void CheckOpened(int32_t ErrorCode) const;
  // Any byte of [Position, Position + Count) locked by anyone.
  bool RangeLocked(int32_t Position, int32_t Count);
  bool OthersHold(int32_t Base, int32_t SessionID);

  TNVLDiskPageManager* FPageManager;
  std::unique_ptr<TNVLInternalDBDirectAccessFile> FFile;
  int32_t FSessionCount = 0;
};

// ===========================================================================
// Table lock manager
// ===========================================================================

struct TNVLTableLockEntry {
  TNVLLockType LockType = ltIS;
  int32_t TableID = 0;  // first page of the table's locks file
  int32_t Count = 1;
  bool FileLocked = false;
};

// The locks one session holds, at most one entry per (type, table).
class TNVLTableLockList {
 public:
  TNVLTableLockList() = default;
  TNVLTableLockList(const TNVLTableLockList&) = delete;
  TNVLTableLockList& operator=(const TNVLTableLockList&) = delete;
  // Raises 20201 when entries remain (after freeing them).
  void Close();

  bool FindLock(TNVLLockType LockType, int32_t TableID, int32_t& Index) const;
  static bool IsLockStronger(TNVLLockType A, TNVLLockType B);
  void AddLock(TNVLLockType LockType, int32_t TableID, bool FileLocked);
  // Raises 20202 when the entry is missing.
  void RemoveLock(TNVLLockType LockType, int32_t TableID, bool& FileLocked, bool Force);
  bool LockExists(TNVLLockType LockType, int32_t TableID) const;
  bool StrongerLockExists(TNVLLockType LockType, int32_t TableID) const;

  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
  const TNVLTableLockEntry& operator[](int32_t Index) const { return FEntries[static_cast<size_t>(Index)]; }

 private:
  std::vector<TNVLTableLockEntry> FEntries;
};

// One lock list per session id of the file; its critical section serializes
// the lists of every session of the process. It is level 4 of the lock order
// (NVLPage.h): below the engine lock, above a locks file's own lock and its
// bytes. LockTable, UnlockTable, LockRecord and UnlockRecord leave the section
// while they sleep.
class TNVLDatabaseTableLockManager {
 public:
  TNVLDatabaseTableLockManager(int32_t SessionCount, TNVLDiskPageManager* PageManager);
  TNVLDatabaseTableLockManager(const TNVLDatabaseTableLockManager&) = delete;
  TNVLDatabaseTableLockManager& operator=(const TNVLDatabaseTableLockManager&) = delete;
  // Raises 20201 when a list still has entries.
  void Close();

  void Lock() { FCS.Enter(); }
  void Unlock() { FCS.Leave(); }

  // Held: the caller holds the critical section already.
  bool LockTable(int32_t SessionID, TNVLLockType LockType, TNVLTableLocksFile& File, int32_t Tries, int32_t Delay,
                 bool Held = false);
  bool UnlockTable(int32_t SessionID, TNVLLockType LockType, TNVLTableLocksFile& File, bool IgnoreIfMissing,
                   bool Force);
  bool LockRecord(int32_t SessionID, TNVLTableLocksFile& File, const TNVLPageItemID& RecordID, int32_t Tries,
                  int32_t Delay);
  bool UnlockRecord(int32_t SessionID, TNVLTableLocksFile& File, const TNVLPageItemID& RecordID);
  bool AddRWLocksBeforeCommit(int32_t SessionID);
  bool ClearTransactionLocks(int32_t SessionID);
  bool AddSIRWLocksToULocks(int32_t SessionID);

  TNVLTableLockList& LockList(int32_t SessionID);
  int32_t SessionCount() const { return FSessionCount; }

 private:
  bool Exclusive() const;
  // Sleeps, leaving the critical section unless the caller holds it.
  void Pause(int32_t Milliseconds, bool Held);

  std::vector<std::unique_ptr<TNVLTableLockList>> FLists;
  int32_t FSessionCount;
  vcl::TCriticalSection FCS;
  TNVLDiskPageManager* FPageManager;
};

// A pseudo-random wait of the lock loops: Delay div 2 plus a number below Delay div 2.
int32_t NVLRandomDelay(int32_t Delay);

// ===========================================================================
// Record pages and the disk record manager
// ===========================================================================

class TNVLDiskTableData;
class TNVLDiskDatabaseData;

// A record page (type 10; owner table id at header offset 22). Data area of D
// bytes:
//   0          B = ceil(N / 8)  slot bitmap, bit i mod 8 of byte i div 8 set
//                               while slot i holds a record
//   B + i * R  R bytes each     slot i, a record in the table's disk layout
// N = trunc((D - 1) / (R + 0.125)) slots for every page of a table.
class TNVLSmallRecordPage {
 public:
  // Raises 20140 when B + N * R exceeds the data area.
  TNVLSmallRecordPage(TNVLPage* Page, int32_t RecordSize, int32_t RecordsPerPage);

  bool FindUnusedRecordSlot(int32_t& Slot) const;
  int64_t GetRecordCount() const;
  // 20141 when the page is full.
  int32_t AddRecord(const uint8_t* DiskRecord, TNVLPageItemID& RecordID);
  bool UpdateRecord(const uint8_t* DiskRecord, const TNVLPageItemID& RecordID);
  bool DeleteRecord(const TNVLPageItemID& RecordID);
  bool GetRecordBuffer(const TNVLPageItemID& RecordID, uint8_t* DiskRecord) const;
  // The stored record of a used slot in the page; null for a free one.
  const uint8_t* RecordData(const TNVLPageItemID& RecordID) const;
  // 20143 / 20144 on a page without records.
  void GetFirstRecordID(TNVLPageItemID& RecordID) const;
  void GetLastRecordID(TNVLPageItemID& RecordID) const;
  bool GetNextRecordID(TNVLPageItemID& RecordID) const;
  bool GetPriorRecordID(TNVLPageItemID& RecordID) const;
  // The K-th used slot from 0; 20146 when the page has K or fewer records.
  void GetRecordID(int32_t K, TNVLPageItemID& RecordID) const;
  void GetRecNoOnPage(const TNVLPageItemID& RecordID, int32_t& Count) const;
  bool IsUsed(int32_t Slot) const;

 private:
  void SetUsed(int32_t Slot, bool Used);

  TNVLPage* FPage;
  int32_t FRecordSize;
  int32_t FRecordsPerPage;
  int32_t FBitmapSize;
};

// Slots per page for a disk record of RecordSize bytes in a data area of
// DataSize bytes.
int32_t NVLRecordsPerPage(int32_t DataSize, int32_t RecordSize);

// The records of one disk table in record pages, listed with their record
// counts by the table's record-page index.
// REQUIRES: the engine lock of the database data (the table object calls it).
class TNVLDiskRecordManager : public TNVLBaseRecordManager {
 public:
  TNVLDiskRecordManager(TNVLPageManager* PageManager, TNVLBaseFieldManager* FieldManager,
                        TNVLDiskTableData* TableData);
  ~TNVLDiskRecordManager() override;

  // Raises 20174 when a record does not fit in a page.
  void Init(int32_t MemoryRecordSize, int32_t DiskRecordSize, int32_t FieldCount);
  void LoadMetadata(vcl::TStream& Stream);
  void SaveMetadata(vcl::TStream& Stream) const;
  void LoadMostUpdated(const uint8_t* Buffer, int32_t BufferSize, int32_t& Offset);
  void SaveMostUpdated(uint8_t* Buffer, int32_t BufferSize, int32_t& Offset) const;
  void CreateRecordPageIndex();
  bool IsRecordPageValid(TNVLPage* Page) const;

  void GetFirstRecord(int32_t SessionID, TNVLNavigationInfo& Info);
  void GetLastRecord(int32_t SessionID, TNVLNavigationInfo& Info);
  void GetNextRecord(int32_t SessionID, TNVLNavigationInfo& Info);
  void GetPriorRecord(int32_t SessionID, TNVLNavigationInfo& Info);
  void GetCurrentRecord(int32_t SessionID, TNVLNavigationInfo& Info);
  void SetRecNo(int32_t SessionID, int64_t RecNo, TNVLPageItemID& RecordID);
  void GetRecNo(int32_t SessionID, const TNVLPageItemID& RecordID, int64_t& RecNo);
  void Delete(int32_t SessionID);

  // False instead of an exception.
  bool TryAddRecord(int32_t SessionID, const uint8_t* Buffer, TNVLPageItemID& RecordID);
  bool TryUpdateRecord(int32_t SessionID, const uint8_t* Buffer, const TNVLPageItemID& RecordID);
  bool TryDeleteRecord(int32_t SessionID, const TNVLPageItemID& RecordID);

  void Empty(int32_t SessionID) override;
  void AddRecord(int32_t SessionID, const uint8_t* Buffer, TNVLPageItemID& RecordID) override;
  void UpdateRecord(int32_t SessionID, TNVLPageItemID RecordID, const uint8_t* Buffer) override;
  void DeleteRecord(int32_t SessionID, TNVLPageItemID RecordID) override;
  void GetRecordBuffer(int32_t SessionID, TNVLNavigationInfo& Info) override;
  int32_t CompareRecordID(TNVLPageItemID Id1, TNVLPageItemID Id2) override;
  int64_t GetApproximateRecNo(int32_t SessionID, TNVLPageItemID RecordID) override;
  // During a walk a step or a read keeps the record page it ends on pinned, so
  // that the next step or read on that page neither takes nor checks it again.
  void BeginWalk() override;
  void EndWalk() noexcept override;

  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  int32_t DiskRecordSize() const { return FRecordSize; }
  TNVLBTreeRecordPageIndex& PageIndex() { return *FRecordPageIndex; }

 private:
  // The next (Forward) or prior record from Info.RecordID: on its page, else on
  // the neighbouring record page.
  void StepRecord(int32_t SessionID, TNVLNavigationInfo& Info, bool Forward);
  void Found(TNVLNavigationInfo& Info, const TNVLSmallRecordPage& Page, const TNVLPageItemID& RecordID,
             int32_t CopyError);
  // The record page PageNo of the session: the walk's kept page when it is that
  // one and the table is unchanged since it was taken, else taken into `own`
  // (and kept for the walk when it passes the check). Null when it fails the
  // page check.
  TNVLPage* StepPage(int32_t SessionID, int32_t PageNo, TNVLPinnedPage& own);

  std::unique_ptr<TNVLBTreeRecordPageIndex> FRecordPageIndex;
  TNVLPageManager* FPageManager;
  TNVLDiskPageManager* FDiskPageManager;  // FPageManager when it is a disk file's
  TNVLBaseFieldManager* FFieldManager;
  int32_t FRecordsPerPage = 0;
  int32_t FRecordSize = 0;
  std::vector<uint8_t> FDiskRecord;
  TNVLDiskTableData* FTableData;
  int32_t FWalkDepth = 0;
  TNVLPinnedPage FWalkPage;
  int32_t FWalkSessionID = -1;
  int64_t FWalkGeneration = -1;
};

// ===========================================================================
// BLOB pages and the disk BLOB manager
// ===========================================================================

// A BLOB column keeps a 6-byte reference in the disk record: int32 page (0 or
// -1: no value), uint16 item (0xFFFF: a large BLOB; else the id of a small
// BLOB on a shared page). In a memory record the reference is followed by the
// 32-bit handle of the column's cache entry (0: none).
//
// BLOB header, 22 bytes (TNVLDiskBlobHeader). Little-endian, unaligned.
//
//   offset  size  field
//   0       2     uint16 id of a small BLOB on its shared page (never 255 or
//                 0xFFFF); 0 in a large BLOB's header page
//   2       4     int32 block count of the compressed BLOB stream
//   6       8     int64 stored length L, 0 or more and at most a page's data
//                 area for a small BLOB (else 20171 / 20162)
//   14      8     int64 uncompressed size
//
// Shared page (type 11): uint16 entry count, then header + L bytes per entry.
// Large BLOB: header page with the header at data offset 0, the page-list link
// at 22 (TNVLBlobPageListLink) and the first D - 32 stored bytes at 32; further
// data pages D bytes each; then the list of data page numbers (int32 each, the
// header page first) after the stored bytes, continued on pages chained through
// the next-page field.
//
// Page-list link, 10 bytes at data offset 22 of a large BLOB's header page:
//   0       4     int32 first list page
//   4       2     uint16 offset of the list on that page (at most D)
//   6       4     int32 data page count, 1 or more and at most the file's
//                 page count (else 20162)
//
// A value is small when L + 24 < D. Ids 255 and 0xFFFF are never issued: 255
// is read as either kind, so a small BLOB never carries it.
inline constexpr int32_t NVLDiskBlobHeaderSize = 22;
inline constexpr int32_t NVLDiskBlobIdOffset = 0;
inline constexpr int32_t NVLDiskBlobBlockCountOffset = 2;
inline constexpr int32_t NVLDiskBlobStoredLengthOffset = 6;
inline constexpr int32_t NVLDiskBlobSizeOffset = 14;
static_assert(NVLDiskBlobSizeOffset + 8 == NVLDiskBlobHeaderSize, "the BLOB header is 22 bytes");
inline constexpr int32_t NVLBlobPageListLinkSize = 10;
inline constexpr int32_t NVLBlobListPageOffset = 0;
inline constexpr int32_t NVLBlobListOffsetOffset = 4;
inline constexpr int32_t NVLBlobDataPageCountOffset = 6;
static_assert(NVLBlobDataPageCountOffset + 4 == NVLBlobPageListLinkSize, "the page-list link is 10 bytes");

struct TNVLDiskBlobHeader {
  uint16_t Id = 0;
  int32_t BlockCount = 0;
  int64_t StoredLength = 0;
  int64_t Size = 0;

  // From / into NVLDiskBlobHeaderSize bytes.
  static TNVLDiskBlobHeader Load(const uint8_t* p);
  void Store(uint8_t* p) const;
};

struct TNVLBlobPageListLink {
  int32_t FirstListPage = 0;
  uint16_t FirstListOffset = 0;
  int32_t DataPageCount = 0;

  // From / into NVLBlobPageListLinkSize bytes.
  static TNVLBlobPageListLink Load(const uint8_t* p);
  void Store(uint8_t* p) const;
};
inline constexpr uint16_t NVLLargeBlobItem = 0xFFFF;
inline constexpr uint16_t NVLAmbiguousBlobItem = 255;

struct TNVLDiskBLOBCache {
  int32_t BlockCount = 0;
  int64_t Size = 0;
  bool Modified = false;
  std::vector<uint8_t> Data;  // the stored form, exactly L bytes
};

class TNVLSmallBlobPage {
 public:
  explicit TNVLSmallBlobPage(TNVLPage* Page) : FPage(Page) {}

  uint16_t GetBlobCount() const;
  void SetBlobCount(uint16_t Count);
  // The byte offset of entry K in the data area; raises 20171 when the chain of
  // entries runs past the page.
  int32_t BlobHeaderOffset(int32_t K) const;
  int32_t UsedBytes() const;
  uint16_t GetNewBlobID() const;
  void AddBlob(const TNVLDiskBLOBCache& Cache, TNVLPageItemID& Ref);
  void DeleteBlob(const TNVLPageItemID& Ref, int32_t& FreedBytes);
  // False when the id is not on the page.
  bool ReadBlob(TNVLDiskBLOBCache& Cache, const TNVLPageItemID& Ref) const;

 private:
  int32_t FindBlob(uint16_t Id) const;
  TNVLPage* FPage;
};

// REQUIRES: the engine lock of the database data.
class TNVLDiskBlobManager {
 public:
  TNVLDiskBlobManager(TNVLPageManager* PageManager, TNVLBaseFieldManager* FieldManager,
                      TNVLDiskRecordManager* RecordManager);
  TNVLDiskBlobManager(const TNVLDiskBlobManager&) = delete;
  TNVLDiskBlobManager& operator=(const TNVLDiskBlobManager&) = delete;
  // Raises 20150 when cache entries are still alive (they are freed).
  void Close();

  void LoadMetadata(vcl::TStream& Stream);
  void SaveMetadata(vcl::TStream& Stream) const;
  void CreateBlobPageIndex();
  int32_t GetRootPageNo() const { return FBlobPageIndex->GetRootPageNo(); }

  void ReadBlob(int32_t SessionID, uint8_t* Record, int32_t FieldNo);
  void WriteBlob(int32_t SessionID, uint8_t* Record, int32_t FieldNo);
  void WriteBlobs(int32_t SessionID, uint8_t* Record);
  void DeleteBlob(int32_t SessionID, uint8_t* Record, int32_t FieldNo);
  void DeleteBlobs(int32_t SessionID, uint8_t* Record);
  void CopyBlobFromRecordBufferToStream(int32_t SessionID, uint8_t* Record, int32_t FieldNo,
                                        TNVLBLOBDescriptor& Descriptor, vcl::TStream& Stream);
  void CopyBlobFromStreamToRecordBuffer(uint8_t* Record, int32_t FieldNo, vcl::TStream& Stream);
  void ClearBlobInRecordBuffer(uint8_t* Record, int32_t FieldNo, bool Force);
  void Empty(int32_t SessionID);
  void Delete(int32_t SessionID);

  // The stored value a reference names.
  void InternalReadBlob(int32_t SessionID, const TNVLPageItemID& Ref, TNVLDiskBLOBCache& Cache);
  TNVLPageItemID InternalWriteBlob(int32_t SessionID, const TNVLDiskBLOBCache& Cache);
  void InternalDeleteBlob(int32_t SessionID, const TNVLPageItemID& Ref);
  bool IsSmallBlob(int64_t StoredLength) const;

  int32_t CacheCount() const { return static_cast<int32_t>(FCache.size()); }

 private:
  bool HasBlobs() const;
  TNVLPageItemID GetRef(const uint8_t* Record, int32_t FieldNo) const;
  void SetRef(uint8_t* Record, int32_t FieldNo, const TNVLPageItemID& Ref) const;
  TNVLDiskBLOBCache* GetCache(const uint8_t* Record, int32_t FieldNo) const;
  TNVLDiskBLOBCache* CreateCache(uint8_t* Record, int32_t FieldNo);
  void FreeCache(uint8_t* Record, int32_t FieldNo);
  bool IsProbablyLargeBlob(int32_t SessionID, int32_t PageNo);
  void ReadSmall(int32_t SessionID, const TNVLPageItemID& Ref, TNVLDiskBLOBCache& Cache);
  void ReadLarge(int32_t SessionID, int32_t PageNo, TNVLDiskBLOBCache& Cache);
  void DeleteSmall(int32_t SessionID, const TNVLPageItemID& Ref);
  void DeleteLarge(int32_t SessionID, int32_t PageNo);
  // The data pages and the list pages of a large BLOB.
  void ReadPageList(int32_t SessionID, int32_t HeaderPageNo, int64_t& StoredLength, std::vector<int32_t>& DataPages,
                    std::vector<int32_t>& ListPages, TNVLDiskBLOBCache* Header);

  TNVLPageManager* FPageManager;
  TNVLBaseFieldManager* FFieldManager;
  TNVLDiskRecordManager* FRecordManager;
  std::unordered_map<uint32_t, std::unique_ptr<TNVLDiskBLOBCache>> FCache;
  uint32_t FNextHandle = 1;
  std::unique_ptr<TNVLBTreeBlobPageIndex> FBlobPageIndex;
};

// ===========================================================================
// Disk table data
// ===========================================================================

// Metadata file (transacted, type 8, ZLIB level 1): field, index and
// constraint metadata, int32 record-page index root, int32 BLOB-page index
// root (-1 without BLOB columns). Most-updated file (transacted, type 9, raw):
//   0        int32  n, the field count
//   4        n x int64 last autoincrement values
//   4 + 8n   int32  change counter
//   8 + 8n   int32  record count (low 32 bits)
// REQUIRES for every operation: the engine lock of the database data (the
// public entry points take it themselves).
class TNVLDiskTableData : public TNVLTableData {
 public:
  explicit TNVLDiskTableData(TNVLDiskDatabaseData* DatabaseData);
  ~TNVLDiskTableData() override;

  void CreateRecordManager() override;
  void CreateFieldManager(TNVLFieldDefs& FieldDefs) override;
  void CreateIndexManager(TNVLIndexDefs& IndexDefs) override;
  void CreateConstraintManager(TNVLConstraintDefs& ConstraintDefs) override;
  void ApplyChanges(int32_t SessionID, bool InTransaction) override;
  void CancelChanges(int32_t SessionID, bool InTransaction) override;
  void CreateTable(TNVLCursor* Cursor, TNVLFieldDefs& FieldDefs, TNVLIndexDefs& IndexDefs,
                   TNVLConstraintDefs& ConstraintDefs) override;
  void DeleteTable(TNVLCursor* Cursor, bool Force) override;
  void EmptyTable(TNVLCursor* Cursor) override;
  void RenameTable(const std::string& NewName, TNVLCursor* Cursor) override;
  void OpenTable(TNVLCursor* Cursor) override;
  void CloseTable(TNVLCursor* Cursor) override;
  void RenameField(const std::string& OldName, const std::string& NewName) override;
  void AddIndex(TNVLIndexDef& IndexDef, TNVLCursor* Cursor) override;
  void DeleteIndex(int32_t IndexID, TNVLCursor* Cursor) override;
  int64_t GetBitmapRecordCount(int32_t SessionID) override;
  int64_t GetBitmapRecNoByRecordID(TNVLPageItemID RecordID) override;
  void GetRecordIDByBitmapRecNo(int64_t BitmapRecNo, TNVLPageItemID& RecordID) override;
  void ClearBlobsCacheInRecordBuffer(uint8_t* Buffer) override;
  TNVLGetRecordResult GetRecordBuffer(TNVLCursor* Cursor, TNVLGetRecordMode Mode) override;
  bool Locate(TNVLCursor* Cursor, TNVLExpression* Expression) override;
  bool FindKey(TNVLCursor* Cursor, TNVLSearchCondition SearchCondition) override;
  void WriteBLOBFieldToRecordBuffer(TNVLCursor* Cursor, int32_t FieldNo, vcl::TStream* BlobStream) override;
  void ClearBLOBFieldInRecordBuffer(uint8_t* Buffer, int32_t FieldNo) override;
  vcl::TStream* InternalCreateBlobStream(TNVLCursor* Cursor, bool Inserting, int32_t FieldNo,
                                         TNVLBLOBOpenMode OpenMode) override;
  bool InsertRecord(TNVLCursor*& Cursor) override;
  bool DeleteRecord(TNVLCursor* Cursor) override;
  bool UpdateRecord(TNVLCursor* Cursor) override;
  void SetRecNo(TNVLCursor* Cursor, uint64_t RecNo) override;
  int64_t GetRecNo(TNVLCursor* Cursor) override;
  void InternalSetRecNo(TNVLCursor* Cursor, int64_t RecNo) override;
  int64_t InternalGetRecNo(TNVLCursor* Cursor) override;
  int64_t InternalGetRecordCount(TNVLCursor* Cursor) override;
  int64_t LastAutoincValue(int32_t FieldNo, TNVLBaseSession* Session) override;
  void RaiseLastAutoincValues(TNVLCursor* Cursor, const std::vector<int64_t>& Values) override;
  void Rollback(int32_t SessionID) override;
  int32_t GetPageDataSize() override;
  bool IsDiskTableData() const override { return true; }

  void CreateTableFiles();
  void OpenTableFiles(int32_t MetadataFirstPage, int32_t MostUpdatedFirstPage, int32_t LocksFirstPage);
  void DeleteTableFiles();
  void FreeTableFiles();
  void LoadMetadataFile(int32_t SessionID);
  void SaveMetadataFile(int32_t SessionID);
  void LoadMostUpdated(int32_t SessionID);
  void SaveMostUpdated(int32_t SessionID);
  // The session's transaction was committed: its changes are the table's
  // stored ones now.
  void ForgetTransaction(int32_t SessionID);
  int32_t GetDiskRecordBufferSize() const;
  void CreateBlobManager();
  void ClearModifiedBLOBFieldsInRecordBuffer(uint8_t* Buffer);
  bool LockTable(int32_t SessionID, TNVLLockType LockType, int32_t Tries, int32_t Delay);
  bool UnlockTable(int32_t SessionID, TNVLLockType LockType, bool IgnoreIfMissing);
  bool LockRecord(int32_t SessionID, const TNVLPageItemID& RecordID, int32_t Tries, int32_t Delay);
  bool UnlockRecord(int32_t SessionID, const TNVLPageItemID& RecordID);

  int32_t ObjectID() const { return FObjectID; }
  TNVLDiskRecordManager* DiskRecordManager() const;
  TNVLDiskBlobManager* BlobManager() const { return FBlobManager.get(); }
  TNVLDiskDatabaseData* DiskDatabase() const { return FDatabase; }

 private:
  bool MultiUser() const;
  // The shared lock of a multi-user read; false when it cannot be had.
  bool LockForRead(int32_t SessionID);
  void UnlockAfterRead(int32_t SessionID);
  // Before a change in a multi-user database (the cursor holds the write
  // lock): the counters and temporary indexes catch up with other processes.
  void CatchUpBeforeWrite(TNVLCursor* Cursor);
  void FreeManagers();
  void FinishChange(TNVLCursor* Cursor);
  void ReadMetadataStream(int32_t SessionID, vcl::TMemoryStream& Stream);
  // After a rollback of the session's schema changes: the index and
  // constraint definitions come back from the metadata file.
  void ReloadStoredSchema(int32_t SessionID);
  void NoteSchemaChange(TNVLCursor* Cursor);
  // A schema change that failed half-way: its pages go unless a transaction
  // holds them, and the definitions come back as the file holds them for the
  // session.
  void UndoFailedSchemaChange(TNVLCursor* Cursor);
  // Deleting or renaming the table or a field applies at once (session -2);
  // over uncommitted changes of a transaction it would let that commit write
  // into pages that are no longer the table's, or store definitions the
  // rollback takes away. Raises 30640 then.
  void CheckNoPendingTransaction();

  TNVLDiskDatabaseData* FDatabase;
  int32_t FObjectID = 0;
  std::unique_ptr<TNVLTableLocksFile> FTableLocksFile;
  std::unique_ptr<TNVLInternalDBTransactedAccessFile> FMetadataFile;
  std::unique_ptr<TNVLInternalDBTransactedAccessFile> FMostUpdatedFile;
  std::unique_ptr<TNVLDiskBlobManager> FBlobManager;
  std::unique_ptr<TNVLPageManager> FTemporaryPageManager;
  bool FOpenedExclusive = false;
  bool FInDDL = false;
  // Sessions whose open transaction changed the table, and those of them that
  // changed its index definitions.
  std::unordered_set<int32_t> FPendingBy;
  std::unordered_set<int32_t> FSchemaChangedBy;
};

// ===========================================================================
// Disk database object
// ===========================================================================

// The process-wide object of one database file. Session -2 carries the
// database-level changes (catalogue, directory, table files).
// Its Lock is level 3 of the lock order (NVLPage.h). LockTables / UnlockTables
// do not take the engine lock.
class TNVLDiskDatabaseData : public TNVLDatabaseData {
 public:
  TNVLDiskDatabaseData();
  ~TNVLDiskDatabaseData() override;

  void OpenDatabase(TNVLBaseSession* Session, bool Exclusive, bool& RepairNeeded);
  void CloseDatabase();
  TNVLPassword* GetPassword() { return &FPassword; }
  void AddTable(int32_t ObjectID, const std::string& Name, int32_t MetadataFirstPage, int32_t MostUpdatedFirstPage,
                int32_t LocksFirstPage);
  void OpenTable(const std::string& Name, int32_t& ObjectID, int32_t& MetadataFirstPage,
                 int32_t& MostUpdatedFirstPage, int32_t& LocksFirstPage);
  void RemoveTable(const std::string& Name);
  void RenameTable(const std::string& OldName, const std::string& NewName);
  void TruncateDatabase();
  int32_t GetDBFileConnectionsCount();
  bool LockTables();
  bool UnlockTables();
  bool GetSuppressDBHeaderErrors() const;
  void SetSuppressDBHeaderErrors(bool Value);

  void ConnectSession(TNVLBaseSession* Session) override;
  void DisconnectSession(TNVLBaseSession* Session) override;
  bool FreeIfNoSessionsConnected() override;
  void GetTablesList(vcl::TStringList& List) override;
  void CreateDatabase() override;
  TNVLTableData* CreateTableData(TNVLCursor* Cursor) override;
  int32_t GetNewObjectId() override;
  // A commit that fails leaves the session's transaction rollback-only: the
  // error reaches the caller, and every further commit of the session raises
  // 30631 until it rolls back. What the failed commit left of the changes (or,
  // after a failed write, nothing at all) must never be reported as committed.
  void Commit(int32_t SessionID, bool Flush) override;
  // After a failed commit that had begun writing the session's pages, what it
  // wrote cannot be undone: the rollback ends the transaction and says so, with
  // 30642 when everything was written and only flushing it failed, with 30643
  // when the commit stopped among its pages (the file then needs repair).
  void Rollback(int32_t SessionID) override;
  void FlushBuffers() override;

  TNVLDiskPageManager* DiskPageManager() const { return FPageManager.get(); }
  TNVLDatabaseTableLockManager* TableLockManager() const { return FTableLockManager.get(); }
  bool IsOpened() const { return FPageManager != nullptr; }

  int32_t FMaxConnections = 500;
  int32_t FPageSize = 4096;
  int32_t FExtentPageCount = 8;
  bool FSingleUserConnected = false;

 private:
  std::unique_ptr<TNVLDiskPageManager> FPageManager;
  std::unique_ptr<TNVLSystemDirectory> FSystemDirectory;
  std::unique_ptr<TNVLActiveSessionsFile> FActiveSessionsFile;
  std::unique_ptr<TNVLTableListFile> FTableListFile;
  TNVLPassword FPassword;
  std::unique_ptr<TNVLDatabaseTableLockManager> FTableLockManager;
  std::unordered_set<int32_t> FRollbackOnly;
  // Sessions whose failed commit wrote pages, and how far it got (see
  // Rollback).
  std::unordered_map<int32_t, TNVLDiskPageManager::TCommitProgress> FWrittenByFailedCommit;
};

// Installs the disk engine as the local session's factory of database objects;
// the application (or the data-access layer) calls it once at start-up.
void RegisterDiskEngine();

}  // namespace nvl
