// Expanding a SELECT with 20 parameters (10 integers, 10 texts) into its
// working text on dialect 2:
//   BM_StmtTextExpand20  the statement text: pieces copied, each parameter's
//                        value read and written as a literal by the
//                        connection, the row-limit step;
//   BM_HandExpand20      the same text assembled by hand in a std::u16string
//                        from the same values (decimal integers, N'...' texts
//                        with doubled quotes).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "sqlaccess/StatementText.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/ColumnValue.h"

namespace {

using namespace rurir;
using namespace rurir::testing;

// One statement text is built on first use and expanded again and again, beside a plain string
// assembled from the same values. The setup keeps those values in two lists, one for integers and
// one for texts, and HandExpand walks them in parameter order. Before timing, the first benchmark
// checks that both ways give the same text, so the two timings stand for the same result.
constexpr int kParams = 20;

struct CExpansionSetup {
  CExpansionSetup() {
    BindTestHostServices();
    ResetTestHost();
    BindTestHostValueEngine();
    desc = std::make_unique<CTestCnxDesc>();
    cnx.reset(new CTestCnx(u"bench", desc->get()));
    cnx->SetHostCodePage(1252);
    cnx->SetCodePageCnx(1252);
    cnx->SetStorageCodePage(kCodePageUtf16);
    cnx->SetDbmsKind(DBMS_SQLSERVER);
    // HandExpand writes one fixed literal syntax, so a change to these connection settings that
    // alters how literals are written has to be followed there.
    cnx->SetQuoteStrings(u"[", u"]");
    text.reset(new CStatementText(cnx.get()));
    text->AppendText(u"SELECT a, b, c FROM t WHERE ");
    for (int i = 0; i < kParams; ++i) {
      const std::u16string sColumn = u"c" + Wide(i);
      text->AppendText((i ? u" AND " + sColumn : sColumn).c_str());
      text->AppendText(u" = ");
      if (i % 2 == 0) {
        // Even positions are integers: -7 for i = 0, 1993 for i = 2. The first one also covers the
        // minus sign.
        ints.push_back(1000 * i - 7);
        text->bAddParam(MakeIntValue(ints.back()).get(), -1, 0, nullptr, nullptr, kParamInput, 0, nullptr);
      } else {
        // The apostrophe makes every text need escaping: i = 1 becomes N'name''s 1'.
        texts.push_back(u"name's " + Wide(i));
        text->bAddParam(MakeTextValue(texts.back().c_str()).get(), -1, 0, nullptr, nullptr, kParamInput, 0,
                        nullptr);
      }
    }
    text->AppendText(u" ORDER BY a");
  }
  static std::u16string Wide(long n) {
    std::u16string s;
    // Digits and the minus sign are ASCII, so widening char by char gives valid UTF-16.
    for (char ch : std::to_string(n)) s.push_back(static_cast<char16_t>(ch));
    return s;
  }

  // Members are destroyed in reverse order, so the text goes before its connection, and the
  // connection before the descriptor it was made from.
  CTestDriverServices services;
  std::unique_ptr<CTestCnxDesc> desc;
  RefPtr<CTestCnx> cnx;
  RefPtr<CStatementText> text;
  std::vector<int32_t> ints;
  std::vector<std::u16string> texts;
};

CExpansionSetup &Setup() {
  static CExpansionSetup setup;
  return setup;
}

std::u16string HandExpand(const CExpansionSetup &s) {
  std::u16string out;
  out.reserve(1024);
  out += u"SELECT a, b, c FROM t WHERE ";
  // Each list has its own position because the kinds alternate: parameter 5 is texts[2].
  size_t nInt = 0, nText = 0;
  for (int i = 0; i < kParams; ++i) {
    if (i) out += u" AND ";
    out += u'c';
    out += CExpansionSetup::Wide(i);
    out += u" = ";
    if (i % 2 == 0) {
      out += CExpansionSetup::Wide(s.ints[nInt++]);
    } else {
      out += u"N'";
      for (char16_t ch : s.texts[nText++]) {
        if (ch == u'\'') out += u'\'';
        out += ch;
      }
      out += u'\'';
    }
  }
  out += u" ORDER BY a";
  return out;
}

void BM_StmtTextExpand20(benchmark::State &state) {
  CExpansionSetup &s = Setup();
  // Runs outside the timed loop; a mismatch skips the benchmark, since timing two different texts
  // would compare nothing.
  if (std::u16string(s.text->pszGetExpandedText(nullptr)) != HandExpand(s)) {
    state.SkipWithError("the two texts differ");
    return;
  }
  for (auto _ : state) {
    // Discards the expansion so that each pass does the work again instead of timing a repeated
    // read of a finished text.
    s.text->Invalidate();
    benchmark::DoNotOptimize(s.text->pszGetExpandedText(nullptr));
  }
}
BENCHMARK(BM_StmtTextExpand20);

void BM_HandExpand20(benchmark::State &state) {
  CExpansionSetup &s = Setup();
  for (auto _ : state) {
    std::u16string out = HandExpand(s);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_HandExpand20);

}  // namespace
