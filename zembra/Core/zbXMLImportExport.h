// Unit zbXMLImportExport: the base of the object XML components (export, import
// and schema generation): the document, the run frame with its decimal
// separator, progress with cancel, the conversion of model names into XML names
// and back, and the value texts of attributes.
//
// Values are written without regard to the process's regional settings: dates
// and times in ISO 8601, floats in the shortest form that reads back exactly
// with the component's decimal separator, Booleans as "true" and "false", BLOBs
// (other than memos) as hexadecimal text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/classes/Classes.h"
#include "platform/classes/Components.h"
#include "platform/rtl/Conversions.h"
#include "platform/xml/XMLDoc.h"
#include "zembra/Core/zbComponents.h"
#include "zembra/Core/zbIObjects.h"
#include "zembra/Core/zbModel.h"

namespace zb {

// A run ended by the progress handler.
VCL_EXCEPTION_CLASS(EOperationCanceled, vcl::Exception);

enum TProgressStage : uint8_t { psMain, psAuxilary };

// Done counts from 1; setting Cancel ends the run.
using TProgressEvent =
    std::function<void(vcl::TObject* sender, TProgressStage stage, int32_t done, int32_t max, bool& cancel)>;

// Child element "type" values of attribute elements.
inline constexpr const char* XMLMemoType = "memo";
inline constexpr const char* XMLBlobType = "blob";

class TzbXMLImportExport : public TzbModelClient {
 public:
  explicit TzbXMLImportExport(vcl::TComponent* owner);
  ~TzbXMLImportExport() override;

  // Null before the first Reset or load.
  vcl::TXMLDocument* XMLDocument() const { return FXMLDocument.get(); }
  char DecimalSeparator() const { return FDecimalSeparator; }
  void SetDecimalSeparator(char value) { FDecimalSeparator = value; }
  const std::string& ObjectIdAttributeName() const { return FObjectIdAttributeName; }
  void SetObjectIdAttributeName(const std::string& value) { FObjectIdAttributeName = value; }
  const std::string& RootObjectsTagName() const { return FRootObjectsTagName; }
  void SetRootObjectsTagName(const std::string& value) { FRootObjectsTagName = value; }
  TProgressEvent OnProgress;

  // True when the run ended normally, false when the progress handler cancelled
  // it; any other failure propagates (after AfterExecute(false)).
  bool Execute();

  // Replaces the document by the one read from the stream (encoding detected).
  void LoadFromStream(vcl::TStream& stream);
  void LoadFromFile(const std::string& fileName);
  // Writes the document and starts a fresh one; "Нечего сохранять" without one.
  void SaveToStream(vcl::TStream& stream);
  // Written through a temporary file that replaces the target.
  void SaveToFile(const std::string& fileName);

  // Blanks become "_", then "::" becomes ":".
  static std::string GetValidXMLName(const std::string& name);
  // ":" becomes "::", then "_" becomes a blank.
  static std::string GetOriginalName(const std::string& name);
  // ":" becomes "::" and nothing else (the name as written in the model).
  static std::string GetWrittenName(const std::string& name);

 protected:
  virtual void AfterExecute(bool success);
  virtual void BeforeExecute();
  virtual void DoExecute() = 0;
  // Calls OnProgress with Done = index + 1; a cancel raises EOperationCanceled
  // "Операция отменена на %d".
  virtual void DoProgress(TProgressStage stage, int32_t index, int32_t count);
  // A new empty document, version "1.0", encoding "UTF-8".
  virtual void Reset();

  // The settings of the run: the process's, with the component's decimal
  // separator. The process settings themselves never change.
  const vcl::TFormatSettings& RunSettings() const { return FRunSettings; }

  // The text the format writes for an attribute value; empty for Null.
  std::string AttributeValueText(IzbProperty& property, const TModelAttribute& attribute) const;
  // Sets the property from the text the format wrote (dates also in the
  // process's own format, for older documents); empty text sets Null.
  void SetAttributeValue(IzbProperty& property, const TModelAttribute& attribute, const std::string& text) const;

  // The class of the model with an XML name: looked up as written (":" read as
  // "::"), then with "_" read as a blank. Nil when neither exists.
  TModelObject* FindClassByXMLName(const std::string& xmlName) const;
  static TModelAttribute* FindAttributeByXMLName(const TModelObject& cls, const std::string& xmlName);
  static TModelRelation* FindRelationByXMLName(const TModelObject& cls, const std::string& xmlName);

  // Refuses a class whose members cannot be written: an XML name that is not a
  // valid name, two members with one XML name, a member named like the id
  // attribute.
  void CheckClassXMLNames(const TModelObject& cls) const;
  // Refuses a model the format cannot write: a namespace whose prefix is no
  // valid XML name or one the format uses itself ("xs", "xsi", "xml..."), two
  // namespaces with one prefix, two classes of a namespace with one element
  // name, a class name that is no valid XML name.
  void CheckModelXMLNames() const;

  std::unique_ptr<vcl::TXMLDocument> FXMLDocument;

 private:
  char FDecimalSeparator = '.';
  std::string FObjectIdAttributeName = "ID";
  std::string FRootObjectsTagName = "Objects";
  vcl::TFormatSettings FRunSettings;
};

// The base of schema generators, which an export calls after saving.
class TzbCustomXMLSchemaGenerator : public TzbXMLImportExport {
 public:
  using TzbXMLImportExport::TzbXMLImportExport;
  virtual void GenerateSchema(const std::string& fileName) = 0;
};

// Kinds of attribute values as the format writes them.
enum class TXMLValueKind : uint8_t { Text, Boolean, Float, Date, Time, DateTime, Memo, Blob };
TXMLValueKind XMLValueKind(const TModelAttribute& attribute);

}  // namespace zb
