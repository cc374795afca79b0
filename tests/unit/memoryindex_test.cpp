// Memory indexes over row caches: the strategy a key item gets, both
// strategies against a std::multimap model over random inserts, removals,
// updates, seeks (with and without the owner's key bound) and locates, the
// writes of the data file (a changed key then a delete, the previous values
// a write must carry), empty-key order, NULL and empty text keys, equal
// rows, copies, and builds under allocation failures.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/ErrorStatus.h"
#include "foundation/HashMap.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/MemoryIndex.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/RecordCache.h"
#include "support/FaultSweep.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/ValueEngineTest.h"

namespace rurir {
namespace {

using testing::MakeLaidOutTable;

// The table object an index positions for: a key bound that tests switch.
class CBoundOwner final : public IMemoryIndexOwner {
 public:
  bool bIsKeyBoundActive() override { return m_bActive; }
  const CTypedValue &GetKeyBound() override { return m_bound; }
  IMemoryIndexOwner *pFindOwnerCopy(void *) override { return m_pCopy; }

  bool m_bActive = false;
  CTypedValue m_bound;
  IMemoryIndexOwner *m_pCopy = nullptr;
};

// A key as the tests choose it: NULL, a number (integer keys) or a text.
struct Key {
  bool bNull = true;
  int32_t n = 0;
  std::u16string s;
};

enum class EKind { kInt, kText, kMemo };

// Columns: id, an integer key, a text key, a memo key.
constexpr int kIdItem = 0;
int nItemOf(EKind e) { return e == EKind::kInt ? 1 : e == EKind::kText ? 2 : 3; }

class MemoryIndexTest : public testing::CValueEngineTest {
 protected:
  void SetUp() override {
    CValueEngineTest::SetUp();
    m_table = MakeLaidOutTable(
        {{u"id", kColInt32, 4}, {u"k", kColInt32, 4}, {u"t", kColWideText, 40}, {u"m", kColWideMemo, 8}});
    m_record.reset(new CRecord(&m_recordOwner));
    CErrorStatus status;
    ASSERT_TRUE(m_record->bBuild(m_table.get(), nullptr, nullptr, &status)) << testing::Narrow(testing::ReportOf(status));
    m_cache.reset(new CRecordCache);
  }
  void TearDown() override {
    m_owner.m_bound.Reset();
    m_index.reset();
    m_cache.reset();
    m_record.reset();
    m_table.reset();
    CValueEngineTest::TearDown();
  }

  CItemValueBase *Item(int n) { return m_record->pGetItem(n); }
  static CTypedValue ValueOf(const Key &key, EKind e) {
    CTypedValue v;
    if (key.bNull) {
      v.SetType(e == EKind::kInt ? kHostInt4 : kHostText);
      v.SetFlags(abi::kValueNullFlag);
    } else if (e == EKind::kInt) {
      v.SetInt4(key.n);
    } else {
      v.SetText(key.s.c_str());
    }
    return v;
  }
  // The record's current row holds id and the key in the chosen column.
  void SetRecord(int32_t nId, const Key &key, EKind e) {
    CTypedValue id;
    id.SetInt4(nId);
    ASSERT_TRUE(Item(kIdItem)->bWriteValue(id, 0, nullptr));
    const CTypedValue value = ValueOf(key, e);
    if (e == EKind::kMemo) {
      ASSERT_TRUE(Item(nItemOf(e))->bSetMemoValue(value, nullptr));
    } else {
      ASSERT_TRUE(Item(nItemOf(e))->bWriteValue(value, 0, nullptr));
    }
  }
  int32_t nAddRow(int32_t nId, const Key &key, EKind e) {
    SetRecord(nId, key, e);
    return static_cast<int32_t>(m_cache->nAdd(m_record->pGetCurrentRow(), nullptr));
  }
  RowDataPtr LoadRow(int32_t n) {
    RowDataPtr row(new CRowData);
    EXPECT_TRUE(m_cache->bLoadRow(*row, n, nullptr));
    return row;
  }
  CCachedResultIndex &MakeIndex(EKind e) {
    m_index.reset(new CCachedResultIndex(m_cache.get(), Item(nItemOf(e)), &m_owner));
    CErrorStatus status;
    EXPECT_TRUE(m_index->bCreateIndex(&status)) << testing::Narrow(testing::ReportOf(status));
    return *m_index;
  }
  // The rows in index order, walked from the first.
  std::vector<int32_t> Walk(CCachedResultIndex &index) {
    std::vector<int32_t> rows;
    int32_t nRow = -1;
    for (index.nSeek(kSeekFirst, 1, &nRow, nullptr, nullptr); nRow >= 0;
         index.nSeek(kSeekForward, 1, &nRow, nullptr, nullptr))
      rows.push_back(nRow);
    return rows;
  }

