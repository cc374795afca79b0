// CStatementText: building the text and its parameters, the expansion into
// the working text, rendering of values and LIKE operands, appending and
// copying whole texts, the select list, bindings and dump, and the hooks of
// the translation. Raw host text and named markers are in StatementTextQuery.cpp.
#include "sqlaccess/StatementText.h"

#include <new>
#include <string>

#include "foundation/CloneMap.h"
#include "foundation/HashMap.h"
#include "foundation/SharedString.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/CopyProtocol.h"
#include "sqlaccess/DumpLabels.h"
#include "sqlaccess/FilterNode.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/StatementSQL.h"
#include "values/ColumnValue.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// Keeps a query as plain text plus a list of parameters that each remember a position in that
// text, and expands the two on request into a working text with the values written in as literals.
// A parameter is placed at the current end of the text, so text and parameters must be added in
// reading order. Changes to either clear the working text, its bindings and the dump, with a
// shortcut for tails in raw mode; until then pGetExpanded returns the kept result. Expansion
// renders parameters one by one, as plain values or LIKE patterns, and finally adapts LIMIT or TOP
// to the connection's dialect. Copies are made through a clone map so that bindings still refer to
// the copied parameters.
constexpr char16_t kCountSelectText[] = u"COUNT(*) AS KVNAVELTRI_NBENR";

int nLengthOf(const char16_t *p) { return p ? static_cast<int>(std::char_traits<char16_t>::length(p)) : 0; }

// The storage unit at a position (bytes of 8-bit storage taken as they are:
// blanks and "-" are never trail bytes).
char16_t chStorageAt(const CDualText &text, int nPos) {
  // Any position outside the text gives 0, so chLastOf can ask an empty text for position -1 and
  // simply finds no character.
  if (nPos < 0 || nPos >= text.nGetLength()) return 0;
  if (text.bIsWideStorage()) return text.GetWideBuilder().pGetData()[nPos];
  // The cast keeps bytes above 0x7F positive: 0xE9 becomes 0x00E9, where a signed char would be
  // widened to 0xFFE9.
  return static_cast<unsigned char>(text.GetNarrowBuilder().pGetData()[nPos]);
}

char16_t chLastOf(const CDualText &text) { return chStorageAt(text, text.nGetLength() - 1); }

// Storage units [nFrom, nTo) of one text appended to another of the same
// storage code page (converted through UTF-16 otherwise).
void AppendStorageRange(CDualText &to, const CDualText &from, int nFrom, int nTo) {
  if (nTo <= nFrom) return;
  if (from.bIsWideStorage()) {
    to.AppendWide(from.GetWideBuilder().pGetData() + nFrom, nTo - nFrom);
  } else {
    to.AppendNarrow(from.GetNarrowBuilder().pGetData() + nFrom, nTo - nFrom, from.nGetStorageCodePage());
  }
}

// The length in the target's storage units of a text given in UTF-16.
int nStorageLengthOf(const char16_t *pText, int n, int32_t nStorageCodePage) {
  // A UTF-16 text has its own length in wide storage. In 8-bit storage it has to be converted to
  // be counted: "é" is one unit in UTF-16 but two bytes in UTF-8.
  if (nStorageCodePage == kDualTextWide) return n;
  CDualText probe(nStorageCodePage, nStorageCodePage);
  probe.AppendWide(pText, n);
  return probe.nGetLength();
}

}  // namespace

void AppendSpliced(CDualText &working, const CDualText &value) {
  if (value.bIsEmpty()) return;
  // Two hyphens in a row start a comment in SQL and would swallow the rest of the line. A working
  // text ending in "a-" followed by the value "-5" therefore becomes "a- -5".
  if (chLastOf(working) == u'-' && chStorageAt(value, 0) == u'-') working.AppendWide(u" ", 1);
  working.AppendDualText(value);
}

void AppendSplicedWide(CDualText &working, const char16_t *pText, int n) {
  if (pText == nullptr || n <= 0) return;
  if (chLastOf(working) == u'-' && pText[0] == u'-') working.AppendWide(u" ", 1);
  working.AppendWide(pText, n);
}

// ---- Token ----

CStatementToken::CStatementToken(int32_t nKind, int32_t nStart, int32_t nEnd, const char16_t *pszText)
    : m_nKind(nKind), m_nStart(nStart), m_nEnd(nEnd) {
  if (pszText) m_sText.Set(pszText);
}

CStatementToken::~CStatementToken() = default;

// ---- Construction ----

CStatementText::CStatementText(CCnx *pCnx)
    : m_pclCnx(pCnx),
      m_text(pCnx ? pCnx->nGetStorageCodePage() : kDualTextWide, pCnx ? pCnx->nGetHostCodePage() : -1),
      m_extraSelect(m_text.nGetStorageCodePage(), m_text.nGetOutputCodePage()),
      m_working(m_text.nGetStorageCodePage(), m_text.nGetOutputCodePage()),
      m_dump(kDualTextWide, m_text.nGetOutputCodePage()),
      m_literal(m_text.nGetStorageCodePage(), m_text.nGetOutputCodePage()) {
  if (pCnx && pCnx->eGetDbmsKind() == DBMS_MYSQL) m_nOptions |= 1;
}

CStatementText::CStatementText()
    : m_text(kDualTextWide, -1), m_extraSelect(kDualTextWide, -1), m_working(kDualTextWide, -1),
      m_dump(kDualTextWide, -1), m_literal(kDualTextWide, -1) {}

// The item flag map stays null until its class arrives with the filters.
CStatementText::~CStatementText() { delete m_pItemFlagMap; }

