// Reports of failed ODBC calls on the scripted driver: error 22 with every
// record, the debugging line, base code and native-error classes through the
// owner connection, long messages read again, the SQLError path, faults while
// reading, allocation failures, and the driver-call sweep over a connect.
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <string>
#include <vector>

#include "foundation/HostBoundary.h"
#include "platform/Memory.h"
#include "platform/ModuleLock.h"
#include "sqlserver/OdbcCalls.h"
#include "sqlserver/OdbcDiagnostics.h"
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

// A connection that classifies native errors as the SQL Server one does.
class CClassifyingCnx : public testing::CTestCnx {
 public:
  using CTestCnx::CTestCnx;
  // nReportOdbcError takes the class of a native error from the owner connection. With this
  // override 2627 ends up as kNativeClassDuplicateKey in the status code, while a report without
  // an owner leaves the code at 0.
  int32_t nGetNativeErrorClass(int32_t nNativeError) override { return nSqlServerNativeErrorClass(nNativeError); }
};

// The place handed to the reports. It comes back in the debugging text as "=140.9", which tells it
// apart from the place of a fault raised while records are read, "=106.1".
constexpr IEPlace kPlace{140, 9};

// Each test calls Load itself, because the set of driver entries and the owner's code page differ
// from test to test. After Load, m_pCnx is the owner passed to the reports.
class OdbcDiagnosticsTest : public testing::COdbcTest {
 protected:
  // Takes down what Load built in the reverse order, the connection before the descriptor it was
  // made from, and both before the base class ends its own part.
  void TearDown() override {
    m_pCnx.reset();
    m_pDesc.reset();
    COdbcTest::TearDown();
  }
  // Hides the base class's Load, so the call below must be qualified; without COdbcTest:: it would
  // call itself without end. Some tests call it once per entry set and unload the library between
  // the rounds.
  void Load(EScriptedSet eSet, uint32_t dwCodePage = 1252) {
    COdbcTest::Load(eSet);
    m_pDesc = std::make_unique<testing::CTestCnxDesc>();
    // This data source is what the user message shows after "Database error on" and the debugging
    // text after "DataSource :".
    m_pDesc->Text(kTestCnxDescDataSource, u"srv");
    m_pCnx = RefPtr<CClassifyingCnx>(new CClassifyingCnx(u"cnx", m_pDesc->get()));
    // Narrow diagnostic text is converted with the owner's code page, so it matters only for sets
    // without the wide entries.
    m_pCnx->SetCodePageCnx(dwCodePage);
  }

  std::unique_ptr<testing::CTestCnxDesc> m_pDesc;
  RefPtr<CClassifyingCnx> m_pCnx;
};

// ---------------------------------------------------------------------------

TEST(OdbcNativeErrorClass, SqlServerNumbers) {
  // The zero rows sit close to the classified numbers to pin the edges: 2627 gives 3 but 2628
  // gives 0, 10024 gives 1 but 10025 gives 0, and 18456 to 18461 give 5 while 18455 and 18462 give
  // 0. The deadlock number 1205 does not share the class of the lock timeout 1222.
  struct Case {
    int32_t nNative;
    int32_t nClass;
  } aCases[] = {
      {1222, 1},  {10024, 1}, {2601, 3},  {2627, 3},  {10003, 5}, {18450, 5}, {18451, 5}, {18456, 5},
      {18457, 5}, {18458, 5}, {18459, 5}, {18460, 5}, {18461, 5}, {0, 0},     {1205, 0},  {2628, 0},
      {18452, 0}, {18455, 0}, {18462, 0}, {8134, 0},  {-1, 0},    {102, 0},   {10025, 0},
  };
  for (const Case &c : aCases) EXPECT_EQ(nSqlServerNativeErrorClass(c.nNative), c.nClass) << c.nNative;
}

