// The SQL Server table object on the scripted driver: its INSERT, UPDATE and
// DELETE batches (the IDENTITY_INSERT switch, the identity read back, the
// row count), CREATE TABLE constraints and defaults, the binding of every
// marker (texts and binaries with their data or at execution, GUID and
// random keys, NULLs, the procedure's default, output parameters and a
// return value handed back at the batch's end), a raw batch's first result
// set and its failing later result, the switch sent on its own after a
// failed wrapped batch, copies and the driver's slot 48.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "sqlaccess/BoundColumn.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/CnxSQLServer.h"
#include "sqlserver/StatementSQLServer.h"
#include "sqlserver/StatementTextSQLServer.h"
#include "sqlserver/TableSQLServer.h"
#include "support/DriverFaultSweep.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/SqlServerCnxTest.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/ColumnValue.h"
#include "values/TypedValue.h"

namespace rurir::testing {
namespace {

// Column types beside the kCol names from the headers. In CREATE TABLE a column of type 35 must
// get DEFAULT NEWID() and one of type 37 DEFAULT CRYPT_GEN_RANDOM(32), whereas type 36 carries a
// 32-byte value that the host supplies and binds.
constexpr int32_t kColServerGuid = 35;
constexpr int32_t kColRandom32 = 36;
constexpr int32_t kColServerRandom = 37;

CTypedValue Text(const char16_t *psz) {
  CTypedValue v;
  v.SetText(psz);
  return v;
}
CTypedValue Int8(int64_t n) {
  CTypedValue v;
  v.SetInt8(n);
  return v;
}

// The connection quotes with '"' (the scripted driver's quote character):
// the expectations are written with brackets for legibility.
std::string Q(std::string s) {
  // Each bracket of either kind becomes the same quote character, so "[T]" turns into "\"T\"". An
  // expectation that needs a real bracket cannot go through here.
  for (char &c : s)
    if (c == '[' || c == ']') c = '"';
  return s;
}

// The characters' memory as it stands, two bytes each and without a terminator, to compare with
// what the driver recorded. "ab" gives four bytes.
std::string Utf16Bytes(const std::u16string &s) {
  return std::string(reinterpret_cast<const char *>(s.data()), s.size() * 2);
}

// A query-based file over one host table (not raw).
class CQueryFile final : public CDataFile {
 public:
  // The file's smart pointer takes pQuery, so the caller passes a freshly created description and
  // keeps no claim on it. The query flag is set here by hand because the base constructor is given
  // only the table description and the connection.
  CQueryFile(CTableDesc *pDesc, CCnx *pCnx, CQueryDesc *pQuery) : CDataFile(pDesc, pCnx) {
    m_bQuery = 1;
    m_nQueryOptions = 0;
    m_pQueryDesc.reset(pQuery);
  }
};

// Fixture for one table object on the scripted driver. Make builds a chain of description, file
// and table over the opened connection; Set and Get work on the table's record, Built shows the
// text a write would send, and Write sends it. A test scripts the driver's answers first, then
// writes, then reads the driver's log and bound parameters.
class TableSqlServerTest : public CSqlServerCnxTest {
 protected:
  void SetUp() override {
    CSqlServerCnxTest::SetUp();
    BindTestHostValueEngine();
    m_cnx = Opened(m_desc);
    ASSERT_TRUE(m_cnx) << Narrow(ReportOf(m_status));
  }
  // Released from the top of the chain down: the table was made from a raw pointer to the file,
  // and the file from raw pointers to the description and the connection. The connection is
  // therefore given up last, before the base fixture ends.
  void TearDown() override {
    m_table.reset();
    m_file.reset();
    m_tableDesc.reset();
    Forget(m_cnx);
    CSqlServerCnxTest::TearDown();
  }
  // ID identity (primary key), NAME text, N integer.
  void IdentityTable() {
    Make({{u"ID", kColAutoId32, 4, kKeyPrimary}, {u"NAME", kColText, 20}, {u"N", kColInt32, 4}});
  }
  // May be called more than once in a test, as the binding cases do, and each call replaces
  // description, file and table. The record is ensured before the table object is made, since Set,
  // Get and the statement builders work on its items. A failing ASSERT leaves only this helper,
  // not the test that called it.
  void Make(std::initializer_list<ColumnSpec> columns) {
    m_tableDesc = MakeLaidOutTable(columns, u"T");
    m_file.reset(new CDataFile(m_tableDesc.get(), m_cnx.get()));
    ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
    m_table.reset(m_pDriver->pNewTableSQL(m_file.get(), nullptr));
    ASSERT_NE(m_table, nullptr);
  }
  // Unchecked cast: it holds because the driver's factory makes a CTableSQLServer, which the slot
  // 48 test proves with a dynamic_cast.
  CTableSQLServer &Table() { return *static_cast<CTableSQLServer *>(m_table.get()); }
  // Changes the record's current value only; nothing reaches the driver until a statement is built
  // and run.
  void Set(const char16_t *pszItem, const CTypedValue &value) {
    CItemValueBase *pItem = m_table->pGetRecord()->pFindItem(pszItem);
    ASSERT_NE(pItem, nullptr) << Narrow(pszItem);
    ASSERT_TRUE(pItem->bWriteValue(value, 0, &m_status)) << Narrow(ReportOf(m_status));
  }
  // Uses EXPECT because a function that returns a value cannot use ASSERT. For an unknown item the
  // && skips the read, the test is marked as failed and a default value comes back.
  CTypedValue Get(const char16_t *pszItem) {
    CTypedValue value;
    CItemValueBase *pItem = m_table->pGetRecord()->pFindItem(pszItem);
    EXPECT_TRUE(pItem && pItem->bReadValue(value, 0, &m_status)) << Narrow(ReportOf(m_status));
    return value;
  }
  // The identity row ID=7, NAME='a', N=5 as read, then N edited to 6.
  void ReadThenEdit() {
    Set(u"ID", Int(7));
    Set(u"NAME", Text(u"a"));
    Set(u"N", Int(5));
    // Makes ID=7, NAME='a', N=5 the saved state. The edit that follows leaves N as the sole
    // difference, which is why the expected UPDATE sets N to 6 and nothing else, with 7 in its
    // WHERE.
    ASSERT_TRUE(m_table->pGetRecord()->bSaveCurrent(&m_status));
    Set(u"N", Int(6));
  }
  StatementTextPtr NewText() { return StatementTextPtr(m_pDriver->pNewStatementText(m_cnx.get())); }
  // The text of the kind, expanded; "<false>" when the build failed.
  std::string Built(int32_t nKind, uint32_t nFlags, StatementTextPtr *pText = nullptr) {
    StatementTextPtr text = NewText();
    // Handed out before the build: the caller shares the same object, so it can ask for the
    // statement kind afterwards, even if the build fails.
    if (pText) *pText = text;
    // A status of its own keeps a failed build out of m_status; the report is put into the
    // returned string instead, so that a comparison with the expected text shows it.
    CErrorStatusODBC status;
    if (!m_table->bBuildStatementOfKind(nKind, text.get(), nFlags, &status)) return "<false> " + Narrow(ReportOf(status));
    const char16_t *psz = text->pszGetExpandedText(&status);
    return psz ? Narrow(psz) : "<failed>";
  }
  // Builds and runs the write; its answer.
  bool Write(int32_t nKind, uint32_t nFlags, CErrorStatus &status, int64_t *pnCount = nullptr) {
    // The text has to outlive the execution. bPrepareAndExecute is given no text and runs what the
    // build before it left with the table, so the two calls belong together in this order.
    StatementTextPtr text = NewText();
    if (!m_table->bBuildStatementOfKind(nKind, text.get(), nFlags, &status)) return false;
    return m_table->bPrepareAndExecute(pnCount, 0, 0, &status);
  }
  // The driver's column list for the read-backs: one BIGINT.
  void OneBigintColumn() { m_driver.SetResultColumn(1, "", SQL_BIGINT, 19); }

