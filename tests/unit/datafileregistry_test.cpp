// The data-file registry of a host file and the driver's file-registry map:
// data files by context, option texts, close-all, copies through the test
// host's clone translator (onto files with and without a registry, with
// failing copies and allocation faults), the driver slots that reach them and
// the order in which the driver's registries are cleared. Data files are the
// base class or a watched subclass of the test's own.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "host/DataFileRegistry.h"
#include "host/Driver.h"
#include "host/ModuleGlobals.h"
#include "sqlaccess/DataFile.h"
#include "support/FakeCnxDesc.h"
#include "support/FaultSweep.h"
#include "support/HostBlockTest.h"
#include "support/TestCnx.h"
#include "support/TestDescriptions.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"

namespace rurir::testing {
namespace {

// Google Test cases that judge the registries by reference counts, back-pointers and what a data
// file records in its destructor. Three fixtures build on one another: DataFileRegistryTest
// installs a driver whose factories make watched data files or fail on request,
// DataFileRegistryCopy adds a source registry with three data files and a clone map, and
// DriverFileRegistryClone registers that source with the driver. A data file made through Add or
// the driver's factory reports its end into static fields that SetUp resets, so the tests share
// state and depend on the SetUp and TearDown order. Helpers hand out borrowed pointers, valid only
// while a registry or a RefPtr still holds the object.
constexpr int32_t kOutOfMemory = 25193;

class CTestDriver;

// What a watched data file saw before it went.
struct WatchedEnd {
  // Copied from the data file's own counter as it is destroyed, because the object can't be asked
  // afterwards.
  int nCloses = 0;           // bCloseTable calls
  bool bWasOpen = false;     // open when destroyed
  // Stays false when the data file had no connection or no driver was set, so a false here proves
  // nothing without knowing which connection the test passed.
  bool bCnxRegistered = false;  // its connection still in the driver's registry
  bool bCnxConnected = false;
};

// A data file that counts its closes, copies as the test says, and records
// at destruction what it could still see.
class CWatchedDataFile final : public CDataFile {
 public:
  // kAnswersNull and kThrows are the two ways a copy can fail; a clone has to undo its work after
  // either one.
  enum ECopy { kCopies, kAnswersNull, kThrows };
  // Counts watched objects only. A plain CDataFile made by a test is not included, so the check in
  // TearDown says nothing about those.
  static inline int nLive = 0;
  // Holds one entry per destroyed watched data file, in order of destruction. It is static because
  // the records must outlive the objects they describe.
  static inline std::vector<WatchedEnd> ends;
  // Borrowed, and read by the destructor. It has to stay set until the driver's last release has
  // returned, since that release can still destroy data files.
  static inline CDriver *pDriver = nullptr;

  CWatchedDataFile(CTableDesc *pDesc, CCnx *pCnx) : CDataFile(pDesc, pCnx) { ++nLive; }
  // Runs before the base destructor, so the open state and the connection can still be read from
  // the base part.
  ~CWatchedDataFile() override {
    --nLive;
    WatchedEnd end{m_nCloses, bIsOpen(), false, false};
    if (CCnx *pCnx = pGetCnx(); pCnx && pDriver) {
      // Asks the driver's registry by pointer. This shows whether connections were still
      // registered when the data file went, which is how the clearing order becomes visible.
      end.bCnxRegistered = pDriver->GetCnxRegistry().bContains(pCnx);
      end.bCnxConnected = pCnx->bIsConnected();
    }
    ends.push_back(end);
  }
  // Stands for a successful open (the structure check needs a server).
  void MarkOpen() { m_bOpen = 1; }
  bool bCloseTable(CErrorStatus *pStatus) override {
    // Counted before the base class runs, so the call is recorded whatever the base answers.
    ++m_nCloses;
    return CDataFile::bCloseTable(pStatus);
  }
  // The failure modes return or throw before the base class is called, so this data file records
  // no pair in the clone map and leaves no half-made copy.
  CDataFile *pClone(intptr_t nContext, void *pCloneMap, intptr_t nValue1, intptr_t nValue2) override {
    if (m_eCopy == kAnswersNull) return nullptr;
    if (m_eCopy == kThrows) throw std::runtime_error("copy");
    return CDataFile::pClone(nContext, pCloneMap, nValue1, nValue2);
  }
  int nCloses() const { return m_nCloses; }
  ECopy m_eCopy = kCopies;