// Three records go in and the first one decides: 2627 becomes the base code and its class the
// status code. The later 3621 and 0 only add text to the message.
TEST_F(OdbcDiagnosticsTest, ErrorWithEveryRecordTheDebugLineAndTheClass) {
  Load(EScriptedSet::kAll);
  Driver().AddDiag(m_hStmt, "23000", 2627, "Violation of PRIMARY KEY constraint.");
  Driver().AddDiag(m_hStmt, "01000", 3621, "The statement has been terminated.");
  // A record with empty text still gets its state and native error in the message, but no
  // Description line, as the "Error 3" part of the expected text shows.
  Driver().AddDiag(m_hStmt, "01000", 0, "");
  CErrorStatusODBC status;
  // The result is 0 although an error was recorded, and it is 0 for a null status too, so callers
  // must look at the status and not at this value.
  EXPECT_EQ(nReportOdbcError(&status, SQL_HANDLE_STMT, m_hStmt, SQL_ERROR, kPlace, m_pCnx.get()), 0);
  EXPECT_EQ(status.nGetErrorId(), kErrorOdbcCallFailed);
  EXPECT_EQ(status.nGetCode(), kNativeClassDuplicateKey);
  EXPECT_EQ(status.nGetBaseCode(), 2627);
  // Each record's text joins the user message on a line of its own.
  EXPECT_EQ(UserMessage(status),
            "Database error on srv (return code -1).\r\n"
            "\r\nDescription = Violation of PRIMARY KEY constraint.\r\nSQL State = 23000\r\nNative Error Code = 2627"
            "\r\n\r\n\r\nError 2\r\nDescription = The statement has been terminated.\r\nSQL State = 01000"
            "\r\nNative Error Code = 3621"
            "\r\n\r\n\r\nError 3\r\nSQL State = 01000\r\nNative Error Code = 0");
  const std::string sDebug = DebugInfo(status);
  // The handle is printed as a signed decimal number, hence the cast through intptr_t. Type 3 is
  // SQL_HANDLE_STMT.
  const std::string sLine = "SQLRETURN = SQL_ERROR\r\nHANDLE VALUE = " +
                            std::to_string(reinterpret_cast<intptr_t>(m_hStmt)) + "\r\nHANDLE TYPE = 3";
  EXPECT_NE(sDebug.find(sLine), std::string::npos) << sDebug;
  EXPECT_NE(sDebug.find("=140.9"), std::string::npos);
  EXPECT_NE(sDebug.find("DataSource :  srv"), std::string::npos) << "the owner's context";
  // The 64-bit handle is printed whole.
  EXPECT_GT(reinterpret_cast<uintptr_t>(m_hStmt), 0xFFFFFFFFu);
  // Three reads for the three records and a fourth that gets no data, which is how the loop learns
  // that it is done.
  EXPECT_EQ(Driver().Log("SQLGetDiagRecW").size(), 4u);
}

