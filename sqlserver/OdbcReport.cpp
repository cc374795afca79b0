// Failed-code reports of the connection and the driver.
#include "sqlserver/OdbcReport.h"

#include <new>

#include "sqlaccess/Cnx.h"

namespace rurir {

void ReportOdbc(CErrorStatus *pStatus, SQLSMALLINT, SQLHANDLE, int32_t nReturn, IEPlace place, CCnx *pOwner) noexcept {
  if (!pStatus) return;
  try {
    pStatus->Reset();
    const char16_t *pszSource = pOwner ? pOwner->pszGetDataSource() : nullptr;
    CErrorStatus::AddErrorById(pStatus, 0, place, pOwner, 22, CMessageArgs(pszSource ? pszSource : u"", nReturn));
  } catch (const std::bad_alloc &) {
    pStatus->AddOutOfMemory();
  }
}

}  // namespace rurir