 private:
  int m_nCloses = 0;
};

// Replaces the driver's factories: connections become test connections, data files become watched
// ones, and either registry or data file creation can be made to fail. File registries still come
// from the base factory unless bFailRegistries is set.
class CTestDriver final : public CDriver {
 public:
  bool bFailRegistries = false;
  bool bFailDataFiles = false;
  CCnx *pNewCnx(const char16_t *pszKey, abi::IHostCnxDesc *pDesc) override {
    return new testing::CTestCnx(pszKey, pDesc);
  }
  CTableSQL *pNewTableSQL(CDataFile *, void *) override { return nullptr; }
  CDataFileRegistry *pNewFileRegistry() override {
    return bFailRegistries ? nullptr : CDriver::pNewFileRegistry();
  }
  CDataFile *pNewDataFile(CTableDesc *pTableDesc, CCnx *pCnx, CErrorStatus *pStatus) override {
    if (bFailDataFiles) {
      // Some other error first: the registry reports the out-of-memory error in its place.
      CErrorStatus::AddErrorById(pStatus, 0, IEPlace{99, 3}, nullptr, 22, CMessageArgs(u"x", 1));
      return nullptr;
    }
    // Handed out without AddRef. Objects here start with count 0, and whoever takes them adds the
    // first reference.
    return new CWatchedDataFile(pTableDesc, pCnx);
  }
};

using RegistryPtr = RefPtr<CDataFileRegistry>;

// Owns one driver reference and, once Registry() has been called, one registry that the driver
// doesn't know of unless a test registers it.
class DataFileRegistryTest : public CHostBlockTest {
 protected:
  void SetUp() override {
    CHostBlockTest::SetUp();
    CWatchedDataFile::nLive = 0;
    CWatchedDataFile::ends.clear();
    m_pDriver = new CTestDriver;
    // The fixture's own reference, given back in TearDown. Without it the driver would stay at
    // count 0 and the first AddRef and release pair elsewhere would destroy it.
    m_pDriver->AddRef();
    gpclDriver = m_pDriver;
    CWatchedDataFile::pDriver = m_pDriver;
    m_ppCell = ppHostErrorCell(0);
  }
  void TearDown() override {
    // The registry goes first, while the driver and the watched class's pointer to it are still in
    // place for the destructors of its data files.
    m_registry.reset();
    if (m_pDriver) m_pDriver->nRelease();
    // Cleared only after the driver's release, because data files destroyed by that release still
    // look up their connection through this pointer.
    CWatchedDataFile::pDriver = nullptr;
    // Tests that pass m_ppCell may leave an error status in the cell, which must not reach the
    // next test.
    nDiscardHostErrorCell(0);
    EXPECT_EQ(CWatchedDataFile::nLive, 0) << "data files left alive";
    // Nothing in this method clears the global pointer; the driver does so when it is destroyed. A
    // non-null value here therefore also shows that a test kept a driver reference.
    EXPECT_EQ(gpclDriver, nullptr);
    CHostBlockTest::TearDown();
  }
  // A data file of the registry under the file's context, on a table of
  // that name; the registry keeps the only reference.
  CWatchedDataFile *Add(CDataFileRegistry &registry, CTestHostFile &file, const char16_t *pszTable = u"T") {
    TablePtr table = MakeTable(pszTable);
    int32_t bCreated = 0;
    CDataFile *p = registry.pGetDataFile(file.get(), nullptr, table.get(), &bCreated, nullptr);
    // Fails if the context already has a data file, so a test must use a fresh context for each
    // call on the same registry.
    EXPECT_EQ(bCreated, 1);
    if (p) p->nRelease();
    // The downcast holds because the registry makes its data files through the installed driver,
    // whose factory returns the watched class.
    return static_cast<CWatchedDataFile *>(p);
  }
  // Returns a borrowed pointer, or null if the context has no data file. The reference from the
  // lookup is given back at once so that counts checked afterwards are not raised by one.
  CDataFile *pAt(CDataFileRegistry &registry, int32_t nFileId, int32_t nContextId) {
    CTestHostFile file(nFileId, nContextId);
    CDataFile *p = registry.pFindDataFile(file.get());
    if (p) p->nRelease();  // the registry still holds it
    return p;
  }
  // Made on first use, so tests that work only with the driver's own map create no extra registry.
  // The RefPtr adds the first reference to the new object.
  CDataFileRegistry &Registry() {
    if (!m_registry) m_registry.reset(new CDataFileRegistry);
    return *m_registry;
  }
  // The registry the driver keeps for the file identifier (no reference kept).
  CDataFileRegistry *pRegistered(int32_t nFileId) {
    CTestHostFile file(nFileId, 0);
    CDataFileRegistry *p = m_pDriver->pFindFileRegistry(file.get());
    if (p) p->nRelease();
    return p;
  }

