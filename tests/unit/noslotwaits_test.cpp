// Every data-file operation and SQL-table path on the SQL Server driver
// object's own table (slot 48) does its real work: none answers error 8
// "not available yet" any more. Each case has the smallest set-up that
// reaches the operation's work or its real error. Then every slot with an
// error cell or status of the host-visible tables (driver, data access, SQL
// functions, table description) in turn: error 8 only where an operation is
// unsupported by design.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "abi/DataAccessAbi.h"
#include "abi/DriverAbi.h"
#include "abi/SqlFunctionsAbi.h"
#include "abi/HostQueryAbi.h"
#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "sqlaccess/CacheKey.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/MaxValueQuery.h"
#include "sqlaccess/RecordBuffer.h"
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
#include "support/TestHostErrors.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

// The number alone can't condemn a slot, because operations refused by design report 8 too. Run
// rejects it outright, while Walk accepts it when the report also names one of the listed places.
constexpr int32_t kNotAvailableYet = 8;

// The host's filter arguments naming the key column.
class CKeyFilterArgs final : public abi::IHostFilterArgs {
 public:
  // Reports success with 1 in all cases and writes the level just when the caller gave a place for
  // it, so a null pointer is accepted.
  int32_t bQueryLevel(int32_t, int32_t, uint32_t *pnLevel) override {
    if (pnLevel) *pnLevel = 38;
    return 1;
  }
  int32_t nGetColumnCount() override { return 1; }
  // The index is ignored, which is enough because nGetColumnCount promises a single column.
  const char16_t *pszGetColumn(int32_t) override { return u"ID"; }
  // A null name is stored as empty text, since assigning a null pointer to a std::u16string is
  // undefined.
  void SetName(const char16_t *psz) override { m_sName = psz ? psz : u""; }
  std::u16string m_sName;
};

