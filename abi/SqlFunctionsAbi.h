// Host ABI: the SQL-function object's table as the host sees it (86 slots,
// the frame first): numbered connections and queries, transactions, locks and
// listings, then the module's own operations behind the destroy slot. Shared
// by the module and the test host. Module classes named in it are
// incomplete here. Not the module's SQL-function class.
#pragma once
#include <cstdint>

#include "abi/HostErrorStatus.h"
#include "abi/HostParameters.h"
#include "abi/HostServices.h"

namespace rurir {
// Fixes the order of a virtual table shared across a binary boundary, so position and signature
// matter more than names. Slots up to 37 take plain numbers for connections and queries, and those
// that report errors do so through an IHostErrorStatus cell. From slot 76 on, the same kinds of
// work are expressed with module objects: a CCnx pointer instead of a number, a CErrorStatus
// instead of the cell. The two groups are separated by filler slots and by the destroy operation.
// Inserting, removing or reordering a virtual function moves every later slot and breaks callers
// built against the old order.
class CCnx;
class CErrorStatus;
class CStatementSQL;
class CStatementText;
class CTableDesc;
class CTextBuilder;
class CTypedValue;
}  // namespace rurir

namespace rurir::abi {

// Stays incomplete because only its pointer crosses this interface. It belongs to the abi
// namespace, unlike the module classes forward-declared above in rurir.
struct IHostCnxDesc;  // the host connection description

// Slots 8 to 86 behind the frame, in the host's order. "number": a numbered
// connection's instance number; "query": a query identifier. Reserved
// arguments are pointer-sized (our choice). Slots 76 to 86 are the module's
// own.
struct IHostSQLFunctions : IHostFacingFrame {
  // 8 to 13: answer 0.
  virtual int32_t nReserved8() = 0;
  // Slots count from 1, so slot n sits at index n - 1 of the table: this one, slot 9, is at index
  // 8, or byte 64 with 8-byte pointers. A filler therefore has to stay even though it carries no
  // work.
  virtual int32_t nReserved9() = 0;
  virtual int32_t nReserved10() = 0;
  virtual int32_t nReserved11() = 0;
  virtual int32_t nReserved12() = 0;
  virtual int32_t nReserved13() = 0;
  // 14, 15: answer 1.
  virtual int32_t nReserved14(intptr_t nValue1, intptr_t nValue2) = 0;
  // Takes two pointer-sized arguments like slot 14, so the signature still matches what the caller
  // passes even where the values go unused.
  virtual int32_t nReserved15(intptr_t nValue1, intptr_t nValue2) = 0;
  // 16 to 18
  virtual int32_t bSQLConnect(int32_t *pnNumber, IHostCnxDesc *pDesc, IHostErrorStatus **ppCell) = 0;
  // Has no error cell, so the result is the only thing this call hands back.
  virtual int32_t bSQLDisconnect(int32_t nNumber, intptr_t nReserved) = 0;
  virtual void Reserved18() = 0;
  // 19 to 23
  virtual int32_t bListTablesOfCnx(CTypedValue *pList, int32_t nNumber, const char16_t *pszFilter, int32_t nFlags,
                                   IHostErrorStatus **ppCell) = 0;
  // The table name takes the place that the filter has in slot 19. Both are const char16_t
  // pointers followed by an int32_t, so the compiler would not notice the two calls being
  // exchanged.
  virtual int32_t bListColumnsOfCnx(CTypedValue *pList, int32_t nNumber, const char16_t *pszTable, int32_t nOptions,
                                    IHostErrorStatus **ppCell) = 0;
  // The query identifier is the second argument, behind a reserved one. The answer is a pointer to
  // a module class that is incomplete here, so code seeing only this header can pass it on but not
  // look inside.
  virtual CTableDesc *pGetQueryDesc(intptr_t nReserved1, int32_t nQuery, intptr_t nReserved2,
                                    IHostErrorStatus **ppCell) = 0;
  // Here the connection number comes first and no reserved argument precedes it, unlike slot 21.
  virtual CTableDesc *pGetTableDescOfCnx(int32_t nNumber, const char16_t *pszTable, intptr_t nReserved,
                                         IHostErrorStatus **ppCell) = 0;
  // The one listing among slots 19 to 23 without an error cell; it ends in two pointer-sized
  // values instead.
  virtual int32_t bGetSqlTypeList(CTypedValue *pList, int32_t nNumber, intptr_t nValue1, intptr_t nValue2) = 0;
  // 24 to 31: queries
  virtual intptr_t pExecuteSql(int32_t *pnQuery, int32_t nNumber, const char16_t *pszSql, const HostParameterList *pParameters,
                               int32_t nOptions, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bFreeQuery(intptr_t nReserved1, int32_t nQuery, intptr_t nReserved2, intptr_t nReserved3) = 0;
  // The count goes out through pnCount, leaving the return value free for the outcome. Like slot
  // 25 it has no error cell.
  virtual int32_t nGetQueryColumnCount(int32_t *pnCount, intptr_t nReserved1, int32_t nQuery, intptr_t nReserved2,
                                       intptr_t nReserved3) = 0;
  virtual int32_t bGetQueryColumnName(CTypedValue *pValue, intptr_t nReserved1, int32_t nQuery, int32_t nColumn,
                                      intptr_t nReserved2, IHostErrorStatus **ppCell) = 0;
  // Moves through the rows of the query; the text and binary readers behind it name no row, only
  // the query and, for slots 30 and 31, a column.
  virtual int32_t bFetchQuery(intptr_t nReserved, int32_t nQuery, int32_t nOption, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bGetQueryRowText(CTypedValue *pValue, intptr_t nReserved, int32_t nQuery, intptr_t nValue4,
                                   intptr_t nValue5, intptr_t nValue6, IHostErrorStatus **ppCell) = 0;
  virtual int32_t bGetQueryColumnText(CTypedValue *pValue, intptr_t nReserved, int32_t nQuery, int32_t nColumn,
                                      int32_t nOption, IHostErrorStatus **ppCell) = 0;
  // Has the same parameter list as slot 30, so only the slot number tells the text form from the
  // binary form.
  virtual int32_t bGetQueryColumnBinary(CTypedValue *pValue, intptr_t nReserved, int32_t nQuery, int32_t nColumn,
                                        int32_t nOption, IHostErrorStatus **ppCell) = 0;
  // 32 to 34: transactions
  virtual int32_t bTransactionBegin(intptr_t nReserved1, int32_t nNumber, intptr_t nReserved2,
                                    IHostErrorStatus **ppCell) = 0;
  // The connection number leads here and in slot 34, but comes second in slot 32. An int32_t
  // converts silently to intptr_t, so a call written in the wrong order between these slots still
  // compiles.
  virtual int32_t bTransactionCommit(int32_t nNumber, intptr_t nReserved1, intptr_t nReserved2,
                                     IHostErrorStatus **ppCell) = 0;
  virtual int32_t bTransactionRollback(int32_t nNumber, intptr_t nReserved1, intptr_t nReserved2,
                                       IHostErrorStatus **ppCell) = 0;
  // 35 to 37
  virtual int32_t bLockTable(int32_t nNumber, const char16_t *pszTable, int32_t nOption,
                             IHostErrorStatus **ppCell) = 0;
  virtual int32_t bLockRecords(int32_t nNumber, const char16_t *pszSql, int32_t nOption,
                               IHostErrorStatus **ppCell) = 0;
  virtual int32_t bSetOptionPair(int32_t nValue1, int32_t nValue2) = 0;
  // 38 to 74: nothing.
  virtual void Reserved38() = 0;
  // Each filler has its own name because a class cannot declare the same signature twice. There
  // are 37 of them, 38 to 74, and that count keeps DeleteThis at slot 75.
  virtual void Reserved39() = 0;
  virtual void Reserved40() = 0;
  virtual void Reserved41() = 0;
  virtual void Reserved42() = 0;
  virtual void Reserved43() = 0;
  virtual void Reserved44() = 0;
  virtual void Reserved45() = 0;
  virtual void Reserved46() = 0;
  virtual void Reserved47() = 0;
  virtual void Reserved48() = 0;
  virtual void Reserved49() = 0;
  virtual void Reserved50() = 0;
  virtual void Reserved51() = 0;
  virtual void Reserved52() = 0;
  virtual void Reserved53() = 0;
  virtual void Reserved54() = 0;
  virtual void Reserved55() = 0;
  virtual void Reserved56() = 0;
  virtual void Reserved57() = 0;
  virtual void Reserved58() = 0;
  virtual void Reserved59() = 0;
  virtual void Reserved60() = 0;
  virtual void Reserved61() = 0;
  virtual void Reserved62() = 0;
  virtual void Reserved63() = 0;
  virtual void Reserved64() = 0;
  virtual void Reserved65() = 0;
  virtual void Reserved66() = 0;
  virtual void Reserved67() = 0;
  virtual void Reserved68() = 0;
  virtual void Reserved69() = 0;
  virtual void Reserved70() = 0;
  virtual void Reserved71() = 0;
  virtual void Reserved72() = 0;
  virtual void Reserved73() = 0;
  virtual void Reserved74() = 0;
  // 75: the deleting destructor's slot, as an explicit operation.
  virtual void DeleteThis() = 0;
  // 76 to 81: what the dialects replace.
  virtual int32_t bListTables(CTypedValue *pList, CCnx *pCnx, const char16_t *pszFilter, int32_t nFlags,
                              CErrorStatus *pStatus) = 0;
  virtual int32_t bListColumns(CTypedValue *pList, CCnx *pCnx, const char16_t *pszTable, int32_t nOptions,
                               CErrorStatus *pStatus) = 0;
  // The status comes first here, while slot 79 puts it last; overrides must copy each order
  // exactly.
  virtual int32_t bDoLockTable(CErrorStatus *pStatus, CCnx *pCnx, const char16_t *pszTable, int32_t nOption) = 0;
  virtual int32_t bDoLockRecords(CCnx *pCnx, const char16_t *pszSql, int32_t nOption, CErrorStatus *pStatus) = 0;
  // Takes both the table's name and its description, where the other listings get by with a name
  // or filter.
  virtual int32_t bListRelations(CTypedValue *pList, CCnx *pCnx, const char16_t *pszTable, CTableDesc *pTableDesc,
                                 int32_t nOptions, CErrorStatus *pStatus) = 0;
  virtual CStatementSQL *pNewStatement(CCnx *pCnx, CErrorStatus *pStatus) = 0;
  // 82 to 86: the steps of the INFORMATION_SCHEMA listings.
  virtual void BuildTableTypeFilter(CTextBuilder *pOut, const char16_t *pszFilter, int32_t nFlags) = 0;
  // Writes into a CTextBuilder, while slots 84 and 85 write into a CStatementText, so their
  // outputs are not interchangeable.
  virtual int32_t bListSchemasAndTables(CTextBuilder *pOut, CCnx *pCnx, int32_t nFlags, CErrorStatus *pStatus) = 0;
  virtual int32_t bBuildSchemaListSql(CStatementText *pOut, CCnx *pCnx, int32_t nFlags) = 0;
  // The schema stands before the connection, and a status is passed, which slot 84 does without.
  virtual int32_t bBuildTableListSql(CStatementText *pOut, const char16_t *pszSchema, CCnx *pCnx, int32_t nFlags,
                                     CErrorStatus *pStatus) = 0;
  virtual int32_t bQueryTableList(CTypedValue *pList, CCnx *pCnx, const char16_t *pszFilter, int32_t nFlags,
                                  CErrorStatus *pStatus) = 0;

 protected:
  ~IHostSQLFunctions() = default;  // destroyed only through DeleteThis
};
// Seven frame slots plus the 79 functions declared above. Nothing in this header ties the number
// to the declarations, so it must be changed by hand along with them.
constexpr int kHostSQLFunctionsSlots = 86;

}  // namespace rurir::abi
