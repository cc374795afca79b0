// Benchmarks of the text pieces that every statement and listing goes through:
// CTextBuilder appends against std::u16string, and the one-pass SplitString of a
// catalog listing against repeated token searches from the start.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/StringList.h"
#include "foundation/TString.h"
#include "foundation/TextBuilder.h"

namespace rurir {
namespace {

// Column names of a statement: short appends as SQL text is built.
const char16_t *const kNames[] = {u"[CustomerID]", u"[CompanyName]", u"[ContactName]",
                                  u"[Address]",    u"[City]",        u"[PostalCode]"};
constexpr int kNameLengths[] = {12, 13, 13, 9, 6, 12};

// state.range(0): the number of columns appended.
void BM_TextBuilderAppendColumns(benchmark::State &state) {
  const int nColumns = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CTextBuilder b;
    b.AppendN(u"SELECT ", 7);
    for (int i = 0; i < nColumns; ++i) {
      if (i) b.AppendN(u",", 1);
      b.AppendN(kNames[i % 6], kNameLengths[i % 6]);
    }
    b.AppendN(u" FROM [dbo].[Customers]", 23);
    benchmark::DoNotOptimize(b.pszGet());
  }
  state.SetItemsProcessed(state.iterations() * nColumns);
}

void BM_U16StringAppendColumns(benchmark::State &state) {
  const int nColumns = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::u16string s;
    s.append(u"SELECT ", 7);
    for (int i = 0; i < nColumns; ++i) {
      if (i) s.append(u",", 1);
      s.append(kNames[i % 6], kNameLengths[i % 6]);
    }
    s.append(u" FROM [dbo].[Customers]", 23);
    benchmark::DoNotOptimize(s.c_str());
  }
  state.SetItemsProcessed(state.iterations() * nColumns);
}

BENCHMARK(BM_TextBuilderAppendColumns)->Arg(8)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_U16StringAppendColumns)->Arg(8)->Arg(64)->Arg(4096)->Arg(65536);

// A catalog listing: lines by "\r\n", fields by "\t" (state.range(0) lines).
std::u16string CatalogListing(int nLines) {
  std::u16string s;
  for (int i = 0; i < nLines; ++i) {
    s += u"MyDatabase\tdbo\tTable_" + std::u16string(static_cast<size_t>(i % 17 + 1), u'x');
    s += u"\tTABLE\t\tremarks of the table\r\n";
  }
  return s;
}

void BM_SplitStringCatalog(benchmark::State &state) {
  const CTString sListing(CatalogListing(static_cast<int>(state.range(0))).c_str());
  int64_t nFields = 0;
  for (auto _ : state) {
    CStringList lines;
    lines.SplitString(sListing, u"\r\n");
    CStringList fields;
    for (int i = 0; i < lines.nGetCount(); ++i) {
      fields.SplitString(lines.GetAt(i), u"\t");
      nFields += fields.nGetCount();
    }
    benchmark::DoNotOptimize(nFields);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(sListing.nGetLength()) * 2);
}

// The same fields taken one by one with bGetToken, each search starting again
// from the beginning of the text.
void BM_RepeatedTokenSearchCatalog(benchmark::State &state) {
  const CTString sListing(CatalogListing(static_cast<int>(state.range(0))).c_str());
  int64_t nFields = 0;
  for (auto _ : state) {
    CStringList lines;
    CTString sField;
    for (int n = 0; sListing.bGetToken(n, u"\r\n", sField); ++n) lines.AddTaking(sField);
    for (int i = 0; i < lines.nGetCount(); ++i)
      for (int n = 0; lines.GetAt(i).bGetToken(n, u"\t", sField); ++n) ++nFields;
    benchmark::DoNotOptimize(nFields);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(sListing.nGetLength()) * 2);
}

BENCHMARK(BM_SplitStringCatalog)->Arg(500)->Arg(2000)->Arg(20000);
// Quadratic: 20000 lines would take most of a minute.
BENCHMARK(BM_RepeatedTokenSearchCatalog)->Arg(500)->Arg(2000);

}  // namespace
}  // namespace rurir
