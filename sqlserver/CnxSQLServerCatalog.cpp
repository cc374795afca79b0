// The SQL Server connection's catalog listings: tables, views, system tables
// and procedures (SQLTables, SQLProcedures), a table's columns (SQLColumns),
// its foreign keys in both directions (SQLForeignKeys), and the owner of a
// table. Not the description import of columns and indexes.
#include <sql.h>
#include <sqlext.h>

#include <new>

#include "foundation/DualText.h"
#include "foundation/ErrorStatus.h"
#include "foundation/RefPtr.h"
#include "foundation/SharedString.h"
#include "foundation/TextBuilder.h"
#include "foundation/TextUtils.h"
#include "host/CatalogText.h"
#include "host/Driver.h"
#include "host/ModuleGlobals.h"
#include "host/SQLFunctions.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlserver/CatalogBinds.h"
#include "sqlserver/CnxSQLServer.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcReport.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// Ties an error to this unit and to the number of the call site, so each failing call below can be
// told apart.
IEPlace Place(uint32_t nPlace) { return IEPlace{kCnxSQLServerUnit, nPlace}; }

bool bSucceeded(int32_t nReturn) { return bCatalogSucceeded(nReturn); }

// The name inside one quoted or bracketed form, by the connection's rule;
// any other name stays as it is.
void UnquoteInPlace(const CCnx &cnx, CTString &sName) {
  // An empty name means none was given, and it has to stay empty because callers test for that.
  if (sName.bIsEmpty()) return;
  // The copy keeps source and target apart, since UnquoteIdentifier reads one string while it
  // fills the other.
  const CTString sQuoted(sName);
  cnx.UnquoteIdentifier(sQuoted, sName);
}

}  // namespace

// Makes a name match only itself where ODBC expects a search pattern: my_table becomes my\_table,
// which without the backslash would also match myXtable. A null name gives an empty text.
CTString EscapeSearchPattern(const char16_t *pszName) {
  CTString sOut;
  for (const char16_t *p = pszName ? pszName : u""; *p; ++p) {
    // The backslash is escaped too, or one that belongs to the name would act as the escape of the
    // character after it.
    if (*p == u'_' || *p == u'%' || *p == u'\\') sOut.AppendChar(u'\\');
    sOut.AppendChar(*p);
  }
  return sOut;
}

// ---- Owner resolution ---------------------------------------------------------------

void CCnxSQLServer::SplitOwnerTable(const char16_t *pszDefaultOwner, const char16_t *pszName, CTString &sOwner,
                                    CTString &sTable, CErrorStatus *pStatus) {
  // Works in three steps: split the name, strip the quotes from both parts, and look the owner up
  // on the server when the split left none. The result goes to catalog calls as plain names.
  SplitOwnerName(pszDefaultOwner, pszName, sOwner, sTable);
  // The catalog functions take names, not identifiers: quotes and brackets go.
  UnquoteInPlace(*this, sTable);
  UnquoteInPlace(*this, sOwner);
  // An owner found by the split is final and saves the query below.
  if (!sOwner.bIsEmpty()) return;
  // The login name goes in first as the fallback, because bGetTableSchema overwrites sOwner only
  // when it finds a schema.
  sOwner = pszGetUser();
  // The name is passed as it came, with its quotes, because OBJECT_ID parses identifiers: [a.b]
  // without its brackets would be read as object b in schema a.
  bGetTableSchema(pszName, sOwner, pStatus);
}

