// Sort keys: the key type and encoding of each host type, the byte forms that
// memcmp orders like the values, and the key of one typed value.
#include "values/SortKey.h"

#include <cstring>
#include <new>

#include "foundation/HostBinding.h"
#include "platform/Memory.h"
#include "values/TypedValue.h"

namespace rurir {
namespace {

// Fixed binary values (150, 151, 154, 155) are keyed by all their bytes, not
// by the first four as 32-bit numbers.
constexpr int kKeyTypeRawBytes = 44;
constexpr int kEncodingRawBytes = 24;

struct KeyPair {
  uint8_t nHostOrKeyType;
  uint8_t nValue;
};
// Host type 14 is unsigned like 4; a UTF-16 character (81) is one unsigned
// 16-bit unit.
constexpr KeyPair kKeyTypes[] = {
    {1, 37},   {2, 36},   {3, 9},    {4, 26},   {14, 26},  {81, 9},   {5, 27},   {6, 4},    {7, 3},    {9, 25},
    {10, 17},  {11, 6},   {12, 7},   {13, 41},  {16, 40},  {17, 12},  {18, 2},   {19, 2},
    {21, 2},   {22, 2},   {23, 2},   {24, 14},  {128, 14}, {25, 11},  {129, 11}, {26, 34},
    {27, 35},  {28, 28},  {29, 30},  {110, 39}, {135, 42}, {136, 43}, {150, kKeyTypeRawBytes},
    {151, kKeyTypeRawBytes}, {154, kKeyTypeRawBytes}, {155, kKeyTypeRawBytes}};
constexpr KeyPair kEncodings[] = {
    {37, 19}, {36, 8},  {9, 9},   {26, 10}, {27, 11}, {4, 2},   {3, 3},   {25, 5},  {17, 14},
    {6, 6},   {7, 7},   {41, 22}, {40, 21}, {12, 18}, {2, 1},   {14, 1},  {11, 1},  {34, 15},
    {35, 16}, {28, 17}, {30, 13}, {39, 20}, {42, 23}, {43, 23}, {5, 4},   {kKeyTypeRawBytes, kEncodingRawBytes}};

// The interface values (135, 136) are keyed by the object they hold: its
// address, unsigned and big-endian, so that one object gives one key.
constexpr int kEncodingObject = 23;
constexpr int kObjectKeyBytes = int(sizeof(void *));

// The byte before every key: NULL keys sort first, and no value's key
// equals a NULL key.
constexpr uint8_t kKeyNull = 0x00;
constexpr uint8_t kKeyValue = 0x01;

int nLookUp(const KeyPair *pTable, size_t nEntries, int nKey, int nDefault) {
  for (size_t i = 0; i < nEntries; ++i)
    if (pTable[i].nHostOrKeyType == nKey) return pTable[i].nValue;
  return nDefault;
}

void PutBigEndian(uint8_t *pDest, uint64_t n, int nBytes) {
  for (int i = nBytes - 1; i >= 0; --i, n >>= 8) pDest[i] = uint8_t(n);
}

uint64_t nReadLittle(const uint8_t *p, int nBytes) {
  uint64_t n = 0;
  for (int i = nBytes - 1; i >= 0; --i) n = (n << 8) | p[i];
  return n;
}

// Width each fixed encoding reads; 0 for the variable ones.
int nFixedWidth(int nEncoding) {
  switch (nEncoding) {
    case 2: case 19: case 8: case 18: return 1;
    case 3: case 9: return 2;
    case 4: case 6: case 10: return 4;
    case kEncodingObject: return kObjectKeyBytes;
    case 5: case 16: case 7: case 11: case 15: return 8;
    case 14: return 10;
    default: return 0;
  }
}

int nEncodeNumeric(uint8_t *pDest, int nDestSize, const void *pValue, int nLength, int nDigits, int nScale) {
  constexpr int kBytes = abi::INumericObject::kSortKeyBytes;
  auto *pProxy = static_cast<abi::IConversionProxy *>(gpConversionProxy);
  if (!pProxy || nDestSize < kBytes) return -1;
  abi::INumericObject *pNumeric = pProxy->pCreateNumeric(0);
  if (!pNumeric) return -1;
  int nResult = -1;
  if (pNumeric->bSetFromRecordBytes(pValue, nLength, nDigits, nScale)) {
    pNumeric->GetSortKey(pDest);
    nResult = kBytes;
  }
  pProxy->ReleaseNumeric(pNumeric);
  return nResult;
}

}  // namespace

int nKeyTypeOfHostType(int nHostType) {
  return nLookUp(kKeyTypes, sizeof kKeyTypes / sizeof *kKeyTypes, nHostType, 5);
}

int nKeyEncodingOfKeyType(int nKeyType) {
  return nLookUp(kEncodings, sizeof kEncodings / sizeof *kEncodings, nKeyType, 4);
}

int nKeyEncodedSize(int nEncoding, int nLength) {
  switch (nEncoding) {
    case 19: return 1;
    case kEncodingObject: return kObjectKeyBytes;
    case 1: return nLength + 1;
    case 17: return 2 * nLength;
    case 20: case 21: return 2 * nLength + 2;
    case 22: return abi::INumericObject::kSortKeyBytes;
    default: return nLength;
  }
}

int nSortKeySize(int nHostType, int nLength) {
  return 1 + nKeyEncodedSize(nKeyEncodingOfKeyType(nKeyTypeOfHostType(nHostType)), nLength);
}

int nEncodeSortKey(uint8_t *pDest, int nDestSize, const void *pValue, int nLength, int nEncoding,
                   int nDigits, int nScale) {
  if (!pDest || nDestSize < 0) return -1;
  // A reused key buffer must not keep bytes of the previous key.
  std::memset(pDest, 0, size_t(nDestSize));
  const auto *p = static_cast<const uint8_t *>(pValue);
  const int nWidth = nFixedWidth(nEncoding);
  if (nWidth > 0 && (!p || nLength < nWidth || nDestSize < nWidth)) return -1;
  switch (nEncoding) {
    case 1: {
      if (!p || nLength <= 0 || nDestSize == 0) return 0;
      const int n = nLength < nDestSize ? nLength : nDestSize;
      std::memcpy(pDest, p, size_t(n));
      pDest[nDestSize - 1] = 0;
      return n;
    }
    case 2: pDest[0] = uint8_t(p[0] - 128); return 1;
    case 19: {
      // Any non-zero boolean is true, whatever its low byte.
      bool bTrue = false;
      for (int i = 0; i < nLength && i < 4; ++i) bTrue = bTrue || p[i] != 0;
      pDest[0] = uint8_t(0x80 + (bTrue ? 1 : 0));
      return 1;
    }
    case 8: case 18: pDest[0] = p[0]; return 1;
    case 3: case 4: case 5: case 16: {
      PutBigEndian(pDest, nReadLittle(p, nWidth) ^ (uint64_t(1) << (8 * nWidth - 1)), nWidth);
      return nWidth;
    }
    case 9: case 10: case kEncodingObject: case 11:
      PutBigEndian(pDest, nReadLittle(p, nWidth), nWidth);
      return nWidth;
    case 6: case 7: {
      const uint64_t nSign = uint64_t(1) << (8 * nWidth - 1);
      uint64_t n = nReadLittle(p, nWidth);
      if (n == nSign) n = 0;  // -0 keys like 0: equal values, equal keys
      n = (n & nSign) ? ~n : (n | nSign);
      PutBigEndian(pDest, n, nWidth);
      return nWidth;
    }
    case 13: return 0;
    case 14: {
      CFixedDecimal80 value;
      std::memcpy(&value, p, sizeof value);
      value.GetSortKey(pDest);
      return CFixedDecimal80::kSortKeyBytes;
    }
    case 15: {
      CPackedDateTime dt;
      std::memcpy(&dt, p, sizeof dt);
      PutBigEndian(pDest, uint32_t(uint16_t(dt.m_nYear)) << 16 | uint32_t(dt.m_nMonth) << 8 | dt.m_nDay, 4);
      PutBigEndian(pDest + 4, dt.m_nMilliseconds, 4);
      return 8;
    }
    case 17: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::memset(pDest, '0', size_t(nDestSize));
      int n = p && nLength > 0 ? nLength : 0;
      if (n > nDestSize / 2) n = nDestSize / 2;
      for (int i = 0; i < n; ++i) {
        pDest[2 * i] = uint8_t(kHex[p[i] >> 4]);
        pDest[2 * i + 1] = uint8_t(kHex[p[i] & 15]);
      }
      return 2 * n;
    }
    case 20: case 21: {
      // Each unit big-endian, so that memcmp orders units by value.
      if (!p || nLength <= 0 || nDestSize < 2) return 0;
      int n = (nLength < nDestSize ? nLength : nDestSize) & ~1;
      for (int i = 0; i < n; i += 2) {
        pDest[i] = p[i + 1];
        pDest[i + 1] = p[i];
      }
      const int nLast = (nDestSize & ~1) - 2;
      pDest[nLast] = pDest[nLast + 1] = 0;
      return n;
    }
    case 22: return nEncodeNumeric(pDest, nDestSize, pValue, nLength, nDigits, nScale);
    case 24: {
      const int n = !p || nLength <= 0 ? 0 : (nLength < nDestSize ? nLength : nDestSize);
      if (n > 0) std::memcpy(pDest, p, size_t(n));
      return n;
    }
    default: {  // 4: signed 32-bit
      PutBigEndian(pDest, nReadLittle(p, 4) ^ 0x80000000u, 4);
      return 4;
    }
  }
}

