// CStatementText's translation of a host's parsed query: each clause token
// written again for the connection's dialect (select list, tables, WHERE and
// HAVING, GROUP BY, ORDER BY, values, joins, assignments), expression nodes,
// function names and their arguments, and the date and time columns compared
// as text. Host positions are UTF-16 units of the host's text; the host text
// between what is rewritten is copied unchanged.
#include <new>
#include <string>
#include <vector>

#include "foundation/SharedString.h"
#include "foundation/TextUtils.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/FilterNode.h"
#include "sqlaccess/NamedMarkers.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/StatementRewrite.h"
#include "sqlaccess/StatementText.h"
#include "values/ColumnValue.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// A null pointer measures as length zero, so optional host strings can be passed straight in.
int nLen(const char16_t *p) { return p ? static_cast<int>(std::char_traits<char16_t>::length(p)) : 0; }

// Host text [nFrom, nTo) that is an int written as digits (a sign, blanks
// around).
bool bPlainInteger(const char16_t *psz, int nFrom, int nTo, int &nValue) {
  // On every false return nValue is left as the caller set it. The text "  -12 " is trimmed, its
  // sign taken off, and gives -12; blanks alone or a lone sign give false.
  if (psz == nullptr || nFrom < 0 || nTo <= nFrom) return false;
  while (nFrom < nTo && (psz[nFrom] == u' ' || psz[nFrom] == u'\t')) ++nFrom;
  while (nTo > nFrom && (psz[nTo - 1] == u' ' || psz[nTo - 1] == u'\t')) --nTo;
  const bool bNegative = nFrom < nTo && psz[nFrom] == u'-';
  if (nFrom < nTo && (psz[nFrom] == u'-' || psz[nFrom] == u'+')) ++nFrom;
  if (nFrom >= nTo) return false;
  long long n = 0;
  for (int i = nFrom; i < nTo; ++i) {
    if (psz[i] < u'0' || psz[i] > u'9') return false;
    n = n * 10 + (psz[i] - u'0');
    // Tested after each digit, so n stays small enough that the next multiplication by ten cannot
    // overflow the long long. The test is on the magnitude before the sign is applied, so
    // 2147483647 passes and -2147483648 is refused.
    if (n > 2147483647LL) return false;
  }
  nValue = static_cast<int>(bNegative ? -n : n);
  return true;
}
const char16_t *Safe(const char16_t *p) { return p ? p : u""; }
// Null and empty count as the same name here, because both go through Safe before the compare.
bool bSame(const char16_t *a, const char16_t *b) { return nHostCompareNoCase(Safe(a), Safe(b)) == 0; }

// Folds the ASCII letters only; other characters must match exactly. That is enough for the SQL
// keywords bWordAt looks for.
char16_t chUpper(char16_t ch) { return ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 32) : ch; }

// The word (upper case given) at i, any case, bounded by a separator or n.
bool bWordAt(const char16_t *p, int n, int i, const char16_t *pszWord) {
  const int nWord = nLen(pszWord);
  if (i < 0 || n - i < nWord) return false;
  for (int k = 0; k < nWord; ++k)
    if (chUpper(p[i + k]) != pszWord[k]) return false;
  // Only the end of the word is checked. What stands before i is not looked at, so callers pass
  // the start of a word, normally the result of nSkipBlanks. The comma is tested apart, so "DESC,"
  // is found as DESC.
  return i + nWord == n || bIsSeparator(p[i + nWord]) || p[i + nWord] == u',';
}

int nSkipBlanks(const char16_t *p, int n, int i) {
  while (i < n && bIsSqlBlank(p[i])) ++i;
  return i;
}

// The end of one name at i: dotted parts, each plain or quoted ("..." or
// [...], a doubled closing delimiter inside).
int nNameEnd(const char16_t *p, int n, int i) {
  // One turn per dotted part. For dbo.[Order Details] o the first turn stops at the dot, the
  // second skips the bracketed part as a whole, and the result is the blank before o. A separator
  // at i gives back i itself, an empty name.
  for (;;) {
    if (i < n && (p[i] == u'"' || p[i] == u'[')) {
      i = nSkipQuoted(p, n, i, p[i] == u'"' ? u'"' : u']');
    } else {
      while (i < n && !bIsSeparator(p[i]) && p[i] != u'.' && p[i] != u',' && p[i] != u';') ++i;
    }
    if (i < n && p[i] == u'.') {
      ++i;
      continue;
    }
    return i;
  }
}

bool bEndsWithBlank(const CDualText &text) {
  const char16_t *psz = text.pszGetWide();
  const int n = nLen(psz);
  // An empty text does not end with a blank, so a caller that adds one on false also adds it at
  // the very start.
  return n > 0 && bIsSqlBlank(psz[n - 1]);
}

// Read in two places that must agree: bAppendExpression joins the operands with it, and
// bTypeOperand picks the text type of a constant operand by it.
constexpr int32_t kNodeConcatenation = 88;

bool bIsTextColumnType(int32_t n) {
  return n == kColText || n == kColTextMemo || n == kColCharFixed || n == kColWideText || n == kColWideMemo;
}

// Type 11 is left out on purpose of the fixed-test path: bAppendComparedValue treats it as a time,
// while 10 and 14 become dates and 24 a date with time.
bool bIsDateColumnType(int32_t n) { return n == 10 || n == 14 || n == 24; }
// Relies on the comparison codes forming one unbroken run from the first to the last of the pair.
bool bIsComparisonCode(int32_t n) { return n >= abi::kNodeEqual && n <= abi::kNodeGreaterEqual; }
bool bIsNarrowTextType(int n) { return n == kHostCharNarrow || n == kHostTextZNarrow || n == kHostTextNarrow; }
bool bIsTextType(int n) {
  return bIsNarrowTextType(n) || n == kHostText || n == kHostChar || n == kHostTextZ;
}

// Clamps a node's range to a text of n units. A start outside the text becomes -1, which callers
// read as "position unknown". An end before the start or past the text falls back to the start:
// with n = 20, the range 5 to 30 becomes the empty range 5 to 5.
void RangeOf(abi::IHostExpressionNode *pNode, int n, int &nStart, int &nEnd) {
  int32_t s = -1, e = -1;
  pNode->GetRange(&s, &e);
  nStart = s < 0 || s > n ? -1 : s;
  nEnd = e < nStart || e > n ? nStart : e;
}

std::vector<abi::IHostExpressionNode *> ChildrenOf(abi::IHostExpressionNode *pNode) {
  std::vector<abi::IHostExpressionNode *> children;
  // The walk starts from a zero cursor. The children are collected first because the caller needs
  // to look ahead, by index, at a later operand before it writes an earlier one.
  intptr_t nCursor = 0;
  while (abi::IHostExpressionNode *p = pNode->pNextChild(&nCursor)) children.push_back(p);
  return children;
}

// The filter kind of a comparison node (the fixed-test table is the filter
// trees').
int32_t nFilterKindOf(int32_t nCode) {
  // The default stands for greater-or-equal, so any other code would silently be taken for it.
  // Call this only after bIsComparisonCode has accepted the code.
  switch (nCode) {
    case abi::kNodeEqual: return kFilterEqual;
    case abi::kNodeNotEqual: return kFilterNotEqual;
    case abi::kNodeLess: return kFilterLess;
    case abi::kNodeLessEqual: return kFilterLessEqual;
    case abi::kNodeGreater: return kFilterGreater;
    default: return kFilterGreaterEqual;
  }
}

// A constant that a date column cannot be compared with: NULL, no type, or
// an empty text, date or binary; on dialect 2 also the zero date.
bool bIsUncomparableDate(const CTypedValue *pValue, bool bZeroDateToo) {
  if (pValue == nullptr || pValue->bIsNull() || pValue->bIsUntyped()) return true;
  const int nType = pValue->nGetType();
  if (bIsTextType(nType) || nType == kHostDate || nType == kHostDateTime || nType == kHostDateNarrow) {
    // Dates hold their digits.
    CTextBuilder digits;
    if (nType == kHostDate) {
      const char16_t *p = nullptr;
      if ((*pValue)->nGetTextPtr(&p) == 0 && p) digits.Append(p);
    } else if (nType == kHostDateNarrow) {
      const char *p = nullptr;
      if ((*pValue)->nGetTextPtrNarrow(&p) == 0 && p)
        for (; *p; ++p) {
          // Through unsigned char, so that a byte above 127 becomes a unit from 128 to 255 and not
          // a sign-extended one.
          const char16_t ch = static_cast<unsigned char>(*p);
          digits.AppendN(&ch, 1);
        }
    } else {
      CSharedString text;
      // A value whose text cannot be read counts as comparable, so the comparison is then written
      // in the ordinary way and not replaced by a fixed test.
      if (pValue->nGetAsText(text) >= 100) return false;
      digits.AppendN(text.pszGet(), text.nGetLength());
    }
    const char16_t *psz = digits.pszGet();
    if (psz == nullptr || *psz == 0) return true;
    return bZeroDateToo && bIsZeroDate(*pValue);
  }
  if (nType == kHostBinary) {
    CSharedBuffer bytes;
    // Only a binary that was read and found empty is uncomparable; a failed read gives false, like
    // a failed text read above.
    return pValue->nGetBinary32(bytes) < 100 && bytes.nGetLength() == 0;
  }
  return false;
}

