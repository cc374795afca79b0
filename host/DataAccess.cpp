// The data-access object: the locked forwarder of the host's record, query,
// filter and position operations, the open family, the level check, the
// attached data files and the two counts.
#include "host/DataAccess.h"

#include <new>
#include <type_traits>
#include <utility>

#include "foundation/ErrorStatus.h"
#include "foundation/HostBoundary.h"
#include "host/DataFileRegistry.h"
#include "host/Driver.h"
#include "host/KeptErrorStatus.h"
#include "host/ModuleGlobals.h"
#include "platform/ModuleLock.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/TableDesc.h"
#include "values/TypedValue.h"

namespace rurir {

namespace {

using platform::CModuleLockGuard;

// The host's library names of the level error, in the order of a failed query.
constexpr const char16_t *kModuleLibrary = u"ru250redoduder2.dll";
constexpr const char16_t *kHostLibrary = u"za250vid.dll";

// Places of our own (unit 246) besides the detached object's.
enum : uint32_t {
  kPlaceStatuslessFailure = 2,  // a data-file operation without a status failed
  kPlaceNullArgument = 3,       // a value the operation needs came as null
};

uintptr_t nFileKey(const CDataFile *p) { return reinterpret_cast<uintptr_t>(p); }
// The cast holds because the data-file table is filled only by Attach, which takes a CDataFile.
CDataFile *pAsDataFile(CRefObject *p) { return static_cast<CDataFile *>(p); }

// The file's registry as a lookup holds it: released through the driver, so
// that a registry left without data files leaves its map.
class CFileRegistryRef {
 public:
  // Takes over the reference that came with the registry and adds none. A null registry is allowed
  // and is tested with the bool operator.
  CFileRegistryRef(CDriver &driver, abi::IHostFileObject *pFile, CDataFileRegistry *pRegistry) noexcept
      : m_driver(driver), m_pFile(pFile), m_pRegistry(pRegistry) {}
  ~CFileRegistryRef() {
    if (m_pRegistry) m_driver.nReleaseFileRegistry(m_pFile, m_pRegistry);
  }
  CFileRegistryRef(const CFileRegistryRef &) = delete;
  CFileRegistryRef &operator=(const CFileRegistryRef &) = delete;
  CDataFileRegistry *operator->() const { return m_pRegistry; }
  explicit operator bool() const { return m_pRegistry != nullptr; }

