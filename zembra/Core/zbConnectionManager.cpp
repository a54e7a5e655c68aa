/*
 * Runs a modal form where the connection definitions of one model are listed, edited, saved and
 * used to open or rebuild a database. The form owns the definitions, and the list items point to
 * them through raw pointers in Data, so an item has to go before its definition does. FormShow
 * loads the definitions and the actions change them in memory. The file is written by Connect
 * before it reopens the model, or by FormClose when the dialog ends without OK. Building a
 * database lends the model a temporary adapter and then puts the former one back.
 */
#include "zembra/Core/zbConnectionManager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/win/Packages.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

// Connect sets this around the reopening of the model, and ShowConnectionManager reads it, so a
// request for the dialog made during that time is answered with true instead of a second dialog.
bool Connecting = false;

namespace {

// Indexes into ConnectionImages. Its count of 3 covers 0 to 2, and the list uses no image 0.
constexpr int32_t kImageConnection = 1;
constexpr int32_t kImageDefault = 2;

// Gives the part after the last slash, so "/opt/lib/a.so" becomes "a.so"; a path without a slash
// comes back whole.
std::string FileNameOnly(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A failure of an action goes to the application's handler; the dialog stays.
template <class F>
void Guarded(vcl::TObject* sender, F&& f) {
  // Exceptions derived from std::exception stop here; anything else passes on to the caller.
  try {
    f();
  } catch (const std::exception& e) {
    vcl::Application().HandleException(sender, e);
  }
}

// The adapter's parameters as a set: the order of the lines, blanks around
// names and values, the letter case of names and the model's own line (which
// a definition not yet saved lacks) make no other database.
std::vector<std::pair<std::string, std::string>> ParamSet(const vcl::TStringList& params) {
  std::vector<std::pair<std::string, std::string>> set;
  for (int32_t i = 0; i < params.Count(); ++i) {
    const std::string& line = params[i];
    // The first '=' divides the line, so "Path=a=b" has the key PATH and the value "a=b". A line
    // without '=' is a key with an empty value.
    const size_t eq = line.find('=');
    const std::string key = vcl::UpperCase(Trim(eq == std::string::npos ? line : line.substr(0, eq)));
    if (key.empty() || key == "MODELNAME") continue;
    set.emplace_back(key, eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1)));
  }
  // Sorting makes the comparison in SameParams independent of line order. Repeated keys stay as
  // separate pairs, so a line given twice differs from the same line given once.
  std::sort(set.begin(), set.end());
  return set;
}

// For example, "Server=db1", "Path=x" equals "path = x", "SERVER=db1", while "Path=X" differs from
// "Path=x" because values keep their letter case.
bool SameParams(const vcl::TStringList& a, const vcl::TStringList& b) { return ParamSet(a) == ParamSet(b); }

}  // namespace

