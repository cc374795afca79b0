// The statement the expansion benchmarks share: a SELECT with 20 parameters
// (10 integers, 10 texts with a quote) on a SQL Server connection of the test
// host, in a statement text of the class the caller makes.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "sqlaccess/StatementText.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/ColumnValue.h"

namespace rurir::testing {

constexpr int kExpansionParams = 20;

class CExpansionFixture {
 public:
  explicit CExpansionFixture(CStatementText *(*pfnMakeText)(CCnx *));
  CExpansionFixture(const CExpansionFixture &) = delete;
  CExpansionFixture &operator=(const CExpansionFixture &) = delete;

  static std::u16string Wide(long n) {
    std::u16string s;
    for (char ch : std::to_string(n)) s.push_back(static_cast<char16_t>(ch));
    return s;
  }

  CTestDriverServices services;
  std::unique_ptr<CTestCnxDesc> desc;
  RefPtr<CTestCnx> cnx;
  RefPtr<CStatementText> text;
  std::vector<int32_t> ints;
  std::vector<std::u16string> texts;
};

inline CExpansionFixture::CExpansionFixture(CStatementText *(*pfnMakeText)(CCnx *)) {
  BindTestHostServices();
  ResetTestHost();
  BindTestHostValueEngine();
  desc = std::make_unique<CTestCnxDesc>();
  cnx.reset(new CTestCnx(u"bench", desc->get()));
  cnx->SetHostCodePage(1252);
  cnx->SetCodePageCnx(1252);
  cnx->SetStorageCodePage(kCodePageUtf16);
  cnx->SetDbmsKind(DBMS_SQLSERVER);
  cnx->SetQuoteStrings(u"[", u"]");
  text.reset(pfnMakeText(cnx.get()));
  text->AppendText(u"SELECT a, b, c FROM t WHERE ");
  for (int i = 0; i < kExpansionParams; ++i) {
    const std::u16string sColumn = u"c" + Wide(i);
    text->AppendText((i ? u" AND " + sColumn : sColumn).c_str());
    text->AppendText(u" = ");
    if (i % 2 == 0) {
      ints.push_back(1000 * i - 7);
      text->bAddParam(MakeIntValue(ints.back()).get(), -1, 0, nullptr, nullptr, kParamInput, 0, nullptr);
    } else {
      texts.push_back(u"name's " + Wide(i));
      text->bAddParam(MakeTextValue(texts.back().c_str()).get(), -1, 0, nullptr, nullptr, kParamInput, 0,
                      nullptr);
    }
  }
  text->AppendText(u" ORDER BY a");
}

// One fixture per text class, made on first use and kept for the run.
template <class TText>
CExpansionFixture &ExpansionFixture() {
  static CExpansionFixture fixture([](CCnx *pCnx) -> CStatementText * { return new TText(pCnx); });
  return fixture;
}

}  // namespace rurir::testing
