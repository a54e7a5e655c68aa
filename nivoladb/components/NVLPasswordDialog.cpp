// The password request over the platform's hook.
#include "nivoladb/components/NVLPasswordDialog.h"

#include "platform/ui/Forms.h"

namespace nvl {

namespace {
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}
}  // namespace

TNVLPassDialog::~TNVLPassDialog() {
  Wipe(FPass);
}

bool TNVLPassDialog::ShowModal() {
  Wipe(FPass);
  if (!vcl::PasswordDialog(lbName, FPass)) return false;
  cbOkClick();
  return true;
}

void TNVLPassDialog::cbOkClick() {
  (void)FDatabase;
}

bool PasswordDialog(vcl::TComponent* database, const std::string& text) {
  TNVLPassDialog dialog(database);
  dialog.lbName = text;
  return dialog.ShowModal();
}

}  // namespace nvl