// One dialect's spelling of a function node. nDialect holds the numeric value of the connection's
// EDbmsKind, since nMapFunctionName compares the two as integers.
struct FunctionName {
  int32_t nCode;
  int32_t nDialect;
  const char16_t *pszName;
};
// A pair of code and dialect that is not listed keeps the host's own name. The first match is
// taken, so a second row for the same pair would have no effect. SUBSTR(HEX carries an open
// parenthesis: bAppendExpression must add "),3" behind the argument for code 92 to balance it,
// giving SUBSTR(HEX(x),3).
constexpr FunctionName kaFunctionNames[] = {
    {7, 11, u"NVL"},         {8, 11, u"NVL"},          {42, 1, u"SUBSTR"},        {42, 11, u"SUBSTR"},
    {42, 13, u"SUBSTR"},     {42, 6, u"SUBSTRING"},    {43, 1, u"SUBSTR"},        {43, 11, u"SUBSTR"},
    {43, 13, u"SUBSTR"},     {43, 6, u"SUBSTRING"},    {44, 1, u"SUBSTR"},        {44, 8, u"SUBSTR"},
    {44, 11, u"SUBSTR"},     {44, 2, u"SUBSTRING"},    {44, 4, u"SUBSTRING"},     {44, 6, u"SUBSTRING"},
    {44, 7, u"SYSIBM.SUBSTR"}, {45, 7, u"UCASE"},      {46, 7, u"LCASE"},         {50, 2, u"SUBSTRING"},
    {50, 4, u"SUBSTRING"},   {50, 6, u"SUBSTRING"},    {50, 7, u"SYSIBM.SUBSTR"}, {51, 1, u"SUBSTR"},
    {51, 11, u"SUBSTR"},     {51, 13, u"SUBSTR"},      {51, 7, u"SYSIBM.SUBSTR"}, {52, 11, u"TRIM"},
    {53, 11, u"TRIM"},       {54, 2, u"LEN"},          {54, 4, u"CHAR_LENGTH"},   {55, 1, u"LENGTH"},
    {55, 7, u"LENGTH"},      {55, 8, u"LENGTH"},       {55, 11, u"LENGTH"},       {55, 13, u"LENGTH"},
    {72, 1, u"CEIL"},        {75, 1, u"SUBSTR"},       {76, 1, u"SUBSTR"},        {77, 1, u"LENGTH"},
    {78, 1, u"LENGTH"},      {79, 1, u"LENGTHB"},      {89, 1, u"INSTR"},         {92, 1, u"TO_CHAR"},
    {92, 11, u"SUBSTR(HEX"},
};

bool bIn(int32_t n, std::initializer_list<int32_t> values) {
  for (int32_t v : values)
    if (v == n) return true;
  return false;
}

}  // namespace

// The direction follows the item, behind a COLLATE clause if any.
bool bHostItemSortsDescending(const char16_t *p, int n, int nItemEnd) {
  // For "name COLLATE Latin1_General_BIN DESC" the scan starts behind name, steps over the seven
  // letters of COLLATE and the collation name, and finds DESC. ASC and a missing direction both
  // give false.
  int i = nSkipBlanks(p, n, nItemEnd);
  if (bWordAt(p, n, i, u"COLLATE")) i = nSkipBlanks(p, n, nNameEnd(p, n, nSkipBlanks(p, n, i + 7)));
  return bWordAt(p, n, i, u"DESC");
}

// Writes the clauses of one translation; the host text and the statement
// text are the statement's.
class CClauseWriter {
 public:
  // Cheap enough to be built anew for each token, column or expression. It needs a statement that
  // already has its connection. A null description gives an empty host text, but the methods that
  // read tables, items or columns need a real one.
  CClauseWriter(CStatementText &text, CQueryDesc *pDesc, CErrorStatus *pStatus)
      : m_text(text), m_pDesc(pDesc), m_pStatus(pStatus), m_cnx(*text.m_pclCnx.get()) {
    m_pszHost = Safe(pDesc ? pDesc->pszGetSqlText() : nullptr);
    m_nHost = nLen(m_pszHost);
  }

  void Copy(int nFrom, int nTo, CDualText &out) const {
    // Both ends are clamped and a reversed range writes nothing, so callers may pass an unknown
    // start of -1 or a position already beyond the end without testing first.
    if (nFrom < 0) nFrom = 0;
    if (nTo > m_nHost) nTo = m_nHost;
    if (nTo > nFrom) out.AppendWide(m_pszHost + nFrom, nTo - nFrom);
  }
  // Goes to the statement's main text, whereas Copy goes to whatever buffer the caller names. The
  // two fit together only where that buffer is the main text.
  void Write(const char16_t *psz) { m_text.m_text.AppendWide(psz, nLen(psz)); }

  bool bQuoted(const char16_t *pszName, bool bDotted, CDualText &out) {
    // Quoted into a local string first, so a name that cannot be quoted leaves out unchanged.
    // bDotted chooses the call for a name that may have several parts, such as a schema and a
    // table.
    CTString s;
    const bool b = bDotted ? m_cnx.QuoteIdentifier(m_pStatus, Safe(pszName), s)
                           : m_cnx.QuoteName(m_pStatus, Safe(pszName), s);
    if (!b) return false;
    out.AppendString(s);
    return true;
  }
  // Qualifier (quoted as one identifier) "." column (one part), or the
  // column alone without a qualifier.
  bool bQualified(const char16_t *pszTable, const char16_t *pszColumn, CDualText &out) {
    if (pszTable && *pszTable) {
      if (!bQuoted(pszTable, true, out)) return false;
      out.AppendWide(u".", 1);
    }
    // If the column fails here, the qualifier and its dot are already in out. Callers must give up
    // the translation on false and not try another form.
    return bQuoted(pszColumn, false, out);
  }

  // The query's table written as pszName (its alias or its name).
  abi::IHostQueryTable *pFindTable(const char16_t *pszName) const {
    const int n = m_pDesc->nGetTableCount();
    // An unqualified column in a query on one table can only belong to that table. With several
    // tables an empty name goes through the searches below like any other.
    if ((pszName == nullptr || *pszName == 0) && n == 1) return pTableAt(0);
    // Aliases are searched through all tables before any name is, so an alias hides a table of the
    // same name: in FROM orders b, b x the name b means orders.
    for (int i = 0; i < n; ++i)
      if (bSame(pTableAt(i)->pszGetAlias(), pszName)) return pTableAt(i);
    for (int i = 0; i < n; ++i)
      if (bSame(pTableAt(i)->pszGetName(), pszName)) return pTableAt(i);
    return nullptr;
  }
  abi::IHostQueryTable *pTableAt(int nIndex) const {
    int i = 0;
    abi::IHostQueryTable *pFound = nullptr;
    // The position of this walk is kept by the description, not by the caller. Calling this, or
    // pFindTable, inside another pFirstTable loop would move that loop's position. A negative or
    // too large index gives null.
    for (abi::IHostQueryTable *p = m_pDesc->pFirstTable(); p; p = m_pDesc->pNextTable())
      if (i++ == nIndex) pFound = p;
    return pFound;
  }
  // The alias a table's own name is written as in the query.
  const char16_t *pszAliasOf(const char16_t *pszTableName) const {
    // A name that matches no table comes back unchanged. The alias may be null or empty, in which
    // case bQualified writes the column without a qualifier.
    abi::IHostQueryTable *p = pFindTable(pszTableName);
    return p ? p->pszGetAlias() : pszTableName;
  }

  // The column's description through its table's (type 0 when none);
  // *ppDesc borrowed.
  void ColumnFacts(const char16_t *pszTable, const char16_t *pszColumn, int32_t &nType, int32_t &nSize,
                   abi::IHostColumnDesc **ppDesc) const {
    // Cleared before any early return, so type 0 means "nothing known" for whatever reason: no
    // such table, no query, no description, no such column.
    nType = nSize = 0;
    if (ppDesc) *ppDesc = nullptr;
    abi::IHostQueryTable *pTable = pFindTable(pszTable);
    abi::IHostQuery *pQuery = m_pDesc->pGetHostQuery();
    if (pTable == nullptr || pQuery == nullptr) return;
    // A throw from the host is not an error of the translation: the column just counts as unknown
    // and is written plainly. *ppDesc is set last, so it stays null when a call before it throws.
    try {
      abi::IHostTableDesc *pTableDesc = pQuery->pGetTableDesc(pTable);
      if (pTableDesc == nullptr) return;
      // Borrowed from the table description, which the query keeps.
      abi::IHostColumnDesc *pColumn = pTableDesc->pFindItem(Safe(pszColumn));
      pTableDesc->nRelease();
      if (pColumn == nullptr) return;
      nType = pColumn->nGetType();
      nSize = pColumn->nGetSize();
      if (ppDesc) *ppDesc = pColumn;
    } catch (...) {
      nType = nSize = 0;
    }
  }

