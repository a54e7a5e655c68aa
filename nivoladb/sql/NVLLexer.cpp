#include "nivoladb/sql/NVLLexer.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "nivoladb/types/NVLExcept.h"
#include "platform/classes/Lists.h"
#include "platform/rtl/SysUtils.h"
#include "platform/win/Locale.h"

namespace nvl {

// ---- parameters ---------------------------------------------------------------

TNVLSQLParam* TNVLSQLParams::AddCreated() {
  FItems.push_back(std::make_unique<TNVLSQLParam>());
  return FItems.back().get();
}

void TNVLSQLParams::Clear() { FItems.clear(); }

TNVLSQLParam* TNVLSQLParams::GetValue(int32_t index) const {
  if (index < 0 || index >= GetCount()) vcl::RaiseFmt<vcl::EListError>("List index out of bounds (%d)", {index});
  return FItems[static_cast<size_t>(index)].get();
}

TNVLSQLParam* TNVLSQLParams::GetParamByName(std::string_view name) const {
  const std::string wanted = vcl::AnsiUpperCase(std::string(name));
  for (const auto& p : FItems)
    if (vcl::AnsiUpperCase(p->Name) == wanted) return p.get();
  return nullptr;
}

// ---- tokenizing ---------------------------------------------------------------

namespace {

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSeparator(char c) {
  switch (c) {
    case '>': case '<': case '=': case '(': case ')': case ',': case '/': case '*': case ':': case '?': case '|':
      return true;
    default:
      return false;
  }
}

// A number token's text is a literal the engine can hold: an integer of 64 bits,
// a finite double. Floats that underflow read as zero and are accepted.
bool IsValidNumber(const std::string& text, TTokenType type) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (type == tktInt) {
    int64_t v;
    auto [ptr, ec] = std::from_chars(first, last, v);
    return ec == std::errc() && ptr == last;
  }
  double v;
  auto [ptr, ec] = std::from_chars(first, last, v, std::chars_format::general);
  if (ptr != last) return false;
  if (ec == std::errc::result_out_of_range) return text.find('-') != std::string::npos;
  return ec == std::errc() && std::isfinite(v);
}

// A copy of the value of the parameter a token names: by its name, or for the
// n-th '?' (ordinal n > 0) by its position. 30358 when `params` has none,
// 20271 when its value has no storage type.
std::shared_ptr<const TNVLVariant> ParamValueOf(const TNVLSQLParams* params, const TToken& t, int32_t ordinal) {
  const TNVLSQLParam* param = nullptr;
  if (params) {
    if (ordinal == 0)
      param = params->GetParamByName(t.Text);
    else if (ordinal <= params->GetCount())
      param = params->GetValue(ordinal - 1);
  }
  if (!param)
    throw ENVLException(30358, "Value for parameter '%s' not found at line %d, column %d",
                        {t.Text, t.LineNum, t.ColumnNum});
  if (param->DataType() == bftUnknown)
    throw ENVLException(20271, "Parameter \"%s\" is of an unknown data type", {param->Name});
  auto value = std::make_shared<TNVLVariant>();
  value->Assign(*param, true);
  return value;
}

}  // namespace

// The state of one pass over the text; commands are appended to the lexer's list.
class TNVLLexer::TParser {
 public:
  TParser(const std::string& sql, const TNVLSQLParams* params, std::vector<TSQLCommand>& commands,
          std::vector<TParamSlot>& paramSlots)
      : FText(sql), FParams(params), FCommands(commands), FParamSlots(paramSlots) {}

  void Run() {
    while (FPos < FText.size()) {
      const char c = FText[FPos];
      if (c == ';') {
        EndCommand();
        Advance();
      } else if (c == '-' && Peek(1) == '-') {
        // The comment stands for its line feed, so it ends an open word: text on
        // the next line never joins a word the comment followed.
        EndToken();
        while (FPos < FText.size() && FText[FPos] != '\n') Advance();
        // The line feed, or the end of the text, ends the comment's line.
        if (FPos < FText.size()) ++FPos;
        ++FLine;
        FColumn = 1;
      } else if (c == '/' && Peek(1) == '*') {
        Advance();
        Advance();
        while (FPos < FText.size() && !(FText[FPos] == '*' && Peek(1) == '/')) Advance();
        if (FPos < FText.size()) {
          Advance();
          Advance();
        }
      } else {
        Character(c);
      }
    }
    EndCommand();
  }

