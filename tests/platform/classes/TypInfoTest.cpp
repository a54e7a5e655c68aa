// Property tables, access by property name, and the class registry.
#include <gtest/gtest.h>

#include "platform/classes/TypInfo.h"
#include "tests/support/StreamingSamples.h"

namespace {

using sample::TSample;

TEST(TypInfo, PropertyTableInDeclarationOrderWithTypes) {
  struct {
    const char* Name;
    vcl::TTypeKind Kind;
    const char* TypeName;
  } expected[] = {
      {"Name", vcl::TTypeKind::tkLString, "string"},  // TComponent's, first
      {"Count", vcl::TTypeKind::tkInteger, "Integer"},
      {"Always", vcl::TTypeKind::tkInteger, "Integer"},
      {"Big", vcl::TTypeKind::tkInt64, "Int64"},
      {"Flag", vcl::TTypeKind::tkEnumeration, "Boolean"},
      {"Color", vcl::TTypeKind::tkEnumeration, "TColor"},
      {"Colors", vcl::TTypeKind::tkSet, "TColors"},
      {"Ratio", vcl::TTypeKind::tkFloat, "Double"},
      {"Caption", vcl::TTypeKind::tkLString, "string"},
      {"Hidden", vcl::TTypeKind::tkInteger, "Integer"},
      {"Lines", vcl::TTypeKind::tkClass, "TStrings"},
      {"Font", vcl::TTypeKind::tkClass, "TFont"},
      {"Parts", vcl::TTypeKind::tkClass, "TCollection"},
      {"Link", vcl::TTypeKind::tkClass, "TComponent"},
      {"Peer", vcl::TTypeKind::tkClass, "TOther"},
      {"ResetParts", vcl::TTypeKind::tkEnumeration, "Boolean"},
      {"OnChange", vcl::TTypeKind::tkMethod, "TNotifyEvent"},
  };
  const auto list = TSample::StaticClass().PropList();
  ASSERT_EQ(list.size(), std::size(expected));
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]->Name, expected[i].Name);
    EXPECT_EQ(list[i]->Kind(), expected[i].Kind) << expected[i].Name;
    EXPECT_EQ(list[i]->PropType->Name(), expected[i].TypeName) << expected[i].Name;
  }
  auto s = vcl::CreateUnowned<TSample>();
  EXPECT_EQ(s->ClassName(), "TSample");
  EXPECT_TRUE(s->InheritsFrom(vcl::TComponent::StaticClass()));
  EXPECT_FALSE(s->InheritsFrom(sample::TOther::StaticClass()));
  const vcl::TPropInfo* count = TSample::StaticClass().FindProp("count");
  ASSERT_NE(count, nullptr);
  EXPECT_EQ(count->Default, 0);
  EXPECT_FALSE(TSample::StaticClass().FindProp("Always")->Default.has_value());
  EXPECT_FALSE(TSample::StaticClass().FindProp("Hidden")->IsStored(*s));
  EXPECT_FALSE(TSample::StaticClass().FindProp("Name")->IsStored(*s));
}

