// The driver's data-access registry: key texts, which descriptions and
// tables share an object, the one-entry cache, context objects and their
// owners, the releases in both orders of driver and object, and the data
// files closed at transaction end. On the base driver with a connection
// class of the test's own.
#include <gtest/gtest.h>

#include <string>

#include "foundation/ErrorStatus.h"
#include "host/DataAccess.h"
#include "host/DataAccessRegistry.h"
#include "host/DataFileRegistry.h"
#include "host/Driver.h"
#include "host/ModuleGlobals.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"
#include "support/FakeCnxDesc.h"
#include "support/HostBlockTest.h"
#include "support/TestCnx.h"
#include "support/TestDescriptions.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"
#include "support/TextChecks.h"

namespace rurir::testing {
namespace {

// A connection that says whether data files close when a transaction ends.
class CFilesCnx final : public CTestCnx {
 public:
  static inline bool bClosesFiles = false;
  static inline int nLive = 0;
  CFilesCnx(const char16_t *pszName, abi::IHostCnxDesc *pDesc) : CTestCnx(pszName, pDesc) { ++nLive; }
  ~CFilesCnx() override { --nLive; }
  bool bClosesFilesAtTransactionEnd() override { return bClosesFiles; }
};

// A SQL table that counts its closes.
class CCountingTable final : public CTableSQL {
 public:
  static inline int nCloses = 0;
  CCountingTable(CDataFile *pDataFile) : CTableSQL(pDataFile, nullptr) {}
  void Close() override {
    ++nCloses;
    CTableSQL::Close();
  }
};

class CTestDriver final : public CDriver {
 public:
  bool bFailDataAccess = false;
  CCnx *pNewCnx(const char16_t *pszKey, abi::IHostCnxDesc *pDesc) override { return new CFilesCnx(pszKey, pDesc); }
  CTableSQL *pNewTableSQL(CDataFile *pDataFile, void *) override { return new CCountingTable(pDataFile); }
  CDataAccess *pNewDataAccess(const char16_t *pszKey, CTableDesc *pTableDesc, CCnx *pCnx,
                              CErrorStatus *pStatus) override {
    if (!bFailDataAccess) return CDriver::pNewDataAccess(pszKey, pTableDesc, pCnx, pStatus);
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
};

// An owner description whose alternate name the test chooses.
class COwnerDesc final : public CTableDesc {
 public:
  explicit COwnerDesc(const char16_t *pszName, bool bAlternate) : CTableDesc(nullptr), m_bAlternate(bAlternate) {
    SetName(pszName);
  }
  const char16_t *pszGetName2() override { return m_bAlternate ? u"Alt" : nullptr; }

 private:
  bool m_bAlternate;
};

class DataAccessRegistryTest : public CHostBlockTest {
 protected:
  void SetUp() override {
    CHostBlockTest::SetUp();
    CFilesCnx::bClosesFiles = false;
    CFilesCnx::nLive = 0;
    CCountingTable::nCloses = 0;
    m_pDriver = new CTestDriver;
    m_pDriver->AddRef();
    gpclDriver = m_pDriver;
    m_ppCell = ppHostErrorCell(0);
  }
  void TearDown() override {
    m_table.reset();
    if (m_pDriver) m_pDriver->nRelease();
    nDiscardHostErrorCell(0);
    EXPECT_EQ(gpclDriver, nullptr);
    EXPECT_EQ(CFilesCnx::nLive, 0) << "connections left alive";
    CHostBlockTest::TearDown();
  }
  CDataAccessRegistry &Registry() { return m_pDriver->GetDataAccessRegistry(); }
  // The object of the table on the description's connection, as slot 13
  // gives it to the host (one host reference).
  CDataAccess *Opened(CFakeCnxDesc &desc, const char16_t *pszTable = u"Clients") {
    m_table = MakeTable(pszTable);
    CDataAccess *p = m_pDriver->pOpenDataAccessEx(&desc, m_table.get(), m_ppCell);
    EXPECT_NE(p, nullptr);
    return p;
  }
  // A data file of the object under the host file, with one SQL table.
  CDataFile *Prepared(CDataAccess &object, CTestHostFile &file) {
    EXPECT_EQ(object.bPrepareDataFile(file.get(), 0, 0, m_ppCell), 1);
    const RefPtr<CDataFileRegistry> registry = RefPtr<CDataFileRegistry>::Adopt(m_pDriver->pFindFileRegistry(file.get()));
    EXPECT_TRUE(registry);
    if (!registry) return nullptr;
    const DataFilePtr dataFile = DataFilePtr::Adopt(registry->pFindDataFile(file.get()));
    const TableSQLPtr table = TableSQLPtr::Adopt(dataFile->pGetOrAddTable(u"Clients"));
    EXPECT_TRUE(table);
    return dataFile.get();
  }

