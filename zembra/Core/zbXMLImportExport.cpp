/*
 * Holds what import and export share: the frame of a run, loading and saving the document, the
 * mapping between model names and XML names, and the conversion of attribute values to text and
 * back. Execute takes a run through BeforeExecute, DoExecute and AfterExecute, which descendants
 * override. BeforeExecute also fixes FRunSettings, which both value conversions read, so they
 * belong after it. AttributeValueText and SetAttributeValue are two halves of one format: both
 * choose the form through XMLValueKind, and a change in one needs its match in the other.
 */
#include "zembra/Core/zbXMLImportExport.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "platform/rtl/DateUtils.h"

namespace zb {

namespace {

// The text to find must not be empty, or the loop would not end.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Steps over the inserted text, so that replacing ":" by "::" does not find its own result
    // again.
    pos += to.size();
  }
  return s;
}

// Pads but never cuts: 5 at width 2 gives "05", 123 stays "123".
std::string Pad(unsigned value, int width) {
  std::string s = std::to_string(value);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

std::string IsoDate(vcl::TDateTime v) {
  uint16_t y, m, d;
  vcl::DecodeDate(v, y, m, d);
  return Pad(y, 4) + "-" + Pad(m, 2) + "-" + Pad(d, 2);
}

std::string IsoTime(vcl::TDateTime v) {
  uint16_t h, n, s, ms;
  vcl::DecodeTime(v, h, n, s, ms);
  std::string r = Pad(h, 2) + ":" + Pad(n, 2) + ":" + Pad(s, 2);
  // Milliseconds appear only when there are any, and with three digits, the one length
  // ParseIsoTime accepts: 5 ms gives ".005".
  if (ms) r += "." + Pad(ms, 3);
  return r;
}

// Reads digits [pos, pos + n) as a number.
bool Digits(const std::string& s, size_t pos, size_t n, unsigned& out) {
  // A text that is too short fails here, before any character is read.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// Checks just the ten characters from pos; what follows them is for the caller to judge.
// Impossible dates such as 2023-02-30 are left to TryEncodeDate to refuse.
bool ParseIsoDate(const std::string& s, size_t pos, vcl::TDateTime& date) {
  unsigned y, m, d;
  if (!Digits(s, pos, 4, y) || s.size() < pos + 10 || s[pos + 4] != '-' || !Digits(s, pos + 5, 2, m) ||
      s[pos + 7] != '-' || !Digits(s, pos + 8, 2, d))
    return false;
  return vcl::TryEncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d), date);
}

// hh:nn:ss with optional .zzz, to the end of the text.
bool ParseIsoTime(const std::string& s, size_t pos, vcl::TDateTime& time) {
  unsigned h, n, sec, ms = 0;
  if (!Digits(s, pos, 2, h) || s.size() < pos + 8 || s[pos + 2] != ':' || !Digits(s, pos + 3, 2, n) ||
      s[pos + 5] != ':' || !Digits(s, pos + 6, 2, sec))
    return false;
  size_t end = pos + 8;
  if (end < s.size()) {
    // For "08:05:09.250" the size is 12 and end is 8, which leaves the 3 digits required.
    // "08:05:09." leaves 0 and is refused.
    if (s[end] != '.' || !Digits(s, end + 1, s.size() - end - 1, ms) || s.size() - end - 1 != 3) return false;
  }
  return vcl::TryEncodeTime(static_cast<uint16_t>(h), static_cast<uint16_t>(n), static_cast<uint16_t>(sec),
                            static_cast<uint16_t>(ms), time);
}

// Only a Time is read without a date. The other kinds take a date alone, which means midnight, or
// a date, "T" and a time. The value is set only on success, so the caller can try another format
// after a failure.
bool ParseIsoDateTime(const std::string& s, TXMLValueKind kind, vcl::TDateTime& value) {
  vcl::TDateTime date = 0, time = 0;
  if (kind == TXMLValueKind::Time) {
    if (!ParseIsoTime(s, 0, time)) return false;
    value = time;
    return true;
  }
  if (!ParseIsoDate(s, 0, date)) return false;
  if (s.size() == 10) {
    value = date;
    return true;
  }
  if (s[10] != 'T' || !ParseIsoTime(s, 11, time)) return false;
  value = vcl::ComposeDateTime(date, time);
  return true;
}

std::string HexText(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(bytes.size() * 2);
  // The unsigned type matters: a negative char would shift to a negative index into digits.
  for (unsigned char c : bytes) {
    r += digits[c >> 4];
    r += digits[c & 15];
  }
  return r;
}

