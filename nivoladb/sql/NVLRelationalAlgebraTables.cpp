// The table leaf and the table-expression operator.
#include <string>
#include <vector>

#include "nivoladb/components/NVLMain.h"
#include "nivoladb/sql/NVLRelationalAlgebra.h"
#include "nivoladb/types/NVLExcept.h"
#include "nivoladb/types/NVLMainDefs.h"
#include "platform/win/Locale.h"

namespace nvl {

// ---------------------------------------------------------------------------
// TNVLAOTable
// ---------------------------------------------------------------------------

TNVLAOTable::TNVLAOTable(const std::string& tableName, const std::string& alias, const std::string& databaseName,
                         const std::string& databaseFileName, const std::string& sessionName, bool disableTempFiles,
                         bool inMemory, const std::string& password) {
  InternalCreate(nullptr, nullptr, tableName, alias);
  DisableTempFiles = disableTempFiles;
  IsTable = true;
  try {
    std::string dbName = databaseName;
    if (!databaseFileName.empty()) {
      // A table in a database file of its own gets a private database component under a generated
      // name, and the table refers to it by that name. This operator owns the component and frees
      // it after the table.
      FDatabase = vcl::Create<TNVLDatabase>(nullptr);
      FDatabase->SetDatabaseName(GetTemporaryName("ExternalDb"));
      FDatabase->SetSessionName(sessionName);
      FDatabase->SetDatabaseFileName(databaseFileName);
      FDatabase->SetPassword(password);
      FDatabase->DisableTempFiles = disableTempFiles;
      dbName = FDatabase->DatabaseName();
    }
    // Database, session, name and in-memory mode must all be set before Open, which uses them to
    // find the table.
    ResultTable->SetDatabaseName(dbName);
    ResultTable->SetSessionName(sessionName);
    ResultTable->SetTableName(tableName);
    ResultTable->SetInMemory(inMemory);
    ResultTable->Open();
  } catch (...) {
    // The base destructor closes the table; the database goes after it.
    try {
      ResultTable->Close();
    } catch (...) {
    }
    // A destructor does not run for an object whose constructor threw, so ~TNVLAOTable will not
    // free the database component; it has to be done here.
    if (FDatabase) {
      FDatabase->Free();
      FDatabase = nullptr;
    }
    ResultTable->Free();
    // Cleared so that the base class, whose destructor does still run, does not touch a freed
    // table.
    ResultTable = nullptr;
    // Whatever failed above, in the database component or in the table, reaches the caller as
    // error 10303 with the table's name.
    throw ENVLException(10303, "Cannot open table %s, InMemory = %d", {tableName, inMemory ? 1 : 0});
  }
  TNVLAdvFieldDefs& defs = ResultTable->AdvFieldDefs();
  // One link for each field in definition order, so a link's index in FieldLinks equals its
  // FieldNo in the table until a result list changes the fields.
  for (int32_t i = 0; i < defs.GetCount(); ++i) {
    const TNVLAdvFieldDef& def = *defs.GetDef(i);
    TNVLFieldLink link;
    link.FieldName = def.Name;
    link.DataType = def.FieldType;
    link.Size = def.Size;
    link.BLOBCompressionAlgorithm = static_cast<uint8_t>(def.BLOBCompressionAlgorithm);
    link.BLOBCompressionMode = def.BLOBCompressionMode;
    link.BLOBBlockSize = def.BLOBBlockSize;
    link.LinkedTable = ResultTable;
    link.FieldNo = i;
    FieldLinks.push_back(std::move(link));
  }
}

TNVLAOTable::~TNVLAOTable() {
  // The table closes before the database component it uses.
  if (ResultTable) {
    // Unlocking goes through the open table's handle, so it must happen before Close. A failure is
    // swallowed because a destructor must not throw.
    if (TablesLocked && ResultTable->Active() && ResultTable->Handle()) {
      try {
        ResultTable->Handle()->UnlockTable(ltS, true);
      } catch (...) {
      }
      TablesLocked = false;
    }
    try {
      ResultTable->Close();
    } catch (...) {
    }
  }
  Filter.reset();
  ResultTable->Free();
  // The base destructor runs after this one and must not find a pointer to the freed table.
  ResultTable = nullptr;
  if (FDatabase) FDatabase->Free();
}

void TNVLAOTable::Execute(bool isRoot, TNVLAO* outerAO, TNVLCursor* outerCursor) {
  // The order index is chosen first and DISTINCT is set up after it; InternalSetIndex is told
  // whether DISTINCT is still to come.
  if (HasOrder()) InternalSetIndex(!Distinct);
  if (Distinct) {
    InternalSetDistinct();
    FreeResultIndexLists();
  }
  // The table itself applies the filter while it is read, so this leaf needs no result table for
  // it. The outer operator and cursor go along for a filter that refers to an enclosing query.
  ResultTable->SetSQLFilter(Filter.get(), outerAO, outerCursor);
  TNVLAO::Execute(isRoot, outerAO, outerCursor);
}

void TNVLAOTable::SetResultFields(std::vector<TNVLSelectListItem>& selectList, bool distinct) {
  if (selectList.empty()) {
    TNVLAO::SetResultFields(selectList, distinct);
    return;
  }
  for (const TNVLSelectListItem& item : selectList) {
    // A qualifier must name this table, by its name or its alias, or the statement is refused
    // before any field is set.
    if (!item.TableName.empty() && !AnswersToTableName(item.TableName))
      throw ENVLException(30327, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
                          {vcl::AnsiUpperCase(AOTableName), vcl::AnsiUpperCase(AOAlias), item.TableName});
    if (item.AllFields) {
      // The leaf shows its whole table; DISTINCT still applies to every field.
      std::vector<TNVLSelectListItem> none;
      TNVLAO::SetResultFields(none, distinct);
      return;
    }
  }
  vcl::TStringList names, pseudonyms, shown;
  for (const TNVLSelectListItem& item : selectList) {
    // The projection keeps an unaliased field's own name even where another
    // column shows it: such a field takes its name as an alias, which the
    // projection numbers (ID, ID_1).
    const bool again = item.Pseudonym.empty() && shown.IndexOf(item.FieldName) >= 0;
    names.Add(item.FieldName);
    pseudonyms.Add(again ? item.FieldName : item.Pseudonym);
    shown.Add(item.Pseudonym.empty() ? item.FieldName : item.Pseudonym);
  }
  // The names were gathered before this call because the base method takes the select list by
  // non-const reference and may change it.
  TNVLAO::SetResultFields(selectList, distinct);
  ResultTable->ApplyProjection(names, pseudonyms);
}

// ---------------------------------------------------------------------------
// TNVLAOTableExpr
// ---------------------------------------------------------------------------

TNVLAOTableExpr::TNVLAOTableExpr(std::unique_ptr<TNVLAO> input) {
  // Takes ownership of the input. The links made below read from it until this operator is
  // materialised.
  InternalCreate(std::move(input), nullptr, "", "");
  Materialized = false;
  TNVLAO& in = *LeftAO;
  auto add = [&](int32_t c) {
    TNVLFieldLink link = LinkToInput(in, c, false);
    if (in.HasSelectList) {
      // A name the input's select list shows twice is the first column's; a
      // repeat keeps showing it.
      const std::string& shown = in.FieldLinks[c].DisplayName;
      link.FieldName = FreeFieldName(shown, FieldCount());
      // When the name had to change to stay unique, the original is kept as the display name, so
      // the reader still sees it while lookups by field name stay unambiguous.
      if (link.FieldName != shown) link.DisplayName = shown;
    }
    FieldLinks.push_back(std::move(link));
  };
  // An input with a select list passes on just its visible columns, in the order of that list. An
  // input without one passes on every column, as nothing has been chosen yet.
  if (in.HasSelectList) {
    for (int32_t c : in.VisibleFields)
      if (!in.FieldLinks[c].Hidden) add(c);
  } else {
    for (int32_t c = 0; c < in.FieldCount(); ++c) add(c);
  }
}

// ---------------------------------------------------------------------------
// TNVLAODerivedTable
// ---------------------------------------------------------------------------

TNVLAODerivedTable::TNVLAODerivedTable(std::unique_ptr<TNVLAO> input, const std::string& alias)
    : TNVLAOTableExpr(std::move(input)) {
  AOAlias = alias;
  // A repeated column of the subquery answers to its own name only, so that
  // the subquery's name stays the first column's.
  for (TNVLFieldLink& link : FieldLinks) link.DisplayName.clear();
}

// Returns the number of matching columns and not just yes or no, so the caller can tell an unknown
// name (0) from an ambiguous one (2 or more). The positions are appended to found, which may be
// null.
int32_t TNVLAODerivedTable::FieldExists(const std::string& fieldName, const std::string& tableName,
                                        bool markVisible, std::vector<int32_t>* found, bool keepHidden,
                                        bool visibleOnly) {
  // A qualified name matches only through the alias, so a derived table without an alias answers
  // to no qualified name.
  if (!tableName.empty() && (AOAlias.empty() || vcl::AnsiUpperCase(tableName) != vcl::AnsiUpperCase(AOAlias)))
    return 0;
  const std::string name = vcl::AnsiUpperCase(fieldName);
  auto matches = [&](const TNVLFieldLink& link) {
    return name == "*" || vcl::AnsiUpperCase(link.FieldName) == name ||
           (!link.DisplayName.empty() && vcl::AnsiUpperCase(link.DisplayName) == name);
  };
  int32_t count = 0;
  // The subquery's columns first; a computed column of this operator answers
  // only when none of them has the name.
  for (bool computed : {false, true}) {
    // If the subquery and this operator both have a column named total, the first pass counts 1
    // and the second is skipped, so the name is not ambiguous. The star stops here too, which
    // keeps computed columns out of it.
    if (computed && (count > 0 || name == "*")) break;
    for (int32_t c = 0; c < FieldCount(); ++c) {
      TNVLFieldLink& link = FieldLinks[c];
      if (link.IsExpression != computed || (visibleOnly && link.Hidden) || !matches(link)) continue;
      ++count;
      if (found) found->push_back(c);
      // A lookup can have a side effect: markVisible unhides each match, unless keepHidden holds
      // it back.
      if (markVisible && !keepHidden) link.Hidden = false;
    }
  }
  return count;
}

}  // namespace nvl
