// C controls exported by the test host library, for tests (tests/support binds
// them with dlsym). Declarations only; the host's services themselves are the
// abi/ tables.
#pragma once
#include <cstdint>

#define RURIR_TESTHOST_EXPORT extern "C" __attribute__((visibility("default")))

// Back to the defaults: main service version 2, service 2 answers 7, service
// 18 answers the word (which is 9 again), charset 0, no allocation failures,
// empty service log.
RURIR_TESTHOST_EXPORT void TestHostReset(void);
// The service objects, without going through Execution (not logged):
// 9 main, 12 string, 13 memory; 4878 the second string service.
RURIR_TESTHOST_EXPORT void *TestHostService(int nService);
// Version answered by the main service's first operation (1 or 2).
RURIR_TESTHOST_EXPORT void TestHostSetMainVersion(int nVersion);
// Answer to service 2 (default 7).
RURIR_TESTHOST_EXPORT void TestHostSetLanguageAnswer(intptr_t nLanguage);
// Service 18 answers the address of the host's language word when set
// (default), else 0.
RURIR_TESTHOST_EXPORT void TestHostSetLanguageWordAnswer(int bAnswerWord);
// The host's language word (initially 9); tests may change it.
RURIR_TESTHOST_EXPORT int32_t *TestHostLanguageWord(void);
// Character set reported by the string services.
RURIR_TESTHOST_EXPORT void TestHostSetCharset(int nCharset);
// Memory service: let nAllowed more allocate/reallocate calls succeed, then
// fail each with 14; negative: never fail.
RURIR_TESTHOST_EXPORT void TestHostFailAllocationsAfter(long nAllowed);
// Blocks handed out and not freed.
RURIR_TESTHOST_EXPORT long TestHostLiveBlocks(void);
// Frees and reallocations of a pointer the memory service never handed out
// (answered with 87).
RURIR_TESTHOST_EXPORT long TestHostBadFrees(void);
// Service numbers asked through Execution(3053, n), in order: copies up to
// nMax of them into pOut, answers how many were asked.
RURIR_TESTHOST_EXPORT int TestHostServiceLog(int *pOut, int nMax);
RURIR_TESTHOST_EXPORT void TestHostClearServiceLog(void);
// Index (0..29) of the operator function called last, -1 when none.
RURIR_TESTHOST_EXPORT int TestHostLastOperator(void);
// The object pQueryProxy answers for 102, and the argument it got last.
RURIR_TESTHOST_EXPORT void *TestHostQueryProxyObject(void);
RURIR_TESTHOST_EXPORT int TestHostLastQueryProxyArgument(void);

// Calls of the string services' fold since the library was loaded (never
// reset: tests count the difference).
RURIR_TESTHOST_EXPORT long TestHostFoldCalls(void);

// Answer of the operator functions that have no body yet.
enum : int { kTestHostOperatorFailure = -1 };
