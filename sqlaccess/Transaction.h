// CTransaction, one level of a connection's chain of named nested
// transactions; the chain's outermost level is held by the connection. The
// level's own work (begin, commit, roll back) is virtual so that a dialect can
// run inner levels elsewhere. Not the host-level entry (CCnx).
#pragma once
#include <cstdint>

#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"

namespace rurir {

class CCnx;
class CErrorStatus;

class CTransaction : public CRefObject, public CModuleAllocated {
 public:
  // The connection is not retained: it holds the chain and outlives it.
  explicit CTransaction(CCnx *pCnx) : m_pCnx(pCnx) {}
  ~CTransaction() override = default;

  // ---- Virtual frame, in slot order behind the root's two ----
  virtual bool bHook1(intptr_t nValue) { return true; }
  virtual bool bHook2(intptr_t nValue1, intptr_t nValue2) { return true; }
  virtual bool bHook3(intptr_t nValue) { return true; }
  virtual bool bBeginLevel(CErrorStatus *pStatus);
  virtual bool bCommitLevel(CErrorStatus *pStatus);
  virtual bool bRollbackLevel(CErrorStatus *pStatus);

  // ---- The chain (called on the outermost level) ----
  bool bBegin(CErrorStatus *pStatus, const char16_t *pszName, bool bNested);
  // On the outermost level while it is active: a level inside the innermost
  // active one.
  bool bBeginNested(CErrorStatus *pStatus, const char16_t *pszName);
  // The named level, or the innermost active one without a name.
  bool bCommit(CErrorStatus *pStatus, const char16_t *pszName);
  bool bRollback(CErrorStatus *pStatus, const char16_t *pszName);
  // Every active level from this one inwards, innermost first, all tried;
  // true when all succeeded.
  bool RollbackAll(CErrorStatus *pStatus);

  // ---- One level ----
  bool bInnerLevelActive() const { return m_pNext && m_pNext->m_bActive != 0; }
  bool bBeginThisLevel(CErrorStatus *pStatus);
  bool bCommitThisLevel(CErrorStatus *pStatus);
  bool bRollbackThisLevel(CErrorStatus *pStatus);

  CCnx *pGetCnx() const { return m_pCnx; }
  const char16_t *pszGetName() const { return m_sName.pszGet(); }
  CTransaction *pGetNext() const { return m_pNext.get(); }
  bool bIsActive() const { return m_bActive != 0; }
  bool bIsNested() const { return m_bNested != 0; }

 protected:
  CCnx *m_pCnx;
  CTString m_sName;
  RefPtr<CTransaction> m_pNext;
  int32_t m_bActive = 0;
  int32_t m_bNested = 0;
};

}  // namespace rurir
