// The data-access object on the scripted driver: its table's slots, the open
// family, reads, moves, filters, seeks, writes, positions, queries by name,
// free SQL, close and drop forwarded to the data file under the module lock;
// the level check; a host file without data file; the unsupported
// operations; the lookup cache and the attached data files; the two counts
// with the registry; a detached object; the fault sweeps; host threads.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "abi/DataAccessAbi.h"
#include "foundation/ErrorStatus.h"
#include "host/DataAccess.h"
#include "host/DataFileRegistry.h"
#include "host/ModuleGlobals.h"
#include "platform/ModuleLock.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/RecordBuffer.h"
#include "sqlaccess/TableSQL.h"
#include "support/CatalogRows.h"
#include "support/DataFileTableTest.h"
#include "support/DriverFaultSweep.h"
#include "support/ErrorStamp.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/SlotOf.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

using abi::IHostErrorStatus;

// What a failure left in the host's cell (the status kept for the checks);
// the cell is discarded as a host does.
struct HandedOver {
  // This copy stays readable after the host's cell is discarded. The default nErrorId of 0
  // together with a null pStatus means that the operation left no status at all, and bStamp then
  // answers false instead of reading through a null pointer.
  int32_t nErrorId = 0;
  std::u16string sFile;
  std::u16string sReport;
  std::shared_ptr<CErrorStatus> pStatus;
  bool bStamp(uint32_t nUnit, uint32_t nPlace) const { return pStatus && bHasStamp(*pStatus, nUnit, nPlace); }
};
// Reads everything the tests want before the cell is given up. An empty cell gives the default
// HandedOver, so it may be called after a success too. The cell is passed by reference and is null
// again afterwards, which lets a test use the same variable for its next call. In a gtest failure
// message it runs only when the check fails.
HandedOver Take(IHostErrorStatus *&pCell) {
  HandedOver out;
  if (!pCell) return out;
  out.nErrorId = pCell->nGetErrorId();
  if (const char16_t *psz = pCell->pszGetFileName()) out.sFile = psz;
  if (const char16_t *psz = pCell->pszGetReport()) out.sReport = psz;
  // The cast relies on the statuses in the cell being CErrorStatus objects. The extra reference is
  // taken before nCheckHandedOver discards the cell, so the stamps can still be checked later, and
  // the shared_ptr's deleter gives that reference back.
  auto *pStatus = static_cast<CErrorStatus *>(pCell);
  pStatus->AddRef();
  out.pStatus.reset(pStatus, [](CErrorStatus *p) { p->nRelease(); });
  nCheckHandedOver(pCell, false);
  return out;
}

// The host's filter arguments naming the key column, with the level it reports.
class CFilterArgs final : public abi::IHostFilterArgs {
 public:
  // The default of 38 is a level the check accepts, so a test that isn't about the level check can
  // use plain CFilterArgs. Tests of a refusal pass a lower level or change m_nLevel directly.
  explicit CFilterArgs(uint32_t nLevel = 38) : m_nLevel(nLevel) {}
  int32_t nGetColumnCount() override { return 1; }
  const char16_t *pszGetColumn(int32_t) override { return u"ID"; }
  void SetName(const char16_t *psz) override { m_sName = psz ? psz : u""; }
  // This object answers every query with success and counts it, whatever module is asked for. A
  // host that gives no answer can therefore not be played here, only a host with a low level.
  int32_t bQueryLevel(int32_t, int32_t, uint32_t *pnLevel) override {
    ++m_nAsked;
    *pnLevel = m_nLevel;
    return 1;
  }
  uint32_t m_nLevel;
  int m_nAsked = 0;
  std::u16string m_sName;
};

// The driver's registry as the object sees it: it holds one internal
// reference and lets it go when the last other one leaves.
class CFakeRegistry final : public IDataAccessRegistry {
 public:
  // Gives up the caller's internal reference first, then looks at what is left. One internal
  // reference and no host reference means that only the registry still holds the object, so the
  // registry lets go as well and 0 comes back. With any other count the object stays registered
  // and the remaining count is returned.
  int32_t nReleaseDataAccess(CDataAccess *p) override {
    ++m_nCalls;
    const int32_t nLeft = p->nReleaseInternal();
    if (nLeft == 1 && p->nGetHostCount() == 0) {
      // The registry pointer is cleared while p is still certain to exist. The release on the next
      // line may delete the object, so nothing may touch p after it.
      p->SetRegistry(nullptr);
      return p->nReleaseInternal();
    }
    return nLeft;
  }
  int m_nCalls = 0;
};

// Gives each test a connection on the scripted driver, a two-column description and one data
// access object made from both. Tests drive m_access through its host operations and check the
// result through Found, which asks the object, and Registered, which asks the driver's registry.
// Agreement of the two shows that an attach or a removal reached both places.
class DataAccessTest : public CDataFileTableTest {
 protected:
  void SetUp() override {
    CDataFileTableTest::SetUp();
    ResetTestHost();
    // T has an int32 key column ID at index 0 and a 20-character text column NAME at index 1. The
    // column order matters, since Id reads index 0 and the sweeps read index 1.
    m_table = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20}}, u"T");
    m_access = New();
  }
  // The data access object goes before the description it was made with, so it never outlives the
  // fixture's hold on that description.
  void ReleaseFileObjects() override {
    m_access.reset();
    m_table.reset();
  }
  DataAccessPtr New(const char16_t *pszKey = u"T;cnx") {
    return DataAccessPtr(new CDataAccess(pszKey, m_table.get(), m_cnx.get()));
  }
  // The two rows describe the same columns as the layout made in SetUp, an int ID and a
  // varchar(20) NAME. They have to change together with it, because an open compares the server's
  // table with the description.
  void QueueTable() {
    QueueServerTable(m_driver, {ColumnRow("ID", "4", "int", "10", "0", "\\N"),
                                ColumnRow("NAME", "12", "varchar", "20", "\\N", "\\N")});
  }
  // The table T opened for the host file through operation 15.
  void OpenTable(CTestHostFile &file, CDataAccess *pAccess = nullptr) {
    // Queued anew for each open, since every open through this helper reads the catalog rows
    // again. A null pAccess means the fixture's own object.
    QueueTable();
    IHostErrorStatus *pCell = nullptr;
    ASSERT_EQ((pAccess ? pAccess : m_access.get())->bOpenDataFile(file.get(), 0, 0, &pCell), 1)
        << Narrow(Take(pCell).sReport);
  }
  // Rows ID n, NAME "n<ID>" for the statements whose text holds the part
  // only (a write is answered no rows, so its statement is free again).
  void ServeRowsFor(const char *pszPart, std::initializer_list<int> ids) {
    // The result columns are described once for the whole driver, while the rows are tied to
    // statements containing pszPart. For {1, 2} the rows are (1, "n1") and (2, "n2").
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
    for (int n : ids) {
      m_driver.AddResultRowFor(pszPart);
      m_driver.SetRowCell(1, std::to_string(n).c_str());
      m_driver.SetRowCell(2, ("n" + std::to_string(n)).c_str());
    }
  }
  // A free SQL text on T opened for the host file (option 4: raw), found.
  void OpenFreeSql(CTestHostFile &file) {
    // The ASSERT lines leave only this helper, not the test that called it. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE, so that a failed open ends the test before it uses a
    // missing data file.
    CErrorStatusODBC status;
    int32_t bOpened = 0;
    int64_t nRows = -1;
    ASSERT_TRUE(m_access->bOpenDataFileChecked(&bOpened, &nRows, file.get(), u"SELECT ID, NAME FROM T", nullptr, 4,
                                               nullptr, &status))
        << Narrow(ReportOf(status));
    ASSERT_EQ(bOpened, 1);
  }
  // The find returns a counted pointer and Adopt takes that count over without adding one. The
  // caller's DataFilePtr thus keeps the data file alive even after a close, which several tests
  // use to inspect it afterwards.
  DataFilePtr Found(CTestHostFile &file, CDataAccess *pAccess = nullptr) {
    return DataFilePtr::Adopt((pAccess ? pAccess : m_access.get())->pFindDataFile(file.get()));
  }
  // Asks the driver and not the data access object. The registry found has to be given back
  // through nReleaseFileRegistry, and the data file's own reference outlives that. Null comes back
  // both when the host file has no registry and when its registry holds no data file for it.
  DataFilePtr Registered(CTestHostFile &file) {
    CDataFileRegistry *pRegistry = m_pDriver->pFindFileRegistry(file.get());
    if (!pRegistry) return DataFilePtr();
    DataFilePtr found = DataFilePtr::Adopt(pRegistry->pFindDataFile(file.get()));
    m_pDriver->nReleaseFileRegistry(file.get(), pRegistry);
    return found;
  }
  // Reads column 0 of the current row. A failed read is recorded by EXPECT_EQ but doesn't stop the
  // test, and the number then comes from an unfilled value.
  int32_t Id(CTestHostFile &file) {
    CTypedValue value;
    IHostErrorStatus *pCell = nullptr;
    EXPECT_EQ(m_access->bGetItemValue(file.get(), 0, &value, &pCell), 1) << Narrow(Take(pCell).sReport);
    return IntOf(value);
  }
  // Returns the outcome besides recording it, so that a caller can wrap it in ASSERT_TRUE and stop
  // when later checks depend on the row.
  bool Read(CTestHostFile &file, int32_t nMove, const char16_t *pszName = u"ID") {
    IHostErrorStatus *pCell = nullptr;
    const bool b = m_access->bExecuteQuery(file.get(), pszName, nMove, 0, 0, 0, 0, &pCell) == 1;
    EXPECT_TRUE(b) << Narrow(Take(pCell).sReport);
    return b;
  }

  RefPtr<CTableDesc> m_table;
  DataAccessPtr m_access;
};

