// The SQL Server table description: the load from the catalog (columns with
// types, identity and defaults; indexes as key flags and composite keys;
// computed columns), the rules it applies, and its copy and clone.
#include "sqlserver/TableDescSQLServer.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <new>
#include <string_view>

#include "foundation/CloneMap.h"
#include "foundation/DualText.h"
#include "foundation/ErrorStatus.h"
#include "foundation/RefPtr.h"
#include "foundation/XError.h"
#include "host/Driver.h"
#include "host/ModuleGlobals.h"
#include "host/SQLFunctions.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlserver/CatalogBinds.h"
#include "sqlserver/OdbcTypeMaps.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

IEPlace Place(uint32_t nPlace) { return IEPlace{kTableDescSQLServerUnit, nPlace}; }

// Null and empty count as equal. The comparison is exact, case included.
bool bSameText(const char16_t *pszA, const char16_t *pszB) {
  return std::u16string_view(pszA ? pszA : u"") == std::u16string_view(pszB ? pszB : u"");
}

// Host types whose defaults are read as text first.
bool bIsDateKind(int nHostType) {
  switch (nHostType) {
    case 24: case 25: case 26: case 27: case 128: case 129: return true;
    default: return false;
  }
}

// The name as a text literal of the dialect (N'...', quotes doubled).
bool bTextLiteral(CCnxSQLServer &cnx, const CTString &sText, CTString &sOut, CErrorStatus *pStatus) {
  CDualText literal(kDualTextWide, static_cast<int32_t>(cnx.dwGetCodePageCnx()));
  // The length goes in as bytes, two for each UTF-16 unit: a name of 5 units passes 10.
  if (!cnx.bFormatTextLiteral(pStatus, literal, 110, sText.pszGet(), int64_t(sText.nGetLength()) * 2)) return false;
  sOut = literal.pszGetWide();
  return true;
}

constexpr int kTypeNameUnits = 129;      // sysname and its terminator
constexpr int kDefaultTextUnits = 4001;  // nvarchar(4000) and its terminator
// Replaces kColGuid when the column's default is exactly (newid()).
constexpr int32_t kColGuidByServer = 35;
// The type of an item that stands for an index over several columns and not for a column.
constexpr int32_t kColCompositeKey = 23;

}  // namespace

// ---- Life -----------------------------------------------------------------------------

CTableDescSQLServer::CTableDescSQLServer(CCnx *pCnx) : CTableDesc(pCnx) {}
CTableDescSQLServer::CTableDescSQLServer() = default;
CTableDescSQLServer::~CTableDescSQLServer() = default;

// Null without a connection or on one of another kind. bLoadFromServer tests for that once, and
// the load steps below it rely on the test.
CCnxSQLServer *CTableDescSQLServer::pGetCnxSQLServer() const { return dynamic_cast<CCnxSQLServer *>(m_pCnx); }

int32_t CTableDescSQLServer::bCopyFrom(intptr_t nReserved1, CTableDescSQLServer *pSource, void *pCloneMap,
                                       intptr_t nReserved2, intptr_t nReserved3) {
  if (pSource == nullptr) return 0;
  // Copying onto itself succeeds without touching anything.
  if (pSource == this) return 1;
  try {
    // Recorded before the base copies, so references back to the source met on the way can resolve
    // to this object.
    if (pCloneMap && pFindClone(pCloneMap, pSource) == nullptr) RecordClonePair(pCloneMap, pSource, this);
    if (!CTableDesc::bCopyFrom(nReserved1, pSource, pCloneMap, nReserved2, nReserved3)) return 0;
    m_sOwner.SetString(pSource->m_sOwner);
    m_sTable.SetString(pSource->m_sTable);
  } catch (...) {
    return 0;
  }
  return 1;
}

CTableDesc *CTableDescSQLServer::pClone(void *pCloneMap) { return pCloneAs(*this, pCloneMap); }

// ---- The load -------------------------------------------------------------------------

