// Recording a fault inside the driver.
#include "sqlserver/OdbcGuard.h"

#include <new>

namespace rurir {

// Turns an exception caught around a driver call into a process-wide flag and, given a status, an
// error; the flag is set first, so a failing report cannot lose it.
int32_t gbOdbcDriverFaulted = 0;

void RecordOdbcDriverFault(CErrorStatus *pStatus, CErrorOwner *pOwner, IEPlace place,
                           const char16_t *pszCallText) noexcept {
  gbOdbcDriverFaulted = 1;
  if (!pStatus) return;
  try {
    CErrorStatus::AddErrorById(pStatus, 0, place, pOwner, kErrorOdbcDriverFault, CMessageArgs(u"SQL Server"));
    CErrorStatus::AppendDebugMessage(pStatus, kMessageOdbcCall, CMessageArgs(pszCallText));
  } catch (...) {
    CErrorStatus::AddOutOfMemory(pStatus);
  }
}

}  // namespace rurir
