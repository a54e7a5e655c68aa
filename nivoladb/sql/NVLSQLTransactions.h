// Unit NVLSQLTransactions: START TRANSACTION, COMMIT and ROLLBACK, which
// control the transaction of the database component the query works through.
//
// Grammar:
//   START TRANSACTION
//   COMMIT [WORK] [FLUSH]
//   ROLLBACK [WORK]
// Anything else after the statement raises 30731, so that a form this dialect
// does not have (ROLLBACK TO SAVEPOINT s, say) never runs as a plain rollback.
// A transaction started by SQL stays open after the statement and after the
// query, until a COMMIT or ROLLBACK by SQL or through the database component.
// The statements produce no rows; the database component's errors (no open
// transaction, a rollback that MEMORY cannot undo) pass through unchanged.
#pragma once

#include "nivoladb/sql/NVLSQLProcessor.h"

namespace nvl {

class TNVLDatabase;

// The base of the three: parsing of the statement keyword and the end of the
// command, and the database component the statement works on.
class TNVLSQLTransactionCommand : public TNVLSQLCommand {
 public:
  void ExecSQL(TNVLDataSet* dataSet, bool execute, bool requestLive, bool& readOnly, TNVLAO* parentAO,
               TNVLCursor* parentCursor) override;

 protected:
  using TNVLSQLCommand::TNVLSQLCommand;
  // The command must begin with `keyword` (named `text`): `blankCode` for an
  // empty command, `keywordCode` for another first token. The token after the
  // keyword becomes current.
  void ParseKeyword(TReservedWord keyword, const char* text, int32_t blankCode, int32_t keywordCode);
  // Steps over the optional keyword `word`; whether it was there.
  bool SkipOptional(TReservedWord word);
  // 30731 when a token is left in the command.
  void CheckEndOfCommand() const;
  // What the statement does on the database component.
  virtual void Run(TNVLDatabase& database) = 0;
};

class TNVLSQLStartTransaction : public TNVLSQLTransactionCommand {
 public:
  TNVLSQLStartTransaction(TNVLLexer* lexer, TNVLDataSet* dataSet);
  void Parse() override;

 protected:
  void Run(TNVLDatabase& database) override;
};

class TNVLSQLCommit : public TNVLSQLTransactionCommand {
 public:
  TNVLSQLCommit(TNVLLexer* lexer, TNVLDataSet* dataSet);
  void Parse() override;
  bool Flush() const { return FFlush; }

 protected:
  void Run(TNVLDatabase& database) override;

 private:
  bool FFlush = false;
};

class TNVLSQLRollback : public TNVLSQLTransactionCommand {
 public:
  TNVLSQLRollback(TNVLLexer* lexer, TNVLDataSet* dataSet);
  void Parse() override;

 protected:
  void Run(TNVLDatabase& database) override;
};

}  // namespace nvl
