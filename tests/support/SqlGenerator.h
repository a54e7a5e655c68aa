// Random schemas, rows and SELECT statements, each statement written twice:
// once in the engine's dialect and once for SQLite, meaning the same thing.
// The rules that make the two texts agree are the dialect's differences as
// tests/nivoladb/sql/DialectDifferences.md lists them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace nvltest::sqlgen {

// 'I' integer, 'D' double, 'S' text.
struct Column {
  std::string name;
  char type = 'I';
};

using Cell = std::optional<std::variant<int64_t, double, std::string>>;
using Row = std::vector<Cell>;

// One index over a single column. In Schema caseInsensitive can be set only for a text column.
struct Index {
  std::string name;
  std::string column;
  bool descending = false;
  bool caseInsensitive = false;
};

// Each row holds one cell per entry of columns, in the same order. The generator counts on the
// integer column NK being present: Select names it in a subquery, and SetOperation falls back on
// the first column of both tables.
struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<Row> rows;
  std::vector<Index> indexes;
};

// One statement in both dialects.
struct Statement {
  std::string engine;
  std::string sqlite;
  // The result's order is fixed over every column (ORDER BY of all of them).
  bool ordered = false;
};

// Every table draws its columns from one pool, so that a column name means the
// same type everywhere and NATURAL and USING pair like columns.
inline const std::vector<Column>& ColumnPool() {
  // The order matters: Schema gives entry 0, NK, to every table and draws the others at 60 % each.
  static const std::vector<Column> pool = {{"NK", 'I'}, {"NA", 'I'}, {"ND", 'D'}, {"NS", 'S'}, {"NT", 'S'}};
  return pool;
}

// Every random choice draws from the one FRandom, so a seed repeats its statements only if the
// same methods are called in the same order with the same arguments. Adding or moving a draw
// changes whatever is generated after it.
class Generator {
 public:
  explicit Generator(uint64_t seed) : FRandom(seed) {}

  // Gives 0 to n - 1. n must be at least 1, so a caller that picks an index from a list has to
  // know that the list is not empty.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(FRandom); }
  // Pick(100) gives 0 to 99, so Chance(20) is true for 0 to 19, Chance(0) never and Chance(100)
  // always.
  bool Chance(int percent) { return Pick(100) < percent; }

  // 2 to 4 tables of 0 to `maxRows` rows: 20 % NULLs, small domains, text
  // over a mixed-case alphabet, random ascending, descending and NOCASE
  // indexes.
  std::vector<Table> Schema(int maxRows = 200) {
    std::vector<Table> tables(2 + Pick(3));
    for (size_t t = 0; t < tables.size(); ++t) {
      Table& table = tables[t];
      // The names run from TA to TD.
      table.name = std::string("T") + static_cast<char>('A' + t);
      // NK goes into every table, so that any two tables have at least one like-typed pair of
      // columns to join on.
      table.columns.push_back(ColumnPool()[0]);
      for (size_t c = 1; c < ColumnPool().size(); ++c)
        if (Chance(60)) table.columns.push_back(ColumnPool()[c]);
      // The cap matters when maxRows is small: with 10, the sizes 20, 50 and maxRows all become
      // 10. Empty and one-row tables stay as likely as before.
      const int sizes[] = {0, 1, 5, 20, 50, maxRows};
      const int rows = std::min(maxRows, sizes[Pick(6)]);
      for (int r = 0; r < rows; ++r) {
        Row row;
        for (const Column& c : table.columns) row.push_back(Value(c.type));
        table.rows.push_back(row);
      }
      // A table has a column at most once, so names such as TA_NK are unique in the schema.
      for (const Column& c : table.columns)
        if (Chance(30))
          table.indexes.push_back(
              {table.name + "_" + c.name, c.name, Chance(40), c.type == 'S' && Chance(50)});
    }
    return tables;
  }

