// Atomic file replacement through a temporary file and rename.
#include "platform/win/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/rtl/SysUtils.h"

namespace vcl {

namespace {

// Largest single write, 65536 bytes: 150000 bytes go out as 65536, 65536 and 18928 when no write
// falls short.
constexpr size_t kBlock = 1 << 16;

void Step(const char* name) {
  if (AtomicSaveFaultHook()) AtomicSaveFaultHook()(name);
}

std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.rfind('/');
  // "name" gives ".", "/name" gives "/", and "/data/name" gives "/data".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return fileName.substr(0, slash);
}

// Removes the temporary file unless the save completed.
class TTempFile {
 public:
  TTempFile(std::string name, int fd) : FName(std::move(name)), FFd(fd) {}
  ~TTempFile() {
    if (FFd >= 0) ::close(FFd);
    if (!FName.empty()) ::unlink(FName.c_str());
  }
  int Fd() const { return FFd; }
  const std::string& Name() const { return FName; }
  int Close() {
    const int r = ::close(FFd);
    // Forgotten even when close fails, so the destructor cannot close a number that has since been
    // reused for another file.
    FFd = -1;
    return r;
  }
  void Keep() { FName.clear(); }

 private:
  std::string FName;
  int FFd;
};

}  // namespace

std::function<void(const char* step)>& AtomicSaveFaultHook() {
  static std::function<void(const char* step)> hook;
  return hook;
}

void SaveFileAtomically(const std::string& fileName, std::string_view data, uint32_t mode) {
  auto fail = [&](const char* what, int err) {
    throw EWriteError("Cannot write file \"" + fileName + "\". " + what + ": " + std::strerror(err));
  };
  Step("create");
  // mkostemp overwrites the X's in place, so the string then holds the real name. Staying in the
  // target's folder keeps the later rename within one file system.
  std::string pattern = fileName + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
  TTempFile temp(pattern, fd);
  // fchmod ignores the umask; the mask drops file type bits, so 0100644 becomes 0644.
  if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) fail("fchmod", errno);
  for (size_t done = 0; done < data.size();) {
    Step("write");
    const size_t n = std::min(kBlock, data.size() - done);
    const ssize_t w = ::write(fd, data.data() + done, n);
    if (w < 0) {
      // Interrupted before any byte was written: the same block is tried again, and its "write"
      // step is announced again.
      if (errno == EINTR) continue;
      fail("write", errno);
    }
    // A write may accept fewer bytes than asked, so the next block starts at what was really
    // written.
    done += static_cast<size_t>(w);
  }
  Step("flush");
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete content.
  if (::fsync(fd) != 0) fail("fsync", errno);
  if (temp.Close() != 0) fail("close", errno);
  Step("rename");
  if (::rename(temp.Name().c_str(), fileName.c_str()) != 0) fail("rename", errno);
  // The temporary name is gone after the rename; clearing it stops the destructor from unlinking
  // it.
  temp.Keep();
  // The rename itself becomes durable with the folder.
  const int dir = ::open(FolderOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place, so a folder that cannot be opened raises no error.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace vcl
