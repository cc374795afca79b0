// CColumnDesc, the description of one column (item) of a table or result, in
// the host's item-description table so it can be handed to the host; the
// numeric sizing rule, the digit capacities of host types and the byte sizes
// of decimal digits. Not the table description (TableDesc.h).
#pragma once
#include <cstdint>

#include "abi/DescriptionAbi.h"
#include "foundation/DynArray.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"
#include "values/TypeCodeMaps.h"
#include "values/TypedValue.h"

namespace rurir {

class CCnx;
class CTableDesc;

// Column type codes named here.
enum : int32_t {
  kColAutoId = 1,
  kColText = 2,
  kColInt16 = 3,
  kColInt8 = 4,
  kColInt32 = 5,
  kColFloat = 6,
  kColDouble = 7,
  kColDate10 = 10,
  kColTime = 11,
  kColUInt8 = 12,
  kColDate = 14,
  kColTextMemo = 15,
  kColBinaryMemo16 = 16,
  kColCurrency = 17,
  kColBinaryMemo = 18,
  kColInt64 = 19,
  kColUInt64 = 20,
  kColCharFixed = 21,
  kColBinary = 23,
  kColDateTime = 24,
  kColBoolean = 27,
  kColAutoId32 = 28,
  kColWideText = 29,
  kColWideMemo = 30,
  kColDecimal = 31,
  kColGuid = 34,
};

// Key flags.
enum : uint16_t {
  kKeyPrimary = 0x8000,
  kKeyUnique = 0x4000,
  kKeyDuplicates = 0x2000,
  kKeyComposite = 0x1000,
  kKeyAnyRole = 0xF000,
  kKeyAscending = 0x800,
  kKeyDescending = 0x400,
  kKeyOption80 = 0x80,
  kKeyOption40 = 0x40,
  kKeyOption20 = 0x20,
};

// Option bits.
enum : int32_t {
  kOptionNotNull = 2,
  kOptionNotWritable = 4,
  kOptionPersisted = 0x20,
  kOptionsAutoId = 3,
};

// Clone options.
enum : int32_t { kCloneAsDuplicateKey = 1, kCloneDatesAsText = 2 };

// Byte size of a decimal of p digits (1 to 38): the smallest b with
// 10^p - 1 < 2^(8b-1). Entry 0 is not read.
extern const int8_t kaDecimalBytesByDigits[39];
// The size rule of a decimal column of p total digits: 18 for 0.
int32_t nDecimalBytes(int32_t nDigits);

// Column type and byte size for i integer digits and s decimals. True.
bool bNumericToColumnType(int32_t nIntegerDigits, int32_t nDecimals, int32_t &nType, int32_t &nSize);
// Total digits and decimals a host type can hold; false when not numeric.
bool bGetTypeDigits(int nHostType, int32_t &nDigits, int32_t &nDecimals);
// What one part of a composite key takes in the key, in bytes: its content
// length, twice that for UTF-16 text. The key's size and the copy of its
// parts both follow it.
int32_t nCompositePartBytes(abi::IHostColumnDesc *pPart);
// Whether the description accepts NULL: its own slot from interface version
// 9 on; for older (host) descriptions unless primary key or identifier.
bool bAcceptsNull(abi::IHostColumnDesc *pColumn);
// Whether the server gives the column its values: a primary key, or a unique
// key that does not accept NULL.
bool bIsServerValued(abi::IHostColumnDesc *pColumn);

// One release of a description's two counts: at 0 nothing; else the count
// drops, and bLast tells that neither count holds the object any more.
// Answers the new count.
inline int32_t nDropDescCount(int32_t &nCount, int32_t nOther, bool &bLast) {
  bLast = false;
  if (nCount <= 0) return 0;
  bLast = --nCount == 0 && nOther <= 0;
  return nCount;
}

using HostConverterPtr = RefPtr<abi::IHostConverter, HostRefTraits<abi::IHostConverter>>;

class CColumnDesc : public abi::IHostColumnDesc, public CModuleAllocated {
 public:
  CColumnDesc();
  CColumnDesc(const CColumnDesc &) = delete;
  CColumnDesc &operator=(const CColumnDesc &) = delete;

