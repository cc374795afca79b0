// The driver library: the entry table and its fallbacks, loading by
// directory and by bare name, load and resolution failures, the entry check
// row by row, Debian's FreeTDS driver, and unloading at termination.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "foundation/ErrorStatus.h"
#include "foundation/PathUtils.h"
#include "foundation/TString.h"
#include "host/ModuleEntry.h"
#include "host/ModuleGlobals.h"
#include "platform/Memory.h"
#include "sqlaccess/Cnx.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcGuard.h"
#include "sqlserver/OdbcLibrary.h"
#include "support/DriverFaultSweep.h"
#include "support/FaultSweep.h"
#include "support/OdbcTest.h"
#include "support/ScriptedDriver.h"
#include "support/TestCnx.h"

namespace rurir {
namespace {

using testing::CScriptedDriver;
using testing::EScriptedSet;

// Widens each char to one UTF-16 unit without decoding, which is right for ASCII names and paths
// only.
std::u16string U16(const std::string &s) { return std::u16string(s.begin(), s.end()); }
std::string Narrow(const char16_t *psz) { return testing::COdbcTest::Narrow(psz); }
// Resolves symbolic links, so a library loaded through a link can be compared with its real file.
// The file must exist, otherwise canonical throws.
std::string Real(const std::string &sPath) { return std::filesystem::canonical(sPath).string(); }
// Keeps the final slash, as sGetDirectory does: "/tmp/x.so" gives "/tmp/". A name without a slash
// gives an empty string.
std::string DirOf(const std::string &sPath) { return sPath.substr(0, sPath.rfind('/') + 1); }

// Counts the slots that hold something other than their own fallback. 0 means an untouched table
// and kOdbcEntryCount a complete one; most tests below judge the table by this number.
int nProvided(const COdbcEntryTable &table) {
  int n = 0;
  for (int i = 0; i < kOdbcEntryCount; ++i) n += bHasOdbcEntry(table, i) ? 1 : 0;
  return n;
}

using OdbcLibraryTest = testing::COdbcTest;

// ---------------------------------------------------------------------------
// The table

TEST(OdbcEntryTable, StartsWithDistinctFallbacksInTableOrder) {
  // Holds before any library was loaded, so a call made too early reaches a fallback and not a
  // null pointer.
  EXPECT_EQ(nProvided(gOdbcEntryTable), 0);
  // The fallbacks must differ from one another, because each throws the name of its own function
  // and a slot counts as missing when it holds its own fallback.
  std::set<void *> fallbacks;
  std::set<std::string> names;
  for (int i = 0; i < kOdbcEntryCount; ++i) {
    fallbacks.insert(pGetOdbcEntry(gOdbcEntryTable, i));
    names.insert(OdbcEntryInfo(i).pszName);
  }
  EXPECT_EQ(fallbacks.size(), size_t(kOdbcEntryCount));
  EXPECT_EQ(names.size(), size_t(kOdbcEntryCount));
  // The first, the last and one enumerated position pin the order of the table, so that the kOdbc_
  // constants and the rows cannot drift apart unnoticed.
  EXPECT_STREQ(OdbcEntryInfo(0).pszName, "SQLAllocHandle");
  EXPECT_STREQ(OdbcEntryInfo(kOdbc_SQLBindCol).pszName, "SQLBindCol");
  EXPECT_STREQ(OdbcEntryInfo(kOdbcEntryCount - 1).pszName, "SQLRowCount");
  int nRequired = 0;
  // Only these ten are demanded while loading. Entries that have alternatives, or that can be done
  // without, are left to bCheckOdbcEntryPoints or to the fallback.
  for (int i = 0; i < kOdbcEntryCount; ++i) nRequired += OdbcEntryInfo(i).bRequired ? 1 : 0;
  EXPECT_EQ(nRequired, 10);
  EXPECT_FALSE(OdbcEntryInfo(kOdbc_SQLMoreResults).bRequired);
}

TEST(OdbcEntryTable, FallbacksThrowTheirFunctionsName) {
  struct Case {
    const char *pszName;
    // The lambdas capture nothing and so convert to plain function pointers. The null arguments do
    // no harm, as the fallback throws before anything could use them.
    void (*pfnCall)();
  } aCases[] = {
      {"SQLFetch", [] { gOdbcEntryTable.pfnSQLFetch(nullptr); }},
      {"SQLMoreResults", [] { gOdbcEntryTable.pfnSQLMoreResults(nullptr); }},
      {"SQLSetEnvAttrW", [] { gOdbcEntryTable.pfnSQLSetEnvAttrW(nullptr, 0, nullptr, 0); }},
      {"SQLAllocHandle", [] { gOdbcEntryTable.pfnSQLAllocHandle(1, nullptr, nullptr); }},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszName);
    try {
      c.pfnCall();
      // Reached only when the fallback returned. The exception is a CTString holding the bare
      // function name, the same form the guard turns into a driver fault further below.
      ADD_FAILURE() << "no throw";
    } catch (const CTString &sName) {
      EXPECT_EQ(Narrow(sName.pszGet()), c.pszName);
    }
  }
}

// ---------------------------------------------------------------------------
// Loading

TEST_F(OdbcLibraryTest, PathWithDirectoryLoadsFromThereAndPublishesTheTable) {
  CScriptedDriver driver(EScriptedSet::kAll);
  CErrorStatus status;
  ASSERT_TRUE(bLoadOdbcLibrary(&status, U16(driver.pszPath()).c_str()));
  EXPECT_TRUE(status.bIsEmpty());
  EXPECT_TRUE(bIsOdbcLibraryLoaded());
  // The directory is taken from the path as it was given, with its final slash, while
  // gsOdbcLibraryPath on the next line holds the path with links resolved.
  EXPECT_EQ(Narrow(gpclOdbcLibrary->sGetDirectory().pszGet()), DirOf(driver.pszPath()));
  EXPECT_EQ(Narrow(gsOdbcLibraryPath.pszGet()), Real(driver.pszPath()));
  EXPECT_EQ(nProvided(gOdbcEntryTable), kOdbcEntryCount);
  // The check runs after the load as a step of its own and must leave a complete table as it is.
  EXPECT_TRUE(bCheckOdbcEntryPoints(&status));
  // The table reaches the driver.
  SQLHANDLE hEnv = nullptr;
  EXPECT_EQ(OdbcAllocHandle(SQL_HANDLE_ENV, nullptr, &hEnv), SQL_SUCCESS);
  EXPECT_EQ(driver.nLiveHandles(SQL_HANDLE_ENV), 1);
  // The whole log is compared, so this also shows that neither the load nor the check allocated a
  // handle.
  EXPECT_EQ(driver.Log("SQLAllocHandle"), std::vector<std::string>{"SQLAllocHandle(1, null, ptr)"});
}

// A bare name is looked for beside the module's own code first (here the
// test executable), then through the loader's search.
TEST_F(OdbcLibraryTest, BareNameTriesTheOwnDirectoryThenTheLoaderSearch) {
  CScriptedDriver driver(EScriptedSet::kAll);
  CTString sOwn;
  // This is the file of the code that contains the loader, which in this test is the executable
  // itself.
  ASSERT_TRUE(bGetOwnModuleFileName(sOwn));
  const std::string sOwnDir = DirOf(Narrow(sOwn.pszGet()));
  // The process number keeps test processes that run at the same time in one directory from taking
  // each other's link.
  const std::string sName = "rurir-bare-" + std::to_string(getpid()) + ".dll";
  std::filesystem::create_symlink(driver.pszPath(), sOwnDir + sName);
  CErrorStatus status;
  const bool bLoaded = bLoadOdbcLibrary(&status, U16(sName).c_str());
  // Removed before the assertion, so that a failed load does not leave the link behind in the
  // build directory. The loaded library stays mapped without it.
  std::filesystem::remove(sOwnDir + sName);
  ASSERT_TRUE(bLoaded);
  EXPECT_EQ(Narrow(gpclOdbcLibrary->sGetDirectory().pszGet()), sOwnDir);
  EXPECT_EQ(Narrow(gsOdbcLibraryPath.pszGet()), Real(driver.pszPath()));
  // The second half must start without a library; otherwise the final check would see the driver
  // loaded here.
  UnloadOdbcLibrary();

  // Not beside the module: the loader finds the system's maths library,
  // which is no ODBC driver.
  CErrorStatus other;
  // The file is found and opened, so the failure comes from the missing entry points and has
  // another identifier than a library that cannot be loaded.
  EXPECT_FALSE(bLoadOdbcLibrary(&other, u"libm.so.6"));
  EXPECT_EQ(other.nGetErrorId(), kErrorOdbcEntryMissing);
  EXPECT_NE(UserMessage(other).find("SQLFreeStmt"), std::string::npos) << UserMessage(other);
  // Place 9.2 belongs to a missing entry; a library that cannot be opened reports 9.1.
  EXPECT_NE(DebugInfo(other).find("=9.2"), std::string::npos);
  EXPECT_FALSE(bIsOdbcLibraryLoaded());
}

// The same rule in a copied module: its own directory is the copy's, whatever
// handle the host passed in.
TEST_F(OdbcLibraryTest, BareNameIsFoundBesideACopiedModule) {
  CScriptedDriver driver(EScriptedSet::kAll);
  // The probe is copied into a temporary directory of the test and the driver linked beside it.
  // Only a search in the copy's own directory can then find the bare name.
  const std::string sCopy = testing::CopyIntoTempDir(testing::pszOdbcProbePath(), "librurir_probe.so");
  testing::LinkInTempDir("msodbcsql13.dll", driver.pszPath());
  // RTLD_LOCAL keeps the symbols of the probe out of the global scope, so the functions have to be
  // fetched from its handle with dlsym.
  void *hProbe = dlopen(sCopy.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(hProbe, nullptr) << dlerror();
  auto pfnLoad = reinterpret_cast<int (*)(const char16_t *, char16_t *, int)>(dlsym(hProbe, "OdbcProbeLoad"));
  auto pfnUnload = reinterpret_cast<void (*)()>(dlsym(hProbe, "OdbcProbeUnload"));
  ASSERT_NE(pfnLoad, nullptr);
  ASSERT_NE(pfnUnload, nullptr);
  EXPECT_EQ(dlsym(hProbe, "bLoadOdbcLibrary"), nullptr) << "the probe exports its two functions only";
  char16_t aDirectory[512];
  // The probe answers 0 for success and otherwise the error identifier, as the last line of the
  // test shows.
  EXPECT_EQ(pfnLoad(u"msodbcsql13.dll", aDirectory, 512), 0);
  EXPECT_EQ(Narrow(aDirectory), testing::TestTempDir() + "/");
  EXPECT_EQ(driver.Functions().size(), 0u) << "loading calls nothing";
  // The library was loaded by the code inside the probe, so it is unloaded there too and not
  // through the executable's UnloadOdbcLibrary.
  pfnUnload();
  // Nothing was linked under this name. The failure shows that the first success came from the
  // link and not from accepting whatever driver lies in the directory.
  EXPECT_EQ(pfnLoad(u"msodbcsql11.dll", aDirectory, 512), kErrorOdbcLibraryNotLoaded);
}

TEST_F(OdbcLibraryTest, LoadFailuresRaiseError27WithTheSystemPart) {
  const std::string sMissing = testing::TestTempDir() + "/no-such-driver.dll";
  // The shown name is what the user message must contain, and the system part is checked by
  // itself: a missing file gives 126 with a fixed text, a file that is no library gives 193 with
  // its path as the text.
  struct Case {
    std::u16string sName;
    std::string sShownName;
    uint32_t nSystemCode;
    std::string sSystemText;
  } aCases[] = {
      {U16(sMissing), sMissing, 126, "The specified module could not be found."},
      {U16(testing::pszNotALibraryPath()), testing::pszNotALibraryPath(), 193, testing::pszNotALibraryPath()},
      {u"", "msodbcsql13.dll", 126, "The specified module could not be found."},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.sShownName);
    CErrorStatus status;
    EXPECT_FALSE(bLoadOdbcLibrary(&status, c.sName.c_str()));
    EXPECT_FALSE(bIsOdbcLibraryLoaded());
    EXPECT_EQ(status.nGetErrorId(), kErrorOdbcLibraryNotLoaded);
    // The system's number does not go into the status code. It is kept in the error object, where
    // nGetSystemCode returns it.
    EXPECT_EQ(status.nGetCode(), 0);
    const std::string sMessage = UserMessage(status);
    EXPECT_NE(sMessage.find("SQL Server"), std::string::npos) << sMessage;
    EXPECT_NE(sMessage.find(c.sShownName), std::string::npos) << sMessage;
    EXPECT_NE(sMessage.find("(64 bits)"), std::string::npos) << sMessage;
    // Place 9.1 marks the attempt to open the library, before any entry was looked up.
    EXPECT_NE(DebugInfo(status).find("=9.1"), std::string::npos);
    EXPECT_EQ(status.pclGetError()->nGetSystemCode(), c.nSystemCode);
    EXPECT_EQ(Narrow(status.pclGetError()->pszGetSystemMessage()), c.sSystemText);
  }
}

TEST_F(OdbcLibraryTest, NullNameMeansTheDefaultName) {
  CErrorStatus status;
  EXPECT_FALSE(bLoadOdbcLibrary(&status, nullptr));
  EXPECT_NE(UserMessage(status).find("msodbcsql13.dll"), std::string::npos);
  CTString sName;
  // The library object exists even though the load failed, so it can still be asked for its
  // default name. Only a failure to create the object leaves the pointer null.
  gpclOdbcLibrary->GetDefaultLibraryName(sName);
  EXPECT_EQ(Narrow(sName.pszGet()), "msodbcsql13.dll");
}

// A library without a required entry used to stay loaded with a table mixed
// from two libraries; now it is freed and the table is left as it was.
TEST_F(OdbcLibraryTest, MissingRequiredEntryFreesTheLibraryAndLeavesTheTable) {
  // This driver opens normally but lacks SQLBindCol, so the failure comes after the file was
  // mapped, and there is something to free and a partly resolved table to discard.
  CScriptedDriver withoutBindCol(EScriptedSet::kNoBindCol);
  CErrorStatus status;
  EXPECT_FALSE(bLoadOdbcLibrary(&status, U16(withoutBindCol.pszPath()).c_str()));
  EXPECT_EQ(status.nGetErrorId(), kErrorOdbcEntryMissing);
  EXPECT_NE(UserMessage(status).find("SQLBindCol"), std::string::npos) << UserMessage(status);
  EXPECT_NE(DebugInfo(status).find("=9.2"), std::string::npos);
  EXPECT_FALSE(bIsOdbcLibraryLoaded());
  // The entries that were found must not show up in the global table; it is published as a whole
  // or not touched.
  EXPECT_EQ(nProvided(gOdbcEntryTable), 0);
  EXPECT_TRUE(gsOdbcLibraryPath.bIsEmpty());

  // A usable library published first stays, whole, through a later failure.
  CScriptedDriver all(EScriptedSet::kAll);
  ASSERT_TRUE(bLoadOdbcLibrary(&status, U16(all.pszPath()).c_str()));
  const platform::ModuleHandle hAll = gpclOdbcLibrary->hGetModule();
  // A copy by value, so the comparison below can notice a change in any single slot and not just a
  // different number of entries.
  const COdbcEntryTable published = gOdbcEntryTable;
  // Two ways to fail: a library that opens but lacks a required entry, and a file that does not
  // exist. Neither may disturb the driver already published.
  for (const std::string &sOther : {std::string(withoutBindCol.pszPath()), testing::TestTempDir() + "/absent.dll"}) {
    SCOPED_TRACE(sOther);
    CErrorStatus again;
    EXPECT_FALSE(bLoadOdbcLibrary(&again, U16(sOther).c_str()));
    // The same module handle shows that the first library was neither replaced nor loaded again.
    EXPECT_EQ(gpclOdbcLibrary->hGetModule(), hAll);
    for (int i = 0; i < kOdbcEntryCount; ++i)
      EXPECT_EQ(pGetOdbcEntry(gOdbcEntryTable, i), pGetOdbcEntry(published, i)) << OdbcEntryInfo(i).pszName;
    EXPECT_EQ(Narrow(gsOdbcLibraryPath.pszGet()), Real(all.pszPath()));
  }
}

TEST_F(OdbcLibraryTest, MissingOptionalEntryFaultsUnderTheGuard) {
  CScriptedDriver driver(EScriptedSet::kNoMoreResults);
  CErrorStatus status;
  // SQLMoreResults is optional, so neither the load nor the check complains. Its absence shows
  // only when the function is called.
  ASSERT_TRUE(bLoadOdbcLibrary(&status, U16(driver.pszPath()).c_str()));
  ASSERT_TRUE(bCheckOdbcEntryPoints(&status));
  EXPECT_FALSE(bHasOdbcEntry(kOdbc_SQLMoreResults));
  EXPECT_EQ(nProvided(gOdbcEntryTable), kOdbcEntryCount - 1);
  try {
    // Called without the guard, the fallback's exception reaches the caller directly. Product code
    // must therefore wrap such calls in nGuardOdbcCall.
    OdbcMoreResults(nullptr);
    ADD_FAILURE() << "no throw";
  } catch (const CTString &sName) {
    EXPECT_EQ(Narrow(sName.pszGet()), "SQLMoreResults");
  }
  testing::CTestCnxDesc desc;
  desc.Text(kTestCnxDescDataSource, u"srv");
  RefPtr<testing::CTestCnx> pCnx(new testing::CTestCnx(u"cnx", desc.get()));
  // Shows that the unguarded throw above left the flag alone; it is the guard that sets it.
  EXPECT_EQ(gbOdbcDriverFaulted, 0);
  // The guard catches the name, records the error with the given place and call text and returns a
  // result that bOdbcCallFaulted recognises. A missing entry is thus treated like a driver that
  // faulted.
  const int32_t nResult = nGuardOdbcCall(&status, pCnx.get(), {140, 7}, u"SQLMoreResults( m_hStmt )",
                                         [] { return OdbcMoreResults(nullptr); });
  EXPECT_TRUE(bOdbcCallFaulted(nResult));
  EXPECT_EQ(gbOdbcDriverFaulted, 1);
  EXPECT_EQ(status.nGetErrorId(), kErrorOdbcDriverFault);
  EXPECT_NE(UserMessage(status).find("SQL Server"), std::string::npos);
  const std::string sDebug = DebugInfo(status);
  EXPECT_NE(sDebug.find("=140.7"), std::string::npos) << sDebug;
  // The debugging line shows the text passed to the guard, arguments included, and not the bare
  // name the fallback threw.
  EXPECT_NE(sDebug.find("Call: SQLMoreResults( m_hStmt )"), std::string::npos) << sDebug;
}

// ---------------------------------------------------------------------------
// The entry check

void ProvideAll() {
  // Any address but the entry's own fallback counts as provided.
  static int nMarker;
  // The check only compares addresses and calls nothing, so the address of a variable will do. It
  // is no function, and the table must not be called through until it is reset.
  for (int i = 0; i < kOdbcEntryCount; ++i) SetOdbcEntry(gOdbcEntryTable, i, &nMarker);
}

// Puts an entry's own fallback back into its slot, which is exactly what bHasOdbcEntry regards as
// missing.
void Remove(std::initializer_list<int> entries) {
  for (int nEntry : entries) SetOdbcEntry(gOdbcEntryTable, nEntry, pGetOdbcEntry(OdbcFallbackTable(), nEntry));
}

TEST_F(OdbcLibraryTest, EntryCheckFailsEachRowWithItsName) {
  struct Case {
    // All of these are taken out together. Where several entries can do the same job, the row
    // removes enough of them that no complete alternative is left.
    std::initializer_list<int> missing;
    // For a group of alternatives the message names one form: with SQLAllocHandle and SQLAllocStmt
    // both gone it asks for SQLAllocHandle.
    const char *pszName;
  } aCases[] = {
      {{kOdbc_SQLFreeStmt}, "SQLFreeStmt"},
      {{kOdbc_SQLNumResultCols}, "SQLNumResultCols"},
      {{kOdbc_SQLDriverConnect, kOdbc_SQLDriverConnectW, kOdbc_SQLConnect, kOdbc_SQLConnectW}, "SQLDriverConnect"},
      {{kOdbc_SQLExecDirect, kOdbc_SQLExecDirectW}, "SQLExecDirect"},
      {{kOdbc_SQLExecute}, "SQLExecute"},
      {{kOdbc_SQLPrepare, kOdbc_SQLPrepareW}, "SQLPrepare"},
      {{kOdbc_SQLFetch}, "SQLFetch"},
      {{kOdbc_SQLGetData}, "SQLGetData"},
      {{kOdbc_SQLAllocHandle, kOdbc_SQLAllocEnv}, "SQLAllocHandle"},
      {{kOdbc_SQLAllocHandle, kOdbc_SQLAllocStmt}, "SQLAllocHandle"},
      {{kOdbc_SQLFreeHandle, kOdbc_SQLFreeConnect}, "SQLFreeHandle"},
      {{kOdbc_SQLDisconnect}, "SQLDisconnect"},
      {{kOdbc_SQLBindCol}, "SQLBindCol"},
      {{kOdbc_SQLBindParameter}, "SQLBindParameter"},
      {{kOdbc_SQLParamData}, "SQLParamData"},
      {{kOdbc_SQLPutData}, "SQLPutData"},
      {{kOdbc_SQLEndTran, kOdbc_SQLTransact}, "SQLEndTran"},
      {{kOdbc_SQLTables, kOdbc_SQLTablesW}, "SQLTables"},
      {{kOdbc_SQLColumns, kOdbc_SQLColumnsW}, "SQLColumns"},
      {{kOdbc_SQLProcedures, kOdbc_SQLProceduresW}, "SQLProcedures"},
      {{kOdbc_SQLForeignKeys, kOdbc_SQLForeignKeysW}, "SQLForeignKeys"},
      {{kOdbc_SQLStatistics, kOdbc_SQLStatisticsW}, "SQLStatistics"},
      {{kOdbc_SQLGetConnectAttr, kOdbc_SQLGetConnectAttrW, kOdbc_SQLGetConnectOption, kOdbc_SQLGetConnectOptionW},
       "SQLGetConnectAttr"},
      {{kOdbc_SQLSetConnectAttr, kOdbc_SQLSetConnectAttrW, kOdbc_SQLSetConnectOption, kOdbc_SQLSetConnectOptionW},
       "SQLSetConnectAttr"},
      {{kOdbc_SQLGetInfo, kOdbc_SQLGetInfoW}, "SQLGetInfo"},
      {{kOdbc_SQLColAttribute, kOdbc_SQLColAttributeW, kOdbc_SQLColAttributes, kOdbc_SQLColAttributesW},
       "SQLColAttribute"},
      {{kOdbc_SQLDescribeCol, kOdbc_SQLDescribeColW}, "SQLDescribeCol"},
      {{kOdbc_SQLGetDiagRec, kOdbc_SQLGetDiagRecW, kOdbc_SQLError, kOdbc_SQLErrorW}, "SQLGetDiagRec"},
      // Earlier rows win.
      {{kOdbc_SQLGetData, kOdbc_SQLFetch}, "SQLFetch"},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszName);
    // Needed in each round, because the failed check of the round before has put the table back to
    // the fallbacks.
    ProvideAll();
    Remove(c.missing);
    CErrorStatus status;
    EXPECT_FALSE(bCheckOdbcEntryPoints(&status));
    EXPECT_EQ(status.nGetErrorId(), kErrorOdbcEntryMissing);
    // The word before and the blank after the name make the match exact, so that SQLPrepareW would
    // not pass for SQLPrepare.
    EXPECT_NE(UserMessage(status).find(std::string("function ") + c.pszName + " "), std::string::npos)
        << UserMessage(status);
    // Place 16.1 is the entry check's own and differs from 9.2, the missing entry found while
    // loading.
    EXPECT_NE(DebugInfo(status).find("=16.1"), std::string::npos);
    EXPECT_EQ(nProvided(gOdbcEntryTable), 0) << "the table goes back to the fallbacks";
  }
}