int32_t CStatementText::nStorageCodePage() const { return m_text.nGetStorageCodePage(); }
int32_t CStatementText::nOutputCodePage() const { return m_text.nGetOutputCodePage(); }

// ---- Simple slots ----

bool CStatementText::bIsEmpty() { return m_text.bIsEmpty(); }

int CStatementText::nGetParamCount() { return m_params.nGetCount(); }

// The three parts cleared here are derived from the text and the parameters. The bindings have to
// go with the working text, because they are numbered in the order of that one expansion.
void CStatementText::Invalidate() {
  m_working.Truncate(0);
  DropBindingsFrom(0);
  m_dump.Truncate(0);
}

// Keeps the first n bindings and removes the others from the end, so no remaining entry changes
// its index. The pointer is fetched before the entry is removed, since the list's reference is
// released afterwards.
void CStatementText::DropBindingsFrom(int n) {
  while (m_bindings.nGetCount() > n) {
    const int nLast = m_bindings.nGetCount() - 1;
    CBoundParam *p = m_bindings.pPtrAt(nLast);
    m_bindings.nRemoveAt(nLast);
    CRefObject::Release(p);
  }
}

int32_t CStatementText::nReset(bool bKeepParams) {
  m_selectList.nReleaseAll();
  m_text.Truncate(0);
  Invalidate();
  // Parameters that are kept still carry their positions in the old text. Until new text is
  // appended they lie past the end, and bExpand moves such positions to the end of the text.
  if (!bKeepParams) m_params.nReleaseAll();
  m_nRowLimit = -1;
  m_nRowOffset = -1;
  return -1;
}

void CStatementText::SetRowLimit(int64_t nLimit, int64_t nOffset) {
  // An unchanged limit leaves the working text in place. A new one must clear it, because the
  // limit and offset are passed to the dialect conversion during expansion.
  if (nLimit == m_nRowLimit && nOffset == m_nRowOffset) return;
  m_nRowLimit = nLimit;
  m_nRowOffset = nOffset;
  Invalidate();
}

void CStatementText::SetStatementKind(int32_t nHostCode) {
  // Codes 1 and 2 both count as a select, and a code outside 1 to 7, such as 0, falls to
  // kStatementOther.
  switch (nHostCode) {
    case 1:
    case 2: m_nStatementKind = kStatementSelect; break;
    case 3: m_nStatementKind = kStatementUpdate; break;
    case 4: m_nStatementKind = kStatementInsert; break;
    case 5: m_nStatementKind = kStatementDelete; break;
    case 6: m_nStatementKind = kStatementKind6; break;
    case 7: m_nStatementKind = kStatementKind9; break;
    default: m_nStatementKind = kStatementOther; break;
  }
}

// ---- Building the text ----

void CStatementText::AppendText(const char16_t *pText, int n) {
  // A negative length means that the text ends with a zero and is measured here; null counts as
  // length 0 and changes nothing.
  if (n < 0) n = nLengthOf(pText);
  if (pText == nullptr || n <= 0) return;
  m_text.AppendWide(pText, n);
  // In raw mode the working text is the text itself with its parameters
  // rendered in place: a tail without parameters keeps it whole.
  if (m_bRawMode && !m_working.bIsEmpty()) {
    m_working.AppendWide(pText, n);
    // The dump shows m_text and is out of date even though the working text is not. The bindings
    // stay, since no parameter was added or moved.
    m_dump.Truncate(0);
  } else {
    Invalidate();
  }
}

void CStatementText::AppendDual(const CDualText &text) {
  if (text.bIsEmpty()) return;
  m_text.AppendDualText(text);
  Invalidate();
}

void CStatementText::AppendExtraSelect(const char16_t *pszText) {
  m_extraSelect.AppendWide(pszText, nLengthOf(pszText));
  Invalidate();
}

void CStatementText::PrependText(const char16_t *pszText) {
  const int n = nLengthOf(pszText);
  if (n == 0) return;
  const int nBefore = m_text.nGetLength();
  m_text.PrependWide(pszText, n);
  // Positions count storage units, so the shift is taken from the change in the stored length and
  // not from n. Prepending "é" to UTF-8 storage moves a parameter from 10 to 12, although n is 1.
  const int nShift = m_text.nGetLength() - nBefore;
  for (int i = 0; i < m_params.nGetCount(); ++i) {
    CStatementParam *p = m_params.pPtrAt(i);
    p->SetTextPosition(p->nGetTextPosition() + nShift);
  }
  Invalidate();
}

void CStatementText::TrimParams(int nPosition, int nFirstIndex) {
  if (nPosition >= 0 && nPosition < m_text.nGetLength()) m_text.Truncate(nPosition);
  // Runs from the end, so a removal does not shift the entries still to be visited. Given an
  // index, the parameters from that index on are dropped; otherwise position decides, and a
  // parameter exactly at the cut goes too. With a cut at 20 and parameters at 5, 20 and 30, only
  // the first remains.
  for (int i = m_params.nGetCount() - 1; i >= 0; --i) {
    CStatementParam *p = m_params.pPtrAt(i);
    const bool bDrop = nFirstIndex >= 0 ? i >= nFirstIndex : p->nGetTextPosition() >= nPosition;
    if (!bDrop) continue;
    m_params.nRemoveAt(i);
    CRefObject::Release(p);
  }
  Invalidate();
}

// Returns a borrowed pointer without a new reference; it is good only while the parameter stays in
// the list.
CStatementParam *CStatementText::pGetParam(int i) const {
  return i >= 0 && i < m_params.nGetCount() ? m_params.pPtrAt(i) : nullptr;
}