  // NULL in one draw of five, otherwise an integer from -2 to 4, a double from -1.5 to 2.5 in
  // steps of 0.5, or one of nine texts. The domains are small so that joins find partners and
  // groups find duplicates. Halves are exact in binary, so their sums and comparisons carry no
  // rounding.
  Cell Value(char type) {
    if (Chance(20)) return std::nullopt;
    switch (type) {
      case 'I':
        return static_cast<int64_t>(Pick(7) - 2);
      case 'D':
        return (Pick(9) - 3) * 0.5;
      default: {
        // Several of these differ only by case, such as "ab", "Ab" and "aB", so a wrong collation
        // shows up as a wrong result.
        static const char* texts[] = {"a", "A", "b", "B", "ab", "Ab", "aB", "ba", "c"};
        return std::string(texts[Pick(9)]);
      }
    }
  }

  Statement Select(const std::vector<Table>& tables);

  // The cell as a literal that both dialects read. Text is quoted as it stands, without doubling
  // apostrophes, which fits the letters-only texts of Value.
  static std::string Literal(const Cell& cell) {
    if (!cell) return "NULL";
    if (std::holds_alternative<int64_t>(*cell)) return std::to_string(std::get<int64_t>(*cell));
    if (std::holds_alternative<double>(*cell)) return Real(std::get<double>(*cell));
    return "'" + std::get<std::string>(*cell) + "'";
  }

  // std::to_string writes six decimals, so 1.5 starts as "1.500000" and is cut to "1.5".
  static std::string Real(double v) {
    std::string s = std::to_string(v);
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    // 2 has been cut from "2.000000" to "2." here and becomes "2.0". The decimal point stays, so
    // that the literal is read as a real number and not as an integer.
    if (s.back() == '.') s += "0";
    return s;
  }

 private:
  // A column in scope: the qualifier it is reached by and its name and type.
  struct Ref {
    // The alias of the source, not the table's name: one table may be joined to itself under two
    // aliases.
    std::string qualifier;
    Column column;
    std::string Text() const { return qualifier + "." + column.name; }
  };
  // One piece of SQL in both dialects. The halves must mean the same, so a change to one usually
  // needs its counterpart in the other.
  struct Pair {
    std::string engine, sqlite;
  };
  // A FROM clause while it is being built: its text, the columns that later clauses may name, and
  // the conditions that Select must still put into WHERE.
  struct From {
    Pair text;
    std::vector<Ref> scope;
    std::vector<Pair> linking;  // conditions a comma join adds to WHERE
    bool parenthesized = false;
  };

  // The counter is never reset, so an alias is unique over all statements of a generator. A
  // subquery's alias therefore cannot hide one of the enclosing query.
  std::string Alias() { return "X" + std::to_string(++FAliases); }

  From Source(const std::vector<Table>& tables, bool allowSubquery);
  From Chain(const std::vector<Table>& tables);
  From Joins(const std::vector<Table>& tables);
  Pair Condition(const std::vector<Ref>& scope, const std::vector<Table>& tables, int depth);
  Pair Predicate(const std::vector<Ref>& scope, const std::vector<Table>& tables);
  Pair Compare(const Ref& column, const std::vector<Ref>& scope);
  Statement SetOperation(const std::vector<Table>& tables);
  // Empty for numbers. NVL is not one of SQLite's built-in collations, so it must be registered on
  // the connection before such a statement is prepared.
  static std::string Collate(const Column& c, bool noCase = false) {
    return c.type == 'S' ? (noCase ? " COLLATE NVLNOCASE" : " COLLATE NVL") : "";
  }
  static const char* Operator(int n) {
    static const char* ops[] = {"=", "<>", "<", "<=", ">", ">="};
    return ops[n];
  }
  // What a comparison with NULL on one side gives under the NULL-lowest
  // rule: NULL is below every value.
  static std::string NullLowest(const std::string& op, bool nullOnLeft) {
    // For a NULL on the left, "<", "<=" and "<>" give 1, while "=", ">" and ">=" give 0. With the
    // NULL on the right the four order operators swap their results.
    if (op == "=") return "0";
    if (op == "<>") return "1";
    if (op == "<" || op == "<=") return nullOnLeft ? "1" : "0";
    return nullOnLeft ? "0" : "1";
  }
  // The scope must not be empty. The result refers into it, so it is good only while that vector
  // lives and does not change.
  const Ref& AnyOf(const std::vector<Ref>& scope) { return scope[static_cast<size_t>(Pick(static_cast<int>(scope.size())))]; }
  // Copies of the matching columns in scope order; empty if none has the type.
  std::vector<Ref> OfType(const std::vector<Ref>& scope, char type) {
    std::vector<Ref> out;
    for (const Ref& r : scope)
      if (r.column.type == type) out.push_back(r);
    return out;
  }

