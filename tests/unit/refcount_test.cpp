// Counting rules of CRefObject (count and hold count) and CKVUnknown
// (interlocked count), and the holder release.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/RefCount.h"

namespace rurir {
namespace {

// Counts destructions in an int outside the object, so that it can be read after the object is
// gone.
struct CProbe : CRefObject {
  explicit CProbe(int *pnDestroyed) : m_pnDestroyed(pnDestroyed) {}
  ~CProbe() override { ++*m_pnDestroyed; }
  int *m_pnDestroyed;
};

// The same probe on the interlocked base, which is counted separately from CRefObject.
struct CKVProbe : CKVUnknown {
  explicit CKVProbe(int *pnDestroyed) : m_pnDestroyed(pnDestroyed) {}
  ~CKVProbe() override { ++*m_pnDestroyed; }
  int *m_pnDestroyed;
};

TEST(RefObject, ReleaseAtCountZeroDoesNothingAndAnswersZero) {
  int nDestroyed = 0;
  CProbe probe(&nDestroyed);  // never counted: must survive releases
  EXPECT_EQ(probe.nRelease(), 0);
  EXPECT_EQ(probe.nRelease(), 0);
  EXPECT_EQ(nDestroyed, 0);
  // The count stays at 0 after two surplus releases and does not go negative.
  EXPECT_EQ(probe.nGetRefCount(), 0);
}

TEST(RefObject, LastReleaseDestroysAndEachReleaseAnswersNewCount) {
  int nDestroyed = 0;
  // A new object starts at count 0; pAddRef makes it 1 and hands back the pointer.
  auto *p = CRefObject::pAddRef(new CProbe(&nDestroyed));
  p->AddRef();
  EXPECT_EQ(p->nGetRefCount(), 2);
  EXPECT_EQ(p->nRelease(), 1);
  EXPECT_EQ(nDestroyed, 0);
  EXPECT_EQ(p->nRelease(), 0);
  // p is dangling from here on; just the outside counter may be read.
  EXPECT_EQ(nDestroyed, 1);
}

TEST(RefObject, NullSafeFormsAcceptNull) {
  CProbe *pNull = nullptr;
  EXPECT_EQ(CRefObject::pAddRef(pNull), nullptr);
  CRefObject::Release(nullptr);
  EXPECT_EQ(CRefObject::nReleaseSafe(nullptr), 0);
  int nDestroyed = 0;
  CRefObject *p = CRefObject::pAddRef(new CProbe(&nDestroyed));
  EXPECT_EQ(CRefObject::nReleaseSafe(p), 0);
  EXPECT_EQ(nDestroyed, 1);
}

TEST(RefObject, HeldObjectSurvivesLastReleaseUntilHoldIsDropped) {
  int nDestroyed = 0;
  auto *p = CRefObject::pAddRef(new CProbe(&nDestroyed));
  p->AddHold();
  // The count is 0 but one hold remains, so the object may still be called.
  EXPECT_EQ(p->nRelease(), 0);
  EXPECT_EQ(nDestroyed, 0);
  EXPECT_EQ(p->nDropHold(), 0);
  EXPECT_EQ(nDestroyed, 1);
}

TEST(RefObject, DroppingHoldWhileCountedKeepsObject) {
  int nDestroyed = 0;
  auto *p = CRefObject::pAddRef(new CProbe(&nDestroyed));
  p->AddHold();
  // The answer is the hold count, not the reference count, which is still 1 and keeps the object.
  EXPECT_EQ(p->nDropHold(), 0);
  EXPECT_EQ(nDestroyed, 0);
  EXPECT_EQ(p->nRelease(), 0);
  EXPECT_EQ(nDestroyed, 1);
}

TEST(RefObject, QueryAnswersZero) {
  int nDestroyed = 0;
  CProbe probe(&nDestroyed);
  EXPECT_EQ(probe.nQuery(1), 0);
}

TEST(KVUnknown, ReleaseToZeroDestroysOnce) {
  int nDestroyed = 0;
  auto *p = new CKVProbe(&nDestroyed);
  EXPECT_EQ(p->nGetKVRefCount(), 0);
  p->AddRef();
  p->AddRef();
  EXPECT_EQ(p->nRelease(), 1);
  EXPECT_EQ(nDestroyed, 0);
  EXPECT_EQ(p->nRelease(), 0);
  EXPECT_EQ(nDestroyed, 1);
}

TEST(KVUnknown, ConcurrentAddRefAndReleaseLoseNoCount) {
  int nDestroyed = 0;
  auto *p = new CKVProbe(&nDestroyed);
  // Keeps the count at 1 or more while the threads run, so none of the 8 * 20000 release calls may
  // destroy the object. A lost increment could destroy it early; a lost decrement would leave the
  // count above 1.
  p->AddRef();  // the test's own reference
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([p] {
      for (int i = 0; i < 20000; ++i) {
        p->AddRef();
        p->nRelease();
      }
    });
  // Joining comes before the checks, so no thread is still changing the count.
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(nDestroyed, 0);
  EXPECT_EQ(p->nGetKVRefCount(), 1);
  p->nRelease();
  EXPECT_EQ(nDestroyed, 1);
}

TEST(KVUnknown, ReleaseHeldObjectReleasesOnlyWhenSet) {
  ReleaseHeldObject(nullptr);
  int nDestroyed = 0;
  auto *p = new CKVProbe(&nDestroyed);
  p->AddRef();
  // Gives up one reference, here the last.
  ReleaseHeldObject(p);
  EXPECT_EQ(nDestroyed, 1);
}

}  // namespace
}  // namespace rurir
