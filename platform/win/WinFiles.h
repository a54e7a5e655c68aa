// File services of the operating system as the class library and the engine use
// them: handles, the platform's open-mode words, share modes, temporary files.
//
// A handle is a POSIX descriptor; a value below zero is invalid. Every descriptor
// is opened with O_CLOEXEC.
//
// Share modes have no POSIX equivalent. They are emulated with open-file-
// description locks on four marker bytes far beyond any real data (from 2^62):
// each open holds a shared lock on "reads", "writes", "denies read", "denies
// write" as it applies, and refuses to open when another open holds the byte that
// excludes it. Two handles of one process therefore conflict as they would on the
// original platform. The test and the taking of the locks are not one atomic step;
// two opens racing each other may both succeed.
#pragma once

#include <cstdint>
#include <string>

namespace vcl {

using THandle = int32_t;
constexpr THandle INVALID_HANDLE_VALUE = -1;

// Open-mode words: an access mode in the low bits, a share mode in bits 4-6.
// fmCreate is the whole word 0xFFFF and means "create or truncate".
constexpr uint16_t fmCreate = 0xFFFF;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;  // exclusive, as fmShareExclusive
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

// Opens an existing file. Returns INVALID_HANDLE_VALUE (errno set; EACCES for a
// share conflict, EINVAL for an unknown mode word) on failure.
THandle FileOpen(const std::string& fileName, uint32_t mode);
// Creates or truncates a file for reading and writing, denying others any access.
// With deleteOnClose the file is made with mode 0600 and its name is removed at
// once, so the data lives exactly as long as the handle.
THandle FileCreate(const std::string& fileName, bool deleteOnClose = false);
// Creates a new empty file in GetTempPath() whose name starts with `prefix`, mode
// 0600, open for reading and writing; `fileName` receives its name. With
// deleteOnClose the name is removed at once. INVALID_HANDLE_VALUE on failure.
THandle CreateTemporaryFile(const std::string& prefix, bool deleteOnClose, std::string& fileName);
// Release the handle and its share marks; an invalid handle is ignored.
void FileClose(THandle handle);

// Transfer up to `count` bytes at the file position, looping over short
// transfers; -1 on failure (count < 0 included), otherwise the bytes moved.
int32_t FileRead(THandle handle, void* buffer, int32_t count);
int32_t FileWrite(THandle handle, const void* buffer, int32_t count);
// origin 0 = from beginning, 1 = from current, 2 = from end; -1 on failure.
int64_t FileSeek(THandle handle, int64_t offset, int32_t origin);
// Cuts or extends the file at its current position.
bool SetEndOfFile(THandle handle);
bool FlushFileBuffers(THandle handle);

// Positioned transfers that leave the file position alone and loop over short
// transfers and interruptions. FileReadAt returns the bytes read, fewer than
// `count` only at the end of the file; FileWriteAt returns `count` or -1: a
// write that makes no progress fails with ENOSPC. -1 (errno set) on failure.
int64_t FileReadAt(THandle handle, void* buffer, int64_t count, int64_t position);
int64_t FileWriteAt(THandle handle, const void* buffer, int64_t count, int64_t position);
// -1 on failure.
int64_t FileGetSize(THandle handle);
bool FileSetSize(THandle handle, int64_t size);

// Byte-range locks with the original platform's rules (LockFile/UnlockFile):
// a lock is exclusive, held by the handle (an open-file-description lock, so two
// handles of one process conflict and closing another descriptor of the file
// drops nothing), refused when it overlaps any lock held through any handle,
// this one included, and released only by an unlock of exactly the range that
// was locked. Closing the handle releases its locks. A handle open for reading
// only can hold only a shared lock: it still excludes the locks of writable
// handles but not those of other read-only handles. Nothing blocks.
bool LockFile(THandle handle, int64_t position, int64_t count);
bool UnlockFile(THandle handle, int64_t position, int64_t count);
// Whether a lock of the range would be refused, without taking or releasing
// any lock.
bool IsFileRangeLocked(THandle handle, int64_t position, int64_t count);

bool FileExists(const std::string& fileName);
bool DeleteFile(const std::string& fileName);
// Renames a file; false when the target exists (it is never replaced) or the
// rename fails.
bool RenameFile(const std::string& oldName, const std::string& newName);
// Moves `source` over `target` in one rename that replaces an existing target,
// after the source's data reached the disk; then flushes the target's folder
// so that the new name survives a crash. False (errno set) when any step fails;
// a failed rename leaves both files as they were.
bool ReplaceFileByRename(const std::string& source, const std::string& target);
// Whether the two names lead to one file: the same device and inode (links
// followed) when both exist; otherwise the same absolute, normalised path
// without regard to ASCII case, as the engine matches database file names.
bool SameFile(const std::string& a, const std::string& b);
// The file a name leads to, every symbolic link followed; the name itself
// when it cannot be resolved (a missing file, for one).
std::string ResolvedFileName(const std::string& name);

// The temporary directory, always ending in '/': $TMPDIR when set, else /tmp/.
std::string GetTempPath();

// The error of the last failed call and its text.
int32_t GetLastError();
std::string SysErrorMessage(int32_t errorCode);

}  // namespace vcl
