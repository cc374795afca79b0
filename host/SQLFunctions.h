// CSQLFunctions, the SQL-function object handed to the host: numbered
// connections and queries, transactions, locks and the INFORMATION_SCHEMA
// listings every dialect inherits, and the statements the module itself runs.
// Not the SQL Server overrides (its subclass in sqlserver/).
#pragma once
#include <memory>
#include <cstdint>

#include "abi/SqlFunctionsAbi.h"
#include "foundation/HashMap.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/TString.h"

namespace rurir {

class CDriver;
class CErrorStatus;
class CStatementSQL;
class CTableDesc;

// Internal-error places: the lock checks of unit 51.
enum : uint32_t {
  kSQLFunctionsUnit = 51,
  kPlaceLockRecordsWithoutTransaction = 2,
  kPlaceLockTableWithoutTransaction = 3,
  // pExecuteSql: moving past a batch's results without columns failed.
  kPlaceNextResult = 4,
};

// The transaction name of the host's numbered transactions.
inline constexpr const char16_t *kSqlTransactionName = u"SQLTransaction";

class CSQLFunctions : public abi::IHostSQLFunctions, public CModuleAllocated {
 public:
  explicit CSQLFunctions(CDriver *pDriver);
  CSQLFunctions(const CSQLFunctions &) = delete;
  CSQLFunctions &operator=(const CSQLFunctions &) = delete;

  // ---- Frame (1 to 7) ----
  int32_t nGetInterfaceVersion() override { return abi::kSqlFunctionsInterfaceVersion; }
  int32_t nGetInterfaceLevel() override { return abi::kSqlFunctionsInterfaceLevel; }
  int32_t nReserved3() override { return -1; }
  int32_t nReserved4() override { return -1; }
  void Reserved5() override {}
  void AddRef() override;
  int32_t nRelease() override;

