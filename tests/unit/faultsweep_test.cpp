// The one fault sweep of tests/support: how many runs it makes, that it
// reports leaks and operations that never succeed, and that no path leaves a
// switch armed.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "foundation/HostBinding.h"
#include "foundation/SharedString.h"
#include "platform/Memory.h"
#include "support/FaultSweep.h"
#include "support/HostBlockTest.h"

namespace rurir {
namespace {

using rurir::testing::HostBlockFaults;
using rurir::testing::ModuleAllocationFaults;
using rurir::testing::nSweepFaults;

// Needs nBlocks module blocks; answers false (freeing what it had) when one
// cannot be had.
bool bTakeBlocks(int nBlocks) {
  void *ap[8] = {};
  bool bOk = true;
  for (int i = 0; i < nBlocks && bOk; ++i) bOk = (ap[i] = platform::MemAlloc(16)) != nullptr;
  for (void *p : ap) platform::MemFree(p);
  return bOk;
}

bool bAllocatorWorks() {
  void *p = platform::MemAlloc(8);
  platform::MemFree(p);
  return p != nullptr;
}

TEST(FaultSweep, RunsUntilTheFirstRunThatMeetsNoFault) {
  struct Case {
    int nBlocks;
    long nRuns;
  } const cases[] = {{0, 1}, {1, 2}, {3, 4}};
  for (const Case &c : cases) {
    std::vector<long> failedAt;
    const long nRuns = nSweepFaults<ModuleAllocationFaults>([&](auto &run) {
      const bool bOk = run.Armed([&] { return bTakeBlocks(c.nBlocks); });
      if (!bOk) failedAt.push_back(run.nFailAt());
      return bOk;
    });
    EXPECT_EQ(nRuns, c.nRuns) << c.nBlocks;
    EXPECT_EQ(long(failedAt.size()), c.nRuns - 1) << c.nBlocks;
    EXPECT_TRUE(bAllocatorWorks());
  }
}

// A tolerant operation answers success although a fault was met: the sweep
// goes on until a run meets none.
TEST(FaultSweep, SuccessDespiteAFaultDoesNotEndTheSweep) {
  const long nRuns = nSweepFaults<ModuleAllocationFaults>([](auto &run) {
    run.Armed([] { (void)bTakeBlocks(2); });
    run.SetSucceeded();
  });
  EXPECT_EQ(nRuns, 3);
}

TEST(FaultSweep, OperationThatNeverSucceedsFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      nSweepFaults<ModuleAllocationFaults>([](auto &run) { return run.Armed([] { return false; }); }, 5),
      "never succeeded in 5 runs");
  EXPECT_TRUE(bAllocatorWorks());
}

// An assertion failing inside the armed section or after it, or an exception
// leaving it, never leaves the switch armed (each fails the first run only).
void FailWhileArmed() {
  nSweepFaults<ModuleAllocationFaults>([](auto &run) {
    run.Armed([&] {
      if (run.nFailAt() == 0) {
        ASSERT_TRUE(bTakeBlocks(1));
      }
    });
    EXPECT_TRUE(bAllocatorWorks());
    run.SetSucceeded();
  });
}
void FailAfterArmed() {
  nSweepFaults<ModuleAllocationFaults>([](auto &run) {
    const bool bOk = run.Armed([] { return bTakeBlocks(1); });
    if (run.nFailAt() == 0) {
      ASSERT_TRUE(bOk);
    }
    run.SetSucceeded(bOk);
  });
}
TEST(FaultSweep, NoPathLeavesTheSwitchArmed) {
  EXPECT_FATAL_FAILURE(FailWhileArmed(), "bTakeBlocks(1)");
  EXPECT_TRUE(bAllocatorWorks());
  EXPECT_FATAL_FAILURE(FailAfterArmed(), "bOk");
  EXPECT_TRUE(bAllocatorWorks());
  nSweepFaults<ModuleAllocationFaults>([](auto &run) {
    try {
      run.Armed([] {
        if (!bTakeBlocks(1)) throw std::bad_alloc();
      });
      run.SetSucceeded();
    } catch (const std::bad_alloc &) {
      EXPECT_TRUE(bAllocatorWorks());
    }
  });
}

class FaultSweepHost : public rurir::testing::CHostBlockTest {};

// Host blocks are counted: a run that keeps one is reported.
TEST_F(FaultSweepHost, ARunThatKeepsAHostBlockIsReported) {
  static CSharedString aKept[8];
  static int nKept = 0;
  EXPECT_NONFATAL_FAILURE(nSweepFaults<HostBlockFaults>([](auto &run) {
                            CSharedString &kept = aKept[nKept++ % 8];
                            return run.Armed([&] { return kept.nSet(u"kept") == 0; });
                          }),
                          "the run leaked");
  for (CSharedString &kept : aKept) kept.Empty();
  // Once the failed runs are over, no block is left behind.
  const long nRuns = nSweepFaults<HostBlockFaults>([](auto &run) {
    CSharedString s;
    return run.Armed([&] { return s.nSet(u"given back") == 0; });
  });
  EXPECT_EQ(nRuns, 2);
}

}  // namespace
}  // namespace rurir