  RefPtr<CCnxSQLServer> m_cnx;
  RefPtr<CTableDesc> m_tableDesc;
  DataFilePtr m_file;
  TableSQLPtr m_table;
};

// ---- Batch texts ----

TEST_F(TableSqlServerTest, WriteBatchesWrapTheHostsIdentityAndReadTheServersBack) {
  // The texts are compared character by character, spaces included. Integers stand in the text as
  // literals (7, 6) while NAME becomes a marker. With 0x100 or 0x400 the INSERT lists ID and is
  // wrapped in the switch; otherwise ID is left out and read back. In the wrapped UPDATE the row
  // count must be selected before the switch goes off, because a SET statement resets @@ROWCOUNT
  // to 0.
  struct Case {
    const char *pszWhat;
    int32_t nKind;
    uint32_t nFlags;
    const char *pszExpected;
  } const aCases[] = {
      {"the server numbers the row and the batch reads it back", kKindInsert, 0,
       "INSERT INTO [T] ([NAME],[N]) VALUES ( ? , 6 ); SELECT CAST(SCOPE_IDENTITY() AS BIGINT)"},
      {"0x200 on an identity column: still the server's number", kKindInsert, 0x200,
       "INSERT INTO [T] ([NAME],[N]) VALUES ( ? , 6 ); SELECT CAST(SCOPE_IDENTITY() AS BIGINT)"},
      {"the host gives the identity", kKindInsert, 0x100,
       "SET IDENTITY_INSERT [T] ON INSERT INTO [T] ([ID],[NAME],[N]) VALUES ( 7 , ? , 6 ) SET IDENTITY_INSERT [T] "
       "OFF "},
      {"0x400 likewise", kKindInsert, 0x400,
       "SET IDENTITY_INSERT [T] ON INSERT INTO [T] ([ID],[NAME],[N]) VALUES ( 7 , ? , 6 ) SET IDENTITY_INSERT [T] "
       "OFF "},
      {"an update counts its rows before the switch goes off", kKindUpdate, 0x100,
       "SET IDENTITY_INSERT [T] ON UPDATE [T] SET [N] = 6 WHERE [ID]= 7 ; SELECT @@ROWCOUNT SET IDENTITY_INSERT [T] "
       "OFF "},
      {"an update without the host's identity", kKindUpdate, 0, "UPDATE [T] SET [N] = 6 WHERE [ID]= 7 ; SELECT @@ROWCOUNT"},
      {"a delete", kKindDelete, 0, "DELETE FROM [T] WHERE [ID]= 7 ; SELECT @@ROWCOUNT"},
  };
  IdentityTable();
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    // Repeated for each case because they share one record: N still holds 6 from the round before,
    // and without a new saved state of 5 the UPDATE would have no change to write.
    ReadThenEdit();
    StatementTextPtr text;
    EXPECT_EQ(Built(c.nKind, c.nFlags, &text), Q(c.pszExpected));
    // Built takes the kind of statement to build, but the text reports its kind in another set of
    // constants. A kind that is neither insert nor update falls through to delete, so a new kind
    // in the table above needs its own branch.
    const int32_t nExpectedKind = c.nKind == kKindInsert   ? kStatementInsert
                                  : c.nKind == kKindUpdate ? kStatementUpdate
                                                           : kStatementDelete;
    EXPECT_EQ(text->nGetStatementKind(), nExpectedKind) << "the runner and the row count go by the kind";
  }
}

// K is a plain integer key. With no identity column there is nothing to switch or to read back, so
// the flags 0x100 and 0x200 must leave the INSERT exactly as it is with 0.
TEST_F(TableSqlServerTest, WithoutAnAutomaticIdentifierTheWritesStandAlone) {
  Make({{u"K", kColInt32, 4, kKeyPrimary}, {u"NAME", kColText, 20}});
  Set(u"K", Int(1));
  Set(u"NAME", Text(u"a"));
  for (uint32_t nFlags : {0u, 0x100u, 0x200u}) {
    SCOPED_TRACE(nFlags);
    EXPECT_EQ(Built(kKindInsert, nFlags), Q("INSERT INTO [T] ([K],[NAME]) VALUES ( 1 , ? )"));
  }
}

// The description is called Q, but the server knows only the table inside the query. Both the
// INSERT and the switch around it must therefore name [dbo].[Real Table] and not Q.
TEST_F(TableSqlServerTest, AQueryBasedFileSwitchesTheQuerysFirstTable) {
  m_tableDesc = MakeLaidOutTable({{u"ID", kColAutoId32, 4, kKeyPrimary}, {u"NAME", kColText, 20}}, u"Q");
  CTestQuery query(u"SELECT ID, NAME FROM [dbo].[Real Table]");
  // Given unquoted. The expected text quotes each part separately at the dot and keeps the space
  // inside the second part.
  query.Table(u"dbo.Real Table");
  m_file.reset(new CQueryFile(m_tableDesc.get(), m_cnx.get(), CQueryDesc::pCreate(query.get(), nullptr, false)));
  ASSERT_TRUE(m_file->bEnsureRecord(0, &m_status)) << Narrow(ReportOf(m_status));
  m_table.reset(m_pDriver->pNewTableSQL(m_file.get(), nullptr));
  Set(u"ID", Int(3));
  Set(u"NAME", Text(u"a"));
  const std::string sBuilt = Built(kKindInsert, 0x100);
  // rfind with position 0 can match only at the very start, so this is a "starts with" test; the
  // column list after the table name is left open.
  EXPECT_EQ(sBuilt.rfind(Q("SET IDENTITY_INSERT [dbo].[Real Table] ON INSERT INTO [dbo].[Real Table] "), 0), 0u)
      << sBuilt;
  EXPECT_NE(sBuilt.find(Q(" SET IDENTITY_INSERT [dbo].[Real Table] OFF ")), std::string::npos) << sBuilt;
}

// Two columns claim the primary key and two are automatic identifiers, which makes the builder
// choose. ID, the first, gets the PRIMARY KEY clause, while CODE and SEQ fall back to UNIQUE. A
// text of size 20 is declared as VARCHAR(19).
TEST_F(TableSqlServerTest, CreateTableGivesOnePrimaryKeyAndTheServersDefaults) {
  Make({{u"ID", kColAutoId32, 4, kKeyPrimary},
        {u"CODE", kColInt32, 4, kKeyPrimary},
        {u"SEQ", kColAutoId, 8, kKeyUnique},
        {u"MAIL", kColText, 20, kKeyUnique},
        {u"NOTE", kColText, 20},
        {u"G", kColServerGuid, 16},
        {u"R", kColServerRandom, 32}});
  const std::string sBuilt = Built(kKindCreateTable, 0);
  const size_t nFirst = sBuilt.find(", PRIMARY KEY (");
  EXPECT_NE(nFirst, std::string::npos) << sBuilt;
  // The second search starts one past the first hit. Had the first found nothing, npos + 1 wraps
  // to 0 and the search simply runs again from the start without reading out of range.
  EXPECT_EQ(sBuilt.find(", PRIMARY KEY (", nFirst + 1), std::string::npos) << "the server refuses two: " << sBuilt;
  EXPECT_NE(sBuilt.find(Q("[ID] INTEGER  IDENTITY  NOT NULL  , PRIMARY KEY ([ID]), ")), std::string::npos) << sBuilt;
  EXPECT_NE(sBuilt.find(Q("[CODE] INT NOT NULL  UNIQUE , ")), std::string::npos) << "the second primary key: " << sBuilt;
  EXPECT_NE(sBuilt.find(Q("[SEQ] BIGINT IDENTITY NOT NULL  UNIQUE , ")), std::string::npos)
      << "the second identifier: " << sBuilt;
  EXPECT_NE(sBuilt.find(Q("[MAIL] VARCHAR(19) UNIQUE , ")), std::string::npos) << "a nullable unique key: " << sBuilt;
  EXPECT_NE(sBuilt.find(Q("[NOTE] VARCHAR(19), ")), std::string::npos) << "no constraint off the keys: " << sBuilt;
  EXPECT_NE(sBuilt.find("DEFAULT NEWID()"), std::string::npos) << sBuilt;
  EXPECT_NE(sBuilt.find("DEFAULT CRYPT_GEN_RANDOM(32)"), std::string::npos) << sBuilt;
}

// ---- The identity read back ----

TEST_F(TableSqlServerTest, AnInsertReadsItsOwnIdentityWhateverNoCountSays) {
  IdentityTable();
  OneBigintColumn();
  // The row is tied to statements that contain SCOPE_IDENTITY, and the cell set next belongs to
  // that row. A fallback query for the key would not be answered with 42.
  m_driver.AddResultRowFor("SCOPE_IDENTITY");
  m_driver.SetRowCell(1, "42");
  for (bool bNoCountOff : {false, true}) {
    SCOPED_TRACE(bNoCountOff ? "NOCOUNT OFF: the INSERT's count comes first" : "NOCOUNT ON");
    // Puts a row count in front of the result set, as SQL Server does when NOCOUNT is OFF. The
    // reader has to step over it with SQLMoreResults before it can fetch the identity.
    if (bNoCountOff) m_driver.AddLeadingCount(1, SQL_SUCCESS);
    // Back to 0 in each round, so that the 42 expected below cannot be left over from the round
    // before.
    Set(u"ID", Int(0));
    Set(u"NAME", Text(u"a"));
    m_driver.ClearLog();
    CErrorStatusODBC status;
    ASSERT_TRUE(Write(kKindInsert, 0, status)) << Narrow(ReportOf(status));
    // State 1 means that the identity came with the batch. It is kept in the table object until
    // bReadGeneratedKey writes it into the record's ID.
    EXPECT_EQ(Table().nGetIdentityState(), 1);
    ASSERT_TRUE(m_table->bReadGeneratedKey(0, 0, &status)) << Narrow(ReportOf(status));
    int32_t nId = 0;
    Get(u"ID").nGetInt4(&nId);
    EXPECT_EQ(nId, 42);
    // A "MAX(" query would be the fallback way to find the key. It could return another session's
    // row, so it must not run once the batch has given the number.
    for (const std::string &s : ExecTexts()) EXPECT_EQ(s.find("MAX("), std::string::npos) << s;
    const std::vector<std::string> more = m_driver.Log("SQLMoreResults");
    ASSERT_FALSE(more.empty());
    // The last driver call must be the SQLMoreResults that finds the end. Stopping right after the
    // fetch would leave results pending on the statement.
    EXPECT_NE(m_driver.Log().back().find("SQLMoreResults"), std::string::npos)
        << "the batch is read to its end: " << m_driver.Log().back();
  }
}

// The data file's runner with the SQL Server table the driver makes: the
// INSERT's identity from its own batch, the UPDATE's count from its
// "SELECT @@ROWCOUNT" (0: no row, error 13 at 237.1).
TEST_F(TableSqlServerTest, ThroughTheRunnerAnInsertTakesItsIdentityAndAnUpdateItsCount) {
  IdentityTable();
  OneBigintColumn();
  m_driver.AddResultRowFor("SCOPE_IDENTITY");
  m_driver.SetRowCell(1, "42");
  // Each answer is tied to a part of the statement text, so both can be scripted up front: the
  // INSERT finds 42 and the later UPDATE finds a count of 1.
  m_driver.AddResultRowFor("@@ROWCOUNT");
  m_driver.SetRowCell(1, "1");
  // The table comes from the file itself and not from Make's m_table, because the runner works on
  // the file's own tables. Adopt takes over the reference that the call returns.
  const TableSQLPtr table = TableSQLPtr::Adopt(m_file->pGetOrAddTable(u""));
  ASSERT_NE(dynamic_cast<CTableSQLServer *>(table.get()), nullptr);
  CRecord *pRecord = m_file->pGetRecord();
  CErrorStatusODBC status;
  ASSERT_TRUE(pRecord->pFindItem(u"NAME")->bWriteValue(Text(u"a"), 0, &status));
  m_driver.ClearLog();
  ASSERT_TRUE(m_file->bRunStatementKind(table.get(), kKindInsert, 0, nullptr, &status)) << Narrow(ReportOf(status));
  CTypedValue id;
  ASSERT_TRUE(pRecord->pFindItem(u"ID")->bReadValue(id, 0, &status));
  int32_t nId = 0;
  id.nGetInt4(&nId);
  EXPECT_EQ(nId, 42);
  for (const std::string &s : ExecTexts()) EXPECT_EQ(s.find("MAX("), std::string::npos) << s;

  // The inserted row, with the identity just read, becomes the saved state. The following change
  // of N to 8 is then an edit of an existing row that the UPDATE can find by its key.
  ASSERT_TRUE(pRecord->bSaveCurrent(&status));
  ASSERT_TRUE(pRecord->pFindItem(u"N")->bWriteValue(Int(8), 0, &status));
  EXPECT_TRUE(m_file->bRunStatementKind(table.get(), kKindUpdate, 0, nullptr, &status)) << Narrow(ReportOf(status));
  EXPECT_TRUE(status.bIsEmpty()) << Narrow(ReportOf(status));
}

// The row is already stored when the SELECT behind it fails. The write must report success with an
// empty status, and only the identity state (-1) tells that the number is unknown.
TEST_F(TableSqlServerTest, AStoredRowWhoseIdentityCannotBeReadIsStillWritten) {
  IdentityTable();
  OneBigintColumn();
  m_driver.AddResultRowFor("SCOPE_IDENTITY");
  // Scripted but out of reach: the step from the INSERT's count to this row answers SQL_ERROR, so
  // the 42 must not turn up as a key.
  m_driver.SetRowCell(1, "42");
  m_driver.AddLeadingCount(1, SQL_ERROR);  // the INSERT's count, then the SELECT fails
  Set(u"NAME", Text(u"a"));
  m_driver.ClearLog();
  CErrorStatusODBC status;
  EXPECT_TRUE(Write(kKindInsert, 0, status)) << "the host would retry into a second row: " << Narrow(ReportOf(status));
  EXPECT_TRUE(status.bIsEmpty()) << Narrow(ReportOf(status));
  EXPECT_EQ(Table().nGetIdentityState(), -1) << "the key is left to the fallback";
  EXPECT_EQ(m_driver.Log("SQLFreeStmt").empty(), false) << "the batch's results are closed";
}

// No identity row is scripted, so an attempt to read one back would find nothing. The 9 set by the
// host has to survive both the write and bReadGeneratedKey.
TEST_F(TableSqlServerTest, TheHostsIdentityIsNeitherReadBackNorAsked) {
  IdentityTable();
  OneBigintColumn();
  Set(u"ID", Int(9));
  Set(u"NAME", Text(u"a"));
  m_driver.ClearLog();
  CErrorStatusODBC status;
  ASSERT_TRUE(Write(kKindInsert, 0x100, status)) << Narrow(ReportOf(status));
  // The flag has to be the same as for the write: 0x100 is what tells the table that the key is
  // the host's, so the call succeeds without a query.
  ASSERT_TRUE(m_table->bReadGeneratedKey(0, 0x100, &status));
  int32_t nId = 0;
  Get(u"ID").nGetInt4(&nId);
  EXPECT_EQ(nId, 9);
  for (const std::string &s : ExecTexts()) {
    EXPECT_EQ(s.find("SCOPE_IDENTITY"), std::string::npos) << s;
    EXPECT_EQ(s.find("MAX("), std::string::npos) << s;
  }
}

// ---- Binding ----

struct SBindCase {
  const char *pszWhat;
  int32_t nColumnType;
  int32_t nSize;
  CTypedValue value;
  int nCType;
  int nSqlType;
  // True when the value is sent in pieces during execution (SQL_DATA_AT_EXEC) instead of lying in
  // the bound buffer; the test judges it by the number of pieces the driver received.
  bool bAtExecution;
  std::string bytes;  // what the driver received
};

// Text cases come in pairs on both sides of a limit: 4000 and 4001 UTF-16 characters, 8000 and
// 8001 narrow ones. One character more changes both the SQL type and the way of sending. For the
// memo binaries the SQL type is the long one at every length, and only the way of sending differs
// between 8000 and 9000 bytes.
TEST_F(TableSqlServerTest, ShortValuesGoWithTheirDataAndOnlyLongValuesOfLongTypesAtExecution) {
  // U+00E9 lies outside ASCII, so a conversion on the way would show in the bytes. 4000 of them
  // make 8000 bytes.
  auto wide = [](size_t n) { return std::u16string(n, u'\u00E9'); };
  auto bytesOf = [](int nType, size_t n, uint8_t b) {
    CTypedValue v;
    std::string bytes(n, static_cast<char>(b));
    v.SetType(static_cast<uint16_t>(nType));
    v->SetRaw(bytes.data(), static_cast<int>(n));
    // Cleared by hand so that the case with n = 0 is an empty binary and not a NULL, which would
    // be bound differently.
    v.ClearFlags(abi::kValueNullFlag);
    return v;
  };
  auto narrow = [](size_t n) {
    CTypedValue v;
    v.SetType(kHostTextNarrow);
    std::string s(n, 'x');
    // The one byte above 0x7F shows that the text is widened through the code page: 0xE9 must
    // arrive as U+00E9.
    s[0] = '\xE9';  // 1252: e acute
    v->SetTextNarrow(s.data(), static_cast<int>(s.size()));
    return v;
  };
  // What the driver should receive for the narrow texts. The limit counts characters and not
  // bytes: 8000 narrow characters still go with their data although they fill 16000 bytes once
  // widened.
  std::u16string narrowWide(8000, u'x');
  narrowWide[0] = u'\u00E9';
  std::u16string narrowLong(8001, u'x');
  narrowLong[0] = u'\u00E9';
  const SBindCase aCases[] = {
      {"UTF-16 text at nvarchar's limit", kColWideMemo, 8, Text(wide(4000).c_str()), SQL_C_WCHAR, SQL_WVARCHAR,
       false, Utf16Bytes(wide(4000))},
      {"one more: at execution, long", kColWideMemo, 8, Text(wide(4001).c_str()), SQL_C_WCHAR, SQL_WLONGVARCHAR, true,
       Utf16Bytes(wide(4001))},
      {"8-bit text of 8000: widened, with its data", kColTextMemo, 8, narrow(8000), SQL_C_WCHAR, SQL_VARCHAR, false,
       Utf16Bytes(narrowWide)},
      {"8-bit text of 8001: at execution, widened", kColTextMemo, 8, narrow(8001), SQL_C_WCHAR, SQL_LONGVARCHAR, true,
       Utf16Bytes(narrowLong)},
      {"a 32-byte random key", kColRandom32, 32, bytesOf(kHostBinary32, 32, 0xA5), SQL_C_BINARY, SQL_BINARY, false,
       std::string(32, '\xA5')},
      // Bound as the long type (the connection's rule for a sized
      // varbinary), with its data.
      {"an empty binary", kColBinaryMemo, 8, bytesOf(kHostBinary, 0, 0), SQL_C_BINARY, SQL_LONGVARBINARY, false, ""},
      {"a short binary", kColBinaryMemo, 8, bytesOf(kHostBinary, 8000, 0x22), SQL_C_BINARY, SQL_LONGVARBINARY, false,
       std::string(8000, '\x22')},
      {"a long binary", kColBinaryMemo, 8, bytesOf(kHostBinary, 9000, 0x11), SQL_C_BINARY, SQL_LONGVARBINARY, true,
       std::string(9000, '\x11')},
  };
  for (const SBindCase &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    // A new table for each case, as the column type under test is part of the description.
    Make({{u"K", kColInt32, 4, kKeyPrimary}, {u"V", c.nColumnType, c.nSize}});
    Set(u"K", Int(1));
    Set(u"V", c.value);
    CErrorStatusODBC status;
    // Checks the text only. Write builds the statement again with a text of its own, so nothing
    // here is what gets executed.
    const std::string sBuilt = Built(kKindInsert, 0);
    EXPECT_EQ(sBuilt, Q("INSERT INTO [T] ([K],[V]) VALUES ( 1 , ? )"));
    ASSERT_TRUE(Write(kKindInsert, 0, status)) << Narrow(ReportOf(status));
    // K stands in the text as the literal 1, which makes V the first marker; ODBC numbers
    // parameters from 1.
    const CScriptedDriver::SParamSeen seen = m_driver.Param(1);
    ASSERT_TRUE(seen.bBound);
    EXPECT_EQ(seen.nCType, c.nCType);
    EXPECT_EQ(seen.nSqlType, c.nSqlType);
    EXPECT_EQ(seen.nPieces > 0, c.bAtExecution);
    // EXPECT_TRUE on purpose: EXPECT_EQ would print both buffers, up to 16002 bytes each, on a
    // mismatch. The two sizes are usually enough to see what went wrong.
    EXPECT_TRUE(seen.bytes == c.bytes) << seen.bytes.size() << " bytes, " << c.bytes.size() << " expected";
  }
}

TEST_F(TableSqlServerTest, GuidAndRandomKeysAreBoundAndSeenByTheServer) {
  Make({{u"G", kColGuid, 16, kKeyPrimary}, {u"R", kColRandom32, 32}, {u"NAME", kColText, 20}});
  uint8_t abGuid[16];
  // Sixteen different bytes, 01 to 10 hexadecimal, so that each one can be traced into the literal
  // expected below.
  for (int i = 0; i < 16; ++i) abGuid[i] = static_cast<uint8_t>(i + 1);
  CTypedValue guid;
  guid.SetType(kHostGuid);
  std::memcpy(guid.pGetStorage(), abGuid, 16);
  // The bytes were copied straight into the storage, past any setter, so the value still has to be
  // marked as not NULL.
  guid.ClearFlags(abi::kValueNullFlag);
  CTypedValue random;
  random.SetType(kHostBinary32);
  const std::string sRandom(32, '\x5A');
  random->SetRaw(sRandom.data(), 32);
  random.ClearFlags(abi::kValueNullFlag);
  Set(u"G", guid);
  Set(u"R", random);
  Set(u"NAME", Text(u"n"));
  CErrorStatusODBC status;
  ASSERT_TRUE(Write(kKindInsert, 0, status)) << Narrow(ReportOf(status));
  const std::vector<std::string> texts = ExecTexts();
  ASSERT_FALSE(texts.empty());
  // The first three groups are little-endian: bytes 01 02 03 04 read 04030201, 05 06 read 0605 and
  // 07 08 read 0807. The remaining eight bytes keep their order. As the GUID is a quoted literal,
  // the first marker belongs to the random key R.
  EXPECT_NE(texts.back().find("( '04030201-0605-0807-090A-0B0C0D0E0F10' , ? , ? )"), std::string::npos)
      << "the GUID's literal in the server's byte order: " << texts.back();
  EXPECT_TRUE(m_driver.Param(1).bytes == sRandom) << "the random key with its data";
  EXPECT_EQ(m_driver.Param(1).nSqlType, SQL_BINARY);
}

// ODBC answers SQL_NO_DATA when a searched UPDATE touches no row. With data sent at execution that
// answer comes from the last SQLParamData, and it must not be taken for a failure.
TEST_F(TableSqlServerTest, AnUpdateAtExecutionThatTouchesNoRowSucceeds) {
  Make({{u"K", kColInt32, 4, kKeyPrimary}, {u"V", kColWideText, 20000}});
  Set(u"K", Int(1));
  Set(u"V", Text(u"old"));
  ASSERT_TRUE(m_table->pGetRecord()->bSaveCurrent(&m_status));
  // 6000 characters are above the 4000 that go with their data, so the value is sent in pieces;
  // the check on nPieces below makes sure that this path was really taken.
  const std::u16string sLong(6000, u'z');
  Set(u"V", Text(sLong.c_str()));
  // The 40 characters compared reach just into the read-back, up to "; SE". They cover the SET
  // list and the WHERE clause.
  EXPECT_EQ(Built(kKindUpdate, 0).substr(0, 40), Q("UPDATE [T] SET [V] = ? WHERE [K]= 1 ; SELECT @@ROWCOUNT").substr(0, 40));
  m_driver.SetExecuteResult(SQL_NO_DATA);  // the last SQLParamData: nothing touched
  CErrorStatusODBC status;
  int64_t nCount = -1;
  EXPECT_TRUE(Write(kKindUpdate, 0, status, &nCount)) << Narrow(ReportOf(status));
  EXPECT_TRUE(status.bIsEmpty()) << Narrow(ReportOf(status));
  EXPECT_GT(m_driver.Param(1).nPieces, 0);
  EXPECT_TRUE(m_driver.Param(1).bytes == Utf16Bytes(sLong));
}

// ---- Output parameters ----

class TableSqlServerCallTest : public TableSqlServerTest {
 protected:
  // Calls run through a table object too, so a minimal table is made. A test then adds its
  // parameters with Param, the return value first, builds the text with Call and runs m_call.
  void SetUp() override {
    TableSqlServerTest::SetUp();
    Make({{u"K", kColInt32, 4, kKeyPrimary}});
    m_call = NewText();
  }
  // The call's text was made from the connection, so it goes before the base fixture gives the
  // connection up.
  void TearDown() override {
    m_call.reset();
    TableSqlServerTest::TearDown();
  }
  // A named parameter of the call ("@a", "@b", ... after the return
  // value) with its value, direction and declared type.
  CStatementParam *Param(const CTypedValue &value, int32_t nDirection, int32_t nSqlType = 0, int64_t nSize = 0) {
    CErrorStatusODBC status;
    RefPtr<CColumnValue> buffer = MakeColumnValue(value);
    const int nCount = m_call->nGetParamCount();
    // Names follow the order of the calls: the first parameter is RETURN_VALUE, the second (nCount
    // 1) is 'a' + 0 = "@a", the third "@b". The names passed to Call have to match these.
    const std::u16string sName = nCount == 0 ? u"RETURN_VALUE" : u"@" + std::u16string(1, char16_t(u'a' + nCount - 1));
    EXPECT_TRUE(m_call->bAddParam(buffer.get(), -1, kParamNamed, nullptr, sName.c_str(), nDirection, 0, &status))
        << Narrow(ReportOf(status));
    // The parameter just added is the last one. The pointer belongs to m_call and is good only as
    // long as m_call lives.
    CStatementParam *p = m_call->pGetParam(m_call->nGetParamCount() - 1);
    if (p) p->SetDeclaredType(nSqlType, nSize);
    return p;
  }
  // "{ ? = call p( ?, ... )}" over the parameters given.
  void Call(const char16_t *pszName, std::initializer_list<const char16_t *> named) {
    CTestQuery query(pszName);
    RefPtr<CQueryDesc> desc(CQueryDesc::pCreate(query.get(), nullptr, false));
    desc->SetProcedureCall(true);
    CStatementTokenList tokens(10);
    // One token for each argument that the call names. A parameter that was added but is not named
    // here remains in the call as a marker for the procedure's default.
    for (const char16_t *psz : named) tokens.AppendAddRef(new CStatementToken(kTokenNamedParam, 0, 0, psz));
    CErrorStatusODBC status;
    ASSERT_TRUE(m_call->bBuildProcedureCall(desc.get(), tokens, &status)) << Narrow(ReportOf(status));
  }
  // A snapshot of what the parameter's value buffer holds at this moment. Taking one before and
  // one after bFinishResults shows when the outputs are handed over.
  static CTypedValue ValueOf(CStatementParam *p) {
    CTypedValue v;
    p->pGetValueBuffer()->bGetValue(v);
    return v;
  }
  StatementTextPtr m_call;
};

// Eight parameters, each taking another way from the driver's buffer to the host's value. The
// scripted outputs are numbered like the markers: 1 is the return value, 2 is @a, and so on up to
// 8 for @g.
TEST_F(TableSqlServerCallTest, OutputsAndTheReturnValueArriveOnlyAtTheBatchsEnd) {
  CTypedValue nullInt;
  nullInt.SetInt4(0);
  nullInt.SetNull();
  CTypedValue nullUntyped;
  nullUntyped.SetNull();
  CStatementParam *pReturn = Param(Int(0), kParamOutput, SQL_INTEGER);
  CStatementParam *pBig = Param(Int8(0), kParamOutput, SQL_BIGINT);  // the "any other" row
  CStatementParam *pSmall = Param(Int(0), kParamOutput, SQL_SMALLINT);  // 2 bytes into 4: as text
  // Two characters go in and eighteen come back. The buffer must be sized by the declared 30, or
  // the answer would be cut to the length of the input.
  CStatementParam *pText = Param(Text(u"ab"), kParamInputOutput, SQL_WVARCHAR, 30);
  // The value has no type of its own, so the declared SQL type alone decides how it is bound.
  CStatementParam *pWhen = Param(nullUntyped, kParamOutput, SQL_TYPE_TIMESTAMP);  // type 0, a NULL value
  CStatementParam *pNull = Param(nullInt, kParamOutput, SQL_INTEGER);
  CStatementParam *pPlain = Param(Text(u"xyz"), kParamInputOutput);  // no declared type or size
  // A decimal (a query item's value): through its text buffer both ways.
  CTypedValue amount = Text(u"12.5");
  // Conversion results below 100 count as success here.
  ASSERT_LT(amount.nConvertTo(kHostNumeric), 100);
  CStatementParam *pDecimal = Param(amount, kParamInputOutput, SQL_DECIMAL, 18);
  Call(u"p @a, @b, @c, @d, @e, @f, @g", {u"@a", u"@b", u"@c", u"@d", u"@e", u"@f", u"@g"});
  m_driver.SetOutputParam(1, "17");
  // Larger than a 32-bit integer can hold, so a transfer through four bytes would be noticed.
  m_driver.SetOutputParam(2, "5000000000");
  m_driver.SetOutputParam(3, "-123");
  m_driver.SetOutputParam(4, "a much longer text");
  m_driver.SetOutputParam(5, "2026-12-19 20:15:00.000");
  m_driver.SetOutputParam(6, nullptr);
  m_driver.SetOutputParam(7, "longer than three");
  m_driver.SetOutputParam(8, "123.45");
  CErrorStatusODBC status;
  ASSERT_TRUE(m_table->bRunText(m_call.get(), 0, 0, nullptr, &status)) << Narrow(ReportOf(status));
  // Starts at -1 so that the 0 checked below must really come from the parameter's buffer.
  int32_t nReturn = -1;
  ValueOf(pReturn).nGetInt4(&nReturn);
  EXPECT_EQ(nReturn, 0) << "nothing is handed back before the results are used up";
  // The input/output text's indicator counts bytes: all of "ab" is sent.
  EXPECT_EQ(m_driver.nParamIndicator(4), 4);
  EXPECT_EQ(m_driver.Param(4).nCType, SQL_C_WCHAR);
  EXPECT_EQ(m_driver.Param(4).nColumnSize, 30u) << "declared by COLUMN_SIZE, not the input's length";
  EXPECT_TRUE(m_driver.Param(4).bytes == Utf16Bytes(u"ab"));
  EXPECT_EQ(m_driver.Param(2).nCType, SQL_C_SBIGINT) << "the 8-byte value's own storage";
  EXPECT_EQ(m_driver.Param(3).nCType, SQL_C_WCHAR);

  // Reads the remaining results to their end and then hands the outputs over to the value buffers.
  // The driver fills output parameters reliably only once all results are used up, so no output
  // may be read before this.
  ASSERT_TRUE(Table().bFinishResults(&status)) << Narrow(ReportOf(status));
  ValueOf(pReturn).nGetInt4(&nReturn);
  EXPECT_EQ(nReturn, 17);
  CTypedValue big = ValueOf(pBig);
  int64_t nBig = 0;
  // Converted first because the buffer may hold the answer in another type; reading eight bytes is
  // then sure to fit.
  ASSERT_LT(big.nConvertTo(kHostInt8), 100);
  big.nGetInt8(&nBig);
  EXPECT_EQ(nBig, 5000000000LL) << "an output of the \"any other\" row gets its value";
  int32_t nSmall = 0;
  ValueOf(pSmall).nGetInt4(&nSmall);
  EXPECT_EQ(nSmall, -123);
  EXPECT_EQ(TextOfValue(ValueOf(pText)), u"a much longer text") << "not cut to the input's length";
  EXPECT_NE(TextOfValue(ValueOf(pWhen)).find(u"2026"), std::u16string::npos) << Narrow(TextOfValue(ValueOf(pWhen)));
  EXPECT_TRUE(ValueOf(pNull).bIsNull());
  EXPECT_EQ(TextOfValue(ValueOf(pPlain)), u"longer than three") << "the default size holds it";
  EXPECT_EQ(m_driver.Param(8).nCType, SQL_C_CHAR);
  EXPECT_EQ(m_driver.Param(8).bytes, "12.5") << "the decimal's text went in";
  // Only the first six characters are compared, so digits after 123.45 do not matter.
  EXPECT_EQ(TextOfValue(ValueOf(pDecimal)).substr(0, 6), u"123.45") << Narrow(TextOfValue(ValueOf(pDecimal)));
}

// The counterpart of the test above: bClose discards the results instead of reading them to the
// end. The scripted 17 is never fetched, and the 3 the parameter started with stays.
TEST_F(TableSqlServerCallTest, ClosingTheResultsFirstHandsNothingBack) {
  CStatementParam *pReturn = Param(Int(3), kParamOutput, SQL_INTEGER);
  Call(u"p", {});
  m_driver.SetOutputParam(1, "17");
  CErrorStatusODBC status;
  ASSERT_TRUE(m_table->bRunText(m_call.get(), 0, 0, nullptr, &status)) << Narrow(ReportOf(status));
  ASSERT_TRUE(m_table->pGetStatement()->bClose(&status));
  int32_t nReturn = -1;
  ValueOf(pReturn).nGetInt4(&nReturn);
  EXPECT_EQ(nReturn, 3);
}

// The call names @a but not @b. In the text @a is the literal 5 and @b a marker, which makes @b
// the second marker after the return value. Its value 6 is not sent: the indicator
// SQL_DEFAULT_PARAM tells the server to use its own default.
TEST_F(TableSqlServerCallTest, ALeftOutArgumentTakesTheProceduresDefault) {
  Param(Int(0), kParamOutput, SQL_INTEGER);
  Param(Int(5), kParamInput);
  Param(Int(6), kParamInput);
  Call(u"p @a", {u"@a"});
  CErrorStatusODBC status;
  const char16_t *psz = m_call->pszGetExpandedText(&status);
  ASSERT_NE(psz, nullptr);
  EXPECT_EQ(Narrow(psz), "{ ? = call p( 5 , ? )}");
  ASSERT_TRUE(m_table->bRunText(m_call.get(), 0, 0, nullptr, &status)) << Narrow(ReportOf(status));
  EXPECT_EQ(m_driver.nParamIndicator(2), SQL_DEFAULT_PARAM);
}

// A marker cannot be bound without an SQL type. Unlike the timestamp output above, nothing is
// declared for this NULL, so the bind fails and the statement must not be executed.
TEST_F(TableSqlServerCallTest, ANullWhoseTypeNothingDecidesIsRefusedByTheConnection) {
  CTypedValue untyped;
  untyped.SetNull();
  Param(Int(0), kParamOutput, SQL_INTEGER);
  Param(untyped, kParamInputOutput);  // no value type, no column, nothing declared
  Call(u"p @a", {u"@a"});
  CErrorStatusODBC status;
  m_driver.ClearLog();
  EXPECT_FALSE(m_table->bRunText(m_call.get(), 0, 0, nullptr, &status));
  EXPECT_TRUE(bReportHasStamp(status, kCnxSQLServerOwnUnit, kPlaceSqlTypeZero)) << Narrow(ReportOf(status));
  EXPECT_EQ(m_driver.Log("SQLExecute").size(), 0u);
}

TEST_F(TableSqlServerCallTest, AHostObjectWithoutDataIsRefusedWhenBoundAndNullAsALiteral) {
  CTypedValue object;
  object.SetType(kHostObject30);
  // Not NULL, yet without data: this is what sets the value apart from a plain NULL, which could
  // be bound once its type is known.
  object.ClearFlags(abi::kValueNullFlag);
  Param(object, kParamInputOutput);
  Call(u"p @a", {u"@a"});
  CErrorStatusODBC status;
  m_driver.ClearLog();
  EXPECT_FALSE(m_table->bRunText(m_call.get(), 0, 0, nullptr, &status));
  EXPECT_TRUE(bReportHasStamp(status, kTableSQLServerOwnUnit, kPlaceTableNoSqlForm)) << Narrow(ReportOf(status));
  EXPECT_EQ(m_driver.Log("SQLExecute").size(), 0u) << "nothing runs";

  // As an input value the same object is written into the text and needs no SQL type, so it can be
  // shown as NULL where binding had to refuse it.
  StatementTextPtr literal = NewText();
  literal->AppendText(u"SELECT ");
  ASSERT_NE(literal->pAddValueParam(object, -1, 0, nullptr, kParamInput, &status), nullptr);
  const char16_t *psz = literal->pszGetExpandedText(&status);
  ASSERT_NE(psz, nullptr) << Narrow(ReportOf(status));
  EXPECT_EQ(Narrow(psz), "SELECT NULL");
}

// ---- Raw batches ----

TEST_F(TableSqlServerTest, ARawBatchDeliversItsFirstResultSetAndAFailingLaterResultFails) {
  // The scripted row is the answer of the SELECT at the batch's end. The runner has to pass the
  // results of the statements before it and stop on the first one that has columns.
  Make({{u"K", kColInt32, 4, kKeyPrimary}});
  m_driver.SetResultColumn(1, "K", SQL_INTEGER, 10);
  m_driver.AddResultRow();
  m_driver.SetRowCell(1, "1");
  struct Case {
    const char *pszWhat;
    int nNextReturn;
    bool bSucceeds;
  } const aCases[] = {
      {"a SET, then the rows", SQL_SUCCESS, true},
      {"information on the way", SQL_SUCCESS_WITH_INFO, true},
      {"the SELECT fails", SQL_ERROR, false},
  };
  for (const Case &c : aCases) {
    SCOPED_TRACE(c.pszWhat);
    CTestQuery query(u"DECLARE @n int SET NOCOUNT ON SELECT K FROM T");
    RefPtr<CQueryDesc> desc(CQueryDesc::pCreate(query.get(), nullptr, false));
    StatementTextPtr text = NewText();
    CErrorStatusODBC status;
    ASSERT_TRUE(text->bSetRawText(desc.get(), nullptr, kRawModeOption, nullptr, &status)) << Narrow(ReportOf(status));
    ASSERT_TRUE(text->bIsRawMode());
    // -1 stands for a leading result without a row count, such as a SET gives. The second argument
    // is what SQLMoreResults answers on the step to the rows; SQL_SUCCESS_WITH_INFO must count as
    // success there.
    m_driver.AddLeadingCount(-1, c.nNextReturn);
    EXPECT_EQ(m_table->bRunText(text.get(), 0, 0, nullptr, &status), c.bSucceeds);
    if (!c.bSucceeds) {
      EXPECT_TRUE(bReportHasStamp(status, kTableSQLServerUnit, kPlaceTableMoreResults)) << Narrow(ReportOf(status));
      continue;
    }
    // One column proves that the statement stands on the SELECT and not on the result in front of
    // it, which has none.
    EXPECT_EQ(m_table->pGetStatement()->nGetColumnCount(), 1u);
    ASSERT_TRUE(m_table->pGetStatement()->bFetch(0, &status));
    EXPECT_FALSE(m_table->pGetStatement()->bAtEnd());
    // The same table and statement are used again in the next round, so the open result set has to
    // be closed first.
    m_table->pGetStatement()->bClose(&status);
  }
}

// ---- The switch after a failure ----

TEST_F(TableSqlServerTest, AFailedWrappedBatchSendsTheSwitchOffOnItsOwnAndKeepsItsError) {
  // IDENTITY_INSERT belongs to the session and can be ON for one table at a time. When the batch
  // breaks off before its own OFF, the switch would stay on and block the next table, so it is
  // sent again as a separate statement.
  IdentityTable();
  for (bool bOffFails : {false, true}) {
    SCOPED_TRACE(bOffFails ? "the switch itself fails too" : "the switch goes off");
    Set(u"ID", Int(5));
    Set(u"NAME", Text(u"a"));
    m_driver.SetReturn("SQLExecute", SQL_ERROR, 1);
    m_driver.AddReturnDiag("SQLExecute", "22018", 245, "Conversion failed.");
    // The separate switch is executed directly, without a prepare. Failing this function therefore
    // hits the switch and leaves the failed INSERT as it was.
    if (bOffFails) m_driver.SetReturn("SQLExecDirectW", SQL_ERROR, 1);
    m_driver.ClearLog();
    CErrorStatusODBC status;
    EXPECT_FALSE(Write(kKindInsert, 0x100, status));
    // In both rounds the report must be that of the INSERT. An error from the switch sent
    // afterwards may not replace it.
    EXPECT_TRUE(bReportHasStamp(status, kTableSQLServerUnit, kPlaceTableExecute)) << Narrow(ReportOf(status));
    EXPECT_NE(ReportOf(status).find(u"Conversion failed."), std::u16string::npos) << Narrow(ReportOf(status));
    const std::vector<std::string> texts = ExecTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), Q("SET IDENTITY_INSERT [T] OFF"));
    const std::vector<std::string> functions = m_driver.Functions();
    const auto itExecute = std::find(functions.begin(), functions.end(), "SQLExecute");
    // Searched from the failed SQLExecute onwards, so that earlier closes do not count. If no
    // close followed, the iterator would be the end and the comparison below would fail.
    const auto itClose = std::find(itExecute, functions.end(), "SQLFreeStmt");
    const auto itOff = std::find(itExecute, functions.end(), "SQLExecDirectW");
    EXPECT_LT(itClose, itOff) << "the failed statement's results are closed first";
    // The switch ran on a statement handle of its own, and that handle must be freed again even
    // when the switch fails.
    EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 1) << "only the table's own statement";
  }
}