  // Items of a kind inside the token, in host order.
  std::vector<CQueryDescItem *> ItemsOf(int32_t nKind, int nStart, int nEnd) const {
    std::vector<CQueryDescItem *> items;
    for (int i = 0; i < m_pDesc->nGetItemCount(); ++i) {
      CQueryDescItem *p = nullptr;
      int k = 0;
      // The walk is restarted for each index and run to its end, so the work grows with the square
      // of the number of items. As with the tables, the description keeps the position, so do not
      // call this from inside another item walk.
      for (CQueryDescItem *q = m_pDesc->pFirstItem(); q; q = m_pDesc->pNextItem())
        if (k++ == i) p = q;
      if (p == nullptr || p->nGetKind() != nKind) continue;
      int32_t s, e, ns, ne;
      p->GetPositions(&s, &e, &ns, &ne);
      // An item must lie wholly inside the range given. One that crosses its edge, or whose end is
      // before its start, is left out and its host text is then copied as it stands.
      if (s >= nStart && e <= nEnd && s <= e) items.push_back(p);
    }
    return items;
  }
  static void ItemRange(CQueryDescItem *p, int &nStart, int &nEnd) {
    int32_t s, e, ns, ne;
    p->GetPositions(&s, &e, &ns, &ne);
    nStart = s;
    nEnd = e;
  }
  // The computed select column an item or a name stands for, or null.
  abi::IHostQueryColumn *pComputedColumn(const char16_t *pszName) const {
    if (pszName == nullptr || *pszName == 0) return nullptr;
    for (int i = 0; i < m_pDesc->nGetColumnCount(); ++i) {
      abi::IHostQueryColumn *p = m_pDesc->pGetColumn(i);
      // Only computed columns qualify; a plain column of the same name is passed over. The first
      // match in select order is taken.
      if (p->bIsComputed() && bSame(p->pszGetName(), pszName)) return p;
    }
    return nullptr;
  }
  // A select column's expression written from its node's own range.
  bool bWriteComputed(abi::IHostQueryColumn *pColumn, int32_t nClause) {
    abi::IHostExpressionNode *pNode = pColumn->pGetExpression();
    // Without a node the host's expression text is all there is, so it is written as it stands,
    // with no translation for the dialect.
    if (pNode == nullptr) {
      Write(pColumn->pszGetExpressionText());
      return true;
    }
    const bool b = bWriteNode(pNode, nClause);
    // The node obtained from pGetExpression is released whether or not the writing worked, so the
    // result is kept in b until then.
    pNode->Release();
    return b;
  }
  // A node written from its own range in the host text.
  bool bWriteNode(abi::IHostExpressionNode *pNode, int32_t nClause) {
    int s, e;
    RangeOf(pNode, m_nHost, s, e);
    // Starting at the node's own start keeps the host text in front of it from being copied. With
    // no known start the position is the end of the host text, so the node's surroundings are not
    // copied either.
    int nPosition = s < 0 ? m_nHost : s;
    if (!m_text.bAppendExpression(m_pDesc, pNode, nClause, nPosition, m_text.m_text, m_pStatus)) return false;
    Copy(nPosition, e, m_text.m_text);
    return true;
  }

  // The filter's item flags joined to the statement's (AND: mode 2).
  bool bCombineFilterFlags(CStatementText *pFilter) {
    const CItemFlagMap *pFlags = pFilter->pGetItemFlagMap();
    // A filter without flags asks for nothing, and the statement then does not get a map just for
    // it.
    if (pFlags == nullptr) return true;
    if (!m_text.bCreateItemFlagMap(m_pStatus)) return false;
    if (m_text.pGetItemFlagMap()->CombineAnd(2, pFlags)) return true;
    CErrorStatus::AddErrorById(m_pStatus, 0, IEPlace{kFilterUnit, kPlaceFlagMapAlloc}, &m_cnx, kErrorFilterInternal);
    return false;
  }

  // ---- Tokens ----
  bool bSelectList(int nStart, int nEnd, int &nCopied);
  // In all token methods nCopied is the host position up to which the text has been dealt with.
  // Each one copies the gap before what it rewrites, moves nCopied past it, and leaves it at nEnd
  // on success. On false the statement text may hold a half-written clause.
  bool bTable(int nStart, int nEnd, int32_t nIndex, int &nCopied);
  bool bCondition(int32_t nKind, int nStart, int nEnd, int32_t nIndex, CStatementText *pFilter, int &nCopied);
  bool bGroupBy(int nStart, int nEnd, int &nCopied);
  bool bOrderBy(int nStart, int nEnd, int &nCopied);
  bool bValues(int nStart, int nEnd, int &nCopied);
  bool bAssignments(int nStart, int nEnd, int &nCopied);

  CStatementText &m_text;
  CQueryDesc *m_pDesc;
  CErrorStatus *m_pStatus;
  CCnx &m_cnx;
  // Borrowed from the description, so a writer must not outlive it. Never null, which lets
  // positions be used on it without a test.
  const char16_t *m_pszHost;
  int m_nHost;
};

bool CClauseWriter::bSelectList(int nStart, int nEnd, int &nCopied) {
  CDualText &out = m_text.m_text;
  const std::vector<CQueryDescItem *> items = ItemsOf(kTokenSelectList, nStart, nEnd);
  for (CQueryDescItem *pItem : items) {
    int s, e;
    ItemRange(pItem, s, e);
    // An item that starts inside what has already been written is passed over; writing it would
    // repeat part of the item before it.
    if (s < nCopied) continue;
    Copy(nCopied, s, out);
    abi::IHostQueryColumn *pComputed = (pItem->nGetFlags() & 1) ? pComputedColumn(pItem->pszGetName()) : nullptr;
    // The name is tried first, then the alias. If neither names a computed column, the item's host
    // text is copied unchanged further down.
    if (pComputed == nullptr) pComputed = (pItem->nGetFlags() & 1) ? pComputedColumn(pItem->pszGetAlias()) : nullptr;
    if (pComputed != nullptr) {
      // Marks the column being written. If its expression names its own alias, as in price * 2 AS
      // price, bAppendExpression meets the same column again and raises kErrorSelfAlias, where it
      // would otherwise substitute the expression into itself without end. It must be cleared
      // before the next item.
      m_text.m_pRenderedItem = pComputed;
      const bool b = bWriteComputed(pComputed, kTokenSelectList);
      m_text.m_pRenderedItem = nullptr;
      if (!b) return false;
    } else if (pItem->nGetFlags() & 1) {
      Copy(s, e, out);
    } else {
      m_text.BuildColumnName(s, m_pszHost, m_pDesc, pItem, out, true);
      // BuildColumnName returns nothing; its failure shows only in this flag.
      if (m_text.m_bColumnFailed) return false;
    }
    nCopied = e;
    // An alias after AS, read to its own end and quoted again.
    const int i = nSkipBlanks(m_pszHost, nEnd, e);
    if (bWordAt(m_pszHost, nEnd, i, u"AS")) {
      const int j = nSkipBlanks(m_pszHost, nEnd, i + 2);
      CTextBuilder alias;
      int nFirst = -1, nLast = -1;
      // nLast is the alias's last character, not the position behind it, hence the + 1 below. For
      // total AS "Sum" the text " AS " is copied and Sum is quoted for the dialect. An alias that
      // reaches beyond the token is left to the plain copy.
      if (j < nEnd && bReadAliasWord(alias, &nFirst, &nLast, m_pszHost, j) && nLast < nEnd) {
        Copy(nCopied, j, out);
        if (!bQuoted(alias.pszGet(), false, out)) return false;
        nCopied = nLast + 1;
      }
    }
  }
  // A lone star of a SELECT becomes the column names.
  if (items.empty() && bWordAt(m_pszHost, m_nHost, nSkipBlanks(m_pszHost, m_nHost, 0), u"SELECT")) {
    const int i = nSkipBlanks(m_pszHost, nEnd, nStart);
    // The star must be the only thing in the token apart from blanks. A list that begins with a
    // star but goes on is copied unchanged.
    if (i < nEnd && m_pszHost[i] == u'*' && nSkipBlanks(m_pszHost, nEnd, i + 1) == nEnd) {
      Copy(nCopied, i, out);
      bool bFirst = true;
      for (int k = 0; k < m_pDesc->nGetColumnCount(); ++k) {
        abi::IHostQueryColumn *pColumn = m_pDesc->pGetColumn(k);
        if (!bFirst) out.AppendWide(u",", 1);
        bFirst = false;
        if (pColumn->bIsComputed()) {
          Write(pColumn->pszGetExpressionText());
          continue;
        }
        // The description gives the column's table by name, but the query may have renamed it, so
        // the qualifier is the alias. Two columns of t become a list such as "t"."a","t"."b",
        // quoted as the dialect wants.
        if (!bQualified(pszAliasOf(pColumn->pszGetTableName()), pColumn->pszGetColumnName(), out)) return false;
      }
      nCopied = i + 1;
    }
  }
  Copy(nCopied, nEnd, out);
  nCopied = nEnd;
  // Added behind the host's columns, so those keep their ordinal positions in the result.
  if (!m_text.m_extraSelect.bIsEmpty()) {
    out.AppendWide(u",", 1);
    out.AppendDualText(m_text.m_extraSelect);
  }
  return true;
}