namespace {

// The bytes a value of its own type is keyed by, and their length as the
// encodings count it; false when the value has none.
bool bKeyBytesOf(CTypedValue &copy, int nDigits, int nScale, uint8_t (&abScratch)[32], const void **ppData,
                 int *pnLength) {
  const int nType = copy.nGetType();
  const void *pData = nullptr;
  int nLength = 0;
  if (nType == kHostNumeric) {
    abi::INumericObject *pNumeric = nullptr;
    if (copy.nGetNumeric(&pNumeric) != 0 || !pNumeric || !pNumeric->bPrepare(nDigits + nScale, nScale)) return false;
    static_assert(sizeof abScratch >= abi::INumericObject::kMaxRecordBytes);
    nLength = pNumeric->nGetRecordBytes(abScratch);
    pData = abScratch;
  } else if (nType == kHostInterface135 || nType == kHostInterface136) {
    void *pObject = nullptr;
    if (copy->nGetPtr(&pObject) != 0) return false;
    std::memcpy(abScratch, &pObject, sizeof pObject);
    pData = abScratch;
    nLength = int(sizeof pObject);
  } else {
    if (copy->nGetData(&pData) != 0 || copy->nGetDataSizeNoTerm(&nLength) != 0) return false;
  }
  switch (nType) {
    case kHostText: case kHostTextZ: nLength += 2; break;
    case kHostTextZNarrow: case kHostTextNarrow: nLength += 1; break;
    default: break;
  }
  *ppData = pData;
  *pnLength = nLength;
  return true;
}

}  // namespace

