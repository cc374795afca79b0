// The type families, layouts and small helpers shared by the sources of the
// column value buffer. Private to values/: nothing outside includes it.
#pragma once
#include <cstdint>
#include <cstring>

#include "abi/DescriptionAbi.h"
#include "values/TypedValue.h"

namespace rurir {
class CErrorStatus;
}

namespace rurir::column_value_detail {

enum : uint32_t { kColumnValueUnit = 12, kPlaceDateTimeText = 2, kPlaceConversion = 3, kPlaceNoDriver = 4 };
enum : int32_t { kErrorInternal = 12, kErrorConversion = 53 };

// Column types that choose a layout.
enum : int {
  kColText = 2,
  kColTimeDigits = 11,
  kColDateDigits = 14,
  kColBoundedBinary = 23,
  kColDateTime = 24,
  kColDecimal = 31,
};

// ---- Column descriptions ----

inline int nDescType(abi::IHostColumnDesc *p) { return p ? p->nGetType() : 0; }
inline uint32_t nDescSize(abi::IHostColumnDesc *p) {
  int n = p ? p->nGetSize() : 0;
  return n > 0 ? static_cast<uint32_t>(n) : 0u;
}
inline void RetainDesc(abi::IHostColumnDesc *p) {
  if (p) p->AddRef();
}
inline void ReleaseDesc(abi::IHostColumnDesc *p) {
  if (p) p->nRelease();
}

// ---- Type families ----

inline bool bIsWideText(int t) { return t == 16 || t == 20 || t == 24 || t == 25 || t == 81 || t == 110; }
inline bool bIsNarrowText(int t) {
  return (t >= 17 && t <= 19) || (t >= 21 && t <= 23) || t == 128 || t == 129 || t == 134;
}
inline bool bIsTextLike(int t) { return (t >= 16 && t <= 25) || t == 81 || t == 110 || t == 128 || t == 129 || t == 134; }
// The targets of a conversion that may need the time-digit fitting.
inline bool bIsTextTarget(int t) { return (t >= 16 && t <= 23) || t == 81 || t == 110 || t == 134; }
inline bool bIsNumberType(int t) { return (t >= 3 && t <= 12) || t == 14; }
inline bool bIsDateTimeFamily(int t) { return (t >= 24 && t <= 26) || t == 128 || t == 129; }
// Interface and host-object values hold an object pointer: one built from
// bytes would call through a table at an address taken from data.
inline bool bIsInterfaceType(int t) {
  return t == 30 || t == 50 || t == 65 || t == 83 || t == 108 || t == 111 || t == 135 || t == 136 ||
         (t >= 141 && t <= 143);
}
// A terminator of this many bytes follows a text of the type in a buffer.
inline uint32_t nTerminatorBytes(int t) {
  if (t == 16 || t == 20 || t == 24 || t == 25 || t == 81 || t == 110) return 2;
  if ((t >= 17 && t <= 19) || (t >= 21 && t <= 23) || t == 128 || t == 129 || t == 134) return 1;
  return 0;
}
// a - b on unsigned sizes, never below 0.
inline uint32_t nLess(uint32_t a, uint32_t b) { return a > b ? a - b : 0u; }

// The length a short conversion wrote into a room zero-filled before it: up
// to the last byte that is not 0 (a converter that answers 0 for a short room
// still writes the whole characters that fit).
inline uint32_t nWrittenLength(const uint8_t *p, uint32_t nRoom) {
  while (nRoom > 0 && p[nRoom - 1] == 0) --nRoom;
  return nRoom;
}
// nUsed bytes of a UTF-16 text cut to fit: whole units, and never the lead
// half of a pair whose trail was cut off.
inline uint32_t nWholeUtf16Bytes(const void *pText, uint32_t nUsed) {
  nUsed &= ~1u;
  if (nUsed >= 2) {
    char16_t last;
    std::memcpy(&last, static_cast<const uint8_t *>(pText) + nUsed - 2, 2);
    if (last >= 0xD800 && last <= 0xDBFF) nUsed -= 2;
  }
  return nUsed;
}

inline bool bTextToBooleanA(const char *p, uint32_t n) {
  if (n == 0 || !p) return false;
  return !(p[0] == 0 || p[0] == '0' || p[0] == 'F' || p[0] == 'f');
}
inline bool bTextToBooleanW(const char16_t *p, uint32_t n) {
  if (n == 0 || !p) return false;
  return !(p[0] == 0 || p[0] == u'0' || p[0] == u'F' || p[0] == u'f');
}

// Digit capacity of the host number types (digits, decimals).
inline bool bGetTypeDigits(int t, int *pnDigits, int *pnDecimals) {
  int nDigits = 0;
  int nDecimals = 0;
  switch (t) {
    case 1: nDigits = 1; break;
    case 2: case 6: nDigits = 3; break;
    case 3: case 7: nDigits = 5; break;
    case 4: case 8: case 14: nDigits = 10; break;
    case 5: case 9: case 27: nDigits = 19; break;
    case 10: nDigits = 33; nDecimals = 5; break;
    default: return false;
  }
  *pnDigits = nDigits;
  *pnDecimals = nDecimals;
  return true;
}

// Fixed-width classes (numbers, digits, characters) read their whole width
// whatever count they are given: a short input goes to them through a
// zero-padded copy, so that no read passes its end. Type 29 keeps the
// caller's pointer itself, so it gets the input as it is.
template <class F>
void WithPaddedInput(int nType, const void *p, uint32_t n, F &&f) {
  alignas(8) uint8_t aPadded[64] = {};
  if (p && n < sizeof aPadded && nType != kHostMemRef) {
    std::memcpy(aPadded, p, n);
    f(static_cast<const void *>(aPadded));
  } else {
    f(p);
  }
}

// nSize zeroed module bytes, or null with the out-of-memory error reported.
uint8_t *pAllocZeroed(uint32_t nSize, CErrorStatus *pStatus);

inline const void *pDataOf(const CTypedValue &v, int *pnSize, bool bNoTerm) {
  const void *pData = nullptr;
  int nSize = 0;
  if (v.pValue()->nGetData(&pData) != 0) return nullptr;
  if ((bNoTerm ? v.pValue()->nGetDataSizeNoTerm(&nSize) : v.pValue()->nGetDataSize(&nSize)) != 0 || nSize < 0)
    nSize = 0;
  *pnSize = nSize;
  return pData;
}


}  // namespace rurir::column_value_detail
