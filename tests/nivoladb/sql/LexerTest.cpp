/*
 * Feeds SQL text to TNVLLexer and checks the tokens, their positions, the errors and the binding
 * of parameters. The constructor scans the whole text, so bad text raises there and not during the
 * walk. A walk calls GetNextCommand before the first command and between commands, then
 * SetCurrentTokenNo(0) and GetNextToken until they return false. Parameter tokens hold copies of
 * values from a TNVLSQLParams list, which RefreshParams can replace without scanning the text
 * again. A '?' is bound by its position in the list, a named parameter by its name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/EngineErrors.h"

namespace {

using nvl::TNVLLexer;
using nvl::TNVLSQLParams;
using nvl::TToken;

char TypeLetter(nvl::TTokenType t) {
  // Indexed by the number of the token type, so the letters have to stay in the order of the enum.
  static const char kLetters[] = "-SQBIFKP(),.";
  return kLetters[t];
}

// Every command of the text as "T<text>" per token (T: S word, Q quoted, B
// bracketed, I integer, F float, K keyword, P parameter, or the punctuation
// itself), commands separated by " ; ".
std::string Render(TNVLLexer& lexer) {
  std::string out;
  TToken t;
  while (lexer.GetNextCommand()) {
    if (!out.empty()) out += " ; ";
    bool first = true;
    // SetCurrentTokenNo both places the cursor and delivers the token, so the loop starts with
    // token 0 already in t.
    for (bool more = lexer.SetCurrentTokenNo(0, t); more; more = lexer.GetNextToken(t)) {
      if (!first) out += ' ';
      first = false;
      out += TypeLetter(t.TokenType);
      out += '<' + t.Text + '>';
      if (t.TokenType == nvl::tktReservedWord) {
        // ReservedWord is an index into the table of upper-case words, while the token text keeps
        // the spelling of the SQL.
        EXPECT_EQ(nvl::NVLSQLReservedWords.at(t.ReservedWord), vcl::UpperCase(t.Text));
      } else {
        EXPECT_EQ(t.ReservedWord, nvl::rwNone) << t.Text;
      }
      // Holds in both directions: a parameter token has a value, and a token of another type has
      // none.
      EXPECT_EQ(t.TokenType == nvl::tktParameter, t.ParamValue != nullptr) << t.Text;
    }
  }
  return out;
}

// P1 = 10, P2 = 'two', "Quoted Name" = 3.5.
struct Params {
  TNVLSQLParams list;
  // The order of the entries matters: the first '?' in a text takes P1 and the second P2, whatever
  // their names are.
  Params() {
    auto* p1 = list.AddCreated();
    p1->Name = "P1";
    p1->SetDataAsSignedInt32(10);
    auto* p2 = list.AddCreated();
    p2->Name = "P2";
    p2->SetDataAsString("two");
    auto* q = list.AddCreated();
    q->Name = "Quoted Name";
    q->SetDataAsDouble(3.5);
  }
};

TEST(Lexer, SplitsTextIntoTypedTokens) {
  struct Case {
    // A sign belongs to a number only after its exponent letter, so 1-2 is three tokens and 1e-2
    // is one. A quote or bracket inside a word does not open a string, as N'x' and a[b] show.
    // Doubling the closing character puts it into quoted, bracketed and backquoted text, and
    // backquotes also take a backslash. A backquoted word is a plain word even if it spells a
    // keyword, but with a leading colon it is a parameter.
    const char* sql;
    const char* tokens;
  } cases[] = {
      {"select a.b, 1.5e+3, .5 from t",
       "K<select> S<a> .<.> S<b> ,<,> F<1.5e+3> ,<,> F<.5> K<from> S<t>"},
      {"SeLeCt DISTINCT x FrOm [select] WHERE `from` = 1", "K<SeLeCt> K<DISTINCT> S<x> K<FrOm> B<select> K<WHERE> S<from> S<=> I<1>"},
      // numbers
      {"1 1.5 .5 1e5 1E-5 1e+5 9223372036854775807", "I<1> F<1.5> F<.5> F<1e5> F<1E-5> F<1e+5> I<9223372036854775807>"},
      {"a-b 1-2 1e-2 1+2 a+b", "S<a> S<-> S<b> I<1> S<-> I<2> F<1e-2> I<1> S<+> I<2> S<a> S<+> S<b>"},
      {"t.* t.1 x.y.z", "S<t> .<.> S<*> S<t> F<.1> S<x> .<.> S<y> .<.> S<z>"},
      // operators and punctuation
      {"a<>b<=c>=d||e|f<g>h", "S<a> S<<>> S<b> S<<=> S<c> S<>=> S<d> S<||> S<e> S<|> S<f> S<<> S<g> S<>> S<h>"},
      {"f(x,y)*2/3=z", "S<f> (<(> S<x> ,<,> S<y> )<)> S<*> I<2> S</> I<3> S<=> S<z>"},
      {"N'x' a[b]", "S<N'x'> S<a[b]>"},
      // quoted forms
      {"'it''s' \"say \"\"hi\"\"\" 'a\"b' [a]]b] `x\\`y` `a``b`",
       "Q<it's> Q<say \"hi\"> Q<a\"b> B<a]b> S<x`y> S<a`b>"},
      {"'' [] 'x;y'", "Q<> B<> Q<x;y>"},
      {"'line\none' x", "Q<line\none> S<x>"},
      // comments and blanks
      {"a /* c */ b -- d\nc\t\r\nd", "S<a> S<b> S<c> S<d>"},
      {"ab/* c */cd -- end", "S<abcd>"},
      {"select a-- note\nb, 1--2\n3", "K<select> S<a> S<b> ,<,> I<1> I<3>"},
      {"/* open comment", ""},
      // commands
      {"select 1; select 2", "K<select> I<1> ; K<select> I<2>"},
      {"a ; ; b;", "S<a> ; S<b>"},
      {" ;; -- x\n ; /* y */", ""},
      {"'a;b'; [c;d]", "Q<a;b> ; B<c;d>"},
      // parameters
      {":p1 :P2 ? ? :\"Quoted Name\" :\"quoted name\" `:p1`", "P<p1> P<P2> P<Param1> P<Param2> P<Quoted Name> P<quoted name> P<p1>"},
      {"(?) ?abc,:p1", "(<(> P<Param1> )<)> P<Param2> ,<,> P<p1>"},
      {"? ; ?", "P<Param1> ; P<Param2>"},
  };
  for (const Case& c : cases) {
    // A new list for each case, with the lexer built after it, as the values are looked up during
    // construction.
    Params params;
    TNVLLexer lexer(c.sql, &params.list);
    EXPECT_EQ(Render(lexer), c.tokens) << c.sql;
  }
}