TConnectionManagerDlg::TConnectionManagerDlg(vcl::TComponent* owner) : vcl::TForm(owner) {
  SetCaption("Менеджер соединений с БД");
  ClientWidth = 422;
  ClientHeight = 264;
  BorderStyle = vcl::TFormBorderStyle::bsSingle;
  Position = vcl::TPosition::poScreenCenter;
  // The form sees a key before the focused control does; FormKeyPress needs this to catch Escape
  // while the list has the focus.
  KeyPreview = true;

  ConnectionImages = new vcl::TImageList(this);
  ConnectionImages->Count = 3;  // item images 1 (a definition) and 2 (the default one)
  ActionList = new vcl::TActionList(this);
  ActionList->OnUpdate = [this](vcl::TAction* a, bool& handled) { ActionListUpdate(a, handled); };
  using D = TConnectionManagerDlg;
  NewAction = MakeAction("&Добавить", "", vcl::ShortCut('N', vcl::scCtrl), &D::NewActionExecute);
  DeleteAction = MakeAction("&Удалить", "Delete", vcl::ShortCut('D', vcl::scCtrl), &D::DeleteActionExecute);
  EditAction = MakeAction("&Настроить", "Edit", vcl::ShortCut('E', vcl::scCtrl), &D::EditActionExecute);
  RenameAction = MakeAction("&Rename", "Rename", vcl::ShortCut(vcl::VK_F2, 0), &D::RenameActionExecute);
  ConnectAction = MakeAction("&Соединиться", "Connect", 0, &D::ConnectActionExecute);
  DisconnectAction = MakeAction("&Отключиться", "Disconnect", 0, &D::DisconnectActionExecute);
  BuildAction = MakeAction("С&формировать БД", "Build", vcl::ShortCut('B', vcl::scCtrl), &D::BuildActionExecute);
  BuildAndCopyDataAction = MakeAction("Скопировать данные", "", 0, &D::BuildAndCopyDataActionExecute);

  ConnectionView = new vcl::TListView(this);
  ConnectionView->SetBounds(8, 8, 313, 218);
  ConnectionView->ViewStyle = vcl::TViewStyle::vsReport;
  ConnectionView->Columns = {{"Имя соединения", 50, true}, {"Адаптер БД", 146, false}};
  ConnectionView->ColumnClick = false;
  ConnectionView->HideSelection = false;
  ConnectionView->SmallImages = ConnectionImages;
  // Items are sorted by caption, so an item's index need not match the index of its definition.
  // Lookups therefore go through Data and FindData, never through the position.
  ConnectionView->SetSortType(vcl::TSortType::stText);
  ConnectionView->OnDblClick = [this](vcl::TObject* s) { ConnectionViewDblClick(s); };
  ConnectionView->OnCustomDrawItem = [this](vcl::TObject* s, vcl::TListItem* i, vcl::TItemDrawStyle& st) {
    ConnectionViewCustomDrawItem(s, i, st);
  };
  ConnectionView->OnEdited = [this](vcl::TObject* s, vcl::TListItem* i, std::string& t) {
    ConnectionViewEdited(s, i, t);
  };
  Button1 = MakeButton(328, 8, 90, 25, NewAction);
  Button3 = MakeButton(328, 40, 90, 25, DeleteAction);
  Button2 = MakeButton(328, 72, 90, 25, EditAction);
  ConnectButton = MakeButton(327, 168, 90, 25, ConnectAction);
  ConnectButton->Default = true;
  Button4 = MakeButton(327, 200, 90, 25, DisconnectAction);
  BuildButton = MakeButton(8, 232, 138, 25, BuildAction);
  Button5 = MakeButton(151, 231, 138, 25, BuildAndCopyDataAction);
  // The label and the bar share the strip of the two build buttons: the bar spans 237 to 254
  // vertically, the buttons about 231 to 257. They start hidden, and GenerateDatabase shows one
  // pair at a time.
  ProgressLabel = new vcl::TLabel(this);
  ProgressLabel->SetBounds(8, 237, 0, 0);
  ProgressLabel->SetCaption("Обработано таблиц");
  ProgressLabel->Hide();
  ProgressBar = new vcl::TProgressBar(this);
  ProgressBar->SetBounds(136, 237, 278, 17);
  ProgressBar->Step = 1;
  ProgressBar->Hide();
  OpenDialog = new vcl::TOpenDialog(this);
  OpenDialog->Title = "Выбор файла пакета адаптера";
  OpenDialog->Filter = "Файлы пакетов (*.so)|*.so|Все файлы (*)|*";
  OpenDialog->DefaultExt = "so";
  OpenDialog->Options |= vcl::OpenOption(vcl::ofFileMustExist);

  // The definitions list exists from FormCreate until FormDestroy, not from the constructor on, so
  // code that may run outside that span has to test it for null, as ActionListUpdate does.
  OnCreate = [this](vcl::TObject* s) { FormCreate(s); };
  OnDestroy = [this](vcl::TObject* s) { FormDestroy(s); };
  OnShow = [this](vcl::TObject* s) { FormShow(s); };
  OnClose = [this](vcl::TObject* s, vcl::TCloseAction& a) { FormClose(s, a); };
  OnKeyPress = [this](vcl::TObject* s, char& k) { FormKeyPress(s, k); };
}

