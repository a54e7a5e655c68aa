// Subquery nodes: scalar subqueries, IN, EXISTS and the quantified comparisons.
#include "nivoladb/sql/NVLExpressionsSubquery.h"

#include <algorithm>
#include <utility>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/sql/NVLSQLUnion.h"
#include "nivoladb/types/NVLBase.h"
#include "nivoladb/types/NVLExcept.h"

namespace nvl {

namespace {

// Values in the order of the dialect's comparisons without raw NULLs: NULL
// below everything, strings case-sensitive; NaN after every number, so that
// the order stays strict.
bool IsNaN(const TNVLVariant& v) {
  if (v.GetIsNull() || v.DataType() != bftDouble) return false;
  const double d = v.GetDataAsDouble();
  return d != d;
}

TNVLCompareResult CompareValues(const TNVLVariant& a, const TNVLVariant& b) {
  const bool aNaN = IsNaN(a), bNaN = IsNaN(b);
  if (aNaN || bNaN) return aNaN == bNaN ? cmprEqual : aNaN ? cmprGreater : cmprLower;
  return a.Compare(b, false, false, false);
}

// Whether `left op right` holds for a comparison result of left against right.
bool Holds(TNVLDataOperator op, TNVLCompareResult c) {
  switch (op) {
    case doEQ:
      return c == cmprEqual;
    case doNE:
      return c != cmprEqual;
    case doGT:
      return c == cmprGreater;
    case doLT:
      return c == cmprLower;
    case doGE:
      return c == cmprEqual || c == cmprGreater;
    case doLE:
      return c == cmprEqual || c == cmprLower;
    default:
      throw ENVLException(30117, "Unknown operator: '%s'", {GetOperatorName(op)});
  }
}

// The outer cursor's record buffer replaced for the scope of a run.
struct TBufferSwap {
  TBufferSwap(TNVLCursor* cursor, uint8_t* buffer) : Cursor(cursor) {
    if (!Cursor) return;
    Saved = Cursor->CurrentRecordBuffer;
    if (buffer) Cursor->CurrentRecordBuffer = buffer;
  }
  ~TBufferSwap() {
    if (Cursor) Cursor->CurrentRecordBuffer = Saved;
  }
  TNVLCursor* Cursor;
  uint8_t* Saved = nullptr;
};

}  // namespace

TNVLDataOperator ReverseComparisonOperator(TNVLDataOperator op) {
  switch (op) {
    case doEQ:
    case doNE:
      return op;
    case doGT:
      return doLT;
    case doLT:
      return doGT;
    case doGE:
      return doLE;
    case doLE:
      return doGE;
    default:
      return doUNDEFINED;
  }
}

TNVLDataOperator InvertComparisonOperator(TNVLDataOperator op) {
  switch (op) {
    case doEQ:
      return doNE;
    case doNE:
      return doEQ;
    case doGT:
      return doLE;
    case doLT:
      return doGE;
    case doGE:
      return doLT;
    case doLE:
      return doGT;
    default:
      return doUNDEFINED;
  }
}

TNVLExprNodeSubquery::TNVLExprNodeSubquery(bool oneField, bool oneRow, TNVLDataSet* dataSet, TNVLLexer* lexer)
    : TNVLExprNode(true, false), FOneField(oneField), FOneRow(oneRow), FDataSet(dataSet), FLexer(lexer) {
  FTokenNo = lexer->GetCurrentTokenNo();
  FCommandNo = lexer->GetCurrentCommandNo();
  // Parsed once for its syntax errors; the lexer stays after the subquery.
  TNVLSQLUnion check(lexer, dataSet);
  ++FParseCount;
}

TNVLExprNodeSubquery::TNVLExprNodeSubquery(bool oneField, bool oneRow, TNVLDataSet* dataSet, TNVLLexer* lexer,
                                           int32_t commandNo, int32_t tokenNo)
    : TNVLExprNode(true, false),
      FOneField(oneField),
      FOneRow(oneRow),
      FDataSet(dataSet),
      FLexer(lexer),
      FCommandNo(commandNo),
      FTokenNo(tokenNo) {}

TNVLExprNodeSubquery::~TNVLExprNodeSubquery() { FreeUnion(); }

void TNVLExprNodeSubquery::FreeUnion() noexcept {
  FInIndex.clear();
  FInIndexBuilt = false;
  FUnion.reset();
}

void TNVLExprNodeSubquery::Reparse() {
  FreeUnion();
  const int32_t commandNo = FLexer->GetCurrentCommandNo();
  const int32_t tokenNo = FLexer->GetCurrentTokenNo();
  struct TRestore {
    TNVLLexer* L;
    int32_t Command, Token;
    ~TRestore() {
      if (L->SetCurrentCommandNo(Command)) L->SetCurrentTokenNo(Token);
    }
  } restore{FLexer, commandNo, tokenNo};
  FLexer->SetCurrentCommandNo(FCommandNo);
  FLexer->SetCurrentTokenNo(FTokenNo);
  ++FParseCount;
  FUnion = std::make_unique<TNVLSQLUnion>(FLexer, FDataSet);
}

void TNVLExprNodeSubquery::AssignAO(TNVLAO* ao, TNVLAO*, TNVLCursor*) {
  FOuterAO = ao;
  // An operator binds its own conditions before its inputs run. The outer
  // columns are found now, while the inputs still answer to every name and
  // before they drop the columns nothing else reads; the runs find them again
  // by the answers the operators keep.
  if (ao && ao != FPlacedOn && (ao->LeftAO || ao->RightAO) && Note() == kNeedsOuter) PlacedWith(ao);
  FPlacedOn = ao;
}

void TNVLExprNodeSubquery::AssignCursor(TNVLCursor* cursor, TNVLAO*, TNVLCursor*) {
  FOuterCursor = cursor;
  AssignCursorBuffer(cursor ? cursor->CurrentRecordBuffer : nullptr, false);
}

void TNVLExprNodeSubquery::AssignCursorBuffer(uint8_t* buffer, bool) { FOuterRecordBuffer = buffer; }

bool TNVLExprNodeSubquery::PlacedWith(TNVLAO* ao) {
  bool answer;
  try {
    Reparse();
    std::unique_ptr<TNVLAO> tree = FUnion->BuildAOTree(FDataSet, true, ao, nullptr, true);
    answer = FUnion->AllConditionsApplied();
    tree.reset();
    FreeUnion();
  } catch (...) {
    FreeUnion();
    throw;
  }
  return answer;
}

int32_t TNVLExprNodeSubquery::Note() {
  // Whether every condition is placed without any outer operator: then the
  // subquery does not read the outer row and fits under any operator. The
  // answer belongs to the text, so it is kept with the tokens: the nodes that
  // every re-parse of an enclosing subquery makes find it there, and nested
  // subqueries are built a number of times that grows with the nesting, not
  // exponentially.
  int32_t note = FLexer->GetTokenNote(FCommandNo, FTokenNo);
  if (note == kUnknown) {
    note = PlacedWith(nullptr) ? kAlone : kNeedsOuter;
    FLexer->SetTokenNote(FCommandNo, FTokenNo, note);
  }
  return note;
}

bool TNVLExprNodeSubquery::CanBeAssigned(TNVLAO* ao, TNVLAO*, TNVLCursor*, bool) {
  // A new correlation test drops a kept result.
  FreeUnion();
  FPlacedOn = nullptr;
  if (Note() == kAlone) {
    if (ao) FCorrelated = false;
    return true;
  }
  if (!ao || !PlacedWith(ao)) return false;
  FCorrelated = true;
  FPlacedOn = ao;
  return true;
}

template <class TAnswer>
TAnswer TNVLExprNodeSubquery::AskFirstColumn(TAnswer (*answer)(TNVLAO&, int32_t)) {
  // A kept result of an uncorrelated subquery must survive the question.
  std::unique_ptr<TNVLSQLUnion> kept = std::move(FUnion);
  std::vector<std::unique_ptr<TNVLVariant>> keptIndex = std::move(FInIndex);
  const bool keptIndexBuilt = FInIndexBuilt;
  struct TPutBack {
    TNVLExprNodeSubquery& N;
    std::unique_ptr<TNVLSQLUnion>& Kept;
    std::vector<std::unique_ptr<TNVLVariant>>& KeptIndex;
    bool KeptIndexBuilt;
    ~TPutBack() {
      N.FreeUnion();
      N.FUnion = std::move(Kept);
      N.FInIndex = std::move(KeptIndex);
      N.FInIndexBuilt = KeptIndexBuilt;
    }
  } putBack{*this, kept, keptIndex, keptIndexBuilt};
  Reparse();
  std::unique_ptr<TNVLAO> tree = FUnion->BuildAOTree(FDataSet, true, FOuterAO, FOuterCursor, true);
  if (tree->VisibleFields.empty()) throw ENVLException(30283, "Cannot determine expression type");
  return answer(*tree, tree->GetFieldNoByVisibleNumber(0));
}

TNVLAdvancedFieldType TNVLExprNodeSubquery::GetDataType() {
  return AskFirstColumn<TNVLAdvancedFieldType>([](TNVLAO& ao, int32_t c) { return ao.GetFieldType(c); });
}

int32_t TNVLExprNodeSubquery::GetDataSize() {
  return AskFirstColumn<int32_t>([](TNVLAO& ao, int32_t c) { return ao.GetFieldSize(c); });
}

TNVLTable& TNVLExprNodeSubquery::Result() const {
  TNVLTable* table = FUnion ? FUnion->GetResultDataset() : nullptr;
  if (!table) throw ENVLException(30715, "Subquery has no result");
  return *table;
}

bool TNVLExprNodeSubquery::RunQueryAndCheckResults(TCheckResultsMethod check) {
  if (!FCorrelated && FUnion) return (this->*check)();
  try {
    Reparse();
    {
      TBufferSwap swap(FOuterCursor, FOuterRecordBuffer);
      bool readOnly = true;
      ++FRunCount;
      FUnion->ExecSQL(FDataSet, true, true, readOnly, FOuterAO, FOuterCursor);
    }
    TNVLTable& result = Result();
    if (FOneField && result.FieldCount() != 1)
      throw ENVLException(20246, "Subquery must have only one result field, but subquery's FieldCount=%d",
                          {result.FieldCount()});
    if (FOneRow) {
      result.First();
      if (result.Eof()) throw ENVLException(20249, "Subquery must have one row, but it contains 0 rows");
      result.Next();
      if (!result.Eof()) throw ENVLException(20247, "Subquery must have only one row");
    }
    const bool answer = (this->*check)();
    if (FCorrelated) FreeUnion();
    return answer;
  } catch (...) {
    FreeUnion();
    throw;
  }
}

TNVLVariant& TNVLExprNodeSubquery::GetDataValue() {
  RunQueryAndCheckResults(&TNVLExprNodeSubquery::CheckGetDataValue);
  return FResultValue;
}

bool TNVLExprNodeSubquery::CheckGetDataValue() {
  TNVLTable& result = Result();
  result.First();
  TNVLVariant v;
  result.GetFieldValue(v, 0, false);
  // A correlated subquery's result is freed before the value is read, so the
  // value is copied. A string holds its text only: the field's buffer may be
  // longer, and operators such as || work on the whole buffer.
  if (!v.GetIsNull() && v.IsWideStringDataType())
    FResultValue.SetDataAsWideString(v.GetDataAsWideString());
  else if (!v.GetIsNull() && v.IsStringDataType())
    FResultValue.SetDataAsString(v.GetDataAsString());
  else
    FResultValue.Assign(v, true);
  return true;
}

bool TNVLExprNodeSubquery::Exists() { return RunQueryAndCheckResults(&TNVLExprNodeSubquery::CheckExists); }

bool TNVLExprNodeSubquery::CheckExists() {
  TNVLTable& result = Result();
  result.First();
  return !result.Eof();
}

bool TNVLExprNodeSubquery::IsValueIn(const TNVLVariant& value) {
  FTestValue = &value;
  return RunQueryAndCheckResults(&TNVLExprNodeSubquery::CheckIsValueIn);
}

void TNVLExprNodeSubquery::BuildInIndex() {
  TNVLTable& result = Result();
  FInIndex.clear();
  TNVLVariant v;
  for (result.First(); !result.Eof(); result.Next()) {
    result.GetFieldValue(v, 0, false);
    auto copy = std::make_unique<TNVLVariant>();
    copy->Assign(v, true);
    FInIndex.push_back(std::move(copy));
  }
  std::sort(FInIndex.begin(), FInIndex.end(),
            [](const auto& a, const auto& b) { return CompareValues(*a, *b) == cmprLower; });
  FInIndexBuilt = true;
}

bool TNVLExprNodeSubquery::CheckIsValueIn() {
  const TNVLVariant& probe = *FTestValue;
  if (FCorrelated) {
    // Run for this row only: one pass over the result.
    TNVLTable& result = Result();
    TNVLVariant v;
    for (result.First(); !result.Eof(); result.Next()) {
      result.GetFieldValue(v, 0, false);
      if (CompareValues(probe, v) == cmprEqual) return true;
    }
    return false;
  }
  if (!FInIndexBuilt) BuildInIndex();
  auto it = std::lower_bound(FInIndex.begin(), FInIndex.end(), probe,
                             [](const auto& a, const TNVLVariant& b) { return CompareValues(*a, b) == cmprLower; });
  return it != FInIndex.end() && CompareValues(**it, probe) == cmprEqual;
}

bool TNVLExprNodeSubquery::QuantifiedCompare(TNVLDataOperator op, TNVLQuantifier quantifier,
                                             const TNVLVariant& value) {
  FCompareOperator = op;
  FCompareQuantifier = quantifier;
  FTestValue = &value;
  return RunQueryAndCheckResults(&TNVLExprNodeSubquery::CheckQuantifiedCompare);
}

bool TNVLExprNodeSubquery::CheckQuantifiedCompare() {
  TNVLTable& result = Result();
  result.First();
  const bool all = FCompareQuantifier == qALL;
  if (result.Eof()) return all;
  // Written value-operator-column; asked as column-operator-value, and for ALL
  // as "is there a row for which it fails".
  TNVLDataOperator op = ReverseComparisonOperator(FCompareOperator);
  if (all) op = InvertComparisonOperator(op);
  if (op == doUNDEFINED) throw ENVLException(30117, "Unknown operator: '%s'", {GetOperatorName(FCompareOperator)});
  TNVLVariant v;
  bool any = false;
  for (; !result.Eof() && !any; result.Next()) {
    result.GetFieldValue(v, 0, false);
    any = Holds(op, v.Compare(*FTestValue, false, false, false));
  }
  return all ? !any : any;
}

}  // namespace nvl