TEST(Lexer, TokensKnowTheirLineAndColumn) {
  struct Case {
    const char* sql;
    int command, token, line, column;
  } cases[] = {
      {"-- note\nSELECT 1", 0, 0, 2, 1},
      {"select 1; select 2", 1, 0, 1, 11},
      {"select 1; select 2", 1, 1, 1, 18},
      {"x = 'abc'", 0, 2, 1, 5},
      {"a\r\n  b", 0, 1, 2, 3},
      {"/* one\ntwo */ x", 0, 0, 2, 8},
      {"'a\nb' c", 0, 1, 2, 4},
      {"x :\"p 1\" y", 0, 2, 1, 10},
  };
  for (const Case& c : cases) {
    TNVLSQLParams params;
    auto* p = params.AddCreated();
    p->Name = "p 1";
    p->SetDataAsSignedInt32(1);
    TNVLLexer lexer(c.sql, &params);
    TToken t;
    // The lexer starts before the first command, so reaching command 0 already takes one call.
    for (int i = 0; i <= c.command; ++i) ASSERT_TRUE(lexer.GetNextCommand()) << c.sql;
    ASSERT_TRUE(lexer.SetCurrentTokenNo(c.token, t)) << c.sql;
    EXPECT_EQ(t.LineNum, c.line) << c.sql << " token " << c.token;
    EXPECT_EQ(t.ColumnNum, c.column) << c.sql << " token " << c.token;
  }
}

