// The connection registry: key fields, exact and folded comparison, lookups
// with the one-entry cache, open references and clearing.
#include "host/CnxRegistry.h"

#include <new>

#include "abi/HostCnxDesc.h"
#include "foundation/ErrorStatus.h"
#include "foundation/KeyValueList.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/ShaHash.h"
#include "foundation/TextUtils.h"
#include "platform/ModuleLock.h"
#include "platform/WideLength.h"
#include "sqlaccess/Cnx.h"

namespace rurir {

// ---- Key ---------------------------------------------------------------------

void CCnxKey::SetField(EField e, const char16_t *pszValue) {
  // Presence is kept beside the text so that a null and an empty value make different keys;
  // bEquals and nHash both read this flag.
  m_abPresent[e] = pszValue ? 1 : 0;
  m_asField[e].Set(pszValue);
}

namespace {

// The SHA-256 digest of a text's units as 64 lower-case hex digits, appended.
void AppendDigest(const char16_t *p, int64_t nUnits, CTString &sOut) {
  uint8_t aDigest[32];
  // The digest covers the bytes of the UTF-16 units without the terminator: three units hash six
  // bytes.
  CSHAHash::Digest(CSHAHash::kSha256, p, static_cast<size_t>(nUnits) * sizeof(char16_t), aDigest);
  char16_t aHex[65];
  static const char16_t kDigits[] = u"0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    // The high half of each byte comes first, so 0xA7 becomes "a7". The 65th unit holds the
    // terminator.
    aHex[2 * i] = kDigits[aDigest[i] >> 4];
    aHex[2 * i + 1] = kDigits[aDigest[i] & 15];
  }
  aHex[64] = 0;
  sOut.Append(aHex);
}

}  // namespace

// An empty password is present and has a digest of its own; only null makes the field absent. The
// plain text is not stored in the key.
void CCnxKey::SetPasswordDigestOf(const char16_t *pszPassword) {
  if (!pszPassword) {
    SetField(kPassword, nullptr);
    return;
  }
  CTString sDigest;
  AppendDigest(pszPassword, int64_t(platform::nWideLength(pszPassword)), sDigest);
  SetField(kPassword, sDigest);
}

void CCnxKey::SetReadOnly(bool bReadOnly) { SetField(kAccess, bReadOnly ? u"R" : u"RW"); }

// Every field but kSuffix is set here. A suffix already in the key stays, and one that is wanted
// has to be set separately.
void CCnxKey::BuildFrom(abi::IHostCnxDesc *pDesc) {
  SetField(kName, pDesc->pszGetConnectionName());
  SetField(kProvider, pDesc->pszGetProvider());
  SetField(kExtendedInfo, pDesc->pszGetExtendedInfo());
  SetField(kDataSource, pDesc->pszGetDataSource());
  SetField(kUser, pDesc->pszGetUser());
  SetPasswordDigestOf(pDesc->pszGetPassword());
  SetReadOnly(pDesc->nGetAccessMode() == 1);
}

void CCnxKey::FormatText(CTString &out) const {
  // The labels are indexed by EField, so a field added or moved there needs the same change here.
  static const char16_t *const kLabels[kFieldCount] = {u"Connection=",     u";Provider=", u";ExtendedInformation=",
                                                        u";Data source=", u";user id=",  u";password=",
                                                        u";access=",     u""};
  out.Empty();
  for (int e = 0; e < kFieldCount; ++e) {
    // An absent suffix leaves no trace in the text, while any other absent field is written as
    // "NULL".
    if (e == kSuffix && !m_abPresent[e]) continue;
    out.Append(kLabels[e]);
    if (m_abPresent[e] && (e == kProvider || e == kExtendedInfo)) {
      // Passwords inside these texts as digests too: the text names the
      // connection, and differs wherever the descriptions do.
      CTString sPart(m_asField[e]);
      MaskPasswordValues(sPart, &AppendDigest);
      out.AppendString(sPart);
      continue;
    }
    out.Append(m_abPresent[e] ? m_asField[e].pszGet() : u"NULL");
  }
}

