// Unit zbSQLQuery: statements as ordered keyword clauses. A statement is parsed
// by locating its clause keywords, each clause holds its items split at the
// clause's separator, and printing joins the clauses again. There is no SQL
// grammar here: only keywords and separators are found, and text between quotes
// ('...', "...") and square brackets is never searched.
//
// Clause keywords are found in capitals only, as whole words, and never inside
// quotes, square brackets or the table braces of the internal notation, so a
// value 'ORDER BY' or a column [FROMAGE] does not split a statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zb {

class TAbstractQuery;

// The position just after the closing character of the quote pair opened at
// Pos, or the text's length when it is not closed.
size_t SkipQuoted(std::string_view text, size_t pos);
// At a quote pair or a "{...}" table name: the position after it; else Pos.
size_t SkipNotation(std::string_view text, size_t pos);
// Whether the character opens a quote pair ('\'', '"', '[').
bool IsQuoteOpening(char c);
// Whether the character belongs to a word (letter, digit, '_', or any byte of a
// multi-byte character).
bool IsWordChar(char c);
// The position of the keyword (one or two words, "GROUP BY": any blanks between)
// in Text, found case-sensitively as whole words outside quotes, brackets and
// braces; npos when absent. KeywordLength receives the length matched.
size_t FindKeyword(std::string_view text, std::string_view keyword, size_t* keywordLength = nullptr);
// Text without its leading keyword (after leading blanks, compared without
// regard to case, as a whole word); Text unchanged when it does not start with it.
std::string SkipKeyword(const std::string& text, std::string_view keyword, bool& keywordPresent);
// Splits Text at the last Separator outside quotes and brackets (compared
// without regard to case): the trimmed parts before and after it. Without one
// the expression is the whole text and the alias is empty.
void ExtractRightPart(const std::string& text, const std::string& separator, std::string& expression,
                      std::string& alias);

class TQueryExpressionItem {
 public:
  TQueryExpressionItem() = default;
  virtual ~TQueryExpressionItem() = default;
  TQueryExpressionItem(const TQueryExpressionItem&) = delete;
  TQueryExpressionItem& operator=(const TQueryExpressionItem&) = delete;

  virtual std::string GetText() const { return FText; }
  virtual void SetText(const std::string& Value) { FText = Value; }
  std::string Text() const { return GetText(); }

 protected:
  std::string FText;
};

// A clause: its keyword and its items. Created through TAbstractQuery's
// AddExpression, which puts it into the statement.
class TQueryExpression {
 public:
  TQueryExpression(std::string AKeyword, std::string ASeparator)
      : FItemSeparator(std::move(ASeparator)), FKeyword(std::move(AKeyword)) {}
  virtual ~TQueryExpression() = default;
  TQueryExpression(const TQueryExpression&) = delete;
  TQueryExpression& operator=(const TQueryExpression&) = delete;

  virtual std::unique_ptr<TQueryExpressionItem> CreateItem(const std::string& ItemText);
  // Removes every item, then adds the trimmed value.
  virtual void SetItemsText(const std::string& Value);
  // The items' texts joined with the bare separator.
  virtual std::string GetItemsText() const;

  // Splits Value at the separator (outside quotes and brackets) and appends the
  // trimmed pieces; a clause without a separator takes the whole text as one item.
  void Add(const std::string& Value);
  // The first item whose text equals ItemText without regard to case, or nil.
  TQueryExpressionItem* Find(const std::string& ItemText) const;
  void Clear() { FItems.clear(); }

  const std::string& Keyword() const { return FKeyword; }
  const std::string& ItemSeparator() const { return FItemSeparator; }
  int32_t ItemCount() const { return static_cast<int32_t>(FItems.size()); }
  TQueryExpressionItem* Items(int32_t Index) const { return FItems.at(static_cast<size_t>(Index)).get(); }
  // Empty without items, else the keyword, a blank and the items text.
  std::string Text() const;
  // Drops a leading keyword and sets the items text.
  void SetText(const std::string& Value);
  std::string ItemsText() const { return GetItemsText(); }

 protected:
  std::vector<std::unique_ptr<TQueryExpressionItem>> FItems;
  std::string FItemSeparator;
  std::string FKeyword;
};

class TAbstractQuery {
 public:
  TAbstractQuery() = default;
  virtual ~TAbstractQuery() = default;
  TAbstractQuery(const TAbstractQuery&) = delete;
  TAbstractQuery& operator=(const TAbstractQuery&) = delete;

  // The clauses with a text, joined by blanks.
  virtual std::string GetText() const;
  // Gives each clause the text from its keyword up to the next clause keyword
  // present; raises "Ключевое слово %s должно появляться в запросе до ключевого
  // слова %s" when a later clause's keyword comes first.
  virtual void SetText(const std::string& Value);
  virtual void Validate() const = 0;
  std::string Text() const { return GetText(); }

  int32_t ExpressionCount() const { return static_cast<int32_t>(FExpressions.size()); }
  TQueryExpression* Expressions(int32_t Index) const {
    return FExpressions.at(static_cast<size_t>(Index)).get();
  }