// ---- The table ----

TEST(DataAccessSlots, TheHostTableKeepsTheHostsOrderAndTheLevelSlotsAreTheChosenOnes) {
  using T = abi::IHostDataAccess;
  // A host calls these methods by their position in the virtual table, so moving or inserting a
  // method would make it call the wrong one without any compile error. The sampled slots lie
  // across the whole table, so an insertion or removal shifts at least the entries behind it.
  // DeleteThis sits at 81, directly behind the last host slot, bCloseDataFile at 80.
  const struct {
    int nSlot;
    int nExpected;
  } aSlots[] = {
      {nSlotOf(&T::nGetInterfaceVersion), 1},  {nSlotOf(&T::nRelease), 7},
      {nSlotOf(&T::bIsDataFileOpen), 8},       {nSlotOf(&T::pGetTableDescription), 9},
      {nSlotOf(&T::bPrepareDataFile), 12},     {nSlotOf(&T::bOpenDataFile), 15},
      {nSlotOf(&T::bCloseDataFileEx), 17},     {nSlotOf(&T::bAddRecord), 18},
      {nSlotOf(&T::bSeekByValueSameName), 23}, {nSlotOf(&T::bExecuteQuery), 26},
      {nSlotOf(&T::bExecuteQueryByName), 27},  {nSlotOf(&T::bGetFoundFlagByName), 32},
      {nSlotOf(&T::qwGetReserved), 35},        {nSlotOf(&T::bSetQueryFilter), 37},
      {nSlotOf(&T::bResetFilter), 38},         {nSlotOf(&T::bDeactivateFilterByName), 40},
      {nSlotOf(&T::bSavePositionByName), 43},  {nSlotOf(&T::bGetItemValue), 48},
      {nSlotOf(&T::bGetRecordBuffer), 50},     {nSlotOf(&T::bFreeQuery), 54},
      {nSlotOf(&T::bUnsupported63), 57},       {nSlotOf(&T::bUnsupported65), 59},
      {nSlotOf(&T::bFlushCache), 60},          {nSlotOf(&T::nReserved63), 63},
      {nSlotOf(&T::bRestorePosition), 66},     {nSlotOf(&T::Reserved78), 78},
      {nSlotOf(&T::bDropDataFileEx), 79},      {nSlotOf(&T::bCloseDataFile), 80},
      {nSlotOf(&T::DeleteThis), abi::kHostDataAccessSlots},
      {nSlotOf(&abi::IHostQuery::bQueryLevel), abi::kHostQueryLevelSlot},
      {nSlotOf(&abi::IHostQuery::bQueryLevel), abi::kHostQuerySlots},
      {nSlotOf(&abi::IHostQueryCondition::bQueryLevel), abi::kHostConditionLevelSlot},
      {nSlotOf(&abi::IHostFilterArgs::bQueryLevel), abi::kHostFilterArgsLevelSlot},
  };
  for (const auto &s : aSlots) EXPECT_EQ(s.nSlot, s.nExpected);
  // Slots 0 to 80 belong to the host. The number is written out here because the entry for
  // DeleteThis compares only against the constant and would move along with it.
  EXPECT_EQ(abi::kHostDataAccessSlots, 81);
  static_assert(static_cast<abi::IHostDataAccess *>(static_cast<CDataAccess *>(nullptr)) == nullptr);
}

TEST_F(DataAccessTest, TheFrameAnswersItsConstantsAndTheDescriptionComesWithAHostReference) {
  EXPECT_EQ(m_access->nGetInterfaceVersion(), 12);
  EXPECT_EQ(m_access->nGetInterfaceLevel(), 8);
  EXPECT_EQ(m_access->nReserved3(), -1);
  EXPECT_EQ(m_access->nReserved4(), -1);
  EXPECT_EQ(m_access->nReserved62(), 0);
  EXPECT_EQ(m_access->nReserved63(1, 2, 3, 4, 5, 6), 0);
  EXPECT_EQ(Narrow(m_access->sGetKey().pszGet()), "T;cnx");
  EXPECT_EQ(m_access->pGetCnx(), m_cnx.get());
  EXPECT_EQ(Narrow(m_access->pszGetDescriptionName()), "T");
  // Handing out the description adds exactly one interface reference, which belongs to the caller.
  // The test gives it back below, as a host has to.
  const int32_t nBefore = m_table->nGetInterfaceRefs();
  CTableDesc *pDesc = m_access->pGetTableDescription(0);
  EXPECT_EQ(pDesc, m_table.get());
  EXPECT_EQ(m_table->nGetInterfaceRefs(), nBefore + 1);
  pDesc->nRelease();
  // An object can be made without a description. It then answers a null description and an empty
  // name, so a caller has to expect both.
  DataAccessPtr context(new CDataAccess(u"ctx", nullptr, m_cnx.get()));
  EXPECT_EQ(context->pGetTableDescription(0), nullptr);
  EXPECT_EQ(Narrow(context->pszGetDescriptionName()), "");
}

// ---- The open family, reads and moves ----

TEST_F(DataAccessTest, AnOpenAttachesTheDataFileAndReadsMoveThroughItsRows) {
  CTestHostFile file(1, 1);
  EXPECT_EQ(m_access->bIsDataFileOpen(file.get()), 0) << "no data file yet";
  OpenTable(file);
  // This reference is kept through the whole test, so the listener and the open state can still be
  // checked after the close has removed the data file from both the object and the registry.
  const DataFilePtr dataFile = Found(file);
  ASSERT_NE(dataFile, nullptr);
  EXPECT_EQ(Registered(file), dataFile) << "the file's registry holds it";
  EXPECT_TRUE(m_access->bIsAttached(dataFile.get()));
  EXPECT_EQ(dataFile->pGetListener(), static_cast<IDataFileListener *>(m_access.get()));
  EXPECT_EQ(m_access->bIsDataFileOpen(file.get()), 1);

  ServeKeyedRows(3);
  // Rows for a statement that sorts downwards, so they stand in reverse order. The move to the
  // last row takes the first of them, 3, and the move to the previous row takes the next one, 2.
  for (const char *psz : {"3", "2", "1"}) {  // what a read from the end is answered
    m_driver.AddResultRowFor("DESC");
    m_driver.SetRowCell(1, psz);
    m_driver.SetRowCell(2, "n");
  }
  ASSERT_TRUE(Read(file, kMoveFirst));
  EXPECT_EQ(Id(file), 1);
  ASSERT_TRUE(Read(file, kMoveNext));
  EXPECT_EQ(Id(file), 2);
  ASSERT_TRUE(Read(file, kMoveLast));
  EXPECT_EQ(Id(file), 3);
  ASSERT_TRUE(Read(file, kMovePrevious));
  EXPECT_EQ(Id(file), 2);
  IHostErrorStatus *pCell = nullptr;
  // A count of 3 from the first row goes over rows 1 and 2 and stops on the row with ID 3. Read
  // passes no count, so this is the place where counted moves are checked.
  ASSERT_EQ(m_access->bExecuteQueryByName(file.get(), u"ID", kMoveFirst, 3, 0, 0, 0, 0, &pCell), 1)
      << Narrow(Take(pCell).sReport);
  EXPECT_EQ(Id(file), 3) << "a move by count";
  // The outputs start at -1, which neither answer can be, so a call that succeeds without writing
  // them is noticed.
  int32_t bFound = -1, bRow = -1;
  ASSERT_EQ(m_access->bGetTableInfoByName(file.get(), u"ID", &bFound, &bRow, &pCell), 1);
  EXPECT_EQ(bFound, 1);
  EXPECT_EQ(bRow, 1);
  int32_t bEnd = -1;
  ASSERT_EQ(m_access->bGetFoundFlagByName(file.get(), u"ID", &bEnd, &pCell), 1);
  EXPECT_EQ(bEnd, 0);

  int32_t nOut = -1;
  // The two flag operations answer opposite constants, 1 and then 0, into the same variable. The
  // second check therefore shows that the value was written again and not left over.
  EXPECT_EQ(m_access->bGetFlagSet(file.get(), &nOut, 0, &pCell), 1);
  EXPECT_EQ(nOut, 1);
  EXPECT_EQ(m_access->bGetFlagClear(file.get(), &nOut, &pCell), 1);
  EXPECT_EQ(nOut, 0);
  EXPECT_EQ(m_access->bAcknowledge(file.get(), &pCell), 1);
  EXPECT_EQ(m_access->qwGetReserved(file.get()), 0);
  EXPECT_EQ(m_access->bSetAccessMode(file.get(), 1, &pCell), 1);
  EXPECT_EQ(m_access->bFlushCache(file.get(), &pCell), 1);
  EXPECT_EQ(m_access->bFreeQuery(file.get(), u"ID", &pCell), 1);
  EXPECT_EQ(pCell, nullptr) << "successes leave the cell alone";

  // The close has to undo each part of the open: the object's attachment, the registry entry, the
  // listener and the open table. The checks below look at every one of them, the last three
  // through the reference kept from before.
  ASSERT_EQ(m_access->bCloseDataFileEx(file.get(), &pCell), 1);
  EXPECT_EQ(Found(file), nullptr);
  EXPECT_EQ(Registered(file), nullptr);
  EXPECT_FALSE(m_access->bIsAttached(dataFile.get()));
  EXPECT_EQ(dataFile->pGetListener(), nullptr);
  EXPECT_FALSE(dataFile->bIsOpen());
}

