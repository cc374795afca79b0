// CStatementText over a host's query: raw text with its named markers, the
// token collection of a translation, the adaptation of named parameters to
// the host's declarations and the rest of the host text. Host positions (UTF-16
// units of the host's text) become statement positions (storage units) as the
// host text is copied in.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "foundation/TextUtils.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/CopyProtocol.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/NamedMarkers.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlaccess/StatementText.h"
#include "values/ColumnValue.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

int nLengthOf(const char16_t *p) { return p ? static_cast<int>(std::char_traits<char16_t>::length(p)) : 0; }

bool bIsWideTextType(int n) { return n == 16 || n == 20 || n == 81 || n == 110; }

struct DeclaredParam {
  const char16_t *pszName = nullptr;
  int32_t nHostType = 0;
  bool bOutputOnly = false;
};

int nDeclaredCount(const CQueryDesc *pDesc) { return pDesc ? pDesc->nGetDeclaredParamCount() : 0; }

bool bGetDeclared(const CQueryDesc *pDesc, int i, DeclaredParam &out) {
  return pDesc->bGetDeclaredParam(i, out.pszName, out.nHostType, out.bOutputOnly) && out.pszName != nullptr;
}

// The host's declaration of the name (compared through the host).
bool bFindDeclared(const CQueryDesc *pDesc, const char16_t *pszName, DeclaredParam &out) {
  const int n = nDeclaredCount(pDesc);
  for (int i = 0; i < n; ++i)
    if (bGetDeclared(pDesc, i, out) && nHostCompareNoCase(out.pszName, pszName) == 0) return true;
  return false;
}

bool bIsWordAt(const char16_t *p, int n, int i, const char16_t *pszWord) {
  const int nWord = nLengthOf(pszWord);
  if (n - i < nWord) return false;
  for (int k = 0; k < nWord; ++k) {
    char16_t ch = p[i + k];
    if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - 32);
    if (ch != pszWord[k]) return false;
  }
  return i + nWord == n || bIsSqlBlank(p[i + nWord]);
}

