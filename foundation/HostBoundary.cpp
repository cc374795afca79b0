// The failure hand-over of the host boundary's guards.
#include "foundation/HostBoundary.h"

#include "foundation/ErrorStatus.h"

namespace rurir {

void HandOverBoundaryFailure(abi::IHostErrorStatus **ppCell, bool bOutOfMemory) noexcept {
  if (!ppCell) return;
  try {
    CErrorStatus local;
    if (!bOutOfMemory) {
      try {
        CErrorStatus::AddErrorById(&local, 0, {kModuleEntryUnit, kPlaceBoundaryException}, nullptr,
                                   kEmptyHandOverErrorId, CMessageArgs(u"RURIR"));
      } catch (...) {
        bOutOfMemory = true;  // not even the internal error could be recorded
      }
    }
    if (bOutOfMemory) {
      local.Reset();
      local.AddOutOfMemory();
    }
    HandOverErrorStatus(local, ppCell);
  } catch (...) {
    // Nothing more can be told; the operation still answers failure.
  }
}

}  // namespace rurir
