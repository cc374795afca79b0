// The statement base: construction and close, column records on demand,
// reads through the conversion buffer, the row join, parameter values written
// into the text, the narrow fallback of wide execution and failure texts.
#include "sqlaccess/StatementSQL.h"

#include <atomic>
#include <cstring>
#include <new>

#include "foundation/CloneMap.h"
#include "foundation/DualText.h"
#include "foundation/TextBuilder.h"
#include "platform/CodePage.h"
#include "platform/WideLength.h"
#include "sqlaccess/DriverServices.h"
#include "values/ColumnValue.h"
#include "values/ValueFile.h"

namespace rurir {

namespace {

// Supplies the shared half of a SQL statement: it turns a text plus host parameters into one
// finished text, hands that to the execute entry points, and reads result columns back through a
// single reusable value buffer. bExecuteWithValues begins with bClose, so results, column records
// and file contents of the previous run are gone before the new text is built. Column records are
// described when first asked for and reused while m_nColumnsBuilt equals m_nColumnCount. Fetching,
// raw reads and narrow execution just return false here until a subclass overrides them. Failure
// texts are shortened and added to an error status the caller already has.
std::atomic<int32_t> gnStatementInstances{0};

IEPlace Place(uint32_t nPlace) { return IEPlace{kStatementUnit, nPlace}; }

const char16_t *pszOrEmpty(const char16_t *psz) { return psz ? psz : u""; }

}  // namespace

// ---- CNarrowText -------------------------------------------------------------------

bool CNarrowText::bSet(const char16_t *pText, int nLength, int32_t nCodePage) {
  // Cleared first, so that after a failed conversion pszGet() answers "" and not the text of an
  // earlier call.
  m_bSet = false;
  if (!pText || nLength <= 0) {
    if (m_buffer.nSetText("", 0) != 0) return false;
    m_nBytes = 0;
    m_bSet = true;
    return true;
  }
  if (m_buffer.nSetFromWide(pText, nLength, nCodePage) != 0) return false;
  m_nBytes = m_buffer.nGetLength();
  m_bSet = true;
  return true;
}

// ---- Construction and close ---------------------------------------------------------------

CStatementSQL::CStatementSQL(CCnx *pCnx) : m_pclCnx(pCnx), m_nInstance(++gnStatementInstances) {}

CStatementSQL::CStatementSQL() : m_nInstance(++gnStatementInstances) {}

// Does not go through bClose: in a destructor a virtual call no longer reaches the subclass, so a
// driver has to close its own handles in its own destructor. The conversion value was created on
// the connection and is released here in the body, while the member m_pclCnx still holds that
// connection.
CStatementSQL::~CStatementSQL() {
  if (m_pConversionValue) m_pConversionValue->nRelease();
  FreeColumns();
  FreeParameterValues();
}

bool CStatementSQL::ClearResults(CErrorStatus *) {
  m_bResultsOpen = 0;
  return true;
}

// Puts the statement back to "no result": the end flag is set, so a row read before the next fetch
// is refused. The conversion value is kept, because it belongs to the connection and not to one
// result.
bool CStatementSQL::bClose(CErrorStatus *pStatus) {
  ClearResults(pStatus);
  m_nReservedCount = -1;
  m_nCurrentRow = -1;
  m_nColumnCount = 0;
  FreeColumns();
  m_bEnd = 1;
  FreeParameterValues();
  return true;
}

// Drops the old array before allocating, so record pointers handed out earlier are dead after this
// call even when it fails. A count of 0 succeeds and leaves no array. m_nColumnCount is not
// touched: a subclass must set it to the same number, or pGetColumn will describe the columns
// again.
bool CStatementSQL::bAllocColumns(uint32_t nCount) {
  FreeColumns();
  if (nCount == 0) return true;
  m_pColumns.reset(new (std::nothrow) CResultColumnDesc[nCount]);
  if (!m_pColumns) return false;
  m_nColumnsBuilt = nCount;
  return true;
}

void CStatementSQL::FreeColumns() {
  m_pColumns.reset();
  m_nColumnsBuilt = 0;
}

void CStatementSQL::FreeParameterValues() {
  m_pParameterValues.reset();
  m_pParameterLoaded.reset();
  m_nParameterValues = 0;
  // The list address is the key of the file cache. Forgetting it forces a reload even when the
  // host passes a list at the same address in the next execution.
  m_pParameterList = nullptr;
}

bool CStatementSQL::bCopyFrom(intptr_t, CStatementSQL &source, void *pCloneMap, intptr_t, intptr_t) {
  // Recorded only when the map has no copy of the source yet, so an earlier pair is not replaced.
  // Beyond this, just the connection and the end flag are taken over; columns, row position and
  // parameter values stay behind.
  if (!pFindClone(pCloneMap, &source)) RecordClonePair(pCloneMap, &source, this);
  m_pclCnx.reset(source.m_pclCnx.get());
  m_bEnd = source.m_bEnd;
  return true;
}

// ---- Columns ---------------------------------------------------------------------------

CResultColumnDesc *CStatementSQL::pGetColumnChecked(int nColumn, CErrorStatus *pStatus) {
  // Negative indexes must be refused before the cast below, which would turn -1 into 4294967295
  // and report it as too high. With three columns, 0 to 2 pass and 3 is refused.
  if (nColumn < 0) {
    CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceColumnIndexNegative), m_pclCnx.get(),
                               kErrorColumnIndexNegative, CMessageArgs(nColumn));
    return nullptr;
  }
  if (static_cast<uint32_t>(nColumn) >= m_nColumnCount) {
    CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceColumnIndexTooHigh), m_pclCnx.get(),
                               kErrorColumnIndexTooHigh, CMessageArgs(nColumn, static_cast<int>(m_nColumnCount)));
    return nullptr;
  }
  if (!m_pColumns || m_nColumnsBuilt != m_nColumnCount) {
    if (!bDescribeColumns(pStatus)) return nullptr;
    // Checked again against the built count, because the description comes from a subclass and may
    // have produced fewer records than m_nColumnCount promised.
    if (!m_pColumns || static_cast<uint32_t>(nColumn) >= m_nColumnsBuilt) return nullptr;
  }
  return &m_pColumns[nColumn];
}

