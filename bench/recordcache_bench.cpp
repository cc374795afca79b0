// 100,000 rows of 10 mixed columns stored into record images and the row
// cache (keyed by their id), each found again by its key and loaded back
// column by column, against a hand-written counterpart: byte images filled
// with memcpy at the same offsets, a std::unordered_map from key bytes to
// row, memcpy back out. Counters: bytes the cache holds per row, and the
// image's data size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "sqlaccess/CacheKey.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/RecordCache.h"
#include "sqlaccess/TableDesc.h"
#include "support/RecordFixtures.h"
#include "support/TestHost.h"
#include "values/QueryItemValue.h"

namespace {

using namespace rurir;

// The two benchmarks share one table layout, built on first use, and fill the same ten values per
// row through FillValue, so they differ only in how rows are stored and found. Every timed
// iteration starts with an empty store, adds all rows, then reads them back in the order they were
// added. GetLayout has to run before any value is handled, because it also resets the test host
// and binds the value engine.
constexpr int kRows = 100000;
constexpr int kColumns = 10;

class CBenchRecordDriver final : public CDriverServices {
 public:
  // Registers its own address, which is why GetLayout holds the object in a static and not in a
  // local of the initializer.
  CBenchRecordDriver() { RegisterDriverServices(this); }
};

// The column pointers are borrowed from the table, so the table reference must be held as long as
// they are used.
struct Layout {
  RefPtr<CTableDesc> table;
  std::vector<CColumnDesc *> columns;
};

Layout &GetLayout() {
  static Layout layout = [] {
    static CBenchRecordDriver driver;
    testing::ResetTestHost();
    testing::BindTestHostValueEngine();
    Layout l;
    // The position in this list is the column number that FillValue switches on and that the
    // hand-written loops test for text (5, 6 and 8); reordering needs all of them changed. The day
    // column has 9 bytes for an eight-digit date and its terminator.
    l.table = testing::MakeLaidOutTable({{u"id", kColInt32, 4},
                                         {u"qty", kColInt32, 4},
                                         {u"code", kColInt16, 2},
                                         {u"big", kColInt64, 8},
                                         {u"price", kColDouble, 8},
                                         {u"name", kColText, 24},
                                         {u"city", kColText, 16},
                                         {u"flag", kColInt8, 1},
                                         {u"day", kColDate, 9},
                                         {u"rank", kColInt32, 4}});
    for (int i = 0; i < kColumns; ++i) l.columns.push_back(l.table->pItemAt(i));
    return l;
  }();
  return layout;
}

// The bytes of column c of row r, as both sides store them.
void FillValue(CTypedValue &value, int c, int r) {
  switch (c) {
    case 0: value.SetInt4(r); break;
    case 1: case 9: value.SetInt4(r * 7 + c); break;
    // The cast keeps the low 16 bits, so ids above 32767 wrap: row 40000 stores -25536.
    case 2: value.SetInt2(static_cast<int16_t>(r)); break;
    // Widened before the shift, since the last row, 99999 << 20, is about 105 thousand million and
    // would overflow 32 bits.
    case 3: value.SetInt8(int64_t(r) << 20); break;
    case 4: value.SetReal8(r * 0.5); break;
    case 5: value.SetTextZNarrow("customer name"); break;
    case 6: value.SetTextZNarrow("city"); break;
    case 7: value.SetInt1(static_cast<int8_t>(r & 0x7F)); break;
    default: value.SetDateNarrow("20261219"); break;
  }
}

void BM_RecordCache_StoreFindLoad(benchmark::State &state) {
  Layout &l = GetLayout();
  std::vector<CTypedValue> values(kColumns);
  uint64_t nHeld = 0;
  uint32_t nDataSize = 0;
  for (auto _ : state) {
    RefPtr<CRecordCache> cache(new CRecordCache);
    RowDataPtr row(new CRowData);
    RefPtr<CRecordBuffer> image(new CRecordBuffer);
    image->bInitLayout(l.table.get(), nullptr);
    // Adopted once for all rows: values are stored through image but added through row, so both
    // must go on meaning the same buffer.
    row->AdoptBuffer(image.get());
    RefPtr<CColumnValue> keyValue(CQueryItemValue::pNew(nullptr, nullptr));
    keyValue->InitValueMode(kHostInt4, 0);
    // The key is built once from keyValue. From here on only keyValue changes, and both the add
    // and the lookup count on the row's key following it.
    row->SetKey(CacheKeyPtr(new CValueCacheKey(keyValue.get())).get());
    CTypedValue id;
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        FillValue(values[c], c, r);
        image->bStoreValue(l.columns[c], values[c], 0, nullptr);
      }
      id.SetInt4(r);
      // Must come before nAdd, or row r would go in under the id of the row before it.
      keyValue->bSetValue(id, nullptr);
      cache->nAdd(row.get(), nullptr);
    }
    // A second row receives the loaded data, so that row can go on supplying the lookup key.
    RowDataPtr loaded(new CRowData);
    int64_t nSum = 0;
    for (int r = 0; r < kRows; ++r) {
      id.SetInt4(r);
      keyValue->bSetValue(id, nullptr);
      const int64_t n = cache->nFindRow(row->pGetKey());
      cache->bLoadRow(*loaded, n, nullptr);
      for (int c = 0; c < kColumns; ++c) loaded->bLoadColumn(values[c], l.columns[c], nullptr);
      int32_t nId = 0;
      values[0].nGetInt4(&nId);
      // Column 0 holds the row number, so the full sum is 99999 * 100000 / 2 = 4,999,950,000,
      // which needs 64 bits.
      nSum += nId;
    }
    benchmark::DoNotOptimize(nSum);
    // Read while this iteration's cache still exists; the counters report the last iteration.
    nHeld = cache->nGetHeldBytes();
    nDataSize = image->nGetDataSize();
  }
  state.counters["held_bytes_per_row"] = double(nHeld) / kRows;
  state.counters["image_data_bytes"] = nDataSize;
}
BENCHMARK(BM_RecordCache_StoreFindLoad)->Unit(benchmark::kMillisecond);

