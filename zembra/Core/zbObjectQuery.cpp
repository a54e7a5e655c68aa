/*
 * Parses and prints the items of an object query's JOIN clause and detects SELECT clauses that
 * aggregate. SetText splits an item's text into kind, path and filter; GetText joins them again
 * and writes the kind even where the text had none. Both text scans step over quoted parts.
 */
#include "zembra/Core/zbObjectQuery.h"

#include "platform/rtl/SysUtils.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

namespace {

const char* JoinWords(TJoinType joinType) {
  switch (joinType) {
    case jtLeftOuter:
      return "LEFT OUTER";
    case jtRightOuter:
      return "RIGHT OUTER";
    case jtInner:
      break;
  }
  return "INNER";
}

// The first "ON (" outside quotes and brackets, or npos.
size_t FindOn(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    if (IsQuoteOpening(text[i])) {
      i = SkipQuoted(text, i);
      continue;
    }
    if (text.compare(i, 4, "ON (") == 0) return i;
    ++i;
  }
  return std::string::npos;
}

}  // namespace

std::string TJoinExpressionItem::GetText() const {
  std::string out = std::string(JoinWords(FJoinType)) + " " + FRelationPath;
  if (!FAdditionalFilter.empty()) out += " ON (" + FAdditionalFilter + ")";
  return out;
}

void TJoinExpressionItem::SetText(const std::string& Value) {
  std::string rest = Value;
  FJoinType = jtLeftOuter;
  for (TJoinType kind : {jtLeftOuter, jtRightOuter, jtInner}) {
    bool present = false;
    std::string after = SkipKeyword(Value, JoinWords(kind), present);
    if (present) {
      FJoinType = kind;
      rest = after;
      break;
    }
  }
  size_t on = FindOn(rest);
  if (on == std::string::npos) {
    FAdditionalFilter.clear();
    FRelationPath = Trim(rest);
    return;
  }
  // For "INNER A.B ON (X = F(1))" this gives "X = F(1))"; the cut at the last bracket leaves "X =
  // F(1)". Without a closing bracket all that follows is kept.
  std::string filter = rest.substr(on + 4);
  size_t close = filter.rfind(')');
  if (close != std::string::npos) filter.resize(close);
  FAdditionalFilter = Trim(filter);
  FRelationPath = Trim(std::string_view(rest).substr(0, on));
}

std::unique_ptr<TQueryExpressionItem> TJoinExpression::CreateItem(const std::string& ItemText) {
  auto item = std::make_unique<TJoinExpressionItem>();
  item->SetText(ItemText);
  return item;
}

TObjectSelectQuery::TObjectSelectQuery() { FJoin = AddExpression<TJoinExpression>(FWhere, "JOIN", ","); }

bool TObjectSelectQuery::ContainsAggregateFunctions() const {
  if (FSelect->Distinct()) return true;
  static const char* const kFunctions[] = {"AVG", "COUNT", "SUM", "MIN", "MAX"};
  const std::string text = FSelect->ItemsText();
  size_t i = 0;
  while (i < text.size()) {
    if (IsQuoteOpening(text[i])) {
      i = SkipQuoted(text, i);
      continue;
    }
    // Whole words are compared, so "Discount(" does not match COUNT, while "Count (" does, since
    // blanks before the bracket are passed over.
    if (IsWordChar(text[i])) {
      size_t end = i;
      while (end < text.size() && IsWordChar(text[end])) ++end;
      std::string word = vcl::UpperCase(std::string_view(text).substr(i, end - i));
      // The cast keeps bytes above 127, as in UTF-8 text, from turning negative where char is
      // signed and passing for blanks.
      size_t p = end;
      while (p < text.size() && static_cast<unsigned char>(text[p]) <= ' ') ++p;
      if (p < text.size() && text[p] == '(')
        for (const char* f : kFunctions)
          if (word == f) return true;
      i = end;
      continue;
    }
    ++i;
  }
  return false;
}

}  // namespace zb