  CTestDriver *m_pDriver = nullptr;
  abi::IHostErrorStatus **m_ppCell = nullptr;
  RegistryPtr m_registry;
};

// ---- Data files by context ----

TEST_F(DataFileRegistryTest, OneDataFilePerContextMadeOnceAndNamedByTheRegistryText) {
  CDataFileRegistry &registry = Registry();
  EXPECT_EQ(registry.nGetFileId(), -1);
  EXPECT_EQ(registry.nGetOptionValue(), 1);
  CTestHostFile first(7, 1);
  // A different host file object with the same identifiers, to show that the lookup goes by
  // context and not by the object's address.
  CTestHostFile sameContext(7, 1);
  CTestHostFile other(7, 2);
  TablePtr table = MakeTable(u"Orders");
  // Starts at -1, which is neither answer, so a call that failed to write the flag would show up.
  int32_t bCreated = -1;
  // Adopt takes over the reference the call already returned. The plain RefPtr constructor would
  // add another and leak one.
  const DataFilePtr a = DataFilePtr::Adopt(registry.pGetDataFile(first.get(), nullptr, table.get(), &bCreated, nullptr));
  ASSERT_TRUE(a);
  EXPECT_EQ(bCreated, 1);
  EXPECT_EQ(a->nGetRefCount(), 2) << "the registry's and the caller's";
  const DataFilePtr again =
      DataFilePtr::Adopt(registry.pGetDataFile(sameContext.get(), nullptr, table.get(), &bCreated, nullptr));
  EXPECT_EQ(again.get(), a.get());
  EXPECT_EQ(bCreated, 0);
  const DataFilePtr b = DataFilePtr::Adopt(registry.pGetDataFile(other.get(), nullptr, table.get(), &bCreated, nullptr));
  EXPECT_NE(b.get(), a.get());
  EXPECT_EQ(registry.nGetDataFileCount(), 2);

  // The registry is the data files' option object: its text names them, the
  // file name when it has none.
  EXPECT_EQ(a->pGetRegistry(), static_cast<IDataFileRegistryText *>(&registry));
  EXPECT_EQ(std::u16string(a->pszGetReportName()), u"Orders");
  registry.SetText(u"Customer file");
  EXPECT_EQ(std::u16string(a->pszGetReportName()), u"Customer file");

  // Iteration hands each one out with a reference.
  int nPosition = 0;
  int nSeen = 0;
  CDataFile *pNext = nullptr;
  while (registry.bNextDataFile(&nPosition, &pNext)) {
    // The registry's, the callers' (two for a) and the iteration's.
    EXPECT_EQ(pNext->nGetRefCount(), pNext == a.get() ? 4 : 3);
    pNext->nRelease();
    ++nSeen;
  }
  EXPECT_EQ(nSeen, 2);

  // Removed: it lives on with its holder but no longer reads the registry.
  registry.RemoveDataFile(first.get());
  registry.RemoveDataFile(first.get());  // nothing there any more
  EXPECT_EQ(registry.nGetDataFileCount(), 1);
  EXPECT_EQ(a->pGetRegistry(), nullptr);
  EXPECT_EQ(std::u16string(a->pszGetReportName()), u"Orders");
  // The registry's reference is gone; the two left belong to a and again.
  EXPECT_EQ(a->nGetRefCount(), 2);
  EXPECT_EQ(registry.pFindDataFile(first.get()), nullptr);
}

TEST_F(DataFileRegistryTest, ADataFileThatCannotBeMadeLeavesTheOutOfMemoryError) {
  m_pDriver->bFailDataFiles = true;
  CTestHostFile file(1, 1);
  CErrorStatus status;
  int32_t bCreated = -1;
  // A null table descriptor is enough here, as the factory fails before it would use it.
  EXPECT_EQ(Registry().pGetDataFile(file.get(), nullptr, nullptr, &bCreated, &status), nullptr);
  EXPECT_EQ(bCreated, 0);
  EXPECT_EQ(status.nGetCurrentErrorId(), kOutOfMemory);
  // The failed creation must leave no empty entry under the context, or a later lookup would find
  // it.
  EXPECT_EQ(Registry().nGetDataFileCount(), 0);
}

// Every row is applied to the same registry, so the values add up from row to row: "orders" sets
// Orders and ORDERS to 5 and leaves Order at its initial 1, then "ORDER" sets only Order to 6. The
// whole name has to match, not a prefix.
TEST_F(DataFileRegistryTest, FileOptionsMatchFileNamesWithoutCaseAndAreAlwaysKept) {
  CDataFileRegistry &registry = Registry();
  CTestHostFile f1(1, 1), f2(1, 2), f3(1, 3);
  CWatchedDataFile *pOrders = Add(registry, f1, u"Orders");
  CWatchedDataFile *pOrdersToo = Add(registry, f2, u"ORDERS");
  CWatchedDataFile *pOther = Add(registry, f3, u"Order");
  struct Case {
    const char16_t *pszName;
    int32_t nValue;
    int32_t nOrders, nOrdersToo, nOther;  // owner data afterwards
  };
  const Case kCases[] = {
      {u"orders", 5, 5, 5, 1},
      {u"ORDER", 6, 5, 5, 6},
      {u"Nothing", 7, 5, 5, 6},  // no match: only the option value changes
  };
  for (const Case &c : kCases) {
    EXPECT_EQ(registry.bSetFileOption(c.pszName, c.nValue), 1);
    EXPECT_EQ(registry.nGetOptionValue(), c.nValue);
    EXPECT_EQ(pOrders->nGetOwnerData(), c.nOrders);
    EXPECT_EQ(pOrdersToo->nGetOwnerData(), c.nOrdersToo);
    EXPECT_EQ(pOther->nGetOwnerData(), c.nOther);
  }
}

TEST_F(DataFileRegistryTest, CloseAllClosesOpenDataFilesBeforeLettingThemGo) {
  CDataFileRegistry &registry = Registry();
  CTestHostFile f1(1, 1), f2(1, 2);
  Add(registry, f1)->MarkOpen();
  CWatchedDataFile *pClosed = Add(registry, f2);
  // Adds a second reference, so this data file survives CloseAll and can be examined. It also
  // explains the single entry in ends below: only the open one is destroyed.
  const DataFilePtr kept(pClosed);  // a holder outside the registry
  registry.CloseAll();
  EXPECT_EQ(registry.nGetDataFileCount(), 0);
  ASSERT_EQ(CWatchedDataFile::ends.size(), 1u);
  EXPECT_EQ(CWatchedDataFile::ends[0].nCloses, 1) << "closed before its release";
  EXPECT_FALSE(CWatchedDataFile::ends[0].bWasOpen);
  EXPECT_EQ(pClosed->nCloses(), 0) << "a file that is not open is not closed";
  EXPECT_EQ(pClosed->pGetRegistry(), nullptr);
}

TEST_F(DataFileRegistryTest, ADataFileThatOutlivesItsRegistryReportsUnderItsOwnName) {
  // A data-access object may hold a data file longer than the registry; the
  // registry's text must not be read after the registry is gone.
  CTestHostFile file(1, 1);
  Registry().SetText(u"Registry text");
  // Add keeps no reference for the caller, so this holder's own one is what carries the data file
  // past the registry's end.
  const DataFilePtr held(Add(Registry(), file, u"Orders"));
  EXPECT_EQ(std::u16string(held->pszGetReportName()), u"Registry text");
  m_registry.reset();
  // The registry must cut the back-pointer as it goes; otherwise the name lookup on the next line
  // would read freed memory.
  EXPECT_EQ(held->pGetRegistry(), nullptr);
  EXPECT_EQ(std::u16string(held->pszGetReportName()), u"Orders");
}

// ---- Copies through the translator ----

class DataFileRegistryCopy : public DataFileRegistryTest {
 protected:
  // Source registry: data files under contexts 1, 2 and 3, option 4, a text.
  void SetUp() override {
    DataFileRegistryTest::SetUp();
    CDataFileRegistry &source = Registry();
    for (int32_t n = 1; n <= 3; ++n) {
      CTestHostFile file(5, n);
      // Filed under context n of file 5, with the tables A, B and C in that order.
      m_apSource[n] = Add(source, file, n == 1 ? u"A" : n == 2 ? u"B" : u"C");
    }
    // No data file is called "none", so only the registry's option value becomes 4 and the data
    // files keep theirs. Tests can then tell a copied 4 from a new registry's 1.
    source.bSetFileOption(u"none", 4);
    source.SetText(u"Source text");
    source.SetFileId(5);
  }
  void TearDown() override {
    // The map is keyed on the source objects' addresses, so it is emptied before the base TearDown
    // lets those objects go.
    m_map.RemoveAll(7);
    DataFileRegistryTest::TearDown();
  }
  // The source is whole: the same three data files, still its own.
  void ExpectSourceWhole() {
    // Compares pointers, not contents: a failed or finished copy must neither swap a source data
    // file for another nor turn its back-pointer to the clone.
    CDataFileRegistry &source = Registry();
    EXPECT_EQ(source.nGetDataFileCount(), 3);
    for (int32_t n = 1; n <= 3; ++n) {
      EXPECT_EQ(pAt(source, 5, n), m_apSource[n]) << n;
      EXPECT_EQ(m_apSource[n]->pGetRegistry(), static_cast<IDataFileRegistryText *>(&source)) << n;
    }
  }
  // The result carries no reference for the caller; wrap it in a RegistryPtr, which adds the first
  // one.
  CDataFileRegistry *pCloneSource(CTestHostTranslator &translator) {
    return Registry().pClone(translator.get(), 0, &m_map, 0, 0);
  }

