/*
 * Drives the connection manager dialog without a user: hooks stand in for the modal loop, message
 * boxes, file picker and error display, and a script passed to THooks operates the dialog while it
 * is shown. TShop supplies a temporary definitions file, a connection component and a small stored
 * model. A test installs its script first and then opens the model or shows the manager, which
 * runs the script inside that call. Results are checked afterwards in the collected errors and
 * boxes, the definitions file and the SQLite databases themselves.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "support/TempDir.h"
#include "support/TextFiles.h"
#include "support/ZbAdapters.h"
#include "support/ZbObjectDb.h"
#include "zembra/Core/zbConnectionManager.h"
#include "zembra/Core/zbModelStorage.h"

namespace {

using nvltest::ReadText;
using nvltest::WriteText;
using zb::TConnectionManagerDlg;
using zb::TzbModel;

// Restores every hook the dialog is driven through.
struct THooks {
  // Messages of exceptions that reach the application handler, in order. An action that fails
  // inside a script ends up here instead of leaving the script.
  std::vector<std::string> errors;
  std::vector<std::string> boxes;
  // Reply given to each message box; a script may change it between two actions, since the hook
  // reads it at the time of the call.
  vcl::TModalResult answer = vcl::mrYes;
  int32_t shown = 0;
  THooks() {
    // The handlers capture this, so the object has to stay where it is until its destructor clears
    // them.
    vcl::Application().OnException = [this](vcl::TObject*, const std::exception& e) {
      const auto* ve = dynamic_cast<const vcl::Exception*>(&e);
      errors.push_back(ve ? ve->Message() : e.what());
    };
    vcl::MessageDlgHook() = [this](const std::string& text, const std::string& caption, vcl::TMsgDlgType,
                                   vcl::TMsgDlgButtons) {
      // A box with a caption is recorded as "caption: text", one without as the text alone.
      boxes.push_back(caption.empty() ? text : caption + ": " + text);
      return answer;
    };
  }
  // The hooks are global and would otherwise call into a destroyed object or a finished test. The
  // file picker hook is cleared too, although a test installs it itself.
  ~THooks() {
    vcl::Application().OnException = nullptr;
    vcl::MessageDlgHook() = nullptr;
    vcl::ModalHook() = nullptr;
    vcl::OpenDialogHook() = nullptr;
  }
  // Each showing of the dialog runs `script` on it.
  void Script(std::function<void(TConnectionManagerDlg&)> script) {
    // The script is captured by value, so it may be a temporary. Calling Script again replaces the
    // former one, while shown keeps counting across scripts.
    vcl::ModalHook() = [this, script](vcl::TForm& form) {
      ++shown;
      auto& dlg = dynamic_cast<TConnectionManagerDlg&>(form);
      // Action states are refreshed by hand before the script reads Enabled or Visible.
      dlg.ActionList->UpdateActions();
      script(dlg);
      // A script that leaves the dialog open is ended with Escape. One that already closed it, for
      // example by connecting, has set ModalResult and gets no key.
      if (dlg.ModalResult == vcl::mrNone) form.KeyPress(static_cast<char>(vcl::VK_ESCAPE));
    };
  }
};

// Flattens the list view into one string in display order: the caption, a star if drawn bold, the
// image index and a space. A bold "Two" with image 2 becomes "Two*(2) ", trailing space included.
std::string Captions(const TConnectionManagerDlg& dlg) {
  std::string s;
  for (int32_t i = 0; i < dlg.ConnectionView->ItemCount(); ++i) {
    vcl::TListItem* item = dlg.ConnectionView->Items(i);
    s += item->Caption() + (dlg.ConnectionView->DrawStyle(item).Bold ? "*" : "") + "(" +
         std::to_string(item->ImageIndex) + ") ";
  }
  return s;
}

// Selects by name through the definitions, not through the view, and refreshes the actions that
// depend on the selection. An unknown name leaves the selection as it was.
void Select(TConnectionManagerDlg& dlg, const std::string& name) {
  for (int32_t i = 0; i < dlg.ConnectionDefs().Count(); ++i)
    if (dlg.ConnectionDefs()[i]->Name == name) dlg.SetCurrentConnectionDef(dlg.ConnectionDefs()[i]);
  dlg.ActionList->UpdateActions();
}

// The order of the members matters: the paths are built from dir, and the components need owner.
// Destruction runs backwards, so the components are gone before the temporary folder is.
struct TShop {
  nvltest::TempDir dir;
  std::string ini = dir.File("connections.ini");
  std::string db1 = dir.File("one.db");
  std::string db2 = dir.File("two.db");
  vcl::TComponentPtr<vcl::TComponent> owner = vcl::CreateUnowned<vcl::TComponent>();
  zb::TzbDatabaseConnection* connection = vcl::Create<zb::TzbDatabaseConnection>(owner.get());
  TzbModel* model = vcl::Create<TzbModel>(owner.get());
  std::vector<std::string> events;

  // The name picks the section that gets the IsDefault line. An empty string matches none of the
  // three, which gives a file without a default.
  explicit TShop(const std::string& defaultName = "One") {
    connection->SetConnectionFileName(ini);
    model->SetName("ShopModel");
    model->SetModelName("Shop");
    // This model lives only as long as the constructor. It is saved into the storage component,
    // which stays with owner and is then attached to the model component.
    zb::TDomainModel m;
    m.NameSpaces().Add("A");
    zb::TModelObject* item = m.AddObject("Item", "A", 1);
    item->SetTableName("Items");
    item->AddAttribute("Name", "String", 40)->SetFieldName("Name");
    auto* st = vcl::Create<zb::TzbModelStorage>(owner.get());
    st->SetNameSpace("A");
    st->SaveModel(&m, false);
    st->SetModel(model);
    model->SetDatabaseConnection(connection);
    // The handlers log into events, so a test can check the order of the steps of an opening.
    model->OnBeforeOpen = [this](TzbModel*) { events.push_back("before"); };
    model->OnAfterOpen = [this](TzbModel*) { events.push_back("after"); };
    model->OnBeforeGenerateDatabase = [this](TzbModel*) { events.push_back("generate"); };
    std::string text;
    for (const auto& [name, file] : {std::pair{"One", db1}, std::pair{"Two", db2}, std::pair{"Zed", dir.File("z.db")}})
      text += std::string("[Connection-") + name +
              "]\nModelName=Shop\nPackageName=zembra-sqlite\nAdapterName=TzbSQLiteAdapter\n" +
              (defaultName == name ? "IsDefault=True\n" : "") + "Database=" + file + "\n";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its mode is set to owner read and write only.
    std::ofstream(ini, std::ios::binary) << text;
    ::chmod(ini.c_str(), 0600);
  }
  // Gives "-" if there is no default definition, so that case can be compared as text as well.
  std::string Default() {
    std::unique_ptr<zb::TzbConnectionDef> d = connection->GetDefaultConnection(model);
    return d ? d->Name : std::string("-");
  }
};

TEST(ConnectionManager, ShowsTheDefinitionsSortedWithTheDefaultBoldAndSelected) {
  TShop s("Two");
  // Appended last in the file but expected first in the view, which shows that the order comes
  // from sorting. Image 2 goes with the default and 1 with the others.
  std::ofstream(s.ini, std::ios::app) << "[Connection-Alpha]\nModelName=Shop\nPackageName=p\nAdapterName=A\n";
  THooks h;
  h.Script([&](TConnectionManagerDlg& dlg) {
    EXPECT_EQ(dlg.Caption(), "Менеджер соединений с БД");
    EXPECT_EQ(Captions(dlg), "Alpha(1) One(1) Two*(2) Zed(1) ");
    // A failed ASSERT returns from the script only; the hook then still closes the dialog.
    ASSERT_NE(dlg.CurrentConnectionDef(), nullptr);
    EXPECT_EQ(dlg.CurrentConnectionDef()->Name, "Two");
    EXPECT_TRUE(dlg.BuildAndCopyDataAction->Enabled);
    EXPECT_FALSE(dlg.DisconnectAction->Enabled);
    EXPECT_EQ(dlg.ConnectionView->Items(0)->SubItems[0], "A");
    // Rename, then close with Escape: the new name is saved.
    Select(dlg, "Zed");
    dlg.RenameAction->Execute();
    dlg.ActionList->UpdateActions();
    // While a caption is being edited the button must not be the default one, or Enter would
    // connect instead of finishing the name.
    EXPECT_FALSE(dlg.ConnectButton->Default);
    dlg.ConnectionView->EndEdit("Beta");
    dlg.ActionList->UpdateActions();
    EXPECT_TRUE(dlg.ConnectButton->Default);
    // Names an INI section could not hold are refused.
    dlg.RenameAction->Execute();
    dlg.ConnectionView->EndEdit("a]b");
    // The refused name leaves "Beta" in place, and the earlier rename has already moved it to
    // second position.
    EXPECT_EQ(Captions(dlg), "Alpha(1) Beta(1) One(1) Two*(2) ");
  });
  // Closing with Escape returns false, yet the rename is kept in the file.
  EXPECT_FALSE(s.model->ShowConnectionManager());
  EXPECT_EQ(h.shown, 1);
  EXPECT_EQ(h.errors, std::vector<std::string>{"Недопустимое имя соединения \"a]b\""});
  const std::string text = ReadText(s.ini);
  EXPECT_NE(text.find("[Connection-Beta]"), std::string::npos);
  EXPECT_EQ(text.find("[Connection-Zed]"), std::string::npos);
  EXPECT_EQ(s.Default(), "Two");

  // Without a default definition nothing can be copied.
  TShop none("");
  h.Script([&](TConnectionManagerDlg& dlg) {
    EXPECT_EQ(dlg.CurrentConnectionDef(), nullptr);
    Select(dlg, "One");
    EXPECT_TRUE(dlg.BuildAction->Enabled);
    EXPECT_FALSE(dlg.BuildAndCopyDataAction->Enabled);
  });
  none.model->ShowConnectionManager();
}

TEST(ConnectionManager, NewDeleteAndAPackageWithoutAdapter) {
  TShop s;
  THooks h;
  // A shared library that registers no adapter: the SQLite library itself.
  std::string chosen = vcl::GetModuleFileName(vcl::FindHInstance(reinterpret_cast<const void*>(&sqlite3_libversion)));
  const std::string chosenName = chosen.substr(chosen.rfind('/') + 1);
  // Captures chosen by reference, so the script can switch the picked file between two executions
  // of NewAction.
  vcl::OpenDialogHook() = [&](vcl::TOpenDialog& d) {
    d.FileName = chosen;
    return true;
  };
  h.Script([&](TConnectionManagerDlg& dlg) {
    dlg.NewAction->Execute();
    // The library without an adapter adds nothing: the three definitions of TShop remain.
    EXPECT_EQ(dlg.ConnectionDefs().Count(), 3);
    chosen = ZB_SQLITE_PACKAGE;
    dlg.NewAction->Execute();
    dlg.NewAction->Execute();
    ASSERT_EQ(dlg.ConnectionDefs().Count(), 5);
    // The first new definition takes the plain name, and the second gets the number 2 because that
    // name is taken.
    EXPECT_EQ(dlg.ConnectionDefs()[4]->Name, "Новое соединение 2");
    EXPECT_EQ(dlg.ConnectionDefs()[4]->AdapterName, "TzbSQLiteAdapter");
    ASSERT_TRUE(dlg.ConnectionView->IsEditing());
    // Ends the edit that NewAction started on the newest definition. Only that one becomes
    // "Local"; the other keeps its generated name.
    dlg.ConnectionView->EndEdit("Local");
    Select(dlg, "Zed");
    // With No the definition survives, so the second attempt asks again. That is why the same
    // question is expected twice in boxes.
    h.answer = vcl::mrNo;
    dlg.DeleteAction->Execute();
    h.answer = vcl::mrYes;
    dlg.DeleteAction->Execute();
    EXPECT_EQ(Captions(dlg), "Local(1) One*(2) Two(1) Новое соединение(1) ");
  });
  s.model->ShowConnectionManager();
  EXPECT_EQ(h.errors, std::vector<std::string>{"Пакет " + chosenName + " не содержит реализации адаптера БД"});
  EXPECT_EQ(h.boxes, (std::vector<std::string>{"Удалить соединение \"Zed\"?", "Удалить соединение \"Zed\"?"}));
  const std::string text = ReadText(s.ini);
  EXPECT_NE(text.find("[Connection-Local]"), std::string::npos);
  EXPECT_EQ(text.find("[Connection-Zed]"), std::string::npos);
}

TEST(ConnectionManager, ConnectMakesTheOnlyDefaultAndCompletesTheOpen) {
  TShop s;
  THooks h;
  // With these options a single Open shows the dialog, and after the connection creates the
  // missing tables.
  s.model->SetOptions(zb::ModelOptions({zb::moAutoShowConnectionManager, zb::moAutoGenerateDatabase}));
  h.Script([&](TConnectionManagerDlg& dlg) {
    Select(dlg, "Two");
    dlg.ConnectionView->DblClick();
  });
  s.model->Open();
  EXPECT_TRUE(s.model->Active());
  EXPECT_FALSE(zb::Connecting);
  // One "before" and one "after" show that connecting from the dialog completes the pending Open
  // rather than starting a second one.
  EXPECT_EQ(s.events, (std::vector<std::string>{"before", "generate", "after"}));
  EXPECT_EQ(s.Default(), "Two");
  // Equal first and last positions mean that the key does not occur twice. Both would also be
  // equal with no occurrence, but the check of Default above rules that out.
  EXPECT_EQ(ReadText(s.ini).find("IsDefault"), ReadText(s.ini).rfind("IsDefault"));
  EXPECT_EQ(zbtest::SqliteColumn(s.db2, "SELECT count(*) FROM sqlite_master WHERE name = 'Items'"), "1");
  s.model->Close();

  // A failed connection leaves the dialog open and Connecting false; the next
  // Open shows the dialog again.
  std::ofstream(s.ini, std::ios::app) << "[Connection-Bad]\nModelName=Shop\nPackageName=zembra-sqlite\nAdapterName=TNone\n";
  h.Script([&](TConnectionManagerDlg& dlg) {
    Select(dlg, "Bad");
    dlg.ConnectAction->Execute();
    // Still mrNone after the failure, so the hook closes the dialog with Escape, and the Open that
    // waits for it raises its own error.
    EXPECT_EQ(dlg.ModalResult, vcl::mrNone);
    EXPECT_FALSE(zb::Connecting);
  });
  EXPECT_EQ(zbtest::RaisedText([&] { s.model->Open(); }), "Соединение с базой данных не было установлено");
  EXPECT_EQ(h.errors, std::vector<std::string>{"Адаптер TNone не был зарегистрирован"});
  // An empty script just closes the dialog. The count of 3 below proves that this Open showed it
  // again after the failure.
  h.Script([](TConnectionManagerDlg&) {});
  EXPECT_NE(zbtest::RaisedText([&] { s.model->Open(); }), "");
  EXPECT_EQ(h.shown, 3);
  // The failed Connect made Bad the default; closing without OK kept that.
  EXPECT_EQ(s.Default(), "Bad");
}

TEST(ConnectionManager, BuildAndCopyIntoAnotherDatabaseAndNeverOntoItself) {
  TShop s;
  THooks h;
  // The active database One holds two items.
  s.model->Open();
  s.model->GenerateDatabase(true, nullptr);
  for (const char* name : {"Lamp", "Desk"})
    s.model->ObjectSpace()->CreateObject("A::Item")->GetProperties("Name")->SetAsString(name);
  int32_t steps = 0;
  h.Script([&](TConnectionManagerDlg& dlg) {
    Select(dlg, "One");
    // Refused before any question is asked: the error is recorded, but boxes holds no entry for
    // "One".
    dlg.BuildAndCopyDataAction->Execute();
    Select(dlg, "Two");
    dlg.BuildAction->Execute();
    // Building closes the model, and the new table in Two exists but has no rows yet.
    EXPECT_FALSE(s.model->Active());
    EXPECT_EQ(zbtest::SqliteColumn(s.db2, "SELECT count(*) FROM Items"), "0");
    // Counts only those message pumps during which the bar is showing, so steps proves that
    // progress was visible while the copy ran.
    vcl::Application().OnProcessMessages = [&] { steps += dlg.ProgressBar->Visible() ? 1 : 0; };
    dlg.BuildAndCopyDataAction->Execute();
    // The lambda refers to the dialog and must not outlive it. THooks does not clear this handler,
    // so it is done here.
    vcl::Application().OnProcessMessages = nullptr;
    EXPECT_FALSE(dlg.ProgressBar->Visible());
    EXPECT_TRUE(dlg.BuildAction->Visible);
    // The position stays after the bar is hidden, which shows that progress did reach it.
    EXPECT_GT(dlg.ProgressBar->Position(), 0);
  });
  s.model->ShowConnectionManager();
  EXPECT_EQ(h.errors, std::vector<std::string>{
                          "Соединение \"One\" указывает на активную БД: скопировать данные в нее саму нельзя"});
  EXPECT_EQ(h.boxes, (std::vector<std::string>{"Подтверждение: Сформировать структуру базы данных?",
                                               "Подтверждение: Скопировать данные из активной БД в \"Two\" ?"}));
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(zbtest::SqliteColumn(s.db2, "SELECT Name FROM Items ORDER BY Name"), "Desk,Lamp");
  // The source keeps its rows; the two names are joined by a comma in the result.
  EXPECT_EQ(zbtest::SqliteColumn(s.db1, "SELECT Name FROM Items ORDER BY Name"), "Desk,Lamp");
  // The model has its connection back, and no progress handler.
  EXPECT_EQ(s.model->DatabaseConnection(), s.connection);
  EXPECT_EQ(s.model->DatabaseAdapter(), nullptr);
  EXPECT_FALSE(s.model->OnGenerateDatabaseProgress);
  EXPECT_EQ(s.Default(), "One");

  // A handler of the host stays in place; an adapter set directly comes back.
  zbtest::TAdapterPtr direct = zbtest::OpenSQLite(s.dir.File("direct.db"), {}, false);
  s.model->SetDatabaseAdapter(direct.get());
  int32_t hostSteps = 0;
  // Set before the dialog is shown, to check that the dialog neither replaces the handler during a
  // build nor clears it afterwards.
  s.model->OnGenerateDatabaseProgress = [&](TzbModel*, int32_t, int32_t) { ++hostSteps; };
  h.Script([&](TConnectionManagerDlg& dlg) {
    Select(dlg, "Two");
    dlg.BuildAction->Execute();
    EXPECT_FALSE(dlg.ProgressBar->Visible());
  });
  // The model enters the dialog with a direct adapter and no connection component, and the checks
  // below expect exactly that state back.
  s.model->SetDatabaseConnection(nullptr);
  s.model->SetDatabaseAdapter(direct.get());
  // The dialog needs the connection component to reach the definitions.
  zb::ShowConnectionManager(s.model, s.connection);
  EXPECT_GT(hostSteps, 0);
  EXPECT_EQ(s.model->DatabaseAdapter(), direct.get());
  EXPECT_EQ(s.model->DatabaseConnection(), nullptr);
  EXPECT_TRUE(s.model->OnGenerateDatabaseProgress);
}

}  // namespace

// Another definition of the active database, its lines in another order or
// without the model's line (as a new one has them), is the active database too.
TEST(ConnectionManager, CopyOntoTheActiveDatabaseUnderAnotherDefinitionIsRefused) {
  TShop s;
  THooks h;
  {
    // The inner block closes the stream, so the added section is in the file before the model
    // opens its connection.
    std::ofstream ini(s.ini, std::ios::binary | std::ios::app);
    // Same database as One, but with the Database line first, so comparing the lines in order
    // would miss the match.
    ini << "[Connection-Again]\nDatabase=" << s.db1
        << "\nModelName=Shop\nPackageName=zembra-sqlite\nAdapterName=TzbSQLiteAdapter\n";
  }
  s.model->Open();
  s.model->GenerateDatabase(true, nullptr);
  s.model->ObjectSpace()->CreateObject("A::Item")->GetProperties("Name")->SetAsString("Lamp");
  h.Script([&](TConnectionManagerDlg& dlg) {
    Select(dlg, "Again");
    dlg.BuildAndCopyDataAction->Execute();
    // A new definition carries no model line.
    auto* fresh = new zb::TzbConnectionDef;
    fresh->Name = "Fresh";
    fresh->PackageName = "zembra-sqlite";
    fresh->AdapterName = "TzbSQLiteAdapter";
    // The database path is the only parameter given; there is no ModelName line to compare.
    fresh->Params().Add("Database=" + s.db1);
    dlg.ConnectionDefs().Add(fresh);
    // The definition was added directly to the list, so the view has to be rebuilt to show it.
    dlg.ShowConnectionDefs();
    Select(dlg, "Fresh");
    dlg.BuildAndCopyDataAction->Execute();
  });
  s.model->ShowConnectionManager();
  EXPECT_EQ(h.errors,
            (std::vector<std::string>{
                "Соединение \"Again\" указывает на активную БД: скопировать данные в нее саму нельзя",
                "Соединение \"Fresh\" указывает на активную БД: скопировать данные в нее саму нельзя"}));
  // Both refusals come before the confirmation question, and the single row in the database shows
  // that nothing was copied or lost.
  EXPECT_TRUE(h.boxes.empty());
  EXPECT_EQ(zbtest::SqliteColumn(s.db1, "SELECT Name FROM Items"), "Lamp");
}
