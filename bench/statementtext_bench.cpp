// Expanding a SELECT with 20 parameters (10 integers, 10 texts) into its
// working text on dialect 2:
//   BM_StmtTextExpand20  the statement text: pieces copied, each parameter's
//                        value read and written as a literal by the
//                        connection, the row-limit step;
//   BM_HandExpand20      the same text assembled by hand in a std::u16string
//                        from the same values (decimal integers, N'...' texts
//                        with doubled quotes).
#include <benchmark/benchmark.h>

#include <string>

#include "ExpansionSetup.h"

namespace {

using namespace rurir;
using namespace rurir::testing;

constexpr int kParams = kExpansionParams;
using CExpansionSetup = CExpansionFixture;

CExpansionSetup &Setup() { return ExpansionFixture<CStatementText>(); }

std::u16string HandExpand(const CExpansionSetup &s) {
  std::u16string out;
  out.reserve(1024);
  out += u"SELECT a, b, c FROM t WHERE ";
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
  if (std::u16string(s.text->pszGetExpandedText(nullptr)) != HandExpand(s)) {
    state.SkipWithError("the two texts differ");
    return;
  }
  for (auto _ : state) {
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