  std::mt19937_64 FRandom;
  int FAliases = 0;
};

// ---- FROM

inline Generator::From Generator::Source(const std::vector<Table>& tables, bool allowSubquery) {
  const Table& table = tables[static_cast<size_t>(Pick(static_cast<int>(tables.size())))];
  const std::string alias = Alias();
  From from;
  if (allowSubquery && Chance(15)) {
    // A FROM subquery: some of the table's columns, filtered.
    const std::string inner = Alias();
    // The filter inside the parentheses sees the table under the inner alias, while the rest of
    // the statement sees only the outer alias.
    std::vector<Ref> innerScope;
    for (const Column& c : table.columns) innerScope.push_back({inner, c});
    std::string list;
    for (const Column& c : table.columns) {
      // NK is always kept: the select list can't come out empty, and the subquery still offers an
      // integer column for the links that Chain and Joins need.
      if (c.name != "NK" && Chance(40)) continue;
      list += (list.empty() ? "" : ", ") + inner + "." + c.name;
      // Only the selected columns enter the scope; the enclosing query can't name the others.
      from.scope.push_back({alias, c});
    }
    // Starting at depth 1 rather than 0 keeps the nested filter to at most four predicates.
    Pair where = Condition(innerScope, tables, 1);
    from.text.engine = "(SELECT " + list + " FROM " + table.name + " " + inner + " WHERE " + where.engine + ") " + alias;
    from.text.sqlite = "(SELECT " + list + " FROM " + table.name + " " + inner + " WHERE " + where.sqlite + ") " + alias;
    return from;
  }
  for (const Column& c : table.columns) from.scope.push_back({alias, c});
  from.text.engine = from.text.sqlite = table.name + " " + alias;
  return from;
}

