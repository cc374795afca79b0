// CStatementText: the SQL text of one statement while it is built, with its
// parameters at their positions, its select list and parameter bindings, and
// the working text made from them for the connection's dialect (each
// parameter written as a literal here, as a marker in a driver's subclass).
// Also the statement token of a translated host query. Not the rewritings
// themselves (StatementRewrite.h) nor the statement that runs the text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DualText.h"
#include "foundation/DynArray.h"
#include "foundation/ErrorStatus.h"
#include "foundation/ModuleAllocated.h"
#include "foundation/RefCount.h"
#include "foundation/RefPtr.h"
#include "foundation/TString.h"
#include "sqlaccess/BoundColumn.h"
#include "sqlaccess/DriverServices.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/StatementParam.h"
#include "sqlaccess/StatementRewrite.h"

namespace rurir {

class CCnx;
class CColumnValue;
class CItemFlagMap;
class CItemValueBase;
class CQueryDesc;
class CRecord;
class CSharedString;
class CTypedValue;

// Whether an ORDER BY item of the host's text (ending at nItemEnd) sorts
// descending (StatementTextTranslate.cpp).
bool bHostItemSortsDescending(const char16_t *p, int n, int nItemEnd);

// Internal-error places of the statement text (unit 10, kStatementTextUnit;
// 6 and 11 are in StatementRewrite.h).
enum : uint32_t {
  kPlaceSelfAlias = 1,
  kPlaceMarkerWithoutSuffix = 2,
  kPlaceDeclaredParamMissing = 3,
  kPlaceUnknownMarker = 4,
  kPlaceUnsupportedNode = 7,
  kPlaceItemFlagMapAlloc = 10,
  kPlaceAppendBoundText = 12,
  kPlaceTokenWithoutRenderer = 13,
  kPlaceItemFlagMapWaits = 14,
  kPlaceFileLoadFailed = 15,
  kPlaceValueUnreadable = 16,
};
// Error identifiers raised here.
enum : int32_t {
  kErrorSelfAlias = 32,
  kErrorMarkerWithoutSuffix = 38,
  kErrorDeclaredParamMissing = 40,
  kErrorUnsupportedNode = 48,
};

// Statement kinds.
enum : int32_t {
  kStatementNone = 0,
  kStatementSelect = 1,
  kStatementUpdate = 2,
  kStatementInsert = 3,
  kStatementDelete = 4,
  kStatementKind6 = 6,
  kStatementOther = 8,
  kStatementKind9 = 9,
  kStatementAssignment = 10,
};

// Options of bSetRawText.
enum : int32_t {
  kRawOption1 = 1,
  kRawModeOption = 4,
  kRawSkipNamedScan = 0x20,
  kRawSkipDeclaredCheck = 0x200,
};

// Token kinds (the clause kinds of a translated query).
enum : int32_t {
  kTokenSelectList = 1,
  kTokenTable = 2,
  kTokenWhere = 3,
  kTokenGroupBy = 4,
  kTokenHaving = 5,
  kTokenOrderBy = 6,
  kTokenValues = 7,
  kTokenJoin = 8,
  kTokenNamedParam = 9,
  kTokenTarget = 10,
};

// One clause of a translated host query; positions are in the host's text.
class CStatementToken : public CRefObject, public CModuleAllocated {
 public:
  CStatementToken(int32_t nKind, int32_t nStart, int32_t nEnd, const char16_t *pszText = nullptr);
  ~CStatementToken() override;

  int32_t nGetKind() const { return m_nKind; }
  int32_t nGetStart() const { return m_nStart; }
  int32_t nGetEnd() const { return m_nEnd; }
  const char16_t *pszGetText() const { return m_sText.pszGet(); }

 private:
  int32_t m_nKind;
  int32_t m_nStart;
  int32_t m_nEnd;
  CTString m_sText;
};
using CStatementTokenList = CRefPtrList<CStatementToken>;

// Appends a rendered value (a literal, a marker) to a working text: when the
// text ends with "-" and the value begins with "-", a blank goes between,
// so that a negative number never becomes a "--" comment.
void AppendSpliced(CDualText &working, const CDualText &value);
void AppendSplicedWide(CDualText &working, const char16_t *pText, int n);

// Keeps a fresh counted entry (count 0) in the list with one reference; an
// entry that cannot be stored is deleted. False when none was made or kept.
template <class List, class T>
bool bKeepNewEntry(List &list, T *pEntry) {
  if (pEntry == nullptr) return false;
  if (list.AppendAddRef(pEntry)) return true;
  delete pEntry;
  return false;
}

class CStatementText : public CRefObject, public CModuleAllocated {
 public:
  explicit CStatementText(CCnx *pCnx);
  // For clones: no connection until bCopyFrom.
  CStatementText();
  ~CStatementText() override;

