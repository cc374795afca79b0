// The driver object: its frame, the connection operations and their
// references, the failures handed over to the host, the labels, and the
// data-access slots of the base driver. Uses a connection class of the test's
// own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/ErrorStatus.h"
#include "host/DataAccess.h"
#include "host/Driver.h"
#include "host/ModuleGlobals.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/TableDesc.h"
#include "sqlaccess/DriverServices.h"
#include "foundation/SharedString.h"
#include "values/TypedValue.h"
#include "support/FakeCnxDesc.h"
#include "support/HostBlockTest.h"
#include "support/TestHostErrors.h"
#include "values/QueryItemValue.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

bool bContains(const std::u16string &text, const char16_t *pszPart) { return text.find(pszPart) != std::u16string::npos; }

// Connection without a server behind it. Its counters and its failure switch are static because
// the driver creates the objects inside pNewCnx, so a test has no instance to configure before the
// first open.
class CTestCnx final : public CCnx {
 public:
  static inline int nLive = 0;
  static inline bool bFailOpen = false;
  static inline int nDisconnects = 0;

  CTestCnx(const char16_t *pszName, abi::IHostCnxDesc *pDesc) : CCnx(pszName, pDesc) { ++nLive; }
  ~CTestCnx() override { --nLive; }

  // An open connection answers true before the failure switch is looked at, so bFailOpen affects
  // only connections that are not yet connected. A failed open leaves m_bConnected false, and a
  // later bClose then counts no disconnect.
  bool bOpen(CErrorStatus *pStatus) override {
    if (m_bConnected) return true;
    if (bFailOpen) {
      CErrorStatus::AddErrorById(pStatus, 0, IEPlace{99, 1}, this, 22, CMessageArgs(u"srv", -1));
      return false;
    }
    m_bConnected = true;
    return true;
  }
  bool bIsConnected() override { return m_bConnected; }
  bool bClose(CErrorStatus *) override {
    // Counts only the change from connected to closed, so closing twice adds one.
    if (m_bConnected) ++nDisconnects;
    m_bConnected = false;
    return true;
  }
  bool bSqlBegin(CErrorStatus *) override { return true; }
  bool bSqlCommit(CErrorStatus *) override { return true; }
  bool bSqlRollback(CErrorStatus *) override { return true; }
  bool FillSqlTypeNames() override { return true; }

  bool m_bConnected = false;
};

// A description whose load answers as the test says.
class CTestTableDesc final : public CTableDesc {
 public:
  enum EMode { kFound, kMissing, kBroken };
  static inline EMode eMode = kFound;
  static inline int nLive = 0;
  explicit CTestTableDesc(CCnx *pCnx) : CTableDesc(pCnx) { ++nLive; }
  ~CTestTableDesc() override { --nLive; }
  // Both failures return 0, so only the error id tells them apart: 30 for a table that is missing,
  // 22 for a load that broke. bTableExists depends on this difference.
  int32_t bLoad(int32_t, CErrorStatus *pStatus) override {
    if (eMode == kFound) return 1;
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{99, 2}, nullptr, eMode == kMissing ? 30 : 22,
                               CMessageArgs(u"t", 1));
    return 0;
  }
};

// The driver under test, with the factories replaced so that its connections are CTestCnx objects.
// The remaining operations exercised here are those of CDriver.
class CTestDriver final : public CDriver {
 public:
  static inline bool bTestDescriptions = false;
  // Off by default, so that the other tests meet the base driver's own descriptions;
  // FactoriesOfDescriptionsAndValues relies on the base load failing.
  CTableDesc *pNewTableDesc(CCnx *pCnx) override {
    return bTestDescriptions ? new CTestTableDesc(pCnx) : CDriver::pNewTableDesc(pCnx);
  }
  CCnx *pNewCnx(const char16_t *pszKey, abi::IHostCnxDesc *pDesc) override { return new CTestCnx(pszKey, pDesc); }
  CTableSQL *pNewTableSQL(CDataFile *, void *) override { return nullptr; }
};

