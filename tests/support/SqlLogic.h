// Runner for test scripts in the sqllogictest format.
//
// A script is a list of records separated by blank lines:
//   statement ok | statement error [code]      then the SQL text
//   query <types> [nosort|rowsort|valuesort] [label]
//                                              then the SQL text, "----" and the values
//   hash-threshold N                           results with more than N values are
//                                              compared by their MD5 hash
//   halt                                       ends the script
//   skipif <engine> | onlyif <engine>          before a record: leave it out on, or
//                                              run it only on, the engine named (any
//                                              of the names the engine answers to)
// Lines starting with '#' are comments. Types are one letter per column: I (an
// integer), R (a real, written with three decimals), T (text). Values are one per
// line: NULL for a missing value, "(empty)" for an empty text. An expected result
// may also be written as "N values hashing to <md5>".
#pragma once

#include <nettle/md5.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace nvltest::slt {

// A value as an engine gave it, before it is written for its column's type.
struct Value {
  enum Kind { Null, Integer, Real, Text } kind = Null;
  int64_t i = 0;
  double r = 0;
  std::string t;
};
using Row = std::vector<Value>;

// The error of a statement or query: the engine's native code (0 when it has
// none) and its text.
struct EngineError {
  int code = 0;
  std::string message;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual std::string Name() const = 0;
  // The names that skipif and onlyif match: Name(), and for an engine that runs
  // in several settings also the setting's name.
  virtual std::vector<std::string> Names() const { return {Name()}; }
  // Both return the error instead of throwing it.
  virtual std::optional<EngineError> Statement(const std::string& sql) = 0;
  virtual std::optional<EngineError> Query(const std::string& sql, std::vector<Row>& rows) = 0;
};

struct Record {
  enum Kind { StatementOk, StatementError, Query, HashThreshold, Halt } kind = StatementOk;
  int line = 0;
  std::string sql;
  std::optional<int> errorCode;  // statement error <code>
  std::string types;             // query
  std::string sortMode = "nosort";
  std::string label;
  std::vector<std::string> expected;  // one value per entry
  std::optional<std::pair<size_t, std::string>> expectedHash;
  int threshold = 0;
  std::vector<std::string> skipIf, onlyIf;
};

inline std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

inline std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Reads a script; a malformed record throws std::runtime_error naming its line.
inline std::vector<Record> ParseScript(const std::string& text) {
  std::vector<std::string> lines;
  {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(TrimRight(l));
  }
  std::vector<Record> out;
  std::vector<std::string> skipIf, onlyIf;
  size_t i = 0;
  auto fail = [&](const std::string& why) {
    throw std::runtime_error("line " + std::to_string(i + 1) + ": " + why);
  };
  auto readSql = [&](Record& r, bool stopAtSeparator) {
    std::string sql;
    while (i < lines.size() && !lines[i].empty() && !(stopAtSeparator && lines[i] == "----")) {
      if (!sql.empty()) sql += '\n';
      sql += lines[i++];
    }
    if (sql.empty()) fail("SQL text expected");
    r.sql = sql;
  };
  while (i < lines.size()) {
    const std::string& line = lines[i];
    if (line.empty() || line[0] == '#') {
      ++i;
      continue;
    }
    const std::vector<std::string> w = Words(line);
    Record r;
    r.line = static_cast<int>(i + 1);
    if (w[0] == "skipif" || w[0] == "onlyif") {
      if (w.size() != 2) fail("one engine name expected after " + w[0]);
      (w[0] == "skipif" ? skipIf : onlyIf).push_back(w[1]);
      ++i;
      continue;
    }
    r.skipIf = std::move(skipIf);
    r.onlyIf = std::move(onlyIf);
    skipIf.clear();
    onlyIf.clear();
    if (w[0] == "halt") {
      r.kind = Record::Halt;
      ++i;
    } else if (w[0] == "hash-threshold") {
      if (w.size() != 2) fail("hash-threshold needs one number");
      r.kind = Record::HashThreshold;
      r.threshold = std::stoi(w[1]);
      ++i;
    } else if (w[0] == "statement") {
      if (w.size() < 2 || (w[1] != "ok" && w[1] != "error") || w.size() > 3 || (w[1] == "ok" && w.size() > 2))
        fail("statement ok or statement error [code] expected");
      r.kind = w[1] == "ok" ? Record::StatementOk : Record::StatementError;
      if (w.size() == 3) r.errorCode = std::stoi(w[2]);
      ++i;
      readSql(r, false);
    } else if (w[0] == "query") {
      if (w.size() < 2 || w.size() > 4) fail("query <types> [sort mode] [label] expected");
      r.kind = Record::Query;
      r.types = w[1];
      for (char c : r.types)
        if (c != 'I' && c != 'R' && c != 'T') fail("column types are I, R or T");
      if (w.size() >= 3) {
        r.sortMode = w[2];
        if (r.sortMode != "nosort" && r.sortMode != "rowsort" && r.sortMode != "valuesort")
          fail("unknown sort mode " + r.sortMode);
      }
      if (w.size() == 4) r.label = w[3];
      ++i;
      readSql(r, true);
      if (i < lines.size() && lines[i] == "----") {
        ++i;
        while (i < lines.size() && !lines[i].empty()) {
          const std::vector<std::string> hw = Words(lines[i]);
          if (hw.size() == 5 && hw[1] == "values" && hw[2] == "hashing" && hw[3] == "to") {
            r.expectedHash = std::make_pair(static_cast<size_t>(std::stoull(hw[0])), hw[4]);
          } else {
            r.expected.push_back(lines[i]);
          }
          ++i;
        }
      }
    } else {
      fail("unknown record '" + w[0] + "'");
    }
    out.push_back(std::move(r));
  }
  return out;
}

