/*
 * Stores the connection definitions of models in an INI file and turns a model's default
 * definition into a working adapter. A definition is one section, tied to its model by the
 * ModelName key, so several models can share a file. Asking for an adapter loads the model's
 * definitions, picks the default, loads its package, finds the adapter class in the registry and
 * hands over the parameters. The caller owns the adapter and gives it back through
 * ReleaseDatabaseAdapter. Saving replaces all of the model's sections with the list it is given.
 */
#include "zembra/Core/zbConnection.h"

#include <sys/stat.h>

#include "platform/classes/IniFiles.h"
#include "platform/rtl/Conversions.h"
#include "platform/win/Packages.h"
#include "zembra/Core/zbConnectionManager.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

namespace {

const std::string kSectionPrefix = "Connection-";

// The key of a "name=value" line.
std::string KeyOf(const std::string& line) {
  const size_t eq = line.find('=');
  return Trim(eq == std::string::npos ? line : line.substr(0, eq));
}

// Keys that have their own field in a definition and so stay out of its parameters. ModelName is
// not among them: loading leaves it in the parameters, and saving skips it.
bool IsDefinitionKey(const std::string& key) {
  return vcl::SameText(key, "PackageName") || vcl::SameText(key, "AdapterName") || vcl::SameText(key, "IsDefault");
}

}  // namespace

// ---------------------------------------------------------------------------

TzbConnectionDef* TzbConnectionDefs::Items(int32_t index) const {
  if (index < 0 || index >= Count()) vcl::RaiseListIndexError(index);
  return FItems[static_cast<size_t>(index)].get();
}

// Takes ownership of def, so the same pointer must not be added twice or freed by the caller.
int32_t TzbConnectionDefs::Add(TzbConnectionDef* def) {
  FItems.emplace_back(def);
  return Count() - 1;
}

int32_t TzbConnectionDefs::IndexOf(const TzbConnectionDef* def) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)].get() == def) return i;
  return -1;
}

void TzbConnectionDefs::Delete(int32_t index) {
  // Called only for its range check, which raises before erase could get a bad position.
  Items(index);
  FItems.erase(FItems.begin() + index);
}

void TzbConnectionDefs::Remove(TzbConnectionDef* def) {
  const int32_t i = IndexOf(def);
  if (i >= 0) Delete(i);
}

TzbConnectionDef* TzbConnectionDefs::Extract(TzbConnectionDef* def) {
  const int32_t i = IndexOf(def);
  if (i < 0) return nullptr;
  // Released before the erase, which would otherwise destroy the object; the caller owns it from
  // here.
  TzbConnectionDef* d = FItems[static_cast<size_t>(i)].release();
  FItems.erase(FItems.begin() + i);
  return d;
}

TzbConnectionDef* TzbConnectionDefs::DefaultConnection() const {
  for (const auto& d : FItems)
    if (d->IsDefault) return d.get();
  return nullptr;
}

// ---------------------------------------------------------------------------

TShowConnectionManagerProc& ShowConnectionManagerProc() {
  static TShowConnectionManagerProc proc = [](TzbModel* m, TzbDatabaseConnection* c) {
    return zb::ShowConnectionManager(m, c);
  };
  return proc;
}

void CheckFileNotWritableByOthers(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return;  // a missing file is reported by whoever opens it
  // One of the two write bits is enough: mode 0640 passes, 0660 and 0602 raise.
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    vcl::RaiseFmt<vcl::Exception>("Файл %s доступен для записи группе или другим пользователям", {fileName});
}

VCL_DEFINE_CLASS_INFO(TzbDatabaseConnection, TzbCustomDatabaseConnection,
                      [](vcl::TPropertyTable<TzbDatabaseConnection>& p) {
                        p.String("ConnectionFileName", &TzbDatabaseConnection::ConnectionFileName,
                                 &TzbDatabaseConnection::SetConnectionFileName);
                      })

void TzbDatabaseConnection::LoadConnections(TzbModel* AModel, TzbConnectionDefs& AConnections) {
  CheckFileNotWritableByOthers(FConnectionFileName);
  vcl::TIniFile ini(FConnectionFileName);
  AConnections.Clear();
  vcl::TStringList sections;
  ini.ReadSections(sections);
  for (int32_t i = 0; i < sections.Count(); ++i) {
    const std::string& section = sections[i];
    if (ini.ReadString(section, "ModelName", "") != AModel->ModelName()) continue;
    auto def = std::make_unique<TzbConnectionDef>();
    // The prefix is cut off by its length of 11 characters, so "Connection-Main" gives "Main".
    def->Name = section.size() > kSectionPrefix.size() ? section.substr(kSectionPrefix.size()) : std::string();
    def->PackageName = ini.ReadString(section, "PackageName", "");
    def->AdapterName = ini.ReadString(section, "AdapterName", "");
    def->IsDefault = vcl::StrToBool(ini.ReadString(section, "IsDefault", "False"));
    vcl::TStringList lines;
    ini.ReadSectionValues(section, lines);
    for (int32_t j = 0; j < lines.Count(); ++j)
      if (!IsDefinitionKey(KeyOf(lines[j]))) def->Params().Add(lines[j]);
    AConnections.Add(def.release());
  }
}

