// The driver-call fault sources of the one fault sweep (support/FaultSweep.h):
// the scripted driver fails its call n + 1 after arming, by answering
// SQL_ERROR with a record or by throwing as a fault inside a driver would.
// Also the checks every ODBC failure path shares: the module lock is free and
// the failure reached the host's cell.
#pragma once
#include <cstdint>

#include "abi/HostErrorStatus.h"
#include "support/FaultSweep.h"
#include "support/ScriptedDriver.h"

namespace rurir::testing {

// The driver the sources act on (set before a sweep; one at a time).
void SetSweptDriver(CScriptedDriver *pDriver);
CScriptedDriver &SweptDriver();

// SQL_ERROR answers: the driver's live handles are counted, so a run that
// leaves one behind fails.
struct DriverCallErrors {
  static void Arm(long n);
  static void Disarm();
  static long nCalls();
  static long nLive();
};

// Throws: after a fault the module releases no handle any more, so live
// handles are not counted; Disarm clears the driver-faulted flag again.
struct DriverCallFaults {
  static void Arm(long n);
  static void Disarm();
  static long nCalls();
  static long nLive() { return -1; }
};

// Whether another thread can take the module lock now.
bool bModuleLockIsFree();

// After a run: the module lock is free, a failure left an error in the cell
// and a success none; the cell is then discarded as a host does (both
// references). Answers the identifier of the error handed over, 0 for none.
int32_t nCheckHandedOver(abi::IHostErrorStatus *&pCell, bool bSucceeded);

}  // namespace rurir::testing
