// The module lock: one process-wide re-entrant lock that lives as long as the
// process (initialisation does not create it, termination does not delete it,
// so objects the host releases after termination still find it).
// Not a general-purpose lock: only the host-interface operations take it.
#pragma once
#include <mutex>

namespace rurir::platform {

// The lock itself (never destroyed).
std::recursive_mutex &gcsModuleLock();

void EnterModuleLock();
bool bTryEnterModuleLock();
void LeaveModuleLock();

// Holds the lock for a scope; an exception passing through releases it and
// goes on unchanged.
class CModuleLockGuard {
 public:
  CModuleLockGuard() { EnterModuleLock(); }
  ~CModuleLockGuard() { LeaveModuleLock(); }
  CModuleLockGuard(const CModuleLockGuard &) = delete;
  CModuleLockGuard &operator=(const CModuleLockGuard &) = delete;
};

}  // namespace rurir::platform
