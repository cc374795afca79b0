// The fixed maps between the framework's column type codes (1 to 38) and host
// type codes, and the test for UTF-16 column types. Pure functions, no state;
// the maps are not inverse of each other.
#pragma once

namespace rurir {

// 0 for a column type without host type (8, 0, 39 and above).
int nHostTypeFromColumnType(int nColumnType);
// nHostType without its flag bits; 0 for host types no column stores.
int nColumnTypeFromHostType(int nHostType);
bool bIsUnicodeColumnType(int nColumnType);

// The host type of a column description's values (its size is not consulted).
template <class TColumnDesc>
int nHostTypeOfColumn(const TColumnDesc &column) {
  return nHostTypeFromColumnType(column.nGetType());
}

}  // namespace rurir