TEST_F(OdbcLibraryTest, EntryCheckAcceptsTheAlternatives) {
  // Each row lists what is missing, not what is there. A group passes as long as one complete way
  // remains; the last row holds entries that the check does not ask for at all.
  const std::initializer_list<int> aPassing[] = {
      {kOdbc_SQLDriverConnect, kOdbc_SQLDriverConnectW, kOdbc_SQLConnectW},  // SQLConnect only
      {kOdbc_SQLAllocStmt},                                                  // SQLAllocHandle instead
      {kOdbc_SQLAllocHandle},                                                // the three ODBC 2 forms
      {kOdbc_SQLFreeEnv, kOdbc_SQLFreeConnect},                              // SQLFreeHandle instead
      {kOdbc_SQLEndTran},
      {kOdbc_SQLGetDiagRec, kOdbc_SQLGetDiagRecW, kOdbc_SQLErrorW},          // SQLError only
      {kOdbc_SQLSetConnectAttr, kOdbc_SQLSetConnectAttrW, kOdbc_SQLSetConnectOptionW},
      {kOdbc_SQLTables, kOdbc_SQLColumns, kOdbc_SQLExecDirect, kOdbc_SQLPrepare},  // wide forms only
      {kOdbc_SQLProcedureColumns, kOdbc_SQLProcedureColumnsW, kOdbc_SQLMoreResults, kOdbc_SQLRowCount,
       kOdbc_SQLSetStmtAttr, kOdbc_SQLSetStmtAttrW, kOdbc_SQLSetEnvAttr, kOdbc_SQLSetEnvAttrW},
  };
  for (const auto &missing : aPassing) {
    // A passing row has no expected name to show, so the trace uses the first entry taken out.
    SCOPED_TRACE(OdbcEntryInfo(*missing.begin()).pszName);
    ProvideAll();
    Remove(missing);
    CErrorStatus status;
    EXPECT_TRUE(bCheckOdbcEntryPoints(&status));
    EXPECT_TRUE(status.bIsEmpty());
  }
  // A passed check leaves the table as it is, here full of the marker's address. It must go back
  // to the fallbacks before anything calls through it.
  ResetOdbcEntryTable(gOdbcEntryTable);
}

