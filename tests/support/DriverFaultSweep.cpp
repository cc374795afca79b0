// The driver-call sweep.
#include "support/DriverFaultSweep.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/ModuleLock.h"
#include "sqlserver/OdbcGuard.h"

namespace rurir::testing {

namespace {
// As a host does with its cell: one release after reading the failure, one
// when it discards the cell.
void DiscardCell(abi::IHostErrorStatus *&pCell) {
  if (!pCell) return;
  if (pCell->nRelease() > 0) pCell->nRelease();
  pCell = nullptr;
}
}  // namespace

bool bModuleLockIsFree() {
  bool bFree = false;
  std::thread probe([&] {
    bFree = platform::bTryEnterModuleLock();
    if (bFree) platform::LeaveModuleLock();
  });
  probe.join();
  return bFree;
}

int nSweepDriverCallFailures(CScriptedDriver &driver, bool bThrow,
                             const std::function<bool(abi::IHostErrorStatus **ppCell)> &operation,
                             const std::function<void(const SDriverSweepRun &run)> &check) {
  constexpr long kLimit = 10000;
  int nFailedRuns = 0;
  for (long n = 1; n < kLimit; ++n) {
    SCOPED_TRACE(::testing::Message() << "driver call " << n << (bThrow ? " throws" : " fails"));
    gbOdbcDriverFaulted = 0;
    driver.FailNthCall(n, bThrow);
    abi::IHostErrorStatus *pCell = nullptr;
    const bool bSucceeded = operation(&pCell);
    const bool bFired = driver.bFailureFired();
    driver.FailNthCall(0, false);
    if (!bFired) {
      EXPECT_TRUE(bSucceeded) << "the operation failed without a driver failure";
      DiscardCell(pCell);
      gbOdbcDriverFaulted = 0;
      return nFailedRuns;
    }
    ++nFailedRuns;
    EXPECT_TRUE(bModuleLockIsFree()) << "the module lock is still held";
    int32_t nError = 0;
    if (bSucceeded) {
      EXPECT_EQ(pCell, nullptr) << "an error was handed over for a success";
    } else {
      EXPECT_NE(pCell, nullptr) << "no error was handed over";
    }
    if (pCell) {
      nError = pCell->nGetErrorId();
      EXPECT_NE(nError, 0);
    }
    if (bThrow) EXPECT_EQ(gbOdbcDriverFaulted, 1);
    check(SDriverSweepRun{n, bThrow, bSucceeded, nError});
    DiscardCell(pCell);
    gbOdbcDriverFaulted = 0;
  }
  ADD_FAILURE() << "the operation never ran through";
  return nFailedRuns;
}

}  // namespace rurir::testing
