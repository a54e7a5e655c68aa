#include "zembra/Core/zbSQLQuery.h"

#include "platform/rtl/SysUtils.h"
#include "zembra/Core/zbUtils.h"

namespace zb {

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

char ClosingOf(char c) { return c == '[' ? ']' : c; }

char OpeningOf(char c) { return c == ']' ? '[' : c; }

bool SameChar(char a, char b, bool caseSensitive) {
  if (caseSensitive) return a == b;
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return up(a) == up(b);
}

bool SameAt(std::string_view text, size_t pos, std::string_view word, bool caseSensitive) {
  if (pos + word.size() > text.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (!SameChar(text[pos + i], word[i], caseSensitive)) return false;
  return true;
}

// The length of the keyword matched at Pos, as whole words with at least one
// blank between its words; npos when it does not match there.
size_t MatchKeywordAt(std::string_view text, size_t pos, std::string_view keyword, bool caseSensitive) {
  if (pos > 0 && IsWordChar(text[pos - 1])) return std::string_view::npos;
  size_t k = 0;
  size_t p = pos;
  while (k < keyword.size()) {
    size_t wordEnd = keyword.find(' ', k);
    if (wordEnd == std::string_view::npos) wordEnd = keyword.size();
    std::string_view word = keyword.substr(k, wordEnd - k);
    if (!SameAt(text, p, word, caseSensitive)) return std::string_view::npos;
    p += word.size();
    if (p < text.size() && IsWordChar(text[p])) return std::string_view::npos;
    k = wordEnd;
    if (k < keyword.size()) {
      while (k < keyword.size() && keyword[k] == ' ') ++k;
      size_t blanks = p;
      while (p < text.size() && IsBlank(text[p])) ++p;
      if (p == blanks) return std::string_view::npos;
    }
  }
  return p - pos;
}

}  // namespace

bool IsQuoteOpening(char c) { return c == '\'' || c == '"' || c == '['; }

bool IsWordChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}

size_t SkipQuoted(std::string_view text, size_t pos) {
  size_t close = text.find(ClosingOf(text[pos]), pos + 1);
  return close == std::string_view::npos ? text.size() : close + 1;
}

size_t SkipNotation(std::string_view text, size_t pos) {
  if (IsQuoteOpening(text[pos])) return SkipQuoted(text, pos);
  if (text[pos] != '{') return pos;
  size_t close = text.find('}', pos + 1);
  return close == std::string_view::npos ? text.size() : close + 1;
}

size_t FindKeyword(std::string_view text, std::string_view keyword, size_t* keywordLength) {
  size_t i = 0;
  while (i < text.size()) {
    size_t after = SkipNotation(text, i);
    if (after != i) {
      i = after;
      continue;
    }
    size_t len = MatchKeywordAt(text, i, keyword, true);
    if (len != std::string_view::npos) {
      if (keywordLength) *keywordLength = len;
      return i;
    }
    ++i;
  }
  return std::string_view::npos;
}

std::string SkipKeyword(const std::string& text, std::string_view keyword, bool& keywordPresent) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  size_t len = MatchKeywordAt(text, start, keyword, false);
  keywordPresent = len != std::string_view::npos;
  return keywordPresent ? text.substr(start + len) : text;
}

void ExtractRightPart(const std::string& text, const std::string& separator, std::string& expression,
                      std::string& alias) {
  size_t i = text.size();
  while (i > 0) {
    char c = text[i - 1];
    if (c == ']' || c == '\'' || c == '"') {
      size_t open = i >= 2 ? text.rfind(OpeningOf(c), i - 2) : std::string::npos;
      if (open == std::string::npos) break;
      i = open;
      continue;
    }
    size_t cur = i - 1;
    if (cur >= separator.size() && !separator.empty() &&
        SameAt(text, cur - separator.size(), separator, false)) {
      alias = Trim(std::string_view(text).substr(cur));
      expression = Trim(std::string_view(text).substr(0, cur - separator.size()));
      return;
    }
    --i;
  }
  alias.clear();
  expression = Trim(text);
}

// ---------------------------------------------------------------------------

std::unique_ptr<TQueryExpressionItem> TQueryExpression::CreateItem(const std::string& ItemText) {
  auto item = std::make_unique<TQueryExpressionItem>();
  item->SetText(ItemText);
  return item;
}

void TQueryExpression::Add(const std::string& Value) {
  std::string rest = Value;
  while (!rest.empty()) {
    std::string item;
    bool found = false;
    if (!FItemSeparator.empty()) {
      size_t i = 0;
      while (i < rest.size()) {
        if (IsQuoteOpening(rest[i])) {
          i = SkipQuoted(rest, i);
          continue;
        }
        if (SameAt(rest, i, FItemSeparator, true)) {
          item = Trim(std::string_view(rest).substr(0, i));
          rest = Trim(std::string_view(rest).substr(i + FItemSeparator.size()));
          found = true;
          break;
        }
        ++i;
      }
    }
    if (!found) {
      item = rest;
      rest.clear();
    }
    FItems.push_back(CreateItem(item));
  }
}

void TQueryExpression::SetItemsText(const std::string& Value) {
  FItems.clear();
  Add(Trim(Value));
}

std::string TQueryExpression::GetItemsText() const {
  std::string out;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) out += FItemSeparator;
    out += FItems[i]->GetText();
  }
  return out;
}

