// Opt-in: the SQL Server table import against a real T-SQL server through
// FreeTDS behind the pass-through driver, in a schema of its own: tables with
// identity, GUID, binary, date and decimal columns, a computed column, keys and
// a same-named table in another schema; imported, checked against the values
// the scripted tests assume, and dropped again. Settings are never printed.
#include <gtest/gtest.h>

#include <string>

#include "host/SQLFunctions.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlserver/TableDescSQLServer.h"
#include "support/RealServerFunctionsTest.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"

namespace rurir::testing {
namespace {

// Runs imports against the live server through the base fixture's driver and connection. Defaults
// need the host's evaluator, so each test sets it on the driver and takes it off again.
class TableImportRealServer : public CRealServerFunctionsTest {
 protected:
  void SetUp() override {
    CRealServerFunctionsTest::SetUp();
    // The driver pointer may be null once the base set-up has run, so both hooks check it before
    // use.
    if (m_pDriver) m_pDriver->bSetHostHandle(pHostValueEvaluator());
  }
  void TearDown() override {
    if (m_pDriver) m_pDriver->bSetHostHandle(nullptr);
    CRealServerFunctionsTest::TearDown();
  }
  void DropObjects() override {
    // Tables go before their schemas, because SQL Server refuses to drop a schema that still holds
    // objects. The existence checks let the same clean-up run when nothing was created.
    for (const char16_t *psz : {u"rurir_imp.T", u"rurir_imp2.T", u"rurir_imp.B"})
      bRun(std::u16string(u"IF OBJECT_ID(N'") + psz + u"', N'U') IS NOT NULL DROP TABLE " + psz);
    bRun(u"IF SCHEMA_ID(N'rurir_imp') IS NOT NULL DROP SCHEMA rurir_imp");
    bRun(u"IF SCHEMA_ID(N'rurir_imp2') IS NOT NULL DROP SCHEMA rurir_imp2");
  }
  // The cast is unchecked and a name without an item gives null, so callers dereference only names
  // that the import must have produced.
  static CColumnDesc *pItem(CTableDesc *pDesc, const char16_t *pszName) {
    return static_cast<CColumnDesc *>(pDesc->pFindItemByName(pszName, kFindDefault));
  }
};

TEST_F(TableImportRealServer, TablesOfASchemaOfItsOwnImportAsAssumed) {
  // T-SQL wants CREATE SCHEMA first in its batch, hence one call per statement.
  ASSERT_TRUE(bRun(u"CREATE SCHEMA rurir_imp"));
  ASSERT_TRUE(bRun(u"CREATE SCHEMA rurir_imp2"));
  ASSERT_TRUE(bRun(u"CREATE TABLE rurir_imp.T (ID int IDENTITY PRIMARY KEY, G uniqueidentifier DEFAULT (newid()), "
                   u"BIN varbinary(16) DEFAULT (0x0A0B), D date DEFAULT ('2020-01-31'), TS datetime DEFAULT (getdate()), "
                   u"N int DEFAULT 0, AMOUNT numeric(10,2), NOTE nvarchar(max), STAMP datetime2, CODE nvarchar(10) "
                   u"CONSTRAINT UQ_T_CODE UNIQUE, A int, B int, TOTAL AS (A * 2) PERSISTED, HALF AS (A / 2))"));
  ASSERT_TRUE(bRun(u"CREATE INDEX IX_T_AB ON rurir_imp.T (A, B DESC)"));
  // Shares T's name and its TOTAL column, but this TOTAL is not persisted. Rows mixed in from this
  // schema could therefore upset the flags checked below.
  ASSERT_TRUE(bRun(u"CREATE TABLE rurir_imp2.T (X int, A int, B int, TOTAL AS (X + 1))"));
  ASSERT_TRUE(bRun(u"CREATE TABLE rurir_imp.B (ID bigint IDENTITY, V int)"));

  CTableDesc *pDesc = m_pFunctions->pGetTableDescOfCnx(m_nNumber, u"rurir_imp.T", 0, ppHostErrorCell(0));
  ASSERT_NE(pDesc, nullptr);
  EXPECT_EQ(pItem(pDesc, u"ID")->nGetType(), kColAutoId32);
  EXPECT_EQ(std::u16string(pItem(pDesc, u"ID")->pszGetSqlTypeName()), u"int identity");
  // The newid() default turns the column into type 35 instead of kColGuid.
  EXPECT_EQ(pItem(pDesc, u"G")->nGetType(), 35);
  EXPECT_FALSE(pItem(pDesc, u"BIN")->GetDefault().bIsNull());
  EXPECT_EQ(std::u16string(pItem(pDesc, u"TS")->pszGetDefaultExpression()), u"(getdate())");
  EXPECT_EQ(pItem(pDesc, u"AMOUNT")->nGetScale(), 2);
  EXPECT_TRUE(pItem(pDesc, u"TOTAL")->bIsPersisted());
  EXPECT_FALSE(pItem(pDesc, u"TOTAL")->bIsWritable());
  EXPECT_FALSE(pItem(pDesc, u"HALF")->bIsWritable());
  EXPECT_TRUE(pItem(pDesc, u"A")->bIsWritable()) << "the other schema's table adds nothing";
  // A unique constraint over one column becomes flags on that column, not an item of its own.
  EXPECT_EQ(pItem(pDesc, u"CODE")->nGetKeyFlags(), kKeyUnique | kKeyAscending);
  ASSERT_NE(pItem(pDesc, u"IX_T_AB"), nullptr);
  EXPECT_EQ(pItem(pDesc, u"IX_T_AB")->nGetComponentCount(), 2);
  pDesc->nRelease();

  pDesc = m_pFunctions->pGetTableDescOfCnx(m_nNumber, u"rurir_imp.B", 0, ppHostErrorCell(0));
  ASSERT_NE(pDesc, nullptr);
  // A bigint identity takes the 8-byte kColAutoId, while the int identity of T above takes
  // kColAutoId32.
  EXPECT_EQ(pItem(pDesc, u"ID")->nGetType(), kColAutoId);
  EXPECT_EQ(pItem(pDesc, u"ID")->nGetSize(), 8);
  pDesc->nRelease();
}

}  // namespace
}  // namespace rurir::testing