bool CClauseWriter::bTable(int nStart, int nEnd, int32_t nIndex, int &nCopied) {
  CDualText &out = m_text.m_text;
  abi::IHostQueryTable *pTable = pTableAt(nIndex);
  // No table at this index: the host's text for the token goes through untouched.
  if (pTable == nullptr) {
    Copy(nCopied, nEnd, out);
    nCopied = nEnd;
    return true;
  }
  const int nName = nSkipBlanks(m_pszHost, nEnd, nStart);
  Copy(nCopied, nName, out);
  const int nNameStop = nNameEnd(m_pszHost, nEnd, nName);
  CTString sName;
  sName.Set(Safe(pTable->pszGetName()));
  // A table without a name of its own takes it from its description. A throw from the host is
  // swallowed and leaves the name as it is; the release stands outside the try, so it happens
  // after a throw as well.
  if (sName.bIsEmpty()) {
    abi::IHostQuery *pQuery = m_pDesc->pGetHostQuery();
    abi::IHostTableDesc *pTableDesc = nullptr;
    try {
      pTableDesc = pQuery ? pQuery->pGetTableDesc(pTable) : nullptr;
      if (pTableDesc) sName.Set(Safe(pTableDesc->pszGetTableName()));
    } catch (...) {
    }
    if (pTableDesc) pTableDesc->nRelease();
  }
  // Remembers where the table name begins in the output, so that the name as actually quoted can
  // be read back and compared with the alias.
  const int nBeforeName = nLen(out.pszGetWide());
  if (!bQuoted(sName.pszGet(), true, out)) return false;
  nCopied = nNameStop;
  const char16_t *pszAlias = pTable->pszGetAlias();
  // When the alias is just the name again, nothing is rewritten here and whatever follows the name
  // is copied at the end of the method.
  if (pszAlias && *pszAlias && !bSame(pszAlias, pTable->pszGetName())) {
    int i = nSkipBlanks(m_pszHost, nEnd, nNameStop);
    int nAs = -1;
    if (bWordAt(m_pszHost, nEnd, i, u"AS")) {
      nAs = i;
      i = nSkipBlanks(m_pszHost, nEnd, i + 2);
    }
    if (i < nEnd) {
      const int nAliasStop = nNameEnd(m_pszHost, nEnd, i);
      // Outside Oracle everything between the name and the alias is kept, AS included, and only
      // the alias is quoted again.
      if (m_cnx.eGetDbmsKind() != DBMS_ORACLE) {
        Copy(nCopied, i, out);
        if (!bQuoted(pszAlias, false, out)) return false;
      } else {
        CTString sWritten;
        sWritten.Set(out.pszGetWide() + nBeforeName);
        // An alias with a dot that equals the table as written adds nothing: if the table was
        // written SCOTT.EMP and the alias is also SCOTT.EMP, the alias is left out. The compare
        // ignores case and needs the quoted form, not the host's.
        const bool bDrop = bSame(pszAlias, sWritten.pszGet()) && std::u16string_view(Safe(pszAlias)).find(u'.') !=
                                                                      std::u16string_view::npos;
        if (!bDrop) {
          // An upper-case AS is left out: the dialect refuses it there.
          if (nAs >= 0 && m_pszHost[nAs] == u'A' && m_pszHost[nAs + 1] == u'S')
            Copy(nCopied, nAs, out);
          else
            Copy(nCopied, i, out);
          // Name and alias must not run together; the host text copied just before may end with a
          // blank already.
          if (!bEndsWithBlank(out)) out.AppendWide(u" ", 1);
          if (!bQuoted(pszAlias, false, out)) return false;
        }
      }
      // Moved past the host's alias even when it was dropped, or the final copy would bring it
      // back.
      nCopied = nAliasStop;
    }
  }
  // Done for SELECT only, and at this point because the addition belongs behind the name and alias
  // and before the rest of the token. Servers of DBMS_KIND8 from major version 10 on are excepted.
  if (m_pDesc->nGetQueryKind() == abi::kHostQuerySelect &&
      !(m_cnx.eGetDbmsKind() == DBMS_KIND8 && m_cnx.nGetServerMajor() >= 10))
    AppendWithSpace(m_cnx, out);
  Copy(nCopied, nEnd, out);
  nCopied = nEnd;
  return true;
}

bool CClauseWriter::bCondition(int32_t nKind, int nStart, int nEnd, int32_t nIndex, CStatementText *pFilter,
                               int &nCopied) {
  CDualText &out = m_text.m_text;
  const bool bFilter = nKind == kTokenWhere && pFilter != nullptr && !pFilter->bIsEmpty();
  int32_t nWhereStart = -1, nWhereEnd = -1;
  const bool bHadWhere = !bFilter || m_pDesc->bGetClauseRange(kTokenWhere, 0, nWhereStart, nWhereEnd);
  // The query has no condition of its own, so the filter becomes the whole WHERE. SELECT a FROM t
  // ORDER BY a with the filter b = 1 becomes SELECT a FROM t WHERE b = 1 ORDER BY a; the blank
  // after the filter is needed only when host text follows.
  if (bFilter && !bHadWhere) {
    if (!bEndsWithBlank(out)) out.AppendWide(u" ", 1);
    Write(u"WHERE ");
    if (!m_text.bAppendStatement(*pFilter, false, m_pStatus)) return false;
    if (nEnd < m_nHost) Write(u" ");
    Copy(nCopied, nEnd, out);
    nCopied = nEnd;
    return bCombineFilterFlags(pFilter);
  }
  if (bFilter) {
    // The query's own condition in parentheses, behind its keyword.
    int i = nSkipBlanks(m_pszHost, nEnd, nCopied);
    // The keyword may lie inside the token or before it. Either way the parenthesis must open
    // behind it: a = 1 OR b = 2 with the filter c = 3 becomes (a = 1 OR b = 2) AND (c = 3).
    // Without the parentheses AND would bind to b = 2 alone.
    if (bWordAt(m_pszHost, nEnd, i, u"WHERE")) i = nSkipBlanks(m_pszHost, nEnd, i + 5);
    Copy(nCopied, i, out);
    nCopied = i;
    Write(u"(");
  }
  abi::IHostExpressionNode *pNode = m_pDesc->pGetClauseNode(nKind, nIndex);
  if (pNode != nullptr) {
    int s, e;
    RangeOf(pNode, m_nHost, s, e);
    // A node whose range does not fit the rest of the token is not rendered, and its host text is
    // copied as it stands. Otherwise the expression starts from nCopied, so bAppendExpression also
    // copies the gap in front of the node.
    if (s >= nCopied && e <= nEnd) {
      int nPosition = nCopied;
      if (!m_text.bAppendExpression(m_pDesc, pNode, nKind, nPosition, out, m_pStatus)) return false;
      nCopied = nPosition;
    }
  }
  Copy(nCopied, nEnd, out);
  nCopied = nEnd;
  if (bFilter) {
    Write(u") AND (");
    if (!m_text.bAppendStatement(*pFilter, false, m_pStatus)) return false;
    Write(u")");
  }
  return !bFilter || bCombineFilterFlags(pFilter);
}

bool CClauseWriter::bGroupBy(int nStart, int nEnd, int &nCopied) {
  CDualText &out = m_text.m_text;
  // Taken from the whole host text and not from this token, because each grouping item is matched
  // with the select item it stands for.
  const std::vector<CQueryDescItem *> selects = ItemsOf(kTokenSelectList, 0, m_nHost);
  for (CQueryDescItem *pItem : ItemsOf(kTokenGroupBy, nStart, nEnd)) {
    int s, e;
    ItemRange(pItem, s, e);
    if (s < nCopied) continue;
    Copy(nCopied, s, out);
    CQueryDescItem *pMatch = nullptr;
    for (CQueryDescItem *pSelect : selects) {
      const bool bByName = *pItem->pszGetColumnName() && bSame(pSelect->pszGetColumnName(), pItem->pszGetColumnName()) &&
                           bSame(pSelect->pszGetTableName(), pItem->pszGetTableName());
      // An alias can match only an unqualified grouping item. Where several select items match, by
      // name or by alias, the first in the list wins.
      const bool bByAlias = *pSelect->pszGetAlias() && *pItem->pszGetTableName() == 0 &&
                            (bSame(pSelect->pszGetAlias(), pItem->pszGetColumnName()) ||
                             bSame(pSelect->pszGetAlias(), pItem->pszGetName()));
      if (bByName || bByAlias) {
        pMatch = pSelect;
        break;
      }
    }
    // The expression itself is repeated in place of its alias: SELECT YEAR(d) AS y with GROUP BY y
    // groups by YEAR(d). It is rendered again from its node, so function names and quoting come
    // out for the dialect.
    if (pMatch != nullptr && (pMatch->nGetFlags() & 1)) {
      abi::IHostQueryColumn *pComputed = pComputedColumn(pMatch->pszGetAlias());
      if (pComputed == nullptr) pComputed = pComputedColumn(pMatch->pszGetName());
      if (pComputed == nullptr) {
        Copy(s, e, out);
      } else if (!bWriteComputed(pComputed, kTokenGroupBy)) {
        return false;
      }
    } else if (pMatch != nullptr) {
      int ms, me;
      ItemRange(pMatch, ms, me);
      // Written from the select item, not from the grouping item, so that both clauses spell the
      // column alike; for c AS k with GROUP BY k this writes c.
      m_text.BuildColumnName(ms, m_pszHost, m_pDesc, pMatch, out, true);
      if (m_text.m_bColumnFailed) return false;
    } else if (!bQualified(pItem->pszGetTableName(), pItem->pszGetColumnName(), out)) {
      return false;
    }
    nCopied = e;
  }
  Copy(nCopied, nEnd, out);
  nCopied = nEnd;
  return true;
}

