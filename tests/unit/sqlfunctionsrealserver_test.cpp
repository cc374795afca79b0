// Opt-in: the SQL Server SQL-function object against a real T-SQL server
// through FreeTDS behind the pass-through driver. The test makes a small
// schema of its own (a parent, one child per delete rule, a procedure), reads
// it back through the listings and a parameterised query, and drops it again.
// The settings come from the environment and are never printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "foundation/SharedString.h"
#include "host/SQLFunctions.h"
#include "sqlserver/OdbcLibrary.h"
#include "support/ScriptedDriver.h"
#include "support/RealServerTest.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

std::u16string TextOf(const CTypedValue &value) {
  CSharedString text;
  if (value.nGetText(text) != 0) return u"<no text>";
  return text.pszGet();
}

std::vector<std::u16string> Lines(const std::u16string &text) {
  std::vector<std::u16string> lines;
  if (text.empty()) return lines;
  size_t nStart = 0;
  for (size_t nAt; (nAt = text.find(u"\r\n", nStart)) != std::u16string::npos; nStart = nAt + 2)
    lines.push_back(text.substr(nStart, nAt - nStart));
  lines.push_back(text.substr(nStart));
  return lines;
}

bool bHasLine(const std::vector<std::u16string> &lines, const char16_t *pszLine) {
  return std::find(lines.begin(), lines.end(), pszLine) != lines.end();
}

// Children and their delete rules; the update rule stays no action ("2021").
struct SChild {
  const char16_t *pszName;
  const char16_t *pszRule;
  const char16_t *pszLine;
};
const SChild kChildren[] = {
    {u"K_CASCADE", u"CASCADE",
     u"rurir_cat.P_rurir_cat.K_CASCADE\trurir_cat.P\tID\t0,N\trurir_cat.K_CASCADE\tP_ID\t0,1\t2021\t2022"},
    {u"K_NOACTION", u"NO ACTION",
     u"rurir_cat.P_rurir_cat.K_NOACTION\trurir_cat.P\tID\t0,N\trurir_cat.K_NOACTION\tP_ID\t0,1\t2021\t2021"},
    {u"K_SETDEFAULT", u"SET DEFAULT",
     u"rurir_cat.P_rurir_cat.K_SETDEFAULT\trurir_cat.P\tID\t0,N\trurir_cat.K_SETDEFAULT\tP_ID\t0,1\t2021\t2023"},
    {u"K_SETNULL", u"SET NULL",
     u"rurir_cat.P_rurir_cat.K_SETNULL\trurir_cat.P\tID\t0,N\trurir_cat.K_SETNULL\tP_ID\t0,1\t2021\t2023"},
};

class SQLFunctionsRealServer : public CRealServerCnxTest {
 protected:
  SQLFunctionsRealServer() { m_bOpenCnx = false; }
  void SetUp() override {
    CRealServerCnxTest::SetUp();
    if (!bReady()) return;
    m_pFunctions = m_pDriver->pGetSQLFunctions();
    ASSERT_NE(m_pFunctions, nullptr);
    ASSERT_EQ(m_pFunctions->bSQLConnect(&m_nNumber, &m_desc, ppHostErrorCell(0)), 1);  // names the server
    DropSchema();  // what a broken earlier run left
  }
  void TearDown() override {
    if (!m_bRun) return;
    if (m_pFunctions && m_nNumber > 0) {
      DropSchema();
      EXPECT_EQ(m_pFunctions->bSQLDisconnect(m_nNumber, 0), 1);
    }
    // A failure's status is the host's after reading: read, then drop the cell.
    for (int i = 0; i < 2; ++i) {
      ReadHostErrorCell(i);
      nDiscardHostErrorCell(i);
    }
    CRealServerCnxTest::TearDown();
  }
  // Runs a text without a result; a query it opens is freed at once.
  bool bRun(const std::u16string &sql) {
    int32_t nQuery = 0;
    const bool bOk = m_pFunctions->pExecuteSql(&nQuery, m_nNumber, sql.c_str(), nullptr, 0, ppHostErrorCell(1)) != 0;
    if (nQuery) m_pFunctions->bFreeQuery(0, nQuery, 0, 0);
    return bOk;
  }
  void DropSchema() {
    for (const SChild &child : kChildren)
      bRun(std::u16string(u"IF OBJECT_ID(N'rurir_cat.") + child.pszName + u"', N'U') IS NOT NULL DROP TABLE rurir_cat." +
           child.pszName);
    bRun(u"IF OBJECT_ID(N'rurir_cat.KXCASCADE', N'U') IS NOT NULL DROP TABLE rurir_cat.KXCASCADE");
    bRun(u"IF OBJECT_ID(N'rurir_cat.P', N'U') IS NOT NULL DROP TABLE rurir_cat.P");
    bRun(u"IF OBJECT_ID(N'rurir_cat.rurir_count', N'P') IS NOT NULL DROP PROCEDURE rurir_cat.rurir_count");
    bRun(u"IF SCHEMA_ID(N'rurir_cat') IS NOT NULL DROP SCHEMA rurir_cat");
  }

  CSQLFunctions *m_pFunctions = nullptr;
  int32_t m_nNumber = 0;
};

