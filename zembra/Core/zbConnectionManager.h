// The connection manager dialog, headless: the form holds its controls and
// actions as data, and a host's user interface (or a test) acts on them
// through the platform's modal, file-open and message-box hooks. In it a user
// maintains the connection definitions of one model, chooses the one to
// connect with, and builds the object tables of a database, optionally
// copying the data of the current one.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/ActnList.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "zembra/Core/zbConnection.h"

namespace zb {

// True while the dialog reopens the model for a chosen connection.
extern bool Connecting;

class TConnectionManagerDlg : public vcl::TForm {
 public:
  explicit TConnectionManagerDlg(vcl::TComponent* owner);
  ~TConnectionManagerDlg() override;

  TzbModel* Model() const { return FModel; }
  void SetModel(TzbModel* value) { FModel = value; }
  TzbDatabaseConnection* Connection() const { return FConnection; }
  void SetConnection(TzbDatabaseConnection* value) { FConnection = value; }
  TzbConnectionDefs& ConnectionDefs() { return *FConnectionDefs; }
  // The definition of the selected item, or null; setting selects and
  // focuses its item.
  TzbConnectionDef* CurrentConnectionDef() const;
  void SetCurrentConnectionDef(TzbConnectionDef* value);

  // ---- controls
  vcl::TListView* ConnectionView;
  vcl::TButton* Button1;
  vcl::TButton* Button3;
  vcl::TButton* Button2;
  vcl::TButton* ConnectButton;
  vcl::TButton* Button4;
  vcl::TButton* BuildButton;
  vcl::TButton* Button5;
  vcl::TLabel* ProgressLabel;
  vcl::TProgressBar* ProgressBar;
  vcl::TImageList* ConnectionImages;
  vcl::TOpenDialog* OpenDialog;
  vcl::TActionList* ActionList;
  vcl::TAction* NewAction;
  vcl::TAction* DeleteAction;
  vcl::TAction* EditAction;
  vcl::TAction* RenameAction;
  vcl::TAction* ConnectAction;
  vcl::TAction* DisconnectAction;
  vcl::TAction* BuildAction;
  vcl::TAction* BuildAndCopyDataAction;

  // ---- events
  void FormCreate(vcl::TObject* Sender);
  void FormDestroy(vcl::TObject* Sender);
  void FormShow(vcl::TObject* Sender);
  void FormClose(vcl::TObject* Sender, vcl::TCloseAction& Action);
  void FormKeyPress(vcl::TObject* Sender, char& Key);
  void ConnectionViewDblClick(vcl::TObject* Sender);
  void ConnectionViewCustomDrawItem(vcl::TObject* Sender, vcl::TListItem* Item, vcl::TItemDrawStyle& Style);
  void ConnectionViewEdited(vcl::TObject* Sender, vcl::TListItem* Item, std::string& S);
  void ActionListUpdate(vcl::TAction* Action, bool& Handled);
  void NewActionExecute(vcl::TObject* Sender);
  void DeleteActionExecute(vcl::TObject* Sender);
  void EditActionExecute(vcl::TObject* Sender);
  void RenameActionExecute(vcl::TObject* Sender);
  void ConnectActionExecute(vcl::TObject* Sender);
  void DisconnectActionExecute(vcl::TObject* Sender);
  void BuildActionExecute(vcl::TObject* Sender);
  void BuildAndCopyDataActionExecute(vcl::TObject* Sender);

  // ---- working methods
  void ShowConnectionDefs();
  void SaveConnections(TzbConnectionDef* DefaultConnectionDef);
  // A new definition for the first adapter the package registers.
  std::unique_ptr<TzbConnectionDef> GetConnectionFromPackage(const std::string& FileName);
  bool Edit(TzbConnectionDef& ConnectionDef);
  void Connect(TzbConnectionDef& ConnectionDef);
  void Disconnect();
  void GenerateDatabase(TzbConnectionDef& TargetConnection, TzbConnectionDef* SourceData);
  void GenerateDatabaseInternal(TzbConnectionDef& TargetConnection, TzbConnectionDef* SourceData);
  void OnGenerateDatabaseProgress(vcl::TObject* Sender, int32_t Step, int32_t Max);
  bool ConfirmDlg(const std::string& Text);

 private:
  vcl::TAction* MakeAction(const std::string& caption, const std::string& hint, vcl::TShortCut shortCut,
                           void (TConnectionManagerDlg::*execute)(vcl::TObject*));
  vcl::TButton* MakeButton(int32_t left, int32_t top, int32_t width, int32_t height, vcl::TAction* action);
  std::string FreeNewName() const;
  TzbModel* FModel = nullptr;
  TzbDatabaseConnection* FConnection = nullptr;
  std::unique_ptr<TzbConnectionDefs> FConnectionDefs;
};

// Shows the dialog for the model and its connection; true when it closed with
// OK. While Connecting it returns true at once.
bool ShowConnectionManager(TzbModel* AModel, TzbDatabaseConnection* AConnection);

}  // namespace zb