  CTestDriver *m_pDriver = nullptr;
  abi::IHostErrorStatus **m_ppCell = nullptr;
  CFakeCnxDesc m_desc;
  TablePtr m_table;
};

// ---- Keys ----

TEST_F(DataAccessRegistryTest, KeyTextsNameTableAndConnectionKeyWithNullForWhatIsAbsent) {
  m_desc.password = u"Sesame-17";
  const RefPtr<CCnx> cnx = RefPtr<CCnx>::Adopt(m_pDriver->pGetCnx(&m_desc));
  const std::u16string sCnxKey = cnx->pszGetCnxName();
  ASSERT_FALSE(bContains(sCnxKey, u"Sesame-17"));
  struct Case {
    const char *pszWhat;
    int32_t nFileId;  // -2: the plain key
    const char16_t *pszTable;
    CCnx *pCnx;
    std::u16string sExpected;
  };
  const Case kCases[] = {
      {"plain", -2, u"Clients", cnx.get(), u"Table=Clients;" + sCnxKey},
      {"plain, no table", -2, nullptr, cnx.get(), u"Table=NULL;" + sCnxKey},
      {"plain, no connection", -2, u"Clients", nullptr, u"Table=Clients;NULL"},
      {"context", 7, u"Clients", cnx.get(), u"CTX=7;Table=Clients;" + sCnxKey},
      {"context, identifier unsigned", -1, u"T", cnx.get(), u"CTX=4294967295;Table=T;" + sCnxKey},
      {"context, no table", 0, nullptr, nullptr, u"CTX=0;Table=NULL;NULL"},
  };
  for (const Case &c : kCases) {
    CTString key;
    if (c.nFileId == -2)
      BuildTableKey(key, c.pszTable, c.pCnx);
    else
      BuildContextTableKey(key, c.nFileId, c.pszTable, c.pCnx);
    EXPECT_EQ(std::u16string(key.pszGet()), c.sExpected) << c.pszWhat;
  }
}

TEST_F(DataAccessRegistryTest, TablesFoldCaseAndAccentsWhileConnectionsStayApartByIdentity) {
  CDataAccess *pFirst = Opened(m_desc, u"Clients");
  struct Case {
    const char *pszWhat;
    void (*change)(CFakeCnxDesc &);
    const char16_t *pszTable;
    bool bShared;
  };
  const Case kCases[] = {
      {"same", [](CFakeCnxDesc &) {}, u"Clients", true},
      {"table case", [](CFakeCnxDesc &) {}, u"CLIENTS", true},
      {"table accent", [](CFakeCnxDesc &) {}, u"Cli\u00e9nts", true},
      {"server case", [](CFakeCnxDesc &d) { d.dataSource = u"SRV"; }, u"clients", true},
      {"password case", [](CFakeCnxDesc &d) { d.password = u"PW"; }, u"Clients", false},
      {"read only", [](CFakeCnxDesc &d) { d.nAccess = 1; }, u"Clients", false},
      {"other table", [](CFakeCnxDesc &) {}, u"Orders", false},
  };
  for (const Case &c : kCases) {
    CFakeCnxDesc desc = m_desc;
    desc.nRefs = 0;
    c.change(desc);
    CDataAccess *p = Opened(desc, c.pszTable);
    EXPECT_EQ(p == pFirst, c.bShared) << c.pszWhat;
    EXPECT_EQ(p->nRelease(), p == pFirst ? 1 : 0) << c.pszWhat;
    EXPECT_EQ(desc.nRefs, 0) << c.pszWhat;
  }
  EXPECT_EQ(Registry().nGetCount(), 1);
  EXPECT_EQ(pFirst->nRelease(), 0);
  EXPECT_EQ(Registry().nGetCount(), 0);
}

// ---- Lookups ----

TEST_F(DataAccessRegistryTest, TheCacheAnswersRepeatedLookupsAndForgetsARemovedObject) {
  CDataAccess *pClients = Opened(m_desc, u"Clients");
  CDataAccess *pOrders = Opened(m_desc, u"Orders");
  CCnx *pCnx = pClients->pGetCnx();
  const CTString sClients = pClients->sGetKey();
  const int nInternal = pClients->nGetInternalCount();
  for (int i = 0; i < 2; ++i) {
    const DataAccessRef found = DataAccessRef::Adopt(m_pDriver->pLookupDataAccess(sClients.pszGet(), pCnx));
    EXPECT_EQ(found.get(), pClients);
    EXPECT_EQ(pClients->nGetInternalCount(), nInternal + 1) << "the lookup's reference";
  }
  // The cached object goes: the next lookup of its key finds nothing, even
  // though the host still holds it.
  EXPECT_TRUE(m_pDriver->bRemoveDataAccess(pClients));
  EXPECT_FALSE(m_pDriver->bRemoveDataAccess(pClients)) << "not registered any more";
  EXPECT_EQ(m_pDriver->pLookupDataAccess(sClients.pszGet(), pCnx), nullptr);
  DataAccessRef other = DataAccessRef::Adopt(m_pDriver->pLookupDataAccess(pOrders->sGetKey().pszGet(), pCnx));
  EXPECT_EQ(other.get(), pOrders);
  other.reset();
  // Not registered, it goes with the host's last release.
  EXPECT_EQ(pClients->nRelease(), 0);
  EXPECT_EQ(pOrders->nRelease(), 0);
  EXPECT_EQ(Registry().nGetCount(), 0);
}

TEST_F(DataAccessRegistryTest, ContextObjectsEnterTheRegistryThroughAnOwnerOnly) {
  CTestHostFile file(5, 1);
  const RefPtr<CCnx> cnx = RefPtr<CCnx>::Adopt(m_pDriver->pGetCnx(&m_desc));
  EXPECT_EQ(m_pDriver->pGetContextDataAccess(file.get(), u"Clients", cnx.get(), nullptr, 0), nullptr);
  {
    const DataAccessRef made =
        DataAccessRef::Adopt(m_pDriver->pGetContextDataAccess(file.get(), u"Clients", cnx.get(), nullptr, 1));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->nGetInternalCount(), 1);
    EXPECT_EQ(made->pGetTableDesc(), nullptr);
    EXPECT_EQ(Registry().nGetCount(), 0);
    EXPECT_EQ(m_pDriver->pGetContextDataAccess(file.get(), u"Clients", cnx.get(), nullptr, 0), nullptr)
        << "made, not registered";
  }
  // Slot 28: the owner's name is the table part of the key.
  RefPtr<CTableDesc> owner(new COwnerDesc(u"CLIENTS", true));
  RefPtr<CTableDesc> next(new COwnerDesc(u"Clients", false));
  EXPECT_EQ(m_pDriver->bSetDataAccessOwner(file.get(), &m_desc, owner.get(), 0), 1);
  EXPECT_EQ(m_pDriver->bSetDataAccessOwner(file.get(), &m_desc, next.get(), 0), 1);
  ASSERT_EQ(Registry().nGetCount(), 1);
  const DataAccessRef registered =
      DataAccessRef::Adopt(m_pDriver->pGetContextDataAccess(file.get(), u"clients", cnx.get(), nullptr, 0));
  ASSERT_TRUE(registered);
  EXPECT_EQ(registered->pGetOwnerObject(), next.get()) << "the second owner replaces the first";
  EXPECT_EQ(registered->nGetInternalCount(), 2) << "the registry's and this lookup's";
  // Another host file, or another connection, is another context.
  CTestHostFile otherFile(6, 1);
  EXPECT_EQ(m_pDriver->pGetContextDataAccess(otherFile.get(), u"Clients", cnx.get(), nullptr, 0), nullptr);
  // Without file or owner there is nothing to own.
  EXPECT_EQ(m_pDriver->bSetDataAccessOwner(nullptr, &m_desc, owner.get(), 0), 1);
  EXPECT_EQ(m_pDriver->bSetDataAccessOwner(file.get(), &m_desc, nullptr, 0), 1);
  EXPECT_EQ(Registry().nGetCount(), 1);
}

TEST_F(DataAccessRegistryTest, ReleaseDataAccessRemovesOnlyAnObjectTheHostNoLongerHolds) {
  CDataAccess *p = Opened(m_desc);
  ASSERT_EQ(p->nGetInternalCount(), 1);
  // A lookup's reference given back while the host holds the object.
  p->AddRefSafe();
  EXPECT_EQ(m_pDriver->nReleaseDataAccess(p), 1);
  EXPECT_EQ(Registry().nGetCount(), 1);
  // The host's last release: only the registry is left, so it goes.
  EXPECT_EQ(p->nRelease(), 0);
  EXPECT_EQ(Registry().nGetCount(), 0);
}

// An object that cannot be made is a failure of slots 13 and 35 (never a
// drop reported done), its error in the host's cell.
TEST_F(DataAccessRegistryTest, AnObjectThatCannotBeMadeFailsSlots13And35) {
  m_pDriver->bFailDataAccess = true;
  m_table = MakeTable(u"Clients");
  CTestHostFile file(14, 1);
  EXPECT_EQ(m_pDriver->pOpenDataAccessEx(&m_desc, m_table.get(), m_ppCell), nullptr);
  EXPECT_EQ(ReadHostErrorCell(0).nErrorId, kOutOfMemoryErrorId);
  EXPECT_EQ(m_pDriver->bDropTable(file.get(), &m_desc, u"Clients", m_table.get(), m_ppCell), 0);
  EXPECT_EQ(ReadHostErrorCell(0).nErrorId, kOutOfMemoryErrorId);
  EXPECT_EQ(Registry().nGetCount(), 0);
}

// ---- Release orders ----

TEST_F(DataAccessRegistryTest, EitherReleaseOrderOfDriverAndObjectLetsEverythingGo) {
  for (const bool bDriverFirst : {false, true}) {
    SCOPED_TRACE(bDriverFirst ? "driver first" : "object first");
    if (!m_pDriver) {
      m_pDriver = new CTestDriver;
      m_pDriver->AddRef();
      gpclDriver = m_pDriver;
    }
    CTestHostFile file(9, 1);
    CDataAccess *p = Opened(m_desc);
    ASSERT_NE(Prepared(*p, file), nullptr);
    m_table.reset();
    if (bDriverFirst) {
      EXPECT_EQ(m_pDriver->nRelease(), 0);
      m_pDriver = nullptr;
      EXPECT_EQ(gpclDriver, nullptr);
      // Detached: its operations fail with a clear error, without a driver.
      EXPECT_EQ(p->bPrepareDataFile(file.get(), 0, 0, m_ppCell), 0);
      const TestHostErrorReading reading = ReadHostErrorCell(0);
      EXPECT_TRUE(bContains(reading.szReport, u"IERURIR=246.1")) << Utf8(reading.szReport);
      EXPECT_EQ(p->nRelease(), 0);
    } else {
      EXPECT_EQ(p->nRelease(), 0);
      EXPECT_EQ(Registry().nGetCount(), 0);
      // The host file's registry still holds the data file until the host closes it.
      EXPECT_EQ(m_pDriver->bCloseDataFiles(file.get(), 0), 1);
      EXPECT_EQ(m_pDriver->nRelease(), 0);
      m_pDriver = nullptr;
    }
    EXPECT_EQ(CFilesCnx::nLive, 0);
    EXPECT_EQ(m_desc.nRefs, 0);
  }
}

// ---- Walks over the registered objects ----

TEST_F(DataAccessRegistryTest, TransactionEndClosesTheFilesOfConnectionsThatAskForIt) {
  struct Case {
    bool bClosesFiles;
    bool bCommit;
    int nCloses;
  };
  const Case kCases[] = {{false, true, 0}, {false, false, 0}, {true, true, 1}, {true, false, 1}};
  CFakeCnxDesc other = m_desc;
  other.user = u"v";
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.bCommit ? "commit" : "rollback") + (c.bClosesFiles ? ", closes" : ""));
    CFilesCnx::bClosesFiles = c.bClosesFiles;
    CCountingTable::nCloses = 0;
    CTestHostFile file(11, 1);
    CTestHostFile otherFile(12, 1);
    CDataAccess *p = Opened(m_desc);
    CDataAccess *pOther = Opened(other);
    ASSERT_NE(Prepared(*p, file), nullptr);
    ASSERT_NE(Prepared(*pOther, otherFile), nullptr);
    ASSERT_EQ(m_pDriver->bBeginTransaction(&m_desc, u"t", m_ppCell), 1);
    const bool bEnded = c.bCommit ? m_pDriver->bCommitTransaction(&m_desc, u"t", m_ppCell)
                                  : m_pDriver->bRollbackTransaction(&m_desc, u"t", m_ppCell);
    EXPECT_TRUE(bEnded);
    EXPECT_EQ(CCountingTable::nCloses, c.nCloses) << "only the tables of that connection";
    EXPECT_EQ(p->bCloseDataFile(file.get(), nullptr), 1);
    EXPECT_EQ(pOther->bCloseDataFile(otherFile.get(), nullptr), 1);
    EXPECT_EQ(p->nRelease(), 0);
    EXPECT_EQ(pOther->nRelease(), 0);
  }
}

