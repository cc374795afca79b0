// Opt-in: a translated self-join with aliases and a time column against a
// real T-SQL server through FreeTDS behind the pass-through driver. The test
// host's parsed query is translated on the open connection, its parameters
// written as literals by the base statement text, and run through the
// driver's statement run on a table of the test's own; the pairs and their
// order must be the ones the in-memory evaluator selects with the translated
// join and WHERE conditions. The settings come from the environment and are
// never printed.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/RefPtr.h"
#include "sqlaccess/StatementText.h"
#include "support/KeyRangeEvaluator.h"
#include "support/RealServerTest.h"
#include "support/TestCnx.h"
#include "support/TranslatedJoin.h"

namespace rurir::testing {
namespace {

constexpr const char16_t *kTable = u"rurir_jn.E";

class TranslationRealServer : public CRealServerCnxTest {
 protected:
  void SetUp() override {
    CRealServerCnxTest::SetUp();
    if (!bReady()) return;
    DropObjects();
    ASSERT_TRUE(bRun(u"CREATE SCHEMA rurir_jn"));
    ASSERT_TRUE(bRun(std::u16string(u"CREATE TABLE ") + kTable +
                     u" (id int NOT NULL PRIMARY KEY, boss int NULL, tm time(3) NULL)"));
    std::u16string sInsert = std::u16string(u"INSERT INTO ") + kTable + u" (id, boss, tm) VALUES ";
    for (size_t i = 0; i < m_rows.size(); ++i) {
      const Row &row = m_rows[i];
      const Cell &boss = row.at(u"boss"), &tm = row.at(u"tm");
      sInsert += (i ? u", (" : u"(") + Widened(std::to_string(row.at(u"id").n)) + u", " +
                 (boss.bNull ? u"NULL" : Widened(std::to_string(boss.n))) + u", " +
                 (tm.bNull ? u"NULL" : u"'" + tm.s + u"'") + u")";
    }
    ASSERT_TRUE(bRun(sInsert));
  }
  void TearDown() override {
    if (m_bRun && m_cnx) DropObjects();
    CRealServerCnxTest::TearDown();
  }
  void DropObjects() {
    bRun(std::u16string(u"IF OBJECT_ID(N'") + kTable + u"', N'U') IS NOT NULL DROP TABLE " + kTable);
    bRun(u"IF SCHEMA_ID(N'rurir_jn') IS NOT NULL DROP SCHEMA rurir_jn");
  }

  const std::vector<Row> m_rows = JoinTable();
};

TEST_F(TranslationRealServer, ASelfJoinFilteredOnATimeColumnSelectsTheEvaluatorsPairsInOrder) {
  if (!bReady()) GTEST_SKIP() << kRealServerSkipMessage;
  for (const JoinCase &c : JoinCases()) {
    CTranslatedJoin join(kTable, c);
    RefPtr<CStatementText> text(new CStatementText(m_cnx.get()));
    const std::u16string sText = join.Translated(*text);
    SCOPED_TRACE(Narrow(sText));
    std::vector<std::pair<int, int>> server;
    for (const std::vector<std::u16string> &row : SelectedTexts(sText, 2))
      server.emplace_back(std::stoi(Narrow(row[0])), std::stoi(Narrow(row[1])));
    EXPECT_EQ(server, join.Evaluated(sText, m_rows));
  }
}

}  // namespace
}  // namespace rurir::testing
