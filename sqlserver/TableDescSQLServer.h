// CTableDescSQLServer, the SQL Server table description: a CTableDesc whose
// load reads the server's catalog (SQLColumns, SQLStatistics and the
// computed columns of sys.computed_columns) instead of a structure query;
// its copy and clone carry the owner and table parts of the name. Also the
// default-value, hexadecimal and identity rules the column import applies.
#pragma once
#include <cstdint>

#include "abi/ValueEvaluatorAbi.h"
#include "foundation/SharedString.h"
#include "foundation/TString.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/TableDesc.h"
#include "sqlserver/CnxSQLServer.h"

namespace rurir {

// Internal-error unit of the import's call sites.
enum : uint32_t {
  kTableDescSQLServerUnit = 105,
  kPlaceNoColumns = 13,
  kPlaceColumnsFetch = 15,
};

class CTableDescSQLServer : public CTableDesc {
 public:
  explicit CTableDescSQLServer(CCnx *pCnx);
  // For copies.
  CTableDescSQLServer();

  // ---- Slots replaced ----
  // Never throws: null when the copy cannot be made.
  CTableDesc *pClone(void *pCloneMap) override;
  // bLoadFromServer, never throwing.
  int32_t bLoad(int32_t nLoadFlags, CErrorStatus *pStatus) override;
  using CTableDesc::bCopyFrom;
  // The one operation after the base's last. Never throws: false when the
  // copy is incomplete.
  virtual int32_t bCopyFrom(intptr_t nReserved1, CTableDescSQLServer *pSource, void *pCloneMap, intptr_t nReserved2,
                            intptr_t nReserved3);

  // ---- The load ----
  // Any non-zero load flags leave the defaults out (COLUMN_DEF is not read).
  bool bLoadFromServer(int32_t nLoadFlags, CErrorStatus *pStatus);
  // The owner is the resolved one (the name's, else the server's schema).
  bool bLoadColumns(int32_t nLoadFlags, const CTString &sOwner, CErrorStatus *pStatus);
  bool bImportColumns(OdbcHandle hStmt, int32_t nLoadFlags, CErrorStatus *pStatus);
  bool bLoadIndexes(const CTString &sOwner, CErrorStatus *pStatus);
  bool bCallSQLStatistics(OdbcHandle hStmt, const CTString &sOwner, CErrorStatus *pStatus);
  bool bImportIndexes(OdbcHandle hStmt, CErrorStatus *pStatus);
  bool bImportComputedColumns(const CTString &sOwner, CErrorStatus *pStatus);

  // A column's default from the text of COLUMN_DEF (no evaluator: the text
  // becomes the default expression).
  static void SetColumnDefault(abi::IHostValueEvaluator *pEvaluator, const char16_t *pszText, CColumnDesc &column);

  const char16_t *pszGetOwner() const { return m_sOwner.pszGet(); }
  const char16_t *pszGetTable() const { return m_sTable.pszGet(); }

 protected:
  ~CTableDescSQLServer() override;

 private:
  CCnxSQLServer *pGetCnxSQLServer() const;
  bool bApplyIndexRow(ColumnDescPtr &composite, const CTString &sIndex, bool bChanged, const CTString &sColumn,
                      uint16_t nFlags, CErrorStatus *pStatus);
  bool bEndIndex(ColumnDescPtr &composite, const CTString &sColumn, uint16_t nFlags, CErrorStatus *pStatus);

  CTString m_sOwner;
  CTString m_sTable;
};

// Hexadecimal digits to bytes: 0 for an even length, 2 for an odd one (the
// last digit ignored), 106 at a character that is no digit (the bytes before
// it kept), a buffer failure (100 or more) as it came. nLength -1: up to the
// terminator.
int nHexTextToBytes(CSharedBuffer &out, const char16_t *pszText, int nLength);
// 0 to 15, ASCII and full-width forms; -1 for anything else.
int nHexDigitValue(char16_t ch);
// "int identity", "bigint identity": the text ends with " identity", blank
// included, ignoring case.
bool bIsIdentityTypeName(const char16_t *pszText);
bool bTextEndsWithIdentity(const char16_t *pszText, int nLength);

}  // namespace rurir
