// Values the host made (the test host's own text objects, not one of the
// module's value classes) on the scripted driver: a column read into one
// (statement and SQL-function object, text and binary) leaves the holder the
// value the module would have given its own holder, with the host's object
// destroyed once through its table; a host-made text copied into a module
// holder or given as a parameter arrives as it is. Every test gives back
// every host block it took.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "abi/HostParameters.h"
#include "foundation/ErrorStatus.h"
#include "host/SQLFunctions.h"
#include "sqlserver/DriverSQLServer.h"
#include "sqlserver/StatementSQLServer.h"
#include "support/ScriptedDriver.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"
#include "values/ColumnValue.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

constexpr long kMiB = 1048576;

std::string Show(const std::u16string &s) { return std::string(s.begin(), s.end()); }

// A typed value in the host's layout holding the test host's text object.
class CHostText {
 public:
  explicit CHostText(const char16_t *pszText, uint16_t nFlags = 0) {
    MakeHostTextValue(&m_layout, pszText);
    V().SetFlags(nFlags);
  }
  ~CHostText() { V().~CTypedValue(); }
  CHostText(const CHostText &) = delete;
  CHostText &operator=(const CHostText &) = delete;
  CTypedValue &V() { return *std::launder(reinterpret_cast<CTypedValue *>(&m_layout)); }
  abi::TypedValueLayout *pLayout() { return &m_layout; }

 private:
  abi::TypedValueLayout m_layout;
};

// What a holder shows through its object's table, whichever class it is:
// type word, then the text (16) or the bytes (28).
std::u16string Seen(CTypedValue &value) {
  std::u16string s = u"type " + std::u16string(1, char16_t(u'0' + value.nGetType() / 10)) +
                     std::u16string(1, char16_t(u'0' + value.nGetType() % 10));
  if (value.bIsNull()) return s + u" NULL";
  if (value.nGetType() == 28) {
    const void *p = nullptr;
    int n = 0;
    if (value.pValue()->nGetData(&p) != 0 || value.pValue()->nGetDataSize(&n) != 0) return s + u" <no data>";
    const auto *pb = static_cast<const unsigned char *>(p);
    s += u" bytes ";
    for (int i = 0; i < n; ++i) s += char16_t(pb[i]);
    return s;
  }
  const char16_t *psz = nullptr;
  if (value.pValue()->nGetTextPtr(&psz) != 0 || !psz) return s + u" <no text>";
  return s + u" text " + psz;
}

class HostMadeValues : public CSqlServerCnxTest {
 protected:
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_nLiveTexts = nLiveHostTextValues();
    m_sLong = std::u16string(kMiB / 2 + 7, u'\u00e9');  // over the 1 MiB read buffer: read in pieces
    m_sLongBytes = std::string(kMiB + 5, 'b');
  }
  void TearDown() override {
    EXPECT_EQ(nLiveHostTextValues(), m_nLiveTexts) << "a host text object left alive";
    nDiscardHostErrorCell(0);
    CSqlServerCnxTest::TearDown();
  }
  // Rows of a text, a binary and a number column: a text, an empty one, NULL,
  // a long one.
  void QueueRows() {
    m_driver.SetResultColumn(1, "note", SQL_WVARCHAR, 0);
    m_driver.SetResultColumn(2, "data", SQL_VARBINARY, 0);
    m_driver.SetResultColumn(3, "id", SQL_INTEGER, 10);
    auto row = [&](const std::u16string *pText, const std::string *pBytes, const char *pszNumber) {
      m_driver.AddResultRow();
      if (pText) {
        m_driver.SetRowCell(1, pText->data(), long(pText->size() * 2));
        m_driver.SetRowCell(2, pBytes->data(), long(pBytes->size()));
      } else {
        m_driver.SetRowCell(1, nullptr);
        m_driver.SetRowCell(2, nullptr);
      }
      m_driver.SetRowCell(3, pszNumber);
    };
    static const std::u16string kShort = u"short \u00e9";
    static const std::string kShortBytes("\x01\x00\xFF", 3);
    static const std::u16string kEmpty;
    static const std::string kEmptyBytes;
    row(&kShort, &kShortBytes, "7");
    row(&kEmpty, &kEmptyBytes, "0");
    row(nullptr, nullptr, nullptr);
    row(&m_sLong, &m_sLongBytes, "-2147483648");
  }
  std::vector<std::u16string> Expected() {
    std::u16string longBytes = u"type 28 bytes ";
    for (char c : m_sLongBytes) longBytes += char16_t(static_cast<unsigned char>(c));
    return {u"type 16 text short \u00e9", u"type 16 text ", u"type 16 NULL", u"type 16 text " + m_sLong,
            std::u16string(u"type 28 bytes \x01\x00\xFF", 17), u"type 28 bytes ", u"type 28 NULL", longBytes,
            u"type 16 text 7", u"type 16 text 0", u"type 16 NULL", u"type 16 text -2147483648"};
  }

  long m_nLiveTexts = 0;
  std::u16string m_sLong;
  std::string m_sLongBytes;
};

