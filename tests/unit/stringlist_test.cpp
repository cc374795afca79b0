// Tests of CStringList: ownership of entries, add/insert/replace/remove,
// search, the three sorts, join, the one-pass split and SortLines.
// Not of CDynArray's growth rules (they have their own tests).
#include "foundation/StringList.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "platform/Memory.h"
#include "support/FaultSweep.h"
#include "support/TestHost.h"

namespace rurir {
namespace {

// Copies each entry into its own std::u16string, so a result taken earlier still holds the old
// texts after the list changes. Texts are read up to their terminator.
std::vector<std::u16string> Entries(const CStringList &list) {
  std::vector<std::u16string> v;
  for (int i = 0; i < list.nGetCount(); ++i) v.emplace_back(list.GetAt(i).pszGet());
  return v;
}

using V = std::vector<std::u16string>;

TEST(StringList, IsAPointerArrayWithGrowStep20) {
  // The first add takes room for a whole step, so the capacity goes from nothing to 20 for one
  // entry.
  CStringList list;
  EXPECT_EQ(list.nGetElementSize(), int(sizeof(void *)));
  EXPECT_EQ(list.nGetGrowStep(), 20);
  EXPECT_TRUE(list.Add(u"a"));
  EXPECT_EQ(list.nGetCapacity(), 20);
}

TEST(StringList, AddsCopyTheCallersText) {
  CStringList list;
  CTString s(u"one");
  list.AddString(s);
  // The source is overwritten after the add, so an entry that shared its text would now read
  // "changed".
  s = u"changed";
  list.Add(u"two");
  // AddN takes the first 5 units, "three", and AddCopies makes two separate entries. A null text
  // is stored as an empty entry, so the list ends with six.
  list.AddN(u"threefold", 5);
  list.AddCopies(u"x", 2);
  list.Add(nullptr);
  EXPECT_EQ(Entries(list), (V{u"one", u"two", u"three", u"x", u"x", u""}));
  EXPECT_NE(list.GetAt(0).pszGet(), s.pszGet());
}

TEST(StringList, AddTakingTakesTheBlock) {
  CStringList list;
  CTString s(u"taken");
  // The address is noted before the call. Afterwards the entry must stand on that same block and
  // the source must have none, which shows that ownership moved without a copy.
  const char16_t *pBlock = s.pszGet();
  EXPECT_TRUE(list.AddTaking(s));
  EXPECT_FALSE(s.bHasBlock());
  EXPECT_EQ(list.GetAt(0).pszGet(), pBlock);
}

TEST(StringList, AddTakingThatCannotGrowLeavesTheCallersText) {
  CStringList list;
  CTString s(u"kept");
  // One allocation is let through and the next fails. The caller's string may give up its text
  // only once the entry has its place, otherwise the text would be lost with the failed add.
  platform::testing::FailAllocationsAfter(1);  // the entry object, not the array
  EXPECT_FALSE(list.AddTaking(s));
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(list.nGetCount(), 0);
  EXPECT_EQ(std::u16string(s.pszGet()), u"kept");
}

TEST(StringList, InsertSetAtAndRemove) {
  CStringList list;
  list.Add(u"b");
  list.Add(u"d");
  EXPECT_TRUE(list.Insert(u"a", 0));
  // Index 2 of a, b, d puts "c" before "d". Index 4 then equals the count and appends, while 9
  // lies past the count of 5 and is refused with the list unchanged.
  EXPECT_TRUE(list.InsertString(CTString(u"c"), 2));
  EXPECT_TRUE(list.Insert(u"e", 4));
  EXPECT_FALSE(list.Insert(u"bad", 9));
  EXPECT_EQ(Entries(list), (V{u"a", u"b", u"c", u"d", u"e"}));
  list.SetAt(u"B", 1);
  list.SetAtString(CTString(u"C"), 2);
  EXPECT_EQ(Entries(list), (V{u"a", u"B", u"C", u"d", u"e"}));
  list.RemoveAt(0);
  EXPECT_EQ(Entries(list), (V{u"B", u"C", u"d", u"e"}));
  list.RemoveLast(2);
  EXPECT_EQ(Entries(list), (V{u"B", u"C"}));
  // Asking for more than the two entries left empties the list instead of running below zero.
  list.RemoveLast(10);
  EXPECT_EQ(list.nGetCount(), 0);
  list.Add(u"z");
  const int nCapacity = list.nGetCapacity();
  list.RemoveAll();
  EXPECT_EQ(list.nGetCount(), 0);
  EXPECT_EQ(list.nGetCapacity(), nCapacity);  // storage stays
}

TEST(StringList, SetAtWithTheEntrysOwnText) {
  CStringList list;
  list.Add(u"0123456789abcdefghij");
  // The new text starts 10 units into the entry's own block, at "abcdefghij". SetAt has to read it
  // before the old text is released or overwritten.
  list.SetAt(list.GetAt(0).pszGet() + 10, 0);
  EXPECT_EQ(Entries(list), (V{u"abcdefghij"}));
  list.SetAtString(list.GetAt(0), 0);
  EXPECT_EQ(Entries(list), (V{u"abcdefghij"}));
}

TEST(StringList, AddListOfItselfDoublesOnce) {
  CStringList list;
  list.Add(u"a");
  list.Add(u"b");
  // The source grows while it is being added, so the number of entries to copy must be the count
  // at the start, 2. A loop against the live count would not end.
  list.AddList(list);
  EXPECT_EQ(Entries(list), (V{u"a", u"b", u"a", u"b"}));
  CStringList other;
  other.AddList(list);
  EXPECT_EQ(Entries(other), Entries(list));
}

// The inexact search compares through the host services, so they are bound before each test here.
// The other tests do without this fixture.
class StringListHost : public ::testing::Test {
 protected:
  void SetUp() override { rurir::testing::BindTestHostServices(); }
};

TEST_F(StringListHost, FindExactOrThroughTheHost) {
  CStringList list;
  for (const char16_t *p : {u"Alpha", u"", u"\u00C9lan", u"alpha"}) list.Add(p);
  struct Case {
    const char16_t *text;
    bool exact;
    int start;
    int expected;
  };
  // An exact search for "alpha" passes "Alpha" at 0 and ends at 3, an inexact one stops at 0.
  // "elan" meets the accented entry at 2 in the inexact search alone. A null text finds the empty
  // entry, and a start of -1, of the count 4 or beyond finds nothing.
  const Case cases[] = {
      {u"alpha", true, 0, 3},  {u"alpha", false, 0, 0}, {u"alpha", false, 1, 3},
      {u"elan", false, 0, 2},  {u"elan", true, 0, -1},  {nullptr, true, 0, 1},
      {u"", false, 0, 1},      {u"alpha", true, 4, -1}, {u"alpha", true, 99, -1},
      {u"alpha", true, -1, -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(list.nFind(c.text, c.exact, c.start), c.expected)
        << (c.text ? "text" : "null") << " exact " << c.exact << " start " << c.start;
}

TEST(StringList, Sorts) {
  CStringList list;
  for (const char16_t *p : {u"Banana", u"apple", u"_x", u"Cherry", u"\u00E9t\u00E9", u"b"})
    list.Add(p);
  // Order by code unit: capitals (0x42, 0x43), then '_' (0x5F), then small letters, then the
  // accented e (0xE9).
  list.SortOrdinal();
  EXPECT_EQ(Entries(list), (V{u"Banana", u"Cherry", u"_x", u"apple", u"b", u"\u00E9t\u00E9"}));
  list.SortOrdinalDescending();
  EXPECT_EQ(Entries(list), (V{u"\u00E9t\u00E9", u"b", u"apple", u"_x", u"Cherry", u"Banana"}));
  // A-Z fold to a-z, so '_' (0x5F) sorts before the letters.
  list.SortNoCase();
  // The accented word stays last, as 0xE9 lies above the folded letters.
  EXPECT_EQ(Entries(list), (V{u"_x", u"apple", u"b", u"Banana", u"Cherry", u"\u00E9t\u00E9"}));
}

TEST(StringList, Join) {
  struct Case {
    V entries;
    const char16_t *separator;
    std::u16string expected;
  };
  // Separators stand between entries, so an empty entry shows as two in a row, and a null
  // separator joins like an empty one. Two empty entries still replace "previous" with an empty
  // text.
  const Case cases[] = {
      {{u"x", u"y", u"z"}, u", ", u"x, y, z"},
      {{u"only"}, u", ", u"only"},
      {{u"a", u"", u"b"}, u";", u"a;;b"},
      {{u"a", u"b"}, nullptr, u"ab"},
      {{u"a", u"b"}, u"", u"ab"},
      {{u"", u""}, u"", u""},
  };
  for (const Case &c : cases) {
    CStringList list;
    for (const auto &e : c.entries) list.Add(e.c_str());
    CTString out(u"previous");
    EXPECT_TRUE(list.bJoin(out, c.separator));
    EXPECT_EQ(std::u16string(out.pszGet()), c.expected);
  }
  // Unlike a list of empty entries, a list without entries succeeds and leaves the output as it
  // was.
  CStringList empty;
  CTString out(u"kept");
  EXPECT_TRUE(empty.bJoin(out, u","));
  EXPECT_EQ(std::u16string(out.pszGet()), u"kept");
}

TEST(StringList, JoinIntoOneOfItsEntries) {
  CStringList list;
  list.Add(u"first-entry");
  list.Add(u"second-entry");
  // The output is also the first input, so the joined text has to be complete before it replaces
  // that entry.
  EXPECT_TRUE(list.bJoin(list.GetAt(0), u"+"));
  EXPECT_EQ(Entries(list), (V{u"first-entry+second-entry", u"second-entry"}));
}

TEST(StringList, JoinReportsAllocationFailure) {
  CStringList list;
  list.Add(u"a");
  list.Add(u"b");
  CTString out(u"kept");
  // The very first allocation fails, so bJoin must get its memory before it touches the output.
  platform::testing::FailAllocationsAfter(0);
  EXPECT_FALSE(list.bJoin(out, u","));
  platform::testing::ResetAllocationFailures();
  EXPECT_EQ(std::u16string(out.pszGet()), u"kept");
}

TEST(StringList, SplitFields) {
  struct Case {
    const char16_t *text;
    const char16_t *separator;
    V expected;
  };
  // Matches do not overlap: "xxxx" holds "xx" at 0 and 2, which gives three empty fields. A
  // separator at the end adds an empty last field, and a lone CR or LF stays in its field. Empty
  // and null texts give no field, yet the old entry still goes.
  const Case cases[] = {
      {u"a;;b", u";", {u"a", u"", u"b"}},
      {u"a;b;", u";", {u"a", u"b", u""}},
      {u";", u";", {u"", u""}},
      {u"abc", u";", {u"abc"}},
      {u"l1\tf\r\nl2\r\n", u"\r\n", {u"l1\tf", u"l2", u""}},
      {u"a\r\r\nb\n", u"\r\n", {u"a\r", u"b\n"}},
      {u"xxxx", u"xx", {u"", u"", u""}},
      {u"", u";", {}},
      {nullptr, u";", {}},
  };
  for (const Case &c : cases) {
    CStringList list;
    list.Add(u"old entry");
    list.Split(c.text, c.separator);
    EXPECT_EQ(Entries(list), c.expected) << (c.text ? "text" : "null");
  }
  CStringList list;
  CTString emptyInBlock;
  // A string set to length 0 splits into one empty field, whereas the default-constructed string
  // below, like an empty literal above, splits into none.
  emptyInBlock.SetN(u"x", 0);
  list.SplitString(emptyInBlock, u";");
  EXPECT_EQ(Entries(list), (V{u""}));
  list.SplitString(CTString(), u";");
  EXPECT_EQ(list.nGetCount(), 0);
}

TEST(StringList, SplitGivesTheSameFieldsAsTokenSearch) {
  std::u16string text;
  // Row lengths run from 3 to 9 units and every fifth row is followed by a blank line. That makes
  // 360 separators, so 361 fields with the empty last one.
  for (int i = 0; i < 300; ++i) {
    text += u"row" + std::u16string(static_cast<size_t>(i % 7), u'x');
    text += (i % 5 == 0) ? u"\r\n\r\n" : u"\r\n";
  }
  CTString s(text.c_str());
  CStringList list;
  list.SplitString(s, u"\r\n");
  int n = 0;
  CTString field;
  while (s.bGetToken(n, u"\r\n", field)) {
    // Stops the test before GetAt is called with an index outside the list.
    ASSERT_LT(n, list.nGetCount());
    EXPECT_TRUE(list.GetAt(n).bEqual(field.pszGet())) << n;
    ++n;
  }
  EXPECT_EQ(n, list.nGetCount());
}

TEST(StringList, SplitOfOneOfItsOwnEntries) {
  CStringList list;
  list.Add(u"a,b,c");
  list.Add(u",");
  // Text and separator both live in entries that Split replaces, so they must stay readable until
  // the last field has been cut.
  list.SplitString(list.GetAt(0), list.GetAt(1).pszGet());
  EXPECT_EQ(Entries(list), (V{u"a", u"b", u"c"}));
}

TEST(StringList, SplitWithEmptySeparatorAssertsInDebug) {
  CStringList list;
  // Where asserts are on, the call runs in a child process and this list stays empty. Under NDEBUG
  // it runs here, which is why the result is checked only there.
  EXPECT_DEBUG_DEATH(list.Split(u"a;b", u""), "empty separator");
#ifdef NDEBUG
  // Release builds take the whole text as one field instead of looping.
  EXPECT_EQ(Entries(list), (V{u"a;b"}));
#endif
}

// Release builds used to read past the array of entries.
TEST(StringList, GetAtOutsideTheListAssertsInDebugAndAnswersNoEntryInRelease) {
  CStringList list;
  ASSERT_TRUE(list.Add(u"a"));
  ASSERT_TRUE(list.Add(u"b"));
  // One below the range, the count itself, one past it, and an index whose byte offset no longer
  // fits in 32 bits.
  for (int nIndex : {-1, 2, 3, 1 << 30}) {
    EXPECT_DEBUG_DEATH(list.GetAt(nIndex), "nIndex") << nIndex;
#ifdef NDEBUG
    CTString &outside = list.GetAt(nIndex);
    EXPECT_TRUE(outside.bIsEmpty()) << nIndex;
    outside.Set(u"written");
    EXPECT_TRUE(list.GetAt(nIndex).bIsEmpty()) << nIndex;
#endif
  }
  EXPECT_EQ(Entries(list), (V{u"a", u"b"}));
}

TEST(StringList, SortLinesSortsWithoutCaseAndJoins) {
  CTString out;
  SortLines(out, u"pear\r\nApple\r\nbanana");
  EXPECT_EQ(std::u16string(out.pszGet()), u"Apple\r\nbanana\r\npear");
  CTString same(u"b\r\na");
  // The source is the output's own text, so it must be split before the output is written.
  SortLines(same, same.pszGet());
  EXPECT_EQ(std::u16string(same.pszGet()), u"a\r\nb");
}

// With the array full, each add needs the array to grow; whichever allocation
// fails (entry object, text copy, array), the list is either unchanged or has
// exactly the new entry, and nothing leaks.
TEST(StringList, AddsThatRunOutOfMemoryLeaveTheListUnchanged) {
  struct Case {
    const char *name;
    bool (*add)(CStringList &);
    V added;
  };
  const Case cases[] = {
      {"Add", [](CStringList &l) { return l.Add(u"new text"); }, {u"new text"}},
      {"Add empty", [](CStringList &l) { return l.Add(u""); }, {u""}},
      {"AddString", [](CStringList &l) { return l.AddString(CTString(u"copied")); }, {u"copied"}},
      {"AddN", [](CStringList &l) { return l.AddN(u"counted text", 7); }, {u"counted"}},
      {"Insert", [](CStringList &l) { return l.Insert(u"inserted", 20); }, {u"inserted"}},
      {"AddCopies", [](CStringList &l) { return l.AddCopies(u"c", 1); }, {u"c"}},
  };
  for (const Case &c : cases) {
    bool bSawFalse = false;
    SCOPED_TRACE(c.name);
    rurir::testing::nSweepFaults<rurir::testing::ModuleAllocationFaults>([&](auto &run) {
      CStringList list;
      // Twenty entries fill the first growth step exactly. Index 20 in the Insert case is thus an
      // append, and one expected list serves every case.
      for (int i = 0; i < 20; ++i) list.Add(u"x");
      ASSERT_EQ(list.nGetCapacity(), list.nGetCount());
      const V before = Entries(list);
      bool bAdded = false;
      // A fault can surface as std::bad_alloc or as a false answer. Both count as not added, but
      // bSawFalse notes just the second.
      try {
        bAdded = run.Armed([&] { return c.add(list); });
        bSawFalse = bSawFalse || !bAdded;
      } catch (const std::bad_alloc &) {
        bAdded = false;
      }
      V expected = before;
      if (bAdded) expected.insert(expected.end(), c.added.begin(), c.added.end());
      EXPECT_EQ(Entries(list), expected);
      // Reported by a call because ASSERT_EQ above needs a lambda that returns void.
      run.SetSucceeded(bAdded);
    });
    // The array's own failure is answered, not thrown.
    EXPECT_TRUE(bSawFalse) << c.name;
  }
}

// The total is counted in 64 bits: 2,000 separators of 1.1M units pass the
// longest string although every entry is empty.
TEST(StringList, JoinPastTheLongestStringAnswersFalse) {
  CStringList list;
  ASSERT_TRUE(list.AddCopies(u"", 2000));
  const std::u16string separator(1100000, u',');
  CTString out(u"kept");
  // 2,000 entries take 1,999 separators, so 2,198,900,000 units against a signed 32-bit limit of
  // 2,147,483,647. A 32-bit sum would turn negative and pass a check for the maximum.
  EXPECT_FALSE(list.bJoin(out, separator.c_str()));
  EXPECT_EQ(std::u16string(out.pszGet()), u"kept");
}

}  // namespace
}  // namespace rurir
