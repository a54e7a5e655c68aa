// Sample classes with one published property of every kind, for the tests of
// property tables, collections and the component text form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes/Collections.h"
#include "platform/classes/Lists.h"
#include "platform/classes/Streaming.h"

namespace sample {

enum TColor : uint8_t { clRed, clGreen, clBlue };

inline const vcl::TTypeInfo& ColorType() {
  static const vcl::TTypeInfo t = vcl::TTypeInfo::Enumeration("TColor", {"clRed", "clGreen", "clBlue"});
  return t;
}
inline const vcl::TTypeInfo& ColorsType() {
  static const vcl::TTypeInfo t = vcl::TTypeInfo::Set("TColors", ColorType());
  return t;
}

class TSample;

// Another component class, to check the class of references.
class TOther : public vcl::TComponent {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TOther(vcl::TComponent* owner) : vcl::TComponent(owner) {}
};

// A collection item with a nested collection of its own class and a reference.
class TPart : public vcl::TCollectionItem {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TPart(vcl::TCollection* c) : vcl::TCollectionItem(c) {}
  std::string Name;
  int32_t Size = 0;
  vcl::TCollection Children{TPart::StaticClass()};
  vcl::TComponent* Link = nullptr;
  void Assign(const vcl::TPersistent& source) override {
    const auto& p = dynamic_cast<const TPart&>(source);
    Name = p.Name;
    Size = p.Size;
    Children.Assign(p.Children);
    Link = p.Link;
  }
};

// A sub-object written with its property's name as prefix.
class TFont : public vcl::TPersistent {
  VCL_DECLARE_CLASS_INFO

 public:
  std::string Name;
  int32_t Size = 8;
};

class TSample : public vcl::TComponent {
  VCL_DECLARE_CLASS_INFO

 public:
  explicit TSample(vcl::TComponent* owner) : vcl::TComponent(owner) {}

  int32_t Count = 0;     // default 0
  int32_t Always = 0;    // no default: always written
  int64_t Big = 0;       // default 0
  bool Flag = false;     // default False
  TColor Color = clRed;  // default clRed
  uint32_t Colors = 0;   // default []
  double Ratio = 0;
  std::string Caption;
  int32_t Hidden = 0;  // never stored
  vcl::TStringList Lines;
  TFont Font;
  vcl::TCollection Parts{TPart::StaticClass()};
  vcl::TComponent* Link = nullptr;
  TOther* Peer = nullptr;
  vcl::TCollection Extra{TPart::StaticClass()};  // a defined property, written when not empty
  // Writing True empties Parts (a setter that frees objects being read).
  bool ResetParts = false;
  // What Loaded saw.
  bool LoadedCalled = false;
  vcl::TComponent* LinkAtLoaded = nullptr;
  // Offer owned components as children, like a form.
  bool WriteChildren = false;

  void SetLink(vcl::TComponent* c) { Link = c; }
  void SetResetParts(bool v) {
    ResetParts = v;
    if (v) Parts.Clear();
  }
  void Loaded() override {
    vcl::TComponent::Loaded();
    LoadedCalled = true;
    LinkAtLoaded = Link;
  }
  void GetChildren(const std::function<void(vcl::TComponent*)>& proc, vcl::TComponent* root) override {
    if (!WriteChildren) return;
    for (int32_t i = 0; i < ComponentCount(); ++i)
      if (Components(i)->Owner() == root) proc(Components(i));
  }
  void DefineProperties(vcl::TFiler& filer) override {
    filer.DefineProperty(
        "Extra", [this](vcl::TReader& r) { r.ReadCollection(Extra); },
        [this](vcl::TWriter& w) { w.WriteCollection(Extra); }, Extra.Count() > 0);
  }
};

VCL_DEFINE_CLASS_INFO_SPEC(inline, TPart, vcl::TCollectionItem, [](vcl::TPropertyTable<TPart>& p) {
  p.String("Name", &TPart::Name, &TPart::Name);
  p.Integer("Size", &TPart::Size, &TPart::Size).Default(0);
  p.Object("Children", vcl::TCollection::StaticClass(), &TPart::Children, nullptr);
  p.Object("Link", vcl::TComponent::StaticClass(), &TPart::Link, &TPart::Link);
})

VCL_DEFINE_CLASS_INFO_SPEC(inline, TFont, vcl::TPersistent, [](vcl::TPropertyTable<TFont>& p) {
  p.String("Name", &TFont::Name, &TFont::Name);
  p.Integer("Size", &TFont::Size, &TFont::Size).Default(8);
})

VCL_DEFINE_CLASS_INFO_SPEC(inline, TSample, vcl::TComponent, [](vcl::TPropertyTable<TSample>& p) {
  p.Integer("Count", &TSample::Count, &TSample::Count).Default(0);
  p.Integer("Always", &TSample::Always, &TSample::Always);
  p.Int64("Big", &TSample::Big, &TSample::Big).Default(0);
  p.Boolean("Flag", &TSample::Flag, &TSample::Flag).Default(0);
  p.Ordinal("Color", ColorType(), &TSample::Color, &TSample::Color).Default(clRed);
  p.Ordinal("Colors", ColorsType(), &TSample::Colors, &TSample::Colors).Default(0);
  p.Float("Ratio", &TSample::Ratio, &TSample::Ratio);
  p.String("Caption", &TSample::Caption, &TSample::Caption);
  p.Integer("Hidden", &TSample::Hidden, &TSample::Hidden).Stored(false);
  p.Strings("Lines", &TSample::Lines);
  p.Object("Font", TFont::StaticClass(), &TSample::Font, nullptr);
  p.Object("Parts", vcl::TCollection::StaticClass(), &TSample::Parts, nullptr);
  p.Object("Link", vcl::TComponent::StaticClass(), &TSample::Link, &TSample::SetLink);
  p.Object("Peer", TOther::StaticClass(), &TSample::Peer, &TSample::Peer);
  p.Boolean("ResetParts", &TSample::ResetParts, &TSample::SetResetParts).Stored(false);
  p.Event("OnChange");
})

VCL_DEFINE_CLASS_INFO_SPEC(inline, TOther, vcl::TComponent, [](vcl::TPropertyTable<TOther>&) {})

inline TPart* AddPart(vcl::TCollection& c, const std::string& name, int32_t size = 0) {
  auto* p = static_cast<TPart*>(c.Add());
  p->Name = name;
  p->Size = size;
  return p;
}

}  // namespace sample