TQueryExpressionItem* TQueryExpression::Find(const std::string& ItemText) const {
  for (const auto& item : FItems)
    if (vcl::SameText(item->GetText(), ItemText)) return item.get();
  return nullptr;
}

std::string TQueryExpression::Text() const {
  if (FItems.empty()) return "";
  return FKeyword + " " + GetItemsText();
}

void TQueryExpression::SetText(const std::string& Value) {
  bool present = false;
  SetItemsText(SkipKeyword(Value, FKeyword, present));
}

// ---------------------------------------------------------------------------

std::string TAbstractQuery::GetText() const {
  std::string out;
  for (size_t i = 0; i < FExpressions.size(); ++i) {
    std::string text = FExpressions[i]->Text();
    if (i == 0) {
      out = text;
    } else if (!text.empty()) {
      out += " ";
      out += text;
    }
  }
  return out;
}

void TAbstractQuery::SetText(const std::string& Value) {
  const size_t n = FExpressions.size();
  std::vector<size_t> positions(n);
  for (size_t i = 0; i < n; ++i) positions[i] = FindKeyword(Value, FExpressions[i]->Keyword());
  for (size_t i = 0; i < n; ++i) {
    TQueryExpression* expression = FExpressions[i].get();
    if (positions[i] == std::string::npos) {
      expression->Clear();
      continue;
    }
    size_t end = Value.size();
    for (size_t j = i + 1; j < n; ++j) {
      if (positions[j] == std::string::npos) continue;
      if (positions[j] < positions[i])
        throw vcl::Exception(vcl::Format("Ключевое слово %s должно появляться в запросе до ключевого слова %s",
                                         {expression->Keyword(), FExpressions[j]->Keyword()}));
      end = positions[j];
      break;
    }
    expression->SetText(Value.substr(positions[i], end - positions[i]));
  }
}

// ---------------------------------------------------------------------------

std::string TAliasedExpressionItem::GetText() const {
  return FAlias.empty() ? FExpression : FExpression + FSeparator + FAlias;
}

void TAliasedExpressionItem::SetText(const std::string& Value) {
  ExtractRightPart(Trim(Value), FSeparator, FExpression, FAlias);
}

std::unique_ptr<TQueryExpressionItem> TSelectExpression::CreateItem(const std::string& ItemText) {
  auto item = std::make_unique<TSelectExpressionItem>();
  item->SetText(ItemText);
  return item;
}

void TSelectExpression::SetItemsText(const std::string& Value) {
  bool present = false;
  std::string rest = SkipKeyword(Value, "DISTINCT", present);
  FDistinct = present;
  TQueryExpression::SetItemsText(rest);
}

std::string TSelectExpression::GetItemsText() const {
  std::string items = TQueryExpression::GetItemsText();
  return FDistinct ? "DISTINCT " + items : items;
}

std::unique_ptr<TQueryExpressionItem> TFromExpression::CreateItem(const std::string& ItemText) {
  auto item = std::make_unique<TFromExpressionItem>();
  item->SetText(ItemText);
  return item;
}

// ---------------------------------------------------------------------------

TSelectQuery::TSelectQuery() {
  FSelect = AddExpression<TSelectExpression>(nullptr, "SELECT", ",");
  FFrom = AddExpression<TFromExpression>(nullptr, "FROM", ",");
  FWhere = AddExpression<TQueryExpression>(nullptr, "WHERE", " AND ");
  FGroupBy = AddExpression<TQueryExpression>(nullptr, "GROUP BY", ",");
  FHaving = AddExpression<TQueryExpression>(nullptr, "HAVING", ",");
  FOrderBy = AddExpression<TQueryExpression>(nullptr, "ORDER BY", ",");
}

void TSelectQuery::Validate() const {
  if (FSelect->Text().empty()) throw vcl::Exception("Отсутствует выражение SELECT запроса");
  if (FFrom->Text().empty()) throw vcl::Exception("Отсутствует выражение FROM запроса");
}

void TSelectQuery::Clear() {
  for (auto& expression : FExpressions) expression->Clear();
  FSelect->SetDistinct(false);
}

TUpdateQuery::TUpdateQuery() {
  FUpdate = AddExpression<TQueryExpression>(nullptr, "UPDATE", "");
  FWhere = AddExpression<TQueryExpression>(nullptr, "WHERE", " AND ");
}

TDeleteQuery::TDeleteQuery() {
  FDelete = AddExpression<TQueryExpression>(nullptr, "DELETE FROM", "");
  FWhere = AddExpression<TQueryExpression>(nullptr, "WHERE", " AND ");
}

// ---------------------------------------------------------------------------

void TAbstractQueryBuilder::SetText(const std::string& Value) {
  FQuery.reset();
  size_t start = 0;
  while (start < Value.size() && IsBlank(Value[start])) ++start;
  std::string text = Value.substr(start);
  if (text.empty()) return;
  std::string kind = vcl::UpperCase(text.substr(0, 6));
  std::unique_ptr<TAbstractQuery> query;
  if (kind == "SELECT")
    query = std::make_unique<TSelectQuery>();
  else if (kind == "UPDATE")
    query = std::make_unique<TUpdateQuery>();
  else if (kind == "DELETE")
    query = std::make_unique<TDeleteQuery>();
  else
    throw vcl::Exception("Неверный тип запроса:" + Value);
  query->SetText(Value);
  FQuery = std::move(query);
}

std::string TAbstractQueryBuilder::GetText() const { return FQuery ? FQuery->GetText() : std::string(); }

}  // namespace zb
