// Table descriptions for the record tests: columns of any type and size
// (also those the numeric sizing rule would change, as host descriptions
// declare them), laid out in a table, and the text and bytes of values.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/RefPtr.h"
#include "sqlaccess/Record.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/TableDesc.h"
#include "values/TypedValue.h"

namespace rurir::testing {

// A record owner with no keys, no query and no cache keys.
class CNoRecordOwner final : public IRecordOwner {
 public:
  bool bIsQuery() override { return false; }
  int32_t nGetKeyNameCount() override { return 0; }
  const char16_t *pszGetKeyName(int32_t) override { return u""; }
  CCacheKey *pNewCacheKey(CRowData &, CErrorStatus *) override { return nullptr; }
  void *pGetQueryDesc() override { return nullptr; }
  IRecordOwner *pCloneOwner(void *) override { return this; }
};

// A column as declared: the type and size are kept whatever the sizing rule
// would pick.
struct ColumnSpec {
  const char16_t *pszName;
  int32_t nType;
  int32_t nSize;
  uint16_t nKeyFlags = 0;
  int32_t nDigits = 0;
  int32_t nDecimals = 0;
  int32_t nDimension = 1;
  int32_t nOptions = 0;
};

class CDeclaredColumn : public CColumnDesc {
 public:
  explicit CDeclaredColumn(const ColumnSpec &spec);
  void SetColumnNumberAndType(int32_t nNumber, int32_t nType) {
    m_nColumnNumber = nNumber;
    m_nType = nType;
  }
};

// The columns in order, laid out (composite keys name their parts by name
// in pszParts: "a,b").
RefPtr<CTableDesc> MakeLaidOutTable(std::initializer_list<ColumnSpec> columns, const char16_t *pszName = u"T");
// Adds a composite key over the named items, then lays the table out again.
CColumnDesc *AddCompositeKey(CTableDesc &table, const char16_t *pszName, std::initializer_list<const char16_t *> parts,
                             uint16_t nKeyFlags = kKeyComposite | kKeyUnique);

// A 32-bit integer value.
CTypedValue Int(int32_t n);
// The value's text through the host (UTF-16).
std::u16string TextOfValue(const CTypedValue &value);
// The value's data bytes (without terminator).
std::vector<uint8_t> BytesOfValue(const CTypedValue &value);

}  // namespace rurir::testing

namespace rurir {
class CColumnValue;
class CRowData;
}
namespace rurir::testing {
// A row whose image (laid out for the table) holds n in its first column.
RefPtr<CRowData> MakeIntRow(CTableDesc &table, int32_t n);
// A column value in value mode holding the value (count 1, the pointer's).
RefPtr<CColumnValue> MakeColumnValue(const CTypedValue &value);
RefPtr<CColumnValue> MakeIntValue(int32_t n);
RefPtr<CColumnValue> MakeTextValue(const char16_t *psz);
}  // namespace rurir::testing

#include "sqlaccess/Record.h"
namespace rurir::testing {
// A record's owner that is no query and keys rows by their image.
class CPlainRecordOwner final : public IRecordOwner {
 public:
  bool bIsQuery() override { return false; }
  int32_t nGetKeyNameCount() override { return 0; }
  const char16_t *pszGetKeyName(int32_t) override { return u""; }
  CCacheKey *pNewCacheKey(CRowData &, CErrorStatus *) override { return nullptr; }
  void *pGetQueryDesc() override { return nullptr; }
  IRecordOwner *pCloneOwner(void *) override { return this; }
};
}  // namespace rurir::testing
