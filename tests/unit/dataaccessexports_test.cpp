// The driver's data-access slots through the module's real exports and the
// test host, on the scripted driver: the open of slot 37 and what becomes of
// its context object (found rows, none, a failure, option 0x10, an owner),
// closes and drops (slots 32, 35), the object of slot 13, the lookup cache
// across a reopen of the same host file, and both release orders of the
// driver and a data-access object.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "abi/DataAccessAbi.h"
#include "abi/DescriptionAbi.h"
#include "abi/DriverAbi.h"
#include "support/DriverExportsTest.h"
#include "support/ScriptedDriver.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"
#include "support/TextChecks.h"

namespace rurir::testing {
namespace {

// The ASCII text of a logged UTF-16 argument.
std::string Ascii(const std::string &sRawUtf16) {
  std::string out;
  for (size_t i = 0; i + 1 < sRawUtf16.size(); i += 2) out += sRawUtf16[i];
  return out;
}

// What the module hands over, through the host's tables (each the object's
// first base).
abi::IHostDataAccess *Host(CDataAccess *p) { return reinterpret_cast<abi::IHostDataAccess *>(p); }
abi::IHostTableDesc *HostTable(CTableDesc *p) { return reinterpret_cast<abi::IHostTableDesc *>(p); }

constexpr const char16_t *kQuery = u"SELECT ID, NAME FROM \"T\"";
constexpr int32_t kKeepsDataAccess = 0x10;

class DataAccessExports : public CDriverExportsTest {
 protected:
  void SetUp() override {
    CDriverExportsTest::SetUp();
    ASSERT_EQ(Module().bInitKSCalcFromVM(pTestHostHandle(), 2, 2), 1);
    ASSERT_EQ(Module().bInitKSConvFromVM(pTestHostHandle(), 2, 2), 1);
    Link("msodbcsql13.dll", EScriptedSet::kAll);
    m_driver.SetInfoText(SQL_DRIVER_VER, "17.10.0001");
  }
  void TearDown() override {
    if (m_pDriver) {
      EXPECT_EQ(m_pDriver->nRelease(), 0);
      m_pDriver = nullptr;
    }
    EXPECT_EQ(m_driver.nLiveHandles(0), 0) << "driver handles left";
    CDriverExportsTest::TearDown();
  }
  // Every statement's result has the columns of T.
  void SetColumns() {
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
  }
  void ReleaseDriver() {
    EXPECT_EQ(m_pDriver->nRelease(), 0);
    m_pDriver = nullptr;
  }
  // The next run of the query finds these rows.
  void QueueRows(int nRows) {
    for (int i = 1; i <= nRows; ++i) {
      m_driver.AddResultRowFor("FROM \"T\"");
      m_driver.SetRowCell(1, std::to_string(i).c_str());
      m_driver.SetRowCell(2, ("name" + std::to_string(i)).c_str());
    }
  }
  // Slot 37 on the free SQL text.
  int32_t Open(CTestHostFile &file, int32_t nOptions = 0, CDataAccess **ppOut = nullptr) {
    int64_t nRows = -1;
    return Driver()->bOpenDataFile(ppOut, file.get(), kQuery, &m_desc, nullptr, nOptions, nullptr, &nRows, m_ppCell);
  }
  // The catalog's answers for one load of a description (column ID): the
  // schema lookup, SQLColumns, then SQLStatistics. Before SetColumns.
  void QueueCatalogTable() {
    m_driver.SetResultColumn(1, "name");
    m_driver.AddResultRowFor("OBJECT_SCHEMA_NAME");
    m_driver.SetRowCell(1, "dbo");
    m_driver.QueueResultRows("db\tdbo\tT\tID\t4\tint\t10\t4\t0\t10\t0\t\\N\t\\N\t4\t\\N\t\\N\t1\tNO\t0");
    m_driver.QueueResultRows("");
  }