CStatementParam *CStatementText::pFindNamedParam(const char16_t *pszName) const {
  // An empty name matches nothing. Unnamed parameters are passed over by their flag, and of
  // several with the same name the first one in text order wins.
  if (pszName == nullptr || *pszName == 0) return nullptr;
  for (int i = 0; i < m_params.nGetCount(); ++i) {
    CStatementParam *p = m_params.pPtrAt(i);
    if ((p->nGetFlags() & kParamNamed) && bSameText(p->pszGetName(), pszName)) return p;
  }
  return nullptr;
}

bool CStatementText::bAddParam(CColumnValue *pBuffer, int32_t nIndex, uint32_t nFlags, CItemValueBase *pItem,
                               const char16_t *pszName, int32_t nDirection, char16_t chEscape,
                               CErrorStatus *pStatus) {
  CDriverServices *pServices = pGetDriverServices();
  // The value belongs where the text ends now. After "WHERE a=" the position is 8, and text
  // appended later comes behind the value. Appending that text before adding the parameter would
  // put the value in the wrong place.
  const int nPosition = m_text.nGetLength();
  CStatementParam *pParam = nullptr;
  try {
    pParam = pServices ? pServices->pNewQueryNode(pBuffer, nPosition, nFlags, pszName)
                       : new (std::nothrow) CStatementParam(pBuffer, nPosition, nFlags, pszName);
    if (pParam == nullptr) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    // This reference passes to the list when AppendPtr succeeds. If the append fails or a setter
    // throws, the catch below gives it back.
    pParam->AddRef();
    if (pItem) pParam->SetItem(pItem);
    pParam->SetIndex(nIndex);
    pParam->SetDirection(nDirection);
    pParam->SetEscape(chEscape);
    if (!m_params.AppendPtr(pParam)) throw std::bad_alloc();
  } catch (const std::bad_alloc &) {
    CRefObject::Release(pParam);
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  Invalidate();
  return true;
}

CStatementParam *CStatementText::pAddValueParam(const CTypedValue &value, int32_t nIndex, uint32_t nFlags,
                                                CItemValueBase *pItem, int32_t nDirection, CErrorStatus *pStatus) {
  // Wraps the host value in a column buffer that suits the item, then adds it like any other
  // parameter. The pointer returned is the list's own and carries no extra reference; null means
  // the value or the parameter could not be created.
  CColumnValue *pBuffer = pNewColumnValueFromHost(pStatus, m_pclCnx.get(), pItem, value);
  if (pBuffer == nullptr) return nullptr;
  // The parameter holds the buffer; this reference only bridges the call.
  pBuffer->AddRef();
  const bool bAdded = bAddParam(pBuffer, nIndex, nFlags, pItem, nullptr, nDirection, 0, pStatus);
  pBuffer->nRelease();
  return bAdded ? m_params.pPtrAt(m_params.nGetCount() - 1) : nullptr;
}

bool CStatementText::bAppendStatement(CStatementText &other, bool bCloneParams, CErrorStatus *pStatus) {
  if (other.m_bindings.nGetCount() > 0) {
    // An expanded text's parameters are bound already: appended, they would
    // be bound a second time.
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementTextUnit, kPlaceAppendBoundText}, m_pclCnx.get(),
                               kErrorInternal);
    return false;
  }
  const bool bSameStorage = other.nStorageCodePage() == nStorageCodePage();
  // Taken before any text is added: with 30 units here, a parameter at 8 in the other text ends up
  // at 38.
  const int nShift = m_text.nGetLength();
  CRefPtrList<CStatementParam> added(50);
  try {
    const std::u16string sOtherWide(bSameStorage ? u"" : other.m_text.pszGetWide());
    for (int i = 0; i < other.m_params.nGetCount(); ++i) {
      CStatementParam *pSource = other.m_params.pPtrAt(i);
      // Parameters of the other text are never moved under it: each one
      // here is a copy (a clone with its own value, or one sharing it).
      CStatementParam *pCopy = bCloneParams ? pSource->pClone(nullptr) : pSource->pDuplicate();
      if (pCopy == nullptr) throw std::bad_alloc();
      pCopy->AddRef();
      if (!added.AppendPtr(pCopy)) {
        pCopy->nRelease();
        throw std::bad_alloc();
      }
      if (!bCloneParams) {
        pCopy->SetIndex(pSource->nGetIndex());
        pCopy->SetDirection(pSource->nGetDirection());
        pCopy->SetUnnamedMark(pSource->nGetUnnamedMark());
      }
      int nPosition = pSource->nGetTextPosition();
      if (!bSameStorage) {
        // Other storage units: the position is recounted in this text's.
        CTextBuilder prefix;
        // The prefix up to the parameter is converted to UTF-16 and then counted in this text's
        // storage. For "é=" in wide storage the position 2 becomes 3 in UTF-8, and adding the
        // shift to the uncounted 2 would place the value inside the text before it.
        CDualText head(other.nStorageCodePage(), other.nOutputCodePage());
        AppendStorageRange(head, other.m_text, 0, nPosition);
        prefix.Append(head.pszGetWide());
        nPosition = nStorageLengthOf(prefix.pszGet(), prefix.nGetLength(), nStorageCodePage());
      }
      pCopy->SetTextPosition(nShift + nPosition);
    }
    const int nParamsBefore = m_params.nGetCount();
    const int nSelectBefore = m_selectList.nGetCount();
    bool bStored = true;
    // m_params grows only after all copies exist. If the copies went straight into it, appending a
    // text to itself would keep lengthening the list that the loop above is walking.
    for (int i = 0; i < added.nGetCount() && bStored; ++i) bStored = m_params.AppendAddRef(added.pPtrAt(i));
    // Counted first: the other text may be this one.
    const int nOtherSelect = other.m_selectList.nGetCount();
    for (int i = 0; i < nOtherSelect && bStored; ++i)
      bStored = m_selectList.AppendAddRef(other.m_selectList.pPtrAt(i));
    if (!bStored) {
      // Storing may stop halfway through either list. Both are taken back to their old counts, so
      // that no parameter or column remains for a text that is not appended; the throw then leads
      // to the one place that reports lack of memory.
      while (m_params.nGetCount() > nParamsBefore) {
        CStatementParam *p = m_params.pPtrAt(m_params.nGetCount() - 1);
        m_params.nRemoveAt(m_params.nGetCount() - 1);
        CRefObject::Release(p);
      }
      while (m_selectList.nGetCount() > nSelectBefore) {
        CBoundColumn *p = m_selectList.pPtrAt(m_selectList.nGetCount() - 1);
        m_selectList.nRemoveAt(m_selectList.nGetCount() - 1);
        CRefObject::Release(p);
      }
      throw std::bad_alloc();
    }
    m_text.AppendDualText(other.m_text);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  Invalidate();
  return true;
}

