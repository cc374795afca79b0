// CDB2StatementSQL, the SQL Server statement: one ODBC statement handle that
// prepares a text, binds the host parameters (each with its own SQL and C
// type, long values sent at execution), executes, describes, fetches and
// reads columns into value buffers. Not the SQL table object's own binding.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/SharedString.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlserver/CnxSQLServer.h"

namespace rurir {

// The statement's ODBC call sites (unit 103), and the places of our own.
enum : uint32_t {
  kStatementSQLServerUnit = 103,
  kPlaceColumnsAlloc = 1,
  kPlaceExecute = 2,
  kPlaceNumResultCols = 4,
  kPlaceFetch = 5,
  kPlaceDescribeCol = 6,
  kPlacePrepare = 7,
  kPlaceParamData = 9,
  kPlacePutData = 10,
  kPlacePutNull = 11,
  kPlaceParamDataFault = 12,
  kPlaceExecuteFault = 14,
  kPlaceDescribeFault = 15,
  kPlaceFetchFault = 16,
  kPlaceFetchInfo = 17,
  kPlacePutDataFault = 18,
  kPlaceColAttribute = 20,
  kPlaceRowCountFault = 21,
  kPlaceTokenOutOfRange = 30,
  kPlaceColumnReadAgain = 31,
  kPlaceParameterType = 32,
  kPlaceMoreResultsFault = 33,
};
enum : int32_t { kErrorNoValueRead = 59 };

class CDB2StatementSQL : public CStatementSQL, private IStmtHandleHolder {
 public:
  // Pieces of a value sent at execution.
  static constexpr int64_t kPutDataPiece = 0x100000;
  // Longest text bound with its buffer (nvarchar's limit, in UTF-16 units).
  static constexpr int64_t kLongTextUnits = 4000;
  // Result-column names: SQL Server's longest identifier.
  static constexpr int kMaxColumnName = 128;

  explicit CDB2StatementSQL(CCnxSQLServer *pCnx);
  CDB2StatementSQL();
  ~CDB2StatementSQL() override;

  // ---- Overrides, in slot order ----
  bool bPrepare(const CDualText &text, CErrorStatus *pStatus) override;
  // Runs the prepared text as it stands (values written in, nothing bound):
  // the base table object's execution of what it prepared.
  bool bExecute(int32_t nOption1, int32_t nOption2, CErrorStatus *pStatus) override;
  bool bFetch(int32_t nOption, CErrorStatus *pStatus) override;
  bool bGetColumnText(CTypedValue &out, int nColumn, int32_t nOption, CErrorStatus *pStatus) override;
  bool bReadColumn(CColumnValue &value, int nColumn, int32_t nOption, CErrorStatus *pStatus) override;
  bool bClose(CErrorStatus *pStatus) override;
  CStatementSQL *pClone(intptr_t nReserved, void *pCloneMap, intptr_t nReserved2, intptr_t nReserved3) override;
  bool bDescribeColumns(CErrorStatus *pStatus) override;
  bool bGetParameterText(CDualText &text, int nIndex, const CTypedValue &value, CErrorStatus *pStatus) override;
  bool bExecuteNarrow(const char *pszText, const abi::HostParameterList *pList, int32_t nOption,
                      int64_t *pnRowCount, CErrorStatus *pStatus) override;
  bool bExecuteWide(const char16_t *pszText, const abi::HostParameterList *pList, int32_t nOption,
                    CErrorStatus *pStatus) override;
  bool bExecuteValue(const CDualText &text, const abi::HostParameterList *pList, int32_t nOption,
                     CErrorStatus *pStatus) override;
  // SQLMoreResults: on after SQL_SUCCESS and SQL_SUCCESS_WITH_INFO (the
  // result's columns loaded), quietly at the end at SQL_NO_DATA.
  bool bNextResult(bool *pbMore, IEPlace place, CErrorStatus *pStatus) override;
  // The slot added behind the base's last.
  virtual bool bCopyFromStatement(intptr_t nReserved, CDB2StatementSQL &source, void *pCloneMap,
                                  intptr_t nReserved2, intptr_t nReserved3);

