// CDynArray growth and editing, its behaviour when allocations fail (through
// the allocation primitive's failure switch), and the counted-pointer arrays'
// release rules.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/DynArray.h"
#include "platform/Memory.h"

namespace rurir {
namespace {

using platform::testing::FailAllocationsAfter;
using platform::testing::nAllocationCount;
using platform::testing::ResetAllocationFailures;

// Drives the arrays through appends, inserts, removals and shrinking, then compares contents,
// count, capacity and sometimes the block address with worked-out values. Failure tests fill an
// array first, switch allocations off and check what survives; the switch is shared by the tests,
// so the fixture resets it after each one. The counted-pointer tests use probes that write their
// id to a vector when destroyed, which makes both the moment and the order of release visible.
// That vector has to outlive the probes.
class DynArrayTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetAllocationFailures(); }
};

// Reads each element as an int, so it fits only arrays made with sizeof(int). The values are
// copies and stay valid when the array later moves its block.
std::vector<int> Contents(const CDynArray &array) {
  std::vector<int> values;
  for (int i = 0; i < array.nGetCount(); ++i) values.push_back(*static_cast<int *>(array.pGetAt(i)));
  return values;
}

// A failed ASSERT_TRUE returns from this helper only; the calling test carries on with a shorter
// array.
void AppendAll(CDynArray &array, std::initializer_list<int> values) {
  for (int v : values) ASSERT_TRUE(array.Append(&v));
}

// Records the order in which counted objects are destroyed.
struct COrderProbe : CRefObject {
  COrderProbe(int nId, std::vector<int> *pOrder) : m_nId(nId), m_pOrder(pOrder) {}
  ~COrderProbe() override { m_pOrder->push_back(m_nId); }
  int m_nId;
  std::vector<int> *m_pOrder;
};

// The new object comes back with a count of 1 that belongs to the caller. AppendPtr takes that
// reference over on success, while AppendAddRef adds one of its own.
COrderProbe *pNewCounted(int nId, std::vector<int> *pOrder) {
  return CRefObject::pAddRef(new COrderProbe(nId, pOrder));
}

TEST_F(DynArrayTest, NewArrayHasNoStorage) {
  CDynArray array(sizeof(int), 4);
  EXPECT_EQ(array.nGetCount(), 0);
  EXPECT_EQ(array.nGetCapacity(), 0);
  EXPECT_EQ(array.pGetData(), nullptr);
}

// Entry i holds the capacity after i + 1 growths. The 101st growth starts at exactly 100 and still
// adds 1, giving 101; the next starts above 100 and adds 20, giving 121, then 141.
TEST_F(DynArrayTest, GrowStepOneBecomesTwentyAboveCapacity100ForSmallElements) {
  CDynArray small(256, 1);
  std::vector<int> capacities;
  for (int i = 0; i < 103; ++i) {
    ASSERT_NE(small.pGrow(), nullptr);
    capacities.push_back(small.nGetCapacity());
  }
  EXPECT_EQ(capacities[0], 1);
  EXPECT_EQ(capacities[99], 100);
  EXPECT_EQ(capacities[100], 101);
  EXPECT_EQ(capacities[101], 121);
  EXPECT_EQ(capacities[102], 141);

  // At 257 bytes, one more than the size above, the step stays 1: 102 growths give 102.
  CDynArray large(257, 1);
  for (int i = 0; i < 102; ++i) ASSERT_NE(large.pGrow(), nullptr);
  EXPECT_EQ(large.nGetCapacity(), 102);

  // A step other than 1 is kept beyond 100 as well: 20 growths of 7 give 140.
  CDynArray stepped(sizeof(int), 7);
  for (int i = 0; i < 20; ++i) ASSERT_NE(stepped.pGrow(), nullptr);
  EXPECT_EQ(stepped.nGetCapacity(), 140);
}

