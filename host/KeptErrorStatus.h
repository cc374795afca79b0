// The status of a host operation on a hot path: the object's kept status,
// reset and reused while no operation holds it, so that a success builds
// none. Not the failure hand-over (foundation/ErrorStatus.h).
#pragma once
#include <memory>

#include "foundation/ErrorStatus.h"
#include "host/Driver.h"

namespace rurir {

// Built on first use, and the status of an operation that finds the kept one
// held (a host calling back from inside one).
[[gnu::noinline]] inline CErrorStatus *pStartKeptErrorStatus(std::unique_ptr<CErrorStatus> &kept, bool bHeld,
                                                           CDriver &driver) {
  if (bHeld) return driver.pNewErrorStatus();
  kept.reset(driver.pNewErrorStatus());
  if (!kept->bIsUnwritten()) kept->Reset();
  return kept.get();
}

// Runs body(status) with the kept status unless an operation holds it
// already, then with one of its own, and answers what body answers. A
// failure's hand-over moves the error out; the next operation starts from a
// reset status, as from a new one. The status is given back (its own
// deleted) also when body throws. Used under the module lock only.
// A plain try, not a guard object: the status and its flag then stay in
// registers on the success path.
template <class Body>
[[gnu::always_inline]] inline auto RunWithKeptErrorStatus(std::unique_ptr<CErrorStatus> &kept, bool &bHeld,
                                                          CDriver &driver, Body &&body) {
  const bool bOwn = bHeld;
  CErrorStatus *pStatus = kept.get();
  if (!bOwn && pStatus) [[likely]] {
    if (!pStatus->bIsUnwritten()) [[unlikely]] pStatus->Reset();
  } else {
    pStatus = pStartKeptErrorStatus(kept, bOwn, driver);
  }
  auto GiveBack = [&] {
    if (bOwn) [[unlikely]]
      delete pStatus;
    else
      bHeld = false;
  };
  if (!bOwn) bHeld = true;
  try {
    auto answer = body(*pStatus);
    GiveBack();
    return answer;
  } catch (...) {
    GiveBack();
    throw;
  }
}

}  // namespace rurir