// A library that fails the entry-point check is freed again, so that a later
// set-up loads anew instead of finding a half-checked library in place.
TEST_F(OdbcLibraryTest, FailedCheckFreesTheLibrarySoALaterSetUpTriesAnew) {
  CScriptedDriver driver(EScriptedSet::kAll);
  CErrorStatus status;
  ASSERT_TRUE(bLoadOdbcLibrary(&status, U16(driver.pszPath()).c_str()));
  // The file itself is complete; the gap is made in the table after the load, so the load succeeds
  // and only the check can fail.
  Remove({kOdbc_SQLExecDirect, kOdbc_SQLExecDirectW});
  EXPECT_FALSE(bCheckOdbcEntryPoints(&status));
  EXPECT_FALSE(bIsOdbcLibraryLoaded());
  EXPECT_TRUE(gsOdbcLibraryPath.bIsEmpty());
  // The library object stays, since it can be asked here, but its directory is cleared together
  // with the module, the path and the table.
  EXPECT_TRUE(gpclOdbcLibrary->sGetDirectory().bIsEmpty());
  EXPECT_EQ(nProvided(gOdbcEntryTable), 0);
  CErrorStatus again;
  // The same file loads again and passes, which shows that the new load filled the two slots
  // removed above.
  ASSERT_TRUE(bLoadOdbcLibrary(&again, U16(driver.pszPath()).c_str()));
  EXPECT_TRUE(bCheckOdbcEntryPoints(&again));
}