  testing::CTestDriverServices m_services;
  testing::CPlainRecordOwner m_recordOwner;
  CBoundOwner m_owner;
  RefPtr<CTableDesc> m_table;
  RecordPtr m_record;
  RefPtr<CRecordCache> m_cache;
  CachedResultIndexPtr m_index;
};

Key Null() { return Key{}; }
Key Int(int32_t n) { return Key{false, n, u""}; }
Key Text(const char16_t *psz) { return Key{false, 0, psz}; }

TEST_F(MemoryIndexTest, MemoKeysGetTheSortedArrayAndOtherKeysTheTree) {
  nAddRow(0, Int(1), EKind::kInt);
  for (EKind e : {EKind::kInt, EKind::kText, EKind::kMemo}) {
    CCachedResultIndex &index = MakeIndex(e);
    const bool bSorted = dynamic_cast<CMemoryIndexSorted *>(index.pGetIndex()) != nullptr;
    EXPECT_EQ(bSorted, e == EKind::kMemo);
    EXPECT_EQ(index.pGetIndex()->nGetCount(), 1);
  }
}

// ---- The model ----

// The order of one strategy: the tree's sort keys put NULL first and the
// empty text after it, then values; equal keys by their row-number bytes.
// The sorted array's memo keys: NULL and empty are one empty key, texts by
// code unit, equal keys in arrival order.
struct ModelKey {
  int nClass;  // 0 NULL (tree), 1 empty, 2 value
  int32_t n;
  std::u16string s;
  bool operator<(const ModelKey &o) const {
    if (nClass != o.nClass) return nClass < o.nClass;
    if (n != o.n) return n < o.n;
    return s < o.s;  // std::u16string compares by code unit, shorter first
  }
  bool operator==(const ModelKey &o) const { return nClass == o.nClass && n == o.n && s == o.s; }
};

ModelKey ModelOf(const Key &key, EKind e) {
  if (e == EKind::kMemo) return key.bNull || key.s.empty() ? ModelKey{1, 0, u""} : ModelKey{2, 0, key.s};
  if (key.bNull) return ModelKey{0, 0, u""};
  if (e == EKind::kInt) return ModelKey{2, key.n, u""};
  return ModelKey{key.s.empty() ? 1 : 2, 0, key.s};
}

using RowBytes = std::array<uint8_t, 4>;
RowBytes BytesOf(int32_t n) {
  const uint32_t u = uint32_t(n);
  return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}

// Each strategy's expected state: the entries in order, and its cursor (the
// tree's remembered pair, the array's index and removed flag).
class CIndexModel {
 public:
  explicit CIndexModel(bool bTree) : m_bTree(bTree) {}