TConnectionManagerDlg::~TConnectionManagerDlg() = default;

// Creates an action owned by the form and binds it to a member function. The handler goes through
// Guarded, so an Execute method may simply throw: the error is reported and the dialog stays open.
vcl::TAction* TConnectionManagerDlg::MakeAction(const std::string& caption, const std::string& hint,
                                                vcl::TShortCut shortCut,
                                                void (TConnectionManagerDlg::*execute)(vcl::TObject*)) {
  auto* a = new vcl::TAction(this);
  a->Caption = caption;
  a->Hint = hint;
  a->ShortCutKey = shortCut;
  a->OnExecute = [this, execute](vcl::TObject* s) { Guarded(s, [&] { (this->*execute)(s); }); };
  a->SetActionList(ActionList);
  return a;
}

vcl::TButton* TConnectionManagerDlg::MakeButton(int32_t left, int32_t top, int32_t width, int32_t height,
                                                vcl::TAction* action) {
  auto* b = new vcl::TButton(this);
  b->SetBounds(left, top, width, height);
  b->SetAction(action);
  return b;
}

void TConnectionManagerDlg::FormCreate(vcl::TObject*) { FConnectionDefs = std::make_unique<TzbConnectionDefs>(); }

// The items go first because their Data points into the definitions that the reset frees.
void TConnectionManagerDlg::FormDestroy(vcl::TObject*) {
  if (ConnectionView) ConnectionView->ClearItems();
  FConnectionDefs.reset();
}

TzbConnectionDef* TConnectionManagerDlg::CurrentConnectionDef() const {
  vcl::TListItem* item = ConnectionView->Selected();
  return item ? static_cast<TzbConnectionDef*>(item->Data) : nullptr;
}

// Null, or a definition that has no item, clears both the selection and the focus.
void TConnectionManagerDlg::SetCurrentConnectionDef(TzbConnectionDef* value) {
  vcl::TListItem* item = value ? ConnectionView->FindData(value) : nullptr;
  ConnectionView->SetSelected(item);
  ConnectionView->SetItemFocused(item);
}

// Needs the model and the connection to be set before the form is shown, since both are used here
// without a test. The default definition is selected when no item has the focus yet.
void TConnectionManagerDlg::FormShow(vcl::TObject*) {
  FConnection->LoadConnections(FModel, *FConnectionDefs);
  ShowConnectionDefs();
  TzbConnectionDef* def = FConnectionDefs->DefaultConnection();
  if (ConnectionView->ItemCount() > 0 && !ConnectionView->ItemFocused() && def && ConnectionView->FindData(def))
    SetCurrentConnectionDef(def);
}

// Rebuilds the list from the definitions and selects the former current definition again if it
// still exists. It has to be called after a change to the definitions that the list should show.
void TConnectionManagerDlg::ShowConnectionDefs() {
  TzbConnectionDef* current = CurrentConnectionDef();
  ConnectionView->BeginUpdate();
  // Ends the update on every way out, including an exception while items are being added;
  // otherwise the list would stay locked in its update state.
  struct TEnd {
    vcl::TListView* V;
    ~TEnd() { V->EndUpdate(); }
  } end{ConnectionView};
  ConnectionView->ClearItems();
  for (int32_t i = 0; i < FConnectionDefs->Count(); ++i) {
    TzbConnectionDef* def = FConnectionDefs->Items(i);
    vcl::TListItem* item = ConnectionView->AddItem();
    item->ImageIndex = def->IsDefault ? kImageDefault : kImageConnection;
    item->SetCaption(def->Name);
    item->Data = def;
    item->SubItems.Add(def->AdapterName);
  }
  // The remembered pointer may belong to a definition that has been freed meanwhile, so it is
  // looked up by address before anything uses it.
  if (current && FConnectionDefs->IndexOf(current) >= 0) SetCurrentConnectionDef(current);
}

