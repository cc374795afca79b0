// The host-type classes the SQL Server statement and statement text share:
// which host values are UTF-16 texts, 8-bit texts, byte strings or integers.
// Classes of the host's type codes only; the ODBC type map stays apart
// (sqlserver/OdbcTypeMaps.h).
#pragma once
#include <cstdint>

namespace rurir {

class CTypedValue;

// 16, 110, 81, 148, 149.
bool bIsWideText(int nHostType);
// 17, 18, 19.
bool bIsNarrowText(int nHostType);
// 28, 29, 150, 151, 155.
bool bIsBytes(int nHostType);
// The integer of a boolean or integer-typed value (14 and the duration
// included); false for other types. *pbUnsignedBig: an unsigned 64-bit value
// above INT64_MAX (*pn then holds its bits).
bool bIntegerOf(const CTypedValue &value, int64_t *pn, bool *pbUnsignedBig);

}  // namespace rurir
