// Connection definitions and the connection component. A connection keeps,
// per model, named definitions in an INI file, each naming an adapter package,
// the adapter class that package registers, and the adapter's connection
// parameters; one definition per model is the default. Opening the model
// loads the default definition's package, creates the adapter and hands it its
// parameters.
//
// The file may hold passwords: it is written atomically with mode 0600, and a
// file or package that group or others may write is refused before anything is
// read from it or loaded. No message names a parameter value.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/Lists.h"
#include "zembra/Core/zbComponents.h"

namespace zb {

class TzbConnectionDef {
 public:
  std::string PackageName;
  std::string AdapterName;
  const vcl::TStringList& Params() const { return FParams; }
  vcl::TStringList& Params() { return FParams; }
  void SetParams(const vcl::TStringList& value) { FParams.Assign(value); }
  std::string Name;
  bool IsDefault = false;

 private:
  vcl::TStringList FParams;
};

// An owning list of definitions.
class TzbConnectionDefs {
 public:
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TzbConnectionDef* Items(int32_t index) const;
  TzbConnectionDef* operator[](int32_t index) const { return Items(index); }
  // Takes the definition over.
  int32_t Add(TzbConnectionDef* def);
  // Removes and frees it.
  void Remove(TzbConnectionDef* def);
  void Delete(int32_t index);
  // Takes it out without freeing it; the caller owns it.
  TzbConnectionDef* Extract(TzbConnectionDef* def);
  int32_t IndexOf(const TzbConnectionDef* def) const;
  void Clear() { FItems.clear(); }
  // The first default definition, or null.
  TzbConnectionDef* DefaultConnection() const;

 private:
  std::vector<std::unique_ptr<TzbConnectionDef>> FItems;
};

class TzbDatabaseConnection;

using TShowConnectionManagerProc = std::function<bool(TzbModel* AModel, TzbDatabaseConnection* AConnection)>;
// The connection manager dialog; set to the headless dialog of the library.
TShowConnectionManagerProc& ShowConnectionManagerProc();

class TzbDatabaseConnection : public TzbCustomDatabaseConnection {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TzbDatabaseConnection(vcl::TComponent* owner) : TzbCustomDatabaseConnection(owner) {}

  const std::string& ConnectionFileName() const { return FConnectionFileName; }
  void SetConnectionFileName(const std::string& value) { FConnectionFileName = value; }

  // Replaces AConnections with the definitions of the model, in file order.
  void LoadConnections(TzbModel* AModel, TzbConnectionDefs& AConnections);
  // Rewrites the model's sections; other models' sections stay. Refuses a
  // connection name given twice or used by another model's section.
  void SaveConnections(TzbModel* AModel, TzbConnectionDefs& AConnections);
  // The model's first default definition, owned by the caller; null when none.
  std::unique_ptr<TzbConnectionDef> GetDefaultConnection(TzbModel* AModel);
  // Loads the package (never unloaded), creates its registered adapter
  // without owner and hands it the parameters; the caller owns the adapter.
  TzbCustomDatabaseAdapter* LoadDatabaseAdapter(const TzbConnectionDef& ConnectionDef);

  TzbCustomDatabaseAdapter* GetDatabaseAdapter(TzbModel* AModel) override;
  void ReleaseDatabaseAdapter(TzbCustomDatabaseAdapter* ADatabaseAdapter) override;
  bool ShowConnectionManager(TzbModel* AModel) override;

 private:
  std::string FConnectionFileName;
};

// Refuses a file that group or others may write: such a file could be changed
// to make the process load other code or connect elsewhere.
void CheckFileNotWritableByOthers(const std::string& fileName);

}  // namespace zb