// The wrapped INSERT with a long text sent at execution, under every driver
// failure: no handle left, the first error kept, the switch sent on its own
// after an SQL_ERROR, no driver call after a fault.
TEST_F(TableSqlServerTest, EveryDriverFailureOfAWrappedWriteAtExecutionKeepsItsErrorAndLeavesNothing) {
  IdentityTable();
  // The table objects are dropped here and after Make, so that only those made inside the sweep
  // hold statement handles and the count of 0 at the end is meaningful.
  m_table.reset();
  Make({{u"ID", kColAutoId32, 4, kKeyPrimary}, {u"NAME", kColWideMemo, 8}, {u"N", kColInt32, 4}});
  m_table.reset();
  SetSweptDriver(&m_driver);
  // Above the 4000 characters that go with their data, so the sweep also covers the calls that
  // send the pieces.
  const std::u16string sLong(5000, u'w');
  bool bFaults = false;
  auto body = [&](auto &run) {
    CErrorStatusODBC status;
    // Made before the driver is armed, like the values and the text below: the failures are meant
    // for the build and the execution only.
    TableSQLPtr table(m_pDriver->pNewTableSQL(m_file.get(), nullptr));
    if (!table) return false;
    CRecord *pRecord = table->pGetRecord();
    CErrorStatusODBC setup;
    pRecord->pFindItem(u"ID")->bWriteValue(Int(4), 0, &setup);
    pRecord->pFindItem(u"NAME")->bWriteValue(Text(sLong.c_str()), 0, &setup);
    StatementTextPtr text(m_pDriver->pNewStatementText(m_cnx.get()));
    m_driver.ClearLog();
    long nCallsAtFailure = -1;
    const bool bDone = run.Armed([&] {
      const bool b = table->bBuildStatementOfKind(kKindInsert, text.get(), 0x100, &status) &&
                     table->bPrepareAndExecute(nullptr, 0, 0, &status);
      // The length of the log at the moment the write gave up. After a fault it may not grow any
      // further, since the state of the driver is then unknown.
      if (!b) nCallsAtFailure = static_cast<long>(m_driver.Log().size());
      return b;
    });
    if (!bDone) {
      EXPECT_FALSE(status.bIsEmpty()) << "a failure is never silent";
      const std::vector<std::string> texts = ExecTexts();
      // The switch can only have gone on if the batch was prepared and SQLExecute was reached. For
      // a failure before that no separate OFF is demanded.
      const bool bPrepared = !texts.empty() && texts.front().find("INSERT") != std::string::npos;
      if (bFaults) {
        EXPECT_EQ(static_cast<long>(m_driver.Log().size()), nCallsAtFailure);
        EXPECT_FALSE(!texts.empty() && texts.back() == Q("SET IDENTITY_INSERT [T] OFF"))
            << "no driver call after a fault";
      } else if (bPrepared && m_driver.Log("SQLExecute").size() > 0) {
        EXPECT_EQ(texts.back(), Q("SET IDENTITY_INSERT [T] OFF")) << "the switch goes off on its own";
      }
      EXPECT_EQ(ReportOf(status).find(u"IDENTITY_INSERT \"T\" OFF\"\""), std::u16string::npos);
    }
    return bDone;
  };
  // The lower bounds keep the test honest: a sweep that ended after a few calls would otherwise
  // pass without having reached the execution.
  EXPECT_GT(nSweepFaults<DriverCallErrors>(body), 3);
  // body captures the flag by reference, so from here on the same lambda applies the stricter rule
  // for faults.
  bFaults = true;
  EXPECT_GT(nSweepFaults<DriverCallFaults>(body), 3);
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

// ---- Statement texts, copies and the factory ----

TEST_F(TableSqlServerTest, AClonedStatementTextExecutesWithItsOwnBindings) {
  // The copy is taken with "first" bound, and only then is the original's buffer changed. If the
  // two shared a buffer, the copy would send "changed".
  Make({{u"K", kColInt32, 4, kKeyPrimary}, {u"NAME", kColText, 20}});
  StatementTextPtr text = NewText();
  text->AppendText(u"UPDATE [T] SET [NAME] = ");
  CErrorStatusODBC status;
  CStatementParam *pOriginal = text->pAddValueParam(Text(u"first"), -1, 0, nullptr, kParamInput, &status);
  ASSERT_NE(pOriginal, nullptr);
  ASSERT_NE(text->pszGetExpandedText(&status), nullptr);
  CHashMap map(31);
  StatementTextPtr copy(text->pClone(&map));
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(dynamic_cast<CStatementTextSQLServer *>(copy.get()), nullptr);
  // Refills the bound value without touching the text. The copy is then run before the original,
  // so each run must send what its own parameter holds.
  ASSERT_TRUE(pOriginal->bFillBindBuffer(Text(u"changed"), &status));
  ASSERT_TRUE(m_table->bRunText(copy.get(), 0, 0, nullptr, &status)) << Narrow(ReportOf(status));
  EXPECT_TRUE(m_driver.Param(1).bytes == Utf16Bytes(u"first")) << "the copy's own value";
  ASSERT_TRUE(m_table->bRunText(text.get(), 0, 0, nullptr, &status)) << Narrow(ReportOf(status));
  EXPECT_TRUE(m_driver.Param(1).bytes == Utf16Bytes(u"changed"));
}

// Checks the factory's answer for a real file and for none (null in, null out), then that a clone
// is of the same class, points to the same connection and is entered in the map under its
// original.
TEST_F(TableSqlServerTest, Slot48MakesTheServerTableAndItsCloneKeepsTheConnection) {
  IdentityTable();
  ASSERT_NE(dynamic_cast<CTableSQLServer *>(m_table.get()), nullptr);
  EXPECT_EQ(Table().pGetCnxSQLServer(), m_cnx.get());
  EXPECT_TRUE(m_table->bMayCache());
  EXPECT_EQ(m_pDriver->pNewTableSQL(nullptr, nullptr), nullptr);
  CHashMap map(31);
  TableSQLPtr copy(m_table->pClone(0, &map, 0, 0));
  ASSERT_NE(copy, nullptr);
  auto *pCopy = dynamic_cast<CTableSQLServer *>(copy.get());
  ASSERT_NE(pCopy, nullptr);
  EXPECT_EQ(pCopy->pGetCnxSQLServer(), m_cnx.get());
  EXPECT_EQ(pFindClone(&map, m_table.get()), copy.get());
  const long nRuns = nSweepFaults<ModuleAllocationFaults>([&](auto &run) {
    // A new map for each run, so that entries from an attempt that broke off cannot serve the next
    // one.
    CHashMap swept(17);
    TableSQLPtr made(run.Armed([&] { return m_table->pClone(0, &swept, 0, 0); }));
    if (!made) return false;
    auto *pMade = dynamic_cast<CTableSQLServer *>(made.get());
    // With allocations failing, the clone is either null or complete; a copy without its
    // connection must never be handed out.
    EXPECT_TRUE(pMade && pMade->pGetCnxSQLServer() == m_cnx.get());
    return true;
  });
  EXPECT_GT(nRuns, 1);
}

// ---- Float outputs ----

// A float output goes into the value's own storage with the C type of its
// width (4: SQL_C_FLOAT, 8: SQL_C_DOUBLE), whichever float SQL type the
// server is told: SQL_FLOAT is double precision, so a 4-byte C type there
// would cut an 8-byte value, and an 8-byte one would overrun a 4-byte value.
TEST_F(TableSqlServerCallTest, FloatOutputsTakeTheCTypeOfTheirOwnStorage) {
  // The values for 8-byte storage that end in 0000000001 cannot be held by a float, which would
  // round them to 1 and 5, so a narrowing on the way is noticed. The others, such as 2.5 and 3.25,
  // are exact in both widths. Each SQL type is paired with both storage widths.
  const struct {
    bool bDouble;
    int32_t nSqlType;
    const char *pszServer;
    double dExpected;
  } cases[] = {
      {true, SQL_FLOAT, "1.0000000001", 1.0000000001},
      {false, SQL_FLOAT, "2.5", 2.5},
      {true, SQL_REAL, "3.25", 3.25},
      {false, SQL_REAL, "4.5", 4.5},
      {true, SQL_DOUBLE, "5.0000000001", 5.0000000001},
      {false, SQL_DOUBLE, "6.5", 6.5},
  };
  CStatementParam *pReturn = Param(Int(0), kParamOutput, SQL_INTEGER);
  std::vector<CStatementParam *> params;
  std::vector<const char16_t *> names;
  // Must match the names that Param gives out after the return value, in the same order.
  static const char16_t *const kNames[] = {u"@a", u"@b", u"@c", u"@d", u"@e", u"@f"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    CTypedValue v;
    if (cases[i].bDouble) {
      v.SetReal8(0);
    } else {
      v.SetReal4(0);
    }
    params.push_back(Param(v, kParamOutput, cases[i].nSqlType));
    names.push_back(kNames[i]);
  }
  Call(u"p @a, @b, @c, @d, @e, @f", {kNames[0], kNames[1], kNames[2], kNames[3], kNames[4], kNames[5]});
  m_driver.SetOutputParam(1, "0");
  // Shifted by two: i starts at 0, markers start at 1, and marker 1 is the return value.
  for (size_t i = 0; i < std::size(cases); ++i) m_driver.SetOutputParam(int(i) + 2, cases[i].pszServer);
  CErrorStatusODBC status;
  ASSERT_TRUE(m_table->bRunText(m_call.get(), 0, 0, nullptr, &status)) << Narrow(ReportOf(status));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].pszServer);
    EXPECT_EQ(m_driver.Param(int(i) + 2).nCType, cases[i].bDouble ? SQL_C_DOUBLE : SQL_C_FLOAT);
    EXPECT_EQ(m_driver.Param(int(i) + 2).nSqlType, cases[i].nSqlType);
  }
  ASSERT_TRUE(Table().bFinishResults(&status)) << Narrow(ReportOf(status));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].pszServer);
    CTypedValue v = ValueOf(params[i]);
    // Handing the output back may not change the type, since the raw copies below read 8 or 4
    // bytes according to it.
    ASSERT_EQ(v.nGetType(), cases[i].bDouble ? kHostReal8 : kHostReal4);
    if (cases[i].bDouble) {
      double d = 0;
      std::memcpy(&d, v.pGetStorage(), 8);
      EXPECT_EQ(d, cases[i].dExpected);
    } else {
      float f = 0;
      std::memcpy(&f, v.pGetStorage(), 4);
      EXPECT_EQ(f, static_cast<float>(cases[i].dExpected));
    }
  }
  (void)pReturn;
}