  // ---- Host-visible slots ----
  int32_t nGetInterfaceVersion() override { return abi::kColumnDescInterfaceVersion; }
  int32_t nGetInterfaceLevel() override { return abi::kColumnDescInterfaceLevel; }
  int32_t nReserved3() override { return -1; }
  int32_t nReserved4() override { return -1; }
  void Reserved5() override {}
  void AddRef() override { ++m_nInterfaceRefs; }
  int32_t nRelease() override;
  const char16_t *pszGetName() override { return m_sName.pszGet(); }
  int32_t nGetDimension() override { return m_nDimension; }
  int32_t nGetSize() override { return m_nSize; }
  int32_t nGetContentLength(int32_t nElement) override;
  int32_t nGetTotalSize() override { return m_nDimension * m_nSize; }
  int32_t nGetType() override { return m_nType; }
  int32_t nGetColumnNumber() override { return m_nColumnNumber; }
  int32_t bIsKey() override { return (m_nKeyFlags & kKeyAnyRole) != 0; }
  int32_t bIsMemo() override;
  int32_t bIsTextMemo() override { return m_nType == kColTextMemo || m_nType == kColWideMemo; }
  int32_t bIsBinaryMemo() override { return m_nType == kColBinaryMemo; }
  int32_t bIsNumeric() override;
  int32_t bIsText() override { return m_nType == kColText; }
  int32_t nGetKeyNumber() override { return m_nKeyNumber; }
  int32_t nGetComponentCount() override { return m_components.nGetCount(); }
  int32_t bIsPrimaryKey() override { return (m_nKeyFlags & kKeyPrimary) != 0; }
  int32_t bIsUniqueKey() override { return (m_nKeyFlags & (kKeyPrimary | kKeyUnique)) != 0; }
  int32_t bIsDuplicateKey() override { return (m_nKeyFlags & kKeyDuplicates) != 0; }
  int32_t bIsCompositeKey() override { return (m_nKeyFlags & kKeyComposite) != 0; }
  int32_t bIsAscending(int32_t nComponent) override { return (nFlagsOf(nComponent) & kKeyDescending) == 0; }
  int32_t bIsDescending(int32_t nComponent) override { return (nFlagsOf(nComponent) & kKeyDescending) != 0; }
  int32_t bKeyOption80(int32_t nComponent) override { return (nFlagsOf(nComponent) & kKeyOption80) != 0; }
  int32_t bKeyOption40(int32_t nComponent) override { return (nFlagsOf(nComponent) & kKeyOption40) != 0; }
  int32_t bKeyOption20(int32_t nComponent) override { return (nFlagsOf(nComponent) & kKeyOption20) != 0; }
  abi::IHostColumnDesc *pGetComponent(int32_t nIndex) override;
  int32_t nGetBufferOffset(int32_t nElement) override { return m_nRecordOffset + nElement * m_nSize; }
  void Reserved34() override {}
  abi::TypedValueLayout *pGetDefaultValue() override { return &m_defaultValue; }
  const char16_t *pszGetExtraText1() override { return m_sExtraText1.pszGet(); }
  const char16_t *pszGetExtraText2() override { return m_sExtraText2.pszGet(); }
  const char16_t *pszGetSqlTypeName() override { return m_sSqlTypeName.pszGet(); }
  int32_t nReserved39() override { return 0; }
  int32_t nReserved40() override { return 0; }
  int32_t nGetPrecision() override { return m_nIntegerDigits; }
  int32_t nGetScale() override { return m_nDecimals; }
  const char16_t *pszGetSqlName() override { return m_sSqlName.pszGet(); }
  const char16_t *pszGetTableName() override { return m_sTableName.pszGet(); }
  int32_t nReserved45() override { return 0; }
  int32_t nReserved46(intptr_t) override { return 0; }
  int32_t nReserved47(intptr_t) override { return 0; }
  int32_t nReserved48(intptr_t, intptr_t) override { return 0; }
  int32_t bIsWritable() override { return (m_nOptions & kOptionNotWritable) == 0; }
  void SetWritable(int32_t bWritable) override;
  int32_t nReserved51() override { return 0; }
  int32_t nReserved52() override { return 0; }
  int32_t nReserved53() override { return 0; }
  int32_t nReserved54() override { return 0; }
  int32_t bIsNullable() override { return (m_nOptions & kOptionNotNull) == 0; }
  abi::IHostConverter *pGetConverter1() override { return m_pConverter1.get(); }
  abi::IHostConverter *pGetConverter2() override { return m_pConverter2.get(); }
  int32_t bGetDefaultExpression(CTString *pOut, int32_t *pnFlag) override;
  int32_t bHasComputedExpression() override { return !m_sComputedExpression.bIsEmpty(); }
  const char16_t *pszGetComputedExpression() override { return m_sComputedExpression.pszGet(); }
  int32_t bIsPersisted() override;
  int32_t nReserved62() override { return 0; }
  void Destroy() override { delete this; }
  int32_t nGetItemIndex(int32_t nElement) override { return m_nFirstItemIndex + nElement; }
  void SetPrecision(int32_t nDigits) override { m_nIntegerDigits = nDigits; }
  void SetScale(int32_t nDecimals) override { m_nDecimals = nDecimals; }
  // Never throws: what cannot be copied answers null.
  CColumnDesc *pClone(CTableDesc *pTarget, int32_t nOptions, void *pCloneMap) override;