  void Add(const ModelKey &key, int32_t nRow) {
    auto it = m_entries.emplace(std::make_pair(key, m_bTree ? BytesOf(nRow) : RowBytes{}), nRow);
    const int nAt = int(std::distance(m_entries.begin(), it));
    if (!m_bTree && m_nCurrent >= 0 && nAt <= m_nCurrent) ++m_nCurrent;
  }
  void Remove(int32_t nRow) {
    const int nAt = nIndexOf(nRow);
    if (nAt < 0) return;
    auto it = m_entries.begin();
    std::advance(it, nAt);
    m_entries.erase(it);
    if (m_bTree) {
      if (m_entries.empty()) m_eTree = ETree::kNowhere;
    } else if (nAt < m_nCurrent) {
      --m_nCurrent;
    } else if (nAt == m_nCurrent) {
      m_bRemoved = true;
    }
  }
  int nSize() const { return int(m_entries.size()); }
  // The tree's cursor as an index (size: the end), -1 when nowhere. Its
  // use settles it on the pair it finds (the tree re-seeks a cursor whose
  // pair went only when next used).
  int nTreeIndex() {
    if (m_eTree == ETree::kNowhere) return -1;
    if (m_eTree == ETree::kAtEnd) return nSize();
    const int n = int(std::distance(m_entries.begin(), m_entries.lower_bound(m_treePair)));
    SetCursor(n);
    return n;
  }
  int nCursor() { return m_bTree ? nTreeIndex() : m_nCurrent; }
  void SetCursor(int n) {
    if (!m_bTree) {
      m_nCurrent = n;
      m_bRemoved = false;
      return;
    }
    if (n >= nSize()) {
      m_eTree = ETree::kAtEnd;
      return;
    }
    auto it = m_entries.begin();
    std::advance(it, n);
    m_treePair = it->first;
    m_eTree = ETree::kOnPair;
  }
  int32_t nRowAt(int n) const {
    if (n < 0 || n >= nSize()) return -1;
    auto it = m_entries.begin();
    std::advance(it, n);
    return it->second;
  }
  int32_t nCurrentRow() {
    if (!m_bTree && m_bRemoved) return -1;
    return nRowAt(nCursor());
  }
  int nPosition() {
    const int n = nCursor();
    return n < 0 ? 0 : n;
  }
  // First entry whose key is at or above (bUpper: above) the key.
  int nBound(const ModelKey &key, bool bUpper) const {
    int n = 0;
    for (const auto &[pair, row] : m_entries) {
      if (bUpper ? key < pair.first : !(pair.first < key)) break;
      ++n;
    }
    return n;
  }
  int32_t nSeek(int32_t nKind, int32_t nCount, const std::optional<ModelKey> &bound) {
    if (m_entries.empty()) return -1;
    int64_t nTarget = -1;
    if (nKind == kSeekFirst || nKind == kSeekLast) {
      int nStart = nKind == kSeekFirst ? 0 : nSize() - 1;
      if (bound) nStart = nKind == kSeekFirst ? nBound(*bound, false) : nBound(*bound, true) - 1;
      nTarget = nKind == kSeekFirst ? int64_t(nStart) + nCount - 1 : int64_t(nStart) - nCount + 1;
      if (bound && (nStart < 0 || nStart >= nSize())) nTarget = -1;
    } else if (nKind == kSeekForward || nKind == kSeekBackward) {
      const int nFrom = nCursor();
      if (nFrom < 0) return -1;
      nTarget = nKind == kSeekForward ? int64_t(nFrom) + nCount : int64_t(nFrom) - nCount;
    } else {
      return nCurrentRow();
    }
    if (nTarget < 0 || nTarget >= nSize()) return -1;
    SetCursor(int(nTarget));
    return nRowAt(int(nTarget));
  }
  // Locate by value: the tree on the key's first row (no row equals the
  // record's), the array on its last; else where the key would go.
  bool bLocateValue(const ModelKey &key) {
    const int nLow = nBound(key, false);
    const int nHigh = nBound(key, true);
    const bool bFound = nHigh > nLow;
    SetCursor(bFound ? (m_bTree ? nLow : nHigh - 1) : nHigh);
    return bFound;
  }
  bool bLocateRow(int32_t nRow) {
    const int n = nIndexOf(nRow);
    if (n >= 0) SetCursor(n);
    return n >= 0;
  }
  std::vector<int32_t> Rows() const {
    std::vector<int32_t> rows;
    for (const auto &[pair, row] : m_entries) rows.push_back(row);
    return rows;
  }

