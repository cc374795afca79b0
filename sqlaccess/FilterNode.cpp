/*
 * Turns filter trees into SQL conditions and keeps, for each node, a map of items flagged by how
 * their condition treats NULL rows. bRenderTree walks AND, OR and NOT nodes, while bRenderLeaf
 * writes one comparison with its value as a parameter. Each call reports through nConstant whether
 * its part is always true or always false, and the parent then cuts the text back and folds
 * itself. The builders in CFilter create the nodes with pNewLeafNode and pNewCombiningNode. A tree
 * can be rendered many times, as flags are cleared at the start of each node.
 */
#include "sqlaccess/FilterNode.h"

#include <new>
#include <string>

#include "foundation/CloneMap.h"
#include "sqlaccess/CopyProtocol.h"
#include "foundation/DateTime.h"
#include "foundation/SharedString.h"
#include "foundation/TextUtils.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/Filter.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/StatementText.h"
#include "values/ColumnValueTypes.h"

namespace rurir {

// Kinds without an operator number give -1, kFilterIsNotNull among them.
int32_t nFilterKindToOperator(int32_t nKind) {
  switch (nKind) {
    case kFilterEqual: return 9;
    case kFilterGreater: return 13;
    case kFilterLess: return 11;
    case kFilterGreaterEqual: return 14;
    case kFilterLessEqual: return 12;
    case kFilterNotEqual: return 10;
    case kFilterIsNull: return 33;
    default: return -1;
  }
}

// This swaps the direction and does not negate: > becomes < and not <=. Equality and the remaining
// kinds have no direction and come back unchanged.
int32_t nMirrorFilterKind(int32_t nKind) {
  switch (nKind) {
    case kFilterGreater: return kFilterLess;
    case kFilterLess: return kFilterGreater;
    case kFilterGreaterEqual: return kFilterLessEqual;
    case kFilterLessEqual: return kFilterGreaterEqual;
    default: return nKind;
  }
}

// The words bring their own spaces because the pieces are appended with nothing between them.
const char16_t *pszFilterKindText(int32_t nKind) {
  switch (nKind) {
    case kFilterOr: return u" OR ";
    case kFilterAnd: return u" AND ";
    case kFilterNot: return u" NOT ";
    case kFilterEqual: return u"=";
    case kFilterGreater: return u">";
    case kFilterLess: return u"<";
    case kFilterGreaterEqual: return u">=";
    case kFilterLessEqual: return u"<=";
    case kFilterFalse: return u"0=1";
    case kFilterTrue: return u"1=1";
    case kFilterNotEqual: return u"<>";
    case kFilterIsNull: return u" IS NULL";
    case kFilterIsNotNull: return u" IS NOT NULL";
    default: return u"";
  }
}

// Follows from the zero date being stored as NULL and NULL sorting lowest: equal or below means
// NULL, above means not NULL, strictly below is impossible and "at least" takes every row. Without
// the column the text is a whole condition of its own.
const char16_t *pszZeroDateTest(int32_t nKind, bool *pbWithColumn) {
  *pbWithColumn = true;
  switch (nKind) {
    case kFilterEqual:
    case kFilterLessEqual: return u" IS NULL";
    case kFilterNotEqual:
    case kFilterGreater: return u" IS NOT NULL";
    case kFilterLess: *pbWithColumn = false; return u"0=1";
    default: *pbWithColumn = false; return u"1=1";
  }
}

bool bIsZeroDate(const CTypedValue &value) {
  if (value.bIsNull()) return false;
  const int nType = value.nGetType();
  // Other host types are not looked at, so a text of eight zeros is not a zero date.
  if (nType != kHostDate && nType != kHostDateNarrow) return false;
  CSharedString text;
  if (value.nGetAsText(text) >= 100) return false;
  return std::u16string_view(text.pszGet()) == u"00000000";
}

// ---- CItemFlagMap ----

CItemFlagMap::CItemFlagMap() : m_items(sizeof(CItemValueBase *), 10), m_flags(sizeof(int32_t), 10) {}

// m_items and m_flags run in parallel: the flag of the item at i is at i. Every change has to keep
// the two equally long.
CItemValueBase *CItemFlagMap::pGetItem(int i) const {
  return *static_cast<CItemValueBase *const *>(m_items.pGetAt(i));
}

int32_t CItemFlagMap::nGetFlagAt(int i) const { return *static_cast<const int32_t *>(m_flags.pGetAt(i)); }

int CItemFlagMap::nFind(const CItemValueBase *pItem) const {
  for (int i = 0; i < m_items.nGetCount(); ++i)
    if (pGetItem(i) == pItem) return i;
  return -1;
}

int CItemFlagMap::nFind(const char16_t *pszName) const {
  if (pszName == nullptr) return -1;
  for (int i = 0; i < m_items.nGetCount(); ++i) {
    CItemValueBase *p = pGetItem(i);
    const char16_t *psz = p ? p->pszGetColumnName() : nullptr;
    // The first match wins, and names that differ only in the case of A to Z are the same.
    if (psz && nCompareNoCaseAZ(psz, pszName) == 0) return i;
  }
  return -1;
}

bool CItemFlagMap::bGetFlag(const CItemValueBase *pItem) const {
  const int i = nFind(pItem);
  // An item that is not in the map counts as flagged, so flags of 0 are what has to be recorded.
  return i < 0 || nGetFlagAt(i) != 0;
}

bool CItemFlagMap::bGetFlag(const char16_t *pszName) const {
  const int i = nFind(pszName);
  return i < 0 || nGetFlagAt(i) != 0;
}

bool CItemFlagMap::Set(CItemValueBase *pItem, int32_t nFlag) {
  const int i = nFind(pItem);
  if (i >= 0) {
    m_flags.SetAt(&nFlag, i);
    return true;
  }
  if (!m_items.Append(&pItem)) return false;
  if (!m_flags.Append(&nFlag)) {
    // Takes the item back when its flag found no room; otherwise the lists would drift apart by
    // one.
    m_items.DropTail(1);
    return false;
  }
  return true;
}

// Appends without searching for duplicates. nFind stops at the first entry, so an item already
// present keeps its earlier flag. After a failure the entries added so far remain.
bool CItemFlagMap::Merge(const CItemFlagMap *pOther, bool bInvert) {
  if (pOther == nullptr) return true;
  for (int i = 0; i < pOther->nGetCount(); ++i) {
    int32_t nFlag = pOther->nGetFlagAt(i);
    if (bInvert) nFlag = nFlag ? 0 : 1;
    CItemValueBase *pItem = pOther->pGetItem(i);
    if (!m_items.Append(&pItem)) return false;
    if (!m_flags.Append(&nFlag)) {
      m_items.DropTail(1);
      return false;
    }
  }
  return true;
}

// Mode 2 joins the two sides of an AND, mode 1 those of an OR. An item flagged 1 here and 0 in the
// other map becomes 0 in mode 2 and stays 1 in mode 1.
bool CItemFlagMap::CombineAnd(int32_t nMode, const CItemFlagMap *pOther) {
  if (pOther == nullptr) {
    if (nMode == 1) Clear();
    return true;
  }
  for (int i = 0; i < pOther->nGetCount(); ++i) {
    CItemValueBase *pItem = pOther->pGetItem(i);
    const int32_t nOther = pOther->nGetFlagAt(i);
    const int j = nFind(pItem);
    if (j >= 0) {
      const int32_t nMine = nGetFlagAt(j);
      const int32_t nNew = nMode == 2 ? (nMine && nOther) : (nMine || nOther);
      m_flags.SetAt(&nNew, j);
    } else if (nMode == 2 && nOther == 0) {
      if (!Set(pItem, 0)) return false;
    }
  }
  return true;
}

// Fills this map from both sides and expects it to be empty, since Merge only appends. In mode 1 a
// side without a map leaves the result empty, so every item reads as flagged.
bool CItemFlagMap::CombineOr(int32_t nMode, const CItemFlagMap *pA, const CItemFlagMap *pB) {
  if (pA == nullptr && pB == nullptr) return true;
  if (nMode == 1 && (pA == nullptr || pB == nullptr)) return true;
  return Merge(pA, false) && CombineAnd(nMode, pB);
}

void CItemFlagMap::Clear() {
  m_items.DropTail(m_items.nGetCount());
  m_flags.DropTail(m_flags.nGetCount());
}

// ---- CFilterNode ----

CFilterNode::CFilterNode(int32_t nKind, CFilterNode *pLeft, CFilterNode *pRight, int32_t nFlags)
    : m_nKind(nKind), m_pLeft(pLeft), m_pRight(pRight), m_nFlags(nFlags) {}

CFilterNode::CFilterNode(int32_t nKind, CItemValueBase *pItem, CRefTypedValue *pValue, int32_t nFlags)
    : m_nKind(nKind), m_pItem(pItem), m_pValue(pValue), m_nFlags(nFlags) {
  if (pItem) m_pQueryDesc.reset(static_cast<CQueryDesc *>(pItem->pGetQueryDesc()));
}

// The flag map is a plain owned pointer. CopyFrom fills a map belonging to the copy, so the two
// nodes do not delete the same one.
CFilterNode::~CFilterNode() { delete m_pFlagMap; }

CFilterNode *CFilterNode::pNewNode() { return new (std::nothrow) CFilterNode(); }

void CFilterNode::CopyFrom(void *pCloneMap, const CFilterNode &source) {
  // Recorded before the children are cloned, so that a lookup further down already finds this
  // node's copy. Item, value and query description are shared with the source.
  RecordClonePair(pCloneMap, &source, this);
  m_nKind = source.m_nKind;
  m_nFlags = source.m_nFlags;
  m_pItem = source.m_pItem;
  m_pValue = source.m_pValue;
  m_pQueryDesc = source.m_pQueryDesc;
  CloneTreeInto(pCloneMap, source.m_pLeft, m_pLeft);
  CloneTreeInto(pCloneMap, source.m_pRight, m_pRight);
  if (source.m_pFlagMap) {
    if (!m_pFlagMap) m_pFlagMap = new CItemFlagMap();
    if (!m_pFlagMap->Merge(source.m_pFlagMap, false)) throw std::bad_alloc();
  }
}

void CloneTreeInto(void *pCloneMap, const FilterNodePtr &from, FilterNodePtr &to) {
  to.reset();
  if (!from) return;
  // A node reached along two paths is copied once, and both parents of the copy share it.
  if (auto *pDone = static_cast<CFilterNode *>(pFindClone(pCloneMap, from.get()))) {
    to.reset(pDone);
    return;
  }
  CFilterNode *pCopy = from->pClone(pCloneMap);
  if (pCopy == nullptr) throw std::bad_alloc();
  to.reset(pCopy);
}

CFilterNode *CFilterNode::pClone(void *pCloneMap) {
  CFilterNode *pCopy = pNewNode();
  return pFinishClone(pCopy, pCloneMap, this, [&] { pCopy->CopyFrom(pCloneMap, *this); });
}

bool CFilterNode::bEnsureItemFlagMap(CErrorStatus *pStatus) {
  if (m_pFlagMap) return true;
  m_pFlagMap = new (std::nothrow) CItemFlagMap();
  if (m_pFlagMap) return true;
  CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kFilterUnit, kPlaceFlagMapAlloc}, nullptr, kErrorFilterInternal);
  return false;
}