// Records are read for SQL_ERROR, SQL_SUCCESS_WITH_INFO and codes without a name such as 5 and -7,
// which are printed as plain numbers. For the other named codes the report keeps to the
// return-code line.
TEST_F(OdbcDiagnosticsTest, ReturnCodesNamedAndWhichOnesReadRecords) {
  Load(EScriptedSet::kAll);
  struct Case {
    SQLRETURN nReturn;
    const char *pszLine;
    bool bReadsRecords;
  } aCases[] = {
      {SQL_SUCCESS, "SQLRETURN = SQL_SUCCESS", false},
      {SQL_SUCCESS_WITH_INFO, "SQLRETURN = SQL_SUCCESS_WITH_INFO", true},
      {SQL_STILL_EXECUTING, "SQLRETURN = SQL_STILL_EXECUTING", false},
      {SQL_NEED_DATA, "SQLRETURN = SQL_NEED_DATA", false},
      {SQL_NO_DATA, "SQLRETURN = SQL_NO_DATA_FOUND", false},
      {SQL_INVALID_HANDLE, "SQLRETURN = SQL_INVALID_HANDLE", false},
      {SQL_ERROR, "SQLRETURN = SQL_ERROR", true},
      {5, "SQLRETURN = 5", true},
      {-7, "SQLRETURN = -7", true},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszLine);
    // The driver holds a record in every row, so a message without 5703 means that the report did
    // not ask for it, not that there was nothing to read.
    Driver().AddDiag(m_hDbc, "01000", 5703, "Changed language setting to us_english.");
    CErrorStatusODBC status;
    nReportOdbcError(&status, SQL_HANDLE_DBC, m_hDbc, c.nReturn, kPlace, m_pCnx.get());
    EXPECT_EQ(status.nGetErrorId(), kErrorOdbcCallFailed);
    EXPECT_NE(UserMessage(status).find("(return code " + std::to_string(c.nReturn) + ")"), std::string::npos);
    // The text that follows is part of the search; otherwise the row for SQL_SUCCESS would also
    // match a line saying SQL_SUCCESS_WITH_INFO.
    EXPECT_NE(DebugInfo(status).find(std::string(c.pszLine) + "\r\nHANDLE VALUE = "), std::string::npos);
    // Type 2 is SQL_HANDLE_DBC, the handle type passed to the report above.
    EXPECT_NE(DebugInfo(status).find("\r\nHANDLE TYPE = 2"), std::string::npos);
    EXPECT_EQ(UserMessage(status).find("Native Error Code = 5703") != std::string::npos, c.bReadsRecords);
    EXPECT_EQ(status.nGetBaseCode(), c.bReadsRecords ? 5703 : 0);
    // Without this the records would pile up on the handle from row to row.
    Driver().ClearDiags(m_hDbc);
  }
}

TEST_F(OdbcDiagnosticsTest, EachReportStartsFromAResetStatus) {
  Load(EScriptedSet::kAll);
  CErrorStatusODBC status;
  // An unrelated error is put in first. If the report added to the status instead of resetting it,
  // the identifier or the sub-error count below would show the leftover.
  CErrorStatus::AddErrorById(&status, 4, {1, 1}, nullptr, 21);
  Driver().AddDiag(m_hStmt, "HYT00", 1222, "Lock request time out period exceeded.");
  nReportOdbcError(&status, SQL_HANDLE_STMT, m_hStmt, SQL_ERROR, kPlace, m_pCnx.get());
  EXPECT_EQ(status.nGetErrorId(), kErrorOdbcCallFailed);
  EXPECT_EQ(status.nGetCode(), kNativeClassLockTimeout);
  EXPECT_EQ(status.pclGetError()->nGetSubErrorCount(), 0);
  // A second report replaces the first.
  Driver().ClearDiags(m_hStmt);
  // The second error has another class and another number than the first, 18456 against 1222, so
  // any remainder of the first report is visible in the code or in the message.
  Driver().AddDiag(m_hStmt, "28000", 18456, "Login failed for user 'u'.");
  nReportOdbcError(&status, SQL_HANDLE_STMT, m_hStmt, SQL_ERROR, kPlace, m_pCnx.get());
  EXPECT_EQ(status.nGetCode(), kNativeClassLoginRefused);
  EXPECT_EQ(status.nGetBaseCode(), 18456);
  EXPECT_EQ(UserMessage(status).find("1222"), std::string::npos);
}

// "No base code yet" is the absence of the item: a first record with native
// error 0 decides the base code and the class, later records do not.
TEST_F(OdbcDiagnosticsTest, FirstRecordDecidesEvenWithNativeErrorZero) {
  Load(EScriptedSet::kAll);
  Driver().AddDiag(m_hStmt, "01000", 0, "first");
  Driver().AddDiag(m_hStmt, "23000", 2627, "second");
  CErrorStatusODBC status;
  nReportOdbcError(&status, SQL_HANDLE_STMT, m_hStmt, SQL_ERROR, kPlace, m_pCnx.get());
  // bHasBaseCode tells a base code of 0 that was set from one that was never set; nGetBaseCode
  // alone returns 0 in both cases.
  EXPECT_TRUE(status.pclGetError()->bHasBaseCode());
  EXPECT_EQ(status.nGetBaseCode(), 0);
  // Had the second record been allowed to decide, this would be kNativeClassDuplicateKey for 2627.
  EXPECT_EQ(status.nGetCode(), kNativeClassOther);
}