TEST(Lexer, BadTextRaisesEngineErrorsWithPosition) {
  // A stray character in a number is reported at its own column, but a number that is malformed or
  // out of range is reported as a whole from its start. With several open parentheses the last
  // unmatched one is named: in "select ((a), (b" that is column 14, not 8. With several stray
  // closing ones it is the first.
  struct Case {
    const char* sql;
    int32_t code;
    // If a text has both a stray ')' and an open '(', the open one is reported. An unterminated
    // string comes before either, and also before an unknown parameter. The error for an untyped
    // parameter has no position and spells the name as the list does.
    const char* message;
  } cases[] = {
      {"12ab", 30062, "Invalid numeric symbol 'a' at line 1, column 3"},
      {"select\n  1.5x", 30062, "Invalid numeric symbol 'x' at line 2, column 6"},
      {"x = 99999999999999999999", 30062, "Invalid numeric symbol '99999999999999999999' at line 1, column 5"},
      {"1e999", 30062, "Invalid numeric symbol '1e999' at line 1, column 1"},
      {"1.2.3", 30062, "Invalid numeric symbol '1.2.3' at line 1, column 1"},
      {"x 1e+", 30062, "Invalid numeric symbol '1e+' at line 1, column 3"},
      {"select (a, (b)", 30059, "Missing symbol ')' at line 1, column 8"},
      {"select ((a), (b", 30059, "Missing symbol ')' at line 1, column 14"},
      {"select (a)) + (b", 30059, "Missing symbol ')' at line 1, column 15"},
      {"select a) from t", 30060, "Unexpected symbol ')' found at line 1, column 9"},
      {"select (a)) + (b))", 30060, "Unexpected symbol ')' found at line 1, column 11"},
      {"select a) + (b", 30059, "Missing symbol ')' at line 1, column 13"},  // unbalanced both ways
      {"ok(); x)", 30060, "Unexpected symbol ')' found at line 1, column 8"},
      {"select 'abc", 30061, "Unterminated string at line 1, column 8"},
      {"ok;\nselect \"abc; x", 30061, "Unterminated string at line 2, column 8"},
      {"select [abc", 30061, "Unterminated string at line 1, column 8"},
      {"select `abc\\`", 30061, "Unterminated string at line 1, column 8"},
      // The open quote swallows the ')', so it is what is reported.
      {"select f('abc)", 30061, "Unterminated string at line 1, column 10"},
      {"x = :\"p", 30061, "Unterminated string at line 1, column 6"},
      {"x = :nope", 30358, "Value for parameter 'nope' not found at line 1, column 5"},
      {"x = `:nope", 30061, "Unterminated string at line 1, column 5"},
      {"x = :untyped", 20271, "Parameter \"Untyped\" is of an unknown data type"},
  };
  for (const Case& c : cases) {
    TNVLSQLParams params;
    for (const char* name : {"A", "B", "Untyped"}) {
      auto* p = params.AddCreated();
      p->Name = name;
      // A new entry has no data type until a value is set, which is the state this case needs.
      if (std::string(name) != "Untyped") p->SetDataAsSignedInt32(1);
    }
    std::string message;
    EXPECT_EQ(nvltest::CodeOf([&] { TNVLLexer lexer(c.sql, &params); }, &message), c.code) << c.sql;
    EXPECT_EQ(message, std::string(c.message) + " - Native error: " + std::to_string(c.code)) << c.sql;
    // The untyped parameter is refused only where the text names it.
    EXPECT_EQ(nvltest::CodeOf([&] { TNVLLexer lexer("x = :a and y = ?", &params); }), 0);
  }
  // Question marks count through the whole text; the third of two parameters.
  TNVLSQLParams two;
  for (const char* name : {"P1", "P2"}) {
    auto* p = two.AddCreated();
    p->Name = name;
    p->SetDataAsSignedInt32(1);
  }
  std::string message;
  EXPECT_EQ(nvltest::CodeOf([&] { TNVLLexer lexer("? ?;\n?", &two); }, &message), 30358);
  EXPECT_EQ(message, "Value for parameter 'Param3' not found at line 2, column 1 - Native error: 30358");
  // A filter string has no parameter list.
  EXPECT_EQ(nvltest::CodeOf([] { TNVLLexer lexer("x = :p", nullptr); }), 30358);
  // Without a list any parameter counts as not found, while text without parameters is scanned
  // normally, as the cursor test does.
  EXPECT_EQ(nvltest::CodeOf([] { TNVLLexer lexer("x = ?", nullptr); }), 30358);
}

