// The SQL Server driver object through the module's real exports: the module
// copied into a directory of this process's own, driver libraries linked
// beside it under the candidate names, the host's calls through the driver
// table and the failures handed over to the host's error cell.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "abi/DescriptionAbi.h"
#include "abi/DriverAbi.h"
#include "abi/SqlFunctionsAbi.h"
#include "host/DataFileRegistry.h"
#include "sqlaccess/DataFile.h"
#include "support/DriverExportsTest.h"
#include "support/FakeCnxDesc.h"
#include "support/ScriptedDriver.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"
#include "support/TextChecks.h"

namespace rurir::testing {
namespace {

using DriverExports = CDriverExportsTest;

TEST_F(DriverExports, TheFirstCandidateThatLoadsServesTheProcess) {
  Link("sqlncli11.dll", EScriptedSet::kAll);
  Link("sqlncli10.dll", EScriptedSet::kNoWide);
  CScriptedDriver chosen(EScriptedSet::kAll);
  CScriptedDriver later(EScriptedSet::kNoWide);
  chosen.SetInfoText(SQL_DRIVER_VER, "17.10.0001");
  ASSERT_EQ(Driver()->bOpenConnection(&m_desc, m_ppCell), 1);
  EXPECT_EQ(chosen.Log("SQLDriverConnectW").size(), 1u);
  EXPECT_EQ(later.nCallCount(), 0);
  EXPECT_EQ(Driver()->bCloseConnection(&m_desc, 0), 1);
  EXPECT_EQ(chosen.nLiveHandles(SQL_HANDLE_DBC), 0);
}

TEST_F(DriverExports, ClientVersionTextsThatLoadNothing) {
  struct Case {
    const char16_t *pszVersion;
    const char16_t *pszNamed;     // in the report
    const char16_t *pszNotNamed;  // never tried
    const char16_t *pszStamp;
  };
  Link("sqlncli11.dll", EScriptedSet::kAll);
  CScriptedDriver driver(EScriptedSet::kAll);
  const Case kCases[] = {
      {u"2008", u"sqlncli10.dll", u"sqlncli11.dll", u"IERURIR=9.1"},  // only its own library is tried
      {u"1999", u"1999", u"sqlncli11.dll", u"IERURIR=102.65"},         // unknown: nothing is tried
  };
  for (const Case &c : kCases) {
    m_desc.extendedInfo = std::u16string(u"Application Name=App;KV CLIENT VERSION=") + c.pszVersion;
    EXPECT_EQ(Driver()->bOpenConnection(&m_desc, m_ppCell), 0);
    const TestHostErrorReading reading = Failure();
    EXPECT_EQ(reading.nErrorId, 27);
    EXPECT_TRUE(bContains(reading.szReport, c.pszNamed)) << Utf8(c.pszVersion);
    EXPECT_FALSE(bContains(reading.szReport, c.pszNotNamed)) << Utf8(c.pszVersion);
    EXPECT_TRUE(bContains(reading.szReport, c.pszStamp)) << Utf8(c.pszVersion);
  }
  EXPECT_EQ(driver.nCallCount(), 0);
  // Nothing was marked faulted: a known text works afterwards.
  m_desc.extendedInfo = u"Application Name=App;KV CLIENT VERSION=2012";
  driver.SetInfoText(SQL_DRIVER_VER, "17.10.0001");
  EXPECT_EQ(Driver()->bOpenConnection(&m_desc, m_ppCell), 1);
}

TEST_F(DriverExports, NoCandidateAtAllFailsWithTheFirstLoadError) {
  EXPECT_EQ(Driver()->bOpenConnection(&m_desc, m_ppCell), 0);
  const TestHostErrorReading reading = Failure();
  EXPECT_EQ(reading.nErrorId, 27);
  EXPECT_TRUE(bContains(reading.szReport, u"msodbcsql13.dll"));
}

// The file-registry slots of the SQL Server driver (inherited from the base)
// with the test host's file objects and translator.
TEST_F(DriverExports, FileRegistrySlotsWithTheHostsFileObjects) {
  CTestHostFile file(21, 1);
  CTestHostFile copy(22, 1);
  CTestHostFile lone(23, 1);
  CTestHostFile loneCopy(24, 1);
  CTestHostTranslator translator;
  translator.Map(1, 1);
  abi::IHostDriver *pDriver = Driver();
  EXPECT_EQ(pDriver->bCloseDataFiles(file.get(), 0), 0) << "no registry yet";
  // 31 makes the file's registry; 11 clones it, or gives the target of a
  // file without one an empty registry.
  EXPECT_EQ(pDriver->bSetFileText(file.get(), u"Customer file", m_ppCell), 1);
  EXPECT_EQ(pDriver->bCloneFileRegistry(translator.get(), file.get(), copy.get(), 0, 0), 1);
  EXPECT_EQ(pDriver->bCloneFileRegistry(translator.get(), lone.get(), loneCopy.get(), 0, 0), 1);
  // 16 closes a registry's files and forgets the registry that is left empty.
  for (CTestHostFile *pFile : {&file, &copy, &loneCopy}) {
    EXPECT_EQ(pDriver->bCloseDataFiles(pFile->get(), 0), 1);
    EXPECT_EQ(pDriver->bCloseDataFiles(pFile->get(), 0), 0);
  }
  EXPECT_EQ(pDriver->bCloseDataFiles(lone.get(), 0), 0);
  EXPECT_EQ(translator.nCalls(), 0) << "the cloned registry held no data file";
  // 46 and 47: the module's registry and data file, made with count 0.
  CDataFileRegistry *pRegistry = pDriver->pNewFileRegistry();
  CDataFile *pDataFile = pDriver->pNewDataFile(nullptr, nullptr, nullptr);
  ASSERT_NE(pRegistry, nullptr);
  ASSERT_NE(pDataFile, nullptr);
  delete pRegistry;
  delete pDataFile;
}

// A second connection naming a client version after the first loaded
// sqlncli11.dll (code 11, "2012"). A fault inside the driver adds its error
// behind what the open recorded before, so the host reads the version
// message first when there is one.
class DriverExportsVersion : public DriverExports {
 protected:
  TestHostErrorReading SecondOpen(const char16_t *pszVersion) {
    Link("sqlncli11.dll", EScriptedSet::kAll);
    CScriptedDriver driver(EScriptedSet::kAll);
    driver.SetInfoText(SQL_DRIVER_VER, "17.10.0001");
    EXPECT_EQ(Driver()->bOpenConnection(&m_desc, m_ppCell), 1);
    CFakeCnxDesc second = m_desc;
    second.extendedInfo = std::u16string(u"Application Name=App;KV CLIENT VERSION=") + pszVersion;
    driver.ThrowOnCall("SQLDriverConnectW", 1);
    EXPECT_EQ(Driver()->bOpenConnection(&second, m_ppCell), 0);
    return Failure();
  }
};

TEST_F(DriverExportsVersion, AnotherVersionThanTheLoadedOneIsReported) {
  const TestHostErrorReading reading = SecondOpen(u"2016");
  EXPECT_EQ(reading.nErrorId, 74);
  EXPECT_TRUE(bContains(reading.szReport, u"IERURIR=102.17"));
  // The loaded library's path, as the loader knows it.
  EXPECT_TRUE(bContains(reading.szReport, u"librurir_scripted_all.so")) << Utf8(reading.szReport);
}

TEST_F(DriverExportsVersion, TheLoadedVersionItselfIsNotReported) {
  EXPECT_EQ(SecondOpen(u"2012").nErrorId, 740101);
}

TEST_F(DriverExports, LoginFailureReachesTheHostWithItsClass) {
  Link("msodbcsql13.dll", EScriptedSet::kAll);
  CScriptedDriver driver(EScriptedSet::kAll);
  driver.SetInfoText(SQL_DRIVER_VER, "17.10.0001");
  driver.SetReturn("SQLDriverConnectW", SQL_ERROR, 2);
  driver.AddReturnDiag("SQLDriverConnectW", "28000", 18456, "Login failed for user 'u'.");
  m_desc.password = u"Sesame-17";
  EXPECT_EQ(Driver()->bOpenConnection(&m_desc, m_ppCell), 0);
  const TestHostErrorReading reading = Failure();
  EXPECT_EQ(reading.nErrorId, 22);
  EXPECT_EQ(reading.nCode, 5);
  EXPECT_EQ(reading.nLevel, 2);
  EXPECT_TRUE(bContains(reading.szReport, u"Login failed for user"));
  EXPECT_FALSE(bContains(reading.szReport, u"Sesame-17"));
  EXPECT_EQ(driver.nLiveHandles(SQL_HANDLE_DBC), 0);
}

TEST_F(DriverExports, TransactionsThroughTheDriverTable) {
  Link("msodbcsql13.dll", EScriptedSet::kAll);
  CScriptedDriver driver(EScriptedSet::kAll);
  driver.SetInfoText(SQL_DRIVER_VER, "17.10.0001");
  // Begin makes the connection; commit and rollback only find it.
  EXPECT_EQ(Driver()->bCommitTransaction(&m_desc, u"t", m_ppCell), 0);
  EXPECT_EQ(Failure().nErrorId, 14);
  ASSERT_EQ(Driver()->bBeginTransaction(&m_desc, u"t", m_ppCell), 1);
  driver.ClearLog();
  ASSERT_EQ(Driver()->bCommitTransaction(&m_desc, u"t", m_ppCell), 1);
  EXPECT_EQ(driver.Log("SQLEndTran").size(), 1u);
  // Committed and never opened by the host: disconnected at once.
  EXPECT_EQ(driver.nLiveHandles(SQL_HANDLE_DBC), 0);
}

// A description the module handed over, through the host's table (the table
// is the object's first base).
abi::IHostTableDesc *pHostTable(CTableDesc *pDesc) { return reinterpret_cast<abi::IHostTableDesc *>(pDesc); }

TEST_F(DriverExports, TableDescriptionsLoadFromTheCatalogThroughEverySlot) {
  Link("msodbcsql13.dll", EScriptedSet::kAll);
  CScriptedDriver driver(EScriptedSet::kAll);
  driver.SetInfoText(SQL_DRIVER_VER, "17.10.0001");
  driver.SetResultColumn(1, "name");
  driver.SetResultColumn(2, "definition");
  driver.SetResultColumn(3, "is_persisted", SQL_INTEGER, 10);
  driver.AddResultRowFor("OBJECT_SCHEMA_NAME");
  driver.SetRowCell(1, "dbo");
  // SQLColumns (19 columns), then SQLStatistics (13).
  const char *pszColumns =
      "db\tdbo\tT\tG\t-11\tuniqueidentifier\t36\t16\t\\N\t\\N\t1\t\\N\t(newid())\t-11\t\\N\t\\N\t1\tYES\t0\n"
      "db\tdbo\tT\tTS\t93\tdatetime\t23\t16\t3\t\\N\t1\t\\N\t(getdate())\t9\t3\t\\N\t2\tYES\t0";
  auto Queue = [&] {
    driver.QueueResultRows(pszColumns);
    driver.QueueResultRows("");
  };
  for (bool bEvaluator : {false, true}) {
    ASSERT_EQ(Driver()->bSetHostHandle(bEvaluator ? pHostValueEvaluator() : nullptr), 1);
    const long nEvaluationsBefore = nHostEvaluations();
    Queue();
    CTableDesc *pDesc = Driver()->pGetTableDesc(u"T", &m_desc, m_ppCell);
    ASSERT_NE(pDesc, nullptr) << Utf8(Failure().szReport);
    ASSERT_EQ(pHostTable(pDesc)->nGetItemCount(), 2);
    abi::IHostColumnDesc *pGuid = pHostTable(pDesc)->pGetItem(0);
    EXPECT_EQ(pGuid->nGetType(), 35);
    pGuid->nRelease();
    pHostTable(pDesc)->nRelease();
    // Both defaults reach the evaluator when the host gave one (the GUID
    // rule needs none).
    EXPECT_EQ(nHostEvaluations() - nEvaluationsBefore, bEvaluator ? 2 : 0);
    int32_t bExists = -1;
    Queue();
    EXPECT_EQ(Driver()->bTableExists(&bExists, u"T", &m_desc, m_ppCell), 1);
    EXPECT_EQ(bExists, 1);
    driver.QueueResultRows("");
    EXPECT_EQ(Driver()->bTableExists(&bExists, u"MISSING", &m_desc, m_ppCell), 1);
    EXPECT_EQ(bExists, 0);
  }
  auto *pFunctions = static_cast<abi::IHostSQLFunctions *>(Driver()->pGetSubInterface(1));
  ASSERT_NE(pFunctions, nullptr);
  int32_t nNumber = 0;
  ASSERT_EQ(pFunctions->bSQLConnect(&nNumber, &m_desc, m_ppCell), 1);
  Queue();
  CTableDesc *pDesc = pFunctions->pGetTableDescOfCnx(nNumber, u"T", 0, m_ppCell);
  ASSERT_NE(pDesc, nullptr);
  EXPECT_EQ(pHostTable(pDesc)->nGetItemCount(), 2);
  pHostTable(pDesc)->nRelease();
  driver.AddResultRowFor("SELECT G FROM T");
  driver.SetRowCell(1, "x");
  int32_t nQuery = 0;
  ASSERT_NE(pFunctions->pExecuteSql(&nQuery, nNumber, u"SELECT G FROM T", nullptr, 0, m_ppCell), 0);
  pDesc = pFunctions->pGetQueryDesc(0, nQuery, 0, m_ppCell);
  ASSERT_NE(pDesc, nullptr) << "no 214.21: the SQL Server factory makes it";
  EXPECT_EQ(pHostTable(pDesc)->nGetItemCount(), 3);
  pHostTable(pDesc)->nRelease();
  EXPECT_EQ(pFunctions->bFreeQuery(0, nQuery, 0, 0), 1);
  EXPECT_EQ(pFunctions->bSQLDisconnect(nNumber, 0), 1);
  pFunctions->nRelease();
  ASSERT_EQ(Driver()->bSetHostHandle(nullptr), 1);
  EXPECT_EQ(driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

TEST_F(DriverExports, FreeTdsWithoutAServerFailsWithItsRecords) {
  LinkInTempDir("msodbcsql13.dll", pszFreeTdsPath());
  m_desc.dataSource = u"127.0.0.1";
  m_desc.extendedInfo = u"Application Name=App;PORT=1";  // a closed port
  m_desc.password = u"Sesame-17";
  EXPECT_EQ(Driver()->bOpenConnection(&m_desc, m_ppCell), 0);
  const TestHostErrorReading reading = Failure();
  EXPECT_EQ(reading.nErrorId, 22);
  EXPECT_EQ(reading.nCode, 0);
  EXPECT_EQ(reading.nLevel, 2);
  EXPECT_TRUE(bContains(reading.szReport, u"08001")) << Text16(reading.szReport).size();
  EXPECT_TRUE(bContains(reading.szReport, u"IERURIR=102.2"));
  EXPECT_FALSE(bContains(reading.szReport, u"Sesame-17"));
}

// ---- Through the pass-through driver ----

class DriverExportsPassThrough : public DriverExports {
 protected:
  void Through(const char *pszRealDriver, const char *pszVersion) {
    setenv("RURIR_PASSTHROUGH_DRIVER", pszRealDriver, 1);
    if (pszVersion) setenv("RURIR_PASSTHROUGH_DRIVER_VER", pszVersion, 1);
    else unsetenv("RURIR_PASSTHROUGH_DRIVER_VER");
    LinkInTempDir("msodbcsql13.dll", pszPassThroughDriverPath());
  }
};

TEST_F(DriverExportsPassThrough, TheChosenDriverVersionDecidesTheRefusal) {
  struct Case {
    const char *pszVersion;  // null: the real driver's own (FreeTDS's "01.03.0017")
    int32_t nAnswer;
  };
  CScriptedDriver real(EScriptedSet::kAll);
  Through(real.pszPath(), nullptr);
  const Case kCases[] = {{nullptr, 0}, {"17.10.0001", 1}, {"08.00.0001", 0}};
  for (const Case &c : kCases) {
    if (c.pszVersion) setenv("RURIR_PASSTHROUGH_DRIVER_VER", c.pszVersion, 1);
    EXPECT_EQ(Driver()->bOpenConnection(&m_desc, m_ppCell), c.nAnswer) << (c.pszVersion ? c.pszVersion : "own");
    if (c.nAnswer == 0) {
      const TestHostErrorReading reading = Failure();
      EXPECT_EQ(reading.nErrorId, 740103);
    } else {
      EXPECT_EQ(Driver()->bCloseConnection(&m_desc, 0), 1);
    }
    EXPECT_EQ(real.nLiveHandles(SQL_HANDLE_DBC), 0);
  }
}

TEST_F(DriverExportsPassThrough, FreeTdsWithoutAServer) {
  Through(pszFreeTdsPath(), "17.10.0001");
  m_desc.dataSource = u"127.0.0.1";
  m_desc.extendedInfo = u"Application Name=App;PORT=1";
  EXPECT_EQ(Driver()->bOpenConnection(&m_desc, m_ppCell), 0);
  const TestHostErrorReading reading = Failure();
  EXPECT_EQ(reading.nErrorId, 22);
  EXPECT_TRUE(bContains(reading.szReport, u"08S01"));
}

// Opt-in: a real T-SQL server through FreeTDS. The settings come from the
// environment and are never printed.
TEST_F(DriverExportsPassThrough, RealServerSession) {
  const char *pszServer = std::getenv("RURIR_TEST_SERVER");
  const char *pszUser = std::getenv("RURIR_TEST_USER");
  const char *pszPassword = std::getenv("RURIR_TEST_PASSWORD");
  if (!pszServer || !pszUser || !pszPassword)
    GTEST_SKIP() << "set RURIR_TEST_SERVER, RURIR_TEST_PORT, RURIR_TEST_USER, RURIR_TEST_PASSWORD and "
                    "RURIR_TEST_DATABASE to run against a real server";
  const char *pszPort = std::getenv("RURIR_TEST_PORT");
  const char *pszDatabase = std::getenv("RURIR_TEST_DATABASE");
  auto wide = [](const char *psz) { return std::u16string(psz, psz + std::strlen(psz)); };
  m_desc.dataSource = wide(pszServer);
  m_desc.user = wide(pszUser);
  m_desc.password = wide(pszPassword);
  if (pszDatabase) m_desc.database = wide(pszDatabase);
  m_desc.extendedInfo = u"Application Name=rurir tests;PORT=" + wide(pszPort ? pszPort : "1433");

  // FreeTDS alone is refused by its version; through the pass-through it works.
  Through(pszFreeTdsPath(), "17.10.0001");
  ASSERT_EQ(Driver()->bOpenConnection(&m_desc, m_ppCell), 1);  // the report names the server: not printed
  ASSERT_EQ(Driver()->bBeginTransaction(&m_desc, u"outer", m_ppCell), 1);
  ASSERT_EQ(Driver()->bBeginTransaction(&m_desc, u"inner", m_ppCell), 1);  // the same handle
  EXPECT_EQ(Driver()->bCommitTransaction(&m_desc, u"inner", m_ppCell), 1);
  EXPECT_EQ(Driver()->bRollbackTransaction(&m_desc, u"outer", m_ppCell), 1);
  EXPECT_EQ(Driver()->bCloseConnection(&m_desc, 0), 1);
  unsetenv("RURIR_PASSTHROUGH_DRIVER_VER");
  CFakeCnxDesc refused = m_desc;
  refused.name = u"refused";
  EXPECT_EQ(Driver()->bOpenConnection(&refused, m_ppCell), 0);
  EXPECT_EQ(Failure().nErrorId, 740103);
}

}  // namespace
}  // namespace rurir::testing