  // Indexed by context identifier 1 to 3, so index 0 stays null. The pointers are borrowed from
  // the source registry.
  CWatchedDataFile *m_apSource[4] = {};
  // Leads from an original's address to its copy. It holds no references, so an entry whose copy
  // has been destroyed would dangle.
  CHashMap m_map{215, &CPtrMap::bPointersDiffer, &CPtrMap::HashIdentity};
};

TEST_F(DataFileRegistryCopy, ACloneHoldsCopiesUnderTheTranslatedContextsAndTheOptionValue) {
  CTestHostTranslator translator;
  translator.Map(1, 10).Map(2, 20);  // 3 refused
  const RegistryPtr clone(pCloneSource(translator));
  ASSERT_TRUE(clone);
  // One question per source data file, the refused context 3 included. A refusal skips that data
  // file and does not fail the clone.
  EXPECT_EQ(translator.nCalls(), 3);
  EXPECT_EQ(clone->nGetDataFileCount(), 2);
  EXPECT_EQ(clone->nGetOptionValue(), 4);
  EXPECT_EQ(clone->nGetFileId(), -1) << "the driver registers it";
  EXPECT_TRUE(clone->sGetText().bIsEmpty());
  EXPECT_EQ(pFindClone(&m_map, &Registry()), clone.get());
  for (auto [nOld, nNew] : {std::pair{1, 10}, std::pair{2, 20}}) {
    // The file identifier 0 is not the source's 5, yet the copy is found: inside a registry the
    // context alone selects the data file.
    CDataFile *pCopy = pAt(*clone, 0, nNew);
    ASSERT_NE(pCopy, nullptr) << nNew;
    EXPECT_NE(pCopy, m_apSource[nOld]);
    EXPECT_EQ(pFindClone(&m_map, m_apSource[nOld]), pCopy);
    EXPECT_EQ(pCopy->pGetRegistry(), static_cast<IDataFileRegistryText *>(clone.get()));
    EXPECT_EQ(std::u16string(pCopy->pszGetFileName()), nOld == 1 ? u"A" : u"B");
  }
  EXPECT_EQ(pAt(*clone, 0, 3), nullptr);
  ExpectSourceWhole();
}

TEST_F(DataFileRegistryCopy, ATranslatorThatRefusesEverythingGivesAnEmptyCloneWithTheOptionValue) {
  CTestHostTranslator translator;
  const RegistryPtr clone(pCloneSource(translator));
  ASSERT_TRUE(clone);
  EXPECT_EQ(clone->nGetDataFileCount(), 0);
  EXPECT_EQ(clone->nGetOptionValue(), 4);
  ExpectSourceWhole();
}

TEST_F(DataFileRegistryCopy, ACopyAlreadyInTheCloneMapIsTakenNotMadeAgain) {
  const DataFilePtr known(new CDataFile);
  // Stands for a copy made earlier in the same operation, so that objects reached by two paths
  // still end up with a single copy.
  RecordClonePair(&m_map, m_apSource[2], known.get());
  CTestHostTranslator translator;
  translator.Map(2, 8);
  const RegistryPtr clone(pCloneSource(translator));
  ASSERT_TRUE(clone);
  EXPECT_EQ(pAt(*clone, 0, 8), known.get());
  // One reference from this test and one from the clone; the map adds none.
  EXPECT_EQ(known->nGetRefCount(), 2);
}

TEST_F(DataFileRegistryCopy, AFailedDataFileCopyFailsTheWholeCloneAndLeavesNothing) {
  // A copy that answers null or throws; a false copy of the data file
  // itself answers null from its clone.
  for (CWatchedDataFile::ECopy eCopy : {CWatchedDataFile::kAnswersNull, CWatchedDataFile::kThrows}) {
    m_apSource[3]->m_eCopy = eCopy;
    CTestHostTranslator translator;
    // All three contexts are accepted, so the other two data files can already have been copied
    // when the third fails. Those copies must go as well.
    translator.Map(1, 1).Map(2, 2).Map(3, 3);
    EXPECT_EQ(pCloneSource(translator), nullptr) << eCopy;
    // A pair left behind would point to a clone that no longer exists.
    EXPECT_EQ(pFindClone(&m_map, &Registry()), nullptr) << eCopy;
    ExpectSourceWhole();
    m_map.RemoveAll(7);
  }
}

TEST_F(DataFileRegistryCopy, CopyingIntoARegistryThatHoldsDataFilesReplacesOnlyTheContextsItCopies) {
  RegistryPtr target(new CDataFileRegistry);
  CTestHostFile f1(9, 1), f2(9, 2);
  CWatchedDataFile *pKept = Add(*target, f1);
  CWatchedDataFile *pReplaced = Add(*target, f2);
  const DataFilePtr replacedHolder(pReplaced);  // lives on after its replacement
  target->SetText(u"Target text");
  CTestHostTranslator translator;
  // The target starts with contexts 1 and 2. Source 1 goes to 2 and replaces what is there, source
  // 2 goes to 3 and is added, source 3 is refused, which leaves 1, 2 and 3.
  translator.Map(1, 2).Map(2, 3);
  ASSERT_TRUE(target->bCopyFrom(&Registry(), translator.get(), 0, &m_map, 0, 0));
  EXPECT_EQ(target->nGetDataFileCount(), 3);
  EXPECT_EQ(pAt(*target, 9, 1), pKept);
  EXPECT_EQ(pAt(*target, 9, 2), pFindClone(&m_map, m_apSource[1]));
  EXPECT_EQ(pAt(*target, 9, 3), pFindClone(&m_map, m_apSource[2]));
  EXPECT_EQ(pReplaced->pGetRegistry(), nullptr) << "the replaced data file was let go";
  EXPECT_EQ(pReplaced->nGetRefCount(), 1);
  EXPECT_EQ(target->nGetOptionValue(), 4);
  EXPECT_EQ(std::u16string(target->sGetText().pszGet()), u"Target text") << "the target keeps its own text";

  // A failing copy changes nothing.
  m_map.RemoveAll(7);
  // This failure is reached only because the map was emptied first. With the old pair still
  // recorded, the earlier copy would be taken and pClone not called.
  m_apSource[2]->m_eCopy = CWatchedDataFile::kThrows;
  translator.Map(1, 5);
  EXPECT_FALSE(target->bCopyFrom(&Registry(), translator.get(), 0, &m_map, 0, 0));
  EXPECT_EQ(target->nGetDataFileCount(), 3);
  EXPECT_EQ(pAt(*target, 9, 1), pKept);
  // Context 5 is new to the target, so a copy put in place before the failure would show here.
  EXPECT_EQ(pAt(*target, 9, 5), nullptr);
  EXPECT_EQ(pFindClone(&m_map, &Registry()), nullptr);
}

TEST_F(DataFileRegistryCopy, AllocationFaultsDuringACloneLeaveTheSourceWholeAndLeakNothing) {
  CTestHostTranslator translator;
  translator.Map(1, 11).Map(2, 12).Map(3, 13);
  const long nRuns = nSweepFaults<ModuleAllocationFaults>([&](TFaultRun<ModuleAllocationFaults> &run) {
    // A fresh map for each run, built outside the armed call, so that pairs from a failed run
    // can't supply copies to the next one and its own construction meets no fault.
    CHashMap map(215, &CPtrMap::bPointersDiffer, &CPtrMap::HashIdentity);
    const RegistryPtr clone(run.Armed([&] { return Registry().pClone(translator.get(), 0, &map, 0, 0); }));
    ExpectSourceWhole();
    // A fault must surface as a null clone, not as one with fewer data files. Answering false
    // tells the sweep that this run did not complete.
    if (!clone) {
      EXPECT_EQ(pFindClone(&map, &Registry()), nullptr);
      return false;
    }
    EXPECT_EQ(clone->nGetDataFileCount(), 3);
    return true;
  });
  EXPECT_GT(nRuns, 3) << "the copies of all three data files met faults";
}

TEST_F(DataFileRegistryCopy, AllocationFaultsDuringACopyIntoAFilledRegistryChangeNothing) {
  CTestHostTranslator translator;
  translator.Map(1, 1).Map(2, 20).Map(3, 30);
  RegistryPtr target(new CDataFileRegistry);
  CTestHostFile f1(9, 1), f2(9, 2);
  CWatchedDataFile *pFirst = Add(*target, f1);
  CWatchedDataFile *pSecond = Add(*target, f2);
  const long nRuns = nSweepFaults<ModuleAllocationFaults>([&](TFaultRun<ModuleAllocationFaults> &run) {
    CHashMap map(215, &CPtrMap::bPointersDiffer, &CPtrMap::HashIdentity);
    const bool bDone = run.Armed([&] { return target->bCopyFrom(&Registry(), translator.get(), 0, &map, 0, 0); });
    ExpectSourceWhole();
    // pFirst and pSecond are read only on this branch. On success context 1 gets a copy in place
    // of pFirst, whose only reference was the target's.
    if (!bDone) {
      EXPECT_EQ(target->nGetDataFileCount(), 2);
      EXPECT_EQ(pAt(*target, 9, 1), pFirst);
      EXPECT_EQ(pAt(*target, 9, 2), pSecond);
      EXPECT_EQ(pFirst->pGetRegistry(), static_cast<IDataFileRegistryText *>(target.get()));
      // Still the initial 1: the source's 4 may be taken over only once all copies have succeeded.
      EXPECT_EQ(target->nGetOptionValue(), 1);
      return false;
    }
    // Context 1 is replaced, 20 and 30 are added, and 2 stays as it was, which makes four.
    EXPECT_EQ(target->nGetDataFileCount(), 4);
    return true;
  });
  EXPECT_GT(nRuns, 3);
}

// ---- The driver's file-registry map and slots ----

TEST_F(DataFileRegistryTest, TheDriverKeepsOneRegistryPerFileIdentifier) {
  CTestHostFile file(3, 1);
  // Same file identifier but another context: the driver's map goes by file, and the context
  // matters only inside the registry.
  CTestHostFile sameFile(3, 2);
  CTestHostFile otherFile(4, 1);
  int32_t bCreated = -1;
  const RegistryPtr made = RegistryPtr::Adopt(m_pDriver->pGetFileRegistry(file.get(), &bCreated, nullptr));
  ASSERT_TRUE(made);
  EXPECT_EQ(bCreated, 1);
  EXPECT_EQ(made->nGetFileId(), 3);
  EXPECT_EQ(made->nGetRefCount(), 2) << "the map's and the caller's";
  const RegistryPtr found = RegistryPtr::Adopt(m_pDriver->pGetFileRegistry(sameFile.get(), &bCreated, nullptr));
  EXPECT_EQ(found.get(), made.get());
  EXPECT_EQ(bCreated, 0);
  const RegistryPtr other = RegistryPtr::Adopt(m_pDriver->pGetFileRegistry(otherFile.get(), &bCreated, nullptr));
  EXPECT_NE(other.get(), made.get());
  EXPECT_EQ(m_pDriver->nGetFileRegistryCount(), 2);
}

TEST_F(DataFileRegistryTest, ReleasingARegistryKeepsItWhileItHoldsADataFile) {
  CTestHostFile file(3, 1);
  CDataFileRegistry *pRegistry = m_pDriver->pGetFileRegistry(file.get(), nullptr, nullptr);
  ASSERT_NE(pRegistry, nullptr);
  Add(*pRegistry, file);
  // The count is now 3: the map's, the one returned above and this one. The first release leaves 2
  // and the registry stays registered.
  pRegistry->AddRef();
  EXPECT_EQ(m_pDriver->nReleaseFileRegistry(file.get(), pRegistry), 2);
  EXPECT_EQ(pRegistered(3), pRegistry);
  pRegistry->RemoveDataFile(file.get());
  // The second release leaves just the map's reference. With no data file left the map drops its
  // entry too, so the answer is 0 and pRegistry must not be used again.
  EXPECT_EQ(m_pDriver->nReleaseFileRegistry(file.get(), pRegistry), 0);
  EXPECT_EQ(pRegistered(3), nullptr);
  EXPECT_EQ(m_pDriver->nGetFileRegistryCount(), 0);
}

TEST_F(DataFileRegistryTest, ARegistryThatCannotBeMadeLeavesTheOutOfMemoryError) {
  m_pDriver->bFailRegistries = true;
  CTestHostFile file(3, 1);
  CErrorStatus status;
  int32_t bCreated = -1;
  EXPECT_EQ(m_pDriver->pGetFileRegistry(file.get(), &bCreated, &status), nullptr);
  EXPECT_EQ(bCreated, 0);
  EXPECT_EQ(status.nGetCurrentErrorId(), kOutOfMemory);
  // Slot 31 hands it over.
  EXPECT_EQ(m_pDriver->bSetFileText(file.get(), u"Text", m_ppCell), 0);
  EXPECT_EQ(ReadHostErrorCell(0).nErrorId, kOutOfMemory);
  EXPECT_EQ(m_pDriver->nGetFileRegistryCount(), 0);
}

TEST_F(DataFileRegistryTest, SetFileTextMakesTheRegistryWhenMissingAndItNamesItsDataFiles) {
  CTestHostFile file(3, 1);
  EXPECT_EQ(m_pDriver->bSetFileText(file.get(), u"First", m_ppCell), 1);
  CDataFileRegistry *pRegistry = pRegistered(3);
  ASSERT_NE(pRegistry, nullptr) << "kept without data files";
  // Only the map's reference is left, so setting a text gave back its own without removing the
  // still empty registry.
  EXPECT_EQ(pRegistry->nGetRefCount(), 1);
  CWatchedDataFile *pDataFile = Add(*pRegistry, file, u"T");
  EXPECT_EQ(m_pDriver->bSetFileText(file.get(), u"Second", m_ppCell), 1);
  EXPECT_EQ(pRegistered(3), pRegistry);
  EXPECT_EQ(std::u16string(pDataFile->pszGetReportName()), u"Second");
}

TEST_F(DataFileRegistryTest, CloseDataFilesClosesTheFilesRegistryAndForgetsIt) {
  CTestHostFile file(3, 1);
  CTestHostFile unknown(4, 1);
  EXPECT_EQ(m_pDriver->bCloseDataFiles(unknown.get(), 0), 0);
  CDataFileRegistry *pRegistry = m_pDriver->pGetFileRegistry(file.get(), nullptr, nullptr);
  Add(*pRegistry, file)->MarkOpen();
  // Leaves the map as the only holder, so that closing really destroys the registry and its data
  // file, which then appears in ends.
  pRegistry->nRelease();
  EXPECT_EQ(m_pDriver->bCloseDataFiles(file.get(), 0), 1);
  ASSERT_EQ(CWatchedDataFile::ends.size(), 1u);
  EXPECT_EQ(CWatchedDataFile::ends[0].nCloses, 1);
  EXPECT_EQ(pRegistered(3), nullptr);
  EXPECT_EQ(m_pDriver->bCloseDataFiles(file.get(), 0), 0);
}

// The source registry is held twice here, by the fixture and by the driver's map under identifier
// 5. The driver's clone call takes no clone map, so m_map plays no part in these tests.
class DriverFileRegistryClone : public DataFileRegistryCopy {
 protected:
  void SetUp() override {
    DataFileRegistryCopy::SetUp();
    CTestHostFile source(5, 0);
    m_pDriver->RegisterFileRegistry(source.get(), &Registry());
  }
  int32_t Clone(CTestHostTranslator &translator, int32_t nSourceId, int32_t nTargetId) {
    CTestHostFile source(nSourceId, 0);
    CTestHostFile target(nTargetId, 0);
    return m_pDriver->bCloneFileRegistry(translator.get(), source.get(), target.get(), 0, 0);
  }
};

TEST_F(DriverFileRegistryClone, ATargetWithoutRegistryGetsTheCloneRegistered) {
  CTestHostTranslator translator;
  // Only context 2 is accepted, so the clone holds one data file, under context 7.
  translator.Map(2, 7);
  EXPECT_EQ(Clone(translator, 5, 6), 1);
  CDataFileRegistry *pClone = pRegistered(6);
  ASSERT_NE(pClone, nullptr);
  EXPECT_NE(pClone, &Registry());
  EXPECT_EQ(pClone->nGetFileId(), 6);
  EXPECT_EQ(pClone->nGetRefCount(), 1) << "only the map holds it";
  EXPECT_EQ(pClone->nGetDataFileCount(), 1);
  EXPECT_NE(pAt(*pClone, 6, 7), nullptr);
  EXPECT_EQ(Registry().nGetRefCount(), 2) << "the lookup's reference on the source was given back";
  ExpectSourceWhole();
}

TEST_F(DriverFileRegistryClone, ASourceWithoutRegistryGivesTheTargetAnEmptyOne) {
  CTestHostTranslator translator;
  EXPECT_EQ(Clone(translator, 8, 6), 1);
  CDataFileRegistry *pMade = pRegistered(6);
  ASSERT_NE(pMade, nullptr);
  EXPECT_EQ(pMade->nGetDataFileCount(), 0);
  EXPECT_EQ(pMade->nGetRefCount(), 1);
  // Again: the target keeps the registry it has.
  EXPECT_EQ(Clone(translator, 8, 6), 1);
  EXPECT_EQ(pRegistered(6), pMade);
  // Identifiers 5 and 6. Asking for the unknown source 8 must not create an entry for it.
  EXPECT_EQ(m_pDriver->nGetFileRegistryCount(), 2);
  EXPECT_EQ(translator.nCalls(), 0);
}

TEST_F(DriverFileRegistryClone, ATargetWithARegistryTakesTheCopiesIntoIt) {
  // Whether empty or holding data files, the target's registry stays the one
  // registered: a second entry under its identifier would never be found.
  CTestHostFile targetFile(6, 1);
  EXPECT_EQ(m_pDriver->bSetFileText(targetFile.get(), u"Target", m_ppCell), 1);
  CDataFileRegistry *pTarget = pRegistered(6);
  CTestHostTranslator translator;
  translator.Map(1, 2);
  EXPECT_EQ(Clone(translator, 5, 6), 1);
  EXPECT_EQ(pRegistered(6), pTarget);
  EXPECT_EQ(m_pDriver->nGetFileRegistryCount(), 2);
  EXPECT_EQ(pTarget->nGetDataFileCount(), 1);
  EXPECT_EQ(std::u16string(pTarget->sGetText().pszGet()), u"Target");
  // The earlier mapping of 1 to 2 still applies, so the second clone replaces the data file under
  // 2 and adds one under 3: two in all, not three.
  translator.Map(2, 3);
  EXPECT_EQ(Clone(translator, 5, 6), 1);
  EXPECT_EQ(pRegistered(6), pTarget);
  EXPECT_EQ(pTarget->nGetDataFileCount(), 2);
  EXPECT_EQ(pTarget->nGetOptionValue(), 4);
}

TEST_F(DriverFileRegistryClone, AFailedCloneAnswers0AndRegistersNothing) {
  m_apSource[1]->m_eCopy = CWatchedDataFile::kAnswersNull;
  CTestHostTranslator translator;
  translator.Map(1, 1);
  EXPECT_EQ(Clone(translator, 5, 6), 0);
  EXPECT_EQ(pRegistered(6), nullptr);
  // The failing path has to give back the lookup's reference too; the fixture's and the map's
  // remain.
  EXPECT_EQ(Registry().nGetRefCount(), 2);
  ExpectSourceWhole();
}

// A data file uses its connection until it is destroyed, so the driver must empty the file
// registries before the connection registry. In the other order bCnxRegistered would be recorded
// as false.
TEST_F(DataFileRegistryTest, ClearingReleasesFileRegistriesWhileConnectionsAreStillRegistered) {
  CFakeCnxDesc desc;
  ASSERT_EQ(m_pDriver->bOpenConnection(&desc, m_ppCell), 1);
  CCnxLookupRef cnx(*m_pDriver, m_pDriver->pGetCnx(&desc));
  CTestHostFile file(3, 1);
  CDataFileRegistry *pRegistry = m_pDriver->pGetFileRegistry(file.get(), nullptr, nullptr);
  TablePtr table = MakeTable(u"T");
  // Gives back the caller's reference at once. A reference kept here would let the data file
  // outlive ClearRegistries, and ends would stay empty.
  DataFilePtr::Adopt(pRegistry->pGetDataFile(file.get(), cnx.get(), table.get(), nullptr, nullptr)).reset();
  pRegistry->nRelease();
  cnx.reset();
  m_pDriver->ClearRegistries();
  ASSERT_EQ(CWatchedDataFile::ends.size(), 1u);
  EXPECT_TRUE(CWatchedDataFile::ends[0].bCnxRegistered);
  EXPECT_TRUE(CWatchedDataFile::ends[0].bCnxConnected);
  EXPECT_EQ(m_pDriver->nGetFileRegistryCount(), 0);
  EXPECT_EQ(m_pDriver->GetCnxRegistry().nGetCount(), 0);
}

TEST_F(DataFileRegistryTest, TheBaseFactoriesMakeARegistryAndADataFile) {
  // The qualified call bypasses the test driver's override and reaches the base factory itself.
  const RegistryPtr registry(m_pDriver->CDriver::pNewFileRegistry());
  ASSERT_TRUE(registry);
  EXPECT_EQ(registry->nGetFileId(), -1);
  EXPECT_EQ(registry->nGetOptionValue(), 1);
  EXPECT_EQ(registry->nGetDataFileCount(), 0);
  TablePtr table = MakeTable(u"Orders");
  const DataFilePtr dataFile(m_pDriver->CDriver::pNewDataFile(table.get(), nullptr, nullptr));
  ASSERT_TRUE(dataFile);
  // The 1 is the RefPtr's own reference, added to a new object by the plain constructor; Adopt
  // would be wrong for a factory's result.
  EXPECT_EQ(dataFile->nGetRefCount(), 1) << "made with count 0";
  EXPECT_EQ(dataFile->pGetDesc(), table.get());
  EXPECT_EQ(std::u16string(dataFile->pszGetFileName()), u"Orders");
}

}  // namespace
}  // namespace rurir::testing