int32_t CTableDescSQLServer::bLoad(int32_t nLoadFlags, CErrorStatus *pStatus) {
  // No exception leaves this method. Lack of memory is reported in the status; any other exception
  // gives 0 with nothing added here.
  try {
    return bLoadFromServer(nLoadFlags, pStatus) ? 1 : 0;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
  } catch (...) {
  }
  return 0;
}

bool CTableDescSQLServer::bLoadFromServer(int32_t nLoadFlags, CErrorStatus *pStatus) {
  CCnxSQLServer *pCnx = pGetCnxSQLServer();
  // Only a description on a SQL Server connection reads its catalog.
  if (pCnx == nullptr) return CTableDesc::bLoad(nLoadFlags, pStatus) != 0;
  const bool bOpened = pCnx->bOpen(pStatus);
  // The names are split before the result of opening is tested, so owner and table are set even
  // when the connection fails.
  pCnx->SplitOwnerName(nullptr, pszGetTableName(), m_sOwner, m_sTable);
  if (!bOpened) return false;
  // One resolution of the owner for every catalog read of the load.
  CTString sOwner, sTable;
  pCnx->SplitOwnerTable(nullptr, pszGetTableName(), sOwner, sTable, pStatus);
  // Columns come first because the index and computed-column steps look up items by name.
  if (!bLoadColumns(nLoadFlags, sOwner, pStatus)) return false;
  // SQLColumns answers an unknown table with no rows instead of an error, so an empty list is
  // turned into one here.
  if (nGetItemCount() == 0) {
    CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceNoColumns), pGetErrorOwner(), kErrorLoadWithoutItems,
                               CMessageArgs(pszGetTableName()));
    if (pStatus) pStatus->SetFileAndItem(pszGetTableName(), nullptr);
    return false;
  }
  // What the indexes and computed columns add is a bonus: their failures
  // stay here.
  CErrorStatus local;
  // Both results are ignored and the load still succeeds. An exception is not held back, though:
  // it travels up to bLoad and fails the load.
  bLoadIndexes(sOwner, &local);
  bImportComputedColumns(sOwner, &local);
  // Composite keys are items too: the layout comes last.
  ComputeLayout();
  return true;
}

bool CTableDescSQLServer::bLoadColumns(int32_t nLoadFlags, const CTString &sOwner, CErrorStatus *pStatus) {
  CCnxSQLServer *pCnx = pGetCnxSQLServer();
  OdbcHandle hStmt = pCnx->pAllocStmt(pStatus, false);
  if (!hStmt) return false;
  bool bOk = false;
  try {
    // The import runs only after the catalog call succeeded. The handle is freed once on either
    // path, and an exception goes on to bLoad afterwards.
    bOk = pCnx->bCallSQLColumns(pStatus, hStmt, sOwner.pszGet(), m_sTable.pszGet()) &&
          bImportColumns(hStmt, nLoadFlags, pStatus);
  } catch (...) {
    pCnx->FreeStmt(pStatus, hStmt);
    throw;
  }
  pCnx->FreeStmt(pStatus, hStmt);
  return bOk;
}