 private:
  CDriver &m_driver;
  abi::IHostFileObject *m_pFile;
  CDataFileRegistry *m_pRegistry;
};

// A query-based file whose host query keeps its results apart from the free
// query (never a table file).
bool bKeepsResultsApart(CDataFile &file) {
  // The query test comes first because the cast to CQueryDesc is valid only for a query-based
  // file.
  if (!file.bIsQuery()) return false;
  const auto *pQuery = static_cast<const CQueryDesc *>(file.pGetQueryDesc());
  return pQuery && pQuery->bKeepsResultsApart();
}

// Error id, code and place of a raise naming the description.
void RaiseNamed(CErrorStatus *pStatus, int nCode, IEPlace place, CErrorOwner *pOwner, int32_t nErrorId,
                const CMessageArgs &args, const char16_t *pszFile) {
  RaiseFileError(pStatus, nCode, place, pOwner, nErrorId, args, pszFile);
}

}  // namespace

// The object keeps the driver that is current at its construction, until Detach clears it. A null
// key is stored as empty text.
CDataAccess::CDataAccess(const char16_t *pszKey, CTableDesc *pTableDesc, CCnx *pCnx)
    : m_pDriver(gpclDriver), m_pCnx(pCnx), m_pTableDesc(pTableDesc), m_sKey(pszKey ? pszKey : u"") {
  m_dataFiles.RemoveAll(7);
}

// Each file is taken out of the table together with the table's reference. The listener is cleared
// before that reference goes, because a file that lives on elsewhere would otherwise keep a
// pointer to this destroyed object.
CDataAccess::~CDataAccess() {
  uintptr_t nKey = 0;
  CRefObject *pValue = nullptr;
  while (m_dataFiles.bTakeFirst(&nKey, &pValue)) {
    const DataFilePtr file = DataFilePtr::Adopt(pAsDataFile(pValue));
    file->ClearListener(this);
  }
}

// ---- Counts ----------------------------------------------------------------------------

void CDataAccess::AddRef() {
  // Host references and internal references are counted apart, and the object is deleted only when
  // both counts are zero.
  CModuleLockGuard lock;
  ++m_nHostRefs;
}

void CDataAccess::AddRefSafe() {
  CModuleLockGuard lock;
  ++m_nInternalRefs;
}

int32_t CDataAccess::nRelease() {
  CModuleLockGuard lock;
  if (m_nHostRefs <= 0) return 0;
  // One host and one internal reference become none and two before the registry is called. After
  // that call the object may be gone, so a plain 0 is answered and no member is read.
  if (m_nHostRefs == 1 && m_nInternalRefs == 1 && m_pRegistry) {
    // Only the registry holds the object: it leaves the registry, whose
    // release of its reference deletes it.
    m_nHostRefs = 0;
    ++m_nInternalRefs;
    m_pRegistry->nReleaseDataAccess(this);
    return 0;
  }
  return nDropReference(m_nHostRefs);
}

int32_t CDataAccess::nReleaseInternal() { return nDropReference(m_nInternalRefs); }

// Serves both counts, which is why it takes the count by reference. A release with nothing counted
// is ignored and cannot make the count negative.
int32_t CDataAccess::nDropReference(int32_t &nCount) {
  CModuleLockGuard lock;
  if (nCount <= 0) return 0;
  // The new value is copied because nCount refers to a member of the object that DeleteThis may
  // destroy before the return.
  const int32_t nLeft = --nCount;
  if (m_nHostRefs == 0 && m_nInternalRefs == 0) DeleteThis();
  return nLeft;
}

void CDataAccess::DeleteThis() {
  // The guard lives on the stack and the lock belongs to the module, so unlocking after the delete
  // touches no member.
  CModuleLockGuard lock;
  delete this;
}

// Called when the driver lets go. Later operations then fail with the detached error, and nRelease
// counts down directly without going through the registry.
void CDataAccess::Detach() {
  CModuleLockGuard lock;
  m_pDriver = nullptr;
  m_pRegistry = nullptr;
}

// ---- Errors ------------------------------------------------------------------------------

const char16_t *CDataAccess::pszGetDescriptionName() const {
  // The answer is never null: a missing description or a missing name gives the empty text, which
  // the error texts can take as it is.
  const char16_t *psz = m_pTableDesc ? m_pTableDesc->pszGetName() : nullptr;
  return psz ? psz : u"";
}

void CDataAccess::RaiseNoDataFile(CErrorStatus *pStatus) {
  const char16_t *pszName = pszGetDescriptionName();
  RaiseNamed(pStatus, 0, IEPlace{kDataAccessUnit, kPlaceNoDataFile}, nullptr, kErrorNoDataFile, CMessageArgs(pszName),
             pszName);
}

// Uses the same error id as RaiseNoDataFile and differs in the place alone, which tells a detached
// object from a file without a data file.
void CDataAccess::RaiseDetached(CErrorStatus *pStatus) {
  const char16_t *pszName = pszGetDescriptionName();
  RaiseNamed(pStatus, 0, IEPlace{kDataAccessOwnUnit, kPlaceDataAccessDetached}, nullptr, kErrorNoDataFile,
             CMessageArgs(pszName), pszName);
}

int32_t CDataAccess::nFailDetached(abi::IHostErrorStatus **ppCell) {
  // A status of its own is needed because the kept one can only be reached through the driver,
  // which is null here. The constant 0 lets callers return this call directly.
  CErrorStatusODBC status;
  RaiseDetached(&status);
  HandOverErrorStatus(status, ppCell);
  return 0;
}

// ---- Data files ---------------------------------------------------------------------------

bool CDataAccess::bIsAttached(const CDataFile *pDataFile) const {
  CRefObject *pValue = nullptr;
  return pDataFile && m_dataFiles.bFind(nFileKey(pDataFile), &pValue);
}

void CDataAccess::Attach(CDataFile *pDataFile) {
  // A file is held with one reference however often it is attached. The reference is added before
  // the insert and taken back if the insert fails, so the table and the count agree when the
  // exception leaves.
  if (!bIsAttached(pDataFile)) {
    pDataFile->AddRef();
    if (!m_dataFiles.bInsert(nFileKey(pDataFile), pDataFile)) {
      pDataFile->nRelease();
      throw std::bad_alloc();
    }
  }
  // The first listener stays. A data file shared by several of these objects reports to the one
  // that attached it first, until that one clears itself.
  if (!pDataFile->pGetListener()) pDataFile->SetListener(this);
}

// Finds but never creates, and does not attach the file to this object. The file comes back with a
// reference for the caller; null means no file, a detached object or nothing registered, and no
// error is raised.
CDataFile *CDataAccess::pFindDataFile(abi::IHostFileObject *pFile) {
  CModuleLockGuard lock;
  if (!pFile || !m_pDriver) return nullptr;
  const int32_t nFileId = pFile->nGetFileId();
  const int32_t nContextId = pFile->nGetContextId();
  CDataFileLookup &lookup = DataFileLookup();
  // The last file found is remembered by file id and context id together, so repeated operations
  // on one file skip both registry lookups.
  if (lookup.pDataFile && lookup.nFileId == nFileId && lookup.nContextId == nContextId) {
    lookup.pDataFile->AddRef();
    return lookup.pDataFile;
  }
  const CFileRegistryRef registry(*m_pDriver, pFile, m_pDriver->pFindFileRegistry(pFile));
  if (!registry) return nullptr;
  CDataFile *pDataFile = registry->pFindDataFile(pFile);
  // The remembered pointer carries no reference of its own. nRemoveDataFile therefore clears it
  // before it lets a file go.
  if (pDataFile) lookup = CDataFileLookup{nFileId, nContextId, pDataFile};
  return pDataFile;
}

// Finds or makes the data file, attaches it here and returns it with a reference for the caller.
// pbCreated tells the caller whether to remove the file again if its own next step fails.
CDataFile *CDataAccess::pGetDataFile(abi::IHostFileObject *pFile, int32_t *pbCreated, CErrorStatus *pStatus) {
  CModuleLockGuard lock;
  // Cleared first, so every failing path reports that nothing was made.
  if (pbCreated) *pbCreated = 0;
  if (!m_pDriver) {
    RaiseDetached(pStatus);
    return nullptr;
  }
  if (!pFile) {
    RaiseNoDataFile(pStatus);
    return nullptr;
  }
  int32_t bRegistryCreated = 0;
  // Declared before the data file, so it is destroyed after it: the file's reference goes first
  // and the registry can then leave the driver if it has become empty.
  const CFileRegistryRef registry(*m_pDriver, pFile, m_pDriver->pGetFileRegistry(pFile, &bRegistryCreated, pStatus));
  if (!registry) return nullptr;
  int32_t bCreated = 0;
  DataFilePtr file = DataFilePtr::Adopt(registry->pGetDataFile(pFile, m_pCnx.get(), m_pTableDesc.get(), &bCreated,
                                                               pStatus));
  if (!file) return nullptr;
  try {
    Attach(file.get());
  } catch (const std::bad_alloc &) {
    // Not held here: a file made for this call leaves its registry again.
    if (bCreated) registry->RemoveDataFile(pFile);
    CErrorStatus::AddOutOfMemory(pStatus);
    return nullptr;
  }
  // Reported only after the attach has succeeded; until then this function undoes the creation
  // itself.
  if (pbCreated) *pbCreated = bCreated;
  return file.release();
}

int32_t CDataAccess::nRemoveDataFile(abi::IHostFileObject *pFile, CDataFile *pDataFile) {
  CModuleLockGuard lock;
  if (!pDataFile) return 0;
  const DataFilePtr keep(pDataFile);  // alive until the end, whoever lets it go
  // Comes first, so that no later lookup can answer the file while it is being taken apart.
  ForgetDataFileLookup(pDataFile);
  pDataFile->ClearListener(this);
  CRefObject *pValue = nullptr;
  // The table hands back the reference it held and it is released here. The answer says whether
  // this object held the file, whatever happens in the registry below.
  const int32_t bHeld = m_dataFiles.bRemove(nFileKey(pDataFile), &pValue) ? 1 : 0;
  if (bHeld) CRefObject::Release(pValue);
  if (pFile && m_pDriver) {
    const CFileRegistryRef registry(*m_pDriver, pFile, m_pDriver->pFindFileRegistry(pFile));
    if (registry) {
      const DataFilePtr registered = DataFilePtr::Adopt(registry->pFindDataFile(pFile));
      // The host file may by now belong to another data file, so the registry entry is removed
      // only when it is still this one.
      if (registered.get() == pDataFile) registry->RemoveDataFile(pFile);
    }
  }
  return bHeld;
}

// Closes the tables and keeps the files attached; they leave only through nRemoveDataFile or the
// destructor.
void CDataAccess::CloseAllDataFiles() {
  CModuleLockGuard lock;
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  while (m_dataFiles.bNext(&nPosition, &pValue, nullptr)) pAsDataFile(pValue)->CloseAllTables();
}

void CDataAccess::BroadcastToDataFiles(CDataFile *pSource, int32_t nKind, CTableSQL *pTable, uint32_t nFlags,
                                       CErrorStatus *pStatus) {
  CModuleLockGuard lock;
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  while (m_dataFiles.bNext(&nPosition, &pValue, nullptr)) {
    CDataFile *pFile = pAsDataFile(pValue);
    // The file that caused the change is left out, since the notice is meant for the others on the
    // same description.
    if (pFile != pSource) pFile->NotifyPosition(nKind, pTable, nFlags, pStatus);
  }
}

// The object takes its own reference and the caller keeps the one it has. Lack of memory is
// answered as false, because no status is passed in.
bool CDataAccess::bAddDataFile(CDataFile *pCopy) {
  CModuleLockGuard lock;
  if (!pCopy) return false;
  try {
    Attach(pCopy);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

void CDataAccess::NotifyDataFiles(void *pHostDesc, intptr_t nValue) {
  CModuleLockGuard lock;
  int nPosition = 0;
  CRefObject *pValue = nullptr;
  while (m_dataFiles.bNext(&nPosition, &pValue, nullptr)) {
    CDataFile *pFile = pAsDataFile(pValue);
    CCnx *pCnx = pFile->pGetCnx();
    // The host description is compared by address, so only files on that very connection are
    // notified; a file without a connection is skipped.
    if (pCnx && static_cast<void *>(pCnx->pGetHostDesc()) == pHostDesc) pFile->Slot57(nValue);
  }
}

void CDataAccess::SetOwnerObject(abi::IHostTableDesc *pOwner) {
  CModuleLockGuard lock;
  if (m_pOwner.get() != pOwner) m_pOwner.reset(pOwner);
}

// ---- The level check ----------------------------------------------------------------------

template <class HostObject>
bool CDataAccess::bCheckHostLevel(HostObject *pObject, CErrorStatus *pStatus) {
  CModuleLockGuard lock;
  // A successful check is remembered in the driver and not repeated for any object. A null object
  // counts as passed, so that the operation itself can raise the error for the missing value.
  if (!pObject || !m_pDriver || m_pDriver->bGetComponentChecked()) return true;
  const bool bAnswered = pObject->bQueryLevel(abi::kHostLevelModule, abi::kHostLevelRequired, &gnHostLevel) != 0;
  // Both are needed: the query must succeed and the level it reports must reach the required one.
  // A failed query leaves the driver unchecked, so the next call asks again.
  if (bAnswered && gnHostLevel >= static_cast<uint32_t>(abi::kHostLevelRequired)) {
    m_pDriver->SetComponentChecked();
    return true;
  }
  // Without a status the error has nowhere to go and is dropped.
  CErrorStatusODBC dropped;
  CErrorStatus *pInto = pStatus ? pStatus : &dropped;
  // The two failures differ in place and in the order of the library names: for a level too low
  // the host's library comes first, for a failed query this module's.
  const IEPlace place{kDataAccessUnit, bAnswered ? kPlaceLevelTooLow : kPlaceLevelQueryFailed};
  const CMessageArgs args = bAnswered ? CMessageArgs(kHostLibrary, kModuleLibrary)
                                      : CMessageArgs(kModuleLibrary, kHostLibrary);
  try {
    _CXErrorModule74 error;
    error.SetErrorV(kErrorHostLevel, args);
    // The place is stamped on the error only when the status does not carry the context flag.
    if (!pInto->bGetContextFlag()) AppendIEStamp(error, place);
    pInto->AddError(0, error, m_pCnx.get());
  } catch (const std::bad_alloc &) {
    pInto->AddOutOfMemory();
  }
  return false;
}

template <class HostObject>
bool CDataAccess::bLevelChecked(HostObject *pObject, abi::IHostErrorStatus **ppCell) {
  CModuleLockGuard lock;
  // The driver is dereferenced here without a test, so callers check that m_pDriver is set before
  // they call.
  return RunWithKeptErrorStatus(m_pKeptStatus, m_bKeptStatusHeld, *m_pDriver, [&](CErrorStatus &status) {
    if (bCheckHostLevel(pObject, &status)) return true;
    HandOverErrorStatus(status, ppCell);
    return false;
  });
}

// ---- The forwarder and the open family ------------------------------------------------------

void CDataAccess::ApplyPendingRename(CDataFile &file, const char16_t *pszName) {
  // The rename is pending from a successful open until the first operation that brings a name, and
  // is then done once. A null name, a table file or a query without option 0x4 leaves it pending
  // for a later call.
  if (!pszName || !m_bPendingRename) return;
  if (!file.bIsQuery() || (file.nGetQueryOptions() & 0x4) == 0) return;
  file.RenameFreeQuery(pszName);
  m_bPendingRename = 0;
}

// The common path of operations on an existing data file: guard, lock, kept status, lookup,
// optional rename, then the operation. The result type follows the operation: a pointer is passed
// through with null for failure, anything else becomes 1 or 0.
template <class Op>
auto CDataAccess::Forward(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell, bool bRename,
                          const char16_t *pszName, Op &&op) {
  using Answer = std::invoke_result_t<Op, CDataFile &, CErrorStatus *>;
  using R = std::conditional_t<std::is_pointer_v<Answer>, Answer, int32_t>;
  return GuardHostOperation<R>(R{}, ppCell, [&]() -> R {
    CModuleLockGuard lock;
    // Tested before the kept status is used, because that needs the driver.
    if (!m_pDriver) {
      nFailDetached(ppCell);
      return R{};
    }
    return RunWithKeptErrorStatus(m_pKeptStatus, m_bKeptStatusHeld, *m_pDriver, [&](CErrorStatus &status) -> R {
      // The reference keeps the file alive through the operation, even if the operation takes it
      // out of the registry.
      const DataFilePtr file = DataFilePtr::Adopt(pFindDataFile(pFile));
      if (!file) {
        RaiseNoDataFile(&status);
        HandOverErrorStatus(status, ppCell);
        return R{};
      }
      // The rename goes first, so that an operation addressing the query by name finds it under
      // that name.
      if (bRename) ApplyPendingRename(*file, pszName);
      const Answer answer = op(*file, &status);
      // A false answer alone makes the errors go to the host. What a successful operation left in
      // the status is not handed over here.
      if (!answer) {
        HandOverErrorStatus(status, ppCell);
        return R{};
      }
      // Decided at compile time because the two branches return different types; a plain if would
      // not compile for pointer answers.
      if constexpr (std::is_pointer_v<Answer>) {
        return answer;
      } else {
        return 1;
      }
    });
  });
}

// Unlike Forward, this makes the data file when there is none. The connection, if the operation
// needs one, is brought up first, so a failed connection leaves no new file behind.
template <class Op>
int32_t CDataAccess::nOpenFamily(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell, EConnect connect,
                                 Op &&op) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    if (!m_pDriver) return nFailDetached(ppCell);
    return RunWithKeptErrorStatus(m_pKeptStatus, m_bKeptStatusHeld, *m_pDriver, [&](CErrorStatus &status) -> int32_t {
      bool bConnected = true;
      if (connect != EConnect::kNone) {
        if (!m_pCnx) {
          RaiseNoDataFile(&status);
          bConnected = false;
        } else {
          // kConnect and kOpen call different methods of the connection. With kNone the connection
          // is not touched and may even be null.
          bConnected = connect == EConnect::kConnect ? m_pCnx->bConnect(&status) : m_pCnx->bOpen(&status);
        }
      }
      if (!bConnected) {
        HandOverErrorStatus(status, ppCell);
        return 0;
      }
      int32_t bCreated = 0;
      const DataFilePtr file = DataFilePtr::Adopt(pGetDataFile(pFile, &bCreated, &status));
      if (!file) {
        HandOverErrorStatus(status, ppCell);
        return 0;
      }
      const bool bDone = op(*file, &status);
      // Only a file made by this call is removed after a failure. One that existed before stays
      // attached with its state, since others may be using it.
      if (!bDone && bCreated) nRemoveDataFile(pFile, file.get());
      if (!bDone) {
        HandOverErrorStatus(status, ppCell);
        return 0;
      }
      return 1;
    });
  });
}

