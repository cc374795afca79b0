// Result holders on the scripted driver: a holder filled from its source
// table, indexed by a tree key and a memo key and walked both ways, moves by
// count and positions in thousandths through the held rows, a failed or stuck
// fill that keeps its error and gives back the position it saved, the
// data file's writes followed by an index, and copies (the data file's copy
// with its own holder) under allocation failures.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/CnxSQLServer.h"
#include "support/AnnouncingFile.h"
#include "support/BaseTableServices.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "support/TestHostErrors.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

constexpr int kRows = 40;
constexpr int32_t kReadErrorId = 77;

// A data file whose reads by name move the table they are given, and whose
// saved positions the test watches (every one saved must be freed again).
// Switches make a read fail, a read answer true without moving, or a
// restore fail the way an ODBC report does: the status reset first.
class CHolderFile final : public CDataFile {
 public:
  using CDataFile::CDataFile;
  bool bRunQuery(CTableSQL *pTable, const char16_t *, int32_t nMove, int64_t nCount, int32_t nCommit, int32_t,
                 intptr_t, uint32_t, int32_t, CErrorStatus *pStatus) override {
    ++m_nReads;
    if (m_nReads == m_nFailingRead) {
      CErrorStatus::AddErrorById(pStatus, 0, {99, 1}, nullptr, kReadErrorId);
      return false;
    }
    if (m_nReads >= m_nStuckFrom) return true;
    return pTable->bMoveTo(nMove, nCommit, nCount, nullptr, pStatus);
  }
  bool bSavePositionByName(int32_t *pnNumber, const char16_t *pszTable, intptr_t, CErrorStatus *pStatus) override {
    m_savedNames.push_back(pszTable ? pszTable : u"");
    const int32_t n = ++m_nLastSaved;
    m_live.insert(n);
    *pnNumber = n;
    return true;
  }
  bool bRestorePositionAndName(char16_t *pszName, int32_t nNumber, int32_t, intptr_t,
                               CErrorStatus *pStatus) override {
    ++m_nRestores;
    if (pszName) pszName[0] = 0;
    if (!m_bFailRestore) return m_live.count(nNumber) != 0;
    if (pStatus) pStatus->Reset();
    CErrorStatus::AddErrorById(pStatus, 0, {99, 2}, nullptr, 78);
    return false;
  }
  bool bFreePosition(int32_t nNumber) override { return m_live.erase(nNumber) != 0; }
  bool bExecuteQueryByName(const char16_t *, int32_t nMove, int64_t nCount, int32_t, int32_t, intptr_t, uint32_t,
                           CErrorStatus *) override {
    m_nMoveAsked = nMove;
    m_nCountAsked = nCount;
    return true;
  }

  int m_nReads = 0;
  int m_nFailingRead = -1;
  int m_nStuckFrom = 1 << 30;
  bool m_bFailRestore = false;
  int m_nRestores = 0;
  int32_t m_nLastSaved = 0;
  std::set<int32_t> m_live;
  std::vector<std::u16string> m_savedNames;
  int32_t m_nMoveAsked = -1;
  int64_t m_nCountAsked = -1;
};

// Row i (0-based) arrives with ID = a permutation of 1..n and a memo NOTE
// whose order is another one; every seventh NOTE is empty.
int32_t IdOfRow(int i) { return (i * 17) % kRows + 1; }
std::u16string NoteOfRow(int i) {
  if (i % 7 == 3) return u"";
  const int n = (i * 23 + 5) % 97;
  std::string s = "note" + std::to_string(100 + n);
  return std::u16string(s.begin(), s.end());
}