TEST_F(SQLFunctionsRealServer, ListingsAndAParameterisedQueryOfASchemaOfItsOwn) {
  ASSERT_TRUE(bRun(u"CREATE SCHEMA rurir_cat"));
  ASSERT_TRUE(bRun(u"CREATE TABLE rurir_cat.P (ID int NOT NULL PRIMARY KEY, NAME nvarchar(20) NULL)"));
  for (const SChild &child : kChildren)
    ASSERT_TRUE(bRun(std::u16string(u"CREATE TABLE rurir_cat.") + child.pszName +
                     u" (ID int NOT NULL PRIMARY KEY, P_ID int NULL DEFAULT 1 REFERENCES rurir_cat.P (ID) "
                     u"ON DELETE " + child.pszRule + u")"));
  // One character away from K_CASCADE: the column search must not take "_" as a pattern.
  ASSERT_TRUE(bRun(u"CREATE TABLE rurir_cat.KXCASCADE (OTHER int NULL)"));
  ASSERT_TRUE(bRun(u"CREATE PROCEDURE rurir_cat.rurir_count AS SELECT COUNT(*) FROM rurir_cat.P"));
  ASSERT_TRUE(bRun(u"INSERT INTO rurir_cat.P VALUES (1, N'one'), (2, N'O''Neil \u00e9')"));

  // A parameterised query, read to its end and freed before any listing:
  // the connection has one active statement.
  std::vector<abi::HostParameterEntry> one(1);
  new (&one[0].value) CTypedValue();
  static_cast<CTypedValue &>(one[0].value).SetInt4(2);
  const char16_t *pszQuery = u"SELECT ID, NAME FROM rurir_cat.P WHERE ID = @";
  one[0].nMarkerPosition = static_cast<int>(std::u16string(pszQuery).find(u'@'));
  one[0].nMarkerLength = 1;
  one[0].nFlags = 0;
  abi::HostParameterList list1{1, one.data()};
  int32_t nQuery = 0;
  ASSERT_EQ(m_pFunctions->pExecuteSql(&nQuery, m_nNumber, pszQuery, &list1, 0, ppHostErrorCell(0)), 1);
  ASSERT_GT(nQuery, 0);
  int32_t nCount = 0;
  EXPECT_EQ(m_pFunctions->nGetQueryColumnCount(&nCount, 0, nQuery, 0, 0), 1);
  EXPECT_EQ(nCount, 2);
  std::vector<std::u16string> rows;
  CTypedValue value;
  while (m_pFunctions->bFetchQuery(0, nQuery, 0, ppHostErrorCell(0)) == 1) {
    ASSERT_EQ(m_pFunctions->bGetQueryColumnText(&value, 0, nQuery, 1, 0, ppHostErrorCell(0)), 1);
    std::u16string row = TextOf(value);
    ASSERT_EQ(m_pFunctions->bGetQueryColumnText(&value, 0, nQuery, 2, 0, ppHostErrorCell(0)), 1);
    rows.push_back(row + u"|" + TextOf(value));
  }
  EXPECT_EQ(rows, std::vector<std::u16string>{u"2|O'Neil \u00e9"});
  EXPECT_EQ(m_pFunctions->bFreeQuery(0, nQuery, 0, 0), 1);
  static_cast<CTypedValue &>(one[0].value).~CTypedValue();

  // Tables, then procedures.
  CTypedValue list;
  ASSERT_EQ(m_pFunctions->bListTablesOfCnx(&list, m_nNumber, nullptr, 0x09, ppHostErrorCell(0)), 1);
  const std::vector<std::u16string> tables = Lines(TextOf(list));
  EXPECT_TRUE(bHasLine(tables, u"rurir_cat.P"));
  EXPECT_TRUE(bHasLine(tables, u"rurir_cat.KXCASCADE"));
  for (size_t i = 0; i < std::size(kChildren); ++i)
    EXPECT_TRUE(bHasLine(tables, (std::u16string(u"rurir_cat.") + kChildren[i].pszName).c_str())) << i;
  EXPECT_TRUE(bHasLine(tables, u"rurir_count;1"));
  const auto itProcedure = std::find(tables.begin(), tables.end(), u"rurir_count;1");
  const auto itTable = std::find(tables.begin(), tables.end(), u"rurir_cat.P");
  EXPECT_LT(itTable, itProcedure) << "procedures follow the tables";

  // Columns in their order; the near name is not mixed in.
  ASSERT_EQ(m_pFunctions->bListColumnsOfCnx(&list, m_nNumber, u"rurir_cat.P", 0, ppHostErrorCell(0)), 1);
  EXPECT_EQ(TextOf(list), u"ID\r\nNAME");
  ASSERT_EQ(m_pFunctions->bListColumnsOfCnx(&list, m_nNumber, u"rurir_cat.K_CASCADE", 0, ppHostErrorCell(0)), 1);
  EXPECT_EQ(TextOf(list), u"ID\r\nP_ID");

  // One key per delete rule, each with its rule codes; P references nothing.
  CCnx *pCnx = m_pFunctions->pFindCnx(m_nNumber);
  ASSERT_NE(pCnx, nullptr);
  CErrorStatusODBC status;
  EXPECT_EQ(m_pFunctions->bListRelations(&list, pCnx, u"rurir_cat.P", nullptr, 0x20, &status), 1);
  std::vector<std::u16string> keys = Lines(TextOf(list));
  std::sort(keys.begin(), keys.end());
  std::vector<std::u16string> expected;
  for (const SChild &child : kChildren) expected.push_back(child.pszLine);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
  // From the child's side the same key, as the referencing table.
  EXPECT_EQ(m_pFunctions->bListRelations(&list, pCnx, u"rurir_cat.K_SETNULL", nullptr, 0x20, &status), 1);
  EXPECT_EQ(TextOf(list), kChildren[3].pszLine);
  m_pDriver->nReleaseCnx(pCnx);

  // The schema goes again; the listing no longer has it.
  DropSchema();
  ASSERT_EQ(m_pFunctions->bListTablesOfCnx(&list, m_nNumber, nullptr, 0x01, ppHostErrorCell(0)), 1);
  for (const std::u16string &line : Lines(TextOf(list)))
    EXPECT_NE(line.rfind(u"rurir_cat.", 0), 0u) << "left behind";
}

}  // namespace
}  // namespace rurir::testing