bool CTableDescSQLServer::bImportColumns(OdbcHandle hStmt, int32_t nLoadFlags, CErrorStatus *pStatus) {
  CCnxSQLServer *pCnx = pGetCnxSQLServer();
  abi::IHostValueEvaluator *pEvaluator = gpclDriver ? gpclDriver->pGetValueEvaluator() : nullptr;
  // With any load flag set, column 13 is never bound and bHasDefault stays false, so no default is
  // stored and a GUID column keeps kColGuid.
  const bool bDefaults = nLoadFlags == 0;
  // The driver writes into these variables at each fetch, so they must stay in place until the
  // loop ends. In the SQLColumns result, 4 is the name, 5 the data type, 6 the type name, 7 the
  // size, 9 the decimal digits and 13 the default.
  SBoundText name;
  SBoundWideText<kTypeNameUnits> typeName;
  SBoundWideText<kDefaultTextUnits> defaultText;
  SQLSMALLINT nDataType = 0;
  SQLINTEGER nColumnSize = 0, nDecimals = 0;
  SQLLEN nDataTypeIndicator = 0, nColumnSizeIndicator = 0, nDecimalsIndicator = 0;
  CBindSequence binds(pStatus, pCnx, hStmt, kTableDescSQLServerUnit);
  binds.Text(4, name, 3, u"SQLBindCol(hstmt, 4, (-8), szColName, 30*sizeof(WCHAR), &nColNameLen)");
  binds.Short(5, nDataType, nDataTypeIndicator, 4, u"SQLBindCol(hstmt, 5, 5, &nDataType, 0, &nDataTypeLen)");
  binds.Text(6, typeName, 4, u"SQLBindCol(hstmt, 6, (-8), szTypeName, sizeof(szTypeName), &nTypeNameLen)");
  binds.Long(7, nColumnSize, nColumnSizeIndicator, 5, u"SQLBindCol(hstmt, 7, 4, &nLength, 0, &nDataDefinedLen)");
  binds.Long(9, nDecimals, nDecimalsIndicator, 19, u"SQLBindCol(hstmt, 9, 4, &nDec, 0, &nDataDefinedDec)");
  if (bDefaults) {
    binds.Text(13, defaultText, 20,
               u"SQLBindCol(hstmt, 13, (-8), szDefaultValue, sizeof(szDefaultValue), &nDefaultValue)");
  }
  // Any failed bind leaves a field of the row unread: no row is taken.
  if (!binds.bOk()) return false;
  bool bOk = true;
  bool bIdentityFound = false;
  int32_t nColumnNumber = 0;
  int nRow;
  // A positive answer is a row, 0 the end of the rows, a negative one a failure.
  while ((nRow = nFetchRowAt(pStatus, pCnx, hStmt, Place(kPlaceColumnsFetch), Place(kPlaceColumnsFetch),
                             u"SQLFetch(hstmt)", name, defaultText)) > 0) {
    // NULL reads as 0: the type map's default row, no size, no digits.
    const int32_t nSqlType = nDataTypeIndicator == SQL_NULL_DATA ? 0 : nDataType;
    const int32_t nSize = nColumnSizeIndicator == SQL_NULL_DATA ? 0 : nColumnSize;
    const int32_t nDigits = nDecimalsIndicator == SQL_NULL_DATA ? 0 : nDecimals;
    int32_t nType = 0, nByteSize = 0;
    bSqlTypeToColumnType(nType, nByteSize, nSqlType, nSize, nDigits);
    uint16_t nKeyFlags = 0;
    // -1 stands for no key; bEndIndex tests for the same value.
    int32_t nKeyNumber = -1;
    // Only the first column whose type name ends in " identity" is taken, and only while the host
    // option is off. Four bytes give kColAutoId32; any other size becomes kColAutoId with 8 bytes.
    if (!bIdentityFound && bIsIdentityTypeName(typeName.psz()) && !pCnx->bGetHostOption()) {
      if (nByteSize == 4) {
        nType = kColAutoId32;
      } else {
        nType = kColAutoId;
        nByteSize = 8;
      }
      // The flag carries no direction. bEndIndex uses that to tell this key from one that came
      // from an index.
      nKeyFlags = kKeyUnique;
      nKeyNumber = nGetKeyCount();
      bIdentityFound = true;
    }
    const bool bHasDefault = bDefaults && !defaultText.bIsNull();
    // The match is exact, parentheses and case included; any other default leaves the type as it
    // is.
    if (nType == kColGuid && bHasDefault && bSameText(defaultText.psz(), u"(newid())")) nType = kColGuidByServer;
    ColumnDescPtr item(new CColumnDesc);
    // Size and digits are split into places before and after the point: decimal(10,2) passes 8 and
    // 2.
    bOk = item->bInitFromDefinition(name.psz(), pszGetTableName(), name.psz(), 1, nByteSize, nType, nColumnNumber,
                                    nKeyNumber, nKeyFlags, nSize - nDigits, nDigits, nullptr, nullptr);
    if (!AddItem(item.get())) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    item->SetSqlTypeName(typeName.psz());
    item->SetOdbcType(nSqlType);
    // Comes after the initialization, since the default is converted to the host type the column
    // has by then.
    if (bHasDefault) SetColumnDefault(pEvaluator, defaultText.psz(), *item);
    ++nColumnNumber;
  }
  // A failed fetch is no end of the rows: the list would be partial.
  return nRow == 0 && bOk;
}

