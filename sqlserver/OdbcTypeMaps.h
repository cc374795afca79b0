// The maps between the framework's type codes and ODBC SQL types: the SQL
// type a host value is bound or written as, the column type and byte size a
// described ODBC column takes, and the printable name of an ODBC SQL type.
// Pure functions; the ODBC codes are plain int32 here (sql.h stays in the .cpp).
#pragma once
#include <cstdint>

namespace rurir {

class CTString;

// The driver-specific codes of SQL Server's time, datetimeoffset, xml and sql_variant.
enum : int32_t { kSqlSsTime2 = -154, kSqlSsTimestampOffset = -155, kSqlSsXml = -152, kSqlSsVariant = -150 };

// 0 when the value has no SQL type.
int32_t nHostTypeToSqlType(int nHostType, int32_t nColumnType);
// Fills both outs for every input; the answer is always true.
bool bSqlTypeToColumnType(int32_t &nColumnType, int32_t &nByteSize, int32_t nSqlType, int64_t nColumnSize,
                          int32_t nDecimalDigits);
// "SQL_..." for the codes it knows, else "UNKNOWN". True.
bool GetOdbcSqlTypeName(CTString &sOut, int32_t nSqlType);

}  // namespace rurir