const char16_t *CStatementSQL::pszGetColumnName(int nColumn, CErrorStatus *pStatus) {
  CResultColumnDesc *p = pGetColumn(nColumn, pStatus);
  return p ? p->m_sName.pszGet() : nullptr;
}

bool CStatementSQL::bGetColumnName(CTypedValue &out, int nColumn, intptr_t, CErrorStatus *pStatus) {
  const char16_t *psz = pszGetColumnName(nColumn, pStatus);
  if (!psz) return false;
  out.SetText(psz);
  return true;
}

CColumnValue *CStatementSQL::pGetConversionValue(CErrorStatus *pStatus) {
  // Created once and then shared by every text, binary and row read of this statement. Each reader
  // must therefore set the mode with InitValueMode before it reads, and fetch its result before
  // the next read overwrites it.
  if (m_pConversionValue) return m_pConversionValue;
  CDriverServices *pServices = pGetDriverServices();
  if (!pServices || !m_pclCnx) return nullptr;
  CColumnValue *p = pServices->pNewQueryItemValue(pStatus, m_pclCnx.get());
  if (!p) return nullptr;
  p->AddRef();
  m_pConversionValue = p;
  return p;
}

// ---- Reading -------------------------------------------------------------------------------

bool CStatementSQL::bGetColumnText(CTypedValue &out, int nColumn, int32_t nOption, CErrorStatus *pStatus) {
  CColumnValue *pValue = pGetConversionValue(pStatus);
  if (!pValue) return false;
  pValue->InitValueMode(kHostText, 0);
  if (!bReadColumn(*pValue, nColumn, nOption, pStatus)) return false;
  return pValue->bGetValueReusingTarget(out);
}

bool CStatementSQL::bGetColumnBinary(CTypedValue &out, int nColumn, int32_t nOption, CErrorStatus *pStatus) {
  CColumnValue *pValue = pGetConversionValue(pStatus);
  if (!pValue) return false;
  pValue->InitValueMode(kHostBinary, 0);
  if (!bReadColumn(*pValue, nColumn, nOption, pStatus)) return false;
  return pValue->bGetValue(out);
}

