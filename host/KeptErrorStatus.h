// The status of a host operation on a hot path: the object's kept status,
// reset and reused while no operation holds it, so that a success builds
// none. Not the failure hand-over (foundation/ErrorStatus.h).
#pragma once
#include <memory>

#include "foundation/ErrorStatus.h"
#include "host/Driver.h"

namespace rurir {

// The kept status unless an operation holds it already (a host calling back
// from inside one), then one of its own. A failure's hand-over moves the
// error out; the next operation starts from a reset status, as from a new
// one. Used under the module lock only.
class CKeptErrorStatus {
 public:
  // Inline for the common case: the kept status, free and built already.
  [[gnu::always_inline]] CKeptErrorStatus(std::unique_ptr<CErrorStatus> &kept, bool &bHeld, CDriver &driver) {
    CErrorStatus *pKept = kept.get();
    if (!bHeld && pKept) [[likely]] {
      if (!pKept->bIsUnwritten()) [[unlikely]] pKept->Reset();
      Hold(pKept, bHeld);
      return;
    }
    Start(kept, bHeld, driver);
  }
  ~CKeptErrorStatus() {
    if (m_pbHeld) [[likely]] {
      *m_pbHeld = false;
      return;
    }
    delete m_p;  // one of its own
  }
  CKeptErrorStatus(const CKeptErrorStatus &) = delete;
  CKeptErrorStatus &operator=(const CKeptErrorStatus &) = delete;
  CErrorStatus &operator*() const { return *m_p; }
  CErrorStatus *get() const { return m_p; }

 private:
  void Hold(CErrorStatus *pKept, bool &bHeld) {
    m_p = pKept;
    m_pbHeld = &bHeld;
    bHeld = true;
  }
  [[gnu::noinline]] void Start(std::unique_ptr<CErrorStatus> &kept, bool &bHeld, CDriver &driver) {
    if (bHeld) {
      m_p = driver.pNewErrorStatus();
      return;
    }
    kept.reset(driver.pNewErrorStatus());
    if (!kept->bIsUnwritten()) kept->Reset();
    Hold(kept.get(), bHeld);
  }

  CErrorStatus *m_p = nullptr;
  bool *m_pbHeld = nullptr;  // the kept status's flag; null: m_p is its own
};

}  // namespace rurir
