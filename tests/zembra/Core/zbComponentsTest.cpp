/*
 * Exercises the registry that maps adapter class names to class descriptors, the defaults of the
 * base adapter, and the loading of the SQLite adapter package at run time. A descriptor pairs a
 * name with a factory function, and the address of that factory tells which loaded module the
 * class belongs to. The registry outlives a single test, so the first test takes out the two
 * classes it puts in. The package tests run the other way round: loading the library fills the
 * registry, and the tests then ask by module handle what arrived. Expected failures are compared
 * by their full message text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/rtl/SysUtils.h"
#include "support/TempDir.h"
#include "support/ZbAdapters.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/Core/zbPackage.h"
#include "zembra/Core/zbUtils.h"

namespace {

using zb::TzbCustomDatabaseAdapter;

// Its address does double duty: it is the factory stored in a descriptor and the probe by which
// the first test finds this program's own module handle.
zb::TzbCustomDatabaseAdapter* CreateRecording(vcl::TComponent* owner) {
  return vcl::Create<zbtest::TRecordingAdapter>(owner);
}
zb::TzbCustomDatabaseAdapter* CreateOther(vcl::TComponent* owner) {
  return vcl::Create<zbtest::TRecordingAdapter>(owner);
}

const zb::TzbCustomDatabaseAdapterClass kRecording{"TRecordingAdapter", &CreateRecording};
const zb::TzbCustomDatabaseAdapterClass kOther{"TOtherAdapter", &CreateOther};
// Shares only the name with kRecording; the descriptor and the factory differ. Its refusal
// therefore shows that the name alone decides what counts as a duplicate.
const zb::TzbCustomDatabaseAdapterClass kRecordingAgain{"TRecordingAdapter", &CreateOther};

TEST(AdapterRegistry, RegistersByClassNameWithTheModuleOfTheFactory) {
  TzbCustomDatabaseAdapter::RegisterAdapter(&kRecording);
  TzbCustomDatabaseAdapter::RegisterAdapter(&kOther);
  EXPECT_EQ(zbtest::RaisedText([] { TzbCustomDatabaseAdapter::RegisterAdapter(&kRecordingAgain); }),
            "Адаптер TRecordingAdapter уже зарегистрирован");
  // The refused duplicate must not have replaced the first descriptor, hence the comparison of
  // pointers. The lookup after it differs only in letter case and fails, so names are
  // case-sensitive.
  EXPECT_EQ(TzbCustomDatabaseAdapter::GetAdapter("TRecordingAdapter"), &kRecording);
  EXPECT_EQ(zbtest::RaisedText([] { TzbCustomDatabaseAdapter::GetAdapter("trecordingadapter"); }),
            "Адаптер trecordingadapter не был зарегистрирован");

  // This test program is the module of both classes, in registration order.
  const vcl::HMODULE self = vcl::FindHInstance(reinterpret_cast<const void*>(&CreateRecording));
  vcl::TStringList names;
  // A leftover entry shows that the call replaces the contents of the list instead of appending to
  // them.
  names.Add("stale");
  TzbCustomDatabaseAdapter::GetAdaptersFromModule(self, names);
  EXPECT_EQ(names.Text(), "TRecordingAdapter\r\nTOtherAdapter\r\n");

  TzbCustomDatabaseAdapter::UnRegisterAdapter(&kRecording);
  // Removing a class twice raises the same message as looking up an unknown one.
  EXPECT_EQ(zbtest::RaisedText([] { TzbCustomDatabaseAdapter::UnRegisterAdapter(&kRecording); }),
            "Адаптер TRecordingAdapter не был зарегистрирован");
  TzbCustomDatabaseAdapter::UnRegisterAdapter(&kOther);
  TzbCustomDatabaseAdapter::GetAdaptersFromModule(self, names);
  EXPECT_EQ(names.Count(), 0);
}

TEST(AdapterRegistry, BaseAdapterBehaviour) {
  auto a = vcl::CreateUnowned<zbtest::TRecordingAdapter>();
  vcl::TStringList lines;
  EXPECT_EQ(zbtest::RaisedText([&] { a->EditConnection(lines); }),
            "Не реализовано редактирование параметров для адаптера БД: TRecordingAdapter");
  vcl::TObject* sender = nullptr;
  a->CloseDatabaseNotification();  // no handler: nothing
  a->SetOnCloseDatabase([&](vcl::TObject* s) { sender = s; });
  a->CloseDatabaseNotification();
  EXPECT_EQ(sender, a.get());
  // Starts non-null so that the check below proves a failed query resets the pointer.
  void* obj = &lines;
  EXPECT_EQ(a->QueryInterface(zb::IID_IzbClass, &obj), vcl::E_NOINTERFACE);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(a->GetQuerySyntaxParams().LeftTableDelimiter, "<");
}

// This program does not link the adapter package: it loads it.
TEST(AdapterPackage, LoadsByPathAndByBareNameAndRegistersOnce) {
  const vcl::HMODULE byPath = zbtest::LoadSQLitePackage();
  EXPECT_EQ(vcl::PackageFolders().front(), zb::PackageFolder());
  // The bare name and the library's file name both lead to the module already loaded by path, so
  // the same handle comes back and the class is registered once.
  const vcl::HMODULE byName = vcl::LoadPackage("zembra-sqlite");
  EXPECT_EQ(byName, byPath);
  EXPECT_EQ(vcl::LoadPackage("libzembra-sqlite.so"), byPath);
  vcl::TStringList names;
  TzbCustomDatabaseAdapter::GetAdaptersFromModule(byPath, names);
  EXPECT_EQ(names.Text(), "TzbSQLiteAdapter\r\n");
  const zb::TzbCustomDatabaseAdapterClass* cls = TzbCustomDatabaseAdapter::GetAdapter("TzbSQLiteAdapter");
  // The factory's code lies inside the package, while zbVersion lies in a different module.
  EXPECT_EQ(vcl::FindHInstance(reinterpret_cast<const void*>(cls->Create)), byPath);
  EXPECT_NE(byPath, vcl::FindHInstance(reinterpret_cast<const void*>(&zb::zbVersion)));
  // Created without an owner, so the smart pointer holds the adapter.
  vcl::TComponentPtr<TzbCustomDatabaseAdapter> a(cls->Create(nullptr));
  EXPECT_EQ(zb::ComponentClassName(*a), "TzbSQLiteAdapter");
}

TEST(AdapterPackage, MissingFilesAndLibrariesWithoutAdapterGiveClearErrors) {
  EXPECT_EQ(zbtest::RaisedText([] { vcl::LoadPackage("zembra-nothing"); }),
            "Can't load package zembra-nothing.\nNot found in the package folders");
  EXPECT_EQ(zbtest::RaisedText([] { vcl::LoadPackage("/nonexistent/libzembra-nothing.so"); }),
            "Can't load package /nonexistent/libzembra-nothing.so.\nNo such file");
  // The platform library loads but registers no adapter.
  const std::string platform =
      vcl::GetModuleFileName(vcl::FindHInstance(reinterpret_cast<const void*>(&vcl::UpperCase)));
  // Loading succeeds here; the lack of an adapter shows only as an empty list for the module, not
  // as an exception.
  const vcl::HMODULE m = vcl::LoadPackage(platform);
  vcl::TStringList names;
  TzbCustomDatabaseAdapter::GetAdaptersFromModule(m, names);
  EXPECT_EQ(names.Count(), 0);
  EXPECT_EQ(zbtest::RaisedText([] { TzbCustomDatabaseAdapter::GetAdapter("TzbPlatformAdapter"); }),
            "Адаптер TzbPlatformAdapter не был зарегистрирован");
}

// Another file with the same package: it loads, finds the class taken, and
// registers nothing (its initializer raises nothing either).
TEST(AdapterPackage, ASecondCopyRegistersNothing) {
  const vcl::HMODULE first = zbtest::LoadSQLitePackage();
  nvltest::TempDir dir;
  const std::string copy = dir.File("libzembra-sqlite-copy.so");
  // A copy under another file name is a separate file to the loader, so it gets its own handle and
  // runs its own initializer.
  std::filesystem::copy_file(ZB_SQLITE_PACKAGE, copy);
  const vcl::HMODULE second = vcl::LoadPackage(copy);
  EXPECT_NE(second, first);
  vcl::TStringList names;
  TzbCustomDatabaseAdapter::GetAdaptersFromModule(second, names);
  EXPECT_EQ(names.Count(), 0);
  // The class still belongs to the first module after the second load.
  TzbCustomDatabaseAdapter::GetAdaptersFromModule(first, names);
  EXPECT_EQ(names.Text(), "TzbSQLiteAdapter\r\n");
}

}  // namespace