// Ends in one of three ways: a constant stored as the default value, the text kept as an
// expression, or no default set. It returns nothing, so a default that cannot be read does not
// stop the load of the columns.
void CTableDescSQLServer::SetColumnDefault(abi::IHostValueEvaluator *pEvaluator, const char16_t *pszText,
                                           CColumnDesc &column) {
  const std::u16string_view text(pszText ? pszText : u"");
  if (text.empty()) return;
  const int nColumnType = column.nGetHostType();
  // Date kinds are evaluated as text and converted further down.
  const int nTarget = bIsDateKind(nColumnType) ? kHostText : nColumnType;
  // For "(0x0AFF)", 8 units long, the digits start at 3 and number 8 - 4 = 4, which gives the
  // bytes 0A and FF. The minimum of 4 lets "(0x)" through as an empty value and keeps the digit
  // count from going negative.
  if ((nTarget == 28 || nTarget == 29) && text.size() >= 4 && text.substr(0, 3) == u"(0x" && text.back() == u')') {
    CSharedBuffer bytes;
    const int r = nHexTextToBytes(bytes, pszText + 3, static_cast<int>(text.size()) - 4);
    if (r == 0 || r == 2) {
      CTypedValue value;
      value.SetBinary(bytes);
      column.SetDefaultValue(value);
    }
    return;
  }
  // Without the host's evaluator the server keeps computing the default.
  if (pEvaluator == nullptr) {
    column.SetDefaultExpression(pszText);
    return;
  }
  const CSharedString shared(pszText);
  CTypedValue answer;
  CXError error;
  // A refusal leaves the column without a default, and the error stays in this method.
  if (!pEvaluator->bEvaluateText(&shared, nTarget, &answer, &error)) return;
  // The host may have built its own value object in place: it is read only
  // through the value table, and a text answer becomes a value of ours.
  auto *pAnswer = reinterpret_cast<abi::IValue *>(answer.abObject);
  // The type word is copied out of the raw bytes, because the object in there may be of the host's
  // making. Type 0 means that no constant came back, so the text is kept as an expression.
  uint16_t nWord = 0;
  std::memcpy(&nWord, answer.abObject + abi::kValueTypeWordOffset, sizeof nWord);
  if ((nWord & abi::kValueTypeMask) == 0) {
    column.SetDefaultExpression(pszText);
    return;
  }
  CTypedValue value;
  const char16_t *pszConstant = nullptr;
  // Text is copied into a value of our own. NULL, and anything that yields no text pointer, is
  // taken over by assignment.
  if ((nWord & abi::kValueNullFlag) == 0 && pAnswer->nGetTextPtr(&pszConstant) == 0) {
    value.SetText(pszConstant ? pszConstant : u"");
  } else {
    value = answer;
  }
  // The host's object goes through its own table; ours takes its place.
  pAnswer->Destroy();
  // The destructor of answer still runs at the end of the scope and has to find a live object in
  // this storage.
  new (answer.abObject) CValue();
  if (bIsDateKind(nColumnType)) {
    // 2020-01-31 is read from its digits.
    CSharedString asText;
    value.nGetAsText(asText);
    // Separators are dropped before the conversion: "2020-01-31" becomes "20200131" and "10:30:00"
    // becomes "103000".
    CTString sDigits;
    for (const char16_t *p = asText.pszGet(); p && *p; ++p) {
      if (*p != u'-' && *p != u':' && *p != u'.' && *p != u' ') sDigits.AppendChar(*p);
    }
    value.SetText(sDigits.pszGet());
    value.nConvertTo(nColumnType);
  }
  column.SetDefaultValue(value);
}

// ---- Indexes --------------------------------------------------------------------------

