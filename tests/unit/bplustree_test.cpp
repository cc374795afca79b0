// B+-tree: checked against a std::multimap model over long random sequences,
// with the tree's invariants verified after every operation; value lists and
// nested trees, the cursor around inserts and removals, bulk load, allocation
// failures.
#include "foundation/BPlusTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/Memory.h"

using rurir::CBTree;
using rurir::SBTreeStats;
namespace pt = rurir::platform::testing;

namespace {

// Wraps memcmp so its address fits the compare parameter of bInit. Bytes compare as unsigned, so
// 0x80 sorts after 0x7F whatever the signedness of char, which the big-endian keys below depend
// on.
int MemCompare(const void *pA, const void *pB, size_t n) { return std::memcmp(pA, pB, n); }

// Big-endian bytes, so that memcmp order is numeric order.
std::string Encode(uint32_t n, size_t nBytes) {
  // Only the low nBytes bytes of n survive: 300 in one byte becomes 0x2C and would collide with
  // 44, so a caller's range must fit the width. Widths above four get leading zeros; the i < 4
  // test also keeps the shift below 32 bits, beyond which it is undefined. A width of 0 gives an
  // empty string.
  std::string s(nBytes, '\0');
  for (size_t i = 0; i < nBytes; ++i) s[nBytes - 1 - i] = static_cast<char>(i < 4 ? (n >> (8 * i)) & 0xFF : 0);
  return s;
}

// Null turns into an empty string, so a missing key or value shows up as a failed comparison
// rather than a crash.
std::string Bytes(const void *p, size_t n) { return p ? std::string(static_cast<const char *>(p), n) : std::string(); }

// The model: values of a key kept in data order, as the tree keeps them.
class CModel {
public:
  using Map = std::multimap<std::string, std::string>;
  using It = Map::const_iterator;

  // A multimap keeps equal keys in insertion order, so data order has to be made by hand: the hint
  // places the new pair just before the first larger value. With 1 and 3 stored under a key, 2
  // goes in at the hint on 3. An equal pair is refused, and since a set passes empty data, its
  // second insert of a key is refused the same way.
  bool bInsert(const std::string &k, const std::string &d) {
    auto [a, b] = m_Map.equal_range(k);
    for (auto it = a; it != b; ++it) {
      if (it->second == d) return false;
      if (it->second > d) {
        m_Map.emplace_hint(it, k, d);
        return true;
      }
    }
    m_Map.emplace_hint(b, k, d);
    return true;
  }
  // A null pd takes every value of the key, otherwise just the one pair goes. The answer is false
  // when nothing matched, which is what the tree's own answer is compared with.
  bool bRemove(const std::string &k, const std::string *pd) {
    auto [a, b] = m_Map.equal_range(k);
    if (a == b) return false;
    if (!pd) {
      m_Map.erase(a, b);
      return true;
    }
    for (auto it = a; it != b; ++it)
      if (it->second == *pd) {
        m_Map.erase(it);
        return true;
      }
    return false;
  }
  // Finds the first pair not below (k, d), comparing key first and then data. With (7,1), (7,3),
  // (8,0) stored, (7,2) gives (7,3) and (7,4) runs on to (8,0). This is the rule by which a cursor
  // whose pair was removed slides to its successor.
  It LowerBound(const std::string &k, const std::string &d) const {
    auto it = m_Map.lower_bound(k);
    while (it != m_Map.end() && it->first == k && it->second < d) ++it;
    return it;
  }
  bool bHas(const std::string &k, const std::string &d) const {
    It it = LowerBound(k, d);
    return it != m_Map.end() && it->first == k && it->second == d;
  }
  const Map &Get() const { return m_Map; }

private:
  Map m_Map;
};

// The cursor model: where it stands, as a remembered pair (re-sought lazily).
struct SModelCursor {
  // The pair k, d means something only in state kOn. kEnd is the position after the last pair of a
  // non-empty tree; kNowhere is no position at all, and the tree answers differently for the two.
  enum { kNowhere, kOn, kEnd } eState = kNowhere;
  std::string k, d;
};

// The shape of one run. A data size of 0 makes the tree a set, keys and data are drawn from 0 up
// to but not including their ranges, and nMinDepth is the depth the run must reach at least once
// to count as a real exercise.
struct SConfig {
  const char *pszName;
  size_t nKeySize;
  size_t nDataSize;
  int32_t nOrder;
  uint32_t nKeyRange;
  uint32_t nDataRange;
  int nOps;
  int nMinDepth = 3;
};
// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failing
// parameter would be shown as raw bytes.
void PrintTo(const SConfig &Config, std::ostream *pOut) { *pOut << Config.pszName; }

// Performs each operation on the tree and on the model, compares the two answers, and keeps
// m_Cursor as a prediction of the tree's cursor. Inserts and removals leave that prediction
// untouched except when the tree becomes empty; it is brought up to date only when something needs
// to read it.
class CTreeChecker {
public:
  // EXPECT rather than ASSERT, because a fatal assertion returns from the enclosing function and
  // cannot be used in a constructor.
  explicit CTreeChecker(const SConfig &Config) : m_Config(Config) {
    EXPECT_TRUE(m_Tree.bInit(Config.nKeySize, Config.nDataSize, MemCompare, Config.nOrder));
  }

  std::string Key(uint32_t n) const { return Encode(n, m_Config.nKeySize); }
  std::string Data(uint32_t n) const { return Encode(n, m_Config.nDataSize); }
  bool bHasData() const { return m_Config.nDataSize != 0; }

  // Brings the remembered pair up to date with the changes made since it was set: a pair still
  // present stays, a removed one gives way to its successor, and with no successor the cursor is
  // at the end. Must run before any code reads m_Cursor as a position; running it again without
  // changes in between has no effect.
  void ResolveModelCursor() {
    if (m_Cursor.eState != SModelCursor::kOn) return;
    if (m_Model.Get().empty()) {
      m_Cursor.eState = SModelCursor::kNowhere;
      return;
    }
    auto it = m_Model.LowerBound(m_Cursor.k, m_Cursor.d);
    if (it == m_Model.Get().end()) {
      m_Cursor.eState = SModelCursor::kEnd;
    } else {
      m_Cursor.k = it->first;
      m_Cursor.d = it->second;
    }
  }
  // The iterator must not be end(). The pair is copied out, so a later erase of that element
  // cannot leave the cursor model dangling.
  void SetModelCursor(CModel::It it) {
    m_Cursor.eState = SModelCursor::kOn;
    m_Cursor.k = it->first;
    m_Cursor.d = bHasData() ? it->second : std::string();
  }

  // The tree's cursor stands where the model's does.
  void ExpectCursor(const char *pszAfter) {
    // The tree settles its own cursor when asked for the current key, so the model has to settle
    // at the same moment. If only one did, a pair removed and later put back would be found by one
    // side and passed over by the other.
    ResolveModelCursor();
    const void *pKey = m_Tree.pGetCurrentKey();
    int32_t nMoved;
    // The current key is null both at the end and nowhere. A move of zero that allows the end
    // tells them apart: true at the end, false when there is no position.
    const bool bAnywhere = m_Tree.bMove(0, &nMoved, CBTree::kMoveAllowEnd);
    switch (m_Cursor.eState) {
      case SModelCursor::kNowhere:
        EXPECT_EQ(pKey, nullptr) << pszAfter;
        EXPECT_FALSE(bAnywhere) << pszAfter;
        break;
      case SModelCursor::kEnd:
        EXPECT_EQ(pKey, nullptr) << pszAfter;
        EXPECT_TRUE(bAnywhere) << pszAfter;
        break;
      case SModelCursor::kOn: {
        ASSERT_NE(pKey, nullptr) << pszAfter;
        EXPECT_EQ(Bytes(pKey, m_Config.nKeySize), m_Cursor.k) << pszAfter;
        if (bHasData()) {
          EXPECT_EQ(Bytes(m_Tree.pGetCurrentData(), m_Config.nDataSize), m_Cursor.d) << pszAfter;
        }
        // The count covers all values of the current key, not those left after the cursor.
        EXPECT_EQ(m_Tree.nGetCurrentValueCount(), static_cast<int32_t>(m_Model.Get().count(m_Cursor.k)))
            << pszAfter;
        break;
      }
    }
  }