// The answer is sOwner itself, left as it was on every path that finds no schema. The caller's
// status parameter has no name here because errors are collected in a local one.
void CCnxSQLServer::bGetTableSchema(const char16_t *pszName, CTString &sOwner, CErrorStatus *) {
  CSQLFunctions *pFunctions = gpclDriver ? gpclDriver->pGetSQLFunctions() : nullptr;
  if (pFunctions == nullptr) return;
  // The name as a text literal of the dialect (N'...', quotes doubled); the
  // object's schema, whatever its kind (a view is no table).
  CDualText literal(kDualTextWide, static_cast<int32_t>(m_dwCodePageCnx));
  CErrorStatus local;
  const CTString sName(pszName);
  // The length is in bytes, two for each UTF-16 unit, so a name of 5 units gives 10. The widening
  // comes before the multiplication, which therefore cannot overflow an int.
  if (!bFormatTextLiteral(&local, literal, 110, sName.pszGet(), int64_t(sName.nGetLength()) * 2)) return;
  // For an unknown name OBJECT_ID gives NULL, the comparison then holds for no row, and the fetch
  // below ends at once with sOwner untouched.
  CTString sSql(u"SELECT OBJECT_SCHEMA_NAME(object_id) FROM sys.objects WHERE object_id = OBJECT_ID(");
  sSql.Append(literal.pszGetWide());
  sSql.AppendChar(u')');
  CStatementSQL *pStatement = nullptr;
  const bool bRan = pFunctions->pRunStatement(&local, &pStatement, this, sSql, nullptr, 0);
  // The test is on the pointer and not on bRan: a run that failed may still have handed back a
  // statement, which then has to be adopted and closed. No return may be added between the
  // adoption and bClose.
  if (!pStatement) return;
  RefPtr<CStatementSQL> statement = RefPtr<CStatementSQL>::Adopt(pStatement);
  CTypedValue value;
  // Its failures stay its own: the listing that asked goes on with the login name.
  if (bRan && statement->bFetch(0, &local) && !statement->bAtEnd() &&
      statement->bGetColumnText(value, 0, 0, &local)) {
    CSharedString text;
    // An empty schema counts as not found, so the fallback owner is not wiped out.
    if (value.nGetText(text) == 0 && text.nGetLength() > 0) sOwner = text.pszGet();
  }
  statement->bClose(&local);
}

// ---- Tables and procedures ------------------------------------------------------------

bool CCnxSQLServer::bListTables(CErrorStatus *pStatus, CTypedValue *pValue, intptr_t, int32_t nOptions) {
  // Tables come from one statement handle, and the procedures, if asked for, from a second one
  // that bAppendProcedureList opens while this one is still allocated.
  OdbcHandle hStmt = pAllocStmt(pStatus, false);
  if (!hStmt) return false;
  bool bOk = bCallSQLTables(pStatus, hStmt, nOptions) && bFetchTableList(pStatus, pValue, hStmt, nOptions);
  // This must follow the table fetch, which replaces the text in pValue; the procedures are then
  // joined to it.
  if (bOk && (nOptions & kListProcedures)) bOk = bAppendProcedureList(pStatus, pValue, nOptions);
  // Success and failure both come through here, so the handle is released exactly once.
  FreeStmt(pStatus, hStmt);
  return bOk;
}

bool CCnxSQLServer::bCallSQLTables(CErrorStatus *pStatus, OdbcHandle hStmt, int32_t nOptions) {
  CTextListBuilder types;
  if (nOptions & kListBaseTables) types.AppendItem(u"'TABLE'");
  if (nOptions & kListViews) types.AppendItem(u"'VIEW'");
  if (nOptions & kListSystemTables) types.AppendItem(u"'SYSTEM TABLE'");
  // With none of the three type bits set the argument is null, which ODBC takes as no restriction
  // on the table type.
  const char16_t *pszTypes = types.bIsEmpty() ? nullptr : types.pszGet();
  const int32_t nReturn = nCatalogCall(
      pStatus, this, 10,
      u"SQLTables(m_dwCodePageCnx, hStmt, NULL,0, NULL,0, NULL,0, pszSelectedTypes ,nStrType)", [&] {
        return OdbcTables(m_dwCodePageCnx, hStmt, pszTypes, pszTypes ? SQL_NTS : 0);
      });
  // A call that faulted inside the driver leaves without ReportOdbc; that one is for return codes
  // the driver gave itself.
  if (bOdbcCallFaulted(nReturn)) return false;
  if (bSucceeded(nReturn)) return true;
  ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, nReturn, Place(9), this);
  return false;
}