TEST_F(OdbcDiagnosticsTest, WithoutOwnerTheDataSourceIsEmptyAndTheCodeStaysZero) {
  // Only narrow entries are provided, so the byte E9 below has to be converted to U+00E9 even
  // though no owner supplies a code page.
  Load(EScriptedSet::kNoWide);
  Driver().AddDiag(m_hEnv, "HY000", 2627, "Cl\xE9");
  CErrorStatusODBC status;
  nReportOdbcError(&status, SQL_HANDLE_ENV, m_hEnv, SQL_ERROR, kPlace, nullptr);
  // There is no connection to classify 2627, so the code stays 0, while the base code comes
  // straight from the record and is still set.
  EXPECT_EQ(status.nGetCode(), 0);
  EXPECT_EQ(status.nGetBaseCode(), 2627);
  // Read in code page 1252.
  EXPECT_EQ(std::u16string(status.pclGetError()->pszGetUserMessage()),
            u"Database error on  (return code -1).\r\n\r\nDescription = Cl\u00e9\r\nSQL State = HY000"
            u"\r\nNative Error Code = 2627");
  // No status: nothing to record, nothing called.
  EXPECT_EQ(nReportOdbcError(nullptr, SQL_HANDLE_ENV, m_hEnv, SQL_ERROR, kPlace, nullptr), 0);
}

TEST_F(OdbcDiagnosticsTest, OwnersCodePageReadsTheNarrowRecords) {
  // Code page 65001 is UTF-8: the two bytes C3 A9 must arrive as the single character U+00E9. Read
  // in code page 1252 they would give two characters.
  Load(EScriptedSet::kNoWide, 65001);
  Driver().AddDiag(m_hStmt, "42000", 102, "Incorrect syntax near '\xC3\xA9'.");
  CErrorStatusODBC status;
  nReportOdbcError(&status, SQL_HANDLE_STMT, m_hStmt, SQL_ERROR, kPlace, m_pCnx.get());
  const std::u16string sMessage = status.pclGetError()->pszGetUserMessage();
  EXPECT_NE(sMessage.find(u"Incorrect syntax near '\u00e9'."), std::u16string::npos);
}

TEST_F(OdbcDiagnosticsTest, LongMessagesAreReadAgainIntoAGrownBuffer) {
  // Both diagnostic entries are covered, the wide and the narrow one, and the same buffer sizes
  // are expected from each.
  for (EScriptedSet eSet : {EScriptedSet::kAll, EScriptedSet::kNoWide}) {
    Load(eSet);
    const std::string sLong(600, 'm');
    Driver().AddDiag(m_hStmt, "42000", 102, sLong.c_str());
    Driver().AddDiag(m_hStmt, "01000", 0, "short");
    CErrorStatusODBC status;
    nReportOdbcError(&status, SQL_HANDLE_STMT, m_hStmt, SQL_ERROR, kPlace, m_pCnx.get());
    const std::string sMessage = UserMessage(status);
    EXPECT_NE(sMessage.find("Description = " + sLong + "\r\nSQL State = 42000"), std::string::npos);
    EXPECT_NE(sMessage.find("Error 2\r\nDescription = short"), std::string::npos);
    // The capacity counts the terminator: 600 characters need 601. The buffer stays at this size
    // for the rest of the report.
    EXPECT_EQ(status.nGetDiagCapacity(), 601);
    const char *pszFunction = eSet == EScriptedSet::kAll ? "SQLGetDiagRecW" : "SQLGetDiagRec";
    const std::string sPrefix = std::string(pszFunction) + "(3, stmt1, ";
    // Record 1 is first read with room for 513 characters, does not fit, and is read again with
    // 601. Records 2 and 3 use the grown buffer at once; record 3 does not exist and ends the
    // loop.
    EXPECT_EQ(Driver().Log(pszFunction),
              (std::vector<std::string>{sPrefix + "1, ptr, ptr, ptr, 513, ptr)", sPrefix + "1, ptr, ptr, ptr, 601, ptr)",
                                        sPrefix + "2, ptr, ptr, ptr, 601, ptr)", sPrefix + "3, ptr, ptr, ptr, 601, ptr)"}));
    // The library must be gone before the next round loads a driver with the other entry set.
    UnloadOdbcLibrary();
  }
}

