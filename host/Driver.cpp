// The driver object: frame, connection and data-access operations under the
// module lock, factories, dump labels and clearing.
#include "host/Driver.h"

#include <memory>
#include <new>

#include "abi/HostCnxDesc.h"
#include "foundation/ErrorStatus.h"
#include "foundation/HostBoundary.h"
#include "foundation/MessageText.h"
#include "foundation/RefPtr.h"
#include "host/DataAccess.h"
#include "host/DataFileRegistry.h"
#include "host/ModuleGlobals.h"
#include "host/SQLFunctions.h"
#include "platform/ModuleLock.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/DataFile.h"
#include "sqlaccess/MaxValueQuery.h"
#include "sqlaccess/StatementText.h"
#include "sqlaccess/TableDesc.h"
#include "values/QueryItemValue.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

using platform::CModuleLockGuard;

// A status made by the driver's factory for one operation.
using StatusPtr = std::unique_ptr<CErrorStatus>;

// Open option: a data-access object whose open fails or finds nothing stays.
constexpr int32_t kOpenKeepsDataAccess = 0x10;

// A host description's name (the owner's table description slots).
// The owner is the host's own description behind the module's class name.
abi::IHostTableDesc *pHostOwner(CTableDesc *pOwner) { return reinterpret_cast<abi::IHostTableDesc *>(pOwner); }
// The pointer is used without a test, so the owner must not be null; bSetDataAccessOwner returns
// early for a null one before it gets here.
const char16_t *HostName(CTableDesc *pOwner) { return pHostOwner(pOwner)->pszGetName(); }

// An owner whose alternate name is set keeps its context object through a
// failed or empty open.
bool bHasNamedOwner(CDataAccess *pObject) {
  // An object without an owner counts as unnamed, so a failed or empty open may take it out of the
  // registry.
  CTableDesc *pOwner = pObject->pGetOwnerObject();
  return pOwner && pHostOwner(pOwner)->pszGetName2() != nullptr;
}

}  // namespace

// The destructor undoes this registration as its last step.
CDriver::CDriver() { RegisterDriverServices(this); }

// The registries are emptied while the driver is still registered, because data files and
// data-access objects give their connections back through it. The derived part of a dialect's
// driver is already destroyed here, so virtual calls made from this point reach CDriver's own
// versions.
CDriver::~CDriver() {
  ClearRegistries();
  if (gpclDriver == this) gpclDriver = nullptr;
  UnregisterDriverServices(this);
}

// ---- Frame -------------------------------------------------------------------

void CDriver::AddRef() {
  CModuleLockGuard lock;
  ++m_nHostCount;
}

// Returns the host references left. With a count of 2 the call answers 1; with 1 it deletes the
// driver and answers 0. A driver whose count is already 0 is left alone, so a release without a
// matching AddRef deletes nothing.
int32_t CDriver::nRelease() {
  CModuleLockGuard lock;
  if (m_nHostCount <= 0) return 0;
  if (--m_nHostCount > 0) return m_nHostCount;
  DeleteThis();
  return 0;
}

// The module lock is taken again although nRelease holds it, and once more in ClearRegistries
// below the destructor, so it must allow nesting in one thread. The guard is a local that does not
// belong to the driver, which lets it unlock after the object is gone.
void CDriver::DeleteThis() {
  CModuleLockGuard lock;
  delete this;
}

// ---- Failures ------------------------------------------------------------------

void CDriver::RaiseUnknownCnx(CErrorStatus *pStatus, abi::IHostCnxDesc *pDesc, uint32_t nPlace) {
  // Without a description, or with one that has no name, the message shows the word NULL as the
  // connection name.
  const char16_t *pszName = pDesc ? pDesc->pszGetConnectionName() : nullptr;
  CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kDriverUnit, nPlace}, nullptr, 14,
                             CMessageArgs(pszName ? pszName : u"NULL"));
}

// ---- Connection registry ----------------------------------------------------------

int32_t CDriver::bBuildCnxKey(CTString *pOut, abi::IHostCnxDesc *pDesc) {
  // Gives the same text that pGetCnx passes to pNewCnx as the name of a new connection, since both
  // format a key built from the description.
  CCnxKey key;
  key.BuildFrom(pDesc);
  key.FormatText(*pOut);
  return 1;
}

// Looks up without creating. A connection found comes with one reference that the caller has to
// give back, through nReleaseCnx or by a plain release.
CCnx *CDriver::pFindCnx(abi::IHostCnxDesc *pDesc) {
  CModuleLockGuard lock;
  CCnxKey key;
  key.BuildFrom(pDesc);
  return m_cnxRegistry.pLookup(key);
}

// Finds or makes the connection and hands the caller one reference. It does not return null: a
// connection that cannot be made or registered ends in std::bad_alloc, which is why callers use
// the result untested. A new connection is registered but not opened; opening is left to
// bConnectCnx or to the operation. One lock spans lookup and insertion, so two threads cannot both
// create the same key.
CCnx *CDriver::pGetCnx(abi::IHostCnxDesc *pDesc) {
  CModuleLockGuard lock;
  CCnxKey key;
  key.BuildFrom(pDesc);
  if (CCnx *pCnx = m_cnxRegistry.pLookup(key)) return pCnx;
  CTString sName;
  key.FormatText(sName);
  RefPtr<CCnx> cnx(pNewCnx(sName.pszGet(), pDesc));
  // When the insertion fails, the smart pointer still owns the new connection and lets it go as
  // the exception leaves.
  if (!cnx || !m_cnxRegistry.bInsert(key, cnx.get())) throw std::bad_alloc();
  return cnx.release();
}

// Takes no lock itself; CloseCnxByNumber holds it around this call and the closing. The reference
// on the result is the caller's to give back.
CCnx *CDriver::pFindCnxByNumber(int32_t nInstance) { return m_cnxRegistry.pFindByNumber(nInstance); }

// On success the registry keeps an extra open reference, so the connection outlives the caller's
// own one until CloseCnx takes it back. On failure the connection leaves the registry, so the next
// pGetCnx for that key starts with a new one. The caller must hold a reference throughout, because
// the removal may drop the registry's.
bool CDriver::bConnectCnx(CCnx *pCnx, CErrorStatus *pStatus) {
  CModuleLockGuard lock;
  if (pCnx->bOpen(pStatus)) {
    pCnx->SetClosing(false);
    m_cnxRegistry.AddOpenReference(pCnx);
    return true;
  }
  m_cnxRegistry.bRemove(pCnx);
  if (pStatus) pStatus->nSetLevel2();
  return false;
}

