// The sweep over driver calls: the scripted driver fails its n-th call, for
// n = 1, 2, ... until the operation runs without the failure firing. After
// every run the module lock must be free; a run that failed must have handed
// an error over to the host's cell, one that succeeded (a failure the
// operation may absorb, such as a diagnostic read) none; then the caller's
// check (nothing leaked) runs. Faults inside the driver leave the
// driver-faulted flag set; the sweep clears it between runs.
#pragma once
#include <functional>

#include "abi/HostErrorStatus.h"
#include "support/ScriptedDriver.h"

namespace rurir::testing {

struct SDriverSweepRun {
  long nFailedCall;         // which call failed (1 = the operation's first)
  bool bThrow;              // a fault inside the driver, else SQL_ERROR
  bool bSucceeded;          // the operation's answer
  int32_t nHandedOverError; // the error identifier that reached the cell (0: none)
};

// The operation gets the host's cell and answers whether it succeeded. The
// check runs after every failed run. Answers the number of failed runs.
int nSweepDriverCallFailures(CScriptedDriver &driver, bool bThrow,
                             const std::function<bool(abi::IHostErrorStatus **ppCell)> &operation,
                             const std::function<void(const SDriverSweepRun &run)> &check);

// Whether another thread can take the module lock now.
bool bModuleLockIsFree();

}  // namespace rurir::testing