// Each row's text, binary and number column read into a fresh host text ("old").
TEST_F(HostMadeValues, AColumnReadIntoAHostTextGivesItTheValueAndDestroysTheHostObjectOnce) {
  QueueRows();
  const std::vector<std::u16string> expected = Expected();
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  auto *pStatement = new CDB2StatementSQL(cnx.get());
  pStatement->AddRef();
  ASSERT_TRUE(pStatement->bExecuteWithValues(u"SELECT note, data, id FROM t", nullptr, 0, &m_status))
      << Show(Report(m_status));
  for (int nRow = 0; nRow < 4; ++nRow) {
    SCOPED_TRACE(nRow);
    ASSERT_TRUE(pStatement->bFetch(0, &m_status));
    for (int nColumn = 0; nColumn < 3; ++nColumn) {
      auto read = [&](CTypedValue &out) {
        return nColumn == 1 ? pStatement->bGetColumnBinary(out, 1, 0, &m_status)
                            : pStatement->bGetColumnText(out, nColumn, 0, &m_status);
      };
      const long nLive = nLiveHostTextValues();
      CHostText host(u"old");
      ASSERT_TRUE(read(host.V())) << Show(Report(m_status));
      EXPECT_EQ(nLiveHostTextValues(), nLive) << "the host's object goes through its own table";
      EXPECT_TRUE(Seen(host.V()) == expected[size_t(nColumn * 4 + nRow)]) << Show(Seen(host.V()).substr(0, 40));
    }
  }
  pStatement->nRelease();
  Forget(cnx);
}

TEST_F(HostMadeValues, AQueryColumnReadIntoAHostTextGivesItTheValue) {
  QueueRows();
  const std::vector<std::u16string> expected = Expected();
  CSQLFunctions *pFunctions = m_pDriver->pGetSQLFunctions();
  int32_t nNumber = 0;
  ASSERT_EQ(pFunctions->bSQLConnect(&nNumber, &m_desc, ppHostErrorCell(0)), 1);
  int32_t nQuery = 0;
  ASSERT_NE(pFunctions->pExecuteSql(&nQuery, nNumber, u"SELECT note, data, id FROM t", nullptr, 0, ppHostErrorCell(0)), 0);
  for (int nRow = 0; nRow < 4; ++nRow) {
    SCOPED_TRACE(nRow);
    ASSERT_EQ(pFunctions->bFetchQuery(0, nQuery, 0, ppHostErrorCell(0)), 1);
    CHostText text(u"old");
    CHostText bytes(u"old");
    CHostText number(u"old");
    ASSERT_EQ(pFunctions->bGetQueryColumnText(&text.V(), 0, nQuery, 1, 0, ppHostErrorCell(0)), 1);
    ASSERT_EQ(pFunctions->bGetQueryColumnBinary(&bytes.V(), 0, nQuery, 2, 0, ppHostErrorCell(0)), 1);
    ASSERT_EQ(pFunctions->bGetQueryColumnText(&number.V(), 0, nQuery, 3, 0, ppHostErrorCell(0)), 1);
    EXPECT_TRUE(Seen(text.V()) == expected[size_t(nRow)]) << Show(Seen(text.V()).substr(0, 40));
    EXPECT_TRUE(Seen(bytes.V()) == expected[size_t(4 + nRow)]) << Show(Seen(bytes.V()).substr(0, 40));
    EXPECT_TRUE(Seen(number.V()) == expected[size_t(8 + nRow)]) << Show(Seen(number.V()));
  }
  EXPECT_EQ(pFunctions->bFetchQuery(0, nQuery, 0, ppHostErrorCell(0)), 0);
  pFunctions->bFreeQuery(0, nQuery, 0, 0);
  EXPECT_EQ(pFunctions->bSQLDisconnect(nNumber, 0), 1);
}

struct HostTextCase {
  const char *pszWhat;
  std::u16string text;
  uint16_t nFlags;
};

