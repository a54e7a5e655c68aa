// Tokenizes arbitrary text with a small parameter list: the lexer either builds
// commands whose tokens are well formed or raises an engine error, never anything
// else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nivoladb/sql/NVLLexer.h"
#include "nivoladb/types/NVLExcept.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The list is built on the first call and then shared by all inputs for the life of the process.
// It holds an integer, a string containing a quote and a comment mark under a name with a space,
// and an entry with a name but no value set.
const nvl::TNVLSQLParams& Params() {
  static nvl::TNVLSQLParams* params = [] {
    auto* list = new nvl::TNVLSQLParams;
    auto* a = list->AddCreated();
    a->Name = "a";
    a->SetDataAsSignedInt32(1);
    auto* b = list->AddCreated();
    b->Name = "b c";
    b->SetDataAsString("x';--");
    list->AddCreated()->Name = "untyped";
    return list;
  }();
  return *params;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string sql(reinterpret_cast<const char*>(data), size);
  try {
    nvl::TNVLLexer lexer(sql, &Params());
    nvl::TToken t;
    while (lexer.GetNextCommand()) {
      if (!lexer.SetCurrentTokenNo(0, t)) __builtin_trap();  // no empty commands
      do {
        if (t.LineNum < 1 || t.ColumnNum < 1) __builtin_trap();
        if (t.TokenType == nvl::tktNone || t.TokenType > nvl::tktDot) __builtin_trap();
        // The test works both ways: a parameter token must carry a value pointer, and a token of
        // another kind must not.
        if ((t.TokenType == nvl::tktParameter) != (t.ParamValue != nullptr)) __builtin_trap();
        if (t.TokenType == nvl::tktReservedWord) {
          // The range check has to come first, because the next line uses the word as an index
          // into the table.
          if (t.ReservedWord >= nvl::rwNone) __builtin_trap();
          if (nvl::NVLSQLReservedWords[t.ReservedWord] != vcl::UpperCase(t.Text)) __builtin_trap();
        } else if (t.ReservedWord != nvl::rwNone) {
          __builtin_trap();
        }
        // Only digits may stand in an integer token, so a sign or a decimal point inside one traps
        // here.
        if (t.TokenType == nvl::tktInt && t.Text.find_first_not_of("0123456789") != std::string::npos)
          __builtin_trap();
      } while (lexer.GetNextToken(t));
    }
  } catch (const nvl::ENVLException&) {
  }
  return 0;
}
