// The text of catalog listings: the relation line every foreign-key listing
// writes, the table-type filter of the INFORMATION_SCHEMA listing, and the
// foreign keys read from a server's CREATE TABLE text. Not the queries that
// fetch the rows (the SQL-function object and the SQL Server connection).
#pragma once
#include <cstdint>
#include <functional>

#include "foundation/TString.h"
#include "foundation/TextBuilder.h"

namespace rurir {

class CTableDesc;

// List options read by the listings.
enum : int32_t {
  kListBaseTables = 0x01,
  kListViews = 0x02,
  kListSystemTables = 0x04,
  kListProcedures = 0x08,
  kListSorted = 0x10,
  kListDetailed = 0x20,
  kListTableTypes = kListBaseTables | kListViews | kListSystemTables,
};

// ODBC referential actions as the relation line shows them: 0 cascade
// "2022", 1 restrict "2021", 2 set null and 4 set default "2023", 3 no action
// "2020"; any other value the empty text.
const char16_t *pszRelationRuleCode(int32_t nRule);

// One relation line: "\r\n" first when the builder is not empty; the
// relation name (first qualified name, "_", second), the first table and its
// columns, "0,N", the second table and its columns, "0,1", and with
// kListDetailed the update and delete rule codes. A qualified name is
// schema "." table, or the table alone when the schema is null or empty.
void AppendRelationLine(CTextBuilder &out, int32_t nOptions, const char16_t *pszFirstSchema,
                        const char16_t *pszFirstTable, const char16_t *pszFirstColumns,
                        const char16_t *pszSecondSchema, const char16_t *pszSecondTable,
                        const char16_t *pszSecondColumns, int32_t nUpdateRule, int32_t nDeleteRule);

// The TABLE_TYPE conditions of the flags (base tables, system tables, views,
// joined by " OR "), then " " and the filter text when one is given. With a
// filter the conditions are parenthesised, so the filter's AND binds to all
// of them. The builder is emptied first.
void BuildTableTypeFilter(CTextBuilder &out, const char16_t *pszFilter, int32_t nFlags);

// A column list of nCount names joined by ","; when the description has a
// composite key of exactly that many parts whose names, joined by ",", equal
// the list without regard to case, the list becomes that key's name.
void ResolveCompositeKeyName(CTableDesc *pDesc, CTString &sColumns, int nCount);

// Loads the description of a referenced table by name (null: none); the
// caller of the loader releases what it answers.
using ReferencedTableLoader = std::function<CTableDesc *(const char16_t *pszTable)>;
// Releases a description answered by the loader.
using ReferencedTableRelease = std::function<void(CTableDesc *pDesc)>;

// The foreign keys of a CREATE TABLE text whose names are in back quotes,
// one line per constraint with kListDetailed (none without it): name,
// referenced table, its columns, "0,N", this table, its columns, "0,1",
// update rule, delete rule. A constraint that does not fit the expected
// shape, or whose multi-column reference cannot be loaded, gives no line.
void ParseCreateTableForeignKeys(CTextBuilder &out, const char16_t *pszCreateText, const char16_t *pszTable,
                                 CTableDesc *pDesc, int32_t nOptions, const ReferencedTableLoader &load,
                                 const ReferencedTableRelease &release);

}  // namespace rurir
