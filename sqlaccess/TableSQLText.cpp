// The SQL texts of the table object: CREATE TABLE with its column
// definitions, DROP TABLE, SELECT with FROM, WHERE and the key's ORDER BY,
// the SELECT over a host query, and the row writes INSERT, UPDATE and DELETE
// with the condition that identifies the row.
#include <cstring>
#include <new>
#include <vector>

#include "foundation/DateTime.h"
#include "foundation/DualText.h"
#include "foundation/ErrorStatus.h"
#include "foundation/TString.h"
#include "foundation/TextBuilder.h"
#include "foundation/TextUtils.h"
#include "foundation/XError.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/CacheKey.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/MaxValueQuery.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/RowData.h"
#include "sqlaccess/StatementRewrite.h"
#include "sqlaccess/TableDesc.h"
#include "sqlaccess/TableSQL.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// Raw query: the host's text is sent as written.
constexpr uint32_t kQueryRaw = 4;
// Only a request: DISTINCT is written if bDistinctNeeded agrees.
constexpr uint32_t kSelectDistinct = 0x800;
// Drops the order by key, even one named by the caller. A wrapped host query's own order is still
// appended, since bAppendKeyOrder then takes its last branch.
constexpr uint32_t kNoKeyOrder = 0x20000;
// Keeps the ORDER BY to the key's own items; without it the identifying items may be added behind
// them, as m_nOrderCompletion says for the direction.
constexpr uint32_t kNoOrderCompletion = 0x100000;
// Writes that leave the automatic identifier to the host.
constexpr uint32_t kWriteHostKey = 0x100 | 0x400;
// Has an effect only when no bit of kWriteHostKey is set: bAppendColumnValue tests both before it
// asks for a number.
constexpr uint32_t kWriteNextKey = 0x200;

bool bHasText(const char16_t *psz) { return psz && *psz; }

// Compares exactly, case included, and takes null as an empty text. The loop stops at the first
// difference or at the end of pA, so "ab" and "abc" differ on the last comparison.
bool bSameText(const char16_t *pA, const char16_t *pB) {
  pA = pA ? pA : u"";
  pB = pB ? pB : u"";
  while (*pA && *pA == *pB) ++pA, ++pB;
  return *pA == *pB;
}

// The texts' places are in the table object's unit unless told otherwise.
void RaiseNamed(CErrorStatus *pStatus, int nCode, uint32_t nPlace, CErrorOwner *pOwner, int32_t nErrorId,
                const CMessageArgs &args, const char16_t *pszFile, const char16_t *pszItem = nullptr,
                uint32_t nUnit = kTableSqlUnit) {
  RaiseFileError(pStatus, nCode, IEPlace{nUnit, nPlace}, pOwner, nErrorId, args, pszFile, pszItem);
}

// Whether the column is an automatic identifier (column types 1 and 28).
bool bIsAutoIdType(int32_t nType) { return nType == kColAutoId || nType == kColAutoId32; }

// The item's source column (the column itself without one) is an automatic
// identifier.
bool bSourceIsAutoId(CItemValueBase *pItem) {
  // The source column decides where there is one, so an item that stands for another column is
  // judged by that column's type.
  abi::IHostColumnDesc *pSource = pItem->pGetSourceColumn();
  return bIsAutoIdType((pSource ? pSource : pItem->pGetColumn())->nGetType());
}

// A write never names a column the server computes.
bool bColumnWritable(CItemValueBase *pItem) {
  abi::IHostColumnDesc *pSource = pItem->pGetSourceColumn();
  return (pSource ? pSource : pItem->pGetColumn())->bIsWritable() != 0;
}

// Whether YYYYMMDD... digits name a real day.
bool bDigitsNameRealDay(const char16_t *psz) {
  // Counts the leading digits first, so the fields are read only from eight digits or more:
  // "2024-02-01" stops at four and is refused.
  int n = 0;
  while (psz && psz[n] >= u'0' && psz[n] <= u'9') ++n;
  if (n < 8) return false;
  const int nYear = nParseFieldW(psz, 0, 4, false);
  const int nMonth = nParseFieldW(psz, 4, 2, false);
  const int nDay = nParseFieldW(psz, 6, 2, false);
  // The month is checked before nDaysInMonth is called with it. "20230231" gives month 2 and day
  // 31, more than the month has, and fails.
  return nMonth >= 1 && nMonth <= 12 && nDay >= 1 && nDay <= nDaysInMonth(nMonth, nYear);
}

// Whether a date default names a real day (31 February does not). A date
// is read by its digits: the conversion to date-time may move 31 February on
// to March.
bool bIsRealDay(const CTypedValue &value) {
  // Works on a copy because nConvertTo changes the value it is called on. Result codes of 100 and
  // above count as failures here.
  CTypedValue copy(value);
  const char16_t *psz = nullptr;
  if (copy.nGetType() == kHostDate && copy.nGetTextPtr(&psz) < 100 && psz) return bDigitsNameRealDay(psz);
  if (copy.nGetType() != kHostDateTime && copy.nConvertTo(kHostDateTime) >= 100) return false;
  CPackedDateTime dt{};
  if (copy.nGetDateTime(&dt) >= 100) return false;
  return dt.m_nMonth >= 1 && dt.m_nMonth <= 12 && dt.m_nDay >= 1 &&
         dt.m_nDay <= nDaysInMonth(dt.m_nMonth, dt.m_nYear);
}

// Rows that no key names apart may come twice: DISTINCT is asked where the
// description's identifying item is not server-valued.
bool bDistinctNeeded(CTableDesc *pDesc) {
  // Adopt takes over the reference that pGetIdentifyingItem returns, so it is released on leaving.
  // Without a description or an identifying item the answer is false.
  const ColumnRef pId = ColumnRef::Adopt(pDesc ? pDesc->pGetIdentifyingItem() : nullptr);
  return pId && !rurir::bIsServerValued(pId.get());
}

// A new statement text on the connection: the driver's, else the base one.
CStatementText *pNewText(CCnx *pCnx) {
  // The result can be null when memory runs out, as the fallback does not throw; callers check it
  // and report the error themselves.
  CDriverServices *pServices = pGetDriverServices();
  CStatementText *pText = pServices ? pServices->pNewStatementText(pCnx) : nullptr;
  return pText ? pText : new (std::nothrow) CStatementText(pCnx);
}

}  // namespace

// Float and real literals may not give back the stored value: no condition
// names a row by them.
bool bIsInexactType(int32_t nType) { return nType == kColFloat || nType == kColDouble; }

// ---------------------------------------------------------------------------
// CREATE TABLE

