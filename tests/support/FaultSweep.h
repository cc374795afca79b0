// One fault sweep for every test of a failure path: fail at call n of a
// resource, for n = 0, 1, 2, ... until the operation succeeds; after each run
// the body checks that the object is still whole, and the sweep checks that
// nothing of the resource leaked. Not a fault injector itself: the sources
// below arm the switches that exist (module allocator, host memory service).
#pragma once
#include <gtest/gtest.h>

#include <type_traits>

#include "platform/Memory.h"
#include "support/TestHost.h"

namespace rurir::testing {

// A fault source is a type with
//   static void Arm(long n);      n more calls succeed, every later one fails
//   static void Disarm();         nothing fails
//   static long nCalls();         calls attempted so far (-1: not counted)
//   static long nLive();          resources held now (-1: not counted)
// The driver-call source of the ODBC layer is one more such type.

// The module allocator (platform::MemAlloc and MemRealloc). Its live blocks
// are not counted here: the sanitizer build finds what leaks.
struct ModuleAllocationFaults {
  static void Arm(long n) { platform::testing::FailAllocationsAfter(n); }
  static void Disarm() { platform::testing::ResetAllocationFailures(); }
  static long nCalls() { return static_cast<long>(platform::testing::nAllocationCount()); }
  static long nLive() { return -1; }
};

// The test host's memory service (the blocks of shared strings and buffers).
struct HostBlockFaults {
  static void Arm(long n) { FailHostAllocationsAfter(n); }
  static void Disarm() { FailHostAllocationsAfter(-1); }
  static long nCalls() { return -1; }
  static long nLive() { return nLiveHostBlocks(); }
};

// One run of a sweep: the body calls Armed() around the operation only, so
// that its own set-up and checks never meet an injected fault.
template <class Faults>
class TFaultRun {
 public:
  explicit TFaultRun(long nFailAt) : m_nFailAt(nFailAt) {}
  TFaultRun(const TFaultRun &) = delete;
  TFaultRun &operator=(const TFaultRun &) = delete;
  ~TFaultRun() { Faults::Disarm(); }

  // fn() with the faults armed; disarmed again on every path, also when fn
  // throws. Answers what fn answers.
  template <class Fn>
  decltype(auto) Armed(Fn &&fn) {
    struct CDisarm {
      ~CDisarm() { Faults::Disarm(); }
    } disarm;
    const long nBefore = Faults::nCalls();
    Faults::Arm(m_nFailAt);
    m_bArmed = true;
    struct CCount {
      TFaultRun *pRun;
      long nBefore;
      ~CCount() {
        const long nAfter = Faults::nCalls();
        if (nBefore >= 0 && nAfter >= 0) pRun->m_nCallsMade += nAfter - nBefore;
      }
    } count{this, nBefore};
    return fn();
  }

  long nFailAt() const { return m_nFailAt; }
  // For bodies that answer nothing (those using ASSERT_*): the operation
  // succeeded in this run.
  void SetSucceeded(bool bSucceeded = true) { m_bSucceeded = bSucceeded; }
  bool bSucceeded() const { return m_bSucceeded; }
  // Whether an armed call of this run was made to fail (true when the source
  // cannot count its calls).
  bool bReachedFault() const {
    if (Faults::nCalls() < 0) return true;
    return m_bArmed && m_nCallsMade > m_nFailAt;
  }

 private:
  long m_nFailAt;
  long m_nCallsMade = 0;
  bool m_bArmed = false;
  bool m_bSucceeded = false;
};

// Runs body(run) for n = 0, 1, 2, ... The body sets up, calls run.Armed()
// around the operation, checks the object and answers whether the operation
// succeeded (or, answering nothing, calls run.SetSucceeded()). The sweep ends after the first run that succeeded without
// meeting a fault (for sources that count calls), or after the first run that
// succeeded (for the others). Every run must give back the resources it
// took; a fatal failure in the body ends the sweep; no success within nMaxRuns
// runs fails the test. Answers the number of runs.
template <class Faults, class Body>
long nSweepFaults(Body &&body, long nMaxRuns = 1000) {
  for (long n = 0; n < nMaxRuns; ++n) {
    SCOPED_TRACE(::testing::Message() << "fault at call " << n);
    const long nLiveBefore = Faults::nLive();
    bool bSucceeded = false;
    bool bReached = true;
    {
      TFaultRun<Faults> run(n);
      if constexpr (std::is_void_v<decltype(body(run))>) {
        body(run);
        bSucceeded = run.bSucceeded();
      } else {
        bSucceeded = body(run);
      }
      bReached = run.bReachedFault();
    }
    if (nLiveBefore >= 0) {
      EXPECT_EQ(Faults::nLive(), nLiveBefore) << "the run leaked";
    }
    if (::testing::Test::HasFatalFailure()) return n + 1;
    if (bSucceeded && (Faults::nCalls() < 0 || !bReached)) return n + 1;
  }
  ADD_FAILURE() << "the operation never succeeded in " << nMaxRuns << " runs";
  return nMaxRuns;
}

}  // namespace rurir::testing
