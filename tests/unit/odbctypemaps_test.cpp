// The ODBC type maps: host values to SQL types, described columns to column
// types and byte sizes (with the driver's own codes and sizes past 32 bits),
// and the names of SQL types.
#include <gtest/gtest.h>

#include <cstdint>

#include "foundation/TString.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlserver/OdbcTypeMaps.h"
#include "support/HostBlockTest.h"
#include "support/TestCnx.h"

namespace rurir {
namespace {

// The standard ODBC codes, written out: the maps must answer these numbers.
enum : int32_t {
  // The unscoped enum has an int32_t base, so the negative codes fit and the names convert without
  // a cast into the int32_t fields of the case tables below.
  SQL_CHAR = 1, SQL_NUMERIC = 2, SQL_DECIMAL = 3, SQL_INTEGER = 4, SQL_SMALLINT = 5, SQL_FLOAT = 6,
  SQL_REAL = 7, SQL_DOUBLE = 8, SQL_TIMESTAMP = 11, SQL_VARCHAR = 12, SQL_TYPE_DATE = 91, SQL_TYPE_TIME = 92,
  SQL_TYPE_TIMESTAMP = 93, SQL_LONGVARCHAR = -1, SQL_BINARY = -2, SQL_VARBINARY = -3, SQL_LONGVARBINARY = -4,
  SQL_BIGINT = -5, SQL_TINYINT = -6, SQL_BIT = -7, SQL_WCHAR = -8, SQL_WVARCHAR = -9, SQL_WLONGVARCHAR = -10,
  SQL_GUID = -11,
};

// Rows with column type 0 let the host type alone choose the SQL type. The later rows pair a host
// type with a column type that can overrule it: host type 4 alone gives SQL_INTEGER, but with
// kColWideMemo it gives SQL_WLONGVARCHAR.
TEST(OdbcTypeMaps, HostTypeToSqlType) {
  struct Case {
    int nHostType;
    // An nSqlType of 0 means the map has no SQL type for that host type. No code in the enum above
    // is 0, so the two can't be confused.
    int32_t nColumnType, nSqlType;
  } aCases[] = {
      {1, 0, SQL_SMALLINT},       {2, 0, SQL_SMALLINT},     {3, 0, SQL_SMALLINT},    {6, 0, SQL_SMALLINT},
      {7, 0, SQL_SMALLINT},       {4, 0, SQL_INTEGER},      {8, 0, SQL_INTEGER},     {5, 0, SQL_BIGINT},
      {9, 0, SQL_BIGINT},         {27, 0, SQL_BIGINT},      {10, 0, SQL_DECIMAL},    {13, 0, SQL_DECIMAL},
      {11, 0, SQL_REAL},          {12, 0, SQL_DOUBLE},      {16, 0, SQL_WVARCHAR},   {110, 0, SQL_WVARCHAR},
      {17, 0, SQL_CHAR},          {18, 0, SQL_VARCHAR},     {19, 0, SQL_VARCHAR},    {24, 0, SQL_TYPE_DATE},
      {128, 0, SQL_TYPE_DATE},    {25, 0, SQL_TYPE_TIME},   {129, 0, SQL_TYPE_TIME}, {26, 0, SQL_TYPE_TIME},
      {28, 0, SQL_VARBINARY},     {29, 0, SQL_VARBINARY},   {154, 0, SQL_GUID},      {155, 0, SQL_BINARY},
      {30, 0, 0},  // a counted host object is never bound as text
      {14, 0, 0},                 {15, 0, 0},               {20, 0, 0},              {23, 0, 0},
      {81, 0, 0},                 {135, 0, 0},              {136, 0, 0},
      // The long column types decide whatever the value.
      {16, kColWideMemo, SQL_WLONGVARCHAR}, {4, kColWideMemo, SQL_WLONGVARCHAR},
      {18, kColTextMemo, SQL_LONGVARCHAR},  {28, kColBinaryMemo, SQL_LONGVARBINARY},
      {28, kColBinaryMemo16, SQL_LONGVARBINARY}, {16 | 0x100, kColWideText, SQL_WVARCHAR},
  };
  for (const Case &c : aCases) {
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each
    // wrong row, with both inputs to find it by.
    EXPECT_EQ(nHostTypeToSqlType(c.nHostType, c.nColumnType), c.nSqlType) << c.nHostType << "/" << c.nColumnType;
  }
}

// Sized columns get room for an end mark: narrow text takes n + 1 bytes (10 gives 11), wide text 2
// * (n + 1) (50 gives 102) and binary n + 2 (16 gives 18). A length of 0, or one whose byte size
// passes int32_t, turns the column into the memo type with size 8. Numerics stay decimal while
// precision and scale fit: (38, 0) does, but (40, 2) and (2, 3), with more decimals than digits,
// become double.
TEST(OdbcTypeMaps, SqlTypeToColumnType) {
  // This is 2147483648, one more than an int32_t holds. Narrow text of kPast32 - 2 still fits, as
  // its size is exactly 2147483647. Wide text fails at half the length: 1073741824 characters
  // would need 2147483650 bytes.
  constexpr int64_t kPast32 = int64_t(1) << 31;
  struct Case {
    int32_t nSqlType;
    // The length is 64 bits wide so that a row can describe a column longer than the 32-bit byte
    // size expected in nSize.
    int64_t n;
    int32_t s, nType, nSize;
  } aCases[] = {
      {SQL_CHAR, 10, 0, kColText, 11},           {SQL_VARCHAR, 50, 0, kColText, 51},
      {SQL_VARCHAR, 0, 0, kColTextMemo, 8},      {SQL_LONGVARCHAR, 100, 0, kColTextMemo, 8},
      {SQL_VARCHAR, kPast32 - 1, 0, kColTextMemo, 8},  // n + 1 passes the 32-bit size
      {SQL_VARCHAR, kPast32 - 2, 0, kColText, int32_t(kPast32 - 1)},
      {SQL_WVARCHAR, 50, 0, kColWideText, 102},  {SQL_WVARCHAR, 0, 0, kColWideMemo, 8},
      {SQL_WCHAR, 10, 0, kColWideText, 22},      {SQL_WCHAR, 0, 0, kColWideMemo, 8},  // nchar is UTF-16 too
      {SQL_WVARCHAR, kPast32 / 2, 0, kColWideMemo, 8},
      {SQL_WLONGVARCHAR, 0, 0, kColWideMemo, 8},
      {kSqlSsXml, 0, 0, kColWideMemo, 8},        {kSqlSsVariant, 8016, 0, kColWideMemo, 8},  // any character
      {SQL_BINARY, 16, 0, kColBinary, 18},       {SQL_VARBINARY, 0, 0, kColBinaryMemo, 8},
      {SQL_VARBINARY, kPast32, 0, kColBinaryMemo, 8}, {SQL_LONGVARBINARY, 0, 0, kColBinaryMemo, 8},
      {SQL_BIT, 1, 0, kColBoolean, 1},           {SQL_TINYINT, 3, 0, kColUInt8, 1},
      {SQL_SMALLINT, 5, 0, kColInt16, 2},        {SQL_INTEGER, 10, 0, kColInt32, 4},
      {SQL_BIGINT, 19, 0, kColInt64, 8},         {SQL_REAL, 24, 0, kColFloat, 4},
      {SQL_FLOAT, 24, 0, kColFloat, 4},          {SQL_FLOAT, 53, 0, kColDouble, 8},
      {SQL_DOUBLE, 53, 0, kColDouble, 8},
      {SQL_NUMERIC, 10, 2, kColDecimal, 5},      {SQL_NUMERIC, 0, 0, kColDecimal, 18},
      {SQL_NUMERIC, 2, 3, kColDouble, 8},        {SQL_DECIMAL, 38, 0, kColDecimal, 16},
      {SQL_DECIMAL, 18, 18, kColDecimal, 8},
      {SQL_DECIMAL, 45, 40, kColDouble, 8},      // by the numeric rule: too many decimals
      {SQL_DECIMAL, 40, 2, kColDouble, 8},
      {SQL_TYPE_DATE, 10, 0, kColDate, 9},       {SQL_TYPE_TIME, 8, 0, kColDateTime, 8},
      {SQL_TYPE_TIMESTAMP, 23, 3, kColDateTime, 8},
      {kSqlSsTime2, 16, 7, kColTime, 10},        {kSqlSsTime2, 8, 0, kColTime, 7},
      {kSqlSsTime2, 12, 2, kColTime, 9},
      {SQL_GUID, 36, 0, kColGuid, 16},           {kSqlSsTimestampOffset, 34, 7, kColText, 35},
      {9, 10, 0, kColTextMemo, 8},               {0, 0, 0, kColTextMemo, 8},
      {SQL_TIMESTAMP, 23, 3, kColTextMemo, 8},
  };
  for (const Case &c : aCases) {
    // No row expects a size of -1, so a call that returns true without setting nSize fails the
    // check below.
    int32_t nType = -1, nSize = -1;
    // The map must succeed even for codes it has no own type for: 9, 0 and SQL_TIMESTAMP (11) fall
    // back to kColTextMemo with size 8.
    EXPECT_TRUE(bSqlTypeToColumnType(nType, nSize, c.nSqlType, c.n, c.s));
    EXPECT_EQ(nType, c.nType) << c.nSqlType << " n=" << c.n << " s=" << c.s;
    EXPECT_EQ(nSize, c.nSize) << c.nSqlType << " n=" << c.n << " s=" << c.s;
  }
}

// This adds nothing to its base and only names the suite. The test below builds CTString objects,
// which the plain TEST cases above don't.
class OdbcTypeNames : public testing::CHostBlockTest {};

// The names cover fewer codes than the type map: -9 is SQL_WVARCHAR, which maps to a wide text
// column above, yet its name here is UNKNOWN. So UNKNOWN doesn't mean that a column can't be
// mapped.
TEST_F(OdbcTypeNames, NamesOfSqlTypes) {
  struct Case {
    int32_t nSqlType;
    const char16_t *pszName;
  } aCases[] = {
      {-5, u"SQL_BIGINT"},    {-6, u"SQL_TINYINT"},       {-7, u"SQL_BIT"},          {-10, u"SQL_WLONGVARCHAR"},
      {-154, u"SQL_SS_TIME2"}, {-4, u"SQL_LONGVARBINARY"}, {-3, u"SQL_VARBINARY"},   {-2, u"SQL_BINARY"},
      {-1, u"SQL_LONGVARCHAR"}, {1, u"SQL_CHAR"},          {2, u"SQL_NUMERIC"},      {3, u"SQL_DECIMAL"},
      {4, u"SQL_INTEGER"},    {5, u"SQL_SMALLINT"},       {6, u"SQL_FLOAT"},         {7, u"SQL_REAL"},
      {8, u"SQL_DOUBLE"},     {12, u"SQL_VARCHAR"},       {91, u"SQL_TYPE_DATE"},    {92, u"SQL_TYPE_TIME"},
      {93, u"SQL_TYPE_TIMESTAMP"}, {-9, u"UNKNOWN"},      {-155, u"UNKNOWN"},        {0, u"UNKNOWN"},
  };
  for (const Case &c : aCases) {
    // The string starts with other text, so a call that appends to it or leaves it untouched is
    // caught.
    CTString sOut(u"old");
    // An unlisted code is no failure: the call still returns true and writes UNKNOWN.
    EXPECT_TRUE(GetOdbcSqlTypeName(sOut, c.nSqlType));
    EXPECT_EQ(testing::Str(sOut), c.pszName) << c.nSqlType;
  }
}

}  // namespace
}  // namespace rurir