  // A fatal assertion leaves only this function, so callers that loop must test for failure
  // themselves. The check also fills m_Stats, from which RunRandom takes its depth and list-class
  // maxima.
  void ExpectInvariants(const char *pszAfter) {
    const char *pszWhy = m_Tree.pszCheckInvariants(&m_Stats);
    ASSERT_EQ(pszWhy, nullptr) << pszWhy << " after " << pszAfter;
    ASSERT_EQ(m_Tree.nGetCount(), static_cast<int32_t>(m_Model.Get().size())) << pszAfter;
  }

  // Full walk by single steps, then the cursor back where it was.
  void ExpectContents() {
    // Resolving before saving makes sure that a saved kOn pair is really stored; Restore seeks
    // exactly that pair and fails if it is gone.
    ResolveModelCursor();
    const SModelCursor Saved = m_Cursor;
    std::vector<std::pair<std::string, std::string>> Seen;
    m_Tree.GoFirst();
    int32_t nMoved;
    // The loop reads before it moves, so it needs at least one pair. Flags of 0 make the step from
    // the last pair fail instead of reaching the end, which stops the loop.
    if (!m_Model.Get().empty()) {
      do {
        Seen.emplace_back(Bytes(m_Tree.pGetCurrentKey(), m_Config.nKeySize),
                          bHasData() ? Bytes(m_Tree.pGetCurrentData(), m_Config.nDataSize) : std::string());
      } while (m_Tree.bMove(1, &nMoved, 0));
    }
    std::vector<std::pair<std::string, std::string>> Expected;
    for (const auto &[k, d] : m_Model.Get()) Expected.emplace_back(k, bHasData() ? d : std::string());
    ASSERT_EQ(Seen, Expected);
    // Backwards from the end.
    Seen.clear();
    // GoLast stands after the last pair, so here each step comes before its read. On an empty tree
    // the first step fails and nothing is collected.
    m_Tree.GoLast();
    while (m_Tree.bMove(-1, &nMoved, 0))
      Seen.emplace_back(Bytes(m_Tree.pGetCurrentKey(), m_Config.nKeySize),
                        bHasData() ? Bytes(m_Tree.pGetCurrentData(), m_Config.nDataSize) : std::string());
    std::reverse(Seen.begin(), Seen.end());
    ASSERT_EQ(Seen, Expected);
    // Keys and the cursor's rank.
    std::vector<char> Keys(static_cast<size_t>(m_Tree.nGetKeyCount()) * m_Config.nKeySize + 1);
    // CopyAllKeys answers the cursor's rank as well as copying. From the end the rank equals the
    // number of pairs, and with no position it is -1.
    m_Tree.GoLast();
    EXPECT_EQ(m_Tree.CopyAllKeys(Keys.data()), m_Model.Get().empty() ? -1 : m_Tree.nGetCount());
    std::string All;
    // Jumping by upper_bound takes each distinct key once, as the tree copies a key once however
    // many values it holds.
    for (auto it = m_Model.Get().begin(); it != m_Model.Get().end(); it = m_Model.Get().upper_bound(it->first))
      All += it->first;
    // Keys has one spare byte so that its buffer exists even for an empty tree; the comparison
    // leaves that byte out.
    EXPECT_EQ(std::string(Keys.data(), Keys.size() - 1), All);
    Restore(Saved);
  }

  // Saved must have been resolved, or the seek misses. A non-empty tree offers no way back to
  // having no position: GoTo(-1) on it lands at the end. So a saved kNowhere becomes kEnd in the
  // model too, unless the tree is empty.
  void Restore(const SModelCursor &Saved) {
    m_Cursor = Saved;
    if (Saved.eState == SModelCursor::kOn)
      ASSERT_TRUE(m_Tree.bSeek(Saved.k.data(), bHasData() ? Saved.d.data() : nullptr));
    else if (Saved.eState == SModelCursor::kEnd)
      m_Tree.GoLast();
    else
      m_Tree.GoTo(-1), m_Cursor.eState = m_Model.Get().empty() ? SModelCursor::kNowhere : SModelCursor::kEnd;
  }

  // The cursor model is deliberately left alone: an insert does not move the cursor, even when it
  // adds values to the cursor's own key or gives a tree without a position its first pair.
  void Insert(uint32_t k, uint32_t d) {
    const std::string sk = Key(k), sd = Data(d);
    const bool bExpected = m_Model.bInsert(sk, bHasData() ? sd : std::string());
    EXPECT_EQ(m_Tree.bInsert(sk.data(), bHasData() ? sd.data() : nullptr), bExpected);
  }

  void Remove(uint32_t k, const uint32_t *pd) {
    const std::string sk = Key(k), sd = pd ? Data(*pd) : std::string();
    const std::string sdModel = bHasData() ? sd : std::string();
    // A set has no data to name, so its model entry is the key with an empty string, and pointing
    // at that string removes it. For a tree with data, a null pd passes on as null and takes the
    // whole key.
    const bool bExpected = m_Model.bRemove(sk, (pd || !bHasData()) ? &sdModel : nullptr);
    EXPECT_EQ(m_Tree.bRemove(sk.data(), pd ? sd.data() : nullptr), bExpected);
    // Emptying the tree loses the cursor for good, so this cannot wait for the lazy resolve. With
    // the cursor on 5, removing 5 as the last pair and then inserting 6 leaves the tree without a
    // position, while a later resolve would wrongly settle on 6.
    if (m_Model.Get().empty()) m_Cursor.eState = SModelCursor::kNowhere;
  }