bool CClauseWriter::bOrderBy(int nStart, int nEnd, int &nCopied) {
  CDualText &out = m_text.m_text;
  const std::vector<CQueryDescItem *> items = ItemsOf(kTokenOrderBy, nStart, nEnd);
  const int nMax = m_cnx.nGetMaxOrderByItems();
  std::vector<abi::IHostQuerySortItem *> sorts;
  for (abi::IHostQuerySortItem *p = m_pDesc->pFirstSortItem(); p; p = m_pDesc->pNextSortItem()) sorts.push_back(p);
  abi::IHostQueryColumn *pRowId = m_pDesc->pGetRowIdColumn();
  const bool bReverse = m_text.bIsReverseOrder();
  for (size_t k = 0; k < items.size(); ++k) {
    // A limit of zero or less means none. With a limit of 3 and five items, the fourth ends the
    // loop before the comma in front of it is copied, and setting nCopied to nEnd drops the rest
    // of the host's list.
    if (nMax > 0 && static_cast<int>(k) >= nMax) {
      nCopied = nEnd;
      break;
    }
    CQueryDescItem *pItem = items[k];
    int s, e;
    ItemRange(pItem, s, e);
    if (s < nCopied) continue;
    Copy(nCopied, s, out);
    if (pItem->nGetFlags() & 1) {
      // Sort items and token items are paired by index, so both lists must be in the same order.
      // The column index counts from zero and SQL ordinals from one: index 2 is written as 3. An
      // item without a pair gets -1 and keeps its host text.
      const int32_t nColumn = k < sorts.size() ? sorts[k]->nGetColumnIndex() : -1;
      if (m_cnx.bOrderByOrdinal() && nColumn >= 0) {
        out.AppendWide(u" ", 1);
        out.AppendInt(nColumn + 1, 0);
        out.AppendWide(u" ", 1);
      } else {
        Copy(s, e, out);
      }
    } else {
      m_text.BuildColumnName(s, m_pszHost, m_pDesc, pItem, out, true);
      if (m_text.m_bColumnFailed) return false;
      // Only the column name is compared, not the table. NestedTranslationState gives the flag
      // back after a subquery, so that an inner ORDER BY does not decide it for the outer
      // statement.
      if (pRowId && bSame(pRowId->pszGetColumnName(), pItem->pszGetColumnName())) m_text.m_bOrderEndsUnique = 1;
    }
    nCopied = e;
    // The item's extent holds its COLLATE clause; the direction follows it.
    int i = nSkipBlanks(m_pszHost, nEnd, e);
    if (bWordAt(m_pszHost, nEnd, i, u"COLLATE")) {
      const int nCollation = nSkipBlanks(m_pszHost, nEnd, i + 7);
      const int nStop = nNameEnd(m_pszHost, nEnd, nCollation);
      Copy(nCopied, nStop, out);
      nCopied = nStop;
      i = nSkipBlanks(m_pszHost, nEnd, nStop);
    }
    const bool bAsc = bWordAt(m_pszHost, nEnd, i, u"ASC");
    const bool bDesc = bWordAt(m_pszHost, nEnd, i, u"DESC");
    // In reverse order the host's keyword is replaced by its opposite, and the blanks before it
    // are replaced along with it: a ASC, b DESC becomes a DESC, b ASC.
    if (bAsc || bDesc) {
      const int nStop = i + (bAsc ? 3 : 4);
      if (!bReverse)
        Copy(nCopied, nStop, out);
      else
        Write(bAsc ? u" DESC" : u" ASC");
      nCopied = nStop;
    } else if (bReverse && (i >= nEnd || m_pszHost[i] == u',' || k + 1 == items.size())) {
      // No direction means ascending in SQL, so the reverse has to be spelled out. It is written
      // at the end of the token, before a comma, or for the last item whatever follows it.
      Write(u" DESC");
    }
  }
  Copy(nCopied, nEnd, out);
  nCopied = nEnd;
  return true;
}

bool CClauseWriter::bValues(int nStart, int nEnd, int &nCopied) {
  CDualText &out = m_text.m_text;
  bool bFirst = true;
  // The list is built from the entries alone. No host text of the token is copied apart from the
  // ranges of the expression nodes, and nCopied then jumps to nEnd.
  for (abi::IHostQueryEntry *pEntry = m_pDesc->pFirstValue(); pEntry; pEntry = m_pDesc->pNextValue()) {
    if (!bFirst) out.AppendWide(u",", 1);
    bFirst = false;
    if (abi::IHostQueryColumn *pColumn = pEntry->pGetColumn()) {
      if (!bQualified(pszAliasOf(pColumn->pszGetTableName()), pColumn->pszGetColumnName(), out)) return false;
      continue;
    }
    abi::IHostExpressionNode *pNode = pEntry->pGetExpression();
    if (pNode != nullptr && !bWriteNode(pNode, kTokenValues)) return false;
  }
  (void)nStart;
  nCopied = nEnd;
  return true;
}

bool CClauseWriter::bAssignments(int nStart, int nEnd, int &nCopied) {
  CDualText &out = m_text.m_text;
  const EDbmsKind eKind = m_cnx.eGetDbmsKind();
  // In an UPDATE on these dialects the assigned column stands without its table, as SQLite for one
  // requires: "a"=1 and not "t"."a"=1. Elsewhere the alias is written in front.
  const bool bBare = m_pDesc->nGetQueryKind() == abi::kHostQueryUpdate &&
                     (eKind == DBMS_KIND6 || eKind == DBMS_KIND8 || eKind == DBMS_SQLITE);
  bool bFirst = true;
  for (abi::IHostQueryEntry *pEntry = m_pDesc->pFirstAssignment(); pEntry; pEntry = m_pDesc->pNextAssignment()) {
    if (!bFirst) out.AppendWide(u", ", 2);
    bFirst = false;
    if (abi::IHostQueryColumn *pColumn = pEntry->pGetColumn()) {
      const char16_t *pszTable = bBare ? u"" : pszAliasOf(pColumn->pszGetTableName());
      if (!bQualified(pszTable, pColumn->pszGetColumnName(), out)) return false;
    }
    out.AppendWide(u"=", 1);
    abi::IHostExpressionNode *pNode = pEntry->pGetExpression();
    if (pNode != nullptr && !bWriteNode(pNode, kTokenTarget)) return false;
  }
  (void)nStart;
  nCopied = nEnd;
  return true;
}

bool CStatementText::bRenderToken(CQueryDesc *pQueryDesc, const CStatementToken &token, int32_t nIndex,
                                  CStatementText *pFilter, int &nCopied, CErrorStatus *pStatus) {
  CClauseWriter writer(*this, pQueryDesc, pStatus);
  m_bColumnFailed = 0;
  // AppendColumn and BuildColumnName take no status parameter, so they report through this member.
  // It is cleared before returning, since the status belongs to the caller and may not outlive the
  // call.
  m_pColumnStatus = pStatus;
  const int nStart = token.nGetStart();
  const int nEnd = token.nGetEnd();
  bool b = false;
  switch (token.nGetKind()) {
    case kTokenSelectList: b = writer.bSelectList(nStart, nEnd, nCopied); break;
    case kTokenTable: b = writer.bTable(nStart, nEnd, nIndex, nCopied); break;
    case kTokenWhere:
    case kTokenHaving:
    case kTokenJoin: b = writer.bCondition(token.nGetKind(), nStart, nEnd, nIndex, pFilter, nCopied); break;
    case kTokenGroupBy: b = writer.bGroupBy(nStart, nEnd, nCopied); break;
    case kTokenOrderBy: b = writer.bOrderBy(nStart, nEnd, nCopied); break;
    case kTokenValues: b = writer.bValues(nStart, nEnd, nCopied); break;
    case kTokenTarget: b = writer.bAssignments(nStart, nEnd, nCopied); break;
    default: RaiseMissingRenderer(pStatus); break;
  }
  m_pColumnStatus = nullptr;
  // A column failure may be known only through the flag, so success needs both.
  return b && !m_bColumnFailed;
}

// ---- Renderers (virtual) ----

void CStatementText::AppendColumn(CQueryDesc *pQueryDesc, void *pNode, const char16_t *pszQualifier, int32_t nClause,
                                  CDualText &out) {
  auto *pColumnNode = static_cast<abi::IHostExpressionNode *>(pNode);
  CClauseWriter writer(*this, pQueryDesc, m_pColumnStatus);
  const char16_t *pszTable = pColumnNode->pszGetTableName();
  const char16_t *pszColumn = pColumnNode->pszGetColumnName();
  int32_t nType = 0, nSize = 0;
  abi::IHostColumnDesc *pDesc = nullptr;
  writer.ColumnFacts(pszTable, pszColumn, nType, nSize, &pDesc);
  bool bOk = true;
  // A column of unknown type takes the plain path. Whether a date or time column is written as a
  // text expression depends also on the clause and on the comparison around it, which
  // bAppendExpression has put into m_nCompareCode.
  if (nType != 0 && bNeedsDateExpression(nClause, nType, m_nCompareCode, pNode)) {
    // The expression is put together in buffers of its own, so a failure on the way leaves nothing
    // half written in out.
    CDualText table(kDualTextWide, -1), column(kDualTextWide, -1), expression(kDualTextWide, -1);
    CTString s;
    bOk = (pszQualifier == nullptr || *pszQualifier == 0 ||
           (m_pclCnx->QuoteIdentifier(m_pColumnStatus, pszQualifier, s) && (table.AppendString(s), true))) &&
          m_pclCnx->QuoteName(m_pColumnStatus, Safe(pszColumn), s);
    if (bOk) {
      column.AppendString(s);
      // Table and column go in already quoted; the table is empty when there is no qualifier.
      bOk = bAppendDateExpression(pDesc, table.pszGetWide(), column.pszGetWide(), expression, m_pColumnStatus);
      if (bOk) out.AppendDualText(expression);
    }
  } else {
    bOk = writer.bQualified(pszQualifier, pszColumn, out);
  }
  // The only way this method has to report a failure; callers clear the flag beforehand or read it
  // right after.
  if (!bOk) m_bColumnFailed = 1;
}

void CStatementText::BuildColumnName(int32_t, const char16_t *, CQueryDesc *pQueryDesc, void *pItem, CDualText &out,
                                     bool bQualify) {
  auto *p = static_cast<CQueryDescItem *>(pItem);
  CClauseWriter writer(*this, pQueryDesc, m_pColumnStatus);
  // The table as the query writes it: its alias where it declared one.
  const char16_t *pszTable = bQualify ? p->pszGetTableName() : u"";
  // An item without a column name is written by its item name. The position and host text
  // arguments play no part here.
  const char16_t *pszColumn = *p->pszGetColumnName() ? p->pszGetColumnName() : p->pszGetName();
  if (!writer.bQualified(pszTable, pszColumn, out)) m_bColumnFailed = 1;
}