class DriverTest : public CHostBlockTest {
 protected:
  // The static switches and counters outlive a test, so they are reset here before a driver
  // exists. The new driver starts without a reference; the AddRef is the test's own, which
  // TearDown or the test itself gives back.
  void SetUp() override {
    CHostBlockTest::SetUp();
    CTestCnx::nLive = 0;
    CTestCnx::bFailOpen = false;
    CTestCnx::nDisconnects = 0;
    CTestDriver::bTestDescriptions = false;
    CTestTableDesc::eMode = CTestTableDesc::kFound;
    m_pDriver = new CTestDriver;
    m_pDriver->AddRef();
    m_ppCell = ppHostErrorCell(0);
  }
  // The driver goes first because its destruction releases the connections it still registers;
  // only after that can the live count be expected to be 0. A test that releases the driver itself
  // must set m_pDriver to null, or it would be released a second time here.
  void TearDown() override {
    if (m_pDriver) m_pDriver->nRelease();
    // Drops an error that a test provoked but did not read, so that it does not stay in the cell.
    nDiscardHostErrorCell(0);
    EXPECT_EQ(CTestCnx::nLive, 0) << "connections left alive";
    CHostBlockTest::TearDown();
  }
  // Returns a borrowed pointer, or null when nothing is registered. pFindCnx adds a reference,
  // which is given back at once so that reference counts in the tests stay undisturbed; the
  // pointer is good only while somebody else still holds the connection.
  CTestCnx *pRegistered(CFakeCnxDesc &desc) {
    CCnx *pCnx = m_pDriver->pFindCnx(&desc);
    if (pCnx) pCnx->nRelease();  // the registry still holds it
    return static_cast<CTestCnx *>(pCnx);
  }
  CTestDriver *m_pDriver = nullptr;
  abi::IHostErrorStatus **m_ppCell = nullptr;
  CFakeCnxDesc m_desc;
};

TEST_F(DriverTest, FrameCountsAndTheLastReleaseClearsTheModuleDriver) {
  EXPECT_EQ(m_pDriver->nGetInterfaceVersion(), 19);
  EXPECT_EQ(m_pDriver->nGetInterfaceLevel(), 17);
  EXPECT_EQ(m_pDriver->nReserved3(), -1);
  EXPECT_EQ(m_pDriver->nReserved4(), -1);
  // The cast to the services base is needed to compare like with like, since a base subobject may
  // have another address than the driver object.
  EXPECT_EQ(pGetDriverServices(), static_cast<CDriverServices *>(m_pDriver));
  // With the reference from SetUp this makes two, so the first release answers 1 and the second 0.
  m_pDriver->AddRef();
  EXPECT_EQ(m_pDriver->nRelease(), 1);
  // Set by hand right before the last release, so that the null found afterwards must come from
  // the release.
  gpclDriver = m_pDriver;
  EXPECT_EQ(m_pDriver->nRelease(), 0);
  m_pDriver = nullptr;
  EXPECT_EQ(gpclDriver, nullptr);
  EXPECT_EQ(pGetDriverServices(), nullptr);
}

TEST_F(DriverTest, OpenRegistersOnceAndCloseDisconnectsAndForgets) {
  // The first open creates the connection, connects it and registers it; later opens of the same
  // server only add a reference.
  ASSERT_EQ(m_pDriver->bOpenConnection(&m_desc, m_ppCell), 1);
  CTestCnx *pCnx = pRegistered(m_desc);
  ASSERT_NE(pCnx, nullptr);
  EXPECT_FALSE(pCnx->bIsClosing());
  // Registry's reference plus the open one.
  EXPECT_EQ(pCnx->nGetRefCount(), 2);
  // Differs from m_desc only in the case of the data source, which must not make a second
  // connection: the registry count stays 1 and the same object comes back.
  CFakeCnxDesc sameServerOtherCase = m_desc;
  sameServerOtherCase.dataSource = u"SRV";
  ASSERT_EQ(m_pDriver->bOpenConnection(&sameServerOtherCase, m_ppCell), 1);
  EXPECT_EQ(pRegistered(sameServerOtherCase), pCnx);
  EXPECT_EQ(m_pDriver->GetCnxRegistry().nGetCount(), 1);

  // Two opens need two closes. The first takes back one open reference and leaves the connection
  // alive; the second takes the last one, which disconnects it and removes it from the registry.
  EXPECT_EQ(m_pDriver->bCloseConnection(&m_desc, 0), 1);
  EXPECT_EQ(CTestCnx::nLive, 1);  // opened twice, closed once
  EXPECT_EQ(m_pDriver->bCloseConnection(&m_desc, 0), 1);
  EXPECT_EQ(CTestCnx::nDisconnects, 1);
  EXPECT_EQ(CTestCnx::nLive, 0);
  EXPECT_EQ(m_pDriver->GetCnxRegistry().nGetCount(), 0);
  EXPECT_EQ(m_pDriver->bCloseConnection(&m_desc, 0), 1);  // unknown: still 1
}