// With a definition given, that one becomes the sole default; with null the default flags are
// written as they are. Connect uses the first form, FormClose the second.
void TConnectionManagerDlg::SaveConnections(TzbConnectionDef* DefaultConnectionDef) {
  if (DefaultConnectionDef) {
    for (int32_t i = 0; i < FConnectionDefs->Count(); ++i) FConnectionDefs->Items(i)->IsDefault = false;
    DefaultConnectionDef->IsDefault = true;
  }
  FConnection->SaveConnections(FModel, *FConnectionDefs);
}

std::unique_ptr<TzbConnectionDef> TConnectionManagerDlg::GetConnectionFromPackage(const std::string& FileName) {
  const std::string file = vcl::FindPackageFile(FileName);
  // This has to come before LoadPackage, because loading a shared library already runs its
  // initialization code.
  if (!file.empty()) CheckFileNotWritableByOthers(file);
  const vcl::HMODULE module = vcl::LoadPackage(FileName);
  vcl::TStringList adapters;
  TzbCustomDatabaseAdapter::GetAdaptersFromModule(module, adapters);
  // A library can load and still register no adapter; such a package gives an error instead of a
  // definition without an adapter class.
  if (adapters.Count() == 0)
    vcl::RaiseFmt<vcl::Exception>("Пакет %s не содержит реализации адаптера БД", {FileNameOnly(FileName)});
  auto def = std::make_unique<TzbConnectionDef>();
  def->PackageName = FileName;
  def->AdapterName = adapters[0];
  return def;
}

// Tries the base name, then the name with 2, 3 and so on, ignoring letter case. With "Новое
// соединение" and "Новое соединение 2" in the list the result is "Новое соединение 3". The search
// ends because the list is finite.
std::string TConnectionManagerDlg::FreeNewName() const {
  // Sections are named after connections: a second "Новое соединение" would
  // share the first one's section.
  const std::string base = "Новое соединение";
  for (int32_t n = 1;; ++n) {
    const std::string name = n == 1 ? base : base + " " + std::to_string(n);
    bool taken = false;
    for (int32_t i = 0; i < FConnectionDefs->Count(); ++i)
      if (vcl::SameText(FConnectionDefs->Items(i)->Name, name)) taken = true;
    if (!taken) return name;
  }
}

// A cancelled file dialog changes nothing, and a package that fails to load throws before the list
// is touched. The new definition is written to the file later, by Connect or FormClose.
void TConnectionManagerDlg::NewActionExecute(vcl::TObject*) {
  if (!OpenDialog->Execute()) return;
  std::unique_ptr<TzbConnectionDef> made = GetConnectionFromPackage(OpenDialog->FileName);
  TzbConnectionDef* def = made.get();
  def->Name = FreeNewName();
  // Ownership passes to the list here; def stays usable because the list keeps the same object.
  FConnectionDefs->Add(made.release());
  try {
    ShowConnectionDefs();
    SetCurrentConnectionDef(def);
    if (vcl::TListItem* item = ConnectionView->FindData(def)) item->EditCaption();
  } catch (...) {
    // Undoes the addition. The item is deleted before Remove frees the definition that its Data
    // points to.
    if (ConnectionView->FindData(def)) ConnectionView->DeleteItem(ConnectionView->FindData(def));
    FConnectionDefs->Remove(def);
    throw;
  }
}

bool TConnectionManagerDlg::ConfirmDlg(const std::string& Text) {
  return vcl::MessageDlg(Text, vcl::mtConfirmation, vcl::Buttons({vcl::mbYes, vcl::mbNo})) == vcl::mrYes;
}

// Removes the definition from memory after a confirmation; the file follows at the next save. The
// item goes first, so no item is left pointing to a freed definition.
void TConnectionManagerDlg::DeleteActionExecute(vcl::TObject*) {
  TzbConnectionDef* def = CurrentConnectionDef();
  if (!def || !ConfirmDlg(vcl::Format("Удалить соединение \"%s\"?", {def->Name}))) return;
  ConnectionView->DeleteItem(ConnectionView->FindData(def));
  FConnectionDefs->Remove(def);
  ShowConnectionDefs();
}