// Must agree with nHash: a field compared loosely here may enter the hash only in a form that is
// the same for all texts counted as equal.
bool CCnxKey::bEquals(const CCnxKey &other) const {
  for (int e = 0; e < kFieldCount; ++e) {
    if (m_abPresent[e] != other.m_abPresent[e]) return false;
    if (e == kDataSource) {
      if (nHostCompareNoCase(m_asField[e].pszGet(), other.m_asField[e].pszGet()) != 0) return false;
    } else if (!m_asField[e].bEqual(other.m_asField[e].pszGet())) {
      return false;
    }
  }
  return true;
}

// Equal keys have to give equal hashes, or the map would miss a connection that bEquals accepts.
// The data source therefore goes through the case-blind name hash, and the other fields unit by
// unit. The unsigned arithmetic may wrap.
uint32_t CCnxKey::nHash() const {
  // Only fields that compare exactly enter the hash as they stand.
  uint32_t h = CNameMap::nHashNameNoCase(reinterpret_cast<uintptr_t>(m_asField[kDataSource].pszGet()));
  for (int e = 0; e < kFieldCount; ++e) {
    if (e == kDataSource) continue;
    h = h * 31u + uint32_t(m_abPresent[e]);
    for (const char16_t *p = m_asField[e].pszGet(); *p; ++p) h = h * 33u + *p;
  }
  return h;
}

// ---- Registry ----------------------------------------------------------------

struct CCnxRegistry::Entry : CModuleAllocated {
  // The map's key is the address of this member, so an entry must not move, and its key must not
  // change, while it is in the map.
  CCnxKey key;
  CCnx *pCnx = nullptr;       // the registry's reference
  int32_t nOpenRefs = 0;      // references held for the host's opens
};

namespace {

const CCnxKey &KeyOf(uintptr_t n) { return *reinterpret_cast<const CCnxKey *>(n); }

// Tells only equal (0) from different (1); it gives no order.
int nCompareKeys(uintptr_t n1, uintptr_t n2) { return KeyOf(n1).bEquals(KeyOf(n2)) ? 0 : 1; }

uint32_t nHashKey(uintptr_t n) { return KeyOf(n).nHash(); }

}  // namespace

CCnxRegistry::CCnxRegistry() : m_map(7, &nCompareKeys, &nHashKey) {}

CCnxRegistry::~CCnxRegistry() { CloseAndClear(); }

// The key need only live for the call. The reference is added while the lock is held, so the
// connection cannot be removed between being found and being counted. The caller releases it.
CCnx *CCnxRegistry::pLookup(const CCnxKey &key) {
  platform::CModuleLockGuard lock;
  if (m_pCached && m_pCached->key.bEquals(key)) return CRefObject::pAddRef(m_pCached->pCnx);
  uintptr_t nValue = 0;
  if (!m_map.bFind(reinterpret_cast<uintptr_t>(&key), &nValue, nullptr)) return nullptr;
  // The cache borrows the entry without a reference, so whoever deletes an entry must clear the
  // cache first.
  m_pCached = reinterpret_cast<Entry *>(nValue);
  return CRefObject::pAddRef(m_pCached->pCnx);
}

// The map is ordered by key and not by connection, so apart from the cached entry this walks all
// slots. It takes no lock itself: callers hold it for as long as they use the entry.
CCnxRegistry::Entry *CCnxRegistry::pEntryOf(CCnx *pCnx) const {
  if (!pCnx) return nullptr;
  if (m_pCached && m_pCached->pCnx == pCnx) return m_pCached;
  const CHashMap::Entry *pEntries = m_map.pGetEntries();
  for (int i = 0; i < m_map.nGetCapacity(); ++i) {
    // -1 marks a slot that is not in use, whose value must not be read.
    if (pEntries[i].nPrevious == -1) continue;
    auto *pEntry = reinterpret_cast<Entry *>(pEntries[i].nValue);
    if (pEntry->pCnx == pCnx) return pEntry;
  }
  return nullptr;
}