 private:
  struct TPlace {
    int32_t Line = 0, Column = 0;
  };

  char Peek(size_t ahead) const { return FPos + ahead < FText.size() ? FText[FPos + ahead] : '\0'; }

  // Consumes one character: a line feed starts a new line, a carriage return
  // moves nothing, any other character moves one column on. Only characters
  // outside comments and quoted forms become the previous character.
  void Advance() {
    const char c = FText[FPos++];
    if (c == '\n') {
      ++FLine;
      FColumn = 1;
    } else if (c != '\r') {
      ++FColumn;
    }
  }

  void Character(char c) {
    const bool ws = IsWhitespace(c);
    if (ws) EndToken();
    const TTokenType open = FTokenOpen ? FToken.TokenType : tktNone;
    bool starts = false;
    if (!FTokenOpen) {
      starts = !ws;
    } else {
      starts = IsSeparator(c) || (c == '.' && open != tktInt) || (open == tktDot && !IsDigit(c) && c != ' ') ||
               (open == tktString && (c == '+' || c == '-')) ||
               (open == tktInt && (c == '+' || c == '-') && FPrev != 'E' && FPrev != 'e');
    }
    FPrev = c;
    if (starts) {
      EndToken();
      StartToken(c);
      return;
    }
    if (FTokenOpen && !ws) {
      if (open == tktInt || open == tktFloat) {
        if (!IsDigit(c) && c != '.' && c != 'E' && c != 'e' && c != '+' && c != '-')
          throw ENVLException(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                              {std::string(1, c), FLine, FColumn});
      } else if (open == tktDot && IsDigit(c)) {
        FToken.TokenType = tktInt;
      }
      if (open == tktString && FToken.Text == ":" && !FBackquoted && c == '"') {
        // :"name" names a parameter by any text, blanks included.
        ReadQuoted('"', false);
        FToken.Text.insert(0, 1, ':');
        EndToken();
        return;
      }
      FToken.Text.push_back(c);
    }
    Advance();
  }

  void StartToken(char c) {
    if (!FCommandOpen) {
      FCommands.emplace_back();
      FCommandOpen = true;
      FOpenParens.clear();
      FSurplusParen.reset();
    }
    FToken = TToken();
    FToken.TokenType = tktString;
    FToken.Text.assign(1, c);
    FToken.LineNum = FLine;
    FToken.ColumnNum = FColumn;
    FTokenOpen = true;
    FBackquoted = false;

    switch (c) {
      case '\'':
      case '"':
        FToken.TokenType = tktQuotedString;
        ReadQuoted(c, false);
        EndToken();
        return;
      case '[':
        FToken.TokenType = tktBracketedString;
        ReadQuoted(']', false);
        EndToken();
        return;
      case '`':
        FBackquoted = true;
        ReadQuoted('`', true);
        EndToken();
        return;
      case '(':
        FToken.TokenType = tktLeftParenthesis;
        FOpenParens.push_back({FLine, FColumn});
        Advance();
        EndToken();
        return;
      case ')':
        FToken.TokenType = tktRightParenthesis;
        if (!FOpenParens.empty())
          FOpenParens.pop_back();
        else if (!FSurplusParen)
          FSurplusParen = TPlace{FLine, FColumn};
        Advance();
        EndToken();
        return;
      case ',':
        FToken.TokenType = tktComma;
        Advance();
        EndToken();
        return;
      case '.':
        FToken.TokenType = tktDot;
        Advance();
        return;
      case '-': case '+': case '*': case '/': case '=':
        Advance();
        EndToken();
        return;
      case '|': case '<': case '>': {
        Advance();
        const char next = FPos < FText.size() ? FText[FPos] : '\0';
        if ((c == '|' && next == '|') || (c == '<' && (next == '=' || next == '>')) || (c == '>' && next == '=')) {
          FToken.Text.push_back(next);
          Advance();
        }
        EndToken();
        return;
      }
      default:
        if (IsDigit(c)) FToken.TokenType = tktInt;
        Advance();
        return;
    }
  }