TEST_F(OdbcLibraryTest, FreeTdsLoadsUnderACandidateNameAndPassesTheCheck) {
  if (!std::filesystem::exists(testing::pszFreeTdsPath())) GTEST_SKIP() << "FreeTDS is not installed";
  // Kept mapped for the process: unmapping FreeTDS and its libraries before
  // exit upsets the leak checker's thread walk. The test checks the table.
  ASSERT_NE(dlopen(testing::pszFreeTdsPath(), RTLD_NOW | RTLD_LOCAL), nullptr);
  // The link gives the driver one of the names the product looks for, while the path recorded
  // below is that of the real file.
  const std::string sLink = testing::LinkInTempDir("msodbcsql13.dll", testing::pszFreeTdsPath());
  CErrorStatus status;
  ASSERT_TRUE(bLoadOdbcLibrary(&status, U16(sLink).c_str())) << UserMessage(status);
  ASSERT_TRUE(bCheckOdbcEntryPoints(&status)) << UserMessage(status);
  EXPECT_EQ(Narrow(gsOdbcLibraryPath.pszGet()), Real(testing::pszFreeTdsPath()));
  // Exactly two entries are missing, and the next two checks say which. Both are optional or have
  // an alternative, so the entry check passes.
  EXPECT_EQ(nProvided(gOdbcEntryTable), kOdbcEntryCount - 2);
  EXPECT_FALSE(bHasOdbcEntry(kOdbc_SQLColAttributesW));
  EXPECT_FALSE(bHasOdbcEntry(kOdbc_SQLSetEnvAttrW));
  // The driver answers through the table.
  SQLHANDLE hEnv = nullptr;
  // A real driver answers here, so this also exercises the argument types in the table's function
  // pointers.
  ASSERT_EQ(OdbcAllocHandle(SQL_HANDLE_ENV, nullptr, &hEnv), SQL_SUCCESS);
  EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_ENV, hEnv), SQL_SUCCESS);
}