class CachedResultTest : public CSqlServerCnxTest {
 protected:
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_pServices = new CBaseTableServices(m_pDriver);
    m_cnx = Opened(m_desc);
    m_tableDesc = MakeLaidOutTable(
        {{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20}, {u"NOTE", kColWideMemo, 8}}, u"T");
    m_file.reset(new CHolderFile(m_tableDesc.get(), m_cnx.get()));
    ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
    m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
    m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
    m_driver.SetResultColumn(3, "NOTE", SQL_WLONGVARCHAR, 0);
    for (int i = 0; i < kRows; ++i) {
      m_driver.AddResultRow();
      const std::string id = std::to_string(IdOfRow(i));
      const std::string name = "name" + id;
      const std::u16string note = NoteOfRow(i);
      m_driver.SetRowCell(1, id.c_str());
      m_driver.SetRowCell(2, name.c_str());
      m_driver.SetRowCell(3, note.data(), static_cast<long>(note.size() * sizeof(char16_t)));
    }
  }
  void TearDown() override {
    m_source.reset();
    if (m_file) m_file->ResetState();
    m_file.reset();
    m_tableDesc.reset();
    Forget(m_cnx);
    delete m_pServices;
    m_pServices = nullptr;
    CSqlServerCnxTest::TearDown();
  }
  // The source table (current, name and alias "ID") runs the SELECT and
  // feeds a new holder of the file.
  CCachedResult *StartHolder() {
    m_source = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u"ID"));
    RefPtr<CStatementText> text(pGetDriverServices()->pNewStatementText(m_cnx.get()));
    text->AppendText(u"SELECT ID, NAME, NOTE FROM T");
    text->SetStatementKind(1);
    EXPECT_TRUE(m_source->bRunText(text.get(), 0, 0, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    CCachedResult *pHolder = m_file->pNewResultHolder(&m_status);
    m_file->SetResultHolder(pHolder);
    pHolder->AttachSource(m_source.get());
    return pHolder;
  }
  // Another table of the file, by key name.
  TableSQLPtr Table(const char16_t *pszKey) { return TableSQLPtr::Adopt(m_file->pAddTable(pszKey)); }
  int32_t Id() {
    CTypedValue v;
    EXPECT_TRUE(m_file->pGetRecord()->pGetItem(0)->bGetValue(v, &m_status));
    int32_t n = -1;
    v.nGetInt4(&n);
    return n;
  }
  std::u16string Note() {
    CTypedValue v;
    EXPECT_TRUE(m_file->pGetRecord()->pGetItem(2)->bGetValue(v, &m_status));
    return TextOfValue(v);
  }
  // Moves; the ID reached (-1 at the end).
  int32_t Move(CTableSQL &table, int32_t nMove, int64_t nCount = 1) {
    EXPECT_TRUE(table.bMoveTo(nMove, 0, nCount, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    return table.bAtEnd() ? -1 : Id();
  }
  // Every ID from first to last, or from last to first.
  std::vector<int32_t> Walk(CTableSQL &table, bool bBackward) {
    std::vector<int32_t> ids;
    for (int32_t n = Move(table, bBackward ? kMoveLast : kMoveFirst); n != -1 && ids.size() <= kRows + 1;
         n = Move(table, bBackward ? kMovePrevious : kMoveNext))
      ids.push_back(n);
    return ids;
  }
  // The IDs of the rows in the order of their NOTE (empty notes first, in
  // arrival order), or of their ID.
  static std::vector<int32_t> ExpectedOrder(bool bByNote, const std::vector<int> &rows) {
    std::vector<int> order = rows;
    if (bByNote)
      std::stable_sort(order.begin(), order.end(), [](int a, int b) { return NoteOfRow(a) < NoteOfRow(b); });
    else
      std::sort(order.begin(), order.end(), [](int a, int b) { return IdOfRow(a) < IdOfRow(b); });
    std::vector<int32_t> ids;
    for (int i : order) ids.push_back(IdOfRow(i));
    return ids;
  }
  static std::vector<int> AllRows() {
    std::vector<int> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back(i);
    return rows;
  }
  bool bHasError(int32_t nId) { return m_status.nGetErrorId() == nId; }

  CBaseTableServices *m_pServices = nullptr;
  RefPtr<CCnxSQLServer> m_cnx;
  RefPtr<CTableDesc> m_tableDesc;
  RefPtr<CHolderFile> m_file;
  TableSQLPtr m_source;
};

// ---- Filling ----

TEST_F(CachedResultTest, AHolderFillsFromItsSourceOnceAndReleasesIt) {
  CCachedResult *pHolder = StartHolder();
  EXPECT_TRUE(pHolder->bIsSource(m_source.get()));
  EXPECT_FALSE(pHolder->bIsEmpty());
  EXPECT_FALSE(pHolder->bIsFilled());
  EXPECT_TRUE(pHolder->bOwnsCache(m_source->pGetRowCache())) << "before filling: the source's own cache";

  EXPECT_EQ(pHolder->nGetRowCount(&m_status), kRows) << Narrow(ReportOf(m_status));
  EXPECT_TRUE(pHolder->bIsFilled());
  EXPECT_TRUE(pHolder->bIsComplete());
  EXPECT_EQ(pHolder->pGetSource(), nullptr) << "the source goes once its rows are held";
  EXPECT_TRUE(pHolder->bIsSourceDone());
  EXPECT_TRUE(pHolder->bOwnsCache(pHolder->pGetFilledCache()));
  EXPECT_TRUE(m_file->m_live.empty()) << "the source was current: nothing to save";
  const int nReads = m_file->m_nReads;
  EXPECT_EQ(pHolder->nGetRowCount(&m_status), kRows);
  EXPECT_EQ(m_file->m_nReads, nReads) << "a filled holder reads nothing again";
}

// The fill runs the source's statement again when its result was closed,
// and reads a reversed text backwards: every row either way.
TEST_F(CachedResultTest, AFillReexecutesAClosedResultAndReadsAReversedTextWhole) {
  for (bool bReverse : {false, true}) {
    SCOPED_TRACE(bReverse ? "reversed" : "forward");
    m_file->ResetState();
    CCachedResult *pHolder = StartHolder();
    m_source->pGetStatementText()->SetReverseOrder(bReverse);
    // Three rows cached, then the result closed.
    // (On a reversed text the host's last is the statement's first.)
    for (int i = 0; i < 3; ++i)
      Move(*m_source, i == 0 ? (bReverse ? kMoveLast : kMoveFirst) : (bReverse ? kMovePrevious : kMoveNext));
    ASSERT_EQ(m_source->pGetRowCache()->nGetRowCount(), 3);
    ASSERT_TRUE(m_source->pGetStatement()->bClose(&m_status));
    m_driver.ClearLog();
    m_status.Reset();
    ASSERT_EQ(pHolder->nGetRowCount(&m_status), kRows) << Narrow(ReportOf(m_status));
    EXPECT_EQ(m_driver.Log("SQLExecute").size() + m_driver.Log("SQLExecDirectW").size(), 1u) << "run once more";
    std::set<int32_t> ids;
    CRecordCache *pCache = pHolder->pGetFilledCache();
    for (int64_t n = 0; n < pCache->nGetRowCount(); ++n) {
      ASSERT_TRUE(m_source->bReadCachedRow(n, &m_status));
      ids.insert(Id());
    }
    EXPECT_EQ(ids.size(), size_t(kRows)) << "none missing";
    EXPECT_EQ(pCache->nGetRowCount(), kRows) << "none twice";
  }
}

TEST_F(CachedResultTest, AFillWhileAnotherTableIsCurrentGivesItsPositionBack) {
  CCachedResult *pHolder = StartHolder();
  TableSQLPtr other = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u"NAME"));
  ASSERT_NE(pHolder->pGetCache(&m_status), nullptr) << Narrow(ReportOf(m_status));
  ASSERT_FALSE(m_file->m_savedNames.empty());
  EXPECT_EQ(m_file->m_savedNames[0], u"NAME") << "the current table's position is saved";
  EXPECT_GE(m_file->m_nRestores, 1);
  EXPECT_TRUE(m_file->m_live.empty()) << "and freed again";
}

