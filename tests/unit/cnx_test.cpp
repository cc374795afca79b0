// The connection base built from test-host descriptions: keywords, defaults,
// names, the parameter text, statements it writes, and the details it adds
// to errors (labels, conditions, masked provider, no password anywhere).
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "foundation/PathUtils.h"
#include "sqlaccess/DumpLabels.h"
#include "support/HostBlockTest.h"
#include "support/SlotOf.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"

namespace rurir {
namespace {

using testing::CTestCnx;
using testing::CTestCnxDesc;

using testing::Narrow;
using testing::Str;

// Builds the connection base from scripted host descriptions and checks what it derives from them.
// A test fills a CTestCnxDesc, passes it to Make, then reads back getters, recorded statements or
// the text added to an error. The host charset, the executable name override and the two gsOdbc
// strings live outside the connection, so the fixture resets them around each test.
// CnxErrorDetails builds on this fixture: it fills one description with a password in several
// places, collects the texts a test produces and searches them in TearDown.
class CnxTest : public testing::CHostBlockTest {
 protected:
  // The base fixture goes first. Charset 0 then fixes the host code page, which the error details
  // show as 1252, while charset 128 gives 932.
  void SetUp() override {
    CHostBlockTest::SetUp();
    testing::SetHostCharset(0);
  }
  void TearDown() override {
    // These values outlive the connection. A library path left set, for example, would add a
    // "Native Library" line to the details of a later test and fail its "no library" case.
    rurir::testing::ResetHostExeNameOverride();
    gsOdbcDriverVersion.Empty();
    gsOdbcLibraryPath.Empty();
    testing::SetHostCharset(0);
    CHostBlockTest::TearDown();
  }
  // The connection takes its own reference on the description, so the count goes from 1 to 2 while
  // the result lives.
  static RefPtr<CTestCnx> Make(CTestCnxDesc &desc, const char16_t *pszName = u"cnx") {
    return RefPtr<CTestCnx>(new CTestCnx(pszName, desc.get()));
  }
};

// ---------------------------------------------------------------------------
// Numbers of keywords and versions

TEST(CnxNumbers, ParseBase10WithSignStopAndSaturation) {
  // Parsing skips leading blanks, takes one sign directly before the digits and stops at the first
  // other character: "  -7x" gives -7, but "- 5" gives 0. Text with no leading number is 0, not an
  // error. Values out of range stop at the limit of the type instead of wrapping.
  struct Case {
    const char16_t *pszText;
    int32_t n32;
    int64_t n64;
  } aCases[] = {
      {u"42", 42, 42},
      {u"  -7x", -7, -7},
      {u"+3", 3, 3},
      {u"abc", 0, 0},
      {u"", 0, 0},
      {u"- 5", 0, 0},
      {u"12 34", 12, 12},
      {u"2147483647", INT32_MAX, INT32_MAX},
      {u"2147483648", INT32_MAX, 2147483648LL},
      {u"-2147483648", INT32_MIN, INT32_MIN},
      {u"-2147483649", INT32_MIN, -2147483649LL},
      {u"5000000000", INT32_MAX, 5000000000LL},
      {u"9223372036854775807", INT32_MAX, INT64_MAX},
      {u"99999999999999999999", INT32_MAX, INT64_MAX},
      {u"-99999999999999999999", INT32_MIN, INT64_MIN},
  };
  // Both widths read the same text, so a row shows where they part: 2147483648 stays whole in 64
  // bits and becomes INT32_MAX in 32.
  for (const Case &c : aCases) {
    SCOPED_TRACE(Narrow(c.pszText));
    EXPECT_EQ(nParseInt32(c.pszText), c.n32);
    EXPECT_EQ(nParseInt64(c.pszText), c.n64);
  }
  // A null text counts as no number and gives 0.
  EXPECT_EQ(nParseInt32(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Construction

TEST_F(CnxTest, EveryKeywordIsReadAndLeavesTheExtendedInformation) {
  // Both interface versions must give the same result, since a keyword wins over the host's own
  // value whatever the version.
  for (int nVersion : {3, 4}) {
    SCOPED_TRACE(nVersion);
    CTestCnxDesc desc(nVersion);
    // The text mixes letter case, blanks around values and entries that are not KV keywords. The
    // numbers set afterwards (99, 98, 2, 77) differ from the keyword values, so a wrong fallback
    // would show up in the getters.
    desc.Text(kTestCnxDescExtendedInfo,
              u"KV Connection Timeout=15;kv command timeout= 20 ;KV Lock Timeout=-3;KV Cache Size=5000000000;"
              u"APP=keep;KV Cursor Location=server;KV Unicode Support=0;KV RECORD LOCK=WITH (NOLOCK) ;"
              u"KV CLIENT VERSION=11;KV CLIENT LIBRARY=libx.so;Initial Catalog=Cat;Application Name=App1")
        .Number(kTestCnxDescConnectionTimeout, 99)
        .Number(kTestCnxDescCommandTimeout, 98)
        .Number(kTestCnxDescCursorFlags, 2)
        .Number(kTestCnxDescCacheSize, 77);
    RefPtr<CTestCnx> pCnx = Make(desc);
    EXPECT_EQ(pCnx->nGetCnxTimeout(), 15);
    EXPECT_EQ(pCnx->nGetCmdTimeout(), 20);
    EXPECT_EQ(pCnx->nGetLockTimeout(), -3);
    // The value is above INT32_MAX, so it survives only if the cache size is parsed and kept in 64
    // bits.
    EXPECT_EQ(pCnx->nGetCacheSize(), 5000000000LL);
    // Cursor flags 2 alone would give the client cursor; the keyword overrides them.
    EXPECT_EQ(pCnx->nGetCursorLocation(), kCursorServer);
    EXPECT_FALSE(pCnx->bGetUnicodeSupport());
    EXPECT_TRUE(pCnx->bRecordLockGiven());
    EXPECT_EQ(Str(pCnx->pszGetRecordLock()), u"WITH (NOLOCK)");
    EXPECT_EQ(Str(pCnx->pszGetClientVersion()), u"11");
    EXPECT_EQ(Str(pCnx->pszGetClientLibrary()), u"libx.so");
    EXPECT_EQ(Str(pCnx->pszGetApplicationName()), u"App1");
    // Removing the last entry keeps the ';' before it.
    EXPECT_EQ(Str(pCnx->pszGetExtInfo()), u"APP=keep;Initial Catalog=Cat;");
    EXPECT_EQ(Str(pCnx->pszGetDatabase()), u"Cat");
    // Checked again after pszGetDatabase: looking up the catalog leaves its entry in the text,
    // unlike the KV keywords and Application Name, which are taken out.
    EXPECT_EQ(Str(pCnx->pszGetExtInfo()), u"APP=keep;Initial Catalog=Cat;");
    // With a keyword present the host is not asked for its cache size, even at version 4, where it
    // otherwise would be.
    EXPECT_EQ(desc.nCacheSizeCalls(), 0);
  }
}

// An absent keyword and one with an empty value mostly behave alike and give way to the
// description. The record lock differs: an empty value still counts as given.
TEST_F(CnxTest, KeywordsAbsentOrEmptyFallBack) {
  struct Case {
    const char *pszWhat;
    int nVersion;
    // Version 3 is tried with a null text and version 4 with an empty one; both mean that no
    // keyword is present.
    const char16_t *pszExtInfo;  // null: absent
    // Without a cursor keyword, flags 1 and 3 give the server cursor, 2 the client and 0 the
    // default. An unknown word such as "dynamic" gives the default and does not go back to the
    // flags, which would have said server.
    int nCursorFlags;
    // The lock timeout has no host value to fall back to and becomes -1. Text that is present but
    // not a number parses to 0 instead: "x1" gives a lock timeout of 0, not -1.
    int32_t nCnxTimeout, nCmdTimeout, nLockTimeout;
    // Version 3 gives -2 without asking the host, and version 4 takes the host's 77. "abc" is a
    // given value, so it yields 0 and the host is not asked.
    int64_t nCacheSize;
    int32_t nCursor;
    bool bUnicode, bRecordLockGiven;
    // Counts the calls to the host's cache size method. It is 1 only in the version 4 rows without
    // a usable keyword value, which proves that version 3 descriptions are never asked.
    int nCacheSizeCalls;
  } aCases[] = {
      {"v3 none", 3, nullptr, 1, 30, 60, -1, -2, kCursorServer, true, false, 0},
      {"v4 none", 4, u"", 2, 30, 60, -1, 77, kCursorClient, true, false, 1},
      {"flags both", 4, nullptr, 3, 30, 60, -1, 77, kCursorServer, true, false, 1},
      {"empty values", 4, u"KV Connection Timeout=;KV Command Timeout= ;KV Cache Size=;KV Unicode Support=", 0, 30, 60,
       -1, 77, kCursorDefault, true, false, 1},
      {"other cursor word", 4, u"KV Cursor Location=dynamic", 3, 30, 60, -1, 77, kCursorDefault, true, false, 1},
      {"client", 3, u"KV Cursor Location=Client", 1, 30, 60, -1, -2, kCursorClient, true, false, 0},
      {"empty record lock", 3, u"KV RECORD LOCK=", 0, 30, 60, -1, -2, kCursorDefault, true, true, 0},
      {"not a number", 4, u"KV Cache Size=abc;KV Lock Timeout=x1", 0, 30, 60, 0, 0, kCursorDefault, true, false, 0},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    CTestCnxDesc desc(c.nVersion);
    desc.Text(kTestCnxDescExtendedInfo, c.pszExtInfo)
        .Number(kTestCnxDescConnectionTimeout, 30)
        .Number(kTestCnxDescCommandTimeout, 60)
        .Number(kTestCnxDescCursorFlags, c.nCursorFlags)
        .Number(kTestCnxDescCacheSize, 77);
    RefPtr<CTestCnx> pCnx = Make(desc);
    EXPECT_EQ(pCnx->nGetCnxTimeout(), c.nCnxTimeout);
    EXPECT_EQ(pCnx->nGetCmdTimeout(), c.nCmdTimeout);
    EXPECT_EQ(pCnx->nGetLockTimeout(), c.nLockTimeout);
    EXPECT_EQ(pCnx->nGetCacheSize(), c.nCacheSize);
    EXPECT_EQ(pCnx->nGetCursorLocation(), c.nCursor);
    EXPECT_EQ(pCnx->bGetUnicodeSupport(), c.bUnicode);
    EXPECT_EQ(pCnx->bRecordLockGiven(), c.bRecordLockGiven);
    // Recognised entries are removed even when their value is empty or unknown, so nothing remains
    // in these rows.
    EXPECT_EQ(Str(pCnx->pszGetExtInfo()), u"");
    EXPECT_EQ(desc.nCacheSizeCalls(), c.nCacheSizeCalls);
  }
}

TEST_F(CnxTest, DefaultsAndTheHostCodePage) {
  // Must come before Make, because the connection is expected to report code page 932 for this
  // charset.
  testing::SetHostCharset(128);
  CTestCnxDesc desc(3);
  RefPtr<CTestCnx> pCnx = Make(desc, u"main");
  EXPECT_EQ(Str(pCnx->pszGetCnxName()), u"main");
  EXPECT_EQ(pCnx->nGetHostCodePage(), 932);
  // All bits set marks a connection code page that is not known yet; the error details leave out
  // its line in that state.
  EXPECT_EQ(pCnx->dwGetCodePageCnx(), 0xFFFFFFFFu);
  EXPECT_EQ(pCnx->eGetDbmsKind(), DBMS_NONE);
  EXPECT_EQ(pCnx->nGetServerMajor(), -1);
  // A new connection starts in the closing state, and that is what lets it close automatically.
  // Once SetClosing(false) is called, bCanAutoClose turns false as well.
  EXPECT_TRUE(pCnx->bIsClosing());
  EXPECT_FALSE(pCnx->bGetHostOption());
  EXPECT_TRUE(pCnx->bCanAutoClose());
  pCnx->SetClosing(false);
  EXPECT_FALSE(pCnx->bCanAutoClose());
  EXPECT_EQ(Str(pCnx->pszGetRecordLock()), u"");
  // Neither a keyword nor the description gives a timeout here, and the getter answers -1, not 0.
  EXPECT_EQ(pCnx->nGetCnxTimeout(), -1);
  EXPECT_EQ(pCnx->pGetTransactionChain(), nullptr);
  EXPECT_FALSE(pCnx->bInTransaction());
}

TEST_F(CnxTest, InstanceNumbersCountUpModuleWide) {
  CTestCnxDesc desc;
  RefPtr<CTestCnx> pFirst = Make(desc);
  RefPtr<CTestCnx> pSecond = Make(desc);
  // Releasing the second connection must not give its number back: the third gets the first number
  // plus 2, so an instance number is not reused while the module runs.
  pSecond.reset();
  RefPtr<CTestCnx> pThird = Make(desc);
  EXPECT_GT(pFirst->nGetInstance(), 0);
  EXPECT_EQ(pThird->nGetInstance(), pFirst->nGetInstance() + 2);
}

TEST_F(CnxTest, HoldsTheDescriptionAndForwardsToIt) {
  CTestCnxDesc desc;
  desc.Text(kTestCnxDescUser, u"u1").Text(kTestCnxDescPassword, u"p1").Text(kTestCnxDescDataSource, u"srv")
      .Number(kTestCnxDescQueryAnswer, 5);
  {
    // The inner block ends the connection's life, so the count after it shows that the reference
    // was released.
    RefPtr<CTestCnx> pCnx = Make(desc);
    EXPECT_EQ(desc.nRefCount(), 2);
    EXPECT_EQ(Str(pCnx->pszGetUser()), u"u1");
    EXPECT_EQ(Str(pCnx->pszGetPassword()), u"p1");
    EXPECT_EQ(Str(pCnx->pszGetDataSource()), u"srv");
    // An absent host text comes through as null here, whereas pszGetDatabase turns it into an
    // empty string.
    EXPECT_EQ(pCnx->pszGetHostDatabase(), nullptr);
    EXPECT_EQ(pCnx->nQueryHostForDatabase(u"db", nullptr), 5);
    EXPECT_EQ(Str(desc.pszLastQueryText(0)), u"db");
    // The null second argument must reach the description as null, not as an empty text.
    EXPECT_EQ(desc.pszLastQueryText(1), nullptr);
  }
  EXPECT_EQ(desc.nRefCount(), 1);
}

// ---------------------------------------------------------------------------
// Names

TEST_F(CnxTest, DatabaseNamePrecedence) {
  // The extended information comes first, then the provider text, then the host's database. An
  // empty or blank catalog counts as absent, so "Initial Catalog= " in the provider falls through
  // to FromHost. With no source at all the name is empty.
  struct Case {
    const char16_t *pszExtInfo, *pszProvider, *pszDatabase, *pszExpected;
  } aCases[] = {
      {u"Initial Catalog=FromExt", u"Initial Catalog=FromProvider", u"FromHost", u"FromExt"},
      {u"Initial Catalog=", u"X=1;Initial Catalog=FromProvider", u"FromHost", u"FromProvider"},
      {nullptr, u"Initial Catalog= ", u"FromHost", u"FromHost"},
      {nullptr, nullptr, nullptr, u""},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(Narrow(c.pszExpected));
    CTestCnxDesc desc;
    desc.Text(kTestCnxDescExtendedInfo, c.pszExtInfo)
        .Text(kTestCnxDescProvider, c.pszProvider)
        .Text(kTestCnxDescDatabase, c.pszDatabase);
    RefPtr<CTestCnx> pCnx = Make(desc);
    EXPECT_EQ(Str(pCnx->pszGetDatabase()), c.pszExpected);
    // The provider text is only read.
    CTString sCatalog;
    // True comes back in every row, including those with a null provider or a blank catalog, so
    // the result does not tell whether a catalog was found.
    EXPECT_TRUE(pCnx->bFindCatalogInProvider(sCatalog));
    EXPECT_EQ(Str(pCnx->pszGetProvider()), Str(c.pszProvider));
  }
}

TEST_F(CnxTest, ApplicationNameFallsBackToTheExecutableThenTheProductName) {
  struct Case {
    const char16_t *pszExtInfo;
    // An empty override stands for a host without a name and leads to the product name.
    const char16_t *pszExeName;  // null: the real one
    const char16_t *pszExpected;
  } aCases[] = {
      {u"Application Name=Given", u"host", u"Given"},
      {u"Application Name=", u"host", u"host"},
      {nullptr, u"", u"ZELMOR Korvan"},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(Narrow(c.pszExpected));
    rurir::testing::OverrideHostExeName(c.pszExeName);
    CTestCnxDesc desc;
    desc.Text(kTestCnxDescExtendedInfo, c.pszExtInfo);
    RefPtr<CTestCnx> pCnx = Make(desc);
    EXPECT_EQ(Str(pCnx->pszGetApplicationName()), c.pszExpected);
    // Kept once found.
    rurir::testing::OverrideHostExeName(u"later");
    EXPECT_EQ(Str(pCnx->pszGetApplicationName()), c.pszExpected);
  }
  // From here on the real executable name is wanted, so the override set in the loop has to go
  // first.
  rurir::testing::ResetHostExeNameOverride();
  CTString sExe;
  ASSERT_TRUE(bGetHostExeName(sExe));
  CTestCnxDesc desc;
  // The temporary connection lives until the end of the statement, so the returned pointer is
  // still valid while Str reads it.
  EXPECT_EQ(Str(Make(desc)->pszGetApplicationName()), Str(sExe));
}

TEST_F(CnxTest, ParameterTextWritesAbsentPartsAsNull) {
  CTestCnxDesc full;
  // The user is set but empty, so "user id=" is written with nothing after it; a part that was
  // never set becomes NULL. The extended information appears as the host gave it, with the KV
  // entry that the constructor takes out of its own copy.
  full.Text(kTestCnxDescProvider, u"P=1").Text(kTestCnxDescExtendedInfo, u"KV Lock Timeout=4;Z=2")
      .Text(kTestCnxDescDataSource, u"srv").Text(kTestCnxDescUser, u"").Text(kTestCnxDescPassword, u"pw");
  EXPECT_EQ(Str(Make(full)->pszGetCnxText()),
            u"Provider=P=1;ExtendedInformation=KV Lock Timeout=4;Z=2;Data source=srv;user id=;password=pw");
  CTestCnxDesc empty;
  EXPECT_EQ(Str(Make(empty)->pszGetCnxText()),
            u"Provider=NULL;ExtendedInformation=NULL;Data source=NULL;user id=NULL;password=NULL");
}

// ---------------------------------------------------------------------------
// Statements and unsupported operations

TEST_F(CnxTest, LockTableAndForUpdateStatements) {
  CTestCnxDesc desc;
  RefPtr<CTestCnx> pCnx = Make(desc);
  CErrorStatus status;
  // No quote strings are set yet, so the name goes into the statement bare.
  EXPECT_TRUE(pCnx->bLockTable(&status, u"t1"));
  EXPECT_TRUE(pCnx->bExecForUpdate(&status, u"SELECT a FROM t"));
  pCnx->SetDbmsKind(DBMS_SQLSERVER);
  pCnx->SetQuoteStrings(u"\"", u"\"");
  // The dot splits the name into two parts. The quote inside the second part is doubled, so the
  // rest of the text stays within one identifier and cannot start a second statement.
  EXPECT_TRUE(pCnx->bLockTable(&status, u"dbo.t\"; DROP TABLE x; --"));
  // The whole list is compared, so an extra statement or a different order fails too.
  EXPECT_EQ(pCnx->Statements(), (std::vector<std::u16string>{
                                    u"LOCK TABLE t1",
                                    u"SELECT a FROM t FOR UPDATE",
                                    u"LOCK TABLE \"dbo\".\"t\"\"; DROP TABLE x; --\"",
                                }));
}

TEST_F(CnxTest, RaiseUnsupportedNamesTheOperation) {
  CTestCnxDesc desc;
  RefPtr<CTestCnx> pCnx = Make(desc);
  CErrorStatus status;
  // Returns false so that a caller can raise the error and return in one step.
  EXPECT_FALSE(pCnx->bRaiseUnsupported(&status, 1, u"SomeOp", 2));
  EXPECT_EQ(status.nGetErrorId(), kErrorUnsupported);
  EXPECT_EQ(status.nGetCode(), 7);
  // The operation name travels in the file name field of the error.
  EXPECT_EQ(Str(status.pszGetFileName()), u"SomeOp");
  const std::u16string sReport = testing::ReportOf(status);
  EXPECT_NE(sReport.find(u"IERURIR=1.3"), std::u16string::npos);
  EXPECT_NE(sReport.find(u"Unicode actived"), std::u16string::npos);
  // A null status is allowed: there is nowhere to store the error, but the answer is still false.
  EXPECT_FALSE(pCnx->bRaiseUnsupported(nullptr, 0, u"x", 0));
}

// The base has no statements to run until the driver supplies them: running
// fails with an error and never claims success.
class CBareCnx final : public CCnx {
 public:
  using CCnx::CCnx;
  // These four report success without doing anything, so the failures in the next test come from
  // the base class's own execution.
  bool bOpen(CErrorStatus *) override { return true; }
  bool bIsConnected() override { return true; }
  bool bClose(CErrorStatus *) override { return true; }
  bool FillSqlTypeNames() override { return true; }
};

TEST_F(CnxTest, BaseExecutionFailsLoudly) {
  CTestCnxDesc desc;
  RefPtr<CBareCnx> pCnx(new CBareCnx(u"bare", desc.get()));
  CErrorStatus status;
  EXPECT_FALSE(pCnx->bSqlBegin(&status));
  EXPECT_EQ(status.nGetErrorId(), kErrorUnsupported);
  EXPECT_NE(testing::ReportOf(status).find(u"IERURIR=1.4"), std::u16string::npos);
  // Starts with old text to prove that a failed execution empties the output, so a caller cannot
  // mistake an earlier value for a result.
  CTString sValue(u"stale");
  EXPECT_FALSE(pCnx->pExecSqlEx(nullptr, 1, sValue, u"SELECT 1"));
  EXPECT_TRUE(sValue.bIsEmpty());
  EXPECT_FALSE(pCnx->bBeginTransaction(nullptr, u"T"));
  // The transaction must count as open only after its statement has run; a failed begin leaves no
  // transaction behind.
  EXPECT_FALSE(pCnx->bInTransaction());
}

// ---------------------------------------------------------------------------
// Dump labels

TEST_F(CnxTest, DumpLabelsBuiltInOrFromTheDriver) {
  // Numbers without a label, such as 8, 10, 0 and 29, give an empty text. The blanks at the end of
  // a label belong to it, since the value is appended directly.
  struct Case {
    int nLabel;
    const char16_t *pszBuiltIn;
  } aCases[] = {
      {kLabelQueryText, u"Texte de la requête : "},
      {kLabelConversionFailed, u"Echec de la conversion de la valeur en texte. "},
      {kLabelDataSource, u"DataSource :  "},
      {kLabelCnxCodePage, u"Connexion Page Code:  "},
      {kLabelNativeLibrary, u"Native Library :  "},
      {8, u""},
      {10, u""},
      {0, u""},
      {29, u""},
  };
  for (const Case &c : aCases) EXPECT_EQ(Str(pszGetDumpLabel(c.nLabel)), c.pszBuiltIn) << c.nLabel;
  {
    // The driver takes over the labels for as long as this object lives, hence the block around
    // it.
    testing::CTestDriverServices driver;
    EXPECT_EQ(Str(pszGetDumpLabel(kLabelProvider)), u"14: ");
    EXPECT_EQ(Str(pszGetDumpLabel(0)), u"");
    // A registered driver that gives no answer falls back to the built-in label, just like having
    // no driver at all.
    driver.SetAnswering(false);
    EXPECT_EQ(Str(pszGetDumpLabel(kLabelProvider)), u"Provider :  ");
  }
  EXPECT_EQ(Str(pszGetDumpLabel(kLabelProvider)), u"Provider :  ");
}

// ---------------------------------------------------------------------------
// Connection details in errors

class CnxErrorDetails : public CnxTest {
 protected:
  // The password stands in the provider text, in the password field and in the extended
  // information. The braced PWD value holds a ';' and a doubled '}', so masking must run to the
  // real closing brace: stopping at the first ';' would leave the rest of the value readable.
  void SetUp() override {
    CnxTest::SetUp();
    m_desc.Text(kTestCnxDescProvider, u"Provider=SQLOLEDB;PWD={se;cr}}et};pwd=S3cr3tPw")
        .Text(kTestCnxDescUser, u"sa")
        .Text(kTestCnxDescPassword, u"S3cr3tPw")
        .Text(kTestCnxDescDataSource, u"srv1")
        .Text(kTestCnxDescDatabase, u"db1")
        .Text(kTestCnxDescExtendedInfo, u"KV Lock Timeout=5;KV RECORD LOCK=NOLOCK;Password=S3cr3tPw")
        .Number(kTestCnxDescConnectionTimeout, 15)
        .Number(kTestCnxDescCommandTimeout, 30)
        .Number(kTestCnxDescCursorFlags, 2);
  }
  // Keeps a copy of each text it returns, so TearDown checks it for the password without the test
  // having to ask.
  std::u16string Details(CTestCnx &cnx) {
    _CXErrorModule74 error;
    cnx.AddInfoToError(error);
    std::u16string s = Str(error.pszGetDebugInfo());
    m_texts.push_back(s);
    return s;
  }
  // Searches what was collected before the base fixture is torn down. A text that does not come
  // from Details has to be added to m_texts by the test itself.
  void TearDown() override {
    for (const std::u16string &s : m_texts)
      EXPECT_EQ(s.find(u"S3cr3tPw"), std::u16string::npos) << Narrow(s);
    CnxTest::TearDown();
  }
  CTestCnxDesc m_desc;
  std::vector<std::u16string> m_texts;
};

TEST_F(CnxErrorDetails, EveryLineInOrder) {
  gsOdbcDriverVersion = u"18.1";
  gsOdbcLibraryPath = u"/usr/lib/libdrv.so";
  RefPtr<CTestCnx> pCnx = Make(m_desc);
  pCnx->SetServerVersionText(u"16.00.1000");
  pCnx->SetCodePageCnx(65001);
  // An exact match fixes both the order and the separators: CRLF stands between lines, with none
  // after the last. Code page 65001 is shown as UTF-8, while 1252 stays a number.
  EXPECT_EQ(Details(*pCnx),
            u"Native Library :  /usr/lib/libdrv.so\r\n"
            u"Provider :  Provider=SQLOLEDB;PWD=********;pwd=********\r\n"
            u"Utilisateur :  sa\r\n"
            u"DataSource :  srv1\r\n"
            u"Database :  db1\r\n"
            u"Connexion Timeout :  15\r\n"
            u"Command Timeout :  30\r\n"
            u"Lock Timeout :  5\r\n"
            u"Cursor Position :  Client\r\n"
            u"Unicode actived :  1\r\n"
            u"KS Page Code :  1252\r\n"
            u"Connexion Page Code:  UTF-8\r\n"
            u"Lock Tag :  NOLOCK");
  // Client and server versions go into fields of their own, which Details does not return, so a
  // second error is filled to read them.
  _CXErrorModule74 error;
  pCnx->AddInfoToError(error);
  EXPECT_EQ(Str(error.pszGetInfoText(EIT_INFOCLIENT)), u"18.1");
  EXPECT_EQ(Str(error.pszGetInfoText(EIT_INFOSERVEUR)), u"16.00.1000");
}

TEST_F(CnxErrorDetails, LinesAppearOnlyUnderTheirCondition) {
  struct Case {
    const char *pszWhat;
    // A plain function pointer is enough, because the lambdas capture nothing.
    void (*Change)(CTestCnx &);
    const char16_t *pszLine;  // looked for as a whole line
    bool bPresent;
  } aCases[] = {
      {"no library", [](CTestCnx &) {}, u"Native Library :  ", false},
      {"cursor default", [](CTestCnx &c) { c.SetCursorLocation(kCursorDefault); }, u"Cursor Position :  ", false},
      {"cursor server", [](CTestCnx &c) { c.SetCursorLocation(kCursorServer); }, u"Cursor Position :  Server", true},
      {"cursor other", [](CTestCnx &c) { c.SetCursorLocation(7); }, u"Cursor Position :  Unknown", true},
      {"host UTF-16", [](CTestCnx &c) { c.SetHostCodePage(kCodePageUtf16); }, u"KS Page Code :  UTF-16", true},
      {"host unknown", [](CTestCnx &c) { c.SetHostCodePage(kCodePageUnknown); }, u"KS Page Code :  ", false},
      {"cnx unknown", [](CTestCnx &) {}, u"Connexion Page Code:  ", false},
      {"cnx 1251", [](CTestCnx &c) { c.SetCodePageCnx(1251); }, u"Connexion Page Code:  1251", true},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    RefPtr<CTestCnx> pCnx = Make(m_desc);
    c.Change(*pCnx);
    // CRLF is added at both ends so that the first and last lines can be matched like those
    // between them.
    const std::u16string sDetails = u"\r\n" + Details(*pCnx) + u"\r\n";
    // A row that expects a line looks for the whole line. A row that expects none looks only for
    // its beginning, so the label followed by some other value also counts as found.
    const bool bFound = c.bPresent ? sDetails.find(u"\r\n" + std::u16string(c.pszLine) + u"\r\n") != std::u16string::npos
                                   : sDetails.find(u"\r\n" + std::u16string(c.pszLine)) != std::u16string::npos;
    EXPECT_EQ(bFound, c.bPresent) << Narrow(sDetails);
  }
  // An empty description leaves only the lines that are always written.
  CTestCnxDesc empty;
  RefPtr<CTestCnx> pCnx = Make(empty);
  // Charset 0 still gives a known code page, so without this the "KS Page Code" line would stay as
  // well.
  pCnx->SetHostCodePage(kCodePageUnknown);
  EXPECT_EQ(Details(*pCnx), u"Unicode actived :  1");
  _CXErrorModule74 error;
  pCnx->AddInfoToError(error);
  // With no version text set these fields stay null, not empty.
  EXPECT_EQ(error.pszGetInfoText(EIT_INFOCLIENT), nullptr);
  EXPECT_EQ(error.pszGetInfoText(EIT_INFOSERVEUR), nullptr);
}

TEST_F(CnxErrorDetails, LabelsComeFromTheRegisteredDriver) {
  // The driver has to be registered before Details runs, because that is when the labels are
  // written.
  testing::CTestDriverServices driver;
  RefPtr<CTestCnx> pCnx = Make(m_desc);
  const std::u16string sDetails = Details(*pCnx);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // provider comes first because no library path is set.
  EXPECT_EQ(sDetails.rfind(u"14: Provider=SQLOLEDB;PWD=********;pwd=********\r\n15: sa\r\n", 0), 0u) << Narrow(sDetails);
  EXPECT_NE(sDetails.find(u"\r\n22: NOLOCK"), std::u16string::npos);
}

// Errors the connection owns, raised through a status, carry the same
// details; none of the texts holds the password (checked in TearDown).
TEST_F(CnxErrorDetails, OwnedErrorsCarryTheMaskedDetails) {
  RefPtr<CTestCnx> pCnx = Make(m_desc);
  CErrorStatus status;
  // No transaction has been begun on this connection. The return value is ignored, since the test
  // is about the text the raised errors leave in the status.
  pCnx->bCommitTransaction(&status, u"T9");
  pCnx->bRaiseUnsupported(&status, 0, u"Op", 0);
  const std::u16string sReport = testing::ReportOf(status);
  // The report does not pass through Details, so it is added by hand for the password check in
  // TearDown.
  m_texts.push_back(sReport);
  EXPECT_NE(sReport.find(u"Provider :  Provider=SQLOLEDB;PWD=********"), std::u16string::npos) << Narrow(sReport);
  // The parameter text keeps the password: it is never written out.
  EXPECT_NE(Str(pCnx->pszGetCnxText()).find(u"password=S3cr3tPw"), std::u16string::npos);
}

// The interface is shared with the host by slot position, so inserting or moving a virtual method
// shifts those after it and calls would reach the wrong one. Checking methods along the table
// catches such a shift.
TEST(CnxDescTable, SlotsAreInTheHostOrder) {
  using D = abi::IHostCnxDesc;
  using testing::nSlotOf;
  EXPECT_EQ(nSlotOf(&D::nGetInterfaceVersion), 1);
  EXPECT_EQ(nSlotOf(&D::nRelease), 3);
  EXPECT_EQ(nSlotOf(&D::pszGetUser), 4);
  EXPECT_EQ(nSlotOf(&D::pszGetProvider), 7);
  EXPECT_EQ(nSlotOf(&D::pszGetExtendedInfo), 10);
  EXPECT_EQ(nSlotOf(&D::nGetOptionQuery), 12);
  EXPECT_EQ(nSlotOf(&D::pszGetDatabase), 13);
  EXPECT_EQ(nSlotOf(&D::nQueryForDatabase), 14);
  EXPECT_EQ(nSlotOf(&D::nGetAccessMode), 16);
  // The last method's slot equals the constant, so a method added at the end needs the constant
  // raised too.
  EXPECT_EQ(nSlotOf(&D::nGetCacheSize), abi::kHostCnxDescSlots);
  EXPECT_EQ(abi::kHostCnxDescSlots, 17);
}

}  // namespace
}  // namespace rurir
