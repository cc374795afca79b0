// CMaxValueQuery, the automatic-identifier object of one data file: the next
// value ("SELECT MAX(col)+1") and the current maximum of the identifier column,
// each read by an internal query of a fresh data file that lives only for that
// request. Also the statement that holds such a query. Not the data file's
// own keeping of the object (DataFile.h).
#pragma once
#include <cstdint>

#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "foundation/TextBuilder.h"

namespace rurir {

class CCnx;
class CDataFile;
class CErrorStatus;
class CItemValueBase;
class CTableSQL;
class CTypedValue;

// Internal-error places: 14.1 the maximum query gave no row; unit 234 (one
// of our own) the refusals of the table's texts (TableSQLText.cpp) and of
// this object: 234.1 a write whose row condition is empty, 234.2 a read with
// no table opened, 234.3 a column type the connection has no name for.
enum : uint32_t {
  kMaxValueUnit = 14,
  kPlaceMaxWithoutRow = 1,
  kTableTextUnit = 234,
  kPlaceNoKeyCondition = 1,
  kPlaceMaxWithoutTable = 2,
  kPlaceNoTypeName = 3,
};
// Error identifiers and messages raised there.
enum : int32_t {
  kErrorMaxWithoutRow = 59,
  kMessageNextValueFailed = 28576,
  kErrorNoKeyCondition = 80,
  kErrorTableNotCreated = 68,
};

// One internal query: its data file (no description) and the SQL table that
// holds the result. Counted through CKVUnknown (interlocked).
class CMaxValueStatement : public CKVUnknown, public CModuleAllocated {
 public:
  explicit CMaxValueStatement(CCnx *pCnx);
  // Releases the SQL table, then the internal data file.
  ~CMaxValueStatement() override;

  // ---- Virtual operations behind the destructor and the release ----
  virtual int32_t nSlot2() { return 12; }
  virtual bool bSlot3() { return true; }

  // The statement with the text opened as an internal raw query, one
  // reference for the caller; null (the reason in the status) on failure.
  static CMaxValueStatement *pOpen(const char16_t *pszSql, CErrorStatus *pStatus, CCnx *pCnx);
  // The first row's first column into the value; pbEnd: no row was read.
  // False without a table.
  bool bReadMaxRow(intptr_t nReserved, int32_t *pbEnd, CTypedValue *pValue, intptr_t nReserved2,
                   CErrorStatus *pStatus);

  CCnx *pGetCnx() const { return m_pCnx; }
  CDataFile *pGetDataFile() const { return m_pDataFile.get(); }
  CTableSQL *pGetTable() const { return m_pTable.get(); }

 private:
  CCnx *m_pCnx;  // not counted: the asking data file holds it
  RefPtr<CDataFile> m_pDataFile;
  RefPtr<CTableSQL> m_pTable;
};

class CMaxValueQuery : public CRefObject, public CModuleAllocated {
 public:
  // Made only by the driver's factory.
  CMaxValueQuery() = default;
  ~CMaxValueQuery() override;

  // ---- Virtual operations, in slot order behind the root's two ----
  // One above the column's current maximum, 1 (a 64-bit integer) for an
  // empty table. A failure puts message 28576 before the status's error.
  virtual bool bGetNextValue(CDataFile *pDataFile, CItemValueBase *pItem, CErrorStatus *pStatus, CTypedValue &value);
  // The column's current maximum (NULL for an empty table); no row at all is
  // error 59 at 14.1.
  virtual bool bGetMaxValue(CDataFile *pDataFile, CItemValueBase *pItem, CErrorStatus *pStatus, CTypedValue &value);
  virtual bool bBuildNextValueQuery(CTextBuilder &text, CDataFile *pDataFile, CItemValueBase *pItem,
                                    CErrorStatus *pStatus);
  virtual bool bBuildMaxValueQuery(CTextBuilder &text, CDataFile *pDataFile, CItemValueBase *pItem,
                                   CErrorStatus *pStatus);
  virtual void ReportNextValueFailure(CErrorStatus *pStatus, CDataFile *pDataFile, CItemValueBase *pItem);

  // "SELECT MAX(col)[+1] FROM table" appended; for a query-based file the
  // column's own server name and table, quoted by the connection.
  bool bBuildQuery(CTextBuilder &text, CDataFile *pDataFile, CItemValueBase *pItem, bool bPlusOne,
                   CErrorStatus *pStatus);

  CMaxValueStatement *pGetNextValueStatement() const { return m_pNextStatement.get(); }
  CMaxValueStatement *pGetMaxStatement() const { return m_pMaxStatement.get(); }

 private:
  RefPtr<CMaxValueStatement> m_pNextStatement;
  RefPtr<CMaxValueStatement> m_pMaxStatement;
};

using MaxValueQueryPtr = RefPtr<CMaxValueQuery>;

}  // namespace rurir