TEST_F(DriverTest, ExtraClosesNeverDropAReferenceTheyDoNotHold) {
  // A user of the connection (a data file, a statement) holds its own reference.
  ASSERT_EQ(m_pDriver->bOpenConnection(&m_desc, m_ppCell), 1);
  // Unlike pRegistered, this keeps the reference that pFindCnx adds, and so plays the part of a
  // data file or statement using the connection.
  CCnx *pUser = m_pDriver->pFindCnx(&m_desc);
  // One open allows one close to give up a reference. The second and third find no open reference
  // left and must leave the user's alone, yet still answer 1.
  EXPECT_EQ(m_pDriver->bCloseConnection(&m_desc, 0), 1);
  EXPECT_EQ(m_pDriver->bCloseConnection(&m_desc, 0), 1);
  EXPECT_EQ(m_pDriver->bCloseConnection(&m_desc, 0), 1);
  ASSERT_EQ(CTestCnx::nLive, 1);
  EXPECT_EQ(pRegistered(m_desc), pUser);
  EXPECT_TRUE(pUser->bIsConnected());
  // Its release is the last use: disconnected and forgotten.
  EXPECT_EQ(m_pDriver->nReleaseCnx(pUser), 0);
  EXPECT_EQ(CTestCnx::nLive, 0);
}

TEST_F(DriverTest, CloseOfATransactionOnlyConnectionLeavesItToTheTransaction) {
  // No bOpenConnection comes first: beginning a transaction registers the connection by itself, so
  // the host holds no open reference to it.
  ASSERT_EQ(m_pDriver->bBeginTransaction(&m_desc, u"t1", m_ppCell), 1);
  CTestCnx *pCnx = pRegistered(m_desc);
  ASSERT_NE(pCnx, nullptr);
  // There is no open reference to take back here, but the close is remembered, and the end of the
  // transaction acts on it.
  EXPECT_EQ(m_pDriver->bCloseConnection(&m_desc, 0), 1);
  ASSERT_EQ(pRegistered(m_desc), pCnx);  // the active transaction keeps it
  EXPECT_EQ(m_pDriver->bCommitTransaction(&m_desc, u"t1", m_ppCell), 1);
  EXPECT_EQ(pRegistered(m_desc), nullptr);  // closing and idle: closed at once
  EXPECT_EQ(CTestCnx::nLive, 0);
}

TEST_F(DriverTest, FailedOpenForgetsTheConnectionAndHandsOverAtLevel2) {
  CTestCnx::bFailOpen = true;
  EXPECT_EQ(m_pDriver->bOpenConnection(&m_desc, m_ppCell), 0);
  // The failed connection must leave the registry; otherwise the next open would find a dead
  // entry.
  EXPECT_EQ(m_pDriver->GetCnxRegistry().nGetCount(), 0);
  EXPECT_EQ(CTestCnx::nLive, 0);
  const TestHostErrorReading reading = ReadHostErrorCell(0);
  EXPECT_EQ(reading.nErrorId, 22);
  EXPECT_EQ(reading.nLevel, 2);
  CTestCnx::bFailOpen = false;
  // The same description opens normally once the cause is gone, so the failure left nothing behind
  // that blocks a retry.
  EXPECT_EQ(m_pDriver->bOpenConnection(&m_desc, m_ppCell), 1);
}