  // Predicts both the returned data and the landing place. A miss still moves the cursor: to the
  // first value of the next key above, or with kFindBelow to the first value of the greatest key
  // below. kFindExact changes only the answer, to null, not the place.
  void Find(uint32_t k, uint32_t nFlags) {
    const std::string sk = Key(k);
    const void *p = m_Tree.pFind(sk.data(), nFlags);
    const auto &Map = m_Model.Get();
    std::string Expected;
    bool bData = false;
    if (Map.empty()) {
      m_Cursor.eState = SModelCursor::kNowhere;
    } else if (Map.count(sk)) {
      SetModelCursor(Map.find(sk));
      bData = true;
    } else if (nFlags & CBTree::kFindBelow) {
      auto it = Map.lower_bound(sk);
      if (it == Map.begin()) {
        // No key is smaller, so the cursor falls back to the first pair and the answer is null
        // even without kFindExact.
        SetModelCursor(Map.begin());
      } else {
        --it;
        // Stepping back from the lower bound reaches the last value of the smaller key; the second
        // lookup goes to its first value. With 40:1 and 40:2 stored, looking for 45 must give
        // 40:1.
        SetModelCursor(Map.lower_bound(it->first));
        bData = !(nFlags & CBTree::kFindExact);
      }
    } else {
      auto it = Map.lower_bound(sk);
      if (it == Map.end()) {
        // Above the greatest key there is nothing to answer, and the cursor rests on the last
        // value of that key rather than its first.
        SetModelCursor(std::prev(Map.end()));
      } else {
        SetModelCursor(it);
        bData = !(nFlags & CBTree::kFindExact);
      }
    }
    if (bData && bHasData()) {
      EXPECT_EQ(Bytes(p, m_Config.nDataSize), m_Cursor.d);
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }

  // Only a hit moves the cursor. A failed seek leaves the tree's cursor where it was, so the model
  // stays unchanged as well.
  void Seek(uint32_t k, uint32_t d) {
    const std::string sk = Key(k), sd = Data(d);
    const bool bExpected = m_Model.bHas(sk, bHasData() ? sd : std::string());
    EXPECT_EQ(m_Tree.bSeek(sk.data(), bHasData() ? sd.data() : nullptr), bExpected);
    if (bExpected) SetModelCursor(m_Model.LowerBound(sk, bHasData() ? sd : std::string()));
  }

  // bMove's rules, computed independently over the model's pairs or keys.
  void Move(int32_t n, uint32_t nFlags) {
    ResolveModelCursor();
    // The odd start value shows that bMove writes its count even when it fails, since the expected
    // count is then 0 or the distance that was available.
    int32_t nMoved = 12345;
    const bool bResult = m_Tree.bMove(n, &nMoved, nFlags);
    const auto &Map = m_Model.Get();
    bool bExpected = false;
    int64_t nExpectedMoved = 0;
    if (m_Cursor.eState == SModelCursor::kNowhere) {
      bExpected = false;
    } else if (n == 0) {
      // Standing still succeeds on a pair, but the end counts as a valid position only when the
      // caller allows it.
      bExpected = m_Cursor.eState == SModelCursor::kOn || (nFlags & CBTree::kMoveAllowEnd);
    } else {
      // Positions: values, or the first value of each key; then the end.
      std::vector<CModel::It> Places;
      for (auto it = Map.begin(); it != Map.end(); ++it)
        if (!(nFlags & CBTree::kMoveKeys) || it == Map.begin() || std::prev(it)->first != it->first)
          Places.push_back(it);
      const int64_t nPlaces = static_cast<int64_t>(Places.size());
      // The end has the index after the last place, so backward moves from it need no special
      // case: with 50 keys it is index 50 and 50 key steps lead back to the first.
      int64_t nAt = nPlaces;
      if (m_Cursor.eState == SModelCursor::kOn) {
        auto it = m_Model.LowerBound(m_Cursor.k, m_Cursor.d);
        // Key steps count from the key, not from the value under the cursor. From the third value
        // of a key, one step back goes to the previous key and not to the start of its own.
        if (nFlags & CBTree::kMoveKeys) it = Map.lower_bound(it->first);
        nAt = std::find(Places.begin(), Places.end(), it) - Places.begin();
      }
      const int64_t nLast = (nFlags & CBTree::kMoveAllowEnd) ? nPlaces : nPlaces - 1;
      // At the end, with the end not allowed, a forward move has nLast - nAt = -1; the maximum
      // turns that into no steps available.
      const int64_t nAvailable = std::max<int64_t>(0, n > 0 ? nLast - nAt : nAt);
      // Widened before negation, because -INT_MIN does not fit in 32 bits and INT_MIN is among the
      // steps tried.
      const int64_t nWanted = n > 0 ? int64_t(n) : -int64_t(n);
      const int64_t nSteps = std::min(nWanted, nAvailable);
      nExpectedMoved = n > 0 ? nSteps : -nSteps;
      // A move that is too long fails unless kMovePartial is set and at least one step was
      // possible. The count still reports what was available: from rank 10, a move of -1000
      // without the flag gives false and -10, and the cursor stays at rank 10.
      bExpected = nSteps == nWanted || ((nFlags & CBTree::kMovePartial) && nSteps > 0);
      if (bExpected) {
        const int64_t nTarget = nAt + nExpectedMoved;
        if (nTarget == nPlaces)
          m_Cursor.eState = SModelCursor::kEnd;
        else
          SetModelCursor(Places[static_cast<size_t>(nTarget)]);
      }
    }
    EXPECT_EQ(bResult, bExpected) << "n " << n << " flags " << nFlags;
    EXPECT_EQ(nMoved, nExpectedMoved) << "n " << n << " flags " << nFlags;
  }

  // A rank outside the stored pairs, negative or too large, means the end and not an error,
  // provided the tree holds something.
  void GoTo(int32_t n) {
    m_Tree.GoTo(n);
    const auto &Map = m_Model.Get();
    if (Map.empty())
      m_Cursor.eState = SModelCursor::kNowhere;
    else if (n >= 0 && n < static_cast<int32_t>(Map.size()))
      SetModelCursor(std::next(Map.begin(), n));
    else
      m_Cursor.eState = SModelCursor::kEnd;
  }

  void RunRandom(uint32_t nSeed) {
    std::mt19937 Random(nSeed);
    // Plain modulo on the engine's output instead of a standard distribution: the sequence of
    // mt19937 is fixed by the standard while that of a distribution is not, so a seed replays the
    // same run on any library. n must not be 0.
    auto Below = [&](uint32_t n) { return static_cast<uint32_t>(Random() % n); };
    // Phases of growth and shrinking, so that lists climb and fall through
    // every class and nodes split and merge.
    for (int nOp = 0; nOp < m_Config.nOps; ++nOp) {
      // Six alternating phases, growing first. With 20000 operations a phase is 3333 long, and the
      // two left over at the end count as growing. nOps below 6 would divide by zero.
      const bool bGrowing = (nOp / (m_Config.nOps / 6)) % 2 == 0;
      const uint32_t nRoll = Below(100);
      // A few hot keys gather values enough for nested trees.
      const uint32_t k = Below(3) == 0 ? Below(2) : Below(m_Config.nKeyRange);
      const uint32_t d = Below(m_Config.nDataRange);
      const char *pszOp;
      // Of 100 rolls, growing phases insert on 55 and remove single pairs on 15; shrinking phases
      // turn that round to 20 and 50. The shares of the other operations stay the same.
      if (nRoll < (bGrowing ? 55u : 20u)) {
        pszOp = "insert";
        Insert(k, d);
      } else if (nRoll < 70) {
        pszOp = "remove";
        // Mostly stored pairs, so that removals do happen.
        uint32_t kk = k, dd = d;
        // Three times in four the pair to remove is picked from the model. Its last four bytes are
        // read back as a number, undoing Encode: 00 00 01 2C gives 300. Going through unsigned
        // char prevents sign extension, and empty data gives 0.
        if (!m_Model.Get().empty() && Below(4) != 0) {
          auto it = std::next(m_Model.Get().begin(), Below(static_cast<uint32_t>(m_Model.Get().size())));
          std::string sk = it->first, sd = it->second;
          kk = 0, dd = 0;
          for (unsigned char c : sk.substr(sk.size() > 4 ? sk.size() - 4 : 0)) kk = (kk << 8) | c;
          for (unsigned char c : sd.substr(sd.size() > 4 ? sd.size() - 4 : 0)) dd = (dd << 8) | c;
        }
        Remove(kk, &dd);
      } else if (nRoll < 72) {
        pszOp = "remove key";
        Remove(k, nullptr);
      } else if (nRoll < 80) {
        pszOp = "find";
        Find(k, Below(4));
      } else if (nRoll < 84) {
        pszOp = "seek";
        Seek(k, d);
      } else if (nRoll < 96) {
        pszOp = "move";
        // Besides short steps the table holds lengths far beyond the tree and the extremes of
        // int32_t, where negating or adding without care would overflow. One time in three a step
        // from -100 to 99 replaces the chosen one.
        static const int32_t anSteps[] = {0, 1, -1, 2, -2, 5, -5, 40, -40, 1000, -1000, INT_MAX, -INT_MAX, INT_MIN};
        int32_t n = anSteps[Below(std::size(anSteps))];
        if (Below(3) == 0) n = static_cast<int32_t>(Below(200)) - 100;
        Move(n, Below(8));
      } else {
        pszOp = "goto";
        const uint32_t nWhich = Below(3);
        if (nWhich == 0) {
          m_Tree.GoFirst();
          m_Cursor.eState = m_Model.Get().empty() ? SModelCursor::kNowhere : SModelCursor::kOn;
          if (!m_Model.Get().empty()) SetModelCursor(m_Model.Get().begin());
        } else if (nWhich == 1) {
          m_Tree.GoLast();
          m_Cursor.eState = m_Model.Get().empty() ? SModelCursor::kNowhere : SModelCursor::kEnd;
        } else {
          // Ranks run from -2 to the count plus 1, so both sides outside the tree and the end
          // itself are reached.
          GoTo(static_cast<int32_t>(Below(static_cast<uint32_t>(m_Model.Get().size()) + 4)) - 2);
        }
      }
      ExpectInvariants(pszOp);
      // A failed ASSERT in the invariant check returned only from that helper. Going on to use a
      // tree with broken structure could crash and hide the message.
      if (::testing::Test::HasFatalFailure()) return;
      // Not after every change, so that several changes pass before the
      // cursor is re-sought.
      if (nRoll >= 72 || Below(3) == 0) ExpectCursor(pszOp);
      if (nOp % 500 == 499) ExpectContents();
      // After the first difference tree and model no longer describe the same thing, so later
      // comparisons would only add noise. The operation's number together with the fixed seed is
      // enough to reach the same point again.
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "stopped at op " << nOp << " (" << pszOp << ")";
        return;
      }
      // Lists and depth shrink again in the later phases, so the final statistics would not show
      // what the run has reached; the maxima do.
      for (int c = 0; c < 7; ++c) m_anMaxLists[c] = std::max(m_anMaxLists[c], m_Stats.anLists[c]);
      m_nMaxDepth = std::max(m_nMaxDepth, m_Stats.nDepth);
    }
    ExpectContents();
  }

