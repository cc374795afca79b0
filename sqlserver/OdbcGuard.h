// The driver-fault guard: every driver call runs under it. A fault inside the
// driver (on Linux, anything thrown through the call; a missing entry's
// fallback throws its name) becomes error 740101 naming the call, and the
// module stops releasing driver resources. Not the failed-code reports:
// sqlserver/OdbcDiagnostics.h.
#pragma once
#include <cstdint>

#include "foundation/ErrorStatus.h"

namespace rurir {

// Set by the first fault inside the driver; never cleared. From then on no
// handle is disconnected or freed.
extern int32_t gbOdbcDriverFaulted;

enum : int32_t { kErrorOdbcDriverFault = 740101, kMessageOdbcCall = 28884 };

// What a faulted call answers: outside the range of any SQLRETURN.
inline constexpr int32_t kOdbcCallFaulted = 0x10000;
inline bool bOdbcCallFaulted(int32_t nResult) { return nResult == kOdbcCallFaulted; }

// Records a fault: error 740101 ("SQL Server") at the place, the call text as
// message 28884 in its debugging information, the flag set. Null status:
// only the flag. Never throws.
void RecordOdbcDriverFault(CErrorStatus *pStatus, CErrorOwner *pOwner, IEPlace place,
                           const char16_t *pszCallText) noexcept;

// Runs the call (a callable answering the SQLRETURN) and answers its code, or
// kOdbcCallFaulted after recording the fault. The error owner comes from
// ownerOf() (a CErrorOwner *), asked only for a fault, so that a call made
// once a value keeps nothing live for it across the driver call.
template <class OwnerOf, class Call>
int32_t nGuardOdbcCallOwnerOnFault(CErrorStatus *pStatus, const OwnerOf &ownerOf, IEPlace place,
                                   const char16_t *pszCallText, Call &&call) noexcept {
  try {
    return static_cast<int32_t>(call());
  } catch (...) {
    RecordOdbcDriverFault(pStatus, ownerOf(), place, pszCallText);
    return kOdbcCallFaulted;
  }
}

template <class Call>
int32_t nGuardOdbcCall(CErrorStatus *pStatus, CErrorOwner *pOwner, IEPlace place, const char16_t *pszCallText,
                       Call &&call) noexcept {
  return nGuardOdbcCallOwnerOnFault(
      pStatus, [pOwner] { return pOwner; }, place, pszCallText, static_cast<Call &&>(call));
}

}  // namespace rurir