  // ---- Virtual frame, in slot order behind the root's two ----
  virtual int32_t nReserved2() { return 1; }
  // Both forms of the text are empty.
  virtual bool bIsEmpty();
  virtual int nGetParamCount();
  // Empties select list, bindings, text, working text and dump; releases the
  // parameters unless bKeepParams; row limit and offset -1. Answers -1.
  virtual int32_t nReset(bool bKeepParams);
  // Appends the other's text and parameters (positions shifted by the
  // current length; cloned when bCloneParams, else shared parameters get
  // shifted copies) and its select list. A text with bindings (an expanded
  // one) is refused: error 12 at 10.12.
  virtual bool bAppendStatement(CStatementText &other, bool bCloneParams, CErrorStatus *pStatus);
  // A parameter at the current end of the text (the driver's parameter
  // factory), with its index, flags, item, name, direction and escape.
  virtual bool bAddParam(CColumnValue *pBuffer, int32_t nIndex, uint32_t nFlags, CItemValueBase *pItem,
                         const char16_t *pszName, int32_t nDirection, char16_t chEscape, CErrorStatus *pStatus);
  // Every item of the record that accepts the item mode; the select text of
  // one item ("," between) and its select-list entry.
  virtual bool bAddSelectItems(CRecord &record, bool bUnqualified, CErrorStatus *pStatus);
  virtual bool bAddSelectItem(CItemValueBase *pItem, bool bUnqualified, CErrorStatus *pStatus);
  // The qualified column as the connection's date expression.
  virtual bool bAppendDateExpression(abi::IHostColumnDesc *pColumn, const char16_t *pszTable,
                                     const char16_t *pszColumn, CDualText &out, CErrorStatus *pStatus);
  // Whether a column of the type compared by the operator in the clause
  // must be written as a date expression (pNode: the host's node, unread).
  virtual bool bNeedsDateExpression(int32_t nClause, int32_t nColumnType, int32_t nOperator, void *pNode);
  // The parameter's value at the end of the working text. nSourceType and
  // nSqlType: the parameter's value types (bGetValueType).
  virtual bool bAppendValue(CStatementParam &param, int32_t nSourceType, int32_t nSqlType, CErrorStatus *pStatus);
  // Renders one parameter during the expansion (file load, LIKE or value).
  virtual bool bAppendParamValue(CStatementParam &param, int32_t nMode, CErrorStatus *pStatus);
  // A LIKE operand: the pattern made from the value, then bAppendPattern.
  virtual bool bAppendLikeValue(CStatementParam &param, int32_t nSourceType, int32_t nSqlType, int &nPosition,
                                CErrorStatus *pStatus);
  // The whole text of a procedure call; false here.
  virtual bool bBuildProcedureCall(CQueryDesc *pQueryDesc, const CStatementTokenList &tokens,
                                   CErrorStatus *pStatus);
  virtual void Reserved17() {}
  // A pattern value as a literal with its ESCAPE clause. nPosition: in the
  // host text, where an ESCAPE clause of its own may follow.
  virtual bool bAppendPattern(CStatementParam &param, const CTypedValue &pattern, int32_t nColumnType,
                              int32_t nSize, int &nPosition, CErrorStatus *pStatus);
  virtual bool bAppendEscapeClause(CStatementParam &param, const char16_t *pszPattern, int &nPosition);
  // Clone protocol.
  virtual bool bCopyFrom(const CStatementText &source, void *pCloneMap);
  virtual CStatementText *pClone(void *pCloneMap);
  // The renderers of translated clauses (pNode, pItem: the host's objects).
  virtual void AppendColumn(CQueryDesc *pQueryDesc, void *pNode, const char16_t *pszQualifier, int32_t nClause,
                            CDualText &out);
  virtual void BuildColumnName(int32_t nPosition, const char16_t *pszHostText, CQueryDesc *pQueryDesc, void *pItem,
                               CDualText &out, bool bQualify);
  virtual bool bAppendExpression(CQueryDesc *pQueryDesc, void *pNode, int32_t nClause, int &nPosition,
                                 CDualText &out, CErrorStatus *pStatus);
  virtual int32_t nBeforeOperands(void *pNode) { return 1; }
  // The WHERE condition of a query description (a filter's sub-query
  // condition) translated at the end of the text, in parentheses, its
  // constants as parameters. bWritten false: the query has no condition and
  // nothing was written.
  bool bAppendQueryCondition(CQueryDesc *pQueryDesc, bool &bWritten, CErrorStatus *pStatus);
  // 0: the argument is rendered.
  virtual int32_t nSkipFunctionArgument(void *pNode, int nArgument) { return 0; }
  virtual void AroundFunctionCall(void *pNode) {}
  virtual bool bAppendComparedValue(CQueryDesc *pQueryDesc, void *pNode, void *pValueNode, int32_t nClause,
                                    CStatementParam *pParam, int32_t nColumnType, CErrorStatus *pStatus);
  virtual int32_t nMapFunctionName(CQueryDesc *pQueryDesc, void *pNode, CTString &sName);
  // The named-parameter marker ends ("{" and "}" here), 0-terminated and cut
  // to the buffer (nSize units, terminator included).
  virtual void GetParamPrefix(char16_t *pBuffer, int nSize);
  virtual void GetParamSuffix(char16_t *pBuffer, int nSize);
  // A hook for table names: the name unchanged.
  virtual void MapName(const char16_t *pszName, CTString &sOut);
  // The value check is on, and not (clause 1, option bit 1 and a SELECT).
  virtual bool bIsValueCheckEnabled(CQueryDesc *pQueryDesc, void *pNode, void *pValueNode, int32_t nClause);

