// The boundary between the module and the host: nothing thrown inside the
// module ever crosses it. Exports without an error cell answer their failure
// value; host-facing operations with one hand the failure over to the cell.
//
// The rule: an operation records its own failures in a CErrorStatus and hands
// them over itself; the guard only catches what escaped. For example:
//
//   int CThing::bDoIt(abi::IHostErrorStatus **ppCell) {
//     return GuardHostOperation(0, ppCell, [&] {
//       CErrorStatus status;
//       if (!bStep(&status)) { HandOverErrorStatus(status, ppCell); return 0; }
//       return 1;
//     });
//   }
#pragma once
#include <cstdint>
#include <new>

namespace rurir {

namespace abi {
struct IHostErrorStatus;
}

template <class R, class Fn>
R GuardExport(R nFailure, Fn &&fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return nFailure;
  }
}

template <class Fn>
void GuardExportVoid(Fn &&fn) noexcept {
  try {
    fn();
  } catch (...) {
  }
}

// Stamp of a failure caught at a host-facing boundary (unit and place are our
// own: see the list in docs/ARCHITECTURE.md).
enum : uint32_t { kModuleEntryUnit = 101, kPlaceBoundaryException = 1 };

// Hands a failure caught at the boundary over to the host's error cell: the
// out-of-memory error, or an internal error for anything else. Null cell:
// nothing. Never throws.
void HandOverBoundaryFailure(abi::IHostErrorStatus **ppCell, bool bOutOfMemory) noexcept;

template <class R, class Fn>
R GuardHostOperation(R nFailure, abi::IHostErrorStatus **ppCell, Fn &&fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc &) {
    HandOverBoundaryFailure(ppCell, true);
  } catch (...) {
    HandOverBoundaryFailure(ppCell, false);
  }
  return nFailure;
}

}  // namespace rurir