bool CCnxSQLServer::bFetchTableList(CErrorStatus *pStatus, CTypedValue *pValue, OdbcHandle hStmt,
                                    int32_t nOptions) {
  // The driver writes into these buffers at each fetch, so they have to outlive the loop. The
  // bound columns are, in ODBC's order, catalog, schema, name and type.
  SBoundText catalog, owner, name, type;
  CBindSequence binds(pStatus, this, hStmt);
  binds.Text(1, catalog, 11, u"SQLBindCol(hStmt, 1, (-8), szCatalog, 35*sizeof(TCHAR), &nCatalogLen)");
  binds.Text(2, owner, 11, u"SQLBindCol(hStmt, 2, (-8), szOwner, 35*sizeof(TCHAR), &nOwnerLen)");
  binds.Text(3, name, 12, u"SQLBindCol(hStmt, 3, (-8), szName, 35*sizeof(TCHAR), &nNameLen)");
  binds.Text(4, type, 12, u"SQLBindCol(hStmt, 4, (-8), szType, 35*sizeof(TCHAR), &nTypeLen)");
  // One test after the last binding covers the whole sequence.
  if (!binds.bOk()) return false;
  const CTString sDatabase(m_sDatabase);  // the cache as it stands, not filled here
  CTextBuilder out;
  int nRow;
  // A positive result is a row, zero is the regular end and anything else a failure, which is why
  // nRow is tested again at the return.
  while ((nRow = nFetchRow(pStatus, this, hStmt, 27, {&catalog, &owner, &name, &type})) > 0) {
    // SQLTables was called without a catalog, so rows of other databases are dropped here,
    // ignoring case. While the cached database name is empty nothing is dropped.
    if (!sDatabase.bIsEmpty() && nHostCompareNoCase(catalog.psz(), sDatabase.pszGet()) != 0) continue;
    // The emptiness of out can stand for "first row" because each row adds at least its point.
    if (!out.bIsEmpty()) out.Append(u"\r\n");
    out.Append(owner.psz());
    out.Append(u".");
    out.Append(name.psz());
    // A detailed row has an empty field after the name: dbo.Orders, two tabs, dbo, one tab, TABLE.
    if (nOptions & kListDetailed) {
      out.Append(u"\t\t");
      out.Append(owner.psz());
      out.Append(u"\t");
      out.Append(type.psz());
    }
  }
  // The text is set even when the fetch broke off, so a false answer can come with the rows read
  // so far.
  pValue->SetText(out.pszGet());
  return nRow == 0;
}

bool CCnxSQLServer::bAppendProcedureList(CErrorStatus *pStatus, CTypedValue *pValue, int32_t nOptions) {
  // The caller's handle still carries its own result set and bindings, so this listing needs a
  // separate one.
  OdbcHandle hStmt = pAllocStmt(pStatus, false);
  if (!hStmt) return false;
  bool bOk = false;
  const int32_t nReturn = nCatalogCall(pStatus, this, 34, u"SQLProcedures(0, hStmt, NULL, 0, NULL, 0, NULL, 0)",
                                       [&] { return OdbcProcedures(hStmt); });
  if (!bOdbcCallFaulted(nReturn) && !bSucceeded(nReturn)) ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, nReturn, Place(35), this);
  if (bSucceeded(nReturn)) {
    SBoundText name;
    CBindSequence binds(pStatus, this, hStmt);
    binds.Text(3, name, 12, u"SQLBindCol(hStmt, 3, (-8), szName, 33*sizeof(TCHAR), &nNameLen)");
    // bFetchTextList replaces the value it is given, so the procedures are read into their own
    // value and pValue keeps the tables until both can be joined.
    CTypedValue procedures;
    if (binds.bOk() && bFetchTextList(pStatus, &procedures, hStmt, nOptions, name)) {
      CSharedString tables, list;
      pValue->nGetText(tables);
      procedures.nGetText(list);
      CTString sJoined(tables.pszGet());
      // The line break goes in only between two lists that both have text, so neither a leading
      // nor a trailing empty line arises.
      if (tables.nGetLength() > 0 && list.nGetLength() > 0) sJoined.Append(u"\r\n");
      sJoined.Append(list.pszGet());
      pValue->SetText(sJoined);
      bOk = true;
    }
  }
  FreeStmt(pStatus, hStmt);
  return bOk;
}

bool CCnxSQLServer::bFetchTextList(CErrorStatus *pStatus, CTypedValue *pValue, OdbcHandle hStmt, int32_t nOptions,
                                   const SBoundText &bound) {
  CTextBuilder out;
  int nRow;
  // A flag is needed here where bFetchTableList tests the builder: an empty first text would leave
  // out empty and lose the line break before the second.
  bool bFirst = true;
  while ((nRow = nFetchRow(pStatus, this, hStmt, 27, {&bound})) > 0) {
    if (!bFirst) out.Append(u"\r\n");
    bFirst = false;
    out.Append(bound.psz());
    // Three tabs, as many as in a detailed row of bFetchTableList, so both kinds of line split
    // into the same number of fields.
    if (nOptions & kListDetailed) out.Append(u"\t\t\t");
  }
  pValue->SetText(out.pszGet());
  return nRow == 0;
}

// ---- Columns ------------------------------------------------------------------------

