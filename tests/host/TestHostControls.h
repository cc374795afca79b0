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
// Blocks handed out (allocations and reallocations) since loading.
RURIR_TESTHOST_EXPORT long TestHostBlocksHandedOut(void);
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
// Numeric objects of the conversion proxy not yet released.
RURIR_TESTHOST_EXPORT long TestHostLiveNumerics(void);
// The next nCount numeric creations of the proxy answer null.
RURIR_TESTHOST_EXPORT void TestHostFailNumericCreations(int nCount);

// ---- The value evaluator (abi/ValueEvaluatorAbi.h, tests/host/TestHostEvaluator.cpp) ----
// The evaluator a test hands to the driver's slot 34.
RURIR_TESTHOST_EXPORT void *TestHostValueEvaluator(void);
// Texts holding the part are refused with an error (empty or null: none).
RURIR_TESTHOST_EXPORT void TestHostEvaluatorRefuse(const char16_t *pszPart);
// Calls of its ninth operation since the library was loaded (tests count the
// difference), and the text and host type it got last.
RURIR_TESTHOST_EXPORT long TestHostEvaluations(void);
RURIR_TESTHOST_EXPORT const char16_t *TestHostEvaluatorLastText(void);
RURIR_TESTHOST_EXPORT int TestHostEvaluatorLastHostType(void);
// Constants it built that are not yet destroyed.
RURIR_TESTHOST_EXPORT long TestHostLiveEvaluatedValues(void);

// Answer of the operator functions that have no body yet.
enum : int { kTestHostOperatorFailure = -1 };

// ---- Host connection descriptions (abi/HostCnxDesc.h) ----
// Texts of a description (each absent until set).
enum : int {
  kTestCnxDescUser = 0,
  kTestCnxDescPassword,
  kTestCnxDescDataSource,
  kTestCnxDescProvider,
  kTestCnxDescExtendedInfo,
  kTestCnxDescDatabase,
  kTestCnxDescConnectionName,
  kTestCnxDescTextCount,
};
// Numbers of a description, with their defaults: time-outs -1, cursor flags
// 0, option query 0, access mode 0, cache size -1, the answer of the database
// query 0.
enum : int {
  kTestCnxDescConnectionTimeout = 0,
  kTestCnxDescCommandTimeout,
  kTestCnxDescCursorFlags,
  kTestCnxDescOptionQuery,
  kTestCnxDescAccessMode,
  kTestCnxDescCacheSize,
  kTestCnxDescQueryAnswer,
  kTestCnxDescNumberCount,
};
// A new description answering interface version 3 or 4, count 1. It deletes
// itself when its count reaches 0.
RURIR_TESTHOST_EXPORT void *TestHostNewCnxDesc(int nVersion);
// Null makes the text absent.
RURIR_TESTHOST_EXPORT void TestHostCnxDescSetText(void *pDesc, int nText, const char16_t *pszText);
RURIR_TESTHOST_EXPORT void TestHostCnxDescSetNumber(void *pDesc, int nNumber, int64_t nValue);
RURIR_TESTHOST_EXPORT int TestHostCnxDescRefCount(void *pDesc);
// Calls of the cache-size slot (a version-3 host's table has no such slot).
RURIR_TESTHOST_EXPORT int TestHostCnxDescCacheSizeCalls(void *pDesc);
// The texts the database query got last (0 database, 1 data source); null
// when it got null or was never called.
RURIR_TESTHOST_EXPORT const char16_t *TestHostCnxDescLastQueryText(void *pDesc, int nWhich);
// Descriptions made and not yet deleted.
RURIR_TESTHOST_EXPORT long TestHostLiveCnxDescs(void);

// ---- Host item and file descriptions (abi/DescriptionAbi.h) ----
// A host item: interface version 8, dimension 1, count 1; deleted at 0.
RURIR_TESTHOST_EXPORT void *TestHostNewItemDesc(const char16_t *pszName, int32_t nType, int32_t nSize,
                                                uint16_t nKeyFlags);
// A host file description (interface 6), count 1, listing items by reference.
RURIR_TESTHOST_EXPORT void *TestHostNewTableDesc(const char16_t *pszName);
RURIR_TESTHOST_EXPORT void TestHostTableDescAddItem(void *pTable, void *pItem);
// Host items and file descriptions made and not yet deleted.
RURIR_TESTHOST_EXPORT long TestHostLiveDescriptions(void);