  // ---- Building the text (every change empties working text, bindings
  // ---- and dump) ----
  void SetStatementKind(int32_t nHostCode);
  int32_t nGetStatementKind() const { return m_nStatementKind; }
  // n -1: the text's own length. In raw mode with an expansion the text
  // also goes to the working text (bound parameters stay valid).
  void AppendText(const char16_t *pText, int n = -1);
  void AppendDual(const CDualText &text);
  void PrependText(const char16_t *pszText);
  // Cuts the text at the position and releases the parameters at or after
  // it (nFirstIndex >= 0: those from that index on instead).
  void TrimParams(int nPosition, int nFirstIndex = -1);
  const CDualText &GetText() const { return m_text; }
  const char16_t *pszGetText() const { return m_text.pszGetWide(); }
  CStatementParam *pGetParam(int i) const;
  // A named parameter by exact name, or null.
  CStatementParam *pFindNamedParam(const char16_t *pszName) const;
  // A value buffer for the host value (the driver's factory), then bAddParam;
  // the new parameter, or null.
  CStatementParam *pAddValueParam(const CTypedValue &value, int32_t nIndex, uint32_t nFlags, CItemValueBase *pItem,
                                  int32_t nDirection, CErrorStatus *pStatus);

  // ---- Expansion ----
  // The working text (expanded when empty); null on failure, when the
  // working text and the bindings are those held before the call.
  const char16_t *pszGetExpandedText(CErrorStatus *pStatus);
  const char16_t *pszGetExpandedText0(CErrorStatus *pStatus);
  const CDualText *pGetExpanded(int32_t nMode, CErrorStatus *pStatus);
  bool bExpand(int32_t nMode, CErrorStatus *pStatus);
  const CDualText &GetWorkingText() const { return m_working; }
  // Drops the working text, its bindings and the dump.
  void Invalidate();

