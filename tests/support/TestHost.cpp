// Loading of the test host and the module for tests, and thin wrappers over
// the test host's C controls. Failures to load abort the test run loudly.
#include "support/TestHost.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/ModuleGlobals.h"
#include "support/ScriptedDriver.h"
#include "tests/host/TestHostControls.h"

namespace rurir::testing {
namespace {

// Since this never returns, callers can use the pointer they just checked without a further
// branch. A null detail is printed as an empty text, because dlerror() may answer null.
[[noreturn]] void Fail(const char *pszWhat, const char *pszDetail) {
  std::fprintf(stderr, "test support: %s: %s\n", pszWhat, pszDetail ? pszDetail : "");
  std::abort();
}

// Looks up one symbol and gives it the function type the caller names. The cast is unchecked:
// dlsym() knows only the name, so a wrong Fn compiles and goes wrong at the call. A missing symbol
// ends the run here, so the result is never null.
template <class Fn>
Fn Bind(void *hLibrary, const char *pszName) {
  void *p = dlsym(hLibrary, pszName);
  if (!p) Fail("missing symbol", pszName);
  return reinterpret_cast<Fn>(p);
}

// Looks the name up in the full test host, loading it on first use. Only the library handle is
// kept, so each wrapper call below does its own lookup.
template <class Fn>
Fn Control(const char *pszName) {
  return Bind<Fn>(pTestHostHandle(), pszName);
}

// Makes the symbol name and the function type from one token, so the two cannot drift apart. The
// type comes from the declaration in TestHostControls.h; decltype does not evaluate its operand,
// so the test program needs no link to the function itself. The leading :: picks the global
// declaration over a name in this namespace.
#define RURIR_CONTROL(name) Control<decltype(&::name)>(#name)

}  // namespace

// Only this first path is loaded by pTestHostHandle(). A test that wants one of the variants loads
// it itself with pLoadLibraryOnce(), and the controls below still go to the full host.
const char *pszTestHostPath() { return RURIR_TEST_HOST_PATH; }
const char *pszTestHostWithoutExecutionPath() { return RURIR_TEST_HOST_NO_EXECUTION_PATH; }
const char *pszTestHostWithoutContientSouplePath() { return RURIR_TEST_HOST_NO_CONTIENT_SOUPLE_PATH; }
const char *pszTestHostWithoutFinConversionPath() { return RURIR_TEST_HOST_NO_FIN_CONVERSION_PATH; }
// A copy per test process: parallel runs share the build tree, and drivers
// linked beside the module must not be seen by another process.
const char *pszModulePath() {
  // The copy is made on the first call only. The static string owns the characters, so the pointer
  // answered stays good for later callers, and each call in this process names the same file.
  static const std::string sCopy = CopyIntoTempDir(RURIR_MODULE_PATH, "librurir.so");
  return sCopy.c_str();
}

void *pLoadLibraryOnce(const char *pszPath) {
  // RTLD_NOW resolves undefined functions during loading, so a missing one fails here with a
  // message and not in the middle of a test. RTLD_LOCAL keeps the library's symbols out of the
  // global scope, which is why lookups go through a handle. Nothing is cached here: the callers in
  // this file keep the handle in a static, and a repeated dlopen() of a loaded library gives the
  // same handle again.
  void *h = dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
  if (!h) Fail("cannot load", dlerror());
  return h;
}

void *pTestHostHandle() {
  static void *h = pLoadLibraryOnce(pszTestHostPath());
  return h;
}

abi::IHostMainService *pTestMainService() {
  return static_cast<abi::IHostMainService *>(RURIR_CONTROL(TestHostService)(abi::kServiceMain));
}
abi::IHostStringService *pTestStringService() {
  return static_cast<abi::IHostStringService *>(RURIR_CONTROL(TestHostService)(abi::kServiceString));
}
abi::IHostMemoryService *pTestMemoryService() {
  return static_cast<abi::IHostMemoryService *>(RURIR_CONTROL(TestHostService)(abi::kServiceMemory));
}
abi::IHostStringService *pTestSecondStringService() {
  return static_cast<abi::IHostStringService *>(RURIR_CONTROL(TestHostService)(4878));
}

// Each call stores the services again, so a test that has changed one of these globals gets the
// host's own back at the next binding.
void BindTestHostServices() {
  gpHostMainService = pTestMainService();
  gpHostStringService = pTestStringService();
  gpHostMemoryService = pTestMemoryService();
}

void FailHostAllocationsAfter(long nAllowed) { RURIR_CONTROL(TestHostFailAllocationsAfter)(nAllowed); }
long nLiveHostBlocks() { return RURIR_CONTROL(TestHostLiveBlocks)(); }
long nHostBlocksHandedOut() { return RURIR_CONTROL(TestHostBlocksHandedOut)(); }
long nBadHostFrees() { return RURIR_CONTROL(TestHostBadFrees)(); }

void ResetTestHost() { RURIR_CONTROL(TestHostReset)(); }
void SetHostMainVersion(int nVersion) { RURIR_CONTROL(TestHostSetMainVersion)(nVersion); }
void SetHostLanguageAnswer(intptr_t nLanguage) { RURIR_CONTROL(TestHostSetLanguageAnswer)(nLanguage); }
// The host's switches are plain C integers, so a bool is passed as 1 or 0 here and in the wrappers
// below.
void SetHostLanguageWordAnswer(bool bAnswerWord) {
  RURIR_CONTROL(TestHostSetLanguageWordAnswer)(bAnswerWord ? 1 : 0);
}
int32_t *pHostLanguageWord() { return RURIR_CONTROL(TestHostLanguageWord)(); }
void SetHostCharset(int nCharset) { RURIR_CONTROL(TestHostSetCharset)(nCharset); }

std::vector<int> HostServiceLog() {
  // The first call passes no buffer and only asks for the count, the second fills a vector of that
  // size. The last resize goes by what the second call reports, so entries it did not fill are cut
  // off.
  auto pfnLog = RURIR_CONTROL(TestHostServiceLog);
  int n = pfnLog(nullptr, 0);
  std::vector<int> log(static_cast<size_t>(n));
  n = pfnLog(log.data(), n);
  log.resize(static_cast<size_t>(n));
  return log;
}
void ClearHostServiceLog() { RURIR_CONTROL(TestHostClearServiceLog)(); }
int nLastHostOperator() { return RURIR_CONTROL(TestHostLastOperator)(); }
void *pHostQueryProxyObject() { return RURIR_CONTROL(TestHostQueryProxyObject)(); }
int nLastHostQueryProxyArgument() { return RURIR_CONTROL(TestHostLastQueryProxyArgument)(); }
long nHostFoldCalls() { return RURIR_CONTROL(TestHostFoldCalls)(); }
long nLiveHostNumerics() { return RURIR_CONTROL(TestHostLiveNumerics)(); }

void MakeHostTextValue(void *pValue, const char16_t *pszText) { RURIR_CONTROL(TestHostMakeTextValue)(pValue, pszText); }
const char16_t *pszHostTextValue(const void *pValue) { return RURIR_CONTROL(TestHostTextValueText)(pValue); }
long nLiveHostTextValues() { return RURIR_CONTROL(TestHostLiveTextValues)(); }
abi::IHostValueEvaluator *pHostValueEvaluator() {
  return static_cast<abi::IHostValueEvaluator *>(RURIR_CONTROL(TestHostValueEvaluator)());
}
void RefuseHostEvaluations(const char16_t *pszPart) { RURIR_CONTROL(TestHostEvaluatorRefuse)(pszPart); }
long nHostEvaluations() { return RURIR_CONTROL(TestHostEvaluations)(); }
// The text is returned by value, so a test can keep it and compare it after further evaluations.
std::u16string HostEvaluatorLastText() { return RURIR_CONTROL(TestHostEvaluatorLastText)(); }
int nHostEvaluatorLastHostType() { return RURIR_CONTROL(TestHostEvaluatorLastHostType)(); }
long nLiveHostEvaluatedValues() { return RURIR_CONTROL(TestHostLiveEvaluatedValues)(); }
long nHostTextValueSets() { return RURIR_CONTROL(TestHostTextValueSets)(); }
void FailHostNumericCreations(int nCount) { RURIR_CONTROL(TestHostFailNumericCreations)(nCount); }

void BindTestHostValueEngine() {
  // The services are bound first, so this one call is enough for a test that needs both the
  // services and the value engine.
  BindTestHostServices();
  void *hHost = pTestHostHandle();
  // Entry i of the function table belongs to entry i of the name table, so the two must keep the
  // same order. The plain dlsym() leaves null for an operator the host does not export, whereas
  // Bind() below ends the run when a conversion routine is missing.
  for (int i = 0; i < abi::kHostOperatorCount; ++i)
    gtabHostOperators[i] = reinterpret_cast<abi::HostOperatorFn>(dlsym(hHost, gtabHostOperatorNames[i]));
  gpfnHostConversion = Bind<abi::HostConversionFn>(hHost, "nConversionDepassementExt");
  gpfnHostConversionEnd = Bind<abi::HostConversionEndFn>(hHost, "FinConversion");
  // Unlike the two routines above, pQueryProxy is called at once, with 102, and only the object it
  // answers is kept.
  gpConversionProxy = Bind<abi::HostQueryProxyFn>(hHost, "pQueryProxy")(102);
}

CTestCnxDesc::CTestCnxDesc(int nVersion)
    : m_pDesc(static_cast<abi::IHostCnxDesc *>(RURIR_CONTROL(TestHostNewCnxDesc)(nVersion))) {}
// Gives back the single reference taken at construction. Whoever took a further reference still
// holds it, which nLiveHostCnxDescs() can show after this object is gone.
CTestCnxDesc::~CTestCnxDesc() { m_pDesc->nRelease(); }
// Returns the object itself, so calls can be strung together, as in Text(...).Number(...). The
// change is made in the host's description at once, so it also shows to a connection already using
// it.
CTestCnxDesc &CTestCnxDesc::Text(int nText, const char16_t *pszText) {
  RURIR_CONTROL(TestHostCnxDescSetText)(m_pDesc, nText, pszText);
  return *this;
}
CTestCnxDesc &CTestCnxDesc::Number(int nNumber, int64_t nValue) {
  RURIR_CONTROL(TestHostCnxDescSetNumber)(m_pDesc, nNumber, nValue);
  return *this;
}
int CTestCnxDesc::nRefCount() const { return RURIR_CONTROL(TestHostCnxDescRefCount)(m_pDesc); }
int CTestCnxDesc::nCacheSizeCalls() const { return RURIR_CONTROL(TestHostCnxDescCacheSizeCalls)(m_pDesc); }
const char16_t *CTestCnxDesc::pszLastQueryText(int nWhich) const {
  return RURIR_CONTROL(TestHostCnxDescLastQueryText)(m_pDesc, nWhich);
}
long nLiveHostCnxDescs() { return RURIR_CONTROL(TestHostLiveCnxDescs)(); }

const ModuleExports &Module() {
  // The function runs once, on the first call to Module(), and its result is kept. The handle must
  // be set first because each lookup below needs it. Bind() ends the run on a missing export, so
  // no field is null once this returns.
  static const ModuleExports exports = [] {
    ModuleExports e{};
    e.hModule = pLoadLibraryOnce(pszModulePath());
    // Here and below the cast type is taken from the field itself. Changing a signature in
    // ModuleExports therefore changes the cast with it, but nothing checks it against the function
    // in the module.
    e.CheckVersion = Bind<decltype(e.CheckVersion)>(e.hModule, "CheckVersion");
    e.bDLLCompatible = Bind<decltype(e.bDLLCompatible)>(e.hModule, "bDLLCompatible");
    e.bExternalInitLibrary = Bind<decltype(e.bExternalInitLibrary)>(e.hModule, "bExternalInitLibrary");
    e.ExternalTermLibrary = Bind<decltype(e.ExternalTermLibrary)>(e.hModule, "ExternalTermLibrary");
    e.Execution = Bind<decltype(e.Execution)>(e.hModule, "Execution");
    e.bInitKSCalcFromVM = Bind<decltype(e.bInitKSCalcFromVM)>(e.hModule, "bInitKSCalcFromVM");
    e.bInitKSConvFromVM = Bind<decltype(e.bInitKSConvFromVM)>(e.hModule, "bInitKSConvFromVM");
    return e;
  }();
  return exports;
}

// Uses dlsym() directly and not Bind(), so a test can ask whether an export exists: an absent name
// answers null and the run goes on. The first call loads the module.
void *pModuleSymbol(const char *pszName) { return dlsym(Module().hModule, pszName); }

// ---- The test host's item and file descriptions ----

abi::IHostColumnDesc *pNewHostItem(const char16_t *pszName, int32_t nType, int32_t nSize, uint16_t nKeyFlags) {
  return static_cast<abi::IHostColumnDesc *>(RURIR_CONTROL(TestHostNewItemDesc)(pszName, nType, nSize, nKeyFlags));
}
abi::IHostTableDesc *pNewHostTable(const char16_t *pszName) {
  return static_cast<abi::IHostTableDesc *>(RURIR_CONTROL(TestHostNewTableDesc)(pszName));
}
void AddHostItem(abi::IHostTableDesc *pTable, abi::IHostColumnDesc *pItem) {
  RURIR_CONTROL(TestHostTableDescAddItem)(pTable, pItem);
}
long nLiveHostDescriptions() { return RURIR_CONTROL(TestHostLiveDescriptions)(); }

// ---- Parsed queries ----

CTestQuery::CTestQuery(const char16_t *pszSqlText, int32_t nKind)
    : m_pQuery(static_cast<abi::IHostQuery *>(RURIR_CONTROL(TestHostNewQuery)(pszSqlText, nKind))) {}
// Gives back only the query's own reference. A part borrowed from the query must not be used after
// this unless the test holds a reference of its own to it.
CTestQuery::~CTestQuery() { m_pQuery->Release(); }
long CTestQuery::nRefCount() const { return RURIR_CONTROL(TestHostQueryRefCount)(m_pQuery); }
abi::IHostQueryTable *CTestQuery::Table(const char16_t *pszName, const char16_t *pszAlias,
                                        abi::IHostTableDesc *pDesc) {
  return static_cast<abi::IHostQueryTable *>(RURIR_CONTROL(TestHostQueryAddTable)(m_pQuery, pszName, pszAlias, pDesc));
}
abi::IHostQueryColumn *CTestQuery::Column(abi::IHostQueryTable *pTable, const char16_t *pszName,
                                          abi::IHostColumnDesc *pDesc, const char16_t *pszColumnName) {
  // The order changes here: the control takes the column name before the description, the wrapper
  // after it. In the wrapper both are optional and default to null.
  return static_cast<abi::IHostQueryColumn *>(
      RURIR_CONTROL(TestHostQueryAddColumn)(m_pQuery, pTable, pszName, pszColumnName, pDesc));
}
abi::IHostQueryColumn *CTestQuery::Computed(const char16_t *pszName, const char16_t *pszExpression,
                                            abi::IHostExpressionNode *pNode) {
  return static_cast<abi::IHostQueryColumn *>(
      RURIR_CONTROL(TestHostQueryAddComputed)(m_pQuery, pszName, pszExpression, pNode));
}
abi::IHostQuerySortItem *CTestQuery::SortItem(int32_t nColumnIndex) {
  return static_cast<abi::IHostQuerySortItem *>(RURIR_CONTROL(TestHostQueryAddSortItem)(m_pQuery, nColumnIndex));
}
abi::IHostQueryItem *CTestQuery::Item(const HostQueryItemFields &f) {
  // The control takes the fields one by one, so a new field must be added here as well as in
  // HostQueryItemFields. anPositions is passed as a pointer to its four entries, which are -1
  // unless the test sets them.
  return static_cast<abi::IHostQueryItem *>(RURIR_CONTROL(TestHostQueryAddItem)(
      m_pQuery, f.pszText, f.nKind, f.pszName, f.pszAlias, f.anPositions, f.pszTableName, f.pszColumnName, f.nFlags));
}
// Shares its control with Value() below; the number alone tells the two kinds of entry apart, 0
// for an assignment and 1 for a value.
abi::IHostQueryEntry *CTestQuery::Assignment(abi::IHostQueryColumn *pColumn, abi::IHostExpressionNode *pNode) {
  return static_cast<abi::IHostQueryEntry *>(RURIR_CONTROL(TestHostQueryAddEntry)(m_pQuery, 0, pColumn, pNode));
}
abi::IHostQueryEntry *CTestQuery::Value(abi::IHostQueryColumn *pColumn, abi::IHostExpressionNode *pNode) {
  return static_cast<abi::IHostQueryEntry *>(RURIR_CONTROL(TestHostQueryAddEntry)(m_pQuery, 1, pColumn, pNode));
}
CTestQuery &CTestQuery::Unparsed() {
  RURIR_CONTROL(TestHostQuerySetUnparsed)(m_pQuery);
  return *this;
}
// The ends come in the order WHERE, HAVING, ORDER BY, GROUP BY, which is not the order of the
// clauses in a SELECT. All four are plain integers, so swapped arguments compile without a word.
CTestQuery &CTestQuery::ClauseEnds(int32_t nWhere, int32_t nHaving, int32_t nOrderBy, int32_t nGroupBy) {
  RURIR_CONTROL(TestHostQuerySetClauseEnds)(m_pQuery, nWhere, nHaving, nOrderBy, nGroupBy);
  return *this;
}
CTestQuery &CTestQuery::Clause(int32_t nKind, int32_t nStart, int32_t nEnd) {
  RURIR_CONTROL(TestHostQueryAddClause)(m_pQuery, nKind, nStart, nEnd);
  return *this;
}
CTestQuery &CTestQuery::DeclareParam(const char16_t *pszName, int32_t nHostType, bool bOutputOnly) {
  RURIR_CONTROL(TestHostQueryDeclareParam)(m_pQuery, pszName, nHostType, bOutputOnly ? 1 : 0);
  return *this;
}
// Two bools side by side: the deferred option comes first, and a swapped pair compiles just as
// well.
CTestQuery &CTestQuery::Options(bool bDeferred, bool bKeepsResultsApart) {
  RURIR_CONTROL(TestHostQuerySetOptions)(m_pQuery, bDeferred ? 1 : 0, bKeepsResultsApart ? 1 : 0);
  return *this;
}
CTestQuery &CTestQuery::Objects(abi::IHostQueryCondition *pCondition, abi::IHostQueryObject *pSecond) {
  RURIR_CONTROL(TestHostQuerySetObjects)(m_pQuery, pCondition, pSecond);
  return *this;
}
CTestQuery &CTestQuery::MapName(const char16_t *pszName, const char16_t *pszMapped) {
  RURIR_CONTROL(TestHostQueryMapName)(m_pQuery, pszName, pszMapped);
  return *this;
}
CTestQuery &CTestQuery::OtherTable(const char16_t *pszName, abi::IHostTableDesc *pDesc) {
  RURIR_CONTROL(TestHostQueryAddOtherTable)(m_pQuery, pszName, pDesc);
  return *this;
}
CTestQuery &CTestQuery::ThrowIn(int32_t nOperation) {
  RURIR_CONTROL(TestHostQueryThrowIn)(m_pQuery, nOperation);
  return *this;
}
long CTestQuery::nCalls(int32_t nOperation) const { return RURIR_CONTROL(TestHostQueryCalls)(m_pQuery, nOperation); }
int32_t CTestQuery::nStoredParamType(const char16_t *pszName) const {
  return RURIR_CONTROL(TestHostQueryStoredParamType)(m_pQuery, pszName);
}
void SetHostColumnFacts(abi::IHostQueryColumn *pColumn, const HostColumnFacts &f) {
  // The facts are passed by position and have the same integer type, so the compiler does not
  // notice two of them changing places. Fields a test leaves out of HostColumnFacts are passed as
  // 0 and overwrite what was set earlier.
  RURIR_CONTROL(TestHostColumnSetFacts)(pColumn, f.nItemType, f.nHostType, f.nSize, f.nKind, f.nSubKind, f.nKeyFlags,
                                        f.bMemo);
}
abi::IHostExpressionNode *pNewHostNode(int32_t nCode, int32_t nFunctionCode) {
  return static_cast<abi::IHostExpressionNode *>(RURIR_CONTROL(TestHostNewNode)(nCode, nFunctionCode));
}
void AddHostNodeChild(abi::IHostExpressionNode *pNode, abi::IHostExpressionNode *pChild) {
  RURIR_CONTROL(TestHostNodeAddChild)(pNode, pChild);
}
void SetHostNodeRange(abi::IHostExpressionNode *pNode, int32_t nStart, int32_t nEnd) {
  RURIR_CONTROL(TestHostNodeSetRange)(pNode, nStart, nEnd);
}
void SetHostNodeColumn(abi::IHostExpressionNode *pNode, const char16_t *pszTable, const char16_t *pszColumn) {
  RURIR_CONTROL(TestHostNodeSetColumn)(pNode, pszTable, pszColumn);
}
// Takes the value as an untyped pointer, so nothing here checks that it points to a value; null is
// a case of its own and stands for the constant NULL.
void SetHostNodeConstant(abi::IHostExpressionNode *pNode, const void *pValue) {
  RURIR_CONTROL(TestHostNodeSetConstant)(pNode, pValue);
}
void SetHostNodeMarks(abi::IHostExpressionNode *pNode, bool bOuterJoinSide, char16_t chEscape) {
  RURIR_CONTROL(TestHostNodeSetMarks)(pNode, bOuterJoinSide ? 1 : 0, chEscape);
}
void SetHostNodeSubQuery(abi::IHostExpressionNode *pNode, abi::IHostQuery *pQuery) {
  RURIR_CONTROL(TestHostNodeSetSubQuery)(pNode, pQuery);
}
void SetHostClauseNode(abi::IHostQuery *pQuery, int32_t nKind, int32_t nIndex, abi::IHostExpressionNode *pNode) {
  RURIR_CONTROL(TestHostQuerySetClauseNode)(pQuery, nKind, nIndex, pNode);
}
abi::IHostQueryCondition *pNewHostCondition() {
  // One control makes both kinds of object: 1 asks for a condition, 0 for the other query object.
  // The cast to the interface must agree with that number.
  return static_cast<abi::IHostQueryCondition *>(RURIR_CONTROL(TestHostNewQueryObject)(1));
}
abi::IHostQueryObject *pNewHostQueryObject() {
  return static_cast<abi::IHostQueryObject *>(RURIR_CONTROL(TestHostNewQueryObject)(0));
}
// Passes the same 1 or 0 the object was made with. The pointer's type picks the right wrapper, so
// a test cannot mix up the kinds without a cast.
long nHostConditionRefCount(abi::IHostQueryCondition *p) { return RURIR_CONTROL(TestHostQueryObjectRefCount)(p, 1); }
long nHostQueryObjectRefCount(abi::IHostQueryObject *p) { return RURIR_CONTROL(TestHostQueryObjectRefCount)(p, 0); }
// The overloads turn the pointer's static type into the part kind the control is told. A further
// kind of part needs an overload with its own constant.
long nHostPartRefCount(abi::IHostQueryTable *p) {
  return RURIR_CONTROL(TestHostQueryPartRefCount)(p, kTestQueryPartTable);
}
long nHostPartRefCount(abi::IHostQueryColumn *p) {
  return RURIR_CONTROL(TestHostQueryPartRefCount)(p, kTestQueryPartColumn);
}
long nHostPartRefCount(abi::IHostQuerySortItem *p) {
  return RURIR_CONTROL(TestHostQueryPartRefCount)(p, kTestQueryPartSortItem);
}
long nHostPartRefCount(abi::IHostExpressionNode *p) {
  return RURIR_CONTROL(TestHostQueryPartRefCount)(p, kTestQueryPartNode);
}
long nLiveHostQueryObjects() { return RURIR_CONTROL(TestHostLiveQueryObjects)(); }
void SetHostLevelAnswer(uint32_t nLevel, bool bAnswers) {
  RURIR_CONTROL(TestHostSetLevelAnswer)(nLevel, bAnswers ? 1 : 0);
}
long nHostLevelQueries(int32_t *pnModule, int32_t *pnRequired) {
  return RURIR_CONTROL(TestHostLevelQueries)(pnModule, pnRequired);
}

CTestHostFile::CTestHostFile(int32_t nFileId, int32_t nContextId)
    : m_pFile(static_cast<abi::IHostFileObject *>(RURIR_CONTROL(TestHostNewFile)(nFileId, nContextId))) {}
// The object goes back through a control of the host that made it, not through a delete here. A
// pointer from get() is dead after this.
CTestHostFile::~CTestHostFile() { RURIR_CONTROL(TestHostDeleteFile)(m_pFile); }
// Changes the identifiers of the existing object, so pointers already taken from get() stay good
// and see the new ones.
void CTestHostFile::SetIds(int32_t nFileId, int32_t nContextId) {
  RURIR_CONTROL(TestHostFileSetIds)(m_pFile, nFileId, nContextId);
}
long nLiveHostFiles() { return RURIR_CONTROL(TestHostLiveFiles)(); }

CTestHostTranslator::CTestHostTranslator()
    : m_pTranslator(static_cast<abi::IHostCloneTranslator *>(RURIR_CONTROL(TestHostNewTranslator)())) {}
CTestHostTranslator::~CTestHostTranslator() { RURIR_CONTROL(TestHostDeleteTranslator)(m_pTranslator); }
// Adds one pair of identifiers and returns the translator, so pairs can be chained: Map(1,
// 11).Map(2, 12).
CTestHostTranslator &CTestHostTranslator::Map(int32_t nOldId, int32_t nNewId) {
  RURIR_CONTROL(TestHostTranslatorMap)(m_pTranslator, nOldId, nNewId);
  return *this;
}
long CTestHostTranslator::nCalls() const { return RURIR_CONTROL(TestHostTranslatorCalls)(m_pTranslator); }
long nLiveHostTranslators() { return RURIR_CONTROL(TestHostLiveTranslators)(); }

}  // namespace rurir::testing
