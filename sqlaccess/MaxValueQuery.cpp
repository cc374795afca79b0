/*
 * Reads a column's current maximum, or that maximum plus one, by composing a SELECT MAX text and
 * running it through a separate internal data file on the asking file's connection. A request
 * builds the text, opens it as a CMaxValueStatement, reads the first row into the caller's value
 * and drops the statement again. The query object keeps the running statement in a member of its
 * own for each of the two kinds of request. Failures go into the caller's CErrorStatus, and the
 * methods answer false or null.
 */
#include "sqlaccess/MaxValueQuery.h"

#include <new>

#include "foundation/ErrorStatus.h"
#include "foundation/TString.h"
#include "foundation/XError.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/TableSQL.h"
#include "values/TypedValue.h"

namespace rurir {

// ---- CMaxValueStatement ----

CMaxValueStatement::CMaxValueStatement(CCnx *pCnx) : m_pCnx(pCnx) {}

CMaxValueStatement::~CMaxValueStatement() {
  // The table came out of the data file's open, so it is let go while that file still exists.
  m_pTable.reset();
  m_pDataFile.reset();
}

// Until the final release() the local pointer owns the statement, so an early return also frees
// whatever was already stored in it.
CMaxValueStatement *CMaxValueStatement::pOpen(const char16_t *pszSql, CErrorStatus *pStatus, CCnx *pCnx) {
  RefPtr<CMaxValueStatement> pStatement(new (std::nothrow) CMaxValueStatement(pCnx));
  if (!pStatement) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
  CDriverServices *pServices = pGetDriverServices();
  CDataFile *pDataFile = pServices ? pServices->pNewDataFile(nullptr, pCnx, pStatus) : nullptr;
  if (!pDataFile) {
    // A missing data file without a reason is put down to memory; an error already in the status
    // is kept as the more exact one.
    if (pStatus && pStatus->bIsEmpty()) CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
  pStatement->m_pDataFile.reset(pDataFile);
  CTableSQL *pTable = nullptr;
  if (!pDataFile->bOpenInternal(&pTable, 0, pszSql, pStatus)) return nullptr;
  // An open can succeed without giving a table. The statement is returned all the same, and
  // bReadMaxRow then reports the lack.
  if (pTable) {
    // The open hands the table out with a reference of its own.
    pStatement->m_pTable = decltype(pStatement->m_pTable)::Adopt(pTable);
    pTable->EnableRowCache(false);
  }
  return pStatement.release();
}

bool CMaxValueStatement::bReadMaxRow(intptr_t nReserved, int32_t *pbEnd, CTypedValue *pValue, intptr_t nReserved2,
                                     CErrorStatus *pStatus) {
  // A missing table is no silent "end": the caller would take a stale value.
  if (!m_pTable) {
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kTableTextUnit, kPlaceMaxWithoutTable}, m_pCnx,
                               kErrorMaxWithoutRow);
    return false;
  }
  return m_pTable->bReadFirstRowItems(nReserved, pbEnd, pValue, nReserved2, pStatus);
}

// ---- CMaxValueQuery ----

CMaxValueQuery::~CMaxValueQuery() {
  m_pNextStatement.reset();
  m_pMaxStatement.reset();
}