  // ---- Host operations (8 to 37) ----
  int32_t nReserved8() override { return 0; }
  int32_t nReserved9() override { return 0; }
  int32_t nReserved10() override { return 0; }
  int32_t nReserved11() override { return 0; }
  int32_t nReserved12() override { return 0; }
  int32_t nReserved13() override { return 0; }
  int32_t nReserved14(intptr_t, intptr_t) override { return 1; }
  int32_t nReserved15(intptr_t, intptr_t) override { return 1; }
  int32_t bSQLConnect(int32_t *pnNumber, abi::IHostCnxDesc *pDesc, abi::IHostErrorStatus **ppCell) override;
  int32_t bSQLDisconnect(int32_t nNumber, intptr_t nReserved) override;
  void Reserved18() override {}
  int32_t bListTablesOfCnx(CTypedValue *pList, int32_t nNumber, const char16_t *pszFilter, int32_t nFlags,
                           abi::IHostErrorStatus **ppCell) override;
  int32_t bListColumnsOfCnx(CTypedValue *pList, int32_t nNumber, const char16_t *pszTable, int32_t nOptions,
                            abi::IHostErrorStatus **ppCell) override;
  CTableDesc *pGetQueryDesc(intptr_t nReserved1, int32_t nQuery, intptr_t nReserved2,
                            abi::IHostErrorStatus **ppCell) override;
  CTableDesc *pGetTableDescOfCnx(int32_t nNumber, const char16_t *pszTable, intptr_t nReserved,
                                 abi::IHostErrorStatus **ppCell) override;
  int32_t bGetSqlTypeList(CTypedValue *pList, int32_t nNumber, intptr_t nValue1, intptr_t nValue2) override;
  intptr_t pExecuteSql(int32_t *pnQuery, int32_t nNumber, const char16_t *pszSql,
                       const abi::HostParameterList *pParameters, int32_t nOptions,
                       abi::IHostErrorStatus **ppCell) override;
  int32_t bFreeQuery(intptr_t nReserved1, int32_t nQuery, intptr_t nReserved2, intptr_t nReserved3) override;
  int32_t nGetQueryColumnCount(int32_t *pnCount, intptr_t nReserved1, int32_t nQuery, intptr_t nReserved2,
                               intptr_t nReserved3) override;
  int32_t bGetQueryColumnName(CTypedValue *pValue, intptr_t nReserved1, int32_t nQuery, int32_t nColumn,
                              intptr_t nReserved2, abi::IHostErrorStatus **ppCell) override;
  int32_t bFetchQuery(intptr_t nReserved, int32_t nQuery, int32_t nOption, abi::IHostErrorStatus **ppCell) override;
  int32_t bGetQueryRowText(CTypedValue *pValue, intptr_t nReserved, int32_t nQuery, intptr_t nValue4,
                           intptr_t nValue5, intptr_t nValue6, abi::IHostErrorStatus **ppCell) override;
  int32_t bGetQueryColumnText(CTypedValue *pValue, intptr_t nReserved, int32_t nQuery, int32_t nColumn,
                              int32_t nOption, abi::IHostErrorStatus **ppCell) override;
  int32_t bGetQueryColumnBinary(CTypedValue *pValue, intptr_t nReserved, int32_t nQuery, int32_t nColumn,
                                int32_t nOption, abi::IHostErrorStatus **ppCell) override;
  int32_t bTransactionBegin(intptr_t nReserved1, int32_t nNumber, intptr_t nReserved2,
                            abi::IHostErrorStatus **ppCell) override;
  int32_t bTransactionCommit(int32_t nNumber, intptr_t nReserved1, intptr_t nReserved2,
                             abi::IHostErrorStatus **ppCell) override;
  int32_t bTransactionRollback(int32_t nNumber, intptr_t nReserved1, intptr_t nReserved2,
                               abi::IHostErrorStatus **ppCell) override;
  int32_t bLockTable(int32_t nNumber, const char16_t *pszTable, int32_t nOption,
                     abi::IHostErrorStatus **ppCell) override;
  int32_t bLockRecords(int32_t nNumber, const char16_t *pszSql, int32_t nOption,
                       abi::IHostErrorStatus **ppCell) override;
  int32_t bSetOptionPair(int32_t nValue1, int32_t nValue2) override;
#define RURIR_SQLF_RESERVED(n) \
  void Reserved##n() override {}
  RURIR_SQLF_RESERVED(38) RURIR_SQLF_RESERVED(39) RURIR_SQLF_RESERVED(40) RURIR_SQLF_RESERVED(41)
  RURIR_SQLF_RESERVED(42) RURIR_SQLF_RESERVED(43) RURIR_SQLF_RESERVED(44) RURIR_SQLF_RESERVED(45)
  RURIR_SQLF_RESERVED(46) RURIR_SQLF_RESERVED(47) RURIR_SQLF_RESERVED(48) RURIR_SQLF_RESERVED(49)
  RURIR_SQLF_RESERVED(50) RURIR_SQLF_RESERVED(51) RURIR_SQLF_RESERVED(52) RURIR_SQLF_RESERVED(53)
  RURIR_SQLF_RESERVED(54) RURIR_SQLF_RESERVED(55) RURIR_SQLF_RESERVED(56) RURIR_SQLF_RESERVED(57)
  RURIR_SQLF_RESERVED(58) RURIR_SQLF_RESERVED(59) RURIR_SQLF_RESERVED(60) RURIR_SQLF_RESERVED(61)
  RURIR_SQLF_RESERVED(62) RURIR_SQLF_RESERVED(63) RURIR_SQLF_RESERVED(64) RURIR_SQLF_RESERVED(65)
  RURIR_SQLF_RESERVED(66) RURIR_SQLF_RESERVED(67) RURIR_SQLF_RESERVED(68) RURIR_SQLF_RESERVED(69)
  RURIR_SQLF_RESERVED(70) RURIR_SQLF_RESERVED(71) RURIR_SQLF_RESERVED(72) RURIR_SQLF_RESERVED(73)
  RURIR_SQLF_RESERVED(74)
#undef RURIR_SQLF_RESERVED
  void DeleteThis() override;

