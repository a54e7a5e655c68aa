// Unit zbObjectQuery: the statement model of an object query. It is a SELECT
// statement with a JOIN clause before WHERE, whose items choose the join kind of
// a relation path and add a condition to its join:
//   [LEFT OUTER | RIGHT OUTER | INNER] [Root.Relation] [ON (condition)]
#pragma once

#include <string>

#include "zembra/Core/zbSQLQuery.h"

namespace zb {

enum TJoinType { jtLeftOuter, jtRightOuter, jtInner };

// The SQL words of the join.
inline const char* JoinTypeText(TJoinType joinType) {
  switch (joinType) {
    case jtLeftOuter:
      return "LEFT OUTER JOIN";
    case jtRightOuter:
      return "RIGHT OUTER JOIN";
    case jtInner:
      break;
  }
  return "INNER JOIN";
}

class TJoinExpressionItem : public TQueryExpressionItem {
 public:
  // The join kind's words, a blank, the path, and " ON (<filter>)" when there is
  // a filter.
  std::string GetText() const override;
  // A leading "LEFT OUTER", "RIGHT OUTER" or "INNER" (any case) chooses the kind,
  // LEFT OUTER without one; "ON (" (outside quotes and brackets) starts the
  // filter, which ends before the text's last ")".
  void SetText(const std::string& Value) override;

  TJoinType JoinType() const { return FJoinType; }
  const std::string& RelationPath() const { return FRelationPath; }
  const std::string& AdditionalFilter() const { return FAdditionalFilter; }
  void SetAdditionalFilter(const std::string& Value) { FAdditionalFilter = Value; }

 private:
  TJoinType FJoinType = jtLeftOuter;
  std::string FRelationPath;
  std::string FAdditionalFilter;
};

class TJoinExpression : public TQueryExpression {
 public:
  using TQueryExpression::TQueryExpression;
  std::unique_ptr<TQueryExpressionItem> CreateItem(const std::string& ItemText) override;
  TJoinExpressionItem* Items(int32_t Index) const {
    return static_cast<TJoinExpressionItem*>(TQueryExpression::Items(Index));
  }
};

// SELECT, FROM, JOIN, WHERE, GROUP BY, HAVING and ORDER BY.
class TObjectSelectQuery : public TSelectQuery {
 public:
  TObjectSelectQuery();
  TJoinExpression* Join() const { return FJoin; }
  // True when the SELECT clause is DISTINCT or calls AVG, COUNT, SUM, MIN or MAX
  // (any case, as a word followed by "(", outside quotes and brackets): such a
  // result has no rows of single objects.
  bool ContainsAggregateFunctions() const;

 private:
  TJoinExpression* FJoin;
};

}  // namespace zb
