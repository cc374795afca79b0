// The column description: its host-visible slots, its initialisers, type
// copies and compatibility, composite keys, defaults and clones; the numeric
// sizing rule and the digit capacities. Not the table description.
#include "sqlaccess/ColumnDesc.h"

#include <algorithm>
#include <new>

#include "foundation/CloneMap.h"
#include "foundation/HostBoundary.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/TableDesc.h"
#include "values/TypeCodeMaps.h"

namespace rurir {

// ---------------------------------------------------------------------------
// Free rules

const int8_t kaDecimalBytesByDigits[39] = {
    0,                                   // not read
    1,  1,  2,  2,  3,  3,  4,  4,  4,   // 1 to 9 digits
    5,  5,  6,  6,  6,  7,  7,  8,  8,   // 10 to 18
    9,  9,  9,  10, 10, 11, 11, 11, 12,  // 19 to 27
    12, 13, 13, 13, 14, 14, 15, 15, 16,  // 28 to 36
    16, 16,                              // 37, 38
};

// A digit count outside 1 to 38 gets 18 bytes, more than any row of the table, so the table is
// never read out of bounds and its row 0 is never used.
int32_t nDecimalBytes(int32_t nDigits) {
  if (nDigits <= 0 || nDigits > 38) return 18;
  return kaDecimalBytesByDigits[nDigits];
}

// Here i counts integer digits and s decimals, and the branches run from the narrowest form to the
// widest, so their order matters. (9, 0) gives a 4-byte integer, (10, 2) gives currency, (12, 2)
// gives a decimal of 14 digits in 6 bytes, and (30, 10) falls through to double because 40 digits
// are too many. The result is always true, so callers read the answer from the two outputs.
bool bNumericToColumnType(int32_t i, int32_t s, int32_t &nType, int32_t &nSize) {
  if (i < 0 || s < 0 || (i == 0 && s == 0)) {
    nType = kColDouble;
    nSize = 8;
  } else if (s == 0 && i <= 18) {
    // 19 integer digits exceed the 64-bit range: they take the decimal rows.
    if (i <= 2) {
      nType = kColInt8, nSize = 1;
    } else if (i <= 4) {
      nType = kColInt16, nSize = 2;
    } else if (i <= 9) {
      nType = kColInt32, nSize = 4;
    } else {
      nType = kColInt64, nSize = 8;
    }
  } else if (s <= 6 && i <= 10) {
    // Zero decimals with up to 18 integer digits were taken above, so s is 1 to 6 here.
    nType = kColCurrency;
    nSize = 10;
  } else if (s <= 38 && i <= 38 && i + s <= 38) {
    // Both counts are limited one by one before they are added, so the sum can't overflow, and at
    // this point it lies between 1 and 38, within the table.
    nType = kColDecimal;
    nSize = nDecimalBytes(i + s);
  } else {
    nType = kColDouble;
    nSize = 8;
  }
  return true;
}

// The digit count includes the decimals, which is why currency reports 24 with 6 of them. For a
// host type without a fixed digit count the result is false, nDecimals is 0 and nDigits is left as
// the caller set it.
bool bGetTypeDigits(int nHostType, int32_t &nDigits, int32_t &nDecimals) {
  nDecimals = 0;
  switch (nHostType) {
    case kHostBoolean: nDigits = 1; return true;
    case kHostUInt1:
    case kHostInt1: nDigits = 3; return true;
    case kHostUInt2:
    case kHostInt2: nDigits = 5; return true;
    case kHostUInt4:
    case kHostInt4:
    case kHostUInt4Alt: nDigits = 10; return true;
    case kHostUInt8: nDigits = 20; return true;  // 18446744073709551615
    case kHostInt8:
    case kHostDuration: nDigits = 19; return true;
    case kHostCurrency:
      // The six-decimal fixed number: 18 integer digits and 6 decimals.
      nDigits = 24;
      nDecimals = 6;
      return true;
    default: return false;
  }
}

// The length covers all elements of the part, since -1 is passed. Wide text reports characters, so
// it is doubled back to bytes: a size of 42 is 20 characters and adds 40 bytes, the terminator
// left out.
int32_t nCompositePartBytes(abi::IHostColumnDesc *pPart) {
  const int32_t nLength = pPart->nGetContentLength(-1);
  return pPart->nGetType() == kColWideText ? 2 * nLength : nLength;
}

// bIsNullable is asked only of columns reporting interface version 9 or later. For older ones the
// answer is inferred: everything accepts null except primary keys and the two automatic identifier
// types.
bool bAcceptsNull(abi::IHostColumnDesc *pColumn) {
  if (pColumn->nGetInterfaceVersion() >= 9) return pColumn->bIsNullable() != 0;
  const int32_t nType = pColumn->nGetType();
  return !pColumn->bIsPrimaryKey() && nType != kColAutoId && nType != kColAutoId32;
}

// ---------------------------------------------------------------------------
// Life

CColumnDesc::CColumnDesc() = default;

// Gives back the internal reference that bAddComponent or CopyInto took on each part, last part
// first.
CColumnDesc::~CColumnDesc() {
  for (int i = m_components.nGetCount() - 1; i >= 0; --i) pComponentAt(i)->nReleaseInternal();
}

// The interface count is dropped here and the internal one in nReleaseInternal; each passes the
// other count along so that the helper can tell when the object is done. The result is kept in a
// local because the object must not be touched after Destroy.
int32_t CColumnDesc::nRelease() {
  bool bLast = false;
  const int32_t n = nDropDescCount(m_nInterfaceRefs, m_nInternalRefs, bLast);
  if (bLast) Destroy();
  return n;
}

int32_t CColumnDesc::nReleaseInternal() {
  bool bLast = false;
  const int32_t n = nDropDescCount(m_nInternalRefs, m_nInterfaceRefs, bLast);
  if (bLast) Destroy();
  return n;
}

// ---------------------------------------------------------------------------
// Host-visible readings

int32_t CColumnDesc::nGetContentLength(int32_t nElement) {
  // Terminators and length prefixes are taken off the stored size: text of size 21 holds 20
  // characters, and with dimension 3 an nElement of -1 gives 60. Any other nElement gives the
  // length of one element, without a range check.
  int32_t nLength = m_nSize;
  switch (m_nType) {
    case kColText: nLength = m_nSize - 1; break;
    case kColWideText: nLength = (m_nSize - 2) / 2; break;
    case kColBinary:
      // A composite key's size is summed from bare part lengths in bAddComponent, so it has no two
      // extra bytes to remove.
      if (!bIsCompositeKey()) nLength = m_nSize - 2;
      break;
    default: break;
  }
  return nElement == -1 ? nLength * m_nDimension : nLength;
}

int32_t CColumnDesc::bIsMemo() {
  return m_nType == kColTextMemo || m_nType == kColWideMemo || m_nType == kColBinaryMemo;
}

int32_t CColumnDesc::bIsNumeric() {
  switch (m_nType) {
    // These are column type codes. The list in bIsCompatibleWith that compares digit counts is
    // shorter: it leaves out 6, 7, 13, 27 and 31, so the two can't be swapped.
    case 1: case 3: case 4: case 5: case 6: case 7: case 9: case 12: case 13:
    case 17: case 19: case 20: case 22: case 25: case 27: case 28: case 31:
      return 1;
    default:
      return 0;
  }
}

// Components count from 1. Zero, or any number past the last part, reads the flags of this column
// itself.
uint16_t CColumnDesc::nFlagsOf(int32_t nComponent) const {
  if (nComponent >= 1 && nComponent <= m_components.nGetCount()) return pComponentAt(nComponent - 1)->m_nKeyFlags;
  return m_nKeyFlags;
}

// The index counts from 1 and a bad one gives null. The part comes back with an added interface
// reference, which the caller must release.
abi::IHostColumnDesc *CColumnDesc::pGetComponent(int32_t nIndex) {
  if (nIndex < 1 || nIndex > m_components.nGetCount()) return nullptr;
  CColumnDesc *p = pComponentAt(nIndex - 1);
  p->AddRef();
  return p;
}

// The option is stored inverted: a set bit means not writable, so a column with no options is
// writable.
void CColumnDesc::SetWritable(int32_t bWritable) {
  if (bWritable) {
    m_nOptions &= ~kOptionNotWritable;
  } else {
    m_nOptions |= kOptionNotWritable;
  }
}

// Either output may be null. Without an expression the result is 0 and neither output is touched.
int32_t CColumnDesc::bGetDefaultExpression(CTString *pOut, int32_t *pnFlag) {
  if (m_sDefaultExpression.bIsEmpty()) return 0;
  return GuardExport(0, [&] {
    if (pOut) pOut->SetString(m_sDefaultExpression);
    if (pnFlag) *pnFlag = 0;
    return 1;
  });
}

// The option bit alone is not enough, since bSetComputedExpression can set it along with an empty
// text.
int32_t CColumnDesc::bIsPersisted() {
  return !m_sComputedExpression.bIsEmpty() && (m_nOptions & kOptionPersisted) != 0;
}

// ---------------------------------------------------------------------------
// Filling

bool CColumnDesc::bInitFromDefinition(const char16_t *pszName, const char16_t *pszTableName,
                                      const char16_t *pszSqlName, int32_t nDimension, int32_t nSize,
                                      int32_t nType, int32_t nColumnNumber, int32_t nKeyNumber,
                                      uint16_t nKeyFlags, int32_t nIntegerDigits, int32_t nDecimals,
                                      abi::IHostConverter *pConverter1, abi::IHostConverter *pConverter2) {
  m_sName.Set(pszName);
  m_sTableName.Set(pszTableName);
  m_sSqlName.Set(pszSqlName);
  m_nDimension = nDimension;
  // Type 0 becomes text of size 1, which is room for the terminator only, so its content length is
  // 0.
  m_nSize = nType == 0 ? 1 : nSize;
  m_nKeyNumber = nKeyNumber;
  m_nType = nType == 0 ? kColText : nType;
  m_nColumnNumber = nColumnNumber;
  m_nKeyFlags = nKeyFlags;
  m_pConverter1.reset(pConverter1);
  m_pConverter2.reset(pConverter2);
  if (m_nType == kColTime || m_nType == kColDateTime) m_nDecimals = nDecimals;
  // The size passed in is replaced here, and the type may stop being decimal: 5 integer digits and
  // no decimals become a 4-byte integer that still records 5 digits.
  if (m_nType == kColDecimal) {
    // The rule picks type and size; the digits are kept whatever it picks.
    bNumericToColumnType(nIntegerDigits, nDecimals, m_nType, m_nSize);
    m_nIntegerDigits = nIntegerDigits;
    m_nDecimals = nDecimals;
  }
  // Memo columns have size 8 whatever the definition says.
  if (bIsMemo()) m_nSize = 8;
  if (m_nType == kColAutoId || m_nType == kColAutoId32) m_nOptions = kOptionsAutoId;
  // The default starts as a null of the column's host type, so this has to follow every step that
  // can change m_nType.
  m_defaultValue.SetType(static_cast<uint16_t>(nGetHostType()));
  m_defaultValue.SetNull();
  return true;
}

bool CColumnDesc::bSetKeyInfo(int32_t nKeyNumber, uint16_t nKeyFlags) {
  m_nKeyNumber = nKeyNumber;
  m_nKeyFlags = nKeyFlags;
  return true;
}

// Ascending and descending exclude each other: setting one clears the other, and the remaining key
// flags stay as they were.
void CColumnDesc::SetDescending(bool bDescending) {
  if (bDescending) {
    m_nKeyFlags = static_cast<uint16_t>((m_nKeyFlags | kKeyDescending) & ~kKeyAscending);
  } else {
    m_nKeyFlags = static_cast<uint16_t>((m_nKeyFlags | kKeyAscending) & ~kKeyDescending);
  }
}

bool CColumnDesc::bAddComponent(CColumnDesc *pComponent) {
  // The reference is taken only after the append succeeded, so a failure leaves the part's count
  // unchanged and the destructor releases exactly what was stored.
  if (pComponent == nullptr || !m_components.AppendPtr(pComponent)) return false;
  pComponent->AddRefInternal();
  // The size grows once, at this moment. A later change to the part's own size is not carried
  // over.
  if (bIsCompositeKey()) m_nSize += nCompositePartBytes(pComponent);
  return true;
}

// A default is kept only if the conversion reports success and really ends in the wanted type.
// Otherwise it becomes a null of that type, so the value's type always matches the request on
// return.
void CColumnDesc::ConvertDefaultTo(int nHostType) {
  if (m_defaultValue.nGetType() == nHostType) return;
  if (!m_defaultValue.bIsNull() && m_defaultValue.nConvertTo(nHostType) < abi::kHostFailureFloor &&
      m_defaultValue.nGetType() == nHostType) {
    return;
  }
  m_defaultValue.SetType(static_cast<uint16_t>(nHostType));
  m_defaultValue.SetNull();
}

bool CColumnDesc::bCopyTypeFrom(abi::IHostColumnDesc *pSource, bool bKeepIdentifiers) {
  m_nDimension = pSource->nGetDimension();
  m_nSize = pSource->nGetSize();
  m_nType = pSource->nGetType();
  m_sSqlTypeName.Set(pSource->pszGetSqlTypeName());
  m_nOdbcType = 0;
  // Unless the caller keeps identifiers, an automatic identifier turns into the plain integer of
  // its width, so the copy is an ordinary column.
  if (!bKeepIdentifiers) {
    if (m_nType == kColAutoId) m_nType = kColInt64;
    if (m_nType == kColAutoId32) m_nType = kColInt32;
  }
  if (m_nType == kColDecimal) {
    m_nIntegerDigits = pSource->nGetPrecision();
    m_nDecimals = pSource->nGetScale();
  } else if (m_nType == kColTime || m_nType == kColDateTime) {
    m_nDecimals = pSource->nGetScale();
  } else {
    m_nIntegerDigits = pSource->nGetType();
    m_nDecimals = 0;
  }
  ConvertDefaultToHostType();
  return true;
}

namespace {

// Normalised type and size: UTF-16 text counts as 8-bit text of half the size.
void Normalise(int32_t &nType, int32_t &nSize) {
  // The size is in bytes with the terminator included, so 42 bytes of wide text become 21 of 8-bit
  // text. Memo sizes are left alone.
  if (nType == kColWideText) {
    nType = kColText;
    nSize /= 2;
  } else if (nType == kColWideMemo) {
    nType = kColTextMemo;
  }
}

bool bIsAnyOf(int32_t n, std::initializer_list<int32_t> list) {
  return std::find(list.begin(), list.end(), n) != list.end();
}

}  // namespace

// The question has a direction: can this column take what pOther holds? Swapping the two may
// change the answer.
bool CColumnDesc::bIsCompatibleWith(abi::IHostColumnDesc *pOther, bool bNormalise) {
  int32_t nThisType = m_nType, nThisSize = m_nSize;
  int32_t nOtherType = pOther->nGetType(), nOtherSize = pOther->nGetSize();
  if (bNormalise) {
    Normalise(nThisType, nThisSize);
    Normalise(nOtherType, nOtherSize);
  }
  if (nThisType == nOtherType) {
    if (bIsAnyOf(nThisType, {kColText, kColTime, kColBinary, kColWideText})) return nThisSize >= nOtherSize;
    if (nThisType == kColDecimal) return pOther->nGetScale() <= m_nDecimals && pOther->nGetPrecision() <= m_nIntegerDigits;
    return true;
  }
  int32_t nOtherDigits = 0, nOtherDecimals = 0;
  // False for types without a fixed digit count, such as text. The numeric rows below then refuse
  // the other column.
  const bool bOtherKnown = bGetTypeDigits(nHostTypeFromColumnType(nOtherType), nOtherDigits, nOtherDecimals);
  if (bIsAnyOf(nThisType, {1, 3, 4, 5, 9, 12, 17, 19, 20, 22, 25, 28})) {
    int32_t nDigits = 0, nDecimals = 0;
    if (!bOtherKnown || !bGetTypeDigits(nHostTypeFromColumnType(nThisType), nDigits, nDecimals)) return false;
    // Both limits must hold. A 4-byte integer with 10 digits fits an 8-byte one with 19, but not
    // the reverse, and currency fits no integer because of its 6 decimals.
    return nOtherDigits <= nDigits && nOtherDecimals <= nDecimals;
  }
  // Only differing types get here. The wide text and wide memo rows apply just when bNormalise is
  // false, since normalising has already turned those types into their 8-bit forms.
  switch (nThisType) {
    case kColDecimal:
      return bOtherKnown && nOtherDigits <= m_nIntegerDigits + m_nDecimals && nOtherDecimals <= m_nDecimals;
    case kColDouble: return nOtherType == kColFloat;
    case kColDate10:
    case kColTime: return nOtherType == kColDateTime;
    case kColDate: return nOtherType == kColDate10 || nOtherType == kColDateTime;
    case kColDateTime: return bIsAnyOf(nOtherType, {kColDate10, kColTime, kColDate});
    case kColTextMemo: return nOtherType == kColText || nOtherType == kColCharFixed;
    case kColBinaryMemo16:
    case kColBinaryMemo: return nOtherType == kColBinary;
    case kColWideText: return nOtherType == kColText && nOtherSize <= 2 * nThisSize;
    case kColWideMemo: return bIsAnyOf(nOtherType, {kColText, kColTextMemo, kColCharFixed, kColWideText});
    default: return false;
  }
}

bool CColumnDesc::bCopyFrom(abi::IHostColumnDesc *pSource, bool bUnique, int32_t nKeyNumber) {
  bCopyTypeFrom(pSource, false);
  m_sExtraText1.Set(pSource->pszGetExtraText1());
  m_sExtraText2.Set(pSource->pszGetExtraText2());
  // If the source is no key, this column keeps the key flags and key number it already had.
  if (pSource->bIsKey()) {
    uint16_t nFlags = 0;
    if (pSource->bIsAscending(0)) nFlags |= kKeyAscending;
    if (pSource->bIsDescending(0)) nFlags |= kKeyDescending;
    if (pSource->bKeyOption80(0)) nFlags |= kKeyOption80;
    if (pSource->bKeyOption40(0)) nFlags |= kKeyOption40;
    if (pSource->bKeyOption20(0)) nFlags |= kKeyOption20;
    // Exactly one of the two flags is set. With bUnique false, even a unique source key is copied
    // as one that allows duplicates.
    nFlags |= (bUnique && pSource->bIsUniqueKey()) ? kKeyUnique : kKeyDuplicates;
    if (pSource->bIsPrimaryKey()) nFlags |= kKeyPrimary;
    m_nKeyFlags = nFlags;
    m_nKeyNumber = nKeyNumber;
  }
  m_sSqlName.Set(pSource->pszGetSqlName());
  m_sTableName.Set(pSource->pszGetTableName());
  return true;
}

bool CColumnDesc::bInitFromHostItem(int32_t nItemType, int nItemHostType, int32_t nItemSize, int32_t nItemKind,
                                    int32_t nItemSubKind) {
  // The SQL name is taken from the column's own name, so m_sName must be filled before this call.
  m_sSqlName.SetString(m_sName);
  m_sTableName.Empty();
  m_nHostItemKind = nItemKind;
  // These two item types leave the column's type, size and default untouched.
  if (nItemType == 0 || nItemType == 41) return true;
  // For these sub-kinds only wide columns change, to their 8-bit forms, and the default value
  // follows. All other columns keep what they have.
  if (nItemSubKind == 95 || nItemSubKind == 96) {
    if (m_nType == kColWideText) {
      m_nType = kColText;
      m_nSize /= 2;
    } else if (m_nType == kColWideMemo) {
      m_nType = kColTextMemo;
    } else {
      return true;
    }
    ConvertDefaultTo(kHostTextZ);
    return true;
  }
  // The item already matches the column's kind, so the declared size survives instead of being
  // replaced by 8 below.
  if ((m_nType == kColText && nItemType == 29) || (m_nType == kColWideText && nItemType == 40) ||
      (m_nType == kColBinary && nItemType == 30)) {
    return true;
  }
  const int32_t nNewType = nColumnTypeFromHostType(nItemHostType);
  // Digit counts mean something for a decimal only, so they are cleared when the type moves away
  // from it.
  if (m_nType == kColDecimal && nNewType != kColDecimal) {
    m_nIntegerDigits = 0;
    m_nDecimals = 0;
  }
  m_nType = nNewType;
  m_nSize = (nItemType == 29 || nItemType == 40 || nItemType == 30) ? 8 : nItemSize;
  ConvertDefaultToHostType();
  return true;
}

// A column has either a default value or a default expression. Setting the value drops the
// expression, and SetDefaultExpression in turn resets the value to a typed null.
void CColumnDesc::SetDefaultValue(const CTypedValue &value) {
  m_defaultValue = value;
  m_sDefaultExpression.Empty();
  ConvertDefaultToHostType();
}

void CColumnDesc::SetDefaultExpression(const char16_t *pszExpression) {
  m_defaultValue.SetType(static_cast<uint16_t>(nGetHostType()));
  m_defaultValue.SetNull();
  m_sDefaultExpression.Set(pszExpression);
}

bool CColumnDesc::bSetComputedExpression(const char16_t *pszExpression, bool bPersisted) {
  m_sComputedExpression.Set(pszExpression);
  if (bPersisted) {
    m_nOptions |= kOptionPersisted;
  } else {
    m_nOptions &= ~kOptionPersisted;
  }
  // A computed column is marked not writable whether or not it is persisted. Calling this again,
  // even with an empty text, does not lift the mark; SetWritable does.
  m_nOptions |= kOptionNotWritable;
  return true;
}

// True for a primary key, and for a unique key only if it can't hold null.
bool bIsServerValued(abi::IHostColumnDesc *pColumn) {
  return pColumn->bIsPrimaryKey() || (pColumn->bIsUniqueKey() && !bAcceptsNull(pColumn));
}

// The qualifier is needed: inside the class the plain name finds this member, which takes no
// argument.
bool CColumnDesc::bIsServerValued() { return rurir::bIsServerValued(this); }

void CColumnDesc::SetExtraTexts(const char16_t *psz1, const char16_t *psz2) {
  m_sExtraText1.Set(psz1);
  m_sExtraText2.Set(psz2);
}

// ---------------------------------------------------------------------------
// Clone

void CColumnDesc::CopyInto(CColumnDesc &copy, CTableDesc *pTarget, int32_t nOptions, void *pCloneMap) const {
  // The pair is recorded before any part is cloned, so a part that leads back to this column finds
  // the copy instead of cloning it again.
  RecordClonePair(pCloneMap, this, &copy);
  copy.m_sName.SetString(m_sName);
  copy.m_sExtraText1.SetString(m_sExtraText1);
  copy.m_sExtraText2.SetString(m_sExtraText2);
  copy.m_sSqlTypeName.SetString(m_sSqlTypeName);
  copy.m_nOdbcType = m_nOdbcType;
  copy.m_nDimension = m_nDimension;
  copy.m_nSize = m_nSize;
  // The copy doesn't keep the source's key number. It takes the target's current key count, or 0
  // when there is no target table.
  copy.m_nKeyNumber = pTarget ? pTarget->nGetKeyCount() : 0;
  copy.m_nKeyFlags = m_nKeyFlags;
  copy.m_pConverter1 = m_pConverter1;
  copy.m_pConverter2 = m_pConverter2;
  copy.m_nType = m_nType;
  copy.m_nColumnNumber = m_nColumnNumber;
  copy.m_nRecordOffset = m_nRecordOffset;
  copy.m_nFirstItemIndex = m_nFirstItemIndex;
  copy.m_defaultValue = m_defaultValue;
  // A rebuild copies everything: the expressions go with the column.
  copy.m_sDefaultExpression.SetString(m_sDefaultExpression);
  copy.m_sComputedExpression.SetString(m_sComputedExpression);
  copy.m_nIntegerDigits = m_nIntegerDigits;
  copy.m_nDecimals = m_nDecimals;
  copy.m_sTableName.SetString(m_sTableName);
  copy.m_sSqlName.SetString(m_sSqlName);
  copy.m_sFurtherText.SetString(m_sFurtherText);
  copy.m_nHostItemKind = m_nHostItemKind;
  copy.m_nOptions = m_nOptions;
  // Only columns that are not yet keys get the added key flags; existing keys keep theirs, and
  // text memos are left out.
  if ((nOptions & kCloneAsDuplicateKey) && m_nKeyFlags == 0 && m_nType != kColTextMemo && m_nType != kColWideMemo) {
    copy.m_nKeyFlags = kKeyAscending | kKeyDuplicates;
  }
  if ((nOptions & kCloneDatesAsText) && (m_nType == kColDate || m_nType == kColDateTime)) {
    copy.m_nType = kColText;
    copy.ConvertDefaultTo(kHostTextZNarrow);
    // This has to come after the conversion, which may itself leave the default null.
    copy.m_defaultValue.ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
  }
  for (int i = 0; i < m_components.nGetCount(); ++i) {
    CColumnDesc *pPart = pComponentAt(i);
    // A part that was cloned before is reused, so a column shared by the table and a composite key
    // stays shared among the copies.
    auto *pPartCopy = static_cast<CColumnDesc *>(pFindClone(pCloneMap, pPart));
    if (pPartCopy == nullptr) pPartCopy = pPart->pClone(pTarget, nOptions, pCloneMap);
    if (pPartCopy == nullptr) throw std::bad_alloc();
    const bool bStored = copy.m_components.AppendPtr(pPartCopy);
    // A fresh copy nobody holds yet goes away with the failure.
    if (!bStored && pPartCopy->m_nInternalRefs == 0 && pPartCopy->m_nInterfaceRefs == 0) {
      ForgetClonePair(pCloneMap, pPart, pPartCopy);
      pPartCopy->Destroy();
    }
    if (!bStored) throw std::bad_alloc();
    // A new clone arrives with no references, so this one makes the copy an owner, matching the
    // release in the destructor.
    pPartCopy->AddRefInternal();
  }
}

// Failure is reported as null instead of an exception. The copy is returned without a reference,
// so the caller must take one or destroy it.
CColumnDesc *CColumnDesc::pClone(CTableDesc *pTarget, int32_t nOptions, void *pCloneMap) {
  CDriverServices *pServices = pGetDriverServices();
  CColumnDesc *pCopy = nullptr;
  try {
    pCopy = pServices ? pServices->pNewColumnDesc() : nullptr;
  } catch (...) {
    return nullptr;
  }
  if (pCopy == nullptr) return nullptr;
  try {
    CopyInto(*pCopy, pTarget, nOptions, pCloneMap);
  } catch (...) {
    // Part copies made for this one go with it: their pairs too.
    for (int i = 0; i < pCopy->m_components.nGetCount(); ++i) {
      CColumnDesc *pPartCopy = pCopy->pComponentAt(i);
      // One internal reference and no interface reference means that only the failed copy holds
      // this part, so it will die with it. Parts held elsewhere stay in the map. The same index
      // fits both lists because CopyInto appends parts in source order.
      if (pPartCopy->m_nInternalRefs == 1 && pPartCopy->m_nInterfaceRefs == 0) {
        ForgetClonePair(pCloneMap, pComponentAt(i), pPartCopy);
      }
    }
    // The pair is removed before Destroy, so the map never hands out a pointer to a destroyed
    // copy.
    ForgetClonePair(pCloneMap, this, pCopy);
    pCopy->Destroy();
    return nullptr;
  }
  return pCopy;
}

}  // namespace rurir
