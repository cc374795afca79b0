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
#include "abi/HostQueryAbi.h"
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
// Its text, or null when the value holds no host text value: a value copied
// into the holder (a column read, an assignment) replaces the host's object
// by the module's own, which is then read through its table and destroyed by
// ~CTypedValue (it holds a host block).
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

// ---- The test host's parsed queries (tests/host/TestHostQuery.cpp) ----
// The item facts of a query column, as a table description built from the
// query reads them.
struct HostColumnFacts {
  int32_t nItemType = 0;
  int32_t nHostType = 0;
  int32_t nSize = 0;
  int32_t nKind = 0;
  int32_t nSubKind = 0;
  int32_t nKeyFlags = 0;
  int32_t bMemo = 0;
};
// A query item's fields, in the order of its operations.
struct HostQueryItemFields {
  const char16_t *pszText = u"";
  int32_t nKind = 0;
  const char16_t *pszName = u"";
  const char16_t *pszAlias = u"";
  int32_t anPositions[4] = {-1, -1, -1, -1};
  const char16_t *pszTableName = u"";
  const char16_t *pszColumnName = u"";
  int32_t nFlags = 0;
};
// One hand-built query holding one reference of its own, given back at
// destruction. Parts answered are the query's (borrowed); setters chain.
class CTestQuery {
 public:
  explicit CTestQuery(const char16_t *pszSqlText, int32_t nKind = abi::kHostQuerySelect);
  ~CTestQuery();
  CTestQuery(const CTestQuery &) = delete;
  CTestQuery &operator=(const CTestQuery &) = delete;

  abi::IHostQuery *get() const { return m_pQuery; }
  long nRefCount() const;
  // Alias null: none; pDesc: what operation 24 answers (the table keeps a reference).
  abi::IHostQueryTable *Table(const char16_t *pszName, const char16_t *pszAlias = nullptr,
                              abi::IHostTableDesc *pDesc = nullptr);
  // pDesc: what operation 22 answers (the column keeps a reference).
  abi::IHostQueryColumn *Column(abi::IHostQueryTable *pTable, const char16_t *pszName,
                                abi::IHostColumnDesc *pDesc = nullptr, const char16_t *pszColumnName = nullptr);
  // Adopts the caller's reference to pNode.
  abi::IHostQueryColumn *Computed(const char16_t *pszName, const char16_t *pszExpression,
                                  abi::IHostExpressionNode *pNode);
  abi::IHostQuerySortItem *SortItem(int32_t nColumnIndex);
  abi::IHostQueryItem *Item(const HostQueryItemFields &fields);
  // Adopt the caller's reference to pNode.
  abi::IHostQueryEntry *Assignment(abi::IHostQueryColumn *pColumn, abi::IHostExpressionNode *pNode);
  abi::IHostQueryEntry *Value(abi::IHostQueryColumn *pColumn, abi::IHostExpressionNode *pNode);
  CTestQuery &Unparsed();
  CTestQuery &ClauseEnds(int32_t nWhere, int32_t nHaving, int32_t nOrderBy, int32_t nGroupBy);
  CTestQuery &Clause(int32_t nKind, int32_t nStart, int32_t nEnd);
  CTestQuery &DeclareParam(const char16_t *pszName, int32_t nHostType, bool bOutputOnly = false);
  CTestQuery &Options(bool bDeferred, bool bKeepsResultsApart);
  // The query adopts the caller's references.
  CTestQuery &Objects(abi::IHostQueryCondition *pCondition, abi::IHostQueryObject *pSecond);
  CTestQuery &MapName(const char16_t *pszName, const char16_t *pszMapped);
  CTestQuery &OtherTable(const char16_t *pszName, abi::IHostTableDesc *pDesc);
  CTestQuery &ThrowIn(int32_t nOperation);
  long nCalls(int32_t nOperation) const;
  int32_t nStoredParamType(const char16_t *pszName) const;

 private:
  abi::IHostQuery *m_pQuery;
};
void SetHostColumnFacts(abi::IHostQueryColumn *pColumn, const HostColumnFacts &facts);
// Count 1; a parent adopts its children's references.
abi::IHostExpressionNode *pNewHostNode(int32_t nCode, int32_t nFunctionCode = 0);
void AddHostNodeChild(abi::IHostExpressionNode *pNode, abi::IHostExpressionNode *pChild);
// ---- The translation's node facts ----
void SetHostNodeRange(abi::IHostExpressionNode *pNode, int32_t nStart, int32_t nEnd);
void SetHostNodeColumn(abi::IHostExpressionNode *pNode, const char16_t *pszTable, const char16_t *pszColumn);
// The value stays the caller's; null: the constant NULL.
void SetHostNodeConstant(abi::IHostExpressionNode *pNode, const void *pValue);
void SetHostNodeMarks(abi::IHostExpressionNode *pNode, bool bOuterJoinSide, char16_t chEscape);
// The sub-query of a ":" node, borrowed: the test keeps it alive.
void SetHostNodeSubQuery(abi::IHostExpressionNode *pNode, abi::IHostQuery *pQuery);
// The clause's root node; the query adopts the reference.
void SetHostClauseNode(abi::IHostQuery *pQuery, int32_t nKind, int32_t nIndex, abi::IHostExpressionNode *pNode);
abi::IHostQueryCondition *pNewHostCondition();
abi::IHostQueryObject *pNewHostQueryObject();
long nHostConditionRefCount(abi::IHostQueryCondition *p);
long nHostQueryObjectRefCount(abi::IHostQueryObject *p);
long nHostPartRefCount(abi::IHostQueryTable *p);
long nHostPartRefCount(abi::IHostQueryColumn *p);
long nHostPartRefCount(abi::IHostQuerySortItem *p);
long nHostPartRefCount(abi::IHostExpressionNode *p);
long nLiveHostQueryObjects();
// What the query and condition objects answer to the module's level check
// (ResetTestHost restores 38, answered), and the checks put to them so far
// with the module number and level of the last one.
void SetHostLevelAnswer(uint32_t nLevel, bool bAnswers = true);
long nHostLevelQueries(int32_t *pnModule = nullptr, int32_t *pnRequired = nullptr);

// ---- The test host's file objects and clone translator (tests/host/TestHostFiles.cpp) ----
// One host file object, deleted at destruction.
class CTestHostFile {
 public:
  CTestHostFile(int32_t nFileId, int32_t nContextId);
  ~CTestHostFile();
  CTestHostFile(const CTestHostFile &) = delete;
  CTestHostFile &operator=(const CTestHostFile &) = delete;

  abi::IHostFileObject *get() const { return m_pFile; }
  void SetIds(int32_t nFileId, int32_t nContextId);

 private:
  abi::IHostFileObject *m_pFile;
};
long nLiveHostFiles();
// One translator that refuses every context identifier not mapped; deleted
// at destruction.
class CTestHostTranslator {
 public:
  CTestHostTranslator();
  ~CTestHostTranslator();
  CTestHostTranslator(const CTestHostTranslator &) = delete;
  CTestHostTranslator &operator=(const CTestHostTranslator &) = delete;

  abi::IHostCloneTranslator *get() const { return m_pTranslator; }
  CTestHostTranslator &Map(int32_t nOldId, int32_t nNewId);
  long nCalls() const;

 private:
  abi::IHostCloneTranslator *m_pTranslator;
};
long nLiveHostTranslators();

}  // namespace rurir::testing
