// The driver's data-access registry: data-access objects by their key text
// and their connection, with a one-entry cache, the key formats, and the
// walks over every registered object. Not the lookups that create objects
// (CDriver, host/Driver.h) nor the object itself (host/DataAccess.h).
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/HashMap.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"
#include "host/DataAccess.h"

namespace rurir {

class CCnx;

// The module's references to a data-access object (internal count).
struct DataAccessInternalRefs {
  static void AddRef(CDataAccess *p);
  static void Release(CDataAccess *p);
};
using DataAccessRef = RefPtr<CDataAccess, DataAccessInternalRefs>;

// "Table=<table name>;<connection key>"; an absent part is "NULL".
void BuildTableKey(CTString &out, const char16_t *pszTable, CCnx *pCnx);
// "CTX=<file identifier, unsigned>;Table=<table name>;<connection key>".
void BuildContextTableKey(CTString &out, int32_t nFileId, const char16_t *pszTable, CCnx *pCnx);

// Keys compare their text without regard to case and accents and their
// connection by identity: the connection key tells connections apart field
// by field (the password exactly), which folding its text would undo.
class CDataAccessRegistry final : public IDataAccessRegistry {
 public:
  CDataAccessRegistry();
  ~CDataAccessRegistry();
  CDataAccessRegistry(const CDataAccessRegistry &) = delete;
  CDataAccessRegistry &operator=(const CDataAccessRegistry &) = delete;

  // The object registered under the key and connection, one internal
  // reference added; null when there is none (the cache is then unchanged).
  CDataAccess *pLookup(const char16_t *pszKey, CCnx *pCnx);
  // Enters the object under a copy of its key with one internal reference,
  // unless its key is present already (false). Throws std::bad_alloc when
  // the entry cannot be made (nothing entered).
  bool bInsert(CDataAccess *pObject);
  // Takes out the entry that holds this object and drops the registry's
  // reference (which may destroy it); false when it is not registered.
  bool bRemove(CDataAccess *pObject);
  bool bContains(const CDataAccess *pObject) const;
  // Drops one internal reference; an object left to the registry alone, and
  // no longer held by the host, leaves it (answer 0). Else the count left.
  int32_t nReleaseDataAccess(CDataAccess *pObject) override;

  // Every registered object with one internal reference each, so that a
  // walk may call into them while they change the registry.
  std::vector<DataAccessRef> Snapshot() const;
  // Every entry taken out: each object detached from the driver, then the
  // registry's reference dropped.
  void DetachAndClear();

  int nGetCount() const { return m_map.nGetCount(); }

 private:
  struct Entry;
  Entry *pEntryOf(const CDataAccess *pObject) const;

  CHashMap m_map;  // key: Entry *, value: Entry * (its object, one internal reference)
  Entry *m_pCached = nullptr;
};

}  // namespace rurir
