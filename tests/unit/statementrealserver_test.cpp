// Opt-in: statements against a real T-SQL server through FreeTDS behind the
// pass-through driver. A parameterised insert and query with int, bigint,
// decimal, nvarchar, datetime2, NULL, an 8-bit host text and a text past the
// nvarchar limit (sent at execution) read back; the settings after connect;
// the text forms the server sends for its date and time types. The settings
// come from the environment and are never printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "sqlserver/OdbcLibrary.h"
#include "sqlserver/StatementSQLServer.h"
#include "support/ScriptedDriver.h"
#include "support/RealServerTest.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"

namespace rurir::testing {
namespace {

class StatementRealServer : public CRealServerCnxTest {
 protected:
  void SetUp() override {
    CRealServerCnxTest::SetUp();
    if (!bReady()) return;
    m_pStatement = new CDB2StatementSQL(m_cnx.get());
    m_pStatement->AddRef();
  }
  void TearDown() override {
    if (m_pStatement) m_pStatement->nRelease();
    CRealServerCnxTest::TearDown();
  }
  // Runs the text; every column of the first row as text ("<NULL>" for NULL).
  std::vector<std::u16string> Row(const char16_t *pszSql, const abi::HostParameterList *pList = nullptr) {
    std::vector<std::u16string> out;
    CErrorStatusODBC status;
    EXPECT_TRUE(m_pStatement->bExecuteWithValues(pszSql, pList, 0, &status));
    if (!m_pStatement->bFetch(0, &status) || m_pStatement->bAtEnd()) return out;
    for (uint32_t i = 0; i < m_pStatement->nGetColumnCount(); ++i) {
      CTypedValue v;
      EXPECT_TRUE(m_pStatement->bGetColumnText(v, static_cast<int>(i), 0, &status)) << i;
      CSharedString s;
      if (v.bIsNull()) out.push_back(u"<NULL>");
      else out.push_back((v.nGetAsText(s), std::u16string(s.pszGet())));
    }
    m_pStatement->bClose(nullptr);
    return out;
  }

  CDB2StatementSQL *m_pStatement = nullptr;
};

TEST_F(StatementRealServer, ParametersRoundTripAndServerTextForms) {
  ASSERT_FALSE(Row(u"SELECT @@OPTIONS").empty());
  EXPECT_EQ(Row(u"SELECT date_format FROM sys.dm_exec_sessions WHERE session_id = @@SPID"),
            std::vector<std::u16string>{u"ymd"});

  CErrorStatusODBC status;
  ASSERT_TRUE(m_pStatement->bExecuteWithValues(
      u"CREATE TABLE #p (i int, b bigint, d decimal(10,3), s nvarchar(50), t datetime2(3), n int NULL, "
      u"a nvarchar(20), l nvarchar(max))",
      nullptr, 0, &status));
  constexpr int kCount = 8;
  std::vector<abi::HostParameterEntry> entries(kCount);
  const char16_t *pszInsert = u"INSERT INTO #p VALUES (@, @, @, @, @, @, @, @)";
  int nPosition = 0;
  for (int i = 0; i < kCount; ++i) {
    new (&entries[size_t(i)].value) CTypedValue();
    nPosition = static_cast<int>(std::u16string(pszInsert).find(u'@', size_t(nPosition)));
    entries[size_t(i)].nMarkerPosition = nPosition++;
    entries[size_t(i)].nMarkerLength = 1;
    entries[size_t(i)].nFlags = 0;
  }
  auto value = [&](int i) -> CTypedValue & { return static_cast<CTypedValue &>(entries[size_t(i)].value); };
  value(0).SetInt4(-7);
  value(1).SetInt8(1LL << 40);
  value(2).SetText(u"12.345");
  value(2).nConvertTo(kHostNumeric);
  value(3).SetText(u"O'Neil \u00e9\u4e2d");
  value(4).SetText(u"20240102030405123");
  value(4).nConvertTo(kHostDateTime);
  value(5).SetInt4(1);
  value(5).SetNull();
  value(6).SetTextZNarrow("caf\xE9");  // the host's 1252, whatever the driver's own 8-bit set
  const std::u16string sLong = std::u16string(4500, u'\u4e2d') + u"end";  // past nvarchar's 4000
  value(7).SetText(sLong.c_str());
  abi::HostParameterList list{kCount, entries.data()};
  EXPECT_TRUE(m_pStatement->bExecuteWithValues(pszInsert, &list, 0, &status));
  EXPECT_EQ(Row(u"SELECT i, b, d, s, t, n, a, LEN(l) FROM #p"),
            (std::vector<std::u16string>{u"-7", u"1099511627776", u"12.345", u"O'Neil \u00e9\u4e2d",
                                         u"2024-01-02 03:04:05.123", u"<NULL>", u"caf\u00e9", u"4503"}));
  EXPECT_EQ(Row(u"SELECT l FROM #p"), std::vector<std::u16string>{sLong});
  // The parameter reaches the server as a value: the quote is no syntax.
  std::vector<abi::HostParameterEntry> one(1);
  new (&one[0].value) CTypedValue();
  static_cast<CTypedValue &>(one[0].value).SetText(u"O'Neil \u00e9\u4e2d");
  const char16_t *pszQuery = u"SELECT i FROM #p WHERE s = @";
  one[0].nMarkerPosition = static_cast<int>(std::u16string(pszQuery).find(u'@'));
  one[0].nMarkerLength = 1;
  one[0].nFlags = 0;
  abi::HostParameterList oneList{1, one.data()};
  EXPECT_EQ(Row(pszQuery, &oneList), std::vector<std::u16string>{u"-7"});
  static_cast<CTypedValue &>(one[0].value).~CTypedValue();
  for (auto &e : entries) static_cast<CTypedValue &>(e.value).~CTypedValue();

  const std::vector<std::u16string> forms = Row(
      u"SELECT CAST('2024-01-02 03:04:05.123' AS datetime), CAST('2024-01-02 03:04:05.1234567' AS datetime2(7)), "
      u"CAST('2024-01-02 03:04:00' AS smalldatetime), CAST('2024-01-02' AS date), CAST('03:04:05.123' AS time(3))");
  ASSERT_EQ(forms.size(), 5u);
  EXPECT_EQ(forms[3], u"20240102");
  for (const std::u16string &s : forms) EXPECT_FALSE(s.empty());
}

}  // namespace
}  // namespace rurir::testing
