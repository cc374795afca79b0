// The demo mode's ODBC driver (see DemoDriver.h).
#include "tests/hostprog/DemoDriver.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>

namespace rurir::hostprog {
namespace {

// The table's rows as the demo's server holds them.
const char *const kRows[][3] = {{"1", "anchor", "4"}, {"2", "bolt", "10"}, {"3", "chain", "7"}};
const char *const kAdded[3] = {"4", "drum", "3"};

}  // namespace

#define RURIR_DEMO_BIND(field, name) ((field = m_library.Get<decltype(field)>(name)) != nullptr)

bool CDemoDriver::bLoad(const std::string &sPath) {
  if (!m_library.bLoad(sPath)) return false;
  return RURIR_DEMO_BIND(m_Reset, "ScriptReset") && RURIR_DEMO_BIND(m_SetStrict, "ScriptSetStrict") &&
         RURIR_DEMO_BIND(m_AcceptText, "ScriptAcceptText") && RURIR_DEMO_BIND(m_SetInfoText, "ScriptSetInfoText") &&
         RURIR_DEMO_BIND(m_QueueRows, "ScriptQueueResultRows") &&
         RURIR_DEMO_BIND(m_SetColumn, "ScriptSetResultColumn") &&
         RURIR_DEMO_BIND(m_AddRowFor, "ScriptAddResultRowFor") && RURIR_DEMO_BIND(m_SetCell, "ScriptSetRowCell") &&
         RURIR_DEMO_BIND(m_SetOutput, "ScriptSetOutputParam") &&
         RURIR_DEMO_BIND(m_AddLeadingCount, "ScriptAddLeadingCount") &&
         RURIR_DEMO_BIND(m_SetLeadingCountsFor, "ScriptSetLeadingCountsFor");
}

#undef RURIR_DEMO_BIND

void CDemoDriver::Script(const DemoNames &names) {
  m_Reset();
  m_SetStrict(1);
  // A version the module's driver check accepts.
  m_SetInfoText(SQL_DRIVER_VER, "17.10.0001");
  m_SetInfoText(SQL_DRIVER_NAME, "rurir demo driver (scripted, no SQL engine)");
  // The connection's settings after connect.
  m_AcceptText("set dateformat ymd");
  m_AcceptText("SET NOCOUNT ON");
  m_AcceptText("SET LOCK_TIMEOUT ");
  // The program's own table and procedure, made and dropped through the
  // SQL-function object.
  m_AcceptText(("CREATE TABLE " + names.sTable + " ").c_str());
  m_AcceptText(("INSERT INTO " + names.sTable + " (ID, NAME, QTY) VALUES (1,").c_str());
  m_AcceptText(("CREATE PROCEDURE " + names.sProcedure + " ").c_str());
  m_AcceptText(("DROP PROCEDURE " + names.sProcedure).c_str());
  m_AcceptText(("DROP TABLE " + names.sTable).c_str());
  // The rows of the table's statements have its columns.
  m_SetColumn(1, "ID", SQL_INTEGER, 10, 0, SQL_NO_NULLS, 0);
  m_SetColumn(2, "NAME", SQL_VARCHAR, 40, 0, SQL_NO_NULLS, 0);
  m_SetColumn(3, "QTY", SQL_INTEGER, 10, 0, SQL_NULLABLE, 0);
  // Catalog calls take the queued sets in order.
  // list tables: SQLTables (catalog, schema, name, type, remarks)
  Queue({"demo\tdbo\t" + names.sTable + "\tTABLE\t\\N"});
  // import the description: the schema, SQLColumns (19 fields), SQLStatistics (13)
  RowFor("OBJECT_SCHEMA_NAME", {"dbo"});
  QueueDescription(names.sTable);
  // open the table: its structure checked against the server's
  QueueDescription(names.sTable);
  // The table's statements: the first set whose part the text holds
  // answers, so the narrower parts come first.
  const std::string sFrom = "FROM \"" + names.sTable + "\"";
  auto Rows = [&](const std::string &sPart, std::initializer_list<int> ids) {
    for (int nId : ids) {
      const auto &row = nId == 4 ? kAdded : kRows[nId - 1];
      RowFor(sPart, {row[0], row[1], row[2]});
    }
  };
  // seeks by ID (the added row included), the filter from 2 to 3, the
  // backward read of "last"
  for (int nId : {1, 2, 4}) Rows(sFrom + " WHERE \"ID\"= " + std::to_string(nId) + "\r\n", {nId});
  Rows(sFrom + " WHERE \"ID\">= 2 AND (\"ID\"<= 3 OR \"ID\" IS NULL)", {2, 3});
  Rows("ORDER BY \"ID\" DESC", {3, 2, 1});
  Rows(sFrom + "\r\nORDER BY \"ID\"", {1, 2, 3});
  // add, modify, delete: each single-record write reads back its row count
  m_AcceptText(("INSERT INTO \"" + names.sTable + "\" (\"ID\",\"NAME\",\"QTY\") VALUES ( 4 , ? , 3 )").c_str());
  RowFor("SELECT @@ROWCOUNT", {"1"});
  // a single-record UPDATE or DELETE runs in a transaction of its own
  m_AcceptText("BEGIN TRANSACTION");
  m_AcceptText("COMMIT TRANSACTION");
  // the nested transaction's insert
  m_AcceptText(("INSERT INTO \"" + names.sTable + "\" (\"ID\",\"NAME\",\"QTY\") VALUES ( 5 , ? , 1 )").c_str());
  // the procedure: no result set; the server writes @TOTAL (10 + 7, the
  // rows from "b" on) at the batch's end
  m_AcceptText(("EXEC " + names.sProcedure + " 'b', ? OUTPUT").c_str());
  m_SetOutput(1, "17");
  // the description's computed columns: none
  m_AcceptText("JOIN sys.computed_columns");
}

void CDemoDriver::QueueDescription(const std::string &sTable) {
  const std::string sHead = "demo\tdbo\t" + sTable + "\t";
  auto Column = [&](const char *pszName, const char *pszType, const char *pszTypeName, const char *pszSize,
                    const char *pszDecimals, int nNullable, int nPosition) {
    const std::string sPosition = std::to_string(nPosition);
    return sHead + pszName + "\t" + pszType + "\t" + pszTypeName + "\t" + pszSize + "\t4\t" + pszDecimals +
           "\t10\t" + std::to_string(nNullable) + "\t\\N\t\\N\t" + pszType + "\t\\N\t\\N\t" + sPosition +
           "\t" + (nNullable ? "YES" : "NO") + "\t0";
  };
  Queue({Column("ID", "4", "int", "10", "0", 0, 1), Column("NAME", "12", "varchar", "40", "\\N", 0, 2),
         Column("QTY", "4", "int", "10", "0", 1, 3)});
  Queue({sHead + "\\N\t\\N\t\\N\t0\t\\N\t\\N\t\\N\t3\t3\t\\N",
         sHead + "0\t" + sTable + "\tPK_" + sTable + "\t1\t1\tID\tA\t\\N\t\\N\t\\N"});
}

void CDemoDriver::RowFor(const std::string &sTextPart, const std::vector<const char *> &cells) {
  m_AddRowFor(sTextPart.c_str());
  for (size_t i = 0; i < cells.size(); ++i)
    m_SetCell(int(i) + 1, cells[i], cells[i] ? long(std::strlen(cells[i])) : -1);
}

void CDemoDriver::Queue(const std::vector<std::string> &rows) {
  std::string s;
  for (const std::string &row : rows) s += (s.empty() ? "" : "\n") + row;
  m_QueueRows(s.c_str());
}

}  // namespace rurir::hostprog