bool CTableDescSQLServer::bLoadIndexes(const CTString &sOwner, CErrorStatus *pStatus) {
  CCnxSQLServer *pCnx = pGetCnxSQLServer();
  OdbcHandle hStmt = pCnx->pAllocStmt(pStatus, false);
  if (!hStmt) return false;
  bool bOk = false;
  try {
    // As in bLoadColumns, the handle is freed on success, failure and exception alike.
    bOk = bCallSQLStatistics(hStmt, sOwner, pStatus) && bImportIndexes(hStmt, pStatus);
  } catch (...) {
    pCnx->FreeStmt(pStatus, hStmt);
    throw;
  }
  pCnx->FreeStmt(pStatus, hStmt);
  return bOk;
}

bool CTableDescSQLServer::bCallSQLStatistics(OdbcHandle hStmt, const CTString &sOwner, CErrorStatus *pStatus) {
  CCnxSQLServer *pCnx = pGetCnxSQLServer();
  // Plain names: SQLStatistics takes no search patterns, nor quotes.
  const char16_t *pszOwner = sOwner.bIsEmpty() ? nullptr : sOwner.pszGet();
  CTString sTable;
  pCnx->UnquoteIdentifier(m_sTable, sTable);
  const int32_t nReturn = nCatalogCall(
      pStatus, pCnx, 14,
      u"SQLStatistics(m_pclCnx->dwGetCodePageCnx(), hstmt, NULL, 0, pszOwner, (SQLSMALLINT)nOwner, pszTable, "
      u"(SQLSMALLINT)nTable, SQL_INDEX_ALL, SQL_QUICK )",
      [&] {
        // Without an owner, the null pointer with length 0 leaves the schema unrestricted.
        return OdbcStatistics(pCnx->dwGetCodePageCnx(), hStmt, pszOwner, pszOwner ? SQL_NTS : 0, sTable.pszGet(),
                              SQL_NTS);
      },
      kTableDescSQLServerUnit);
  // A call that faulted ends here; the handle is asked for ODBC diagnostics only after an ordinary
  // failure.
  if (bOdbcCallFaulted(nReturn)) return false;
  if (bCatalogSucceeded(nReturn)) return true;
  ReportOdbc(pStatus, SQL_HANDLE_STMT, hStmt, nReturn, Place(5), pCnx);
  return false;
}