  // ---- The framework's count ----
  void AddRefInternal() { ++m_nInternalRefs; }
  int32_t nReleaseInternal();
  int32_t nGetInternalRefs() const { return m_nInternalRefs; }
  int32_t nGetInterfaceRefs() const { return m_nInterfaceRefs; }
  static void AddRefColumnDesc(abi::IHostColumnDesc *p) {
    if (p) p->AddRef();
  }
  static void ReleaseColumnDesc(abi::IHostColumnDesc *p) {
    if (p) p->nRelease();
  }

  // ---- Filling ----
  bool bInitFromDefinition(const char16_t *pszName, const char16_t *pszTableName, const char16_t *pszSqlName,
                           int32_t nDimension, int32_t nSize, int32_t nType, int32_t nColumnNumber,
                           int32_t nKeyNumber, uint16_t nKeyFlags, int32_t nIntegerDigits, int32_t nDecimals,
                           abi::IHostConverter *pConverter1, abi::IHostConverter *pConverter2);
  bool bSetKeyInfo(int32_t nKeyNumber, uint16_t nKeyFlags);
  void SetKeyNumber(int32_t nKeyNumber) { m_nKeyNumber = nKeyNumber; }
  void SetDescending(bool bDescending);
  // Appended with a framework reference; a composite key grows by the part.
  bool bAddComponent(CColumnDesc *pComponent);
  bool bCopyTypeFrom(abi::IHostColumnDesc *pSource, bool bKeepIdentifiers);
  bool bIsCompatibleWith(abi::IHostColumnDesc *pOther, bool bNormalise);
  bool bCopyFrom(abi::IHostColumnDesc *pSource, bool bUnique, int32_t nKeyNumber);
  // The adaptation to a host item, from what the item tells: its item type
  // (0 and 41 leave the type; 29, 40 and 30 are the long ones), the host type
  // whose column type it takes, its size, its kind and the kind code of its
  // sub-object (95 and 96 turn UTF-16 columns into 8-bit ones).
  bool bInitFromHostItem(int32_t nItemType, int nItemHostType, int32_t nItemSize, int32_t nItemKind,
                         int32_t nItemSubKind);
  void SetDefaultValue(const CTypedValue &value);
  void SetDefaultExpression(const char16_t *pszExpression);
  bool bSetComputedExpression(const char16_t *pszExpression, bool bPersisted);
  int nGetHostType() { return nHostTypeFromColumnType(m_nType); }
  bool bAcceptsNull() { return rurir::bAcceptsNull(this); }
  // A key by which rows can be identified.
  bool bIsServerValued();
  // 0 when the ODBC type is unknown (no connection of this module claims an
  // ODBC type for itself); else the column type.
  int32_t nGetTypeForConnection(CCnx *pCnx) const { return m_nOdbcType == 0 ? 0 : m_nType; }