TEST(TypInfo, AccessByName) {
  auto s = vcl::CreateUnowned<TSample>();
  vcl::SetOrdProp(*s, "Count", 7);
  EXPECT_EQ(s->Count, 7);
  EXPECT_EQ(vcl::GetOrdProp(*s, "COUNT"), 7);
  vcl::SetEnumProp(*s, "Color", "clgreen");
  EXPECT_EQ(s->Color, sample::clGreen);
  EXPECT_EQ(vcl::GetEnumProp(*s, "Color"), "clGreen");
  vcl::SetStrProp(*s, "Caption", "c");
  EXPECT_EQ(vcl::GetStrProp(*s, "Caption"), "c");
  vcl::SetFloatProp(*s, "Ratio", 2.5);
  EXPECT_EQ(vcl::GetFloatProp(*s, "Ratio"), 2.5);
  vcl::SetStrProp(*s, "Name", "Named");
  EXPECT_EQ(s->Name(), "Named");

  auto* other = vcl::Create<sample::TOther>(s.get());
  auto* same = vcl::Create<TSample>(s.get());
  vcl::SetObjectProp(*s, "Peer", other);
  EXPECT_EQ(s->Peer, other);
  EXPECT_EQ(vcl::GetObjectProp(*s, "Peer"), other);
  EXPECT_THROW(vcl::SetObjectProp(*s, "Peer", same), vcl::EInvalidCast);
  vcl::SetObjectProp(*s, "Peer", nullptr);
  EXPECT_EQ(s->Peer, nullptr);
  EXPECT_EQ(vcl::GetObjectProp(*s, "Font"), &s->Font);

  struct {
    std::function<void()> Call;
    const char* Message;
  } errors[] = {
      {[&] { vcl::GetOrdProp(*s, "Nope"); }, "Unknown property: \"Nope\""},
      {[&] { vcl::GetStrProp(*s, "Count"); }, "Invalid property type: Integer"},
      {[&] { vcl::SetOrdProp(*s, "Caption", 1); }, "Invalid property type: string"},
      {[&] { vcl::SetEnumProp(*s, "Color", "clPink"); }, "Invalid enumeration value: clPink"},
      {[&] { vcl::SetObjectProp(*s, "Font", nullptr); }, "Property Font is read-only"},
      {[&] { vcl::GetObjectProp(*s, "Lines"); }, "Invalid property type: TStrings"},
  };
  for (const auto& e : errors) {
    try {
      e.Call();
      ADD_FAILURE() << e.Message;
    } catch (const vcl::EPropertyError& x) {
      EXPECT_EQ(std::string(x.Message()), e.Message);
    }
  }
}

TEST(TypInfo, EnumerationNames) {
  EXPECT_EQ(vcl::GetEnumName(sample::ColorType(), 2), "clBlue");
  EXPECT_EQ(vcl::GetEnumName(sample::ColorType(), 3), "");
  EXPECT_EQ(vcl::GetEnumName(sample::ColorType(), -1), "");
  EXPECT_EQ(vcl::GetEnumValue(vcl::TypeInfoBoolean(), "TRUE"), 1);
  EXPECT_EQ(vcl::GetEnumValue(sample::ColorType(), "blue"), -1);
}

TEST(TypInfo, ClassRegistryByName) {
  vcl::RegisterClass(TSample::StaticClass());
  vcl::RegisterClass(TSample::StaticClass());  // harmless
  EXPECT_EQ(vcl::GetClass("tsample"), &TSample::StaticClass());
  EXPECT_EQ(vcl::GetClass("TNothing"), nullptr);
  try {
    vcl::FindClass("TNothing");
    ADD_FAILURE();
  } catch (const vcl::EClassNotFound& e) {
    EXPECT_EQ(std::string(e.Message()), "Class TNothing not found");
  }
  // Another class of the same name is refused.
  static const vcl::TClassInfo impostor(std::type_identity<sample::TOther>{}, "TSample",
                                        &vcl::TComponent::StaticClass(),
                                        [](vcl::TPropertyTable<sample::TOther>&) {});
  EXPECT_THROW(vcl::RegisterClass(impostor), vcl::EFilerError);
  vcl::UnRegisterClass(impostor);  // not the registered one: nothing happens
  EXPECT_EQ(vcl::GetClass("TSample"), &TSample::StaticClass());

  // The factory makes a complete component in its owner.
  auto owner = vcl::CreateUnowned<sample::TOther>();
  vcl::TComponent* c = vcl::FindClass("TSample").NewComponent(owner.get());
  EXPECT_EQ(c->Owner(), owner.get());
  EXPECT_EQ(c->ClassName(), "TSample");
  EXPECT_THROW(sample::TPart::StaticClass().NewComponent(owner.get()), vcl::EClassNotFound);
  EXPECT_FALSE(sample::TFont::StaticClass().IsComponentClass());

  vcl::UnRegisterClass(TSample::StaticClass());
  EXPECT_EQ(vcl::GetClass("TSample"), nullptr);
  vcl::RegisterClass(TSample::StaticClass());
}

}  // namespace
