// The three ODBC type maps over the standard ODBC codes. Sizes are worked out
// in 64 bits: a size that does not fit the 32-bit byte size takes the long
// type of its family, read in parts like any memo.
#include "sqlserver/OdbcTypeMaps.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <climits>

#include "foundation/TString.h"
#include "sqlaccess/ColumnDesc.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

// A byte size of n * nFactor + nExtra, or false when it passes INT32_MAX.
bool bFits(int64_t n, int64_t nFactor, int64_t nExtra, int32_t &nOut) {
  // The limit is divided rather than n multiplied, so the test itself cannot overflow. With
  // nFactor 2 and nExtra 2 the largest n is (2147483647 - 2) / 2 = 1073741822, giving 2147483646
  // bytes. On false nOut stays as it was.
  if (n < 0 || n > (INT32_MAX - nExtra) / nFactor) return false;
  nOut = static_cast<int32_t>(n * nFactor + nExtra);
  return true;
}

void Set(int32_t &nType, int32_t &nSize, int32_t nNewType, int32_t nNewSize) {
  nType = nNewType;
  nSize = nNewSize;
}

}  // namespace

int32_t nHostTypeToSqlType(int nHostType, int32_t nColumnType) {
  // A memo column settles the SQL type alone, before the host type is looked at. Any other column
  // type falls through to the host type.
  switch (nColumnType) {
    case kColTextMemo: return SQL_LONGVARCHAR;
    case kColBinaryMemo16:
    case kColBinaryMemo: return SQL_LONGVARBINARY;
    case kColWideMemo: return SQL_WLONGVARCHAR;
    default: break;
  }
  // Only the low byte takes part, so higher bits set in the host type do not change the answer.
  switch (nHostType & 0xFF) {
    case kHostBoolean:
    case kHostUInt1:
    case kHostUInt2:
    case kHostInt1:
    // The choice goes by type, not by value: an unsigned 2-byte 40000 also lands here, and the
    // statement's bBindOne widens it once it has seen the value.
    case kHostInt2: return SQL_SMALLINT;
    case kHostUInt4:
    case kHostInt4: return SQL_INTEGER;
    case kHostUInt8:
    case kHostInt8:
    case kHostDuration: return SQL_BIGINT;
    case kHostCurrency:
    case kHostNumeric: return SQL_DECIMAL;
    case kHostReal4: return SQL_REAL;
    case kHostReal8: return SQL_DOUBLE;
    case kHostText:
    case kHostTextZ: return SQL_WVARCHAR;
    case kHostCharNarrow: return SQL_CHAR;
    case kHostTextZNarrow:
    case kHostTextNarrow: return SQL_VARCHAR;
    // 30 is a counted host object, not text: nothing binds its memory.
    case kHostDate:
    case kHostDateNarrow: return SQL_TYPE_DATE;
    case kHostTime:
    case kHostTimeNarrow:
    // Date-times share the time category that the literal writer tests.
    case kHostDateTime: return SQL_TYPE_TIME;
    case kHostBinary:
    case kHostMemRef: return SQL_VARBINARY;
    case kHostGuid: return SQL_GUID;
    case kHostBinary32: return SQL_BINARY;
    // Callers must test for 0 before binding; bBindOne turns it into SQL_VARCHAR for a NULL value.
    default: return 0;
  }
}