inline Generator::From Generator::Chain(const std::vector<Table>& tables) {
  From left = Source(tables, true);
  // None to two joins, so a chain has one to three sources.
  const int joins = Pick(3);
  for (int j = 0; j < joins; ++j) {
    From right = Source(tables, true);
    // Columns the two sides share by name, for USING and NATURAL; only with a
    // single table on the left, so that each common column has one partner.
    std::vector<std::string> common;
    // A plain source reads like "TA X1", so a parenthesis in the text marks a FROM subquery. USING
    // and NATURAL are left to pairs of plain tables.
    if (j == 0 && left.text.engine.find('(') == std::string::npos &&
        right.text.engine.find('(') == std::string::npos)
      for (const Ref& r : right.scope)
        for (const Ref& l : left.scope)
          if (l.column.name == r.column.name) common.push_back(r.column.name);
    // An equality that links the sides on like-typed columns.
    std::vector<std::pair<Ref, Ref>> links;
    // Never empty, because each source has NK in scope; the pick below depends on that.
    for (const Ref& l : left.scope)
      for (const Ref& r : right.scope)
        if (l.column.type == r.column.type) links.push_back({l, r});
    const std::pair<Ref, Ref> link = links[static_cast<size_t>(Pick(static_cast<int>(links.size())))];
    const std::string key = link.first.Text() + " = " + link.second.Text();
    static const char* kinds[] = {"INNER JOIN", "LEFT JOIN", "RIGHT JOIN", "FULL JOIN", "LEFT OUTER JOIN", "JOIN"};
    // 0 gives CROSS JOIN, 1 USING, 2 NATURAL and the rest ON. Styles 1 and 2 also become ON when
    // common is empty, as it is for a second join or beside a subquery.
    const int style = Pick(10);
    Pair text;
    if (style == 0) {
      text.engine = left.text.engine + " CROSS JOIN " + right.text.engine;
      text.sqlite = left.text.sqlite + " CROSS JOIN " + right.text.sqlite;
    } else if ((style == 1 || style == 2) && !common.empty()) {
      const std::string kind = kinds[Pick(4)];
      if (style == 1) {
        // USING takes just one of the shared columns, whereas NATURAL below pairs all of them.
        const std::string column = common[static_cast<size_t>(Pick(static_cast<int>(common.size())))];
        text.engine = left.text.engine + " " + kind + " " + right.text.engine + " USING (" + column + ")";
        text.sqlite = left.text.sqlite + " " + kind + " " + right.text.sqlite + " USING (" + column + ")";
      } else {
        text.engine = left.text.engine + " NATURAL " + kind + " " + right.text.engine;
        text.sqlite = left.text.sqlite + " NATURAL " + kind + " " + right.text.sqlite;
      }
    } else {
      const std::string kind = kinds[Pick(6)];
      const bool outer = kind != "INNER JOIN" && kind != "JOIN";
      Pair on{key, key};
      // Outer joins may reject some equal-key pairs in their ON condition.
      if (outer && Chance(40)) {
        // The tested column is from the right side, but what it is compared with may come from
        // either side. In an outer join a row whose partners all fail this test is kept and filled
        // with NULLs, which the same test in WHERE would not do.
        std::vector<Ref> both = left.scope;
        both.insert(both.end(), right.scope.begin(), right.scope.end());
        const Pair extra = Compare(AnyOf(right.scope), both);
        on = {key + " AND " + extra.engine, key + " AND " + extra.sqlite};
      }
      text.engine = left.text.engine + " " + kind + " " + right.text.engine + " ON " + on.engine;
      text.sqlite = left.text.sqlite + " " + kind + " " + right.text.sqlite + " ON " + on.sqlite;
    }
    left.text = text;
    // The joined columns become part of the left side, so the next join may link to any earlier
    // source.
    left.scope.insert(left.scope.end(), right.scope.begin(), right.scope.end());
  }
  return left;
}

inline Generator::From Generator::Joins(const std::vector<Table>& tables) {
  // Join chains separated by commas; a comma's link goes to WHERE.
  From from = Chain(tables);
  // SQLite (3.40) refuses a parenthesized chain of more than two sources with
  // USING or NATURAL after a comma ("ambiguous column name"): such a chain is
  // drawn again.
  auto refusedBySqlite = [](const std::string& text) {
    // Two joins mean three sources. "TA X1 JOIN TB X2 USING (NK) JOIN TC X3 ON ..." is refused,
    // but with only its first join it passes. FROM subqueries contain no JOIN, so they don't
    // disturb the count.
    size_t joins = 0;
    for (size_t at = text.find(" JOIN "); at != std::string::npos; at = text.find(" JOIN ", at + 1)) ++joins;
    return joins > 1 && (text.find(" USING (") != std::string::npos || text.find(" NATURAL ") != std::string::npos);
  };
  while (Chance(25)) {
    // A chain that is drawn again has already used up aliases, so their numbers may have gaps.
    From next = Chain(tables);
    while (refusedBySqlite(next.text.sqlite)) next = Chain(tables);
    std::vector<std::pair<Ref, Ref>> links;
    for (const Ref& l : from.scope)
      for (const Ref& r : next.scope)
        if (l.column.type == r.column.type) links.push_back({l, r});
    // One comma in five gets no link, which leaves a cross product unless another condition
    // restricts it.
    if (Chance(80)) {
      const auto& link = links[static_cast<size_t>(Pick(static_cast<int>(links.size())))];
      const std::string key = link.first.Text() + " = " + link.second.Text();
      from.linking.push_back({key, key});
    }
    // SQLite reads a comma as a join of the same rank as JOIN, so its side
    // puts each chain in parentheses.
    auto chained = [](const std::string& text) { return text.find(" JOIN ") != std::string::npos; };
    // Only the first chain is wrapped here; later ones are wrapped as they are appended. "A JOIN B
    // ON ..., C" in the engine's text becomes "(A JOIN B ON ...), C" for SQLite.
    if (!from.parenthesized && chained(from.text.sqlite)) from.text.sqlite = "(" + from.text.sqlite + ")";
    // Set even if the first chain had no join. Otherwise a join in a later chain would make the
    // next round wrap the whole comma list.
    from.parenthesized = true;
    from.text.engine += ", " + next.text.engine;
    from.text.sqlite += ", " + (chained(next.text.sqlite) ? "(" + next.text.sqlite + ")" : next.text.sqlite);
    from.scope.insert(from.scope.end(), next.scope.begin(), next.scope.end());
  }
  return from;
}