// Each open of the family on a fresh connection.
struct OpenCase {
  const char *pszWhat;
  // The lambdas below capture nothing, so they convert to this plain function pointer. That gives
  // four operations with different parameter lists one common signature.
  int32_t (*open)(CDataAccess &, abi::IHostFileObject *, IHostErrorStatus **);
  bool bServerTable;    // the structure check reads T's catalog rows
  const char *pszSent;  // a statement it sends, or null
};
const OpenCase kaOpenCases[] = {
    {"open", [](CDataAccess &a, abi::IHostFileObject *f, IHostErrorStatus **c) { return a.bOpenDataFile(f, 0, 0, c); },
     true, nullptr},
    {"open or create",
     [](CDataAccess &a, abi::IHostFileObject *f, IHostErrorStatus **c) { return a.bOpenOrCreateDataFile(f, 0, 0, c); },
     true, nullptr},
    {"create", [](CDataAccess &a, abi::IHostFileObject *f, IHostErrorStatus **c) { return a.bCreateDataFile(f, 0, c); },
     true, "CREATE TABLE"},
    {"prepare", [](CDataAccess &a, abi::IHostFileObject *f, IHostErrorStatus **c) { return a.bPrepareDataFile(f, 1, 2, c); },
     false, nullptr},
};
class DataAccessOpenFamily : public DataAccessTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(DataAccessOpenFamily, EachOpenReachesItsDataFileOperationOnAnAttachedFile) {
  const OpenCase &c = GetParam();
  CTestHostFile file(20, 1);
  // Only the opens that check the table's structure get catalog rows. Prepare attaches a data file
  // without that check, so rows queued for it would stay unread.
  if (c.bServerTable) QueueTable();
  // Cleared after the fixture's setup, so a CREATE TABLE found in the log can only come from the
  // open under test.
  m_driver.ClearLog();
  IHostErrorStatus *pCell = nullptr;
  ASSERT_EQ(c.open(*m_access, file.get(), &pCell), 1) << Narrow(Take(pCell).sReport);
  const DataFilePtr dataFile = Found(file);
  ASSERT_NE(dataFile, nullptr);
  EXPECT_TRUE(m_access->bIsAttached(dataFile.get()));
  EXPECT_EQ(Registered(file), dataFile);
  if (c.pszSent) EXPECT_TRUE(bAnyHolds(ExecTexts(), c.pszSent));
  // A null cell is allowed here, as the close is not expected to report anything. The attached
  // count of 0 afterwards shows that the object kept no entry, whichever open had made it.
  EXPECT_EQ(m_access->bCloseDataFile(file.get(), nullptr), 1);
  EXPECT_EQ(m_access->nGetAttachedCount(), 0);
}
INSTANTIATE_TEST_SUITE_P(Opens, DataAccessOpenFamily, ::testing::ValuesIn(kaOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase> &info) {
                           // Test names may not contain spaces, so "open or create" becomes
                           // "openorcreate". Two cases that differ only in spaces would get the
                           // same name.
                           std::string s;
                           for (const char *p = info.param.pszWhat; *p; ++p)
                             if (*p != ' ') s += *p;
                           return s;
                         });

TEST_F(DataAccessTest, AFailedOpenOfAFileItMadeLeavesNoDataFileAndTheHostReadsTheError) {
  CTestHostFile file(2, 1);
  m_driver.ClearQueuedRows();
  // An empty catalog answer is what the server gives for a table it doesn't have. The open has
  // made and attached its data file by the time it fails, so it must take that file out again.
  QueueServerTable(m_driver, {});  // no such table on the server
  IHostErrorStatus *pCell = nullptr;
  EXPECT_EQ(m_access->bOpenDataFile(file.get(), 0, 0, &pCell), 0);
  const HandedOver failure = Take(pCell);
  EXPECT_NE(failure.nErrorId, 0);
  // The hand-over has an error of its own for a failure that left its status empty. The id must
  // differ from it, or the host would learn only that something failed and not what.
  EXPECT_NE(failure.nErrorId, kEmptyHandOverErrorId);
  EXPECT_EQ(Registered(file), nullptr) << "the file made for the open left its registry";
  EXPECT_EQ(Found(file), nullptr);
  EXPECT_EQ(m_access->nGetAttachedCount(), 0);
  EXPECT_EQ(m_pDriver->nGetFileRegistryCount(), 0) << "nor is an empty registry left";

  // A file already there stays when an operation on it fails.
  OpenTable(file);
  const DataFilePtr dataFile = Found(file);
  // Both the prepared and the direct way to run a statement are made to fail, so the create fails
  // whichever of them it uses.
  m_driver.SetReturn("SQLExecute", SQL_ERROR);
  m_driver.AddReturnDiag("SQLExecute", "42000", 229, "[Scripted][SQL Server]Refused.");
  m_driver.SetReturn("SQLExecDirectW", SQL_ERROR);
  m_driver.AddReturnDiag("SQLExecDirectW", "42000", 229, "[Scripted][SQL Server]Refused.");
  EXPECT_EQ(m_access->bCreateDataFile(file.get(), 0, &pCell), 0);
  EXPECT_NE(Take(pCell).nErrorId, 0);
  // Only an operation that made the data file removes it on failure. This one was attached by the
  // earlier open, so the failed create leaves it registered for the host to use again.
  EXPECT_EQ(Registered(file), dataFile);
}

// ---- Writes, positions, filters and seeks ----

TEST_F(DataAccessTest, WritesPositionsFiltersAndSeeksReachTheDataFile) {
  CTestHostFile file(3, 1);
  OpenTable(file);
  ServeRowsFor("SELECT \"ID\"", {1, 2, 3});
  ASSERT_TRUE(Read(file, kMoveFirst));
  IHostErrorStatus *pCell = nullptr;
  const CTypedValue nine = Int(9), two = Int(2), three = Int(3);

  int32_t nNumber = -1;
  ASSERT_EQ(m_access->bSavePosition(file.get(), &nNumber, &pCell), 1) << Narrow(Take(pCell).sReport);
  int32_t nNamed = -1;
  ASSERT_EQ(m_access->bSavePositionByName(file.get(), u"ID", &nNamed, 0, &pCell), 1) << Narrow(Take(pCell).sReport);
  // A position saved by number and one saved by query name get different numbers even though both
  // stand on the same row. Freeing one must therefore not affect the other.
  EXPECT_NE(nNumber, nNamed);
  int32_t bEqual = -1;
  ASSERT_EQ(m_access->bCompareNamedPositions(file.get(), nNamed, nNamed, &bEqual, &pCell), 1);
  EXPECT_EQ(bEqual, 1);
  // The cursor is moved to row 2 first. Without this step the restore below would find ID 1 even
  // if it did nothing.
  ASSERT_TRUE(Read(file, kMoveNext));
  // The restore writes the name of the query into this buffer, so the array gives it ample room
  // and starts zeroed. Here the name comes back as "ID", the query whose position was saved.
  char16_t szName[256] = {};
  ASSERT_EQ(m_access->bRestorePositionAndName(file.get(), szName, nNamed, 1, 0, &pCell), 1)
      << Narrow(Take(pCell).sReport);
  EXPECT_EQ(Narrow(szName), "ID");
  EXPECT_EQ(Id(file), 1);
  EXPECT_EQ(m_access->bRestorePosition(file.get(), nNumber, 0, &pCell), 1) << Narrow(Take(pCell).sReport);
  EXPECT_EQ(m_access->bFreePosition(file.get(), nNamed, 0), 1);
  // The first number was freed on the line before and the second lies 100 past one that was handed
  // out, so there is no position to compare. The stamp shows that the data file raised the error
  // and that the object passed it on unchanged.
  EXPECT_EQ(m_access->bCompareNamedPositions(file.get(), nNamed, nNumber + 100, &bEqual, &pCell), 0);
  const HandedOver unknown = Take(pCell);
  EXPECT_EQ(unknown.nErrorId, 11) << "an unknown position is the data file's error, handed over as it is";
  EXPECT_TRUE(unknown.bStamp(kDataFileUnit, 19));

  CColumnValue *pItem = m_access->pGetItemValueObject(file.get(), 0, 0, &pCell);
  EXPECT_NE(pItem, nullptr);
  // The table has two columns, so only the indexes 0 and 1 exist and 7 must be refused. A pointer
  // result can't carry an error, so the host has to read the reason from the cell.
  EXPECT_EQ(m_access->pGetItemValueObject(file.get(), 7, 0, &pCell), nullptr) << "out of range";
  EXPECT_EQ(Take(pCell).nErrorId, kErrorItemIndex);
  CRecordBuffer *pBuffer = nullptr;
  ASSERT_EQ(m_access->bGetRecordBuffer(file.get(), &pBuffer, &pCell), 1);
  ASSERT_NE(pBuffer, nullptr);
  EXPECT_EQ(m_access->bSetRecordBuffer(file.get(), pBuffer, &pCell), 1) << "the buffer's reference goes back";

  // A key-range filter by name, its reset and a seek.
  m_driver.ClearLog();
  // One value on each side bounds the key, here from 2 up to 3. The log was cleared just before,
  // so the ">=" looked for below comes from the filtered read and not from the reads above.
  ASSERT_EQ(m_access->bSetQueryFilter(file.get(), u"ID", &two, 1, &three, 1, nullptr, &pCell), 1)
      << Narrow(Take(pCell).sReport);
  ASSERT_TRUE(Read(file, kMoveFirst));
  EXPECT_TRUE(bAnyHolds(ExecTexts(), ">=")) << "the filter bounds the read";
  // The default level passes the level check, so the reset itself runs. It writes the name of the
  // current query back into the arguments, which is how the test sees that it reached the data
  // file.
  CFilterArgs args;
  ASSERT_EQ(m_access->bResetFilter(file.get(), &args, 77, &pCell), 1) << Narrow(Take(pCell).sReport);
  EXPECT_EQ(Narrow(args.m_sName), "ID");
  EXPECT_EQ(m_access->bDeactivateFilterByName(file.get(), u"ID", 0, 0), 1);
  ASSERT_EQ(m_access->bSelectQueryByName(file.get(), u"ID", 0, &pCell), 1) << Narrow(Take(pCell).sReport);
  m_driver.ClearLog();
  ASSERT_EQ(m_access->bSeekByValueSameName(file.get(), u"ID", &two, 1, 0, 0, 0, 1, 0, &pCell), 1)
      << Narrow(Take(pCell).sReport);
  EXPECT_FALSE(ExecTexts().empty()) << "the seek ran its SELECT";
  EXPECT_EQ(m_access->bCloseQueryByName(file.get(), u"ID", 0, &pCell), 1) << Narrow(Take(pCell).sReport);

  // Item values and a write.
  ASSERT_EQ(m_access->bSetItemValue(file.get(), 0, &nine, &pCell), 1) << Narrow(Take(pCell).sReport);
  EXPECT_EQ(Id(file), 9);
  m_driver.ClearLog();
  ASSERT_EQ(m_access->bAddRecord(file.get(), 0, 0, &pCell), 1) << Narrow(Take(pCell).sReport);
  EXPECT_TRUE(bAnyHolds(ExecTexts(), "INSERT INTO")) << "the write reached the server";
  EXPECT_EQ(pCell, nullptr);
}