  // ---- Fields the builders set ----
  void SetName(const char16_t *psz) { m_sName.Set(psz); }
  void SetExtraTexts(const char16_t *psz1, const char16_t *psz2);
  void SetSqlTypeName(const char16_t *psz) { m_sSqlTypeName.Set(psz); }
  void SetFurtherText(const char16_t *psz) { m_sFurtherText.Set(psz); }
  void SetSqlName(const char16_t *psz) { m_sSqlName.Set(psz); }
  void SetTableName(const char16_t *psz) { m_sTableName.Set(psz); }
  void SetOdbcType(int32_t n) { m_nOdbcType = n; }
  void SetColumnNumber(int32_t n) { m_nColumnNumber = n; }
  void SetLayout(int32_t nRecordOffset, int32_t nFirstItemIndex) {
    m_nRecordOffset = nRecordOffset;
    m_nFirstItemIndex = nFirstItemIndex;
  }
  void SetOptions(int32_t n) { m_nOptions = n; }
  int32_t nGetOdbcType() const { return m_nOdbcType; }
  uint16_t nGetKeyFlags() const { return m_nKeyFlags; }
  int32_t nGetOptions() const { return m_nOptions; }
  int32_t nGetHostItemKind() const { return m_nHostItemKind; }
  int32_t nGetRecordOffset() const { return m_nRecordOffset; }
  const char16_t *pszGetFurtherText() const { return m_sFurtherText.pszGet(); }
  const char16_t *pszGetDefaultExpression() const { return m_sDefaultExpression.pszGet(); }
  const CTypedValue &GetDefault() const { return m_defaultValue; }
  CColumnDesc *pComponentAt(int nIndex) const { return static_cast<CColumnDesc *>(m_components.pPtrAt(nIndex)); }

 protected:
  // Deleted only through its counts (or Destroy).
  virtual ~CColumnDesc();
  // The flags a key-role slot reads: the component's (1-based) or the own.
  uint16_t nFlagsOf(int32_t nComponent) const;
  // The default converted to a host type, or NULL of that type.
  void ConvertDefaultTo(int nHostType);
  void ConvertDefaultToHostType() { ConvertDefaultTo(nGetHostType()); }
  void CopyInto(CColumnDesc &copy, CTableDesc *pTarget, int32_t nOptions, void *pCloneMap) const;

  CTString m_sName;
  CTString m_sExtraText1;
  CTString m_sExtraText2;
  CTString m_sSqlTypeName;
  int32_t m_nOdbcType = 0;
  int32_t m_nDimension = 0;
  int32_t m_nSize = 0;
  int32_t m_nKeyNumber = 0;
  int32_t m_nType = 0;
  int32_t m_nColumnNumber = 0;
  uint16_t m_nKeyFlags = 0;
  int32_t m_nInternalRefs = 0;
  int32_t m_nInterfaceRefs = 0;
  int32_t m_nRecordOffset = -1;
  int32_t m_nFirstItemIndex = -1;
  CTypedValue m_defaultValue;
  CTString m_sDefaultExpression;
  int32_t m_nIntegerDigits = 0;
  int32_t m_nDecimals = 0;
  CTString m_sTableName;
  CTString m_sSqlName;
  CTString m_sFurtherText;
  HostConverterPtr m_pConverter1;
  HostConverterPtr m_pConverter2;
  CTString m_sComputedExpression;
  int32_t m_nHostItemKind = 0;
  int32_t m_nOptions = 0;
  // Composite key parts, each one framework reference.
  CTypedArray m_components{1};
};

// The framework's count held by RefPtr (a description the module holds for
// itself, never handed to the host through it).
struct ColumnDescInternalRefs {
  static void AddRef(CColumnDesc *p) { p->AddRefInternal(); }
  static void Release(CColumnDesc *p) { p->nReleaseInternal(); }
};
using ColumnDescPtr = RefPtr<CColumnDesc, ColumnDescInternalRefs>;

}  // namespace rurir