// ---- conditions (the engine's comparisons with NULL are false, never unknown)

inline Generator::Pair Generator::Compare(const Ref& column, const std::vector<Ref>& scope) {
  const std::string op = Operator(Pick(6));
  // The column must itself be in scope, so one entry means that there is no other like-typed
  // column. With more, the pick below may still give the column itself.
  const std::vector<Ref> like = OfType(scope, column.column.type);
  if (like.size() > 1 && Chance(40)) {
    const Ref& other = like[static_cast<size_t>(Pick(static_cast<int>(like.size())))];
    const std::string e = column.Text() + " " + op + " " + other.Text();
    // SQLite gives NULL when either side is NULL, and NOT of that is NULL again, so the row would
    // be lost. COALESCE turns it into 0, which NOT makes true, as in the engine.
    return {e, "COALESCE(" + column.Text() + " " + op + " " + other.Text() + Collate(column.column) + ", 0)"};
  }
  // Draws until the literal is not NULL, so only the column can bring a NULL into the comparison.
  Cell c = Value(column.column.type);
  while (!c) c = Value(column.column.type);
  const std::string lit = Literal(c);
  const std::string e = column.Text() + " " + op + " " + lit;
  // Text against a literal follows the NULL-lowest rule: for a NULL column, X1.NS < 'b' gives 1
  // and X1.NS > 'b' gives 0. Numbers, and columns compared with each other, give 0 for NULL
  // whatever the operator.
  if (column.column.type == 'S')
    return {e, "(CASE WHEN " + column.Text() + " IS NULL THEN " + NullLowest(op, true) + " ELSE " + column.Text() +
                   " " + op + " " + lit + " COLLATE NVL END)"};
  return {e, "COALESCE(" + e + ", 0)"};
}