  // ---- What the dialects replace (76 to 86) ----
  int32_t bListTables(CTypedValue *pList, CCnx *pCnx, const char16_t *pszFilter, int32_t nFlags,
                      CErrorStatus *pStatus) override;
  int32_t bListColumns(CTypedValue *pList, CCnx *pCnx, const char16_t *pszTable, int32_t nOptions,
                       CErrorStatus *pStatus) override;
  int32_t bDoLockTable(CErrorStatus *pStatus, CCnx *pCnx, const char16_t *pszTable, int32_t nOption) override;
  int32_t bDoLockRecords(CCnx *pCnx, const char16_t *pszSql, int32_t nOption, CErrorStatus *pStatus) override;
  int32_t bListRelations(CTypedValue *pList, CCnx *pCnx, const char16_t *pszTable, CTableDesc *pTableDesc,
                         int32_t nOptions, CErrorStatus *pStatus) override;
  CStatementSQL *pNewStatement(CCnx *pCnx, CErrorStatus *pStatus) override = 0;
  void BuildTableTypeFilter(CTextBuilder *pOut, const char16_t *pszFilter, int32_t nFlags) override;
  int32_t bListSchemasAndTables(CTextBuilder *pOut, CCnx *pCnx, int32_t nFlags, CErrorStatus *pStatus) override;
  // Statement texts are held as plain text here (the driver's statement-text
  // factory is not needed for a fixed SELECT).
  int32_t bBuildSchemaListSql(CStatementText *pOut, CCnx *pCnx, int32_t nFlags) override { return 1; }
  int32_t bBuildTableListSql(CStatementText *pOut, const char16_t *pszSchema, CCnx *pCnx, int32_t nFlags,
                             CErrorStatus *pStatus) override;
  int32_t bQueryTableList(CTypedValue *pList, CCnx *pCnx, const char16_t *pszFilter, int32_t nFlags,
                          CErrorStatus *pStatus) override;

  // ---- Module operations ----
  // A new connection registered under the description's key and a suffix of
  // its own; the registry's reference only.
  CCnx *pNewNumberedCnx(abi::IHostCnxDesc *pDesc);
  // The registered connection of that number with one reference, or null.
  CCnx *pFindCnx(int32_t nNumber);
  // Runs the text on a new statement of the connection. The statement comes
  // back (one reference for the caller) only when the run succeeded and has
  // result columns; otherwise it is released and null given back.
  bool pRunStatement(CErrorStatus *pStatus, CStatementSQL **ppStatement, CCnx *pCnx, const char16_t *pszSql,
                     const abi::HostParameterList *pParameters, int32_t nOptions);
  // Every row of the text's result, columns joined by "\t", rows by the
  // separator, into the builder (emptied first).
  bool bAppendQueryRows(CTextBuilder &out, CCnx *pCnx, const char16_t *pszSql, int32_t nFetchOption,
                        const char16_t *pszRowSeparator, CErrorStatus *pStatus);
  bool bListSchemasAndTablesText(CTypedValue *pList, CCnx *pCnx, int32_t nFlags, CErrorStatus *pStatus);
  // The text of bBuildTableListSql (false when the literal cannot be made).
  bool bTableListSql(CTString &sOut, const char16_t *pszSchema, CCnx *pCnx, int32_t nFlags, CErrorStatus *pStatus);

  // ---- The module's count ----
  void AddRefInternal() { ++m_nInternalRefs; }
  int32_t nReleaseInternal();
  int32_t nGetInternalRefs() const { return m_nInternalRefs; }
  int32_t nGetHostRefs() const { return m_nHostRefs; }
  int nGetQueryCount() const { return m_queries.nGetCount(); }
  CDriver *pGetDriver() const { return m_pDriver; }

 protected:
  virtual ~CSQLFunctions();

 private:
  // One count down; the object goes when neither count holds it.
  int32_t nDropReference(int32_t &nCount);
  // The statement of a query with one reference, or null.
  CStatementSQL *pFindQuery(int32_t nQuery);
  CStatementSQL *pFindQueryInMap(int32_t nQuery);
  // Algorithms of the query operations: an unknown query hands over the
  // empty status; a failed operation its error.
  template <class Op>
  int32_t nRunQueryOp(int32_t nQuery, abi::IHostErrorStatus **ppCell, Op &&op);
  // On a numbered connection; an unknown number or a failure hands over.
  template <class Op>
  int32_t nRunOnCnx(int32_t nNumber, abi::IHostErrorStatus **ppCell, Op &&op);
  template <class Op>
  int32_t nRunLock(int32_t nNumber, const char16_t *pszFile, uint32_t nPlace, abi::IHostErrorStatus **ppCell,
                   Op &&op);

  int32_t m_nInternalRefs = 0;
  int32_t m_nHostRefs = 0;
  CDriver *m_pDriver;   // not counted
  CPtrMap m_queries;  // query identifier -> statement (one reference); size 7
  // The last query found (the map's reference): the reads of a row and the
  // fetch before them resolve it once.
  int32_t m_nLastQuery = 0;
  CStatementSQL *m_pLastQuery = nullptr;
  // The query operations' status, reset and reused while no operation holds
  // it: a status is built only when none is free.
  std::unique_ptr<CErrorStatus> m_pQueryStatus;
  bool m_bQueryStatusHeld = false;
};

}  // namespace rurir
