// Opt-in: the SQL Server table object's writes against a real T-SQL server
// through FreeTDS behind the pass-through driver, on a scratch identity
// table: two connections inserting, each reading its own identity back; a
// UTF-16 text of 8000 characters written and read back whole; the host's
// identity written between the IDENTITY_INSERT switch, which is off again
// afterwards. The settings come from the environment and are never printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/TableSQLServer.h"
#include "support/RealServerTest.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"

namespace rurir::testing {
namespace {

constexpr const char16_t *kScratch = u"rurir_table_writes";

class TableSqlServerRealServer : public CRealServerCnxTest {
 protected:
  void SetUp() override {
    CRealServerCnxTest::SetUp();
    if (!bReady()) return;
    bRun(std::u16string(u"IF OBJECT_ID('") + kScratch + u"') IS NOT NULL DROP TABLE " + kScratch);
    bRun(std::u16string(u"CREATE TABLE ") + kScratch + u" (ID int IDENTITY PRIMARY KEY, NAME nvarchar(max) NULL)");
    m_tableDesc = MakeLaidOutTable({{u"ID", kColAutoId32, 4, kKeyPrimary}, {u"NAME", kColWideMemo, 8}}, kScratch);
  }
  void TearDown() override {
    if (m_bRun && m_cnx) bRun(std::u16string(u"IF OBJECT_ID('") + kScratch + u"') IS NOT NULL DROP TABLE " + kScratch);
    m_tables.clear();
    m_files.clear();
    m_tableDesc.reset();
    CRealServerCnxTest::TearDown();
  }
  CTableSQL &Table(CCnxSQLServer *pCnx) {
    m_files.emplace_back(new CDataFile(m_tableDesc.get(), pCnx));
    EXPECT_TRUE(m_files.back()->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
    m_tables.emplace_back(m_pDriver->pNewTableSQL(m_files.back().get(), nullptr));
    return *m_tables.back();
  }
  // Inserts the row; the identity the table read back (-1 on failure).
  int32_t Insert(CTableSQL &table, const std::u16string &sName, uint32_t nFlags = 0, int32_t nId = 0) {
    CErrorStatusODBC status;
    CTypedValue id = Int(nId);
    CTypedValue name;
    name.SetText(sName.c_str());
    EXPECT_TRUE(table.pGetRecord()->pFindItem(u"ID")->bWriteValue(id, 0, &status));
    EXPECT_TRUE(table.pGetRecord()->pFindItem(u"NAME")->bWriteValue(name, 0, &status));
    StatementTextPtr text(m_pDriver->pNewStatementText(table.pGetDataFile()->pGetCnx()));
    const bool bDone = table.bBuildStatementOfKind(kKindInsert, text.get(), nFlags, &status) &&
                       table.bPrepareAndExecute(nullptr, 0, 0, &status) && table.bReadGeneratedKey(0, nFlags, &status);
    EXPECT_TRUE(bDone) << Narrow(ReportOf(status));
    if (!bDone) return -1;
    CTypedValue read;
    int32_t n = -1;
    table.pGetRecord()->pFindItem(u"ID")->bReadValue(read, 0, &status);
    read.nGetInt4(&n);
    return n;
  }

  RefPtr<CTableDesc> m_tableDesc;
  std::vector<DataFilePtr> m_files;
  std::vector<TableSQLPtr> m_tables;
};

TEST_F(TableSqlServerRealServer, EachConnectionReadsItsOwnIdentityAndLongTextsComeBackWhole) {
  if (!bReady()) return;
  CFakeCnxDesc otherDesc;
  PrepareRealServer(otherDesc);
  otherDesc.name = std::u16string(u"second");
  RefPtr<CCnxSQLServer> other = Cnx(otherDesc);
  ASSERT_TRUE(other->bOpen(&m_status));
  CTableSQL &first = Table(m_cnx.get());
  CTableSQL &second = Table(other.get());
  const std::u16string sLong(8000, u'\u00E9');
  const int32_t nFirst = Insert(first, sLong);
  const int32_t nSecond = Insert(second, u"second");
  const int32_t nThird = Insert(first, u"third");
  EXPECT_NE(nFirst, nSecond);
  EXPECT_NE(nSecond, nThird);
  for (const auto &[nId, sExpected] : {std::pair{nFirst, std::u16string(u"8000 233")},
                                       std::pair{nSecond, std::u16string(u"6 115")},
                                       std::pair{nThird, std::u16string(u"5 116")}}) {
    const std::vector<std::vector<std::u16string>> rows = SelectedTexts(
        std::u16string(u"SELECT LEN(NAME), UNICODE(NAME) FROM ") + kScratch + u" WHERE ID = " +
            Widened(std::to_string(nId)),
        2);
    ASSERT_EQ(rows.size(), 1u) << nId;
    EXPECT_EQ(rows[0][0] + u" " + rows[0][1], sExpected) << nId;
  }
  other->bClose(nullptr);
  m_tables.clear();
  Forget(other);
}

TEST_F(TableSqlServerRealServer, TheHostsIdentityGoesInBetweenTheSwitchWhichIsOffAfterwards) {
  if (!bReady()) return;
  CTableSQL &table = Table(m_cnx.get());
  EXPECT_EQ(Insert(table, u"given", 0x100, 500), 500);
  // With IDENTITY_INSERT still on, an INSERT without the column would fail.
  const int32_t nNext = Insert(table, u"numbered");
  EXPECT_GT(nNext, 500);
}

}  // namespace
}  // namespace rurir::testing
