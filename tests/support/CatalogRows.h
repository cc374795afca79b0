// Catalog rows as the scripted driver hands them out, in the layouts FreeTDS
// answers: one SQLColumns row (19 columns) and one SQLStatistics row (13) of
// table T, and rows joined for QueueResultRows.
#pragma once
#include <sql.h>

#include <string>
#include <vector>

#include "support/ScriptedDriver.h"

namespace rurir::testing {

// One SQLColumns row: TABLE_CAT .. SS_DATA_TYPE; "\\N" for NULL.
inline std::string ColumnRow(const std::string &name, const std::string &dataType, const std::string &typeName,
                             const std::string &size, const std::string &decimals, const std::string &def) {
  return "db\tdbo\tT\t" + name + "\t" + dataType + "\t" + typeName + "\t" + size + "\t4\t" + decimals +
         "\t10\t1\t\\N\t" + def + "\t" + dataType + "\t\\N\t\\N\t1\tYES\t0";
}
// One SQLStatistics row: the statistics row when index is empty.
inline std::string IndexRow(const std::string &index, int nNonUnique, const std::string &column, const char *pszAsc) {
  if (index.empty()) return "db\tdbo\tT\t\\N\t\\N\t\\N\t0\t\\N\t\\N\t\\N\t3\t1\t\\N";
  return "db\tdbo\tT\t" + std::to_string(nNonUnique) + "\tT\t" + index + "\t3\t1\t" + column + "\t" + pszAsc +
         "\t\\N\t\\N\t\\N";
}
inline std::string Lines(const std::vector<std::string> &rows) {
  std::string s;
  for (const std::string &r : rows) s += (s.empty() ? "" : "\n") + r;
  return s;
}

// The catalog rows of T for one load by name: its schema, its columns and,
// when it has any, the statistics row (no index). No columns: no table.
inline void QueueServerTable(CScriptedDriver &driver, const std::vector<std::string> &columns) {
  driver.SetResultColumn(1, "name");
  driver.SetResultColumn(2, "definition");
  driver.SetResultColumn(3, "is_persisted", SQL_INTEGER, 10);
  driver.AddResultRowFor("OBJECT_SCHEMA_NAME");
  driver.SetRowCell(1, "dbo");
  driver.QueueResultRows(Lines(columns).c_str());
  if (!columns.empty()) driver.QueueResultRows(IndexRow("", 0, "", "").c_str());
}

}  // namespace rurir::testing
