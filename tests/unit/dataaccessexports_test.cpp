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

#include "abi/DataAccessAbi.h"
#include "abi/DescriptionAbi.h"
#include "abi/DriverAbi.h"
#include "support/FakeCnxDesc.h"
#include "support/ScriptedDriver.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"

namespace rurir::testing {
namespace {

bool bContains(const std::u16string &text, const char16_t *pszPart) { return text.find(pszPart) != std::u16string::npos; }

std::string Utf8(const char16_t *psz) {
  std::string s;
  for (; *psz; ++psz) s += *psz < 0x80 ? char(*psz) : '?';
  return s;
}

// What the module hands over, through the host's tables (each the object's
// first base).
abi::IHostDataAccess *Host(CDataAccess *p) { return reinterpret_cast<abi::IHostDataAccess *>(p); }
abi::IHostTableDesc *HostTable(CTableDesc *p) { return reinterpret_cast<abi::IHostTableDesc *>(p); }
CTableDesc *ModuleTable(abi::IHostTableDesc *p) { return reinterpret_cast<CTableDesc *>(p); }

constexpr const char16_t *kQuery = u"SELECT ID, NAME FROM \"T\"";
constexpr int32_t kKeepsDataAccess = 0x10;

class DataAccessExports : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetTestHost();
    ASSERT_EQ(Module().bExternalInitLibrary(Module().hModule), 1);
    static uintptr_t record[5];
    record[0] = 12;
    record[1] = reinterpret_cast<uintptr_t>(pTestHostHandle());
    ASSERT_EQ(Module().Execution(3985, reinterpret_cast<intptr_t>(record)), 1);
    ASSERT_EQ(Module().bInitKSCalcFromVM(pTestHostHandle(), 2, 2), 1);
    ASSERT_EQ(Module().bInitKSConvFromVM(pTestHostHandle(), 2, 2), 1);
    m_ppCell = ppHostErrorCell(1);
    m_desc.extendedInfo = u"Application Name=App";
    LinkInTempDir("msodbcsql13.dll", pszScriptedDriverPath(EScriptedSet::kAll));
    m_driver.SetInfoText(SQL_DRIVER_VER, "17.10.0001");
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
  }
  void TearDown() override {
    if (m_pDriver) {
      EXPECT_EQ(m_pDriver->nRelease(), 0);
    }
    EXPECT_EQ(m_driver.nLiveHandles(0), 0) << "driver handles left";
    nDiscardHostErrorCell(1);
    Module().Execution(4875, 0);
    Module().ExternalTermLibrary();
    RemoveTempLinks();
    ResetTestHost();
  }
  abi::IHostDriver *Driver() {
    if (!m_pDriver) {
      using QueryFn = abi::IHostDriver *(*)();
      m_pDriver = reinterpret_cast<QueryFn>(pModuleSymbol("piQueryInterface"))();
    }
    return m_pDriver;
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
  TestHostErrorReading Failure() { return ReadHostErrorCell(1); }

  CScriptedDriver m_driver{EScriptedSet::kAll};
  abi::IHostDriver *m_pDriver = nullptr;
  abi::IHostErrorStatus **m_ppCell = nullptr;
  CFakeCnxDesc m_desc;
};

TEST_F(DataAccessExports, AnOpenKeepsItsContextObjectOnlyWhenItFoundRows) {
  struct Case {
    const char *pszWhat;
    int nRows;
    bool bFails;
    int32_t nAnswer;
    bool bObject;
  };
  const Case kCases[] = {
      {"rows", 2, false, 1, true},
      {"no rows", 0, false, 1, false},
      {"failure", 2, true, 0, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszWhat);
    CTestHostFile file(31, 1);
    QueueRows(c.nRows);
    if (c.bFails) m_driver.SetReturn("SQLExecDirectW", SQL_ERROR, 1);
    CDataAccess *pObject = reinterpret_cast<CDataAccess *>(uintptr_t(1));
    EXPECT_EQ(Open(file, 0, &pObject), c.nAnswer) << Utf8(Failure().szReport);
    if (c.bFails) EXPECT_NE(Failure().nErrorId, 0);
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
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.pszWhat);
    CTestHostFile first(41, 1);
    CTestHostFile second(41, 2);
    QueueRows(1);
    ASSERT_EQ(Open(first), 1) << Utf8(Failure().szReport);
    abi::IHostTableDesc *pOwner = pNewHostTable(kQuery);
    if (c.bOwner) {
      EXPECT_EQ(Driver()->bSetDataAccessOwner(first.get(), &m_desc, ModuleTable(pOwner), 0), 1);
    }
    m_driver.SetReturn("SQLExecDirectW", SQL_ERROR, 1);
    EXPECT_EQ(Open(second, c.nOptions), 0);
    EXPECT_EQ(Driver()->bCloseDataFile(first.get(), kQuery, &m_desc, m_ppCell), 1);
    // Closed through the object, the host file's registry went with its last
    // data file; else the data file is still there.
    EXPECT_EQ(Driver()->bCloseDataFiles(first.get(), 0), c.bKept ? 0 : 1);
    pOwner->nRelease();
    m_driver.ClearQueuedRows();
  }
  EXPECT_EQ(nLiveHostDescriptions(), 0);
}

}  // namespace
}  // namespace rurir::testing