  // ---- Host queries ----
  bool bSetRawText(CQueryDesc *pQueryDesc, CStatementText *pFilter, int32_t nOptions, const char16_t *pszExtra,
                   CErrorStatus *pStatus);
  bool bTranslate(CQueryDesc *pQueryDesc, CStatementText *pFilter, int32_t nOptions, CErrorStatus *pStatus);
  bool bAdaptNamedParams(CErrorStatus *pStatus);
  // One named parameter's value to the type the host declared for its name.
  bool bAdaptNamedParam(CStatementParam &param, CErrorStatus *pStatus);
  bool bAppendRemainder();
  CQueryDesc *pGetQueryDesc() const { return m_pQueryDesc.get(); }
  // The ORDER BY of a raw text that the text left to the framework's own
  // order (empty when none was cut): for a read that writes no key order.
  const char16_t *pszGetHostOrderBy() const { return m_sHostOrderBy.pszGet(); }
  // A parsed query the caller wraps in brackets: its top-level ORDER BY
  // stays out of them (a derived table may not sort without TOP or OFFSET)
  // unless it chooses the rows. Read by the next bSetRawText.
  void SetWrappedQuery(bool bWrapped) { m_bWrappedQuery = bWrapped ? 1 : 0; }
  // The host's order for outside the brackets, named by the result's
  // columns (ordinals where the connection writes them); empty when the
  // query has no order the result's columns can carry.
  const char16_t *pszGetOuterOrderBy() const { return m_sOuterOrderBy.pszGet(); }
  // A write on a query's table names columns by that table, not by the
  // query's aliases; the filters written into the text follow it.
  void SetColumnsByTable(bool bByTable) { m_bColumnsByTable = bByTable ? 1 : 0; }
  bool bColumnsByTable() const { return m_bColumnsByTable != 0; }

  // ---- Select list, bindings, dump ----
  bool bSelectCount(CErrorStatus *pStatus);
  bool bAppendCount(CColumnValue *pBuffer);
  bool bAddSelectEntry(CItemValueBase *pItem);
  bool bAddCountEntry(CColumnValue *pBuffer);
  // A binding numbered one more than the current count; -1 when it cannot
  // be stored.
  int nAddParamBinding(CStatementParam *pParam);
  int nGetSelectCount() const { return m_selectList.nGetCount(); }
  CBoundColumn *pGetSelectEntry(int i) const { return m_selectList.pPtrAt(i); }
  int nGetBindingCount() const { return m_bindings.nGetCount(); }
  CBoundParam *pGetBinding(int i) const { return m_bindings.pPtrAt(i); }
  // The statement and its parameters for error texts (cached until the next
  // change).
  const CDualText &Dump();
  // A text searched literally with LIKE, into out.
  bool bEscapeForLike(CSharedString &out, const char16_t *pText, int n, CErrorStatus *pStatus);

  // ---- Item flag map ----
  CItemFlagMap *pGetItemFlagMap() const { return m_pItemFlagMap; }
  bool bCreateItemFlagMap(CErrorStatus *pStatus);

  // ---- Fields ----
  CCnx *pGetCnx() const { return m_pclCnx.get(); }
  bool bIsRawMode() const { return m_bRawMode != 0; }
  int32_t nGetOptions() const { return m_nOptions; }
  void SetOptions(int32_t n) { m_nOptions = n; }
  bool bGetValueCheck() const { return m_bValueCheck != 0; }
  void SetValueCheck(bool b) { m_bValueCheck = b ? 1 : 0; }
  const CDualText &GetExtraSelect() const { return m_extraSelect; }
  void AppendExtraSelect(const char16_t *pszText);
  bool bIsReverseOrder() const { return m_bReverseOrder != 0; }
  void SetReverseOrder(bool b) { m_bReverseOrder = b ? 1 : 0; }
  int32_t nGetItemMode() const { return m_nItemMode; }
  void SetItemMode(int32_t n) { m_nItemMode = n; }
  int64_t nGetRowLimit() const { return m_nRowLimit; }
  int64_t nGetRowOffset() const { return m_nRowOffset; }
  void SetRowLimit(int64_t nLimit, int64_t nOffset);

