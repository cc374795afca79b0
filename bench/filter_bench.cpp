// A continuation of a navigation on a 3-part key (a, b, c): the forward
// tree built from the last row's values, rendered as the WHERE of a SELECT
// and expanded on dialect 2:
//   BM_FilterContinue3  the range filter: key parts collected, the
//                       lexicographic tree of 8 nodes built, rendered
//                       (NULL-aware leaves, parameters made through the
//                       driver) and the SELECT expanded with its literals;
//   BM_HandContinue3    the same SELECT assembled by hand in a
//                       std::u16string from the same values.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/Filter.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/StatementText.h"
#include "support/RecordFixtures.h"
#include "support/TestCnx.h"
#include "support/TestHost.h"

namespace {

using namespace rurir;
using namespace rurir::testing;

class CBenchRecordOwner final : public IRecordOwner {
 public:
  bool bIsQuery() override { return false; }
  int32_t nGetKeyNameCount() override { return 0; }
  const char16_t *pszGetKeyName(int32_t) override { return u""; }
  CCacheKey *pNewCacheKey(CRowData &, CErrorStatus *) override { return nullptr; }
  void *pGetQueryDesc() override { return nullptr; }
  IRecordOwner *pCloneOwner(void *) override { return this; }
};

class CBenchFilterOwner final : public IFilterOwner {
 public:
  explicit CBenchFilterOwner(CRecord *p) : m_pRecord(p) {}
  CRecord *pGetFilterRecord() override { return m_pRecord; }
  CQueryDesc *pGetFilterQueryDesc() override { return nullptr; }

 private:
  CRecord *m_pRecord;
};

constexpr const char16_t *kSelect = u"SELECT a, b, c FROM t WHERE ";
constexpr const char16_t *kOrder = u" ORDER BY a, b, c";

struct CContinueSetup {
  CContinueSetup() {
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
    table = MakeLaidOutTable({{u"a", kColInt32, 4}, {u"b", kColInt32, 4}, {u"c", kColText, 20}});
    AddCompositeKey(*table, u"k", {u"a", u"b", u"c"}, kKeyComposite | kKeyDuplicates);
    record.reset(new CRecord(&recordOwner));
    record->bBuild(table.get(), nullptr, nullptr, nullptr);
    owner.reset(new CBenchFilterOwner(record.get()));
    key = record->pFindItem(u"k");
    values[0].SetInt4(1017);
    values[1].SetInt4(-42);
    values[2].SetText(u"O'Brien");
    filter.reset(new CFilter(owner.get()));
    text.reset(new CStatementText(cnx.get()));
  }
  // One continuation; the expanded SELECT.
  const char16_t *pszContinue() {
    if (!filter->bBuildFromParts(owner.get(), key, values, 3, 0, false, nullptr)) return nullptr;
    filter->SwitchTree(0);
    if (!filter->bApplyToStatement(*text, nullptr, nullptr, nullptr)) return nullptr;
    text->PrependText(kSelect);
    text->AppendText(kOrder);
    return text->pszGetExpandedText(nullptr);
  }

  CTestDriverServices services;
  std::unique_ptr<CTestCnxDesc> desc;
  RefPtr<CTestCnx> cnx;
  RefPtr<CTableDesc> table;
  CBenchRecordOwner recordOwner;
  RecordPtr record;
  RefPtr<CBenchFilterOwner> owner;
  CItemValueBase *key = nullptr;
  CTypedValue values[3];
  RefPtr<CFilter> filter;
  RefPtr<CStatementText> text;
};

CContinueSetup &Setup() {
  static CContinueSetup setup;
  return setup;
}

std::u16string Decimal(long n) {
  std::u16string s;
  for (char ch : std::to_string(n)) s.push_back(static_cast<char16_t>(ch));
  return s;
}

// The same text by hand: a> 1017 OR (a= 1017 AND (b> -42 OR (b= -42 AND
// c> '...'))), the literals as the connection writes them.
std::u16string HandContinue(int32_t a, int32_t b, const std::u16string &c) {
  std::u16string out;
  out.reserve(256);
  const std::u16string sA = Decimal(a), sB = Decimal(b);
  out += kSelect;
  out += u"a> ";
  out += sA;
  out += u" OR (a= ";
  out += sA;
  out += u" AND (b> ";
  out += sB;
  out += u" OR (b= ";
  out += sB;
  out += u" AND c> '";
  for (char16_t ch : c) {
    if (ch == u'\'') out += u'\'';
    out += ch;
  }
  out += u"' ))";
  out += u")";
  out += kOrder;
  return out;
}

void BM_FilterContinue3(benchmark::State &state) {
  CContinueSetup &s = Setup();
  const char16_t *psz = s.pszContinue();
  if (psz == nullptr || std::u16string(psz) != HandContinue(1017, -42, u"O'Brien")) {
    if (psz) std::fprintf(stderr, "%s\n", Narrow(psz).c_str());
    state.SkipWithError("the two texts differ");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(s.pszContinue());
}
BENCHMARK(BM_FilterContinue3);

void BM_HandContinue3(benchmark::State &state) {
  const std::u16string c(u"O'Brien");
  for (auto _ : state) {
    std::u16string out = HandContinue(1017, -42, c);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_HandContinue3);

}  // namespace