 protected:
  // Creates a clause of class T and puts it before ABeforeExpression, or at the
  // end when that is nil.
  template <class T, class... Args>
  T* AddExpression(TQueryExpression* ABeforeExpression, Args&&... args) {
    auto expression = std::make_unique<T>(std::forward<Args>(args)...);
    T* result = expression.get();
    auto pos = FExpressions.end();
    for (auto it = FExpressions.begin(); it != FExpressions.end(); ++it)
      if (it->get() == ABeforeExpression) pos = it;
    FExpressions.insert(pos, std::move(expression));
    return result;
  }

  std::vector<std::unique_ptr<TQueryExpression>> FExpressions;
};

// An item of an expression and an optional alias after the last separator
// (outside quotes and brackets, any case); printed with the separator again.
class TAliasedExpressionItem : public TQueryExpressionItem {
 public:
  std::string GetText() const override;
  void SetText(const std::string& Value) override;
  const std::string& Expression() const { return FExpression; }
  const std::string& Alias() const { return FAlias; }

 protected:
  explicit TAliasedExpressionItem(const char* ASeparator) : FSeparator(ASeparator) {}

 private:
  const char* FSeparator;
  std::string FExpression;
  std::string FAlias;
};

// "expression as alias".
class TSelectExpressionItem : public TAliasedExpressionItem {
 public:
  TSelectExpressionItem() : TAliasedExpressionItem(" as ") {}
};

class TSelectExpression : public TQueryExpression {
 public:
  using TQueryExpression::TQueryExpression;
  std::unique_ptr<TQueryExpressionItem> CreateItem(const std::string& ItemText) override;
  // Drops a leading DISTINCT (any case) and remembers whether it was there.
  void SetItemsText(const std::string& Value) override;
  // "DISTINCT " before the items when the flag is set.
  std::string GetItemsText() const override;
  bool Distinct() const { return FDistinct; }
  void SetDistinct(bool Value) { FDistinct = Value; }
  TSelectExpressionItem* Items(int32_t Index) const {
    return static_cast<TSelectExpressionItem*>(TQueryExpression::Items(Index));
  }

 private:
  bool FDistinct = false;
};

// "table alias".
class TFromExpressionItem : public TAliasedExpressionItem {
 public:
  TFromExpressionItem() : TAliasedExpressionItem(" ") {}
};

class TFromExpression : public TQueryExpression {
 public:
  using TQueryExpression::TQueryExpression;
  std::unique_ptr<TQueryExpressionItem> CreateItem(const std::string& ItemText) override;
  TFromExpressionItem* Items(int32_t Index) const {
    return static_cast<TFromExpressionItem*>(TQueryExpression::Items(Index));
  }
};

// SELECT, FROM, WHERE, GROUP BY, HAVING and ORDER BY.
class TSelectQuery : public TAbstractQuery {
 public:
  TSelectQuery();
  // Raises "Отсутствует выражение SELECT запроса", then "Отсутствует выражение
  // FROM запроса", when the clause is empty.
  void Validate() const override;
  // Empties every clause (and the DISTINCT flag).
  void Clear();

  TSelectExpression* Select() const { return FSelect; }
  TFromExpression* From() const { return FFrom; }
  TQueryExpression* Where() const { return FWhere; }
  TQueryExpression* GroupBy() const { return FGroupBy; }
  TQueryExpression* Having() const { return FHaving; }
  TQueryExpression* OrderBy() const { return FOrderBy; }

 protected:
  TSelectExpression* FSelect;
  TFromExpression* FFrom;
  TQueryExpression* FWhere;
  TQueryExpression* FGroupBy;
  TQueryExpression* FHaving;
  TQueryExpression* FOrderBy;
};

// UPDATE (one item) and WHERE.
class TUpdateQuery : public TAbstractQuery {
 public:
  TUpdateQuery();
  void Validate() const override {}
  TQueryExpression* Update() const { return FUpdate; }
  TQueryExpression* Where() const { return FWhere; }

 private:
  TQueryExpression* FUpdate;
  TQueryExpression* FWhere;
};

// DELETE FROM (one item) and WHERE.
class TDeleteQuery : public TAbstractQuery {
 public:
  TDeleteQuery();
  void Validate() const override {}
  TQueryExpression* Delete() const { return FDelete; }
  TQueryExpression* Where() const { return FWhere; }

 private:
  TQueryExpression* FDelete;
  TQueryExpression* FWhere;
};

// Offers the model for SELECT, UPDATE and DELETE texts.
class TAbstractQueryBuilder {
 public:
  TAbstractQueryBuilder() = default;
  virtual ~TAbstractQueryBuilder() = default;
  TAbstractQueryBuilder(const TAbstractQueryBuilder&) = delete;
  TAbstractQueryBuilder& operator=(const TAbstractQueryBuilder&) = delete;

  // Replaces the statement by one of the kind the text starts with; an empty
  // text leaves none; another kind raises "Неверный тип запроса:" + the text.
  void SetText(const std::string& Value);
  // Empty without a statement.
  std::string GetText() const;
  std::string Text() const { return GetText(); }
  TAbstractQuery* Query() const { return FQuery.get(); }

 private:
  std::unique_ptr<TAbstractQuery> FQuery;
};

}  // namespace zb