bool CDataAccess::bOpenDataFileChecked(int32_t *pbOpened, int64_t *pnRowCount, abi::IHostFileObject *pFile,
                                       const char16_t *pszTable, abi::IHostQuery *pHostQuery, int32_t nOptions,
                                       abi::IHostReadDesc *pReadDesc, CErrorStatus *pStatus) {
  {
    CModuleLockGuard lock;
    if (!m_pDriver) {
      RaiseDetached(pStatus);
      return false;
    }
    // The level check runs before a data file is made, so a host that is too old leaves nothing to
    // remove. A null query passes the check.
    if (!bCheckHostLevel(pHostQuery, pStatus)) return false;
  }
  CModuleLockGuard lock;
  CErrorStatusODBC scratch;
  // The steps below get a status in any case; without one from the caller their errors land in the
  // scratch status and are dropped.
  CErrorStatus *pInto = pStatus ? pStatus : &scratch;
  const DataFilePtr file = DataFilePtr::Adopt(pGetDataFile(pFile, nullptr, pInto));
  if (!file) return false;
  int32_t bOpened = 0;
  const bool bDone = file->bOpenFile(&bOpened, pnRowCount, pszTable, pHostQuery, static_cast<uint32_t>(nOptions),
                                     pReadDesc, pInto);
  if (pbOpened) *pbOpened = bOpened;
  // Read before the failure branch can remove the file.
  const bool bApart = bKeepsResultsApart(*file);
  if (bDone) {
    // The description is taken over only when the call really opened something and the query does
    // not keep its results apart; otherwise the present one stays.
    if (!bApart && bOpened) {
      // The file's description comes with the framework's count; the field
      // holds the host's.
      CTableDesc *pDesc = file->pGetTableDesc();
      if (pDesc) {
        m_pTableDesc.reset(pDesc);
        pDesc->nReleaseInternal();
      }
    }
    // The free query gets its name later: the next operation that passes a name applies it through
    // ApplyPendingRename.
    if (!file->bIsQueryFlag16()) m_bPendingRename = 1;
  } else if (!bApart) {
    // After a failure the file is removed even if it existed before the call, unless its query
    // keeps its results apart, in which case it stays attached.
    nRemoveDataFile(pFile, file.get());
  }
  return bDone;
}

