// Unit zbCustomization: lets the user choose which attributes a list shows.
// The component stores nothing itself: it fires load and save hooks at the
// right moments, offers a registry key path, and turns a choice of attributes
// into the attribute list of the exposer behind a bound control, always with
// the required attributes first and never with the ignored ones.
#pragma once

#include <functional>
#include <string>

#include "platform/classes/Lists.h"
#include "zembra/DataSets/zbDataLinks.h"

namespace zb {

// The root of every customization's registry key; empty until the host sets it.
std::string& CustomizationRegistryRootPath();

using TOnGetDataSetEvent = std::function<void(vcl::TObject* Sender, vcl::TComponent* Component, TzbDataSet*& DataSet)>;

class TzbCustomization : public vcl::TComponent {
 public:
  explicit TzbCustomization(vcl::TComponent* owner) : vcl::TComponent(owner) {}

  bool AutoLoad = true;
  bool AutoSave = true;
  std::string RegistryKey;
  vcl::TNotifyEvent AfterCustomization, BeforeCustomization, OnLoad, OnSave;
  TOnGetDataSetEvent OnGetDataSet;
  TzbDataLinks* DataLinks() const { return FDataLinks; }
  void SetDataLinks(TzbDataLinks* value);
  vcl::TComponent* TargetComponent() const { return FTargetComponent; }
  void SetTargetComponent(vcl::TComponent* value);
  vcl::TStringList& IgnoreFields() { return FIgnoreFields; }
  void SetIgnoreFields(const vcl::TStringList& value) { FIgnoreFields.Assign(value); }
  vcl::TStringList& RequiredFields() { return FRequiredFields; }
  void SetRequiredFields(const vcl::TStringList& value) { FRequiredFields.Assign(value); }

  std::string FullRegistryKey() const { return CustomizationRegistryRootPath() + RegistryKey; }
  bool Customization() { return GetCustomization(); }
  void SetCustomization(bool value);
  virtual void LoadSettings();
  virtual void SaveSettings();
  // The chosen attributes become the attribute list of the control's exposer
  // (required ones first, ignored ones left out); an empty list closes it.
  void SelectAttributes(vcl::TComponent* component, const vcl::TStrings& attributes);

  void Loaded() override;
  void Notification(vcl::TComponent* component, vcl::TOperation operation) override;

 protected:
  virtual bool GetCustomization() = 0;

 private:
  TzbDataLinks* FDataLinks = nullptr;
  vcl::TComponent* FTargetComponent = nullptr;
  vcl::TStringList FIgnoreFields;
  vcl::TStringList FRequiredFields;
  bool FSettingsSaved = false;
};

}  // namespace zb