  // Collects the text after the opening delimiter at FPos into the token, up to
  // `close`; a doubled `close` stands for one. With `escapes`, a backslash takes
  // the next character as it is. A text that ends first is an error at the
  // opening delimiter: the form has swallowed the rest of the text, so nothing
  // after it (parentheses, parameters) can be judged.
  void ReadQuoted(char close, bool escapes) {
    const TPlace opening{FLine, FColumn};
    Advance();
    FToken.Text.clear();
    while (FPos < FText.size()) {
      const char ch = FText[FPos];
      if (escapes && ch == '\\') {
        Advance();
        if (FPos < FText.size()) {
          FToken.Text.push_back(FText[FPos]);
          Advance();
        }
      } else if (ch == close) {
        Advance();
        if (Peek(0) != close || FPos >= FText.size()) return;
        FToken.Text.push_back(close);
        Advance();
      } else {
        FToken.Text.push_back(ch);
        Advance();
      }
    }
    throw ENVLException(30061, "Unterminated string at line %d, column %d", {opening.Line, opening.Column});
  }

  void EndToken() {
    if (!FTokenOpen) return;
    FTokenOpen = false;
    TToken& t = FToken;
    if (t.TokenType == tktInt || t.TokenType == tktFloat) {
      if (t.Text.find_first_of(".eE") != std::string::npos) t.TokenType = tktFloat;
      if (!IsValidNumber(t.Text, t.TokenType))
        throw ENVLException(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                            {t.Text, t.LineNum, t.ColumnNum});
    } else if (t.TokenType == tktString && !t.Text.empty() && (t.Text[0] == ':' || t.Text[0] == '?')) {
      int32_t ordinal = 0;
      if (t.Text[0] == ':') {
        t.Text.erase(0, 1);
      } else {
        ordinal = ++FQuestionMarks;
        t.Text = "Param" + std::to_string(FQuestionMarks);
      }
      t.ParamValue = ParamValueOf(FParams, t, ordinal);
      FParamSlots.push_back({static_cast<int32_t>(FCommands.size()) - 1,
                             static_cast<int32_t>(FCommands.back().Tokens.size()), ordinal});
      t.TokenType = tktParameter;
    } else if (t.TokenType == tktString && !FBackquoted) {
      const std::string upper = vcl::UpperCase(t.Text);
      for (size_t i = 0; i < NVLSQLReservedWords.size(); ++i) {
        if (NVLSQLReservedWords[i] == upper) {
          t.TokenType = tktReservedWord;
          t.ReservedWord = static_cast<TReservedWord>(i);
          break;
        }
      }
    }
    FCommands.back().Tokens.push_back(std::move(t));
  }

  void EndCommand() {
    EndToken();
    FPrev = ' ';
    if (!FCommandOpen) return;
    FCommandOpen = false;
    // The innermost "(" left open, else the first ")" that closed nothing.
    if (!FOpenParens.empty())
      throw ENVLException(30059, "Missing symbol ')' at line %d, column %d",
                          {FOpenParens.back().Line, FOpenParens.back().Column});
    if (FSurplusParen)
      throw ENVLException(30060, "Unexpected symbol ')' found at line %d, column %d",
                          {FSurplusParen->Line, FSurplusParen->Column});
  }

  const std::string& FText;
  const TNVLSQLParams* FParams;
  std::vector<TSQLCommand>& FCommands;
  std::vector<TParamSlot>& FParamSlots;

  size_t FPos = 0;
  int32_t FLine = 1, FColumn = 1;
  char FPrev = ' ';
  TToken FToken;
  bool FTokenOpen = false;
  bool FBackquoted = false;
  bool FCommandOpen = false;
  std::vector<TPlace> FOpenParens;
  std::optional<TPlace> FSurplusParen;
  int32_t FQuestionMarks = 0;
};

// ---- the lexer ----------------------------------------------------------------

TNVLLexer::TNVLLexer(std::string sql, const TNVLSQLParams* params) : FSQL(std::move(sql)) {
  TParser(FSQL, params, FCommands, FParamSlots).Run();
}

void TNVLLexer::RefreshParams(const TNVLSQLParams* params) {
  // Every value is looked up before any token changes, so that a missing
  // parameter leaves the tokens as they were.
  std::vector<std::shared_ptr<const TNVLVariant>> values;
  values.reserve(FParamSlots.size());
  for (const TParamSlot& slot : FParamSlots)
    values.push_back(ParamValueOf(params, TokenAt(slot), slot.Ordinal));
  for (size_t i = 0; i < FParamSlots.size(); ++i) TokenAt(FParamSlots[i]).ParamValue = std::move(values[i]);
  Rewind();
}