// Creates an adapter just for the length of the editing and lets it change the parameters of the
// definition in place. The result tells whether the list needs refreshing.
bool TConnectionManagerDlg::Edit(TzbConnectionDef& ConnectionDef) {
  vcl::TComponentPtr<TzbCustomDatabaseAdapter> adapter(FConnection->LoadDatabaseAdapter(ConnectionDef));
  return adapter->EditConnection(ConnectionDef.Params());
}

void TConnectionManagerDlg::EditActionExecute(vcl::TObject*) {
  TzbConnectionDef* def = CurrentConnectionDef();
  if (def && Edit(*def)) ShowConnectionDefs();
}

// Merely starts the in-place editing; the new name is checked and stored by ConnectionViewEdited.
void TConnectionManagerDlg::RenameActionExecute(vcl::TObject*) {
  if (vcl::TListItem* item = ConnectionView->Selected()) item->EditCaption();
}

void TConnectionManagerDlg::ConnectionViewEdited(vcl::TObject*, vcl::TListItem* Item, std::string& S) {
  // The name becomes an INI section name, which could not hold these; the
  // item keeps its caption.
  if (Trim(S).empty() || S.find(']') != std::string::npos || S.find('\n') != std::string::npos ||
      S.find('\r') != std::string::npos) {
    // The rejected text is copied because S is overwritten with the old caption on the next line,
    // while the message still has to quote it. For "a]b" the item keeps its name and the message
    // shows "a]b".
    const std::string refused = S;
    S = Item->Caption();
    // This event does not come through an action, so it needs its own Guarded to turn the
    // exception into a report.
    Guarded(this, [&] { vcl::RaiseFmt<vcl::Exception>("Недопустимое имя соединения \"%s\"", {refused}); });
    return;
  }
  static_cast<TzbConnectionDef*>(Item->Data)->Name = S;
}

// The chosen definition is saved as the default first, because the default read from the file is
// what an opening model uses. If saving fails, the exception leaves before Close and the model
// stays as it was.
void TConnectionManagerDlg::Connect(TzbConnectionDef& ConnectionDef) {
  SaveConnections(&ConnectionDef);
  FModel->Close();
  Connecting = true;
  // Clears the flag even when Open throws; left set, it would make later requests for the dialog
  // return true without showing it.
  struct TReset {
    ~TReset() { Connecting = false; }
  } reset;
  FModel->Open();
}

void TConnectionManagerDlg::ConnectActionExecute(vcl::TObject*) {
  TzbConnectionDef* def = CurrentConnectionDef();
  if (!def) return;
  Connect(*def);
  // Reached only when the model has opened. A failure goes to Guarded instead, and the dialog
  // stays for another choice.
  ModalResult = vcl::mrOk;
}

// Closes the model and shows the plain image on the items. The IsDefault flags stay as they are,
// so the default definition can still serve as the copy source, and the next ShowConnectionDefs
// brings its image back.
void TConnectionManagerDlg::Disconnect() {
  FModel->Close();
  for (int32_t i = 0; i < ConnectionView->ItemCount(); ++i) ConnectionView->Items(i)->ImageIndex = kImageConnection;
}

void TConnectionManagerDlg::DisconnectActionExecute(vcl::TObject*) { Disconnect(); }

void TConnectionManagerDlg::BuildActionExecute(vcl::TObject*) {
  TzbConnectionDef* def = CurrentConnectionDef();
  if (!def) return;
  if (vcl::MessageDlg("Сформировать структуру базы данных?", vcl::mtConfirmation,
                      vcl::Buttons({vcl::mbYes, vcl::mbNo}), "Подтверждение") != vcl::mrYes)
    return;
  Disconnect();
  // Null means that no data is copied into the new tables.
  GenerateDatabase(*def, nullptr);
}

