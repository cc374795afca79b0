// The connection's column SQL types: the type text of a column per dialect
// through the connection's type-name map, and the NOT NULL acceptance read by
// CREATE TABLE. Not the dialects' own name tables (their FillSqlTypeNames).
#include <algorithm>
#include <new>

#include "foundation/HashMap.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/Cnx.h"

namespace rurir {

bool CCnx::bAcceptsNotNull(abi::IHostColumnDesc *pColumn) {
  if (m_eDbmsKind == DBMS_SQLSERVER && pColumn->bHasComputedExpression() && !pColumn->bIsPersisted()) return false;
  return true;
}

bool CCnx::bGetColumnSqlType(CErrorStatus *pStatus, abi::IHostColumnDesc *pColumn, CTString &sOut) {
  const int32_t nType = pColumn->nGetType();
  try {
    if (m_eDbmsKind == DBMS_MYSQL && nType == kColDecimal) {
      const int32_t nScale = std::min(pColumn->nGetScale(), 30);
      sOut.Format(u"NUMERIC(%d,%d)", std::min(pColumn->nGetPrecision() + nScale, 64), nScale);
      return true;
    }
    if (m_eDbmsKind == DBMS_KIND3 && nType == kColText && pColumn->nGetContentLength(-1) > 255) {
      sOut.Set(u"TEXT");
      return true;
    }
    if (m_pTypeNameMap == nullptr) {
      m_pTypeNameMap.reset(new CSqlTypeNameMap);
      // A half-filled map would keep default names the dialect replaces.
      if (!FillSqlTypeNames()) {
        m_pTypeNameMap.reset();
        CErrorStatus::AddOutOfMemory(pStatus);
        return false;
      }
    }
    return m_pTypeNameMap->bFormatTypeName(pColumn, sOut);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

}  // namespace rurir
