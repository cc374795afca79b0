// Every data-file operation and SQL-table path on the SQL Server driver
// object's own table (slot 48) does its real work: none answers error 8
// "not available yet" any more. Each case has the smallest set-up that
// reaches the operation's work or its real error.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "abi/DriverAbi.h"
#include "abi/HostQueryAbi.h"
#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/MaxValueQuery.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/CnxSQLServer.h"
#include "sqlserver/TableSQLServer.h"
#include "support/CatalogRows.h"
#include "support/ErrorStamp.h"
#include "support/RecordFixtures.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

constexpr int32_t kNotAvailableYet = 8;

// The host's filter arguments naming the key column.
class CKeyFilterArgs final : public abi::IHostFilterArgs {
 public:
  int32_t bQueryLevel(int32_t, int32_t, uint32_t *pnLevel) override {
    if (pnLevel) *pnLevel = 38;
    return 1;
  }
  int32_t nGetColumnCount() override { return 1; }
  const char16_t *pszGetColumn(int32_t) override { return u"ID"; }
  void SetName(const char16_t *psz) override { m_sName = psz ? psz : u""; }
  std::u16string m_sName;
};

class NoSlotWaits : public CSqlServerCnxTest {
 protected:
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_cnx = Opened(m_desc);
    ASSERT_NE(m_cnx, nullptr) << Narrow(ReportOf(m_status));
    // Every read of T sees ID 1..3 (other statements have no rows and leave
    // the connection free); the single-record writes find one row.
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
    m_driver.AddResultRowFor("@@ROWCOUNT");
    m_driver.SetRowCell(1, "1");
    for (int i = 1; i <= 3; ++i) {
      m_driver.AddResultRowFor("FROM \"T\"");
      m_driver.SetRowCell(1, std::to_string(i).c_str());
      m_driver.SetRowCell(2, ("name" + std::to_string(i)).c_str());
    }
  }
  void TearDown() override {
    if (m_file) m_file->ResetState();
    m_key.reset();
    m_file.reset();
    m_query.reset();
    m_tableDesc.reset();
    Forget(m_cnx);
    CSqlServerCnxTest::TearDown();
  }

 public:
  // The cases of the table below reach these through the fixture.
  abi::IHostDriver &Host() { return *m_pDriver; }
  std::vector<std::string> Texts() { return ExecTexts(); }
  // T (ID unique key, NAME), made through the driver object, with its record.
  CDataFile &TableFile() {
    m_tableDesc = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20}}, u"T");
    m_file.reset(Host().pNewDataFile(m_tableDesc.get(), m_cnx.get(), &m_status));
    EXPECT_NE(m_file, nullptr);
    EXPECT_TRUE(m_file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
    return *m_file;
  }
  // The table file on its first row (saved), read by the key's table through
  // its row cache to the end: a result left unread would hold the connection.
  CDataFile &OnRow() {
    CDataFile &file = TableFile();
    const TableSQLPtr table = TableSQLPtr::Adopt(file.pGetOrAddTable(u"ID"));
    RefPtr<CStatementText> text(Host().pNewStatementText(m_cnx.get()));
    text->AppendText(u"SELECT ID, NAME FROM \"T\"");
    text->SetStatementKind(1);
    EXPECT_TRUE(table->bRunText(text.get(), 0, 0, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    table->EnableRowCache(true);
    EXPECT_TRUE(table->bMoveTo(kMoveLast, 0, 1, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    EXPECT_TRUE(table->bMoveTo(kMoveFirst, 1, 1, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    return file;
  }
  // A free SQL text opened (its rows go through a result holder).
  CDataFile &RawQuery() {
    m_file.reset(Host().pNewDataFile(nullptr, m_cnx.get(), &m_status));
    int32_t bFound = 0;
    int64_t nRows = 0;
    EXPECT_TRUE(m_file->bOpenFile(&bFound, &nRows, u"SELECT ID, NAME FROM \"T\"", nullptr, 0, nullptr, &m_status))
        << Narrow(ReportOf(m_status));
    return *m_file;
  }
  // A file on a host query over T alone (its rows deleted by T's DELETE).
  CDataFile &HostQuery() {
    BindTestHostServices();
    m_query = std::make_unique<CTestQuery>(u"SELECT t.ID, t.NAME FROM \"T\" t");
    abi::IHostQueryTable *pTable = m_query->Table(u"T", u"t");
    for (const auto &[psz, nItemType, nHostType, nSize, nKeyFlags] :
         {std::tuple{u"ID", 5, 8, 4, kKeyUnique | kKeyAscending}, std::tuple{u"NAME", 2, 18, 20, 0}}) {
      HostColumnFacts facts;
      facts.nItemType = nItemType;
      facts.nHostType = nHostType;
      facts.nSize = nSize;
      facts.nKeyFlags = nKeyFlags;
      SetHostColumnFacts(m_query->Column(pTable, psz), facts);
    }
    m_file.reset(Host().pNewDataFile(nullptr, m_cnx.get(), &m_status));
    int32_t bFound = 0;
    int64_t nRows = 0;
    EXPECT_TRUE(m_file->bOpenFile(&bFound, &nRows, u"Q", m_query->get(), 0, nullptr, &m_status))
        << Narrow(ReportOf(m_status));
    return *m_file;
  }
  // The table file, with T on the server for that many loads by name.
  CDataFile &ServerTable(int nLoads) {
    for (int i = 0; i < nLoads; ++i)
      QueueServerTable(m_driver, {ColumnRow("ID", "4", "int", "10", "0", "\\N"),
                                  ColumnRow("NAME", "12", "varchar", "19", "\\N", "\\N")});
    return TableFile();
  }
  // The key's table of the file on its first row.
  CTableSQL &KeyTable() {
    CDataFile &file = OnRow();
    m_key = TableSQLPtr::Adopt(file.pFindTable(u"ID"));
    EXPECT_NE(m_key, nullptr);
    return *m_key;
  }
  // One statement kind through the runner on the key's table.
  bool RunKind(int32_t nKind, CErrorStatus *pStatus) {
    CTableSQL &table = KeyTable();
    return m_file->bRunStatementKind(&table, nKind, 0, nullptr, pStatus);
  }
  int32_t SavedPosition() {
    int32_t n = -1;
    EXPECT_TRUE(OnRow().bSavePositionByName(&n, u"ID", 0, &m_status)) << Narrow(ReportOf(m_status));
    return n;
  }

  struct Case {
    const char *pszWhat;
    std::function<bool(NoSlotWaits &, CErrorStatus *)> op;
  };
  // Each case on a fresh file does its work; whatever it reports is never
  // "not available yet".
  void Run(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.pszWhat);
      if (m_file) m_file->ResetState();
      m_key.reset();
      m_file.reset();
      m_query.reset();
      m_status.Reset();
      m_driver.ClearQueuedRows();
      CErrorStatusODBC status;
      const bool bDone = c.op(*this, &status);
      EXPECT_TRUE(m_status.bIsEmpty()) << "set-up: " << Narrow(ReportOf(m_status));
      EXPECT_TRUE(bDone) << Narrow(ReportOf(status));
      m_driver.ClearLog();
      const std::string sReport = Narrow(ReportOf(status));
      EXPECT_NE(status.nGetErrorId(), kNotAvailableYet) << sReport;
      EXPECT_NE(status.nGetCurrentErrorId(), kNotAvailableYet) << sReport;
      EXPECT_EQ(sReport.find("IERURIR=" + std::to_string(kDataFileWaitingUnit) + "."), std::string::npos) << sReport;
    }
  }

  RefPtr<CCnxSQLServer> m_cnx;
  RefPtr<CTableDesc> m_tableDesc;
  DataFilePtr m_file;
  TableSQLPtr m_key;
  std::unique_ptr<CTestQuery> m_query;
};

TEST_F(NoSlotWaits, Slot48GivesTheServerTableToTheDriverObjectAndToTheDataFile) {
  CDataFile &file = TableFile();
  TableSQLPtr made(Host().pNewTableSQL(&file, nullptr));
  EXPECT_NE(dynamic_cast<CTableSQLServer *>(made.get()), nullptr);
  const TableSQLPtr named = TableSQLPtr::Adopt(file.pGetOrAddTable(u"ID"));
  EXPECT_NE(dynamic_cast<CTableSQLServer *>(named.get()), nullptr) << "the file's tables come from slot 48";
}

TEST_F(NoSlotWaits, TableLevelOperationsAndTheRunnersKindsDoTheirWork) {
  Run({
      {"drop table", [](NoSlotWaits &f, CErrorStatus *s) { return f.TableFile().bDropTable(s); }},
      {"delete all", [](NoSlotWaits &f, CErrorStatus *s) { return f.TableFile().bDeleteAll(s); }},
      {"close table", [](NoSlotWaits &f, CErrorStatus *s) { return f.OnRow().bCloseTable(s); }},
      {"delete all of a query",
       [](NoSlotWaits &f, CErrorStatus *s) {
         const bool b = f.HostQuery().bDeleteAllSql(s);
         int nDeletes = 0;
         for (const std::string &t : f.Texts()) nDeletes += t.rfind("DELETE FROM \"T\" WHERE", 0) == 0;
         return b && nDeletes == 3;
       }},
      {"create indexes",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CDataFile &file = f.TableFile();
         const TableSQLPtr table = TableSQLPtr::Adopt(file.pGetDefaultTable());
         return file.bCreateIndexes(table.get(), 0, s);
       }},
      {"runner: select", [](NoSlotWaits &f, CErrorStatus *s) { return f.RunKind(kKindSelect, s); }},
      {"runner: update", [](NoSlotWaits &f, CErrorStatus *s) { return f.RunKind(kKindUpdate, s); }},
      {"runner: insert", [](NoSlotWaits &f, CErrorStatus *s) { return f.RunKind(kKindInsert, s); }},
      {"runner: delete", [](NoSlotWaits &f, CErrorStatus *s) { return f.RunKind(kKindDelete, s); }},
      {"runner: delete all", [](NoSlotWaits &f, CErrorStatus *s) { return f.RunKind(kKindDeleteAll, s); }},
      {"runner: create table", [](NoSlotWaits &f, CErrorStatus *s) { return f.RunKind(kKindCreateTable, s); }},
      {"runner: drop table", [](NoSlotWaits &f, CErrorStatus *s) { return f.RunKind(kKindDropTable, s); }},
      // The catalog rows of T change the driver's result columns: last.
      {"create table", [](NoSlotWaits &f, CErrorStatus *s) { return f.ServerTable(1).bCreateTable(0, 1, s); }},
      {"open or create",
       [](NoSlotWaits &f, CErrorStatus *s) { return f.ServerTable(2).bOpenOrCreate(0, 0, s); }},
      {"open table", [](NoSlotWaits &f, CErrorStatus *s) { return f.ServerTable(1).bOpenTable(0, 0, s); }},
  });
}

TEST_F(NoSlotWaits, ReadsWritesPositionsAndResultHoldersDoTheirWork) {
  Run({
      // Record writes and re-reads.
      {"add", [](NoSlotWaits &f, CErrorStatus *s) { return f.OnRow().bAddRecord(0, 0, s); }},
      {"modify", [](NoSlotWaits &f, CErrorStatus *s) { return f.OnRow().bModifyRecord(0, 0, 0, 0, s); }},
      {"modify at", [](NoSlotWaits &f, CErrorStatus *s) { return f.OnRow().bModifyRecordAt(0, 0, 0, 0, s); }},
      {"delete", [](NoSlotWaits &f, CErrorStatus *s) { return f.OnRow().bDeleteRecord(0, 0, 0, s); }},
      {"re-read", [](NoSlotWaits &f, CErrorStatus *s) { return f.OnRow().bReadRecord(0, 0, 0, 0, s); }},
      {"load current",
       [](NoSlotWaits &f, CErrorStatus *s) { return f.OnRow().bLoadCurrentRecord(0, 0, nullptr, s); }},
      {"next automatic identifier",
       [](NoSlotWaits &f, CErrorStatus *) {
         const MaxValueQueryPtr query(f.TableFile().pNewAutoId());
         return query != nullptr;
       }},
      // Reads by name, seeks, filters, counts.
      {"read by name",
       [](NoSlotWaits &f, CErrorStatus *s) { return f.TableFile().bExecuteQuery(u"ID", kMoveLast, 0, 0, 0, 0, s); }},
      {"read by name and count",
       [](NoSlotWaits &f, CErrorStatus *s) {
         return f.TableFile().bExecuteQueryByName(u"ID", kMoveFirst, 2, 0, 0, 0, 0, s);
       }},
      {"seek by value",
       [](NoSlotWaits &f, CErrorStatus *s) {
         return f.TableFile().bSeekByValue(u"ID", u"ID", Int(2), 1, 0, 0, 0, 1, 0, s);
       }},
      {"seek by value, same name",
       [](NoSlotWaits &f, CErrorStatus *s) {
         return f.TableFile().bSeekByValueSameName(u"ID", Int(2), 1, 0, 0, 0, 1, 0, s);
       }},
      {"continuation",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CTableSQL &table = f.KeyTable();
         int32_t bEnd = -1;
         return table.bFetchMore(kMoveNext, 0, &bEnd, 1, nullptr, s);
       }},
      {"key-range filter",
       [](NoSlotWaits &f, CErrorStatus *s) {
         const CTypedValue lower = Int(1), upper = Int(2);
         return f.TableFile().bSetQueryFilter(u"ID", &lower, 1, &upper, 1, nullptr, s);
       }},
      {"reset filter",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CKeyFilterArgs args;
         return f.TableFile().bResetFilter(&args, s);
       }},
      {"select by name", [](NoSlotWaits &f, CErrorStatus *s) { return f.TableFile().bSelectQueryByName(u"ID", 0, s); }},
      {"close by name", [](NoSlotWaits &f, CErrorStatus *s) { return f.OnRow().bCloseQueryByName(u"ID", s); }},
      {"filter off by name", [](NoSlotWaits &f, CErrorStatus *) { return f.OnRow().bDeactivateFilterByName(u"ID"); }},
      {"found flag by name",
       [](NoSlotWaits &f, CErrorStatus *s) {
         int32_t bEnd = -1;
         return f.OnRow().bGetFoundFlagByName(u"ID", &bEnd, s);
       }},
      {"table info by name",
       [](NoSlotWaits &f, CErrorStatus *s) {
         int32_t bFound = -1, bRow = -1;
         return f.OnRow().bGetTableInfoByName(u"ID", &bFound, &bRow, s);
       }},
      {"count of the current read",
       [](NoSlotWaits &f, CErrorStatus *s) {
         int64_t n = -1;
         return f.OnRow().bReadCurrentQuery(&n, s, 0x10, 0);
       }},
      {"count through the seek read",
       [](NoSlotWaits &f, CErrorStatus *s) {
         int64_t n = -1;
         return f.OnRow().bSeekRead(&n, s, 0x10, 0, nullptr, -1);
       }},
      {"internal open",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CTableSQL *pTable = nullptr;
         const bool b = f.TableFile().bOpenInternal(&pTable, 0, u"SELECT ID FROM \"T\"", s);
         const TableSQLPtr held = TableSQLPtr::Adopt(pTable);
         return b;
       }},
      // Free SQL, the free-query table and result holders.
      {"free SQL read by name",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CDataFile &file = f.RawQuery();
         return file.bExecuteQuery(file.pszGetFileName(), kMoveLast, 0, 0, 0, 0x2000, s);
       }},
      {"free-query table renamed",
       [](NoSlotWaits &f, CErrorStatus *) {
         CDataFile &file = f.RawQuery();
         file.RenameFreeQuery(u"R");
         const TableSQLPtr table = TableSQLPtr::Adopt(file.pGetFreeQueryTable());
         return table != nullptr;
       }},
      {"new result holder",
       [](NoSlotWaits &f, CErrorStatus *s) {
         const CachedResultPtr holder(f.RawQuery().pNewResultHolder(s));
         return holder != nullptr;
       }},
      {"fill cache", [](NoSlotWaits &f, CErrorStatus *s) { return f.KeyTable().bFillCache(s); }},
      {"use the cached result",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CDataFile &file = f.RawQuery();
         const TableSQLPtr table = TableSQLPtr::Adopt(file.pAddTable(u"ID"));
         return table && table->bUseCachedResult(s);
       }},
      {"server cursor",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CDataFile &file = f.RawQuery();
         const TableSQLPtr table = TableSQLPtr::Adopt(file.pAddTable(u"ID"));
         return table && table->bOpenServerCursor(s);
       }},
      {"flush cache", [](NoSlotWaits &f, CErrorStatus *s) { return f.RawQuery().bFlushCache(s); }},
      {"access mode", [](NoSlotWaits &f, CErrorStatus *s) { return f.RawQuery().bSetAccessMode(1, s); }},
      // Registration, positions, other tables' writes.
      {"register row",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CTableSQL &table = f.KeyTable();
         return f.m_file->nRegisterRow(&table, s) >= 0;
       }},
      {"save position",
       [](NoSlotWaits &f, CErrorStatus *s) {
         int32_t n = -1;
         return f.OnRow().bSavePosition(&n, s);
       }},
      {"restore position by name",
       [](NoSlotWaits &f, CErrorStatus *s) {
         const int32_t n = f.SavedPosition();
         char16_t szName[256] = {};
         return f.m_file->bRestorePositionAndName(szName, n, 1, 0, s);
       }},
      {"restore position",
       [](NoSlotWaits &f, CErrorStatus *s) {
         const int32_t n = f.SavedPosition();
         return f.m_file->bRestorePosition(n, 0, s);
       }},
      {"compare named positions",
       [](NoSlotWaits &f, CErrorStatus *s) {
         const int32_t n = f.SavedPosition();
         int32_t bEqual = -1;
         return f.m_file->bCompareNamedPositions(n, n, &bEqual, s) && bEqual == 1;
       }},
      {"per-thousand position get",
       [](NoSlotWaits &f, CErrorStatus *s) {
         int32_t n = -1;
         return f.OnRow().bGetPositionByName(&n, u"ID", 0, s);
       }},
      {"per-thousand position set",
       [](NoSlotWaits &f, CErrorStatus *s) { return f.OnRow().bSetPositionByName(u"ID", 500, 0, 0, s); }},
      {"count rows",
       [](NoSlotWaits &f, CErrorStatus *s) {
         int64_t n = -1;
         return f.KeyTable().bCountRows(&n, 0, 0, s) && n == 3;
       }},
      {"another table's write applied",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CTableSQL &table = f.KeyTable();
         const TableSQLPtr writer = TableSQLPtr::Adopt(f.m_file->pGetDefaultTable());
         return table.bApplyRowWrite(kKindUpdate, -1, writer.get(), 0, nullptr, s);
       }},
      {"rows written and announced",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CTableSQL &table = f.KeyTable();
         f.m_file->OnRowsWritten(kKindUpdate, &table, 0, 0, s);
         f.m_file->NotifyPosition(kKindUpdate, &table, 0, s);
         return true;
       }},
      {"clone",
       [](NoSlotWaits &f, CErrorStatus *) {
         CHashMap map(31);
         const DataFilePtr copy(f.OnRow().pClone(0, &map, 0, 0));
         return copy != nullptr;
       }},
  });
}

}  // namespace
}  // namespace rurir::testing