// Copies from the default definition into the selected one. The check against copying a database
// onto itself comes before the question and before Disconnect, so a refusal leaves the model open.
void TConnectionManagerDlg::BuildAndCopyDataActionExecute(vcl::TObject*) {
  TzbConnectionDef* def = CurrentConnectionDef();
  TzbConnectionDef* source = FConnectionDefs->DefaultConnection();
  if (!def || !source) return;
  // Rebuilding the source itself would drop each table before copying it.
  if (def == source || (def->AdapterName == source->AdapterName && SameParams(def->Params(), source->Params())))
    vcl::RaiseFmt<vcl::Exception>("Соединение \"%s\" указывает на активную БД: скопировать данные в нее саму нельзя",
                                  {def->Name});
  if (vcl::MessageDlg("Скопировать данные из активной БД в \"" + def->Name + "\" ?", vcl::mtConfirmation,
                      vcl::Buttons({vcl::mbYes, vcl::mbNo}), "Подтверждение") != vcl::mrYes)
    return;
  Disconnect();
  GenerateDatabase(*def, source);
}

void TConnectionManagerDlg::GenerateDatabase(TzbConnectionDef& TargetConnection, TzbConnectionDef* SourceData) {
  // A handler that the host has already put on the model is kept, and then the dialog shows no
  // progress of its own and leaves its build buttons visible.
  const bool installed = !FModel->OnGenerateDatabaseProgress;
  if (installed) {
    BuildAction->Visible = false;
    BuildAndCopyDataAction->Visible = false;
    ProgressBar->SetPosition(0);
    ProgressBar->Show();
    ProgressLabel->Show();
    // Lets the hidden buttons and the new bar be drawn before the long generation starts.
    vcl::Application().ProcessMessages();
    FModel->OnGenerateDatabaseProgress = [this](TzbModel* m, int32_t step, int32_t max) {
      OnGenerateDatabaseProgress(m, step, max);
    };
  }
  struct TRestore {
    TConnectionManagerDlg& D;
    bool Installed;
    ~TRestore() {
      // Null is the right value to restore, because Installed is true only if no handler was there
      // before.
      if (Installed) D.FModel->OnGenerateDatabaseProgress = nullptr;
      if (D.ProgressBar->Visible()) {
        D.ProgressBar->Hide();
        D.ProgressLabel->Hide();
        D.BuildAction->Visible = true;
        D.BuildAndCopyDataAction->Visible = true;
        vcl::Application().ProcessMessages();
      }
    }
  } restore{*this, installed};
  GenerateDatabaseInternal(TargetConnection, SourceData);
}

void TConnectionManagerDlg::GenerateDatabaseInternal(TzbConnectionDef& TargetConnection,
                                                     TzbConnectionDef* SourceData) {
  // Remembered before the swap, so that the guard below can give the model back what it had.
  TzbCustomDatabaseAdapter* const adapter = FModel->DatabaseAdapter();
  TzbCustomDatabaseConnection* const connection = FModel->DatabaseConnection();
  // The order of these declarations matters, as locals are destroyed in reverse. The source is
  // closed first, then the model gets its former adapter back, and after that the temporary
  // adapters and connections are freed. Declared earlier, the restoring guard would run after
  // target is gone, with the model still holding it.
  vcl::TComponentPtr<TzbDatabaseConnection> targetConnection(vcl::Create<TzbDatabaseConnection>(nullptr));
  vcl::TComponentPtr<TzbDatabaseConnection> sourceConnection;
  vcl::TComponentPtr<TzbCustomDatabaseAdapter> target;
  vcl::TComponentPtr<TzbCustomDatabaseAdapter> source;
  struct TRestore {
    TzbModel* M;
    TzbCustomDatabaseAdapter* A;
    TzbCustomDatabaseConnection* C;
    ~TRestore() {
      // An exception must not leave a destructor, since that would end the process.
      try {
        M->SetDatabaseAdapter(A);
        M->SetDatabaseConnection(C);
      } catch (...) {
        // Closing the generated database failed; the generation's own outcome
        // is the one reported.
      }
    }
  } restore{FModel, adapter, connection};
  // Both adapters are created, and the source opened, before the model is switched over, so a bad
  // package or an unreachable source fails while the model still has its own adapter.
  target.reset(targetConnection->LoadDatabaseAdapter(TargetConnection));
  if (SourceData) {
    sourceConnection.reset(vcl::Create<TzbDatabaseConnection>(nullptr));
    source.reset(sourceConnection->LoadDatabaseAdapter(*SourceData));
    source->OpenDatabase();
  }
  FModel->SetDatabaseAdapter(target.get());
  struct TCloseSource {
    TzbCustomDatabaseAdapter* S;
    ~TCloseSource() {
      if (S) {
        try {
          S->CloseDatabase();
        } catch (...) {
          // Only read from; nothing is lost.
        }
      }
    }
  } closeSource{source.get()};
  // For a plain build source is empty, so null is passed and nothing is copied.
  FModel->GenerateDatabase(true, source.get());
}