// SET, one name, "=", one value; blanks and final ";" allowed, nothing else.
bool bIsSingleAssignment(const char16_t *p, int n) {
  while (n > 0 && (bIsSqlBlank(p[n - 1]) || p[n - 1] == u';')) --n;
  int i = 0;
  while (i < n && bIsSqlBlank(p[i])) ++i;
  if (!bIsWordAt(p, n, i, u"SET")) return false;
  i += 3;
  while (i < n && bIsSqlBlank(p[i])) ++i;
  const int nName = i;
  while (i < n && !bIsSqlBlank(p[i]) && p[i] != u'=' && p[i] != u',') ++i;
  if (i == nName) return false;
  while (i < n && bIsSqlBlank(p[i])) ++i;
  if (i >= n || p[i] != u'=') return false;
  ++i;
  while (i < n && bIsSqlBlank(p[i])) ++i;
  if (i >= n) return false;
  if (p[i] == u'\'') {
    ++i;
    while (i < n) {
      if (p[i] == u'\'') {
        if (i + 1 < n && p[i + 1] == u'\'') {
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      ++i;
    }
  } else {
    while (i < n && !bIsSqlBlank(p[i]) && p[i] != u',') ++i;
  }
  return i == n;
}

// Where a WHERE must go: before the first GROUP BY, HAVING or ORDER BY token,
// else at the end.
int nWhereInsertPosition(const CStatementTokenList &tokens, int nTextLength) {
  int nAt = nTextLength;
  for (int i = 0; i < tokens.nGetCount(); ++i) {
    const CStatementToken *p = tokens.pPtrAt(i);
    if ((p->nGetKind() == kTokenGroupBy || p->nGetKind() == kTokenHaving || p->nGetKind() == kTokenOrderBy) &&
        p->nGetStart() < nAt)
      nAt = p->nGetStart();
  }
  return nAt;
}

bool bAppendToken(CStatementTokenList &tokens, int32_t nKind, int32_t nStart, int32_t nEnd,
                  const char16_t *pszText = nullptr) {
  return bKeepNewEntry(tokens, new (std::nothrow) CStatementToken(nKind, nStart, nEnd, pszText));
}

// The order of a wrapped query stays inside its brackets only where it
// chooses the rows: with a row limit, or with OFFSET behind it.
bool bOrderChoosesRows(CCnx &cnx, CQueryDesc &query, const char16_t *pszHost, int nHost, int nOrder) {
  if (query.bHasRowLimit(cnx)) return true;
  return nOrder >= 0 && nFindTopLevelKeyword(cnx, pszHost, nHost, u"OFFSET") > nOrder;
}

bool bIsNameChar(char16_t ch) {
  return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') || ch == u'_' ||
         ch == u'@' || ch == u'#' || ch == u'$' || ch >= 0x80;
}

// The items of an ORDER BY clause (its keyword first), split at its
// top-level commas, up to what ends the clause.
std::vector<std::u16string> OrderItemsOf(const char16_t *p, int n) {
  std::vector<std::u16string> items;
  int i = 0;
  while (i < n && !bIsSqlBlank(p[i])) ++i;  // ORDER
  while (i < n && bIsSqlBlank(p[i])) ++i;
  while (i < n && !bIsSqlBlank(p[i])) ++i;  // BY
  int nStart = i;
  int nDepth = 0;
  for (; i < n; ++i) {
    const char16_t ch = p[i];
    if (ch == u'\'' || ch == u'"' || ch == u'[') {
      i = nSkipQuoted(p, n, i, ch == u'[' ? u']' : ch) - 1;
    } else if (ch == u'(') {
      ++nDepth;
    } else if (ch == u')') {
      --nDepth;
    } else if (nDepth == 0 && ch == u',') {
      items.emplace_back(p + nStart, p + i);
      nStart = i + 1;
    } else if (nDepth == 0 && (ch == u';' || ((i == 0 || !bIsNameChar(p[i - 1])) &&
                                               (bIsWordAt(p, n, i, u"OFFSET") || bIsWordAt(p, n, i, u"FOR") ||
                                                bIsWordAt(p, n, i, u"OPTION"))))) {
      break;
    }
  }
  items.emplace_back(p + nStart, p + i);
  return items;
}

// The word ending an item (ASC or DESC, any case) taken off it.
bool bTakeDirection(std::u16string &item, const char16_t *pszWord) {
  const int nWord = nLengthOf(pszWord);
  const int n = static_cast<int>(item.size());
  if (n <= nWord || bIsNameChar(item[n - nWord - 1])) return false;
  if (!bIsWordAt(item.data(), n, n - nWord, pszWord)) return false;
  item.resize(n - nWord);
  return true;
}

std::u16string Trimmed(const std::u16string &s) {
  size_t b = 0, e = s.size();
  while (b < e && bIsSqlBlank(s[b])) ++b;
  while (e > b && bIsSqlBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The column a sort item names (the last part of a dotted name, without
// its quotes); empty when the item is not a name.
std::u16string NamedColumnOf(const std::u16string &item) {
  const char16_t *p = item.data();
  const int n = static_cast<int>(item.size());
  std::u16string last;
  int i = 0;
  for (;;) {
    last.clear();
    if (i < n && (p[i] == u'"' || p[i] == u'[')) {
      const char16_t chClose = p[i] == u'[' ? u']' : u'"';
      const int nEnd = nSkipQuoted(p, n, i, chClose);
      if (nEnd > n || p[nEnd - 1] != chClose || nEnd - i < 3) return u"";
      for (int k = i + 1; k < nEnd - 1; ++k) {
        last += p[k];
        if (p[k] == chClose) ++k;
      }
      i = nEnd;
    } else {
      const int nStart = i;
      while (i < n && bIsNameChar(p[i])) ++i;
      if (i == nStart) return u"";
      last.assign(p + nStart, p + i);
    }
    if (i == n) return last;
    if (p[i] != u'.') return u"";
    ++i;
  }
}

int nOrdinalOf(const std::u16string &item) {
  if (item.empty() || item.size() > 4) return 0;
  int n = 0;
  for (char16_t ch : item) {
    if (ch < u'0' || ch > u'9') return 0;
    n = n * 10 + (ch - u'0');
  }
  return n;
}

// One item of an order written behind the brackets: the entry's ordinal or
// its column, as the connection writes them.
void AppendOuterOrderItem(CTString &sOrder, bool bFirst, bool bOrdinals, int nEntry, const char16_t *pszQuoted,
                          bool bDescending) {
  if (!bFirst) sOrder.Append(u",");
  if (bOrdinals)
    sOrder.Append(CTString(kFormatted, u" %d ", nEntry + 1).pszGet());
  else
    sOrder.Append(pszQuoted);
  if (bDescending) sOrder.Append(u" DESC");
}

}  // namespace

const char16_t *CStatementText::pszGetHostText(int *pnLength) const {
  const char16_t *psz = m_pQueryDesc ? m_pQueryDesc->pszGetSqlText() : u"";
  if (pnLength) *pnLength = nLengthOf(psz);
  return psz;
}

bool CStatementText::bSetRawText(CQueryDesc *pQueryDesc, CStatementText *pFilter, int32_t nOptions,
                                 const char16_t *pszExtra, CErrorStatus *pStatus) {
  // A failure takes back what this call wrote: no half-built statement.
  const int nText = m_text.nGetLength();
  const int nParams = m_params.nGetCount();
  const bool bDone = bSetRawTextOrKeep(pQueryDesc, pFilter, nOptions, pszExtra, pStatus);
  m_bWrappedQuery = 0;
  if (bDone) return true;
  TrimParams(nText, nParams);
  return false;
}

bool CStatementText::bSetRawTextOrKeep(CQueryDesc *pQueryDesc, CStatementText *pFilter, int32_t nOptions,
                                       const char16_t *pszExtra, CErrorStatus *pStatus) {
  if (nOptions & kRawOption1) nOptions |= kRawModeOption;
  const bool bRaw = (nOptions & kRawModeOption) != 0;
  if (bRaw) {
    m_bRawMode = 1;
    m_nItemMode = 3;
  }
  m_pQueryDesc.reset(pQueryDesc);
  m_sHostOrderBy.Set(u"");
  m_sOuterOrderBy.Set(u"");
  if (bRaw || !pQueryDesc) m_bWrappedQuery = 0;
  Invalidate();
  int nHost = 0;
  const char16_t *pszHost = pszGetHostText(&nHost);
  if (!bRaw && m_nStatementKind == kStatementNone && pQueryDesc) {
    const int32_t nKind = pQueryDesc->nGetQueryKind();
    if (nKind >= abi::kHostQuerySelect && nKind <= abi::kHostQueryDelete) SetStatementKind(nKind);
  }
  if (bRaw && bIsSingleAssignment(pszHost, nHost)) m_nStatementKind = kStatementAssignment;

  std::vector<std::u16string> found;
  if (!bTranslateInto(pQueryDesc, pFilter, nOptions, found, pStatus)) return false;
  if (pQueryDesc && pQueryDesc->bIsProcedureCall()) return true;

  if (bRaw && !(nOptions & (kRawSkipNamedScan | kRawSkipDeclaredCheck))) {
    const int nDeclared = nDeclaredCount(pQueryDesc);
    for (int i = 0; i < nDeclared; ++i) {
      DeclaredParam declared;
      if (!bGetDeclared(pQueryDesc, i, declared)) continue;
      const bool bFound = std::any_of(found.begin(), found.end(), [&](const std::u16string &s) {
        return nHostCompareNoCase(s.c_str(), declared.pszName) == 0;
      });
      if (!bFound) {
        CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementTextUnit, kPlaceDeclaredParamMissing},
                                   m_pclCnx.get(), kErrorDeclaredParamMissing,
                                   CMessageArgs(declared.pszName, pszHost));
        return false;
      }
    }
  }

  // The rest of the host text. A raw read leaves its ORDER BY to the
  // framework, which writes the key's order; the host's is kept aside for a
  // read without one. So does a wrapped query whose order its parse did not
  // give as a clause.
  int nEnd = nHost;
  if (m_bWrappedQuery) {
    try {
      if (!bBuildOuterOrderBy(*pQueryDesc)) throw std::bad_alloc();
    } catch (const std::bad_alloc &) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
  }
  const int nOrder = (bRaw || m_bWrappedQuery) && pszExtra == nullptr
                         ? nFindTopLevelKeyword(*m_pclCnx, pszHost, nHost, u"ORDER BY")
                         : -1;
  // An order that chooses the rows (TOP, OFFSET) stays where it is, raw too.
  if (nOrder >= 0 && !bOrderChoosesRows(*m_pclCnx, *pQueryDesc, pszHost, nHost, nOrder)) {
    if (nOrder >= m_nHostCopied) {
      m_sHostOrderBy.SetN(pszHost + nOrder, nHost - nOrder);
      nEnd = nOrder;
      while (nEnd > m_nHostCopied && bIsSqlBlank(pszHost[nEnd - 1])) --nEnd;
      try {
        if (bRaw) BuildRawOuterOrderBy();
      } catch (const std::bad_alloc &) {
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
    }
  }
  if (nEnd > m_nHostCopied) AppendText(pszHost + m_nHostCopied, nEnd - m_nHostCopied);
  m_nHostCopied = nHost;
  return true;
}

bool CStatementText::bTranslate(CQueryDesc *pQueryDesc, CStatementText *pFilter, int32_t nOptions,
                                CErrorStatus *pStatus) {
  const int nText = m_text.nGetLength();
  const int nParams = m_params.nGetCount();
  std::vector<std::u16string> found;
  if (bTranslateInto(pQueryDesc, pFilter, nOptions, found, pStatus)) return true;
  TrimParams(nText, nParams);
  return false;
}

bool CStatementText::bTranslateInto(CQueryDesc *pQueryDesc, CStatementText *pFilter, int32_t nOptions,
                                    std::vector<std::u16string> &found, CErrorStatus *pStatus) {
  m_nHostCopied = 0;
  if (pQueryDesc == nullptr) return true;
  const bool bRaw = (nOptions & kRawModeOption) != 0;
  const char16_t *pszHost = pQueryDesc->pszGetSqlText();
  const int nHost = nLengthOf(pszHost);
  CStatementTokenList tokens(16);
  try {
    // The clauses the host's parse gives ranges for.
    if (!bRaw) {
      static constexpr int32_t kKinds[] = {kTokenSelectList, kTokenTable,  kTokenWhere, kTokenGroupBy, kTokenHaving,
                                           kTokenOrderBy,    kTokenValues, kTokenJoin,  kTokenTarget};
      for (int32_t nKind : kKinds) {
        for (int32_t nIndex = 0;; ++nIndex) {
          int32_t nStart = -1;
          int32_t nEnd = -1;
          if (!pQueryDesc->bGetClauseRange(nKind, nIndex, nStart, nEnd)) break;
          if (nStart < 0 || nStart > nHost) continue;
          if (nEnd < nStart || nEnd > nHost) nEnd = nStart;
          if (!bAppendToken(tokens, nKind, nStart, nEnd)) throw std::bad_alloc();
        }
      }
      bool bHasWhere = false;
      for (int i = 0; i < tokens.nGetCount(); ++i) bHasWhere |= tokens.pPtrAt(i)->nGetKind() == kTokenWhere;
      if (!bHasWhere && pFilter && !pFilter->bIsEmpty()) {
        const int nAt = nWhereInsertPosition(tokens, nHost);
        if (!bAppendToken(tokens, kTokenWhere, nAt, nAt)) throw std::bad_alloc();
      }
    }
    // Named markers of a raw text.
    if (bRaw && !(nOptions & kRawSkipNamedScan)) {
      char16_t szPrefix[16];
      char16_t szSuffix[16];
      GetParamPrefix(szPrefix, 16);
      GetParamSuffix(szSuffix, 16);
      std::vector<NamedMarker> markers;
      int nBad = -1;
      if (!bScanNamedMarkers(pszHost, nHost, szPrefix, szSuffix, markers, &nBad)) {
        CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementTextUnit, kPlaceMarkerWithoutSuffix},
                                   m_pclCnx.get(), kErrorMarkerWithoutSuffix,
                                   CMessageArgs(static_cast<const char16_t *>(szSuffix), pszHost + nBad, pszHost));
        return false;
      }
      CNameIndex names;
      for (const NamedMarker &m : markers) {
        const std::u16string sName(pszHost + m.nNameStart, static_cast<size_t>(m.nNameEnd - m.nNameStart));
        if (!names.bFind(sName.data(), static_cast<int>(sName.size()))) {
          if (!names.bInsert(sName.data(), static_cast<int>(sName.size()), 1)) throw std::bad_alloc();
          found.push_back(sName);
        }
        if (!bAppendToken(tokens, kTokenNamedParam, m.nStart, m.nEnd, sName.c_str())) throw std::bad_alloc();
      }
    }
    // In order of their start (a stable sort keeps equal starts in kind
    // order); an empty token (the WHERE a filter adds) goes before the clause
    // starting where it stands, which would else skip it.
    std::vector<CStatementToken *> order;
    for (int i = 0; i < tokens.nGetCount(); ++i) order.push_back(tokens.pPtrAt(i));
    std::stable_sort(order.begin(), order.end(), [](const CStatementToken *a, const CStatementToken *b) {
      if (a->nGetStart() != b->nGetStart()) return a->nGetStart() < b->nGetStart();
      return a->nGetEnd() == a->nGetStart() && b->nGetEnd() != b->nGetStart();
    });

    if (pQueryDesc->bIsProcedureCall()) {
      CStatementTokenList sorted(16);
      for (CStatementToken *p : order)
        if (!sorted.AppendAddRef(p)) throw std::bad_alloc();
      m_text.Truncate(0);
      Invalidate();
      m_nHostCopied = nHost;
      return bBuildProcedureCall(pQueryDesc, sorted, pStatus);
    }

    std::vector<CStatementParam *> placed;
    int nCopied = 0;
    int32_t anRank[kTokenTarget + 1] = {};
    for (CStatementToken *pToken : order) {
      const int32_t nKind = pToken->nGetKind();
      const int32_t nRank = nKind >= 0 && nKind <= kTokenTarget ? anRank[nKind]++ : 0;
      if (pToken->nGetStart() < nCopied) continue;
      if (nKind == kTokenOrderBy && m_bWrappedQuery && !bRaw &&
          !bOrderChoosesRows(*m_pclCnx, *pQueryDesc, pszHost, nHost, pToken->nGetStart())) {
        // Out of the brackets: the order is written behind them.
        int nStop = pToken->nGetStart();
        while (nStop > nCopied && bIsSqlBlank(pszHost[nStop - 1])) --nStop;
        if (nStop > nCopied) AppendText(pszHost + nCopied, nStop - nCopied);
        m_sHostOrderBy.SetN(pszHost + pToken->nGetStart(), pToken->nGetEnd() - pToken->nGetStart());
        nCopied = pToken->nGetEnd();
        continue;
      }
      if (pToken->nGetStart() > nCopied) AppendText(pszHost + nCopied, pToken->nGetStart() - nCopied);
      nCopied = pToken->nGetStart();
      if (nKind != kTokenNamedParam) {
        if (!bRenderToken(pQueryDesc, *pToken, nRank, pFilter, nCopied, pStatus)) return false;
        continue;
      }
      if (!bPlaceNamedParam(pToken->pszGetText(), placed, pStatus)) return false;
      nCopied = pToken->nGetEnd();
    }
    m_nHostCopied = nCopied;
    if (bRaw && !(nOptions & kRawSkipNamedScan)) {
      // Named parameters kept from an earlier build that no marker took
      // would stand at stale positions.
      for (int i = m_params.nGetCount() - 1; i >= 0; --i) {
        CStatementParam *p = m_params.pPtrAt(i);
        if ((p->nGetFlags() & (kParamNamed | kParamCursor)) != kParamNamed) continue;
        if (std::find(placed.begin(), placed.end(), p) != placed.end()) continue;
        m_params.nRemoveAt(i);
        CRefObject::Release(p);
      }
      SortParamsByPosition();
    }
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  Invalidate();
  return true;
}

bool CStatementText::bBuildOuterOrderBy(CQueryDesc &query) {
  // The host's sort items name the query's columns; outside the brackets
  // only the result's columns are known, as the select entries carry them.
  std::vector<CQueryDescItem *> items;
  for (CQueryDescItem *p = query.pFirstItem(); p; p = query.pNextItem())
    if (p->nGetKind() == kTokenOrderBy) items.push_back(p);
  std::vector<abi::IHostQuerySortItem *> sorts;
  for (abi::IHostQuerySortItem *p = query.pFirstSortItem(); p; p = query.pNextSortItem()) sorts.push_back(p);
  int nHost = 0;
  const char16_t *pszHost = pszGetHostText(&nHost);
  const int nMax = m_pclCnx->nGetMaxOrderByItems();
  const bool bOrdinals = m_pclCnx->bOrderByOrdinal();
  CTString sOrder;
  for (size_t k = 0; k < items.size() && k < sorts.size(); ++k) {
    if (nMax > 0 && static_cast<int>(k) >= nMax) break;
    abi::IHostQueryColumn *pColumn = query.pGetColumn(sorts[k]->nGetColumnIndex());
    int nEntry = -1;
    for (int i = 0; pColumn && i < m_selectList.nGetCount() && nEntry < 0; ++i) {
      CItemValueBase *pItem = m_selectList.pPtrAt(i)->pGetItem();
      if (pItem && nHostCompareNoCase(pItem->pszGetColumnName(), pColumn->pszGetName()) == 0) nEntry = i;
    }
    // A column the result does not carry ends what can be kept of the order.
    if (nEntry < 0) break;
    int32_t nStart = -1, nEnd = -1, nNameStart = -1, nNameEnd = -1;
    items[k]->GetPositions(&nStart, &nEnd, &nNameStart, &nNameEnd);
    AppendOuterOrderItem(sOrder, k == 0, bOrdinals, nEntry,
                         m_selectList.pPtrAt(nEntry)->pGetItem()->pszGetQuotedColumnName(),
                         nEnd >= 0 && nEnd <= nHost && bHostItemSortsDescending(pszHost, nHost, nEnd));
  }
  m_sOuterOrderBy.SetString(sOrder);
  return true;
}

void CStatementText::BuildRawOuterOrderBy() {
  // A raw text is not parsed: its sort items are mapped on the result's
  // columns by what they name (a column, the last part of a dotted name, or
  // an ordinal, which the columns behind the brackets keep).
  const std::vector<std::u16string> items = OrderItemsOf(m_sHostOrderBy.pszGet(), m_sHostOrderBy.nGetLength());
  const int nMax = m_pclCnx->nGetMaxOrderByItems();
  const bool bOrdinals = m_pclCnx->bOrderByOrdinal();
  CTString sOrder;
  for (size_t k = 0; k < items.size(); ++k) {
    if (nMax > 0 && static_cast<int>(k) >= nMax) break;
    std::u16string item = Trimmed(items[k]);
    const bool bDescending = bTakeDirection(item, u"DESC");
    if (!bDescending) bTakeDirection(item, u"ASC");
    item = Trimmed(item);
    int nEntry = nOrdinalOf(item) - 1;
    if (nEntry >= m_selectList.nGetCount()) nEntry = -1;
    const std::u16string column = nEntry < 0 ? NamedColumnOf(item) : std::u16string();
    for (int i = 0; !column.empty() && i < m_selectList.nGetCount() && nEntry < 0; ++i) {
      CItemValueBase *pItem = m_selectList.pPtrAt(i)->pGetItem();
      if (pItem && nHostCompareNoCase(pItem->pszGetColumnName(), column.c_str()) == 0) nEntry = i;
    }
    // What the result's columns cannot carry (an expression, a column not
    // selected) ends what can be kept of the order.
    CItemValueBase *pItem = nEntry >= 0 ? m_selectList.pPtrAt(nEntry)->pGetItem() : nullptr;
    if (pItem == nullptr) break;
    AppendOuterOrderItem(sOrder, k == 0, bOrdinals, nEntry, pItem->pszGetQuotedColumnName(), bDescending);
  }
  m_sOuterOrderBy.SetString(sOrder);
}

void CStatementText::SortParamsByPosition() {
  // Insertion sort: stable, and the lists are short.
  for (int i = 1; i < m_params.nGetCount(); ++i) {
    CStatementParam *p = m_params.pPtrAt(i);
    int j = i;
    while (j > 0 && m_params.pPtrAt(j - 1)->nGetTextPosition() > p->nGetTextPosition()) {
      CStatementParam *pPrevious = m_params.pPtrAt(j - 1);
      m_params.SetAt(&pPrevious, j);
      --j;
    }
    m_params.SetAt(&p, j);
  }
}

bool CStatementText::bPlaceNamedParam(const char16_t *pszName, std::vector<CStatementParam *> &placed,
                                      CErrorStatus *pStatus) {
  const int nPosition = m_text.nGetLength();
  CStatementParam *pFirst = nullptr;
  for (int i = 0; i < m_params.nGetCount(); ++i) {
    CStatementParam *p = m_params.pPtrAt(i);
    if (!(p->nGetFlags() & (kParamNamed | kParamCursor)) || !bSameText(p->pszGetName(), pszName)) continue;
    if (std::find(placed.begin(), placed.end(), p) == placed.end()) {
      // A parameter of the statement (kept over a reset) takes its marker.
      p->SetTextPosition(nPosition);
      placed.push_back(p);
      return true;
    }
    if (pFirst == nullptr) pFirst = p;
  }
  if (pFirst != nullptr) {
    // A name used again: one more parameter sharing the value.
    CStatementParam *pCopy = pFirst->pDuplicate();
    if (pCopy == nullptr) throw std::bad_alloc();
    pCopy->AddRef();
    pCopy->SetIndex(pFirst->nGetIndex());
    pCopy->SetDirection(pFirst->nGetDirection());
    pCopy->SetTextPosition(nPosition);
    if (!m_params.AppendPtr(pCopy)) {
      pCopy->nRelease();
      throw std::bad_alloc();
    }
    placed.push_back(pCopy);
    return true;
  }
  DeclaredParam declared;
  if (!bFindDeclared(m_pQueryDesc.get(), pszName, declared)) {
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementTextUnit, kPlaceUnknownMarker}, m_pclCnx.get(),
                               kErrorInternal, CMessageArgs(pszName));
    return false;
  }
  CColumnValue *pBuffer = pNewTypedColumnValue(pStatus, m_pclCnx.get(), nullptr, declared.nHostType);
  if (pBuffer == nullptr) return false;
  pBuffer->AddRef();
  const bool bAdded = bAddParam(pBuffer, -1, kParamNamed, nullptr, pszName,
                                declared.bOutputOnly ? kParamOutput : kParamInput, 0, pStatus);
  pBuffer->nRelease();
  if (!bAdded) return false;
  placed.push_back(m_params.pPtrAt(m_params.nGetCount() - 1));
  return true;
}

