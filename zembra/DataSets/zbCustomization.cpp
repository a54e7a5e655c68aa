/*
 * Connects a choice of attributes with the exposer behind a bound control, and fires the load and
 * save hooks. Loaded triggers loading, and Notification triggers saving once destruction has
 * begun. SelectAttributes finds the data set through the data links or the OnGetDataSet hook and
 * then reopens it with the new list.
 */
#include "zembra/DataSets/zbCustomization.h"

namespace zb {

using namespace vcl;

std::string& CustomizationRegistryRootPath() {
  static std::string path;
  return path;
}

void TzbCustomization::SetDataLinks(TzbDataLinks* value) {
  if (value == FDataLinks) return;
  // The free notification makes Notification clear the pointer when the other component is
  // destroyed first.
  if (FDataLinks) FDataLinks->RemoveFreeNotification(this);
  FDataLinks = value;
  if (FDataLinks) FDataLinks->FreeNotification(this);
}

void TzbCustomization::SetTargetComponent(TComponent* value) {
  if (value == FTargetComponent) return;
  if (FTargetComponent) FTargetComponent->RemoveFreeNotification(this);
  FTargetComponent = value;
  if (FTargetComponent) FTargetComponent->FreeNotification(this);
}

// Keeps no state: it only fires the hook for entering or leaving, and GetCustomization of the
// derived class reports the mode.
void TzbCustomization::SetCustomization(bool value) {
  if (value) {
    if (BeforeCustomization) BeforeCustomization(this);
  } else if (AfterCustomization) {
    AfterCustomization(this);
  }
}

void TzbCustomization::LoadSettings() {
  if (OnLoad) OnLoad(this);
}

void TzbCustomization::SaveSettings() {
  if (OnSave) OnSave(this);
}

void TzbCustomization::SelectAttributes(TComponent* component, const TStrings& attributes) {
  TzbDataSet* dataSet = nullptr;
  if (FDataLinks)
    if (TzbDataLink* link = FDataLinks->FindLink(component, nullptr)) {
      dataSet = link->GetDataSet();
      if (dataSet && !dynamic_cast<TzbExposer*>(dataSet)) throw EInvalidCast("Invalid class typecast");
    }
  if (OnGetDataSet) OnGetDataSet(this, component, dataSet);
  if (!dataSet) return;
  // Cast again because the hook may have supplied another data set.
  auto* exposer = dynamic_cast<TzbExposer*>(dataSet);
  if (!exposer) throw EInvalidCast("Invalid class typecast");
  std::string list;
  for (int32_t i = 0; i < FRequiredFields.Count(); ++i) list += ", [" + FRequiredFields[i] + "]";
  for (int32_t i = 0; i < attributes.Count(); ++i)
    if (FIgnoreFields.IndexOf(attributes[i]) < 0) list += ", [" + attributes[i] + "]";
  // Drops the leading ", ": required ID and chosen Name give "[ID], [Name]".
  if (!list.empty()) list.erase(0, 2);
  if (list.empty()) {
    exposer->Close();
    return;
  }
  exposer->SetObjectAttributes(list);
  exposer->Open();
}

void TzbCustomization::Loaded() {
  TComponent::Loaded();
  if (AutoLoad && !IsDesigning()) LoadSettings();
}

void TzbCustomization::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Being destroyed: itself, or with the owner that is removing its components.
  const bool destroying = IsDestroying() || (Owner() && Owner()->IsDestroying());
  if (AutoSave && !IsDesigning() && destroying && !FSettingsSaved) {
    // Set before the call, as more notifications can arrive during destruction; an exception while
    // saving must not interrupt it.
    FSettingsSaved = true;
    try {
      SaveSettings();
    } catch (...) {
    }
  }
  if (operation != opRemove) return;
  if (component == FTargetComponent) FTargetComponent = nullptr;
  if (component == FDataLinks) FDataLinks = nullptr;
}

}  // namespace zb