bool CCnxSQLServer::bListColumns(CErrorStatus *pStatus, CTypedValue *pValue, const char16_t *pszOwner,
                                 const char16_t *pszTable, int32_t nOptions) {
  OdbcHandle hStmt = pAllocStmt(pStatus, false);
  if (!hStmt) return false;
  bool bOk = bCallSQLColumns(pStatus, hStmt, pszOwner, pszTable);
  if (bOk) {
    // The buffer lives in this block while the handle lives on to FreeStmt, so all fetching has to
    // end inside it. Column 4 of the SQLColumns result is the column name.
    SBoundText name;
    CBindSequence binds(pStatus, this, hStmt);
    binds.Text(4, name, 26, u"SQLBindCol(hStmt, 4, (-8), szColName, 30*sizeof(TCHAR), &nColNameLen)");
    bOk = binds.bOk() && bFetchTextList(pStatus, pValue, hStmt, nOptions, name);
  }
  FreeStmt(pStatus, hStmt);
  return bOk;
}

bool CCnxSQLServer::bCallSQLColumns(CErrorStatus *pStatus, OdbcHandle hStmt, const char16_t *pszOwner,
                                    const char16_t *pszTable) {
  CTString sOwner, sTable;
  // This can run a query of its own when the name carries no owner and no default is given.
  SplitOwnerTable(pszOwner, pszTable, sOwner, sTable, pStatus);
  // SQLColumns reads both schema and table as search patterns, hence the escaping. The escaped
  // texts are named variables because the call gets pointers into them.
  const CTString sOwnerPattern = EscapeSearchPattern(sOwner);
  const CTString sTablePattern = EscapeSearchPattern(sTable);
  // Null means no restriction, whereas an empty text would ask ODBC for objects without a schema.
  const char16_t *pszOwnerArg = sOwner.bIsEmpty() ? nullptr : sOwnerPattern.pszGet();
  const char16_t *pszTableArg = sTable.bIsEmpty() ? nullptr : sTablePattern.pszGet();
  const int32_t nReturn = nCatalogCall(
      pStatus, this, 22,
      u"SQLColumns(m_dwCodePageCnx, hStmt, NULL, 0, pszOwner, (SQLSMALLINT)nOwner, pszTable, (SQLSMALLINT)nTable, "
      u"NULL, 0)",
      [&] {
        return OdbcColumns(m_dwCodePageCnx, hStmt, pszOwnerArg, pszOwnerArg ? SQL_NTS : 0, pszTableArg,
                           pszTableArg ? SQL_NTS : 0);
      });
  if (bOdbcCallFaulted(nReturn)) return false;
  if (bSucceeded(nReturn)) return true;
  ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, nReturn, Place(23), this);
  return false;
}

// ---- Foreign keys ---------------------------------------------------------------------

bool CCnxSQLServer::bListForeignKeys(CErrorStatus *pStatus, CTypedValue *pValue, const char16_t *pszOwner,
                                     const char16_t *pszTable, int32_t nOptions) {
  CTextBuilder out;
  bool bAll = true;
  bool bAnyStatement = false;
  // Direction 1 finds the keys of other tables that refer to this one, direction 0 the keys this
  // table holds itself. Both passes add to the same builder, and a key from a table to itself is
  // fetched by both.
  for (int nDirection : {1, 0}) {
    OdbcHandle hStmt = pAllocStmt(pStatus, false);
    if (!hStmt) {
      // The other direction is still tried, but the listing as a whole has failed.
      bAll = false;
      continue;
    }
    bAnyStatement = true;
    const bool bPass = bCallSQLForeignKeys(pStatus, hStmt, pszOwner, pszTable, nDirection) &&
                       bFetchForeignKeys(pStatus, out, hStmt, nOptions);
    // A failed pass fails the listing, whatever the other answers.
    bAll = bAll && bPass;
    FreeStmt(pStatus, hStmt);
  }
  // Lines gathered by a pass that worked are handed over even when the answer is false.
  pValue->SetText(out.pszGet());
  return bAnyStatement && bAll;
}

