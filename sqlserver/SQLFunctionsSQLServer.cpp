// The SQL Server SQL-function object: statements, the type list and the
// listings through the connection's catalog calls.
#include "sqlserver/SQLFunctionsSQLServer.h"

#include "foundation/ErrorStatus.h"
#include "foundation/HostBoundary.h"
#include "platform/ModuleLock.h"
#include "sqlaccess/TableDesc.h"
#include "sqlserver/CnxSQLServer.h"
#include "sqlserver/StatementSQLServer.h"
#include "values/TypedValue.h"

namespace rurir {

// Each entry is a name, a tab and a number, with CR LF between entries and none after the last.
// The numbers follow from the ODBC codes: int is 4 + 8 = 12, varchar 12 + 8 = 20, bit -7 + 8 = 1.
const char16_t *const kSqlServerTypeList =
    u"binary\t6\r\nbit\t1\r\nchar\t9\r\ndatetime\t19\r\ndecimal\t11\r\nfloat\t14\r\nimage\t4\r\nint\t12\r\n"
    u"money\t11\r\nnumeric\t10\r\nreal\t15\r\nsmalldatetime\t19\r\nsmallint\t13\r\nsmallmoney\t11\r\n"
    u"sysname\t20\r\ntext\t7\r\ntimestamp\t6\r\ntinyint\t2\r\nvarbinary\t5\r\nvarchar\t20";

void SplitAtFirstDot(const CCnx &cnx, const char16_t *pszName, CTString &sOwner, CTString &sTable, bool &bHasOwner) {
  bHasOwner = false;
  // Both outs are cleared before the early return, so a reused string never keeps the part of an
  // earlier name.
  sOwner.Empty();
  sTable.Empty();
  const CTString sName(pszName);
  if (sName.bIsEmpty()) return;
  // The connection's split skips dots inside quoted and bracketed parts.
  cnx.SplitOwnerName(nullptr, sName, sOwner, sTable);
  // An owner is recognised by the table part differing from the whole name: "dbo.orders" leaves
  // "orders", so there is one; "orders" comes back unchanged, so there is none.
  bHasOwner = !sTable.bEqual(sName);
}

int32_t CSQLFunctionsSQLServer::bGetSqlTypeList(CTypedValue *pList, int32_t, intptr_t, intptr_t) {
  return GuardExport<int32_t>(0, [&]() -> int32_t {
    platform::CModuleLockGuard lock;
    // A null list is accepted and still answers 1; the other arguments have no influence.
    if (pList) pList->SetText(kSqlServerTypeList);
    return 1;
  });
}

int32_t CSQLFunctionsSQLServer::bListTables(CTypedValue *pList, CCnx *pCnx, const char16_t *, int32_t nFlags,
                                            CErrorStatus *pStatus) {
  // The filter argument is ignored. The cast is unchecked, so pCnx must be a CCnxSQLServer and not
  // null, as in the listings below.
  return static_cast<CCnxSQLServer *>(pCnx)->bListTables(pStatus, pList, 0, nFlags) ? 1 : 0;
}

int32_t CSQLFunctionsSQLServer::bListColumns(CTypedValue *pList, CCnx *pCnx, const char16_t *pszTable,
                                             int32_t nOptions, CErrorStatus *pStatus) {
  CTString sOwner, sTable;
  bool bHasOwner = false;
  SplitAtFirstDot(*pCnx, pszTable, sOwner, sTable, bHasOwner);
  // A missing name is passed on as null rather than as an empty string, and a missing owner
  // likewise, so the connection can tell "not given" from a given name.
  const bool bEmpty = pszTable == nullptr || pszTable[0] == 0;
  return static_cast<CCnxSQLServer *>(pCnx)->bListColumns(pStatus, pList, bHasOwner ? sOwner.pszGet() : nullptr,
                                                          bEmpty ? nullptr : sTable.pszGet(), nOptions)
             ? 1
             : 0;
}

int32_t CSQLFunctionsSQLServer::bListRelations(CTypedValue *pList, CCnx *pCnx, const char16_t *pszTable,
                                               CTableDesc *pTableDesc, int32_t nOptions, CErrorStatus *pStatus) {
  // The description wins over the text when both are given. Its own name may be null or empty too,
  // which the next test covers without going back to pszTable.
  const char16_t *pszName = pTableDesc ? pTableDesc->pszGetTableName() : pszTable;
  // Neither a name nor a description: nothing to relate.
  if (pszName == nullptr || pszName[0] == 0) {
    pList->SetText(u"");
    return 1;
  }
  CTString sOwner, sTable;
  bool bHasOwner = false;
  SplitAtFirstDot(*pCnx, pszName, sOwner, sTable, bHasOwner);
  return static_cast<CCnxSQLServer *>(pCnx)->bListForeignKeys(pStatus, pList, bHasOwner ? sOwner.pszGet() : nullptr,
                                                              sTable, nOptions)
             ? 1
             : 0;
}

CStatementSQL *CSQLFunctionsSQLServer::pNewStatement(CCnx *pCnx, CErrorStatus *) {
  // The caller receives a new statement tied to this connection. It has no ODBC handle yet; the
  // first prepare allocates it.
  return new CDB2StatementSQL(static_cast<CCnxSQLServer *>(pCnx));
}

}  // namespace rurir