// The fill's error survives whatever the restore reports, and the positions
// saved (the holder's and the table's) are freed on every exit.
TEST_F(CachedResultTest, AFailedFillKeepsTheReadsErrorAndFreesEverySavedPosition) {
  const struct {
    const char *pszCase;
    int nFailingRead;
    int nStuckFrom;
    bool bFailRestore;
    int32_t nError;
  } aCases[] = {
      {"read fails", 5, 1 << 30, false, kReadErrorId},
      {"read fails, restore fails", 5, 1 << 30, true, kReadErrorId},
      {"read moves nowhere", -1, 4, false, kRecordErrorInternal},
      {"read moves nowhere, restore fails", -1, 4, true, kRecordErrorInternal},
  };
  for (const auto &c : aCases) {
    SCOPED_TRACE(c.pszCase);
    m_status.Reset();
    m_file->ResetState();
    m_file->m_live.clear();
    m_file->m_nReads = 0;
    CCachedResult *pHolder = StartHolder();
    TableSQLPtr other = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u"NAME"));
    m_file->m_nFailingRead = c.nFailingRead;
    m_file->m_nStuckFrom = c.nStuckFrom;
    m_file->m_bFailRestore = c.bFailRestore;
    EXPECT_EQ(pHolder->pGetCache(&m_status), nullptr);
    EXPECT_TRUE(bHasError(c.nError)) << Narrow(ReportOf(m_status));
    if (c.nError == kRecordErrorInternal)
      EXPECT_NE(ReportOf(m_status).find(u"IERURIR=238.2"), std::u16string::npos) << Narrow(ReportOf(m_status));
    EXPECT_TRUE(m_file->m_live.empty()) << "every saved position freed";
    EXPECT_GE(m_file->m_nRestores, 2) << "the table's and the holder's position restored";
    EXPECT_FALSE(pHolder->bIsFilled());
    EXPECT_LT(m_file->m_nReads, kRows) << "a read that moves nowhere ends the fill";
    // Rows read before the failure are gone: no second fill with a gap.
    EXPECT_TRUE(pHolder->bIsEmpty());
    m_status.Reset();
    EXPECT_EQ(pHolder->pGetCache(&m_status), nullptr);
    EXPECT_NE(ReportOf(m_status).find(u"IERURIR=238.1"), std::u16string::npos) << Narrow(ReportOf(m_status));
    m_file->m_nFailingRead = -1;
    m_file->m_nStuckFrom = 1 << 30;
    m_file->m_bFailRestore = false;
  }
}