// Reverses HexText and also accepts lines broken by white space: "4 1" becomes "41" and gives the
// byte 65. An odd number of digits or any other character raises an error.
std::string HexBytes(const std::string& text) {
  std::string t;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') t += c;
  if (t.size() % 2) throw vcl::EConvertError("'" + text + "' is not valid hexadecimal data");
  std::string r;
  r.reserve(t.size() / 2);
  for (size_t i = 0; i < t.size(); i += 2) {
    int hi = vcl::HexDigitValue(t[i]), lo = vcl::HexDigitValue(t[i + 1]);
    if (hi < 0 || lo < 0) throw vcl::EConvertError("'" + text + "' is not valid hexadecimal data");
    r += static_cast<char>(hi * 16 + lo);
  }
  return r;
}

}  // namespace

// Memo and blob are asked first, so for them the field type plays no part. A type not listed
// travels as plain text.
TXMLValueKind XMLValueKind(const TModelAttribute& attribute) {
  if (attribute.IsMemo()) return TXMLValueKind::Memo;
  if (attribute.IsBlob()) return TXMLValueKind::Blob;
  vcl::TFieldType ft = vcl::ftUnknown;
  int32_t size = 0;
  attribute.GetFieldDef(ft, size);
  switch (ft) {
    case vcl::ftBoolean: return TXMLValueKind::Boolean;
    case vcl::ftFloat:
    case vcl::ftCurrency:
    case vcl::ftBCD:
    case vcl::ftFMTBcd: return TXMLValueKind::Float;
    case vcl::ftDate: return TXMLValueKind::Date;
    case vcl::ftTime: return TXMLValueKind::Time;
    case vcl::ftDateTime:
    case vcl::ftTimeStamp: return TXMLValueKind::DateTime;
    default: return TXMLValueKind::Text;
  }
}

TzbXMLImportExport::TzbXMLImportExport(vcl::TComponent* owner) : TzbModelClient(owner) {}

TzbXMLImportExport::~TzbXMLImportExport() = default;

// BeforeExecute stands outside the try block: if it raises, AfterExecute is not called. Once
// DoExecute has begun, a failure reaches AfterExecute(false). A cancellation ends quietly with
// false, while other exceptions go on to the caller.
bool TzbXMLImportExport::Execute() {
  ModelNeeded();
  BeforeExecute();
  try {
    DoExecute();
  } catch (const EOperationCanceled&) {
    AfterExecute(false);
    return false;
  } catch (...) {
    AfterExecute(false);
    throw;
  }
  AfterExecute(true);
  return true;
}

void TzbXMLImportExport::BeforeExecute() {
  // A copy taken at the start keeps the number format constant, even if the global settings change
  // during the run.
  FRunSettings = vcl::FormatSettings;
  FRunSettings.DecimalSeparator = FDecimalSeparator;
}

void TzbXMLImportExport::AfterExecute(bool) {}

// Takes an index from 0 and reports it from 1, so index 0 of 5 is shown as 1 of 5. Cancelling
// works by an exception, which unwinds DoExecute and lets it undo its work before Execute returns
// false.
void TzbXMLImportExport::DoProgress(TProgressStage stage, int32_t index, int32_t count) {
  if (!OnProgress) return;
  bool cancel = false;
  OnProgress(this, stage, index + 1, count, cancel);
  if (cancel) throw EOperationCanceled("Операция отменена на " + std::to_string(index + 1));
}

void TzbXMLImportExport::Reset() { FXMLDocument = std::make_unique<vcl::TXMLDocument>(); }

void TzbXMLImportExport::LoadFromStream(vcl::TStream& stream) {
  // The old document is dropped before reading, so a failed load does not bring it back.
  Reset();
  FXMLDocument->LoadFromStream(stream);
}