TEST_F(DataAccessRegistryTest, TheOptionAndNotificationSlotsReachEveryRegisteredObject) {
  CTestHostFile file(13, 1);
  const intptr_t nFile = reinterpret_cast<intptr_t>(file.get());
  const intptr_t nCell = reinterpret_cast<intptr_t>(m_ppCell);
  EXPECT_EQ(m_pDriver->bSetFileOptionAll(nFile, 5, nCell), 1) << "none registered";
  EXPECT_EQ(m_pDriver->nGetFileRegistryCount(), 0);
  // Each object sets the option in the host file's registry (made for it).
  CDataAccess *p = Opened(m_desc);
  CDataFile *pDataFile = Prepared(*p, file);
  ASSERT_NE(pDataFile, nullptr);
  m_pDriver->NotifyAllDataAccess(&m_desc, 5);
  EXPECT_EQ(m_pDriver->bSetFileOptionAll(nFile, 6, nCell), 1);
  {
    const RefPtr<CDataFileRegistry> registry =
        RefPtr<CDataFileRegistry>::Adopt(m_pDriver->pFindFileRegistry(file.get()));
    ASSERT_TRUE(registry);
    EXPECT_EQ(registry->nGetOptionValue(), 6);
  }
  EXPECT_EQ(p->bCloseDataFile(file.get(), nullptr), 1);
  EXPECT_EQ(p->nRelease(), 0);
}