bool CDataAccess::bDropDataFile(abi::IHostFileObject *pFile, CErrorStatus *pStatus) {
  CModuleLockGuard lock;
  CErrorStatusODBC scratch;
  CErrorStatus *pInto = pStatus ? pStatus : &scratch;
  if (!m_pDriver) {
    RaiseDetached(pInto);
    return false;
  }
  if (!m_pCnx) {
    RaiseNoDataFile(pInto);
    return false;
  }
  // The connection comes first, so no data file is made for a drop that cannot reach the server.
  if (!m_pCnx->bConnect(pInto)) return false;
  const DataFilePtr file = DataFilePtr::Adopt(pGetDataFile(pFile, nullptr, pInto));
  if (!file) return false;
  const bool bDone = file->bDropTable(pInto);
  // The data file goes whether or not the drop succeeded; a failure is reported through the answer
  // and the status.
  nRemoveDataFile(pFile, file.get());
  return bDone;
}

int32_t CDataAccess::bCloseDataFile(abi::IHostFileObject *pFile, CErrorStatus *pStatus) {
  CModuleLockGuard lock;
  const DataFilePtr file = DataFilePtr::Adopt(pFindDataFile(pFile));
  // Closing a file that has no data file counts as done, so a second close succeeds.
  if (!file) return 1;
  CErrorStatusODBC scratch;
  const bool bDone = file->bCloseTable(pStatus ? pStatus : &scratch);
  // The file leaves even when the close failed, and the owner object is let go with it. The answer
  // still reports the failed close.
  nRemoveDataFile(pFile, file.get());
  m_pOwner.reset();
  return bDone ? 1 : 0;
}

