// CResultColumnDesc, one column of a statement's result as the statement
// describes it (name, ODBC sizes and type, the column type it takes). Plain
// data with a copy and a clone; not a host-visible table.
#pragma once
#include <cstdint>

#include "foundation/ModuleAllocated.h"
#include "foundation/TString.h"

namespace rurir {

enum : uint8_t {
  kTextReadUndecided = 0,
  kTextReadPlain = 1,          // as the driver hands it
  kTextReadDecimalComma = 2,   // the first comma becomes a point
  kTextReadCompactDate = 3,    // a date or time made compact
};

class CResultColumnDesc : public CModuleAllocated {
 public:
  CResultColumnDesc() = default;
  CResultColumnDesc(const CResultColumnDesc &) = delete;
  CResultColumnDesc &operator=(const CResultColumnDesc &) = delete;
  virtual ~CResultColumnDesc() = default;

  // Records source -> this in the clone map (when given), then copies every
  // field. Throws std::bad_alloc when memory runs out.
  virtual void CopyFrom(void *pCloneMap, const CResultColumnDesc &source);
  // A new description with the source's fields; null when that fails.
  virtual CResultColumnDesc *pClone(void *pCloneMap) const;

  CTString m_sName;
  int64_t m_nColumnSize = 0;  // the ODBC column size
  int32_t m_nByteSize = 0;    // bytes in the column type
  int32_t m_nIntegerDigits = 0;
  int32_t m_nDecimals = 0;  // the ODBC decimal digits
  int32_t m_nSqlType = 0;   // the ODBC SQL type (plain int32: no ODBC header here)
  CTString m_sSqlTypeName;
  int32_t m_nFurther1 = 0;
  int32_t m_nFurther2 = 0;
  int32_t m_nColumnType = 0;
  uint16_t m_nKeyFlags = 0;
  // How the column's text is read, decided once when the columns are
  // described (a kTextRead* value); undecided, the read takes its full path.
  uint8_t m_nTextRead = 0;
  CTString m_sTableName;
  CTString m_sSqlName;
  int32_t m_nFurther3 = 0;
};

}  // namespace rurir
