// White-box tests' access to the test host (tests/host, a shared library that
// shares only abi/ with the module) and to the built module librurir.so.
// Both are loaded once per process with dlopen; the test host's controls are
// C functions it exports (tests/host/TestHostControls.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "abi/DescriptionAbi.h"
#include "abi/HostCnxDesc.h"
#include "abi/HostServices.h"
#include "abi/ValueEvaluatorAbi.h"
#include "tests/host/TestHostControls.h"

namespace rurir::testing {

// Paths of this build tree's test host variants and module.
const char *pszTestHostPath();                     // full
const char *pszTestHostWithoutExecutionPath();     // no "Execution"
const char *pszTestHostWithoutContientSouplePath();  // no "nContientSoupleEx"
const char *pszTestHostWithoutFinConversionPath();  // no "FinConversion"
const char *pszModulePath();                       // librurir.so, copied per process

// The dlopen handle of the full test host (loaded on first use, never closed).
void *pTestHostHandle();
// Loads a test host variant by path (RTLD_NOW | RTLD_LOCAL, kept open).
void *pLoadLibraryOnce(const char *pszPath);

// Loads the test host (once) and binds its main, string and memory services
// into the module's globals as a component start would, without running the
// module's start command. Safe to call from every test's SetUp.
void BindTestHostServices();

abi::IHostMainService *pTestMainService();
abi::IHostStringService *pTestStringService();
abi::IHostMemoryService *pTestMemoryService();
// The second string service, for command 4878.
abi::IHostStringService *pTestSecondStringService();

// Memory service controls: fail every allocate/reallocate after nAllowed more
// succeed (negative: never fail), and the number of blocks currently handed out
// (a leak check for shared strings).
void FailHostAllocationsAfter(long nAllowed);
long nLiveHostBlocks();
// Host blocks handed out (allocations and reallocations) since loading.
long nHostBlocksHandedOut();
// Frees and reallocations of blocks the memory service never handed out.
long nBadHostFrees();

// Other controls of the test host (see tests/host/TestHostControls.h).
void ResetTestHost();
void SetHostMainVersion(int nVersion);
void SetHostLanguageAnswer(intptr_t nLanguage);
void SetHostLanguageWordAnswer(bool bAnswerWord);
int32_t *pHostLanguageWord();
void SetHostCharset(int nCharset);
// The service numbers asked through the host's Execution(3053, n) so far.
std::vector<int> HostServiceLog();
void ClearHostServiceLog();
int nLastHostOperator();
void *pHostQueryProxyObject();
int nLastHostQueryProxyArgument();
// Fold calls of the host's string services so far (take differences).
long nHostFoldCalls();
// Numeric objects of the host's conversion proxy still alive; the next nCount
// creations answer null.
long nLiveHostNumerics();

// ---- The host's own text value ----
// Builds a text value of the test host's own in the value's bytes (the value
// must be untyped or already destroyed).
void MakeHostTextValue(void *pValue, const char16_t *pszText);
// Its text, or null when the value holds no host text value.
const char16_t *pszHostTextValue(const void *pValue);
long nLiveHostTextValues();
// The test host's value evaluator (tests/host/TestHostEvaluator.cpp).
abi::IHostValueEvaluator *pHostValueEvaluator();
void RefuseHostEvaluations(const char16_t *pszPart);
long nHostEvaluations();
std::u16string HostEvaluatorLastText();
int nHostEvaluatorLastHostType();
long nLiveHostEvaluatedValues();
long nHostTextValueSets();
void FailHostNumericCreations(int nCount);
// Binds the test host's conversion routines, operator functions and proxy into
// the module's globals as bInitKSCalcFromVM and bInitKSConvFromVM would.
void BindTestHostValueEngine();

// ---- Host connection descriptions ----
// One test-host description (interface version 3 or 4) holding one reference
// of its own, given back at destruction. Setters chain; null makes a text
// absent. Text and number numbers: kTestCnxDesc... (tests/host/TestHostControls.h).
class CTestCnxDesc {
 public:
  explicit CTestCnxDesc(int nVersion = 4);
  ~CTestCnxDesc();
  CTestCnxDesc(const CTestCnxDesc &) = delete;
  CTestCnxDesc &operator=(const CTestCnxDesc &) = delete;

  abi::IHostCnxDesc *get() const { return m_pDesc; }
  CTestCnxDesc &Text(int nText, const char16_t *pszText);
  CTestCnxDesc &Number(int nNumber, int64_t nValue);
  int nRefCount() const;
  int nCacheSizeCalls() const;
  const char16_t *pszLastQueryText(int nWhich) const;

 private:
  abi::IHostCnxDesc *m_pDesc;
};
long nLiveHostCnxDescs();

// The module's exports, looked up in librurir.so (loaded once; never
// unloaded: a g++ module cannot be reset by dlclose).
struct ModuleExports {
  void *hModule;
  int (*CheckVersion)(void);
  int (*bDLLCompatible)(int, unsigned, unsigned *);
  int (*bExternalInitLibrary)(void *);
  void (*ExternalTermLibrary)(void);
  intptr_t (*Execution)(int, intptr_t);
  int (*bInitKSCalcFromVM)(void *, int, int);
  int (*bInitKSConvFromVM)(void *, int, int);
};
const ModuleExports &Module();
// Any export of the module by name (null when absent).
void *pModuleSymbol(const char *pszName);

// ---- The test host's item and file descriptions ----
// Each answered with one reference the caller releases (nRelease).
abi::IHostColumnDesc *pNewHostItem(const char16_t *pszName, int32_t nType, int32_t nSize, uint16_t nKeyFlags = 0);
abi::IHostTableDesc *pNewHostTable(const char16_t *pszName);
// The table takes its own reference.
void AddHostItem(abi::IHostTableDesc *pTable, abi::IHostColumnDesc *pItem);
long nLiveHostDescriptions();

}  // namespace rurir::testing
