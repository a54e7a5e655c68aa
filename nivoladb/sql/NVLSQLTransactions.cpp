/*
 * Parses and runs START TRANSACTION, COMMIT and ROLLBACK. Each constructor calls its own Parse,
 * which consumes the statement through the base class's token helpers and ends by checking that
 * nothing is left over. Parsing touches no transaction; that happens when ExecSQL finds a database
 * and hands it to the statement's Run.
 */
#include "nivoladb/sql/NVLSQLTransactions.h"

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/types/NVLExcept.h"

namespace nvl {

namespace {

constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";

}  // namespace

// ===========================================================================
// TNVLSQLTransactionCommand
// ===========================================================================

void TNVLSQLTransactionCommand::ParseKeyword(TReservedWord keyword, const char* text, int32_t blankCode,
                                             int32_t keywordCode) {
  // The blank test comes first so that an empty command gets its own error code instead of the one
  // for a wrong first word.
  if (!GetCurrentToken()) throw ENVLException(blankCode, "Blank SQL command");
  if (!IsKeyword(keyword)) RaiseExpected(keywordCode, kTokenExpected, text);
  GetNextToken();
}

bool TNVLSQLTransactionCommand::SkipOptional(TReservedWord word) {
  if (!IsKeyword(word)) return false;
  GetNextToken();
  return true;
}

void TNVLSQLTransactionCommand::CheckEndOfCommand() const {
  if (FToken.TokenType != tktNone)
    RaiseAtToken(30731, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TNVLSQLTransactionCommand::ExecSQL(TNVLDataSet* dataSet, bool, bool, bool&, TNVLAO*, TNVLCursor*) {
  FRowsAffected = 0;
  // The database the query holds while it runs, else one held for the call;
  // a database component keeps its connection (and so its transaction) when
  // the statement lets go of it.
  TNVLDatabase* database = dataSet->Database();
  if (database) {
    Run(*database);
    return;
  }
  database = dataSet->OpenDatabase();
  try {
    Run(*database);
  } catch (...) {
    // Only a database opened by this call is closed here, on failure as on success; one the data
    // set already held returned earlier and stays open.
    dataSet->CloseDatabase(database);
    throw;
  }
  dataSet->CloseDatabase(database);
}

// ===========================================================================
// The three statements
// ===========================================================================

TNVLSQLStartTransaction::TNVLSQLStartTransaction(TNVLLexer* lexer, TNVLDataSet* dataSet)
    : TNVLSQLTransactionCommand(lexer, dataSet) {
  Parse();
}

void TNVLSQLStartTransaction::Parse() {
  ParseKeyword(rwSTART, "START", 30457, 30458);
  // START alone ends in 30459, while START followed by another word, such as START WORK, ends in
  // 30460.
  if (FToken.TokenType == tktNone) RaiseUnexpectedEnd(30459);
  if (!IsKeyword(rwTRANSACTION)) RaiseExpected(30460, kTokenExpected, "TRANSACTION");
  GetNextToken();
  CheckEndOfCommand();
}

void TNVLSQLStartTransaction::Run(TNVLDatabase& database) { database.StartTransaction(); }

TNVLSQLCommit::TNVLSQLCommit(TNVLLexer* lexer, TNVLDataSet* dataSet) : TNVLSQLTransactionCommand(lexer, dataSet) {
  Parse();
}

void TNVLSQLCommit::Parse() {
  FFlush = false;
  ParseKeyword(rwCOMMIT, "COMMIT", 30461, 30462);
  // The order is fixed: COMMIT WORK FLUSH sets the flag, but COMMIT FLUSH WORK leaves WORK unread
  // and CheckEndOfCommand refuses it.
  SkipOptional(rwWORK);
  FFlush = SkipOptional(rwFLUSH);
  CheckEndOfCommand();
}

void TNVLSQLCommit::Run(TNVLDatabase& database) { database.Commit(FFlush); }

TNVLSQLRollback::TNVLSQLRollback(TNVLLexer* lexer, TNVLDataSet* dataSet)
    : TNVLSQLTransactionCommand(lexer, dataSet) {
  Parse();
}

void TNVLSQLRollback::Parse() {
  ParseKeyword(rwROLLBACK, "ROLLBACK", 30463, 30464);
  SkipOptional(rwWORK);
  CheckEndOfCommand();
}

void TNVLSQLRollback::Run(TNVLDatabase& database) { database.Rollback(); }

}  // namespace nvl
