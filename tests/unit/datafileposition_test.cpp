// Saved positions of a data file on the scripted driver: numbers, restores
// by number and by name (also of a row deleted since), comparisons (like with
// like, then the identifying items), positions in thousandths, the registered
// current row, moves of a table from its registered row and the access mode.
#include <gtest/gtest.h>

#include <string>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"
#include "support/DataFileTableTest.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"

namespace rurir::testing {
namespace {

// Default size of the served result. The tests count on rows up to ID 34 being in it and on ID 999
// not being in it, so a smaller value would break the moves from registered rows.
constexpr int kRows = 40;

// A data file whose counting reads and reads by name the test answers.
class CPositionFile final : public CDataFile {
 public:
  using CDataFile::CDataFile;
  // Two answers are enough: a count backwards gives m_nBefore, and any other move gives m_nRows.
  // No statement runs, so a test sets both numbers before it asks for a position in thousandths.
  bool bSeekRead(int64_t *pnCount, CErrorStatus *, uint32_t, uint32_t, CTableSQL *, int32_t nMove) override {
    *pnCount = nMove == kMovePrevious ? m_nBefore : m_nRows;
    return true;
  }
  // Records what was asked and reports success without running a query, so the table does not
  // move. A null name is recorded as an empty string.
  bool bExecuteQueryByName(const char16_t *pszName, int32_t nMove, int64_t nCount, int32_t nCommit, int32_t,
                           intptr_t, uint32_t nFlags, CErrorStatus *) override {
    m_sNameAsked = pszName ? pszName : u"";
    m_nMoveAsked = nMove;
    m_nCountAsked = nCount;
    m_nCommitAsked = nCommit;
    m_nFlagsAsked = nFlags;
    return true;
  }
  int64_t m_nRows = 0;
  int64_t m_nBefore = 0;
  std::u16string m_sNameAsked;
  int32_t m_nMoveAsked = -1;
  // Minus one means that no call has come in. A test sets it back to -1 to prove that a later call
  // asked for nothing.
  int64_t m_nCountAsked = -1;
  int32_t m_nCommitAsked = -1;
  uint32_t m_nFlagsAsked = 0;
};

class DataFilePositions : public CDataFileTableTest {
 protected:
  void SetUp() override {
    CDataFileTableTest::SetUp();
    // The order of the columns matters: the helpers take item 0 as ID and item 1 as NAME. ID is
    // the unique key, the item that decides whether two row images are the same row.
    m_desc2 = MakeLaidOutTable({{u"ID", kColInt32, 4, kKeyUnique}, {u"NAME", kColText, 20}}, u"T");
    m_file.reset(new CPositionFile(m_desc2.get(), m_cnx.get()));
    ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
    // The table is registered under the name "ID", and the tests save, restore and ask for
    // positions by that name.
    m_table = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u"ID"));
    ASSERT_NE(m_table, nullptr);
    // What the open recorded is not the tests' concern.
    m_status.Reset();
  }
  // Lets go in the reverse order of SetUp: the table came from the file, and the file was built on
  // the bare pointer to the description.
  void ReleaseFileObjects() override {
    m_table.reset();
    m_file.reset();
    m_desc2.reset();
  }
  // Rows ID 1..n, NAME "name<ID>", read through the table with its cache.
  void Read(int nRows = kRows, bool bCache = true) {
    ServeKeyedRows(nRows);
    RefPtr<CStatementText> text(pGetDriverServices()->pNewStatementText(m_cnx.get()));
    text->AppendText(u"SELECT ID, NAME FROM T");
    text->SetStatementKind(1);
    ASSERT_TRUE(m_table->bRunText(text.get(), 0, 0, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    if (bCache) m_table->EnableRowCache(true);
  }
  // The record's ID after moving to that row from the first.
  int32_t MoveTo(int32_t nId) {
    EXPECT_TRUE(m_table->bMoveTo(kMoveFirst, 0, 1, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    if (nId > 1) EXPECT_TRUE(m_table->bMoveTo(kMoveNext, 0, nId - 1, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    return RecordId();
  }
  // One step from wherever the table stands, or from its registered row if one is set. It gives -1
  // at the end of the result and expects the move itself to succeed, so a move that should fail
  // has to call bMoveTo directly.
  int32_t Move(int32_t nMove) {
    EXPECT_TRUE(m_table->bMoveTo(nMove, 0, 1, nullptr, &m_status)) << Narrow(ReportOf(m_status));
    return m_table->bAtEnd() ? -1 : RecordId();
  }
  int32_t RecordId() { return ItemOf(m_file->pGetRecord()->pGetCurrentRow()); }
  int32_t TemplateId() { return ItemOf(m_file->pGetRecord()->pGetTemplateRow()); }
  // Reads the column of item 0, the ID, out of whichever row is passed in. A null value gives -1,
  // which no served row has as its ID.
  int32_t ItemOf(CRowData *pRow) {
    CTypedValue value;
    EXPECT_TRUE(pRow->bLoadColumn(value, m_file->pGetRecord()->pGetItem(0)->pGetColumn(), &m_status));
    return value.bIsNull() ? -1 : IntOf(value);
  }
  // The record's items take these values (not a row of the result).
  void SetRecord(int32_t nId, const char16_t *pszName) {
    CTypedValue id;
    id.SetInt4(nId);
    CTypedValue name;
    name.SetText(pszName);
    ASSERT_TRUE(m_file->pGetRecord()->pGetItem(0)->bWriteValue(id, 0, &m_status));
    ASSERT_TRUE(m_file->pGetRecord()->pGetItem(1)->bWriteValue(name, 0, &m_status));
  }
  // A registry slot holding the record's current row; the caller's
  // reference is given back (the registry keeps the image while the slot is
  // held elsewhere).
  int32_t Registered() {
    const int32_t nSlot = m_file->nRegisterRow(m_table.get(), &m_status);
    EXPECT_GE(nSlot, 0);
    return nSlot;
  }
  // Saves the position of the table "ID" under a new number. The result stays -1 if the save fails
  // without setting it, and the failed expectation does not stop the test.
  int32_t SaveByName() {
    int32_t nNumber = -1;
    EXPECT_TRUE(m_file->bSavePositionByName(&nNumber, u"ID", 0, &m_status)) << Narrow(ReportOf(m_status));
    return nNumber;
  }

  RefPtr<CTableDesc> m_desc2;
  RefPtr<CPositionFile> m_file;
  TableSQLPtr m_table;
};

// ---- Numbers, restores ----

TEST_F(DataFilePositions, EverySaveTakesANewNumberAndAFreedNumberIsNeverGivenAgain) {
  Read();
  MoveTo(3);
  const int32_t nFirst = SaveByName();
  int32_t nSecond = -1;
  // The same row is saved a second time, this time without a table name, and still gets a number
  // of its own.
  ASSERT_TRUE(m_file->bSavePosition(&nSecond, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_NE(nFirst, nSecond);
  EXPECT_EQ(m_file->nGetPositionCount(), 2);
  EXPECT_TRUE(m_file->bFreePosition(nFirst));
  EXPECT_FALSE(m_file->bFreePosition(nFirst)) << "a freed number is unknown";
  // The file still holds nSecond here, yet the table counts none: a position saved without a name
  // is not entered with the table.
  EXPECT_EQ(m_table->nGetSavedPositionCount(), 0) << "the table forgets the number it was saved under";
  const int32_t nThird = SaveByName();
  EXPECT_NE(nThird, nFirst);
  EXPECT_NE(nThird, nSecond);
  EXPECT_TRUE(m_status.bIsEmpty());
}

TEST_F(DataFilePositions, RestoreByNameMovesTheTableBackAndMakesTheRowTheRegisteredOne) {
  Read();
  ASSERT_EQ(MoveTo(5), 5);
  const int32_t nNumber = SaveByName();
  CTablePosition *pPosition = m_file->pFindPosition(nNumber);
  ASSERT_NE(pPosition, nullptr);
  EXPECT_EQ(pPosition->nGetRowId(), 4) << "the cache row";
  const int32_t nSlot = pPosition->nGetSlot();
  ASSERT_GE(nSlot, 0);
  ASSERT_EQ(MoveTo(17), 17);

  // Starts with other text so that the check below proves the restore wrote the table's name.
  char16_t szName[300] = u"junk";
  // The third argument is the keep flag: with 1 the number stays valid after the restore, with 0
  // it is freed.
  ASSERT_TRUE(m_file->bRestorePositionAndName(szName, nNumber, 1, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(std::u16string(szName), u"ID");
  EXPECT_EQ(RecordId(), 5);
  EXPECT_EQ(TemplateId(), 5);
  EXPECT_EQ(m_table->nGetRowNumber(), 4);
  EXPECT_EQ(m_file->nGetRegisteredRow(), nSlot);
  EXPECT_EQ(m_file->pGetCurrentTable(), m_table.get());
  EXPECT_EQ(Move(kMoveNext), 6) << "the move goes on from the restored row";
  EXPECT_NE(m_file->pFindPosition(nNumber), nullptr) << "kept";

  // Without keep the position goes; an unknown number is error 11.
  ASSERT_TRUE(m_file->bRestorePositionAndName(szName, nNumber, 0, 0, &m_status));
  EXPECT_EQ(m_file->pFindPosition(nNumber), nullptr);
  EXPECT_FALSE(m_file->bRestorePositionAndName(szName, nNumber, 0, 0, &m_status));
  EXPECT_EQ(m_status.nGetErrorId(), 11);
  EXPECT_TRUE(bReportHasStamp(m_status, 3, 2));
  // The buffer held "ID" from the restore before, so a failed restore must empty it.
  EXPECT_EQ(szName[0], 0);
}

TEST_F(DataFilePositions, ARowDeletedSinceTheSaveComesBackFromTheRegistry) {
  Read();
  MoveTo(8);
  const int32_t nNumber = SaveByName();
  const int32_t nSlot = m_file->pFindPosition(nNumber)->nGetSlot();
  MoveTo(2);
  // The row is marked deleted in both places it could be read from, the registry and the cache.
  // The restore still has to bring back ID 8, and it does so from the image kept in the slot.
  m_file->pGetRowRegistry()->SetState(nSlot, kRegistryRowDeleted);
  // The cache no longer shows the row at its old number either.
  m_table->pGetRowCache()->SetState(7, kRowDeleted);
  char16_t szName[256];
  ASSERT_TRUE(m_file->bRestorePositionAndName(szName, nNumber, 1, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(RecordId(), 8) << "the registry's image";
  EXPECT_EQ(m_table->nGetRegistrationSlot(), nSlot);
  EXPECT_EQ(m_table->nGetRegistrationMode(), kRegistrationKept);
}

TEST_F(DataFilePositions, RestoreByNumberLoadsTheSavedRowIntoTheTemplateAndUnknownNumbersFail) {
  Read();
  MoveTo(9);
  int32_t nNumber = -1;
  ASSERT_TRUE(m_file->bSavePosition(&nNumber, &m_status));
  MoveTo(30);
  // No name is passed and keep is 0, so this one call loads the template row and frees the number.
  // The same call again then fails with error 11.
  ASSERT_TRUE(m_file->bRestorePosition(nNumber, 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(TemplateId(), 9);
  EXPECT_EQ(m_file->pFindPosition(nNumber), nullptr) << "freed without keep";
  EXPECT_FALSE(m_file->bRestorePosition(nNumber, 0, &m_status));
  EXPECT_EQ(m_status.nGetErrorId(), 11);
  EXPECT_TRUE(bReportHasStamp(m_status, 3, 30));
}

TEST_F(DataFilePositions, SavingWithoutARowOrWithoutATableFailsWithAnError) {
  // A file whose record was never made has no row to register.
  DataFilePtr bare(new CPositionFile(m_desc2.get(), m_cnx.get()));
  // Starts at a value other than -1, to show that a failed save overwrites the number.
  int32_t nNumber = 7;
  EXPECT_FALSE(bare->bSavePosition(&nNumber, &m_status));
  EXPECT_EQ(nNumber, -1);
  EXPECT_EQ(m_status.nGetErrorId(), 7);
  EXPECT_TRUE(bReportHasStamp(m_status, kDataFileWriteUnit, kPlaceSavePositionNoRow));
  EXPECT_NE(ReportOf(m_status).find(u"T"), std::u16string::npos) << "the file is named";
  EXPECT_EQ(bare->nGetPositionCount(), 0);

  // No table can be made for the name once the table factory makes none.
  CErrorStatusODBC status;
  m_pServices->SetMakesNoTable(true);
  EXPECT_FALSE(m_file->bSavePositionByName(&nNumber, u"OTHER", 0, &status));
  EXPECT_EQ(status.nGetErrorId(), 7);
  EXPECT_TRUE(bReportHasStamp(status, 3, 3));
  EXPECT_NE(ReportOf(status).find(u"OTHER"), std::u16string::npos) << "the table name as the item";
}

// ---- Comparisons ----

TEST_F(DataFilePositions, NamedPositionsCompareByRowAndUnknownNumbersFailAtTheirOwnPlaces) {
  Read();
  MoveTo(4);
  const int32_t nA = SaveByName();
  const int32_t nB = SaveByName();
  MoveTo(12);
  const int32_t nC = SaveByName();
  // The count of statements run so far. It must be unchanged after the comparisons, which shows
  // they are settled from the saved positions alone.
  const long nExecutes = static_cast<long>(m_driver.Log("SQLExecDirectW").size());
  struct Case {
    int32_t nFirst, nSecond, bEqual;
  } cases[] = {{nA, nA, 1}, {nA, nB, 1}, {nB, nA, 1}, {nA, nC, 0}, {nC, nB, 0}};
  for (const Case &c : cases) {
    int32_t bEqual = -1;
    ASSERT_TRUE(m_file->bCompareNamedPositions(c.nFirst, c.nSecond, &bEqual, &m_status)) << Narrow(ReportOf(m_status));
    EXPECT_EQ(bEqual, c.bEqual) << c.nFirst << " vs " << c.nSecond;
  }
  EXPECT_EQ(static_cast<long>(m_driver.Log("SQLExecDirectW").size()), nExecutes) << "no statement";

  // Starts at 1 so that the check proves a failed comparison sets the result to 0.
  int32_t bEqual = 1;
  EXPECT_FALSE(m_file->bCompareNamedPositions(999, nA, &bEqual, &m_status));
  EXPECT_EQ(bEqual, 0);
  EXPECT_TRUE(bReportHasStamp(m_status, 3, 19));
  CErrorStatusODBC second;
  EXPECT_FALSE(m_file->bCompareNamedPositions(nA, 999, &bEqual, &second));
  EXPECT_EQ(second.nGetErrorId(), 11);
  // The place in the stamp tells which number was unknown: 19 for the first, 20 for the second.
  EXPECT_TRUE(bReportHasStamp(second, 3, 20));
}

TEST_F(DataFilePositions, ARowNumberIsNeverComparedWithASlotAndOtherwiseTheIdentifyingItemsDecide) {
  Read();
  // Registry slots: 0 and 1 hold rows 1 and 2, slot 2 an edited copy of row
  // 2 (same ID, another NAME), slot 3 row 5.
  MoveTo(1);
  const int32_t nSlot0 = Registered();
  MoveTo(2);
  const int32_t nSlot1 = Registered();
  SetRecord(2, u"edited");
  const int32_t nSlot2 = Registered();
  MoveTo(5);
  const int32_t nSlot3 = Registered();
  ASSERT_NE(nSlot1, nSlot2) << "another image, another slot";

  // Builds a position by hand from a cache row number and a registry slot. A row number of -1
  // means that only the slot is known.
  auto position = [&](int32_t nRowId, int32_t nSlot, const char16_t *pszTable) {
    RefPtr<CTablePosition> p(new CTablePosition);
    p->Set(nRowId, m_file->pGetRowRegistry(), nSlot, CColumnAssignment(), 0);
    p->SetName(pszTable);
    return p;
  };
  struct Case {
    const char *pszWhat;
    int32_t nRowA, nSlotA, nRowB, nSlotB, bEqual;
  } cases[] = {
      // Row id 1 of the first is slot 1 of the second: different rows.
      {"row id against slot", 1, nSlot3, -1, nSlot1 == 1 ? nSlot1 : 1, 0},
      {"same cache row of one table", 4, nSlot3, 4, nSlot3, 1},
      {"same slot", -1, nSlot0, -1, nSlot0, 1},
      {"same identifying value, another image", -1, nSlot1, -1, nSlot2, 1},
      {"different rows", -1, nSlot0, -1, nSlot3, 0},
  };
  for (const Case &c : cases) {
    RefPtr<CTablePosition> a = position(c.nRowA, c.nSlotA, u"ID");
    RefPtr<CTablePosition> b = position(c.nRowB, c.nSlotB, u"ID");
    int32_t bEqual = -1;
    ASSERT_TRUE(m_file->bComparePositions(a.get(), b.get(), &bEqual, &m_status)) << c.pszWhat;
    EXPECT_EQ(bEqual, c.bEqual) << c.pszWhat;
  }
  // Gives back the one reference each Registered call took. The positions made in the loop are
  // gone by now.
  for (int32_t n : {nSlot0, nSlot1, nSlot2, nSlot3}) m_file->pGetRowRegistry()->ReleaseSlotRef(n);
}

TEST_F(DataFilePositions, APositionWithoutRowIsAnErrorNotASilentFalse) {
  Read();
  MoveTo(3);
  const int32_t nSlot = Registered();
  RefPtr<CTablePosition> known(new CTablePosition);
  // The position must take the slot before the test gives its own reference back, or nothing would
  // hold the image any more.
  known->SetSlot(m_file.get(), nSlot);
  m_file->pGetRowRegistry()->ReleaseSlotRef(nSlot);
  RefPtr<CTablePosition> empty(new CTablePosition);
  // The row is missing on the second side, then on the first, and last the second position is
  // null. All three must give the same error and a result of 0.
  for (auto [pFirst, pSecond] : {std::pair{known.get(), empty.get()}, std::pair{empty.get(), known.get()},
                                 std::pair{known.get(), static_cast<CTablePosition *>(nullptr)}}) {
    CErrorStatusODBC status;
    int32_t bEqual = 1;
    EXPECT_FALSE(m_file->bComparePositions(pFirst, pSecond, &bEqual, &status));
    EXPECT_EQ(bEqual, 0);
    EXPECT_EQ(status.nGetErrorId(), 7);
    EXPECT_TRUE(bReportHasStamp(status, kDataFileWriteUnit, kPlaceComparePositionUnknown)) << Narrow(ReportOf(status));
  }
}

// ---- Positions in thousandths ----

TEST_F(DataFilePositions, PerThousandPositionsOfANamedTable) {
  Read();
  MoveTo(5);
  m_file->m_nRows = 300;
  // Four rows lie before the current one, so it is the fifth: 1000 x 5 / 300 is 16.67, which
  // rounds up to 17.
  m_file->m_nBefore = 4;
  int32_t nPerThousand = 0;
  ASSERT_TRUE(m_file->bGetPositionByName(&nPerThousand, u"ID", 0, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(nPerThousand, 17) << "1000 x 5 / 300 rounded up";

  // A table that is not there, or stands on no row: -1 and error 7.
  for (const char16_t *pszName : {u"NOPE", u""}) {
    // For the empty name the default table is fetched first, so that this pass meets a table
    // without a row, while "NOPE" meets no table at all.
    if (*pszName == 0) TableSQLPtr::Adopt(m_file->pGetDefaultTable());
    CErrorStatusODBC status;
    nPerThousand = 0;
    EXPECT_FALSE(m_file->bGetPositionByName(&nPerThousand, pszName, 0, &status));
    EXPECT_EQ(nPerThousand, -1);
    EXPECT_EQ(status.nGetErrorId(), 7);
    EXPECT_TRUE(bReportHasStamp(status, 3, 1));
  }

  // Half of 300 rows is 150, so the file is asked for a move to the first row with a count of 150.
  // The caller's flag 0x10 is passed on with 0x2000 added.
  ASSERT_TRUE(m_file->bSetPositionByName(u"ID", 500, 0, 0x10, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(m_file->m_sNameAsked, u"ID");
  EXPECT_EQ(m_file->m_nMoveAsked, kMoveFirst);
  EXPECT_EQ(m_file->m_nCountAsked, 150);
  EXPECT_EQ(m_file->m_nFlagsAsked, 0x2010u);
  m_file->m_nCountAsked = -1;
  EXPECT_TRUE(m_file->bSetPositionByName(u"NOPE", 500, 0, 0, &m_status)) << "an unknown name is no error";
  EXPECT_EQ(m_file->m_nCountAsked, -1);
  EXPECT_TRUE(m_status.bIsEmpty());
}

// ---- The registered current row and the record ----

TEST_F(DataFilePositions, ResetRecordCommitsTheRowAndReleasesTheRegistrationUnlessKept) {
  Read();
  MoveTo(6);
  const int32_t nSlot = Registered();
  // The file takes over the reference from Registered, which is why this test does not release the
  // slot itself.
  m_file->ReplaceRegisteredRow(nSlot);
  SetRecord(66, u"changed");
  m_file->pGetRecord()->MarkDeleted();
  // With 1 the registration is kept. The changed values reach the template row, and the deleted
  // mark is cleared from the current row.
  ASSERT_TRUE(m_file->bResetRecord(1, &m_status));
  EXPECT_EQ(m_file->pGetRecord()->pGetCurrentRow()->nGetState(), 0);
  EXPECT_EQ(TemplateId(), 66);
  EXPECT_TRUE(m_file->pGetRecord()->bIsSaved());
  EXPECT_EQ(m_file->nGetRegisteredRow(), nSlot) << "kept";
  EXPECT_EQ(m_file->pGetRowRegistry()->nGetSlotCount(nSlot), 1);
  // Without keep the registration goes and its reference with it, so the slot's count falls from 1
  // to 0.
  ASSERT_TRUE(m_file->bResetRecord(0, &m_status));
  EXPECT_EQ(m_file->nGetRegisteredRow(), -1);
  EXPECT_EQ(m_file->pGetRowRegistry()->nGetSlotCount(nSlot), 0) << "the reference went back";
}

TEST_F(DataFilePositions, RegisteringTheSameRowAgainReusesItsSlotAndAFreedSlotIsTakenAgain) {
  Read();
  MoveTo(2);
  const int32_t nFirst = Registered();
  const int32_t nAgain = Registered();
  EXPECT_EQ(nAgain, nFirst);
  EXPECT_EQ(m_file->pGetRowRegistry()->nGetSlotCount(nFirst), 2);
  // The row was registered twice, so it takes two releases to bring the count from 2 to 0 and free
  // the slot for the next row.
  m_file->pGetRowRegistry()->ReleaseSlot(nFirst);
  m_file->pGetRowRegistry()->ReleaseSlot(nFirst);
  MoveTo(3);
  EXPECT_EQ(Registered(), nFirst) << "the free slot";
  DataFilePtr bare(new CPositionFile(m_desc2.get(), m_cnx.get()));
  EXPECT_EQ(bare->nRegisterRow(nullptr, &m_status), -1) << "no record, no row";
  EXPECT_TRUE(m_status.bIsEmpty());
}

// ---- Moves from a registered row ----

TEST_F(DataFilePositions, NextAndPreviousGoOnFromTheRegisteredRowInTheCache) {
  Read();
  MoveTo(20);
  const int32_t nSlot = Registered();
  // Moves the table away from row 20. A next that ignored the registration would give 4 and not
  // 21.
  MoveTo(3);
  for (auto [nMove, nExpected] : {std::pair{kMoveNext, 21}, std::pair{kMovePrevious, 19}}) {
    // Set again for each move, as the first one leaves the table on row 21. Previous must give 19,
    // counted from the registered row 20, and not 20.
    m_table->SetRegistration(kRegistrationKept, nSlot);
    EXPECT_EQ(Move(nMove), nExpected);
  }
  m_file->pGetRowRegistry()->ReleaseSlotRef(nSlot);
}

TEST_F(DataFilePositions, ARegisteredRowBeyondTheCacheIsFetchedAndOneNotInTheResultIsRowNotFound) {
  Read();
  MoveTo(2);
  // Gives the record the values the driver will serve for row 33, although the table has only read
  // as far as row 2. The registered row is so known before the cache has it.
  SetRecord(33, u"name33");
  const int32_t nFar = Registered();
  SetRecord(999, u"nowhere");
  const int32_t nMissing = Registered();
  // Puts the record back on a served row, after it took values that are in no row.
  MoveTo(2);
  m_table->SetRegistration(kRegistrationKept, nFar);
  EXPECT_EQ(Move(kMoveNext), 34) << "the cache filled up to the registered row";

  // ID 999 is nowhere in the result, so the search runs to the end and the move fails with the
  // table at its end. The debug text then has to show the values that were looked for.
  m_table->SetRegistration(kRegistrationKept, nMissing);
  EXPECT_FALSE(m_table->bMoveTo(kMoveNext, 0, 1, nullptr, &m_status));
  EXPECT_TRUE(m_table->bAtEnd());
  EXPECT_EQ(m_status.nGetErrorId(), 13);
  EXPECT_EQ(m_status.nGetCode(), 9);
  EXPECT_TRUE(bReportHasStamp(m_status, 4, 8)) << Narrow(ReportOf(m_status));
  const char16_t *pszDebug = m_status.pclGetError()->pszGetDebugInfo();
  ASSERT_NE(pszDebug, nullptr);
  EXPECT_NE(std::u16string(pszDebug).find(u"nowhere"), std::u16string::npos) << "the record's values";
  for (int32_t n : {nFar, nMissing}) m_file->pGetRowRegistry()->ReleaseSlotRef(n);
}

// ---- Access mode ----

TEST_F(DataFilePositions, EveryAccessModeIsTakenWithoutAResultHolder) {
  // The mode is streamed into the expectation, so a refused one is named in the output.
  for (int32_t nMode : {0, 1, 2, 3, 7}) EXPECT_TRUE(m_file->bSetAccessMode(nMode, &m_status)) << nMode;
  EXPECT_TRUE(m_status.bIsEmpty());
}


// ---- The table follows a restore ----

// Restored by number or by name, the table stands on the saved row again:
// its row number is the row's and next and previous go on from it.
TEST_F(DataFilePositions, NextAndPreviousGoOnFromARestoredRow) {
  Read();
  for (bool bByName : {false, true}) {
    // Each way of restoring is tried with each direction, four passes in all. Every pass moves to
    // row 9 afresh, because the one before left the table on row 10 or 8.
    for (auto [nMove, nExpected] : {std::pair{kMoveNext, 10}, std::pair{kMovePrevious, 8}}) {
      SCOPED_TRACE(std::string(bByName ? "by name, " : "by number, ") + (nMove == kMoveNext ? "next" : "previous"));
      ASSERT_EQ(MoveTo(9), 9);
      int32_t nNumber = -1;
      if (bByName) {
        nNumber = SaveByName();
      } else {
        ASSERT_TRUE(m_file->bSavePosition(&nNumber, &m_status)) << Narrow(ReportOf(m_status));
      }
      // Moves well away, so that a table left behind by the restore would go on to 31 or 29 and
      // not to 10 or 8.
      ASSERT_EQ(MoveTo(30), 30);
      char16_t szName[256] = {};
      // Keep is 0 in both calls, so each pass frees its number. Only the restore by name fills
      // szName.
      ASSERT_TRUE(bByName ? m_file->bRestorePositionAndName(szName, nNumber, 0, 0, &m_status)
                          : m_file->bRestorePosition(nNumber, 0, &m_status))
          << Narrow(ReportOf(m_status));
      EXPECT_EQ(TemplateId(), 9);
      // Checked before the move, because the template row alone could be right while the table
      // still stood on row 30.
      EXPECT_EQ(m_table->nGetRowNumber(), 8) << "the row's number in the cache";
      EXPECT_EQ(Move(nMove), nExpected);
    }
  }
}

}  // namespace
}  // namespace rurir::testing
