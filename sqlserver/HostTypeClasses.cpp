/*
 * Sorts host type codes into text and byte classes by plain comparison, and widens the stored
 * value of a boolean or integer type to 64 bits. The functions share no state, so the order of
 * calls does not matter.
 */
#include "sqlserver/HostTypeClasses.h"

#include <cstring>

#include "values/TypedValue.h"

namespace rurir {

bool bIsWideText(int n) {
  return n == kHostText || n == kHostTextZ || n == kHostChar || n == kHostText148 || n == kHostText149;
}

bool bIsNarrowText(int n) { return n == kHostCharNarrow || n == kHostTextZNarrow || n == kHostTextNarrow; }

bool bIsBytes(int n) {
  return n == kHostBinary || n == kHostMemRef || n == kHostBytes8 || n == kHostBytes16 || n == kHostBinary32;
}

// On false *pn is left unset, while *pbUnsignedBig is cleared before the type is looked at. The
// wider values are copied with memcpy, so the storage need not be aligned for them.
bool bIntegerOf(const CTypedValue &value, int64_t *pn, bool *pbUnsignedBig) {
  const void *p = value.pGetStorage();
  *pbUnsignedBig = false;
  switch (value.nGetType()) {
    case kHostBoolean: {
      int32_t b;
      std::memcpy(&b, p, 4);
      *pn = b != 0;
      return true;
    }
    case kHostUInt1: *pn = *static_cast<const uint8_t *>(p); return true;
    case kHostUInt2: { uint16_t v; std::memcpy(&v, p, 2); *pn = v; return true; }
    case kHostUInt4:
    case kHostUInt4Alt: { uint32_t v; std::memcpy(&v, p, 4); *pn = v; return true; }
    case kHostUInt8: {
      uint64_t v;
      // For 2^63 the flag becomes true and *pn reads as INT64_MIN, so the flag has to be tested
      // before *pn is used as a number.
      std::memcpy(&v, p, 8);
      *pbUnsignedBig = v > static_cast<uint64_t>(INT64_MAX);
      *pn = static_cast<int64_t>(v);
      return true;
    }
    case kHostInt1: *pn = *static_cast<const int8_t *>(p); return true;
    case kHostInt2: { int16_t v; std::memcpy(&v, p, 2); *pn = v; return true; }
    case kHostInt4: { int32_t v; std::memcpy(&v, p, 4); *pn = v; return true; }
    case kHostInt8:
    case kHostDuration: { int64_t v; std::memcpy(&v, p, 8); *pn = v; return true; }
    default: return false;
  }
}

}  // namespace rurir