// Gives back one reference and closes the connection when just the registry still holds it. From a
// count of 3 it answers 2 and does nothing more; from 2 it reaches 1, and a registered connection
// that may close by itself is closed, removed and reported as 0. After a 0 the caller must not
// touch the pointer.
int32_t CDriver::nReleaseCnx(CCnx *pCnx) {
  CModuleLockGuard lock;
  const int32_t nLeft = pCnx->nRelease();
  // The count is tested first because at 0 the connection no longer exists, and the two other
  // tests would read freed memory. A remaining count of 1 proves nothing without the registry
  // test: the last holder could be someone else.
  if (nLeft != 1 || !m_cnxRegistry.bContains(pCnx) || !pCnx->bCanAutoClose()) return nLeft;
  if (pCnx->bIsConnected()) {
    // Its errors are dropped; without memory for a status they go unrecorded.
    StatusPtr dropped;
    try {
      dropped.reset(pNewErrorStatus());
    } catch (const std::bad_alloc &) {
    }
    pCnx->bClose(dropped.get());
  }
  m_cnxRegistry.bRemove(pCnx);
  return 0;
}

// Uses up the caller's lookup reference, then the open reference left by bConnectCnx. With one
// reference each for the registry, the open and the lookup, the count goes from 3 to 2 here and to
// 1 in the last call, where nReleaseCnx may close the connection. A second close finds no open
// reference to forget and stops there, so the count is not dropped twice.
void CDriver::CloseCnx(CCnx *pCnx) {
  CModuleLockGuard lock;
  // The lookup's reference first; the registry's keeps the connection alive.
  if (nReleaseCnx(pCnx) == 0) return;
  if (!m_cnxRegistry.bForgetOpenReference(pCnx)) return;  // never opened, or closed already
  pCnx->SetClosing(true);
  nReleaseCnx(pCnx);  // the open reference
}

// No release is needed after the call, since CloseCnx consumes the reference that the lookup
// added.
void CDriver::CloseCnxByNumber(int32_t nInstance) {
  CModuleLockGuard lock;
  if (CCnx *pCnx = pFindCnxByNumber(nInstance)) CloseCnx(pCnx);
}

// Empties the driver from the outer users inwards: file registries, data-access objects,
// connections, then the SQL functions. Connections have to come after both kinds of object that
// still hold them. The derived driver's hook runs last, when the shared registries are already
// empty.
void CDriver::ClearRegistries() {
  CModuleLockGuard lock;
  // Data files hold connections and give them back through the driver.
  uintptr_t nFileId = 0;
  // Each entry is taken out of the map before its reference is dropped, so anything that reaches
  // back into the driver during the release no longer finds that registry.
  CRefObject *pRegistry = nullptr;
  while (m_fileRegistries.bTakeFirst(&nFileId, &pRegistry)) CRefObject::Release(pRegistry);
  // Before the connections: the objects give theirs back through the driver.
  m_dataAccessRegistry.DetachAndClear();
  m_cnxRegistry.CloseAndClear();
  ReleaseSQLFunctions();
  ClearRegistriesHook();
}

// Makes the object on first use; later calls return at once. When the factory yields null the
// member stays null, so the next call tries again. The driver's hold is an internal reference,
// counted through other calls than the host's AddRef in pGetSubInterface.
void CDriver::CreateSQLFunctions() {
  CModuleLockGuard lock;
  if (m_pSQLFunctions) return;
  m_pSQLFunctions = pNewSQLFunctions();
  if (m_pSQLFunctions) m_pSQLFunctions->AddRefInternal();
}

void CDriver::ReleaseSQLFunctions() {
  CModuleLockGuard lock;
  // The member is cleared before the release, so a nested call finds null and cannot release the
  // same object twice.
  if (CSQLFunctions *p = std::exchange(m_pSQLFunctions, nullptr)) p->nReleaseInternal();
}

// ---- Data-access registry ---------------------------------------------------------------

CDataAccess *CDriver::pLookupDataAccess(const char16_t *pszKey, CCnx *pCnx) {
  // The result carries one reference for the caller, as the operations that adopt it rely on.
  return m_dataAccessRegistry.pLookup(pszKey, pCnx);
}

// The key comes from the table name and the connection, without a file identifier, so different
// host files share the object found here. A missing description passes a null name to the key
// builder.
CDataAccess *CDriver::pFindDataAccess(CTableDesc *pTableDesc, CCnx *pCnx) {
  CModuleLockGuard lock;
  CTString sKey;
  BuildTableKey(sKey, pTableDesc ? pTableDesc->pszGetTableName() : nullptr, pCnx);
  return pLookupDataAccess(sKey.pszGet(), pCnx);
}