TEST_F(DataAccessTest, DeleteAllReachesTheServerAndClosesTheFile) {
  CTestHostFile file(14, 1);
  OpenTable(file);
  m_driver.ClearLog();
  IHostErrorStatus *pCell = nullptr;
  ASSERT_EQ(m_access->bDeleteAll(file.get(), &pCell), 1) << Narrow(Take(pCell).sReport);
  EXPECT_TRUE(bAnyHolds(ExecTexts(), "DELETE FROM"));
  // Deleting all rows also leaves the data file closed, so a host has to open it again before it
  // can go on with this file.
  EXPECT_EQ(m_access->bIsDataFileOpen(file.get()), 0);
}

// ---- Free SQL and the "__SQL" table ----

TEST_F(DataAccessTest, AFreeSqlOpenTakesTheFilesDescriptionAndItsFirstQueryNameRenamesTheFreeQuery) {
  CTestHostFile file(4, 1);
  // The rows are in place before the open, since a free SQL open runs its text at once and takes
  // its columns from the result.
  ServeKeyedRows(2);
  ASSERT_NO_FATAL_FAILURE(OpenFreeSql(file));
  CErrorStatusODBC status;
  const DataFilePtr dataFile = Found(file);
  ASSERT_NE(dataFile, nullptr);
  // The object was made with T's description, but a free SQL text can return other columns. After
  // the open it therefore describes the result instead, here with the two columns ID and NAME.
  // Code that compares descriptions must not expect the one given to the constructor.
  EXPECT_NE(m_access->pGetTableDesc(), m_table.get()) << "the file's description replaces the one given";
  ASSERT_NE(m_access->pGetTableDesc(), nullptr);
  EXPECT_EQ(m_access->pGetTableDesc()->nGetItemCount(), 2);
  EXPECT_GE(m_access->pGetTableDesc()->nGetInterfaceRefs(), 1) << "held with the host's count";
  // Held by reference so that the same table object can be watched while its name changes from
  // "__SQL" to "Q1". A new lookup after each step could hide a replacement of the object.
  const TableSQLPtr freeQuery = TableSQLPtr::Adopt(dataFile->pGetFreeQueryTable());
  ASSERT_NE(freeQuery, nullptr);
  EXPECT_EQ(Narrow(freeQuery->pszGetName()), "__SQL");
  // The first operation that names a query gives the free query that name.
  IHostErrorStatus *pCell = nullptr;
  int32_t bEnd = -1;
  ASSERT_EQ(m_access->bGetFoundFlagByName(file.get(), u"Q1", &bEnd, &pCell), 1) << Narrow(Take(pCell).sReport);
  EXPECT_EQ(Narrow(freeQuery->pszGetName()), "Q1");
  // The rename happens once. After it "Q1" is an ordinary name, so the unknown "Q2" fails with
  // error 5 and leaves the query's name as it was.
  EXPECT_EQ(m_access->bGetFoundFlagByName(file.get(), u"Q2", &bEnd, &pCell), 0) << "a later name is no rename";
  EXPECT_EQ(Take(pCell).nErrorId, 5);
  EXPECT_EQ(Narrow(freeQuery->pszGetName()), "Q1");
  EXPECT_EQ(m_access->bCloseDataFile(file.get(), &status), 1);
}

// ---- No data file, unsupported operations ----

TEST_F(DataAccessTest, EveryForwardedOperationOnAFileWithoutDataFileHandsOverError19NamingTheTable) {
  CTestHostFile file(5, 1);
  CDataAccess &a = *m_access;
  abi::IHostFileObject *f = file.get();
  CTypedValue value;
  int32_t n = 0;
  int64_t n64 = 0;
  char16_t szName[256];
  CRecordBuffer *pBuffer = nullptr;
  CCacheKey *pRowId = nullptr;
  // The labels are the operations' slot numbers, as in the slot table above, so a failing trace
  // names the slot. The functions return int64_t so that results of different types fit in one
  // list, and a pointer result is turned into 0 or 1 first. The entry without a function only
  // records that the close is treated apart, and the loop skips it.
  const std::vector<std::pair<const char *, std::function<int64_t(IHostErrorStatus **)>>> aCases = {
      {"10", [&](IHostErrorStatus **c) { return a.bGetFlagSet(f, &n, 0, c); }},
      {"18", [&](IHostErrorStatus **c) { return a.bAddRecord(f, 0, 0, c); }},
      {"19", [&](IHostErrorStatus **c) { return a.bModifyRecord(f, 0, 0, 0, 0, c); }},
      {"20", [&](IHostErrorStatus **c) { return a.bNotSupported310(f, 0, 0, 0, c); }},
      {"21", [&](IHostErrorStatus **c) { return a.bDeleteRecord(f, 0, 0, 0, c); }},
      {"22", [&](IHostErrorStatus **c) { return a.bModifyRecordAt(f, 0, 0, 0, 0, c); }},
      {"23", [&](IHostErrorStatus **c) { return a.bSeekByValueSameName(f, u"ID", &value, 1, 0, 0, 0, 1, 0, c); }},
      {"25", [&](IHostErrorStatus **c) { return a.bReadRecord(f, 0, 0, 0, 0, c); }},
      {"26", [&](IHostErrorStatus **c) { return a.bExecuteQuery(f, u"ID", 0, 0, 0, 0, 0, c); }},
      {"27", [&](IHostErrorStatus **c) { return a.bExecuteQueryByName(f, u"ID", 0, 1, 0, 0, 0, 0, c); }},
      {"29", [&](IHostErrorStatus **c) { return a.bAcknowledge(f, c); }},
      {"32", [&](IHostErrorStatus **c) { return a.bGetFoundFlagByName(f, u"ID", &n, c); }},
      {"34", [&](IHostErrorStatus **c) { return a.bSetAccessMode(f, 1, c); }},
      {"36", [&](IHostErrorStatus **c) { return a.bGetCurrentRowId(f, 0, 0, &pRowId, c); }},
      {"37", [&](IHostErrorStatus **c) { return a.bSetQueryFilter(f, u"ID", nullptr, 0, nullptr, 0, nullptr, c); }},
      {"39", [&](IHostErrorStatus **c) { return a.bCloseQueryByName(f, u"ID", 0, c); }},
      {"41", [&](IHostErrorStatus **c) { return a.bRestorePositionAndName(f, szName, 1, 0, 0, c); }},
      {"43", [&](IHostErrorStatus **c) { return a.bSavePositionByName(f, u"ID", &n, 0, c); }},
      {"45", [&](IHostErrorStatus **c) { return a.bReadCurrentQuery(f, &n64, 0, 0, c); }},
      {"46", [&](IHostErrorStatus **c) { return a.bGetPositionByName(f, u"ID", &n, 0, 0, c); }},
      {"47", [&](IHostErrorStatus **c) { return a.bSetPositionByName(f, u"ID", 500, 0, 0, c); }},
      {"48", [&](IHostErrorStatus **c) { return a.bGetItemValue(f, 0, &value, c); }},
      {"49", [&](IHostErrorStatus **c) { return a.bSetItemValue(f, 0, &value, c); }},
      {"50", [&](IHostErrorStatus **c) { return a.bGetRecordBuffer(f, &pBuffer, c); }},
      {"52", [&](IHostErrorStatus **c) { return a.pGetItemValueObject(f, 0, 0, c) != nullptr; }},
      {"53", [&](IHostErrorStatus **c) { return a.bSetItemValueInTable(f, 0, &value, c); }},
      {"54", [&](IHostErrorStatus **c) { return a.bFreeQuery(f, u"ID", c); }},
      {"55", [&](IHostErrorStatus **c) { return a.bSelectQueryByName(f, u"ID", 0, c); }},
      {"60", [&](IHostErrorStatus **c) { return a.bFlushCache(f, c); }},
      {"61", [&](IHostErrorStatus **c) { return a.bCompareNamedPositions(f, 1, 2, &n, c); }},
      {"64", [&](IHostErrorStatus **c) { return a.bDeleteAll(f, c); }},
      {"65", [&](IHostErrorStatus **c) { return a.bSavePosition(f, &n, c); }},
      {"66", [&](IHostErrorStatus **c) { return a.bRestorePosition(f, 1, 0, c); }},
      {"17 (close: no file is no failure)", nullptr},
  };
  for (const auto &c : aCases) {
    if (!c.second) continue;
    SCOPED_TRACE(c.first);
    // A new null cell for each case makes sure that the status found belongs to this call and
    // isn't left from the one before.
    IHostErrorStatus *pCell = nullptr;
    EXPECT_EQ(c.second(&pCell), 0);
    ASSERT_NE(pCell, nullptr) << "the cell receives a new status";
    const HandedOver failure = Take(pCell);
    EXPECT_EQ(failure.nErrorId, kErrorNoDataFile);
    EXPECT_EQ(Narrow(failure.sFile), "T");
    EXPECT_NE(failure.sReport.find(u"T"), std::u16string::npos);
    // The lookup fails before the operation is forwarded, so every case carries the same stamp.
    // That holds for slot 20 as well: without a data file it gives error 19, while the next test
    // gets error 8 from it on an open one.
    EXPECT_TRUE(failure.bStamp(kDataAccessUnit, kPlaceNoDataFile)) << Narrow(failure.sReport);
  }
  IHostErrorStatus *pCell = nullptr;
  // Releasing and clean-up calls are allowed on a host file that has nothing attached. A host can
  // thus close or free in any state without first asking whether an open succeeded.
  EXPECT_EQ(a.bCloseDataFileEx(f, &pCell), 1);
  EXPECT_EQ(a.bDeactivateFilterByName(f, u"ID", 0, 0), 1);
  EXPECT_EQ(a.qwGetReserved(f), 0);
  EXPECT_EQ(a.bFreePosition(f, 1, 0), 1);
  EXPECT_EQ(a.bIsDataFileOpen(f), 0);
  EXPECT_EQ(pCell, nullptr) << "these answer without an error";
}