// The helpers build on each other: RunKind calls KeyTable, which calls OnRow, which calls
// TableFile. Each of these chains ends by replacing m_file, so a case calls one of them once and
// then goes on with m_file. A second call would give it a new file without the rows, positions or
// tables of the first.
class NoSlotWaits : public CSqlServerCnxTest {
 protected:
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_cnx = Opened(m_desc);
    // A fatal failure here keeps the test body from running, but TearDown still runs, which is why
    // it has to cope with members that were never set.
    ASSERT_NE(m_cnx, nullptr) << Narrow(ReportOf(m_status));
    // Every read of T sees ID 1..3 (other statements have no rows and leave
    // the connection free); the single-record writes find one row.
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
    // The cells set after an add belong to the row just added, so each add is followed at once by
    // its own cells. This row answers the statements that ask for the number of rows written, with
    // 1.
    m_driver.AddResultRowFor("@@ROWCOUNT");
    m_driver.SetRowCell(1, "1");
    // The turn with i = 2, for example, adds the row "2", "name2". The count of 3 is relied on
    // further down: by the case that counts rows and by the one that expects three DELETE
    // statements.
    for (int i = 1; i <= 3; ++i) {
      m_driver.AddResultRowFor("FROM \"T\"");
      m_driver.SetRowCell(1, std::to_string(i).c_str());
      m_driver.SetRowCell(2, ("name" + std::to_string(i)).c_str());
    }
  }
  void TearDown() override {
    // The file drops its state while the connection, the key's table and the query are all still
    // alive. Everything after this goes from user to used: the table before its file, the file
    // before the query and description it was opened with, and the connection last.
    if (m_file) m_file->ResetState();
    m_key.reset();
    m_file.reset();
    m_query.reset();
    m_tableDesc.reset();
    // The connection is let go before the base class takes down what it was opened on.
    Forget(m_cnx);
    CSqlServerCnxTest::TearDown();
  }

 public:
  // The cases of the table below reach these through the fixture.
  abi::IHostDriver &Host() { return *m_pDriver; }
  // Holds what was executed since the log was last cleared, so within Run it includes the
  // statements of the case's own set-up as well as those of the operation.
  std::vector<std::string> Texts() { return ExecTexts(); }
  // T (ID unique key, NAME), made through the driver object, with its record.
  CDataFile &TableFile() {
    // Replaces the description of an earlier case. Run has already released the file that used it,
    // as it does not reset this member itself.
    m_tableDesc = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20}}, u"T");
    // Set-up errors go to m_status, never to the status handed to the case. Run can therefore tell
    // a set-up that failed from an operation that failed.
    m_file.reset(Host().pNewDataFile(m_tableDesc.get(), m_cnx.get(), &m_status));
    // The fatal ASSERT macros compile only in functions that return void, so the helpers that
    // return a reference or a value use EXPECT.
    EXPECT_NE(m_file, nullptr);
    // The record has to exist before an operation reads, seeks or writes through it, so it is made
    // here for all cases on the table file.
    EXPECT_TRUE(m_file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
    return *m_file;
  }
  // The table file on its first row (saved), read by the key's table through
  // its row cache to the end: a result left unread would hold the connection.
  CDataFile &OnRow() {
    CDataFile &file = TableFile();
    // The table is added under the name ID and this handle ends with the function. The file keeps
    // the table itself, which lets KeyTable find it again by that name.
    const TableSQLPtr table = TableSQLPtr::Adopt(file.pGetOrAddTable(u"ID"));
    RefPtr<CStatementText> text(Host().pNewStatementText(m_cnx.get()));
    text->AppendText(u"SELECT ID, NAME FROM \"T\"");
    text->SetStatementKind(1);
    EXPECT_TRUE(table->bRunText(text.get(), 0, 0, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    // The cache has to be on before the moves. The first move reads the result out to its end, so
    // the step back to the first row can't come from the connection any more and is answered from
    // cached rows.
    table->EnableRowCache(true);
    // With the rows of SetUp this passes ID 1 and 2 and stops on 3; the next move returns to ID 1,
    // the row the cases then modify, delete or save.
    EXPECT_TRUE(table->bMoveTo(kMoveLast, 0, 1, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    EXPECT_TRUE(table->bMoveTo(kMoveFirst, 1, 1, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    return file;
  }
  // A free SQL text opened (its rows go through a result holder).
  CDataFile &RawQuery() {
    // No table description is given, unlike in TableFile: the statement text passed to the open is
    // what the file works from.
    m_file.reset(Host().pNewDataFile(nullptr, m_cnx.get(), &m_status));
    // The two results are needed as places to write to; success is judged by the return value and
    // the status.
    int32_t bFound = 0;
    int64_t nRows = 0;
    EXPECT_TRUE(m_file->bOpenFile(&bFound, &nRows, u"SELECT ID, NAME FROM \"T\"", nullptr, 0, nullptr, &m_status))
        << Narrow(ReportOf(m_status));
    return *m_file;
  }
  // A file on a host query over T alone (its rows deleted by T's DELETE).
  CDataFile &HostQuery() {
    // The host services are bound before the query is built and opened, as the open goes through
    // the host's query object.
    BindTestHostServices();
    m_query = std::make_unique<CTestQuery>(u"SELECT t.ID, t.NAME FROM \"T\" t");
    // The name and alias repeat those in the query's text, T and t, so that the columns added
    // below belong to the table the text reads.
    abi::IHostQueryTable *pTable = m_query->Table(u"T", u"t");
    // ID is the unique ascending key and 4 bytes wide; NAME has no key flags and a size of 20.
    // These match the layout in TableFile, so both kinds of file read the same prepared rows. The
    // key on ID also gives the query's deletes a way to name single rows.
    for (const auto &[psz, nItemType, nHostType, nSize, nKeyFlags] :
         {std::tuple{u"ID", 5, 8, 4, kKeyUnique | kKeyAscending}, std::tuple{u"NAME", 2, 18, 20, 0}}) {
      // A new object on each turn keeps a fact set for ID from carrying over to NAME; fields not
      // assigned below keep their defaults.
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
    // The name is just Q here and the query object carries the SQL. RawQuery does the reverse: the
    // SQL stands in the place of the name and the query pointer is null. All column facts must be
    // in place by now, because the open reads the query.
    EXPECT_TRUE(m_file->bOpenFile(&bFound, &nRows, u"Q", m_query->get(), 0, nullptr, &m_status))
        << Narrow(ReportOf(m_status));
    return *m_file;
  }
  // The table file, with T on the server for that many loads by name.
  CDataFile &ServerTable(int nLoads) {
    // A load by name uses up one queued answer, so the number must fit the operation: creating or
    // opening queues one, while opening or creating queues two. The answers are queued before the
    // file is made, and Run drops what a case leaves over.
    for (int i = 0; i < nLoads; ++i)
      QueueServerTable(m_driver, {ColumnRow("ID", "4", "int", "10", "0", "\\N"),
                                  ColumnRow("NAME", "12", "varchar", "19", "\\N", "\\N")});
    return TableFile();
  }
  // The key's table of the file on its first row.
  CTableSQL &KeyTable() {
    CDataFile &file = OnRow();
    // Finds the table that OnRow added and keeps a reference in m_key. Without that member the
    // reference returned below would depend on the file alone keeping the table.
    m_key = TableSQLPtr::Adopt(file.pFindTable(u"ID"));
    EXPECT_NE(m_key, nullptr);
    return *m_key;
  }
  // One statement kind through the runner on the key's table.
  bool RunKind(int32_t nKind, CErrorStatus *pStatus) {
    // KeyTable must run first, since it is what creates the file that m_file points to in the next
    // line.
    CTableSQL &table = KeyTable();
    return m_file->bRunStatementKind(&table, nKind, 0, nullptr, pStatus);
  }
  int32_t SavedPosition() {
    // Stays -1 when the save writes nothing. The number has a meaning only for the file that saved
    // it, so callers go on with m_file and don't call OnRow again.
    int32_t n = -1;
    EXPECT_TRUE(OnRow().bSavePositionByName(&n, u"ID", 0, &m_status)) << Narrow(ReportOf(m_status));
    return n;
  }

  // One named operation. Its function gets the fixture as an argument, because the lambdas capture
  // nothing, and returns true when the operation did its work.
  struct Case {
    const char *pszWhat;
    // Errors of the operation itself belong in the status argument; a case whose operation takes
    // no status leaves it empty and answers through the result alone.
    std::function<bool(NoSlotWaits &, CErrorStatus *)> op;
  };
  // Each case on a fresh file does its work; whatever it reports is never
  // "not available yet".
  void Run(const std::vector<Case> &cases) {
    // The cases share one connection and one set of prepared rows. They run in list order, so a
    // case that changes the driver's result columns affects those after it.
    for (const Case &c : cases) {
      SCOPED_TRACE(c.pszWhat);
      // The same order as in TearDown, for the same reason: state first, then the table, its file
      // and the query. The connection stays open for the next case.
      if (m_file) m_file->ResetState();
      m_key.reset();
      m_file.reset();
      m_query.reset();
      m_status.Reset();
      // Drops answers left in the queue by the case before. The rows from SetUp are not added
      // again between cases, so later cases depend on those remaining.
      m_driver.ClearQueuedRows();
      CErrorStatusODBC status;
      // The result is kept and judged after the set-up check, so that a broken set-up is reported
      // first and explains the failure that follows from it.
      const bool bDone = c.op(*this, &status);
      EXPECT_TRUE(m_status.bIsEmpty()) << "set-up: " << Narrow(ReportOf(m_status));
      EXPECT_TRUE(bDone) << Narrow(ReportOf(status));
      // The case has taken its counts by now, so clearing here keeps its statements out of the
      // next case's Texts.
      m_driver.ClearLog();
      const std::string sReport = Narrow(ReportOf(status));
      // Both identifiers of the status are compared, as an operation may report more than one
      // error and the 8 could be in either.
      EXPECT_NE(status.nGetErrorId(), kNotAvailableYet) << sReport;
      EXPECT_NE(status.nGetCurrentErrorId(), kNotAvailableYet) << sReport;
      // Catches a report stamped with the waiting unit even when its identifier is another. The
      // dot closes the number: a unit of 21 would look for "IERURIR=21." and not match a stamp
      // such as "IERURIR=213.4".
      EXPECT_EQ(sReport.find("IERURIR=" + std::to_string(kDataFileWaitingUnit) + "."), std::string::npos) << sReport;
    }
  }

  RefPtr<CCnxSQLServer> m_cnx;
  RefPtr<CTableDesc> m_tableDesc;
  DataFilePtr m_file;
  // Filled by KeyTable alone; it backs the CTableSQL reference that cases hold while they run.
  TableSQLPtr m_key;
  // A member rather than a local of HostQuery, because the file opened on the query is used after
  // that helper has returned.
  std::unique_ptr<CTestQuery> m_query;
};

// Two ways lead to a table object: asking the driver object directly, and asking a data file for a
// table by name. Both must end in the SQL Server class, otherwise the cases below would exercise
// some other table.
TEST_F(NoSlotWaits, Slot48GivesTheServerTableToTheDriverObjectAndToTheDataFile) {
  CDataFile &file = TableFile();
  TableSQLPtr made(Host().pNewTableSQL(&file, nullptr));
  // The cast tests the class of the object made, not just that there is one. It gives null for
  // another class as well as for a null pointer, so both failures show here.
  EXPECT_NE(dynamic_cast<CTableSQLServer *>(made.get()), nullptr);
  const TableSQLPtr named = TableSQLPtr::Adopt(file.pGetOrAddTable(u"ID"));
  EXPECT_NE(dynamic_cast<CTableSQLServer *>(named.get()), nullptr) << "the file's tables come from slot 48";
}

TEST_F(NoSlotWaits, TableLevelOperationsAndTheRunnersKindsDoTheirWork) {
  // A true result is required as well as the absence of error 8, so an operation that quietly does
  // nothing and returns false fails too.
  Run({
      {"drop table", [](NoSlotWaits &f, CErrorStatus *s) { return f.TableFile().bDropTable(s); }},
      {"delete all", [](NoSlotWaits &f, CErrorStatus *s) { return f.TableFile().bDeleteAll(s); }},
      {"close table", [](NoSlotWaits &f, CErrorStatus *s) { return f.OnRow().bCloseTable(s); }},
      {"delete all of a query",
       [](NoSlotWaits &f, CErrorStatus *s) {
         // The delete runs before the texts are read, and its result is kept so that both
         // conditions count in the return.
         const bool b = f.HostQuery().bDeleteAllSql(s);
         int nDeletes = 0;
         // rfind with position 0 can match only at the start, so this is a starts-with test; each
         // match adds 1. The rows with ID 1, 2 and 3 must give three DELETE statements, where a
         // single statement for the whole table would give 1 and fail.
         for (const std::string &t : f.Texts()) nDeletes += t.rfind("DELETE FROM \"T\" WHERE", 0) == 0;
         return b && nDeletes == 3;
       }},
      {"create indexes",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CDataFile &file = f.TableFile();
         // The indexes are created through the file's default table, and the handle keeps it
         // referenced until the call has returned.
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

// Cases that need a current row start from OnRow or KeyTable; those that start a read themselves
// use TableFile, and free SQL uses RawQuery. Many of the output values are there just to be
// written to, with the operation's result and status deciding the case.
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
         // This operation has no status argument, so getting an object is the sign of success; the
         // holder frees it.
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
         // The value 2 is among the prepared rows, so the seek has a row to find.
         return f.TableFile().bSeekByValue(u"ID", u"ID", Int(2), 1, 0, 0, 0, 1, 0, s);
       }},
      {"seek by value, same name",
       [](NoSlotWaits &f, CErrorStatus *s) {
         return f.TableFile().bSeekByValueSameName(u"ID", Int(2), 1, 0, 0, 0, 1, 0, s);
       }},
      {"continuation",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CTableSQL &table = f.KeyTable();
         // Starts at -1, which is neither yes nor no; the fetch writes the answer, and its return
         // value decides the case.
         int32_t bEnd = -1;
         return table.bFetchMore(kMoveNext, 0, &bEnd, 1, nullptr, s);
       }},
      {"key-range filter",
       [](NoSlotWaits &f, CErrorStatus *s) {
         // The bounds are passed by address, so they are named locals that live until the call
         // returns.
         const CTypedValue lower = Int(1), upper = Int(2);
         return f.TableFile().bSetQueryFilter(u"ID", &lower, 1, &upper, 1, nullptr, s);
       }},
      {"reset filter",
       [](NoSlotWaits &f, CErrorStatus *s) {
         // The filter arguments are passed by address and stay alive for the length of the call.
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
         // The open hands its table out through the pointer. Adopting it gives the reference back
         // when the case ends, after the result has been stored in b.
         const TableSQLPtr held = TableSQLPtr::Adopt(pTable);
         return b;
       }},
      // Free SQL, the free-query table and result holders.
      {"free SQL read by name",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CDataFile &file = f.RawQuery();
         // Free SQL has no key to name the read, so the file's own name is used, which is where
         // RawQuery put the statement.
         return file.bExecuteQuery(file.pszGetFileName(), kMoveLast, 0, 0, 0, 0x2000, s);
       }},
      {"free-query table renamed",
       [](NoSlotWaits &f, CErrorStatus *) {
         CDataFile &file = f.RawQuery();
         file.RenameFreeQuery(u"R");
         // Asked for without a name after the rename, to show that the file still reaches its
         // free-query table under the new one.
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
         // A table that could not be added makes the case false instead of being dereferenced; the
         // server cursor case does the same.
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
         // A registered row is answered with a number from 0 up, so a negative result counts as
         // failure.
         return f.m_file->nRegisterRow(&table, s) >= 0;
       }},
      {"save position",
       [](NoSlotWaits &f, CErrorStatus *s) {
         int32_t n = -1;
         return f.OnRow().bSavePosition(&n, s);
       }},
      {"restore position by name",
       [](NoSlotWaits &f, CErrorStatus *s) {
         // SavedPosition leaves its file in m_file, and the restore has to go to that same file.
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
         // Starts at neither 0 nor 1, so the comparison passes only if the call really wrote its
         // answer. A position compared with itself must give 1.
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
         // The count must be the three rows prepared in SetUp, so a call that succeeds but leaves
         // -1 behind fails.
         return f.KeyTable().bCountRows(&n, 0, 0, s) && n == 3;
       }},
      {"another table's write applied",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CTableSQL &table = f.KeyTable();
         // The writer is the file's default table, while the row change is applied to the key's
         // table that KeyTable put on its first row.
         const TableSQLPtr writer = TableSQLPtr::Adopt(f.m_file->pGetDefaultTable());
         return table.bApplyRowWrite(kKindUpdate, -1, writer.get(), 0, nullptr, s);
       }},
      {"rows written and announced",
       [](NoSlotWaits &f, CErrorStatus *s) {
         CTableSQL &table = f.KeyTable();
         // Neither result is looked at here. The case answers true, and what counts is the status
         // that Run inspects afterwards.
         f.m_file->OnRowsWritten(kKindUpdate, &table, 0, 0, s);
         f.m_file->NotifyPosition(kKindUpdate, &table, 0, s);
         return true;
       }},
      {"clone",
       [](NoSlotWaits &f, CErrorStatus *) {
         // Declared before the copy so that it outlives it, since locals are destroyed in reverse
         // order.
         CHashMap map(31);
         const DataFilePtr copy(f.OnRow().pClone(0, &map, 0, 0));
         return copy != nullptr;
       }},
  });
}

// ---- Every slot of the host-visible tables ----

// What one slot reported: its cell's (or status's) error, or nothing.
struct SlotReport {
  // Stays 0 with an empty text when a slot reported nothing, which passes all the checks in Walk.
  int32_t nErrorId = 0;
  std::u16string sReport;
};

// The established places of the operations that are unsupported by design
// (error 8, status code 7): the connection's, the driver's, the data-access
// object's, the data file's own, and a write into a query that is not one
// table's. Every other error 8 would be a slot that waits for work still to
// come.
bool bUnsupportedByDesign(const std::u16string &sReport) {
  // The places are compared as text, unit and number together. An operation that is newly refused
  // by design must be added here, or Walk fails on its error 8.
  static const char16_t *const kPlaces[] = {u"1.3",  u"5.6",  u"5.7",  u"6.3",  u"6.4", u"6.5", u"3.5",
                                            u"3.7",  u"3.10", u"3.11", u"3.13", u"3.29", u"4.2"};
  for (const char16_t *psz : kPlaces) {
    // The stamp's prefix fixes the start of the place, so 3.5 is not found inside 13.5.
    const std::u16string sStamp = std::u16string(u"IERURIR=") + psz;
    const size_t n = sReport.find(sStamp);
    if (n == std::u16string::npos) continue;
    const size_t nEnd = n + sStamp.size();
    // The place must end here or be followed by something other than a digit. For 3.5, a report
    // ending in "IERURIR=3.5" matches, while "IERURIR=3.50" goes on with a 0 and does not. The
    // length is tested first, so the text is never read past its end.
    if (nEnd == sReport.size() || sReport[nEnd] < u'0' || sReport[nEnd] > u'9') return true;
  }
  return false;
}

// Inherits the connection and prepared rows, but calls slots through the host's interfaces, where
// an error arrives in a host error cell or in a status object. Walk brings both into one report
// and judges that.
class NoSlotWaitsHostTables : public NoSlotWaits {
 protected:
  // Carries the record buffer from slot 50 to slot 51, so the two must stay in this order in the
  // list.
  RefPtr<CRecordBuffer> m_buffer;
  // One cell serves all slots in turn, which works because Walk empties it before and after each
  // call.
  static constexpr int kCell = 2;
  using Call = std::function<void(abi::IHostErrorStatus **, CErrorStatus *)>;
  // The number is used for the trace text alone and the function decides what is called, so the
  // two have to be kept in step by hand. The function gets both places for errors and uses the one
  // its slot takes.
  struct SlotCase {
    int nSlot;
    Call call;
  };
  // Each slot once, in order; whatever it reports is never a waiting error 8.
  void Walk(const char *pszTable, const std::vector<SlotCase> &cases) {
    for (const SlotCase &c : cases) {
      SCOPED_TRACE(std::string(pszTable) + " slot " + std::to_string(c.nSlot));
      // An error left by the opening calls of the test must not be taken for one of the first
      // slot.
      nDiscardHostErrorCell(kCell);
      CErrorStatusODBC status;
      c.call(ppHostErrorCell(kCell), &status);
      SlotReport report;
      // Read before the cell is discarded below, and copied into the report, so the checks don't
      // depend on the cell any longer.
      const TestHostErrorReading reading = ReadHostErrorCell(kCell);
      // The cell goes first and the status is consulted just when the cell had nothing. A slot
      // that fills neither leaves the report at its defaults.
      if (reading.bHadStatus) {
        report.nErrorId = reading.nErrorId;
        report.sReport = reading.szReport;
      } else if (!status.bIsEmpty()) {
        report.nErrorId = status.nGetErrorId();
        report.sReport = ReportOf(status);
      }
      nDiscardHostErrorCell(kCell);
      const std::string sText = Narrow(report.sReport);
      EXPECT_EQ(report.sReport.find(u"IERURIR=213."), std::u16string::npos) << sText;
      // Builds the unit's number in UTF-16 digit by digit, as std::to_string gives narrow text. A
      // unit of 214, for example, gives 214 / 100 = 2, 214 / 10 % 10 = 1 and 214 % 10 = 4. This
      // holds for units from 100 to 999; with more digits the first character would no longer be a
      // digit.
      EXPECT_EQ(report.sReport.find(u"IERURIR=" + std::u16string(1, u'0' + kDataFileWaitingUnit / 100) +
                                    std::u16string(1, u'0' + kDataFileWaitingUnit / 10 % 10) +
                                    std::u16string(1, u'0' + kDataFileWaitingUnit % 10) + u"."),
                std::u16string::npos)
          << sText;
      // Other errors are accepted, because many slots are called with arguments they may rightly
      // refuse. Unlike Run, the walk asks what kind of error came back and not whether the work
      // was done.
      if (report.nErrorId == kNotAvailableYet) EXPECT_TRUE(bUnsupportedByDesign(report.sReport)) << sText;
      m_driver.ClearLog();
    }
  }
};

// Four walks share one driver object and one connection description. Results of earlier slots are
// arguments of later ones, so the order of the entries is part of the test.
TEST_F(NoSlotWaitsHostTables, NoSlotOfTheDriverDataAccessSqlFunctionsOrDescriptionsWaits) {
  abi::IHostDriver &driver = Host();
  CTestHostFile file(71, 1);
  CTestHostFile copy(72, 1);
  CTestHostTranslator translator;
  translator.Map(1, 1);
  const char16_t *const pszQuery = u"SELECT ID, NAME FROM \"T\"";
  CDataAccess *pObject = nullptr;
  int64_t nRows = 0;
  // Fatal on failure, since the whole first walk calls through the object that this open gives
  // out.
  ASSERT_EQ(driver.bOpenDataFile(&pObject, file.get(), pszQuery, &m_desc, nullptr, 0, nullptr, &nRows,
                                 ppHostErrorCell(kCell)),
            1);
  ASSERT_NE(pObject, nullptr);
  // The open gives out the implementation type, while the slots are those of the host's interface;
  // the cast lets the calls go through the table the host would use.
  auto *pAccess = reinterpret_cast<abi::IHostDataAccess *>(pObject);
  abi::IHostFileObject *f = file.get();
  const CTypedValue key = Int(2);
  CTypedValue value;
  // The lambdas capture these by reference and pass values on through them. The position that slot
  // 65 saves in n, for instance, is what slots 41, 66, 61 and 42 then receive, so nothing may
  // write n in between.
  int32_t n = 0, b = 0, b2 = 0;
  int64_t n64 = 0;
  char16_t szName[256] = {};
  CKeyFilterArgs args;

  // The entries follow use and not slot numbers: a read comes before the record writes, a save
  // before its restores, and the close in slot 17 before the slots that open, create and drop.
  // Slot 80 closes the file for good and has to be last.
  Walk("data access",
       {
           {8, [&](auto, auto) { pAccess->bIsDataFileOpen(f); }},
           {9,
            [&](auto, auto) {
              // A description that comes back carries a reference for the caller, so it is
              // released at once; without the test a null answer would be called through.
              if (CTableDesc *p = pAccess->pGetTableDescription(0)) reinterpret_cast<abi::IHostTableDesc *>(p)->nRelease();
            }},
           {10, [&](auto c, auto) { pAccess->bGetFlagSet(f, &n, 0, c); }},
           {11, [&](auto, auto) { pAccess->Reserved11(0, 0); }},
           {12, [&](auto c, auto) { pAccess->bPrepareDataFile(f, 0, 0, c); }},
           {16, [&](auto c, auto) { pAccess->bSetFileOption(f, 1, c); }},
           {23, [&](auto c, auto) { pAccess->bSeekByValueSameName(f, u"ID", &key, 1, 0, 0, 0, 1, 0, c); }},
           {26, [&](auto c, auto) { pAccess->bExecuteQuery(f, pszQuery, kMoveFirst, 0, 0, 0, 0, c); }},
           {27, [&](auto c, auto) { pAccess->bExecuteQueryByName(f, pszQuery, kMoveFirst, 1, 0, 0, 0, 0, c); }},
           {25, [&](auto c, auto) { pAccess->bReadRecord(f, 0, 0, 0, 0, c); }},
           {18, [&](auto c, auto) { pAccess->bAddRecord(f, 0, 0, c); }},
           {19, [&](auto c, auto) { pAccess->bModifyRecord(f, 0, 0, 0, 0, c); }},
           {20, [&](auto c, auto) { pAccess->bNotSupported310(f, 0, 0, 0, c); }},
           {21, [&](auto c, auto) { pAccess->bDeleteRecord(f, 0, 0, 0, c); }},
           {22, [&](auto c, auto) { pAccess->bModifyRecordAt(f, 0, 0, 0, 0, c); }},
           {24, [&](auto c, auto) { pAccess->bNotSupported311(f, c); }},
           {28, [&](auto c, auto) { pAccess->bNotSupported35(f, 0, 0, c); }},
           {29, [&](auto c, auto) { pAccess->bAcknowledge(f, c); }},
           {30, [&](auto c, auto) { pAccess->bNotSupported37(f, 0, 0, 0, 0, c); }},
           {31, [&](auto c, auto) { pAccess->bNotSupported329(f, 0, 0, c); }},
           {32, [&](auto c, auto) { pAccess->bGetFoundFlagByName(f, pszQuery, &b, c); }},
           {33, [&](auto c, auto) { pAccess->bGetTableInfoByName(f, pszQuery, &b, &b2, c); }},
           {34, [&](auto c, auto) { pAccess->bSetAccessMode(f, 1, c); }},
           {35, [&](auto, auto) { pAccess->qwGetReserved(f); }},
           {36,
            [&](auto c, auto) {
              CCacheKey *pRowId = nullptr;
              pAccess->bGetCurrentRowId(f, 0, 0, &pRowId, c);
              // The row identifier is handed out with a reference, and a call that fails may leave
              // the pointer null.
              if (pRowId) pRowId->nRelease();
            }},
           {37,
            [&](auto c, auto) {
              const CTypedValue lower = Int(1), upper = Int(2);
              pAccess->bSetQueryFilter(f, u"ID", &lower, 1, &upper, 1, nullptr, c);
            }},
           {38, [&](auto c, auto) { pAccess->bResetFilter(f, &args, 0, c); }},
           {39, [&](auto c, auto) { pAccess->bCloseQueryByName(f, pszQuery, 0, c); }},
           {40, [&](auto, auto) { pAccess->bDeactivateFilterByName(f, pszQuery, 0, 0); }},
           {65, [&](auto c, auto) { pAccess->bSavePosition(f, &n, c); }},
           {41, [&](auto c, auto) { pAccess->bRestorePositionAndName(f, szName, n, 1, 0, c); }},
           {66, [&](auto c, auto) { pAccess->bRestorePosition(f, n, 1, c); }},
           {61, [&](auto c, auto) { pAccess->bCompareNamedPositions(f, n, n, &b, c); }},
           {42, [&](auto, auto) { pAccess->bFreePosition(f, n, 0); }},
           {43, [&](auto c, auto) { pAccess->bSavePositionByName(f, pszQuery, &n, 0, c); }},
           {44, [&](auto c, auto) { pAccess->bGetFlagClear(f, &n, c); }},
           {45, [&](auto c, auto) { pAccess->bReadCurrentQuery(f, &n64, 0x10, 0, c); }},
           {46, [&](auto c, auto) { pAccess->bGetPositionByName(f, pszQuery, &n, 0, 0, c); }},
           {47, [&](auto c, auto) { pAccess->bSetPositionByName(f, pszQuery, 500, 0, 0, c); }},
           {48, [&](auto c, auto) { pAccess->bGetItemValue(f, 0, &value, c); }},
           {49, [&](auto c, auto) { pAccess->bSetItemValue(f, 0, &key, c); }},
           {50,
            [&](auto c, auto) {
              CRecordBuffer *pBuffer = nullptr;
              pAccess->bGetRecordBuffer(f, &pBuffer, c);
              // The buffer is adopted without adding a reference, so m_buffer holds exactly the
              // one that was handed out.
              m_buffer = RefPtr<CRecordBuffer>::Adopt(pBuffer);
            }},
           // The buffer's reference goes back with it.
           {51, [&](auto c, auto) { pAccess->bSetRecordBuffer(f, m_buffer.release(), c); }},
           {52, [&](auto c, auto) { pAccess->pGetItemValueObject(f, 0, 0, c); }},
           {53, [&](auto c, auto) { pAccess->bSetItemValueInTable(f, 0, &key, c); }},
           {55, [&](auto c, auto) { pAccess->bSelectQueryByName(f, pszQuery, 0, c); }},
           {54, [&](auto c, auto) { pAccess->bFreeQuery(f, pszQuery, c); }},
           {56, [&](auto c, auto) { pAccess->bNotSupported313(f, 0, 0, 0, 0, c); }},
           {57, [&](auto c, auto) { pAccess->bUnsupported63(0, c); }},
           {58, [&](auto c, auto) { pAccess->bUnsupported64(0, c); }},
           {59, [&](auto c, auto) { pAccess->bUnsupported65(0, 0, 0, 0, 0, 0, 0, c); }},
           {60, [&](auto c, auto) { pAccess->bFlushCache(f, c); }},
           {62, [&](auto, auto) { pAccess->nReserved62(); }},
           {63, [&](auto, auto) { pAccess->nReserved63(0, 0, 0, 0, 0, 0); }},
           {64, [&](auto c, auto) { pAccess->bDeleteAll(f, c); }},
           {67, [&](auto, auto) {
              // Twelve slots, 67 to 78, share this entry because they take no arguments and no
              // place for an error. A failure in one of them shows under slot 67 in the trace.
              pAccess->Reserved67(), pAccess->Reserved68(), pAccess->Reserved69(), pAccess->Reserved70();
              pAccess->Reserved71(), pAccess->Reserved72(), pAccess->Reserved73(), pAccess->Reserved74();
              pAccess->Reserved75(), pAccess->Reserved76(), pAccess->Reserved77(), pAccess->Reserved78();
            }},
           {17, [&](auto c, auto) { pAccess->bCloseDataFileEx(f, c); }},
           {15, [&](auto c, auto) { pAccess->bOpenDataFile(f, 0, 0, c); }},
           {13, [&](auto c, auto) { pAccess->bOpenOrCreateDataFile(f, 0, 0, c); }},
           {14, [&](auto c, auto) { pAccess->bCreateDataFile(f, 0, c); }},
           {79, [&](auto c, auto) { pAccess->bDropDataFileEx(f, c); }},
           {80, [&](auto, auto s) { pAccess->bCloseDataFile(f, s); }},
       });
  // A count of 0 means this was the last reference, so no slot in the walk kept one.
  EXPECT_EQ(pAccess->nRelease(), 0);

  // The owner of slot 28: a description of the open's table name.
  const RefPtr<CTableDesc> owner = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}}, pszQuery);
  // Takes the results of the list slots in this walk and the next; the contents are not examined.
  CTypedValue list;
  // The connection is opened near the start by slot 9 and closed by slot 10 at the very end, since
  // the slots between them work on it. Those up to 37 mostly take the description and a cell, and
  // those from 39 on take a status object.
  Walk("driver",
       {
           {8,
            [&](auto, auto) {
              if (abi::IHostFacingFrame *p = driver.pGetSubInterface(1)) p->nRelease();
            }},
           {9, [&](auto c, auto) { driver.bOpenConnection(&m_desc, c); }},
           {11, [&](auto, auto) { driver.bCloneFileRegistry(translator.get(), file.get(), copy.get(), 0, 0); }},
           {12, [&](auto c, auto) {
              // This slot takes its file and its error place as plain integers, so both pointers
              // are converted.
              driver.bSetFileOptionAll(reinterpret_cast<intptr_t>(file.get()), 1, reinterpret_cast<intptr_t>(c));
            }},
           {13,
            [&](auto c, auto) {
              if (CDataAccess *p = driver.pOpenDataAccessEx(&m_desc, nullptr, c))
                reinterpret_cast<abi::IHostDataAccess *>(p)->nRelease();
            }},
           {14, [&](auto c, auto) { driver.bListTables(&list, &m_desc, 0, c); }},
           {15,
            [&](auto c, auto) {
              if (CTableDesc *p = driver.pGetTableDesc(u"T", &m_desc, c)) reinterpret_cast<abi::IHostTableDesc *>(p)->nRelease();
            }},
           {16, [&](auto, auto) { driver.bCloseDataFiles(copy.get(), 0); }},
           {17, [&](auto c, auto) { driver.bBeginTransaction(&m_desc, u"t", c); }},
           {18, [&](auto c, auto) { driver.bCommitTransaction(&m_desc, u"t", c); }},
           {19, [&](auto c, auto) { driver.bRollbackTransaction(&m_desc, u"t", c); }},
           {20, [&](auto c, auto) { driver.bLockTable(&m_desc, u"T", c); }},
           {21, [&](auto c, auto) { driver.bLockRows(&m_desc, pszQuery, c); }},
           {22, [&](auto, auto) { driver.bGetSqlTypeList(&m_desc, &list, 0); }},
           {23, [&](auto c, auto) { driver.bCnxExtendedOp(1, &m_desc, u"x", 2, c); }},
           {24, [&](auto c, auto) { driver.bUnsupportedOp23(0, c); }},
           {25, [&](auto c, auto) { driver.bTableExists(&b, u"T", &m_desc, c); }},
           {26, [&](auto c, auto) { driver.bListRelations(&list, u"T", nullptr, &m_desc, 0, c); }},
           {27, [&](auto, auto) { driver.bGetEmptyList(&list, 0, 0); }},
           {28, [&](auto, auto) {
              driver.bSetDataAccessOwner(file.get(), &m_desc, owner.get(), 0);
            }},
           {29, [&](auto, auto) { driver.bSetOptionPair(1, 2); }},
           {30, [&](auto c, auto) { driver.bUnsupportedOp29(0, 0, 0, u"x", 0, 0, 0, c); }},
           {31, [&](auto c, auto) { driver.bSetFileText(file.get(), u"text", c); }},
           {32, [&](auto c, auto) { driver.bCloseDataFile(file.get(), pszQuery, &m_desc, c); }},
           {33, [&](auto, auto) { driver.nReserved33(0); }},
           {34, [&](auto, auto) { driver.bSetHostHandle(nullptr); }},
           {35, [&](auto c, auto) { driver.bDropTable(file.get(), &m_desc, u"T", nullptr, c); }},
           {36, [&](auto c, auto) { driver.bListSchemasAndTables(&list, &m_desc, 0, c); }},
           {37,
            [&](auto c, auto) {
              // The file was closed by slot 32, so this entry can open it anew. It also closes it
              // again and gives back the object, to leave the file as it was found.
              CDataAccess *p = nullptr;
              driver.bOpenDataFile(&p, file.get(), pszQuery, &m_desc, nullptr, 0, nullptr, &nRows, c);
              if (p) reinterpret_cast<abi::IHostDataAccess *>(p)->nRelease();
              // The closing call gets no cell, so what the walk reads afterwards is the report of
              // the open.
              driver.bCloseDataFile(file.get(), pszQuery, &m_desc, nullptr);
            }},
           {39,
            [&](auto, auto s) {
              if (CDataAccess *p = driver.pOpenDataAccess(&m_desc, nullptr, s))
                reinterpret_cast<abi::IHostDataAccess *>(p)->nRelease();
            }},
           {53,
            [&](auto, auto s) {
              // This description is given back through its internal count, not through the host's
              // nRelease as in slot 15.
              if (CTableDesc *p = driver.pLoadTableDesc(u"T", m_cnx.get(), s)) p->nReleaseInternal();
            }},
           {59,
            [&](auto, auto s) {
              // The new object goes back by DeleteThis, where the access objects of slots 13, 37
              // and 39 are released by count.
              if (CDataAccess *p = driver.pNewDataAccess(u"k", nullptr, m_cnx.get(), s))
                reinterpret_cast<abi::IHostDataAccess *>(p)->DeleteThis();
            }},
           {61, [&](auto, auto s) { driver.bDoListSchemasAndTables(&list, m_cnx.get(), 0, s); }},
           {62, [&](auto, auto s) { driver.bDoListTables(&list, m_cnx.get(), 0, s); }},
           {63, [&](auto, auto s) { driver.bDoTableExists(&b, u"T", m_cnx.get(), s); }},
           {64, [&](auto, auto s) { driver.bDoListRelations(m_cnx.get(), u"T", nullptr, &list, 0, s); }},
           {10, [&](auto, auto) { driver.bCloseConnection(&m_desc, 0); }},
       });

  // The driver returns the general frame type, and the cast goes down to the functions interface
  // that number 1 stands for. The reference is held for the whole walk and given back after it.
  auto *pFunctions = static_cast<abi::IHostSQLFunctions *>(driver.pGetSubInterface(1));
  ASSERT_NE(pFunctions, nullptr);
  // Slot 16 fills nNumber, which the later slots name their connection by, and slot 24 fills
  // nQuery for slots 21 and 26 to 31. Hence the query is freed by slot 25 after those, and slot 17
  // disconnects last.
  int32_t nNumber = 0, nQuery = 0, nCount = 0;
  Walk("SQL functions",
       {
           {16, [&](auto c, auto) { pFunctions->bSQLConnect(&nNumber, &m_desc, c); }},
           {19, [&](auto c, auto) { pFunctions->bListTablesOfCnx(&list, nNumber, nullptr, 0, c); }},
           {20, [&](auto c, auto) { pFunctions->bListColumnsOfCnx(&list, nNumber, u"T", 0, c); }},
           {22,
            [&](auto c, auto) {
              if (CTableDesc *p = pFunctions->pGetTableDescOfCnx(nNumber, u"T", 0, c))
                reinterpret_cast<abi::IHostTableDesc *>(p)->nRelease();
            }},
           {23, [&](auto, auto) { pFunctions->bGetSqlTypeList(&list, nNumber, 0, 0); }},
           {24, [&](auto c, auto) { pFunctions->pExecuteSql(&nQuery, nNumber, pszQuery, nullptr, 0, c); }},
           {21,
            [&](auto c, auto) {
              if (CTableDesc *p = pFunctions->pGetQueryDesc(0, nQuery, 0, c))
                reinterpret_cast<abi::IHostTableDesc *>(p)->nRelease();
            }},
           {26, [&](auto, auto) { pFunctions->nGetQueryColumnCount(&nCount, 0, nQuery, 0, 0); }},
           {27, [&](auto c, auto) { pFunctions->bGetQueryColumnName(&value, 0, nQuery, 1, 0, c); }},
           {28, [&](auto c, auto) { pFunctions->bFetchQuery(0, nQuery, 0, c); }},
           {29, [&](auto c, auto) { pFunctions->bGetQueryRowText(&value, 0, nQuery, 0, 0, 0, c); }},
           {30, [&](auto c, auto) { pFunctions->bGetQueryColumnText(&value, 0, nQuery, 1, 0, c); }},
           {31, [&](auto c, auto) { pFunctions->bGetQueryColumnBinary(&value, 0, nQuery, 1, 0, c); }},
           {25, [&](auto, auto) { pFunctions->bFreeQuery(0, nQuery, 0, 0); }},
           {32, [&](auto c, auto) { pFunctions->bTransactionBegin(0, nNumber, 0, c); }},
           {33, [&](auto c, auto) { pFunctions->bTransactionCommit(nNumber, 0, 0, c); }},
           {34, [&](auto c, auto) { pFunctions->bTransactionRollback(nNumber, 0, 0, c); }},
           {35, [&](auto c, auto) { pFunctions->bLockTable(nNumber, u"T", 0, c); }},
           {36, [&](auto c, auto) { pFunctions->bLockRecords(nNumber, pszQuery, 0, c); }},
           {37, [&](auto, auto) { pFunctions->bSetOptionPair(1, 2); }},
           {17, [&](auto, auto) { pFunctions->bSQLDisconnect(nNumber, 0); }},
       });
  pFunctions->nRelease();

  // The descriptions' slots with a status.
  m_tableDesc = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20}}, u"T");
  abi::IHostTableDesc *pTable = m_tableDesc.get();
  // One description is queued for the load in slot 49. It has to be there before the walk starts,
  // as the entries themselves queue nothing.
  QueueServerTable(m_driver, {ColumnRow("ID", "4", "int", "10", "0", "\\N")});
  // Slot 44 compares the description with itself, so all items it looks for are present. It runs
  // before the load, while the description still has the two columns laid out here.
  Walk("table description",
       {
           {44, [&](auto, auto s) { pTable->bCheckItemsExist(pTable, s); }},
           {49, [&](auto, auto s) { pTable->bLoad(0, s); }},
       });
}

}  // namespace
}  // namespace rurir::testing