  CBTree m_Tree;
  CModel m_Model;
  SModelCursor m_Cursor;
  SConfig m_Config;
  SBTreeStats m_Stats;
  int32_t m_anMaxLists[7] = {};
  int32_t m_nMaxDepth = 0;
};

class BPlusTreeRandom : public ::testing::TestWithParam<SConfig> {};

TEST_P(BPlusTreeRandom, MatchesMultimapModelWithInvariantsAfterEveryOperation) {
  const SConfig &Config = GetParam();
  CTreeChecker Checker(Config);
  // The seed comes from the shape alone, 4 * 131 + 3 = 527 for the first one, so a failure repeats
  // on every run.
  Checker.RunRandom(static_cast<uint32_t>(Config.nKeySize * 131 + Config.nOrder));
  EXPECT_GE(Checker.m_nMaxDepth, Config.nMinDepth) << "too shallow to exercise inner nodes";
  // A nested tree needs more than 64 distinct values under one key, so only shapes with a wide
  // enough data range are held to having seen every list class.
  if (Config.nDataSize && Config.nDataRange > 100) {
    for (int c = 0; c < 7; ++c) EXPECT_GT(Checker.m_anMaxLists[c], 0) << "no value list of class " << c;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BPlusTreeRandom,
    ::testing::Values(SConfig{"k4d4o3", 4, 4, 3, 300, 50, 20000},
                      SConfig{"k8d4o32", 8, 4, 0, 1000000, 3, 40000},
                      SConfig{"k4d4o32dup", 4, 4, 0, 5000, 300, 40000},
                      SConfig{"k3d12o4", 3, 12, 4, 30, 400, 20000},
                      SConfig{"k5d1o5", 5, 1, 5, 60, 256, 20000},
                      SConfig{"k4set o2", 4, 0, 2, 3000, 1, 20000},
                      SConfig{"k6d8o7", 6, 8, 7, 400, 12, 20000},
                      // Bitmaps of several words.
                      SConfig{"k4d2o70", 4, 2, 70, 2000, 200, 20000, 2},
                      // The smallest order with data: deep nested trees of order 2.
                      SConfig{"k2d4o2", 2, 4, 2, 200, 300, 20000},
                      // Odd sizes: keys, slots and values at unaligned offsets.
                      SConfig{"k7d5o9", 7, 5, 9, 500, 150, 20000}),
    [](const ::testing::TestParamInfo<SConfig> &Info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so the space
      // in "k4set o2" has to go.
      std::string s = Info.param.pszName;
      s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
      return s;
    });

// A small fixed tree: 4-byte keys and data, order 4.
class BPlusTree : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_Tree.bInit(4, 4, MemCompare, 4)); }
  static std::string K(uint32_t n) { return Encode(n, 4); }
  // The temporary strings live until the end of the full expression, so their pointers are valid
  // during the call but not after it.
  bool bInsert(uint32_t k, uint32_t d) { return m_Tree.bInsert(K(k).data(), K(d).data()); }
  bool bRemove(uint32_t k, uint32_t d) { return m_Tree.bRemove(K(k).data(), K(d).data()); }
  uint32_t nDecode(const void *p) {
    const auto *b = static_cast<const unsigned char *>(p);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  }
  // "key:data" under the cursor, "end" or "none".
  std::string Here() {
    // Both "end" and "none" have a null key, and a zero move that allows the end separates them.
    // Like any other use, calling this settles the cursor after a removal, so where a test calls
    // it matters.
    const void *pKey = m_Tree.pGetCurrentKey();
    if (!pKey) return m_Tree.bMove(0, nullptr, CBTree::kMoveAllowEnd) ? "end" : "none";
    return std::to_string(nDecode(pKey)) + ":" + std::to_string(nDecode(m_Tree.pGetCurrentData()));
  }
  void ExpectValid() {
    const char *pszWhy = m_Tree.pszCheckInvariants(&m_Stats);
    EXPECT_EQ(pszWhy, nullptr) << pszWhy;
  }
  CBTree m_Tree;
  SBTreeStats m_Stats;
};

TEST_F(BPlusTree, SamePairTwiceIsRefusedAndEqualKeysGatherValues) {
  EXPECT_TRUE(bInsert(7, 1));
  EXPECT_FALSE(bInsert(7, 1));
  EXPECT_TRUE(bInsert(7, 3));
  EXPECT_TRUE(bInsert(7, 2));
  EXPECT_FALSE(bInsert(7, 2));
  EXPECT_EQ(m_Tree.nGetCount(), 3);
  ExpectValid();
  EXPECT_EQ(m_Stats.anLists[1], 1);  // three values: the class of capacity 4
  // The values arrived as 1, 3, 2; finding the key must land on 1, and the step after it on 2,
  // which shows that data order and not arrival order is kept.
  ASSERT_NE(m_Tree.pFind(K(7).data(), CBTree::kFindExact), nullptr);
  EXPECT_EQ(m_Tree.nGetCurrentValueCount(), 3);
  EXPECT_EQ(Here(), "7:1");
  EXPECT_TRUE(m_Tree.bMove(1, nullptr, 0));
  EXPECT_EQ(Here(), "7:2");
  EXPECT_FALSE(bRemove(7, 9));
  EXPECT_FALSE(bRemove(8, 1));
}

TEST_F(BPlusTree, ValuesOfOneKeyClimbThroughEveryClassIntoANestedTreeAndBack) {
  // Class sizes 2, 4, 8, 16, 32, 64; the 65th value makes a nested tree.
  const struct {
    int nValues;
    int nClass;
  } aSteps[] = {{2, 0}, {3, 1}, {4, 1}, {5, 2}, {9, 3}, {17, 4}, {33, 5}, {64, 5}, {65, 6}, {200, 6}};
  int nDone = 1;
  ASSERT_TRUE(bInsert(5, 1000));  // inline
  ExpectValid();
  EXPECT_EQ(m_Stats.anLists[0], 0);
  for (const auto &Step : aSteps) {
    // Values are 1000, 997, 994 and so on, each smaller than those stored, so every insert goes in
    // at the front of the list. At 200 values the smallest is 403.
    for (; nDone < Step.nValues; ++nDone) ASSERT_TRUE(bInsert(5, 1000 - nDone * 3));  // descending arrivals
    ExpectValid();
    for (int c = 0; c < 7; ++c) EXPECT_EQ(m_Stats.anLists[c], c == Step.nClass ? 1 : 0) << Step.nValues;
  }
  // 970 has been stored since the eleventh value and now lies in the nested tree, which has to
  // refuse a repeated pair just as a flat list does.
  EXPECT_FALSE(bInsert(5, 1000 - 3 * 10));
  // In data order, every one.
  m_Tree.pFind(K(5).data(), 0);
  EXPECT_EQ(m_Tree.nGetCurrentValueCount(), 200);
  uint32_t nPrev = 0;
  for (int i = 0; i < 200; ++i) {
    const uint32_t d = nDecode(m_Tree.pGetCurrentData());
    EXPECT_LT(nPrev, d + (i == 0));
    nPrev = d;
    EXPECT_EQ(m_Tree.bMove(1, nullptr, 0), i < 199);
  }
  // Shrinking: the nested tree stays down to 56 values, then class 5 and below.
  const struct {
    int nValues;
    // Lists shrink later than they grow: 33 values are needed to enter class 5, yet it is kept
    // down to 18. Removing and adding around a capacity therefore does not switch class each time.
    // A single remaining value also stays in a class 1 list, although the first value ever stored
    // was inline.
    int nClass;
  } aDown[] = {{56, 6}, {55, 5}, {18, 5}, {17, 4}, {9, 4}, {8, 3}, {6, 3}, {5, 2}, {2, 2}, {1, 1}};
  for (const auto &Step : aDown) {
    // Takes away the latest arrival first, which is the smallest value, so the list loses its
    // front each time and 1000 is the one left.
    for (; nDone > Step.nValues; --nDone) ASSERT_TRUE(bRemove(5, 1000 - (nDone - 1) * 3));
    ExpectValid();
    for (int c = 0; c < 7; ++c) EXPECT_EQ(m_Stats.anLists[c], c == Step.nClass ? 1 : 0) << Step.nValues;
  }
  EXPECT_TRUE(bRemove(5, 1000));
  EXPECT_EQ(m_Tree.nGetCount(), 0);
  ExpectValid();
  EXPECT_EQ(Here(), "none");
}