bool CTableDescSQLServer::bImportIndexes(OdbcHandle hStmt, CErrorStatus *pStatus) {
  CCnxSQLServer *pCnx = pGetCnxSQLServer();
  // In the SQLStatistics result, 4 tells non-unique, 6 is the index name, 7 the row type, 8 the
  // ordinal, 9 the column name and 10 the direction. ODBC orders the rows by non-unique, type,
  // index name and ordinal, so the columns of one index arrive together and unique indexes come
  // first.
  SQLSMALLINT nNonUnique = 0, nStatType = 0, nOrdinal = 0;
  SQLLEN nShared = 0;  // NON_UNIQUE and ASC_OR_DESC are NULL on the statistics row
  SBoundText indexName, columnName;
  char szAsc[2] = {};
  CBindSequence binds(pStatus, pCnx, hStmt, kTableDescSQLServerUnit);
  binds.Short(4, nNonUnique, nShared, 6, u"SQLBindCol(hstmt, 4, 5, &nNonUnique, 0, &nUnusedColLen)");
  binds.Text(6, indexName, 7, u"SQLBindCol(hstmt, 6, (-8), szKeyName, 128*sizeof(TCHAR), &nIndexNameLen)");
  binds.Short(7, nStatType, nShared, 8, u"SQLBindCol(hstmt, 7, 5, &nStatType, sizeof(nStatType), &nUnusedColLen)");
  binds.Short(8, nOrdinal, nShared, 9,
              u"SQLBindCol(hstmt, 8, 5, &nColumnOrdinalPosition, sizeof(nColumnOrdinalPosition), &nUnusedColLen)");
  binds.Text(9, columnName, 10, u"SQLBindCol(hstmt, 9, (-8), szColName, 128*sizeof(TCHAR), &nColNameLen)");
  binds.Narrow(10, szAsc, sizeof szAsc, nShared, 11,
               u"SQLBindCol(hstmt, 10, 1, pszAsc, (1+1)*sizeof(CHAR), &nUnusedColLen)");
  if (!binds.bOk()) return false;
  // Holds one row back. Take index A on x and y, then B on z. Row A/x only waits; A/y shows that A
  // goes on, so a composite is made and x added; B/z shows that A is over, so y is added and the
  // composite stored; z is applied after the loop as a single-column key.
  CTString sPendingIndex, sPendingColumn;
  uint16_t nPendingFlags = 0;
  ColumnDescPtr composite;
  int nRows = 0;
  bool bOk = true;
  int nRow;
  // Each row is applied when the next one shows whether its index goes on.
  while (bOk && (nRow = nFetchRowAt(pStatus, pCnx, hStmt, Place(12), Place(14), u"SQLFetch(hstmt)", indexName,
                                    columnName)) > 0) {
    ++nRows;
    // The statistics row describes the table and names no index or column, so it must not become
    // the pending row.
    if (nStatType == SQL_TABLE_STAT) continue;
    // One flag of each pair is set. Anything but 'A' counts as descending.
    const uint16_t nFlags = static_cast<uint16_t>((nNonUnique == 0 ? kKeyUnique : kKeyDuplicates) |
                                                  (szAsc[0] == 'A' ? kKeyAscending : kKeyDescending));
    CTString sIndex(indexName.psz());
    sIndex.TrimRight();
    // The first index row has no predecessor to apply.
    if (!sPendingIndex.bIsEmpty()) {
      const bool bChanged = !bSameText(sPendingIndex.pszGet(), sIndex.pszGet());
      // Column and flags are those of the held row. The index name is the current row's, which is
      // the same one whenever bApplyIndexRow makes use of it.
      bOk = bApplyIndexRow(composite, sIndex, bChanged, sPendingColumn, nPendingFlags, pStatus);
    }
    sPendingIndex = sIndex;
    sPendingColumn = columnName.psz();
    sPendingColumn.TrimRight();
    nPendingFlags = nFlags;
  }
  if (bOk && nRow < 0) bOk = false;
  // After a failed row nothing more is applied: a composite would lose a part.
  if (bOk && nRows > 0 && !sPendingColumn.bIsEmpty()) {
    bOk = bEndIndex(composite, sPendingColumn, nPendingFlags, pStatus);
  }
  // Drops a composite left open by a failure; it was never added to the items.
  composite.reset();
  return bOk;
}

bool CTableDescSQLServer::bApplyIndexRow(ColumnDescPtr &composite, const CTString &sIndex, bool bChanged,
                                         const CTString &sColumn, uint16_t nFlags, CErrorStatus *pStatus) {
  if (bChanged) return bEndIndex(composite, sColumn, nFlags, pStatus);
  // Reached first when an index shows its second column, so the flags passed in are those of its
  // first column and become the composite's own.
  if (!composite) {
    composite.reset(new CColumnDesc);
    // Item and key numbers are the next free ones. They stay right because nothing else is added
    // until bEndIndex stores the composite.
    composite->bInitFromDefinition(sIndex.pszGet(), pszGetName(), sIndex.pszGet(), 1, 0, kColCompositeKey,
                                   nGetItemCount(), nGetKeyCount(), static_cast<uint16_t>(nFlags | kKeyComposite),
                                   0, 0, nullptr, nullptr);
  }
  return bAddItemToKey(composite.get(), sColumn.pszGet(), pStatus);
}

