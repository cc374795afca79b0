// The chain of nested transaction levels: begin, nested begin, commit and
// rollback by name or innermost, and rollback of every active level.
#include "sqlaccess/Transaction.h"

#include "foundation/ErrorStatus.h"
#include "sqlaccess/Cnx.h"

namespace rurir {
namespace {

bool bNameGiven(const char16_t *pszName) { return pszName != nullptr && pszName[0] != 0; }

}  // namespace

bool CTransaction::bBeginLevel(CErrorStatus *pStatus) { return m_pCnx->bSqlBegin(pStatus); }
bool CTransaction::bCommitLevel(CErrorStatus *pStatus) { return m_pCnx->bSqlCommit(pStatus); }
bool CTransaction::bRollbackLevel(CErrorStatus *pStatus) { return m_pCnx->bSqlRollback(pStatus); }

bool CTransaction::bBeginThisLevel(CErrorStatus *pStatus) {
  m_bActive = bBeginLevel(pStatus) ? 1 : 0;
  return m_bActive != 0;
}

// The flag drops only once the server has committed: a failed COMMIT leaves
// the transaction open there, and the chain must go on knowing it.
bool CTransaction::bCommitThisLevel(CErrorStatus *pStatus) {
  if (!bCommitLevel(pStatus)) return false;
  m_bActive = 0;
  return true;
}

// Likewise a failed rollback keeps the level active, so that a later
// rollback of everything tries it again.
bool CTransaction::bRollbackThisLevel(CErrorStatus *pStatus) {
  if (!m_bActive) return true;
  if (!bRollbackLevel(pStatus)) return false;
  m_bActive = 0;
  return true;
}

bool CTransaction::bBegin(CErrorStatus *pStatus, const char16_t *pszName, bool bNested) {
  m_sName = pszName;
  m_bNested = bNested ? 1 : 0;
  return bBeginThisLevel(pStatus);
}

bool CTransaction::bBeginNested(CErrorStatus *pStatus, const char16_t *pszName) {
  CTransaction *pInnermost = this;
  while (pInnermost->bInnerLevelActive()) pInnermost = pInnermost->m_pNext.get();
  if (!pInnermost->m_pNext) {
    CTransaction *pLevel = m_pCnx->pNewTransaction();
    if (!pLevel) {
      CErrorStatus::AddOutOfMemory(pStatus);
      return false;
    }
    pInnermost->m_pNext.reset(pLevel);
  }
  return pInnermost->m_pNext->bBegin(pStatus, pszName, true);
}

bool CTransaction::bCommit(CErrorStatus *pStatus, const char16_t *pszName) {
  if (bNameGiven(pszName)) {
    if (m_sName.bEqualNoCase(pszName)) {
      if (bInnerLevelActive()) {
        CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kTransactionUnit, kPlaceCommitInnerActive}, m_pCnx,
                                   kErrorInnerTransactionActive, CMessageArgs(pszName, m_pNext->pszGetName()));
        return false;
      }
      return bCommitThisLevel(pStatus);
    }
    if (bInnerLevelActive()) return m_pNext->bCommit(pStatus, pszName);
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kTransactionUnit, kPlaceCommitUnknownName}, m_pCnx,
                               kErrorNoTransaction, CMessageArgs(pszName));
    return false;
  }
  if (bInnerLevelActive()) return m_pNext->bCommit(pStatus, nullptr);
  return bCommitThisLevel(pStatus);
}

bool CTransaction::bRollback(CErrorStatus *pStatus, const char16_t *pszName) {
  if (bNameGiven(pszName)) {
    if (m_sName.bEqualNoCase(pszName)) {
      // The named level goes with the levels inside it.
      if (bInnerLevelActive()) return RollbackAll(pStatus);
      return bRollbackThisLevel(pStatus);
    }
    if (bInnerLevelActive()) return m_pNext->bRollback(pStatus, pszName);
    CErrorStatus::AddErrorById(pStatus, 0, IEPlace{kTransactionUnit, kPlaceRollbackUnknownName}, m_pCnx,
                               kErrorNoTransaction, CMessageArgs(pszName));
    return false;
  }
  if (bInnerLevelActive()) return m_pNext->bRollback(pStatus, nullptr);
  return bRollbackThisLevel(pStatus);
}

// Walks every linked level, not only the active run: a level whose rollback
// failed stays active and must be reached again even when the levels around
// it were rolled back (an inactive level answers true at once).
bool CTransaction::RollbackAll(CErrorStatus *pStatus) {
  bool bDone = true;
  if (m_pNext) bDone = m_pNext->RollbackAll(pStatus);
  const bool bThis = bRollbackThisLevel(pStatus);
  return bDone && bThis;
}

}  // namespace rurir