void TzbDatabaseConnection::SaveConnections(TzbModel* AModel, TzbConnectionDefs& AConnections) {
  CheckFileNotWritableByOthers(FConnectionFileName);
  vcl::TIniFile ini(FConnectionFileName, 0600);
  const std::string& model = AModel->ModelName();
  // Sections are file-wide: a name given twice, or taken by another model's
  // section, would overwrite that definition. The file keeps no blanks at the
  // ends of a section name, so names are compared without them.
  for (int32_t i = 0; i < AConnections.Count(); ++i) {
    // Compared without regard to case as well: "Main" and "main " both come down to the same
    // section and raise. These checks run before the first erase, so a refused save leaves the
    // stored definitions alone.
    const std::string section = Trim(kSectionPrefix + AConnections[i]->Name);
    for (int32_t j = 0; j < i; ++j)
      if (vcl::SameText(Trim(kSectionPrefix + AConnections[j]->Name), section))
        vcl::RaiseFmt<vcl::Exception>("Соединение \"%s\" задано дважды", {AConnections[i]->Name});
    if (ini.SectionExists(section) && ini.ReadString(section, "ModelName", "") != model)
      vcl::RaiseFmt<vcl::Exception>("Соединение \"%s\" уже используется моделью \"%s\"",
                                    {AConnections[i]->Name, ini.ReadString(section, "ModelName", "")});
  }
  // The names are collected first, so erasing sections does not disturb the loop. A definition no
  // longer in the list disappears from the file here.
  vcl::TStringList sections;
  ini.ReadSections(sections);
  for (int32_t i = 0; i < sections.Count(); ++i)
    if (ini.ReadString(sections[i], "ModelName", "") == model) ini.EraseSection(sections[i]);
  for (int32_t i = 0; i < AConnections.Count(); ++i) {
    TzbConnectionDef& def = *AConnections[i];
    const std::string section = kSectionPrefix + def.Name;
    ini.WriteString(section, "ModelName", model);
    ini.WriteString(section, "PackageName", def.PackageName);
    ini.WriteString(section, "AdapterName", def.AdapterName);
    if (def.IsDefault) ini.WriteString(section, "IsDefault", "True");
    vcl::TStringList& params = def.Params();
    // Such a line would overwrite the value just written from the field. The loop runs backwards
    // because Delete shifts the later lines down. This changes the caller's definition too.
    for (int32_t j = params.Count() - 1; j >= 0; --j)
      if (IsDefinitionKey(KeyOf(params[j]))) params.Delete(j);
    for (int32_t j = 0; j < params.Count(); ++j) {
      const std::string& line = params[j];
      const size_t eq = line.find('=');
      const std::string key = KeyOf(line);
      // The model's own key was written above; a stale copy among the
      // parameters would move the section to another model.
      if (vcl::SameText(key, "ModelName")) continue;
      // Only the first equals sign splits the line: "Options=a=b" gives the key Options and the
      // value a=b.
      ini.WriteString(section, key, eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1)));
    }
  }
  ini.UpdateFile();
}

std::unique_ptr<TzbConnectionDef> TzbDatabaseConnection::GetDefaultConnection(TzbModel* AModel) {
  TzbConnectionDefs defs;
  LoadConnections(AModel, defs);
  TzbConnectionDef* d = defs.DefaultConnection();
  // Taken out of the local list, which destroys the definitions left in it on return. The result
  // is null when none is marked as default.
  return std::unique_ptr<TzbConnectionDef>(d ? defs.Extract(d) : nullptr);
}

TzbCustomDatabaseAdapter* TzbDatabaseConnection::LoadDatabaseAdapter(const TzbConnectionDef& ConnectionDef) {
  const std::string file = vcl::FindPackageFile(ConnectionDef.PackageName);
  // The check comes before LoadPackage because loading a package can already run its code.
  if (!file.empty()) CheckFileNotWritableByOthers(file);
  vcl::LoadPackage(ConnectionDef.PackageName);
  const TzbCustomDatabaseAdapterClass* cls = TzbCustomDatabaseAdapter::GetAdapter(ConnectionDef.AdapterName);
  // The adapter has no owner component, so this pointer frees it if SetupConnection raises;
  // release then passes it to the caller.
  vcl::TComponentPtr<TzbCustomDatabaseAdapter> adapter(cls->Create(nullptr));
  adapter->SetupConnection(ConnectionDef.Params());
  return adapter.release();
}

TzbCustomDatabaseAdapter* TzbDatabaseConnection::GetDatabaseAdapter(TzbModel* AModel) {
  std::unique_ptr<TzbConnectionDef> def = GetDefaultConnection(AModel);
  if (!def) throw vcl::Exception("Не указано соединение, используемое по умолчанию");
  return LoadDatabaseAdapter(*def);
}

void TzbDatabaseConnection::ReleaseDatabaseAdapter(TzbCustomDatabaseAdapter* ADatabaseAdapter) {
  if (ADatabaseAdapter) ADatabaseAdapter->Free();
}

bool TzbDatabaseConnection::ShowConnectionManager(TzbModel* AModel) {
  const TShowConnectionManagerProc& proc = ShowConnectionManagerProc();
  if (!proc) throw vcl::Exception("Не определен менеджер соединений");
  return proc(AModel, this);
}

namespace {
// The initialiser runs when the module is loaded and registers the class, so that component
// streaming can find it by name.
const bool kConnectionClassRegistered = [] {
  vcl::RegisterClass(TzbDatabaseConnection::StaticClass());
  return true;
}();
}  // namespace

}  // namespace zb
