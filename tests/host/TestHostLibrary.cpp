// A host of our own for tests: the host's Execution with its service objects,
// the operator functions found by name, pQueryProxy, and C controls. It
// shares only abi/ with the module and links none of the module's code.
// Built in variants: RURIR_TESTHOST_WITHOUT_EXECUTION leaves out "Execution",
// RURIR_TESTHOST_WITHOUT_CONTIENT_SOUPLE leaves out "nContientSoupleEx",
// RURIR_TESTHOST_WITHOUT_FIN_CONVERSION leaves out "FinConversion".
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "abi/HostServices.h"
#include "tests/host/TestHostControls.h"
#include "tests/host/TestHostErrors.h"
#include "tests/host/TestHostStrings.h"
#include "tests/host/TestHostValues.h"

namespace rurir::testhost {
namespace {

// Plays the host process for the module: Execution answers service numbers with objects or plain
// values, and the exported operator, conversion and proxy functions are found by name. What a test
// can set lives in atomics that the service calls read at the moment they are made, so a change
// takes effect on the next call. The memory service tracks its live blocks under its own lock, and
// the log of requested services has another. TestHostReset puts the settings back to their
// starting values, so a test should call it before relying on them.
std::atomic<int> gnMainVersion{2};
std::atomic<intptr_t> gnLanguageAnswer{7};
// Zero makes the language word service answer 0 instead of the address of gnLanguageWord.
std::atomic<int> gbAnswerLanguageWord{1};
std::atomic<int32_t> gnLanguageWord{9};
// -1 means that no operator has been called since the start or the last reset.
std::atomic<int> gnLastOperator{-1};
std::atomic<int> gnLastProxyArgument{0};

// Guards gServiceLog for writers, the reader and the clearing function alike.
std::mutex gLogLock;
std::vector<int> gServiceLog;

class CMainService final : public abi::IHostMainService {
 public:
  int nGetVersion() override { return gnMainVersion.load(); }
  void FillError(abi::IHostError *pError, uintptr_t v1, uintptr_t v2, uintptr_t v3) override {
    TestHostFillError(pError, v1, v2, v3);
  }
};

// Blocks: the shared-text header, the capacity, two spare bytes.
class CMemoryService final : public abi::IHostMemoryService {
 public:
  enum : int { kNotEnoughMemory = 14, kInvalidParameter = 87 };

  // Writes *ppText only on success. The caller gets the address just behind the header, so the
  // header is always found one step before the text. A capacity of 10 takes the header plus 12
  // bytes.
  int nAllocate(void **ppText, uint32_t nCapacity) override {
    if (!ppText) return kInvalidParameter;
    // A planned failure comes before malloc, so nothing has to be undone.
    if (bShouldFail()) return kNotEnoughMemory;
    auto *pHeader = static_cast<abi::SharedTextHeader *>(std::malloc(nBytes(nCapacity)));
    if (!pHeader) return kNotEnoughMemory;
    *pHeader = abi::SharedTextHeader{0, 1, nCapacity, 0};
    char *pText = reinterpret_cast<char *>(pHeader + 1);
    // Two zero bytes end an empty text in both narrow and UTF-16 form. The next line ends the full
    // capacity the same way; with capacity 0 both write the two spare bytes.
    std::memset(pText, 0, 2);
    std::memset(pText + nCapacity, 0, 2);
    std::lock_guard<std::mutex> guard(m_lock);
    m_live.insert(pText);
    ++m_nHandedOut;
    *ppText = pText;
    return 0;
  }

