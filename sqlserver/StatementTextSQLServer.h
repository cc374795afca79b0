// The SQL Server statement text: texts, binary values and output parameters
// as "?" markers with bindings, other values as literals, LIKE patterns of
// texts bound, stored-procedure calls in the ODBC call escape form, and the
// test whether a host's raw query is a procedure call. Not the binding itself
// (the SQL Server table object binds each marker).
#pragma once

namespace rurir {

class CTString;

// Whether the text is a call of a stored procedure: a first word (bracketed
// and double-quoted names may hold blanks) that is not a T-SQL statement
// word, followed by nothing or by "@". sFirstWord receives that word, blanks
// trimmed, whatever the answer.
bool bIsProcedureCall(const char16_t *pszText, CTString &sFirstWord);

}  // namespace rurir