bool CCnxSQLServer::bCallSQLForeignKeys(CErrorStatus *pStatus, OdbcHandle hStmt, const char16_t *pszOwner,
                                        const char16_t *pszTable, int nDirection) {
  CTString sOwner(pszOwner), sTable(pszTable);
  // Quotes go but nothing is escaped: SQLForeignKeys takes plain names and not patterns, so
  // my\_table would find no my_table. Nor is a missing owner looked up; it goes in as null.
  UnquoteInPlace(*this, sOwner);
  UnquoteInPlace(*this, sTable);
  const bool bOwner = !sOwner.bIsEmpty();
  const SQLSMALLINT nOwner = bOwner ? SQL_NTS : 0;
  const char16_t *pszOwnerArg = bOwner ? sOwner.pszGet() : nullptr;
  const char16_t *pszTableArg = sTable.pszGet();
  const int32_t nReturn =
      nDirection == 1
          ? nCatalogCall(pStatus, this, 36,
                         u"SQLForeignKeys(m_dwCodePageCnx, hStmt, NULL,0, pszTableOwner, nOwner, pszTableName, "
                         u"SQL_NTS, NULL,0, NULL,0, NULL,0 )",
                         [&] {
                           // The table stands in the primary key half, so ODBC returns the foreign
                           // keys that point to it.
                           return OdbcForeignKeys(m_dwCodePageCnx, hStmt, pszOwnerArg, nOwner,
                                                  pszTableArg, SQL_NTS, nullptr, 0, nullptr, 0);
                         })
          : nCatalogCall(pStatus, this, 47,
                         u"SQLForeignKeys(m_dwCodePageCnx, hStmt, NULL,0, NULL,0, NULL,0, NULL,0, pszTableOwner, "
                         u"nOwner, pszTableName, SQL_NTS )",
                         [&] {
                           // The same names now stand in the foreign key half, so ODBC returns the
                           // keys defined on the table.
                           return OdbcForeignKeys(m_dwCodePageCnx, hStmt, nullptr, 0, nullptr, 0,
                                                  pszOwnerArg, nOwner, pszTableArg, SQL_NTS);
                         });
  if (bOdbcCallFaulted(nReturn)) return false;
  if (bSucceeded(nReturn)) return true;
  ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, nReturn, Place(37), this);
  return false;
}

bool CCnxSQLServer::bFetchForeignKeys(CErrorStatus *pStatus, CTextBuilder &out, OdbcHandle hStmt, int32_t nOptions) {
  SBoundText pkOwner, pkTable, pkColumn, fkOwner, fkTable, fkColumn;
  SQLSMALLINT nPosition = 0, nUpdateRule = 0, nDeleteRule = 0;
  CBindSequence binds(pStatus, this, hStmt);
  // Columns 1 and 5 of the result are the two catalogs and stay unbound; 2 to 4 describe the
  // primary key side, 6 to 8 the foreign key side.
  binds.Text(2, pkOwner, 37, u"SQLBindCol(hStmt, 2, (-8), szOwner, 35*sizeof(TCHAR), &nOwnerLen)");
  binds.Text(3, pkTable, 38, u"SQLBindCol(hStmt, 3, (-8), szTableName, 35*sizeof(TCHAR), &nTableNameLen)");
  binds.Text(4, pkColumn, 39, u"SQLBindCol(hStmt, 4, (-8), szKeyName, 35*sizeof(TCHAR), &nKeyNameLen)");
  binds.Text(6, fkOwner, 40, u"SQLBindCol(hStmt, 6, (-8), szForeignOwner, 35*sizeof(TCHAR), &nForeignOwnerLen)");
  binds.Text(7, fkTable, 41,
             u"SQLBindCol(hStmt, 7, (-8), szForeignTableName, 35*sizeof(TCHAR), &nForeignTableNameLen)");
  binds.Text(8, fkColumn, 42, u"SQLBindCol(hStmt, 8, (-8), szForeignKeyName, 35*sizeof(TCHAR), &nForeignKeyNameLen)");
  binds.Short(9, nPosition, 43, u"SQLBindCol(hStmt, 9, 5, &nPosition, 0, 0)");
  binds.Short(10, nUpdateRule, 44, u"SQLBindCol(hStmt, 10, 5, &nUpdateRule, 0, 0)");
  binds.Short(11, nDeleteRule, 45, u"SQLBindCol(hStmt, 11, 5, &nDeleteRule, 0, 0)");
  if (!binds.bOk()) return false;
  // SQL Server's own code 3 is set default, ODBC's 3 is no action.
  auto odbcRule = [](SQLSMALLINT n) { return n == 3 ? int32_t(SQL_SET_DEFAULT) : int32_t(n); };
  int nRow;
  while ((nRow = nFetchRow(pStatus, this, hStmt, 46, {&pkOwner, &pkTable, &pkColumn, &fkOwner, &fkTable, &fkColumn})) >
         0) {
    // ODBC returns one row for each column of a key, so a key over two columns calls this twice. A
    // rule of 3 goes on as SQL_SET_DEFAULT, which is 4, and other values pass unchanged.
    AppendRelationLine(out, nOptions, pkOwner.psz(), pkTable.psz(), pkColumn.psz(), fkOwner.psz(), fkTable.psz(),
                       fkColumn.psz(), odbcRule(nUpdateRule), odbcRule(nDeleteRule));
  }
  return nRow == 0;
}

}  // namespace rurir