// ---- The object's faults as the driver's slots meet them ----

// Slot 35 on a host file whose data file a context object made: the table's
// object finds it, takes its own reference and leaves the listener alone.
TEST_F(DataAccessRegistryTest, ADropThroughSlot35LeavesTheFileOfAnotherObjectCounted) {
  CTestHostFile file(21, 1);
  const RefPtr<CCnx> cnx = RefPtr<CCnx>::Adopt(m_pDriver->pGetCnx(&m_desc));
  DataAccessRef context =
      DataAccessRef::Adopt(m_pDriver->pGetContextDataAccess(file.get(), u"Clients", cnx.get(), nullptr, 1));
  ASSERT_TRUE(context);
  ASSERT_EQ(context->bPrepareDataFile(file.get(), 0, 0, m_ppCell), 1);
  DataFilePtr dataFile;
  {
    const RefPtr<CDataFileRegistry> registry =
        RefPtr<CDataFileRegistry>::Adopt(m_pDriver->pFindFileRegistry(file.get()));
    dataFile = DataFilePtr::Adopt(registry->pFindDataFile(file.get()));
  }
  ASSERT_TRUE(dataFile);
  EXPECT_EQ(dataFile->nGetRefCount(), 3) << "the registry's, the context object's and the test's";
  m_table = MakeTable(u"Clients");
  // The base driver runs no statement: the drop itself fails, the file goes all the same.
  m_pDriver->bDropTable(file.get(), &m_desc, u"Clients", m_table.get(), m_ppCell);
  ReadHostErrorCell(0);
  EXPECT_EQ(dataFile->nGetRefCount(), 2) << "the registry's went; the context object's stays";
  EXPECT_EQ(dataFile->pGetListener(), static_cast<IDataFileListener *>(context.get()));
  // The context object lets its own go at its end.
  context.reset();
  EXPECT_EQ(dataFile->nGetRefCount(), 1);
  EXPECT_EQ(dataFile->pGetListener(), nullptr);
}

