// The SQL Server statement text: texts, binary values and output parameters
// as "?" markers with bindings, other values as literals, LIKE patterns of
// texts bound, stored-procedure calls in the ODBC call escape form, "@" as
// the named-parameter prefix, and the test whether a host's raw query is a
// procedure call. Not the binding itself (the SQL Server table object binds
// each marker in binding order).
#pragma once
#include <cstdint>

#include "sqlaccess/StatementText.h"

namespace rurir {

class CTString;

// Places of the SQL Server statement text (unit 10, kStatementTextUnit).
enum : uint32_t {
  kPlaceNoSqlServerForm = 30,
  kPlaceParamWithoutValue = 31,
};

class CStatementTextSQLServer final : public CStatementText {
 public:
  explicit CStatementTextSQLServer(CCnx *pCnx);
  // For clones: no connection until bCopyFrom.
  CStatementTextSQLServer();
  ~CStatementTextSQLServer() override;

  // ---- Overrides, in slot order ----
  // Output parameters, the procedure's defaults, texts and binary values: "?"
  // and a binding; NULL: "NULL"; the rest as literals.
  bool bAppendValue(CStatementParam &param, int32_t nSourceType, int32_t nSqlType, CErrorStatus *pStatus) override;
  // "{ ? = call name( ?, ...)}" (the return value only when parameter 0 is
  // written by the server), or "{ call name(...)}". Parameters the host text
  // does not name get the unnamed mark: the procedure's default applies.
  bool bBuildProcedureCall(CQueryDesc *pQueryDesc, const CStatementTokenList &tokens,
                           CErrorStatus *pStatus) override;
  // UTF-16 and 8-bit text patterns bound, every other one the base's literal.
  bool bAppendPattern(CStatementParam &param, const CTypedValue &pattern, int32_t nColumnType, int32_t nSize,
                      int &nPosition, CErrorStatus *pStatus) override;
  bool bCopyFrom(const CStatementText &source, void *pCloneMap) override;
  CStatementText *pClone(void *pCloneMap) override;
  // "@" and the empty text.
  void GetParamPrefix(char16_t *pBuffer, int nSize) override;
  void GetParamSuffix(char16_t *pBuffer, int nSize) override;

  // ---- Bound patterns ----
  // The pattern bound as a copy (the parameter's own value stays as the host
  // gave it, so that an expansion repeated binds the same pattern), "?", then
  // its ESCAPE clause.
  bool bBindWideText(CStatementParam &param, const CTypedValue &pattern, int &nPosition, CErrorStatus *pStatus);
  bool bBindNarrowText(CStatementParam &param, const CTypedValue &pattern, int &nPosition, CErrorStatus *pStatus);
  // The 8-bit pattern (host code page; null: empty) in UTF-16, to the ESCAPE
  // clause; its answer.
  bool bConvertNarrowText(CStatementParam &param, const char *pszPattern, int &nPosition);

 private:
  // bBuildProcedureCall's work; throws std::bad_alloc.
  void BuildProcedureCall(CQueryDesc *pQueryDesc, const CStatementTokenList &tokens);
  // "?" and a binding of the parameter's own value buffer.
  bool bAppendMarker(CStatementParam &param, CErrorStatus *pStatus);
  // "?" and a binding of a value buffer of its own holding the value.
  bool bAppendBoundCopy(CStatementParam &param, const CTypedValue &value, CErrorStatus *pStatus);
};

// Whether the text is a call of a stored procedure: a first word (bracketed
// and double-quoted names may hold blanks) that is not a T-SQL statement
// word, followed by nothing or by "@". sFirstWord receives that word, blanks
// trimmed, whatever the answer.
bool bIsProcedureCall(const char16_t *pszText, CTString &sFirstWord);

}  // namespace rurir
