#include <gtest/gtest.h>

#include <filesystem>

#include "platform/rtl/SysUtils.h"
#include "platform/win/Packages.h"
#include "platform/win/Timing.h"

namespace {

std::string ThisLibrary() {
  return vcl::GetModuleFileName(vcl::FindHInstance(reinterpret_cast<const void*>(&vcl::UpperCase)));
}

TEST(Packages, ModuleOfCodeIsTheModuleLoadedByPathAndByBareName) {
  const std::string lib = ThisLibrary();
  ASSERT_FALSE(lib.empty());
  const vcl::HMODULE module = vcl::FindHInstance(reinterpret_cast<const void*>(&vcl::UpperCase));
  EXPECT_EQ(vcl::LoadPackage(lib), module);

  const std::string folder = std::filesystem::path(lib).parent_path().string();
  const std::string bare = std::filesystem::path(lib).filename().string();
  EXPECT_THROW(vcl::LoadPackage(bare), vcl::EPackageError);  // no folder known yet
  vcl::AddPackageFolder(folder);
  EXPECT_EQ(vcl::LoadPackage(bare), module);
  EXPECT_EQ(vcl::LoadPackage("platform"), module);  // lib<name>.so
  // The file a load would take, found the same way.
  EXPECT_EQ(vcl::FindPackageFile("platform"), std::filesystem::canonical(lib).string());
  EXPECT_EQ(vcl::FindPackageFile("nothing-at-all"), "");
  EXPECT_EQ(vcl::FindPackageFile(""), "");
  vcl::RemovePackageFolder(folder);
  EXPECT_EQ(vcl::FindPackageFile(bare), "");
  EXPECT_EQ(vcl::FindHInstance(nullptr), 0u);
}

TEST(Packages, FailuresSayWhy) {
  try {
    vcl::LoadPackage("/nonexistent/libnothing.so");
    FAIL();
  } catch (const vcl::EPackageError& e) {
    EXPECT_EQ(e.Message(), "Can't load package /nonexistent/libnothing.so.\nNo such file");
  }
  try {
    vcl::LoadPackage("nothing-at-all");
    FAIL();
  } catch (const vcl::EPackageError& e) {
    EXPECT_EQ(e.Message(), "Can't load package nothing-at-all.\nNot found in the package folders");
  }
  // A file that is no shared library: the loader's own text follows.
  const std::string junk = std::filesystem::temp_directory_path() / "vcl-packages-junk.so";
  FILE* f = std::fopen(junk.c_str(), "w");
  std::fputs("not an image", f);
  std::fclose(f);
  try {
    vcl::LoadPackage(junk);
    FAIL();
  } catch (const vcl::EPackageError& e) {
    EXPECT_EQ(e.Message().rfind("Can't load package " + junk + ".\n", 0), 0u);
    EXPECT_GT(e.Message().size(), junk.size() + 22);
  }
  std::remove(junk.c_str());
}

// A folder that is empty or relative would be read against the working folder
// at each load: such folders are never searched for a bare name.
TEST(Packages, ABareNameIsNeverLookedUpInTheWorkingFolder) {
  const std::filesystem::path lib = ThisLibrary();
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(lib.parent_path());
  vcl::AddPackageFolder("");
  vcl::AddPackageFolder(".");
  vcl::AddPackageFolder("./");
  const std::string bare = lib.filename().string();
  EXPECT_THROW(vcl::LoadPackage(bare), vcl::EPackageError);
  EXPECT_THROW(vcl::LoadPackage("platform"), vcl::EPackageError);
  // A name with a folder is that file, a relative one included.
  EXPECT_EQ(vcl::LoadPackage("./" + bare),
            vcl::FindHInstance(reinterpret_cast<const void*>(&vcl::UpperCase)));
  for (const char* f : {"", ".", "./"}) vcl::RemovePackageFolder(f);
  std::filesystem::current_path(before);
}

TEST(Timing, TickCounterIsReplaceable) {
  uint32_t now = 0xFFFFFFF0u;
  vcl::SetTickCountSource([&] { return now; });
  const uint32_t start = vcl::GetTickCount();
  now += 0x20;  // wraps
  EXPECT_EQ(vcl::GetTickCount() - start, 0x20u);
  vcl::SetTickCountSource(nullptr);
  const uint32_t a = vcl::GetTickCount(), b = vcl::GetTickCount();
  EXPECT_LE(b - a, 1000u);
}

}  // namespace