// ---- Host operations --------------------------------------------------------------------------

int32_t CDataAccess::bIsDataFileOpen(abi::IHostFileObject *pFile) {
  // Has no error cell, so a missing data file, a detached object and a caught exception all answer
  // 0, like a closed file.
  return GuardExport<int32_t>(0, [&]() -> int32_t {
    CModuleLockGuard lock;
    const DataFilePtr file = DataFilePtr::Adopt(pFindDataFile(pFile));
    return file && file->bIsOpen() ? 1 : 0;
  });
}

// The answer carries a host reference that the caller must release; null when the object has no
// description.
CTableDesc *CDataAccess::pGetTableDescription(intptr_t) {
  CModuleLockGuard lock;
  if (m_pTableDesc) m_pTableDesc->AddRef();
  return m_pTableDesc.get();
}

int32_t CDataAccess::bGetFlagSet(abi::IHostFileObject *pFile, int32_t *pnOut, intptr_t nReserved,
                                 abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr,
                 [&](CDataFile &f, CErrorStatus *) { return f.bSlot37(pnOut, nReserved); });
}

int32_t CDataAccess::bPrepareDataFile(abi::IHostFileObject *pFile, intptr_t nValue1, intptr_t nValue2,
                                      abi::IHostErrorStatus **ppCell) {
  // Needs no connection beforehand but makes the data file if there is none. The file's method
  // takes the status as an integer, hence the cast.
  return nOpenFamily(pFile, ppCell, EConnect::kNone, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bSlot46(nValue1, nValue2, reinterpret_cast<intptr_t>(pStatus));
  });
}

int32_t CDataAccess::bOpenOrCreateDataFile(abi::IHostFileObject *pFile, intptr_t nReserved1, intptr_t nReserved2,
                                           abi::IHostErrorStatus **ppCell) {
  // The connection has to be up before the file's method runs. If that method fails, a data file
  // made for this call is removed again by nOpenFamily.
  return nOpenFamily(pFile, ppCell, EConnect::kConnect, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bOpenOrCreate(nReserved1, nReserved2, pStatus);
  });
}

int32_t CDataAccess::bCreateDataFile(abi::IHostFileObject *pFile, intptr_t nReserved, abi::IHostErrorStatus **ppCell) {
  return nOpenFamily(pFile, ppCell, EConnect::kConnect,
                     [&](CDataFile &f, CErrorStatus *pStatus) { return f.bCreateTable(nReserved, 1, pStatus); });
}

int32_t CDataAccess::bOpenDataFile(abi::IHostFileObject *pFile, intptr_t nReserved1, intptr_t nReserved2,
                                   abi::IHostErrorStatus **ppCell) {
  // Uses the connection's bOpen, where creating a table uses bConnect.
  return nOpenFamily(pFile, ppCell, EConnect::kOpen, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bOpenTable(nReserved1, nReserved2, pStatus);
  });
}

int32_t CDataAccess::bSetFileOption(abi::IHostFileObject *pFile, int32_t nValue, abi::IHostErrorStatus **ppCell) {
  return nWithStatus(ppCell, [&](CErrorStatus *pStatus) {
    CDataFileRegistry *pRegistry = nullptr;
    if (pFile) {
      int32_t bCreated = 0;
      // The option belongs to the file's registry, stored under the description's name, so it can
      // be set before any data file exists. The registry is made here if needed.
      pRegistry = m_pDriver->pGetFileRegistry(pFile, &bCreated, pStatus);
    } else {
      RaiseNoDataFile(pStatus);
    }
    // A registry made here stays for the files opened later: a plain release.
    const RefPtr<CDataFileRegistry> registry = RefPtr<CDataFileRegistry>::Adopt(pRegistry);
    // A null registry means that an error has already been raised above, either for the null file
    // or by the driver.
    return registry && registry->bSetFileOption(pszGetDescriptionName(), nValue) != 0;
  });
}

int32_t CDataAccess::bSetFileOptionValue(intptr_t nValue1, intptr_t nValue2, intptr_t nValue3) {
  // Driver slot 12 hands every data-access object operation 16's three
  // arguments: the host file, the value and the error cell.
  return bSetFileOption(reinterpret_cast<abi::IHostFileObject *>(nValue1), static_cast<int32_t>(nValue2),
                        reinterpret_cast<abi::IHostErrorStatus **>(nValue3));
}

// Forward without the data-file lookup, for operations that look the file up themselves or do
// without one. The operation must leave its errors in the status it is given, since a false answer
// hands that status to the host.
template <class Op>
int32_t CDataAccess::nWithStatus(abi::IHostErrorStatus **ppCell, Op &&op) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    if (!m_pDriver) return nFailDetached(ppCell);
    return RunWithKeptErrorStatus(m_pKeptStatus, m_bKeptStatusHeld, *m_pDriver, [&](CErrorStatus &status) -> int32_t {
      if (op(&status)) return 1;
      HandOverErrorStatus(status, ppCell);
      return 0;
    });
  });
}

int32_t CDataAccess::bCloseDataFileEx(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell) {
  // Passes even when the file has no data file, because bCloseDataFile answers 1 for that. Going
  // through Forward would turn that case into an error.
  return nWithStatus(ppCell, [&](CErrorStatus *pStatus) { return bCloseDataFile(pFile, pStatus) != 0; });
}