// A driver that says "did not fit" for every record must not be read without
// end: two more reads, then the text as it came.
TEST_F(OdbcDiagnosticsTest, ARecordIsReadAgainAtMostTwice) {
  Load(EScriptedSet::kAll);
  // The ten characters of the text fit easily into the first buffer, so the repeated reads come
  // from the driver's claim alone.
  Driver().SetDiagAlwaysTruncated(true);
  Driver().AddDiag(m_hStmt, "42000", 102, "always cut");
  CErrorStatusODBC status;
  nReportOdbcError(&status, SQL_HANDLE_STMT, m_hStmt, SQL_ERROR, kPlace, m_pCnx.get());
  EXPECT_EQ(Driver().Log("SQLGetDiagRecW").size(), 3u + 1u);  // record 1 three times, then no data
  EXPECT_NE(UserMessage(status).find("Description = always cut\r\nSQL State = 42000"), std::string::npos);
}

// With SQLError, reading a record consumes it: a re-read lost the long
// record's text, native error and state to the next one.
TEST_F(OdbcDiagnosticsTest, SqlErrorKeepsACutTextAndLosesNoRecord) {
  for (EScriptedSet eSet : {EScriptedSet::kErrorOnly, EScriptedSet::kErrorWOnly}) {
    Load(eSet);
    // SQLError offers no way to ask for the same record again, so the text is cut at what the
    // first buffer holds: 513 characters less the terminator leave 512 of the 600.
    Driver().AddDiag(m_hStmt, "42000", 2601, std::string(600, 'x').c_str());
    Driver().AddDiag(m_hStmt, "01000", 3621, "The statement has been terminated.");
    CErrorStatusODBC status;
    nReportOdbcError(&status, SQL_HANDLE_STMT, m_hStmt, SQL_ERROR, kPlace, m_pCnx.get());
    EXPECT_EQ(UserMessage(status),
              "Database error on srv (return code -1).\r\n\r\nDescription = " + std::string(512, 'x') +
                  "\r\nSQL State = 42000\r\nNative Error Code = 2601"
                  "\r\n\r\n\r\nError 2\r\nDescription = The statement has been terminated.\r\nSQL State = 01000"
                  "\r\nNative Error Code = 3621");
    // Base code and class still come from the long first record, which shows that its numbers were
    // kept along with the cut text.
    EXPECT_EQ(status.nGetBaseCode(), 2601);
    EXPECT_EQ(status.nGetCode(), kNativeClassDuplicateKey);
    UnloadOdbcLibrary();
  }
}

TEST_F(OdbcDiagnosticsTest, TheBufferNeverOutgrowsWhatAnSqlSmallintAnnounces) {
  Load(EScriptedSet::kAll);
  // With its terminator this text would need 32768 characters, one more than an SQLSMALLINT buffer
  // length can express. The buffer stops at 32767 and the message keeps 32766 of the characters.
  Driver().AddDiag(m_hStmt, "42000", 50000, std::string(32767, 'y').c_str());
  CErrorStatusODBC status;
  nReportOdbcError(&status, SQL_HANDLE_STMT, m_hStmt, SQL_ERROR, kPlace, m_pCnx.get());
  EXPECT_EQ(status.nGetDiagCapacity(), kDiagBufferMaximum);
  EXPECT_NE(UserMessage(status).find("Description = " + std::string(32766, 'y') + "\r\nSQL State"), std::string::npos);
  const auto log = Driver().Log("SQLGetDiagRecW");
  // Record 1 is read with the first buffer and once more at the maximum, then record 2 is asked
  // for and is not there. At the maximum a further attempt could gain nothing, so none is made.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(log[1].find(", 1, ptr, ptr, ptr, 32767, ptr)"), std::string::npos) << log[1];
}

