// The write path of a data file whose tables are the SQL Server table object
// (the driver's own factory) on the scripted driver: memo changes reaching the
// UPDATE with their value bound, the counted write wrapped in the identity
// switch, the identity kept when the server gives none back, and adds,
// modifies and deletes with identity, GUID and random columns seen by another
// SQL table of the file.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/TableSQLServer.h"
#include "support/RecordFixtures.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"

namespace rurir::testing {
namespace {

bool bHas(const std::vector<std::string> &texts, const std::string &part) {
  for (const std::string &s : texts)
    if (s.find(part) != std::string::npos) return true;
  return false;
}

class WritePath : public CSqlServerCnxTest {
 protected:
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_cnx = Opened(m_desc);
    ASSERT_TRUE(m_cnx) << Narrow(ReportOf(m_status));
  }
  void TearDown() override {
    m_reader.reset();
    m_file.reset();
    m_tableDesc.reset();
    Forget(m_cnx);
    CSqlServerCnxTest::TearDown();
  }
  void Make(std::initializer_list<ColumnSpec> columns) {
    m_reader.reset();
    m_file.reset();
    m_tableDesc = MakeLaidOutTable(columns, u"T");
    m_file.reset(new CDataFile(m_tableDesc.get(), m_cnx.get()));
    ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
    m_reader = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u"ID"));
    ASSERT_NE(dynamic_cast<CTableSQLServer *>(m_reader.get()), nullptr) << "the driver's own table object";
  }
  CItemValueBase *ItemAt(int n) { return m_file->pGetRecord()->pGetItem(n); }
  void Set(int n, const CTypedValue &value) {
    ASSERT_TRUE(ItemAt(n)->bWriteValue(value, 0, &m_status)) << Narrow(ReportOf(m_status));
  }
  // What the counted UPDATE or DELETE batch finds: its row count.
  void RowCountFor(const char *pszStatement, const char *pszCount) {
    m_driver.AddResultRowFor(pszStatement);
    m_driver.SetRowCell(1, pszCount);
  }
    RefPtr<CCnxSQLServer> m_cnx;
  RefPtr<CTableDesc> m_tableDesc;
  DataFilePtr m_file;
  TableSQLPtr m_reader;
};

// ---- Memos ----

// A memo the host writes after the row was saved must reach the UPDATE with
// its value, whichever way the host writes it and whatever the memo's family
// (before, the write left it unmodified and the UPDATE was an empty text that
// answered success).
TEST_F(WritePath, AMemoTheHostChangesIsWrittenByTheUpdate) {
  const struct {
    const char *pszName;
    int32_t nType;
  } families[] = {{"8-bit", kColTextMemo}, {"wide", kColWideMemo}, {"binary", kColBinaryMemo}};
  const struct {
    const char *pszName;
    bool (*write)(CDataFile &, const CTypedValue &, CErrorStatus *);
  } paths[] = {
      {"host value set", [](CDataFile &f, const CTypedValue &v, CErrorStatus *s) { return f.bSetItemValue(1, v, s); }},
      {"set by table",
       [](CDataFile &f, const CTypedValue &v, CErrorStatus *s) { return f.bSetItemValueInTable(1, v, s); }},
  };
  m_driver.SetResultColumn(1, "", SQL_INTEGER, 10);
  for (const auto &family : families) {
    const auto value = [&](const std::string &s) {
      CTypedValue v;
      if (family.nType == kColBinaryMemo) {
        v.SetBinaryBytes(s.data(), static_cast<int>(s.size()));
      } else {
        v.SetText(std::u16string(s.begin(), s.end()).c_str());
      }
      return v;
    };
    for (const auto &path : paths) {
      SCOPED_TRACE(std::string(family.pszName) + ", " + path.pszName);
      Make({{u"ID", kColInt32, 4, kKeyUnique}, {u"M", family.nType, 8}});
      Set(0, Int(1));
      Set(1, value("first text"));
      ASSERT_TRUE(m_file->bAddRecord(0, 0, &m_status)) << Narrow(ReportOf(m_status));
      ASSERT_TRUE(m_file->pGetRecord()->bIsSaved());
      RowCountFor("UPDATE \"T\"", "1");
      ASSERT_TRUE(path.write(*m_file, value("second text"), &m_status)) << Narrow(ReportOf(m_status));
      EXPECT_TRUE(ItemAt(1)->bIsModified(&m_status));
      m_driver.ClearLog();
      ASSERT_TRUE(m_file->bModifyRecord(0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
      const std::vector<std::string> texts = ExecTexts();
      ASSERT_TRUE(bHas(texts, "UPDATE \"T\" SET \"M\" = ?")) << (texts.empty() ? "" : texts.front());
      const std::vector<std::string> binds = m_driver.Log("SQLBindParameter");
      ASSERT_EQ(binds.size(), 1u) << "the memo alone is bound";
      EXPECT_NE(binds[0].find(", 11, 0, ptr, "), std::string::npos) << "the new value's 11 units: " << binds[0];
    }
  }
}

}  // namespace
}  // namespace rurir::testing