// Finds the shared object or makes and registers one, and returns it with one reference for the
// caller. Null means that it could not be made or registered. Unlike pGetContextDataAccess it
// registers the new object itself, so the object is in the registry when the caller gets it.
CDataAccess *CDriver::pGetDataAccess(CTableDesc *pTableDesc, CCnx *pCnx, CErrorStatus *pStatus) {
  CModuleLockGuard lock;
  if (CDataAccess *pFound = pFindDataAccess(pTableDesc, pCnx)) return pFound;
  CTString sKey;
  BuildTableKey(sKey, pTableDesc ? pTableDesc->pszGetTableName() : nullptr, pCnx);
  DataAccessRef made(pNewDataAccess(sKey.pszGet(), pTableDesc, pCnx, pStatus));
  if (!made) return nullptr;
  // The catch keeps an allocation failure inside this method: the new object goes with its smart
  // pointer and the caller sees null and the out-of-memory error.
  try {
    RegisterDataAccess(made.get());
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
  return made.release();
}

// Finds or makes the object for one host file, table and connection. The file must not be null;
// callers test it first. A new object is not registered here: bOpenDataFile does that after a
// successful open and bSetDataAccessOwner after setting the owner, otherwise it disappears with
// the caller's reference. With bCreate 0 a null result just means that there is none, and no error
// is added.
CDataAccess *CDriver::pGetContextDataAccess(abi::IHostFileObject *pFile, const char16_t *pszTable, CCnx *pCnx,
                                            CErrorStatus *pStatus, int32_t bCreate) {
  CModuleLockGuard lock;
  CTString sKey;
  // The host's file identifier is part of the key, so two files that use the same table over the
  // same connection get separate objects.
  BuildContextTableKey(sKey, pFile->nGetFileId(), pszTable, pCnx);
  if (CDataAccess *pFound = pLookupDataAccess(sKey.pszGet(), pCnx)) return pFound;
  if (!bCreate) return nullptr;
  return DataAccessRef(pNewDataAccess(sKey.pszGet(), nullptr, pCnx, pStatus)).release();
}

// Reached for new objects and also for ones that a lookup found in the registry, for example when
// bOpenDataFile opens the same table again for the same file.
void CDriver::RegisterDataAccess(CDataAccess *pObject) { m_dataAccessRegistry.bInsert(pObject); }

int32_t CDriver::nReleaseDataAccess(CDataAccess *pObject) { return m_dataAccessRegistry.nReleaseDataAccess(pObject); }

bool CDriver::bRemoveDataAccess(CDataAccess *pObject) { return m_dataAccessRegistry.bRemove(pObject); }

// The close gets no status, so its errors go unreported and the result tells just whether the
// object was in the registry. The caller keeps its own reference, since the removal may drop the
// registry's.
int32_t CDriver::nCloseAndRemoveDataAccess(abi::IHostFileObject *pFile, CDataAccess *pObject) {
  CModuleLockGuard lock;
  pObject->bCloseDataFile(pFile, nullptr);
  return bRemoveDataAccess(pObject) ? 1 : 0;
}

void CDriver::CloseDataFilesOfCnx(CCnx *pCnx) {
  CModuleLockGuard lock;
  // The loop walks a snapshot that holds references, so closing data files may change the registry
  // without upsetting the iteration or freeing the current object.
  for (const DataAccessRef &object : m_dataAccessRegistry.Snapshot())
    if (object->pGetCnx() == pCnx) object->CloseAllDataFiles();
}

// ---- File-registry map ------------------------------------------------------------------

namespace {

// Map keys: the host's file identifier as a number.
uintptr_t nFileKey(int32_t nFileId) { return static_cast<uintptr_t>(static_cast<uint32_t>(nFileId)); }

// A registry reference held by a driver operation, given back plainly.
using RegistryRef = RefPtr<CDataFileRegistry>;

}  // namespace

CDataFileRegistry *CDriver::pFindFileRegistry(abi::IHostFileObject *pFile) {
  CModuleLockGuard lock;
  CRefObject *pFound = nullptr;
  // The key is widened without sign extension: identifier -1 becomes 4294967295 on 64-bit
  // platforms too, the same value at insertion and lookup.
  if (!m_fileRegistries.bFind(nFileKey(pFile->nGetFileId()), &pFound)) return nullptr;
  // The map's lookup lends its pointer; the caller's reference is added while the lock still keeps
  // the entry in place. The cast relies on the map holding nothing but file registries.
  return CRefObject::pAddRef(static_cast<CDataFileRegistry *>(pFound));
}

// Adds the map's own reference, so the caller keeps and later gives back its own. The caller must
// already hold one, or the release on the failure path would destroy the registry. Callers first
// make sure that the file has no entry, because a second one under the same identifier would not
// be found.
void CDriver::RegisterFileRegistry(abi::IHostFileObject *pFile, CDataFileRegistry *pRegistry) {
  CModuleLockGuard lock;
  const int32_t nFileId = pFile->nGetFileId();
  pRegistry->AddRef();
  if (!m_fileRegistries.bInsert(nFileKey(nFileId), pRegistry)) {
    pRegistry->nRelease();
    throw std::bad_alloc();
  }
  // The identifier is set after the insertion succeeded, so a failed registration leaves the
  // registry's own value unchanged.
  pRegistry->SetFileId(nFileId);
}

// On success there are two references, one for the map and one for the caller. A factory that
// returns null and an allocation that throws both end in the same out-of-memory error and a null
// result.
CDataFileRegistry *CDriver::pCreateFileRegistry(abi::IHostFileObject *pFile, CErrorStatus *pStatus) {
  CModuleLockGuard lock;
  try {
    RegistryRef registry(pNewFileRegistry());
    if (registry) {
      RegisterFileRegistry(pFile, registry.get());
      return registry.release();
    }
  } catch (const std::bad_alloc &) {
  }
  CErrorStatus::AddOutOfMemory(pStatus);
  return nullptr;
}

// Lookup and creation run under one lock, so a file cannot get two registries from two threads.
// The flag is cleared first, so it is 0 for a found registry and also after a failed creation.
CDataFileRegistry *CDriver::pGetFileRegistry(abi::IHostFileObject *pFile, int32_t *pbCreated,
                                             CErrorStatus *pStatus) {
  CModuleLockGuard lock;
  if (pbCreated) *pbCreated = 0;
  if (CDataFileRegistry *pFound = pFindFileRegistry(pFile)) return pFound;
  CDataFileRegistry *pMade = pCreateFileRegistry(pFile, pStatus);
  if (pMade && pbCreated) *pbCreated = 1;
  return pMade;
}

// Gives back the caller's reference and takes an empty registry out of the map. With the map and
// the caller as holders the count goes from 2 to 1; without data files the entry is then removed
// and the answer is 0. A registry that still has data files stays and the count left is returned.
int32_t CDriver::nReleaseFileRegistry(abi::IHostFileObject *pFile, CDataFileRegistry *pRegistry) {
  CModuleLockGuard lock;
  // The map's reference (when registered) keeps it alive past this drop.
  const int32_t nLeft = pRegistry->nRelease();
  // The zero test has to come first: at 0 the registry is gone and its data files cannot be
  // counted any more.
  if (nLeft == 0 || pRegistry->nGetDataFileCount() > 0) return nLeft;
  const uintptr_t nKey = nFileKey(pFile->nGetFileId());
  CRefObject *pRegistered = nullptr;
  // The pointers are compared because another registry may stand under the file's identifier; that
  // entry must not be removed on behalf of this one.
  if (!m_fileRegistries.bFind(nKey, &pRegistered) || pRegistered != pRegistry) return nLeft;
  m_fileRegistries.bRemove(nKey, nullptr);
  return 0;
}

// ---- Host operations: connections and transactions -------------------------------------

int32_t CDriver::bOpenConnection(abi::IHostCnxDesc *pDesc, abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    // A plain release just lowers the count, whereas giving the reference back through the driver
    // could close the connection. When the open fails, bConnectCnx has already removed it from the
    // registry and this reference is what keeps it valid until here.
    const RefPtr<CCnx> cnx = RefPtr<CCnx>::Adopt(pGetCnx(pDesc));  // a plain release
    const bool bOk = bConnectCnx(cnx.get(), status.get());
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

// Answers 1 in every case: for a closed connection, for one that is not known, and as the guard's
// result after an exception. The lookup does not create, so a close request for an unknown
// connection makes none.
int32_t CDriver::bCloseConnection(abi::IHostCnxDesc *pDesc, intptr_t) {
  return GuardExport<int32_t>(1, [&]() -> int32_t {
    CModuleLockGuard lock;
    if (CCnx *pCnx = pFindCnx(pDesc)) CloseCnx(pCnx);
    return 1;
  });
}

int32_t CDriver::bBeginTransaction(abi::IHostCnxDesc *pDesc, const char16_t *pszName,
                                   abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    // Locals are destroyed in reverse order, so the connection's reference is given back before
    // the status goes and while the module lock is still held. The same order of declarations
    // recurs in the operations below.
    CCnxLookupRef cnx(*this, pGetCnx(pDesc));
    const bool bOk = cnx->bBeginTransaction(status.get(), pszName);
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

// Commit or rollback of a known connection; unknown: error 14 at the place.
int32_t CDriver::nEndTransaction(abi::IHostCnxDesc *pDesc, const char16_t *pszName, abi::IHostErrorStatus **ppCell,
                                 bool bCommit) {
  // Commit and rollback share this path and differ in the call made and the place number reported.
  // The connection is looked up, not created, since a new one could have no transaction to end.
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    CCnxLookupRef cnx(*this, pFindOrRaise(pDesc, *status, bCommit ? kPlaceCommit : kPlaceRollback));
    bool bOk = false;
    if (cnx) {
      bOk = bCommit ? cnx->bCommitTransaction(status.get(), pszName)
                    : cnx->bRollbackTransaction(status.get(), pszName);
      // Runs whether or not the commit or rollback succeeded, and before the reference is given
      // back, because the data files are matched by the connection's address.
      if (cnx->bClosesFilesAtTransactionEnd()) CloseDataFilesOfCnx(cnx.get());
      cnx.reset();
    }
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

int32_t CDriver::bCommitTransaction(abi::IHostCnxDesc *pDesc, const char16_t *pszName,
                                    abi::IHostErrorStatus **ppCell) {
  return nEndTransaction(pDesc, pszName, ppCell, true);
}

int32_t CDriver::bRollbackTransaction(abi::IHostCnxDesc *pDesc, const char16_t *pszName,
                                      abi::IHostErrorStatus **ppCell) {
  return nEndTransaction(pDesc, pszName, ppCell, false);
}

// A null result comes with the error already in the status, so callers just skip their work and
// fall through to the common handover.
CCnx *CDriver::pFindOrRaise(abi::IHostCnxDesc *pDesc, CErrorStatus &status, uint32_t nPlace) {
  CCnx *pCnx = pFindCnx(pDesc);
  if (!pCnx) RaiseUnknownCnx(&status, pDesc, nPlace);
  return pCnx;
}

// A lock on a known connection, opened first; the lookup's reference goes
// with a plain release.
int32_t CDriver::nLockOperation(abi::IHostCnxDesc *pDesc, const char16_t *pszText, abi::IHostErrorStatus **ppCell,
                                bool bTable) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    RefPtr<CCnx> cnx = RefPtr<CCnx>::Adopt(pFindOrRaise(pDesc, *status, bTable ? kPlaceLockTable : kPlaceLockRows));
    bool bOk = false;
    if (cnx) {
      // A failed open ends the expression, so the lock is not attempted and the status keeps the
      // reason of the open. The plain release afterwards leaves the connection open; closing it
      // would end the database session and the locks it holds.
      bOk = cnx->bOpen(status.get()) && (bTable ? cnx->bLockTable(status.get(), pszText)
                                                : cnx->bLockQueryRows(status.get(), pszText));
      cnx.reset();
    }
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

int32_t CDriver::bLockTable(abi::IHostCnxDesc *pDesc, const char16_t *pszTable, abi::IHostErrorStatus **ppCell) {
  return nLockOperation(pDesc, pszTable, ppCell, true);
}

int32_t CDriver::bLockRows(abi::IHostCnxDesc *pDesc, const char16_t *pszQuery, abi::IHostErrorStatus **ppCell) {
  return nLockOperation(pDesc, pszQuery, ppCell, false);
}

int32_t CDriver::bCnxExtendedOp(intptr_t nValueA, abi::IHostCnxDesc *pDesc, const char16_t *pszValueB,
                                intptr_t nValueC, abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    // The connection has to be known but is not opened here. When it is unknown, error 14 is
    // handed over and the arguments are not looked at.
    CCnxLookupRef cnx(*this, pFindOrRaise(pDesc, *status, kPlaceExtendedOp));
    bool bOk = false;
    if (cnx) {
      bOk = cnx->bRaiseUnsupported(status.get(), nValueA, pszValueB, nValueC);
      cnx.reset();
    }
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

// Fails for every call with error 8 and takes no module lock, since it works on a status of its
// own and touches none of the driver's registries.
int32_t CDriver::bUnsupportedOp23(intptr_t, abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    StatusPtr status(pNewErrorStatus());
    CErrorStatus::AddErrorById(status.get(), 7, IEPlace{kDriverUnit, kPlaceUnsupportedOp23}, nullptr, 8);
    HandOverErrorStatus(*status, ppCell);
    return 0;
  });
}

int32_t CDriver::bUnsupportedOp29(intptr_t, intptr_t, intptr_t, const char16_t *pszValue4, intptr_t, intptr_t,
                                  intptr_t, abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    StatusPtr status(pNewErrorStatus());
    CErrorStatus::AddErrorById(status.get(), 7, IEPlace{kDriverUnit, kPlaceUnsupportedOp29}, nullptr, 8);
    // The text argument goes into the status as the file, without an item, so the host can tell
    // what the refused operation was about.
    status->SetFileAndItem(pszValue4, nullptr);
    HandOverErrorStatus(*status, ppCell);
    return 0;
  });
}

// The result tells whether the question could be answered; the answer itself is in *pbExists. A
// missing table gives 1 with *pbExists 0. When the connection cannot be opened the result is 0 and
// *pbExists is not written.
int32_t CDriver::bTableExists(int32_t *pbExists, const char16_t *pszTable, abi::IHostCnxDesc *pDesc,
                              abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    CCnxLookupRef cnx(*this, pGetCnx(pDesc));
    bool bOk = cnx->bOpen(status.get()) && bDoTableExists(pbExists, pszTable, cnx.get(), status.get());
    cnx.reset();
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

int32_t CDriver::bSetOptionPair(int32_t nValue1, int32_t nValue2) {
  m_anOptionPair[0] = nValue1;
  m_anOptionPair[1] = nValue2;
  return 1;
}

// Just the pointer is stored and no reference is added here.
int32_t CDriver::bSetHostHandle(abi::IHostValueEvaluator *pValueEvaluator) {
  m_pValueEvaluator = pValueEvaluator;
  return 1;
}

// ---- Host operations: sub-interfaces, file registries, data access -----------------------

abi::IHostFacingFrame *CDriver::pGetSubInterface(int32_t nId) {
  // Identifier 1 is the one answered; others give null. The reference added is the host's to
  // release and is separate from the driver's internal one.
  return GuardExport<abi::IHostFacingFrame *>(nullptr, [&]() -> abi::IHostFacingFrame * {
    if (nId != 1) return nullptr;
    CSQLFunctions *p = pGetSQLFunctions();
    if (p) p->AddRef();
    return p;
  });
}

int32_t CDriver::bCloneFileRegistry(abi::IHostCloneTranslator *pTranslator, abi::IHostFileObject *pSource,
                                    abi::IHostFileObject *pTarget, intptr_t nContext, intptr_t) {
  return GuardExport<int32_t>(0, [&]() -> int32_t {
    CModuleLockGuard lock;
    // The map compares its keys by address. It lives for this one call, so copies recorded in it
    // are not shared with a later clone operation.
    CHashMap cloneMap(215, &CPtrMap::bPointersDiffer, &CPtrMap::HashIdentity);
    const RegistryRef source = RegistryRef::Adopt(pFindFileRegistry(pSource));
    if (!source) {
      // An empty registry for the target (one it has already stays); errors
      // of the creation are not reported.
      const RegistryRef target = RegistryRef::Adopt(pGetFileRegistry(pTarget, nullptr, nullptr));
      // The source having no registry counts as success, even when the target's empty one could
      // not be made.
      return 1;
    }
    // A target that has a registry already takes the copies into it: a
    // second entry under its identifier would never be found again.
    if (const RegistryRef target = RegistryRef::Adopt(pFindFileRegistry(pTarget)))
      return target->bCopyFrom(source.get(), pTranslator, 0, &cloneMap, 0, nContext) ? 1 : 0;
    // The host's context value travels as the last copy argument; the nCopyContext parameter is 0
    // here. The clone is complete before it is registered, so a failed copy leaves the target
    // without an entry.
    const RegistryRef clone(source->pClone(pTranslator, 0, &cloneMap, 0, nContext));
    if (!clone) return 0;
    RegisterFileRegistry(pTarget, clone.get());
    return 1;
  });
}

int32_t CDriver::bSetFileOptionAll(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3) {
  return GuardExport<int32_t>(0, [&]() -> int32_t {
    CModuleLockGuard lock;
    // Every object gets the value even after one has refused it; a single refusal turns the result
    // to 0. With an empty registry the result is 1.
    int32_t bAll = 1;
    for (const DataAccessRef &object : m_dataAccessRegistry.Snapshot())
      if (!object->bSetFileOptionValue(nValue1, nValue2, nValue3)) bAll = 0;
    return bAll;
  });
}

// The object returned carries a reference for the host, added in pOpenDataAccess, which also takes
// the module lock.
CDataAccess *CDriver::pOpenDataAccessEx(abi::IHostCnxDesc *pDesc, CTableDesc *pTableDesc,
                                        abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<CDataAccess *>(nullptr, ppCell, [&]() -> CDataAccess * {
    StatusPtr status(pNewErrorStatus());
    CDataAccess *pObject = pOpenDataAccess(pDesc, pTableDesc, status.get());
    if (!pObject) HandOverErrorStatus(*status, ppCell);
    return pObject;
  });
}

int32_t CDriver::bListTables(CTypedValue *pList, abi::IHostCnxDesc *pDesc, int32_t nFlags,
                             abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    CCnxLookupRef cnx(*this, pGetCnx(pDesc));
    const bool bOk = bDoListTables(pList, cnx.get(), nFlags, status.get()) != 0;
    cnx.reset();
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

// The description comes with a host reference from pGetTableDescFor. A failed open and a failed
// load both give null, with the reason handed over from the same status.
CTableDesc *CDriver::pGetTableDesc(const char16_t *pszTable, abi::IHostCnxDesc *pDesc,
                                   abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<CTableDesc *>(nullptr, ppCell, [&]() -> CTableDesc * {
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    CCnxLookupRef cnx(*this, pGetCnx(pDesc));
    CTableDesc *pTableDesc = nullptr;
    if (cnx->bOpen(status.get())) pTableDesc = pGetTableDescFor(pszTable, cnx.get(), status.get());
    cnx.reset();
    if (!pTableDesc) HandOverErrorStatus(*status, ppCell);
    return pTableDesc;
  });
}

int32_t CDriver::bCloseDataFiles(abi::IHostFileObject *pFile, intptr_t) {
  return GuardExport<int32_t>(0, [&]() -> int32_t {
    CModuleLockGuard lock;
    CDataFileRegistry *pRegistry = pFindFileRegistry(pFile);
    if (!pRegistry) return 0;
    // The reference must go back through nReleaseFileRegistry on both ways out, because that call
    // takes the emptied registry out of the map, which a plain release would not do. A text set by
    // bSetFileText goes with the registry, and a later request for the file starts with a new one.
    try {
      pRegistry->CloseAll();
    } catch (...) {
      nReleaseFileRegistry(pFile, pRegistry);
      throw;
    }
    nReleaseFileRegistry(pFile, pRegistry);
    return 1;
  });
}

int32_t CDriver::bGetSqlTypeList(abi::IHostCnxDesc *pDesc, CTypedValue *pList, intptr_t nOptions) {
  return GuardExport<int32_t>(0, [&]() -> int32_t {
    CModuleLockGuard lock;
    CSQLFunctions *p = pGetSQLFunctions();
    // Without the SQL functions object the host gets an empty list and success, not an error.
    if (!p) {
      SetEmptyList(pList);
      return 1;
    }
    int32_t nNumber = 0;
    // Just the number is needed, so the connection's reference ends with this statement, before
    // the list is made. An unknown connection leaves the number at 0.
    if (const RefPtr<CCnx> cnx = RefPtr<CCnx>::Adopt(pFindCnx(pDesc))) nNumber = cnx->nGetInstance();
    return p->bGetSqlTypeList(pList, nNumber, 0, nOptions);
  });
}

int32_t CDriver::bListRelations(CTypedValue *pList, const char16_t *pszTable, CTableDesc *pTableDesc,
                                abi::IHostCnxDesc *pDesc, intptr_t nOptions, abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    CCnxLookupRef cnx(*this, pGetCnx(pDesc));
    // When there is no SQL functions object, bDoListRelations answers 1 and leaves the list
    // untouched, so the host sees success.
    const bool bOk = bDoListRelations(cnx.get(), pszTable, pTableDesc, pList, nOptions, status.get()) != 0;
    cnx.reset();
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

void CDriver::SetEmptyList(CTypedValue *pList) {
  if (!pList) return;
  pList->SetHostValueText(u"");
  // With the null flag cleared the value reads as an empty text and not as a null value.
  pList->ClearFlags(abi::kValueNullFlag | abi::kValueHostFlag);
}

int32_t CDriver::bGetEmptyList(CTypedValue *pList, intptr_t, intptr_t) {
  return GuardExport<int32_t>(0, [&]() -> int32_t {
    SetEmptyList(pList);
    return 1;
  });
}

int32_t CDriver::bSetDataAccessOwner(abi::IHostFileObject *pFile, abi::IHostCnxDesc *pDesc, CTableDesc *pOwner,
                                     intptr_t) {
  return GuardExport<int32_t>(0, [&]() -> int32_t {
    // A missing file or owner is accepted as nothing to do and answers 1, before the lock is taken
    // or a connection made.
    if (!pFile || !pOwner) return 1;
    CModuleLockGuard lock;
    CCnxLookupRef cnx(*this, pGetCnx(pDesc));
    // The object is keyed by the owner's name, so a later bOpenDataFile for the same file, table
    // name and connection finds it with its owner set. The null status means that a failure to
    // make it is not reported, and the result stays 1.
    const DataAccessRef object =
        DataAccessRef::Adopt(pGetContextDataAccess(pFile, HostName(pOwner), cnx.get(), nullptr, 1));
    if (object) {
      object->SetOwnerObject(pOwner);
      // A new object is not yet in the registry; without this call it would be freed with the
      // local reference and the owner would be lost.
      RegisterDataAccess(object.get());
    }
    return 1;
  });
}

int32_t CDriver::bSetFileText(abi::IHostFileObject *pFile, const char16_t *pszText, abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    // A plain release: the registry stays in the map with its text.
    const RegistryRef registry = RegistryRef::Adopt(pGetFileRegistry(pFile, nullptr, status.get()));
    if (!registry) {
      HandOverErrorStatus(*status, ppCell);
      return 0;
    }
    // A null text clears the current one: SetText stores an empty text, and the registry then
    // gives its data files null as their report name.
    registry->SetText(pszText);
    return 1;
  });
}

int32_t CDriver::bCloseDataFile(abi::IHostFileObject *pFile, const char16_t *pszTable, abi::IHostCnxDesc *pDesc,
                                abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    const RefPtr<CCnx> cnx = RefPtr<CCnx>::Adopt(pGetCnx(pDesc));  // a plain release
    const DataAccessRef object =
        DataAccessRef::Adopt(pFile ? pGetContextDataAccess(pFile, pszTable, cnx.get(), status.get(), 0) : nullptr);
    // Having nothing to close is success: no file given, or no object for that table. The lookup
    // runs with bCreate 0, so no object is made just to be closed.
    const bool bOk = !object || object->bCloseDataFile(pFile, status.get());
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

int32_t CDriver::bDropTable(abi::IHostFileObject *pFile, abi::IHostCnxDesc *pDesc, const char16_t *,
                            CTableDesc *pTableDesc, abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    CCnxLookupRef cnx(*this, pGetCnx(pDesc));
    bool bOk = false;
    // Without a description there is nothing to drop: 0, and nothing said.
    if (cnx->bOpen(status.get()) && pTableDesc && pFile) {
      // An object that cannot be had is a failure, not a drop.
      const DataAccessRef object = DataAccessRef::Adopt(pGetDataAccess(pTableDesc, cnx.get(), status.get()));
      // The object's reference ends with this block, before the connection's is given back below,
      // so the object can still return its own connection through the driver.
      bOk = object && object->bDropDataFile(pFile, status.get());
    }
    cnx.reset();
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

int32_t CDriver::bListSchemasAndTables(CTypedValue *pList, abi::IHostCnxDesc *pDesc, int32_t nFlags,
                                       abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    CCnxLookupRef cnx(*this, pGetCnx(pDesc));
    const bool bOk = bDoListSchemasAndTables(pList, cnx.get(), nFlags, status.get()) != 0;
    cnx.reset();
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

int32_t CDriver::bOpenDataFile(CDataAccess **ppOut, abi::IHostFileObject *pFile, const char16_t *pszTable,
                               abi::IHostCnxDesc *pDesc, abi::IHostQuery *pHostQuery, int32_t nOptions,
                               abi::IHostReadDesc *pReadDesc, int64_t *pnRowCount, abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    // Cleared before anything can fail, so the host does not read an old pointer after an error or
    // an empty open.
    if (ppOut) *ppOut = nullptr;
    CModuleLockGuard lock;
    StatusPtr status(pNewErrorStatus());
    CCnxLookupRef cnx(*this, pGetCnx(pDesc));
    DataAccessRef object =
        DataAccessRef::Adopt(pFile ? pGetContextDataAccess(pFile, pszTable, cnx.get(), status.get(), 1) : nullptr);
    bool bOk = false;
    if (object) {
      int32_t bOpened = 0;
      bOk = object->bOpenDataFileChecked(&bOpened, pnRowCount, pFile, pszTable, pHostQuery, nOptions, pReadDesc,
                                         status.get());
      // Success and opened are separate: a successful call that found nothing has bOk true and
      // bOpened 0, answers 1 and leaves *ppOut null. Such an object, like one whose open failed,
      // is closed and removed unless the options or a named owner keep it. Options 0x12 contain
      // the bit 0x10 and keep it; options 0x02 do not.
      if (bOk && bOpened) {
        RegisterDataAccess(object.get());
        if (ppOut) {
          // The host's own reference; the lookup's one is dropped by the reset below, so the count
          // must rise first.
          object->AddRef();
          *ppOut = object.get();
        }
      } else if (!(nOptions & kOpenKeepsDataAccess) && !bHasNamedOwner(object.get())) {
        // Kept only for an owner that names it otherwise.
        nCloseAndRemoveDataAccess(pFile, object.get());
      }
    }
    // The object goes before the connection, because it may give back a connection of its own
    // through the driver.
    object.reset();
    cnx.reset();
    if (!bOk) HandOverErrorStatus(*status, ppCell);
    return bOk ? 1 : 0;
  });
}

CDataAccess *CDriver::pOpenDataAccess(abi::IHostCnxDesc *pDesc, CTableDesc *pTableDesc, CErrorStatus *pStatus) {
  CModuleLockGuard lock;
  CCnxLookupRef cnx(*this, pGetCnx(pDesc));
  const DataAccessRef object = DataAccessRef::Adopt(pGetDataAccess(pTableDesc, cnx.get(), pStatus));
  if (!object) return nullptr;
  // The host's reference in place of the lookup's.
  object->AddRef();
  // The pointer is read before the local reference is dropped, and the host's reference added
  // above keeps the object alive after that.
  return object.get();
}

// The pointer is lent without a reference and stays valid until ReleaseSQLFunctions. It is null
// when the object could not be made, so callers test it.
CSQLFunctions *CDriver::pGetSQLFunctions() {
  CModuleLockGuard lock;
  CreateSQLFunctions();
  return m_pSQLFunctions;
}

CStatementSQL *CDriver::pNewStatement(CCnx *pCnx, CErrorStatus *pStatus) {
  CSQLFunctions *p = pGetSQLFunctions();
  return p ? p->pNewStatement(pCnx, pStatus) : nullptr;
}

bool CDriver::bRunStatement(CErrorStatus *pStatus, CStatementSQL **ppStatement, CCnx *pCnx, const char16_t *pszSql) {
  *ppStatement = nullptr;
  CSQLFunctions *p = pGetSQLFunctions();
  // Without the SQL functions object the statement runs through the base services' version, called
  // by its qualified name so that it does not come back to this override.
  if (!p) return CDriverServices::bRunStatement(pStatus, ppStatement, pCnx, pszSql);
  return p->pRunStatement(pStatus, ppStatement, pCnx, pszSql, nullptr, 0);
}

CQueryItemValue *CDriver::pNewQueryItemValue(CErrorStatus *pStatus, void *pOwner) {
  // A cast from void * does not adjust addresses, so the caller must pass a pointer that was an
  // IColumnValueOwner * before it became void *. A pointer to a class with several bases could be
  // off.
  return CQueryItemValue::pNew(pStatus, static_cast<IColumnValueOwner *>(pOwner));
}

CValueRef *CDriver::pNewValueRef(void *pObject, void *pValue) {
  return CDriverServices::pNewValueRef(pObject, pValue);
}
CTableDesc *CDriver::pNewTableDesc(CCnx *pCnx) { return new CTableDesc(pCnx); }
// Without memory for the object this gives null, yet its constructor may still throw;
// pCreateFileRegistry handles both.
CDataFileRegistry *CDriver::pNewFileRegistry() { return new (std::nothrow) CDataFileRegistry; }

CDataFile *CDriver::pNewDataFile(CTableDesc *pTableDesc, CCnx *pCnx, CErrorStatus *pStatus) {
  try {
    return new CDataFile(pTableDesc, pCnx);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
}

CItemValue *CDriver::pNewItemValue(intptr_t nReserved, CColumnDesc *pColumn) {
  return CDriverServices::pNewItemValue(nReserved, pColumn);
}
CStatementText *CDriver::pNewStatementText(CCnx *pCnx) { return new (std::nothrow) CStatementText(pCnx); }
// Throws when memory is short and does not return null, so the operations can dereference their
// status without a test.
CErrorStatus *CDriver::pNewErrorStatus() { return new CErrorStatus; }
CMaxValueQuery *CDriver::pNewMaxValueQuery() { return new (std::nothrow) CMaxValueQuery; }

// Returns the description with one internal reference, which the caller gives back with
// nReleaseInternal or exchanges for a host reference as pGetTableDescFor does. Null means that it
// could not be made or loaded. The reference is added before loading, and a failed load drops it
// again.
CTableDesc *CDriver::pLoadTableDesc(const char16_t *pszTable, CCnx *pCnx, CErrorStatus *pStatus) {
  CTableDesc *pTableDesc = pNewTableDesc(pCnx);
  if (!pTableDesc) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
  pTableDesc->AddRefInternal();
  if (pTableDesc->bLoadByName(pszTable, 0, pStatus)) return pTableDesc;
  // A load that fails without a word: only the base driver's description,
  // which has no catalog to read (a dialect's driver makes its own).
  if (pStatus && pStatus->bIsEmpty())
    CErrorStatus::AddErrorById(pStatus, 7, IEPlace{kDriverOwnUnit, kPlaceBaseLoadTableDesc}, nullptr, 8);
  pTableDesc->nReleaseInternal();
  return nullptr;
}

CTableDesc *CDriver::pGetTableDescFor(const char16_t *pszTable, CCnx *pCnx, CErrorStatus *pStatus) {
  CTableDesc *pTableDesc = pLoadTableDesc(pszTable, pCnx, pStatus);
  if (pTableDesc) {
    // The host reference is added before the internal one is dropped, so the description has a
    // holder at each moment.
    pTableDesc->AddRef();
    pTableDesc->nReleaseInternal();
  }
  return pTableDesc;
}

CStatementParam *CDriver::pNewQueryNode(void *pObject, intptr_t nValueA, intptr_t nValueB, const char16_t *pszText) {
  return CDriverServices::pNewQueryNode(pObject, nValueA, nValueB, pszText);
}
void CDriver::NotifyAllDataAccess(void *pHostDesc, intptr_t nValue) {
  CModuleLockGuard lock;
  for (const DataAccessRef &object : m_dataAccessRegistry.Snapshot()) object->NotifyDataFiles(pHostDesc, nValue);
}
CColumnDesc *CDriver::pNewColumnDesc() { return new CColumnDesc; }

// The object comes back without a reference of its own; callers wrap it in a DataAccessRef at
// once. An allocation failure becomes null and an error in the status.
CDataAccess *CDriver::pNewDataAccess(const char16_t *pszKey, CTableDesc *pTableDesc, CCnx *pCnx,
                                     CErrorStatus *pStatus) {
  try {
    return new CDataAccess(pszKey, pTableDesc, pCnx);
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
}

int32_t CDriver::bDoListSchemasAndTables(CTypedValue *pList, CCnx *pCnx, int32_t nFlags, CErrorStatus *pStatus) {
  CSQLFunctions *p = pGetSQLFunctions();
  // The connection is opened here, so callers need not do it first. A failed open leaves its
  // reason in the status, while a missing SQL functions object gives 0 without an error.
  if (!p || !pCnx->bOpen(pStatus)) return 0;
  return p->bListSchemasAndTablesText(pList, pCnx, nFlags, pStatus) ? 1 : 0;
}

int32_t CDriver::bDoListTables(CTypedValue *pList, CCnx *pCnx, int32_t nFlags, CErrorStatus *pStatus) {
  CSQLFunctions *p = pGetSQLFunctions();
  if (!p || !pCnx->bOpen(pStatus)) return 0;
  return p->bListTables(pList, pCnx, nullptr, nFlags, pStatus);
}

// A table exists when its description can be loaded; the description is dropped again at once.
// Loaded gives 1 and *pbExists 1; a table the server does not know gives 1 and *pbExists 0;
// another failure gives 0 for both.
int32_t CDriver::bDoTableExists(int32_t *pbExists, const char16_t *pszTable, CCnx *pCnx, CErrorStatus *pStatus) {
  CTableDesc *pTableDesc = pLoadTableDesc(pszTable, pCnx, pStatus);
  if (pbExists) *pbExists = pTableDesc ? 1 : 0;
  if (pTableDesc) {
    pTableDesc->nReleaseInternal();
    return 1;
  }
  // The error identifier separates a missing table from a real failure. Without a status the two
  // cannot be told apart, and the result is 0.
  return pStatus && pStatus->nGetCurrentErrorId() == kErrorTableDoesNotExist ? 1 : 0;
}

int32_t CDriver::bDoListRelations(CCnx *pCnx, const char16_t *pszTable, CTableDesc *pTableDesc, CTypedValue *pList,
                                  intptr_t nOptions, CErrorStatus *pStatus) {
  CSQLFunctions *p = pGetSQLFunctions();
  if (!p) return 1;
  if (!pCnx->bOpen(pStatus)) return 0;
  return p->bListRelations(pList, pCnx, pszTable, pTableDesc, static_cast<int32_t>(nOptions), pStatus);
}

// ---- Dump labels ----------------------------------------------------------------------

namespace {

// One dump label: its number counted from 1, the message to load, and the text used when that
// message cannot be loaded.
struct LabelDef {
  int nLabel;
  int32_t nMessage;
  const char16_t *pszBuiltIn;
};

// In the order they are loaded (label 28 comes between 13 and 14).
constexpr LabelDef kLabels[] = {
    {1, 25676, u"Texte de la requête :"},
    {2, 25679, u"Nombre de paramètres :"},
    {3, 25678, u"Paramètre :"},
    {4, 25675, u"Type K-Script"},
    {5, 25680, u"Type ADO"},
    {6, 25670, u"Valeur"},
    {7, 25674, u"Echec de la conversion de la valeur en texte."},
    {11, 25810, u"Informations de bind des paramètres :"},
    {12, 25843, u"Connexion parameters : "},
    {13, 25846, u"DataSource : "},
    {28, 25869, u"Native Library : "},
    {14, 25849, u"Provider : "},
    {15, 25847, u"Utilisateur : "},
    {16, 25848, u"Database : "},
    {17, 25834, u"Connexion Timeout : "},
    {18, 25835, u"Command Timeout : "},
    {19, 25836, u"Lock Timeout : "},
    {20, 25837, u"Cursor Position : "},
    {21, 25838, u"Unicode actived : "},
    {22, 25839, u"Lock Tag : "},
    {23, 25840, u"Lock mode : "},
    {24, 25841, u"NX5 compatible Date Format : "},
    {25, 25842, u"Charset : "},
    {26, 25844, u"KS Page Code : "},
    {27, 25845, u"Connexion Page Code: "},
};

}  // namespace

// Does not load anything: until LoadLabels has run, the labels are empty. A number out of range
// gives a static empty text, so the reference returned stays valid. Numbers in range but absent
// from the table, such as 8, give an empty text as well.
const CTString &CDriver::sGetLabel(int nLabel) const {
  static const CTString kEmpty;
  if (nLabel < 1 || nLabel > kDumpLabelCount) return kEmpty;
  return m_asLabels[nLabel - 1];
}

// Unlike sGetLabel it loads the labels on demand, and it gives null for a number out of range.
const char16_t *CDriver::pszGetDumpLabel(int nLabel) {
  if (nLabel < 1 || nLabel > kDumpLabelCount) return nullptr;
  LoadLabels();
  return m_asLabels[nLabel - 1].pszGet();
}

void CDriver::LoadLabels() {
  CModuleLockGuard lock;
  // The first label serves as the loaded mark. It is the first one filled and gets a space
  // appended, so it is not empty afterwards even if its message is, and later calls return here.
  if (!m_asLabels[0].bIsEmpty()) return;
  for (const LabelDef &def : kLabels) {
    // Label numbers start at 1 and the array at 0: label 28 goes into slot 27, whatever its place
    // in the table.
    CTString &label = m_asLabels[def.nLabel - 1];
    if (!bLoadMessage(nullptr, def.nMessage, label)) label.Set(def.pszBuiltIn);
    label.AppendChar(u' ');
  }
}

// Does nothing while there is no driver; pszGetDumpLabel loads the labels later if they are still
// missing.
void LoadDumpLabels() {
  if (gpclDriver) gpclDriver->LoadLabels();
}

// The number is offset by 1000: 0 gives Expr1000 and 5 gives Expr1005.
void BuildExprName(CTString &out, int n) { out.Format(u"%s%d", u"Expr", n + 1000); }

}  // namespace rurir