TEST_F(OdbcLibraryTest, CreationWithoutMemoryGivesTheOutOfMemoryError) {
  CErrorStatus status;
  // With 0 the very next allocation fails, which is the one for the library object itself.
  platform::testing::FailAllocationsAfter(0);
  const bool bLoaded = bLoadOdbcLibrary(&status, u"x.dll");
  // Reset before the first expectation, so that the checks and their messages can allocate again.
  platform::testing::ResetAllocationFailures();
  EXPECT_FALSE(bLoaded);
  // Unlike a load that failed later, nothing was created here, so users of the pointer must expect
  // it to be null.
  EXPECT_EQ(gpclOdbcLibrary, nullptr);
  EXPECT_EQ(status.nGetErrorId(), kOutOfMemoryErrorId);
}

// Whatever allocation fails, a load publishes a whole table with its path or
// nothing at all.
TEST_F(OdbcLibraryTest, LoadIsWholeOrNothingUnderEveryAllocationFailure) {
  CScriptedDriver driver(EScriptedSet::kAll);
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    CErrorStatus status;
    // Only the load is armed. The checks after it and the unloading run with working allocation.
    const bool bLoaded = run.Armed([&] { return bLoadOdbcLibrary(&status, U16(driver.pszPath()).c_str()); });
    // Loaded state, table and path must agree in every run; a table without its path, or the
    // reverse, would be a half-published library.
    EXPECT_EQ(bIsOdbcLibraryLoaded(), bLoaded);
    EXPECT_EQ(nProvided(gOdbcEntryTable), bLoaded ? kOdbcEntryCount : 0);
    EXPECT_EQ(gsOdbcLibraryPath.bIsEmpty(), !bLoaded);
    if (!bLoaded) EXPECT_EQ(status.nGetErrorId(), kOutOfMemoryErrorId);
    // Each run must begin with nothing loaded, or the table of an earlier run would hide what a
    // failed load left behind.
    UnloadOdbcLibrary();
    return bLoaded;
  });
}