// The module-wide lookup cache never answers a data file a registry let go:
// after slot 16 closed the host file's files, and after the driver went.
TEST_F(DataAccessRegistryTest, TheLookupCacheForgetsWhatSlot16AndTheDriversEndLetGo) {
  CTestHostFile file(22, 1);
  CDataAccess *p = Opened(m_desc);
  CDataFile *pFirst = Prepared(*p, file);
  ASSERT_NE(pFirst, nullptr);
  p->bIsDataFileOpen(file.get());
  ASSERT_EQ(DataFileLookup().pDataFile, pFirst);
  EXPECT_EQ(m_pDriver->bCloseDataFiles(file.get(), 0), 1);
  EXPECT_EQ(DataFileLookup().pDataFile, nullptr);
  // The same host file again: the new data file, never the old one.
  CDataFile *pSecond = Prepared(*p, file);
  ASSERT_NE(pSecond, nullptr);
  p->bIsDataFileOpen(file.get());
  EXPECT_EQ(DataFileLookup().pDataFile, pSecond);
  EXPECT_EQ(m_pDriver->nRelease(), 0);
  m_pDriver = nullptr;
  EXPECT_EQ(DataFileLookup().pDataFile, nullptr);
  EXPECT_EQ(p->nRelease(), 0);
}

}  // namespace
}  // namespace rurir::testing
