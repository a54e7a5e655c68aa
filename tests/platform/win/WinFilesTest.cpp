// File identity and the replacing rename of the file services.
#include "platform/win/WinFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/TempDir.h"

namespace {

void Write(const std::string& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
std::string Read(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WinFiles, SameFileFollowsSpellingsAndLinks) {
  nvltest::TempDir dir;
  const std::string a = dir.File("a.nvl");
  Write(a, "x");
  Write(dir.File("b.nvl"), "x");
  ASSERT_EQ(::mkdir(dir.File("sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(a.c_str(), dir.File("link.nvl").c_str()), 0);
  ASSERT_EQ(::link(a.c_str(), dir.File("hard.nvl").c_str()), 0);
  struct {
    std::string other;
    bool same;
  } cases[] = {
      {a, true},
      {dir.Path() + "/./a.nvl", true},
      {dir.Path() + "/sub/../a.nvl", true},
      {dir.File("link.nvl"), true},
      {dir.File("hard.nvl"), true},
      {dir.File("b.nvl"), false},
      // A name that does not exist matches by its normalised text without case,
      // as the engine matches database file names.
      {dir.Path() + "/sub/../A.NVL", true},
      {dir.File("missing.nvl"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(vcl::SameFile(a, c.other), c.same) << c.other;
  EXPECT_TRUE(vcl::SameFile(dir.File("new.nvl"), dir.Path() + "/sub/../NEW.nvl"));
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  EXPECT_TRUE(vcl::SameFile("a.nvl", a));
  EXPECT_TRUE(vcl::SameFile("none.nvl", dir.File("none.nvl")));
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(WinFiles, ReplaceFileByRenameReplacesOrLeavesBoth) {
  nvltest::TempDir dir;
  const std::string src = dir.File("db.nvl.tmp"), dst = dir.File("db.nvl");
  Write(src, "new");
  Write(dst, "old");
  ASSERT_TRUE(vcl::ReplaceFileByRename(src, dst));
  EXPECT_EQ(Read(dst), "new");
  EXPECT_FALSE(vcl::FileExists(src));
  // A missing source and a target in a missing folder fail and change nothing.
  EXPECT_FALSE(vcl::ReplaceFileByRename(src, dst));
  EXPECT_EQ(Read(dst), "new");
  Write(src, "again");
  EXPECT_FALSE(vcl::ReplaceFileByRename(src, dir.File("none/db.nvl")));
  EXPECT_EQ(Read(src), "again");
}

}  // namespace
