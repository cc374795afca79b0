// The data-file registry of one host file: lookups and additions by context
// identifier under the module lock, the option texts, close-all, and the
// all-or-nothing copy through the host's clone translator.
#include "host/DataFileRegistry.h"

#include <new>

#include "abi/HostServices.h"
#include "foundation/CloneMap.h"
#include "foundation/ErrorStatus.h"
#include "foundation/RefPtr.h"
#include "foundation/TextUtils.h"
#include "host/Driver.h"
#include "host/ModuleGlobals.h"
#include "platform/ModuleLock.h"
#include "sqlaccess/CopyProtocol.h"

namespace rurir {

namespace {

using platform::CModuleLockGuard;

uintptr_t nContextKey(int32_t nContextId) { return static_cast<uintptr_t>(static_cast<uint32_t>(nContextId)); }
int32_t nContextOf(uintptr_t nKey) { return static_cast<int32_t>(static_cast<uint32_t>(nKey)); }

CDataFile *pAsDataFile(CRefObject *p) { return static_cast<CDataFile *>(p); }

// The entry index of the key (for bSetValueAt), 0 when absent.
int nIndexOf(CPtrMap &map, uintptr_t nKey) {
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  uintptr_t nFound = 0;
  while (map.bNext(&nPosition, &pValue, &nFound)) {
    if (nFound == nKey) {
      map.EndIteration();
      return nPosition;
    }
  }
  return 0;
}

// Takes over the caller's reference: in place of the key's value when there
// is one (the old value handed back, else null), else a new entry. Throws
// std::bad_alloc when a new entry cannot be had (the caller keeps its
// reference).
CRefObject *pPut(CPtrMap &map, uintptr_t nKey, CRefObject *pValue) {
  if (const int nIndex = nIndexOf(map, nKey)) {
    CRefObject *pOld = nullptr;
    map.bSetValueAt(nIndex, pValue, &pOld);
    return pOld;
  }
  if (!map.bInsert(nKey, pValue)) throw std::bad_alloc();
  return nullptr;
}

}  // namespace

CDataFileRegistry::CDataFileRegistry() = default;

CDataFileRegistry::~CDataFileRegistry() {
  uintptr_t nKey = 0;
  CRefObject *pValue = nullptr;
  while (m_dataFiles.bTakeFirst(&nKey, &pValue)) {
    LetGo(pAsDataFile(pValue));
    CRefObject::Release(pValue);
  }
}

void CDataFileRegistry::LetGo(CDataFile *pDataFile) {
  // A data file that lives on (a data-access object holds it) must not read
  // the text of a registry that may be gone.
  if (pDataFile->pGetRegistry() == static_cast<IDataFileRegistryText *>(this)) pDataFile->SetOption(nullptr);
  // Nor may the lookup cache answer it for the host file it no longer serves.
  ForgetDataFileLookup(pDataFile);
}

const char16_t *CDataFileRegistry::pszGetRegistryText() {
  return m_sText.bIsEmpty() ? nullptr : m_sText.pszGet();
}

CDataFile *CDataFileRegistry::pNewDataFile(CTableDesc *pTableDesc, CCnx *pCnx, CErrorStatus *pStatus) {
  return gpclDriver ? gpclDriver->pNewDataFile(pTableDesc, pCnx, pStatus) : nullptr;
}

// ---- Lookups and additions ------------------------------------------------------------------

CDataFile *CDataFileRegistry::pFindDataFile(abi::IHostFileObject *pFile) {
  CModuleLockGuard lock;
  CRefObject *pFound = nullptr;
  if (!m_dataFiles.bFind(nContextKey(pFile->nGetContextId()), &pFound)) return nullptr;
  return CRefObject::pAddRef(pAsDataFile(pFound));
}

CDataFile *CDataFileRegistry::pGetDataFile(abi::IHostFileObject *pFile, CCnx *pCnx, CTableDesc *pTableDesc,
                                           int32_t *pbCreated, CErrorStatus *pStatus) {
  CModuleLockGuard lock;
  if (pbCreated) *pbCreated = 0;
  if (CDataFile *pFound = pFindDataFile(pFile)) return pFound;
  DataFilePtr made;
  try {
    made.reset(pNewDataFile(pTableDesc, pCnx, pStatus));
    if (made) AddDataFile(pFile, made.get());
  } catch (const std::bad_alloc &) {
    made.reset();
  }
  if (!made) {
    // Whatever the factory reported, the caller sees that no data file could be had.
    if (pStatus) {
      pStatus->Reset();
      CErrorStatus::AddOutOfMemory(pStatus);
    }
    return nullptr;
  }
  if (pbCreated) *pbCreated = 1;
  return made.release();
}

void CDataFileRegistry::AddDataFile(abi::IHostFileObject *pFile, CDataFile *pDataFile) {
  AddDataFileByKey(pFile->nGetContextId(), pDataFile);
}

void CDataFileRegistry::AddDataFileByKey(int32_t nContextId, CDataFile *pDataFile) {
  CModuleLockGuard lock;
  pDataFile->AddRef();
  CRefObject *pOld = nullptr;
  try {
    pOld = pPut(m_dataFiles, nContextKey(nContextId), pDataFile);
  } catch (...) {
    pDataFile->nRelease();
    throw;
  }
  pDataFile->SetOption(this);
  if (pOld && pOld != pDataFile) LetGo(pAsDataFile(pOld));
  CRefObject::Release(pOld);
}

void CDataFileRegistry::RemoveDataFile(abi::IHostFileObject *pFile) {
  CModuleLockGuard lock;
  CRefObject *pValue = nullptr;
  if (!m_dataFiles.bRemove(nContextKey(pFile->nGetContextId()), &pValue)) return;
  LetGo(pAsDataFile(pValue));
  CRefObject::Release(pValue);
}

bool CDataFileRegistry::bNextDataFile(int *pnPosition, CDataFile **ppDataFile, int32_t *pnContextId) {
  CRefObject *pValue = nullptr;
  uintptr_t nKey = 0;
  if (!m_dataFiles.bNext(pnPosition, &pValue, &nKey)) return false;
  *ppDataFile = CRefObject::pAddRef(pAsDataFile(pValue));
  if (pnContextId) *pnContextId = nContextOf(nKey);
  return true;
}

// ---- Options and close-all ------------------------------------------------------------------

int32_t CDataFileRegistry::bSetFileOption(const char16_t *pszName, int32_t nValue) {
  CModuleLockGuard lock;
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  while (m_dataFiles.bNext(&nPosition, &pValue, nullptr)) {
    CDataFile *pDataFile = pAsDataFile(pValue);
    if (nHostCompareNoCase(pDataFile->pszGetFileName(), pszName ? pszName : u"") == 0)
      pDataFile->SetOwnerData(nValue);
  }
  m_nOptionValue = nValue;
  return 1;
}

void CDataFileRegistry::CloseAll() {
  CModuleLockGuard lock;
  uintptr_t nKey = 0;
  CRefObject *pValue = nullptr;
  while (m_dataFiles.bTakeFirst(&nKey, &pValue)) {
    const DataFilePtr dataFile = DataFilePtr::Adopt(pAsDataFile(pValue));
    if (dataFile->bIsOpen()) dataFile->bCloseTable(nullptr);
    LetGo(dataFile.get());
  }
}

// ---- Copies -------------------------------------------------------------------------------------

void CDataFileRegistry::StageCopies(CDataFileRegistry *pSource, abi::IHostCloneTranslator *pTranslator,
                                    intptr_t nCopyContext, void *pCloneMap, intptr_t nCopyArg5, intptr_t nCopyArg6,
                                    CPtrMap &fresh, CPtrMap &replacing) {
  CPtrMap &source = pSource->m_dataFiles;
  int nPosition = 0;
  struct CEndIteration {
    CPtrMap &map;
    const int &nPosition;
    ~CEndIteration() {
      if (nPosition > 0) map.EndIteration();
    }
  } endIteration{source, nPosition};
  CRefObject *pValue = nullptr;
  uintptr_t nKey = 0;
  while (source.bNext(&nPosition, &pValue, &nKey)) {
    int32_t nNewId = 0;
    if (!pTranslator || !pTranslator->bTranslateContextId(nContextOf(nKey), &nNewId)) continue;
    CDataFile *pOriginal = pAsDataFile(pValue);
    const bool bMadeHere = pFindClone(pCloneMap, pOriginal) == nullptr;
    const DataFilePtr copy(pTakeThroughMap(pCloneMap, pOriginal, [&](CDataFile *p) {
      return p->pClone(nCopyContext, pCloneMap, nCopyArg5, nCopyArg6);
    }));
    const uintptr_t nNewKey = nContextKey(nNewId);
    CPtrMap &staging = m_dataFiles.bFind(nNewKey, nullptr) ? replacing : fresh;
    try {
      CRefObject::Release(pPut(staging, nNewKey, CRefObject::pAddRef(copy.get())));
    } catch (...) {
      copy->nRelease();  // the reference the staging map did not take
      if (bMadeHere) ForgetClonePair(pCloneMap, pOriginal, copy.get());
      throw;
    }
  }
}

void CDataFileRegistry::EnterStaged(CPtrMap &fresh, CPtrMap &replacing) {
  // New identifiers first: the only step that can fail, undone by taking
  // them out again (none of them was here before).
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  uintptr_t nKey = 0;
  while (fresh.bNext(&nPosition, &pValue, &nKey)) {
    if (m_dataFiles.bInsert(nKey, CRefObject::pAddRef(pValue))) continue;
    pValue->nRelease();
    fresh.EndIteration();
    nPosition = 0;
    while (fresh.bNext(&nPosition, &pValue, &nKey)) m_dataFiles.bRemove(nKey, nullptr);
    throw std::bad_alloc();
  }
  // Identifiers in use take their copy in place (no allocation).
  nPosition = 0;
  while (replacing.bNext(&nPosition, &pValue, &nKey)) {
    CRefObject *pOld = pPut(m_dataFiles, nKey, CRefObject::pAddRef(pValue));
    if (pOld && pOld != pValue) LetGo(pAsDataFile(pOld));
    CRefObject::Release(pOld);
  }
  for (CPtrMap *pStaged : {&fresh, &replacing}) {
    nPosition = 0;
    while (pStaged->bNext(&nPosition, &pValue, nullptr)) pAsDataFile(pValue)->SetOption(this);
  }
}

bool CDataFileRegistry::bCopyFrom(CDataFileRegistry *pSource, abi::IHostCloneTranslator *pTranslator,
                                  intptr_t nCopyContext, void *pCloneMap, intptr_t nCopyArg5, intptr_t nCopyArg6) {
  CModuleLockGuard lock;
  const bool bRecordsPair = pFindClone(pCloneMap, pSource) == nullptr;
  // Copies by new identifier, one reference each: for identifiers this
  // registry does not use yet, and for those it does.
  CPtrMap fresh;
  CPtrMap replacing;
  try {
    RecordClonePair(pCloneMap, pSource, this);
    StageCopies(pSource, pTranslator, nCopyContext, pCloneMap, nCopyArg5, nCopyArg6, fresh, replacing);
    EnterStaged(fresh, replacing);
  } catch (...) {
    if (bRecordsPair) ForgetClonePair(pCloneMap, pSource, this);
    return false;
  }
  m_nOptionValue = pSource->m_nOptionValue;
  return true;
}

CDataFileRegistry *CDataFileRegistry::pClone(abi::IHostCloneTranslator *pTranslator, intptr_t nCopyContext,
                                             void *pCloneMap, intptr_t nCopyArg5, intptr_t nCopyArg6) {
  CModuleLockGuard lock;
  CDataFileRegistry *pCopy = new (std::nothrow) CDataFileRegistry;
  return pFinishClone(pCopy, pCloneMap, this, [&] {
    return pCopy->bCopyFrom(this, pTranslator, nCopyContext, pCloneMap, nCopyArg5, nCopyArg6);
  });
}

}  // namespace rurir