TEST_F(DataAccessTest, UnsupportedOperationsGiveError8AtTheirPlaces) {
  CTestHostFile file(6, 1);
  // The operations that take a host file are refused by the data file, so one has to be attached
  // or they would stop with error 19. The stamps show the difference: kDataFileUnit for those, and
  // kDataAccessUnit for the three that take no host file and are refused by the object itself.
  OpenTable(file);
  CDataAccess &a = *m_access;
  abi::IHostFileObject *f = file.get();
  const struct {
    const char *pszWhat;
    std::function<int32_t(IHostErrorStatus **)> call;
    uint32_t nUnit;
    uint32_t nPlace;
  } aCases[] = {
      {"20", [&](IHostErrorStatus **c) { return a.bNotSupported310(f, 1, 2, 3, c); }, kDataFileUnit, 10},
      {"24", [&](IHostErrorStatus **c) { return a.bNotSupported311(f, c); }, kDataFileUnit, 11},
      {"28", [&](IHostErrorStatus **c) { return a.bNotSupported35(f, 1, 2, c); }, kDataFileUnit, 5},
      {"30", [&](IHostErrorStatus **c) { return a.bNotSupported37(f, 1, 2, 3, 4, c); }, kDataFileUnit, 7},
      {"31", [&](IHostErrorStatus **c) { return a.bNotSupported329(f, 1, 2, c); }, kDataFileUnit, 29},
      {"56", [&](IHostErrorStatus **c) { return a.bNotSupported313(f, 1, 2, 3, 4, c); }, kDataFileUnit, 13},
      {"57", [&](IHostErrorStatus **c) { return a.bUnsupported63(1, c); }, kDataAccessUnit, 3},
      {"58", [&](IHostErrorStatus **c) { return a.bUnsupported64(1, c); }, kDataAccessUnit, 4},
      {"59", [&](IHostErrorStatus **c) { return a.bUnsupported65(1, 2, 3, 4, 5, 6, 7, c); }, kDataAccessUnit, 5},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    IHostErrorStatus *pCell = nullptr;
    EXPECT_EQ(c.call(&pCell), 0);
    ASSERT_NE(pCell, nullptr);
    // The code is read from the cell before Take, because HandedOver doesn't copy it.
    EXPECT_EQ(pCell->nGetCode(), kNotAvailableCode);
    const HandedOver failure = Take(pCell);
    EXPECT_EQ(failure.nErrorId, kErrorDataFileUnsupported);
    EXPECT_EQ(Narrow(failure.sFile), "T");
    EXPECT_TRUE(failure.bStamp(c.nUnit, c.nPlace)) << Narrow(failure.sReport);
  }
}

TEST_F(DataAccessTest, ARecordBufferTheFileCannotGiveIsAReportedFailureNotAnEmptyHandOver) {
  CTestHostFile file(7, 1);
  OpenTable(file);
  const DataFilePtr dataFile = Found(file);
  // Closes the table below the object's own close, so the data file stays registered and attached.
  // The lookup then succeeds and the failure has to come from the missing record buffer, not from
  // error 19.
  ASSERT_TRUE(dataFile->bCloseTable(nullptr));  // the data file stays, closed
  CRecordBuffer *pBuffer = nullptr;
  IHostErrorStatus *pCell = nullptr;
  EXPECT_EQ(m_access->bGetRecordBuffer(file.get(), &pBuffer, &pCell), 0);
  const HandedOver failure = Take(pCell);
  EXPECT_EQ(failure.nErrorId, 7);
  EXPECT_TRUE(failure.bStamp(kDataAccessOwnUnit, 2)) << Narrow(failure.sReport);
  // The absence of this stamp shows that the object reported the failure itself. A failure
  // returned with an empty status would be stamped by the hand-over instead, and the host would
  // lose the reason.
  EXPECT_FALSE(failure.bStamp(kErrorStatusUnit, kPlaceEmptyHandOver));
  EXPECT_EQ(m_access->bGetItemValue(file.get(), 0, nullptr, &pCell), 0) << "a null value is refused";
  EXPECT_TRUE(Take(pCell).bStamp(kDataAccessOwnUnit, 3));
}

// ---- The level check ----

