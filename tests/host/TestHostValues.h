// The test host's value engine, as its exported functions call it: conversions
// between host types on storage addresses and type words, comparisons, and the
// conversion proxy with its numeric objects. Test host only; shares abi/ with
// the module and nothing else.
#pragma once
#include <cstdint>

#include "abi/HostServices.h"
#include "abi/Values.h"

namespace rurir::testhost {

// Result codes: below 100 success.
enum : int {
  kConvertOk = 0,
  kConvertOverflow = 100,
  kConvertUnreadable = 101,
  kConvertUnsupported = 102,
  kConvertNoMemory = 103,
};

// The memory service whose blocks the engine's shared texts use (the library's).
abi::IHostMemoryService *pHostMemory();

int nConvert(const void *pSource, int nSourceType, void *pDest, int nDestType, int nMode, intptr_t nExtra);
void EndConversion(void *pDest, int nType);
// Three-way (*pnOut -1, 0, 1) and equality (*pnOut 1 when equal).
int nCompare(const void *pA, int nTypeA, const void *pB, int nTypeB, int *pnOut);
int nEqual(const void *pA, int nTypeA, const void *pB, int nTypeB, int *pnOut);

abi::IConversionProxy *pConversionProxy();
long nLiveNumerics();
// The next nCount numeric creations answer null.
void FailNumericCreations(int nCount);
void ResetValueEngine();

}  // namespace rurir::testhost