namespace {

// What a nested translation changes of the statement's translation state,
// given back when it ends.
struct NestedTranslationState {
  explicit NestedTranslationState(int &nHostCopied, abi::IHostQueryColumn *&pRendered,
                                  abi::IHostExpressionNode *&pCompareNode, int32_t &nCode, int32_t &nType,
                                  int32_t &nSize, int32_t &bOrderEndsUnique)
      : m_nHostCopied(nHostCopied), m_pRendered(pRendered), m_pCompareNode(pCompareNode), m_nCode(nCode),
        m_nType(nType), m_nSize(nSize), m_bOrderEndsUnique(bOrderEndsUnique),
        m_saved{nHostCopied, nCode, nType, nSize, bOrderEndsUnique}, m_pSavedRendered(pRendered),
        m_pSavedCompare(pCompareNode) {
    // The values were saved by the initialisers, so they can be cleared now. A constant in the
    // nested query must not be typed by the column that the outer comparison happens to be on, nor
    // be taken for part of the outer select item.
    pRendered = nullptr;
    pCompareNode = nullptr;
    nCode = nType = nSize = 0;
  }
  // Runs on the early returns too, so a failed nested translation still leaves the outer positions
  // and comparison as they were.
  ~NestedTranslationState() {
    m_nHostCopied = m_saved[0];
    m_nCode = m_saved[1];
    m_nType = m_saved[2];
    m_nSize = m_saved[3];
    m_bOrderEndsUnique = m_saved[4];
    m_pRendered = m_pSavedRendered;
    m_pCompareNode = m_pSavedCompare;
  }
  NestedTranslationState(const NestedTranslationState &) = delete;
  NestedTranslationState &operator=(const NestedTranslationState &) = delete;

  int &m_nHostCopied;
  abi::IHostQueryColumn *&m_pRendered;
  abi::IHostExpressionNode *&m_pCompareNode;
  int32_t &m_nCode, &m_nType, &m_nSize, &m_bOrderEndsUnique;
  // In order: host position copied, comparison code, column type, column size, and the
  // unique-order flag. The destructor reads them back by these indexes.
  int32_t m_saved[5];
  abi::IHostQueryColumn *m_pSavedRendered;
  abi::IHostExpressionNode *m_pSavedCompare;
};

}  // namespace

bool CStatementText::bAppendSubQuery(CQueryDesc *pQueryDesc, void *pNodeArg, CErrorStatus *pStatus) {
  auto *pNode = static_cast<abi::IHostExpressionNode *>(pNodeArg);
  abi::IHostQuery *pHostQuery = pNode->pGetSubQuery();
  if (pHostQuery == nullptr) {
    RaiseMissingRenderer(pStatus);
    return false;
  }
  abi::IHostFacingFrame *pOwner = pQueryDesc->pGetOwnerObject();
  QueryDescPtr pSub(CQueryDesc::pCreate(pHostQuery, pOwner, false));
  // Our reference to the owner is needed only until the description has been created, and is given
  // back even if that failed.
  if (pOwner) pOwner->nRelease();
  if (!pSub) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  // A procedure call cannot stand as an operand inside an expression, so it is refused before
  // anything of it is written.
  if (pSub->bIsProcedureCall()) {
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementTextUnit, kPlaceUnsupportedNode}, m_pclCnx.get(),
                               kErrorUnsupportedNode, CMessageArgs(u"SQL Server"));
    return false;
  }
  NestedTranslationState saved(m_nHostCopied, m_pRenderedItem, m_pCompareNode, m_nCompareCode, m_nCompareType,
                               m_nCompareSize, m_bOrderEndsUnique);
  // No extra filter and no named-marker scan: the outer statement has them.
  if (!bTranslate(pSub.get(), nullptr, kRawSkipNamedScan, pStatus)) return false;
  const char16_t *pszSub = pSub->pszGetSqlText();
  const int nSub = nLen(pszSub);
  // The translation stops behind the last token it rewrote. With a subquery of 40 units and 33 of
  // them handled, the last 7 are added here. m_nHostCopied counts in the subquery's text at this
  // point, so this must come before the saved state is restored on return.
  if (m_nHostCopied < nSub) AppendText(pszSub + m_nHostCopied, nSub - m_nHostCopied);
  return true;
}

bool CStatementText::bAppendQueryCondition(CQueryDesc *pQueryDesc, bool &bWritten, CErrorStatus *pStatus) {
  bWritten = false;
  abi::IHostExpressionNode *pNode = pQueryDesc ? pQueryDesc->pGetClauseNode(kTokenWhere, 0) : nullptr;
  // A query without a condition is a success with nothing written; the caller tells the two cases
  // apart by bWritten.
  if (pNode == nullptr) return true;
  CClauseWriter w(*this, pQueryDesc, pStatus);
  int nStart, nEnd;
  RangeOf(pNode, w.m_nHost, nStart, nEnd);
  NestedTranslationState saved(m_nHostCopied, m_pRenderedItem, m_pCompareNode, m_nCompareCode, m_nCompareType,
                               m_nCompareSize, m_bOrderEndsUnique);
  m_text.AppendWide(u"(", 1);
  // Starting at the node keeps the WHERE keyword and the text before it out of the parentheses.
  int nPosition = nStart < 0 ? 0 : nStart;
  if (!bAppendExpression(pQueryDesc, pNode, kTokenWhere, nPosition, m_text, pStatus)) return false;
  if (nEnd > nPosition) w.Copy(nPosition, nEnd, m_text);
  m_text.AppendWide(u")", 1);
  Invalidate();
  // Set only when the closing parenthesis is in place. After a failure the opening one is already
  // in the text, so the text cannot be used as it is.
  bWritten = true;
  return true;
}