bool CFilterNode::bSetFlag(int32_t nFlag, CErrorStatus *pStatus) {
  if (!bEnsureItemFlagMap(pStatus)) return false;
  if (m_pFlagMap->Set(m_pItem.get(), nFlag)) return true;
  CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kFilterUnit, kPlaceFlagMapAlloc}, nullptr, kErrorFilterInternal);
  return false;
}

namespace {

bool bIsTextColumnType(int32_t n) { return n == 2 || n == 15 || n == 26 || n == 29 || n == 30; }
// Of these, 14 is handled below as a date, 24 as a date with time and 11 as a time.
bool bIsDateColumnType(int32_t n) { return n == 11 || n == 14 || n == 24; }
bool bIsTextOrDateHostType(int n) {
  return (n >= 16 && n <= 25) || n == 81 || n == 110 || n == 128 || n == 129 || n == 134;
}
bool bIsNarrowHostType(int n) { return n == 17 || n == 18 || n == 19 || n == 128 || n == 129; }

// Empty: NULL or an empty text.
bool bIsEmptyValue(const CTypedValue &v) {
  if (v.bIsNull() || v.bIsUntyped()) return true;
  int nLength = 0;
  const int nType = v.nGetType();
  // Only these host types can be empty by length. A number is never empty, not even 0, and neither
  // is a value whose length cannot be read.
  if (nType == kHostText || nType == kHostTextZ || bIsNarrowHostType(nType) || nType == kHostDate ||
      nType == kHostTime || nType == kHostChar) {
    if (v.pValue()->nGetDataSizeNoTerm(&nLength) < 100) return nLength == 0;
  }
  return false;
}

bool bIsZeroValue(const CTypedValue &v) {
  if (v.bIsNull()) return false;
  // Converted on a copy, since the value itself is still needed in its own type as the parameter.
  CTypedValue copy(v);
  int32_t n = 1;
  if (copy.nConvertTo(kHostInt4) >= 100 || copy.nGetInt4(&n) != 0) return false;
  return n == 0;
}

// The value as UTF-16 text, false when it has none.
bool bTextOf(const CTypedValue &v, std::u16string &out) {
  CSharedString s;
  if (v.nGetAsText(s) >= 100) return false;
  out.assign(s.pszGet());
  return true;
}

// Looks at the first character only: byte 0xFF in narrow texts, unit 0xFFFF otherwise. The narrow
// types 128 and 129 are read as UTF-16 like the rest.
bool bBeginsWithHighest(const CTypedValue &v) {
  const int nType = v.nGetType();
  if (bIsNarrowHostType(nType) && nType != 128 && nType != 129) {
    const char *psz = nullptr;
    CTypedValue copy(v);
    if (copy.nGetTextPtrNarrow(&psz) >= 100 || psz == nullptr) return false;
    return static_cast<unsigned char>(psz[0]) == 0xFF;
  }
  std::u16string s;
  return bTextOf(v, s) && !s.empty() && s[0] == 0xFFFF;
}

// A boolean's truth: 1, 0, or -1 when it has none.
int nBooleanOf(const CTypedValue &v) {
  if (v.bIsNull()) return -1;
  CTypedValue copy(v);
  int32_t n = 0;
  if (copy.nConvertTo(kHostInt4) >= 100 || copy.nGetInt4(&n) != 0) return -1;
  return n != 0 ? 1 : 0;
}

bool bAllDigits(const std::u16string &s) {
  if (s.empty()) return false;
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Digits of a time column's text expression (HHMM to HHMMSSCCC).
int nTimeDigits(int32_t nSize) {
  const int n = CCnx::nTimeTextDigits(nSize);
  // A size for which the connection knows no digit count gets the full nine.
  return n ? n : 9;
}

}  // namespace

// Lets the builders leave out a bound that cannot exclude anything, by the same cases that
// bRenderLeaf folds to 1=1: a NULL bound, false for >= and true for <=, an empty text for >= and a
// highest one for <=. For other types, numbers included, the bound is always written.
bool bEveryValuePasses(int32_t nKind, CItemValueBase *pItem, const CTypedValue &value) {
  if (nKind != kFilterGreaterEqual && nKind != kFilterLessEqual) return false;
  if (value.bIsNull() || value.bIsUntyped()) return true;
  if (pItem->nGetTypeCode() == kColBoolean) return nBooleanOf(value) == (nKind == kFilterGreaterEqual ? 0 : 1);
  if (!bIsTextOrDateHostType(pItem->nGetHostType())) return false;
  return nKind == kFilterGreaterEqual ? bIsEmptyValue(value) : bBeginsWithHighest(value);
}

// The kind matters only for date and time columns, where the operator takes part in deciding
// whether an expression replaces the plain column name. A NULL test can therefore name the column
// differently from the comparison beside it.
bool CFilterNode::bWriteColumn(CStatementText &text, int32_t nKind, CErrorStatus *pStatus) {
  CItemValueBase *pItem = m_pItem.get();
  // Inside a query the column goes by the query's alias of its table; a
  // write on the table itself names it by the table.
  const char16_t *pszColumn =
      text.bColumnsByTable() ? pItem->pszGetTableSelectText(pStatus) : pItem->pszGetSelectText(false, pStatus);
  const int32_t nType = pItem->nGetTypeCode();
  const int32_t nOperator = nFilterKindToOperator(nKind);
  if (bIsDateColumnType(nType) && text.bNeedsDateExpression(kTokenWhere, nType, nOperator, nullptr)) {
    CDualText expr(text.GetText().nGetStorageCodePage(), text.GetText().nGetOutputCodePage());
    if (!text.bAppendDateExpression(pItem->pGetColumn(), nullptr, pszColumn, expr, pStatus)) return false;
    text.AppendDual(expr);
    return true;
  }
  text.AppendText(pszColumn);
  return true;
}

bool CFilterNode::bComparedForm(CStatementText &text, const CTypedValue &in, CTypedValue &out) {
  out = in;
  CItemValueBase *pItem = m_pItem.get();
  if (pItem->nGetTypeCode() != 11 || in.bIsNull()) return true;
  if (!text.bNeedsDateExpression(kTokenWhere, 11, nFilterKindToOperator(kFilterEqual), nullptr)) return true;
  // The column is written as its digits: compare text with text.
  std::u16string s;
  if (!bTextOf(in, s)) return false;
  const size_t n = static_cast<size_t>(nTimeDigits(pItem->nGetSize()));
  // The value is cut to as many digits as the column's text has. With 6 digits, 123456789 is
  // compared as 123456; the longer text would never be equal.
  if (s.size() > n) s.resize(n);
  out.SetText(s.c_str());
  return true;
}

bool CFilterNode::bAddValue(CStatementText &text, const CTypedValue &value, uint32_t nParamFlags,
                            CErrorStatus *pStatus) {
  // A value already turned into text goes without the item, whose type
  // would turn it back.
  const bool bRetyped = value.nGetType() == kHostText && m_pItem->nGetHostType() != kHostText &&
                        m_pItem->nGetTypeCode() == 11;
  return text.pAddValueParam(value, -1, nParamFlags, bRetyped ? nullptr : m_pItem.get(), kParamInput, pStatus) !=
         nullptr;
}

bool CFilterNode::bWriteComparison(CStatementText &text, int32_t nKind, const CTypedValue &value,
                                   CErrorStatus *pStatus) {
  if (!bWriteColumn(text, nKind, pStatus)) return false;
  text.AppendText(pszFilterKindText(nKind));
  CTypedValue compared;
  // Without a text form the value is compared as it came.
  if (!bComparedForm(text, value, compared)) compared = value;
  return bAddValue(text, compared, 0, pStatus);
}

// Turns a date or time given by its first digits into a range. For a date column, 202403 starts at
// 20240301 and ends before 20240401, so equality becomes >= the first AND < the second, and
// inequality < the first OR >= the second. If bHandled comes back false with a true result,
// nothing was written and the caller goes on with another form.
bool CFilterNode::bRenderPartialDate(CStatementText &text, int32_t nKind, bool &bHandled, CErrorStatus *pStatus) {
  bHandled = false;
  const int32_t nType = m_pItem->nGetTypeCode();
  std::u16string digits;
  if (!bTextOf(m_pValue->GetHeldValue(), digits) || !bAllDigits(digits)) return true;
  const size_t nFull = nType == 14 ? 8 : nType == 24 ? 17 : static_cast<size_t>(nTimeDigits(m_pItem->nGetSize()));
  // All digits are given, so this is an ordinary comparison.
  if (digits.size() >= nFull) return true;
  // The first value: the missing fields at their least (month and day 01).
  const std::u16string sTemplate = nType == 11 ? u"000000000" : u"00000101000000000";
  // The template supplies just the positions that are missing: after the 6 digits 202403 it
  // continues with 01 for the day and then zeros for the time.
  std::u16string sFirst = digits + sTemplate.substr(digits.size());
  CCalendarTime next;
  const bool bNext = nType == 11 ? next.bSetAfterTimePrefix(digits.c_str()) : next.bSetAfterDatePrefix(digits.c_str());
  CTString sNext;
  if (bNext) {
    if (nType == 14) next.GetDateText(sNext);
    else if (nType == 24) next.GetDateTimeText(sNext);
    else next.GetTimeText(sNext);
  }
  auto makeValue = [&](const std::u16string &s, CTypedValue &out) -> bool {
    if (nType == 14) {
      out.SetDate(s.substr(0, 8).c_str());
      return true;
    }
    if (nType == 11) {
      out.SetTime(s.substr(0, 9).c_str());
      return true;
    }
    CCalendarTime t;
    CPackedDateTime packed;
    if (!t.bParseDateTime(s.c_str()) || !t.ToPackedDateTime(packed)) return false;
    out.SetDateTime(packed);
    return true;
  };
  CTypedValue first, after;
  // Both values are made before anything is written. Digits that form no date and time, such as
  // month 13 in a date-time column, leave the text untouched for the caller's other form.
  if (!makeValue(sFirst, first)) return true;
  if (bNext && !makeValue(std::u16string(sNext.pszGet()), after)) return true;
  bHandled = true;
  const bool bNotEqual = nKind == kFilterNotEqual;
  if (!bNext) {
    // No value after the prefix: the lower bound alone.
    return bWriteComparison(text, bNotEqual ? kFilterLess : kFilterGreaterEqual, first, pStatus);
  }
  // An OR needs parentheses of its own here, because the caller sees a leaf and adds none; beside
  // an AND it would otherwise be split. The AND form binds tightly enough without them.
  if (bNotEqual) text.AppendText(u"(");
  if (!bWriteComparison(text, bNotEqual ? kFilterLess : kFilterGreaterEqual, first, pStatus)) return false;
  text.AppendText(bNotEqual ? u" OR " : u" AND ");
  if (!bWriteComparison(text, bNotEqual ? kFilterGreaterEqual : kFilterLess, after, pStatus)) return false;
  if (bNotEqual) text.AppendText(u")");
  return true;
}

bool CFilterNode::bRender(CStatementText &text, CFilter *, int32_t &nConstant, CErrorStatus *pStatus) {
  nConstant = 0;
  if (m_nKind == kFilterFalse || m_nKind == kFilterTrue) {
    // The text is written as well, so a constant that no parent folds still leaves a valid
    // condition.
    nConstant = m_nKind;
    text.AppendText(pszFilterKindText(m_nKind));
    return true;
  }
  return bRenderLeaf(text, nConstant, pStatus);
}

// Works through the cases in a fixed order: whether NULL rows belong to the result, folding to
// constants, NULL values, the zero date, empty texts, partial dates, prefixes and last the plain
// comparison. The later steps rely on the earlier ones having returned. Every path that names the
// column records a flag for its item: 1 when the condition written takes in the NULL rows, 0 when
// it does not.
bool CFilterNode::bRenderLeaf(CStatementText &text, int32_t &nConstant, CErrorStatus *pStatus) {
  CItemValueBase *pItem = m_pItem.get();
  if (pItem == nullptr) {
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kFilterUnit, kPlaceNodeAlloc}, nullptr, kErrorFilterInternal);
    return false;
  }
  CCnx *pCnx = text.pGetCnx();
  // Without a connection NULL is taken to sort before all values.
  const bool bNullFirst = pCnx == nullptr || pCnx->bNullSortsFirst();
  static const CTypedValue kNull;
  const CTypedValue &value = m_pValue ? m_pValue->GetHeldValue() : kNull;
  const bool bNull = value.bIsNull() || value.bIsUntyped();
  const int32_t nType = pItem->nGetTypeCode();
  const int nHostType = pItem->nGetHostType();
  const bool bText = bIsTextColumnType(nType);
  const bool bAsk = (m_nFlags & kNodeAskPrefix) != 0;
  const bool bEmpty = bIsEmptyValue(value);
  // A prefix search with LIKE is for text columns only; date and time columns get a range instead.
  const bool bPrefix = bAsk && bText && !bEmpty;
  const int32_t nOriginal = m_nKind;
  int32_t nKind = m_nKind;
  auto writeConstant = [&](int32_t nConst) {
    nConstant = nConst;
    text.AppendText(pszFilterKindText(nConst));
    return true;
  };

  // NULL-aware comparisons, decided on the kind as it was asked.
  bool bNullAware = false;
  if (!pItem->bIsServerValued() && !bNull && nKind != kFilterIsNull && nKind != kFilterIsNotNull) {
    const EDbmsKind eKind = pCnx ? pCnx->eGetDbmsKind() : DBMS_NONE;
    const bool bDialectAllows = (eKind != DBMS_KIND8 && eKind != DBMS_KIND11) || pItem->bAcceptsNull();
    // The side of a comparison where NULL sorts takes the NULL rows, in
    // either bound of a range too: a descending part's lower bound is a
    // "<", and an upper bound may follow an open or empty lower one.
    const bool bLowSide = nOriginal == kFilterLess || nOriginal == kFilterLessEqual;
    const bool bHighSide = nOriginal == kFilterGreater || nOriginal == kFilterGreaterEqual;
    // SQL comparisons drop NULL rows, though in key order they lie before or after all values.
    // With NULL first, col < 5 therefore becomes (col < 5 OR col IS NULL); with NULL last the same
    // happens to >. Less than an empty value is the exception and gets no NULL rows.
    bNullAware = bNullFirst ? bLowSide && !(nOriginal == kFilterLess && bEmpty) : bHighSide;
    // A lower bound at the host's empty value starts with the NULL rows.
    if ((m_nFlags & kNodeLowerBound) && (nOriginal == kFilterEqual || nOriginal == kFilterGreaterEqual) &&
        (bEmpty || bIsZeroValue(value)))
      bNullAware = true;
    // On the two dialects singled out above, the extra test is written only for columns that
    // accept NULL.
    bNullAware = bNullAware && bDialectAllows;
  }

  // Booleans against true and false.
  if (nType == kColBoolean && !bNull) {
    const int b = nBooleanOf(value);
    if (b == 1) {
      // Nothing lies above true and everything is at most true, so > true is 0=1 and <= true is
      // 1=1. What is left becomes a test for equality: < true is <> true. Against false the table
      // is the mirror image.
      nKind = nKind == kFilterGreater     ? kFilterFalse
              : nKind == kFilterLess      ? kFilterNotEqual
              : nKind == kFilterGreaterEqual ? kFilterEqual
              : nKind == kFilterLessEqual ? kFilterTrue
                                          : nKind;
    } else if (b == 0) {
      nKind = nKind == kFilterGreater     ? kFilterNotEqual
              : nKind == kFilterLess      ? kFilterFalse
              : nKind == kFilterGreaterEqual ? kFilterTrue
              : nKind == kFilterLessEqual ? kFilterEqual
                                          : nKind;
    }
  }
  // Bounds every text, date or time satisfies.
  if (bIsTextOrDateHostType(nHostType) && !bNull) {
    // Strict kinds are not folded: > an empty text still excludes the empty ones.
    if (nKind == kFilterGreaterEqual && bEmpty) nKind = kFilterTrue;
    else if (nKind == kFilterLessEqual && bBeginsWithHighest(value)) nKind = kFilterTrue;
  }
  if (nKind == kFilterTrue) return writeConstant(kFilterTrue);
  if (nKind == kFilterFalse) {
    // An example is a boolean below false with NULL first: no value qualifies, but the NULL rows
    // do, and IS NULL selects just those.
    if (!bNullAware) return writeConstant(kFilterFalse);
    // Nothing of the value's side, but the NULL rows sort there.
    if (!bWriteColumn(text, kFilterIsNull, pStatus)) return false;
    text.AppendText(u" IS NULL");
    return bSetFlag(1, pStatus);
  }

  // NULL values and the IS NULL tests.
  if (bNull || nKind == kFilterIsNull || nKind == kFilterIsNotNull) {
    int32_t nTest = 0;
    // An equals sign against NULL matches no row in SQL, so the test is chosen here. Less than
    // NULL is nothing when NULL sorts first and all real values when it sorts last; > is the
    // reverse. The inclusive kinds fall to the default and take every row.
    switch (nKind) {
      case kFilterIsNull:
      case kFilterEqual: nTest = kFilterIsNull; break;
      case kFilterIsNotNull:
      case kFilterNotEqual: nTest = kFilterIsNotNull; break;
      case kFilterLess: nTest = bNullFirst ? kFilterFalse : kFilterIsNotNull; break;
      case kFilterGreater: nTest = bNullFirst ? kFilterIsNotNull : kFilterFalse; break;
      default: nTest = kFilterTrue; break;
    }
    if (nTest == kFilterFalse || nTest == kFilterTrue) return writeConstant(nTest);
    if (!bWriteColumn(text, kFilterIsNull, pStatus)) return false;
    text.AppendText(pszFilterKindText(nTest));
    return bSetFlag(nTest == kFilterIsNull ? 1 : 0, pStatus);
  }

  // The zero date is NULL on dialect 2.
  if (pCnx && pCnx->eGetDbmsKind() == DBMS_SQLSERVER && bIsZeroDate(value)) {
    bool bWithColumn = false;
    const char16_t *pszTest = pszZeroDateTest(nKind, &bWithColumn);
    // The first character tells 1=1 from 0=1. It is reported as a constant so that the parent can
    // fold it.
    if (!bWithColumn) return writeConstant(pszTest[0] == u'1' ? kFilterTrue : kFilterFalse);
    if (!bWriteColumn(text, kFilterIsNull, pStatus)) return false;
    text.AppendText(pszTest);
    return bSetFlag(std::u16string_view(pszTest) == u" IS NULL" ? 1 : 0, pStatus);
  }

  // Empty texts.
  if (bText && bEmpty) {
    // A prefix search for nothing lets every row pass, NULL rows too.
    if (bAsk && nKind == kFilterEqual) return writeConstant(kFilterTrue);
    if (bNullAware) text.AppendText(u"(");
    if (!bWriteColumn(text, nKind, pStatus)) return false;
    text.AppendText(pszFilterKindText(nKind));
    // Written as a literal, so this branch adds no parameter.
    text.AppendText(u"''");
  } else {
    if (bNullAware) text.AppendText(u"(");
    bool bHandled = false;
    if (bAsk && bIsDateColumnType(nType) && (nKind == kFilterEqual || nKind == kFilterNotEqual)) {
      if (!bRenderPartialDate(text, nKind, bHandled, pStatus)) return false;
    }
    if (!bHandled && bPrefix && (nKind == kFilterEqual || nKind == kFilterNotEqual)) {
      if (!bWriteColumn(text, nKind, pStatus)) return false;
      text.AppendText(nKind == kFilterEqual ? u" LIKE " : u" NOT LIKE ");
      std::u16string s;
      CSharedString escaped;
      if (!bTextOf(value, s)) {
        CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kFilterUnit, kPlaceNodeAlloc}, nullptr, kErrorFilterInternal);
        return false;
      }
      // Only the value is escaped and the % is added afterwards. In a search for 50% the value's
      // own sign stands for itself, and just the last one is a wildcard.
      if (!text.bEscapeForLike(escaped, s.c_str(), static_cast<int>(s.size()), pStatus)) return false;
      std::u16string pattern(escaped.pszGet());
      pattern += u'%';
      CTypedValue like;
      like.SetText(pattern.c_str());
      if (!bAddValue(text, like, kParamLikePattern | kParamLikeEscaped, pStatus)) return false;
    } else if (!bHandled) {
      if (!bWriteComparison(text, nKind, value, pStatus)) return false;
    }
  }
  // Closes the parenthesis opened before the comparison under the same condition; without the pair
  // the OR would reach past this leaf into a surrounding AND.
  if (bNullAware) {
    text.AppendText(u" OR ");
    if (!bWriteColumn(text, kFilterIsNull, pStatus)) return false;
    text.AppendText(u" IS NULL)");
    return bSetFlag(1, pStatus);
  }
  return bSetFlag(0, pStatus);
}