TEST_F(BPlusTree, RemovingAKeyWithoutDataTakesEveryValueIncludingANestedTree) {
  for (uint32_t d = 0; d < 100; ++d) ASSERT_TRUE(bInsert(3, d));
  ASSERT_TRUE(bInsert(2, 0));
  ASSERT_TRUE(bInsert(4, 0));
  EXPECT_TRUE(m_Tree.bRemove(K(3).data(), nullptr));
  EXPECT_FALSE(m_Tree.bRemove(K(3).data(), nullptr));
  EXPECT_EQ(m_Tree.nGetCount(), 2);
  ExpectValid();
  EXPECT_EQ(m_Stats.anLists[6], 0);
}

TEST_F(BPlusTree, GoToCountIsTheEndAndMovingPastTheLastValueNeedsFlagBit2) {
  for (uint32_t k = 0; k < 50; ++k) ASSERT_TRUE(bInsert(k, k % 3 == 0 ? 1 : 0));
  for (uint32_t k = 0; k < 50; k += 3) ASSERT_TRUE(bInsert(k, 0));
  // Keys 0, 3, up to 48 have two values and the other 33 have one, so the count is 50 + 17 = 67
  // and the last pair is 49:0.
  const int32_t nCount = m_Tree.nGetCount();
  m_Tree.GoTo(nCount);
  EXPECT_EQ(Here(), "end");
  m_Tree.GoTo(nCount - 1);
  EXPECT_EQ(Here(), "49:0");
  int32_t nMoved = 7;
  EXPECT_FALSE(m_Tree.bMove(1, &nMoved, 0));
  EXPECT_EQ(nMoved, 0);
  EXPECT_EQ(Here(), "49:0");
  EXPECT_TRUE(m_Tree.bMove(1, &nMoved, CBTree::kMoveAllowEnd));
  EXPECT_EQ(nMoved, 1);
  EXPECT_EQ(Here(), "end");
  EXPECT_TRUE(m_Tree.bMove(-1, &nMoved, 0));
  EXPECT_EQ(Here(), "49:0");
  // The memory index's position: a backward move too long to make reports
  // the values before the cursor and leaves it in place.
  m_Tree.GoTo(10);
  EXPECT_FALSE(m_Tree.bMove(-INT_MAX, &nMoved, 0));
  EXPECT_EQ(nMoved, -10);
  // With a null buffer nothing is copied and the call only reports the cursor's rank, here proving
  // that the failed move left it at 10.
  EXPECT_EQ(m_Tree.CopyAllKeys(nullptr), 10);
  // A partial move goes as far as it can.
  EXPECT_TRUE(m_Tree.bMove(1000, &nMoved, CBTree::kMovePartial));
  // From rank 10 to the last pair at rank 66 is 56 steps, which is 67 - 11. Without kMoveAllowEnd
  // a partial move stops on the last pair and not after it.
  EXPECT_EQ(nMoved, nCount - 11);
  EXPECT_EQ(Here(), "49:0");
  // Key steps skip the other values of a key.
  m_Tree.GoFirst();  // 0:0, 0:1
  EXPECT_TRUE(m_Tree.bMove(1, &nMoved, CBTree::kMoveKeys));
  EXPECT_EQ(Here(), "1:0");
  EXPECT_TRUE(m_Tree.bMove(-1, &nMoved, CBTree::kMoveKeys));
  EXPECT_EQ(Here(), "0:0");
  EXPECT_TRUE(m_Tree.bMove(48, &nMoved, CBTree::kMoveKeys | CBTree::kMoveAllowEnd));
  EXPECT_EQ(Here(), "48:0");
  EXPECT_TRUE(m_Tree.bMove(2, &nMoved, CBTree::kMoveKeys | CBTree::kMoveAllowEnd));
  EXPECT_EQ(Here(), "end");
  // Exactly 50 keys lie before the end, so 51 key steps cannot be made; the count says -50 and the
  // cursor does not move.
  EXPECT_FALSE(m_Tree.bMove(-51, &nMoved, CBTree::kMoveKeys));
  EXPECT_EQ(nMoved, -50);
  EXPECT_EQ(Here(), "end");
}

TEST_F(BPlusTree, FindLandsOnTheMatchTheNextKeyAboveOrTheGreatestBelowByItsFlags) {
  for (uint32_t k = 10; k <= 100; k += 10) {
    ASSERT_TRUE(bInsert(k, 1));
    ASSERT_TRUE(bInsert(k, 2));
  }
  const struct {
    uint32_t nKey;
    uint32_t nFlags;
    const char *pszData;  // null: null answered
    const char *pszHere;
  } aCases[] = {
      {40, 0, "1", "40:1"},       // exact match: the first value
      {40, 1, "1", "40:1"},       {40, 2, "1", "40:1"},
      {45, 0, "1", "50:1"},       // first key above
      {45, 1, nullptr, "50:1"},   // exact only: null, the cursor as without bit 0
      {45, 2, "1", "40:1"},       // greatest key below
      {45, 3, nullptr, "40:1"},
      {500, 0, nullptr, "100:2"},  // above the greatest key: on the last value
      {500, 2, "1", "100:1"},
      {5, 0, "1", "10:1"},
      {5, 2, nullptr, "10:1"},    // no smaller key: on the first value
      {5, 3, nullptr, "10:1"},
  };
  for (const auto &Case : aCases) {
    const void *p = m_Tree.pFind(K(Case.nKey).data(), Case.nFlags);
    if (Case.pszData)
      EXPECT_EQ(p ? std::to_string(nDecode(p)) : "null", Case.pszData) << Case.nKey << "/" << Case.nFlags;
    else
      EXPECT_EQ(p, nullptr) << Case.nKey << "/" << Case.nFlags;
    EXPECT_EQ(Here(), Case.pszHere) << Case.nKey << "/" << Case.nFlags;
  }
  // An empty tree has no end position either, so a zero move fails on it even with kMoveAllowEnd.
  CBTree Empty;
  ASSERT_TRUE(Empty.bInit(4, 4, MemCompare, 0));
  EXPECT_EQ(Empty.pFind(K(1).data(), 0), nullptr);
  EXPECT_EQ(Empty.pGetCurrentKey(), nullptr);
  EXPECT_FALSE(Empty.bMove(0, nullptr, CBTree::kMoveAllowEnd));
}