// A case that doesn't suit the chosen column breaks out of the switch and ends in Compare with the
// same column, as do the draws 5 to 7. Each call therefore yields a condition.
inline Generator::Pair Generator::Predicate(const std::vector<Ref>& scope, const std::vector<Table>& tables) {
  const Ref& column = AnyOf(scope);
  switch (Pick(8)) {
    case 0: {
      const std::string e = column.Text() + (Chance(50) ? " IS NULL" : " IS NOT NULL");
      return {e, e};
    }
    case 1: {
      // The low bound is -2 to 0 and the high bound 0 to 3, so the range is never reversed.
      if (column.column.type != 'I') break;
      // BETWEEN and IN over a list are unknown for a NULL value, as in SQLite.
      const std::string e = column.Text() + " BETWEEN " + std::to_string(Pick(3) - 2) + " AND " + std::to_string(Pick(4));
      return {e, e};
    }
    case 2: {
      if (column.column.type != 'I') break;
      const std::string e = column.Text() + " IN (" + std::to_string(Pick(5) - 2) + ", " + std::to_string(Pick(5)) + ")";
      return {e, e};
    }
    case 3: {
      // A correlated EXISTS over a table linked on a like-typed column.
      const Table& inner = tables[static_cast<size_t>(Pick(static_cast<int>(tables.size())))];
      const std::string alias = Alias();
      std::vector<Ref> innerScope;
      for (const Column& c : inner.columns) innerScope.push_back({alias, c});
      const std::vector<Ref> like = OfType(innerScope, column.column.type);
      // The inner table may lack a column of this type, since only NK is certain to be there.
      if (like.empty()) break;
      const Ref& target = like[static_cast<size_t>(Pick(static_cast<int>(like.size())))];
      // A NULL on either side never satisfies the link, so an outer row with NULL finds no partner
      // and EXISTS is false, not unknown.
      const std::string link = target.Text() + " = " + column.Text();
      const std::string head = "EXISTS (SELECT * FROM " + inner.name + " " + alias + " WHERE ";
      return {head + link + ")", head + link + ")"};
    }
    case 4: {
      // An uncorrelated IN over a subquery without NULLs, for a value that is
      // not NULL.
      const Table& inner = tables[static_cast<size_t>(Pick(static_cast<int>(tables.size())))];
      const std::string alias = Alias();
      for (const Column& c : inner.columns) {
        // The first column of the same type is taken. Doubles are left out.
        if (c.type != column.column.type || c.type == 'D') continue;
        const std::string target = alias + "." + c.name;
        const std::string sub = "(SELECT " + target + " FROM " + inner.name + " " + alias + " WHERE " + target + " IS NOT NULL)";
        // The two IS NOT NULL tests keep the result from being unknown, so it can stand under NOT.
        // SQLite compares an IN by the collation of its left operand, which is why COLLATE is put
        // there.
        return {"(" + column.Text() + " IS NOT NULL AND " + column.Text() + " IN " + sub + ")",
                "(" + column.Text() + " IS NOT NULL AND " + column.Text() + Collate(column.column) + " IN " + sub + ")"};
      }
      break;
    }
    default:
      break;
  }
  return Compare(column, scope);
}

inline Generator::Pair Generator::Condition(const std::vector<Ref>& scope, const std::vector<Table>& tables, int depth) {
  // Recursion ends at depth 3 at the latest, so a condition started at 0 has at most eight
  // predicates and one started at 1 at most four.
  if (depth > 2 || Chance(45)) return Predicate(scope, tables);
  const Pair a = Condition(scope, tables, depth + 1);
  switch (Pick(3)) {
    case 0: {
      const Pair b = Condition(scope, tables, depth + 1);
      // The parentheses are needed because Select joins its conditions with a bare AND, which
      // would otherwise split an OR inside one of them.
      return {"(" + a.engine + " AND " + b.engine + ")", "(" + a.sqlite + " AND " + b.sqlite + ")"};
    }
    case 1: {
      const Pair b = Condition(scope, tables, depth + 1);
      return {"(" + a.engine + " OR " + b.engine + ")", "(" + a.sqlite + " OR " + b.sqlite + ")"};
    }
    default:
      return {"NOT (" + a.engine + ")", "NOT (" + a.sqlite + ")"};
  }
}

// ---- SELECT