TEST_F(DataAccessTest, TheLevelCheckAsksTheHostOnceAndRefusesALowOrUnansweredLevelWithError16) {
  CTestHostFile file(8, 1);
  CTestQuery query(u"SELECT ID FROM T");
  // The two ways to fail: the host answers 37, one below the required 38, or it gives no answer,
  // where the 38 in the row plays no part. The report names both libraries in either case but in
  // the opposite order, so the two names are given per case.
  const struct {
    const char *pszWhat;
    uint32_t nLevel;
    bool bAnswers;
    uint32_t nPlace;
    const char *pszFirst;
    const char *pszSecond;
  } aCases[] = {
      {"below 38", 37, true, kPlaceLevelTooLow, "za250vid.dll", "ru250redoduder2.dll"},
      {"no answer", 38, false, kPlaceLevelQueryFailed, "ru250redoduder2.dll", "za250vid.dll"},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    SetHostLevelAnswer(c.nLevel, c.bAnswers);
    // The count is taken before the call and compared with one more afterwards, so both a skipped
    // question and a repeated one fail the test.
    const long nAsked = nHostLevelQueries();
    CErrorStatusODBC status;
    int32_t bOpened = 0;
    EXPECT_FALSE(m_access->bOpenDataFileChecked(&bOpened, nullptr, file.get(), u"T", query.get(), 0, nullptr, &status));
    int32_t nModule = 0, nRequired = 0;
    EXPECT_EQ(nHostLevelQueries(&nModule, &nRequired), nAsked + 1);
    EXPECT_EQ(nModule, 74);
    EXPECT_EQ(nRequired, 38);
    EXPECT_EQ(status.nGetErrorId(), kErrorHostLevel);
    EXPECT_EQ(status.nGetCode(), 0);
    EXPECT_TRUE(bHasStamp(status, kDataAccessUnit, c.nPlace)) << Narrow(ReportOf(status));
    const std::u16string report = ReportOf(status);
    // The names are plain ASCII, so copying them character by character gives the UTF-16 text that
    // is searched for. Each position is checked for npos first, since npos would make the order
    // comparison below meaningless.
    const size_t nFirst = report.find(std::u16string(c.pszFirst, c.pszFirst + strlen(c.pszFirst)));
    const size_t nSecond = report.find(std::u16string(c.pszSecond, c.pszSecond + strlen(c.pszSecond)));
    ASSERT_NE(nFirst, std::u16string::npos) << Narrow(report);
    ASSERT_NE(nSecond, std::u16string::npos);
    EXPECT_LT(nFirst, nSecond) << "the arguments in this order";
    // The check runs before any data file is made. A refused open therefore needs no clean-up and
    // leaves neither an attachment nor a registry.
    EXPECT_EQ(Found(file), nullptr) << "no data file touched";
    EXPECT_EQ(m_pDriver->nGetFileRegistryCount(), 0);

    // The two filter operations hand the same error over.
    OpenTable(file);
    IHostErrorStatus *pCell = nullptr;
    EXPECT_EQ(m_access->bSetQueryFilter(file.get(), u"ID", nullptr, 0, nullptr, 0, query.get(), &pCell), 0);
    HandedOver failure = Take(pCell);
    EXPECT_EQ(failure.nErrorId, kErrorHostLevel);
    EXPECT_TRUE(failure.bStamp(kDataAccessUnit, c.nPlace));
    CFilterArgs args(c.nLevel);
    // CFilterArgs can't refuse to answer, so the second case lowers its level to 0 instead. The
    // refusal then need not have the place of an unanswered query, which is why only the error id
    // is checked for the reset.
    if (!c.bAnswers) args.m_nLevel = 0;
    EXPECT_EQ(m_access->bResetFilter(file.get(), &args, 0, &pCell), 0);
    failure = Take(pCell);
    EXPECT_EQ(failure.nErrorId, kErrorHostLevel);
    EXPECT_EQ(args.m_sName, u"") << "the data file's reset never ran";
    // Closes the file so that the next case again starts without a data file and without a
    // registry, as its checks require.
    ASSERT_EQ(m_access->bCloseDataFile(file.get(), nullptr), 1);
  }
  // A refusal isn't remembered as a passed check. If it were, the second case would not have been
  // asked and a host with too low a level would be let through later.
  EXPECT_FALSE(m_pDriver->bGetComponentChecked());

  // Without a host object nothing is asked; a host at 38 is asked once per driver.
  SetHostLevelAnswer(38, true);
  long nAsked = nHostLevelQueries();
  OpenTable(file);
  EXPECT_EQ(nHostLevelQueries(), nAsked);
  // The first accepted answer sets the driver's checked flag. From then on the same arguments are
  // reset again without a question, so their count stays at 1.
  CFilterArgs args;
  IHostErrorStatus *pCell = nullptr;
  ASSERT_EQ(m_access->bResetFilter(file.get(), &args, 0, &pCell), 1) << Narrow(Take(pCell).sReport);
  EXPECT_EQ(args.m_nAsked, 1);
  EXPECT_TRUE(m_pDriver->bGetComponentChecked());
  // The host would answer 37 now, which would be refused if it were asked. That makes a wrongly
  // repeated question visible in the unchanged count. Whether the filter itself succeeds doesn't
  // matter here, and Take accepts the cell in both cases.
  SetHostLevelAnswer(37, true);
  nAsked = nHostLevelQueries();
  ASSERT_EQ(m_access->bResetFilter(file.get(), &args, 0, &pCell), 1);
  EXPECT_EQ(args.m_nAsked, 1) << "not asked again";
  m_access->bSetQueryFilter(file.get(), u"ID", nullptr, 0, nullptr, 0, query.get(), &pCell);
  Take(pCell);
  EXPECT_EQ(nHostLevelQueries(), nAsked);
}

// ---- The lookup cache and the attached data files ----

TEST_F(DataAccessTest, TheLookupCacheNeverAnswersADataFileItsRegistryLetGo) {
  CTestHostFile file(9, 1);
  // The two ways a registry can drop a data file without the data access object being asked. Each
  // one has to clear the shared lookup cache itself, as otherwise the cache would keep a pointer
  // to a data file that is no longer registered.
  const struct {
    const char *pszWhat;
    std::function<void(DataAccessTest &)> letGo;
  } aCases[] = {
      {"close-all of the registry",
       [&](DataAccessTest &) {
         CDataFileRegistry *p = m_pDriver->pFindFileRegistry(file.get());
         p->CloseAll();
         m_pDriver->nReleaseFileRegistry(file.get(), p);
       }},
      {"the registry removes it", [&](DataAccessTest &) {
         CDataFileRegistry *p = m_pDriver->pFindFileRegistry(file.get());
         p->RemoveDataFile(file.get());
         m_pDriver->nReleaseFileRegistry(file.get(), p);
       }},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    OpenTable(file);
    // This reference also makes the later comparison meaningful. While the old data file is alive,
    // the new one can't be placed at its address, so equal pointers would really mean a stale
    // answer.
    const DataFilePtr first = Found(file);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Found(file), first) << "the second lookup through the cache";
    // The cache holds a plain pointer and is looked at directly here. It has to be filled before
    // letGo runs, or the null check after it would prove nothing.
    EXPECT_EQ(DataFileLookup().pDataFile, first.get());
    c.letGo(*this);
    EXPECT_EQ(DataFileLookup().pDataFile, nullptr);
    EXPECT_EQ(Found(file), nullptr);
    OpenTable(file);
    const DataFilePtr second = Found(file);
    EXPECT_NE(second, first) << "the reopened host file answers its new data file";
    EXPECT_EQ(second, Registered(file));
    // The registry dropped the first data file, not this object, so the object is told to let it
    // go separately. Naming the old one leaves the reopened data file attached and registered for
    // the close that follows.
    m_access->nRemoveDataFile(file.get(), first.get());
    ASSERT_EQ(m_access->bCloseDataFile(file.get(), nullptr), 1);
  }
  // The driver's clear lets every registry go.
  OpenTable(file);
  ASSERT_NE(Found(file), nullptr);
  m_pDriver->ClearRegistries();
  EXPECT_EQ(DataFileLookup().pDataFile, nullptr);
}

TEST_F(DataAccessTest, AFileFoundByAnotherObjectIsAttachedThereAndEachLetsGoOnlyWhatItHeld) {
  CTestHostFile file(10, 1);
  OpenTable(file);
  const DataFilePtr dataFile = Found(file);
  DataAccessPtr other = New(u"T;other");
  int32_t bCreated = -1;
  CErrorStatusODBC status;
  // The lookup through the second object finds the data file in the shared registry. bCreated
  // starts at -1 and becomes 0, which tells a found file from one made by this call.
  const DataFilePtr same = DataFilePtr::Adopt(other->pGetDataFile(file.get(), &bCreated, &status));
  EXPECT_EQ(same, dataFile);
  EXPECT_EQ(bCreated, 0);
  EXPECT_TRUE(other->bIsAttached(dataFile.get())) << "found files are attached";
  EXPECT_EQ(dataFile->pGetListener(), static_cast<IDataFileListener *>(m_access.get()))
      << "the listener already set stays";

  // The other object's drop lets go of its own reference only; the listener
  // it never set stays.
  const int nRefs = dataFile->nGetRefCount();
  ASSERT_TRUE(other->bDropDataFile(file.get(), &status)) << Narrow(ReportOf(status));
  EXPECT_FALSE(other->bIsAttached(dataFile.get()));
  EXPECT_EQ(Registered(file), nullptr);
  EXPECT_EQ(dataFile->nGetRefCount(), nRefs - 2) << "its map's and the registry's";
  EXPECT_EQ(dataFile->pGetListener(), static_cast<IDataFileListener *>(m_access.get()));
  EXPECT_EQ(m_access->nRemoveDataFile(file.get(), dataFile.get()), 1);
  EXPECT_EQ(dataFile->pGetListener(), nullptr);
  // The repeated removal returns 0 and leaves the count at nRefs - 3. A second release here would
  // take a reference that belongs to somebody else.
  EXPECT_EQ(m_access->nRemoveDataFile(file.get(), dataFile.get()), 0) << "not held twice";
  EXPECT_EQ(dataFile->nGetRefCount(), nRefs - 3);

  // A data file other than the registered one leaves the registry alone.
  OpenTable(file);
  const DataFilePtr registered = Found(file);
  EXPECT_EQ(m_access->nRemoveDataFile(file.get(), dataFile.get()), 0);
  EXPECT_EQ(Registered(file), registered);
  EXPECT_EQ(Found(file), registered);
}