// Writes one node and, by recursion, those below it. Columns are quoted again, constants may
// become parameters, function names are mapped, and the host text between these is copied.
// nPosition comes in as the host position already written and goes out behind the node. A null
// node or description writes nothing and succeeds.
bool CStatementText::bAppendExpression(CQueryDesc *pQueryDesc, void *pNodeArg, int32_t nClause, int &nPosition,
                                       CDualText &out, CErrorStatus *pStatus) {
  auto *pNode = static_cast<abi::IHostExpressionNode *>(pNodeArg);
  if (pNode == nullptr || pQueryDesc == nullptr) return true;
  CClauseWriter w(*this, pQueryDesc, pStatus);
  const char16_t *pszHost = w.m_pszHost;
  int nStart, nEnd;
  RangeOf(pNode, w.m_nHost, nStart, nEnd);
  // The gap in front of the node. Nothing is copied when the start is unknown or lies before the
  // position already reached.
  if (nStart >= nPosition) {
    w.Copy(nPosition, nStart, out);
    nPosition = nStart;
  }
  const int32_t nCode = pNode->nGetCode();
  const EDbmsKind eKind = m_pclCnx->eGetDbmsKind();
  auto finish = [&] {
    // What is left of the node behind its last child, such as a closing parenthesis: for a node
    // from 10 to 25 whose last child ended at 20, the units 20 to 24. The position is never moved
    // back.
    if (nEnd > nPosition) w.Copy(nPosition, nEnd, out);
    if (nEnd > nPosition) nPosition = nEnd;
    return true;
  };

  if (nCode == abi::kNodeUnsupported) {
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementTextUnit, kPlaceUnsupportedNode}, m_pclCnx.get(),
                               kErrorUnsupportedNode, CMessageArgs(u"SQL Server"));
    return false;
  }
  if (nCode == abi::kNodeSubQuery) {
    // The nested translation writes into the statement's main text, so a caller that collects in
    // another buffer cannot be served and gets an error.
    if (&out != &m_text) {
      RaiseMissingRenderer(pStatus);
      return false;
    }
    if (!bAppendSubQuery(pQueryDesc, pNode, pStatus)) return false;
    // The subquery's host text has been replaced by its translation and must not be copied a
    // second time.
    if (nEnd > nPosition) nPosition = nEnd;
    return true;
  }
  if (nCode == abi::kNodeColumn) {
    const char16_t *pszTable = pNode->pszGetTableName();
    const char16_t *pszColumn = pNode->pszGetColumnName();
    if (pszTable == nullptr || *pszTable == 0) {
      if (abi::IHostQueryColumn *pComputed = w.pComputedColumn(pszColumn)) {
        // The column stands for the very select item being written, set by bSelectList. Going on
        // would recurse into the same expression again.
        if (pComputed == m_pRenderedItem) {
          CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kStatementTextUnit, kPlaceSelfAlias}, m_pclCnx.get(),
                                     kErrorSelfAlias, CMessageArgs(Safe(pszColumn)));
          return false;
        }
        // Substituted in parentheses: the alias stands for one operand.
        out.AppendWide(u"(", 1);
        if (!w.bWriteComputed(pComputed, nClause)) return false;
        out.AppendWide(u")", 1);
        nPosition = nEnd;
        return true;
      }
    }
    abi::IHostQueryTable *pTable = w.pFindTable(pszTable);
    const char16_t *pszQualifier = pTable ? pTable->pszGetAlias() : pszTable;
    // MySQL is given the table's name as the qualifier in HAVING; other clauses and dialects use
    // the alias.
    if (pTable && nClause == kTokenHaving && eKind == DBMS_MYSQL) pszQualifier = pTable->pszGetName();
    CErrorStatus *pSaved = m_pColumnStatus;
    // Lent to AppendColumn for this call and then put back, not cleared, because an outer
    // bRenderToken may still be using its own. The flag is cleared as well, so that it speaks for
    // this column alone.
    m_pColumnStatus = pStatus;
    m_bColumnFailed = 0;
    AppendColumn(pQueryDesc, pNode, pszQualifier, nClause, out);
    m_pColumnStatus = pSaved;
    if (m_bColumnFailed) return false;
    // Oracle's mark for the optional side of an outer join, which has to follow the column
    // directly.
    if (pNode->bIsOuterJoinSide()) out.AppendWide(u"(+)", 3);
    nPosition = nEnd;
    return true;
  }
  if (nCode == abi::kNodeConstant) {
    const auto *pValue = static_cast<const CTypedValue *>(pNode->pGetConstant());
    const bool bCheck = bIsValueCheckEnabled(pQueryDesc, m_pCompareNode, pNode, nClause);
    // A constant becomes a parameter only in the main text, as parameters are kept with that text,
    // and only with a known start, because its first character is read below. NULL and all the
    // refused cases keep the host's literal through finish.
    bool bParam = bCheck && nStart >= 0 && &out == &m_text && pValue != nullptr && !pValue->bIsNull();
    if (bParam && bIsNarrowTextType(pValue->nGetType())) {
      int nLength = 0;
      // Of the narrow text types only this one is accepted, and only when its length can be read
      // and is not zero; the others stay literals.
      bParam = pValue->nGetType() == kHostTextZNarrow && (*pValue)->nGetTextLength(&nLength) < 100 && nLength > 0;
    }
    if (!bParam) return finish();
    uint32_t nFlags = kParamQueryConstant;
    char16_t chEscape = 0;
    if (m_nCompareCode == abi::kNodeLike && bIsTextType(pValue->nGetType()) &&
        (m_nCompareType == 0 || bIsTextColumnType(m_nCompareType))) {
      nFlags |= kParamLikePattern;
      // The escape character belongs to the LIKE node, not to the constant. Column type 0 is let
      // through above, so a pattern against an unknown column is still marked as one.
      chEscape = static_cast<char16_t>(m_pCompareNode ? m_pCompareNode->nGetEscapeChar() : 0);
    }
    CColumnValue *pBuffer = pNewColumnValueFromHost(pStatus, m_pclCnx.get(), nullptr, *pValue);
    if (pBuffer == nullptr) return false;
    // Held across bAddParam and released straight after it, whether or not the parameter was
    // added.
    pBuffer->AddRef();
    const bool bAdded = bAddParam(pBuffer, -1, nFlags, nullptr, nullptr, kParamInput, chEscape, pStatus);
    pBuffer->nRelease();
    if (!bAdded) return false;
    CStatementParam *pParam = m_params.pPtrAt(m_params.nGetCount() - 1);
    // The parameter just added is the last one. Two conversions follow each other: the first
    // settles narrow or wide text for LIKE and concatenation, the second fits dates and times to
    // the column.
    if (!bTypeOperand(*pParam, pszHost[nStart], pStatus)) return false;
    if (!bAppendComparedValue(pQueryDesc, m_pCompareNode, pNode, nClause, pParam, m_nCompareType, pStatus))
      return false;
    nPosition = nEnd;
    return true;
  }

  std::vector<abi::IHostExpressionNode *> children = ChildrenOf(pNode);
  // The compared column of a comparison or LIKE, for its constant operands.
  abi::IHostExpressionNode *pSavedNode = m_pCompareNode;
  const int32_t nSavedCode = m_nCompareCode, nSavedType = m_nCompareType, nSavedSize = m_nCompareSize;
  // Puts the comparison state back on each way out, so that in a = 1 AND d LIKE 'x%' the constant
  // of one side is never typed by the column of the other.
  struct Restore {
    CStatementText &t;
    abi::IHostExpressionNode *p;
    int32_t c, ty, sz;
    ~Restore() {
      t.m_pCompareNode = p;
      t.m_nCompareCode = c;
      t.m_nCompareType = ty;
      t.m_nCompareSize = sz;
    }
  } restore{*this, pSavedNode, nSavedCode, nSavedType, nSavedSize};
  if (bIsComparisonCode(nCode) || nCode == abi::kNodeLike || nCode == 22 || nCode == 23) {
    m_pCompareNode = pNode;
    m_nCompareCode = nCode;
    m_nCompareType = m_nCompareSize = 0;
    // The first child that is a column decides the type. A comparison without a direct column
    // child leaves type and size at 0, and its constants are then not fitted to any column.
    for (abi::IHostExpressionNode *pChild : children)
      if (pChild->nGetCode() == abi::kNodeColumn) {
        w.ColumnFacts(pChild->pszGetTableName(), pChild->pszGetColumnName(), m_nCompareType, m_nCompareSize, nullptr);
        break;
      }
    // A date column against a value it cannot be compared with: a fixed
    // test replaces the whole comparison.
    if (bIsComparisonCode(nCode) && children.size() == 2 && bIsDateColumnType(m_nCompareType)) {
      // The constant is looked for on the right first, then on the left; -1 means there is none.
      const int nConstant = children[1]->nGetCode() == abi::kNodeConstant   ? 1
                            : children[0]->nGetCode() == abi::kNodeConstant ? 0
                                                                           : -1;
      if (nConstant >= 0 && children[1 - nConstant]->nGetCode() == abi::kNodeColumn &&
          bIsUncomparableDate(static_cast<const CTypedValue *>(children[nConstant]->pGetConstant()),
                              eKind == DBMS_SQLSERVER)) {
        // With the constant on the left the operator has to be turned round, as the test is
        // written from the column's side: NULL < d asks the same as d > NULL.
        const int32_t nKind = nConstant == 0 ? nMirrorFilterKind(nFilterKindOf(nCode)) : nFilterKindOf(nCode);
        bool bWithColumn = false;
        const char16_t *pszTest = pszZeroDateTest(nKind, &bWithColumn);
        // NULL tests keep their column; the constant tests stand alone.
        if (bWithColumn) {
          int nAt = -1, nColumnEnd = -1;
          // The column is written from its own start, which keeps the host text in front of it,
          // including a constant on the left, out of the result.
          RangeOf(children[1 - nConstant], w.m_nHost, nAt, nColumnEnd);
          if (!bAppendExpression(pQueryDesc, children[1 - nConstant], nClause, nAt, out, pStatus)) return false;
        }
        if (!bEndsWithBlank(out) && *pszTest != u' ') out.AppendWide(u" ", 1);
        out.AppendWide(pszTest, nLen(pszTest));
        out.AppendWide(u" ", 1);
        // Skips the whole comparison in the host text, operator and constant included.
        nPosition = nEnd;
        return true;
      }
    }
  } else if (nCode != 33) {
    // Only the code changes; the column type and size of an enclosing comparison stay. So a
    // constant inside a concatenation is seen by bTypeOperand as an operand of code 88, even below
    // a LIKE. Code 33 leaves the enclosing code in force.
    m_nCompareCode = nCode;
  }

  const bool bFunction = CQueryDesc::bIsFunctionNodeCode(nCode);
  if (bFunction && nStart >= 0) {
    int i = nStart;
    while (i < nEnd && ((pszHost[i] >= u'A' && pszHost[i] <= u'Z') || (pszHost[i] >= u'a' && pszHost[i] <= u'z') ||
                        pszHost[i] == u'_'))
      ++i;
    CTString sName;
    if (i > nStart && nMapFunctionName(pQueryDesc, pNode, sName)) {
      out.AppendString(sName);
      // Only the word is replaced. The position now stands behind it, so the opening parenthesis
      // and blanks come from the host text. The word is a run of letters and underscores, and a
      // node that starts with anything else keeps its text.
      nPosition = i;
    }
  }
  const int nDialect = static_cast<int>(eKind);
  // Writes a child from its own range without moving nPosition. That lets an argument be written
  // out of order or more than once, and makes the caller responsible for setting the position
  // afterwards.
  auto render = [&](abi::IHostExpressionNode *pChild) {
    int s, e;
    RangeOf(pChild, w.m_nHost, s, e);
    int nAt = s < 0 ? nPosition : s;
    if (!bAppendExpression(pQueryDesc, pChild, nClause, nAt, out, pStatus)) return false;
    w.Copy(nAt, e, out);
    return true;
  };
  auto startOf = [&](abi::IHostExpressionNode *pChild) {
    int s, e;
    RangeOf(pChild, w.m_nHost, s, e);
    return s;
  };
  auto endOf = [&](abi::IHostExpressionNode *pChild) {
    int s, e;
    RangeOf(pChild, w.m_nHost, s, e);
    return e;
  };
  // Arguments written in another order.
  if (bFunction && nDialect == DBMS_ORACLE && (nCode == 80 || nCode == 89) && children.size() >= 2) {
    // Copies up to the first argument, then writes the second before the first. For code 89 the
    // call f(a, b) becomes INSTR(b , a); code 80 puts FROM between them. The host's closing
    // parenthesis comes from finish.
    w.Copy(nPosition, startOf(children[0]), out);
    if (!render(children[1])) return false;
    out.AppendWide(nCode == 80 ? u" FROM " : u" , ", nCode == 80 ? 6 : 3);
    if (!render(children[0])) return false;
    nPosition = endOf(children.back());
    return finish();
  }
  // The host's ")" closes GREATEST: one more closes the call.
  bool bCloseGreatest = false;
  for (size_t k = 0; k < children.size(); ++k) {
    abi::IHostExpressionNode *pChild = children[k];
    const int s = startOf(pChild);
    // The first operand goes the ordinary way; from the second on, the host text between the
    // operands, its operator included, is replaced. A nested concatenation keeps its grouping: a,
    // b and the pair c, d give a||b||(c||d).
    if (nCode == kNodeConcatenation && nDialect == DBMS_ORACLE && k > 0) {
      // Concatenation joined by "||".
      out.AppendWide(u"||", 2);
      const bool bNested = pChild->nGetCode() == kNodeConcatenation;
      if (bNested) out.AppendWide(u"(", 1);
      if (!render(pChild)) return false;
      if (bNested) out.AppendWide(u")", 1);
      nPosition = endOf(pChild);
      continue;
    }
    // Counts from the end of the string by a negative start. The host's comma is replaced, and the
    // parentheses make the minus apply to the whole argument: n - 1 must become -(n - 1), not -n -
    // 1.
    if (bFunction && nCode == 43 && k == 1 && bIn(nDialect, {6, 11, 13})) {
      out.AppendWide(u",-(", 3);
      if (!render(pChild)) return false;
      out.AppendWide(u")", 1);
      nPosition = endOf(pChild);
      continue;
    }
    if (bFunction && (nCode == 75 || nCode == 76) && nDialect == DBMS_ORACLE && k > 0 && s > nPosition) {
      // FROM and FOR inside the call become ",".
      out.AppendWide(u",", 1);
    } else if (s > nPosition) {
      w.Copy(nPosition, s, out);
    }
    // A child with a known start is written from exactly there, whatever the position was before.
    if (s >= 0) nPosition = s;
    // The opening parenthesis has just been copied, so the words land inside the call:
    // TRIM(LEADING FROM s) for code 52 and TRIM(TRAILING FROM s) for 53.
    if (bFunction && (nCode == 52 || nCode == 53) && nDialect == DBMS_KIND11 && k == 0)
      out.AppendWide(nCode == 52 ? u"LEADING FROM " : u"TRAILING FROM ", nCode == 52 ? 13 : 14);
    if (!bAppendExpression(pQueryDesc, pChild, nClause, nPosition, out, pStatus)) return false;
    const int e = endOf(pChild);
    if (e > nPosition) {
      w.Copy(nPosition, e, out);
      nPosition = e;
    }
    // The mapped function wants a start before the length, so f(s, 5) becomes SUBSTR(s,1, 5). The
    // host's own comma and count follow in the next turn.
    if (bFunction && nCode == 42 && k == 0 && bIn(nDialect, {1, 6, 11, 13})) out.AppendWide(u",1", 2);
    if (bFunction && nCode == 43 && k == 0 && nDialect == DBMS_ORACLE && children.size() >= 2) {
      // The last n characters: a substring from -LEAST(LENGTH(s), n), at
      // most n long (none for a negative count). Each argument is written
      // again as often as it is used, parameters included.
      abi::IHostExpressionNode *pCount = children[1];
      int nCount = 0;
      const bool bNumber = pCount->nGetCode() == abi::kNodeConstant &&
                           bPlainInteger(pszHost, startOf(pCount), endOf(pCount), nCount);
      // For f(s, 3) the result is SUBSTR(s,-LEAST(LENGTH(s),3),3). LEAST matters for short
      // strings: with 'ab' the start is -2 and gives 'ab', whereas Oracle returns NULL for a start
      // of -3 there.
      out.AppendWide(u",-LEAST(LENGTH(", 15);
      if (!render(pChild)) return false;
      out.AppendWide(u"),", 2);
      if (bNumber) {
        out.AppendInt(nCount, 0);
        out.AppendWide(u"),", 2);
        out.AppendInt(nCount < 0 ? 0 : nCount, 0);
        // The count is already written as a number, so the host's comma and count are skipped up
        // to the closing parenthesis, which finish then copies. The break keeps the second
        // argument from being written again.
        int i = nPosition;
        while (i < nEnd && pszHost[i] != u')') ++i;
        nPosition = i;
        break;
      }
      // A count that is not a plain number is written here and once more by the next turn, behind
      // the host's comma: SUBSTR(s,-LEAST(LENGTH(s),n), GREATEST(0, n)). GREATEST turns a negative
      // count into a length of zero.
      if (!render(pCount)) return false;
      out.AppendWide(u"), GREATEST(0", 13);
      bCloseGreatest = true;
    }
  }
  // The second argument of TO_CHAR asks for hexadecimal digits. FM drops the padding Oracle would
  // otherwise put in front, so 255 gives FF.
  if (bFunction && nCode == 92 && nDialect == DBMS_ORACLE)
    out.AppendWide(u",'FMXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX'", 37);
  // Closes the parenthesis opened by the mapped name SUBSTR(HEX and takes the digits from the
  // third character on; the host's own parenthesis closes SUBSTR.
  if (bFunction && nCode == 92 && nDialect == DBMS_KIND11) out.AppendWide(u"),3", 3);
  if (bCloseGreatest) {
    finish();
    out.AppendWide(u")", 1);
    return true;
  }
  return finish();
}