TEST_F(BPlusTree, CursorKeepsItsPairThroughInsertsAndRemovalsAroundIt) {
  for (uint32_t k = 0; k < 200; k += 2) ASSERT_TRUE(bInsert(k, 0));
  ASSERT_TRUE(bInsert(100, 5));
  ASSERT_TRUE(m_Tree.bSeek(K(100).data(), K(5).data()));
  // Splits all around, and values added to its own key.
  for (uint32_t k = 1; k < 200; k += 2) ASSERT_TRUE(bInsert(k, 0));
  ASSERT_TRUE(bInsert(100, 3));
  ASSERT_TRUE(bInsert(100, 9));
  ExpectValid();
  EXPECT_EQ(Here(), "100:5");
  // Merges all around.
  for (uint32_t k = 0; k < 200; k += 3)
    if (k != 100) {
      ASSERT_TRUE(m_Tree.bRemove(K(k).data(), nullptr));
    }
  ExpectValid();
  EXPECT_EQ(Here(), "100:5");
  EXPECT_TRUE(m_Tree.bMove(-1, nullptr, 0));
  EXPECT_EQ(Here(), "100:3");
  // Its own pair removed: the following value, then the following key.
  ASSERT_TRUE(bRemove(100, 3));
  EXPECT_EQ(Here(), "100:5");
  ASSERT_TRUE(bRemove(100, 5));
  // Removing 0, which lies before the cursor's place, must not matter: with 5 gone as well, the
  // successor is 9.
  ASSERT_TRUE(bRemove(100, 0));
  EXPECT_EQ(Here(), "100:9");
  ASSERT_TRUE(m_Tree.bRemove(K(100).data(), nullptr));
  EXPECT_EQ(Here(), "101:0");
  // The last value removed under the cursor: the end position.
  m_Tree.GoTo(m_Tree.nGetCount() - 1);
  EXPECT_EQ(Here(), "199:0");
  ASSERT_TRUE(bRemove(199, 0));
  EXPECT_EQ(Here(), "end");
  // The cursor stays remembered until used: a pair removed and put back
  // before the next use finds the cursor on it again.
  ASSERT_TRUE(m_Tree.bSeek(K(50).data(), K(0).data()));
  ASSERT_TRUE(bRemove(50, 0));
  ASSERT_TRUE(bInsert(50, 0));
  EXPECT_EQ(Here(), "50:0");
  // Everything removed: nowhere.
  while (m_Tree.nGetCount()) {
    m_Tree.GoFirst();
    // The key handed in points into the tree's own storage, so the removal has to cope with its
    // argument lying in the node it changes.
    ASSERT_TRUE(m_Tree.bRemove(m_Tree.pGetCurrentKey(), nullptr));
  }
  EXPECT_EQ(Here(), "none");
  ExpectValid();
  EXPECT_TRUE(bInsert(1, 1));
  // A first insert into an emptied tree gives the cursor no position; only a find, seek or go call
  // does.
  EXPECT_EQ(Here(), "none");
}

TEST_F(BPlusTree, CursorInsideAValueListKeepsItsValueThroughGrowthShrinkingAndRemoval) {
  ASSERT_TRUE(bInsert(8, 0));
  ASSERT_TRUE(bInsert(10, 0));
  for (uint32_t d = 0; d < 400; d += 2) ASSERT_TRUE(bInsert(9, d));
  ASSERT_TRUE(m_Tree.bSeek(K(9).data(), K(200).data()));
  // The nested tree (order 4, so several levels) splits all around the cursor.
  for (uint32_t d = 1; d < 400; d += 2) ASSERT_TRUE(bInsert(9, d));
  ExpectValid();
  EXPECT_EQ(m_Stats.anLists[6], 1);
  EXPECT_EQ(Here(), "9:200");
  EXPECT_EQ(m_Tree.nGetCurrentValueCount(), 400);
  EXPECT_TRUE(m_Tree.bMove(-1, nullptr, 0));
  EXPECT_EQ(Here(), "9:199");
  EXPECT_TRUE(m_Tree.bMove(1, nullptr, 0));
  // Merges all around it, then back to a list of class 5, then smaller ones.
  for (uint32_t d = 399; d > 250; --d) ASSERT_TRUE(bRemove(9, d));
  for (uint32_t d = 0; d < 150; ++d) ASSERT_TRUE(bRemove(9, d));
  ExpectValid();
  EXPECT_EQ(m_Stats.anLists[6], 1);
  EXPECT_EQ(Here(), "9:200");
  for (uint32_t d = 150; d < 200; ++d) ASSERT_TRUE(bRemove(9, d));
  ExpectValid();
  EXPECT_EQ(m_Stats.anLists[5], 1);
  EXPECT_EQ(Here(), "9:200");
  EXPECT_EQ(m_Tree.nGetCurrentValueCount(), 51);
  // Leaves 200 and 241 to 250, eleven values, which is a class 4 list on the way down though the
  // same number would be class 3 on the way up.
  for (uint32_t d = 201; d <= 240; ++d) ASSERT_TRUE(bRemove(9, d));
  ExpectValid();
  EXPECT_EQ(m_Stats.anLists[4], 1);
  EXPECT_EQ(Here(), "9:200");
  int32_t nMoved;
  EXPECT_TRUE(m_Tree.bMove(-1, &nMoved, 0));
  EXPECT_EQ(Here(), "8:0");
  EXPECT_TRUE(m_Tree.bMove(2, &nMoved, 0));
  EXPECT_EQ(Here(), "9:241");
  // Its own value removed: the next value of the key, then the next key.
  ASSERT_TRUE(m_Tree.bSeek(K(9).data(), K(200).data()));
  ASSERT_TRUE(bRemove(9, 200));
  EXPECT_EQ(Here(), "9:241");
  ASSERT_TRUE(m_Tree.bSeek(K(9).data(), K(250).data()));
  // 250 is the last value of key 9, so its successor is the first pair of key 10.
  ASSERT_TRUE(bRemove(9, 250));
  EXPECT_EQ(Here(), "10:0");
  ASSERT_TRUE(m_Tree.bSeek(K(9).data(), K(245).data()));
  ASSERT_TRUE(m_Tree.bRemove(K(9).data(), nullptr));
  EXPECT_EQ(Here(), "10:0");
  ExpectValid();
  EXPECT_EQ(m_Tree.nGetCount(), 2);
}

TEST_F(BPlusTree, InsertTakesItsDataFromTheTreeItself) {
  // The data of a key two places on, read through the cursor, sits in the
  // leaf that the insert shifts, passes on or splits.
  for (uint32_t k = 0; k < 40; k += 2) ASSERT_TRUE(bInsert(k, k * 10));
  for (uint32_t k = 1; k < 37; k += 2) {
    const void *pData = m_Tree.pFind(K(k + 3).data(), CBTree::kFindExact);
    ASSERT_NE(pData, nullptr);
    // pData points into a leaf that this insert may rearrange. The tree must take the value before
    // it moves anything; otherwise the slot could hold a neighbour's data by the time it is read.
    // The seeks below check the new pair and both neighbours.
    ASSERT_TRUE(m_Tree.bInsert(K(k).data(), pData));
    ExpectValid();
    EXPECT_TRUE(m_Tree.bSeek(K(k).data(), K((k + 3) * 10).data())) << k;
    EXPECT_TRUE(m_Tree.bSeek(K(k + 1).data(), K((k + 1) * 10).data())) << k;
    EXPECT_TRUE(m_Tree.bSeek(K(k + 3).data(), K((k + 3) * 10).data())) << k;
  }
  EXPECT_EQ(m_Tree.nGetCount(), 38);
}

TEST_F(BPlusTree, KeylessInnerRootAboveOneLeafIsReplacedByTheLeaf) {
  for (uint32_t k = 0; k < 5; ++k) ASSERT_TRUE(bInsert(k, 0));  // two leaves under a root
  ExpectValid();
  ASSERT_EQ(m_Stats.nDepth, 2);
  ASSERT_TRUE(bRemove(4, 0));
  // Three keys are left, which fit one leaf of order 4. A root above that single leaf would have
  // no key to separate anything, so the depth has to fall to 1.
  ASSERT_TRUE(bRemove(3, 0));
  ExpectValid();
  EXPECT_EQ(m_Stats.nDepth, 1);
  EXPECT_TRUE(m_Stats.bRootIsLeaf);
}