TEST_F(DataAccessTest, AWriteIsToldToTheOtherAttachedFilesAndTheCopiesJoinTheObject) {
  // Both share the first number and differ only in the second. They still get separate data files,
  // so the second number is part of what identifies a host file.
  CTestHostFile first(11, 1), second(11, 2);
  OpenTable(first);
  OpenTable(second);
  const DataFilePtr a = Found(first), b = Found(second);
  ASSERT_NE(a, b);
  EXPECT_EQ(m_access->nGetAttachedCount(), 2);
  // This data file belongs to no host file, so it is attached directly and no registry knows it.
  // It counts as attached like the other two, and its listener is set by the attach.
  const DataFilePtr copy(new CDataFile(m_table.get(), m_cnx.get()));
  EXPECT_TRUE(m_access->bAddDataFile(copy.get()));
  EXPECT_EQ(m_access->nGetAttachedCount(), 3);
  EXPECT_EQ(copy->pGetListener(), static_cast<IDataFileListener *>(m_access.get()));
  CErrorStatusODBC status;
  // The sender is passed along so that the others can be told of its insert. No values are given,
  // and the empty status shows that telling files without any is not an error.
  m_access->BroadcastToDataFiles(a.get(), kKindInsert, nullptr, 0, &status);
  EXPECT_TRUE(status.bIsEmpty());
  m_access->NotifyDataFiles(m_cnx->pGetHostDesc(), 5);
  // Closes the tables of the attached files but keeps the files attached. That is why the host
  // file can still be closed in the usual way below.
  m_access->CloseAllDataFiles();
  EXPECT_EQ(a->nGetTableCount(), 0);
  EXPECT_EQ(b->nGetTableCount(), 0);

  const RefPtr<CTableDesc> owner(m_pDriver->pNewTableDesc(m_cnx.get()));
  // The owner's count is the way to see the object's hold on it. The hold is one interface
  // reference, taken once even when the same owner is set twice, and given back by the close.
  const int32_t nOwnerRefs = owner->nGetInterfaceRefs();
  m_access->SetOwnerObject(owner.get());
  EXPECT_EQ(m_access->pGetOwnerObject(), owner.get());
  EXPECT_EQ(static_cast<IDataFileListener &>(*m_access).pGetOwnerObject(), owner.get());
  EXPECT_EQ(owner->nGetInterfaceRefs(), nOwnerRefs + 1);
  m_access->SetOwnerObject(owner.get());
  EXPECT_EQ(owner->nGetInterfaceRefs(), nOwnerRefs + 1) << "the same owner again changes nothing";
  EXPECT_EQ(m_access->bCloseDataFile(first.get(), nullptr), 1);
  EXPECT_EQ(m_access->pGetOwnerObject(), nullptr) << "a close lets the owner go";
  EXPECT_EQ(owner->nGetInterfaceRefs(), nOwnerRefs);
  // The copy has no host file, so null is passed and only the data file itself identifies it.
  // Without this step the object would still hold it when the test ends.
  m_access->nRemoveDataFile(nullptr, copy.get());
}

// ---- The two counts ----

TEST_F(DataAccessTest, TheHostsLastReleaseOfAnObjectOnlyTheRegistryHoldsTakesItOutAndDeletesIt) {
  // Each live data access object holds one reference on the connection. After an object may have
  // been deleted it can't be asked anything, so this count tells whether it still exists.
  const int nCnxRefs = m_cnx->nGetRefCount();
  {
    CFakeRegistry registry;
    CDataAccess *p = new CDataAccess(u"k", m_table.get(), m_cnx.get());
    // AddRef is the host's count, AddRefSafe the internal one, here standing for the registry's
    // hold. When the host count reaches 0 the object calls its registry, which sees that it is the
    // only holder left and lets go too.
    p->AddRef();
    p->AddRefSafe();
    p->SetRegistry(&registry);
    EXPECT_EQ(m_cnx->nGetRefCount(), nCnxRefs + 1);
    // p may not be used after this line, since this release deletes the object. The checks below
    // read only the registry and the connection.
    EXPECT_EQ(p->nRelease(), 0);
    EXPECT_EQ(registry.m_nCalls, 1);
    EXPECT_EQ(m_cnx->nGetRefCount(), nCnxRefs) << "deleted: the connection given back";
  }
  {
    // A lookup holds the internal reference: the host's release only lowers its count.
    CDataAccess *p = new CDataAccess(u"k", m_table.get(), m_cnx.get());
    p->AddRef();
    p->AddRef();
    p->AddRefSafe();
    // The host count goes from 2 to 1 to 0 while the internal count stays at 1. No registry is set
    // here, so nothing else is asked to let go and the object lives until the internal reference
    // is given back.
    EXPECT_EQ(p->nRelease(), 1);
    EXPECT_EQ(p->nRelease(), 0);
    EXPECT_EQ(p->nGetInternalCount(), 1);
    EXPECT_EQ(m_cnx->nGetRefCount(), nCnxRefs + 1) << "still alive";
    EXPECT_EQ(p->nReleaseInternal(), 0);
    EXPECT_EQ(m_cnx->nGetRefCount(), nCnxRefs);
  }
  {
    // The other order: the module lets go first, the host last.
    CDataAccess *p = new CDataAccess(u"k", m_table.get(), m_cnx.get());
    p->AddRefSafe();
    p->AddRef();
    // The answer 0 speaks of the internal count alone. The host still holds the object, so it
    // isn't deleted until the host's release, and a caller must not read this 0 as a deletion.
    EXPECT_EQ(p->nReleaseInternal(), 0);
    EXPECT_EQ(m_cnx->nGetRefCount(), nCnxRefs + 1);
    EXPECT_EQ(p->nRelease(), 0);
    EXPECT_EQ(m_cnx->nGetRefCount(), nCnxRefs);
  }
}

TEST_F(DataAccessTest, ADetachedObjectRefusesEveryOperationAndLetsGoWithoutTheDriver) {
  CTestHostFile file(12, 1);
  OpenTable(file);
  const DataFilePtr dataFile = Found(file);
  // The data file is still attached and open at this point. Detaching has to make the object
  // refuse even work that its data file could still do.
  m_access->Detach();
  EXPECT_TRUE(m_access->bIsDetached());
  IHostErrorStatus *pCell = nullptr;
  CTypedValue value;
  EXPECT_EQ(m_access->bGetItemValue(file.get(), 0, &value, &pCell), 0);
  HandedOver failure = Take(pCell);
  EXPECT_EQ(failure.nErrorId, kErrorNoDataFile);
  // The error id is the same as for a missing data file, so a host handles both alike. Only the
  // stamp tells a detached object from a file that was never opened.
  EXPECT_TRUE(failure.bStamp(kDataAccessOwnUnit, kPlaceDataAccessDetached)) << Narrow(failure.sReport);
  EXPECT_EQ(m_access->bOpenDataFile(file.get(), 0, 0, &pCell), 0);
  EXPECT_TRUE(Take(pCell).bStamp(kDataAccessOwnUnit, kPlaceDataAccessDetached));
  EXPECT_EQ(m_access->bDropDataFileEx(file.get(), &pCell), 0);
  Take(pCell);
  EXPECT_EQ(m_access->bIsDataFileOpen(file.get()), 0);
  CErrorStatusODBC status;
  EXPECT_FALSE(m_access->bOpenDataFileChecked(nullptr, nullptr, file.get(), u"T", nullptr, 0, nullptr, &status));
  EXPECT_EQ(status.nGetErrorId(), kErrorNoDataFile);
  // The destructor still has to go through its attached data files, although the object no longer
  // uses the driver. A listener left set would point to a deleted object.
  m_access.reset();
  EXPECT_EQ(dataFile->pGetListener(), nullptr) << "its data files forget it";
}

// ---- Fault sweeps: open, a read, a write, a close ----

class DataAccessSweep : public DataAccessTest {
 protected:
  // One run on a fresh host file: the open and the close (armed, or before
  // and after), a read and a write; the file closed after whatever
  // happened. With
  // bHeldCell the host's cell holds a status from an earlier failure, which
  // the hand-over reuses when it cannot make a new one.
  template <class Run>
  bool Round(Run &run, int32_t nFileId, bool bOpenArmed, bool bCloseArmed, bool bHeldCell) {
    // The columns' reference counts before the round are the measure for leaks. They are compared
    // at the end, after a round that may have been broken off at any step.
    const std::vector<int32_t> aRefsBefore = ColumnRefs();
    CTestHostFile file(nFileId, 1);
    // A round that failed early can leave catalog rows unread. They would be taken by this round's
    // open, so the queue is emptied before the new rows go in.
    m_driver.ClearQueuedRows();
    QueueTable();
    IHostErrorStatus *pCell = nullptr;
    if (bHeldCell) {
      // An unsupported operation is a simple way to fill the cell, as it always fails and needs no
      // data file. Its error id also marks the status as old, which the checks below use.
      m_access->bUnsupported63(0, &pCell);
      pCell->nRelease();  // read by the host; the cell keeps its reference
    }
    IHostErrorStatus *const pHeld = pCell;
    // When the open isn't part of the sweep it runs before the faults are armed, so it has to
    // succeed. If it doesn't, the round ends here and counts as not done.
    if (!bOpenArmed && m_access->bOpenDataFile(file.get(), 0, 0, &pCell) != 1) {
      ADD_FAILURE() << Narrow(Take(pCell).sReport);
      return false;
    }
    // The chain stops at the first step that fails, so the status in the cell belongs to the
    // injected fault and no later call can replace it. The open and the close take part only when
    // their flags are set.
    const bool bDone = run.Armed([&] {
      CTypedValue value;
      return (!bOpenArmed || m_access->bOpenDataFile(file.get(), 0, 0, &pCell) == 1) &&
             m_access->bExecuteQuery(file.get(), u"ID", kMoveFirst, 0, 0, 0, 0, &pCell) == 1 &&
             m_access->bGetItemValue(file.get(), 1, &value, &pCell) == 1 &&
             m_access->bCloseQueryByName(file.get(), u"ID", 0, &pCell) == 1 &&
             m_access->bAddRecord(file.get(), 0, 0, &pCell) == 1 &&
             (!bCloseArmed || m_access->bCloseDataFileEx(file.get(), &pCell) == 1);
    });
    if (pHeld) {
      EXPECT_EQ(pCell, pHeld) << "the held status is reused";
      // Both sides must agree. After a full success the old unsupported error is still in the
      // cell, and after a failure it must have been replaced by the new one.
      EXPECT_EQ(pCell->nGetErrorId() == kErrorDataFileUnsupported, bDone) << "a failure replaces the old error";
      if (!bDone) EXPECT_NE(pCell->nGetErrorId(), kEmptyHandOverErrorId) << "the real failure reaches the host";
      nCheckHandedOver(pCell, false);
    } else {
      const int32_t nError = nCheckHandedOver(pCell, bDone);
      if (!bDone) EXPECT_NE(nError, kEmptyHandOverErrorId) << "the real failure reaches the host";
    }
    // Runs whether or not the round closed the file already, since closing a file without data
    // file succeeds. Every failed step thus ends in the same state, and the checks below hold for
    // all rounds.
    m_access->bCloseDataFile(file.get(), nullptr);
    EXPECT_EQ(m_access->nGetAttachedCount(), 0);
    EXPECT_EQ(Registered(file), nullptr);
    EXPECT_EQ(ColumnRefs(), aRefsBefore) << "the description's columns are let go";
    return bDone;
  }
  // The host references on the given description's columns.
  std::vector<int32_t> ColumnRefs() const {
    std::vector<int32_t> aRefs;
    for (int32_t i = 0; i < m_table->nGetItemCount(); ++i) {
      // The item comes with a reference, which Adopt gives back at the end of each pass, so
      // measuring leaves the counts as they were. The cast to a reference throws if an item is not
      // a CColumnDesc instead of giving a null pointer.
      const ColumnRef column = ColumnRef::Adopt(m_table->pGetItem(i));
      aRefs.push_back(dynamic_cast<CColumnDesc &>(*column).nGetInterfaceRefs());
    }
    return aRefs;
  }
};

