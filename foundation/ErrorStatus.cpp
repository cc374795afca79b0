// Error statuses: recording with first-error-wins, the queries the host reads,
// copies through the clone map, the diagnostic buffer and the failure
// hand-over into the host's error cell. Not the error object (XError.cpp).
#include "foundation/ErrorStatus.h"

#include <cstring>

#include "foundation/CloneMap.h"
#include "foundation/ErrorDef.h"
#include "foundation/HashMap.h"
#include "platform/Memory.h"

namespace rurir {

namespace {

bool bHasText(const char16_t *psz) { return psz != nullptr && psz[0] != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Free functions

void SetErrorFileAndItem(const char16_t *pszFileName, CXError &error, const char16_t *pszItemName) {
  // The item name depends on the file name: without a file name neither is recorded, even if an
  // item was given.
  if (!bHasText(pszFileName)) return;
  error.nSetInfo(EIT_LOGICALTABLENAME, pszFileName);
  if (bHasText(pszItemName)) error.nSetInfo(EIT_ITEMNAME, pszItemName);
}

void AppendIEStamp(CXError &error, IEPlace place) {
  error.AppendInternalErrorStamp(place.nUnit, place.nPlace);
}

void AddOwnerContext(CXError &error, CErrorOwner *pOwner) {
  if (pOwner != nullptr) pOwner->AddErrorContext(error);
}

// ---------------------------------------------------------------------------
// CErrorStatus

CErrorStatus::~CErrorStatus() = default;

// The earlier count is kept in a local, so no member is read once DeleteThis has run. Answers the
// count that remains.
int32_t CErrorStatus::nRelease() {
  const int32_t nBefore = m_nRefCount--;
  if (nBefore == 1) {
    DeleteThis();
    return 0;
  }
  return nBefore - 1;
}

// The text belongs to m_strReport, so the pointer is good only until the next call, a Reset or the
// end of this status.
const char16_t *CErrorStatus::pszGetReport() {
  // Built afresh: a host asking twice gets the report once.
  m_clError.MarkWritten();
  m_strReport.Empty();
  try {
    m_clError.BuildReport(m_strReport, kReportStatus);
  } catch (...) {
    // Out of memory while building: the host gets what could be written.
  }
  return m_strReport.pszGet();
}

int32_t CErrorStatus::nGetErrorId() {
  // An error of level 1 is reported to the host as identifier 0. nGetCurrentErrorId applies no
  // such filter.
  return m_clError.nGetLevel() == 1 ? 0 : m_clError.nGetErrorId();
}

const char16_t *CErrorStatus::pszGetFileName() {
  return m_clError.pszGetInfoText(EIT_LOGICALTABLENAME);
}

const char16_t *CErrorStatus::pszGetItemName() { return m_clError.pszGetInfoText(EIT_ITEMNAME); }

int32_t CErrorStatus::nGetLevel() { return m_clError.nGetLevel(); }

void CErrorStatus::Reset() {
  m_clError.Reset();
  // Code -1 marks a status without an error, so the next error added becomes the first again.
  // m_bContext keeps its value through a reset.
  m_nCode = -1;
  m_strReport.Empty();
}

void CErrorStatus::CopyFrom(void *pCloneMap, abi::IHostErrorStatus *pOther) {
  // The cast is unchecked: pOther has to be a CErrorStatus, not some other implementation of the
  // interface.
  auto *pSource = static_cast<CErrorStatus *>(pOther);
  if (pSource == nullptr || pSource == this) return;
  // Recorded before the contents are copied, so an exception further down leaves the pair in the
  // map. pclClone removes it in that case.
  RecordClonePair(pCloneMap, pSource, this);
  m_clError.MarkWritten();
  m_nCode = pSource->m_nCode;
  m_clError.CopyFromOther(pSource->m_clError);
  m_bContext = pSource->m_bContext;
}

CErrorStatus *CErrorStatus::pclClone(void *pCloneMap) {
  CErrorStatus *pCopy = new (std::nothrow) CErrorStatus;
  if (pCopy == nullptr) return nullptr;
  try {
    pCopy->CopyFrom(pCloneMap, this);
  } catch (...) {
    // The pair goes before the copy is deleted, otherwise the map would keep a pointer to a freed
    // status. The caller sees null, just as when the allocation fails.
    ForgetClonePair(pCloneMap, this, pCopy);
    delete pCopy;
    return nullptr;
  }
  return pCopy;
}

void CErrorStatus::AddError(int nCode, const CXError &error, CErrorOwner *pOwner) {
  // The first error supplies both the code and the main error. Later ones are attached below it
  // and their nCode is dropped: after codes 5 and 7 the status still says 5.
  if (m_nCode == -1) {
    m_clError.MarkWritten();
    m_nCode = nCode;
    m_clError.CopyFromOther(error);
    // With m_bContext set the owner is not asked to add its context. Later errors get no owner
    // context in either case.
    if (!m_bContext) AddOwnerContext(m_clError, pOwner);
    return;
  }
  m_clError.AddSubError(const_cast<CXError *>(&error), false, false);
}

void CErrorStatus::AddErrorById(CErrorStatus *pStatus, int nCode, IEPlace place,
                                CErrorOwner *pOwner, int32_t nErrorId, const CMessageArgs &args) {
  if (pStatus == nullptr) return;
  if (pStatus->m_nCode == -1) {
    pStatus->_SetFirstErrorById(nCode, place, pOwner, nErrorId, args);
    return;
  }
  // A later error is built in a local object first, so the main error and the status code are not
  // overwritten. It gets the place stamp, but pOwner is not used for it.
  _CXErrorModule74 local;
  local.SetErrorV(nErrorId, args);
  if (!pStatus->m_bContext) AppendIEStamp(local, place);
  pStatus->m_clError.AddSubError(&local, false, false);
}

void CErrorStatus::_SetFirstErrorById(int nCode, IEPlace place,
                                      CErrorOwner *pOwner, int32_t nErrorId,
                                      const CMessageArgs &args) {
  // Set before the message is built, so if SetErrorV throws the code is no longer -1 although the
  // error is incomplete. HandOverErrorStatus resets the status for that reason.
  m_nCode = nCode;
  m_clError.SetErrorV(nErrorId, args);
  m_clError.MarkWritten();
  if (!m_bContext) {
    AppendIEStamp(m_clError, place);
    AddOwnerContext(m_clError, pOwner);
  }
}

void CErrorStatus::AddHostError(CErrorStatus *pStatus, uintptr_t nValue1, uintptr_t nValue2,
                                uintptr_t nValue3, IEPlace place,
                                CErrorOwner *pOwner, const char16_t *pszFileName,
                                const char16_t *pszItemName) {
  if (pStatus == nullptr) return;
  if (pStatus->m_nCode == -1) {
    // Host errors come without a code of their own. Zero differs from -1, so the status counts as
    // filled and the next error goes below this one.
    pStatus->m_nCode = 0;
    CXError &error = pStatus->m_clError;
    error.MarkWritten();
    error.SetFromHost(nValue1, nValue2, nValue3);
    if (!pStatus->m_bContext) {
      SetErrorFileAndItem(pszFileName, error, pszItemName);
      AppendIEStamp(error, place);
      AddOwnerContext(error, pOwner);
    }
    return;
  }
  _CXErrorModule74 local;
  local.SetFromHost(nValue1, nValue2, nValue3);
  if (!pStatus->m_bContext) {
    // A later host error carries its own file and item names, which may differ from those of the
    // main error.
    SetErrorFileAndItem(pszFileName, local, pszItemName);
    AppendIEStamp(local, place);
  }
  pStatus->m_clError.AddSubError(&local, false, false);
}

void CErrorStatus::AddOutOfMemory() noexcept {
  try {
    if (m_nCode == -1) {
      // The first error: set in place, so that no copy can fail on the way.
      m_clError.Reset();
      m_clError.SetOutOfMemory();
      m_clError.MarkWritten();
      // Set last: if an earlier step throws, the code is still -1 and the handler below sets it to
      // 0, so the failure is recorded either way.
      m_nCode = 0;
      return;
    }
    _CXErrorModule74 local;
    local.SetOutOfMemory();
    m_clError.AddSubError(&local, true, false);
  } catch (...) {
    // Nothing more can be recorded; the first error (or the level and
    // identifier set above) stands.
    if (m_nCode == -1) m_nCode = 0;
    m_clError.MarkWritten();
  }
}

void CErrorStatus::TakeFrom(CErrorStatus &other) {
  if (&other == this) return;
  // Only the code and the error are taken over. Unlike CopyFrom, m_bContext stays as it was in
  // this status.
  m_nCode = other.nGetCode();
  m_clError.MoveFrom(other.m_clError);
  m_clError.MarkWritten();
  other.m_clError.MarkWritten();  // its code stays
}

// Picks the error that the message, debug text and base code methods work on: the last sub-error,
// or the main error when there is none. With two sub-errors it is the one at index 1.
CXError &CErrorStatus::pclGetCurrentError() {
  const int nCount = m_clError.nGetSubErrorCount();
  if (nCount > 0) {
    if (CXError *pLast = m_clError.pclGetSubError(nCount - 1)) return *pLast;
  }
  return m_clError;
}

void CErrorStatus::PrependMessage(CErrorStatus *pStatus, int32_t nMessage,
                                  const CMessageArgs &args) {
  if (pStatus == nullptr) return;
  pStatus->pclGetCurrentError().PrependMessageV(&gstModuleDescriptor, nMessage, args);
}

void CErrorStatus::AppendUserText(const char16_t *pszText) {
  pclGetCurrentError().AppendUserTextIfAny(pszText);
}

void CErrorStatus::AppendDebugMessage(CErrorStatus *pStatus, int32_t nMessage,
                                      const CMessageArgs &args) {
  if (pStatus == nullptr) return;
  pStatus->pclGetCurrentError().AppendDebugMessageV(nMessage, args);
}

void CErrorStatus::PrependDebugInfo(const char16_t *pszText) {
  if (!bHasText(pszText)) return;
  CXError &error = pclGetCurrentError();
  error.PrependText(error.pDebugInfoSlot(), pszText);
}

void CErrorStatus::AppendDebugInfo(const char16_t *pszText) {
  pclGetCurrentError().AppendDebugInfo(pszText);
}

int32_t CErrorStatus::nGetCurrentErrorId() { return pclGetCurrentError().nGetErrorId(); }

// Stored in the error that is current now. Once another sub-error is attached, nGetBaseCode looks
// at that one and no longer finds this value.
void CErrorStatus::SetBaseCode(int32_t nBaseCode) {
  pclGetCurrentError().nSetInfo(EIT_BASECODE, &nBaseCode);
}

int32_t CErrorStatus::nGetBaseCode() {
  int32_t nBaseCode = 0;
  // A missing base code and a stored 0 give the same answer.
  if (!pclGetCurrentError().bGetInfo(EIT_BASECODE, &nBaseCode)) return 0;
  return nBaseCode;
}

void CErrorStatus::SetFileAndItem(const char16_t *pszFileName, const char16_t *pszItemName) {
  // Goes to the main error even when sub-errors exist, where pszGetFileName and pszGetItemName
  // read it.
  SetErrorFileAndItem(pszFileName, m_clError, pszItemName);
}

int32_t CErrorStatus::nSetLevel2() { return m_clError.nSetLevel(2); }

// ---------------------------------------------------------------------------
// CErrorStatusODBC

CErrorStatusODBC::~CErrorStatusODBC() { platform::MemFree(m_pDiagBuffer); }

bool CErrorStatusODBC::bGrowDiagBuffer(int n) {
  // Old contents are not kept when the buffer grows, as the block is freed first. Capacity leaves
  // out one extra character: 511 allocates 512, and a later request for 300 keeps that block.
  if (m_nDiagCapacity < n) {
    platform::MemFree(m_pDiagBuffer);
    m_pDiagBuffer =
        static_cast<char16_t *>(platform::MemAlloc(size_t(int64_t(n) + 1) * sizeof(char16_t)));
    // Capacity 0 after a failed allocation makes the next request for a positive size try again.
    m_nDiagCapacity = m_pDiagBuffer ? n : 0;
  }
  return m_pDiagBuffer != nullptr;
}

// ---------------------------------------------------------------------------
// The failure hand-over

bool HandOverErrorStatus(CErrorStatus &local, abi::IHostErrorStatus **ppCell) noexcept {
  if (ppCell == nullptr) return false;
  // Done on the local status before a target is chosen, so both the new and the reused target
  // receive a filled error.
  if (local.bIsEmpty()) {
    // A failure that recorded nothing must still tell the host something.
    try {
      CErrorStatus::AddErrorById(&local, 0, {kErrorStatusUnit, kPlaceEmptyHandOver}, nullptr,
                                 kEmptyHandOverErrorId, CMessageArgs(u"RURIR"));
    } catch (...) {
      // What the failed raise left half made must not stand for the error.
      local.Reset();
      local.AddOutOfMemory();
    }
  }
  CErrorStatus *pTarget = new (std::nothrow) CHostErrorStatus;
  if (pTarget != nullptr) {
    // The old status is released only once its replacement exists, so a failed allocation still
    // leaves one in the cell to fall back on.
    if (*ppCell != nullptr) (*ppCell)->nRelease();
    *ppCell = pTarget;
  } else {
    // No new status: the cell's own (one reference, the cell's) carries it.
    if (*ppCell == nullptr) return false;
    pTarget = static_cast<CErrorStatus *>(*ppCell);
    pTarget->Reset();
  }
  try {
    pTarget->TakeFrom(local);
  } catch (...) {
    // Clears whatever the interrupted transfer left, so that out of memory is recorded as the
    // first error and not below a partial one.
    pTarget->Reset();
    pTarget->AddOutOfMemory();
  }
  pTarget->AddRef();
  return true;
}

}  // namespace rurir