  // ---- Steps ----
  bool bPrepareWide(CErrorStatus *pStatus, const char16_t *pszText, uint32_t dwCodePage);
  bool bPrepareNarrow(CErrorStatus *pStatus, const char *pszText, uint32_t dwCodePage);
  bool bBindParameters(const abi::HostParameterList &list, CErrorStatus *pStatus);
  bool bSetParametersValues(const abi::HostParameterList &list, CErrorStatus *pStatus);
  bool _bSetParameterValue(const CTypedValue &value, CErrorStatus *pStatus);
  // The bytes of one value, in pieces of kPutDataPiece (one empty piece for none).
  bool bPutValueBytes(const void *pData, int64_t nBytes, CErrorStatus *pStatus);
  bool bLoadResultColumns(CErrorStatus *pStatus);
  bool bRunValue(const CDualText &text, const abi::HostParameterList *pList, CErrorStatus *pStatus);
  bool bRunWide(const char16_t *pszText, const abi::HostParameterList *pList, uint32_t dwCodePage,
                CErrorStatus *pStatus);
  bool bRunNarrow(const char *pszText, const abi::HostParameterList *pList, uint32_t dwCodePage,
                  int64_t *pnRowCount, CErrorStatus *pStatus);
  // False, the handle kept, when the driver refuses to free it.
  bool bFreeHandle(CErrorStatus *pStatus);
  // Forgets the handle without a driver call.
  void DropHandle();
  // The connection is about to disconnect the handle's connection handle.
  void ReleaseStmtHandle() override {
    if (m_hStmt && !bFreeHandle(nullptr)) DropHandle();
  }
  void FreeLengthCells();
  // A zeroed SQLLEN cell kept until the next prepare; null when memory runs out.
  int64_t *pNewLengthCell();

  OdbcHandle hGetStmt() const { return m_hStmt; }
  // The SQL Server table ran the prepared handle itself.
  void SetResultsOpen() { m_bResultsOpen = 1; }
  int nGetLengthCellCount() const { return static_cast<int>(m_aLengthCells.size()); }
  const CSharedBuffer &GetFetchBuffer() const { return m_fetchBuffer; }

 private:
  // One bound parameter's own buffer and length cell.
  struct SBoundParameter {
    alignas(8) unsigned char abValue[24] = {};
    int64_t nLength = 0;
    std::string text;   // a number or time written as text
    CSharedString wide;  // an 8-bit host text widened
    // A long text sent at execution from its UTF-16 form (null: the value's own bytes).
    const void *pAtExecution = nullptr;
    int64_t nAtExecutionBytes = 0;
    bool bAtExecution = false;
  };
  CCnxSQLServer *pCnxSqlServer() const { return static_cast<CCnxSQLServer *>(m_pclCnx.get()); }
  // Frees the length cells, drops the last bindings, allocates the handle.
  bool bReadyHandle(CErrorStatus *pStatus);
  bool bBindOne(const abi::HostParameterList &list, int nIndex, CErrorStatus *pStatus);
  bool bExecuteAndLoad(const abi::HostParameterList *pList, int64_t *pnRowCount, CErrorStatus *pStatus);
  int32_t nPutData(const void *p, int64_t nLength, CErrorStatus *pStatus);

  OdbcHandle m_hStmt = nullptr;
  std::vector<std::unique_ptr<int64_t>> m_aLengthCells;
  CSharedBuffer m_fetchBuffer;
  // The column's value of the current row into m_fetchBuffer, after the
  // checks every read makes; a text comes back with its fix-ups applied and
  // *pnLength in UTF-16 units.
  bool bReadCell(CResultColumnDesc &column, int nColumn, int32_t nCType, int64_t *pnLength, int32_t *pbNull,
                 CErrorStatus *pStatus);
  bool bReportColumnReadAgain(const CResultColumnDesc &column, int nColumn, CErrorStatus *pStatus);
  // bGetColumnText's steady state after a first piece that was no whole
  // value, and its full path for every other read.
  bool bGetColumnTextAfter(CTypedValue &out, int nColumn, int32_t nReturn, int64_t nIndicator, CErrorStatus *pStatus);
  bool bGetColumnTextChecked(CTypedValue &out, int nColumn, int32_t nOption, CErrorStatus *pStatus);
  std::unique_ptr<SBoundParameter[]> m_pBound;
  int m_nBound = 0;
  // The last column read in the current row (-1: none yet).
  int m_nLastColumnRead = -1;
};

}  // namespace rurir