inline std::string FormatValue(const Value& v, char type) {
  if (v.kind == Value::Null) return "NULL";
  char buf[64];
  switch (type) {
    case 'I':
      if (v.kind == Value::Integer) return std::to_string(v.i);
      if (v.kind == Value::Real) return std::to_string(static_cast<int64_t>(v.r));
      return std::to_string(std::strtoll(v.t.c_str(), nullptr, 10));
    case 'R':
      std::snprintf(buf, sizeof buf, "%.3f",
                    v.kind == Value::Real ? v.r
                    : v.kind == Value::Integer ? static_cast<double>(v.i)
                                               : std::strtod(v.t.c_str(), nullptr));
      return buf;
    default:
      if (v.kind == Value::Integer) return std::to_string(v.i);
      if (v.kind == Value::Real) {
        std::snprintf(buf, sizeof buf, "%.3f", v.r);
        return buf;
      }
      if (v.t.empty()) return "(empty)";
      {
        std::string t = v.t;  // one value per line: control characters show as '@'
        for (char& c : t)
          if (static_cast<unsigned char>(c) < 32) c = '@';
        return t;
      }
  }
}

inline std::string Md5Hex(const std::vector<std::string>& values) {
  md5_ctx ctx;
  md5_init(&ctx);
  for (const std::string& v : values) {
    md5_update(&ctx, v.size(), reinterpret_cast<const uint8_t*>(v.data()));
    md5_update(&ctx, 1, reinterpret_cast<const uint8_t*>("\n"));
  }
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
  std::string hex;
  char buf[3];
  for (uint8_t b : digest) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    hex += buf;
  }
  return hex;
}

// The values of a result, written for their types and put in the record's order.
inline std::vector<std::string> Arrange(const Record& r, const std::vector<Row>& rows, std::string& problem) {
  std::vector<std::vector<std::string>> text;
  for (const Row& row : rows) {
    if (row.size() != r.types.size()) {
      problem = "the query gave " + std::to_string(row.size()) + " columns, the record names " +
                std::to_string(r.types.size());
      return {};
    }
    std::vector<std::string> cells;
    for (size_t c = 0; c < row.size(); ++c) cells.push_back(FormatValue(row[c], r.types[c]));
    text.push_back(std::move(cells));
  }
  if (r.sortMode == "rowsort") std::sort(text.begin(), text.end());
  std::vector<std::string> values;
  for (auto& cells : text)
    for (auto& v : cells) values.push_back(std::move(v));
  if (r.sortMode == "valuesort") std::sort(values.begin(), values.end());
  return values;
}

struct Failure {
  int line = 0;
  std::string sql, expected, got;
};

inline std::string Join(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += v + "\n";
  return out;
}

inline std::string Describe(const std::optional<EngineError>& e) {
  if (!e) return "success";
  return "error " + std::to_string(e->code) + ": " + e->message;
}

// Runs every record on `engine`; returns the failures (empty when the script passed).
inline std::vector<Failure> RunScript(const std::vector<Record>& records, Engine& engine) {
  std::vector<Failure> failures;
  int threshold = 0;
  std::map<std::string, std::string> labels;  // label -> hash of its first result
  const std::vector<std::string> names = engine.Names();
  auto named = [&](const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& n) {
      return std::find(names.begin(), names.end(), n) != names.end();
    });
  };
  for (const Record& r : records) {
    if (named(r.skipIf)) continue;
    if (!r.onlyIf.empty() && !named(r.onlyIf)) continue;
    switch (r.kind) {
      case Record::Halt:
        return failures;
      case Record::HashThreshold:
        threshold = r.threshold;
        break;
      case Record::StatementOk: {
        const std::optional<EngineError> e = engine.Statement(r.sql);
        if (e) failures.push_back({r.line, r.sql, "success", Describe(e)});
        break;
      }
      case Record::StatementError: {
        const std::optional<EngineError> e = engine.Statement(r.sql);
        const std::string want = r.errorCode ? "error " + std::to_string(*r.errorCode) : "an error";
        if (!e || (r.errorCode && e->code != *r.errorCode)) failures.push_back({r.line, r.sql, want, Describe(e)});
        break;
      }
      case Record::Query: {
        std::vector<Row> rows;
        const std::optional<EngineError> e = engine.Query(r.sql, rows);
        if (e) {
          failures.push_back({r.line, r.sql, "a result", Describe(e)});
          break;
        }
        std::string problem;
        const std::vector<std::string> got = Arrange(r, rows, problem);
        if (!problem.empty()) {
          failures.push_back({r.line, r.sql, r.types, problem});
          break;
        }
        const std::string hash = Md5Hex(got);
        const std::string hashed = std::to_string(got.size()) + " values hashing to " + hash;
        if (r.expectedHash) {
          if (r.expectedHash->first != got.size() || r.expectedHash->second != hash)
            failures.push_back({r.line, r.sql,
                                std::to_string(r.expectedHash->first) + " values hashing to " +
                                    r.expectedHash->second,
                                hashed});
        } else if (!r.expected.empty() || r.label.empty()) {
          if (got != r.expected) {
            const bool big = threshold > 0 && got.size() > static_cast<size_t>(threshold);
            failures.push_back({r.line, r.sql, Join(r.expected), big ? hashed : Join(got)});
          }
        }
        if (!r.label.empty()) {
          auto [it, fresh] = labels.emplace(r.label, hash);
          if (!fresh && it->second != hash)
            failures.push_back({r.line, r.sql, "the result of label " + r.label, hashed});
        }
        break;
      }
    }
  }
  return failures;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace nvltest::slt
