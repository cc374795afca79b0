// The data-access registry: key texts, the folded-text-and-connection
// comparison, lookups with the one-entry cache, walks and clearing.
#include "host/DataAccessRegistry.h"

#include <new>

#include "foundation/ModuleAllocated.h"
#include "host/DataAccess.h"
#include "platform/ModuleLock.h"
#include "sqlaccess/Cnx.h"

namespace rurir {

// Keeps one entry per folded key text and connection pointer, each owning one internal reference
// to its object. Lookup and insertion go through the hash map by key, while removal and membership
// tests scan by object pointer. The map's keys are addresses of views inside the entries, so an
// entry has to outlive its place in the map. Work on the map runs under the module lock, which
// some methods take again while already holding it.
void DataAccessInternalRefs::AddRef(CDataAccess *p) { p->AddRefSafe(); }
void DataAccessInternalRefs::Release(CDataAccess *p) { p->nReleaseInternal(); }

// ---- Keys ---------------------------------------------------------------------

namespace {

void AppendTablePart(CTString &out, const char16_t *pszTable, CCnx *pCnx) {
  const char16_t *pszCnxKey = pCnx ? pCnx->pszGetCnxName() : nullptr;
  out.Append(u"Table=");
  out.Append(pszTable ? pszTable : u"NULL");
  out.AppendChar(u';');
  out.Append(pszCnxKey ? pszCnxKey : u"NULL");
}

}  // namespace

// A table "Orders" without a connection gives "Table=Orders;NULL".
void BuildTableKey(CTString &out, const char16_t *pszTable, CCnx *pCnx) {
  out.Empty();
  AppendTablePart(out, pszTable, pCnx);
}

// The identifier is printed unsigned, so -1 starts the key with "CTX=4294967295;".
void BuildContextTableKey(CTString &out, int32_t nFileId, const char16_t *pszTable, CCnx *pCnx) {
  out.Format(u"CTX=%u;", static_cast<uint32_t>(nFileId));
  AppendTablePart(out, pszTable, pCnx);
}

// ---- Registry -------------------------------------------------------------------

namespace {

using platform::CModuleLockGuard;

// What the map compares: a key text and a connection. Probes live on the
// stack; an entry's view points at its own key copy.
struct KeyView {
  const char16_t *pszKey;
  CCnx *pCnx;
};

const KeyView &ViewOf(uintptr_t n) { return *reinterpret_cast<const KeyView *>(n); }
uintptr_t nKeyOf(const KeyView &view) { return reinterpret_cast<uintptr_t>(&view); }

// Only zero or nonzero counts here: differing connections give 1 whichever comes first, so the
// result cannot be used for sorting.
int nCompareKeys(uintptr_t n1, uintptr_t n2) {
  const KeyView &a = ViewOf(n1);
  const KeyView &b = ViewOf(n2);
  if (a.pCnx != b.pCnx) return 1;
  return CNameMap::nCompareNameNoCase(reinterpret_cast<uintptr_t>(a.pszKey), reinterpret_cast<uintptr_t>(b.pszKey));
}

// Must agree with nCompareKeys: the text hash ignores case just as the comparison does, or equal
// keys could land in different chains. Unsigned wraparound is harmless.
uint32_t nHashKey(uintptr_t n) {
  const KeyView &v = ViewOf(n);
  return CNameMap::nHashNameNoCase(reinterpret_cast<uintptr_t>(v.pszKey)) * 31u +
         CPtrMap::HashIdentity(reinterpret_cast<uintptr_t>(v.pCnx));
}

}  // namespace

// The view points into sKey's buffer, so sKey must stay unchanged while the entry is in the map.
struct CDataAccessRegistry::Entry : CModuleAllocated {
  CTString sKey;
  KeyView view{nullptr, nullptr};  // the map's key: sKey and the connection (identity only)
  CDataAccess *pObject = nullptr;  // the registry's internal reference
};

CDataAccessRegistry::CDataAccessRegistry() : m_map(7, &nCompareKeys, &nHashKey) {}

// Objects that outlive the registry lose their pointer back to it here.
CDataAccessRegistry::~CDataAccessRegistry() { DetachAndClear(); }

// Scans the slots, skipping those marked -1, after trying the cached entry. The object pointer is
// only compared, never dereferenced. Callers hold the module lock.
CDataAccessRegistry::Entry *CDataAccessRegistry::pEntryOf(const CDataAccess *pObject) const {
  if (!pObject) return nullptr;
  if (m_pCached && m_pCached->pObject == pObject) return m_pCached;
  const CHashMap::Entry *pEntries = m_map.pGetEntries();
  for (int i = 0; i < m_map.nGetCapacity(); ++i) {
    if (pEntries[i].nPrevious == -1) continue;
    auto *pEntry = reinterpret_cast<Entry *>(pEntries[i].nValue);
    if (pEntry->pObject == pObject) return pEntry;
  }
  return nullptr;
}

// A null key is looked up as empty text. A hit in the map becomes the cached entry, so repeating
// the same lookup skips hashing.
CDataAccess *CDataAccessRegistry::pLookup(const char16_t *pszKey, CCnx *pCnx) {
  CModuleLockGuard lock;
  const KeyView probe{pszKey ? pszKey : u"", pCnx};
  Entry *pFound = nullptr;
  if (m_pCached && nCompareKeys(nKeyOf(m_pCached->view), nKeyOf(probe)) == 0) {
    pFound = m_pCached;
  } else {
    uintptr_t nValue = 0;
    if (!m_map.bFind(nKeyOf(probe), &nValue, nullptr)) return nullptr;
    pFound = m_pCached = reinterpret_cast<Entry *>(nValue);
  }
  // Added while the lock is still held, so a concurrent nReleaseDataAccess cannot drop the object
  // before the caller owns its reference.
  pFound->pObject->AddRefSafe();
  return pFound->pObject;
}

bool CDataAccessRegistry::bInsert(CDataAccess *pObject) {
  CModuleLockGuard lock;
  const KeyView probe{pObject->sGetKey().pszGet(), pObject->pGetCnx()};
  if (m_map.bFind(nKeyOf(probe), nullptr, nullptr)) return false;
  auto *pEntry = new Entry;
  try {
    pEntry->sKey = pObject->sGetKey();
  } catch (...) {
    delete pEntry;
    throw;
  }
  // The probe borrowed the object's own text; the stored view has to use the entry's copy instead.
  pEntry->view = KeyView{pEntry->sKey.pszGet(), probe.pCnx};
  if (!m_map.bInsert(nKeyOf(pEntry->view), reinterpret_cast<uintptr_t>(pEntry))) {
    delete pEntry;
    throw std::bad_alloc();
  }
  // Taken only after the steps that can throw, so a failed insertion leaves the object's count and
  // registry pointer untouched.
  pObject->AddRefSafe();
  pEntry->pObject = pObject;
  pObject->SetRegistry(this);
  return true;
}

bool CDataAccessRegistry::bContains(const CDataAccess *pObject) const {
  CModuleLockGuard lock;
  return pEntryOf(pObject) != nullptr;
}

bool CDataAccessRegistry::bRemove(CDataAccess *pObject) {
  CModuleLockGuard lock;
  Entry *pEntry = pEntryOf(pObject);
  if (!pEntry) return false;
  // Otherwise the next lookup would read a deleted entry.
  if (m_pCached == pEntry) m_pCached = nullptr;
  // The map reads the key through the entry's view, so this has to come before the delete.
  m_map.bRemove(nKeyOf(pEntry->view), nullptr, nullptr);
  // The last reference may destroy the object: the entry goes first.
  delete pEntry;
  if (pObject->pGetRegistry() == this) pObject->SetRegistry(nullptr);
  pObject->nReleaseInternal();
  return true;
}

// With a count of 2 and no host holds, the release leaves 1, bRemove drops the registry's own
// reference and the answer is 0. With a host hold the answer stays 1 and the entry remains.
int32_t CDataAccessRegistry::nReleaseDataAccess(CDataAccess *pObject) {
  CModuleLockGuard lock;
  const int32_t nLeft = pObject->nReleaseInternal();
  // While the host holds it, the registry's reference is not the last word.
  if (nLeft != 1 || pObject->nGetHostCount() != 0) return nLeft;
  return bRemove(pObject) ? 0 : nLeft;
}

std::vector<DataAccessRef> CDataAccessRegistry::Snapshot() const {
  CModuleLockGuard lock;
  std::vector<DataAccessRef> objects;
  objects.reserve(size_t(m_map.nGetCount()));
  const CHashMap::Entry *pEntries = m_map.pGetEntries();
  for (int i = 0; i < m_map.nGetCapacity(); ++i) {
    if (pEntries[i].nPrevious == -1) continue;
    objects.emplace_back(reinterpret_cast<Entry *>(pEntries[i].nValue)->pObject);
  }
  return objects;
}

void CDataAccessRegistry::DetachAndClear() {
  CModuleLockGuard lock;
  m_pCached = nullptr;
  int nPosition = 0;
  uintptr_t nValue = 0;
  while (m_map.bNext(&nPosition, true, &nValue, nullptr)) {
    auto *pEntry = reinterpret_cast<Entry *>(nValue);
    // Saved first because the entry is deleted before the object is detached and released.
    CDataAccess *pObject = pEntry->pObject;
    delete pEntry;
    // An object the host still holds lives on without the driver.
    if (pObject->pGetRegistry() == this) pObject->SetRegistry(nullptr);
    // Has to precede the release, which may destroy the object.
    pObject->Detach();
    pObject->nReleaseInternal();
  }
  m_map.RemoveAll(7);
}

}  // namespace rurir
