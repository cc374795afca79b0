/*
 * Turns parameters into statement text, each as a "?" with an entry in the binding list or as a
 * literal spliced in place. Markers and bindings are matched by order alone, so the marker paths
 * add the binding first and write the "?" only when that worked. Plain values come in through
 * bAppendValue, LIKE patterns through bAppendPattern, which binds a private copy and then lets the
 * base add the ESCAPE clause. BuildProcedureCall instead writes an empty frame around the name
 * found by bIsProcedureCall and records in each parameter where it belongs.
 */
#include "sqlserver/StatementTextSQLServer.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <new>

#include "foundation/CloneMap.h"
#include "foundation/TString.h"
#include "foundation/TextUtils.h"
#include "platform/WideLength.h"
#include "sqlaccess/Cnx.h"
#include "sqlaccess/ColumnDesc.h"
#include "sqlaccess/CopyProtocol.h"
#include "sqlaccess/QueryDesc.h"
#include "sqlaccess/StatementRewrite.h"
#include "sqlaccess/StatementSQL.h"
#include "sqlserver/HostTypeClasses.h"
#include "sqlserver/OdbcTypeMaps.h"
#include "values/ColumnValue.h"

namespace rurir {

namespace {

IEPlace Place(uint32_t nPlace) { return IEPlace{kStatementTextUnit, nPlace}; }

// The ODBC types whose values travel as bound parameters: texts (quoting,
// code pages) and binary values (size).
bool bIsBoundSqlType(int32_t n) {
  // The value 0, a host type with no ODBC mapping, also lands in the default branch; bAppendValue
  // then decides by the host type.
  switch (n) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return true;
    default:
      return false;
  }
}

bool bIsDateTimeHostType(int n) {
  return n == kHostDate || n == kHostTime || n == kHostDateTime || n == kHostDateNarrow || n == kHostTimeNarrow;
}

// The parameter's item reads a datetime2 column: its literal goes without
// the ODBC escape, which would cut it to datetime's precision.
bool bIsDateTime2Source(const CStatementParam &param) {
  // Any missing link, be it the item, its source column or the type name, answers false and leaves
  // the usual literal form in force.
  CItemValueBase *pItem = param.pGetItem();
  abi::IHostColumnDesc *pSource = pItem ? pItem->pGetSourceColumn() : nullptr;
  const char16_t *psz = pSource ? pSource->pszGetSqlTypeName() : nullptr;
  if (!psz) return false;
  const char16_t *pszWanted = u"datetime2";
  // Only nine units are compared, so "DateTime2(7)" matches too. The shorter "datetime" fails at
  // its terminator, index 8, before anything behind it is read.
  for (int i = 0; i < 9; ++i) {
    char16_t c = psz[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != pszWanted[i]) return false;
  }
  return true;
}

// The host's conversion error for a value with no form here; false.
bool bRefuseValue(CErrorStatus *pStatus, CCnx *pCnx, int nCode, int nType, int nTarget) {
  // The answer is false in every case, so a caller can report and leave in one statement.
  CErrorStatus::AddHostError(pStatus, static_cast<uintptr_t>(nCode), static_cast<uintptr_t>(nType),
                             static_cast<uintptr_t>(nTarget), Place(kPlaceNoSqlServerForm), pCnx, nullptr, nullptr);
  return false;
}

// A name without its "@" prefix.
const char16_t *pszBareName(const char16_t *psz) {
  // Null reads as an empty name, so tokens and parameters without one can still be compared. Just
  // one "@" goes: "@id" and "id" become equal, "@@id" becomes "@id".
  if (!psz) return u"";
  return psz[0] == u'@' ? psz + 1 : psz;
}

// The 0-terminated text cut to nSize units, terminator included.
void CopyCut(char16_t *pBuffer, int nSize, const char16_t *pszText) {
  if (!pBuffer || nSize <= 0) return;
  // Stopping at nSize - 1 keeps room for the terminator: "@" fits a buffer of 2, while a buffer of
  // 1 receives the empty text. pszText must not be null.
  int i = 0;
  for (; i < nSize - 1 && pszText[i]; ++i) pBuffer[i] = pszText[i];
  pBuffer[i] = 0;
}

// Words that begin a T-SQL statement or batch, never a procedure's name
// (T-SQL reserves them, so a procedure of that name is always bracketed).
constexpr const char16_t *kapszStatementWords[] = {
    u"select",     u"insert",     u"update",   u"delete",     u"create",   u"drop",     u"execute",
    u"set",        u"declare",    u"exec",     u"if",         u"while",    u"print",    u"return",
    u"raiserror",  u"waitfor",    u"with",     u"merge",      u"fetch",    u"alter",    u"begin",
    u"break",      u"checkpoint", u"close",    u"commit",     u"continue", u"dbcc",     u"deallocate",
    u"deny",       u"else",       u"end",      u"goto",       u"grant",    u"kill",     u"open",
    u"readtext",   u"reconfigure", u"backup",  u"restore",    u"revert",   u"revoke",   u"rollback",
    u"save",       u"setuser",    u"shutdown", u"truncate",   u"updatetext", u"use",    u"writetext",
    u"bulk",       u"throw",
};

bool bIsStatementWord(const CTString &sWord) {
  // A quoted name arrives with its brackets or quotes, unlike the entries of the list.
  for (const char16_t *psz : kapszStatementWords)
    if (nCompareWordNoCase(sWord, psz)) return true;
  return false;
}

// From an opening "[" or '"' at i: the index behind its closing one (a
// doubled closing character stands for itself); -1 when it is not closed.
int nSkipQuotedName(const char16_t *p, int n, int i) {
  // In "[a]]b] x" the "]" at index 2 is followed by another and both are stepped over; the one at
  // index 5 closes the name and the answer is 6.
  const char16_t chClose = p[i] == u'[' ? u']' : u'"';
  for (++i; i < n; ++i) {
    if (p[i] != chClose) continue;
    if (i + 1 < n && p[i + 1] == chClose) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return -1;
}

}  // namespace

// ---- Construction -------------------------------------------------------------------------

CStatementTextSQLServer::CStatementTextSQLServer(CCnx *pCnx) : CStatementText(pCnx) {}

CStatementTextSQLServer::CStatementTextSQLServer() = default;

CStatementTextSQLServer::~CStatementTextSQLServer() = default;

// ---- Values -------------------------------------------------------------------------------

bool CStatementTextSQLServer::bAppendMarker(CStatementParam &param, CErrorStatus *pStatus) {
  // A negative answer means that the binding was not added; the text is still untouched then.
  if (nAddParamBinding(&param) < 0) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  WorkingText().AppendWide(u"?", 1);
  return true;
}

bool CStatementTextSQLServer::bAppendBoundCopy(CStatementParam &param, const CTypedValue &value,
                                               CErrorStatus *pStatus) {
  CColumnValue *pMade = pNewColumnValueFromHost(pStatus, pGetCnx(), nullptr, value);
  if (!pMade) {
    // The factory may have reported a more exact error already; out of memory is added only to a
    // status that is still empty.
    if (pStatus && pStatus->bIsEmpty()) CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  RefPtr<CColumnValue> pBuffer(pMade);
  // Ordinals start at 1: with two bindings in the list the new one gets 3. These allocations may
  // throw, which both callers turn into an out-of-memory status.
  RefPtr<CBoundParam> pBinding(new CBoundParam(nGetBindingCount() + 1, &param, pBuffer.get()));
  if (!m_bindings.AppendAddRef(pBinding.get())) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
  WorkingText().AppendWide(u"?", 1);
  return true;
}

// The order of the tests matters. Direction and default mark come before the value is looked at,
// since an output parameter needs its marker even while it holds NULL. NULL comes before the type
// mapping, and only what is neither text nor binary reaches the literal formatter.
bool CStatementTextSQLServer::bAppendValue(CStatementParam &param, int32_t nSourceType, int32_t nSqlType,
                                           CErrorStatus *pStatus) {
  CCnx *pCnx = pGetCnx();
  CColumnValue *pBuffer = param.pGetValueBuffer();
  if (!pCnx || !pBuffer) {
    CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceParamWithoutValue), pCnx, kErrorInternal);
    return false;
  }
  try {
    // The type and direction the host declared for a named parameter decide
    // its form, as they do the base's literal.
    if ((param.nGetFlags() & kParamNamed) && !bAdaptNamedParam(param, pStatus)) return false;
    // The source type takes precedence in the mapping below. A text source bound for a datetime
    // target would therefore be mapped as text; as kColDateTime it is mapped and formatted as a
    // date.
    if (nSqlType == kColDateTime && nSourceType == kColText) nSourceType = kColDateTime;
    // Written by the server, or left to the procedure's default: only a
    // bound marker can take either.
    if ((param.nGetDirection() & kParamOutput) != 0 || param.nGetUnnamedMark() != 0)
      return bAppendMarker(param, pStatus);
    const CTypedValue &held = pBuffer->GetHeldValue();
    const int nHostType = held.nGetType();
    // A host object without data has no SQL value: NULL.
    if (held.bIsNull() || nHostType == 0 || nHostType == kHostObject30) {
      WorkingText().AppendWide(u"NULL", 4);
      return true;
    }
    // The target type counts only when the source type is 0.
    const int32_t nOdbcType = nHostTypeToSqlType(nHostType, nSourceType != 0 ? nSourceType : nSqlType);
    if (bIsBoundSqlType(nOdbcType)) return bAppendMarker(param, pStatus);
    if (nOdbcType == 0 && (bIsWideText(nHostType) || bIsBytes(nHostType))) return bAppendMarker(param, pStatus);

    CTypedValue value;
    // The tests above needed just the held value's type and null state; the value itself is
    // fetched only now that a literal is certain to be tried.
    if (!pBuffer->bGetValue(value, pStatus)) {
      if (pStatus && pStatus->bIsEmpty())
        CErrorStatus::AddErrorById(pStatus, 0, Place(kPlaceParamWithoutValue), pCnx, kErrorInternal);
      return false;
    }
    if (nOdbcType == 0) {
      int64_t nInteger = 0;
      bool bUnsignedBig = false;
      // This is a test only: the integer and its sign flag are dropped, and the formatter below
      // works from the value again.
      if (!bIntegerOf(value, &nInteger, &bUnsignedBig)) {
        // No SQL form: never written as NULL or as raw bytes.
        return bRefuseValue(pStatus, pCnx, abi::kValueWrongType, nHostType, kHostText);
      }
    }
    // The literal is built apart from the working text, so a formatter that fails halfway leaves
    // no fragment in the statement.
    CDualText literal(nStorageCodePage(), nOutputCodePage());
    if (nOdbcType == SQL_TYPE_TIME && bIsDateTime2Source(param)) {
      CTypedValue coerced(value);
      if (nSourceType > 0 && !pCnx->bCoerceValueForColumn(pStatus, coerced, nSourceType, nSqlType, false))
        return false;
      // Coercion can change the host type, so the formatter is chosen by the coerced value and not
      // by the original one.
      const bool bDone = bIsDateTimeHostType(coerced.nGetType())
                             ? pCnx->bFormatDateTimeLiteral(pStatus, literal, coerced, nSourceType, true)
                             : pCnx->bFormatLiteral(pStatus, literal, coerced, 0, nSqlType, false);
      if (!bDone) return false;
    } else if (!pCnx->bFormatLiteral(pStatus, literal, value, nSourceType, nSqlType, false)) {
      return false;
    }
    AppendSpliced(WorkingText(), literal);
    return true;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

// ---- LIKE patterns --------------------------------------------------------------------------

bool CStatementTextSQLServer::bAppendPattern(CStatementParam &param, const CTypedValue &pattern,
                                             int32_t nColumnType, int32_t nSize, int &nPosition,
                                             CErrorStatus *pStatus) {
  // Column type and size matter only to the base's literal; a bound text is passed on without
  // them.
  switch (pattern.nGetType()) {
    case kHostText:
    case kHostTextZ:
      return bBindWideText(param, pattern, nPosition, pStatus);
    case kHostTextZNarrow:
    case kHostTextNarrow:
      return bBindNarrowText(param, pattern, nPosition, pStatus);
    default:
      return CStatementText::bAppendPattern(param, pattern, nColumnType, nSize, nPosition, pStatus);
  }
}

bool CStatementTextSQLServer::bBindWideText(CStatementParam &param, const CTypedValue &pattern, int &nPosition,
                                            CErrorStatus *pStatus) {
  try {
    // psz may point into this copy, so the copy has to live until the ESCAPE clause has been
    // worked out.
    CTypedValue source(pattern);
    const char16_t *psz = nullptr;
    const int r = source.nGetTextPtr(&psz);
    // Only codes from kHostFailureFloor upward are failures. A lower code goes on, and a null
    // pointer then counts as an empty pattern.
    if (r >= abi::kHostFailureFloor) return bRefuseValue(pStatus, pGetCnx(), r, pattern.nGetType(), kHostText);
    if (!psz) psz = u"";
    CTypedValue bound;
    bound.SetText(psz);
    if (!bAppendBoundCopy(param, bound, pStatus)) return false;
    // The clause must follow the marker, as in LIKE ? ESCAPE. Its answer is not taken as a
    // failure, because pattern and marker are already in place.
    bAppendEscapeClause(param, psz, nPosition);
    return true;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

bool CStatementTextSQLServer::bBindNarrowText(CStatementParam &param, const CTypedValue &pattern, int &nPosition,
                                              CErrorStatus *pStatus) {
  try {
    CTypedValue source(pattern);
    const char *psz = nullptr;
    const int r = source.nGetTextPtrNarrow(&psz);
    if (r >= abi::kHostFailureFloor)
      return bRefuseValue(pStatus, pGetCnx(), r, pattern.nGetType(), kHostTextNarrow);
    if (!psz) psz = "";
    CTypedValue bound;
    bound.SetType(kHostTextNarrow);
    // The length is in bytes and leaves out the terminator.
    bound->SetTextNarrow(psz, static_cast<int>(std::strlen(psz)));
    if (!bAppendBoundCopy(param, bound, pStatus)) return false;
    // The bound value stays 8-bit; the widened form serves only to work out the ESCAPE clause.
    bConvertNarrowText(param, psz, nPosition);
    return true;
  } catch (const std::bad_alloc &) {
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

bool CStatementTextSQLServer::bConvertNarrowText(CStatementParam &param, const char *pszPattern, int &nPosition) {
  CTextBuilder wide;
  if (pszPattern && *pszPattern) {
    CCnx *pCnx = pGetCnx();
    // Without a connection there is no host code page to ask for, and 1252 is used.
    wide.AppendFromCodePage(pszPattern, static_cast<int>(std::strlen(pszPattern)),
                            pCnx ? pCnx->nGetHostCodePage() : 1252);
  }
  return bAppendEscapeClause(param, wide.pszGet(), nPosition);
}

// ---- Procedure calls ------------------------------------------------------------------------

bool CStatementTextSQLServer::bBuildProcedureCall(CQueryDesc *pQueryDesc, const CStatementTokenList &tokens,
                                                  CErrorStatus *pStatus) {
  try {
    BuildProcedureCall(pQueryDesc, tokens);
    return true;
  } catch (const std::bad_alloc &) {
    // A frame cut short must not pass for a finished statement, so the text is emptied before the
    // error is reported.
    Invalidate();
    m_text.Truncate(0);
    CErrorStatus::AddOutOfMemory(pStatus);
    return false;
  }
}

void CStatementTextSQLServer::BuildProcedureCall(CQueryDesc *pQueryDesc, const CStatementTokenList &tokens) {
  int nHostLength = 0;
  // A query description's own text goes before the host text this object holds.
  const char16_t *pszHost = pQueryDesc ? pQueryDesc->pszGetSqlText() : pszGetHostText(&nHostLength);
  CTString sName;
  // Only the word is wanted here and the verdict is ignored. Brackets stay in sName, so a name
  // such as [my proc] enters the call as it was written.
  bIsProcedureCall(pszHost, sName);
  const int nCount = nGetParamCount();
  // Parameter 0 is the return value only when the server writes it;
  // otherwise it is the first argument.
  CStatementParam *pFirst = nCount > 0 ? pGetParam(0) : nullptr;
  const bool bReturnValue = pFirst && (pFirst->nGetDirection() & kParamOutput) != 0;
  const int nFirstArgument = bReturnValue ? 1 : 0;
  // Names are compared without "@" and without regard to case. The mark is written both ways, so
  // building again from another text clears a mark set earlier. A return value takes no part in
  // this.
  for (int i = nFirstArgument; i < nCount; ++i) {
    CStatementParam *pParam = pGetParam(i);
    bool bNamed = false;
    for (int k = 0; k < tokens.nGetCount() && !bNamed; ++k) {
      const CStatementToken *pToken = tokens.pPtrAt(k);
      bNamed = pToken && pToken->nGetKind() == kTokenNamedParam &&
               nHostCompareNoCase(pszBareName(pToken->pszGetText()), pszBareName(pParam->pszGetName())) == 0;
    }
    pParam->SetUnnamedMark(bNamed ? 0 : 1);
  }

  Invalidate();
  m_text.Truncate(0);
  m_text.AppendWide(u"{ ", 2);
  if (bReturnValue) {
    // This is position 2, right behind "{ ". A marker put there makes the text read "{ ? = call
    // name(".
    pFirst->SetTextPosition(m_text.nGetLength());
    m_text.AppendWide(u" = call ", 8);
  } else {
    m_text.AppendWide(u"call ", 5);
  }
  m_text.AppendWide(sName.pszGet(), sName.nGetLength());
  m_text.AppendWide(u"(", 1);
  // Positions count the text without any markers. For a procedure p with two arguments and no
  // return value the text is "{ call p( , )}", and the arguments belong at 10 and 12. Without
  // arguments it is "{ call p()}".
  if (nCount > nFirstArgument) {
    m_text.AppendWide(u" ", 1);
    for (int i = nFirstArgument; i < nCount; ++i) {
      if (i > nFirstArgument) m_text.AppendWide(u", ", 2);
      pGetParam(i)->SetTextPosition(m_text.nGetLength());
    }
  }
  m_text.AppendWide(u")}", 2);
}

// ---- Markers and copies ------------------------------------------------------------------------

void CStatementTextSQLServer::GetParamPrefix(char16_t *pBuffer, int nSize) { CopyCut(pBuffer, nSize, u"@"); }

void CStatementTextSQLServer::GetParamSuffix(char16_t *pBuffer, int nSize) { CopyCut(pBuffer, nSize, u""); }

bool CStatementTextSQLServer::bCopyFrom(const CStatementText &source, void *pCloneMap) {
  try {
    // The pair is recorded before the base copies, so anything that leads back to the source
    // during the copy can find this object. A pair already in the map is left alone.
    if (pCloneMap && pFindClone(pCloneMap, &source) == nullptr) RecordClonePair(pCloneMap, &source, this);
  } catch (...) {
    return false;
  }
  return CStatementText::bCopyFrom(source, pCloneMap);
}

CStatementText *CStatementTextSQLServer::pClone(void *pCloneMap) {
  // Allocation failure gives null here instead of an exception, and pFinishClone receives that
  // null together with the copy step.
  auto *pCopy = new (std::nothrow) CStatementTextSQLServer;
  return pFinishClone(pCopy, pCloneMap, this, [&] { return pCopy->bCopyFrom(*this, pCloneMap); });
}

// ---- The procedure-call test ------------------------------------------------------------------

bool bIsProcedureCall(const char16_t *pszText, CTString &sFirstWord) {
  // Cleared first, so that a null or blank text leaves an empty word and not the caller's old one.
  sFirstWord.Set(nullptr);
  const char16_t *p = pszText ? pszText : u"";
  const int n = static_cast<int>(platform::nWideLength(p));
  int i = 0;
  while (i < n && bIsSqlBlank(p[i])) ++i;
  const int nStart = i;
  // Quoted parts may stand anywhere in the word: dbo.[my proc] @a = 1 gives dbo.[my proc], because
  // the blank inside the brackets is jumped over.
  while (i < n && !bIsSqlBlank(p[i])) {
    if (p[i] == u'[' || p[i] == u'"') {
      i = nSkipQuotedName(p, n, i);
      if (i < 0) {
        // An unclosed name is no call.
        sFirstWord.SetN(p + nStart, n - nStart);
        return false;
      }
      continue;
    }
    ++i;
  }
  sFirstWord.SetN(p + nStart, i - nStart);
  if (i == nStart) return false;
  while (i < n && bIsSqlBlank(p[i])) ++i;
  // "report @id" and a lone "report" pass, "report 5" does not. "exec @x" passes here and is
  // refused by the word list below.
  if (i < n && p[i] != u'@') return false;
  return !bIsStatementWord(sFirstWord);
}

}  // namespace rurir