TEST(BPlusTreeCompare, KeysFollowTheCompareCallback) {
  CBTree Tree;
  auto Reverse = [](const void *a, const void *b, size_t n) { return -std::memcmp(a, b, n); };
  ASSERT_TRUE(Tree.bInit(2, 0, Reverse, 3));
  // 7 and 300 have no common factor, so k * 7 % 300 gives each key from 0 to 299 once in scattered
  // order, and no insert is refused as a repeat.
  for (uint32_t k = 0; k < 300; ++k) ASSERT_TRUE(Tree.bInsert(Encode(k * 7 % 300, 2).data(), nullptr));
  EXPECT_FALSE(Tree.bInsert(Encode(5, 2).data(), nullptr));  // a set: one value per key
  EXPECT_EQ(Tree.pszCheckInvariants(), nullptr);
  Tree.GoFirst();
  EXPECT_EQ(Bytes(Tree.pGetCurrentKey(), 2), Encode(299, 2));
  EXPECT_EQ(Tree.pGetCurrentData(), nullptr);
  Tree.GoTo(299);
  EXPECT_EQ(Bytes(Tree.pGetCurrentKey(), 2), Encode(0, 2));
}

TEST(BPlusTreeInit, RefusesUnusableParametersAndASecondInit) {
  CBTree Tree;
  EXPECT_FALSE(Tree.bInit(0, 4, MemCompare, 0));
  EXPECT_FALSE(Tree.bInit(4, 4, nullptr, 0));
  EXPECT_FALSE(Tree.bInit(4, 4, MemCompare, 1));
  EXPECT_FALSE(Tree.bInit(4, 4, MemCompare, -3));
  // Refused calls leave the tree uninitialised: inserts fail, yet a later bInit with usable
  // parameters succeeds. Once it has succeeded, only Free opens the way for another, which may
  // then choose other sizes.
  EXPECT_FALSE(Tree.bInsert(Encode(1, 4).data(), Encode(1, 4).data()));
  ASSERT_TRUE(Tree.bInit(4, 4, MemCompare, 0));
  EXPECT_FALSE(Tree.bInit(4, 4, MemCompare, 0));
  ASSERT_TRUE(Tree.bInsert(Encode(1, 4).data(), Encode(1, 4).data()));
  Tree.Free();
  EXPECT_EQ(Tree.nGetCount(), 0);
  EXPECT_TRUE(Tree.bInit(8, 0, MemCompare, 0));
}

// ---- bulk load ----

std::string Pairs(const std::vector<std::pair<uint32_t, uint32_t>> &Items, size_t ks, size_t ds) {
  // Bulk load input is keys and data in turn without padding. Its count argument is the number of
  // pairs, not of bytes.
  std::string s;
  for (const auto &[k, d] : Items) s += Encode(k, ks) + Encode(d, ds);
  return s;
}

TEST(BPlusTreeBulkLoad, BuildsFullTreesOfEverySizeWithMinimumFill) {
  for (int32_t nOrder : {2, 3, 4, 32}) {
    // The sizes sit at and just past full nodes: nOrder keys fill one leaf, one more needs a
    // second leaf, and nOrder squared plus one exceeds what a root over full leaves can hold.
    for (int nKeys : {0, 1, 2, nOrder, nOrder + 1, 2 * nOrder + 1, nOrder * nOrder + 1, 1000, 5000}) {
      std::vector<std::pair<uint32_t, uint32_t>> Items;
      for (int k = 0; k < nKeys; ++k)
        for (int v = 0; v < 1 + (k % 5 == 0 ? k % 70 : 0); ++v) Items.emplace_back(k * 2, v);
      // Every fifth key has 1 + k % 70 values, so key number 65 gets 66 and needs a nested tree.
      // Keys are doubled to leave the odd numbers free for the inserts after the load.
      const std::string s = Pairs(Items, 4, 4);
      CBTree Tree;
      ASSERT_TRUE(Tree.bInit(4, 4, MemCompare, nOrder));
      ASSERT_TRUE(Tree.bBulkLoad(s.data(), static_cast<int32_t>(Items.size())));
      SBTreeStats Stats;
      const char *pszWhy = Tree.pszCheckInvariants(&Stats);
      ASSERT_EQ(pszWhy, nullptr) << pszWhy << " order " << nOrder << " keys " << nKeys;
      EXPECT_EQ(Tree.nGetCount(), static_cast<int32_t>(Items.size()));
      EXPECT_EQ(Stats.nKeys, nKeys);
      if (nKeys > 0 && nKeys <= nOrder) {
        EXPECT_TRUE(Stats.bRootIsLeaf) << nOrder << "/" << nKeys;
      }
      if (nKeys == 0) {
        EXPECT_EQ(Stats.nDepth, 0);
      }
      // The cursor at the end; the pairs in order.
      EXPECT_EQ(Tree.pGetCurrentKey(), nullptr);
      EXPECT_EQ(Tree.bMove(0, nullptr, CBTree::kMoveAllowEnd), nKeys > 0);
      Tree.GoFirst();
      for (size_t i = 0; i < Items.size(); ++i) {
        ASSERT_EQ(Bytes(Tree.pGetCurrentKey(), 4), Encode(Items[i].first, 4));
        ASSERT_EQ(Bytes(Tree.pGetCurrentData(), 4), Encode(Items[i].second, 4));
        Tree.bMove(1, nullptr, 0);
      }
      // And it goes on as a normal tree.
      for (int k = 0; k < nKeys; k += 3) ASSERT_TRUE(Tree.bInsert(Encode(k * 2 + 1, 4).data(), Encode(0, 4).data()));
      for (int k = 0; k < nKeys; k += 2) ASSERT_TRUE(Tree.bRemove(Encode(k * 2, 4).data(), nullptr));
      ASSERT_EQ(Tree.pszCheckInvariants(), nullptr) << nOrder << "/" << nKeys;
    }
  }
}

TEST(BPlusTreeBulkLoad, ValuesOfAKeyAreSortedAndRepeatedPairsStoredOnce) {
  CBTree Tree;
  ASSERT_TRUE(Tree.bInit(4, 4, MemCompare, 4));
  std::vector<std::pair<uint32_t, uint32_t>> Items = {{1, 9}, {1, 3}, {1, 9}, {2, 5}, {2, 5}, {3, 1}};
  // v runs from 100 down to 1, so v % 80 gives 20 down to 0, then 79 down to 1: 80 distinct values
  // with 20 repeats, neither sorted nor unique. Only the keys of the input have to be in order.
  for (uint32_t v = 100; v > 0; --v) Items.emplace_back(4, v % 80);  // 80 distinct, repeated
  const std::string s = Pairs(Items, 4, 4);
  ASSERT_TRUE(Tree.bBulkLoad(s.data(), static_cast<int32_t>(Items.size())));
  SBTreeStats Stats;
  ASSERT_EQ(Tree.pszCheckInvariants(&Stats), nullptr);
  EXPECT_EQ(Tree.nGetCount(), 2 + 1 + 1 + 80);
  EXPECT_EQ(Stats.anLists[6], 1);
  Tree.GoFirst();
  EXPECT_EQ(Bytes(Tree.pGetCurrentData(), 4), Encode(3, 4));
  Tree.bMove(1, nullptr, 0);
  EXPECT_EQ(Bytes(Tree.pGetCurrentData(), 4), Encode(9, 4));
}

TEST(BPlusTreeBulkLoad, RepeatedKeysOfASetAreStoredOnce) {
  CBTree Tree;
  ASSERT_TRUE(Tree.bInit(4, 0, MemCompare, 3));
  std::string s;
  for (uint32_t k = 0; k < 100; ++k)
    for (uint32_t r = 0; r < 1 + k % 3; ++r) s += Encode(k, 4);
  ASSERT_TRUE(Tree.bBulkLoad(s.data(), static_cast<int32_t>(s.size() / 4)));
  ASSERT_EQ(Tree.pszCheckInvariants(), nullptr);
  EXPECT_EQ(Tree.nGetCount(), 100);
  std::string Keys(400, '\0');
  Tree.GoTo(42);
  // The answer is the cursor's rank, 42, but the copy covers all 100 keys wherever the cursor
  // stands.
  EXPECT_EQ(Tree.CopyAllKeys(Keys.data()), 42);
  for (uint32_t k = 0; k < 100; ++k) EXPECT_EQ(Keys.substr(k * 4, 4), Encode(k, 4));
}