bool CStatementSQL::bBuildRowText(CTextBuilder &tb, const char16_t *pszSeparator, int nLimit, int32_t nOption,
                                  CErrorStatus *pStatus) {
  // m_bEnd starts at 1 and bClose sets it again, so this also catches a statement that was never
  // fetched.
  if (m_bEnd) {
    CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceNoCurrentRow), m_pclCnx.get(), kErrorNoCurrentRecord,
                               CMessageArgs(u""));
    return false;
  }
  tb.Truncate(0);
  CColumnValue *pValue = pGetConversionValue(pStatus);
  if (!pValue) return false;
  pValue->InitValueMode(kHostText, 0);
  uint32_t nColumns = m_nColumnCount;
  // A limit of 0 or below means all columns, and one above the column count is ignored. With five
  // columns, a limit of 3 reads columns 0 to 2.
  if (nLimit > 0 && static_cast<uint32_t>(nLimit) < nColumns) nColumns = static_cast<uint32_t>(nLimit);
  bool bOk = true;
  for (uint32_t i = 0; i < nColumns && bOk; ++i) {
    bOk = bReadColumn(*pValue, static_cast<int>(i), nOption, pStatus);
    // Written before the value is looked at, so a NULL keeps its place: the columns "a", NULL, "c"
    // with ";" give "a;;c". A null separator joins the values directly.
    if (i > 0 && pszSeparator) tb.Append(pszSeparator);
    if (bOk) {
      CTypedValue text;
      if (pValue->bGetValue(text) && !text.bIsNull()) {
        CSharedString s;
        if (text.nGetAsText(s) < abi::kHostFailureFloor) tb.AppendN(s.pszGet(), s.nGetLength());
      }
    }
  }
  return bOk;
}

bool CStatementSQL::bGetRowText(CTypedValue &out, const char16_t *pszSeparator, int nLimit, int32_t nOption,
                                CErrorStatus *pStatus) {
  CTextBuilder tb(1024);
  bool bOk;
  try {
    bOk = bBuildRowText(tb, pszSeparator, nLimit, nOption, pStatus);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    bOk = false;
  }
  // Set on failure as well: the caller then finds the columns read before the failing one, or an
  // empty text when there was no row, and has to go by the return value.
  out.SetText(tb.pszGet());
  return bOk;
}

bool CStatementSQL::bQueryColumnText(CTypedValue &out, int nColumn, const char16_t *pszSql, CErrorStatus *pStatus) {
  bool bOk = bExecuteWithValues(pszSql, nullptr, 0, pStatus);
  if (bOk) bOk = bFetch(0, pStatus);
  // Reaching the end without a row is not an error: the result is true and the output value stays
  // as the caller passed it.
  if (bOk && !m_bEnd) bOk = bGetColumnText(out, nColumn, 0, pStatus);
  bClose(pStatus);
  return bOk;
}

// ---- Executing with values ------------------------------------------------------------------

const CTypedValue *CStatementSQL::pGetParameterValue(const abi::HostParameterList &list, int nIndex,
                                                     CErrorStatus *pStatus) {
  // The index is not checked here; the caller must keep it between 0 and nCount - 1. An ordinary
  // parameter is answered with a pointer into the host's own list, so the result must not outlive
  // that list.
  const abi::HostParameterEntry &entry = list.pEntries[nIndex];
  const CTypedValue &value = static_cast<const CTypedValue &>(entry.value);
  if ((entry.nFlags & abi::kParameterIsFile) == 0) return &value;
  // The first file parameter of a list sets up slots for all its entries, so the index can be used
  // directly. Another list or another count throws the old contents away.
  if (m_pParameterList != &list || m_nParameterValues != list.nCount) {
    FreeParameterValues();
    m_pParameterValues.reset(new (std::nothrow) CTypedValue[list.nCount]);
    // The trailing parentheses matter: they start all flags at false, while a plain new would
    // leave them undefined and could pass off an empty slot as loaded.
    m_pParameterLoaded.reset(new (std::nothrow) bool[list.nCount]());
    if (!m_pParameterValues || !m_pParameterLoaded) {
      FreeParameterValues();
      CErrorStatus::AddOutOfMemory(pStatus);
      return nullptr;
    }
    m_nParameterValues = list.nCount;
    m_pParameterList = &list;
  }
  if (m_pParameterLoaded[nIndex]) return &m_pParameterValues[nIndex];
  // The host's entry keeps its file name: the content goes into our own value.
  CTypedValue name(value);
  CSharedString sPath;
  if (name.nGetAsText(sPath) >= abi::kHostFailureFloor) sPath.Empty();
  CTypedValue &loaded = m_pParameterValues[nIndex];
  if (!bLoadFileIntoValue(sPath.pszGet(), loaded, pStatus, (entry.nFlags & abi::kParameterFileIsText) == 0))
    return nullptr;
  // Set only after a successful load, so a failed file is tried again on the next request instead
  // of being answered with a half-filled value.
  m_pParameterLoaded[nIndex] = true;
  return &loaded;
}

