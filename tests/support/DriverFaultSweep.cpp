// The driver-call fault sources and the hand-over check.
#include "support/DriverFaultSweep.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/ModuleLock.h"
#include "sqlserver/OdbcGuard.h"

namespace rurir::testing {

namespace {
// Keeps one driver pointer that both fault sources act through, so it must be set before any
// arming or counting. The sources differ only in whether the armed call answers an error or
// throws; the checks below then judge what the run left behind.
CScriptedDriver *gpSweptDriver = nullptr;
}

void SetSweptDriver(CScriptedDriver *pDriver) { gpSweptDriver = pDriver; }

CScriptedDriver &SweptDriver() {
  if (!gpSweptDriver) std::abort();  // a sweep without a driver is the test's own mistake
  return *gpSweptDriver;
}

// The driver counts from 1 and takes 0 as disarm: n = 0 passes 1, failing the very next call.
void DriverCallErrors::Arm(long n) { SweptDriver().FailNthCall(n + 1, false); }
void DriverCallErrors::Disarm() { SweptDriver().FailNthCall(0, false); }
long DriverCallErrors::nCalls() { return SweptDriver().nCallCount(); }
long DriverCallErrors::nLive() { return SweptDriver().nLiveHandles(); }

void DriverCallFaults::Arm(long n) { SweptDriver().FailNthCall(n + 1, true); }
void DriverCallFaults::Disarm() {
  SweptDriver().FailNthCall(0, false);
  gbOdbcDriverFaulted = 0;
}
long DriverCallFaults::nCalls() { return SweptDriver().nCallCount(); }

bool bModuleLockIsFree() {
  bool bFree = false;
  // Tried from a second thread, since a re-entrant lock would admit its own holder again.
  std::thread probe([&] {
    bFree = platform::bTryEnterModuleLock();
    if (bFree) platform::LeaveModuleLock();
  });
  probe.join();
  return bFree;
}

int32_t nCheckHandedOver(abi::IHostErrorStatus *&pCell, bool bSucceeded) {
  EXPECT_TRUE(bModuleLockIsFree()) << "the module lock is still held";
  if (bSucceeded) {
    EXPECT_EQ(pCell, nullptr) << "an error was handed over for a success";
  } else {
    EXPECT_NE(pCell, nullptr) << "no error was handed over";
  }
  int32_t nError = 0;
  if (pCell) {
    nError = pCell->nGetErrorId();
    EXPECT_NE(nError, 0);
    // The second release runs only if the first left a reference, so a cell held once is not
    // released twice.
    if (pCell->nRelease() > 0) pCell->nRelease();
    pCell = nullptr;
  }
  return nError;
}

}  // namespace rurir::testing
