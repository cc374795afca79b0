// Expanding a SELECT with 20 parameters (10 integers, 10 texts) into the SQL
// Server working text and its bindings:
//   BM_SqlServerTextExpand20  the SQL Server statement text: pieces copied,
//                             integers written as literals, texts as "?"
//                             markers each with a binding of its parameter;
//   BM_HandMarkers20          the same text assembled by hand in a
//                             std::u16string, with the texts' values listed
//                             in a std::vector in marker order.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "sqlserver/StatementTextSQLServer.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"
#include "values/ColumnValue.h"

namespace {

using namespace rurir;
using namespace rurir::testing;

// The setup builds one SQL Server statement text with alternating integer and text parameters and
// keeps their values in two lists. HandMarkers produces the same text from those lists and
// collects a pointer for each marker it writes. The first benchmark compares text and binding
// count once, then times repeated expansion; the second times the hand-written assembly alone.
constexpr int kParams = 20;

std::u16string Decimal(long n) {
  std::u16string s;
  // Only ASCII digits and a minus sign occur here, so each char widens directly to one UTF-16
  // unit.
  for (char ch : std::to_string(n)) s.push_back(static_cast<char16_t>(ch));
  return s;
}

struct CMarkerSetup {
  CMarkerSetup() {
    BindTestHostServices();
    ResetTestHost();
    BindTestHostValueEngine();
    desc = std::make_unique<CTestCnxDesc>();
    cnx.reset(new CTestCnx(u"bench", desc->get()));
    cnx->SetHostCodePage(1252);
    cnx->SetCodePageCnx(1252);
    cnx->SetStorageCodePage(kDualTextWide);
    cnx->SetDbmsKind(DBMS_SQLSERVER);
    cnx->SetQuoteStrings(u"[", u"]");
    text.reset(new CStatementTextSQLServer(cnx.get()));
    text->AppendText(u"SELECT a, b, c FROM t WHERE ");
    for (int i = 0; i < kParams; ++i) {
      const std::u16string sColumn = u"c" + Decimal(i);
      // The first condition follows WHERE directly, so only later ones get the AND; HandMarkers
      // must join them the same way.
      text->AppendText((i ? u" AND " + sColumn : sColumn).c_str());
      text->AppendText(u" = ");
      if (i % 2 == 0) {
        // Recorded first and passed on from the list, so the statement and HandMarkers work from
        // the same number, for example 1993 for i = 2.
        ints.push_back(1000 * i - 7);
        text->bAddParam(MakeIntValue(ints.back()).get(), -1, 0, nullptr, nullptr, kParamInput, 0, nullptr);
      } else {
        texts.push_back(u"name's " + Decimal(i));
        text->bAddParam(MakeTextValue(texts.back().c_str()).get(), -1, 0, nullptr, nullptr, kParamInput, 0,
                        nullptr);
      }
    }
    text->AppendText(u" ORDER BY a");
  }

  // Declared in the order they depend on each other: destruction runs backwards, releasing the
  // text before the connection and the connection before its descriptor.
  CTestDriverServices services;
  std::unique_ptr<CTestCnxDesc> desc;
  RefPtr<CTestCnx> cnx;
  RefPtr<CStatementText> text;
  std::vector<int32_t> ints;
  std::vector<std::u16string> texts;
};

CMarkerSetup &Setup() {
  static CMarkerSetup setup;
  return setup;
}

// Fills bound with pointers into s.texts, not copies, so they hold only while that list is left
// unchanged. Earlier contents of bound are dropped first.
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
      // The text itself never enters the statement, so its apostrophe needs no doubling here.
      // Marker and pointer are added together, which keeps bound in marker order: parameter 3 is
      // the second marker and bound[1].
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
  // Equal texts alone would not show a missing binding, so the count is compared too: ten texts,
  // ten markers, ten bindings. The binding count is read after the expansion because || evaluates
  // its left side first.
  if (std::u16string(s.text->pszGetExpandedText(nullptr)) != HandMarkers(s, bound) ||
      s.text->nGetBindingCount() != static_cast<int>(bound.size())) {
    state.SkipWithError("the two texts differ");
    return;
  }
  for (auto _ : state) {
    // Forces a new expansion on each pass; otherwise the loop could measure no more than fetching
    // the text made by the check above.
    s.text->Invalidate();
    benchmark::DoNotOptimize(s.text->pszGetExpandedText(nullptr));
  }
}
BENCHMARK(BM_SqlServerTextExpand20);

void BM_HandMarkers20(benchmark::State &state) {
  CMarkerSetup &s = Setup();
  std::vector<const std::u16string *> bound;
  for (auto _ : state) {
    // The vector lives outside the loop and clear() keeps its capacity, so only the first pass
    // allocates for the pointers; the string is built anew each time.
    bound.reserve(kParams);
    std::u16string out = HandMarkers(s, bound);
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(bound.data());
  }
}
BENCHMARK(BM_HandMarkers20);

}  // namespace
