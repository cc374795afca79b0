// The system's random generators on Linux: the kernel's getrandom(2) and the
// /dev/urandom device. Only raw sources; the module's fallback and the UUID
// forms live in foundation/RandomBytes.h.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rurir::platform {

// Fills n bytes from getrandom(2) (looped: it may return short, or be
// interrupted by a signal). False when the call is unavailable or fails.
bool bGetRandomBytes(void *pBuffer, size_t n);
// Fills n bytes read from /dev/urandom. False when it cannot be opened or read.
bool bReadUrandom(void *pBuffer, size_t n);

// Process values the module's fallback mixes into its record.
int nGetProcessId();
int64_t nGetThreadId();

}  // namespace rurir::platform
