// The column-type and host-type maps as whole tables, and where they are not
// inverse of each other.
#include <gtest/gtest.h>

#include <map>

#include "values/TypeCodeMaps.h"

namespace rurir {
namespace {

TEST(TypeCodeMaps, HostTypeOfEveryColumnType) {
  // The index is the column type code, so an inserted entry shifts the meaning of those behind it.
  // Codes can share a host type: 2, 15, 21 and 38 give 19. Code 8 gives 0, the same answer as a
  // code outside the table.
  const int kExpected[39] = {0,  9,  19, 7,  6,  8,  11, 12,  0,   3,   128, 129, 2,   12,  128, 19,  28,  10, 28, 9,
                             5,  19, 4,  28, 26, 27, 17, 1,   8,   16,  16,  13,  135, 136, 154, 154, 155, 155, 19};
  for (int nColumn = 0; nColumn < 39; ++nColumn)
    EXPECT_EQ(nHostTypeFromColumnType(nColumn), kExpected[nColumn]) << nColumn;
  for (int nColumn : {-1, 39, 40, 255, 1000}) EXPECT_EQ(nHostTypeFromColumnType(nColumn), 0) << nColumn;
}

TEST(TypeCodeMaps, ColumnTypeOfEveryHostType) {
  // Host codes missing from this map must answer 0, which the loop checks from 0 to 255.
  const std::map<int, int> kExpected = {
      {1, 27},  {2, 12},   {3, 9},    {4, 22},   {5, 20},   {6, 4},    {7, 3},    {8, 5},
      {9, 19},  {10, 17},  {11, 6},   {12, 7},   {13, 31},  {14, 22},  {16, 30},  {17, 26},
      {18, 2},  {19, 15},  {24, 14},  {25, 11},  {26, 24},  {27, 25},  {28, 18},  {81, 29},
      {110, 29}, {128, 14}, {129, 11}, {135, 32}, {136, 33}, {154, 34}, {155, 36}};
  for (int nHost = 0; nHost < 256; ++nHost) {
    auto it = kExpected.find(nHost);
    EXPECT_EQ(nColumnTypeFromHostType(nHost), it == kExpected.end() ? 0 : it->second) << nHost;
  }
}

TEST(TypeCodeMaps, MapsAreNotInverse) {
  EXPECT_EQ(nHostTypeFromColumnType(5), 8);
  EXPECT_EQ(nColumnTypeFromHostType(8), 5);
  // Column types 5 and 28 both give 8, and 8 leads back to 5, so 28 does not survive a round trip.
  EXPECT_EQ(nHostTypeFromColumnType(28), 8);
  EXPECT_EQ(nColumnTypeFromHostType(16), 30);
  // Column type 29 gives 16, but 16 gives 30; likewise 2 gives 19, and 19 gives 15.
  EXPECT_EQ(nHostTypeFromColumnType(29), 16);
  EXPECT_EQ(nColumnTypeFromHostType(19), 15);
  EXPECT_EQ(nHostTypeFromColumnType(2), 19);
  EXPECT_EQ(nColumnTypeFromHostType(24), 14);
  EXPECT_EQ(nHostTypeFromColumnType(14), 128);
}

TEST(TypeCodeMaps, OnlyTwentyNineAndThirtyAreUnicodeColumns) {
  for (int nColumn = -1; nColumn < 64; ++nColumn)
    EXPECT_EQ(bIsUnicodeColumnType(nColumn), nColumn == 29 || nColumn == 30) << nColumn;
}

TEST(TypeCodeMaps, HostTypeOfAColumnReadsOnlyItsType) {
  // A local type is accepted, so the call needs no more than nGetType from its argument; nSize has
  // no influence on the answer.
  struct Column {
    int nType;
    int nSize;
    int nGetType() const { return nType; }
  };
  EXPECT_EQ(nHostTypeOfColumn(Column{31, 0}), 13);
  EXPECT_EQ(nHostTypeOfColumn(Column{2, 4000}), 19);
  EXPECT_EQ(nHostTypeOfColumn(Column{8, 4}), 0);
}

}  // namespace
}  // namespace rurir
