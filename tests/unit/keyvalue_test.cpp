// Key=value lists against a table of lists: braces, repeated keys, keys that
// are tails of other keys, keys inside values, empty values, and removal.
#include "foundation/KeyValueList.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/TString.h"
#include "platform/Memory.h"
#include "support/TestHost.h"

namespace rurir {
namespace {

class KeyValueList : public ::testing::Test {
 protected:
  void SetUp() override { rurir::testing::BindTestHostServices(); }
};

struct Case {
  const char16_t *pszList;
  const char16_t *pszKey;
  bool bFound;
  const char16_t *pszValue;
  const char16_t *pszAfterRemoval;  // the list after ExtractKeyValue with removal
};

TEST_F(KeyValueList, TableOfLists) {
  const Case cases[] = {
      // A key in any case, blanks around key and value, removal with the blank in front.
      {u"KV Cache Size=10; kv lock timeout = 30 ;X=1", u"KV Lock Timeout", true, u"30", u"KV Cache Size=10;X=1"},
      // A key inside another key's value is not a key.
      {u"APP=xPWD=1", u"PWD", false, u"", u"APP=xPWD=1"},
      {u"APP=x;PWD=1", u"PWD", true, u"1", u"APP=x;"},
      // A key that is the tail of a longer key.
      {u"Lock Timeout=30;Timeout=5", u"Timeout", true, u"5", u"Lock Timeout=30;"},
      {u"XPWD=1", u"PWD", false, u"", u"XPWD=1"},
      // Braces: ';' and '=' inside belong to the value; "}}" is a literal '}'.
      {u"PWD={a;b=c};UID=u", u"b", false, u"", u"PWD={a;b=c};UID=u"},
      {u"PWD={a;b=c};UID=u", u"UID", true, u"u", u"PWD={a;b=c};"},
      {u"PWD={a;b=c};UID=u", u"PWD", true, u"{a;b=c}", u"UID=u"},
      {u"PWD={x}};K=2};K=1", u"K", true, u"1", u"PWD={x}};K=2};"},
      {u"PWD={open;K=1", u"K", false, u"", u"PWD={open;K=1"},
      {u"X={PWD=1};PWD=2", u"PWD", true, u"2", u"X={PWD=1};"},
      {u"K = {a b} ;L=1", u"K", true, u"{a b}", u"L=1"},
      {u"A=1; PWD = {p;w} ; B=2", u"PWD", true, u"{p;w}", u"A=1;B=2"},
      {u"A=1; PWD = {p;w} ; B=2", u"B", true, u"2", u"A=1; PWD = {p;w} ;"},
      // Empty values.
      {u"K=;L=2", u"K", true, u"", u"L=2"},
      {u"L=2;K=", u"K", true, u"", u"L=2;"},
      {u"K=   ;L=2", u"K", true, u"", u"L=2"},
      // A key followed by a blank and no '=' is skipped.
      {u"K ;K=5", u"K", true, u"5", u"K ;"},
      {u"NoEquals;Other=1", u"NoEquals", false, u"", u"NoEquals;Other=1"},
      // Repeated keys: the first wins; case is ignored.
      {u"A=1;a=2", u"A", true, u"1", u"a=2"},
      {u"  A=1; B=2", u"a", true, u"1", u"B=2"},
      // Blanks around keys and values; untouched entries keep their bytes.
      {u"A = 1 ;B={x;y} ; C=3", u"B", true, u"{x;y}", u"A = 1 ;C=3"},
      {u"A = 1 ;B={x;y} ; C=3", u"C", true, u"3", u"A = 1 ;B={x;y} ;"},
      {u"A=1;;;B=2", u"A", true, u"1", u"B=2"},
      {u"", u"A", false, u"", u""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.pszList, c.pszList + std::char_traits<char16_t>::length(c.pszList)));
    CTString sList(c.pszList);
    EXPECT_EQ(bHasKey(sList, c.pszKey), c.bFound);
    CTString sValue(u"stale");
    bool bFound = !c.bFound;
    EXPECT_TRUE(ExtractKeyValue(sValue, &bFound, sList, c.pszKey, false));
    EXPECT_EQ(bFound, c.bFound);
    EXPECT_EQ(std::u16string(sValue.pszGet()), c.pszValue);
    EXPECT_EQ(std::u16string(sList.pszGet()), c.pszList);  // no removal asked
    EXPECT_TRUE(ExtractKeyValue(sValue, &bFound, sList, c.pszKey, true));
    EXPECT_EQ(std::u16string(sValue.pszGet()), c.pszValue);
    EXPECT_EQ(std::u16string(sList.pszGet()), c.pszAfterRemoval);
  }
}

TEST_F(KeyValueList, PositionsOfTheFoundEntry) {
  CTString sList(u"KV Cache Size=10; kv lock timeout = 30 ;X=1");
  int64_t nKey = -5, nStart = -5, nEnd = -5;
  ASSERT_TRUE(bFindKeyValue(sList, u"KV Lock Timeout", &nKey, &nStart, &nEnd));
  EXPECT_EQ(nKey, 18);
  EXPECT_EQ(sList.GetAt(static_cast<int>(nStart)), u'3');
  EXPECT_EQ(nStart, 36);
  EXPECT_EQ(nEnd, 38);  // the blank before ';'
  EXPECT_EQ(sList.GetAt(static_cast<int>(nEnd)), u' ');
  EXPECT_FALSE(bFindKeyValue(sList, u"Missing", &nKey, &nStart, &nEnd));
  EXPECT_EQ(nKey, 0);
  EXPECT_EQ(nStart, -1);
  EXPECT_EQ(nEnd, -1);
  CTString sEmpty;
  EXPECT_FALSE(bFindKeyValue(sEmpty, u"A", &nKey, &nStart, &nEnd));
}

TEST_F(KeyValueList, KeysCompareThroughTheHostStringService) {
  CTString sList(u"\u00C9lan=1;Other=2");
  EXPECT_TRUE(bHasKey(sList, u"elan"));   // accents and case ignored by the host
  EXPECT_FALSE(bHasKey(sList, u"ela"));   // but the key compares whole
}

// Each key is compared where it stands in the list: a lookup allocates nothing.
TEST_F(KeyValueList, LookupComparesInPlaceWithoutAllocating) {
  CTString sList(u"Driver=x; Server = h ;UID=u;PWD=p;Database=d;App=a;WSID=w;Language=fr;Encrypt=no");
  for (const char16_t *pszKey : {u"encrypt", u"DATABASE", u"Serv", u"Missing"}) {
    const unsigned long nBefore = platform::testing::nAllocationCount();
    int64_t nKeyPos, nValueStart, nValueEnd;
    const bool bFound = bFindKeyValue(sList, pszKey, &nKeyPos, &nValueStart, &nValueEnd);
    EXPECT_EQ(platform::testing::nAllocationCount(), nBefore) << std::u16string(pszKey).size();
    EXPECT_EQ(bFound, pszKey[0] == u'e' || pszKey[0] == u'D');
  }
}

TEST_F(KeyValueList, RepeatedRemovalTakesEveryOccurrence) {
  CTString sList(u"Initial Catalog=a;X=1;initial catalog = b ;Y=2");
  CTString sValue;
  bool bFound = true;
  int nRemoved = 0;
  for (;;) {
    ASSERT_TRUE(ExtractKeyValue(sValue, &bFound, sList, u"Initial Catalog", true));
    if (!bFound) break;
    ++nRemoved;
  }
  EXPECT_EQ(nRemoved, 2);
  EXPECT_EQ(std::u16string(sList.pszGet()), u"X=1;Y=2");
}

// Password values leave every list that can be shown; the entry walk is the
// lookups' own, so braces and repeated keys agree with it; lists nested in values are read too.
TEST_F(KeyValueList, PasswordsAreMasked) {
  struct MaskCase {
    const char16_t *pszList, *pszMasked;
  } aCases[] = {
      {u"PWD=abc", u"PWD=********"},
      {u"User=u;pwd= abc ;X=1", u"User=u;pwd= ********;X=1"},
      {u"Password={a;b=c}}d};Y=2", u"Password=********;Y=2"},
      {u"PWD={unclosed;Y=2", u"PWD=********"},
      {u"PWD=a;password=b;Pwd=c", u"PWD=********;password=********;Pwd=********"},
      {u"X=PWD=a;MyPWD=b;PWDX=c", u"X=PWD=a;MyPWD=b;PWDX=c"},
      // A list nested in a braced or quoted value is read too: whoever
      // unpacks the value would show its password.
      {u"A={PWD=x};B=1", u"A={PWD=********};B=1"},
      {u"Extended Properties=\"PWD=s3cret;DSN=x\";B=1", u"Extended Properties=\"PWD=********;DSN=x\";B=1"},
      {u"E='Data Source=d; Password = s3;X=1'", u"E='Data Source=d; Password = ********;X=1'"},
      {u"E={F=\"PWD=s3\"}", u"E={F=\"PWD=********\"}"},
      {u" PWD =;Z", u" PWD =********;Z"},
      // Quoted values run to their closing quote (a doubled quote is part of
      // them); a reader that takes no quotes would end them at the ';', so
      // the mask covers both.
      {u"Password=\"a;3tPw\";Data Source=srv1", u"Password=********;Data Source=srv1"},
      {u"Password='a;3tPw';Data Source=srv1", u"Password=********;Data Source=srv1"},
      {u"PWD=\"a\"\";b\";X=1", u"PWD=********;X=1"},
      {u"PWD= 'x;y' ;X=1", u"PWD= ********;X=1"},
      {u"PWD=\"open;X=1", u"PWD=********"},
      {u"Data Source=\"x;Password=abc\";Y=2", u"Data Source=\"x;Password=********;Y=2"},
      {u"A=\"PWD=x\";B=1", u"A=\"PWD=********\";B=1"},
      // Tabs around keys and values.
      {u"User ID=u;\tPWD=s3cret;X=1", u"User ID=u;\tPWD=********;X=1"},
      {u"Password\t=\ts3cret", u"Password\t=\t********"},
      {u"\t Pwd \t=\t\"s;3\"\t;X=1", u"\t Pwd \t=\t********;X=1"},
      {u"no entries here", u"no entries here"},
      {u"", u""},
  };
  for (const MaskCase &c : aCases) {
    CTString sList(c.pszList);
    MaskPasswordValues(sList);
    EXPECT_EQ(std::u16string(sList.pszGet()), c.pszMasked) << std::string(c.pszList, c.pszList + 3);
  }
}

}  // namespace
}  // namespace rurir
