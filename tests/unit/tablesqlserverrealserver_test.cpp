// Opt-in: the SQL Server table object's writes against a real T-SQL server
// through FreeTDS behind the pass-through driver, on a scratch identity
// table: two connections inserting, each reading its own identity back; a
// UTF-16 text of 8000 characters written and read back whole; the host's
// identity written between the IDENTITY_INSERT switch, which is off again
// afterwards; through the data file, a write to a row the other connection
// deleted, and a generated GUID key through add, re-read, modify and delete.
// The settings come from the environment and are never printed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sqlaccess/DataFile.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/RowData.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/TableSQLServer.h"
#include "support/RealServerTest.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"

namespace rurir::testing {
namespace {

constexpr const char16_t *kScratch = u"rurir_table_writes";
// The column type whose value the data file generates on an add.
constexpr int32_t kColGeneratedGuid = 35;

class TableSqlServerRealServer : public CRealServerCnxTest {
 protected:
  void SetUp() override {
    CRealServerCnxTest::SetUp();
    if (!bReady()) return;
    Scratch(kScratch, u"(ID int IDENTITY PRIMARY KEY, NAME nvarchar(max) NULL)");
    m_tableDesc = MakeLaidOutTable({{u"ID", kColAutoId32, 4, kKeyPrimary}, {u"NAME", kColWideMemo, 8}}, kScratch);
  }
  void TearDown() override {
    if (m_bRun && m_cnx)
      for (const std::u16string &sTable : m_scratch) bRun(DropText(sTable));
    m_tables.clear();
    m_files.clear();
    m_descs.clear();
    m_tableDesc.reset();
    CRealServerCnxTest::TearDown();
  }
  static std::u16string DropText(const std::u16string &sTable) {
    return u"IF OBJECT_ID('" + sTable + u"') IS NOT NULL DROP TABLE " + sTable;
  }
  // A table of the test's own, made afresh and dropped at the end.
  void Scratch(const std::u16string &sTable, const std::u16string &sColumns) {
    bRun(DropText(sTable));
    bRun(u"CREATE TABLE " + sTable + u" " + sColumns);
    m_scratch.push_back(sTable);
  }
  // Another connection to the server, registered, not open yet.
  RefPtr<CCnxSQLServer> SecondCnx() {
    PrepareRealServer(m_secondDesc);
    m_secondDesc.name = std::u16string(u"second");
    return Cnx(m_secondDesc);
  }
  CDataFile &File(CCnxSQLServer *pCnx, CTableDesc *pDesc = nullptr) {
    m_files.emplace_back(new CDataFile(pDesc ? pDesc : m_tableDesc.get(), pCnx));
    EXPECT_TRUE(m_files.back()->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
    return *m_files.back();
  }
  CTableSQL &Table(CCnxSQLServer *pCnx) {
    CDataFile &file = File(pCnx);
    m_tables.emplace_back(m_pDriver->pNewTableSQL(&file, nullptr));
    return *m_tables.back();
  }
  // The data file's record: an item's value, given as a host gives it (so a
  // memo's change reaches the UPDATE), or read.
  static void SetItem(CDataFile &file, const char16_t *pszItem, const char16_t *pszText) {
    CTypedValue value;
    value.SetText(pszText);
    CErrorStatus status;
    EXPECT_TRUE(file.pGetRecord()->pFindItem(pszItem)->bAssignHostValue(value, &status)) << Narrow(ReportOf(status));
  }
  static CTypedValue ItemOf(CDataFile &file, const char16_t *pszItem) {
    CTypedValue value;
    CErrorStatus status;
    EXPECT_TRUE(file.pGetRecord()->pFindItem(pszItem)->bGetValue(value, &status)) << Narrow(ReportOf(status));
    return value;
  }
  static int32_t IntItem(CDataFile &file, const char16_t *pszItem) {
    int32_t n = -1;
    ItemOf(file, pszItem).nGetInt4(&n);
    return n;
  }
  static bool bRecordSeenDeleted(CDataFile &file) {
    const CRowData *pRow = file.pGetRecord()->pGetCurrentRow();
    return pRow && (pRow->nGetState() & kRowDeleted) != 0;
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
  std::vector<RefPtr<CTableDesc>> m_descs;
  std::vector<DataFilePtr> m_files;
  std::vector<TableSQLPtr> m_tables;
  std::vector<std::u16string> m_scratch;
  CFakeCnxDesc m_secondDesc;
};

// Upper-case hex of the bytes, as the server's CONVERT(..., 2) writes them.
std::u16string Hex(const std::vector<uint8_t> &bytes) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string s;
  for (uint8_t b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

TEST_F(TableSqlServerRealServer, EachConnectionReadsItsOwnIdentityAndLongTextsComeBackWhole) {
  if (!bReady()) return;
  RefPtr<CCnxSQLServer> other = SecondCnx();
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

// The single-record row check decides: the file never saw the delete, so
// neither write is undone by an insert, and nothing else changes.
TEST_F(TableSqlServerRealServer, AWriteToARowTheOtherConnectionDeletedIsRowNotFoundAndChangesNothing) {
  if (!bReady()) return;
  RefPtr<CCnxSQLServer> other = SecondCnx();
  ASSERT_TRUE(other->bOpen(&m_status));
  CDataFile &file = File(m_cnx.get());
  CErrorStatusODBC status;
  SetItem(file, u"NAME", u"kept");
  ASSERT_TRUE(file.bAddRecord(0, 0, &status)) << Narrow(ReportOf(status));
  const int32_t nKept = IntItem(file, u"ID");
  SetItem(file, u"NAME", u"gone");
  ASSERT_TRUE(file.bAddRecord(0, 0, &status)) << Narrow(ReportOf(status));
  const int32_t nGone = IntItem(file, u"ID");
  ASSERT_GT(nKept, 0);
  ASSERT_NE(nGone, nKept);
  ASSERT_TRUE(bRun(std::u16string(u"DELETE FROM ") + kScratch + u" WHERE ID = " + Widened(std::to_string(nGone)),
                   nullptr, other.get()));

  SetItem(file, u"NAME", u"late");
  const std::vector<std::vector<std::u16string>> onlyTheKeptRow{{Widened(std::to_string(nKept)), u"kept"}};
  for (bool bDelete : {false, true}) {
    SCOPED_TRACE(bDelete ? "delete" : "modify");
    status.Reset();
    EXPECT_FALSE(bDelete ? file.bDeleteRecord(0, 0, 0, &status) : file.bModifyRecord(0, 0, 0, 0, &status));
    EXPECT_EQ(status.nGetErrorId(), kErrorTableRowNotFound) << Narrow(ReportOf(status));
    EXPECT_TRUE(bReportHasStamp(status, kDataFileRunUnit, kPlaceRunRowNotFound)) << Narrow(ReportOf(status));
    EXPECT_EQ(IntItem(file, u"ID"), nGone) << "the record is left as it was";
    EXPECT_EQ(TextOfValue(ItemOf(file, u"NAME")), u"late");
    EXPECT_FALSE(bRecordSeenDeleted(file));
    EXPECT_EQ(SelectedTexts(std::u16string(u"SELECT ID, CONVERT(nvarchar(20), NAME) FROM ") + kScratch +
                                u" ORDER BY ID",
                            2),
              onlyTheKeptRow)
        << "no row inserted, the other row untouched";
    EXPECT_EQ(SelectedTexts(u"SELECT @@TRANCOUNT", 1), (std::vector<std::vector<std::u16string>>{{u"0"}}))
        << "the write's own transaction is over";
  }
  other->bClose(nullptr);
  Forget(other);
}

// The key's 16 bytes as the host holds them are the server's stored bytes;
// the re-read gives them back unchanged, and the modify and delete find the
// row by them (a byte-order slip on either way makes the row not found).
TEST_F(TableSqlServerRealServer, AGeneratedGuidKeyKeepsItsBytesThroughAddReReadModifyAndDelete) {
  if (!bReady()) return;
  const std::u16string sTable = u"rurir_table_guid_keys";
  Scratch(sTable, u"(G uniqueidentifier PRIMARY KEY, NAME nvarchar(20) NULL)");
  m_descs.push_back(
      MakeLaidOutTable({{u"G", kColGeneratedGuid, 16, kKeyPrimary}, {u"NAME", kColWideText, 20}}, sTable.c_str()));
  CDataFile &file = File(m_cnx.get(), m_descs.back().get());
  const std::u16string sStored =
      u"SELECT CONVERT(varchar(32), CAST(G AS binary(16)), 2), CONVERT(nvarchar(20), NAME) FROM " + sTable;
  CErrorStatusODBC status;

  SetItem(file, u"NAME", u"added");
  ASSERT_TRUE(file.bAddRecord(0, 0, &status)) << Narrow(ReportOf(status));
  const std::vector<uint8_t> guid = BytesOfValue(ItemOf(file, u"G"));
  ASSERT_EQ(guid.size(), 16u);
  EXPECT_EQ(SelectedTexts(sStored, 2), (std::vector<std::vector<std::u16string>>{{Hex(guid), u"added"}}));

  SetItem(file, u"NAME", u"not written");
  ASSERT_TRUE(file.bReadRecord(0, 0, 0, 0, &status)) << Narrow(ReportOf(status));
  EXPECT_FALSE(bRecordSeenDeleted(file)) << "the re-read found the row by its key";
  EXPECT_EQ(Hex(BytesOfValue(ItemOf(file, u"G"))), Hex(guid));
  EXPECT_EQ(TextOfValue(ItemOf(file, u"NAME")), u"added");

  SetItem(file, u"NAME", u"modified");
  ASSERT_TRUE(file.bModifyRecord(0, 0, 0, 0, &status)) << Narrow(ReportOf(status));
  EXPECT_EQ(SelectedTexts(sStored, 2), (std::vector<std::vector<std::u16string>>{{Hex(guid), u"modified"}}));

  ASSERT_TRUE(file.bDeleteRecord(0, 0, 0, &status)) << Narrow(ReportOf(status));
  EXPECT_TRUE(SelectedTexts(sStored, 2).empty());
}

}  // namespace
}  // namespace rurir::testing