// ---- Counting ----

// The server's COUNT answers first; where the server refuses it, the rows
// are counted by reading them, and the refusal is no failure.
TEST_F(TableSqlServerTest, TheCountIsTheServersCountOrElseTheRowsReadThrough) {
  IdentityTable();
  m_driver.SetResultColumn(1, "ID", SQL_INTEGER, 10);
  m_driver.SetResultColumn(2, "NAME", SQL_VARCHAR, 20);
  m_driver.SetResultColumn(3, "N", SQL_INTEGER, 10);
  for (const char *psz : {"1", "2"}) {
    m_driver.AddResultRow();
    m_driver.SetRowCell(1, psz);
    m_driver.SetRowCell(2, "a");
    m_driver.SetRowCell(3, "5");
  }
  // The count's answer is 9 although two rows are scripted, so the number alone shows whether it
  // came from the server's COUNT or from reading the rows.
  m_driver.AddResultRowFor("COUNT(*)");
  m_driver.SetRowCell(1, "9");
  m_driver.ClearLog();
  int64_t nCount = -1;
  ASSERT_TRUE(Table().bRunReadQuery(&nCount, 0, 1, &m_status)) << Narrow(ReportOf(m_status));
  EXPECT_EQ(nCount, 9);
  // Exactly one statement ran, so the rows were not read once the COUNT had been answered.
  EXPECT_EQ(ExecTexts(), std::vector<std::string>{"SELECT COUNT(*) AS KVNAVELTRI_NBENR FROM \"T\""});

  // From here on a statement with COUNT(*) cannot be prepared. The table then reads the two
  // scripted rows and returns 2, and the refusal leaves no trace in the status.
  m_driver.SetPrepareError("COUNT(*)", false);
  CErrorStatusODBC status;
  nCount = -1;
  ASSERT_TRUE(Table().bRunReadQuery(&nCount, 0, 1, &status)) << Narrow(ReportOf(status));
  EXPECT_EQ(nCount, 2);
  EXPECT_TRUE(status.bIsEmpty()) << Narrow(ReportOf(status));
  // The table goes before the file it was made from. Both have to be gone before the handles are
  // counted, and TearDown's resets then find nothing left to do.
  m_table.reset();
  m_file.reset();
  EXPECT_EQ(m_driver.nLiveHandles(SQL_HANDLE_STMT), 0);
}

}  // namespace
}  // namespace rurir::testing
