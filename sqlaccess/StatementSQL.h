// CStatementSQL, the framework's statement and result set: one SQL text on one
// connection, its result columns read as host values through a conversion
// buffer, parameter values written in as literals, failure texts. Preparing,
// executing, fetching and raw reads belong to a driver's subclass.
#pragma once
#include <cstdint>
#include <memory>
#include <span>

#include "abi/HostParameters.h"
#include "foundation/ErrorStatus.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "foundation/SharedString.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/ResultColumnDesc.h"
#include "values/TypedValue.h"

namespace rurir {

class CColumnValue;
class CDualText;
class CTextBuilder;

// Internal-error places of the statement base (unit 50).
enum : uint32_t {
  kStatementUnit = 50,
  kPlaceColumnIndexTooHigh = 1,
  kPlaceColumnIndexNegative = 2,
  kPlaceNoCurrentRow = 3,
  kPlaceMarkerOutsideText = 4,
};
enum : int32_t {
  kErrorNoCurrentRecord = 7,
  kErrorInternal = 12,
  kErrorColumnIndexTooHigh = 50,
  kErrorColumnIndexNegative = 51,
  kMessageFailureContext = 28588,
  kFailureTextLimit = 5000,
};

// A wide text converted to a code page for an 8-bit entry point.
class CNarrowText {
 public:
  CNarrowText() = default;
  ~CNarrowText() = default;
  CNarrowText(const CNarrowText &) = delete;
  CNarrowText &operator=(const CNarrowText &) = delete;
  // False when memory runs out.
  bool bSet(const char16_t *pText, int nLength, int32_t nCodePage);
  const char *pszGet() const { return m_bSet ? m_buffer.pszGet() : ""; }
  int64_t nGetBytes() const { return m_nBytes; }

 private:
  int64_t m_nBytes = -1;  // -1: the whole buffer
  bool m_bSet = false;
  CSharedBuffer m_buffer;
};

class CStatementSQL : public CRefObject, public CModuleAllocated {
 public:
  explicit CStatementSQL(CCnx *pCnx);
  CStatementSQL();
  ~CStatementSQL() override;

  // ---- Virtual frame, in slot order behind the root's two ----
  virtual bool bPrepare(const CDualText &text, CErrorStatus *pStatus) { return false; }
  virtual bool bExecute(int32_t nOption1, int32_t nOption2, CErrorStatus *pStatus) { return false; }
  // Writes each parameter's text (bGetParameterText) in place of its marker.
  virtual bool bExecuteWithValues(const char16_t *pszText, const abi::HostParameterList *pList, int32_t nOption,
                                  CErrorStatus *pStatus);
  virtual bool bReserved6(intptr_t nValue, CErrorStatus *pStatus) { return false; }
  virtual bool bFetch(int32_t nOption, CErrorStatus *pStatus) { return false; }
  virtual bool bReserved8(intptr_t nValue1, intptr_t nValue2, CErrorStatus *pStatus) { return false; }
  virtual bool bGetColumnText(CTypedValue &out, int nColumn, int32_t nOption, CErrorStatus *pStatus);
  virtual bool bReadColumn(CColumnValue &value, int nColumn, int32_t nOption, CErrorStatus *pStatus) {
    return false;
  }
  virtual bool bGetColumnBinary(CTypedValue &out, int nColumn, int32_t nOption, CErrorStatus *pStatus);
  virtual bool bClose(CErrorStatus *pStatus);
  virtual bool bCopyFrom(intptr_t nReserved, CStatementSQL &source, void *pCloneMap, intptr_t nReserved2,
                         intptr_t nReserved3);
  virtual CStatementSQL *pClone(intptr_t nReserved, void *pCloneMap, intptr_t nReserved2, intptr_t nReserved3) = 0;
  virtual bool ClearResults(CErrorStatus *pStatus);
  virtual bool bDescribeColumns(CErrorStatus *pStatus) { return false; }
  virtual bool bConnectionHook(intptr_t nValue1, intptr_t nValue2, CErrorStatus *pStatus);
  virtual bool bReportFailure(intptr_t nValue1, intptr_t nValue2, const char16_t *pszText, int nLength,
                              intptr_t nReserved, CErrorStatus *pStatus);
  virtual bool bGetParameterText(CDualText &text, int nIndex, const CTypedValue &value, CErrorStatus *pStatus);
  // pnRowCount: where a subclass stores the row count (null: not wanted).
  virtual bool bExecuteNarrow(const char *pszText, const abi::HostParameterList *pList, int32_t nOption,
                              int64_t *pnRowCount, CErrorStatus *pStatus) {
    return false;
  }
  virtual bool bExecuteWide(const char16_t *pszText, const abi::HostParameterList *pList, int32_t nOption,
                            CErrorStatus *pStatus);
  virtual bool bExecuteValue(const CDualText &text, const abi::HostParameterList *pList, int32_t nOption,
                             CErrorStatus *pStatus);
  // The next result of the batch: *pbMore whether there is one (its columns
  // then loaded). The base has no result beyond the first. A failure is
  // reported at the caller's place.
  virtual bool bNextResult(bool *pbMore, IEPlace place, CErrorStatus *pStatus) {
    *pbMore = false;
    return true;
  }
  // Past the results without columns (row counts, SET) to the first with
  // columns; without one the column count stays 0. False when a step failed.
  bool bSkipToResultWithColumns(IEPlace place, CErrorStatus *pStatus);