TEST_F(OdbcDiagnosticsTest, FaultWhileReadingRecordsStopsWithError740101) {
  Load(EScriptedSet::kAll);
  Driver().AddDiag(m_hStmt, "23000", 2627, "first");
  Driver().AddDiag(m_hStmt, "01000", 3621, "second");
  // The first record is read normally and the driver throws on the second read, so the report is
  // already partly filled when the fault comes.
  Driver().ThrowOnCall("SQLGetDiagRecW", 2);
  CErrorStatusODBC status;
  nReportOdbcError(&status, SQL_HANDLE_STMT, m_hStmt, SQL_ERROR, kPlace, m_pCnx.get());
  // The flag is global and outlives this report; the release code in bConnectAndRun below checks
  // it before it touches the driver again.
  EXPECT_EQ(gbOdbcDriverFaulted, 1);
  EXPECT_EQ(status.nGetErrorId(), kErrorOdbcCallFailed);
  // What the first record contributed survives the fault: error 22 stays on top with its class,
  // and the fault is attached as a sub-error instead of replacing it.
  EXPECT_EQ(status.nGetCode(), kNativeClassDuplicateKey);
  ASSERT_EQ(status.pclGetError()->nGetSubErrorCount(), 1);
  CXError *pFault = status.pclGetError()->pclGetSubError(0);
  EXPECT_EQ(pFault->nGetErrorId(), kErrorOdbcDriverFault);
  const std::string sDebug = Narrow(pFault->pszGetDebugInfo());
  EXPECT_NE(sDebug.find("=106.1"), std::string::npos) << sDebug;
  EXPECT_NE(sDebug.find("Call: SQLGetDiagRec"), std::string::npos) << sDebug;
  EXPECT_EQ(sDebug.find("DataSource"), std::string::npos) << "no owner for the fault";
  EXPECT_EQ(UserMessage(status).find("second"), std::string::npos);
  // After the fault no further read is tried; the count stops at the call that threw.
  EXPECT_EQ(Driver().Log("SQLGetDiagRecW").size(), 2u);
}

// Every allocation of a report may fail: the report never throws, the status
// always holds an error, and without the diagnostic buffer the return-code
// line stays and no record is read.
TEST_F(OdbcDiagnosticsTest, ReportsSurviveEveryAllocationFailure) {
  Load(EScriptedSet::kAll);
  bool bSawLineWithoutRecords = false;
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    // The record is set up anew for each run, outside the armed part, so that runs do not add up
    // records and the injected failure hits only the report.
    Driver().ClearDiags(m_hStmt);
    Driver().AddDiag(m_hStmt, "23000", 2627, "dup");
    CErrorStatusODBC status;
    run.Armed([&] { return nReportOdbcError(&status, SQL_HANDLE_STMT, m_hStmt, SQL_ERROR, kPlace, m_pCnx.get()); });
    EXPECT_FALSE(status.bIsEmpty());
    // The identifier alone does not prove a complete report, because it can be there without any
    // record. The native error line shows that the record was read as well.
    const bool bWhole = status.nGetErrorId() == kErrorOdbcCallFailed &&
                        UserMessage(status).find("Native Error Code = 2627") != std::string::npos;
    // Picks out the middle outcome, where the return-code line was written but the diagnostic
    // buffer could not be allocated. The check after the sweep demands that at least one run ended
    // this way.
    if (status.nGetErrorId() == kErrorOdbcCallFailed && status.pGetDiagBuffer() == nullptr &&
        DebugInfo(status).find("SQLRETURN = SQL_ERROR") != std::string::npos && !bWhole)
      bSawLineWithoutRecords = true;
    return bWhole;
  });
  EXPECT_TRUE(bSawLineWithoutRecords);
}

// ---------------------------------------------------------------------------
// The driver-call sweep over a connect and a statement