CCnx *CCnxRegistry::pFindByNumber(int32_t nInstance) {
  platform::CModuleLockGuard lock;
  const CHashMap::Entry *pEntries = m_map.pGetEntries();
  for (int i = 0; i < m_map.nGetCapacity(); ++i) {
    if (pEntries[i].nPrevious == -1) continue;
    auto *pEntry = reinterpret_cast<Entry *>(pEntries[i].nValue);
    if (pEntry->pCnx->nGetInstance() == nInstance) return CRefObject::pAddRef(pEntry->pCnx);
  }
  return nullptr;
}

// The entry stays private until the map has taken it, and the connection's reference is added
// last, so a failure only has to delete the entry.
bool CCnxRegistry::bInsert(const CCnxKey &key, CCnx *pCnx) {
  platform::CModuleLockGuard lock;
  auto *pEntry = new (std::nothrow) Entry;
  if (!pEntry) return false;
  try {
    pEntry->key = key;
  } catch (const std::bad_alloc &) {
    delete pEntry;
    return false;
  }
  if (!m_map.bInsert(reinterpret_cast<uintptr_t>(&pEntry->key), reinterpret_cast<uintptr_t>(pEntry))) {
    delete pEntry;
    return false;
  }
  pEntry->pCnx = CRefObject::pAddRef(pCnx);
  return true;
}

bool CCnxRegistry::bContains(CCnx *pCnx) const {
  platform::CModuleLockGuard lock;
  return pEntryOf(pCnx) != nullptr;
}

bool CCnxRegistry::bRemove(CCnx *pCnx) {
  platform::CModuleLockGuard lock;
  Entry *pEntry = pEntryOf(pCnx);
  if (!pEntry) return false;
  // The order matters: the cache must not keep a deleted entry, and the map needs the key inside
  // the entry to find its slot, so both steps come before the delete.
  if (m_pCached == pEntry) ClearCache();
  m_map.bRemove(reinterpret_cast<uintptr_t>(&pEntry->key), nullptr, nullptr);
  // The connection may be destroyed by the last release: the entry goes first.
  const int32_t nOpenRefs = pEntry->nOpenRefs;
  delete pEntry;
  // With two open references the connection is released three times: twice for the host and once
  // for the registry.
  for (int32_t i = 0; i < nOpenRefs; ++i) pCnx->nRelease();
  pCnx->nRelease();
  return true;
}

// A connection that is not registered gets no reference, so the count and the references held stay
// in step.
void CCnxRegistry::AddOpenReference(CCnx *pCnx) {
  platform::CModuleLockGuard lock;
  Entry *pEntry = pEntryOf(pCnx);
  if (!pEntry) return;
  pCnx->AddRef();
  ++pEntry->nOpenRefs;
}

bool CCnxRegistry::bForgetOpenReference(CCnx *pCnx) {
  platform::CModuleLockGuard lock;
  Entry *pEntry = pEntryOf(pCnx);
  if (!pEntry || pEntry->nOpenRefs == 0) return false;
  // Only the count drops. The reference behind it passes to the caller, and bRemove will no longer
  // release it.
  --pEntry->nOpenRefs;
  return true;
}

int32_t CCnxRegistry::nGetOpenReferences(CCnx *pCnx) const {
  platform::CModuleLockGuard lock;
  Entry *pEntry = pEntryOf(pCnx);
  return pEntry ? pEntry->nOpenRefs : 0;
}

void CCnxRegistry::CloseAndClear() {
  platform::CModuleLockGuard lock;
  ClearCache();
  int nPosition = 0;
  uintptr_t nValue = 0;
  // The entries are deleted while the map still holds their addresses, so no key may be looked up
  // before RemoveAll empties it.
  while (m_map.bNext(&nPosition, true, &nValue, nullptr)) {
    auto *pEntry = reinterpret_cast<Entry *>(nValue);
    CCnx *pCnx = pEntry->pCnx;
    const int32_t nOpenRefs = pEntry->nOpenRefs;
    delete pEntry;
    // The close comes before the releases, while the registry's reference still keeps the
    // connection alive.
    if (pCnx->bIsConnected()) {
      CErrorStatus dropped;
      pCnx->bClose(&dropped);
    }
    for (int32_t i = 0; i < nOpenRefs; ++i) pCnx->nRelease();
    pCnx->nRelease();
  }
  m_map.RemoveAll(7);
}

}  // namespace rurir