TEST_F(CachedResultTest, AnEmptyHolderOrATableWithoutOneFailsWithAnError) {
  RefPtr<CCachedResult> holder(m_file->pNewResultHolder(&m_status));
  EXPECT_TRUE(holder->bIsEmpty());
  EXPECT_EQ(holder->pGetCache(&m_status), nullptr);
  EXPECT_NE(ReportOf(m_status).find(u"IERURIR=238.1"), std::u16string::npos) << Narrow(ReportOf(m_status));
  m_status.Reset();
  TableSQLPtr table = Table(u"ID");
  EXPECT_FALSE(table->bOpenServerCursor(&m_status));
  EXPECT_NE(ReportOf(m_status).find(u"IERURIR=238.3"), std::u16string::npos) << Narrow(ReportOf(m_status));
  m_status.Reset();
  EXPECT_FALSE(table->bUseCachedResult(&m_status));
  EXPECT_FALSE(m_status.bIsEmpty());
}

// ---- Indexes and moves ----

TEST_F(CachedResultTest, TablesWalkTheHeldRowsByATreeKeyAndAMemoKeyBothWays) {
  StartHolder();
  for (const char16_t *pszKey : {u"ID", u"NOTE"}) {
    const bool bByNote = pszKey[0] == u'N';
    SCOPED_TRACE(bByNote ? "memo key" : "tree key");
    TableSQLPtr table = Table(pszKey);
    const int nReads = m_file->m_nReads;
    ASSERT_TRUE(table->bUseCachedResult(&m_status)) << Narrow(ReportOf(m_status));
    ASSERT_NE(table->pGetCachedResultIndex(), nullptr);
    EXPECT_EQ(table->pGetStatement(), nullptr) << "the rows come from the holder";
    EXPECT_EQ(table->pGetRowCache(), m_file->pGetResultHolder()->pGetFilledCache());
    const std::vector<int32_t> expected = ExpectedOrder(bByNote, AllRows());
    m_driver.ClearLog();
    EXPECT_EQ(Walk(*table, false), expected);
    std::vector<int32_t> backward(expected.rbegin(), expected.rend());
    EXPECT_EQ(Walk(*table, true), backward);
    EXPECT_TRUE(m_driver.Log("SQLFetch").empty()) << "no server read";
    if (!bByNote) EXPECT_GT(m_file->m_nReads, nReads) << "the first index filled the holder";
  }
}