bool CStatementText::bTypeOperand(CStatementParam &param, char16_t chFirst, CErrorStatus *pStatus) {
  CColumnValue *pBuffer = param.pGetValueBuffer();
  if (pBuffer == nullptr) return true;
  const int nHave = pBuffer->GetHeldValue().nGetType();
  if (!bIsTextType(nHave)) return true;
  const int32_t nStorage = nStorageCodePage();
  const bool bUnicode = nStorage == kCodePageUtf16 || nStorage == kCodePageUtf8;
  int nWanted = 0;
  // Wide text columns are left out, so their patterns keep the type they came with. chFirst is the
  // first character of the constant in the host text; on a storage that is not Unicode it decides
  // between narrow and wide.
  if (m_nCompareCode == abi::kNodeLike && m_nCompareType != kColWideText && m_nCompareType != kColWideMemo) {
    const bool bNarrow = (m_pclCnx->eGetDbmsKind() == DBMS_ORACLE && m_pclCnx->nGetServerMajor() < 10) ||
                         (!bUnicode && chFirst != u'\'' && chFirst != u'(');
    nWanted = bNarrow ? kHostTextZNarrow : kHostText;
  } else if (m_nCompareCode == kNodeConcatenation) {
    nWanted = bUnicode ? kHostText : kHostTextZNarrow;
  }
  // Only a change between narrow and wide is worth a conversion. Two types of the same width count
  // as equal here, and 0 means that no rule applied.
  if (nWanted == 0 || bIsNarrowTextType(nHave) == bIsNarrowTextType(nWanted)) return true;
  return pBuffer->bConvertTo(nWanted, false, pStatus);
}

bool CStatementText::bAppendComparedValue(CQueryDesc *, void *pNode, void *, int32_t nClause, CStatementParam *pParam,
                                          int32_t nColumnType, CErrorStatus *pStatus) {
  if (pParam == nullptr || pParam->pGetValueBuffer() == nullptr) return true;
  CColumnValue *pBuffer = pParam->pGetValueBuffer();
  const int nHave = pBuffer->GetHeldValue().nGetType();
  const int32_t nOperator = m_nCompareCode;
  if (nColumnType == 11 && bNeedsDateExpression(nClause, nColumnType, nOperator, pNode)) {
    // The column is written as a text of its digits: so is the value, with
    // as many digits (a host time may carry more or fewer).
    if (bIsTextType(nHave)) return true;
    if (!pBuffer->bConvertTo(kHostText, false, pStatus)) return false;
    const int nDigits = CCnx::nTimeTextDigits(m_nCompareSize);
    // No digit count for this size, or a NULL: the value stays as converted, with nothing to cut
    // or fill.
    if (nDigits == 0 || pBuffer->GetHeldValue().bIsNull()) return true;
    CTypedValue value;
    if (!pBuffer->bGetValue(value, pStatus)) return false;
    CSharedString text;
    if (value.nGetAsText(text) >= abi::kHostFailureFloor) return true;
    CTString fitted;
    fitted.Set(text.pszGet() ? text.pszGet() : u"");
    // Cut or filled on the right, where the fractions are. For 6 digits, 1234567 becomes 123456
    // and 1234 becomes 123400. Both sides are compared as texts, so a different length would make
    // equal times differ.
    if (fitted.nGetLength() > nDigits) fitted.SetN(fitted.pszGet(), nDigits);
    while (fitted.nGetLength() < nDigits) fitted.AppendChar(u'0');
    value.SetText(fitted.pszGet());
    return pBuffer->bSetValue(value, pStatus);
  }
  int nWanted = 0;
  // The value takes the type of the column it is compared with. Column types not listed here leave
  // nWanted at 0 and the value as it is.
  if (nColumnType == 10 || nColumnType == 14) nWanted = kHostDate;
  if (nColumnType == 24) nWanted = kHostDateTime;
  if (nColumnType == 11) nWanted = kHostTime;
  if (nWanted == 0 || nHave == nWanted || pBuffer->GetHeldValue().bIsNull()) return true;
  // A LIKE pattern stays text: something like 2024% is no date and could not be converted to one.
  if (nOperator == abi::kNodeLike) return true;
  return pBuffer->bConvertTo(nWanted, false, pStatus);
}

int32_t CStatementText::nMapFunctionName(CQueryDesc *, void *pNode, CTString &sName) {
  auto *p = static_cast<abi::IHostExpressionNode *>(pNode);
  if (p == nullptr) return 0;
  const int32_t nCode = p->nGetCode();
  const int32_t nDialect = m_pclCnx->eGetDbmsKind();
  // Returns 1 with sName set, or 0 with sName untouched, in which case the caller lets the host's
  // own function name be copied.
  for (const FunctionName &entry : kaFunctionNames) {
    if (entry.nCode == nCode && entry.nDialect == nDialect) {
      sName.Set(entry.pszName);
      return 1;
    }
  }
  return 0;
}

}  // namespace rurir