  CScriptedDriver m_driver{EScriptedSet::kAll};
};

TEST_F(DataAccessExports, AnOpenKeepsItsContextObjectOnlyWhenItFoundAResult) {
  struct Case {
    const char *pszWhat;
    bool bColumns;
    bool bFails;
    int32_t nAnswer;
    bool bObject;
  };
  // Without result columns first: the columns, once set, stay for every statement.
  const Case kCases[] = {
      {"no result", false, false, 1, false},
      {"result", true, false, 1, true},
      {"failure", true, true, 0, false},
  };
  // Held open by the host, the connection's own statements are done before the cases.
  ASSERT_EQ(Driver()->bOpenConnection(&m_desc, m_ppCell), 1);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszWhat);
    CTestHostFile file(31, 1);
    if (c.bColumns) SetColumns();
    QueueRows(2);
    if (c.bFails) m_driver.SetReturn("SQLExecute", SQL_ERROR, 1);
    CDataAccess *pObject = reinterpret_cast<CDataAccess *>(uintptr_t(1));
    EXPECT_EQ(Open(file, 0, &pObject), c.nAnswer) << Utf8(Failure().szReport);
    if (c.bFails) EXPECT_EQ(Failure().nErrorId, 22);
    EXPECT_EQ(pObject != nullptr, c.bObject);
    if (pObject) {
      EXPECT_EQ(Host(pObject)->nGetInterfaceVersion(), 12);
      EXPECT_EQ(Host(pObject)->bIsDataFileOpen(file.get()), 1);
      EXPECT_EQ(Host(pObject)->nRelease(), 0);
    }
    // A context object that found nothing closed and let go its data file:
    // the host file has no registry left.
    EXPECT_EQ(Driver()->bCloseDataFiles(file.get(), 0), c.bObject ? 1 : 0);
    m_driver.ClearQueuedRows();
  }
}

// A context object registered by an earlier open of the same host file (other
// context) is taken out by a failed open unless option 0x10 or an owner with
// an alternate name keeps it. Slot 32 then finds it, or not: it closes the
// first data file only through the object.
TEST_F(DataAccessExports, Option0x10OrANamedOwnerKeepsTheContextObjectThroughAFailedOpen) {
  struct Case {
    const char *pszWhat;
    int32_t nOptions;
    bool bOwner;
    bool bKept;
  };
  const Case kCases[] = {
      {"plain", 0, false, false},
      {"option 0x10", kKeepsDataAccess, false, true},
      {"owner", 0, true, true},
  };
  // The owner: a description of the same name (slot 15; one of the module's
  // own, so that its alternate name is set).
  QueueCatalogTable();
  CTableDesc *pOwner = Driver()->pGetTableDesc(kQuery, &m_desc, m_ppCell);
  ASSERT_NE(pOwner, nullptr) << Utf8(Failure().szReport);
  ASSERT_NE(HostTable(pOwner)->pszGetName2(), nullptr);
  SetColumns();
  // The second open fails before it reaches the server: its host query
  // reports a level below 38.
  SetHostLevelAnswer(37);
  CTestQuery query(kQuery);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszWhat);
    CTestHostFile first(41, 1);
    CTestHostFile second(41, 2);
    QueueRows(1);
    ASSERT_EQ(Open(first), 1) << Utf8(Failure().szReport);
    if (c.bOwner) {
      EXPECT_EQ(Driver()->bSetDataAccessOwner(first.get(), &m_desc, pOwner, 0), 1);
    }
    int64_t nRows = -1;
    EXPECT_EQ(Driver()->bOpenDataFile(nullptr, second.get(), kQuery, &m_desc, query.get(), c.nOptions, nullptr, &nRows,
                                      m_ppCell),
              0);
    EXPECT_EQ(Failure().nErrorId, 16);
    EXPECT_EQ(Driver()->bCloseDataFile(first.get(), kQuery, &m_desc, m_ppCell), 1);
    // Closed through the object, the host file's registry went with its last
    // data file; else the data file is still there.
    EXPECT_EQ(Driver()->bCloseDataFiles(first.get(), 0), c.bKept ? 0 : 1);
    m_driver.ClearQueuedRows();
  }
  HostTable(pOwner)->nRelease();
}

