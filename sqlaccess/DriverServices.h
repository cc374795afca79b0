// What the SQL framework asks of the driver object above it (dump labels,
// description factories, connection release, query item values, the
// SQL-function object). The driver object implements this and registers
// itself while it lives; the framework never includes host/.
#pragma once
#include <cstdint>

#include "foundation/RefPtr.h"
#include "values/ColumnValueLinks.h"

namespace rurir {

class CCnx;
class CColumnDesc;
class CDataFile;
class CErrorStatus;
class CMaxValueQuery;
class CTableSQL;
class CItemValue;
class CItemValueBase;
class CStatementParam;
class CStatementSQL;
class CStatementText;
class CTypedValue;
class CValueRef;
class CTableDesc;

class CDriverServices : public IValueDriverServices {
 public:
  // ---- Dump labels ----
  // Label nLabel (1 to 28), loaded on first use, each ending in its appended
  // space; null lets the caller take the built-in text.
  virtual const char16_t *pszGetDumpLabel(int nLabel) { return nullptr; }

  // ---- Description factories and the connection release ----
  // A new empty column description holding no count, or null.
  virtual CColumnDesc *pNewColumnDesc() { return nullptr; }
  // A new empty table description on the connection, holding no count of its
  // own (it retains the connection), or null.
  virtual CTableDesc *pNewTableDesc(CCnx *pCnx) { return nullptr; }
  // Operation 50: a new empty statement text on the connection (count 0; it
  // retains the connection), or null.
  virtual CStatementText *pNewStatementText(CCnx *pCnx) { return nullptr; }
  // Drops one reference that the framework holds on a connection (the
  // driver may then disconnect and forget it). Here: the plain release.
  virtual int32_t nReleaseCnx(CCnx *pCnx);

  // ---- Data files, SQL tables, automatic identifiers ----
  // Slot 47: a new data file on the description and connection (count 0), or
  // null with the reason in the status.
  virtual CDataFile *pNewDataFile(CTableDesc *pTableDesc, CCnx *pCnx, CErrorStatus *pStatus) { return nullptr; }
  // Slot 48: a new SQL table object of the data file (count 0), or null.
  virtual CTableSQL *pNewTableSQL(CDataFile *pDataFile, void *pOwner) { return nullptr; }
  // Slot 52: a new automatic-identifier query (count 0), or null.
  virtual CMaxValueQuery *pNewMaxValueQuery() { return nullptr; }

  // ---- Statements ----
  // A new statement on the connection from the driver's SQL-function object
  // (count 0), or null (no such object; the reason, if any, in the status).
  virtual CStatementSQL *pNewStatement(CCnx *pCnx, CErrorStatus *pStatus) { return nullptr; }
  // Runs the text on a new statement of the SQL-function object; the
  // statement comes back (one reference for the caller) only when the run
  // succeeded with result columns. Here: no such object, error 8 at the
  // connection's place for running without statements (1.4), false.
  virtual bool bRunStatement(CErrorStatus *pStatus, CStatementSQL **ppStatement, CCnx *pCnx, const char16_t *pszSql);

  // ---- Query-item values ----
  // Operation 42 of the driver object: a column value buffer in its
  // query-item form with the given owner (null, with the reason in the
  // status, when none can be made).
  CColumnValue *pNewQueryItemValue(CErrorStatus *pStatus, IColumnValueOwner *pOwner) override;

  // ---- Records ----
  // Operation 49: a new value item (count 0) for a column of type 1 to 7, 9
  // to 31 or 34 to 37; null for any other type or when memory runs out.
  virtual CItemValue *pNewItemValue(intptr_t nReserved, CColumnDesc *pColumn);
  // Operation 44: a reference (count 0) to the value buffer of a bound
  // column or parameter binding (pObject), numbered by pValue.
  virtual CValueRef *pNewValueRef(void *pObject, void *pValue);
  // Operation 54: a statement parameter (count 0) over the value buffer
  // pObject, at text position a, with flags b and the name.
  virtual CStatementParam *pNewQueryNode(void *pObject, intptr_t nValueA, intptr_t nValueB, const char16_t *pszText);

 protected:
  CDriverServices() = default;
  ~CDriverServices() = default;
  CDriverServices(const CDriverServices &) = delete;
  CDriverServices &operator=(const CDriverServices &) = delete;
};

// A new query-item value of the owner: set to the host type, or set up by
// the item when one is given (null, the reason in the status, on failure).
CColumnValue *pNewTypedColumnValue(CErrorStatus *pStatus, IColumnValueOwner *pOwner, CItemValueBase *pItem,
                                   int nHostType);
// The same holding a copy of the host value.
CColumnValue *pNewColumnValueFromHost(CErrorStatus *pStatus, IColumnValueOwner *pOwner, CItemValueBase *pItem,
                                      const CTypedValue &value);
// A new statement parameter attached to the item (the owner).
CStatementParam *pCreateQueryNode(CItemValueBase *pOwner, void *pObject, intptr_t nValueA, intptr_t nValueB,
                                  const char16_t *pszText);

// The registered driver, or null. Register from the constructor, clear (with
// the same pointer) from the destructor; a clear by another object is ignored.
CDriverServices *pGetDriverServices();
void RegisterDriverServices(CDriverServices *pServices);
void UnregisterDriverServices(CDriverServices *pServices);

// The connection release of the framework's objects that hold a connection
// (descriptions, statements): the registered driver's, so that its automatic
// close sees the last user go, or the plain release when none is registered.
void ReleaseCnxThroughDriver(CCnx *pCnx);

// A counted connection pointer that releases through ReleaseCnxThroughDriver.
struct CnxThroughDriverTraits {
  static void AddRef(CCnx *pCnx);
  static void Release(CCnx *pCnx) { ReleaseCnxThroughDriver(pCnx); }
};
using CnxThroughDriverPtr = RefPtr<CCnx, CnxThroughDriverTraits>;

}  // namespace rurir