bool CMaxValueQuery::bBuildQuery(CTextBuilder &text, CDataFile *pDataFile, CItemValueBase *pItem, bool bPlusOne,
                                 CErrorStatus *pStatus) {
  // Refused without a status entry. Callers may use pDataFile and pItem freely once a build has
  // succeeded.
  if (!pDataFile || !pItem) return false;
  // Appending and the string objects can throw on memory shortage. The text may then be half
  // written, so it counts only when the result is true.
  try {
    if (!pDataFile->bIsQuery()) {
      text.Append(u"SELECT MAX(");
      text.Append(pItem->pszGetQuotedColumnName());
      text.Append(u")");
      // With column [ID] and table T the finished text is SELECT MAX([ID])+1 FROM T.
      if (bPlusOne) text.Append(u"+1");
      text.Append(u" FROM ");
      text.Append(pDataFile->pszGetTableName());
      return true;
    }
    // A query-based file: the column's own table, not the query.
    CCnx *pCnx = pDataFile->pGetCnx();
    abi::IHostColumnDesc *pColumn = pItem->pGetColumn();
    if (!pCnx || !pColumn) return false;
    CTString sColumn;
    CTString sTable;
    if (!pCnx->QuoteName(pStatus, pColumn->pszGetSqlName(), sColumn)) return false;
    if (!pCnx->QuoteIdentifier(pStatus, pColumn->pszGetTableName(), sTable)) return false;
    text.Append(u"SELECT MAX(");
    text.Append(sColumn.pszGet());
    text.Append(u")");
    if (bPlusOne) text.Append(u"+1");
    text.Append(u" FROM ");
    text.Append(sTable.pszGet());
    return true;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

bool CMaxValueQuery::bBuildNextValueQuery(CTextBuilder &text, CDataFile *pDataFile, CItemValueBase *pItem,
                                          CErrorStatus *pStatus) {
  return bBuildQuery(text, pDataFile, pItem, true, pStatus);
}

bool CMaxValueQuery::bBuildMaxValueQuery(CTextBuilder &text, CDataFile *pDataFile, CItemValueBase *pItem,
                                         CErrorStatus *pStatus) {
  return bBuildQuery(text, pDataFile, pItem, false, pStatus);
}

// Accepts a null data file or item, because it also runs after bBuildQuery has refused one; empty
// names then stand in the message.
void CMaxValueQuery::ReportNextValueFailure(CErrorStatus *pStatus, CDataFile *pDataFile, CItemValueBase *pItem) {
  if (!pStatus) return;
  try {
    CErrorStatus::PrependMessage(pStatus, kMessageNextValueFailed,
                                 CMessageArgs(pDataFile ? pDataFile->pszGetReportName() : u"",
                                              pItem ? pItem->pszGetColumnName() : u""));
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
}

bool CMaxValueQuery::bGetNextValue(CDataFile *pDataFile, CItemValueBase *pItem, CErrorStatus *pStatus,
                                   CTypedValue &value) {
  bool bRead = false;
  {
    CTextBuilder text;
    if (bBuildNextValueQuery(text, pDataFile, pItem, pStatus)) {
      // Adopt takes over the one reference pOpen returns, without counting another. A failed open
      // leaves the member null, and the read below is skipped.
      m_pNextStatement = RefPtr<CMaxValueStatement>::Adopt(
          CMaxValueStatement::pOpen(text.pszGet(), pStatus, pDataFile->pGetCnx()));
    }
  }
  if (m_pNextStatement) {
    int32_t bEnd = 1;
    bRead = m_pNextStatement->bReadMaxRow(0, &bEnd, &value, 0, pStatus);
    // MAX over no rows is NULL, and NULL+1 is still NULL, so the first identifier is set here.
    // With a maximum of 41 the server has already computed 42.
    if (bRead && value.bIsNull()) value.SetInt8(1);
  }
  m_pNextStatement.reset();
  if (!bRead) ReportNextValueFailure(pStatus, pDataFile, pItem);
  return bRead;
}

bool CMaxValueQuery::bGetMaxValue(CDataFile *pDataFile, CItemValueBase *pItem, CErrorStatus *pStatus,
                                  CTypedValue &value) {
  {
    CTextBuilder text;
    if (!bBuildMaxValueQuery(text, pDataFile, pItem, pStatus)) return false;
    m_pMaxStatement = RefPtr<CMaxValueStatement>::Adopt(
        CMaxValueStatement::pOpen(text.pszGet(), pStatus, pDataFile->pGetCnx()));
  }
  if (!m_pMaxStatement) return false;
  int32_t bEnd = 1;
  bool bRead = m_pMaxStatement->bReadMaxRow(0, &bEnd, &value, 0, pStatus);
  // A MAX query returns a row even for an empty table, so no row at all is an error, while a NULL
  // maximum is passed on as success.
  if (bRead && bEnd) {
    bRead = false;
    RaiseFileError(pStatus, 0, IEPlace{kMaxValueUnit, kPlaceMaxWithoutRow}, pDataFile->pGetCnx(), kErrorMaxWithoutRow,
                   CMessageArgs(pDataFile->pszGetReportName(), pItem->pszGetColumnName()),
                   pDataFile->pszGetReportName(), pItem->pszGetColumnName());
  }
  m_pMaxStatement.reset();
  return bRead;
}

}  // namespace rurir
