// A free SQL file's result holder through the data file's own reads and
// saved positions on the scripted driver: filled by a read by name, moves by
// count through the held rows, another name reading the same rows, the
// current table's position saved and given back around a fill, and a fill
// that fails keeping the driver's error.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/ItemValue.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/CnxSQLServer.h"
#include "support/DataFileTableTest.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

// Ten shares no factor with the step of 3 in IdOfRow, so the rows get ten distinct IDs; with a
// count of 9 the IDs would repeat and a check on Id() could not tell the rows apart.
constexpr int kRows = 10;

// Each test starts with the file open over the scripted rows, m_sName holding its name and
// m_status reset. Rows are recognised by ID alone, so a check of Id() is a check of position.
class HolderFileTest : public CDataFileTableTest {
 protected:
  void SetUp() override {
    CDataFileTableTest::SetUp();
    // A fatal failure inside the base SetUp only returns from that function, so the connection is
    // checked again here before it is used.
    ASSERT_NE(m_cnx, nullptr);
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
    // The rows arrive out of ID order: 1, 4, 7, 10, 3, 6, 9, 2, 5, 8.
    for (int i = 0; i < kRows; ++i) {
      m_driver.AddResultRow();
      const std::string id = std::to_string(IdOfRow(i));
      m_driver.SetRowCell(1, id.c_str());
      m_driver.SetRowCell(2, ("name" + id).c_str());
    }
    m_file.reset(new CDataFile(nullptr, m_cnx.get()));
    int32_t bFound = 0;
    int64_t nRows = -1;
    ASSERT_TRUE(m_file->bOpenFile(&bFound, &nRows, u"SELECT ID, NAME FROM T", nullptr, 0, nullptr, &m_status))
        << Narrow(ReportOf(m_status));
    ASSERT_EQ(bFound, 1);
    m_sName = m_file->pszGetFileName();
    m_status.Reset();
  }
  void ReleaseFileObjects() override { m_file.reset(); }
  // Maps a zero-based arrival index to its ID: row 4 gives 12 % 10 + 1 = 3. Since the IDs are out
  // of order, a holder that sorted its rows would fail the move checks.
  static int32_t IdOfRow(int i) { return (i * 3) % kRows + 1; }
  int32_t Id() {
    CTypedValue value;
    EXPECT_TRUE(m_file->bGetItemValue(0, value, &m_status)) << Narrow(ReportOf(m_status));
    // -1 lies outside the IDs 1 to 10, so a conversion that leaves n untouched cannot match an
    // expected row.
    int32_t n = -1;
    value.nGetInt4(&n);
    return n;
  }
  // A read by the file's name; the ID reached.
  int32_t Read(int32_t nMove, int64_t nCount = 1, uint32_t nFlags = 0x2000) {
    // EXPECT, because ASSERT cannot be used in a function that returns a value; after a failed
    // move the ID is still read and reported.
    EXPECT_TRUE(m_file->bExecuteQueryByName(m_sName.c_str(), nMove, nCount, 0, 0, 0, nFlags, &m_status))
        << Narrow(ReportOf(m_status));
    return Id();
  }
  long nExecutions() { return static_cast<long>(ExecTexts().size()); }

  DataFilePtr m_file;
  std::u16string m_sName;
};

TEST_F(HolderFileTest, AReadByNameFillsTheHolderOnceAndMovesByCountThroughTheHeldRows) {
  CCachedResult *pHolder = m_file->pGetResultHolder();
  ASSERT_NE(pHolder, nullptr) << "the open made the holder";
  // Cleared after the open, so that nExecutions() counts only what the reads below send.
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bExecuteQuery(m_sName.c_str(), kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), IdOfRow(0));
  // Asking for the count is what completes the holder; a first read alone leaves it incomplete, as
  // the next test asserts.
  EXPECT_EQ(pHolder->nGetRowCount(&m_status), kRows) << Narrow(ReportOf(m_status));
  EXPECT_TRUE(pHolder->bIsComplete());
  EXPECT_EQ(m_file->nGetPositionCount(), 0) << "every position the fill saved is freed";
  // Arrival order, by count either way and to a row number.
  const struct {
    const char *pszWhat;
    int32_t nMove;
    int64_t nCount;
    // Zero-based arrival index, while kMoveToRow counts from one: row 7 is index 6.
    int nRow;
  } aMoves[] = {
      {"three on", kMoveNext, 3, 3},    {"two back", kMovePrevious, 2, 1}, {"to row 7", kMoveToRow, 7, 6},
      {"last", kMoveLast, 1, kRows - 1}, {"one back", kMovePrevious, 1, kRows - 2}, {"first", kMoveFirst, 1, 0},
  };
  // The order of the table matters, as each relative move starts where the one before it ended: 0
  // + 3 = 3, 3 - 2 = 1, then index 6, 9, 9 - 1 = 8 and 0.
  for (const auto &m : aMoves) {
    SCOPED_TRACE(m.pszWhat);
    EXPECT_EQ(Read(m.nMove, m.nCount), IdOfRow(m.nRow));
  }
  EXPECT_EQ(nExecutions(), 0) << "the held rows answer every move";
  // Past the end: the end flag, no row.
  Read(kMoveLast);
  // Called directly because Read() would go on to fetch an ID where there is no row. Running off
  // the end still returns true; only the flag asked for next tells it, and there 1 means the end
  // was reached.
  ASSERT_TRUE(m_file->bExecuteQueryByName(m_sName.c_str(), kMoveNext, 1, 0, 0, 0, 0x2000, &m_status));
  int32_t bEnd = 0;
  ASSERT_TRUE(m_file->bGetFoundFlagByName(m_sName.c_str(), &bEnd, &m_status));
  EXPECT_EQ(bEnd, 1);
  int64_t nCount = -1;
  ASSERT_TRUE(m_file->bSeekRead(&nCount, &m_status, 0x10, 0, nullptr, -1)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(nCount, kRows) << "the count is the held rows'";
  EXPECT_EQ(nExecutions(), 0);
}