TEST(Lexer, ParameterValuesAreCopiedIntoTokensNotIntoTheText) {
  // Values full of quotes, comment marks, semicolons and parameter signs. Had a value been pasted
  // into the text, it would change the number of tokens or commands.
  const char* hostile[] = {"O'Brien", "x'; DROP TABLE t; --", "\"]`) OR 1=1 /*", "?; :p"};
  for (const char* value : hostile) {
    TNVLSQLParams params;
    auto* p = params.AddCreated();
    p->Name = "p";
    p->SetDataAsString(value);
    // Held by pointer so that the lexer can be destroyed before the copied tokens are read.
    auto lexer = std::make_unique<TNVLLexer>("select * from t where a = :p and b = ?;", &params);
    p->SetDataAsString("changed");  // the tokens hold their own copies
    TToken t;
    ASSERT_TRUE(lexer->GetNextCommand());
    EXPECT_FALSE(lexer->SetCurrentTokenNo(100, t));
    std::vector<TToken> tokens;
    for (bool more = lexer->SetCurrentTokenNo(0, t); more; more = lexer->GetNextToken(t)) tokens.push_back(t);
    // The semicolon that ends the text opens no further command.
    EXPECT_FALSE(lexer->GetNextCommand()) << value;
    ASSERT_EQ(tokens.size(), 12u) << value;
    lexer.reset();  // a copied token outlives its lexer
    // Token 7 is :p and token 11 the '?'. Both lead to the same entry, one by name and one as the
    // first in the list.
    for (size_t i : {7u, 11u}) {
      ASSERT_EQ(tokens[i].TokenType, nvl::tktParameter);
      EXPECT_EQ(tokens[i].ParamValue->GetDataAsString(), value);
    }
    EXPECT_EQ(tokens[7].Text, "p");
    // The token of a '?' is named by its count, not after the entry it takes its value from.
    EXPECT_EQ(tokens[11].Text, "Param1");
  }

  // A NULL value of a known type is a value; its type and null state are copied.
  TNVLSQLParams params;
  auto* p = params.AddCreated();
  p->Name = "n";
  p->SetNull();
  p->SetDataType(nvl::bftSignedInt32);
  TNVLLexer lexer(":N", &params);
  TToken t;
  ASSERT_TRUE(lexer.GetNextCommand());
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.ParamValue->DataType(), nvl::bftSignedInt32);
  EXPECT_TRUE(t.ParamValue->GetIsNull());
}