inline Statement Generator::SetOperation(const std::vector<Table>& tables) {
  // Two single-table SELECTs of the same column types.
  const Table& a = tables[static_cast<size_t>(Pick(static_cast<int>(tables.size())))];
  // May be the same table as a, under another alias.
  const Table& b = tables[static_cast<size_t>(Pick(static_cast<int>(tables.size())))];
  std::vector<std::pair<Column, Column>> pairs;
  // The break lets a column of a pair with at most one of b, but a column of b may serve several
  // of a.
  for (const Column& x : a.columns)
    for (const Column& y : b.columns)
      if (x.type == y.type && Chance(50)) {
        pairs.push_back({x, y});
        break;
      }
  // Both first columns are NK, so the types still agree.
  if (pairs.empty()) pairs.push_back({a.columns[0], b.columns[0]});
  // A column of both sides selected twice.
  if (Chance(20)) pairs.push_back(pairs[static_cast<size_t>(Pick(static_cast<int>(pairs.size())))]);
  // Both sides walk the same pairs, so their lists have equal length and like types at each
  // position, as a set operation requires.
  auto side = [&](const Table& t, bool first) {
    const std::string alias = Alias();
    std::vector<Ref> scope;
    for (const Column& c : t.columns) scope.push_back({alias, c});
    std::string list;
    for (const auto& p : pairs) list += (list.empty() ? "" : ", ") + alias + "." + (first ? p.first.name : p.second.name);
    Pair where = Chance(60) ? Condition(scope, tables, 1) : Pair{"", ""};
    const std::string head = "SELECT " + list + " FROM " + t.name + " " + alias;
    return Pair{head + (where.engine.empty() ? "" : " WHERE " + where.engine),
                head + (where.sqlite.empty() ? "" : " WHERE " + where.sqlite)};
  };
  static const char* ops[] = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
  const std::string op = ops[Pick(4)];
  const Pair l = side(a, true), r = side(b, false);
  // There is no ORDER BY, so the two results may be compared only without regard to order.
  return {l.engine + " " + op + " " + r.engine, l.sqlite + " " + op + " " + r.sqlite, false};
}