  int nReallocate(void **ppText, uint32_t nCapacity) override {
    if (!ppText) return kInvalidParameter;
    // A null text is a first allocation. This must come before the lock is taken, because
    // nAllocate takes the same lock and a std::mutex cannot be locked twice by one thread.
    if (!*ppText) return nAllocate(ppText, nCapacity);
    std::lock_guard<std::mutex> guard(m_lock);
    // A pointer this service did not hand out, or has already freed, is counted and refused
    // without reading its header.
    if (!m_live.count(*ppText)) {
      ++m_nBadFrees;
      return kInvalidParameter;
    }
    // Checked after the pointer, so a refused pointer does not use up one of the allowed
    // allocations.
    if (bShouldFail()) return kNotEnoughMemory;
    auto *pOld = static_cast<abi::SharedTextHeader *>(*ppText) - 1;
    auto *pHeader = static_cast<abi::SharedTextHeader *>(std::realloc(pOld, nBytes(nCapacity)));
    // When realloc fails, the old block stays valid; it is still in m_live and *ppText still
    // points to it.
    if (!pHeader) return kNotEnoughMemory;
    // The address may or may not have changed, so the old one is taken out and the new one entered
    // in either case.
    m_live.erase(*ppText);
    pHeader->nCapacity = nCapacity;
    // Shrinking cuts the length as well: length 20 with a new capacity of 10 becomes 10, where the
    // new terminator is written.
    if (pHeader->nLength > nCapacity) pHeader->nLength = nCapacity;
    char *pText = reinterpret_cast<char *>(pHeader + 1);
    std::memset(pText + nCapacity, 0, 2);
    m_live.insert(pText);
    ++m_nHandedOut;
    *ppText = pText;
    return 0;
  }

  int nFree(void *pText) override {
    if (!pText) return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    // Taking the pointer out of the set is also the test for it, so a second free of the same text
    // is counted and never reaches free. A null text answers 0 and is not counted.
    if (!m_live.erase(pText)) {
      ++m_nBadFrees;
      return kInvalidParameter;
    }
    std::free(static_cast<abi::SharedTextHeader *>(pText) - 1);
    return 0;
  }

  // With 2, the next two allocations or reallocations succeed and all later ones fail until this
  // is set again. A negative number lifts the limit.
  void FailAfter(long nAllowed) { m_nAllowed.store(nAllowed); }
  long nLive() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<long>(m_live.size());
  }
  long nBadFrees() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nBadFrees;
  }
  long nHandedOut() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nHandedOut;
  }

 private:
  static size_t nBytes(uint32_t nCapacity) {
    // The sum is made in size_t, so a capacity near the 32-bit maximum does not wrap where size_t
    // has 64 bits.
    return sizeof(abi::SharedTextHeader) + static_cast<size_t>(nCapacity) + 2;
  }
  bool bShouldFail() {
    long n = m_nAllowed.load();
    // Takes one from the allowance without a lock. When another thread changed it first, the
    // exchange reloads n and the loop decides again, so two callers cannot use the same last
    // allowance. Zero stays zero and negative numbers are not counted down.
    while (n >= 0) {
      if (n == 0) return true;
      if (m_nAllowed.compare_exchange_weak(n, n - 1)) return false;
    }
    return false;
  }

  std::mutex m_lock;
  std::unordered_set<void *> m_live;
  long m_nBadFrees = 0;
  long m_nHandedOut = 0;  // allocations and reallocations, ever
  std::atomic<long> m_nAllowed{-1};
};

CMainService gMainService;
CMemoryService gMemoryService;

// May be unused because Execution, its caller, is left out in one variant. The message language is
// answered as the number itself; the other known services answer addresses.
[[maybe_unused]] intptr_t nAnswerService(int nService) {
  switch (nService) {
    case abi::kServiceMain: return reinterpret_cast<intptr_t>(&gMainService);
    case abi::kServiceString: return reinterpret_cast<intptr_t>(pStringService(0));
    case abi::kServiceMemory: return reinterpret_cast<intptr_t>(&gMemoryService);
    case abi::kServiceMessageLanguage: return gnLanguageAnswer.load();
    case abi::kServiceLanguageWord:
      return gbAnswerLanguageWord.load() ? reinterpret_cast<intptr_t>(&gnLanguageWord) : 0;
    default: return 0;  // asked for, never used by the module
  }
}

// Records which function was reached and answers a failure, so tests can check the lookup by name
// without any arithmetic behind it. The conversion functions and the two comparisons written out
// below do real work instead.
int nOperator(int nIndex) {
  gnLastOperator.store(nIndex);
  return kTestHostOperatorFailure;
}

}  // namespace

abi::IHostMemoryService *pHostMemory() { return &gMemoryService; }

}  // namespace rurir::testhost

using namespace rurir::testhost;

#ifndef RURIR_TESTHOST_WITHOUT_EXECUTION
RURIR_TESTHOST_EXPORT intptr_t Execution(int nCommand, intptr_t nParam) {
  // Other commands answer 0 and do not enter the log.
  if (nCommand != rurir::abi::kHostServiceCommand) return 0;
  {
    // The inner block releases the log lock before the service is answered. Service numbers
    // without an answer are logged too.
    std::lock_guard<std::mutex> guard(gLogLock);
    gServiceLog.push_back(static_cast<int>(nParam));
  }
  return nAnswerService(static_cast<int>(nParam));
}
#endif