 private:
  int nIndexOf(int32_t nRow) const {
    int n = 0;
    for (const auto &[pair, row] : m_entries) {
      if (row == nRow) return n;
      ++n;
    }
    return -1;
  }
  enum class ETree { kNowhere, kOnPair, kAtEnd };
  bool m_bTree;
  std::multimap<std::pair<ModelKey, RowBytes>, int32_t> m_entries;
  ETree m_eTree = ETree::kNowhere;
  std::pair<ModelKey, RowBytes> m_treePair;
  int m_nCurrent = -1;
  bool m_bRemoved = false;
};

// An empty memo on a column that takes NULL is stored as NULL.
Key RandomKey(std::mt19937 &random, EKind e) {
  static const char16_t *const kaTexts[] = {u"", u"a", u"ab", u"abc", u"b", u"ba", u"\u00e9", u"\u4e2d",
                                            u"z", u"zzzzzzzzzz"};
  const unsigned n = random() % 12;
  if (n == 0) return Null();
  if (e == EKind::kInt) return Int(int32_t(random() % 9) - 4);
  if (e == EKind::kMemo && n % 10 == 0) return Null();
  return Text(kaTexts[n % 10]);
}

TEST_F(MemoryIndexTest, BothStrategiesFollowAMultimapModelThroughRandomChanges) {
  for (EKind e : {EKind::kInt, EKind::kText, EKind::kMemo}) {
    for (unsigned nSeed : {1u, 2u, 3u}) {
      SCOPED_TRACE(::testing::Message() << "key kind " << int(e) << " seed " << nSeed);
      m_cache.reset(new CRecordCache);
      std::mt19937 random(nSeed);
      const bool bTree = e != EKind::kMemo;
      CIndexModel model(bTree);
      std::map<int32_t, Key> live;
      // Rows before the build, some of them deleted, others after it.
      for (int i = 0; i < 40; ++i) {
        const Key key = RandomKey(random, e);
        const int32_t nRow = nAddRow(i, key, e);
        ASSERT_EQ(nRow, i);
        if (i % 7 == 3) {
          m_cache->SetState(nRow, kRowDeleted);
        } else {
          live[nRow] = key;
          model.Add(ModelOf(key, e), nRow);
        }
      }
      CCachedResultIndex &index = MakeIndex(e);
      ASSERT_TRUE(index.pGetIndex());
      EXPECT_EQ(Walk(index), model.Rows());
      model.nSeek(kSeekLast, 1, std::nullopt);  // where the walk ends
      for (int nStep = 0; nStep < 400; ++nStep) {
        SCOPED_TRACE(::testing::Message() << "step " << nStep);
        CErrorStatus status;
        const unsigned nOp = random() % 10;
        SCOPED_TRACE(::testing::Message() << "operation " << nOp);
        if (nOp == 0 || (nOp == 1 && live.size() < 5)) {
          // An insert.
          const Key key = RandomKey(random, e);
          const int32_t nRow = nAddRow(1000 + nStep, key, e);
          ASSERT_TRUE(index.OnRowWrite(kRowEventAdded, nRow, nullptr, &status));
          live[nRow] = key;
          model.Add(ModelOf(key, e), nRow);
        } else if (nOp == 1) {
          // A delete, with and without the previous values.
          auto it = live.begin();
          std::advance(it, random() % live.size());
          const int32_t nRow = it->first;
          RowDataPtr previous = LoadRow(nRow);
          m_cache->SetState(nRow, kRowDeleted);
          ASSERT_TRUE(index.OnRowWrite(kRowEventDeleted, nRow, nStep % 2 ? previous.get() : nullptr, &status));
          live.erase(it);
          model.Remove(nRow);
        } else if (nOp == 2) {
          // An update: the cache holds the written row before the index hears of it.
          auto it = live.begin();
          std::advance(it, random() % live.size());
          const int32_t nRow = it->first;
          RowDataPtr previous = LoadRow(nRow);
          const Key key = RandomKey(random, e);
          SetRecord(2000 + nStep, key, e);
          ASSERT_TRUE(m_cache->bSetRowAt(nRow, m_record->pGetCurrentRow(), nullptr));
          ASSERT_TRUE(index.OnRowWrite(kRowEventModified, nRow, previous.get(), &status))
              << testing::Narrow(testing::ReportOf(status));
          const bool bSame = bKeyValuesEqual(ValueOf(it->second, e), ValueOf(key, e));
          if (!bSame) {
            model.Remove(nRow);
            model.Add(ModelOf(key, e), nRow);
          }
          it->second = key;
        } else if (nOp <= 6) {
          // A seek of any kind, with or without the bound.
          const int32_t nKind = int32_t(random() % 5);
          const int32_t nCount = int32_t(random() % 4);
          std::optional<ModelKey> bound;
          m_owner.m_bActive = random() % 3 == 0;
          if (m_owner.m_bActive) {
            const Key key = RandomKey(random, e);
            m_owner.m_bound = ValueOf(key, e);
            bound = ModelOf(key, e);
          }
          int32_t nRow = -2;
          ASSERT_EQ(index.nSeek(nKind, nCount, &nRow, nullptr, &status), 1);
          const int32_t nExpected = model.nSeek(nKind, nCount, bound);
          m_owner.m_bActive = false;
          ASSERT_EQ(nRow, nExpected) << "kind " << nKind << " count " << nCount << (bound ? " bound" : "");
        } else if (nOp == 7) {
          // A locate of the key item's value (the record holds no cached row).
          const Key key = RandomKey(random, e);
          SetRecord(-1, key, e);
          bool bFound = false;
          ASSERT_TRUE(index.bLocateRow(-1, 3, &bFound, &status));
          EXPECT_EQ(bFound, model.bLocateValue(ModelOf(key, e)));
        } else if (nOp == 8 && !live.empty()) {
          auto it = live.begin();
          std::advance(it, random() % live.size());
          bool bFound = false;
          ASSERT_TRUE(index.bLocateRow(it->first, 0, &bFound, &status));
          EXPECT_TRUE(bFound);
          model.bLocateRow(it->first);
        }
        ASSERT_EQ(index.nGetCurrentRow(), model.nCurrentRow());
        ASSERT_EQ(index.nGetPosition(), model.nPosition());
        ASSERT_EQ(index.pGetIndex()->nGetCount(), model.nSize());
      }
      EXPECT_EQ(Walk(index), model.Rows());
      if (auto *pTree = dynamic_cast<CMemoryIndexTree *>(index.pGetIndex())) {
        EXPECT_EQ(pTree->pszCheckTree(), nullptr);
      }
    }
  }
}

// ---- Writes ----

// An update changes the row's key and a delete follows: the update takes the
// old key from the values the write carries (before, it read the cache, which
// holds the new row already, so the row stayed under its old key and the
// delete missed it).
TEST_F(MemoryIndexTest, AChangedKeyMovesTheRowAndALaterDeleteTakesItOut) {
  for (EKind e : {EKind::kInt, EKind::kMemo}) {
    SCOPED_TRACE(int(e));
    m_cache.reset(new CRecordCache);
    const Key a = e == EKind::kInt ? Int(1) : Text(u"a");
    const Key m = e == EKind::kInt ? Int(5) : Text(u"m");
    const Key z = e == EKind::kInt ? Int(9) : Text(u"z");
    nAddRow(0, a, e);
    nAddRow(1, m, e);
    nAddRow(2, z, e);
    CCachedResultIndex &index = MakeIndex(e);
    ASSERT_EQ(Walk(index), (std::vector<int32_t>{0, 1, 2}));

    RowDataPtr previous = LoadRow(0);
    SetRecord(10, Key(e == EKind::kInt ? Int(7) : Text(u"q")), e);
    ASSERT_TRUE(m_cache->bSetRowAt(0, m_record->pGetCurrentRow(), nullptr));
    ASSERT_TRUE(index.OnRowWrite(kRowEventModified, 0, previous.get(), nullptr));
    EXPECT_EQ(Walk(index), (std::vector<int32_t>{1, 0, 2}));

    m_cache->SetState(0, kRowDeleted);
    ASSERT_TRUE(index.OnRowWrite(kRowEventDeleted, 0, nullptr, nullptr));
    EXPECT_EQ(Walk(index), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(index.pGetIndex()->nGetCount(), 2);

    // An update that keeps the key leaves the index as it is.
    index.nSeek(kSeekLast, 1, nullptr, nullptr, nullptr);
    previous = LoadRow(1);
    SetRecord(11, m, e);
    ASSERT_TRUE(m_cache->bSetRowAt(1, m_record->pGetCurrentRow(), nullptr));
    ASSERT_TRUE(index.OnRowWrite(kRowEventModified, 1, previous.get(), nullptr));
    EXPECT_EQ(index.nGetCurrentRow(), 2);
    EXPECT_EQ(Walk(index), (std::vector<int32_t>{1, 2}));
  }
}

TEST_F(MemoryIndexTest, AnUpdateWithoutItsPreviousValuesIsRefused) {
  nAddRow(0, Int(1), EKind::kInt);
  CCachedResultIndex &index = MakeIndex(EKind::kInt);
  CErrorStatus status;
  EXPECT_FALSE(index.OnRowWrite(kRowEventModified, 0, nullptr, &status));
  EXPECT_EQ(status.nGetErrorId(), kRecordErrorInternal);
  EXPECT_NE(testing::Narrow(testing::ReportOf(status)).find("232.1"), std::string::npos)
      << testing::Narrow(testing::ReportOf(status));
  EXPECT_EQ(Walk(index), (std::vector<int32_t>{0}));
}

// Rows with an empty memo key lead in arrival order; removing one keeps the
// boundary in step (before, the next empty key went in behind a text key).
TEST_F(MemoryIndexTest, EmptyMemoKeysLeadInArrivalOrderAcrossRemovals) {
  nAddRow(0, Text(u""), EKind::kMemo);
  nAddRow(1, Text(u"x"), EKind::kMemo);
  nAddRow(2, Null(), EKind::kMemo);
  nAddRow(3, Text(u"b"), EKind::kMemo);
  CCachedResultIndex &index = MakeIndex(EKind::kMemo);
  auto *pSorted = dynamic_cast<CMemoryIndexSorted *>(index.pGetIndex());
  ASSERT_TRUE(pSorted);
  EXPECT_EQ(Walk(index), (std::vector<int32_t>{0, 2, 3, 1}));
  EXPECT_EQ(pSorted->nGetEmptyKeyPosition(), 1);

  m_cache->SetState(0, kRowDeleted);
  ASSERT_TRUE(index.OnRowWrite(kRowEventDeleted, 0, nullptr, nullptr));
  EXPECT_EQ(pSorted->nGetEmptyKeyPosition(), 0);
  const int32_t nRow = nAddRow(4, Text(u""), EKind::kMemo);
  ASSERT_TRUE(index.OnRowWrite(kRowEventAdded, nRow, nullptr, nullptr));
  EXPECT_EQ(Walk(index), (std::vector<int32_t>{2, 4, 3, 1}));
}

// ---- Seeks ----

// The tree keeps equal keys by their row-number bytes (row 256 before row 2),
// the array in arrival order; a bound starts both at the first key at or
// above it and ends them at the last at or below it.
TEST_F(MemoryIndexTest, SeeksByKindCountAndBound) {
  struct Case {
    EKind e;
    int32_t nKind;
    int32_t nCount;
    std::optional<Key> bound;
    int32_t nExpected;
  };
  // Keys (rows 0..3, then row 256): 5, 3, 5, 8, 5.
  for (EKind e : {EKind::kInt, EKind::kMemo}) {
    m_cache.reset(new CRecordCache);
    auto K = [e](int n) { return e == EKind::kInt ? Int(n) : Text(std::u16string(1, char16_t(u'0' + n)).c_str()); };
    nAddRow(0, K(5), e);
    nAddRow(1, K(3), e);
    nAddRow(2, K(5), e);
    nAddRow(3, K(8), e);
    for (int i = 4; i < 256; ++i) {
      nAddRow(i, K(9), e);
      m_cache->SetState(i, kRowDeleted);
    }
    ASSERT_EQ(nAddRow(256, K(5), e), 256);
    CCachedResultIndex &index = MakeIndex(e);
    const bool bTree = e == EKind::kInt;
    const std::vector<int32_t> order = bTree ? std::vector<int32_t>{1, 0, 256, 2, 3} : std::vector<int32_t>{1, 0, 2, 256, 3};
    EXPECT_EQ(Walk(index), order);
    const Case cases[] = {
        {e, kSeekFirst, 1, std::nullopt, order[0]},
        {e, kSeekFirst, 3, std::nullopt, order[2]},
        {e, kSeekFirst, 6, std::nullopt, -1},
        {e, kSeekLast, 2, std::nullopt, order[3]},
        {e, kSeekFirst, 1, K(5), order[1]},
        {e, kSeekFirst, 1, K(4), order[1]},
        {e, kSeekFirst, 2, K(6), -1},
        {e, kSeekFirst, 1, K(9), -1},
        {e, kSeekLast, 1, K(5), order[3]},
        {e, kSeekLast, 1, K(6), order[3]},
        {e, kSeekLast, 1, K(2), -1},
        {e, kSeekLast, 4, K(5), order[0]},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message() << "strategy " << (bTree ? "tree" : "sorted") << " kind " << c.nKind
                                        << " count " << c.nCount << (c.bound ? " bound" : ""));
      m_owner.m_bActive = false;
      index.nSeek(kSeekFirst, 5, nullptr, nullptr, nullptr);
      m_owner.m_bActive = c.bound.has_value();
      if (c.bound) m_owner.m_bound = ValueOf(*c.bound, e);
      int32_t nRow = -2;
      EXPECT_EQ(index.nSeek(c.nKind, c.nCount, &nRow, nullptr, nullptr), 1);
      EXPECT_EQ(nRow, c.nExpected);
      // A move that cannot be made leaves the position.
      if (c.nExpected < 0) EXPECT_EQ(index.nGetCurrentRow(), order[4]);
    }
    m_owner.m_bActive = false;
  }
}

TEST_F(MemoryIndexTest, ASeekOnTwoRowsWithCountThreeAnswersNoRow) {
  for (EKind e : {EKind::kInt, EKind::kMemo}) {
    m_cache.reset(new CRecordCache);
    nAddRow(0, Int(1), e == EKind::kInt ? e : EKind::kMemo);
    nAddRow(1, e == EKind::kInt ? Int(2) : Text(u"b"), e);
    CCachedResultIndex &index = MakeIndex(e);
    int32_t nRow = 0;
    EXPECT_EQ(index.nSeek(kSeekFirst, 3, &nRow, nullptr, nullptr), 1);
    EXPECT_EQ(nRow, -1);
    EXPECT_EQ(index.nSeek(kSeekFirst, 2, &nRow, nullptr, nullptr), 1);
    EXPECT_EQ(nRow, 1);
    EXPECT_EQ(index.nGetPosition(), 1);
  }
}

// NULL and empty texts each form one key, whatever longer key was built
// before them in the same buffer; NULL comes first.
TEST_F(MemoryIndexTest, NullAndEmptyTextKeysEachFormOneKey) {
  nAddRow(0, Text(u"zzzzzzzz"), EKind::kText);
  nAddRow(1, Text(u""), EKind::kText);
  nAddRow(2, Null(), EKind::kText);
  nAddRow(3, Text(u"yyyyyyy"), EKind::kText);
  nAddRow(4, Text(u""), EKind::kText);
  nAddRow(5, Null(), EKind::kText);
  CCachedResultIndex &index = MakeIndex(EKind::kText);
  EXPECT_EQ(Walk(index), (std::vector<int32_t>{2, 5, 1, 4, 3, 0}));
  m_owner.m_bActive = true;
  m_owner.m_bound = ValueOf(Text(u""), EKind::kText);
  int32_t nRow = -2;
  index.nSeek(kSeekLast, 1, &nRow, nullptr, nullptr);
  EXPECT_EQ(nRow, 4) << "the last empty text";
  m_owner.m_bound = ValueOf(Null(), EKind::kText);
  index.nSeek(kSeekLast, 1, &nRow, nullptr, nullptr);
  EXPECT_EQ(nRow, 5) << "the last NULL";
  EXPECT_TRUE(m_owner.m_bound.bIsNull()) << "the bound's key is built from a copy";
  EXPECT_EQ(m_owner.m_bound.nGetType(), kHostText);
  m_owner.m_bActive = false;
  SetRecord(-1, Text(u""), EKind::kText);
  bool bFound = false;
  ASSERT_TRUE(index.bLocateRow(-1, 0, &bFound, nullptr));
  EXPECT_TRUE(bFound);
  EXPECT_EQ(index.nGetCurrentRow(), 1);
}

// The equal count: rows before the one reached under the same key whose
// cached data equal its own.
TEST_F(MemoryIndexTest, EqualCountCountsIdenticalRowsBeforeTheOneReached) {
  for (EKind e : {EKind::kInt, EKind::kMemo}) {
    m_cache.reset(new CRecordCache);
    const Key k = e == EKind::kInt ? Int(4) : Text(u"k");
    const Key other = e == EKind::kInt ? Int(6) : Text(u"o");
    nAddRow(7, k, e);
    nAddRow(7, k, e);
    nAddRow(8, k, e);
    nAddRow(7, k, e);
    nAddRow(7, other, e);
    CCachedResultIndex &index = MakeIndex(e);
    int32_t nRow = -1;
    int32_t nEqual = -1;
    ASSERT_EQ(index.nSeek(kSeekFirst, 4, &nRow, &nEqual, nullptr), 1);
    EXPECT_EQ(nRow, 3);
    EXPECT_EQ(nEqual, 2) << "rows 0 and 1, not row 2 (another id) nor row 4 (another key)";
    EXPECT_EQ(index.nGetCurrentRow(), 3) << "the count leaves the cursor where it was";
    ASSERT_EQ(index.nSeek(kSeekLast, 1, &nRow, &nEqual, nullptr), 1);
    EXPECT_EQ(nEqual, 0);
  }
}

// Locating by value among equal keys, the tree takes the row the record
// holds, within count steps.
TEST_F(MemoryIndexTest, TreeLocateTakesTheRecordsRowAmongEqualKeys) {
  for (int i = 0; i < 4; ++i) nAddRow(i, Int(3), EKind::kInt);
  CCachedResultIndex &index = MakeIndex(EKind::kInt);
  SetRecord(2, Int(3), EKind::kInt);
  bool bFound = false;
  ASSERT_TRUE(index.bLocateRow(-1, 3, &bFound, nullptr));
  EXPECT_TRUE(bFound);
  EXPECT_EQ(index.nGetCurrentRow(), 2);
  EXPECT_EQ(index.nGetPosition(), 2);
  ASSERT_TRUE(index.bLocateRow(-1, 1, &bFound, nullptr));
  EXPECT_EQ(index.nGetCurrentRow(), 0) << "beyond count steps: the key's first row";
}

TEST_F(MemoryIndexTest, WithoutAnIndexTheForwardersAnswerNothing) {
  CCachedResultIndex index(m_cache.get(), Item(1), &m_owner);
  int32_t nRow = 5;
  EXPECT_EQ(index.nSeek(kSeekFirst, 1, &nRow, nullptr, nullptr), 0);
  EXPECT_EQ(nRow, -1);
  EXPECT_EQ(index.nGetCurrentRow(), -1);
  EXPECT_EQ(index.nGetPosition(), 0);
  EXPECT_FALSE(index.bLocateRow(-1, 0, nullptr, nullptr));
  EXPECT_TRUE(index.OnRowWrite(kRowEventAdded, 0, nullptr, nullptr));
}

// ---- Copies and failures ----

TEST_F(MemoryIndexTest, ACopyIndexesCopiedRowsAtTheSameRowForTheOwnersCopy) {
  for (EKind e : {EKind::kInt, EKind::kMemo}) {
    m_cache.reset(new CRecordCache);
    for (int i = 0; i < 6; ++i) nAddRow(i, e == EKind::kInt ? Int(5 - i) : Text(std::u16string(1, char16_t(u'f' - i)).c_str()), e);
    CCachedResultIndex &index = MakeIndex(e);
    index.nSeek(kSeekFirst, 3, nullptr, nullptr, nullptr);
    CBoundOwner ownerCopy;
    m_owner.m_pCopy = &ownerCopy;
    CHashMap map(17);
    // The table object's copy copies its record first: the key item's copy
    // is the record copy's.
    RecordPtr recordCopy(m_record->pClone(&map));
    ASSERT_TRUE(recordCopy);

    CachedResultIndexPtr copy(index.pClone(&map));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->pGetCache(), index.pGetCache());
    EXPECT_EQ(copy->pGetOwner(), &ownerCopy);
    EXPECT_EQ(copy->nGetCurrentRow(), index.nGetCurrentRow());
    EXPECT_EQ(Walk(*copy), Walk(index));
    EXPECT_EQ(pFindClone(&map, &index), copy.get());
    EXPECT_EQ(copy->pGetKeyItem()->pGetRecord(), recordCopy.get());
    m_owner.m_pCopy = nullptr;
  }
}

TEST_F(MemoryIndexTest, AFailedBuildLeavesNoIndexAndLeaksNothing) {
  for (EKind e : {EKind::kInt, EKind::kMemo}) {
    SCOPED_TRACE(int(e));
    m_cache.reset(new CRecordCache);
    for (int i = 0; i < 80; ++i) nAddRow(i, e == EKind::kInt ? Int(i % 7) : Text(i % 5 ? u"text" : u""), e);
    testing::nSweepFaults<testing::ModuleAllocationFaults>([&](auto &run) {
      CachedResultIndexPtr index(new CCachedResultIndex(m_cache.get(), Item(nItemOf(e)), &m_owner));
      CErrorStatus status;
      const bool bDone = run.Armed([&] { return index->bCreateIndex(&status); });
      if (!bDone) {
        EXPECT_FALSE(status.bIsEmpty()) << "a failure tells why";
        EXPECT_EQ(index->pGetIndex(), nullptr);
        EXPECT_EQ(index->nGetCurrentRow(), -1);
        return false;
      }
      EXPECT_EQ(index->pGetIndex()->nGetCount(), 80);
      EXPECT_EQ(Walk(*index).size(), 80u);
      return true;
    });
  }
}

}  // namespace
}  // namespace rurir
