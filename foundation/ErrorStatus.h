// The per-operation error status (first error wins, later ones become
// sub-errors), its ODBC and host-counted forms, and the failure hand-over that
// puts a status into the host's error cell. Not the error object (XError.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "foundation/MessageText.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/TString.h"
#include "foundation/XError.h"
#include "abi/HostErrorStatus.h"

namespace rurir {

// What raises errors on behalf of an object that describes itself in them (a
// connection adds its connection information).
class CErrorOwner {
 public:
  virtual void AddErrorContext(CXError &error) = 0;

 protected:
  ~CErrorOwner() = default;
};

// Where an internal error was raised: the source unit and the place in it
// (the units of our own are listed in docs/ARCHITECTURE.md).
struct IEPlace {
  uint32_t nUnit;
  uint32_t nPlace;
};

// A hand-over of a status that recorded nothing: error 23 ("Error in the %1
// driver.", with the module's name) at this stamp. A unit of our own (the list
// is in docs/ARCHITECTURE.md); 107 belongs to the SQL table object.
enum : uint32_t { kErrorStatusUnit = 201, kPlaceEmptyHandOver = 1 };
enum : int32_t { kEmptyHandOverErrorId = 23 };

// Item 6 (data file name) when the file name is not empty, then item 7 (item
// name) when that is not empty; nothing at all without a file name.
void SetErrorFileAndItem(const char16_t *pszFileName, CXError &error, const char16_t *pszItemName);
// The internal-error stamp of a raise site.
void AppendIEStamp(CXError &error, IEPlace place);
// The owner's context, when there is an owner.
void AddOwnerContext(CXError &error, CErrorOwner *pOwner);

// Statuses live in module memory (CModuleAllocated, an empty second base), so
// that tests can fail their allocation.
class CErrorStatus : public abi::IHostErrorStatus, public CModuleAllocated {
 public:
  CErrorStatus() = default;
  CErrorStatus(const CErrorStatus &) = delete;
  CErrorStatus &operator=(const CErrorStatus &) = delete;
  // Behind the 22 host slots (the host destroys through DeleteThis).
  virtual ~CErrorStatus();

  // ---- The host-visible slots 1 to 22 ----
  int32_t nGetInterfaceVersion() override { return 1; }
  int32_t nGetInterfaceLevel() override { return 1; }
  int32_t nReserved3() override { return -1; }
  int32_t nReserved4() override { return -1; }
  void Reserved5() override {}
  int32_t nRelease() override;
  const char16_t *pszGetReport() override;
  int32_t nGetErrorId() override;
  int32_t nGetCode() override { return m_nCode; }
  const char16_t *pszGetFileName() override;
  const char16_t *pszGetItemName() override;
  CXError *pclGetError() override { return &m_clError; }
  int32_t nGetLevel() override;
  void Reserved14() override {}
  void Reserved15() override {}
  void Reserved16() override {}
  void Reserved17() override {}
  void Reserved18() override {}
  void DeleteThis() override { delete this; }
  void Reset() override;
  // pOther must be a module status; the clone map a CHashMap of the module
  // keyed by pointer (source -> copy), or null. A map that cannot take the
  // pair throws std::bad_alloc.
  void CopyFrom(void *pCloneMap, abi::IHostErrorStatus *pOther) override;
  CErrorStatus *pclClone(void *pCloneMap) override;

  // ---- Counting (plain: used under the module lock) ----
  void AddRef() { ++m_nRefCount; }
  int nGetRefCount() const { return m_nRefCount; }

  // ---- Recording ----
  // First error wins: the first becomes the main error (with the owner's
  // context unless the context flag is set); later ones are sub-errors.
  void AddError(int nCode, const CXError &error, CErrorOwner *pOwner = nullptr);
  // The raise pattern by identifier; a null status drops the error.
  static void AddErrorById(CErrorStatus *pStatus, int nCode, IEPlace place, CErrorOwner *pOwner, int32_t nErrorId,
                           const CMessageArgs &args = CMessageArgs());
  // An error filled by the host's main service from three values.
  static void AddHostError(CErrorStatus *pStatus, uintptr_t nValue1, uintptr_t nValue2,
                           uintptr_t nValue3, IEPlace place, CErrorOwner *pOwner,
                           const char16_t *pszFileName, const char16_t *pszItemName);
  // The out-of-memory error (identifier and message 25193, level 3, system
  // code 14, status code 0), first error wins. Never throws: what cannot be
  // allocated is left out, the identifier and level always stand.
  void AddOutOfMemory() noexcept;
  static void AddOutOfMemory(CErrorStatus *pStatus) noexcept {
    if (pStatus) pStatus->AddOutOfMemory();
  }
  // Takes the other's code and moves its main error here (the other's error is
  // left reset, its code unchanged). Nothing when it is this status.
  void TakeFrom(CErrorStatus &other);