// The 30 operator and comparison functions, by index in the module's table.
#define RURIR_TESTHOST_OPERATOR(name, index)                                                    \
  RURIR_TESTHOST_EXPORT int name(const void *, int, const void *, int, int *, intptr_t, intptr_t) { \
    return nOperator(index);                                                                    \
  }
// The index is what TestHostLastOperator reports, so it has to match the module's table. A variant
// that leaves out 16 keeps the numbers after it.
RURIR_TESTHOST_OPERATOR(bCanCompareEx, 0)
RURIR_TESTHOST_OPERATOR(wAjouteEx, 1)
RURIR_TESTHOST_OPERATOR(wSoustraitEx, 2)
RURIR_TESTHOST_OPERATOR(wMultiplieEx, 3)
RURIR_TESTHOST_OPERATOR(wDiviseEx, 4)
RURIR_TESTHOST_OPERATOR(wModuloEx, 5)
RURIR_TESTHOST_EXPORT int nComparaisonEx(const void *pA, int nTypeA, const void *pB, int nTypeB, int *pnOut,
                                          intptr_t, intptr_t) {
  // Stored by hand, as this function does not go through nOperator; then the values are really
  // compared.
  gnLastOperator.store(6);
  return nCompare(pA, nTypeA, pB, nTypeB, pnOut);
}
RURIR_TESTHOST_EXPORT int nEgaliteEx(const void *pA, int nTypeA, const void *pB, int nTypeB, int *pnOut,
                                      intptr_t, intptr_t) {
  gnLastOperator.store(7);
  return nEqual(pA, nTypeA, pB, nTypeB, pnOut);
}
RURIR_TESTHOST_OPERATOR(nSuperieurEx, 8)
RURIR_TESTHOST_OPERATOR(nInferieurEx, 9)
RURIR_TESTHOST_OPERATOR(nPresqueEgalEx, 10)
RURIR_TESTHOST_OPERATOR(nSoupleEgalEx, 11)
RURIR_TESTHOST_OPERATOR(nCommenceParEx, 12)
RURIR_TESTHOST_OPERATOR(nCommenceParSoupleEx, 13)
RURIR_TESTHOST_OPERATOR(nCommenceParTresSoupleEx, 14)
RURIR_TESTHOST_OPERATOR(nContientEx, 15)
#ifndef RURIR_TESTHOST_WITHOUT_CONTIENT_SOUPLE
RURIR_TESTHOST_OPERATOR(nContientSoupleEx, 16)
#endif
RURIR_TESTHOST_OPERATOR(nContientTresSoupleEx, 17)
RURIR_TESTHOST_OPERATOR(nTermineParEx, 18)
RURIR_TESTHOST_OPERATOR(nTermineParSoupleEx, 19)
RURIR_TESTHOST_OPERATOR(nTermineParTresSoupleEx, 20)
RURIR_TESTHOST_OPERATOR(nETLogiqueEx, 21)
RURIR_TESTHOST_OPERATOR(nOULogiqueEx, 22)
RURIR_TESTHOST_OPERATOR(nNONLogiqueEx, 23)
RURIR_TESTHOST_OPERATOR(nNegationEx, 24)
RURIR_TESTHOST_OPERATOR(nAdditionEx, 25)
RURIR_TESTHOST_OPERATOR(nSoustractionEx, 26)
RURIR_TESTHOST_OPERATOR(nMultiplicationEx, 27)
RURIR_TESTHOST_OPERATOR(nDivisionEx, 28)
RURIR_TESTHOST_OPERATOR(nModuloEx, 29)

RURIR_TESTHOST_EXPORT void *pQueryProxy(int nWhat) {
  // The argument is recorded even when the answer is null, which it is for everything but 102.
  gnLastProxyArgument.store(nWhat);
  return nWhat == 102 ? pConversionProxy() : nullptr;
}