// ---- A text value of the host's own (tests/host/TestHostTextValue.cpp) ----
// Builds a host text value (type 16) in the bytes of a typed value (48 bytes,
// abi/Values.h); the module sets it through its table or destroys it, and
// copies it into a holder of its own through that holder's table.
RURIR_TESTHOST_EXPORT void TestHostMakeTextValue(void *pValue, const char16_t *pszText);
// The text of a host text value; null when the value's object is not one.
RURIR_TESTHOST_EXPORT const char16_t *TestHostTextValueText(const void *pValue);
// Host text values built and not destroyed, and the sets they took.
RURIR_TESTHOST_EXPORT long TestHostLiveTextValues(void);
RURIR_TESTHOST_EXPORT long TestHostTextValueSets(void);

// ---- Parsed queries (abi/HostQueryAbi.h, tests/host/TestHostQuery.cpp) ----
// A hand-built parse: no parser reads the text. Pointers are the abi tables
// (IHostQuery, IHostQueryTable, ...). A query is made with count 1 (given
// back through its operation 2) and holds one reference to each of its
// tables, columns and sort items; items and entries are its own. Texts given
// as null are empty.
RURIR_TESTHOST_EXPORT void *TestHostNewQuery(const char16_t *pszSqlText, int32_t nKind);
RURIR_TESTHOST_EXPORT long TestHostQueryRefCount(void *pQuery);
// Operation 12 answers null from now on.
RURIR_TESTHOST_EXPORT void TestHostQuerySetUnparsed(void *pQuery);
// Alias null: the name. pDesc (a file description, or null) is what
// operation 24 answers for the table, with a reference; the table keeps one.
RURIR_TESTHOST_EXPORT void *TestHostQueryAddTable(void *pQuery, const char16_t *pszName, const char16_t *pszAlias,
                                                  void *pDesc);
// A plain column of pTable (its name is the column's table name); column
// name null: the name. pDesc (an item description, or null) is what
// operation 22 answers, with a reference.
RURIR_TESTHOST_EXPORT void *TestHostQueryAddColumn(void *pQuery, void *pTable, const char16_t *pszName,
                                                   const char16_t *pszColumnName, void *pDesc);
// A computed column; it adopts the caller's reference to pNode (or null).
RURIR_TESTHOST_EXPORT void *TestHostQueryAddComputed(void *pQuery, const char16_t *pszName,
                                                     const char16_t *pszExpression, void *pNode);
// The item facts of a column (operations 23 to 29); all 0 until set.
RURIR_TESTHOST_EXPORT void TestHostColumnSetFacts(void *pColumn, int32_t nItemType, int32_t nHostType,
                                                  int32_t nSize, int32_t nKind, int32_t nSubKind,
                                                  int32_t nKeyFlags, int32_t bMemo);
// An expression node, count 1; a parent adopts its children's references.
RURIR_TESTHOST_EXPORT void *TestHostNewNode(int32_t nCode, int32_t nFunctionCode);
RURIR_TESTHOST_EXPORT void TestHostNodeAddChild(void *pNode, void *pChild);
// ---- The translation's node facts ----
// Range in the host text; a column reference's table (as written) and column;
// a constant's value (the caller's, kept alive while the node is read; null:
// NULL); outer-join side and LIKE escape.
RURIR_TESTHOST_EXPORT void TestHostNodeSetRange(void *pNode, int32_t nStart, int32_t nEnd);
RURIR_TESTHOST_EXPORT void TestHostNodeSetColumn(void *pNode, const char16_t *pszTable, const char16_t *pszColumn);
RURIR_TESTHOST_EXPORT void TestHostNodeSetConstant(void *pNode, const void *pValue);
RURIR_TESTHOST_EXPORT void TestHostNodeSetMarks(void *pNode, int32_t bOuterJoinSide, int32_t nEscape);
// The sub-query a ":" node answers (borrowed: the test keeps it alive).
RURIR_TESTHOST_EXPORT void TestHostNodeSetSubQuery(void *pNode, void *pQuery);
// The root node of a clause (query operation 40); adopts the reference.
RURIR_TESTHOST_EXPORT void TestHostQuerySetClauseNode(void *pQuery, int32_t nKind, int32_t nIndex, void *pNode);
RURIR_TESTHOST_EXPORT void *TestHostQueryAddSortItem(void *pQuery, int32_t nColumnIndex);
// panPositions: four positions (null: all -1).
RURIR_TESTHOST_EXPORT void *TestHostQueryAddItem(void *pQuery, const char16_t *pszText, int32_t nKind,
                                                 const char16_t *pszName, const char16_t *pszAlias,
                                                 const int32_t *panPositions, const char16_t *pszTable,
                                                 const char16_t *pszColumn, int32_t nFlags);
// An UPDATE assignment (bValue 0) or an INSERT value (1); adopts pNode.
RURIR_TESTHOST_EXPORT void *TestHostQueryAddEntry(void *pQuery, int32_t bValue, void *pColumn, void *pNode);
// Answers of operations 10, 14, 28 and 30 (all -1 until set).
RURIR_TESTHOST_EXPORT void TestHostQuerySetClauseEnds(void *pQuery, int32_t nWhere, int32_t nHaving,
                                                      int32_t nOrderBy, int32_t nGroupBy);
