/*
 * Maps handle-style file calls onto POSIX descriptors and adds the two things those lack: share
 * modes and strict byte-range locks. An open goes through NeedsFor and ApplyShareMode, which test
 * and take marker locks; range locks go through LockFile and UnlockFile. Two tables keyed by
 * descriptor number, each under its own mutex, hold what the kernel does not tell us: companion
 * descriptors and the ranges a handle has locked. FileClose clears both, so a handle must be
 * closed through it and not with a bare close. Failures are reported through errno, which cleanup
 * code therefore saves and restores.
 */
#include "platform/win/WinFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vcl {

namespace {

// Marker bytes of the share-mode emulation.
constexpr off_t kShareBase = off_t{1} << 62;
constexpr off_t kMarkReads = 0;
constexpr off_t kMarkWrites = 1;
constexpr off_t kMarkDeniesRead = 2;
constexpr off_t kMarkDeniesWrite = 3;

// What one open does to the file and what it forbids to others; each flag corresponds to one
// marker byte.
struct ShareNeeds {
  bool reads = false;
  bool writes = false;
  bool deniesRead = false;
  bool deniesWrite = false;
};

// Descriptors opened only to hold the marks of a write-only handle (a shared
// lock needs a descriptor open for reading), by the handle they belong to.
std::mutex gCompanionLock;
std::unordered_map<int, int> gCompanions;

// Probes with a write lock, which conflicts with the shared lock of any other open file
// description. Locks of fd's own description do not count, so an open cannot conflict with itself.
// A query that fails counts as not held.
bool MarkHeldElsewhere(int fd, off_t mark) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + mark;
  fl.l_len = 1;
  fl.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// The lock is shared, so any number of compatible opens can hold the same mark together.
bool TakeMark(int fd, off_t mark) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + mark;
  fl.l_len = 1;
  fl.l_pid = 0;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The ranges each handle holds, [start, start + count).
struct HeldRange {
  int64_t start;
  int64_t count;
};
std::mutex gRangeLock;
// The kernel lets one open file description lock its own range again and merges or splits such
// locks. This table is what lets LockFile refuse an overlap within one handle and UnlockFile
// insist on the exact range.
std::unordered_map<int, std::vector<HeldRange>> gHeldRanges;

bool Overlaps(const HeldRange& r, int64_t start, int64_t count) {
  // Ranges that merely touch do not overlap: with 0..9 held (start 0, count 10), start 10 gives 10
  // < 10, false; start 9 with count 5 gives 9 < 10 and 0 < 14, true.
  return start < r.start + r.count && r.start < start + count;
}

bool ValidRange(int64_t position, int64_t count) {
  // Written as a subtraction because position + count could overflow. Ranges that pass can be
  // added without overflow in Overlaps.
  return position >= 0 && count > 0 && position <= INT64_MAX - count;
}

short LockTypeFor(int fd) {
  int fl = fcntl(fd, F_GETFL);
  // The kernel refuses a write lock on a descriptor open for reading only, so such a handle gets a
  // shared lock.
  return fl >= 0 && (fl & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
}

bool SetRangeLock(int fd, short type, int64_t position, int64_t count) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(position);
  fl.l_len = static_cast<off_t>(count);
  fl.l_pid = 0;
  int r;
  do {
    // F_OFD_SETLK does not wait: a conflicting lock makes it fail at once, and only an
    // interruption is retried.
    r = fcntl(fd, F_OFD_SETLK, &fl);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

void CloseCompanion(int fd) {
  std::lock_guard<std::mutex> g(gCompanionLock);
  auto it = gCompanions.find(fd);
  if (it == gCompanions.end()) return;
  ::close(it->second);
  gCompanions.erase(it);
}

// Checks the marks of the other opens of the file and takes this open's marks.
// Returns false with errno = EACCES on a conflict.
bool ApplyShareMode(int fd, const std::string& fileName, const ShareNeeds& n) {
  int lockFd = fd;
  if (!n.reads) {
    lockFd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    // Without read permission the marks cannot be held; the open goes unguarded.
    if (lockFd < 0) return true;
  }
  // Each access is tested against the matching denial and each denial against the matching access.
  // With A open as fmOpenRead | fmShareDenyWrite, a second open with the same mode finds neither
  // "writes" nor "denies read" held and succeeds; one with fmOpenReadWrite finds "denies write"
  // held and is refused.
  bool conflict = (n.reads && MarkHeldElsewhere(lockFd, kMarkDeniesRead)) ||
                  (n.writes && MarkHeldElsewhere(lockFd, kMarkDeniesWrite)) ||
                  (n.deniesRead && MarkHeldElsewhere(lockFd, kMarkReads)) ||
                  (n.deniesWrite && MarkHeldElsewhere(lockFd, kMarkWrites));
  // Marks are taken after all four tests, so a refused open leaves nothing that a third open could
  // run into.
  if (!conflict) {
    if (n.reads) TakeMark(lockFd, kMarkReads);
    if (n.writes) TakeMark(lockFd, kMarkWrites);
    if (n.deniesRead) TakeMark(lockFd, kMarkDeniesRead);
    if (n.deniesWrite) TakeMark(lockFd, kMarkDeniesWrite);
  }
  if (lockFd != fd) {
    if (conflict) {
      ::close(lockFd);
    } else {
      CloseCompanion(fd);  // a stale entry of a descriptor closed behind our back
      // CloseCompanion locks the same non-recursive mutex, so it has to return before this guard
      // is made.
      std::lock_guard<std::mutex> g(gCompanionLock);
      gCompanions[fd] = lockFd;
    }
  }
  if (conflict) errno = EACCES;
  return !conflict;
}

// Share index (mode >> 4): 0 and 1 deny both, 2 denies writing, 3 denies reading,
// 4 denies nothing.
ShareNeeds NeedsFor(uint32_t mode) {
  ShareNeeds n;
  uint32_t access = mode & 3;
  n.reads = access == fmOpenRead || access == fmOpenReadWrite;
  n.writes = access == fmOpenWrite || access == fmOpenReadWrite;
  // 0x0022 has access 2 and share index 2: the open reads and writes, and denies writing to
  // others.
  switch ((mode & 0xF0) >> 4) {
    case 0:
    case 1: n.deniesRead = n.deniesWrite = true; break;
    case 2: n.deniesWrite = true; break;
    case 3: n.deniesRead = true; break;
    default: break;
  }
  return n;
}

}  // namespace

THandle FileOpen(const std::string& fileName, uint32_t mode) {
  // Also keeps the index into kFlags within 0 to 2. fmCreate (0xFFFF) has access bits 3 and is
  // refused here; creating goes through FileCreate.
  if ((mode & 3) > fmOpenReadWrite || (mode & 0xF0) > fmShareDenyNone) {
    errno = EINVAL;
    return INVALID_HANDLE_VALUE;
  }
  static const int kFlags[3] = {O_RDONLY, O_WRONLY, O_RDWR};
  int fd;
  do {
    fd = ::open(fileName.c_str(), kFlags[mode & 3] | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat st {};
  // POSIX lets a directory be opened for reading, so it has to be turned away explicitly.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return INVALID_HANDLE_VALUE;
  }
  if (!ApplyShareMode(fd, fileName, NeedsFor(mode))) {
    // close may overwrite errno, which carries the reason to the caller.
    int e = errno;
    ::close(fd);
    errno = e;
    return INVALID_HANDLE_VALUE;
  }
  return fd;
}

THandle FileCreate(const std::string& fileName, bool deleteOnClose) {
  int fd;
  do {
    fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, deleteOnClose ? 0600 : 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  // The marks are checked before truncating: a file that another handle holds
  // exclusively keeps its content.
  ShareNeeds n{true, true, true, true};
  if (!ApplyShareMode(fd, fileName, n) || ftruncate(fd, 0) != 0) {
    int e = errno;
    FileClose(fd);
    errno = e;
    return INVALID_HANDLE_VALUE;
  }
  if (deleteOnClose) {
    // The mode given to open applies to a newly made file only; one that existed before keeps its
    // old mode until this call.
    fchmod(fd, 0600);
    ::unlink(fileName.c_str());
  }
  return fd;
}

THandle CreateTemporaryFile(const std::string& prefix, bool deleteOnClose, std::string& fileName) {
  std::string templ = GetTempPath() + prefix + "XXXXXX";
  // mkostemp writes the chosen letters over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  fileName.assign(buf.data());
  if (deleteOnClose) ::unlink(buf.data());
  return fd;
}

void FileClose(THandle handle) {
  if (handle < 0) return;
  // Both tables are cleared before the descriptor is closed. Once closed, its number can be handed
  // to an open in another thread, and a later cleanup would wipe the entries of that new handle.
  CloseCompanion(handle);
  {
    std::lock_guard<std::mutex> g(gRangeLock);
    gHeldRanges.erase(handle);
  }
  ::close(handle);
}

// An error after some bytes were read still returns -1, with the file position already moved past
// them. A result below count means the end of the file was reached.
int32_t FileRead(THandle handle, void* buffer, int32_t count) {
  if (handle < 0 || count < 0) {
    errno = EINVAL;
    return -1;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t r = ::read(handle, p + done, static_cast<size_t>(count - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<int32_t>(r);
  }
  return done;
}

int32_t FileWrite(THandle handle, const void* buffer, int32_t count) {
  if (handle < 0 || count < 0) {
    errno = EINVAL;
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t w = ::write(handle, p + done, static_cast<size_t>(count - done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // No progress ends the loop with a short count, whereas FileWriteAt turns the same case into a
    // failure.
    if (w == 0) break;
    done += static_cast<int32_t>(w);
  }
  return done;
}

int64_t FileSeek(THandle handle, int64_t offset, int32_t origin) {
  static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (handle < 0 || origin < 0 || origin > 2) {
    errno = EINVAL;
    return -1;
  }
  off_t r = ::lseek(handle, static_cast<off_t>(offset), kWhence[origin]);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

bool SetEndOfFile(THandle handle) {
  // A zero move from the current position just reads it; this fails on a descriptor that cannot
  // seek, such as a pipe.
  off_t pos = ::lseek(handle, 0, SEEK_CUR);
  if (pos < 0) return false;
  int r;
  do {
    r = ftruncate(handle, pos);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// fdatasync writes the data and the metadata needed to read it back, such as a changed size, but
// may leave timestamps for later.
bool FlushFileBuffers(THandle handle) { return fdatasync(handle) == 0; }

int64_t FileReadAt(THandle handle, void* buffer, int64_t count, int64_t position) {
  if (handle < 0 || count < 0 || position < 0) {
    errno = EINVAL;
    return -1;
  }
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t r = ::pread(handle, p + done, static_cast<size_t>(count - done), static_cast<off_t>(position + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}

int64_t FileWriteAt(THandle handle, const void* buffer, int64_t count, int64_t position) {
  // The last test keeps position + done from overflowing in the loop.
  if (handle < 0 || count < 0 || position < 0 || position > INT64_MAX - count) {
    errno = EINVAL;
    return -1;
  }
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    ssize_t w = ::pwrite(handle, p + done, static_cast<size_t>(count - done), static_cast<off_t>(position + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (w == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += w;
  }
  return done;
}

int64_t FileGetSize(THandle handle) {
  struct stat st {};
  if (handle < 0 || fstat(handle, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool FileSetSize(THandle handle, int64_t size) {
  if (handle < 0 || size < 0) {
    errno = EINVAL;
    return false;
  }
  int r;
  do {
    // The file position stays where it was, so after shrinking it can lie past the end. Growing
    // adds bytes that read as zero.
    r = ftruncate(handle, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool LockFile(THandle handle, int64_t position, int64_t count) {
  if (handle < 0 || !ValidRange(position, count)) {
    errno = EINVAL;
    return false;
  }
  // Held from the overlap test to the push_back, so that two threads sharing a handle cannot both
  // pass the test for one range.
  std::lock_guard<std::mutex> g(gRangeLock);
  std::vector<HeldRange>& held = gHeldRanges[handle];
  for (const HeldRange& r : held)
    if (Overlaps(r, position, count)) {
      errno = EACCES;
      return false;
    }
  if (!SetRangeLock(handle, LockTypeFor(handle), position, count)) return false;
  held.push_back({position, count});
  return true;
}

bool UnlockFile(THandle handle, int64_t position, int64_t count) {
  if (handle < 0 || !ValidRange(position, count)) {
    errno = EINVAL;
    return false;
  }
  // After LockFile(h, 0, 100), an unlock of 0..49 matches no entry and fails with ENOLCK, where
  // the bare system call would have split the lock.
  std::lock_guard<std::mutex> g(gRangeLock);
  auto it = gHeldRanges.find(handle);
  if (it != gHeldRanges.end())
    for (auto r = it->second.begin(); r != it->second.end(); ++r)
      if (r->start == position && r->count == count) {
        // The kernel lock goes first: if that fails, the entry stays and the table still agrees
        // with the kernel.
        if (!SetRangeLock(handle, F_UNLCK, position, count)) return false;
        it->second.erase(r);
        return true;
      }
  errno = ENOLCK;
  return false;
}

bool IsFileRangeLocked(THandle handle, int64_t position, int64_t count) {
  if (handle < 0 || !ValidRange(position, count)) return false;
  {
    // F_OFD_GETLK does not report locks of the handle's own description, so those are looked up in
    // the table first.
    std::lock_guard<std::mutex> g(gRangeLock);
    auto it = gHeldRanges.find(handle);
    if (it != gHeldRanges.end())
      for (const HeldRange& r : it->second)
        if (Overlaps(r, position, count)) return true;
  }
  struct flock fl {};
  fl.l_type = LockTypeFor(handle);
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(position);
  fl.l_len = static_cast<off_t>(count);
  fl.l_pid = 0;
  // A query that fails is answered as locked.
  if (fcntl(handle, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

// Links are followed, so a dangling link does not exist; anything but a directory counts, devices
// included.
bool FileExists(const std::string& fileName) {
  struct stat st {};
  return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0; }

bool RenameFile(const std::string& oldName, const std::string& newName) {
  // RENAME_NOREPLACE makes the test for an existing target and the rename one atomic step. On a
  // file system that lacks the flag the call fails.
  return ::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0;
}

namespace {

bool FlushPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The absolute form with "." and ".." resolved textually and ASCII upper-cased.
std::string NormalisedPath(const std::string& name) {
  std::string path = name;
  if (path.empty() || path[0] != '/') {
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) path = std::string(buf) + "/" + path;
  }
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty parts and "." are dropped and ".." removes the part before it, or nothing at the root:
  // "/db/../Data//x.gdb" becomes "/DATA/X.GDB". Links play no part, since the names need not
  // exist.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out.empty() ? "/" : out;
}

}  // namespace

bool ReplaceFileByRename(const std::string& source, const std::string& target) {
  // The data is flushed before the rename; in the other order a crash could leave the target's
  // name on a file whose content was not yet written. If the folder flush at the end fails, the
  // result is false although the target has already been replaced.
  if (!FlushPath(source, O_RDONLY)) return false;
  if (::rename(source.c_str(), target.c_str()) != 0) return false;
  return FlushPath(FolderOf(target), O_RDONLY | O_DIRECTORY);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // Reached when either name cannot be examined. In working folder /srv, "data/A.db" and
  // "/srv/data/a.DB" both become "/SRV/DATA/A.DB" and match.
  return NormalisedPath(a) == NormalisedPath(b);
}

std::string ResolvedFileName(const std::string& name) {
  char* resolved = ::realpath(name.c_str(), nullptr);
  if (!resolved) return name;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::string GetTempPath() {
  const char* dir = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset, so path has a last character to look at below.
  std::string path = dir && *dir ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

// Reads errno as it is now, so call it before anything else that may change it.
int32_t GetLastError() { return errno; }

std::string SysErrorMessage(int32_t errorCode) { return std::strerror(errorCode); }

}  // namespace vcl