TEST_F(CachedResultTest, MovesByCountAndPositionsGoThroughTheIndex) {
  StartHolder();
  TableSQLPtr table = Table(u"ID");
  ASSERT_TRUE(table->bUseCachedResult(&m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Move(*table, kMoveFirst, 3), 3) << "first by 3: the third key";
  EXPECT_EQ(Move(*table, kMoveNext, 10), 13);
  EXPECT_EQ(Move(*table, kMovePrevious, 4), 9);
  int32_t nPerThousand = 0;
  ASSERT_EQ(table->nGetPosition(&nPerThousand, 0, &m_status), 1) << Narrow(ReportOf(m_status));
  EXPECT_EQ(nPerThousand, nPerThousandOf(9, kRows)) << "the ninth of forty";
  EXPECT_EQ(Move(*table, kMoveLast, 2), kRows - 1);
  EXPECT_EQ(Move(*table, kMoveNext, 5), -1) << "past the end";
  EXPECT_EQ(Move(*table, kMoveFirst, kRows + 1), -1);
  ASSERT_TRUE(table->bSetPosition(500, 0, 0, 0, &m_status));
  EXPECT_EQ(m_file->m_nMoveAsked, kMoveFirst);
  EXPECT_EQ(m_file->m_nCountAsked, kRows / 2) << "half of the held rows";
}

// A table whose position lives in the data file's registry (another table
// moved the shared record meanwhile) goes on from its own row.
TEST_F(CachedResultTest, TablesOnNoRowMoveOntoAnotherTablesResultAndGoOnFromTheRecordsRow) {
  StartHolder();
  TableSQLPtr other = Table(u"NOTE");
  // While another table feeds the holder, a first moves onto its rows.
  ASSERT_EQ(Move(*other, kMoveFirst, 5), ExpectedOrder(true, AllRows())[4]);
  EXPECT_NE(other->pGetCachedResultIndex(), nullptr);
  EXPECT_EQ(other->pGetStatement(), nullptr);
  const int32_t nAt = Id();
  // A table on no row through its index starts from the record's row, in
  // its own order.
  TableSQLPtr fresh = Table(u"ID");
  ASSERT_TRUE(fresh->bOpenServerCursor(&m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(Move(*fresh, kMoveNext), nAt + 1);
  EXPECT_EQ(Move(*fresh, kMovePrevious, 2), nAt - 1);
  // A row that is gone: next lands on the key after it, previous on the one
  // before it.
  for (const auto &[nMove, nExpected] : {std::pair{kMoveNext, 21}, std::pair{kMovePrevious, 19}}) {
    SCOPED_TRACE(nMove == kMoveNext ? "next" : "previous");
    TableSQLPtr gone = Table(u"ID");
    ASSERT_TRUE(gone->bOpenServerCursor(&m_status));
    ASSERT_TRUE(m_file->pGetRecord()->pGetItem(0)->bSetValue(Int(20), &m_status));
    // No row of key 20 any more: the record holds a key between 19 and 21.
    TableSQLPtr reader = Table(u"ID");
    ASSERT_TRUE(reader->bOpenServerCursor(&m_status));
    CRecordCache *pCache = reader->pGetRowCache();
    ASSERT_EQ(Move(*reader, kMoveFirst, 20), 20);
    RefPtr<CRowData> row(m_file->pGetRecord()->pGetCurrentRow()->pCopy(kRowAll, &m_status));
    ASSERT_GE(m_file->pGetResultHolder()->nMarkDeleted(row.get()), 0);
    ASSERT_TRUE(gone->bApplyRowWrite(kKindDelete, -1, reader.get(), 0, nullptr, &m_status))
        << Narrow(ReportOf(m_status));
    EXPECT_EQ(Move(*gone, nMove), nExpected);
    // Put the row back for the next case.
    pCache->SetState(pCache->nFindRow(row->pGetKey()), 0);
  }
}

// ---- Writes ----

TEST_F(CachedResultTest, TheDataFilesWritesOnTheHeldRowsAreFollowedByTheIndex) {
  CCachedResult *pHolder = StartHolder();
  TableSQLPtr table = Table(u"ID");
  TableSQLPtr writer = Table(u"NAME");
  ASSERT_TRUE(table->bUseCachedResult(&m_status)) << Narrow(ReportOf(m_status));
  CRecord *pRecord = m_file->pGetRecord();
  auto setId = [&](int32_t n) { ASSERT_TRUE(pRecord->pGetItem(0)->bSetValue(Int(n), &m_status)); };
  m_status.Reset();

  // Update: the row of ID 10 becomes ID 100.
  ASSERT_EQ(Move(*table, kMoveFirst, 10), 10);
  RefPtr<CRowData> previous(pRecord->pGetCurrentRow()->pCopy(kRowAll, &m_status));
  setId(100);
  const int64_t nUpdated = pHolder->nReplaceRow(pRecord->pGetCurrentRow(), previous.get(), &m_status);
  ASSERT_GE(nUpdated, 0) << Narrow(ReportOf(m_status));
  ASSERT_TRUE(table->bApplyRowWrite(kKindUpdate, static_cast<int32_t>(nUpdated), writer.get(), 0, previous.get(),
                                    &m_status))
      << Narrow(ReportOf(m_status));
  EXPECT_EQ(Id(), 100) << "the shared record holds the written row";
  ASSERT_EQ(Move(*table, kMoveFirst, 20), 21);

  // Insert: ID 0 arrives first in key order.
  setId(0);
  const int64_t nAdded = pHolder->nAddRow(pRecord->pGetCurrentRow(), &m_status);
  ASSERT_GE(nAdded, 0) << Narrow(ReportOf(m_status));
  ASSERT_TRUE(table->bApplyRowWrite(kKindInsert, static_cast<int32_t>(nAdded), writer.get(), 0, nullptr, &m_status))
      << Narrow(ReportOf(m_status));
  EXPECT_EQ(pHolder->nGetRowCount(&m_status), kRows + 1);

  // Delete: ID 5, which another table reads, goes (the data file marks it
  // in the holder first); the table stays on its row.
  ASSERT_EQ(Move(*table, kMoveFirst, 3), 2);
  TableSQLPtr reader = Table(u"ID");
  ASSERT_TRUE(reader->bUseCachedResult(&m_status)) << Narrow(ReportOf(m_status));
  ASSERT_EQ(Move(*reader, kMoveFirst, 6), 5);
  EXPECT_GE(pHolder->nMarkDeleted(pRecord->pGetCurrentRow()), 0);
  ASSERT_TRUE(table->bApplyRowWrite(kKindDelete, -1, writer.get(), 0, nullptr, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(pHolder->nGetRowCount(&m_status), kRows);
  EXPECT_FALSE(table->bCurrentRowDeleted());
  EXPECT_EQ(Move(*table, kMoveNext), 3) << "the index still stands on the table's row";
  EXPECT_EQ(Move(*table, kMoveNext), 4);
  EXPECT_EQ(Move(*table, kMoveNext), 6) << "the deleted row is gone from the order";

  std::vector<int32_t> expected = {0};
  for (int32_t n = 1; n <= kRows; ++n)
    if (n != 5 && n != 10) expected.push_back(n);
  expected.push_back(100);
  EXPECT_EQ(Walk(*table, false), expected);
}

// ---- Flush, drop and copies ----

TEST_F(CachedResultTest, FlushingTheCacheClosesTheIndexesOverIt) {
  CCachedResult *pHolder = StartHolder();
  TableSQLPtr table = Table(u"ID");
  ASSERT_TRUE(table->bUseCachedResult(&m_status));
  ASSERT_EQ(Move(*table, kMoveFirst), 1);
  ASSERT_TRUE(m_file->bFlushCache(&m_status));
  EXPECT_EQ(m_file->pGetResultHolder(), pHolder) << "the holder stays, its rows go";
  EXPECT_FALSE(pHolder->bIsFilled());
  EXPECT_TRUE(pHolder->bIsEmpty());
  EXPECT_EQ(table->pGetCachedResultIndex(), nullptr);
  EXPECT_EQ(table->pGetRowCache(), nullptr);
  // The table went without statement: every later use is safe.
  table->ResetPosition();
  table->Close();
  EXPECT_FALSE(table->bExecute(0, nullptr, &m_status));
  m_status.Reset();
  EXPECT_FALSE(table->bFillCache(&m_status));
  EXPECT_FALSE(m_status.bIsEmpty());
}

TEST_F(CachedResultTest, ResettingTheSourceDropsTheHolderItFeeds) {
  StartHolder();
  m_source->ResetPosition();
  EXPECT_EQ(m_file->pGetResultHolder(), nullptr);
}

TEST_F(CachedResultTest, ADataFilesCopyHasItsOwnHolderPointingAtTheCopy) {
  CCachedResult *pHolder = StartHolder();
  TableSQLPtr table = Table(u"ID");
  ASSERT_TRUE(table->bUseCachedResult(&m_status)) << Narrow(ReportOf(m_status));
  ASSERT_EQ(Move(*table, kMoveFirst, 7), 7);
  // A failed fill cannot be retried: the sweep copies a filled holder.
  ASSERT_TRUE(pHolder->bIsFilled());
  const long nRuns = nSweepFaults<ModuleAllocationFaults>([&](auto &run) {
    CHashMap map(17);
    DataFilePtr copy(run.Armed([&] { return m_file->pClone(0, &map, 0, 0); }));
    if (!copy) return false;
    CCachedResult *pCopy = copy->pGetResultHolder();
    EXPECT_NE(pCopy, nullptr);
    if (!pCopy) return true;
    EXPECT_NE(pCopy, pHolder);
    EXPECT_EQ(pCopy->pGetDataFile(), copy.get()) << "the copy's holder belongs to the copy";
    EXPECT_NE(pCopy->pGetFilledCache(), pHolder->pGetFilledCache());
    EXPECT_EQ(pCopy->nGetRowCount(nullptr), kRows);
    TableSQLPtr tableCopy = TableSQLPtr::Adopt(copy->pFindTable(u"ID"));
    EXPECT_NE(tableCopy, nullptr);
    if (tableCopy && tableCopy->pGetCachedResultIndex())
      EXPECT_EQ(tableCopy->pGetCachedResultIndex()->pGetCache(), pCopy->pGetFilledCache())
          << "the copied tables go through the copy's rows";
    copy->ResetState();
    return true;
  });
  EXPECT_GT(nRuns, 1);
  EXPECT_EQ(Move(*table, kMoveNext), 8) << "the source file moves on";
}

TEST_F(CachedResultTest, AHolderCopiedOnItsOwnFillsItsSourceFirstAndBelongsToNoFile) {
  CCachedResult *pHolder = StartHolder();
  {
    CHashMap map(17);
    RefPtr<CCachedResult> first(pHolder->pClone(&map));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(pHolder->bIsFilled()) << "the source holder filled first";
    EXPECT_EQ(first->nGetRowCount(nullptr), kRows);
  }
  const long nRuns = nSweepFaults<ModuleAllocationFaults>([&](auto &run) {
    CHashMap map(17);
    RefPtr<CCachedResult> copy(run.Armed([&] { return pHolder->pClone(&map); }));
    if (!copy) return false;
    EXPECT_EQ(copy->pGetDataFile(), nullptr);
    EXPECT_EQ(copy->nGetRowCount(nullptr), kRows);
    EXPECT_NE(copy->pGetFilledCache(), pHolder->pGetFilledCache());
    return true;
  });
  EXPECT_GT(nRuns, 1);
}


// ---- A delete another data file announces ----

// The indexes over the held rows lose the row the other file deleted, found
// by that file's row (its key), never by this file's record; the tables
// stay on their rows and the held count drops by one.
TEST_F(CachedResultTest, ADeleteAnnouncedByAnotherFileLeavesEveryIndexOverTheHeldRows) {
  CCachedResult *pHolder = StartHolder();
  TableSQLPtr byId = Table(u"ID");
  TableSQLPtr byNote = Table(u"NOTE");
  ASSERT_TRUE(byId->bUseCachedResult(&m_status)) << Narrow(ReportOf(m_status));
  ASSERT_TRUE(byNote->bUseCachedResult(&m_status)) << Narrow(ReportOf(m_status));
  ASSERT_EQ(Move(*byNote, kMoveFirst, 2), ExpectedOrder(true, AllRows())[1]);
  ASSERT_EQ(Move(*byId, kMoveFirst, 2), 2) << "this file's record shows ID 2";

  // Their record, laid out otherwise, on the row they delete: ID 9.
  SOtherLayoutFile other;
  ASSERT_TRUE(other.bOpen(m_cnx.get(), 9, u"name9", &m_status)) << Narrow(ReportOf(m_status));
  CErrorStatus told;
  other.file->Announce(*m_file, kKindDelete, other.writer.get(), nullptr, 0, &told);
  ASSERT_TRUE(told.bIsEmpty()) << Narrow(ReportOf(told));

  EXPECT_EQ(pHolder->nGetRowCount(&m_status), kRows - 1);
  EXPECT_EQ(Id(), 2) << "this file's record is not touched";
  EXPECT_EQ(Move(*byId, kMoveNext), 3) << "the table stays on its row";
  std::vector<int> rest;
  for (int i = 0; i < kRows; ++i)
    if (IdOfRow(i) != 9) rest.push_back(i);
  EXPECT_EQ(Walk(*byId, false), ExpectedOrder(false, rest));
  EXPECT_EQ(Walk(*byNote, false), ExpectedOrder(true, rest));
}

// An UPDATE that changes the key and an INSERT, announced by a file laid
// out as this one while this file's record shows another row: the index
// orders the written rows by their own keys, not by this record's.
TEST_F(CachedResultTest, AnUpdateAndAnInsertAnnouncedByAnotherFileAreIndexedByTheirOwnKeys) {
  CCachedResult *pHolder = StartHolder();
  TableSQLPtr byId = Table(u"ID");
  ASSERT_TRUE(byId->bUseCachedResult(&m_status)) << Narrow(ReportOf(m_status));
  ASSERT_EQ(Move(*byId, kMoveFirst, 2), 2);
  const RefPtr<CAnnouncingFile> other(new CAnnouncingFile(m_tableDesc.get(), m_cnx.get()));
  ASSERT_TRUE(other->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
  TableSQLPtr writer(pGetDriverServices()->pNewTableSQL(other.get(), nullptr));
  ASSERT_NE(writer, nullptr);
  CRecord *pTheirs = other->pGetRecord();
  // Their record on the held row of ID 9, which becomes ID 90.
  int64_t nAt = -1;
  for (int i = 0; i < kRows; ++i)
    if (IdOfRow(i) == 9) nAt = i;
  RefPtr<CRowData> previous(pTheirs->pGetCurrentRow()->pCopy(kRowAll, &m_status));
  ASSERT_TRUE(pHolder->pGetFilledCache()->bLoadRow(*previous, nAt, &m_status));
  ASSERT_TRUE(pTheirs->bRestoreFrom(*previous, &m_status));
  ASSERT_TRUE(pTheirs->pFindItem(u"ID")->bWriteValue(Int(90), 0, &m_status));
  CErrorStatus told;
  other->Announce(*m_file, kKindUpdate, writer.get(), previous.get(), 0, &told);
  ASSERT_TRUE(told.bIsEmpty()) << Narrow(ReportOf(told));
  // And a new row of ID 0.
  ASSERT_TRUE(pTheirs->pFindItem(u"ID")->bWriteValue(Int(0), 0, &m_status));
  other->Announce(*m_file, kKindInsert, writer.get(), nullptr, 0, &told);
  ASSERT_TRUE(told.bIsEmpty()) << Narrow(ReportOf(told));

  EXPECT_EQ(Id(), 2) << "this file's record is not touched";
  EXPECT_EQ(Move(*byId, kMoveNext), 3) << "the table stays on its row";
  std::vector<int32_t> expected{0};
  for (int32_t n = 1; n <= kRows; ++n)
    if (n != 9) expected.push_back(n);
  expected.push_back(90);
  EXPECT_EQ(Walk(*byId, false), expected);
}

}  // namespace
}  // namespace rurir::testing