class OdbcSweepTest : public OdbcDiagnosticsTest {
 public:
  // What a host-facing operation does: under the module lock, every call
  // guarded, every failed code reported, what was allocated released again
  // unless the driver faulted, the failure handed over.
  bool bConnectAndRun(abi::IHostErrorStatus **ppCell) {
    // The result of the inner function becomes the result of the operation. Failures reach the
    // caller through ppCell, and the lock is taken inside the guard so that it is released on
    // every way out.
    return GuardHostOperation(false, ppCell, [&] {
      platform::CModuleLockGuard lock;
      CErrorStatusODBC status;
      SQLHANDLE hEnv = nullptr, hDbc = nullptr, hStmt = nullptr;
      bool bConnected = false;
      // Frees children before parents: statement, connection, environment. Null handles are
      // skipped, so it works after a failure at any step. After a driver fault it does nothing and
      // the handles stay with the driver.
      auto release = [&] {
        if (gbOdbcDriverFaulted) return;
        if (hStmt) OdbcFreeHandle(SQL_HANDLE_STMT, hStmt);
        // A connection handle can exist without an open connection, for example when
        // SQLDriverConnect failed, and ODBC refuses a disconnect then. That is why bConnected is
        // kept apart from hDbc.
        if (bConnected) OdbcDisconnect(hDbc);
        if (hDbc) OdbcFreeHandle(SQL_HANDLE_DBC, hDbc);
        if (hEnv) OdbcFreeHandle(SQL_HANDLE_ENV, hEnv);
      };
      // Runs one driver call under the guard and tells whether the operation may go on. A fault is
      // recorded by the guard itself and gets no second report; any other code except SQL_SUCCESS
      // is reported here.
      auto step = [&](SQLSMALLINT nType, SQLHANDLE h, const char16_t *pszCall, auto call) {
        const int32_t nResult = nGuardOdbcCall(&status, m_pCnx.get(), kPlace, pszCall, call);
        // Must come before the cast to SQLRETURN below, since the guard's result is wider and also
        // carries the fault.
        if (bOdbcCallFaulted(nResult)) return false;
        if (nResult == SQL_SUCCESS) return true;
        nReportOdbcError(&status, nType, h, static_cast<SQLRETURN>(nResult), kPlace, m_pCnx.get());
        // These two codes are reported but do not stop the chain. The status may therefore hold an
        // error while the operation succeeds; it is handed over only when a step returns false.
        return nResult == SQL_SUCCESS_WITH_INFO || nResult == SQL_NO_DATA;
      };
      // The && chain stops at the first failed step and also sets the order of evaluation: hEnv,
      // hDbc and hStmt are passed by value, so each must be read only after the step that fills
      // it.
      const bool bDone =
          step(SQL_HANDLE_ENV, nullptr, u"SQLAllocHandle( 1, NULL, &m_hEnv )",
               [&] { return OdbcAllocHandle(SQL_HANDLE_ENV, nullptr, &hEnv); }) &&
          step(SQL_HANDLE_ENV, hEnv, u"SQLAllocHandle( 2, m_hEnv, &m_hdbc )",
               [&] { return OdbcAllocHandle(SQL_HANDLE_DBC, hEnv, &hDbc); }) &&
          step(SQL_HANDLE_DBC, hDbc, u"SQLDriverConnect",
               [&] {
                 SQLRETURN n = OdbcDriverConnect(1252, hDbc, u"SERVER=s");
                 // A connection that came with information is open too and must be disconnected
                 // again.
                 bConnected = n == SQL_SUCCESS || n == SQL_SUCCESS_WITH_INFO;
                 return n;
               }) &&
          step(SQL_HANDLE_DBC, hDbc, u"SQLAllocHandle( 3, m_hdbc, &m_hStmt )",
               [&] { return OdbcAllocHandle(SQL_HANDLE_STMT, hDbc, &hStmt); }) &&
          step(SQL_HANDLE_STMT, hStmt, u"SQLExecDirect", [&] { return OdbcExecDirect(1252, hStmt, u"SELECT 1"); });
      if (!bDone) {
        release();
        // The "&& false" makes the operation fail whatever the hand-over returns.
        return HandOverErrorStatus(status, ppCell) && false;
      }
      m_aOpen = {hEnv, hDbc, hStmt};
      return true;
    });
  }
  // Used by the sweep after a success, in the same order as the release above. Each call must
  // succeed, so a handle that was already gone would be noticed.
  void Release() {
    EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_STMT, m_aOpen[2]), SQL_SUCCESS);
    EXPECT_EQ(OdbcDisconnect(m_aOpen[1]), SQL_SUCCESS);
    EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_DBC, m_aOpen[1]), SQL_SUCCESS);
    EXPECT_EQ(OdbcFreeHandle(SQL_HANDLE_ENV, m_aOpen[0]), SQL_SUCCESS);
  }
  // Environment, connection and statement, in this order; Release relies on the indices. Filled
  // only when the whole chain succeeded.
  std::vector<SQLHANDLE> m_aOpen;
};