// The same rows by hand: memcpy at the layout's offsets, a map from the key
// bytes to the row number, memcpy out into values of the same types.
void BM_HandCache_StoreFindLoad(benchmark::State &state) {
  Layout &l = GetLayout();
  std::vector<CTypedValue> values(kColumns);
  const uint32_t nRecord = static_cast<uint32_t>(l.table->nGetDataSize());
  std::vector<int32_t> offsets;
  std::vector<int32_t> sizes;
  for (CColumnDesc *p : l.columns) {
    offsets.push_back(p->nGetBufferOffset(0));
    sizes.push_back(p->nGetSize());
  }
  const uint32_t nBitmap = CRecordBuffer::nBitmapBytes(kColumns);
  for (auto _ : state) {
    std::vector<uint8_t> images;
    // Room for every image up front, so the inserts below never move the buffer.
    images.reserve(size_t(kRows) * (nBitmap + nRecord));
    std::unordered_map<std::string, size_t> index;
    std::vector<uint8_t> image(nBitmap + nRecord);
    for (int r = 0; r < kRows; ++r) {
      // Clears the previous row's bitmap bits and leaves zeros behind short texts, which the read
      // loop needs to find their end.
      std::memset(image.data(), 0, image.size());
      for (int c = 0; c < kColumns; ++c) {
        FillValue(values[c], c, r);
        const void *pData = nullptr;
        int nSize = 0;
        values[c]->nGetData(&pData);
        values[c]->nGetDataSizeNoTerm(&nSize);
        // Text columns give up their last byte so a zero always remains: name copies at most 23 of
        // its 24 bytes.
        std::memcpy(image.data() + nBitmap + offsets[c], pData, std::min(nSize, sizes[c] - (c == 5 || c == 6 || c == 8)));
        // Bits run from the high end of each byte: column 9 sets 0x40 in byte 1.
        image[c >> 3] |= uint8_t(0x80 >> (c & 7));
      }
      // Maps the four raw bytes of r to the byte position where its image will start, so it has to
      // run before the insert moves the end.
      index.emplace(std::string(reinterpret_cast<const char *>(&r), sizeof r), images.size());
      images.insert(images.end(), image.begin(), image.end());
    }
    int64_t nSum = 0;
    for (int r = 0; r < kRows; ++r) {
      const size_t nAt = index.find(std::string(reinterpret_cast<const char *>(&r), sizeof r))->second;
      const uint8_t *p = images.data() + nAt + nBitmap;
      for (int c = 0; c < kColumns; ++c) {
        values[c].SetType(static_cast<uint16_t>(l.columns[c]->nGetHostType()));
        const uint8_t *pColumn = p + offsets[c];
        // A text ends at its first zero byte, within the column size: "city" gives 4, not 16.
        // Other columns use their full size.
        const int nLength = (c == 5 || c == 6 || c == 8) ? int(strnlen(reinterpret_cast<const char *>(pColumn), sizes[c]))
                                                          : sizes[c];
        bSetRawStored(values[c], pColumn, nLength);
      }
      int32_t nId = 0;
      values[0].nGetInt4(&nId);
      nSum += nId;
    }
    benchmark::DoNotOptimize(nSum);
  }
}
BENCHMARK(BM_HandCache_StoreFindLoad)->Unit(benchmark::kMillisecond);

}  // namespace