// ---------------------------------------------------------------------------
// Termination

// Termination puts the fallbacks back in the table: an object the host
// releases after termination must not call into the unloaded library. A fault
// of that library no longer stops the next initialisation's driver from
// releasing its handles.
TEST_F(OdbcLibraryTest, TerminationUnloadsAndLeavesTheFallbacks) {
  CScriptedDriver driver(EScriptedSet::kAll);
  // The library has to go in both cases: through the regular termination call, and through
  // TermModule when the init flag is already clear.
  for (bool bInitDone : {true, false}) {
    SCOPED_TRACE(bInitDone ? "initialised" : "init flag clear");
    // Repeated in each round because the termination at the end of the round undoes it.
    bExternalInitLibrary(nullptr);
    CErrorStatus status;
    ASSERT_TRUE(bLoadOdbcLibrary(&status, U16(driver.pszPath()).c_str()));
    ASSERT_EQ(nProvided(gOdbcEntryTable), kOdbcEntryCount);
    // Stands for a driver that faulted earlier. If the flag survived termination, a driver loaded
    // after the next initialisation would be treated as faulted and its handles never freed.
    gbOdbcDriverFaulted = 1;
    if (bInitDone) {
      ExternalTermLibrary();
    } else {
      // Cleared by hand before the direct call, to show that unloading does not depend on the
      // flag.
      gbInitDone = 0;
      TermModule();
      // TermModule is called directly here, past the counted entry function, so the count made by
      // the initialisation is taken back by hand.
      gnInitCount = 0;
    }
    // Termination removes the library object itself, whereas a failed check only empties it.
    EXPECT_EQ(gpclOdbcLibrary, nullptr);
    EXPECT_FALSE(bIsOdbcLibraryLoaded());
    EXPECT_EQ(nProvided(gOdbcEntryTable), 0);
    EXPECT_TRUE(gsOdbcLibraryPath.bIsEmpty());
    EXPECT_EQ(gbOdbcDriverFaulted, 0);
    // Both ways must give the module lock back; if it stayed held, the next operation that takes
    // it could wait without end.
    EXPECT_TRUE(testing::bModuleLockIsFree());
  }
}

}  // namespace
}  // namespace rurir
