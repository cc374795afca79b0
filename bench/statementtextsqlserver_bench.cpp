// Expanding a SELECT with 20 parameters (10 integers, 10 texts) into the SQL
// Server working text and its bindings:
//   BM_SqlServerTextExpand20  the SQL Server statement text: pieces copied,
//                             integers written as literals, texts as "?"
//                             markers each with a binding of its parameter;
//   BM_HandMarkers20          the same text assembled by hand in a
//                             std::u16string, with the texts' values listed
//                             in a std::vector in marker order.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ExpansionSetup.h"
#include "sqlserver/StatementTextSQLServer.h"

namespace {

using namespace rurir;
using namespace rurir::testing;

constexpr int kParams = kExpansionParams;
using CMarkerSetup = CExpansionFixture;

CMarkerSetup &Setup() { return ExpansionFixture<CStatementTextSQLServer>(); }

std::u16string Decimal(long n) { return CExpansionFixture::Wide(n); }

std::u16string HandMarkers(const CMarkerSetup &s, std::vector<const std::u16string *> &bound) {
  std::u16string out;
  out.reserve(1024);
  bound.clear();
  out += u"SELECT a, b, c FROM t WHERE ";
  size_t nInt = 0, nText = 0;
  for (int i = 0; i < kParams; ++i) {
    if (i) out += u" AND ";
    out += u'c';
    out += Decimal(i);
    out += u" = ";
    if (i % 2 == 0) {
      out += Decimal(s.ints[nInt++]);
    } else {
      out += u'?';
      bound.push_back(&s.texts[nText++]);
    }
  }
  out += u" ORDER BY a";
  return out;
}

void BM_SqlServerTextExpand20(benchmark::State &state) {
  CMarkerSetup &s = Setup();
  std::vector<const std::u16string *> bound;
  if (std::u16string(s.text->pszGetExpandedText(nullptr)) != HandMarkers(s, bound) ||
      s.text->nGetBindingCount() != static_cast<int>(bound.size())) {
    state.SkipWithError("the two texts differ");
    return;
  }
  for (auto _ : state) {
    s.text->Invalidate();
    benchmark::DoNotOptimize(s.text->pszGetExpandedText(nullptr));
  }
}
BENCHMARK(BM_SqlServerTextExpand20);

void BM_HandMarkers20(benchmark::State &state) {
  CMarkerSetup &s = Setup();
  std::vector<const std::u16string *> bound;
  for (auto _ : state) {
    bound.reserve(kParams);
    std::u16string out = HandMarkers(s, bound);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(bound.data());
  }
}
BENCHMARK(BM_HandMarkers20);

}  // namespace