// ---- Select list and bindings ----

bool CStatementText::bAddSelectItems(CRecord &record, bool bUnqualified, CErrorStatus *pStatus) {
  for (int i = 0; i < record.nGetItemCount(); ++i) {
    CItemValueBase *pItem = record.pGetItem(i);
    // Items that cannot be written in the current mode are left out without an error. A real
    // failure ends the loop, and the items added before it stay in the text.
    if (pItem == nullptr || !pItem->bCanWrite(m_nItemMode)) continue;
    if (!bAddSelectItem(pItem, bUnqualified, pStatus)) return false;
  }
  return true;
}

bool CStatementText::bAddSelectItem(CItemValueBase *pItem, bool bUnqualified, CErrorStatus *pStatus) {
  if (pItem == nullptr) return false;
  const char16_t *pszSelect = pItem->pszGetSelectText(bUnqualified, pStatus);
  if (pszSelect == nullptr) return false;
  const int nBefore = m_text.nGetLength();
  try {
    // The comma depends on the select list and not on the text, so the first column can follow a
    // "SELECT " already written. Text and list must grow together, because the list tells which
    // column belongs to which item.
    if (m_selectList.nGetCount() > 0) AppendText(u",", 1);
    AppendText(pszSelect);
    if (!bAddSelectEntry(pItem)) throw std::bad_alloc();
  } catch (const std::bad_alloc &) {
    // The comma and the column may already be in the text when the entry fails. They are cut off
    // again, otherwise the query would return a column that no entry receives.
    m_text.Truncate(nBefore);
    Invalidate();
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  return true;
}

bool CStatementText::bAddSelectEntry(CItemValueBase *pItem) {
  if (!bKeepNewEntry(m_selectList,
                     new (std::nothrow) CBoundColumn(pItem, nullptr, pItem ? pItem->pGetValueBuffer() : nullptr)))
    return false;
  Invalidate();
  return true;
}

bool CStatementText::bAppendCount(CColumnValue *pBuffer) {
  // The count is one more column of the same list, so it may follow ordinary items. Nothing is
  // undone here on failure; bSelectCount does that for its own call.
  if (m_selectList.nGetCount() > 0) AppendText(u",", 1);
  AppendText(kCountSelectText);
  return bAddCountEntry(pBuffer);
}

bool CStatementText::bAddCountEntry(CColumnValue *pBuffer) {
  if (!bKeepNewEntry(m_selectList, new (std::nothrow) CBoundColumn(nullptr, kCountSelectText, pBuffer))) return false;
  Invalidate();
  return true;
}

bool CStatementText::bSelectCount(CErrorStatus *pStatus) {
  CColumnValue *pBuffer = pNewTypedColumnValue(pStatus, m_pclCnx.get(), nullptr, kHostInt4);
  if (pBuffer == nullptr) return false;
  // Keeps the new buffer alive through the call and frees it if no list entry has taken a
  // reference by the end.
  RefPtr<CColumnValue> hold(pBuffer);
  const int nBefore = m_text.nGetLength();
  bool bDone = false;
  try {
    bDone = bAppendCount(pBuffer);
  } catch (const std::bad_alloc &) {
    bDone = false;
  }
  if (!bDone) {
    m_text.Truncate(nBefore);
    Invalidate();
    CErrorStatus::AddOutOfMemory(pStatus);
  }
  return bDone;
}

int CStatementText::nAddParamBinding(CStatementParam *pParam) {
  // Numbers start at 1 and follow the order of rendering. They come from the count, so after
  // DropBindingsFrom(2) the next binding is 3 and no gap appears.
  const int nNumber = m_bindings.nGetCount() + 1;
  return bKeepNewEntry(m_bindings, new (std::nothrow) CBoundParam(nNumber, pParam)) ? nNumber : -1;
}

bool CStatementText::bEscapeForLike(CSharedString &out, const char16_t *pText, int n, CErrorStatus *pStatus) {
  if (n < 0) n = nLengthOf(pText);
  try {
    CTextBuilder tb;
    // The qualifier is needed: inside the class the plain name would find this member and not the
    // free function. A false from the helper is passed on without another error, while a failed
    // copy or allocation goes on to the report below.
    if (!rurir::bEscapeForLike(*m_pclCnx, tb, pText, n, pStatus)) return false;
    if (out.nSetN(tb.pszGet(), tb.nGetLength()) == 0) return true;
  } catch (const std::bad_alloc &) {
  }
  CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementTextUnit, kPlaceEscapeForLikeReserve}, m_pclCnx.get(),
                             kErrorInternal);
  return false;
}