bool CStatementSQL::bExecuteWithValues(const char16_t *pszText, const abi::HostParameterList *pList,
                                       int32_t nOption, CErrorStatus *pStatus) {
  // Comes before anything else, since it also drops the file contents of the last execution;
  // without it a file changed in between could be sent with its old content.
  if (!bClose(pStatus)) return false;
  if (!pList || pList->nCount <= 0) return bExecuteWide(pszText, pList, nOption, pStatus);
  const char16_t *pszSql = pszOrEmpty(pszText);
  const int nLength = static_cast<int>(platform::nWideLength(pszSql));
  CDualText text(m_pclCnx->nGetStorageCodePage(), m_pclCnx->nGetHostCodePage());
  try {
    // nCopy is the first unit of the source not yet handled. For "a=? AND b=?" with markers at 2
    // and 10, each one unit long, the loop copies "a=" and moves to 3, copies " AND b=" and moves
    // to 11, and the tail after the loop is empty. The minimum nCopy also rejects markers that
    // overlap or run backwards.
    int nCopy = 0;
    for (int i = 0; i < pList->nCount; ++i) {
      const abi::HostParameterEntry &entry = pList->pEntries[i];
      // Markers come from the host: each must lie inside the text, in order.
      if (entry.nMarkerPosition < nCopy || entry.nMarkerLength < 0 ||
          entry.nMarkerLength > nLength - entry.nMarkerPosition) {
        CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceMarkerOutsideText), m_pclCnx.get(), kErrorInternal);
        AppendFailureText(pszSql, nLength, 0, pStatus);
        return false;
      }
      const CTypedValue *pValue = pGetParameterValue(*pList, i, pStatus);
      if (!pValue) return false;
      text.AppendWide(pszSql + nCopy, entry.nMarkerPosition - nCopy);
      nCopy = entry.nMarkerPosition + entry.nMarkerLength;
      if (!bGetParameterText(text, i, *pValue, pStatus)) return false;
    }
    text.AppendWide(pszSql + nCopy, nLength - nCopy);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return bExecuteValue(text, pList, nOption, pStatus);
}

bool CStatementSQL::bGetParameterText(CDualText &text, int, const CTypedValue &value, CErrorStatus *pStatus) {
  // The literal is built apart from the text, so a value that cannot be formatted leaves no
  // partial literal in the statement.
  CDualText literal(m_pclCnx->nGetStorageCodePage(), m_pclCnx->nGetHostCodePage());
  const bool bOk = m_pclCnx->bFormatLiteral(pStatus, literal, value, 0, 0, false);
  if (bOk) text.AppendDualText(literal);
  return bOk;
}

bool CStatementSQL::bExecuteWide(const char16_t *pszText, const abi::HostParameterList *pList, int32_t nOption,
                                 CErrorStatus *pStatus) {
  const int32_t nCodePage = m_pclCnx->nGetStorageCodePage();
  // Wide storage has no code page to convert to, so a driver with wide storage must override this
  // method. The base answers false without adding an error.
  if (nCodePage == kDualTextWide) return false;
  CNarrowText narrow;
  const char16_t *psz = pszOrEmpty(pszText);
  if (!narrow.bSet(psz, static_cast<int>(platform::nWideLength(psz)), nCodePage)) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return bExecuteNarrow(narrow.pszGet(), pList, nOption, nullptr, pStatus);
}

bool CStatementSQL::bExecuteValue(const CDualText &text, const abi::HostParameterList *pList, int32_t nOption,
                                  CErrorStatus *pStatus) {
  if (text.nGetStorageCodePage() == kDualTextWide) return bExecuteWide(text.pszGetWide(), pList, nOption, pStatus);
  return bExecuteNarrow(text.pszGetNarrow(), pList, nOption, nullptr, pStatus);
}

bool CStatementSQL::bSkipToResultWithColumns(IEPlace place, CErrorStatus *pStatus) {
  bool bMore = true;
  // Relies on bNextResult to update m_nColumnCount, or to clear bMore when the batch is used up;
  // one of the two must happen at some point for the loop to end.
  while (m_nColumnCount == 0 && bMore) {
    if (!bNextResult(&bMore, place, pStatus)) return false;
  }
  return true;
}

// ---- Failure reports ---------------------------------------------------------------------------

