// A table description of 50 columns built from result columns, then every
// column looked up by name through the host string service, against a
// std::unordered_map of std::u16string built and searched the same way.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/HostBinding.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/ResultColumnDesc.h"
#include "sqlaccess/TableDesc.h"

namespace {

using rurir::CColumnDesc;
using rurir::CResultColumnDesc;
using rurir::CTableDesc;

// ASCII case folding in place of the host's comparison.
class CFoldingStrings final : public rurir::abi::IHostStringService {
 public:
  int nGetCharset() override { return 0; }
  // The lengths and flags are ignored, so both texts must end in a zero unit. The walk stops at
  // the first folded difference, and a shorter text sorts before a longer one it begins: "ID"
  // against "id_2" gives -1, against "id" 0.
  int nCompare(uint32_t, uint32_t, const char16_t *p1, int, const char16_t *p2, int) override {
    for (;; ++p1, ++p2) {
      const char16_t a = Lower(*p1), b = Lower(*p2);
      if (a != b) return a < b ? -1 : 1;
      if (a == 0) return 0;
    }
  }
  // The bound n + 1 < nOutSize keeps one unit for the terminator, which is written in every case,
  // so nOutSize must be at least 1. With room for 5, a longer text is cut to 4 units and 4 is
  // returned.
  int nFold(uint32_t, uint32_t, char16_t *pOut, int nOutSize, const char16_t *pText, int) override {
    int n = 0;
    for (; pText[n] && n + 1 < nOutSize; ++n) pOut[n] = Lower(pText[n]);
    pOut[n] = 0;
    return n;
  }
  char16_t chMap(char16_t c, uint32_t) override { return c; }
  static char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c; }
};

class CBenchDriver final : public rurir::CDriverServices {
 public:
  // Registration stores this object's address, so the instance has to outlive every table built
  // through it; Bind keeps it in a static.
  CBenchDriver() { rurir::RegisterDriverServices(this); }
  CColumnDesc *pNewColumnDesc() override { return new (std::nothrow) CColumnDesc; }
};

// Both benchmarks call this first. The statics are constructed on the first call only, and a
// string service that is already bound stays in place.
void Bind() {
  static CFoldingStrings strings;
  static CBenchDriver driver;
  if (!rurir::gpHostStringService) rurir::gpHostStringService = &strings;
}

constexpr int kColumns = 50;

const std::vector<std::u16string> &ColumnNames() {
  static std::vector<std::u16string> names = [] {
    std::vector<std::u16string> v;
    for (int i = 0; i < kColumns; ++i) {
      std::string s = "CUSTOMER_COLUMN_" + std::to_string(i);
      v.emplace_back(s.begin(), s.end());
    }
    return v;
  }();
  return names;
}

void BM_TableDescBuildAndFind50(benchmark::State &state) {
  Bind();
  std::vector<CResultColumnDesc> columns(kColumns);
  for (int i = 0; i < kColumns; ++i) {
    columns[i].m_sName = ColumnNames()[i].c_str();
    columns[i].m_nColumnType = rurir::kColInt32;
    columns[i].m_nByteSize = 4;
  }
  // Build, the 50 lookups and the release all lie inside the timed loop; only filling the result
  // columns is left out.
  for (auto _ : state) {
    auto *pTable = new CTableDesc(nullptr);
    pTable->AddRef();
    pTable->bBuildFromResult(columns, nullptr);
    for (const std::u16string &name : ColumnNames()) benchmark::DoNotOptimize(pTable->pFindItem(name.c_str()));
    pTable->nRelease();
  }
}
BENCHMARK(BM_TableDescBuildAndFind50);

// The reference: names folded through the same service as keys.
void BM_UnorderedMapBuildAndFind50(benchmark::State &state) {
  Bind();
  auto Folded = [](const std::u16string &s) {
    std::u16string out(s.size(), u'\0');
    // The size passed counts the string's own terminator slot: "CUSTOMER_COLUMN_7" has 17 units,
    // so 18 are offered and no letter is cut.
    rurir::gpHostStringService.load()->nFold(0, 0, out.data(), int(out.size()) + 1, s.c_str(), int(s.size()));
    return out;
  };
  for (auto _ : state) {
    std::unordered_map<std::u16string, int> map;
    int i = 0;
    // The map's hash and equality are exact, so case is ignored only because names are folded both
    // here and before each find.
    for (const std::u16string &name : ColumnNames()) map.emplace(Folded(name), i++);
    for (const std::u16string &name : ColumnNames()) benchmark::DoNotOptimize(map.find(Folded(name)));
  }
}
BENCHMARK(BM_UnorderedMapBuildAndFind50);

}  // namespace
