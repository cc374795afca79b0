// The connection's chain of nested transactions, on a recording connection:
// which statements reach the server, which levels stay active, and the errors
// with their internal-error places (messages in the test host's default
// language, French).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/Transaction.h"
#include "support/HostBlockTest.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"

namespace rurir {
namespace {

using testing::CTestCnx;
using Statements = std::vector<std::u16string>;

// Gives each test a fresh recording connection and an empty status. Level and Active read the
// connection's chain directly, so tests can see ended levels that are still linked into it.
class TransactionChain : public testing::CTestCnxFixture {
 protected:
  // Also called in the middle of a test: table tests run TearDown and SetUp per row, so the status
  // must be emptied here and not only when the fixture is built.
  void SetUp() override {
    CTestCnxFixture::SetUp();
    m_status.Reset();
  }
  // Level 0 is the outermost. The result is null when the chain is shorter than n, so callers use
  // it only for levels they have begun.
  CTransaction *Level(int n) {
    CTransaction *p = Cnx().pGetTransactionChain();
    while (p && n-- > 0) p = p->pGetNext();
    return p;
  }
  // Which levels are active, outermost first ("110": the first two).
  std::string Active() {
    std::string s;
    for (CTransaction *p = Cnx().pGetTransactionChain(); p; p = p->pGetNext()) s += p->bIsActive() ? '1' : '0';
    return s;
  }
  // A failing ASSERT leaves only this helper, not the test that called it, so the test runs on
  // after a failed begin.
  void Begin(const char16_t *pszName) { ASSERT_TRUE(Cnx().bBeginTransaction(&m_status, pszName)); }
  void BeginThree() {
    Begin(u"A");
    Begin(u"B");
    Begin(u"C");
    // Drops the three recorded BEGINs, so the tests see only the statements sent afterwards.
    Cnx().ClearStatements();
  }
  std::u16string Report() { return testing::ReportOf(m_status); }