// The host holds a context object past the driver, or lets it go first:
// either way every handle and description goes, and a detached object's
// operations fail with their own error instead of reaching a driver.
TEST_F(DataAccessExports, BothReleaseOrdersOfDriverAndDataAccessObjectLetEverythingGo) {
  SetColumns();
  for (const bool bDriverFirst : {false, true}) {
    SCOPED_TRACE(bDriverFirst ? "driver first" : "object first");
    CTestHostFile file(51, 1);
    QueueRows(1);
    CDataAccess *pObject = nullptr;
    ASSERT_EQ(Open(file, 0, &pObject), 1) << Utf8(Failure().szReport);
    ASSERT_NE(pObject, nullptr);
    if (bDriverFirst) {
      ReleaseDriver();
      EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_DBC), 0) << "the connection closed with the driver";
      EXPECT_EQ(Host(pObject)->bCloseDataFileEx(file.get(), m_ppCell), 0);
      const TestHostErrorReading reading = Failure();
      EXPECT_EQ(reading.nErrorId, 19);
      EXPECT_TRUE(bContains(reading.szReport, u"IERURIR=246.1")) << Utf8(reading.szReport);
      EXPECT_EQ(Host(pObject)->nRelease(), 0);
    } else {
      EXPECT_EQ(Host(pObject)->nRelease(), 0);
      EXPECT_EQ(Driver()->bCloseDataFiles(file.get(), 0), 1);
      ReleaseDriver();
    }
    EXPECT_EQ(m_driver.nLiveHandles(0), 0);
    EXPECT_EQ(nLiveHostCnxDescs(), 0);
    m_driver.ClearQueuedRows();
  }
}

// Slot 13's object opens the table of a description from slot 15; slot 35
// drops it through the same object, and the host file keeps no data file.
TEST_F(DataAccessExports, TheTablesObjectOfSlot13OpensAndSlot35DropsTheTable) {
  QueueCatalogTable();
  CTableDesc *pDesc = Driver()->pGetTableDesc(u"T", &m_desc, m_ppCell);
  ASSERT_NE(pDesc, nullptr) << Utf8(Failure().szReport);
  CDataAccess *pObject = Driver()->pOpenDataAccessEx(&m_desc, pDesc, m_ppCell);
  ASSERT_NE(pObject, nullptr) << Utf8(Failure().szReport);
  EXPECT_EQ(Driver()->pOpenDataAccessEx(&m_desc, pDesc, m_ppCell), pObject) << "one object per table";
  EXPECT_EQ(Host(pObject)->nRelease(), 1);
  CTestHostFile file(61, 1);
  EXPECT_EQ(Host(pObject)->bPrepareDataFile(file.get(), 0, 0, m_ppCell), 1) << Utf8(Failure().szReport);
  m_driver.ClearLog();
  EXPECT_EQ(Driver()->bDropTable(file.get(), &m_desc, u"T", pDesc, m_ppCell), 1) << Utf8(Failure().szReport);
  bool bDropped = false;
  const std::vector<std::string> functions = m_driver.Functions();
  for (size_t i = 0; i < functions.size(); ++i)
    if (functions[i] == "SQLExecDirectW" || functions[i] == "SQLPrepareW")
      bDropped |= Ascii(m_driver.LogText(int(i), 0)).find("DROP TABLE") != std::string::npos;
  EXPECT_TRUE(bDropped);
  EXPECT_EQ(Host(pObject)->bIsDataFileOpen(file.get()), 0);
  EXPECT_EQ(Driver()->bCloseDataFiles(file.get(), 0), 0) << "the dropped file left the host file's registry";
  // Without a description there is nothing to drop.
  EXPECT_EQ(Driver()->bDropTable(file.get(), &m_desc, u"T", nullptr, m_ppCell), 0);
  EXPECT_TRUE(bContains(Failure().szReport, u"IERURIR=201.1"));
  EXPECT_EQ(Host(pObject)->nRelease(), 0);
  HostTable(pDesc)->nRelease();
}

}  // namespace
}  // namespace rurir::testing