TEST_F(DriverTest, UnknownConnectionFailsWithError14AtEachOperationsPlace) {
  // Distinctive texts that can be searched for in the report: the connection's name has to appear
  // there, the password must not.
  m_desc.password = u"Sesame-17";
  m_desc.name = u"Sales";
  struct Case {
    const char *pszWhat;
    int32_t (*call)(CDriver *, CFakeCnxDesc *, abi::IHostErrorStatus **);
    const char16_t *pszStamp;
  };
  // Each operation has its own place stamp, 5.1 to 5.5, so the report tells which one failed
  // although the error id is 14 for all five. The lambdas capture nothing, which lets them convert
  // to the plain function pointers of the table.
  const Case kCases[] = {
      {"commit", [](CDriver *p, CFakeCnxDesc *d, abi::IHostErrorStatus **c) { return p->bCommitTransaction(d, u"t", c); },
       u"IERURIR=5.4"},
      {"rollback",
       [](CDriver *p, CFakeCnxDesc *d, abi::IHostErrorStatus **c) { return p->bRollbackTransaction(d, u"t", c); },
       u"IERURIR=5.5"},
      {"lock table", [](CDriver *p, CFakeCnxDesc *d, abi::IHostErrorStatus **c) { return p->bLockTable(d, u"t", c); },
       u"IERURIR=5.1"},
      {"lock rows",
       [](CDriver *p, CFakeCnxDesc *d, abi::IHostErrorStatus **c) { return p->bLockRows(d, u"select 1", c); },
       u"IERURIR=5.2"},
      {"extended op",
       [](CDriver *p, CFakeCnxDesc *d, abi::IHostErrorStatus **c) { return p->bCnxExtendedOp(1, d, u"x", 2, c); },
       u"IERURIR=5.3"},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(c.call(m_pDriver, &m_desc, m_ppCell), 0) << c.pszWhat;
    const TestHostErrorReading reading = ReadHostErrorCell(0);
    EXPECT_EQ(reading.nErrorId, 14) << c.pszWhat;
    EXPECT_EQ(reading.nCode, 0) << c.pszWhat;
    const std::u16string report = reading.szReport;
    EXPECT_TRUE(bContains(report, u"Sales")) << c.pszWhat;
    EXPECT_TRUE(bContains(report, c.pszStamp)) << c.pszWhat;
    EXPECT_FALSE(bContains(report, u"Sesame-17")) << c.pszWhat;
    // The connection text must not be reported either, as it could carry the login data.
    EXPECT_FALSE(bContains(report, u"Connection=")) << c.pszWhat;
  }
  // Looking up an unknown connection must not create one as a side effect.
  EXPECT_EQ(CTestCnx::nLive, 0);
}

TEST_F(DriverTest, ExtendedOpOnAKnownConnectionIsUnsupported) {
  // With the connection open the lookup succeeds, so the operation gets past error 14 of the test
  // above and fails with error 8, code 7, instead.
  ASSERT_EQ(m_pDriver->bOpenConnection(&m_desc, m_ppCell), 1);
  EXPECT_EQ(m_pDriver->bCnxExtendedOp(1, &m_desc, u"Orders", 2, m_ppCell), 0);
  const TestHostErrorReading reading = ReadHostErrorCell(0);
  EXPECT_EQ(reading.nErrorId, 8);
  EXPECT_EQ(reading.nCode, 7);
  // The name argument of the call is handed over as the file name of the error.
  EXPECT_EQ(Text16(reading.szFileName), u"Orders");
}

TEST_F(DriverTest, UnsupportedOperationsFailWithError8) {
  EXPECT_EQ(m_pDriver->bUnsupportedOp23(5, m_ppCell), 0);
  TestHostErrorReading reading = ReadHostErrorCell(0);
  EXPECT_EQ(reading.nErrorId, 8);
  EXPECT_EQ(reading.nCode, 7);
  EXPECT_TRUE(bContains(reading.szReport, u"IERURIR=5.6"));
  // This operation has no name argument, so the file name stays empty; the next one passes its
  // fourth argument, "Customers".
  EXPECT_EQ(Text16(reading.szFileName), u"");
  EXPECT_EQ(m_pDriver->bUnsupportedOp29(1, 2, 3, u"Customers", 5, 6, 7, m_ppCell), 0);
  reading = ReadHostErrorCell(0);
  EXPECT_EQ(reading.nErrorId, 8);
  EXPECT_TRUE(bContains(reading.szReport, u"IERURIR=5.7"));
  EXPECT_EQ(Text16(reading.szFileName), u"Customers");
}

TEST_F(DriverTest, DestructionDisconnectsEveryOpenConnection) {
  CFakeCnxDesc other = m_desc;
  // Another user alone makes it a different connection, so two are registered and two must be
  // disconnected.
  other.user = u"v";
  ASSERT_EQ(m_pDriver->bOpenConnection(&m_desc, m_ppCell), 1);
  ASSERT_EQ(m_pDriver->bOpenConnection(&other, m_ppCell), 1);
  EXPECT_EQ(CTestCnx::nLive, 2);
  // The host never closed either connection; the driver's destruction has to do it for both.
  EXPECT_EQ(m_pDriver->nRelease(), 0);
  m_pDriver = nullptr;
  EXPECT_EQ(CTestCnx::nDisconnects, 2);
  EXPECT_EQ(CTestCnx::nLive, 0);
  // The connections held references to the host's descriptions, and all of them must be given back
  // by now.
  EXPECT_EQ(m_desc.nRefs, 0);
  EXPECT_EQ(other.nRefs, 0);
}