// ---- Dump ----

const CDualText &CStatementText::Dump() {
  // Kept until a change clears it. It shows the text without values, followed by the parameters
  // with their types and contents, so it can be read without expanding the query.
  if (!m_dump.bIsEmpty()) return m_dump;
  CTextBuilder tb;
  // A failure while building keeps what was built so far.
  try {
    tb.Append(pszGetDumpLabel(kLabelQueryText));
    tb.Append(m_text.pszGetWide());
    tb.Append(u"\r\n");
    tb.Append(pszGetDumpLabel(kLabelParameterCount));
    tb.Append(u"=");
    tb.AppendInt64(m_params.nGetCount());
    tb.Append(u"\r\n");
    for (int i = 0; i < m_params.nGetCount(); ++i) {
      CStatementParam *pParam = m_params.pPtrAt(i);
      tb.Append(pszGetDumpLabel(kLabelParameter));
      tb.Append(u" ");
      tb.AppendInt64(i);
      tb.Append(u" :\t");
      if (pParam->nGetFlags() & kParamCursor) {
        tb.Append(u" = <cursor parameter");
      } else {
        // The value is read into a local, so the conversion to text for the dump works on that
        // copy. A parameter without a readable value is listed with type 0 and the
        // conversion-failed label.
        CTypedValue value;
        CColumnValue *pBuffer = pParam->pGetValueBuffer();
        const bool bRead = pBuffer != nullptr && pBuffer->bGetValue(value);
        tb.Append(pszGetDumpLabel(kLabelHostType));
        tb.AppendInt64(bRead ? value.nGetType() : 0);
        tb.Append(u" = <");
        const char16_t *pszText = nullptr;
        // Binary content is shown by its size only, since it has no text form to print.
        if (bRead && value.nGetType() == kHostMemRef) {
          int nSize = 0;
          value->nGetDataSize(&nSize);
          tb.Append(u"Buffer, size = ");
          tb.AppendInt64(nSize);
        } else if (bRead && value.nConvertTo(kHostTextZ) < abi::kHostFailureFloor &&
                   value.nGetTextPtr(&pszText) < abi::kHostFailureFloor && pszText != nullptr) {
          tb.Append(pszText);
        } else {
          tb.Append(pszGetDumpLabel(kLabelConversionFailed));
        }
      }
      tb.Append(u">\r\n");
    }
  } catch (...) {
  }
  try {
    m_dump.Truncate(0);
    m_dump.AppendWide(tb.pszGet(), tb.nGetLength());
  } catch (...) {
    // A partly written dump would count as complete on the next call, because any text in m_dump
    // is returned as it is. Emptied, it will be built again.
    m_dump.Truncate(0);
  }
  return m_dump;
}

// ---- Expansion ----

const char16_t *CStatementText::pszGetExpandedText(CErrorStatus *pStatus) {
  const CDualText *p = pGetExpanded(-1, pStatus);
  return p ? p->pszGetWide() : nullptr;
}

const char16_t *CStatementText::pszGetExpandedText0(CErrorStatus *pStatus) {
  const CDualText *p = pGetExpanded(0, pStatus);
  return p ? p->pszGetWide() : nullptr;
}

const CDualText *CStatementText::pGetExpanded(int32_t nMode, CErrorStatus *pStatus) {
  // A working text that is still there is returned whatever mode is asked for. The pointer refers
  // to the member itself and its content lasts until the next change to the query.
  if (m_working.bIsEmpty() && !bExpand(nMode, pStatus)) return nullptr;
  return &m_working;
}

bool CStatementText::bExpand(int32_t nMode, CErrorStatus *pStatus) {
  // Remembered so that a failure removes just the bindings of this run and leaves those that
  // existed before it.
  const int nBindingsBefore = m_bindings.nGetCount();
  // The conversion works with a copy that is stored back at the very end, so a failed expansion
  // leaves m_nRowLimit as it was.
  int64_t nRowLimit = m_nRowLimit;
  m_working.Truncate(0);
  bool bDone = false;
  try {
    // One blank between pieces and rendered values, never two.
    auto separate = [this](char16_t chNext) {
      if (!m_working.bIsEmpty() && !bIsSqlBlank(chLastOf(m_working)) && !bIsSqlBlank(chNext))
        m_working.AppendWide(u" ", 1);
    };
    const int nLength = m_text.nGetLength();
    int nFrom = 0;
    bDone = true;
    // Copies the text up to each parameter, then the rendered value. With "a= AND b=", the value 5
    // at position 2 and 7 at position 9, the steps give "a= 5", then "a= 5 AND b= 7". The list
    // must be in text order for this single pass to work.
    for (int i = 0; i < m_params.nGetCount() && bDone; ++i) {
      CStatementParam *pParam = m_params.pPtrAt(i);
      int nAt = pParam->nGetTextPosition();
      // A position before the part already copied is raised to nFrom, so no text appears twice;
      // one past the end is lowered to the length. Several parameters at one position are rendered
      // in list order.
      if (nAt < nFrom) nAt = nFrom;
      if (nAt > nLength) nAt = nLength;
      if (nAt > nFrom) {
        separate(chStorageAt(m_text, nFrom));
        AppendStorageRange(m_working, m_text, nFrom, nAt);
      }
      nFrom = nAt;
      // The letter stands for a value that is not rendered yet and is assumed not to begin with a
      // blank.
      separate(u'x');
      bDone = bAppendParamValue(*pParam, nMode, pStatus);
    }
    if (bDone && nLength > nFrom) {
      separate(chStorageAt(m_text, nFrom));
      AppendStorageRange(m_working, m_text, nFrom, nLength);
    }
    if (bDone) {
      const int32_t nDialect = m_pclCnx->eGetDbmsKind();
      // Dialects from DBMS_ORACLE to DBMS_KIND3 get LIMIT turned into TOP, and the next branch
      // does the reverse. The test depends on the numeric order of the kinds, so a new kind
      // numbered inside the range is converted too. Kinds in neither branch keep the text as it
      // is.
      if (nDialect >= DBMS_ORACLE && nDialect <= DBMS_KIND3) {
        // A LIMIT outside literals can only come from the pieces.
        if (bTextMayHoldLimit()) ConvertLimitToTop(*m_pclCnx, m_working, m_bRawMode != 0);
      } else if (nDialect == DBMS_MYSQL || nDialect == DBMS_KIND6) {
        ConvertTopToLimit(*m_pclCnx, m_working, m_bRawMode != 0, nRowLimit, m_nRowOffset);
      }
    }
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    bDone = false;
  }
  if (!bDone) {
    // Nothing of a failed expansion stays behind for the next call.
    m_working.Truncate(0);
    DropBindingsFrom(nBindingsBefore);
    return false;
  }
  m_nRowLimit = nRowLimit;
  return true;
}

