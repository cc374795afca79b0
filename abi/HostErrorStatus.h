// Host ABI: the error status as the host sees it (the table of a status handed
// back through an error cell) and the rule of that cell. Shared by the module
// and the test host; not the module's class (foundation/ErrorStatus.h).
//
// The error cell. A host-facing operation that can fail takes, as its last
// argument, the address of a cell in which the host keeps an error status
// (IHostErrorStatus *, null at first). On failure the module puts a new status
// into the cell, handed over with two references, after releasing once the
// status the cell held before; on success the cell is not touched. For a host
// this means:
//   - the cell owns one reference of the status it holds;
//   - after reading a failure's status the host releases it once (nRelease);
//   - when the host discards the cell it releases the status in it once more
//     (when there is one) and forgets it.
// A status left in a cell across later failures is released by the module when
// it puts the next one there, so the host must not release it again.
#pragma once
#include <cstdint>

#include "abi/HostError.h"

namespace rurir::abi {

// Slots 1 to 22, in this order. Texts answered stay valid until the next call
// on the status or its release. Slots 20 to 22 are the module framework's own
// (a host never calls them); their clone map is a module object (the
// module's pointer-keyed hash map from source to copy), hence void *.
struct IHostErrorStatus {
  virtual int32_t nGetInterfaceVersion() = 0;  // 1
  virtual int32_t nGetInterfaceLevel() = 0;    // 1
  virtual int32_t nReserved3() = 0;            // -1
  virtual int32_t nReserved4() = 0;            // -1
  virtual void Reserved5() = 0;                // nothing
  // Count - 1; the status destroys itself when the count was 1. Answers the
  // new count.
  virtual int32_t nRelease() = 0;
  // The full report of the main error (every section, empty ones left out).
  virtual const char16_t *pszGetReport() = 0;
  // 0 while nothing is recorded, else the main error's identifier.
  virtual int32_t nGetErrorId() = 0;
  // -1 while nothing is recorded.
  virtual int32_t nGetCode() = 0;
  // Information items 6 (data file name) and 7 (item name); null when absent.
  virtual const char16_t *pszGetFileName() = 0;
  virtual const char16_t *pszGetItemName() = 0;
  // The main error, owned by the status.
  virtual IHostError *pclGetError() = 0;
  virtual int32_t nGetLevel() = 0;
  virtual void Reserved14() = 0;  // slots 14 to 18 do nothing
  virtual void Reserved15() = 0;
  virtual void Reserved16() = 0;
  virtual void Reserved17() = 0;
  virtual void Reserved18() = 0;
  // The deleting destructor's slot, as an explicit operation.
  virtual void DeleteThis() = 0;
  virtual void Reset() = 0;
  virtual void CopyFrom(void *pCloneMap, IHostErrorStatus *pOther) = 0;
  virtual IHostErrorStatus *pclClone(void *pCloneMap) = 0;

 protected:
  ~IHostErrorStatus() = default;  // never deleted through this table
};

constexpr int kHostErrorStatusSlots = 22;

}  // namespace rurir::abi