namespace {

// For a node that shrank to one child: the child's flags become the node's. A child without a map
// leaves the node without entries, which reads as every item flagged.
bool bCombine(CFilterNode *pNode, CFilterNode *pOnly, CErrorStatus *pStatus) {
  if (pOnly == nullptr || pOnly->pGetItemFlagMap() == nullptr) return true;
  if (!pNode->bEnsureItemFlagMap(pStatus)) return false;
  if (pNode->pGetItemFlagMap()->Merge(pOnly->pGetItemFlagMap(), false)) return true;
  CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kFilterUnit, kPlaceFlagMapAlloc}, nullptr, kErrorFilterInternal);
  return false;
}

}  // namespace

bool bRenderTree(CFilterNode *pNode, CStatementText &text, int32_t nParentKind, CFilter *pFilter, int32_t &nConstant,
                 CErrorStatus *pStatus) {
  // The texts throw when they cannot grow.
  try {
    return bRenderTreeOrThrow(pNode, text, nParentKind, pFilter, nConstant, pStatus);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

bool bRenderTreeOrThrow(CFilterNode *pNode, CStatementText &text, int32_t nParentKind, CFilter *pFilter,
                        int32_t &nConstant, CErrorStatus *pStatus) {
  nConstant = 0;
  if (pNode == nullptr) return true;
  // Flags left from an earlier rendering would come first in the map and hide the new ones.
  if (pNode->m_pFlagMap) pNode->m_pFlagMap->Clear();
  const int32_t nKind = pNode->m_nKind;
  // Taken before the opening parenthesis, so that cutting back to this point removes it together
  // with the operator and the parameters written since.
  const int nStart = text.GetText().nGetLength();
  auto fold = [&](int32_t nConst) {
    text.TrimParams(nStart);
    text.AppendText(pszFilterKindText(nConst));
    nConstant = nConst;
    return true;
  };
  if (nKind == kFilterAnd || nKind == kFilterOr) {
    // One false side decides an AND and one true side an OR, whatever the other side is. The
    // opposite constant changes nothing and just drops out.
    const int32_t nAbsorbing = nKind == kFilterAnd ? kFilterFalse : kFilterTrue;
    // Parentheses are needed only where AND and OR meet: a > 1 OR (a = 1 AND b >= 2). Equal kinds
    // can run on, and NOT writes its own pair.
    const bool bParen = nParentKind != 0 && nParentKind != nKind && nParentKind != kFilterNot;
    if (bParen) text.AppendText(u"(");
    int32_t nLeft = 0;
    if (!bRenderTreeOrThrow(pNode->m_pLeft.get(), text, nKind, pFilter, nLeft, pStatus)) return false;
    if (nLeft == nAbsorbing) return fold(nAbsorbing);
    if (nLeft != 0) {
      // The left side drops out: the right one stands for this node.
      text.TrimParams(nStart);
      // Rendered under this node's parent, not under this node, so that the remaining side gets
      // the parentheses its new place calls for. Its own constant is passed up.
      if (!bRenderTreeOrThrow(pNode->m_pRight.get(), text, nParentKind, pFilter, nConstant, pStatus)) return false;
      return bCombine(pNode, pNode->m_pRight.get(), pStatus);
    }
    text.AppendText(pszFilterKindText(nKind));
    int32_t nRight = 0;
    if (!bRenderTreeOrThrow(pNode->m_pRight.get(), text, nKind, pFilter, nRight, pStatus)) return false;
    if (nRight == nAbsorbing) return fold(nAbsorbing);
    if (nRight != 0) {
      // The text already holds the left side, the operator and perhaps a parenthesis. All of it is
      // removed and the left side rendered again, which also refreshes its flags and adds its
      // parameters anew.
      text.TrimParams(nStart);
      if (!bRenderTreeOrThrow(pNode->m_pLeft.get(), text, nParentKind, pFilter, nConstant, pStatus)) return false;
      return bCombine(pNode, pNode->m_pLeft.get(), pStatus);
    }
    if (bParen) text.AppendText(u")");
    // Both children have to exist for an AND or OR that gets this far, as their maps are read
    // without a test.
    CItemFlagMap *pA = pNode->m_pLeft->m_pFlagMap;
    CItemFlagMap *pB = pNode->m_pRight->m_pFlagMap;
    if (pA == nullptr && pB == nullptr) return true;
    if (!pNode->bEnsureItemFlagMap(pStatus)) return false;
    if (pNode->m_pFlagMap->CombineOr(nKind == kFilterAnd ? 2 : 1, pA, pB)) return true;
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kFilterUnit, kPlaceFlagMapAlloc}, nullptr, kErrorFilterInternal);
    return false;
  }
  if (nKind == kFilterNot) {
    text.AppendText(u" NOT (");
    int32_t nChild = 0;
    if (!bRenderTreeOrThrow(pNode->m_pLeft.get(), text, kFilterNot, pFilter, nChild, pStatus)) return false;
    // A constant child takes the written NOT with it: NOT (0=1) becomes 1=1, and the parent can go
    // on folding.
    if (nChild != 0) return fold(nChild == kFilterTrue ? kFilterFalse : kFilterTrue);
    text.AppendText(u")");
    CItemFlagMap *pChild = pNode->m_pLeft->m_pFlagMap;
    if (pChild == nullptr) return true;
    if (!pNode->bEnsureItemFlagMap(pStatus)) return false;
    if (pNode->m_pFlagMap->Merge(pChild, true)) return true;
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kFilterUnit, kPlaceFlagMapAlloc}, nullptr, kErrorFilterInternal);
    return false;
  }
  if (nKind == kFilterSubQuery) {
    // The WHERE of the query description, translated; its parameters are
    // taken by the filter with the rest of the rendering's. A query without
    // a condition lets every row pass.
    bool bWritten = false;
    if (!text.bAppendQueryCondition(pNode->m_pQueryDesc.get(), bWritten, pStatus)) return false;
    if (!bWritten) return fold(kFilterTrue);
    return true;
  }
  return pNode->bRender(text, pFilter, nConstant, pStatus);
}

CFilterNode *pNewCombiningNode(int32_t nKind, CFilterNode *pLeft, CFilterNode *pRight, int32_t nFlags,
                               CErrorStatus *pStatus) {
  auto *p = new (std::nothrow) CFilterNode(nKind, pLeft, pRight, nFlags);
  if (p == nullptr) CErrorStatus::AddOutOfMemory(pStatus);
  return p;
}

CFilterNode *pNewLeafNode(int32_t nKind, CItemValueBase *pItem, const CTypedValue *pValue, int32_t nFlags,
                          CErrorStatus *pStatus) {
  // The holder is counted, so it is released by itself if the node cannot be made. A null pValue
  // gives a leaf without a holder, which bRenderLeaf treats like one holding NULL.
  RefPtr<CRefTypedValue> pHeld;
  if (pValue) {
    pHeld.reset(new (std::nothrow) CRefTypedValue());
    if (!pHeld || !pHeld->bSetValue(*pValue)) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return nullptr;
    }
  }
  auto *p = new (std::nothrow) CFilterNode(nKind, pItem, pHeld.get(), nFlags);
  if (p == nullptr) CErrorStatus::AddOutOfMemory(pStatus);
  return p;
}

}  // namespace rurir