RURIR_TESTHOST_EXPORT int nConversionDepassementExt(const void *pSource, int nSourceType, void *pDest,
                                                     int nDestType, int nMode, intptr_t nExtra) {
  return nConvert(pSource, nSourceType, pDest, nDestType, nMode, nExtra);
}
#ifndef RURIR_TESTHOST_WITHOUT_FIN_CONVERSION
RURIR_TESTHOST_EXPORT void FinConversion(void *pDest, int nType) { EndConversion(pDest, nType); }
#endif

// Controls.
RURIR_TESTHOST_EXPORT void TestHostReset(void) {
  // Repeats the starting values of the globals above, so both places must change together. Blocks
  // still allocated and the counters of bad frees and handed-out blocks are left as they are;
  // tests should compare those before and after.
  gnMainVersion.store(2);
  gnLanguageAnswer.store(7);
  gbAnswerLanguageWord.store(1);
  gnLanguageWord.store(9);
  gnLastOperator.store(-1);
  gnLastProxyArgument.store(0);
  SetStringCharset(0);
  gMemoryService.FailAfter(-1);
  ResetValueEngine();
  TestHostClearServiceLog();
  TestHostEvaluatorRefuse(nullptr);
  // The same pair that the level answer starts with in the query model.
  TestHostSetLevelAnswer(38, 1);
}

RURIR_TESTHOST_EXPORT void *TestHostService(int nService) {
  // Gives a test the objects directly, without an entry in the service log. 4878 selects string
  // service 1, where the ordinary string service is 0.
  switch (nService) {
    case rurir::abi::kServiceMain: return &gMainService;
    case rurir::abi::kServiceString: return pStringService(0);
    case rurir::abi::kServiceMemory: return &gMemoryService;
    case 4878: return pStringService(1);
    default: return nullptr;
  }
}

RURIR_TESTHOST_EXPORT void TestHostSetMainVersion(int nVersion) { gnMainVersion.store(nVersion); }
RURIR_TESTHOST_EXPORT void TestHostSetLanguageAnswer(intptr_t nLanguage) {
  gnLanguageAnswer.store(nLanguage);
}
RURIR_TESTHOST_EXPORT void TestHostSetLanguageWordAnswer(int bAnswerWord) {
  gbAnswerLanguageWord.store(bAnswerWord);
}
RURIR_TESTHOST_EXPORT int32_t *TestHostLanguageWord(void) {
  // The atomic is handed out as a plain integer, which needs both to have the same size. It is the
  // address Execution answers, so a write through it is what the module reads.
  static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
  return reinterpret_cast<int32_t *>(&gnLanguageWord);
}
RURIR_TESTHOST_EXPORT void TestHostSetCharset(int nCharset) { SetStringCharset(nCharset); }
RURIR_TESTHOST_EXPORT void TestHostFailAllocationsAfter(long nAllowed) {
  gMemoryService.FailAfter(nAllowed);
}
RURIR_TESTHOST_EXPORT long TestHostLiveBlocks(void) { return gMemoryService.nLive(); }
RURIR_TESTHOST_EXPORT long TestHostBadFrees(void) { return gMemoryService.nBadFrees(); }
RURIR_TESTHOST_EXPORT long TestHostBlocksHandedOut(void) { return gMemoryService.nHandedOut(); }

RURIR_TESTHOST_EXPORT int TestHostServiceLog(int *pOut, int nMax) {
  std::lock_guard<std::mutex> guard(gLogLock);
  int n = static_cast<int>(gServiceLog.size());
  // Copies at most nMax entries but answers the full number: a log of 5 read with nMax 3 fills
  // three and answers 5. With nMax 0 it just counts.
  for (int i = 0; i < n && i < nMax; ++i) pOut[i] = gServiceLog[i];
  return n;
}
RURIR_TESTHOST_EXPORT void TestHostClearServiceLog(void) {
  std::lock_guard<std::mutex> guard(gLogLock);
  gServiceLog.clear();
}
RURIR_TESTHOST_EXPORT int TestHostLastOperator(void) { return gnLastOperator.load(); }
RURIR_TESTHOST_EXPORT void *TestHostQueryProxyObject(void) { return pConversionProxy(); }
RURIR_TESTHOST_EXPORT long TestHostLiveNumerics(void) { return nLiveNumerics(); }
RURIR_TESTHOST_EXPORT void TestHostFailNumericCreations(int nCount) { FailNumericCreations(nCount); }
RURIR_TESTHOST_EXPORT int TestHostLastQueryProxyArgument(void) { return gnLastProxyArgument.load(); }