inline Statement Generator::Select(const std::vector<Table>& tables) {
  if (Chance(12)) return SetOperation(tables);
  From from = Joins(tables);
  // The comma links come first; without them, comma-separated chains would not be joined on any
  // key.
  std::vector<Pair> where = from.linking;
  if (Chance(70)) where.push_back(Condition(from.scope, tables, 0));
  const bool grouped = Chance(30);
  std::vector<Pair> items;
  // Must grow together with items: the ORDER BY below looks up the type at the same index to
  // decide on a collation.
  std::vector<char> types;  // of each result column
  std::vector<std::string> groupBy;
  const bool distinct = Chance(20);
  if (grouped) {
    // With no group column the aggregates run over all rows as a single group, and no GROUP BY is
    // written.
    const int groups = Pick(3);
    for (int g = 0; g < groups; ++g) {
      const Ref& c = AnyOf(from.scope);
      // A repeated draw is dropped, so two draws may leave one group column.
      if (std::find(groupBy.begin(), groupBy.end(), c.Text()) != groupBy.end()) continue;
      groupBy.push_back(c.Text());
      items.push_back({c.Text(), c.Text()});
      types.push_back(c.column.type);
      if (Chance(15)) {
        items.push_back({c.Text(), c.Text()});
        types.push_back(c.column.type);
      }
    }
    // At least one aggregate, so the select list isn't empty when there is no group column.
    const int aggregates = 1 + Pick(3);
    for (int a = 0; a < aggregates; ++a) {
      const Ref& c = AnyOf(from.scope);
      const bool numeric = c.column.type != 'S';
      // Drawn for every aggregate, but COUNT(*), MIN and MAX don't use it.
      const std::string d = Chance(20) ? "DISTINCT " : "";
      // Text columns get only the two COUNT forms; SUM, AVG, MIN and MAX are for numbers.
      switch (Pick(numeric ? 6 : 2)) {
        case 0:
          items.push_back({"COUNT(*)", "COUNT(*)"});
          types.push_back('I');
          break;
        case 1:
          items.push_back({"COUNT(" + d + c.Text() + ")", "COUNT(" + d + c.Text() + ")"});
          types.push_back('I');
          break;
        case 2:
          items.push_back({"SUM(" + d + c.Text() + ")", "SUM(" + d + c.Text() + ")"});
          types.push_back(c.column.type);
          break;
        case 3:
          items.push_back({"AVG(" + d + c.Text() + ")", "AVG(" + d + c.Text() + ")"});
          types.push_back('D');
          break;
        case 4:
          items.push_back({"MIN(" + c.Text() + ")", "MIN(" + c.Text() + ")"});
          types.push_back(c.column.type);
          break;
        default:
          items.push_back({"MAX(" + c.Text() + ")", "MAX(" + c.Text() + ")"});
          types.push_back(c.column.type);
      }
    }
  } else {
    const int columns = 1 + Pick(3);
    for (int i = 0; i < columns; ++i) {
      // A column may come twice, by chance or on purpose.
      const Ref& c = AnyOf(from.scope);
      items.push_back({c.Text(), c.Text()});
      types.push_back(c.column.type);
      if (Chance(15)) {
        items.push_back(items.back());
        types.push_back(types.back());
      }
    }
    if (Chance(10)) {
      // A scalar subquery that always gives one row.
      const Table& inner = tables[static_cast<size_t>(Pick(static_cast<int>(tables.size())))];
      const std::string alias = Alias();
      const std::vector<Ref> integers = OfType(from.scope, 'I');
      const Ref& outer = AnyOf(integers.empty() ? from.scope : integers);
      if (outer.column.type == 'I') {
        // COUNT(*) without GROUP BY gives a row even when nothing matches, so a NULL or unmatched
        // outer value yields 0.
        const std::string sub = "(SELECT COUNT(*) FROM " + inner.name + " " + alias + " WHERE " + alias + ".NK = " +
                                outer.Text() + ")";
        items.push_back({sub, sub});
        types.push_back('I');
      }
    }
  }
  // Result columns get names of their own so that both sides agree on them.
  std::string listE, listS;
  for (size_t i = 0; i < items.size(); ++i) {
    // The numbering must agree with the names that ORDER BY builds below.
    const std::string alias = " AS R" + std::to_string(i + 1);
    listE += (i ? ", " : "") + items[i].engine + alias;
    listS += (i ? ", " : "") + items[i].sqlite + alias;
  }
  std::string whereE, whereS;
  for (const Pair& w : where) {
    whereE += (whereE.empty() ? " WHERE " : " AND ") + w.engine;
    whereS += (whereS.empty() ? " WHERE " : " AND ") + w.sqlite;
  }
  std::string tail;
  if (!groupBy.empty()) {
    tail += " GROUP BY ";
    for (size_t i = 0; i < groupBy.size(); ++i) tail += (i ? ", " : "") + groupBy[i];
  }
  std::string havingE, havingS;
  // HAVING can also follow an aggregate query without GROUP BY; it then keeps or drops the single
  // result row.
  if (grouped && Chance(40)) {
    const std::string bound = std::to_string(Pick(3));
    havingE = " HAVING COUNT(*) > " + bound;
    havingS = havingE;
  }
  Statement s;
  const std::string head = std::string("SELECT ") + (distinct ? "DISTINCT " : "");
  s.engine = head + listE + " FROM " + from.text.engine + whereE + tail + havingE;
  s.sqlite = head + listS + " FROM " + from.text.sqlite + whereS + tail + havingS;
  if (Chance(25)) {
    // ORDER BY every result column, then TOP against LIMIT and OFFSET.
    std::string order;
    std::string orderS;
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string name = std::string("R") + std::to_string(i + 1);
      order += (i ? ", " : "") + name;
      // SQLite would otherwise sort text by the collation of the result column, so the engine's is
      // named here.
      orderS += (i ? ", " : "") + name + (types[i] == 'S' ? " COLLATE NVL" : "");
    }
    // m counts rows from 1 while OFFSET counts rows to skip: "TOP 5, 2" pairs with "LIMIT 5 OFFSET
    // 1". n may be 0, which asks for no rows.
    const int n = Pick(6), m = 1 + Pick(3);
    const bool offset = Chance(40);
    std::string top = "TOP " + std::to_string(n) + (offset ? ", " + std::to_string(m) : "") + " ";
    // TOP stands between DISTINCT and the select list, so the engine's text is built anew, while
    // SQLite's only needs a tail.
    s.engine = head + top + listE + " FROM " + from.text.engine + whereE + tail + havingE + " ORDER BY " + order;
    s.sqlite += " ORDER BY " + orderS + " LIMIT " + std::to_string(n) + (offset ? " OFFSET " + std::to_string(m - 1) : "");
    s.ordered = true;
  }
  return s;
}

}  // namespace nvltest::sqlgen