int nBuildSortKey(CTypedValue &value, uint8_t **ppBuffer, int nBufferSize, int nWantedType, int nDigits,
                  int nScale) {
  if (!ppBuffer) return -1;
  const int nTarget = nWantedType ? nWantedType : value.nGetType();
  const bool bNull = value.bIsNull() || value.bIsUntyped();
  // A NULL key is its lead byte with zeros behind it; its size is that of the
  // type's empty value.
  CTypedValue copy;
  try {
    if (bNull) {
      copy.SetType(static_cast<uint16_t>(nTarget));
    } else {
      copy = value;
      if (copy.nConvertTo(nTarget, 0) >= abi::kHostFailureFloor) return -1;
    }
  } catch (const std::bad_alloc &) {
    // The copy could not take the value's content.
    return -1;
  }
  const int nType = copy.nGetType();
  uint8_t abScratch[32];
  const void *pData = nullptr;
  int nLength = 0;
  if (!bKeyBytesOf(copy, nDigits, nScale, abScratch, &pData, &nLength)) {
    if (!bNull) return -1;
    pData = nullptr;
    nLength = 0;
  }
  uint8_t *pKey = *ppBuffer;
  int nSize = nBufferSize;
  const bool bAllocated = nBufferSize == 0;
  if (bAllocated) {
    nSize = nSortKeySize(nType, nLength);
    pKey = static_cast<uint8_t *>(platform::MemAlloc(size_t(nSize)));
    if (!pKey) return -1;
  }
  int nKeyLength = -1;
  if (pKey && nSize >= 1) {
    if (bNull) {
      std::memset(pKey, 0, size_t(nSize));
      pKey[0] = kKeyNull;
      nKeyLength = 1;
    } else {
      const int nEncoded = nEncodeSortKey(pKey + 1, nSize - 1, pData, nLength,
                                          nKeyEncodingOfKeyType(nKeyTypeOfHostType(nType)), nDigits + nScale, nScale);
      pKey[0] = kKeyValue;
      nKeyLength = nEncoded < 0 ? -1 : 1 + nEncoded;
    }
  }
  if (bAllocated) {
    if (nKeyLength < 0)
      platform::MemFree(pKey);
    else
      *ppBuffer = pKey;
  }
  return nKeyLength;
}

}  // namespace rurir