TEST_F(DriverTest, DataAccessSlotsOfTheBaseDriverDoTheirWork) {
  // 13: the table's object, held by the host and the registry, the same on
  // every open; the host's last release lets it go.
  CDataAccess *pObject = m_pDriver->pOpenDataAccessEx(&m_desc, nullptr, m_ppCell);
  ASSERT_NE(pObject, nullptr);
  EXPECT_EQ(m_pDriver->pOpenDataAccessEx(&m_desc, nullptr, m_ppCell), pObject);
  // Two opens of one table give one object with a host count of 2 and a single registry entry, so
  // two releases are needed before the entry goes.
  EXPECT_EQ(pObject->nGetHostCount(), 2);
  EXPECT_EQ(m_pDriver->GetDataAccessRegistry().nGetCount(), 1);
  EXPECT_EQ(pObject->nRelease(), 1);
  EXPECT_EQ(pObject->nRelease(), 0);
  EXPECT_EQ(m_pDriver->GetDataAccessRegistry().nGetCount(), 0);
  // 32: no data file of that table and host file: nothing to close.
  EXPECT_EQ(m_pDriver->bCloseDataFile(nullptr, u"t", &m_desc, m_ppCell), 1);
  // 35: without a table description there is nothing to drop, and nothing said.
  EXPECT_EQ(m_pDriver->bDropTable(nullptr, &m_desc, u"t", nullptr, m_ppCell), 0);
  const TestHostErrorReading reading = ReadHostErrorCell(0);
  EXPECT_TRUE(bContains(reading.szReport, u"IERURIR=201.1"));
  EXPECT_EQ(CTestCnx::nLive, 0) << "never connected: gone with its last user";
}

TEST_F(DriverTest, ListingsWithoutASqlFunctionObjectAnswerAsTheBaseSays) {
  // The base driver makes no SQL-function object: table listings fail with
  // an empty status, relations succeed with nothing, the type list is empty.
  struct Case {
    // Serves only to name the failing case in the test output.
    int nSlot;
    int32_t nAnswer;
    int32_t (*call)(CDriver *, CFakeCnxDesc *, abi::IHostErrorStatus **);
  };
  const Case kCases[] = {
      {14, 0, [](CDriver *p, CFakeCnxDesc *d, abi::IHostErrorStatus **c) { return p->bListTables(nullptr, d, 0, c); }},
      {26, 1, [](CDriver *p, CFakeCnxDesc *d, abi::IHostErrorStatus **c) {
         return p->bListRelations(nullptr, u"t", nullptr, d, 0, c);
       }},
      {36, 0, [](CDriver *p, CFakeCnxDesc *d, abi::IHostErrorStatus **c) {
         return p->bListSchemasAndTables(nullptr, d, 0, c);
       }},
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(c.call(m_pDriver, &m_desc, m_ppCell), c.nAnswer) << c.nSlot;
    // Only a failing operation has an error to read; the relations case answers 1 and is skipped.
    if (c.nAnswer == 0) {
      const TestHostErrorReading reading = ReadHostErrorCell(0);
      EXPECT_TRUE(bContains(reading.szReport, u"IERURIR=201.1")) << c.nSlot;
    }
  }
  EXPECT_EQ(m_pDriver->pGetSubInterface(1), nullptr);
  CTypedValue list;
  // Filled beforehand so that the check shows the call setting the value, not merely leaving it
  // alone.
  list.SetText(u"old");
  EXPECT_EQ(m_pDriver->bGetSqlTypeList(&m_desc, &list, 0), 1);
  // The empty text of type 110, as the empty-list slot answers.
  EXPECT_EQ(list.nGetType(), 110);
}