int32_t CDataAccess::bDropDataFileEx(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell) {
  // Also outside Forward, because the drop makes a data file when none is attached.
  return nWithStatus(ppCell, [&](CErrorStatus *pStatus) { return bDropDataFile(pFile, pStatus); });
}

int32_t CDataAccess::bAddRecord(abi::IHostFileObject *pFile, int32_t nFlags, int32_t nMode,
                                abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr,
                 [&](CDataFile &f, CErrorStatus *pStatus) { return f.bAddRecord(nFlags, nMode, pStatus); });
}

int32_t CDataAccess::bModifyRecord(abi::IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh, int32_t nFlags,
                                   int32_t nMode, abi::IHostErrorStatus **ppCell) {
  // The record number goes on as the two 32-bit halves the host passed; they are not joined here.
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bModifyRecord(nRecord, nRecordHigh, nFlags, nMode, pStatus);
  });
}

int32_t CDataAccess::bNotSupported310(abi::IHostFileObject *pFile, intptr_t, intptr_t, intptr_t,
                                      abi::IHostErrorStatus **ppCell) {
  // The host's three values are ignored. The data file is still looked up first, so a missing one
  // is reported as such and not as an unsupported operation.
  return Forward(pFile, ppCell, false, nullptr,
                 [&](CDataFile &f, CErrorStatus *pStatus) { return f.bUnsupported16(pStatus); });
}

int32_t CDataAccess::bDeleteRecord(abi::IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh, int32_t nMode,
                                   abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bDeleteRecord(nRecord, nRecordHigh, nMode, pStatus);
  });
}

int32_t CDataAccess::bModifyRecordAt(abi::IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh,
                                     int32_t nFlags, int32_t nMode, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bModifyRecordAt(nRecord, nRecordHigh, nFlags, nMode, pStatus);
  });
}

namespace {
// A value the operation reads or fills came as null: error 12 at 246.3.
bool bRaiseNullArgument(CErrorStatus *pStatus, const char16_t *pszFile) {
  // Answers false so that an operation can raise and fail in a single return statement.
  RaiseNamed(pStatus, 0, IEPlace{kDataAccessOwnUnit, kPlaceNullArgument}, nullptr, 12, CMessageArgs(), pszFile);
  return false;
}
// A data-file operation that takes no status failed: error 7 naming the file
// at 246.2, so that the host reads the failure and not an empty hand-over.
bool bRaiseStatuslessFailure(CDataFile &file, CErrorStatus *pStatus) {
  // Names the file and passes its connection as the error's owner. The constant false lets it
  // stand on the right of "||" behind the operation that failed.
  const char16_t *pszName = file.pszGetReportName();
  RaiseNamed(pStatus, 0, IEPlace{kDataAccessOwnUnit, kPlaceStatuslessFailure}, file.pGetCnx(), 7,
             CMessageArgs(pszName), pszName);
  return false;
}
}  // namespace

int32_t CDataAccess::bSeekByValueSameName(abi::IHostFileObject *pFile, const char16_t *pszName,
                                          const CTypedValue *pKey, int32_t bInclusive, int32_t nCommit, int32_t nMode,
                                          intptr_t nReserved, int32_t bForward, uint32_t nFlags,
                                          abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, true, pszName, [&](CDataFile &f, CErrorStatus *pStatus) {
    // Tested inside the operation because the error names the data file, which is known only after
    // the lookup. The key is passed on by reference and so must not be null.
    if (!pKey) return bRaiseNullArgument(pStatus, f.pszGetReportName());
    return f.bSeekByValueSameName(pszName, *pKey, bInclusive, nCommit, nMode, nReserved, bForward, nFlags, pStatus);
  });
}

int32_t CDataAccess::bNotSupported311(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr,
                 [&](CDataFile &f, CErrorStatus *pStatus) { return f.bUnsupported17(pStatus); });
}

int32_t CDataAccess::bReadRecord(abi::IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh, int32_t nMode,
                                 intptr_t nReserved, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bReadRecord(nRecord, nRecordHigh, nMode, nReserved, pStatus);
  });
}

int32_t CDataAccess::bExecuteQuery(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t nMove,
                                   int32_t nCommit, int32_t nMode, intptr_t nReserved, uint32_t nFlags,
                                   abi::IHostErrorStatus **ppCell) {
  // Often the first named call after an open, and then the one that gives the free query its name
  // before it is executed.
  return Forward(pFile, ppCell, true, pszName, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bExecuteQuery(pszName, nMove, nCommit, nMode, nReserved, nFlags, pStatus);
  });
}

int32_t CDataAccess::bExecuteQueryByName(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t nMove,
                                         int64_t nCount, int32_t nCommit, int32_t nMode, intptr_t nReserved,
                                         uint32_t nFlags, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, true, pszName, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bExecuteQueryByName(pszName, nMove, nCount, nCommit, nMode, nReserved, nFlags, pStatus);
  });
}

int32_t CDataAccess::bNotSupported35(abi::IHostFileObject *pFile, intptr_t, intptr_t, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr,
                 [&](CDataFile &f, CErrorStatus *pStatus) { return f.bUnsupported24(pStatus); });
}

int32_t CDataAccess::bAcknowledge(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    // The file's method takes the status as an integer, so the pointer is cast; errors still reach
    // the host through it.
    return f.bSlot25(reinterpret_cast<intptr_t>(pStatus));
  });
}

int32_t CDataAccess::bNotSupported37(abi::IHostFileObject *pFile, intptr_t, intptr_t, intptr_t, intptr_t,
                                     abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr,
                 [&](CDataFile &f, CErrorStatus *pStatus) { return f.bUnsupported26(pStatus); });
}

int32_t CDataAccess::bNotSupported329(abi::IHostFileObject *pFile, intptr_t, intptr_t,
                                      abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr,
                 [&](CDataFile &f, CErrorStatus *pStatus) { return f.bUnsupported27(pStatus); });
}

int32_t CDataAccess::bGetFoundFlagByName(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t *pbFound,
                                         abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, true, pszName, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bGetFoundFlagByName(pszName, pbFound, pStatus);
  });
}

int32_t CDataAccess::bGetTableInfoByName(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t *pbFound,
                                         int32_t *pbRow, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, true, pszName, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bGetTableInfoByName(pszName, pbFound, pbRow, pStatus);
  });
}

