// Description factories for white-box tests: a driver stand-in that makes
// plain column and table descriptions (failing on demand) and counts the
// connection releases, a column whose deletion can be watched, and builders
// of columns by type. Not the test host's own descriptions.
#pragma once
#include <cstdint>

#include "foundation/RefPtr.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/TableDesc.h"

namespace rurir::testing {

// Registers itself for its lifetime.
class CTestDescServices : public CDriverServices {
 public:
  CTestDescServices() { RegisterDriverServices(this); }
  ~CTestDescServices() { UnregisterDriverServices(this); }

  CColumnDesc *pNewColumnDesc() override;
  CTableDesc *pNewTableDesc(CCnx *pCnx) override;
  int32_t nReleaseCnx(CCnx *pCnx) override;

  // The next n factory calls succeed, every later one answers null (-1: all).
  void FailColumnsAfter(int n) { m_nColumnsLeft = n; }
  void FailTablesAfter(int n) { m_nTablesLeft = n; }
  int nColumnsMade() const { return m_nColumnsMade; }
  int nCnxReleases() const { return m_nCnxReleases; }

 private:
  int m_nColumnsLeft = -1;
  int m_nTablesLeft = -1;
  int m_nColumnsMade = 0;
  int m_nCnxReleases = 0;
};

// A column that sets a flag when it is deleted.
class CWatchedColumn : public CColumnDesc {
 public:
  explicit CWatchedColumn(bool *pbDeleted) : m_pbDeleted(pbDeleted) {}

 protected:
  ~CWatchedColumn() override { *m_pbDeleted = true; }

 private:
  bool *m_pbDeleted;
};

using ColumnPtr = RefPtr<CColumnDesc>;
using TablePtr = RefPtr<CTableDesc>;

// A column of that type and size (digits for type 31), held by the pointer.
ColumnPtr MakeColumn(const char16_t *pszName, int32_t nType, int32_t nSize, uint16_t nKeyFlags = 0,
                     int32_t nKeyNumber = -1, int32_t nColumnNumber = -1, int32_t nDigits = 0,
                     int32_t nDecimals = 0);
// A table description without connection, held by the pointer.
TablePtr MakeTable(const char16_t *pszName = u"T");

}  // namespace rurir::testing