TEST(Lexer, CursorWalksAndBuildsCommands) {
  TNVLLexer lexer("a b", nullptr);
  TToken t;
  EXPECT_FALSE(lexer.GetCurrentToken(t));  // before the first command
  EXPECT_EQ(t.TokenType, nvl::tktNone);
  ASSERT_TRUE(lexer.GetNextCommand());
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Text, "a");
  ASSERT_TRUE(lexer.LookNextToken(t));
  EXPECT_EQ(t.Text, "b");
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
  ASSERT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Text, "b");
  // Marks the token, so that the checks below show that a failed call clears it and does not leave
  // old content.
  t.Text = "kept";
  EXPECT_FALSE(lexer.LookNextToken(t));
  EXPECT_EQ(t.TokenType, nvl::tktNone);
  EXPECT_EQ(t.Text, "");
  t.Text = "kept";
  EXPECT_FALSE(lexer.GetNextToken(t));  // moves past the end all the same
  // One past the last token, whose number is 1.
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 2);
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  ASSERT_TRUE(lexer.SetCurrentTokenNo(0, t));  // back-tracking
  EXPECT_EQ(t.Text, "a");
  // A cursor set far past the end stays there; it never wraps to a token.
  for (int32_t far : {INT32_MAX, INT32_MAX - 1, -5}) {
    EXPECT_FALSE(lexer.SetCurrentTokenNo(far)) << far;
    t.Text = "kept";
    EXPECT_FALSE(lexer.LookNextToken(t)) << far;
    EXPECT_EQ(t.Text, "") << far;
    EXPECT_FALSE(lexer.GetNextToken(t)) << far;
    // The second step matters for INT32_MAX - 1: the first reaches INT32_MAX, and a plain
    // increment from there would overflow. From -5 two steps end at -3, still before the first
    // token.
    EXPECT_FALSE(lexer.GetNextToken(t)) << far;
    EXPECT_FALSE(lexer.GetCurrentToken(t)) << far;
  }
  // Puts the cursor on a valid token first, so the checks below show that running out of commands
  // leaves no current token.
  ASSERT_TRUE(lexer.SetCurrentTokenNo(0, t));
  EXPECT_FALSE(lexer.GetNextCommand());
  EXPECT_FALSE(lexer.GetCurrentToken(t));

  TNVLLexer built("", nullptr);
  EXPECT_EQ(built.GetCommandCount(), 0);
  // AddCommand returns the number of the new command and makes it current; AddToken then appends
  // to it and moves the cursor to the added token.
  EXPECT_EQ(built.AddCommand(), 0);
  TToken word;
  word.TokenType = nvl::tktString;
  word.Text = "x";
  built.AddToken(word);
  word.Text = "y";
  built.AddToken(word);
  EXPECT_EQ(built.GetCurrentTokenNo(), 1);
  ASSERT_TRUE(built.SetCurrentTokenNo(0, t));
  EXPECT_EQ(t.Text, "x");
  EXPECT_EQ(built.AddCommand(), 1);
  // The new command is current and still empty, so the tokens of the first one are out of reach.
  EXPECT_FALSE(built.GetCurrentToken(t));

  TNVLLexer keywords("SELECT x", nullptr);
  ASSERT_TRUE(keywords.GetNextCommand());
  ASSERT_TRUE(keywords.GetCurrentToken(t));
  EXPECT_TRUE(nvl::IsReservedWord(t, nvl::rwSELECT));
  // rwNone asks for any reserved word, so SELECT matches here while the plain word x further down
  // does not.
  EXPECT_TRUE(nvl::IsReservedWord(t, nvl::rwNone));
  EXPECT_FALSE(nvl::IsReservedWord(t, nvl::rwFROM));
  ASSERT_TRUE(keywords.GetNextToken(t));
  EXPECT_FALSE(nvl::IsReservedWord(t, nvl::rwNone));
}