bool CStatementSQL::bConnectionHook(intptr_t nValue1, intptr_t nValue2, CErrorStatus *pStatus) {
  return m_pclCnx && m_pclCnx->bFailureHook(pStatus, nValue1, nValue2);
}

bool CStatementSQL::bReportFailure(intptr_t nValue1, intptr_t nValue2, const char16_t *pszText, int nLength,
                                   intptr_t nReserved, CErrorStatus *pStatus) {
  // The hook's answer is ignored on purpose of the flow: the statement text is added whether or
  // not the connection handled the failure.
  bConnectionHook(nValue1, nValue2, pStatus);
  AppendFailureText(pszText, nLength, nReserved, pStatus);
  return true;
}

int CStatementSQL::nCutWide(const char16_t *pszText, int nLength) {
  if (nLength <= kFailureTextLimit) return nLength;
  int n = kFailureTextLimit;
  // Never the lead half of a surrogate pair at the cut.
  if (pszText[n - 1] >= 0xD800 && pszText[n - 1] <= 0xDBFF) --n;
  // If unit 4999 opens a surrogate pair, 4999 units are kept instead of 5000, and the pair is left
  // out whole.
  return n;
}

int CStatementSQL::nCutNarrow(const char *pszText, int nBytes, int32_t nCodePage) {
  if (nBytes <= kFailureTextLimit) return nBytes;
  const auto *p = reinterpret_cast<const uint8_t *>(pszText);
  if (nCodePage == kCodePageUtf8) {
    int n = kFailureTextLimit;
    // Back to the start of the sequence the cut would split.
    int nStart = n;
    while (nStart > 0 && (p[nStart] & 0xC0) == 0x80) --nStart;
    // p[5000] can be read because the text is longer than the limit. If a three-byte character
    // starts at 4999, bytes 5000 and 4999 are looked at and the cut lands on 4999; if byte 5000
    // starts a character, all 5000 bytes stay.
    return nStart;
  }
  // Walk whole characters: a lead byte takes its trail byte with it.
  int i = 0;
  // The walk must begin at the start of the text, since a trail byte can have the value of a lead
  // byte and cannot be recognised alone. A two-byte character at 4999 would end at 5001, so the
  // cut is 4999.
  while (i < kFailureTextLimit) {
    const int nStep = platform::bIsLeadByte(nCodePage, p[i]) ? 2 : 1;
    if (i + nStep > kFailureTextLimit) break;
    i += nStep;
  }
  return i;
}

void CStatementSQL::AppendFailureText(const char16_t *pszText, int nLength, intptr_t nReserved,
                                      CErrorStatus *pStatus) {
  // Without a status or a connection there is nothing to add to. Exceptions are swallowed below as
  // well, so that running out of memory here does not replace the failure being reported.
  if (!pStatus || !m_pclCnx) return;
  try {
    CDualText text(kDualTextWide, m_pclCnx->nGetHostCodePage());
    if (pszText && nLength > 0) text.AppendWide(pszText, nCutWide(pszText, nLength));
    AppendFailureInfo(text, nReserved, pStatus);
  } catch (...) {
  }
}

void CStatementSQL::AppendFailureTextA(const char *pszText, int nBytes, intptr_t nReserved, CErrorStatus *pStatus) {
  if (!pStatus || !m_pclCnx) return;
  try {
    // The connection's code page decides both where the bytes may be cut and how they become
    // UTF-16; using two different ones could split a character.
    const int32_t nCodePage = static_cast<int32_t>(m_pclCnx->dwGetCodePageCnx());
    CDualText text(kDualTextWide, nCodePage);
    if (pszText && nBytes > 0) text.AppendNarrow(pszText, nCutNarrow(pszText, nBytes, nCodePage), nCodePage);
    AppendFailureInfo(text, nReserved, pStatus);
  } catch (...) {
  }
}

void CStatementSQL::AppendFailureInfo(const CDualText &text, intptr_t, CErrorStatus *pStatus) {
  if (!pStatus || !m_pclCnx) return;
  try {
    CCnx *pCnx = m_pclCnx.get();
    CErrorStatus::AppendDebugMessage(pStatus, kMessageFailureContext,
                                     CMessageArgs(pszOrEmpty(pCnx->pszGetDataSource()),
                                                  pszOrEmpty(pCnx->pszGetDatabase()),
                                                  pszOrEmpty(pCnx->pszGetUser())));
    pStatus->AppendDebugInfo(text.pszGetWide());
  } catch (...) {
  }
}

}  // namespace rurir
