// The driver's connection registry: connections by the key built from the
// host's connection description, with a one-entry cache, the open references
// the driver holds for the host, and the automatic close of a connection only
// the registry still holds. Not the data-access or file registries.
#pragma once
#include <cstdint>

#include "foundation/HashMap.h"
#include "foundation/TString.h"

namespace rurir {

class CCnx;
class CErrorStatus;
namespace abi {
struct IHostCnxDesc;
}

// The fields of a connection key, compared one by one: the data source
// without regard to case and accents, every other field exactly. The password
// is held only as its SHA-256 digest.
class CCnxKey {
 public:
  // kSuffix: written last without a label, only when present (what sets a
  // numbered connection apart from every other of the same description).
  enum EField : int { kName, kProvider, kExtendedInfo, kDataSource, kUser, kPassword, kAccess, kSuffix, kFieldCount };

  CCnxKey() = default;
  // Reads the description (texts may be absent, kept apart from empty ones).
  void BuildFrom(abi::IHostCnxDesc *pDesc);
  // "Connection=...;...;password=<digest>;access=R|RW"; absent parts "NULL".
  void FormatText(CTString &out) const;

  bool bEquals(const CCnxKey &other) const;
  uint32_t nHash() const;

  const CTString &sField(EField e) const { return m_asField[e]; }
  bool bHasField(EField e) const { return m_abPresent[e] != 0; }
  void SetField(EField e, const char16_t *pszValue);  // null: absent
  // The digest, as 64 lower-case hex digits (null: absent).
  void SetPasswordDigestOf(const char16_t *pszPassword);
  void SetReadOnly(bool bReadOnly);

 private:
  CTString m_asField[kFieldCount];
  int32_t m_abPresent[kFieldCount] = {};
};

class CCnxRegistry {
 public:
  CCnxRegistry();
  ~CCnxRegistry();
  CCnxRegistry(const CCnxRegistry &) = delete;
  CCnxRegistry &operator=(const CCnxRegistry &) = delete;

  // Connection with one reference added, or null.
  CCnx *pLookup(const CCnxKey &key);
  CCnx *pFindByNumber(int32_t nInstance);
  // Enters the connection under a copy of the key with the registry's
  // reference; false when out of memory (nothing entered).
  bool bInsert(const CCnxKey &key, CCnx *pCnx);
  // Drops the registry's reference (and any open references); false when the
  // connection is not registered.
  bool bRemove(CCnx *pCnx);
  bool bContains(CCnx *pCnx) const;

  // Open references the driver holds for the host.
  void AddOpenReference(CCnx *pCnx);
  // Forgets one when held, leaving its reference for the caller to release;
  // false when none is held.
  bool bForgetOpenReference(CCnx *pCnx);
  int32_t nGetOpenReferences(CCnx *pCnx) const;

  // Every connection: disconnected when connected (errors dropped), its open
  // references and the registry's reference dropped.
  void CloseAndClear();

  int nGetCount() const { return m_map.nGetCount(); }

 private:
  struct Entry;
  Entry *pEntryOf(CCnx *pCnx) const;
  void ClearCache() { m_pCached = nullptr; }

  CHashMap m_map;          // key: Entry *, value: CCnx * (one reference)
  Entry *m_pCached = nullptr;
};

}  // namespace rurir
