// One entry for the connection's and the driver's failed-code reports: the
// diagnostics report of the ODBC layer, with the unit and place of the call
// site. Not the fault guard (OdbcGuard.h).
#pragma once
#include <cstdint>

#include "foundation/ErrorStatus.h"
#include "sqlserver/OdbcEntryTable.h"

namespace rurir {

class CCnx;

// Records a failed return (a null status drops it). Never throws.
void ReportOdbc(CErrorStatus *pStatus, SQLSMALLINT nHandleType, SQLHANDLE hHandle, int32_t nReturn, IEPlace place,
                CCnx *pOwner) noexcept;

}  // namespace rurir
