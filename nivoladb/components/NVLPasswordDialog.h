// Unit NVLPasswordDialog: the dialog that asks for a database password when the
// engine refuses the one given, headless: it runs through the platform's
// password hook, which answers Cancel by default. The hook always starts from
// an empty field and is never handed the current password.
#pragma once

#include <string>

#include "platform/classes/Components.h"

namespace nvl {

// The dialog's state; one is made and freed per request.
class TNVLPassDialog {
 public:
  explicit TNVLPassDialog(vcl::TComponent* database) : FDatabase(database) {}
  // Wipes the typed text.
  ~TNVLPassDialog();
  TNVLPassDialog(const TNVLPassDialog&) = delete;
  TNVLPassDialog& operator=(const TNVLPassDialog&) = delete;

  // Runs the dialog modally through the platform's hook; true for OK.
  bool ShowModal();
  // OK: writes the typed text into the database's Password.
  void cbOkClick();

  const std::string Caption = "Database authentication";
  // The text shown above the field.
  std::string lbName;

 private:
  vcl::TComponent* FDatabase;
  std::string FPass;
};

// Asks for the password of `database` (a TNVLDatabase) with `text` shown;
// true when the dialog was closed with OK, which has then put the typed text
// into the database's Password. Cancel or closing the window leaves it as it was.
bool PasswordDialog(vcl::TComponent* database, const std::string& text);

}  // namespace nvl
