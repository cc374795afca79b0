// CTableSQLServer, the SQL table object on SQL Server: its prepared
// statement executed with every marker bound (data at execution for long
// values, output parameters handed back once the results are used up), the
// INSERT and UPDATE batches with the IDENTITY_INSERT switch and the identity
// read back in the batch, the raw batch's first result set, and the column
// constraints and defaults of CREATE TABLE. Not the statement text that
// writes the markers (sqlserver/StatementTextSQLServer.h).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/RefPtr.h"
#include "foundation/SharedString.h"
#include "foundation/TString.h"
#include "sqlaccess/TableSQL.h"
#include "sqlserver/CnxSQLServer.h"

namespace rurir {

class CColumnValue;
class CDB2StatementSQL;

// The table's ODBC call sites (unit 107).
enum : uint32_t {
  kTableSQLServerUnit = 107,
  kPlaceTableExecute = 3,
  kPlaceTableExecuteFault = 4,
  kPlaceTableParamData = 5,
  kPlaceTableParamDataFault = 6,
  kPlaceTableMoreResults = 9,
  kPlaceTableRowCount = 10,
};
// Places of our own (unit 241).
enum : uint32_t {
  kTableSQLServerOwnUnit = 241,
  kPlaceTableNoServerStatement = 1,  // the table's statement is not a SQL Server one, or has no handle
  kPlaceTableNoSqlForm = 2,          // a bound value with no SQL type (a host object)
  kPlaceTableBindingWithoutValue = 3,  // a binding without parameter or value buffer
};

class CTableSQLServer final : public CTableSQL {
 public:
  // Texts up to this many characters are bound with their data; longer ones
  // go at execution (8-bit: varchar's limit; UTF-16: nvarchar's).
  static constexpr int64_t kLongNarrowChars = 8000;
  static constexpr int64_t kLongWideChars = 4000;
  // Binary values bound with their data up to varbinary's limit.
  static constexpr int64_t kLongBinaryBytes = 8000;
  // An output text buffer without a declared size or source column.
  static constexpr int64_t kDefaultOutputChars = 8192;

  CTableSQLServer(CCnxSQLServer *pCnx, CDataFile *pDataFile, CErrorStatus *pStatus);
  // For clones: no connection until bCopyFrom.
  CTableSQLServer();
  ~CTableSQLServer() override;

  // ---- Overrides, in slot order ----
  bool bBuildInsert(CStatementText *pText, uint32_t nFlags, CErrorStatus *pStatus) override;
  bool bBuildUpdate(CStatementText *pText, uint32_t nFlags, CErrorStatus *pStatus) override;
  // The identity the INSERT batch read back (SCOPE_IDENTITY); the base's
  // maximum only when the batch gave none and nothing was written.
  bool bReadGeneratedKey(intptr_t nReserved, uint32_t nFlags, CErrorStatus *pStatus) override;
  bool bRunReadQuery(int64_t *pnCount, uint32_t nFlags, int32_t bKeepFilter, CErrorStatus *pStatus) override;
  bool bMayCache() override { return true; }
  bool bCopyFrom(intptr_t nContext, const CTableSQL &source, void *pCloneMap, intptr_t nValue1,
                 intptr_t nValue2) override;
  CTableSQL *pClone(intptr_t nContext, void *pCloneMap, intptr_t nValue1, intptr_t nValue2) override;
  bool bExecute(uint32_t nRunFlags, int64_t *pnCount, CErrorStatus *pStatus) override;
  bool bGetColumnConstraints(CItemValueBase *pItem, CTString &sOut) override;
  bool bGetDefaultClause(CItemValueBase *pItem, CTString &sOut, CErrorStatus *pStatus) override;
  bool bBindParameter(CValueRef *pValue, int nIndex, CErrorStatus *pStatus) override;
  // A procedure call's outputs reach their buffers only once its results are
  // used up: at once for a call without a result set, else at the last row
  // (then given back to the host's parameters again).
  bool bProcessFlaggedItems(CErrorStatus *pStatus) override;
  bool bFetchNext(int32_t nMove, const CTypedValue *pValue, int32_t *pbEnd, int64_t nCount, intptr_t nReserved,
                  CErrorStatus *pStatus) override;
  // The IDENTITY_INSERT switch of a wrapped batch goes off on its own.
  void AfterFailedBatch() override;