TEST_F(DriverTest, TableDescriptionsAndTheTableExistsAnswer) {
  CTestDriver::bTestDescriptions = true;
  struct Case {
    CTestTableDesc::EMode eMode;
    int32_t nAnswer;     // bTableExists
    int32_t bExists;
    int32_t nErrorId;    // handed over by a failing operation
  };
  // A missing table is an answer, not a failure: bTableExists turns error 30 into success with 0
  // in bExists. Error 22 says nothing about the table, so the operation itself fails.
  // pGetTableDesc has no such distinction and hands over either error with a null result.
  const Case kCases[] = {
      {CTestTableDesc::kFound, 1, 1, 0},
      {CTestTableDesc::kMissing, 1, 0, 30},
      {CTestTableDesc::kBroken, 0, 0, 22},
  };
  for (const Case &c : kCases) {
    CTestTableDesc::eMode = c.eMode;
    // Neither 0 nor 1, so an output left unwritten would show; the broken case must store 0 too.
    int32_t bExists = -1;
    EXPECT_EQ(m_pDriver->bTableExists(&bExists, u"t", &m_desc, m_ppCell), c.nAnswer);
    EXPECT_EQ(bExists, c.bExists);
    if (c.nAnswer == 0) {
      EXPECT_EQ(ReadHostErrorCell(0).nErrorId, c.nErrorId);
    }
    CTableDesc *pTable = m_pDriver->pGetTableDesc(u"t", &m_desc, m_ppCell);
    if (c.eMode == CTestTableDesc::kFound) {
      ASSERT_NE(pTable, nullptr);
      // The description comes back with one reference on the host's side and none inside the
      // driver, so the single release below destroys it.
      EXPECT_EQ(pTable->nGetInterfaceRefs(), 1);
      EXPECT_EQ(pTable->nGetInternalRefs(), 0);
      EXPECT_EQ(pTable->nRelease(), 0);
    } else {
      EXPECT_EQ(pTable, nullptr);
      EXPECT_EQ(ReadHostErrorCell(0).nErrorId, c.nErrorId);
    }
    // After a failed load nobody else would free the description, so the driver must have
    // destroyed it itself.
    EXPECT_EQ(CTestTableDesc::nLive, 0);
  }
  // The descriptions released the connection through the driver: never
  // opened by the host, it is gone.
  EXPECT_EQ(m_pDriver->GetCnxRegistry().nGetCount(), 0);
}

TEST_F(DriverTest, FactoriesOfDescriptionsAndValues) {
  // pGetCnx returns a reference that belongs to the caller; Adopt takes it over without adding
  // another.
  RefPtr<CCnx> cnx = RefPtr<CCnx>::Adopt(m_pDriver->pGetCnx(&m_desc));
  CColumnDesc *pColumn = m_pDriver->pNewColumnDesc();
  ASSERT_NE(pColumn, nullptr);
  // A new column description has no reference yet, so it needs this AddRef before its release can
  // bring it down to 0.
  pColumn->AddRef();
  EXPECT_EQ(pColumn->nRelease(), 0);
  CErrorStatus status;
  // The value is not reference counted here: the caller owns it and deletes it.
  std::unique_ptr<CQueryItemValue> value(m_pDriver->pNewQueryItemValue(&status, static_cast<void *>(nullptr)));
  EXPECT_NE(value, nullptr);
  // CTestDriver passes this on to the base description, whose load is unsupported: null comes
  // back, and error 8 with its place is in the status.
  EXPECT_EQ(m_pDriver->pLoadTableDesc(u"t", cnx.get(), &status), nullptr);
  EXPECT_EQ(status.nGetErrorId(), 8);
  EXPECT_NE(std::u16string(status.pszGetReport()).find(u"IERURIR=247.1"), std::u16string::npos);
  // Slot 50 and the framework's factory are one operation: a plain statement
  // text, count 0, holding the connection.
  const int nCnxRefs = cnx->nGetRefCount();
  CStatementText *pText = m_pDriver->pNewStatementText(cnx.get());
  ASSERT_NE(pText, nullptr);
  // Compares the dynamic type, so a class derived from CStatementText would fail here.
  EXPECT_EQ(typeid(*pText), typeid(CStatementText));
  EXPECT_EQ(pText->nGetRefCount(), 0);
  EXPECT_EQ(pText->pGetCnx(), cnx.get());
  EXPECT_EQ(cnx->nGetRefCount(), nCnxRefs + 1);
  pText->AddRef();
  EXPECT_EQ(pText->nRelease(), 0);
  EXPECT_EQ(cnx->nGetRefCount(), nCnxRefs);
  // The same factory reached through the base class that the framework sees.
  CDriverServices *pServices = m_pDriver;
  RefPtr<CStatementText> viaServices(pServices->pNewStatementText(cnx.get()));
  EXPECT_NE(viaServices, nullptr);
  viaServices.reset();
  // The smart pointer gives up its reference without releasing it, so that the last release goes
  // through the driver, which also clears the registry entry.
  m_pDriver->nReleaseCnx(cnx.release());
}

