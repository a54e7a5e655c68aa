// Arithmetic, math and string function nodes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "nivoladb/sql/NVLExpressions.h"
#include "nivoladb/types/NVLConverts.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLStrUtils.h"
#include "platform/rtl/CheckedMath.h"
#include "platform/rtl/Math.h"
#include "platform/rtl/System.h"

namespace nvl {

namespace {

// Evaluates the arithmetic, math and string operators of an expression tree. In both node classes
// GetDataValue switches on FOperator, the chosen method evaluates the children through their own
// GetDataValue, and the result is left in FValue, which is returned by reference and overwritten
// when the same node is evaluated again. GetDataType and GetDataSize describe that result without
// computing it, so a change to the type a method stores has to be matched there. The free helpers
// hold the shared rules: which math results are errors, what counts as a blank, and how text is
// joined in its 8-bit or UTF-16 form.
const char* MathFunctionName(TNVLDataOperator op) {
  switch (op) {
    case doABS:
      return "ABS";
    case doACOS:
      return "ACOS";
    case doASIN:
      return "ASIN";
    case doATAN:
      return "ATAN";
    case doCEIL:
      return "CEIL";
    case doCOS:
      return "COS";
    case doEXP:
      return "EXP";
    case doFLOOR:
      return "FLOOR";
    case doLOG:
      return "LOG";
    case doPOWER:
      return "POWER";
    case doRAND:
      return "RAND";
    case doROUND:
      return "ROUND";
    case doSIGN:
      return "SIGN";
    case doSIN:
      return "SIN";
    case doSQR:
      return "SQR";
    case doSQRT:
      return "SQRT";
    default:
      return "";
  }
}

// The platform's math routines fault where the C library returns NaN or an
// infinity: an argument outside the domain is an invalid operation, a pole (the
// logarithm of 0, 0 to a negative power) a division by zero, a result too large
// an overflow.
double CheckMathResult(double result, double x, double y, bool pole) {
  // NaN is an error only when the function produced it: the arc cosine of 2 raises an invalid
  // operation, while a NaN argument passes through as NaN.
  if (std::isnan(result) && !std::isnan(x) && !std::isnan(y)) vcl::RaiseInvalidOp();
  // An infinite argument may give an infinite result. From finite arguments infinity means a pole
  // or an overflow, and only the caller can tell which: log(0) passes pole as true, exp(1000)
  // passes false and is reported as an overflow.
  if (std::isinf(result) && std::isfinite(x) && std::isfinite(y)) {
    if (pole) throw vcl::EZeroDivide("Floating point division by zero");
    throw vcl::EOverflow("Floating point overflow");
  }
  return result;
}

// The cast matters where char is signed: bytes from 128 up would otherwise be negative, pass the
// comparison and be trimmed as blanks. Control characters count as blanks along with the space.
bool IsBlank8(char c) {
  return static_cast<unsigned char>(c) <= 32;
}
bool IsBlank16(char16_t c) {
  return c <= 32;
}

// Narrows the half-open range from first to last and copies it once. With both sides trimmed, "
// ab " gives first 2 and last 4, hence "ab".
template <class S, class Pred>
S TrimText(const S& s, bool leading, bool trailing, Pred blank) {
  size_t first = 0, last = s.size();
  if (leading)
    while (first < last && blank(s[first])) ++first;
  // Stopping at first keeps the range from turning negative: in a text of blanks only, the leading
  // pass has already moved first up to last, and the result is empty.
  if (trailing)
    while (last > first && blank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

// The platform's substring copy: 1-based; a start below 1 counts as 1, a start
// past the end or a count below 1 gives the empty text, a count running past the
// end stops there.
template <class S>
S CopyText(const S& s, int32_t index, int32_t count) {
  // Raising the start does not shorten the count: start -1 with count 3 on "hello" gives "hel".
  if (index < 1) index = 1;
  const int64_t len = static_cast<int64_t>(s.size());
  if (count < 1 || index > len) return S();
  // Worked in 64 bits and limited to what is left of the text, so the largest int32 can stand for
  // "to the end": on "hello" with start 4, the smaller of that count and 5 - 4 + 1 = 2 gives "lo".
  const int64_t n = std::min<int64_t>(count, len - index + 1);
  return s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(n));
}

// The string type a value that is no string is read as: a wide CLOB keeps its
// UTF-16 characters (its functions are declared wide), anything else becomes
// 8-bit text.
TNVLBaseFieldType TextTypeFor(const TNVLVariant& value) {
  return value.DataType() == bftWideClob ? bftWideVarchar : bftVarchar;
}

bool IsStringAft(TNVLAdvancedFieldType type) {
  return IsStringFieldType(type);
}

// text := text || operand for a present string and a present operand, in their
// common type, with every character of both.
void AppendText(TNVLVariant& text, const TNVLVariant& operand) {
  // The common type decides the width of the result, so an 8-bit text joined with a wide one can
  // move to the wide type instead of forcing the wide operand down.
  const TNVLBaseFieldType common = GetCommonDataType(text.DataType(), operand.DataType(), false);
  if (common == bftWideChar || common == bftWideVarchar) {
    SetValueWideText(text, common, ValueWideText(text) + ValueWideText(operand));
  } else if (common == bftChar || common == bftVarchar) {
    SetValueText(text, common, ValueText(text) + ValueText(operand));
  } else {
    text.Add(operand);
  }
}

// value := value + operand; over text (either side) a concatenation that keeps
// every character of both.
void AddOperand(TNVLVariant& value, const TNVLVariant& operand) {
  // AppendText requires both sides to be present, so a NULL on either side goes to
  // CheckedArithmetic even when the other side is text.
  if (!value.GetIsNull() && !operand.GetIsNull() && (value.IsStringDataType() || operand.IsStringDataType()))
    AppendText(value, operand);
  else
    CheckedArithmetic(value, operand, doADD);
}

}  // namespace

// ---------------------------------------------------------------------------
// Arithmetic node
// ---------------------------------------------------------------------------

TNVLVariant& TNVLExprNodeArithmetic::GetDataValue() {
  // The returned reference is to this node's FValue, so a caller that needs the value beyond the
  // next evaluation has to take its own copy.
  switch (FOperator) {
    case doADD:
      AddData();
      break;
    case doSUB:
      SubData();
      break;
    case doMUL:
      MulData();
      break;
    case doDIV:
      DivData();
      break;
    case doABS:
      GetABSValue();
      break;
    case doACOS:
    case doASIN:
    case doATAN:
    case doCOS:
    case doSIN:
    case doEXP:
    case doLOG:
    case doSQRT:
    case doPOWER:
      GetRealFunctionValue();
      break;
    case doCEIL:
    case doFLOOR:
    case doROUND:
    case doSIGN:
      GetIntegerFunctionValue();
      break;
    case doRAND:
      GetRANDValue();
      break;
    case doSQR:
      GetSQRValue();
      break;
    default:
      RaiseUnknownOperator(30121);
  }
  return FValue;
}

// The types named here have to agree with what the evaluation stores: GetRealFunctionValue
// prepares a double, GetIntegerFunctionValue and GetRANDValue a signed 32-bit integer. ABS and SQR
// report the type of their operand.
TNVLAdvancedFieldType TNVLExprNodeArithmetic::GetDataType() {
  switch (FOperator) {
    case doABS:
    case doSQR:
      return FChildren[0]->GetDataType();
    case doACOS:
    case doASIN:
    case doATAN:
    case doCOS:
    case doSIN:
    case doEXP:
    case doLOG:
    case doSQRT:
    case doPOWER:
      return aftDouble;
    case doCEIL:
    case doFLOOR:
    case doROUND:
    case doSIGN:
    case doRAND:
      return aftInteger;
    default:
      return TNVLExprNode::GetDataType();
  }
}

// Folds the operands from left to right, so text affects only the additions from its position on:
// for 1, 2 and 'a' the numbers are summed to 3 before the text is reached.
void TNVLExprNodeArithmetic::AddData() {
  FValue.Assign(FChildren[0]->GetDataValue(), true);
  for (size_t i = 1; i < FChildren.size(); ++i) AddOperand(FValue, FChildren[i]->GetDataValue());
}

// doSUB is evaluated as a unary minus: child 0 is the one operand read, and it is negated in
// place, 5 becoming -5.
void TNVLExprNodeArithmetic::SubData() {
  FValue.Assign(FChildren[0]->GetDataValue(), true);
  CheckedNegation(FValue);
}

void TNVLExprNodeArithmetic::MulData() {
  FValue.Assign(FChildren[0]->GetDataValue(), true);
  CheckedArithmetic(FValue, FChildren[1]->GetDataValue(), doMUL);
}

// Child 0 is the dividend and child 1 the divisor. The quotient is formed in place in FValue by
// the variant's own Division.
void TNVLExprNodeArithmetic::DivData() {
  FValue.Assign(FChildren[0]->GetDataValue(), true);
  FValue.Division(FChildren[1]->GetDataValue());
}

// Chooses by the variant type of the operand, so that integers are not sent through a double,
// which cannot hold every 64-bit value, and a date stays a date. A NULL operand gives NULL.
void TNVLExprNodeArithmetic::GetABSValue() {
  const TNVLVariant& operand = FChildren[0]->GetDataValue();
  if (operand.GetIsNull()) {
    FValue.SetNull();
    return;
  }
  vcl::Variant v = operand.GetDataAsVariant();
  switch (v.VType()) {
    case vcl::varShortInt:
    case vcl::varSmallint:
    case vcl::varInteger:
    case vcl::varInt64:
      // A value that is not negative is already the answer and is stored below with its variant
      // type unchanged.
      if (v.AsInt64() >= 0) break;
      // The result keeps the operand's type: the most negative value of the
      // type has no absolute value in it, an overflow as for unary minus.
      FValue.Assign(operand, true);
      CheckedNegation(FValue, doABS);
      return;
    // These types hold no negative values, so the operand passes through as it is.
    case vcl::varByte:
    case vcl::varWord:
    case vcl::varLongWord:
    case vcl::varBoolean:
      break;
    // The negated number is wrapped as a date again; a plain double would lose the type that
    // GetDataType reports for ABS.
    case vcl::varDate:
      if (v.AsDouble() < 0) v = vcl::Variant::FromDate(-v.AsDouble());
      break;
    default: {
      const double d = v.AsDouble();
      // Text is converted even when it is not negative, so '3' becomes the number 3. Other values
      // are replaced only when negative and otherwise keep their own variant type.
      if (d < 0 || v.VType() == vcl::varString || v.VType() == vcl::varOleStr) v = vcl::Variant(std::fabs(d));
      break;
    }
  }
  FValue.Clear();
  FValue.SetDataAsVariant(v);
}

void TNVLExprNodeArithmetic::GetSQRValue() {
  FValue.Assign(FChildren[0]->GetDataValue(), true);
  CheckedArithmetic(FValue, FChildren[0]->GetDataValue(), doMUL);
}

// Takes the operand as a double, computes into r and stores it at the end. CheckMathResult turns
// domain errors, poles and overflows into exceptions.
void TNVLExprNodeArithmetic::GetRealFunctionValue() {
  const double x = FChildren[0]->GetDataValue().GetDataAsDouble();
  double r = 0;
  switch (FOperator) {
    case doACOS:
      r = CheckMathResult(std::acos(x), x, 0, false);
      break;
    case doASIN:
      r = CheckMathResult(std::asin(x), x, 0, false);
      break;
    case doATAN:
      // Needs no check: the arc tangent is defined for every real number and bounded, and
      // infinities have a finite result too.
      r = std::atan(x);
      break;
    case doCOS:
      // Every finite argument has a cosine, but an infinite one gives NaN and so raises an invalid
      // operation; the sine behaves the same way.
      r = CheckMathResult(std::cos(x), x, 0, false);
      break;
    case doSIN:
      r = CheckMathResult(std::sin(x), x, 0, false);
      break;
    case doEXP:
      r = CheckMathResult(std::exp(x), x, 0, false);
      break;
    case doLOG:
      r = CheckMathResult(std::log(x), x, 0, x == 0);
      // Zero is the pole of the logarithm and raises a division by zero, while a negative argument
      // gives NaN and raises an invalid operation.
      break;
    case doSQRT:
      r = CheckMathResult(std::sqrt(x), x, 0, false);
      break;
    case doPOWER: {
      const double y = FChildren[1]->GetDataValue().GetDataAsDouble();
      // The three failures come out apart: 0 to the power -1 is a pole, 10 to the power 400 an
      // overflow, and -2 to the power 0.5 has no real result and is an invalid operation.
      r = CheckMathResult(std::pow(x, y), x, y, x == 0 && y < 0);
      break;
    }
    default:
      RaiseUnknownOperator(30121);
  }
  // FValue is touched only once r is known, so an error raised above does not leave a half-written
  // result.
  PrepareValue(bftDouble);
  FValue.SetDataAsDouble(r);
}

// Computes in double and converts to int32 only after the range check, because casting a double
// that does not fit an int32 is undefined behaviour.
void TNVLExprNodeArithmetic::GetIntegerFunctionValue() {
  const double x = FChildren[0]->GetDataValue().GetDataAsDouble();
  double r = 0;
  switch (FOperator) {
    case doCEIL:
      // Rounds toward positive infinity, so -1.5 gives -1, where FLOOR gives -2.
      r = std::ceil(x);
      break;
    case doFLOOR:
      r = std::floor(x);
      break;
    case doROUND:
      // A half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
      r = vcl::RoundHalfEven(x);
      break;
    case doSIGN:
      // NaN has no sign: it stays NaN and is refused below, as by the others.
      r = std::isnan(x) ? x : (x > 0 ? 1 : (x < 0 ? -1 : 0));
      break;
    default:
      RaiseUnknownOperator(30121);
  }
  // NaN fails both comparisons.
  if (!(r >= static_cast<double>(std::numeric_limits<int32_t>::min()) &&
        r <= static_cast<double>(std::numeric_limits<int32_t>::max())))
    throw ENVLException(30122, "Result of function '%s' is out of the INTEGER range: %s",
                        {MathFunctionName(FOperator), vcl::Format("%g", {x})});
  // The range was tested on the rounded value, not on the argument: FLOOR of 2147483647.5 is
  // accepted as 2147483647, while CEIL of it is 2147483648 and refused. From here on r is a whole
  // number that fits, so the cast below is exact.
  PrepareValue(bftSignedInt32);
  FValue.SetDataAsSignedInt32(static_cast<int32_t>(r));
}

// Draws a new number at each evaluation, so two reads of this node may differ; code that needs one
// number twice has to keep the first result.
void TNVLExprNodeArithmetic::GetRANDValue() {
  PrepareValue(bftSignedInt32);
  FValue.SetDataAsSignedInt32(vcl::Random(FChildren[0]->GetDataValue().GetDataAsSignedInt32()));
}

// ---------------------------------------------------------------------------
// String function node
// ---------------------------------------------------------------------------

TNVLVariant& TNVLExprNodeStringFunction::GetDataValue() {
  switch (FOperator) {
    case doCONCAT:
      Concat();
      break;
    case doUPPER:
      Upper();
      break;
    case doLOWER:
      Lower();
      break;
    case doTRIM:
      Trim();
      break;
    case doLTRIM:
      LTrim();
      break;
    case doRTRIM:
      RTrim();
      break;
    case doLENGTH:
      Length();
      break;
    case doPOS:
      Pos();
      break;
    case doSUBSTRING:
      Substring();
      break;
    default:
      RaiseUnknownOperator(30131);
  }
  return FValue;
}

// Text operands keep their own type through case, trim and substring operations. The types for
// LENGTH and POS match the signed 32-bit integer those methods prepare.
TNVLAdvancedFieldType TNVLExprNodeStringFunction::GetDataType() {
  switch (FOperator) {
    case doUPPER:
    case doLOWER:
    case doTRIM:
    case doLTRIM:
    case doRTRIM:
    case doSUBSTRING: {
      const TNVLAdvancedFieldType type = FChildren[0]->GetDataType();
      if (IsStringAft(type)) return type;
      const TNVLBaseFieldType storage = AdvancedFieldTypeToBaseFieldType(type);
      // A memo comes out as ordinary text, with the same split between 8-bit and wide that
      // TextTypeFor makes for the value.
      if (storage == bftClob) return aftString;
      if (storage == bftWideClob) return aftWideString;
      return type;
    }
    case doLENGTH:
    case doPOS:
      return aftInteger;
    default:
      return TNVLExprNode::GetDataType();
  }
}

// Gives an upper bound for the text the node can return, with 0 standing for no known length. For
// a concatenation the first call also changes the tree, wrapping operands of another type in
// casts.
int32_t TNVLExprNodeStringFunction::GetDataSize() {
  switch (FOperator) {
    case doCONCAT: {
      const TNVLAdvancedFieldType type = GetDataType();
      if (!FCastsInserted) {
        // Set before the loop so the wrapping happens once; later calls go straight to the sum.
        FCastsInserted = true;
        for (int32_t i = 0; i < ChildCount(); ++i) {
          TNVLExprNode* child = Child(i);
          // An operand that already has the result type needs no cast, and an existing cast node
          // is left alone, not wrapped a second time.
          if (child->GetDataType() == type || dynamic_cast<TNVLExprNodeCast*>(child)) continue;
          // Ownership moves in two steps: the child is taken out, leaving its slot empty, and the
          // next line fills the same slot with the cast that now owns it. The order of the
          // operands is unchanged.
          std::unique_ptr<TNVLExprNode> operand = ReplaceChild(i, nullptr);
          ReplaceChild(i, std::make_unique<TNVLExprNodeCast>(std::move(operand), type, nullptr));
        }
      }
      int32_t size = 0;
      for (auto& child : FChildren) {
        // Read after the casts are in place, so a wrapped operand reports the size of its cast. A
        // constant may have length 0 and is exempt from the rule below: operands of 10 and 20 with
        // an empty constant still give 30.
        const int32_t childSize = child->GetDataSize();
        // A text of no known length (the case or trim of a memo) leaves the
        // whole length unknown: a sum of the others would cut it off.
        if (childSize <= 0 && IsStringAft(child->GetDataType()) && !dynamic_cast<TNVLExprNodeConst*>(child.get()))
          return 0;
        // Added through CheckedAdd because overflow of a plain signed addition is undefined
        // behaviour.
        size = vcl::CheckedAdd(size, childSize);
      }
      return size;
    }
    case doUPPER:
    case doLOWER:
    case doTRIM:
    case doLTRIM:
    case doRTRIM:
      // Trimming only shortens a text, so the operand's size serves as the bound.
      return FChildren[0]->GetDataSize();
    case doSUBSTRING: {
      const int32_t size = FChildren[0]->GetDataSize();
      // A known operand size is used as the bound even if fewer characters are asked for.
      // Otherwise the length argument, evaluated here, supplies it: 20 characters taken from a
      // text of unknown size give 20.
      if (size != 0 || !IsStringAft(GetDataType())) return size;
      // A length below 1 takes no characters.
      if (FChildren.size() > 2) return std::max(FChildren[2]->GetDataValue().GetDataAsSignedInt32(), 0);
      // With neither an operand size nor a length argument, a fixed figure stands in, since 0
      // would mean an unknown length to an enclosing concatenation.
      return 4096;
    }
    case doLENGTH:
    case doPOS:
      return 0;
    default:
      return TNVLExprNode::GetDataSize();
  }
}

// Loads child 0 into FValue as text and returns false when it is NULL. The callers then edit
// FValue in place.
bool TNVLExprNodeStringFunction::InitStringValue() {
  FValue.Assign(FChildren[0]->GetDataValue(), true);
  // The cast is done for a NULL as well, so FValue has a text type in either case; Concat relies
  // on that when it reads the type of a NULL text.
  if (!FValue.IsStringDataType()) FValue.Cast(TextTypeFor(FValue));
  return !FValue.GetIsNull();
}

// The result of InitStringValue is ignored on purpose: a NULL first operand does not end the
// concatenation, and the later operands are still joined.
void TNVLExprNodeStringFunction::Concat() {
  InitStringValue();
  for (size_t i = 1; i < FChildren.size(); ++i) {
    const TNVLVariant& operand = FChildren[i]->GetDataValue();
    if (FValue.GetIsNull() && !operand.GetIsNull() && !operand.IsStringDataType()) {
      // A NULL text would take the operand as it is, and the next operand would
      // then be added to a number: the operand joins as text instead.
      const TNVLBaseFieldType textType = FValue.DataType();
      FValue.Assign(operand, true);
      FValue.Cast(textType);
    } else {
      AddOperand(FValue, operand);
    }
  }
}

namespace {
// Changes the case without changing the data type. Expects a present value, which the callers
// ensure by testing InitStringValue first.
void ChangeCase(TNVLVariant& value, bool upper) {
  if (value.IsWideStringDataType()) {
    const std::u16string text = ValueWideText(value);
    SetValueWideText(value, value.DataType(), upper ? WideUpperCase(text) : WideLowerCase(text));
  } else {
    std::string text = ValueText(value);
    const uint8_t* table = upper ? ToUpperChars.data() : ToLowerChars.data();
    // The index is cast to unsigned because a char above 127 can be negative and would read before
    // the table. Bytes are replaced one for one, so the length stays the same.
    for (char& c : text) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
    SetValueText(value, value.DataType(), text);
  }
}
}  // namespace

// When InitStringValue returns false the method does nothing more, and the result is the NULL it
// left in FValue; Lower and the trim methods work the same way.
void TNVLExprNodeStringFunction::Upper() {
  if (InitStringValue()) ChangeCase(FValue, true);
}

void TNVLExprNodeStringFunction::Lower() {
  if (InitStringValue()) ChangeCase(FValue, false);
}

namespace {
// The width decides both the accessor and the blank test, and the value's own data type is passed
// back so that trimming does not change it.
void TrimValue(TNVLVariant& value, bool leading, bool trailing) {
  if (value.IsWideStringDataType())
    SetValueWideText(value, value.DataType(), TrimText(ValueWideText(value), leading, trailing, IsBlank16));
  else
    SetValueText(value, value.DataType(), TrimText(ValueText(value), leading, trailing, IsBlank8));
}
}  // namespace

void TNVLExprNodeStringFunction::Trim() {
  if (InitStringValue()) TrimValue(FValue, true, true);
}

void TNVLExprNodeStringFunction::LTrim() {
  if (InitStringValue()) TrimValue(FValue, true, false);
}

void TNVLExprNodeStringFunction::RTrim() {
  if (InitStringValue()) TrimValue(FValue, false, true);
}

namespace {
// Characters of a value as LENGTH counts them: 0 for NULL.
int32_t TextLength(const TNVLVariant& operand) {
  // Works on a local variant, so the cast to text does not alter the value held by the child node.
  TNVLVariant text;
  text.Assign(operand, true);
  // A value that is no string is measured by its text form, so the number 12345 has length 5.
  if (!text.IsStringDataType()) text.Cast(TextTypeFor(text));
  return text.GetIsNull() ? 0 : text.StrLen();
}
}  // namespace

void TNVLExprNodeStringFunction::Length() {
  PrepareValue(bftSignedInt32);
  FValue.SetDataAsSignedInt32(TextLength(FChildren[0]->GetDataValue()));
}

// Child 0 is the text looked for, which the code calls searched, and child 1 the text it is looked
// for in. Both are brought to text form first.
void TNVLExprNodeStringFunction::Pos() {
  TNVLVariant searched, text;
  searched.Assign(FChildren[0]->GetDataValue(), true);
  if (!searched.IsStringDataType()) searched.Cast(TextTypeFor(searched));
  text.Assign(FChildren[1]->GetDataValue(), true);
  if (!text.IsStringDataType()) text.Cast(TextTypeFor(text));
  // NULL operands are handed to CheckDataForNull before the search, unlike in TextLength, where a
  // NULL counts as length 0.
  searched.CheckDataForNull();
  text.CheckDataForNull();
  size_t at;
  // The text searched in sets the width, and the other one is read in the same width, since find
  // needs both in one character type.
  if (text.IsWideStringDataType()) {
    at = ValueWideText(text).find(ValueWideText(searched));
  } else {
    at = ValueText(text).find(ValueText(searched));
  }
  PrepareValue(bftSignedInt32);
  // Turns the 0-based index into a 1-based position, leaving 0 free for "not found": 'lo' in
  // 'hello' is at index 3 and gives 4. An empty text looked for is found at index 0 and gives 1.
  FValue.SetDataAsSignedInt32(at == std::string::npos ? 0 : static_cast<int32_t>(at + 1));
}

void TNVLExprNodeStringFunction::Substring() {
  // Start and length are evaluated before the text, so they are read even if the text turns out to
  // be NULL. Start 2 with length 3 on 'hello' gives 'ell'.
  const int32_t start = FChildren[1]->GetDataValue().GetDataAsSignedInt32();
  // Without a length the rest of the text is taken; no text is longer than this.
  const int32_t count = FChildren.size() > 2 ? FChildren[2]->GetDataValue().GetDataAsSignedInt32()
                                             : std::numeric_limits<int32_t>::max();
  if (!InitStringValue()) return;
  if (FValue.IsWideStringDataType())
    SetValueWideText(FValue, FValue.DataType(), CopyText(ValueWideText(FValue), start, count));
  else
    SetValueText(FValue, FValue.DataType(), CopyText(ValueText(FValue), start, count));
}

}  // namespace nvl