  // ---- The current error (last sub-error, else the main error) ----
  CXError &pclGetCurrentError();
  static void PrependMessage(CErrorStatus *pStatus, int32_t nMessage,
                             const CMessageArgs &args = CMessageArgs());
  void AppendUserText(const char16_t *pszText);
  static void AppendDebugMessage(CErrorStatus *pStatus, int32_t nMessage,
                                 const CMessageArgs &args = CMessageArgs());
  void PrependDebugInfo(const char16_t *pszText);
  void AppendDebugInfo(const char16_t *pszText);
  int32_t nGetCurrentErrorId();
  void SetBaseCode(int32_t nBaseCode);
  int32_t nGetBaseCode();

  // ---- The main error ----
  void SetFileAndItem(const char16_t *pszFileName, const char16_t *pszItemName);
  int32_t nSetLevel2();
  bool bIsEmpty() const { return m_nCode == -1; }
  // Nothing a reset would clear, asked field by field.
  bool bHoldsNothing() const { return m_nCode == -1 && !m_strReport.bHasBlock() && m_clError.bHoldsNothing(); }
  // Nothing recorded since the last reset, by the error's mark alone (what
  // sets the code or the report marks the error too): a status reused on
  // success paths is reset only once something wrote to it.
  bool bIsUnwritten() const {
    assert(!m_clError.bIsUnwritten() || (m_nCode == -1 && !m_strReport.bHasBlock()));
    return m_clError.bIsUnwritten();
  }
  // The code of a status that holds an error (a report that classifies the
  // failure after recording it); an empty status keeps -1.
  void SetCode(int32_t nCode) {
    if (m_nCode != -1) m_nCode = nCode;
  }

  void SetContextFlag(bool bSet) { m_bContext = bSet ? 1 : 0; }
  bool bGetContextFlag() const { return m_bContext != 0; }

 protected:
  // The first error by identifier: code, the raised main error, then (unless
  // the context flag is set) the stamp and the owner's context.
  void _SetFirstErrorById(int nCode, IEPlace place, CErrorOwner *pOwner,
                          int32_t nErrorId, const CMessageArgs &args);

  int32_t m_nRefCount = 0;
  int32_t m_nCode = -1;
  _CXErrorModule74 m_clError;
  CTString m_strReport;
  int32_t m_bContext = 0;
};

class CErrorStatusODBC : public CErrorStatus {
 public:
  CErrorStatusODBC() = default;
  ~CErrorStatusODBC() override;

  // Below n: the old block goes (its content is not kept) and one of n + 1
  // characters is made; the capacity becomes n, or 0 when that fails.
  // Answers whether a buffer exists.
  bool bGrowDiagBuffer(int n);
  char16_t *pGetDiagBuffer() const { return m_pDiagBuffer; }
  int nGetDiagCapacity() const { return m_nDiagCapacity; }

 protected:
  char16_t *m_pDiagBuffer = nullptr;
  int m_nDiagCapacity = 0;
};

// The counted form handed to the host: one reference at creation.
class CHostErrorStatus final : public CErrorStatusODBC {
 public:
  CHostErrorStatus() { m_nRefCount = 1; }
  ~CHostErrorStatus() override { m_nRefCount = 0; }
};

// The failure hand-over: a new CHostErrorStatus in the cell (the one it held
// released once) takes the local status's code and error and is handed over
// with two references. A local status that recorded nothing hands over an
// internal error. When no new status can be made, the status already in the
// cell is reused (reset, then given the local error and one more reference);
// with an empty cell nothing is handed over. Never throws. Answers whether the
// cell holds the failure.
bool HandOverErrorStatus(CErrorStatus &local, abi::IHostErrorStatus **ppCell) noexcept;

}  // namespace rurir
