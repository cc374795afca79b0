// Copy and clone of a result-column description through the clone map.
#include "sqlaccess/ResultColumnDesc.h"

#include <new>

#include "foundation/CloneMap.h"

namespace rurir {

// Assigns the fields one by one onto an existing object, which pClone uses to fill its new one.
// Copying onto itself returns before a pair is recorded.
void CResultColumnDesc::CopyFrom(void *pCloneMap, const CResultColumnDesc &source) {
  if (&source == this) return;
  // Recorded before the fields, so a throw further down can leave a pair for a half-filled copy.
  RecordClonePair(pCloneMap, &source, this);
  m_sName.SetString(source.m_sName);
  m_nColumnSize = source.m_nColumnSize;
  m_nByteSize = source.m_nByteSize;
  m_nIntegerDigits = source.m_nIntegerDigits;
  m_nDecimals = source.m_nDecimals;
  m_nSqlType = source.m_nSqlType;
  m_sSqlTypeName.SetString(source.m_sSqlTypeName);
  m_nFurther1 = source.m_nFurther1;
  m_nFurther2 = source.m_nFurther2;
  m_nColumnType = source.m_nColumnType;
  m_nKeyFlags = source.m_nKeyFlags;
  m_nTextRead = source.m_nTextRead;
  m_sTableName.SetString(source.m_sTableName);
  m_sSqlName.SetString(source.m_sSqlName);
  m_nFurther3 = source.m_nFurther3;
}

// Null means either no memory or a copy that threw; no exception from CopyFrom gets out.
CResultColumnDesc *CResultColumnDesc::pClone(void *pCloneMap) const {
  auto *pCopy = new (std::nothrow) CResultColumnDesc;
  if (pCopy == nullptr) return nullptr;
  try {
    pCopy->CopyFrom(pCloneMap, *this);
  } catch (...) {
    // Must precede the delete, or the map could keep a pointer to freed memory.
    ForgetClonePair(pCloneMap, this, pCopy);
    delete pCopy;
    return nullptr;
  }
  return pCopy;
}

}  // namespace rurir