TEST_F(HolderFileTest, AFillWhileTheSourceStandsInsideItsRowsGivesThePositionBack) {
  // The source read to its third row, then the holder fills from it.
  ASSERT_TRUE(m_file->bExecuteQuery(m_sName.c_str(), kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Read(kMoveNext, 2), IdOfRow(2));
  CCachedResult *pHolder = m_file->pGetResultHolder();
  ASSERT_NE(pHolder, nullptr);
  // The holder must still be incomplete here, or pGetCache() would have nothing to fill and the
  // position checks would prove nothing.
  ASSERT_FALSE(pHolder->bIsComplete());
  ASSERT_NE(pHolder->pGetCache(&m_status), nullptr) << Narrow(ReportOf(m_status));
  EXPECT_TRUE(pHolder->bIsComplete());
  EXPECT_EQ(m_file->nGetPositionCount(), 0) << "the saved position is freed";
  EXPECT_EQ(Id(), IdOfRow(2)) << "the record shows the row it showed before the fill";
  EXPECT_EQ(Read(kMoveNext), IdOfRow(3)) << "and the read goes on from it";
  // Three back from index 3 is index 0, so rows passed before the fill can be reached too.
  EXPECT_EQ(Read(kMovePrevious, 3), IdOfRow(0));
}

TEST_F(HolderFileTest, APositionSavedBeforeAFillIsRestoredAfterIt) {
  ASSERT_TRUE(m_file->bExecuteQuery(m_sName.c_str(), kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Read(kMoveNext, 4), IdOfRow(4));
  int32_t nNumber = -1;
  ASSERT_TRUE(m_file->bSavePositionByName(&nNumber, m_sName.c_str(), 0, &m_status)) << Narrow(ReportOf(m_status));
  ASSERT_GE(nNumber, 0);
  CCachedResult *pHolder = m_file->pGetResultHolder();
  ASSERT_NE(pHolder, nullptr);
  // Fills the holder while the caller's own saved position is outstanding.
  ASSERT_EQ(pHolder->nGetRowCount(&m_status), kRows) << Narrow(ReportOf(m_status));
  EXPECT_EQ(m_file->nGetPositionCount(), 1) << "the fill frees only its own";
  // Moves away to ID 8 first, so that ID 3 after the restore can only come from the saved
  // position.
  EXPECT_EQ(Read(kMoveLast), IdOfRow(kRows - 1));
  char16_t szName[256] = {};  // the host's name buffer
  ASSERT_TRUE(m_file->bRestorePositionAndName(szName, nNumber, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(std::u16string(szName), m_sName);
  EXPECT_EQ(Id(), IdOfRow(4)) << "the row saved";
  EXPECT_EQ(m_file->nGetPositionCount(), 0) << "restored without keeping";
}

TEST_F(HolderFileTest, AFillThatFailsKeepsTheDriversErrorAndFreesItsPosition) {
  ASSERT_TRUE(m_file->bExecuteQuery(m_sName.c_str(), kMoveFirst, 0, 0, 0, 0, &m_status)) << Narrow(ReportOf(m_status));
  CCachedResult *pHolder = m_file->pGetResultHolder();
  ASSERT_NE(pHolder, nullptr);
  // Scripted after the first read has succeeded, so the fetch that fails is one made by the fill.
  m_driver.SetReturn("SQLFetch", SQL_ERROR, 1);
  m_driver.AddReturnDiag("SQLFetch", "08S01", 0, "link lost");
  // A separate status, so the driver's message found in it must have come through pGetCache() and
  // not from an earlier call on m_status.
  CErrorStatusODBC status;
  EXPECT_EQ(pHolder->pGetCache(&status), nullptr);
  EXPECT_NE(ReportOf(status).find(u"link lost"), std::u16string::npos) << Narrow(ReportOf(status));
  EXPECT_FALSE(pHolder->bIsComplete());
  EXPECT_EQ(m_file->nGetPositionCount(), 0);
  // The file is dropped before the count, so a statement handle still live afterwards is one the
  // failed fill left behind.
  m_file.reset();
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

}  // namespace
}  // namespace rurir::testing