bool bSqlTypeToColumnType(int32_t &nType, int32_t &nSize, int32_t nSqlType, int64_t n, int32_t s) {
  int32_t nBytes = 0;
  switch (nSqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      // One byte is added to the length: a size of 50 gives 51. A size of zero or less, or one
      // whose sum passes 32 bits, takes the memo type, whose byte size is a fixed 8 whatever the
      // data's length.
      if (n > 0 && bFits(n, 1, 1, nBytes)) {
        Set(nType, nSize, kColText, nBytes);
      } else {
        Set(nType, nSize, kColTextMemo, 8);
      }
      break;
    case SQL_LONGVARCHAR: Set(nType, nSize, kColTextMemo, 8); break;
    // nchar is UTF-16 like nvarchar: read in the code page it would lose text.
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      // Two bytes per UTF-16 unit plus two more: a size of 50 gives 102 bytes. The product is what
      // can overflow here, so the bound on n is about half that of the 8-bit texts.
      if (n > 0 && bFits(n, 2, 2, nBytes)) {
        Set(nType, nSize, kColWideText, nBytes);
      } else {
        Set(nType, nSize, kColWideMemo, 8);
      }
      break;
    case SQL_WLONGVARCHAR:
    // xml and sql_variant hold any character: read and bound as UTF-16.
    case kSqlSsXml:
    case kSqlSsVariant: Set(nType, nSize, kColWideMemo, 8); break;
    case SQL_BINARY:
    case SQL_VARBINARY:
      // Binary adds two bytes to the length, not one: a size of 16 gives 18.
      if (n > 0 && bFits(n, 1, 2, nBytes)) {
        Set(nType, nSize, kColBinary, nBytes);
      } else {
        Set(nType, nSize, kColBinaryMemo, 8);
      }
      break;
    case SQL_LONGVARBINARY: Set(nType, nSize, kColBinaryMemo, 8); break;
    case SQL_BIT: Set(nType, nSize, kColBoolean, 1); break;
    case SQL_TINYINT: Set(nType, nSize, kColUInt8, 1); break;
    case SQL_SMALLINT: Set(nType, nSize, kColInt16, 2); break;
    case SQL_INTEGER: Set(nType, nSize, kColInt32, 4); break;
    case SQL_BIGINT: Set(nType, nSize, kColInt64, 8); break;
    case SQL_REAL: Set(nType, nSize, kColFloat, 4); break;
    case SQL_FLOAT:
      // A 4-byte float holds 24 significant bits, so a size of 24 still fits and 53 needs the
      // 8-byte type.
      if (n <= 24) {
        Set(nType, nSize, kColFloat, 4);
      } else {
        Set(nType, nSize, kColDouble, 8);
      }
      break;
    case SQL_DOUBLE: Set(nType, nSize, kColDouble, 8); break;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      // More decimals than digits, such as size 5 with scale 7, has no digits left before the
      // point, so n - s would be negative. This test must come first, since such a size would also
      // pass the one for 38.
      if (s > n) {
        Set(nType, nSize, kColDouble, 8);
      } else if (n <= 38) {
        Set(nType, nSize, kColDecimal, nDecimalBytes(static_cast<int32_t>(n)));
      } else {
        // Past 38 digits the map works from the digits before the point: size 40 with scale 2
        // leaves 38. The difference is taken in 64 bits and capped before narrowing, so a huge
        // size cannot wrap to a small or negative count.
        const int64_t nIntegerDigits = n - s;
        bNumericToColumnType(static_cast<int32_t>(std::min<int64_t>(nIntegerDigits, INT32_MAX)), s, nType, nSize);
      }
      break;
    case SQL_TYPE_DATE: Set(nType, nSize, kColDate, 9); break;
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: Set(nType, nSize, kColDateTime, 8); break;
    // The scale counts only up to 3: scale 0 gives 7 bytes, scale 3 gives 10, and scale 7 also
    // gives 10.
    case kSqlSsTime2: Set(nType, nSize, kColTime, 7 + std::clamp(s, 0, 3)); break;
    case SQL_GUID: Set(nType, nSize, kColGuid, 16); break;
    case kSqlSsTimestampOffset:
      // This type is carried as text, one byte above its display size: 34 gives 35.
      if (bFits(n, 1, 1, nBytes)) {
        Set(nType, nSize, kColText, nBytes);
      } else {
        Set(nType, nSize, kColTextMemo, 8);
      }
      break;
    // A code without a case is still given a readable column, as memo text, so a new driver type
    // does not stop the describe.
    default: Set(nType, nSize, kColTextMemo, 8); break;
  }
  return true;
}

bool GetOdbcSqlTypeName(CTString &sOut, int32_t nSqlType) {
  // This stays for every code without a case below. SQL_WVARCHAR and SQL_GUID are among them
  // although bSqlTypeToColumnType maps both, so the name does not tell whether a type is
  // supported.
  const char16_t *psz = u"UNKNOWN";
  switch (nSqlType) {
    case SQL_BIGINT: psz = u"SQL_BIGINT"; break;
    case SQL_TINYINT: psz = u"SQL_TINYINT"; break;
    case SQL_BIT: psz = u"SQL_BIT"; break;
    case SQL_WLONGVARCHAR: psz = u"SQL_WLONGVARCHAR"; break;
    case kSqlSsTime2: psz = u"SQL_SS_TIME2"; break;
    case SQL_LONGVARBINARY: psz = u"SQL_LONGVARBINARY"; break;
    case SQL_VARBINARY: psz = u"SQL_VARBINARY"; break;
    case SQL_BINARY: psz = u"SQL_BINARY"; break;
    case SQL_LONGVARCHAR: psz = u"SQL_LONGVARCHAR"; break;
    case SQL_CHAR: psz = u"SQL_CHAR"; break;
    case SQL_NUMERIC: psz = u"SQL_NUMERIC"; break;
    case SQL_DECIMAL: psz = u"SQL_DECIMAL"; break;
    case SQL_INTEGER: psz = u"SQL_INTEGER"; break;
    case SQL_SMALLINT: psz = u"SQL_SMALLINT"; break;
    case SQL_FLOAT: psz = u"SQL_FLOAT"; break;
    case SQL_REAL: psz = u"SQL_REAL"; break;
    case SQL_DOUBLE: psz = u"SQL_DOUBLE"; break;
    case SQL_VARCHAR: psz = u"SQL_VARCHAR"; break;
    case SQL_TYPE_DATE: psz = u"SQL_TYPE_DATE"; break;
    case SQL_TYPE_TIME: psz = u"SQL_TYPE_TIME"; break;
    case SQL_TYPE_TIMESTAMP: psz = u"SQL_TYPE_TIMESTAMP"; break;
    default: break;
  }
  sOut.Set(psz);
  return true;
}

}  // namespace rurir
