#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/classes/Classes.h"
#include "platform/win/WinFiles.h"

namespace fs = std::filesystem;
using namespace vcl;

namespace {

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = GetTempPath() + "nvlfs_XXXXXX";
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (fs::path(dir_) / name).string(); }

  std::string dir_;
};

TEST_F(FileStreamTest, CreateWriteSeekReadAndResize) {
  const std::string name = Path("a.bin");
  {
    TFileStream s(name, fmCreate);
    EXPECT_EQ(s.Write("hello world", 11), 11);
    EXPECT_EQ(s.Size(), 11);
    EXPECT_EQ(s.Position(), 11);  // GetSize seeks to the end and back
    EXPECT_EQ(s.Seek(int32_t{-5}, soFromEnd), 6);
    char buf[8] = {};
    EXPECT_EQ(s.Read(buf, 8), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    s.SetSize(20);
    EXPECT_EQ(s.Size(), 20);
    s.SetSize(5);
    EXPECT_EQ(s.Size(), 5);
    EXPECT_EQ(s.Position(), 5);
  }
  EXPECT_EQ(fs::file_size(name), 5u);
  {
    TFileStream r(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(r.Write("x", 1), 0);  // no write access: a failed call moves 0 bytes
    char buf[5];
    EXPECT_EQ(r.Read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
  }
  {
    TFileStream w(name, fmOpenWrite | fmShareDenyNone);
    char c;
    EXPECT_EQ(w.Read(&c, 1), 0);
    EXPECT_EQ(w.Write("J", 1), 1);
  }
  TFileStream rw(name, fmOpenReadWrite | fmShareExclusive);
  char buf[5];
  EXPECT_EQ(rw.Read(buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "Jello");
}

TEST_F(FileStreamTest, OpenFailuresRaiseWithTheName) {
  const std::string missing = Path("missing.bin");
  try {
    TFileStream s(missing, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find("Cannot open file \"" + missing + "\"."), std::string::npos);
  }
  EXPECT_THROW(TFileStream(Path("no/such/dir.bin"), fmCreate), EFCreateError);
  EXPECT_EQ(FileOpen(missing, 0x0003), INVALID_HANDLE_VALUE);  // unknown access mode
}

// Each row: the mode of the first open, the mode of the second, whether the
// second succeeds (the platform's share rules).
TEST_F(FileStreamTest, ShareModesBetweenHandlesOfOneProcess) {
  const std::string name = Path("share.bin");
  { TFileStream c(name, fmCreate); }
  struct Case {
    uint16_t first, second;
    bool allowed;
  };
  const Case cases[] = {
      {fmOpenRead | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
      {fmOpenRead | fmShareDenyWrite, fmOpenWrite | fmShareDenyNone, false},
      {fmOpenRead | fmShareDenyNone, fmOpenRead | fmShareDenyRead, false},
      {fmOpenReadWrite | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
      {fmOpenRead | fmShareCompat, fmOpenRead | fmShareDenyNone, false},
      {fmOpenWrite | fmShareDenyRead, fmOpenRead | fmShareDenyNone, false},
      {fmOpenWrite | fmShareDenyRead, fmOpenWrite | fmShareDenyNone, true},
      {fmOpenRead | fmShareDenyNone, fmCreate, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.first << " then " << c.second);
    TFileStream a(name, c.first);
    if (c.allowed) {
      EXPECT_NO_THROW(TFileStream(name, c.second));
    } else if (c.second == fmCreate) {
      EXPECT_THROW(TFileStream(name, c.second), EFCreateError);
    } else {
      EXPECT_THROW(TFileStream(name, c.second), EFOpenError);
    }
  }
  // Closing the exclusive handle frees the file again.
  { TFileStream a(name, fmOpenReadWrite | fmShareExclusive); }
  EXPECT_NO_THROW(TFileStream(name, fmOpenReadWrite | fmShareExclusive));
}

TEST_F(FileStreamTest, RefusedCreateKeepsTheContent) {
  const std::string name = Path("keep.bin");
  {
    TFileStream c(name, fmCreate);
    c.Write("data", 4);
  }
  TFileStream holder(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(FileCreate(name), INVALID_HANDLE_VALUE);
  EXPECT_EQ(fs::file_size(name), 4u);
}

TEST_F(FileStreamTest, DeleteOnCloseFilesHaveNoNameButKeepTheirData) {
  const std::string name = Path("tmp.bin");
  THandle h = FileCreate(name, true);
  ASSERT_GE(h, 0);
  EXPECT_FALSE(fs::exists(name));
  THandleStream s(h);
  EXPECT_EQ(s.Write("abc", 3), 3);
  s.SetPosition(0);
  char buf[3];
  EXPECT_EQ(s.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  FileClose(h);

  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", dir_.c_str(), 1);
  std::string kept, gone;
  THandle t1 = CreateTemporaryFile("NVL", false, kept);
  THandle t2 = CreateTemporaryFile("NVL", true, gone);
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  ASSERT_GE(t1, 0);
  ASSERT_GE(t2, 0);
  EXPECT_EQ(fs::path(kept).parent_path(), fs::path(dir_));
  EXPECT_EQ(fs::path(kept).filename().string().rfind("NVL", 0), 0u);
  struct stat st {};
  ASSERT_EQ(stat(kept.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(FileWrite(t2, "z", 1), 1);
  FileClose(t1);
  FileClose(t2);
  EXPECT_TRUE(fs::exists(kept));
}

TEST(StringStream, ReadWriteSeekSize) {
  TStringStream s("abcdef");
  EXPECT_EQ(s.ReadString(2), "ab");
  s.Seek(int64_t{4}, TSeekOrigin::soBeginning);
  s.WriteString("XYZ");  // overwrites and extends, nothing is cut
  EXPECT_EQ(s.DataString(), "abcdXYZ");
  s.SetPosition(1);
  s.WriteString("-");
  EXPECT_EQ(s.DataString(), "a-cdXYZ");
  s.SetPosition(9);
  s.WriteString("!");
  EXPECT_EQ(s.DataString(), std::string("a-cdXYZ\0\0!", 10));
  EXPECT_EQ(s.ReadString(5), "");
  s.SetSize(3);
  EXPECT_EQ(s.Position(), 3);
  EXPECT_EQ(s.DataString(), "a-c");
  s.SetPosition(-1);
  char c;
  EXPECT_EQ(s.Read(&c, 1), 0);
  EXPECT_EQ(s.Write(&c, 1), 0);
}

TEST(InterfacedObject, LastReleaseDestroys) {
  static int destroyed = 0;
  struct Obj : TInterfacedObject {
    ~Obj() override { ++destroyed; }
  };
  destroyed = 0;
  TRefPtr<Obj> a(new Obj);
  {
    TRefPtr<Obj> b = a;
    EXPECT_EQ(a->RefCount(), 2);
  }
  EXPECT_EQ(a->RefCount(), 1);
  TRefPtr<Obj> c(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(destroyed, 0);
  c.Reset();
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
