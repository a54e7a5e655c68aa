// Unit zbObjectQuery: object queries. For now only the join kinds that the
// relation mappers write into the joins of a translated query.
#pragma once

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

}  // namespace zb