  // ---- Steps ----
  // The data-at-execution loop: the table's bindings by token.
  bool bSetParametersValues(CErrorStatus *pStatus);
  // The INSERT (kind kStatementInsert) or UPDATE text; with 0x100 or 0x400
  // and an automatic identifier, between "SET IDENTITY_INSERT t ON " and
  // " SET IDENTITY_INSERT t OFF "; an INSERT whose identity the server gives
  // ends with its read-back.
  bool bWrapIdentityInsert(CStatementText *pText, int32_t nKind, uint32_t nFlags, CErrorStatus *pStatus);
  // Reads the batch's remaining results to their end, then hands the output
  // parameters' values back to their buffers (the driver fills them only
  // then).
  bool bFinishResults(CErrorStatus *pStatus);

  CCnxSQLServer *pGetCnxSQLServer() const { return m_pCnx; }
  // The last execution's identity read back: 1 a value, 0 NULL, -1 none.
  int32_t nGetIdentityState() const { return m_nIdentityState; }
  int64_t nGetIdentity() const { return m_nIdentity; }

 private:
  // An output parameter waiting for its value.
  struct SOutput {
    enum EKind { kStorage, kText, kDecimal } eKind = kText;
    RefPtr<CColumnValue> pBuffer;
    int64_t *pnIndicator = nullptr;     // a length cell of the statement
    std::unique_ptr<char16_t[]> pText;  // kText: the buffer the driver writes
    int64_t nTextUnits = 0;             // its size in UTF-16 units
  };
  // A bound text's UTF-16 copy, kept until the execution is over; nBinding:
  // the binding it is sent for at execution, -1 when bound with its data.
  struct SAtExecution {
    int nBinding = -1;
    CSharedString wide;
  };

  CDB2StatementSQL *pServerStatement() const;
  bool bRunBatch(int64_t *pnCount, CErrorStatus *pStatus);
  bool bReadIdentity(CErrorStatus *pStatus);
  // After a failed wrapped batch: "SET IDENTITY_INSERT t OFF" on a statement
  // of its own; nothing it answers reaches the status.
  void SwitchIdentityInsertOff();
  // The write's table as the DML head names it (a query's first table).
  bool bGetWriteTableName(CTString &sOut, CErrorStatus *pStatus);
  bool bBindOutput(CColumnValue *pBuffer, CStatementParam *pParam, int nIndex, int32_t nSqlType,
                   int32_t nDirection, CErrorStatus *pStatus);
  bool bBindInput(CColumnValue *pBuffer, int nIndex, int32_t nSqlType, CErrorStatus *pStatus);
  // The value's text in UTF-16, from a copy kept until the execution ends:
  // with its data up to nLimit units, longer at execution as nLongSqlType.
  bool bBindText(CColumnValue *pBuffer, int nIndex, int32_t nSqlType, int32_t nLongSqlType, int64_t nLimit,
                 CErrorStatus *pStatus);
  // A length cell of the statement holding n (null: out of memory, reported).
  int64_t *pCell(int64_t n, CErrorStatus *pStatus);
  bool bRefuse(int nHostType, int nTarget, CErrorStatus *pStatus);

  CCnxSQLServer *m_pCnx = nullptr;  // not counted
  // The text built with the IDENTITY_INSERT switch, and the table it names.
  RefPtr<CStatementText> m_pWrappedText;
  CTString m_sWrappedTable;
  // The INSERT text ending with the identity's read-back, and whether it
  // writes the next value itself (0x200 on a column the server does not
  // number).
  RefPtr<CStatementText> m_pIdentityText;
  bool m_bWritesNextValue = false;
  int32_t m_nIdentityState = -1;
  int64_t m_nIdentity = 0;
  std::vector<SOutput> m_outputs;
  std::vector<SAtExecution> m_atExecution;
};

}  // namespace rurir