TEST(Lexer, ParameterListFindsByNameAndPosition) {
  TNVLSQLParams params;
  EXPECT_EQ(params.GetCount(), 0);
  auto* a = params.AddCreated();
  EXPECT_EQ(a->DataType(), nvl::bftUnknown);
  EXPECT_TRUE(a->GetIsNull());
  EXPECT_EQ(a->Name, "");
  // Names in the engine's code page (Windows-1252): "Größe" and "größe", equal
  // under the locale's upper-casing; the first of equal names wins.
  a->Name = "Gr\xF6\xDF" "e";
  auto* b = params.AddCreated();
  // The literal is split because a hex escape takes all the hex digits that follow, and the e
  // would become part of it.
  b->Name = "gr\xF6\xDF" "e";
  auto* c = params.AddCreated();
  c->Name = "x";
  EXPECT_EQ(params.GetParamByName("GR\xD6\xDF" "E"), a);
  EXPECT_EQ(params.GetParamByName("X"), c);
  // The sharp s is not expanded to SS, nor is the umlaut reduced to O.
  EXPECT_EQ(params.GetParamByName("GROSSE"), nullptr);
  // Equal names are both kept, and the later one can be reached only by its position.
  EXPECT_EQ(params.GetValue(1), b);
  EXPECT_THROW(params.GetValue(3), vcl::EListError);
  EXPECT_THROW(params.GetValue(-1), vcl::EListError);
  params.Clear();
  EXPECT_EQ(params.GetCount(), 0);
}

}  // namespace

namespace {

// The values of the parameter tokens of every command, in order.
std::vector<std::string> ParamValues(TNVLLexer& lexer) {
  // Walks on from where the lexer stands and uses up its commands, so another walk needs the lexer
  // set back first.
  std::vector<std::string> values;
  TToken t;
  while (lexer.GetNextCommand())
    for (bool more = lexer.SetCurrentTokenNo(0, t); more; more = lexer.GetNextToken(t))
      if (t.TokenType == nvl::tktParameter) values.push_back(t.Text + "=" + t.ParamValue->GetDataAsString());
  return values;
}

TEST(Lexer, RefreshedParametersTakeNewValuesInTheSameTokens) {
  Params p;
  // A named parameter called like a '?' one keeps answering to its name.
  auto* named = p.list.AddCreated();
  // Now two tokens are called Param1: the first '?' is bound to entry 0 and has 10, while :Param1
  // is found by name and has "named". A refresh has to keep them apart although their texts are
  // equal.
  named->Name = "Param1";
  named->SetDataAsString("named");
  TNVLLexer lexer("a = :p2 or b = ? ; c = ? and d = :Param1 and e = :P2", &p.list);
  TToken moved;
  lexer.GetNextCommand();
  // Moves the cursor off the start, so that Rewind has something to undo.
  lexer.GetNextToken(moved);
  lexer.Rewind();
  EXPECT_EQ(ParamValues(lexer),
            (std::vector<std::string>{"p2=two", "Param1=10", "Param2=two", "Param1=named", "P2=two"}));
  p.list.GetValue(0)->SetDataAsSignedInt32(11);
  p.list.GetValue(1)->SetDataAsString("zwei");
  lexer.RefreshParams(&p.list);
  // No Rewind is needed here: RefreshParams has set the lexer back before its first command.
  EXPECT_EQ(ParamValues(lexer),
            (std::vector<std::string>{"p2=zwei", "Param1=11", "Param2=zwei", "Param1=named", "P2=zwei"}));
  // A value that is missing or has no type changes no token.
  TNVLSQLParams one;
  auto* only = one.AddCreated();
  only->Name = "P2";
  only->SetDataAsString("x");
  // The single entry would serve :p2 and the first '?', and only the second '?' finds nothing. The
  // tokens before it must still keep their old values, so all values have to be checked before one
  // is replaced.
  EXPECT_EQ(nvltest::CodeOf([&] { lexer.RefreshParams(&one); }), 30358);
  p.list.GetValue(1)->SetNull();
  p.list.GetValue(1)->SetDataType(nvl::bftUnknown);
  EXPECT_EQ(nvltest::CodeOf([&] { lexer.RefreshParams(&p.list); }), 20271);
  // After a failed refresh the walk is set back explicitly. One comparison covers both failures,
  // since neither may have changed a token.
  lexer.Rewind();
  EXPECT_EQ(ParamValues(lexer),
            (std::vector<std::string>{"p2=zwei", "Param1=11", "Param2=zwei", "Param1=named", "P2=zwei"}));
}

}  // namespace