bool CStatementText::bAdaptNamedParam(CStatementParam &param, CErrorStatus *pStatus) {
  if ((param.nGetFlags() & (kParamNamed | kParamCursor)) != kParamNamed) return true;
  DeclaredParam declared;
  if (!bFindDeclared(m_pQueryDesc.get(), param.pszGetName(), declared)) return true;
  if (declared.bOutputOnly) param.SetDirection(kParamOutput);
  CColumnValue *pBuffer = param.pGetValueBuffer();
  if (pBuffer == nullptr || declared.nHostType <= 0) return true;
  const int nHave = pBuffer->GetHeldValue().nGetType();
  if (nHave == declared.nHostType) return true;
  // Wide texts stay as they are; narrow texts of another code and any other
  // type are converted.
  if (bIsWideTextType(nHave) && bIsWideTextType(declared.nHostType)) return true;
  return pBuffer->bConvertTo(declared.nHostType, false, pStatus);
}

bool CStatementText::bAdaptNamedParams(CErrorStatus *pStatus) {
  if (m_params.nGetCount() == 0 || nDeclaredCount(m_pQueryDesc.get()) == 0) return true;
  for (int i = 0; i < m_params.nGetCount(); ++i)
    if (!bAdaptNamedParam(*m_params.pPtrAt(i), pStatus)) return false;
  return true;
}

bool CStatementText::bAppendRemainder() {
  if (m_bRawMode || !m_pQueryDesc) return true;
  const int32_t nPosition = m_pQueryDesc->nGetClauseEnd();
  int nHost = 0;
  const char16_t *pszHost = pszGetHostText(&nHost);
  if (nPosition >= 0 && nPosition + 1 < nHost) AppendText(pszHost + nPosition, nHost - nPosition);
  return true;
}

}  // namespace rurir
