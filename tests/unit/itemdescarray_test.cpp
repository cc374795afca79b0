// The shared array of column descriptions: references taken only for stored
// elements, released last to first, and copies that stop at the first
// element they cannot store.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/DynArray.h"
#include "support/FaultSweep.h"
#include "support/HostBlockTest.h"
#include "support/TestDescriptions.h"

namespace rurir {
namespace {

using testing::ColumnPtr;
using testing::MakeColumn;

// Records the order of its deletion.
class COrderedColumn : public CColumnDesc {
 public:
  COrderedColumn(std::vector<int> *pOrder, int n) : m_pOrder(pOrder), m_n(n) {}

 protected:
  ~COrderedColumn() override { m_pOrder->push_back(m_n); }

 private:
  // Not owned: the destructor writes through it, so the vector must outlive each column.
  std::vector<int> *m_pOrder;
  int m_n;
};

class ItemDescArray : public testing::CHostBlockTest {};

TEST_F(ItemDescArray, ReleasesLastToFirst) {
  std::vector<int> order;
  {
    CItemDescArray array(1);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(array.AppendAddRef(new COrderedColumn(&order, i)));
    // The array now holds 9, 0, 1, 2 and has the only reference to each, so a removal deletes at
    // once.
    ASSERT_TRUE(array.InsertAddRefAt(new COrderedColumn(&order, 9), 0));
    EXPECT_EQ(array.pPtrAt(0)->nGetInterfaceVersion(), abi::kColumnDescInterfaceVersion);
    array.RemoveReleaseAt(2);  // element 1
    EXPECT_EQ(order, (std::vector<int>{1}));
  }
  // Leaving the block released the remaining 9, 0, 2 from the back, which adds 2, 0, 9 after the
  // earlier 1.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0, 9}));
}

TEST_F(ItemDescArray, ReferencesOnlyForStoredElements) {
  std::vector<ColumnPtr> columns;
  for (int i = 0; i < 25; ++i) columns.push_back(MakeColumn(u"c", kColInt32, 4));
  CItemDescArray source(20);
  for (auto &p : columns) ASSERT_TRUE(source.AppendAddRef(p.get()));
  testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
    // Made anew in each run: its destruction gives back what it took, so the next run starts at 2
    // references per column.
    CItemDescArray target(20);
    ColumnPtr pOld = MakeColumn(u"old", kColInt32, 4);
    target.AppendAddRef(pOld.get());
    const bool bAll = run.Armed([&] { return target.CopyFrom(source); });
    EXPECT_EQ(pOld->nGetInterfaceRefs(), 1) << "own elements are released first";
    for (int i = 0; i < 25; ++i) {
      const bool bStored = i < target.nGetCount();
      // The vector and the source hold one each. A copy stopped after 10 elements leaves 3 on
      // columns 0 to 9 and 2 on the rest.
      EXPECT_EQ(columns[i]->nGetInterfaceRefs(), bStored ? 3 : 2) << i;
      if (bStored) {
        EXPECT_EQ(target.pPtrAt(i), columns[i].get());
      }
    }
    // A partial copy has to report failure.
    EXPECT_EQ(target.nGetCount() == 25, bAll);
    return bAll;
  });
  // The source is still alive here, hence 2 and not 1.
  for (auto &p : columns) EXPECT_EQ(p->nGetInterfaceRefs(), 2);
}

}  // namespace
}  // namespace rurir