// One more clause of a kind for operation 34.
RURIR_TESTHOST_EXPORT void TestHostQueryAddClause(void *pQuery, int32_t nKind, int32_t nStart, int32_t nEnd);
RURIR_TESTHOST_EXPORT void TestHostQueryDeclareParam(void *pQuery, const char16_t *pszName, int32_t nHostType,
                                                     int32_t bOutputOnly);
// The type word of the value operation 37 stored last into the declared
// parameter (names without case); -1 when none was stored or no such name.
RURIR_TESTHOST_EXPORT int32_t TestHostQueryStoredParamType(void *pQuery, const char16_t *pszName);
// The integer stored last into the declared parameter (host types 2 to 9):
// 1 and the value, or 0 when none, NULL, or another type was stored.
RURIR_TESTHOST_EXPORT int32_t TestHostQueryStoredParamInteger(void *pQuery, const char16_t *pszName, int64_t *pnValue);
// Answers of operations 38 and 39.
RURIR_TESTHOST_EXPORT void TestHostQuerySetOptions(void *pQuery, int32_t bDeferred, int32_t bKeepsResultsApart);
// A condition object (bCondition 1) or second object (0), count 1.
RURIR_TESTHOST_EXPORT void *TestHostNewQueryObject(int32_t bCondition);
RURIR_TESTHOST_EXPORT long TestHostQueryObjectRefCount(void *pObject, int32_t bCondition);
// Operations 17 and 27 answer them; the query adopts the caller's references.
RURIR_TESTHOST_EXPORT void TestHostQuerySetObjects(void *pQuery, void *pCondition, void *pSecond);
// Operation 33 maps the name (without case); unknown names map to "".
RURIR_TESTHOST_EXPORT void TestHostQueryMapName(void *pQuery, const char16_t *pszName, const char16_t *pszMapped);
// Operation 23 answers pDesc for the name (the query keeps a reference).
RURIR_TESTHOST_EXPORT void TestHostQueryAddOtherTable(void *pQuery, const char16_t *pszName, void *pDesc);
// Operation 7, 10, 14, 22, 23, 24, 28, 30 or 33 to 39 throws from now on
// (0: none).
RURIR_TESTHOST_EXPORT void TestHostQueryThrowIn(void *pQuery, int32_t nOperation);
// Calls of one of those operations so far.
RURIR_TESTHOST_EXPORT long TestHostQueryCalls(void *pQuery, int32_t nOperation);
enum : int32_t { kTestQueryPartTable = 1, kTestQueryPartColumn, kTestQueryPartSortItem, kTestQueryPartNode };
RURIR_TESTHOST_EXPORT long TestHostQueryPartRefCount(void *pPart, int32_t nWhat);
// Query objects of every kind made and not yet deleted.
RURIR_TESTHOST_EXPORT long TestHostLiveQueryObjects(void);
// The level check of the query and condition objects: they write nLevel and
// answer bAnswer (default 38 and 1; TestHostReset restores them).
RURIR_TESTHOST_EXPORT void TestHostSetLevelAnswer(uint32_t nLevel, int32_t bAnswer);
// Level checks put to them since the library was loaded (tests count the
// difference), and the module number and level of the last one.
RURIR_TESTHOST_EXPORT long TestHostLevelQueries(int32_t *pnModule, int32_t *pnRequired);

// ---- Host file objects and the clone translator (abi/HostServices.h, tests/host/TestHostFiles.cpp) ----
// A file object answering the two identifiers (slots 9 and 8); the test
// deletes it (the module never does).
RURIR_TESTHOST_EXPORT void *TestHostNewFile(int32_t nFileId, int32_t nContextId);
RURIR_TESTHOST_EXPORT void TestHostFileSetIds(void *pFile, int32_t nFileId, int32_t nContextId);
RURIR_TESTHOST_EXPORT void TestHostDeleteFile(void *pFile);
RURIR_TESTHOST_EXPORT long TestHostLiveFiles(void);
// A translator that refuses every context identifier until mapped; the test
// deletes it.
RURIR_TESTHOST_EXPORT void *TestHostNewTranslator(void);
RURIR_TESTHOST_EXPORT void TestHostTranslatorMap(void *pTranslator, int32_t nOldId, int32_t nNewId);
// Calls of its translation so far.
RURIR_TESTHOST_EXPORT long TestHostTranslatorCalls(void *pTranslator);
RURIR_TESTHOST_EXPORT void TestHostDeleteTranslator(void *pTranslator);
RURIR_TESTHOST_EXPORT long TestHostLiveTranslators(void);