// The open and the close stay out of the driver sweeps: the scripted driver
// keeps a statement whose SQLFreeHandle it failed (with its results, which
// keep the connection busy), a leak no caller could mend.
TEST_F(DataAccessSweep, EveryDriverFailureOfAReadWriteAndCloseReachesTheHostAndLeavesNothing) {
  ServeRowsFor("SELECT \"ID\"", {1, 2});
  SetSweptDriver(&m_driver);
  // Each round gets a new host file number, so something left over from one round can't be found
  // by the next and hide a failure there.
  int32_t nFileId = 1000;
  // The lower bound guards the sweep itself. If the faults no longer reached the armed calls,
  // every round would pass without testing anything, and the small count would show it. The lambda
  // takes auto because each kind of fault has its own run type.
  EXPECT_GT(nSweepFaults<DriverCallErrors>([&](auto &run) { return Round(run, ++nFileId, false, false, false); }), 3);
  EXPECT_GT(nSweepFaults<DriverCallFaults>([&](auto &run) { return Round(run, ++nFileId, false, false, false); }), 3);
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

// The open is swept too: its check of the description's items says out of
// memory when it fails, and lets go of the columns it held.
TEST_F(DataAccessSweep, EveryAllocationFailureOfAnOpenReadWriteAndCloseReachesTheHostAndLeavesNothing) {
  ServeRowsFor("SELECT \"ID\"", {1, 2});
  int32_t nFileId = 2000;
  // The cell already holds a status here, because an allocation failure may also prevent a new one
  // from being made. The hand-over then has to reuse the held status to tell the host the real
  // error.
  EXPECT_GT(
      nSweepFaults<ModuleAllocationFaults>([&](auto &run) { return Round(run, ++nFileId, true, true, true); }), 3);
  // This sweep starts with an empty cell and has no lower bound, so it passes however few host
  // blocks the operations ask for.
  nSweepFaults<HostBlockFaults>([&](auto &run) { return Round(run, ++nFileId, true, true, false); });
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

// ---- Host threads ----

class DataAccessThreads : public DataAccessTest {};

TEST_F(DataAccessThreads, SeveralHostThreadsCallAtOnceUnderTheModuleLock) {
  ServeKeyedRows(3);
  constexpr int kThreads = 4;
  // Each thread has a host file of its own while all share one data access object. What is tested
  // is thus the object's shared state, its map and the registries, and not several threads on one
  // file.
  std::vector<std::unique_ptr<CTestHostFile>> files;
  for (int i = 0; i < kThreads; ++i) files.push_back(std::make_unique<CTestHostFile>(3000 + i, 1));
  std::atomic<int> nFailures{0};
  std::atomic<bool> bGo{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, since the loop changes it while the threads start.
    // Everything else is shared by reference and outlives the threads, as they are joined before
    // the test ends.
    threads.emplace_back([&, i] {
      while (!bGo.load()) std::this_thread::yield();
      abi::IHostFileObject *f = files[static_cast<size_t>(i)]->get();
      IHostErrorStatus *pCell = nullptr;
      CTypedValue value;
      // Prepare attaches a data file without opening its table. That is why bIsDataFileOpen has to
      // answer 0 in every pass although the item value can be read.
      bool b = m_access->bPrepareDataFile(f, 0, 0, &pCell) == 1;
      for (int n = 0; b && n < 20; ++n) {
        // The order matters: the first three calls must succeed and leave the cell empty, so a
        // status found afterwards comes from the unsupported call, which is expected to fail.
        b = m_access->bIsDataFileOpen(f) == 0 && m_access->bGetItemValue(f, 0, &value, &pCell) == 1 &&
            m_access->bAcknowledge(f, &pCell) == 1 && m_access->bUnsupported63(n, &pCell) == 0;
        if (pCell) {
          pCell->nRelease();  // the unsupported operation's status, as a host reads it
          pCell->nRelease();
          pCell = nullptr;
        }
      }
      b = b && m_access->bCloseDataFileEx(f, &pCell) == 1;
      // Failures are counted in an atomic and checked after the join, so the worker threads make
      // no gtest checks of their own.
      if (!b) ++nFailures;
    });
  }
  // The threads spin until this flag is set, so they start their calls close together instead of
  // one after the other as they are created.
  bGo.store(true);
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(nFailures.load(), 0);
  EXPECT_EQ(m_access->nGetAttachedCount(), 0);
  // Checked after all threads have ended. A path that left the lock held would otherwise show only
  // later, as a hang in some other test.
  EXPECT_TRUE(bModuleLockIsFree());
}

TEST_F(DataAccessThreads, OperationsThatReadSharedStateWaitForTheModuleLock) {
  CTestHostFile file(13, 1);
  // All three give 0 when they do run: no data file is open for the first and the other two are
  // unsupported. The return value is thus the same for each case, and only the waiting is of
  // interest.
  const std::vector<std::pair<const char *, std::function<int32_t()>>> aCases = {
      {"8", [&] { return m_access->bIsDataFileOpen(file.get()); }},
      {"57", [&] {
         IHostErrorStatus *pCell = nullptr;
         const int32_t n = m_access->bUnsupported63(0, &pCell);
         Take(pCell);
         return n;
       }},
      {"59", [&] {
         IHostErrorStatus *pCell = nullptr;
         const int32_t n = m_access->bUnsupported65(0, 0, 0, 0, 0, 0, 0, &pCell);
         Take(pCell);
         return n;
       }},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.first);
    std::promise<void> held, release;
    // The lock has to be held by another thread, and held is set only once the guard has it.
    // Starting the call before that would let it finish first and make the test fail by chance.
    std::thread holder([&] {
      platform::CModuleLockGuard lock;
      held.set_value();
      release.get_future().wait();
    });
    held.get_future().wait();
    // The async policy forces a thread of its own. With a deferred call wait_for would not report
    // a timeout, and the call would run only at get.
    std::future<int32_t> call = std::async(std::launch::async, c.second);
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the operation waits for the lock";
    // The order of these steps avoids a deadlock: the holder has to let the lock go before get can
    // wait for the call. The timeout above is checked with EXPECT, so this line is reached even
    // when that check fails.
    release.set_value();
    holder.join();
    EXPECT_EQ(call.get(), 0);
  }
}

// ---- A free SQL read by the name it was renamed to ----

class DataAccessRenamedQuery : public DataAccessTest {};

// The first query name renames the free query; reads by that name then find
// its result (the first read reuses it, a later one runs the text again).
TEST_F(DataAccessRenamedQuery, ReadsByTheFirstQueryNameMoveThroughTheFreeSqlResult) {
  CTestHostFile file(14, 1);
  ServeKeyedRows(3);
  ASSERT_NO_FATAL_FAILURE(OpenFreeSql(file));
  // The open gave the query the name "__SQL", so this first read by "Q1" both renames it and
  // reads. Passing the default "ID" here would give the query that name instead.
  ASSERT_TRUE(Read(file, kMoveFirst, u"Q1"));
  EXPECT_EQ(Id(file), 1);
  ASSERT_TRUE(Read(file, kMoveNext, u"Q1"));
  EXPECT_EQ(Id(file), 2);
  ASSERT_TRUE(Read(file, kMoveLast, u"Q1"));
  EXPECT_EQ(Id(file), 3);
  // The earlier reads have used up the first set of rows. Going back to the first row runs the
  // text again, so it needs a new set.
  ServeKeyedRows(3);
  ASSERT_TRUE(Read(file, kMoveFirst, u"q1")) << "the name is found without case";
  EXPECT_EQ(Id(file), 1);
  CErrorStatusODBC status;
  EXPECT_EQ(m_access->bCloseDataFile(file.get(), &status), 1);
}

}  // namespace
}  // namespace rurir::testing