bool CTableDescSQLServer::bEndIndex(ColumnDescPtr &composite, const CTString &sColumn, uint16_t nFlags,
                                    CErrorStatus *pStatus) {
  // An open composite means that this column is its last part. It joins the items only once that
  // part is in, so a failed index leaves no incomplete key behind.
  if (composite) {
    bool bOk = bAddItemToKey(composite.get(), sColumn.pszGet(), pStatus);
    if (bOk && !AddItem(composite.get())) {
      CErrorStatus::AddOutOfMemory(pStatus);
      bOk = false;
    }
    composite.reset();
    return bOk;
  }
  // A column missing from the items is an error here and stops the index import.
  auto *pItem = static_cast<CColumnDesc *>(pFindItemOrRaise(sColumn.pszGet(), pStatus));
  if (pItem == nullptr) return false;
  // A primary key column keeps the key information it has.
  if (pItem->bIsPrimaryKey()) return true;
  // The first index on this column gives it the next key number. If the key list cannot take it,
  // the column is set back to no key.
  if (pItem->nGetKeyNumber() == -1) {
    pItem->bSetKeyInfo(nGetKeyCount(), nFlags);
    if (!AddKey(pItem)) {
      pItem->bSetKeyInfo(-1, 0);
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    return true;
  }
  // Unique indexes come first: an index's unique flags are never traded for
  // a later one's (the identity column's bare unique flag is no index's).
  const uint16_t nOld = pItem->nGetKeyFlags();
  const bool bIndexUnique = (nOld & kKeyUnique) && (nOld & (kKeyAscending | kKeyDescending));
  // The key number stays and only the flags change. An identity column with the bare unique flag
  // takes the index's flags, while one that is already unique and ascending keeps them against a
  // later index.
  if (!bIndexUnique) pItem->bSetKeyInfo(pItem->nGetKeyNumber(), nFlags);
  return true;
}

// ---- Computed columns -----------------------------------------------------------------

bool CTableDescSQLServer::bImportComputedColumns(const CTString &sOwner, CErrorStatus *pStatus) {
  CCnxSQLServer *pCnx = pGetCnxSQLServer();
  CSQLFunctions *pFunctions = gpclDriver ? gpclDriver->pGetSQLFunctions() : nullptr;
  if (pFunctions == nullptr) return false;
  // This table only: a same-named table of another schema is not this one.
  CTString sTable, sTableLiteral, sOwnerLiteral;
  pCnx->UnquoteIdentifier(m_sTable, sTable);
  // Both names enter the query as literals with quotes doubled, so a name like a'b becomes N'a''b'
  // and cannot end the text early.
  if (!bTextLiteral(*pCnx, sTable, sTableLiteral, pStatus) || !bTextLiteral(*pCnx, sOwner, sOwnerLiteral, pStatus))
    return false;
  CTString sSql(u"SELECT c.name, c.definition, c.is_persisted FROM sys.tables AS t JOIN sys.computed_columns AS c "
                u"ON c.object_id = t.object_id WHERE t.name = ");
  sSql.Append(sTableLiteral.pszGet());
  sSql.Append(u" AND t.schema_id = SCHEMA_ID(");
  sSql.Append(sOwnerLiteral.pszGet());
  sSql.AppendChar(u')');
  CStatementSQL *pStatement = nullptr;
  const bool bRan = pFunctions->pRunStatement(pStatus, &pStatement, pCnx, sSql, nullptr, 0);
  if (!pStatement) return false;
  // A statement can be handed over even when the run failed, which is why bRan is kept apart.
  // Adopt takes over the reference, and the close below is reached in both cases.
  RefPtr<CStatementSQL> statement = RefPtr<CStatementSQL>::Adopt(pStatement);
  bool bOk = bRan;
  CTypedValue name, definition, persisted;
  while (bOk) {
    if (!statement->bFetch(0, pStatus) || statement->bAtEnd()) break;
    // Read in select order, 0, 1, then 2: ODBC drivers may refuse to go back to an earlier column
    // of the row.
    if (!statement->bGetColumnText(name, 0, 0, pStatus) || !statement->bGetColumnText(definition, 1, 0, pStatus)) {
      bOk = false;
      break;
    }
    bOk = statement->bGetColumnText(persisted, 2, 0, pStatus);
    // Starts at 0, the value that counts as not persisted.
    int32_t nPersisted = 0;
    persisted.nConvertTo(kHostBoolean);
    persisted.nGetInt4(&nPersisted);
    const char16_t *pszName = nullptr;
    name.nGetTextPtr(&pszName);
    // A NULL definition still marks the column computed.
    CSharedString sDefinition;
    definition.nGetAsText(sDefinition);
    // A name that is not among the items is skipped without an error, unlike in bEndIndex.
    auto *pItem = static_cast<CColumnDesc *>(pFindItemByName(pszName ? pszName : u"", kFindDefault));
    if (pItem) pItem->bSetComputedExpression(sDefinition.pszGet(), nPersisted != 0);
  }
  // Errors of closing go to a status of their own and do not change the result of the reading.
  CErrorStatus local;
  statement->bClose(&local);
  return bOk;
}

// ---- Rules ----------------------------------------------------------------------------

int nHexDigitValue(char16_t ch) {
  // Besides ASCII, the fullwidth forms from U+FF10, U+FF21 and U+FF41 are accepted. Both 'c' and
  // U+FF23 give 12; anything that is no hex digit gives -1.
  if (ch >= u'0' && ch <= u'9') return ch - u'0';
  if (ch >= u'A' && ch <= u'F') return ch - u'A' + 10;
  if (ch >= u'a' && ch <= u'f') return ch - u'a' + 10;
  if (ch >= 0xFF10 && ch <= 0xFF19) return ch - 0xFF10;
  if (ch >= 0xFF21 && ch <= 0xFF26) return ch - 0xFF21 + 10;
  if (ch >= 0xFF41 && ch <= 0xFF46) return ch - 0xFF41 + 10;
  return -1;
}

// Answers 0 for whole pairs, 2 when a last single digit was left over, 106 for a character that is
// no hex digit, or the buffer's own code from 100 upward. A length of -1 means up to the
// terminator.
int nHexTextToBytes(CSharedBuffer &out, const char16_t *pszText, int nLength) {
  // Must come before the test for -1, which would otherwise measure a null text.
  if (pszText == nullptr) nLength = 0;
  if (nLength == -1) nLength = static_cast<int>(std::u16string_view(pszText).size());
  if (nLength < 0) nLength = 0;
  const int nBytes = nLength / 2;
  // A shared block is let go before writing, or the other holders would see their bytes change.
  if (out.bIsShared()) out.Empty();
  if (nBytes == 0) {
    if (out.bHasBlock()) out.nSetLength(0);
  } else {
    if (int r = out.nReserve(nBytes); r >= 100) return r;
    if (int r = out.nSetLength(nBytes); r >= 100) return r;
    uint8_t *pOut = out.pGetBuffer();
    for (int i = 0; i < nBytes; ++i) {
      const int nHigh = nHexDigitValue(pszText[2 * i]);
      const int nLow = nHexDigitValue(pszText[2 * i + 1]);
      // Pairs before the bad one are already written and the length is set, so a caller must not
      // use the buffer after 106.
      if (nHigh < 0 || nLow < 0) return 106;
      // "4F" gives 4 * 16 + 15 = 79.
      pOut[i] = static_cast<uint8_t>(nHigh * 16 + nLow);
    }
  }
  return nLength % 2 == 0 ? 0 : 2;
}

bool bTextEndsWithIdentity(const char16_t *pszText, int nLength) {
  static constexpr std::u16string_view kSuffix = u" identity";
  // The suffix with its leading blank has 9 units, so a bare "identity" of 8 is refused here and
  // pTail never points before the text. For "int identity", 12 units, the tail starts at 3.
  if (pszText == nullptr || nLength < static_cast<int>(kSuffix.size())) return false;
  const char16_t *pTail = pszText + nLength - kSuffix.size();
  for (size_t i = 0; i < kSuffix.size(); ++i) {
    char16_t ch = pTail[i];
    // Only ASCII letters are folded, so the result does not depend on a locale.
    if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    if (ch != kSuffix[i]) return false;
  }
  return true;
}

bool bIsIdentityTypeName(const char16_t *pszText) {
  return bTextEndsWithIdentity(pszText, pszText ? static_cast<int>(std::u16string_view(pszText).size()) : 0);
}

}  // namespace rurir