bool CStatementText::bTextMayHoldLimit() const {
  auto scan = [](const auto *p, int n) {
    for (int i = 0; i + 5 <= n; ++i) {
      // Setting bit 0x20 folds ASCII capitals to small letters, so "LIMIT" and "Limit" both match.
      // This is a quick filter: a name such as "climit" also passes, which merely costs a call to
      // the real conversion.
      if ((p[i] | 0x20) == 'l' && (p[i + 1] | 0x20) == 'i' && (p[i + 2] | 0x20) == 'm' &&
          (p[i + 3] | 0x20) == 'i' && (p[i + 4] | 0x20) == 't')
        return true;
    }
    return false;
  };
  const int n = m_text.nGetLength();
  return m_text.bIsWideStorage() ? scan(m_text.GetWideBuilder().pGetData(), n)
                                 : scan(m_text.GetNarrowBuilder().pGetData(), n);
}

int CStatementText::nWideIndexOf(int nStoragePosition) const {
  // Turns a storage position into an index of the UTF-16 form by converting the text before it. In
  // UTF-8 the position 3 after "é=" becomes 2; wide storage needs no conversion.
  if (m_text.bIsWideStorage()) return nStoragePosition;
  CDualText head(m_text.nGetStorageCodePage(), m_text.nGetOutputCodePage());
  AppendStorageRange(head, m_text, 0, nStoragePosition);
  return nLengthOf(head.pszGetWide());
}

bool CStatementText::bAppendParamValue(CStatementParam &param, int32_t nMode, CErrorStatus *pStatus) {
  const uint32_t nFlags = param.nGetFlags();
  if (nFlags & kParamFileValue) {
    // A file that cannot be read fails the statement: its name is no value.
    if (!param.bLoadFileValue(pStatus)) {
      // An error is added only when the load left none, so the specific reason is not buried under
      // a general one.
      if (pStatus == nullptr || pStatus->bIsEmpty())
        CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementTextUnit, kPlaceFileLoadFailed}, m_pclCnx.get(),
                                   kErrorInternal);
      return false;
    }
  }
  int32_t nSourceType = 0;
  int32_t nSqlType = 0;
  param.bGetValueType(&nSourceType, &nSqlType);
  // Applies only when neither type is known for the file's value; a type that came with the
  // parameter takes priority.
  if ((nFlags & kParamFileValue) && nSourceType == 0 && nSqlType == 0) nSourceType = (nFlags & kParamFileAsText) ? 15 : 18;
  if (nFlags & kParamLikePattern) {
    // The LIKE code looks at the query in its UTF-16 form around the parameter, so the storage
    // position has to be translated first.
    int nPosition = nWideIndexOf(param.nGetTextPosition());
    return bAppendLikeValue(param, nSourceType, nSqlType, nPosition, pStatus);
  }
  return bAppendValue(param, nSourceType, nSqlType, pStatus);
}

bool CStatementText::bAppendValue(CStatementParam &param, int32_t nSourceType, int32_t nSqlType,
                                  CErrorStatus *pStatus) {
  // Must run before the value is read below, because a named parameter may still have to be
  // adapted to the type it is used with.
  if ((param.nGetFlags() & kParamNamed) && !bAdaptNamedParam(param, pStatus)) return false;
  CColumnValue *pBuffer = param.pGetValueBuffer();
  CTypedValue value;
  if (pBuffer == nullptr || !pBuffer->bGetValue(value, pStatus)) {
    if (pStatus == nullptr || pStatus->bIsEmpty())
      CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementTextUnit, kPlaceValueUnreadable}, m_pclCnx.get(),
                                 kErrorInternal);
    return false;
  }
  int32_t nColumnType = nSourceType;
  int32_t nSize = 0;
  if (abi::IHostColumnDesc *pColumn = param.pGetColumn()) {
    // The type found by the caller goes first, and the column's type only fills in for 0. The size
    // comes from the column, and from the item only when there is no column; with neither it stays
    // 0.
    if (nColumnType == 0) nColumnType = pColumn->nGetType();
    nSize = pColumn->nGetSize();
  } else if (CItemValueBase *pItem = param.pGetItem()) {
    nSize = pItem->nGetSize();
  }
  // One literal buffer serves all parameters, so it is set up again for each, in this text's code
  // pages. Rendering into it first also keeps a failed value out of the working text.
  m_literal.Reinit(nStorageCodePage(), nOutputCodePage());
  if (!m_pclCnx->bFormatLiteral(pStatus, m_literal, value, nColumnType, nSize, false)) return false;
  AppendSpliced(m_working, m_literal);
  return true;
}

