// Connection keys: which descriptions share a connection, the key text, and
// that the password never stands in it in clear.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "foundation/TString.h"
#include "host/CnxRegistry.h"
#include "support/FakeCnxDesc.h"
#include "support/HostBlockTest.h"

namespace rurir::testing {
namespace {

class CnxKeyTest : public CHostBlockTest {};

// The result is a copy of the characters, so it outlives the key and the text object made here.
std::u16string KeyText(CFakeCnxDesc &desc) {
  CCnxKey key;
  key.BuildFrom(&desc);
  CTString text;
  key.FormatText(text);
  return text.pszGet();
}

// Equal keys have to give equal hashes, or a lookup by hash would miss a connection that could be
// shared. Different keys may collide, so their hashes are not compared.
bool bSameKey(CFakeCnxDesc &a, CFakeCnxDesc &b) {
  CCnxKey ka, kb;
  ka.BuildFrom(&a);
  kb.BuildFrom(&b);
  const bool bEqual = ka.bEquals(kb);
  if (bEqual) {
    EXPECT_EQ(ka.nHash(), kb.nHash());
  }
  return bEqual;
}

TEST_F(CnxKeyTest, OnlyTheServerComparesWithoutCaseAndAccents) {
  using Change = std::function<void(CFakeCnxDesc &)>;
  // Calling an empty std::function throws, so a row without a base change needs a function that
  // does nothing.
  const Change kNothing = [](CFakeCnxDesc &) {};
  struct Case {
    const char *pszWhat;
    Change base;
    Change other;
    bool bShared;
  };
  // An absent value is a state of its own: it matches neither the text NULL nor an empty text,
  // although the key text writes an absent user as NULL.
  const Case kCases[] = {
      {"server case", kNothing, [](CFakeCnxDesc &d) { d.dataSource = u"SRV"; }, true},
      {"server accent", [](CFakeCnxDesc &d) { d.dataSource = u"sre"; },
       [](CFakeCnxDesc &d) { d.dataSource = u"sr\u00c9"; }, true},
      {"password case", kNothing, [](CFakeCnxDesc &d) { d.password = u"PW"; }, false},
      {"user case", kNothing, [](CFakeCnxDesc &d) { d.user = u"U"; }, false},
      {"extended info case", kNothing, [](CFakeCnxDesc &d) { d.extendedInfo = u"PWD=Secret"; }, false},
      {"connection name case", kNothing, [](CFakeCnxDesc &d) { d.name = u"CNX"; }, false},
      {"provider", kNothing, [](CFakeCnxDesc &d) { d.provider = u"x"; }, false},
      {"absent user against the text NULL", [](CFakeCnxDesc &d) { d.user.reset(); },
       [](CFakeCnxDesc &d) { d.user = u"NULL"; }, false},
      {"empty password against absent", [](CFakeCnxDesc &d) { d.password.reset(); },
       [](CFakeCnxDesc &d) { d.password = u""; }, false},
      {"read only", kNothing, [](CFakeCnxDesc &d) { d.nAccess = 1; }, false},
      {"access 2 is read-write", kNothing, [](CFakeCnxDesc &d) { d.nAccess = 2; }, true},
  };
  for (const Case &c : kCases) {
    CFakeCnxDesc base, other;
    base.extendedInfo = u"PWD=secret";
    other.extendedInfo = u"PWD=secret";
    c.base(base);
    // The base change goes to both descriptions and the other change to the second only, so the
    // two differ in just what the row names.
    c.base(other);
    c.other(other);
    EXPECT_EQ(c.bShared, bSameKey(base, other)) << c.pszWhat;
  }
}

TEST_F(CnxKeyTest, TextNamesEveryPartAndHidesThePassword) {
  CFakeCnxDesc desc;
  desc.user.reset();
  // The semicolon is also the separator of the key text, so a password written as it stands would
  // look like one more part.
  desc.password = u"Sesame;42";
  desc.nAccess = 1;
  const std::u16string text = KeyText(desc);
  EXPECT_EQ(text.find(u"Sesame"), std::u16string::npos);
  const std::u16string kHead = u"Connection=cnx;Provider=NULL;ExtendedInformation=NULL;Data source=srv;user id=NULL;password=";
  // Has to stop the test on failure: substr() throws when the start lies behind the end of a
  // shorter text.
  ASSERT_EQ(text.substr(0, kHead.size()), kHead);
  const std::u16string rest = text.substr(kHead.size());
  // The password's place always takes 64 characters, the digest, so even the length of the
  // password doesn't show.
  ASSERT_EQ(rest.size(), 64u + std::u16string(u";access=R").size());
  EXPECT_EQ(rest.substr(64), u";access=R");
  // Equal passwords give equal digests; another gives another.
  CFakeCnxDesc same = desc;
  EXPECT_EQ(KeyText(same), text);
  // One character differs, and the whole text has to differ with it.
  same.password = u"Sesame;43";
  EXPECT_NE(KeyText(same), text);
}

}  // namespace
}  // namespace rurir::testing
