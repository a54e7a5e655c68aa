// The SQL lexer: an SQL text split at ';' into commands, each a list of typed
// tokens, with the query's parameters resolved into the tokens that name them.
//
// A parameter's value is copied into its token and never into the text, so a
// value holding quotes, ';' or SQL stays one value whatever it contains.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nivoladb/types/NVLConst.h"
#include "nivoladb/types/NVLVariant.h"

namespace nvl {

enum TTokenType : uint8_t {
  tktNone,              // no token: past the end of a command
  tktString,            // an unquoted word, operator or other text; a backquoted name
  tktQuotedString,      // text in single or double quotes
  tktBracketedString,   // a name in square brackets
  tktInt,               // a number without '.' and exponent
  tktFloat,             // a number with '.' or an exponent
  tktReservedWord,      // a word of NVLSQLReservedWords
  tktParameter,         // ':' and a name, or '?'
  tktLeftParenthesis,   // (
  tktRightParenthesis,  // )
  tktComma,             // ,
  tktDot,               // .
};

// A set of token types.
class TTokenTypes {
 public:
  constexpr TTokenTypes() = default;
  constexpr TTokenTypes(std::initializer_list<TTokenType> types) {
    for (TTokenType t : types) FBits = static_cast<uint16_t>(FBits | (1u << t));
  }
  constexpr bool Contains(TTokenType t) const { return (FBits >> t & 1u) != 0; }
  constexpr bool IsEmpty() const { return FBits == 0; }

 private:
  uint16_t FBits = 0;
};

struct TToken {
  TTokenType TokenType = tktNone;
  // The keyword's position in NVLSQLReservedWords; rwNone for every other token.
  TReservedWord ReservedWord = rwNone;
  // Quoted forms: the text between the delimiters, doubled delimiters reduced.
  // Parameters: the name after ':', or "Param" and the number of a '?'.
  // Otherwise the characters as written.
  std::string Text;
  // Parameters only: a copy of the parameter's value, shared by every copy of
  // the token (so a token stays valid after its lexer is gone).
  std::shared_ptr<const TNVLVariant> ParamValue;
  // 1-based position of the first character (of the opening delimiter for a
  // quoted form, of the ':' or '?' for a parameter).
  int32_t LineNum = 0;
  int32_t ColumnNum = 0;
};

struct TSQLCommand {
  std::vector<TToken> Tokens;
  int32_t CurrentTokenNo = 0;
  int32_t TokenCount() const { return static_cast<int32_t>(Tokens.size()); }
};

// One query parameter: a value holder (NULL of unknown type when new) and a name.
class TNVLSQLParam : public TNVLVariant {
 public:
  std::string Name;
};

// The parameters of a query, in the order of the query's parameter collection.
class TNVLSQLParams {
 public:
  // A new parameter appended to the list; the caller sets its name and value.
  TNVLSQLParam* AddCreated();
  void Clear();
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  // The parameter at a 0-based position; EListError outside the list.
  TNVLSQLParam* GetValue(int32_t index) const;
  // The first parameter whose name equals `name`, both upper-cased by the
  // locale's rule; nullptr when there is none.
  TNVLSQLParam* GetParamByName(std::string_view name) const;

 private:
  std::vector<std::unique_ptr<TNVLSQLParam>> FItems;
};

class TNVLLexer {
 public:
  // Tokenizes the whole text; every lexical error is raised here, as an
  // ENVLException:
  //   30059 a command ends with more "(" than ")" (at the last "(")
  //   30060 a command ends with more ")" than "(" (at the last ")")
  //   30061 a quoted form is not closed (at its opening delimiter); reported
  //         before an unbalanced parenthesis, which an open quote swallows
  //   30062 a character that cannot continue a number, or a number that is no
  //         valid literal or does not fit (an integer beyond 64 bits, a float
  //         beyond the double range)
  //   30358 a parameter that `params` (which may be nullptr) does not hold
  //   20271 a parameter whose value has no storage type
  // `params` is only read during construction.
  TNVLLexer(std::string sql, const TNVLSQLParams* params);

  // Moves to the next command (the first after construction); false past the last.
  bool GetNextCommand();
  int32_t GetCommandCount() const { return static_cast<int32_t>(FCommands.size()); }
  int32_t GetCurrentCommandNo() const { return FCurrentCommandNo; }
  // Makes command `no` current again (its token cursor where it was left);
  // false, with nothing changed, when there is no such command.
  bool SetCurrentCommandNo(int32_t no);

  // The current token of the current command and true; false with
  // token.TokenType set to tktNone (the other fields untouched) at the end.
  bool GetCurrentToken(TToken& token) const;
  // The token after the current one, without moving; false with tktNone and an
  // empty text at the end.
  bool LookNextToken(TToken& token) const;
  // LookNextToken, then the cursor moves one forward in any case.
  bool GetNextToken(TToken& token);
  int32_t GetCurrentTokenNo() const;
  // Moves the cursor; true when `no` is a token of the command.
  bool SetCurrentTokenNo(int32_t no);
  bool SetCurrentTokenNo(int32_t no, TToken& token);

  // A small number a statement keeps about the part of the text that begins
  // at token `tokenNo` of command `commandNo`, for as long as the tokens live:
  // what a part parsed again from the same tokens need not find out again.
  // 0 until set.
  int32_t GetTokenNote(int32_t commandNo, int32_t tokenNo) const;
  void SetTokenNote(int32_t commandNo, int32_t tokenNo, int32_t note);

  // The text the lexer was made from.
  const std::string& SQL() const { return FSQL; }
  // Puts copies of the current values of `params` into the parameter tokens,
  // found as at construction (by name, a '?' by its position), then Rewind.
  // Raises 30358 and 20271 as construction does, and then no token changes.
  void RefreshParams(const TNVLSQLParams* params);
  // Back before the first command, every command's cursor on its first token.
  void Rewind();

  // Appends an empty command, makes it current and returns its number.
  int32_t AddCommand();
  // Appends a copy of `token` to the current command and makes it current.
  void AddToken(const TToken& token);

 private:
  class TParser;
  // A parameter token the text made: its command and position, and n for the
  // n-th '?' or 0 for a named parameter.
  struct TParamSlot {
    int32_t Command = 0;
    int32_t Token = 0;
    int32_t Ordinal = 0;
  };
  TToken& TokenAt(const TParamSlot& slot);
  TSQLCommand* CurrentCommand();
  const TSQLCommand* CurrentCommand() const;

  std::string FSQL;
  std::vector<TSQLCommand> FCommands;
  int32_t FCurrentCommandNo = -1;
  std::map<std::pair<int32_t, int32_t>, int32_t> FTokenNotes;
  std::vector<TParamSlot> FParamSlots;
};

// True when the token is a keyword and either is `word` or `word` is rwNone.
bool IsReservedWord(const TToken& token, TReservedWord word);

}  // namespace nvl