bool CTableSQL::bBuildCreateTable(CStatementText *pText, CErrorStatus *pStatus) {
  if (!pText || !m_pDataFile || !m_pRecord) return false;
  // Makes this the table object's current text before anything is appended.
  bSetStatementText(pText);
  try {
    pText->AppendText(u"CREATE TABLE ");
    pText->AppendText(m_pDataFile->pszGetTableName());
    pText->AppendText(u"( ");
    // A flag and not the index decides on the comma, because composite keys are skipped. If the
    // first item is a composite key, the second one still starts the list without a comma.
    bool bFirst = true;
    bool bOk = true;
    for (int i = 0; i < m_pRecord->nGetItemCount() && bOk; ++i) {
      CItemValueBase *pItem = m_pRecord->pGetItem(i);
      if (!pItem || pItem->bIsCompositeKey()) continue;
      if (!bFirst) pText->AppendText(u", ");
      bFirst = false;
      CTextBuilder definition;
      bOk = bBuildColumnDefinition(pItem, definition, pStatus);
      pText->AppendText(definition.pszGet(), definition.nGetLength());
    }
    // A failed definition stops the loop, and the statement is left without its closing bracket;
    // the text may be used only when the result is true.
    if (!bOk) return false;
    pText->AppendText(u" )");
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

// Collects the four clauses first and joins them afterwards in a fixed order: name, type, default,
// computed expression, constraints. A clause that does not apply comes back empty with a true
// result, so false stands for a failure.
bool CTableSQL::bBuildColumnDefinition(CItemValueBase *pItem, CTextBuilder &out, CErrorStatus *pStatus) {
  CTString sType;
  CTString sComputed;
  CTString sConstraints;
  CTString sDefault;
  // bGetComputedClause clears this where the column must be written without a type.
  int32_t bTypeNeeded = 1;
  if (!bGetColumnTypeText(pItem, sType, pStatus)) return false;
  if (!bGetComputedClause(pItem, sComputed, &bTypeNeeded)) return false;
  if (!bGetColumnConstraints(pItem, sConstraints)) return false;
  if (!bGetDefaultClause(pItem, sDefault, pStatus)) return false;
  try {
    // Quoted like every other place that names the column.
    out.Append(pItem->pszGetQuotedName());
    if (bTypeNeeded) {
      out.Append(u" ");
      out.Append(sType.pszGet());
    }
    // A default clause is either empty or begins with "DEFAULT ", so the length test tells the two
    // apart.
    if (sDefault.nGetLength() > 1) {
      out.Append(u" ");
      out.Append(sDefault.pszGet());
    }
    if (!sComputed.bIsEmpty()) {
      // Without the blank the clause runs into the type or an unquoted name.
      out.Append(u" ");
      out.Append(sComputed.pszGet());
    }
    // No blank is added here because each constraint text brings its own on both sides.
    out.Append(sConstraints.pszGet());
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

bool CTableSQL::bGetColumnTypeText(CItemValueBase *pItem, CTString &sOut, CErrorStatus *pStatus) {
  sOut.Empty();
  CCnx *pCnx = m_pDataFile ? m_pDataFile->pGetCnx() : nullptr;
  if (!pCnx || !pItem) return false;
  // The type name depends on the database, so it is asked of the connection. If it fails with an
  // error already in the status, that error stands and none is added.
  if (pCnx->bGetColumnSqlType(pStatus, pItem->pGetColumn(), sOut)) return true;
  // A type the connection has no name for: the CREATE fails, never silently.
  if (pStatus && pStatus->bIsEmpty())
    RaiseNamed(pStatus, 0, kPlaceNoTypeName, pCnx, kErrorTableNotCreated, CMessageArgs(m_pDataFile->pszGetReportName()),
               m_pDataFile->pszGetReportName(), pItem->pszGetColumnName(), kTableTextUnit);
  return false;
}

bool CTableSQL::bGetColumnConstraints(CItemValueBase *pItem, CTString &sOut) {
  sOut.Empty();
  abi::IHostColumnDesc *pColumn = pItem ? pItem->pGetColumn() : nullptr;
  if (!pColumn) return false;
  try {
    // A primary key returns at once, without UNIQUE or NOT NULL. An automatic identifier becomes
    // the primary key even if the column is not marked as one.
    if (pColumn->bIsPrimaryKey() || bIsAutoIdType(pColumn->nGetType())) {
      sOut.Set(u" PRIMARY KEY ");
      return true;
    }
    if (pColumn->bIsUniqueKey()) sOut.Set(u" UNIQUE ");
    CCnx *pCnx = m_pDataFile ? m_pDataFile->pGetCnx() : nullptr;
    // NOT NULL is written only if all of these hold: the description has interface version 6 or
    // later and asks for it, the connection accepts it for this column, and the column refuses
    // null. A unique column that passes gets both clauses.
    if (m_pDesc && m_pDesc->nGetInterfaceVersion() >= 6 && m_pDesc->bNotNullOption() && pCnx &&
        pCnx->bAcceptsNotNull(pColumn) && !rurir::bAcceptsNull(pColumn))
      sOut.Append(u" NOT NULL ");
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// True with an empty text means that the column gets no default, which is the outcome for defaults
// that cannot be expressed. A missing column or connection and a lack of memory give false.
bool CTableSQL::bGetDefaultClause(CItemValueBase *pItem, CTString &sOut, CErrorStatus *pStatus) {
  sOut.Empty();
  abi::IHostColumnDesc *pColumn = pItem ? pItem->pGetColumn() : nullptr;
  CCnx *pCnx = m_pDataFile ? m_pDataFile->pGetCnx() : nullptr;
  if (!pColumn || !pCnx) return false;
  try {
    CTString sExpression;
    int32_t nFlag = 0;
    // An expression goes before a stored default value and is copied as it stands, without
    // conversion or literal formatting.
    if (pColumn->bGetDefaultExpression(&sExpression, &nFlag) && !sExpression.bIsEmpty()) {
      sOut.Set(u"DEFAULT ");
      sOut.AppendString(sExpression);
      return true;
    }
    abi::TypedValueLayout *pLayout = pColumn->pGetDefaultValue();
    if (!pLayout) return true;
    const CTypedValue &given = *static_cast<CTypedValue *>(pLayout);
    // An untyped or null value means that no default was given.
    if (given.bIsUntyped() || given.bIsNull()) return true;
    const int32_t nType = pColumn->nGetType();
    // For these column types a given default value is left out; only an expression, handled above,
    // can give them one.
    if (nType == kColTextMemo || nType == kColBinaryMemo || nType == kColAutoId32 || nType == kColWideMemo)
      return true;
    // A date default that names no real day is dropped, and the table is created without it: 31
    // February would otherwise go into the CREATE TABLE as a literal.
    if ((nType == kColDate10 || nType == kColDate || nType == kColDateTime) && !bIsRealDay(given))
      return true;
    // On Oracle servers below major version 11, date and time defaults are left out. Version 10
    // gets none, version 11 does.
    if ((nType == kColDate10 || nType == kColTime || nType == kColDate || nType == kColDateTime) &&
        pCnx->eGetDbmsKind() == DBMS_ORACLE && pCnx->nGetServerMajor() < 11)
      return true;
    // The conversion to the item's host type is done on a copy, so the column's own default keeps
    // its type. If it fails, the column has no default.
    CTypedValue value(given);
    const int nHostType = pItem->nGetHostType();
    if (value.nGetType() != nHostType && value.nConvertTo(nHostType) >= 100) return true;
    // The literal is built with both code pages, the server's storage one and the host's, and then
    // read back as wide text for the statement.
    CDualText literal(pCnx->nGetStorageCodePage(), pCnx->nGetHostCodePage());
    if (!pCnx->bFormatLiteral(pStatus, literal, value, 0, pColumn->nGetSize(), false)) return true;
    sOut.Set(u"DEFAULT ");
    sOut.Append(literal.pszGetWide());
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

// For an expression Qty*Price of a persisted column, SQL Server gets "AS (Qty*Price) PERSISTED"
// with no type in front, and another database gets the type followed by "AS (Qty*Price) STORED".
bool CTableSQL::bGetComputedClause(CItemValueBase *pItem, CTString &sOut, int32_t *pbTypeNeeded) {
  sOut.Empty();
  // Set before the early returns, so an ordinary column keeps its type.
  if (pbTypeNeeded) *pbTypeNeeded = 1;
  abi::IHostColumnDesc *pColumn = pItem ? pItem->pGetColumn() : nullptr;
  if (!pColumn) return false;
  if (!pColumn->bHasComputedExpression()) return true;
  CCnx *pCnx = m_pDataFile ? m_pDataFile->pGetCnx() : nullptr;
  const bool bSqlServer = pCnx && pCnx->eGetDbmsKind() == DBMS_SQLSERVER;
  try {
    sOut.Set(u"AS (");
    sOut.Append(pColumn->pszGetComputedExpression());
    sOut.Append(u")");
    if (pColumn->bIsPersisted()) sOut.Append(bSqlServer ? u" PERSISTED" : u" STORED");
  } catch (const std::bad_alloc &) {
    return false;
  }
  // SQL Server derives the type of a computed column from the expression and takes no type name
  // before AS.
  if (bSqlServer && pbTypeNeeded) *pbTypeNeeded = 0;
  return true;
}

// ---------------------------------------------------------------------------
// DROP TABLE

bool CTableSQL::bBuildDropTable(CStatementText *pText, CErrorStatus *pStatus) {
  if (!pText || !m_pDataFile) return false;
  bSetStatementText(pText);
  try {
    pText->AppendText(u"DROP TABLE ");
    pText->AppendText(m_pDataFile->pszGetTableName());
    CCnx *pCnx = m_pDataFile->pGetCnx();
    if (pCnx && pCnx->eGetDbmsKind() == DBMS_ORACLE) pText->AppendText(u" CASCADE CONSTRAINT");
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// SELECT

bool CTableSQL::bBuildSelect(CStatementText *pText, uint32_t nFlags, const char16_t *pszKeyName, int32_t bAscending,
                             CStatementText *pFilterText, CErrorStatus *pStatus) {
  if (!pText || !m_pDataFile || !m_pRecord) return false;
  // bAppendFrom, bBuildQuerySelect and the ORDER BY methods are not given the text; they write to
  // m_pStatementText, so this call has to come first.
  bSetStatementText(pText);
  pText->SetColumnsByTable(false);
  pText->SetItemMode(2);
  try {
    // For a query only the select entries are registered here, and the text comes from
    // bBuildQuerySelect. The entries must exist by then, because the wrapped head writes its
    // column list from them and the ordinals in ORDER BY are counted in them.
    if (m_pDataFile->bIsQuery()) {
      for (int i = 0; i < m_pRecord->nGetItemCount(); ++i) {
        // A composite key has no column of its own: an entry would shift the
        // ordinals of the columns behind it.
        if (m_pRecord->pGetItem(i)->bIsCompositeKey()) continue;
        if (!pText->bAddSelectEntry(m_pRecord->pGetItem(i))) {
          CErrorStatus::AddOutOfMemory(pStatus);
          return false;
        }
      }
      return bBuildQuerySelect(static_cast<CQueryDesc *>(m_pDataFile->pGetQueryDesc()), nFlags, pszKeyName,
                               bAscending, pFilterText, true, true, pStatus);
    }
    pText->AppendText(u"SELECT ");
    // DISTINCT has to be written before the select items. It is left out without an error when the
    // description does not need it.
    if (nFlags & kSelectDistinct) {
      if (bDistinctNeeded(m_pDesc.get())) pText->AppendText(u"DISTINCT ");
    }
    if (!pText->bAddSelectItems(*m_pRecord, false, pStatus)) return false;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return bAppendFrom(m_pDataFile->pszGetTableName(), nFlags, pszKeyName, bAscending, pFilterText, true, pStatus);
}

// Completes a SELECT whose column list is already in the current text: FROM, the lock clause,
// WHERE and, if bOrder is set, the key's order.
bool CTableSQL::bAppendFrom(const char16_t *pszTable, uint32_t nFlags, const char16_t *pszKeyName,
                            int32_t bAscending, CStatementText *pFilterText, bool bOrder, CErrorStatus *pStatus) {
  CStatementText *pText = m_pStatementText.get();
  if (!pText) return false;
  CCnx *pCnx = m_pDataFile ? m_pDataFile->pGetCnx() : nullptr;
  try {
    pText->SetStatementKind(kStatementSelect);
    pText->AppendText(u" FROM ");
    pText->AppendText(pszTable);
    const char16_t *pszLock = pCnx ? pCnx->pszGetRecordLock() : nullptr;
    // The connection's lock clause follows the table name. For DBMS_KIND8 it is written up to
    // major version 9 and left out from 10 on.
    if (bHasText(pszLock) && !(pCnx->eGetDbmsKind() == DBMS_KIND8 && pCnx->nGetServerMajor() >= 10)) {
      pText->AppendText(u" ");
      pText->AppendText(pszLock);
    }
    // A filter text that is empty counts as no filter; writing WHERE for it would leave the
    // keyword without a condition.
    if (pFilterText && !pFilterText->bIsEmpty()) {
      pText->AppendText(u" WHERE ");
      if (!pText->bAppendStatement(*pFilterText, false, pStatus)) return false;
      // The filter's item flags are merged into the statement's own map, which is created first if
      // needed, so that what the filter recorded about its items goes along with its text.
      if (CItemFlagMap *pFlags = pFilterText->pGetItemFlagMap()) {
        if (!pText->bCreateItemFlagMap(pStatus)) return false;
        if (!pText->pGetItemFlagMap()->Merge(pFlags, false)) {
          CErrorStatus::AddOutOfMemory(pStatus);
          return false;
        }
      }
    }
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  if (!bOrder) return true;
  return bAppendKeyOrder(nullptr, nFlags, pszKeyName, bAscending, pStatus);
}

bool CTableSQL::bBuildQuerySelect(CQueryDesc *pQueryDesc, uint32_t nFlags, const char16_t *pszKeyName,
                                  int32_t bAscending, CStatementText *pFilterText, bool bOrder, bool bWrap,
                                  CErrorStatus *pStatus) {
  CStatementText *pText = m_pStatementText.get();
  if (!pText || !m_pDataFile || !pQueryDesc) return false;
  CCnx *pCnx = m_pDataFile->pGetCnx();
  // A kind that is already set stays, since the raw check below depends on it.
  if (pText->nGetStatementKind() == kStatementNone) pText->SetStatementKind(kStatementSelect);
  const bool bRaw = (m_pDataFile->nGetQueryOptions() & kQueryRaw) != 0;
  const bool bFilter = pFilterText && !pFilterText->bIsEmpty();
  const bool bWrapped = bRaw || bWrap;
  try {
    // A filter on a raw query can only be put around it as a subquery, so it needs a connection
    // that supports those and a SELECT. Otherwise the build fails with an error instead of reading
    // unfiltered rows.
    if (bRaw && bFilter) {
      if (!pCnx || !pCnx->bSupportsSubquery() || pText->nGetStatementKind() != kStatementSelect) {
        RaiseNamed(pStatus, 0, kPlaceTableQuerySelect, pCnx, 41, CMessageArgs(m_pDataFile->pszGetReportName()),
                   m_pDataFile->pszGetReportName());
        return false;
      }
    }
    // The head is ours unless the caller wrote one (the count writes its own).
    if (bWrapped && pText->GetText().nGetLength() == 0 && !bAppendWrappedQueryHead(nFlags, bRaw)) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    if (bWrapped) pText->AppendText(u" (");
    // The mark is for a translated query in brackets; a raw one goes in brackets without it.
    pText->SetWrappedQuery(bWrapped && !bRaw);
    // The whole host text, translated (raw: as written, its own ORDER BY
    // left to the key order), the rest behind its last clause included. The
    // filter names the query's own tables: it joins the translated WHERE
    // inside the brackets; only a raw text, never parsed, is filtered outside.
    if (!pText->bSetRawText(pQueryDesc, bRaw ? nullptr : pFilterText,
                            static_cast<int32_t>(m_pDataFile->nGetQueryOptions()), nullptr, pStatus))
      return false;
    if (bWrapped) {
      pText->AppendText(u")");
      if (!bAppendSubqueryAlias()) return false;
      if (bFilter && bRaw) {
        pText->AppendText(u" WHERE ");
        if (!pText->bAppendStatement(*pFilterText, false, pStatus)) return false;
      }
      // The order is appended behind the closing bracket and alias, so it sorts the outer SELECT
      // and not the subquery.
      return !bOrder || bAppendKeyOrder(pQueryDesc, nFlags, pszKeyName, bAscending, pStatus);
    }
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // Reached by a translated query without brackets, whose order directly follows the host's text.
  return !bOrder || bAppendKeyOrder(pQueryDesc, nFlags, pszKeyName, bAscending, pStatus);
}

// "SELECT <columns> FROM" over a wrapped query: the columns are the result's
// own names (the query's qualifiers do not reach outside the brackets), in
// the order of the select entries so that ordinals and bindings agree; a raw
// query's columns are its own, all of them.
bool CTableSQL::bAppendWrappedQueryHead(uint32_t nFlags, bool bRaw) {
  CStatementText *pText = m_pStatementText.get();
  if (!pText) return false;
  try {
    pText->AppendText(u"SELECT ");
    if ((nFlags & kSelectDistinct) && bDistinctNeeded(m_pDesc.get())) pText->AppendText(u"DISTINCT ");
    // Counts the columns written and not the entries, because entries without an item are skipped
    // and must not leave a stray comma.
    int nWritten = 0;
    for (int i = 0; !bRaw && i < pText->nGetSelectCount(); ++i) {
      CItemValueBase *pItem = pText->pGetSelectEntry(i)->pGetItem();
      if (!pItem) continue;
      if (nWritten++ > 0) pText->AppendText(u",");
      pText->AppendText(pItem->pszGetQuotedColumnName());
    }
    // Covers both a raw query, for which the loop does not run, and a list that has no entry with
    // an item.
    if (nWritten == 0) pText->AppendText(u"*");
    // No blank at the end: the opening bracket that the caller appends brings its own.
    pText->AppendText(u" FROM");
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

bool CTableSQL::bAppendSubqueryAlias() {
  CStatementText *pText = m_pStatementText.get();
  CCnx *pCnx = m_pDataFile ? m_pDataFile->pGetCnx() : nullptr;
  if (!pText || !pCnx) return false;
  const EDbmsKind eKind = pCnx->eGetDbmsKind();
  try {
    // These databases get a name for the subquery, as SQL Server requires for one in FROM. For the
    // other kinds nothing is added, and that is a success as well.
    if (eKind == DBMS_SQLSERVER || eKind == DBMS_KIND4 || eKind == DBMS_DB2) pText->AppendText(u" KV_SUBQUERY");
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// Builds a row count or a read of the record's columns, in both cases without ORDER BY. A nonzero
// bKeepFilter leaves m_pReadFilter out of the statement.
bool CTableSQL::bBuildSelectFromWhere(CStatementText *pText, intptr_t nSelect, int32_t bKeepFilter,
                                      CErrorStatus *pStatus) {
  if (!pText || !m_pDataFile || !m_pRecord) return false;
  bSetStatementText(pText);
  pText->SetColumnsByTable(false);
  StatementTextPtr pFilterText;
  if (!bKeepFilter && m_pReadFilter) {
    // The filter is rendered into a text of its own, which is joined once the place of the WHERE
    // is known. The pointer stays null without a filter, and the builders take that as no
    // condition.
    pFilterText.reset(pNewText(m_pDataFile->pGetCnx()));
    if (!pFilterText) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    if (!m_pReadFilter->bApplyToStatement(*pFilterText, nullptr, nullptr, pStatus)) return false;
  }
  try {
    pText->AppendText(u"SELECT ");
    const bool bCount = nSelect == kSelectRowCount;
    // Either a count or the record's select items form the head, and a failure of whichever was
    // chosen ends the build.
    if (!(bCount ? pText->bSelectCount(pStatus) : pText->bAddSelectItems(*m_pRecord, false, pStatus))) return false;
    if (m_pDataFile->bIsQuery()) {
      // A count is over the query as a whole: wrapped, its filter outside.
      pText->AppendText(bCount ? u" FROM" : u" FROM ");
      // The text already has a head, so bBuildQuerySelect does not write its own for the count. It
      // does supply the brackets, as bWrap is set in that case.
      return bBuildQuerySelect(static_cast<CQueryDesc *>(m_pDataFile->pGetQueryDesc()), 0, nullptr, 1,
                               pFilterText.get(), false, bCount, pStatus);
    }
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return bAppendFrom(m_pDataFile->pszGetTableName(), 0, nullptr, 1, pFilterText.get(), false, pStatus);
}

// ---------------------------------------------------------------------------
// ORDER BY

bool CTableSQL::bAppendKeyOrder(CQueryDesc *pQueryDesc, uint32_t nFlags, const char16_t *pszKeyName,
                                int32_t bAscending, CErrorStatus *pStatus) {
  // Decides between three orders: by the named key, by the host query's own ORDER BY, or none. It
  // also sets the reverse-order mark on each successful way out, so that no value from an earlier
  // build stays on the text.
  CStatementText *pText = m_pStatementText.get();
  if (!pText || !m_pDataFile) return false;
  const bool bQuery = m_pDataFile->bIsQuery();
  // A query read without a key name gets its own name as the key. As a rule no item bears that
  // name, and the branch below then takes the query's own order.
  if (bQuery && !bHasText(pszKeyName) && !(nFlags & kNoKeyOrder)) pszKeyName = m_sName.pszGet();
  // Not given (negative): ascending.
  const bool bAsked = bAscending != 0;
  if (bHasText(pszKeyName) && !(nFlags & kNoKeyOrder)) {
    // The name is looked up in the description first, and the column found there is then matched
    // to an item of the record. Either step failing leaves pKey null.
    abi::IHostColumnDesc *pColumn = m_pDesc ? m_pDesc->pFindItem(pszKeyName) : nullptr;
    CItemValueBase *pKey = pColumn && m_pRecord ? m_pRecord->pFindItemForColumn(pColumn) : nullptr;
    // A query read by its own name, which no item bears, keeps the query's
    // order rather than failing.
    if (!pKey && bQuery && nCompareNoCaseAZ(pszKeyName, m_sName.pszGet()) == 0) {
      pText->SetReverseOrder(false);
      return bAppendQueryOrder(pStatus);
    }
    if (!pKey) {
      // For a table, or for a query given some other name, an unknown key is an error: the rows
      // would otherwise come back in an order nobody asked for.
      RaiseNamed(pStatus, 0, kPlaceTableKeyOrder, m_pDataFile->pGetCnx(), kErrorTableNoKeyItem,
                 CMessageArgs(pszKeyName), m_pDataFile->pszGetReportName(), pszKeyName);
      return false;
    }
    bool bDirection = bAsked;
    // A key that is descending by itself turns the request round: asked ascending it is written
    // with DESC, asked descending without it. Composite keys are left alone here because
    // bAppendOrderBy does this for each part.
    if (!bQuery && !pKey->bIsCompositeKey() && pKey->bIsDescending(0)) bDirection = !bDirection;
    // The length tells afterwards whether an ORDER BY was written, since bAppendOrderBy also
    // returns true when it had nothing to write.
    const int nBefore = pText->GetText().nGetLength();
    if (!bAppendOrderBy(pKey, bDirection ? 1 : 0, pQueryDesc, 0, nFlags, pStatus)) return false;
    // No item could be written: the rows come in no order to swap.
    pText->SetReverseOrder(pText->GetText().nGetLength() != nBefore && !bAsked);
    return true;
  }
  pText->SetReverseOrder(false);
  // Without a key a table is read in no stated order, while a query still carries its own.
  return !bQuery || bAppendQueryOrder(pStatus);
}

// The host query's own order, behind the brackets of its wrapped SELECT
// (nothing when the query is not wrapped or has no order to carry there).
bool CTableSQL::bAppendQueryOrder(CErrorStatus *pStatus) {
  CStatementText *pText = m_pStatementText.get();
  const char16_t *pszOrder = pText ? pText->pszGetOuterOrderBy() : nullptr;
  if (!pszOrder || !*pszOrder) return true;
  try {
    // The outer order is held by the statement text, so this has to come after the host's text was
    // set there.
    pText->AppendText(u"\r\nORDER BY ");
    pText->AppendText(pszOrder);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

// Works in two steps. It first collects the sort items, the key or its parts and then perhaps the
// identifying items, and stops as soon as they tell every row apart. Then it writes them, up to
// the number of items the connection allows.
bool CTableSQL::bAppendOrderBy(CItemValueBase *pKey, int32_t bAscending, CQueryDesc *pQueryDesc, intptr_t nReserved,
                               uint32_t nFlags, CErrorStatus *pStatus) {
  CStatementText *pText = m_pStatementText.get();
  CCnx *pCnx = m_pDataFile ? m_pDataFile->pGetCnx() : nullptr;
  if (!pText || !pCnx || !pKey || !m_pRecord) return false;
  const bool bQuery = m_pDataFile->bIsQuery();
  const bool bRaw = bQuery && (m_pDataFile->nGetQueryOptions() & kQueryRaw) != 0;
  struct Entry {
    CItemValueBase *pItem;
    bool bAscending;
  };
  std::vector<Entry> entries;
  // Once set, add takes no more items: rows already told apart cannot be sorted any further.
  bool bIdentified = false;
  try {
    // An item counts as collected if it is the same object or if both label and name agree, so one
    // column reached through two items is not sorted by twice.
    auto bCollected = [&](CItemValueBase *pItem) {
      for (const Entry &e : entries)
        if (e.pItem == pItem || (bSameText(e.pItem->pszGetLabel(), pItem->pszGetLabel()) &&
                                 bSameText(e.pItem->pszGetName(), pItem->pszGetName())))
          return true;
      return false;
    };
    // With no identifying items this is false: an empty set must not pass as covered, or the first
    // item would end the list.
    auto bCoversIdentifying = [&]() {
      const int n = m_pRecord->nGetIdentifyingCount();
      if (n == 0) return false;
      for (int i = 0; i < n; ++i) {
        bool bThere = false;
        for (const Entry &e : entries) bThere = bThere || e.pItem == m_pRecord->pGetIdentifyingItem(i);
        if (!bThere) return false;
      }
      return true;
    };
    // Items read from a raw result carry no select text of a table column:
    // only their ordinals can name them.
    auto bUsable = [&](CItemValueBase *) { return !bRaw || pCnx->bOrderByOrdinal(); };
    // The checks for null, duplicates and usable items are all here, so callers pass on what they
    // find. With bWholeKey set, a unique key does not end the list by that mark alone.
    auto add = [&](CItemValueBase *pItem, bool bAsc, bool bWholeKey) {
      if (bIdentified || !pItem || bCollected(pItem) || !bUsable(pItem)) return;
      entries.push_back({pItem, bAsc});
      if (pItem->bIsServerValued() || (pItem->bIsUniqueKey() && !bWholeKey) || bCoversIdentifying())
        bIdentified = true;
    };
    if (pKey->bIsCompositeKey()) {
      for (int i = 0; i < pKey->nGetPartCount(); ++i) {
        // Index 0 is the direction of the key itself and parts start at 1, hence i + 1. For a key
        // on A ascending and B descending, an ascending read gives "A, B DESC" and a descending
        // one "A DESC, B".
        const bool bPartDescending = pKey->bIsDescending(i + 1);
        add(pKey->pGetPart(i), bPartDescending ? !bAscending : bAscending != 0, false);
      }
    } else {
      add(pKey, bAscending != 0, true);
    }
    // The completion is switched separately for each direction, so only the bit for the one asked
    // counts.
    const int32_t nCompletion = bAscending ? kCompleteAscending : kCompleteDescending;
    if (!(nFlags & kNoOrderCompletion) && (m_nOrderCompletion & nCompletion)) {
      for (int i = 0; i < m_pRecord->nGetIdentifyingCount() && !bIdentified; ++i) {
        CItemValueBase *pId = m_pRecord->pGetIdentifyingItem(i);
        if (!pId || pId->bIsCompositeKey()) continue;
        // Completing items take the direction of the read, so a descending read runs through rows
        // with equal keys in the opposite order too.
        add(pId, bAscending != 0, false);
      }
    }
    if (entries.empty()) {
      // An ORDER BY without an item is no SQL.
      return true;
    }
    // A LIMIT tail of a query's text goes behind the ORDER BY.
    CTString sLimit;
    if (bQuery) {
      // Only a LIMIT outside brackets is wanted. In "SELECT a FROM t LIMIT 10" it is cut off and
      // kept, and the text ends as "SELECT a FROM t", the ORDER BY, then "LIMIT 10".
      const int nLimit = nFindTopLevelKeyword(*pCnx, pText->pszGetText(), pText->GetText().nGetLength(), u"LIMIT");
      if (nLimit >= 0) {
        sLimit.Set(pText->pszGetText() + nLimit);
        pText->TrimParams(nLimit);
      }
    }
    // The host query's sort items are taken off the connection's limit: a limit of 16 with 3 sort
    // items leaves 13 for the key. Entries beyond that are dropped from the end, so the key's
    // leading parts stay.
    int nMax = pCnx->nGetMaxOrderByItems();
    if (pQueryDesc) nMax -= pQueryDesc->nGetSortItemCount();
    pText->AppendText(u"\r\nORDER BY ");
    int nWritten = 0;
    for (const Entry &e : entries) {
      if (nWritten >= nMax) break;
      CTString sItem;
      int32_t bAsc = e.bAscending ? 1 : 0;
      if (!bAppendOrderByItem(e.pItem, pQueryDesc, nReserved, sItem, &bAsc, pStatus)) return false;
      if (nWritten > 0) pText->AppendText(u",");
      pText->AppendText(sItem.pszGet());
      if (!bAsc) pText->AppendText(u" DESC");
      ++nWritten;
    }
    if (!sLimit.bIsEmpty()) {
      pText->AppendText(u" ");
      pText->AppendText(sLimit.pszGet());
    }
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

bool CTableSQL::bAppendOrderByItem(CItemValueBase *pItem, CQueryDesc *pQueryDesc, intptr_t, CTString &sOut,
                                   int32_t *pbAscending, CErrorStatus *pStatus) {
  // An item is named in one of three ways: by its ordinal in a query's select list, by its quoted
  // column name if it has no ordinal there, or by its select text for a table.
  sOut.Empty();
  CCnx *pCnx = m_pDataFile ? m_pDataFile->pGetCnx() : nullptr;
  CStatementText *pText = m_pStatementText.get();
  if (!pItem || !pCnx || !pText) return false;
  try {
    int nPosition = -1;
    // Outside a wrapped query only the result's columns are known.
    if (m_pDataFile->bIsQuery() && pCnx->bOrderByOrdinal()) {
      // The search is by object, and the first entry that holds the item wins. Index 2 is written
      // as 3, since ordinals in SQL start at 1.
      for (int i = 0; i < pText->nGetSelectCount() && nPosition < 0; ++i)
        if (pText->pGetSelectEntry(i)->pGetItem() == pItem) nPosition = i;
    }
    if (nPosition >= 0) {
      sOut.Set(CTString(kFormatted, u" %d ", nPosition + 1).pszGet());
    } else if (m_pDataFile->bIsQuery()) {
      sOut.Set(pItem->pszGetQuotedColumnName());
    } else {
      const char16_t *pszSelect = pItem->pszGetSelectText(false, pStatus);
      // Without a select text the whole ORDER BY fails, as an empty sort item would not be valid
      // SQL.
      if (!pszSelect) return false;
      sOut.Set(pszSelect);
    }
    // The host query's sort items carry no direction of their own here: the
    // direction stays the one asked.
    (void)pQueryDesc;
    (void)pbAscending;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// INSERT, UPDATE, DELETE

bool CTableSQL::bBuildDmlHead(CStatementText *pText, int32_t nKind, CErrorStatus *pStatus) {
  // Shared start of INSERT, UPDATE and DELETE. It leaves the text current, with its kind set and
  // ending in the table's name, so the callers can append columns or a condition directly.
  if (!pText || !m_pDataFile) return false;
  // Clears what the text held before, so a statement object that is used again does not keep an
  // earlier write.
  pText->nReset(false);
  bSetStatementText(pText);
  const char16_t *pszHead = nKind == kStatementUpdate   ? u"UPDATE "
                            : nKind == kStatementInsert ? u"INSERT INTO "
                            : nKind == kStatementDelete ? u"DELETE FROM "
                                                        : nullptr;
  if (!pszHead) return false;
  try {
    pText->AppendText(pszHead);
    // The text takes the host's codes, one above the kinds.
    pText->SetStatementKind(nKind + 1);
    // For a query the column names are resolved by table; bAppendKeyCondition copies this setting
    // to its own text so that the WHERE follows the same rule.
    pText->SetColumnsByTable(m_pDataFile->bIsQuery());
    if (!m_pDataFile->bIsQuery()) {
      pText->AppendText(m_pDataFile->pszGetTableName());
      return true;
    }
    CQueryDesc *pQueryDesc = static_cast<CQueryDesc *>(m_pDataFile->pGetQueryDesc());
    CCnx *pCnx = m_pDataFile->pGetCnx();
    // A write through a query needs exactly one table behind it. With none or with several there
    // is no single target to name, and the build fails with an error.
    if (!pQueryDesc || pQueryDesc->nGetTableCount() != 1) {
      RaiseNamed(pStatus, kNotAvailableCode, kPlaceTableDmlHead, pCnx, kErrorDataFileUnsupported, CMessageArgs(),
                 m_pDataFile->pszGetReportName(), m_sName.pszGet());
      return false;
    }
    abi::IHostQueryTable *pTable = pQueryDesc->pFirstTable();
    const char16_t *pszName = pTable ? pTable->pszGetName() : nullptr;
    CTString sQuoted;
    // The name comes from the host's query description and is quoted here before it goes into the
    // text.
    if (!pCnx || !pCnx->QuoteIdentifier(pStatus, pszName, sQuoted)) return false;
    pText->AppendText(sQuoted.pszGet());
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

bool CTableSQL::bBuildInsert(CStatementText *pText, uint32_t nFlags, CErrorStatus *pStatus) {
  return bBuildWriteStatement(pText, kStatementInsert, nFlags, pStatus);
}

bool CTableSQL::bBuildUpdate(CStatementText *pText, uint32_t nFlags, CErrorStatus *pStatus) {
  return bBuildWriteStatement(pText, kStatementUpdate, nFlags, pStatus);
}

namespace {

// The batch end of a single-record UPDATE or DELETE on SQL Server: the count
// of rows the DML touched (NOCOUNT ON leaves SQLRowCount blind).
bool bAppendRowCountQuery(CTableSQL &table, CStatementText &text) {
  // On a connection that is not SQL Server nothing is added, and this is no failure.
  CCnx *pCnx = table.pGetDataFile() ? table.pGetDataFile()->pGetCnx() : nullptr;
  if (!pCnx || pCnx->eGetDbmsKind() != DBMS_SQLSERVER) return true;
  // @@ROWCOUNT tells about the statement run just before it, so this has to follow the write
  // directly, with nothing between them.
  text.AppendText(u"; SELECT @@ROWCOUNT");
  return true;
}

}  // namespace

bool CTableSQL::bBuildWriteStatement(CStatementText *pText, int32_t nKind, uint32_t nFlags, CErrorStatus *pStatus) {
  if (!bBuildDmlHead(pText, nKind, pStatus)) return false;
  CCnx *pCnx = m_pDataFile->pGetCnx();
  // The values are collected in a text of their own, because INSERT lists all names before the
  // first value while one pass over the record delivers both together.
  StatementTextPtr pValues(pNewText(pCnx));
  if (!pValues) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  CTextListBuilder names;
  try {
    if (!bAppendAssignments(names, pValues.get(), nKind, nFlags, pStatus)) {
      // Clears the head written so far, so a failed build does not leave half a statement in the
      // text.
      pText->nReset(false);
      return false;
    }
    if (names.nGetItemCount() > 0) {
      if (nKind == kStatementInsert) {
        pText->AppendText(u" (");
        pText->AppendText(names.pszGet(), names.nGetLength());
        pText->AppendText(u") VALUES ( ");
        if (!pText->bAppendStatement(*pValues, false, pStatus)) return false;
        pText->AppendText(u" )");
      } else {
        pText->AppendText(u" SET ");
        if (!pText->bAppendStatement(*pValues, false, pStatus)) return false;
        // A condition that cannot be built fails the UPDATE. Going on without it would change
        // every row of the table.
        if (!bAppendWhereUnique(pText, true, 0, pStatus)) return false;
        bAppendRowCountQuery(*this, *pText);
      }
      return true;
    }
    if (nKind == kStatementInsert) {
      // "VALUES ( DEFAULT )" names one column, which SQL Server refuses
      // unless the table has exactly one column it may write.
      pText->AppendText(pCnx && pCnx->eGetDbmsKind() == DBMS_SQLSERVER ? u" DEFAULT VALUES" : u" VALUES ( DEFAULT )");
      return true;
    }
    // Nothing modified: nothing to run.
    pText->nReset(false);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // An UPDATE with nothing to write arrives here with an empty text and a true result, so the
  // caller has to expect success without a statement.
  return true;
}

// Fills the names and the values side by side and leaves it to bBuildWriteStatement to put them
// together. For UPDATE the names serve only as a count, since each value text already begins with
// its column.
bool CTableSQL::bAppendAssignments(CTextListBuilder &names, CStatementText *pValues, int32_t nKind, uint32_t nFlags,
                                   CErrorStatus *pStatus) {
  if (!m_pRecord || !pValues) return false;
  const bool bQuery = m_pDataFile && m_pDataFile->bIsQuery();
  // Each call adds one name and one value, which keeps both lists equally long and in the same
  // order.
  auto write = [&](CItemValueBase *pItem) {
    names.AppendItem(bQuery ? pItem->pszGetQuotedColumnName() : pItem->pszGetSelectText(false, pStatus));
    // The name was added just before, so a count above 1 means that an earlier value exists and
    // needs a comma.
    if (names.nGetItemCount() > 1) pValues->AppendText(u", ");
    if (nKind == kStatementUpdate) {
      pValues->AppendText(pItem->pszGetTableSelectText(pStatus));
      pValues->AppendText(u" = ");
    }
    return bAppendColumnValue(pValues, pItem, nKind, nFlags, pStatus);
  };
  try {
    for (int i = 0; i < m_pRecord->nGetItemCount(); ++i) {
      CItemValueBase *pItem = m_pRecord->pGetItem(i);
      if (!pItem || pItem->bIsCompositeKey()) break;
      if (!bSelectWriteColumns(pItem, nKind, nFlags, pStatus)) continue;
      if (!write(pItem)) return false;
    }
    // An INSERT for which the first pass chose nothing makes a second one that writes at most one
    // item. If this finds none either, the names stay empty and bBuildWriteStatement uses its form
    // with default values.
    if (nKind == kStatementInsert && names.nGetItemCount() == 0) {
      for (int i = 0; i < m_pRecord->nGetItemCount(); ++i) {
        CItemValueBase *pItem = m_pRecord->pGetItem(i);
        if (!pItem || pItem->bIsCompositeKey()) break;
        if (pItem->bCanWrite(static_cast<int32_t>(nFlags)) || !bColumnWritable(pItem)) continue;
        return write(pItem);
      }
    }
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

bool CTableSQL::bSelectWriteColumns(CItemValueBase *pItem, int32_t nKind, uint32_t nFlags, CErrorStatus *pStatus) {
  if (!pItem || pItem->bIsExcludedByQuery()) return false;
  if (!bColumnWritable(pItem)) return false;
  const bool bUpdate = nKind == kStatementUpdate;
  // An UPDATE sends the changed items only, so columns that were not edited keep what the server
  // has now, even if someone else changed them since the read.
  if (bUpdate && !pItem->bIsModified(pStatus)) return false;
  const bool bMayAssign = bUpdate ? pItem->bCanUpdate(static_cast<int32_t>(nFlags))
                                  : pItem->bCanWrite(static_cast<int32_t>(nFlags));
  // An automatic identifier is named only if one of the bits 0x100, 0x200 or 0x400 is set. With
  // nFlags 0 it stays out of the statement.
  if (bMayAssign && bSourceIsAutoId(pItem)) return (nFlags & (kWriteHostKey | kWriteNextKey)) != 0;
  return true;
}

bool CTableSQL::bAppendColumnValue(CStatementText *pValues, CItemValueBase *pItem, int32_t nKind, uint32_t nFlags,
                                   CErrorStatus *pStatus) {
  if (!pValues || !pItem) return false;
  // The next value is asked once, for the identifier's own value, and only
  // in an INSERT (in an UPDATE it would renumber the row); without 0x200 the
  // server gives the value and the column is not written at all.
  CItemValueBase *pAutoId = m_pRecord ? m_pRecord->pGetAutoIdItem() : nullptr;
  if (nKind == kStatementInsert && pItem == pAutoId && (nFlags & kWriteNextKey) && !(nFlags & kWriteHostKey) &&
      pItem->bCanWrite(static_cast<int32_t>(nFlags))) {
    // Has to come before the value is read below: the number is put into the record, and
    // bReadValue then picks it up from the item.
    if (!m_pDataFile->bAssignNextAutoId(pStatus)) return false;
  }
  CTypedValue value;
  if (!pItem->bReadValue(value, 0, pStatus)) return false;
  // The value goes in as a parameter tied to its item, not as literal text. A null result means
  // that it could not be added.
  return pValues->pAddValueParam(value, -1, 0, pItem, 1, pStatus) != nullptr;
}

// Writes the condition for one row, either by the row identifier in the template's key or by the
// columns that identify it. The record must hold a saved row, as the values come from that row.
bool CTableSQL::bAppendWhereUnique(CStatementText *pText, bool bWithWhere, intptr_t nReserved,
                                   CErrorStatus *pStatus) {
  if (!pText || !m_pRecord || !m_pDataFile) return false;
  if (!m_pRecord->bIsSaved()) {
    RaiseNamed(pStatus, 0, kPlaceTableWhereUnique, m_pDataFile->pGetCnx(), 7,
               CMessageArgs(m_pDataFile->pszGetReportName()), m_pDataFile->pszGetReportName(), m_sName.pszGet());
    return false;
  }
  CRowData *pTemplate = m_pRecord->pGetTemplateRow();
  CRowData *pCurrent = m_pRecord->pGetCurrentRow();
  if (!pTemplate || !pCurrent) return false;
  // A key of the value kind is the row's own identifier. It is enough by itself, so the record is
  // not touched on this path.
  if (CCacheKey *pRowId = pTemplate->pGetKey(); pRowId && pRowId->nGetKind() == kKeyKindValue) {
    try {
      if (bWithWhere) pText->AppendText(u" WHERE ");
      pText->AppendText(u" ROWID=");
      CColumnValue *pValue = static_cast<CValueCacheKey *>(pRowId)->pGetValue();
      return pValue && pText->bAddParam(pValue, -1, 0, nullptr, nullptr, 1, 0, pStatus);
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
  }
  // The condition names the row as it was read, not as it was edited.
  RowDataPtr pSaved(pCurrent->pCopy(kRowAll, pStatus));
  if (!pSaved) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // Puts the values as read into the record for a moment, since the condition is built from the
  // record's items. With an identifier read as 5 and edited to 7, the WHERE must ask for 5 or it
  // would miss the row.
  if (!m_pRecord->bRestoreFrom(*pTemplate, pStatus)) return false;
  // The result is kept and not returned at once, because the edited values have to go back into
  // the record on failure too.
  const bool bDone = bAppendKeyCondition(pText, bWithWhere, nReserved, pStatus);
  CErrorStatus scratch;
  // A failed restore turns a good condition into a failure and hands over its error. If the
  // condition had failed already, that first error stays and this one is dropped.
  if (!m_pRecord->bRestoreFrom(*pSaved, pStatus ? &scratch : nullptr) && bDone) {
    if (pStatus) pStatus->TakeFrom(scratch);
    return false;
  }
  return bDone;
}

bool CTableSQL::bAppendKeyCondition(CStatementText *pText, bool bWithWhere, intptr_t, CErrorStatus *pStatus) {
  if (!pText || !m_pRecord || !m_pDataFile) return false;
  CCnx *pCnx = m_pDataFile->pGetCnx();
  const ColumnRef pKeyColumn = ColumnRef::Adopt(m_pDesc ? m_pDesc->pGetIdentifyingItem() : nullptr);
  CItemValueBase *pKey = pKeyColumn ? m_pRecord->pFindItemForColumn(pKeyColumn.get()) : nullptr;
  StatementTextPtr pCondition(pNewText(pCnx));
  if (!pCondition) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // The condition is rendered in a separate text, which must name columns in the same way as the
  // statement it will join.
  pCondition->SetColumnsByTable(pText->bColumnsByTable());
  // Starts as true, so a path that builds no condition ends in the error below and not in a write
  // without WHERE.
  bool bUnconditional = true;
  // A server-valued key tells rows apart alone, so a filter on it made from the record's current
  // values is enough.
  if (pKey && pKey->bIsServerValued()) {
    FilterPtr pFilter(pNewFilter());
    if (!pFilter) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    if (!pFilter->bBuildFromCurrent(m_pFilterOwner.get(), pKey, false, true, pStatus)) return false;
    pFilter->Enable(true);
    if (!pFilter->bApplyToStatement(*pCondition, nullptr, &bUnconditional, pStatus)) return false;
  } else {
    // A key that does not name one row: the record's identifying items,
    // so that one record's write never reaches the rows sharing its value.
    FilterNodePtr pTree;
    // Joins one equality for each identifying item with AND, growing to the left: items a, b and c
    // give ((a AND b) AND c).
    for (int i = 0; i < m_pRecord->nGetIdentifyingCount(); ++i) {
      CItemValueBase *pItem = m_pRecord->pGetIdentifyingItem(i);
      // Float and double items are passed over; if no other item is left, there is no tree and the
      // write is refused.
      if (!pItem || bIsInexactType(pItem->nGetTypeCode())) continue;
      CTypedValue value;
      if (!pItem->bReadValue(value, 0, pStatus)) return false;
      FilterNodePtr pLeaf(pNewLeafNode(kFilterEqual, pItem, &value, 0, pStatus));
      if (!pLeaf) return false;
      if (pTree) {
        FilterNodePtr pAnd(pNewCombiningNode(kFilterAnd, pTree.get(), pLeaf.get(), 0, pStatus));
        if (!pAnd) return false;
        pTree = pAnd;
      } else {
        pTree = pLeaf;
      }
    }
    if (pTree) {
      int32_t nConstant = 0;
      if (!bRenderTree(pTree.get(), *pCondition, 0, nullptr, nConstant, pStatus)) return false;
      // A tree that reduces to a constant true restricts nothing and is treated like a missing
      // condition.
      bUnconditional = nConstant == kFilterTrue;
    }
  }
  if (bUnconditional || pCondition->bIsEmpty()) {
    // Without its WHERE the write would reach every row.
    RaiseNamed(pStatus, 0, kPlaceNoKeyCondition, pCnx, kErrorNoKeyCondition,
               CMessageArgs(m_pDataFile->pszGetReportName()), m_pDataFile->pszGetReportName(), nullptr,
               kTableTextUnit);
    return false;
  }
  try {
    // WHERE is written only after the condition has been found usable, so a refused write leaves
    // no dangling keyword in the text.
    if (bWithWhere) pText->AppendText(u" WHERE ");
    return pText->bAppendStatement(*pCondition, false, pStatus);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

bool CTableSQL::bBuildDelete(CStatementText *pText, uint32_t, CErrorStatus *pStatus) {
  if (!bBuildDmlHead(pText, kStatementDelete, pStatus)) return false;
  // Must succeed before the statement counts as built, since the head alone would delete every
  // row.
  if (!bAppendWhereUnique(pText, true, 0, pStatus)) return false;
  try {
    // Comes last, behind the WHERE, because it closes the batch.
    bAppendRowCountQuery(*this, *pText);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

// Adds to the current text, so the INSERT must already be complete in m_pStatementText. Other
// kinds of write and records without an automatic identifier return true with nothing appended.
bool CTableSQL::bAppendReturning(int32_t nKind, uint32_t, CErrorStatus *pStatus) {
  CItemValueBase *pAutoId = m_pRecord ? m_pRecord->pGetAutoIdItem() : nullptr;
  if (nKind != kStatementInsert || !pAutoId || !m_pStatementText) return true;
  try {
    m_pStatementText->AppendText(u" RETURNING ");
    m_pStatementText->AppendText(pAutoId->pszGetQuotedColumnName());
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

bool CTableSQL::bReadGeneratedKey(intptr_t, uint32_t nFlags, CErrorStatus *pStatus) {
  // The host chose the identifier itself, so the value in the record already stands and must not
  // be replaced.
  if (nFlags & kWriteHostKey) return true;
  CItemValueBase *pAutoId = m_pRecord ? m_pRecord->pGetAutoIdItem() : nullptr;
  if (!pAutoId || !m_pDataFile) return true;
  CTypedValue value;
  // Adopt takes over the query object's reference, so it is released on every way out.
  MaxValueQueryPtr pQuery = MaxValueQueryPtr::Adopt(m_pDataFile->pGetAutoIdQuery(nullptr));
  if (pQuery) {
    if (!pQuery->bGetMaxValue(m_pDataFile, pAutoId, pStatus, value)) return false;
  } else {
    // Without a query the identifier is set to null. Giving the value an integer type first means
    // that a typed null is written.
    value.SetInt8(0);
    value.SetNull();
  }
  // The value goes into the record's item, which then shows the key of the new row.
  return pAutoId->bWriteValue(value, 0, pStatus);
}

// Copies the identifier as raw bytes from the saved buffer to the record's current one. Anything
// missing on the way means there is nothing to copy, and the result is still true.
bool CTableSQL::bCopyGeneratedKey(intptr_t, uint32_t nFlags, CErrorStatus *) {
  if (nFlags & kWriteHostKey) return true;
  CItemValueBase *pAutoId = m_pRecord ? m_pRecord->pGetAutoIdItem() : nullptr;
  CRecordBuffer *pSaved = m_pRecord ? m_pRecord->pGetSavedBuffer() : nullptr;
  CRecordBuffer *pCurrent = m_pRecord ? m_pRecord->pGetRecordBuffer() : nullptr;
  if (!pAutoId || !pSaved || !pCurrent || pAutoId->bIsMemo()) return true;
  abi::IHostColumnDesc *pColumn = pAutoId->pGetColumn();
  uint8_t *pFrom = pSaved->pGetColumnData(pColumn, 0);
  uint8_t *pTo = pCurrent->pGetColumnData(pColumn, 0);
  // Both buffers may give the same address; there is nothing to copy then, and memcpy must not be
  // given overlapping ranges.
  if (!pFrom || !pTo || pFrom == pTo) return true;
  // The length is the column's size in bytes, so both buffers must lay the column out in the same
  // way.
  std::memcpy(pTo, pFrom, static_cast<size_t>(pColumn->nGetSize()));
  return true;
}

}  // namespace rurir