 protected:
  // The working text a subclass's renderers append to.
  CDualText &WorkingText() { return m_working; }
  // Texts on the connection's storage and host code pages.
  int32_t nStorageCodePage() const;
  int32_t nOutputCodePage() const;
  // The text's length in storage units.
  int nGetTextLength() const { return m_text.nGetLength(); }
  // Releases bindings from n on.
  void DropBindingsFrom(int n);
  // The host text of the query description, with its length.
  const char16_t *pszGetHostText(int *pnLength) const;
  // A storage position of the text as an index of its UTF-16 form.
  int nWideIndexOf(int nStoragePosition) const;
  // bSetRawText without taking back what a failure wrote.
  bool bSetRawTextOrKeep(CQueryDesc *pQueryDesc, CStatementText *pFilter, int32_t nOptions, const char16_t *pszExtra,
                         CErrorStatus *pStatus);
  // The translation; found receives the names of the named markers.
  bool bTranslateInto(CQueryDesc *pQueryDesc, CStatementText *pFilter, int32_t nOptions,
                      std::vector<std::u16string> &found, CErrorStatus *pStatus);
  // The parameter of a named marker at the current end of the text: one of
  // the statement's of that name not yet placed, else one more sharing its
  // value, else a new one of the host's declared type (error 12 at 10.4
  // when the host declared none). Throws std::bad_alloc.
  bool bPlaceNamedParam(const char16_t *pszName, std::vector<CStatementParam *> &placed, CErrorStatus *pStatus);
  void SortParamsByPosition();
  // The host's order behind the brackets of a wrapped query
  // (m_sOuterOrderBy); throws std::bad_alloc.
  bool bBuildOuterOrderBy(CQueryDesc &query);
  // The same for a raw text, from the ORDER BY it cut (m_sHostOrderBy);
  // throws std::bad_alloc.
  void BuildRawOuterOrderBy();
  void CopyOrThrow(const CStatementText &source, void *pCloneMap);
  // Whether the text holds "limit" in any case (no LIMIT to convert else).
  bool bTextMayHoldLimit() const;
  // Error 8 at 10.13: a clause whose renderer is not there.
  void RaiseMissingRenderer(CErrorStatus *pStatus) const;
  // A ":" node: its query translated at the end of the text through a
  // description made for it; the outer translation's state is kept.
  bool bAppendSubQuery(CQueryDesc *pQueryDesc, void *pNode, CErrorStatus *pStatus);
  // One clause token of a translation (StatementTextTranslate.cpp): the host
  // text from nCopied is written again up to the token's end, which nCopied
  // then holds. nIndex: the token's rank among those of its kind.
  bool bRenderToken(CQueryDesc *pQueryDesc, const CStatementToken &token, int32_t nIndex, CStatementText *pFilter,
                    int &nCopied, CErrorStatus *pStatus);
  friend class CClauseWriter;
  // A text constant of a LIKE or a concatenation typed narrow or wide by the
  // connection's dialect and storage code page (chFirst: its first
  // character in the host text).
  bool bTypeOperand(CStatementParam &param, char16_t chFirst, CErrorStatus *pStatus);

  CnxThroughDriverPtr m_pclCnx;
  int32_t m_bRawMode = 0;
  int32_t m_nStatementKind = kStatementNone;
  QueryDescPtr m_pQueryDesc;
  CDualText m_text;
  CRefPtrList<CStatementParam> m_params{50};
  int32_t m_bValueCheck = 1;
  int32_t m_nOptions = 0;
  CDualText m_extraSelect;
  int32_t m_bReverseOrder = 0;
  int32_t m_nItemMode = 3;
  CRefPtrList<CBoundColumn> m_selectList{50};
  CRefPtrList<CBoundParam> m_bindings{50};
  int64_t m_nRowLimit = -1;
  int64_t m_nRowOffset = -1;
  CDualText m_working;
  CDualText m_dump;
  CItemFlagMap *m_pItemFlagMap = nullptr;  // owned
  // Host-text position the translation copied up to.
  int m_nHostCopied = 0;
  CTString m_sHostOrderBy;
  int32_t m_bWrappedQuery = 0;
  CTString m_sOuterOrderBy;
  int32_t m_bColumnsByTable = 0;
  // Scratch of bAppendValue, kept for its room.
  CDualText m_literal;
  // The select item being written (an alias referring to it is refused).
  abi::IHostQueryColumn *m_pRenderedItem = nullptr;
  // Set while the operands of a comparison or LIKE are written: its node,
  // code and the compared column's type and size.
  abi::IHostExpressionNode *m_pCompareNode = nullptr;
  int32_t m_nCompareCode = 0;
  int32_t m_nCompareType = 0;
  int32_t m_nCompareSize = 0;
  // AppendColumn cannot answer a failure: it is kept here for its caller.
  int32_t m_bColumnFailed = 0;
  CErrorStatus *m_pColumnStatus = nullptr;
  // The written ORDER BY ends on the query's row-identifying column.
  int32_t m_bOrderEndsUnique = 0;

 public:
  bool bOrderEndsOnUniqueColumn() const { return m_bOrderEndsUnique != 0; }
};

using StatementTextPtr = RefPtr<CStatementText>;

}  // namespace rurir