  // ---- Columns and rows ----
  uint32_t nGetColumnCount() const { return m_nColumnCount; }
  // The record of a column (described on demand); null after reporting a bad
  // index, or when the description fails. Every read asks it: a described
  // column is answered inline.
  CResultColumnDesc *pGetColumn(int nColumn, CErrorStatus *pStatus) {
    if (static_cast<uint32_t>(nColumn) < m_nColumnsBuilt && m_nColumnsBuilt == m_nColumnCount)
      return &m_pColumns[nColumn];
    return pGetColumnChecked(nColumn, pStatus);
  }
  const char16_t *pszGetColumnName(int nColumn, CErrorStatus *pStatus);
  bool bGetColumnName(CTypedValue &out, int nColumn, intptr_t nReserved, CErrorStatus *pStatus);
  // Every column text of the current row joined by the separator (nLimit
  // above 0: at most that many columns).
  bool bGetRowText(CTypedValue &out, const char16_t *pszSeparator, int nLimit, int32_t nOption,
                   CErrorStatus *pStatus);
  // Executes, fetches, reads one column as text and closes.
  bool bQueryColumnText(CTypedValue &out, int nColumn, const char16_t *pszSql, CErrorStatus *pStatus);
  CColumnValue *pGetConversionValue(CErrorStatus *pStatus);
  // The described columns (empty before a description).
  std::span<const CResultColumnDesc> GetColumns() const {
    return m_pColumns ? std::span<const CResultColumnDesc>(m_pColumns.get(), m_nColumnsBuilt)
                      : std::span<const CResultColumnDesc>();
  }

  // ---- Failure reports (never fail; they enrich the error already there) ----
  void AppendFailureText(const char16_t *pszText, int nLength, intptr_t nReserved, CErrorStatus *pStatus);
  void AppendFailureTextA(const char *pszText, int nBytes, intptr_t nReserved, CErrorStatus *pStatus);
  void AppendFailureInfo(const CDualText &text, intptr_t nReserved, CErrorStatus *pStatus);

  // ---- State ----
  CCnx *pGetCnx() const { return m_pclCnx.get(); }
  bool bResultsOpen() const { return m_bResultsOpen != 0; }
  bool bAtEnd() const { return m_bEnd != 0; }
  int64_t nGetCurrentRow() const { return m_nCurrentRow; }
  int32_t nGetInstance() const { return m_nInstance; }

  // The value that stands for parameter nIndex: the entry's own value, or
  // for a file parameter the file's content, loaded once per execution into
  // a value the statement keeps until its next close. Null after a failed
  // load (the reason in the status).
  const CTypedValue *pGetParameterValue(const abi::HostParameterList &list, int nIndex, CErrorStatus *pStatus);

 protected:
  // A fresh column array of n default records (false when memory runs out).
  bool bAllocColumns(uint32_t nCount);
  void FreeColumns();
  // The wide text cut to the failure limit without splitting a pair.
  static int nCutWide(const char16_t *pszText, int nLength);
  static int nCutNarrow(const char *pszText, int nBytes, int32_t nCodePage);
  // pGetColumn with the index checks and the description.
  CResultColumnDesc *pGetColumnChecked(int nColumn, CErrorStatus *pStatus);

  // Given back through the driver: the statement may be a connection's last
  // user after the host closed it.
  CnxThroughDriverPtr m_pclCnx;
  int32_t m_bResultsOpen = 0;
  int64_t m_nReservedCount = 0;
  int64_t m_nCurrentRow = -1;
  uint32_t m_nColumnCount = 0;
  std::unique_ptr<CResultColumnDesc[]> m_pColumns;
  uint32_t m_nColumnsBuilt = 0;
  int32_t m_bEnd = 1;
  int32_t m_nInstance = 0;
  CColumnValue *m_pConversionValue = nullptr;  // one reference held

 private:
  bool bBuildRowText(CTextBuilder &tb, const char16_t *pszSeparator, int nLimit, int32_t nOption,
                     CErrorStatus *pStatus);
  void FreeParameterValues();

  // File parameters' contents of the current execution, by index.
  std::unique_ptr<CTypedValue[]> m_pParameterValues;
  std::unique_ptr<bool[]> m_pParameterLoaded;
  int m_nParameterValues = 0;
  const abi::HostParameterList *m_pParameterList = nullptr;
};

}  // namespace rurir
