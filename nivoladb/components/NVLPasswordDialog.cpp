// The password request over the platform's hook.
#include "nivoladb/components/NVLPasswordDialog.h"

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/streams/NVLCipher.h"
#include "platform/ui/Forms.h"

namespace nvl {

TNVLPassDialog::~TNVLPassDialog() { WipeBytes(FPass.data(), FPass.size()); }

bool TNVLPassDialog::ShowModal() {
  WipeBytes(FPass.data(), FPass.size());
  FPass.clear();
  if (!vcl::PasswordDialog(lbName, FPass)) return false;
  cbOkClick();
  return true;
}

void TNVLPassDialog::cbOkClick() {
  if (auto* database = dynamic_cast<TNVLDatabase*>(FDatabase)) database->SetPassword(FPass);
}

bool PasswordDialog(vcl::TComponent* database, const std::string& text) {
  TNVLPassDialog dialog(database);
  dialog.lbName = text;
  return dialog.ShowModal();
}

}  // namespace nvl
