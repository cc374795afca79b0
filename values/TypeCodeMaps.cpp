// The two type-code maps as tables.
#include "values/TypeCodeMaps.h"

#include <cstdint>

namespace rurir {
namespace {

// Index: column type code 0 to 38.
constexpr uint8_t kHostTypeOfColumnType[39] = {
    0,   9,   19,  7,  6,  8,   11,  12,  0,   3,   128, 129, 2,  12, 128, 19,  28,  10, 28, 9,
    5,   19,  4,   28, 26, 27,  17,  1,   8,   16,  16,  13,  135, 136, 154, 154, 155, 155, 19};

struct HostToColumn {
  uint8_t nHostType;
  uint8_t nColumnType;
};
// Scanned from the top, and host types may share a column type: 4 and 14 both give 22. The way
// back is the other table's, where 22 gives 4, so a type 14 sent through both maps returns as 4.
constexpr HostToColumn kColumnTypeOfHostType[] = {
    {1, 27},  {2, 12},  {3, 9},   {4, 22},   {5, 20},   {6, 4},    {7, 3},    {8, 5},
    {9, 19},  {10, 17}, {11, 6},  {12, 7},   {13, 31},  {14, 22},  {16, 30},  {17, 26},
    {18, 2},  {19, 15}, {24, 14}, {25, 11},  {26, 24},  {27, 25},  {28, 18},  {81, 29},
    {110, 29}, {128, 14}, {129, 11}, {135, 32}, {136, 33}, {154, 34}, {155, 36}};

}  // namespace

int nHostTypeFromColumnType(int nColumnType) {
  // sizeof counts bytes, which equals the number of entries only while an entry is one byte wide.
  // With a wider element type this bound would let codes past the end through.
  if (nColumnType < 0 || nColumnType >= static_cast<int>(sizeof(kHostTypeOfColumnType))) return 0;
  return kHostTypeOfColumnType[nColumnType];
}

int nColumnTypeFromHostType(int nHostType) {
  for (const HostToColumn &entry : kColumnTypeOfHostType)
    if (entry.nHostType == nHostType) return entry.nColumnType;
  return 0;
}

bool bIsUnicodeColumnType(int nColumnType) { return nColumnType == 29 || nColumnType == 30; }

}  // namespace rurir