std::vector<HostTextCase> HostTextCases() {
  return {{"text", u"caf\u00e9 au lait", 0},
          {"empty", u"", 0},
          {"NULL", u"", abi::kValueNullFlag},
          {"host flag", u"flagged", abi::kValueHostFlag},
          {"over the inline limit, in pieces", std::u16string(4001, u'x') + u"z", 0}};
}

// A module holder made from a host text holds the same text and flags, and
// so does a column value the host text is stored in.
TEST_F(HostMadeValues, AHostTextCopiedIntoAModuleHolderKeepsItsTextAndFlags) {
  for (const HostTextCase &c : HostTextCases()) {
    SCOPED_TRACE(c.pszWhat);
    CHostText host(c.text.c_str(), c.nFlags);
    CTypedValue copy(host.V());
    EXPECT_EQ(copy.nGetTypeWord(), uint16_t(16 | c.nFlags));
    if (!c.nFlags) EXPECT_TRUE(Seen(copy) == u"type 16 text " + c.text);
    CSharedString shared;
    if (!c.nFlags) {
      ASSERT_EQ(copy.nGetText(shared), 0);
      EXPECT_TRUE(std::u16string(shared.pszGet(), size_t(shared.nGetLength())) == c.text);
    }
    // Stored in a column value (value mode), as a host value for a column is.
    CColumnValue column;
    column.InitValueMode(kHostText, 0);
    CErrorStatus status;
    ASSERT_TRUE(column.bSetValue(host.V(), &status));
    CTypedValue held = column.GetHeldValue();
    if (c.nFlags & abi::kValueNullFlag) EXPECT_TRUE(held.bIsNull());
    else EXPECT_TRUE(Seen(held) == u"type 16 text " + c.text);
    EXPECT_EQ(std::u16string(pszHostTextValue(host.pLayout())), c.text) << "the source is left as it was";
  }
  // No block for the copy: out of memory, not an empty text.
  CHostText host(u"needs a block");
  FailHostAllocationsAfter(0);
  EXPECT_THROW(CTypedValue copy(host.V()), std::bad_alloc);
  FailHostAllocationsAfter(-1);
}

// The driver sees a host text parameter exactly as the module's own text of
// the same content.
TEST_F(HostMadeValues, AHostTextParameterReachesTheDriverAsTheModulesOwnText) {
  RefPtr<CCnxSQLServer> cnx = Opened(m_desc);
  auto *pStatement = new CDB2StatementSQL(cnx.get());
  pStatement->AddRef();
  // The entry's value is built in place by make and destroyed after the run.
  auto sent = [&](auto make) {
    abi::HostParameterEntry entry{};
    CTypedValue &value = make(&entry.value);
    entry.nMarkerPosition = 29;
    entry.nMarkerLength = 1;
    abi::HostParameterList list{1, &entry};
    EXPECT_TRUE(pStatement->bExecuteWithValues(u"UPDATE t SET a = 1 WHERE b = @", &list, 0, &m_status))
        << Show(Report(m_status));
    value.~CTypedValue();
    return m_driver.Param(1);
  };
  for (const HostTextCase &c : HostTextCases()) {
    SCOPED_TRACE(c.pszWhat);
    const CScriptedDriver::SParamSeen expected = sent([&](abi::TypedValueLayout *p) -> CTypedValue & {
      auto *pValue = new (p) CTypedValue();
      pValue->SetText(c.text.c_str());
      pValue->SetFlags(c.nFlags);
      return *pValue;
    });
    const long nLive = nLiveHostTextValues();
    const CScriptedDriver::SParamSeen seen = sent([&](abi::TypedValueLayout *p) -> CTypedValue & {
      MakeHostTextValue(p, c.text.c_str());
      auto *pValue = std::launder(reinterpret_cast<CTypedValue *>(p));
      pValue->SetFlags(c.nFlags);
      return *pValue;
    });
    EXPECT_EQ(nLiveHostTextValues(), nLive);
    EXPECT_EQ(seen.bBound, expected.bBound);
    EXPECT_EQ(seen.nCType, expected.nCType);
    EXPECT_EQ(seen.nSqlType, expected.nSqlType);
    EXPECT_EQ(seen.nColumnSize, expected.nColumnSize);
    EXPECT_EQ(seen.nPieces, expected.nPieces);
    EXPECT_EQ(seen.bNull, expected.bNull);
    EXPECT_EQ(seen.bytes.size(), expected.bytes.size());
    EXPECT_TRUE(seen.bytes == expected.bytes);
    if (!c.nFlags) EXPECT_EQ(seen.bytes.size(), c.text.size() * 2) << "the whole text";
  }
  pStatement->nRelease();
  Forget(cnx);
}

}  // namespace
}  // namespace rurir::testing