TToken& TNVLLexer::TokenAt(const TParamSlot& slot) {
  return FCommands[static_cast<size_t>(slot.Command)].Tokens[static_cast<size_t>(slot.Token)];
}

void TNVLLexer::Rewind() {
  FCurrentCommandNo = -1;
  for (TSQLCommand& command : FCommands) command.CurrentTokenNo = 0;
}

TSQLCommand* TNVLLexer::CurrentCommand() {
  if (FCurrentCommandNo < 0 || FCurrentCommandNo >= GetCommandCount()) return nullptr;
  return &FCommands[static_cast<size_t>(FCurrentCommandNo)];
}

const TSQLCommand* TNVLLexer::CurrentCommand() const { return const_cast<TNVLLexer*>(this)->CurrentCommand(); }

bool TNVLLexer::GetNextCommand() {
  if (FCurrentCommandNo < GetCommandCount()) ++FCurrentCommandNo;
  return FCurrentCommandNo < GetCommandCount();
}

bool TNVLLexer::GetCurrentToken(TToken& token) const {
  const TSQLCommand* cmd = CurrentCommand();
  if (!cmd || cmd->CurrentTokenNo < 0 || cmd->CurrentTokenNo >= cmd->TokenCount()) {
    token.TokenType = tktNone;
    return false;
  }
  token = cmd->Tokens[static_cast<size_t>(cmd->CurrentTokenNo)];
  return true;
}

bool TNVLLexer::LookNextToken(TToken& token) const {
  const TSQLCommand* cmd = CurrentCommand();
  // In 64 bits: a parser may have moved the cursor anywhere, up to INT32_MAX.
  const int64_t next = int64_t{cmd ? cmd->CurrentTokenNo : 0} + 1;
  if (!cmd || next < 0 || next >= cmd->TokenCount()) {
    token.TokenType = tktNone;
    token.Text.clear();
    return false;
  }
  token = cmd->Tokens[static_cast<size_t>(next)];
  return true;
}

bool TNVLLexer::GetNextToken(TToken& token) {
  const bool found = LookNextToken(token);
  // Past the end the cursor keeps moving, but never wraps round to the front.
  TSQLCommand* cmd = CurrentCommand();
  if (cmd && cmd->CurrentTokenNo < INT32_MAX) ++cmd->CurrentTokenNo;
  return found;
}

bool TNVLLexer::SetCurrentCommandNo(int32_t no) {
  if (no < 0 || no >= GetCommandCount()) return false;
  FCurrentCommandNo = no;
  return true;
}

int32_t TNVLLexer::GetTokenNote(int32_t commandNo, int32_t tokenNo) const {
  auto it = FTokenNotes.find({commandNo, tokenNo});
  return it == FTokenNotes.end() ? 0 : it->second;
}

void TNVLLexer::SetTokenNote(int32_t commandNo, int32_t tokenNo, int32_t note) {
  FTokenNotes[{commandNo, tokenNo}] = note;
}

int32_t TNVLLexer::GetCurrentTokenNo() const {
  const TSQLCommand* cmd = CurrentCommand();
  return cmd ? cmd->CurrentTokenNo : 0;
}

bool TNVLLexer::SetCurrentTokenNo(int32_t no) {
  TSQLCommand* cmd = CurrentCommand();
  if (!cmd) return false;
  cmd->CurrentTokenNo = no;
  return no >= 0 && no < cmd->TokenCount();
}

bool TNVLLexer::SetCurrentTokenNo(int32_t no, TToken& token) {
  SetCurrentTokenNo(no);
  return GetCurrentToken(token);
}

int32_t TNVLLexer::AddCommand() {
  FCommands.emplace_back();
  FCurrentCommandNo = GetCommandCount() - 1;
  return FCurrentCommandNo;
}

void TNVLLexer::AddToken(const TToken& token) {
  TSQLCommand* cmd = CurrentCommand();
  if (!cmd) {
    AddCommand();
    cmd = CurrentCommand();
  }
  cmd->Tokens.push_back(token);
  cmd->CurrentTokenNo = cmd->TokenCount() - 1;
}

bool IsReservedWord(const TToken& token, TReservedWord word) {
  return token.TokenType == tktReservedWord && (word == rwNone || token.ReservedWord == word);
}

}  // namespace nvl