TEST(BPlusTreeBulkLoad, RefusesANonEmptyTreeAndUnsortedKeys) {
  CBTree Tree;
  ASSERT_TRUE(Tree.bInit(4, 4, MemCompare, 4));
  const std::string Unsorted = Pairs({{1, 0}, {3, 0}, {2, 0}}, 4, 4);
  // The disorder shows only at the third key, after two good ones, and the load must still leave
  // an empty, valid tree behind.
  EXPECT_FALSE(Tree.bBulkLoad(Unsorted.data(), 3));
  EXPECT_EQ(Tree.nGetCount(), 0);
  EXPECT_EQ(Tree.pszCheckInvariants(), nullptr);
  ASSERT_TRUE(Tree.bInsert(Encode(7, 4).data(), Encode(7, 4).data()));
  const std::string Sorted = Pairs({{1, 0}, {2, 0}}, 4, 4);
  EXPECT_FALSE(Tree.bBulkLoad(Sorted.data(), 2));
  EXPECT_EQ(Tree.nGetCount(), 1);
  EXPECT_FALSE(Tree.bBulkLoad(nullptr, -1));
}

// ---- allocation failures ----

// Every allocation of an operation sequence made to fail in turn: a failed
// operation answers false and leaves the tree as it was.
TEST(BPlusTreeMemory, EveryFailedAllocationLeavesTheTreeIntact) {
  SConfig Config{"oom", 4, 4, 3, 0, 0, 0};
  bool bAllPassed = false;
  // Each round allows every insert one more allocation than the round before and ends the loop
  // once no insert fails. The limit of 5000 stops a tree that would fail forever, and the final
  // check reports it.
  for (long nAllowed = 0; !bAllPassed && nAllowed < 5000; ++nAllowed) {
    CTreeChecker Checker(Config);
    for (uint32_t k = 0; k < 40; ++k) Checker.Insert(k * 10, 0);
    pt::FailAllocationsAfter(nAllowed);
    bAllPassed = true;
    // The allowance is set anew after each insert, so it counts the allocations of a single
    // operation. The model takes the pair only when the tree did, so equal counts afterwards show
    // that a failed insert left nothing behind. The checks run with failures switched off.
    auto Try = [&](uint32_t k, uint32_t d) {
      const std::string sk = Encode(k, 4), sd = Encode(d, 4);
      if (Checker.m_Tree.bInsert(sk.data(), sd.data()))
        Checker.m_Model.bInsert(sk, sd);
      else
        bAllPassed = false;
      pt::ResetAllocationFailures();
      Checker.ExpectInvariants("failing insert");
      pt::FailAllocationsAfter(nAllowed);
    };
    for (uint32_t k = 0; k < 60; ++k) Try(k * 10 + 5, 0);   // splits up to a new root
    for (uint32_t d = 1; d < 70; ++d) Try(100, d);          // every class, then a nested tree
    for (uint32_t d = 70; d < 90; ++d) Try(100, d);         // the nested tree splits
    pt::ResetAllocationFailures();
    if (::testing::Test::HasFailure()) return;
    for (uint32_t d = 1; d < 90; ++d) {
      const std::string sk = Encode(100, 4), sd = Encode(d, 4);
      // Moving to a smaller list class may ask for memory. A removal must succeed without it,
      // keeping the larger list if need be, so its answer has to match the model's even with no
      // allocation allowed.
      pt::FailAllocationsAfter(0);  // shrinking classes may not get memory
      const bool bRemoved = Checker.m_Tree.bRemove(sk.data(), sd.data());
      pt::ResetAllocationFailures();
      EXPECT_EQ(bRemoved, Checker.m_Model.bRemove(sk, &sd));
      Checker.ExpectInvariants("remove without memory");
    }
    Checker.ExpectContents();
  }
  EXPECT_TRUE(bAllPassed);
}

// Keys with more than 64 values each hold a nested tree; all of them draw
// their nodes and scratch space from the pools their tree keeps for them, so
// a nested tree costs its nodes, not pools and blocks of its own.
TEST(BPlusTreeMemory, NestedTreesDrawOnTheirTreesPools) {
  CBTree Tree;
  ASSERT_TRUE(Tree.bInit(8, 4, MemCompare, 0));
  constexpr uint32_t kKeys = 300, kValues = 100;
  const unsigned long nBefore = pt::nAllocationCount();
  // 7919 shares no factor with 1000, so the 100 values of a key are distinct and arrive out of
  // order; each insert therefore succeeds and every key passes the 64 values a flat list can hold.
  for (uint32_t k = 0; k < kKeys; ++k)
    for (uint32_t v = 0; v < kValues; ++v)
      ASSERT_TRUE(Tree.bInsert(Encode(k, 8).data(), Encode(v * 7919 % 1000, 4).data()));
  const unsigned long nAllocations = pt::nAllocationCount() - nBefore;
  SBTreeStats Stats;
  ASSERT_EQ(Tree.pszCheckInvariants(&Stats), nullptr);
  EXPECT_EQ(Stats.anLists[6], static_cast<int32_t>(kKeys));
  EXPECT_GE(Stats.nNestedLeaves, static_cast<int32_t>(2 * kKeys));
  // The nested leaves take about 200 blocks; the value lists on their way up
  // and the tree's own nodes a few dozen more.
  EXPECT_LT(nAllocations, 2 * kKeys) << "allocations for " << kKeys << " nested trees";
  // Removing half the keys must take exactly their nested trees out of the shared pools, leaving
  // 150 trees and 15000 values intact.
  for (uint32_t k = 0; k < kKeys; k += 2) ASSERT_TRUE(Tree.bRemove(Encode(k, 8).data(), nullptr));
  ASSERT_EQ(Tree.pszCheckInvariants(&Stats), nullptr);
  EXPECT_EQ(Stats.anLists[6], static_cast<int32_t>(kKeys / 2));
  EXPECT_EQ(Tree.nGetCount(), static_cast<int32_t>(kKeys / 2 * kValues));
}

TEST(BPlusTreeMemory, FailedInitAndBulkLoadLeaveNothingBehind) {
  std::vector<std::pair<uint32_t, uint32_t>> Items;
  for (uint32_t k = 0; k < 300; ++k)
    for (uint32_t v = 0; v < (k == 7 ? 100u : 1u); ++v) Items.emplace_back(k, v);
  const std::string s = Pairs(Items, 4, 4);
  bool bLoaded = false;
  for (long nAllowed = 0; !bLoaded && nAllowed < 1000; ++nAllowed) {
    CBTree Tree;
    pt::FailAllocationsAfter(nAllowed);
    // With a small allowance bInit itself fails, so the checks below also cover a tree that was
    // never set up: it must count as valid and empty.
    const bool bInit = Tree.bInit(4, 4, MemCompare, 4);
    bLoaded = bInit && Tree.bBulkLoad(s.data(), static_cast<int32_t>(Items.size()));
    pt::ResetAllocationFailures();
    ASSERT_EQ(Tree.pszCheckInvariants(), nullptr);
    EXPECT_EQ(Tree.nGetCount(), bLoaded ? static_cast<int32_t>(Items.size()) : 0);
    if (bInit && !bLoaded) {
      // Bulk load refuses a tree that holds anything, so succeeding on the same object shows that
      // the failed attempt left it both empty and usable.
      EXPECT_TRUE(Tree.bBulkLoad(s.data(), static_cast<int32_t>(Items.size())));
    }
  }
  EXPECT_TRUE(bLoaded);
}

}  // namespace