bool CStatementText::bAppendLikeValue(CStatementParam &param, int32_t nSourceType, int32_t nSqlType, int &nPosition,
                                      CErrorStatus *pStatus) {
  CTypedValue pattern;
  int32_t nLiteralType = 0;
  // The pattern is built as a value first, because that step also decides the literal type used
  // for writing it. Unlike a plain value, the size is taken from a column alone.
  if (!bMakeLikePattern(*m_pclCnx, pStatus, param, nSourceType, pattern, nLiteralType)) return false;
  int32_t nSize = 0;
  if (abi::IHostColumnDesc *pColumn = param.pGetColumn()) nSize = pColumn->nGetSize();
  return bAppendPattern(param, pattern, nLiteralType, nSize, nPosition, pStatus);
}

bool CStatementText::bAppendPattern(CStatementParam &param, const CTypedValue &pattern, int32_t nColumnType,
                                    int32_t nSize, int &nPosition, CErrorStatus *pStatus) {
  // A local literal is filled and spliced in as a whole, so a pattern that cannot be written
  // leaves the working text unchanged.
  CDualText literal(nStorageCodePage(), nOutputCodePage());
  const bool bEscaped = (param.nGetFlags() & kParamLikeEscaped) != 0;
  if (!bAppendPatternLiteral(*m_pclCnx, pStatus, literal, pattern, nColumnType, nSize, param.chGetEscape(), bEscaped,
                             m_text.pszGetWide(), nPosition))
    return false;
  AppendSpliced(m_working, literal);
  return true;
}

bool CStatementText::bAppendEscapeClause(CStatementParam &param, const char16_t *pszPattern, int &nPosition) {
  try {
    AppendEscapeClause(*m_pclCnx, m_working, param.chGetEscape(), pszPattern, m_text.pszGetWide(), nPosition);
  } catch (const std::bad_alloc &) {
    // There is no status to write to here, so the caller must report the failure itself.
    return false;
  }
  return true;
}

// ---- Copying ----

bool CStatementText::bCopyFrom(const CStatementText &source, void *pCloneMap) {
  // Needed because copying begins with nReset: a copy onto itself would first empty its own
  // source.
  if (&source == this) return true;
  try {
    CopyOrThrow(source, pCloneMap);
    return true;
  } catch (...) {
    // By then this text may already have been reset and partly filled, so after false it must not
    // be used as a copy of the source or as its former self.
    return false;
  }
}

void CStatementText::CopyOrThrow(const CStatementText &source, void *pCloneMap) {
  // Bindings name parameters: both must go through one map.
  std::unique_ptr<CHashMap> pOwnMap;
  if (pCloneMap == nullptr) {
    // The map lives until the end of this function. Without it a binding would clone its parameter
    // a second time and refer to a copy that is not in m_params.
    pOwnMap.reset(new CHashMap(17));
    pCloneMap = pOwnMap.get();
  }
  // Entered before any member is copied, so that a clone made below can find this text when it
  // meets a reference to the source.
  RecordClonePair(pCloneMap, &source, this);
  nReset(false);
  m_pclCnx.reset(source.m_pclCnx.get());
  // The code pages are taken over while the texts are empty. The text then arrives in the same
  // storage units as in the source, and parameter positions counted in those units still fit.
  m_text.Reinit(source.m_text.nGetStorageCodePage(), source.m_text.nGetOutputCodePage());
  m_extraSelect.Reinit(source.m_extraSelect.nGetStorageCodePage(), source.m_extraSelect.nGetOutputCodePage());
  m_working.Reinit(source.m_working.nGetStorageCodePage(), source.m_working.nGetOutputCodePage());
  m_dump.Reinit(kDualTextWide, source.m_dump.nGetOutputCodePage());
  m_text.AppendDualText(source.m_text);
  m_extraSelect.AppendDualText(source.m_extraSelect);
  for (int i = 0; i < source.m_params.nGetCount(); ++i) {
    CStatementParam *p = pTakeThroughMap(pCloneMap, source.m_params.pPtrAt(i),
                                         [&](CStatementParam *s) { return s->pClone(pCloneMap); });
    if (!m_params.AppendAddRef(p)) throw std::bad_alloc();
  }
  m_bRawMode = source.m_bRawMode;
  m_nStatementKind = source.m_nStatementKind;
  m_pQueryDesc.reset(source.m_pQueryDesc.get());
  m_bValueCheck = source.m_bValueCheck;
  m_nOptions = source.m_nOptions;
  m_bReverseOrder = source.m_bReverseOrder;
  m_nItemMode = source.m_nItemMode;
  m_nRowLimit = source.m_nRowLimit;
  m_nRowOffset = source.m_nRowOffset;
  for (int i = 0; i < source.m_selectList.nGetCount(); ++i) {
    CBoundColumn *p = pTakeThroughMap(pCloneMap, source.m_selectList.pPtrAt(i),
                                      [&](CBoundColumn *s) { return s->pClone(pCloneMap); });
    if (!m_selectList.AppendAddRef(p)) throw std::bad_alloc();
  }
  // The working text and the bindings of its expansion go together.
  for (int i = 0; i < source.m_bindings.nGetCount(); ++i) {
    CBoundColumn *p = pTakeThroughMap(pCloneMap, static_cast<CBoundColumn *>(source.m_bindings.pPtrAt(i)),
                                      [&](CBoundColumn *s) { return s->pClone(pCloneMap); });
    // The clone is made through the base class, so the cast back depends on a bound parameter
    // cloning itself as a CBoundParam.
    if (!m_bindings.AppendAddRef(static_cast<CBoundParam *>(p))) throw std::bad_alloc();
  }
  // Nothing after this may call Invalidate: the copied working text and its bindings are complete
  // and spare the copy an expansion of its own.
  m_working.AppendDualText(source.m_working);
  m_nHostCopied = source.m_nHostCopied;
  m_sHostOrderBy.SetString(source.m_sHostOrderBy);
  m_bWrappedQuery = source.m_bWrappedQuery;
  m_sOuterOrderBy.SetString(source.m_sOuterOrderBy);
  m_bColumnsByTable = source.m_bColumnsByTable;
}