// One run: the operation armed, then, disarmed, the checks and the release
// of what a success left open.
template <class Faults>
long nSweepConnect(OdbcSweepTest &test, CScriptedDriver &driver) {
  return testing::nSweepFaults<Faults>([&](testing::TFaultRun<Faults> &run) {
    abi::IHostErrorStatus *pCell = nullptr;
    // One template serves two sweeps: DriverCallFaults makes the driver throw, DriverCallErrors
    // makes it return an error code. The expected outcome differs between them.
    const bool bThrow = std::is_same_v<Faults, testing::DriverCallFaults>;
    bool bFaulted = false;  // read before the disarming clears it
    const bool bSucceeded = run.Armed([&] {
      const bool b = test.bConnectAndRun(&pCell);
      bFaulted = gbOdbcDriverFaulted != 0;
      return b;
    });
    // Compares the cell with the outcome of the run and gives back the identifier of the error
    // found there.
    const int32_t nError = testing::nCheckHandedOver(pCell, bSucceeded);
    if (!bSucceeded) {
      if (bThrow) {
        EXPECT_TRUE(bFaulted);
        // Both identifiers are allowed because a fault while records are read stays below the
        // report of the failed call, whereas a fault in a guarded call is recorded on its own.
        EXPECT_TRUE(nError == kErrorOdbcDriverFault || nError == kErrorOdbcCallFailed) << nError;
      } else {
        EXPECT_EQ(nError, kErrorOdbcCallFailed);
      }
    }
    if (bSucceeded) {
      // A failed read of the connect's informational records is absorbed.
      EXPECT_EQ(test.m_aOpen.size(), 3u);
      // An absorbed fault can end in success with the flag set; the handles are then not released
      // but dropped by the reset below.
      if (!bFaulted) test.Release();
    }
    // Handles of this run must not be taken for those of the next, whether they were released or
    // not.
    test.m_aOpen.clear();
    // Done only in the throwing sweep. In the other one the handles are left to add up, so the
    // count of live handles after it covers every run.
    if (bThrow) driver.Reset();  // a faulted driver's handles stay with it
    return bSucceeded;
  });
}

TEST_F(OdbcSweepTest, EveryFailedDriverCallIsReportedAndReleasesWhatWasAllocated) {
  Load(EScriptedSet::kAll);
  // Starts the driver afresh, so that the live handles counted below are those left by the sweep.
  Driver().Reset();
  // The sweep classes are passed as types and take no driver, so they find it through this
  // setting. It is cleared at the end because the driver does not outlive the test.
  testing::SetSweptDriver(&Driver());
  // Five calls of its own and the reads of the connect's records.
  EXPECT_GE(nSweepConnect<testing::DriverCallErrors>(*this, Driver()), 6);
  // Checked between the two sweeps, since only the first promises to release everything; faulted
  // runs leave their handles on purpose.
  EXPECT_EQ(Driver().nLiveHandles(), 0);
  EXPECT_GE(nSweepConnect<testing::DriverCallFaults>(*this, Driver()), 6);
  testing::SetSweptDriver(nullptr);
}

}  // namespace
}  // namespace rurir
