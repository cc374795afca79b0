// Failed-code reports of the connection and the driver.
#include "sqlserver/OdbcReport.h"

#include <new>

#include "sqlaccess/Cnx.h"
#include "sqlserver/OdbcDiagnostics.h"

namespace rurir {

void ReportOdbc(CErrorStatus *pStatus, SQLSMALLINT nHandleType, SQLHANDLE hHandle, int32_t nReturn, IEPlace place,
                CCnx *pOwner) noexcept {
  if (auto *pOdbc = dynamic_cast<CErrorStatusODBC *>(pStatus)) {
    nReportOdbcError(pOdbc, nHandleType, hHandle, static_cast<SQLRETURN>(nReturn), place, pOwner);
    return;
  }
  if (!pStatus) return;
  // A status that cannot hold diagnostic records still learns of the failure.
  try {
    pStatus->Reset();
    const char16_t *pszSource = pOwner ? pOwner->pszGetDataSource() : nullptr;
    CErrorStatus::AddErrorById(pStatus, 0, place, pOwner, kErrorOdbcCallFailed,
                               CMessageArgs(pszSource ? pszSource : u"", nReturn));
  } catch (const std::bad_alloc &) {
    pStatus->AddOutOfMemory();
  }
}

}  // namespace rurir