CStatementText *CStatementText::pClone(void *pCloneMap) {
  // Starts without a connection and with wide storage; bCopyFrom brings in the source's connection
  // and code pages.
  CStatementText *pCopy = new (std::nothrow) CStatementText();
  return pFinishClone(pCopy, pCloneMap, this, [&] { return pCopy->bCopyFrom(*this, pCloneMap); });
}

// ---- Hooks of the translation ----

bool CStatementText::bNeedsDateExpression(int32_t nClause, int32_t nColumnType, int32_t nOperator, void *) {
  // Operator 33 and all column types except 11, 14 and 24 are settled here. Type 11 has an extra
  // rule when the connection cannot compare times natively: any clause from kTokenWhere to
  // kTokenOrderBy then needs the expression. For example, type 14 with operator 10 gives false and
  // with operator 15 true, while type 11 under the extra rule gives true for both.
  if (nOperator == 33) return false;
  if (nColumnType != 11 && nColumnType != 14 && nColumnType != 24) return false;
  const bool bTimeRule = nColumnType == 11 && !m_pclCnx->bNativeTimeCompare();
  if (bTimeRule && nClause >= kTokenWhere && nClause <= kTokenOrderBy) return true;
  if ((nOperator >= 9 && nOperator <= 14) || nOperator == 22 || nOperator == 23) return bTimeRule;
  return (nOperator >= 15 && nOperator <= 21) || nOperator == 32 || (nOperator >= 42 && nOperator <= 46) ||
         (nOperator >= 50 && nOperator <= 57);
}

bool CStatementText::bAppendDateExpression(abi::IHostColumnDesc *pColumn, const char16_t *pszTable,
                                           const char16_t *pszColumn, CDualText &out, CErrorStatus *pStatus) {
  CTextBuilder name;
  // The table part is optional and the names are joined exactly as passed, so any quoting must
  // already be in them. Without a column description, type and size go on as 0.
  if (pszTable && *pszTable) {
    name.Append(pszTable);
    name.Append(u".");
  }
  name.Append(pszColumn ? pszColumn : u"");
  const int32_t nType = pColumn ? pColumn->nGetType() : 0;
  const int32_t nSize = pColumn ? pColumn->nGetSize() : 0;
  return m_pclCnx->bFormatDateExpression(pStatus, out, name.pszGet(), nType, nSize);
}

void CStatementText::RaiseMissingRenderer(CErrorStatus *pStatus) const {
  CErrorStatus::AddErrorById(pStatus, 7, IEPlace{kStatementTextUnit, kPlaceTokenWithoutRenderer}, m_pclCnx.get(),
                             kErrorUnsupported);
}

// Returns false and leaves the status alone, so a caller that needs a reason has to add one.
bool CStatementText::bBuildProcedureCall(CQueryDesc *, const CStatementTokenList &, CErrorStatus *) { return false; }

namespace {
void CopyMarkerEnd(char16_t *pBuffer, int nSize, const char16_t *pszEnd) {
  if (pBuffer == nullptr || nSize <= 0) return;
  // One place is kept for the closing zero. With a size of 2 the buffer receives "{" and the zero,
  // with a size of 1 just an empty string, and without a buffer or size nothing is written.
  int i = 0;
  for (; pszEnd[i] && i < nSize - 1; ++i) pBuffer[i] = pszEnd[i];
  pBuffer[i] = 0;
}
}  // namespace

void CStatementText::GetParamPrefix(char16_t *pBuffer, int nSize) { CopyMarkerEnd(pBuffer, nSize, u"{"); }

void CStatementText::GetParamSuffix(char16_t *pBuffer, int nSize) { CopyMarkerEnd(pBuffer, nSize, u"}"); }

void CStatementText::MapName(const char16_t *pszName, CTString &sOut) { sOut.Set(pszName ? pszName : u""); }

bool CStatementText::bIsValueCheckEnabled(CQueryDesc *, void *, void *, int32_t nClause) {
  if (m_bValueCheck == 0) return false;
  // With the check switched on, the one exception is the select list of a select whose options
  // contain bit 2: options 3 skip the check there, options 1 do not.
  return !(nClause == kTokenSelectList && (m_nOptions & 2) && m_nStatementKind == kStatementSelect);
}

// ---- Item flag map ----

bool CStatementText::bCreateItemFlagMap(CErrorStatus *pStatus) {
  // A second call keeps the existing map with its content. The destructor deletes it, and
  // CopyOrThrow does not take it over, so a copied text has to create its own.
  if (m_pItemFlagMap != nullptr) return true;
  m_pItemFlagMap = new (std::nothrow) CItemFlagMap();
  if (m_pItemFlagMap != nullptr) return true;
  CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementTextUnit, kPlaceItemFlagMapAlloc}, m_pclCnx.get(),
                             kErrorInternal);
  return false;
}

}  // namespace rurir