TEST_F(DynArrayTest, AppendGrowsByStepOnlyWhenFull) {
  CDynArray array(sizeof(int), 3);
  AppendAll(array, {1, 2, 3});
  EXPECT_EQ(array.nGetCapacity(), 3);
  AppendAll(array, {4});
  EXPECT_EQ(array.nGetCapacity(), 6);
  EXPECT_EQ(Contents(array), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(DynArrayTest, EveryElementSizeIsCopiedWholeAndAlone) {
  // Ints and pointers take their own copy path: each size keeps its bytes and
  // leaves its neighbours alone, across growth and in every editing operation.
  for (const int nSize : {1, 3, 4, 8, 12, 16, 257}) {
    // With a step of 64, the 70 appends cross one growth, so elements are checked after a move to
    // a larger block too.
    CDynArray array(nSize, 64);
    auto element = [nSize](int nTag) {
      std::vector<unsigned char> bytes(static_cast<size_t>(nSize));
      // Tags start on different bytes, so a misplaced element cannot pass for its neighbour: tag 2
      // starts at 63, tag 3 at 94. Values above 255 wrap.
      for (int i = 0; i < nSize; ++i) bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(nTag * 31 + i + 1);
      return bytes;
    };
    for (int n = 0; n < 70; ++n) ASSERT_TRUE(array.Append(element(n).data()));
    ASSERT_TRUE(array.InsertAt(element(100).data(), 5));
    // The insert has raised the count to 71, so index 69 is the last but one and has a neighbour
    // on each side that a too wide copy would damage.
    array.SetAt(element(101).data(), 69);
    std::vector<int> tags;
    for (int n = 0; n < 70; ++n) tags.push_back(n);
    tags.insert(tags.begin() + 5, 100);
    tags[69] = 101;
    ASSERT_EQ(array.nGetCount(), 71);
    for (int i = 0; i < 71; ++i) {
      const std::vector<unsigned char> expected = element(tags[static_cast<size_t>(i)]);
      ASSERT_EQ(std::memcmp(array.pGetAt(i), expected.data(), static_cast<size_t>(nSize)), 0)
          << "size " << nSize << " index " << i;
    }
  }
}

TEST_F(DynArrayTest, EditingOperationsMoveElements) {
  CDynArray array(sizeof(int), 2);
  AppendAll(array, {1, 2, 3});
  int v = 9;
  ASSERT_TRUE(array.InsertAt(&v, 0));
  v = 8;
  ASSERT_TRUE(array.InsertAt(&v, 2));
  v = 7;
  ASSERT_TRUE(array.InsertAt(&v, array.nGetCount()));  // at the end
  EXPECT_EQ(Contents(array), (std::vector<int>{9, 1, 8, 2, 3, 7}));
  v = 5;
  array.SetAt(&v, 1);
  // The return value is the count left. The array is 9, 5, 8, 2, 3, 7 here, so removing index 0
  // leaves five elements and the 7 moves to index 4, where the next call removes it.
  EXPECT_EQ(array.nRemoveAt(0), 5);
  EXPECT_EQ(array.nRemoveAt(4), 4);
  EXPECT_EQ(Contents(array), (std::vector<int>{5, 8, 2, 3}));
  int nCapacity = array.nGetCapacity();
  EXPECT_EQ(array.DropTail(2), 2);
  EXPECT_EQ(Contents(array), (std::vector<int>{5, 8}));
  EXPECT_EQ(array.nGetCapacity(), nCapacity);  // nothing freed
  // Only two elements are left, so the answer 2 is the number dropped, not the number asked for or
  // the number remaining.
  EXPECT_EQ(array.DropTail(5), 2);             // never below 0
  EXPECT_EQ(array.nGetCount(), 0);
}

TEST_F(DynArrayTest, InsertAtRefusesIndexOutsideArray) {
  CDynArray array(sizeof(int), 2);
  AppendAll(array, {1});
  int v = 2;
  // An index equal to the count is valid and appends; 2 is one beyond that for a single element.
  // InsertAt answers false here, where SetAt and nRemoveAt assert in debug builds.
  EXPECT_FALSE(array.InsertAt(&v, 2));
  EXPECT_FALSE(array.InsertAt(&v, -1));
  EXPECT_EQ(Contents(array), (std::vector<int>{1}));
}

TEST_F(DynArrayTest, ElementTakenFromArrayItselfSurvivesGrowth) {
  CDynArray array(sizeof(int), 1);
  AppendAll(array, {1, 2});
  ASSERT_EQ(array.nGetCount(), array.nGetCapacity());
  ASSERT_TRUE(array.Append(array.pGetAt(0)));
  ASSERT_EQ(array.nGetCount(), array.nGetCapacity());
  // The array is 1, 2, 1 and full. Shifting moves the 2 from index 1 to index 2 and leaves a 1 at
  // its old place, so reading the source pointer after the shift would insert 1 instead of 2.
  ASSERT_TRUE(array.InsertAt(array.pGetAt(1), 0));  // source shifted by the insert
  EXPECT_EQ(Contents(array), (std::vector<int>{2, 1, 2, 1}));
}

TEST_F(DynArrayTest, OwnElementAppendedToAFullArrayIsReadFromTheNewBlockAtEverySize) {
  // Each copy path: the first and the last element appended while full (the
  // block may move; under the address sanitizer it always does).
  for (const int nSize : {1, 4, 8, 12}) {
    CDynArray array(nSize, 1);
    std::vector<unsigned char> bytes(static_cast<size_t>(nSize));
    for (int n = 0; n < 2; ++n) {
      for (int i = 0; i < nSize; ++i) bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(n * 50 + i + 1);
      ASSERT_TRUE(array.Append(bytes.data()));
    }
    ASSERT_EQ(array.nGetCount(), array.nGetCapacity());
    // The step of 1 leaves the array full again after each append, so all three appends have to
    // grow while their source lies inside the array.
    ASSERT_TRUE(array.Append(array.pGetAt(0)));
    ASSERT_TRUE(array.Append(array.pGetAt(2)));
    ASSERT_TRUE(array.Append(array.pGetAt(1)));
    ASSERT_EQ(array.nGetCount(), 5);
    const std::pair<int, int> aCopies[] = {{2, 0}, {3, 0}, {4, 1}};  // index, index copied
    for (const auto &[nIndex, nFrom] : aCopies)
      EXPECT_EQ(std::memcmp(array.pGetAt(nIndex), array.pGetAt(nFrom), static_cast<size_t>(nSize)), 0)
          << "size " << nSize << " index " << nIndex;
    // The two original elements must differ, or the comparisons above would pass whichever element
    // had been copied.
    EXPECT_NE(std::memcmp(array.pGetAt(0), array.pGetAt(1), static_cast<size_t>(nSize)), 0);
  }
}

TEST_F(DynArrayTest, IndexOutsideArrayAssertsInDebugAndChangesNothing) {
  CDynArray array(sizeof(int), 4);
  AppendAll(array, {1, 2});
  int v = 9;
  // In a debug build the statement runs in a child process that dies, leaving this array
  // untouched. With NDEBUG it runs right here, and then the checks at the end prove that the call
  // changed nothing.
  EXPECT_DEBUG_DEATH(array.SetAt(&v, 2), "nIndex");
  EXPECT_DEBUG_DEATH(array.SetAt(&v, -1), "nIndex");
  EXPECT_DEBUG_DEATH(array.nRemoveAt(2), "nIndex");
  EXPECT_DEBUG_DEATH(array.nRemoveAt(-1), "nIndex");
  CDynArray empty(sizeof(int), 4);
  EXPECT_DEBUG_DEATH(empty.nRemoveAt(0), "nIndex");
  EXPECT_EQ(empty.nGetCount(), 0);
  EXPECT_EQ(Contents(array), (std::vector<int>{1, 2}));
}

TEST_F(DynArrayTest, CompactShrinksToCountAndFreesWhenEmpty) {
  CDynArray array(sizeof(int), 10);
  AppendAll(array, {1, 2, 3});
  EXPECT_EQ(array.nCompact(), 3);
  EXPECT_EQ(array.nGetCapacity(), 3);
  EXPECT_EQ(Contents(array), (std::vector<int>{1, 2, 3}));
  // DropTail lowers the count but keeps the block; it takes the following nCompact to give the
  // storage back.
  array.DropTail(3);
  EXPECT_EQ(array.nCompact(), 0);
  EXPECT_EQ(array.nGetCapacity(), 0);
  EXPECT_EQ(array.pGetData(), nullptr);
}

TEST_F(DynArrayTest, InitFillMakesNCopies) {
  CDynArray array(sizeof(int), 4);
  int v = 6;
  ASSERT_TRUE(array.InitFill(&v, 3));
  EXPECT_EQ(Contents(array), (std::vector<int>{6, 6, 6}));
  // InitFill sizes the block to the exact count of 3, not to the growth step of 4.
  EXPECT_EQ(array.nGetCapacity(), 3);
  v = 4;
  ASSERT_TRUE(array.InitFillForward(&v, 2));
  EXPECT_EQ(Contents(array), (std::vector<int>{4, 4}));
  ASSERT_TRUE(array.InitFill(array.pGetAt(0), 5));  // element from the old block
  EXPECT_EQ(Contents(array), (std::vector<int>{4, 4, 4, 4, 4}));
}

// Failed growth used to free the block and zero the array, losing the data.
TEST_F(DynArrayTest, FailedGrowthKeepsBlockElementsAndCapacity) {
  CDynArray array(sizeof(int), 2);
  AppendAll(array, {1, 2});
  void *pBlock = array.pGetData();
  // With 0 the very next allocation fails. The array is full at 2, so both pGrow and Append need
  // one.
  FailAllocationsAfter(0);
  int v = 3;
  EXPECT_EQ(array.pGrow(), nullptr);
  EXPECT_FALSE(array.Append(&v));
  EXPECT_EQ(array.pGetData(), pBlock);
  EXPECT_EQ(array.nGetCapacity(), 2);
  EXPECT_EQ(Contents(array), (std::vector<int>{1, 2}));
  ResetAllocationFailures();
  EXPECT_TRUE(array.Append(&v));
  EXPECT_EQ(Contents(array), (std::vector<int>{1, 2, 3}));
}

TEST_F(DynArrayTest, AppendToEmptyArrayFailsWithoutStorage) {
  CDynArray array(sizeof(int), 2);
  FailAllocationsAfter(0);
  int v = 1;
  EXPECT_FALSE(array.Append(&v));
  EXPECT_EQ(array.nGetCount(), 0);
  EXPECT_EQ(array.pGetData(), nullptr);
}

// InsertAt used to write through null or past the block after failed growth.
TEST_F(DynArrayTest, InsertAtAfterFailedGrowthChangesNothing) {
  CDynArray array(sizeof(int), 3);
  AppendAll(array, {1, 2, 3});
  FailAllocationsAfter(0);
  int v = 9;
  EXPECT_FALSE(array.InsertAt(&v, 1));
  EXPECT_EQ(Contents(array), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(array.nGetCapacity(), 3);

  CDynArray empty(sizeof(int), 3);
  // The switch is still on. Index 0 is valid in an empty array, so this failure comes from the
  // missing first block, not from the index check.
  EXPECT_FALSE(empty.InsertAt(&v, 0));
  EXPECT_EQ(empty.nGetCount(), 0);
}

TEST_F(DynArrayTest, InitFillFailureLeavesArrayEmpty) {
  CDynArray array(sizeof(int), 3);
  AppendAll(array, {1, 2});
  FailAllocationsAfter(0);
  int v = 5;
  // Unlike failed growth, a failed InitFill does not keep the old contents: 1 and 2 are gone and
  // the array is back to having no storage.
  EXPECT_FALSE(array.InitFill(&v, 4));
  EXPECT_EQ(array.nGetCount(), 0);
  EXPECT_EQ(array.nGetCapacity(), 0);
  EXPECT_EQ(array.pGetData(), nullptr);
}

TEST_F(DynArrayTest, CompactFailureKeepsBlockAndCapacity) {
  CDynArray array(sizeof(int), 10);
  AppendAll(array, {1, 2, 3});
  void *pBlock = array.pGetData();
  FailAllocationsAfter(0);
  // The result is the count even when shrinking failed, so it cannot tell a caller whether memory
  // was given back; the capacity of 10 can.
  EXPECT_EQ(array.nCompact(), 3);
  EXPECT_EQ(array.pGetData(), pBlock);
  EXPECT_EQ(array.nGetCapacity(), 10);
  EXPECT_EQ(Contents(array), (std::vector<int>{1, 2, 3}));
}

// Exposes the fields to set up a capacity near the int limit without
// allocating it.
struct CNearLimitArray : CDynArray {
  CNearLimitArray() : CDynArray(1, 10) {
    // The step of 10 would take this capacity 5 past INT_MAX. The count is set equal to it so that
    // Append has to grow before it writes.
    m_nCapacity = INT_MAX - 5;
    m_nCount = m_nCapacity;
  }
  // Clears the invented sizes before the base destructor runs, as no block of that size exists.
  ~CNearLimitArray() override { m_nCapacity = m_nCount = 0; }
};

TEST_F(DynArrayTest, GrowthPastIntMaxFailsWithoutAllocating) {
  CNearLimitArray array;
  unsigned long nBefore = nAllocationCount();
  EXPECT_EQ(array.pGrow(), nullptr);
  char c = 1;
  EXPECT_FALSE(array.Append(&c));
  // An unchanged allocation count shows that the range check refused the growth, rather than a
  // huge request being tried and failing.
  EXPECT_EQ(nAllocationCount(), nBefore);
  EXPECT_EQ(array.nGetCapacity(), INT_MAX - 5);
}

TEST_F(DynArrayTest, TypedArrayHoldsPointers) {
  CTypedArray array(2);
  int a = 1, b = 2;
  ASSERT_TRUE(array.AppendPtr(&a));
  ASSERT_TRUE(array.InsertPtrAt(&b, 0));
  EXPECT_EQ(array.pPtrAt(0), &b);
  array.SetPtrAt(&a, 0);
  EXPECT_EQ(array.pPtrAt(0), &a);
  EXPECT_EQ(array.nGetElementSize(), static_cast<int>(sizeof(void *)));
}

TEST_F(DynArrayTest, RefPtrArrayReleasesFromLastToFirst) {
  std::vector<int> order;
  {
    CRefPtrArray array(2);
    for (int id = 1; id <= 3; ++id) ASSERT_TRUE(array.AppendPtr(pNewCounted(id, &order)));
  }
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

TEST_F(DynArrayTest, ReleaseAllEmptiesArrayAndKeepsSharedElements) {
  std::vector<int> order;
  CRefPtrArray array(2);
  COrderProbe *pShared = pNewCounted(1, &order);
  ASSERT_TRUE(array.AppendAddRef(pShared));  // count 2
  ASSERT_TRUE(array.AppendPtr(pNewCounted(2, &order)));
  // Object 2 had only the array's reference and is destroyed here. Object 1 drops from 2 to 1 and
  // lives until the test releases its own reference.
  EXPECT_EQ(array.nReleaseAll(), 0);
  EXPECT_EQ(array.nGetCount(), 0);
  EXPECT_EQ(order, (std::vector<int>{2}));
  EXPECT_EQ(pShared->nGetRefCount(), 1);
  CRefObject::Release(pShared);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

// With the old growth rule a failed growth dropped the block: the objects
// the array held were never released.
TEST_F(DynArrayTest, RefPtrArrayReleasesItsObjectsAfterFailedGrowth) {
  std::vector<int> order;
  {
    CRefPtrArray array(2);
    ASSERT_TRUE(array.AppendPtr(pNewCounted(1, &order)));
    ASSERT_TRUE(array.AppendPtr(pNewCounted(2, &order)));
    COrderProbe *pExtra = pNewCounted(3, &order);
    FailAllocationsAfter(0);
    EXPECT_FALSE(array.AppendAddRef(pExtra));
    EXPECT_EQ(pExtra->nGetRefCount(), 1);  // no reference added for it
    // When AppendPtr fails, the reference stays with the caller, which must release it as done
    // below or the object leaks.
    EXPECT_FALSE(array.AppendPtr(pExtra));
    ResetAllocationFailures();
    CRefObject::Release(pExtra);
    EXPECT_EQ(order, (std::vector<int>{3}));
  }
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

TEST_F(DynArrayTest, SharedRefPtrArrayIsDeletedWithItsElementsAtLastRelease) {
  std::vector<int> order;
  auto *pArray = new CSharedRefPtrArray(4);
  // The shared array starts with a count of 0, so its creator must call AddRef before handing it
  // around. Two calls here mean that the first release leaves 1 and destroys no element.
  EXPECT_EQ(pArray->nGetKVRefCount(), 0);
  pArray->AddRef();
  pArray->AddRef();
  ASSERT_TRUE(pArray->AppendPtr(pNewCounted(1, &order)));
  ASSERT_TRUE(pArray->AppendPtr(pNewCounted(2, &order)));
  EXPECT_EQ(pArray->nRelease(), 1);
  EXPECT_TRUE(order.empty());
  ReleaseHeldObject(pArray);  // through its CKVUnknown part
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

struct CToken : COrderProbe {
  using COrderProbe::COrderProbe;
  // Declared only in CToken, so the call through pPtrAt compiles only if the list returns its own
  // element class rather than a base pointer.
  int nKind() const { return m_nId * 10; }
};

TEST_F(DynArrayTest, RefPtrListAndItsSharedFormHoldTheirElementClass) {
  std::vector<int> order;
  {
    CRefPtrList<CToken> list(2);
    ASSERT_TRUE(list.AppendPtr(CRefObject::pAddRef(new CToken(1, &order))));
    // Inserting at 0 puts id 2 ahead of id 1, hence the kind of 20 at index 0. Release runs from
    // last to first, so 1 is destroyed before 2.
    ASSERT_TRUE(list.InsertPtrAt(CRefObject::pAddRef(new CToken(2, &order)), 0));
    EXPECT_EQ(list.pPtrAt(0)->nKind(), 20);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  order.clear();
  auto *pShared = new CSharedRefPtrList<CToken>(2);
  pShared->AddRef();
  ASSERT_TRUE(pShared->AppendPtr(CRefObject::pAddRef(new CToken(3, &order))));
  EXPECT_EQ(pShared->nRelease(), 0);
  EXPECT_EQ(order, (std::vector<int>{3}));
}

}  // namespace
}  // namespace rurir