int32_t CDataAccess::bSetAccessMode(abi::IHostFileObject *pFile, int32_t nMode, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr,
                 [&](CDataFile &f, CErrorStatus *pStatus) { return f.bSetAccessMode(nMode, pStatus); });
}

int64_t CDataAccess::qwGetReserved(abi::IHostFileObject *pFile) {
  return GuardExport<int64_t>(0, [&]() -> int64_t {
    CModuleLockGuard lock;
    const DataFilePtr file = DataFilePtr::Adopt(pFindDataFile(pFile));
    // 0 also stands for a missing data file and for a caught exception; the caller cannot tell
    // these apart.
    return file ? file->nSlot38() : 0;
  });
}

int32_t CDataAccess::bGetCurrentRowId(abi::IHostFileObject *pFile, uint32_t nRecord, uint32_t nRecordHigh,
                                      CCacheKey **ppRowId, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bGetCurrentRowId(nRecord, nRecordHigh, ppRowId, pStatus);
  });
}

int32_t CDataAccess::bSetQueryFilter(abi::IHostFileObject *pFile, const char16_t *pszName, const CTypedValue *pLower,
                                     int32_t bLowerInclusive, const CTypedValue *pUpper, int32_t bUpperInclusive,
                                     abi::IHostQuery *pCondition, abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    // The condition is a host object, so the host's level is checked before the data file uses it.
    // When detached the check is skipped, since it needs the driver, and Forward then raises the
    // detached error.
    if (m_pDriver && !bLevelChecked(pCondition, ppCell)) return 0;
    return Forward(pFile, ppCell, true, pszName, [&](CDataFile &f, CErrorStatus *pStatus) {
      // The bounds go on as pointers, so a null bound reaches the data file as it is and is not
      // refused here as in the seek.
      return f.bSetQueryFilter(pszName, pLower, bLowerInclusive, pUpper, bUpperInclusive, pCondition, pStatus);
    });
  });
}

int32_t CDataAccess::bResetFilter(abi::IHostFileObject *pFile, abi::IHostFilterArgs *pFilterArgs, intptr_t,
                                  abi::IHostErrorStatus **ppCell) {
  // The host's second value has no counterpart in the data file's reset: it
  // is not passed on.
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    if (m_pDriver && !bLevelChecked(pFilterArgs, ppCell)) return 0;
    return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
      // A null argument passes the level check above and is caught here, where the file's name is
      // known for the error.
      if (!pFilterArgs) return bRaiseNullArgument(pStatus, f.pszGetReportName());
      return f.bResetFilter(pFilterArgs, pStatus);
    });
  });
}

int32_t CDataAccess::bCloseQueryByName(abi::IHostFileObject *pFile, const char16_t *pszName, intptr_t,
                                       abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, true, pszName,
                 [&](CDataFile &f, CErrorStatus *pStatus) { return f.bCloseQueryByName(pszName, pStatus); });
}

int32_t CDataAccess::bDeactivateFilterByName(abi::IHostFileObject *pFile, const char16_t *pszName, intptr_t, intptr_t) {
  return GuardExport<int32_t>(0, [&]() -> int32_t {
    CModuleLockGuard lock;
    const DataFilePtr file = DataFilePtr::Adopt(pFindDataFile(pFile));
    // Without a data file there is no filter to deactivate, so this counts as done. Only a failed
    // call or a caught exception answers 0.
    if (!file) return 1;
    return file->bDeactivateFilterByName(pszName) ? 1 : 0;
  });
}

int32_t CDataAccess::bRestorePositionAndName(abi::IHostFileObject *pFile, char16_t *pszNameOut, int32_t nNumber,
                                             int32_t bKeep, intptr_t nReserved, abi::IHostErrorStatus **ppCell) {
  // The name is an output of this operation, so it cannot serve for the pending rename and none is
  // applied.
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bRestorePositionAndName(pszNameOut, nNumber, bKeep, nReserved, pStatus);
  });
}

int32_t CDataAccess::bFreePosition(abi::IHostFileObject *pFile, int32_t nNumber, intptr_t) {
  // Answers 1 in every case, even for a missing file, an unknown number or a caught exception, so
  // the host can free positions without looking at the result.
  return GuardExport<int32_t>(1, [&]() -> int32_t {
    CModuleLockGuard lock;
    const DataFilePtr file = DataFilePtr::Adopt(pFindDataFile(pFile));
    if (file) file->bFreePosition(nNumber);
    return 1;
  });
}

int32_t CDataAccess::bSavePositionByName(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t *pnNumber,
                                         intptr_t nReserved, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, true, pszName, [&](CDataFile &f, CErrorStatus *pStatus) {
    // The data file takes the number before the name, the reverse of the host's order.
    return f.bSavePositionByName(pnNumber, pszName, nReserved, pStatus);
  });
}

int32_t CDataAccess::bGetFlagClear(abi::IHostFileObject *pFile, int32_t *pnOut, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *) { return f.bSlot34(pnOut); });
}

int32_t CDataAccess::bReadCurrentQuery(abi::IHostFileObject *pFile, int64_t *pnCount, uint32_t nFlags,
                                       uint32_t nFlags2, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    // Here the status stands before the two flags, unlike in most calls to the data file; the
    // order must be kept when arguments are added.
    return f.bReadCurrentQuery(pnCount, pStatus, nFlags, nFlags2);
  });
}

int32_t CDataAccess::bGetPositionByName(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t *pnPerThousand,
                                        intptr_t nReserved1, intptr_t, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, true, pszName, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bGetPositionByName(pnPerThousand, pszName, nReserved1, pStatus);
  });
}

int32_t CDataAccess::bSetPositionByName(abi::IHostFileObject *pFile, const char16_t *pszName, int32_t nPerThousand,
                                        intptr_t nReserved, uint32_t nFlags, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, true, pszName, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bSetPositionByName(pszName, nPerThousand, nReserved, nFlags, pStatus);
  });
}