// Takes the maximum on the first call, while the bar is at 0, and then moves one step per call
// without looking at the step number. With a Max of 12 the first call sets the range and moves to
// 1, and the twelfth fills the bar.
void TConnectionManagerDlg::OnGenerateDatabaseProgress(vcl::TObject*, int32_t, int32_t Max) {
  if (ProgressBar->Position() == 0) ProgressBar->SetMax(Max);
  ProgressBar->StepIt();
}

void TConnectionManagerDlg::FormClose(vcl::TObject*, vcl::TCloseAction&) {
  // OK is set after Connect has returned, and Connect has already saved the definitions.
  if (ModalResult == vcl::mrOk) return;
  try {
    SaveConnections(nullptr);
  } catch (const std::exception& e) {
    const auto* ve = dynamic_cast<const vcl::Exception*>(&e);
    // A failed save is shown but does not keep the form open. The message of a vcl::Exception is
    // taken from Message, that of other exceptions from what.
    vcl::MessageDlg("Ошибка сохранения конфигурации: " + (ve ? ve->Message() : std::string(e.what())), vcl::mtError,
                    vcl::Buttons({vcl::mbOK}));
  }
}

// Escape closes the dialog but does not discard the edits: FormClose saves them for any result
// other than OK.
void TConnectionManagerDlg::FormKeyPress(vcl::TObject*, char& Key) {
  if (Key == static_cast<char>(vcl::VK_ESCAPE)) ModalResult = vcl::mrCancel;
}

void TConnectionManagerDlg::ConnectionViewDblClick(vcl::TObject*) {
  // Brings Enabled up to date with the present selection, so a double click on the empty area does
  // not start a connection.
  ConnectAction->Update();
  if (ConnectAction->Enabled) ConnectAction->Execute();
}

void TConnectionManagerDlg::ConnectionViewCustomDrawItem(vcl::TObject*, vcl::TListItem* Item,
                                                         vcl::TItemDrawStyle& Style) {
  const auto* def = static_cast<const TzbConnectionDef*>(Item->Data);
  // Bold follows the default flag, not the image, so it remains after Disconnect has reset the
  // images.
  Style.Bold = def && def->IsDefault;
}

// Decides which actions are available: adding always, disconnecting while the model is open,
// copying with both a selection and a default definition as source, and the others with a
// selection.
void TConnectionManagerDlg::ActionListUpdate(vcl::TAction* Action, bool& Handled) {
  const bool selected = ConnectionView->Selected() != nullptr;
  if (Action == NewAction)
    Action->Enabled = true;
  else if (Action == DisconnectAction)
    Action->Enabled = FModel && FModel->Active();
  else if (Action == BuildAndCopyDataAction)
    Action->Enabled = selected && FConnectionDefs && FConnectionDefs->DefaultConnection();
  else
    Action->Enabled = selected;
  // While a caption is being edited, Enter has to finish the edit and not press the connect
  // button.
  ConnectButton->Default = !ConnectionView->IsEditing();
  Handled = true;
}

bool ShowConnectionManager(TzbModel* AModel, TzbDatabaseConnection* AConnection) {
  if (Connecting) return true;
  vcl::TComponentPtr<TConnectionManagerDlg> dlg(vcl::Create<TConnectionManagerDlg>(nullptr));
  // Both have to be set before ShowModal, because FormShow loads the definitions through them.
  dlg->SetModel(AModel);
  dlg->SetConnection(AConnection);
  return dlg->ShowModal() == vcl::mrOk;
}

}  // namespace zb