TEST_F(DriverTest, SmallOperationsStoreAndAnswerAsTheHostExpects) {
  EXPECT_EQ(m_pDriver->bSetOptionPair(4, 9), 1);
  EXPECT_EQ(m_pDriver->nGetOptionValue(0), 4);
  EXPECT_EQ(m_pDriver->nGetOptionValue(1), 9);
  // The address of a local variable is enough as a handle: the test only compares the pointer it
  // gets back and does not call through it.
  int nEvaluator = 0;
  auto *pEvaluator = reinterpret_cast<abi::IHostValueEvaluator *>(&nEvaluator);
  EXPECT_EQ(m_pDriver->bSetHostHandle(pEvaluator), 1);
  EXPECT_EQ(m_pDriver->pGetValueEvaluator(), pEvaluator);
  EXPECT_EQ(m_pDriver->nReserved33(0), 1);
  EXPECT_EQ(m_pDriver->nReserved43(0, 0), 0);
  EXPECT_EQ(m_pDriver->pGetSubInterface(2), nullptr);
  EXPECT_EQ(m_pDriver->nGetDefaultFetchRows(), -1);
  CTString name;
  BuildExprName(name, 0);
  // Index 0 already gives 1000, so the number in the name is not the bare index.
  EXPECT_EQ(Text16(name.pszGet()), u"Expr1000");
}

TEST_F(DriverTest, EmptyListsAreEmptyTextsWithoutFlags) {
  using ListFn = int32_t (*)(CDriver *, CTypedValue *);
  const ListFn kCalls[] = {
      [](CDriver *p, CTypedValue *v) { return p->bGetEmptyList(v, 0, 0); },
      // Without a SQL-function object the type list is empty too.
      [](CDriver *p, CTypedValue *v) { return p->bGetSqlTypeList(nullptr, v, 0); },
  };
  for (ListFn call : kCalls) {
    CTypedValue list;
    // The old number and the host flag must both disappear: the answer replaces type and flags
    // together, with an empty text that is not null.
    list.SetInt4(42);
    list.SetFlags(abi::kValueHostFlag);
    EXPECT_EQ(call(m_pDriver, &list), 1);
    EXPECT_EQ(list.nGetType(), 110);
    EXPECT_FALSE(list.bIsNull());
    // The type word carries flag bits next to the type, so checking the type alone would miss a
    // flag left over from before.
    EXPECT_EQ(list.nGetTypeWord() & abi::kValueHostFlag, 0);
    const char16_t *pszText = nullptr;
    EXPECT_EQ(list.nGetTextZ(&pszText), 0);
    EXPECT_EQ(Text16(pszText), u"");
  }
}

TEST_F(DriverTest, LabelsComeFromTheMessagesWithOneSpaceAppended) {
  // Must be set before the framework looks up labels, since it finds them through the registered
  // driver.
  gpclDriver = m_pDriver;
  LoadDumpLabels();
  EXPECT_EQ(Text16(m_pDriver->sGetLabel(1).pszGet()), u"Texte de la requête : ");
  EXPECT_EQ(Text16(m_pDriver->sGetLabel(13).pszGet()), u"DataSource : ");
  EXPECT_EQ(Text16(m_pDriver->sGetLabel(28).pszGet()), u"Native Library : ");
  // Number 8 has no label and gives an empty text, without the appended space.
  EXPECT_TRUE(m_pDriver->sGetLabel(8).bIsEmpty());
  // The framework reads them through the registered driver.
  EXPECT_EQ(Text16(pGetDriverServices()->pszGetDumpLabel(14)), u"Provider : ");
  // A number without a label entry gives null here, not an empty text, so callers have to check
  // the pointer.
  EXPECT_EQ(pGetDriverServices()->pszGetDumpLabel(29), nullptr);
  gpclDriver = nullptr;
}

}  // namespace
}  // namespace rurir::testing
