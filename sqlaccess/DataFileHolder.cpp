// CDataFile and its result holder: making one, keeping or dropping it (the
// tables' indexes over the rows closed first) and the cache flush.
#include <new>

#include "foundation/ErrorStatus.h"
#include "sqlaccess/CachedResult.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/TableSQL.h"

namespace rurir {

CCachedResult *CDataFile::pNewResultHolder(CErrorStatus *pStatus) {
  CCachedResult *pHolder = new (std::nothrow) CCachedResult(this);
  if (!pHolder) CErrorStatus::AddOutOfMemory(pStatus);
  return pHolder;
}

void CDataFile::SetResultHolder(CCachedResult *pHolder) {
  if (m_pResultHolder.get() == pHolder) return;
  if (m_pResultHolder) {
    // Tables positioned through the old rows go back to plain reads.
    int nPosition = 0;
    CRefObject *pValue = nullptr;
    while (m_tables.bNext(&nPosition, &pValue, nullptr)) {
      const RefPtr<CRefObject> held = RefPtr<CRefObject>::Adopt(pValue);
      static_cast<CTableSQL *>(pValue)->CloseIndex();
    }
    if (m_pFreeQueryTable) static_cast<CTableSQL *>(m_pFreeQueryTable.get())->CloseIndex();
  }
  m_pResultHolder.reset(pHolder);
}

bool CDataFile::bFlushCache(CErrorStatus *) {
  CCachedResult *pHolder = m_pResultHolder.get();
  if (!pHolder) return true;
  // An index kept over rows the holder no longer has would miss the writes.
  CachedResultPtr keep(pHolder);
  SetResultHolder(nullptr);
  pHolder->DropCache();
  m_pResultHolder = keep;
  return true;
}

}  // namespace rurir