void TzbXMLImportExport::LoadFromFile(const std::string& fileName) {
  vcl::TFileStream stream(fileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
  LoadFromStream(stream);
}

void TzbXMLImportExport::SaveToStream(vcl::TStream& stream) {
  if (!FXMLDocument) throw vcl::Exception("Нечего сохранять");
  FXMLDocument->SaveToStream(stream);
  // Reached only when saving succeeded; after an error the document is still there for another
  // attempt.
  Reset();
}

void TzbXMLImportExport::SaveToFile(const std::string& fileName) {
  if (!FXMLDocument) throw vcl::Exception("Нечего сохранять");
  FXMLDocument->SaveToFile(fileName);
  Reset();
}

// A space becomes "_" and "::" becomes ":", so "Sales::Order Item" is written as
// "Sales:Order_Item".
std::string TzbXMLImportExport::GetValidXMLName(const std::string& name) {
  return ReplaceAll(ReplaceAll(name, " ", "_"), "::", ":");
}

// Cannot tell an underscore of the model from a replaced space, as every "_" turns into a space.
// GetWrittenName keeps underscores, and the Find methods below try it first.
std::string TzbXMLImportExport::GetOriginalName(const std::string& name) {
  return ReplaceAll(ReplaceAll(name, ":", "::"), "_", " ");
}

std::string TzbXMLImportExport::GetWrittenName(const std::string& name) { return ReplaceAll(name, ":", "::"); }

// For "Sales:Order_Item" the model is searched for "Sales::Order_Item" and then for "Sales::Order
// Item".
TModelObject* TzbXMLImportExport::FindClassByXMLName(const std::string& xmlName) const {
  if (TModelObject* cls = DomainModel()->FindObject(GetWrittenName(xmlName))) return cls;
  return DomainModel()->FindObject(GetOriginalName(xmlName));
}

TModelAttribute* TzbXMLImportExport::FindAttributeByXMLName(const TModelObject& cls, const std::string& xmlName) {
  if (TModelAttribute* a = cls.FindAttribute(GetWrittenName(xmlName))) return a;
  return cls.FindAttribute(GetOriginalName(xmlName));
}

TModelRelation* TzbXMLImportExport::FindRelationByXMLName(const TModelObject& cls, const std::string& xmlName) {
  if (TModelRelation* r = cls.FindRelation(GetWrittenName(xmlName))) return r;
  return cls.FindRelation(GetOriginalName(xmlName));
}

// Raises if the class or a member has no usable XML name, or if two names would become one. A
// class name may carry a prefix and is tested as a QName; member names may not contain a colon.
void TzbXMLImportExport::CheckClassXMLNames(const TModelObject& cls) const {
  std::string element = GetValidXMLName(cls.FullName());
  if (!vcl::IsValidQName(element))
    throw vcl::Exception("Имя класса \"" + cls.FullName() + "\" не может быть записано как имя XML");
  // The id attribute shares the element with the members, so its name counts as taken from the
  // start. Attributes and relations are checked against the same set.
  std::set<std::string> names{FObjectIdAttributeName};
  auto check = [&](const std::string& member) {
    std::string xml = GetValidXMLName(member);
    if (!vcl::IsValidNCName(xml))
      throw vcl::Exception("Имя \"" + member + "\" класса \"" + cls.FullName() +
                           "\" не может быть записано как имя XML");
    // "Unit Price" and "Unit_Price" both give "Unit_Price", and a reader could not tell them
    // apart.
    if (!names.insert(xml).second)
      throw vcl::Exception("Имя \"" + member + "\" класса \"" + cls.FullName() +
                           "\" совпадает в XML с именем другого элемента класса или атрибута идентификатора");
  };
  for (int32_t i = 0; i < cls.AttributeCount(); ++i) check(cls.Attributes(i)->Name());
  for (int32_t i = 0; i < cls.RelationCount(); ++i) check(cls.Relations(i)->Name());
}

// Checks namespaces and classes across the whole model; the members of a class are left to
// CheckClassXMLNames. An empty namespace gives no prefix and is passed over.
void TzbXMLImportExport::CheckModelXMLNames() const {
  std::set<std::string> prefixes;
  TDomainModel* model = DomainModel();
  const vcl::TStringList& spaces = model->NameSpaces();
  for (int32_t i = 0; i < spaces.Count(); ++i) {
    const std::string& ns = spaces[i];
    if (ns.empty()) continue;
    std::string prefix = GetValidXMLName(ns);
    // The comparison ignores case, and anything beginning with "xml" is refused, as XML reserves
    // such names.
    bool reserved = vcl::SameText(prefix, "xs") || vcl::SameText(prefix, "xsi") ||
                    vcl::SameText(prefix.substr(0, 3), "xml");
    if (!vcl::IsValidNCName(prefix) || reserved)
      throw vcl::Exception("Имя пространства имен \"" + ns + "\" не может быть записано как префикс XML");
    if (!prefixes.insert(prefix).second)
      throw vcl::Exception("Пространства имен модели дают в XML один префикс \"" + prefix + "\"");
  }
  std::set<std::string> elements;
  for (int32_t i = 0; i < model->ObjectCount(); ++i) {
    TModelObject* cls = model->Objects(i);
    std::string element = GetValidXMLName(cls->FullName());
    // The short name is tested on its own too, since a valid full name does not show that it can
    // stand without its prefix.
    if (!vcl::IsValidQName(element) || !vcl::IsValidNCName(GetValidXMLName(cls->Name())))
      throw vcl::Exception("Имя класса \"" + cls->FullName() + "\" не может быть записано как имя XML");
    if (!elements.insert(element).second)
      throw vcl::Exception("Классы модели дают в XML одно имя элемента \"" + element + "\"");
  }
}

std::string TzbXMLImportExport::AttributeValueText(IzbProperty& property, const TModelAttribute& attribute) const {
  TXMLValueKind kind = XMLValueKind(attribute);
  // Blobs are handled before the Null test: a missing stream or an empty one gives empty text.
  if (kind == TXMLValueKind::Blob) {
    TzbRef<IzbBlobStream> blob = property.GetBlobStream();
    if (!blob) return std::string();
    vcl::TStream* s = blob->GetStream(vcl::bmRead);
    if (!s) return std::string();
    std::string bytes(static_cast<size_t>(s->GetSize()), '\0');
    // ReadBuffer reads from the current position, which need not be the beginning.
    s->SetPosition(0);
    if (!bytes.empty()) s->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return HexText(bytes);
  }
  if (property.GetIsNull()) return std::string();
  switch (kind) {
    case TXMLValueKind::Boolean: return property.GetAsBoolean() ? "true" : "false";
    case TXMLValueKind::Float: {
      double v = property.GetAsFloat();
      // Handled apart because to_chars would write "nan" and "inf", which SetAttributeValue does
      // not compare with.
      if (std::isnan(v)) return "NaN";
      if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
      char buf[64];
      // Without a precision, to_chars gives the shortest text that reads back as the same double,
      // always with a point. With a comma as the separator of the run, 1.5 becomes "1,5".
      auto res = std::to_chars(buf, buf + sizeof buf, v);
      std::string text(buf, res.ptr);
      for (char& c : text)
        if (c == '.') c = FRunSettings.DecimalSeparator;
      return text;
    }
    case TXMLValueKind::Date: return IsoDate(property.GetAsDateTime());
    case TXMLValueKind::Time: return IsoTime(property.GetAsDateTime());
    case TXMLValueKind::DateTime: {
      vcl::TDateTime v = property.GetAsDateTime();
      return IsoDate(v) + "T" + IsoTime(v);
    }
    default: return property.GetAsString();
  }
}

void TzbXMLImportExport::SetAttributeValue(IzbProperty& property, const TModelAttribute& attribute,
                                           const std::string& text) const {
  TXMLValueKind kind = XMLValueKind(attribute);
  if (kind == TXMLValueKind::Blob) {
    // Decoded before the stream is opened for writing, so that bad text raises while the stored
    // data is still untouched.
    std::string bytes = HexBytes(text);
    TzbRef<IzbBlobStream> blob = property.GetBlobStream();
    if (!blob) throw vcl::Exception("Атрибут \"" + attribute.Name() + "\" не допускает запись данных");
    vcl::TStream* s = blob->GetStream(vcl::bmWrite);
    // Cuts the old contents first; otherwise a shorter value would keep the tail of a longer one.
    // Empty text thus leaves an empty blob and does not reach the Null case below.
    s->SetSize(0);
    if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    blob->Post();
    return;
  }
  // An empty value is written for Null (and for empty text, which the format
  // does not tell apart).
  if (text.empty()) {
    property.SetValue(vcl::Variant::Null());
    return;
  }
  switch (kind) {
    case TXMLValueKind::Boolean:
      // Any other text is passed on as a string instead of being refused here.
      if (text == "true" || text == "1")
        property.SetAsBoolean(true);
      else if (text == "false" || text == "0")
        property.SetAsBoolean(false);
      else
        property.SetAsString(text);
      return;
    case TXMLValueKind::Float: {
      long double v = 0;
      // Compared exactly and with case, in the spelling AttributeValueText writes.
      if (text == "NaN" || text == "INF" || text == "-INF") {
        property.SetAsFloat(text == "NaN" ? std::nan("") : text == "INF" ? HUGE_VAL : -HUGE_VAL);
        return;
      }
      // Uses the settings of the run, so the separator must be the one the document was written
      // with.
      if (!vcl::TryStrToFloat(text, v, FRunSettings))
        throw vcl::EConvertError("'" + text + "' is not a valid floating point value");
      property.SetAsFloat(static_cast<double>(v));
      return;
    }
    case TXMLValueKind::Date:
    case TXMLValueKind::Time:
    case TXMLValueKind::DateTime: {
      vcl::TDateTime v = 0;
      // The ISO form comes first; a text that does not fit it is tried once more in the global
      // date format, and only when both fail is an error raised.
      if (!ParseIsoDateTime(text, kind, v) && !vcl::TryStrToDateTime(text, v, vcl::FormatSettings))
        throw vcl::EConvertError("'" + text + "' is not a valid date and time");
      property.SetAsDateTime(v);
      return;
    }
    case TXMLValueKind::Memo: property.SetValue(vcl::Variant(text)); return;
    default: property.SetAsString(text); return;
  }
}

}  // namespace zb