  CErrorStatus m_status;
};

TEST_F(TransactionChain, NestedLevelsEndInnermostFirstWithoutName) {
  Begin(u"A");
  Begin(u"B");
  EXPECT_EQ(Active(), "11");
  EXPECT_TRUE(Level(1)->bIsNested());
  EXPECT_FALSE(Level(0)->bIsNested());
  // Null, and the empty name used further down, both mean the innermost active level: B ends first
  // and A stays active.
  EXPECT_TRUE(Cnx().bCommitTransaction(&m_status, nullptr));
  EXPECT_EQ(Active(), "10");
  EXPECT_TRUE(Cnx().bInTransaction());
  EXPECT_TRUE(Cnx().bCommitTransaction(&m_status, u""));
  EXPECT_EQ(Active(), "00");
  EXPECT_FALSE(Cnx().bInTransaction());
  // Every level sends its own BEGIN and COMMIT; inner levels are not just counted on the client.
  EXPECT_EQ(Cnx().Statements(), (Statements{u"BEGIN", u"BEGIN", u"COMMIT", u"COMMIT"}));
  EXPECT_EQ(Cnx().nTransactionEnds(), 2);
  EXPECT_TRUE(m_status.bIsEmpty());
}

TEST_F(TransactionChain, EndingAnOuterLevelByNameWhileAnInnerOneIsActiveFails) {
  Begin(u"A");
  Begin(u"B");
  Cnx().ClearStatements();
  EXPECT_FALSE(Cnx().bCommitTransaction(&m_status, u"A"));
  EXPECT_EQ(Active(), "11");
  // The refusal is decided before anything is sent, so the server's state and the chain still
  // agree.
  EXPECT_TRUE(Cnx().Statements().empty());
  EXPECT_EQ(m_status.nGetErrorId(), kErrorInnerTransactionActive);
  EXPECT_EQ(m_status.nGetCode(), 0);
  const std::u16string sReport = Report();
  EXPECT_NE(sReport.find(u"La transaction A ne peut pas se terminer tant que la transaction B est active."), std::u16string::npos)
      << std::string(sReport.begin(), sReport.end());
  EXPECT_NE(sReport.find(u"IERURIR=2.1"), std::u16string::npos);
  EXPECT_EQ(Cnx().nTransactionEnds(), 0);
}

// Names compare without regard to case; a name no active level bears fails
// both ways, each at its own place, and changes nothing.
TEST_F(TransactionChain, EndingOrCancellingByName) {
  // All rows start from A, B and C active. Rolling back "b" takes C and then B, which makes two
  // statements and leaves "100"; "A" takes all three. Both errors carry the same id and differ
  // only in their internal place.
  struct Case {
    bool bCommit;
    const char16_t *pszName;
    bool bResult;
    const char *pszActive;
    int nStatements;
    const char16_t *pszPlace;  // null: no error
  } aCases[] = {
      {true, u"c", true, "110", 1, nullptr},
      {false, u"c", true, "110", 1, nullptr},
      {true, u"Z", false, "111", 0, u"IERURIR=2.3"},
      {false, u"Z", false, "111", 0, u"IERURIR=2.2"},
      // A cancelled outer level takes the levels inside it along, innermost first.
      {false, u"b", true, "100", 2, nullptr},
      {false, u"A", true, "000", 3, nullptr},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(std::string(c.pszName, c.pszName + 1) + (c.bCommit ? " commit" : " rollback"));
    // The chain and recorded statements of the last row must not reach this one, so the fixture is
    // rebuilt before the three begins.
    TearDown();
    SetUp();
    BeginThree();
    const bool bResult = c.bCommit ? Cnx().bCommitTransaction(&m_status, c.pszName)
                                   : Cnx().bRollbackTransaction(&m_status, c.pszName);
    EXPECT_EQ(bResult, c.bResult);
    EXPECT_EQ(Active(), c.pszActive);
    // Expects exactly nStatements copies of the one statement; with 0 the list must be empty.
    EXPECT_EQ(Cnx().Statements(),
              Statements(static_cast<size_t>(c.nStatements), c.bCommit ? u"COMMIT" : u"ROLLBACK"));
    if (c.pszPlace) {
      EXPECT_EQ(m_status.nGetErrorId(), kErrorNoTransaction);
      EXPECT_NE(Report().find(u"Aucune transaction active ne porte le nom \"Z\"."), std::u16string::npos);
      EXPECT_NE(Report().find(c.pszPlace), std::u16string::npos);
    } else {
      EXPECT_TRUE(m_status.bIsEmpty());
    }
  }
}

TEST_F(TransactionChain, CancelAllTriesEveryLevelInnermostFirst) {
  BeginThree();
  // The failure applies to one statement only. The innermost level runs first and uses it up, so
  // the ROLLBACKs of the two outer levels succeed.
  Cnx().FailStatement(u"ROLLBACK");  // the innermost level's
  // One failed level makes the whole call false, but does not stop it from reaching the others.
  EXPECT_FALSE(Level(0)->RollbackAll(&m_status));
  EXPECT_EQ(Cnx().Statements(), (Statements{u"ROLLBACK", u"ROLLBACK", u"ROLLBACK"}));
  // The failed level stays active, so a second pass reaches it again.
  EXPECT_EQ(Active(), "001");
  Cnx().ClearStatements();
  EXPECT_TRUE(Level(0)->RollbackAll(&m_status));
  // Levels already ended are passed over: only the innermost is still active, so a single ROLLBACK
  // is sent.
  EXPECT_EQ(Cnx().Statements(), (Statements{u"ROLLBACK"}));
  EXPECT_EQ(Active(), "000");
}

TEST_F(TransactionChain, FailedCommitKeepsTheLevelOpen) {
  Begin(u"A");
  Cnx().FailStatement(u"COMMIT");
  EXPECT_FALSE(Cnx().bCommitTransaction(&m_status, u"A"));
  EXPECT_TRUE(Cnx().bInTransaction());
  // While a level is open the connection must not close by itself, since that would lose the
  // transaction.
  EXPECT_FALSE(Cnx().bCanAutoClose());
  EXPECT_EQ(Cnx().nTransactionEnds(), 0);
  // The level kept its name and active state, so the same call can be repeated. Only this
  // successful commit counts as a transaction end.
  EXPECT_TRUE(Cnx().bCommitTransaction(&m_status, u"A"));
  EXPECT_FALSE(Cnx().bInTransaction());
  EXPECT_EQ(Cnx().nTransactionEnds(), 1);
}

TEST_F(TransactionChain, FailedRollbackKeepsTheLevelActive) {
  Begin(u"A");
  Begin(u"B");
  Cnx().FailStatement(u"ROLLBACK");
  EXPECT_FALSE(Cnx().bRollbackTransaction(&m_status, nullptr));
  EXPECT_EQ(Active(), "11");
  // The retry hits B again and not A, because the failed rollback left B as the innermost active
  // level.
  EXPECT_TRUE(Cnx().bRollbackTransaction(&m_status, nullptr));
  EXPECT_EQ(Active(), "10");
}

TEST_F(TransactionChain, WithoutAnActiveLevel) {
  Begin(u"A");
  // The ended level stays in the chain as inactive. That differs from a connection that never
  // began a transaction, where the same calls fail.
  ASSERT_TRUE(Cnx().bCommitTransaction(&m_status, nullptr));
  Cnx().ClearStatements();
  // Cancelling does not reach the server; ending still runs the commit.
  EXPECT_TRUE(Cnx().bRollbackTransaction(&m_status, nullptr));
  EXPECT_TRUE(Cnx().Statements().empty());
  EXPECT_TRUE(Cnx().bCommitTransaction(&m_status, nullptr));
  EXPECT_EQ(Cnx().Statements(), (Statements{u"COMMIT"}));
}

TEST_F(TransactionChain, WithoutAChainCommitAndRollbackReportError9) {
  struct Case {
    bool bCommit;
    const char16_t *pszPlace;
  } aCases[] = {{true, u"IERURIR=1.1"}, {false, u"IERURIR=1.2"}};
  for (const Case &c : aCases) {
    // Each row needs a connection without any chain, and a status that does not still hold the
    // previous row's error.
    TearDown();
    SetUp();
    const bool bResult = c.bCommit ? Cnx().bCommitTransaction(&m_status, u"T1")
                                   : Cnx().bRollbackTransaction(&m_status, u"T1");
    EXPECT_FALSE(bResult);
    EXPECT_EQ(m_status.nGetErrorId(), kErrorNoTransaction);
    EXPECT_EQ(m_status.nGetCode(), 0);
    const std::u16string sReport = Report();
    EXPECT_NE(sReport.find(c.pszPlace), std::u16string::npos);
    EXPECT_NE(sReport.find(u"\"T1\""), std::u16string::npos);
    // The connection owns the error and adds its details.
    EXPECT_NE(sReport.find(u"Unicode actived :  1"), std::u16string::npos);
    EXPECT_TRUE(Cnx().Statements().empty());
  }
  // A null status is allowed: the call still returns false, and the error has nowhere to go.
  EXPECT_FALSE(Cnx().bCommitTransaction(nullptr, nullptr));  // no status: dropped
}

TEST_F(TransactionChain, FailedBeginsLeaveNothingActive) {
  struct Case {
    const char *pszWhat;
    // A plain function pointer is enough because the lambdas in the table capture nothing; each
    // receives the connection to prepare.
    void (*Arm)(CTestCnx &);
    int32_t nErrorId;
    size_t nStatements;
  } aCases[] = {
      {"open", [](CTestCnx &c) { c.FailOpen(true); }, kErrorUnsupported, 0},
      {"first level", [](CTestCnx &c) { c.FailNewTransactions(1); }, kOutOfMemoryErrorId, 0},
      {"BEGIN", [](CTestCnx &c) { c.FailStatement(u"BEGIN"); }, kErrorUnsupported, 1},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    TearDown();
    SetUp();
    c.Arm(Cnx());
    EXPECT_FALSE(Cnx().bBeginTransaction(&m_status, u"A"));
    EXPECT_FALSE(Cnx().bInTransaction());
    EXPECT_EQ(m_status.nGetErrorId(), c.nErrorId);
    // A statement that fails is still recorded, so the BEGIN row expects 1, while the other two
    // fail before reaching the server.
    EXPECT_EQ(Cnx().Statements().size(), c.nStatements);
    // The next begin works (and reuses a level that was made).
    Cnx().FailOpen(false);
    EXPECT_TRUE(Cnx().bBeginTransaction(nullptr, u"A"));
    // Holds for each row: the attempt that ran out of memory does not count as a level, and the
    // one whose BEGIN failed is used again by the second begin.
    EXPECT_EQ(Cnx().nLevelsMade(), 1);
  }
}

TEST_F(TransactionChain, NestedBeginWithoutMemoryLeavesTheChainAsItWas) {
  Begin(u"A");
  Cnx().FailNewTransactions(1);
  EXPECT_FALSE(Cnx().bBeginTransaction(&m_status, u"B"));
  EXPECT_EQ(m_status.nGetErrorId(), kOutOfMemoryErrorId);
  // One digit means one level: no half-made second level was linked in, and A is still active.
  EXPECT_EQ(Active(), "1");
  EXPECT_EQ(Cnx().Statements(), (Statements{u"BEGIN"}));
}

TEST_F(TransactionChain, EndedLevelsAreReusedUnderTheirNewName) {
  Begin(u"A");
  Begin(u"B");
  ASSERT_TRUE(Cnx().bCommitTransaction(&m_status, u"B"));
  Begin(u"C");
  // C takes over the level B left behind, so three begins need only two levels. The name must be
  // replaced on reuse, or ending by name would look for the old one.
  EXPECT_EQ(Cnx().nLevelsMade(), 2);
  EXPECT_EQ(Active(), "11");
  EXPECT_EQ(std::u16string(Level(1)->pszGetName()), u"C");
  EXPECT_TRUE(Level(1)->bIsNested());
  // A deeper begin after an inner level ended goes into the innermost active one.
  ASSERT_TRUE(Cnx().bCommitTransaction(&m_status, nullptr));
  Begin(u"D");
  EXPECT_EQ(Cnx().nLevelsMade(), 2);
  EXPECT_EQ(std::u16string(Level(1)->pszGetName()), u"D");
}

TEST_F(TransactionChain, ANullNameIsTheEmptyName) {
  Begin(nullptr);
  // The name reads as an empty text and not as null, so it can be compared and printed without a
  // check.
  EXPECT_EQ(std::u16string(Level(0)->pszGetName()), u"");
  EXPECT_TRUE(Cnx().bCommitTransaction(&m_status, nullptr));
}

}  // namespace
}  // namespace rurir