int32_t CDataAccess::bGetItemValue(abi::IHostFileObject *pFile, int32_t nItem, CTypedValue *pValue,
                                   abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    // The value is filled through a reference, so null has to be refused before the call.
    if (!pValue) return bRaiseNullArgument(pStatus, f.pszGetReportName());
    return f.bGetItemValue(nItem, *pValue, pStatus);
  });
}

int32_t CDataAccess::bSetItemValue(abi::IHostFileObject *pFile, int32_t nItem, const CTypedValue *pValue,
                                   abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    if (!pValue) return bRaiseNullArgument(pStatus, f.pszGetReportName());
    return f.bSetItemValue(nItem, *pValue, pStatus);
  });
}

int32_t CDataAccess::bGetRecordBuffer(abi::IHostFileObject *pFile, CRecordBuffer **ppBuffer,
                                      abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    // The file's method takes no status, so a failure would reach the host without any error; the
    // general one naming the file is raised in its place.
    return f.bGetRecordBuffer(ppBuffer) || bRaiseStatuslessFailure(f, pStatus);
  });
}

int32_t CDataAccess::bSetRecordBuffer(abi::IHostFileObject *pFile, CRecordBuffer *pBuffer,
                                      abi::IHostErrorStatus **ppCell) {
  // The general error is added only when the data file left the status empty, so a more exact
  // error is not buried under it.
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    // The data file reports no reason for a buffer it cannot take.
    return f.bSetRecordBuffer(pBuffer, pStatus) || (pStatus->bIsEmpty() && bRaiseStatuslessFailure(f, pStatus));
  });
}

CColumnValue *CDataAccess::pGetItemValueObject(abi::IHostFileObject *pFile, int32_t nItem, intptr_t nReserved,
                                               abi::IHostErrorStatus **ppCell) {
  // The one operation here that gives Forward a pointer: it is returned unchanged, and null stands
  // for failure, with the errors handed over as usual.
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.pGetItemValueObject(nItem, nReserved, pStatus);
  });
}

int32_t CDataAccess::bSetItemValueInTable(abi::IHostFileObject *pFile, int32_t nItem, const CTypedValue *pValue,
                                          abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    if (!pValue) return bRaiseNullArgument(pStatus, f.pszGetReportName());
    return f.bSetItemValueInTable(nItem, *pValue, pStatus);
  });
}

int32_t CDataAccess::bFreeQuery(abi::IHostFileObject *pFile, const char16_t *pszName, abi::IHostErrorStatus **ppCell) {
  // The name is used as given and a pending rename is not applied, so freeing a query does not use
  // up the rename.
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bFreeQuery(pszName) || bRaiseStatuslessFailure(f, pStatus);
  });
}

int32_t CDataAccess::bSelectQueryByName(abi::IHostFileObject *pFile, const char16_t *pszName, uint32_t nFlags,
                                        abi::IHostErrorStatus **ppCell) {
  // Like bFreeQuery, this leaves a pending rename in place for a later named operation.
  return Forward(pFile, ppCell, false, nullptr,
                 [&](CDataFile &f, CErrorStatus *pStatus) { return f.bSelectQueryByName(pszName, nFlags, pStatus); });
}

int32_t CDataAccess::bNotSupported313(abi::IHostFileObject *pFile, intptr_t, intptr_t, intptr_t, intptr_t,
                                      abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr,
                 [&](CDataFile &f, CErrorStatus *pStatus) { return f.bUnsupported40(pStatus); });
}

int32_t CDataAccess::nUnsupported(uint32_t nPlace, abi::IHostErrorStatus **ppCell) {
  return GuardHostOperation<int32_t>(0, ppCell, [&]() -> int32_t {
    CModuleLockGuard lock;
    // Needs neither the driver nor a data file, so it uses a status of its own and works on a
    // detached object too. The callers differ only in the place they pass.
    CErrorStatusODBC status;
    RaiseNamed(&status, kNotAvailableCode, IEPlace{kDataAccessUnit, nPlace}, m_pCnx.get(), kErrorDataFileUnsupported,
               CMessageArgs(), pszGetDescriptionName());
    HandOverErrorStatus(status, ppCell);
    return 0;
  });
}

int32_t CDataAccess::bUnsupported63(intptr_t, abi::IHostErrorStatus **ppCell) {
  return nUnsupported(kPlaceUnsupported63, ppCell);
}

int32_t CDataAccess::bUnsupported64(intptr_t, abi::IHostErrorStatus **ppCell) {
  return nUnsupported(kPlaceUnsupported64, ppCell);
}

int32_t CDataAccess::bUnsupported65(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                    abi::IHostErrorStatus **ppCell) {
  return nUnsupported(kPlaceUnsupported65, ppCell);
}

int32_t CDataAccess::bFlushCache(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    // A failed flush with an empty status gets the general error, as in bSetRecordBuffer.
    return f.bFlushCache(pStatus) || (pStatus->bIsEmpty() && bRaiseStatuslessFailure(f, pStatus));
  });
}

int32_t CDataAccess::bCompareNamedPositions(abi::IHostFileObject *pFile, int32_t nFirst, int32_t nSecond,
                                            int32_t *pbEqual, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) {
    return f.bCompareNamedPositions(nFirst, nSecond, pbEqual, pStatus);
  });
}

int32_t CDataAccess::bDeleteAll(abi::IHostFileObject *pFile, abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr, [&](CDataFile &f, CErrorStatus *pStatus) { return f.bDeleteAll(pStatus); });
}

int32_t CDataAccess::bSavePosition(abi::IHostFileObject *pFile, int32_t *pnNumber, abi::IHostErrorStatus **ppCell) {
  // Positions saved here are known by number alone. Without a name no pending rename is applied,
  // which is the difference from bSavePositionByName.
  return Forward(pFile, ppCell, false, nullptr,
                 [&](CDataFile &f, CErrorStatus *pStatus) { return f.bSavePosition(pnNumber, pStatus); });
}

int32_t CDataAccess::bRestorePosition(abi::IHostFileObject *pFile, int32_t nNumber, int32_t bKeep,
                                      abi::IHostErrorStatus **ppCell) {
  return Forward(pFile, ppCell, false, nullptr,
                 [&](CDataFile &f, CErrorStatus *pStatus) { return f.bRestorePosition(nNumber, bKeep, pStatus); });
}

}  // namespace rurir
