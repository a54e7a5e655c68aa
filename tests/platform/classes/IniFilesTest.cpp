// INI files: reading rules, writing, and the atomic save with its mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/classes/IniFiles.h"
#include "platform/win/AtomicFile.h"

namespace {

class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ini_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    Dir = tmpl;
    Path = Dir + "/conn.ini";
  }
  void TearDown() override { std::system(("rm -rf '" + Dir + "'").c_str()); }
  void Put(const std::string& text) { std::ofstream(Path, std::ios::binary) << text; }
  std::string Get() const {
    std::ifstream in(Path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The files in the folder: the INI file alone once a save ended.
  int Entries() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(Dir)) ++n;
    return n;
  }
  std::string Dir, Path;
};

TEST_F(IniFile, ReadingRules) {
  Put("stray=before any section\n"
      "[Connection-Main]\r\n"
      "  ModelName = Sales \n"
      "; a comment\n"
      "Database=C:\\data\\x.db\n"
      "Password==p=q\n"
      "no equals sign\n"
      "\n"
      "[Connection-Test]\n"
      "MODELNAME=Sales\n"
      "modelname=second\n"
      "[connection-main]\n"
      "IsDefault=True\n");
  vcl::TIniFile ini(Path);
  vcl::TStringList l;
  ini.ReadSections(l);
  EXPECT_EQ(l.Text(), "Connection-Main\r\nConnection-Test\r\n");
  EXPECT_EQ(ini.ReadString("CONNECTION-MAIN", "modelname", "?"), "Sales");
  EXPECT_EQ(ini.ReadString("Connection-Main", "Password", "?"), "=p=q");
  EXPECT_EQ(ini.ReadString("Connection-Main", "IsDefault", "?"), "True");   // from the repeated section
  EXPECT_EQ(ini.ReadString("Connection-Test", "ModelName", "?"), "Sales");  // the first of two
  EXPECT_EQ(ini.ReadString("Connection-Test", "Missing", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("Nowhere", "stray", "dflt"), "dflt");
  EXPECT_TRUE(ini.ValueExists("connection-test", "modelname"));
  EXPECT_FALSE(ini.ValueExists("Connection-Main", "no equals sign"));
  ini.ReadSection("Connection-Main", l);
  EXPECT_EQ(l.Text(), "ModelName\r\nDatabase\r\nPassword\r\nIsDefault\r\n");
  ini.ReadSectionValues("Connection-Main", l);
  EXPECT_EQ(l.Text(), "ModelName=Sales\r\nDatabase=C:\\data\\x.db\r\nPassword==p=q\r\nIsDefault=True\r\n");
  EXPECT_EQ(
      ini.Text(),
      "[Connection-Main]\r\nModelName=Sales\r\n; a comment\r\nDatabase=C:\\data\\x.db\r\nPassword==p=q\r\n"
      "no equals sign\r\nIsDefault=True\r\n\r\n[Connection-Test]\r\nMODELNAME=Sales\r\nmodelname=second\r\n");
}

TEST_F(IniFile, NumbersAndBooleans) {
  Put("[S]\nA=12\nB=$1F\nC=x\nD=0\n");
  vcl::TIniFile ini(Path);
  EXPECT_EQ(ini.ReadInteger("S", "A", -1), 12);
  EXPECT_EQ(ini.ReadInteger("S", "B", -1), 31);
  EXPECT_EQ(ini.ReadInteger("S", "C", -1), -1);
  EXPECT_TRUE(ini.ReadBool("S", "A", false));
  EXPECT_FALSE(ini.ReadBool("S", "D", true));
  EXPECT_TRUE(ini.ReadBool("S", "Missing", true));
  ini.WriteBool("S", "E", true);
  ini.WriteInteger("S", "F", -5);
  EXPECT_EQ(ini.ReadString("S", "E", ""), "1");
  EXPECT_EQ(ini.ReadInteger("S", "F", 0), -5);
}

TEST_F(IniFile, WriteEraseAndSaveAtomicallyWithTheMode) {
  Put("[Connection-A]\nModelName=A\n[Connection-B]\nModelName=B\nX=1\n");
  ::chmod(Path.c_str(), 0644);
  vcl::TIniFile ini(Path, 0600);
  ini.EraseSection("connection-a");
  ini.DeleteKey("Connection-B", "x");
  ini.WriteString("Connection-B", "modelname", "B2");  // replaces, keeping the key's spelling
  ini.WriteString("Connection-C", "ModelName", "C");
  EXPECT_EQ(Get(),
            "[Connection-A]\nModelName=A\n[Connection-B]\nModelName=B\nX=1\n");  // nothing before UpdateFile
  ini.UpdateFile();
  EXPECT_EQ(Get(), "[Connection-B]\r\nModelName=B2\r\n\r\n[Connection-C]\r\nModelName=C\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(Path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Entries(), 1);  // no temporary file left
  vcl::TIniFile again(Path);
  EXPECT_EQ(again.ReadString("Connection-C", "ModelName", ""), "C");

  for (auto bad : {std::pair<std::string, std::string>{"A]", "k"},
                   {"A\n", "k"},
                   {"A", ""},
                   {"A", "k=v"},
                   {"A", "[k"},
                   {"A", ";k"},
                   {"A", "k\r"}}) {
    EXPECT_THROW(ini.WriteString(bad.first, bad.second, "v"), vcl::EIniFileException)
        << bad.first << bad.second;
  }
  EXPECT_THROW(ini.WriteString("A", "k", "two\nlines"), vcl::EIniFileException);
}

TEST_F(IniFile, MissingFileIsEmptyAndUnreadableOneIsAnError) {
  vcl::TIniFile ini(Dir + "/none.ini");
  vcl::TStringList l;
  ini.ReadSections(l);
  EXPECT_EQ(l.Count(), 0);
  EXPECT_THROW(vcl::TIniFile{Dir}, vcl::EFOpenError);  // a folder cannot be read as a file
}

// A failure at any step of a save leaves the previous file whole and no
// temporary file behind.
TEST_F(IniFile, FailedSaveAtEveryStepKeepsThePreviousFile) {
  Put("[Old]\nK=V\n");
  std::string big(200000, 'x');
  for (const char* failing : {"create", "write", "flush", "rename"}) {
    for (int nth = 1; nth <= 4; ++nth) {
      int seen = 0;
      vcl::AtomicSaveFaultHook() = [&](const char* step) {
        if (std::string(step) == failing && ++seen == nth) throw vcl::EWriteError("injected");
      };
      try {
        vcl::SaveFileAtomically(Path, big, 0600);
        vcl::AtomicSaveFaultHook() = nullptr;
        EXPECT_GT(nth, seen) << failing;  // the step came fewer than nth times
        Put("[Old]\nK=V\n");
        continue;
      } catch (const vcl::EWriteError&) {
      }
      vcl::AtomicSaveFaultHook() = nullptr;
      EXPECT_EQ(Get(), "[Old]\nK=V\n") << failing << nth;
      EXPECT_EQ(Entries(), 1) << failing << nth;
    }
  }
  EXPECT_THROW(vcl::SaveFileAtomically(Dir + "/no/such/dir/f.ini", "x", 0600), vcl::EFCreateError);
}

}  // namespace
